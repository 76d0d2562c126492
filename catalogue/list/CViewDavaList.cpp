/*
 * Shows a catalogue of scores as a scrolling grid of rows, taken from a fresh cache file or else
 * from a download. CreateFromJson starts the loading, OnData swaps in a downloaded document, and
 * onTick builds the rows once a catalogue is there. Rows keep pointers into the catalogue
 * document, so a replaced document is retired and freed only after its rows are deleted. Each row
 * draws into its own texture and the list draws the rows near the scroll offset into another,
 * which Draw copies from with an offset inside the first row. Clicks, drags, flings and page
 * buttons all work on m_nScrollY, and a click on a row's open area ends in OpenRow.
 */
#include "catalogue/list/CViewDavaList.h"

#include "catalogue/CDavaCache.h"
#include "catalogue/CDavaQuery.h"
#include "catalogue/IDavaPages.h"
#include "catalogue/list/BVDavaRows.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/CViewDraw.h"
#include "media/net/BVDownData.h"
#include "media/net/CDownHttpMng.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

constexpr const char* kScorePage = "viewDavaView";

// The right and bottom edges are excluded, so neighbouring rows never both claim a point and an
// empty rectangle contains none.
bool Inside(const BVRect& rc, int32_t nX, int32_t nY)
{
    return nX >= rc.left && nX < rc.right && nY >= rc.top && nY < rc.bottom;
}

}  // namespace

// ---- row --------------------------------------------------------------------

CViewDavaListItem::CViewDavaListItem(CViewInst* pInst, CJsonNode* pRow) : CViewDavaBase(pInst), m_pRow(pRow)
{
    m_bBlockInput = 0;
}

CViewDavaListItem::~CViewDavaListItem()
{
    ReleaseTexture();
}

CViewDavaList* CViewDavaListItem::List()
{
    return dynamic_cast<CViewDavaList*>(m_pParent);
}

// Builds the row in two stages: first from the small temporary node made by BuildRows, then from
// the template among the list node's children. The template is shared by all rows, so this row's
// values are written into it just before CreateChildren reads it. Without a template or a
// catalogue row, the item stays a plain view.
int32_t CViewDavaListItem::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewDavaBase::CreateFromJson(pParent, pNode);
    const std::string strThumb = DavaRowText(m_pRow, "thumb");
    // A thumb that could leave the documents folder gets no picture.
    m_strThumb = DavaSafeName(strThumb) ? "dava/" + strThumb : std::string();
    CJsonNode* pTemp = nullptr;
    if (pParent != nullptr && pParent->m_pNode != nullptr) {
        for (CJsonNode* pChild : pParent->m_pNode->Children()) {
            if (pChild->GetName() == kTemplate)
                pTemp = pChild;
        }
    }
    if (pTemp == nullptr || m_pRow == nullptr)
        return BV_OK;
    // ReadProperties may replace the name with the template's, so the name is kept aside.
    const std::string strName = m_strName;
    ReadProperties(pParent, pTemp);
    m_strName = strName;  // the row keeps the score's name
    DavaSetTemplate(pTemp, "viewImageThumb", "imageFile", m_strThumb);
    static const char* const kTexts[][2] = {
        {"viewTextName", "name"},       {"viewTextArtist", "artist"},   {"viewTextBeatNote", "beat"},
        {"viewTextBpm", "bpm"},         {"viewTextDur", "dur"},         {"viewTextBars", "bars"},
        {"viewTextLevel_1", "level_1"}, {"viewTextLevel_2", "level_2"}, {"viewTextLevel_3", "level_3"},
        {"viewTextInfo", "info"}};
    for (const auto& entry : kTexts)
        DavaSetTemplate(pTemp, entry[0], "textName", DavaRowText(m_pRow, entry[1]));
    CreateChildren(pTemp);
    static const char* const kMarks[][2] = {
        {"viewBaseMusic", "music"}, {"viewBaseDrum", "drum"}, {"viewBaseVoice", "voice"}};
    for (const auto& mark : kMarks) {
        // A mark stays visible only for a number above 0. A missing member or a text without a
        // number reads as 0 and hides the mark.
        if (DavaRowNumber(m_pRow, mark[1]) > 0.0)
            continue;
        for (CViewBase* pChild : m_lstChild) {
            if (pChild->m_strName == mark[0])
                pChild->SetVisible(0);
        }
    }
    return BV_OK;
}

// Records where the two clickable children ended up, so it must come after the base layout has
// placed them. A missing child leaves an empty rectangle, which HitsOpenArea never matches.
int32_t CViewDavaListItem::Layout()
{
    CViewDavaBase::Layout();
    m_rcThumb = BVRect{0, 0, 0, 0};
    m_rcRight = BVRect{0, 0, 0, 0};
    for (CViewBase* pChild : m_lstChild) {
        if (pChild->m_strName == "viewImageThumb")
            m_rcThumb = pChild->m_rcView;
        else if (pChild->m_strName == "viewBttnRight")
            m_rcRight = pChild->m_rcView;
    }
    return BV_OK;
}

// Takes a point in the list's content coordinates, the same system as m_rcView, and makes it
// relative to the row, because the child rectangles start at the row's corner.
bool CViewDavaListItem::HitsOpenArea(int32_t nX, int32_t nY)
{
    const int32_t nLocalX = nX - m_rcView.left, nLocalY = nY - m_rcView.top;
    return Inside(m_rcThumb, nLocalX, nLocalY) || Inside(m_rcRight, nLocalX, nLocalY);
}

// On top of its own flag, a row counts as visible only while it touches the list's window. With an
// offset of 500 and a list height of 400, that means a bottom of at least 500 and a top of at most
// 900.
bool CViewDavaListItem::IsVisible()
{
    if (!CViewBase::IsVisible())
        return false;
    CViewBase* pList = m_pParent;
    if (pList == nullptr)
        return true;
    const int32_t nTop = pList->m_nScrollY;
    return m_rcView.bottom >= nTop && m_rcView.top <= nTop + pList->GetHeight();
}

// Moves a rectangle from content coordinates into the list's texture, whose first line stands for
// BandTop.
void CViewDavaListItem::Shift(BVRect* pRect)
{
    CViewDavaList* pList = List();
    if (pList != nullptr)
        CViewUtil::OffsetRect(0, -pList->BandTop(), pRect);
}

// The same child needs two positions: relative to the row while the row fills its own texture, and
// relative to the band at other times. m_bRendering tells the two apart, so it must be set just
// around RenderContent.
int32_t CViewDavaListItem::AdjustChildRect(CViewBase*, BVRect* pRect)
{
    if (m_bRendering)
        CViewUtil::OffsetRect(-m_rcView.left, -m_rcView.top, pRect);  // into the row's own texture
    else
        Shift(pRect);
    return BV_OK;
}

int32_t CViewDavaListItem::RenderContent(int32_t nA, int64_t nB, int32_t nLayer)
{
    const BVRect rcOwn{0, 0, GetWidth(), GetHeight()};
    if (m_bFill == 1)
        m_pDraw->FillRect(&rcOwn, &m_clrFill, float(m_nArcRadius));
    for (size_t i = 0; i < m_lstChild.size(); ++i)
        m_lstChild[i]->Draw(nA, nB, nLayer);
    // The border comes last so that the children cannot cover it.
    if (m_nBorderWidth > 0)
        m_pDraw->DrawBorder(&rcOwn, m_nBorderWidth, &m_clrBorder, float(m_nArcRadius));
    return BV_OK;
}

int32_t CViewDavaListItem::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible() || m_pDraw == nullptr)
        return BV_OK;
    BVRect rc;
    CViewBase::GetScreenRect(&rc, nullptr);
    Shift(&rc);
    const BVRect rcOwn{0, 0, GetWidth(), GetHeight()};
    // The row is drawn anew when it was marked, when it has no texture yet, or on every
    // kRenderEvery-th draw, which picks up changes nobody announced. The counter only advances
    // when the first two conditions are false.
    const bool bRender = m_bRedraw || m_nTexture == 0 || ++m_nDrawCount % CViewDavaList::kRenderEvery == 0;
    DrawThroughTexture(rc, rcOwn, rcOwn, bRender, &m_clrFill, [&] {
        m_bRendering = 1;
        RenderContent(nA, nB, nLayer);
        m_bRendering = 0;
        m_bRedraw = 0;
        ++m_nRenders;
    });
    m_rcScreen = rc;
    return BV_OK;
}

// ---- list -------------------------------------------------------------------

CViewDavaList::CViewDavaList(CViewInst* pInst) : CViewDavaBase(pInst), m_pCatalogueDoc(new CDornJson)
{
    // A starting value; RowLayout replaces it with half the height of a real row.
    m_nWheelStep = 48;
}

CViewDavaList::~CViewDavaList()
{
    // Queued downloads hold this list as their receiver, so they are withdrawn before anything is
    // torn down.
    if (m_pInst != nullptr && m_pInst->m_pDownMng != nullptr)
        m_pInst->m_pDownMng->RemoveTasks(this);
    // Rows point into the catalogue: they go first.
    DeleteChildren();
    ReleaseTexture();
}

std::string CViewDavaList::CachePath() const
{
    return m_pInst != nullptr ? m_pInst->m_strDataFolder + kCacheFile : std::string();
}

// m_nRowHeight is unscaled, while scroll offsets and view rectangles are scaled, so code that
// mixes them goes through this method.
int32_t CViewDavaList::RowHeight() const
{
    return int32_t(m_nRowHeight * m_fScale);
}

// Rounds the offset down to the start of a row: an offset of 250 with rows of 80 gives 240. The
// list's texture begins there, and Draw skips the remaining 10.
int32_t CViewDavaList::BandTop() const
{
    const int32_t nRow = RowHeight();
    return nRow > 0 ? m_nScrollY - m_nScrollY % nRow : m_nScrollY;
}

std::vector<CViewDavaListItem*> CViewDavaList::Rows() const
{
    std::vector<CViewDavaListItem*> lst;
    for (CViewBase* pChild : m_lstChild) {
        if (CViewDavaListItem* pRow = dynamic_cast<CViewDavaListItem*>(pChild))
            lst.push_back(pRow);
    }
    return lst;
}

int32_t CViewDavaList::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewDavaBase::CreateFromJson(pParent, pNode);
    m_bOwnCoords = 1;
    m_bBlockInput = 0;
    // The pointers are cleared first so that buttons from an earlier creation are not kept when
    // the new node has none.
    m_pBttnPrev = nullptr;
    m_pBttnNext = nullptr;
    for (CViewBase* pChild : m_lstChild) {
        if (pChild->m_strName == "viewBttnPrevPage")
            m_pBttnPrev = pChild;
        else if (pChild->m_strName == "viewBttnNextPage")
            m_pBttnNext = pChild;
    }
    // The score page may not exist yet at this point, so BuildRows and OpenRow look for it again
    // while the pointer is null.
    if (m_pScorePage == nullptr)
        m_pScorePage = dynamic_cast<IDavaScorePage*>(FindPage(kScorePage));
    if (pNode != nullptr) {
        if (CJsonItem* pItem = pNode->FindItem("childHeight"))
            m_nRowHeight = int32_t(ParseNumber(pItem->GetValue().c_str()));
        if (CJsonItem* pItem = pNode->FindItem("childSpace"))
            m_nRowSpace = int32_t(ParseNumber(pItem->GetValue().c_str()));
    }
    LoadCatalogue();
    return BV_OK;
}

// Uses the cache if it is fresh and holds a "list" node; otherwise it drops the document and
// queues a download. The method does not wait for the answer: m_pCatalogue stays null until OnData
// sets it, and BuildRows makes no rows meanwhile.
void CViewDavaList::LoadCatalogue()
{
    const std::string strPath = CachePath();
    // The path is empty when there is no m_pInst, so this return also protects the uses of m_pInst
    // below.
    if (strPath.empty())
        return;
    if (CDavaCache::Load(strPath, *m_pCatalogueDoc) == CDavaCache::kFresh) {
        CJsonNode* pRoot = m_pCatalogueDoc->GetRoot();
        CJsonNode* pList = pRoot != nullptr ? pRoot->FindNode("list") : nullptr;
        if (pList != nullptr) {
            m_pCatalogue = pList;
            return;
        }
    }
    // A stale cache is not shown meanwhile.
    m_pCatalogueDoc.reset(new CDornJson);
    m_pCatalogue = nullptr;
    CDownHttpMng* pMng = m_pInst->m_pDownMng;
    const std::string strUser = m_pInst->m_strUserId;
    CDavaQuery query(m_pInst->m_strDbBase, "dbfind.php", "dava_list");
    query.Param("user", strUser).Param("order", "daily DESC");
    if (pMng == nullptr || !query.Ok())
        return;
    BVDownTask* pTask = new BVDownTask;
    pTask->strUrl = query.Url();
    pTask->strPath = kCacheFile;  // the target name tells the answer apart
    pTask->pRecv = this;
    // Once queued, the task is freed by OnData. If the manager refuses it, it has to be deleted
    // here.
    if (pMng->AddTask(pTask, false) != BV_OK)
        delete pTask;
}

// Takes ownership only of the task this list queued, recognised by its target name; any other data
// goes to the base class. The new document is parsed into its own object and replaces the old one
// only after a "list" node was found, so a bad answer leaves the shown catalogue as it was.
int32_t CViewDavaList::OnData(BVDownData* pData)
{
    BVDownTask* pTask = pData != nullptr ? static_cast<BVDownTask*>(pData->pSource) : nullptr;
    if (pTask == nullptr || pTask->strPath != kCacheFile)
        return CViewBase::OnData(pData);
    std::unique_ptr<BVDownTask> task(pTask);
    if (task->strBody.empty())
        return BV_OK;
    std::unique_ptr<CDornJson> pDoc(new CDornJson);
    std::unique_lock<std::recursive_mutex> lock;
    // The swap below touches members that the rows and the drawing use, so the instance's UI mutex
    // is held until the method returns.
    if (m_pInst != nullptr)
        lock = std::unique_lock<std::recursive_mutex>(m_pInst->m_mtxUI);
    // An answer without rows keeps the cache and the catalogue there are.
    if (!CDavaCache::StoreList(CachePath(), task->strBody, "list", *pDoc)) {
        BVLOGW_AT(nullptr, kTag, "The catalogue answer holds no rows: the old cache is kept.");
        return BV_OK;
    }
    CJsonNode* pList = pDoc->GetRoot() != nullptr ? pDoc->GetRoot()->FindNode("list") : nullptr;
    if (pList == nullptr)
        return BV_OK;
    // Existing rows still point into the old document. It is parked here and freed in BuildRows
    // after those rows are gone.
    m_lstRetired.push_back(std::move(m_pCatalogueDoc));
    m_pCatalogueDoc = std::move(pDoc);
    m_pCatalogue = pList;
    m_bRedraw = 1;
    return BV_OK;
}

// A hidden list returns at once, so it neither builds rows nor moves a fling. A visible one still
// reports the tick as not handled.
int32_t CViewDavaList::onTick(int32_t nA, int64_t nB)
{
    if (!IsVisible())
        return BV_ERR_NOTHANDLED;
    // Rows take no tick of their own: only the children before them get one.
    const size_t nTicked = RowsIndexed() ? m_nRowsFrom : m_lstChild.size();
    // The size is checked again on each turn because a child's tick may change the list.
    for (size_t i = 0; i < nTicked && i < m_lstChild.size(); ++i)
        m_lstChild[i]->onTick(nA, nB);
    // Up to two children can be just the page buttons, so this counts as having no rows yet. The
    // build is tried again on every tick, which is how a catalogue that arrives late gets shown.
    if (m_lstChild.size() <= 2)
        BuildRows();
    Fling();
    return BV_ERR_NOTHANDLED;
}

// Replaces all rows by those that match m_strFilter: the history, the favourites, a text search,
// or the whole catalogue when the filter is empty. Children that are buttons stay.
int32_t CViewDavaList::BuildRows()
{
    std::vector<CViewBase*> lstGone;
    for (size_t i = m_lstChild.size(); i-- > 0;) {
        if (m_lstChild[i]->m_nKind != BV_VIEW_BTTN)
            lstGone.push_back(m_lstChild[i]);
    }
    DeleteChildren(lstGone);
    // Must follow the deletion above, since the deleted rows pointed into these documents.
    m_lstRetired.clear();
    if (m_pScorePage == nullptr)
        m_pScorePage = dynamic_cast<IDavaScorePage*>(FindPage(kScorePage));
    if (m_pCatalogue == nullptr || m_pCatalogue->ChildCount() == 0)
        return BV_ERR_NOTHANDLED;

    std::vector<CJsonNode*> lstTake;
    const std::vector<CJsonNode*>& lstAll = m_pCatalogue->Children();
    if (m_strFilter == kFilterHistory) {
        CJsonNode* pHist = m_pHistory != nullptr ? m_pHistory->GetRoot() : nullptr;
        // The history sets the order here, not the catalogue. Each record takes the first
        // catalogue row with the same file; a record whose file is no longer in the catalogue is
        // left out.
        for (CJsonNode* pRec : pHist != nullptr ? pHist->Children() : std::vector<CJsonNode*>()) {
            const std::string strFile = DavaRowText(pRec, "file");
            for (CJsonNode* pRow : lstAll) {
                if (DavaRowText(pRow, "file") == strFile) {
                    lstTake.push_back(pRow);
                    break;
                }
            }
        }
    } else {
        std::map<std::string, int32_t>* pFavor = m_pScorePage != nullptr ? m_pScorePage->Favourites() : nullptr;
        for (CJsonNode* pRow : lstAll) {
            bool bTake = true;
            if (m_strFilter == kFilterFavor) {
                bTake = false;
                if (pFavor != nullptr) {
                    auto it = pFavor->find(DavaRowText(pRow, "file"));
                    // An entry in the map is not enough: its value must be above 1.
                    bTake = it != pFavor->end() && it->second > 1;
                }
            } else if (!m_strFilter.empty()) {
                // A case-sensitive search for the filter text anywhere in the name or the artist.
                bTake = DavaRowText(pRow, "name").find(m_strFilter) != std::string::npos ||
                        DavaRowText(pRow, "artist").find(m_strFilter) != std::string::npos;
            }
            if (bTake)
                lstTake.push_back(pRow);
        }
    }
    for (CJsonNode* pRow : lstTake) {
        // The temporary node carries the score's name, which becomes the row's name; the
        // placeholder rectangle is replaced in RowLayout.
        CJsonNode temp(DavaRowText(pRow, "name").c_str());
        temp.SetItem("viewRect", "0.0,0.0,32.0,32.0");
        temp.SetItem("colorFill", "0.0,0.0,0.0,1.0");
        CViewDavaListItem* pItem = new CViewDavaListItem(m_pInst, pRow);
        pItem->CreateFromJson(this, &temp);
        pItem->m_pNode = nullptr;  // the temporary node is gone after this
        AddChild(pItem);
    }
    RowLayout();
    return BV_OK;
}

// Places the rows in unscaled units, lets the base layout turn them into view rectangles, and then
// derives what depends on those: the row index, the texture size, the content height and the
// scroll offset. The order matters, because the later steps read m_rcView.
int32_t CViewDavaList::RowLayout()
{
    if (m_lstChild.empty())
        return BV_ERR_NOTHANDLED;
    const float fScale = m_fScale > 0.0f ? m_fScale : 1.0f;
    const int32_t nA = int32_t(GetWidth() / fScale);
    // Below 640 there is one column, from there on one for each 320: a width of 640 gives 2
    // columns of 320, a width of 1000 gives 3 of 333.
    m_nColumns = nA < 640 ? 1 : nA / 320;
    const int32_t nCell = std::max(nA / m_nColumns, 1);
    int32_t x = 0, y = 0, nInLine = 0;
    CViewBase* pLast = nullptr;
    for (CViewBase* pChild : m_lstChild) {
        if (pChild->m_nKind == BV_VIEW_BTTN)
            continue;
        pChild->m_fLeft = float(x);
        pChild->m_fTop = float(y);
        pChild->m_fWidth = float(nCell);
        pChild->m_fHeight = float(m_nRowHeight);
        x += nCell + m_nRowSpace;
        // A line also ends after its columns: 3 x 333 would leave a sliver at 999 of 1000.
        if (x >= nA || ++nInLine >= m_nColumns) {
            x = 0;
            nInLine = 0;
            y += m_nRowSpace + m_nRowHeight;
        }
        pLast = pChild;
    }
    CViewDavaBase::Layout();
    IndexRows();
    // The texture is two rows higher than the view because drawing starts at a row boundary above
    // the offset. With a height of 400 and rows of 80 it is 560 high, while the copied part ends
    // at 479 at most.
    m_rcOff = BVOffRect{0, 0, GetWidth(), int32_t(2 * m_nRowHeight * fScale + GetHeight())};
    if (pLast != nullptr) {
        // Half a row of blank space is left below the last row.
        m_nContentHeight = pLast->m_rcView.bottom + int32_t(m_nRowHeight * fScale * 0.5f);
        m_nWheelStep = std::max(pLast->GetHeight() / 2, 1);
    }
    // A saved offset is used once and then set to 0. Without one, or with 8 children or fewer, the
    // list starts at the top.
    if (m_lstChild.size() > 8 && m_pSavedOffset != nullptr) {
        m_nScrollY = *m_pSavedOffset;
        *m_pSavedOffset = 0;
        ClampOffset();
    } else {
        m_nScrollY = 0;
    }
    return BV_OK;
}

int32_t CViewDavaList::Layout()
{
    // Runs before RowLayout so that the list's own width is up to date when the columns are
    // counted.
    CViewDavaBase::Layout();
    RowLayout();
    m_bRedraw = 1;
    for (CViewBase* pChild : m_lstChild)
        pChild->m_bRedraw = 1;
    return BV_OK;
}

// Checks whether the rows can be searched by halving: they must stand together at the end of the
// child list, with tops and bottoms that never decrease. If this fails, the index stays invalid
// and callers walk all children instead.
void CViewDavaList::IndexRows()
{
    // The largest size_t can never equal the child count, so RowsIndexed is false until the checks
    // have passed.
    m_nRowsIndexed = size_t(-1);
    size_t nFrom = 0;
    while (nFrom < m_lstChild.size() && dynamic_cast<CViewDavaListItem*>(m_lstChild[nFrom]) == nullptr)
        ++nFrom;
    for (size_t i = nFrom; i < m_lstChild.size(); ++i) {
        if (dynamic_cast<CViewDavaListItem*>(m_lstChild[i]) == nullptr)
            return;
        if (i > nFrom && (m_lstChild[i]->m_rcView.top < m_lstChild[i - 1]->m_rcView.top ||
                          m_lstChild[i]->m_rcView.bottom < m_lstChild[i - 1]->m_rcView.bottom))
            return;
    }
    m_nRowsFrom = nFrom;
    m_nRowsIndexed = m_lstChild.size();
    m_pRowsLast = m_lstChild.empty() ? nullptr : m_lstChild.back();
}

// Detects a child list that changed after IndexRows by its length and its last child, without
// walking it.
bool CViewDavaList::RowsIndexed() const
{
    return m_nRowsIndexed == m_lstChild.size() && (m_lstChild.empty() || m_lstChild.back() == m_pRowsLast);
}

// Returns the children before the rows as [0, head) and the rows touching the band as [lo, hi),
// both edges included. For rows of 80 without space in one column and a band from 250 to 650,
// these are rows 3 to 8, counted from 0. Without a valid index all three values are the child
// count, so a caller's loop visits every child.
void CViewDavaList::RowsInBand(int32_t nTop, int32_t nBottom, size_t* pHead, size_t* pLo, size_t* pHi) const
{
    const size_t nCount = m_lstChild.size();
    if (!RowsIndexed()) {
        *pHead = *pLo = *pHi = nCount;
        return;
    }
    *pHead = m_nRowsFrom;
    const auto itFrom = m_lstChild.begin() + ptrdiff_t(m_nRowsFrom);
    // The first row whose bottom reaches the band, then on while tops stay in it.
    auto itLo = std::partition_point(itFrom, m_lstChild.end(),
                                     [nTop](const CViewBase* p) { return p->m_rcView.bottom < nTop; });
    auto itHi = std::partition_point(itLo, m_lstChild.end(),
                                     [nBottom](const CViewBase* p) { return p->m_rcView.top <= nBottom; });
    *pLo = size_t(itLo - m_lstChild.begin());
    *pHi = size_t(itHi - m_lstChild.begin());
}

void CViewDavaList::ClampOffset()
{
    // The outer max also covers content shorter than the view, where the upper limit is negative
    // and the offset has to be 0.
    m_nScrollY = std::max(0, std::min(m_nScrollY, m_nContentHeight - GetHeight()));
}

int32_t CViewDavaList::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible() || m_nLayer != nLayer || m_pDraw == nullptr)
        return BV_OK;
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    m_rcScreen = rc;
    const BVRect rcOff{0, 0, m_rcOff.nWidth, m_rcOff.nHeight};
    const int32_t nRow = RowHeight();
    const int32_t nInRow = nRow > 0 ? m_nScrollY % nRow : 0;
    const BVRect rcSource{0, nInRow, GetWidth(), nInRow + GetHeight()};
    const bool bRender = m_nTexture == 0 || m_bRedraw || ++m_nDrawCount % kRenderEvery == 0;
    DrawThroughTexture(rc, rcOff, rcSource, bRender, &m_clrFill, [&] {
        // Rows outside the band would skip themselves: they are not walked.
        size_t nHead = 0, nLo = 0, nHi = 0;
        RowsInBand(m_nScrollY, m_nScrollY + GetHeight(), &nHead, &nLo, &nHi);
        for (size_t i = 0; i < m_lstChild.size(); ++i) {
            // After the children before the rows, the walk jumps straight to the first row in the
            // band. The end test comes after the jump because the band may hold no row at all.
            if (i == nHead && i < nLo)
                i = nLo;
            if (i >= nHi)
                break;
            // The page buttons stay out of the texture, because they must not scroll with the
            // rows; they are drawn on top further down.
            if (!IsPageButton(m_lstChild[i]))
                m_lstChild[i]->Draw(nA, nB, nLayer);
        }
        m_bRedraw = 0;
        ++m_nRenders;
    });

    // Each button shows only when there is more than one row height, in unscaled units, to go in
    // its direction.
    if (m_pBttnPrev != nullptr)
        m_pBttnPrev->m_bVisible = m_nScrollY > m_nRowHeight ? 1 : 0;
    if (m_pBttnNext != nullptr)
        m_pBttnNext->m_bVisible = m_nScrollY + GetHeight() + m_nRowHeight < m_nContentHeight ? 1 : 0;
    // The flag is off just while the page buttons draw. onMouseUp does the same when it asks for
    // their rectangles, so that the drawn and the clickable places agree.
    m_bOwnCoords = 0;
    for (CViewBase* pBttn : {m_pBttnPrev, m_pBttnNext}) {
        if (pBttn != nullptr)
            pBttn->Draw(nA, nB, nLayer);
    }
    m_bOwnCoords = 1;
    return BV_OK;
}

// Draws the arrows only if the last press was inside the rectangle stored by Draw, and each only
// if there is content left in its direction.
int32_t CViewDavaList::DrawArrows()
{
    if (m_pDraw == nullptr || m_pMssg == nullptr || !Inside(m_rcScreen, m_pMssg->m_nPressX, m_pMssg->m_nPressY))
        return BV_OK;
    const int32_t nMid = (m_rcScreen.left + m_rcScreen.right) / 2;
    const int32_t nSize = int32_t(24 * m_fScale);
    if (m_nScrollY > 0) {
        BVRect rc{nMid - nSize / 2, m_rcScreen.top + 4, nMid + nSize / 2, m_rcScreen.top + 4 + nSize};
        m_pDraw->DrawImage("ViewDava_Up", &rc, 0, 0, nullptr);
    }
    if (m_nScrollY + GetHeight() < m_nContentHeight) {
        BVRect rc{nMid - nSize / 2, m_rcScreen.bottom - 4 - nSize, nMid + nSize / 2, m_rcScreen.bottom - 4};
        m_pDraw->DrawImage("ViewDava_Down", &rc, 0, 0, nullptr);
    }
    return BV_OK;
}

// Moves by whole rows: a height of 400 with rows of 150 gives a step of 300, so the partly shown
// third row comes first on the next page. The result is kept at 0 or above and rounded down to a
// row start.
void CViewDavaList::Page(bool bNext)
{
    const int32_t nH = GetHeight();
    const int32_t nRow = RowHeight();
    if (nRow <= 0 || nH <= 0)
        return;
    const int32_t nStep = nH - nH % nRow;
    if (bNext)
        m_nScrollY = std::min(m_nScrollY + nStep, m_nContentHeight - nStep);
    else
        m_nScrollY = m_nScrollY - nStep;
    m_nScrollY = std::max(m_nScrollY, 0);
    m_nScrollY -= m_nScrollY % nRow;
    m_bRedraw = 1;
}

int32_t CViewDavaList::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    // The null test is needed because m_pBttnPrev may be null too, and a command without a sender
    // would then turn the page.
    if (pSender != nullptr && pSender == m_pBttnPrev) {
        Page(false);
        return BV_OK;
    }
    if (pSender != nullptr && pSender == m_pBttnNext) {
        Page(true);
        return BV_OK;
    }
    return CViewDavaBase::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewDavaList::onMouseDown(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!bHit || !IsVisible())
        return BV_ERR_NOTHANDLED;
    // Remembers the offset at the press for onMouseMove. Clearing the fling means that pressing a
    // moving list stops it.
    m_nPressOffset = m_nScrollY;
    m_mouseSim.Begin(nX, nY);
    m_lstFling.clear();
    m_bFling = 0;
    return BV_OK;
}

int32_t CViewDavaList::onMouseMove(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!bHit || !IsVisible() || m_pMssg == nullptr || !m_pMssg->m_bButtonHeld)
        return BV_ERR_NOTHANDLED;
    m_mouseSim.AddPoint(nX, nY);
    // Counted from the press and not from the previous move, so clamping at an end adds no error.
    // A press at y 300 with offset 100, dragged to 250, gives 150.
    m_nScrollY = m_nPressOffset + m_pMssg->m_nPressY - nY;
    ClampOffset();
    BVLOGI_AT(nullptr, kTag, "onMouseMove......  %d     %d     %d\r", m_nScrollY, GetHeight(), m_nContentHeight);
    m_bRedraw = 1;
    return BV_OK;
}

// Sorts a release into one of four cases: a mostly vertical drag starts a fling, a sideways one
// may switch the parent's tab, a click on a page button turns the page, and a click on a row's
// open area opens the score.
int32_t CViewDavaList::onMouseUp(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!IsVisible())
        return BV_ERR_NOTHANDLED;
    // The sampling ends even when the release falls outside the list; otherwise it would stay open
    // until the next press.
    m_mouseSim.End();
    m_lstFling = m_mouseSim.m_lstSamples;
    if (!bHit || m_pMssg == nullptr)
        return BV_ERR_NOTHANDLED;
    const int32_t nPressX = m_pMssg->m_nPressX, nPressY = m_pMssg->m_nPressY;
    if (m_pMssg->MovedFromPress(nX, nY)) {
        // Equal distances count as vertical.
        if (std::abs(nY - nPressY) >= std::abs(nX - nPressX)) {
            m_bFling = 1;
            return BV_OK;
        }
        if (m_pParent != nullptr) {
            for (CViewBase* pView : m_pParent->m_lstChild2) {
                if (pView->m_bSelected) {
                    pView->SetFocus(1);
                    break;
                }
            }
        }
        // The swipe distance grows with the scale: the default of 135 becomes 270 at scale 2. A
        // shorter sideways drag is still consumed, but sends no key.
        const int32_t nDist = int32_t((m_pInst != nullptr ? m_pInst->m_nSwipeDist : 135) * m_fScale);
        const int32_t nTravel = nX - nPressX;
        // Last: the window may switch tabs and rebuild this list.
        if (m_pParent != nullptr && nTravel > nDist)
            m_pParent->SendKeyUp(1, 0);
        else if (m_pParent != nullptr && nTravel < -nDist)
            m_pParent->SendKeyUp(2, 0);
        return BV_OK;
    }
    m_bOwnCoords = 0;
    bool bPrev = false, bNext = false;
    for (CViewBase* pBttn : {m_pBttnPrev, m_pBttnNext}) {
        if (pBttn == nullptr || !pBttn->IsVisible())
            continue;
        BVRect rc;
        pBttn->GetScreenRect(&rc, nullptr);
        if (Inside(rc, nX, nY))
            (pBttn == m_pBttnPrev ? bPrev : bNext) = true;
    }
    m_bOwnCoords = 1;
    if (bPrev || bNext) {
        Page(bNext);
        return BV_OK;
    }
    BVRect rcOwn;
    GetScreenRect(&rcOwn, nullptr);
    // Adds the offset to reach the content coordinates of m_rcView: 30 below the top edge at
    // offset 250 is y = 280.
    const int32_t nLocalX = nX - rcOwn.left, nLocalY = nY - rcOwn.top + m_nScrollY;
    size_t nHead = 0, nLo = 0, nHi = 0;
    // A band of one line finds every row at that height, one per column. The Inside test below
    // then picks the column.
    RowsInBand(nLocalY, nLocalY, &nHead, &nLo, &nHi);
    for (size_t i = 0; i < m_lstChild.size(); ++i) {
        if (i == nHead && i < nLo)
            i = nLo;
        if (i >= nHi)
            break;
        auto* pRow = dynamic_cast<CViewDavaListItem*>(m_lstChild[i]);
        if (pRow != nullptr && Inside(pRow->m_rcView, nLocalX, nLocalY)) {
            // A click on the row outside the picture and the right button is consumed without
            // opening anything.
            if (!pRow->HitsOpenArea(nLocalX, nLocalY))
                return BV_OK;
            return OpenRow(pRow->m_pRow);
        }
    }
    return BV_OK;
}

// With a valid index only the rows in the window are asked, which keeps this cheap for a long
// catalogue. Children are tried from last to first, the reverse of the drawing order, so the one
// on top wins; the list itself is the answer when none of them is hit.
CViewBase* CViewDavaList::HitTest(int32_t nX, int32_t nY)
{
    // Every button asks the main view what lies under the pointer when it draws.
    if (!RowsIndexed())
        return CViewDavaBase::HitTest(nX, nY);
    if (!IsVisible())
        return nullptr;
    size_t nHead = 0, nLo = 0, nHi = 0;
    RowsInBand(m_nScrollY, m_nScrollY + GetHeight(), &nHead, &nLo, &nHi);
    for (size_t i = nHi; i-- > nLo;) {
        if (CViewBase* pHit = m_lstChild[i]->HitTest(nX, nY))
            return pHit;
    }
    for (size_t i = nHead; i-- > 0;) {
        if (CViewBase* pHit = m_lstChild[i]->HitTest(nX, nY))
            return pHit;
    }
    return ContainsPoint(nX, nY) ? this : nullptr;
}

int32_t CViewDavaList::onMouseWheel(int32_t nX, int32_t nY, int32_t nDelta, bool bHit)
{
    const int32_t nRet = CViewBase::onMouseWheel(nX, nY, nDelta, bHit);
    // The base class knows nothing of the list's texture, so a new rendering is requested here.
    m_bRedraw = 1;
    return nRet;
}

// Plays back the movements sampled during the drag, one for each tick. At least two samples are
// needed and the last one is not applied: with 12, 8 and 3 the list moves by 12, then by 8, and
// stops. Reaching either end of the content stops it early.
int32_t CViewDavaList::Fling()
{
    if (!m_bFling) {
        m_nFlingStart = 0;
        return BV_OK;
    }
    // Setting the lowest bit keeps the start time from being 0, which stands for no fling running.
    if (m_nFlingStart == 0)
        m_nFlingStart = uint32_t(GetTickMs()) | 1u;
    bool bStop = m_lstFling.size() < 2;
    if (!bStop) {
        m_nScrollY -= m_lstFling.front().nY;
        m_lstFling.erase(m_lstFling.begin());
        const int32_t nEnd = std::max(m_nContentHeight - GetHeight(), 0);
        if (m_nScrollY >= nEnd) {
            m_nScrollY = nEnd;
            bStop = true;
        } else if (m_nScrollY <= 0) {
            m_nScrollY = 0;
            bStop = true;
        }
        bStop = bStop || m_lstFling.size() < 2;
    }
    if (bStop) {
        m_bFling = 0;
        const int32_t nStep = m_lstChild.empty() ? 0 : m_lstChild.front()->GetHeight();
        // At rest the offset is rounded down to a multiple of the first child's height.
        if (nStep > 0)
            m_nScrollY -= m_nScrollY % nStep;
    }
    m_bRedraw = 1;
    return BV_OK;
}

// Hands a score to the main view and the score page, then swaps the visible pages. The request
// goes out before the score page is shown. A missing page or host is skipped, and the remaining
// steps still run.
int32_t CViewDavaList::OpenRow(CJsonNode* pRow)
{
    const std::string strFile = DavaRowText(pRow, "file");
    if (strFile.empty())
        return BV_ERR_NOTHANDLED;
    if (!DavaSafeName(strFile)) {
        BVLOGW_AT(nullptr, kTag, "A catalogue file that is no safe name is not opened.");
        return BV_ERR_NOTHANDLED;
    }
    if (m_pScorePage == nullptr)
        m_pScorePage = dynamic_cast<IDavaScorePage*>(FindPage(kScorePage));
    const bool bWeb = strFile.compare(0, 4, "http") == 0;
    // A name that starts with "http" is passed on unchanged; any other gets the score folder in
    // front, provided the score page is there to supply it.
    const std::string strPath = bWeb || m_pScorePage == nullptr ? strFile : m_pScorePage->ScoreFolder() + strFile;
    m_strLastOpened = strPath;
    if (IDavaMainHost* pHost = MainHost()) {
        pHost->SetScorePath(strPath);
        pHost->RecordStudy("", 0, ("dava " + strFile).c_str());
    }
    if (m_pScorePage != nullptr) {
        m_pScorePage->SetReturnCate(false);
        m_pScorePage->RequestScore(strPath);
    }
    if (CViewBase* pWnd = FindPage(kListPage))
        pWnd->SetVisible(0);
    if (CViewBase* pScore = FindPage(kScorePage))
        pScore->SetVisible(1);
    m_bRedraw = 1;
    return BV_OK;
}
