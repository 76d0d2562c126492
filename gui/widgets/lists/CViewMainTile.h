// Title bar of the application window drawn by the views: dragging it moves
// the window, a double click asks for the window to be maximised, the
// maximise button follows the window's state, and its close button stays on
// the top layer. Its commands bubble up to the main view and the window host.
#pragma once

#include "gui/core/CViewBase.h"

#include <cstdint>

class CViewMainTile : public CViewBase
{
public:
    explicit CViewMainTile(CViewInst* pInst);
    // Takes the close button off the main view's top views.
    ~CViewMainTile() override;

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    // A release that ends a pending drag is seen here wherever it lies.
    int32_t DispatchInput(int32_t nKey, int32_t nValue) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;

    // Children found by name at creation (owned through the child list).
    CViewBase* m_pBackBttn = nullptr;
    CViewBase* m_pMovieTitle = nullptr;
    CViewBase* m_pCloseBttn = nullptr;
    CViewBase* m_pMaxBttn = nullptr;
    uint8_t m_bDragPending = 0;  // from a press that may start a window drag until its release

protected:
    void Send(const char* szName, int32_t nCode);
    int32_t DoubleClickMs() const;
};
