// MP4 files over HTTP whose tables claim more than the resource holds: the
// download's length bounds them as a local file's size does.
#include <gtest/gtest.h>

#include <string>

#include "EngineHost.h"
#include "tests/kit/TestKit.h"
#include "tests/media/CBMp4Bombs.h"

using enginekit::EngineHost;

namespace {

const int32_t kEventWaitMs = 8000;

bool WaitOpenFail(EngineHost& host)
{
    return host.PumpUntil([&] { return host.Count(BV_MSG_OPENFAIL) > 0 &&
                                       host.Ops().BVEngn_GetStatus(host.H()) == BV_STATUS_STOPPED; },
                          kEventWaitMs);
}

}  // namespace

TEST(EngineHttpMp4, DownloadLengthBoundsTheSampleTables)
{
    // 250 one-byte samples whose table claims ten thousand: plausible for the
    // duration, impossible for a file of a few kilobytes.
    mp4bomb::Case c;
    for (const auto& k : mp4bomb::Cases())
        if (k.sizeOnly)
            c = k;
    ASSERT_TRUE(c.sizeOnly);
    testkit::LoopbackServer server;
    server.Http().Get("/healthy.mp4", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(c.healthy, "video/mp4");
    });
    server.Http().Get("/lying.mp4", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(c.bomb, "video/mp4");
    });
    ASSERT_TRUE(server.Start());
    {
        EngineHost host(false);
        ASSERT_EQ(host.Open(server.Url("/healthy.mp4")), BV_OK);
        ASSERT_TRUE(host.WaitEvent(BV_MSG_FORMAT, kEventWaitMs));
        EXPECT_EQ(host.Count(BV_MSG_OPENFAIL), 0);
    }
    EngineHost host(false);
    ASSERT_EQ(host.Open(server.Url("/lying.mp4")), BV_OK);
    ASSERT_TRUE(WaitOpenFail(host));
    EXPECT_EQ(host.EventsOf(BV_MSG_OPENFAIL).back().nA, BV_ERR_DATA);
    EXPECT_EQ(host.Count(BV_MSG_FORMAT), 0);
}
