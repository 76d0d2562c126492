// The window system over GLFW 3.3.
#include "app/IBVWindowSys.h"

#include <GLFW/glfw3.h>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#endif

namespace {

void OnMonitor(GLFWmonitor*, int) {}

#if defined(__SANITIZE_ADDRESS__)
// The GL driver keeps a few blocks until the process ends and is unloaded at
// glfwTerminate; unloaded, its frames cannot be named and the leak checker's
// suppression for it cannot match. Sanitizer builds keep it mapped.
void KeepGlDriverLoaded()
{
    // RTLD_NOLOAD makes dlopen act only on a module that is already mapped, and RTLD_NODELETE then
    // keeps that module in memory when its last handle is closed. Returning 0 lets the walk go on
    // to the next module.
    dl_iterate_phdr(
        [](dl_phdr_info* pInfo, size_t, void*) {
            if (pInfo->dlpi_name != nullptr && std::strstr(pInfo->dlpi_name, "_dri.so") != nullptr)
                dlopen(pInfo->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
#else
void KeepGlDriverLoaded() {}
#endif

// m_pWindow is null before CreateWindow, after a failed one and after DestroyWindow. The methods
// that act on the window test it, so in those states setters do nothing and getters give zeros.
class CWindowSysGlfw : public IBVWindowSys
{
public:
    ~CWindowSysGlfw() override { DestroyWindow(); }

    bool Init() override
    {
        if (glfwInit() != GLFW_TRUE)
            return false;
        m_bInit = true;
        glfwSetMonitorCallback(&OnMonitor);
        return true;
    }

    void Terminate() override
    {
        // Has to run before glfwTerminate, which is where the driver would be unloaded. Without
        // the address sanitizer the call is empty.
        KeepGlDriverLoaded();
        // The window goes first, while GLFW is still up. glfwTerminate would destroy it as well,
        // but m_pWindow would then point to a dead window.
        DestroyWindow();
        if (m_bInit)
            glfwTerminate();
        m_bInit = false;
    }

    std::vector<BVMonitor> Monitors() override
    {
        std::vector<BVMonitor> lst;
        int nCount = 0;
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
        // The primary monitor was added above and is skipped here, so it appears once and in
        // front: monitors A, B, C with B as primary give B, A, C. Run relies on this when it takes
        // front() as the primary one.
        for (int i = 0; i < nCount; ++i) {
            if (ppMon[i] != pPrimary)
                add(ppMon[i]);
        }
        return lst;
    }

    void* CreateWindow(int32_t nWidth, int32_t nHeight, const char* szTitle) override
    {
        // GLFW keeps window hints from one creation to the next, so they are reset before the ones
        // needed here are set.
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        // Not forward-compatible: the drawing layer's wide lines stay available.
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_FALSE);
        glfwWindowHint(GLFW_DECORATED, GLFW_TRUE);
        glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
        // On success the context becomes current on the calling thread, and GL calls have to come
        // from that thread.
        m_pWindow = glfwCreateWindow(nWidth, nHeight, szTitle, nullptr, nullptr);
        if (m_pWindow != nullptr)
            glfwMakeContextCurrent(m_pWindow);
        return m_pWindow;
    }

    void DestroyWindow() override
    {
        if (m_pWindow == nullptr)
            return;
        // Detaches the context from this thread before it is destroyed along with its window.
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
        // The locals start at 0, so a caller without a window gets 0, 0 instead of unset values.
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
    // Having no window counts as closed, so a loop that waits for this ends.
    bool ShouldClose() override { return m_pWindow == nullptr || glfwWindowShouldClose(m_pWindow) != 0; }
    // Only raises the close flag that ShouldClose reads; the window itself stays until
    // DestroyWindow.
    void RequestClose() override
    {
        if (m_pWindow != nullptr)
            glfwSetWindowShouldClose(m_pWindow, GLFW_TRUE);
    }

private:
    GLFWwindow* m_pWindow = nullptr;
    bool m_bInit = false;
};

}  // namespace

// The caller owns the new object; CViewGlfw keeps it in a unique_ptr.
IBVWindowSys* BVNewGlfwWindowSys()
{
    return new CWindowSysGlfw;
}
