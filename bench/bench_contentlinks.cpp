// The lesson link check over 2,000 links of a content tree, every link a
// static file of the local site on loopback, beside a sequential
// `curl -s -r 0-31` loop over the same URLs (one process per link, as a shell
// loop does) and one curl process walking the same list. Links per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/BenchRatio.h"
#include "foundation/BVLog.h"
#include "score/tools/CDavaContentTools.h"
#include "tools/olvar-site/Site.h"

namespace fs = std::filesystem;

namespace {

// Builds one temporary tree on first use and times three ways of checking the same links in it.
// Fixture starts the site, writes the images and the JSON files that name them, and records each
// address both in urls and in a curl config file. Each benchmark gets it through Shared, gives up
// if ok is false, and passes its run to Timed, which skips the benchmark when a run reports
// failure.
constexpr int kLinks = 2000;
constexpr int kFiles = 20;  // content files the links are spread over

struct Fixture
{
    Fixture()
    {
        // The process id keeps two runs at the same time out of each other's folder.
        dir = (fs::temp_directory_path() / ("olvar-bench-links-" + std::to_string(getpid()))).string();
        fs::create_directories(dir + "/site/c");
        fs::create_directories(dir + "/tree");
        olvar::site::SiteOptions opt;
        opt.root = dir + "/site";
        ok = site.Start(opt) != 0;
        if (!ok)
            return;
        const std::string strBody(4096, 'x');
        std::ofstream list(dir + "/urls.txt");
        for (int f = 0; f < kFiles; f++) {
            std::string strJson = "{\"items\":[";
            // Each file gets 2000 / 20 = 100 links, and file 3 with i = 5 names p305.png, so no
            // name repeats. kLinks must stay a multiple of kFiles, or fewer links exist than the
            // rate counts.
            for (int i = 0; i < kLinks / kFiles; i++) {
                std::string strName = "p" + std::to_string(f * (kLinks / kFiles) + i) + ".png";
                std::ofstream(dir + "/site/c/" + strName) << strBody;
                strJson += std::string(i ? "," : "") + "{\"imageFile\":\"" + strName + "\"}";
                urls.push_back(site.Url("/c/" + strName));
                // curl pairs each url with its own output line. The stream closes when the
                // constructor ends, so the list is complete before a benchmark reads it.
                list << "url = \"" << urls.back() << "\"\noutput = \"/dev/null\"\n";
            }
            std::ofstream(dir + "/tree/l" + std::to_string(f) + ".json") << strJson << "]}";
        }
    }
    ~Fixture()
    {
        // The site stops before its files go. The error_code form keeps a failed removal from
        // throwing out of the destructor.
        site.Stop();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string dir;
    olvar::site::Site site;
    std::vector<std::string> urls;
    bool ok = false;
};

Fixture& Shared()
{
    static Fixture f;
    return f;
}

template <class F> void Timed(benchmark::State& state, F&& fn)
{
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!fn()) {
            state.SkipWithError("run failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // The rate divides by the summed manual time: three iterations count 6,000 links.
    state.counters["links/s"] = benchmark::Counter(double(kLinks) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void OursCheckLinks(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ok)
        return state.SkipWithError("no site");
    g_nBVLogLevel.store(BV_LOG_WARN);  // no log line per link
    Timed(state, [&] {
        CDavaContentTools tools(nullptr);
        tools.m_strHttpBase = f.site.Url("/c/");
        tools.CheckLinksInFolder(f.dir + "/tree/");
        return tools.m_nMissed == 0;
    });
}

void PeerCurlLoop(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ok)
        return state.SkipWithError("no site");
    Timed(state, [&] {
        // With -f an HTTP error gives a nonzero exit, so the first bad link ends the run.
        for (const std::string& strUrl : f.urls)
            if (std::system(("curl -s -f -r 0-31 -o /dev/null '" + strUrl + "'").c_str()) != 0)
                return false;
        return true;
    });
}

void PeerCurlOneProcess(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ok)
        return state.SkipWithError("no site");
    // Process start is paid once here, and curl can reuse its connection between links.
    Timed(state, [&] { return std::system(("curl -s -f -r 0-31 -K '" + f.dir + "/urls.txt'").c_str()) == 0; });
}

}  // namespace

BENCHMARK(OursCheckLinks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PeerCurlLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PeerCurlOneProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {{"OursCheckLinks", "PeerCurlLoop"}, {"OursCheckLinks", "PeerCurlOneProcess"}});
}
