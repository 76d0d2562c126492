/*
 * Shows the current choice and, on command, turns the stored choices into a popup menu. ShowList
 * writes one JSON node per choice into the context's m_jsnShell1 document and has the main view
 * build the menu from it. Draw and ShowList both start from PlaceRect and add the grandparent's
 * screen position. A picked entry is not handled here, because the menu's commands go to the
 * parent, which has to update the shown text if it wants to.
 */
#include "gui/widgets/input/CViewCombo.h"

#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/input/CViewMenu.h"

#include <string>

CViewCombo::CViewCombo(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_COMBO;
    m_bFocusable = 1;
    m_bFill = 0;
}

int32_t CViewCombo::SetItems(const std::vector<std::string>& lstItems)
{
    // The list may be m_lstItems itself: the copy is skipped and the text still goes back to the
    // first choice.
    if (&lstItems != &m_lstItems)
        m_lstItems = lstItems;
    // An empty list leaves the old text showing.
    if (!m_lstItems.empty())
        m_strText = m_lstItems.front();
    Invalidate(1, nullptr);
    return 0;
}

BVRect CViewCombo::PlaceRect()
{
    BVRect rc = m_rcView;
    if (m_pParent != nullptr)
        CViewUtil::OffsetRect(m_pParent->m_rcView.left, m_pParent->m_rcView.top, &rc);
    return rc;
}

int32_t CViewCombo::Draw(int32_t, int64_t, int32_t nLayer)
{
    if (!IsVisible() || m_nLayer != nLayer || m_pDraw == nullptr)
        return 0;
    CViewBase* pGrand = m_pParent != nullptr ? m_pParent->GetParent() : nullptr;
    BVRect rc = PlaceRect();
    if (pGrand != nullptr) {
        BVRect rcGrand;
        pGrand->GetScreenRect(&rcGrand, nullptr);
        CViewUtil::OffsetRect(rcGrand.left, rcGrand.top, &rc);
        // The grandparent scrolls in whole parent heights.
        const int32_t h = m_pParent->GetHeight();
        const int32_t s = pGrand->m_nScrollY;
        // With a parent height of 40 and a scroll of 95 the box moves up by 95 - 95 % 40 = 80. The
        // test on h avoids a division by zero.
        CViewUtil::OffsetRect(0, -(h > 0 ? s - s % h : s), &rc);
    }
    const float f = m_fScale;
    m_pDraw->FillRect(&rc, &m_clrFill, (float)m_nArcRadius);
    if (!m_strText.empty()) {
        BVRect rcText = rc;
        rcText.right -= (int32_t)(20 * f);
        m_pDraw->DrawText(m_strText.c_str(), m_nTextHeight, &rcText, &m_clrText, 0x22);
    }
    BVRect rcIcon{rc.right - (int32_t)(20 * f), rc.top, rc.right, rc.bottom};
    CViewUtil::DeflateRect((int32_t)(2 * f), (int32_t)(4 * f), &rcIcon);
    CViewUtil::OffsetRect(-(int32_t)(2 * f), (int32_t)(2 * f), &rcIcon);
    m_pDraw->DrawImage(kExpandIcon, &rcIcon, 0, 0, m_pIconColor);
    m_rcScreen = rc;
    return 0;
}

int32_t CViewCombo::SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    return onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewCombo::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    if (szName != nullptr && std::string(szName) == kShowList)
        return ShowList();
    return CViewBase::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewCombo::onMouseUp(int32_t, int32_t, int32_t, bool bHit)
{
    // A release on the box counts as handled but opens nothing; in this class only the kShowList
    // command does that.
    return bHit ? 0 : BV_ERR_NOTHANDLED;
}

int32_t CViewCombo::ShowList()
{
    if (m_pInst == nullptr || m_pMainView == nullptr)
        return 0;
    CDornJson& doc = m_pInst->m_jsnShell1;
    CJsonNode* pCache = doc.FindNode(nullptr, kCacheNode, nullptr, true);
    if (pCache == nullptr)
        pCache = doc.AddNode(nullptr, kCacheNode, BV_JSON_OBJECT);  // nothing fills it otherwise
    if (pCache == nullptr)
        return 0;
    pCache->ClearChildren();
    pCache->ClearChildMap();
    // A menu as wide as the combo box unless the node sets a width.
    if (pCache->FindItem("viewWidth") == nullptr && pCache->FindItem("viewRect") == nullptr)
        pCache->SetItem("viewWidth", std::to_string((int32_t)(GetWidth() / m_fScale)).c_str());
    // The name prefix makes CViewMenu accept the node as an entry. Label and command are the same
    // text, so the parent receives the choice itself.
    for (const std::string& c : m_lstItems) {
        CJsonNode* pItem = pCache->AddChild(("viewMenuItem_" + c).c_str(), BV_JSON_OBJECT);
        pItem->SetItem("textName", c.c_str());
        pItem->SetItem("menuActID", c.c_str());
        pItem->SetItem("svgName", "viewMenu_select");
    }
    BVRect rc = PlaceRect();
    if (CViewBase* pGrand = m_pParent != nullptr ? m_pParent->GetParent() : nullptr) {
        BVRect rcGrand;
        pGrand->GetScreenRect(&rcGrand, nullptr);
        CViewUtil::OffsetRect(rcGrand.left, rcGrand.top - pGrand->m_nScrollY, &rc);
    }
    m_pMainView->ShowPopupMenu(pCache, rc.left, rc.bottom);
    // The target can only be set once the popup exists. The cast gives null when no such menu was
    // opened.
    if (CViewMenu* pMenu = dynamic_cast<CViewMenu*>(m_pMainView->m_pPopupMenu))
        pMenu->m_pTarget = m_pParent;
    return 0;
}
