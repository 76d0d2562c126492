/*
 * Draws a two-state icon over the base view's drawing and flips m_bOn on a mouse release inside
 * the view, or on Space or Enter while focused. JSON properties supply the starting state and the
 * two icon names, and Draw picks the icon from m_bOn. Both input paths flip first, then ask for a
 * redraw, then send the command, so a handler that reads m_bOn finds the new state.
 */
#include "gui/widgets/input/CViewCheck.h"

#include "foundation/CDornJson.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/BVExternalIcon.h"

CViewCheck::CViewCheck(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_IMAGE;
    m_bFocusable = 1;
    m_bFill = 0;
}

int32_t CViewCheck::ReadProperties(CViewProp* pParent, CJsonNode* pNode)
{
    CViewBase::ReadProperties(pParent, pNode);
    if (pNode == nullptr)
        return 0;
    for (CJsonItem* pItem : pNode->Items()) {
        const std::string& n = pItem->GetName();
        // Zero and negative numbers both mean off, so m_bOn holds 0 or 1.
        if (n == "checkOn")
            m_bOn = pItem->ToInt() > 0 ? 1 : 0;
        else if (n == "svgResOn")
            m_strOnIcon = pItem->GetValue();
        else if (n == "svgResOff")
            m_strOffIcon = pItem->GetValue();
    }
    return 0;
}

int32_t CViewCheck::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    // A failed fetch registers nothing; creation goes on.
    if (BVIsExternalIcon(m_strIconName))
        BVLoadExternalIcon(m_pInst, m_pDraw, m_strIconName, "ViewCheck");
    return 0;
}

int32_t CViewCheck::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible())
        return 0;
    CViewBase::Draw(nA, nB, nLayer);
    if (m_nLayer != nLayer)
        return 0;
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    BVRect rcIcon = rc;
    // The icon is 32 units wide and ends 8 units before the right edge: at scale 1.5 with rc.right
    // 300 it spans 240 to 288.
    rcIcon.left = (int32_t)(rc.right - 8 * m_fScale - 32 * m_fScale);
    rcIcon.right = (int32_t)(rc.right - 8 * m_fScale);
    if (m_pDraw != nullptr)
        m_pDraw->DrawImage((m_bOn ? m_strOnIcon : m_strOffIcon).c_str(), &rcIcon, 0, 0, m_pIconColor);
    m_rcScreen = rc;
    return 0;
}

int32_t CViewCheck::SendState(int32_t nCode)
{
    // The qualified call runs the base's onCommand even where a derived class overrides it.
    return CViewBase::onCommand(this, m_strViewId.c_str(), nCode, nullptr, nullptr);
}

int32_t CViewCheck::onMouseUp(int32_t, int32_t, int32_t, bool bHit)
{
    if (!bHit)
        return BV_ERR_NOTHANDLED;
    m_bOn = m_bOn ? 0 : 1;
    Invalidate(1, nullptr);
    SendState(m_bOn);
    return 0;
}

int32_t CViewCheck::onKeyUp(uint32_t nKey, int32_t nExtra)
{
    if (!IsFocused() || (nKey != BV_VK_SPACE && nKey != BV_VK_ENTER))
        return CViewBase::onKeyUp(nKey, nExtra);
    m_bOn = m_bOn ? 0 : 1;
    Invalidate(1, nullptr);
    SendState(0);
    return 0;
}
