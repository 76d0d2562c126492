// The waiting indicator pages show while they load: twelve frames in turn,
// a caption below them when it has one.
#pragma once

#include "gui/core/CViewBase.h"

#include <string>

class CViewDavaWait : public CViewBase
{
public:
    explicit CViewDavaWait(CViewInst* pInst);

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    // Centred in the view's screen rect, keeping its own size.
    virtual int32_t CentreOn(CViewBase* pView);
    // A reserved slot: nothing uses it.
    virtual int32_t Reserved81() { return 0; }

    int32_t m_nFrame = 0;
    int32_t m_nFrameTime = 0;
    std::string m_strFrames[12];
    std::string m_strCaption;

    static constexpr int32_t kFrameMs = 120;
    static constexpr int32_t kMaxSide = 160;
};

// Registers the page under "viewDavaWait".
void BVRegisterWaitPage();
