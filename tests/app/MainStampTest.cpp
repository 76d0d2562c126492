// The main view's time-stamped file names: the local time's digits, the suffix, and a short buffer.
#include "app/main/CViewMain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <regex>

TEST(MainStamp, LocalTimeDigitsThenTheSuffixCutToTheBuffer)
{
    CViewMain main;
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    time_t t = time(nullptr);
    int32_t n = main.MakeTimeStampName(buf, sizeof buf, ".png");
    std::string s(buf);
    EXPECT_EQ(n, (int32_t)s.size());
    ASSERT_TRUE(std::regex_match(s, std::regex("bv_[0-9]{8}_[0-9]{6}\\.png"))) << s;
    struct tm tmNow {};
    localtime_r(&t, &tmNow);
    char szDay[16];
    std::strftime(szDay, sizeof szDay, "bv_%Y%m%d", &tmNow);
    // The day could turn between the two readings only at midnight.
    if (tmNow.tm_hour != 23 || tmNow.tm_min != 59)
        EXPECT_EQ(s.substr(0, 11), szDay);

    // A short buffer keeps a terminated head of the name.
    char small[8];
    EXPECT_EQ(main.MakeTimeStampName(small, sizeof small, ".png"), 7);
    EXPECT_EQ(std::string(small), s.substr(0, 7));
    EXPECT_EQ(main.MakeTimeStampName(nullptr, 8, ".png"), 0);
}
