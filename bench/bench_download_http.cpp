// HTTP read speed of the two streaming downloaders, each in a process of its
// own beside the curl CLI: 1 GiB (OLVAR_BENCH_MB) from lighttpd over
// loopback into a null sink. Wall and CPU time of the whole process, best of
// five, and the ratios to curl.
#include "bench/BenchSink.h"
#include "media/net/CDownHttpLib.h"
#include "media/net/CDownHttpWeb.h"
#include "tests/media/SambaServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Times whole processes that fetch one file from a local lighttpd, and prints each downloader
// relative to curl. The program plays two roles: without arguments it creates the file, starts the
// server and runs the comparison; with --fetch it is one downloader that reports success through
// its exit code. Measure launches either curl or this same executable through RunChild, so process
// startup counts for each of them. The best wall and CPU times over kRounds runs go into the
// table, and the server and folder are removed at the end.
constexpr int kRounds = 5;

// Running total over children already waited for, so the difference of two calls gives the cost of
// the child run between them. The server is still running during the measurements and adds
// nothing.
double ChildCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// One downloader in this process: the child side of the measurement.
int Fetch(const std::string& strKind, const char* szUrl, int64_t nWant)
{
    NullSink sink;
    if (strKind == "web") {
        CDownHttpWeb down(nullptr, &sink);
        down.Open(szUrl, nullptr, 0, 0, 0);
    } else {
        CDownHttpLib down(nullptr, &sink);
        down.Open(szUrl, nullptr, 0, 0, 0);
    }
    return sink.m_nBytes == nWant ? 0 : 1;
}

// Runs argv as a child; false when it failed.
bool RunChild(const std::vector<std::string>& args)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        // The pointers refer to strings in args, which stay valid in the child's copy of memory
        // until execvp replaces it.
        for (const std::string& s : args)
            argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        int fd = open("/dev/null", O_WRONLY);
        // Sends the child's output and errors to /dev/null so that they do not mix with the
        // printed table.
        dup2(fd, 1);
        dup2(fd, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by a signal has no exit code and counts as failed.
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

struct Result
{
    // Starts far above any real time, so the first round replaces both values.
    double dWall = 1e30, dCpu = 1e30;
    bool bOk = true;
};

Result Measure(const std::vector<std::string>& args)
{
    Result r;
    for (int i = 0; i < kRounds; i++) {
        double c0 = ChildCpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        bool bOk = RunChild(args);
        double dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double dCpu = ChildCpuSeconds() - c0;
        // One failed round marks the whole result. The two minima are taken separately: rounds of
        // 1.0 s wall with 0.5 s CPU and 0.9 s with 0.6 s give 0.9 and 0.5.
        r.bOk = r.bOk && bOk;
        r.dWall = std::min(r.dWall, dWall);
        r.dCpu = std::min(r.dCpu, dCpu);
    }
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before the setup below, or each measured child would create its own file and
    // server.
    if (argc == 5 && strcmp(argv[1], "--fetch") == 0)
        return Fetch(argv[2], argv[3], atoll(argv[4]));

    const char* szMb = getenv("OLVAR_BENCH_MB");
    const int64_t nSize = int64_t(szMb != nullptr ? atoi(szMb) : 1024) << 20;
    const char* szTmp = getenv("TMPDIR");
    std::string strDir = std::string(szTmp != nullptr && *szTmp ? szTmp : "/tmp") + "/olvar_bench_http_XXXXXX";
    // mkdtemp writes the final name into strDir in place of the X characters, so the paths below
    // must be built after it.
    if (mkdtemp(&strDir[0]) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    {
        std::ofstream out(strDir + "/big.bin", std::ios::binary);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = char(i * 7 + (i >> 11));
        // nSize is a whole number of MiB, so writing full 1 MiB blocks ends exactly on it.
        for (int64_t n = 0; n < nSize; n += int64_t(block.size()))
            out.write(block.data(), std::streamsize(block.size()));
    }
    int nPort = mediatest::FreePort();
    std::string strConf = strDir + "/lighttpd.conf";
    {
        std::ofstream conf(strConf);
        conf << "server.document-root = \"" << strDir << "\"\nserver.bind = \"127.0.0.1\"\nserver.port = " << nPort
             << "\nserver.errorlog = \"" << strDir << "/lighttpd.log\"\n";
    }
    pid_t nServer = fork();
    if (nServer == 0) {
        setpgid(0, 0);
        execl("/usr/sbin/lighttpd", "lighttpd", "-D", "-f", strConf.c_str(), (char*)nullptr);
        _exit(127);
    }
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(nPort) + "/big.bin";
    bool bUp = false;
    for (int i = 0; i < 300 && !bUp; i++) {
        // Asks for the first byte alone, so the readiness check does not pull the whole file.
        bUp = RunChild({"curl", "-s", "-o", "/dev/null", "--max-time", "1", "-r", "0-0", strUrl});
        if (!bUp)
            usleep(10000);
    }
    int nRet = 0;
    if (!bUp) {
        fprintf(stderr, "lighttpd did not start\n");
        nRet = 1;
    } else {
        const std::string strSelf = "/proc/self/exe";
        char szExe[4096] = {0};
        ssize_t n = readlink(strSelf.c_str(), szExe, sizeof(szExe) - 1);
        // readlink adds no terminator, so the length comes from n. If it fails, argv[0] is used.
        std::string strExe = n > 0 ? std::string(szExe, size_t(n)) : std::string(argv[0]);
        std::string strWant = std::to_string(nSize);
        // curl runs first because its times are the divisors for each row.
        Result curl = Measure({"curl", "-s", "-o", "/dev/null", strUrl});
        Result web = Measure({strExe, "--fetch", "web", strUrl, strWant});
        Result lib = Measure({strExe, "--fetch", "lib", strUrl, strWant});
        printf("HTTP read of %lld MiB over loopback, whole process, best of %d\n", (long long)(nSize >> 20), kRounds);
        printf("%-22s %9s %9s %11s %11s\n", "", "wall s", "cpu s", "wall/curl", "cpu/curl");
        auto row = [&](const char* szName, const Result& r) {
            // The lower bound on curl's CPU time prevents a division by zero. With 0.6 s against
            // curl's 0.4 s the last column shows 1.50.
            printf("%-22s %9.3f %9.3f %11.2f %11.2f%s\n", szName, r.dWall, r.dCpu, r.dWall / curl.dWall,
                   r.dCpu / std::max(curl.dCpu, 1e-6), r.bOk ? "" : "  (short transfer)");
        };
        row("curl CLI", curl);
        row("CDownHttpWeb (curl)", web);
        row("CDownHttpLib (httplib)", lib);
        nRet = curl.bOk && web.bOk && lib.bOk ? 0 : 1;
    }
    kill(nServer, SIGTERM);
    // Waits for the server to end before the folder with its log and document root is deleted.
    waitpid(nServer, nullptr, 0);
    RunChild({"rm", "-rf", strDir});
    return nRet;
}
