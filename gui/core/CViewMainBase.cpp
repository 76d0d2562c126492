/*
 * Drives frames, input and ticks through the view tree. Drawing climbs the layers and ends with
 * m_lstTopView, while input, hit tests and ticks walk that list backwards, so what is drawn last
 * is asked first. Overlays to close and player events wait in queues from which onTick takes at
 * most one entry each. These lists hold plain pointers, so a view that goes has to leave them
 * through ForgetView.
 */
#include "gui/core/CViewMainBase.h"

#include "gui/core/CViewInst.h"
#include "gui/core/CViewMssg.h"
#include "engine/video/CVideoRndOgl.h"
#include "gui/draw/CViewDraw.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<CViewBase* (*)(CViewInst*)> g_fnPopupMenu{nullptr};
}  // namespace

CViewMainBase::CViewMainBase() : CViewBase(nullptr)
{
    m_strName = "viewMain";
    m_strViewId = m_strName;
    m_nKind = BV_VIEW_MAIN;
    // The base was built with a null context because none existed yet, so the fields that come
    // from the context are filled in by hand.
    m_pInst = new CViewInst;
    m_pInst->m_pMainView = this;
    m_pStyle = m_pInst->m_pStyle;
    m_pMainView = this;
    m_pMssg = m_pInst->m_pMssg;
    m_fScale = m_pInst->m_fScale;
}

CViewMainBase::~CViewMainBase()
{
    // Views leave the context's registry as they go, so the context goes last.
    DeleteChildren();
    m_lstTopView.clear();
    m_lstClose.clear();
    // m_pInst is cleared before the delete, so nothing can reach a half-destroyed context through
    // this view.
    CViewInst* pInst = m_pInst;
    m_pInst = nullptr;
    if (pInst == nullptr)
        return;  // a derived view's exit has already deleted it
    pInst->m_pMainView = nullptr;
    delete pInst;
}

int32_t CViewMainBase::Layout()
{
    // The flag needs the size as the first pass leaves it; the second pass lets code that asks
    // IsPortrait while laying out see the new value.
    CViewBase::Layout();
    m_bPortrait = GetWidth() < GetHeight() ? 1 : 0;
    CViewBase::Layout();
    return 0;
}

int32_t CViewMainBase::Draw(int32_t nA, int64_t nB, int32_t)
{
    std::lock_guard<std::recursive_mutex> lock(m_pInst->m_mtxUI);
    if (nA < 0)
        return ReleaseVideo();
    // A new video picture: what shows it is drawn again, the rest of the window is kept.
    // A report of the picture already shown (a paused video) changes nothing.
    const uint64_t nSerial = CVideoRndOgl::PictureSerial();
    if (nA > 0 && m_pInst->m_pDraw != nullptr && (nSerial != m_nPictureSerial || uint32_t(nA) != m_nPictureName)) {
        m_nPictureSerial = nSerial;
        m_nPictureName = uint32_t(nA);
        // Marked under the full id and under the bare name: 0x1005 marks 0x1005 and 0x005. Both
        // come before BeginFrame, so the frame starts with the marks set.
        m_pInst->m_pDraw->MarkPicture(uint32_t(nA));
        m_pInst->m_pDraw->MarkPicture(uint32_t(nA) & kPictureName);
    }
    BeginFrame(nA, nB);
    for (int32_t nLayer = 0; nLayer <= m_pInst->m_nTopLayer; ++nLayer) {
        for (size_t i = 0; i < m_lstChild.size(); ++i)
            m_lstChild[i]->Draw(nA, nB, nLayer);
    }
    for (size_t i = 0; i < m_lstTopView.size(); ++i)
        m_lstTopView[i]->Draw(nA, nB, BV_LAYER_TOP);
    return PresentFrame();
}

int32_t CViewMainBase::DispatchInput(int32_t nKey, int32_t nValue)
{
    for (size_t i = m_lstTopView.size(); i-- > 0;) {
        // The bound is tested again because a handler may take views off the list: with three
        // views, if the newest removes itself and another, index 1 is past the end and is skipped.
        if (i < m_lstTopView.size() && m_lstTopView[i]->DispatchInput(nKey, nValue) == 0)
            return 0;
    }
    return CViewBase::DispatchInput(nKey, nValue);
}

int32_t CViewMainBase::onTick(int32_t nA, int64_t nB)
{
    if (TakeSkipTick())
        return 0;
    // The answer is ignored: closing an overlay does not end the tick. A player event, or a top
    // view that answers 0, does end it, and the pages then wait for a later tick.
    TickCloseList();
    if (TickPlayerEvents() || TickTopViews(nA, nB))
        return 0;
    return CViewBase::onTick(nA, nB);
}

bool CViewMainBase::TickCloseList()
{
    if (m_lstClose.empty())
        return false;
    CViewBase* pView = m_lstClose.front();
    // Taken off the queue before the delete, so the queue does not keep a pointer to a deleted
    // view.
    m_lstClose.erase(m_lstClose.begin());
    CViewBase* pParent = pView->GetParent();
    auto itMine = std::find(m_lstChild.begin(), m_lstChild.end(), pView);
    // When another parent has deleted the view, this list only drops its pointer, as a second
    // delete would free it twice. A view listed here is deleted here if this is its parent, it has
    // none, or its parent did not delete it.
    if (pParent != nullptr && pParent != this && pParent->DeleteChild(pView) == 0) {
        if (itMine != m_lstChild.end())
            m_lstChild.erase(itMine);  // also listed here: drop the pointer, it is gone
    } else if (itMine != m_lstChild.end()) {
        DeleteChild(pView);
    }
    Invalidate(1, nullptr);
    return true;
}

bool CViewMainBase::TickPlayerEvents()
{
    BVPlayerEvent ev;
    if (!TakePlayerEvent(&ev))
        return false;
    if (ev.nId == BV_MSG_NETERROR)
        ShowMessage("BVID_MSG_PLAYERROR");
    else if (ev.nId == BV_MSG_OPENFAIL)
        ShowMessage("BVID_MSG_OPENFAIL");
    return true;
}

bool CViewMainBase::TickTopViews(int32_t nA, int64_t nB)
{
    for (size_t i = m_lstTopView.size(); i-- > 0;) {
        if (i < m_lstTopView.size() && m_lstTopView[i]->onTick(nA, nB) == 0)
            return true;
    }
    return false;
}

CViewBase* CViewMainBase::HitTest(int32_t nX, int32_t nY)
{
    if (nX == 0 && nY == 0 && m_pMssg != nullptr) {
        nX = m_pMssg->m_nLastX;
        nY = m_pMssg->m_nLastY;
    }
    for (size_t i = m_lstTopView.size(); i-- > 0;) {
        CViewBase* pHit = m_lstTopView[i]->HitTest(nX, nY);
        if (pHit != nullptr)
            return pHit;
    }
    return CViewBase::HitTest(nX, nY);
}

int32_t CViewMainBase::SetVisible(int32_t nFlag)
{
    m_bVisible = uint8_t(nFlag);
    return 0;
}

int32_t CViewMainBase::SkipNextTick()
{
    m_bSkipTick = 1;
    return 0;
}

int32_t CViewMainBase::PostPlayerEvent(uint32_t nId, int32_t, int64_t, void*)
{
    if (nId != BV_MSG_NETERROR && nId != BV_MSG_OPENFAIL)
        return 0;
    BVPlayerEvent ev;
    ev.nId = nId;
    std::lock_guard<std::mutex> lock(m_mtxEvents);
    m_lstEvents.push_back(ev);
    return 0;
}

bool CViewMainBase::TakePlayerEvent(BVPlayerEvent* pOut)
{
    std::lock_guard<std::mutex> lock(m_mtxEvents);
    if (m_lstEvents.empty())
        return false;
    if (pOut != nullptr)
        *pOut = m_lstEvents.front();
    m_lstEvents.pop_front();
    return true;
}

int32_t CViewMainBase::AddTopView(CViewBase* pView)
{
    if (pView == nullptr)
        return 0;
    pView->m_nLayer = BV_LAYER_TOP;
    m_lstTopView.push_back(pView);
    return 0;
}

int32_t CViewMainBase::RemoveTopView(CViewBase* pView)
{
    auto it = std::find(m_lstTopView.begin(), m_lstTopView.end(), pView);
    if (pView != nullptr && it != m_lstTopView.end())
        m_lstTopView.erase(it);
    return 0;
}

int32_t CViewMainBase::ShowPopupMenu(CJsonNode* pNode, int32_t nX, int32_t nY)
{
    if (m_pPopupMenu != nullptr) {
        CViewBase* pOld = m_pPopupMenu;
        // Cleared first, so m_pPopupMenu does not point at the old menu while that is being
        // destroyed.
        m_pPopupMenu = nullptr;
        DeleteChild(pOld);
    }
    CViewBase* pMenu = NewPopupMenu();
    m_pPopupMenu = pMenu;
    pMenu->CreateFromJson(this, pNode);
    AddChild(pMenu);
    pMenu->SetRect(nX, nY, 0, 0);
    return 0;
}

void CViewMainBase::CloseOverlay(CViewBase* pView)
{
    // Deletion is left to the tick, so a view can ask for its own closing from inside one of its
    // handlers.
    if (pView != nullptr && std::find(m_lstClose.begin(), m_lstClose.end(), pView) == m_lstClose.end())
        m_lstClose.push_back(pView);
}

int32_t CViewMainBase::EditText(int32_t, int32_t, CViewBase*)
{
    return 0;
}

int32_t CViewMainBase::ShowMessage(const char*)
{
    return 0;
}

int32_t CViewMainBase::ShowBookWait(int32_t)
{
    return 0;
}

void CViewMainBase::ForgetView(CViewBase* pView)
{
    // Removes every entry, as AddTopView accepts the same view twice. pView is only compared,
    // never followed, so a view may pass itself while it is being destroyed.
    m_lstTopView.erase(std::remove(m_lstTopView.begin(), m_lstTopView.end(), pView), m_lstTopView.end());
    m_lstClose.erase(std::remove(m_lstClose.begin(), m_lstClose.end(), pView), m_lstClose.end());
    if (m_pPopupMenu == pView)
        m_pPopupMenu = nullptr;
    if (m_pLessonView == pView)
        m_pLessonView = nullptr;
}

int32_t CViewMainBase::BeginFrame(int32_t, int64_t)
{
    return 0;
}

int32_t CViewMainBase::PresentFrame()
{
    return 0;
}

int32_t CViewMainBase::ReleaseVideo()
{
    m_nVideoTexture = 0;
    m_nVideoSize = 0;
    return 0;
}

void CViewMainBase::SetPopupMenuMaker(CViewBase* (*fn)(CViewInst* pInst))
{
    g_fnPopupMenu.store(fn);
}

CViewBase* CViewMainBase::NewPopupMenu()
{
    // Loaded once into a local, so a change by another thread between the test and the call does
    // no harm.
    CViewBase* (*fn)(CViewInst*) = g_fnPopupMenu.load();
    return fn != nullptr ? fn(m_pInst) : new CViewBase(m_pInst);
}
