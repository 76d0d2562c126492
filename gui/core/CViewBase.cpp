/*
 * Builds a tree of views from JSON nodes, places them, paints them layer by layer and routes input
 * through them. A view owns its children; creation reads the properties first, then makes the
 * children, links named neighbours and lays everything out. Rectangles are relative to the parent,
 * so screen positions and hits come from walking up the ancestors and taking off their scroll
 * offsets. Input goes to the children before the view itself, and an answer of 0 means handled and
 * ends the walk. Picture icons pass through a file cache and become a texture over several draws.
 */
#include "gui/core/CViewBase.h"

#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "foundation/CDornJson.h"
#include "foundation/CMd5Hash.h"
#include "gui/core/BVPictureDecode.h"
#include "gui/core/CViewFactory.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/core/CViewMssg.h"
#include "gui/draw/CViewDraw.h"
#include "media/net/BVDownData.h"
#include "media/net/CDownHttpMng.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

CViewBase::CViewBase(CViewInst* pInst) : CViewProp(pInst)
{
    m_nSlideWidth = 4;
    m_rcText = BVRect{};
    m_rcIcon = BVRect{};
    // A view registers with the instance at construction and leaves it in the destructor. m_pMssg
    // and m_pDraw are not set here but in CreateFromJson.
    if (m_pInst != nullptr) {
        m_pMainView = m_pInst->m_pMainView;
        m_pInst->AddView(this);
    }
}

CViewBase::~CViewBase()
{
    // Waits for a hand-over to this view in progress, so none reaches it later.
    if (m_pInst != nullptr && m_pInst->m_pDownMng != nullptr)
        m_pInst->m_pDownMng->RemoveTasks(static_cast<IBVData*>(this));
    m_pPicture.reset();
    // A view that never went through CreateFromJson may have no m_pDraw, so the instance's drawing
    // layer is used to give the textures back.
    CViewDraw* pDraw = m_pDraw != nullptr ? m_pDraw : (m_pInst != nullptr ? m_pInst->m_pDraw : nullptr);
    if (pDraw != nullptr) {
        if (m_nTexture != 0)
            pDraw->DeleteTexture(m_nTexture);
        if (m_nPicTexture != 0)
            pDraw->DeleteTexture(m_nPicTexture);
    }
    DeleteChildren();
    if (m_pInst != nullptr)
        m_pInst->RemoveView(this);
}

void CViewBase::DeleteChildren()
{
    // Children leave the list before they go, so no walk meets a deleted view.
    while (!m_lstChild.empty()) {
        CViewBase* pChild = m_lstChild.back();
        m_lstChild.pop_back();
        delete pChild;
    }
}

// ---- creation -------------------------------------------------------------

int32_t CViewBase::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    m_nCreateTime = uint32_t(GetTickMs());
    m_pParent = pParent;
    m_pNode = pNode;
    if (m_pInst != nullptr) {
        m_pMssg = m_pInst->m_pMssg;
        m_pDraw = m_pInst->m_pDraw;
        m_fScale = m_pInst->m_fScale;
    }
    // The parent's layer is only a starting value: it is set before ReadProperties runs, and a
    // view with m_bOwnLayer keeps its own.
    if (pParent != nullptr && !m_bOwnLayer)
        m_nLayer = pParent->m_nLayer;
    // Without a node there are no properties, no children and no layout here; the caller places
    // such a view itself.
    if (pNode == nullptr) {
        m_pPropParent = pParent;
        return 0;
    }
    ReadProperties(pParent, pNode);
    // A view named "viewBase..." that shows just a picture, with no text and no icon rectangle,
    // takes on the picture's proportions.
    if (m_strText.empty() && !m_strLocalPicture.empty() && m_strName.rfind("viewBase", 0) == 0 && m_rcIcon.right == 0)
        m_bKeepAspect = 1;
    // The order matters: BindNeighbours looks the names up among the finished children, and Layout
    // follows the links it sets.
    CreateChildren(pNode);
    BindNeighbours();
    Layout();
    return 0;
}

int32_t CViewBase::ReadProperties(CViewProp* pParent, CJsonNode* pNode)
{
    // The style's values go in before the node is read, so a value the node gives for the same
    // field stands.
    if (m_pStyle != nullptr) {
        m_nArcRadius = m_pStyle->m_nArcRadius;
        m_clrThumb = m_pStyle->m_clrEntry[CViewStyle::kScrollThumb];
        m_clrTrack = m_pStyle->m_clrEntry[CViewStyle::kScrollTrack];
    }
    CViewProp::ReadProperties(pParent, pNode);
    const std::string& strIcon = m_strIconName;
    bool bPicture = false;
    for (const char* szExt : {".png", ".jpg", ".webp"}) {
        // The search starts at the second character and accepts the extension anywhere after it:
        // "a.png?v=2" is a picture, a bare ".png" is not.
        if (strIcon.find(szExt, 1) != std::string::npos)
            bPicture = true;
    }
    if (bPicture && m_pInst != nullptr) {
        // The cache file is named by the MD5 of the icon name, so views with the same icon name
        // share one file.
        CMd5Hash md5;
        m_strLocalPicture = m_pInst->m_strThumbFolder + md5.GetHexText(strIcon.c_str()) +
                            CViewUtil::CacheExtension(strIcon);
        // A picture already in the cache is decoded now, so its size is known by the first Layout
        // and nothing has to move later.
        if (FileExists(m_strLocalPicture.c_str()) && m_pPicture == nullptr)
            LoadImageSize(nullptr);
    }
    return 0;
}

int32_t CViewBase::CreateChildren(CJsonNode* pNode)
{
    if (pNode == nullptr)
        return 0;
    for (CJsonNode* pChildNode : pNode->Children()) {
        const std::string& strName = pChildNode->GetName();
        CViewBase* pView = nullptr;
        // The factory is asked first, then the ancestors through CreateCustomChild. A node that
        // neither of them knows makes no view and is skipped.
        if (!CViewFactory::MatchWord(strName).empty())
            pView = CViewFactory::Create(m_pInst, strName);
        if (pView == nullptr)
            pView = CreateCustomChild(pChildNode);
        if (pView == nullptr)
            continue;
        pView->CreateFromJson(this, pChildNode);
        // In a row (mode 1) or a column (mode 2), -1 means "take it from the previous sibling".
        // The sibling's edge is in pixels and the fields are unscaled, hence the division: a right
        // edge of 200 at scale 2 with a step of 10 gives a left of 110. The child was already laid
        // out once in its own CreateFromJson; the parent's Layout, after all children are in, lays
        // it out again with these values.
        if (!m_lstChild.empty() && (m_nLayoutMode == 1 || m_nLayoutMode == 2)) {
            CViewBase* pPrev = m_lstChild.back();
            const float fS = m_fScale;
            if (m_nLayoutMode == 1) {
                if (pView->m_fLeft == -1.0f)
                    pView->m_fLeft = m_nStepX + pPrev->m_rcView.right / fS;
                if (pView->m_fTop == -1.0f)
                    pView->m_fTop = pPrev->m_fTop;
            } else {
                if (pView->m_fLeft == -1.0f)
                    pView->m_fLeft = pPrev->m_fLeft;
                if (pView->m_fTop == -1.0f)
                    pView->m_fTop = m_nStepY + pPrev->m_rcView.bottom / fS;
            }
            if (pView->m_fWidth == -1.0f)
                pView->m_fWidth = pPrev->m_fWidth;
            if (pView->m_fHeight == -1.0f)
                pView->m_fHeight = pPrev->m_fHeight;
        }
        // The child joins the list only after its own creation, so during its first Layout it does
        // not yet find itself among its siblings.
        m_lstChild.push_back(pView);
    }
    return 0;
}

namespace {
// Set while the base walks the ancestors: an ancestor that falls back to the
// base answers null there, so every ancestor is asked exactly once.
thread_local bool t_bAskingAncestors = false;
}  // namespace

CViewBase* CViewBase::CreateCustomChild(CJsonNode* pNode)
{
    if (t_bAskingAncestors)
        return nullptr;
    t_bAskingAncestors = true;
    CViewBase* pView = nullptr;
    // The nearest ancestor whose override returns a view wins, and the walk ends there.
    for (CViewBase* p = m_pParent; p != nullptr && pView == nullptr; p = p->m_pParent)
        pView = p->CreateCustomChild(pNode);
    t_bAskingAncestors = false;
    return pView;
}

int32_t CViewBase::BindNeighbours()
{
    // Each link is set on both sides. PlaceByNeighbours reads only the left and top links, so
    // naming a right neighbour moves that neighbour: if A names B at its right, B gets A as its
    // left link and is placed after A. When two children name the same neighbour on the same side,
    // the later one keeps the back link.
    for (CViewBase* pChild : m_lstChild) {
        if (!pChild->m_strAtLeft.empty() && (pChild->m_pAtLeft = FindView(pChild->m_strAtLeft.c_str())) != nullptr)
            pChild->m_pAtLeft->m_pAtRight = pChild;
        if (!pChild->m_strAtTop.empty() && (pChild->m_pAtTop = FindView(pChild->m_strAtTop.c_str())) != nullptr)
            pChild->m_pAtTop->m_pAtBottom = pChild;
        if (!pChild->m_strAtRight.empty() && (pChild->m_pAtRight = FindView(pChild->m_strAtRight.c_str())) != nullptr)
            pChild->m_pAtRight->m_pAtLeft = pChild;
        if (!pChild->m_strAtBottom.empty() &&
            (pChild->m_pAtBottom = FindView(pChild->m_strAtBottom.c_str())) != nullptr)
            pChild->m_pAtBottom->m_pAtTop = pChild;
    }
    return 0;
}

// ---- layout ---------------------------------------------------------------

namespace {

// Vertical placement against a neighbour by the marker values 1.1, 1.2, 1.3.
void AlignVertically(BVRect& rc, const BVRect& n, float fMarker)
{
    int32_t h = rc.bottom - rc.top;
    // The marker is compared exactly: 1.1 lines up the tops, 1.2 the bottoms, 1.3 the centres, and
    // another value leaves the place as it is. Centring 40 pixels on a neighbour at 100 to 120
    // gives a top of 100 - (40 - 20) / 2 = 90, so 90 to 130.
    if (fMarker == 1.1f)
        rc.top = n.top;
    else if (fMarker == 1.2f)
        rc.top = n.bottom - h;
    else if (fMarker == 1.3f)
        rc.top = n.top - (h - (n.bottom - n.top)) / 2;
    else
        return;
    rc.bottom = rc.top + h;
}

// The same markers across: 1.1 left edges, 1.2 right edges, 1.3 centres. The width is kept.
void AlignHorizontally(BVRect& rc, const BVRect& n, float fMarker)
{
    int32_t w = rc.right - rc.left;
    if (fMarker == 1.1f)
        rc.left = n.left;
    else if (fMarker == 1.2f)
        rc.left = n.right - w;
    else if (fMarker == 1.3f)
        rc.left = n.left - (w - (n.right - n.left)) / 2;
    else
        return;
    rc.right = rc.left + w;
}

}  // namespace

// Corrects the rectangle that CViewProp::Layout has just set. The steps run from weak to strong:
// picture proportions, then linked neighbours, then the parent's row or column, each overwriting
// what the one before it placed. A neighbour's rectangle is read as it stands, so a view should
// come after the siblings it depends on.
int32_t CViewBase::PlaceByNeighbours()
{
    if (m_pParent == nullptr || m_pParent->m_lstChild.empty())
        return 0;
    const float fS = m_fScale;
    const BVChildList& lstSib = m_pParent->m_lstChild;
    // In a column only the first child adjusts its height here; the later ones are placed below
    // their predecessor further down anyway.
    if (m_bKeepAspect && (m_pParent->m_nLayoutMode != 2 || lstSib.front() == this) && m_nPicWidth > 0) {
        int32_t w = GetWidth(), h = GetHeight();
        // Cross-multiplying in 64 bits compares the proportions without rounding: 300 x 200
        // matches a 600 x 400 picture, since both products are 120000. When they match, the
        // siblings are not shifted a second time.
        bool bSame = m_rcView.bottom - m_rcView.top == h && (int64_t)w * m_nPicHeight == (int64_t)h * m_nPicWidth;
        if (!bSame) {
            int32_t nOldBottom = m_rcView.bottom;
            m_rcView.bottom = m_rcView.top + (int32_t)((int64_t)w * m_nPicHeight / m_nPicWidth);
            int32_t nDelta = m_rcView.bottom - nOldBottom;
            // Siblings that start lower move by the change in height, so the gaps below the
            // picture stay as they were.
            for (CViewBase* pSib : lstSib) {
                if (pSib != this && pSib->m_rcView.top > m_rcView.top)
                    CViewUtil::OffsetRect(0, nDelta, &pSib->m_rcView);
            }
        }
    }
    if (m_pAtLeft != nullptr) {
        int32_t w = GetWidth();
        m_rcView.left = (int32_t)(m_nViewSpace * fS + m_pAtLeft->m_rcView.right);
        m_rcView.right = m_rcView.left + w;
        AlignVertically(m_rcView, m_pAtLeft->m_rcView, m_fTop);
    }
    if (m_pAtTop != nullptr) {
        // The height is taken before top moves; afterwards the difference would be wrong.
        int32_t h = m_rcView.bottom - m_rcView.top;
        m_rcView.top = (int32_t)(m_nViewSpace * fS + m_pAtTop->m_rcView.bottom);
        m_rcView.bottom = m_rcView.top + h;
        AlignHorizontally(m_rcView, m_pAtTop->m_rcView, m_fLeft);
    }
    if (m_pParent->m_nLayoutMode == 1 || m_pParent->m_nLayoutMode == 2) {
        CViewBase* pPrev = nullptr;
        // Finds the last visible sibling before this one, so a hidden view leaves no gap in the
        // row or column.
        for (CViewBase* pSib : lstSib) {
            if (pSib == this)
                break;
            if (pSib->m_bVisible)
                pPrev = pSib;
        }
        if (pPrev != nullptr && m_pParent->m_nLayoutMode == 1) {
            int32_t w = GetWidth();
            // The parent's and the view's own spacing add up before scaling: 4 and 6 at scale 1.5
            // after a right edge of 100 give a left of 115.
            m_rcView.left = (int32_t)((m_pParent->m_nViewSpace + m_nViewSpace) * fS + pPrev->m_rcView.right);
            m_rcView.right = m_rcView.left + w;
            AlignVertically(m_rcView, pPrev->m_rcView, m_fTop);
        } else if (pPrev != nullptr) {
            int32_t h = m_rcView.bottom - m_rcView.top;
            m_rcView.top = (int32_t)((m_pParent->m_nViewSpace + m_nViewSpace) * fS + pPrev->m_rcView.bottom);
            m_rcView.bottom = m_fHeight == 1.0f ? m_pParent->m_rcView.bottom : m_rcView.top + h;
            AlignHorizontally(m_rcView, pPrev->m_rcView, m_fLeft);
        }
    }
    return 0;
}

int32_t CViewBase::Layout()
{
    CViewProp::Layout();
    PlaceByNeighbours();
    // The view's own rectangle is final before the children start, and they run in list order
    // because a row or column reads the previous sibling's finished rectangle.
    for (size_t i = 0; i < m_lstChild.size(); ++i)
        m_lstChild[i]->Layout();
    Invalidate(1, nullptr);
    return 0;
}

int32_t CViewBase::GetHeight()
{
    // A height of 1.5 is a marker for "follow the picture": 320 wide with a 640 x 480 picture
    // gives 240. Until the picture size is known, the rectangle's height counts.
    if (m_bKeepAspect && m_fHeight == 1.5f && m_nPicWidth != 0 && m_nPicHeight != 0)
        return (int32_t)((int64_t)m_nPicHeight * GetWidth() / m_nPicWidth);
    return m_rcView.bottom - m_rcView.top;
}

bool CViewBase::IsVisible()
{
    if (!CViewProp::IsVisible())
        return false;
    if (m_pParent != nullptr) {
        BVRect rc;
        GetScreenRect(&rc, nullptr);  // lets the parent's AdjustChildRect run
    }
    return true;
}

int32_t CViewBase::GetScreenRect(BVRect* pOut, const BVRect* pSub)
{
    int32_t nRet = CViewProp::GetScreenRect(pOut, pSub);
    // The parent has the last word on where a child appears; the base version of AdjustChildRect
    // changes nothing.
    if (nRet == 0 && m_pParent != nullptr)
        m_pParent->AdjustChildRect(this, pOut);
    return nRet;
}

int32_t CViewBase::SetRect(int32_t nX, int32_t nY, int32_t nWidth, int32_t nHeight)
{
    // A width or height of 0 or less keeps the present one, so a caller can move a view without
    // knowing its size.
    if (nWidth <= 0)
        nWidth = m_rcView.right - m_rcView.left;
    if (nHeight <= 0)
        nHeight = m_rcView.bottom - m_rcView.top;
    return CViewUtil::SetRect(nX, nY, nWidth, nHeight, &m_rcView);
}

int32_t CViewBase::UpdateExtent(uint8_t bMove, uint8_t bGrow)
{
    for (CViewBase* pChild : m_lstChild)
        pChild->UpdateExtent(bMove, bGrow);
    return 0;
}

int32_t CViewBase::OpenFile(const char* szPath, int32_t)
{
    for (CViewBase* pChild : m_lstChild)
        pChild->OpenFile(szPath, 1);
    return 0;
}

int32_t CViewBase::onDropFile(const char*, int32_t, int32_t)
{
    return BV_ERR_NOTHANDLED;
}

// ---- drawing --------------------------------------------------------------

int32_t CViewBase::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    // A hidden view ends the walk, so its whole subtree stays undrawn whatever the children's own
    // flags say.
    if (!IsVisible())
        return 0;
    // One call paints one layer. A view on another layer paints nothing itself but still passes
    // the call down, as a child may lie on the wanted layer.
    if (m_nLayer != nLayer) {
        for (size_t i = 0; i < m_lstChild.size(); ++i)
            m_lstChild[i]->Draw(nA, nB, nLayer);
        return 0;
    }
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    if (m_pDraw != nullptr && m_bFill == 1)
        m_pDraw->FillRect(&rc, &m_clrFill, (float)m_nArcRadius);
    if (!m_strIconName.empty()) {
        BVRect rcIcon;
        // An icon rectangle whose right edge is 0 counts as not set, and the icon then fills the
        // view.
        GetScreenRect(&rcIcon, m_rcIcon.right > 0 ? &m_rcIcon : nullptr);
        if (m_strLocalPicture.empty()) {
            if (m_pDraw != nullptr)
                m_pDraw->DrawImage(m_strIconName.c_str(), &rcIcon, 0, 0, m_pIconColor);
        } else {
            DrawPicture(&rcIcon);
        }
    }
    if (!m_strText.empty() && m_pDraw != nullptr) {
        BVRect rcText;
        GetScreenRect(&rcText, m_rcText.right >= 1 ? &m_rcText : nullptr);
        // Text ends at least 4 pixels before the view's right edge: with the view at 100 and 200
        // wide, the edge is 300 and a text right of 298 is pulled back to 296.
        const int32_t nEdge = rc.left + GetWidth();
        if (rcText.right + 4 > nEdge)
            rcText.right = nEdge - 4;
        m_pDraw->DrawText(m_strText.c_str(), m_nTextHeight, &rcText, &m_clrText, (int32_t)m_nTextAlign);
    }
    if (m_nKind != BV_VIEW_CNNT && m_pDraw != nullptr) {
        if (m_nTopLine > 0) {
            BVRect rcLine{rc.left, rc.top, rc.right, rc.top};
            m_pDraw->DrawLine(&rcLine, m_nBorderWidth, &m_clrLine);
        }
        if (m_nBottomLine > 0) {
            BVRect rcLine{rc.left, rc.bottom, rc.right, rc.bottom};
            m_pDraw->DrawLine(&rcLine, m_nBorderWidth, &m_clrLine);
        }
    }
    for (size_t i = 0; i < m_lstChild.size(); ++i)
        m_lstChild[i]->Draw(nA, nB, nLayer);
    GetScreenRect(&m_rcScreen, nullptr);
    // The border comes after the children so that they cannot cover it. A view with a top or
    // bottom line gets no border, because m_nBorderWidth is then the thickness of that line.
    if (m_pDraw != nullptr && m_nBorderWidth > 0 && m_nTopLine == 0 && m_nBottomLine == 0)
        m_pDraw->DrawBorder(&m_rcScreen, m_nBorderWidth, &m_clrBorder, (float)m_nArcRadius);
    return 0;
}

// Moves the picture one stage further per draw: request the download, wait for the file, decode it
// and lay out again, upload the texture, then draw it. While the file is there but no texture has
// been drawn, the parent is kept marked for redraw so that the next stage gets its turn.
void CViewBase::DrawPicture(const BVRect* pIconRect)
{
    if (!m_bDownRequested && m_pPicture == nullptr && m_nPicTexture == 0 && !FileExists(m_strLocalPicture.c_str())) {
        CDownHttpMng* pMng = m_pInst != nullptr ? m_pInst->m_pDownMng : nullptr;
        if (pMng == nullptr)
            return;
        // Set before the request and not reset here, so later draws do not queue the same download
        // again, even if the manager refuses the task.
        m_bDownRequested = 1;
        BVDownTask* pTask = new BVDownTask;
        pTask->strUrl = m_strIconName;
        pTask->strPath = m_strLocalPicture;
        pTask->pRecv = static_cast<IBVData*>(this);
        // A refused task still belongs to this view and is deleted here; an accepted one comes
        // back through OnData, which deletes it.
        if (pMng->AddTask(pTask, false) != 0)
            delete pTask;
        return;
    }
    if (!FileExists(m_strLocalPicture.c_str()) && m_pPicture == nullptr && m_nPicTexture == 0)
        return;  // still on its way
    if (m_pParent != nullptr)
        m_pParent->Invalidate(1, nullptr);
    if (m_nPicTexture == 0) {
        if (m_pPicture == nullptr) {
            LoadImageSize(nullptr);
            // The picture's size is known only now, so views that follow its proportions need a
            // new layout before it is shown.
            if (m_pMainView != nullptr)
                m_pMainView->Layout();
        } else if (m_pDraw != nullptr) {
            m_nPicTexture = m_pDraw->CreateTexture();
            m_pDraw->LoadTexture(m_nPicTexture, m_pPicture->nWidth, m_pPicture->nHeight, m_pPicture->nStride, 4,
                                  m_pPicture->lstPixels.data());
            // The pixels are needed only for the upload; from here on m_nPicTexture alone tells
            // that the picture is ready.
            m_pPicture.reset();
        }
    }
    if (m_nPicTexture != 0 && m_pDraw != nullptr) {
        m_pDraw->DrawTexture(pIconRect, (int32_t)m_nPicTexture, nullptr, nullptr, BV_RENDER_PICTURE, 0.0f);
        if (m_pParent != nullptr)
            m_pParent->Invalidate(0, nullptr);
    }
}

int32_t CViewBase::PostDraw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible())
        return 0;
    for (size_t i = 0; i < m_lstChild.size(); ++i)
        m_lstChild[i]->PostDraw(nA, nB, nLayer);
    return 0;
}

void CViewBase::UpdateScrollRects()
{
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    m_rcTrack = rc;
    m_rcTrack.right = rc.right - m_nBorderWidth;
    m_rcTrack.left = m_rcTrack.right - m_nSlideWidth;
    m_rcThumb = m_rcTrack;
    // The thumb is to the track as the view is to its content. With a height of 200, a content of
    // 800 and a scroll of 400, it starts 100 below the track's top and is 50 high; at the largest
    // scroll, 600, it spans 150 to 200 and ends with the track. Without content it covers the
    // whole track.
    if (m_nContentHeight > 0) {
        const int64_t h = GetHeight();
        m_rcThumb.top = m_rcTrack.top + (int32_t)(h * m_nScrollY / m_nContentHeight);
        m_rcThumb.bottom = m_rcThumb.top + (int32_t)(h * h / m_nContentHeight);
    }
}

// CViewBase::Draw does not call this, so a view that wants the bar calls it after painting its
// content.
int32_t CViewBase::DrawScrollBar()
{
    if (!Scrolls())
        return 0;
    UpdateScrollRects();
    if (m_pDraw != nullptr) {
        m_pDraw->FillRect(&m_rcTrack, &m_clrTrack, 0.0f);
        m_pDraw->FillRect(&m_rcThumb, &m_clrThumb, 0.0f);
    }
    return 0;
}

// ---- pictures -------------------------------------------------------------

int32_t CViewBase::LoadImageSize(uint32_t* pTexture)
{
    // The answers tell the cases apart: no picture name at all, a file that is not there yet
    // (BV_ERR_AGAIN), and a file that cannot be read or converted.
    if (m_strLocalPicture.empty())
        return BV_ERR_NOTHANDLED;
    if (m_strLocalPicture.rfind('.') == std::string::npos || !FileExists(m_strLocalPicture.c_str()))
        return BV_ERR_AGAIN;
    CBaseFile file(m_strLocalPicture.c_str(), true, -1);
    if (file.GetData() == nullptr || file.GetLength() <= 0)
        return BV_ERR_FAILED;
    auto pPic = std::make_unique<BVPicture>();
    int32_t nW = 0, nH = 0;
    bool bOk = BVDecodePicture(
        file.GetBuff(), (int32_t)file.GetLength(), BVPictureCodecOf(m_strLocalPicture), pPic.get(),
        [this](int32_t w, int32_t h, int32_t* pW, int32_t* pH) { PictureDecodeSize(w, h, pW, pH); }, &nW, &nH);
    // The decoder reports the size as soon as it has a frame, so a width still at 0 means the
    // bytes did not decode.
    if (nW <= 0)
        return 0;  // not a picture
    // Stored even when the conversion failed, so layout can still use the proportions.
    m_nPicWidth = nW;
    m_nPicHeight = nH;
    if (!bOk)
        return BV_ERR_FAILED;
    CViewDraw* pDraw = m_pDraw;
    // The pixels go to the caller's texture if one is given, else to the view's existing one. With
    // neither, they wait in m_pPicture until DrawPicture uploads them, which lets ReadProperties
    // load a picture before any texture exists.
    uint32_t* pTarget = pTexture != nullptr ? pTexture : (m_nPicTexture != 0 ? &m_nPicTexture : nullptr);
    if (pTarget != nullptr && pDraw != nullptr) {
        if (*pTarget == 0)
            *pTarget = pDraw->CreateTexture();
        pDraw->LoadTexture(*pTarget, pPic->nWidth, pPic->nHeight, pPic->nStride, 4, pPic->lstPixels.data());
    } else {
        m_pPicture = std::move(pPic);
    }
    return 0;
}

// Leaving the outputs alone means no scaling, because BVDecodePicture presets them to the
// picture's own size. An override writes a smaller size.
void CViewBase::PictureDecodeSize(int32_t, int32_t, int32_t*, int32_t*) const
{
}

int32_t CViewBase::OnData(BVDownData* pData)
{
    BVDownTask* pTask = pData != nullptr ? static_cast<BVDownTask*>(pData->pSource) : nullptr;
    if (pTask == nullptr)
        return 0;
    // Only the file is written and no view state changes; DrawPicture notices the file on a later
    // draw. An empty body writes nothing, so a download without data leaves no empty file in the
    // cache.
    if (!pTask->strBody.empty() && !pTask->strPath.empty())
        CBaseFile::SaveWhole(pTask->strPath.c_str(), pTask->strBody.data(), (int64_t)pTask->strBody.size());
    delete pTask;
    return 0;
}

int32_t CViewBase::DumpTree(CViewBase* pView, CJsonNode* pNode)
{
    if (pView == nullptr || pNode == nullptr)
        return 0;
    CJsonNode* pMine = pNode->AddChild(pView->m_strName.c_str(), BV_JSON_OBJECT);
    if (pMine == nullptr)
        return 0;
    const BVRect& r = pView->m_rcView;
    char szRect[128];
    // The rectangle is relative to the parent, for example "10, 20, 110, 70  -   100 x 50".
    std::snprintf(szRect, sizeof(szRect), "%d, %d, %d, %d  -   %d x %d", r.left, r.top, r.right, r.bottom,
                  r.right - r.left, r.bottom - r.top);
    pMine->SetItem("viewRect", szRect);
    for (CViewBase* pChild : pView->m_lstChild) {
        if (pChild->m_bVisible == 1)
            DumpTree(pChild, pMine);
    }
    return 0;
}

// ---- tree -----------------------------------------------------------------

CViewBase* CViewBase::FindView(const char* szName)
{
    if (szName == nullptr)
        return nullptr;
    if (m_strName == szName)
        return this;
    // Direct children are checked before any subtree, so a child wins over a deeper view of the
    // same name. Both loops run backwards, so among equal names the one added last is found.
    for (size_t i = m_lstChild.size(); i-- > 0;) {
        if (m_lstChild[i]->m_strName == szName)
            return m_lstChild[i];
    }
    for (size_t i = m_lstChild.size(); i-- > 0;) {
        CViewBase* pFound = m_lstChild[i]->FindView(szName);
        if (pFound != nullptr)
            return pFound;
    }
    return nullptr;
}

CViewBase* CViewBase::GetChild(int32_t nIndex)
{
    return nIndex >= 0 && nIndex < (int32_t)m_lstChild.size() ? m_lstChild[nIndex] : nullptr;
}

// Depth first, the view itself before its children, in list order; null when no view in the
// subtree has the layer.
CViewBase* CViewBase::FindByLayer(int32_t nLayer)
{
    if (m_nLayer == nLayer)
        return this;
    for (CViewBase* pChild : m_lstChild) {
        CViewBase* pFound = pChild->FindByLayer(nLayer);
        if (pFound != nullptr)
            return pFound;
    }
    return nullptr;
}

int32_t CViewBase::DeleteChild(CViewBase* pChild)
{
    // A view that is not a direct child is neither deleted nor changed.
    auto it = std::find(m_lstChild.begin(), m_lstChild.end(), pChild);
    if (it == m_lstChild.end())
        return BV_ERR_NOTHANDLED;
    m_lstChild.erase(it);
    // The siblings' links, the focus child, the listener and the focus list hold plain pointers,
    // so each must let go of the child before it is deleted.
    for (CViewBase* p : m_lstChild) {
        if (p->m_pAtLeft == pChild) p->m_pAtLeft = nullptr;
        if (p->m_pAtTop == pChild) p->m_pAtTop = nullptr;
        if (p->m_pAtRight == pChild) p->m_pAtRight = nullptr;
        if (p->m_pAtBottom == pChild) p->m_pAtBottom = nullptr;
    }
    if (m_pFocusChild == pChild)
        m_pFocusChild = nullptr;
    if (m_pListener == pChild)
        m_pListener = nullptr;
    m_lstFocus.erase(std::remove(m_lstFocus.begin(), m_lstFocus.end(), pChild), m_lstFocus.end());
    delete pChild;
    return 0;
}

int32_t CViewBase::DeleteChildren(const std::vector<CViewBase*>& lstViews)
{
    // One call per child would find, erase and rescan the siblings each time:
    // leaving a long score took minutes.
    std::unordered_set<CViewBase*> setGone;
    for (CViewBase* p : lstViews) {
        // Entries that are null or not children of this view are left out, and the set merges
        // duplicates.
        if (p != nullptr && m_lstChild.Contains(p))
            setGone.insert(p);
    }
    if (setGone.empty())
        return 0;
    auto gone = [&setGone](CViewBase* p) { return p != nullptr && setGone.count(p) != 0; };
    for (CViewBase* p : m_lstChild) {
        if (gone(p->m_pAtLeft)) p->m_pAtLeft = nullptr;
        if (gone(p->m_pAtTop)) p->m_pAtTop = nullptr;
        if (gone(p->m_pAtRight)) p->m_pAtRight = nullptr;
        if (gone(p->m_pAtBottom)) p->m_pAtBottom = nullptr;
    }
    if (gone(m_pFocusChild))
        m_pFocusChild = nullptr;
    if (gone(m_pListener))
        m_pListener = nullptr;
    m_lstFocus.erase(std::remove_if(m_lstFocus.begin(), m_lstFocus.end(), gone), m_lstFocus.end());
    m_lstChild.RemoveIf(gone);
    // Out of the list before any of them goes, so no walk meets a deleted view.
    int32_t nDeleted = 0;
    for (CViewBase* p : lstViews) {
        // erase answers 1 only the first time, so a view listed twice is deleted and counted once,
        // and one that is not a child is passed over.
        if (p != nullptr && setGone.erase(p) != 0) {
            delete p;
            ++nDeleted;
        }
    }
    return nDeleted;
}

int32_t CViewBase::AddChild(CViewBase* pChild)
{
    // Refusing a view already in the list matters because the list owns its entries: listed twice,
    // it would be deleted twice. The parent pointer is not set here; CreateFromJson does that.
    if (pChild == nullptr || m_lstChild.Contains(pChild))
        return BV_ERR_NOTHANDLED;
    m_lstChild.push_back(pChild);
    return 0;
}

bool CViewBase::IsDescendant(CViewBase* pView)
{
    if (pView == this)
        return true;
    for (CViewBase* pChild : m_lstChild) {
        if (pChild->IsDescendant(pView))
            return true;
    }
    return false;
}

// ---- input ----------------------------------------------------------------

int32_t CViewBase::DispatchInput(int32_t nKey, int32_t nValue)
{
    // A hidden or disabled view shuts out its whole subtree, since the children are reached only
    // through it.
    if (m_bVisible != 1 || m_bDisabled)
        return BV_ERR_NOTHANDLED;
    const BVInputEvent* pEv = m_pMssg != nullptr ? m_pMssg->GetEvent(0, 0) : nullptr;
    if (pEv == nullptr)
        return BV_ERR_NOTHANDLED;
    const BVInputEvent ev = *pEv;  // handlers may add events
    bool bPointer = ev.nType < BV_KEY_DOWN;
    // On the top layer a pointer event outside the view is turned away before the children are
    // asked. On other layers the children still get it, as they may reach beyond their parent.
    if (bPointer && m_pInst != nullptr && m_nLayer == m_pInst->m_nTopLayer && !ContainsPoint(ev.nX, ev.nY))
        return BV_ERR_NOTHANDLED;
    // Backwards, so the child drawn last, which lies on top, is asked first. The index is checked
    // again because a handler may have removed children.
    for (size_t i = m_lstChild.size(); i-- > 0;) {
        if (i < m_lstChild.size() && m_lstChild[i]->DispatchInput(nKey, nValue) == 0)
            return 0;
    }
    // The handlers run even when the pointer is outside and get bHit to decide; a thumb drag
    // relies on this to go on beyond the view.
    bool bHit = ContainsPoint(ev.nX, ev.nY);
    switch (ev.nType) {
    case BV_MOUSE_LDOWN:
        return onMouseDown(ev.nX, ev.nY, ev.nExtra, bHit);
    case BV_MOUSE_LUP:
        return onMouseUp(ev.nX, ev.nY, ev.nExtra, bHit);
    case BV_MOUSE_RUP:
        return onRightUp(ev.nX, ev.nY, ev.nExtra, bHit);
    case BV_MOUSE_MOVE:
        return onMouseMove(ev.nX, ev.nY, ev.nExtra, bHit);
    case BV_MOUSE_WHEEL:
        return onMouseWheel(ev.nX, ev.nY, ev.nDelta, bHit);
    case BV_KEY_DOWN:
        return onKeyDown(ev.nKey, ev.nExtra);
    case BV_KEY_UP:
        return onKeyUp(ev.nKey, ev.nExtra);
    case BV_KEY_CHAR:
        return onChar(ev.nKey, ev.nExtra);
    default:
        return 0;  // a right press is swallowed here
    }
}

int32_t CViewBase::onTick(int32_t nA, int64_t nB)
{
    for (size_t i = m_lstChild.size(); i-- > 0;) {
        // A child answering 0 ends the tick for the siblings before it, so a view that only wants
        // to be called regularly must answer something else.
        if (i < m_lstChild.size() && m_lstChild[i]->onTick(nA, nB) == 0)
            return 0;
    }
    return BV_ERR_NOTHANDLED;
}

int32_t CViewBase::SendCommand(CViewBase*, const char*, int32_t, void*, void*)
{
    return BV_ERR_NOTHANDLED;
}

CViewBase* CViewBase::HitTest(int32_t nX, int32_t nY)
{
    if (!IsVisible())
        return nullptr;
    // The children are asked without checking this view's own rectangle first, so one that reaches
    // beyond it is still found.
    for (size_t i = m_lstChild.size(); i-- > 0;) {
        CViewBase* pHit = m_lstChild[i]->HitTest(nX, nY);
        if (pHit != nullptr)
            return pHit;
    }
    return ContainsPoint(nX, nY) ? this : nullptr;
}

bool CViewBase::ContainsPoint(int32_t nX, int32_t nY)
{
    // While a higher layer is on top, views on the layers below it are never hit.
    if (!IsVisible() || (m_pInst != nullptr && m_nLayer < m_pInst->m_nTopLayer))
        return false;
    // The point (0, 0) stands for the last known mouse position.
    if (nX == 0 && nY == 0 && m_pMssg != nullptr) {
        nX = m_pMssg->m_nLastX;
        nY = m_pMssg->m_nLastY;
    }
    int32_t nLeft = m_rcView.left, nTop = m_rcView.top;
    // Adds up the ancestors' offsets and then takes off their scrolling: a top of 300 in a parent
    // at 50 that is scrolled by 120 lies at 230. Both edges count as inside, unlike in InRect.
    for (CViewBase* p = m_pParent; p != nullptr; p = p->m_pParent) {
        nLeft += p->m_rcView.left;
        nTop += p->m_rcView.top;
    }
    int32_t nScrollX = 0, nScrollY = 0;
    GetScrollOffset(&nScrollX, &nScrollY);
    nLeft -= nScrollX;
    nTop -= nScrollY;
    return nX >= nLeft && nX <= nLeft + GetWidth() && nY >= nTop && nY <= nTop + GetHeight();
}

bool CViewBase::ContainsScreenPoint(int32_t nX, int32_t nY)
{
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    return nX >= rc.left && nX <= rc.right && nY >= rc.top && nY <= rc.bottom;
}

void CViewBase::ClampScroll()
{
    // Content of 800 in a view of 200 scrolls from 0 to 600; content that fits is held at 0.
    const int32_t nMax = std::max(0, m_nContentHeight - GetHeight());
    m_nScrollY = std::min(std::max(m_nScrollY, 0), nMax);
}

namespace {
bool InRect(const BVRect& rc, int32_t x, int32_t y)
{
    // The right and bottom edges are outside, so an empty rectangle is never hit.
    return x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
}
}  // namespace

int32_t CViewBase::onMouseDown(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!Scrolls())
        return bHit && m_bClickable ? 0 : BV_ERR_NOTHANDLED;
    // Moves are computed from this anchor and the press position, not from the previous move, so
    // rounding does not add up during a drag.
    m_nDragAnchorY = m_nScrollY;
    UpdateScrollRects();
    // The thumb lies within the track, so it has to be tested first. Neither test looks at
    // m_bClickable.
    if (InRect(m_rcThumb, nX, nY)) {
        m_bThumbDrag = 1;
        return 0;
    }
    if (InRect(m_rcTrack, nX, nY)) {
        m_bTrackClick = 1;
        return 0;
    }
    return bHit && m_bClickable ? 0 : BV_ERR_NOTHANDLED;
}

int32_t CViewBase::onMouseMove(int32_t, int32_t nY, int32_t, bool bHit)
{
    if (!Scrolls())
        return bHit && m_bClickable ? 0 : BV_ERR_NOTHANDLED;
    const int32_t nPressY = m_pMssg != nullptr ? m_pMssg->m_nPressY : nY;
    int32_t d;
    if (m_bThumbDrag) {
        // One pixel of thumb travel stands for content / height pixels of content: with 800 in
        // 200, moving 10 down scrolls by 40. The divisor is at least 1 in case the view has no
        // height.
        d = (int32_t)((int64_t)(nY - nPressY) * m_nContentHeight / std::max(1, GetHeight()));
    } else if (!bHit || m_pMssg == nullptr || !m_pMssg->m_bButtonHeld) {
        return bHit && m_bClickable ? 0 : BV_ERR_NOTHANDLED;
    } else {
        // The content follows the pointer, so moving up scrolls down, the opposite direction to
        // the thumb.
        d = nPressY - nY;  // dragging the content
    }
    m_nScrollY = m_nDragAnchorY + d;
    ClampScroll();
    Invalidate(1, nullptr);
    return 0;
}

int32_t CViewBase::onMouseUp(int32_t, int32_t nY, int32_t, bool bHit)
{
    if (!Scrolls()) {
        m_bThumbDrag = m_bTrackClick = 0;
        return bHit && m_bClickable ? 0 : BV_ERR_NOTHANDLED;
    }
    int32_t nRet = m_bThumbDrag ? 0 : BV_ERR_NOTHANDLED;
    if (m_bTrackClick) {
        const int32_t nDy = nY - m_rcTrack.top;
        m_nScrollY = (int32_t)((int64_t)nDy * m_nContentHeight / std::max(1, GetHeight())) - nDy;
        ClampScroll();
        nRet = 0;
    }
    // The drag ends with the release wherever the pointer is, so the flags are cleared on every
    // path.
    m_bThumbDrag = m_bTrackClick = 0;
    if (bHit && m_bClickable)
        nRet = 0;
    return nRet;
}

int32_t CViewBase::onRightUp(int32_t, int32_t, int32_t, bool)
{
    return BV_ERR_NOTHANDLED;
}

int32_t CViewBase::onMouseWheel(int32_t, int32_t, int32_t nDelta, bool bHit)
{
    if (!bHit || !Scrolls())
        return BV_ERR_NOTHANDLED;
    // A negative delta scrolls down. Each direction checks only the limit it moves towards.
    if (nDelta < 0)
        m_nScrollY = std::min(m_nScrollY + m_nWheelStep, m_nContentHeight - GetHeight());
    else
        m_nScrollY = std::max(m_nScrollY - m_nWheelStep, 0);
    Invalidate(1, nullptr);
    return 0;
}

int32_t CViewBase::onKeyDown(uint32_t, int32_t)
{
    return BV_ERR_NOTHANDLED;
}

int32_t CViewBase::onKeyUp(uint32_t nKey, int32_t)
{
    if (!IsFocused())
        return BV_ERR_NOTHANDLED;
    if (nKey != BV_VK_PAGEDOWN && nKey != BV_VK_PAGEUP)
        return BV_ERR_NOTHANDLED;
    // Only the view that holds the focus itself pages, not its ancestors.
    if (m_pInst == nullptr || m_nLayer < m_pInst->m_nTopLayer || !Scrolls() || m_pInst->m_pFocusView != this)
        return BV_ERR_NOTHANDLED;
    // Paging happens on key release and moves by one full view height, stopping at the ends.
    if (nKey == BV_VK_PAGEDOWN)
        m_nScrollY = std::min(m_nScrollY + GetHeight(), m_nContentHeight - GetHeight());
    else
        m_nScrollY = std::max(m_nScrollY - GetHeight(), 0);
    Invalidate(1, nullptr);
    return 0;
}

int32_t CViewBase::onChar(uint32_t, int32_t)
{
    return BV_ERR_NOTHANDLED;
}

int32_t CViewBase::GetScrollOffset(int32_t* pX, int32_t* pY)
{
    if (m_pParent == nullptr || pX == nullptr || pY == nullptr)
        return 0;
    int32_t nX = 0, nY = 0;
    // Sums the scroll of all ancestors but not the view's own, which moves its children and not
    // itself. Without a parent the outputs stay untouched, so callers set them to 0 first.
    m_pParent->GetScrollOffset(&nX, &nY);
    *pX = m_pParent->m_nScrollX + nX;
    *pY = m_pParent->m_nScrollY + nY;
    return 0;
}

int32_t CViewBase::AdjustChildRect(CViewBase*, BVRect*)
{
    return 0;
}

// ---- focus, visibility, redraw -------------------------------------------

bool CViewBase::IsFocused()
{
    if (m_bFocus != 1 || !IsVisible() || m_pInst == nullptr)
        return false;
    CViewBase* pFocus = m_pInst->m_pFocusView;
    if (pFocus == nullptr)
        return false;
    // The focus view may be one of this view's focus list, the view itself or one of its
    // ancestors; the view's own m_bFocus must be 1 in each case.
    if (std::find(m_lstFocus.begin(), m_lstFocus.end(), pFocus) != m_lstFocus.end())
        return true;
    for (CViewBase* p = this; p != nullptr; p = p->GetParent()) {
        if (p == pFocus)
            return true;
    }
    return false;
}

int32_t CViewBase::SetVisible(int32_t nFlag)
{
    if (nFlag != 0) {
        if (m_bVisible == 0)
            Invalidate(1, nullptr);
        // The flag is stored as given, while DispatchInput and DumpTree test for exactly 1, so
        // callers should pass 1 to show a view.
        m_bVisible = uint8_t(nFlag);
        m_nShowTime = uint32_t(GetTickMs());
    } else {
        m_bVisible = 0;
    }
    return 0;
}

int32_t CViewBase::SetEnabled(int32_t nFlag)
{
    m_bDisabled = nFlag == 0 ? 1 : 0;
    return 0;
}

bool CViewBase::NeedsRedraw()
{
    // Redraw requests from below a hidden view do not count, as none of it would be drawn.
    if (!IsVisible())
        return false;
    if (m_bRedraw)
        return true;
    for (CViewBase* pChild : m_lstChild) {
        if (pChild->NeedsRedraw())
            return true;
    }
    return false;
}

int32_t CViewBase::Invalidate(int32_t nFlag, CViewBase* pStop)
{
    m_bRedraw = uint8_t(nFlag);
    // Without pStop only this view is marked. With it the ancestors are marked too, up to the one
    // whose parent is pStop: for root > A > B > this and pStop = root, that is this view, B and A.
    // If no ancestor matches, the walk ends at the root.
    if (pStop == nullptr)
        return 0;
    for (CViewBase* p = m_pParent; p != nullptr; p = p->m_pParent) {
        p->Invalidate(1, nullptr);
        if (p->m_pParent == pStop)
            break;
    }
    return 0;
}

void CViewBase::NotifyChildren()
{
    for (CViewBase* pChild : m_lstChild)
        pChild->NotifyChildren();
}

CViewBase* CViewBase::SetFocus(int32_t nFlag)
{
    // A hidden view cannot take the focus and answers null, but giving it up always works.
    if (nFlag != 0 && !IsVisible())
        return nullptr;
    m_bFocus = uint8_t(nFlag);
    if (nFlag != 0) {
        if (m_pInst != nullptr)
            m_pInst->SetFocusView(this);
    } else {
        // The instance's focus view is not changed here; the cleared m_bFocus alone makes
        // IsFocused answer false.
        m_bNavigate = 0;
    }
    m_bRedraw = 1;
    return this;
}

int32_t CViewBase::FocusNext(int32_t nFlag)
{
    // This view comes first so that the child, focused last, ends up as the instance's focus view.
    // The old child is cleared before the new one is set, because both may be the same view.
    SetFocus(nFlag);
    if (m_pFocusChild != nullptr)
        m_pFocusChild->SetFocus(0);
    if (!m_lstFocus.empty()) {
        m_pFocusChild = m_lstFocus.front();
        m_pFocusChild->SetFocus(1);
    }
    return 0;
}

int32_t CViewBase::onNavigate(int32_t, int32_t)
{
    return BV_ERR_NOTHANDLED;
}

int32_t CViewBase::SetSelected(int32_t nFlag)
{
    m_bSelected = uint8_t(nFlag);
    return 0;
}

int32_t CViewBase::SetListener(CViewBase* pListener)
{
    // The listener is not owned; DeleteChild and DeleteChildren drop the pointer when a child that
    // is the listener goes.
    m_pListener = pListener;
    return 0;
}

// ---- commands and state ---------------------------------------------------

int32_t CViewBase::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    if (m_pListener != nullptr && pSender == m_pListener)
        return m_pListener->onCommand(pSender, szName, nCode, pPtr, pData);
    // A command climbs from parent to parent until an override answers it; at the root the base
    // answers 0.
    if (m_pParent != nullptr)
        return m_pParent->onCommand(pSender, szName, nCode, pPtr, pData);
    return 0;
}

int32_t CViewBase::AskParent(int32_t nId, int32_t nA, int64_t nB, void* pPtr, void* pData)
{
    // At the root nobody is left to ask, so a question that no override answered ends in
    // BV_ERR_FAILED.
    if (m_pParent == nullptr)
        return BV_ERR_FAILED;
    return m_pParent->AskParent(nId, nA, nB, pPtr, pData);
}

int32_t CViewBase::SaveContent(int32_t nFlag)
{
    // The parent's own walk goes on to its ancestors.
    return m_pParent != nullptr ? m_pParent->SaveContent(nFlag) : BV_ERR_NOTHANDLED;
}

int32_t CViewBase::LoadState(CDornJson* pDoc, CJsonNode* pNode)
{
    // The base adds no level of its own: the children get the same node as this view, so they need
    // different keys to keep their state apart. SaveState walks in the same order.
    for (CViewBase* pChild : m_lstChild)
        pChild->LoadState(pDoc, pNode);
    return 0;
}

int32_t CViewBase::SaveState(CDornJson* pDoc, CJsonNode* pNode)
{
    for (CViewBase* pChild : m_lstChild)
        pChild->SaveState(pDoc, pNode);
    return 0;
}

int32_t CViewBase::Click(int32_t)
{
    return BV_ERR_NOTHANDLED;
}
