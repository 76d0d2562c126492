/*
 * Turns mouse input on the title bar into commands that go out through onCommand with the tile as
 * sender. A press sets m_bDragPending, moves with the button held send BVID_VIEW_MOVE with code 0,
 * and the release sends code 1 and clears the flag, in onMouseUp or, if that did not end the drag,
 * in DispatchInput. The child buttons are looked up by name in CreateFromJson and stay null when
 * the layout lacks them. onTick keeps the maximise button in step with the main view.
 */
#include "gui/widgets/lists/CViewMainTile.h"

#include "foundation/BVUtilTime.h"
#include "foundation/CDornJson.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/core/CViewMssg.h"
#include "gui/core/CViewStyle.h"
#include "gui/widgets/CViewBttn.h"

CViewMainTile::CViewMainTile(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_PAGE;
}

CViewMainTile::~CViewMainTile()
{
    if (m_pMainView != nullptr)
        m_pMainView->RemoveTopView(m_pCloseBttn);
}

int32_t CViewMainTile::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    // The palette's tile colour unless the node names its own (not the parent's inherited fill).
    if (m_pStyle != nullptr && (pNode == nullptr || pNode->FindItem("colorFill") == nullptr))
        m_clrFill = m_pStyle->m_clrEntry[CViewStyle::kTileFill];
    m_pMaxBttn = FindView("viewBttnTileMax");
    m_pCloseBttn = FindView("viewBttnTileClose");
    if (m_pCloseBttn != nullptr && m_pMainView != nullptr)
        m_pMainView->AddTopView(m_pCloseBttn);
    m_pBackBttn = FindView("viewBttnBack");
    m_pMovieTitle = FindView("viewTextMovie");
    if (m_pBackBttn != nullptr)
        m_pBackBttn->SetVisible(0);
    if (m_pMovieTitle != nullptr)
        m_pMovieTitle->SetVisible(0);
    return 0;
}

int32_t CViewMainTile::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (IsVisible())
        CViewBase::Draw(nA, nB, nLayer);
    return 0;
}

int32_t CViewMainTile::DispatchInput(int32_t nKey, int32_t nValue)
{
    const BVInputEvent* pEv = m_pMssg != nullptr ? m_pMssg->GetEvent(0, 0) : nullptr;
    // Noted before the base class handles the event, while the flag is tested after it: if
    // onMouseUp has ended the drag by then, the flag is clear and the end is not sent twice.
    const bool bRelease = pEv != nullptr && pEv->nType == BV_MOUSE_LUP;
    const int32_t nRet = CViewBase::DispatchInput(nKey, nValue);
    // The release went elsewhere (off the tile, or to a child): the window host still hears the drag end.
    if (bRelease && m_bDragPending) {
        m_bDragPending = 0;
        Send("BVID_VIEW_MOVE", 1);
    }
    return nRet;
}

int32_t CViewMainTile::onTick(int32_t nA, int64_t nB)
{
    // Without a close button the tick ends here, before the maximise state is set and before the
    // base class ticks.
    if (m_pCloseBttn == nullptr)
        return BV_ERR_NOTHANDLED;
    CViewBttn* pMax = dynamic_cast<CViewBttn*>(m_pMaxBttn);
    if (pMax != nullptr) {
        const bool bMax = m_pMainView != nullptr && m_pMainView->FillsWorkArea();
        // State 0 goes with a window that fills the work area, 1 with one that does not. Setting
        // it on each tick also catches size changes that did not come from this button.
        pMax->SetState(bMax ? 0 : 1);
    }
    const int32_t nRet = CViewBase::onTick(nA, nB);
    CPlayEngn* pEngn = m_pInst != nullptr ? m_pInst->m_pPlayEngn : nullptr;
    // The base class has ticked by now; an engine that is opening, playing or paused only changes
    // the result that is returned.
    if (pEngn != nullptr && (pEngn->IsPlaying() || pEngn->IsPaused() || pEngn->IsOpening()))
        return BV_ERR_NOTHANDLED;
    return nRet;
}

int32_t CViewMainTile::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    // Commands from the back button end here and go no further up.
    if (pSender != nullptr && pSender->m_strName == "viewBttnBack")
        return 0;
    return CViewBase::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewMainTile::DoubleClickMs() const
{
    return m_pMainView != nullptr ? m_pMainView->m_nDblClickMs : CViewMainBase::kDblClickMs;
}

int32_t CViewMainTile::onMouseDown(int32_t, int32_t, int32_t, bool bHit)
{
    if (!IsVisible() || !bHit)
        return BV_ERR_NOTHANDLED;
    const BVInputEvent* pPrev = m_pMssg != nullptr ? m_pMssg->GetEvent(1, BV_MOUSE_LDOWN) : nullptr;
    // The second press of a double click arms no drag.
    if (pPrev != nullptr && TickDiff(GetTickMs(), (int32_t)pPrev->nTime) <= DoubleClickMs())
        return 0;
    m_bDragPending = 1;
    return 0;
}

int32_t CViewMainTile::onMouseMove(int32_t nX, int32_t nY, int32_t, bool)
{
    if (!IsVisible())
        return BV_ERR_NOTHANDLED;
    // The hit flag plays no part, so a pending drag goes on when the pointer has run off the tile.
    if (m_bDragPending && m_pMssg != nullptr && m_pMssg->m_bButtonHeld) {
        Send("BVID_VIEW_MOVE", 0);
        return 0;
    }
    BVRect rcIcon;
    GetScreenRect(&rcIcon, &m_rcIcon);
    if (m_rcIcon != BVRect{} && CViewUtil::HasPoint(rcIcon, nX, nY)) {
        Send("BVID_BTN_ICON", 0);
        return 0;
    }
    return BV_ERR_NOTHANDLED;
}

int32_t CViewMainTile::onMouseUp(int32_t, int32_t, int32_t, bool bHit)
{
    // Comes before the hit test so that a release off the tile still ends the drag. A plain click
    // sends the end code too, as its press armed the flag.
    if (m_bDragPending) {
        Send("BVID_VIEW_MOVE", 1);
        m_bDragPending = 0;
    }
    if (!bHit)
        return BV_ERR_NOTHANDLED;
    const BVInputEvent* pPrev = m_pMssg != nullptr ? m_pMssg->GetEvent(1, BV_MOUSE_LUP) : nullptr;
    // The limit itself is excluded here but included in onMouseDown: with a limit of 500 ms,
    // releases 500 ms apart send no maximise command, while presses 500 ms apart still arm no
    // drag.
    if (pPrev != nullptr && TickDiff(GetTickMs(), (int32_t)pPrev->nTime) < DoubleClickMs())
        Send("BVID_BTN_MAXVIEW", 0);
    return 0;
}

void CViewMainTile::Send(const char* szName, int32_t nCode)
{
    onCommand(this, szName, nCode, nullptr, nullptr);
}
