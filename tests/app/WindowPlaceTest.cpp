// Window size, placement and the fills-the-work-area answer on made-up monitors.
#include "app/window/BVWindowPlace.h"

#include <gtest/gtest.h>

TEST(WindowPlace, SizeFromWorkAreaAtScaleOneAndTwo)
{
    struct Case
    {
        int w, h;
        float scale;
        int outW, outH;
    } cases[] = {
        {1920, 1050, 1.0f, 880, 996},   // 0.95 x 1050 = 997.5 -> 997 -> even 996
        {1280, 800, 1.0f, 880, 760},
        {1000, 800, 1.0f, 800, 760},    // 0.8 x 1000 below the 880 cap
        {1000, 800, 2.0f, 1080, 640},   // 800 x 2 >= 1000
        {1760, 1000, 2.0f, 1080, 640},  // exactly the work width counts
        {1761, 1000, 2.0f, 880, 950},
    };
    for (const Case& c : cases) {
        BVWinSize s = BVWindowSize(c.w, c.h, c.scale);
        EXPECT_EQ(s.nWidth, c.outW) << c.w << "x" << c.h << " @" << c.scale;
        EXPECT_EQ(s.nHeight, c.outH) << c.w << "x" << c.h << " @" << c.scale;
    }
}

TEST(WindowPlace, CentredWithoutTheWorkAreaOrigin)
{
    BVWinPos p = BVCentredPos(1920, 1050, BVWinSize{880, 996});
    EXPECT_EQ(p.nX, 520);
    EXPECT_EQ(p.nY, 27);
}

TEST(WindowPlace, MonitorByHorizontalPosition)
{
    std::vector<BVMonitor> lst = {{0, 25, 1920, 1050, 1.0f, 1.0f}, {1920, 0, 2560, 1440, 2.0f, 2.0f}};
    EXPECT_EQ(BVMonitorAt(lst, 0), 0);
    EXPECT_EQ(BVMonitorAt(lst, 1919), 0);
    EXPECT_EQ(BVMonitorAt(lst, 1920), 1);  // a window moved to the second monitor takes its scale
    EXPECT_EQ(lst[size_t(BVMonitorAt(lst, 2000))].fScaleX, 2.0f);
    EXPECT_EQ(BVMonitorAt(lst, -50), 1);   // none holds it: the last one examined
    EXPECT_EQ(BVMonitorAt({}, 0), -1);
}

TEST(WindowPlace, FillsWorkArea)
{
    std::vector<BVMonitor> lst = {{0, 25, 1920, 1050, 1.0f, 1.0f}, {1920, 0, 1280, 800, 2.0f, 2.0f}};
    struct Case
    {
        int x, y, w, h;
        bool fills;
    } cases[] = {
        {0, 25, 1920, 1050, true},
        {7, 88, 1920, 600, true},      // full width, 7 from the left edge, 63 below the top
        {8, 25, 1920, 1050, false},    // 8 from the left edge
        {0, 89, 1920, 600, false},     // 64 below the top
        {0, 25, 1000, 1046, true},     // height within 4 of the work area
        {0, 25, 1000, 1045, false},
        {1920, 0, 1280, 800, true},    // on the second monitor
        {1925, 0, 600, 400, false},
        {0, 25, 0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BVFillsWorkArea(lst, c.x, c.y, c.w, c.h), c.fills) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    EXPECT_FALSE(BVFillsWorkArea({}, 0, 0, 100, 100));
}
