// Opens that cannot play end cleanly: one open-failure event with the code
// that says why, the stopped status, no hang, and a prompt release.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "EngineHost.h"
#include "foundation/BVUtilTime.h"
#include "tests/kit/TestKit.h"

using enginekit::EngineHost;

namespace {

const int32_t kEventWaitMs = 8000;

// Waits for the failure and the stopped status that follows it.
void ExpectOpenFail(EngineHost& host, int32_t nError, const std::string& strWhat)
{
    // The status event is queued: it reaches the host a moment after the status itself.
    ASSERT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_OPENFAIL) > 0 &&
                                            host.Ops().BVEngn_GetStatus(host.H()) == BV_STATUS_STOPPED &&
                                            !host.Statuses().empty() &&
                                            host.Statuses().back() == BV_STATUS_STOPPED; },
                               kEventWaitMs))
        << strWhat;
    // A newer queued event replaces an older one of its id: the last one counts.
    EXPECT_EQ(host.EventsOf(BV_MSG_OPENFAIL).back().nA, nError) << strWhat;
    EXPECT_EQ(host.Count(BV_MSG_FORMAT), 0) << strWhat;
    EXPECT_EQ(host.Statuses().back(), BV_STATUS_STOPPED) << strWhat;
}

}  // namespace

const std::string kH264Aac = " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac";

// 10 s with its index at the end, cut before the index: ftyp and part of mdat.
std::string TruncatedMp4()
{
    std::string strData = testkit::ReadFile(testkit::MediaFixture("engine_10s.mp4", testkit::StdSource(10) + kH264Aac));
    return strData.substr(0, strData.size() / 2);
}

// The index at the front, cut inside it.
std::string CutInsideIndexMp4()
{
    std::string strData = testkit::ReadFile(
        testkit::MediaFixture("engine_10s_fast.mp4", testkit::StdSource(10) + kH264Aac + " -movflags +faststart"));
    return strData.substr(0, std::min<size_t>(strData.size(), 3000));
}

TEST(EngineOpenFail, BadLocalInputs)
{
    testkit::TempDir dir;
    testkit::WriteFile(dir.File("seven.mp4"), "1234567");
    std::string strCut = TruncatedMp4();
    ASSERT_FALSE(strCut.empty());
    testkit::WriteFile(dir.File("cut.mp4"), strCut);
    std::string strCutIndex = CutInsideIndexMp4();
    ASSERT_EQ(strCutIndex.size(), 3000u);
    testkit::WriteFile(dir.File("cutindex.mp4"), strCutIndex);
    testkit::WriteFile(dir.File("noise.mp4"), std::string(4096, '\x5a'));

    struct Case
    {
        std::string strUrl;
        int32_t nError;
    };
    const Case cases[] = {
        {dir.File("missing.mp4"), BV_ERR_NETWORK},
        {"", BV_ERR_NETWORK},
        {"|", BV_ERR_NETWORK},
        {dir.File("seven.mp4"), BV_ERR_DATA},
        {dir.File("noise.mp4"), BV_ERR_DATA},
        {dir.File("cut.mp4"), BV_ERR_DATA},
        {dir.File("cutindex.mp4"), BV_ERR_DATA},
    };
    for (const Case& c : cases) {
        EngineHost host(false);
        ASSERT_EQ(host.Open(c.strUrl), BV_OK);
        ExpectOpenFail(host, c.nError, "'" + c.strUrl + "'");
        EXPECT_LT(host.Release(), 3000) << c.strUrl;
    }
}

TEST(EngineOpenFail, HttpNotFoundAndGarbage)
{
    testkit::LoopbackServer server;
    server.Http().Get("/garbage.mp4", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(100000, '\x33'), "video/mp4");
    });
    std::string strCut = TruncatedMp4();
    ASSERT_FALSE(strCut.empty());
    server.Http().Get("/cut.mp4", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(strCut, "video/mp4");
    });
    ASSERT_TRUE(server.Start());
    {
        EngineHost host(false);
        host.Open(server.Url("/cut.mp4"));
        ExpectOpenFail(host, BV_ERR_DATA, "cut before its index");
    }
    {
        EngineHost host(false);
        host.Open(server.Url("/missing.mp4"));
        ExpectOpenFail(host, BV_ERR_NETWORK, "404");
    }
    {
        EngineHost host(false);
        host.Open(server.Url("/garbage.mp4"));
        ExpectOpenFail(host, BV_ERR_DATA, "garbage");
    }
    {
        // A connection refused outright.
        testkit::LoopbackServer closed;
        ASSERT_TRUE(closed.Start());
        std::string strUrl = closed.Url("/x.mp4");
        closed.Stop();
        EngineHost host(false);
        host.Open(strUrl);
        ExpectOpenFail(host, BV_ERR_NETWORK, "refused");
    }
}

TEST(EngineOpenFail, ReleaseDuringAStalledOpenReturnsPromptly)
{
    testkit::LoopbackServer server;
    std::atomic<bool> bQuit{false};
    server.Http().Get("/stall.mp4", [&](const httplib::Request&, httplib::Response& res) {
        // Headers go out, the body never comes.
        res.set_chunked_content_provider("video/mp4", [&](size_t, httplib::DataSink&) {
            for (int i = 0; i < 500 && !bQuit; i++)
                SleepMs(10);
            return false;
        });
    });
    ASSERT_TRUE(server.Start());
    EngineHost host(false);
    host.Open(server.Url("/stall.mp4"));
    ASSERT_TRUE(host.PumpUntil([&] { return host.Ops().BVEngn_GetStatus(host.H()) == BV_STATUS_OPENING; }, 3000));
    SleepMs(300);
    EXPECT_LT(host.Release(), 3000);
    bQuit = true;
}

TEST(EngineOpenFail, QuickOpensEndInTheLastOne)
{
    testkit::TempDir dir;
    testkit::WriteFile(dir.File("noise.mp4"), std::string(4096, '\x5a'));
    EngineHost host(false);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(host.Open(i % 2 == 0 ? dir.File("noise.mp4") : dir.File("none.mp4")), BV_OK);
    // Only the last open survives in the queue: one failure, of its kind.
    ExpectOpenFail(host, BV_ERR_DATA, "nine opens");
    EXPECT_LT(host.Release(), 3000);
}

namespace {

// Named pipes as media: a feeder that opens one blocks in the open until the
// test opens the other end, so its engine stays closing.
class HeldPipes
{
public:
    explicit HeldPipes(const testkit::TempDir& dir) : m_dir(dir) {}
    ~HeldPipes() { ReleaseAll(200); }

    std::string Make(int i)
    {
        std::string strPath = m_dir.File("pipe" + std::to_string(i) + ".mp4");
        EXPECT_EQ(mkfifo(strPath.c_str(), 0600), 0);
        m_vPaths.push_back(strPath);
        return strPath;
    }
    // Lets every waiting reader through (it then reads an empty file).
    void ReleaseAll(int32_t nWaitMs)
    {
        for (const std::string& strPath : m_vPaths) {
            int32_t nStart = GetTickMs();
            do {
                int fd = open(strPath.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    close(fd);
                    break;
                }
                SleepMs(5);
            } while (TickSince(nStart) < nWaitMs);
        }
    }

private:
    const testkit::TempDir& m_dir;
    std::vector<std::string> m_vPaths;
};

// Threads of this process with the given name.
int ThreadsNamed(const std::string& strName)
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string strComm = testkit::ReadFile(e.path().string() + "/comm");
        n += strComm == strName + "\n" ? 1 : 0;
    }
    return n;
}

bool WaitFeeders(int nCount, int32_t nTimeoutMs)
{
    return testkit::WaitFor([&] { return ThreadsNamed("doZiri_Media") >= nCount; }, nTimeoutMs);
}

}  // namespace

TEST(EngineOpenFail, ClosingEnginesSlowTheOpenFromThreeAndStopItAtNine)
{
    testkit::TempDir dir;
    HeldPipes pipes(dir);
    EngineHost host(false);
    // Open n finds n - 2 engines closing (its own predecessor joins the list
    // after it); the feeders of all of them are stuck in their pipes. From
    // three closing the open first waits half a second.
    for (int i = 1; i <= 10; i++) {
        int32_t nStart = GetTickMs();
        ASSERT_EQ(host.Open(pipes.Make(i)), BV_OK);
        ASSERT_TRUE(WaitFeeders(i, 5000)) << "open " << i;
        if (i >= 5) {
            EXPECT_GE(TickSince(nStart), 500) << "open " << i;
        }
    }
    // Nine engines closing: the next open starts no feeder.
    ASSERT_EQ(host.Open(pipes.Make(11)), BV_OK);
    EXPECT_FALSE(WaitFeeders(11, 1500));
    EXPECT_EQ(host.Count(BV_MSG_OPENFAIL), 0);

    // Once they have closed, each open clears one of them and runs.
    pipes.ReleaseAll(1000);
    ASSERT_TRUE(host.PumpUntil([] { return ThreadsNamed("doZiri_Media") <= 1; }, 5000));
    testkit::WriteFile(dir.File("noise.mp4"), std::string(4096, '\x5a'));
    host.ClearEvents();
    ASSERT_EQ(host.Open(dir.File("noise.mp4")), BV_OK);
    ASSERT_TRUE(host.WaitEvent(BV_MSG_OPENFAIL, kEventWaitMs));
    EXPECT_EQ(host.EventsOf(BV_MSG_OPENFAIL).back().nA, BV_ERR_DATA);
    EXPECT_LT(host.Release(), 3000);
}
