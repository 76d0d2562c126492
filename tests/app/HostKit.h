// Pieces of the window-host tests: a private X server (optionally with a
// window manager) so real input and window-manager state stay away from the
// tests sharing the display, a host whose frames run a test's script, and a
// page that records the input that reaches it.
#pragma once

#include "app/window/CViewGlfw.h"
#include "app/window/IBVWindowSys.h"
#include "gui/core/CViewBase.h"

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace hostkit {

// Xvfb on a free display number, made this process's DISPLAY until destroyed.
// It never resets: a reset when the last client leaves refuses the next one
// for a moment. lstServerArgs go to Xvfb as well.
class PrivateDisplay
{
public:
    explicit PrivateDisplay(bool bWindowManager, const std::vector<std::string>& lstServerArgs = {});
    ~PrivateDisplay();
    bool Ok() const { return m_bOk; }
    const std::string& Name() const { return m_strName; }

private:
    pid_t m_nServer = -1, m_nWm = -1;
    bool m_bOk = false;
    std::string m_strName, m_strOld;
    bool m_bHadOld = false;
};

// Threads of this process named apart from its main thread: the program names
// every thread it starts, and a sanitizer's own helper thread, unnamed, keeps
// the main thread's name and is not counted.
int NamedThreadCount();

// One thing a recording page saw.
struct Seen
{
    int32_t nType;        // BV_MOUSE_*, BV_KEY_*, or 0 for a command
    int32_t nX, nY;       // pointer events; the wheel step in nX
    uint32_t nKey;
    std::string strCommand;
    int32_t nCode;
};

// A page over the whole window that records what reaches it. The record
// outlives the page (the host deletes its pages at exit).
class RecPage : public CViewBase
{
public:
    explicit RecPage(CViewInst* pInst);
    ~RecPage() override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseWheel(int32_t nX, int32_t nY, int32_t nDelta, bool bHit) override;
    int32_t onKeyDown(uint32_t nKey, int32_t nExtra) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;
    int32_t onChar(uint32_t nKey, int32_t nExtra) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;

    static std::vector<Seen> All();

    static std::mutex s_mtx;
    static std::vector<Seen> s_lst;
};

// The recording page under "viewDavaHome"; the live one, or null.
void RegisterRecPage();
RecPage* LastRecPage();

// A host whose frames run the test's steps one after another: each step is
// called once per frame until it answers true. The window closes after the
// last step, or fails the run after nMaxFrames.
class ScriptHost : public CViewLinux
{
public:
    using Step = std::function<bool(ScriptHost*)>;
    explicit ScriptHost(std::vector<Step> lstSteps, int32_t nMaxFrames = 6000);
    // Replaces the view resource before Run builds the views.
    void SetResource(const std::string& strJson);

    bool Finished() const { return m_nStep >= m_lstSteps.size(); }
    size_t StepReached() const { return m_nStep; }

    // The window's place on the screen, in points.
    void WindowPos(int32_t* pX, int32_t* pY);
    // Screen point of a UI-pixel point of the window.
    void ScreenPoint(int32_t nX, int32_t nY, int32_t* pSX, int32_t* pSY);
    // The screen point of a view's centre.
    void CentreOf(CViewBase* pView, int32_t* pSX, int32_t* pSY);

private:
    std::vector<Step> m_lstSteps;
    size_t m_nStep = 0;
    int32_t m_nMaxFrames;
};

// xdotool with the arguments; its exit status.
int Xdo(const std::string& strArgs);

}  // namespace hostkit
