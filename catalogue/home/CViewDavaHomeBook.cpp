/*
 * Fills a grid with tiles for the books that the host's book-state document lists under both
 * "bookOwner" and "bookLevel", and opens the book whose tile is clicked. BuildTiles picks the
 * records, makes one tile for each and hands over to ArrangeTiles, which runs again on every
 * Layout once a child width is set. onMouseUp turns a release without movement into a content
 * position, finds the tile there and passes it to OpenBook. OpenBook reads the record the tile
 * points to, so the host's document has to outlive the tiles.
 */
#include "catalogue/home/CViewDavaHomeBook.h"

#include "catalogue/BVJsonText.h"
#include "catalogue/CViewDavaBase.h"
#include "catalogue/IDavaPages.h"
#include "catalogue/home/BVBookState.h"
#include "catalogue/home/CViewDavaBookList.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"

#include <vector>

namespace {

float Scale(CViewInst* pInst)
{
    return pInst != nullptr ? pInst->m_fScale : 1.0f;
}

// Looks only at the direct children of the main view. Callers must expect null, both for a missing
// main view and for an unknown name.
CViewBase* MainPage(CViewBase* pMain, const char* szName)
{
    if (pMain == nullptr)
        return nullptr;
    for (CViewBase* pChild : pMain->Children())
        if (pChild->m_strName == szName)
            return pChild;
    return nullptr;
}

}  // namespace

CViewDavaHomeBook::CViewDavaHomeBook(CViewInst* pInst) : CViewCnnt(pInst)
{
    m_nKind = BV_VIEW_PAGE;
}

int32_t CViewDavaHomeBook::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewCnnt::CreateFromJson(pParent, pNode);
    const float fS = Scale(m_pInst);
    // The child sizes are divided by the scale here because ArrangeTiles works in unscaled units:
    // at scale 2 a width of 300 becomes 150.
    m_nChildWidth = int32_t(float(m_nChildWidth) / fS);
    m_nChildHeight = int32_t(float(m_nChildHeight) / fS);
    m_nChildSpace = int32_t(float(m_nChildSpace) / fS);
    return BV_OK;
}

int32_t CViewDavaHomeBook::Layout()
{
    if (m_nChildWidth > 0)
        ArrangeTiles();
    return CViewCnnt::Layout();
}

int32_t CViewDavaHomeBook::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (IsVisible() && nLayer == m_nLayer)
        CViewCnnt::Draw(nA, nB, nLayer);
    return BV_OK;
}

// Adds up the origins of all ancestors, then the own position: parents at top 20 and 50 with an
// own top of 5 give 75. pSub is in unscaled units relative to this view, so it is multiplied by
// the scale first. The scroll offset is not part of the result; onMouseUp adds it itself.
int32_t CViewDavaHomeBook::GetScreenRect(BVRect* pOut, const BVRect* pSub)
{
    if (pOut == nullptr)
        return BV_ERR_BADARG;
    int32_t nX = 0, nY = 0;
    for (CViewBase* p = m_pParent; p != nullptr; p = p->GetParent()) {
        nX += p->m_rcView.left;
        nY += p->m_rcView.top;
    }
    if (pSub != nullptr) {
        const float fS = Scale(m_pInst);
        const int32_t nL = nX + m_rcView.left, nT = nY + m_rcView.top;
        *pOut = {nL + int32_t(pSub->left * fS), nT + int32_t(pSub->top * fS), nL + int32_t(pSub->right * fS),
                 nT + int32_t(pSub->bottom * fS)};
    } else {
        *pOut = {m_rcView.left + nX, m_rcView.top + nY, m_rcView.right + nX, m_rcView.bottom + nY};
    }
    return BV_OK;
}

int32_t CViewDavaHomeBook::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    return CViewCnnt::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewDavaHomeBook::onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    if (!IsVisible() || !bHit)
        return BV_ERR_NOTHANDLED;
    return CViewCnnt::onMouseDown(nX, nY, nValue, bHit);
}

int32_t CViewDavaHomeBook::onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    if (!IsVisible() || !bHit)
        return BV_ERR_NOTHANDLED;
    return CViewCnnt::onMouseMove(nX, nY, nValue, bHit);
}

int32_t CViewDavaHomeBook::onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    if (!IsVisible() || !bHit)
        return BV_ERR_NOTHANDLED;
    // A release away from the press point ends a drag, so it goes to the base class and opens no
    // book.
    if (m_pMssg != nullptr && m_pMssg->MovedFromPress(nX, nY))
        return CViewCnnt::onMouseUp(nX, nY, nValue, bHit);
    BVRect rc;
    GetScreenRect(&rc);
    int32_t nSx = 0, nSy = 0;
    GetScrollOffset(&nSx, &nSy);
    // Tile rectangles are in content coordinates, so the scroll offset is added: a release 30
    // below the top edge with the content scrolled by 200 looks for y = 230.
    const int32_t x = nX - rc.left + nSx, y = nY - rc.top + nSy;
    for (CViewBase* pChild : m_lstChild) {
        const BVRect& r = pChild->m_rcView;
        if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) {
            // A child that is no book tile casts to null, which OpenBook refuses; the click still
            // counts as handled.
            OpenBook(dynamic_cast<CViewDavaBookItem*>(pChild));
            return BV_OK;
        }
    }
    return CViewCnnt::onMouseUp(nX, nY, nValue, bHit);
}

int32_t CViewDavaHomeBook::BuildTiles()
{
    // The old tiles go first, so an early return further down leaves the grid empty instead of
    // showing outdated books.
    while (!m_lstChild.empty())
        DeleteChild(m_lstChild.back());
    CJsonItem* pMax = m_pNode != nullptr ? m_pNode->FindItem("maxBooks") : nullptr;
    // Without "maxBooks" the limit is 100. A negative value becomes 0, which selects nothing and
    // so hides the parent.
    const size_t nMax = pMax != nullptr ? size_t(std::max(0, int32_t(bvbook::Number(m_pNode, "maxBooks")))) : 100;
    IDavaBookHost* pHost = BVGetBookHost();
    CDornJson* pDoc = pHost != nullptr ? pHost->BookState() : nullptr;
    CJsonNode* pLevels = bvbook::FindList(pDoc, "bookLevel");
    CJsonNode* pOwner = bvbook::FindList(pDoc, "bookOwner");
    if (pLevels == nullptr || pOwner == nullptr)
        return BV_ERR_NOTHANDLED;
    CJsonNode lst("L", BV_JSON_ARRAY);
    std::vector<CJsonNode*> lstRecs;
    // Two passes set the order of the tiles: first records with a price above 0 that are not
    // marked "newBook", then those with a price of 0 or less. A priced record with "newBook" above
    // 0 fits neither pass and gets no tile. The limit covers both passes together.
    for (int nPass = 0; nPass < 2; ++nPass) {
        for (CJsonNode* pU : pOwner->Children()) {
            if (lstRecs.size() >= nMax)
                break;
            if (bvbook::ContainsBook(&lst, pU))
                continue;
            const std::string strName = JsonText(pU, "bookName");
            for (CJsonNode* pRec : pLevels->Children()) {
                const double fPrice = bvbook::Number(pRec, "price");
                const bool bFits = nPass == 0 ? fPrice > 0 && bvbook::Number(pRec, "newBook") <= 0 : fPrice <= 0;
                if (bFits && JsonText(pRec, "name") == strName) {
                    lstRecs.push_back(pRec);
                    // lst holds copies of the chosen records just for the ContainsBook test, while
                    // lstRecs keeps pointers to the originals that the tiles are built on.
                    lst.InsertCopy(pRec);
                    break;
                }
            }
        }
    }
    if (lstRecs.empty()) {
        if (m_pParent != nullptr)
            m_pParent->SetVisible(0);
        return BV_OK;
    }
    CJsonNode tmpl("tile");
    tmpl.SetItem("viewRect", "0.0,0.0,32.0,32.0");
    tmpl.SetItem("colorFill", "0.0,0.0,0.0,1.0");
    // The template is linked under this view's node only while the tiles are created. The link is
    // cut again before tmpl goes out of scope.
    tmpl.m_pParent = m_pNode;
    for (CJsonNode* pRec : lstRecs) {
        tmpl.m_strName = JsonText(pRec, "name");
        CViewDavaBookItem* pTile = new CViewDavaBookItem(m_pInst, pRec, 0);
        pTile->CreateFromJson(this, &tmpl);
        // tmpl is a local node, so the tile must not keep a pointer to it.
        pTile->m_pNode = nullptr;
        m_lstChild.push_back(pTile);
    }
    tmpl.m_pParent = nullptr;
    ArrangeTiles();
    if (m_pParent != nullptr)
        m_pParent->Layout();
    return BV_OK;
}

// Works in unscaled units. With a width of 1000, a child width of 300 and a space of 20, the step
// is 320, which gives 3 columns of 333. At scale 1 the tiles start at x = 10, 344 and 678 and are
// 293 wide; the next x, 1012, is past the width and starts a new line. When fewer than two columns
// fit, a single one takes the full width.
int32_t CViewDavaHomeBook::ArrangeTiles()
{
    if (m_lstChild.empty())
        return BV_ERR_NOTHANDLED;
    const float fS = Scale(m_pInst);
    const int32_t nW = int32_t(GetWidth() / fS);
    if (nW == 0)
        return BV_ERR_STATE;
    const int32_t nStep = m_nChildWidth + m_nChildSpace;
    const int32_t n = nStep > 0 ? nW / nStep : 0;
    const int32_t nCols = n >= 2 ? n : 1;
    const int32_t nCellW = nW / nCols;
    const int32_t nX0 = int32_t(m_nChildSpace * fS * 0.5f);
    int32_t x = nX0, y = 0;
    for (CViewBase* pTile : m_lstChild) {
        pTile->m_fLeft = float(x);
        pTile->m_fTop = float(y);
        pTile->m_fWidth = float(nCellW - 2 * m_nChildSpace);
        pTile->m_fHeight = float(m_nChildHeight);
        x += nCellW + 1;
        if (x >= nW) {
            x = nX0;
            y += m_nChildSpace + m_nChildHeight;
        }
    }
    m_rcContent = {0, 0, GetWidth(), int32_t(GetHeight() + 2 * m_nChildHeight * fS)};
    return BV_OK;
}

int32_t CViewDavaHomeBook::OpenBook(CViewDavaBookItem* pTile)
{
    if (pTile == nullptr || pTile->m_pRecord == nullptr)
        return BV_ERR_BADARG;
    CJsonNode* pRec = pTile->m_pRecord;
    const std::string strUrl = JsonText(pRec, "url");
    CViewBase* pMain = m_pMainView;
    // A url that starts with "dava" opens no lesson: it clicks the category page's button instead,
    // and the call returns BV_OK even when that button is missing. FindView's result is compared
    // with the page so that the page itself is never clicked.
    if (strUrl.compare(0, 4, "dava") == 0) {
        CViewBase* pCate = MainPage(pMain, CViewDavaBase::kCatePage);
        CViewBase* pBttn = pCate != nullptr ? pCate->FindView("viewBttnDava") : nullptr;
        if (pBttn != nullptr && pBttn != pCate)
            pBttn->Click(0);
        return BV_OK;
    }
    CViewBase* pLessonView = MainPage(pMain, CViewDavaBase::kLessonPage);
    if (pLessonView != nullptr)
        pLessonView->SetVisible(1);
    IDavaMainHost* pHost = dynamic_cast<IDavaMainHost*>(pMain);
    // The category page is hidden only if it is a different view from the lesson page just shown;
    // otherwise the lesson would vanish again.
    if (pHost != nullptr && pHost->GetCatePage() != nullptr && pHost->GetCatePage() != pLessonView)
        pHost->GetCatePage()->SetVisible(0);
    const std::string strName = JsonText(pRec, "name");
    if (IDavaBookHost* pBook = BVGetBookHost())
        pBook->SetCurrentBook(strName, int32_t(bvbook::Number(pRec, "level")));
    bvbook::OpenInLesson(dynamic_cast<IDavaLessonPage*>(pLessonView), strUrl);
    if (bvbook::Number(pRec, "price") == 0 && pMain != nullptr)
        pMain->Layout();
    bvbook::WriteStudy(m_pInst, strName, JsonText(pRec, "level"), strUrl, true);
    return BV_OK;
}
