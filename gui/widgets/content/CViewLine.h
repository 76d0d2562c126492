// A straight line over the view's rect, left-top to right-bottom, in the fill colour.
#pragma once

#include "gui/core/CViewBase.h"

class CViewLine : public CViewBase
{
public:
    explicit CViewLine(CViewInst* pInst);

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;

    int32_t m_nLineWidth = 1;
};
