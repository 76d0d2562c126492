// The score page while its clock runs: a 300-bar score at 1280x800 drawn
// frame after frame through the GL layer (finished with glFinish), ms per
// frame and bar re-renders per frame, beside the same run with the bar cache
// forced off (every visible bar renders every frame). The clock is moved by
// an injected tick source, 40 ms per frame, so both runs play the same music.
// Needs an X display: xvfb-run -a scripts/bench.sh bench_scorepage.
#include "bench/BenchGlWindow.h"
#include "bench/BenchRatio.h"
#include "foundation/BVUtilTime.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/CViewDraw.h"
#include "score/page/CViewDavaImage.h"
#include "score/page/CViewDavaItem.h"
#include "score/page/CViewDavaMain.h"
#include "tests/kit/TestKit.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kBars = 300;
constexpr int kFrameMs = 40;

int64_t g_nNow = 1000;
int64_t FakeTicks() { return g_nNow; }

std::string Score300()
{
    // Quarters, eighths, sixteenths and a long note in turn, at 120 bpm.
    std::string s = R"({"ver":1,"format":{"bpm":120.0,"beatBar":4,"beatNote":4},"data":{)";
    const char* kKeys[4] = {"B4", "T4", "S4", "G4"};
    for (int b = 0; b < kBars; ++b) {
        int nDur = b % 4 == 0 ? 480 : b % 4 == 1 ? 240 : b % 4 == 2 ? 120 : 960;
        s += (b > 0 ? "," : "") + std::string("\"bar_") + std::to_string(b + 1) +
             "\":{\"bpm\":120.0,\"beatBar\":4,\"beatNote\":4,\"start\":" + std::to_string(b * 1920) + ",\"notes\":[";
        for (int t = 0; t < 1920; t += nDur)
            s += std::string(t > 0 ? "," : "") + "{\"textKey\":\"" + kKeys[(t / nDur) % 4] + "\",\"tickPos\":" +
                 std::to_string(b * 1920 + t) + ",\"tickDur\":" + std::to_string(nDur) + "}";
        s += "]}";
    }
    return s + "}}";
}

struct Setup : benchgl::GlWindow
{
    std::unique_ptr<CViewDavaMain> pPage;
    CDornJson node;

    Setup() : GlWindow(kWidth, kHeight)
    {
        if (pMain == nullptr)
            return;
        SetTickSource(&FakeTicks);
        pPage = std::make_unique<CViewDavaMain>(pMain->m_pInst);
        const char* szNode = R"({"viewDavaView":{"viewRect":"0,0,1280,800","viewDavaImage":{"viewRect":"0,0,1280,800"}}})";
        node.Parse(szNode, (int)strlen(szNode));
        pPage->CreateFromJson(pMain.get(), node.GetRoot()->Children()[0]);
        // Outside the application folder: read as it is.
        std::string strPath = home.Path() + "/score300.json";
        testkit::WriteFile(strPath, Score300());
        pPage->RequestScore(strPath);
        pPage->onTick(0, 0);
    }
    ~Setup()
    {
        pPage.reset();
        SetTickSource(nullptr);
    }
    bool Ok() const
    {
        return GlWindow::Ok() && pPage != nullptr &&
               pPage->Image()->Bars().size() == (size_t)kBars;
    }
    int64_t Renders() const
    {
        int64_t n = 0;
        for (CViewDavaItem* p : pPage->Image()->Bars())
            n += p->m_nRenders;
        return n;
    }
};

Setup& S()
{
    static Setup s_setup;
    return s_setup;
}

void RunFrames(benchmark::State& state, bool bCache)
{
    Setup& s = S();
    if (!s.Ok()) {
        state.SkipWithError("no GL context or score (run under xvfb-run)");
        return;
    }
    CViewDavaImage* pImage = s.pPage->Image();
    pImage->m_bBarCache = bCache;
    s.pPage->SeekAll(0, 0);
    s.pPage->PlayAll();
    // Past the first frames every bar always renders.
    for (int i = 0; i < 3; ++i) {
        s.pDraw->BeginFrame(0, nullptr, nullptr);
        s.pPage->Draw(0, 0, 0);
    }
    int64_t nRenders0 = s.Renders(), nFrames = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        g_nNow += kFrameMs;
        s.pDraw->BeginFrame(0, nullptr, nullptr);
        s.pPage->Draw(0, 0, 0);
        glFinish();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        ++nFrames;
    }
    s.pPage->PauseAll(0, 0, nullptr);
    state.counters["renders_per_frame"] = nFrames > 0 ? double(s.Renders() - nRenders0) / nFrames : 0.0;
    state.counters["score_ms"] = double(s.pPage->GetClock()->GetTime());
}

void BM_ScoreFrameCached(benchmark::State& state) { RunFrames(state, true); }
void BM_ScoreFrameNoCache(benchmark::State& state) { RunFrames(state, false); }

}  // namespace

BENCHMARK(BM_ScoreFrameCached)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);
BENCHMARK(BM_ScoreFrameNoCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {{"BM_ScoreFrameCached", "BM_ScoreFrameNoCache"}});
}
