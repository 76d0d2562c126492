// Base class of every view: the view tree (children owned, drawing in list
// order, input in reverse order), hit tests against window rects, focus,
// visibility and redraw marks, and commands that bubble up to the root.
// Download completions arrive through the IBVData side.
#pragma once

#include "foundation/BVDefine.h"
#include "gui/core/CViewProp.h"

#include <cstdint>
#include <string>
#include <vector>

class CJsonNode;
class CDornJson;
class CViewDraw;
class CViewMainBase;
class CViewMssg;

class CViewBase : public CViewProp, public IBVData
{
public:
    // Registers the view with the context; without a context nothing is registered.
    explicit CViewBase(CViewInst* pInst);
    // Deletes the children, then leaves the context's registry.
    ~CViewBase() override;

    int32_t Layout() override;
    bool IsVisible() override;
    int32_t GetScreenRect(BVRect* pOut, const BVRect* pSub = nullptr) override;

    virtual int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode);
    // Draws what lies on nLayer: this view when it is on that layer, then the children.
    virtual int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer);
    virtual int32_t DispatchInput(int32_t nKey, int32_t nValue);
    virtual int32_t onTick(int32_t nA, int64_t nB);
    virtual int32_t SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData);
    virtual CViewBase* HitTest(int32_t nX, int32_t nY);
    virtual CViewBase* FindView(const char* szName);
    virtual CViewBase* GetParent() { return m_pParent; }
    virtual CViewBase* GetChild(int32_t nIndex);
    // Removes the child and deletes it; BV_ERR_NOTHANDLED when it is not a child.
    virtual int32_t DeleteChild(CViewBase* pChild);
    // Appends; BV_ERR_NOTHANDLED when already a child.
    virtual int32_t AddChild(CViewBase* pChild);
    // The point (0, 0) stands for the input queue's last pointer position.
    virtual bool ContainsPoint(int32_t nX, int32_t nY);
    virtual bool IsDescendant(CViewBase* pView);
    virtual bool IsFocused();
    virtual int32_t SetVisible(int32_t nFlag);
    virtual uint8_t GetVisible() { return m_bVisible; }
    virtual int32_t SetEnabled(int32_t nFlag);
    virtual int32_t Invalidate(int32_t nFlag, CViewBase* pStop);
    virtual CViewBase* SetFocus(int32_t nFlag);
    virtual int32_t onNavigate(int32_t nDirection, int32_t nValue);
    virtual int32_t SetListener(CViewBase* pListener);
    // A width or height of 0 or less keeps the current one.
    virtual int32_t SetRect(int32_t nX, int32_t nY, int32_t nWidth, int32_t nHeight);
    // Outputs untouched without a parent: callers set them to 0 first.
    virtual int32_t GetScrollOffset(int32_t* pX, int32_t* pY);
    virtual int32_t AdjustChildRect(CViewBase* pChild, BVRect* pRect);
    virtual int32_t GetChildCount() { return (int32_t)m_lstChild.size(); }
    virtual int32_t OnData(BVDownData* pData) override;
    virtual int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData);
    virtual int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit);
    virtual int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit);
    virtual int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit);
    virtual int32_t onRightUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit);
    virtual int32_t onMouseWheel(int32_t nX, int32_t nY, int32_t nDelta, bool bHit);
    virtual int32_t onKeyDown(uint32_t nKey, int32_t nExtra);
    virtual int32_t onKeyUp(uint32_t nKey, int32_t nExtra);
    virtual int32_t onChar(uint32_t nKey, int32_t nExtra);
    virtual int32_t LoadState(CDornJson* pDoc, CJsonNode* pNode);
    virtual int32_t SaveState(CDornJson* pDoc, CJsonNode* pNode);
    // What keyboard navigation calls on a view with the send-command flag when
    // it takes the focus (a button clicks itself); nothing in the base.
    virtual int32_t Click(int32_t nArg);

    const std::vector<CViewBase*>& Children() const { return m_lstChild; }

    CViewMssg* m_pMssg = nullptr;
    CViewDraw* m_pDraw = nullptr;
    CViewMainBase* m_pMainView = nullptr;
    float m_fScale = 1.0f;
    CJsonNode* m_pNode = nullptr;
    CViewBase* m_pParent = nullptr;
    CViewBase* m_pListener = nullptr;
    std::vector<CViewBase*> m_lstChild;  // owned; drawing order, input in reverse
    uint32_t m_nTexture = 0;
    uint32_t m_nPicTexture = 0;
    int32_t m_nPicWidth = 0, m_nPicHeight = 0;
    uint8_t m_bRedraw = 0;
    uint8_t m_bFocusable = 0;
    CViewBase* m_pFocusChild = nullptr;
    std::vector<CViewBase*> m_lstFocus;
    int32_t m_nDragAnchorY = 0, m_nScrollY = 0, m_nContentHeight = 0, m_nWheelStep = 16;
    int32_t m_nScrollX = 0, m_nContentWidth = 0, m_nDragAnchorX = -1;
    uint32_t m_nShowTime = 0;
    uint8_t m_bFocus = 0, m_bSelected = 0, m_bNavigate = 0;
    uint32_t m_nCreateTime = 0;

protected:
    // Deletes every child now (the main view does this before its context goes).
    void DeleteChildren();
};
