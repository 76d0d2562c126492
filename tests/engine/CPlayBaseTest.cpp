// Pipeline base: packet list with in-buffer seeks, markers, recycling, the
// can-push answer, spans and the worker loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "engine/player/CPlayBase.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "tests/kit/TestKit.h"

namespace {

using testkit::WaitFor;

class Stage : public CPlayBase
{
public:
    explicit Stage(CBaseInst* pInst) : CPlayBase(pInst, nullptr) {}
    ~Stage() override { StopThread(); }
    using CPlayBase::StartThread;
    using CPlayBase::m_mtxWork;

    int32_t DoWork() override
    {
        ++m_nWork;
        if (m_bBlock) {
            std::lock_guard<BVRecursiveMutex> lk(m_mtxWork);
            m_bInStep = true;
            while (m_bBlock)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            m_bInStep = false;
        }
        return BV_ERR_AGAIN;
    }
    int32_t CanWork() override
    {
        ++m_nCanWork;
        return m_nCanWorkAnswer;
    }
    int32_t OnThreadStart() override
    {
        ++m_nStarts;
        return 0;
    }
    int32_t OnThreadEnd() override
    {
        ++m_nEnds;
        m_bClosed = true;
        return 0;
    }

    std::atomic<int> m_nWork{0}, m_nCanWork{0}, m_nStarts{0}, m_nEnds{0};
    std::atomic<int32_t> m_nCanWorkAnswer{BV_ERR_AGAIN};
    std::atomic<bool> m_bBlock{false}, m_bInStep{false};
};

class PlayBaseTest : public ::testing::Test
{
protected:
    void SetUp() override { m_inst.SetStatus(BV_STATUS_PLAYING); }

    void Push(int64_t pts, uint32_t flags, int len = 100)
    {
        std::vector<uint8_t> data((size_t)len, (uint8_t)pts);
        BVPacket p;
        p.m_pData = len ? data.data() : nullptr;
        p.m_nLength = len;
        p.m_llPts = pts;
        p.m_uFlags = flags;
        p.m_nStreamType = BV_STREAM_VIDEO;
        m_stage.PushPacket(&p);
    }
    // 40 ms packets from 0 to last, a key frame every second.
    void PushRun(int64_t last)
    {
        for (int64_t t = 0; t <= last; t += 40)
            Push(t, t % 1000 == 0 ? BV_PKT_KEY : 0);
    }
    void Consume(int n)
    {
        for (int i = 0; i < n; ++i) {
            ASSERT_NE(m_stage.PeekPacket(), nullptr);
            m_stage.NextPacket();
        }
    }

    CBaseInst m_inst;
    Stage m_stage{&m_inst};
};

}  // namespace

TEST_F(PlayBaseTest, SeekMarkerInsideBufferJumpsToKeyFrame)
{
    PushRun(3000);
    Consume(10);
    size_t before = m_stage.GetListSize();
    EXPECT_TRUE(m_stage.IsInBuffer(2500));
    Push(2500, BV_PKT_SEEK, 0);
    // no flush: only the copy of the marker was added, just before the key frame
    EXPECT_EQ(m_stage.GetListSize(), before + 1);
    EXPECT_EQ(m_stage.GetSeekTime(), 2500);
    BVPacket* p = m_stage.PeekPacket();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_uFlags, BV_PKT_SEEK);
    EXPECT_EQ(p->m_llPts, 2500);
    m_stage.NextPacket();
    p = m_stage.PeekPacket();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_llPts, 2000);
    EXPECT_TRUE(p->m_uFlags & BV_PKT_KEY);
    EXPECT_EQ(p->m_nLength, 100);
    EXPECT_EQ(p->m_pData[0], (uint8_t)2000);

    // the marker is spent afterwards and skipped by a later in-buffer seek back
    m_stage.SkipSeekMarks();
    Push(1200, BV_PKT_SEEK, 0);
    p = m_stage.PeekPacket();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_llPts, 1200);
    m_stage.NextPacket();
    EXPECT_EQ(m_stage.PeekPacket()->m_llPts, 1000);
}

TEST_F(PlayBaseTest, SeekOutsideBufferFlushesPartlyAndQueuesMarker)
{
    for (int64_t t = 5000; t <= 7000; t += 40)
        Push(t, t % 1000 == 0 ? BV_PKT_KEY : 0);
    size_t before = m_stage.GetListSize();
    EXPECT_FALSE(m_stage.IsInBuffer(4000));  // before the first key frame
    EXPECT_FALSE(m_stage.IsInBuffer(8000));  // after the last packet
    Push(4000, BV_PKT_SEEK, 0);
    // the old records stay as free ones; the marker took the first of them
    EXPECT_EQ(m_stage.GetListSize(), before);
    EXPECT_EQ(m_stage.GetFirstTime(), -1);
    BVPacket* p = m_stage.PeekPacket();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_uFlags, BV_PKT_SEEK);
    EXPECT_EQ(p->m_llPts, 4000);
    int64_t start = 77;
    EXPECT_EQ(m_stage.GetSpan(0, &start), 0);
    EXPECT_EQ(start, -1);
}

TEST_F(PlayBaseTest, ResetMarkers)
{
    PushRun(2000);
    // 0x80 (an audio track change): everything goes, queued as a seek marker; the worker
    // goes on with it, since no other seek marker follows a track change
    Push(1500, BV_PKT_RESETQ, 0);
    EXPECT_EQ(m_stage.GetListSize(), 1u);
    EXPECT_EQ(m_stage.GetSeekTime(), 1500);
    EXPECT_FALSE(m_stage.IsInterrupted());
    BVPacket* p = m_stage.PeekPacket();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_uFlags, BV_PKT_SEEK);

    // a seek marker after it leaves no interruption either
    Push(0, BV_PKT_SEEK, 0);
    EXPECT_FALSE(m_stage.IsInterrupted());

    // 0x40 (a new media): partial flush, seek time 0, queued as it is; the
    // worker goes on with it, since no seek marker need follow
    PushRun(2000);
    size_t n = m_stage.GetListSize();
    Push(0, BV_PKT_RESET, 0);
    EXPECT_EQ(m_stage.GetListSize(), n);  // cleared records stay for reuse
    EXPECT_EQ(m_stage.GetSeekTime(), 0);
    EXPECT_FALSE(m_stage.IsInterrupted());
}

TEST_F(PlayBaseTest, CanPushAtPacketLimit)
{
    for (int i = 0; i < 999; ++i)
        Push(i * 10, 0, 10);
    EXPECT_TRUE(m_stage.CanPush());
    Push(9990, 0, 10);
    EXPECT_FALSE(m_stage.CanPush());
    m_inst.SetStatus(BV_STATUS_OPENING);
    EXPECT_TRUE(m_stage.CanPush());
    m_inst.SetStatus(BV_STATUS_PLAYING);
    m_inst.GetPlayStatus()->m_bLive = true;
    EXPECT_TRUE(m_stage.CanPush());
    m_inst.GetPlayStatus()->m_bLive = false;
    Consume(1);
    EXPECT_TRUE(m_stage.CanPush());
    // through the sink interface too
    IBVData* sink = &m_stage;
    EXPECT_TRUE(sink->CanPush());
}

TEST_F(PlayBaseTest, SpansAndTimes)
{
    int64_t start = 77;
    EXPECT_EQ(m_stage.GetSpan(0, &start), 0);
    EXPECT_EQ(start, 77);
    Push(0, BV_PKT_CONFIG, 0);  // no data: no times
    EXPECT_EQ(m_stage.GetFirstTime(), -1);
    for (int64_t t = 1000; t <= 3000; t += 100)
        Push(t, BV_PKT_KEY);
    EXPECT_EQ(m_stage.GetSpan(0, &start), 2000);
    EXPECT_EQ(start, 1000);
    // nothing read yet: the played span is never below 0
    EXPECT_EQ(m_stage.GetSpan(1, nullptr), 0);
    Consume(6);  // the config and five data packets: last read 1400
    EXPECT_EQ(m_stage.GetReadTime(), 1400);
    EXPECT_EQ(m_stage.GetSpan(1, nullptr), 400);
    EXPECT_EQ(m_stage.GetPushTime(), 3000);
}

TEST_F(PlayBaseTest, RecordsAreRecycledAfterAThirdOfTheLimit)
{
    for (int i = 0; i < 400; ++i)
        Push(i * 10, BV_PKT_KEY, 1000);
    Consume(400);
    int32_t records = m_inst.GetPlayStatus()->m_nPacketRecords;
    // 333 consumed packets are kept; beyond that the front record is reused
    for (int i = 400; i < 500; ++i)
        Push(i * 10, 0, 1000);
    EXPECT_EQ(m_inst.GetPlayStatus()->m_nPacketRecords, records + 33);
    EXPECT_EQ(m_stage.GetReadIndex(), 333);
    EXPECT_EQ(m_stage.GetFirstTime(), 670);  // 67 front records went back into use
    BVPacket* p = m_stage.PeekPacket();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_llPts, 4000);
    EXPECT_EQ(p->m_pData[0], (uint8_t)4000);

    // a reused buffer is kept while it is neither too small nor 4 times too large
    BVPacket* r = m_stage.GetFreePacket(1000);
    EXPECT_GE(r->m_nCapacity, 1256);
    delete[] r->m_pData;
    delete r;
}

TEST_F(PlayBaseTest, SeekMarkerWaitsForTheRunningStep)
{
    m_stage.m_nCanWorkAnswer = BV_ERR_AGAIN;
    m_stage.m_bBlock = true;
    m_stage.StartThread();
    ASSERT_TRUE(WaitFor([&] { return m_stage.m_bInStep.load(); }));
    std::atomic<bool> done{false};
    std::thread t([&] {
        BVPacket p;
        p.m_uFlags = BV_PKT_SEEK;
        p.m_llPts = 500;
        m_stage.PushPacket(&p);
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return m_stage.IsInterrupted(); }));
    EXPECT_FALSE(done.load());
    m_stage.m_bBlock = false;
    t.join();
    EXPECT_TRUE(done.load());
    EXPECT_FALSE(m_stage.IsInterrupted());
    EXPECT_EQ(m_stage.GetSeekTime(), 500);
}

TEST_F(PlayBaseTest, WorkerLoopFollowsStatus)
{
    m_inst.SetStatus(BV_STATUS_PAUSED);
    m_stage.StartThread();
    ASSERT_TRUE(WaitFor([&] { return m_stage.m_nCanWork.load() > 3; }));
    EXPECT_EQ(m_stage.m_nStarts.load(), 1);
    EXPECT_EQ(m_stage.m_nWork.load(), 0);  // paused and CanWork says again
    m_stage.m_nCanWorkAnswer = 0;
    ASSERT_TRUE(WaitFor([&] { return m_stage.m_nWork.load() > 3; }));
    m_inst.SetStatus(BV_STATUS_CLOSING);
    ASSERT_TRUE(WaitFor([&] { return m_stage.IsClosed(); }));
    EXPECT_EQ(m_stage.m_nEnds.load(), 1);
}

TEST_F(PlayBaseTest, SetStopAndSink)
{
    EXPECT_EQ(m_stage.SetStop(true), 0);
    EXPECT_EQ(m_stage.SetStop(false), 0);
    EXPECT_FALSE(m_stage.IsStopping());
    Stage other(&m_inst);
    m_stage.SetSink(&other);
    EXPECT_EQ(m_stage.GetSink(), &other);
    EXPECT_EQ(m_stage.RenderOnce(), 0);
}

TEST_F(PlayBaseTest, LiveTimesAreRelativeToTheFirstPacket)
{
    m_inst.GetPlayStatus()->m_bLive = true;
    for (int64_t t = 100000; t <= 103000; t += 40)
        Push(t, (t - 100000) % 1000 == 0 ? BV_PKT_KEY : 0);
    EXPECT_TRUE(m_stage.IsInBuffer(2500));
    EXPECT_FALSE(m_stage.IsInBuffer(102500));
    Push(2500, BV_PKT_SEEK, 0);
    EXPECT_EQ(m_stage.GetSeekTime(), 102500);
    EXPECT_EQ(m_stage.PeekPacket()->m_llPts, 102500);
}
