// Log lines per second with standard output on /dev/null: the log sink
// against a bare fprintf of the same text.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/BVLog.h"

namespace {

// Points standard output at /dev/null while a benchmark loop runs; the
// report printed afterwards goes to the real output again.
class NullStdout
{
public:
    NullStdout()
    {
        std::fflush(stdout);
        m_nSaved = dup(1);
        int nNull = open("/dev/null", O_WRONLY);
        dup2(nNull, 1);
        close(nNull);
    }
    ~NullStdout()
    {
        std::fflush(stdout);
        dup2(m_nSaved, 1);
        close(m_nSaved);
    }

private:
    int m_nSaved;
};

void Log_Sink(benchmark::State& state)
{
    long long n = 0;
    NullStdout null;
    for (auto _ : state)
        BVLOGI_AT(nullptr, "CPlayMedia", "It try to seek:    % 8lld", n++);
    state.SetItemsProcessed(state.iterations());
}

void Log_SinkWithUrl(benchmark::State& state)
{
    long long n = 0;
    NullStdout null;
    for (auto _ : state)
        BVLOGI_AT(nullptr, "CDownHttpWeb", "Open %s at % 8lld", "http://u:pw@127.0.0.1/a.m3u8?token=abc", n++);
    state.SetItemsProcessed(state.iterations());
}

void Log_BareFprintf(benchmark::State& state)
{
    long long n = 0;
    NullStdout null;
    for (auto _ : state)
        std::fprintf(stdout, "BVLOG % 6d  Info T%08X %s L%d It try to seek:    % 8lld\r\n", 0, 0u, "CPlayMedia",
                     __LINE__, n++);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(Log_Sink);
BENCHMARK(Log_SinkWithUrl);
BENCHMARK(Log_BareFprintf);
BENCHMARK_MAIN();
