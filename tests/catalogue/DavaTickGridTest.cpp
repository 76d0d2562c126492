// The score tick grid's quantisers, as tables of inputs and results.
#include <gtest/gtest.h>

#include "catalogue/CDavaTickGrid.h"

#include <climits>
#include <utility>
#include <vector>

// Up to 1920 the results form a ladder of 60, 80, 90, 120, 160, 180 and so on, where a tie goes
// down: 70 is midway between 60 and 80 and gives 60. Above 1920 the steps are 240 wide and a tie
// goes up: 2040 gives 2160.
TEST(DavaTickGrid, SnapDurationTable)
{
    // Zero stays zero although 1 is raised to 60. The two INT32 limits must give multiples of 240
    // that still fit, so rounding may not overflow there.
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {0, 0},       {1, 60},      {70, 60},     {71, 80},     {85, 80},     {86, 90},
        {105, 90},    {106, 120},   {140, 120},   {141, 160},   {171, 180},   {211, 240},
        {281, 320},   {341, 360},   {420, 360},   {421, 480},   {560, 480},   {561, 640},
        {681, 720},   {841, 960},   {1000, 960},  {1201, 1440}, {1681, 1920}, {1920, 1920},
        {1921, 1920}, {2039, 1920}, {2040, 2160}, {2100, 2160}, {-400, -240}, {-119, 0},
        {INT32_MAX, 2147483520}, {INT32_MIN, -2147483520},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDavaTickGrid::SnapDuration(c.first), c.second) << "input " << c.first;
}

// Rounds down to 60, 120, 240 or 480, so 239 gives 120; input outside that range is clamped to its
// ends.
TEST(DavaTickGrid, SnapTickUnitTable)
{
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {-5, 60}, {INT32_MIN, 60}, {119, 60}, {120, 120}, {239, 120},
        {240, 240}, {479, 240}, {480, 480}, {5000, 480},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDavaTickGrid::SnapTickUnit(c.first), c.second) << "input " << c.first;
}

// The result does not simply grow with the input: 3 and 4 give 2, while smaller counts give 4.
TEST(DavaTickGrid, BeatGroupTable)
{
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {0, 4}, {1, 4}, {2, 4}, {3, 2}, {4, 2}, {5, 4}, {8, 4}, {9, 8}, {16, 8}, {17, 16}, {64, 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDavaTickGrid::BeatGroup(c.first), c.second) << "input " << c.first;
}

TEST(DavaTickGrid, SnapToTickTable)
{
    // Exact picks the last entry not above the position; otherwise the entry before that, stopping
    // at the first. So 500 gives 480 or 0. A position before the first entry, or an empty list,
    // comes back unchanged.
    const std::vector<int32_t> grid = {0, 480, 960};
    struct Case
    {
        std::vector<int32_t> lst;
        int32_t nPos;
        bool bExact;
        int32_t nWant;
    };
    const std::vector<Case> cases = {
        {grid, 500, true, 480},  {grid, 500, false, 0},    {grid, 100, false, 0},
        {grid, 960, false, 480}, {grid, 960, true, 960},   {grid, 5000, false, 480},
        {grid, -5, false, -5},   {grid, -5, true, -5},     {{}, 77, true, 77},
        {{}, 77, false, 77},     {{300}, 300, false, 300},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDavaTickGrid::SnapToTick(c.lst, c.nPos, c.bExact), c.nWant)
            << "position " << c.nPos << " exact " << c.bExact << " list size " << c.lst.size();
}
