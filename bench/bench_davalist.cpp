// The score list at 1280x800, drawn through the GL layer (finished with
// glFinish). Loading: the list window created from the day's cache of 100,
// 2,000 and 20,000 catalogue rows until its first frame is drawn (the rows
// built on its first tick), 20,000 beside 2,000 (at most ten times as long
// when loading is linear); leave_ms is the window's deletion. Fling: ms per
// frame fling-scrolling with the list's and the rows' texture caches, 20,000
// rows beside 100 (the same cost when a frame looks only at the rows shown),
// and 2,000 rows beside the same list with every row and the list
// re-rendered every frame.
// Needs an X display: xvfb-run -a scripts/bench.sh bench_davalist.
#include "bench/BenchGlWindow.h"
#include "bench/BenchRatio.h"
#include "catalogue/CDavaCache.h"
#include "catalogue/list/CViewDavaList.h"
#include "catalogue/list/CViewDavaListWnd.h"
#include "foundation/CBaseFile.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/BVWidgets.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
// One fling: this many steps of this many pixels, then it starts again at the top.
constexpr int kFlingSteps = 400;
constexpr int kFlingStep = 23;

const char* kWndJson = R"({"viewDavaMain":{"viewRect":"0,0,1.0,1.0","colorFill":"0.1,0.1,0.12,1",
  "viewDavaList":{"viewRect":"0,0,1280,800","childHeight":"96","childSpace":"4","colorFill":"0.1,0.1,0.12,1",
    "viewBttnPrevPage":{"viewRect":"1200,10,40,40"},
    "viewBttnNextPage":{"viewRect":"1200,750,40,40"},
    "viewDavaListItem":{"viewRect":"0,0,100,96","colorFill":"0.16,0.17,0.2,1","borderWidth":"1",
      "viewImageThumb":{"viewRect":"8,8,80,80","colorFill":"0.3,0.4,0.6,1"},
      "viewTextName":{"viewRect":"100,8,300,28","textHeight":"20"},
      "viewTextArtist":{"viewRect":"100,40,300,22","textHeight":"15"},
      "viewTextBpm":{"viewRect":"100,66,80,22","textHeight":"14"},
      "viewTextBeatNote":{"viewRect":"190,66,80,22","textHeight":"14"},
      "viewBaseMusic":{"viewRect":"-40,10,24,24","colorFill":"0.9,0.6,0.2,1"},
      "viewBttnRight":{"viewRect":"-40,50,30,30"}}}}})";

struct Setup : benchgl::GlWindow
{
    CViewDavaListWnd* pWnd = nullptr;
    CViewDavaList* pList = nullptr;
    CDornJson node;
    int nRows = 0;

    Setup() : GlWindow(kWidth, kHeight)
    {
        if (pMain == nullptr)
            return;
        BVRegisterWidgets();
        node.Parse(kWndJson, int(strlen(kWndJson)));
    }
    ~Setup() { DeleteViews(); }
    // The catalogue as the day's cache, so that nothing is fetched.
    void WriteCache(int nCount)
    {
        std::string strRows;
        for (int i = 0; i < nCount; ++i) {
            const std::string s = std::to_string(i);
            strRows += (i ? "," : "") + std::string("{\"id\":\"") + s + "\",\"file\":\"s" + s +
                       ".json\",\"name\":\"Score number " + s + "\",\"artist\":\"Artist " + std::to_string(i % 97) +
                       "\",\"bpm\":\"" + std::to_string(60 + i % 80) + "\",\"beat\":\"4/4\",\"music\":\"" +
                       std::to_string(i % 2) + "\"}";
        }
        const std::string strCache = "{\"date\":\"" + CDavaCache::Today() + "\",\"list\":[" + strRows + "]}";
        CBaseFile::SaveWhole((pMain->m_pInst->m_strDataFolder + CViewDavaList::kCacheFile).c_str(), strCache.data(),
                             int64_t(strCache.size()));
    }
    void Drop()
    {
        DeleteViews();
        pWnd = nullptr;
        pList = nullptr;
        nRows = 0;
    }
    // The list window of nCount rows from the cache, up to its first frame.
    void Load(int nCount)
    {
        pWnd = new CViewDavaListWnd(pMain->m_pInst);
        pWnd->CreateFromJson(pMain.get(), node.GetRoot()->Children()[0]);
        pMain->AddChild(pWnd);
        pList = pWnd->m_pList;
        pList->SetVisible(1);
        pList->onTick(0, 0);
        Frame();
        nRows = nCount;
    }
    void Frame()
    {
        pDraw->BeginFrame(0, nullptr, nullptr);
        pMain->Draw(0, 0, 0);
        glFinish();
    }
    bool Ok(int nCount) const { return GlWindow::Ok() && pList != nullptr && pList->Rows().size() == size_t(nCount); }
    // A list of nCount rows, made unless it is the one there.
    bool Use(int nCount)
    {
        if (!GlWindow::Ok())
            return false;
        if (nRows != nCount) {
            Drop();
            WriteCache(nCount);
            Load(nCount);
        }
        return Ok(nCount);
    }
    int64_t RowRenders() const
    {
        int64_t n = 0;
        for (CViewDavaListItem* p : pList->Rows())
            n += p->m_nRenders;
        return n;
    }
    void StartFling()
    {
        pList->m_nScrollY = 0;
        pList->m_lstFling.assign(kFlingSteps, BVMouseSample{0, -kFlingStep, 0});
        pList->m_bFling = 1;
    }
};

Setup& S()
{
    static Setup s_setup;
    return s_setup;
}

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void RunLoad(benchmark::State& state, int nCount)
{
    Setup& s = S();
    if (!s.Use(nCount)) {
        state.SkipWithError("no GL context or rows (run under xvfb-run)");
        return;
    }
    double dLeave = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        s.Drop();
        dLeave += Seconds(t0);
        t0 = std::chrono::steady_clock::now();
        s.Load(nCount);
        state.SetIterationTime(Seconds(t0));
    }
    if (!s.Ok(nCount))
        state.SkipWithError("the rows were not built");
    state.counters["rows"] = double(nCount);
    state.counters["leave_ms"] = state.iterations() > 0 ? 1000.0 * dLeave / double(state.iterations()) : 0.0;
}

void BM_ListLoad100(benchmark::State& state) { RunLoad(state, 100); }
void BM_ListLoad2k(benchmark::State& state) { RunLoad(state, 2000); }
void BM_ListLoad20k(benchmark::State& state) { RunLoad(state, 20000); }

void RunFling(benchmark::State& state, int nCount, bool bCache)
{
    Setup& s = S();
    if (!s.Use(nCount)) {
        state.SkipWithError("no GL context or rows (run under xvfb-run)");
        return;
    }
    s.StartFling();
    int64_t nRows0 = s.RowRenders(), nList0 = s.pList->m_nRenders, nFrames = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!s.pList->m_bFling)
            s.StartFling();
        s.pList->Fling();
        if (!bCache) {
            s.pList->m_bRedraw = 1;
            for (CViewDavaListItem* p : s.pList->Rows())
                p->m_bRedraw = 1;
        }
        s.Frame();
        state.SetIterationTime(Seconds(t0));
        ++nFrames;
    }
    state.counters["row_renders_per_frame"] = nFrames > 0 ? double(s.RowRenders() - nRows0) / nFrames : 0.0;
    state.counters["list_renders_per_frame"] = nFrames > 0 ? double(s.pList->m_nRenders - nList0) / nFrames : 0.0;
}

void BM_ListFlingCached(benchmark::State& state) { RunFling(state, 2000, true); }
void BM_ListFlingEveryFrame(benchmark::State& state) { RunFling(state, 2000, false); }
void BM_ListFling100(benchmark::State& state) { RunFling(state, 100, true); }
void BM_ListFling20k(benchmark::State& state) { RunFling(state, 20000, true); }

}  // namespace

BENCHMARK(BM_ListLoad100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ListLoad2k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ListLoad20k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ListFlingCached)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);
BENCHMARK(BM_ListFlingEveryFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);
BENCHMARK(BM_ListFling100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);
BENCHMARK(BM_ListFling20k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv,
                         {{"BM_ListFlingCached", "BM_ListFlingEveryFrame"},
                          {"BM_ListLoad20k", "BM_ListLoad2k"},
                          {"BM_ListFling20k", "BM_ListFling100"}});
}
