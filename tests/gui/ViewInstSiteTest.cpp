// Application context start-up against the local site: first start with
// empty answers, second start from local copies, refreshes, faults and the
// view resources.
#include "gui/core/CViewInst.h"

#include "foundation/BVUtilFile.h"
#include "foundation/CDornJson.h"
#include "media/net/CDownHttpMng.h"
#include "tests/gui/GuiTestKit.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <unistd.h>
#include <memory>

namespace fs = std::filesystem;
using guikit::InstEnv;
using olvar::site::Fault;
using olvar::site::FaultKind;

namespace {

constexpr const char* kViewRes = R"({"version":3,"viewDavaHome":{"viewLeft":0},"viewDavaDown":{}})";
constexpr const char* kOverRes = R"({"version":2,"viewOverMenu":{},"viewOverTip":{}})";
constexpr const char* kFindPath = "/pelo/data/dbfind.php";
constexpr const char* kViewPath = "/pelo/view/bvResZellView.json";
constexpr const char* kDavView = "/dav/json/bvResZellView.json";
constexpr const char* kDavOver = "/dav/json/bvResZellOver.json";

struct SiteTest : testing::Test
{
    InstEnv env;
    testkit::TempDir root;
    olvar::site::Site site;

    void SetUp() override
    {
        olvar::site::SiteOptions opt;
        opt.root = root.Path();
        ASSERT_GT(site.Start(opt), 0) << site.Error();
        env.PointAt(site.Url(""));
    }
    void Serve(const std::string& strPath, const std::string& strText)
    {
        fs::create_directories(fs::path(root.Path() + strPath).parent_path());
        testkit::WriteFile(root.Path() + strPath, strText);
    }
    void SeedVersions(const char* szView, const char* szOver)
    {
        ASSERT_TRUE(site.SeedAppInfo({{"ver", "9", "", "", ""},
                                      {"jsonview", szView, "", "", ""},
                                      {"jsonover", szOver, "", "", ""},
                                      {"upgrade", "7", "linux", "up.zip", ""},
                                      {"upgrade", "8", "mac", "mac.zip", ""}}));
    }
    size_t Requests(const std::string& strPath) { return site.JournalCount(strPath); }
    // Answered requests of a path (the journal keeps status 0 until the answer is written).
    size_t Answered(const std::string& strPath)
    {
        size_t n = 0;
        for (const auto& e : site.Journal())
            n += e.path == strPath && e.status != 0;
        return n;
    }
    std::string Data(const char* szName) { return env.Data() + szName; }
};

Fault MakeFault(FaultKind kind, int count, int delayMs = 0)
{
    Fault f;
    f.kind = kind;
    f.count = count;
    f.delayMs = delayMs;
    return f;
}

int Children(CDornJson& doc) { return doc.GetRoot() != nullptr ? doc.GetRoot()->ChildCount() : -1; }

// The view resource the program ships beside its executable (the build puts it beside
// olvarvideo; the tests' binaries get the same copy).
void EnsureShippedViewRes()
{
    const std::string strShipped = GetResourceFolder() + "site/pelo/view/bvResZellView.json";
    if (fs::exists(strShipped))
        return;
    fs::create_directories(fs::path(strShipped).parent_path());
    // Tests of other processes may make it at the same time: each writes its own part.
    const std::string strPart = strShipped + ".part" + std::to_string(getpid());
    testkit::WriteFile(strPart, testkit::ReadFile(testkit::SourceDir() + "/resources/site/pelo/view/bvResZellView.json"));
    fs::rename(strPart, strShipped);
}

}  // namespace

TEST_F(SiteTest, FirstStartWaitsForEmptyAnswersAndStoresScrambledCopies)
{
    SeedVersions("3", "2");
    site.SetFault("dbfind.php", MakeFault(FaultKind::EmptyBody, 2));
    Serve(kViewPath, kViewRes);
    Serve(kDavOver, kOverRes);
    auto inst = std::make_unique<CViewInst>();
    // Two empty answers: pauses of 100 and 200 ms, then the records.
    EXPECT_EQ(env.Waits(), (std::vector<int>{100, 200}));
    ASSERT_EQ(Requests(kFindPath), 3u);
    EXPECT_EQ(site.Journal().front().query, "table=app_info");
    EXPECT_EQ(Children(inst->m_jsnAppInfo), 5);
    EXPECT_EQ(inst->m_nLatestVer, 9);
    EXPECT_EQ(inst->m_nViewResVer, 3);
    EXPECT_EQ(inst->m_nOverResVer, 2);
    EXPECT_EQ(inst->m_bUpgrade, 1);
    EXPECT_EQ(inst->m_strUpgradeFile, "up.zip");
    // The copies are stored scrambled and read back plain through the file layer.
    for (const char* szFile : {CViewInst::kAppInfoFile, CViewInst::kViewResFile, CViewInst::kOverResFile}) {
        SCOPED_TRACE(szFile);
        std::string strPlain = guikit::ReadOwn(Data(szFile));
        std::string strRaw = guikit::ReadRaw(Data(szFile));
        ASSERT_FALSE(strPlain.empty());
        EXPECT_NE(strRaw, strPlain);
        CDornJson doc;
        EXPECT_NE(doc.Parse(strPlain.data(), (int)strPlain.size()), nullptr);
        EXPECT_FALSE(fs::exists(Data(szFile) + ".tmp"));
    }
    EXPECT_NE(guikit::ReadOwn(Data(CViewInst::kAppInfoFile)).find("up.zip"), std::string::npos);
    // View resource from the fixed URL, overlay from the view-resource base, appended.
    EXPECT_EQ(Requests(kViewPath), 1u);
    EXPECT_EQ(Requests(kDavOver), 1u);
    EXPECT_EQ(inst->m_strViewSource, site.Url(kDavView));
    ASSERT_EQ(Children(inst->m_jsnView), 4);
    EXPECT_EQ(inst->m_jsnView.GetRoot()->Children()[3]->GetName(), "viewOverTip");
    EXPECT_EQ(inst->m_strHttpBase, inst->m_strViewBase);
    inst.reset();
    // Versions equal to the records: nothing but the start's own requests.
    EXPECT_EQ(Requests(kDavView), 0u);
    EXPECT_EQ(Requests(kFindPath), 3u);
}

TEST_F(SiteTest, SecondStartReadsLocalCopiesAndRefreshesLater)
{
    SeedVersions("3", "2");
    Serve(kViewPath, kViewRes);
    Serve(kDavOver, kOverRes);
    { CViewInst first; }
    site.ClearJournal();
    // The server now knows a later version; the refresh brings it for the next start.
    ASSERT_TRUE(site.Db().Exec("UPDATE app_info SET value='10' WHERE type='ver'"));
    site.SetFault("dbfind.php", MakeFault(FaultKind::Delay, 1, 1500));  // a slow server
    auto inst = std::make_unique<CViewInst>();
    EXPECT_TRUE(env.Waits().empty());
    EXPECT_EQ(inst->m_nLatestVer, 9);       // the local copy
    EXPECT_EQ(Requests(kViewPath), 0u);
    EXPECT_EQ(Requests(kDavOver), 0u);
    ASSERT_TRUE(guikit::WaitFor([&] {
        return guikit::ReadOwn(Data(CViewInst::kAppInfoFile)).find("\"10\"") != std::string::npos;
    }));
    EXPECT_EQ(Answered(kFindPath), 1u);
}

TEST_F(SiteTest, OlderViewResourceQueuesOneRefreshAndKeepsTheDocument)
{
    SeedVersions("4", "5");
    guikit::WriteOwn(Data(CViewInst::kViewResFile), R"({"version":3,"viewOld":{}})");
    guikit::WriteOwn(Data(CViewInst::kOverResFile), R"({"version":2,"viewOldOver":{}})");
    Serve(kDavView, R"({"version":4,"viewNew":{}})");
    Serve(kDavOver, R"({"version":5,"viewNewOver":{}})");
    auto inst = std::make_unique<CViewInst>();
    ASSERT_EQ(Children(inst->m_jsnView), 2);
    EXPECT_EQ(inst->m_jsnView.GetRoot()->Children()[0]->GetName(), "viewOld");
    EXPECT_EQ(inst->m_jsnView.GetRoot()->Children()[1]->GetName(), "viewOldOver");
    // Both refreshes land in the local copies, once each.
    ASSERT_TRUE(guikit::WaitFor([&] {
        return guikit::ReadOwn(Data(CViewInst::kViewResFile)).find("viewNew") != std::string::npos &&
               guikit::ReadOwn(Data(CViewInst::kOverResFile)).find("viewNewOver") != std::string::npos;
    }));
    inst.reset();
    EXPECT_EQ(Requests(kDavView), 1u);
    EXPECT_EQ(Requests(kDavOver), 1u);
    // The next start uses them.
    CViewInst next;
    ASSERT_EQ(Children(next.m_jsnView), 2);
    EXPECT_EQ(next.m_jsnView.GetRoot()->Children()[0]->GetName(), "viewNew");
}

TEST_F(SiteTest, BadAnswersNeverReplaceAGoodCopy)
{
    SeedVersions("3", "2");
    guikit::LogCapture log;
    // First start: a 200 answer that is not JSON gives no records and no copy.
    site.SetFault("dbfind.php", MakeFault(FaultKind::ErrText, 1));
    {
        CViewInst inst;
        EXPECT_EQ(Children(inst.m_jsnAppInfo), 0);
        EXPECT_EQ(inst.m_nLatestVer, 0);
        EXPECT_TRUE(log.Has("is not JSON"));
        EXPECT_FALSE(fs::exists(Data(CViewInst::kAppInfoFile)));
    }
    // With a good copy, neither a non-JSON refresh, a 500 nor empty answers replace it.
    const std::string strGood = R"([{"type":"ver","value":"5"}])";
    const Fault kFaults[] = {MakeFault(FaultKind::ErrText, -1), MakeFault(FaultKind::Status500, -1),
                             MakeFault(FaultKind::EmptyBody, -1), MakeFault(FaultKind::Drop, -1)};
    for (const Fault& f : kFaults) {
        SCOPED_TRACE(int(f.kind));
        guikit::WriteOwn(Data(CViewInst::kAppInfoFile), strGood);
        std::string strRaw = guikit::ReadRaw(Data(CViewInst::kAppInfoFile));
        site.SetFault("dbfind.php", f);
        site.ClearJournal();
        auto inst = std::make_unique<CViewInst>();
        EXPECT_EQ(inst->m_nLatestVer, 5);
        // The refresh was tried (repeatedly for the server errors) and its answer dropped.
        ASSERT_TRUE(guikit::WaitFor([&] { return Requests(kFindPath) >= 1; }));
        ASSERT_TRUE(guikit::WaitFor([&] { return inst->m_pDownMng->IsIdle(); }));
        inst.reset();
        EXPECT_EQ(guikit::ReadRaw(Data(CViewInst::kAppInfoFile)), strRaw);
        EXPECT_FALSE(fs::exists(Data(CViewInst::kAppInfoFile) + ".tmp"));
    }
}

TEST_F(SiteTest, UnreachableOverlayIsAbsent)
{
    SeedVersions("3", "2");
    Serve(kViewPath, kViewRes);
    CViewInst inst;
    EXPECT_EQ(Requests(kDavOver), 1u);  // one attempt only
    EXPECT_EQ(Children(inst.m_jsnView), 2);
    EXPECT_FALSE(fs::exists(Data(CViewInst::kOverResFile)));
    EXPECT_EQ(env.Waits(), std::vector<int>{});
}

TEST_F(SiteTest, PerUserResourcePathFetchesFromItsBase)
{
    guikit::WriteOwn(Data(CViewInst::kStatusFile), R"({"viewMain":{"user":"u1","name":"Ann"}})");
    std::string strBase = site.Url("/users/u1/");
    ASSERT_TRUE(site.SeedAppInfo({{"jsonview", "3", "", "", ""}, {"path", "1", "", strBase, "u1"}}));
    Serve("/users/u1/json/bvResZellView.json", R"({"version":1,"viewMine":{}})");
    Serve("/users/u1/json/bvResZellOver.json", R"({"viewMineOver":{}})");
    fs::create_directories(env.Docs() + "json");
    testkit::WriteFile(env.Docs() + "json/old.json", "{}");
    CViewInst inst;
    EXPECT_EQ(inst.m_bCustomPath, 1);
    EXPECT_EQ(inst.m_strViewBase, strBase);
    EXPECT_FALSE(fs::exists(env.Docs() + "json"));
    ASSERT_EQ(Children(inst.m_jsnView), 2);
    EXPECT_EQ(inst.m_jsnView.GetRoot()->Children()[0]->GetName(), "viewMine");
    EXPECT_EQ(inst.m_jsnView.GetRoot()->Children()[1]->GetName(), "viewMineOver");
    // The per-user resource is not cached, and the fixed URL is not asked.
    EXPECT_FALSE(fs::exists(Data(CViewInst::kViewResFile)));
    EXPECT_EQ(Requests(kViewPath), 0u);
}

// A 200 HTML page where the database should answer: no records, a log line; the
// window gets the view resource the program ships.
TEST(ViewInstHtml, HtmlAnswerGivesNoRecords)
{
    EnsureShippedViewRes();
    InstEnv env;
    testkit::LoopbackServer srv;
    srv.Http().Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!DOCTYPE html><html><body>maintenance</body></html>", "text/html");
    });
    ASSERT_TRUE(srv.Start());
    env.PointAt("http://127.0.0.1:" + std::to_string(srv.Port()));
    guikit::LogCapture log;
    CViewInst inst;
    EXPECT_EQ(Children(inst.m_jsnAppInfo), 0);
    ASSERT_NE(inst.m_jsnView.GetRoot(), nullptr);
    EXPECT_NE(inst.m_jsnView.GetRoot()->FindNode("viewMain"), nullptr);
    EXPECT_TRUE(log.Has("application information from"));
    EXPECT_TRUE(log.Has("is not JSON"));
    EXPECT_TRUE(log.Has("is unusable"));
    EXPECT_FALSE(fs::exists(env.Data() + CViewInst::kAppInfoFile));
    EXPECT_FALSE(fs::exists(env.Data() + CViewInst::kViewResFile));
}

// A local-copy start does not wait for the server: the refresh is held at the
// server until the context exists, then it lands in the copy.
TEST(ViewInstHtml, LocalCopyStartDoesNotWaitForTheServer)
{
    InstEnv env;
    std::mutex mtx;
    std::condition_variable cv;
    bool bOpen = false;
    std::atomic<int> nHeld{0};
    testkit::LoopbackServer srv;
    srv.Http().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++nHeld;
        std::unique_lock<std::mutex> lock(mtx);
        cv.wait_for(lock, std::chrono::seconds(2), [&] { return bOpen; });
        res.set_content(R"([{"type":"ver","value":"11"}])", "application/json");
    });
    ASSERT_TRUE(srv.Start());
    env.PointAt("http://127.0.0.1:" + std::to_string(srv.Port()));
    guikit::WriteOwn(env.Data() + CViewInst::kAppInfoFile, R"([{"type":"ver","value":"4"}])");
    guikit::WriteOwn(env.Data() + CViewInst::kViewResFile, R"({"viewDavaHome":{}})");
    guikit::WriteOwn(env.Data() + CViewInst::kOverResFile, R"({"viewOver":{}})");
    auto inst = std::make_unique<CViewInst>();
    bool bOpenedBefore;
    {
        std::lock_guard<std::mutex> lock(mtx);
        bOpenedBefore = bOpen;
        bOpen = true;
    }
    cv.notify_all();
    EXPECT_FALSE(bOpenedBefore);
    EXPECT_EQ(inst->m_nLatestVer, 4);
    EXPECT_TRUE(env.Waits().empty());
    ASSERT_TRUE(guikit::WaitFor([&] {
        return guikit::ReadOwn(env.Data() + CViewInst::kAppInfoFile).find("\"11\"") != std::string::npos;
    }));
    EXPECT_GE(nHeld.load(), 1);
}

// The start-up's requests over TLS verify the site's certificate against the CA setting.
TEST(ViewInstTls, VerifiedAgainstTheCaSetting)
{
    mediatest::TlsFiles tls;
    ASSERT_TRUE(tls.bOk);
    struct Case
    {
        const char* what;
        std::string cert, key;
        int records;
    } kCases[] = {{"right host", tls.strCert, tls.strKey, 1}, {"wrong host", tls.strWrongCert, tls.strWrongKey, 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        InstEnv env;
        testkit::TempDir root;
        olvar::site::Site site;
        olvar::site::SiteOptions opt;
        opt.root = root.Path();
        opt.tlsCert = c.cert;
        opt.tlsKey = c.key;
        ASSERT_GT(site.Start(opt), 0) << site.Error();
        ASSERT_TRUE(site.SeedAppInfo({{"ver", "3", "", "", ""}}));
        env.PointAt(site.Url(""));
        env.Set("tls_ca_file", tls.strCa);
        CViewInst inst;
        EXPECT_EQ(inst.m_strDbBase.rfind("https://", 0), 0u);
        EXPECT_EQ(Children(inst.m_jsnAppInfo), c.records);
        EXPECT_EQ(inst.m_nLatestVer, c.records != 0 ? 3 : 0);
    }
}

TEST_F(SiteTest, TruncatedViewResourceOnAFirstStartFallsBackToTheShippedOne)
{
    EnsureShippedViewRes();
    // The answer broke off mid-way (the attack input of the fuzz corpus).
    Serve(kViewPath, testkit::ReadFile(testkit::SourceDir() + "/tests/fuzz/corpus/json/view_resource_truncated.json"));
    guikit::LogCapture log;
    CViewInst inst;
    EXPECT_TRUE(log.Has("is unusable")) << log.All();
    ASSERT_NE(inst.m_jsnView.GetRoot(), nullptr);
    EXPECT_NE(inst.m_jsnView.GetRoot()->FindNode("viewMain"), nullptr);
    // The broken answer is no copy for the next start.
    EXPECT_FALSE(fs::exists(Data(CViewInst::kViewResFile)));
}
