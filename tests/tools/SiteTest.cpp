// The local site over HTTP: queries and writes of the web database, refusals
// that leave the database as it was, static files with ranges, faults and the
// journal, the control route, the TLS mode and the program itself.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/kit/TestKit.h"
#include "tools/olvar-site/Site.h"
#include "tools/olvar-site/SiteForm.h"

using namespace olvar::site;
using Json = nlohmann::json;
using olvar::site::PhpEncode;

namespace {

class SiteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SiteOptions o;
        o.root = m_dir.Path();
        ASSERT_GT(m_site.Start(o), 0) << m_site.Error();
        // Twelve scores with a few texts that need quoting.
        for (int i = 1; i <= 12; ++i) {
            std::string name = i == 4 ? "it's" : i == 5 ? "back\\slash" : "Song " + std::to_string(i);
            ASSERT_TRUE(m_site.Db().Insert("dava_list", {{"file", "s" + std::to_string(i) + ".json"},
                                                          {"name", name},
                                                          {"daily", std::to_string(i * 10)},
                                                          {"level_1", std::to_string(i % 3)}}));
        }
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_site.Port());
    }

    // Ids of a dbfind answer; -1 entries for a refusal (status 400).
    std::vector<int> Ids(const std::string& query)
    {
        auto res = m_client->Get(("/pelo/data/dbfind.php?" + query).c_str());
        if (!res)
            return {-2};
        if (res->status != 200)
            return {-1};
        Json rows = Json::parse(res->body);
        std::vector<int> ids;
        for (const Json& r : rows)
            ids.push_back(r["id"].get<int>());
        return ids;
    }

    httplib::Result PostData(const std::string& body)
    {
        return m_client->Post("/pelo/data/dbdata.php", body, "text/plain");
    }

    testkit::TempDir m_dir;
    Site m_site;
    std::unique_ptr<httplib::Client> m_client;
};

}  // namespace

TEST_F(SiteTest, QueriesFollowTheGrammar)
{
    struct Case { std::string query; std::vector<int> ids; };
    const Case cases[] = {
        {"table=dava_list&where=" + PhpEncode("id=2"), {2}},
        {"table=dava_list&where=" + PhpEncode("file='s3.json'"), {3}},
        {"where=" + PhpEncode("id IN(5,7)\nOR id BETWEEN 10 AND 12\n") + "&table=dava_list", {5, 7, 10, 11, 12}},
        {"table=dava_list&where=" + PhpEncode("id BETWEEN 10 AND 12\n"), {10, 11, 12}},
        {"table=dava_list&where=" + PhpEncode("id IN (1,3)"), {1, 3}},
        {"table=dava_list&where=" + PhpEncode("name LIKE 'song 1%'"), {1, 10, 11, 12}},  // LIKE ignores case
        {"table=dava_list&where=" + PhpEncode("name LIKE 'song 1\\_'"), {}},              // an escaped '_' is literal
        {"table=dava_list&where=" + PhpEncode("name LIKE 'song 1_'"), {10, 11, 12}},
        {"table=dava_list&where=" + PhpEncode("name='it''s'"), {4}},
        {"table=dava_list&where=" + PhpEncode("name='back\\\\slash'"), {5}},
        {"table=dava_list&where=" + PhpEncode("(id=1 OR id=2) AND daily>10"), {2}},
        {"table=dava_list&where=" + PhpEncode("level_1=0 AND id NOT IN (3)"), {6, 9, 12}},
        {"table=dava_list&where=" + PhpEncode("file='nothing'"), {}},
        {"table=dava_list&order=" + PhpEncode("daily DESC") + "&limit=3", {12, 11, 10}},
        {"table=dava_list&limit=3&begin=2", {3, 4, 5}},
        {"table=dava_list&begin=10", {11, 12}},
        {"user=u1&table=dava_list&where=" + PhpEncode("id=1"), {1}},
        // "=" inside a value stays as it is; a quote pair inside a literal stays inside it.
        {"table=dava_list&where=id=1", {1}},
        {"table=dava_list&where=name LIKE '%ng 1%'", {1, 10, 11, 12}},  // stray '%' signs are kept
        {"table=dava_list&where=" + PhpEncode("name='x'') OR (''='"), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ids(c.query), c.ids) << c.query;
}

TEST_F(SiteTest, AnswerShapes)
{
    m_site.SeedAppInfo({{"ver", "7", "", "", ""}, {"upgrade", "8", "linux", "up.json", ""}});
    auto res = m_client->Get("/dbfind.php?table=app_info");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    Json rows = Json::parse(res->body);
    ASSERT_TRUE(rows.is_array());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["type"], "upgrade");
    EXPECT_EQ(rows[1]["value"], "8");
    EXPECT_EQ(rows[1]["os"], "linux");
    EXPECT_EQ(rows[1]["file"], "up.json");

    res = m_client->Get(("/dbjson.php?table=dava_list&field=" + PhpEncode("id,name") + "&where=" + PhpEncode("id=4")).c_str());
    ASSERT_TRUE(res);
    Json obj = Json::parse(res->body);
    ASSERT_TRUE(obj.is_object());
    ASSERT_EQ(obj["record"].size(), 1u);
    EXPECT_EQ(obj["record"][0], (Json{{"id", 4}, {"name", "it's"}}));

    // No rows: an empty array (object for dbjson).
    res = m_client->Get("/dbjson.php?table=user_feedback");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "{\"record\":[]}");
}

TEST_F(SiteTest, RefusalsLeaveTheDatabaseUnchanged)
{
    const std::string before = m_site.Db().Dump();
    ASSERT_NE(before.find("table dava_list"), std::string::npos);
    const std::string queries[] = {
        "table=dava_list&where=" + PhpEncode("1=1; DROP TABLE dava_list"),
        "table=dava_list&where=1=1;%20DROP%20TABLE%20dava_list",
        "table=dava_list&where=" + PhpEncode("id=1; DELETE FROM dava_list"),
        "table=dava_list&where=" + PhpEncode("id=1 -- x"),
        "table=dava_list&where=" + PhpEncode("id=1 /* x */"),
        "table=dava_list&where=" + PhpEncode("id IN (SELECT id FROM user)"),
        "table=dava_list&where=" + PhpEncode("id=1 UNION SELECT * FROM user"),
        "table=dava_list&where=" + PhpEncode("nosuch=1"),
        "table=dava_list&where=" + PhpEncode("name='x' OR 1=1"),
        "table=nosuch",
        "table=" + PhpEncode("dava_list; DROP TABLE dava_list"),
        "table=sqlite_master",
        "table=",
        "where=" + PhpEncode("id=1"),
        "table=dava_list&order=" + PhpEncode("id; DROP TABLE dava_list"),
        "table=dava_list&order=" + PhpEncode("RAND()"),
        "table=dava_list&order=nosuch",
        "table=dava_list&field=" + PhpEncode("id,(SELECT pswd FROM user)"),
        "table=dava_list&field=nosuch",
        "table=dava_list&limit=" + PhpEncode("1; DROP TABLE dava_list"),
        "table=dava_list&limit=-1",
        "table=dava_list&begin=x",
    };
    for (const std::string& q : queries) {
        auto res = m_client->Get(("/dbfind.php?" + q).c_str());
        ASSERT_TRUE(res) << q;
        EXPECT_EQ(res->status, 400) << q;
        EXPECT_EQ(res->body.rfind("ERROR", 0), 0u) << q;
    }
    const std::string tail = "\nON DUPLICATE KEY UPDATE\nplay = VALUES(play),dateUpdate = VALUES(dateUpdate);";
    const std::string writes[] = {
        "ac=sql&data=DROP TABLE dava_list",
        "ac=sql&data=DELETE FROM dava_list",
        "ac=sql&data=INSERT INTO dava_favor(user, file, play, dateUpdate)\nVALUES\n('a','b',1,'c')" + tail +
            " DROP TABLE dava_list",
        // The second row is bad: the first must not be written either.
        "ac=sql&data=INSERT INTO dava_favor(user, file, play, dateUpdate)\nVALUES\n('a','b',1,'c'),\n('a','b',1)" +
            tail,
        "ac=sql&data=INSERT INTO dava_list(user, file, play, dateUpdate)\nVALUES\n('a','b',1,'c')" + tail,
        "ac=add&data={\"table\":\"nosuch\",\"record\":[{\"a\":\"1\"}]}",
        "ac=add&data={\"table\":\"dava_list\",\"record\":[{\"name\":\"x\",\"nosuch\":\"1\"}]}",
        "ac=add&data={\"table\":\"dava_list\",\"record\":[{\"name\":\"ok\"},{\"nosuch\":\"1\"}]}",
        "ac=add&data={\"table\":\"dava_list\",\"record\":[{\"name\":{\"x\":1}}]}",
        "ac=add&data={\"table\":\"dava_list\",\"record\":[]}",
        "ac=add&data=not json",
        "ac=update&data={\"table\":\"dava_list\",\"record\":[{\"name\":\"x\"}]}",
        "ac=update&data={\"table\":\"dava_list\",\"where\":\"1=1\",\"record\":[{\"name\":\"x\"}]}",
        "ac=update&data={\"table\":\"dava_list\",\"where\":\"id=1; DROP TABLE x\",\"record\":[{\"name\":\"x\"}]}",
        "ac=update&data={\"table\":\"dava_list\",\"where\":\"id=1\",\"record\":[{\"nosuch\":\"x\"}]}",
        "ac=drop&data=x",
        "data=x",
    };
    for (const std::string& w : writes) {
        auto res = PostData(w);
        ASSERT_TRUE(res) << w;
        EXPECT_EQ(res->status, 400) << w;
        EXPECT_EQ(res->body.find("OK"), std::string::npos) << w;
    }
    EXPECT_EQ(m_site.Db().Dump(), before);
}

TEST_F(SiteTest, WritesOfTheProgram)
{
    const std::string favor =
        "ac=sql&data=INSERT INTO dava_favor(user, file, play, dateUpdate)\nVALUES\n"
        "('u''1','a.json',1,'2026-01-01 10:00:00'),\n('u''1','b.json',2,'2026-01-01 10:00:00')"
        "\nON DUPLICATE KEY UPDATE\nplay = VALUES(play),dateUpdate = VALUES(dateUpdate);";
    auto res = PostData(favor);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "OK");
    // The same upsert again with a new state updates instead of adding.
    std::string again = favor;
    again.replace(again.find(",2,"), 3, ",0,");
    ASSERT_TRUE(PostData(again));
    res = m_client->Get(("/dbfind.php?table=dava_favor&where=" + PhpEncode("user='u''1'") + "&order=file").c_str());
    ASSERT_TRUE(res);
    Json rows = Json::parse(res->body);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["file"], "b.json");
    EXPECT_EQ(rows[1]["play"], 0);

    res = PostData("ac=sql&data=INSERT INTO user_study(user, name, book, level, file, dateUpdate)\nVALUES\n"
                   "('u1','Ann','b1',2,'dava x.json','2026-01-01 10:00:00')\nON DUPLICATE KEY UPDATE\n"
                   "file = VALUES(file),dateUpdate = VALUES(dateUpdate);");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "OK");
    res = PostData("ac=update&data={\"table\":\"user_study\",\"where\":\"user='u1' AND book='b1' AND level=2\","
                   "\"record\":[{\"file\":\"y.json\"}]}");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "OK");
    res = m_client->Get("/dbfind.php?table=user_study");
    ASSERT_TRUE(res);
    rows = Json::parse(res->body);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["file"], "y.json");
    EXPECT_EQ(rows[0]["level"], 2);

    // An insertion with the with-ip flag notes the sender where the table keeps it.
    res = PostData("ac=add&ip=1&data={\"table\":\"user_login\",\"record\":[{\"user\":\"u1\",\"name\":\"Ann\"}]}");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "OK");
    res = m_client->Get("/dbfind.php?table=user_login&field=user,ip");
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body), Json::parse(R"([{"user":"u1","ip":"127.0.0.1"}])"));

    // Log records, usage records and link reports land in their tables; a usage
    // record or link report for another table is refused.
    res = m_client->Post("/zell/dbdata.php", "ac=addlog&user=CVideoRndOgl&action=createProgram&version=1&data=x%20y",
                         "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "OK");
    res = m_client->Post("/zell/dbdata.php", "ac=useropen&data={\"table\":\"user_open\",\"record\":[{\"stay\":3}]}",
                         "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "OK");
    res = m_client->Post("/data/database/bvplaylink.php",
                         "jsonData={\"table\":\"doZiriLink\",\"record\":[{\"link\":\"http://h/a\u0026b\",\"play\":61000}]}",
                         "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "OK");
    const std::string before = m_site.Db().Dump();
    res = m_client->Post("/data/database/bvplaylink.php", "jsonData={\"table\":\"user\",\"record\":[{\"user\":\"x\"}]}",
                         "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    res = m_client->Post("/zell/dbdata.php", "ac=useropen&data={\"table\":\"user\",\"record\":[{\"user\":\"x\"}]}",
                         "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(m_site.Db().Dump(), before);
    res = m_client->Get("/dbfind.php?table=app_log&field=user,action,data");
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body), Json::parse(R"([{"user":"CVideoRndOgl","action":"createProgram","data":"x y"}])"));
    res = m_client->Get("/dbfind.php?table=user_open&field=stay");
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body), Json::parse(R"([{"stay":3}])"));
    res = m_client->Get("/dbfind.php?table=doZiriLink&field=link,play");
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body), Json::parse(R"([{"link":"http://h/a&b","play":61000}])"));
    auto journal = m_site.Journal();
    ASSERT_GE(journal.size(), 3u);
    EXPECT_EQ(journal.back().path, "/dbfind.php");
}

TEST_F(SiteTest, StaticFilesWithRanges)
{
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data += static_cast<char>(i * 7);
    ASSERT_TRUE(m_site.PutFile("json/a.bin", data));
    EXPECT_FALSE(m_site.PutFile("../escaped.bin", data));
    EXPECT_FALSE(m_site.PutFile("json/../../escaped.bin", data));

    struct Case { const char* range; int status; size_t from, len; const char* contentRange; };
    const Case cases[] = {
        {nullptr, 200, 0, 1000, nullptr},
        {"bytes=0-31", 206, 0, 32, "bytes 0-31/1000"},
        {"bytes=990-", 206, 990, 10, "bytes 990-999/1000"},
        {"bytes=990-5000", 206, 990, 10, "bytes 990-999/1000"},
        {"bytes=-10", 206, 990, 10, "bytes 990-999/1000"},
        {"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=1000-", 416, 0, 0, "bytes */1000"},
        {"bytes=5000-6000", 416, 0, 0, "bytes */1000"},
    };
    for (const Case& c : cases) {
        httplib::Headers h;
        if (c.range)
            h.emplace("Range", c.range);
        auto res = m_client->Get("/json/a.bin", h);
        ASSERT_TRUE(res) << (c.range ? c.range : "-");
        EXPECT_EQ(res->status, c.status) << (c.range ? c.range : "-");
        EXPECT_EQ(res->body, data.substr(c.from, c.len)) << (c.range ? c.range : "-");
        if (c.contentRange) {
            EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
        }
    }

    // Outside the root, links out of it, folders and missing files: 404.
    testkit::WriteFile(m_dir.File("../olvar-site-outside.txt"), "secret");
    std::filesystem::create_symlink(m_dir.File("../olvar-site-outside.txt"), m_dir.File("link.txt"));
    for (const char* path : {"/json/missing.bin", "/json", "/link.txt", "/../olvar-site-outside.txt",
                             "/%2e%2e/olvar-site-outside.txt", "/json/..%2f..%2folvar-site-outside.txt"}) {
        auto res = m_client->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_NE(res->status, 200) << path;
        EXPECT_EQ(res->body.find("secret"), std::string::npos) << path;
    }
    std::filesystem::remove(m_dir.File("../olvar-site-outside.txt"));
}

TEST_F(SiteTest, FaultsPerRoute)
{
    m_site.SeedAppInfo({{"ver", "7", "", "", ""}});
    const char* appInfo = "/pelo/data/dbfind.php?table=app_info";

    // Empty twice, then the records.
    m_site.SetFault("dbfind.php", Fault::Empty(2));
    for (int i = 0; i < 2; ++i) {
        auto res = m_client->Get(appInfo);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "");
    }
    auto res = m_client->Get(appInfo);
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body).size(), 1u);

    // Queued faults play in order; a match limits one to its table.
    m_site.SetFault("dbfind.php", Fault::Err(1));
    m_site.AddFault("dbfind.php", Fault::Status500(1).Matching("table=app_info"));
    res = m_client->Get(appInfo);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "ERR");
    res = m_client->Get("/dbfind.php?table=dava_list&limit=1");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);  // not app_info: the 500 waits
    res = m_client->Get(appInfo);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    res = m_client->Get(appInfo);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);

    // A dropped connection gives no answer at all.
    m_site.SetFault("dbfind.php", Fault::Drop(1));
    res = m_client->Get(appInfo);
    EXPECT_FALSE(res);
    res = m_client->Get(appInfo);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);

    // A delay holds the answer back at least as long, then answers normally.
    m_site.SetFault("*", Fault::Delay(300, 1));
    auto t0 = std::chrono::steady_clock::now();
    res = m_client->Get(appInfo);
    auto waited = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body).size(), 1u);
    EXPECT_GE(waited, std::chrono::milliseconds(300));

    // A whole path as the route; ClearFaults ends a lasting fault.
    ASSERT_TRUE(m_site.PutFile("/v.json", "{}"));
    m_site.SetFault("/v.json", Fault::Status500());
    for (int i = 0; i < 3; ++i) {
        res = m_client->Get("/v.json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 500);
    }
    res = m_client->Get(appInfo);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    m_site.ClearFaults();
    res = m_client->Get("/v.json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "{}");
}

TEST_F(SiteTest, JournalAndControlRoute)
{
    m_site.ClearJournal();
    ASSERT_TRUE(m_client->Get("/dbfind.php?table=app_info&where=type%3D%27ver%27"));
    ASSERT_TRUE(PostData("ac=addlog&data=hello"));
    auto j = m_site.Journal();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0].method, "GET");
    EXPECT_EQ(j[0].path, "/dbfind.php");
    EXPECT_EQ(j[0].query, "table=app_info&where=type%3D%27ver%27");
    EXPECT_EQ(j[1].method, "POST");
    EXPECT_EQ(j[1].path, "/pelo/data/dbdata.php");
    EXPECT_EQ(j[1].body, "ac=addlog&data=hello");
    EXPECT_LT(j[0].seq, j[1].seq);
    EXPECT_LE(j[0].timeMs, j[1].timeMs);
    EXPECT_TRUE(testkit::WaitFor([&] { return m_site.Journal()[1].status == 200; }, 10000));
    EXPECT_EQ(m_site.JournalCount("dbdata.php"), 1u);

    // A waiter sees a request that another thread makes later.
    std::thread later([this] {
        httplib::Client c("127.0.0.1", m_site.Port());
        c.Get("/later/dbjson.php?table=app_info");
    });
    EXPECT_TRUE(m_site.WaitForRequests("dbjson.php", 1));
    later.join();
    EXPECT_FALSE(m_site.WaitForRequests("dbjson.php", 2, 50));

    // Out of process: faults and the journal through /_site/ (not journaled itself).
    auto res = m_client->Post("/_site/fault", "route=dbfind.php&kind=err&count=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "OK");
    res = m_client->Get("/dbfind.php?table=app_info");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "ERR");
    res = m_client->Post("/_site/fault", "route=dbfind.php&kind=bogus", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    res = m_client->Get("/_site/journal");
    ASSERT_TRUE(res);
    Json all = Json::parse(res->body);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3]["fault"], "err");
    EXPECT_EQ(all[1]["body"], "ac=addlog&data=hello");
    res = m_client->Post("/_site/journal/clear", "", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(m_site.JournalCount(), 0u);
}

TEST(SiteTls, ServesWithATestCa)
{
    testkit::TempDir dir;
    const std::string d = dir.Path();
    // A CA, and a server certificate for 127.0.0.1 and localhost signed by it.
    const std::string cmd =
        "cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=olvar-test-ca 2>/dev/null && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null && "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf 2>/dev/null";
    ASSERT_EQ(testkit::Run(cmd), 0);

    Site site;
    SiteOptions o;
    o.tlsCert = d + "/server.pem";
    o.tlsKey = d + "/server.key";
    ASSERT_GT(site.Start(o), 0) << site.Error();
    EXPECT_TRUE(site.Tls());
    EXPECT_EQ(site.Url("/x").rfind("https://127.0.0.1:", 0), 0u);
    site.SeedAppInfo({{"ver", "7", "", "", ""}});

    httplib::SSLClient good("127.0.0.1", site.Port());
    good.set_ca_cert_path((d + "/ca.pem").c_str());
    good.enable_server_certificate_verification(true);
    auto res = good.Get("/dbfind.php?table=app_info");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(Json::parse(res->body)[0]["type"], "ver");

    // Faults play over TLS as well; a dropped TLS connection gives no answer.
    site.SetFault("dbfind.php", Fault::Drop(1));
    EXPECT_FALSE(good.Get("/dbfind.php?table=app_info"));
    site.SetFault("dbfind.php", Fault::Err(1));
    res = good.Get("/dbfind.php?table=app_info");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "ERR");

    // Without the test CA the certificate is refused.
    httplib::SSLClient bad("127.0.0.1", site.Port());
    bad.set_ca_cert_path("/dev/null");
    bad.enable_server_certificate_verification(true);
    EXPECT_FALSE(bad.Get("/dbfind.php?table=app_info"));

    // A missing key fails the start with a reason.
    Site broken;
    o.tlsKey = d + "/missing.key";
    EXPECT_EQ(broken.Start(o), 0);
    EXPECT_FALSE(broken.Error().empty());
}

TEST(SiteProgram, PrintsItsPortAndServesTheDemo)
{
    testkit::TempDir dir;
    const std::string exe = testkit::BinaryDir() + "/tools/olvar-site/olvar-site";
    ASSERT_EQ(access(exe.c_str(), X_OK), 0) << exe;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(exe.c_str(), exe.c_str(), "--port", "0", "--root", dir.Path().c_str(), "--db",
              dir.File("site.db").c_str(), "--demo", "--journal", dir.File("journal.log").c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    int port = atoi(line.c_str());
    ASSERT_GT(port, 0) << "output: " << line;

    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/pelo/data/dbfind.php?table=app_info");
    ASSERT_TRUE(res);
    Json rows = Json::parse(res->body);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0]["type"], "ver");

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The journal file holds the request; the database file keeps the demo rows.
    EXPECT_NE(testkit::ReadFile(dir.File("journal.log")).find("table=app_info"), std::string::npos);
    Database db;
    ASSERT_TRUE(db.Open(dir.File("site.db")));
    EXPECT_GE(db.Count("app_info"), 3);
}
