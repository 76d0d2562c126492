/*
 * Shows the levels of the book-state document as a scrolling row or grid and opens the one that is
 * clicked. A tick notices a new document generation and calls LoadItems, which picks the records
 * that suit this list's name and page and makes one entry for each; ArrangeItems then places them.
 * Draw renders the entries into a texture and shows the part at the scroll offset, while the mouse
 * handlers turn a screen position back into an entry for StudyBook. The entries point straight at
 * records of the host's document, so they must be rebuilt whenever that document is refilled.
 */
#include "catalogue/home/CViewDavaBookList.h"

#include "catalogue/BVJsonText.h"
#include "catalogue/IDavaPages.h"
#include "catalogue/home/BVBookState.h"
#include "catalogue/home/CViewDavaHomeBook.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/core/CViewUtil.h"
#include "gui/draw/CViewDraw.h"

#include <algorithm>
#include <cstdlib>

namespace {

float Scale(CViewInst* pInst)
{
    return pInst != nullptr ? pInst->m_fScale : 1.0f;
}

int32_t ReadInt(CJsonNode* pNode, const char* szKey)
{
    return int32_t(bvbook::Number(pNode, szKey));
}

uint8_t Marks(const CViewBase* pView)
{
    // Selection goes to bit 0 and focus to bit 1, so an entry with both gives 3. BandChanged
    // compares these values with those of the last rendering.
    return uint8_t(pView->m_bSelected | pView->m_bFocus << 1);
}

}  // namespace

// ---- list -------------------------------------------------------------------

CViewDavaBookList::CViewDavaBookList(CViewInst* pInst, bool bHorizontal) : CViewDavaBase(pInst)
{
    m_nKind = BV_VIEW_PAGE;
    // The entries draw into the list's texture: their rects are measured from the list.
    m_bOwnCoords = 1;
    m_bHorizontal = bHorizontal;
    m_nWheelStep = kListWheelStep;
}

CViewDavaBookList::~CViewDavaBookList()
{
    ReleaseTexture();
}

int32_t CViewDavaBookList::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewDavaBase::CreateFromJson(pParent, pNode);
    m_nChildWidth = ReadInt(pNode, "childWidth");
    m_nChildHeight = ReadInt(pNode, "childHeight");
    m_nChildSpace = ReadInt(pNode, "childSpace");
    m_nSlideWidth = 0;
    m_nWheelStep = kListWheelStep;
    // PageKey reads the parent's name, so this has to follow the base call that attaches the
    // parent. The flag sends clicks in onMouseUp to the buttons inside the entries instead of to
    // the whole entry.
    m_bLessonList = PageKey() == "viewDavaTech";
    return BV_OK;
}

CViewBase* CViewDavaBookList::ParentPage()
{
    return m_pParent;
}

std::string CViewDavaBookList::PageKey()
{
    // LoadItems and StudyBook choose their rules by this name. Without a parent it is empty and
    // matches none of the pages.
    return m_pParent != nullptr ? m_pParent->m_strName : std::string();
}

int32_t CViewDavaBookList::Layout()
{
    CViewDavaBase::Layout();
    // A new layout returns to the start, because an offset measured against the old sizes may lie
    // beyond the new content.
    m_nScrollX = 0;
    m_nScrollY = 0;
    ArrangeItems();
    Invalidate(1, nullptr);
    return BV_OK;
}

int32_t CViewDavaBookList::SetVisible(int32_t nFlag)
{
    const int32_t nRet = CViewDavaBase::SetVisible(nFlag);
    // ArrangeItems gives up while the list has no width, so the entries are placed again each time
    // the list is shown.
    if (GetVisible())
        ArrangeItems();
    return nRet;
}

int32_t CViewDavaBookList::onTick(int32_t nA, int64_t nB)
{
    const int32_t nRet = CViewDavaBase::onTick(nA, nB);
    // The entries follow the book state whenever it was filled or changed.
    if (IDavaBookHost* pHost = BVGetBookHost()) {
        const uint32_t nGen = pHost->BookStateGeneration();
        if (nGen != m_nLoadedGen) {
            // The generation is stored before loading, because LoadItems asks for the document and
            // that request may fill it. A bump during the load then differs from the stored value,
            // and the next tick loads again.
            m_nLoadedGen = nGen;
            LoadItems();
        }
    }
    // A running fling moves on only when the base tick returned nonzero and the list is shown.
    if (nRet != 0 && GetVisible())
        FlingStep();
    return nRet;
}

bool CViewDavaBookList::ContainsPoint(int32_t nX, int32_t nY)
{
    if (m_pInst != nullptr && m_pInst->m_nTopLayer > m_nLayer)
        return false;
    if (m_pParent != nullptr && !m_pParent->ContainsPoint(nX, nY))
        return false;
    if (m_bHorizontal) {
        BVRect rc;
        GetScreenRect(&rc);
        // The row is tested in the parent's content, so the page's vertical offset is added to the
        // pointer. With the page scrolled by 100, a pointer at y 220 is compared as 320.
        const int32_t nY2 = nY + (m_pParent != nullptr ? m_pParent->m_nScrollY : 0);
        return nX >= rc.left && nX < rc.right && nY2 >= rc.top && nY2 < rc.bottom;
    }
    return CViewDavaBase::ContainsPoint(nX, nY);
}

int32_t CViewDavaBookList::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    if (pSender != nullptr && pSender->m_strName == "viewBttnBookStudy") {
        // A button whose parent is not an entry yields null here, which StudyBook refuses; the
        // command still counts as handled.
        StudyBook(dynamic_cast<CViewDavaBookItem*>(pSender->GetParent()));
        return BV_OK;
    }
    return CViewDavaBase::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewDavaBookList::LoadItems()
{
    Invalidate(1, nullptr);
    // The old entries go before BookState is called, since that call may refill the document their
    // record pointers lead into. The loop relies on DeleteChild taking the view out of m_lstChild.
    while (!m_lstChild.empty())
        DeleteChild(m_lstChild.back());
    IDavaBookHost* pHost = BVGetBookHost();
    CDornJson* pDoc = pHost != nullptr ? pHost->BookState() : nullptr;
    CJsonNode* pLevels = bvbook::FindList(pDoc, "bookLevel");
    CJsonNode* pOwner = bvbook::FindList(pDoc, "bookOwner");
    if (pLevels == nullptr || pOwner == nullptr)
        return BV_ERR_NOTHANDLED;
    const std::string strKey = m_strName, strPage = PageKey();
    CJsonNode lst("L", BV_JSON_ARRAY);  // holds copies only for the duplicate test
    std::vector<CJsonNode*> lstRecs;
    auto take = [&](CJsonNode* pRec) {
        // The entry gets the document's own record, while the copy in lst only serves
        // ContainsBook.
        lstRecs.push_back(pRec);
        lst.InsertCopy(pRec);
    };
    auto ownsName = [&](const std::string& strName) {
        for (CJsonNode* pU : pOwner->Children())
            if (JsonText(pU, "bookName") == strName)
                return true;
        return false;
    };
    int32_t nKind = 0;
    if (strKey == "viewBookListStudy") {
        CJsonNode* pStudy = bvbook::FindList(pDoc, "bookStudy");
        // A study row is shown only if the user also owns the same book and level and the
        // catalogue lists it; the order is that of the study rows.
        for (CJsonNode* pS : pStudy != nullptr ? pStudy->Children() : std::vector<CJsonNode*>()) {
            const std::string strBook = JsonText(pS, "book"), strLevel = JsonText(pS, "level");
            bool bOwned = false;
            for (CJsonNode* pU : pOwner->Children())
                bOwned = bOwned || (JsonText(pU, "bookName") == strBook && JsonText(pU, "bookLevel") == strLevel);
            if (!bOwned)
                continue;
            for (CJsonNode* pRec : pLevels->Children()) {
                if (JsonText(pRec, "name") == strBook && JsonText(pRec, "level") == strLevel) {
                    // Written into the shared record itself: StudyBook later reads "file" to
                    // resume at the last opened file instead of the level's url.
                    pRec->SetItem("file", JsonText(pS, "file").c_str());
                    take(pRec);
                    break;
                }
            }
        }
    } else if (strPage == "viewDavaBook" && strKey == "viewBookListOnSale") {
        for (CJsonNode* pRec : pLevels->Children())
            if (bvbook::Number(pRec, "price") <= 0 && !ownsName(JsonText(pRec, "name")))
                take(pRec);
    } else if (strPage == "viewDavaBook" && strKey == "viewBookListBought") {
        for (CJsonNode* pU : pOwner->Children()) {
            if (bvbook::ContainsBook(&lst, pU))
                continue;
            for (CJsonNode* pRec : pLevels->Children()) {
                if (bvbook::Number(pRec, "price") <= 0 && JsonText(pRec, "name") == JsonText(pU, "bookName")) {
                    take(pRec);
                    break;
                }
            }
        }
    } else if (strPage == "viewDavaTech" && strKey == "viewTechListOnSale") {
        nKind = 1;
        for (CJsonNode* pRec : pLevels->Children()) {
            const std::string strName = JsonText(pRec, "name"), strLevel = JsonText(pRec, "level");
            // Only priced levels above 0 are offered; records marked newBook 1 and names
            // containing "dava_" are left out.
            if (bvbook::Number(pRec, "price") <= 0 || bvbook::Number(pRec, "level") <= 0 ||
                bvbook::Number(pRec, "newBook") == 1 || strName.find("dava_") != std::string::npos)
                continue;
            bool bHas = false;
            for (CJsonNode* pU : pOwner->Children())
                bHas = bHas || (JsonText(pU, "bookName") == strName && JsonText(pU, "bookLevel") >= strLevel);
            if (!bHas)
                take(pRec);
        }
    } else if (strPage == "viewDavaTech" && strKey == "viewTechListBought") {
        nKind = 1;
        for (CJsonNode* pU : pOwner->Children()) {
            const std::string strName = JsonText(pU, "bookName");
            if (bvbook::ContainsBook(&lst, pU))
                continue;
            // Level 1 is dropped when the user also owns level 2 of the same name. Owning 1 and 2
            // shows only 2, while owning 1 and 3 shows both.
            bool bHasTwo = false;
            for (CJsonNode* pV : pOwner->Children())
                bHasTwo = bHasTwo || (JsonText(pV, "bookName") == strName && bvbook::Number(pV, "bookLevel") == 2);
            if (bvbook::Number(pU, "bookLevel") == 1 && bHasTwo)
                continue;
            for (CJsonNode* pRec : pLevels->Children()) {
                if (bvbook::Number(pRec, "price") > 0 && JsonText(pRec, "name") == strName &&
                    bvbook::Number(pRec, "level") == bvbook::Number(pU, "bookLevel")) {
                    take(pRec);
                    break;
                }
            }
        }
    }
    if (lstRecs.empty())
        return BV_OK;
    CJsonNode tmpl("item");
    tmpl.SetItem("viewRect", "0.0,0.0,32.0,32.0");
    tmpl.SetItem("colorFill", "0.0,0.0,0.0,1.0");
    // The stack node borrows the list's node as parent, without becoming its child, so that
    // CreateFromJson of the entry can find "viewBookListItem" beside it.
    tmpl.m_pParent = m_pNode;
    for (CJsonNode* pRec : lstRecs) {
        tmpl.m_strName = JsonText(pRec, "name");
        CViewDavaBookItem* pItem = new CViewDavaBookItem(m_pInst, pRec, nKind);
        pItem->CreateFromJson(this, &tmpl);
        pItem->m_pNode = nullptr;  // the template goes
        m_lstChild.push_back(pItem);
    }
    tmpl.m_pParent = nullptr;
    ArrangeItems();
    return BV_OK;
}

int32_t CViewDavaBookList::ArrangeItems()
{
    const float fS = Scale(m_pInst);
    // Positions are worked out in unscaled layout units, so the pixel width is divided by the
    // scale: 1500 pixels at 1.5 are 1000 units. A width of 0 means the list has not been laid out
    // yet.
    const int32_t nW = int32_t(GetWidth() / fS);
    if (nW == 0)
        return BV_ERR_STATE;
    const int32_t nStep = m_nChildWidth + m_nChildSpace;
    const int32_t nX0 = int32_t(m_nChildSpace * fS * 0.5f);
    m_nColumns = 0;
    if (m_bHorizontal) {
        int32_t i = 0;
        for (CViewBase* pItem : m_lstChild) {
            pItem->m_fLeft = float(nX0 + i * nStep);
            pItem->m_fTop = 0.0f;
            pItem->m_fWidth = float(m_nChildWidth);
            pItem->m_fHeight = float(m_nChildHeight);
            ++i;
        }
    } else {
        // Width 1000 with entries of 230 and a space of 20 gives a step of 250 and 4 columns. At
        // least one column is kept, which also protects the division below. Each cell is then 250
        // wide and its entry 210, as the space is taken off twice.
        const int32_t n = nStep > 0 ? nW / nStep : 0;
        m_nColumns = n >= 2 ? n : 1;
        const int32_t nCellW = nW / m_nColumns;
        int32_t x = nX0, y = 0;
        for (CViewBase* pItem : m_lstChild) {
            pItem->m_fLeft = float(x);
            pItem->m_fTop = float(y);
            pItem->m_fWidth = float(nCellW - 2 * m_nChildSpace);
            pItem->m_fHeight = float(m_nChildHeight);
            x += nCellW;
            // With those numbers at scale 1, x runs 10, 260, 510, 760; the next value, 1010, is
            // past 1000 and starts a new row.
            if (x > nW) {
                x = nX0;
                y += m_nChildSpace + m_nChildHeight;
            }
        }
    }
    // The base layout turns the values just set into m_rcView, which the content height below
    // reads from the last entry.
    CViewDavaBase::Layout();
    const int32_t nCount = int32_t(m_lstChild.size());
    if (m_bHorizontal) {
        // The row's length plus a quarter step of slack, but never less than the list itself. Five
        // entries with a step of 250 at scale 1 give 1250 + 62.5, cut to 1312.
        m_rcContent = {0, 0, std::max(GetWidth(), int32_t(nCount * nStep * fS + nStep * fS * 0.25f)), GetHeight()};
        m_nContentWidth = m_rcContent.right;
    } else {
        // A vertical list draws only a band: its own height plus two entries, for example 600 + 2
        // * 150 = 900 at scale 1. The full length is kept apart in m_nContentHeight, which ends
        // half an entry below the last one.
        m_rcContent = {0, 0, GetWidth(), int32_t(GetHeight() + 2 * m_nChildHeight * fS)};
        m_nContentHeight = m_lstChild.empty() ? m_rcContent.bottom
                                              : int32_t(m_lstChild.back()->m_rcView.bottom + m_nChildHeight * fS * 0.5f);
    }
    Invalidate(1, nullptr);
    return BV_OK;
}

int32_t CViewDavaBookList::EntryHeight()
{
    return m_lstChild.empty() ? int32_t(m_nChildHeight * Scale(m_pInst)) : m_lstChild.front()->GetHeight();
}

int32_t CViewDavaBookList::BandTop()
{
    const int32_t nH = EntryHeight();
    // The offset rounded down to whole entry heights: with entries of 150, an offset of 340 gives
    // 300. Scrolling within one entry height therefore leaves the band where it is. A horizontal
    // list has its whole row in the texture and needs no band.
    return m_bHorizontal || nH <= 0 ? 0 : std::max(0, m_nScrollY) / nH * nH;
}

int32_t CViewDavaBookList::AdjustChildRect(CViewBase*, BVRect* pRect)
{
    if (pRect != nullptr)
        CViewUtil::OffsetRect(0, -BandTop(), pRect);
    return BV_OK;
}

bool CViewDavaBookList::BandChanged()
{
    // The size comparison must come before the loop. When the counts differ, bChanged is already
    // true and m_lstRenderedMarks is not indexed past its end.
    bool bChanged = m_bRedraw != 0 || m_nScrollX != m_nRenderedX || m_nScrollY != m_nRenderedY ||
                    m_lstRenderedMarks.size() != m_lstChild.size();
    for (size_t i = 0; i < m_lstChild.size() && !bChanged; ++i)
        bChanged = m_lstChild[i]->m_bRedraw != 0 || Marks(m_lstChild[i]) != m_lstRenderedMarks[i];
    return bChanged;
}

void CViewDavaBookList::RenderBand(int32_t nA, int64_t nB, int32_t nLayer)
{
    // Cleared first: a picture still on its way marks the list again while it draws.
    m_bRedraw = 0;
    // Offsets and marks are noted as they are at this rendering; BandChanged compares against them
    // on the next draw.
    m_nRenderedX = m_nScrollX;
    m_nRenderedY = m_nScrollY;
    m_lstRenderedMarks.clear();
    for (CViewBase* pChild : m_lstChild) {
        pChild->m_bRedraw = 0;
        m_lstRenderedMarks.push_back(Marks(pChild));
    }
    const BVRect rcContent{0, 0, m_rcContent.right, m_rcContent.bottom};
    if (m_bFill == 1)
        m_pDraw->FillRect(&rcContent, &m_clrFill, 0.0f);
    if (!m_strText.empty()) {
        const BVRect rcText{0, 0, GetWidth(), GetHeight()};
        m_pDraw->DrawText(m_strText.c_str(), m_nTextHeight, &rcText, &m_clrText, 34);
    }
    for (size_t i = 0; i < m_lstChild.size(); ++i)
        m_lstChild[i]->Draw(nA, nB, nLayer);
    ++m_nRenders;
}

int32_t CViewDavaBookList::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible() || m_nLayer != nLayer)
        return BV_OK;
    BVRect rc;
    GetScreenRect(&rc);
    m_rcScreen = rc;
    if (m_pDraw != nullptr && m_rcContent.right > 0 && m_rcContent.bottom > 0) {
        // The band holds whole entries: the rest of the offset moves the part shown.
        BVRect rcSource{0, 0, GetWidth(), GetHeight()};
        // A row moves by its full offset. A grid moves by what the band top leaves over: offset
        // 340 less 300 shows the band from 40 down.
        if (m_bHorizontal)
            CViewUtil::OffsetRect(m_nScrollX, 0, &rcSource);
        else
            CViewUtil::OffsetRect(0, std::max(0, m_nScrollY) - BandTop(), &rcSource);
        const BVRect rcContent{0, 0, m_rcContent.right, m_rcContent.bottom};
        const BVColor clrNone{0.0f, 0.0f, 0.0f, 0.0f};
        DrawThroughTexture(rc, rcContent, rcSource, BandChanged(), &clrNone,
                           [&] { RenderBand(nA, nB, nLayer); });
    }
    DrawArrows();
    return BV_OK;
}

int32_t CViewDavaBookList::DrawArrows()
{
    if (m_pDraw == nullptr || m_pMssg == nullptr)
        return BV_OK;
    BVRect r;
    GetScreenRect(&r);
    const int32_t nPx = m_pMssg->m_nLastX, nPy = m_pMssg->m_nLastY;
    // Arrows appear only while the pointer is over the list, and each one only if there is content
    // left in its direction.
    if (nPx < r.left || nPx >= r.right || nPy < r.top || nPy >= r.bottom)
        return BV_OK;
    const float s = Scale(m_pInst);
    const int32_t cy = (r.top + r.bottom) / 2, cx = (r.left + r.right) / 2;
    const int32_t n12 = int32_t(12 * s), n24 = int32_t(24 * s), n20 = int32_t(20 * s), n40 = int32_t(40 * s);
    if (m_bHorizontal) {
        if (m_nScrollX > 0) {
            BVRect rc{r.left, cy - n12, r.left + n24, cy - n12 + n24};
            m_pDraw->DrawSvg("viewDava_Left", &rc, -100);
        }
        // With a width of 800 and content of 1312, this arrow stays until the offset reaches 512.
        if (GetWidth() + m_nScrollX < m_rcContent.right) {
            BVRect rc{r.right - n24, cy - n12, r.right, cy - n12 + n24};
            m_pDraw->DrawSvg("viewDava_Right", &rc, -100);
        }
    } else {
        if (m_nScrollY > 0) {
            BVRect rc{cx - n20, r.top, cx - n20 + n40, r.top + n24};
            m_pDraw->DrawSvg("viewDava_Up", &rc, -100);
        }
        if (GetHeight() + m_nScrollY < ScrollExtentY()) {
            BVRect rc{cx - n20, r.bottom - n24, cx - n20 + n40, r.bottom};
            m_pDraw->DrawSvg("viewDava_Down", &rc, -100);
        }
    }
    return BV_OK;
}

int32_t CViewDavaBookList::onMouseDown(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!IsVisible() || !bHit)
        return BV_ERR_NOTHANDLED;
    // The horizontal anchor is set only when the row is wider than the list. onMouseMove takes a
    // negative anchor to mean that there is nothing to drag.
    if (m_bHorizontal && m_rcContent.right > GetWidth())
        m_nDragAnchorX = m_nScrollX;
    // Vertical movement over a row belongs to the page, so the page's anchor is set instead of the
    // row's own.
    CViewBase* pVert = m_bHorizontal && m_pParent != nullptr ? m_pParent : this;
    pVert->m_nDragAnchorY = pVert->m_nScrollY;
    m_sampler.Begin(nX, nY);
    // A new press stops a fling that is still running.
    m_lstFlingSteps.clear();
    m_bFling = false;
    return BV_OK;
}

int32_t CViewDavaBookList::onMouseMove(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!IsVisible() || !bHit || m_pMssg == nullptr)
        return BV_ERR_NOTHANDLED;
    Invalidate(1, nullptr);
    const bool bHeld = m_pMssg->m_bButtonHeld != 0;
    if (bHeld)
        m_sampler.AddPoint(nX, nY);
    const int32_t nPressX = m_pMssg->m_nPressX, nPressY = m_pMssg->m_nPressY;
    if (m_bHorizontal) {
        if (std::abs(nY - nPressY) > std::abs(nX - nPressX))
            return BV_ERR_NOTHANDLED;  // the page scrolls
        if (bHeld && m_nDragAnchorX >= 0) {
            // The content follows the pointer: anchor 100, pressed at 500 and now at 420 gives
            // 180. The next line stops it at the end of the row.
            int32_t nOff = std::max(0, m_nDragAnchorX + nPressX - nX);
            nOff = std::min(nOff, std::max(0, m_rcContent.right - GetWidth()));
            m_nScrollX = nOff;
        }
        return BV_OK;
    }
    if (bHeld) {
        int32_t nOff = m_nDragAnchorY + nPressY - nY;
        // The upper limit is applied first and 0 last, so content shorter than the list, whose
        // limit is negative, stays at the top.
        nOff = std::min(nOff, ScrollExtentY() - GetHeight());
        m_nScrollY = std::max(0, nOff);
    }
    return BV_OK;
}

int32_t CViewDavaBookList::onMouseUp(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!IsVisible())
        return BV_ERR_NOTHANDLED;
    // Done before the hit test, so releasing the button outside the list ends the drag as well.
    m_nDragAnchorX = -1;
    m_sampler.End();
    m_lstFlingSteps = m_sampler.m_lstSamples;
    if (!bHit || m_pMssg == nullptr)
        return BV_ERR_NOTHANDLED;
    const int32_t nPressX = m_pMssg->m_nPressX, nPressY = m_pMssg->m_nPressY;
    const float fS = Scale(m_pInst);
    if (m_pMssg->MovedFromPress(nX, nY)) {
        if (std::abs(nY - nPressY) > std::abs(nX - nPressX)) {
            m_bFling = true;
            return BV_OK;
        }
        if (m_pParent != nullptr) {
            // The first selected view of the page gets the focus before the key is sent, so the
            // key acts from there.
            for (CViewBase* pView : m_pParent->m_lstFocus) {
                if (pView->m_bSelected) {
                    pView->SetFocus(1);
                    break;
                }
            }
            // A sideways drag counts only when it is longer than one entry: with entries of 200 at
            // scale 1.5 that is more than 300 pixels. Dragging right sends the left key, dragging
            // left the right key.
            if (nX - nPressX > m_nChildWidth * fS)
                m_pParent->SendKeyUp(BV_VK_LEFT, 0);
            else if (nX - nPressX < -m_nChildWidth * fS)
                m_pParent->SendKeyUp(BV_VK_RIGHT, 0);
        }
        return BV_OK;
    }
    BVRect rc;
    GetScreenRect(&rc);
    int32_t x = nX - rc.left, y = nY - rc.top;
    // Book rows test m_rcDrawn, which only DrawBook sets. Lesson entries are drawn by DrawLesson
    // and go through the m_rcView test further down.
    if (m_bHorizontal && !m_bLessonList) {
        x += m_nScrollX;
        y += m_pParent != nullptr ? m_pParent->m_nScrollY : 0;
        for (CViewBase* pChild : m_lstChild) {
            CViewDavaBookItem* pItem = static_cast<CViewDavaBookItem*>(pChild);
            const BVRect& r = pItem->m_rcDrawn;
            if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) {
                StudyBook(pItem);
                Invalidate(1, nullptr);
                break;
            }
        }
        return BV_OK;
    }
    x += m_nScrollX;
    y += m_nScrollY;
    for (CViewBase* pChild : m_lstChild) {
        const BVRect& r = pChild->m_rcView;
        if (x < r.left || x >= r.right || y < r.top || y >= r.bottom)
            continue;
        for (CViewBase* pSub : pChild->Children()) {
            const BVRect& b = pSub->m_rcView;
            // A button's rect is measured from its entry: an entry at 260 with a button at 20 puts
            // the button's left edge at 280.
            if (pSub->m_nKind == BV_VIEW_BTTN && x >= r.left + b.left && x < r.left + b.right &&
                y >= r.top + b.top && y < r.top + b.bottom) {
                // A disabled button still uses up the click, so the entry behind it is not opened.
                if (!pSub->m_bDisabled)
                    pSub->Click(0);
                return BV_OK;
            }
        }
        // On the lessons page a click beside the buttons does nothing; elsewhere it opens the
        // level.
        if (PageKey() != "viewDavaTech") {
            StudyBook(static_cast<CViewDavaBookItem*>(pChild));
            Invalidate(1, nullptr);
        }
        break;
    }
    return BV_OK;
}

int32_t CViewDavaBookList::onMouseWheel(int32_t, int32_t, int32_t nDelta, bool bHit)
{
    // A row declines the wheel, and so does a grid that fits its height.
    if (m_bHorizontal || ScrollExtentY() <= GetHeight() || !bHit)
        return BV_ERR_NOTHANDLED;
    // Only the sign of the delta counts: each event moves one fixed step, upwards for zero or
    // more.
    if (nDelta >= 0)
        m_nScrollY = std::max(0, m_nScrollY - m_nWheelStep);
    else
        m_nScrollY = std::min(ScrollExtentY() - GetHeight(), m_nScrollY + m_nWheelStep);
    Invalidate(1, nullptr);
    return BV_OK;
}

int32_t CViewDavaBookList::FlingStep()
{
    if (!m_bFling)
        return BV_OK;
    // The recorded mouse movements are replayed one per call, and the fling ends when a single
    // sample is left.
    if (m_lstFlingSteps.size() <= 1) {
        m_bFling = false;
        return BV_OK;
    }
    const BVMouseSample step = m_lstFlingSteps.front();
    m_lstFlingSteps.erase(m_lstFlingSteps.begin());
    if (m_bHorizontal) {
        m_nScrollX -= step.nX;
        if (m_nScrollX <= 0 || GetWidth() + m_nScrollX > m_rcContent.right)
            m_bFling = false;
        m_nScrollX = std::max(0, m_nScrollX);
        if (m_rcContent.right > GetWidth())
            m_nScrollX = std::min(m_nScrollX, m_rcContent.right - GetWidth());
    } else {
        m_nScrollY -= step.nY;
        // The end is checked before the start, so a grid shorter than its list, which gets a
        // negative offset here, is put back to 0 just below.
        if (m_nScrollY + GetHeight() > ScrollExtentY()) {
            m_nScrollY = ScrollExtentY() - GetHeight();
            m_bFling = false;
        }
        if (m_nScrollY < 0) {
            m_nScrollY = 0;
            m_bFling = false;
        }
    }
    Invalidate(1, nullptr);
    return BV_OK;
}

CViewDavaBookItem* CViewDavaBookList::ItemAt(int32_t nX, int32_t nY)
{
    if (m_lstChild.empty() || (m_pInst != nullptr && m_pInst->m_nTopLayer > m_nLayer))
        return nullptr;
    // The point (0, 0) is a special case that asks for the first entry, whatever is on screen
    // there.
    if (nX == 0 && nY == 0)
        return static_cast<CViewDavaBookItem*>(m_lstChild.front());
    BVRect rc;
    GetScreenRect(&rc);
    int32_t x = nX - rc.left, y = nY - rc.top;
    if (m_bHorizontal) {
        x += m_nScrollX;
        y += m_pParent != nullptr ? m_pParent->m_nScrollY : 0;
    } else {
        y += m_nScrollY;
    }
    for (CViewBase* pChild : m_lstChild) {
        CViewDavaBookItem* pItem = static_cast<CViewDavaBookItem*>(pChild);
        const BVRect& r = pItem->m_rcDrawn;
        if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom)
            return pItem;
    }
    return nullptr;
}

int32_t CViewDavaBookList::StudyBook(CViewDavaBookItem* pItem)
{
    if (pItem == nullptr || pItem->m_pRecord == nullptr)
        return BV_ERR_BADARG;
    CJsonNode* pRec = pItem->m_pRecord;
    CViewBase* pLessonView = FindPage(kLessonPage);
    IDavaLessonPage* pLesson = dynamic_cast<IDavaLessonPage*>(pLessonView);
    IDavaMainHost* pMain = MainHost();
    if (pLessonView != nullptr)
        pLessonView->SetVisible(1);
    // The category page is hidden only if it is not the lesson page itself, which was shown just
    // above.
    if (pMain != nullptr && pMain->GetCatePage() != nullptr && pMain->GetCatePage() != pLessonView)
        pMain->GetCatePage()->SetVisible(0);
    const std::string strName = JsonText(pRec, "name"), strLevel = JsonText(pRec, "level");
    // Set before anything opens, because UpdateStudyFile reads the current book and level back
    // from the host.
    if (IDavaBookHost* pBook = BVGetBookHost())
        pBook->SetCurrentBook(strName, int32_t(bvbook::Number(pRec, "level")));
    std::string strUrl = JsonText(pRec, "url");
    const std::string strPage = PageKey();
    if (m_strName == "viewBookListStudy") {
        if (pLessonView != nullptr)
            pLessonView->SetVisible(1);
        const std::string strFile = JsonText(pRec, "file");
        if (!strFile.empty())
            strUrl = strFile;
        // A file that starts with "dava" is opened by the list page, so the lesson page shown
        // earlier is hidden again.
        if (strUrl.compare(0, 4, "dava") == 0) {
            if (CViewBase* pWnd = FindPage(kListPage))
                pWnd->OpenFile(strUrl.c_str(), 1);
            if (pLessonView != nullptr)
                pLessonView->SetVisible(0);
        } else {
            bvbook::OpenInLesson(pLesson, strUrl);
        }
    } else if (strPage == "viewDavaBook") {
        const std::string strHead = strUrl.substr(0, 4);
        if (strHead == "open" || strHead == "play")
            bvbook::OpenInLesson(pLesson, strUrl);
        else if (bvbook::SafeServerPath(strUrl) && pLesson != nullptr)
            pLesson->OpenItem(strUrl.c_str(), true);
        if (m_pMainView != nullptr)
            m_pMainView->Layout();
    } else if (strPage == "viewDavaTech") {
        HandleRequest(strUrl.c_str());
        // Requests that start with "dava" end here, without a study record being written.
        if (strUrl.compare(0, 4, "dava") == 0)
            return BV_OK;
    }
    // In the study list strUrl may by now be the resumed file, so that file is what the record
    // keeps. The row is looked up once, without retries.
    bvbook::WriteStudy(m_pInst, strName, strLevel, strUrl, false);
    return BV_OK;
}

// ---- entry ------------------------------------------------------------------

CViewDavaBookItem::CViewDavaBookItem(CViewInst* pInst, CJsonNode* pRecord, int32_t nKind)
    : CViewDavaBase(pInst), m_pRecord(pRecord), m_nItemKind(nKind)
{
    m_nKind = BV_VIEW_ITEM;
}

int32_t CViewDavaBookItem::Layout()
{
    return CViewBase::Layout();
}

int32_t CViewDavaBookItem::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewDavaBase::CreateFromJson(pParent, pNode);
    m_pList = pParent;
    // The presence of "nameChinese" decides, not its content: an empty one still wins over
    // "dispName".
    m_strText = m_pRecord != nullptr && m_pRecord->FindItem("nameChinese") != nullptr
                    ? JsonText(m_pRecord, "nameChinese")
                    : JsonText(m_pRecord, "dispName");
    std::string strThumb = JsonText(m_pRecord, "thumb");
    // Backslashes are removed first because SafeServerPath refuses any path that contains one:
    // "img\/a.png" becomes "img/a.png". A path that is still refused leaves the entry without a
    // thumb.
    strThumb.erase(std::remove(strThumb.begin(), strThumb.end(), '\\'), strThumb.end());
    m_strThumb = strThumb.empty() || bvbook::SafeServerPath(strThumb) ? strThumb : std::string();
    CJsonNode* pTmplParent = pNode != nullptr ? pNode->GetParent() : nullptr;
    CJsonNode* pTmpl = pTmplParent != nullptr ? pTmplParent->FindNode("viewBookListItem") : nullptr;
    if (pTmpl == nullptr)
        return BV_OK;
    ReadProperties(pParent, pTmpl);
    if (CJsonNode* pThumb = pTmpl->FindNode("viewImageThumb")) {
        if (!m_strThumb.empty())
            pThumb->SetItem("imageFile", m_strThumb.c_str());
    }
    // The template node is shared by the list's entries, so the name must be written before
    // CreateChildren builds the views from it.
    if (CJsonNode* pName = pTmpl->FindNode("viewTextItemName"))
        pName->SetItem("textName", m_strText.c_str());
    CreateChildren(pTmpl);
    CViewDavaBookList* pList = dynamic_cast<CViewDavaBookList*>(pParent);
    if (pList != nullptr && pList->m_strName == "viewTechListOnSale") {
        // The comparison with this keeps the entry's own text, which holds the level's name, from
        // being overwritten.
        if (CViewBase* pDisp = FindView("viewTextDisp"); pDisp != nullptr && pDisp != this)
            pDisp->m_strText = JsonText(m_pRecord, "description");
        const std::string strPrice = JsonText(m_pRecord, "price");
        CViewBase* pPrice = FindView("viewTextPriceNum");
        if (!strPrice.empty() && pPrice != nullptr && pPrice != this)
            pPrice->m_strText = strPrice + ".00";
    }
    return BV_OK;
}

bool CViewDavaBookItem::IsVisible()
{
    if (!CViewDavaBase::IsVisible())
        return false;
    CViewDavaBookList* pList = dynamic_cast<CViewDavaBookList*>(m_pList);
    if (pList != nullptr && pList->m_bHorizontal) {
        // The rect lies in the list's content; what shows is the list's width
        // from the offset, cut at the main view's right edge.
        BVRect rcList;
        pList->GetScreenRect(&rcList);
        int32_t nRight = rcList.right;
        if (m_pMainView != nullptr) {
            BVRect rcMain;
            m_pMainView->GetScreenRect(&rcMain);
            nRight = std::min(nRight, rcMain.right);
        }
        // Content coordinates become positions within the shown part: an entry from 230 to 430 at
        // offset 300 lies at -70 to 130 and is partly visible.
        const int32_t nLeft = m_rcView.left - pList->m_nScrollX, nEnd = m_rcView.right - pList->m_nScrollX;
        return nEnd > 0 && nLeft < nRight - rcList.left;
    }
    // A grid compares in content coordinates: at offset 340 and height 600, entries that touch the
    // range 340 to 940 count as visible.
    if (m_pList != nullptr)
        return m_rcView.bottom >= m_pList->m_nScrollY && m_rcView.top <= m_pList->m_nScrollY + m_pList->GetHeight();
    return true;
}

int32_t CViewDavaBookItem::AdjustChildRect(CViewBase*, BVRect* pRect)
{
    // Only a book list draws a band of whole entries; the home tiles container
    // shows its texture at the full offset, so its tiles stay where they are.
    CViewDavaBookList* pList = dynamic_cast<CViewDavaBookList*>(m_pList);
    if (pRect != nullptr && pList != nullptr)
        CViewUtil::OffsetRect(0, -pList->BandTop(), pRect);
    return BV_OK;
}

int32_t CViewDavaBookItem::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible())
        return BV_OK;
    // Kind 0 is a book and kind 1 a lesson, as LoadItems passes them; other kinds draw nothing.
    if (m_nItemKind == 0)
        return DrawBook(nA, nB, nLayer);
    if (m_nItemKind == 1)
        return DrawLesson(nA, nB, nLayer);
    return BV_OK;
}

int32_t CViewDavaBookItem::DrawBook(int32_t nA, int64_t nB, int32_t nLayer)
{
    CViewBase::Draw(nA, nB, nLayer);
    // Kept for the hit tests in ItemAt and onMouseUp. An entry that is not drawn keeps the rect of
    // its last drawing.
    m_rcDrawn = m_rcView;
    return BV_OK;
}

int32_t CViewDavaBookItem::DrawLesson(int32_t nA, int64_t nB, int32_t nLayer)
{
    return CViewBase::Draw(nA, nB, nLayer);
}

int32_t CViewDavaBookItem::DispatchInput(int32_t, int32_t)
{
    // Entries decline input here; the list finds the clicked entry itself in its onMouseUp.
    return BV_ERR_NOTHANDLED;
}

int32_t CViewDavaBookItem::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    return CViewDavaBase::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewDavaBookItem::onMouseMove(int32_t, int32_t, int32_t, bool bHit)
{
    if (!IsVisible() || !bHit)
        return BV_ERR_NOTHANDLED;
    if (m_pList != nullptr)
        m_pList->Invalidate(1, nullptr);
    return BV_OK;
}

int32_t CViewDavaBookItem::onMouseUp(int32_t, int32_t, int32_t, bool bHit)
{
    if (!IsVisible() || !bHit)
        return BV_ERR_NOTHANDLED;
    onCommand(this, "OnSelectItem", 0, nullptr, nullptr);
    return BV_OK;
}
