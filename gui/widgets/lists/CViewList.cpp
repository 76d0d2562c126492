/*
 * Builds a table from a JSON node, draws it and turns clicks into row selection. The container
 * creates the header and the row area, and each of these fills its own column vector through the
 * parent list's ReadColumns, so their widths agree only if both nodes say the same. Drawing the
 * row area also writes the screen rect of every row, and onMouseUp searches those rects, so a row
 * can be hit only where the last Draw put it. Selection is a flag in the row itself, which
 * DeleteSelected and GetSelectedText scan from the top.
 */
#include "gui/widgets/lists/CViewList.h"

#include "foundation/BVUtilTime.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/core/CViewMssg.h"
#include "gui/draw/CViewDraw.h"

#include <cstdlib>
#include <cstring>

namespace {

// Columns for a header or row area: the list's reader when the parent is a list.
void ReadColumnsOf(CViewBase* pParent, CJsonNode* pNode, std::vector<ListColumn>& lstOut)
{
    // A parent that is null or no list fails the cast, and lstOut stays as it was.
    CViewList* pList = dynamic_cast<CViewList*>(pParent);
    if (pList != nullptr)
        pList->ReadColumns(pNode, lstOut);
}

}  // namespace

// ---- container --------------------------------------------------------------

CViewList::CViewList(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_LIST;
    m_bFocusable = 1;
    m_bFill = 0;
    m_nBorderWidth = 1;
}

int32_t CViewList::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    if (pNode != nullptr) {
        for (CJsonNode* pChild : pNode->Children()) {
            const std::string& strName = pChild->GetName();
            // The first node of each name wins: once the pointer is set, a second viewTile or
            // viewItem is ignored.
            if (strName == "viewTile" && m_pTile == nullptr) {
                m_pTile = new CViewListTile(m_pInst);
                m_pTile->CreateFromJson(this, pChild);
            } else if (strName == "viewItem" && m_pItem == nullptr) {
                m_pItem = new CViewListItem(m_pInst);
                m_pItem->CreateFromJson(this, pChild);
                AddChild(m_pItem);
            }
        }
    }
    // Last, so that the header lies above the rows and takes input first.
    if (m_pTile != nullptr)
        AddChild(m_pTile);
    // Set after the base call, so whatever radius that call left is replaced by square corners.
    m_nArcRadius = 0;
    return 0;
}

// Walks column nodes, then their elements, then the members of an element. It appends to lstOut
// without clearing it, so reading the same node twice doubles the columns.
int32_t CViewList::ReadColumns(CJsonNode* pNode, std::vector<ListColumn>& lstOut)
{
    if (pNode == nullptr)
        return 0;
    for (CJsonNode* pCol : pNode->Children()) {
        if (pCol->GetName() != "column")
            continue;
        // Lives for one column node and is copied out per element, which is how an omitted member
        // keeps the previous element's value. The next column node starts again with no title,
        // width 0 and alignment 34 (0x22).
        ListColumn work;
        work.nAlign = 34;
        for (CJsonNode* pElem : pCol->Children()) {
            for (CJsonItem* pItem : pElem->Items()) {
                const std::string& n = pItem->GetName();
                const char* v = pItem->GetValue().c_str();
                if (n == "text") {
                    work.strTitle = v;
                } else if (n == "width") {
                    // A fraction such as 0.25, not pixels. Text that is no number gives 0, a
                    // column without width.
                    work.fWidth = (float)std::atof(v);
                } else if (n == "textAlign") {
                    uint32_t nLow = 0;
                    if (std::strstr(v, "Left") != nullptr)
                        nLow = 1;
                    else if (std::strstr(v, "Center") != nullptr)
                        nLow = 2;
                    else if (std::strstr(v, "Right") != nullptr)
                        nLow = 4;
                    // Replaces the low four bits and keeps the others from the list's own
                    // m_nTextAlign, not from the header or row area: 0x22 with "Left" becomes
                    // 0x21. A value with none of the three words leaves the alignment unchanged.
                    if (nLow != 0)
                        work.nAlign = (m_nTextAlign & ~0x0Fu) | nLow;
                }
            }
            lstOut.push_back(work);
        }
    }
    return 0;
}

// ---- header ---------------------------------------------------------------

CViewListTile::CViewListTile(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_LIST;
    m_bFill = 1;
}

int32_t CViewListTile::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    ReadColumnsOf(pParent, pNode, m_lstColumn);
    m_nArcRadius = 0;
    return 0;
}

// Lays the cells side by side from the left edge, each taking its fraction of the full width: at
// width 200, fractions 0.25 and 0.5 give cells 0 to 50 and 50 to 150.
int32_t CViewListTile::Draw(int32_t, int64_t, int32_t nLayer)
{
    if (!IsVisible() || m_nLayer != nLayer)
        return 0;
    BVRect R;
    GetScreenRect(&R, nullptr);
    if (m_pDraw != nullptr) {
        m_pDraw->FillRect(&R, &m_clrFill, (float)m_nArcRadius);
        const int32_t nWidth = GetWidth();
        int32_t nLeft = R.left;
        for (const ListColumn& col : m_lstColumn) {
            BVRect rcCell{nLeft, R.top, (int32_t)(nLeft + nWidth * col.fWidth), R.bottom};
            if (m_nBorderWidth > 0) {
                m_pDraw->DrawBorder(&rcCell, m_nBorderWidth, &m_clrLine, 0.0f);
            } else {
                // Without borders a cell still gets a line at its right edge to part it from the
                // next.
                BVRect rcLine{rcCell.right, R.top, rcCell.right, R.bottom};
                m_pDraw->DrawLine(&rcLine, 1, &m_clrLine);
            }
            m_pDraw->DrawText(col.strTitle.c_str(), m_nTextHeight, &rcCell, &m_clrText, (int32_t)col.nAlign);
            // Continues from the rounded edge, so neighbouring cells share it and no gap opens
            // between them.
            nLeft = rcCell.right;
        }
    }
    m_rcScreen = R;
    return 0;
}

// ---- row area -------------------------------------------------------------

CViewListItem::CViewListItem(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_LIST;
    m_bFill = 1;
    m_nBorderWidth = 1;
    // Default for selected rows, taken from the style if there is one; a colorBack member can
    // replace it later.
    m_clrBack = m_pStyle != nullptr ? m_pStyle->m_clrEntry[CViewStyle::kListSelect] : BVColor{0.12f, 0.12f, 0.12f, 1};
}

int32_t CViewListItem::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    ReadColumnsOf(pParent, pNode, m_lstColumn);
    if (pNode != nullptr) {
        for (CJsonItem* pItem : pNode->Items()) {
            if (pItem->GetName() == "itemHeight") {
                m_nRowHeight = pItem->ToInt();
            } else if (pItem->GetName() == "colorBack") {
                // Starts from the present colour, so a component that ParseFloats does not write
                // keeps its value.
                float f[4] = {m_clrBack.r, m_clrBack.g, m_clrBack.b, m_clrBack.a};
                CViewProp::ParseFloats(pItem->GetValue().c_str(), f, 4);
                m_clrBack = BVColor{f[0], f[1], f[2], f[3]};
            }
        }
    }
    // Scaled once after the loop, so the default height is scaled as well: 20 at scale 1.5 becomes
    // 30. From here on the height is in pixels and must not be scaled again.
    m_nRowHeight = (int32_t)(m_nRowHeight * m_fScale);
    return 0;
}

// Places the rows, records where each one lies for onMouseUp, then draws the column lines, the
// scroll bar and the border on top. The hit rects are written even without a draw object.
int32_t CViewListItem::Draw(int32_t, int64_t, int32_t nLayer)
{
    if (!IsVisible() || m_nLayer != nLayer)
        return 0;
    const int32_t h = m_nRowHeight;
    // Counts one row more than there are: 10 rows of 20 give 220. Set before DrawScrollBar runs
    // below.
    m_nContentHeight = ((int32_t)m_lstRow.size() + 1) * h;
    BVRect R;
    GetScreenRect(&R, nullptr);
    CViewDraw* d = m_pDraw;
    if (d != nullptr && m_bFill)
        d->FillRect(&R, &m_clrFill, (float)m_nArcRadius);
    const float s = m_fScale;
    const int32_t nWidth = GetWidth();
    // Whole-row steps: the first visible row always starts at the top edge.
    int32_t nTop = h > 0 ? R.top + (m_nScrollY % h) - m_nScrollY : R.top;
    int32_t nLastBottom = R.top;
    bool bStopped = h <= 0;
    for (ListItemRow& row : m_lstRow) {
        // Cleared for every row, which is why the loop runs on after bStopped instead of breaking:
        // a row scrolled out of view would otherwise keep its old rect and take clicks meant for
        // another.
        row.rcHit = BVRect{};
        if (bStopped)
            continue;
        if (nTop < R.top) {
            nTop += h;
            continue;
        }
        // An area 90 high with rows of 20 shows four rows and leaves the last 10 pixels empty.
        if (nTop + h > R.bottom) {
            bStopped = true;  // only whole rows are drawn
            continue;
        }
        row.rcHit = BVRect{R.left, nTop, R.right, nTop + h};
        if (d != nullptr) {
            if (row.bSelected) {
                BVRect rcSel = row.rcHit;
                CViewUtil::DeflateRect(1, 1, &rcSel);
                d->FillRect(&rcSel, &m_clrBack, 0.0f);
            }
            int32_t nTextLeft = R.left;
            if (!row.strIcon.empty()) {
                // A square as high as the row. The first cell's text then starts to the right of
                // it, while the cell's right edge stays put, so an icon narrows that cell.
                BVRect rcIcon{R.left, nTop, R.left + h, nTop + h};
                const int32_t nInset = (int32_t)(2 * s);
                CViewUtil::DeflateRect(nInset, nInset, &rcIcon);
                d->DrawImage(row.strIcon.c_str(), &rcIcon, 0, 0, m_pIconColor);
                nTextLeft = rcIcon.right + (int32_t)(2 * s);
            }
            int32_t nCellLeft = (int32_t)(nTextLeft + 4 * s);
            // At scale 1 and width 400, a first column of 0.5 without an icon gives a cell from 4
            // to 196, and the second cell starts kCellGap further on, at 208.
            int32_t nCellRight = m_lstColumn.empty() ? 0 : (int32_t)(R.left + nWidth * m_lstColumn[0].fWidth - 4 * s);
            // Cells beyond the last column have no width or alignment and are not drawn; a row
            // with fewer cells leaves the rest blank.
            for (size_t i = 0; i < row.lstCells.size() && i < m_lstColumn.size(); ++i) {
                if (i > 0) {
                    nCellLeft = nCellRight + kCellGap;
                    nCellRight = (int32_t)(nCellLeft + nWidth * m_lstColumn[i].fWidth);
                }
                BVRect rcCell{nCellLeft, nTop, nCellRight, nTop + h};
                d->DrawText(row.lstCells[i].c_str(), m_nTextHeight, &rcCell, &m_clrText, (int32_t)m_lstColumn[i].nAlign);
            }
            // A row that ends exactly at the bottom gets no line, as the outer border runs there.
            if (m_nBorderWidth > 0 && nTop + h < R.bottom) {
                BVRect rcLine{R.left, nTop + h, R.right, nTop + h};
                d->DrawLine(&rcLine, 1, &m_clrLine);
            }
        }
        nLastBottom = nTop + h;
        nTop += h;
    }
    // The column lines end at the last drawn row, and none are drawn when no row fitted.
    if (d != nullptr && m_nBorderWidth > 0 && nLastBottom > R.top) {
        int32_t x = R.left;
        for (const ListColumn& col : m_lstColumn) {
            x = (int32_t)(x + nWidth * col.fWidth);
            BVRect rcLine{x, R.top, x, nLastBottom};
            d->DrawLine(&rcLine, 1, &m_clrLine);
        }
    }
    DrawScrollBar();
    m_rcScreen = R;
    if (d != nullptr && m_nBorderWidth > 0)
        d->DrawBorder(&m_rcScreen, m_nBorderWidth, &m_clrBorder, (float)m_nArcRadius);
    return 0;
}

// Toggles the row under the pointer and leaves the other rows' flags alone, so several can be
// selected. A release inside the area but on no row counts as handled and changes nothing.
int32_t CViewListItem::onMouseUp(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!bHit)
        return BV_ERR_NOTHANDLED;
    size_t nHit = 0;
    while (nHit < m_lstRow.size() &&
           !(m_lstRow[nHit].rcHit != BVRect{} && CViewUtil::HasPoint(m_lstRow[nHit].rcHit, nX, nY)))
        ++nHit;
    if (nHit == m_lstRow.size())
        return 0;
    ListItemRow& row = m_lstRow[nHit];
    row.bSelected = row.bSelected ? 0 : 1;
    Invalidate(1, nullptr);
    // The handler gets a pointer into m_lstRow, which holds only until the rows change. For the
    // same reason the reference row must not be used after this call.
    onCommand(this, "BVID_LST_SELITEM", 0, nullptr, &row);
    const BVInputEvent* pPrev = m_pMssg != nullptr ? m_pMssg->GetEvent(1, BV_MOUSE_LUP) : nullptr;
    const int32_t nInterval = m_pMainView != nullptr ? m_pMainView->m_nDblClickMs : CViewMainBase::kDblClickMs;
    // Looked up again: the owner may have refilled the rows while handling the selection.
    if (pPrev != nullptr && TickDiff(GetTickMs(), (int32_t)pPrev->nTime) < nInterval && nHit < m_lstRow.size())
        onCommand(this, "BVID_LST_DBLCLICK", 0, nullptr, &m_lstRow[nHit]);
    return 0;
}

int32_t CViewListItem::DeleteSelected()
{
    for (auto it = m_lstRow.begin(); it != m_lstRow.end(); ++it) {
        if (it->bSelected == 1) {
            // The erase invalidates the iterator, so the loop has to end here; further selected
            // rows stay.
            m_lstRow.erase(it);
            break;
        }
    }
    return 0;
}

std::string CViewListItem::GetSelectedText()
{
    for (const ListItemRow& row : m_lstRow) {
        if (row.bSelected == 1)
            return row.lstCells.empty() ? std::string() : row.lstCells[0];
    }
    return std::string();
}
