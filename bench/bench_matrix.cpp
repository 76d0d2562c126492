// The codec and container matrix of the engine tests, played once each at 1x
// through the C table and by ffplay under the same X display and SDL audio
// driver: time to the first picture (first sound for sound-only files) and
// CPU seconds per minute of media, printed as one table.
//   SDL_AUDIODRIVER=dummy xvfb-run -a bench_matrix [case-name...]
// Files are made with the ffmpeg CLI under TMPDIR and removed afterwards.
// ffplay's first picture is the moment its showinfo filter reports frame 0
// (just before display), counted from its launch; ours is BV_MSG_FIRSTFRAME,
// counted from the engine's creation (the host window exists already).
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/player/BVEngnOps.h"
#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "tests/engine/EngineMatrixCases.h"

namespace {

namespace fs = std::filesystem;

struct Host
{
    BVEngnOps ops{};
    std::atomic<bool> bDone{false};
    std::atomic<bool> bFail{false};
    std::atomic<int32_t> nFirstTick{0};
    std::atomic<int32_t> nFirstSince{-1};
};

int32_t OnEvent(void* pUser, uint32_t nId, int32_t nA, int64_t, void*)
{
    Host* p = static_cast<Host*>(pUser);
    if (nId == BV_MSG_FORMAT)
        p->ops.BVEngn_Play(p->ops.hPlayer);
    else if (nId == BV_MSG_COMPLETE)
        p->bDone = true;
    else if (nId == BV_MSG_OPENFAIL || nId == BV_MSG_NETERROR)
        p->bFail = true;
    else if (nId == BV_MSG_FIRSTFRAME && p->nFirstSince < 0) {
        p->nFirstTick = GetTickMs();
        p->nFirstSince = nA;  // ms since the open for a picture, 0 for sound
    }
    return 0;
}

double Seconds(const rusage& ru)
{
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double SelfCpu()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return Seconds(ru);
}

struct Result
{
    bool bOk = false;
    double dFirstMs = -1;
    double dCpu = 0;
};

Result PlayOurs(GLFWwindow* pWindow, const std::string& strFile)
{
    Result r;
    double dCpu0 = SelfCpu();
    // from the engine's creation, as ffplay's figure runs from its launch
    int32_t nCreate = GetTickMs();
    Host host;
    BVEngnOps_Create(&host.ops);
    CPlayerMain* h = host.ops.hPlayer;
    host.ops.BVEngn_SetCallback(h, &OnEvent, &host);
    host.ops.BVEngn_SetParam(h, BV_PARAM_HOSTRENDER, 1, 0, nullptr);
    host.ops.BVEngn_Init(h, pWindow, 0, 320, 240, 1);
    int32_t nOpen = GetTickMs();
    host.ops.BVEngn_Open(h, strFile.c_str(), 0, 0);
    while (!host.bDone && !host.bFail && TickSince(nOpen) < matrix::kSeconds * 1000 + 20000) {
        glfwPollEvents();
        host.ops.BVEngn_SetParam(h, BV_PARAM_RENDER, 0, 0, nullptr);
        glfwSwapBuffers(pWindow);
        SleepMs(15);
    }
    BVEngnOps_Release(&host.ops);
    r.dCpu = SelfCpu() - dCpu0;
    r.bOk = host.bDone && !host.bFail;
    if (host.nFirstSince >= 0)
        r.dFirstMs = TickDiff(host.nFirstTick, nCreate);
    return r;
}

// ffplay with showinfo; the first line for frame 0 marks its first picture or sound.
Result PlayFfplay(const std::string& strFile, bool bVideo)
{
    Result r;
    int fd[2];
    if (pipe(fd) != 0)
        return r;
    int32_t nStart = GetTickMs();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd[1], 2);
        int nNull = open("/dev/null", O_RDWR);
        dup2(nNull, 0);
        dup2(nNull, 1);
        close(fd[0]);
        close(fd[1]);
        if (bVideo)
            execlp("ffplay", "ffplay", "-hide_banner", "-nostats", "-autoexit", "-x", "320", "-y", "240", "-vf",
                   "showinfo", strFile.c_str(), (char*)nullptr);
        else
            execlp("ffplay", "ffplay", "-hide_banner", "-nostats", "-autoexit", "-nodisp", "-af", "ashowinfo",
                   strFile.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(fd[1]);
    std::string strLine;
    char buf[4096];
    for (;;) {
        pollfd p{fd[0], POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0)
            break;
        ssize_t n = read(fd[0], buf, sizeof(buf));
        if (n <= 0)
            break;
        strLine.append(buf, size_t(n));
        if (r.dFirstMs < 0 && strLine.find("] n:") != std::string::npos)
            r.dFirstMs = TickSince(nStart);
        if (strLine.size() > 8192)
            strLine.erase(0, strLine.size() - 64);
    }
    close(fd[0]);
    int nStatus = 0;
    rusage ru{};
    wait4(pid, &nStatus, 0, &ru);
    r.dCpu = Seconds(ru);
    r.bOk = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    g_nBVLogLevel = BV_LOG_WARN;  // keep the table readable
    if (getenv("DISPLAY") == nullptr) {
        printf("bench_matrix: no X display (run under xvfb-run); skipped\n");
        return 0;
    }
    std::vector<matrix::Case> vCases;
    for (const matrix::Case& c : matrix::Cases()) {
        bool bWanted = argc < 2;
        for (int i = 1; i < argc; i++)
            bWanted = bWanted || strcmp(argv[i], c.szName) == 0;
        if (bWanted)
            vCases.push_back(c);
    }
    const char* szTmp = getenv("TMPDIR");
    std::string strDir = std::string(szTmp && *szTmp ? szTmp : "/tmp") + "/olvar_bench_matrix_XXXXXX";
    if (mkdtemp(strDir.data()) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    if (glfwInit() != GLFW_TRUE)
        return 1;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* pWindow = glfwCreateWindow(320, 240, "bench matrix", nullptr, nullptr);
    if (pWindow == nullptr)
        return 1;
    glfwMakeContextCurrent(pWindow);
    glewExperimental = GL_TRUE;
    glewInit();

    const double dMinutes = matrix::kSeconds / 60.0;
    printf("%-22s | %-13s %-13s | %-15s %-15s | %s\n", "case (3 s)", "first ms ours", "first ffplay",
           "cpu s/min ours", "cpu s/min ffplay", "note");
    int nFailed = 0;
    for (const matrix::Case& c : vCases) {
        std::string strFile = strDir + "/" + matrix::FileName(c);
        std::string strCmd = "ffmpeg -nostdin -y -hide_banner -loglevel error " + matrix::Args(c) + " '" + strFile + "'";
        if (system(strCmd.c_str()) != 0) {
            printf("%-22s | ffmpeg could not make it\n", c.szName);
            continue;
        }
        Result ours = PlayOurs(pWindow, strFile);
        Result peer = PlayFfplay(strFile, c.bVideo);
        std::string strNote = c.szKnownFault ? "known fault" : "";
        if (!ours.bOk) {
            strNote += strNote.empty() ? "ours did not end" : ", ours did not end";
            nFailed++;
        }
        if (!peer.bOk)
            strNote += strNote.empty() ? "ffplay failed" : ", ffplay failed";
        printf("%-22s | %13.0f %13.0f | %15.2f %15.2f | %s\n", c.szName, ours.dFirstMs, peer.dFirstMs,
               ours.dCpu / dMinutes, peer.dCpu / dMinutes, strNote.c_str());
        fflush(stdout);
        fs::remove(strFile);
    }
    printf("%d of %zu cases did not end in the engine\n", nFailed, vCases.size());
    glfwDestroyWindow(pWindow);
    glfwTerminate();
    std::error_code ec;
    fs::remove_all(strDir, ec);
    return 0;
}
