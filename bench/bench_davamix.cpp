// The score mixer beside the ffmpeg CLI:
//   three 60 s 44.1 kHz AAC tracks mixed and stretched to speed 0.8 with a
//   null output, against `ffmpeg -i a -i b -i c -filter_complex
//   "amix=inputs=3:normalize=0,atempo=0.8" -f null -` (CPU seconds each);
//   and the start latency from Play to the first sound SDL's disk driver
//   writes (no peer: the figure itself).
#include "BenchRatio.h"
#include "BenchTemp.h"

#include "engine/audio/CAudioRndBase.h"
#include "foundation/CBaseClock.h"
#include "score/sound/CViewDavaAudio.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Measures mixing as CPU time and starting as an offset in captured sound. Tracks makes the inputs
// on first use, and each benchmark skips unless there are three. For the mixing, NullMixer puts
// CountRender in place of a device, so MixOnce can run in a tight loop, while the peer's figure is
// parsed from what ffmpeg prints. For the latency, a plain CViewDavaAudio plays through SDL's disk
// driver and the growing file is polled for its first nonzero sample.
constexpr int kSeconds = 60;

// A file that can't be opened reads as an empty string; the latency poll relies on this until the
// capture file exists.
std::string ReadFile(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Three tones made once by the ffmpeg CLI and kept in the bench cache.
const std::vector<std::string>& Tracks()
{
    // Runs once per process. If one command fails the list stays empty, so all the benchmarks here
    // skip.
    static std::vector<std::string> lst = [] {
        std::vector<std::string> v;
        int f[3] = {220, 330, 550};
        for (int i = 0; i < 3; ++i) {
            std::string p = benchtmp::CacheFolder() + "/davamix_" + std::to_string(i) + ".mp4";
            // A non-empty file in the cache is used as it is, so a new length, tone or bit rate
            // takes effect only once the old files are deleted.
            std::string cmd = "test -s " + p + " || ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=" +
                              std::to_string(f[i]) + ":sample_rate=44100 -t " + std::to_string(kSeconds) +
                              " -ac 2 -af volume=0.3 -c:a aac -b:a 128k -movflags +faststart " + p;
            if (system(cmd.c_str()) != 0)
                return std::vector<std::string>();
            v.push_back(p);
        }
        return v;
    }();
    return lst;
}

// User plus system time over all threads of the process, so work the mixer hands to other threads
// would count too.
double ProcessCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

double RunFfmpegBenchmark(const std::string& args)
{
    std::string cmd = "ffmpeg -hide_banner -nostats -benchmark " + args + " -f null - 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return 0;
    std::string log;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        log.append(buf, n);
    pclose(f);
    double u = 0, s = 0;
    size_t p = log.find("bench: utime=");
    if (p != std::string::npos)
        sscanf(log.c_str() + p, "bench: utime=%lfs stime=%lfs", &u, &s);
    return u + s;
}

// Answers the mixer with fixed values and ignores requests to seek or scroll; a benchmark changes
// only fSpeed.
struct Page : IDavaAudioPage
{
    float GetSpeed() override { return fSpeed; }
    bool IsBeatOn() override { return false; }
    std::vector<int32_t> GetBarStarts() override { return {}; }
    int32_t GetBeatLength() override { return 500; }
    int32_t GetBarLength() override { return 2000; }
    int32_t GetLoopEndBar() override { return -1; }
    int64_t GetLoopEndTime() override { return 0; }
    int32_t SeekAll(int64_t, int32_t) override { return 0; }
    void ScrollImageTo(int64_t) override {}
    int64_t GetResumePosition() override { return 0; }
    void ClearResumePosition() override {}
    void ShowDownloadWait(bool) override {}
    float fSpeed = 1.0f;
};

// Takes every block at once and counts its bytes: the run measures the mixing, not real time.
struct CountRender : CAudioRndBase
{
    CountRender() : CAudioRndBase(nullptr) {}
    int32_t Write(const BVAudioBlock* b) override
    {
        nBytes += b->m_nLength;
        return BV_OK;
    }
    int64_t nBytes = 0;
};

struct NullMixer : CViewDavaAudio
{
    using CViewDavaAudio::CViewDavaAudio;
    // pOut is a second pointer to the renderer handed over, kept to read nBytes while the mixer is
    // alive. It stays null if no renderer was asked for.
    CAudioRndBase* MakeRenderer() override { return pOut = new CountRender(); }
    CountRender* pOut = nullptr;
};

void AddTracks(CViewDavaAudio& mix)
{
    // The track list is changed only under the mixer's own lock.
    std::lock_guard<std::recursive_mutex> lk(mix.m_mtxMix);
    for (const std::string& p : Tracks()) {
        std::string bytes = ReadFile(p);
        auto* t = new CDavaAudioTrack();
        t->Open(p.c_str(), (const uint8_t*)bytes.data(), (int64_t)bytes.size());
        mix.m_lstTracks.emplace_back(t);
    }
}

void DavaMix_Olvar(benchmark::State& state)
{
    if (Tracks().size() != 3) {
        state.SkipWithError("ffmpeg could not make the tracks");
        return;
    }
    double cpu = 0, out = 0;
    for (auto _ : state) {
        // The page and the clock are declared before the mixer, so they outlive it; it is given
        // pointers to both.
        Page page;
        page.fSpeed = 0.8f;
        CBaseClock clock;
        NullMixer mix(nullptr);
        mix.SetPage(&page, &clock);
        AddTracks(mix);
        // The count starts after the tracks are opened, so reading the files is left out and
        // opening the output is included.
        double c0 = ProcessCpuSeconds();
        mix.OpenOutput();
        while (mix.MixOnce() != CViewDavaAudio::kMixEnd) {
        }
        double c = ProcessCpuSeconds() - c0;
        cpu += c;
        // 48,000 frames a second at 4 bytes each: 14,400,000 bytes are 75 s. The counter shows the
        // last iteration.
        out = mix.pOut ? (double)mix.pOut->nBytes / (48000.0 * 4) : 0;
        state.SetIterationTime(c);
    }
    // Seconds of track per CPU second: an average of 0.5 s gives 120.
    state.counters["realtime_x"] = kSeconds / (cpu / (double)state.iterations());
    state.counters["out_s"] = out;  // 60 s at speed 0.8: about 75 s of sound
}

void DavaMix_Ffmpeg(benchmark::State& state)
{
    if (Tracks().size() != 3) {
        state.SkipWithError("ffmpeg could not make the tracks");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const auto& t = Tracks();
        double c = RunFfmpegBenchmark("-i " + t[0] + " -i " + t[1] + " -i " + t[2] +
                                      " -filter_complex \"amix=inputs=3:normalize=0,atempo=0.8\"");
        cpu += c;
        // The iteration time is ffmpeg's own CPU time, not the wall time of the call, to match the
        // other side.
        state.SetIterationTime(c);
    }
    state.counters["realtime_x"] = kSeconds / (cpu / (double)state.iterations());
}

// Play to the first non-silent sample SDL's disk driver writes: the file
// starts when the device opens, so the sample's offset is the latency after it.
void DavaMix_StartLatency(benchmark::State& state)
{
    if (Tracks().size() != 3) {
        state.SkipWithError("ffmpeg could not make the tracks");
        return;
    }
    std::string raw = benchtmp::TempFolder("davamix") + "/capture.raw";
    // Both variables must be set before the device opens, and they stay set for the rest of the
    // process.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    double total = 0;
    for (auto _ : state) {
        // Sound left by the previous iteration would otherwise be found at once.
        remove(raw.c_str());
        Page page;
        CBaseClock clock;
        auto mix = std::make_unique<CViewDavaAudio>(nullptr);
        mix->SetPage(&page, &clock);
        AddTracks(*mix);
        auto t0 = std::chrono::steady_clock::now();
        mix->Play();
        double ms = -1;
        // Up to 400 waits of 10 ms, so at least 4 s pass before the run is given up as silent.
        for (int i = 0; i < 400 && ms < 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The whole file is read again each time, so k always counts from its start.
            std::string pcm = ReadFile(raw);
            const auto* p = (const int16_t*)pcm.data();
            for (size_t k = 0; k < pcm.size() / 2; ++k)
                if (p[k] != 0) {
                    // Two samples make a frame: k = 9600 is frame 4800, which is 100 ms at 48 kHz.
                    ms = (double)(k / 2) * 1000.0 / 48000.0;
                    break;
                }
        }
        // Taken before the mixer is destroyed, so closing down is not counted. It includes the
        // polling step, which is why the sample offset is the reported time.
        double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        mix.reset();
        if (ms < 0) {
            state.SkipWithError("no sound was captured");
            return;
        }
        total += ms;
        state.SetIterationTime(ms / 1000.0);
        state.counters["wall_to_seen_ms"] = wall;
    }
    state.counters["first_sound_ms"] = total / (double)state.iterations();
}

}  // namespace

BENCHMARK(DavaMix_Olvar)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(DavaMix_Ffmpeg)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(DavaMix_StartLatency)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {{"DavaMix_Olvar", "DavaMix_Ffmpeg"}});
}
