// The resource-download view against the local site: packages whose size
// differs are downloaded and unpacked, the progress never falls, the pages
// come after; empty answers and non-zips end counted; a broken or incomplete
// view resource gives no pages.
#include "app/update/CViewDavaDownProg.h"
#include "app/main/CViewMain.h"
#include "gui/core/CViewInst.h"
#include "gui/widgets/CViewText.h"
#include "tests/gui/GuiTestKit.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Sets the inherited drawn mark by hand. These tests run no window loop, so they set it and call
// onTick themselves where a frame would have done so.
class TestMain : public CViewMain
{
public:
    void MarkDrawn() { m_nDrawn = 1; }
};

// Packs one file, home/demo.txt, and returns the bytes of the archive, not its path, so callers
// can publish them and list their size. It needs the zip tool.
std::string MakeZip(const testkit::TempDir& dir, const std::string& strName)
{
    fs::create_directories(dir.Path() + "/src/home");
    testkit::WriteFile(dir.Path() + "/src/home/demo.txt", "unpacked");
    std::string strZip = dir.File(strName);
    // Zipping from inside src keeps the entry name at home/demo.txt, which decides where the file
    // lands when it is unpacked.
    EXPECT_EQ(testkit::Run("cd '" + dir.Path() + "/src' && zip -q -r '" + strZip + "' home"), 0);
    return testkit::ReadFile(strZip);
}

// The download thread changes the view under the UI mutex: read it under the same.
template <class F>
auto UnderUi(CViewMain& main, F fn)
{
    // The mutex is recursive, so fn may call view methods that take it again on this thread.
    std::lock_guard<std::recursive_mutex> lock(main.m_pInst->m_mtxUI);
    return fn();
}

// Replaces the view resource of the instance. Call it before CreateFromJson, which builds the
// views from it here.
void SetResource(CViewMain& main, const std::string& strRes)
{
    main.m_pInst->m_jsnView.Clear();
    main.m_pInst->m_jsnView.Parse(strRes.data(), (int)strRes.size());
}

}  // namespace

TEST(DownProg, DifferingPackagesAreFetchedAndUnpackedThenThePagesCome)
{
    guikit::InstEnv env;
    testkit::TempDir dir;
    olvar::site::Site site;
    olvar::site::SiteOptions opt;
    opt.root = dir.Path() + "/root";
    ASSERT_GT(site.Start(opt), 0) << site.Error();
    env.PointAt(site.Url(""));
    std::string strZip = MakeZip(dir, "pack.zip");
    ASSERT_TRUE(site.PutFile("/dav/a.zip", strZip));
    ASSERT_TRUE(site.PutFile("/dav/same.zip", "0123456789"));
    ASSERT_TRUE(site.PutFile("/dav/notzip.zip", "this is not a zip"));
    ASSERT_TRUE(site.PutFile("/dav/empty.zip", "never served"));
    // The row below lists 12 bytes, the length of "never served", but the answer has no body, so
    // the listed size is not reached.
    site.SetFault("/dav/empty.zip", olvar::site::Fault::Empty());
    auto row = [&](const std::string& strFile, size_t nSize) {
        ASSERT_TRUE(site.Db().Insert("app_files", {{"file", strFile}, {"size", std::to_string(nSize)}, {"type", "1"}}));
    };
    row("a.zip", strZip.size());
    row("same.zip", 10);
    // 17 is the true length of the text, so this package passes as complete and fails only when it
    // is unpacked.
    row("notzip.zip", 17);
    row("empty.zip", 12);
    // A name that leads out of the download folder; it has to be refused before a request is made.
    row("../evil.zip", 5);

    guikit::LogCapture log;
    TestMain main;
    // A local package of the listed size stays, even with other bytes.
    testkit::WriteFile(main.m_pInst->m_strDownFolder + "same.zip", "abcdefghij");
    SetResource(main, R"({"viewMain":{},"viewDavaDown":{"viewWidth":"1","viewHeight":"1"},)"
                      R"("viewDavaWait":{"viewWidth":"1","viewHeight":"1"}})");
    main.CreateFromJson(nullptr, nullptr);
    auto* pDown = dynamic_cast<CViewDavaDownProg*>(main.m_pDownView);
    ASSERT_NE(pDown, nullptr);
    EXPECT_FALSE(main.PagesCreated()) << "pages wait for the download";
    int nLast = 0;
    bool bMonotonic = true;
    // The last package hides the view once nothing is pending.
    ASSERT_TRUE(guikit::WaitFor([&] {
        return UnderUi(main, [&] {
            int n = pDown->Percent();
            // Once false it stays false: readings of 40, 30 and 50 fail at 30, and the later rise
            // to 50 does not repair it.
            bMonotonic = bMonotonic && n >= nLast;
            nLast = n;
            // Both are needed, since the view is hidden in a step of its own after the count of
            // pending packages reaches zero.
            return pDown->Pending() == 0 && !pDown->GetVisible();
        });
    }, 60000)) << log.All();
    EXPECT_TRUE(bMonotonic);
    // The broken and the empty package count as finished too, or the progress would stop short of
    // 100.
    EXPECT_EQ(UnderUi(main, [&] { return pDown->Percent(); }), 100);
    EXPECT_EQ(guikit::ReadOwn(env.Docs() + "home/demo.txt"), "unpacked");  // written through the file layer
    // The local bytes differ from the site's "0123456789" but are also ten long. Only the size is
    // compared, so they stay and no request is made.
    EXPECT_EQ(testkit::ReadFile(main.m_pInst->m_strDownFolder + "same.zip"), "abcdefghij");
    EXPECT_EQ(site.JournalCount("/dav/same.zip"), 0u);
    EXPECT_EQ(site.JournalCount("evil.zip"), 0u);
    EXPECT_TRUE(log.Has("not a zip archive")) << log.All();
    EXPECT_TRUE(log.Has("stayed empty after")) << log.All();
    EXPECT_TRUE(log.Has("Package name refused"));
    EXPECT_TRUE(fs::exists(env.Data() + "bvAppFile.json"));

    main.MarkDrawn();
    main.onTick(0, 0);
    EXPECT_TRUE(main.PagesCreated());
    EXPECT_NE(main.FindView("viewDavaWait"), nullptr);
}

TEST(DownProg, BrokenOrIncompleteViewResourceGivesNoPages)
{
    guikit::InstEnv env;
    // Pairs a view resource with the log text it must leave: one that does not parse, and one that
    // parses but lacks the download view.
    struct Case
    {
        const char* res;
        const char* line;
    } cases[] = {
        {"", "did not parse"},
        {R"({"viewMain":{},"viewDavaWait":{}})", "has no viewDavaDown"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so a line logged by the first cannot satisfy the second.
        guikit::LogCapture log;
        TestMain main;
        SetResource(main, c.res);
        main.CreateFromJson(nullptr, nullptr);
        main.MarkDrawn();
        main.onTick(0, 0);
        EXPECT_TRUE(log.Has(c.line)) << c.res << log.All();
        // The second resource does describe this page, yet it must not be built without the
        // download view.
        EXPECT_EQ(main.FindView("viewDavaWait"), nullptr) << c.res;
    }
}

TEST(Upgrade, AnnouncedPageIsFetchedOnceAndItsButtonsWork)
{
    guikit::InstEnv env;
    testkit::TempDir dir;
    olvar::site::Site site;
    olvar::site::SiteOptions opt;
    opt.root = dir.Path();
    ASSERT_GT(site.Start(opt), 0) << site.Error();
    env.PointAt(site.Url(""));
    ASSERT_TRUE(site.PutFile("/dav/up/page.json", R"({"viewUpgradePage":{"viewWidth":"1","viewHeight":"1",)"
                                                  R"("viewBttnClose":{"viewWidth":"40","viewHeight":"40"}}})"));
    struct Case
    {
        const char* file;
        bool shown;
    } cases[] = {{"up/page.json", true}, {"up/missing.json", false}, {"../up/page.json", false}};
    for (const Case& c : cases) {
        // Empties the request record, so the counts below belong to this case alone.
        site.ClearJournal();
        TestMain main;
        SetResource(main, R"({"viewMain":{},"viewDavaDown":{}})");
        main.CreateFromJson(nullptr, nullptr);
        main.MarkDrawn();
        // The announcement is set on the instance after the views are built; the next tick picks
        // it up and fetches the page before it returns.
        main.m_pInst->m_bUpgrade = 1;
        main.m_pInst->m_strUpgradeFile = c.file;
        main.onTick(0, 0);
        // A second fetch on this tick would raise the count checked below from 1 to 2.
        main.onTick(0, 0);  // once per announcement
        CViewBase* pPage = main.FindView("viewUpgradePage");
        EXPECT_EQ(pPage != nullptr, c.shown) << c.file;
        // A bounded number of attempts, and a refused name is never asked for.
        EXPECT_LE(site.JournalCount("/dav/up/missing.json"), 3u);
        // Picks out the name that starts with "..".
        if (c.file[0] == '.')
            EXPECT_EQ(site.JournalCount("page.json"), 0u);
        if (pPage == nullptr)
            continue;
        EXPECT_EQ(site.JournalCount("/dav/up/page.json"), 1u);
        CViewBase* pClose = main.FindView("viewBttnClose");
        ASSERT_NE(pClose, nullptr);
        // The command goes straight to the page, with the button as its sender, so no pointer
        // input is needed.
        pPage->onCommand(pClose, "viewBttnClose", 0, nullptr, nullptr);
        EXPECT_FALSE(pPage->GetVisible());
        // The published page has no exit button, so a loose view with that name acts as the
        // sender.
        CViewBase exitButton(main.m_pInst);
        exitButton.m_strName = "viewBttnExit";
        pPage->onCommand(&exitButton, "viewBttnExit", 0, nullptr, nullptr);
        EXPECT_EQ(main.m_bQuit, 1);
    }
}

TEST(DownProg, SiteDownGivesBoundedWaitsAndAnEmptyStart)
{
    guikit::InstEnv env;
    // Nothing listens on this port, so each request fails at the connection.
    env.PointAt("http://127.0.0.1:" + std::to_string(guikit::ClosedPort()));
    guikit::LogCapture log;
    TestMain main;
    main.CreateFromJson(nullptr, nullptr);
    main.MarkDrawn();
    main.onTick(0, 0);
    // This tells that the step of making pages was done, not that there are pages: the child count
    // is still 0.
    EXPECT_TRUE(main.PagesCreated());
    EXPECT_EQ(main.GetChildCount(), 0);
    EXPECT_TRUE(log.Has("did not parse")) << log.All();
    // The start-up's growing waits end after a fixed number of attempts.
    EXPECT_LE(env.Waits().size(), size_t(2 * CViewInst::kMaxAttempts));
    // A fetch without an answer must not leave a file that a later start would read as a cached
    // one.
    EXPECT_FALSE(fs::exists(env.Data() + "bvZellStatus.json"));
}

TEST(DownProg, NewerApplicationPackageIsFetchedForAUserAndAsksForARestart)
{
    guikit::InstEnv env;
    testkit::TempDir dir;
    olvar::site::Site site;
    olvar::site::SiteOptions opt;
    opt.root = dir.Path() + "/root";
    ASSERT_GT(site.Start(opt), 0) << site.Error();
    env.PointAt(site.Url(""));
    std::string strZip = MakeZip(dir, "app.zip");
    ASSERT_TRUE(site.PutFile("/dav/app/olvar-9.zip", strZip));
    std::string strUrl = site.Url("/dav/app/olvar-9.zip"), strSize = std::to_string(strZip.size());
    // Builds one record as JSON text; the caller adds the brackets and commas of the array. The
    // arguments are pasted in without escaping, so they must hold no quotes or backslashes.
    auto rec = [&](const char* szUser, const char* szOs, const char* szValue, const std::string& strFile) {
        return std::string(R"({"user":")") + szUser + R"(","type":"app","os":")" + szOs + R"(","value":")" + szValue +
               R"(","file":")" + strFile + R"(","size":")" + strSize + R"("})";
    };
    struct Case
    {
        const char* user;   // logged-in user, "" for none
        std::string info;   // application-information records
        // Whether the view must offer the package. The first case skips the mac record and takes
        // the next one, for user "null" on linux. The values 6 and 9 have to lie on either side of
        // the running version: 6 is not newer, 9 is.
        bool offered;
    } cases[] = {
        {"u1", "[" + rec("mac", "mac", "9", strUrl) + "," + rec("null", "linux", "9", strUrl) + "]", true},
        // The user's own record comes first and holds no newer version.
        {"u1", "[" + rec("u1", "linux", "6", strUrl) + "," + rec("null", "linux", "9", strUrl) + "]", false},
        {"", "[" + rec("null", "linux", "9", strUrl) + "]", false},
        // Only https, or http to this machine.
        {"u1", "[" + rec("null", "linux", "9", "http://example.invalid/olvar.zip") + "]", false},
        {"u1", "[" + rec("null", "linux", "9", "file:///etc/passwd") + "]", false},
    };
    for (const Case& c : cases) {
        site.ClearJournal();
        guikit::LogCapture log;
        TestMain main;
        // The user and the records are set before CreateFromJson, which decides on the offer.
        main.m_pInst->m_strUserId = c.user;
        main.m_pInst->m_jsnAppInfo.Clear();
        main.m_pInst->m_jsnAppInfo.Parse(c.info.data(), (int)c.info.size());
        SetResource(main, R"({"viewMain":{},"viewDavaDown":{"viewWidth":"1","viewHeight":"1",)"
                          R"("textUpgrade":"Downloading the new version","textRestart":"Restart to finish",)"
                          R"("viewTextInfo":{"viewWidth":"1","viewHeight":"1"}}})");
        // Held from the start, the UI mutex keeps the download's end until the first text is read.
        std::unique_lock<std::recursive_mutex> ui(main.m_pInst->m_mtxUI);
        main.CreateFromJson(nullptr, nullptr);
        auto* pDown = dynamic_cast<CViewDavaDownProg*>(main.m_pDownView);
        ASSERT_NE(pDown, nullptr);
        auto* pInfo = dynamic_cast<CViewText*>(pDown->FindView("viewTextInfo"));
        ASSERT_NE(pInfo, nullptr);
        // The choice is made within CreateFromJson, so it can be read at once, without waiting for
        // the download.
        EXPECT_EQ(pDown->GetVisible() != 0, c.offered) << c.info;
        if (!c.offered) {
            EXPECT_EQ(site.JournalCount("olvar-9.zip"), 0u) << c.info;
            // With nothing to fetch, the pages come during CreateFromJson, without a tick.
            EXPECT_TRUE(main.PagesCreated());
            // Leaving here destroys ui before main, since it was declared later, so the mutex is
            // free again when main is taken down.
            continue;
        }
        EXPECT_EQ(pInfo->GetText(), "Downloading the new version");
        // The download thread needs this mutex to finish; without the unlock the wait below would
        // run out.
        ui.unlock();
        // The finished download leaves the restart text.
        ASSERT_TRUE(guikit::WaitFor([&] {
            return UnderUi(main, [&] { return pDown->Pending() == 0 && pInfo->GetText() == "Restart to finish"; });
        }, 60000)) << log.All();
        // The local name is fixed: the package published as olvar-9.zip is saved as olvar.zip.
        EXPECT_EQ(testkit::ReadFile(main.m_pInst->m_strDownFolder + "olvar.zip"), strZip);
        EXPECT_EQ(guikit::ReadOwn(env.Data() + "home/demo.txt"), "unpacked") << "into the data folder";
        // Packages from the list unpack into the documents folder; this one must not.
        EXPECT_FALSE(fs::exists(env.Docs() + "home/demo.txt"));
        // The view stays up; no pages under it.
        UnderUi(main, [&] {
            EXPECT_TRUE(pDown->GetVisible());
            EXPECT_EQ(pDown->Percent(), 100);
        });
        main.MarkDrawn();
        main.onTick(0, 0);
        // Even a drawn frame and a tick must not bring the pages, because the application waits
        // for its restart.
        EXPECT_FALSE(main.PagesCreated());
    }
}

// With a cached package list the view reads it and leaves the file to the queued refresh,
// its one writer: a rewrite of the same file at the same time would race the refresh for
// the file's temporary name.
TEST(DownProg, CachedListIsLeftToTheRefresh)
{
    guikit::InstEnv env;
    testkit::TempDir dir;
    olvar::site::Site site;
    olvar::site::SiteOptions opt;
    opt.root = dir.Path() + "/root";
    ASSERT_GT(site.Start(opt), 0) << site.Error();
    env.PointAt(site.Url(""));
    ASSERT_TRUE(site.Db().Insert("app_files", {{"file", "same.zip"}, {"size", "10"}, {"type", "1"}}));
    const std::string strCache = env.Data() + CViewDavaDownProg::kCacheFile;
    // The note is the mark of the old copy: the row in the database has none, so its absence later
    // shows that the refresh wrote the file.
    const std::string strCached = R"([{"file":"same.zip","size":"10","type":"1","note":"cached"}])";
    struct stat st;
    // Writing a temporary file and renaming it over the old one gives a new inode, so this shows a
    // rewrite even when the content is the same. It is -1 when the file is missing.
    auto inodeOf = [&] { return stat(strCache.c_str(), &st) == 0 ? (long long)st.st_ino : -1LL; };

    // A refresh that gets only empty answers writes nothing: only the view could.
    site.SetFault("dbfind.php", olvar::site::Fault::Empty().Matching("table=app_files"));
    guikit::WriteOwn(strCache, strCached);
    long long nBefore = inodeOf();
    // Without this, a missing file would give -1 both times and the comparison below would prove
    // nothing.
    ASSERT_GE(nBefore, 0);
    {
        // The block destroys this main before the fault is lifted, so the second half starts with
        // a new one.
        guikit::LogCapture log;
        TestMain main;
        // Ten bytes match the listed size, so nothing is pending and the view is hidden straight
        // away.
        testkit::WriteFile(main.m_pInst->m_strDownFolder + "same.zip", "0123456789");
        SetResource(main, R"({"viewMain":{},"viewDavaDown":{"viewWidth":"1","viewHeight":"1"}})");
        main.CreateFromJson(nullptr, nullptr);
        ASSERT_NE(main.m_pDownView, nullptr);
        EXPECT_FALSE(main.m_pDownView->GetVisible()) << log.All();
        EXPECT_EQ(inodeOf(), nBefore) << "the view wrote the cached list again";
        EXPECT_EQ(guikit::ReadOwn(strCache), strCached);
    }

    // The refresh with an answer replaces the cached list, and nobody's write fails.
    site.ClearFaults();
    guikit::LogCapture log;
    TestMain main;
    SetResource(main, R"({"viewMain":{},"viewDavaDown":{"viewWidth":"1","viewHeight":"1"}})");
    main.CreateFromJson(nullptr, nullptr);
    ASSERT_TRUE(guikit::WaitFor([&] {
        // The new text must name the package and lack the note; an empty read does not count as a
        // refresh.
        std::string s = guikit::ReadOwn(strCache);
        return s.find("same.zip") != std::string::npos && s.find("cached") == std::string::npos;
    }, 60000)) << log.All();
    EXPECT_FALSE(log.Has("failed")) << log.All();
}

TEST(DownProg, PackageInASubfolderIsFetchedOnceAndTheUserIdIsEncoded)
{
    guikit::InstEnv env;
    testkit::TempDir dir;
    olvar::site::Site site;
    olvar::site::SiteOptions opt;
    opt.root = dir.Path() + "/root";
    ASSERT_GT(site.Start(opt), 0) << site.Error();
    env.PointAt(site.Url(""));
    std::string strZip = MakeZip(dir, "trav.zip");
    ASSERT_TRUE(site.PutFile("/dav/pkg/trav.zip", strZip));
    ASSERT_TRUE(site.Db().Insert("app_files",
                                 {{"file", "pkg/trav.zip"}, {"size", std::to_string(strZip.size())}, {"type", "1"}}));
    // Unescaped, the "&" would start a second parameter and the "#" would cut off the rest of the
    // query.
    const std::string kUser = "u 1&where=type=0#x";
    // Two starts: the second finds the package where the first saved it.
    for (int nStart = 0; nStart < 2; ++nStart) {
        guikit::LogCapture log;
        TestMain main;
        main.m_pInst->m_strUserId = kUser;
        SetResource(main, R"({"viewMain":{},"viewDavaDown":{"viewWidth":"1","viewHeight":"1"}})");
        main.CreateFromJson(nullptr, nullptr);
        auto* pDown = dynamic_cast<CViewDavaDownProg*>(main.m_pDownView);
        ASSERT_NE(pDown, nullptr);
        ASSERT_TRUE(guikit::WaitFor([&] { return pDown->Pending() == 0; }, 60000)) << log.All();
        // The subfolder in the listed name is kept below the download folder.
        EXPECT_EQ(testkit::ReadFile(main.m_pInst->m_strDownFolder + "pkg/trav.zip"), strZip);
        // The request record is not cleared between the starts, so a second download would make
        // this 2.
        EXPECT_EQ(site.JournalCount("/dav/pkg/trav.zip"), 1u) << "start " << nStart;
    }
    // The id went as one query value: no second "where", the site saw the id itself.
    bool bSeen = false;
    for (const olvar::site::JournalEntry& e : site.Journal()) {
        if (e.path.find("dbfind.php") == std::string::npos || e.query.find("table=app_files") == std::string::npos)
            continue;
        // Guards the loop: if no request for the list were found, the checks below would never run
        // and the test would pass empty.
        bSeen = true;
        // The space becomes %20, "&" %26, "=" %3d and "#" %23. The comparison is by text, so the
        // hex digits have to be lower case.
        EXPECT_NE(e.query.find("user=u%201%26where%3dtype%3d0%23x"), std::string::npos) << e.query;
        EXPECT_EQ(e.query.find("where=type=0"), std::string::npos) << e.query;
    }
    EXPECT_TRUE(bSeen);
}
