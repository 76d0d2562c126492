// Hardware-style decoder over the platform's decode sessions: configuration
// splitting, a real clip against the software decoder (planes and rendered
// colours), reordering, invalid sessions, broken parameter sets and the
// fall-back of the video player.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/video/CPlayVideo.h"
#include "engine/video/CVideoDecFFMpeg.h"
#include "engine/video/CVideoRndGlfw.h"
#include "engine/video/CVideoToolBoxDec.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "media/codec/CAVDataHead.h"
#include "tests/engine/VideoTestKit.h"
#include "tests/kit/TestKit.h"

namespace {

// Stands in for the engine's host: its address goes to SetCallback as the user pointer and comes
// back in OnEvent. One mutex guards the lines, so an event may arrive on another thread while
// Count reads.
struct LogHost
{
    std::mutex mtx;
    std::vector<std::string> lines;
    static int32_t OnEvent(void* user, uint32_t id, int32_t, int64_t b, void* ptr)
    {
        auto* self = static_cast<LogHost*>(user);
        std::lock_guard<std::mutex> lock(self->mtx);
        // The text is copied, so a stored line does not depend on ptr after the call. The null
        // check matters because a std::string can't be built from a null pointer.
        if (id == BV_MSG_LOGLINE && ptr != nullptr)
            self->lines.emplace_back(static_cast<const char*>(ptr));
        if (id == BV_MSG_RENDEREND)
            self->lastRender = b;
        return 0;
    }
    // Counts the lines that contain the text anywhere, not the occurrences, so a test can match a
    // fixed prefix and leave out a changing tail such as a status number.
    int Count(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mtx);
        return int(std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    int64_t lastRender = 0;
};

// The clip as the video player hands it to a decoder: parameter sets and
// packets behind start codes.
videokit::Clip AnnexBClip(const std::string& path)
{
    videokit::Clip clip = videokit::Demux(path);
    // An avcC or hvcC record starts with version byte 1, while start codes begin with 0. A
    // configuration already in start-code form, an empty one or a failed demux is therefore
    // returned unchanged.
    if (!clip.Ok() || clip.config.empty() || clip.config[0] != 1)
        return clip;
    CAVDataHead head;
    if (clip.info.m_nCodec == BV_CODEC_HEVC)
        head.ParseHevcConfig(clip.config.data(), int32_t(clip.config.size()));
    else
        head.ParseAvcConfig(clip.config.data(), int32_t(clip.config.size()));
    clip.config = head.GetAnnexB();
    // The info carries a raw pointer into the configuration, so pointer and length must be set
    // again once the assignment above has replaced the bytes.
    clip.info.m_pConfig = clip.config.data();
    clip.info.m_nConfigLen = int32_t(clip.config.size());
    for (auto& p : clip.packets) {
        size_t i = 0;
        // Length prefix and start code are both four bytes, so the packet is rewritten in place
        // without moving a payload. This relies on four-byte prefixes; a tail shorter than that
        // ends the loop.
        while (i + 4 <= p.data.size()) {
            // The big-endian length has to be read before the next lines overwrite it. For 00 00
            // 00 05 n is 5, the prefix becomes 00 00 00 01 and i moves on by 9.
            size_t n = (size_t(p.data[i]) << 24) | (size_t(p.data[i + 1]) << 16) | (size_t(p.data[i + 2]) << 8) |
                       p.data[i + 3];
            p.data[i] = p.data[i + 1] = p.data[i + 2] = 0;
            p.data[i + 3] = 1;
            i += 4 + n;
        }
    }
    return clip;
}

std::string ColourClip()
{
    return testkit::MediaFixture("vtb_640x360.mp4", testkit::StdSource(2) +
                                                        " -c:v libx264 -preset veryfast -pix_fmt yuv420p -an");
}

// An owned copy of one picture, so it can still be compared after the frame went back to its
// decoder and after the decoder itself is gone.
struct Picture
{
    int64_t pts;
    std::vector<uint8_t> y, u, v;  // tightly packed planes
};

// Copies a handed-out frame's planes; for NV12 the chroma is split.
Picture Capture(BVFrame& f)
{
    Picture p;
    p.pts = f.m_llPts;
    int w = f.m_nWidth, h = f.m_nHeight;
    // A set m_pBuffInfo means the pixels sit in a platform pixel buffer with interleaved chroma;
    // otherwise the three plane pointers of the frame are read directly.
    if (f.m_pBuffInfo != nullptr) {
        BVVtPixelBuffer* img = f.m_pBuffInfo->m_pImage;
        // The plane addresses are taken and read only between lock and unlock.
        BVVtPixelBufferLock(img, true);
        const uint8_t* py = BVVtPixelBufferPlane(img, 0);
        const uint8_t* puv = BVVtPixelBufferPlane(img, 1);
        int s = BVVtPixelBufferPlaneStride(img, 0);
        // Rows are copied one at a time because the stride may be larger than the width; the
        // padding would otherwise spoil the comparison between decoders.
        for (int r = 0; r < h; ++r)
            p.y.insert(p.y.end(), py + r * s, py + r * s + w);
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c) {
                // Each chroma row alternates U and V, so column c has U at byte 2c and V at 2c +
                // 1. A 640x360 picture gives 320x180 samples for each of the two.
                p.u.push_back(puv[r * s + 2 * c]);
                p.v.push_back(puv[r * s + 2 * c + 1]);
            }
        BVVtPixelBufferUnlock(img);
    } else {
        for (int r = 0; r < h; ++r)
            p.y.insert(p.y.end(), f.m_pPlane[0] + r * f.m_nStride[0], f.m_pPlane[0] + r * f.m_nStride[0] + w);
        for (int r = 0; r < h / 2; ++r) {
            p.u.insert(p.u.end(), f.m_pPlane[1] + r * f.m_nStride[1], f.m_pPlane[1] + r * f.m_nStride[1] + w / 2);
            p.v.insert(p.v.end(), f.m_pPlane[2] + r * f.m_nStride[2], f.m_pPlane[2] + r * f.m_nStride[2] + w / 2);
        }
    }
    return p;
}

// Feeds the whole clip and collects the pictures in the order the decoder gives them out. It takes
// all that is ready after each packet, then drains, and leaves the decoder at its end of stream.
std::vector<Picture> DecodeAll(CVideoDecBase& dec, videokit::Clip& clip)
{
    std::vector<Picture> out;
    auto take = [&]() {
        // Loops until the decoder has nothing more to give and returns that last code, which tells
        // "needs more input" from "finished".
        for (;;) {
            BVFrame f;
            int32_t r = dec.ReceiveFrame(&f, 0);
            if (r != BV_OK)
                return r;
            out.push_back(Capture(f));
            EXPECT_EQ(dec.ReleaseFrame(&f), BV_OK);
        }
    };
    for (auto& p : clip.packets) {
        BVPacket pkt = videokit::ToPacket(p);
        EXPECT_EQ(dec.SendPacket(&pkt), BV_OK);
        // The code is ignored here, since running out of pictures between packets is normal for a
        // decoder that reorders.
        take();
    }
    // A null packet starts the drain. Only after it must the last code be end of stream; pictures
    // still held for reordering come out in this second take.
    dec.SendPacket(nullptr);
    EXPECT_EQ(take(), BV_ERR_EOS);
    return out;
}

// Records the units the decoder hands to the session instead of decoding.
class UnitRecorder : public CVideoToolBoxDec
{
public:
    using CVideoToolBoxDec::CVideoToolBoxDec;
    struct Unit
    {
        int32_t type, size, key;
        int64_t pts;
    };
    std::vector<Unit> units;
    // Replaces the step that would decode a unit, so the splitting and filtering in SendPacket run
    // for real while no picture is made. Returning BV_OK lets SendPacket go on to the next unit.
    int32_t DecodeNal(uint8_t* b, int32_t n, int64_t pts, int32_t key) override
    {
        // The unit starts with a four-byte start code, so b[4] is the H.264 header byte and its
        // low five bits are the type: 0x65 gives 5, 0x41 gives 1.
        units.push_back({b[4] & 0x1f, n, key, pts});
        return BV_OK;
    }
};

}  // namespace

TEST(VideoToolBoxDec, ConfigurationSplitsIntoParameterSets)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> config;
        // Expected pairs of payload offset and size, start codes left out. In the first case the
        // SPS fills bytes 4 to 11, the next start code 12 to 15, and the PPS starts at 16 with 3
        // bytes. In the last case the fourth set runs from 24 to the end at 32, so its 8 bytes
        // include the fifth start code and set.
        std::vector<std::pair<int32_t, int32_t>> sets;
    } cases[] = {
        {"SPS and PPS",
         {0, 0, 0, 1, 0x67, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 1, 0x68, 9, 9},
         {{4, 8}, {16, 3}}},
        {"12 bytes are one set", {0, 0, 0, 1, 0x67, 1, 2, 3, 4, 5, 6, 7}, {{4, 8}}},
        {"only a start code", {0, 0, 0, 1}, {}},
        {"shorter than a start code", {0, 0}, {}},
        {"five sets give four, the last to the end",
         {0, 0, 0, 1, 0x40, 1, 2, 3, 0, 0, 0, 1, 0x42, 1, 0, 0, 0, 1, 0x44, 1, 0, 0, 0, 1, 0x4e, 1, 0, 0, 0, 1, 0x4e, 2},
         {{4, 4}, {12, 2}, {18, 2}, {24, 8}}},
    };
    for (auto& c : cases)
        EXPECT_EQ(CVideoToolBoxDec::SplitConfig(c.config.data(), int32_t(c.config.size())), c.sets) << c.name;
    // A null pointer gives no sets even when the length claims 20 bytes.
    EXPECT_TRUE(CVideoToolBoxDec::SplitConfig(nullptr, 20).empty());
}

TEST(VideoToolBoxDec, OnlySliceUnitsReachTheSessionWithTheIdrKeyFlag)
{
    videokit::Clip clip = AnnexBClip(ColourClip());
    ASSERT_TRUE(clip.Ok());
    UnitRecorder dec(nullptr);
    ASSERT_EQ(dec.Open(&clip.info, 0), BV_OK);
    // access unit delimiter, SEI, IDR slice
    std::vector<uint8_t> data = {0, 0, 0, 1, 0x09, 0xf0, 0, 0, 0, 1, 0x06, 5, 1, 0x80,
                                 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0, 0, 0, 1, 0x41, 0x9a, 0x02};
    BVPacket p;
    p.m_pData = data.data();
    p.m_nLength = int32_t(data.size());
    p.m_llPts = 400;
    ASSERT_EQ(dec.SendPacket(&p), BV_OK);
    // The data holds four units, but the delimiter (type 9) and the SEI (type 6) are filtered out,
    // which leaves the two slices.
    ASSERT_EQ(dec.units.size(), 2u);
    EXPECT_EQ(dec.units[0].type, 5);
    // The IDR slice has a three-byte start code in the packet but arrives behind a four-byte one:
    // 4 plus the payload 65 88 84 21. The zero that follows belongs to the next start code and is
    // not counted.
    EXPECT_EQ(dec.units[0].size, 4 + 4);
    EXPECT_EQ(dec.units[0].key, 1);
    // The unit gets the packet's own time; the 30 ms shift shows up only on the pictures that come
    // out.
    EXPECT_EQ(dec.units[0].pts, 400);
    EXPECT_EQ(dec.units[1].type, 1);
    EXPECT_EQ(dec.units[1].key, 0);
    // nothing to split
    std::vector<uint8_t> none = {0, 0, 0, 1};
    p.m_pData = none.data();
    p.m_nLength = int32_t(none.size());
    // A start code with no payload yields no unit, and the caller is told so instead of getting
    // BV_OK.
    EXPECT_EQ(dec.SendPacket(&p), BV_ERR_NOTHANDLED);
}

TEST(VideoToolBoxDec, HevcClipMatchesTheSoftwareDecoder)
{
    videokit::Clip clip = AnnexBClip(testkit::MediaFixture(
        "vtb_640x360_hevc.mp4",
        testkit::StdSource(1) + " -c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hvc1 -an"));
    ASSERT_TRUE(clip.Ok());
    ASSERT_EQ(clip.info.m_nCodec, BV_CODEC_HEVC);
    CVideoToolBoxDec dec(nullptr);
    ASSERT_EQ(dec.Open(&clip.info, 0), BV_OK);
    std::vector<Picture> hw = DecodeAll(dec, clip);
    CVideoDecFFMpeg soft(nullptr);
    ASSERT_EQ(soft.Open(&clip.info, 1), BV_OK);
    std::vector<Picture> sw = DecodeAll(soft, clip);
    // Each packet holds one picture, so equal counts show that none was lost in the reorder window
    // or in the drain.
    ASSERT_EQ(hw.size(), clip.packets.size());
    ASSERT_EQ(hw.size(), sw.size());
    // The 30 is CVideoToolBoxDec::kUnitStepMs: the session path stamps a picture that much later
    // than the software decoder does.
    for (size_t i = 0; i < hw.size(); ++i)
        EXPECT_TRUE(hw[i].pts == sw[i].pts + 30 && hw[i].y == sw[i].y && hw[i].v == sw[i].v) << "picture " << i;
}

TEST(VideoToolBoxDec, ClipMatchesTheSoftwareDecoder)
{
    videokit::Clip clip = AnnexBClip(ColourClip());
    ASSERT_TRUE(clip.Ok());
    ASSERT_EQ(clip.info.m_nWidth, 640);
    // Taken before any decoder exists. The inner block below destroys the decoder, and the count
    // must then be back at this value, or a pixel buffer was leaked.
    int32_t nLive = BVVtPixelBufferLiveCount();
    CBaseInst inst;
    LogHost host;
    inst.SetCallback(&LogHost::OnEvent, &host);
    std::vector<Picture> hw, sw;
    {
        CVideoToolBoxDec dec(&inst);
        ASSERT_EQ(dec.Open(&clip.info, 0), BV_OK);
        // The spelling has to match the logged text exactly, as do the spaces before HeadSize.
        EXPECT_EQ(host.Count("The video decoder is hawdware. codec: 2    HeadSize: " +
                             std::to_string(clip.info.m_nConfigLen)),
                  1);
        hw = DecodeAll(dec, clip);
        EXPECT_EQ(inst.GetPlayStatus()->m_nHeldFrames.load(), 0);
    }
    EXPECT_EQ(BVVtPixelBufferLiveCount(), nLive);
    CVideoDecFFMpeg soft(nullptr);
    ASSERT_EQ(soft.Open(&clip.info, 1), BV_OK);
    sw = DecodeAll(soft, clip);
    ASSERT_EQ(hw.size(), clip.packets.size());
    ASSERT_EQ(hw.size(), sw.size());
    for (size_t i = 0; i < hw.size(); ++i) {
        // presentation order, each 30 ms after its packet's time
        EXPECT_EQ(hw[i].pts, sw[i].pts + CVideoToolBoxDec::kUnitStepMs) << i;
        EXPECT_TRUE(hw[i].y == sw[i].y && hw[i].u == sw[i].u && hw[i].v == sw[i].v) << "picture " << i;
    }
    // The host is declared after the instance and so is destroyed first; without this call the
    // instance would keep a pointer to a dead object during its own destruction.
    inst.SetCallback(nullptr, nullptr);
}

TEST(VideoToolBoxDec, RendersThroughTheBiPlanarPathInTheSoftwareColours)
{
    REQUIRE_DISPLAY();
    videokit::Clip clip = AnnexBClip(ColourClip());
    ASSERT_TRUE(clip.Ok());
    videokit::GlWindow win;
    ASSERT_TRUE(win.Ok());
    CBaseInst inst;
    LogHost host;
    inst.SetCallback(&LogHost::OnEvent, &host);
    inst.m_pWindow = win.Window();
    inst.SetStatus(BV_STATUS_PLAYING);
    CVideoRndGlfw rnd(&inst);
    BVVideoOut out;
    ASSERT_EQ(rnd.Init(&out), BV_OK);

    CVideoToolBoxDec hw(&inst);
    CVideoDecFFMpeg sw(&inst);
    ASSERT_EQ(hw.Open(&clip.info, 0), BV_OK);
    ASSERT_EQ(sw.Open(&clip.info, 1), BV_OK);
    // the first picture of each
    BVFrame fh, fs;
    bool bHw = false, bSw = false;
    // The two decoders need different numbers of packets before their first picture, so each is
    // fed until it has one and then left alone. Both give the first picture in presentation order,
    // which the time check below confirms.
    for (auto& p : clip.packets) {
        BVPacket pkt = videokit::ToPacket(p);
        if (!bHw) {
            hw.SendPacket(&pkt);
            bHw = hw.ReceiveFrame(&fh, 0) == BV_OK;
        }
        if (!bSw) {
            sw.SendPacket(&pkt);
            bSw = sw.ReceiveFrame(&fs, 0) == BV_OK;
        }
        if (bHw && bSw)
            break;
    }
    ASSERT_TRUE(bHw && bSw);
    ASSERT_EQ(fh.m_nKind, BV_FRAME_NV12);
    ASSERT_EQ(fh.m_llPts, fs.m_llPts + CVideoToolBoxDec::kUnitStepMs);
    ASSERT_EQ(rnd.Render(&fh, 1), BV_OK);
    EXPECT_EQ(fh.m_pBuffInfo, nullptr);  // uploaded and released
    std::vector<uint8_t> a = videokit::ReadTexture(rnd.GetTargetTexture(), 640, 360);
    ASSERT_EQ(rnd.Render(&fs, 1), BV_OK);
    std::vector<uint8_t> b = videokit::ReadTexture(rnd.GetTargetTexture(), 640, 360);
    ASSERT_EQ(a.size(), b.size());
    int nWorst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        nWorst = std::max(nWorst, std::abs(int(a[i]) - int(b[i])));
    // The two paths convert to RGB from different plane layouts, so a rounding difference of up to
    // 2 per byte is allowed; the largest difference over the whole texture counts.
    EXPECT_LE(nWorst, 2);
    // a colourful picture, not a flat one
    EXPECT_GT(*std::max_element(a.begin(), a.end()) - *std::min_element(a.begin(), a.end()), 200);
    inst.SetCallback(nullptr, nullptr);
}

TEST(VideoToolBoxDec, ReorderWindowDrainAndMinimumPts)
{
    videokit::Clip clip = AnnexBClip(ColourClip());
    ASSERT_TRUE(clip.Ok());
    CBaseInst inst;
    CVideoToolBoxDec dec(&inst);
    ASSERT_EQ(dec.Open(&clip.info, 0), BV_OK);
    BVFrame f;
    size_t sent = 0;
    // the software session finishes a picture when the next one begins
    while (dec.GetPendingCount() < 4 && sent < clip.packets.size()) {
        BVPacket pkt = videokit::ToPacket(clip.packets[sent++]);
        ASSERT_EQ(dec.SendPacket(&pkt), BV_OK);
        if (dec.GetPendingCount() < 4) {
            // With fewer than four pictures waiting, one with a lower time could still arrive, so
            // none is given out.
            EXPECT_EQ(dec.ReceiveFrame(&f, 0), BV_ERR_AGAIN);
        }
    }
    ASSERT_EQ(dec.GetPendingCount(), 4u);
    EXPECT_EQ(dec.ReceiveFrame(&f, 0), BV_ERR_AGAIN);
    // Four waiting pictures are still held back; it takes a fifth to let the lowest one go.
    while (dec.GetPendingCount() < 5) {
        BVPacket pkt = videokit::ToPacket(clip.packets[sent++]);
        ASSERT_EQ(dec.SendPacket(&pkt), BV_OK);
    }
    ASSERT_EQ(dec.ReceiveFrame(&f, 0), BV_OK);
    EXPECT_EQ(f.m_llPts, CVideoToolBoxDec::kUnitStepMs);  // the lowest: the first picture
    // The picture just received counts as held until ReleaseFrame: four waiting plus one in the
    // caller's hands.
    EXPECT_EQ(inst.GetPlayStatus()->m_nHeldFrames.load(), 5);
    dec.ReleaseFrame(&f);
    EXPECT_EQ(dec.ReceiveFrame(&f, 0), BV_ERR_AGAIN);  // four held back again
    // drain: the rest come out one by one, a picture below the minimum is dropped
    ASSERT_EQ(dec.SendPacket(nullptr), BV_OK);
    size_t pending = dec.GetPendingCount();
    // At least four, since the drain may also finish a picture the session was still working on.
    ASSERT_GE(pending, 4u);
    // The minimum lies far above any time in a two-second clip, so the lowest picture is dropped.
    // One call drops one picture and returns, rather than running through the rest.
    EXPECT_EQ(dec.ReceiveFrame(&f, 1000000), BV_ERR_AGAIN);
    EXPECT_EQ(dec.GetPendingCount(), pending - 1);
    int64_t last = -1;
    // Starts at 1 because one picture was already dropped: with 5 pending, 4 are left to receive,
    // in strictly rising time.
    for (size_t i = 1; i < pending; ++i) {
        ASSERT_EQ(dec.ReceiveFrame(&f, 0), BV_OK);
        EXPECT_GT(f.m_llPts, last);
        last = f.m_llPts;
        dec.ReleaseFrame(&f);
    }
    EXPECT_EQ(dec.ReceiveFrame(&f, 0), BV_ERR_EOS);
    // Zero here covers the dropped picture as well: its buffer was given back without the caller
    // ever seeing it.
    EXPECT_EQ(inst.GetPlayStatus()->m_nHeldFrames.load(), 0);
    // a flush after the end decodes with reordering again
    dec.Flush();
    // Asking for more input instead of reporting the end shows that the flush cleared the drained
    // state.
    EXPECT_EQ(dec.ReceiveFrame(&f, 0), BV_ERR_AGAIN);
}

TEST(VideoToolBoxDec, InvalidSessionIsMadeAgain)
{
    videokit::Clip clip = AnnexBClip(ColourClip());
    ASSERT_TRUE(clip.Ok());
    CBaseInst inst;
    LogHost host;
    inst.SetCallback(&LogHost::OnEvent, &host);
    CVideoToolBoxDec dec(&inst);
    ASSERT_EQ(dec.Open(&clip.info, 0), BV_OK);
    BVVtSession* first = dec.GetSession();
    ASSERT_NE(first, nullptr);
    BVVtSessionInjectStatus(first, BVVT_ERR_INVALID_SESSION);
    BVPacket pkt = videokit::ToPacket(clip.packets[0]);
    // The injected status hits this packet. The decoder replaces the session within the call and
    // still reports the packet as taken.
    ASSERT_EQ(dec.SendPacket(&pkt), BV_OK);
    EXPECT_EQ(host.Count("IOS8VT: Invalid session, reset decoder session"), 1);
    // Only non-null is checked, as a new session may well be given the address of the old one.
    ASSERT_NE(dec.GetSession(), nullptr);
    // the new session decodes the stream from its next key frame
    size_t decoded = 0;
    for (auto& p : clip.packets) {
        BVPacket q = videokit::ToPacket(p);
        dec.SendPacket(&q);
    }
    dec.SendPacket(nullptr);
    BVFrame f;
    while (dec.ReceiveFrame(&f, 0) == BV_OK) {
        ++decoded;
        dec.ReleaseFrame(&f);
    }
    // The clip was sent again from its first packet, a key frame. Equal counts mean every picture
    // decoded and the packet that met the invalid session left no extra one.
    EXPECT_EQ(decoded, clip.packets.size());
    // bad data is logged, the packet still counts as taken
    BVVtSessionInjectStatus(dec.GetSession(), BVVT_ERR_BAD_DATA);
    EXPECT_EQ(dec.SendPacket(&pkt), BV_OK);
    EXPECT_EQ(host.Count("IOS8VT: decode failed status=-12909(Bad data)"), 1);
    BVVtSessionInjectStatus(dec.GetSession(), -5);
    EXPECT_EQ(dec.SendPacket(&pkt), BV_OK);
    // Only some codes have a name in the log; this one is printed as the bare number.
    EXPECT_EQ(host.Count("IOS8VT: decode failed status=-5"), 1);
    inst.SetCallback(nullptr, nullptr);
}

TEST(VideoToolBoxDec, BrokenConfigurationsFailToOpen)
{
    videokit::Clip clip = AnnexBClip(ColourClip());
    ASSERT_TRUE(clip.Ok());
    std::vector<uint8_t> good = clip.config;
    std::vector<std::pair<int32_t, int32_t>> sets = CVideoToolBoxDec::SplitConfig(good.data(), int32_t(good.size()));
    ASSERT_EQ(sets.size(), 2u);
    // The offset from SplitConfig points past the start code, so stepping back 4 keeps the start
    // code in front of the PPS.
    std::vector<uint8_t> pps(good.begin() + sets[1].first - 4, good.end());
    std::vector<uint8_t> brokenSps = {0, 0, 0, 1, 0x67, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    brokenSps.insert(brokenSps.end(), pps.begin(), pps.end());
    // the clip's own SPS cut after its level byte and id
    std::vector<uint8_t> cutSps(good.begin(), good.begin() + 4 + 5);
    cutSps.insert(cutSps.end(), pps.begin(), pps.end());
    struct Case
    {
        const char* name;
        int32_t codec;
        std::vector<uint8_t> config;
    } cases[] = {
        {"broken SPS", BV_CODEC_H264, brokenSps},
        {"cut SPS", BV_CODEC_H264, cutSps},
        {"only the PPS", BV_CODEC_H264, pps},
        {"start code only", BV_CODEC_H264, {0, 0, 0, 1}},
        {"three bytes", BV_CODEC_H264, {0, 0, 1}},
        {"empty set between start codes", BV_CODEC_H264, {0, 0, 0, 1, 0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80, 0, 0, 0}},
        {"one byte SPS", BV_CODEC_H264, {0, 0, 0, 1, 0x67}},
        {"HEVC from H.264 sets", BV_CODEC_HEVC, good},
        {"no configuration", BV_CODEC_H264, {}},
    };
    CBaseInst inst;
    LogHost host;
    inst.SetCallback(&LogHost::OnEvent, &host);
    // The host is shared by all cases, so its count grows; raising the expected value by one each
    // time proves exactly one failure line per case.
    int logged = 0;
    for (auto& c : cases) {
        BVVideoInfo info = clip.info;
        info.m_nCodec = c.codec;
        // data() of an empty vector need not be null, so the case without a configuration passes
        // null explicitly.
        info.m_pConfig = c.config.empty() ? nullptr : c.config.data();
        info.m_nConfigLen = int32_t(c.config.size());
        CVideoToolBoxDec dec(&inst);
        EXPECT_EQ(dec.Open(&info, 0), BV_ERR_FAILED) << c.name;
        EXPECT_EQ(host.Count("[VTB]Create CMVideoFormatDescription failed with status: "), ++logged) << c.name;
        BVPacket pkt = videokit::ToPacket(clip.packets[0]);
        // A failed open leaves the decoder refusing packets with a state error, even for a packet
        // that is itself valid.
        EXPECT_EQ(dec.SendPacket(&pkt), BV_ERR_STATE) << c.name;
    }
    CVideoToolBoxDec none(&inst);
    EXPECT_EQ(none.Open(nullptr, 0), BV_ERR_BADARG);
    inst.SetCallback(nullptr, nullptr);
}

TEST(VideoToolBoxDec, VideoPlayerFallsBackToSoftwareOnABrokenSps)
{
    videokit::Clip clip = AnnexBClip(ColourClip());
    ASSERT_TRUE(clip.Ok());
    CBaseInst inst;
    LogHost host;
    inst.SetCallback(&LogHost::OnEvent, &host);
    // The closing status makes the player's own worker finish. Once IsClosed reports it, DoWork
    // can be called from this thread without a second one running it. The wait is limited to 1000
    // rounds of 2 ms.
    inst.SetStatus(BV_STATUS_CLOSING);
    auto video = std::make_unique<CPlayVideo>(&inst, nullptr);
    for (int i = 0; i < 1000 && !video->IsClosed(); ++i)
        SleepMs(2);
    ASSERT_TRUE(video->IsClosed());
    inst.SetStatus(BV_STATUS_PLAYING);
    // The maker is static and so shared by every player in the process, which is why it is set
    // back to null at the end.
    CPlayVideo::SetHwDecoderMaker([](CBaseInst* p) -> CVideoDecBase* { return new CVideoToolBoxDec(p); });
    inst.GetPlayStatus()->m_bHwDecode = true;

    // Delivers a configuration the way the player gets one in a stream and handles it at once,
    // while the info and its bytes are still alive. A failed assertion leaves only the lambda, not
    // the whole test.
    auto push = [&](BVVideoInfo& info) {
        BVPacket p;
        p.m_uFlags = BV_PKT_CONFIG;
        p.m_nStreamType = BV_STREAM_VIDEO;
        p.m_pExtra = &info;
        ASSERT_EQ(video->PushPacket(&p), BV_OK);
        video->DoWork();
    };
    BVVideoInfo info = clip.info;
    push(info);
    EXPECT_NE(dynamic_cast<CVideoToolBoxDec*>(video->GetDecoder()), nullptr);
    std::vector<uint8_t> broken = {0, 0, 0, 1, 0x67, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80};
    info.m_pConfig = broken.data();
    info.m_nConfigLen = int32_t(broken.size());
    push(info);
    // The player replaced the hardware decoder from the first push once the new one failed to
    // open.
    EXPECT_NE(dynamic_cast<CVideoDecFFMpeg*>(video->GetDecoder()), nullptr);
    EXPECT_EQ(host.Count("[VTB]Create CMVideoFormatDescription failed with status: -12710"), 1);
    // 320 lines high stays in software without asking the hardware side
    info = clip.info;
    // The valid configuration is restored first, so the height is the only thing that can keep
    // this clip in software.
    info.m_nHeight = 320;
    push(info);
    EXPECT_NE(dynamic_cast<CVideoDecFFMpeg*>(video->GetDecoder()), nullptr);
    // One line from the good configuration and one from the broken one, which is logged before its
    // open fails; the low clip adds none.
    EXPECT_EQ(host.Count("The video decoder is hawdware"), 2);
    // The player goes first, while the instance and the log host it uses are still in place.
    video.reset();
    CPlayVideo::SetHwDecoderMaker(nullptr);
    inst.SetCallback(nullptr, nullptr);
}
