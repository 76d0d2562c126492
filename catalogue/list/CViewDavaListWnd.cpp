/*
 * Runs the window around the start tab and the score list: tabs, search, play history, and the
 * exchange of history and favourites with the server for the current user. Three of the four tabs
 * share the list view and differ in its m_strFilter, so a press sets the filter, rebuilds rows
 * where needed and then selects the tab. History lives in m_jsnHistory, which the list reads
 * through a pointer; favourites belong to the score page, which LinkScorePage must find first.
 * SaveState and Logout upload both. A score to resume waits in m_strPending until the prompt is
 * answered.
 */
#include "catalogue/list/CViewDavaListWnd.h"

#include "catalogue/BVJsonText.h"
#include "catalogue/CDavaQuery.h"
#include "catalogue/IDavaPages.h"
#include "catalogue/list/BVDavaRows.h"
#include "catalogue/list/CViewDavaList.h"
#include "catalogue/list/CViewDavaListHome.h"

#include "foundation/BVLog.h"
#include "foundation/BVSqlText.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseClock.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/widgets/CViewText.h"
#include "media/net/CDownHttpLib.h"

#include <map>

namespace {

constexpr const char* kScorePage = "viewDavaView";
const char* const kTabNames[] = {"viewBttnHome", "viewBttnList", "viewBttnFavor", "viewBttnHistory"};

// Cuts a path after its last "dava/", so "x/dava/a/b.json" becomes "a/b.json" and one score keeps
// one history record whatever folder or server it was opened from. A path without that part is its
// own key.
std::string HistoryKey(const std::string& strPath)
{
    const size_t nDava = strPath.rfind("dava/");
    return nDava == std::string::npos ? strPath : strPath.substr(nDava + 5);
}

}  // namespace

CViewBase* BVCreateDavaListWnd(CViewInst* pInst)
{
    return new CViewDavaListWnd(pInst);
}

CViewDavaListWnd::CViewDavaListWnd(CViewInst* pInst) : CViewDavaBase(pInst)
{
    // History records are unnamed entries of a list, so the root has to be an array before the
    // first one is added.
    m_jsnHistory.GetRoot()->m_nType = BV_JSON_ARRAY;
}

CJsonNode* CViewDavaListWnd::HistoryRoot()
{
    CJsonNode* pRoot = m_jsnHistory.GetRoot();
    // Only a root with no content is turned back into an array; one that holds children or items
    // keeps its type.
    if (pRoot != nullptr && !pRoot->IsArray() && pRoot->ChildCount() == 0 && pRoot->ItemCount() == 0)
        pRoot->m_nType = BV_JSON_ARRAY;
    return pRoot;
}

int32_t CViewDavaListWnd::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    if (m_pInst != nullptr && !m_pInst->m_strDocFolder.empty()) {
        const std::string strRes = m_pInst->m_strDocFolder + kResFile;
        if (FileExists(strRes.c_str())) {
            CJsonNode* pRoot = m_jsnRes.LoadFile(strRes.c_str());
            // A window description in the document folder replaces the node passed in. The file's
            // root is a wrapper, and its first child is the window.
            if (pRoot != nullptr && pRoot->ChildCount() > 0)
                pNode = pRoot->Children()[0];
        }
    }
    // CreateCustomChild fills m_pHome and m_pList during this call, so all the wiring below has to
    // come after it.
    CViewBase::CreateFromJson(pParent, pNode);
    m_nCreateTime = uint32_t(GetTickMs());
    if (m_pHome != nullptr)
        m_pHome->SetVisible(1);
    if (m_pList != nullptr) {
        m_pList->SetVisible(0);
        // The list gets the addresses of two members of this window, so it must not use them after
        // the window is gone.
        m_pList->m_pHistory = &m_jsnHistory;
        m_pList->m_pSavedOffset = &m_nSavedOffset;
    }
    m_pSearch = FindView("viewEditSearch");
    m_pContinue = FindView("viewBaseDavaContinue");
    m_lstTabs.clear();
    for (const char* szName : kTabNames) {
        CViewBase* pBttn = FindView(szName);
        // Buttons the resource lacks are skipped, so m_lstTabs may be short but never holds a null
        // button.
        if (pBttn == nullptr)
            continue;
        // Only the home button has a view of its own; the list, favourites and history buttons all
        // point to m_pList, which may be null.
        CViewBase* pView = std::string(szName) == "viewBttnHome" ? static_cast<CViewBase*>(m_pHome) : m_pList;
        m_lstTabs.push_back({pBttn, pView});
    }
    if (CViewBase* pHome = Tab("viewBttnHome"))
        pHome->SetSelected(1);
    return BV_OK;
}

CViewBase* CViewDavaListWnd::CreateCustomChild(CJsonNode* pNode)
{
    if (pNode == nullptr)
        return nullptr;
    if (pNode->GetName() == "viewDavaList") {
        // The window keeps just the latest view made under each of the two names, so a resource
        // should contain one of each.
        m_pList = new CViewDavaList(m_pInst);
        return m_pList;
    }
    if (pNode->GetName() == "viewDavaListHome") {
        m_pHome = new CViewDavaListHome(m_pInst);
        return m_pHome;
    }
    return nullptr;
}

CViewBase* CViewDavaListWnd::Tab(const char* szName)
{
    // Returns null for an unknown name. Passed on to SelectTab, null leaves no tab selected and
    // the tabs' views hidden.
    for (auto& tab : m_lstTabs) {
        if (tab.first->m_strName == szName)
            return tab.first;
    }
    return nullptr;
}

void CViewDavaListWnd::SelectTab(CViewBase* pBttn)
{
    // Everything is switched off in a pass of its own because three tabs share one view. In a
    // single loop, choosing viewBttnList would show the list, and the next tab, viewBttnFavor,
    // would hide it again.
    for (auto& tab : m_lstTabs) {
        tab.first->SetSelected(0);
        if (tab.second != nullptr)
            tab.second->SetVisible(0);
    }
    for (auto& tab : m_lstTabs) {
        if (tab.first != pBttn)
            continue;
        tab.first->SetSelected(1);
        if (tab.second != nullptr) {
            tab.second->SetVisible(1);
            tab.second->Layout();
        }
    }
}

int32_t CViewDavaListWnd::Layout()
{
    // No header view is ever made, so the window starts at the top.
    m_fTop = 0.0f;
    return CViewBase::Layout();
}

void CViewDavaListWnd::LinkScorePage()
{
    // The score page may not exist yet when this window is made, so the lookup is repeated by the
    // callers until it succeeds and is then kept. Callers must still expect null afterwards.
    if (m_pScorePage == nullptr)
        m_pScorePage = dynamic_cast<IDavaScorePage*>(FindPage(kScorePage));
    if (m_pScorePage != nullptr && m_pScoreClock == nullptr)
        m_pScoreClock = m_pScorePage->GetClock();
}

int32_t CViewDavaListWnd::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible() || m_nLayer != nLayer)
        return BV_OK;
    // SaveState uses the score page and its clock without looking them up, so drawing the window
    // is one of the places that makes them available.
    LinkScorePage();
    return CViewDavaBase::Draw(nA, nB, nLayer);
}

int32_t CViewDavaListWnd::DispatchInput(int32_t nKey, int32_t nValue)
{
    if (m_pContinue != nullptr && m_pContinue->IsVisible()) {
        m_pContinue->DispatchInput(nKey, nValue);
        return BV_OK;  // the rest of the window stays still while the prompt is up
    }
    return CViewDavaBase::DispatchInput(nKey, nValue);
}

int32_t CViewDavaListWnd::OpenFile(const char* szPath, int32_t)
{
    // The path is only measured here, not opened: more than five characters bring up the home tab.
    if (szPath != nullptr && std::string(szPath).size() > 5) {
        SelectTab(Tab("viewBttnHome"));
        return BV_OK;
    }
    IDavaMainHost* pHost = MainHost();
    // Without such a path the window shows itself only if the host has no score set, so it does
    // not come up over a score in use.
    if (pHost == nullptr || pHost->GetScorePath().empty())
        SetVisible(1);
    return BV_OK;
}

int32_t CViewDavaListWnd::Close()
{
    if (CViewText* pEdit = dynamic_cast<CViewText*>(m_pSearch))
        pEdit->SetText("");
    IDavaMainHost* pHost = MainHost();
    if (pHost != nullptr && pHost->GetCatePage() != nullptr)
        pHost->GetCatePage()->SetVisible(1);
    // Hiding the main view would hide every page with it: the window itself goes.
    if (pHost == nullptr || pHost->GetCatePage() != this)
        SetVisible(0);
    return BV_OK;
}

std::string CViewDavaListWnd::SearchText(CViewBase* pSender)
{
    // A changed edit field is its own source; for the search button or a null sender the text
    // comes from m_pSearch.
    CViewBase* pFrom = pSender != nullptr && pSender->m_strName != "viewBttnSearch" ? pSender : m_pSearch;
    if (CViewText* pText = dynamic_cast<CViewText*>(pFrom))
        return pText->GetText();
    return pFrom != nullptr ? pFrom->m_strText : std::string();
}

int32_t CViewDavaListWnd::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    const std::string strId = szName != nullptr ? szName : "";
    const std::string strSender = pSender != nullptr ? pSender->m_strName : std::string();
    if (strId == "BVID_EDT_CHANGED" || strSender == "viewBttnSearch") {
        const std::string strText = SearchText(pSender);
        // Empty search text changes nothing: the rows and the filter stay as they were.
        if (!strText.empty() && m_pList != nullptr) {
            m_pList->m_strFilter = strText;
            m_pList->BuildRows();
            // The tab is selected directly rather than clicked, because the click handling of
            // viewBttnList below clears the filter just set.
            SelectTab(Tab("viewBttnList"));
        }
        return BV_OK;
    }
    if (strSender == kBackName)
        return Close();
    if (strSender == "viewBttnYes") {
        LinkScorePage();
        std::string strPath = m_strPending;
        // A bare file name is completed with the score folder; a text with a slash counts as a
        // full path and stays as it is.
        if (strPath.find('/') == std::string::npos && m_pScorePage != nullptr)
            strPath = m_pScorePage->ScoreFolder() + strPath;
        if (IDavaMainHost* pHost = MainHost())
            pHost->SetScorePath(strPath);
        if (m_pList != nullptr)
            m_pList->m_strLastOpened = strPath;
        if (m_pScorePage != nullptr)
            m_pScorePage->RequestScore(strPath);
        SetVisible(0);
        if (CViewBase* pScore = FindPage(kScorePage))
            pScore->SetVisible(1);
        Invalidate(1, nullptr);
        if (m_pContinue != nullptr)
            m_pContinue->SetVisible(0);
        // LoadState raises the prompt whenever a path is pending, so the path is dropped together
        // with the prompt, here and on "No".
        m_strPending.clear();
        return BV_OK;
    }
    if (strSender == "viewBttnNo") {
        if (m_pContinue != nullptr)
            m_pContinue->SetVisible(0);
        m_strPending.clear();
        return BV_OK;
    }
    for (auto& tab : m_lstTabs) {
        if (tab.first != pSender)
            continue;
        if (m_pList != nullptr) {
            if (strSender == "viewBttnList") {
                // The plain list must drop a search, favourites or history filter and rebuild.
                // With no filter set, four or more children are kept as they are, so coming back
                // to the tab costs no rebuild.
                if (!m_pList->m_strFilter.empty()) {
                    m_pList->m_strFilter.clear();
                    m_pList->BuildRows();
                } else if (m_pList->GetChildCount() < 4) {
                    m_pList->BuildRows();
                }
            } else if (strSender == "viewBttnFavor") {
                // The server's favourites have to be in the score page's map before the rows are
                // built from them.
                SyncFavorites(false);
                LinkScorePage();
                const bool bChanged = m_pScorePage != nullptr && m_pScorePage->FavouritesChanged();
                // Rows are rebuilt when the list shows something else or when favourites changed
                // since; otherwise the present rows still hold.
                if (bChanged || m_pList->m_strFilter != CViewDavaList::kFilterFavor) {
                    m_pList->m_strFilter = CViewDavaList::kFilterFavor;
                    m_pList->BuildRows();
                }
            } else if (strSender == "viewBttnHistory") {
                SyncHistory(false);
                // The changed flag stays set until the next upload or logout, so until then each
                // press rebuilds the history rows.
                if (m_bHistoryChanged || m_pList->m_strFilter != CViewDavaList::kFilterHistory) {
                    m_pList->m_strFilter = CViewDavaList::kFilterHistory;
                    m_pList->BuildRows();
                }
            }
        }
        // Selecting comes last, so the layout it triggers already covers the new rows.
        SelectTab(pSender);
        return BV_OK;
    }
    return CViewDavaBase::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewDavaListWnd::AddHistory(const char* szPath)
{
    if (szPath == nullptr || szPath[0] == 0)
        return BV_ERR_NOTHANDLED;
    // The server's records must come first: SyncHistory downloads only into an empty history, so a
    // record added before it would block the download.
    SyncHistory(false);
    const std::string strPath = szPath;
    const std::string strKey = HistoryKey(strPath);
    const std::string strNow = DavaLocalTime();
    CJsonNode* pRoot = HistoryRoot();
    CJsonNode* pFound = nullptr;
    for (CJsonNode* pRec : pRoot->Children()) {
        // Records are compared by shortened key, the same form in which new ones are stored below.
        if (DavaRowText(pRec, "file") == strKey) {
            pFound = pRec;
            break;
        }
    }
    if (pFound != nullptr) {
        int64_t nPlay = 0;
        SqlParseInt(DavaRowText(pFound, "play"), nPlay);
        // A replay raises the count, "4" to "5", and moves dateUpdate; dateCreate keeps the time
        // of the first play.
        pFound->SetItem("play", std::to_string(nPlay + 1).c_str());
        pFound->SetItem("dateUpdate", strNow.c_str());
    } else {
        CJsonNode* pRec = pRoot->AddChild(nullptr, BV_JSON_OBJECT, 0);
        pRec->SetItem("user", m_pInst != nullptr ? m_pInst->m_strUserId.c_str() : "");
        pRec->SetItem("play", "1");
        pRec->SetItem("file", strKey.c_str());
        pRec->SetItem("dateCreate", strNow.c_str());
        pRec->SetItem("dateUpdate", strNow.c_str());
    }
    m_bHistoryChanged = 1;
    // The list remembers the full path, not the key, since that is what SaveState stores for
    // resuming.
    if (m_pList != nullptr)
        m_pList->m_strLastOpened = strPath;
    return BV_OK;
}

int32_t CViewDavaListWnd::Post(const std::string& strBody)
{
    // An empty body is how FavoritesBody and HistoryBody report that there is nothing to send, and
    // it ends here without a request. BV_OK means the request was made, not that the server
    // accepted it.
    if (strBody.empty() || m_pInst == nullptr)
        return BV_ERR_NOTHANDLED;
    CDownHttpLib down(nullptr, nullptr);
    down.Post((m_pInst->m_strDbBase + "dbdata.php").c_str(), nullptr, strBody.c_str());
    return BV_OK;
}

std::string CViewDavaListWnd::FavoritesBody()
{
    LinkScorePage();
    std::map<std::string, int32_t>* pFavor = m_pScorePage != nullptr ? m_pScorePage->Favourites() : nullptr;
    const std::string strUser = m_pInst != nullptr ? m_pInst->m_strUserId : std::string();
    if (pFavor == nullptr || strUser.empty())
        return std::string();
    const std::string strNow = DavaLocalTime();
    CDavaUpsert up("dava_favor", {"user", "file", "play", "dateUpdate"}, {"play", "dateUpdate"});
    for (const auto& entry : *pFavor) {
        // Entries with state 0 are not part of the upload.
        if (entry.second == 0)
            continue;
        std::string strCheck;
        // Each name is tested on its own, so a refused one costs its row and not the whole upload;
        // the converted text itself is not used.
        if (!SqlLiteral(entry.first, strCheck)) {
            BVLOGW_AT(nullptr, kTag, "A favourite with a refused file name is not uploaded.");
            continue;
        }
        // The flag beside each value marks a number: true for play, false for the texts.
        up.AddRow({{strUser, false}, {entry.first, false}, {std::to_string(entry.second), true}, {strNow, false}});
    }
    return up.Body();
}

std::string CViewDavaListWnd::HistoryBody()
{
    const std::string strUser = m_pInst != nullptr ? m_pInst->m_strUserId : std::string();
    if (strUser.empty())
        return std::string();
    CDavaUpsert up("dava_hist", {"user", "file", "play", "dateUpdate"}, {"play", "dateUpdate"});
    // All records go up, not just the changed ones, because one flag covers the whole history.
    // Each carries its own dateUpdate, whereas favourites all get the time of the upload.
    for (CJsonNode* pRec : HistoryRoot()->Children()) {
        const std::string strFile = DavaRowText(pRec, "file"), strPlay = DavaRowText(pRec, "play");
        const std::string strDate = DavaRowText(pRec, "dateUpdate");
        std::string strCheck;
        if (!SqlNumber(strPlay, strCheck) || !SqlLiteral(strFile, strCheck) || !SqlLiteral(strDate, strCheck)) {
            BVLOGW_AT(nullptr, kTag, "A history record with a refused value is not uploaded.");
            continue;
        }
        up.AddRow({{strUser, false}, {strFile, false}, {strPlay, true}, {strDate, false}});
    }
    return up.Body();
}

int32_t CViewDavaListWnd::SyncFavorites(bool bSave)
{
    LinkScorePage();
    std::map<std::string, int32_t>* pFavor = m_pScorePage != nullptr ? m_pScorePage->Favourites() : nullptr;
    if (bSave) {
        // The flag is reset before the upload, and the call posts even if it was not set;
        // SaveState tests it beforehand, Logout does not.
        if (m_pScorePage != nullptr)
            m_pScorePage->SetFavouritesChanged(false);
        return Post(FavoritesBody());  // no rows or no user: nothing is sent
    }
    if (m_bFavorLoaded || m_pInst == nullptr)
        return BV_OK;
    // Set before the request, so favourites are asked for once per user, even if the answer is
    // empty; Logout resets it.
    m_bFavorLoaded = 1;
    CDavaQuery query(m_pInst->m_strDbBase, "dbfind.php", "dava_favor");
    query.Where(CDavaWhere().Text("user", m_pInst->m_strUserId));
    std::string strAnswer;
    if (query.Ok() && !m_pInst->m_strUserId.empty()) {
        CDownHttpLib down(nullptr, nullptr);
        strAnswer = down.DownRetry(query.Url().c_str());
    }
    CDornJson jsn;
    CJsonNode* pRows = nullptr;
    int32_t nTaken = 0;
    if (CDavaQuery::ReadRows(strAnswer, jsn, &pRows) > 0 && pFavor != nullptr) {
        for (CJsonNode* pRow : pRows->Children()) {
            int64_t nPlay = 0;
            const std::string strFile = DavaRowText(pRow, "file");
            // The range is checked before the value is narrowed to 32 bits: 2147483648 would parse
            // but is skipped here.
            if (strFile.empty() || !SqlParseInt(DavaRowText(pRow, "play"), nPlay) || nPlay < INT32_MIN ||
                nPlay > INT32_MAX) {
                BVLOGW_AT(nullptr, kTag, "A favourite row without a file or a numeric state is skipped.");
                continue;
            }
            (*pFavor)[strFile] = int32_t(nPlay);
            ++nTaken;
        }
    }
    // If no row was taken, a marker entry keeps the map from being empty.
    if (nTaken == 0 && pFavor != nullptr)
        (*pFavor)[kFavorMarker] = 1;
    return BV_OK;
}

int32_t CViewDavaListWnd::SyncHistory(bool bSave)
{
    if (bSave) {
        // An unchanged history sends nothing, which is why Logout sets the flag first.
        if (!m_bHistoryChanged)
            return BV_OK;
        m_bHistoryChanged = 0;
        return Post(HistoryBody());
    }
    // Downloaded records would mix with local ones, so the server is asked only while the history
    // is empty and a user is known.
    if (HistoryRoot()->ChildCount() > 0 || m_pInst == nullptr || m_pInst->m_strUserId.empty())
        return BV_OK;
    CDavaQuery query(m_pInst->m_strDbBase, "dbfind.php", "dava_hist");
    // Asks for at most 30 records, the latest first.
    query.Param("limit", "30").Where(CDavaWhere().Text("user", m_pInst->m_strUserId)).Param("order", "dateUpdate DESC");
    CDornJson jsn;
    CJsonNode* pRows = nullptr;
    CDownHttpLib down(nullptr, nullptr);
    if (query.Fetch(jsn, &pRows, &down) == 0)
        return BV_OK;
    CJsonNode* pRoot = HistoryRoot();
    pRoot->m_nType = BV_JSON_ARRAY;
    // Rows are copied because the parsed answer is local and ends with this call.
    for (CJsonNode* pRow : pRows->Children())
        pRoot->InsertCopy(pRow, -1);
    return BV_OK;
}

int32_t CViewDavaListWnd::Logout()
{
    LinkScorePage();
    // Uploads run while the user id and the data still exist; both body builders return nothing
    // once the id is empty.
    SyncFavorites(true);
    m_bHistoryChanged = 1;
    SyncHistory(true);
    if (IDavaMainHost* pHost = MainHost())
        pHost->UploadStudy();
    // Only now: the uploads above name the user.
    if (m_pScorePage != nullptr && m_pScorePage->Favourites() != nullptr)
        m_pScorePage->Favourites()->clear();
    m_bFavorLoaded = 0;
    // Emptying the history also lets the next user's records load, since SyncHistory skips a
    // history that has entries.
    HistoryRoot()->ClearChildren();
    m_bHistoryChanged = 0;
    // The id goes last, after everything that depends on it.
    if (m_pInst != nullptr)
        m_pInst->m_strUserId.clear();
    return BV_OK;
}

int32_t CViewDavaListWnd::SaveState(CDornJson* pDoc, CJsonNode* pNode)
{
    if (pDoc == nullptr || pNode == nullptr)
        return CViewBase::SaveState(pDoc, pNode);
    // An existing state node is reused, so saving again updates it instead of adding a second one.
    CJsonNode* pState = pNode->FindNode(kStateNode);
    if (pState == nullptr)
        pState = pDoc->AddNode(pNode, kStateNode, BV_JSON_OBJECT);
    CViewBase* pScore = FindPage(kScorePage);
    const bool bScoreShown = pScore != nullptr && pScore->IsVisible();
    if (pState != nullptr) {
        // A visible score page counts as shown too, so a restart from a score leads back to this
        // window with the resume prompt.
        if (IsVisible() || bScoreShown)
            pDoc->AddItemInt(pState, "show", 1);
        if (!m_strJsonFile.empty())
            pState->SetItem("file", m_strJsonFile.c_str());
        for (auto& tab : m_lstTabs) {
            if (!tab.first->m_bSelected)
                continue;
            pState->SetItem("bttn", tab.first->m_strName.c_str());
            // The scroll position belongs to the selected tab's view; a tab without a view saves
            // 0.
            pDoc->AddItemInt(pState, "posy", tab.second != nullptr ? tab.second->m_nScrollY : 0);
            break;
        }
    }
    // Without both links the playing position is not saved and nothing is uploaded here; unsent
    // changes keep their flags.
    if (m_pScorePage != nullptr && m_pScoreClock != nullptr) {
        if (pState != nullptr && bScoreShown && m_pList != nullptr && !m_pList->m_strLastOpened.empty()) {
            pState->SetItem("play", m_pList->m_strLastOpened.c_str());
            char szSeek[32];
            // The clock's position is stored as decimal text; 32 characters hold any 64-bit value
            // with its sign and end.
            std::snprintf(szSeek, sizeof(szSeek), "%lld", (long long)m_pScoreClock->GetTime());
            pDoc->AddItem(pState, "seek", szSeek);
        }
        if (m_pScorePage->FavouritesChanged())
            SyncFavorites(true);
        if (m_bHistoryChanged)
            SyncHistory(true);
    }
    return CViewBase::SaveState(pDoc, pNode);
}

int32_t CViewDavaListWnd::LoadState(CDornJson* pDoc, CJsonNode* pNode)
{
    IDavaMainHost* pHost = MainHost();
    // State is restored only for a known user after a quick restart; otherwise even the base
    // class's restore is skipped.
    if (m_pInst == nullptr || m_pInst->m_strUserId.empty() || pHost == nullptr || !pHost->IsQuickRestart())
        return BV_OK;
    LinkScorePage();
    CJsonNode* pState = pNode != nullptr ? pNode->FindNode(kStateNode) : nullptr;
    int32_t nShow = 0;
    std::string strBttn;
    if (pState != nullptr) {
        nShow = int32_t(DavaRowNumber(pState, "show"));
        strBttn = JsonText(pState, "bttn");
        m_strPending = JsonText(pState, "play");
        // The list reaches this offset through the pointer it was given in CreateFromJson.
        m_nSavedOffset = int32_t(DavaRowNumber(pState, "posy"));
        // Without a saved position the host's resume position is left untouched instead of being
        // set to 0.
        if (pState->FindItem("seek") != nullptr)
            pHost->SetResumePos(int64_t(DavaRowNumber(pState, "seek")));
    }
    if (nShow > 0) {
        // Loads the start page at once rather than at its next tick; the flag prevents a second
        // load.
        if (m_pHome != nullptr && !m_pHome->m_bLoaded)
            m_pHome->LoadResource();
        if (CViewBase* pScore = FindPage(kScorePage))
            pScore->SetVisible(0);
        if (CViewBase* pLesson = FindPage(kLessonPage))
            pLesson->SetVisible(0);
        if (CViewBase* pBttn = Tab(strBttn.c_str())) {
            SelectTab(pBttn);
            // Favourites and history share the list view, so the tab alone does not say which rows
            // belong in it: the data is fetched first, then the filter is set to match.
            if (m_pList != nullptr && strBttn == "viewBttnFavor") {
                SyncFavorites(false);
                m_pList->m_strFilter = CViewDavaList::kFilterFavor;
            } else if (m_pList != nullptr && strBttn == "viewBttnHistory") {
                SyncHistory(false);
                m_pList->m_strFilter = CViewDavaList::kFilterHistory;
            }
        }
    }
    // The prompt appears only if a score was open when the state was saved, as "play" is written
    // only then.
    if (!m_strPending.empty() && m_pContinue != nullptr)
        m_pContinue->SetVisible(1);
    return CViewBase::LoadState(pDoc, pNode);
}
