// The small text window a button shows while the pointer rests on it; drawn
// as a top view of the main view while shown.
#pragma once

#include "gui/core/CViewBase.h"

class CViewToolTip : public CViewBase
{
public:
    explicit CViewToolTip(CViewInst* pInst);
    ~CViewToolTip() override;

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t SetVisible(int32_t nFlag) override;
    // Takes no pointer: the button under it stays hovered.
    CViewBase* HitTest(int32_t nX, int32_t nY) override;
};
