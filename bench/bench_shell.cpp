// The program's frame loop beside ffplay on one 25 fps 1280x720 H.264/AAC clip,
// under the same X display (xvfb-run scripts/bench.sh bench_shell):
//  - playback under the views: pictures presented, late pictures (shown more
//    than one frame period behind the clip's own clock, from the third picture,
//    the first on the sound's clock), picture-interval
//    p50/p99 and CPU seconds per media minute; ffplay's own frame-drop count
//    and CPU per media minute on the same file;
//  - start-up with local caches: time from spawning the process to its window
//    being mapped (both, polled the same way), and to our first drawn frame.
// The local site runs in-process with the project's demo resources.
#include "app/CViewGlfw.h"
#include "app/IBVWindowSys.h"
#include "engine/player/BVEngnOps.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "tests/kit/TestKit.h"
#include "tools/olvar-site/Site.h"

#include "bench/BenchTemp.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kClipSeconds = 20;
constexpr double kFrameMs = 40.0;
constexpr int kStartRuns = 5;

double NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double CpuSeconds(const rusage& ru)
{
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double> lst, double p)
{
    if (lst.empty())
        return 0;
    std::sort(lst.begin(), lst.end());
    return lst[std::min(lst.size() - 1, size_t(p * double(lst.size() - 1) + 0.5))];
}

std::string Clip()
{
    std::string strPath = benchtmp::CacheFolder() + "/bench_720p25.mp4";
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0) {
        std::string cmd = "ffmpeg -nostdin -y -hide_banner -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=25 "
                          "-f lavfi -i sine=frequency=440:sample_rate=48000 -t " + std::to_string(kClipSeconds) +
                          " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest '" + strPath + "'";
        if (std::system(cmd.c_str()) != 0)
            return std::string();
    }
    return strPath;
}

// A private HOME with the font in place and the settings pointed at the site.
void PrepareHome(const std::string& strHome, const std::string& strSite)
{
    setenv("HOME", strHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (strHome + "/.config").c_str(), 1);
    setenv("OLVAR_WEBDB_BASE_URL", (strSite + "/pelo/data/").c_str(), 1);
    setenv("OLVAR_VIEW_RES_BASE", (strSite + "/dav/").c_str(), 1);
    setenv("OLVAR_VIEW_RES_URL", (strSite + "/pelo/view/bvResZellView.json").c_str(), 1);
    std::string strDocs = strHome + "/Documents/olvarvideo/";
    std::filesystem::create_directories(strDocs);
    std::error_code ec;
    std::filesystem::copy_file(testkit::BinaryDir() + "/app/resources/hanzi.ttf", strDocs + "hanzi.ttf",
                               std::filesystem::copy_options::skip_existing, ec);
}

struct Playback
{
    int nPresented = 0;
    int nLate = 0;
    int nSkipped = 0;
    std::vector<double> lstInterval;
    double dCpuPerMin = 0;
};

// Plays the clip under the views of the demo set and watches the picture times.
Playback PlayOurs(const std::string& strClip)
{
    Playback out;
    CViewLinux host;
    int64_t nLastPts = -1, nFirstPts = 0;
    double dFirstWall = 0, dLastWall = 0;
    rusage ruStart{};
    bool bOpened = false;
    int nTail = 0;
    host.m_fnAfterFrame = [&](CViewGlfw* p) {
        if (p->m_pEngn == nullptr)
            return;
        if (!bOpened && p->PagesCreated()) {
            bOpened = true;
            getrusage(RUSAGE_SELF, &ruStart);
            p->m_pEngn->OpenUrl(strClip.c_str(), 0);
            return;
        }
        int64_t nPts = -1;
        p->m_pEngn->GetParam(BV_PARAM_FRAMETIME, 0, &nPts);
        double dNow = NowMs();
        if (bOpened && nPts >= 0 && nPts != nLastPts && nPts < kClipSeconds * 1000) {
            if (nLastPts < 0 || nPts < nLastPts) {
                nFirstPts = nPts;
                dFirstWall = dNow;
            } else {
                out.lstInterval.push_back(dNow - dLastWall);
                if (double(nPts - nLastPts) > 1.5 * kFrameMs)
                    out.nSkipped += int((double(nPts - nLastPts) + kFrameMs / 2) / kFrameMs) - 1;
                // The first two pictures are shown before the sound runs, the rest on its
                // clock: the schedule starts at the third.
                if (out.nPresented == 2) {
                    nFirstPts = nPts;
                    dFirstWall = dNow;
                }
                if ((dNow - dFirstWall) - double(nPts - nFirstPts) > kFrameMs)
                    ++out.nLate;
            }
            ++out.nPresented;
            nLastPts = nPts;
            dLastWall = dNow;
        }
        // The clip restarts at its end: stop once its last pictures are past.
        if (nLastPts >= (kClipSeconds - 1) * 1000 && ++nTail > 40)
            p->WindowSys()->RequestClose();
        if (p->m_nFrames % 200 == 0)
            std::fprintf(stderr, "frame %d picture %lld presented %d\n", p->m_nFrames, (long long)nLastPts,
                         out.nPresented);
        if (p->m_nFrames > 60 * 200)
            p->WindowSys()->RequestClose();
    };
    host.Run(nullptr);
    rusage ruEnd{};
    getrusage(RUSAGE_SELF, &ruEnd);
    double dMedia = double(nLastPts - nFirstPts) / 60000.0;
    if (dMedia > 0)
        out.dCpuPerMin = (CpuSeconds(ruEnd) - CpuSeconds(ruStart)) / dMedia;
    return out;
}

// The child of a start-up run: the host up to its first drawn frame.
int FirstFrameChild()
{
    CViewLinux host;
    host.m_fnAfterFrame = [](CViewGlfw* p) {
        if (p->m_nFrames == 1) {
            std::printf("first-frame %.3f\n", NowMs());
            std::fflush(stdout);
            p->WindowSys()->RequestClose();
        }
    };
    host.Run(nullptr);
    return 0;
}

pid_t Spawn(const std::vector<std::string>& lstArgs, const char* szOut)
{
    std::vector<char*> argv;
    for (const std::string& s : lstArgs)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, szOut, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Polls until a visible window of the process is mapped; its time, or -1.
double WaitWindow(pid_t pid, double dStart)
{
    std::string cmd = "xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name . >/dev/null 2>&1";
    for (int i = 0; i < 4000; ++i) {
        if (std::system(cmd.c_str()) == 0)
            return NowMs() - dStart;
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return -1;
        usleep(2000);
    }
    return -1;
}

struct StartTimes
{
    std::vector<double> lstWindow, lstFrame;
};

StartTimes StartOurs(const std::string& strSelf, const std::string& strTmp)
{
    StartTimes out;
    std::string strOut = strTmp + "/first.txt";
    for (int i = 0; i <= kStartRuns; ++i) {
        double dStart = NowMs();
        pid_t pid = Spawn({strSelf, "--first-frame"}, strOut.c_str());
        double dWin = WaitWindow(pid, dStart);
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        std::string strText = testkit::ReadFile(strOut);
        size_t nAt = strText.find("first-frame ");
        double dFrame = nAt == std::string::npos ? -1 : atof(strText.c_str() + nAt + 12) - dStart;
        if (i == 0)
            continue;  // the first run fills the local caches
        if (dWin > 0)
            out.lstWindow.push_back(dWin);
        if (dFrame > 0)
            out.lstFrame.push_back(dFrame);
    }
    return out;
}

StartTimes StartFfplay(const std::string& strClip, const std::string& strTmp)
{
    StartTimes out;
    std::string strOut = strTmp + "/ffplay.txt";
    for (int i = 0; i < kStartRuns; ++i) {
        double dStart = NowMs();
        pid_t pid = Spawn({"ffplay", "-loglevel", "quiet", "-an", "-t", "1", "-autoexit", strClip},
                          strOut.c_str());
        double dWin = WaitWindow(pid, dStart);
        // ffplay can hang in its own shut-down on SIGTERM; only the start is measured.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        if (dWin > 0)
            out.lstWindow.push_back(dWin);
    }
    return out;
}

// ffplay through the whole clip: its CPU and its own frame-drop count ("fd=").
Playback PlayFfplay(const std::string& strClip, const std::string& strTmp)
{
    Playback out;
    std::string strErr = strTmp + "/ffplay-stats.txt";
    std::string cmd = "ffplay -hide_banner -stats -autoexit '" + strClip + "' 2> '" + strErr + "' >/dev/null";
    rusage ruBefore{}, ruAfter{};
    getrusage(RUSAGE_CHILDREN, &ruBefore);
    std::system(cmd.c_str());
    getrusage(RUSAGE_CHILDREN, &ruAfter);
    out.dCpuPerMin = (CpuSeconds(ruAfter) - CpuSeconds(ruBefore)) / (kClipSeconds / 60.0);
    std::string strStats = testkit::ReadFile(strErr);
    size_t n = strStats.rfind("fd=");
    out.nLate = n == std::string::npos ? -1 : atoi(strStats.c_str() + n + 3);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--first-frame")
        return FirstFrameChild();
    if (getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "bench_shell needs an X display (xvfb-run)\n");
        return 1;
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::string strClip = Clip();
    std::string strTmp = benchtmp::TempFolder("shell");
    if (strClip.empty() || strTmp.empty()) {
        std::fprintf(stderr, "no clip or no temporary folder\n");
        return 1;
    }
    olvar::site::Site site;
    olvar::site::SiteOptions opt;
    opt.root = testkit::SourceDir() + "/resources/site";
    opt.db = strTmp + "/site.sqlite";
    if (site.Start(opt) <= 0) {
        std::fprintf(stderr, "site: %s\n", site.Error().c_str());
        return 1;
    }
    PrepareHome(strTmp + "/home", site.Url(""));

    char szSelf[4096];
    ssize_t nSelf = readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1);
    std::string strSelf(szSelf, size_t(std::max<ssize_t>(nSelf, 0)));
    StartTimes ourStart = StartOurs(strSelf, strTmp);
    StartTimes ffStart = StartFfplay(strClip, strTmp);

    Playback ours = PlayOurs(strClip);
    Playback ff = PlayFfplay(strClip, strTmp);

    std::printf("\nclip: %d s, 1280x720, 25 fps, H.264/AAC (%d pictures)\n", kClipSeconds, kClipSeconds * 25);
    std::printf("%-34s %12s %12s\n", "", "olvarvideo", "ffplay");
    std::printf("%-34s %12d %12s\n", "pictures presented", ours.nPresented, "-");
    std::printf("%-34s %12d %12s\n", "pictures skipped", ours.nSkipped, "-");
    std::printf("%-34s %12d %12d\n", "late (ours) / dropped (ffplay fd)", ours.nLate, ff.nLate);
    std::printf("%-34s %12.1f %12s\n", "picture interval p50 ms", Percentile(ours.lstInterval, 0.5), "-");
    std::printf("%-34s %12.1f %12s\n", "picture interval p99 ms", Percentile(ours.lstInterval, 0.99), "-");
    std::printf("%-34s %12.2f %12.2f\n", "CPU s per media minute", ours.dCpuPerMin, ff.dCpuPerMin);
    std::printf("%-34s %12.1f %12.1f\n", "start to window mapped p50 ms", Percentile(ourStart.lstWindow, 0.5),
                Percentile(ffStart.lstWindow, 0.5));
    std::printf("%-34s %12.1f %12s\n", "start to first drawn frame p50 ms", Percentile(ourStart.lstFrame, 0.5), "-");
    site.Stop();
    return 0;
}
