// The program builds and starts: until the shell exists it prints its version.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/kit/TestKit.h"

TEST(AppSmoke, ProgramStartsAndEnds)
{
    testkit::TempDir dir;
    std::string out = dir.File("out.txt");
    ASSERT_EQ(testkit::Run(testkit::BinaryDir() + "/app/olvarvideo > " + out), 0);
    EXPECT_EQ(testkit::ReadFile(out).rfind("olvarvideo ", 0), 0u);
}
