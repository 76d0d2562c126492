// Thumbnail of a 1080p H.264 clip (seek to 10 s, first bright frame, 160 x 96
// JPEG), wall time beside the ffmpeg CLI's
// `ffmpeg -ss 10 -i f -frames:v 1 -s 160x96 t.jpg`.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchTemp.h"
#include "engine/player/BVMediaInfo.h"

namespace {

std::string TempPath(const char* name)
{
    return benchtmp::CacheFolder() + "/" + name;
}

std::string ClipPath()
{
    // The clip is kept in the cache folder under a fixed name. Only its existence is checked, so a
    // change to the ffmpeg arguments takes effect only once the old file is gone.
    std::string path = TempPath("bench_thumb_1080p.mp4");
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // 20 s at 25 fps gives 500 frames, so the seek to 10 s lands mid-clip with pictures left
        // to search.
        std::string cmd = "ffmpeg -nostdin -y -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 "
                          "-t 20 -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + path + "'";
        if (std::system(cmd.c_str()) != 0)
            return "";
    }
    return path;
}

void BM_OwnThumbnail(benchmark::State& state)
{
    std::string clip = ClipPath();
    if (clip.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        uint8_t* out = nullptr;
        int32_t n = MakeThumbnail(clip.c_str(), &out);
        // Zero and negative answers both count as failure; the loop ends at once, since the run is
        // already marked as skipped.
        if (n <= 0) {
            state.SkipWithError("no thumbnail");
            break;
        }
        bytes = n;
        // The JPEG buffer passes to the caller, which frees it with delete[] in every round.
        delete[] out;
    }
    state.counters["jpeg_bytes"] = double(bytes);
}
BENCHMARK(BM_OwnThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegCli(benchmark::State& state)
{
    std::string clip = ClipPath();
    std::string out = TempPath("bench_thumb_cli.jpg");
    // With -ss ahead of -i, ffmpeg seeks in the input instead of decoding the first 10 s.
    std::string cmd = "ffmpeg -nostdin -y -hide_banner -loglevel error -ss 10 -i '" + clip +
                      "' -frames:v 1 -s 160x96 '" + out + "'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    }
}
// Real time is needed because the work runs in a child process.
BENCHMARK(BM_FfmpegCli)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
