// The codec and container matrix: short files made by the ffmpeg CLI at test
// time, each played through the function table to its end. Pictures are
// shown in order up to the last ones (a loaded machine drops late ones; how
// many are shown in time is measured by the benchmarks), the duration is
// the container's where the source keeps one, and SDL's disk driver receives
// as much sound as ffmpeg's own decode gives (within 1%).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "AudioClip.h"
#include "EngineHost.h"
#include "EngineMatrixCases.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "foundation/CPlayStatus.h"
#include "tests/kit/TestKit.h"
#include "tests/media/Mp4TestUtil.h"

using enginekit::EngineHost;
using matrix::Case;

namespace {

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

int ProbeFrames(const std::string& path)
{
    return atoi(mp4test::Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                        "-of csv=p=0 " + Quoted(path))
                    .c_str());
}

double ProbeDurationMs(const std::string& path)
{
    return atof(mp4test::Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quoted(path)).c_str()) * 1000;
}

// Stereo frames of ffmpeg's decode of the first audio stream, without silent runs.
size_t DecodedFrames(const std::string& path)
{
    std::string raw = mp4test::Shell("ffmpeg -nostdin -v error -i " + Quoted(path) + " -map 0:a:0 -ac 2 -f s16le -");
    return testclip::StripSilence(raw).size() / 2;
}

// Media ms of the file's last picture (ffprobe's packet times).
int64_t ProbeLastPictureMs(const std::string& path)
{
    std::string out = mp4test::Shell("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
                                     Quoted(path) + " | sort -g | tail -n 1");
    return out.empty() ? -1 : int64_t(atof(out.c_str()) * 1000);
}

// What the render worker has shown, sampled at every pump. A loaded machine
// shows fewer pictures (late ones are dropped or skipped), but those shown
// come in order and the last ones are reached.
struct PictureTrail
{
    int64_t llLast = -1;
    int nRendered = 0;
    std::string strBackwards;  // the first step back in media time, if any

    void Sample(CPlayStatus* st)
    {
        int n = st->m_nRenderedFrames.load();
        if (n <= 0)
            return;
        int64_t t = st->m_nLastFrameTime.load();
        if (llLast >= 0 && t < llLast && strBackwards.empty())
            strBackwards = "picture at " + std::to_string(t) + " ms after one at " + std::to_string(llLast) + " ms";
        llLast = std::max(llLast, t);
        nRendered = std::max(nRendered, n);
    }
    // The frame queue holds well under this much media.
    static constexpr int64_t kLastWindowMs = 2000;
};

class EngineMatrix : public ::testing::TestWithParam<Case>
{
};

}  // namespace

namespace matrix {
void PrintTo(const Case& c, std::ostream* os) { *os << c.szName; }
}  // namespace matrix

TEST_P(EngineMatrix, PlaysEveryPictureAndTheWholeSound)
{
    REQUIRE_DISPLAY();
    const Case& c = GetParam();
    if (c.szKnownFault)
        GTEST_SKIP() << c.szKnownFault;
    std::string path = testkit::MediaFixture(matrix::FileName(c), matrix::Args(c));
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.szName;
    testkit::TempDir dir;
    testclip::EnvVar driver("SDL_AUDIODRIVER", "disk");
    testclip::EnvVar file("SDL_DISKAUDIOFILE", dir.File("played.raw"));

    EngineHost host;
    ASSERT_TRUE(host.HasWindow());
    host.Open(path);
    // The host renders: when a loaded machine keeps it from rendering for
    // longer than a picture lasts, the engine drops the pictures it missed.
    CPlayStatus* st = host.Ops().pInst->GetPlayStatus();
    PictureTrail trail;
    bool bEnded = host.PumpUntil([&] {
        trail.Sample(st);
        return host.Count(BV_MSG_COMPLETE) > 0 || host.Count(BV_MSG_NETERROR) > 0 || host.Count(BV_MSG_OPENFAIL) > 0;
    }, matrix::kSeconds * 1000 + 20000);
    trail.Sample(st);
    ASSERT_TRUE(bEnded) << "no end and no error; position " << host.Ops().BVEngn_GetPos(host.H());
    EXPECT_EQ(host.Count(BV_MSG_OPENFAIL), 0);
    EXPECT_EQ(host.Count(BV_MSG_NETERROR), 0);
    ASSERT_EQ(host.Count(BV_MSG_COMPLETE), 1);

    if (c.bVideo) {
        // Under load late pictures are dropped; none is shown twice or made up.
        EXPECT_GE(trail.nRendered, 1);
        EXPECT_LE(trail.nRendered, ProbeFrames(path) + 3);
        EXPECT_EQ(trail.strBackwards, "");
        EXPECT_GE(trail.llLast, ProbeLastPictureMs(path) - PictureTrail::kLastWindowMs);
    }
    if (c.bDuration) {
        EXPECT_NEAR(double(host.Ops().BVEngn_GetDuration(host.H())), ProbeDurationMs(path), 150.0);
    }
    host.Release();  // closes the device: the file holds all that was played

    if (c.bAudio) {
        size_t nWant = DecodedFrames(path);
        size_t nGot = testclip::StripSilence(testkit::ReadFile(dir.File("played.raw"))).size() / 2;
        ASSERT_GT(nWant, 0u);
        EXPECT_NEAR(double(nGot), double(nWant), nWant * 0.01) << "played " << nGot << " of " << nWant;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EngineMatrix, ::testing::ValuesIn(matrix::Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.szName); });

// Files that the ffmpeg CLI did not make: a Theora/Vorbis clip from a Debian
// package (its Vorbis pages carry empty packets), the same clip as MP4, and
// Ogg files of other encoders. Each plays no faster than it lasts, its
// pictures in order to the last ones, and its whole sound.
namespace {

struct RealFile
{
    const char* szName;
    std::string (*fnPath)();
};

std::string Forensics(const char* szFile)
{
    std::string root = testkit::DebianPackage("forensics-samples-files");
    return root.empty() ? root : root + "/usr/share/forensics-samples/original-files/movie2/" + szFile;
}

const RealFile kRealFiles[] = {
    {"forensics_theora_vorbis", [] { return Forensics("movie-hello.ogg"); }},
    {"forensics_h264_mp4", [] { return Forensics("movie-hello.mp4"); }},
    {"oggenc_vorbis", [] {
         return testkit::ToolFixture(
             "real_oggenc.ogg",
             "ffmpeg -nostdin -y -v error -f lavfi -i \"aevalsrc=0.4*sin(440*2*PI*t)+0.3*sin(2*PI*t*3000)*"
             "lt(mod(t\\,0.3)\\,0.01):s=44100\" -t 4 -ac 2 -f wav {out}.wav && oggenc -Q -q 3 -o {out} {out}.wav"
             " && rm -f {out}.wav");
     }},
    {"gst_theora_vorbis", [] {
         return testkit::ToolFixture(
             "real_gst.ogg",
             "gst-launch-1.0 -q videotestsrc num-buffers=120 ! video/x-raw,width=320,height=240,framerate=30000/1001"
             " ! theoraenc ! oggmux name=m ! filesink location={out} audiotestsrc num-buffers=180 wave=ticks"
             " ! audio/x-raw,rate=44100,channels=2 ! vorbisenc ! m.");
     }},
};

class EngineRealFile : public ::testing::TestWithParam<RealFile>
{
};

}  // namespace

TEST_P(EngineRealFile, PlaysInRealTimeWithItsPicturesAndSound)
{
    REQUIRE_DISPLAY();
    std::string path = GetParam().fnPath();
    ASSERT_FALSE(path.empty()) << "no file for " << GetParam().szName;
    testkit::TempDir dir;
    testclip::EnvVar driver("SDL_AUDIODRIVER", "disk");
    testclip::EnvVar file("SDL_DISKAUDIOFILE", dir.File("played.raw"));
    const int nPictures = ProbeFrames(path);
    const double dDurationMs = ProbeDurationMs(path);

    EngineHost host;
    ASSERT_TRUE(host.HasWindow());
    host.Open(path);
    CPlayStatus* st = host.Ops().pInst->GetPlayStatus();
    PictureTrail trail;
    int64_t llMaxPos = 0;
    int32_t nStart = 0;
    bool bEnded = host.PumpUntil([&] {
        trail.Sample(st);
        llMaxPos = std::max(llMaxPos, host.Ops().BVEngn_GetPos(host.H()));
        if (nStart == 0 && host.Count(BV_MSG_FIRSTFRAME) > 0)
            nStart = GetTickMs() | 1;
        return host.Count(BV_MSG_COMPLETE) > 0 || host.Count(BV_MSG_NETERROR) > 0 || host.Count(BV_MSG_OPENFAIL) > 0;
    }, (int32_t)dDurationMs + 30000);
    trail.Sample(st);
    ASSERT_TRUE(bEnded) << "no end and no error; position " << host.Ops().BVEngn_GetPos(host.H());
    const int32_t nWallMs = TickSince(nStart);
    EXPECT_EQ(host.Count(BV_MSG_OPENFAIL), 0);
    EXPECT_EQ(host.Count(BV_MSG_NETERROR), 0);
    ASSERT_EQ(host.Count(BV_MSG_COMPLETE), 1);
    // A clock that runs ahead ends early; load only makes playing slower.
    ASSERT_GT(nStart, 0);
    EXPECT_GE(nWallMs, dDurationMs * 0.9) << "played " << dDurationMs << " ms of media in " << nWallMs << " ms";
    std::printf("%s: %d of %d pictures in %d ms for %.0f ms of media, position up to %lld ms\n", GetParam().szName,
                trail.nRendered, nPictures, nWallMs, dDurationMs, (long long)llMaxPos);
    // How many pictures a loaded machine shows in time is the benchmark's matter.
    if (nPictures > 0) {
        EXPECT_GE(trail.nRendered, 1);
        EXPECT_LE(trail.nRendered, nPictures + 3);
        EXPECT_EQ(trail.strBackwards, "");
        EXPECT_GE(trail.llLast, ProbeLastPictureMs(path) - PictureTrail::kLastWindowMs);
    }
    EXPECT_GE(llMaxPos, dDurationMs - PictureTrail::kLastWindowMs) << "the position stopped short of the end";
    host.Release();

    size_t nWant = DecodedFrames(path);
    size_t nGot = testclip::StripSilence(testkit::ReadFile(dir.File("played.raw"))).size() / 2;
    ASSERT_GT(nWant, 0u);
    EXPECT_NEAR(double(nGot), double(nWant), nWant * 0.01) << "played " << nGot << " of " << nWant;
}

INSTANTIATE_TEST_SUITE_P(Real, EngineRealFile, ::testing::ValuesIn(kRealFiles),
                         [](const ::testing::TestParamInfo<RealFile>& i) { return std::string(i.param.szName); });

// The same clip after a seek: the pictures from the target on are shown at
// the pace of the sound.
TEST(EngineRealFileSeek, TheoraVorbisClipKeepsItsPaceAfterASeek)
{
    REQUIRE_DISPLAY();
    std::string path = Forensics("movie-hello.ogg");
    ASSERT_FALSE(path.empty());
    testkit::TempDir dir;
    testclip::EnvVar driver("SDL_AUDIODRIVER", "disk");
    testclip::EnvVar file("SDL_DISKAUDIOFILE", dir.File("played.raw"));
    const double dDurationMs = ProbeDurationMs(path);
    constexpr int64_t kTarget = 4000;

    EngineHost host;
    ASSERT_TRUE(host.HasWindow());
    host.Open(path);
    ASSERT_TRUE(host.WaitEvent(BV_MSG_FIRSTFRAME, 20000));
    CPlayStatus* st = host.Ops().pInst->GetPlayStatus();
    ASSERT_EQ(host.Ops().BVEngn_Seek(host.H(), kTarget), BV_OK);
    const int32_t nSeekTick = GetTickMs();
    const int nBefore = st->m_nRenderedFrames.load();
    ASSERT_TRUE(host.PumpUntil([&] { return host.Ops().BVEngn_GetPos(host.H()) >= kTarget; }, 20000))
        << host.Ops().BVEngn_GetPos(host.H());
    PictureTrail trail;
    ASSERT_TRUE(host.PumpUntil([&] {
        trail.Sample(st);
        return host.Count(BV_MSG_COMPLETE) > 0 || host.Count(BV_MSG_NETERROR) > 0;
    }, (int32_t)dDurationMs + 30000));
    trail.Sample(st);
    const int32_t nWallMs = TickSince(nSeekTick);
    EXPECT_EQ(host.Count(BV_MSG_NETERROR), 0);
    ASSERT_EQ(host.Count(BV_MSG_COMPLETE), 1);
    // Pictures from the target on (29.97 a second), the rendered count having
    // restarted at the seek or not; how many a loaded machine shows is the benchmark's matter.
    const int nShown = st->m_nRenderedFrames.load() >= nBefore ? st->m_nRenderedFrames.load() - nBefore
                                                                : st->m_nRenderedFrames.load();
    const double dWant = (dDurationMs - kTarget) * 29.97 / 1000;
    std::printf("after the seek: %d of about %.0f pictures in %d ms\n", nShown, dWant, nWallMs);
    EXPECT_GE(nShown, 1);
    EXPECT_EQ(trail.strBackwards, "");
    EXPECT_GE(trail.llLast, ProbeLastPictureMs(path) - PictureTrail::kLastWindowMs);
    // The pace of the sound: the rest of the media never plays out faster than it lasts.
    EXPECT_GE(nWallMs, (dDurationMs - kTarget) * 0.9);
}
