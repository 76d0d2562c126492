// The web-database protocol against the local site: record writes (bodies,
// repeats, queued writes, failures), quoted and numeric values, query-string
// encoding, the daily cache and answers that hold no rows.
#include "catalogue/CDavaCache.h"
#include "catalogue/CDavaDataRec.h"
#include "catalogue/CDavaQuery.h"

#include "foundation/BVSqlText.h"
#include "foundation/CDornJson.h"
#include "media/BVDownData.h"
#include "media/CDownHttpMng.h"
#include "tests/kit/TestKit.h"
#include "tests/media/DownTestKit.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using mediatest::LogCapture;
using olvar::site::Fault;
using Json = nlohmann::json;

namespace {

using testkit::WaitFor;

// Global because RecordWait gets nothing but the delay. It replaces the real pause between two
// tries, so the tests run without sleeping and can compare the requested delays.
std::vector<int32_t> g_lstWaits;
std::mutex g_mtWaits;
void RecordWait(int32_t nMs)
{
    std::lock_guard<std::mutex> lock(g_mtWaits);
    g_lstWaits.push_back(nMs);
}

// Gives the local date 24 hours ago as year, month and day without separators, for example
// 20260304. The daily test writes it into the cache's date field to make the cache a day old.
std::string Yesterday()
{
    time_t t = time(nullptr) - 24 * 3600;
    struct tm tmv;
    localtime_r(&t, &tmv);
    char sz[16];
    snprintf(sz, sizeof(sz), "%d%02d%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
    return sz;
}

// Receives queued query answers and stores them as the score list does.
class ListReceiver : public IBVData
{
public:
    explicit ListReceiver(std::string strPath) : m_strPath(std::move(strPath)) {}
    int32_t OnData(BVDownData* pData) override
    {
        // The finished task arrives in pSource and belongs to the receiver, which reads the body
        // first and then deletes it.
        auto* pTask = static_cast<BVDownTask*>(pData->pSource);
        CDornJson jsn;
        m_bStored = CDavaCache::StoreList(m_strPath, pTask->strBody, "list", jsn);
        delete pTask;
        // Counted last: a test that sees the new count can rely on m_bStored being set and the
        // store being finished.
        ++m_nCalls;
        return BV_OK;
    }
    std::string m_strPath;
    std::atomic<int> m_nCalls{0};
    std::atomic<bool> m_bStored{false};
};

class DavaProtocolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(m_site.Start({}), 0) << m_site.Error();
        m_strBase = m_site.Url("/pelo/data/");
        // The list is shared by the whole program, so delays noted by an earlier test have to be
        // dropped.
        g_lstWaits.clear();
        CDavaDataRec::SetWaitFunc(RecordWait);
    }
    void TearDown() override
    {
        CDavaDataRec::SetWaitFunc(nullptr);
        if (m_pMng) {
            // The manager is stopped and destroyed here while the site and the temporary folders
            // still exist, so no request of this test runs into their destruction.
            m_pMng->Stop();
            m_pMng.reset();
        }
    }
    // Created and started on first use, so tests with synchronous writes only run without it.
    // After Stop() it still hands out the same stopped manager, which the queued-write test relies
    // on.
    CDownHttpMng* Mng()
    {
        if (!m_pMng) {
            m_pMng = std::make_unique<CDownHttpMng>(nullptr, nullptr);
            m_pMng->Start();
        }
        return m_pMng.get();
    }
    // Reads back through a plain HTTP client, independent of CDavaQuery, so an encoding mistake
    // there cannot hide one in the writes. The query goes out as given and must need no encoding.
    // A failed request gives a null value, which equals none of the expected arrays.
    Json Rows(const std::string& strQuery)
    {
        httplib::Client cli("127.0.0.1", m_site.Port());
        auto res = cli.Get(("/dbfind.php?" + strQuery).c_str());
        return res && res->status == 200 ? Json::parse(res->body) : Json();
    }
    // Keeps only the write requests, compared by full path, so the reads made by Rows() do not
    // disturb the counts.
    std::vector<olvar::site::JournalEntry> Posts()
    {
        std::vector<olvar::site::JournalEntry> out;
        for (auto& e : m_site.Journal())
            if (e.path == "/pelo/data/dbdata.php")
                out.push_back(e);
        return out;
    }

    testkit::TempHome m_home;
    testkit::TempDir m_dir;
    olvar::site::Site m_site;
    std::string m_strBase;
    std::unique_ptr<CDownHttpMng> m_pMng;
};

TEST_F(DavaProtocolTest, InsertAndUpdateBodiesAreByteExact)
{
    CDornJson rec;
    rec.AddItem(nullptr, "user", "u1");
    rec.AddItem(nullptr, "name", "A&B=C+D 50% \"q\"\\");
    CDavaDataRec db(m_strBase, nullptr);
    std::string body;
    // An empty condition makes this an "add"; a condition turns it into an "update". The flag
    // before the output asks for "ip=1", which appears in the add body only: the update below
    // passes true as well and carries none.
    ASSERT_TRUE(CDavaDataRec::MakeBody("user_login", rec.GetRoot(), "", true, body));
    // The characters & = + % are written as JSON escapes because the body is also form text: a
    // bare & would end the data field and a bare + would be read as a space. The JSON parser on
    // the other side restores them.
    EXPECT_EQ(body, "ac=add&ip=1&data={\"table\":\"user_login\",\"record\":[{\"user\":\"u1\",\"name\":"
                    "\"A\\u0026B\\u003dC\\u002bD 50\\u0025 \\\"q\\\"\\\\\"}]}");
    ASSERT_EQ(db.Write("user_login", rec.GetRoot(), "", true, true), BV_OK);
    ASSERT_EQ(Posts().size(), 1u);
    EXPECT_EQ(Posts()[0].body, body);
    // The record held no ip. The site fills that column with the caller's address because of
    // "ip=1".
    EXPECT_EQ(Rows("table=user_login&field=user,name,ip"),
              Json::parse(R"([{"user":"u1","name":"A&B=C+D 50% \"q\"\\","ip":"127.0.0.1"}])"));

    // An update of the study record: "ac=update", then exactly table, where, record.
    ASSERT_TRUE(m_site.Db().Insert("user_study", {{"user", "u1"}, {"book", "b1"}, {"level", "2"}, {"file", "old"}}));
    CDornJson study;
    study.AddItem(nullptr, "file", "new.json");
    // Text() puts its value in quotes and Number() leaves it bare, hence level=2 beside user='u1'
    // in the body below.
    CDavaWhere where;
    where.Text("user", "u1").And().Text("book", "b1").And().Number("level", "2");
    ASSERT_TRUE(where.Ok());
    ASSERT_TRUE(CDavaDataRec::MakeBody("user_study", study.GetRoot(), where.Get().c_str(), true, body));
    EXPECT_EQ(body, "ac=update&data={\"table\":\"user_study\",\"where\":\"user\\u003d'u1' AND book\\u003d'b1' AND "
                    "level\\u003d2\",\"record\":[{\"file\":\"new.json\"}]}");
    // The 6 skips "&data=" itself, leaving the bare JSON to parse.
    Json sent = Json::parse(body.substr(body.find("&data=") + 6));
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent["record"].is_array() && sent["record"].size() == 1 && sent["record"][0].is_object());
    ASSERT_EQ(db.Write("user_study", study.GetRoot(), where.Get().c_str(), false, true), BV_OK);
    EXPECT_EQ(Rows("table=user_study&field=file"), Json::parse(R"([{"file":"new.json"}])"));
    // Both writes were confirmed at the first try, so no pause was asked for.
    EXPECT_TRUE(g_lstWaits.empty());

    // An empty table name and a null record are refused before anything is sent.
    EXPECT_FALSE(CDavaDataRec::MakeBody("", rec.GetRoot(), "", false, body));
    EXPECT_EQ(db.Write("user", nullptr, "", false, true), BV_ERR_BADARG);
}

TEST_F(DavaProtocolTest, SynchronousWriteRepeatsOnceThenFails)
{
    CDornJson rec;
    rec.AddItem(nullptr, "user", "u2");
    CDavaDataRec db(m_strBase, nullptr);
    LogCapture log;

    // Every answer that is not "OK" counts as a refusal; transport failures and
    // error statuses never count as success.
    struct Case
    {
        const char* name;
        Fault fault;
    } cases[] = {
        {"err", Fault::Err()}, {"500", Fault::Status500()}, {"empty", Fault::Empty()}, {"drop", Fault::Drop()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_site.ClearJournal();
        g_lstWaits.clear();
        // A fault given without a count stays for every request until it is replaced or cleared,
        // so the repeat fails as well.
        m_site.SetFault("dbdata.php", c.fault);
        EXPECT_EQ(db.Write("user", rec.GetRoot(), "", false, true), BV_ERR_FAILED);
        // Two posts with one 200 ms pause between them: no pause follows the last try.
        EXPECT_EQ(Posts().size(), 2u);
        EXPECT_EQ(g_lstWaits, std::vector<int32_t>{200});
    }
    EXPECT_TRUE(log.Has("AddDataRec L"));
    EXPECT_TRUE(log.Has("Failed. Link: " + m_strBase + "dbdata.php"));
    // None of the eight refused posts left a row behind.
    EXPECT_EQ(m_site.Db().Count("user"), 0);

    // A 400 refusal of the site is a failure as well.
    m_site.ClearFaults();
    m_site.ClearJournal();
    EXPECT_EQ(db.Write("nosuch", rec.GetRoot(), "", false, true), BV_ERR_FAILED);
    EXPECT_EQ(Posts().size(), 2u);

    // One refusal, then "OK": confirmed by the repeat.
    m_site.ClearJournal();
    // The count of 1 limits the fault to the first post, so the repeat meets a working site and
    // stores exactly one row.
    m_site.SetFault("dbdata.php", Fault::Err(1));
    EXPECT_EQ(db.Write("user", rec.GetRoot(), "", false, true), BV_OK);
    EXPECT_EQ(Posts().size(), 2u);
    EXPECT_EQ(m_site.Db().Count("user"), 1);

    // Nothing listening at all.
    CDavaDataRec gone("http://127.0.0.1:1/pelo/data/", nullptr);
    EXPECT_EQ(gone.Write("user", rec.GetRoot(), "", false, true), BV_ERR_FAILED);
}

TEST_F(DavaProtocolTest, QueuedWritesReachTheSiteAndFailedOnesEnd)
{
    CDornJson rec;
    rec.AddItem(nullptr, "userID", "o'\\x");
    rec.AddItem(nullptr, "content", "line 1\nline 2 & more");
    // With a manager and the last flag false the write is only queued: BV_OK then means accepted,
    // not stored.
    CDavaDataRec db(m_strBase, Mng());
    ASSERT_EQ(db.Write("user_feedback", rec.GetRoot(), "", false, false), BV_OK);
    ASSERT_TRUE(m_site.WaitForRequests("dbdata.php", 1));
    // The request is seen before its row is certain to be stored, so the row needs a wait of its
    // own.
    ASSERT_TRUE(WaitFor([&] { return m_site.Db().Count("user_feedback") == 1; }));
    EXPECT_EQ(Rows("table=user_feedback&field=userID,content"),
              Json::parse(R"([{"userID":"o'\\x","content":"line 1\nline 2 & more"}])"));
    // The pause function belongs to synchronous writes; a queued one does not call it.
    EXPECT_TRUE(g_lstWaits.empty());

    // A queued write answered 500 is repeated a bounded number of times, then dropped.
    LogCapture log;
    m_site.ClearJournal();
    m_site.SetFault("dbdata.php", Fault::Status500());
    ASSERT_EQ(db.Write("user_feedback", rec.GetRoot(), "", false, false), BV_OK);
    // The log line marks the end of the repeats. Counting the posts earlier could catch the
    // manager between two tries.
    ASSERT_TRUE(WaitFor([&] { return log.Has("It gave up " + db.Url()); }));
    EXPECT_EQ(Posts().size(), size_t(CDownHttpMng::kMaxPostTries));
    EXPECT_EQ(Mng()->GetCount(), 0u);

    // A stopped manager takes nothing: the write reports it.
    Mng()->Stop();
    // Mng() returns the stopped manager here and does not start a new one.
    EXPECT_EQ(db.Write("user_feedback", rec.GetRoot(), "", false, false), BV_ERR_STATE);
    // The 500 fault is still set. Without a manager the result is BV_ERR_FAILED, the code of a
    // failed synchronous write, and not the BV_ERR_STATE of a stopped queue.
    EXPECT_EQ(CDavaDataRec(m_strBase, nullptr).Write("user_feedback", rec.GetRoot(), "", false, false),
              BV_ERR_FAILED);
}

TEST_F(DavaProtocolTest, QuotedTextsRoundTripAndNumbersStayNumbers)
{
    // Four characters: o, a single quote, one backslash and x. The quote would end an SQL literal
    // and the backslash would start an escape.
    const std::string id = "o'\\x";
    // The id as a record value, then found again through a quoted condition.
    CDornJson rec;
    rec.AddItem(nullptr, "user", id.c_str());
    rec.AddItem(nullptr, "userName", "N");
    ASSERT_EQ(CDavaDataRec(m_strBase, nullptr).Write("user", rec.GetRoot(), "", false, true), BV_OK);
    CDornJson jsn;
    CJsonNode* pRows = nullptr;
    CDavaQuery q(m_strBase, "dbfind.php", "user");
    q.Param("field", "user,userName").Where(CDavaWhere().Text("user", id));
    ASSERT_EQ(q.Fetch(jsn, &pRows), 1);
    // GetString returns the text as it stands in the JSON, with the backslash still doubled, so it
    // has to be unescaped before comparing.
    EXPECT_EQ(CDornJson::UnescapeText(pRows->Children()[0]->GetString("user")), id);

    // The same id inside an upsert of the favourites, with a number column.
    CDavaUpsert up("dava_favor", {"user", "file", "play", "dateUpdate"}, {"play", "dateUpdate"});
    // The flag beside each value says whether it is a number: true leaves it bare after a check,
    // false quotes and escapes it.
    ASSERT_TRUE(up.AddRow({{id, false}, {"a'b.json", false}, {"2", true}, {"2026-01-02 10:00:00", false}}));
    // The single quote is doubled and so is the backslash; the four in this literal are two in the
    // SQL. On an existing row only play and dateUpdate change, the columns of the second list.
    EXPECT_EQ(up.Body(), "ac=sql&data=INSERT INTO dava_favor(user, file, play, dateUpdate)\nVALUES\n"
                         "('o''\\\\x','a''b.json',2,'2026-01-02 10:00:00')\nON DUPLICATE KEY UPDATE\n"
                         "play = VALUES(play),dateUpdate = VALUES(dateUpdate);");
    httplib::Client cli("127.0.0.1", m_site.Port());
    auto res = cli.Post("/pelo/data/dbdata.php", up.Body(), "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "OK");
    EXPECT_EQ(Rows("table=dava_favor&field=user,file,play"),
              Json::parse(R"([{"user":"o'\\x","file":"a'b.json","play":2}])"));

    // Query values are encoded once: an id starting with two hex digits survives a LIKE.
    ASSERT_TRUE(m_site.Db().Insert("user_order", {{"saleComp", "x1,ab12,y2"}, {"status", "ok"}, {"bookName", "b"}}));
    // This order lacks "ab12", so a condition lost on the way would return two rows instead of
    // one.
    ASSERT_TRUE(m_site.Db().Insert("user_order", {{"saleComp", "x1"}, {"status", "ok"}, {"bookName", "c"}}));
    CDavaQuery orders(m_strBase, "dbfind.php", "user_order");
    orders.Where(CDavaWhere().Contains("saleComp", "ab12").And().Text("status", "ok", "LIKE").And().Number("refund", 0));
    // The wildcard % has to appear as %25. Left bare, "%ab" would be decoded as a single byte and
    // the search text would be lost.
    EXPECT_NE(orders.Url().find("where=saleComp%20LIKE%20%27%25ab12%25%27"), std::string::npos) << orders.Url();
    ASSERT_EQ(orders.Fetch(jsn, &pRows), 1);
    EXPECT_EQ(pRows->Children()[0]->GetString("bookName"), "b");

    // LIKE takes the text itself: a backslash, '%' and '_' are no wildcards or escapes.
    ASSERT_TRUE(m_site.Db().Insert("sale_pay", {{"user", id}, {"money", "1.5"}}));
    ASSERT_TRUE(m_site.Db().Insert("sale_pay", {{"user", "a_b"}, {"money", "2"}}));
    // "aXb" is the row an unescaped underscore would also match, giving two rows for "a_b".
    ASSERT_TRUE(m_site.Db().Insert("sale_pay", {{"user", "aXb"}, {"money", "3"}}));
    for (const std::string& who : {id, std::string("a_b")}) {
        CDavaQuery pay(m_strBase, "dbfind.php", "sale_pay");
        pay.Where(CDavaWhere().Text("user", who, "LIKE"));
        ASSERT_EQ(pay.Fetch(jsn, &pRows), 1) << who;
        EXPECT_EQ(CDornJson::UnescapeText(pRows->Children()[0]->GetString("user")), who);
    }

    // Refused before any SQL exists: non-numbers, control characters.
    const char* badNumbers[] = {"", "abc", "2 OR 1=1", "1e3", "--1", "1.5", " 2", "0x10", "1234567890123456789"};
    // Only plain whole numbers pass: no fraction, exponent, blank or hex. The last value is
    // refused although its 19 digits would fit a 64-bit integer.
    for (const char* bad : badNumbers) {
        SCOPED_TRACE(bad);
        CDavaWhere w;
        // The first condition is valid, yet one bad part empties the whole text. Keeping the good
        // half would give a wider condition that matches more rows than meant.
        w.Text("user", "u").And().Number("level", bad);
        EXPECT_FALSE(w.Ok());
        EXPECT_EQ(w.Get(), "");
        CDavaUpsert u("dava_hist", {"user", "file", "play", "dateUpdate"}, {"play", "dateUpdate"});
        // A refused row leaves no body at all, so there is no half-built statement to send.
        EXPECT_FALSE(u.AddRow({{"u", false}, {"f", false}, {bad, true}, {"d", false}}));
        EXPECT_EQ(u.Body(), "");
    }
    // The explicit length 3 keeps the zero byte; built from the literal alone the string would
    // stop after "a".
    for (const std::string& bad : {std::string("a\nb"), std::string("a\0b", 3), std::string("tab\t")}) {
        std::string out;
        EXPECT_FALSE(SqlLiteral(bad, out));
        EXPECT_FALSE(CDavaWhere().Text("user", bad).Ok());
    }
    // The journal is emptied first, so the count of 0 at the end proves that neither Fetch nor
    // Queue reached the site with a refused condition.
    m_site.ClearJournal();
    CDavaQuery refused(m_strBase, "dbfind.php", "user_study");
    refused.Where(CDavaWhere().Text("user", "u").And().Number("level", "3;DROP TABLE user"));
    EXPECT_EQ(refused.Url(), "");
    EXPECT_EQ(refused.Fetch(jsn, &pRows), 0);
    EXPECT_EQ(refused.Queue(Mng(), nullptr), BV_ERR_BADARG);
    EXPECT_EQ(m_site.JournalCount(), 0u);
}

TEST_F(DavaProtocolTest, DailyCacheAsksOncePerDay)
{
    // The rows are inserted in rising daily order while the query asks for falling order, so "s3"
    // in front shows that the order parameter arrived.
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(m_site.Db().Insert("dava_list", {{"file", "s" + std::to_string(i)}, {"daily", std::to_string(i)}}));
    const std::string path = m_dir.File("bvDavaListData.json");
    CDavaQuery q(m_strBase, "dbfind.php", "dava_list");
    q.Param("user", "").Param("order", "daily DESC");
    ListReceiver recv(path);

    // No file yet: one request, and its answer becomes today's cache.
    CDornJson jsn;
    // Check reports what is on disk now and only queues the request. The answer reaches recv
    // later, and it is the receiver that writes the file.
    EXPECT_EQ(CDavaCache::Check(path, jsn, q, Mng(), &recv), CDavaCache::kMissing);
    ASSERT_TRUE(WaitFor([&] { return recv.m_nCalls == 1; }));
    EXPECT_TRUE(recv.m_bStored);
    ASSERT_EQ(CDavaCache::Load(path, jsn), CDavaCache::kFresh);
    CJsonNode* pList = jsn.GetRoot()->FindNode("list");
    ASSERT_NE(pList, nullptr);
    ASSERT_EQ(pList->ChildCount(), 3);
    EXPECT_EQ(pList->Children()[0]->GetString("file"), "s3");
    EXPECT_EQ(m_site.JournalCount("dbfind.php"), 1u);

    // Stamped today: nothing is asked.
    m_site.ClearJournal();
    EXPECT_EQ(CDavaCache::Check(path, jsn, q, Mng(), &recv), CDavaCache::kFresh);
    EXPECT_EQ(Mng()->GetCount(), 0u);
    EXPECT_EQ(m_site.JournalCount(), 0u);

    // Stamped yesterday: shown at once, and asked exactly once.
    jsn.GetRoot()->SetItem("date", Yesterday().c_str());
    // Only the date is altered, so the rows stay valid and the age alone decides the state.
    ASSERT_GT(jsn.SaveFile(path.c_str(), false), 0);
    CDornJson shown;
    // A stale cache still fills the document, so the old three rows can be shown while the new
    // answer is on its way.
    EXPECT_EQ(CDavaCache::Check(path, shown, q, Mng(), &recv), CDavaCache::kStale);
    EXPECT_EQ(shown.GetRoot()->FindNode("list")->ChildCount(), 3);
    ASSERT_TRUE(WaitFor([&] { return recv.m_nCalls == 2; }));
    EXPECT_EQ(m_site.JournalCount("dbfind.php"), 1u);
    // The stored answer carries today's stamp again, so a further check would ask nothing.
    EXPECT_EQ(CDavaCache::Load(path, jsn), CDavaCache::kFresh);
    // No temporary file is left beside the cache.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"bvDavaListData.json"});
}

TEST_F(DavaProtocolTest, AnswersWithoutRowsLeaveTheCache)
{
    const std::string path = m_dir.File("class_home.json");
    CDornJson jsn;
    ASSERT_TRUE(CDavaCache::StoreRecord(path, R"({"record":[{"name":"kept","type":"video"}]})", jsn));
    const std::string before = testkit::ReadFile(path);

    // None of these is a complete JSON text with at least one row. The HTML page contains a valid
    // array and the last entry starts with one, so finding an array somewhere in the text is not
    // enough.
    const char* bad[] = {"", "ERR", "not json", "<html><body>[{\"a\":1}]</body></html>", "[{\"id\":1},{\"id\":",
                         "{\"record\":[{\"name\":\"x\"}", "[]", "{\"record\":[]}", "{}", "[{\"id\":1}] trailing"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        CDornJson doc;
        // Starts as a non-null marker that is never dereferenced, so the check below proves that
        // ReadRows itself resets the pointer on failure.
        CJsonNode* pRows = reinterpret_cast<CJsonNode*>(1);
        EXPECT_EQ(CDavaQuery::ReadRows(text, doc, &pRows), 0);
        EXPECT_EQ(pRows, nullptr);
        EXPECT_FALSE(CDavaCache::StoreRecord(path, text, doc));
        EXPECT_FALSE(CDavaCache::StoreList(path, text, "list", doc));
        // The file is compared byte by byte: a refused answer must not even renew its date stamp.
        EXPECT_EQ(testkit::ReadFile(path), before);
    }

    // Through the site: an error text and a refused query give no rows.
    m_site.SetFault("dbjson.php", Fault::Err(1));
    CDavaQuery q(m_strBase, "dbjson.php", "dava_class");
    q.Where(CDavaWhere().Text("showtype", "home"));
    CJsonNode* pRows = nullptr;
    EXPECT_EQ(q.Fetch(jsn, &pRows), 0);
    CDavaQuery wrong(m_strBase, "dbjson.php", "dava_class");
    // Passed through Param, this text skips the checks of CDavaWhere, so here it is the site that
    // refuses the query.
    wrong.Param("where", "showtype='home' UNION SELECT 1");
    EXPECT_EQ(wrong.Fetch(jsn, &pRows), 0);
    ASSERT_TRUE(m_site.Db().Insert("dava_class", {{"showtype", "home"}, {"name", "n1"}}));
    // The same query object works again once the one-time fault is used up and a matching row
    // exists.
    EXPECT_EQ(q.Fetch(jsn, &pRows), 1);
    EXPECT_EQ(pRows->GetName(), "record");
}

TEST(DavaWhereIds, BoardSelectionsAreNumbersOnly)
{
    // Single ids are collected into one IN list and each range becomes a BETWEEN. The singles come
    // first even if a range was written before them, and a trailing carriage return is ignored.
    // One bad or empty part refuses the whole selection.
    struct Case
    {
        const char* dava;
        const char* where;  // empty: refused
    } cases[] = {
        {"5,7,10-12", "id IN(5,7)\nOR id BETWEEN 10 AND 12\n"},
        {"10-12", "id BETWEEN 10 AND 12\n"},
        {"10-12,3\r", "id IN(3)\nOR id BETWEEN 10 AND 12\n"},
        {"1-3,6-8", "id BETWEEN 1 AND 3\nOR id BETWEEN 6 AND 8\n"},
        {"5,7) OR (1=1", ""},
        {"5,,7", ""},
        {"1-x", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDavaWhere().IdSelection(c.dava).Get(), c.where) << c.dava;
    // The blank after the comma is dropped, so the result holds digits and commas only.
    EXPECT_EQ(CDavaWhere().IdList("id", "2, 7").Get(), "id IN (2,7)");
    EXPECT_EQ(CDavaWhere().IdList("id", "2) OR (1").Get(), "");
}

TEST(DavaCachePath, NamesFromTheResourcesStayInTheDataFolder)
{
    EXPECT_EQ(CDavaCache::CachePath("/d/data/", "board_", "home"), "/d/data/board_home.json");
    EXPECT_EQ(CDavaCache::CachePath("/d/data/", "class_", "new songs"), "/d/data/class_new songs.json");
    // A separator, a parent step, a control character or an empty name gives an empty path, so the
    // caller has to treat "" as "no cache file".
    for (const char* bad : {"", "../x", "a/b", "..", "a\\b", "/etc/passwd", "a\nb"})
        EXPECT_EQ(CDavaCache::CachePath("/d/data/", "board_", bad), "") << bad;
}

TEST(DavaFormSafeJson, WritesFormCharactersAsEscapes)
{
    // Escapes can stand only inside strings, so the plus of an exponent is dropped instead: 1e+5
    // becomes 1e5, the same value. Escapes already present, such as \" and \\, must come through
    // unbroken.
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"a":"x&y=z+w%"})", R"({"a":"x\u0026y\u003dz\u002bw\u0025"})"},
        {R"({"a&":1e+5,"b":-2})", R"({"a\u0026":1e5,"b":-2})"},
        {R"({"a":"q\"&\\"})", R"({"a":"q\"\u0026\\"})"},
        {R"(["\\",""])", R"(["\\",""])"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormSafeJson(c.in), c.out);
        // Parsing both sides shows that the rewriting changes the spelling alone, never the value.
        EXPECT_EQ(Json::parse(FormSafeJson(c.in)), Json::parse(c.in));
    }
    // The second argument is the length in bytes. Blanks around the value are accepted, and the ]
    // inside the string must not be counted as a closing bracket.
    EXPECT_TRUE(IsWholeJson("  [1,{\"a\":\"]\"}] \n", 17));
    // The outer array is never closed here; counting the ] inside the string would wrongly balance
    // it.
    EXPECT_FALSE(IsWholeJson("[1,{\"a\":\"]\"}", 12));
    // The number of brackets matches but the kinds do not, so a mere depth counter would accept
    // this.
    EXPECT_FALSE(IsWholeJson("[}", 2));
}

}  // namespace
