// The window host: one window with a GL 3.3 core context, sized and placed
// from the monitor's work area, and the frame loop that has the engine render
// and the views draw and tick. The window system sits behind IBVWindowSys.
#pragma once

#include "app/window/BVWindowPlace.h"
#include "app/main/CViewMain.h"
#include "app/window/IBVWindowSys.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class CViewDraw;

class CViewGlfw : public CViewMain, public IBVWindowEvents
{
public:
    // Null: the GLFW backend.
    explicit CViewGlfw(IBVWindowSys* pSys = nullptr);
    ~CViewGlfw() override;

    // 0 after an orderly shut-down, -1 when the window system or the window cannot start.
    virtual int32_t Run(void* pArg);
    // The six cursor pictures at trunc(16 x content scale): the blank one and the
    // five named ones of the icon library; answers how many named ones rendered.
    virtual int32_t CreateCursors();
    // The RGBA picture of one cursor: "blank", or an icon-library name (fully
    // transparent when the library has none or it does not render).
    static std::vector<uint8_t> CursorImage(CViewDraw* pDraw, const char* szName, int32_t nWidth,
                                            int32_t nHeight, bool* pRendered = nullptr);
    virtual int32_t onWindowCreated() { return 0; }
    virtual bool ExitFullScreen() { return true; }

    // The frame: engine render (the views are drawn from its report), then the tick under the UI mutex.
    int32_t onTick(int32_t nA, int64_t nB) override;
    bool ContainsPoint(int32_t, int32_t) override { return true; }
    int32_t RestoreWindowSize() override;
    bool FillsWorkArea() override;
    void SetCursorShape(int32_t nIndex) override;
    int32_t HideCursor() override;

    // Window events: recorded in the input history, then dispatched.
    int32_t onGlfwKey(int32_t nKey, int32_t nScanCode, int32_t nAction, int32_t nMods) override;
    int32_t onGlfwChar(uint32_t nCode) override;
    int32_t onGlfwSize(int32_t nWidth, int32_t nHeight) override;
    int32_t onGlfwPos(int32_t, int32_t) override { return 0; }
    int32_t onGlfwMaximize(int32_t) override { return 0; }
    int32_t onGlfwMouseButton(int32_t nButton, int32_t nAction, int32_t nMods) override;
    int32_t onGlfwCursorPos(double dX, double dY) override;
    int32_t onGlfwScroll(double dX, double dY) override;
    int32_t onGlfwRefresh() override;
    int32_t onGlfwContentScale(float fX, float fY) override;
    int32_t onGlfwDrop(int32_t nCount, const char** ppPaths) override;

    int32_t DispatchInput(int32_t nKey, int32_t nValue) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onKeyDown(uint32_t nKey, int32_t nExtra) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;

    // Window points to UI pixels: content scale, then the view rotation.
    void MapWindowPoint(double dX, double dY, int32_t* pX, int32_t* pY);

    // Any thread (a signal handler included): the loop ends at its next turn.
    static void RequestQuit() { s_bQuit.store(true); }
    static bool QuitRequested() { return s_bQuit.load(); }

    // Called after every frame on the loop's thread (tests look at the window here).
    std::function<void(CViewGlfw*)> m_fnAfterFrame;

    IBVWindowSys* WindowSys() { return m_pSys.get(); }

    void* m_pRunArg = nullptr;
    int32_t m_nWorkWidth = 0, m_nWorkHeight = 0;
    float m_fScaleX = 1.0f, m_fScaleY = 1.0f;
    // GLFW reports pointer positions relative to the content area, so the
    // pointer needs no shift here; the offsets scale with the UI.
    static constexpr float kPointerOffsetX = 0.0f;
    static constexpr float kPointerOffsetY = 0.0f;
    int32_t m_nOffsetY = 0, m_nOffsetX = 0;
    int32_t m_nMoveX = 0, m_nMoveY = 0;        // last move position
    int32_t m_nButton = -1, m_nAction = -1;    // of the last button event
    int32_t m_nPressX = 0, m_nPressY = 0;      // of a held button; 0, 0 when none
    // A handler that could not take the UI mutex leaves its newest value for the next frame.
    uint8_t m_bMovePending = 0, m_bSizePending = 0, m_bScalePending = 0;
    double m_dPendingX = 0, m_dPendingY = 0;
    double m_dCursorX = 0, m_dCursorY = 0;     // of the last move event
    uint8_t m_bHaveCursor = 0;
    int32_t m_nPendingW = 0, m_nPendingH = 0;
    float m_fPendingSX = 1.0f, m_fPendingSY = 1.0f;
    uint8_t m_bResizeCommand = 0;
    std::map<int32_t, int32_t> m_mapKeys;   // window-system key -> own key code
    int32_t m_nFrames = 0;
    int32_t m_nKeptFrames = 0;   // frames equal to the picture on screen: nothing drawn or swapped

    static constexpr int32_t kFrameMs = 14;
    // A window smaller than this on either side keeps the views' rect.
    static constexpr int32_t kMinWindowSize = 320;

protected:
    // The size and scale steps of their handlers, with the UI mutex held or not.
    void ApplySize(int32_t nWidth, int32_t nHeight);
    void ApplyScale(float fX, float fY);
    void ApplyMove(double dX, double dY);
    // The moves, sizes and scales left by handlers that could not take the UI mutex.
    void ApplyPending();
    // The pointer in window points as of the event being handled.
    void CursorPos(double* pX, double* pY);
    // Seeks from the current position while playing; below 0 is 0.
    virtual int32_t SeekBy(int64_t nDelta);
    void ToggleMaximized();

    std::unique_ptr<IBVWindowSys> m_pSys;
    static std::atomic<bool> s_bQuit;
};

#include "app/window/CViewLinux.h"
