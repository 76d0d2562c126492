// The window host: one window with a GL 3.3 core context, sized and placed
// from the monitor's work area, and the frame loop that has the engine render
// and the views draw and tick. The window system sits behind IBVWindowSys.
#pragma once

#include "app/BVWindowPlace.h"
#include "app/CViewMain.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>

class IBVWindowSys;

class CViewGlfw : public CViewMain
{
public:
    // Null: the GLFW backend.
    explicit CViewGlfw(IBVWindowSys* pSys = nullptr);
    ~CViewGlfw() override;

    // 0 after an orderly shut-down, -1 when the window system or the window cannot start.
    virtual int32_t Run(void* pArg);
    virtual int32_t CreateCursors() { return 0; }
    virtual int32_t onWindowCreated() { return 0; }
    virtual bool ExitFullScreen() { return true; }

    // The frame: engine render (the views are drawn from its report), then the tick under the UI mutex.
    int32_t onTick(int32_t nA, int64_t nB) override;
    bool ContainsPoint(int32_t, int32_t) override { return true; }
    int32_t RestoreWindowSize() override;
    bool FillsWorkArea() override;

    // Any thread (a signal handler included): the loop ends at its next turn.
    static void RequestQuit() { s_bQuit.store(true); }
    static bool QuitRequested() { return s_bQuit.load(); }

    // Called after every frame on the loop's thread (tests look at the window here).
    std::function<void(CViewGlfw*)> m_fnAfterFrame;

    IBVWindowSys* WindowSys() { return m_pSys.get(); }

    void* m_pRunArg = nullptr;
    int32_t m_nWorkWidth = 0, m_nWorkHeight = 0;
    float m_fScaleX = 1.0f, m_fScaleY = 1.0f;
    int32_t m_nOffsetY = 0, m_nOffsetX = 0;
    uint8_t m_bResizeCommand = 0;
    std::map<int32_t, int32_t> m_mapKeys;   // window-system key -> own key code
    int32_t m_nFrames = 0;

    static constexpr int32_t kFrameMs = 14;

protected:
    std::unique_ptr<IBVWindowSys> m_pSys;
    static std::atomic<bool> s_bQuit;
};

// The host that main creates on Linux.
class CViewLinux : public CViewGlfw
{
public:
    using CViewGlfw::CViewGlfw;
};
