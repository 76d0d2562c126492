// One bar of many notes read by the bar model (the hand of every note chosen),
// the notes all on one tick (the worst case) or one per 60 ticks. No peer
// reads this format; the figures stand beside the same run of an older build.
// scripts/bench.sh bench_scorebar
#include "foundation/CDornJson.h"
#include "score/page/CViewDavaItemModel.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string Bar(int nNotes, bool bOneTick)
{
    std::string s = R"({"format":{"bpm":120},"data":{"bar_1":{"bpm":120,"beatBar":4,"beatNote":4,"start":0,"notes":[)";
    for (int i = 0; i < nNotes; ++i)
        s += std::string(i > 0 ? "," : "") + R"({"textKey":"S4","tickPos":)" + std::to_string(bOneTick ? 0 : i * 60) +
             R"(,"tickDur":60})";
    return s + "]}}}";
}

void Parse(benchmark::State& state, bool bOneTick)
{
    const std::string strText = Bar((int)state.range(0), bOneTick);
    for (auto _ : state) {
        state.PauseTiming();
        CDornJson doc;
        CJsonNode* pRoot = doc.Parse(strText.data(), (int)strText.size());
        CJsonNode* pBar = pRoot->FindNode("bar_1", nullptr, true);
        state.ResumeTiming();
        CDavaBarModel bar;
        bar.Parse(pBar, pRoot);
        benchmark::DoNotOptimize(bar.m_lstNote.data());
    }
}

void BM_BarOneTick(benchmark::State& state) { Parse(state, true); }
void BM_BarSpread(benchmark::State& state) { Parse(state, false); }

}  // namespace

BENCHMARK(BM_BarOneTick)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BarSpread)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
