// Overlay: the base of every popup window. Drawn on its own layer above what
// was open before it, with a background, a title bar to drag it by, a title
// text and icon, a close button, and Escape to close. Closing is asked of
// the main view, which deletes the overlay at a later tick.
#pragma once

#include "gui/core/CViewBase.h"

class CViewOver : public CViewBase
{
public:
    explicit CViewOver(CViewInst* pInst);
    // Gives back the layer it holds and the focus it found.
    ~CViewOver() override;

    int32_t ReadProperties(CViewProp* pParent, CJsonNode* pNode) override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t SetVisible(int32_t nFlag) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onRightUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseWheel(int32_t nX, int32_t nY, int32_t nDelta, bool bHit) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;

    // Name of the close button node; a node that has one gets no built-in button.
    static constexpr const char* kCloseName = "viewBttnTileClose";

    uint8_t m_bDragging = 0;
    BVRect m_rcTitle;
    BVRect m_rcDragStart;
    CViewBase* m_pSavedFocus = nullptr;
    uint8_t m_bHoldsLayer = 0;  // the context's top layer counts this overlay
    uint8_t m_bKeepLayer = 0;   // the layer was given before creation (a top view)
};
