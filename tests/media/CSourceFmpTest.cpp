#include <gtest/gtest.h>

#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "media/containers/CSourceFmp.h"
#include "tests/kit/TestKit.h"
#include "tests/media/SambaServer.h"
#include "tests/media/SourceSink.h"

using namespace srctest;

namespace {

// Pulls until the end; answers the number of pulls.
int PullAll(CSourceFmp& src)
{
    int n = 0;
    int32_t rc;
    while ((rc = src.PullNext(nullptr, nullptr, nullptr)) != BV_ERR_EOS && n < 100000)
        n++;
    return n;
}

// Our video and audio packets against ffprobe's list of the same file.
void ExpectMatchesProbe(RecordSink& sink, const std::string& path)
{
    auto probe = Probe(path);
    for (auto [type, name] : {std::pair<int, const char*>{BV_STREAM_VIDEO, "video"}, {BV_STREAM_AUDIO, "audio"}}) {
        auto mine = sink.Media(type);
        auto theirs = ProbeOf(probe, name);
        ASSERT_EQ(mine.size(), theirs.size()) << name;
        for (size_t i = 0; i < mine.size(); i++) {
            ASSERT_EQ((int32_t)mine[i].data.size(), theirs[i].size) << name << i;
            ASSERT_EQ(mine[i].pts, theirs[i].ptsMs) << name << i;
        }
    }
}

}  // namespace

// MKV with VP9 and Opus through the own I/O over a local file, against ffprobe.
TEST(SourceFmp, MkvMatchesProbe)
{
    std::string path = testkit::MediaFixture(
        "fmp_vp9_opus.mkv", testkit::StdSource(2) + " -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 -c:a libopus");
    ASSERT_FALSE(path.empty());
    RecordSink sink;
    CSourceFmp src(nullptr, &sink);
    ASSERT_EQ(src.OpenSelf(path.c_str()), BV_OK);
    const Seen* v = sink.FindConfig(BV_STREAM_VIDEO);
    const Seen* a = sink.FindConfig(BV_STREAM_AUDIO);
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->video.m_nCodec, BV_CODEC_FFMPEG);
    EXPECT_NE(v->video.m_pStream, nullptr);
    EXPECT_EQ(v->video.m_nWidth, 640);
    EXPECT_EQ(a->audio.m_nCodec, BV_CODEC_FFMPEG);
    EXPECT_EQ(a->audio.m_nSampleRate, 48000);
    EXPECT_NEAR((double)src.GetDuration(), 2000.0, 100.0);
    PullAll(src);
    ExpectMatchesProbe(sink, path);
    auto all = sink.Snapshot();
    EXPECT_TRUE(all.back().flags & BV_PKT_END);
    EXPECT_EQ(src.PullNext(nullptr, nullptr, nullptr), BV_ERR_EOS);
}

TEST(SourceFmp, CodecMappingAndConfiguration)
{
    struct Case
    {
        const char* name;
        const char* args;
        int32_t codec;
    } cases[] = {
        {"fmp_mpeg4.avi", "-c:v mpeg4 -an", BV_CODEC_FFMPEG},
        {"fmp_h264.mp4", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -an", BV_CODEC_H264},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = testkit::MediaFixture(c.name, testkit::StdSource(1) + " " + c.args);
        ASSERT_FALSE(path.empty());
        RecordSink sink;
        CSourceFmp src(nullptr, &sink);
        ASSERT_EQ(src.OpenSelf(path.c_str()), BV_OK);
        const Seen* v = sink.FindConfig(BV_STREAM_VIDEO);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->video.m_nCodec, c.codec);
        if (c.codec == BV_CODEC_H264) {
            ASSERT_FALSE(v->config.empty());
            EXPECT_EQ(v->config[0], 1);   // avcC
        }
        EXPECT_EQ(sink.FindConfig(BV_STREAM_AUDIO), nullptr);
        EXPECT_GT(PullAll(src), 20);
    }
    EXPECT_EQ(CSourceFmp::MapVideoCodec(AV_CODEC_ID_AV1), BV_CODEC_AV1);
    EXPECT_EQ(CSourceFmp::MapAudioCodec(AV_CODEC_ID_MP3), BV_CODEC_MP3);
    EXPECT_EQ(CSourceFmp::MapAudioCodec(AV_CODEC_ID_OPUS), BV_CODEC_FFMPEG);
}

// A raw H.264 stream goes to libavformat, which may open it as a file and nothing else.
TEST(SourceFmp, RawStreamOpenedByLibavformat)
{
    std::string path = testkit::MediaFixture("fmp_raw.h264", testkit::StdSource(1) +
                                                                " -c:v libx264 -preset veryfast -pix_fmt yuv420p -an -f h264");
    ASSERT_FALSE(path.empty());
    RecordSink sink;
    CSourceFmp src(nullptr, &sink);
    ASSERT_EQ(src.OpenSelf(path.c_str()), BV_OK);
    EXPECT_GT(PullAll(src), 20);
    EXPECT_STREQ(CSourceFmp::ProtocolWhitelist("rtmp://127.0.0.1/a"), "rtsp,rtmp,rtp,udp,tcp,tls");
    EXPECT_STREQ(CSourceFmp::ProtocolWhitelist("/x.h264"), "file");
    // An http URL hidden behind a raw-stream name is not fetched by libavformat.
    CSourceFmp other(nullptr, &sink);
    EXPECT_EQ(other.OpenSelf("concat:http://127.0.0.1:1/a.h264"), BV_ERR_FAILED);
}

// The scan for the missing duration of a raw stream reads a context of its
// own: the reader still gets every picture, whoever wins the race.
TEST(SourceFmp, DurationScanOfRawStreamLeavesTheReaderWhereItIs)
{
    for (const char* name : {"fmp_scan.h264", "fmp_scan.hevc"}) {
        SCOPED_TRACE(name);
        bool bHevc = std::string(name).find("hevc") != std::string::npos;
        std::string path = testkit::MediaFixture(
            name, testkit::StdSource(2) + (bHevc ? " -c:v libx265 -preset ultrafast -x265-params log-level=error -an -f hevc"
                                                 : " -c:v libx264 -preset veryfast -pix_fmt yuv420p -an -f h264"));
        ASSERT_FALSE(path.empty());
        RecordSink sink;
        CSourceFmp src(nullptr, &sink);
        ASSERT_EQ(src.OpenSelf(path.c_str()), BV_OK);
        PullAll(src);
        EXPECT_EQ(sink.Media(BV_STREAM_VIDEO).size(), 50u);
        testkit::WaitFor([&] { return src.GetDuration() > 1; }, 5000);
        EXPECT_NEAR((double)src.GetDuration(), 2000.0, 100.0);
    }
}

// A packet without any time stamp advances by its own duration, else a frame
// of its stream, else 40 ms.
TEST(SourceFmp, StepForPacketsWithoutTime)
{
    AVFormatContext* fc = avformat_alloc_context();
    AVStream* v = avformat_new_stream(fc, nullptr);
    v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    v->time_base = AVRational{1, 90000};
    AVStream* a = avformat_new_stream(fc, nullptr);
    a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    a->time_base = AVRational{1, 90000};
    AVPacket* pk = av_packet_alloc();
    struct Case
    {
        AVStream* st;
        int64_t duration;
        AVRational rate;
        int frameSize;
        int64_t step;
    } cases[] = {
        {v, 3000, {25, 1}, 0, 33},          // the packet's own duration
        {v, 0, {30, 1}, 0, 33},             // the stream's frame rate
        {v, 0, {30000, 1001}, 0, 33},
        {v, 0, {25, 1}, 0, 40},
        {v, 0, {0, 1}, 0, 40},              // nothing known
        {a, 0, {0, 1}, 1152, 24},           // an audio frame at 48 kHz
        {a, 0, {0, 1}, 0, 40},
    };
    a->codecpar->sample_rate = 48000;
    for (const Case& c : cases) {
        pk->duration = c.duration;
        c.st->avg_frame_rate = c.rate;
        c.st->r_frame_rate = c.rate;
        c.st->codecpar->frame_size = c.frameSize;
        EXPECT_EQ(CSourceFmp::NoTimeStep(pk, c.st), c.step) << c.duration << " " << c.rate.num << " " << c.frameSize;
    }
    av_packet_free(&pk);
    avformat_free_context(fc);
}

// Vorbis pages full of empty packets (a clip from a Debian package): libavformat
// counts each empty packet as a whole frame, so its times run ahead and jump
// back at every page. The empty packets are dropped and the audio is timed by
// its packets' durations, from 0 and, after a seek, from the first picture.
TEST(SourceFmp, OggAudioWithEmptyPacketsIsTimedByItsDurations)
{
    std::string root = testkit::DebianPackage("forensics-samples-files");
    ASSERT_FALSE(root.empty());
    std::string path = root + "/usr/share/forensics-samples/original-files/movie2/movie-hello.ogg";
    RecordSink sink;
    CSourceFmp src(nullptr, &sink);
    ASSERT_EQ(src.OpenSelf(path.c_str()), BV_OK);
    PullAll(src);
    std::vector<Seen> audio = sink.Media(BV_STREAM_AUDIO);
    ASSERT_GT(audio.size(), 600u);
    EXPECT_EQ(audio.front().pts, 0);
    for (size_t i = 1; i < audio.size(); i++) {
        ASSERT_FALSE(audio[i].data.empty()) << i;
        // 1024 samples at 48 kHz are 21.3 ms: one step, never a jump.
        ASSERT_GE(audio[i].pts, audio[i - 1].pts) << i;
        ASSERT_LE(audio[i].pts, audio[i - 1].pts + 22) << i;
    }
    // 395328 samples decoded (ffmpeg): 8236 ms.
    EXPECT_NEAR(double(audio.back().pts + audio.back().duration), 8236.0, 25.0);

    const size_t nBefore = sink.Snapshot().size();
    src.Seek(4000);
    for (int i = 0; i < 200; i++)
        src.PullNext(nullptr, nullptr, nullptr);
    std::vector<Seen> after = sink.Snapshot();
    int64_t llVideo = -1, llAudio = -1;
    for (size_t i = nBefore; i < after.size(); i++) {
        const Seen& s = after[i];
        if (s.flags & (BV_PKT_CONFIG | BV_PKT_END | BV_PKT_SEEK | BV_PKT_RESET))
            continue;
        if (s.type == BV_STREAM_VIDEO && llVideo < 0)
            llVideo = s.pts;
        if (s.type == BV_STREAM_AUDIO && llAudio < 0)
            llAudio = s.pts;
    }
    ASSERT_GE(llVideo, 3000);
    EXPECT_EQ(llAudio, llVideo);
}

// Ogg made by the ffmpeg CLI has no empty packets: its times stay libavformat's.
TEST(SourceFmp, OggMatchesProbe)
{
    std::string path = testkit::MediaFixture(
        "fmp_theora_vorbis.ogg", testkit::StdSource(2) + " -c:v libtheora -g 25 -c:a libvorbis");
    ASSERT_FALSE(path.empty());
    RecordSink sink;
    CSourceFmp src(nullptr, &sink);
    ASSERT_EQ(src.OpenSelf(path.c_str()), BV_OK);
    PullAll(src);
    ExpectMatchesProbe(sink, path);
}

// mov_text: the 2-byte length is skipped; the text reaches the sink.
TEST(SourceFmp, MovTextSubtitles)
{
    testkit::TempDir dir;
    std::string srt = dir.File("s.srt");
    testkit::WriteFile(srt, "1\n00:00:00,200 --> 00:00:00,800\nhello\n\n");
    std::string path = testkit::MediaFixture(
        "fmp_movtext.mp4", testkit::StdSource(1) + " -i '" + srt +
                               "' -t 1 -map 0:v -map 2:s -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:s mov_text");
    ASSERT_FALSE(path.empty());
    RecordSink sink;
    CSourceFmp src(nullptr, &sink);
    ASSERT_EQ(src.OpenSelf(path.c_str()), BV_OK);
    EXPECT_GE(src.GetSubtitleStream(), 0);
    PullAll(src);
    auto subs = sink.Media(BV_STREAM_SUBTITLE);
    ASSERT_FALSE(subs.empty());
    EXPECT_EQ(std::string(subs[0].data.begin(), subs[0].data.end()), "hello");
    EXPECT_EQ(subs[0].pts, 200);
    EXPECT_EQ(subs[0].duration, 600);
}

TEST(SourceFmp, OpenFailuresAndIdleSeek)
{
    RecordSink sink;
    CSourceFmp missing(nullptr, &sink);
    EXPECT_EQ(missing.OpenSelf("/nonexistent/file.mkv"), BV_ERR_FAILED);
    EXPECT_EQ(missing.PullNext(nullptr, nullptr, nullptr), BV_ERR_STATE);
    EXPECT_EQ(missing.Seek(1000), 0);   // no duration: nothing to do
    testkit::TempDir dir;
    testkit::WriteFile(dir.File("junk.bin"), std::string(4096, '\x11'));
    CSourceFmp junk(nullptr, &sink);
    EXPECT_EQ(junk.OpenSelf(dir.File("junk.bin").c_str()), BV_ERR_FAILED);
}

// Over HTTP on loopback through the network file.
TEST(SourceFmp, HttpThroughNetworkFile)
{
    std::string path = testkit::MediaFixture(
        "fmp_vp9_opus.mkv", testkit::StdSource(2) + " -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 -c:a libopus");
    std::string body = testkit::ReadFile(path);
    testkit::LoopbackServer server;
    server.Http().Get("/a.mkv", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "video/x-matroska");
    });
    ASSERT_TRUE(server.Start());
    CBaseInst inst;
    inst.SetStatus(BV_STATUS_PLAYING);
    RecordSink sink;
    CSourceFmp src(&inst, &sink);
    ASSERT_EQ(src.OpenSelf(server.Url("/a.mkv").c_str()), BV_OK);
    PullAll(src);
    EXPECT_EQ(sink.Media(BV_STREAM_VIDEO).size(), ProbeOf(Probe(path), "video").size());
    // A seek goes back through the network file.
    EXPECT_EQ(src.Seek(1000), 0);
    sink.seen.clear();
    PullAll(src);
    auto video = sink.Media(BV_STREAM_VIDEO);
    ASSERT_FALSE(video.empty());
    EXPECT_LE(video[0].pts, 1000);
    EXPECT_GE(video[0].pts, 0);
}

// Over SMB from a private smbd on loopback through the SMB file, seek included.
TEST(SourceFmp, SmbThroughNetworkFile)
{
    std::string path = testkit::MediaFixture(
        "fmp_vp9_opus.mkv", testkit::StdSource(2) + " -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 -c:a libopus");
    ASSERT_FALSE(path.empty());
    mediatest::SambaServer smb;
    ASSERT_TRUE(smb.Start()) << smb.Log();
    testkit::WriteFile(smb.MediaDir() + "/a.mkv", testkit::ReadFile(path));
    CBaseInst inst;
    inst.SetStatus(BV_STATUS_PLAYING);
    RecordSink sink;
    CSourceFmp src(&inst, &sink);
    ASSERT_EQ(src.OpenSelf(smb.Url("media", "a.mkv").c_str()), BV_OK);
    EXPECT_NEAR((double)src.GetDuration(), 2000.0, 100.0);
    PullAll(src);
    ExpectMatchesProbe(sink, path);
    EXPECT_EQ(src.Seek(1000), 0);
    sink.seen.clear();
    PullAll(src);
    auto video = sink.Media(BV_STREAM_VIDEO);
    ASSERT_FALSE(video.empty());
    EXPECT_LE(video[0].pts, 1000);
    EXPECT_GT(video[0].pts, 0);

    CSourceFmp missing(&inst, &sink);
    EXPECT_EQ(missing.OpenSelf(smb.Url("media", "none.mkv").c_str()), BV_ERR_FAILED);
}
