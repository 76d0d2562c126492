// Opening and leaving long scores: a score of 1,000, 10,000 and 20,000 bars
// (and 100,000, past the bar limit) opened on the score page at 1280x800 and
// drawn once through the GL layer, then left (the page hidden, letting go of
// its bars). Each round is a process of its own, so the peak memory is that
// round's: open time (the bench's time), leave time and peak resident memory.
// The peer is the same process reading and parsing the same file into a
// document and freeing it: the floor under the page's work.
// Needs an X display: xvfb-run -a scripts/bench.sh bench_scoresize.
#include "bench/BenchGlWindow.h"
#include "bench/BenchRatio.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/CViewDraw.h"
#include "score/page/CViewDavaImage.h"
#include "score/page/CViewDavaMain.h"
#include "tests/kit/TestKit.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

extern char** environ;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

std::string MakeScore(int nBars)
{
    // Four quarters a bar at 120 bpm, the keys in turn.
    std::string s = R"({"ver":1,"format":{"bpm":120.0,"beatBar":4,"beatNote":4},"data":{)";
    const char* kKeys[4] = {"B4", "T4", "S4", "G4"};
    s.reserve(size_t(nBars) * 300);
    for (int b = 0; b < nBars; ++b) {
        s += (b > 0 ? "," : "") + std::string("\"bar_") + std::to_string(b + 1) +
             "\":{\"bpm\":120.0,\"beatBar\":4,\"beatNote\":4,\"start\":" + std::to_string(int64_t(b) * 1920) +
             ",\"notes\":[";
        for (int t = 0; t < 4; ++t)
            s += std::string(t > 0 ? "," : "") + "{\"textKey\":\"" + kKeys[(b + t) % 4] + "\",\"tickPos\":" +
                 std::to_string(int64_t(b) * 1920 + t * 480) + ",\"tickDur\":480}";
        s += "]}";
    }
    return s + "}}";
}

double Ms(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One round in this process: prints "score-round open_ms leave_ms bars".
int RunChild(bool bPage, int nBars)
{
    benchgl::GlWindow w(kWidth, kHeight);
    if (!w.Ok())
        return 2;
    const std::string strPath = w.home.Path() + "/score.json";
    testkit::WriteFile(strPath, MakeScore(nBars));
    double dOpen = 0, dLeave = 0;
    size_t nBuilt = 0;
    if (!bPage) {
        auto t0 = std::chrono::steady_clock::now();
        const std::string strText = testkit::ReadFile(strPath);
        auto pDoc = std::make_unique<CDornJson>();
        CJsonNode* pRoot = pDoc->Parse(strText.c_str(), (int)strText.size());
        CJsonNode* pData = pRoot != nullptr ? pRoot->FindNode("data") : nullptr;
        nBuilt = pData != nullptr ? (size_t)pData->ChildCount() : 0;
        dOpen = Ms(t0);
        t0 = std::chrono::steady_clock::now();
        pDoc.reset();
        dLeave = Ms(t0);
    } else {
        auto pPage = std::make_unique<CViewDavaMain>(w.pMain->m_pInst);
        CDornJson node;
        const char* szNode = R"({"viewDavaView":{"viewRect":"0,0,1280,800","viewDavaImage":{"viewRect":"0,0,1280,800"}}})";
        node.Parse(szNode, (int)strlen(szNode));
        pPage->CreateFromJson(w.pMain.get(), node.GetRoot()->Children()[0]);
        auto t0 = std::chrono::steady_clock::now();
        pPage->RequestScore(strPath);
        pPage->onTick(0, 0);
        w.pDraw->BeginFrame(0, nullptr, nullptr);
        pPage->Draw(0, 0, 0);
        glFinish();
        dOpen = Ms(t0);
        nBuilt = pPage->Image()->Bars().size();
        t0 = std::chrono::steady_clock::now();
        pPage->SetVisible(0);
        dLeave = Ms(t0);
        if (!pPage->Image()->Bars().empty())
            return 3;
    }
    std::printf("score-round %.3f %.3f %zu\n", dOpen, dLeave, nBuilt);
    std::fflush(stdout);
    return 0;
}

// Runs one round as a process of its own; false when it failed.
bool RunRound(bool bPage, int nBars, double* pOpen, double* pLeave, size_t* pBars, double* pPeakMb)
{
    int fd[2];
    if (pipe(fd) != 0)
        return false;
    posix_spawn_file_actions_t acts;
    posix_spawn_file_actions_init(&acts);
    posix_spawn_file_actions_adddup2(&acts, fd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&acts, fd[0]);
    const std::string strBars = std::to_string(nBars);
    char szSelf[] = "/proc/self/exe";
    char szFlag[] = "--round";
    std::string strMode = bPage ? "page" : "parse";
    char* argv[] = {szSelf, szFlag, strMode.data(), const_cast<char*>(strBars.c_str()), nullptr};
    pid_t pid = 0;
    int nErr = posix_spawn(&pid, "/proc/self/exe", &acts, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&acts);
    close(fd[1]);
    if (nErr != 0) {
        close(fd[0]);
        return false;
    }
    std::string strOut;
    char buf[256];
    ssize_t n;
    while ((n = read(fd[0], buf, sizeof(buf))) > 0)
        strOut.append(buf, size_t(n));
    close(fd[0]);
    int nStatus = 0;
    struct rusage ru {};
    if (wait4(pid, &nStatus, 0, &ru) != pid || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
        return false;
    *pPeakMb = double(ru.ru_maxrss) / 1024.0;
    // The log writes to the same output.
    const size_t nAt = strOut.find("score-round ");
    return nAt != std::string::npos && std::sscanf(strOut.c_str() + nAt, "score-round %lf %lf %zu", pOpen, pLeave, pBars) == 3;
}

void RunScore(benchmark::State& state, bool bPage)
{
    const int nBars = int(state.range(0));
    double dLeave = 0, dPeak = 0;
    size_t nBuilt = 0;
    for (auto _ : state) {
        double dOpen = 0, dL = 0, dP = 0;
        if (!RunRound(bPage, nBars, &dOpen, &dL, &nBuilt, &dP)) {
            state.SkipWithError("the round failed (run under xvfb-run)");
            return;
        }
        state.SetIterationTime(dOpen / 1000.0);
        dLeave += dL;
        dPeak = std::max(dPeak, dP);
    }
    const double nIter = double(state.iterations());
    state.counters["leave_ms"] = nIter > 0 ? dLeave / nIter : 0.0;
    state.counters["peak_MB"] = dPeak;
    state.counters["bars"] = double(nBuilt);
}

void BM_ScoreOpenLeave(benchmark::State& state) { RunScore(state, true); }
void BM_ScoreParseFree(benchmark::State& state) { RunScore(state, false); }

}  // namespace

BENCHMARK(BM_ScoreOpenLeave)->Arg(1000)->Arg(10000)->Arg(20000)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScoreParseFree)->Arg(1000)->Arg(10000)->Arg(20000)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--round") == 0)
        return RunChild(std::strcmp(argv[2], "page") == 0, std::atoi(argv[3]));
    return RunWithRatios(argc, argv, {{"BM_ScoreOpenLeave", "BM_ScoreParseFree"}});
}
