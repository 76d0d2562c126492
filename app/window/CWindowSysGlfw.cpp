// The window system over GLFW 3.3.
#include "app/window/IBVWindowSys.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "platform/BVGlDriver.h"

#include <GLFW/glfw3.h>

#include <cstdlib>

namespace {

// Drives one GLFW window with an OpenGL context and hands its input to an IBVWindowEvents
// listener. Init has to succeed first, then CreateWindow, and Terminate comes last; calls that
// need a window do nothing or return neutral values while there is none. PollEvents makes GLFW run
// the registered lambdas, which find the object through the window's user pointer and forward to
// the listener. The cursor table is filled on demand and emptied together with the window.
void OnMonitor(GLFWmonitor*, int) {}

// GLFW's own reason when the window system refuses, for the system log.
void OnGlfwError(int nCode, const char* szText)
{
    BVLOGW_AT(nullptr, "WindowSys", "GLFW error %d: %s", nCode, szText != nullptr ? szText : "");
}

// A loaded X server now and then refuses a new connection for a moment
// (client slots full, a reset): the start tries again after growing pauses.
constexpr int kInitTries = 5;
// The pause is multiplied by the number of the failed try: 100, 200, 300 and 400 ms, so five
// failures take about one second of waiting.
constexpr int kInitPauseMs = 100;

class CWindowSysGlfw : public IBVWindowSys
{
public:
    ~CWindowSysGlfw() override { DestroyWindow(); }

    // Null both after DestroyWindow has cleared the user pointer and while no listener is set; the
    // callbacks then drop the event.
    static IBVWindowEvents* EventsOf(GLFWwindow* pWindow)
    {
        auto* pSys = static_cast<CWindowSysGlfw*>(glfwGetWindowUserPointer(pWindow));
        return pSys != nullptr ? pSys->m_pEvents : nullptr;
    }

    bool Init() override
    {
        // GLFW allows this before glfwInit, and it has to come first for failures of glfwInit
        // itself to reach the log.
        glfwSetErrorCallback(&OnGlfwError);
        // Without a display named there is nothing to wait for.
        const char* szDisplay = std::getenv("DISPLAY");
        // An empty DISPLAY counts as unset.
        int nTries = szDisplay != nullptr && *szDisplay != '\0' ? kInitTries : 1;
        bool bInit = false;
        // The condition tries first and sleeps only after a failure with tries left, so neither a
        // success nor the last failure is followed by a pause.
        for (int i = 1; !(bInit = glfwInit() == GLFW_TRUE) && i < nTries; ++i)
            SleepMs(i * kInitPauseMs);
        if (!bInit)
            return false;
        m_bInit = true;
        glfwSetMonitorCallback(&OnMonitor);
        return true;
    }

    void Terminate() override
    {
        // Called while the context and the window, if there is one, still exist.
        BVKeepGlDriverLoaded();
        // Must precede glfwTerminate, which frees leftover windows and cursors itself: the
        // pointers kept here would dangle, and the destructor would use them again.
        DestroyWindow();
        if (m_bInit)
            glfwTerminate();
        m_bInit = false;
    }

    std::vector<BVMonitor> Monitors() override
    {
        std::vector<BVMonitor> lst;
        int nCount = 0;
        // The array belongs to GLFW and is not freed here; without monitors the count stays 0 and
        // the list comes back empty.
        GLFWmonitor** ppMon = glfwGetMonitors(&nCount);
        GLFWmonitor* pPrimary = glfwGetPrimaryMonitor();
        auto add = [&lst](GLFWmonitor* p) {
            BVMonitor mon;
            glfwGetMonitorWorkarea(p, &mon.nX, &mon.nY, &mon.nWidth, &mon.nHeight);
            glfwGetMonitorContentScale(p, &mon.fScaleX, &mon.fScaleY);
            lst.push_back(mon);
        };
        if (pPrimary != nullptr)
            add(pPrimary);
        for (int i = 0; i < nCount; ++i) {
            // The primary monitor is already at the front; skipping it here keeps it from being
            // listed twice.
            if (ppMon[i] != pPrimary)
                add(ppMon[i]);
        }
        return lst;
    }

    void* CreateWindow(int32_t nWidth, int32_t nHeight, const char* szTitle) override
    {
        // Hints persist between window creations in GLFW, so they are reset before the ones below
        // are set.
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        // Not forward-compatible: the drawing layer's wide lines stay available.
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_FALSE);
        glfwWindowHint(GLFW_DECORATED, GLFW_TRUE);
        glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
        m_pWindow = glfwCreateWindow(nWidth, nHeight, szTitle, nullptr, nullptr);
        if (m_pWindow == nullptr)
            return nullptr;
        glfwMakeContextCurrent(m_pWindow);
        // GLFW callbacks are plain function pointers and the lambdas cannot capture this; the user
        // pointer is their only way back to the object.
        glfwSetWindowUserPointer(m_pWindow, this);
        glfwSetKeyCallback(m_pWindow, [](GLFWwindow* w, int k, int s, int a, int m) {
            if (IBVWindowEvents* p = EventsOf(w))
                p->onGlfwKey(k, s, a, m);
        });
        glfwSetCharCallback(m_pWindow, [](GLFWwindow* w, unsigned int c) {
            if (IBVWindowEvents* p = EventsOf(w))
                p->onGlfwChar(c);
        });
        glfwSetWindowSizeCallback(m_pWindow, [](GLFWwindow* w, int x, int y) {
            if (IBVWindowEvents* p = EventsOf(w))
                p->onGlfwSize(x, y);
        });
        glfwSetWindowPosCallback(m_pWindow, [](GLFWwindow* w, int x, int y) {
            if (IBVWindowEvents* p = EventsOf(w))
                p->onGlfwPos(x, y);
        });
        glfwSetMouseButtonCallback(m_pWindow, [](GLFWwindow* w, int b, int a, int m) {
            if (IBVWindowEvents* p = EventsOf(w))
                p->onGlfwMouseButton(b, a, m);
        });
        glfwSetScrollCallback(m_pWindow, [](GLFWwindow* w, double x, double y) {
            if (IBVWindowEvents* p = EventsOf(w))
                p->onGlfwScroll(x, y);
        });
        glfwSetCursorPosCallback(m_pWindow, [](GLFWwindow* w, double x, double y) {
            if (IBVWindowEvents* p = EventsOf(w))
                p->onGlfwCursorPos(x, y);
        });
        glfwSetWindowContentScaleCallback(m_pWindow, [](GLFWwindow* w, float x, float y) {
            if (IBVWindowEvents* p = EventsOf(w))
                p->onGlfwContentScale(x, y);
        });
        glfwSetWindowRefreshCallback(m_pWindow, [](GLFWwindow* w) {
            if (IBVWindowEvents* p = EventsOf(w))
                p->onGlfwRefresh();
        });
        glfwSetWindowMaximizeCallback(m_pWindow, [](GLFWwindow* w, int f) {
            if (IBVWindowEvents* p = EventsOf(w))
                p->onGlfwMaximize(f);
        });
        // GLFW owns the path array and its strings only until the callback returns, so a listener
        // that needs them later has to copy them.
        glfwSetDropCallback(m_pWindow, [](GLFWwindow* w, int n, const char** pp) {
            if (IBVWindowEvents* p = EventsOf(w))
                p->onGlfwDrop(n, pp);
        });
        return m_pWindow;
    }

    void DestroyWindow() override
    {
        // Runs before the window check, so cursors are freed even without a window. Pictures given
        // to SetCursorImage go too and must be set again for a new window.
        for (GLFWcursor*& pCursor : m_aCursor) {
            if (pCursor != nullptr)
                glfwDestroyCursor(pCursor);
            pCursor = nullptr;
        }
        if (m_pWindow == nullptr)
            return;
        // Cleared first, so that a callback fired during destruction finds no object and is
        // dropped.
        glfwSetWindowUserPointer(m_pWindow, nullptr);
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(m_pWindow);
        m_pWindow = nullptr;
    }

    void SetTitle(const char* szTitle) override
    {
        if (m_pWindow != nullptr)
            glfwSetWindowTitle(m_pWindow, szTitle);
    }
    void GetPos(int32_t* pX, int32_t* pY) override
    {
        int x = 0, y = 0;
        if (m_pWindow != nullptr)
            glfwGetWindowPos(m_pWindow, &x, &y);
        *pX = x;
        *pY = y;
    }
    void GetSize(int32_t* pW, int32_t* pH) override
    {
        int w = 0, h = 0;
        if (m_pWindow != nullptr)
            glfwGetWindowSize(m_pWindow, &w, &h);
        *pW = w;
        *pH = h;
    }
    void SetPos(int32_t nX, int32_t nY) override
    {
        if (m_pWindow != nullptr)
            glfwSetWindowPos(m_pWindow, nX, nY);
    }
    void SetSize(int32_t nW, int32_t nH) override
    {
        if (m_pWindow != nullptr)
            glfwSetWindowSize(m_pWindow, nW, nH);
    }
    void PollEvents() override { glfwPollEvents(); }
    // Having no window counts as closing, so a loop that tests this ends.
    bool ShouldClose() override { return m_pWindow == nullptr || glfwWindowShouldClose(m_pWindow) != 0; }
    void RequestClose() override
    {
        // Only raises the flag that ShouldClose reads; the window stays until DestroyWindow.
        if (m_pWindow != nullptr)
            glfwSetWindowShouldClose(m_pWindow, GLFW_TRUE);
    }

    // The listener is not owned: it must outlive its registration, or be replaced with null first.
    void SetEvents(IBVWindowEvents* pEvents) override { m_pEvents = pEvents; }
    void GetCursorPos(double* pX, double* pY) override
    {
        *pX = 0;
        *pY = 0;
        if (m_pWindow != nullptr)
            glfwGetCursorPos(m_pWindow, pX, pY);
    }
    void Iconify() override
    {
        if (m_pWindow != nullptr)
            glfwIconifyWindow(m_pWindow);
    }
    void Maximize() override
    {
        if (m_pWindow != nullptr)
            glfwMaximizeWindow(m_pWindow);
    }
    void Restore() override
    {
        if (m_pWindow != nullptr)
            glfwRestoreWindow(m_pWindow);
    }
    bool IsIconified() override { return m_pWindow != nullptr && glfwGetWindowAttrib(m_pWindow, GLFW_ICONIFIED) != 0; }
    bool IsMaximized() override { return m_pWindow != nullptr && glfwGetWindowAttrib(m_pWindow, GLFW_MAXIMIZED) != 0; }
    bool IsFocused() override { return m_pWindow != nullptr && glfwGetWindowAttrib(m_pWindow, GLFW_FOCUSED) != 0; }

    void SetCursor(BVCursor nShape) override
    {
        // The shape indexes m_aCursor, so anything outside 0 to 5 is refused.
        if (m_pWindow == nullptr || nShape < BV_CURSOR_BLANK || nShape >= BV_CURSOR_COUNT)
            return;
        // A reference to the slot, so a cursor made below is kept and reused by later calls.
        GLFWcursor*& pCursor = m_aCursor[nShape];
        if (pCursor == nullptr && nShape == BV_CURSOR_BLANK) {
            // A cursor of one all but transparent pixel: GLFW's hidden mode would also stop moves at the edge.
            unsigned char aPixels[16 * 16 * 4] = {};
            aPixels[sizeof(aPixels) / 2] = 1;
            GLFWimage image{16, 16, aPixels};
            pCursor = glfwCreateCursor(&image, 8, 8);
        } else if (pCursor == nullptr) {
            // The two diagonal shapes have no standard cursor here and show the arrow until
            // SetCursorImage gives them a picture.
            int nStandard = nShape == BV_CURSOR_HOR ? GLFW_HRESIZE_CURSOR
                            : nShape == BV_CURSOR_VER ? GLFW_VRESIZE_CURSOR : GLFW_ARROW_CURSOR;
            pCursor = glfwCreateStandardCursor(nStandard);
        }
        // If creation failed the pointer is null, which GLFW takes as the default arrow; the empty
        // slot makes the next call try again.
        glfwSetCursor(m_pWindow, pCursor);
    }

    void SetCursorImage(BVCursor nShape, int32_t nWidth, int32_t nHeight, const uint8_t* pRgba) override
    {
        if (m_pWindow == nullptr || nShape < BV_CURSOR_BLANK || nShape >= BV_CURSOR_COUNT || nWidth < 1 ||
            nHeight < 1 || pRgba == nullptr)
            return;
        // The cast only satisfies GLFWimage's non-const field; GLFW copies the pixels, so the
        // caller may free them afterwards.
        GLFWimage image{nWidth, nHeight, const_cast<unsigned char*>(pRgba)};
        // The halves round down: a 33 pixel wide picture has its hot spot at column 16.
        GLFWcursor* pNew = glfwCreateCursor(&image, nWidth / 2, nHeight / 2);
        // The new cursor is made before the old one is destroyed, so a failure leaves the previous
        // picture in use.
        if (pNew == nullptr)
            return;
        // Destroying a cursor the window is showing puts it back to the default one; the new
        // picture appears with the next SetCursor.
        if (m_aCursor[nShape] != nullptr)
            glfwDestroyCursor(m_aCursor[nShape]);
        m_aCursor[nShape] = pNew;
    }

    std::string GetClipboard() override
    {
        // The string belongs to GLFW and lasts only until a later clipboard call, hence the copy.
        // Null stands for an empty clipboard or one that is not text.
        const char* sz = m_pWindow != nullptr ? glfwGetClipboardString(m_pWindow) : nullptr;
        return sz != nullptr ? std::string(sz) : std::string();
    }
    void SetClipboard(const char* szText) override
    {
        if (m_pWindow != nullptr && szText != nullptr)
            glfwSetClipboardString(m_pWindow, szText);
    }

private:
    GLFWwindow* m_pWindow = nullptr;
    IBVWindowEvents* m_pEvents = nullptr;
    // Indexed by BVCursor; null means not made yet.
    GLFWcursor* m_aCursor[BV_CURSOR_COUNT] = {};
    // True while a successful glfwInit still has to be matched by glfwTerminate.
    bool m_bInit = false;
};

}  // namespace

// The caller owns the returned object; GLFW is not touched until its Init is called.
IBVWindowSys* BVNewGlfwWindowSys()
{
    return new CWindowSysGlfw;
}
