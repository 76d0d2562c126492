// The where/order/field grammar and the upsert shapes, without a server.
#include <gtest/gtest.h>

#include "tools/olvar-site/SiteSql.h"

using namespace olvar::site;

namespace {

TableInfo DavaList()
{
    return TableInfo{"dava_list", {"id", "file", "name", "daily", "level_1"}};
}

}  // namespace

TEST(SiteSql, WhereBecomesPlaceholders)
{
    struct Case { const char* where; const char* sql; size_t binds; };
    const Case cases[] = {
        {"id=5", "\"id\" = ?", 1},
        {"file='a.json'", "\"file\" = ?", 1},
        {"id IN(5,7)\nOR id BETWEEN 10 AND 12\n", "\"id\" IN (?,?) OR \"id\" BETWEEN ? AND ?", 4},
        {"name like 'O%' and daily>=10", "\"name\" LIKE ? ESCAPE '\\' AND \"daily\" >= ?", 2},
        {"(id=1 OR id=2) AND level_1<>0", "(\"id\" = ? OR \"id\" = ?) AND \"level_1\" <> ?", 3},
        {"id NOT IN (1) AND name NOT LIKE 'x'", "\"id\" NOT IN (?) AND \"name\" NOT LIKE ? ESCAPE '\\'", 2},
        {"daily=-3.5", "\"daily\" = ?", 1},
    };
    for (const Case& c : cases) {
        SqlPiece p;
        std::string err;
        ASSERT_TRUE(TranslateWhere(DavaList(), c.where, p, err)) << c.where << ": " << err;
        EXPECT_EQ(p.sql, c.sql) << c.where;
        EXPECT_EQ(p.binds.size(), c.binds) << c.where;
    }
}

TEST(SiteSql, LiteralsAreDecoded)
{
    struct Case { const char* where; SqlValue::Kind kind; std::string text; int64_t i; };
    const Case cases[] = {
        {"name='it''s'", SqlValue::Kind::Text, "it's", 0},
        {"name='a\\\\b'", SqlValue::Kind::Text, "a\\b", 0},      // the client doubles backslashes
        {"name='a\\'b'", SqlValue::Kind::Text, "a'b", 0},
        {"name='x;DROP TABLE y'", SqlValue::Kind::Text, "x;DROP TABLE y", 0},
        {"name='\xe4\xb8\xad'", SqlValue::Kind::Text, "\xe4\xb8\xad", 0},
        {"id=-12", SqlValue::Kind::Int, "", -12},
        {"id=99999999999999999999", SqlValue::Kind::Real, "", 0},  // beyond 64 bits: a real
    };
    for (const Case& c : cases) {
        SqlPiece p;
        std::string err;
        ASSERT_TRUE(TranslateWhere(DavaList(), c.where, p, err)) << c.where << ": " << err;
        ASSERT_EQ(p.binds.size(), 1u);
        EXPECT_EQ(p.binds[0].kind, c.kind) << c.where;
        if (c.kind == SqlValue::Kind::Text) {
            EXPECT_EQ(p.binds[0].s, c.text) << c.where;
        }
        if (c.kind == SqlValue::Kind::Int) {
            EXPECT_EQ(p.binds[0].i, c.i) << c.where;
        }
    }
}

TEST(SiteSql, WhereRefusals)
{
    std::string deep(40, '(');
    deep += "id=1" + std::string(40, ')');
    const std::string cases[] = {
        "1=1; DROP TABLE x", "id=1; DROP TABLE x", "id=1 -- c", "id=1 /* c */", "id=1 # c",
        "id IN (SELECT id FROM user)", "id=(SELECT 1)", "nosuch=1", "id=id", "id=1 OR 1=1",
        "id=1 UNION SELECT * FROM user", "name=\"x\"", "id=1)", "(id=1", deep, "name='open",
        "id=1 AND", "", "   ", "id", "id IN ()", "id BETWEEN 1", "name LIKE 3", "id NOT = 1",
        "`id`=1", "id=1e5", "id=0x10", "name=N'x'", "name='a\\0b'", "id IS NULL", "id=?",
        "id=1 ORDER BY 1", "name=x'41'", "id=1 AND name=CHAR(65)",
    };
    for (const std::string& w : cases) {
        SqlPiece p;
        std::string err;
        EXPECT_FALSE(TranslateWhere(DavaList(), w, p, err)) << "accepted: " << w;
        EXPECT_FALSE(err.empty()) << w;
    }
}

TEST(SiteSql, OrderAndFields)
{
    std::string out, err;
    ASSERT_TRUE(TranslateOrder(DavaList(), "daily DESC", out, err));
    EXPECT_EQ(out, "\"daily\" DESC");
    ASSERT_TRUE(TranslateOrder(DavaList(), "level_1 asc, id", out, err));
    EXPECT_EQ(out, "\"level_1\" ASC, \"id\"");
    for (const char* bad : {"daily DESC; DROP TABLE x", "RAND()", "nosuch", "id DESC id", "1", "id,",
                            "(SELECT 1)", "id -- x"})
        EXPECT_FALSE(TranslateOrder(DavaList(), bad, out, err)) << bad;

    std::vector<std::string> cols;
    ASSERT_TRUE(TranslateFields(DavaList(), "id, name", cols, err));
    EXPECT_EQ(cols, (std::vector<std::string>{"id", "name"}));
    ASSERT_TRUE(TranslateFields(DavaList(), " * ", cols, err));
    EXPECT_EQ(cols, DavaList().columns);
    ASSERT_TRUE(TranslateFields(DavaList(), "", cols, err));
    EXPECT_EQ(cols.size(), DavaList().columns.size());
    for (const char* bad : {"id,(SELECT pswd FROM user)", "nosuch", "*,id", "id name", "COUNT(*)", "id;"})
        EXPECT_FALSE(TranslateFields(DavaList(), bad, cols, err)) << bad;
}

TEST(SiteSql, UpsertShapes)
{
    const std::string favor =
        "INSERT INTO dava_favor(user, file, play, dateUpdate)\nVALUES\n"
        "('u1','a.json',1,'2026-01-01 10:00:00'),\n('u1','b''s.json',0,'2026-01-01 10:00:00')"
        "\nON DUPLICATE KEY UPDATE\nplay = VALUES(play),dateUpdate = VALUES(dateUpdate);";
    Upsert up;
    std::string err;
    ASSERT_TRUE(MatchUpsert(favor, up, err)) << err;
    EXPECT_EQ(up.table, "dava_favor");
    ASSERT_EQ(up.rows.size(), 2u);
    EXPECT_EQ(up.rows[1][1].s, "b's.json");
    EXPECT_EQ(up.rows[1][2].i, 0);
    EXPECT_EQ(up.keys, (std::vector<std::string>{"user", "file"}));

    const std::string study =
        "INSERT INTO user_study(user, name, book, level, file, dateUpdate)\nVALUES\n"
        "('u1','Ann','b1',2,'dava x.json','2026-01-01 10:00:00')"
        "\nON DUPLICATE KEY UPDATE\nfile = VALUES(file),dateUpdate = VALUES(dateUpdate);";
    ASSERT_TRUE(MatchUpsert(study, up, err)) << err;
    EXPECT_EQ(up.updates, (std::vector<std::string>{"file", "dateUpdate"}));

    const std::string tail = "\nON DUPLICATE KEY UPDATE\nplay = VALUES(play),dateUpdate = VALUES(dateUpdate);";
    const std::string bad[] = {
        "DROP TABLE dava_favor",
        "INSERT INTO user(user, file, play, dateUpdate) VALUES ('a','b',1,'c')" + tail,
        "INSERT INTO dava_favor(user, file, dateUpdate, play) VALUES ('a','b','c',1)" + tail,
        "INSERT INTO dava_favor(user, file, play, dateUpdate) VALUES ('a','b',1)" + tail,
        "INSERT INTO dava_favor(user, file, play, dateUpdate) VALUES ((SELECT 1),'b',1,'c')" + tail,
        "INSERT INTO dava_favor(user, file, play, dateUpdate) VALUES ('a','b',1,'c')" + tail + " DROP TABLE x",
        "INSERT INTO dava_favor(user, file, play, dateUpdate) VALUES ('a','b',1,'c')" + tail + "; DROP TABLE x",
        "INSERT INTO dava_favor(user, file, play, dateUpdate) VALUES ('a','b',1,'c')",
        "INSERT INTO dava_favor(user, file, play, dateUpdate) VALUES ('a','b',1,'c') ON DUPLICATE KEY UPDATE "
        "user = VALUES(user)",
        "INSERT INTO dava_favor(user, file, play, dateUpdate) VALUES ('a','b',1,'c') ON DUPLICATE KEY UPDATE "
        "play = VALUES(file),dateUpdate = VALUES(dateUpdate)",
        "INSERT INTO dava_favor(user, file, play, dateUpdate) VALUES ('a','b',1,'c') -- x" + tail,
        "INSERT INTO dava_favor(user, file, play, dateUpdate) SELECT * FROM user" + tail,
    };
    for (const std::string& b : bad)
        EXPECT_FALSE(MatchUpsert(b, up, err)) << "accepted: " << b;
}
