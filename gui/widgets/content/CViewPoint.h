// A filled dot at the view's left-top corner, in the fill colour.
#pragma once

#include "gui/core/CViewBase.h"

class CViewPoint : public CViewBase
{
public:
    explicit CViewPoint(CViewInst* pInst);

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;

    int32_t m_nPointWidth = 6;  // diameter in UI pixels
};
