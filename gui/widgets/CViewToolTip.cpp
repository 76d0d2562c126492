/*
 * Draws a small text box that the main view lists among its top views while it is shown.
 * SetVisible enters and removes it there, and the destructor removes it again, so the list holds
 * no pointer to a deleted tooltip.
 */
#include "gui/widgets/CViewToolTip.h"

#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "gui/core/CViewMainBase.h"
#include "gui/core/CViewStyle.h"

CViewToolTip::CViewToolTip(CViewInst* pInst) : CViewBase(pInst)
{
    m_bFill = 1;
    m_nTextAlign = 0x21;
}

CViewToolTip::~CViewToolTip()
{
    if (m_pMainView != nullptr)
        m_pMainView->RemoveTopView(this);
}

int32_t CViewToolTip::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    if (m_pStyle != nullptr) {
        // Set after the base creation, so the theme's colours replace those the base may have set.
        m_clrFill = m_pStyle->m_clrEntry[CViewStyle::kTipFill];
        m_clrText = m_pStyle->m_clrEntry[CViewStyle::kTipText];
        m_clrBorder = m_pStyle->m_clrEntry[CViewStyle::kTipBorder];
        m_clrLine = m_pStyle->m_clrEntry[CViewStyle::kTipLine];
    }
    return 0;
}

int32_t CViewToolTip::Draw(int32_t, int64_t, int32_t)
{
    // The layer argument is ignored: a tooltip draws whenever it is asked to.
    if (!IsVisible() || m_pDraw == nullptr)
        return 0;
    BVRect R;
    GetScreenRect(&R, nullptr);
    if (m_bFill)
        m_pDraw->FillRect(&R, &m_clrFill, (float)m_nArcRadius);
    if (!m_strText.empty()) {
        BVRect rc = R;
        // Without a text rectangle the whole box is used.
        if (m_rcText.right >= 1)
            GetScreenRect(&rc, &m_rcText);
        rc.left += 4;
        m_pDraw->DrawText(m_strText.c_str(), m_nTextHeight, &rc, &m_clrText, (int32_t)m_nTextAlign);
    }
    GetScreenRect(&m_rcScreen, nullptr);
    if (m_nBorderWidth > 0)
        m_pDraw->DrawBorder(&m_rcScreen, m_nBorderWidth, &m_clrBorder, (float)m_nArcRadius);
    return 0;
}

CViewBase* CViewToolTip::HitTest(int32_t, int32_t)
{
    // Never being hit leaves the mouse to the views beneath.
    return nullptr;
}

int32_t CViewToolTip::SetVisible(int32_t nFlag)
{
    CViewBase::SetVisible(nFlag);
    if (m_pMainView == nullptr)
        return 0;
    // Listed once: a second show does not draw it twice.
    m_pMainView->RemoveTopView(this);
    if (nFlag != 0)
        m_pMainView->AddTopView(this);
    return 0;
}
