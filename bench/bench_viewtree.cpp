// The view tree: building and laying out a generated 5,000-node resource and
// dispatching 10,000 synthetic input events through it, beside parsing the
// same text with nlohmann-json and with CDornJson (the floor of the build).
// The 10 MB book-video fetch in 4 MiB ranges through the download manager,
// beside curl -o of the same file from the local site.
#include "foundation/CDornJson.h"
#include "foundation/CMd5Hash.h"
#include "gui/CPlayEngn.h"
#include "gui/core/BVViewDefine.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/core/CViewMssg.h"
#include "tests/kit/TestKit.h"
#include "tools/olvar-site/Site.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

// 50 panels (rows and columns in turn) of 99 children each, plus the page: 5,000 views.
std::string MakeResource()
{
    std::string s = R"({"viewBasePage":{"viewWidth":"1","viewHeight":"1","colorFill":"0.1,0.1,0.1,1")";
    for (int p = 0; p < 50; ++p) {
        // Panels stand in a grid of ten per row. Panel 23 gets layout 2, left 360 and top 300. The
        // last column ends at 1198 and the last row at 748, inside the 1280 x 800 main view.
        s += ",\"viewBasePanel" + std::to_string(p) + "\":{\"viewLayout\":\"" + std::to_string(p % 2 + 1) +
             R"(","viewLeft":")" + std::to_string((p % 10) * 120) + R"(","viewTop":")" + std::to_string((p / 10) * 150) +
             R"(","viewWidth":"118","viewHeight":"148","viewStepX":"1","viewStepY":"1")";
        for (int c = 0; c < 99; ++c) {
            // Item names repeat from panel to panel but are unique within one.
            s += ",\"viewBaseItem" + std::to_string(c) +
                 R"(":{"viewWidth":"0.1","viewHeight":"12","textName":"bvtxt_item","textAlign":"CenterMiddle","viewClick":"1"})";
        }
        s += "}";
    }
    s += "}}";
    return s;
}

// One main view for all cases. home is declared first, so it exists before the main view is made
// and is removed after it. Cases that build a page delete it again, so the next one starts with an
// empty main view.
struct Tree
{
    testkit::TempHome home;
    std::string text = MakeResource();
    std::unique_ptr<CViewMainBase> main;
    std::unique_ptr<CDornJson> doc;

    Tree()
    {
        main.reset(new CViewMainBase);
        main->SetRect(0, 0, 1280, 800);
    }
    CViewBase* Build()
    {
        // The document is a member, so its nodes outlive this call. A new build replaces it and
        // frees the nodes of the one before.
        doc.reset(new CDornJson);
        CJsonNode* pRoot = doc->Parse(text.c_str(), (int)text.size());
        CViewBase* pPage = new CViewBase(main->m_pInst);
        // The parsed root is only the outer braces; its first child is viewBasePage.
        pPage->CreateFromJson(main.get(), pRoot->Children()[0]);
        main->AddChild(pPage);
        return pPage;
    }
};

Tree& TheTree()
{
    static Tree t;
    return t;
}

int CountViews(CViewBase* p)
{
    // Counts the view itself and everything below it: a leaf gives 1, a panel with 99 items gives
    // 100.
    int n = 1;
    for (CViewBase* c : p->Children())
        n += CountViews(c);
    return n;
}

void BM_BuildAndLayout(benchmark::State& state)
{
    Tree& t = TheTree();
    int nViews = 0;
    for (auto _ : state) {
        // Timed are parsing, creating and laying out the views and the counting walk; deleting the
        // page is not.
        CViewBase* pPage = t.Build();
        nViews = CountViews(pPage);
        state.PauseTiming();
        t.main->DeleteChild(pPage);
        state.ResumeTiming();
    }
    state.counters["views"] = nViews;
}

void BM_Dispatch10k(benchmark::State& state)
{
    Tree& t = TheTree();
    CViewBase* pPage = t.Build();
    CViewMssg* pMssg = t.main->m_pInst->m_pMssg;
    // The fixed seed repeats the same points in every run. The generator is not reset between
    // rounds, so later rounds continue its sequence.
    std::mt19937 rng(1);
    // The cycle puts a move between button down and button up, then turns the wheel. 10,000 events
    // are 2,000 full cycles, so no round ends with the button held.
    const int kTypes[] = {BV_MOUSE_MOVE, BV_MOUSE_LDOWN, BV_MOUSE_MOVE, BV_MOUSE_LUP, BV_MOUSE_WHEEL};
    int nHandled = 0;
    for (auto _ : state) {
        nHandled = 0;
        for (int i = 0; i < 10000; ++i) {
            int nType = kTypes[i % 5];
            pMssg->AddMouseEvent(nType, int(rng() % 1280), int(rng() % 800), 0, nType == BV_MOUSE_WHEEL ? -20 : 0);
            // Dispatching happens under the UI lock, queueing before it. The lock is taken anew
            // for each event, so its cost is part of the result.
            std::lock_guard<std::recursive_mutex> lock(t.main->m_pInst->m_mtxUI);
            // Counts the events DispatchInput answers with 0; the counter shows the last round.
            nHandled += t.main->DispatchInput(0, 0) == 0;
        }
    }
    state.counters["handled"] = nHandled;
    t.main->DeleteChild(pPage);
}

void BM_ParseDornJson(benchmark::State& state)
{
    const std::string& s = TheTree().text;
    for (auto _ : state) {
        CDornJson doc;
        benchmark::DoNotOptimize(doc.Parse(s.c_str(), (int)s.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t)s.size());
}

void BM_ParseNlohmann(benchmark::State& state)
{
    const std::string& s = TheTree().text;
    for (auto _ : state) {
        auto j = nlohmann::json::parse(s);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t)s.size());
}

// The local site with a listed 10,000,000-byte book video.
struct BookSite
{
    testkit::TempDir root;
    olvar::site::Site site;
    bool bOk = false;
    std::string url;

    BookSite()
    {
        // Random bytes from a fixed seed: the same file in every run, and nothing that compression
        // could shorten.
        std::string video(10000000, '\0');
        std::mt19937 rng(3);
        for (auto& c : video)
            c = char(rng());
        olvar::site::SiteOptions opt;
        opt.root = root.Path();
        // Start answers 0 on failure, in which case the file is not put and bOk stays false.
        if (site.Start(opt) == 0 || !site.PutFile("/appvideo/book.mp4", video))
            return;
        // Lists the video with its size, which must agree with the length of the string above.
        bOk = site.Db().Insert("video_files", {{"file", "book.mp4"}, {"size", "10000000"}});
        url = site.Url("/appvideo/book.mp4");
    }
};

BookSite& TheSite()
{
    static BookSite s;
    return s;
}

void BM_BookVideoManager(benchmark::State& state)
{
    BookSite& s = TheSite();
    if (!s.bOk) {
        state.SkipWithError("site failed");
        return;
    }
    CViewInst* pInst = TheTree().main->m_pInst;
    // Points the shared context at this site's database, so the video is looked up where it was
    // listed.
    pInst->m_strDbBase = s.site.Url("") + "/pelo/data/";
    CPlayEngn eng(pInst);
    CMd5Hash md5;
    // Rebuilds the name of the local copy: the MD5 text of the URL from "appvideo/" on, here
    // "appvideo/book.mp4", without host and port. It must match the download's own naming, or the
    // removal below misses the copy and file_size throws for a missing file.
    const std::string strLocal =
        pInst->m_strDownFolder + md5.GetHexText(s.url.substr(s.url.find("appvideo/")).c_str()) + ".mp4";
    for (auto _ : state) {
        // Without the removal, later rounds would find the copy of the first.
        fs::remove(strLocal);
        auto t0 = std::chrono::steady_clock::now();
        eng.OpenUrl(s.url.c_str(), 0);
        // The download runs beside this thread. Polling every 200 microseconds adds a fraction of
        // a millisecond to a round.
        while (eng.IsDownloading())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // Only the last round's copy is checked, outside the timing.
    if (fs::file_size(strLocal) != 10000000)
        state.SkipWithError("incomplete copy");
    state.SetBytesProcessed(int64_t(state.iterations()) * 10000000);
}

void BM_BookVideoCurl(benchmark::State& state)
{
    BookSite& s = TheSite();
    if (!s.bOk) {
        state.SkipWithError("site failed");
        return;
    }
    testkit::TempDir dir;
    const std::string strCmd = "curl -s -o '" + dir.Path() + "/book.mp4' '" + s.url + "'";
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (testkit::Run(strCmd) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 10000000);
}

}  // namespace

BENCHMARK(BM_ParseDornJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildAndLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dispatch10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BookVideoCurl)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BookVideoManager)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
