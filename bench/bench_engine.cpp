// Engine start-up and seek latency through the C table with host-driven
// rendering, beside the ffmpeg CLI decoding the same first picture.
//   bench_engine            (makes its clip with the ffmpeg CLI under /tmp)
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "engine/BVEngnOps.h"
#include "foundation/BVUtilTime.h"

namespace {

const char* kClip = "/tmp/olvar_bench_engine.mp4";

struct Host
{
    BVEngnOps ops{};
    std::atomic<int> nFirst{0};
    std::atomic<int> nFail{0};
};

int32_t OnEvent(void* pUser, uint32_t nId, int32_t, int64_t, void*)
{
    Host* p = static_cast<Host*>(pUser);
    if (nId == BV_MSG_FORMAT)
        p->ops.BVEngn_Play(p->ops.hPlayer);
    else if (nId == BV_MSG_FIRSTFRAME)
        p->nFirst++;
    else if (nId == BV_MSG_OPENFAIL)
        p->nFail++;
    return 0;
}

GLFWwindow* g_pWindow = nullptr;

bool Prepare()
{
    std::string cmd = std::string("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i "
                                  "sine=frequency=440:sample_rate=48000 -t 30 -c:v libx264 -preset veryfast "
                                  "-pix_fmt yuv420p -c:a aac ") + kClip;
    if (system(cmd.c_str()) != 0 || glfwInit() != GLFW_TRUE)
        return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    g_pWindow = glfwCreateWindow(320, 180, "bench", nullptr, nullptr);
    if (g_pWindow == nullptr)
        return false;
    glfwMakeContextCurrent(g_pWindow);
    glewExperimental = GL_TRUE;
    glewInit();
    return true;
}

// Renders every 15 ms until the first-picture count reaches n.
bool PumpFirst(Host& host, int n, int32_t nTimeoutMs)
{
    int32_t nStart = GetTickMs();
    while (host.nFirst < n && host.nFail == 0 && TickSince(nStart) < nTimeoutMs) {
        host.ops.BVEngn_SetParam(host.ops.hPlayer, BV_PARAM_RENDER, 0, 0, nullptr);
        SleepMs(15);
    }
    return host.nFirst >= n;
}

void BM_EngineFirstPicture(benchmark::State& state)
{
    for (auto _ : state) {
        Host host;
        BVEngnOps_Create(&host.ops);
        host.ops.BVEngn_SetCallback(host.ops.hPlayer, &OnEvent, &host);
        host.ops.BVEngn_SetParam(host.ops.hPlayer, BV_PARAM_HOSTRENDER, 1, 0, nullptr);
        host.ops.BVEngn_Init(host.ops.hPlayer, g_pWindow, 0, 320, 180, 1);
        host.ops.BVEngn_Open(host.ops.hPlayer, kClip, 0, 0);
        if (!PumpFirst(host, 1, 10000))
            state.SkipWithError("no first picture");
        state.PauseTiming();
        BVEngnOps_Release(&host.ops);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EngineFirstPicture)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_EngineSeekToPicture(benchmark::State& state)
{
    Host host;
    BVEngnOps_Create(&host.ops);
    host.ops.BVEngn_SetCallback(host.ops.hPlayer, &OnEvent, &host);
    host.ops.BVEngn_SetParam(host.ops.hPlayer, BV_PARAM_HOSTRENDER, 1, 0, nullptr);
    host.ops.BVEngn_Init(host.ops.hPlayer, g_pWindow, 0, 320, 180, 1);
    host.ops.BVEngn_Open(host.ops.hPlayer, kClip, 0, 0);
    PumpFirst(host, 1, 10000);
    int64_t llTarget = 25000;
    for (auto _ : state) {
        int n = host.nFirst + 1;
        host.ops.BVEngn_Seek(host.ops.hPlayer, llTarget);
        if (!PumpFirst(host, n, 10000))
            state.SkipWithError("no picture after the seek");
        llTarget = llTarget == 25000 ? 2000 : 25000;
    }
    BVEngnOps_Release(&host.ops);
}
BENCHMARK(BM_EngineSeekToPicture)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// The peer: the ffmpeg CLI decoding one picture, from the start or after -ss.
void BM_FfmpegPicture(benchmark::State& state)
{
    std::string strSeek = state.range(0) > 0 ? " -ss " + std::to_string(state.range(0)) : "";
    std::string cmd = "ffmpeg -loglevel error" + strSeek + " -i " + kClip + " -frames:v 1 -f null -";
    for (auto _ : state) {
        if (system(cmd.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
    }
}
BENCHMARK(BM_FfmpegPicture)->Arg(0)->Arg(25)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    if (!Prepare()) {
        fprintf(stderr, "bench_engine: needs the ffmpeg CLI and a display\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    glfwDestroyWindow(g_pWindow);
    glfwTerminate();
    return 0;
}
