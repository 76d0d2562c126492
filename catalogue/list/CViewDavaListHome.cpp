/*
 * Builds the page's children from a JSON resource and turns button commands into page changes. The
 * first tick that qualifies calls LoadResource, which parses into m_jsnRes, creates the children
 * and ends in Refresh. CreateCustomChild notes boards and class lists as they are made, so Refresh
 * can rebuild their tiles without searching the tree. Button presses reach onCommand, which picks
 * a handler by the command's first word: the parent window, ScoreCommand or ShowCommand.
 * ScoreCommand updates the main host, the score list and the score page before it switches which
 * page is visible.
 */
#include "catalogue/list/CViewDavaListHome.h"

#include "catalogue/BVJsonText.h"
#include "catalogue/IDavaPages.h"
#include "catalogue/list/CViewDavaList.h"
#include "catalogue/list/CViewDavaListData.h"

#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilTime.h"
#include "gui/core/CViewInst.h"
#include "gui/widgets/CViewBttn.h"
#include "media/net/CDownHttpLib.h"

#include <algorithm>

namespace {

constexpr const char* kScorePage = "viewDavaView";

// The comparison stops at the end of a shorter text, which then simply differs, so no length check
// is needed.
bool StartsWith(const std::string& strText, const char* szWord)
{
    return strText.compare(0, std::char_traits<char>::length(szWord), szWord) == 0;
}

// The view named by a "show" command text, from its sixth character on.
std::string ShowTarget(CViewBase* pBttn)
{
    CViewBttn* p = dynamic_cast<CViewBttn*>(pBttn);
    // "show viewA" yields "viewA"; another command, a bare "show " or a view that is no button
    // yields an empty name, which the callers treat as no target.
    if (p == nullptr || p->m_strCommand.size() <= 5 || !StartsWith(p->m_strCommand, "show "))
        return std::string();
    return p->m_strCommand.substr(5);
}

}  // namespace

CViewDavaListHome::CViewDavaListHome(CViewInst* pInst) : CViewDavaBase(pInst) {}

int32_t CViewDavaListHome::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    return CViewDavaBase::CreateFromJson(pParent, pNode);
}

int32_t CViewDavaListHome::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible() || m_nLayer != nLayer)
        return BV_OK;
    return CViewDavaBase::Draw(nA, nB, nLayer);
}

int32_t CViewDavaListHome::onTick(int32_t nA, int64_t nB)
{
    // m_bLoaded is tested first, so the page loads once. A hidden page loads too when its time has
    // passed.
    if (!m_bLoaded && (IsVisible() || TickSince(int32_t(m_nCreateTime)) >= kLazyLoadMs))
        LoadResource();
    return CViewDavaBase::onTick(nA, nB);
}

int32_t CViewDavaListHome::LoadResource()
{
    // Set before anything can fail, so a missing file or an empty download is not tried again at
    // each tick.
    m_bLoaded = 1;
    std::string strPath = JsonText(m_pNode, "jsonFile");
    if (strPath.empty())
        strPath = kDefaultResource;
    if (m_pInst == nullptr)
        return BV_OK;
    CJsonNode* pRoot = nullptr;
    // A copy in the document folder wins over the server's.
    const std::string strLocal = m_pInst->m_strDocFolder + strPath;
    if (!m_pInst->m_strDocFolder.empty() && FileExists(strLocal.c_str())) {
        // The program's own file: read through the file layer, which descrambles it.
        pRoot = m_jsnRes.LoadFile(strLocal.c_str());
    } else if (strPath.find(':') == std::string::npos && strPath[0] != '/') {
        // Downloads are for relative names, joined to m_strViewBase; a name with a colon or a
        // leading slash is not fetched. strPath[0] exists because an empty path was replaced by
        // the default above.
        CDownHttpLib down(nullptr, nullptr);
        const std::string strText = down.Down((m_pInst->m_strViewBase + strPath).c_str());
        if (!strText.empty())
            pRoot = m_jsnRes.Parse(strText.c_str(), int(strText.size()));
    }
    if (pRoot == nullptr || pRoot->ChildCount() == 0)
        return BV_OK;
    // Views keep pointers to their nodes, as m_pNode shows, so the parsed document is a member and
    // has to live as long as the children.
    CreateChildren(pRoot);
    BindNeighbours();
    if (m_pParent != nullptr)
        m_pParent->Invalidate(1, nullptr);
    Refresh();
    return BV_OK;
}

int32_t CViewDavaListHome::Refresh()
{
    if (m_lstChild.empty())
        return BV_ERR_NOTHANDLED;
    for (CViewDavaListBoard* pBoard : m_lstBoards) {
        // A block without tiles is left to its own first load; only tiles already built are made
        // again.
        if (pBoard->GetChildCount() > 0)
            pBoard->BuildItems();
    }
    for (CViewDavaListClass* pClass : m_lstClasses) {
        if (pClass->GetChildCount() > 0)
            pClass->BuildItems();
    }
    Layout();
    return BV_OK;
}

CViewBase* CViewDavaListHome::CreateCustomChild(CJsonNode* pNode)
{
    if (pNode == nullptr)
        return nullptr;
    const std::string& strWord = pNode->GetName();
    if (strWord == "viewDavaData")
        return new CViewDavaListData(m_pInst);
    // Boards and class lists match by prefix, so "viewDavaBoard2" also makes a board, while
    // "viewDavaData" must match exactly. The lists hold plain pointers that Refresh follows, so a
    // noted block must not be deleted while the page is in use.
    if (StartsWith(strWord, "viewDavaBoard")) {
        CViewDavaListBoard* pBoard = new CViewDavaListBoard(m_pInst);
        m_lstBoards.push_back(pBoard);
        return pBoard;
    }
    if (StartsWith(strWord, "viewDavaClass")) {
        CViewDavaListClass* pClass = new CViewDavaListClass(m_pInst);
        m_lstClasses.push_back(pClass);
        return pClass;
    }
    return nullptr;
}

int32_t CViewDavaListHome::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    CViewBttn* pBttn = dynamic_cast<CViewBttn*>(pSender);
    if (pSender == nullptr || pSender->m_nKind != BV_VIEW_BTTN || pBttn == nullptr)
        return CViewDavaBase::onCommand(pSender, szName, nCode, pPtr, pData);
    const std::string strText = pBttn->m_strCommand;
    if (strText.size() <= 3)
        return BV_OK;
    const size_t nBlank = strText.find(' ');
    // Without a blank, the first four characters serve as the word: "playlist" is taken as "play".
    const std::string strWord = nBlank != std::string::npos ? strText.substr(0, nBlank) : strText.substr(0, 4);
    if (strWord.compare(0, 4, "open") == 0 || strWord == "play" || strWord == "video") {
        // The parent window gets the whole text, command word included, and parses the argument
        // itself.
        if (CViewDavaBase* pWnd = dynamic_cast<CViewDavaBase*>(m_pParent))
            pWnd->HandleRequest(strText.c_str());
    } else if (strWord == "dava") {
        ScoreCommand(strText);
    } else if (strWord == "show") {
        ShowCommand(pSender, strText.substr(5));
    }
    return BV_OK;
}

int32_t CViewDavaListHome::ScoreCommand(const std::string& strText)
{
    // The verb sits at characters 5 to 8 and the path starts at 10: "dava play a/b.json" gives
    // "play" and "a/b.json".
    const std::string strWhat = strText.size() > 5 ? strText.substr(5, 4) : std::string();
    CViewBase* pWnd = FindPage(kListPage);
    if (strWhat == "list") {
        CViewBttn* pList = pWnd != nullptr ? dynamic_cast<CViewBttn*>(pWnd->FindView("viewBttnList")) : nullptr;
        if (pList != nullptr)
            pList->Click(0);
        if (pWnd != nullptr)
            pWnd->SetVisible(1);
        if (CViewBase* pLesson = FindPage(kLessonPage))
            pLesson->SetVisible(0);
    } else if (strWhat == "play" && strText.size() > 10) {
        std::string strPath = strText.substr(10);
        if (m_pScorePage == nullptr)
            m_pScorePage = dynamic_cast<IDavaScorePage*>(FindPage(kScorePage));
        // Relative paths are completed with the score folder before anyone sees them, so the host,
        // the study record, the list and the score page all get the same text.
        if (strPath.find("https://") == std::string::npos && m_pScorePage != nullptr)
            strPath = m_pScorePage->ScoreFolder() + strPath;
        if (IDavaMainHost* pHost = MainHost()) {
            pHost->SetScorePath(strPath);
            pHost->RecordStudy("", 0, ("dava " + strPath).c_str());
        }
        if (CViewDavaList* pList = DavaFindScoreList(this))
            pList->m_strLastOpened = strPath;
        if (m_pScorePage != nullptr) {
            m_pScorePage->SetReturnCate(false);
            m_pScorePage->RequestScore(strPath);
        }
        if (pWnd != nullptr)
            pWnd->SetVisible(0);
        if (CViewBase* pScore = FindPage(kScorePage))
            pScore->SetVisible(1);
    }
    return BV_OK;
}

int32_t CViewDavaListHome::ShowCommand(CViewBase* pSender, const std::string& strView)
{
    CViewBase* pGroup = pSender->GetParent();
    // Each button group, known by the sender's parent, has its own entry, so switching one group
    // leaves the others alone.
    auto it = std::find_if(m_lstShown.begin(), m_lstShown.end(),
                           [pGroup](const std::pair<CViewBase*, CViewBase*>& e) { return e.first == pGroup; });
    if (it == m_lstShown.end()) {
        // The first press: the group's view that is visible now is the one shown.
        CViewBase* pShown = nullptr;
        // The conditional yields a copy of the child list, or an empty one for a null group, and
        // the loop keeps that copy alive.
        for (CViewBase* pBttn : pGroup != nullptr ? pGroup->Children() : std::vector<CViewBase*>()) {
            const std::string strName = ShowTarget(pBttn);
            CViewBase* pView = strName.empty() ? nullptr : FindView(strName.c_str());
            if (pView != nullptr && pView->IsVisible()) {
                pShown = pView;
                break;
            }
        }
        m_lstShown.push_back({pGroup, pShown});
        // Adding an entry may move the vector's storage, so the iterator is taken afresh.
        it = m_lstShown.end() - 1;
    }
    if (it->second != nullptr) {
        // The old view is hidden before the new one is shown; a second press on the same button
        // therefore ends with its view visible again.
        it->second->SetVisible(0);
        for (CViewBase* pBttn : pGroup != nullptr ? pGroup->Children() : std::vector<CViewBase*>()) {
            if (ShowTarget(pBttn) == it->second->m_strName) {
                pBttn->SetSelected(0);
                break;
            }
        }
    }
    pSender->SetSelected(1);
    CViewBase* pView = FindView(strView.c_str());
    if (pView != nullptr) {
        pView->SetVisible(1);
        pView->Layout();
        it->second = pView;
    }
    return BV_OK;
}
