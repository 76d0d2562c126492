// Own MPEG-TS and FLV sources against the ffmpeg CLI (-c copy -f null) on the
// same 1-hour 320x240 H.264/AAC content: transport packets (188 bytes) per
// second for TS, tags per second for FLV, from the bytes in memory handed over
// in 1 MiB blocks as the feeder does, to the last packet at the sink.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/BenchTemp.h"
#include "media/net/BVDownData.h"
#include "media/containers/CSourceBts.h"
#include "media/containers/CSourceFlv.h"

namespace {

namespace fs = std::filesystem;

const int32_t kBlock = 1 << 20;

// Made once and kept in the temp folder between runs: one encode, two remuxes.
std::string BenchFile(const char* szExt)
{
    fs::path dir = benchtmp::CacheFolder();
    fs::create_directories(dir);
    fs::path src = dir / "h264aac_1h_320x240.mp4";
    if (!fs::exists(src)) {
        fs::path tmp = dir / "making_1h.mp4";
        std::string cmd =
            "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=320x240:rate=25:duration=3600 "
            "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3600 -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p -g 50 -c:a aac -b:a 32k '" + tmp.string() + "'";
        if (std::system(cmd.c_str()) == 0)
            fs::rename(tmp, src);
    }
    fs::path f = dir / (std::string("h264aac_1h_320x240.") + szExt);
    if (!fs::exists(f)) {
        fs::path tmp = dir / (std::string("making_1h.") + szExt);
        std::string cmd = "ffmpeg -nostdin -y -loglevel error -i '" + src.string() + "' -c copy '" + tmp.string() + "'";
        if (std::system(cmd.c_str()) == 0)
            fs::rename(tmp, f);
    }
    return f.string();
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const std::string& TsBytes()
{
    static std::string s = ReadAll(BenchFile("ts"));
    return s;
}

const std::string& FlvBytes()
{
    static std::string s = ReadAll(BenchFile("flv"));
    return s;
}

struct CountSink : IBVData
{
    std::atomic<int64_t> nMedia{0};
    std::atomic<int> nEnds{0};
    int32_t OnPacket(BVPacket* p) override
    {
        if (p->m_uFlags & BV_PKT_END)
            nEnds++;
        else if (!(p->m_uFlags & BV_PKT_CONFIG))
            nMedia++;
        benchmark::DoNotOptimize(p->m_pData);
        return BV_OK;
    }
};

// Feeds the bytes as a download would; answers the media packets delivered.
int64_t Feed(CSourceBase& src, CountSink& sink, const std::string& bytes, bool bPull)
{
    int64_t pos = 0;
    size_t off = 0;
    int32_t rc = BV_ERR_MOREDATA;
    while (rc == BV_ERR_MOREDATA && off < bytes.size()) {
        int32_t n = (int32_t)std::min<size_t>(kBlock, bytes.size() - off);
        rc = src.OpenHeader((const uint8_t*)bytes.data() + off, n, &pos);
        off += (size_t)n;
    }
    if (rc != BV_OK)
        return -1;
    for (; off < bytes.size(); off += kBlock) {
        BVDownData d{};
        d.pData = (uint8_t*)bytes.data() + off;
        d.nSize = (int32_t)std::min<size_t>(kBlock, bytes.size() - off);
        d.nPos = (int64_t)off;
        d.nTotal = (int64_t)bytes.size();
        src.FillData(&d);
    }
    BVDownData end{};
    end.nFlags = BV_FLAG_FINISHED;
    end.nPos = end.nTotal = (int64_t)bytes.size();
    src.FillData(&end);
    // The TS source queues its records for the feeder's pulls.
    while (bPull && sink.nEnds == 0) {
        src.PullNext(nullptr, nullptr, nullptr);
        std::this_thread::yield();
    }
    return sink.nMedia;
}

void Ts_Own(benchmark::State& state)
{
    const std::string& bytes = TsBytes();
    int64_t nMedia = 0;
    for (auto _ : state) {
        CountSink sink;
        CSourceBts src(nullptr, &sink);
        nMedia = Feed(src, sink, bytes, true);
        if (nMedia <= 0)
            state.SkipWithError("feed failed");
    }
    int64_t nTs = (int64_t)(bytes.size() / 188) * (int64_t)state.iterations();
    state.counters["ts_pkts/s"] = benchmark::Counter((double)nTs, benchmark::Counter::kIsRate);
    state.counters["media_pkts"] = (double)nMedia;
}

void Flv_Own(benchmark::State& state)
{
    const std::string& bytes = FlvBytes();
    int64_t nMedia = 0;
    for (auto _ : state) {
        CountSink sink;
        CSourceFlv src(nullptr, &sink);
        src.SetUrl("http://bench/clip.flv", 0);  // a download: no scan of its own
        nMedia = Feed(src, sink, bytes, false);
        if (nMedia <= 0)
            state.SkipWithError("feed failed");
    }
    state.counters["tags/s"] = benchmark::Counter((double)(nMedia * (int64_t)state.iterations()),
                                                  benchmark::Counter::kIsRate);
    state.counters["media_pkts"] = (double)nMedia;
}

// The peer's rate in the same unit as ours (packets of the same file).
void RunPeer(benchmark::State& state, const std::string& cmd, double dUnits, const char* szCounter)
{
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("peer failed");
    }
    state.counters[szCounter] =
        benchmark::Counter(dUnits * (double)state.iterations(), benchmark::Counter::kIsRate);
}

void Ts_FFmpegCopyNull(benchmark::State& state)
{
    RunPeer(state, "ffmpeg -nostdin -v quiet -f mpegts -i '" + BenchFile("ts") + "' -c copy -f null -",
            (double)(TsBytes().size() / 188), "ts_pkts/s");
}

void Flv_FFmpegCopyNull(benchmark::State& state)
{
    // Our tag count of the same file is the unit.
    CountSink sink;
    CSourceFlv src(nullptr, &sink);
    src.SetUrl("http://bench/clip.flv", 0);
    double dTags = (double)Feed(src, sink, FlvBytes(), false);
    RunPeer(state, "ffmpeg -nostdin -v quiet -f flv -i '" + BenchFile("flv") + "' -c copy -f null -", dTags,
            "tags/s");
}

}  // namespace

BENCHMARK(Ts_Own)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(Ts_FFmpegCopyNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(Flv_Own)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(Flv_FFmpegCopyNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
