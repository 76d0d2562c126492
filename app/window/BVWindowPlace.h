// Window size, placement and the fills-the-work-area test, as pure functions
// over a list of monitors, so they are the same under any window system.
#pragma once

#include <cstdint>
#include <vector>

struct BVMonitor
{
    int32_t nX = 0, nY = 0;           // work-area origin
    int32_t nWidth = 0, nHeight = 0;  // work-area size
    float fScaleX = 1.0f, fScaleY = 1.0f;
};

struct BVWinSize
{
    int32_t nWidth = 0, nHeight = 0;
};

struct BVWinPos
{
    int32_t nX = 0, nY = 0;
};

// The first size: 95% of the work-area height (even), at most 880 wide; when
// the scaled width would fill the work area, 1080 x 640.
BVWinSize BVWindowSize(int32_t nWorkWidth, int32_t nWorkHeight, float fScaleX);
// The first monitor whose work area holds x horizontally, else the last one;
// -1 for an empty list.
int32_t BVMonitorAt(const std::vector<BVMonitor>& lstMon, int32_t nX);
// Centred in the work-area size; the work area's origin is not added.
BVWinPos BVCentredPos(int32_t nWorkWidth, int32_t nWorkHeight, const BVWinSize& size);
// Whether a window at (x, y) of size (w, h) fills its monitor's work area.
bool BVFillsWorkArea(const std::vector<BVMonitor>& lstMon, int32_t nX, int32_t nY, int32_t nW, int32_t nH);
