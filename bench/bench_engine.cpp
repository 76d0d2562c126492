// Engine start-up and seek latency through the C table with host-driven
// rendering, beside the ffmpeg CLI decoding the same first picture; then a
// whole 1x play of the same 720p clip beside ffplay: A/V offset, dropped
// frames and CPU seconds per media minute.
// The play runs twice: adjustments neutral, and brightness, contrast and hue
// set (the renderer's two program sets); the CPU ratios to ffplay close the run.
//   SDL_AUDIODRIVER=dummy xvfb-run -a bench_engine
//   (makes its clip with the ffmpeg CLI in the build tree)
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchTemp.h"
#include "engine/player/BVEngnOps.h"
#include "foundation/BVUtilTime.h"

namespace {

const std::string kClipPath = benchtmp::CacheFolder() + "/olvar_bench_engine.mp4";
const char* kClip = kClipPath.c_str();
// CPU seconds per media minute of the plays, for the closing ratios.
double g_dOursCpu[2] = {0, 0};
double g_dFfplayCpu = 0;
// The clip is 30 s at 25 pictures a second.
const double kClipMinutes = 0.5;
const int64_t kFramePeriodMs = 40;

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

// ---- 1x playback beside ffplay ------------------------------------------------

double CpuSeconds(int nWho)
{
    rusage ru{};
    getrusage(nWho, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of this process's threads by name, from /proc, to stderr:
// shows where the whole-process figure goes (GL under Xvfb is software).
// Answers the seconds of the software GL ("llvmpipe") threads.
double PrintThreadCpu(bool bPrint)
{
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr)
        return 0;
    std::vector<std::pair<double, std::string>> v;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string strDir = std::string("/proc/self/task/") + e->d_name;
        char szComm[64] = {0}, szStat[1024] = {0};
        FILE* f = fopen((strDir + "/comm").c_str(), "r");
        if (f != nullptr) {
            if (fgets(szComm, sizeof(szComm), f) == nullptr)
                szComm[0] = 0;
            fclose(f);
        }
        szComm[strcspn(szComm, "\n")] = 0;
        f = fopen((strDir + "/stat").c_str(), "r");
        if (f == nullptr)
            continue;
        size_t n = fread(szStat, 1, sizeof(szStat) - 1, f);
        fclose(f);
        szStat[n] = 0;
        // fields after the ")" closing the name: state is field 3, utime 14, stime 15
        const char* p = strrchr(szStat, ')');
        unsigned long ulUser = 0, ulSys = 0;
        if (p == nullptr || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ulUser, &ulSys) != 2)
            continue;
        v.push_back({double(ulUser + ulSys) / double(sysconf(_SC_CLK_TCK)), szComm});
    }
    closedir(d);
    std::sort(v.rbegin(), v.rend());
    double dGl = 0;
    if (bPrint)
        fprintf(stderr, "thread CPU seconds:");
    for (auto& t : v) {
        if (t.second.compare(0, 8, "llvmpipe") == 0)
            dGl += t.first;
        if (bPrint && t.first > 0.05)
            fprintf(stderr, " %s=%.2f", t.second.c_str(), t.first);
    }
    if (bPrint)
        fprintf(stderr, "\n");
    return dGl;
}

// Mean and 95th percentile of a list of magnitudes.
void Summarise(std::vector<double> v, double& dMean, double& dP95)
{
    dMean = dP95 = 0;
    if (v.empty())
        return;
    double dSum = 0;
    for (double d : v)
        dSum += d;
    dMean = dSum / double(v.size());
    std::sort(v.begin(), v.end());
    dP95 = v[std::min(v.size() - 1, size_t(std::ceil(0.95 * double(v.size()))) - 1)];
}

struct PlayHost
{
    BVEngnOps ops{};
    std::atomic<bool> bDone{false};
    std::atomic<bool> bFail{false};
    // texture and its size from the last BV_MSG_RENDEREND with a picture
    uint32_t uTexture = 0;
    int64_t llSize = 0;
};

int32_t OnPlayEvent(void* pUser, uint32_t nId, int32_t nA, int64_t nB, void*)
{
    PlayHost* p = static_cast<PlayHost*>(pUser);
    if (nId == BV_MSG_FORMAT)
        p->ops.BVEngn_Play(p->ops.hPlayer);
    else if (nId == BV_MSG_COMPLETE)
        p->bDone = true;
    else if (nId == BV_MSG_OPENFAIL)
        p->bFail = true;
    else if (nId == BV_MSG_RENDEREND && nA > 0) {
        p->uTexture = uint32_t(nA);
        p->llSize = nB;
    }
    return 0;
}

// Plays the clip once at 1x the way the application's loop does: a render
// every 15 ms, the engine's picture blitted to the window, buffers swapped.
// Each new picture (a new BV_PARAM_FRAMETIME after BV_MSG_RENDEREND) is set
// against the clock; a gap in the pictures' times counts the frames never shown.
void BM_EnginePlayback(benchmark::State& state)
{
    const bool bAdjusted = state.range(0) != 0;
    GLFWwindow* pWindow = glfwCreateWindow(1280, 720, "bench play", nullptr, nullptr);
    if (pWindow == nullptr) {
        state.SkipWithError("no window");
        return;
    }
    glfwMakeContextCurrent(pWindow);
    GLuint uFbo = 0;
    glGenFramebuffers(1, &uFbo);
    for (auto _ : state) {
        std::vector<double> vOffset;
        int64_t nDropped = 0, nShown = 0, nBackward = 0;
        int64_t llLast = -1;
        double dCpu0 = CpuSeconds(RUSAGE_SELF);
        // the GL worker threads live on from the benches before
        double dGl0 = PrintThreadCpu(false);
        PlayHost host;
        BVEngnOps_Create(&host.ops);
        CPlayerMain* h = host.ops.hPlayer;
        host.ops.BVEngn_SetCallback(h, &OnPlayEvent, &host);
        host.ops.BVEngn_SetParam(h, BV_PARAM_HOSTRENDER, 1, 0, nullptr);
        host.ops.BVEngn_Init(h, pWindow, 0, 1280, 720, 1);
        host.ops.BVEngn_SetParam(h, BV_PARAM_BRIGHT, bAdjusted ? 20 : 0, 0, nullptr);
        host.ops.BVEngn_SetParam(h, BV_PARAM_CONTRAST, bAdjusted ? 10 : 0, 0, nullptr);
        host.ops.BVEngn_SetParam(h, BV_PARAM_HUE, bAdjusted ? -10 : 0, 0, nullptr);
        host.ops.BVEngn_Open(h, kClip, 0, 0);
        int32_t nStart = GetTickMs();
        int32_t nLastRender = nStart - 15;
        while (!host.bDone && !host.bFail && TickSince(nStart) < 60000) {
            glfwPollEvents();
            if (TickSince(nLastRender) < 15) {
                SleepMs(1);
                continue;
            }
            nLastRender = GetTickMs();
            host.uTexture = 0;
            host.ops.BVEngn_SetParam(h, BV_PARAM_RENDER, 0, 0, nullptr);
            if (host.uTexture == 0)
                continue;
            int64_t llPts = 0;
            host.ops.BVEngn_GetParam(h, BV_PARAM_FRAMETIME, 0, &llPts);
            int64_t llClock = host.ops.BVEngn_GetPos(h);
            if (llPts != llLast) {
                if (llLast >= 0 && llPts > llLast)
                    nDropped += std::max<int64_t>(0, std::llround(double(llPts - llLast) / kFramePeriodMs) - 1);
                else if (llLast >= 0)
                    nBackward++;
                vOffset.push_back(std::fabs(double(llPts - llClock)));
                llLast = llPts;
                nShown++;
            }
            int32_t nW = int32_t(host.llSize >> 32), nH = int32_t(host.llSize & 0xffffffff);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, uFbo);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, host.uTexture, 0);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            glBlitFramebuffer(0, 0, nW, nH, 0, 0, 1280, 720, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glfwSwapBuffers(pWindow);
        }
        int32_t nWall = TickSince(nStart);
        double dGl = PrintThreadCpu(true) - dGl0;
        BVEngnOps_Release(&host.ops);
        double dCpu = CpuSeconds(RUSAGE_SELF) - dCpu0;
        if (!host.bDone)
            state.SkipWithError("the play did not complete");
        double dMean, dP95;
        Summarise(vOffset, dMean, dP95);
        state.counters["av_mean_ms"] = dMean;
        state.counters["av_p95_ms"] = dP95;
        state.counters["dropped"] = double(nDropped);
        state.counters["shown"] = double(nShown);
        state.counters["backward"] = double(nBackward);
        state.counters["cpu_s_per_min"] = dCpu / kClipMinutes;
        state.counters["gl_cpu_s_per_min"] = dGl / kClipMinutes;
        g_dOursCpu[bAdjusted ? 1 : 0] = dCpu / kClipMinutes;
        state.counters["wall_s"] = nWall / 1000.0;
    }
    glDeleteFramebuffers(1, &uFbo);
    glfwMakeContextCurrent(g_pWindow);
    glfwDestroyWindow(pWindow);
}
BENCHMARK(BM_EnginePlayback)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Runs ffplay on the clip under /usr/bin/time; answers its whole output.
std::string RunFfplay(const std::string& strArgs)
{
    std::string cmd = "SDL_AUDIODRIVER=dummy /usr/bin/time -f 'OLVAR_TIME %U %S %e' /usr/bin/ffplay -hide_banner "
                      "-autoexit " + strArgs + " " + kClip + " 2>&1 </dev/null";
    std::string strOut;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr)
        return strOut;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        strOut.append(buf, n);
    pclose(f);
    return strOut;
}

bool ParseTime(const std::string& strOut, double& dUser, double& dSys, double& dWall)
{
    size_t nAt = strOut.rfind("OLVAR_TIME ");
    return nAt != std::string::npos && sscanf(strOut.c_str() + nAt, "OLVAR_TIME %lf %lf %lf", &dUser, &dSys, &dWall) == 3;
}

// The peer: ffplay plays the same clip once with -stats; |A-V| from each of
// its status lines, fd= from the last one, CPU from /usr/bin/time.
void BM_FfplayPlayback(benchmark::State& state)
{
    for (auto _ : state) {
        std::string strOut = RunFfplay("-stats -x 1280 -y 720");
        std::vector<double> vOffset;
        int nDropped = -1;
        size_t nPos = 0;
        while ((nPos = strOut.find("A-V:", nPos)) != std::string::npos) {
            nPos += 4;
            double dAv = strtod(strOut.c_str() + nPos, nullptr);
            // the first lines read nan until both clocks run
            if (std::isfinite(dAv))
                vOffset.push_back(std::fabs(dAv) * 1000.0);
            size_t nFd = strOut.find("fd=", nPos);
            if (nFd != std::string::npos)
                nDropped = atoi(strOut.c_str() + nFd + 3);
        }
        double dUser = 0, dSys = 0, dWall = 0;
        if (!ParseTime(strOut, dUser, dSys, dWall) || vOffset.empty()) {
            fprintf(stderr, "%s\n", strOut.c_str());
            state.SkipWithError("ffplay gave no status or timing");
        }
        double dMean, dP95;
        Summarise(vOffset, dMean, dP95);
        state.counters["av_mean_ms"] = dMean;
        state.counters["av_p95_ms"] = dP95;
        state.counters["dropped"] = nDropped;
        state.counters["samples"] = double(vOffset.size());
        state.counters["cpu_s_per_min"] = (dUser + dSys) / kClipMinutes;
        state.counters["wall_s"] = dWall;
        g_dFfplayCpu = (dUser + dSys) / kClipMinutes;
    }
}
BENCHMARK(BM_FfplayPlayback)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// ffplay from launch to exit on a 40 ms play: an upper bound on its start-up
// (it includes SDL set-up, the window and shutdown), beside BM_EngineFirstPicture.
void BM_FfplayStartExit(benchmark::State& state)
{
    for (auto _ : state) {
        std::string strOut = RunFfplay("-nostats -t 0.04");
        double dUser = 0, dSys = 0, dWall = 0;
        if (!ParseTime(strOut, dUser, dSys, dWall))
            state.SkipWithError("ffplay gave no timing");
    }
}
BENCHMARK(BM_FfplayStartExit)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // ffplay is run with the same driver
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (!Prepare()) {
        fprintf(stderr, "bench_engine: needs the ffmpeg CLI and a display\n");
        unlink(kClip);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_dFfplayCpu > 0 && g_dOursCpu[0] > 0)
        printf("playback CPU ours/ffplay: %.2fx adjustments neutral, %.2fx adjusted (%.1f, %.1f and %.1f s per "
               "media minute)\n",
               g_dOursCpu[0] / g_dFfplayCpu, g_dOursCpu[1] / g_dFfplayCpu, g_dOursCpu[0], g_dOursCpu[1], g_dFfplayCpu);
    unlink(kClip);
    glfwDestroyWindow(g_pWindow);
    glfwTerminate();
    return 0;
}
