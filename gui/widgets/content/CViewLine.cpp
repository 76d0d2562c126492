/*
 * Draws one line in the fill colour over the view's rect, on the view's own layer and only while
 * it is visible.
 */
#include "gui/widgets/content/CViewLine.h"

#include "foundation/CDornJson.h"
#include "gui/draw/CViewDraw.h"

CViewLine::CViewLine(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_LINE;
}

int32_t CViewLine::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    // A node without this key keeps the width it had, 1 unless changed.
    if (pNode != nullptr && pNode->FindItem("lineWidth") != nullptr)
        m_nLineWidth = CJsonItem::ToInt(pNode->FindItem("lineWidth"));
    return 0;
}

int32_t CViewLine::Draw(int32_t, int64_t, int32_t nLayer)
{
    if (m_nLayer != nLayer || !IsVisible())
        return 0;
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    if (m_pDraw != nullptr)
        m_pDraw->DrawLine(&rc, m_nLineWidth, &m_clrFill);
    m_rcScreen = rc;
    return 0;
}
