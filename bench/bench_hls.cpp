// CDownHls copying a 300-segment VOD from a loopback server that adds 50 ms
// to every request, beside `ffmpeg -i URL -c copy` and 16 parallel curl
// processes fetching the same segments.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchTemp.h"
#include "foundation/BVUtilTime.h"
#include "services/CDownHls.h"

namespace fs = std::filesystem;

namespace {

// Also the clip length in seconds, as each segment lasts one second.
constexpr int kSegments = 300;
constexpr int kDelayMs = 50;

// Reads in binary so segment bytes stay unchanged. A file that can't be opened gives an empty
// string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Source
{
    std::string root;
    httplib::Server srv;
    std::thread th;
    int port = 0;
    std::vector<std::string> segments;
    // Set last in the constructor; a failed temp folder or ffmpeg run leaves it false and the
    // benchmarks skip.
    bool ok = false;

    Source()
    {
        root = benchtmp::TempFolder("hls");
        if (root.empty())
            return;
        fs::create_directories(root + "/src");
        // At 25 pictures a second, -g 25 puts a keyframe at each second, where -hls_time 1 can
        // cut: 300 s become 300 segments.
        std::string cmd = "ffmpeg -nostdin -y -hide_banner -loglevel error -f lavfi -i testsrc2=size=320x180:rate=25 -t " +
                          std::to_string(kSegments) +
                          " -c:v libx264 -preset ultrafast -g 25 -f hls -hls_time 1 -hls_playlist_type vod"
                          " -hls_segment_filename '" +
                          root + "/src/seg%03d.ts' '" + root + "/src/index.m3u8'";
        if (std::system(cmd.c_str()) != 0)
            return;
        std::istringstream ss(ReadAll(root + "/src/index.m3u8"));
        for (std::string l; std::getline(ss, l);) {
            // In a playlist, lines starting with # are tags or comments; the others are the
            // segment names, kept for the curl list.
            if (!l.empty() && l[0] != '#')
                segments.push_back(l);
        }
        // Each request sleeps in its worker thread, so 48 workers let that many delays overlap.
        // The 16 curl processes stay below this limit. The server takes ownership of the pool.
        srv.new_task_queue = [] { return new httplib::ThreadPool(48); };
        srv.Get("/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            // Comes before the path check, so a 404 is delayed as well.
            SleepMs(kDelayMs);
            std::string file = root + "/src" + req.path;
            if (req.path.find("..") != std::string::npos || !fs::is_regular_file(file)) {
                res.status = 404;
                return;
            }
            res.set_content(ReadAll(file), "application/octet-stream");
        });
        // Binding here, ahead of the thread, makes the port known before listening starts.
        port = srv.bind_to_any_port("127.0.0.1");
        th = std::thread([this] { srv.listen_after_bind(); });
        for (int i = 0; i < 500 && !srv.is_running(); ++i)
            SleepMs(2);
        ok = srv.is_running() && (int)segments.size() >= kSegments;
    }
    ~Source()
    {
        // The thread exists only if the constructor got past ffmpeg. It is joined before the
        // folder goes, since its handlers read files there.
        if (th.joinable()) {
            srv.stop();
            th.join();
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The path must start with a slash, as it follows the port directly.
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

Source& GetSource()
{
    static Source s;
    return s;
}

void Hls_Olvar(benchmark::State& state)
{
    Source& s = GetSource();
    if (!s.ok) {
        state.SkipWithError("no source");
        return;
    }
    int run = 0;
    for (auto _ : state) {
        CDownHls hls(nullptr);
        std::string url = s.Url("/index.m3u8");
        // A new output folder per run keeps an earlier run's index from satisfying the check
        // below.
        std::string out = s.root + "/olvar" + std::to_string(run++);
        hls.AddTask(url.c_str(), out.c_str());
        // Polling adds up to about 5 ms to the measured time. The loop ends once the finished list
        // has an entry.
        while (hls.GetFinished().empty())
            SleepMs(5);
        if (!fs::exists(out + "/index.m3u8"))
            state.SkipWithError("no index written");
    }
}

void Hls_FfmpegCopy(benchmark::State& state)
{
    Source& s = GetSource();
    if (!s.ok) {
        state.SkipWithError("no source");
        return;
    }
    for (auto _ : state) {
        std::string cmd = "ffmpeg -nostdin -y -hide_banner -loglevel error -i '" + s.Url("/index.m3u8") +
                          "' -c copy -f mpegts '" + s.root + "/ffmpeg.ts'";
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
    }
}

void Hls_Curl16(benchmark::State& state)
{
    Source& s = GetSource();
    if (!s.ok) {
        state.SkipWithError("no source");
        return;
    }
    // The URL list is written before timing starts, and the scope closes the stream so xargs finds
    // the complete file.
    std::string list = s.root + "/urls.txt";
    {
        std::ofstream out(list);
        for (const std::string& seg : s.segments)
            out << s.Url("/" + seg) << "\n";
    }
    fs::create_directories(s.root + "/curl");
    for (auto _ : state) {
        // The playlist is fetched first, then xargs starts one curl per URL, 16 at a time. -O
        // saves under the URL's file name in the current folder, hence the cd. The delay sets a
        // floor: 300 segments need 19 rounds of 50 ms, 950 ms, plus 50 ms for the playlist.
        std::string cmd = "cd '" + s.root + "/curl' && curl -s -S '" + s.Url("/index.m3u8") +
                          "' -o index.m3u8 && xargs -P 16 -n 1 curl -s -S -O < '" + list + "'";
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("curl failed");
    }
}

}  // namespace

// Real time is needed here: the waiting and copying happen in other threads or child processes,
// which the benchmark thread's CPU time would miss.
BENCHMARK(Hls_Olvar)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(Hls_FfmpegCopy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(Hls_Curl16)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
