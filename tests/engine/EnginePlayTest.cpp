// Media played end to end through the C function table alone, with the host
// driving rendering as the application does: local files, loopback HTTP
// with a dropped connection, and seeks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "EngineHost.h"
#include "foundation/BVUtilTime.h"
#include "tests/kit/TestKit.h"
#include "tests/media/DownTestKit.h"

using enginekit::EngineHost;

namespace {

const std::string kH264Aac = " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac";

// 10 s, moov at the end (no faststart).
std::string Clip10()
{
    return testkit::MediaFixture("engine_10s.mp4", testkit::StdSource(10) + kH264Aac);
}

// 60 s of a small picture: more packets than the players keep.
std::string Clip60()
{
    return testkit::MediaFixture("engine_60s.mp4",
                                 "-f lavfi -i testsrc2=size=160x90:rate=25 -f lavfi -i "
                                 "sine=frequency=440:sample_rate=48000 -t 60" + kH264Aac + " -g 25");
}

// 16 s of noisy picture at about 22 Mbit/s: over 32 MiB, so the cloud-drive
// downloader hands everything after its first block to range workers.
std::string CloudClip()
{
    return testkit::MediaFixture("engine_cloud_16s.mp4",
                                 testkit::StdSource(16) + " -vf noise=alls=30:allf=t -c:v libx264 -preset ultrafast"
                                 " -b:v 22M -maxrate 22M -bufsize 8M -pix_fmt yuv420p -c:a aac -movflags +faststart");
}

// Waits for the open to reach playing with its first picture.
bool StartPlaying(EngineHost& host, const std::string& strUrl)
{
    host.Open(strUrl);
    return host.PumpUntil([&] { return host.Count(BV_MSG_FIRSTFRAME) > 0 &&
                                       host.Ops().BVEngn_GetStatus(host.H()) == BV_STATUS_PLAYING; },
                          10000);
}

int64_t Pos(EngineHost& host)
{
    return host.Ops().BVEngn_GetPos(host.H());
}

bool HasPositionEvent(EngineHost& host, int64_t llTarget)
{
    for (const auto& e : host.EventsOf(BV_MSG_POSITION)) {
        if (e.nB == llTarget)
            return true;
    }
    return false;
}

// Queued events of one id replace each other, so under load the exact value
// posted after a seek may be overtaken by a later one: accept a short window.
bool HasEventNear(EngineHost& host, uint32_t nId, int64_t llFrom, int64_t llSpan)
{
    for (const auto& e : host.EventsOf(nId)) {
        if (e.nB >= llFrom && e.nB < llFrom + llSpan)
            return true;
    }
    return false;
}

// The largest buffered amount announced so far.
int64_t MaxBuffered(EngineHost& host)
{
    int64_t llMax = -1;
    for (const auto& e : host.EventsOf(BV_MSG_BUFFERED))
        llMax = std::max(llMax, e.nB);
    return llMax;
}

// The events nLater that arrived after the first event nId whose value lies
// in [llFrom, llFrom + llSpan).
std::vector<enginekit::Event> EventsAfter(EngineHost& host, uint32_t nId, int64_t llFrom, int64_t llSpan,
                                          uint32_t nLater)
{
    std::vector<enginekit::Event> v;
    bool bSeen = false;
    for (const auto& e : host.Events()) {
        if (bSeen && e.nId == nLater)
            v.push_back(e);
        bSeen = bSeen || (e.nId == nId && e.nB >= llFrom && e.nB < llFrom + llSpan);
    }
    return v;
}

// Plays a prepared open to its end and checks the event road.
void ExpectPlayedThrough(EngineHost& host, int64_t llDurationMs, int32_t nOpenTick)
{
    ASSERT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_COMPLETE) > 0; }, int32_t(llDurationMs) + 15000));
    int32_t nWall = TickSince(nOpenTick);
    host.PumpFor(600);
    EXPECT_EQ(host.Count(BV_MSG_COMPLETE), 1);
    // Not faster than it lasts; how much slower a loaded machine plays is the
    // benchmark's matter (the wait above only ends a hang).
    EXPECT_GT(nWall, llDurationMs - 1500);

    std::vector<uint32_t> v = host.Milestones();
    auto at = [&](uint32_t nId) { return std::find(v.begin(), v.end(), nId) - v.begin(); };
    ASSERT_LT(size_t(at(BV_MSG_FORMAT)), v.size());
    EXPECT_LT(at(BV_MSG_FORMAT), at(BV_MSG_DURATION));
    EXPECT_LT(at(BV_MSG_DURATION), at(BV_MSG_FIRSTFRAME));
    EXPECT_LT(at(BV_MSG_FIRSTFRAME), at(BV_MSG_COMPLETE));
    EXPECT_EQ(v.back(), BV_MSG_COMPLETE);

    auto vDur = host.EventsOf(BV_MSG_DURATION);
    ASSERT_EQ(vDur.size(), 1u);
    EXPECT_EQ(vDur[0].nA, 0);
    EXPECT_NEAR(double(vDur[0].nB), double(llDurationMs), 100.0);
    EXPECT_EQ(host.EventsOf(BV_MSG_FORMAT)[0].nA, 0);  // not live
    EXPECT_TRUE(host.Has(BV_MSG_STATUS, BV_STATUS_PLAYING));

    // Positions move forward and end near the duration.
    auto vPos = host.EventsOf(BV_MSG_POSITION);
    ASSERT_GT(vPos.size(), 5u);
    int nBack = 0;
    for (size_t i = 1; i < vPos.size(); i++)
        nBack += vPos[i].nB < vPos[i - 1].nB ? 1 : 0;
    EXPECT_EQ(nBack, 0);
    EXPECT_GT(vPos.back().nB, llDurationMs - 1000);
    auto vFirst = host.EventsOf(BV_MSG_FIRSTFRAME);
    EXPECT_EQ(vFirst[0].nB, (int64_t(640) << 32) + 360);
}

}  // namespace

TEST(EnginePlay, LocalFileWithIndexAtTheEndPlaysToCompletion)
{
    REQUIRE_DISPLAY();
    std::string strClip = Clip10();
    ASSERT_FALSE(strClip.empty());
    EngineHost host;
    ASSERT_TRUE(host.HasWindow());
    int32_t nOpen = GetTickMs();
    host.Open(strClip);
    ExpectPlayedThrough(host, 10000, nOpen);
    int32_t nFormat = 0;
    EXPECT_EQ(host.Ops().BVEngn_GetParam(host.H(), BV_PARAM_FORMAT, 0, &nFormat), BV_OK);
    EXPECT_EQ(nFormat, BV_FORMAT_MP4);
    EXPECT_EQ(host.Ops().BVEngn_GetDuration(host.H()), host.EventsOf(BV_MSG_DURATION)[0].nB);
}

TEST(EnginePlay, LoopbackHttpPlaysToCompletionAndSurvivesADroppedConnection)
{
    REQUIRE_DISPLAY();
    std::string strData = testkit::ReadFile(Clip10());
    ASSERT_FALSE(strData.empty());
    testkit::LoopbackServer server;
    server.Http().Get("/clip.mp4", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(strData, "video/mp4");
    });
    // The first full-body request is cut half way; every later one is served.
    std::atomic<int> nDropped{0};
    std::atomic<int> nRequests{0};
    server.Http().Get("/drop.mp4", [&](const httplib::Request& req, httplib::Response& res) {
        nRequests++;
        bool bDrop = nDropped == 0 && !req.has_header("Range");
        if (bDrop)
            nDropped++;
        res.set_content(strData, "video/mp4");
        if (bDrop) {
            size_t nHalf = strData.size() / 2;
            res.set_content_provider(strData.size(), "video/mp4",
                                     [&, nHalf](size_t nOffset, size_t nLength, httplib::DataSink& sink) {
                                         if (nOffset >= nHalf)
                                             return false;
                                         sink.write(strData.data() + nOffset, std::min(nLength, nHalf - nOffset));
                                         return true;
                                     });
        }
    });
    ASSERT_TRUE(server.Start());
    {
        EngineHost host;
        int32_t nOpen = GetTickMs();
        host.Open(server.Url("/clip.mp4"));
        ExpectPlayedThrough(host, 10000, nOpen);
    }
    {
        EngineHost host;
        int32_t nOpen = GetTickMs();
        host.Open(server.Url("/drop.mp4"));
        ExpectPlayedThrough(host, 10000, nOpen);
        EXPECT_EQ(nDropped.load(), 1);
        EXPECT_EQ(host.Count(BV_MSG_NETERROR), 0);
        EXPECT_GE(nRequests.load(), 2);
    }
}

// The clip is served at about six times its own rate: what the players hold
// grows at a known pace, and an open cannot swallow the whole clip before it
// plays, however slowly a loaded machine gets there.
TEST(EnginePlay, SeeksInsideAndOutsideTheBuffer)
{
    REQUIRE_DISPLAY();
    std::string strData = testkit::ReadFile(Clip60());
    ASSERT_FALSE(strData.empty());
    testkit::LoopbackServer server;
    server.Http().Get("/clip.mp4", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(strData.size(), "video/mp4",
                                 [&](size_t nOffset, size_t nLength, httplib::DataSink& sink) {
                                     SleepMs(100);
                                     return sink.write(strData.data() + nOffset, std::min<size_t>(nLength, 16384));
                                 });
    });
    ASSERT_TRUE(server.Start());
    EngineHost host;
    ASSERT_TRUE(StartPlaying(host, server.Url("/clip.mp4")));
    BVEngnOps& ops = host.Ops();
    // The target must lie inside what both players hold: wait until the
    // download is well past it.
    ASSERT_TRUE(host.PumpUntil([&] { return MaxBuffered(host) >= 8000; }, 10000)) << MaxBuffered(host);
    host.PumpFor(200);
    int64_t llFetched = MaxBuffered(host);

    // Inside the buffer: the clock jumps and the download goes on where it
    // was; an outside seek would announce the target as the buffered amount
    // and fetch from there (a picture at exactly 5000 may well be reported).
    host.ClearEvents();
    ASSERT_EQ(ops.BVEngn_Seek(host.H(), 5000), BV_OK);
    ASSERT_TRUE(host.PumpUntil([&] { return Pos(host) >= 5000 && Pos(host) < 7000; }, 5000)) << Pos(host);
    host.PumpFor(500);
    for (const auto& e : host.EventsOf(BV_MSG_BUFFERED))
        EXPECT_GE(e.nB, llFetched - 1000);
    EXPECT_GE(Pos(host), 5000);

    // Outside it, twice in a row: the second wins, whether it replaced the
    // first in the queue or ran after it. The players hold about 40 s ahead,
    // so both targets lie past what is held now, and the second lies before
    // the first's key frame: outside the buffer either way. Positions from
    // the target on and a new first picture follow, and the download restarts
    // there: it runs on towards the end of the clip, past anything the old one
    // could reach meanwhile. Queued amounts replace each other, so the seek's
    // own announcement may be overtaken.
    int64_t llHeld = std::max(llFetched, MaxBuffered(host));
    int64_t llFirst = llHeld + 8000, llSecond = llHeld + 4000;
    ASSERT_LT(llFirst, ops.BVEngn_GetDuration(host.H()) - 1000) << llHeld;
    host.ClearEvents();
    ASSERT_EQ(ops.BVEngn_Seek(host.H(), llFirst), BV_OK);
    ASSERT_EQ(ops.BVEngn_Seek(host.H(), llSecond), BV_OK);
    ASSERT_TRUE(host.PumpUntil([&] { return HasEventNear(host, BV_MSG_POSITION, llSecond, 2000); }, 8000));
    ASSERT_TRUE(host.PumpUntil(
        [&] { return !EventsAfter(host, BV_MSG_POSITION, llSecond, 2000, BV_MSG_FIRSTFRAME).empty(); }, 8000));
    EXPECT_TRUE(host.PumpUntil([&] { return MaxBuffered(host) >= llFirst; }, 5000)) << MaxBuffered(host);
    host.PumpFor(300);
    EXPECT_GE(Pos(host), llSecond - 1000);
    EXPECT_LT(Pos(host), llSecond + 3000);

    // Too close to the end: completion at once, and no seek.
    host.ClearEvents();
    int64_t llDuration = ops.BVEngn_GetDuration(host.H());
    EXPECT_EQ(ops.BVEngn_Seek(host.H(), llDuration - 150), BV_ERR_BADARG);
    ASSERT_TRUE(host.WaitEvent(BV_MSG_COMPLETE, 2000));
}

// A cloud-drive link (alip://, played as https://) from a loopback TLS
// stand-in whose certificate only the test CA vouches for. The start position
// parameter is set on purpose: it travels with the download requests and
// must not be taken for the resource's length by the range downloader.
TEST(EnginePlay, CloudDriveLinkOverTlsPlaysThroughParallelRangesAndEndsCleanly)
{
    REQUIRE_DISPLAY();
    std::string strData = testkit::ReadFile(CloudClip());
    ASSERT_GT(strData.size(), size_t(34) << 20);
    mediatest::TlsFiles tls;
    ASSERT_TRUE(tls.bOk);
    mediatest::EnvGuard ca("OLVAR_TLS_CA_FILE", tls.strCa.c_str());

    httplib::SSLServer server(tls.strCert.c_str(), tls.strKey.c_str());
    std::mutex mt;
    std::set<std::string> setRanges;
    std::set<int> setPorts;
    server.Get("/drive/clip.mp4", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(mt);
            setRanges.insert(req.get_header_value("Range"));
            setPorts.insert(req.remote_port);
        }
        res.set_content(strData, "video/mp4");
    });
    // Every range from 8 MiB on is refused: the blocks fail for good.
    server.Get("/drive/gone.mp4", [&](const httplib::Request& req, httplib::Response& res) {
        if (!req.ranges.empty() && req.ranges[0].first >= (int64_t(8) << 20)) {
            res.status = 403;
            return;
        }
        res.set_content(strData, "video/mp4");
    });
    int nPort = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(nPort, 0);
    std::thread th([&] { server.listen_after_bind(); });
    testkit::WaitFor([&] { return server.is_running(); }, 1000);
    const std::string strLink = "alip://127.0.0.1:" + std::to_string(nPort) + "/drive/clip.mp4";
    {
        // Released while range workers are still fetching: no hang.
        EngineHost host;
        host.Open(strLink);
        ASSERT_TRUE(host.WaitEvent(BV_MSG_FIRSTFRAME, 10000));
        EXPECT_LT(host.Release(), 3000);
    }
    {
        // Blocks that cannot be fetched end the download with a network error.
        EngineHost host;
        host.Open("alip://127.0.0.1:" + std::to_string(nPort) + "/drive/gone.mp4");
        EXPECT_TRUE(host.WaitEvent(BV_MSG_NETERROR, 20000));
        EXPECT_EQ(host.EventsOf(BV_MSG_NETERROR).back().nA, BV_ERR_NETWORK);
        EXPECT_LT(host.Release(), 3000);
    }
    {
        std::lock_guard<std::mutex> lock(mt);
        setRanges.clear();
        setPorts.clear();
    }
    {
        EngineHost host;
        int64_t llStartPos = 5000;
        ASSERT_EQ(host.Ops().BVEngn_SetParam(host.H(), BV_PARAM_STARTPOS, 0, 0, &llStartPos), BV_OK);
        host.Open(strLink);
        // The start position set before the open is where playback begins.
        ASSERT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_COMPLETE) > 0; }, 16000 + 15000));
        auto vPos = host.EventsOf(BV_MSG_POSITION);
        ASSERT_FALSE(vPos.empty());
        EXPECT_GE(vPos.front().nB, llStartPos - 100);
        EXPECT_GT(vPos.back().nB, 15000);
        EXPECT_EQ(host.Count(BV_MSG_NETERROR), 0);
    }
    server.stop();
    th.join();

    // The blocks came as closed byte ranges on several connections.
    std::lock_guard<std::mutex> lock(mt);
    int nClosed = 0;
    for (const std::string& r : setRanges) {
        size_t nDash = r.find('-');
        nClosed += nDash != std::string::npos && nDash + 1 < r.size() ? 1 : 0;
    }
    EXPECT_GE(nClosed, 10) << setRanges.size();
    EXPECT_GE(setPorts.size(), 3u);
}

TEST(EnginePlay, TwoPartUrlPlaysPictureAndSoundFromTwoFeeders)
{
    REQUIRE_DISPLAY();
    std::string strVideo = testkit::MediaFixture(
        "engine_6s_video.mp4", testkit::StdSource(6) + " -map 0:v -c:v libx264 -preset veryfast -pix_fmt yuv420p");
    std::string strAudio = testkit::MediaFixture("engine_6s_audio.m4a", testkit::StdSource(6) + " -map 1:a -c:a aac");
    ASSERT_FALSE(strVideo.empty());
    ASSERT_FALSE(strAudio.empty());
    EngineHost host;
    ASSERT_TRUE(host.HasWindow());
    int32_t nOpen = GetTickMs();
    host.Open(strVideo + "|" + strAudio);
    ExpectPlayedThrough(host, 6000, nOpen);
}

// The picture part answers only once the sound part has filled its queue:
// the sound still waits for the picture, so the first frame is the
// picture's and the positions never step back.
TEST(EnginePlay, TwoPartUrlSoundWaitsForALatePicturePart)
{
    REQUIRE_DISPLAY();
    std::string strVideo = testkit::MediaFixture(
        "engine_6s_video.mp4", testkit::StdSource(6) + " -map 0:v -c:v libx264 -preset veryfast -pix_fmt yuv420p");
    std::string strAudio = testkit::MediaFixture("engine_6s_audio.m4a", testkit::StdSource(6) + " -map 1:a -c:a aac");
    ASSERT_FALSE(strVideo.empty());
    ASSERT_FALSE(strAudio.empty());
    const std::string strData = testkit::ReadFile(strVideo);
    std::atomic<bool> bRelease{false};
    testkit::LoopbackServer server;
    server.Http().Get("/video.mp4", [&](const httplib::Request&, httplib::Response& res) {
        while (!bRelease.load())
            SleepMs(5);
        res.set_content(strData, "video/mp4");
    });
    ASSERT_TRUE(server.Start());
    struct Release
    {
        std::atomic<bool>& b;
        ~Release() { b = true; }
    } release{bRelease};
    EngineHost host;
    ASSERT_TRUE(host.HasWindow());
    int32_t nOpen = GetTickMs();
    host.Open(server.Url("/video.mp4") + "|" + strAudio);
    ASSERT_TRUE(host.PumpUntil(
        [&] {
            auto v = host.EventsOf(BV_MSG_BUFFERED);
            return !v.empty() && v.back().nB >= 2000;
        },
        15000));
    EXPECT_EQ(host.Count(BV_MSG_FIRSTFRAME), 0);
    bRelease = true;
    ExpectPlayedThrough(host, 6000, nOpen);
}

namespace {

// Mean absolute level of signed 16-bit samples in [nFrom, nTo) of a PCM file.
double Level(const std::string& strPcm, size_t nFrom, size_t nTo)
{
    nTo = std::min(nTo, strPcm.size()) & ~size_t(1);
    nFrom &= ~size_t(1);
    double fSum = 0;
    size_t n = 0;
    for (size_t i = nFrom; i + 1 < nTo; i += 2, n++)
        fSum += std::abs(int16_t(uint8_t(strPcm[i]) | (uint8_t(strPcm[i + 1]) << 8)));
    return n > 0 ? fSum / double(n) : 0.0;
}

size_t FileSize(const std::string& strPath)
{
    std::error_code ec;
    auto n = std::filesystem::file_size(strPath, ec);
    return ec ? 0 : size_t(n);
}

// Sound goes to a PCM file through SDL's disk driver for this test.
class DiskAudio
{
public:
    explicit DiskAudio(const std::string& strFile) : m_strOld(getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "")
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", strFile.c_str(), 1);
    }
    ~DiskAudio()
    {
        setenv("SDL_AUDIODRIVER", m_strOld.empty() ? "dummy" : m_strOld.c_str(), 1);
        unsetenv("SDL_DISKAUDIOFILE");
    }

private:
    std::string m_strOld;
};

}  // namespace

TEST(EnginePlay, SpeedPauseResumeAndVolume)
{
    REQUIRE_DISPLAY();
    std::string strClip = Clip60();
    ASSERT_FALSE(strClip.empty());
    testkit::TempDir dir;
    std::string strPcm = dir.File("out.pcm");
    DiskAudio disk(strPcm);
    EngineHost host;
    BVEngnOps& ops = host.Ops();
    ASSERT_TRUE(StartPlaying(host, strClip));
    host.PumpFor(1000);

    // Twice the speed: the clock runs at about twice the wall rate once the
    // sound queued at the old speed has played out.
    float fSpeed = 2.0f;
    ASSERT_EQ(ops.BVEngn_SetParam(host.H(), BV_PARAM_SPEED, 0, 0, &fSpeed), BV_OK);
    host.PumpFor(1500);
    int64_t llPos0 = Pos(host);
    int32_t nTick0 = GetTickMs();
    host.PumpFor(3000);
    double fRate = double(Pos(host) - llPos0) / double(TickSince(nTick0));
    EXPECT_GT(fRate, 1.6);
    EXPECT_LT(fRate, 2.5);
    fSpeed = 1.0f;
    ASSERT_EQ(ops.BVEngn_SetParam(host.H(), BV_PARAM_SPEED, 0, 0, &fSpeed), BV_OK);
    host.PumpFor(1500);

    // Pause holds the position, sound included; resume goes on from there.
    ASSERT_EQ(ops.BVEngn_Pause(host.H()), BV_OK);
    ASSERT_TRUE(host.PumpUntil([&] { return ops.BVEngn_GetStatus(host.H()) == BV_STATUS_PAUSED; }, 2000));
    int64_t llPaused = Pos(host);
    size_t nPcmPaused = FileSize(strPcm);
    host.PumpFor(300);
    int64_t llHeld = Pos(host);
    host.PumpFor(1500);
    EXPECT_EQ(Pos(host), llHeld);
    // The sound already queued must not play on (and move the clock) either:
    // the file grows by the device's own buffers, in silence.
    EXPECT_LT(std::abs(llHeld - llPaused), 60);
    std::string strPaused = testkit::ReadFile(strPcm);
    EXPECT_LT(Level(strPaused, nPcmPaused + 2 * 4096 * 4, strPaused.size()), 1.0);
    ASSERT_EQ(ops.BVEngn_Play(host.H()), BV_OK);
    ASSERT_TRUE(host.PumpUntil([&] { return Pos(host) > llHeld; }, 3000));
    EXPECT_LT(Pos(host), llHeld + 500);
    host.PumpFor(1000);
    EXPECT_GT(Pos(host), llHeld + 500);

    // Volume 20 scales the samples by 0.2 squared, once the sound queued
    // before has played.
    size_t nLoud0 = FileSize(strPcm);
    host.PumpFor(1500);
    size_t nLoud1 = FileSize(strPcm);
    ASSERT_EQ(ops.BVEngn_SetVolume(host.H(), 20), BV_OK);
    EXPECT_EQ(ops.BVEngn_GetVolume(host.H()), 20);
    host.PumpFor(2000);
    size_t nQuiet0 = FileSize(strPcm);
    host.PumpFor(1500);
    std::string strAll = testkit::ReadFile(strPcm);
    double fLoud = Level(strAll, nLoud0, nLoud1);
    double fQuiet = Level(strAll, nQuiet0, strAll.size());
    ASSERT_GT(fLoud, 1000.0);
    EXPECT_NEAR(fQuiet / fLoud, 0.04, 0.015);
}
