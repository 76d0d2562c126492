// The program's window as a user sees it, run as a whole process beside ffplay
// and mpv on the same display, file and window size (880x760, the window the
// program opens on a 1280x800 screen): a child process of the bench runs the
// window host against the local site's demo content with a saved login, goes
// to a page (or plays a clip in the lesson page's video view) and writes what
// it saw; the parent measures every process's CPU the same way (from the start
// of playback, or over the same idle span) and counts presented pictures. The
// peers play the same file from the same site URL.
#pragma once

#include "app/window/CViewGlfw.h"
#include "app/window/IBVWindowSys.h"
#include "catalogue/home/CViewDavaHomeBook.h"
#include "engine/player/BVEngnOps.h"
#include "foundation/CBaseFile.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMssg.h"
#include "gui/draw/CViewDraw.h"
#include "score/lesson/CViewDavaLesson.h"
#include "score/lesson/CViewDavaLssnClass.h"
#include "score/lesson/CViewDavaPlay.h"
#include "score/lesson/CViewDavaPlayVideo.h"
#include "score/page/CViewDavaImage.h"
#include "score/page/CViewDavaMain.h"
#include "tests/kit/TestKit.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace winbench {

constexpr int kWindowW = 880, kWindowH = 760;
constexpr double kSettleMs = 2500, kIdleMs = 6000;

inline double NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

inline double CpuOf(const rusage& ru)
{
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

inline double SelfCpu()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return CpuOf(ru);
}

// CPU seconds of a running process (all its threads), from /proc.
inline double ProcCpu(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string strAll((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t nParen = strAll.rfind(')');
    if (nParen == std::string::npos)
        return 0;
    std::istringstream ss(strAll.substr(nParen + 2));
    std::string strField;
    double dUser = 0, dSys = 0;
    for (int i = 3; i <= 15 && ss >> strField; ++i) {
        if (i == 14)
            dUser = atof(strField.c_str());
        if (i == 15)
            dSys = atof(strField.c_str());
    }
    return (dUser + dSys) / double(sysconf(_SC_CLK_TCK));
}

// A clip of testsrc2 pictures and a tone, H.264/AAC, kept between runs.
inline std::string MakeClip(const std::string& strFolder, int nW, int nH, int nFps, int nSeconds)
{
    std::string strPath = strFolder + "/window_" + std::to_string(nH) + "p" + std::to_string(nFps) + "_" +
                          std::to_string(nSeconds) + "s.mp4";
    struct stat st;
    if (stat(strPath.c_str(), &st) == 0)
        return strPath;
    std::string cmd = "ffmpeg -nostdin -y -hide_banner -loglevel error -f lavfi -i testsrc2=size=" +
                      std::to_string(nW) + "x" + std::to_string(nH) + ":rate=" + std::to_string(nFps) +
                      " -f lavfi -i sine=frequency=440:sample_rate=48000 -t " + std::to_string(nSeconds) +
                      " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest '" + strPath + ".tmp.mp4'" +
                      " && mv '" + strPath + ".tmp.mp4' '" + strPath + "'";
    return std::system(cmd.c_str()) == 0 ? strPath : std::string();
}

// A private HOME: the font, the settings pointed at the site, and the demo user logged in.
inline void PrepareHome(const std::string& strHome, const std::string& strSite)
{
    setenv("HOME", strHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (strHome + "/.config").c_str(), 1);
    setenv("OLVAR_WEBDB_BASE_URL", (strSite + "/pelo/data/").c_str(), 1);
    setenv("OLVAR_VIEW_RES_BASE", (strSite + "/dav/").c_str(), 1);
    setenv("OLVAR_VIEW_RES_URL", (strSite + "/pelo/view/bvResZellView.json").c_str(), 1);
    std::string strDocs = strHome + "/Documents/olvarvideo/";
    std::filesystem::create_directories(strDocs + "data");
    std::error_code ec;
    std::filesystem::copy_file(testkit::BinaryDir() + "/app/resources/hanzi.ttf", strDocs + "hanzi.ttf",
                               std::filesystem::copy_options::skip_existing, ec);
    const std::string strStatus = R"({"viewMain":{"user":"oDemoUnion0001"}})";
    CBaseFile::SaveWhole((strDocs + "data/bvZellStatus.json").c_str(), strStatus.data(), (int64_t)strStatus.size());
}

inline pid_t Spawn(const std::vector<std::string>& lstArgs, const std::string& strOut)
{
    std::vector<char*> argv;
    for (const std::string& s : lstArgs)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// The id of a visible window of the process, or empty once it has gone.
inline std::string WaitWindow(pid_t pid, double dTimeoutMs)
{
    const double dEnd = NowMs() + dTimeoutMs;
    std::string cmd = "xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name . 2>/dev/null";
    while (NowMs() < dEnd) {
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char sz[64] = {0};
            bool bGot = fgets(sz, sizeof(sz), p) != nullptr;
            pclose(p);
            if (bGot)
                return std::string(sz, strcspn(sz, "\n"));
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return std::string();
        usleep(20000);
    }
    return std::string();
}

inline double WaitExit(pid_t pid)
{
    int nStatus = 0;
    rusage ru{};
    wait4(pid, &nStatus, 0, &ru);
    return CpuOf(ru);
}

// ---- the child: the window host -------------------------------------------------------

inline CViewDavaHomeBook* FindTiles(CViewBase* pView)
{
    if (auto* p = dynamic_cast<CViewDavaHomeBook*>(pView))
        return p;
    for (CViewBase* pChild : pView->Children())
        if (CViewDavaHomeBook* p = FindTiles(pChild))
            return p;
    return nullptr;
}

inline void ClickAt(CViewGlfw* p, int nX, int nY)
{
    p->m_pInst->m_pMssg->AddMouseEvent(BV_MOUSE_LDOWN, nX, nY, 0, 0);
    p->DispatchInput(0, 0);
    p->m_pInst->m_pMssg->AddMouseEvent(BV_MOUSE_LUP, nX, nY, 0, 0);
    p->DispatchInput(0, 0);
}

inline void ClickView(CViewGlfw* p, CViewBase* pView)
{
    BVRect rc;
    pView->GetScreenRect(&rc);
    ClickAt(p, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
}

// From the home page to the lesson page of its first tile, its first item opened (the
// item stops at its first picture). Called once per frame; true once there.
class LessonWalk
{
public:
    bool Step(CViewGlfw* p)
    {
        CViewBase* pHome = p->FindView("viewDavaHome");
        auto* pLesson = dynamic_cast<CViewDavaLesson*>(p->FindView("viewDavaLssn"));
        if (pHome == nullptr || pLesson == nullptr || pLesson->m_pClass == nullptr || pLesson->m_pPlay == nullptr)
            return false;
        switch (m_nStage) {
        case 0: {
            CViewDavaHomeBook* pTiles = FindTiles(pHome);
            if (pTiles == nullptr || pTiles->GetChildCount() == 0 || pTiles->GetWidth() == 0)
                return false;
            BVRect rc;
            pTiles->GetScreenRect(&rc);
            int32_t nSx = 0, nSy = 0;
            pTiles->GetScrollOffset(&nSx, &nSy);
            const BVRect& r = pTiles->GetChild(0)->m_rcView;
            ClickAt(p, rc.left + (r.left + r.right) / 2 - nSx, rc.top + (r.top + r.bottom) / 2 - nSy);
            m_nStage = 1;
            return false;
        }
        case 1: {
            CViewBase* pItem = pLesson->m_pClass->FindView("viewBttnLesson1");
            if (!pLesson->GetVisible() || !pLesson->m_pClass->GetVisible() || pItem == nullptr)
                return false;
            ClickView(p, pItem);
            m_nStage = 2;
            return false;
        }
        default:
            m_pVideo = pLesson->m_pPlay->m_pVideo;
            return pLesson->m_pPlay->GetVisible() && m_pVideo != nullptr && m_pVideo->m_nFirstDur > 0;
        }
    }
    CViewDavaPlayVideo* m_pVideo = nullptr;

private:
    int m_nStage = 0;
};

inline void WriteOut(const std::string& strPath, const std::string& strText)
{
    std::ofstream out(strPath, std::ios::app);
    out << strText << "\n";
}

// Idle: each page shown in turn, its CPU over the same span once it has settled.
inline int IdleChild(const std::string& strOut)
{
    struct Page
    {
        const char* szName;
        const char* szButton;  // of the category bar; null: the lesson page
        const char* szView;
    };
    static const Page kPages[] = {{"home", "viewBttnHome", "viewDavaHome"},
                                  {"scores", "viewBttnDava", "viewDavaMain"},
                                  {"lessons", "viewBttnTech", "viewDavaTech"},
                                  {"books", "viewBttnBook", "viewDavaBook"},
                                  {"account", "viewBttnMine", "viewDavaMine"},
                                  {"home again", "viewBttnHome", "viewDavaHome"},
                                  {"lesson paused", nullptr, "viewDavaLssn"}};
    CViewLinux host;
    size_t nPage = 0;
    int nStage = 0;
    double dAt = 0, dCpu = 0;
    LessonWalk walk;
    const double dGiveUp = NowMs() + 180000;
    host.m_fnAfterFrame = [&](CViewGlfw* p) {
        if (NowMs() > dGiveUp || nPage >= std::size(kPages)) {
            p->WindowSys()->RequestClose();
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(p->m_pInst->m_mtxUI);
        if (!p->PagesCreated())
            return;
        const Page& page = kPages[nPage];
        CViewBase* pView = p->FindView(page.szView);
        if (nStage == 0) {
            if (page.szButton != nullptr) {
                CViewBase* pBar = p->FindView("viewDavaCate");
                CViewBase* pBttn = pBar != nullptr ? pBar->FindView(page.szButton) : nullptr;
                if (pBttn == nullptr || pView == nullptr)
                    return;
                ClickView(p, pBttn);
            } else if (!walk.Step(p)) {
                return;
            }
            nStage = 1;
            dAt = NowMs();
        } else if (nStage == 1) {
            if (pView == nullptr || !pView->GetVisible() || NowMs() - dAt < kSettleMs)
                return;
            nStage = 2;
            dAt = NowMs();
            dCpu = SelfCpu();
        } else if (NowMs() - dAt >= kIdleMs) {
            const double dPct = (SelfCpu() - dCpu) / ((NowMs() - dAt) / 1000.0) * 100.0;
            char sz[160];
            std::snprintf(sz, sizeof(sz), "idle\t%s\t%.2f", page.szName, dPct);
            WriteOut(strOut, sz);
            ++nPage;
            nStage = 0;
        }
    };
    host.Run(nullptr);
    return 0;
}

// Playback: the lesson item's video (the clip, put in its place on the site) in the
// lesson page's video view: the item stops at its first picture, the user presses
// play; pictures presented and the process's CPU when play was pressed.
inline int PlayChild(int nSeconds, const std::string& strOut)
{
    CViewLinux host;
    LessonWalk walk;
    bool bStarted = false;
    int nPresented = 0, nTail = 0, nStartFrame = 0, nPlayFrame = 0;
    int64_t nLastPts = -1;
    // Time between frames while the pictures run: the loop's pace beside the picture rate.
    std::vector<double> lstGap;
    double dLastFrame = 0;
    int64_t nLayered = 0, nClipped = 0;
    const double dGiveUp = NowMs() + 180000;
    host.m_fnAfterFrame = [&](CViewGlfw* p) {
        if (NowMs() > dGiveUp) {
            p->WindowSys()->RequestClose();
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(p->m_pInst->m_mtxUI);
        if (!p->PagesCreated() || p->m_pEngn == nullptr)
            return;
        if (!bStarted) {
            if (!walk.Step(p))
                return;
            bStarted = true;
            nStartFrame = p->m_nFrames;
            char sz[64];
            std::snprintf(sz, sizeof(sz), "cpu_at_play\t%.3f", SelfCpu());
            WriteOut(strOut, sz);
        }
        // The play button of the video's pane, as a user presses it (again, should anything pause it).
        if (p->m_nFrames > nPlayFrame + 30 && !p->m_pEngn->IsPlaying() && nLastPts < (nSeconds - 1) * 1000) {
            CViewBase* pBttn = walk.m_pVideo->FindView("viewBttnPlay");
            if (pBttn != nullptr && pBttn->GetVisible())
                ClickView(p, pBttn);
            else
                p->m_pEngn->Play();
            nPlayFrame = p->m_nFrames;
        }
        int64_t nPts = -1;
        p->m_pEngn->GetParam(BV_PARAM_FRAMETIME, 0, &nPts);
        if (nPts >= 0 && nPts < nSeconds * 1000 && (nLastPts < 0 || nPts > nLastPts)) {
            ++nPresented;
            nLastPts = nPts;
        }
        if (p->m_pInst->m_pDraw != nullptr) {
            nLayered = p->m_pInst->m_pDraw->m_nFramesLayered;
            nClipped = p->m_pInst->m_pDraw->m_nFramesClipped;
        }
        const double dNow = NowMs();
        if (nLastPts > 0 && nLastPts < (nSeconds - 1) * 1000 && dLastFrame > 0)
            lstGap.push_back(dNow - dLastFrame);
        dLastFrame = dNow;
        if (nLastPts >= (nSeconds - 1) * 1000 && ++nTail > 60)
            p->WindowSys()->RequestClose();
        if (p->m_nFrames > nStartFrame + nSeconds * 200)
            p->WindowSys()->RequestClose();
    };
    host.Run(nullptr);
    // The picture shown when the item opened counts as the first.
    WriteOut(strOut, "presented\t" + std::to_string(nPresented));
    WriteOut(strOut, "layered\t" + std::to_string(nLayered) + "\t" + std::to_string(nClipped));
    if (!lstGap.empty()) {
        std::sort(lstGap.begin(), lstGap.end());
        double dSum = 0;
        for (double d : lstGap)
            dSum += d;
        char sz[128];
        std::snprintf(sz, sizeof(sz), "frame_gap\t%.2f\t%.2f\t%.2f", dSum / lstGap.size(),
                      lstGap[lstGap.size() * 95 / 100], lstGap.back());
        WriteOut(strOut, sz);
    }
    return 0;
}

// A score of nBars drum bars at 120 bpm in the site's score format (quarters,
// eighths, sixteenths and a long note in turn), written into the site's score folder.
inline bool MakeScore(const std::string& strPath, int nBars)
{
    std::string s = "{\"ver\":1,\"format\":{\"bpm\":120.0,\"beatBar\":4,\"beatNote\":4,\"barCount\":" +
                    std::to_string(nBars) + "},\"data\":{";
    const char* kKeys[4] = {"B4", "S4", "T4", "t4"};
    for (int b = 0; b < nBars; ++b) {
        int nDur = b % 4 == 0 ? 480 : b % 4 == 1 ? 240 : b % 4 == 2 ? 120 : 960;
        s += (b > 0 ? "," : "") + std::string("\"bar_") + std::to_string(b + 1) +
             "\":{\"bpm\":120.0,\"beatBar\":4,\"beatNote\":4,\"start\":" + std::to_string(b * 1920) + ",\"notes\":[";
        for (int t = 0; t < 1920; t += nDur)
            s += std::string(t > 0 ? "," : "") + "{\"textKey\":\"" + kKeys[(t / nDur) % 4] + "\",\"tickPos\":" +
                 std::to_string(b * 1920 + t) + ",\"tickDur\":" + std::to_string(nDur) + "}";
        s += "]}";
    }
    s += "}}";
    std::ofstream out(strPath, std::ios::trunc);
    out << s;
    return bool(out);
}

// The score page: the score opened by the request a catalogue tile makes, idle while
// paused, then Space as a user presses it and nSeconds of playing: the process's CPU
// and the time between frames over that span, and how far the score clock ran.
inline int ScoreChild(const std::string& strFile, int nSeconds, const std::string& strOut)
{
    CViewLinux host;
    int nStage = 0;
    double dAt = 0, dCpu = 0, dLast = 0;
    int64_t nClockAt = 0;
    std::vector<double> lstGap;
    const double dGiveUp = NowMs() + 180000;
    host.m_fnAfterFrame = [&](CViewGlfw* p) {
        if (NowMs() > dGiveUp) {
            p->WindowSys()->RequestClose();
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(p->m_pInst->m_mtxUI);
        auto* pPage = dynamic_cast<CViewDavaMain*>(p->FindView("viewDavaView"));
        if (!p->PagesCreated() || pPage == nullptr)
            return;
        const double dNow = NowMs();
        char sz[160];
        switch (nStage) {
        case 0:
            p->OpenRequest(("dava play " + strFile).c_str());
            nStage = 1;
            return;
        case 1:
            if (pPage->Image() == nullptr || pPage->m_lstBarStart.empty() || pPage->Image()->Bars().empty() ||
                !pPage->GetVisible())
                return;
            if (pPage->Mixer() != nullptr && pPage->Mixer()->PendingDownloads() > 0)
                return;
            std::snprintf(sz, sizeof(sz), "bars\t%zu", pPage->m_lstBarStart.size());
            WriteOut(strOut, sz);
            nStage = 2;
            dAt = dNow;
            return;
        case 2:
            if (dNow - dAt < kSettleMs)
                return;
            nStage = 3;
            dAt = dNow;
            dCpu = SelfCpu();
            return;
        case 3:
            if (dNow - dAt < kIdleMs)
                return;
            std::snprintf(sz, sizeof(sz), "idle\tscore paused\t%.2f", (SelfCpu() - dCpu) / ((dNow - dAt) / 1000.0) * 100.0);
            WriteOut(strOut, sz);
            // Space's release plays the score.
            p->onGlfwKey(32, 0, 1, 0);
            p->onGlfwKey(32, 0, 0, 0);
            nClockAt = pPage->GetClock()->GetTime();
            nStage = 4;
            dAt = dLast = NowMs();
            dCpu = SelfCpu();
            return;
        case 4: {
            lstGap.push_back(dNow - dLast);
            dLast = dNow;
            if (dNow - dAt < nSeconds * 1000.0)
                return;
            const double dSpan = (dNow - dAt) / 1000.0;
            std::sort(lstGap.begin(), lstGap.end());
            double dSum = 0;
            for (double d : lstGap)
                dSum += d;
            std::snprintf(sz, sizeof(sz), "play\t%.3f\t%.2f\t%.2f\t%.2f\t%zu\t%lld\t%d",
                          (SelfCpu() - dCpu) / (dSpan / 60.0), dSum / lstGap.size(),
                          lstGap[lstGap.size() * 95 / 100], lstGap.back(), lstGap.size(),
                          (long long)(pPage->GetClock()->GetTime() - nClockAt), pPage->IsPlaying() ? 1 : 0);
            WriteOut(strOut, sz);
            nStage = 5;
            p->WindowSys()->RequestClose();
            return;
        }
        default:
            return;
        }
    };
    host.Run(nullptr);
    return 0;
}

inline double ValueOf(const std::string& strText, const std::string& strKey)
{
    size_t n = strText.find(strKey + "\t");
    return n == std::string::npos ? -1 : atof(strText.c_str() + n + strKey.size() + 1);
}

// ---- the parent -------------------------------------------------------------------------

struct PlayResult
{
    double dCpuPerMin = -1;  // CPU seconds per media minute, from the first picture on screen
    int nPresented = -1;
    double dGapMean = -1, dGapP95 = -1;  // ms between frames while playing (ours only)
    double dLayered = -1, dClipped = -1;  // frames over the kept layer; of those, only where the picture is
};

// Ours: the bench binary itself as the child, the clip as the demo lesson item's video.
inline PlayResult PlayOurs(const std::string& strSelf, const std::string& strSiteRoot, const std::string& strClip,
                           int nSeconds, const std::string& strTmp)
{
    PlayResult r;
    std::error_code ec;
    std::filesystem::copy_file(strClip, strSiteRoot + "/dav/demo/lesson1.mp4",
                               std::filesystem::copy_options::overwrite_existing, ec);
    const std::string strOut = strTmp + "/play-ours.txt", strLog = strTmp + "/play-ours.log";
    std::remove(strOut.c_str());
    pid_t pid = Spawn({strSelf, "--play", std::to_string(nSeconds), strOut}, strLog);
    if (pid < 0)
        return r;
    const double dTotal = WaitExit(pid);
    const std::string strText = testkit::ReadFile(strOut);
    const double dPlay = ValueOf(strText, "cpu_at_play");
    r.nPresented = int(ValueOf(strText, "presented"));
    const size_t nLayered = strText.find("layered\t");
    if (nLayered != std::string::npos)
        std::sscanf(strText.c_str() + nLayered, "layered\t%lf\t%lf", &r.dLayered, &r.dClipped);
    const size_t nGap = strText.find("frame_gap\t");
    if (nGap != std::string::npos)
        std::sscanf(strText.c_str() + nGap, "frame_gap\t%lf\t%lf", &r.dGapMean, &r.dGapP95);
    if (dPlay >= 0)
        r.dCpuPerMin = (dTotal - dPlay) / (nSeconds / 60.0);
    return r;
}

// A peer: from its window being mapped (its first picture) to its exit.
inline PlayResult PlayPeer(const std::vector<std::string>& lstArgs, int nPictures, int nSeconds,
                           const std::string& strTmp, const std::function<int(const std::string&)>& fnDropped)
{
    PlayResult r;
    const std::string strLog = strTmp + "/play-peer.log";
    pid_t pid = Spawn(lstArgs, strLog);
    if (pid < 0)
        return r;
    std::string strWin = WaitWindow(pid, 30000);
    const double dFirst = strWin.empty() ? 0 : ProcCpu(pid);
    const double dTotal = WaitExit(pid);
    r.dCpuPerMin = (dTotal - dFirst) / (nSeconds / 60.0);
    const int nDropped = fnDropped(testkit::ReadFile(strLog));
    r.nPresented = nDropped < 0 ? -1 : nPictures - nDropped;
    return r;
}

// The last number after szKey in a status line log.
inline int LastNumber(const std::string& strText, const char* szKey)
{
    size_t n = strText.rfind(szKey);
    return n == std::string::npos ? -1 : atoi(strText.c_str() + n + strlen(szKey));
}

inline PlayResult PlayFfplay(const std::string& strClip, int nPictures, int nSeconds, const std::string& strTmp)
{
    return PlayPeer({"ffplay", "-hide_banner", "-stats", "-autoexit", "-x", std::to_string(kWindowW), "-y",
                     std::to_string(kWindowH), strClip},
                    nPictures, nSeconds, strTmp, [](const std::string& s) { return LastNumber(s, "fd="); });
}

inline PlayResult PlayMpv(const std::string& strClip, int nPictures, int nSeconds, const std::string& strTmp)
{
    return PlayPeer({"mpv", "--no-config", "--vo=gpu", "--gpu-sw=yes", "--ao=null",
                     "--geometry=" + std::to_string(kWindowW) + "x" + std::to_string(kWindowH),
                     "--term-status-msg=STAT drop=${frame-drop-count} vodrop=${vo-drop-frame-count}", strClip},
                    nPictures, nSeconds, strTmp, [](const std::string& s) {
                        int a = LastNumber(s, "STAT drop="), b = LastNumber(s, "vodrop=");
                        return a < 0 || b < 0 ? -1 : a + b;
                    });
}

// A paused peer's CPU % of a core over the idle span.
inline double IdlePeer(const std::vector<std::string>& lstArgs, const std::string& strPauseKey,
                       const std::string& strTmp)
{
    pid_t pid = Spawn(lstArgs, strTmp + "/idle-peer.log");
    if (pid < 0)
        return -1;
    std::string strWin = WaitWindow(pid, 30000);
    if (!strPauseKey.empty() && !strWin.empty())
        std::system(("xdotool key --window " + strWin + " " + strPauseKey + " >/dev/null 2>&1").c_str());
    usleep(useconds_t(kSettleMs * 1000));
    const double dAt = NowMs(), dCpu = ProcCpu(pid);
    usleep(useconds_t(kIdleMs * 1000));
    const double dPct = (ProcCpu(pid) - dCpu) / ((NowMs() - dAt) / 1000.0) * 100.0;
    kill(pid, SIGKILL);
    WaitExit(pid);
    return strWin.empty() ? -1 : dPct;
}

inline void Range(std::vector<double> lst, double* pMin, double* pMax, double* pMid)
{
    lst.erase(std::remove_if(lst.begin(), lst.end(), [](double d) { return d < 0; }), lst.end());
    if (lst.empty()) {
        *pMin = *pMax = *pMid = -1;
        return;
    }
    std::sort(lst.begin(), lst.end());
    *pMin = lst.front();
    *pMax = lst.back();
    *pMid = lst[lst.size() / 2];
}

inline double LoadAverage()
{
    double d[3] = {0, 0, 0};
    return getloadavg(d, 3) > 0 ? d[0] : -1;
}

}  // namespace winbench
