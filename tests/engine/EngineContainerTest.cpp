// The containers other than MP4 and HLS played end to end through the
// function table: FLV and MPEG-TS through the own demultiplexers, MKV
// (VP9/Opus) through the FFmpeg source, locally and over loopback HTTP, and an
// rtmp link handed to libavformat against an ffmpeg CLI peer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "EngineHost.h"
#include "foundation/BVUtilTime.h"
#include "tests/kit/TestKit.h"
#include "tests/media/SambaServer.h"

using enginekit::EngineHost;

namespace {

const int64_t kClipMs = 4000;
const std::string kH264Aac = " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -c:a aac";

struct Container
{
    const char* szName;
    const char* szArgs;
    int32_t nFormat;
    bool bDuration;  // the source knows the duration
};

const Container kContainers[] = {
    {"engine_4s.flv", " -f flv", BV_FORMAT_FLV, true},
    {"engine_4s.ts", " -f mpegts", BV_FORMAT_TS, true},
};

std::string Fixture(const Container& c)
{
    return testkit::MediaFixture(c.szName, testkit::StdSource(int(kClipMs / 1000)) + kH264Aac + c.szArgs);
}

std::string MkvClip()
{
    return testkit::MediaFixture("engine_vp9_opus_4s.mkv",
                                 testkit::StdSource(int(kClipMs / 1000)) +
                                     " -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 -c:a libopus");
}

int32_t FormatParam(EngineHost& host)
{
    int32_t nFormat = -1;
    EXPECT_EQ(host.Ops().BVEngn_GetParam(host.H(), BV_PARAM_FORMAT, 0, &nFormat), BV_OK);
    return nFormat;
}

// Plays an open to its end: one completion, the container announced as a
// file of known length, the whole picture shown and the clock at the end.
void ExpectCompletes(EngineHost& host, int32_t nFormat, const std::string& strWhat)
{
    ASSERT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_COMPLETE) > 0; }, int32_t(kClipMs) + 15000))
        << strWhat;
    EXPECT_EQ(FormatParam(host), nFormat) << strWhat;
    EXPECT_EQ(host.Count(BV_MSG_OPENFAIL), 0) << strWhat;
    EXPECT_EQ(host.Count(BV_MSG_NETERROR), 0) << strWhat;
    auto vFormat = host.EventsOf(BV_MSG_FORMAT);
    ASSERT_EQ(vFormat.size(), 1u) << strWhat;
    EXPECT_EQ(vFormat[0].nA, 0) << strWhat;  // not live
    auto vFirst = host.EventsOf(BV_MSG_FIRSTFRAME);
    ASSERT_FALSE(vFirst.empty()) << strWhat;
    EXPECT_EQ(vFirst[0].nB, (int64_t(640) << 32) + 360) << strWhat;
    auto vPos = host.EventsOf(BV_MSG_POSITION);
    ASSERT_FALSE(vPos.empty()) << strWhat;
    EXPECT_GT(vPos.back().nB, kClipMs - 1000) << strWhat;
    std::vector<uint32_t> v = host.Milestones();
    EXPECT_EQ(v.back(), BV_MSG_COMPLETE) << strWhat;
}

// Whether something listens on 127.0.0.1:nPort, read from the kernel's table
// so that the peer's only accept is not used up by the check.
bool Listening(int nPort)
{
    std::ifstream in("/proc/net/tcp");
    std::string strLine;
    char szWant[32];
    snprintf(szWant, sizeof(szWant), "0100007F:%04X", nPort);
    while (std::getline(in, strLine)) {
        char szLocal[64] = {0}, szRemote[64] = {0};
        unsigned nState = 0;
        if (sscanf(strLine.c_str(), "%*d: %63s %63s %x", szLocal, szRemote, &nState) == 3 && nState == 0x0A &&
            std::string(szLocal) == szWant)
            return true;
    }
    return false;
}

// An ffmpeg CLI process, killed by its pid when the test ends.
class Peer
{
public:
    explicit Peer(const std::string& strCmd)
    {
        m_nPid = fork();
        if (m_nPid == 0) {
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", ("exec " + strCmd + " >/dev/null 2>&1 </dev/null").c_str(), (char*)nullptr);
            _exit(127);
        }
    }
    ~Peer()
    {
        if (m_nPid > 0) {
            kill(m_nPid, SIGKILL);
            waitpid(m_nPid, nullptr, 0);
        }
    }
    bool Running() { return m_nPid > 0 && waitpid(m_nPid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_nPid = -1;
};

}  // namespace

TEST(EngineContainer, LocalFlvTsAndMkvPlayToCompletion)
{
    REQUIRE_DISPLAY();
    std::vector<std::pair<std::string, Container>> vClips;
    for (const Container& c : kContainers)
        vClips.push_back({Fixture(c), c});
    vClips.push_back({MkvClip(), {"", "", BV_FORMAT_FFMPEG, true}});
    for (const auto& [strClip, c] : vClips) {
        ASSERT_FALSE(strClip.empty());
        EngineHost host;
        host.Open(strClip);
        ExpectCompletes(host, c.nFormat, strClip);
        auto vDur = host.EventsOf(BV_MSG_DURATION);
        // A local FLV without a keyframe index reports again after its scan.
        ASSERT_FALSE(vDur.empty()) << strClip;
        EXPECT_NEAR(double(vDur.back().nB), c.bDuration ? double(kClipMs) : 0.0, 150.0) << strClip;
        EXPECT_EQ(host.Ops().BVEngn_GetDuration(host.H()), vDur.back().nB) << strClip;
    }
}

// A local transport stream as a lesson item plays it: paused at its first
// picture, then played on; its position moves, and a seek lands inside it.
TEST(EngineContainer, LocalTsPausedAtItsFirstPictureMovesOnAndSeeks)
{
    REQUIRE_DISPLAY();
    std::string strClip = Fixture(kContainers[1]);
    ASSERT_FALSE(strClip.empty());
    EngineHost host(true, false);
    host.Open(strClip);
    ASSERT_TRUE(host.WaitEvent(BV_MSG_FORMAT, 15000));
    host.Ops().BVEngn_Play(host.H());
    ASSERT_TRUE(host.WaitEvent(BV_MSG_FIRSTFRAME, 15000));
    host.Ops().BVEngn_Pause(host.H());
    host.PumpFor(300);
    EXPECT_NEAR(double(host.Ops().BVEngn_GetDuration(host.H())), double(kClipMs), 150.0);
    host.Ops().BVEngn_Play(host.H());
    EXPECT_TRUE(host.PumpUntil([&] { return host.Ops().BVEngn_GetPos(host.H()) > 1000; }, 20000))
        << "at " << host.Ops().BVEngn_GetPos(host.H());
    host.ClearEvents();
    ASSERT_EQ(host.Ops().BVEngn_Seek(host.H(), 2500), BV_OK);
    ASSERT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_COMPLETE) > 0; }, 20000))
        << "at " << host.Ops().BVEngn_GetPos(host.H());
    auto vPos = host.EventsOf(BV_MSG_POSITION);
    ASSERT_FALSE(vPos.empty());
    EXPECT_GE(vPos.front().nB, 2400) << "the seek landed before its target";
    EXPECT_EQ(host.Count(BV_MSG_SEEKFAIL), 0);
}

TEST(EngineContainer, FlvAndTsOverLoopbackHttpPlayToCompletion)
{
    REQUIRE_DISPLAY();
    std::vector<std::string> vData;
    for (const Container& c : kContainers)
        vData.push_back(testkit::ReadFile(Fixture(c)));
    testkit::LoopbackServer server;
    server.Http().Get("/clip.flv", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(vData[0], "video/x-flv");
    });
    server.Http().Get("/clip.ts", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(vData[1], "video/mp2t");
    });
    ASSERT_TRUE(server.Start());
    for (size_t i = 0; i < 2; i++) {
        ASSERT_FALSE(vData[i].empty());
        std::string strUrl = server.Url(i == 0 ? "/clip.flv" : "/clip.ts");
        EngineHost host;
        host.Open(strUrl);
        ExpectCompletes(host, kContainers[i].nFormat, strUrl);
    }
}

// An MPEG-TS body of unknown length (chunked) is a live stream.
TEST(EngineContainer, TsWithoutKnownLengthIsAnnouncedLive)
{
    REQUIRE_DISPLAY();
    std::string strData = testkit::ReadFile(Fixture(kContainers[1]));
    ASSERT_FALSE(strData.empty());
    testkit::LoopbackServer server;
    server.Http().Get("/live.ts", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("video/mp2t", [&](size_t nOffset, httplib::DataSink& sink) {
            if (nOffset >= strData.size()) {
                sink.done();
                return true;
            }
            sink.write(strData.data() + nOffset, std::min<size_t>(64 * 188, strData.size() - nOffset));
            return true;
        });
    });
    ASSERT_TRUE(server.Start());
    EngineHost host;
    host.Open(server.Url("/live.ts"));
    ASSERT_TRUE(host.WaitEvent(BV_MSG_FIRSTFRAME, 10000));
    EXPECT_EQ(FormatParam(host), BV_FORMAT_TS);
    auto vFormat = host.EventsOf(BV_MSG_FORMAT);
    ASSERT_EQ(vFormat.size(), 1u);
    EXPECT_EQ(vFormat[0].nA, 1);
    // Only the live reports of the buffered span carry a duration.
    host.PumpFor(1500);
    for (const auto& e : host.EventsOf(BV_MSG_DURATION))
        EXPECT_EQ(e.nA, 1);
    EXPECT_LT(host.Release(), 3000);
}

// rtmp links skip the downloader: libavformat connects to the peer itself.
TEST(EngineContainer, RtmpLinkIsHandedToLibavformat)
{
    REQUIRE_DISPLAY();
    std::string strClip = Fixture(kContainers[0]);
    ASSERT_FALSE(strClip.empty());
    int nPort = mediatest::FreePort();
    ASSERT_GT(nPort, 0);
    std::string strUrl = "rtmp://127.0.0.1:" + std::to_string(nPort) + "/live/x";
    Peer peer("timeout 30 ffmpeg -v error -re -i '" + strClip + "' -c copy -f flv -listen 1 " + strUrl);
    int32_t nStart = GetTickMs();
    while (!Listening(nPort) && peer.Running() && TickSince(nStart) < 10000)
        SleepMs(20);
    ASSERT_TRUE(Listening(nPort));
    EngineHost host;
    host.Open(strUrl);
    ASSERT_TRUE(host.WaitEvent(BV_MSG_FIRSTFRAME, 10000));
    EXPECT_EQ(FormatParam(host), BV_FORMAT_FFMPEG);
    EXPECT_EQ(host.EventsOf(BV_MSG_FIRSTFRAME)[0].nB, (int64_t(640) << 32) + 360);
    EXPECT_EQ(host.Count(BV_MSG_OPENFAIL), 0);
    // A live stream: the peer sends in real time and the clock follows it to the end.
    ASSERT_FALSE(host.EventsOf(BV_MSG_FORMAT).empty());
    EXPECT_EQ(host.EventsOf(BV_MSG_FORMAT)[0].nA, 1);
    int64_t llMax = 0;
    ASSERT_TRUE(host.PumpUntil([&] {
        llMax = std::max<int64_t>(llMax, host.Ops().BVEngn_GetPos(host.H()));
        return host.Count(BV_MSG_COMPLETE) > 0;
    }, int32_t(kClipMs) + 15000));
    EXPECT_GT(llMax, kClipMs - 1500);
    EXPECT_LT(host.Release(), 3000);
}

// Nobody listens: the open fails with the data error and the stopped status.
TEST(EngineContainer, RtmpLinkWithoutPeerFailsToOpen)
{
    int nPort = mediatest::FreePort();
    ASSERT_GT(nPort, 0);
    EngineHost host(false);
    host.Open("rtmp://127.0.0.1:" + std::to_string(nPort) + "/live/x");
    ASSERT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_OPENFAIL) > 0 &&
                                            host.Ops().BVEngn_GetStatus(host.H()) == BV_STATUS_STOPPED; },
                               8000));
    EXPECT_EQ(host.EventsOf(BV_MSG_OPENFAIL).back().nA, BV_ERR_DATA);
    EXPECT_EQ(host.Count(BV_MSG_FORMAT), 0);
    EXPECT_LT(host.Release(), 3000);
}

// A peer that takes the connection and never answers: the release ends the
// wait inside libavformat instead of hanging on it.
TEST(EngineContainer, ReleaseWhileAStreamingPeerIsSilentReturnsPromptly)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
    {
        EngineHost host(false);
        host.Open("rtmp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/live/x");
        host.PumpFor(500);
        EXPECT_EQ(host.Count(BV_MSG_FORMAT), 0);
        EXPECT_LT(host.Release(), 3000);
    }
    close(fd);
}

// A start position set before an open applies to that open only: an MP4
// starts there, and the next open starts at 0 again.
TEST(EngineContainer, StartPositionSetBeforeOpenAppliesToThatOpen)
{
    REQUIRE_DISPLAY();
    std::string strClip = testkit::MediaFixture(
        "engine_start_6s.mp4", testkit::StdSource(6) + kH264Aac + " -movflags +faststart");
    ASSERT_FALSE(strClip.empty());
    EngineHost host;
    int64_t llStart = 4000;
    ASSERT_EQ(host.Ops().BVEngn_SetParam(host.H(), BV_PARAM_STARTPOS, 0, 0, &llStart), BV_OK);
    host.Open(strClip);
    ASSERT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_COMPLETE) > 0; }, 15000));
    auto vPos = host.EventsOf(BV_MSG_POSITION);
    ASSERT_FALSE(vPos.empty());
    EXPECT_GE(vPos.front().nB, llStart - 100);
    int64_t llAfter = -1;
    EXPECT_EQ(host.Ops().BVEngn_GetParam(host.H(), BV_PARAM_STARTPOS, 0, &llAfter), BV_OK);
    EXPECT_EQ(llAfter, 0);

    host.ClearEvents();
    host.Open(strClip);
    ASSERT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_POSITION) > 0; }, 10000));
    EXPECT_LT(host.EventsOf(BV_MSG_POSITION).front().nB, 1000);
}
