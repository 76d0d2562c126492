/*
 * Lets the user replace a colour held elsewhere by choosing from a fixed table of cells. The
 * picker draws the swatch and opens the grid, which is its child but is created, drawn and given
 * arrow keys by the picker's own code. Both keep a pointer to the same colour, so a pick is
 * written at once and the swatch shows it at the next drawing. Opening and closing go through the
 * grid's SetVisible, which keeps the instance's top layer count in step. Hit testing in the grid
 * relies on cell rectangles stored by its last Draw.
 */
#include "gui/widgets/input/CViewColor.h"

#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMssg.h"
#include "gui/draw/CViewDraw.h"

#include <algorithm>

namespace {

// The grid's colours, row by row of the table (red, green, blue, alpha).
constexpr BVColor kCells[CViewColorItem::kCellCount] = {
    {0, 0.706f, 0.796f, 1}, {1, 1, 0.5f, 1},         {0.5f, 1, 0.5f, 1},      {0, 1, 0.5f, 1},
    {0.5f, 1, 1, 1},        {0, 0.5f, 1, 1},         {1, 0.5f, 0.75f, 1},     {1, 0.5f, 1, 1},
    {0.5f, 0.25f, 0.25f, 1}, {1, 0.5f, 0.25f, 1},    {0, 1, 0, 1},            {0, 0.5f, 0.5f, 1},
    {0, 0.25f, 0.5f, 1},    {0.5f, 0.5f, 1, 1},      {0.5f, 0, 0.25f, 1},     {1, 0, 0.5f, 1},
    {0.5f, 0, 0, 1},        {0, 0.5f, 0, 1},         {0, 0.5f, 0.25f, 1},     {0, 0, 1, 1},
    {0, 0, 0.75f, 1},       {0.5f, 0, 0.5f, 1},      {0.5f, 0, 1, 1},         {0, 0, 0, 1},
    {0.5f, 0.5f, 0, 1},     {0.5f, 0.5f, 0.25f, 1},  {0.5f, 0.5f, 0.5f, 1},   {0.25f, 0.5f, 0.5f, 1},
    {0.75f, 0.75f, 0.75f, 1}, {0.25f, 0, 0.25f, 1},  {1, 1, 1, 1},            {0, 0, 0, 1},
};

// All four edges count as inside, so neighbouring rectangles share their common edge.
bool InRect(const BVRect& rc, int32_t x, int32_t y)
{
    return x >= rc.left && x <= rc.right && y >= rc.top && y <= rc.bottom;
}

bool IsGridNode(CJsonNode* pNode)
{
    return pNode != nullptr && pNode->GetName().find("viewColorItem") != std::string::npos;
}

}  // namespace

// ---- picker ---------------------------------------------------------------

CViewColor::CViewColor(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_COLOR;
    m_bFocusable = 1;
    m_nArcRadius = 4;
}

CViewBase* CViewColor::CreateCustomChild(CJsonNode* pNode)
{
    return IsGridNode(pNode) ? nullptr : CViewBase::CreateCustomChild(pNode);  // the picker makes its grid
}

int32_t CViewColor::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    if (pNode == nullptr)
        return 0;
    for (CJsonNode* pChild : pNode->Children()) {
        if (!IsGridNode(pChild))
            continue;
        // The base creation gets null for these nodes from CreateCustomChild, so each grid is made
        // once, here. It joins the child list like other children, and takes over a colour that
        // was set before creation.
        auto* pGrid = new CViewColorItem(m_pInst);
        pGrid->CreateFromJson(this, pChild);
        m_lstChild.push_back(pGrid);
        m_pGrid = pGrid;
        pGrid->m_pColor = m_pColor;
    }
    return 0;
}

void CViewColor::SetEditColor(BVColor* pColor)
{
    // The pointer is kept, not a copy: the colour must outlive its use here, or be replaced by
    // another call, with null to detach it.
    m_pColor = pColor;
    if (m_pGrid != nullptr)
        m_pGrid->m_pColor = pColor;
    Invalidate(1, nullptr);
}

BVRect CViewColor::SwatchRect()
{
    BVRect rc;
    // Without an icon rectangle the swatch falls back to the view's own rectangle. Draw and
    // onMouseUp both ask here, so the clickable area matches the painted one.
    GetScreenRect(&rc, m_rcIcon.right > 0 ? &m_rcIcon : nullptr);
    return rc;
}

int32_t CViewColor::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible())
        return 0;
    // An open grid sits on a higher layer than the picker, so passes for other layers must still
    // reach it. The grid compares the layer itself and ignores those that are not its own.
    if (m_nLayer != nLayer) {
        if (m_pGrid != nullptr)
            m_pGrid->Draw(nA, nB, nLayer);
        return 0;
    }
    if (m_pDraw != nullptr) {
        if (!m_strText.empty()) {
            BVRect rcText;
            GetScreenRect(&rcText, m_rcText.right - m_rcText.left >= 1 ? &m_rcText : nullptr);
            m_pDraw->DrawText(m_strText.c_str(), m_nTextHeight, &rcText, &m_clrText, (int32_t)m_nTextAlign);
        }
        const BVRect rcSwatch = SwatchRect();
        if (m_pColor != nullptr)
            m_pDraw->FillRect(&rcSwatch, m_pColor, (float)m_nArcRadius);
        else
            m_pDraw->DrawBorder(&rcSwatch, 1, &m_clrBorder, (float)m_nArcRadius);  // no colour: an empty swatch
    }
    if (m_pGrid != nullptr)
        m_pGrid->Draw(nA, nB, nLayer);
    GetScreenRect(&m_rcScreen, nullptr);
    return 0;
}

int32_t CViewColor::onNavigate(int32_t nDirection, int32_t nValue)
{
    // Arrow keys move the grid's selection while it is open; otherwise they are left unhandled for
    // others to use.
    if (m_pGrid != nullptr && m_pGrid->m_bVisible)
        return m_pGrid->onNavigate(nDirection, nValue);
    return BV_ERR_NOTHANDLED;
}

int32_t CViewColor::onMouseUp(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!bHit)
        return BV_ERR_NOTHANDLED;
    // A release on the view but beside the swatch opens nothing, yet still counts as handled.
    if (InRect(SwatchRect(), nX, nY) && m_pGrid != nullptr)
        m_pGrid->SetVisible(1);
    return 0;
}

int32_t CViewColor::onKeyUp(uint32_t nKey, int32_t nExtra)
{
    if (IsFocused() && (nKey == BV_VK_SPACE || nKey == BV_VK_ENTER)) {
        if (m_pGrid != nullptr && !m_pGrid->m_bVisible)
            m_pGrid->SetVisible(1);
        return 0;
    }
    return CViewBase::onKeyUp(nKey, nExtra);
}

// ---- grid -----------------------------------------------------------------

CViewColorItem::CViewColorItem(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_COLOR;
    m_bFocusable = 1;
    m_nArcRadius = 4;
    for (const BVColor& c : kCells)
        m_lstCell.push_back(Cell{c, BVRect{}});
}

CViewColorItem::~CViewColorItem()
{
    // Only an open grid holds a layer. Lowering the count for a closed one would take a layer away
    // from another view.
    if (m_bVisible && m_pInst != nullptr)
        --m_pInst->m_nTopLayer;
}

int32_t CViewColorItem::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    if (pNode != nullptr) {
        for (CJsonItem* pItem : pNode->Items()) {
            // Any item whose name contains "cols" matches. The minimum of 1 keeps the divisions
            // and remainders by the column count valid.
            if (pItem->GetName().find("cols") != std::string::npos)
                m_nColumns = std::max(1, pItem->ToInt());
        }
    }
    m_clrBorder.r = m_clrBorder.g = m_clrBorder.b = 1.0f;  // white selection frame
    // The flag is set directly because SetVisible(0) on a view still marked visible would lower
    // m_nTopLayer without an opening before it.
    m_bVisible = 0;  // created closed: no layer taken yet
    return 0;
}

BVColor* CViewColorItem::Target()
{
    if (m_pColor != nullptr)
        return m_pColor;
    CViewColor* pPicker = dynamic_cast<CViewColor*>(m_pParent);
    return pPicker != nullptr ? pPicker->m_pColor : nullptr;
}

void CViewColorItem::Pick(int32_t nIndex)
{
    if (nIndex < 0 || nIndex >= (int32_t)m_lstCell.size())
        return;
    // With no target colour the pick writes nothing. Otherwise the whole value is replaced, alpha
    // included.
    if (BVColor* pColor = Target())
        *pColor = m_lstCell[(size_t)nIndex].clr;
}

int32_t CViewColorItem::SetVisible(int32_t nFlag)
{
    const uint8_t bShow = nFlag != 0 ? 1 : 0;
    if (bShow == (m_bVisible != 0 ? 1 : 0))
        return 0;  // the layer count changes once per opening and closing
    m_bVisible = bShow;
    if (m_pInst != nullptr) {
        m_pInst->m_nTopLayer += bShow ? 1 : -1;
        // The count changes before it is read: from 0, opening gives count and grid layer 1, and
        // closing returns both to 0.
        m_nLayer = m_pInst->m_nTopLayer;
    }
    Invalidate(1, nullptr);
    if (bShow)
        SetFocus(1);
    else if (m_pParent != nullptr)
        m_pParent->SetFocus(1);
    return 0;
}

int32_t CViewColorItem::Draw(int32_t, int64_t, int32_t nLayer)
{
    if (!IsVisible() || m_nLayer != nLayer || m_pDraw == nullptr)
        return 0;
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    m_pDraw->FillRect(&rc, &m_clrFill, (float)m_nArcRadius);
    const float s = m_fScale;
    const int32_t nCols = std::max(1, m_nColumns);
    const int32_t nRows = std::max(1, (int32_t)m_lstCell.size() / nCols);
    // With 8 columns, 32 cells make 4 rows; a width of 324 and a height of 168 then give cells of
    // 40 by 40.
    const int32_t w = (GetWidth() - 4) / nCols;
    const int32_t h = (GetHeight() - 8) / nRows;
    const int32_t nLeft = rc.left + (int32_t)(2 * s);
    const int32_t g = (int32_t)(2 * s);
    int32_t x = nLeft, y = rc.top + (int32_t)(4 * s);
    for (size_t i = 0; i < m_lstCell.size(); ++i) {
        Cell& cell = m_lstCell[i];
        // The full cell is stored for onMouseUp, while the fill below is shrunk, so a click in the
        // gap between two colours still finds a cell.
        cell.rc = BVRect{x, y, x + w, y + h};
        BVRect rcFill = cell.rc;
        CViewUtil::DeflateRect(g, g, &rcFill);
        m_pDraw->FillRect(&rcFill, &cell.clr, (float)m_nArcRadius);
        if ((int32_t)i == m_nSelected)
            m_pDraw->DrawBorder(&cell.rc, 2, &m_clrBorder, (float)m_nArcRadius);
        // Wraps when another cell would not fit after this one. At scale 1 with rc from 0 to 324
        // and w 40, x runs 2, 42 and so on to 282: at 242 the test gives 322 and continues, at 282
        // it gives 362 and starts a new row.
        if (x + 2 * w > rc.right) {
            x = nLeft;
            y += h;
        } else {
            x += w;
        }
    }
    m_rcScreen = rc;
    return 0;
}

int32_t CViewColorItem::DispatchInput(int32_t nKey, int32_t nValue)
{
    const BVInputEvent* pEv = m_pMssg != nullptr ? m_pMssg->GetEvent(0, 0) : nullptr;
    // A release outside is turned into a miss for onMouseUp, which closes the grid; the base
    // dispatch is skipped for that event.
    if (pEv != nullptr && m_bVisible && pEv->nType == BV_MOUSE_LUP && !ContainsPoint(pEv->nX, pEv->nY)) {
        const BVInputEvent ev = *pEv;
        return onMouseUp(ev.nX, ev.nY, ev.nExtra, false);
    }
    return CViewBase::DispatchInput(nKey, nValue);
}

int32_t CViewColorItem::onNavigate(int32_t nDirection, int32_t)
{
    const int32_t n = (int32_t)m_lstCell.size();
    const int32_t c = std::max(1, m_nColumns);
    const int32_t i = m_nSelected;
    switch (nDirection) {
    case BV_VK_LEFT:
        // Moves stop at the edges instead of wrapping. With 8 columns, Right from cell 7 and Down
        // from cell 25 (25 + 8 is past 31) stay put but still count as handled. No colour is
        // written until Enter or Space.
        if (i % c != 0)
            --m_nSelected;
        break;
    case BV_VK_RIGHT:
        if (i % c != c - 1 && i + 1 < n)
            ++m_nSelected;
        break;
    case BV_VK_UP:
        if (i >= c)
            m_nSelected -= c;
        break;
    case BV_VK_DOWN:
        if (i + c < n)
            m_nSelected += c;
        break;
    default:
        return BV_ERR_NOTHANDLED;
    }
    Invalidate(1, nullptr);
    return 0;
}

int32_t CViewColorItem::onMouseUp(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!m_bVisible)
        return BV_ERR_NOTHANDLED;
    if (!bHit) {
        SetVisible(0);
        return 0;
    }
    // The first match wins, so a point on a shared edge goes to the lower index. The grid stays
    // open after a click, which allows trying several colours.
    for (size_t i = 0; i < m_lstCell.size(); ++i) {
        if (InRect(m_lstCell[i].rc, nX, nY)) {
            m_nSelected = (int32_t)i;
            Pick(m_nSelected);
            Invalidate(1, nullptr);
            break;
        }
    }
    return 0;
}

int32_t CViewColorItem::onKeyUp(uint32_t nKey, int32_t nExtra)
{
    if (!IsFocused())
        return CViewBase::onKeyUp(nKey, nExtra);
    // Unlike a click, confirming by key also closes the grid. Escape closes it without calling
    // Pick, but a colour already written by a click stays.
    if (nKey == BV_VK_ENTER || nKey == BV_VK_SPACE) {
        Pick(m_nSelected);
        SetVisible(0);
        return 0;
    }
    if (nKey == BV_VK_ESCAPE) {
        SetVisible(0);
        return 0;
    }
    return CViewBase::onKeyUp(nKey, nExtra);
}
