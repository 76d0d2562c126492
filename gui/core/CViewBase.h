// Base class of every view: the view tree built from a JSON view resource
// (children owned, drawing in list order, input in reverse order), the child
// factory, placement by rows, columns, neighbours and picture aspect, the
// view's own drawing, picture icons fetched and decoded, hit tests, the
// vertical scroll bar, focus, redraw marks, and commands that bubble up to
// the root. Download completions arrive through the IBVData side.
#pragma once

#include "foundation/BVDefine.h"
#include "gui/core/BVChildList.h"
#include "gui/core/CViewProp.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CJsonNode;
class CDornJson;
class CViewDraw;
class CViewMainBase;
class CViewMssg;

// A decoded picture waiting for its texture: RGBA rows.
struct BVPicture
{
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    int32_t nStride = 0;
    std::vector<uint8_t> lstPixels;
};

// Render type of a picture icon's texture.
#define BV_RENDER_PICTURE 200

class CViewBase : public CViewProp, public IBVData
{
public:
    // Registers the view with the context; without a context nothing is registered.
    explicit CViewBase(CViewInst* pInst);
    // Drops its queued downloads, deletes the children, then leaves the context's registry.
    ~CViewBase() override;

    int32_t Layout() override;
    int32_t GetHeight() override;
    bool IsVisible() override;
    int32_t GetScreenRect(BVRect* pOut, const BVRect* pSub = nullptr) override;
    int32_t ReadProperties(CViewProp* pParent, CJsonNode* pNode) override;

    virtual int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode);
    // Draws what lies on nLayer: this view when it is on that layer, then the children.
    virtual int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer);
    virtual int32_t PostDraw(int32_t nA, int64_t nB, int32_t nLayer);
    virtual int32_t DispatchInput(int32_t nKey, int32_t nValue);
    virtual int32_t onTick(int32_t nA, int64_t nB);
    virtual int32_t SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData);
    virtual int32_t Reserved19() { return BV_ERR_NOTHANDLED; }
    virtual CViewBase* HitTest(int32_t nX, int32_t nY);
    // Itself, else a direct child (last first), else the children's own search (last first).
    virtual CViewBase* FindView(const char* szName);
    virtual CViewBase* GetFocusChild() { return m_pFocusChild; }
    virtual CViewBase* GetParent() { return m_pParent; }
    virtual CViewBase* GetChild(int32_t nIndex);
    virtual CViewBase* FindByLayer(int32_t nLayer);
    // Removes the child and deletes it; BV_ERR_NOTHANDLED when it is not a child.
    virtual int32_t DeleteChild(CViewBase* pChild);
    // As DeleteChild for each of the views in turn, in one pass over the
    // children; the number deleted.
    int32_t DeleteChildren(const std::vector<CViewBase*>& lstViews);
    // Appends; BV_ERR_NOTHANDLED when already a child.
    virtual int32_t AddChild(CViewBase* pChild);
    // The point (0, 0) stands for the input queue's last pointer position.
    virtual bool ContainsPoint(int32_t nX, int32_t nY);
    virtual bool IsFocusable() { return m_bFocusable != 0; }
    virtual bool IsDescendant(CViewBase* pView);
    virtual bool IsFocused();
    virtual int32_t SetVisible(int32_t nFlag);
    virtual int32_t BindNeighbours();
    virtual uint8_t GetVisible() { return m_bVisible; }
    virtual int32_t SetEnabled(int32_t nFlag);
    virtual bool NeedsRedraw();
    virtual bool IsInViewport() { return true; }
    virtual int32_t Invalidate(int32_t nFlag, CViewBase* pStop);
    virtual void NotifyChildren();
    virtual CViewBase* SetFocus(int32_t nFlag);
    virtual int32_t FocusNext(int32_t nFlag);
    virtual int32_t onNavigate(int32_t nDirection, int32_t nValue);
    virtual int32_t SetSelected(int32_t nFlag);
    virtual int32_t SetListener(CViewBase* pListener);
    // A width or height of 0 or less keeps the current one.
    virtual int32_t SetRect(int32_t nX, int32_t nY, int32_t nWidth, int32_t nHeight);
    virtual bool ContainsScreenPoint(int32_t nX, int32_t nY);
    // Outputs untouched without a parent: callers set them to 0 first.
    virtual int32_t GetScrollOffset(int32_t* pX, int32_t* pY);
    virtual int32_t AdjustChildRect(CViewBase* pChild, BVRect* pRect);
    // BV_ERR_FAILED at the root.
    virtual int32_t AskParent(int32_t nId, int32_t nA, int64_t nB, void* pPtr, void* pData);
    virtual int32_t GetChildCount() { return (int32_t)m_lstChild.size(); }
    virtual int32_t SendKeyDown(uint32_t nKey, int32_t nExtra) { return onKeyDown(nKey, nExtra); }
    virtual int32_t SendKeyUp(uint32_t nKey, int32_t nExtra) { return onKeyUp(nKey, nExtra); }
    virtual int32_t UpdateExtent(uint8_t bMove, uint8_t bGrow);
    virtual int32_t PlaceByNeighbours();
    virtual int32_t OpenFile(const char* szPath, int32_t nFlag = 1);
    virtual int32_t onDropFile(const char* szPath, int32_t nX, int32_t nY);
    // The nearest ancestor that saves answers 0.
    virtual int32_t SaveContent(int32_t nFlag);
    int32_t OnData(BVDownData* pData) override;
    virtual int32_t SendMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) { return onMouseDown(nX, nY, nValue, bHit); }
    virtual int32_t SendMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) { return onMouseMove(nX, nY, nValue, bHit); }
    virtual int32_t SendMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) { return onMouseUp(nX, nY, nValue, bHit); }
    // Appends the view (and its visible children) under pNode with their rects.
    virtual int32_t DumpTree(CViewBase* pView, CJsonNode* pNode);
    virtual int32_t CreateChildren(CJsonNode* pNode);
    // A node no factory word matched: the ancestors are asked, nearest first.
    virtual CViewBase* CreateCustomChild(CJsonNode* pNode);
    virtual int32_t DrawAfterChildren() { return 0; }
    virtual int32_t DrawScrollBar();
    virtual int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData);
    virtual int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit);
    virtual int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit);
    virtual int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit);
    virtual int32_t onRightUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit);
    virtual int32_t onMouseWheel(int32_t nX, int32_t nY, int32_t nDelta, bool bHit);
    virtual int32_t onKeyDown(uint32_t nKey, int32_t nExtra);
    virtual int32_t onKeyUp(uint32_t nKey, int32_t nExtra);
    virtual int32_t onChar(uint32_t nKey, int32_t nExtra);
    // Decodes the local picture: into *pTexture when given (made when 0), else
    // into the picture texture, else kept pending for the next Draw.
    virtual int32_t LoadImageSize(uint32_t* pTexture);
    // The size a picture of nPicW x nPicH is decoded to (at most its own); by default its own.
    virtual void PictureDecodeSize(int32_t nPicW, int32_t nPicH, int32_t* pW, int32_t* pH) const;
    virtual int32_t LoadState(CDornJson* pDoc, CJsonNode* pNode);
    virtual int32_t SaveState(CDornJson* pDoc, CJsonNode* pNode);
    // What keyboard navigation calls on a view with the send-command flag when
    // it takes the focus (a button clicks itself); nothing in the base.
    virtual int32_t Click(int32_t nArg);

    const std::vector<CViewBase*>& Children() const { return m_lstChild.Vector(); }
    // Whether the content is taller than the view.
    bool Scrolls() { return GetHeight() < m_nContentHeight; }
    // Track and thumb rects of the vertical scroll bar from the current state.
    void UpdateScrollRects();

    // Pixels one wheel notch scrolls (not scaled).
    static constexpr int32_t kWheelStep = 16;

    CViewMssg* m_pMssg = nullptr;
    CViewDraw* m_pDraw = nullptr;
    CViewMainBase* m_pMainView = nullptr;
    float m_fScale = 1.0f;
    std::unique_ptr<BVPicture> m_pPicture;  // decoded, waiting for its texture
    // Set once: the manager's bounded retries are all a picture gets.
    std::atomic<uint8_t> m_bDownRequested{0};
    CJsonNode* m_pNode = nullptr;
    CViewBase* m_pParent = nullptr;
    CViewBase* m_pListener = nullptr;
    BVChildList m_lstChild;              // owned; drawing order, input in reverse
    std::vector<CViewBase*> m_lstChild2; // not owned; filled by application views
    std::vector<CViewBase*> m_lstRadio;  // not owned; buttons of one radio group
    CViewBase* m_pAtLeft = nullptr;
    CViewBase* m_pAtTop = nullptr;
    CViewBase* m_pAtRight = nullptr;
    CViewBase* m_pAtBottom = nullptr;
    uint32_t m_nTexture = 0;
    uint32_t m_nPicTexture = 0;
    int32_t m_nPicWidth = 0, m_nPicHeight = 0;
    uint8_t m_bRedraw = 0;
    uint8_t m_bFocusable = 0;
    CViewBase* m_pFocusChild = nullptr;
    std::vector<CViewBase*> m_lstFocus;
    int32_t m_nDragAnchorY = 0, m_nScrollY = 0, m_nContentHeight = 0, m_nWheelStep = kWheelStep;
    int32_t m_nScrollX = 0, m_nContentWidth = 0, m_nDragAnchorX = -1;
    uint32_t m_nShowTime = 0;
    BVRect m_rcTrack, m_rcThumb;
    uint8_t m_bThumbDrag = 0, m_bTrackClick = 0;
    BVColor m_clrThumb{0.45f, 0.45f, 0.45f, 1.0f};
    BVColor m_clrTrack{0.3f, 0.3f, 0.3f, 1.0f};
    uint8_t m_bFocus = 0, m_bSelected = 0, m_bNavigate = 0;
    uint32_t m_nCreateTime = 0;
    uint8_t m_bKeepAspect = 0;
    std::string m_strPendingContent, m_strContent;

protected:
    // Deletes every child now (the main view does this before its context goes).
    void DeleteChildren();
    // The picture step of Draw.
    void DrawPicture(const BVRect* pIconRect);
    void ClampScroll();
};
