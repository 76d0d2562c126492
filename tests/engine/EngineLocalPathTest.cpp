// Every local form of a link (./, /, \, a drive letter, file://) opens through
// the function table as a local file: the format is announced, never a
// network failure. On Linux '\' and "C:" are name characters, so those links
// name files of exactly that name in the working folder.
#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include "EngineHost.h"
#include "tests/kit/TestKit.h"

using enginekit::EngineHost;

TEST(EngineLocalPath, EveryLocalFormOpensAsALocalFile)
{
    std::string strData = testkit::ReadFile(testkit::MediaFixture(
        "engine_2s_fast.mp4", testkit::StdSource(2) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac"
                                                      " -movflags +faststart"));
    ASSERT_FALSE(strData.empty());
    testkit::TempDir dir;
    for (const char* szName : {"clip.mp4", "\\clip.mp4", "C:\\clip.mp4"})
        testkit::WriteFile(dir.File(szName), strData);
    char szOld[4096];
    ASSERT_NE(getcwd(szOld, sizeof(szOld)), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    for (const std::string& strUrl : {std::string("./clip.mp4"), dir.File("clip.mp4"), std::string("\\clip.mp4"),
                                      std::string("C:\\clip.mp4"), "file://" + dir.File("clip.mp4")}) {
        EngineHost host(false);
        host.Open(strUrl);
        EXPECT_TRUE(host.PumpUntil([&] { return host.Count(BV_MSG_FORMAT) > 0 || host.Count(BV_MSG_OPENFAIL) > 0; },
                                   10000))
            << strUrl;
        EXPECT_EQ(host.Count(BV_MSG_FORMAT), 1) << strUrl;
        EXPECT_EQ(host.Count(BV_MSG_OPENFAIL), 0) << strUrl;
        EXPECT_TRUE(host.WaitEvent(BV_MSG_DURATION, 5000)) << strUrl;
        host.Release();
    }
    EXPECT_EQ(chdir(szOld), 0);
}
