// Input history and fling sampler, with the tick source under the test's control.
#include "gui/core/BVViewDefine.h"
#include "gui/core/CViewMssg.h"

#include "foundation/BVUtilTime.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Tick value in milliseconds behind FakeNow. It moves only when a test calls Advance, so stamps
// can be compared for exact equality.
std::atomic<int64_t> g_nNow{0};
int64_t FakeNow() { return g_nNow.load(); }

// SetUp puts the clock back to 5000000 and installs FakeNow before each test; TearDown passes
// nullptr so that the fake source doesn't stay installed for tests outside this fixture.
struct InputTest : testing::Test
{
    void SetUp() override
    {
        g_nNow = 5000000;
        SetTickSource(FakeNow);
    }
    void TearDown() override { SetTickSource(nullptr); }
    static void Advance(int64_t ms) { g_nNow += ms; }
    // Narrowed to 32 bits because the stamps under test are compared as uint32_t.
    static uint32_t Now() { return uint32_t(GetTickMs()); }
};

}  // namespace

TEST_F(InputTest, ClickSlopAndPressState)
{
    // (release dx, dy) -> whether the release counts as a click.
    struct Case
    {
        // The slop is inclusive at 15 px and is judged on each axis alone: (15, 15) is still a
        // click though its diagonal is about 21 px, while 16 on one axis is not.
        int dx, dy;
        bool click;
    } kCases[] = {{15, 15, true}, {-15, 15, true}, {16, 0, false}, {0, -16, false}, {0, 0, true}};
    for (const auto& c : kCases) {
        CViewMssg q;
        q.AddMouseEvent(BV_MOUSE_LDOWN, 100, 200, 0, 0);
        EXPECT_EQ(q.m_bButtonHeld, 1);
        EXPECT_EQ(q.m_nPressTime, Now());
        // Kept from the press so that the held move, 50 ms later, can be shown to leave the active
        // time alone.
        uint32_t nBefore = q.m_nActiveTime;
        Advance(50);
        // A move while the button is held is not activity.
        q.AddMouseEvent(BV_MOUSE_MOVE, 100 + c.dx, 200 + c.dy, 0, 0);
        EXPECT_EQ(q.m_nActiveTime, nBefore);
        EXPECT_EQ(q.m_nLastX, 100 + c.dx);
        EXPECT_EQ(q.m_nMoveTime, Now());
        Advance(50);
        q.AddMouseEvent(BV_MOUSE_LUP, 100 + c.dx, 200 + c.dy, 0, 0);
        EXPECT_EQ(q.m_bButtonHeld, 0);
        EXPECT_EQ(q.m_nReleaseTime, Now());
        // The clock is 100 ms past the press here, so the two can be equal only if this release
        // itself refreshed the active time.
        EXPECT_EQ(q.m_nActiveTime == Now(), c.click) << c.dx << "," << c.dy;
        EXPECT_EQ(q.MovedFromPress(100 + c.dx, 200 + c.dy), !c.click);
    }
    CViewMssg q;
    q.AddMouseEvent(BV_MOUSE_LDOWN, 10, 10, 0, 0);
    // From the press at (10, 10), 25 is 15 away on both axes and still inside; 26 and -6 are each
    // 16 away on one axis and outside.
    EXPECT_FALSE(q.MovedFromPress(25, 25));
    EXPECT_TRUE(q.MovedFromPress(26, 10));
    EXPECT_TRUE(q.MovedFromPress(10, -6));
    // A free move is activity; a right release keeps its point.
    q.AddMouseEvent(BV_MOUSE_LUP, 10, 10, 0, 0);
    // Without this step the move would carry the same tick as the release before it, and the check
    // could pass without the move refreshing anything.
    Advance(10);
    q.AddMouseEvent(BV_MOUSE_MOVE, 40, 50, 0, 0);
    EXPECT_EQ(q.m_nActiveTime, Now());
    q.AddMouseEvent(BV_MOUSE_RUP, 7, 8, 0, 0);
    // All three stored points shift together: press (10, 10) to (13, 8), last (40, 50) to (43,
    // 48), right release (7, 8) to (10, 6). The last point starts from 40, 50, so the right
    // release did not overwrite it.
    q.OffsetPositions(3, -2);
    EXPECT_EQ(q.m_nPressX, 13);
    EXPECT_EQ(q.m_nPressY, 8);
    EXPECT_EQ(q.m_nLastX, 43);
    EXPECT_EQ(q.m_nLastY, 48);
    EXPECT_EQ(q.m_nRightUpX, 10);
    EXPECT_EQ(q.m_nRightUpY, 6);
}

TEST_F(InputTest, EventsKeysAndLimit)
{
    CViewMssg q;
    EXPECT_EQ(q.GetEvent(0, 0), nullptr);
    q.AddMouseEvent(BV_MOUSE_WHEEL, 5, 6, 9, -20);
    const BVInputEvent* ev = q.GetEvent(0, 0);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->nType, BV_MOUSE_WHEEL);
    EXPECT_EQ(ev->nDelta, -20);
    EXPECT_EQ(ev->nExtra, 9);
    EXPECT_EQ(ev->nKey, 0u);
    EXPECT_EQ(ev->nTime, Now());
    // One record: no older one, even of its own type.
    EXPECT_EQ(q.GetEvent(1, BV_MOUSE_WHEEL), nullptr);

    // Modifier keys are recorded but not counted. The count ends at 1 after 'A' goes down and up
    // again, so it is not the number of keys currently held.
    q.AddKeyEvent(BV_KEY_DOWN, BV_VK_CTRL, 0);
    q.AddKeyEvent(BV_KEY_DOWN, BV_VK_SHIFT, 0);
    EXPECT_EQ(q.m_nKeyDownCount, 0);
    q.AddKeyEvent(BV_KEY_DOWN, 'A', 4);
    q.AddKeyEvent(BV_KEY_CHAR, 0x4E2D, 0);
    q.AddKeyEvent(BV_KEY_UP, 'A', 0);
    EXPECT_EQ(q.m_nKeyDownCount, 1);
    ev = q.GetEvent(0, 0);
    EXPECT_EQ(ev->nType, BV_KEY_UP);
    EXPECT_EQ(ev->nX, 0);
    // The newest older record of a type, never the latest itself.
    ev = q.GetEvent(1, BV_KEY_DOWN);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->nKey, uint32_t('A'));
    EXPECT_EQ(ev->nExtra, 4);
    // The only key-up record is the latest one, which a first argument of 1 skips, so nothing is
    // found. The wheel record below is found past all the key records in between.
    EXPECT_EQ(q.GetEvent(1, BV_KEY_UP), nullptr);
    EXPECT_EQ(q.GetEvent(1, BV_MOUSE_WHEEL)->nDelta, -20);

    // The list never holds more than 1025 records; the oldest go first.
    CViewMssg big;
    // x doubles as a serial number: the survivors run from 3000 - 1024 - 1 = 1975 to 2999, which
    // is 1025 records.
    for (int i = 0; i < 3000; ++i)
        big.AddMouseEvent(BV_MOUSE_MOVE, i, 0, 0, 0);
    EXPECT_EQ(big.GetCount(), CViewMssg::kMaxEvents + 1);
    EXPECT_EQ(big.m_lstEvents.front().nX, 3000 - int(CViewMssg::kMaxEvents) - 1);
    EXPECT_EQ(big.GetEvent(0, 0)->nX, 2999);
}

TEST_F(InputTest, FlingTable)
{
    // Samples as (x, y, ms after the previous one).
    struct Sample
    {
        int x, y, gap;
    };
    struct Case
    {
        const char* what;
        std::vector<Sample> samples;
        std::vector<BVMouseSample> want;  // x, y of each record after End
        bool active;                      // still active after End
    };
    // After End the list holds steps instead of positions: a zero record, the first speed, then
    // 95% of the previous step cut to an integer (300, 285, 270, 256). The list stops before a
    // step of 60: 64 would give 60 and is the last one kept. A slow drag of 30 px in 150 ms gives
    // only 13 by the same formula, so just the zero record remains. A rest of 1500 ms leaves no
    // record at all. Both returns to the start give 300 * 66 / 180 = 110.
    const std::vector<Case> kCases = {
        {"three samples do nothing", {{0, 0, 0}, {10, 0, 10}, {20, 0, 10}}, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, true},
        // 100 px in 22 ms horizontally: |100 * 66 / 22| = 300.
        {"fast flick right",
         {{0, 0, 0}, {30, 0, 7}, {60, 0, 7}, {100, 0, 8}},
         {{0, 0, 0}, {300, 0, 0}, {285, 0, 0}, {270, 0, 0}, {256, 0, 0}, {243, 0, 0}, {230, 0, 0},
          {218, 0, 0}, {207, 0, 0}, {196, 0, 0}, {186, 0, 0}, {176, 0, 0}, {167, 0, 0}, {158, 0, 0},
          {150, 0, 0}, {142, 0, 0}, {134, 0, 0}, {127, 0, 0}, {120, 0, 0}, {114, 0, 0}, {108, 0, 0},
          {102, 0, 0}, {96, 0, 0}, {91, 0, 0}, {86, 0, 0}, {81, 0, 0}, {76, 0, 0}, {72, 0, 0},
          {68, 0, 0}, {64, 0, 0}},
         false},
        {"rested before the release", {{0, 0, 0}, {0, 10, 10}, {0, 20, 1500}, {0, 200, 10}}, {}, false},
        {"same millisecond", {{0, 0, 0}, {50, 0, 0}, {100, 0, 0}, {150, 0, 0}}, {{0, 0, 0}}, false},
        {"slow drag", {{0, 0, 0}, {10, 0, 50}, {20, 0, 50}, {30, 0, 50}}, {{0, 0, 0}}, false},
        // Ending where it began, measured from the sample 180 ms back (300 px):
        // equal y gives negative steps.
        {"vertical back to start",
         {{0, 0, 0}, {0, 300, 10}, {0, 200, 140}, {0, 0, 40}},
         {{0, 0, 0}, {0, -110, 0}, {0, -104, 0}, {0, -98, 0}, {0, -93, 0}, {0, -88, 0}, {0, -83, 0}, {0, -78, 0}, {0, -74, 0}, {0, -70, 0}, {0, -66, 0}, {0, -62, 0}},
         false},
        // Equal x gives positive steps.
        {"horizontal back to start",
         {{0, 0, 0}, {300, 0, 10}, {200, 0, 140}, {0, 0, 40}},
         {{0, 0, 0}, {110, 0, 0}, {104, 0, 0}, {98, 0, 0}, {93, 0, 0}, {88, 0, 0}, {83, 0, 0}, {78, 0, 0}, {74, 0, 0}, {70, 0, 0}, {66, 0, 0}, {62, 0, 0}},
         false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CMouseSimulator sim;
        for (size_t i = 0; i < c.samples.size(); ++i) {
            // The gap passes before the sample is added, so each sample is stamped with the time
            // after its own gap.
            Advance(c.samples[i].gap);
            if (i == 0)
                sim.Begin(c.samples[i].x, c.samples[i].y);
            else
                sim.AddPoint(c.samples[i].x, c.samples[i].y);
        }
        sim.End();
        EXPECT_EQ(sim.m_bActive != 0, c.active);
        ASSERT_EQ(sim.m_lstSamples.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(sim.m_lstSamples[i].nX, c.want[i].nX) << i;
            EXPECT_EQ(sim.m_lstSamples[i].nY, c.want[i].nY) << i;
            // A finished fling has its times cleared; the three-sample case is still collecting
            // and keeps real stamps, so its times are not compared.
            if (!c.active) {
                EXPECT_EQ(sim.m_lstSamples[i].nTime, 0u) << i;
            }
        }
    }
}

TEST_F(InputTest, FlingNeedsBeginAndAFourthSample)
{
    CMouseSimulator sim;
    sim.AddPoint(1, 1);  // not active: ignored
    EXPECT_TRUE(sim.m_lstSamples.empty());
    sim.End();
    EXPECT_EQ(sim.m_bActive, 0);
    sim.Begin(0, 0);
    Advance(7);
    sim.AddPoint(30, 0);
    Advance(7);
    sim.AddPoint(60, 0);
    // With only three samples End changes nothing and the simulator stays active, so a fourth
    // point can still be added and End called again.
    sim.End();
    EXPECT_EQ(sim.m_bActive, 1);
    Advance(8);
    sim.AddPoint(100, 0);
    sim.End();
    EXPECT_EQ(sim.m_bActive, 0);
    ASSERT_GT(sim.m_lstSamples.size(), 2u);
    // The same flick as in the table, 100 px in 7 + 7 + 8 = 22 ms. Index 0 is the zero record, so
    // the first step is at index 1.
    EXPECT_EQ(sim.m_lstSamples[1].nX, 300);
    // Begin starts over from one sample.
    sim.Begin(5, 5);
    EXPECT_EQ(sim.m_lstSamples.size(), 1u);
    EXPECT_EQ(sim.m_lstSamples[0].nTime, Now());
}
