// HLS played end to end through the function table: an encrypted VOD tree
// made by the ffmpeg CLI, served over loopback.
#include <gtest/gtest.h>

#include "EngineHost.h"
#include "foundation/BVUtilTime.h"
#include "tests/kit/TestKit.h"

using enginekit::EngineHost;

TEST(EngineHls, EncryptedVodOverLoopbackPlaysToCompletion)
{
    REQUIRE_DISPLAY();
    testkit::TempDir dir;
    std::string strInfo = "hls.key\n" + dir.File("hls.key") + "\n00112233445566778899aabbccddeeff\n";
    ASSERT_EQ(testkit::Run("openssl rand 16 > " + dir.File("hls.key")), 0);
    testkit::WriteFile(dir.File("hls.keyinfo"), strInfo);
    std::string cmd = "cd " + dir.Path() + " && ffmpeg -v error -y " + testkit::StdSource(4) +
                      " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -g 25 -f hls -hls_time 1"
                      " -hls_playlist_type vod -hls_key_info_file hls.keyinfo -hls_segment_filename seg%03d.ts"
                      " index.m3u8 >/dev/null 2>&1";
    ASSERT_EQ(testkit::Run(cmd), 0);
    testkit::LoopbackServer server;
    server.Http().set_mount_point("/", dir.Path());
    ASSERT_TRUE(server.Start());
    EngineHost host;
    host.Open(server.Url("/index.m3u8"));
    ASSERT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_COMPLETE) > 0; }, 20000));
    EXPECT_GT(host.Count(BV_MSG_FIRSTFRAME), 0);
    EXPECT_EQ(host.Count(BV_MSG_OPENFAIL), 0);
    EXPECT_EQ(host.Count(BV_MSG_NETERROR), 0);
}
