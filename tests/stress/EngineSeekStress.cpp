// The engine's seek tests repeated under CPU load: every seek must end in a
// first picture and the tests' waits must hold when the machine is busy.
// They run as a child test_engine while eight threads keep every core warm.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/kit/TestKit.h"

namespace {

const char kSeekTests[] = "EnginePlay.SeeksInsideAndOutsideTheBuffer:EngineHls.SeekInVodFetchesTheSegmentHoldingTheTarget";
const int kRepeats = 20;
const int kBusyThreads = 8;

// Keeps kBusyThreads threads spinning on arithmetic until it goes.
class BusyLoad
{
public:
    BusyLoad()
    {
        for (int i = 0; i < kBusyThreads; ++i)
            m_vThreads.emplace_back([this, i] {
                volatile uint64_t x = uint64_t(i) + 1;
                while (!m_bQuit.load(std::memory_order_relaxed))
                    x = x * 6364136223846793005ull + 1442695040888963407ull;
            });
    }
    ~BusyLoad()
    {
        m_bQuit = true;
        for (std::thread& t : m_vThreads)
            t.join();
    }

private:
    std::atomic<bool> m_bQuit{false};
    std::vector<std::thread> m_vThreads;
};

}  // namespace

TEST(EngineSeekStress, SeekTestsRepeatedBesideBusyThreads)
{
    REQUIRE_DISPLAY();
    std::string strBinary = testkit::BinaryDir() + "/tests/test_engine";
    ASSERT_TRUE(std::filesystem::exists(strBinary)) << strBinary;
    testkit::TempDir tmp;
    std::string strLog = tmp.File("seek.log");
    std::string strCmd = "'" + strBinary + "' --gtest_filter=" + kSeekTests + " --gtest_repeat=" +
                         std::to_string(kRepeats) + " >'" + strLog + "' 2>&1";
    int nStatus;
    {
        BusyLoad load;
        nStatus = std::system(strCmd.c_str());
    }
    std::string strOut = testkit::ReadFile(strLog);
    // every failure with the lines around it
    std::string strTail;
    for (size_t at = strOut.find(": Failure"); at != std::string::npos; at = strOut.find(": Failure", at + 1)) {
        size_t from = at > 1500 ? at - 1500 : 0;
        strTail += strOut.substr(from, 2000) + "\n----\n";
    }
    ASSERT_TRUE(WIFEXITED(nStatus)) << strTail;
    EXPECT_EQ(WEXITSTATUS(nStatus), 0) << strTail;
    EXPECT_EQ(strOut.find("[  FAILED  ]"), std::string::npos) << strTail;
    EXPECT_EQ(strOut.find("SKIPPED"), std::string::npos) << strTail;
    // every repetition ran both tests
    size_t nPassed = 0;
    for (size_t at = strOut.find("[       OK ]"); at != std::string::npos; at = strOut.find("[       OK ]", at + 1))
        ++nPassed;
    EXPECT_EQ(nPassed, size_t(2 * kRepeats));
}
