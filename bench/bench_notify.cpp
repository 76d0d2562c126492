// Posting events from 8 threads: the instance's event queue against a plain
// mutex + deque queue doing the same work per post.
#include <benchmark/benchmark.h>

#include <deque>
#include <mutex>

#include "foundation/CBaseInst.h"
#include "foundation/CNotifyMsg.h"

namespace {

CBaseInst& SharedInst()
{
    static CBaseInst* s_pInst = new CBaseInst;  // lives for the whole run
    return *s_pInst;
}

// Each thread posts its own id, so the replacement rule keeps the queue short,
// as it does for position and buffered reports.
void Post_NotifyMsg(benchmark::State& state)
{
    CNotifyMsg* pQueue = SharedInst().GetNotify();
    uint32_t nId = 1000u + uint32_t(state.thread_index());
    int64_t n = 0;
    for (auto _ : state)
        pQueue->PostMsg(nId, 0, n++, nullptr);
    state.SetItemsProcessed(state.iterations());
}

struct PlainRecord
{
    uint32_t nId;
    int32_t nA;
    int64_t nB;
    void* pPtr;
};
std::mutex g_mtxPlain;
std::deque<PlainRecord> g_plain;

void Post_MutexDeque(benchmark::State& state)
{
    uint32_t nId = 1000u + uint32_t(state.thread_index());
    int64_t n = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(g_mtxPlain);
        g_plain.push_back({nId, 0, n++, nullptr});
        if (g_plain.size() > 16)
            g_plain.pop_front();  // bounded like the replacing queue
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(Post_NotifyMsg)->Threads(8)->UseRealTime();
BENCHMARK(Post_MutexDeque)->Threads(8)->UseRealTime();
BENCHMARK_MAIN();
