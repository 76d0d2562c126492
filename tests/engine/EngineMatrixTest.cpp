// The codec and container matrix: short files made by the ffmpeg CLI at test
// time, each played through the function table to its end. Every picture
// ffprobe counts is shown (within a few dropped under load), the duration is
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
    int32_t nLastPump = GetTickMs(), nLateMs = 0;
    bool bEnded = host.PumpUntil([&] {
        nLateMs += std::max(0, TickSince(nLastPump) - 40);
        nLastPump = GetTickMs();
        return host.Count(BV_MSG_COMPLETE) > 0 || host.Count(BV_MSG_NETERROR) > 0 || host.Count(BV_MSG_OPENFAIL) > 0;
    }, matrix::kSeconds * 1000 + 20000);
    ASSERT_TRUE(bEnded) << "no end and no error; position " << host.Ops().BVEngn_GetPos(host.H());
    EXPECT_EQ(host.Count(BV_MSG_OPENFAIL), 0);
    EXPECT_EQ(host.Count(BV_MSG_NETERROR), 0);
    ASSERT_EQ(host.Count(BV_MSG_COMPLETE), 1);

    CPlayStatus* st = host.Ops().pInst->GetPlayStatus();
    if (c.bVideo) {
        EXPECT_NEAR(st->m_nRenderedFrames.load(), ProbeFrames(path), 3 + nLateMs / 40) << "host late " << nLateMs << " ms";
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
