// A two-segment HLS VOD played again and again through the function table
// beside busy CPU threads: every play must fetch both segments and show
// pictures of the second one before the end event. An end passed on while a
// worker is still fetching the last segment shows up here as a play that
// ends at the segment boundary (or never ends).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/EngineHost.h"
#include "tests/kit/TestKit.h"

using enginekit::EngineHost;

namespace {

constexpr int kDefaultPlays = 100;
constexpr int kBusyThreads = 8;

// Threads that keep the CPUs busy for their lifetime.
class CpuLoad
{
public:
    explicit CpuLoad(int nThreads)
    {
        for (int i = 0; i < nThreads; i++)
            m_lst.emplace_back([this] {
                volatile uint64_t x = 0;
                while (!m_bStop.load(std::memory_order_relaxed))
                    x = x * 6364136223846793005ULL + 1;
            });
    }
    ~CpuLoad()
    {
        m_bStop = true;
        for (std::thread& t : m_lst)
            t.join();
    }

private:
    std::atomic<bool> m_bStop{false};
    std::vector<std::thread> m_lst;
};

int Plays()
{
    const char* sz = getenv("OLVAR_STRESS_PLAYS");
    int n = sz != nullptr ? atoi(sz) : 0;
    return n > 0 ? n : kDefaultPlays;
}

}  // namespace

TEST(HlsVodStress, TwoSegmentPlaylistPlaysToItsEndEveryTime)
{
    REQUIRE_DISPLAY();
    testkit::TempDir dir;
    std::string cmd = "cd " + dir.Path() + " && ffmpeg -v error -y " + testkit::StdSource(2) +
                      " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -g 25 -f hls -hls_time 1"
                      " -hls_playlist_type vod -hls_segment_filename seg%03d.ts index.m3u8 >/dev/null 2>&1";
    ASSERT_EQ(testkit::Run(cmd), 0);
    std::vector<std::string> lstSeg;
    std::istringstream in(testkit::ReadFile(dir.File("index.m3u8")));
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lstSeg.push_back("/" + line);
    ASSERT_EQ(lstSeg.size(), 2u);

    std::mutex mt;
    std::vector<std::string> lstReq;
    testkit::LoopbackServer server;
    server.Http().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
        std::lock_guard<std::mutex> lk(mt);
        lstReq.push_back(req.path);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Http().set_mount_point("/", dir.Path());
    ASSERT_TRUE(server.Start());

    CpuLoad load(kBusyThreads);
    const int nPlays = Plays();
    int nFailed = 0;
    for (int i = 0; i < nPlays && nFailed < 3; i++) {
        {
            std::lock_guard<std::mutex> lk(mt);
            lstReq.clear();
        }
        EngineHost host;
        host.Open(server.Url("/index.m3u8"));
        bool bEnded = host.PumpUntil([&] { return host.Count(BV_MSG_COMPLETE) > 0; }, 30000);
        int64_t llFrame = 0;
        host.Ops().BVEngn_GetParam(host.H(), BV_PARAM_FRAMETIME, 0, &llFrame);
        host.Release();
        int nFirst = 0, nSecond = 0;
        {
            std::lock_guard<std::mutex> lk(mt);
            for (const std::string& s : lstReq) {
                nFirst += s == lstSeg[0];
                nSecond += s == lstSeg[1];
            }
        }
        bool bOk = bEnded && nFirst == 1 && nSecond == 1 && llFrame > 1200;
        EXPECT_TRUE(bOk) << "play " << i << ": ended " << bEnded << ", segment requests " << nFirst << " and "
                         << nSecond << ", last picture at " << llFrame << " ms";
        nFailed += bOk ? 0 : 1;
    }
}
