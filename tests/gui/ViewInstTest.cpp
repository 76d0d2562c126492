// Application context start-up without a reachable server: folders, status
// file, local copies and their records, the per-user path and its wipe.
#include "gui/core/CViewInst.h"

#include "gui/core/CViewBase.h"
#include "gui/core/CViewMainBase.h"
#include "gui/core/CViewMssg.h"
#include "gui/core/CViewStyle.h"
#include "media/net/CDownHttpMng.h"
#include "foundation/BVUtilTime.h"
#include "tests/gui/GuiTestKit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using guikit::InstEnv;

namespace {

// Every call asks for a port anew, so a test that later compares against this base stores the
// result in strRoot and uses that one value throughout.
std::string Refused() { return "http://127.0.0.1:" + std::to_string(guikit::ClosedPort()); }

// Both ends are included, and a start above the end gives an empty list. With a step of 100 ms,
// Growing(1, 3) is 100, 200, 300.
std::vector<int> Growing(int nFrom, int nTo)
{
    std::vector<int> v;
    for (int i = nFrom; i <= nTo; ++i)
        v.push_back(i * CViewInst::kWaitStepMs);
    return v;
}

// A missing root gives -1 and a root without children gives 0, so a check for 0 also proves that
// the document was given a root.
int RootChildren(CDornJson& doc) { return doc.GetRoot() != nullptr ? doc.GetRoot()->ChildCount() : -1; }

}  // namespace

TEST(ViewInst, FirstStartWithoutNetworkGivesUpAndStartsEmpty)
{
    InstEnv env;
    env.PointAt(Refused());
    // The whole start-up runs in the CViewInst constructor, so the log capture has to exist before
    // the context is made.
    guikit::LogCapture log;
    // Held by pointer so that the test can destroy the context in the middle of its body and look
    // at the static accessors afterwards.
    auto inst = std::make_unique<CViewInst>();
    // Application information, then the fixed view URL: each tried a bounded
    // number of times with pauses growing by 100 ms; the overlay once.
    std::vector<int> want = Growing(1, CViewInst::kMaxAttempts - 1);
    // There is one pause fewer than there are attempts, because none follows the last one. The
    // comparison is exact: the second load starts again from the shortest pause, and a retried
    // overlay would add entries and fail it.
    std::vector<int> both = want;
    both.insert(both.end(), want.begin(), want.end());
    EXPECT_EQ(env.Waits(), both);
    EXPECT_TRUE(log.Has("No application information from"));
    EXPECT_TRUE(log.Has("No view resource from"));
    EXPECT_EQ(RootChildren(inst->m_jsnAppInfo), 0);
    EXPECT_EQ(RootChildren(inst->m_jsnView), 0);
    EXPECT_EQ(inst->m_nLatestVer, 0);
    EXPECT_EQ(inst->m_bUpgrade, 0);
    // Nothing empty is stored as a local copy.
    EXPECT_FALSE(fs::exists(env.Data() + CViewInst::kAppInfoFile));
    EXPECT_FALSE(fs::exists(env.Data() + CViewInst::kViewResFile));
    EXPECT_FALSE(fs::exists(env.Data() + CViewInst::kOverResFile));
    for (const char* szSub : {"data", "thmb", "temp", "down"})
        EXPECT_TRUE(fs::is_directory(env.Docs() + szSub)) << szSub;
    EXPECT_EQ(inst->m_strDocFolder, env.Docs());
    EXPECT_EQ(inst->m_strOsName, "linux");
    // Process-wide context and download manager, and the defaults of the table.
    EXPECT_EQ(CViewInst::GetInst(), inst.get());
    EXPECT_EQ(CViewInst::GetDownMng(), inst->m_pDownMng);
    ASSERT_NE(inst->m_pStyle, nullptr);
    ASSERT_NE(inst->m_pMssg, nullptr);
    EXPECT_EQ(inst->m_nBuildNum, 6);
    EXPECT_EQ(inst->m_strVersion, "V1.0.0.6");
    EXPECT_EQ(inst->m_nSwipeDist, 135);
    EXPECT_FLOAT_EQ(inst->m_fScale, 1.0f);
    EXPECT_EQ(inst->m_bUnlocked, 1);
    EXPECT_EQ(inst->m_strMediaFilter, "*.mp4; *.mov; *.flv; *.m3u8; *.ts; *.mkv; *.wmv; *.avi; *.rmvb; *.rm");
    // The static accessors must not keep pointing at a destroyed context, so both the context and
    // its download manager have to read as null from here on.
    inst.reset();
    EXPECT_EQ(CViewInst::GetInst(), nullptr);
    EXPECT_EQ(CViewInst::GetDownMng(), nullptr);
}

// The two bases are built differently. The database host has no scheme and gets https plus a fixed
// path, while the API base already has http and keeps it, with "dav/" appended.
TEST(ViewInst, SettingsFormTheBaseUrls)
{
    InstEnv env;
    // Only the host given: the Part's paths on it; a host with a scheme keeps it.
    env.Set("webdb_host", "127.0.0.1:" + std::to_string(guikit::ClosedPort()));
    env.Set("cloud_api_base", "http://127.0.0.1:1/api/");
    env.Set("os_name", "mac");
    env.Set("webdb_base_url", "");
    {
        guikit::LogCapture log;
        CViewInst inst;
        // rfind with start position 0 can match only at the very beginning, so a result of 0 means
        // that the string starts with this prefix.
        EXPECT_EQ(inst.m_strDbBase.rfind("https://127.0.0.1:", 0), 0u) << inst.m_strDbBase;
        EXPECT_NE(inst.m_strDbBase.find("/pelo/data/"), std::string::npos);
        EXPECT_EQ(inst.m_strViewBase, "http://127.0.0.1:1/api/dav/");
        EXPECT_EQ(inst.m_strOsName, "mac");
    }
    // Nothing configured: no request at all, an error line, an empty start.
    InstEnv bare;
    guikit::LogCapture log;
    CViewInst inst;
    EXPECT_TRUE(bare.Waits().empty());
    EXPECT_TRUE(inst.m_strDbBase.empty());
    EXPECT_TRUE(log.Has("No web database is configured"));
    EXPECT_EQ(RootChildren(inst.m_jsnView), 0);
}

// Each row gets its own environment and file. In the second row the later viewMain node replaces
// "u1" with "u2" but has no name, so "a" from the first node stays: nodes are merged key by key,
// not replaced as a whole.
TEST(ViewInst, StatusFileSetsTheUser)
{
    struct Case
    {
        const char* what;
        // A null text means that no status file is written at all, which is the "missing" row.
        const char* text;
        int32_t ret;
        const char* user;
        const char* name;
        const char* icon;
    } kCases[] = {
        {"viewMain items", R"({"viewCate":{"user":"x"},"viewMain":{"user":"u1","name":"Ann \"A\"","icon":"https:\/\/h\/i.png"}})",
         0, "u1", "Ann \"A\"", "https://h/i.png"},
        {"every viewMain node, later wins", R"({"viewMain":{"user":"u1","name":"a"},"viewMain":{"user":"u2"}})", 0,
         "u2", "a", ""},
        {"exact names only", R"({"viewmain":{"user":"u1"},"viewMain":{"User":"u3","icon ":"i"}})", 0, "", "", ""},
        {"not JSON", "this is no status file", BV_ERR_NOTHANDLED, "", "", ""},
        {"missing", nullptr, BV_ERR_NOTHANDLED, "", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        InstEnv env;
        std::string strPath = env.Data() + CViewInst::kStatusFile;
        if (c.text != nullptr)
            guikit::WriteOwn(strPath, c.text);
        // Taken before the context starts, so that the comparison at the end of the loop would
        // show any write made by the constructor or by LoadStatus.
        std::string strRaw = c.text != nullptr ? guikit::ReadRaw(strPath) : "";
        CViewInst inst;
        EXPECT_EQ(inst.m_strUserId, c.user);
        EXPECT_EQ(inst.m_strUserName, c.name);
        EXPECT_EQ(inst.m_strUserIcon, c.icon);
        // The constructor has already read the file but returns no code, so the load is repeated
        // to see its result. The repeat must leave the user unchanged.
        EXPECT_EQ(inst.LoadStatus(), c.ret);
        EXPECT_EQ(inst.m_strUserId, c.user);
        // The context only reads the status file.
        if (c.text != nullptr) {
            EXPECT_EQ(guikit::ReadRaw(strPath), strRaw);
        }
    }
}

namespace {

// Application information records as the web database answers them.
std::string AppInfo(const std::string& strExtra)
{
    // strExtra goes between the last comma and the closing bracket, so it must hold one or more
    // complete records without a trailing comma. The fixed values mix strings and numbers on
    // purpose of coverage: "12.9", 5 and "3" are read as 12, 5 and 3.
    return R"([{"type":"ver","value":"12.9","os":"","file":"","user":""},)"
           R"({"type":"jsonview","value":5},{"type":"jsonover","value":"3"},)" +
           strExtra + "]";
}

}  // namespace

TEST(ViewInst, LocalCopiesStartWithoutWaiting)
{
    InstEnv env;
    std::string strRoot = Refused();
    env.PointAt(strRoot);
    guikit::WriteOwn(env.Data() + CViewInst::kAppInfoFile,
                     AppInfo(R"({"type":"view","os":"linux","file":"file:///etc/passwd"},)"
                             R"({"type":"view","os":"linux","file":")" + strRoot + R"(/v.json"},)"
                             R"({"type":"upgrade","os":"mac","value":9,"file":"mac.zip"})"));
    guikit::WriteOwn(env.Data() + CViewInst::kViewResFile,
                     R"({"version":4,"viewPath":")" + strRoot + R"(/base/","httpPath":"","viewDavaHome":{"viewLeft":0},)"
                     R"("viewDavaDown":{}})");
    guikit::WriteOwn(env.Data() + CViewInst::kOverResFile, R"({"version":3,"viewOverMenu":{"a":"1"},"viewOverTip":{}})");
    CViewInst inst;
    // A recorded pause would mean that a load had gone to the refusing server and been retried,
    // instead of being served from the local copies.
    EXPECT_TRUE(env.Waits().empty());
    EXPECT_EQ(inst.m_nLatestVer, 12);
    // The 5 comes from the "jsonview" record, not from the version 4 inside the stored view copy.
    EXPECT_EQ(inst.m_nViewResVer, 5);
    EXPECT_EQ(inst.m_nOverResVer, 3);
    EXPECT_EQ(inst.m_bUpgrade, 0);  // the upgrade record is for another system
    // The first "view" record with an http(s) file is the refresh source.
    EXPECT_EQ(inst.m_strViewSource, strRoot + "/v.json");
    EXPECT_EQ(inst.m_strViewBase, strRoot + "/base/");
    EXPECT_EQ(inst.m_strHttpBase, strRoot + "/base/");
    CJsonNode* pRoot = inst.m_jsnView.GetRoot();
    ASSERT_NE(pRoot, nullptr);
    // Two object nodes come from the view copy and two from the overlay, appended after them.
    // Plain items such as "version" and "viewPath" are not counted. The assertion also guards the
    // indexes used below.
    ASSERT_EQ(pRoot->ChildCount(), 4);
    EXPECT_EQ(pRoot->Children()[0]->GetName(), "viewDavaHome");
    EXPECT_EQ(pRoot->Children()[2]->GetName(), "viewOverMenu");
    EXPECT_EQ(pRoot->Children()[2]->GetString("a"), "1");
    EXPECT_EQ(pRoot->Children()[3]->GetName(), "viewOverTip");
}

// The records are compared with build number 6. A value of 6 is no upgrade, while 7 and 6.5 are,
// so the fraction must not be cut off before comparing. A record for another system, or with no
// system, leaves the flag at 0 and the file name empty.
TEST(ViewInst, UpgradeRecords)
{
    struct Case
    {
        const char* record;
        uint8_t upgrade;
        const char* file;
    } kCases[] = {
        {R"({"type":"upgrade","os":"linux","value":"6","file":"same.zip"})", 0, ""},
        {R"({"type":"upgrade","os":"linux","value":"7","file":"new.zip"})", 1, "new.zip"},
        {R"({"type":"upgrade","os":"linux","value":6.5,"file":"half.zip"})", 1, "half.zip"},
        {R"({"type":"upgrade","os":"mac","value":"7","file":"mac.zip"})", 0, ""},
        {R"({"type":"upgrade","value":"7","file":"none.zip"})", 0, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.record);
        InstEnv env;
        env.PointAt(Refused());
        guikit::WriteOwn(env.Data() + CViewInst::kAppInfoFile, AppInfo(c.record));
        // An empty but valid view copy keeps the view load from being retried against the refused
        // port, so the case is about the application information alone.
        guikit::WriteOwn(env.Data() + CViewInst::kViewResFile, "{}");
        CViewInst inst;
        EXPECT_EQ(inst.m_bUpgrade, c.upgrade);
        EXPECT_EQ(inst.m_strUpgradeFile, c.file);
    }
}

namespace {

// A documents folder with resource folders, files that must stay and links out of it.
struct WipeTree
{
    // Both paths are joined to names by plain concatenation, so they need their trailing slash.
    std::string docs, outside;

    explicit WipeTree(const InstEnv& env) : docs(env.Docs())
    {
        outside = env.Home() + "/outside/";
        for (const char* d : {"json/sub", "home", "dava/sub/deep", "keep"})
            fs::create_directories(docs + d);
        fs::create_directories(outside + "dir");
        // It holds exactly one node, which is the child count a test sees when this resource is
        // loaded.
        guikit::WriteOwn(docs + CViewInst::kPackagedViewRes, R"({"viewDavaHome":{}})");
        for (const char* f : {"json/a.json", "json/sub/b.txt", "dava/a.json",
                              "dava/b.txt", "dava/sub/c.json", "dava/sub/deep/d.json", "dava/sub/e.mp3",
                              "keep/k.json"})
            testkit::WriteFile(docs + f, "{}");
        testkit::WriteFile(outside + "target.json", "{}");
        testkit::WriteFile(outside + "dir/x.json", "{}");
        // The three links test different steps of the wipe: a link that matches the .json rule and
        // must go, a folder link that must be neither followed nor removed, and a link inside a
        // folder that is deleted whole.
        fs::create_symlink(outside + "target.json", docs + "dava/link.json");
        fs::create_symlink(outside + "dir", docs + "dava/dirlink");
        fs::create_symlink(outside + "dir", docs + "json/out");
    }
    // symlink_status looks at the link itself, so a link counts as present even if its target is
    // gone. A plain exists would follow it and answer for the target.
    bool Has(const std::string& rel) const { return fs::exists(fs::symlink_status(docs + rel)); }
};

}  // namespace

TEST(ViewInst, PerUserPathWipesInsideTheDocumentsFolderOnly)
{
    InstEnv env;
    std::string strRoot = Refused();
    env.PointAt(strRoot);
    guikit::WriteOwn(env.Data() + CViewInst::kStatusFile, R"({"viewMain":{"user":"u1"}})");
    // Only the second path record carries the user from the status file. The first one, for "u2",
    // must be skipped although its value and address would qualify.
    guikit::WriteOwn(env.Data() + CViewInst::kAppInfoFile,
                     AppInfo(R"({"type":"path","user":"u2","value":1,"file":"http://127.0.0.1:1/other/"},)"
                             R"({"type":"path","user":"u1","value":1,"file":")" + strRoot + R"(/u1/"})"));
    // The wipe happens inside the CViewInst constructor, so the tree has to be complete before the
    // context is made.
    WipeTree tree(env);
    guikit::LogCapture log;
    CViewInst inst;
    EXPECT_EQ(inst.m_bCustomPath, 1);
    EXPECT_EQ(inst.m_strViewBase, strRoot + "/u1/");
    EXPECT_EQ(inst.m_strHttpBase, strRoot + "/u1/");
    EXPECT_EQ(inst.m_strViewSource, strRoot + "/u1/json/bvResZellView.json");
    // "json" and "home" disappear as whole folders, whereas "dava" loses only its .json files, at
    // every depth, and keeps other types. "keep" is not visited, so even its .json file stays.
    EXPECT_FALSE(tree.Has("json"));
    EXPECT_FALSE(tree.Has("home"));
    for (const char* gone : {"dava/a.json", "dava/sub/c.json", "dava/sub/deep/d.json", "dava/link.json"})
        EXPECT_FALSE(tree.Has(gone)) << gone;
    for (const char* kept : {"dava/b.txt", "dava/sub/e.mp3", "dava/dirlink", "keep/k.json"})
        EXPECT_TRUE(tree.Has(kept)) << kept;
    // Links were removed as links: what they pointed at is untouched.
    EXPECT_TRUE(fs::exists(tree.outside + "target.json"));
    EXPECT_TRUE(fs::exists(tree.outside + "dir/x.json"));
    // The per-user resource is unreachable: an empty document.
    EXPECT_EQ(RootChildren(inst.m_jsnView), 0);
}

// Each record breaks one condition for a per-user path: the value, the user, the http(s) scheme or
// a user being present. None may switch the path on, and since the wipe depends on it, the
// resource folders must survive.
TEST(ViewInst, PathRecordsThatDoNotApply)
{
    const char* kRecords[] = {
        R"({"type":"path","user":"u1","value":2,"file":"http://127.0.0.1:1/x/"})",
        R"({"type":"path","user":"u9","value":1,"file":"http://127.0.0.1:1/x/"})",
        R"({"type":"path","user":"u1","value":1,"file":"file:///tmp/"})",
        R"({"type":"path","user":"u1","value":1,"file":"/tmp/"})",
        R"({"type":"path","user":"","value":1,"file":"http://127.0.0.1:1/x/"})",
    };
    for (const char* szRec : kRecords) {
        SCOPED_TRACE(szRec);
        InstEnv env;
        env.PointAt(Refused());
        guikit::WriteOwn(env.Data() + CViewInst::kStatusFile, R"({"viewMain":{"user":"u1"}})");
        // For the record found by this search the status file is rewritten without a user. Both
        // sides are then equally unset, and that must not count as a match.
        if (std::string(szRec).find(R"("user":"")") != std::string::npos)
            guikit::WriteOwn(env.Data() + CViewInst::kStatusFile, R"({"viewMain":{"name":"nobody"}})");
        guikit::WriteOwn(env.Data() + CViewInst::kAppInfoFile, AppInfo(szRec));
        guikit::WriteOwn(env.Data() + CViewInst::kViewResFile, R"({"viewDavaHome":{}})");
        WipeTree tree(env);
        CViewInst inst;
        EXPECT_EQ(inst.m_bCustomPath, 0);
        EXPECT_TRUE(tree.Has("json/a.json"));
        EXPECT_TRUE(tree.Has("dava/a.json"));
        // The packaged view resource comes first.
        EXPECT_EQ(inst.m_strViewSource, env.Docs() + CViewInst::kPackagedViewRes);
        // The packaged resource and the copy in the data folder each hold one node, so this count
        // cannot tell them apart; the source check above does.
        EXPECT_EQ(RootChildren(inst.m_jsnView), 1);
    }
}

TEST(ViewInst, BrokenLocalCopyIsFetchedAgainAndKept)
{
    InstEnv env;
    env.PointAt(Refused());
    guikit::LogCapture log;
    std::string strPath = env.Data() + CViewInst::kAppInfoFile;
    guikit::WriteOwn(strPath, "<html>not json</html>");
    // Baseline of the stored bytes, read before start-up, to show that a failed fetch leaves even
    // an unparsable copy as it was.
    std::string strRaw = guikit::ReadRaw(strPath);
    CViewInst inst;
    // Read as on a first start (the server is unreachable here); the copy is not overwritten by nothing.
    EXPECT_EQ(env.Waits().size() >= size_t(CViewInst::kMaxAttempts - 1), true);
    EXPECT_TRUE(log.Has("No application information from"));
    EXPECT_EQ(guikit::ReadRaw(strPath), strRaw);
    EXPECT_EQ(RootChildren(inst.m_jsnAppInfo), 0);
}

namespace {
// The tick source is a plain function without state of its own, so each case hands its value over
// through this variable.
std::atomic<int64_t> g_nFakeNow{0};
int64_t FakeNow() { return g_nFakeNow.load(); }
}  // namespace

// The entry taken fits the tick modulo the list length: 4 % 2 is 0 and picks the first, 5 % 2 is 1
// and picks the second, 8 % 3 is 2 and hits the ftp entry, which is refused so the root path
// stays. The second entry has no httpPath, so its viewPath serves for both bases.
TEST(ViewInst, ViewPathListSpreadsByTheTick)
{
    // (tick, list) -> the bases taken.
    struct Case
    {
        int64_t tick;
        const char* list;
        const char* view;
        const char* http;
    } kCases[] = {
        {4, R"([{"viewPath":"http://127.0.0.1:1/a/v/","httpPath":"http://127.0.0.1:1/a/h/"},{"viewPath":"http://127.0.0.1:1/b/v/"}])", "http://127.0.0.1:1/a/v/",
         "http://127.0.0.1:1/a/h/"},
        {5, R"([{"viewPath":"http://127.0.0.1:1/a/v/","httpPath":"http://127.0.0.1:1/a/h/"},{"viewPath":"http://127.0.0.1:1/b/v/"}])", "http://127.0.0.1:1/b/v/",
         "http://127.0.0.1:1/b/v/"},
        {8, R"([{"viewPath":"http://127.0.0.1:1/a/v/"},{"viewPath":"http://127.0.0.1:1/b/v/"},{"viewPath":"ftp://c/"}])", "http://127.0.0.1:1/root/v/",
         "http://127.0.0.1:1/root/v/"},  // not an http(s) base: kept
        {5, R"([{"viewPath":"http://127.0.0.1:1/a/v/"}])", "http://127.0.0.1:1/root/v/", "http://127.0.0.1:1/root/v/"},  // one entry: no spreading
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.tick);
        InstEnv env;
        env.PointAt(Refused());
        // An empty record list leaves no "view" or "path" record that could influence the bases,
        // so they come from the view copy only.
        guikit::WriteOwn(env.Data() + CViewInst::kAppInfoFile, "[]");
        guikit::WriteOwn(env.Data() + CViewInst::kViewResFile,
                         std::string(R"({"viewPath":"http://127.0.0.1:1/root/v/","viewPathList":)") + c.list + "}");
        // The value and the source must both be set before the context is made, because the entry
        // is chosen during construction.
        g_nFakeNow = c.tick;
        SetTickSource(FakeNow);
        auto inst = std::make_unique<CViewInst>();
        // Taken out right after construction, so the fixed tick covers start-up only and does not
        // reach the next case or later tests.
        SetTickSource(nullptr);
        EXPECT_EQ(inst->m_strViewBase, c.view);
        EXPECT_EQ(inst->m_strHttpBase, c.http);
    }
}
