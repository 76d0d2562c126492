// Download throughput over loopback, side by side with the curl and smbclient
// CLIs on the same file: CDownHttpWeb and CDownHttpLib from lighttpd into a
// null sink, the SMB layer from a private smbd. MB/s and CPU seconds.
// File size: OLVAR_BENCH_MB (default 1024).
#include "bench/BenchSink.h"
#include "media/net/CDownHttpBase.h"
#include "media/net/CDownHttpLib.h"
#include "media/net/CDownHttpWeb.h"
#include "tests/kit/TestKit.h"
#include "tests/media/SambaServer.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// Compares download paths by wall time, throughput and CPU seconds on one generated file. The
// first call to Srv() writes that file into the Samba media directory and starts lighttpd on the
// same directory, so the HTTP and SMB cases read identical bytes. Each benchmark hands Measure a
// function that performs one whole transfer and returns its byte count. Measure samples CpuSeconds
// around that call, for this process when the downloader runs in it and for child processes when a
// CLI does the work. A count other than the file size ends the benchmark with an error.
double CpuSeconds(int who)
{
    rusage ru{};
    getrusage(who, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Servers
{
    // As a member it is destroyed after the body of ~Servers, so lighttpd stops before the Samba
    // server object goes away.
    mediatest::SambaServer smb;
    int nHttpPort = 0;
    pid_t nLighttpd = 0;
    int64_t nSize = 0;
    bool bOk = false;

    Servers()
    {
        const char* szMb = getenv("OLVAR_BENCH_MB");
        // The shift turns MiB into bytes: a setting of 64 gives 64 << 20 = 67108864.
        nSize = int64_t(szMb ? atoi(szMb) : 1024) << 20;
        std::string strFile = smb.MediaDir() + "/big.bin";
        {
            // The inner scope closes the file, and so flushes it, before a server can read it.
            std::ofstream out(strFile, std::ios::binary);
            std::vector<char> block(1 << 20);
            // i * 7 alone repeats every 256 bytes; the second term shifts the pattern every 2048.
            // Byte 0 is 0, while byte 2048 is 14336 + 1, which is 1 in the low eight bits.
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = char(i * 7 + (i >> 11));
            for (int64_t n = 0; n < nSize; n += int64_t(block.size()))
                out.write(block.data(), std::streamsize(block.size()));
        }
        nHttpPort = mediatest::FreePort();
        std::string strConf = smb.MediaDir() + "/../lighttpd.conf";
        testkit::WriteFile(strConf, "server.document-root = \"" + smb.MediaDir() + "\"\nserver.bind = \"127.0.0.1\"\n"
                                    "server.port = " + std::to_string(nHttpPort) + "\n"
                                    "server.errorlog = \"" + smb.MediaDir() + "/../lighttpd.log\"\n");
        // -D keeps lighttpd in the foreground, so this pid is the server itself and the destructor
        // can stop it directly.
        nLighttpd = fork();
        if (nLighttpd == 0) {
            setpgid(0, 0);
            execl("/usr/sbin/lighttpd", "lighttpd", "-D", "-f", strConf.c_str(), (char*)nullptr);
            _exit(127);
        }
        bOk = smb.Start();
        // Polls until lighttpd answers. Without -f, curl succeeds on any HTTP status, so "/" needs
        // no index page. Returning here keeps the result of smb.Start() in bOk; running out of
        // tries clears it.
        for (int i = 0; i < 300; ++i) {
            if (testkit::Run("curl -s -o /dev/null --max-time 1 http://127.0.0.1:" + std::to_string(nHttpPort) +
                             "/ 2>/dev/null") == 0)
                return;
            usleep(10000);
        }
        bOk = false;
    }
    ~Servers()
    {
        // A failed fork leaves -1 here, and kill(-1) would signal every process the user may
        // signal.
        if (nLighttpd > 0) {
            kill(nLighttpd, SIGTERM);
            waitpid(nLighttpd, nullptr, 0);
        }
    }
    std::string HttpUrl() const { return "http://127.0.0.1:" + std::to_string(nHttpPort) + "/big.bin"; }
};

Servers& Srv()
{
    static Servers s_srv;
    return s_srv;
}

// Runs fn once per iteration; reports MB/s and the CPU seconds of who.
template <typename Fn>
void Measure(benchmark::State& state, int nWho, Fn fn)
{
    // This first Srv() call does the slow setup ahead of the timed loop.
    if (!Srv().bOk) {
        state.SkipWithError("servers did not start");
        return;
    }
    double dCpu = 0;
    for (auto _ : state) {
        // RUSAGE_CHILDREN counts children that have ended and been waited for, so the running
        // lighttpd adds nothing. RUSAGE_SELF covers the threads of this process together.
        double d0 = CpuSeconds(nWho);
        int64_t nGot = fn();
        dCpu += CpuSeconds(nWho) - d0;
        if (nGot != Srv().nSize) {
            state.SkipWithError("short transfer");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Srv().nSize);
    // Mean CPU time per transfer: 1.5 s over 3 iterations shows as 0.5.
    state.counters["cpu_s"] = benchmark::Counter(dCpu / double(state.iterations()));
}

void BM_CurlCli(benchmark::State& state)
{
    Measure(state, RUSAGE_CHILDREN, [] {
        // The CLI reports no byte count, so its exit status decides: success stands for the full
        // size, and -1 can never match it.
        return testkit::Run("curl -s -o /dev/null " + Srv().HttpUrl()) == 0 ? Srv().nSize : -1;
    });
}

void BM_DownHttpWeb(benchmark::State& state)
{
    Measure(state, RUSAGE_SELF, [] {
        NullSink sink;
        // A new sink and downloader per iteration keep the count starting afresh and include
        // connection setup in the time. The count is read as soon as Open returns.
        CDownHttpWeb down(nullptr, &sink);
        down.Open(Srv().HttpUrl().c_str(), nullptr, 0, 0, 0);
        return sink.m_nBytes;
    });
}

void BM_DownHttpLib(benchmark::State& state)
{
    Measure(state, RUSAGE_SELF, [] {
        NullSink sink;
        CDownHttpLib down(nullptr, &sink);
        down.Open(Srv().HttpUrl().c_str(), nullptr, 0, 0, 0);
        return sink.m_nBytes;
    });
}

void BM_SmbclientCli(benchmark::State& state)
{
    Measure(state, RUSAGE_CHILDREN, [] {
        std::string strCmd = "smbclient -N -p " + std::to_string(Srv().smb.Port()) +
                             " //127.0.0.1/media -c 'get big.bin /dev/null' >/dev/null 2>&1";
        return testkit::Run(strCmd) == 0 ? Srv().nSize : -1;
    });
}

void BM_DownSmb(benchmark::State& state)
{
    Measure(state, RUSAGE_SELF, [] {
        NullSink sink;
        CDownHttpBase down(nullptr, &sink);
        // Same share and file as the smbclient case, read inside this process.
        down.DownSmb(Srv().smb.Url("media", "big.bin").c_str(), 0, 0, 0);
        return sink.m_nBytes;
    });
}

}  // namespace

BENCHMARK(BM_CurlCli)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownHttpWeb)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownHttpLib)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmbclientCli)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownSmb)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
