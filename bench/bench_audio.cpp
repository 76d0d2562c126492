// Audio stage beside the ffmpeg CLI:
// - TDStretch real-time factor on 44.1 kHz stereo at tempo 0.5, 1.5 and 2.0
//   against `ffmpeg -benchmark -i x.wav -af atempo=T -f null -`, with the
//   output length per input second and the pitch of the 1 kHz tone for both;
// - CPU seconds per minute of decoded, resampled and rendered AAC against
//   `ffmpeg -benchmark -i x.m4a -f null -`.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchTemp.h"
#include "engine/audio/CAudioDecFFMpeg.h"
#include "engine/audio/CAudioRndSdl.h"
#include "engine/audio/CFFMpegResample.h"
#include "bench/BenchRatio.h"
#include "engine/audio/TDStretch.h"
#include "tests/engine/AudioClip.h"

namespace {

// Times the engine's stretcher and AAC chain in this process and the ffmpeg CLI as a child
// process, on the same generated tones and with shared counter names. Clips are made on first use
// and kept for the run; an empty path marks a failed one, and each benchmark turns that into a
// skip. The two ffmpeg benchmarks and the AAC chain report CPU seconds as manual time, so waiting
// does not count. main then hands the engine and ffmpeg benchmarks over in pairs.
const int kRate = 44100;
const int kToneSeconds = 30;
const int kAacSeconds = 60;

std::string WorkDir()
{
    // The static runs its initialiser once, so both clips land in the same folder however often
    // this is called.
    static std::string dir = [] {
        return benchtmp::TempFolder("audio");
    }();
    return dir;
}

std::string Ffmpeg(const std::string& args)
{
    return "ffmpeg -hide_banner -loglevel error -y " + args;
}

// A 1 kHz tone made once by the ffmpeg CLI in the work folder.
std::string MakeTone(const std::string& name, int seconds, const std::string& codec)
{
    // Returns the path only when ffmpeg exits with 0. The callers keep the result in a static, so
    // a failure is remembered too and not tried again.
    std::string p = WorkDir() + "/" + name;
    std::string cmd = Ffmpeg("-f lavfi -i sine=frequency=1000:sample_rate=44100 -t " + std::to_string(seconds) +
                             " -ac 2 " + codec + " " + p);
    return system(cmd.c_str()) == 0 ? p : std::string();
}

const std::string& ToneWav()
{
    static std::string path = MakeTone("x.wav", kToneSeconds, "-c:a pcm_s16le");
    return path;
}

const std::string& ToneM4a()
{
    static std::string path = MakeTone("x.m4a", kAacSeconds, "-c:a aac -b:a 128k");
    return path;
}

std::string ReadAll(FILE* f)
{
    std::string s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}

// 16-bit PCM that an ffmpeg command line writes to standard output.
std::vector<int16_t> ReadPcm(const std::string& args)
{
    std::vector<int16_t> pcm;
    // Raw s16le has no header, so the bytes can be copied straight into int16_t on a little-endian
    // machine. The log level keeps messages to errors, and those go to stderr, not into the
    // samples.
    std::string cmd = "ffmpeg -hide_banner -loglevel error " + args + " -f s16le -";
    if (FILE* f = popen(cmd.c_str(), "r")) {
        std::string raw = ReadAll(f);
        pclose(f);
        // Two bytes make one sample. The division drops an odd last byte, and the copy length
        // comes from the rounded size, so it stays inside both buffers. No output gives an empty
        // vector.
        pcm.resize(raw.size() / 2);
        memcpy(pcm.data(), raw.data(), pcm.size() * 2);
    }
    return pcm;
}

// "bench: utime=0.123s stime=0.004s" from ffmpeg -benchmark.
double CpuSeconds(const std::string& log)
{
    // User and system time are added: the sample line above gives 0.123 + 0.004 = 0.127. Without a
    // bench line both stay 0, so a failed run reads as 0 seconds.
    double u = 0, s = 0;
    size_t p = log.find("bench: utime=");
    if (p != std::string::npos)
        sscanf(log.c_str() + p, "bench: utime=%lfs stime=%lfs", &u, &s);
    return u + s;
}

double RunFfmpegBenchmark(const std::string& args)
{
    // The bench line is logged on stderr at info level, hence the 2>&1 and no "-loglevel error"
    // here, which would hide it.
    std::string cmd = "ffmpeg -hide_banner -nostats -benchmark " + args + " -f null - 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return 0;
    std::string log = ReadAll(f);
    pclose(f);
    return CpuSeconds(log);
}

void StretchCounters(benchmark::State& state, const std::vector<int16_t>& out, double inSeconds)
{
    // Interleaved samples / 2 channels / rate gives seconds of output. At tempo 2.0, 30 s of input
    // becomes about 1323000 samples, or 15 s, so the counter shows 0.5; at tempo 0.5 it shows
    // about 2. The pitch should stay near 1000 Hz at each tempo.
    state.counters["out_s_per_in_s"] = (double)out.size() / 2 / kRate / inSeconds;
    state.counters["pitch_hz"] = testclip::ToneFreq(out, 2, kRate);
}

void TDStretch_Olvar(benchmark::State& state)
{
    float tempo = (float)state.range(0) / 10.0f;
    // The input is decoded before the timed loop, so reading the file and running ffmpeg cost the
    // stretcher nothing.
    std::vector<int16_t> in = ReadPcm("-i " + ToneWav());
    if (in.empty()) {
        state.SkipWithError("ffmpeg could not make the tone");
        return;
    }
    std::vector<int16_t> out;
    std::vector<int16_t> buf(8192 * 2);
    for (auto _ : state) {
        out.clear();
        // A new stretcher for each iteration keeps samples held from the previous pass out of this
        // one; its set-up is part of the timed work.
        TDStretch st;
        st.setParameters(kRate, 40, 15, 8);
        st.setChannels(2);
        st.setTempo(tempo);
        size_t frames = in.size() / 2;
        // Positions and counts are in stereo frames, so sample offsets are doubled. The position
        // moves by what process reports as taken, not by n, because a block may be accepted only
        // in part.
        for (size_t pos = 0; pos < frames;) {
            int n = (int)std::min<size_t>(2048, frames - pos);
            int taken = 0;
            // The output capacity is passed in bytes: 16384 samples * 2 = 32768, room for 8192
            // stereo frames.
            int got = st.process(in.data() + pos * 2, n, buf.data(), (int)buf.size() * 2, &taken);
            pos += taken;
            // Calls without input fetch output that is still waiting, until none is returned. At
            // tempo 0.5 a block yields about twice its length.
            while (got > 0) {
                out.insert(out.end(), buf.begin(), buf.begin() + got * 2);
                got = st.process(nullptr, 0, buf.data(), (int)buf.size() * 2);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    double inSeconds = (double)in.size() / 2 / kRate;
    // kIsRate divides the audio seconds of all iterations by the measured time: 10 passes over 30
    // s in 2 s give 150.
    state.counters["realtime_x"] =
        benchmark::Counter(inSeconds * (double)state.iterations(), benchmark::Counter::kIsRate);
    StretchCounters(state, out, inSeconds);
}

void TDStretch_FfmpegAtempo(benchmark::State& state)
{
    double tempo = (double)state.range(0) / 10.0;
    if (ToneWav().empty()) {
        state.SkipWithError("ffmpeg could not make the tone");
        return;
    }
    char filt[64];
    snprintf(filt, sizeof filt, "atempo=%.2f", tempo);
    double cpu = 0;
    for (auto _ : state) {
        double c = RunFfmpegBenchmark("-i " + ToneWav() + " -af " + filt);
        cpu += c;
        // ffmpeg's own CPU figure replaces wall time, so process start-up waits and disk waits
        // stay out of the result.
        state.SetIterationTime(c);
    }
    // Same meaning as in the engine's run: 3 iterations of 30 s in 0.9 CPU seconds give 100. The
    // test avoids a division by zero when no bench line was found.
    state.counters["realtime_x"] = cpu > 0 ? kToneSeconds * (double)state.iterations() / cpu : 0;
    // The timed runs discard their audio, so one more untimed run collects the samples for length
    // and pitch.
    std::vector<int16_t> out = ReadPcm("-i " + ToneWav() + " -af " + filt);
    StretchCounters(state, out, kToneSeconds);
}

// RUSAGE_SELF covers all threads of this process but not its children, so a difference of two
// readings includes any worker threads.
double ProcessCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// Decode, convert to 16-bit stereo and render (the callback's copy, pulled
// here directly so that the run does not wait for real time).
void AacPipeline_Olvar(benchmark::State& state)
{
    // The last argument 0 keeps a driver already set in the environment.
    setenv("SDL_AUDIODRIVER", "dummy", 0);  // the device itself is not used
    testclip::Clip clip;
    if (ToneM4a().empty() || !testclip::Load(ToneM4a(), clip)) {
        state.SkipWithError("no AAC clip");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        double c0 = ProcessCpuSeconds();
        // Decoder, resampler and renderer are new in each iteration, so opening them is counted.
        // Their destructors run after the CPU reading at the end and are not.
        CAudioDecFFMpeg dec(nullptr);
        dec.Open(&clip.info);
        CFFMpegResample rs(nullptr);
        CAudioRndSdl rnd(nullptr);
        rnd.Reserve(CAudioRndSdl::kStartBuffers);
        rnd.Start();
        rnd.SetDrain(true);
        AVFrame* out = av_frame_alloc();
        // Format, layout and sample count must be set before av_frame_get_buffer, which derives
        // the buffer size from them: 4096 * 2 channels * 2 bytes = 16384 bytes of audio.
        out->format = AV_SAMPLE_FMT_S16;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(&out->ch_layout, &stereo);
        out->sample_rate = kRate;
        out->nb_samples = 4096;
        av_frame_get_buffer(out, 32);
        std::vector<uint8_t> device(CAudioRndSdl::kCallbackSamples * 4);
        for (auto& d : clip.packets) {
            // The packet only points into the clip's data, which outlives the loop.
            BVPacket p;
            p.m_pData = d.data.data();
            p.m_nLength = (int32_t)d.data.size();
            p.m_llPts = d.pts;
            p.m_uFlags = BV_PKT_KEY;
            dec.SendPacket(&p);
            BVAudioFrame f;
            while (dec.ReceiveFrame(&f) == 0) {
                // Resample leaves the number of samples produced in this field, so the full
                // capacity is put back before the next call.
                out->nb_samples = 4096;
                if (rs.Resample(f.m_pFrame, out) == 0 && out->nb_samples > 0) {
                    // A full queue refuses the data. One callback's worth is then pulled out to
                    // make room and the same block is offered again, so nothing is dropped.
                    while (rnd.Queue(out->data[0], out->nb_samples * 4, f.m_llTime) == BV_ERR_AGAIN)
                        rnd.Fill(device.data(), (int32_t)device.size());
                }
                // The received frame belongs to this loop and is freed even when resampling fails
                // or gives no samples.
                av_frame_free(&f.m_pFrame);
            }
        }
        // Plays out what is still queued, so the copying of the last blocks is measured as well.
        while (rnd.GetQueued() > 0)
            rnd.Fill(device.data(), (int32_t)device.size());
        av_frame_free(&out);
        double c = ProcessCpuSeconds() - c0;
        cpu += c;
        state.SetIterationTime(c);
    }
    // Average per iteration, scaled to a minute. With a 60 s clip the factor is 1: 0.9 s over 3
    // iterations gives 0.3.
    state.counters["cpu_s_per_min"] = cpu / (double)state.iterations() * 60.0 / kAacSeconds;
}

void AacPipeline_Ffmpeg(benchmark::State& state)
{
    if (ToneM4a().empty()) {
        state.SkipWithError("no AAC clip");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        double c = RunFfmpegBenchmark("-i " + ToneM4a());
        cpu += c;
        state.SetIterationTime(c);
    }
    state.counters["cpu_s_per_min"] = cpu / (double)state.iterations() * 60.0 / kAacSeconds;
}

}  // namespace

// Tempo in tenths: 5 = 0.5, 15 = 1.5, 20 = 2.0.
BENCHMARK(TDStretch_Olvar)->Arg(5)->Arg(15)->Arg(20)->Unit(benchmark::kMillisecond);
// UseManualTime makes the library use the CPU seconds passed to SetIterationTime. Three fixed
// iterations bound the number of ffmpeg launches.
BENCHMARK(TDStretch_FfmpegAtempo)->Arg(5)->Arg(15)->Arg(20)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(AacPipeline_Olvar)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(AacPipeline_Ffmpeg)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv,
                         {{"TDStretch_Olvar", "TDStretch_FfmpegAtempo"}, {"AacPipeline_Olvar", "AacPipeline_Ffmpeg"}});
}
