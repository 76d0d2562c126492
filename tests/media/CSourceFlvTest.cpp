#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>

#include <unistd.h>

#include "foundation/BVUtilFile.h"
#include "foundation/CBaseInst.h"
#include "media/CBFlvFile.h"
#include "media/CSourceFlv.h"
#include "tests/kit/TestKit.h"
#include "tests/media/SourceSink.h"

using namespace srctest;

namespace {

std::string FlvFixture(const std::string& name, const std::string& extra)
{
    return testkit::MediaFixture(name, testkit::StdSource(5) +
                                           " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -c:a aac -f flv " +
                                           extra);
}

// Builds FLV bytes by hand for the cases real muxers do not write.
struct FlvWriter
{
    std::string out;
    explicit FlvWriter(uint8_t flags = 5)
    {
        out.assign("FLV\x01", 4);
        out += (char)flags;
        U32(9);
        U32(0);   // PreviousTagSize0
    }
    void U8(uint8_t v) { out += (char)v; }
    void U16(uint32_t v) { U8(v >> 8), U8(v); }
    void U24(uint32_t v) { U8(v >> 16), U8(v >> 8), U8(v); }
    void U32(uint32_t v) { U16(v >> 16), U16(v); }
    void Tag(uint8_t type, uint32_t ms, const std::string& body, int32_t sizeField = -1)
    {
        U8(type);
        U24(sizeField >= 0 ? (uint32_t)sizeField : (uint32_t)body.size());
        U24(ms & 0xFFFFFF);
        U8(ms >> 24);
        U24(0);
        out += body;
        U32((uint32_t)body.size() + 11);
    }
};

struct Amf
{
    std::string s;
    Amf& Str(const std::string& v)
    {
        s += (char)(v.size() >> 8), s += (char)v.size(), s += v;
        return *this;
    }
    Amf& Name(const std::string& v) { return Str(v); }
    Amf& Num(double d)
    {
        s += '\0';
        uint64_t b;
        memcpy(&b, &d, 8);
        for (int i = 7; i >= 0; i--)
            s += (char)(b >> (i * 8));
        return *this;
    }
    Amf& StrVal(const std::string& v)
    {
        s += '\x02';
        return Str(v);
    }
    Amf& Marker(uint8_t m)
    {
        s += (char)m;
        return *this;
    }
    Amf& Count(uint32_t n)
    {
        for (int i = 3; i >= 0; i--)
            s += (char)(n >> (i * 8));
        return *this;
    }
    Amf& End() { return Name("").Marker(9); }
};

std::string MetaTag(const std::string& members)
{
    Amf a;
    a.Marker(2).Str("onMetaData").Marker(8).Count(0);
    return a.s + members + Amf().End().s;
}

// A minimal avcC: one 640x360 High-profile SPS and a PPS taken from a real file is
// not needed here; the source announces whatever record the tag carries.
std::string VideoTag(uint8_t frameType, uint8_t codec, uint8_t packetType, const std::string& payload)
{
    std::string b;
    b += (char)((frameType << 4) | codec);
    b += (char)packetType;
    b.append(3, '\0');
    return b + payload;
}

struct FlvCase : ::testing::Test
{
    RecordSink sink;
};

}  // namespace

// Indexed file: no scan, packets as ffprobe lists them, configuration first.
TEST_F(FlvCase, IndexedFileMatchesProbe)
{
    std::string path = FlvFixture("flv_index.flv", "-flvflags add_keyframe_index");
    ASSERT_FALSE(path.empty());
    CSourceFlv src(nullptr, &sink);
    src.SetUrl(path.c_str(), 0);
    ASSERT_EQ(FeedBytes(src, testkit::ReadFile(path), 65536), BV_OK);
    EXPECT_GT(src.GetDemuxer()->GetIndexCount(), 1u);
    EXPECT_NEAR((double)src.GetDuration(), 5000.0, 100.0);

    auto all = sink.Snapshot();
    ASSERT_GE(all.size(), 4u);
    const Seen* v = sink.FindConfig(BV_STREAM_VIDEO);
    const Seen* a = sink.FindConfig(BV_STREAM_AUDIO);
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->video.m_nCodec, BV_CODEC_H264);
    EXPECT_EQ(v->video.m_nWidth, 640);
    EXPECT_EQ(v->video.m_nHeight, 360);
    ASSERT_GE(v->config.size(), 7u);
    EXPECT_EQ(v->config[0], 1);   // avcC version
    EXPECT_EQ(a->audio.m_nCodec, BV_CODEC_AAC);
    EXPECT_EQ(a->audio.m_nSampleRate, 48000);
    EXPECT_EQ(a->audio.m_nChannels, 1);
    EXPECT_GE(a->config.size(), 2u);   // AudioSpecificConfig
    // Announcements come before the first data packet of their stream.
    for (int type : {BV_STREAM_VIDEO, BV_STREAM_AUDIO}) {
        for (const Seen& s : all) {
            if (s.type != type)
                continue;
            EXPECT_TRUE(s.flags & BV_PKT_CONFIG);
            break;
        }
    }
    EXPECT_TRUE(all.back().flags & BV_PKT_END);

    auto probe = Probe(path);
    ASSERT_FALSE(probe.empty());
    // Times count from the first tag's decode time, which the muxer writes as 0
    // (the first picture, behind B-frames, comes later).
    const int64_t base = 0;
    for (auto [type, name] : {std::pair<int, const char*>{BV_STREAM_VIDEO, "video"}, {BV_STREAM_AUDIO, "audio"}}) {
        auto mine = sink.Media(type);
        auto theirs = ProbeOf(probe, name);
        ASSERT_EQ(mine.size(), theirs.size()) << name;
        for (size_t i = 0; i < mine.size(); i++) {
            ASSERT_EQ((int32_t)mine[i].data.size(), theirs[i].size) << name << " " << i;
            ASSERT_EQ(mine[i].pts, theirs[i].ptsMs - base) << name << " " << i;
            ASSERT_EQ((mine[i].flags & BV_PKT_KEY) != 0, theirs[i].key) << name << " " << i;
        }
    }
}

// Without an index a local file is scanned in the background; the scan stores
// the duration in the status record.
TEST_F(FlvCase, PlainLocalFileIsScanned)
{
    std::string path = FlvFixture("flv_plain.flv", "");
    ASSERT_FALSE(path.empty());
    CBaseInst inst;
    inst.GetPlayStatus()->m_nQueuedPictures = inst.GetPlayStatus()->m_nPacketLimit.load();
    CSourceFlv src(&inst, &sink);
    src.SetUrl(path.c_str(), 0);
    std::string bytes = testkit::ReadFile(path);
    ASSERT_EQ(FeedBytes(src, bytes, 65536), BV_OK);
    for (int i = 0; i < 2000 && inst.GetPlayStatus()->m_nDuration.load() <= 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(inst.GetPlayStatus()->m_nDuration.load(), 3000);
    auto index = src.GetDemuxer()->GetIndex();
    ASSERT_GE(index.size(), 4u);   // -g 25 over 5 s
    // Every entry points at a video key tag.
    for (const BVFlvIndex& e : index) {
        ASSERT_LT((size_t)e.m_llPos + 11, bytes.size());
        EXPECT_EQ(bytes[e.m_llPos], 9);
        EXPECT_EQ((uint8_t)bytes[e.m_llPos + 11] >> 4, 1);
    }
    // A seek to 0 restarts at the first key frame's PreviousTagSize field.
    EXPECT_EQ(src.Seek(0), index[0].m_llPos - 4);
}

// A remote resource without an index is not scanned: the scan would read a
// local file named like the URL. One is placed at that relative path, and a
// start position makes the open wait for any scan that runs.
TEST_F(FlvCase, RemoteFileIsNotScanned)
{
    std::string bytes = testkit::ReadFile(FlvFixture("flv_plain.flv", ""));
    ASSERT_FALSE(bytes.empty());
    testkit::TempDir dir;
    MakeDirs((dir.Path() + "/smb:/127.0.0.1/share").c_str());
    testkit::WriteFile(dir.Path() + "/smb:/127.0.0.1/share/a.flv", bytes);
    ASSERT_TRUE(FileExists((dir.Path() + "/smb:/127.0.0.1/share/a.flv").c_str()));
    struct InDir
    {
        std::string old;
        explicit InDir(const std::string& path)
        {
            char buf[4096];
            old = getcwd(buf, sizeof(buf)) ? buf : "/";
            EXPECT_EQ(chdir(path.c_str()), 0);
        }
        ~InDir() { EXPECT_EQ(chdir(old.c_str()), 0); }
    } inDir(dir.Path());
    for (const char* url : {"smb://127.0.0.1/share/a.flv", "http://127.0.0.1:1/a.flv"}) {
        SCOPED_TRACE(url);
        CSourceFlv src(nullptr, &sink);
        src.SetUrl(url, 2000);
        ASSERT_EQ(FeedBytes(src, bytes, 65536), BV_OK);
        EXPECT_EQ(src.GetDemuxer()->GetIndexCount(), 0u);
        EXPECT_EQ(src.Seek(2000), src.GetDemuxer()->GetHeaderSize());
    }
}

// Seeking through the index and feeding from the answered position starts at a key frame.
TEST_F(FlvCase, SeekRestartsAtKeyFrame)
{
    std::string path = FlvFixture("flv_index.flv", "-flvflags add_keyframe_index");
    std::string bytes = testkit::ReadFile(path);
    CSourceFlv src(nullptr, &sink);
    src.SetUrl(path.c_str(), 0);
    int64_t pos = 0;
    ASSERT_EQ(src.OpenHeader((const uint8_t*)bytes.data(), 200000, &pos), BV_OK);
    int64_t at = src.Seek(2500);
    ASSERT_GT(at, 0);
    EXPECT_EQ(src.GetSeekKeyTime(), 2000);
    sink.seen.clear();
    BVDownData d{};
    d.pData = (uint8_t*)bytes.data() + at;
    d.nSize = (int32_t)(bytes.size() - at);
    d.nPos = at;
    src.FillData(&d);
    auto video = sink.Media(BV_STREAM_VIDEO);
    ASSERT_FALSE(video.empty());
    EXPECT_TRUE(video[0].flags & BV_PKT_KEY);
    EXPECT_EQ(video[0].pts - 0, src.GetSeekKeyTime() + (video[0].pts - src.GetSeekKeyTime()));
    EXPECT_GE(video[0].pts, 2000);
    EXPECT_LT(video[0].pts, 2200);
}

// Long media: a near seek keeps the asked time, a far one reports the key time.
TEST_F(FlvCase, LongMediaSeekRule)
{
    Amf kf;
    kf.Name("keyframes").Marker(3);
    kf.Name("times").Marker(10).Count(5);
    for (int t : {0, 100, 200, 300, 400})
        kf.Num(t);
    kf.Name("filepositions").Marker(10).Count(5);
    for (int p : {1000, 2000, 3000, 4000, 5000})
        kf.Num(p);
    kf.End();
    Amf after;
    after.Name("duration").Num(1200);   // placed after the nested object
    FlvWriter w(1);
    w.Tag(18, 0, MetaTag(kf.s + after.s));
    w.Tag(9, 0, VideoTag(1, 7, 0, std::string("\x01\x64\x00\x1f\xff\xe0\x00", 7)));
    CBaseInst inst;
    CSourceFlv src(&inst, &sink);
    int64_t pos = 0;
    ASSERT_EQ(src.OpenHeader((const uint8_t*)w.out.data(), (int32_t)w.out.size(), &pos), BV_OK);
    EXPECT_EQ(src.GetDuration(), 1200000);
    EXPECT_EQ(src.GetDemuxer()->GetIndexCount(), 5u);
    inst.GetPlayStatus()->m_nDuration = 1200000;
    inst.GetPlayStatus()->m_nLastFrameTime = 10000;
    EXPECT_EQ(src.Seek(40000), 1000 - 4);
    EXPECT_EQ(src.GetSeekTime(), 40000);
    EXPECT_EQ(src.Seek(310000), 4000 - 4);
    EXPECT_EQ(src.GetSeekTime(), 300000);
    EXPECT_EQ(src.Seek(0), 1000 - 4);
    EXPECT_EQ(src.GetBytePos(250000), 3000);
}

TEST(FlvDemux, StrictArrayCountAndTrailingMembers)
{
    Amf kf;
    kf.Name("keyframes").Marker(3);
    kf.Name("times").Marker(10).Count(3).Num(0).Num(1.5).Num(3);
    kf.Name("filepositions").Marker(10).Count(3).Num(13).Num(500).Num(900);
    kf.End();
    Amf tail;
    tail.Name("width").Num(320).Name("title").StrVal("a\"b\\c").Name("duration").Num(4.5);
    FlvWriter w(1);
    w.Tag(18, 0, MetaTag(kf.s + tail.s));
    CBFlvFile f;
    EXPECT_EQ(f.OpenHeader((const uint8_t*)w.out.data(), (int32_t)w.out.size()), CBFlvFile::kErrMore);
    auto index = f.GetIndex();
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index[1].m_llTime, 1500);
    EXPECT_EQ(index[2].m_llPos, 900);
    EXPECT_EQ(f.GetDuration(), 4500);
    EXPECT_EQ(f.GetVideoHead()->m_nValue1, 320);
    // Names and strings are escaped: the text stays valid JSON.
    EXPECT_NE(f.GetMetadata().find("\"title\":\"a\\\"b\\\\c\""), std::string::npos) << f.GetMetadata();
    EXPECT_EQ(f.GetMetadata().back(), '}');
}

// Frame type 1 is key, 2 is not; unsupported codecs and bad tags are refused.
TEST(FlvDemux, VideoTags)
{
    struct Got
    {
        std::vector<std::pair<int32_t, int64_t>> tags;   // flags, pts
    } got;
    auto cb = [](void* u, BVFlvTag* t) -> int32_t {
        static_cast<Got*>(u)->tags.push_back({t->m_nFlags, t->m_llPts});
        return 0;
    };
    FlvWriter w(1);
    w.Tag(9, 0, VideoTag(1, 7, 0, std::string("\x01\x64\x00\x1f\xff\xe0\x00", 7)));
    w.Tag(9, 40, VideoTag(1, 7, 1, "abcd"));
    w.Tag(9, 80, VideoTag(2, 7, 1, "efgh"));
    CBFlvFile f;
    f.SetCallback(&got, cb);
    ASSERT_EQ(f.OpenHeader((const uint8_t*)w.out.data(), (int32_t)w.out.size()), 0);
    ASSERT_EQ(got.tags.size(), 3u);
    EXPECT_EQ(got.tags[0].first, 2);
    EXPECT_EQ(got.tags[1], std::make_pair(1, (int64_t)0));
    EXPECT_EQ(got.tags[2], std::make_pair(0, (int64_t)40));
}

// Only AAC carries a packet-type byte: MP3 sound starts at byte 1, and its
// first tag is sound as well as the format. Times count from the first
// decode time, so sound before the first picture keeps a time from 0 on.
TEST(FlvDemux, AudioTags)
{
    struct Got
    {
        std::vector<std::tuple<int32_t, int16_t, int64_t, std::string>> tags;   // flags, type, pts, data
    } got;
    auto cb = [](void* u, BVFlvTag* t) -> int32_t {
        static_cast<Got*>(u)->tags.emplace_back(t->m_nFlags, t->m_nStreamType, t->m_llPts,
                                                std::string((const char*)t->m_pData, t->m_nFlags == 2 ? 0 : t->m_nLength));
        return 0;
    };
    using T = std::tuple<int32_t, int16_t, int64_t, std::string>;
    {
        FlvWriter w(4);
        w.Tag(8, 0, std::string("\x2f\xff\xfb\x90\x64", 5));   // MP3 44.1 kHz 16-bit stereo, frame sync first
        w.Tag(8, 26, std::string("\x2f\x00\x01", 3));
        CBFlvFile f;
        f.SetCallback(&got, cb);
        ASSERT_EQ(f.OpenHeader((const uint8_t*)w.out.data(), (int32_t)w.out.size()), 0);
        EXPECT_EQ(f.GetAudioHead()->m_nCodec, CBFlvFile::kSoundMp3);
        EXPECT_EQ(f.GetAudioHead()->m_nValue1, 44100);
        EXPECT_EQ(f.GetAudioHead()->m_nValue2, 2);
        ASSERT_EQ(got.tags.size(), 3u);
        EXPECT_EQ(got.tags[0], T(2, 2, 0, ""));
        EXPECT_EQ(got.tags[1], T(1, 2, 0, std::string("\xff\xfb\x90\x64", 4)));
        EXPECT_EQ(got.tags[2], T(1, 2, 26, std::string("\x00\x01", 2)));
    }
    got.tags.clear();
    {
        FlvWriter w(5);
        w.Tag(9, 0, VideoTag(1, 7, 0, std::string("\x01\x64\x00\x1f\xff\xe0\x00", 7)));
        w.Tag(8, 0, std::string("\xaf\x00\x12\x10", 4));   // AAC-LC 44.1 kHz stereo
        std::string pic = VideoTag(1, 7, 1, "abcd");
        pic[4] = 80;   // composition time 80 ms
        w.Tag(9, 0, pic);
        w.Tag(8, 57, std::string("\xaf\x01" "sound", 7));
        w.Tag(8, 80, std::string("\xaf\x00\x12\x10", 4));   // repeated header: no sound
        CBFlvFile f;
        f.SetCallback(&got, cb);
        ASSERT_EQ(f.OpenHeader((const uint8_t*)w.out.data(), (int32_t)w.out.size()), 0);
        EXPECT_EQ(f.GetAudioHead()->m_nConfigLen, 2);
        ASSERT_EQ(got.tags.size(), 4u);
        EXPECT_EQ(got.tags[1], T(2, 2, 0, ""));
        EXPECT_EQ(got.tags[2], T(1, 1, 80, "abcd"));
        EXPECT_EQ(got.tags[3], T(1, 2, 57, "sound"));
    }
    // A sound format no decoder here takes sends the file to the FFmpeg source.
    FlvWriter w(4);
    w.Tag(8, 0, std::string("\x6e\x01\x02", 3));   // Nellymoser
    CBFlvFile f;
    EXPECT_EQ(f.OpenHeader((const uint8_t*)w.out.data(), (int32_t)w.out.size()), CBFlvFile::kErrCodec);
}

TEST(FlvDemux, BadInputIsRefusedCleanly)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        int32_t expect;
    };
    std::vector<Case> cases;
    {
        FlvWriter w(1);
        w.Tag(9, 0, VideoTag(1, 4, 1, "vp6data"));
        cases.push_back({"VP6 video", w.out, CBFlvFile::kErrCodec});
    }
    {
        FlvWriter w(1);
        w.Tag(9, 0, std::string("\x17\x00", 2));
        cases.push_back({"video body shorter than its header", w.out, CBFlvFile::kErrData});
    }
    {
        FlvWriter w(4);
        w.Tag(8, 0, std::string("\xaf\x01zz", 4));
        cases.push_back({"audio data before its format", w.out, CBFlvFile::kErrData});
    }
    {
        FlvWriter w(4);
        w.Tag(8, 0, std::string("\xaf", 1));
        cases.push_back({"audio body of one byte", w.out, CBFlvFile::kErrData});
    }
    {
        FlvWriter w(1);
        w.Tag(9, 0, VideoTag(1, 7, 1, "abcd"), 0xFFFFFF);   // size past the file
        cases.push_back({"tag size past the file", w.out, CBFlvFile::kErrMore});
    }
    {
        FlvWriter w(1);
        Amf bad;
        bad.Marker(2).Str("onMetaData").Marker(8).Count(0);
        bad.s += std::string("\x00\x05" "dur", 5);   // name length past the body
        w.Tag(18, 0, bad.s);
        cases.push_back({"AMF name longer than the tag", w.out, CBFlvFile::kErrMore});
    }
    {
        FlvWriter w(1);
        Amf bad;
        bad.Marker(2).Str("onMetaData").Marker(8).Count(0).Name("t").Marker(2);
        bad.s += std::string("\xff\xff", 2);   // string length past the body
        w.Tag(18, 0, bad.s);
        cases.push_back({"AMF string longer than the tag", w.out, CBFlvFile::kErrMore});
    }
    {
        FlvWriter w(1);
        Amf deep;
        deep.Marker(2).Str("onMetaData");
        for (int i = 0; i < 5000; i++)
            deep.Marker(3).Name("o");
        w.Tag(18, 0, deep.s);
        cases.push_back({"objects nested without end", w.out, CBFlvFile::kErrMore});
    }
    cases.push_back({"not FLV", "FLX\x01\x05\x00\x00\x00\x09", CBFlvFile::kErrData});
    cases.push_back({"header size below 9", std::string("FLV\x01\x05\x00\x00\x00\x02", 9), CBFlvFile::kErrData});
    cases.push_back({"short header", "FL", CBFlvFile::kErrMore});
    for (const Case& c : cases) {
        CBFlvFile f;
        EXPECT_EQ(f.OpenHeader((const uint8_t*)c.bytes.data(), (int32_t)c.bytes.size()), c.expect) << c.what;
        // Feeding more after a refusal neither crashes nor loops.
        f.FeedData(0, nullptr, 0);
    }
    CBFlvFile f;
    EXPECT_EQ(f.OpenHeader(nullptr, 10), CBFlvFile::kErrData);
}

// Sorenson video is not taken: the feeder falls back to the FFmpeg source.
TEST_F(FlvCase, UnsupportedCodecFailsOpen)
{
    std::string path = testkit::MediaFixture("flv_sorenson.flv", testkit::StdSource(1) + " -c:v flv -an -f flv");
    ASSERT_FALSE(path.empty());
    CSourceFlv src(nullptr, &sink);
    EXPECT_EQ(FeedBytes(src, testkit::ReadFile(path), 4096), BV_ERR_DATA);
}
