/*
 * Pure arithmetic for choosing a window's first size, finding its monitor, centring it and telling
 * whether it fills the work area; no state is kept between calls.
 */
#include "app/window/BVWindowPlace.h"

#include <algorithm>
#include <cstdlib>

BVWinSize BVWindowSize(int32_t nWorkWidth, int32_t nWorkHeight, float fScaleX)
{
    BVWinSize size;
    // Clearing the lowest bit makes the height even: 1050 gives 997, then 996.
    size.nHeight = int32_t(0.95 * nWorkHeight) & ~1;
    size.nWidth = std::min(int32_t(0.8 * nWorkWidth), 880);
    // Width 1000 at scale 1.25: 800 * 1.25 reaches 1000, so the fixed size is taken.
    if (float(size.nWidth) * fScaleX >= float(nWorkWidth)) {
        size.nWidth = 1080;
        size.nHeight = 640;
    }
    return size;
}

int32_t BVMonitorAt(const std::vector<BVMonitor>& lstMon, int32_t nX)
{
    for (size_t i = 0; i < lstMon.size(); ++i) {
        if (nX >= lstMon[i].nX && nX < lstMon[i].nX + lstMon[i].nWidth)
            return int32_t(i);
    }
    return lstMon.empty() ? -1 : int32_t(lstMon.size()) - 1;
}

BVWinPos BVCentredPos(int32_t nWorkWidth, int32_t nWorkHeight, const BVWinSize& size)
{
    BVWinPos pos;
    pos.nX = int32_t((nWorkWidth - size.nWidth) * 0.5);
    pos.nY = int32_t((nWorkHeight - size.nHeight) * 0.5);
    return pos;
}

bool BVFillsWorkArea(const std::vector<BVMonitor>& lstMon, int32_t nX, int32_t nY, int32_t nW, int32_t nH)
{
    int32_t nIndex = BVMonitorAt(lstMon, nX);
    if (nIndex < 0)
        return false;
    const BVMonitor& mon = lstMon[size_t(nIndex)];
    // Either the exact width or a height at most 4 short is enough here.
    if (nW != mon.nWidth && nH + 4 < mon.nHeight)
        return false;
    if (std::abs(nX - mon.nX) > 7)
        return false;
    return std::abs(nY - mon.nY) < 64;
}
