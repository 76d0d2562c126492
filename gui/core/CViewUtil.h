// Rect helpers of the drawing layer and the widgets, and a splitter of file
// paths and URLs. Stateless: nothing constructs CViewUtil.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Window or view rect: right and bottom are exclusive (right = left + width).
struct BVRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool operator==(const BVRect& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const BVRect& o) const { return !(*this == o); }
};

class CViewUtil
{
public:
    virtual ~CViewUtil() = default;

    // None of the rect operations checks or reorders its input: a deflation
    // past half the size leaves right < left, which callers treat as empty.
    static int32_t SetRect(int32_t nX, int32_t nY, int32_t nWidth, int32_t nHeight, BVRect* pRect);
    static int32_t DeflateRect(int32_t nDx, int32_t nDy, BVRect* pRect);
    static int32_t InflateRect(int32_t nDx, int32_t nDy, BVRect* pRect);
    static int32_t OffsetRect(int32_t nDx, int32_t nDy, BVRect* pRect);
    // Each edge times the factor, truncated toward zero.
    static int32_t ScaleRect(BVRect* pRect, float fFactor);
    // Whether the point lies in the rect, its right and bottom edges included.
    static bool HasPoint(const BVRect& rc, int32_t nX, int32_t nY)
    {
        return nX >= rc.left && nX <= rc.right && nY >= rc.top && nY <= rc.bottom;
    }
    // (folder up to and including the last '/', file name, file name before
    // its last '.'); backslashes read as '/', a query after the last '?' dropped.
    static std::vector<std::string> SplitPath(const char* szPath);
    // The extension a local cache name takes from a URL: "." and 1 to 8 of
    // [A-Za-z0-9] from the last '.' of the last path segment, the query cut
    // off; empty when there is none of that form.
    static std::string CacheExtension(const std::string& strUrl);
    static constexpr size_t kMaxCacheExt = 8;
};
