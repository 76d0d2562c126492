// Own MP4 demuxer against the ffmpeg CLI (-c copy -f null) and ffprobe
// -show_packets on one 2-hour 320x240 H.264/AAC file: open (moov parse) time
// and samples per second for open plus delivery of every packet.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/BenchTemp.h"
#include "media/containers/CBMp4File.h"

namespace {

namespace fs = std::filesystem;

// Made once (about two minutes) and kept in the temp folder between runs.
const std::string& BenchFile()
{
    // The lambda runs on the first call, and later calls return the stored path. That path is
    // returned even if the encode failed; BenchBytes() then reads nothing, and Open() answers -1
    // on the empty buffer.
    static std::string path = [] {
        fs::path dir = benchtmp::CacheFolder();
        fs::create_directories(dir);
        fs::path f = dir / "h264aac_2h_320x240.mp4";
        if (!fs::exists(f)) {
            // The encode goes to a second name in the same folder and is renamed once ffmpeg exits
            // with 0, so an interrupted run leaves no partial file that the exists() check would
            // accept next time.
            fs::path tmp = dir / "making.mp4";
            std::string cmd =
                "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=320x240:rate=25:duration=7200 "
                "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=7200 -c:v libx264 -preset ultrafast "
                "-pix_fmt yuv420p -c:a aac -b:a 32k '" + tmp.string() + "'";
            if (std::system(cmd.c_str()) == 0)
                fs::rename(tmp, f);
        }
        return f.string();
    }();
    return path;
}

const std::string& BenchBytes()
{
    // The whole file is held in memory. Callers fetch it ahead of their timed loops, which keeps
    // disk reads out of our own figures.
    static std::string bytes = [] {
        std::ifstream in(BenchFile(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }();
    return bytes;
}

int CountSample(void* user, BVMp4Sample* s)
{
    ++*static_cast<int64_t*>(user);
    benchmark::DoNotOptimize(s->m_pData);
    return 0;
}

// Opens from the bytes in 1 MiB blocks as the feeder does; answers the
// position to feed from.
int64_t Open(CBMp4File& f, const std::string& bytes)
{
    const int32_t block = 1 << 20;
    int64_t pos = 0;
    while (pos < (int64_t)bytes.size()) {
        // The last block is cut to what is left: 2.5 MiB would go in as 1, 1 and 0.5 MiB.
        int32_t n = (int32_t)std::min<int64_t>(block, (int64_t)bytes.size() - pos);
        int64_t out = 0;
        int rc = f.OpenHeader((const uint8_t*)bytes.data() + pos, n, &out);
        // Here the demuxer names the absolute offset it wants next, so reading jumps there instead
        // of going on with the following block. An offset at or past the end stops the loop and
        // gives -1.
        if (rc == BV_MP4_NOTFOUND) {
            f.SetReadPos(out);
            pos = out;
        } else if (rc == BV_MP4_MOREDATA) {
            pos += n;
        } else if (rc == 0) {
            return pos + n;
        } else {
            return -1;
        }
    }
    return -1;
}

void Mp4_OwnOpen(benchmark::State& state)
{
    const std::string& bytes = BenchBytes();
    for (auto _ : state) {
        CBMp4File f;
        f.m_bKeepAsStored = true;
        if (Open(f, bytes) < 0)
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(f.GetSamples().size());
    }
}

void Mp4_OwnOpenAndDeliver(benchmark::State& state)
{
    const std::string& bytes = BenchBytes();
    // CountSample adds to this through the user pointer across all iterations, so the sum is
    // already the total and isn't multiplied by the iteration count as in RunPeer().
    int64_t samples = 0;
    for (auto _ : state) {
        CBMp4File f;
        f.m_bKeepAsStored = true;
        f.SetCallback(&samples, CountSample);
        if (Open(f, bytes) < 0) {
            state.SkipWithError("open failed");
            break;
        }
        // Feeding starts at the byte position for time 0, not at the one Open() returned, and the
        // demuxer's read position is set to match before the first block.
        int64_t pos = f.GetBytePos(0);
        f.SetReadPos(pos);
        for (; pos < (int64_t)bytes.size(); pos += 1 << 20) {
            int32_t n = (int32_t)std::min<int64_t>(1 << 20, (int64_t)bytes.size() - pos);
            f.FeedData(pos, (const uint8_t*)bytes.data() + pos, n);
        }
    }
    state.SetItemsProcessed(samples);
    state.counters["samples/s"] = benchmark::Counter((double)samples, benchmark::Counter::kIsRate);
}

int64_t PacketCount()
{
    // Our own demuxer counts the samples once, and both peer rows use that number, so their rates
    // share one basis. A failed open gives 0.
    static int64_t n = [] {
        CBMp4File f;
        if (Open(f, BenchBytes()) < 0)
            return (int64_t)0;
        return (int64_t)f.GetSamples().size();
    }();
    return n;
}

void RunPeer(benchmark::State& state, const std::string& cmd)
{
    // Taken before the loop so that the first call's parse isn't timed.
    int64_t packets = PacketCount();
    for (auto _ : state) {
        // Each iteration includes starting a shell and the tool, and the tool's own reading of the
        // file.
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("peer failed");
    }
    state.SetItemsProcessed(packets * (int64_t)state.iterations());
    state.counters["samples/s"] =
        benchmark::Counter((double)(packets * (int64_t)state.iterations()), benchmark::Counter::kIsRate);
}

void Mp4_FFmpegCopyNull(benchmark::State& state)
{
    // Stream copy into the null muxer demuxes each packet without decoding it or writing a file.
    RunPeer(state, "ffmpeg -nostdin -v quiet -i '" + BenchFile() + "' -c copy -f null -");
}

void Mp4_FFprobeShowPackets(benchmark::State& state)
{
    // The packet text is still formatted, and that cost counts; the shell discards the output.
    RunPeer(state, "ffprobe -v quiet -show_packets '" + BenchFile() + "' > /dev/null");
}

}  // namespace

BENCHMARK(Mp4_OwnOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Mp4_OwnOpenAndDeliver)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is needed here because the work happens in child processes, which this process's CPU
// time leaves out.
BENCHMARK(Mp4_FFmpegCopyNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(Mp4_FFprobeShowPackets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
