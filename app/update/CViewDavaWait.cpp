/*
 * Draws a looping twelve-frame animation with an optional caption. CreateFromJson prepares the
 * image names and limits the size; after that Draw alone moves the animation on, so it stands
 * still while the view is hidden or not drawn.
 */
#include "app/update/CViewDavaWait.h"

#include "app/main/BVPageRegistry.h"
#include "foundation/BVUtilTime.h"
#include "gui/draw/CViewDraw.h"
#include "gui/core/CViewInst.h"

#include <cstdio>

CViewDavaWait::CViewDavaWait(CViewInst* pInst) : CViewBase(pInst)
{
}

int32_t CViewDavaWait::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    for (int i = 0; i < 12; ++i) {
        char szName[32];
        // Image names count from 01 while the array counts from 0: entry 0 is "viewWait_01", entry
        // 11 "viewWait_12".
        snprintf(szName, sizeof(szName), "viewWait_%02d", i + 1);
        m_strFrames[i] = szName;
    }
    if (pNode != nullptr)
        m_strCaption = pNode->GetString("textCaption");
    // An explicit size never grows past 160 pixels on the screen.
    if (m_fWidth > 1.0f && m_fWidth * m_fScale > float(kMaxSide)) {
        // The size is held unscaled, so the limit is divided by the scale: at scale 2 it becomes
        // 160 / 2 - 2 = 78, which is 156 pixels on the screen.
        m_fWidth = float(kMaxSide) / m_fScale - 2.0f;
        m_fHeight = m_fWidth;
        Layout();
    }
    m_nFrameTime = GetTickMs();
    return 0;
}

int32_t CViewDavaWait::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (nLayer != m_nLayer || !IsVisible())
        return 0;
    CViewBase::Draw(nA, nB, nLayer);
    BVRect rc;
    GetScreenRect(&rc);
    if (m_pDraw != nullptr)
        m_pDraw->DrawImage(m_strFrames[m_nFrame].c_str(), &rc, 0, 0, &m_clrText);
    // One frame forward at most per draw, however late it comes; a long pause does not make the
    // animation skip.
    if (TickSince(m_nFrameTime) > kFrameMs) {
        m_nFrame = (m_nFrame + 1) % 12;
        m_nFrameTime = GetTickMs();
    }
    if (!m_strCaption.empty() && m_pDraw != nullptr)
        m_pDraw->DrawText(m_strCaption.c_str(), 14, &rc, &m_clrText, 34);
    return 0;
}

int32_t CViewDavaWait::onTick(int32_t nA, int64_t nB)
{
    CViewBase::onTick(nA, nB);
    return BV_ERR_NOTHANDLED;
}

int32_t CViewDavaWait::CentreOn(CViewBase* pView)
{
    if (pView == nullptr)
        return 0;
    BVRect rcTo, rcOwn;
    pView->GetScreenRect(&rcTo);
    GetScreenRect(&rcOwn);
    int32_t nW = rcOwn.right - rcOwn.left, nH = rcOwn.bottom - rcOwn.top;
    int32_t nX = rcTo.left + (rcTo.right - rcTo.left - nW) / 2;
    int32_t nY = rcTo.top + (rcTo.bottom - rcTo.top - nH) / 2;
    BVRect rcParent{0, 0, 0, 0};
    if (m_pParent != nullptr)
        m_pParent->GetScreenRect(&rcParent);
    // The position was worked out on the screen, so the parent's corner is taken off again;
    // without a parent that corner is (0, 0).
    SetRect(nX - rcParent.left, nY - rcParent.top, nW, nH);
    return 0;
}

void BVRegisterWaitPage()
{
    BVRegisterPage("viewDavaWait", [](CViewInst* pInst) -> CViewBase* { return new CViewDavaWait(pInst); },
                            BV_PAGE_AS_CREATED);
}
