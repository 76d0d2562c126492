#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/BVLog.h"
#include "foundation/BVMutex.h"
#include "foundation/BVSettings.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "foundation/CBaseObject.h"
#include "tests/foundation/RecordingHost.h"
#include "tests/kit/TestKit.h"

namespace {

std::atomic<int64_t> g_nNow{0};
int64_t FakeNow() { return g_nNow.load(); }

class CSeeker : public CBaseObject
{
public:
    explicit CSeeker(CBaseInst* pInst) : CBaseObject(pInst) { SetName("engine/CPlayMedia"); }
    int Seek(long long nPos)
    {
        int nLine = __LINE__; BVLOGI("It try to seek:    % 8lld", nPos);
        return nLine;
    }
    int Warn() { int nLine = __LINE__; BVLOGW("slow %d", 3); return nLine; }
    int Err() { int nLine = __LINE__; BVLOGE("broken"); return nLine; }
};

class CFakeLogView : public IBVLogView
{
public:
    int32_t AppendLine(const char* szLine) override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        lines.push_back(szLine);
        return 0;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return lines;
    }
    std::vector<std::string> lines;

private:
    std::mutex m_mtx;
};

class CFakeUploadQueue : public IBVUploadQueue
{
public:
    int32_t QueuePost(const std::string& strUrl, const std::string& strBody) override
    {
        posts.push_back({strUrl, strBody});
        return BV_OK;
    }
    std::vector<std::pair<std::string, std::string>> posts;
};

// Controlled time, a fresh elapsed-time origin, captured standard output.
struct LogTest : testing::Test
{
    void SetUp() override
    {
        g_nNow = 500000;
        SetTickSource(FakeNow);
        LogRestartClock();
        testing::internal::CaptureStdout();
    }
    void TearDown() override
    {
        // failure messages written while stdout was captured
        if (HasFailure())
            std::fprintf(stderr, "%s", StdOut().c_str());
        StdOut();
        SetTickSource(nullptr);
        SetLogView(nullptr);
        SetUploadQueue(nullptr);
        g_nBVLogLevel = BV_LOG_INFO;
    }
    std::string StdOut()
    {
        if (!m_bCapturing)
            return m_strOut;
        m_bCapturing = false;
        m_strOut = testing::internal::GetCapturedStdout();
        return m_strOut;
    }

private:
    bool m_bCapturing = true;
    std::string m_strOut;
};

struct EnvVar
{
    EnvVar(const char* szName, const char* szValue) : m_strName(szName)
    {
        const char* szOld = std::getenv(szName);
        m_bHad = szOld != nullptr;
        if (m_bHad)
            m_strOld = szOld;
        if (szValue != nullptr)
            setenv(szName, szValue, 1);
        else
            unsetenv(szName);
    }
    ~EnvVar()
    {
        if (m_bHad)
            setenv(m_strName.c_str(), m_strOld.c_str(), 1);
        else
            unsetenv(m_strName.c_str());
    }
    std::string m_strName, m_strOld;
    bool m_bHad = false;
};

}  // namespace

TEST_F(LogTest, ObjectLineReachesTheHostAndStandardOutputExactly)
{
    CBaseInst inst;
    RecordingHost host(&inst);
    CSeeker seeker(&inst);
    int nLine = seeker.Seek(1234);
    std::string strLine = "Info T00000000 CPlayMedia L" + std::to_string(nLine) + " It try to seek:        1234\r";
    auto lines = host.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "00:00:00:000   " + strLine);
    EXPECT_EQ(StdOut(), "BVLOG      0  " + strLine + "\n");
}

TEST_F(LogTest, LevelsAndGating)
{
    CBaseInst inst;
    RecordingHost host(&inst);
    CSeeker w(&inst);
    struct { int level; int lines; } table[] = {{3, 3}, {2, 2}, {1, 1}, {0, 0}};
    for (const auto& row : table) {
        g_nBVLogLevel = row.level;
        size_t nBefore = host.LogLines().size();
        w.Seek(1);
        w.Warn();
        w.Err();
        auto lines = host.LogLines();
        EXPECT_EQ(lines.size() - nBefore, size_t(row.lines)) << "level " << row.level;
    }
    g_nBVLogLevel = BV_LOG_INFO;
    int nWarn = w.Warn();
    int nErr = w.Err();
    auto lines = host.LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "00:00:00:000   Warn T00000000 CPlayMedia L" + std::to_string(nWarn) + " slow 3\r");
    EXPECT_EQ(lines.back(), "00:00:00:000   Err T00000000 CPlayMedia L" + std::to_string(nErr) + " broken\r");
}

TEST_F(LogTest, StampCountsFromTheFirstLine)
{
    CFakeLogView view;
    SetLogView(&view);
    BVLOGI_AT(nullptr, "bvEngn:", "first");
    g_nNow += ((1 * 60 + 2) * 60 + 3) * 1000 + 4;
    BVLOGI_AT(nullptr, "bvEngn:", "later");
    auto lines = view.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 15), "00:00:00:000   ");
    EXPECT_EQ(lines[1].substr(0, 15), "01:02:03:004   ");
    EXPECT_EQ(lines[1].substr(15, 24), "Info T00000000 bvEngn: L");
    std::string out = StdOut();
    EXPECT_NE(out.find("BVLOG      0  Info T00000000 bvEngn: L"), std::string::npos);
    EXPECT_NE(out.find("BVLOG  3723004  Info T00000000 bvEngn: L"), std::string::npos);
}

TEST_F(LogTest, LineWithoutInstanceOrViewGoesOnlyToStandardOutput)
{
    LogWrite(nullptr, "Info T00000000 SMBA: L12 smb2_connect_share failed!\r");
    EXPECT_EQ(StdOut(), "BVLOG      0  Info T00000000 SMBA: L12 smb2_connect_share failed!\r\n");
    EXPECT_EQ(GetLogView(), nullptr);

    // a player's line never goes to the application's log view
    CFakeLogView view;
    SetLogView(&view);
    CBaseInst inst;
    BVLOGI_AT(&inst, "bvEngn:", "before the host callback is set");
    EXPECT_TRUE(view.Lines().empty());
}

TEST_F(LogTest, FormattedTextIsNeverReadAsAFormat)
{
    CFakeLogView view;
    SetLogView(&view);
    BVLOGI_AT(nullptr, "tag", "%s", "100%s %n %d%%");
    LogWrite(nullptr, "raw %s%s%n\r");
    auto lines = view.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" 100%s %n %d%%\r"), std::string::npos);
    EXPECT_NE(lines[1].find("raw %s%s%n\r"), std::string::npos);
    EXPECT_NE(StdOut().find("raw %s%s%n\r\n"), std::string::npos);
}

TEST_F(LogTest, LongLinesAreCutToTheBuffer)
{
    std::string strLong(5000, 'a');
    char szBuf[kBVLogLineSize];
    int nLen = BVLogBuildLine(szBuf, sizeof(szBuf), BV_LOG_INFO, "CObj", 7, "%s", strLong.c_str());
    EXPECT_EQ(nLen, kBVLogLineSize - 1);
    EXPECT_EQ(std::string(szBuf).size(), size_t(kBVLogLineSize - 1));
    EXPECT_EQ(szBuf[nLen - 1], '\r');
    EXPECT_EQ(std::string(szBuf, 19), "Info T00000000 CObj");

    CFakeLogView view;
    SetLogView(&view);
    LogWrite(nullptr, szBuf);
    ASSERT_EQ(view.Lines().size(), 1u);
    EXPECT_EQ(view.Lines()[0].size(), size_t(kBVLogStampedMax));
}

TEST(LogMask, SecretsAreMasked)
{
    struct { const char* in; const char* out; } table[] = {
        {"open smb://user:pa55@127.0.0.1/share/a.mkv", "open smb://user:***@127.0.0.1/share/a.mkv"},
        {"http://me:x@y@host:8080/p?q=1", "http://me:***@host:8080/p?q=1"},
        {"http://user@host/p", "http://user@host/p"},
        {"get https://h/api?app_secret=S3&id=7&access_token=T.k-1#f",
         "get https://h/api?app_secret=***&id=7&access_token=***#f"},
        {"/cb?code=abc&state=1", "/cb?code=***&state=1"},
        {"?TOKEN=abc", "?TOKEN=***"},
        {"x?sign=1&key=2&password=3&secret=4&token=5", "x?sign=***&key=***&password=***&secret=***&token=***"},
        {"?keyframe=3&monkey=4&codec=h264", "?keyframe=3&monkey=4&codec=h264"},
        {"?key=&x=1", "?key=&x=1"},
        {"no secrets here = at all", "no secrets here = at all"},
        {"http://u:p@h/?token=t\r", "http://u:***@h/?token=***\r"},
    };
    for (const auto& row : table)
        EXPECT_EQ(MaskSecrets(std::string(row.in)), row.out) << row.in;
}

TEST_F(LogTest, LoggedUrlsAreMasked)
{
    CBaseInst inst;
    RecordingHost host(&inst);
    BVLOGI_AT(&inst, "CDownHttpWeb", "Open %s", "http://u:hunter2@127.0.0.1/a.m3u8?token=abc");
    auto lines = host.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("hunter2"), std::string::npos);
    EXPECT_NE(lines[0].find("http://u:***@127.0.0.1/a.m3u8?token=***\r"), std::string::npos);
    std::string out = StdOut();
    EXPECT_EQ(out.find("hunter2"), std::string::npos);
    EXPECT_EQ(out.find("abc"), std::string::npos);
}

TEST_F(LogTest, UploadNeedsAQueueAndAHost)
{
    testkit::TempHome home;  // no settings file of the user's
    EnvVar host("OLVAR_WEBDB_HOST", "127.0.0.1:8123");
    EXPECT_EQ(LogUpload("CVideoRndOgl", "createProgram", "x"), BV_ERR_STATE);  // no queue yet

    CFakeUploadQueue queue;
    SetUploadQueue(&queue);
    SetLogClientId("Mac-1.2.3");
    EXPECT_EQ(LogUpload("CVideoRndOgl", "createProgram", "link failed: a&b=c 100%"), BV_OK);
    EXPECT_EQ(LogUpload(nullptr, "", "only data"), BV_OK);
    ASSERT_EQ(queue.posts.size(), 2u);
    EXPECT_EQ(queue.posts[0].first, "https://127.0.0.1:8123/zell/dbdata.php");
    EXPECT_EQ(queue.posts[0].second,
              "ac=addlog&user=CVideoRndOgl&action=createProgram&version=Mac-1.2.3"
              "&data=link%20failed%3a%20a%26b%3dc%20100%25");
    EXPECT_EQ(queue.posts[1].second, "ac=addlog&version=Mac-1.2.3&data=only%20data");

    EnvVar none("OLVAR_WEBDB_HOST", nullptr);
    EXPECT_EQ(LogUpload("who", "what", "x"), BV_ERR_STATE);
    EXPECT_EQ(queue.posts.size(), 2u);
    ASSERT_TRUE(SetSetting("webdb_host", "127.0.0.1:8124"));  // the settings file
    EXPECT_EQ(LogUpload("who", "what", "x"), BV_OK);
    ASSERT_EQ(queue.posts.size(), 3u);
    EXPECT_EQ(queue.posts[2].first, "https://127.0.0.1:8124/zell/dbdata.php");
    SetLogClientId("");
}

TEST(LogUploadBody, UrlAndSecrets)
{
    struct { const char* host; const char* url; } table[] = {
        {"", ""},
        {"db.example.test", "https://db.example.test/zell/dbdata.php"},
        {"http://127.0.0.1:9000/", "http://127.0.0.1:9000/zell/dbdata.php"},
    };
    for (const auto& row : table)
        EXPECT_EQ(BuildLogUploadUrl(row.host), row.url) << row.host;
    std::string strBody = BuildLogUploadBody("w", "a", "GET /x?token=abc");
    EXPECT_EQ(strBody.find("abc"), std::string::npos);
    SetLogClientId("Mac-0123456789012345678901234567890123456789");
    EXPECT_EQ(GetLogClientId().size(), 31u);
    SetLogClientId("");
}

TEST_F(LogTest, ViewCanBeRemovedWhileOtherThreadsLog)
{
    CFakeLogView view;
    SetLogView(&view);
    std::atomic<bool> bStop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&] {
            while (!bStop.load())
                BVLOGI_AT(nullptr, "writer", "line %d", 1);
        });
    }
    while (view.Lines().size() < 50)
        std::this_thread::yield();
    SetLogView(nullptr);
    size_t nAfter = view.Lines().size();  // no writer is inside the view any more
    for (int i = 0; i < 20; ++i)
        std::this_thread::yield();
    EXPECT_EQ(view.Lines().size(), nAfter);
    bStop = true;
    for (auto& t : writers)
        t.join();
}

// A host that calls into the engine from its callback must never find the
// writer still holding an engine lock: lines written under one wait, in order,
// until the writer has let go of the last.
TEST_F(LogTest, LinesWrittenUnderEngineLocksReachTheHostOnceTheyAreReleased)
{
    CBaseInst inst;
    RecordingHost host(&inst);
    host.bKeepLogLines = true;
    CFakeLogView view;
    SetLogView(&view);
    BVRecursiveMutex mtxOuter;
    BVMutex mtxInner;
    // Inside the callback another thread tries the writer's lock, as an engine
    // thread would while the host waits for it.
    std::vector<bool> lstFree;
    host.onEvent = [&](uint32_t nId) {
        if (nId != BV_MSG_LOGLINE)
            return;
        bool bFree = std::async(std::launch::async, [&] {
                         if (!mtxOuter.try_lock())
                             return false;
                         mtxOuter.unlock();
                         return true;
                     }).get();
        lstFree.push_back(bFree);
    };
    auto Text = [](const std::string& strStamped) { return strStamped.substr(strStamped.find(" L") + 1); };

    BVLOGI_AT(&inst, "tag", "free");
    ASSERT_EQ(host.LogLines().size(), 1u);
    mtxOuter.lock();
    BVLOGI_AT(&inst, "tag", "one");
    ASSERT_TRUE(mtxInner.try_lock());
    BVLOGI_AT(&inst, "tag", "two");
    BVLOGI_AT(nullptr, "tag", "view");
    mtxOuter.lock();
    mtxOuter.unlock();
    mtxInner.unlock();
    EXPECT_EQ(host.LogLines().size(), 1u);
    EXPECT_TRUE(view.Lines().empty());
    mtxOuter.unlock();

    auto lines = host.LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(Text(lines[1]).find(" one\r"), std::string::npos) << lines[1];
    EXPECT_NE(Text(lines[2]).find(" two\r"), std::string::npos) << lines[2];
    EXPECT_EQ(lstFree, (std::vector<bool>{true, true, true}));
    ASSERT_EQ(view.Lines().size(), 1u);
    EXPECT_NE(view.Lines()[0].find(" view\r"), std::string::npos);
    // Standard output had every line when it was written.
    const std::string strOut = StdOut();
    EXPECT_LT(strOut.find(" one\r"), strOut.find(" two\r"));
    EXPECT_LT(strOut.find(" two\r"), strOut.find(" view\r"));

    // A thread that logs on and on under a lock keeps only the newest lines.
    host.onEvent = nullptr;
    {
        std::lock_guard<BVMutex> lock(mtxInner);
        for (size_t i = 0; i < kBVLogHeldMax + 5; ++i)
            BVLOGI_AT(&inst, "tag", "n%zu", i);
    }
    lines = host.LogLines();
    ASSERT_EQ(lines.size(), 3 + kBVLogHeldMax);
    EXPECT_NE(lines[3].find(" n5\r"), std::string::npos) << lines[3];
    EXPECT_NE(lines.back().find(" n" + std::to_string(kBVLogHeldMax + 4) + "\r"), std::string::npos);
}
