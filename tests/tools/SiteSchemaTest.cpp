// The site's schema and demo content, and dbdata.php bodies read the way the
// program sends them: the data is everything after the first "&data=".
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tools/olvar-site/Site.h"

using namespace olvar::site;
using Json = nlohmann::json;

namespace {

// Starts a fresh site for each test and checks it from two sides: the tables and columns directly
// in its database, the stored content through its HTTP routes. Writes go through dbdata.php and
// are read back with dbfind.php, so a character changed on the way in shows up in the comparison.
// The demo test relies on content that is loaded by an option set before Start.
TEST(SiteSchema, HoldsEveryTableOfTheProgram)
{
    Site site;
    ASSERT_GT(site.Start({}), 0) << site.Error();
    struct Case
    {
        const char* table;
        std::vector<const char*> columns;
    } cases[] = {
        {"app_info", {"type", "value", "os", "file", "user", "size"}},
        {"app_files", {"file", "size", "user", "type", "os", "value"}},
        {"dava_list", {"id", "file", "name", "artist", "thumb", "bpm", "beat", "bars", "dur", "level_1", "level_2",
                       "level_3", "info", "music", "drum", "voice", "daily"}},
        {"dava_board", {"name", "shownum", "showid", "dava"}},
        {"dava_class", {"showtype", "type", "file", "thumb", "name", "info", "dava", "qupuid"}},
        {"dava_favor", {"user", "file", "play", "dateUpdate"}},
        {"dava_hist", {"user", "file", "play", "dateUpdate"}},
        {"user", {"user", "dateCreate", "userName", "deviceID", "deviceOS", "pswd", "phoneNum", "inviteCode",
                  "registIP", "userType"}},
        {"user_wx", {"unionid", "nickname", "headimgurl"}},
        {"wx_login", {"user", "name", "ver", "os"}},
        {"user_login", {"user", "name", "version", "os", "device", "screen", "ip"}},
        {"user_open", {"user", "session", "version", "os", "device", "stay"}},
        {"user_study", {"user", "name", "book", "level", "file", "dateUpdate"}},
        {"user_feedback", {"userID", "userName", "content", "device", "screen", "system", "answer", "dateUpdate"}},
        {"sale_pay", {"user", "money", "dateUpdate"}},
        {"user_order", {"name", "bookName", "bookLevel", "saleComp", "saleRate", "saleShare", "wxPay", "status",
                        "refund", "dateUpdate", "user"}},
        {"book_level", {"book", "name", "newBook", "level", "url"}},
        {"video_files", {"file", "size"}},
        {"doZiriLink", {"user", "session", "version", "name", "link", "open", "play"}},
        {"app_log", {"user", "action", "version", "data"}},
    };
    for (const Case& c : cases) {
        // Adds the table name to failure messages, which would otherwise show only the column.
        SCOPED_TRACE(c.table);
        auto info = site.Db().Table(c.table);
        // Fatal because the optional is dereferenced below; it ends the whole test, so the tables
        // after a missing one are not checked.
        ASSERT_TRUE(info.has_value());
        // Only the presence of the listed columns is checked; a table may have more.
        for (const char* col : c.columns)
            EXPECT_TRUE(info->Has(col)) << col;
    }
}

TEST(SiteSchema, DataIsEverythingAfterTheFirstDataField)
{
    Site site;
    ASSERT_GT(site.Start({}), 0) << site.Error();
    httplib::Client cli("127.0.0.1", site.Port());
    // Raw '%', '+' and '&' stay as sent; escaped ones are JSON's own.
    auto res = cli.Post("/pelo/data/dbdata.php",
                        "ac=add&data={\"table\":\"user\",\"record\":[{\"user\":\"a+b%41&data=c\",\"userName\":"
                        "\"x\\u0026y\\u003dz\\u002b\\u0025\"}]}",
                        "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "OK");
    // An upsert whose values hold the same characters.
    res = cli.Post("/pelo/data/dbdata.php",
                   "ac=sql&data=INSERT INTO user_study(user, name, book, level, file, dateUpdate)\nVALUES\n"
                   "('u&1','n+m','b%20',2,'f=1','d')\nON DUPLICATE KEY UPDATE\nfile = VALUES(file),"
                   "dateUpdate = VALUES(dateUpdate);",
                   "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "OK");
    res = cli.Get("/dbfind.php?table=user&field=user,userName");
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body), Json::parse(R"([{"user":"a+b%41&data=c","userName":"x&y=z+%"}])"));
    res = cli.Get("/dbfind.php?table=user_study&field=user,name,book,file");
    ASSERT_TRUE(res);
    // The table had no rows before, so the upsert took its insert path and exactly one row is
    // expected. The '&', '+', '%20' and '=' inside the SQL literals are stored as sent.
    EXPECT_EQ(Json::parse(res->body), Json::parse(R"([{"user":"u&1","name":"n+m","book":"b%20","file":"f=1"}])"));
}

TEST(SiteSchema, DemoHoldsASmallCatalogue)
{
    Site site;
    SiteOptions o;
    o.demo = true;
    ASSERT_GT(site.Start(o), 0) << site.Error();
    EXPECT_GE(site.Db().Count("dava_list"), 8);
    httplib::Client cli("127.0.0.1", site.Port());
    auto res = cli.Get("/dbfind.php?table=dava_board&where=name%3D%27new%27");
    ASSERT_TRUE(res);
    Json board = Json::parse(res->body);
    ASSERT_EQ(board.size(), 1u);
    // A list of ids in which "4-5" is a range; the next query spells the same choice out in SQL.
    EXPECT_EQ(board[0]["dava"], "6,8,4-5");
    // Decodes to id IN(6,8) OR id BETWEEN 4 AND 5 with line breaks in between, which selects ids
    // 6, 8, 4 and 5, hence four rows.
    res = cli.Get("/dbfind.php?table=dava_list&field=id&where=id%20IN(6,8)%0AOR%20id%20BETWEEN%204%20AND%205%0A");
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body).size(), 4u);
    res = cli.Get("/dbjson.php?table=dava_class&where=showtype%3D%27home%27");
    ASSERT_TRUE(res);
    // dbjson.php wraps its rows in a "record" member, while dbfind.php answers with a bare array.
    EXPECT_EQ(Json::parse(res->body)["record"].size(), 2u);
    res = cli.Get("/dbfind.php?table=dava_favor&where=user%3D%27demo%27");
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body).size(), 1u);
}

}  // namespace
