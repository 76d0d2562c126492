// The HLS source playing a 2-minute VOD from a loopback server (time to the
// first video packet, time to the end of both streams) beside
// `ffmpeg -v quiet -i URL -c copy -f null -`, and CAes128Dec beside
// `openssl enc -d -aes-128-cbc` on 256 MB.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchTemp.h"
#include "foundation/BVDefine.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "media/containers/BVPacket.h"
#include "media/containers/CAes128Dec.h"
#include "media/net/CDownHttpCurl.h"
#include "media/containers/CSourceHls.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Slurps the whole file in binary mode. A file that cannot be opened yields an empty string, not
// an error.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fractional milliseconds on the steady clock, so a change of the wall clock during a run cannot
// bend a result.
double MsSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string MakeTemp()
{
    return benchtmp::TempFolder("hlssrc");
}

// A 120 s H.264/AAC VOD in 2 s segments, served from memory-cached files.
struct Vod
{
    std::string root;
    httplib::Server srv;
    // Joinable only when the constructor got as far as starting the server; the destructor relies
    // on that to know whether there is anything to stop.
    std::thread th;
    int port = 0;
    // Stays false on every early return of the constructor. Both VOD benchmarks test it and skip
    // with an error.
    bool ok = false;

    Vod()
    {
        root = MakeTemp();
        if (root.empty())
            return;
        // At 25 frames a second, -g 50 forces a key frame at least every 2 s, which matches
        // -hls_time 2, so segments can be cut on time: 120 s gives about 60 segments and 3,000
        // frames. -nostdin keeps ffmpeg from reading the terminal.
        std::string cmd = "cd '" + root + "' && ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=640x360:rate=25"
                          " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 120 -c:v libx264 -preset veryfast"
                          " -pix_fmt yuv420p -c:a aac -g 50 -f hls -hls_time 2 -hls_playlist_type vod"
                          " -hls_segment_filename seg%03d.ts index.m3u8";
        if (std::system(cmd.c_str()) != 0)
            return;
        srv.set_mount_point("/", root);
        // Binding comes before the thread starts, so the port is already known here;
        // listen_after_bind then blocks for the server's whole life and needs a thread of its own.
        port = srv.bind_to_any_port("127.0.0.1");
        th = std::thread([this] { srv.listen_after_bind(); });
        // Waits for the server to come up, at most 500 naps of 2 ms, about one second.
        for (int i = 0; i < 500 && !srv.is_running(); ++i)
            SleepMs(2);
        ok = srv.is_running();
    }
    ~Vod()
    {
        // stop() makes listen_after_bind return; without it the join would never end.
        if (th.joinable()) {
            srv.stop();
            th.join();
        }
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/index.m3u8"; }
};

// Built on the first call and shared by both VOD benchmarks, which call it before their timed
// loops, so encoding is never part of a measurement. It is torn down at program exit.
Vod& GetVod()
{
    static Vod v;
    return v;
}

// Notes the first video packet and the end marks of both streams.
struct TimingSink : IBVData
{
    // Must be set before the source is opened, since the first packet's time is measured from it.
    Clock::time_point t0;
    // A negative value means no video packet yet. The fields are atomic because the benchmark loop
    // reads them while packets may still be arriving.
    std::atomic<double> dFirstVideo{-1};
    std::atomic<int> nEnds{0};
    std::atomic<int64_t> llPackets{0};
    int32_t OnPacket(BVPacket* p) override
    {
        uint32_t f = p->m_uFlags;
        // The end mark is tested first, so an end packet never counts as video. Only packets with
        // no flag at all or just the key flag are counted; a video packet carrying some other flag
        // is ignored.
        if (f & BV_PKT_END)
            nEnds++;
        else if ((f == 0 || f == BV_PKT_KEY) && p->m_nStreamType == BV_STREAM_VIDEO) {
            llPackets++;
            if (dFirstVideo.load() < 0)
                dFirstVideo = MsSince(t0);
        }
        return BV_OK;
    }
};

// The feeder's part: the playlist on a main channel, then PullNext.
void HlsSource_Vod2Min(benchmark::State& state)
{
    Vod& v = GetVod();
    if (!v.ok) {
        state.SkipWithError("no VOD tree");
        return;
    }
    double dFirst = 0, dTotal = 0;
    int64_t llPackets = 0;
    for (auto _ : state) {
        CBaseInst inst;
        inst.SetStatus(BV_STATUS_PLAYING);
        // Lives outside the inner block, so it outlasts the source that holds its address, and its
        // values can still be read after teardown.
        TimingSink sink;
        sink.t0 = Clock::now();
        {
            // The source is declared before the channel that delivers to it; destruction runs in
            // reverse, so the channel goes first.
            CSourceHls hls(&inst, &sink);
            CDownHttpCurl main(&inst, &hls);
            main.Open(v.Url().c_str(), nullptr, 0, 0, 0);
            // Normally ends once both streams have sent their end mark. The limit of 120,000 ms
            // keeps a stalled source from hanging the run.
            while (sink.nEnds.load() < 2 && MsSince(sink.t0) < 120000) {
                std::string strUrl;
                void* pChannel = nullptr;
                int32_t nKind = 0;
                if (hls.PullNext(&strUrl, &pChannel, &nKind) != BV_OK)
                    SleepMs(1);
            }
            // Taken before Stop and the destructors, so total_ms leaves out the teardown that the
            // benchmark's own time includes.
            dTotal = MsSince(sink.t0);
            main.Stop();
        }
        dFirst = sink.dFirstVideo;
        llPackets = sink.llPackets;
        if (sink.nEnds.load() < 2)
            state.SkipWithError("the streams did not end");
    }
    state.counters["first_video_ms"] = dFirst;
    state.counters["total_ms"] = dTotal;
    state.counters["video_packets"] = double(llPackets);
}

// ffmpeg's time to its first video packet: the same command cut after one frame.
void FfmpegCopy_Vod2Min(benchmark::State& state)
{
    Vod& v = GetVod();
    if (!v.ok) {
        state.SkipWithError("no VOD tree");
        return;
    }
    double dFirst = 0, dTotal = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Process start-up is part of this figure. Input from /dev/null keeps ffmpeg away from the
        // terminal.
        std::string first = "ffmpeg -v quiet -i " + v.Url() + " -map 0:v -c copy -frames:v 1 -f null - </dev/null";
        if (std::system(first.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
        dFirst = MsSince(t0);
        // The clock restarts, so total_ms covers the second command alone, while the benchmark's
        // own time spans both.
        t0 = Clock::now();
        std::string all = "ffmpeg -v quiet -i " + v.Url() + " -c copy -f null - </dev/null";
        if (std::system(all.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
        dTotal = MsSince(t0);
    }
    state.counters["first_video_ms"] = dFirst;
    state.counters["total_ms"] = dTotal;
}

// 256 MB of random bytes encrypted once by the openssl CLI.
struct Cipher
{
    std::string root, plain, enc;
    // 32 hex digits for 16 bytes: the openssl command takes the text as it is, the decoder gets it
    // converted to bytes.
    const std::string key = "000102030405060708090a0b0c0d0e0f";
    const std::string iv = "f0e0d0c0b0a090807060504030201000";
    bool ok = false;
    // 268,435,456 bytes, a multiple of the 16-byte block, so openssl's default padding adds one
    // whole block and the ciphertext is 268,435,472 bytes long.
    static constexpr size_t kSize = size_t(256) << 20;

    Cipher()
    {
        root = MakeTemp();
        if (root.empty())
            return;
        plain = root + "/plain.bin";
        enc = root + "/cipher.bin";
        {
            // The inner scope closes the stream, and so flushes it, before openssl reads the file.
            // The fixed seed gives the same bytes on every run.
            std::ofstream out(plain, std::ios::binary);
            std::mt19937_64 rng(7);
            // 131,072 words of 8 bytes are 1 MiB, so the loop below writes 256 blocks.
            std::vector<uint64_t> block(1 << 17);
            for (size_t done = 0; done < kSize; done += block.size() * 8) {
                for (uint64_t& x : block)
                    x = rng();
                out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
            }
        }
        std::string cmd = "openssl enc -aes-128-cbc -K " + key + " -iv " + iv + " -in " + plain + " -out " + enc;
        ok = std::system(cmd.c_str()) == 0;
    }
    ~Cipher()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Cipher& GetCipher()
{
    static Cipher c;
    return c;
}

// In 1 MiB pieces, as the HLS source feeds it.
void Aes128Dec_256MB(benchmark::State& state)
{
    Cipher& c = GetCipher();
    if (!c.ok) {
        state.SkipWithError("no ciphertext");
        return;
    }
    // Loaded before the loop, so disk reads stay out of the decoder's time.
    std::string data = ReadAll(c.enc);
    std::vector<uint8_t> key(16);
    // Two hex digits make one byte: for i = 10, substr(20, 2) is "0a", which gives 10.
    for (size_t i = 0; i < 16; i++)
        key[i] = uint8_t(std::stoi(c.key.substr(i * 2, 2), nullptr, 16));
    std::vector<uint8_t> out((1 << 20) + 16);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
    int64_t llOut = 0;
    for (auto _ : state) {
        // A new decoder per pass, because CBC chains each block to the one before and every pass
        // starts again from the IV.
        CAes128Dec dec;
        dec.Init(key.data(), c.iv.c_str());
        llOut = 0;
        // The ciphertext makes 256 full pieces and a last one of 16 bytes, the padding block.
        for (size_t off = 0; off < data.size(); off += 1 << 20) {
            int32_t n = int32_t(std::min<size_t>(1 << 20, data.size() - off));
            llOut += dec.Decrypt(p + off, n, out.data());
        }
        // The empty call closes the stream; whatever it still returns belongs to the total.
        llOut += dec.Decrypt(nullptr, 0, out.data());
    }
    // The total matches only if the padding has been removed.
    if (llOut != int64_t(Cipher::kSize))
        state.SkipWithError("wrong plaintext length");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void OpensslEnc_256MB(benchmark::State& state)
{
    Cipher& c = GetCipher();
    if (!c.ok) {
        state.SkipWithError("no ciphertext");
        return;
    }
    // This time includes starting the process and reading the file.
    std::string cmd = "openssl enc -d -aes-128-cbc -K " + c.key + " -iv " + c.iv + " -in " + c.enc + " -out /dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("openssl failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(c.enc)));
}

}  // namespace

// Real time is used because much of the work happens in other threads or processes, which this
// thread's CPU time would miss.
BENCHMARK(HlsSource_Vod2Min)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(FfmpegCopy_Vod2Min)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(Aes128Dec_256MB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(OpensslEnc_256MB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
