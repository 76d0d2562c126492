// Video player stepped by hand: configuration and length-prefix rewrites,
// decoder choice, skip and drop rules, seek and end markers, snapshots.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/video/CPlayVideo.h"
#include "engine/video/CVideoDecFFMpeg.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "tests/engine/VideoTestKit.h"
#include "tests/kit/TestKit.h"

namespace {

// A key frame comes at least every 25 frames and up to two B-frames may sit between references.
// The tests below rest on this: the decoder holds pictures back until it is drained, and the
// second key frame is packet 25.
const char* kH264 = "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2";

// Collects the player's events for the tests. Every write happens under mtx, so a test that is
// still waiting for an event has to read under the same lock.
struct Host
{
    std::mutex mtx;
    std::vector<std::string> snapshots;
    std::vector<std::string> logs;
    int errors = 0;
    // The user pointer is the Host given to SetCallback. Snapshot paths and log lines arrive as C
    // strings and are copied at once, so the lists do not depend on the sender's buffer.
    static int32_t OnEvent(void* user, uint32_t id, int32_t, int64_t, void* ptr)
    {
        auto* self = static_cast<Host*>(user);
        std::lock_guard<std::mutex> lock(self->mtx);
        if (id == BV_MSG_NETERROR)
            self->errors++;
        if (id == BV_MSG_SNAPSHOT)
            self->snapshots.emplace_back(static_cast<const char*>(ptr));
        else if (id == BV_MSG_LOGLINE)
            self->logs.emplace_back(static_cast<const char*>(ptr));
        return 0;
    }
};

// A decoder standing in for the hardware one.
class FakeHwDec : public CVideoDecBase
{
public:
    explicit FakeHwDec(CBaseInst* pInst) : CVideoDecBase(pInst) { SetName("FakeHwDec"); }
    // Keeps the stream info even when the answer is a failure. No decoding is set up, because the
    // tests only look at which decoder class was chosen.
    int32_t Open(const BVVideoInfo* pInfo, int32_t) override
    {
        m_videoInfo = *pInfo;
        return s_bOpens ? BV_OK : BV_ERR_FAILED;
    }
    // Static because the player makes the decoder itself and the test has no object to configure
    // beforehand. A test that clears it must set it again, or later tests would inherit the
    // failure.
    static bool s_bOpens;
};
bool FakeHwDec::s_bOpens = true;

// Matches the plain function pointer SetHwDecoderMaker takes. The caller receives ownership of the
// new object.
CVideoDecBase* MakeFakeHw(CBaseInst* pInst) { return new FakeHwDec(pInst); }

// Drops the hvcC array of one NAL type.
std::vector<uint8_t> HvccWithout(const std::vector<uint8_t>& hvcc, int type)
{
    // The fixed hvcC header is 23 bytes long and its last byte, index 22, counts the arrays that
    // follow. The input must be well formed, since no read here is checked against its size.
    std::vector<uint8_t> out(hvcc.begin(), hvcc.begin() + 23);
    size_t pos = 23;
    int kept = 0;
    for (int a = 0; a < hvcc[22]; ++a) {
        size_t start = pos;
        // The low six bits hold the NAL type; the bits above them are flags and would spoil the
        // comparison.
        int t = hvcc[pos] & 0x3f;
        int count = (hvcc[pos + 1] << 8) | hvcc[pos + 2];
        pos += 3;
        // Each NAL unit is a two-byte big-endian length followed by that many bytes. A length
        // field of 0x00 0x18, for instance, moves pos by 2 + 24 = 26.
        for (int i = 0; i < count; ++i)
            pos += 2 + ((hvcc[pos] << 8) | hvcc[pos + 1]);
        if (t != type) {
            // Copies from start, not from pos after the header, so a kept array brings its type
            // byte and NAL count along.
            out.insert(out.end(), hvcc.begin() + start, hvcc.begin() + pos);
            ++kept;
        }
    }
    // The array count has to match what was copied, or a reader would run past the end looking for
    // the removed array.
    out[22] = uint8_t(kept);
    return out;
}

}  // namespace

// The worker thread ends at once (closing status), so the test steps the
// player itself.
class PlayVideoSteps : public ::testing::Test
{
protected:
    // The status must be closing before the player is built and may become playing only once
    // IsClosed reports true. Otherwise the worker would go on running and compete with the test's
    // own DoWork calls.
    void SetUp() override
    {
        m_inst.SetStatus(BV_STATUS_CLOSING);
        m_pVideo = std::make_unique<CPlayVideo>(&m_inst, nullptr);
        ASSERT_TRUE(testkit::WaitFor([this] { return m_pVideo->IsClosed(); }, 2000));
        m_inst.SetStatus(BV_STATUS_PLAYING);
        m_inst.SetCallback(&Host::OnEvent, &m_host);
        m_ps = m_inst.GetPlayStatus();
    }
    // The player goes first, while the instance and the host it may report to are still in place.
    // The decoder maker is shared by all players, so it is cleared to keep the fake one out of the
    // next test.
    void TearDown() override
    {
        m_pVideo.reset();
        m_inst.SetCallback(nullptr, nullptr);
        CPlayVideo::SetHwDecoderMaker(nullptr);
    }
    // Data packet of n bytes in Annex-B form.
    int32_t PushData(int64_t pts, uint32_t flags, int n = 8)
    {
        // n must be at least 4, because the start code overwrites the first four bytes. The buffer
        // ends with this call, so the tests count on PushPacket keeping no pointer to it.
        std::vector<uint8_t> d(size_t(n), 0x11);
        d[0] = 0, d[1] = 0, d[2] = 0, d[3] = 1;
        BVPacket p;
        p.m_pData = d.data();
        p.m_nLength = n;
        p.m_llPts = pts;
        p.m_uFlags = flags;
        p.m_nStreamType = BV_STREAM_VIDEO;
        return m_pVideo->PushPacket(&p);
    }
    void PushAnnexBConfig(int32_t codec = BV_CODEC_H264, int height = 240)
    {
        // Static because m_info goes on pointing at these bytes after the call returns. They begin
        // with a start code, so there is nothing to convert, and the same eight bytes serve for
        // every codec the tests name.
        static uint8_t annexB[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1e};
        m_info = BVVideoInfo();
        m_info.m_nCodec = codec;
        m_info.m_nWidth = 320;
        m_info.m_nHeight = height;
        m_info.m_pConfig = annexB;
        m_info.m_nConfigLen = sizeof(annexB);
        BVPacket p;
        p.m_uFlags = BV_PKT_CONFIG;
        p.m_nStreamType = BV_STREAM_VIDEO;
        p.m_pExtra = &m_info;
        ASSERT_EQ(m_pVideo->PushPacket(&p), BV_OK);
    }
    // Runs steps until the frame request answers or the step budget ends.
    BVFrame* NextFrame(BVFrameRequest& req, int budget = 400)
    {
        // Asks for a frame before each step, so a picture that is already queued is returned
        // without decoding further. On success the request holds the frame until Consume; null
        // means the budget ran out.
        for (int i = 0; i < budget; ++i) {
            if (m_pVideo->GetFrame(&req) == BV_OK)
                return req.m_pFrame;
            m_pVideo->DoWork();
        }
        return nullptr;
    }
    // What the renderer does with a shown frame: upload (here: release the picture), give back.
    void Consume(BVFrameRequest& req)
    {
        BVFrame* f = req.m_pFrame;
        // An end frame carries no decoder picture, hence the checks. The picture has to go back to
        // its decoder before the player gets the frame, which must not be touched after that.
        if (f->m_pOwner != nullptr && f->m_pDecFrame != nullptr)
            f->m_pOwner->ReleaseFrame(f);
        m_pVideo->ReleaseFrame(&req);
    }
    void PushClip(videokit::Clip& clip, bool bEnd = true)
    {
        // The configuration has to come before the packets it describes. Without the end marker
        // the decoder is never drained, so its last pictures stay inside it.
        BVPacket cfg = videokit::ConfigPacket(clip);
        ASSERT_EQ(m_pVideo->PushPacket(&cfg), BV_OK);
        for (auto& p : clip.packets) {
            BVPacket pkt = videokit::ToPacket(p);
            ASSERT_EQ(m_pVideo->PushPacket(&pkt), BV_OK);
        }
        if (bEnd) {
            BVPacket end;
            end.m_uFlags = BV_PKT_END;
            end.m_nStreamType = BV_STREAM_VIDEO;
            m_pVideo->PushPacket(&end);
        }
    }

    testkit::TempHome m_home;
    CBaseInst m_inst;
    Host m_host;
    CPlayStatus* m_ps = nullptr;
    BVVideoInfo m_info;
    // Declared after m_inst, so it is destroyed earlier even if TearDown did not reset it; the
    // player holds a pointer to the instance.
    std::unique_ptr<CPlayVideo> m_pVideo;
};

TEST_F(PlayVideoSteps, AvcConfigurationBecomesAnnexB)
{
    videokit::Clip clip = videokit::Demux(videokit::CounterClip("counter_h264.mp4", kH264));
    ASSERT_TRUE(clip.Ok());
    clip.info.m_nRotation = 90;
    BVPacket cfg = videokit::ConfigPacket(clip);
    ASSERT_EQ(m_pVideo->PushPacket(&cfg), BV_OK);
    EXPECT_TRUE(m_pVideo->IsAnnexBConversion());
    const BVVideoInfo* info = m_pVideo->GetVideoInfo();
    // PushPacket points the packet at the player's own converted info, so whoever handles the
    // packet next sees the Annex-B form.
    EXPECT_EQ(cfg.m_pExtra, info);
    // avcC: version, profile, compat, level, length size, SPS count, SPS length
    int spsLen = (clip.config[6] << 8) | clip.config[7];
    const uint8_t* sps = &clip.config[8];
    // After the SPS come one byte for the PPS count and two for the PPS length. With an SPS of 24
    // bytes the count is at 32, the length at 33 and 34, and the PPS starts at 35.
    int ppsLen = (clip.config[9 + spsLen] << 8) | clip.config[10 + spsLen];
    const uint8_t* pps = &clip.config[11 + spsLen];
    std::vector<uint8_t> expect = {0, 0, 0, 1};
    expect.insert(expect.end(), sps, sps + spsLen);
    expect.insert(expect.end(), {0, 0, 0, 1});
    expect.insert(expect.end(), pps, pps + ppsLen);
    ASSERT_EQ(info->m_nConfigLen, int32_t(expect.size()));
    EXPECT_EQ(std::memcmp(info->m_pConfig, expect.data(), expect.size()), 0);
    EXPECT_EQ(m_ps->m_nVideoWidth.load(), 320);
    EXPECT_EQ(m_ps->m_nVideoHeight.load(), 240);
    EXPECT_EQ(m_ps->m_nVideoRotation.load(), 90);

    // A configuration that already has start codes must switch the rewrite off again, or later
    // Annex-B packets would be read as length-prefixed ones.
    PushAnnexBConfig();
    EXPECT_FALSE(m_pVideo->IsAnnexBConversion());
    EXPECT_EQ(m_pVideo->GetVideoInfo()->m_nConfigLen, 8);
}

TEST_F(PlayVideoSteps, HevcConfigurationWithAndWithoutVps)
{
    videokit::Clip clip = videokit::Demux(videokit::CounterClip(
        "counter_hevc.mp4", "-c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hvc1"));
    ASSERT_TRUE(clip.Ok());
    BVPacket cfg = videokit::ConfigPacket(clip);
    ASSERT_EQ(m_pVideo->PushPacket(&cfg), BV_OK);
    EXPECT_TRUE(m_pVideo->IsAnnexBConversion());
    const BVVideoInfo* info = m_pVideo->GetVideoInfo();
    ASSERT_GT(info->m_nConfigLen, 4);
    EXPECT_EQ(std::memcmp(info->m_pConfig, "\0\0\0\1", 4), 0);
    // An HEVC NAL header keeps its type in bits 1 to 6 of the first byte, so 0x40 gives 32.
    EXPECT_EQ((info->m_pConfig[4] >> 1) & 0x3f, 32);   // VPS first

    // With no VPS array the player leaves the hvcC bytes as they are, and the packets then keep
    // their length prefixes too.
    std::vector<uint8_t> noVps = HvccWithout(clip.config, 32);
    clip.config = noVps;
    cfg = videokit::ConfigPacket(clip);
    ASSERT_EQ(m_pVideo->PushPacket(&cfg), BV_OK);
    EXPECT_FALSE(m_pVideo->IsAnnexBConversion());
    ASSERT_EQ(m_pVideo->GetVideoInfo()->m_nConfigLen, int32_t(noVps.size()));
    EXPECT_EQ(std::memcmp(m_pVideo->GetVideoInfo()->m_pConfig, noVps.data(), noVps.size()), 0);
}

TEST_F(PlayVideoSteps, LengthPrefixesAreRewrittenOrRefused)
{
    // a reset marker turns the rewrite on, as after every new media
    BVPacket reset;
    reset.m_uFlags = BV_PKT_RESET;
    reset.m_nStreamType = BV_STREAM_VIDEO;
    m_pVideo->PushPacket(&reset);
    ASSERT_TRUE(m_pVideo->IsAnnexBConversion());
    // Counted after the reset marker, so the checks below measure only the data packets.
    size_t listed = m_pVideo->GetListSize();

    // Two units, of lengths 2 and 1. The first prefix turns from 0 0 0 2 into 0 0 0 1; the second
    // already looks like a start code and stays the same. The change is made in the caller's
    // buffer.
    std::vector<uint8_t> good = {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 1, 0x41};
    BVPacket p;
    p.m_pData = good.data();
    p.m_nLength = int32_t(good.size());
    p.m_nStreamType = BV_STREAM_VIDEO;
    EXPECT_EQ(m_pVideo->PushPacket(&p), BV_OK);
    EXPECT_EQ(good, (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x41}));
    EXPECT_EQ(m_pVideo->GetListSize(), ++listed);

    struct Case
    {
        const char* name;
        std::vector<uint8_t> data;
    } bad[] = {
        {"top bit", {0x80, 0, 0, 2, 0x65, 0x88}},
        {"zero length", {0, 0, 0, 0, 0x65, 0x88}},
        {"runs past the end", {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 9, 0x41}},
        {"length field cut", {0, 0, 0, 2, 0x65, 0x88, 0, 0}},
        {"shorter than a length", {0, 0}},
    };
    for (auto& c : bad) {
        // A refused packet must come back unchanged. In the cases where a good first unit precedes
        // a broken second one, this shows that the whole packet is checked before any prefix is
        // rewritten.
        std::vector<uint8_t> before = c.data;
        p.m_pData = c.data.data();
        p.m_nLength = int32_t(c.data.size());
        EXPECT_EQ(m_pVideo->PushPacket(&p), BV_ERR_FAILED) << c.name;
        EXPECT_EQ(c.data, before) << c.name;
        EXPECT_EQ(m_pVideo->GetListSize(), listed) << c.name;
    }
}

TEST_F(PlayVideoSteps, HardwareDecoderChoice)
{
    CPlayVideo::SetHwDecoderMaker(&MakeFakeHw);
    m_ps->m_bHwDecode = true;
    // The pairs sit on both sides of each height limit: H.264 goes to hardware from 321 lines and
    // HEVC from 241. AV1 stays in software even at 1080.
    struct Case
    {
        int32_t codec;
        int height;
        bool hw;
    } cases[] = {{BV_CODEC_H264, 320, false}, {BV_CODEC_H264, 321, true}, {BV_CODEC_HEVC, 240, false},
                 {BV_CODEC_HEVC, 241, true},  {BV_CODEC_AV1, 1080, false}};
    for (const Case& c : cases) {
        PushAnnexBConfig(c.codec, c.height);
        m_pVideo->DoWork();
        CVideoDecBase* dec = m_pVideo->GetDecoder();
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(dynamic_cast<FakeHwDec*>(dec) != nullptr, c.hw) << c.codec << " " << c.height;
        EXPECT_EQ(CPlayVideo::WantsHardware(&m_info, true), c.hw);
        EXPECT_FALSE(CPlayVideo::WantsHardware(&m_info, false));
    }
    // a hardware decoder that does not open gives way to FFmpeg
    FakeHwDec::s_bOpens = false;
    // 720 lines are above the H.264 limit, so the hardware decoder is tried first and its failed
    // Open leads to the fallback.
    PushAnnexBConfig(BV_CODEC_H264, 720);
    m_pVideo->DoWork();
    EXPECT_NE(dynamic_cast<CVideoDecFFMpeg*>(m_pVideo->GetDecoder()), nullptr);
    FakeHwDec::s_bOpens = true;
}

TEST_F(PlayVideoSteps, ConfigurationWithoutBytesKeepsTheDecoder)
{
    PushAnnexBConfig();
    m_pVideo->DoWork();
    CVideoDecBase* first = m_pVideo->GetDecoder();
    ASSERT_NE(first, nullptr);
    m_info.m_pConfig = nullptr;
    m_info.m_nConfigLen = 0;
    BVPacket p;
    p.m_uFlags = BV_PKT_CONFIG;
    p.m_pExtra = &m_info;
    m_pVideo->PushPacket(&p);
    m_pVideo->DoWork();
    EXPECT_EQ(m_pVideo->GetDecoder(), first);
    // with configuration bytes it is always replaced
    PushAnnexBConfig();
    m_pVideo->DoWork();
    CVideoDecBase* second = m_pVideo->GetDecoder();
    ASSERT_NE(second, nullptr);
    // Comparing pointers would prove nothing here, since a new decoder may be placed at the freed
    // one's address. The eight configuration bytes show that it was opened with the new data.
    EXPECT_EQ(second->GetStreamInfo()->m_nConfigLen, 8);
}

TEST_F(PlayVideoSteps, SkipRuleJumpsToALaterKeyFrame)
{
    // Scripted ticks keep the clock at the value given to Sync, so limits that are exact to the
    // millisecond can be tested.
    videokit::FakeTicks ticks;
    PushAnnexBConfig();
    ASSERT_EQ(m_pVideo->DoWork(), BV_OK);   // the configuration
    for (int i = 0; i < 10; ++i)
        PushData(i * 40, (i == 0 || i == 2 || i == 8) ? BV_PKT_KEY : 0);
    // Skipping needs more than ten rendered pictures; 11 is the smallest count that allows it. The
    // keys pushed above are at 0, 80 and 320 ms.
    m_ps->m_nRenderedFrames = 11;
    m_ps->m_nLastFrameTime = 1000;
    CBaseClock* clock = m_inst.GetClock();
    clock->Resume();

    // 200 ms behind: nothing is skipped
    clock->Sync(1200);
    BVPacket* p = m_pVideo->PeekPacket();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_llPts, 0);
    m_pVideo->NextPacket();   // read time is 0 now; offset = 0 - 1000

    // 201 ms behind: the newest key at most clock + offset - 100 = 101 is pts 80
    clock->Sync(1201);
    p = m_pVideo->PeekPacket();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_llPts, 80);

    // with fewer pictures shown, no skip at all
    m_ps->m_nRenderedFrames = 10;
    clock->Sync(5000);
    // The clock is now far ahead, so a skip would jump to the key at 320. Getting 120, the packet
    // right after 80, shows that the picture count alone prevents it.
    m_pVideo->NextPacket();
    p = m_pVideo->PeekPacket();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_llPts, 120);
}

TEST_F(PlayVideoSteps, DropRuleDropsAtMostEverySecondFrame)
{
    videokit::FakeTicks ticks;
    CBaseClock* clock = m_inst.GetClock();
    clock->Resume();
    // Lateness is the clock minus the last shown frame's time, not minus the new frame's pts. At
    // 1121 it is 121 ms, so a frame at 1120 is dropped although it is only 1 ms old.
    m_ps->m_nRenderedFrames = 10;
    m_ps->m_nLastFrameTime = 1000;
    BVFrame w;
    for (int i = 0; i < 2; ++i) {
        w.m_llPts = 1040 + i * 40;
        m_pVideo->AddFrame(&w);
    }
    ASSERT_EQ(m_pVideo->GetQueuedFrames(), 2);
    clock->Sync(1121);
    w.m_llPts = 1120;
    m_pVideo->AddFrame(&w);
    EXPECT_EQ(m_pVideo->GetQueuedFrames(), 2);   // dropped
    w.m_llPts = 1160;
    m_pVideo->AddFrame(&w);
    EXPECT_EQ(m_pVideo->GetQueuedFrames(), 3);   // the next one is kept, late or not
    // at 120 ms nothing is dropped
    clock->Sync(1120);
    // Added twice because a single kept frame could just be the one that is spared after a drop.
    m_pVideo->AddFrame(&w);
    m_pVideo->AddFrame(&w);
    EXPECT_EQ(m_pVideo->GetQueuedFrames(), 5);
    // an end frame is never dropped
    clock->Sync(3000);
    m_pVideo->AddFrame(&w);
    BVFrame end;
    end.m_uFlags = BV_PKT_END;
    // At 3000 the frame before this one is dropped and the end frame is kept, which takes the
    // count from 5 to 6. Losing the end frame would leave playback without its finish.
    m_pVideo->AddFrame(&end);
    EXPECT_EQ(m_pVideo->GetQueuedFrames(), 6);
}

TEST_F(PlayVideoSteps, DecodesTheClipThenGivesTheEndFrame)
{
    videokit::Clip clip = videokit::Demux(videokit::CounterClip("counter_h264.mp4", kH264));
    ASSERT_TRUE(clip.Ok());
    PushClip(clip);
    std::vector<int> shown;
    BVFrameRequest req;
    bool bEnd = false;
    while (!bEnd) {
        BVFrame* f = NextFrame(req);
        ASSERT_NE(f, nullptr) << "after " << shown.size() << " frames";
        EXPECT_LE(req.m_nQueued, CPlayVideo::kMaxQueued + 1);
        if (f->m_uFlags & BV_PKT_END) {
            bEnd = true;
        } else {
            shown.push_back(videokit::FrameNumber(f));
            // The size already includes this frame, so the first is expected at 0 ms and the
            // fiftieth at 49 * 40 = 1960.
            EXPECT_EQ(f->m_llPts, int64_t(shown.size() - 1) * 40);
        }
        Consume(req);
    }
    ASSERT_EQ(shown.size(), 50u);
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], int(i));
    // Zero only if each picture handed out was also released; a leftover count would mean that
    // decoder pictures are still held.
    EXPECT_EQ(m_ps->m_nHeldFrames.load(), 0);
}

TEST_F(PlayVideoSteps, DrainAfterASeekKeepsFramesAtOrPastTheTarget)
{
    videokit::Clip clip = videokit::Demux(videokit::CounterClip("counter_h264.mp4", kH264));
    ASSERT_TRUE(clip.Ok());
    // a seek to 1930 ms: frames before it are decoded but not shown; the
    // decoder still holds 1880, 1920 and 1960 when the end marker comes
    BVPacket seek;
    seek.m_uFlags = BV_PKT_SEEK;
    seek.m_llPts = 1930;
    seek.m_nStreamType = BV_STREAM_VIDEO;
    m_pVideo->PushPacket(&seek);
    PushClip(clip);
    std::vector<int64_t> shown;
    BVFrameRequest req;
    for (;;) {
        BVFrame* f = NextFrame(req);
        ASSERT_NE(f, nullptr);
        // Read before Consume, because the frame belongs to the player again afterwards.
        bool bEnd = (f->m_uFlags & BV_PKT_END) != 0;
        if (!bEnd)
            shown.push_back(f->m_llPts);
        Consume(req);
        if (bEnd)
            break;
    }
    // 1920 lies before the target of 1930 and 1960 is the clip's last frame, so draining must
    // yield exactly one picture.
    EXPECT_EQ(shown, std::vector<int64_t>{1960});
    EXPECT_EQ(m_ps->m_nHeldFrames.load(), 0);
}

TEST_F(PlayVideoSteps, SnapshotOfNoSizeIsDroppedWithoutAnEvent)
{
    videokit::Clip clip = videokit::Demux(videokit::CounterClip("counter_h264.mp4", kH264));
    ASSERT_TRUE(clip.Ok());
    testkit::TempDir tmp;
    m_inst.m_strSnapPath = tmp.File("none.rgba");
    m_inst.m_nSnapWidth = 0;
    m_inst.m_nSnapHeight = 0;
    PushClip(clip, false);
    // The first step takes the configuration, the second reaches the key frame at which the
    // request is handled. An emptied path means the request is finished, whether or not a file was
    // written.
    m_pVideo->DoWork();
    m_pVideo->DoWork();
    EXPECT_TRUE(m_inst.m_strSnapPath.empty());
    EXPECT_TRUE(m_host.snapshots.empty());
}

TEST_F(PlayVideoSteps, SeekMarkerFlushesAtTheNextRequest)
{
    videokit::Clip clip = videokit::Demux(videokit::CounterClip("counter_h264.mp4", kH264));
    ASSERT_TRUE(clip.Ok());
    PushClip(clip, false);
    BVFrameRequest req;
    ASSERT_NE(NextFrame(req), nullptr);
    Consume(req);
    for (int i = 0; i < 20; ++i)
        m_pVideo->DoWork();
    ASSERT_GT(m_pVideo->GetQueuedFrames(), 0);
    // A value other than zero, so that the reset done by the seek marker can be seen.
    m_ps->m_nRenderedFrames = 3;
    // a seek far outside the buffer
    BVPacket seek;
    seek.m_uFlags = BV_PKT_SEEK;
    seek.m_llPts = 60000;
    seek.m_nStreamType = BV_STREAM_VIDEO;
    m_pVideo->PushPacket(&seek);
    // The marker acts in two stages: the picture count is reset during the push, while the queued
    // frames are thrown out only by the next GetFrame, which then has nothing to give.
    EXPECT_EQ(m_ps->m_nRenderedFrames.load(), 0);
    EXPECT_EQ(m_pVideo->GetFrame(&req), BV_ERR_AGAIN);
    EXPECT_EQ(m_pVideo->GetQueuedFrames(), 0);
    EXPECT_EQ(m_ps->m_nHeldFrames.load(), 0);
    EXPECT_EQ(m_pVideo->GetFrame(nullptr), BV_ERR_BADARG);
}

TEST_F(PlayVideoSteps, SnapshotWaitsForAKeyFrameThenWritesRgba)
{
    videokit::Clip clip = videokit::Demux(videokit::CounterClip("counter_h264.mp4", kH264));
    ASSERT_TRUE(clip.Ok());
    testkit::TempDir tmp;
    std::string path = tmp.File("snap.rgba");
    m_inst.m_strSnapPath = path;
    m_inst.m_nSnapWidth = 64;
    m_inst.m_nSnapHeight = 48;
    BVPacket cfg = videokit::ConfigPacket(clip);
    m_pVideo->PushPacket(&cfg);
    m_pVideo->DoWork();
    // a key frame with only four packets from it: the request waits
    for (int i = 0; i < 4; ++i) {
        BVPacket pkt = videokit::ToPacket(clip.packets[i]);
        m_pVideo->PushPacket(&pkt);
    }
    m_pVideo->DoWork();
    // The path is cleared when a request is done, so finding it unchanged shows that the snapshot
    // is still pending.
    EXPECT_EQ(m_inst.m_strSnapPath.Get(), path);
    // then through the non-key packets up to the next key frame (packet 25, frame 25)
    for (size_t i = 4; i < 32; ++i) {
        BVPacket pkt = videokit::ToPacket(clip.packets[i]);
        m_pVideo->PushPacket(&pkt);
    }
    BVFrameRequest req;
    int steps = 0;
    for (; steps < 100 && !m_inst.m_strSnapPath.empty(); ++steps) {
        m_pVideo->DoWork();
        // Frames are taken out after each step so that a full queue cannot hold up decoding before
        // the second key frame is reached.
        while (m_pVideo->GetFrame(&req) == BV_OK)
            Consume(req);
    }
    EXPECT_TRUE(m_inst.m_strSnapPath.empty());
    // Packet 25 has pts 25 * 40 = 1000, so the player stopped reading exactly at the key frame
    // used for the snapshot.
    EXPECT_EQ(m_pVideo->GetReadTime(), 1000);
    ASSERT_EQ(m_host.snapshots.size(), 1u);
    EXPECT_EQ(m_host.snapshots[0], path);
    std::string px = testkit::ReadFile(path);
    ASSERT_EQ(px.size(), 64u * 48u * 4u);
    // frame 25: luma 100, shown as gray of about (100 - 16) * 1.164
    int r = uint8_t(px[(24 * 64 + 32) * 4]);
    EXPECT_NEAR(r, 98, 4);
    EXPECT_EQ(uint8_t(px[(24 * 64 + 32) * 4 + 3]), 255);
}

TEST_F(PlayVideoSteps, UnknownCodecSkipsPacketsCleanly)
{
    PushAnnexBConfig(5);
    for (int i = 0; i < 6; ++i)
        PushData(i * 40, i == 0 ? BV_PKT_KEY : 0, 64);
    // Twelve steps are more than the configuration and six packets need, so a packet left over
    // would mean the player got stuck on it.
    for (int i = 0; i < 12; ++i)
        m_pVideo->DoWork();
    EXPECT_EQ(m_pVideo->GetQueuedFrames(), 0);
    EXPECT_EQ(m_pVideo->PeekPacket(), nullptr);   // every packet was stepped over
    std::lock_guard<std::mutex> lock(m_host.mtx);
    bool logged = false;
    for (auto& l : m_host.logs)
        logged = logged || l.find("It can't find the codec!") != std::string::npos;
    EXPECT_TRUE(logged);
}

// A decoder that takes packets but gives no picture must not stall silently:
// one error event for the run, and decoding goes on.
TEST_F(PlayVideoSteps, DecoderWithoutPicturesIsReportedOnce)
{
    PushAnnexBConfig();
    // The payload after the start code is only filler bytes, so no picture can come out. One step
    // per packet gives the player a long run of fruitless decoding.
    for (int i = 0; i < 400; ++i) {
        PushData(i * 40, i == 0 ? BV_PKT_KEY : 0, 64);
        m_pVideo->DoWork();
    }
    EXPECT_EQ(m_pVideo->GetQueuedFrames(), 0);
    ASSERT_TRUE(testkit::WaitFor([this] {
        std::lock_guard<std::mutex> lock(m_host.mtx);
        return m_host.errors > 0;
    }, 5000));
    // The condition is never true, so this is a plain 200 ms wait. It runs without the host lock,
    // which lets a second error event be recorded before the count is checked.
    testkit::WaitFor([] { return false; }, 200);  // nothing more comes after a while
    std::lock_guard<std::mutex> lock(m_host.mtx);
    EXPECT_EQ(m_host.errors, 1);
}
