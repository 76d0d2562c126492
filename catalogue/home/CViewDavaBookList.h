// A scrolling row or grid of book levels from the book-state document, with
// drag, fling, wheel and swipe keys; opening an entry shows the level in the
// lesson page and records the study. CViewDavaBookItem is one entry, also
// the tile of the home page's book tiles.
#pragma once

#include "catalogue/CViewDavaBase.h"
#include "gui/core/CViewMssg.h"

#include <cstdint>
#include <string>
#include <vector>

class CViewDavaBookItem;

class CViewDavaBookList : public CViewDavaBase
{
public:
    explicit CViewDavaBookList(CViewInst* pInst, bool bHorizontal = false);
    ~CViewDavaBookList() override;

    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    bool ContainsPoint(int32_t nX, int32_t nY) override;
    int32_t SetVisible(int32_t nFlag) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseWheel(int32_t nX, int32_t nY, int32_t nDelta, bool bHit) override;
    // Entries of a vertical list move up by the whole entry heights of the offset.
    int32_t AdjustChildRect(CViewBase* pChild, BVRect* pRect) override;

    virtual int32_t StudyBook(CViewDavaBookItem* pItem);
    virtual int32_t LoadItems();
    virtual int32_t ArrangeItems();
    virtual int32_t DrawArrows();
    virtual int32_t FlingStep();
    CViewDavaBookItem* ItemAt(int32_t nX, int32_t nY);
    // How far a vertical list's texture band lies below the content top: the
    // offset rounded down to whole entry heights; 0 for a horizontal list.
    int32_t BandTop();

    static constexpr int32_t kListWheelStep = 64;

    int32_t m_nChildWidth = 300, m_nChildHeight = 450, m_nChildSpace = 16;
    bool m_bHorizontal = false;
    bool m_bLessonList = false;
    bool m_bFling = false;
    int32_t m_nColumns = 0;
    BVRect m_rcContent{0, 0, 0, 0};
    CMouseSimulator m_sampler;
    std::vector<BVMouseSample> m_lstFlingSteps;
    uint32_t m_nLoadedGen = 0;  // the book-state generation the entries come from
    int32_t m_nRenders = 0;     // renders of the entries into the texture so far

private:
    std::string PageKey();
    CViewBase* ParentPage();
    int32_t ScrollExtentY() const { return m_nContentHeight; }
    int32_t EntryHeight();
    // Whether the texture must be rendered anew: marked, scrolled, or an
    // entry marked or selected differently since the last render (only the
    // entries in view at a render are in the texture).
    bool BandChanged();
    void RenderBand(int32_t nA, int64_t nB, int32_t nLayer);
    int32_t m_nRenderedX = -1, m_nRenderedY = -1;  // the offsets at the last render
    std::vector<uint8_t> m_lstRenderedMarks;  // selected and focus marks of the entries at the last render
};

class CViewDavaBookItem : public CViewDavaBase
{
public:
    CViewDavaBookItem(CViewInst* pInst, CJsonNode* pRecord, int32_t nKind = 0);

    int32_t Layout() override;
    bool IsVisible() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t DispatchInput(int32_t nKey, int32_t nValue) override;
    int32_t AdjustChildRect(CViewBase* pChild, BVRect* pRect) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;

    virtual int32_t DrawBook(int32_t nA, int64_t nB, int32_t nLayer);
    virtual int32_t DrawLesson(int32_t nA, int64_t nB, int32_t nLayer);

    CViewBase* m_pList = nullptr;    // the list or the home tiles container
    CJsonNode* m_pRecord = nullptr;  // a "bookLevel" record; not owned
    int32_t m_nItemKind = 0;         // 0 book, 1 lesson
    std::string m_strThumb;
    BVRect m_rcDrawn{0, 0, 0, 0};
};
