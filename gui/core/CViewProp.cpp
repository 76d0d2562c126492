#include "gui/core/CViewProp.h"

#include "foundation/BVDefine.h"
#include "gui/core/CViewInst.h"

CViewProp::CViewProp(CViewInst* pInst) : m_pInst(pInst), m_pStyle(pInst != nullptr ? pInst->m_pStyle : nullptr) {}

CViewProp::~CViewProp() = default;

int32_t CViewProp::Layout()
{
    return 0;
}

bool CViewProp::IsVisible()
{
    if (m_bVisible != 1 || m_rcView.right < m_rcView.left || m_rcView.bottom < m_rcView.top)
        return false;
    for (CViewProp* p = m_pPropParent; p != nullptr; p = p->m_pPropParent) {
        if (p->m_bVisible == 0)
            return false;
    }
    return true;
}

int32_t CViewProp::GetScreenRect(BVRect* pOut, const BVRect* pSub)
{
    if (pOut == nullptr)
        return BV_ERR_FAILED;
    int32_t nX = 0, nY = 0;
    for (CViewProp* p = m_pPropParent; p != nullptr && !p->m_bOwnCoords; p = p->m_pPropParent) {
        nX += p->m_rcView.left;
        nY += p->m_rcView.top;
    }
    if (pSub != nullptr) {
        *pOut = *pSub;
        CViewUtil::ScaleRect(pOut, m_pInst != nullptr ? m_pInst->m_fScale : 1.0f);
        CViewUtil::OffsetRect(nX + m_rcView.left, nY + m_rcView.top, pOut);
    } else {
        *pOut = m_rcView;
        CViewUtil::OffsetRect(nX, nY, pOut);
    }
    return 0;
}
