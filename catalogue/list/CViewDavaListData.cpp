/*
 * Fills tile grids from score rows and covers three sources: files or a range named in the page's
 * JSON, a named board, and a class type. The first visible tick or draw starts the load. The plain
 * data view builds its tiles at once from the loaded catalogue or a direct query. Board and class
 * grids first show their cache file and ask the server unless it is fresh; the answer is written
 * to that file, and a flag makes a later tick build the tiles from it. The answer handlers thus
 * touch no tiles themselves, and look at the children only under the UI mutex.
 */
#include "catalogue/list/CViewDavaListData.h"

#include "catalogue/BVJsonText.h"
#include "catalogue/CDavaCache.h"
#include "catalogue/CDavaQuery.h"
#include "catalogue/CViewDavaBase.h"
#include "catalogue/home/CViewDavaHome.h"
#include "catalogue/list/BVDavaRows.h"
#include "catalogue/list/CViewDavaList.h"

#include "foundation/BVLog.h"
#include "foundation/BVSqlText.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/widgets/CViewBttn.h"
#include "media/net/BVDownData.h"
#include "media/net/CDownHttpMng.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>

namespace {

constexpr const char* kTag = "DavaListData";

// Selects the picture folder, the form of the click command and which extra texts MakeTile fills
// in.
enum TileKind { kTileData, kTileBoard, kTileClass };

// Sets the template for one row, makes the tile and sets its texts.
void MakeTile(CViewCnnt* pBox, CJsonNode* pTemp, CJsonNode* pRow, TileKind nKind)
{
    const std::string strThumb = DavaRowText(pRow, "thumb");
    const std::string strFile = DavaRowText(pRow, "file");
    // Names that could leave the documents folder get no picture and no command.
    const bool bThumb = DavaSafeName(strThumb), bFile = DavaSafeName(strFile);
    if (!bThumb && !strThumb.empty())
        BVLOGW_AT(nullptr, kTag, "A tile picture that is no safe name is left out.");
    // Class pictures are named from the documents folder itself, while score pictures lie below
    // "dava/": thumb "a.png" becomes "dava/a.png" on a data or board tile and stays "a.png" on a
    // class tile.
    std::string strImage = !bThumb ? std::string() : nKind == kTileClass ? strThumb : "dava/" + strThumb;
    std::string strCmd;
    if (bFile) {
        if (nKind != kTileClass)
            strCmd = "dava play " + strFile;
        else
            strCmd = DavaRowText(pRow, "type") == "video" ? "video " + strFile : strFile;
    }
    DavaSetTemplate(pTemp, "viewImageThumb", "imageFile", strImage);
    DavaSetTemplate(pTemp, "viewBttnDavaPlay", "bttnCmmd", strCmd);
    CViewBase* pTile = DavaMakeTile(pBox->m_pInst, pBox, pTemp);
    DavaSetText(pTile, "viewTextName", DavaRowText(pRow, "name"), true);
    if (nKind != kTileClass)
        DavaSetText(pTile, "viewTextArtist", DavaRowText(pRow, "artist"), true);
    if (nKind != kTileData)
        DavaSetText(pTile, "viewTextInfo", DavaRowText(pRow, "info"), nKind == kTileClass);
    if (nKind == kTileBoard) {
        static const char* const kTexts[][2] = {
            {"viewTextBeatNote", "beat"},   {"viewTextBpm", "bpm"},         {"viewTextDur", "dur"},
            {"viewTextBars", "bars"},       {"viewTextLevel_1", "level_1"}, {"viewTextLevel_2", "level_2"},
            {"viewTextLevel_3", "level_3"}};
        for (const auto& entry : kTexts)
            DavaSetText(pTile, entry[0], DavaRowText(pRow, entry[1]), false);
        static const char* const kMarks[][2] = {
            {"viewBaseMusic", "music"}, {"viewBaseDrum", "drum"}, {"viewBaseVoice", "voice"}};
        // The template shows all three marks, so a mark is hidden when the row's number for it is
        // not above zero. Only direct children of the tile are looked at.
        for (const auto& mark : kMarks) {
            if (DavaRowNumber(pRow, mark[1]) > 0.0)
                continue;
            for (CViewBase* pChild : pTile->Children()) {
                if (pChild->m_strName == mark[0])
                    pChild->SetVisible(0);
            }
        }
    }
    // A class tile has a second button that plays the score named in "dava". Its command is
    // overwritten even when that name is refused, so that no command from the template stays on
    // it.
    if (nKind == kTileClass) {
        const std::string strDava = DavaRowText(pRow, "dava");
        if (CViewBttn* pBttn = dynamic_cast<CViewBttn*>(pTile->FindView("viewBttnDavaFile")))
            pBttn->m_strCommand = DavaSafeName(strDava) ? "dava play " + strDava : std::string();
    }
}

CDownHttpMng* DownMng(CViewInst* pInst)
{
    return pInst != nullptr ? pInst->m_pDownMng : nullptr;
}

// Queues the query with a target name that tells its answer apart.
void QueueNamed(CViewInst* pInst, const CDavaQuery& query, const char* szTarget, IBVData* pRecv)
{
    CDownHttpMng* pMng = DownMng(pInst);
    if (pMng == nullptr || !query.Ok())
        return;
    BVDownTask* pTask = new BVDownTask;
    pTask->strUrl = query.Url();
    pTask->strPath = szTarget;
    pTask->pRecv = pRecv;
    if (pMng->AddTask(pTask, false) != BV_OK)
        delete pTask;
}

// "a-b": first position and count; false when it is no such range.
bool ReadRange(const std::string& strRange, int64_t& nFirst, int64_t& nLast)
{
    // The search starts at the second character, so a leading dash is not taken for the separator:
    // "-5" is no range, "12-20" gives 12 and 20. Build reads the second number as the last
    // position, inclusive. On false, nFirst may already have been written.
    const size_t nDash = strRange.find('-', 1);
    return nDash != std::string::npos && SqlParseInt(strRange.substr(0, nDash), nFirst) &&
           SqlParseInt(strRange.substr(nDash + 1), nLast);
}

}  // namespace

// Gives the home page the means to create data lists and boards through two plain creators. The
// class list is not among them.
void BVRegisterDavaTiles()
{
    CViewDavaHome::RegisterListCreators([](CViewInst* pInst) -> CViewBase* { return new CViewDavaListData(pInst); },
                                        [](CViewInst* pInst) -> CViewBase* { return new CViewDavaListBoard(pInst); });
}

// Looks for the score list below the first page that has the list page's name. The result is null
// without a main view, such a page or such a list, and Build then queries the server instead.
CViewDavaList* DavaFindScoreList(CViewBase* pView)
{
    CViewMainBase* pMain = pView != nullptr ? pView->m_pMainView : nullptr;
    if (pMain == nullptr)
        return nullptr;
    for (CViewBase* pPage : pMain->Children()) {
        if (pPage->m_strName == CViewDavaBase::kListPage)
            return dynamic_cast<CViewDavaList*>(pPage->FindView("viewDavaList"));
    }
    return nullptr;
}

// ---- data view ----------------------------------------------------------------

CViewDavaListData::CViewDavaListData(CViewInst* pInst) : CViewCnnt(pInst)
{
    m_nKind = BV_VIEW_PAGE;
}

int32_t CViewDavaListData::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    return CViewCnnt::CreateFromJson(pParent, pNode);
}

int32_t CViewDavaListData::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible() || m_nLayer != nLayer)
        return BV_OK;
    // A draw can come before the first tick; building here lets that same draw already show the
    // tiles.
    if (!m_bBuilt)
        onTick(nA, nB);
    return CViewCnnt::Draw(nA, nB, nLayer);
}

int32_t CViewDavaListData::onTick(int32_t nA, int64_t nB)
{
    if (!m_bBuilt && IsVisible()) {
        // Set before Build runs, so a build that finds no template or gets no rows is not repeated
        // on each tick, and a nested tick cannot start a second one.
        m_bBuilt = 1;
        Build();
    }
    return CViewBase::onTick(nA, nB);
}

int32_t CViewDavaListData::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    return CViewCnnt::onCommand(pSender, szName, nCode, pPtr, pData);
}

// Collects row pointers first and makes the tiles last. The rows lie either in the score list's
// catalogue or in m_jsnDoc, which is a member so that fetched rows outlive the query.
// "viewDataList" wins over "viewDataLink"; with neither, the view stays without tiles.
void CViewDavaListData::Build()
{
    std::string strTemp = JsonText(m_pNode, "viewDataTemp");
    if (strTemp.empty())
        strTemp = kDefaultTemplate;
    CJsonNode* pTemp = DavaFindTemplate(m_pNode, strTemp);
    if (pTemp == nullptr || m_pNode == nullptr || m_pInst == nullptr)
        return;
    CViewDavaList* pList = DavaFindScoreList(this);
    CJsonNode* pCatalogue = pList != nullptr ? pList->Catalogue() : nullptr;
    CJsonNode* pFiles = m_pNode->FindNode("viewDataList");
    CJsonNode* pLink = m_pNode->FindNode("viewDataLink");
    std::vector<CJsonNode*> lstRows;
    if (pFiles != nullptr) {
        std::vector<std::string> lstFiles;
        for (CJsonItem* pItem : pFiles->Items())
            lstFiles.push_back(JsonText(pItem));
        CJsonNode* pSource = pCatalogue;
        // Without a loaded catalogue the named files are asked for in one query, their conditions
        // joined by Or. An empty list asks for nothing.
        if (pSource == nullptr && !lstFiles.empty()) {
            CDavaWhere where;
            for (size_t i = 0; i < lstFiles.size(); ++i) {
                if (i > 0)
                    where.Or();
                where.Text("file", lstFiles[i]);
            }
            if (!where.Ok())
                BVLOGW_AT(nullptr, kTag, "A listed score file is refused: nothing is asked.");
            CDavaQuery query(m_pInst->m_strDbBase, "dbfind.php", "dava_list");
            query.Where(where);
            if (query.Fetch(m_jsnDoc, &pSource) == 0)
                pSource = nullptr;
        }
        // The outer loop runs over the wanted files, so the tiles follow the order of the page's
        // JSON and not that of the source. A file without a row is skipped, one listed twice gets
        // two tiles, and the first matching row counts.
        for (const std::string& strFile : lstFiles) {
            for (CJsonNode* pRow : pSource != nullptr ? pSource->Children() : std::vector<CJsonNode*>()) {
                if (DavaRowText(pRow, "file") == strFile) {
                    lstRows.push_back(pRow);
                    break;
                }
            }
        }
    } else if (pLink != nullptr) {
        int64_t nFirst = 0, nLast = 0;
        const bool bRange = ReadRange(JsonText(pLink, "limit"), nFirst, nLast);
        if (pCatalogue != nullptr) {
            std::vector<CJsonNode*> lstAll = pCatalogue->Children();
            // Highest id first, on a copy of the child list, so the catalogue keeps its own order.
            // Rows with equal ids stay in catalogue order.
            std::stable_sort(lstAll.begin(), lstAll.end(), [](CJsonNode* a, CJsonNode* b) {
                return DavaRowNumber(a, "id") > DavaRowNumber(b, "id");
            });
            for (size_t i = 0; i < lstAll.size(); ++i) {
                // Both ends belong to the range: "0-5" takes positions 0 to 5, six rows. Without a
                // readable range, or with a last position of 0 or less, all rows are taken.
                if (!bRange || nLast <= 0 || (int64_t(i) >= nFirst && int64_t(i) <= nLast))
                    lstRows.push_back(lstAll[i]);
            }
        } else {
            CDavaQuery query(m_pInst->m_strDbBase, "dbfind.php", "dava_list");
            for (CJsonItem* pItem : pLink->Items()) {
                const std::string& strName = pItem->GetName();
                if (strName == "order" || strName == "where" || strName == "field") {
                    query.Param(strName.c_str(), JsonText(pItem));
                } else if (strName == "limit" && bRange && nLast >= nFirst && nFirst >= 0) {
                    // The server wants a count and a start instead of two positions: "10-19" is
                    // sent as limit 10 and begin 10. A reversed or negative range is left out of
                    // the query.
                    query.Param("limit", std::to_string(nLast - nFirst + 1));
                    query.Param("begin", std::to_string(nFirst));
                }
            }
            CJsonNode* pRows = nullptr;
            if (query.Fetch(m_jsnDoc, &pRows) > 0)
                lstRows = pRows->Children();
        }
    }
    for (CJsonNode* pRow : lstRows)
        MakeTile(this, pTemp, pRow, kTileData);
    Layout();
    if (m_pParent != nullptr)
        m_pParent->Invalidate(1, nullptr);
}

// ---- grid base ----------------------------------------------------------------

CViewDavaCnntList::CViewDavaCnntList(CViewInst* pInst) : CViewCnnt(pInst)
{
    m_nKind = BV_VIEW_PAGE;
}

int32_t CViewDavaCnntList::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewCnnt::CreateFromJson(pParent, pNode);
    // Kept unscaled: the grid works in resource units.
    const float fScale = m_fScale > 0.0f ? m_fScale : 1.0f;
    // The base has left these sizes scaled. Dividing and rounding to nearest brings back the
    // resource value even where scaling cut off a fraction: 101 at scale 1.5 may be held as 151,
    // and 151 / 1.5 + 0.5 gives 101 again. A scale of zero or less counts as 1.
    m_nChildWidth = int32_t(m_nChildWidth / fScale + 0.5f);
    m_nChildHeight = int32_t(m_nChildHeight / fScale + 0.5f);
    m_nChildSpace = int32_t(m_nChildSpace / fScale + 0.5f);
    return BV_OK;
}

int32_t CViewDavaCnntList::Layout()
{
    // The grid writes the children's positions first, so that the base layout then works from
    // them. Without a child width the children keep the positions from their own resources.
    if (m_nChildWidth > 0)
        GridLayout();
    return CViewCnnt::Layout();
}

// Places the children row by row in unscaled units. With width 1000, child width 180, space 20 and
// scale 1 there are 1000 / 200 = 5 columns of 200; the children are 160 wide and start at 10, 211,
// 412, 613 and 814, and the next start, 1015, is past the width and wraps. The scroll position
// goes back to the origin each time.
int32_t CViewDavaCnntList::GridLayout()
{
    if (m_lstChild.empty() || m_nChildWidth == 0 || m_nChildHeight == 0)
        return BV_OK;
    const float fScale = m_fScale > 0.0f ? m_fScale : 1.0f;
    const int32_t nW = m_nChildWidth, nH = m_nChildHeight, nS = m_nChildSpace;
    const int32_t nD = int32_t(GetWidth() / fScale);
    // Before the view has a width nothing can be placed; the children are left as they were.
    if (nD <= 0)
        return BV_ERR_STATE;
    int32_t nCols = nW + nS > 0 ? nD / (nW + nS) : 1;
    // A grid narrower than one tile still gets one column, which also keeps the division below
    // from having a zero divisor.
    nCols = std::max(nCols, 1);
    const int32_t nCell = nD / nCols;
    const int32_t nFirstX = int32_t(nS * fScale * 0.5f);
    int32_t x = nFirstX, y = 0;
    for (CViewBase* pChild : m_lstChild) {
        pChild->m_fLeft = float(x);
        pChild->m_fTop = float(y);
        pChild->m_fWidth = float(nCell - 2 * nS);
        pChild->m_fHeight = float(nH);
        x += nCell + 1;
        if (x >= nD) {
            x = nFirstX;
            y += nS + nH;
        }
    }
    m_nScrollX = 0;
    m_nScrollY = 0;
    m_nContentWidth = GetWidth();
    m_nContentHeight = int32_t(2 * nH * fScale + GetHeight());
    return BV_OK;
}

// Adds up the positions of all ancestors to get from parent to screen coordinates. pSub is an
// unscaled rect inside this view, so it is scaled and moved by the view's own position first;
// without it the rect of the whole view is returned.
int32_t CViewDavaCnntList::GetScreenRect(BVRect* pOut, const BVRect* pSub)
{
    if (pOut == nullptr)
        return BV_ERR_FAILED;
    int32_t nX = 0, nY = 0;
    for (CViewBase* p = m_pParent; p != nullptr; p = p->m_pParent) {
        nX += p->m_rcView.left;
        nY += p->m_rcView.top;
    }
    if (pSub != nullptr) {
        *pOut = *pSub;
        ScaleRect(pOut, m_fScale);
        CViewUtil::OffsetRect(m_rcView.left, m_rcView.top, pOut);
    } else {
        *pOut = m_rcView;
    }
    CViewUtil::OffsetRect(nX, nY, pOut);
    return BV_OK;
}

int32_t CViewDavaCnntList::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible() || m_nLayer != nLayer)
        return BV_OK;
    return CViewCnnt::Draw(nA, nB, nLayer);
}

int32_t CViewDavaCnntList::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    return CViewCnnt::onCommand(pSender, szName, nCode, pPtr, pData);
}

// Gate for the three mouse handlers below: outside the grid they answer BV_ERR_NOTHANDLED and the
// children do not see the event. Left and top edges belong to the grid, right and bottom do not,
// so a point on the border of two adjoining views is in one of them.
bool CViewDavaCnntList::PointerInside(int32_t nX, int32_t nY)
{
    if (!IsVisible())
        return false;
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    return nX >= rc.left && nX < rc.right && nY >= rc.top && nY < rc.bottom;
}

int32_t CViewDavaCnntList::onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    return PointerInside(nX, nY) ? CViewCnnt::onMouseDown(nX, nY, nValue, bHit) : BV_ERR_NOTHANDLED;
}

int32_t CViewDavaCnntList::onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    return PointerInside(nX, nY) ? CViewCnnt::onMouseMove(nX, nY, nValue, bHit) : BV_ERR_NOTHANDLED;
}

int32_t CViewDavaCnntList::onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    return PointerInside(nX, nY) ? CViewCnnt::onMouseUp(nX, nY, nValue, bHit) : BV_ERR_NOTHANDLED;
}

void CViewDavaCnntList::ClearTiles()
{
    while (!m_lstChild.empty())
        DeleteChild(m_lstChild.back());
    // These may still point to the deleted tiles, so they must be emptied before the next input or
    // focus change.
    m_pFocusChild = nullptr;
    m_lstFocus.clear();
}

// New tiles can change the space a grid takes, so the pages around it are laid out again. The list
// page is included only while visible; the home page, when asked for, even while hidden.
void CViewDavaCnntList::RelayoutPages(bool bHome)
{
    CViewMainBase* pMain = m_pMainView;
    if (pMain == nullptr)
        return;
    for (CViewBase* pPage : pMain->Children()) {
        if ((pPage->m_strName == CViewDavaBase::kListPage && pPage->IsVisible()) ||
            (bHome && pPage->m_strName == "viewDavaHome"))
            pPage->Layout();
    }
}

void CViewDavaCnntList::TickBlock(uint8_t& bLoaded, std::atomic<uint8_t>& bRebuild, const std::function<void()>& load,
                                  const std::function<void()>& build)
{
    // The flag is set before the load, so a failed load is not tried again on the next tick. A
    // hidden block loads nothing until it is first shown.
    if (!bLoaded && IsVisible()) {
        bLoaded = 1;
        load();
    } else if (bLoaded && bRebuild.exchange(0) != 0) {
        build();
    }
}

// Common start of board and class: reads the name from the view's JSON, derives the cache path and
// shows what is cached. An old cache is shown and still sets bAsk, so the user sees tiles while
// the server is asked; a fresh one leaves bAsk false.
int32_t CViewDavaCnntList::OpenBlockCache(const char* szMember, const char* szPrefix, std::string& strName,
                                          std::string& strCachePath, const std::function<void()>& build, bool& bAsk)
{
    bAsk = false;
    CJsonItem* pName = m_pNode != nullptr ? m_pNode->FindItem(szMember) : nullptr;
    if (pName == nullptr || m_pInst == nullptr)
        return BV_ERR_NOTHANDLED;
    strName = JsonText(pName);
    // strName and strCachePath are the caller's members, and build reads the path from there. They
    // must be filled before build is called.
    strCachePath = CDavaCache::CachePath(m_pInst->m_strDataFolder, szPrefix, strName);
    if (strCachePath.empty())
        return BV_ERR_NOTHANDLED;
    CDornJson jsn;
    const CDavaCache::State state = CDavaCache::Load(strCachePath, jsn);
    if (state != CDavaCache::kMissing)
        build();
    bAsk = state != CDavaCache::kFresh;
    return BV_OK;
}

// ---- board --------------------------------------------------------------------

CViewDavaListBoard::CViewDavaListBoard(CViewInst* pInst) : CViewDavaCnntList(pInst) {}

CViewDavaListBoard::~CViewDavaListBoard()
{
    // Queued tasks hold a bare pointer to this view as their receiver; they must go before the
    // view does, or an answer would reach a deleted object.
    if (CDownHttpMng* pMng = DownMng(m_pInst))
        pMng->RemoveTasks(this);
}

int32_t CViewDavaListBoard::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    return CViewDavaCnntList::CreateFromJson(pParent, pNode);
}

int32_t CViewDavaListBoard::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (IsVisible() && m_nLayer == nLayer && !m_bLoaded)
        onTick(nA, nB);
    return CViewDavaCnntList::Draw(nA, nB, nLayer);
}

int32_t CViewDavaListBoard::onTick(int32_t nA, int64_t nB)
{
    TickBlock(m_bLoaded, m_bRebuild, [this] { LoadBoard(); }, [this] { BuildItems(); });
    return CViewBase::onTick(nA, nB);
}

int32_t CViewDavaListBoard::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    return CViewCnnt::onCommand(pSender, szName, nCode, pPtr, pData);
}

// First of two requests: the board's record is asked for by name, and its answer in OnBoardData
// leads to the request for the score rows.
int32_t CViewDavaListBoard::LoadBoard()
{
    bool bAsk = false;
    const int32_t nRet =
        OpenBlockCache(kBoardMember, "board_", m_strBoard, m_strCachePath, [this] { BuildItems(); }, bAsk);
    if (nRet != BV_OK || !bAsk)
        return nRet;
    CDavaQuery query(m_pInst->m_strDbBase, "dbfind.php", "dava_board");
    query.Param("user", m_pInst->m_strUserId).Where(CDavaWhere().Text("name", m_strBoard));
    QueueNamed(m_pInst, query, "dava_board", this);
    return BV_OK;
}

int32_t CViewDavaListBoard::OnData(BVDownData* pData)
{
    BVDownTask* pTask = pData != nullptr ? static_cast<BVDownTask*>(pData->pSource) : nullptr;
    if (pTask == nullptr)
        return BV_OK;
    // The receiver owns the finished task, so it is freed on every return below. An empty body
    // changes nothing, and tiles from the cache stay up. strPath holds the target name given to
    // QueueNamed and tells which of the two answers this is.
    std::unique_ptr<BVDownTask> task(pTask);
    if (task->strBody.empty())
        return BV_OK;
    if (task->strPath == "dava_board")
        return OnBoardData(task->strBody);
    if (task->strPath == "dava_list")
        return OnListData(task->strBody);
    return BV_OK;
}

int32_t CViewDavaListBoard::OnBoardData(const std::string& strAnswer)
{
    CDornJson jsn;
    CJsonNode* pRows = nullptr;
    if (CDavaQuery::ReadRows(strAnswer, jsn, &pRows) == 0)
        return BV_ERR_NOTHANDLED;
    CJsonNode* pRecord = pRows->Children()[0];
    if (pRecord->FindItem("shownum") != nullptr) {
        int64_t nShow = 0;
        // The range is checked before narrowing to 32 bits; 4294967297 would otherwise become 1.
        if (SqlParseInt(DavaRowText(pRecord, "shownum"), nShow) && nShow >= 0 && nShow <= INT32_MAX)
            m_nShowCount = int32_t(nShow);
        else
            BVLOGW_AT(nullptr, kTag, "A board's show count is no number: the old one is kept.");
    }
    CDavaWhere where;
    const std::string strShowId = DavaRowText(pRecord, "showid");
    // An explicit id list in "showid" goes before the selection in "dava". The text "null" counts
    // as no list. With neither field the board has nothing to ask for, which is no error.
    if (!strShowId.empty() && strShowId != "null") {
        if (!DavaIdListText(strShowId)) {
            BVLOGW_AT(nullptr, kTag, "A board's showid is not a list of ids: the board asks for nothing.");
            return BV_ERR_NOTHANDLED;
        }
        where.IdList("id", strShowId);
    } else {
        if (pRecord->FindItem("dava") == nullptr)
            return BV_OK;
        where.IdSelection(DavaRowText(pRecord, "dava"));
    }
    if (!where.Ok()) {
        BVLOGW_AT(nullptr, kTag, "A board's score ids are refused: the board asks for nothing.");
        return BV_ERR_NOTHANDLED;
    }
    CDavaQuery query(m_pInst->m_strDbBase, "dbfind.php", "dava_list");
    query.Param("user", m_pInst->m_strUserId).Where(where);
    QueueNamed(m_pInst, query, "dava_list", this);
    return BV_OK;
}

int32_t CViewDavaListBoard::OnListData(const std::string& strAnswer)
{
    CDornJson jsn;
    CJsonNode* pRows = nullptr;
    if (CDavaQuery::ReadRows(strAnswer, jsn, &pRows) == 0)
        return BV_ERR_NOTHANDLED;
    const std::vector<CJsonNode*>& lstRows = pRows->Children();
    std::random_device device;
    std::mt19937 engine(device());
    CDornJson doc;
    CJsonNode* pRoot = doc.GetRoot();
    pRoot->m_nType = BV_JSON_OBJECT;
    doc.AddItem(pRoot, "date", CDavaCache::Today().c_str());
    CJsonNode* pShow = doc.AddNode(pRoot, "show", BV_JSON_ARRAY);
    // Selection sampling: each row in turn, kept in the answer's order.
    int64_t nNeeded = m_nShowCount.load();
    // A row is kept with the chance nNeeded / nLeft. With 5 rows and 2 wanted, the first is kept
    // in 2 of 5 cases; if it is, the second is kept in 1 of 4. Once as many are needed as are
    // left, all the rest are taken, so the result has the wanted count or, with fewer rows, all of
    // them.
    for (size_t i = 0; i < lstRows.size() && nNeeded > 0; ++i) {
        const int64_t nLeft = int64_t(lstRows.size() - i);
        std::uniform_int_distribution<int64_t> pick(0, nLeft - 1);
        if (nNeeded >= nLeft || pick(engine) < nNeeded) {
            // Copied, because the answer's document ends with this function. The drawn selection
            // goes into the cache file, so the board shows the same scores as long as that file is
            // used.
            pShow->InsertCopy(lstRows[i], -1);
            --nNeeded;
        }
    }
    // The file must be complete before the flag is set, since BuildItems reads its rows from it
    // and not from memory.
    if (!CDavaCache::Store(m_strCachePath, doc)) {
        BVLOGW_AT(nullptr, kTag, "The board cache could not be written.");
        return BV_ERR_FAILED;
    }
    // The children are the main thread's: looked at under the UI mutex.
    std::unique_lock<std::recursive_mutex> lock;
    if (m_pInst != nullptr)
        lock = std::unique_lock<std::recursive_mutex>(m_pInst->m_mtxUI);
    // Only an empty grid is rebuilt. Tiles already built from an older cache stay in place, and
    // the new file serves the next build.
    if (m_lstChild.empty())
        m_bRebuild = 1;
    return BV_OK;
}

int32_t CViewDavaListBoard::BuildItems()
{
    // The old tiles go before m_jsnDoc is loaded anew, so none of them outlives the rows it was
    // made from.
    ClearTiles();
    CJsonNode* pTemp = DavaFindTemplate(m_pNode, CViewDavaListData::kDefaultTemplate);
    if (pTemp == nullptr)
        return BV_OK;
    if (CDavaCache::Load(m_strCachePath, m_jsnDoc) != CDavaCache::kMissing) {
        CJsonNode* pRoot = m_jsnDoc.GetRoot();
        CJsonNode* pShow = pRoot != nullptr ? pRoot->FindNode("show") : nullptr;
        for (CJsonNode* pRow : pShow != nullptr ? pShow->Children() : std::vector<CJsonNode*>())
            MakeTile(this, pTemp, pRow, kTileBoard);
    }
    // Runs even when the cache is missing or has no "show" list; the board is then laid out
    // without tiles.
    SetVisible(1);
    Layout();
    RelayoutPages(true);
    return BV_OK;
}

// ---- class list ---------------------------------------------------------------

CViewDavaListClass::CViewDavaListClass(CViewInst* pInst) : CViewDavaCnntList(pInst) {}

CViewDavaListClass::~CViewDavaListClass()
{
    if (CDownHttpMng* pMng = DownMng(m_pInst))
        pMng->RemoveTasks(this);
}

int32_t CViewDavaListClass::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    return CViewDavaCnntList::CreateFromJson(pParent, pNode);
}

int32_t CViewDavaListClass::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (IsVisible() && m_nLayer == nLayer && !m_bLoaded)
        onTick(nA, nB);
    return CViewDavaCnntList::Draw(nA, nB, nLayer);
}

int32_t CViewDavaListClass::onTick(int32_t nA, int64_t nB)
{
    TickBlock(m_bLoaded, m_bRebuild, [this] { LoadClass(); }, [this] { BuildItems(); });
    return CViewBase::onTick(nA, nB);
}

int32_t CViewDavaListClass::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    return CViewCnnt::onCommand(pSender, szName, nCode, pPtr, pData);
}

// One request is enough here: the answer already holds the entries, unlike the board's record,
// which only names its scores.
int32_t CViewDavaListClass::LoadClass()
{
    bool bAsk = false;
    const int32_t nRet =
        OpenBlockCache(kClassMember, "class_", m_strClassType, m_strCachePath, [this] { BuildItems(); }, bAsk);
    if (nRet != BV_OK || !bAsk)
        return nRet;
    CDavaQuery query(m_pInst->m_strDbBase, "dbjson.php", "dava_class");
    query.Param("user", m_pInst->m_strUserId).Where(CDavaWhere().Text("showtype", m_strClassType));
    QueueNamed(m_pInst, query, "dava_class", this);
    return BV_OK;
}

int32_t CViewDavaListClass::OnData(BVDownData* pData)
{
    BVDownTask* pTask = pData != nullptr ? static_cast<BVDownTask*>(pData->pSource) : nullptr;
    if (pTask == nullptr)
        return BV_OK;
    std::unique_ptr<BVDownTask> task(pTask);
    if (task->strBody.empty() || task->strPath != "dava_class")
        return BV_OK;
    return OnClassData(task->strBody);
}

int32_t CViewDavaListClass::OnClassData(const std::string& strAnswer)
{
    CDornJson jsn;
    // Declared outside the branches so that the mutex, taken in either of them, is held until the
    // function returns. It is taken after StoreRecord, so the UI does not wait for the file to be
    // written.
    std::unique_lock<std::recursive_mutex> lock;
    if (CDavaCache::StoreRecord(m_strCachePath, strAnswer, jsn)) {
        if (m_pInst != nullptr)
            lock = std::unique_lock<std::recursive_mutex>(m_pInst->m_mtxUI);
        if (m_lstChild.empty())
            m_bRebuild = 1;
        return BV_OK;
    }
    // A class type without entries hides its whole block.
    if (m_pInst != nullptr)
        lock = std::unique_lock<std::recursive_mutex>(m_pInst->m_mtxUI);
    if (m_pParent != nullptr) {
        // The parent is hidden and not just this grid, so that whatever else belongs to the block
        // goes with it.
        m_pParent->SetVisible(0);
        m_pParent->Layout();
    }
    return BV_ERR_NOTHANDLED;
}

// Works like the board's build but returns early when the cache or its "record" node is missing:
// the grid is then empty, and neither its visibility nor the pages are touched. On success only
// the visible list page is laid out again, not the home page.
int32_t CViewDavaListClass::BuildItems()
{
    ClearTiles();
    CJsonNode* pTemp = DavaFindTemplate(m_pNode, CViewDavaListData::kDefaultTemplate);
    if (pTemp == nullptr)
        return BV_ERR_NOTHANDLED;
    if (CDavaCache::Load(m_strCachePath, m_jsnDoc) == CDavaCache::kMissing)
        return BV_ERR_NOTHANDLED;
    CJsonNode* pRoot = m_jsnDoc.GetRoot();
    CJsonNode* pRecord = pRoot != nullptr ? pRoot->FindNode("record") : nullptr;
    if (pRecord == nullptr)
        return BV_ERR_NOTHANDLED;
    for (CJsonNode* pRow : pRecord->Children())
        MakeTile(this, pTemp, pRow, kTileClass);
    SetVisible(1);
    Layout();
    RelayoutPages(false);
    return BV_OK;
}
