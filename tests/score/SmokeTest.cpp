// score's outside libraries: nlohmann-json for the MIDI dump.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

TEST(ScoreSmoke, NlohmannJsonRoundTrip)
{
    nlohmann::json j = nlohmann::json::parse(R"({"tracks":[{"notes":[36,38]}],"ppq":480})");
    EXPECT_EQ(j["ppq"].get<int>(), 480);
    EXPECT_EQ(j["tracks"][0]["notes"][1].get<int>(), 38);
    EXPECT_EQ(nlohmann::json::parse(j.dump()), j);
}
