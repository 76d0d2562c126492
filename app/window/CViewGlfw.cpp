/*
 * Hosts the main view in a desktop window. Run creates and places the window, builds the views,
 * then alternates between polling events and ticking frames until a close or quit is asked for.
 * The onGlfw handlers turn window events into CViewMssg events under the UI mutex, and
 * DispatchInput offers them to this class before CViewMain. Move, size and scale handlers only try
 * the mutex: if it is taken they store their latest values, which ApplyPending applies on a later
 * tick, button or wheel event. Window coordinates are scaled to view pixels on the way in.
 */
#include "app/window/CViewGlfw.h"

#include "app/main/BVShellPages.h"
#include "app/window/IBVWindowSys.h"
#include "engine/player/BVEngnOps.h"
#include "engine/video/CVideoRndBase.h"
#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "gui/CPlayEngn.h"
#include "gui/core/BVViewDefine.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMssg.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/CViewLogInfo.h"
#include "gui/widgets/CViewMessage.h"

#include <cmath>
#include <cstring>

std::atomic<bool> CViewGlfw::s_bQuit{false};

namespace {

// GLFW key codes and mouse buttons the host reads (GLFW's own values).
constexpr int32_t kGlfwRelease = 0;
constexpr int32_t kGlfwPress = 1;
constexpr int32_t kGlfwLeftButton = 0;

// Try-locks the UI mutex for a handler that must not wait for a frame.
class TryUi
{
public:
    // The mutex is recursive, so a handler reached while its own thread already holds it can still
    // get it. The result is kept because the destructor may unlock only what was really locked.
    explicit TryUi(std::recursive_mutex& mtx) : m_mtx(mtx), m_bOwn(mtx.try_lock()) {}
    ~TryUi()
    {
        if (m_bOwn)
            m_mtx.unlock();
    }
    bool Owns() const { return m_bOwn; }

private:
    std::recursive_mutex& m_mtx;
    bool m_bOwn;
};

}  // namespace

CViewGlfw::CViewGlfw(IBVWindowSys* pSys) : m_pSys(pSys != nullptr ? pSys : BVNewGlfwWindowSys())
{
    // Left and right Shift share one code, as do both Ctrl keys. Keys missing from the table pass
    // unchanged; GLFW uses the ASCII capitals and digits for those keys, which is why onKeyUp can
    // test for 'D' or '1'.
    static const std::pair<int32_t, int32_t> kKeys[] = {
        {263, BV_VK_LEFT},   {262, BV_VK_RIGHT},  {265, BV_VK_UP},       {264, BV_VK_DOWN},     {257, BV_VK_ENTER},
        {259, BV_VK_BACK},   {261, BV_VK_DELETE}, {266, BV_VK_PAGEUP},   {267, BV_VK_PAGEDOWN}, {256, BV_VK_ESCAPE},
        {268, BV_VK_HOME},   {269, BV_VK_END},    {32, BV_VK_SPACE},     {340, BV_VK_SHIFT},    {344, BV_VK_SHIFT},
        {341, BV_VK_CTRL},   {345, BV_VK_CTRL},
    };
    for (const auto& key : kKeys)
        m_mapKeys[key.first] = key.second;
}

// After a completed Run both calls have already been made once, so Exit and Terminate must each
// stand being called again.
CViewGlfw::~CViewGlfw()
{
    Exit();
    if (m_pSys != nullptr)
        m_pSys->Terminate();
}

// Blocks until the window closes. It returns -1 when the window system or the window cannot be
// started, and 0 after a normal end.
int32_t CViewGlfw::Run(void* pArg)
{
    m_bResizeCommand = 1;
    m_pRunArg = pArg;
    if (!m_pSys->Init()) {
        BVLOGE_AT(nullptr, kTag, "The window system did not start.");
        return -1;
    }
    std::vector<BVMonitor> lstMon = m_pSys->Monitors();
    // With no monitor reported, a 1280 x 800 work area at scale 1 stands in, so the size
    // calculation still has something to work on.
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
    // The window system may have opened the window on a monitor other than the first, so scale and
    // work area are taken again from the one it landed on. An empty list gives -1 and keeps the
    // values from above.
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

    BVAddShellPages();
    CreateFromJson(nullptr, nullptr);
    if (m_pEngn != nullptr)
        m_pEngn->InitWindow(m_pWindow, 0, m_rcView.right, m_rcView.bottom, m_nDeviceKind);
    if (m_pInst->m_pDraw != nullptr)
        m_pSys->SetTitle(m_pInst->m_pDraw->GetText("bvtxt_olvarvideo").c_str());

    // A right edge below 1 means no place is remembered: the window is centred using the size it
    // was created with. Otherwise both corner and size come from the remembered rect.
    if (m_rcWindow.right < 1) {
        BVWinPos pos = BVCentredPos(m_nWorkWidth, m_nWorkHeight, size);
        m_pSys->SetPos(pos.nX, pos.nY);
    } else {
        m_pSys->SetPos(m_rcWindow.left, m_rcWindow.top);
        m_pSys->SetSize(m_rcWindow.right - m_rcWindow.left, m_rcWindow.bottom - m_rcWindow.top);
    }
    // Read back rather than copied from the request, since the window system may grant something
    // else; RestoreWindowSize returns to this size.
    m_pSys->GetPos(&m_nStartX, &m_nStartY);
    m_pSys->GetSize(&m_nStartW, &m_nStartH);
    m_nOffsetY = int32_t(kPointerOffsetY * m_fScaleY);
    m_nOffsetX = int32_t(kPointerOffsetX * m_fScaleX);
    // Events are connected only now, when the views, the scale and the pointer offsets they depend
    // on are in place.
    m_pSys->SetEvents(this);
    CreateCursors();
    onWindowCreated();
    FitLandscape();
    CJsonNode* pRoot = m_pInst->m_jsnView.GetRoot();
    CJsonNode* pLogNode = pRoot != nullptr ? pRoot->FindNode("viewLogInfo") : nullptr;
    if (pLogNode != nullptr) {
        // The log view joins the view tree under the UI mutex, like the other work on the views.
        std::lock_guard<std::recursive_mutex> lock(m_pInst->m_mtxUI);
        CViewLogInfo* pLog = new CViewLogInfo(m_pInst);
        m_pInst->m_pLogView = pLog;
        pLog->CreateFromJson(this, pLogNode);
        AddChild(pLog);
        SetLogView(pLog);
    }
    // Outside developer mode the MAXVIEW and MIDVIEW commands, and F5 which sends one, have no
    // effect from here on, because onCommand tests this flag. The FULLSCREEN command does not
    // depend on it.
    if (!m_bDeveloper)
        m_bResizeCommand = 0;

    int32_t nLast = GetTickMs();
    while (!m_pSys->ShouldClose() && !QuitRequested() && !m_bQuit) {
        m_pSys->PollEvents();
        // Events are polled between short sleeps, but a frame is due only after more than
        // kFrameMs. The time is taken again after the tick, so the wait runs from the end of one
        // frame to the start of the next.
        if (TickDiff(GetTickMs(), nLast) > kFrameMs) {
            onTick(0, 0);
            nLast = GetTickMs();
            if (m_fnAfterFrame)
                m_fnAfterFrame(this);
        }
        SleepMs(1);
    }
    // Only the place of an ordinary window is remembered. One that fills the work area leaves the
    // earlier rect alone, so there is still a normal size to return to.
    if (!FillsWorkArea()) {
        m_pSys->GetPos(&nX, &nY);
        m_pSys->GetSize(&nW, &nH);
        m_rcWindow = BVRect{nX, nY, nX + nW, nY + nH};
    }
    // Handlers are disconnected before Exit, so no event reaches views that are being taken down.
    // The window pointer is cleared before Terminate, which turns later cursor and size calls into
    // no-ops.
    m_pSys->SetEvents(nullptr);
    Exit();
    m_pWindow = nullptr;
    m_pSys->Terminate();
    return 0;
}

int32_t CViewGlfw::onTick(int32_t nA, int64_t nB)
{
    if (m_pInst == nullptr)
        return 0;
    // The count is compared before and after the engine's render request: if it moved, the views
    // were already drawn during that request and must not be drawn a second time.
    int32_t nDrawn = m_nDrawn;
    const int64_t nKept = m_pInst->m_pDraw != nullptr ? m_pInst->m_pDraw->m_nFramesKept : 0;
    if (m_pEngn != nullptr && m_pInst->m_bHostRender == 1)
        m_pEngn->SetParam(BV_PARAM_RENDER, 0, 0, nullptr);
    // An engine that reported nothing still gets the views drawn.
    if (m_nDrawn == nDrawn)
        Draw(0, 0, 0);
    if (m_pInst->m_pDraw != nullptr && m_pInst->m_pDraw->m_nFramesKept != nKept)
        ++m_nKeptFrames;
    ++m_nFrames;
    // The mutex is taken only after drawing. Applying stored events here ensures that a last move
    // or resize takes effect even when no further event follows it.
    std::lock_guard<std::recursive_mutex> lock(m_pInst->m_mtxUI);
    ApplyPending();
    return CViewMain::onTick(nA, nB);
}

int32_t CViewGlfw::onGlfwRefresh()
{
    // The window system lost what the window showed: the next frame is drawn and swapped.
    if (m_pInst != nullptr && m_pInst->m_pDraw != nullptr)
        m_pInst->m_pDraw->InvalidateKept();
    return 0;
}

void CViewGlfw::SetCursorShape(int32_t nIndex)
{
    // The six indices are pairs: 0 and 1 give the arrow, 2 and 3 the horizontal shape, 4 and 5 the
    // vertical one. Other indices are ignored.
    static const BVCursor kShapes[] = {BV_CURSOR_ARROW, BV_CURSOR_ARROW, BV_CURSOR_HOR,
                                       BV_CURSOR_HOR,   BV_CURSOR_VER,   BV_CURSOR_VER};
    if (nIndex >= 0 && nIndex < 6 && m_pSys != nullptr && m_pWindow != nullptr)
        m_pSys->SetCursor(kShapes[nIndex]);
}

int32_t CViewGlfw::HideCursor()
{
    if (m_pSys != nullptr && m_pWindow != nullptr)
        m_pSys->SetCursor(BV_CURSOR_BLANK);
    return 0;
}

// Scales first and lets the drawing layer map the result: at scale 1.5 the point (100, 40) enters
// MapPoint as (150, 60). The pointer offset is not taken off here; ApplyMove does that for itself.
void CViewGlfw::MapWindowPoint(double dX, double dY, int32_t* pX, int32_t* pY)
{
    dX *= m_fScaleX;
    dY *= m_fScaleY;
    CViewDraw* pDraw = m_pInst != nullptr ? m_pInst->m_pDraw : nullptr;
    if (pDraw != nullptr)
        pDraw->MapPoint(&dX, &dY);
    *pX = int32_t(dX);
    *pY = int32_t(dY);
}

int32_t CViewGlfw::onGlfwKey(int32_t nKey, int32_t, int32_t nAction, int32_t)
{
    if (m_pInst == nullptr || m_pInst->m_pMssg == nullptr)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_pInst->m_mtxUI);
    CViewMssg* pMssg = m_pInst->m_pMssg;
    auto it = m_mapKeys.find(nKey);
    uint32_t nCode = uint32_t(it != m_mapKeys.end() ? it->second : nKey);
    // Anything but a release counts as a press, so the repeats of a held key add further key-down
    // events.
    if (nAction != kGlfwRelease) {
        if (nCode == BV_VK_SHIFT)
            pMssg->m_bShiftHeld = 1;
        else if (nCode == BV_VK_CTRL)
            pMssg->m_bCtrlHeld = 1;
        pMssg->AddKeyEvent(BV_KEY_DOWN, nCode, 0);
        DispatchInput(1, 0);
        return 0;
    }
    if (nCode == BV_VK_SPACE) {
        // The release of Space only toggles the score playback; no view sees it.
        onKeyUp(nCode, 0);
    } else {
        if (nCode == BV_VK_CTRL)
            pMssg->m_bCtrlHeld = 0;
        else if (nCode == BV_VK_SHIFT)
            pMssg->m_bShiftHeld = 0;
        pMssg->AddKeyEvent(BV_KEY_UP, nCode, 0);
        DispatchInput(1, 0);
    }
    // Cleared only after the release was dispatched, because onKeyUp reads the count to tell a
    // single press from a held key.
    pMssg->m_nKeyDownCount = 0;
    return 0;
}

int32_t CViewGlfw::onGlfwChar(uint32_t nCode)
{
    if (m_pInst == nullptr || m_pInst->m_pMssg == nullptr)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_pInst->m_mtxUI);
    m_pInst->m_pMssg->AddKeyEvent(BV_KEY_CHAR, nCode, 0);
    // Zero means a view took the character; only then does it count as user activity.
    if (DispatchInput(1, 0) == 0)
        m_pInst->m_pMssg->m_nActiveTime = uint32_t(GetTickMs());
    return 0;
}

void CViewGlfw::ApplySize(int32_t nWidth, int32_t nHeight)
{
    m_rcView.right = m_rcView.left + int32_t(m_fScaleX * nWidth);
    m_rcView.bottom = m_rcView.top + int32_t(m_fScaleY * nHeight);
    Layout();
}

int32_t CViewGlfw::onGlfwSize(int32_t nWidth, int32_t nHeight)
{
    // Very small sizes, such as the 0 x 0 of a minimised window, are dropped so that the views
    // keep their last usable layout.
    if (m_pInst == nullptr || nWidth < kMinWindowSize || nHeight < kMinWindowSize)
        return 0;
    TryUi lock(m_pInst->m_mtxUI);
    if (!lock.Owns()) {
        // Only the newest size is kept: several resizes during one long frame end in a single
        // layout.
        m_nPendingW = nWidth;
        m_nPendingH = nHeight;
        m_bSizePending = 1;
        return 0;
    }
    // Drops an older stored size, which ApplyPending would otherwise put back over this newer one.
    m_bSizePending = 0;
    ApplySize(nWidth, nHeight);
    return 0;
}

int32_t CViewGlfw::onGlfwMouseButton(int32_t nButton, int32_t nAction, int32_t)
{
    if (m_pInst == nullptr || m_pInst->m_pMssg == nullptr)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_pInst->m_mtxUI);
    // A move that waited for the mutex comes first, so the press lands where the pointer is.
    ApplyPending();
    m_nButton = nButton;
    m_nAction = nAction;
    double dX = 0, dY = 0;
    CursorPos(&dX, &dY);
    dX = dX * m_fScaleX - m_nOffsetX;
    dY = dY * m_fScaleY - m_nOffsetY;
    CViewDraw* pDraw = m_pInst->m_pDraw;
    if (pDraw != nullptr)
        pDraw->MapPoint(&dX, &dY);
    int32_t nX = int32_t(dX), nY = int32_t(dY);
    bool bLeft = nButton == kGlfwLeftButton;
    if (nAction == kGlfwPress) {
        m_pInst->m_pMssg->AddMouseEvent(bLeft ? BV_MOUSE_LDOWN : BV_MOUSE_RDOWN, nX, nY, 0, 0);
        m_nPressX = nX;
        m_nPressY = nY;
    } else if (nAction == kGlfwRelease) {
        m_pInst->m_pMssg->AddMouseEvent(bLeft ? BV_MOUSE_LUP : BV_MOUSE_RUP, nX, nY, 0, 0);
        m_nPressX = m_nPressY = 0;
    } else {
        return 0;
    }
    DispatchInput(0, 0);
    return 0;
}

void CViewGlfw::ApplyMove(double dX, double dY)
{
    // The adjusted point is also kept in members, and a move event is queued and dispatched at
    // once. The caller must hold the UI mutex and have checked that m_pMssg exists.
    int32_t nX = 0, nY = 0;
    MapWindowPoint(dX, dY, &nX, &nY);
    m_nMoveX = nX - m_nOffsetX;
    m_nMoveY = nY - m_nOffsetY;
    m_pInst->m_pMssg->AddMouseEvent(BV_MOUSE_MOVE, m_nMoveX, m_nMoveY, 0, 0);
    DispatchInput(0, 0);
}

void CViewGlfw::CursorPos(double* pX, double* pY)
{
    // The position of the events in their order: asking the window system now
    // would give where the pointer went after events still queued.
    if (m_bHaveCursor) {
        *pX = m_dCursorX;
        *pY = m_dCursorY;
    } else {
        m_pSys->GetCursorPos(pX, pY);
    }
}

int32_t CViewGlfw::onGlfwCursorPos(double dX, double dY)
{
    // Recorded before the mutex is tried, so CursorPos knows the newest position even when the
    // move itself has to wait.
    m_dCursorX = dX;
    m_dCursorY = dY;
    m_bHaveCursor = 1;
    if (m_pInst == nullptr || m_pInst->m_pMssg == nullptr)
        return 0;
    TryUi lock(m_pInst->m_mtxUI);
    if (!lock.Owns()) {
        m_dPendingX = dX;
        m_dPendingY = dY;
        m_bMovePending = 1;
        return 0;
    }
    m_bMovePending = 0;
    ApplyMove(dX, dY);
    return 0;
}

int32_t CViewGlfw::onGlfwScroll(double, double dY)
{
    if (m_pInst == nullptr || m_pInst->m_pMssg == nullptr)
        return 0;
    // Wheel steps add up, so none may be dropped: this one waits for the mutex.
    std::lock_guard<std::recursive_mutex> lock(m_pInst->m_mtxUI);
    ApplyPending();
    double dX = 0, dYPos = 0;
    CursorPos(&dX, &dYPos);
    int32_t nX = 0, nY = 0;
    MapWindowPoint(dX, dYPos, &nX, &nY);
    // Only the direction counts: wheel amounts of 0.5 and 3 both become 20.
    m_pInst->m_pMssg->AddMouseEvent(BV_MOUSE_WHEEL, nX, nY, 0, dY > 0 ? 20 : -20);
    DispatchInput(0, 0);
    return 0;
}

// The scale is held here and in the shared instance, and the pointer offsets derive from it, so
// all of them change together before the layout is redone. The UI mutex must be held.
void CViewGlfw::ApplyScale(float fX, float fY)
{
    m_pInst->m_fScale = fX;
    m_fScale = fX;
    m_fScaleX = fX;
    m_fScaleY = fY;
    m_nOffsetY = int32_t(kPointerOffsetY * m_fScaleY);
    m_nOffsetX = int32_t(kPointerOffsetX * m_fScaleX);
    int32_t nW = 0, nH = 0;
    m_pSys->GetSize(&nW, &nH);
    m_rcView = BVRect{0, 0, int32_t(fX * nW), int32_t(fX * nH)};
    m_pSys->SetSize(nW, nH);
    Layout();
}

int32_t CViewGlfw::onGlfwContentScale(float fX, float fY)
{
    if (m_pInst == nullptr || fX <= 0.0f || fY <= 0.0f)
        return 0;
    TryUi lock(m_pInst->m_mtxUI);
    if (!lock.Owns()) {
        m_fPendingSX = fX;
        m_fPendingSY = fY;
        m_bScalePending = 1;
        return 0;
    }
    m_bScalePending = 0;
    ApplyScale(fX, fY);
    return 0;
}

// The caller must hold the UI mutex. The order matters: ApplySize multiplies by the scale, so the
// scale comes first, and the move comes last so that it meets the final scale and layout.
void CViewGlfw::ApplyPending()
{
    if (m_pInst == nullptr)
        return;
    if (m_bScalePending) {
        m_bScalePending = 0;
        ApplyScale(m_fPendingSX, m_fPendingSY);
    }
    if (m_bSizePending) {
        m_bSizePending = 0;
        ApplySize(m_nPendingW, m_nPendingH);
    }
    // Without a message store the move stays pending instead of being lost.
    if (m_bMovePending && m_pInst->m_pMssg != nullptr) {
        m_bMovePending = 0;
        ApplyMove(m_dPendingX, m_dPendingY);
    }
}

// Only the first of several dropped files is used. A visible lesson view gets it together with the
// last known pointer position; otherwise its path is kept as the score path.
int32_t CViewGlfw::onGlfwDrop(int32_t nCount, const char** ppPaths)
{
    if (m_pInst == nullptr || nCount < 1 || ppPaths == nullptr || ppPaths[0] == nullptr)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_pInst->m_mtxUI);
    if (m_pLessonView != nullptr && m_pLessonView->IsVisible()) {
        int32_t nX = m_pInst->m_pMssg != nullptr ? m_pInst->m_pMssg->m_nLastX : 0;
        int32_t nY = m_pInst->m_pMssg != nullptr ? m_pInst->m_pMssg->m_nLastY : 0;
        m_pLessonView->onDropFile(ppPaths[0], nX, nY);
    } else {
        m_strScorePath = ppPaths[0];
    }
    return 0;
}

int32_t CViewGlfw::DispatchInput(int32_t nKey, int32_t nValue)
{
    const BVInputEvent* pEv = m_pInst != nullptr && m_pInst->m_pMssg != nullptr ? m_pInst->m_pMssg->GetEvent(0, 0)
                                                                                : nullptr;
    if (pEv == nullptr)
        return 0;
    // Copied because the handlers below may reach code that adds events to the store this pointer
    // leads into.
    const BVInputEvent ev = *pEv;
    if (ev.nType == BV_MOUSE_MOVE && onMouseMove(ev.nX, ev.nY, ev.nExtra, true) == 0)
        return 0;
    if ((ev.nType == BV_MOUSE_LDOWN || ev.nType == BV_MOUSE_RDOWN) && onMouseDown(ev.nX, ev.nY, ev.nExtra, true) == 0)
        return 0;
    // While an edit field is active the shortcuts in onKeyUp are passed over here, so typing a
    // letter such as D does not trigger one.
    if (ev.nType == BV_KEY_UP && m_nDeviceKind == 1 && m_pInst->m_pActiveEdit == nullptr &&
        onKeyUp(ev.nKey, ev.nExtra) == 0)
        return 0;
    return CViewMain::DispatchInput(nKey, nValue);
}

// Never claims the press, so DispatchInput hands it on to CViewMain.
int32_t CViewGlfw::onMouseDown(int32_t, int32_t, int32_t, bool)
{
    return BV_ERR_NOTHANDLED;
}

int32_t CViewGlfw::onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    // The arrow is set first, so that a shape chosen by a view while the base class handles this
    // move is the one that stays.
    SetCursorShape(0);
    return CViewBase::onMouseMove(nX, nY, nValue, bHit);
}

int32_t CViewGlfw::onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    return CViewBase::onMouseUp(nX, nY, nValue, bHit);
}

int32_t CViewGlfw::onKeyDown(uint32_t nKey, int32_t nExtra)
{
    if (CViewMain::onKeyDown(nKey, nExtra) == 0)
        return 0;
    // The press steps a paused engine, whereas seeking happens on the release, in onKeyUp. The key
    // is still reported as not handled.
    if ((nKey == BV_VK_RIGHT || nKey == BV_VK_LEFT) && m_pEngn != nullptr && m_pEngn->IsPaused())
        m_pEngn->SetParam(nKey == BV_VK_RIGHT ? BV_PARAM_STEP : BV_PARAM_STEPBACK, 0, 0, nullptr);
    return BV_ERR_NOTHANDLED;
}

int32_t CViewGlfw::SeekBy(int64_t nDelta)
{
    if (m_pEngn == nullptr || !m_pEngn->IsPlaying())
        return 0;
    int64_t nTarget = m_pEngn->GetPosition() + nDelta;
    // The start is the lower limit: from position 3000 a step of -5000 seeks to 0. The upper end
    // is not limited here.
    m_pEngn->Seek(nTarget < 0 ? 0 : nTarget);
    if (m_pInst->m_pMssg != nullptr)
        m_pInst->m_pMssg->m_nActiveTime = uint32_t(GetTickMs());
    return 0;
}

void CViewGlfw::ToggleMaximized()
{
    // The state is read from the window's real geometry rather than a flag, so a window maximised
    // by other means is recognised too.
    if (FillsWorkArea())
        m_pSys->Restore();
    else
        m_pSys->Maximize();
}

int32_t CViewGlfw::onKeyUp(uint32_t nKey, int32_t nExtra)
{
    CViewMssg* pMssg = m_pInst != nullptr ? m_pInst->m_pMssg : nullptr;
    bool bCtrl = pMssg != nullptr && pMssg->m_bCtrlHeld;
    switch (nKey) {
    case BV_VK_LEFT:
    case BV_VK_RIGHT: {
        // A held key that repeated is not a seek.
        if (pMssg != nullptr && pMssg->m_nKeyDownCount > 1)
            return CViewMain::onKeyUp(nKey, nExtra);
        // Ctrl doubles the step: a step of 5000 becomes 10000.
        int64_t nStep = bCtrl ? 2 * int64_t(m_nSeekStep) : int64_t(m_nSeekStep);
        SeekBy(nKey == BV_VK_RIGHT ? nStep : -nStep);
        return 0;
    }
    // Returning 0 ends the handling here, so CViewMain does not see these releases.
    case BV_VK_UP:
    case BV_VK_DOWN:
    case 292:  // F3
        return 0;
    case 8:
    case BV_VK_ESCAPE:
        // The first press leaves a window that fills the work area; pressed in an ordinary window,
        // the key asks it to close.
        if (FillsWorkArea())
            ExitFullScreen();
        else if (m_pSys != nullptr)
            m_pSys->RequestClose();
        return 0;
    case BV_VK_SPACE:
        if (m_pScorePage != nullptr) {
            if (m_pScorePage->ClockRunning())
                m_pScorePage->PauseAll();
            else
                m_pScorePage->PlayAll();
        }
        return 0;
    case 'D':
        if (m_pScorePage != nullptr)
            m_pScorePage->LoadIconConfig();
        return 0;
    case 291:  // F2
        m_rcWindow = BVRect{0, 0, 0, 0};
        return 0;
    case 294:  // F5
        onCommand(this, "BVID_BTN_MAXVIEW", 0, nullptr, nullptr);
        return 0;
    case 'Q':
        if (m_bDebug && m_pScorePage != nullptr)
            m_pScorePage->ToggleGuideGrid();
        return 0;
    default:
        break;
    }
    // The digit is not used up: '3' sets preview 3 and then still goes on to CViewMain.
    if (nKey >= '1' && nKey <= '8' && m_bDebug && !bCtrl && m_pScorePage != nullptr)
        m_pScorePage->SetHandPreview(int32_t(nKey - '0'));
    if (CViewMain::onKeyUp(nKey, nExtra) == 0)
        return 0;
    // Reached only when CViewMain did not take the key, so an Enter meant for one of its views
    // does not resize the window.
    if (nKey == BV_VK_ENTER && m_pSys != nullptr)
        ToggleMaximized();
    return BV_ERR_NOTHANDLED;
}

int32_t CViewGlfw::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    const std::string strName = szName != nullptr ? szName : "";
    if (strName == "BVID_BTN_CLOSE") {
        m_pSys->RequestClose();
        return 0;
    }
    if (strName == "BVID_MENU_EXIT") {
        // A box that answers for the exit (the confirmation, a notice that ends the program)
        // closes the window; the request itself first asks.
        if (dynamic_cast<CViewMessage*>(pSender) != nullptr)
            m_pSys->RequestClose();
        else
            ShowMessage("BVID_MENU_EXIT");
        return 0;
    }
    if (strName == "BVID_BTN_MAXVIEW" || strName == "BVID_BTN_MIDVIEW") {
        if (m_bResizeCommand)
            ExitFullScreen();
        return 0;
    }
    if (strName == "BVID_MENU_FULLSCREEN") {
        ExitFullScreen();
        return 0;
    }
    if (strName == "BVID_MENU_RETURN")
        return 0;
    if (strName == "BVID_BTN_MINVIEW") {
        m_pSys->Iconify();
        return 0;
    }
    if (strName == "BVID_VIEW_MOVE") {
        int32_t nX = 0, nY = 0, nW = 0, nH = 0;
        m_pSys->GetPos(&nX, &nY);
        m_pSys->GetSize(&nW, &nH);
        double dX = 0, dY = 0;
        m_pSys->GetCursorPos(&dX, &dY);
        // Code 1 ends a drag: the new place is remembered unless the window fills the work area,
        // and the press point is cleared for the next drag.
        if (nCode == 1) {
            if (!FillsWorkArea())
                m_rcWindow = BVRect{nX, nY, nX + nW, nY + nH};
            m_nPressX = m_nPressY = 0;
            return 0;
        }
        // A press point of (0, 0) stands for none, so this step takes the pointer's present place
        // as the anchor and does not move the window yet.
        if (m_nPressX == 0 && m_nPressY == 0) {
            m_rcWindow = BVRect{nX, nY, nX + nW, nY + nH};
            m_nPressX = int32_t(dX);
            m_nPressY = int32_t(dY);
        }
        // The pointer is measured from the window's own corner, so its distance from the press
        // point is the move needed: window at 300, pressed at 50, pointer at 70 gives 320, after
        // which the pointer reads 50 again.
        m_pSys->SetPos(nX + int32_t(dX) - m_nPressX, nY + int32_t(dY) - m_nPressY);
        return 0;
    }
    return CViewMain::onCommand(pSender, szName, nCode, pPtr, pData);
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

// The monitors are asked for anew on each call, so a changed screen arrangement is taken into
// account. Without a window the answer is false.
bool CViewGlfw::FillsWorkArea()
{
    if (m_pSys == nullptr || m_pWindow == nullptr)
        return false;
    int32_t nX = 0, nY = 0, nW = 0, nH = 0;
    m_pSys->GetPos(&nX, &nY);
    m_pSys->GetSize(&nW, &nH);
    return BVFillsWorkArea(m_pSys->Monitors(), nX, nY, nW, nH);
}
