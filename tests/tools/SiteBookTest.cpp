// The book-video list route: dbjson.php's answer for video_files, nothing else.
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

// Inserts one video_files row and reads it back through bjson.php, which must match dbjson.php for
// that table and answer 400 to the other queries tried.
TEST(SiteBook, ListsVideoFilesOnly)
{
    olvar::site::Site site;
    ASSERT_GT(site.Start({}), 0) << site.Error();
    ASSERT_TRUE(site.Db().Insert("video_files", {{"file", "a.mp4"}, {"size", "10000000"}}));
    httplib::Client c("127.0.0.1", site.Port());
    auto res = c.Get("/pelo/data/bjson.php?table=video_files");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    auto j = nlohmann::json::parse(res->body);
    ASSERT_EQ(j["record"].size(), 1u);
    EXPECT_EQ(j["record"][0]["file"], "a.mp4");
    // Inserted as the string "10000000" but answered as a JSON number.
    EXPECT_EQ(j["record"][0]["size"], 10000000);
    // The same rows through dbjson.php.
    res = c.Get("/pelo/data/dbjson.php?table=video_files");
    ASSERT_TRUE(res);
    EXPECT_EQ(nlohmann::json::parse(res->body), j);
    // Another table, no table at all, and the right name with an encoded quote after it.
    for (const char* szQuery : {"table=user", "", "table=video_files%27"}) {
        res = c.Get((std::string("/bjson.php?") + szQuery).c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << szQuery;
    }
    // One listing plus three refused queries make 4; the dbjson.php request would make it 5 if the
    // count compared bare name endings.
    EXPECT_EQ(site.JournalCount("/bjson.php"), 4u);  // "dbjson.php" also ends in "bjson.php"
}
