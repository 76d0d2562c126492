// HLS played end to end through the function table, from trees made by the
// ffmpeg CLI and served over loopback: an encrypted VOD, a live playlist
// that grows while it plays, a seek, and playlists that are not playable.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "EngineHost.h"
#include "foundation/BVUtilTime.h"
#include "tests/kit/TestKit.h"
#include "tests/media/DownTestKit.h"

using enginekit::EngineHost;

namespace {

// A VOD tree of 1 s segments seg000.ts ... in a folder of its own.
struct SegTree
{
    testkit::TempDir dir;
    std::vector<std::string> lstSeg;
    std::vector<std::string> lstInf;  // the #EXTINF line of each segment
    bool bOk = false;

    // bEncrypt: AES-128 with the key "hls.key" beside the playlist.
    explicit SegTree(int nSeconds, bool bEncrypt = false)
    {
        std::string strExtra;
        if (bEncrypt) {
            if (testkit::Run("openssl rand 16 > " + dir.File("hls.key")) != 0)
                return;
            testkit::WriteFile(dir.File("hls.keyinfo"),
                               "hls.key\n" + dir.File("hls.key") + "\n00112233445566778899aabbccddeeff\n");
            strExtra = " -hls_key_info_file hls.keyinfo";
        }
        std::string cmd = "cd " + dir.Path() + " && ffmpeg -v error -y " + testkit::StdSource(nSeconds) +
                          " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -g 25 -f hls -hls_time 1"
                          " -hls_playlist_type vod" + strExtra + " -hls_segment_filename seg%03d.ts"
                          " index.m3u8 >/dev/null 2>&1";
        if (testkit::Run(cmd) != 0)
            return;
        std::istringstream in(testkit::ReadFile(dir.File("index.m3u8")));
        std::string strInf;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("#EXTINF", 0) == 0) {
                strInf = line;
            } else if (!line.empty() && line[0] != '#') {
                lstSeg.push_back(line);
                lstInf.push_back(strInf);
            }
        }
        bOk = !lstSeg.empty();
    }
};

// Records the path and arrival tick of every request before it is answered.
struct RequestLog
{
    struct Req
    {
        std::string strPath;
        int32_t nTick;
    };
    std::mutex mt;
    std::vector<Req> lst;

    void Attach(httplib::Server& srv)
    {
        srv.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard<std::mutex> lk(mt);
            lst.push_back({req.path, GetTickMs()});
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    std::vector<Req> Get()
    {
        std::lock_guard<std::mutex> lk(mt);
        return lst;
    }
    int Count(const std::string& strPath)
    {
        int n = 0;
        for (const Req& r : Get())
            n += r.strPath == strPath;
        return n;
    }
};

// Samples of a 16-bit PCM file that are not silent.
size_t SoundingSamples(const std::string& strPath)
{
    std::string s = testkit::ReadFile(strPath);
    size_t n = 0;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        int16_t v = int16_t(uint8_t(s[i]) | (uint8_t(s[i + 1]) << 8));
        n += v > 256 || v < -256;
    }
    return n;
}

}  // namespace

TEST(EngineHls, EncryptedVodOverLoopbackPlaysToCompletion)
{
    REQUIRE_DISPLAY();
    SegTree tree(4, true);
    ASSERT_TRUE(tree.bOk);
    testkit::LoopbackServer server;
    server.Http().set_mount_point("/", tree.dir.Path());
    ASSERT_TRUE(server.Start());
    EngineHost host;
    host.Open(server.Url("/index.m3u8"));
    ASSERT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_COMPLETE) > 0; }, 20000));
    EXPECT_GT(host.Count(BV_MSG_FIRSTFRAME), 0);
    EXPECT_EQ(host.Count(BV_MSG_OPENFAIL), 0);
    EXPECT_EQ(host.Count(BV_MSG_NETERROR), 0);
}

// A live stream over loopback: the server lets one more segment into a
// window of three every second from the first playlist request and adds
// ENDLIST once the last one is in. fnFault may answer a playlist request
// itself (given the ms since the first one): true when it did.
struct LiveStream
{
    static constexpr int kWindow = 3;
    SegTree tree{8};
    testkit::TempDir out;
    testkit::LoopbackServer server;
    RequestLog log;
    std::mutex mt;
    bool bStarted = false;
    std::chrono::steady_clock::time_point t0;
    int32_t nEndListTick = 0;
    int nFaults = 0;
    std::function<bool(int, httplib::Response&)> fnFault;

    bool Start()
    {
        if (!tree.bOk || tree.lstSeg.size() < 6)
            return false;
        const int nSegs = int(tree.lstSeg.size());
        log.Attach(server.Http());
        server.Http().Get("/live.m3u8", [this, nSegs](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> lk(mt);
            auto now = std::chrono::steady_clock::now();
            if (!bStarted) {
                bStarted = true;
                t0 = now;
            }
            int nMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(now - t0).count());
            if (fnFault && fnFault(nMs, res)) {
                nFaults++;
                return;
            }
            int nAvail = std::min(nSegs, kWindow + nMs / 1000);
            int nFirst = nAvail - kWindow;
            std::string t = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" +
                            std::to_string(nFirst) + "\n";
            for (int i = nFirst; i < nAvail; i++)
                t += tree.lstInf[size_t(i)] + "\n" + tree.lstSeg[size_t(i)] + "\n";
            if (nAvail == nSegs) {
                t += "#EXT-X-ENDLIST\n";
                if (nEndListTick == 0)
                    nEndListTick = GetTickMs();
            }
            res.set_content(t, "application/vnd.apple.mpegurl");
        });
        server.Http().set_mount_point("/", tree.dir.Path());
        return server.Start();
    }

    // Plays it through the table and checks the whole road: live format,
    // pictures and sound, every segment once, the end after ENDLIST, and
    // no more than two playlist requests in any second.
    void PlayAndCheck()
    {
        const int nSegs = int(tree.lstSeg.size());
        std::string strPcm = out.File("sound.raw");
        mediatest::EnvGuard drv("SDL_AUDIODRIVER", "disk");
        mediatest::EnvGuard file("SDL_DISKAUDIOFILE", strPcm.c_str());
        EngineHost host;
        host.Open(server.Url("/live.m3u8"));
        ASSERT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_COMPLETE) > 0; }, nSegs * 1000 + 20000));
        host.PumpFor(300);

        auto vFormat = host.EventsOf(BV_MSG_FORMAT);
        ASSERT_EQ(vFormat.size(), 1u);
        EXPECT_EQ(vFormat[0].nA, 1);  // live
        EXPECT_GT(host.Count(BV_MSG_FIRSTFRAME), 0);
        EXPECT_EQ(host.Count(BV_MSG_OPENFAIL), 0);
        EXPECT_EQ(host.Count(BV_MSG_NETERROR), 0);
        EXPECT_EQ(host.Count(BV_MSG_COMPLETE), 1);
        int64_t llFrame = 0;
        host.Ops().BVEngn_GetParam(host.H(), BV_PARAM_FRAMETIME, 0, &llFrame);
        EXPECT_GT(llFrame, int64_t(nSegs - 2) * 1000) << "pictures of the last segments were shown";
        int32_t nCompleteTick = host.EventsOf(BV_MSG_COMPLETE)[0].nTick;
        host.Release();
        EXPECT_GT(SoundingSamples(strPcm), size_t(48000)) << "the tone reached the audio device";

        std::vector<std::string> lstSegReq;
        std::vector<int32_t> lstListTick;
        for (const RequestLog::Req& r : log.Get()) {
            if (r.strPath == "/live.m3u8")
                lstListTick.push_back(r.nTick);
            else
                lstSegReq.push_back(r.strPath.substr(1));
        }
        // Parallel workers may reach the server in either order.
        std::sort(lstSegReq.begin(), lstSegReq.end());
        EXPECT_EQ(lstSegReq, tree.lstSeg) << "every segment once";
        std::lock_guard<std::mutex> lk(mt);
        ASSERT_NE(nEndListTick, 0);
        EXPECT_GT(TickDiff(nCompleteTick, nEndListTick), 0);
        // Refreshed (the window had to be followed), but at most twice in
        // any second with a target duration of 1 s.
        EXPECT_GE(lstListTick.size(), size_t(3));
        for (size_t i = 0; i < lstListTick.size(); i++) {
            size_t n = 0;
            for (size_t j = i; j < lstListTick.size() && TickDiff(lstListTick[j], lstListTick[i]) < 1000; j++)
                n++;
            EXPECT_LE(n, 2u) << "playlist requests in the second from request " << i;
        }
    }
};

TEST(EngineHls, LivePlaylistGrowsSlidesAndEndsWithEndList)
{
    REQUIRE_DISPLAY();
    LiveStream live;
    ASSERT_TRUE(live.Start());
    live.PlayAndCheck();
}

// Refreshes that fail for a while (404, then a page that is no playlist)
// are retried at the refresh pace; the stream goes on once they succeed.
TEST(EngineHls, FailingLiveRefreshesArePacedAndTheStreamGoesOn)
{
    REQUIRE_DISPLAY();
    LiveStream live;
    int n404 = 0, nPage = 0, nAsked = 0;
    // By request, not by time: a loaded machine may refresh past any window.
    live.fnFault = [&](int, httplib::Response& res) {
        ++nAsked;
        if (nAsked == 2) {
            n404++;
            res.status = 404;
        } else if (nAsked == 3) {
            nPage++;
            res.set_content("<html>maintenance</html>\n", "text/html");
        } else {
            return false;
        }
        return true;
    };
    ASSERT_TRUE(live.Start());
    live.PlayAndCheck();
    EXPECT_GE(n404, 1);
    EXPECT_GE(nPage, 1);
}

// Playlists that cannot be played end the open with a data error.
TEST(EngineHls, UnplayablePlaylistsFailTheOpen)
{
    REQUIRE_DISPLAY();
    const char* texts[] = {
        "#EXT-X-VERSION:3\n#EXTM3U\n#EXTINF:1,\nseg000.ts\n#EXT-X-ENDLIST\n",  // header not first
        "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,",                      // ends after #EXTINF
        "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n",
    };
    for (const char* t : texts) {
        testkit::LoopbackServer server;
        server.Http().Get("/index.m3u8", [t](const httplib::Request&, httplib::Response& res) {
            res.set_content(t, "application/vnd.apple.mpegurl");
        });
        ASSERT_TRUE(server.Start());
        EngineHost host;
        host.Open(server.Url("/index.m3u8"));
        ASSERT_TRUE(host.WaitEvent(BV_MSG_OPENFAIL, 10000)) << t;
        EXPECT_EQ(host.EventsOf(BV_MSG_OPENFAIL)[0].nA, (int32_t)BV_ERR_DATA) << t;
        EXPECT_EQ(host.Count(BV_MSG_FORMAT), 0) << t;
    }
}

// A seek far outside what was fetched (the server takes 300 ms for every
// segment): the source restarts at the segment holding the target, and
// playback goes on from there.
TEST(EngineHls, SeekInVodFetchesTheSegmentHoldingTheTarget)
{
    REQUIRE_DISPLAY();
    SegTree tree(30);
    ASSERT_TRUE(tree.bOk);
    ASSERT_EQ(tree.lstSeg.size(), 30u);
    testkit::LoopbackServer server;
    RequestLog log;
    log.Attach(server.Http());
    server.Http().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
        {
            std::lock_guard<std::mutex> lk(log.mt);
            log.lst.push_back({req.path, GetTickMs()});
        }
        if (req.path.find(".ts") != std::string::npos)
            SleepMs(300);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Http().set_mount_point("/", tree.dir.Path());
    ASSERT_TRUE(server.Start());
    EngineHost host;
    BVEngnOps& ops = host.Ops();
    host.Open(server.Url("/index.m3u8"));
    ASSERT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_FIRSTFRAME) > 0 &&
                                            ops.BVEngn_GetStatus(host.H()) == BV_STATUS_PLAYING; },
                               10000));
    host.PumpFor(500);
    size_t nBefore = log.Get().size();
    host.ClearEvents();
    ASSERT_EQ(ops.BVEngn_Seek(host.H(), 24500), BV_OK);
    ASSERT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_FIRSTFRAME) > 0; }, 8000));
    // Wait until every segment from 24 on was asked for (the server holds each for 300 ms).
    EXPECT_TRUE(host.PumpUntil([&] {
        std::vector<RequestLog::Req> lstNow = log.Get();
        for (size_t k = 24; k < tree.lstSeg.size(); k++) {
            bool bSeen = false;
            for (size_t i = nBefore; i < lstNow.size() && !bSeen; i++)
                bSeen = lstNow[i].strPath == "/" + tree.lstSeg[k];
            if (!bSeen)
                return false;
        }
        return true;
    }, 20000));
    host.PumpFor(300);

    // Segment 24 alone first (one fetch until it is processed), then the
    // rest once each; a fetch started just before the seek may come earlier.
    std::vector<std::string> lstAfter;
    std::vector<RequestLog::Req> lst = log.Get();
    for (size_t i = nBefore; i < lst.size(); i++)
        if (!lstAfter.empty() || lst[i].strPath == "/seg024.ts")
            lstAfter.push_back(lst[i].strPath.substr(1));
    ASSERT_FALSE(lstAfter.empty()) << "segment 24 was not asked for";
    std::sort(lstAfter.begin() + 1, lstAfter.end());
    EXPECT_EQ(lstAfter, std::vector<std::string>(tree.lstSeg.begin() + 24, tree.lstSeg.end()));

    // The target is announced, then positions run on from the segment's
    // start; a position queued before the seek may arrive ahead of it.
    auto vPos = host.EventsOf(BV_MSG_POSITION);
    auto itSeek = std::find_if(vPos.begin(), vPos.end(), [](const enginekit::Event& e) { return e.nB == 24500; });
    ASSERT_NE(itSeek, vPos.end()) << "the seek's own position announcement is missing";
    vPos.erase(vPos.begin(), itSeek);
    ASSERT_GE(vPos.size(), 3u);
    for (size_t i = 1; i < vPos.size(); i++) {
        EXPECT_GE(vPos[i].nB, 24000) << "position event " << i;
        EXPECT_LT(vPos[i].nB, 30000) << "position event " << i;
    }
    int64_t llFrame = 0;
    ops.BVEngn_GetParam(host.H(), BV_PARAM_FRAMETIME, 0, &llFrame);
    EXPECT_GE(llFrame, 24000);
    EXPECT_GE(ops.BVEngn_GetPos(host.H()), 24000);
    EXPECT_EQ(host.Count(BV_MSG_SEEKFAIL), 0);
}
