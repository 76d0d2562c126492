// The scrolling list of every score of the catalogue: the table is fetched
// once a day and cached; rows show all scores, a search, the favourites or
// the history; dragging with a fling, the wheel and two page buttons scroll
// it, and a click opens the score on the score page. The list and each row
// render into textures of their own and re-render only when marked or every
// tenth drawing.
#pragma once

#include "catalogue/CViewDavaBase.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewMssg.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CViewDavaList;

class CViewDavaListItem : public CViewDavaBase
{
public:
    CViewDavaListItem(CViewInst* pInst, CJsonNode* pRow);
    ~CViewDavaListItem() override;

    int32_t Layout() override;
    bool IsVisible() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t DispatchInput(int32_t, int32_t) override { return BV_ERR_NOTHANDLED; }
    int32_t onTick(int32_t, int64_t) override { return BV_ERR_NOTHANDLED; }
    int32_t AdjustChildRect(CViewBase* pChild, BVRect* pRect) override;

    virtual int32_t RenderContent(int32_t nA, int64_t nB, int32_t nLayer);

    // Whether the point (list coordinates, scrolled) lies on the thumbnail or the right button.
    bool HitsOpenArea(int32_t nX, int32_t nY);

    static constexpr const char* kTemplate = "viewDavaListItem";

    int32_t m_nDrawCount = 0;
    std::string m_strThumb;
    CJsonNode* m_pRow = nullptr;  // the catalogue's row, not owned
    BVRect m_rcThumb{0, 0, 0, 0};
    BVRect m_rcRight{0, 0, 0, 0};
    int32_t m_nRenders = 0;       // renders into the row's texture so far

private:
    CViewDavaList* List();
    // The rect shifted into the list texture's band.
    void Shift(BVRect* pRect);
    uint8_t m_bRendering = 0;
};

class CViewDavaList : public CViewDavaBase
{
public:
    explicit CViewDavaList(CViewInst* pInst);
    ~CViewDavaList() override;

    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    int32_t OnData(BVDownData* pData) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseWheel(int32_t nX, int32_t nY, int32_t nDelta, bool bHit) override;
    // As the base; rows outside the visible band, which answer null, are not asked.
    CViewBase* HitTest(int32_t nX, int32_t nY) override;
    int32_t LoadState(CDornJson*, CJsonNode*) override { return BV_OK; }
    int32_t SaveState(CDornJson*, CJsonNode*) override { return BV_OK; }

    virtual int32_t BuildRows();
    virtual int32_t Update() { return BV_OK; }
    virtual int32_t RowLayout();
    virtual int32_t DrawArrows();
    virtual int32_t Fling();

    // Pages up (false) or down (true).
    void Page(bool bNext);
    // Opens the row's score on the score page; BV_ERR_NOTHANDLED without "file".
    int32_t OpenRow(CJsonNode* pRow);
    // The catalogue rows, or null.
    CJsonNode* Catalogue() { return m_pCatalogue; }
    // Scaled row height.
    int32_t RowHeight() const;
    // The scroll offset rounded down to whole rows.
    int32_t BandTop() const;
    // The rows, after the two page buttons.
    std::vector<CViewDavaListItem*> Rows() const;

    static constexpr const char* kCacheFile = "bvDavaListData.json";
    static constexpr const char* kTag = "DavaList";
    // Every this many drawings the texture is rendered anew.
    static constexpr int32_t kRenderEvery = 10;
    static constexpr const char* kFilterFavor = "user_favor";
    static constexpr const char* kFilterHistory = "user_history";

    CViewBase* m_pBttnPrev = nullptr;
    CViewBase* m_pBttnNext = nullptr;
    std::string m_strFilter;
    uint8_t m_bFling = 0;
    uint32_t m_nFlingStart = 0;
    int32_t m_nDrawCount = 0;
    int32_t m_nColumns = 1;
    CMouseSimulator m_mouseSim;
    std::vector<BVMouseSample> m_lstFling;
    int32_t m_nRowHeight = 136;   // unscaled
    int32_t m_nRowSpace = 0;      // unscaled
    std::unique_ptr<CDornJson> m_pCatalogueDoc;
    CJsonNode* m_pCatalogue = nullptr;
    std::string m_strLastOpened;
    // Set by the list window: its history records and its saved scroll offset.
    CDornJson* m_pHistory = nullptr;
    int32_t* m_pSavedOffset = nullptr;
    int32_t m_nRenders = 0;       // renders into the list's texture so far

private:
    // Catalogues replaced while rows still point into them; dropped at the next BuildRows.
    std::vector<std::unique_ptr<CDornJson>> m_lstRetired;
    int32_t m_nPressOffset = 0;
    CJsonNode m_rowNode;
    // The rows are the children from m_nRowsFrom on, their rects in order
    // top to bottom, while the children are those of the last layout (their
    // count and last one); then drawing, ticks and hit tests look at the rows
    // in the band only, else at every child.
    size_t m_nRowsFrom = 0;
    size_t m_nRowsIndexed = size_t(-1);
    const CViewBase* m_pRowsLast = nullptr;
    bool RowsIndexed() const;
    std::string CachePath() const;
    void LoadCatalogue();
    void IndexRows();
    // Children [0, *pHead) and [*pLo, *pHi) hold every child that may cover
    // band rows nTop to nBottom (the others are rows outside it).
    void RowsInBand(int32_t nTop, int32_t nBottom, size_t* pHead, size_t* pLo, size_t* pHi) const;
    bool IsPageButton(CViewBase* pView) const { return pView != nullptr && (pView == m_pBttnPrev || pView == m_pBttnNext); }
    void ClampOffset();
};
