// The live recorder against a live playlist that grows during the test,
// made from ffmpeg segments and served on 127.0.0.1; time is moved by hand.
#include "services/CDownHlsLive.h"
#include "tests/services/HlsFixture.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

using hlstest::HlsServer;
using hlstest::ManualTicks;
using hlstest::WaitFor;

namespace {

// Serves a playlist built afresh for each request from m_nListed, so a test lets the stream grow
// by raising that number. Segments come from a finished VOD under m_strSrc; the recorder writes to
// m_strOut.
class LiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strSrc = m_tmp.File("src");
        m_strOut = m_tmp.File("out");
        // The tests raise m_nListed up to 8, and Playlist() indexes m_lstInf by it, so at least
        // eight segments are needed.
        ASSERT_TRUE(hlstest::MakeVod(m_strSrc + "/live", 8));
        // EXTINF lines of the VOD, one per segment seg%03d.ts.
        std::istringstream ss(testkit::ReadFile(m_strSrc + "/live/index.m3u8"));
        for (std::string l; std::getline(ss, l);) {
            if (l.compare(0, 8, "#EXTINF:") == 0)
                m_lstInf.push_back(l);
        }
        ASSERT_GE(m_lstInf.size(), 8u);
        m_pSrv.reset(new HlsServer(m_strSrc));
        // The live playlist has no file behind it and is answered here. A test's own m_hook sees
        // the other paths; false leaves the request to the files on disk.
        m_pSrv->SetHook([this](const std::string& path, httplib::Response& res) {
            if (path == "/live/live.m3u8") {
                res.set_content(Playlist(), "application/vnd.apple.mpegurl");
                return true;
            }
            return m_hook ? m_hook(path, res) : false;
        });
        ASSERT_TRUE(m_pSrv->Start());
    }
    // A sliding window of the last three of the first m_nListed segments.
    std::string Playlist()
    {
        int n = m_nListed.load();
        // With n = 5 the window starts at 2 and lists seg002 to seg004, with media sequence 2.
        // With fewer than three listed it starts at 0.
        int first = std::max(0, n - 3);
        std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" +
                           std::to_string(first) + "\n";
        char name[32];
        for (int i = first; i < n; ++i) {
            std::snprintf(name, sizeof(name), "seg%03d.ts", i);
            text += m_lstInf[(size_t)i] + "\n" + name + "\n";
        }
        return text;
    }
    // The segment names in the recorder's index, in file order and with repeats kept.
    std::vector<std::string> IndexNames()
    {
        std::vector<std::string> out;
        std::istringstream ss(testkit::ReadFile(m_strOut + "/index.m3u8"));
        for (std::string l; std::getline(ss, l);) {
            if (!l.empty() && l[0] != '#')
                out.push_back(l);
        }
        return out;
    }
    int PlaylistFetches() { return m_pSrv->Count("/live/live.m3u8"); }

    testkit::TempDir m_tmp;
    std::string m_strSrc, m_strOut;
    std::vector<std::string> m_lstInf;
    // Atomic, since the test changes it while the server builds playlists from it on another
    // thread.
    std::atomic<int> m_nListed{3};
    // Read by the server without a lock: set it before the first request goes out.
    HlsServer::Hook m_hook;
    // Declared last, so it is destroyed first: its hook uses the members above.
    std::unique_ptr<HlsServer> m_pSrv;
};

}  // namespace

TEST_F(LiveTest, RecordsAGrowingPlaylistAndWritesTheIndexOnStop)
{
    ManualTicks ticks;
    std::unique_ptr<CDownHlsLive> rec(new CDownHlsLive(nullptr));
    std::string url = m_pSrv->Url("/live/live.m3u8");
    ASSERT_EQ(rec->AddTask(url.c_str(), m_strOut.c_str()), 0);
    // A second stream is not taken while recording.
    EXPECT_EQ(rec->AddTask(m_pSrv->Url("/other.m3u8").c_str(), (m_strOut + "2").c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return rec->GetSavedCount() == 3; }));

    // The playlist is fetched again only after half its target duration.
    SleepMs(300);
    EXPECT_EQ(PlaylistFetches(), 1);
    for (int n = 4; n <= 8; ++n) {
        // Half of the 2-second target is 1000 ms: after 999 no new fetch may happen, and one more
        // brings it. At n = 4 the count goes from 1 to 2, at n = 8 from 5 to 6.
        m_nListed = n;
        ticks.Advance(999);
        SleepMs(40);
        EXPECT_EQ(PlaylistFetches(), n - 3) << "refreshed early at " << n;
        ticks.Advance(1);
        ASSERT_TRUE(WaitFor([&] { return rec->GetSavedCount() == n; })) << n;
        EXPECT_EQ(PlaylistFetches(), n - 2);
    }
    // AddTask answered 0 for both streams, so only the server's count shows that the second was
    // ignored.
    EXPECT_EQ(m_pSrv->Count("/other.m3u8"), 0);
    EXPECT_EQ(m_pSrv->Count("/live/seg000.ts"), 1);  // seen segments are not fetched again
    // Destroying the recorder writes the index, so it has to come before the index is read.
    rec.reset();

    std::vector<std::string> names = IndexNames();
    ASSERT_EQ(names.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "seg%03d.ts", i);
        EXPECT_EQ(names[(size_t)i], name);
        EXPECT_EQ(testkit::ReadFile(m_strOut + "/" + name), testkit::ReadFile(m_strSrc + "/live/" + name));
    }
    std::string index = testkit::ReadFile(m_strOut + "/index.m3u8");
    EXPECT_EQ(index.compare(0, 7, "#EXTM3U"), 0);
    EXPECT_NE(index.find("#EXTINF:1.0000,\nseg000.ts\n"), std::string::npos) << index;
    // The end tag with its newline is 15 characters.
    EXPECT_EQ(index.substr(index.size() - 15), "#EXT-X-ENDLIST\n");
    EXPECT_NEAR(hlstest::ProbeDuration(m_strOut + "/index.m3u8", m_tmp.File("probe.txt")), 8.0, 0.3);
}

TEST_F(LiveTest, AShortFirstPlaylistMaySaveASegmentTwice)
{
    ManualTicks ticks;
    m_nListed = 1;
    std::unique_ptr<CDownHlsLive> rec(new CDownHlsLive(nullptr));
    rec->AddTask(m_pSrv->Url("/live/live.m3u8").c_str(), m_strOut.c_str());
    ASSERT_TRUE(WaitFor([&] { return rec->GetSavedCount() == 1; }));
    m_nListed = 2;
    ticks.Advance(1000);
    // The second playlist lists seg000 and seg001, and both are saved: the count goes from 1 to 3.
    // From the third playlist only seg002 is new.
    ASSERT_TRUE(WaitFor([&] { return rec->GetSavedCount() == 3; }));
    m_nListed = 3;
    ticks.Advance(1000);
    ASSERT_TRUE(WaitFor([&] { return rec->GetSavedCount() == 4; }));
    rec.reset();
    EXPECT_EQ(IndexNames(), (std::vector<std::string>{"seg000.ts", "seg000.ts", "seg001.ts", "seg002.ts"}));
}

TEST_F(LiveTest, ASegmentThatKeepsFailingIsGivenUp)
{
    // Set once, at the first request for seg002.ts, to the number of requests seg001.ts had
    // received by then.
    std::atomic<int> triesBeforeNext{-1};
    m_hook = [&](const std::string& path, httplib::Response& res) {
        if (path == "/live/seg002.ts" && triesBeforeNext < 0)
            triesBeforeNext = m_pSrv->Count("/live/seg001.ts");
        if (path != "/live/seg001.ts")
            return false;
        res.status = 404;
        res.set_content("<!DOCTYPE html><p>gone</p>", "text/html");
        return true;
    };
    ManualTicks ticks;
    std::unique_ptr<CDownHlsLive> rec(new CDownHlsLive(nullptr));
    rec->AddTask(m_pSrv->Url("/live/live.m3u8").c_str(), m_strOut.c_str());
    ASSERT_TRUE(WaitFor([&] { return m_pSrv->Count("/live/seg001.ts") == 1; }));
    // Time moves on until the recorder turns to the next segment.
    ASSERT_TRUE(WaitFor([&] {
        if (triesBeforeNext >= 0)
            return true;
        // The delay never shrinks as failures add up, so a step of the last try's delay covers
        // whichever back-off is pending.
        ticks.Advance(CDownHls::RetryDelay(CDownHlsLive::kMaxTries));
        return false;
    }));
    EXPECT_EQ(triesBeforeNext.load(), CDownHlsLive::kMaxTries);
    ASSERT_TRUE(WaitFor([&] { return rec->GetSavedCount() >= 2; }));
    rec.reset();
    std::vector<std::string> names = IndexNames();
    // The given-up segment leaves no entry in the index, and the one after it is still saved.
    EXPECT_EQ(std::count(names.begin(), names.end(), "seg001.ts"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "seg002.ts"), 1);
    EXPECT_GE(std::count(names.begin(), names.end(), "seg000.ts"), 1);
}

TEST_F(LiveTest, StopWhileThePlaylistIsMissingStillWritesAnIndex)
{
    std::unique_ptr<CDownHlsLive> rec(new CDownHlsLive(nullptr));
    rec->AddTask(m_pSrv->Url("/live/none.m3u8").c_str(), m_strOut.c_str());
    ASSERT_TRUE(WaitFor([&] { return m_pSrv->Count("/live/none.m3u8") >= 1; }));
    rec.reset();
    // Nothing was saved, so the index is just its header and end tag.
    EXPECT_EQ(testkit::ReadFile(m_strOut + "/index.m3u8"), "#EXTM3U\n#EXT-X-ENDLIST\n");
}
