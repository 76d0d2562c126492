#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "foundation/BVDefine.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseClock.h"
#include "foundation/CBaseInst.h"

namespace {

std::atomic<int64_t> g_nNow{0};
int64_t FakeNow() { return g_nNow.load(); }

// Wall time under the test's control; the instance plays unless a test says otherwise.
struct ClockTest : testing::Test
{
    CBaseInst inst;
    CBaseClock& clock = *inst.GetClock();

    void SetUp() override
    {
        g_nNow = 1000000;
        SetTickSource(FakeNow);
    }
    void TearDown() override { SetTickSource(nullptr); }
    static void Advance(int64_t ms) { g_nNow += ms; }
};

}  // namespace

TEST_F(ClockTest, NewClockAndSyncsWhileStopped)
{
    EXPECT_EQ(clock.GetTime(), 0);
    EXPECT_TRUE(clock.IsStopped());
    clock.Sync(0);  // status is not playing: the clock keeps showing the synced time
    EXPECT_FALSE(clock.IsRunning());
    EXPECT_EQ(clock.GetTime(), 1);
    clock.Sync(4200);
    Advance(1000);
    EXPECT_EQ(clock.GetTime(), 4200);
}

TEST_F(ClockTest, StartsOnlyWhilePlayingAndNoSeekIsPending)
{
    inst.SetStatus(BV_STATUS_PAUSED);
    clock.Sync(100);
    EXPECT_FALSE(clock.IsRunning());
    inst.SetStatus(BV_STATUS_PLAYING);
    inst.SetSeeking(true, 5000);
    clock.Sync(100);
    EXPECT_FALSE(clock.IsRunning());
    inst.SetSeeking(false, 5000);
    clock.Sync(100);
    EXPECT_TRUE(clock.IsRunning());
    Advance(250);
    EXPECT_EQ(clock.GetTime(), 350);

    CBaseClock orphan(nullptr);  // no instance: only Resume starts it
    orphan.Sync(100);
    EXPECT_FALSE(orphan.IsRunning());
    orphan.Resume();
    Advance(50);
    EXPECT_EQ(orphan.GetTime(), 150);
}

TEST_F(ClockTest, RunsAtItsSpeed)
{
    inst.SetStatus(BV_STATUS_PLAYING);
    EXPECT_EQ(clock.SetSpeed(2.0), BV_OK);
    clock.Sync(10000);
    Advance(500);
    EXPECT_EQ(clock.GetTime(), 11000);
    // a speed change keeps the time reached and goes on at the new rate
    clock.SetSpeed(0.5);
    Advance(1000);
    EXPECT_EQ(clock.GetTime(), 11500);
}

TEST_F(ClockTest, PauseHoldsAndResumeContinues)
{
    inst.SetStatus(BV_STATUS_PLAYING);
    clock.Sync(0);
    EXPECT_EQ(clock.Pause(), BV_OK);
    EXPECT_EQ(clock.GetTime(), 1);  // never 0 once synced

    clock.Sync(2000);
    clock.Resume();
    Advance(300);
    clock.Pause();
    Advance(5000);
    EXPECT_EQ(clock.GetTime(), 2300);
    clock.Resume();
    clock.Resume();  // running already: nothing changes
    Advance(200);
    EXPECT_EQ(clock.GetTime(), 2500);

    clock.SetOffset(40);  // the offset shows while running and is not accumulated
    EXPECT_EQ(clock.GetTime(), 2540);
    clock.Pause();
    clock.Resume();
    EXPECT_EQ(clock.GetTime(), 2540);
}

TEST_F(ClockTest, SlowSpeedsWidenTheToleranceAndRestoreIt)
{
    clock.SetTolerance(120);
    double speeds[] = {0.25, 0.3, 1.0};
    for (double s : speeds)
        EXPECT_EQ(clock.SetSpeed(s), BV_OK);
    EXPECT_EQ(clock.GetTolerance(), 120);

    inst.SetStatus(BV_STATUS_PLAYING);
    clock.SetTolerance(0);
    clock.SetSpeed(0.25);
    EXPECT_EQ(clock.GetTolerance(), CBaseClock::kSlowTolerance);
    clock.Sync(10000);
    Advance(4000);  // the clock reads 11000
    clock.Sync(11000 + 1000);  // within 5000 x 0.25: ignored
    EXPECT_EQ(clock.GetTime(), 11000);
    clock.Sync(11000 + 1300);  // outside: re-anchored
    EXPECT_EQ(clock.GetTime(), 12300);
    clock.SetSpeed(1.0);
    EXPECT_EQ(clock.GetTolerance(), 0);
    clock.Sync(12301);  // tolerance 0: every sync re-anchors
    EXPECT_EQ(clock.GetTime(), 12301);
}

TEST_F(ClockTest, RejectsSpeedsThatAreNotPositiveNumbers)
{
    double bad[] = {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(),
                    -std::numeric_limits<double>::infinity()};
    for (double s : bad) {
        EXPECT_EQ(clock.SetSpeed(s), BV_ERR_BADARG) << s;
        EXPECT_EQ(clock.GetSpeed(), 1.0);
    }
}

TEST_F(ClockTest, SurvivesTheTickWrapAndHugeProducts)
{
    inst.SetStatus(BV_STATUS_PLAYING);
    g_nNow = 0x7FFFFF00;  // just before the 31-bit wrap
    clock.Sync(5000);
    Advance(0x200);
    EXPECT_EQ(clock.GetTime(), 5000 + 0x200);

    // a wall interval times speed beyond 32 bits saturates instead of wrapping negative
    clock.SetSpeed(1e12);
    Advance(100000);
    int64_t t = clock.GetTime();
    EXPECT_GT(t, 5000 + 0x200);
    EXPECT_LE(t, 5000 + 0x200 + int64_t(std::numeric_limits<int32_t>::max()));
}

TEST_F(ClockTest, StoresUserDataAndOffset)
{
    int nMarker = 0;
    clock.SetUserData(&nMarker);
    EXPECT_EQ(clock.GetUserData(), &nMarker);
    clock.SetOffset(-25);
    EXPECT_EQ(clock.GetOffset(), -25);
    EXPECT_TRUE(clock.IsPaused());
}
