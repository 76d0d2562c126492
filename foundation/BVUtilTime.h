// Millisecond clock, sleeping, thread names.
#pragma once

#include <cstdint>

// Wall clock in ms masked to 31 bits: never negative, wraps every ~24.8 days.
int32_t GetTickMs();
// The same clock as a full 64-bit millisecond count.
int64_t GetTimeMs64();

// Interval between two GetTickMs values, correct across the 31-bit wrap.
// Positive when `later` is after `earlier` (by less than ~12.4 days).
inline int32_t TickDiff(int32_t later, int32_t earlier)
{
    uint32_t d = (uint32_t(later) - uint32_t(earlier)) & 0x7FFFFFFFu;
    return d >= 0x40000000u ? int32_t(d) - 0x80000000 : int32_t(d);
}
// Milliseconds since `since` (a GetTickMs value).
inline int32_t TickSince(int32_t since) { return TickDiff(GetTickMs(), since); }
// Adds ms to a tick value, staying in the 31-bit space.
inline int32_t TickAdd(int32_t tick, int32_t ms) { return int32_t((uint32_t(tick) + uint32_t(ms)) & 0x7FFFFFFFu); }

// Tests replace the clock; null restores the system clock.
typedef int64_t (*BVTickSource)();
void SetTickSource(BVTickSource fn);

int SleepMs(int ms);
// Names the calling thread; Linux keeps 15 bytes.
void SetThreadName(const char* name);
// Number printed as "T%08X" in log lines; always 0.
inline uint32_t GetThreadId() { return 0; }
// Decoder thread count.
inline int GetCpuCores() { return 4; }
