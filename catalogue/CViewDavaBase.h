// Base of every score-module page and view: a visible page swallows the
// pointer presses that land on it, a back button and two title buttons made
// at run time, the interpreter of the short request texts that catalogue
// entries carry ("open", "play", "video", "dava"), the page's data node, links
// to the score page and its clock, and the score tick quantisers.
#pragma once

#include "gui/core/CViewBase.h"

#include <cstdint>
#include <functional>
#include <vector>

class CBaseClock;
class CJsonNode;
class CViewBttn;
class IDavaLessonPage;
class IDavaMainHost;
class IDavaScorePage;

// Target area of a view that draws into its own texture first.
struct BVOffRect
{
    int32_t nLeft = 0, nTop = 0, nWidth = 0, nHeight = 0;
};

class CViewDavaBase : public CViewBase
{
public:
    explicit CViewDavaBase(CViewInst* pInst);
    ~CViewDavaBase() override;

    // A page never scrolls as a whole: the content height is the own height.
    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    // Only Back: offered to the children first to last.
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;

    virtual int32_t AddBackButton();
    // The height of the part that lies inside the main view.
    virtual int32_t GetVisibleHeight();
    virtual int32_t SetJsonData(CJsonNode* pNode);
    virtual int32_t HandleRequest(const char* szRequest);
    virtual int32_t AddTitleButtons();
    virtual int32_t SnapDuration(int32_t nDur);
    virtual int32_t SnapToTick(const std::vector<int32_t>& lstTicks, int32_t nPos, bool bExact);
    virtual int32_t BeatGroup(int32_t nBeatNote);
    virtual int32_t SnapTickUnit(int32_t nTicks);

    // pView made from the node's child szKey and appended; without that child
    // pView is deleted and the answer is null.
    CViewBase* AddSubView(CJsonNode* pNode, const char* szKey, CViewBase* pView);
    // The main view's page of that name, or null.
    CViewBase* FindPage(const char* szName);
    IDavaLessonPage* LessonPage();
    IDavaMainHost* MainHost();

    static constexpr const char* kBackName = "viewBttnBack";
    static constexpr const char* kLessonPage = "viewDavaLssn";
    static constexpr const char* kListPage = "viewDavaMain";
    static constexpr const char* kCatePage = "viewDavaCate";
    // Wheel step of the pages, times the UI scale.
    static constexpr int32_t kPageWheelStep = 32;

    BVOffRect m_rcOff;
    CViewBttn* m_pBttnPeople = nullptr;   // a child
    CViewBttn* m_pBttnSetting = nullptr;  // a child
    uint8_t m_bBlockInput = 1;
    IDavaScorePage* m_pScorePage = nullptr;  // not owned
    CJsonNode* m_pData = nullptr;            // not owned
    CBaseClock* m_pScoreClock = nullptr;     // not owned

protected:
    // Shows the view through its own texture (made on first use): when
    // bRender, fnRender draws the content of rcContent's size into it, with
    // the previous drawing target put back afterwards; then the part rcSource
    // of the texture is drawn at rcDest. Answers whether it rendered.
    bool DrawThroughTexture(const BVRect& rcDest, const BVRect& rcContent, const BVRect& rcSource, bool bRender,
                            const BVColor* pClear, const std::function<void()>& fnRender);
    // Hands the own texture back to the drawing layer.
    void ReleaseTexture();
    // Whether a pointer event is this page's to swallow.
    bool Swallows(bool bHit);
    // A button from a node made here; the button keeps no pointer to it.
    CViewBttn* AddTitleButton(const char* szName, const char* szRect, const char* szIcon);
};
