#include "catalogue/CDavaTickGrid.h"

#include <climits>
#include <cstddef>

namespace {

// Upper bound (inclusive) of each range and the note value it snaps to.
struct SnapRange
{
    int32_t nUpTo;
    int32_t nValue;
};

constexpr SnapRange kSnapTable[] = {
    {70, 60},     {85, 80},     {105, 90},    {140, 120},   {170, 160},
    {210, 180},   {280, 240},   {340, 320},   {420, 360},   {560, 480},
    {680, 640},   {840, 720},   {1200, 960},  {1680, 1440}, {1920, 1920},
};

}  // namespace

int32_t CDavaTickGrid::SnapDuration(int32_t nDur)
{
    if (nDur >= 1 && nDur <= 1920) {
        for (const SnapRange& r : kSnapTable) {
            if (nDur <= r.nUpTo)
                return r.nValue;
        }
    }
    // In 64 bits so that the largest durations do not overflow on the way; near
    // the top the result stays the largest multiple of 240 that fits.
    int64_t nSnapped = ((int64_t)nDur + 120) / 240 * 240;
    if (nSnapped > INT32_MAX)
        nSnapped -= 240;
    return (int32_t)nSnapped;
}

int32_t CDavaTickGrid::SnapToTick(const std::vector<int32_t>& lstTicks, int32_t nPos, bool bExact)
{
    for (size_t i = lstTicks.size(); i-- > 0;) {
        if (lstTicks[i] <= nPos) {
            if (bExact || i == 0)
                return lstTicks[i];
            return lstTicks[i - 1];
        }
    }
    return nPos;
}

int32_t CDavaTickGrid::BeatGroup(int32_t nBeatNote)
{
    if (nBeatNote > 16)
        return 16;
    if (nBeatNote >= 9)
        return 8;
    if (nBeatNote == 3 || nBeatNote == 4)
        return 2;
    return 4;
}

int32_t CDavaTickGrid::SnapTickUnit(int32_t nTicks)
{
    if (nTicks < 120)
        return 60;
    if (nTicks < 240)
        return 120;
    if (nTicks < 480)
        return 240;
    return 480;
}
