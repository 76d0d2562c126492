// MP4 files whose sample tables claim millions of samples from a few bytes:
// through the engine's table the open fails with the data error, promptly,
// instead of growing sample lists (or handing the file to libavformat, which
// builds them too). The unmodified files open.
#include <gtest/gtest.h>

#include "EngineHost.h"
#include "tests/kit/TestKit.h"
#include "tests/media/CBMp4Bombs.h"

using enginekit::EngineHost;

TEST(EngineMp4Bomb, SampleCountBombsFailTheOpen)
{
    testkit::TempDir dir;
    for (const auto& c : mp4bomb::Cases()) {
        SCOPED_TRACE(c.name);
        std::string healthy = dir.File("healthy.mp4"), bomb = dir.File("bomb.mp4");
        testkit::WriteFile(healthy, c.healthy);
        testkit::WriteFile(bomb, c.bomb);
        {
            EngineHost host(false);
            ASSERT_EQ(host.Open(healthy), BV_OK);
            ASSERT_TRUE(host.WaitEvent(BV_MSG_FORMAT, 8000));
            EXPECT_EQ(host.Count(BV_MSG_OPENFAIL), 0);
        }
        EngineHost host(false);
        ASSERT_EQ(host.Open(bomb), BV_OK);
        ASSERT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_OPENFAIL) > 0 &&
                                                host.Ops().BVEngn_GetStatus(host.H()) == BV_STATUS_STOPPED; },
                                   8000));
        EXPECT_EQ(host.EventsOf(BV_MSG_OPENFAIL).back().nA, BV_ERR_DATA);
        EXPECT_EQ(host.Count(BV_MSG_FORMAT), 0);
        EXPECT_LT(host.Release(), 3000);
    }
}
