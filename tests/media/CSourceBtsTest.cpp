/*
 * Generates MPEG-TS clips through the test kit, pushes their bytes into CSourceBts and checks the
 * records that reach a RecordSink. Many tests use TsRun, which feeds a whole clip at once; those
 * on seeking, buffering and opening drive OpenHeader, FillData and Seek directly. The expected
 * values come from ffprobe's packet list, from fixed properties of the clips, or from an undamaged
 * run of the same clip. Demultiplexing runs on its own thread, so a test that looks at a source in
 * mid-stream first waits for video. After a seek the sink is emptied before more bytes go in, so
 * that later checks see just the new records.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <memory>

#include "foundation/CBaseInst.h"
#include "media/containers/CSourceBts.h"
#include "tests/kit/TestKit.h"
#include "tests/media/SourceSink.h"

using namespace srctest;

namespace {

std::string TsFixture(const std::string& name, const std::string& codecs, int seconds = 3)
{
    return testkit::MediaFixture(name, testkit::StdSource(seconds) + " " + codecs + " -f mpegts");
}

// The option -g 25 caps the distance between key frames at 25 pictures, so even a short clip holds
// several.
const char* kH264Aac = "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -c:a aac";

// Construction does all the work: once a TsRun exists, the clip has been fed and the sink can be
// read. The sink is declared before the source because members are destroyed in reverse order, and
// the source holds a pointer to the sink.
struct TsRun
{
    RecordSink sink;
    std::unique_ptr<CSourceBts> src;
    explicit TsRun(const std::string& bytes, size_t block = 65536, CBaseInst* inst = nullptr)
    {
        src.reset(new CSourceBts(inst, &sink));
        // A fatal ASSERT returns from the enclosing function and cannot be used in a constructor,
        // so a failed feed is recorded here and the test goes on.
        EXPECT_EQ(FeedBytes(*src, bytes, block), BV_OK);
    }
};

// Our list against ffprobe's: sizes (ours without the 6-byte delimiter), key
// flags, and times relative to the first packet.
void ExpectMatchesProbe(RecordSink& sink, const std::string& path, int32_t videoStrip)
{
    auto probe = Probe(path);
    // An ASSERT in a helper leaves just the helper. The calling test carries on after a failure
    // here.
    ASSERT_FALSE(probe.empty());
    // Times count from the first packet handled (the first video one here);
    // audio stamped before it starts at 0.
    int64_t base = ProbeOf(probe, "video").at(0).ptsMs;
    for (auto [type, name] : {std::pair<int, const char*>{BV_STREAM_VIDEO, "video"}, {BV_STREAM_AUDIO, "audio"}}) {
        auto mine = sink.Media(type);
        auto theirs = ProbeOf(probe, name);
        ASSERT_EQ(mine.size(), theirs.size()) << name;
        for (size_t i = 0; i < mine.size(); i++) {
            int32_t strip = type == BV_STREAM_VIDEO ? videoStrip : 0;
            // ffprobe counts the access unit delimiter, four start code bytes plus a two-byte NAL
            // unit, while the source drops it. A 1006-byte picture in the probe must therefore
            // arrive as 1000 bytes. Sound is compared without any allowance.
            ASSERT_EQ((int32_t)mine[i].data.size(), theirs[i].size - strip) << name << " " << i;
            // With a base of 1480 ms, sound stamped 1400 ms would give -80 and is expected at 0,
            // while sound at 1500 ms is expected at 20. The tolerance of 1 ms absorbs rounding
            // from the 90 kHz clock.
            ASSERT_NEAR((double)mine[i].pts, (double)std::max<int64_t>(0, theirs[i].ptsMs - base), 1.0)
                << name << " " << i;
            if (type == BV_STREAM_VIDEO) {
                ASSERT_EQ((mine[i].flags & BV_PKT_KEY) != 0, theirs[i].key) << name << " " << i;
            }
        }
    }
}

// Index of the first record of a type with the given flag, or -1.
int FirstIndex(const std::vector<Seen>& all, int32_t type, bool config)
{
    // End markers carry a stream type too, so they are skipped; otherwise a stream with no media
    // would appear to have a first packet.
    for (size_t i = 0; i < all.size(); i++)
        if (all[i].type == type && ((all[i].flags & BV_PKT_CONFIG) != 0) == config && !(all[i].flags & BV_PKT_END))
            return (int)i;
    return -1;
}

// The demux thread has handled some video (bounded wait).
void WaitForVideo(CSourceBts& src)
{
    // Polls up to 2000 times with 2 ms sleeps, so the wait gives up after roughly four seconds or
    // a little more.
    for (int i = 0; i < 2000 && src.GetVideoPackets() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(src.GetVideoPackets(), 0);
}

}  // namespace

TEST(SourceBts, H264AacMatchesProbe)
{
    std::string path = TsFixture("ts_h264_aac.ts", kH264Aac);
    ASSERT_FALSE(path.empty());
    TsRun r(testkit::ReadFile(path));
    auto all = r.sink.Snapshot();
    const Seen* v = r.sink.FindConfig(BV_STREAM_VIDEO);
    const Seen* a = r.sink.FindConfig(BV_STREAM_AUDIO);
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->video.m_nCodec, BV_CODEC_H264);
    EXPECT_EQ(v->video.m_nWidth, 640);
    EXPECT_EQ(v->video.m_nHeight, 360);
    // Annex B configuration from the SPS start code through the PPS.
    ASSERT_GE(v->config.size(), 8u);
    // Bytes 0 to 3 are the start code and byte 4 is the NAL header, whose low five bits give the
    // type. For example 0x67 & 0x1F is 7, a sequence parameter set.
    EXPECT_EQ(v->config[4] & 0x1F, 7);
    EXPECT_EQ(a->audio.m_nCodec, BV_CODEC_AAC);
    EXPECT_EQ(a->audio.m_nSampleRate, 48000);
    EXPECT_EQ(a->audio.m_nChannels, 1);
    EXPECT_EQ(a->audio.m_nBitsPerSample, 16);
    // A missing configuration would yield -1 and satisfy this comparison, so it relies on the
    // check of both configurations above. Missing media also yields -1 and makes it fail.
    EXPECT_LT(FirstIndex(all, BV_STREAM_VIDEO, true), FirstIndex(all, BV_STREAM_VIDEO, false));
    EXPECT_LT(FirstIndex(all, BV_STREAM_AUDIO, true), FirstIndex(all, BV_STREAM_AUDIO, false));
    // The delimiter is gone: the first key packet starts at its SPS.
    auto video = r.sink.Media(BV_STREAM_VIDEO);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video[0].data[4] & 0x1F, 7);
    ExpectMatchesProbe(r.sink, path, 6);
    ASSERT_GE(all.size(), 2u);
    // The last two records are both end markers, as the clip has two streams.
    EXPECT_TRUE(all[all.size() - 2].flags & BV_PKT_END);
    EXPECT_TRUE(all.back().flags & BV_PKT_END);
}

// A PES holds several MP3 frames: each becomes its own packet with its own
// time, as ffprobe lists them.
TEST(SourceBts, Mp3FramesMatchProbe)
{
    std::string path = TsFixture("ts_h264_mp3.ts", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -c:a libmp3lame");
    ASSERT_FALSE(path.empty());
    TsRun r(testkit::ReadFile(path));
    const Seen* a = r.sink.FindConfig(BV_STREAM_AUDIO);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->audio.m_nCodec, BV_CODEC_MP3);
    EXPECT_EQ(a->audio.m_nSampleRate, 48000);
    ExpectMatchesProbe(r.sink, path, 6);
}

TEST(SourceBts, CodecsAndKeyFrames)
{
    // MP2 sound is expected under the MP3 codec id; there is no separate id for it in this table.
    struct Case
    {
        const char* name;
        const char* codecs;
        int32_t video, audio, strip;
    } cases[] = {
        {"ts_hevc_mp2.ts", "-c:v libx265 -preset ultrafast -x265-params log-level=error -g 25 -c:a mp2", BV_CODEC_HEVC,
         BV_CODEC_MP3, 0},
        {"ts_h264_ac3.ts", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -c:a ac3", BV_CODEC_H264, BV_CODEC_AC3,
         6},
        {"ts_h264_eac3.ts", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -c:a eac3", BV_CODEC_H264,
         BV_CODEC_EAC3, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = TsFixture(c.name, c.codecs, 2);
        ASSERT_FALSE(path.empty());
        TsRun r(testkit::ReadFile(path));
        const Seen* v = r.sink.FindConfig(BV_STREAM_VIDEO);
        const Seen* a = r.sink.FindConfig(BV_STREAM_AUDIO);
        ASSERT_TRUE(v && a);
        EXPECT_EQ(v->video.m_nCodec, c.video);
        EXPECT_EQ(v->video.m_nWidth, 640);
        EXPECT_EQ(v->video.m_nHeight, 360);
        EXPECT_EQ(a->audio.m_nCodec, c.audio);
        EXPECT_EQ(a->audio.m_nSampleRate, 48000);
        EXPECT_GE(a->audio.m_nChannels, 1);
        auto video = r.sink.Media(BV_STREAM_VIDEO);
        ASSERT_GE(video.size(), 40u);
        int keys = 0;
        for (const Seen& s : video)
            keys += (s.flags & BV_PKT_KEY) ? 1 : 0;
        EXPECT_GE(keys, 2) << "a key frame each second";
        // Together with the minimum of 40 pictures, the upper bound shows that the key flag is not
        // simply set on each packet.
        EXPECT_LT(keys, 6);
        EXPECT_TRUE(video[0].flags & BV_PKT_KEY);
        EXPECT_FALSE(r.sink.Media(BV_STREAM_AUDIO).empty());
    }
}

// A program whose first stream is MPEG-2 video registers nothing.
TEST(SourceBts, UnplayableFirstStreamRegistersNothing)
{
    std::string path = TsFixture("ts_mpeg2.ts", "-c:v mpeg2video -c:a aac", 1);
    ASSERT_FALSE(path.empty());
    // TsRun also expects BV_OK from the feed, so an unplayable program is passed over in silence
    // and not reported as an error.
    TsRun r(testkit::ReadFile(path));
    EXPECT_TRUE(r.sink.Snapshot().empty()) << "no packets, and no end markers without a known stream";
}

// Time stamps that cross 2^33 keep rising.
TEST(SourceBts, PtsWrapKeepsTimesRising)
{
    // The 33-bit clock runs at 90 kHz and wraps after 2^33 / 90000, about 95443.7 s. Starting at
    // 95442 s puts the wrap less than two seconds into a four-second clip.
    std::string path = TsFixture("ts_wrap.ts", std::string(kH264Aac) + " -output_ts_offset 95442", 4);
    ASSERT_FALSE(path.empty());
    TsRun r(testkit::ReadFile(path));
    for (int type : {BV_STREAM_VIDEO, BV_STREAM_AUDIO}) {
        auto m = r.sink.Media(type);
        ASSERT_GT(m.size(), 50u);
        int64_t last = -1;
        for (const Seen& s : m) {
            // Strict order is asked of sound alone, since pictures arrive in decode order and
            // B-frames make their times step back. The test on last skips leading sound, which may
            // be held at 0 more than once.
            if (type == BV_STREAM_AUDIO && last > 0) {
                ASSERT_GT(s.pts, last);
            }
            last = std::max(last, s.pts);
        }
        // Reaching 3500 ms of a 4000 ms clip shows that packets after the wrap still arrive with
        // times that continue from those before it.
        EXPECT_GT(last, 3500) << "nothing dropped at the wrap";
    }
}

// Damaged input: resynchronisation, dropped packets, never a crash.
TEST(SourceBts, DamagedStreams)
{
    std::string path = TsFixture("ts_h264_aac.ts", kH264Aac);
    std::string good = testkit::ReadFile(path);
    // The damage functions address packets as i * 188, which holds only if the clip is a whole
    // number of packets.
    ASSERT_EQ(good.size() % 188, 0u);
    size_t total = good.size() / 188;
    // The first key frame stays whole so the stream is set up; damage follows.
    const size_t kClean = 120;
    size_t goodVideo = 0;
    {
        // The undamaged run supplies the picture count that bounds each damaged run below.
        TsRun r(good);
        goodVideo = r.sink.Media(BV_STREAM_VIDEO).size();
    }
    struct Case
    {
        const char* what;
        std::function<std::string(const std::string&)> damage;
    } cases[] = {
        {"sync byte lost every 100 packets",
         [&](std::string s) {
             for (size_t i = kClean; i < total; i += 100)
                 s[i * 188] = 0x00;
             return s;
         }},
        {"transport error bits",
         [&](std::string s) {
             // The top bit of the second header byte is the transport error indicator; the rest of
             // the byte, including the PID bits, is kept.
             for (size_t i = kClean; i < total; i += 70)
                 s[i * 188 + 1] |= 0x80;
             return s;
         }},
        {"continuity errors (packets missing)",
         [&](std::string s) {
             std::string out;
             // Packets 90, 180, 270 and so on are left out whole, so alignment survives and just
             // the continuity counters jump. The i < 20 test matters for packet 0 alone, which is
             // also a multiple of 90.
             for (size_t i = 0; i < total; i++)
                 if (i < 20 || i % 90 != 0)
                     out += s.substr(i * 188, 188);
             return out;
         }},
        {"truncated at an odd byte", [&](std::string s) { return s.substr(0, s.size() / 2 + 77); }},
        {"garbage in front", [&](std::string s) { return std::string(1000, '\x47') + s; }},
        {"adaptation lengths out of range",
         [&](std::string s) {
             for (size_t i = kClean; i < total; i += 50) {
                 // Sets both adaptation control bits, announcing an adaptation field followed by
                 // payload, and keeps the scrambling bits and the counter: 0x1A becomes 0x3A.
                 s[i * 188 + 3] = (char)((s[i * 188 + 3] & 0xCF) | 0x30);
                 // A length of 255 cannot fit, as only 183 bytes of the packet follow the length
                 // byte.
                 s[i * 188 + 4] = (char)0xFF;
             }
             return s;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 7000 is not a multiple of 188 (37 packets make 6956 bytes), so packets are split across
        // block borders while the source is also coping with damage.
        TsRun r(c.damage(good), 7000);
        auto video = r.sink.Media(BV_STREAM_VIDEO);
        // Losing some pictures is accepted, but at least a third must survive. The upper limit
        // catches pictures that are split or delivered twice during recovery.
        EXPECT_GT(video.size(), goodVideo / 3);
        EXPECT_LE(video.size(), goodVideo);
        for (const Seen& s : video)
            ASSERT_GE(s.data.size(), 1u);
    }
}

// Blocks near or beyond the input capacity, arriving faster than the kit reads,
// once the buffer is well past its first fill: the buffer squeezes or grows and
// nothing is lost or reordered.
TEST(SourceBts, LargeBlocksBeyondTheInputCapacity)
{
    std::string path = TsFixture("ts_h264_aac.ts", kH264Aac);
    std::string good = testkit::ReadFile(path);
    ASSERT_GT(good.size(), 100u * 188);
    std::string null(188, '\xFF');
    // Builds a null packet: sync byte, PID 0x1FFF, payload only, counter 0. Receivers discard this
    // PID, so the padding adds bulk but no stream data.
    null[0] = 0x47, null[1] = 0x1F, null[2] = (char)0xFF, null[3] = 0x10;
    std::string padded = good.substr(0, 100 * 188);
    // About 20 MiB of padding, 111550 packets, goes in after the first 100 real ones. The media is
    // unchanged, which is why the probe of the unpadded clip still serves as the reference.
    for (int i = 0; i < (20 << 20) / 188; i++)
        padded += null;
    padded += good.substr(100 * 188);
    const size_t cap = CSourceBts::kInputCapacity;
    // The sizes are below the capacity, above it, and 1 MiB plus 77 bytes, which is not
    // packet-aligned.
    for (size_t block : {cap * 3 / 4, cap + cap / 2, (size_t)(1 << 20) + 77}) {
        SCOPED_TRACE(block);
        RecordSink sink;
        CSourceBts src(nullptr, &sink);
        int64_t pos = 0;
        const size_t first = 65536;
        ASSERT_EQ(src.OpenHeader((const uint8_t*)padded.data(), (int32_t)first, &pos), BV_OK);
        for (size_t off = first; off < padded.size(); off += block) {
            BVDownData d{};
            d.pData = (uint8_t*)padded.data() + off;
            d.nSize = (int32_t)std::min(block, padded.size() - off);
            d.nPos = (int64_t)off;
            d.nTotal = (int64_t)padded.size();
            ASSERT_EQ(src.FillData(&d), BV_OK);
        }
        // The finishing call carries no data, just the flag and the final position. The sink is
        // compared right after it returns, so the test depends on all queued input having been
        // handled by then.
        BVDownData end{};
        end.nFlags = BV_FLAG_FINISHED;
        end.nPos = end.nTotal = (int64_t)padded.size();
        ASSERT_EQ(src.FillData(&end), BV_OK);
        ExpectMatchesProbe(sink, path, 6);
        auto all = sink.Snapshot();
        ASSERT_GE(all.size(), 2u);
        EXPECT_TRUE(all.back().flags & BV_PKT_END);
    }
}

// A seek clears the input and restarts the demultiplexer; the time maps to a
// packet-aligned byte once length and duration are known.
TEST(SourceBts, SeekRestartsWithMappedPosition)
{
    std::string path = TsFixture("ts_h264_aac.ts", kH264Aac);
    std::string bytes = testkit::ReadFile(path);
    CBaseInst inst;
    inst.SetStatus(BV_STATUS_PLAYING);
    // The duration is set by hand because the mapping from time to byte needs it along with the
    // total size.
    inst.GetPlayStatus()->m_nDuration = 3000;
    RecordSink sink;
    CSourceBts src(&inst, &sink);
    ASSERT_EQ(FeedBytes(src, bytes, 65536, false), BV_OK);
    WaitForVideo(src);
    int64_t pos = src.Seek(1500);
    EXPECT_EQ(pos % 188, 0);
    // 1500 of 3000 ms is half the clip, so the answer must lie within one packet of half the
    // bytes, the slack being left for alignment.
    EXPECT_NEAR((double)pos, bytes.size() / 2.0, 188.0);
    sink.seen.clear();
    ASSERT_EQ(FeedBytes(src, bytes.substr((size_t)pos), 65536, true, false), BV_OK);
    auto video = sink.Media(BV_STREAM_VIDEO);
    ASSERT_FALSE(video.empty());
    // Bytes and time are not strictly proportional, so the first picture is held to a range and
    // not to an exact time.
    EXPECT_GE(video[0].pts, 1500);
    EXPECT_LT(video[0].pts, 2000);
}

// Without a known size the seek answers the time; a jump far from the target
// is dropped on a non-live stream and kept on a live one.
TEST(SourceBts, PostSeekWindowAndLiveStreams)
{
    std::string path = TsFixture("ts_h264_aac.ts", kH264Aac);
    std::string bytes = testkit::ReadFile(path);
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "file");
        CBaseInst inst;
        inst.SetStatus(BV_STATUS_PLAYING);
        inst.GetPlayStatus()->m_bLive = live;
        RecordSink sink;
        CSourceBts src(&inst, &sink);
        // Just the first 200 packets, 37600 bytes, go in before the seek, enough for the stream to
        // be set up.
        ASSERT_EQ(FeedBytes(src, bytes.substr(0, 188 * 200), 65536, false), BV_OK);
        WaitForVideo(src);
        EXPECT_EQ(src.IsLive(), live ? 1 : 0);
        // The same bytes again after a seek to 200 s: stamped 198 s before the target.
        EXPECT_EQ(src.Seek(200000), 200000);
        sink.seen.clear();
        ASSERT_EQ(FeedBytes(src, bytes, 65536, true, false), BV_OK);
        auto video = sink.Media(BV_STREAM_VIDEO);
        if (live)
            EXPECT_FALSE(video.empty());
        else
            EXPECT_TRUE(video.empty());
    }
}

TEST(SourceBts, ProbeBufferFindsVideo)
{
    std::string path = TsFixture("ts_h264_aac.ts", kH264Aac);
    std::string bytes = testkit::ReadFile(path);
    CSourceBts src(nullptr, nullptr);
    int64_t v = 0;
    EXPECT_EQ(src.ProbeBuffer((const uint8_t*)bytes.data(), 188 * 400, &v), BV_OK);
    EXPECT_EQ(src.GetVideoInfo()->m_nCodec, BV_CODEC_H264);
    EXPECT_GT(v, 0);
    CSourceBts none(nullptr, nullptr);
    // Each byte equals the sync value, so every packet border looks valid, yet the PID reads
    // 0x0747 throughout and no program table on PID 0 ever appears. Sync bytes alone must not
    // count as a find.
    std::string junk(188 * 10, '\x47');
    EXPECT_EQ(none.ProbeBuffer((const uint8_t*)junk.data(), (int32_t)junk.size(), nullptr), BV_ERR_DATA);
}

// No room for the first bytes.
TEST(SourceBts, OpenHeaderWhenFull)
{
    CSourceBts src(nullptr, nullptr);
    // Exactly fills the input. Zeros contain no sync byte, and the single byte offered next must
    // find no room.
    std::string big(CSourceBts::kInputCapacity, '\0');
    int64_t pos = 0;
    EXPECT_EQ(src.OpenHeader((const uint8_t*)big.data(), (int32_t)big.size(), &pos), BV_OK);
    EXPECT_EQ(src.OpenHeader((const uint8_t*)"\x47", 1, &pos), BV_ERR_FULL);
    src.SetStop(true);
}

// The first block a downloader hands over.
static int32_t Head(const std::string& bytes)
{
    // The minimum is taken before the cast, so the value fits in 32 bits whatever the file size.
    return int32_t(std::min<size_t>(bytes.size(), 65536));
}

// A finished local file knows its length from the time stamps at both ends
// (pictures first, sound alone too, across a PTS wrap, a cut last packet); a
// link that is not a local file, or a live stream, has none.
TEST(SourceBts, LocalFileLengthFromItsEnds)
{
    struct Case
    {
        const char* name;
        std::string codecs;
        int seconds;
        double tolMs;
    };
    const Case cases[] = {
        {"ts_h264_aac.ts", kH264Aac, 3, 60},
        {"ts_hevc_mp2_4s.ts", "-c:v libx265 -preset ultrafast -x265-params log-level=error -c:a mp2", 4, 60},
        {"ts_sound_only.ts", "-vn -c:a aac", 3, 250},
        {"ts_wrap.ts", std::string(kH264Aac) + " -output_ts_offset 95442", 4, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = TsFixture(c.name, c.codecs, c.seconds);
        ASSERT_FALSE(path.empty());
        std::string bytes = testkit::ReadFile(path);
        CBaseInst inst;
        inst.SetStatus(BV_STATUS_OPENING);
        RecordSink sink;
        CSourceBts src(&inst, &sink);
        // The link has to be set before OpenHeader, which is given at most the first 64 KiB; the
        // time stamps at the end of the clip can only come from the file itself.
        src.SetUrl(path.c_str(), 0);
        ASSERT_EQ(src.OpenHeader(reinterpret_cast<const uint8_t*>(bytes.data()), Head(bytes), nullptr), BV_OK);
        EXPECT_NEAR(double(src.GetDuration()), c.seconds * 1000.0, c.tolMs);
    }
    std::string path = TsFixture("ts_h264_aac.ts", kH264Aac);
    std::string bytes = testkit::ReadFile(path);
    testkit::TempDir dir;
    // Removing 100 bytes leaves 88 bytes of the last packet, so the end of the file is no longer
    // on a packet border.
    testkit::WriteFile(dir.File("cut.ts"), bytes.substr(0, bytes.size() - 100));
    {
        CBaseInst inst;
        inst.SetStatus(BV_STATUS_OPENING);
        RecordSink sink;
        CSourceBts src(&inst, &sink);
        src.SetUrl(("file://" + dir.File("cut.ts")).c_str(), 0);
        ASSERT_EQ(src.OpenHeader(reinterpret_cast<const uint8_t*>(bytes.data()), Head(bytes), nullptr), BV_OK);
        EXPECT_NEAR(double(src.GetDuration()), 3000.0, 100.0) << "cut file";
    }
    for (bool bLive : {false, true}) {
        CBaseInst inst;
        inst.SetStatus(BV_STATUS_OPENING);
        inst.GetPlayStatus()->m_bLive = bLive;
        RecordSink sink;
        CSourceBts src(&inst, &sink);
        // Each pass has one reason to yield no length: the live pass uses a readable local path,
        // so only the live flag can prevent it, and the other pass has only its http link.
        src.SetUrl(bLive ? path.c_str() : "http://127.0.0.1:9/clip.ts", 0);
        ASSERT_EQ(src.OpenHeader(reinterpret_cast<const uint8_t*>(bytes.data()), Head(bytes), nullptr), BV_OK);
        EXPECT_EQ(src.GetDuration(), 0) << (bLive ? "live" : "link");
    }
}
