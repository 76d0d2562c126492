// A short item restarted from 0 at its end, as the lesson player does it:
// each start from 0 gives pictures and time again, also after a seek past
// the end has ended the item.
#include <gtest/gtest.h>

#include <string>

#include "EngineHost.h"
#include "tests/kit/TestKit.h"

using enginekit::EngineHost;

namespace {

int64_t Pos(EngineHost& host)
{
    return host.Ops().BVEngn_GetPos(host.H());
}

}  // namespace

TEST(EngineRestart, StartsFromZeroAgainAfterEachEnd)
{
    const std::string strClip = testkit::MediaFixture(
        "engine_restart_20s.mp4", "-f lavfi -i testsrc2=size=160x90:rate=25 -f lavfi -i "
                                  "sine=frequency=440:sample_rate=48000 -t 20 -c:v libx264 -preset veryfast "
                                  "-pix_fmt yuv420p -c:a aac -g 25");
    ASSERT_FALSE(strClip.empty());
    EngineHost host;
    ASSERT_TRUE(host.HasWindow());
    host.Open(strClip);
    ASSERT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_FIRSTFRAME) > 0 &&
                                            host.Ops().BVEngn_GetStatus(host.H()) == BV_STATUS_PLAYING; },
                               20000));
    const int64_t llDuration = host.Ops().BVEngn_GetDuration(host.H());
    ASSERT_GT(llDuration, 3000);

    // First the item plays to its end, then it is sent past it by seeks.
    for (int nRound = 0; nRound < 4; ++nRound) {
        SCOPED_TRACE("round " + std::to_string(nRound));
        const int nEnds = host.Count(BV_MSG_COMPLETE);
        if (nRound > 0) {
            // near the end first, so the last packets are read, then past it
            ASSERT_TRUE(host.PumpUntil([&] { return Pos(host) > 1000; }, 30000)) << "at " << Pos(host);
            host.Ops().BVEngn_Seek(host.H(), llDuration - 2500);
            ASSERT_TRUE(host.PumpUntil([&] { return Pos(host) > llDuration - 1800; }, 30000)) << "at " << Pos(host);
            host.Ops().BVEngn_Seek(host.H(), llDuration + 2000);
        }
        ASSERT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_COMPLETE) > nEnds; }, 60000))
            << "no end, at " << Pos(host);
        host.Ops().BVEngn_Seek(host.H(), 0);
        host.Ops().BVEngn_Play(host.H());
        ASSERT_TRUE(host.PumpUntil([&] { return Pos(host) < 1000; }, 30000)) << "not back at 0: " << Pos(host);
        ASSERT_TRUE(host.PumpUntil([&] {
            return host.Ops().BVEngn_GetStatus(host.H()) == BV_STATUS_PLAYING && Pos(host) > 1500 &&
                   Pos(host) < llDuration - 3000;
        }, 60000)) << "stalled at " << Pos(host);
    }
    EXPECT_EQ(host.Count(BV_MSG_NETERROR), 0) << "the decoder gave no picture";
}
