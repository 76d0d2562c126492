/*
 * Shows a picture from a local file or a download and keeps its texture within the shared picture
 * budget. CreateFromJson settles m_strLocalPicture, the file to show or the cache path a download
 * is to fill, and Draw asks for that download. LoadImageSize then measures or decodes the file,
 * Layout fits the height to the picture, and a later Draw turns the pixels into a texture through
 * MakeTexture. DropPicture gives the texture back but leaves the size in m_nImgWidth and
 * m_nImgHeight, so the layout holds and Draw can load the file again.
 */
#include "gui/widgets/content/CViewImage.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "foundation/CDornJson.h"
#include "foundation/CMd5Hash.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/content/BVPictureSize.h"
#include "media/net/CDownHttpMng.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

bool IsRelative(const std::string& s)
{
    return s.find(':') == std::string::npos && (s.empty() || s[0] != '/');
}

// A name from a view resource may come from a server: it does not climb out
// of the documents folder.
bool StaysInside(const std::string& s)
{
    if (s.find('\\') != std::string::npos)
        return false;
    // The added slashes catch ".." at either end too: "../x" becomes "/../x/" and is refused,
    // while "a..b" passes.
    const std::string t = "/" + s + "/";
    return t.find("/../") == std::string::npos;
}

std::string SizeText(int32_t w, int32_t h)
{
    char sz[32];
    std::snprintf(sz, sizeof(sz), "%dx%d", w, h);
    return sz;
}

}  // namespace

CViewImage::CViewImage(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_IMAGE;
    m_bFill = 0;
}

CViewImage::~CViewImage()
{
    // The budget and the download tasks keep raw pointers to this view, so both must forget it
    // before it goes. The cast yields the same IBVData pointer that Draw stored in the task.
    CPictureBudget::Shared().Release(this);
    if (m_pInst != nullptr && m_pInst->m_pDownMng != nullptr)
        m_pInst->m_pDownMng->RemoveTasks(static_cast<IBVData*>(this));
}

// Takes the form SizeText writes, such as "640x480". On failure the stored size is left untouched.
bool CViewImage::ParseImageSize(const char* szText)
{
    int w = 0, h = 0;
    if (szText == nullptr || std::sscanf(szText, "%dx%d", &w, &h) != 2)
        return false;
    if (w < 1 || h < 1 || w > kMaxSizeValue || h > kMaxSizeValue)
        return false;
    m_nImgWidth = w;
    m_nImgHeight = h;
    return true;
}

int32_t CViewImage::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    if (pNode == nullptr)
        return 0;
    // The base fill flag stays cleared whatever the node says of the fill.
    m_bFill = 0;
    if (CJsonItem* pItem = pNode->FindItem("imageFull"))
        m_bFull = pItem->ToInt() > 0 ? 1 : 0;
    if (CJsonItem* pItem = pNode->FindItem("imageRend"))
        m_nRendMode = pItem->ToInt();
    bool bLocal = false;
    if (CJsonItem* pItem = pNode->FindItem("imageFile")) {
        const std::string v = pItem->GetValue();
        m_strSource = v;
        const std::string strDocs = m_pInst != nullptr ? m_pInst->m_strDocFolder : std::string();
        if (!v.empty() && !strDocs.empty() && StaysInside(v) && FileExists((strDocs + v).c_str())) {
            m_bDownRequested = 1;
            m_strLocalPicture = strDocs + v;
            LoadImageSize(nullptr);
            bLocal = true;
        } else if (!v.empty() && m_pInst != nullptr) {
            CMd5Hash md5;
            // The cache name comes from the hash of the text as the node gives it, before any base
            // is put in front, so it stays the same when the base changes.
            m_strLocalPicture = m_pInst->m_strThumbFolder + md5.GetHexText(v.c_str()) + CViewUtil::CacheExtension(v);
            if (FileExists(m_strLocalPicture.c_str()) && m_pPicture == nullptr) {
                m_bDownRequested = 1;
                LoadImageSize(nullptr);
                bLocal = true;
            } else if (IsRelative(v)) {
                const std::string& strBase =
                    !m_pInst->m_strHttpBase.empty() ? m_pInst->m_strHttpBase : m_pInst->m_strViewBase;
                m_strSource = strBase + v;
            }
        }
    }
    // The node's size reserves the space until a download arrives; with a file at hand its own
    // size counts.
    CJsonItem* pSize = pNode->FindItem("imageSize");
    if (pSize != nullptr && !bLocal && ParseImageSize(pSize->GetValue().c_str()))
        Layout();
    if (pSize == nullptr && m_nPicWidth > 0) {
        pNode->SetItem("imageSize", SizeText(m_nPicWidth, m_nPicHeight).c_str());
        SaveContent(1);
    }
    return 0;
}

// Gives the size in device pixels at which a pw by ph picture appears; on false the outputs are
// untouched, as when the view has no width yet. With a height that follows the picture, a
// 1600x1200 picture in a width of 400 gives 400x300.
bool CViewImage::ShownSize(int32_t pw, int32_t ph, int32_t* pW, int32_t* pH) const
{
    // The view's rect is in device pixels; an icon rect within it is scaled when drawn.
    const bool bIcon = m_rcIcon.right >= 1;
    const BVRect& rc = bIcon ? m_rcIcon : m_rcView;
    const float fScale = bIcon && m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    const int32_t w = (int32_t)((rc.right - rc.left) * fScale), h = (int32_t)((rc.bottom - rc.top) * fScale);
    if (pw <= 0 || ph <= 0 || w <= 1)
        return false;
    if (m_fHeight == 1.5f) {
        // The height follows the picture: its width is what the view shows.
        *pW = w;
        *pH = (int32_t)std::max<int64_t>(1, (int64_t)ph * w / pw);
        return true;
    }
    if (h <= 1)
        return false;
    if (m_bFull) {
        *pW = w;
        *pH = h;
        return true;
    }
    const BVRect rcFit = FitRect(BVRect{0, 0, w, h}, pw, ph);
    *pW = std::max(1, rcFit.right - rcFit.left);
    *pH = std::max(1, rcFit.bottom - rcFit.top);
    return true;
}

// When the shown size is unknown the caller's values stay. The picture's own size is the outer
// bound, so a picture under the smallest side is not enlarged.
void CViewImage::PictureDecodeSize(int32_t nPicW, int32_t nPicH, int32_t* pW, int32_t* pH) const
{
    int32_t w = 0, h = 0;
    if (!ShownSize(nPicW, nPicH, &w, &h))
        return;
    // Never below the converter's smallest side, never above the picture's own size.
    *pW = std::min(nPicW, std::max(w, kMinDecodeSide));
    *pH = std::min(nPicH, std::max(h, kMinDecodeSide));
}

// Leaves the picture's size and path alone, so a later Draw can decode it again. When the budget's
// Trim calls this, the entry is already gone and Release does nothing.
void CViewImage::DropPicture()
{
    if (m_nTexture != 0 && m_pDraw != nullptr)
        m_pDraw->DeleteTexture(m_nTexture);
    m_nTexture = 0;
    m_pPicture.reset();
    m_nDecodedWidth = m_nDecodedHeight = 0;
    CPictureBudget::Shared().Release(this);
}

int32_t CViewImage::LoadImageSize(uint32_t* pTexture)
{
    if (GaveUp())
        return BV_ERR_FAILED;
    const bool bThere = !m_strLocalPicture.empty() && FileExists(m_strLocalPicture.c_str());
    if (bThere && PictureTooLarge(m_strLocalPicture)) {
        BVLOGW_AT(nullptr, "ViewImage", "It refuses the picture %s: too large", m_strLocalPicture.c_str());
        m_nDecodeTries = kMaxDecodeTries;
        return BV_ERR_FAILED;
    }
    // A view without a size yet takes the picture's size from the file's header and
    // decodes when it is drawn, instead of holding every pixel of a large picture meanwhile.
    int32_t nHeadW = 0, nHeadH = 0, nShownW = 0, nShownH = 0;
    const bool bMeasureOnly = bThere && pTexture == nullptr && m_nImgWidth == 0 &&
                              ReadPictureSize(m_strLocalPicture, &nHeadW, &nHeadH) &&
                              !ShownSize(nHeadW, nHeadH, &nShownW, &nShownH);
    int32_t nRet = 0;
    if (bMeasureOnly) {
        m_nPicWidth = nHeadW;
        m_nPicHeight = nHeadH;
    } else {
        nRet = CViewBase::LoadImageSize(pTexture);
    }
    // m_nPicWidth and m_nPicHeight only carry a new measurement here; they are cleared after the
    // hand-over, so a later call without one skips this block.
    if (m_nPicHeight > 0) {
        if (m_nImgWidth == 0 && m_pNode != nullptr) {
            const std::string strSize = SizeText(m_nPicWidth, m_nPicHeight);
            CJsonItem* pItem = m_pNode->FindItem("imageSize");
            if (pItem == nullptr || pItem->GetValue() != strSize) {
                m_pNode->SetItem("imageSize", strSize.c_str());
                SaveContent(1);
            }
        }
        const bool bFirst = m_nImgHeight == 0;
        m_nImgWidth = m_nPicWidth;
        m_nImgHeight = m_nPicHeight;
        m_nPicWidth = m_nPicHeight = 0;
        if (bFirst)
            Layout();
    }
    // A file that is there but gives no pixels (corrupt, or refused by the converter).
    if (!bMeasureOnly && bThere && pTexture == nullptr && m_pPicture == nullptr &&
        ++m_nDecodeTries >= kMaxDecodeTries)
        BVLOGW_AT(nullptr, "ViewImage", "It can't decode the picture %s", m_strLocalPicture.c_str());
    return nRet;
}

// ---- layout ---------------------------------------------------------------

int32_t CViewImage::Layout()
{
    const BVRect rcOld = m_rcView;
    CViewBase::Layout();
    if (m_nImgWidth <= 0 || m_nImgHeight <= 0 || m_fHeight != 1.5f ||
        (m_pParent != nullptr && m_pParent->m_nLayoutMode == 2))
        return 0;
    // The product is taken in 64 bits. Width 400 and a 1600x1200 picture give a height of 300, so
    // a top of 50 puts the bottom at 350; if it was 200 before, siblings that start lower than
    // this view move down by 150.
    m_rcView.bottom = m_rcView.top + (int32_t)((int64_t)GetWidth() * m_nImgHeight / m_nImgWidth);
    // Views below move with the bottom; a first layout has nothing to move from.
    const bool bPlaced = rcOld.right != rcOld.left || rcOld.bottom != rcOld.top;
    const int32_t nDelta = bPlaced ? m_rcView.bottom - rcOld.bottom : 0;
    if (m_pParent != nullptr && nDelta != 0) {
        for (CViewBase* pSib : m_pParent->m_lstChild) {
            if (pSib != this && pSib->m_rcView.top > m_rcView.top)
                CViewUtil::OffsetRect(0, nDelta, &pSib->m_rcView);
        }
    }
    PlaceByNeighbours();
    for (CViewBase* pChild : m_lstChild)
        pChild->Layout();
    return 0;
}

int32_t CViewImage::onRectChanged()
{
    // Applies the height rule of Layout by way of m_fImgScale: 1600 over 400 is 4, and 1200 over 4
    // is 300. Siblings are not moved here, unlike in Layout.
    const int32_t w = m_rcView.right - m_rcView.left;
    if (m_nImgHeight > 0 && m_nImgWidth > 0 && m_fHeight == 1.5f && w > 0) {
        m_fImgScale = (float)m_nImgWidth / (float)w;
        m_rcView.bottom = m_rcView.top + (int32_t)std::floor(m_nImgHeight / m_fImgScale);
    }
    return 0;
}

// ---- drawing --------------------------------------------------------------

BVRect CViewImage::FitRect(const BVRect& rc, int32_t pw, int32_t ph)
{
    BVRect r = rc;
    const int64_t w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (pw <= 0 || ph <= 0)
        return r;
    // Compares the two aspect ratios without dividing. For 1600x1200 in 400x400, 480000 is below
    // 640000, so the full width is used and the height becomes 300, centred from 50 to 350.
    if (w * ph < (int64_t)pw * h) {
        const int32_t nH = (int32_t)(w * ph / pw);
        r.top = rc.top + (int32_t)((h - nH) / 2);
        r.bottom = r.top + nH;
    } else {
        const int32_t nW = (int32_t)((int64_t)pw * h / ph);
        r.left = rc.left + (int32_t)((w - nW) / 2);
        r.right = r.left + nW;
    }
    return r;
}

// Needs both m_pPicture and m_pDraw. The pixels are freed after the upload, so pic must not be
// used past the reset.
void CViewImage::MakeTexture()
{
    const BVPicture& pic = *m_pPicture;
    m_nTexture = m_pDraw->CreateTexture();
    m_nDecodedWidth = pic.nWidth;
    m_nDecodedHeight = pic.nHeight;
    // Counts 4 bytes a pixel, so 1000x500 takes 2,000,000. Hold may drop other pictures but not
    // this one, whose new number lies past the round start; losing it here would free pic before
    // the upload.
    CPictureBudget::Shared().Hold(this, (int64_t)pic.nWidth * pic.nHeight * 4);
    if (m_nArcRadius == 0) {
        m_pDraw->LoadTexture(m_nTexture, pic.nWidth, pic.nHeight, pic.nStride, 4, pic.lstPixels.data());
        m_pPicture.reset();
        return;
    }
    // Composed once off-screen: the picture with its corners cut to
    // transparent, rows kept in upload order so that drawing stays upright.
    uint32_t nPlain = m_pDraw->CreateTexture();
    m_pDraw->LoadTexture(nPlain, pic.nWidth, pic.nHeight, pic.nStride, 4, pic.lstPixels.data());
    const uint32_t nSavedTarget = m_pDraw->m_nTarget;
    const int32_t nSavedW = m_pDraw->m_nWidth, nSavedH = m_pDraw->m_nHeight;
    const BVRect rc{0, 0, pic.nWidth, pic.nHeight};
    const BVColor clrNone{0.0f, 0.0f, 0.0f, 0.0f};
    m_pDraw->BeginFrame(m_nTexture, &rc, &clrNone);
    m_pDraw->Clear(&clrNone);
    const int32_t nViewH = GetHeight();
    // The radius is given for the view and scaled to the picture: 20 in a view 200 high is 80 in a
    // picture 800 high, passed on as 0.2 of its half height.
    const int64_t nRadius = nViewH > 0 ? (int64_t)pic.nHeight * m_nArcRadius / nViewH : m_nArcRadius;
    const float fRadius = std::min(1.0f, std::max(0.0f, (float)nRadius * 2.0f / (float)pic.nHeight));
    const BVRect rcFlip{0, pic.nHeight, pic.nWidth, 0};
    m_pDraw->DrawTexture(&rc, (int32_t)nPlain, &rcFlip, &rc, kRenderRounded, fRadius);
    m_pDraw->SetRenderTarget(nSavedTarget, nSavedW, nSavedH);
    m_pDraw->DeleteTexture(nPlain);
    m_pPicture.reset();
}

int32_t CViewImage::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible() || m_nLayer != nLayer)
        return 0;
    BVRect rc;
    GetScreenRect(&rc, m_rcIcon.right >= 1 ? &m_rcIcon : nullptr);
    bool bMake = true;
    // Shown larger than decoded (a larger window or UI scale): decoded again at the new size.
    int32_t nShownW = 0, nShownH = 0;
    // The slack of one pixel absorbs rounding, and a picture already decoded at full size is left,
    // or it would be dropped on each frame. Decoded 400 wide out of 1600 and shown at 800, it is
    // dropped; a shown width of 401 does not cause that.
    if (m_nTexture != 0 && m_nDecodedWidth > 0 && ShownSize(m_nImgWidth, m_nImgHeight, &nShownW, &nShownH) &&
        ((nShownW > m_nDecodedWidth + 1 && m_nDecodedWidth < m_nImgWidth) ||
         (nShownH > m_nDecodedHeight + 1 && m_nDecodedHeight < m_nImgHeight)))
        DropPicture();
    if (!m_bDownRequested && m_pPicture == nullptr && !FileExists(m_strLocalPicture.c_str())) {
        m_bDownRequested = 1;
        CDownHttpMng* pMng = m_pInst != nullptr ? m_pInst->m_pDownMng : nullptr;
        if (!m_strLocalPicture.empty() && pMng != nullptr) {
            BVDownTask* pTask = new BVDownTask;
            pTask->strUrl = m_strSource;
            pTask->strPath = m_strLocalPicture;
            pTask->pRecv = static_cast<IBVData*>(this);
            pTask->nWorker = -1;
            // A task that is not taken still belongs to this method.
            if (pMng->AddTask(pTask, false) != 0)
                delete pTask;
        }
        bMake = false;
    }
    if (bMake && m_nTexture == 0 && m_pDraw != nullptr) {
        // Decoding and upload fall in separate frames: LoadImageSize leaves the pixels in
        // m_pPicture and a later Draw uploads them.
        if (m_pPicture != nullptr) {
            MakeTexture();
        } else if (!m_strLocalPicture.empty()) {
            LoadImageSize(nullptr);
            if (m_nImgHeight == 0 && m_nPicHeight > 0 && m_pParent != nullptr)
                m_pParent->Layout();
        }
    }
    if (m_nTexture != 0 && m_pDraw != nullptr) {
        // Seen may trim, but the new number it gives this picture puts it in the current round, so
        // the texture is still there for the drawing below.
        CPictureBudget::Shared().Seen(this);
        if (m_fHeight == 1.5f || m_bFull) {
            m_pDraw->DrawTexture(&rc, (int32_t)m_nTexture, nullptr, nullptr, kRenderDefault, 0.0f);
        } else {
            const BVRect rcFit = FitRect(rc, m_nImgWidth, m_nImgHeight);
            const float fRadius = m_nRendMode == kRenderRounded ? kRoundedRadius : 0.0f;
            m_pDraw->DrawTexture(&rcFit, (int32_t)m_nTexture, nullptr, nullptr, m_nRendMode, fRadius);
        }
    }
    // Comes after the picture, so that what the base draws lies over it.
    CViewBase::Draw(nA, nB, nLayer);
    // Until the picture is there, frames keep coming; not for one given up on
    // or a view without a picture.
    if (m_nTexture == 0 && !GaveUp() && !m_strLocalPicture.empty()) {
        for (CViewBase* p = m_pParent; p != nullptr; p = p->m_pParent)
            p->Invalidate(1, nullptr);
    }
    return 0;
}

int32_t CViewImage::onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    return CViewBase::onMouseUp(nX, nY, nValue, bHit);
}

int32_t CViewImage::onKeyUp(uint32_t nKey, int32_t nExtra)
{
    return CViewBase::onKeyUp(nKey, nExtra);
}

// ---- animation view -------------------------------------------------------

CViewAnimt::CViewAnimt(CViewInst* pInst) : CViewBase(pInst)
{
    // CViewImage sets the same kind, so the kind alone does not tell the two classes apart.
    m_nKind = BV_VIEW_IMAGE;
    m_bFill = 0;
}

int32_t CViewAnimt::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    return CViewBase::CreateFromJson(pParent, pNode);
}

int32_t CViewAnimt::Draw(int32_t, int64_t, int32_t)
{
    if (!IsVisible())
        return 0;
    return 0;
}

int32_t CViewAnimt::onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    return CViewBase::onMouseUp(nX, nY, nValue, bHit);
}

int32_t CViewAnimt::onKeyUp(uint32_t nKey, int32_t nExtra)
{
    return CViewBase::onKeyUp(nKey, nExtra);
}
