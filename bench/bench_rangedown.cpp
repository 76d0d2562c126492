// Parallel range download and the HTTP file over loopback, side by side with
// the curl CLI on the same resource: a server that limits each connection's
// rate, so that the parallel downloader's gain over one connection shows.
// CDownHttpOne runs with the cloud-drive setup (3 workers, 5 with the
// download level) into a null sink; CHttpFile is read sequentially to its end.
// File size: OLVAR_BENCH_MB (default 1024); rate per connection:
// OLVAR_BENCH_RATE_MB in MiB/s (default 32). The unlimited curl and CHttpFile
// rows show the cost of each path when the network is not the bound.
#include "bench/BenchSink.h"
#include "foundation/CBaseInst.h"
#include "media/net/CDownHttpOne.h"
#include "media/net/CHttpFile.h"
#include "tests/kit/TestKit.h"
#include "tests/media/RangeServer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

int64_t EnvInt(const char* szName, int64_t nDef)
{
    const char* sz = getenv(szName);
    return sz != nullptr && *sz != 0 ? atoll(sz) : nDef;
}

int64_t Size()
{
    static int64_t s_nSize = EnvInt("OLVAR_BENCH_MB", 1024) << 20;
    return s_nSize;
}

// Index 0: rate-limited server, 1: unlimited.
mediatest::RangeServer* Server(int nWhich)
{
    static std::unique_ptr<mediatest::RangeServer> s_srv[2];
    static bool s_bOk[2] = {false, false};
    if (!s_srv[nWhich]) {
        int64_t nRate = nWhich == 0 ? EnvInt("OLVAR_BENCH_RATE_MB", 32) << 20 : 0;
        s_srv[nWhich].reset(mediatest::RangeServer::Virtual(Size(), nRate));
        s_bOk[nWhich] = s_srv[nWhich]->Start();
    }
    return s_bOk[nWhich] ? s_srv[nWhich].get() : nullptr;
}

template <typename Fn>
void Measure(benchmark::State& state, Fn fn)
{
    mediatest::RangeServer* pSrv = Server(int(state.range(0)));
    if (pSrv == nullptr) {
        state.SkipWithError("server did not start");
        return;
    }
    for (auto _ : state) {
        int64_t nGot = fn(pSrv->Url());
        if (nGot != Size()) {
            state.SkipWithError(("short transfer: " + std::to_string(nGot)).c_str());
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Size());
    state.SetLabel(state.range(0) == 0 ? "rate-limited" : "unlimited");
}

void BM_CurlCli(benchmark::State& state)
{
    Measure(state, [](const std::string& strUrl) {
        return testkit::Run("curl -s -f -o /dev/null " + strUrl) == 0 ? Size() : -1;
    });
}

void RunDownOne(benchmark::State& state, bool bLevel)
{
    Measure(state, [bLevel](const std::string& strUrl) {
        CBaseInst inst;
        inst.GetPlayStatus()->m_bCloudDrive = true;
        inst.GetPlayStatus()->m_bDownLevel = bLevel;
        NullSink sink;
        CDownHttpOne one(&inst, &sink);
        one.Open(strUrl.c_str(), nullptr, 0, 0, 0);
        return sink.m_nBytes;
    });
}

void BM_DownHttpOne3(benchmark::State& state) { RunDownOne(state, false); }
void BM_DownHttpOne5(benchmark::State& state) { RunDownOne(state, true); }

void BM_HttpFileRead(benchmark::State& state)
{
    Measure(state, [](const std::string& strUrl) {
        CHttpFile f(nullptr);
        if (f.Open(strUrl.c_str(), true) != 0)
            return int64_t(-1);
        std::vector<char> buf(1 << 20);
        int64_t nGot = 0;
        for (;;) {
            int n = f.Read(buf.data(), int(buf.size()));
            if (n <= 0)
                break;
            nGot += n;
        }
        f.Close();
        return nGot;
    });
}

}  // namespace

BENCHMARK(BM_CurlCli)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// The downloader starts one block per 500 ms, so it is bound by that, not by the
// network: the unlimited server would only repeat the rate-limited figure.
BENCHMARK(BM_DownHttpOne3)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownHttpOne5)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpFileRead)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
