/*
 * Draws a tree of nodes as rows and turns clicks on them into commands. Draw walks the open nodes
 * from the root, with m_nRunY and m_nDepth carrying the position from row to row, and DrawNode
 * stores the screen rects of the rows it shows in their nodes. HitNode tests clicks against those
 * stored rects, so it answers for the last drawing. A hit flips the node's expansion, moves the
 * selection and reports both through SendNode.
 */
#include "gui/widgets/lists/CViewTree.h"

#include "foundation/CDornJson.h"
#include "gui/core/CViewMssg.h"
#include "gui/draw/CViewDraw.h"

namespace {

// Rects of rows not drawn are empty and hit nothing.
bool InRow(const BVRect& rc, int32_t x, int32_t y)
{
    return rc != BVRect{} && CViewUtil::HasPoint(rc, x, y);
}

// Rects of every node, so that rows no longer drawn cannot be hit.
void ClearRects(TreeNode* pNode)
{
    if (pNode == nullptr)
        return;
    // Children of closed nodes are cleared as well, since they may hold rects from when their
    // parent was open.
    pNode->rcRow = pNode->rcExpander = pNode->rcText = BVRect{};
    for (auto& pChild : pNode->lstChild)
        ClearRects(pChild.get());
}

}  // namespace

// The returned pointer stays good when the list grows or is sorted, because the vector moves only
// the unique_ptrs and not the nodes. The parent's list owns the child; pParent is a plain link
// back.
TreeNode* TreeNode::AddChild(const std::string& strChildName)
{
    auto pNode = std::make_unique<TreeNode>();
    pNode->strName = strChildName;
    pNode->pParent = this;
    lstChild.push_back(std::move(pNode));
    return lstChild.back().get();
}

CViewTree::CViewTree(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_TREE;
    m_bFocusable = 1;
    m_bFill = 1;
    m_nBorderWidth = 1;
}

int32_t CViewTree::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    if (pNode != nullptr) {
        for (CJsonItem* pItem : pNode->Items()) {
            if (pItem->GetName() == "offsetX")
                m_nOffsetX = pItem->ToInt();
            else if (pItem->GetName() == "itemHeight")
                m_nRowHeight = pItem->ToInt();
        }
    }
    // Has to follow the loop above so that an itemHeight from the node counts. A row height of 24
    // at scale 1.5 gives a step of 36 pixels.
    m_nWheelStep = RowPixels();  // one wheel step scrolls one row
    return 0;
}

int32_t CViewTree::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    CViewBase::Draw(nA, nB, nLayer);
    if (!IsVisible() || m_nLayer != nLayer)
        return 0;
    m_nContentHeight = GetSubtreeHeight(m_pRoot);
    // When the rows fit the view, for instance after a node was closed, an old scroll offset would
    // only push them out of sight.
    if (m_nContentHeight < GetHeight())
        m_nScrollY = 0;
    ClearRects(m_pRoot);
    // Depth 1 sets the root one indentation step in from the left edge. The 0 in m_nRunY tells
    // DrawNode to start at the top of the view.
    m_nDepth = 1;
    m_nRunY = 0;
    DrawNode(m_pRoot);
    DrawScrollBar();
    return 0;
}

int32_t CViewTree::DrawNode(TreeNode* pNode)
{
    if (pNode == nullptr)
        return 0;
    BVRect R;
    GetScreenRect(&R, nullptr);
    const float s = m_fScale;
    const int32_t h = RowPixels();
    if (m_nRunY == 0)
        m_nRunY = R.top;
    // Rows that would pass the bottom are not drawn, and neither is anything after them.
    if ((m_nRunY - R.top - m_nScrollY) + h > GetHeight())
        return 0;
    // Only the left edge moves with depth: with a step of 8 at scale 1, a node at depth 2 starts
    // 16 pixels in, and its right edge stays 8 pixels short of the view's.
    const float fIndent = m_nOffsetX * s;
    BVRect A{(int32_t)(R.left + m_nDepth * fIndent), m_nRunY - m_nScrollY, (int32_t)(R.right - fIndent),
             m_nRunY - m_nScrollY + h};
    // A row that starts above the view is not drawn and keeps its empty rects, but still takes up
    // its height. With rows of 24, a view of 100 and a scroll of 10, the rows start at -10, 14,
    // 38, 62 and 86; those at 14, 38 and 62 are drawn, and the one at 86 would end at 110.
    if (A.top >= R.top) {
        // The expander is a square of the row's height at the left end, and the text rect takes
        // the rest.
        BVRect B{A.left, A.top, A.left + h, A.bottom};
        BVRect C = A;
        C.left = B.right;
        pNode->rcRow = A;
        pNode->rcExpander = B;
        pNode->rcText = C;
        if (m_pDraw != nullptr) {
            if (pNode->bSelected) {
                const BVColor* pPal = m_pStyle != nullptr ? m_pStyle->m_clrEntry : nullptr;
                const BVColor clrFill = pPal != nullptr ? pPal[CViewStyle::kTreeSelFill] : BVColor{0.32f, 0.32f, 0.32f, 1};
                const BVColor clrLine =
                    pPal != nullptr ? pPal[CViewStyle::kTreeSelBorder] : BVColor{0.52f, 0.52f, 0.52f, 1};
                m_pDraw->FillRect(&A, &clrFill, 0.0f);
                m_pDraw->DrawBorder(&A, 1, &clrLine, 0.0f);
            }
            // Only the local copy shrinks to icon size; the rect stored in the node keeps the full
            // square for clicks.
            CViewUtil::DeflateRect((int32_t)(4 * s), (int32_t)(4 * s), &B);
            CViewUtil::OffsetRect(0, (int32_t)(2 * s), &B);
            const std::string& strExp = pNode->bExpanded ? m_strExpandedIcon : m_strCollapsedIcon;
            m_pDraw->DrawImage(strExp.c_str(), &B, 0, 0, m_pIconColor);
            if (!pNode->strIcon.empty()) {
                CViewUtil::InflateRect((int32_t)(2 * s), (int32_t)(2 * s), &B);
                // The node icon's rect is made from the expander's, moved right by its own width
                // and a gap; the text then starts after the icon.
                CViewUtil::OffsetRect((int32_t)(B.Width() + 4 * s), -2, &B);
                m_pDraw->DrawImage(pNode->strIcon.c_str(), &B, 0, 0, m_pIconColor);
                C.left = (int32_t)(B.right + 4 * s);
            }
            const std::string& strText = pNode->strText.empty() ? pNode->strName : pNode->strText;
            m_pDraw->DrawText(strText.c_str(), m_nTextHeight, &C, &m_clrText, 33);
        }
    }
    // A row past the bottom has returned before this step, so m_nRunY stands still and the rows
    // after it fail the same test.
    m_nRunY += h;
    if (pNode->bExpanded) {
        ++m_nDepth;
        for (auto& pChild : pNode->lstChild)
            DrawNode(pChild.get());
        --m_nDepth;
    }
    return 0;
}

int32_t CViewTree::onMouseUp(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!bHit || m_pRoot == nullptr)
        return BV_ERR_NOTHANDLED;
    // The result is dropped: a release inside the view counts as handled even where no row lies.
    HitNode(m_pRoot, nX, nY);
    return 0;
}

int32_t CViewTree::HitNode(TreeNode* pNode, int32_t nX, int32_t nY)
{
    if (pNode == nullptr)
        return BV_ERR_NOTHANDLED;
    if (m_pMssg != nullptr && m_pMssg->MovedFromPress(nX, nY))
        return 0;  // a drag, not a click
    if (InRow(pNode->rcRow, nX, nY)) {
        // Flipped before the command goes out, so a handler reads the new state. The same command
        // is sent for opening and closing.
        pNode->bExpanded = pNode->bExpanded ? 0 : 1;
        Invalidate(1, nullptr);
        if (InRow(pNode->rcExpander, nX, nY)) {
            SendNode("BVID_TREE_EXPAND", 0, pNode);
            return 0;
        }
        SendNode("BVID_TREE_EXPAND", 0, pNode);
        // Clearing the whole tree first keeps a single node selected and reports the old one with
        // code 0; OnSelect then reports the new one with code 1. A click on the selected row
        // leaves it selected and reports it again.
        if (!pNode->bSelected) {
            SetSelectedAll(m_pRoot, 0);
            pNode->bSelected = 1;
        }
        OnSelect(pNode);
        return 0;
    }
    if (pNode->bExpanded) {
        for (auto& pChild : pNode->lstChild) {
            if (HitNode(pChild.get(), nX, nY) == 0)
                return 0;
        }
    }
    return BV_ERR_NOTHANDLED;
}

int32_t CViewTree::FreeNode(TreeNode* pNode, bool bDelete)
{
    if (pNode == nullptr)
        return BV_ERR_FAILED;
    pNode->lstChild.clear();
    // Meant for a node that no lstChild holds, such as the root; a child deleted here would be
    // freed again by its parent's list.
    if (bDelete)
        delete pNode;
    return 0;
}

int32_t CViewTree::SetSelectedAll(TreeNode* pNode, uint8_t bFlag)
{
    if (pNode == nullptr)
        return 0;
    for (auto& pChild : pNode->lstChild)
        SetSelectedAll(pChild.get(), bFlag);
    if (pNode->bSelected)
        SendNode("BVID_TREE_SELECT", 0, pNode);
    pNode->bSelected = bFlag;
    return 0;
}

TreeNode* CViewTree::FindSelected(TreeNode* pNode)
{
    if (pNode == nullptr)
        pNode = m_pRoot;
    if (pNode == nullptr)
        return nullptr;
    if (pNode->bSelected)
        return pNode;
    for (auto& pChild : pNode->lstChild) {
        TreeNode* pFound = FindSelected(pChild.get());
        if (pFound != nullptr)
            return pFound;
    }
    return nullptr;
}

int32_t CViewTree::GetSubtreeHeight(TreeNode* pNode)
{
    // A null node still counts as one row. An open root with two children, one of them open with
    // three closed children, makes 6 rows, or 144 pixels at 24 each.
    int32_t nHeight = RowPixels();
    if (pNode == nullptr || !pNode->bExpanded)
        return nHeight;
    for (auto& pChild : pNode->lstChild)
        nHeight += GetSubtreeHeight(pChild.get());
    return nHeight;
}

int32_t CViewTree::GetNodeOffset(TreeNode* pNode, TreeNode* pTarget)
{
    int32_t nOffset = RowPixels();
    if (pNode == nullptr || !pNode->bExpanded)
        return nOffset;
    for (auto& pChild : pNode->lstChild) {
        if (pChild.get() == pTarget)
            break;
        nOffset += GetNodeOffset(pChild.get(), pTarget);
    }
    return nOffset;
}

int32_t CViewTree::OnSelect(TreeNode* pNode)
{
    SendNode("BVID_TREE_SELECT", pNode != nullptr ? pNode->bSelected : 0, pNode);
    return 0;
}

void CViewTree::SendNode(const char* szName, int32_t nCode, TreeNode* pNode)
{
    onCommand(this, szName, nCode, nullptr, pNode);
}
