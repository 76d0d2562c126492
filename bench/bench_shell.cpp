// The program's frame loop beside ffplay on one 25 fps 1280x720 H.264/AAC clip,
// under the same X display (xvfb-run scripts/bench.sh bench_shell):
//  - playback where a user watches it: the clip as the demo lesson item's video
//    in the lesson page's video view of a logged-in demo user, in a child
//    process (the whole program), beside ffplay on the same site URL in a window
//    of the same size (880x760); pictures presented and CPU seconds per media
//    minute, both counted from the start of playback to the process's exit
//    (ffplay's presented: the clip's pictures less its own drop count);
//  - start-up with local caches: time from spawning the process to its window
//    being mapped (both, polled the same way), and to our first drawn frame.
// The local site runs in-process with the project's demo resources.
#include "app/window/CViewGlfw.h"
#include "app/window/IBVWindowSys.h"
#include "engine/player/BVEngnOps.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "tests/kit/TestKit.h"
#include "tools/olvar-site/Site.h"

#include "bench/BenchTemp.h"
#include "bench/BenchWindowKit.h"
#include "tests/kit/DemoSite.h"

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
constexpr int kStartRuns = 5;

double NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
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
        pid_t pid = Spawn({"ffplay", "-loglevel", "quiet", "-an", "-t", "1", "-autoexit", "-x",
                           std::to_string(winbench::kWindowW), "-y", std::to_string(winbench::kWindowH), strClip},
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--first-frame")
        return FirstFrameChild();
    if (argc > 3 && std::string(argv[1]) == "--play")
        return winbench::PlayChild(atoi(argv[2]), argv[3]);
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
    opt.root = testkit::MakeDemoSite(strTmp + "/site");
    // The demo item's video, as the run command makes it.
    const std::string strItem = winbench::MakeClip(benchtmp::CacheFolder(), 320, 180, 25, 4);
    std::error_code ec;
    std::filesystem::copy_file(strItem, opt.root + "/dav/demo/lesson1.mp4",
                               std::filesystem::copy_options::overwrite_existing, ec);
    opt.db = strTmp + "/site.sqlite";
    opt.demo = true;
    if (opt.root.empty() || strItem.empty() || site.Start(opt) <= 0) {
        std::fprintf(stderr, "site: %s\n", site.Error().c_str());
        return 1;
    }
    winbench::PrepareHome(strTmp + "/home", site.Url(""));

    char szSelf[4096];
    ssize_t nSelf = readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1);
    std::string strSelf(szSelf, size_t(std::max<ssize_t>(nSelf, 0)));
    StartTimes ourStart = StartOurs(strSelf, strTmp);
    StartTimes ffStart = StartFfplay(strClip, strTmp);

    const int nPictures = kClipSeconds * 25;
    winbench::PlayResult ours = winbench::PlayOurs(strSelf, opt.root, strClip, kClipSeconds, strTmp);
    winbench::PlayResult ff = winbench::PlayFfplay(site.Url("/dav/demo/lesson1.mp4"), nPictures, kClipSeconds, strTmp);

    std::printf("\nclip: %d s, 1280x720, 25 fps, H.264/AAC (%d pictures)\n", kClipSeconds, kClipSeconds * 25);
    std::printf("%-34s %12s %12s\n", "", "olvarvideo", "ffplay");
    std::printf("%-34s %12d %12d\n", "pictures presented", ours.nPresented, ff.nPresented);
    std::printf("%-34s %12.2f %12.2f\n", "CPU s per media minute", ours.dCpuPerMin, ff.dCpuPerMin);
    if (ours.dCpuPerMin > 0 && ff.dCpuPerMin > 0)
        std::printf("ratio CPU per media minute %.2f\n", ours.dCpuPerMin / ff.dCpuPerMin);
    std::printf("%-34s %12.1f %12.1f\n", "start to window mapped p50 ms", Percentile(ourStart.lstWindow, 0.5),
                Percentile(ffStart.lstWindow, 0.5));
    std::printf("%-34s %12.1f %12s\n", "start to first drawn frame p50 ms", Percentile(ourStart.lstFrame, 0.5), "-");
    site.Stop();
    return 0;
}
