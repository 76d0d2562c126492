// The HLS downloader against HLS trees made by the ffmpeg CLI and served on
// 127.0.0.1: VOD, master playlists, AES-128, failures and retries.
#include "services/CDownHls.h"
#include "tests/services/HlsFixture.h"

#include "foundation/BVDefine.h"
#include "foundation/BVLog.h"

#include <cstdio>
#include <cstring>

#include <algorithm>
#include <memory>
#include <sstream>
#include <vector>

using hlstest::HlsServer;
using hlstest::WaitFor;

namespace {

// Exposes the current URL for the resolver and parser cases.
class ProbeHls : public CDownHls
{
public:
    ProbeHls() : CDownHls(nullptr) {}
    // Stops the threads while the object is still whole; in the base destructor, virtual calls
    // would no longer reach this class.
    ~ProbeHls() override { StopThreads(); }
    // Stands in for a running task, so that ResolveUrl and ParsePlaylist can be called directly.
    // It takes no lock: use it only while no task is queued.
    void SetCurrent(const std::string& url, const std::string& folder = "/hls-x/")
    {
        m_strUrl = url;
        m_strFolder = folder;
    }
    // Empty when the playlist parsed last was not a master playlist.
    const std::string& Variant() const { return m_strVariant; }
    // Failures of the segment whose URL ends with tail (-1 when there is none).
    int Failures(const std::string& tail)
    {
        // The download side changes the list and the failure counts while a test polls them.
        std::lock_guard<std::mutex> lk(m_mtx);
        for (BVHlsSegment* s : m_lstSegments) {
            // The length is compared first, since the subtraction would wrap around for a URL
            // shorter than tail.
            if (s->strUrl.size() >= tail.size() && s->strUrl.compare(s->strUrl.size() - tail.size(), tail.size(), tail) == 0)
                return s->nFailures;
        }
        // Kept apart from 0, which means a listed segment that has not failed yet.
        return -1;
    }
    std::vector<BVHlsSegment> Segments()
    {
        // Copies the entries, so a test can look at them after the next parse. No lock is taken:
        // it is meant for parser cases, where nothing else runs.
        std::vector<BVHlsSegment> out;
        for (BVHlsSegment* s : m_lstSegments)
            out.push_back(*s);
        return out;
    }
};

// Splits at line feeds only, so a carriage return stays in its line. A line feed at the end of the
// text adds no empty line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream ss(text);
    for (std::string l; std::getline(ss, l);)
        out.push_back(l);
    return out;
}

// True once the task has ended, whether it succeeded or not. Tests therefore also look for the
// index on disk, which exists only after success.
bool Finished(CDownHls& hls, const std::string& url)
{
    auto f = hls.GetFinished();
    return std::find(f.begin(), f.end(), url) != f.end();
}

// Keeps the log lines of the downloader's object name.
class HlsLog : public IBVLogView
{
public:
    // The object is the log view for as long as it lives. The destructor sets none rather than the
    // former one, so two of these must not overlap.
    HlsLog() { SetLogView(this); }
    ~HlsLog() { SetLogView(nullptr); }
    int32_t AppendLine(const char* szLine) override
    {
        // Lines can arrive from the downloader's threads while the test reads them.
        std::lock_guard<std::mutex> lk(m_mtx);
        if (std::strstr(szLine, " DownHLS L") != nullptr)
            m_lstLines.push_back(szLine);
        return 0;
    }
    // The numbers after `key` in every line that has it, in order.
    std::vector<std::vector<long long>> Values(const char* key)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        std::vector<std::vector<long long>> out;
        for (const std::string& l : m_lstLines) {
            size_t at = l.find(key);
            if (at == std::string::npos)
                continue;
            // A line ending in "hls time:0 2000" gives {0, 2000}, and "The time:0" gives {0}. A
            // line with the key but no number still adds an empty entry, so the size of the result
            // is the number of matching lines.
            long long a = 0, b = 0;
            int n = std::sscanf(l.c_str() + at + std::strlen(key), "%lld %lld", &a, &b);
            std::vector<long long> v;
            if (n >= 1)
                v.push_back(a);
            if (n >= 2)
                v.push_back(b);
            out.push_back(v);
        }
        return out;
    }
    bool Has(const std::string& part)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        for (const std::string& l : m_lstLines) {
            if (l.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    // Lets a second check be measured without the lines of the first.
    void Clear()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_lstLines.clear();
    }

private:
    std::mutex m_mtx;
    std::vector<std::string> m_lstLines;
};

// Gives each test its own folder pair: the server reads from m_strSrc and tasks write below
// m_strOut, so comparing the two shows what a download did.
class HlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strSrc = m_tmp.File("src");
        m_strOut = m_tmp.File("out");
        std::filesystem::create_directories(m_strSrc);
        m_pSrv.reset(new HlsServer(m_strSrc));
        ASSERT_TRUE(m_pSrv->Start());
    }
    // Runs one task to its end; answers whether it ended in time.
    bool RunTask(CDownHls& hls, const std::string& url, const std::string& folder)
    {
        hls.AddTask(url.c_str(), folder.c_str());
        // The limit is in milliseconds and generous, as retries back off in real time unless a
        // test moves the clock by hand.
        return WaitFor([&] { return Finished(hls, url); }, 60000);
    }

    testkit::TempDir m_tmp;
    std::string m_strSrc, m_strOut;
    // Declared after m_tmp, so the server goes before the folder it serves.
    std::unique_ptr<HlsServer> m_pSrv;
};

}  // namespace

TEST(HlsParts, ResolveUrl)
{
    ProbeHls hls;
    // The playlist's own query must not leak into results: the base for relative lines is
    // /live/ch1/, without token=1.
    hls.SetCurrent("http://127.0.0.1:8080/live/ch1/index.m3u8?token=1");
    struct Case
    {
        const char* line;
        const char* url;
    };
    // The carriage return of a CRLF playlist is cut off. A leading slash replaces the whole path
    // but keeps host and port, and a segment's own query stays.
    for (Case c : {Case{"seg1.ts", "http://127.0.0.1:8080/live/ch1/seg1.ts"},
                   Case{"seg1.ts\r", "http://127.0.0.1:8080/live/ch1/seg1.ts"},
                   Case{"/abs/seg2.ts", "http://127.0.0.1:8080/abs/seg2.ts"},
                   Case{"sub/seg3.ts?x=1", "http://127.0.0.1:8080/live/ch1/sub/seg3.ts?x=1"},
                   Case{"https://cdn.example/seg4.ts", "https://cdn.example/seg4.ts"},
                   // Other schemes never pass through as they are: they stay on the playlist's server.
                   Case{"file:///etc/passwd", "http://127.0.0.1:8080/live/ch1/file:///etc/passwd"},
                   Case{"smb://host/share/x.ts", "http://127.0.0.1:8080/live/ch1/smb://host/share/x.ts"},
                   Case{"httpx://host/y.ts", "http://127.0.0.1:8080/live/ch1/httpx://host/y.ts"}}) {
        EXPECT_EQ(hls.ResolveUrl(c.line), c.url) << c.line;
    }
}

TEST(HlsParts, LocalNamesAreSafe)
{
    struct Case
    {
        const char* url;
        const char* name;
    };
    // The name is what follows the last slash or backslash, without the query. A leading dot
    // becomes an underscore, so ".." turns into "_." and cannot climb out of the folder.
    // index.m3u8 gets a prefix because the local index has that name.
    for (Case c : {Case{"http://h/a/seg1.ts?token=9", "seg1.ts"}, Case{"http://h/a/..", "_."},
                   Case{"http://h/a/.", "_"}, Case{"http://h/a/index.m3u8", "_index.m3u8"},
                   Case{"http://h/a/x\\..\\..\\evil.ts", "evil.ts"}, Case{"plain.ts", "plain.ts"},
                   Case{"http://h/a/.hidden.ts", "_hidden.ts"}}) {
        EXPECT_EQ(CDownHls::LocalName(c.url), c.name) << c.url;
    }
    // With nothing after the last slash a name is made up. It has to be the same for the same URL,
    // and differ here for another folder, or the two would share one file.
    std::string blank = CDownHls::LocalName("http://h/a/?q=1");
    EXPECT_EQ(blank.compare(0, 4, "seg_"), 0);
    EXPECT_EQ(blank, CDownHls::LocalName("http://h/a/?q=1"));
    EXPECT_NE(blank, CDownHls::LocalName("http://h/b/?q=1"));
}

TEST(HlsParts, RetryDelayDoublesUpToTwoSeconds)
{
    // The argument is the number of failures so far, from 1. The fifth waits 1600; the sixth would
    // wait 3200 and is cut to 2000.
    const int32_t expect[] = {100, 200, 400, 800, 1600, 2000, 2000, 2000};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(CDownHls::RetryDelay(i + 1), expect[i]) << i + 1;
}

TEST(HlsParts, ParsePlaylist)
{
    ProbeHls hls;
    hls.SetCurrent("http://h:1/v/index.m3u8", "/hls-out/");
    // Text that is empty or next to nothing gets another code than text that is clearly no
    // playlist. In the third case #EXTM3U is there but not at the start, which does not count.
    EXPECT_EQ(hls.ParsePlaylist(""), BV_ERR_NOTHANDLED);
    EXPECT_EQ(hls.ParsePlaylist("ab\n\n"), BV_ERR_NOTHANDLED);
    EXPECT_EQ(hls.ParsePlaylist("<html>#EXTM3U</html>\n#EXTINF:1,\na.ts\n"), BV_ERR_DATA);

    // Two variants with CRLF line ends: the first listed is taken although the second has more
    // bandwidth.
    EXPECT_EQ(hls.ParsePlaylist("#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=1\r\nlow/index.m3u8\r\n"
                                "#EXT-X-STREAM-INF:BANDWIDTH=2\r\nhigh/index.m3u8\r\n"),
              BV_OK);
    EXPECT_EQ(hls.Variant(), "http://h:1/v/low/index.m3u8");

    // Parsed with the same object as the master playlist, so what that one left behind must be
    // gone. The attributes after URI check that the key's address ends at its closing quote.
    EXPECT_EQ(hls.ParsePlaylist("#EXTM3U\n#EXT-X-TARGETDURATION:2\n"
                                "#EXT-X-KEY:METHOD=AES-128,URI=\"keys/k1.bin\",IV=0x01,KEYFORMAT=\"identity\"\n"
                                "#EXTINF:1.5,\nseg0.ts\n#EXTINF:2.25,\n/abs/seg1.ts?tok=1\n"
                                "#EXT-X-KEY:METHOD=NONE\n#EXTINF:0.9999,\nseg2.ts\n"),
              BV_OK);
    EXPECT_EQ(hls.Variant(), "");
    std::vector<BVHlsSegment> segs = hls.Segments();
    // The key is downloaded like a segment and has an entry of its own, ahead of the segments it
    // applies to. METHOD=NONE adds none: one key and three segments make 4.
    ASSERT_EQ(segs.size(), 4u);
    EXPECT_TRUE(segs[0].bKey);
    EXPECT_EQ(segs[0].strUrl, "http://h:1/v/keys/k1.bin");
    // Durations and starts are in milliseconds. The key counts as 0, so the first segment still
    // starts at 0.
    EXPECT_EQ(segs[0].nDuration, 0);
    EXPECT_EQ(segs[1].strUrl, "http://h:1/v/seg0.ts");
    EXPECT_EQ(segs[1].nDuration, 1500);
    EXPECT_EQ(segs[1].nStart, 0);
    EXPECT_EQ(segs[2].strUrl, "http://h:1/abs/seg1.ts?tok=1");
    EXPECT_EQ(segs[2].strPath, "/hls-out/seg1.ts");
    EXPECT_EQ(segs[2].nStart, 1500);
    // 0.9999 seconds is cut to 999, not rounded to 1000.
    EXPECT_EQ(segs[3].nDuration, 999);
    // The sum of the durations before it: 1500 + 2250 = 3750.
    EXPECT_EQ(segs[3].nStart, 3750);
}

TEST_F(HlsTest, CopiesAVodAndWritesALocalIndex)
{
    ASSERT_TRUE(hlstest::MakeVod(m_strSrc + "/vod", 4));
    CDownHls hls(nullptr);
    std::string url = m_pSrv->Url("/vod/index.m3u8");
    ASSERT_TRUE(RunTask(hls, url, m_strOut + "/vod"));
    ASSERT_TRUE(std::filesystem::exists(m_strOut + "/vod/index.m3u8"));
    std::vector<std::string> src = Lines(testkit::ReadFile(m_strSrc + "/vod/index.m3u8"));
    std::vector<std::string> dst = Lines(testkit::ReadFile(m_strOut + "/vod/index.m3u8"));
    EXPECT_EQ(src, dst);  // ffmpeg already names segments relatively
    int segs = 0;
    for (const std::string& l : src) {
        // Leaves the tags out; the segment files are named seg%03d.ts.
        if (l.compare(0, 3, "seg") != 0)
            continue;
        ++segs;
        EXPECT_EQ(testkit::ReadFile(m_strOut + "/vod/" + l), testkit::ReadFile(m_strSrc + "/vod/" + l)) << l;
    }
    // A lower bound, as ffmpeg may cut a short extra segment at the end.
    EXPECT_GE(segs, 4);
    EXPECT_EQ(hls.GetSegmentCount(), segs);
    // Equal bytes do not prove that the copy plays, so ffmpeg's tools also have to read it through
    // the local index.
    double dur = hlstest::ProbeDuration(m_strOut + "/vod/index.m3u8", m_tmp.File("probe.txt"));
    EXPECT_NEAR(dur, 4.0, 0.3);
}

TEST_F(HlsTest, MasterPlaylistFollowsItsFirstVariant)
{
    ASSERT_TRUE(hlstest::MakeVod(m_strSrc + "/m/low", 3));
    // high/index.m3u8 is listed but never made. The task can only succeed through the first
    // variant, and a request for the second would show in the server's count.
    testkit::WriteFile(m_strSrc + "/m/master.m3u8",
                       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000\nlow/index.m3u8\n"
                       "#EXT-X-STREAM-INF:BANDWIDTH=900000\nhigh/index.m3u8\n");
    CDownHls hls(nullptr);
    ASSERT_TRUE(RunTask(hls, m_pSrv->Url("/m/master.m3u8"), m_strOut + "/m"));
    EXPECT_GE(m_pSrv->Count("/m/low/index.m3u8"), 1);
    EXPECT_EQ(m_pSrv->Count("/m/high/index.m3u8"), 0);
    // Segments of the variant land right in the task's folder, without the low/ level of the
    // source.
    EXPECT_TRUE(std::filesystem::exists(m_strOut + "/m/seg000.ts"));
    // The local index is the variant's media playlist, not the master: it has a duration of its
    // own.
    EXPECT_NEAR(hlstest::ProbeDuration(m_strOut + "/m/index.m3u8", m_tmp.File("probe.txt")), 3.0, 0.3);
}

TEST_F(HlsTest, Aes128KeysAreStoredAndTheIndexUsesTheLocalKey)
{
    std::string dir = m_strSrc + "/enc";
    std::filesystem::create_directories(m_strSrc + "/keys");
    // AES-128 takes a key of exactly 16 bytes.
    ASSERT_EQ(testkit::Run("openssl rand 16 > '" + m_strSrc + "/keys/hls.key'"), 0);
    // The key URI begins with '/': it resolves against the playlist's host.
    testkit::WriteFile(m_tmp.File("keyinfo"), "/keys/hls.key\n" + m_strSrc + "/keys/hls.key\n" +
                                                  "0123456789abcdef0123456789abcdef\n");
    ASSERT_TRUE(hlstest::MakeVod(dir, 3, "-hls_key_info_file '" + m_tmp.File("keyinfo") + "'"));
    CDownHls hls(nullptr);
    ASSERT_TRUE(RunTask(hls, m_pSrv->Url("/enc/index.m3u8"), m_strOut + "/enc"));
    EXPECT_EQ(testkit::ReadFile(m_strOut + "/enc/hls.key"), testkit::ReadFile(m_strSrc + "/keys/hls.key"));
    std::string index = testkit::ReadFile(m_strOut + "/enc/index.m3u8");
    // The URI is rewritten to the stored file while the IV is carried over unchanged; with another
    // IV the start of each segment would decrypt wrongly.
    EXPECT_NE(index.find("#EXT-X-KEY:METHOD=AES-128,URI=\"hls.key\",IV=0x0123456789abcdef0123456789abcdef"),
              std::string::npos)
        << index;
    EXPECT_EQ(index.find("/keys/"), std::string::npos);
    // The copy decodes with the local key alone.
    EXPECT_EQ(testkit::Run("ffmpeg -nostdin -v error -allowed_extensions ALL -i '" + m_strOut +
                           "/enc/index.m3u8' -f null - 2>'" + m_tmp.File("err.txt") + "'"),
              0);
    // ffmpeg can report decoding errors and still exit with 0, so its error output has to be empty
    // too.
    EXPECT_EQ(testkit::ReadFile(m_tmp.File("err.txt")), "");
    EXPECT_NEAR(hlstest::ProbeDuration(m_strOut + "/enc/index.m3u8", m_tmp.File("probe.txt")), 3.0, 0.3);
}

TEST_F(HlsTest, QueriesAndSameNamesInSegmentUrls)
{
    ASSERT_TRUE(hlstest::MakeVod(m_strSrc + "/q", 2));
    std::filesystem::create_directories(m_strSrc + "/q/a");
    std::filesystem::create_directories(m_strSrc + "/q/b");
    // Different content under one name in two folders: both URLs lead to the local name same.ts.
    std::filesystem::copy_file(m_strSrc + "/q/seg000.ts", m_strSrc + "/q/a/same.ts");
    std::filesystem::copy_file(m_strSrc + "/q/seg001.ts", m_strSrc + "/q/b/same.ts");
    // Four cases in one list: a query, the two equal names, and a segment called like the local
    // index.
    testkit::WriteFile(m_strSrc + "/q/list.m3u8",
                       "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nseg000.ts?token=abc&x=1\n"
                       "#EXTINF:1.0,\na/same.ts\n#EXTINF:1.0,\nb/same.ts\n#EXTINF:1.0,\nindex.m3u8\n"
                       "#EXT-X-ENDLIST\n");
    CDownHls hls(nullptr);
    ASSERT_TRUE(RunTask(hls, m_pSrv->Url("/q/list.m3u8"), m_strOut + "/q"));
    std::vector<std::string> index = Lines(testkit::ReadFile(m_strOut + "/q/index.m3u8"));
    // Tags are copied as they are and only the URL lines change. Both same.ts entries stay, so the
    // index keeps its four segments although they share three files with the rest.
    EXPECT_EQ(index, (std::vector<std::string>{"#EXTM3U", "#EXT-X-TARGETDURATION:1", "#EXTINF:1.0,", "seg000.ts",
                                               "#EXTINF:1.0,", "same.ts", "#EXTINF:1.0,", "same.ts", "#EXTINF:1.0,",
                                               "_index.m3u8", "#EXT-X-ENDLIST"}));
    EXPECT_EQ(testkit::ReadFile(m_strOut + "/q/seg000.ts"), testkit::ReadFile(m_strSrc + "/q/seg000.ts"));
    // The one same.ts is one of the two.
    std::string same = testkit::ReadFile(m_strOut + "/q/same.ts");
    EXPECT_TRUE(same == testkit::ReadFile(m_strSrc + "/q/a/same.ts") ||
                same == testkit::ReadFile(m_strSrc + "/q/b/same.ts"));
    // The source playlist, fetched as a segment, did not replace the local index.
    EXPECT_EQ(testkit::ReadFile(m_strOut + "/q/_index.m3u8"), testkit::ReadFile(m_strSrc + "/q/index.m3u8"));
}

TEST_F(HlsTest, BadPlaylistsEndTheirTaskAndTheNextRuns)
{
    ASSERT_TRUE(hlstest::MakeVod(m_strSrc + "/good", 2));
    // Three ways to fail: bad.m3u8 lacks the header, missing.m3u8 gets a 404, and empty.m3u8 is
    // well formed but lists no segment.
    testkit::WriteFile(m_strSrc + "/bad.m3u8", "#EXTINF:1.0,\nseg000.ts\n");
    testkit::WriteFile(m_strSrc + "/empty.m3u8", "#EXTM3U\n#EXT-X-ENDLIST\n");
    CDownHls hls(nullptr);
    const std::string bad = m_pSrv->Url("/bad.m3u8"), missing = m_pSrv->Url("/missing.m3u8"),
                      empty = m_pSrv->Url("/empty.m3u8"), good = m_pSrv->Url("/good/index.m3u8");
    // All four go to one downloader, the good one last, so it runs only if each failure before it
    // ends its task.
    hls.AddTask(bad.c_str(), (m_strOut + "/bad").c_str());
    hls.AddTask(missing.c_str(), (m_strOut + "/missing").c_str());
    hls.AddTask(empty.c_str(), (m_strOut + "/empty").c_str());
    hls.AddTask(good.c_str(), (m_strOut + "/good").c_str());
    // Failed tasks are listed as finished too, hence 4 and not 1.
    ASSERT_TRUE(WaitFor([&] { return hls.GetFinished().size() == 4; }, 60000));
    for (const char* f : {"/bad", "/missing", "/empty"})
        EXPECT_FALSE(std::filesystem::exists(m_strOut + f + "/index.m3u8")) << f;
    EXPECT_TRUE(std::filesystem::exists(m_strOut + "/good/index.m3u8"));
}

TEST_F(HlsTest, SameUrlAddedTwiceKeepsOneTaskWithTheSecondFolder)
{
    ASSERT_TRUE(hlstest::MakeVod(m_strSrc + "/v", 2));
    // Keeps the first task busy in its playlist request, so that the URL under test is still
    // waiting in the queue when it is added again.
    std::atomic<bool> hold{true};
    m_pSrv->SetHook([&](const std::string& path, httplib::Response&) {
        if (path == "/first.m3u8") {
            while (hold)
                SleepMs(2);
        }
        return false;  // then served (404: no such file)
    });
    CDownHls hls(nullptr);
    const std::string first = m_pSrv->Url("/first.m3u8"), url = m_pSrv->Url("/v/index.m3u8");
    hls.AddTask(first.c_str(), (m_strOut + "/first").c_str());
    // The server counts a request before its hook runs, so the count reaches 1 while the answer is
    // being held back.
    ASSERT_TRUE(WaitFor([&] { return m_pSrv->Count("/first.m3u8") == 1; }));
    hls.AddTask(url.c_str(), (m_strOut + "/one").c_str());
    hls.AddTask(url.c_str(), (m_strOut + "/two").c_str());
    hold = false;
    ASSERT_TRUE(WaitFor([&] { return Finished(hls, url); }, 60000));
    EXPECT_TRUE(std::filesystem::exists(m_strOut + "/two/index.m3u8"));
    EXPECT_FALSE(std::filesystem::exists(m_strOut + "/one/index.m3u8"));
    auto f = hls.GetFinished();
    // The folder alone would not rule out a second run into the same place; one finished entry and
    // one playlist request do.
    EXPECT_EQ(std::count(f.begin(), f.end(), url), 1);
    EXPECT_EQ(m_pSrv->Count("/v/index.m3u8"), 1);
}

TEST_F(HlsTest, ErrorPagesAndFailedWritesAreRetriedUntilStored)
{
    ASSERT_TRUE(hlstest::MakeVod(m_strSrc + "/r", 3));
    // Counted down by the hook, which runs on the server's side, hence atomic.
    std::atomic<int> htmlLeft{2}, missingLeft{3};
    m_pSrv->SetHook([&](const std::string& path, httplib::Response& res) {
        if (path == "/r/seg000.ts" && htmlLeft > 0) {
            --htmlLeft;
            // No error status is set here, so the downloader has to tell from the answer itself
            // that this is not a segment.
            res.set_content("<!DOCTYPE html><html><body>try later</body></html>", "text/html");
            return true;
        }
        if (path == "/r/seg001.ts" && missingLeft > 0) {
            --missingLeft;
            res.status = 404;
            res.set_content("<!DOCTYPE html><p>gone</p>", "text/html");
            return true;
        }
        return false;
    });
    // A folder in the way makes every write of seg002.ts fail until it goes.
    std::filesystem::create_directories(m_strOut + "/r/seg002.ts/blocker");
    CDownHls hls(nullptr);
    std::string url = m_pSrv->Url("/r/index.m3u8");
    hls.AddTask(url.c_str(), (m_strOut + "/r").c_str());
    // Three requests show that a failed write leads to a new download, not just to a new attempt
    // at writing.
    ASSERT_TRUE(WaitFor([&] { return m_pSrv->Count("/r/seg002.ts") >= 3; }));
    EXPECT_FALSE(Finished(hls, url));
    // The index is written only when all segments are stored, so one that is missing holds it
    // back.
    EXPECT_FALSE(std::filesystem::exists(m_strOut + "/r/index.m3u8"));
    std::filesystem::remove_all(m_strOut + "/r/seg002.ts");
    ASSERT_TRUE(WaitFor([&] { return Finished(hls, url); }, 60000));
    // Two error pages and one good answer make 3 requests; three 404s and one good answer make 4.
    // A segment that is stored is not requested again.
    EXPECT_EQ(m_pSrv->Count("/r/seg000.ts"), 3);
    EXPECT_EQ(m_pSrv->Count("/r/seg001.ts"), 4);
    // The error pages must not have been left in place of a segment.
    for (const char* s : {"seg000.ts", "seg001.ts", "seg002.ts"})
        EXPECT_EQ(testkit::ReadFile(m_strOut + "/r/" + s), testkit::ReadFile(m_strSrc + "/r/" + s)) << s;
    EXPECT_TRUE(std::filesystem::exists(m_strOut + "/r/index.m3u8"));
}

TEST_F(HlsTest, RetriesWaitForTheirBackOff)
{
    ASSERT_TRUE(hlstest::MakeVod(m_strSrc + "/b", 2));
    m_pSrv->SetHook([&](const std::string& path, httplib::Response& res) {
        if (path != "/b/seg001.ts")
            return false;
        res.status = 503;
        return true;
    });
    // Set up before the task starts, so that its first back-off is already measured by this clock.
    hlstest::ManualTicks ticks;
    ProbeHls hls;
    std::string url = m_pSrv->Url("/b/index.m3u8");
    hls.AddTask(url.c_str(), (m_strOut + "/b").c_str());
    // Waits for the noted failure, not for the request: the server counts earlier, and moving the
    // clock in between would count towards no back-off yet.
    ASSERT_TRUE(WaitFor([&] { return hls.Failures("/seg001.ts") == 1; }));
    // With the clock standing still no retry is due.
    SleepMs(300);
    EXPECT_EQ(m_pSrv->Count("/b/seg001.ts"), 1);
    // The delays of RetryDelay for 1 to 7 failures. For i = 2 the third failure has been noted:
    // after 399 ms there are still 3 requests, and the 400th brings the fourth.
    const int steps[] = {100, 200, 400, 800, 1600, 2000, 2000};
    for (int i = 0; i < 7; ++i) {
        ticks.Advance(steps[i] - 1);
        // Real time for a retry that comes too early to show itself.
        SleepMs(60);
        EXPECT_EQ(m_pSrv->Count("/b/seg001.ts"), i + 1) << "early retry " << i;
        ticks.Advance(1);
        // The next round may start only when this failure is noted, as its back-off begins there.
        ASSERT_TRUE(WaitFor([&] { return hls.Failures("/seg001.ts") == i + 2; }, 5000)) << i;
        EXPECT_EQ(m_pSrv->Count("/b/seg001.ts"), i + 2);
    }
    // seg001.ts would fail for ever. Skipping lets the task end without it, and an incomplete copy
    // gets no index.
    hls.SetSkip(true);
    ASSERT_TRUE(WaitFor([&] { return Finished(hls, url); }));
    EXPECT_FALSE(std::filesystem::exists(m_strOut + "/b/index.m3u8"));
}

TEST_F(HlsTest, DeletingWhileSegmentsFailEndsPromptly)
{
    ASSERT_TRUE(hlstest::MakeVod(m_strSrc + "/s", 2));
    // Fails the segments but not the playlist, so the task gets as far as its retries.
    m_pSrv->SetHook([&](const std::string& path, httplib::Response& res) {
        if (path.find(".ts") == std::string::npos)
            return false;
        res.status = 500;
        return true;
    });
    // Held by pointer, so that the test chooses the moment of destruction.
    std::unique_ptr<CDownHls> hls(new CDownHls(nullptr));
    std::string url = m_pSrv->Url("/s/index.m3u8");
    hls->AddTask(url.c_str(), (m_strOut + "/s").c_str());
    // A second request means that the retry cycle is running when the object goes.
    ASSERT_TRUE(WaitFor([&] { return m_pSrv->Count("/s/seg000.ts") >= 2; }));
    hls.reset();  // stop and join: must not hang
    EXPECT_FALSE(std::filesystem::exists(m_strOut + "/s/index.m3u8"));
}

TEST_F(HlsTest, CheckTimesMeasuresEachSegmentOfALocalCopy)
{
    // 2-second segments, so that a wrong time scale shows.
    ASSERT_TRUE(hlstest::MakeVod(m_strSrc + "/ct", 6, "-hls_time 2"));
    CDownHls hls(nullptr);
    ASSERT_TRUE(RunTask(hls, m_pSrv->Url("/ct/index.m3u8"), m_strOut + "/ct"));
    std::string index = m_strOut + "/ct/index.m3u8";
    ASSERT_TRUE(std::filesystem::exists(index));

    // Created after the download, so it holds only what CheckTimes logs.
    HlsLog log;
    ASSERT_EQ(hls.CheckTimes(index.c_str()), BV_OK);
    // One line for each segment in the playlist, with its start and its length in milliseconds.
    // "The time:" carries the first time stamp found in the segment file.
    auto spans = log.Values("hls time:");
    auto times = log.Values("The time:");
    // Six seconds in pieces of two make three segments.
    ASSERT_GE(spans.size(), 3u);
    ASSERT_EQ(times.size(), spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        ASSERT_EQ(spans[i].size(), 2u);
        ASSERT_EQ(times[i].size(), 1u);
        // The last segment takes what is left over and may be shorter, so its length is not
        // checked.
        if (i + 1 < spans.size()) {
            EXPECT_NEAR(spans[i][1], 2000, 100) << i;
        }
        // The first time stamp of each segment lies where the playlist says it starts.
        EXPECT_NEAR(times[i][0], spans[i][0], 100) << i;
    }
    // Times count from the first segment, whatever offset the stream's own stamps have.
    EXPECT_EQ(times[0][0], 0);

    // A segment that is not there is reported; the others are still measured.
    std::filesystem::remove(m_strOut + "/ct/seg001.ts");
    log.Clear();
    ASSERT_EQ(hls.CheckTimes(index.c_str()), BV_OK);
    // The playlist still lists the missing file, so its line stays; only its measured time is
    // absent.
    EXPECT_EQ(log.Values("hls time:").size(), spans.size());
    times = log.Values("The time:");
    ASSERT_EQ(times.size(), spans.size() - 1);
    // With the second segment gone, times[1] belongs to the third, whose start is spans[2] from
    // the first run. The missing one still counts in the running start.
    EXPECT_NEAR(times[1][0], spans[2][0], 100);
    EXPECT_TRUE(log.Has("It cannot probe " + m_strOut + "/ct/seg001.ts"));

    // What is not a readable playlist fails.
    EXPECT_EQ(hls.CheckTimes((m_strOut + "/ct/none.m3u8").c_str()), BV_ERR_FAILED);
    testkit::WriteFile(m_strOut + "/ct/text.m3u8", "not a playlist\n");
    EXPECT_EQ(hls.CheckTimes((m_strOut + "/ct/text.m3u8").c_str()), BV_ERR_DATA);
    EXPECT_EQ(hls.CheckTimes(nullptr), BV_ERR_BADARG);
}

TEST_F(HlsTest, CheckTimesLeavesARunningTaskAlone)
{
    ASSERT_TRUE(hlstest::MakeVod(m_strSrc + "/one", 2));
    ASSERT_TRUE(hlstest::MakeVod(m_strSrc + "/two", 3));
    CDownHls hls(nullptr);
    ASSERT_TRUE(RunTask(hls, m_pSrv->Url("/one/index.m3u8"), m_strOut + "/one"));
    // Segments of the second task answer only after the check has run.
    std::atomic<bool> release{false};
    m_pSrv->SetHook([&](const std::string& path, httplib::Response&) {
        // The wait has a limit of 20 seconds, so a check that blocks on the running task fails the
        // test instead of hanging it.
        if (path.find("/two/seg") != std::string::npos)
            WaitFor([&] { return release.load(); }, 20000);
        return false;
    });
    std::string url = m_pSrv->Url("/two/index.m3u8");
    hls.AddTask(url.c_str(), (m_strOut + "/two").c_str());
    // A segment request proves that the second playlist is parsed and its list is in use when the
    // check starts.
    ASSERT_TRUE(WaitFor([&] { return m_pSrv->Count("/two/seg000.ts") >= 1; }));
    HlsLog log;
    EXPECT_EQ(hls.CheckTimes((m_strOut + "/one/index.m3u8").c_str()), BV_OK);
    // The times are there before release is set, so the check did not wait for the running task.
    EXPECT_GE(log.Values("The time:").size(), 2u);
    release = true;
    ASSERT_TRUE(WaitFor([&] { return Finished(hls, url); }, 60000));
    // The second task wrote its own index, not the checked one's.
    EXPECT_EQ(Lines(testkit::ReadFile(m_strOut + "/two/index.m3u8")), Lines(testkit::ReadFile(m_strSrc + "/two/index.m3u8")));
    EXPECT_NEAR(hlstest::ProbeDuration(m_strOut + "/two/index.m3u8", m_tmp.File("probe.txt")), 3.0, 0.3);
}
