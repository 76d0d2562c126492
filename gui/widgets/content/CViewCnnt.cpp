/*
 * Shows children through a scrollable window: Draw renders them into a texture when a redraw is
 * asked for, then copies the band at the scroll offset to the screen. The children come from the
 * view's own node or from a content file, which CreateFromJson hands to OpenFile. Layout and
 * UpdateExtent set the rects and end in a measuring of the content, whose size decides whether the
 * mouse handlers scroll and how far. A press stores the scroll offset as anchor, moves are
 * reckoned from it, and the release clears it and may turn a sideways swipe into a key for the
 * parent.
 */
#include "gui/widgets/content/CViewCnnt.h"

#include "foundation/BVDefine.h"
#include "foundation/BVUtilFile.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/content/BVContentRead.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace {

// Content files being opened on this thread, outermost first.
thread_local int32_t t_nOpenDepth = 0;

bool IsRelative(const std::string& strPath)
{
    return strPath.find(':') == std::string::npos && (strPath.empty() || strPath[0] != '/');
}

}  // namespace

CViewCnnt::CViewCnnt(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_CNNT;
    m_bOwnCoords = 1;
    m_nDragAnchorX = -1;
    m_nDragAnchorY = -1;
    m_nWheelStep = (int32_t)(kCnntWheelStep * (pInst != nullptr ? pInst->m_fScale : 1.0f));
}

// A missing key gives 0 and overwrites the earlier value, so a second call with the content file's
// node leaves nothing of the first. Sizes are scaled and cut to whole pixels: "childWidth" 75 at
// scale 1.5 gives 112.
int32_t CViewCnnt::ReadGridProps(CJsonNode* pNode)
{
    const float fScale = m_pInst != nullptr ? m_pInst->m_fScale : m_fScale;
    auto read = [&](const char* szKey) {
        CJsonItem* pItem = pNode != nullptr ? pNode->FindItem(szKey) : nullptr;
        return pItem != nullptr ? (int32_t)(ParseNumber(pItem->GetValue().c_str()) * fScale) : 0;
    };
    m_nChildWidth = read("childWidth");
    m_nChildHeight = read("childHeight");
    m_nChildSpace = read("childSpace");
    return 0;
}

int32_t CViewCnnt::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CJsonItem* pFile = pNode != nullptr ? pNode->FindItem("jsonFile") : nullptr;
    // Before the creation, so that its first layout already has the cells.
    ReadGridProps(pNode);
    if (pFile == nullptr)
        return CViewBase::CreateFromJson(pParent, pNode);
    // pNode is not null here, as pFile was found in it. The links are set by hand because OpenFile
    // uses m_pParent and m_strName, and because the base creation does not run when the file gives
    // no node.
    m_pParent = pParent;
    m_strName = pNode->GetName();
    m_pNode = pNode;
    if (m_pInst != nullptr) {
        m_pMssg = m_pInst->m_pMssg;
        m_pDraw = m_pInst->m_pDraw;
        m_fScale = m_pInst->m_fScale;
    }
    if (pParent != nullptr && !m_bOwnLayer)
        m_nLayer = pParent->m_nLayer;
    m_nWheelStep = (int32_t)(kCnntWheelStep * m_fScale);
    m_strJsonFile = pFile->GetValue();
    // The content file's grid values replace the node's.
    OpenFile(nullptr, 1);
    return 0;
}

// ---- layout ---------------------------------------------------------------

void CViewCnnt::MeasureContent()
{
    // Starting from the view's own size keeps the content at least that large. In a view 300 high,
    // a lowest child at 250 gives 300 and nothing to scroll; one at 420 gives 420 and a scroll
    // range of 120.
    int32_t nBottom = GetHeight(), nRight = GetWidth();
    for (CViewBase* pChild : m_lstChild) {
        if (pChild->m_bVisible != 1)
            continue;
        nBottom = std::max(nBottom, pChild->m_rcView.bottom);
        nRight = std::max(nRight, pChild->m_rcView.right);
    }
    m_nContentHeight = nBottom;
    m_nContentWidth = nRight;
    m_rcContent = BVRect{0, 0, nRight, nBottom};
}

// Lays the children in equal cells across the width; the list must not be empty. Width 1000, child
// width 200 and a scaled view space of 10 give a pitch of 220, 4 columns for four or more
// children, cells of 250 and an inset of 25, so x runs 25, 275, 525, 775.
void CViewCnnt::PlaceGrid()
{
    const int32_t nW = GetWidth();
    CViewBase* pFirst = m_lstChild.front();
    const int32_t cw = m_nChildWidth < 1 ? pFirst->GetWidth() : m_nChildWidth;
    const int32_t ch = m_nChildHeight < 1 ? pFirst->GetHeight() : m_nChildHeight;
    const int32_t nGap = (int32_t)(m_nViewSpace * m_fScale);
    const int32_t nCount = (int32_t)m_lstChild.size();
    const double dPitch = 2.0 * m_nViewSpace * m_fScale + cw;
    int32_t nCols = nCount;
    if (dPitch > 0.0)
        nCols = (int32_t)std::min<double>(nCount, std::floor(nW / dPitch));
    // A pitch wider than the view makes the floor 0, which would divide by zero below.
    nCols = std::max(nCols, 1);
    const int32_t nCell = nW / nCols;
    const int32_t nInset = (nCell - cw) / 2;
    int32_t x = nInset, y = nGap, nInRow = 0;
    bool bRowOpen = false;
    for (CViewBase* pChild : m_lstChild) {
        pChild->m_rcView = BVRect{x, y, x + cw, y + ch};
        bRowOpen = true;
        // A full row also ends by count: a cell wider than the container (a
        // negative inset) would otherwise put the next child beside it.
        if (x + nCell + nGap > nW || ++nInRow >= nCols) {
            nInRow = 0;
            x = nInset;
            y += ch + nGap;
            bRowOpen = false;
        } else {
            x += nCell;
        }
    }
    m_rcView.bottom = m_rcView.top + y + (bRowOpen ? ch + nGap : 0);
}

int32_t CViewCnnt::Layout()
{
    // The base layout comes first, as the height and the grid are worked out from the children's
    // rects. Measuring comes last because both steps may change rects.
    CViewBase::Layout();
    if (m_fHeight == 1.5f)
        UpdateExtent(1, 1);
    if (!m_lstChild.empty() && m_nLayoutMode == kLayoutGrid)
        PlaceGrid();
    MeasureContent();
    return 0;
}

// Grows the view to its lowest visible child, then shifts the neighbours. Child rects are relative
// to this view, so a top of 40, a lowest child at 200 and a scaled space of 10 give a bottom of
// 250. bMove governs only the neighbours to the right; those below follow in either case.
int32_t CViewCnnt::UpdateExtent(uint8_t bMove, uint8_t bGrow)
{
    const float fS = m_fScale;
    if (bGrow && m_fHeight == 1.5f) {
        int32_t nLowest = 0;
        for (CViewBase* pChild : m_lstChild) {
            if (pChild->m_bVisible == 1)
                nLowest = std::max(nLowest, pChild->m_rcView.bottom);
        }
        m_rcView.bottom = m_rcView.top + nLowest + (int32_t)(m_nViewSpace * fS);
    }
    // Neighbour links may form a ring: each view is moved once.
    std::set<CViewBase*> setSeen{this};
    for (CViewBase* p = m_pAtBottom; p != nullptr && setSeen.insert(p).second; p = p->m_pAtBottom) {
        const int32_t h = p->m_rcView.bottom - p->m_rcView.top;
        p->m_rcView.top = m_rcView.bottom + (int32_t)(p->m_nViewSpace * fS);
        p->m_rcView.bottom = p->m_rcView.top + h;
    }
    MeasureContent();
    if (bMove && m_pAtRight != nullptr) {
        const int32_t nLeft = m_rcView.right + (int32_t)(m_pAtRight->m_nViewSpace * fS);
        setSeen = {this};
        for (CViewBase* p = m_pAtRight; p != nullptr && setSeen.insert(p).second; p = p->m_pAtRight) {
            const int32_t w = p->m_rcView.right - p->m_rcView.left;
            p->m_rcView.left = nLeft;
            p->m_rcView.right = nLeft + w;
        }
    }
    m_bRedraw = 1;
    return 0;
}

// ---- content --------------------------------------------------------------

int32_t CViewCnnt::OpenFile(const char* szPath, int32_t nFlag)
{
    if (szPath != nullptr)
        m_strJsonFile = szPath;
    if (m_strJsonFile.empty())
        return CViewBase::OpenFile(szPath, nFlag);
    // Tested before the old children are deleted, so a refused open keeps them. The outermost file
    // opens at depth 0, so eight levels open and the ninth is refused.
    if (t_nOpenDepth >= kMaxNesting)
        return BV_ERR_NOTHANDLED;
    DeleteChildren();
    m_pFocusChild = nullptr;
    m_lstFocus.clear();
    m_nScrollY = 0;

    std::string strText;
    // Content handed over beforehand is used once: the swap empties it, and the next open reads
    // the source again.
    if (!m_strPendingContent.empty()) {
        strText.swap(m_strPendingContent);
    } else {
        // A file in the documents folder wins. Failing that, a relative path gets the view base in
        // front, and an absolute path or URL is read as it stands.
        std::string strSource = m_strJsonFile;
        const std::string strDocs = m_pInst != nullptr ? m_pInst->m_strDocFolder : std::string();
        const std::string strLocal = strDocs + m_strJsonFile;
        if (!strDocs.empty() && FileExists(strLocal.c_str()))
            strSource = strLocal;
        else if (IsRelative(m_strJsonFile) && m_pInst != nullptr)
            strSource = m_pInst->m_strViewBase + m_strJsonFile;
        strText = ReadContentText(strSource);
    }
    if (strText.empty())
        return 0;

    CJsonNode* pRoot = m_jsnContent.Parse(strText.c_str(), (int)strText.size());
    if (pRoot == nullptr || (pRoot->ChildCount() == 0 && pRoot->ItemCount() == 0))
        return BV_ERR_NOTHANDLED;
    if (pRoot->ChildCount() == 0)
        return 0;
    CJsonNode* pNode = pRoot->Children()[0];
    ReadGridProps(pNode);
    ++t_nOpenDepth;
    if (nFlag == 0) {
        CreateChildren(pNode);
        BindNeighbours();
        Layout();
    } else {
        const std::string strName = m_strName;
        // The base version is called by name: this class's own could find a "jsonFile" again and
        // come back here.
        CViewBase::CreateFromJson(m_pParent, pNode);
        if (!pNode->GetName().empty())
            m_strName = strName;
    }
    --t_nOpenDepth;
    return 0;
}

int32_t CViewCnnt::SaveContent(int32_t nFlag)
{
    if (nFlag == 0 || m_strJsonFile.empty())
        return CViewBase::SaveContent(nFlag);
    if (IsRelative(m_strJsonFile) && m_pInst != nullptr) {
        // Only drive paths are written; a folder path never is.
        const std::string strPath = m_pInst->m_strDocFolder + m_strJsonFile;
        if (strPath.size() > 1 && strPath[1] == ':')
            m_jsnContent.SaveFile(strPath.c_str(), true);
    }
    return 0;
}

// ---- drawing --------------------------------------------------------------

int32_t CViewCnnt::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible() || m_nLayer != nLayer)
        return 0;
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    CViewDraw* pDraw = m_pDraw;
    if (pDraw == nullptr)
        return 0;
    // BeginFrame turns the output to this view's texture, and containers among the children do the
    // same with theirs, so the caller's target is kept for the final copy.
    const uint32_t nSavedTarget = pDraw->m_nTarget;
    const int32_t nSavedW = pDraw->m_nWidth, nSavedH = pDraw->m_nHeight;
    if (m_nTexture == 0)
        m_nTexture = pDraw->CreateTexture();
    if (m_bRedraw) {
        // Cleared before the children draw, so that a redraw asked for during their Draw, as
        // CViewImage does while its picture is missing, holds for the next frame.
        m_bRedraw = 0;
        pDraw->BeginFrame(m_nTexture, &m_rcContent, nullptr);
        if (m_bFill == 1)
            pDraw->FillRect(&m_rcContent, &m_clrFill, 0.0f);
        const int32_t nLineWidth = std::max(1, m_nBorderWidth);
        for (size_t i = 0; i < m_lstChild.size(); ++i) {
            CViewBase* pChild = m_lstChild[i];
            pChild->Draw(nA, nB, nLayer);
            const BVRect& c = pChild->m_rcView;
            if (m_nTopLine > 0) {
                BVRect rcLine{c.left, c.top, c.right, c.top};
                pDraw->DrawLine(&rcLine, nLineWidth, &m_clrLine);
            }
            if (m_nBottomLine > 0) {
                BVRect rcLine{c.left, c.bottom, c.right, c.bottom};
                pDraw->DrawLine(&rcLine, nLineWidth, &m_clrLine);
            }
        }
        DrawAfterChildren();
    }
    pDraw->SetRenderTarget(nSavedTarget, nSavedW, nSavedH);
    // The band has the view's size: 300 high at offset 50 shows rows 50 to 350 of the content.
    // Content too large both ways scrolls only vertically, as in onMouseMove.
    BVRect rcSource{0, 0, GetWidth(), GetHeight()};
    if (m_nContentHeight > GetHeight())
        CViewUtil::OffsetRect(0, m_nScrollY, &rcSource);
    else if (m_nContentWidth > GetWidth())
        CViewUtil::OffsetRect(m_nScrollX, 0, &rcSource);
    pDraw->DrawTexture(&rc, (int32_t)m_nTexture, &rcSource, &m_rcContent, 300, 0.0f);
    m_rcScreen = rc;
    return 0;
}

int32_t CViewCnnt::Invalidate(int32_t nFlag, CViewBase* pStop)
{
    // The parent may hold an image of this view in a texture of its own, which would go on showing
    // the old content.
    CViewBase::Invalidate(nFlag, pStop);
    if (m_pParent != nullptr)
        m_pParent->Invalidate(nFlag, nullptr);
    return 0;
}

void CViewCnnt::InvalidateAll()
{
    Invalidate(1, nullptr);
    for (CViewBase* pChild : m_lstChild)
        pChild->Invalidate(1, nullptr);
}

// ---- input ----------------------------------------------------------------

int32_t CViewCnnt::DispatchInput(int32_t nKey, int32_t nValue)
{
    if (!IsVisible())
        return BV_ERR_NOTHANDLED;
    const BVInputEvent* pEv = m_pMssg != nullptr ? m_pMssg->GetEvent(0, 0) : nullptr;
    if (pEv != nullptr && pEv->nType == BV_MOUSE_LUP) {
        m_nDragAnchorX = -1;
        m_nDragAnchorY = -1;
    }
    return CViewBase::DispatchInput(nKey, nValue);
}

int32_t CViewCnnt::onMouseDown(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!bHit || !IsVisible() || ContentFits())
        return BV_ERR_NOTHANDLED;
    m_nDragAnchorY = m_nScrollY;
    m_nDragAnchorX = m_nScrollX;
    m_mouseSim.Begin(nX, nY);
    m_lstFling.clear();
    m_bDragging = 1;
    m_bVertFling = 0;
    return 0;
}

int32_t CViewCnnt::onMouseMove(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!bHit || !IsVisible() || ContentFits() || m_pMssg == nullptr)
        return BV_ERR_NOTHANDLED;
    if (!m_pMssg->m_bButtonHeld)
        return 0;
    m_mouseSim.AddPoint(nX, nY);
    const int32_t nDx = std::abs(nX - m_pMssg->m_nPressX), nDy = std::abs(nY - m_pMssg->m_nPressY);
    if (nDx <= kDragSlop && nDy <= kDragSlop)
        return 0;
    if (m_nContentHeight > GetHeight()) {
        if (nDx > nDy)
            return BV_ERR_NOTHANDLED;  // the parent's to take
        if (m_nDragAnchorY < 0)
            m_nDragAnchorY = m_nScrollY;
        const int32_t nMax = m_nContentHeight - GetHeight();
        // Press at 200, offset 50 and pointer at 170 give 200 + 50 - 170 = 80; the result is held
        // between 0 and the scroll range.
        m_nScrollY = std::min(std::max(m_pMssg->m_nPressY + m_nDragAnchorY - nY, 0), nMax);
        CViewBase* pLesson = m_pMainView != nullptr ? m_pMainView->m_pLessonView : nullptr;
        if (pLesson != nullptr && pLesson->IsVisible())
            Invalidate(1, nullptr);
    } else {
        if (nDy > nDx)
            return BV_ERR_NOTHANDLED;
        if (m_nDragAnchorX < 0)
            m_nDragAnchorX = m_nScrollX;
        const int32_t nMax = m_nContentWidth - GetWidth();
        m_nScrollX = std::min(std::max(m_pMssg->m_nPressX + m_nDragAnchorX - nX, 0), nMax);
        InvalidateAll();
    }
    return 0;
}

int32_t CViewCnnt::onMouseUp(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!IsVisible())
        return BV_ERR_NOTHANDLED;
    // The drag ends before the hit test, so a release outside the view does not leave it running.
    m_bDragging = 0;
    m_nDragAnchorX = -1;
    m_nDragAnchorY = -1;
    m_mouseSim.End();
    m_lstFling = m_mouseSim.m_lstSamples;
    if (!bHit || ContentFits() || m_pMssg == nullptr)
        return BV_ERR_NOTHANDLED;
    const int32_t nPressX = m_pMssg->m_nPressX, nPressY = m_pMssg->m_nPressY;
    uint32_t nKey = 0;
    if (m_pMssg->MovedFromPress(nX, nY)) {
        if (std::abs(nY - nPressY) > std::abs(nX - nPressX)) {
            m_bVertFling = 1;
        } else {
            if (m_pParent != nullptr) {
                for (CViewBase* pView : m_pParent->m_lstChild2) {
                    if (pView->m_bSelected) {
                        pView->SetFocus(1);
                        break;
                    }
                }
            }
            const int32_t nSwipe = m_pInst != nullptr ? m_pInst->m_nSwipeDist : 135;
            // A swipe counts only past the scaled distance: 135 at scale 2 needs more than 270
            // pixels. A pull to the right sends the left key, one to the left the right key.
            const int32_t nDist = (int32_t)(nSwipe * m_fScale);
            const int32_t nTravel = nX - nPressX;
            if (nTravel > nDist)
                nKey = BV_VK_LEFT;
            else if (nTravel < -nDist)
                nKey = BV_VK_RIGHT;
        }
    }
    InvalidateAll();
    // Last: a page turn may delete this container.
    if (nKey != 0 && m_pParent != nullptr)
        m_pParent->SendKeyUp(nKey, 0);
    return 0;
}

int32_t CViewCnnt::onMouseWheel(int32_t, int32_t, int32_t nDelta, bool bHit)
{
    if (!bHit || m_nContentHeight <= GetHeight())
        return BV_ERR_NOTHANDLED;
    // Wheel steps stop at the ends: offset 100 with a step of 72 and a range of 120 gives 120, not
    // 172.
    if (nDelta < 0)
        m_nScrollY = std::min(m_nScrollY + m_nWheelStep, m_nContentHeight - GetHeight());
    else
        m_nScrollY = std::max(m_nScrollY - m_nWheelStep, 0);
    InvalidateAll();
    return 0;
}
