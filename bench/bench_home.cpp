// The home page's tile click: OpenBook's study query and record post to the
// local site (the query on the UI thread, the post through the download
// manager, timed until it has been answered) beside `curl` doing the same
// GET and POST on loopback. And the account page's cache-size walk over
// 20,000 files beside `find down thmb -type f ! -name '*.zip*' -printf '%s\n'
// | awk '{s+=$1} END {print s}'` on the same tree.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/BenchRatio.h"
#include "bench/BenchTemp.h"
#include "catalogue/CDavaDataRec.h"
#include "catalogue/CDavaQuery.h"
#include "catalogue/CViewDavaBase.h"
#include "catalogue/IDavaPages.h"
#include "catalogue/home/BVBookState.h"
#include "catalogue/home/CViewDavaBookList.h"
#include "catalogue/home/CViewDavaHomeBook.h"
#include "catalogue/mine/BVMineFunc.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/widgets/BVWidgets.h"
#include "media/net/CDownHttpMng.h"
#include "tests/kit/TestKit.h"
#include "tools/olvar-site/Site.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both page calls return at once, so a tile click that reaches this page adds no lesson loading or
// playback to the measured time.
class BenchLesson : public CViewDavaBase, public IDavaLessonPage
{
public:
    using CViewDavaBase::CViewDavaBase;
    int32_t OpenItem(const char*, bool) override { return 0; }
    int32_t PlayVideo(const char*) override { return 0; }
};

// Gives the tiles a fixed state: the book is always piano, level 1, and the document is filled
// once by HomeSetup.
class BenchBookHost : public IDavaBookHost
{
public:
    CDornJson* BookState() override { return &doc; }
    uint32_t BookStateGeneration() override { return 1; }
    // Ignores the change, so every iteration starts from the same current book.
    void SetCurrentBook(const std::string&, int32_t) override {}
    std::string CurrentBook() override { return "piano"; }
    int32_t CurrentLevel() override { return 1; }
    CDornJson doc;
};

// Builds the smallest page that can take a tile click: a running site, one study row, a lesson
// page and a book list with one tile. Any failure leaves Ok() false.
struct HomeSetup
{
    // Declared first, so it is destroyed last, after the site and the views.
    testkit::TempHome home;
    olvar::site::Site site;
    std::unique_ptr<CViewMainBase> pMain;
    BenchBookHost host;
    CDornJson jsn;
    // Null until the page has been built. The main view holds the object once it is added, so this
    // pointer must not be used after the children are deleted.
    CViewDavaHomeBook* pTiles = nullptr;

    HomeSetup()
    {
        // Zero means the site did not start; pMain and pTiles then stay null, which Ok() and the
        // destructor both allow for.
        if (site.Start({}) == 0)
            return;
        // The row that matches user u1, book piano, level 1, the same three values the curl query
        // asks for.
        site.Db().Insert("user_study", {{"user", "u1"}, {"book", "piano"}, {"level", "1"}, {"file", "x"}});
        BVRegisterWidgets();
        BVSetBookHost(&host);
        // One book with one level, listed as owned, for the single tile Ok() expects.
        const char* kState = R"({"bookLevel":[{"name":"piano","level":1,"url":"open lesson/p.json","price":9}],
            "bookOwner":[{"bookName":"piano","bookLevel":"1"}]})";
        host.doc.Parse(kState, int(strlen(kState)));
        pMain.reset(new CViewMainBase);
        pMain->m_rcView = BVRect{0, 0, 1000, 600};
        CViewInst* pInst = pMain->m_pInst;
        // Points the instance's database calls at the loopback site; it has to be set before the
        // first click.
        pInst->m_strDbBase = site.Url("/pelo/data/");
        pInst->m_strUserId = "u1";
        pInst->m_strUserName = "Ann";
        const char* kLesson = R"({"viewDavaLssn":{"viewRect":"0,0,1.0,1.0"}})";
        CJsonNode* pRoot = jsn.Parse(kLesson, int(strlen(kLesson)));
        auto* pLesson = new BenchLesson(pInst);
        pLesson->CreateFromJson(pMain.get(), pRoot->Children()[0]);
        pMain->AddChild(pLesson);
        const char* kTiles = R"({"viewBookListBought":{"viewRect":"0,0,1000,300","childWidth":"300",
            "childHeight":"200","childSpace":"16"}})";
        // Static, so this tree outlives the views built from it.
        static CDornJson s_tiles;
        pRoot = s_tiles.Parse(kTiles, int(strlen(kTiles)));
        pTiles = new CViewDavaHomeBook(pInst);
        pTiles->CreateFromJson(pMain.get(), pRoot->Children()[0]);
        pMain->AddChild(pTiles);
        pTiles->BuildTiles();
    }
    ~HomeSetup()
    {
        // Views go first, while their instance, the book host and the site still exist. Only then
        // are the main view dropped, the host unregistered and the site stopped; keep this order.
        while (pMain != nullptr && pMain->GetChildCount() > 0)
            pMain->DeleteChild(pMain->GetChild(0));
        pMain.reset();
        BVSetBookHost(nullptr);
        site.Stop();
    }
    // Also demands exactly one tile, because the benchmark clicks child 0 without a further check.
    bool Ok() const { return pTiles != nullptr && pTiles->GetChildCount() == 1; }
};

// The benchmark functions take no arguments of their own, so main passes the fixture through this
// pointer, set before any of them runs.
HomeSetup* g_pHome = nullptr;

void BM_OpenBookOurs(benchmark::State& state)
{
    if (g_pHome == nullptr || !g_pHome->Ok()) {
        state.SkipWithError("no site");
        return;
    }
    CDownHttpMng* pMng = g_pHome->pMain->m_pInst->m_pDownMng;
    auto* pTile = static_cast<CViewDavaBookItem*>(g_pHome->pTiles->GetChild(0));
    for (auto _ : state) {
        // Counted before the click, so that a rise in the journal can only come after it.
        const size_t nPosts = g_pHome->site.JournalCount("dbdata.php");
        const auto t0 = Clock::now();
        g_pHome->pTiles->OpenBook(pTile);
        // Until the queued post has been answered.
        while (g_pHome->site.JournalCount("dbdata.php") == nPosts || (pMng != nullptr && !pMng->IsIdle()))
            std::this_thread::yield();
        // Covers the whole click, from the call to OpenBook until the post is in the journal and
        // the manager is idle.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}
BENCHMARK(BM_OpenBookOurs)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OpenBookCurl(benchmark::State& state)
{
    if (g_pHome == nullptr || !g_pHome->Ok()) {
        state.SkipWithError("no site");
        return;
    }
    const std::string strBase = g_pHome->site.Url("/pelo/data/");
    // Built once by the program's own query class, outside the timed part, so curl sends a
    // well-formed request without being charged for making it.
    const std::string strQuery = CDavaQuery(strBase, "dbfind.php", "user_study")
                                     .Where(CDavaWhere().Text("user", "u1").And().Text("book", "piano").And().Number("level", 1))
                                     .Url();
    CJsonNode rec("record");
    rec.SetItem("user", "u1");
    rec.SetItem("name", "Ann");
    rec.SetItem("book", "piano");
    rec.SetItem("level", "1");
    rec.SetItem("file", "open lesson/p.json");
    std::string strBody;
    // The condition names the same user, book and level as the query above.
    CDavaDataRec::MakeBody("user_study", &rec, "user='u1' AND book='piano' AND level=1", false, strBody);
    const std::string strBodyFile = std::string(getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp") + "/olvar-bench-home-body.txt";
    // The temporary stream closes at the end of this statement, so the body is complete on disk
    // before curl opens it.
    std::ofstream(strBodyFile) << strBody;
    // The && keeps the GET and POST in sequence and skips the POST if the GET fails. The time
    // includes starting a shell and two curl processes.
    const std::string cmd = "curl -s '" + strQuery + "' >/dev/null && curl -s --data-binary @" + strBodyFile + " '" +
                            strBase + "dbdata.php' >/dev/null";
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (system(cmd.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    remove(strBodyFile.c_str());
}
BENCHMARK(BM_OpenBookCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// 20,000 files in two folders, one in ten a package.
struct CacheTree
{
    // Owns the temporary folder; strRoot stays empty if it could not be made.
    benchtmp::Folders folders;
    std::string strRoot;
    CacheTree()
    {
        strRoot = folders.Make("cache");
        if (strRoot.empty())
            return;
        // 2 folders x 20 subfolders x 500 files = 20,000.
        for (const char* szDir : {"down", "thmb"}) {
            const std::string strDir = strRoot + "/" + szDir;
            mkdir(strDir.c_str(), 0755);
            for (int d = 0; d < 20; ++d) {
                const std::string strSub = strDir + "/d" + std::to_string(d);
                mkdir(strSub.c_str(), 0755);
                // Sizes run from 100 to 599 bytes. The 50 packages in a subfolder take 17,250 of
                // its 174,750 bytes, leaving 157,500; over 40 subfolders the sum without packages
                // is 6,300,000, the figure the find command should report.
                for (int i = 0; i < 500; ++i) {
                    const std::string strName = strSub + "/f" + std::to_string(i) + (i % 10 == 0 ? ".zip" : ".bin");
                    std::ofstream(strName) << std::string(size_t(100 + i), 'x');
                }
            }
        }
    }
};

CacheTree* g_pTree = nullptr;

void BM_CacheSizeOurs(benchmark::State& state)
{
    const std::vector<std::string> lst = {g_pTree->strRoot + "/down", g_pTree->strRoot + "/thmb"};
    int64_t nSum = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        nSum = bvmine::CacheSize(lst);
        benchmark::DoNotOptimize(nSum);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    // Reported so that the sum can be compared with the one from find; a time means little if the
    // two differ.
    state.counters["bytes"] = double(nSum);
}
BENCHMARK(BM_CacheSizeOurs)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CacheSizeFind(benchmark::State& state)
{
    // The doubled backslash leaves \n for find itself to expand, one size per line for awk.
    const std::string cmd = "cd '" + g_pTree->strRoot +
                            "' && find down thmb -type f ! -name '*.zip*' -printf '%s\\n' | awk '{s+=$1} END {print s}'";
    double fSum = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        FILE* p = popen(cmd.c_str(), "r");
        // awk prints only after the last file, so this read waits for the whole walk. Anything but
        // one number counts as a failure, and the pipe is closed only if it was opened.
        if (p == nullptr || fscanf(p, "%lf", &fSum) != 1) {
            if (p != nullptr)
                pclose(p);
            state.SkipWithError("find failed");
            break;
        }
        // Waits for the shell to exit, so process teardown is in the time as well.
        pclose(p);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    state.counters["bytes"] = fSum;
}
BENCHMARK(BM_CacheSizeFind)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Both fixtures are locals of main, so they outlive the runs and are cleaned up after them,
    // the tree first.
    HomeSetup home;
    CacheTree tree;
    g_pHome = &home;
    g_pTree = &tree;
    // Each pair puts our benchmark first and its peer second. The names are plain strings, so
    // renaming a benchmark function means changing them here too.
    return RunWithRatios(argc, argv,
                         {{"BM_OpenBookOurs", "BM_OpenBookCurl"}, {"BM_CacheSizeOurs", "BM_CacheSizeFind"}});
}
