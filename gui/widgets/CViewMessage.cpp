/*
 * Runs a modal box that shows a text, takes an answer and, in its update kind, downloads a
 * package. ShowButtons sets the visible buttons and rebuilds the focus list that onNavigate walks.
 * Answers arrive in onCommand, which closes the box or starts a download task; the finished task
 * comes back through OnData, which stores the package and asks for a restart. m_bDone links the
 * two: it is 0 from the accepted Yes until the package is stored, and the box ignores its answers
 * meanwhile.
 */
#include "gui/widgets/CViewMessage.h"

#include "foundation/BVLog.h"
#include "foundation/BVSettings.h"
#include "foundation/CBaseFile.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/core/CViewStyle.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/CViewText.h"
#include "media/net/BVDownData.h"
#include "media/net/CDownHttpMng.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cstdio>
#include <mutex>

CViewMessage::CViewMessage(CViewInst* pInst) : CViewOver(pInst)
{
    m_nKind = BV_VIEW_PAGE;
    m_bKeepLayer = 1;
}

CViewMessage::~CViewMessage()
{
    // The download may still be running: no hand-over reaches a gone box.
    if (m_pInst != nullptr && m_pInst->m_pDownMng != nullptr)
        m_pInst->m_pDownMng->RemoveTasks(static_cast<IBVData*>(this));
    if (m_pMainView != nullptr)
        m_pMainView->RemoveTopView(this);
}

// Joins the main view's top views before the base reads the node; without a main view the box sets
// the top layer itself.
int32_t CViewMessage::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    if (m_pMainView != nullptr)
        m_pMainView->AddTopView(this);
    else
        m_nLayer = BV_LAYER_TOP;
    CViewOver::CreateFromJson(pParent, pNode);
    // Finds the parts by a fragment of their names and keeps plain pointers; the child list still
    // holds the views. If several children match, the last one counts. OK starts hidden, and a
    // missing part only brings a warning, so users of these pointers test them for null.
    for (CViewBase* pChild : m_lstChild) {
        const std::string& n = pChild->m_strName;
        if (n.find("viewBttnOk") != std::string::npos) {
            m_pBttnOk = pChild;
            pChild->SetVisible(0);
        } else if (n.find("viewBttnYes") != std::string::npos) {
            m_pBttnYes = pChild;
        } else if (n.find("viewBttnNo") != std::string::npos) {
            m_pBttnNo = pChild;
        } else if (n.find("viewTextMessage") != std::string::npos) {
            m_pTextMessage = pChild;
        }
    }
    if (m_pBttnOk == nullptr || m_pBttnYes == nullptr || m_pBttnNo == nullptr || m_pTextMessage == nullptr)
        BVLOGW_AT(nullptr, "ViewMessage", "The message box %s lacks some of its buttons or its text",
                  m_strName.c_str());
    return 0;
}

int32_t CViewMessage::ShowButtons(int32_t bOk, int32_t bYes, int32_t bNo, const char* szText)
{
    if (m_pBttnOk != nullptr)
        m_pBttnOk->SetVisible(bOk);
    if (m_pBttnYes != nullptr)
        m_pBttnYes->SetVisible(bYes);
    if (m_pBttnNo != nullptr)
        m_pBttnNo->SetVisible(bNo);
    // A text view takes the new text through SetText. Another kind of view gets the string
    // directly, and a null text then leaves its old one.
    if (CViewText* pText = dynamic_cast<CViewText*>(m_pTextMessage))
        pText->SetText(szText);
    else if (m_pTextMessage != nullptr && szText != nullptr)
        m_pTextMessage->m_strText = szText;
    // Rebuilt on each call, because the buttons that can take focus change with the flags. The
    // order is that of the child list, which is also the order of left and right in onNavigate.
    m_lstFocus.clear();
    bool bCloseSeen = false;
    for (CViewBase* pChild : m_lstChild) {
        if (pChild->m_strName == kCloseName) {
            bCloseSeen = true;  // the title bar's button is no answer
            continue;
        }
        if (pChild->m_bVisible && pChild->m_strName.find("viewBttn") != std::string::npos)
            m_lstFocus.push_back(pChild);
    }
    if (!bCloseSeen && m_lstFocus.size() > 1)
        m_lstFocus.erase(m_lstFocus.begin());
    if (!m_lstFocus.empty()) {
        // The old holder loses focus first, so two buttons are not marked at once.
        if (m_pFocusChild != nullptr && m_pFocusChild != m_lstFocus.front())
            m_pFocusChild->SetFocus(0);
        m_pFocusChild = m_lstFocus.front();
        m_pFocusChild->SetFocus(1);
    }
    return 0;
}

int32_t CViewMessage::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    CViewOver::Draw(nA, nB, nLayer);
    if (nLayer != m_nLayer || !IsVisible() || m_pFocusChild == nullptr || m_pDraw == nullptr || m_pStyle == nullptr)
        return 0;
    // Compares pointers without following them, so a focus child that has left the child list is
    // not drawn.
    if (std::find(m_lstChild.begin(), m_lstChild.end(), m_pFocusChild) == m_lstChild.end())
        return 0;
    BVRect rc;
    m_pFocusChild->GetScreenRect(&rc, nullptr);
    m_pDraw->DrawBorder(&rc, 2, &m_pStyle->m_clrEntry[CViewStyle::kFocusFrame], (float)m_nArcRadius);
    return 0;
}

void CViewMessage::MoveFocusTo(CViewBase* pView)
{
    if (pView == nullptr)
        return;
    if (m_pFocusChild != nullptr)
        m_pFocusChild->SetFocus(0);
    m_pFocusChild = pView;
    pView->SetFocus(1);
}

// Left and right step through m_lstFocus without wrapping: at either end, or when the focused view
// is not in the list, the key is reported as not handled. With fewer than two buttons there is
// nowhere to go and the key is consumed.
int32_t CViewMessage::onNavigate(int32_t nDirection, int32_t)
{
    if (m_lstFocus.size() < 2)
        return 0;
    auto it = std::find(m_lstFocus.begin(), m_lstFocus.end(), m_pFocusChild);
    if (nDirection == BV_VK_RIGHT) {
        if (it == m_lstFocus.end() || it + 1 == m_lstFocus.end())
            return BV_ERR_NOTHANDLED;
        MoveFocusTo(*(it + 1));
        return 0;
    }
    if (nDirection == BV_VK_LEFT) {
        if (it == m_lstFocus.end() || it == m_lstFocus.begin())
            return BV_ERR_NOTHANDLED;
        MoveFocusTo(*(it - 1));
        return 0;
    }
    return 0;
}

std::string CViewMessage::TableText(const char* szKey)
{
    if (m_pDraw != nullptr)
        return m_pDraw->GetText(szKey);
    return szKey;
}

// Calls the overlay's handler directly. Through this class's own onCommand an update box would
// swallow the close command, since it drops every name it does not treat as an answer.
int32_t CViewMessage::Close(const char* szName, int32_t nCode)
{
    CViewOver::onCommand(this, szName, nCode, nullptr, nullptr);
    return 0;
}

int32_t CViewMessage::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    const std::string strName = szName != nullptr ? szName : "";
    const bool bUpdate = m_strKind == kKindUpdate;
    if (strName == "BVID_BTN_OK") {
        // In an update box OK ends the program, and only once the package is stored; until then it
        // does nothing.
        if (bUpdate)
            return m_bDone ? Close("BVID_MENU_EXIT", 1) : 0;
        // A notice whose m_nNoticeContinue is 0 does not let the program go on: its OK exits.
        if (m_strKind == kKindNotice && m_pMainView != nullptr && m_pMainView->m_nNoticeContinue == 0)
            return Close("BVID_MENU_EXIT", 1);
        return Close("BVID_VIEW_CLOSE", 0);
    }
    if (strName == "BVID_BTN_NO")
        return bUpdate && !m_bDone ? 0 : Close("BVID_VIEW_CLOSE", 0);
    if (strName == "BVID_BTN_YES") {
        if (!bUpdate)
            return Close("BVID_VIEW_CLOSE", 1);
        if (!m_bDone)
            return 0;  // one download at a time
        ShowButtons(1, 0, 0, TableText("bvtxt_FileDownload").c_str());
        // The flag and the address are both set before the task is queued, because OnData compares
        // the address and sets the flag back when the task finishes.
        m_bDone = 0;
        m_strPackageUrl = m_pMainView != nullptr ? m_pMainView->m_strNoticeUrl : std::string();
        CDownHttpMng* pMng = m_pInst != nullptr ? m_pInst->m_pDownMng : nullptr;
        if (!IsPackageUrl(m_strPackageUrl)) {
            BVLOGW_AT(nullptr, "ViewMessage", "It refuses the update package %s", m_strPackageUrl.c_str());
            return 0;
        }
        if (pMng != nullptr) {
            BVDownTask* pTask = new BVDownTask;
            pTask->strUrl = m_strPackageUrl;
            // The destructor passes the same cast to RemoveTasks; both must name the same receiver
            // pointer.
            pTask->pRecv = static_cast<IBVData*>(this);
            // A result other than 0 means the manager did not take the task, so it is deleted
            // here. A task that was taken is deleted in OnData.
            if (pMng->AddTask(pTask, false) != 0)
                delete pTask;
        }
        return 0;
    }
    if (bUpdate)
        return 0;
    return CViewOver::onCommand(pSender, szName, nCode, pPtr, pData);
}

bool CViewMessage::IsPackageUrl(const std::string& strUrl)
{
    if (strUrl.rfind("https://", 0) == 0)
        return strUrl.size() > 8;
    if (strUrl.rfind("http://", 0) != 0)
        return false;
    std::string strHost = strUrl.substr(7);
    strHost = strHost.substr(0, strHost.find_first_of("/?#"));
    if (strHost.find('@') != std::string::npos)
        return false;
    // A bracketed IPv6 host contains colons itself, so it is decided before the port is cut off at
    // the first colon.
    if (!strHost.empty() && strHost[0] == '[')
        return strHost.rfind("[::1]", 0) == 0;
    strHost = strHost.substr(0, strHost.find(':'));
    if (strHost == "localhost")
        return true;
    // Only a dotted IPv4 address in 127/8 is loopback; a name like "127.0.0.1.example" is not.
    in_addr addr{};
    return inet_pton(AF_INET, strHost.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

// Refuses an empty body, one above the configured limit, or a box without an instance. The bytes
// go to a ".part" file that is renamed once fully written, so a failed write does not leave a
// partial file under the package name.
bool CViewMessage::StorePackage(const std::string& strBody)
{
    const int64_t nCap = GetSettingInt(kMaxBytesKey, kMaxBytesDefault);
    if (strBody.empty() || (int64_t)strBody.size() > nCap || m_pInst == nullptr) {
        BVLOGW_AT(nullptr, "ViewMessage", "It refuses an update package of %lld bytes", (long long)strBody.size());
        return false;
    }
    // Joined without a separator, so m_strDocFolder has to end with one.
    const std::string strPath = m_pInst->m_strDocFolder + kPackageName;
    const std::string strTemp = strPath + ".part";
    {
        CBaseFile file(strTemp.c_str(), false, 0);
        if (!file.IsOpen() || file.Write(strBody.data(), (int)strBody.size()) != (int)strBody.size()) {
            file.Close();
            std::remove(strTemp.c_str());
            return false;
        }
        // Closed before the rename, so buffered data is written out under the temporary name
        // first.
        file.Close();
    }
    if (std::rename(strTemp.c_str(), strPath.c_str()) != 0) {
        std::remove(strTemp.c_str());
        return false;
    }
    return true;
}

// Owns the finished task and deletes it whether or not the package was accepted. A result for
// another address than the current one is dropped.
int32_t CViewMessage::OnData(BVDownData* pData)
{
    BVDownTask* pTask = pData != nullptr ? static_cast<BVDownTask*>(pData->pSource) : nullptr;
    if (pTask == nullptr)
        return 0;
    // The file is written before the UI mutex is taken, so the interface does not wait for the
    // disk; the lock covers the change of buttons and m_bDone.
    if (pTask->strUrl == m_strPackageUrl && StorePackage(pTask->strBody) && m_pInst != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(m_pInst->m_mtxUI);
        ShowButtons(1, 0, 0, TableText("bvtxt_RestartUpdate").c_str());
        m_bDone = 1;
    }
    delete pTask;
    return 0;
}

// Left goes to Yes and right to No, whichever had the focus, and both keys are consumed even when
// Yes is hidden. Escape answers like No with code 0 and, as with No, is ignored while an update is
// under way.
int32_t CViewMessage::onKeyUp(uint32_t nKey, int32_t nExtra)
{
    if (nKey == BV_VK_LEFT) {
        if (m_pBttnYes != nullptr && m_pBttnNo != nullptr && m_pBttnYes->m_bVisible) {
            m_pBttnNo->SetFocus(0);
            m_pBttnYes->SetFocus(1);
            m_pFocusChild = m_pBttnYes;
        }
        return 0;
    }
    if (nKey == BV_VK_RIGHT) {
        if (m_pBttnYes != nullptr && m_pBttnNo != nullptr && m_pBttnYes->m_bVisible) {
            m_pBttnYes->SetFocus(0);
            m_pBttnNo->SetFocus(1);
            m_pFocusChild = m_pBttnNo;
        }
        return 0;
    }
    if (nKey == BV_VK_ESCAPE) {
        if (m_strKind == kKindUpdate && !m_bDone)
            return 0;
        return Close("BVID_VIEW_CLOSE", 0);
    }
    return CViewBase::onKeyUp(nKey, nExtra);
}
