/*
 * Runs a popup from creation to the request to close it, around one shared count: the context's
 * m_nTopLayer. Creating or showing the overlay raises the count, hiding or destroying it lowers
 * it, and m_bHoldsLayer records whether this overlay's share is still in it. The base class hears
 * of a close command first, then the main view is asked to close the overlay. The mouse handlers
 * pass a drag along through m_bDragging and m_rcDragStart: a press on the title arms it, moves
 * shift m_rcView, and the release clears both.
 */
#include "gui/widgets/CViewOver.h"

#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/core/CViewMssg.h"
#include "gui/core/CViewStyle.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/CViewBttn.h"

#include <algorithm>
#include <cstdio>

CViewOver::CViewOver(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_OVER;
    m_bFocusable = 1;
    m_bOwnLayer = 1;
    m_nBorderWidth = 1;
    m_nTextAlign = 0x22;
}

CViewOver::~CViewOver()
{
    // A share of the layer count already given back by SetVisible(0) is not given back again,
    // because that call cleared m_bHoldsLayer. When the saved focus can't be restored, a focus
    // inside this overlay is dropped, so that the context doesn't keep pointing at a view that
    // goes away with it.
    if (m_pInst != nullptr) {
        if (m_bHoldsLayer && m_pInst->m_nTopLayer > 0)
            m_pInst->m_nTopLayer -= 1;
        // The saved view may have gone while the overlay was open.
        if (m_pSavedFocus != nullptr && m_pInst->IsRegistered(m_pSavedFocus))
            m_pInst->SetFocusView(m_pSavedFocus);
        else if (m_pInst->m_pFocusView != nullptr && IsDescendant(m_pInst->m_pFocusView))
            m_pInst->SetFocusView(nullptr);
    }
}

int32_t CViewOver::ReadProperties(CViewProp* pParent, CJsonNode* pNode)
{
    CViewBase::ReadProperties(pParent, pNode);
    if (pNode == nullptr)
        return 0;
    for (CJsonItem* pItem : pNode->Items()) {
        if (pItem->GetName() != "tileRect")
            continue;
        // The value is left, top, width, height, stored as edges: "10,4,200,24" gives left 10, top
        // 4, right 210, bottom 28. Numbers that can't be parsed stay 0.
        int32_t v[4] = {0, 0, 0, 0};
        std::sscanf(pItem->GetValue().c_str(), "%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]);
        m_rcTitle = BVRect{v[0], v[1], v[0] + v[2], v[1] + v[3]};
    }
    return 0;
}

int32_t CViewOver::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    if (m_pInst != nullptr) {
        m_pInst->m_nTopLayer += 1;
        m_bHoldsLayer = 1;
        // With the count raised from 2 to 3 and a parent on layer 2, the overlay gets layer 3; a
        // parent on layer 5 lifts it to 5, so it never lies below its parent. A kept layer still
        // raises the count.
        if (!m_bKeepLayer)
            m_nLayer = std::max(m_pInst->m_nTopLayer, pParent != nullptr ? pParent->m_nLayer : 0);
    }
    CViewBase::CreateFromJson(pParent, pNode);
    // Created hidden: the layer is taken when it is shown.
    if (m_bVisible == 0 && m_bHoldsLayer && m_pInst != nullptr && m_pInst->m_nTopLayer > 0) {
        // Undoing the share here lets a later SetVisible(1) add it exactly once.
        m_pInst->m_nTopLayer -= 1;
        m_bHoldsLayer = 0;
    }
    // The node's own close button (not one of a nested overlay) keeps the built-in one away.
    const bool bOwnClose = m_strName == kCloseName || (pNode != nullptr && pNode->FindNode(kCloseName, nullptr, true));
    if (!bOwnClose) {
        CJsonNode node(kCloseName);
        node.SetItem("viewRect", "-32.0,2.0,30.0,20.0");
        // onCommand compares against this same string, so the two must change together.
        node.SetItem("viewID", "BVID_BTN_CLOSE");
        node.SetItem("iconName", "viewTile_bttnClose");
        node.SetItem("iconRect", "7,2,16,16");
        CViewBttn* pClose = new CViewBttn(m_pInst);
        pClose->CreateFromJson(this, &node);
        pClose->m_pNode = nullptr;  // the node is gone after this
        AddChild(pClose);
    }
    // A scale of zero or less would break the divisions below, so 1 stands in for it.
    const float fScale = m_fScale > 0.0f ? m_fScale : 1.0f;
    // A move of -1 is a marker, replaced by minus half the overlay's own size in unscaled units:
    // 600 pixels wide at scale 2 gives -150.
    if (m_fMoveX == -1.0f && m_fWidth > 1.0f)
        m_fMoveX = -(GetWidth() / fScale) * 0.5f;
    if (m_fMoveY == -1.0f && m_fHeight > 1.0f)
        m_fMoveY = -(GetHeight() / fScale) * 0.5f;
    // A right edge of 0 means that no title rectangle was given. The default is filled in unscaled
    // units, so it has to come before ScaleRect below.
    if (m_rcTitle.right == 0) {
        m_rcTitle.right = (int32_t)(GetWidth() / fScale);
        m_rcTitle.bottom = 24;
    }
    if (m_rcText.right == 0)
        m_rcText = m_rcTitle;
    Layout();
    ScaleRect(&m_rcTitle, fScale);
    // The title bar spans the whole width whatever the node said; only its top and bottom come
    // from the scaled rectangle.
    m_rcTitle.left = 0;
    m_rcTitle.right = GetWidth();
    // Taken at the end of creation and handed back by the destructor.
    m_pSavedFocus = m_pInst != nullptr ? m_pInst->m_pFocusView : nullptr;
    return 0;
}

int32_t CViewOver::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible())
        return 0;
    // On a pass for another layer the overlay paints nothing itself but still asks its children,
    // since a child may sit on that layer.
    if (m_nLayer != nLayer) {
        for (size_t i = 0; i < m_lstChild.size(); ++i)
            m_lstChild[i]->Draw(nA, nB, nLayer);
        return 0;
    }
    BVRect R;
    GetScreenRect(&R, nullptr);
    // Only the background and title bar use this rectangle cut to the main view; the border below
    // uses the full one.
    if (R.left < 0)
        R.left = 0;
    if (m_pMainView != nullptr) {
        R.right = std::min(R.right, m_pMainView->m_rcView.right);
        R.bottom = std::min(R.bottom, m_pMainView->m_rcView.bottom);
    }
    const BVColor* pEntry = m_pStyle != nullptr ? m_pStyle->m_clrEntry : nullptr;
    if (m_pDraw != nullptr && pEntry != nullptr) {
        m_pDraw->FillRect(&R, &pEntry[CViewStyle::kOverFill], (float)m_nArcRadius);
        BVRect rcBar = R;
        rcBar.bottom = R.top + m_rcTitle.bottom;
        m_pDraw->FillRect(&rcBar, &pEntry[CViewStyle::kOverTitle], (float)m_nArcRadius);
    }
    if (!m_strIconName.empty() && m_pDraw != nullptr) {
        BVRect rcIcon;
        GetScreenRect(&rcIcon, &m_rcIcon);
        m_pDraw->DrawSvg(m_strIconName.c_str(), &rcIcon, 0);
    }
    if (!m_strText.empty() && m_pDraw != nullptr) {
        BVRect rc;
        if (m_rcText.right >= 1) {
            GetScreenRect(&rc, &m_rcText);
        } else {
            GetScreenRect(&rc, nullptr);
            rc.bottom = rc.top + m_rcTitle.bottom;
        }
        m_pDraw->DrawText(m_strText.c_str(), m_nTextHeight, &rc, &m_clrText, (int32_t)m_nTextAlign);
    }
    for (size_t i = 0; i < m_lstChild.size(); ++i)
        m_lstChild[i]->Draw(nA, nB, nLayer);
    // The border comes after the children, so they can't paint over it.
    GetScreenRect(&m_rcScreen, nullptr);
    if (m_nBorderWidth > 0 && m_pDraw != nullptr)
        m_pDraw->DrawBorder(&m_rcScreen, m_nBorderWidth, &m_clrBorder, (float)m_nArcRadius);
    return 0;
}

int32_t CViewOver::SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    return onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewOver::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    const std::string strName = szName != nullptr ? szName : "";
    if (strName == "BVID_BTN_CLOSE") {
        // The overlay names itself as sender in place of the button, because the overlay is what
        // closes.
        CViewBase::onCommand(this, "BVID_VIEW_CLOSE", 0, nullptr, nullptr);
        if (m_pMainView != nullptr)
            m_pMainView->CloseOverlay(this);
        return 0;
    }
    if (strName == "BVID_VIEW_CLOSE") {
        CViewBase::onCommand(pSender, "BVID_VIEW_CLOSE", nCode, pPtr, pData);
        // Here the sender is what gets closed, so a caller must pass the view to close, as onKeyUp
        // does with this.
        if (m_pMainView != nullptr)
            m_pMainView->CloseOverlay(pSender);
        return 0;
    }
    return CViewBase::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewOver::SetVisible(int32_t nFlag)
{
    const uint8_t bFlag = nFlag != 0 ? 1 : 0;
    // Asking for the present state changes nothing; without this return a second show would count
    // the layer twice.
    if (bFlag == (m_bVisible != 0 ? 1 : 0))
        return 0;
    CViewBase::SetVisible(nFlag);
    if (m_pInst == nullptr)
        return 0;
    if (bFlag) {
        m_pInst->m_nTopLayer += 1;
        m_bHoldsLayer = 1;
        SetFocus(1);
    } else {
        if (m_bHoldsLayer && m_pInst->m_nTopLayer > 0)
            m_pInst->m_nTopLayer -= 1;
        m_bHoldsLayer = 0;
        if (m_pParent != nullptr)
            m_pParent->SetFocus(1);
    }
    return 0;
}

int32_t CViewOver::onMouseDown(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!IsVisible() || !bHit)
        return BV_ERR_NOTHANDLED;
    BVRect R;
    GetScreenRect(&R, nullptr);
    // The strip is as high as the title rectangle and starts at the view's top edge: with the view
    // at y 100 and a title from 0 to 24, presses from 100 to 124 start a drag. A press elsewhere
    // on the overlay is still reported as handled.
    m_bDragging = nX >= R.left && nX <= R.right && nY >= R.top && nY <= R.top + m_rcTitle.bottom - m_rcTitle.top;
    return 0;
}

int32_t CViewOver::onMouseMove(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!IsVisible())
        return BV_ERR_NOTHANDLED;
    if (!m_bDragging)
        return bHit ? 0 : BV_ERR_NOTHANDLED;
    BVRect P{0, 0, 0, 0};
    if (m_pParent != nullptr)
        m_pParent->GetScreenRect(&P, nullptr);
    // The pointer has to stay inside the parent: for one spanning 0 to 800, x may run from 2 to
    // 796. Without a parent P is empty, the test fails and nothing moves.
    if (nX >= P.left + 2 && nX + 4 <= P.right && nY >= P.top + 2 && nY + 4 <= P.bottom && m_pMssg != nullptr) {
        if (m_rcDragStart == BVRect{})
            m_rcDragStart = m_rcView;
        // The offset is counted from the press, so each move starts again from the first
        // rectangle; adding it to the current one would pile the offsets up. A press at 100,50 and
        // a pointer at 130,45 shift the start by 30,-5.
        m_rcView = m_rcDragStart;
        CViewUtil::OffsetRect(nX - m_pMssg->m_nPressX, nY - m_pMssg->m_nPressY, &m_rcView);
    }
    return 0;
}

int32_t CViewOver::onMouseUp(int32_t, int32_t, int32_t, bool)
{
    if (!IsVisible())
        return BV_ERR_NOTHANDLED;
    const bool bWas = m_bDragging != 0;
    // The hit flag is ignored, so a release outside the overlay ends the drag too. Emptying
    // m_rcDragStart makes the next drag take a new start.
    m_bDragging = 0;
    m_rcDragStart = BVRect{};
    return bWas ? 0 : BV_ERR_NOTHANDLED;
}

int32_t CViewOver::onRightUp(int32_t, int32_t, int32_t, bool)
{
    return IsVisible() ? 0 : BV_ERR_NOTHANDLED;
}

int32_t CViewOver::onMouseWheel(int32_t, int32_t, int32_t, bool)
{
    return IsVisible() ? 0 : BV_ERR_NOTHANDLED;
}

int32_t CViewOver::onKeyUp(uint32_t nKey, int32_t nExtra)
{
    if (!IsVisible())
        return BV_ERR_NOTHANDLED;
    if (nKey == BV_VK_ESCAPE) {
        // Hiding comes first: it gives back the layer and moves the focus to the parent before the
        // close is asked for.
        SetVisible(0);
        onCommand(this, "BVID_VIEW_CLOSE", 0, nullptr, nullptr);
        return 0;
    }
    return CViewBase::onKeyUp(nKey, nExtra);
}
