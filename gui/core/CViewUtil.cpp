/*
 * Does plain integer arithmetic on rect edges and cuts file paths and URLs into parts. The rect
 * functions change the caller's rect in place and answer BV_ERR_FAILED for a null one. The text
 * functions work on copies and return new strings.
 */
#include "gui/core/CViewUtil.h"

#include <cctype>

#include "foundation/BVDefine.h"

#include <algorithm>

int32_t CViewUtil::SetRect(int32_t nX, int32_t nY, int32_t nWidth, int32_t nHeight, BVRect* pRect)
{
    if (pRect == nullptr)
        return BV_ERR_FAILED;
    pRect->left = nX;
    pRect->top = nY;
    pRect->right = nX + nWidth;
    pRect->bottom = nY + nHeight;
    return BV_OK;
}

// Both sides move, so the size shrinks by twice the amount: a width of 100 deflated by 10 becomes
// 80.
int32_t CViewUtil::DeflateRect(int32_t nDx, int32_t nDy, BVRect* pRect)
{
    if (pRect == nullptr)
        return BV_ERR_FAILED;
    pRect->left += nDx;
    pRect->top += nDy;
    pRect->right -= nDx;
    pRect->bottom -= nDy;
    return BV_OK;
}

int32_t CViewUtil::InflateRect(int32_t nDx, int32_t nDy, BVRect* pRect)
{
    return DeflateRect(-nDx, -nDy, pRect);
}

int32_t CViewUtil::OffsetRect(int32_t nDx, int32_t nDy, BVRect* pRect)
{
    if (pRect == nullptr)
        return BV_ERR_FAILED;
    pRect->left += nDx;
    pRect->right += nDx;
    pRect->top += nDy;
    pRect->bottom += nDy;
    return BV_OK;
}

// Edges are scaled one by one, so the width can round differently: 1..4 times 1.5 gives 1..6, a
// width of 5, though 3 times 1.5 truncates to 4.
int32_t CViewUtil::ScaleRect(BVRect* pRect, float fFactor)
{
    if (pRect == nullptr)
        return BV_ERR_FAILED;
    // A float-to-int conversion truncates toward zero, also for negative edges.
    pRect->left = int32_t(float(pRect->left) * fFactor);
    pRect->top = int32_t(float(pRect->top) * fFactor);
    pRect->right = int32_t(float(pRect->right) * fFactor);
    pRect->bottom = int32_t(float(pRect->bottom) * fFactor);
    return BV_OK;
}

// "C:\a\b.tar.gz?x=1" gives "C:/a/", "b.tar.gz" and "b.tar". A null path gives three empty
// strings.
std::vector<std::string> CViewUtil::SplitPath(const char* szPath)
{
    std::string strPath = szPath != nullptr ? szPath : "";
    std::replace(strPath.begin(), strPath.end(), '\\', '/');
    size_t nQuery = strPath.rfind('?');
    if (nQuery != std::string::npos)
        strPath.resize(nQuery);
    size_t nSlash = strPath.rfind('/');
    std::string strFolder = nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash + 1);
    std::string strFile = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    size_t nDot = strFile.rfind('.');
    std::string strBase = nDot == std::string::npos ? strFile : strFile.substr(0, nDot);
    return {strFolder, strFile, strBase};
}

std::string CViewUtil::CacheExtension(const std::string& strUrl)
{
    // This cuts at the first '?', where SplitPath cuts at the last.
    std::string strPath = strUrl.substr(0, strUrl.find('?'));
    size_t nSlash = strPath.rfind('/');
    if (nSlash != std::string::npos)
        strPath = strPath.substr(nSlash + 1);
    size_t nDot = strPath.rfind('.');
    if (nDot == std::string::npos)
        return std::string();
    std::string strExt = strPath.substr(nDot + 1);
    if (strExt.empty() || strExt.size() > kMaxCacheExt)
        return std::string();
    for (char c : strExt) {
        // The cast matters: isalnum is undefined for negative char values.
        if (!std::isalnum((unsigned char)c))
            return std::string();
    }
    return "." + strExt;
}
