/*
 * Gives window tests a display of their own, a script that runs between frames and a record of the
 * input that arrived. PrivateDisplay starts the server and changes DISPLAY for the whole process,
 * so it has to exist before a window is opened. A script step can find a screen point through
 * ScriptHost, send input there with Xdo and read from RecPage what came in. One mutex guards the
 * shared record, another the pointer to the newest page.
 */
#include "tests/app/HostKit.h"

#include "app/main/CViewMain.h"
#include "gui/core/BVViewDefine.h"
#include "gui/core/CViewInst.h"
#include "tests/kit/TestKit.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

// POSIX leaves this declaration to the program. Children get the environment as it is at their
// start, so the window manager sees the new DISPLAY.
extern char** environ;

namespace hostkit {

namespace {

// Starts a program with its standard streams on /dev/null and returns its process id, or -1 if it
// could not be started. The caller has to reap it, as Stop does.
pid_t SpawnQuiet(const std::vector<std::string>& lstArgs, int nKeepFd = -1)
{
    std::vector<char*> argv;
    for (const std::string& s : lstArgs)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // In glibc, duplicating a descriptor onto itself clears its close-on-exec flag, so the child
    // keeps it under the same number.
    if (nKeepFd >= 0)
        posix_spawn_file_actions_adddup2(&fa, nKeepFd, nKeepFd);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

void Stop(pid_t pid)
{
    // An id of -1 must not reach kill, where it would mean every process this user may signal.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // Waits for the end, so no zombie stays behind and the display is really gone.
    waitpid(pid, nullptr, 0);
}

std::mutex g_mtxPage;
RecPage* g_pLastPage = nullptr;

}  // namespace

PrivateDisplay::PrivateDisplay(bool bWindowManager, const std::vector<std::string>& lstServerArgs)
{
    int aPipe[2];
    if (pipe(aPipe) != 0)
        return;
    std::vector<std::string> lstArgs = {"Xvfb", "-displayfd", std::to_string(aPipe[1]), "-noreset",
                                        "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    lstArgs.insert(lstArgs.end(), lstServerArgs.begin(), lstServerArgs.end());
    m_nServer = SpawnQuiet(lstArgs, aPipe[1]);
    // With this end still open here, the read below would never see the end of the pipe if the
    // server died without writing.
    close(aPipe[1]);
    std::string strNumber;
    char c;
    // The server writes its display number and a newline: "97" and a newline give the name ":97".
    while (m_nServer > 0 && read(aPipe[0], &c, 1) == 1 && c != '\n')
        strNumber += c;
    close(aPipe[0]);
    // Returns before DISPLAY is touched; the empty name tells the destructor there is nothing to
    // undo.
    if (strNumber.empty())
        return;
    m_strName = ":" + strNumber;
    const char* szOld = getenv("DISPLAY");
    m_bHadOld = szOld != nullptr;
    m_strOld = szOld != nullptr ? szOld : "";
    setenv("DISPLAY", m_strName.c_str(), 1);
    // The server takes clients once it answers a root-window query.
    if (!testkit::WaitFor([] { return testkit::Run("xprop -root -len 1 >/dev/null 2>&1") == 0; }, 30000))
        return;
    if (bWindowManager) {
        m_nWm = SpawnQuiet({"openbox", "--sm-disable"});
        // The manager is up once it has named itself on the root window.
        bool bUp = testkit::WaitFor(
            [] { return testkit::Run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0; },
            60000);
        if (!bUp)
            return;
    }
    m_bOk = true;
}

PrivateDisplay::~PrivateDisplay()
{
    // The window manager goes first, while its server still runs.
    Stop(m_nWm);
    Stop(m_nServer);
    if (m_bHadOld)
        setenv("DISPLAY", m_strOld.c_str(), 1);
    else if (!m_strName.empty())
        unsetenv("DISPLAY");
}

int NamedThreadCount()
{
    auto nameOf = [](const std::string& strPath) {
        std::string strName;
        std::getline(std::ifstream(strPath), strName);
        return strName;
    };
    const std::string strMain = nameOf("/proc/self/comm");
    int n = 0;
    if (DIR* pDir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(pDir)) {
            if (e->d_name[0] != '.' && nameOf(std::string("/proc/self/task/") + e->d_name + "/comm") != strMain)
                ++n;
        }
        closedir(pDir);
    }
    return n;
}

std::mutex RecPage::s_mtx;
std::vector<Seen> RecPage::s_lst;

RecPage::RecPage(CViewInst* pInst) : CViewBase(pInst)
{
    // The record is shared by all pages, so a new page discards what an earlier one saw.
    std::lock_guard<std::mutex> lock(s_mtx);
    s_lst.clear();
}

RecPage::~RecPage()
{
    std::lock_guard<std::mutex> lock(g_mtxPage);
    // A newer page may already have taken the place; its pointer must stay.
    if (g_pLastPage == this)
        g_pLastPage = nullptr;
}

int32_t RecPage::onMouseDown(int32_t nX, int32_t nY, int32_t, bool)
{
    std::lock_guard<std::mutex> lock(s_mtx);
    s_lst.push_back({BV_MOUSE_LDOWN, nX, nY, 0, "", 0});
    return BV_ERR_NOTHANDLED;
}

int32_t RecPage::onMouseUp(int32_t nX, int32_t nY, int32_t, bool)
{
    std::lock_guard<std::mutex> lock(s_mtx);
    s_lst.push_back({BV_MOUSE_LUP, nX, nY, 0, "", 0});
    return BV_ERR_NOTHANDLED;
}

int32_t RecPage::onMouseWheel(int32_t, int32_t, int32_t nDelta, bool)
{
    std::lock_guard<std::mutex> lock(s_mtx);
    // The wheel step goes into nX; the pointer position is not kept.
    s_lst.push_back({BV_MOUSE_WHEEL, nDelta, 0, 0, "", 0});
    return 0;
}

int32_t RecPage::onKeyDown(uint32_t nKey, int32_t)
{
    std::lock_guard<std::mutex> lock(s_mtx);
    s_lst.push_back({BV_KEY_DOWN, 0, 0, nKey, "", 0});
    return BV_ERR_NOTHANDLED;
}

int32_t RecPage::onKeyUp(uint32_t nKey, int32_t)
{
    std::lock_guard<std::mutex> lock(s_mtx);
    s_lst.push_back({BV_KEY_UP, 0, 0, nKey, "", 0});
    return BV_ERR_NOTHANDLED;
}

int32_t RecPage::onChar(uint32_t nKey, int32_t)
{
    std::lock_guard<std::mutex> lock(s_mtx);
    s_lst.push_back({BV_KEY_CHAR, 0, 0, nKey, "", 0});
    return 0;
}

int32_t RecPage::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    {
        // The lock ends before the base class is called: the mutex is not recursive, and a handler
        // reached from there may record again.
        std::lock_guard<std::mutex> lock(s_mtx);
        s_lst.push_back({0, 0, 0, 0, szName != nullptr ? szName : "", nCode});
    }
    return CViewBase::onCommand(pSender, szName, nCode, pPtr, pData);
}

std::vector<Seen> RecPage::All()
{
    std::lock_guard<std::mutex> lock(s_mtx);
    return s_lst;
}

void RegisterRecPage()
{
    CViewMain::RegisterPage(
        "viewDavaHome",
        [](CViewInst* pInst) -> CViewBase* {
            RecPage* pPage = new RecPage(pInst);
            std::lock_guard<std::mutex> lock(g_mtxPage);
            g_pLastPage = pPage;
            return pPage;
        },
        BV_PAGE_SHOWN);
}

RecPage* LastRecPage()
{
    std::lock_guard<std::mutex> lock(g_mtxPage);
    return g_pLastPage;
}

ScriptHost::ScriptHost(std::vector<Step> lstSteps, int32_t nMaxFrames)
    : m_lstSteps(std::move(lstSteps)), m_nMaxFrames(nMaxFrames)
{
    m_fnAfterFrame = [this](CViewGlfw*) {
        // Steps that answer true follow each other in the same frame; the first false waits for
        // the next one. If steps 0 and 1 answer true and 2 false, m_nStep rests at 2.
        while (m_nStep < m_lstSteps.size() && m_lstSteps[m_nStep](this))
            ++m_nStep;
        // Running out of frames closes the window too, but leaves Finished false.
        if (m_nStep >= m_lstSteps.size() || m_nFrames > m_nMaxFrames)
            WindowSys()->RequestClose();
    };
}

void ScriptHost::SetResource(const std::string& strJson)
{
    m_pInst->m_jsnView.Clear();
    m_pInst->m_jsnView.Parse(strJson.data(), (int)strJson.size());
}

void ScriptHost::WindowPos(int32_t* pX, int32_t* pY)
{
    WindowSys()->GetPos(pX, pY);
}

void ScriptHost::ScreenPoint(int32_t nX, int32_t nY, int32_t* pSX, int32_t* pSY)
{
    // UI pixels are divided by the scale: at 1.5, pixel 300 of a window at 100 gives 100 + 200 =
    // 300.
    int32_t nWX = 0, nWY = 0;
    WindowPos(&nWX, &nWY);
    *pSX = nWX + int32_t(nX / m_fScaleX);
    *pSY = nWY + int32_t(nY / m_fScaleY);
}

void ScriptHost::CentreOf(CViewBase* pView, int32_t* pSX, int32_t* pSY)
{
    BVRect rc;
    pView->GetScreenRect(&rc, nullptr);
    ScreenPoint((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2, pSX, pSY);
}

int Xdo(const std::string& strArgs)
{
    // Never waits for long: a step that blocks would stop the window's own loop.
    return testkit::Run("timeout 30 xdotool " + strArgs + " >/dev/null 2>&1");
}

}  // namespace hostkit
