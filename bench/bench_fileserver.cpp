// The local file server beside nginx on 127.0.0.1, serving the same folder:
// throughput of a 1 GiB file, 200 random 1 MB ranges (p50/p99), the first
// byte of a 5,000-file folder page (nginx: autoindex), and the requests per
// second answered while 200 slow connections are held, beside none.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchTemp.h"
#include "foundation/BVUtilTime.h"
#include "services/CDownHttpSvr.h"

namespace fs = std::filesystem;

namespace {

// 1,073,741,824 bytes. Throughput compares the received count with this figure, and Ranges keeps
// its offsets below it.
constexpr int64_t kBigSize = 1LL << 30;
constexpr int64_t kRangeSize = 1 << 20;
constexpr int kRanges = 200;
constexpr int kFolderFiles = 5000;

// Binds to port 0 so the kernel picks an unused loopback port, then reads the number back with
// getsockname. The socket is closed before returning so that nginx can bind the same port. A
// failed bind or getsockname gives 0.
int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int port = 0;
    if (bind(fd, (sockaddr*)&addr, sizeof(addr)) == 0 && getsockname(fd, (sockaddr*)&addr, &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// One folder, one server of ours and one nginx for the whole run.
struct Peers
{
    std::string root;
    std::unique_ptr<CDownHttpSvr> olvar;
    // Stays -1 until the fork; the destructor signals and waits for a positive pid only.
    pid_t nginx = -1;
    int nginxPort = 0;
    // Stays false when the constructor returns early, and the benchmarks then skip themselves
    // instead of contacting a server.
    bool ok = false;

    Peers()
    {
        root = benchtmp::TempFolder("fs");
        if (root.empty())
            return;
        std::ofstream(root + "/small.txt") << std::string(1024, 's');
        {
            // The inner scope closes the new empty file first: resize_file needs an existing file.
            // It then extends the file to 1 GiB that reads as zeros, without writing the data
            // here.
            std::ofstream big(root + "/big.bin", std::ios::binary);
        }
        fs::resize_file(root + "/big.bin", (uintmax_t)kBigSize);
        fs::create_directories(root + "/many");
        // Starting at 100000 keeps the names at six digits, file_100000 to file_104999, so name
        // order is also number order.
        for (int i = 0; i < kFolderFiles; ++i)
            std::ofstream(root + "/many/file_" + std::to_string(100000 + i) + ".txt") << i;
        // Set before either server exists; the nginx child inherits it across the fork.
        setenv("HOME", root.c_str(), 1);
        olvar.reset(new CDownHttpSvr(nullptr, nullptr));
        olvar->Start("127.0.0.1", 0, "bench");
        // Waits about 2 s at most for the server to report that it runs; the result is read again
        // when ok is set.
        for (int i = 0; i < 2000 && !olvar->IsRunning(); ++i)
            SleepMs(1);
        // The number has to be known before the config is written, because the listen line names
        // it.
        nginxPort = FreePort();
        fs::create_directories(root + "/.nginx/logs");
        std::ofstream conf(root + "/.nginx/nginx.conf");
        conf << "user root;\nworker_processes 4;\npid " << root << "/.nginx/nginx.pid;\n"
             << "error_log " << root << "/.nginx/logs/error.log;\nevents { worker_connections 512; }\n"
             << "http { access_log off; sendfile on; default_type application/octet-stream;\n"
             << "  client_body_temp_path " << root << "/.nginx/body; proxy_temp_path " << root << "/.nginx/proxy;\n"
             << "  fastcgi_temp_path " << root << "/.nginx/fcgi; uwsgi_temp_path " << root << "/.nginx/uwsgi;\n"
             << "  scgi_temp_path " << root << "/.nginx/scgi;\n"
             << "  server { listen 127.0.0.1:" << nginxPort << "; root " << root << "; autoindex on; } }\n";
        // Closing flushes the config to disk before the child starts nginx, which reads it by
        // path.
        conf.close();
        nginx = fork();
        if (nginx == 0) {
            // "daemon off" keeps the nginx master in this forked process, so the pid saved by the
            // parent is the one that kill and waitpid need.
            execlp("nginx", "nginx", "-p", (root + "/.nginx").c_str(), "-c", (root + "/.nginx/nginx.conf").c_str(),
                   "-g", "daemon off;", (char*)nullptr);
            // Reached when exec fails. _exit ends the child without running the exit handlers and
            // static destructors it copied from the parent.
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            httplib::Client cli("127.0.0.1", nginxPort);
            // The result is true for an HTTP answer of whatever status, so this tests that nginx
            // accepts and answers, up to 200 tries with 10 ms between them.
            if (cli.Head("/many/"))
                break;
            SleepMs(10);
        }
        ok = olvar->IsRunning() && nginx > 0;
    }
    ~Peers()
    {
        // Both servers are stopped before their folder is deleted; waitpid blocks until nginx has
        // gone.
        olvar.reset();
        if (nginx > 0) {
            kill(nginx, SIGTERM);
            waitpid(nginx, nullptr, 0);
        }
        // The error_code overload reports failures without throwing, which matters inside a
        // destructor.
        std::error_code ec;
        if (!root.empty())
            fs::remove_all(root, ec);
    }
    // Dereferences olvar when ours is true, so check ok first.
    int Port(bool ours) const { return ours ? olvar->GetPort() : nginxPort; }
};

Peers& GetPeers()
{
    // Built on the first call and shared by the later benchmarks. Callers fetch it before their
    // timing loop, so start-up stays out of the measurements. It is destroyed at normal process
    // exit.
    static Peers peers;
    return peers;
}

void Throughput(benchmark::State& state, bool ours)
{
    Peers& p = GetPeers();
    if (!p.ok) {
        state.SkipWithError("servers did not start");
        return;
    }
    httplib::Client cli("127.0.0.1", p.Port(ours));
    cli.set_read_timeout(60, 0);
    for (auto _ : state) {
        int64_t got = 0;
        // The receiver counts bytes and drops them, so the client never holds the 1 GiB body;
        // returning true keeps the transfer going.
        auto res = cli.Get("/big.bin", [&](const char*, size_t n) {
            got += (int64_t)n;
            return true;
        });
        if (!res || got != kBigSize)
            state.SkipWithError("short body");
    }
    // The library divides this total by the measured time: 3 iterations give 3 GiB over their
    // combined time.
    state.SetBytesProcessed(int64_t(state.iterations()) * kBigSize);
}

void Ranges(benchmark::State& state, bool ours)
{
    Peers& p = GetPeers();
    if (!p.ok) {
        state.SkipWithError("servers did not start");
        return;
    }
    httplib::Client cli("127.0.0.1", p.Port(ours));
    // The fixed seed gives both servers the same sequence of offsets.
    std::mt19937_64 rng(7);
    std::vector<double> ms;
    for (auto _ : state) {
        ms.clear();
        for (int i = 0; i < kRanges; ++i) {
            // The largest start is 1,072,693,247, whose range ends at 1,073,741,822, still inside
            // the file. HTTP range ends are inclusive, hence the -1: start 0 asks for
            // bytes=0-1048575.
            int64_t start = (int64_t)(rng() % (uint64_t)(kBigSize - kRangeSize));
            std::string range = "bytes=" + std::to_string(start) + "-" + std::to_string(start + kRangeSize - 1);
            auto t0 = std::chrono::steady_clock::now();
            auto res = cli.Get("/big.bin", {{"Range", range}});
            auto t1 = std::chrono::steady_clock::now();
            // Status 206 shows the range was honoured; a plain 200 would carry the whole file.
            if (!res || res->status != 206 || (int64_t)res->body.size() != kRangeSize)
                state.SkipWithError("bad range answer");
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        // With 200 sorted samples p50 is ms[100] and p99 is ms[198], the second slowest. The min
        // keeps the index within a short list.
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    }
}

void FolderFirstByte(benchmark::State& state, bool ours)
{
    Peers& p = GetPeers();
    if (!p.ok) {
        state.SkipWithError("servers did not start");
        return;
    }
    httplib::Client cli("127.0.0.1", p.Port(ours));
    double sum = 0;
    for (auto _ : state) {
        // Our server caches one folder's listing: list another first, so it reads the folder again.
        state.PauseTiming();
        if (ours)
            cli.Get("/");
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        // -1 means no body byte has arrived; the receiver replaces it once, on the first chunk,
        // and lets the rest of the page through.
        double first = -1;
        // nginx answers a folder path without its trailing slash with a redirect, so its request
        // carries the slash.
        auto res = cli.Get(ours ? "/many" : "/many/", [&](const char*, size_t) {
            if (first < 0)
                first = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            return true;
        });
        if (!res)
            state.SkipWithError("no page");
        sum += first;
    }
    // kAvgIterations divides the sum by the iteration count: 50 ms over 10 runs shows as 5. The
    // benchmark's own time covers the full page instead.
    state.counters["first_byte_ms"] = benchmark::Counter(sum, benchmark::Counter::kAvgIterations);
}

// A connection from another loopback address that has sent only the start of a request.
int SlowConnection(int k, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | (uint32_t(k / 250) << 8) | uint32_t(2 + k % 250));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)port);
    // The blank line that ends HTTP headers is left out, so the server still has a request to wait
    // for.
    const char kStart[] = "GET /small.txt HTTP/1.1\r\nHost: x\r\n";
    // The steps run in order and the first failure closes the socket and yields -1. MSG_NOSIGNAL
    // turns a write to a closed peer into an error instead of SIGPIPE. On success the caller owns
    // the descriptor.
    if (fd < 0 || bind(fd, (sockaddr*)&from, sizeof(from)) != 0 || connect(fd, (sockaddr*)&to, sizeof(to)) != 0 ||
        send(fd, kStart, sizeof(kStart) - 1, MSG_NOSIGNAL) <= 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Requests per second over fresh connections from 4 clients for 2 s, while
// state.range(0) slow connections are held open.
void HeldConnections(benchmark::State& state, bool ours)
{
    Peers& p = GetPeers();
    if (!p.ok) {
        state.SkipWithError("servers did not start");
        return;
    }
    const int nSlow = (int)state.range(0);
    std::vector<int> slow;
    for (int k = 0; k < nSlow; ++k) {
        int fd = SlowConnection(k, p.Port(ours));
        if (fd >= 0)
            slow.push_back(fd);
    }
    SleepMs(200);  // let the server take them in
    std::atomic<int64_t> ok{0}, failed{0};
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> clients;
        for (int i = 0; i < 4; ++i) {
            clients.emplace_back([&] {
                // The deadline is checked between requests, so a last request may run past 2 s.
                // That is why the rate uses the elapsed time measured after the joins.
                while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2)) {
                    // A new client per request makes the server accept a new connection each time.
                    httplib::Client cli("127.0.0.1", p.Port(ours));
                    cli.set_connection_timeout(2, 0);
                    cli.set_read_timeout(2, 0);
                    auto res = cli.Get("/small.txt");
                    (res && res->status == 200 && res->body.size() == 1024 ? ok : failed)++;
                }
            });
        }
        for (auto& t : clients)
            t.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    for (int fd : slow)
        close(fd);
    // Counts the connections that opened, which can be lower than the number asked for.
    state.counters["held"] = (double)slow.size();
    state.counters["req_per_s"] = seconds > 0 ? (double)ok.load() / seconds : 0;
    state.counters["failed"] = (double)failed.load();
}

}  // namespace

// The last argument is bound to ours. Real time is used because much of the work runs outside the
// benchmark's own thread.
BENCHMARK_CAPTURE(Throughput, olvar, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(Throughput, nginx, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(Ranges, olvar, true)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(Ranges, nginx, false)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(FolderFirstByte, olvar, true)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK_CAPTURE(FolderFirstByte, nginx, false)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Arg(0) is the baseline for Arg(200): comparing req_per_s between them shows what the held
// connections cost.
BENCHMARK_CAPTURE(HeldConnections, olvar, true)->Arg(0)->Arg(200)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HeldConnections, nginx, false)->Arg(0)->Arg(200)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
