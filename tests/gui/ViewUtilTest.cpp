// Rect helpers and SplitPath as tables.
#include "gui/core/CViewUtil.h"

#include "foundation/BVDefine.h"

#include <gtest/gtest.h>

namespace {
// Takes the four edges, while SetRect takes a corner with a width and a height, so the two
// argument lists can't be swapped.
BVRect R(int l, int t, int r, int b)
{
    BVRect rc;
    rc.left = l;
    rc.top = t;
    rc.right = r;
    rc.bottom = b;
    return rc;
}
}  // namespace

TEST(ViewUtil, RectOperations)
{
    BVRect rc;
    // The last two numbers are a size: right is 10 + 30 = 40 and bottom is 20 + 40 = 60.
    EXPECT_EQ(CViewUtil::SetRect(10, 20, 30, 40, &rc), 0);
    EXPECT_EQ(rc, R(10, 20, 40, 60));
    EXPECT_EQ(CViewUtil::SetRect(10, 20, 30, 40, nullptr), BV_ERR_FAILED);

    struct Case
    {
        const char* what;
        BVRect in;
        // A plain function pointer, so the lambdas in the table can't capture; each carries its
        // amounts as literals.
        int32_t (*op)(BVRect*);
        // Deflating isn't clamped: 4 wide less 3 a side gives left 3, right 1. Scaling drops the
        // fraction on either side of zero: 4.5 becomes 4, -4.5 becomes -4.
        BVRect want;
    } kCases[] = {
        {"deflate", R(0, 0, 10, 10), [](BVRect* p) { return CViewUtil::DeflateRect(2, 3, p); }, R(2, 3, 8, 7)},
        {"inflate back", R(2, 3, 8, 7), [](BVRect* p) { return CViewUtil::InflateRect(2, 3, p); }, R(0, 0, 10, 10)},
        {"deflate past half", R(0, 0, 4, 4), [](BVRect* p) { return CViewUtil::DeflateRect(3, 3, p); }, R(3, 3, 1, 1)},
        {"offset", R(1, 2, 3, 4), [](BVRect* p) { return CViewUtil::OffsetRect(-5, 7, p); }, R(-4, 9, -2, 11)},
        {"scale toward zero", R(1, 3, -3, 5), [](BVRect* p) { return CViewUtil::ScaleRect(p, 1.5f); }, R(1, 4, -4, 7)},
        {"scale down", R(-7, 7, 9, -9), [](BVRect* p) { return CViewUtil::ScaleRect(p, 0.5f); }, R(-3, 3, 4, -4)},
    };
    for (auto& c : kCases) {
        // The operations change the rect in place, so they get a copy.
        BVRect r = c.in;
        EXPECT_EQ(c.op(&r), 0) << c.what;
        EXPECT_EQ(r, c.want) << c.what;
    }
}

TEST(ViewUtil, SplitPath)
{
    struct Case
    {
        const char* path;
        const char* folder;
        const char* file;
        // The file name up to its last dot, so "movie.part1.mp4" keeps "movie.part1" and ".hidden"
        // leaves nothing.
        const char* base;
    } kCases[] = {
        {"C:\\dir\\movie.part1.mp4?x=1", "C:/dir/", "movie.part1.mp4", "movie.part1"},
        {"a.b/readme", "a.b/", "readme", "readme"},
        {"name.txt", "", "name.txt", "name"},
        {"bare", "", "bare", "bare"},
        {"/some/dir/", "/some/dir/", "", ""},
        {"https://h/x/a.m3u8?u=/b/c.ts?k=1", "https://h/x/a.m3u8?u=/b/", "c.ts", "c"},  // the last "?" cuts
        {"", "", "", ""},
        {".hidden", "", ".hidden", ""},
    };
    for (const auto& c : kCases) {
        auto parts = CViewUtil::SplitPath(c.path);
        // Stops the test on a wrong count, before the indexing below could run past the end.
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(parts[0], c.folder) << c.path;
        EXPECT_EQ(parts[1], c.file) << c.path;
        EXPECT_EQ(parts[2], c.base) << c.path;
    }
    EXPECT_EQ(CViewUtil::SplitPath(nullptr)[1], "");
}
