/*
 * Opens one window, builds the views inside it and drives both from a single loop until a stop is
 * asked for. Run starts the window system, takes scale and work area from the monitor the window
 * landed on, creates the views, places the window and then calls onTick at intervals. onTick has
 * the engine render, draws the views itself when that drew nothing, and then ticks them. The
 * window has to exist before the engine gets it, and Exit has to come before the window system is
 * terminated.
 */
#include "app/CViewGlfw.h"

#include "app/IBVWindowSys.h"
#include "engine/player/BVEngnOps.h"
#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"

std::atomic<bool> CViewGlfw::s_bQuit{false};

CViewGlfw::CViewGlfw(IBVWindowSys* pSys) : m_pSys(pSys != nullptr ? pSys : BVNewGlfwWindowSys())
{
}

CViewGlfw::~CViewGlfw()
{
    Exit();
    // After a completed Run this is a second Terminate; the GLFW backend allows that because it
    // shuts GLFW down only while its init flag is set.
    if (m_pSys != nullptr)
        m_pSys->Terminate();
}

int32_t CViewGlfw::Run(void* pArg)
{
    m_bResizeCommand = 1;
    m_pRunArg = pArg;
    if (!m_pSys->Init()) {
        BVLOGE_AT(nullptr, kTag, "The window system did not start.");
        return -1;
    }
    std::vector<BVMonitor> lstMon = m_pSys->Monitors();
    BVMonitor primary = lstMon.empty() ? BVMonitor{0, 0, 1280, 800, 1.0f, 1.0f} : lstMon.front();
    m_nWorkWidth = primary.nWidth;
    m_nWorkHeight = primary.nHeight;
    BVWinSize size = BVWindowSize(primary.nWidth, primary.nHeight, primary.fScaleX);
    m_pWindow = m_pSys->CreateWindow(size.nWidth, size.nHeight, "olvarvideo");
    if (m_pWindow == nullptr) {
        BVLOGE_AT(nullptr, kTag, "The window could not be created.");
        m_pSys->Terminate();
        return -1;
    }
    int32_t nX = 0, nY = 0, nW = 0, nH = 0;
    m_pSys->GetPos(&nX, &nY);
    m_pSys->GetSize(&nW, &nH);
    // The monitor is looked up only now because the window system decides where a new window
    // opens. Without a match the primary monitor's work area stays in use and the scales keep
    // their earlier values.
    int32_t nMon = BVMonitorAt(lstMon, nX);
    if (nMon >= 0) {
        m_fScaleX = lstMon[size_t(nMon)].fScaleX;
        m_fScaleY = lstMon[size_t(nMon)].fScaleY;
        m_nWorkWidth = lstMon[size_t(nMon)].nWidth;
        m_nWorkHeight = lstMon[size_t(nMon)].nHeight;
    }
    m_pInst->m_fScale = m_fScaleX;
    m_fScale = m_fScaleX;
    m_pInst->m_bHostRender = 1;
    m_nDeviceKind = 1;
    m_rcView = BVRect{0, 0, int32_t(m_fScaleX * nW), int32_t(m_fScaleX * nH)};

    CreateFromJson(nullptr, nullptr);
    if (m_pEngn != nullptr)
        m_pEngn->InitWindow(m_pWindow, 0, m_rcView.right, m_rcView.bottom, m_nDeviceKind);
    if (m_pInst->m_pDraw != nullptr)
        m_pSys->SetTitle(m_pInst->m_pDraw->GetText("bvtxt_olvarvideo").c_str());

    // A right edge below 1 means that no window rectangle is known, so the window is centred.
    if (m_rcWindow.right < 1) {
        BVWinPos pos = BVCentredPos(m_nWorkWidth, m_nWorkHeight, size);
        m_pSys->SetPos(pos.nX, pos.nY);
    } else {
        m_pSys->SetPos(m_rcWindow.left, m_rcWindow.top);
        m_pSys->SetSize(m_rcWindow.right - m_rcWindow.left, m_rcWindow.bottom - m_rcWindow.top);
    }
    m_pSys->GetPos(&m_nStartX, &m_nStartY);
    m_pSys->GetSize(&m_nStartW, &m_nStartH);
    m_nOffsetY = int32_t(16 * m_fScaleY);
    m_nOffsetX = int32_t(8 * m_fScaleX);
    CreateCursors();
    onWindowCreated();
    FitLandscape();
    if (!m_bDeveloper)
        m_bResizeCommand = 0;

    int32_t nLast = GetTickMs();
    while (!m_pSys->ShouldClose() && !QuitRequested() && !m_bQuit) {
        m_pSys->PollEvents();
        // A difference of 14 ms only polls and sleeps, 15 ms runs a frame. nLast is read again
        // after onTick, so a slow frame is not followed by a burst of catch-up frames.
        if (TickDiff(GetTickMs(), nLast) > kFrameMs) {
            onTick(0, 0);
            nLast = GetTickMs();
            if (m_fnAfterFrame)
                m_fnAfterFrame(this);
        }
        SleepMs(1);
    }
    // A window that fills the work area leaves m_rcWindow alone, so the rectangle keeps describing
    // the ordinary window. Position and size must be read before Terminate destroys the window.
    if (!FillsWorkArea()) {
        m_pSys->GetPos(&nX, &nY);
        m_pSys->GetSize(&nW, &nH);
        m_rcWindow = BVRect{nX, nY, nX + nW, nY + nH};
    }
    Exit();
    m_pWindow = nullptr;
    m_pSys->Terminate();
    return 0;
}

int32_t CViewGlfw::onTick(int32_t nA, int64_t nB)
{
    if (m_pInst == nullptr)
        return 0;
    int32_t nDrawn = m_nDrawn;
    if (m_pEngn != nullptr && m_pInst->m_bHostRender == 1)
        m_pEngn->SetParam(BV_PARAM_RENDER, 0, 0, nullptr);
    // An engine that reported nothing still gets the views drawn.
    if (m_nDrawn == nDrawn)
        Draw(0, 0, 0);
    ++m_nFrames;
    // Taken after the engine call and the drawing, so this function holds the UI mutex for the
    // tick alone.
    std::lock_guard<std::recursive_mutex> lock(m_pInst->m_mtxUI);
    return CViewMain::onTick(nA, nB);
}

int32_t CViewGlfw::RestoreWindowSize()
{
    if (m_pSys == nullptr || m_pWindow == nullptr)
        return 0;
    int32_t nW = 0, nH = 0;
    m_pSys->GetSize(&nW, &nH);
    if (nW != m_nStartW || nH != m_nStartH)
        m_pSys->SetSize(m_nStartW, m_nStartH);
    return 0;
}

bool CViewGlfw::FillsWorkArea()
{
    if (m_pSys == nullptr || m_pWindow == nullptr)
        return false;
    int32_t nX = 0, nY = 0, nW = 0, nH = 0;
    m_pSys->GetPos(&nX, &nY);
    m_pSys->GetSize(&nW, &nH);
    return BVFillsWorkArea(m_pSys->Monitors(), nX, nY, nW, nH);
}
