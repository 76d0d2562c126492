// The score tick grid (480 ticks per quarter note) and its quantisers for note
// durations, beat groups and tick units. The score-module views reach them
// through their base view; the MIDI conversion writes every duration through
// SnapDuration.
#pragma once

#include <cstdint>
#include <vector>

class CDavaTickGrid
{
public:
    static constexpr int32_t kTicksPerQuarter = 480;

    // A duration to the nearest standard note value, thirty-second (60) to
    // whole (1920) with the triplet and dotted values between; anything else
    // (above 1920, zero or negative) to the nearest multiple of 240.
    static int32_t SnapDuration(int32_t nDur);
    // Searching lstTicks (ascending) from its end for the last element not
    // above nPos: that element when bExact or when it is the first, else the
    // one before it. nPos itself when no element is at or below it.
    static int32_t SnapToTick(const std::vector<int32_t>& lstTicks, int32_t nPos, bool bExact);
    // The note value by which beats of nBeatNote are grouped.
    static int32_t BeatGroup(int32_t nBeatNote);
    // A tick length to the unit 60, 120, 240 or 480.
    static int32_t SnapTickUnit(int32_t nTicks);
};
