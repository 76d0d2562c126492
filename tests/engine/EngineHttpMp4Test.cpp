// MP4 files over HTTP whose tables claim more than the resource holds: the
// download's length bounds them as a local file's size does, and a refused
// file ends the open without fetching the rest of the body.
#include <gtest/gtest.h>

#include <atomic>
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

TEST(EngineHttpMp4, RefusedFileStopsItsDownload)
{
    // A refused moov first, then a large box the server makes as it sends.
    const mp4bomb::Bytes head = mp4bomb::Plain(25, 100, mp4bomb::kBomb);
    const size_t nPad = size_t(32) << 20;
    mp4bomb::Bytes prefix = head;
    mp4bomb::Be32(prefix, uint32_t(nPad + 8));
    prefix += "free";
    const size_t nTotal = prefix.size() + nPad;

    std::atomic<size_t> nServed{0};
    std::atomic<bool> bDone{false};
    testkit::LoopbackServer server;
    server.Http().Get("/refused.mp4", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            nTotal, "video/mp4",
            [&](size_t nOffset, size_t nLength, httplib::DataSink& sink) {
                std::string chunk;
                if (nOffset < prefix.size())
                    chunk = prefix.substr(nOffset, nLength);
                else
                    chunk.assign(std::min<size_t>(nLength, 64 * 1024), '\0');
                if (!sink.write(chunk.data(), chunk.size()))
                    return false;
                nServed += chunk.size();
                return true;
            },
            [&](bool) { bDone = true; });
    });
    ASSERT_TRUE(server.Start());
    EngineHost host(false);
    ASSERT_EQ(host.Open(server.Url("/refused.mp4")), BV_OK);
    ASSERT_TRUE(WaitOpenFail(host));
    EXPECT_EQ(host.EventsOf(BV_MSG_OPENFAIL).back().nA, BV_ERR_DATA);
    EXPECT_EQ(host.Count(BV_MSG_FORMAT), 0);
    // The transfer ends (the connection closes) well before the body does.
    ASSERT_TRUE(testkit::WaitFor([&] { return bDone.load(); }));
    EXPECT_LT(nServed.load(), nTotal / 2);
}
