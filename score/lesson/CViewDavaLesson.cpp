/*
 * Routes button commands, dropped files, the Back key and host requests to two child views, a
 * class list and a player. Opening a class file from a button or a drop first pushes the file
 * being left onto m_lstHistory, and Back pops it again. Whoever opens an item sets the player's
 * m_bFromLesson before calling its OpenFile, because the player reads the flag there and again
 * when it closes. When neither the player nor the history has anything left to go back to, the
 * page hides itself and the category page returns.
 */
#include "score/lesson/CViewDavaLesson.h"

#include "score/lesson/BVLessonState.h"
#include "score/lesson/CViewDavaLssnClass.h"
#include "score/lesson/CViewDavaPlay.h"
#include "score/lesson/CViewDavaPlayVideo.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/widgets/CViewBttn.h"
#include "gui/widgets/content/CViewPage.h"

#include <algorithm>

namespace {

bool Contains(const std::string& str, const char* szPart)
{
    return str.find(szPart) != std::string::npos;
}

}  // namespace

CViewBase* BVCreateDavaLesson(CViewInst* pInst)
{
    return new CViewDavaLesson(pInst);
}

CViewDavaLesson::CViewDavaLesson(CViewInst* pInst) : CViewDavaBase(pInst)
{
    m_nKind = BV_VIEW_PAGE;
}

CViewDavaLesson::~CViewDavaLesson()
{
    // The main view holds a plain pointer to this page. It is cleared only while it still names
    // this object, so a page registered later keeps its entry.
    if (m_pMainView != nullptr && m_pMainView->m_pLessonView == this)
        m_pMainView->m_pLessonView = nullptr;
}

int32_t CViewDavaLesson::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    m_nCreateTime = uint32_t(GetTickMs());
    m_pPageView = AddSubView(pNode, "viewPageClass", new CViewPage(m_pInst));
    // The static casts do no check at run time: they hold only if AddSubView gives back null or a
    // view of the type passed in. The other methods test both pointers for null before use.
    m_pClass = static_cast<CViewDavaLssnClass*>(AddSubView(pNode, "viewLessonClass", new CViewDavaLssnClass(m_pInst)));
    m_pPlay = static_cast<CViewDavaPlay*>(AddSubView(pNode, "viewLessonPlay", new CViewDavaPlay(m_pInst)));
    if (m_pPlay != nullptr)
        m_pPlay->SetVisible(0);
    AddBackButton();
    if (m_pMainView != nullptr)
        m_pMainView->m_pLessonView = this;
    return BV_OK;
}

int32_t CViewDavaLesson::Layout()
{
    // No header view exists in this program: the page starts at the top.
    m_fTop = 0.0f;
    return CViewBase::Layout();
}

int32_t CViewDavaLesson::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    // Without a class list nothing is drawn, not even the player.
    if (IsVisible() && nLayer == m_nLayer && m_pClass != nullptr)
        CViewDavaBase::Draw(nA, nB, nLayer);
    return BV_OK;
}

int32_t CViewDavaLesson::SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    return onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewDavaLesson::SetVisible(int32_t nFlag)
{
    CViewBase::SetVisible(nFlag);
    if (CViewBase* pCate = FindPage(kCatePage))
        pCate->SetVisible(nFlag != 0 ? 0 : 1);
    return BV_OK;
}

CViewBase* CViewDavaLesson::SetFocus(int32_t nFlag)
{
    if (nFlag == 0)
        return CViewBase::SetFocus(0);
    // The first selected entry of m_lstFocus receives the focus and the search stops there. The
    // page marks itself focused in either case and returns itself, not the chosen child.
    for (CViewBase* pView : m_lstFocus) {
        if (pView->m_bSelected) {
            pView->SetFocus(1);
            break;
        }
    }
    m_bFocus = 1;
    return this;
}

void CViewDavaLesson::LeaveToCategory()
{
    IDavaMainHost* pHost = MainHost();
    // The host's current category page can be another one than kCatePage, which SetVisible(0)
    // below shows through its own lookup. Both calls are therefore needed.
    if (pHost != nullptr && pHost->GetCatePage() != nullptr)
        pHost->GetCatePage()->SetVisible(1);
    SetVisible(0);
}

// Opens a class file in the list or an item in the player, then shows that child and hides the
// other. The result of the open is not looked at: the views switch and BV_OK comes back even if
// the file could not be read.
int32_t CViewDavaLesson::OpenItem(const char* szFile, bool bList)
{
    const char* szName = szFile != nullptr ? szFile : "";
    if (bList) {
        if (m_pClass != nullptr)
            m_pClass->OpenFile(szName, 1);
    } else if (m_pPlay != nullptr) {
        // Cleared before OpenFile, which records the item as study only when the flag is 0.
        m_pPlay->m_bFromLesson = 0;
        m_pPlay->OpenFile(szName, 1);
    }
    if (m_pClass != nullptr)
        m_pClass->SetVisible(bList ? 1 : 0);
    if (m_pPlay != nullptr)
        m_pPlay->SetVisible(bList ? 0 : 1);
    return BV_OK;
}

int32_t CViewDavaLesson::PlayVideo(const char* szFile)
{
    if (m_pPlay != nullptr) {
        m_pPlay->m_bFromLesson = 0;
        // PlayMedia only stores the request; the player's next onTick with an engine opens it. The
        // views can therefore be switched afterwards.
        m_pPlay->PlayMedia(szFile);
    }
    if (m_pClass != nullptr)
        m_pClass->SetVisible(0);
    if (m_pPlay != nullptr)
        m_pPlay->SetVisible(1);
    return BV_OK;
}

// Undoes one step for each call. A visible player is closed first, then the last history entry is
// reopened, and only then is the page left. Closing the player does not pop the history, since the
// list still holds the file it showed.
int32_t CViewDavaLesson::Back()
{
    if (m_pPlay != nullptr && m_pPlay->GetVisible()) {
        // Closing shows the page the item came from; this page stays when that is it.
        m_pPlay->Close();
        if (!m_lstHistory.empty() || GetVisible())
            return BV_OK;
    } else if (!m_lstHistory.empty()) {
        // Copied before pop_back, which destroys the element that back() refers to. The reopened
        // file goes straight to the list without a push, so repeated Back calls walk towards the
        // first file instead of swapping between two.
        const std::string strFile = m_lstHistory.back();
        m_lstHistory.pop_back();
        // Only the list shows class files: the player would take one for an item.
        if (m_pClass != nullptr)
            m_pClass->OpenFile(strFile.c_str(), 1);
        return BV_OK;
    }
    LeaveToCategory();
    return BV_OK;
}

int32_t CViewDavaLesson::onKeyUp(uint32_t nKey, int32_t nExtra)
{
    const int32_t nRet = CViewDavaBase::onKeyUp(nKey, nExtra);
    // The base class has the first chance at the key; Back runs here only if the key was not
    // handled there.
    if (nRet == BV_OK)
        return BV_OK;
    if (nKey == BV_VK_BACK && IsVisible())
        return Back();
    return nRet;
}

int32_t CViewDavaLesson::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    const std::string strSender = pSender != nullptr ? pSender->m_strName : std::string();
    // Home drops the whole chain, so a later Back on this page cannot return into files from
    // before.
    if (strSender == "viewBttnHome") {
        m_lstHistory.clear();
        LeaveToCategory();
        return BV_OK;
    }
    if (strSender == kBackName) {
        // On a turned display the first press turns it upright again and stops there, with the
        // item still open. A bare media started by PlayVideo has m_bSingleMedia set, and for it
        // the same press goes on to close the player.
        if (m_pInst != nullptr && m_pInst->m_nRotate != 0 && m_pMainView != nullptr) {
            if (m_pPlay != nullptr) {
                if (CViewBase* pRotate = m_pPlay->FindView("viewBttnRotate"))
                    pRotate->SetVisible(1);
            }
            m_pInst->m_nRotate = 0;
            BVRect& rc = m_pMainView->m_rcView;
            // Both sizes are taken before either edge changes. From left 0, top 0, a 1920 by 1080
            // rectangle becomes 1080 by 1920; computing the second edge from the changed first one
            // would lose a side.
            const int32_t nWidth = rc.right - rc.left, nHeight = rc.bottom - rc.top;
            rc.right = rc.left + nHeight;
            rc.bottom = rc.top + nWidth;
            if (m_pPlay != nullptr && m_pPlay->m_pVideo != nullptr)
                m_pPlay->m_pVideo->m_nPicWidth = m_pPlay->m_pVideo->m_nPicHeight = 0;
            m_pMainView->Layout();
            if (m_pPlay == nullptr || !m_pPlay->m_bSingleMedia)
                return BV_OK;
        }
        if (m_pPlay != nullptr)
            m_pPlay->m_bSingleMedia = 0;
        return Back();
    }
    CViewBttn* pBttn = pSender != nullptr && pSender->m_nKind == BV_VIEW_BTTN ? dynamic_cast<CViewBttn*>(pSender)
                                                                              : nullptr;
    if (pBttn == nullptr)
        return CViewDavaBase::onCommand(pSender, szName, nCode, pPtr, pData);
    const std::string strCmd = pBttn->m_strCommand;
    // The verb is the first four characters and the argument starts at index 5; the character
    // between them is skipped without a test. "open b.json" gives the verb "open" and the file
    // "b.json".
    if (strCmd.size() >= 7) {
        const std::string strWord = strCmd.substr(0, 4);
        if (strWord == "open") {
            if (m_pClass != nullptr) {
                // Pushed before the open, while m_strJsonFile still names the file being left. An
                // empty name is not pushed, since Back could not reopen it.
                if (!m_pClass->m_strJsonFile.empty())
                    m_lstHistory.push_back(m_pClass->m_strJsonFile);
                m_pClass->OpenFile(strCmd.substr(5).c_str(), 1);
            }
        } else if (strWord == "load") {
            if (RunLoadCommand(m_pClass, pSender, strCmd) != nullptr)
                m_pClass->Invalidate(1, nullptr);
        } else if (strWord == "play") {
            if (m_pPlay != nullptr) {
                // Set before OpenFile, so the player records no study of its own, and its Close
                // comes back to this page.
                m_pPlay->m_bFromLesson = 1;
                m_pPlay->OpenFile(strCmd.substr(5).c_str(), 1);
                m_pPlay->SetVisible(1);
            }
        } else if (strWord == "dava") {
            SetVisible(0);
            if (IDavaMainHost* pHost = MainHost())
                pHost->OpenRequest(strCmd.c_str());
        }
        return BV_OK;
    }
    if (strCmd.size() >= 4 && (strCmd.compare(0, 4, "book") == 0 || strCmd.compare(0, 4, "code") == 0)) {
        if (CViewBase* pHome = FindPage("viewDavaHome"))
            pHome->SendCommand(pSender, szName, nCode, pPtr, pData);
    }
    return CViewDavaBase::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewDavaLesson::onDropFile(const char* szPath, int32_t nX, int32_t nY)
{
    std::string strPath = szPath != nullptr ? szPath : "";
    std::replace(strPath.begin(), strPath.end(), '\\', '/');
    if (strPath.empty())
        return BV_ERR_NOTHANDLED;
    // Only lesson items and class files are taken; media play through lesson items.
    if (!Contains(strPath, ".json")) {
        BVLOGI_AT(nullptr, "DavaLesson", "A dropped file that is no lesson file is not opened: %s", strPath.c_str());
        return BV_ERR_NOTHANDLED;
    }
    CDornJson doc;
    CJsonNode* pRoot = doc.LoadFile(strPath.c_str());
    // The base is stripped only where the path lies under it.
    std::string strName = strPath;
    const std::string strBase = m_pInst != nullptr ? m_pInst->m_strViewBase : std::string();
    // With the base "/res/" the path "/res/lesson/a.json" becomes "lesson/a.json". A path outside
    // the base keeps its full form.
    if (!strBase.empty() && strPath.compare(0, strBase.size(), strBase) == 0)
        strName = strPath.substr(strBase.size());
    // The first child decides the kind of file: with a "mediaFile" member it is a lesson item for
    // the player. A file that gives no root or no children is treated as a class file.
    CJsonNode* pFirst = pRoot != nullptr && pRoot->ChildCount() > 0 ? pRoot->Children()[0] : nullptr;
    if (pFirst != nullptr && pFirst->FindItem("mediaFile") != nullptr) {
        BVLOGI_AT(nullptr, "DavaLesson", "A dropped lesson item opens in the player: %s", strName.c_str());
        if (m_pPlay != nullptr) {
            m_pPlay->onDropFile(strName.c_str(), nX, nY);
            m_pPlay->SetVisible(1);
        }
        return BV_OK;
    }
    if (m_pClass != nullptr && !m_pClass->m_strJsonFile.empty())
        m_lstHistory.push_back(m_pClass->m_strJsonFile);
    // The visible player takes precedence over the list. The outcome goes only into the log; the
    // caller gets BV_OK for a dropped class file either way.
    int32_t nRet = BV_ERR_NOTHANDLED;
    if (m_pPlay != nullptr && m_pPlay->GetVisible())
        nRet = m_pPlay->onDropFile(strName.c_str(), nX, nY);
    else if (m_pClass != nullptr && m_pClass->GetVisible())
        nRet = m_pClass->onDropFile(strName.c_str(), nX, nY);
    BVLOGI_AT(nullptr, "DavaLesson", "A dropped class file %s: %s", nRet == BV_OK ? "opens" : "is not opened",
              strName.c_str());
    return BV_OK;
}
