/*
 * Builds a home page from a JSON file and runs the commands of the buttons on it. The content is
 * loaded once, at creation if a user is known and the page is visible, otherwise from a later
 * tick; m_bLoaded is shared by both paths and stops a second load. The loaded JSON is turned into
 * child views, with some names mapped to special views through CreateCustomChild. A button press
 * arrives in onCommand, which picks a handler by the first four letters of the button's "bttnCmmd"
 * text. The handlers then open a book level, pass on a request, switch pages or click another
 * button.
 */
#include "catalogue/home/CViewDavaHome.h"

#include "catalogue/BVJsonText.h"
#include "catalogue/IDavaPages.h"
#include "catalogue/home/BVBookState.h"
#include "catalogue/home/CViewDavaHomeBook.h"
#include "catalogue/list/BVDavaRows.h"
#include "foundation/BVLog.h"
#include "foundation/BVSqlText.h"
#include "foundation/CBaseFile.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilTime.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "media/net/CDownHttpLib.h"

#include <atomic>
#include <cstdlib>

namespace {

// Both creators are null until RegisterListCreators is called; a page content loaded before that
// gets no data or board view from them.
std::atomic<BVHomeListCreator> g_fnData{nullptr};
std::atomic<BVHomeListCreator> g_fnBoard{nullptr};

constexpr const char* kTag = "DavaHome";
constexpr const char* kScorePage = "viewDavaView";

}  // namespace

CViewBase* BVCreateDavaHome(CViewInst* pInst)
{
    return new CViewDavaHome(pInst);
}

// The two pointers are stored one after the other, not as a pair, and views already created are
// not touched.
void CViewDavaHome::RegisterListCreators(BVHomeListCreator fnData, BVHomeListCreator fnBoard)
{
    g_fnData.store(fnData);
    g_fnBoard.store(fnBoard);
}

CViewDavaHome::CViewDavaHome(CViewInst* pInst) : CViewDavaBase(pInst)
{
    m_nKind = BV_VIEW_PAGE;
}

// The extra top space is cleared before the base class lays the page out, so a value set elsewhere
// does not last past the next layout.
int32_t CViewDavaHome::Layout()
{
    m_nAddTop = 0;
    return CViewDavaBase::Layout();
}

int32_t CViewDavaHome::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    // Calls CViewBase directly, not the version of the immediate base class.
    CViewBase::CreateFromJson(pParent, pNode);
    m_nCreateTime = uint32_t(GetTickMs());
    if (m_pInst != nullptr && !m_pInst->m_strUserId.empty() && IsVisible()) {
        m_bLoaded = 1;
        LoadContent();
    }
    return BV_OK;
}

// Takes over when creation could not load: without a user id it keeps waiting, then loads as soon
// as the page is visible, or while still hidden once kHiddenLoadMs have passed since creation.
int32_t CViewDavaHome::onTick(int32_t nA, int64_t nB)
{
    const int32_t nRet = CViewDavaBase::onTick(nA, nB);
    if (m_pInst == nullptr || m_pInst->m_strUserId.empty() || m_bLoaded)
        return nRet;
    if (IsVisible() || TickSince(int32_t(m_nCreateTime)) >= kHiddenLoadMs) {
        // Set before the load, not after its success, so a failed load is not repeated on every
        // tick.
        m_bLoaded = 1;
        LoadContent();
    }
    return nRet;
}

int32_t CViewDavaHome::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (IsVisible() && nLayer == m_nLayer)
        CViewDavaBase::Draw(nA, nB, nLayer);
    return BV_OK;
}

int32_t CViewDavaHome::SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    return onCommand(pSender, szName, nCode, pPtr, pData);
}

// Gives the view for a node name with special meaning, or null for other names and for a creator
// that is not registered. The book tiles are also kept in m_pBookTiles, because LoadContent has to
// fill them later.
CViewBase* CViewDavaHome::CreateCustomChild(CJsonNode* pNode)
{
    const std::string strWord = pNode != nullptr ? pNode->GetName() : std::string();
    if (strWord == "viewBookListBought") {
        m_pBookTiles = new CViewDavaHomeBook(m_pInst);
        return m_pBookTiles;
    }
    if (strWord == "viewDavaData") {
        // Loaded once into a local, so the null test and the call use the same pointer.
        BVHomeListCreator fn = g_fnData.load();
        return fn != nullptr ? fn(m_pInst) : nullptr;
    }
    // Compares the first 13 characters, so names with a suffix, such as "viewDavaBoard2", match
    // too. With several boards, m_pBoardList holds the last one created.
    if (strWord.compare(0, 13, "viewDavaBoard") == 0) {
        BVHomeListCreator fn = g_fnBoard.load();
        CViewBase* pView = fn != nullptr ? fn(m_pInst) : nullptr;
        if (pView != nullptr)
            m_pBoardList = pView;
        return pView;
    }
    return nullptr;
}

int32_t CViewDavaHome::LoadContent()
{
    // The page's own node must contain "viewJsonHomeContent"; without it nothing is loaded and the
    // page keeps the children it has.
    if (m_pNode == nullptr || m_pNode->FindNode("viewJsonHomeContent") == nullptr || m_pInst == nullptr)
        return BV_OK;
    // The tiles read the book state: it is filled before them.
    if (IDavaBookHost* pHost = BVGetBookHost())
        pHost->BookState();
    std::string strPath = std::string(kContentFile);
    const std::string strLocal = m_pInst->m_strDocFolder + strPath;
    std::string strText;
    // A file in the document folder takes precedence over the download, even if it cannot be read:
    // the text then stays empty and no download follows.
    if (FileExists(strLocal.c_str())) {
        CBaseFile file(strLocal.c_str(), true, -1);
        if (file.GetBuff() != nullptr)
            strText.assign(file.GetData(), size_t(file.GetBuffSize()));
    } else {
        // A path with neither a colon nor a leading slash is relative and gets the view base put
        // in front.
        if (strPath.find(':') == std::string::npos && strPath[0] != '/')
            strPath = m_pInst->m_strViewBase + strPath;
        CDownHttpLib down(nullptr, nullptr);
        // The text is the return value, so the tick or creation that led here waits for the
        // download.
        strText = down.Down(strPath.c_str());
    }
    // A cut or garbled file gives no views at all, not the part that parsed.
    CJsonNode* pRoot = IsWholeJson(strText.data(), strText.size())
                           ? m_jsnContent.Parse(strText.c_str(), int(strText.size()))
                           : nullptr;
    if (pRoot == nullptr || pRoot->ChildCount() == 0) {
        BVLOGW_AT(nullptr, kTag, "The home content did not load: the page stays empty.");
        return BV_OK;
    }
    // The nodes belong to m_jsnContent, a member, so they outlive this call; button commands read
    // their nodes later.
    CreateChildren(pRoot);
    // Must follow CreateChildren, which is where the tiles view can come into being, and precede
    // Layout, so that the new tiles are laid out as well.
    if (m_pBookTiles != nullptr)
        m_pBookTiles->BuildTiles();
    Layout();
    return BV_OK;
}

bool CViewDavaHome::ContainsBook(CJsonNode* pList, CJsonNode* pUserBook)
{
    return bvbook::ContainsBook(pList, pUserBook);
}

// Commands from anything but a button go to the base class. A button command that is shorter than
// four characters or has an unknown head is dropped, still with BV_OK.
int32_t CViewDavaHome::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    if (pSender == nullptr || pSender->m_nKind != BV_VIEW_BTTN)
        return CViewDavaBase::onCommand(pSender, szName, nCode, pPtr, pData);
    const std::string strCmd = JsonText(pSender->m_pNode, "bttnCmmd");
    if (strCmd.size() < 4)
        return BV_OK;
    const std::string strHead = strCmd.substr(0, 4);
    if (strHead == "code" || strHead == "book")
        OpenBookOf(pSender);
    else if (strHead == "open" || strHead == "play")
        HandleRequest(strCmd.c_str());
    else if (strHead == "dava")
        RunDava(strCmd);
    else if (strHead == "bttn")
        ClickNamed(strCmd);
    return BV_OK;
}

// Looks up the button's "bookInfo" among the "bookLevel" records and requests the "url" of the
// first one equal in both name and level. With no match nothing happens.
int32_t CViewDavaHome::OpenBookOf(CViewBase* pSender)
{
    CJsonNode* pInfo = pSender->m_pNode != nullptr ? pSender->m_pNode->FindNode("bookInfo") : nullptr;
    IDavaBookHost* pHost = BVGetBookHost();
    if (pInfo == nullptr || pHost == nullptr)
        return BV_OK;
    const std::string strName = JsonText(pInfo, "name");
    const int32_t nLevel = int32_t(bvbook::Number(pInfo, "level"));
    CJsonNode* pLevels = bvbook::FindList(pHost->BookState(), "bookLevel");
    for (CJsonNode* pRec : pLevels != nullptr ? pLevels->Children() : std::vector<CJsonNode*>()) {
        if (JsonText(pRec, "name") == strName && bvbook::Number(pRec, "level") == double(nLevel)) {
            HandleRequest(JsonText(pRec, "url").c_str());
            break;
        }
    }
    return BV_OK;
}

int32_t CViewDavaHome::RunDava(const std::string& strCmd)
{
    const std::string strWord = strCmd.size() > 5 ? strCmd.substr(5, 4) : std::string();
    if (strWord == "list") {
        if (CViewBase* pLesson = FindPage(kLessonPage))
            pLesson->SetVisible(0);
        CViewBase* pCate = FindPage(kCatePage);
        CViewBase* pBttn = pCate != nullptr ? pCate->FindView("viewBttnDava") : nullptr;
        if (pBttn != nullptr && pBttn != pCate)
            pBttn->Click(0);
        // "dava list 3" has 11 characters with the digit at index 10, so it clicks kTabs[2],
        // "viewBttnFavor". A character outside 1 to 4 falls back to "viewBttnHome"; a plain "dava
        // list" leaves the tab alone.
        if (strCmd.size() == 11 && strCmd[9] == ' ') {
            static const char* const kTabs[] = {"viewBttnHome", "viewBttnList", "viewBttnFavor", "viewBttnHistory"};
            const int nTab = strCmd[10] - '0';
            const char* szTab = nTab >= 1 && nTab <= 4 ? kTabs[nTab - 1] : kTabs[0];
            CViewBase* pWnd = FindPage(kListPage);
            CViewBase* pTab = pWnd != nullptr ? pWnd->FindView(szTab) : nullptr;
            if (pTab != nullptr && pTab != pWnd && pTab->m_nKind == BV_VIEW_BTTN)
                pTab->Click(0);
        }
    } else if (strWord == "play" && strCmd.size() > 10) {
        // "dava play " takes ten characters, and the length test above ensures at least one is
        // left for the name.
        std::string strPath = strCmd.substr(10);
        const bool bWeb = strPath.find("https://") != std::string::npos;
        // The content comes from the server: a name may not climb out of the score folder.
        if (!bWeb && !DavaSafeName(strPath)) {
            BVLOGW_AT(nullptr, kTag, "A score tile whose name leaves the score folder is not opened.");
            return BV_OK;
        }
        CViewBase* pScoreView = FindPage(kScorePage);
        auto* pScore = dynamic_cast<IDavaScorePage*>(pScoreView);
        if (!bWeb && pScore != nullptr)
            strPath = pScore->ScoreFolder() + strPath;
        IDavaMainHost* pHost = MainHost();
        if (pHost != nullptr) {
            pHost->SetScorePath(strPath);
            pHost->RecordStudy("", 0, ("dava " + strPath).c_str());
        }
        if (pScore != nullptr) {
            pScore->RequestScore(strPath);
            pScore->SetReturnCate(true);
        }
        if (CViewBase* pList = FindPage(kListPage))
            pList->SetVisible(1);
        // Goes through the plain view pointer, so the page is shown even if it does not implement
        // IDavaScorePage.
        if (pScoreView != nullptr)
            pScoreView->SetVisible(1);
    }
    return BV_OK;
}

int32_t CViewDavaHome::ClickNamed(const std::string& strCmd)
{
    // "bttn VIEW BUTTON": the view name up to the first blank after it, the
    // button name after the last blank.
    const size_t nFirst = strCmd.find(' ', 6);
    // For "bttn viewA viewB" both searches find index 10, giving "viewA" and "viewB". With no
    // second blank, nLast is 4 and the same word serves as view and button name.
    const size_t nLast = strCmd.rfind(' ');
    if (strCmd.size() <= 5)
        return BV_OK;
    const std::string strView = strCmd.substr(5, nFirst == std::string::npos ? std::string::npos : nFirst - 5);
    const std::string strBttn = nLast != std::string::npos ? strCmd.substr(nLast + 1) : std::string();
    CViewBase* pMain = m_pMainView;
    CViewBase* pView = pMain != nullptr ? pMain->FindView(strView.c_str()) : nullptr;
    CViewBase* pBttn = pView != nullptr ? pView->FindView(strBttn.c_str()) : nullptr;
    if (pBttn != nullptr && pBttn->m_nKind == BV_VIEW_BTTN)
        pBttn->Click(0);
    return BV_OK;
}

// The three mouse handlers do nothing but claim events that hit the visible page; others are
// reported as not handled.
int32_t CViewDavaHome::onMouseDown(int32_t, int32_t, int32_t, bool bHit)
{
    return IsVisible() && bHit ? BV_OK : BV_ERR_NOTHANDLED;
}

int32_t CViewDavaHome::onMouseMove(int32_t, int32_t, int32_t, bool bHit)
{
    return IsVisible() && bHit ? BV_OK : BV_ERR_NOTHANDLED;
}

int32_t CViewDavaHome::onMouseUp(int32_t, int32_t, int32_t, bool bHit)
{
    return IsVisible() && bHit ? BV_OK : BV_ERR_NOTHANDLED;
}
