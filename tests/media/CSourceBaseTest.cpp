/*
 * Tests the base class of the media sources against a recording sink: how end markers and stream
 * announcements reach the sink, and how queued packets move through the source. PushPacket copies
 * a packet into a queued record, FlushPackets offers the records to the sink in order, and
 * delivered or cleared records go to a pool from which GetFreePacket takes them again. The stop
 * flag and the instance's seeking state cut a flush short. The tests count queue, pool and sink
 * entries after each step to see where the records are.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/CBaseInst.h"
#include "media/net/BVDownData.h"
#include "media/containers/CSourceBase.h"

namespace {

// Records what reaches it; can refuse the n-th offer.
struct RecordSink : IBVData
{
    // The payload is copied, because the source reuses its records after delivery, while the extra
    // pointer is kept as it is so that tests can compare its identity.
    struct Seen
    {
        uint32_t flags;
        int32_t type;
        int64_t pts;
        std::vector<uint8_t> data;
        void* extra;
    };
    std::vector<Seen> seen;
    int refuseFrom = -1;   // offers from this index on are refused
    int offers = 0;
    int32_t OnPacket(BVPacket* p) override
    {
        // Offers are counted only while refusing is switched on, so a test must reset `offers`
        // before it sets a new limit. With a limit of 2, offers 0 and 1 pass and the third is
        // refused.
        if (refuseFrom >= 0 && offers++ >= refuseFrom)
            return BV_ERR_AGAIN;
        seen.push_back({p->m_uFlags, p->m_nStreamType, p->m_llPts,
                        p->m_pData ? std::vector<uint8_t>(p->m_pData, p->m_pData + p->m_nLength) : std::vector<uint8_t>(),
                        p->m_pExtra});
        return BV_OK;
    }
};

// The using declarations make the inherited constructor, method and fields usable from the tests.
struct TestSource : CSourceBase
{
    using CSourceBase::CSourceBase;
    using CSourceBase::AnnounceStream;
    using CSourceBase::m_stAudioInfo;
    using CSourceBase::m_stVideoInfo;
    using CSourceBase::m_vecPool;
    using CSourceBase::m_bStop;
};

// Points at the caller's text without copying it, so the text must live until the packet has been
// pushed. The length leaves out the terminating zero.
BVPacket Packet(int64_t pts, const char* text, uint32_t flags = 0)
{
    BVPacket p;
    p.m_pData = (uint8_t*)text;
    p.m_nLength = (int32_t)strlen(text);
    p.m_llPts = pts;
    p.m_uFlags = flags;
    p.m_nStreamType = BV_STREAM_AUDIO;
    return p;
}

// Makes a heap record for the pool. The tests do not free it themselves; they hand it to the
// source by putting it into m_vecPool.
BVPacket* PooledRecord(int32_t capacity)
{
    auto* p = new BVPacket();
    p->m_pData = (uint8_t*)malloc(capacity);
    p->m_nCapacity = capacity;
    return p;
}

}  // namespace

TEST(CSourceBase, EndMarkersFollowTheAnnouncedStreams)
{
    RecordSink sink;
    TestSource src(nullptr, &sink);
    BVDownData fin{};
    fin.nFlags = BV_FLAG_FINISHED;
    // With no codec set there is no stream to end, so the finish is accepted but the sink gets
    // nothing.
    EXPECT_EQ(src.FillData(&fin), BV_OK);
    EXPECT_TRUE(sink.seen.empty());

    BVDownData block{};
    EXPECT_EQ(src.FillData(&block), BV_ERR_AGAIN);

    // A codec in the stream information is what makes a stream count as present for the end
    // markers.
    src.m_stAudioInfo.m_nCodec = BV_CODEC_AAC;
    src.m_stVideoInfo.m_nCodec = BV_CODEC_H264;
    EXPECT_EQ(src.OnData(&fin), BV_OK);   // slot 0 lands in FillData
    ASSERT_EQ(sink.seen.size(), 2u);
    EXPECT_EQ(sink.seen[0].type, BV_STREAM_VIDEO);
    EXPECT_EQ(sink.seen[1].type, BV_STREAM_AUDIO);
    for (const auto& s : sink.seen) {
        EXPECT_EQ(s.flags, BV_PKT_END);
        EXPECT_TRUE(s.data.empty());
    }
}

TEST(CSourceBase, AnnouncementPointsToTheStreamInformation)
{
    RecordSink sink;
    TestSource src(nullptr, &sink);
    src.m_stVideoInfo.m_nCodec = BV_CODEC_HEVC;
    src.AnnounceStream(BV_STREAM_VIDEO);
    // The audio codec was not set, yet the announcement goes out: unlike the end markers, it does
    // not depend on the codec.
    src.AnnounceStream(BV_STREAM_AUDIO);
    ASSERT_EQ(sink.seen.size(), 2u);
    EXPECT_EQ(sink.seen[0].flags, BV_PKT_CONFIG);
    EXPECT_EQ(sink.seen[0].extra, src.GetVideoInfo());
    EXPECT_EQ(sink.seen[1].extra, src.GetAudioInfo());
}

TEST(CSourceBase, FreePacketKeepsBuffersWithinTwiceTheRequest)
{
    struct Case
    {
        int32_t pooled;
        int32_t request;
        bool kept;
    };
    // A pooled buffer is kept if its capacity lies between the request and twice the request, both
    // ends included: for 100, 200 stays and 201 goes. Otherwise the record is still reused, but
    // with a new buffer of 100 + 256 = 356 bytes.
    const Case cases[] = {{150, 100, true}, {100, 100, true}, {200, 100, true}, {99, 100, false}, {201, 100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pooled);
        TestSource src(nullptr, nullptr);
        BVPacket* pooled = PooledRecord(c.pooled);
        uint8_t* buffer = pooled->m_pData;
        src.m_vecPool.push_back(pooled);
        BVPacket* p = src.GetFreePacket(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p, pooled);
        EXPECT_EQ(p->m_nCapacity, c.kept ? c.pooled : c.request + 256);
        if (c.kept) {
            EXPECT_EQ(p->m_pData, buffer);
        }
        EXPECT_EQ(p->m_nLength, 0);
        // Puts the record back, since GetFreePacket took it out of the pool.
        src.m_vecPool.push_back(p);
    }
    TestSource src(nullptr, nullptr);
    BVPacket* fresh = src.GetFreePacket(10);
    // The pool is empty, so a new record is made with the same reserve: 10 + 256 = 266.
    EXPECT_EQ(fresh->m_nCapacity, 266);
    src.m_vecPool.push_back(fresh);
}

TEST(CSourceBase, QueueDeliversInOrderAndKeepsRefusedRecords)
{
    RecordSink sink;
    TestSource src(nullptr, &sink);
    char buf[] = "first";
    BVPacket a = Packet(10, buf, BV_PKT_KEY);
    ASSERT_EQ(src.PushPacket(&a), BV_OK);
    buf[0] = 'X';   // the queue holds its own copy
    BVPacket b = Packet(20, "second");
    BVPacket c = Packet(30, "third");
    src.PushPacket(&b);
    src.PushPacket(&c);
    EXPECT_EQ(src.GetQueuedCount(), 3u);

    sink.refuseFrom = 0;
    // A refusal ends the flush and the refused record stays at the front, so order is kept and
    // nothing is lost.
    EXPECT_EQ(src.FlushPackets(), BV_ERR_AGAIN);
    EXPECT_EQ(src.GetQueuedCount(), 3u);
    EXPECT_TRUE(sink.seen.empty());

    sink.refuseFrom = 2;
    // The refused attempt above was counted as well, so the count must start again for the limit
    // of 2 to let two records through.
    sink.offers = 0;
    src.FlushPackets();
    ASSERT_EQ(sink.seen.size(), 2u);
    EXPECT_EQ(std::string(sink.seen[0].data.begin(), sink.seen[0].data.end()), "first");
    EXPECT_EQ(sink.seen[0].flags, BV_PKT_KEY);
    EXPECT_EQ(sink.seen[1].pts, 20);
    EXPECT_EQ(src.GetQueuedCount(), 1u);
    // The two delivered records went to the pool; the refused one is still in the queue.
    EXPECT_EQ(src.GetPooledCount(), 2u);

    sink.refuseFrom = -1;
    EXPECT_EQ(src.FlushPackets(), BV_OK);
    ASSERT_EQ(sink.seen.size(), 3u);
    EXPECT_EQ(sink.seen[2].pts, 30);
    EXPECT_EQ(src.GetQueuedCount(), 0u);
}

TEST(CSourceBase, FlushStopsAfterOneRecordWhenStoppedOrSeeking)
{
    RecordSink sink;
    TestSource src(nullptr, &sink);
    for (int i = 0; i < 3; i++) {
        BVPacket p = Packet(i, "x");
        src.PushPacket(&p);
    }
    // Goes through the interface type, so the call takes the virtual path that a caller holding
    // only an IBVData would take.
    static_cast<IBVData&>(src).SetStop(true);   // slot 9 sets the same flag
    EXPECT_TRUE(src.m_bStop.load());
    src.FlushPackets();
    // The flag is looked at after a delivery and not before, so one record still gets through and
    // two stay queued.
    EXPECT_EQ(sink.seen.size(), 1u);
    src.SetStop(false);
    src.FlushPackets();
    EXPECT_EQ(sink.seen.size(), 3u);

    CBaseInst inst;
    RecordSink sink2;
    TestSource src2(&inst, &sink2);
    for (int i = 0; i < 2; i++) {
        BVPacket p = Packet(i, "y");
        src2.PushPacket(&p);
    }
    // The source reads the seeking state from the instance it was built with. That instance is
    // declared first and so outlives the source.
    inst.SetSeeking(true, 1000);
    src2.FlushPackets();
    EXPECT_EQ(sink2.seen.size(), 1u);
    inst.SetSeeking(false, 0);
}

TEST(CSourceBase, ClearPacketsReusesOrFrees)
{
    RecordSink sink;
    TestSource src(nullptr, &sink);
    for (int i = 0; i < 4; i++) {
        BVPacket p = Packet(i, "payload");
        src.PushPacket(&p);
    }
    // With false the records move to the pool for reuse instead of being freed.
    src.ClearPackets(false);
    EXPECT_EQ(src.GetQueuedCount(), 0u);
    EXPECT_EQ(src.GetPooledCount(), 4u);
    // Reuse: a new push takes a pooled record, the pool shrinks.
    BVPacket p = Packet(9, "again");
    src.PushPacket(&p);
    EXPECT_EQ(src.GetPooledCount(), 3u);
    // One record is queued and three are pooled here; true empties both places.
    src.ClearPackets(true);
    EXPECT_EQ(src.GetQueuedCount(), 0u);
    EXPECT_EQ(src.GetPooledCount(), 0u);
}

TEST(CSourceBase, Defaults)
{
    TestSource src(nullptr, nullptr);
    EXPECT_STREQ(src.GetName(), "CSourceBase");
    EXPECT_EQ(src.OpenSelf("x"), BV_ERR_FAILED);
    EXPECT_EQ(src.PullNext(nullptr, nullptr, nullptr), BV_ERR_NOTHANDLED);
    EXPECT_EQ(src.PullState(), BV_ERR_NOTHANDLED);
    EXPECT_EQ(src.SelectAudioTrack(1), BV_ERR_NOTHANDLED);
    EXPECT_EQ(src.GetAudioTrackCount(), 1);
    EXPECT_EQ(src.GetSeekSpare(), 0);
    src.SetUrl("http://h/a.mp4", 1500);
    EXPECT_EQ(src.GetUrl(), "http://h/a.mp4");
    EXPECT_EQ(src.GetStartPos(), 1500);
    // No sink: flushing delivers nothing and drops nothing.
    BVPacket p = Packet(1, "z");
    // Pushing works without a sink, and the record waits in the queue.
    src.PushPacket(&p);
    src.FlushPackets();
    EXPECT_EQ(src.GetQueuedCount(), 1u);
}
