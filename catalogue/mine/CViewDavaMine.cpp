/*
 * Builds a page from JSON and turns presses on its buttons into panels, overlays, cache cleaning
 * or logout. Commands reach onCommand from the views, through SendCommand or from onKeyUp, and are
 * sorted by the name of the sending view. m_pPendingCommand carries the pressed button over to a
 * later command, so that a confirmation knows what it confirms. The feedback and sales overlays
 * are made at their first press and then reused. The user's name and avatar are bound while
 * drawing and the version on a tick, so both can be filled in after the page is built.
 */
#include "catalogue/mine/CViewDavaMine.h"

#include "catalogue/BVJsonText.h"
#include "catalogue/BVLoginHost.h"
#include "catalogue/CDavaQuery.h"
#include "catalogue/home/CViewDavaBookList.h"
#include "catalogue/mine/BVMineFunc.h"
#include "catalogue/mine/CViewDavaFeedBack.h"
#include "catalogue/mine/CViewDavaSaleComp.h"
#include "foundation/BVUtilFile.h"
#include "foundation/CMd5Hash.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/widgets/CViewOver.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/CViewText.h"
#include "gui/widgets/content/CViewImage.h"
#include "media/net/CDownHttpLib.h"

#include <algorithm>

namespace {

// A null view is ignored, so callers can pass the result of a failed lookup. Views that are not a
// CViewText get the string in m_strText directly.
void SetText(CViewBase* pView, const std::string& strText)
{
    if (CViewText* pText = dynamic_cast<CViewText*>(pView))
        pText->SetText(strText.c_str());
    else if (pView != nullptr)
        pView->m_strText = strText;
}

// The view's text as it is shown: a text-table key becomes its text, so that what is
// appended to a caption is not appended to the key.
std::string GetText(CViewBase* pView)
{
    if (pView == nullptr)
        return std::string();
    CViewText* pText = dynamic_cast<CViewText*>(pView);
    const std::string strText = pText != nullptr ? pText->GetText() : pView->m_strText;
    // Only a non-empty text is looked up, and only when the view has a drawing object; otherwise
    // the raw string is returned.
    return pView->m_pDraw != nullptr && !strText.empty() ? pView->m_pDraw->GetText(strText.c_str()) : strText;
}

// Searches below pIn only: a match on pIn itself counts as not found, as does a null pIn. Callers
// therefore never hide or retitle the container by mistake.
CViewBase* Find(CViewBase* pIn, const char* szName)
{
    CViewBase* p = pIn != nullptr ? pIn->FindView(szName) : nullptr;
    return p != pIn ? p : nullptr;
}

}  // namespace

CViewBase* BVCreateDavaMine(CViewInst* pInst)
{
    return new CViewDavaMine(pInst);
}

CViewDavaMine::CViewDavaMine(CViewInst* pInst) : CViewDavaBase(pInst)
{
    m_nKind = BV_VIEW_PAGE;
}

CViewBase* CViewDavaMine::Child(const char* szName)
{
    return Find(this, szName);
}

// The names are appended without a separator, so m_strDocFolder has to end with one. The size
// count and the cleaning both use this list, which keeps the figure shown in step with what is
// cleaned.
std::vector<std::string> CViewDavaMine::CacheFolders() const
{
    if (m_pInst == nullptr)
        return {};
    return {m_pInst->m_strDocFolder + "down", m_pInst->m_strDocFolder + "thmb"};
}

int32_t CViewDavaMine::Layout()
{
    m_nAddTop = 0;  // no title-bar view in this system
    return CViewDavaBase::Layout();
}

int32_t CViewDavaMine::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    if (m_pInst != nullptr) {
        const std::string strRes = m_pInst->m_strDocFolder + kResFile;
        // A resource file in the documents folder takes precedence over the node passed in: the
        // first child of its root replaces pNode. m_jsnRes is a member because nodes of this tree
        // are still searched after this call, when an overlay is first opened.
        CJsonNode* pRoot = FileExists(strRes.c_str()) ? m_jsnRes.LoadFile(strRes.c_str()) : nullptr;
        if (pRoot != nullptr && pRoot->ChildCount() > 0)
            pNode = pRoot->Children()[0];
    }
    CViewDavaBase::CreateFromJson(pParent, pNode);
    if (CJsonNode* pMsg = pNode != nullptr ? pNode->FindNode("viewOverMessage") : nullptr) {
        m_pMessage = new CViewOver(m_pInst);
        m_pMessage->CreateFromJson(this, pMsg);
        m_pMessage->SetVisible(0);
        // The message box is answered with its confirm and cancel buttons, so the overlay's own
        // close button is hidden.
        if (CViewBase* pClose = Find(m_pMessage, CViewOver::kCloseName))
            pClose->SetVisible(0);
        AddChild(m_pMessage);
        m_pMsgTitle = Find(m_pMessage, "viewTextTitle");
        m_pMsgInfo1 = Find(m_pMessage, "viewTextInfo1");
        m_pMsgInfo2 = Find(m_pMessage, "viewTextInfo2");
    }
    m_pVersion = Child("viewTextVersion");
    // Emptied on purpose: onTick fills in the version only while this text is empty.
    SetText(m_pVersion, "");
    return BV_OK;
}

CViewBase* CViewDavaMine::CreateCustomChild(CJsonNode* pNode)
{
    if (pNode != nullptr && pNode->GetName() == "viewBookListStudy")
        return m_pStudyList = new CViewDavaBookList(m_pInst, true);
    return nullptr;
}

int32_t CViewDavaMine::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible())
        return BV_OK;
    // On any layer but the page's own, just one overlay is drawn: a visible feedback overlay goes
    // first, then a visible sales report, then the message box. The page's own content is skipped
    // in these passes.
    if (nLayer != m_nLayer) {
        if (m_pFeedBack != nullptr && m_pFeedBack->GetVisible())
            m_pFeedBack->Draw(nA, nB, nLayer);
        else if (m_pSaleComp != nullptr && m_pSaleComp->GetVisible())
            m_pSaleComp->Draw(nA, nB, nLayer);
        else if (m_pMessage != nullptr)
            m_pMessage->Draw(nA, nB, nLayer);
        return BV_OK;
    }
    // A null m_pIcon means that the user's data is not bound yet. ResetUserView sets it back to
    // null, which makes the next drawing read the avatar address and the name again.
    if (m_pIcon == nullptr && m_pInst != nullptr) {
        m_pIcon = Child("viewImageIcon");
        if (CViewImage* pImage = dynamic_cast<CViewImage*>(m_pIcon)) {
            const std::string& strUrl = m_pInst->m_strUserIcon;
            CMd5Hash md5;
            pImage->m_strSource = strUrl;
            // The local file is named after the MD5 of the address, so each address gets its own
            // picture file. The ending is .png if ".png" occurs anywhere in the address, even
            // before a query string; everything else, such as ".webp", becomes .jpg.
            pImage->m_strLocalPicture = m_pInst->m_strThumbFolder + md5.GetHexText(strUrl.c_str()) +
                                        (strUrl.find(".png") != std::string::npos ? ".png" : ".jpg");
        }
        SetText(Child("viewTextUserName"), m_pInst->m_strUserName);
    }
    return CViewDavaBase::Draw(nA, nB, nLayer);
}

int32_t CViewDavaMine::onTick(int32_t nA, int64_t nB)
{
    const int32_t nRet = CViewDavaBase::onTick(nA, nB);
    if (IsVisible() && m_pVersion != nullptr && GetText(m_pVersion).empty() && m_pInst != nullptr)
        SetText(m_pVersion, m_pInst->m_strVersion);
    return nRet;
}

int32_t CViewDavaMine::SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    return onCommand(pSender, szName, nCode, pPtr, pData);
}

CViewBase* CViewDavaMine::SetFocus(int32_t nFlag)
{
    if (nFlag == 0)
        return CViewDavaBase::SetFocus(0);
    m_bRedraw = 1;
    // Focus goes to the first selected child in list order; the page itself is the answer when no
    // child is selected.
    for (CViewBase* pChild : m_lstChild) {
        if (pChild->m_bSelected)
            return pChild->SetFocus(1);
    }
    return this;
}

void CViewDavaMine::ShowPanel(const char* szPanel, CViewBase* pSender, bool bShow)
{
    if (CViewBase* pPanel = Child(szPanel))
        pPanel->SetVisible(bShow ? 1 : 0);
    // The opening button is remembered even if the panel was not found; closing forgets it.
    m_pPendingCommand = bShow ? pSender : nullptr;
}

int32_t CViewDavaMine::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    // The sender's name decides, not szName. Without a sender the name is empty, matches no branch
    // and ends in the base class.
    const std::string strCmd = pSender != nullptr ? pSender->m_strName : std::string();
    struct Panel
    {
        const char *szOpen, *szClose, *szPanel;
    };
    static const Panel kPanels[] = {{"viewBttnProblem", "viewBttnProblemClose", "viewBaseNormalProblem"},
                                    {"viewBttnContact", "viewBttnContactClose", "viewBaseContact"},
                                    {"viewBttnYanshi", "viewBttnPrivacyClose", "viewBasePrivacy"}};
    // Each row pairs an opening and a closing button with one panel. For example
    // "viewBttnPrivacyClose" matches the third row but is not its szOpen, so bShow is false and
    // "viewBasePrivacy" is hidden.
    for (const Panel& p : kPanels) {
        if (strCmd == p.szOpen || strCmd == p.szClose) {
            ShowPanel(p.szPanel, pSender, strCmd == p.szOpen);
            return BV_OK;
        }
    }
    if (strCmd == "viewBttnMyAcount") {
        ShowPanel("viewBaseMyAcount", pSender, true);
        // Once a registration date is held, opening the panel again neither repeats the query nor
        // appends the values to the captions a second time.
        if (m_strRegisteredAt.empty())
            FetchDetails();
    } else if (strCmd == "viewBttnMyAcountClose") {
        ShowPanel("viewBaseMyAcount", pSender, false);
    } else if (strCmd == "viewBttnFeedBack" || strCmd == "viewBttnSaleComp") {
        const bool bFeed = strCmd == "viewBttnFeedBack";
        CViewOver* pOver = bFeed ? static_cast<CViewOver*>(m_pFeedBack) : static_cast<CViewOver*>(m_pSaleComp);
        if (pOver == nullptr) {
            CJsonNode* pNode = m_pNode != nullptr ? m_pNode->FindNode(bFeed ? "viewOverFeedback" : "viewOverSaleComp")
                                                  : nullptr;
            // Without a description for the overlay the press is dropped, and m_pPendingCommand
            // keeps its value.
            if (pNode == nullptr)
                return BV_OK;
            // The member is set together with pOver, so the next press finds the overlay and only
            // shows it.
            if (bFeed)
                pOver = m_pFeedBack = new CViewDavaFeedBack(m_pInst);
            else
                pOver = m_pSaleComp = new CViewDavaSaleComp(m_pInst);
            pOver->CreateFromJson(this, pNode);
            if (CViewBase* pClose = Find(pOver, CViewOver::kCloseName))
                pClose->SetVisible(0);
            AddChild(pOver);
        }
        m_pPendingCommand = pSender;
        pOver->SetVisible(1);
    } else if (strCmd == "viewBttnCleanCache") {
        m_pPendingCommand = pSender;
        ShowCacheFigures();
    } else if (strCmd == "viewBttnConfirm") {
        // Confirming cleans the folders only if the cache button was the last one remembered;
        // opening a panel or an overlay in between replaces it.
        if (m_pPendingCommand != nullptr && m_pPendingCommand->m_strName == "viewBttnCleanCache")
            bvmine::CleanCache(CacheFolders());
        if (m_pMessage != nullptr)
            m_pMessage->SetVisible(0);
    } else if (strCmd == "viewBttnCancel") {
        if (m_pMessage != nullptr)
            m_pMessage->SetVisible(0);
        m_pPendingCommand = nullptr;
    } else if (strCmd == "viewBttnLogout") {
        Logout();
    } else if (strCmd == "viewBttnDeleteUser") {
        if (CViewBase* pPanel = Child("viewBaseMyAcount"))
            pPanel->SetVisible(0);
        Logout();
    } else {
        return CViewDavaBase::onCommand(pSender, szName, nCode, pPtr, pData);
    }
    return BV_OK;
}

void CViewDavaMine::FetchDetails()
{
    if (m_pInst == nullptr)
        return;
    CDavaQuery query(m_pInst->m_strDbBase, "dbfind.php", "user");
    query.Param("field", "user,dateCreate").Where(CDavaWhere().Text("user", m_pInst->m_strUserId));
    if (query.Ok()) {
        CDownHttpLib down(nullptr, nullptr);
        CDornJson jsn;
        CJsonNode* pRows = nullptr;
        CDavaQuery::ReadRows(down.DownRetry(query.Url().c_str()), jsn, &pRows);
        // The rows belong to the local jsn, so the date is copied into the member before this
        // block ends.
        if (pRows != nullptr && pRows->ChildCount() > 0)
            m_strRegisteredAt = JsonText(pRows->Children()[0], "dateCreate");
    }
    CViewBase* pPanel = Child("viewBaseMyAcount");
    // Adds the value after the caption, four spaces apart. GetText resolves a text-table key
    // first, since a key with a value attached would no longer be found in the table.
    auto append = [&](const char* szName, const std::string& strValue) {
        if (CViewBase* p = Find(pPanel, szName))
            SetText(p, GetText(p) + "    " + strValue);
    };
    append("viewTextUser", m_pInst->m_strUserId);
    append("viewTextNickNameL", m_pInst->m_strUserName);
    append("viewTextRegTime", m_strRegisteredAt);
}

void CViewDavaMine::ShowCacheFigures()
{
    if (m_pMessage == nullptr || m_pInst == nullptr)
        return;
    CJsonNode* pNode = m_pMessage->m_pNode;
    // The captions are set afresh from the JSON each time, so figures from an earlier call do not
    // pile up behind them.
    SetText(m_pMsgTitle, JsonText(pNode, "textCacheClean"));
    SetText(m_pMsgInfo1, JsonText(pNode, "textCacheSize"));
    SetText(m_pMsgInfo2, JsonText(pNode, "textSpaceSize"));
    for (CViewBase* p : {m_pMsgInfo1, m_pMsgInfo2})
        if (p != nullptr)
            p->SetVisible(1);
    const int64_t nFree = bvmine::FreeSpace(m_pInst->m_strDocFolder);
    const int64_t nSize = bvmine::CacheSize(CacheFolders());
    // Both figures are whole megabytes of 1048576 bytes, rounded down: 5767168 bytes, which is 5.5
    // MB, shows as "5 MB". The shift by 20 below divides by the same number.
    SetText(m_pMsgInfo1, GetText(m_pMsgInfo1) + "    " + std::to_string(nSize / 1048576) + " MB");
    SetText(m_pMsgInfo2, GetText(m_pMsgInfo2) + "    " + std::to_string(nFree >> 20) + " MB");
    m_pMessage->SetVisible(1);
}

void CViewDavaMine::Logout()
{
    // The user is cleared before SaveStatusNow, so the status is saved with nobody logged in.
    if (m_pInst != nullptr) {
        m_pInst->m_strUserId.clear();
        m_pInst->m_strUserName.clear();
    }
    // The status file is written before anything is shown.
    if (IBVLoginHost* pHost = BVGetLoginHost())
        pHost->SaveStatusNow();
    for (const char* szPage : {"viewDavaHome", "viewDavaBook"})
        if (CViewBase* p = FindPage(szPage))
            p->Invalidate(1, nullptr);
    for (const char* szPage : {"viewDavaLogin", "viewDavaHome"})
        if (CViewBase* p = FindPage(szPage))
            p->SetVisible(1);
    SetVisible(0);
}

int32_t CViewDavaMine::ResetUserView()
{
    m_pIcon = nullptr;
    return BV_OK;
}

// A hit on the visible page counts as handled even though nothing is done with it; misses and a
// hidden page are left to others. Moving and releasing follow the same rule.
int32_t CViewDavaMine::onMouseDown(int32_t, int32_t, int32_t, bool bHit)
{
    return IsVisible() && bHit ? BV_OK : BV_ERR_NOTHANDLED;
}

int32_t CViewDavaMine::onMouseMove(int32_t, int32_t, int32_t, bool bHit)
{
    return IsVisible() && bHit ? BV_OK : BV_ERR_NOTHANDLED;
}

int32_t CViewDavaMine::onMouseUp(int32_t, int32_t, int32_t, bool bHit)
{
    return IsVisible() && bHit ? BV_OK : BV_ERR_NOTHANDLED;
}

int32_t CViewDavaMine::onKeyUp(uint32_t nKey, int32_t)
{
    m_bRedraw = 1;
    CViewBase* pFocus = m_pInst != nullptr ? m_pInst->m_pFocusView : nullptr;
    auto it = std::find(m_lstChild.begin(), m_lstChild.end(), pFocus);
    // The arrow keys work only while a direct child has the focus. This also covers a null
    // m_pInst, which is used unchecked further down.
    if (pFocus == nullptr || it == m_lstChild.end())
        return BV_ERR_NOTHANDLED;
    if (nKey == BV_VK_LEFT || nKey == BV_VK_RIGHT)
        return BV_OK;
    if (nKey != BV_VK_DOWN && nKey != BV_VK_UP)
        return BV_ERR_NOTHANDLED;
    const size_t n = m_lstChild.size();
    size_t i = size_t(it - m_lstChild.begin());
    // Hidden children (closed panels and overlays) take no selection.
    for (size_t nStep = 0; nStep < n; ++nStep) {
        // Steps with wrap-around; adding n before subtracting keeps the unsigned index from going
        // below zero. With n = 5, up from 0 gives (0 + 4) % 5 = 4, and down from 4 gives 0. After
        // n steps the search is back at its start, so it always ends.
        i = nKey == BV_VK_DOWN ? (i + 1) % n : (i + n - 1) % n;
        if (m_lstChild[i]->GetVisible())
            break;
    }
    CViewBase* pNew = m_lstChild[i];
    // Deselecting comes first: if no other child is visible, pNew can be pFocus itself and must
    // end up selected.
    pFocus->SetSelected(0);
    pNew->SetSelected(1);
    m_pInst->SetFocusView(pNew);
    // Moving the selection acts like a press: the newly selected child's command runs at once.
    onCommand(pNew, pNew->m_strName.c_str(), 1, nullptr, nullptr);
    return BV_OK;
}
