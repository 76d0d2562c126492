// Opens that cannot play end cleanly: one open-failure event with the code
// that says why, the stopped status, no hang, and a prompt release.
#include <gtest/gtest.h>

#include "EngineHost.h"
#include "foundation/BVUtilTime.h"
#include "tests/kit/TestKit.h"

using enginekit::EngineHost;

namespace {

const int32_t kEventWaitMs = 8000;

// Waits for the failure and the stopped status that follows it.
void ExpectOpenFail(EngineHost& host, int32_t nError, const std::string& strWhat)
{
    ASSERT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_OPENFAIL) > 0 &&
                                            host.Ops().BVEngn_GetStatus(host.H()) == BV_STATUS_STOPPED; },
                               kEventWaitMs))
        << strWhat;
    // A newer queued event replaces an older one of its id: the last one counts.
    EXPECT_EQ(host.EventsOf(BV_MSG_OPENFAIL).back().nA, nError) << strWhat;
    EXPECT_EQ(host.Count(BV_MSG_FORMAT), 0) << strWhat;
    EXPECT_EQ(host.Statuses().back(), BV_STATUS_STOPPED) << strWhat;
}

}  // namespace

TEST(EngineOpenFail, BadLocalInputs)
{
    testkit::TempDir dir;
    testkit::WriteFile(dir.File("seven.mp4"), "1234567");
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
    ASSERT_TRUE(server.Start());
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
