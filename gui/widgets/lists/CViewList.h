// List family: a container (CViewList) with an optional header strip of
// column titles (CViewListTile) above a row area of text cells in columns
// (CViewListItem). The owner fills the row area's rows; a click toggles a
// row's selection and two releases close together are a double click.
#pragma once

#include "gui/core/CViewBase.h"

#include <cstdint>
#include <string>
#include <vector>

class CViewListTile;
class CViewListItem;

struct ListColumn
{
    std::string strTitle;
    float fWidth = 0.0f;      // fraction of the view's width
    uint32_t nAlign = 0x22;   // textAlign word
};

struct ListItemRow
{
    std::string strIcon;            // image drawn at the row's left, empty for none
    std::vector<std::string> lstCells;
    BVRect rcHit;                   // screen rect of the last drawing, empty when not drawn
    uint8_t bSelected = 0;
};

class CViewList : public CViewBase
{
public:
    explicit CViewList(CViewInst* pInst);

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;

    // Appends one column per element of every "column" child of pNode; an
    // element that omits a member repeats the previous element's value.
    virtual int32_t ReadColumns(CJsonNode* pNode, std::vector<ListColumn>& lstOut);

    // Children too (owned through the child list); null when the node has none.
    CViewListTile* m_pTile = nullptr;
    CViewListItem* m_pItem = nullptr;
};

class CViewListTile : public CViewBase
{
public:
    explicit CViewListTile(CViewInst* pInst);

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;

    std::vector<ListColumn> m_lstColumn;
};

class CViewListItem : public CViewBase
{
public:
    explicit CViewListItem(CViewInst* pInst);

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;

    // Removes the first selected row; nothing when none is selected.
    virtual int32_t DeleteSelected();
    // First cell of the first selected row, else empty.
    virtual std::string GetSelectedText();

    static constexpr int32_t kDefaultRowHeight = 20;
    // Gap between one cell's right edge and the next cell, in pixels.
    static constexpr int32_t kCellGap = 12;

    int32_t m_nRowHeight = kDefaultRowHeight;  // pixels after scaling
    BVColor m_clrBack;                         // selected rows
    std::vector<ListColumn> m_lstColumn;
    std::vector<ListItemRow> m_lstRow;
};
