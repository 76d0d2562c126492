/*
 * Checks the millisecond tick, its arithmetic across the wrap, sleeping and thread names. FakeTime
 * makes the tick read g_fakeNow for as long as it is in scope, so a test can place the clock just
 * before the wrap and move it by hand.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <thread>

#include "foundation/BVUtilTime.h"

namespace {
int64_t g_fakeNow = 0;
int64_t FakeClock() { return g_fakeNow; }

struct FakeTime
{
    explicit FakeTime(int64_t start) { g_fakeNow = start; SetTickSource(FakeClock); }
    ~FakeTime() { SetTickSource(nullptr); }
};
}  // namespace

TEST(UtilTime, TickIsThirtyOneBitsOfTheWallClock)
{
    for (int i = 0; i < 100; ++i) {
        int32_t t = GetTickMs();
        // Read after the tick, so the difference below is zero or slightly positive.
        int64_t full = GetTimeMs64();
        EXPECT_GE(t, 0);
        // taken a moment apart: equal low bits unless the clock moved on
        EXPECT_LE(TickDiff(int32_t(full & 0x7FFFFFFF), t), 5);
    }
    // The low 32 bits are all set; dropping bit 31 leaves 0x7FFFFFFF and keeps the tick
    // non-negative.
    FakeTime ft(0x1234FFFFFFFFll);
    EXPECT_EQ(GetTickMs(), 0x7FFFFFFF);
    EXPECT_EQ(GetTimeMs64() & 0x7FFFFFFF, GetTickMs());
}

TEST(UtilTime, IntervalsAreRightAcrossTheWrap)
{
    // From 0x7FFFFFFB it takes 5 steps to reach 0 and 5 more to reach 5, hence 10.
    struct { int32_t later, earlier, diff; } table[] = {
        {100, 40, 60},
        {40, 100, -60},
        {5, 0x7FFFFFFB, 10},            // wrapped
        {0x7FFFFFFB, 5, -10},
        {0, 0x7FFFFFFF, 1},
        {0x3FFFFFFF, 0, 0x3FFFFFFF},
    };
    for (auto& row : table)
        EXPECT_EQ(TickDiff(row.later, row.earlier), row.diff) << row.later << " " << row.earlier;
    EXPECT_EQ(TickAdd(0x7FFFFFFF, 1), 0);
    EXPECT_EQ(TickAdd(10, -20), 0x7FFFFFF6);

    FakeTime ft(0x7FFFFFF0);  // 16 ms before the wrap
    int32_t start = GetTickMs();
    // 16 ms reach the wrap and 24 remain, so the tick reads 24, below start.
    g_fakeNow += 40;
    EXPECT_LT(GetTickMs(), start);
    EXPECT_EQ(TickSince(start), 40);
}

TEST(UtilTime, SleepAndThreadNames)
{
    EXPECT_EQ(SleepMs(0), 0);
    EXPECT_EQ(SleepMs(-5), 0);
    std::thread th([] {
        SetThreadName("doZiri_NotifyMsg");  // 16 bytes: cut to 15
        char name[32] = {0};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        EXPECT_STREQ(name, "doZiri_NotifyMs");
        SetThreadName("bvHttpMng_3");
        pthread_getname_np(pthread_self(), name, sizeof(name));
        EXPECT_STREQ(name, "bvHttpMng_3");
        SetThreadName(nullptr);  // ignored
    });
    th.join();
    EXPECT_EQ(GetCpuCores(), 4);
    EXPECT_EQ(GetThreadId(), 0u);
}
