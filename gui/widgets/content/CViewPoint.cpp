/*
 * Draws a filled circle at the view's left-top corner, with width and colour taken from the node
 * when it gives them.
 */
#include "gui/widgets/content/CViewPoint.h"

#include "foundation/CDornJson.h"
#include "gui/draw/CViewDraw.h"

CViewPoint::CViewPoint(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_POINT;
}

int32_t CViewPoint::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    if (pNode == nullptr)
        return 0;
    if (pNode->FindItem("pointWidth") != nullptr)
        m_nPointWidth = CJsonItem::ToInt(pNode->FindItem("pointWidth"));
    // The colour goes into m_clrFill itself, after the base class has read the node, so
    // "pointColor" has the last word over the fill.
    if (CJsonItem* pItem = pNode->FindItem("pointColor")) {
        // Fields the text leaves out keep their value.
        float f[4] = {m_clrFill.r, m_clrFill.g, m_clrFill.b, m_clrFill.a};
        ParseFloats(pItem->GetValue().c_str(), f, 4);
        m_clrFill = BVColor{f[0], f[1], f[2], f[3]};
    }
    return 0;
}

int32_t CViewPoint::Draw(int32_t, int64_t, int32_t nLayer)
{
    if (m_nLayer != nLayer || !IsVisible())
        return 0;
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    if (m_pDraw != nullptr)
        m_pDraw->FillCircle((float)rc.left, (float)rc.top, (float)m_nPointWidth, &m_clrFill);
    // The screen rect is kept even when there is no painter to draw with.
    m_rcScreen = rc;
    return 0;
}
