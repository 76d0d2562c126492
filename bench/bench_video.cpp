// Video path of a 1080p 30 s H.264 clip, frames drawn back to back:
// decode only, decode + RGBA conversion, and decode + upload + draw through
// the OpenGL renderer (conversion in the shader), beside the ffmpeg CLI's
// `-f null` runs with the same decoder thread count.
// Needs an X display for the GL case (xvfb-run scripts/bench.sh bench_video).
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench/BenchTemp.h"
#include "engine/video/CFFMpegResizeCC.h"
#include "engine/video/CFFMpegVideoEnc.h"
#include "engine/video/CVideoDecFFMpeg.h"
#include "engine/video/CVideoRndGlfw.h"
#include "foundation/CBaseInst.h"

namespace {

const char* kClip = "bench_1080p30s.mp4";

// The stream as the decoder takes it. data, pts and flags run in parallel, one entry per packet,
// with pts in milliseconds. info points into config, so config must not change or move once info
// is filled.
struct Media
{
    BVVideoInfo info;
    std::vector<uint8_t> config;
    std::vector<std::vector<uint8_t>> data;
    std::vector<int64_t> pts;
    std::vector<uint32_t> flags;
};

std::string ClipPath()
{
    std::string path = benchtmp::CacheFolder() + "/" + kClip;
    struct stat st;
    // An existing file is taken as it is, whatever arguments made it.
    if (stat(path.c_str(), &st) != 0) {
        std::string cmd = "ffmpeg -nostdin -y -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30 "
                          "-t 30 -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + path + "'";
        if (std::system(cmd.c_str()) != 0)
            return "";
    }
    return path;
}

// The whole video stream in memory, so reading the file is not timed.
const Media& LoadMedia()
{
    static Media media;
    // Filled data marks the clip as loaded. After a failure it stays empty, so callers get an
    // empty stream and the next call tries again.
    if (!media.data.empty())
        return media;
    AVFormatContext* fmt = nullptr;
    std::string path = ClipPath();
    if (path.empty() || avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return media;
    avformat_find_stream_info(fmt, nullptr);
    int idx = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVStream* st = fmt->streams[idx];
    // For H.264 in MP4 the parameter sets are in the extradata, not necessarily in the packets, so
    // the decoder needs this copy to open.
    media.config.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
    media.info.m_nCodec = BV_CODEC_H264;
    media.info.m_nWidth = st->codecpar->width;
    media.info.m_nHeight = st->codecpar->height;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == idx) {
            media.data.emplace_back(pkt->data, pkt->data + pkt->size);
            // From stream ticks to milliseconds: with a time base of 1/15360, a pts of 512 becomes
            // 33.
            media.pts.push_back(av_rescale_q(pkt->pts, st->time_base, AVRational{1, 1000}));
            media.flags.push_back((pkt->flags & AV_PKT_FLAG_KEY) ? BV_PKT_KEY : 0);
        }
        // The payload was copied above, so the packet's reference can be dropped before the next
        // read reuses the packet.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    // Set last, when config has its final size; the static Media keeps the pointer valid for later
    // callers.
    media.info.m_pConfig = media.config.data();
    media.info.m_nConfigLen = int32_t(media.config.size());
    return media;
}

// Decodes the whole stream; onFrame gets every picture. Answers the frame count.
template <typename F>
int DecodeAll(CVideoDecFFMpeg& dec, const Media& m, F onFrame)
{
    int frames = 0;
    // Drains the decoder: takes pictures until ReceiveFrame answers something other than BV_OK.
    // Zero, one or several pictures may come out per packet.
    auto take = [&]() {
        BVFrame f;
        while (dec.ReceiveFrame(&f, 0) == BV_OK) {
            onFrame(f);
            // Checked after onFrame, which gets the frame by reference and may change the pointer;
            // what it leaves there is what gets released.
            if (f.m_pDecFrame != nullptr)
                dec.ReleaseFrame(&f);
            ++frames;
        }
    };
    for (size_t i = 0; i < m.data.size(); ++i) {
        BVPacket p;
        p.m_pData = const_cast<uint8_t*>(m.data[i].data());
        p.m_nLength = int32_t(m.data[i].size());
        p.m_llPts = m.pts[i];
        p.m_uFlags = m.flags[i];
        // On BV_ERR_AGAIN the same packet is offered again after the waiting pictures are taken,
        // so none is lost. Any other answer moves on to the next packet.
        while (dec.SendPacket(&p) == BV_ERR_AGAIN)
            take();
        take();
    }
    // Following FFmpeg's convention, a null packet marks the end of the stream; the last take()
    // then collects pictures held back for reordering.
    dec.SendPacket(nullptr);
    take();
    return frames;
}

// Also passed to the ffmpeg CLI as -threads, so both sides decode with the same count.
int Threads() { return CVideoDecFFMpeg::ThreadCount(0, 1920); }

void Report(benchmark::State& state, int frames, double seconds)
{
    // Manual time for this round; the counters are overwritten each round, so they show the last
    // one. 900 frames in 3 s are reported as 300 fps.
    state.SetIterationTime(seconds);
    state.counters["fps"] = frames / seconds;
    state.counters["threads"] = Threads();
}

void Video_Decode_Olvar(benchmark::State& state)
{
    const Media& m = LoadMedia();
    for (auto _ : state) {
        // A new decoder per round, opened before the clock starts, so only decoding is timed.
        CVideoDecFFMpeg dec(nullptr);
        dec.Open(&m.info, 0);
        auto t0 = std::chrono::steady_clock::now();
        int frames = DecodeAll(dec, m, [](BVFrame&) {});
        Report(state, frames, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

void Video_DecodeRgba_Olvar(benchmark::State& state)
{
    const Media& m = LoadMedia();
    for (auto _ : state) {
        CVideoDecFFMpeg dec(nullptr);
        dec.Open(&m.info, 0);
        CFFMpegResizeCC cc(nullptr);
        CFFMpegVideoEnc enc(nullptr);
        // One target picture, allocated before the clock starts and overwritten by each
        // conversion.
        AVFrame* rgba = enc.NewFrame(m.info.m_nWidth, m.info.m_nHeight, AV_PIX_FMT_RGBA, 32);
        auto t0 = std::chrono::steady_clock::now();
        int frames = DecodeAll(dec, m, [&](BVFrame& f) { cc.Convert(f.m_pDecFrame, rgba); });
        Report(state, frames, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        av_frame_free(&rgba);
    }
}

int32_t IgnoreEvent(void*, uint32_t, int32_t, int64_t, void*) { return 0; }

void Video_DecodeUploadDraw_Olvar(benchmark::State& state)
{
    const Media& m = LoadMedia();
    // DISPLAY is tested first, so GLFW is not started at all without a display.
    if (std::getenv("DISPLAY") == nullptr || glfwInit() != GLFW_TRUE) {
        state.SkipWithError("no X display");
        return;
    }
    // The window stays hidden; it is there for its OpenGL 3.3 core context.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* win = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
    {
        // This inner scope destroys the renderer, then the instance it points to, while the window
        // still exists. Without it they would outlive the GL context.
        CBaseInst inst;
        inst.m_pWindow = win;
        inst.SetCallback(&IgnoreEvent, nullptr);
        inst.SetStatus(BV_STATUS_PLAYING);
        CVideoRndGlfw rnd(&inst);
        BVVideoOut out;
        rnd.Init(&out);
        BVFrame rec;   // one record, its textures reused, as the video player's pool does
        for (auto _ : state) {
            CVideoDecFFMpeg dec(&inst);
            dec.Open(&m.info, 0);
            auto t0 = std::chrono::steady_clock::now();
            int frames = DecodeAll(dec, m, [&](BVFrame& f) {
                // The assignment from f would replace the record's texture names with those of the
                // new frame, so they are saved and put back. Otherwise the textures would not be
                // reused from one picture to the next.
                uint32_t tex[3] = {rec.m_uTexture[0], rec.m_uTexture[1], rec.m_uTexture[2]};
                rec = f;
                std::copy(tex, tex + 3, rec.m_uTexture);
                rnd.Render(&rec, 1);
                // Waits until the GPU has finished; otherwise the time would cover little more
                // than queueing the commands.
                glFinish();
                // Hands the pointer as the renderer left it back to DecodeAll, which releases it
                // unless it is null.
                f.m_pDecFrame = rec.m_pDecFrame;
            });
            Report(state, frames, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        inst.SetStatus(BV_STATUS_CLOSING);
        inst.SetCallback(nullptr, nullptr);
    }
    glfwDestroyWindow(win);
    glfwTerminate();
}

void RunPeer(benchmark::State& state, const std::string& filter)
{
    std::string path = ClipPath();
    // The peer's frame count is our packet count, as this clip holds one picture per packet: 30 s
    // at 30 fps are 900.
    int frames = int(LoadMedia().data.size());
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -threads " + std::to_string(Threads()) + " -i '" +
                      path + "' " + filter + " -f null -";
    for (auto _ : state) {
        // The peer's time includes process start, opening the file and demuxing, which our side
        // leaves outside its clock.
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        Report(state, frames, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

void Video_Decode_Ffmpeg(benchmark::State& state) { RunPeer(state, "-benchmark"); }
// The format filter makes the CLI convert each picture to RGBA, to match the conversion on our
// side.
void Video_DecodeRgba_Ffmpeg(benchmark::State& state) { RunPeer(state, "-vf format=rgba"); }

}  // namespace

// Manual time is what makes the library use the seconds given to Report() instead of timing the
// whole loop body with its set-up.
BENCHMARK(Video_Decode_Olvar)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Video_Decode_Ffmpeg)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Video_DecodeRgba_Olvar)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Video_DecodeRgba_Ffmpeg)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Video_DecodeUploadDraw_Olvar)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
