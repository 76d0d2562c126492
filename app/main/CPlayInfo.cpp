/*
 * Fetches a notice file from the server, keeps at most one notice and one package offer from it,
 * and hands them to the main view's tick. Fetch queues the download; on a worker, OnData parses
 * the body under the UI mutex through ReadNotice and ReadOffer, and queues a forced package with
 * Download once the mutex is released. TickMessage later takes the notice first and the offer
 * second. A finished package comes back through the same OnData, told from the notice by the
 * task's strPath, and goes to WritePackage.
 */
#include "app/main/CPlayInfo.h"

#include "catalogue/BVJsonText.h"
#include "engine/player/BVEngnOps.h"
#include "foundation/BVLog.h"
#include "foundation/BVSettings.h"
#include "foundation/BVSqlText.h"
#include "foundation/BVUtilText.h"
#include "foundation/CBaseFile.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/widgets/CViewMessage.h"
#include "media/net/CDownHttpBase.h"
#include "media/net/CDownHttpMng.h"

#include <cstdlib>
#include <mutex>

namespace {

constexpr const char* kTag = "PlayInfo";

// A text without leading digits gives 0, "12a" gives 12, and strtoll clamps a number too large for
// 64 bits.
int64_t Number(const CJsonNode* pNode, const char* szName)
{
    return strtoll(JsonText(pNode, szName).c_str(), nullptr, 10);
}

bool Has(const CJsonNode* pNode, const char* szName)
{
    return pNode->FindItem(szName) != nullptr;
}

// The notice's line breaks are written as a backslash and an "n".
std::string NoticeLines(const std::string& strText)
{
    std::string out;
    for (size_t i = 0; i < strText.size(); ++i) {
        // A backslash with no "n" after it, or at the very end, is copied as it is; the bound is
        // tested before the next character is read. The four characters a, backslash, n, b come
        // out as three: a, line break, b.
        if (strText[i] == '\\' && i + 1 < strText.size() && strText[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += strText[i];
        }
    }
    return out;
}

}  // namespace

CPlayInfo::CPlayInfo(CViewInst* pInst, const std::string& strAccount)
    : m_pInst(pInst)
    , m_strAccount(strAccount)
    , m_nEngineVersion(BV_ENGINE_VERSION)
    , m_strPlatform(pInst != nullptr && !pInst->m_strOsName.empty() ? pInst->m_strOsName
                                                                     : std::string(CViewInst::kOsNameDefault))
{
}

CPlayInfo::~CPlayInfo()
{
    // Queued tasks carry this object as pRecv, so a worker would deliver to a deleted receiver if
    // they stayed in the queue.
    if (CDownHttpMng* pMng = m_pInst != nullptr ? m_pInst->m_pDownMng : nullptr)
        pMng->RemoveTasks(this);
}

std::string CPlayInfo::NoticeUrl() const
{
    std::string strUrl = GetSetting(kNoticeUrlKey, "");
    // A setting wins whatever it holds, and Fetch refuses it if it is not an http address. With
    // neither a setting nor an http database base the result is empty, which Fetch answers with
    // BV_ERR_STATE.
    if (!strUrl.empty() || m_pInst == nullptr || !IsHttpUrl(m_pInst->m_strDbBase))
        return strUrl;
    return CDownHttpBase::HostPart(m_pInst->m_strDbBase) + "/" + kNoticeFile;
}

int32_t CPlayInfo::Fetch()
{
    CDownHttpMng* pMng = m_pInst != nullptr ? m_pInst->m_pDownMng : nullptr;
    std::string strUrl = NoticeUrl();
    if (pMng == nullptr || !IsHttpUrl(strUrl))
        return BV_ERR_STATE;
    BVDownTask* pTask = new BVDownTask;
    pTask->strUrl = strUrl;
    // Serves as a mark, not as a target path: OnData tells the notice from a package by this name.
    pTask->strPath = kNoticeFile;
    pTask->pRecv = this;
    int32_t nRet = pMng->AddTask(pTask, false);
    // A refused task is still ours to delete; an accepted one that arrives is deleted by OnData.
    if (nRet != BV_OK)
        delete pTask;
    return nRet != BV_OK ? nRet : 0;
}

int32_t CPlayInfo::Download(const char* szPath, const char* szUrl)
{
    CDownHttpMng* pMng = m_pInst != nullptr ? m_pInst->m_pDownMng : nullptr;
    if (szPath == nullptr || szUrl == nullptr || !CViewMessage::IsPackageUrl(szUrl)) {
        BVLOGW_AT(nullptr, kTag, "A package is fetched over https only (http on this machine).");
        return BV_ERR_BADARG;
    }
    if (pMng == nullptr)
        return BV_ERR_STATE;
    BVDownTask* pTask = new BVDownTask;
    pTask->strUrl = szUrl;
    pTask->strPath = szPath;
    pTask->pRecv = this;
    int32_t nRet = pMng->AddTask(pTask, false);
    if (nRet != BV_OK)
        delete pTask;
    return nRet != BV_OK ? nRet : 0;
}

int32_t CPlayInfo::ParseText(const char* szText, int32_t nLen)
{
    if (szText == nullptr || nLen <= 0 || !IsWholeJson(szText, size_t(nLen)))
        return BV_ERR_FAILED;
    CDornJson jsn;
    return jsn.Parse(szText, nLen) != nullptr ? 0 : BV_ERR_FAILED;
}

bool CPlayInfo::IsTargetUser()
{
    if (!m_strIgnoreUsers.empty() && m_strIgnoreUsers.find(m_strAccount) != std::string::npos)
        return true;
    if (m_strUpdateUsers.empty() || m_strUpdateUsers == "all")
        return true;
    // The shorter text is looked for inside the longer one, so the match works both ways: account
    // "ab" is found in the list "ab,cd", and the list "ab" is found in the account "xab1".
    const std::string& strLong = m_strUpdateUsers.size() >= m_strAccount.size() ? m_strUpdateUsers : m_strAccount;
    const std::string& strShort = &strLong == &m_strUpdateUsers ? m_strAccount : m_strUpdateUsers;
    return strLong.find(strShort) != std::string::npos;
}

bool CPlayInfo::UpdatePending()
{
    // A forced offer is left out because OnData downloads it without asking, and m_bOffered keeps
    // an optional one from being asked again on each tick.
    return !m_strZipUrl.empty() && !m_bForced && !m_bOffered && IsTargetUser();
}

bool CPlayInfo::TickMessage(bool bFree, const char** pszShow)
{
    *pszShow = nullptr;
    CViewMainBase* pMain = m_pInst != nullptr ? m_pInst->m_pMainView : nullptr;
    if (!m_strNotice.empty()) {
        if (bFree) {
            *pszShow = CViewMessage::kKindNotice;
            if (pMain != nullptr) {
                pMain->m_strNoticeKind = *pszShow;
                pMain->m_strNoticeText = m_strNotice;
                // Without a show time the notice stays, and confirming it ends the program.
                pMain->m_nNoticeContinue = m_nShowTime > 0 ? 1 : 0;
            }
            // With a show time the notice is dropped after one showing; without one it stays,
            // keeps taking the tick and holds back the offer.
            if (m_nShowTime > 0)
                m_strNotice.clear();
        }
        return true;
    }
    if (UpdatePending()) {
        m_bOffered = true;
        if (bFree) {
            *pszShow = CViewMessage::kKindUpdate;
            if (pMain != nullptr) {
                pMain->m_strNoticeKind = *pszShow;
                pMain->m_strNoticeUrl = m_strZipUrl;
            }
        }
        return true;
    }
    return false;
}

void CPlayInfo::ReadNotice(CJsonNode* pNode)
{
    if (Has(pNode, "showView") && JsonText(pNode, "showView") != "0") {
        if (Has(pNode, "showTime"))
            m_nShowTime = int32_t(Number(pNode, "showTime"));
        if (Has(pNode, "text"))
            m_strNotice = NoticeLines(JsonText(pNode, "text"));
    }
    const int64_t nVersion = m_nEngineVersion;
    const std::string strUser = JsonText(pNode, "showUser");
    // The text is taken first and the tests from here on take it away again, so a failed test also
    // drops a notice kept from an earlier file.
    if (!strUser.empty() && strUser != m_strAccount)
        m_strNotice.clear();
    // The version must lie between showMinVer and showMaxVer, both ends included: with 5 and 9,
    // engines 5 and 9 keep the notice, 4 and 10 lose it. A showMaxVer that reads as 0 drops it for
    // every engine version above 0.
    if (nVersion < Number(pNode, "showMinVer"))
        m_strNotice.clear();
    if (Number(pNode, "showMaxVer") < nVersion)
        m_strNotice.clear();
    // A platform list keeps the notice only for the platforms it names.
    const std::string strOs = JsonText(pNode, "showOS");
    if (Has(pNode, "showOS") && strOs != "all" && strOs.find(m_strPlatform) == std::string::npos)
        m_strNotice.clear();
}

bool CPlayInfo::ReadOffer(CJsonNode* pNode)
{
    if (Has(pNode, "userUpdate"))
        m_strUpdateUsers = JsonText(pNode, "userUpdate");
    if (Has(pNode, "userIgnore"))
        m_strIgnoreUsers = JsonText(pNode, "userIgnore");
    bool bFetch = false;
    for (CJsonNode* pChild : pNode->Children()) {
        if (pChild->GetName() != m_strPlatform)
            continue;
        // An equal version is not newer and is skipped as well, leaving an earlier offer as it
        // was.
        if (int64_t(m_nEngineVersion) >= Number(pChild, "version"))
            continue;
        if (Has(pChild, "userUpdate"))
            m_strUpdateUsers = JsonText(pChild, "userUpdate");
        m_strZipUrl = JsonText(pChild, "zipFile");
        m_bForced = Number(pChild, "isForce") > 0;
        if (!m_bForced)
            m_bOffered = false;
        else
            bFetch = IsTargetUser();
    }
    return bFetch;
}

void CPlayInfo::WritePackage(const std::string& strPath, const std::string& strBody, int32_t nCode)
{
    const int64_t nMax = GetSettingInt(CViewMessage::kMaxBytesKey, CViewMessage::kMaxBytesDefault);
    // An error status can come with a body too, which must not land on disk as a package. A body
    // of exactly the limit still passes.
    if (strBody.empty() || nCode >= 400 || int64_t(strBody.size()) > nMax) {
        BVLOGW_AT(nullptr, kTag, "The package was not written: %d bytes, status %d.", int(strBody.size()), nCode);
        return;
    }
    // Written whole under a temporary name and renamed; never unpacked or run here.
    if (CBaseFile::SaveWhole(strPath.c_str(), strBody.data(), int64_t(strBody.size())) < 0)
        BVLOGE_AT(nullptr, kTag, "It write %s failed!", strPath.c_str());
}

int32_t CPlayInfo::OnData(BVDownData* pData)
{
    BVDownTask* pTask = pData != nullptr ? static_cast<BVDownTask*>(pData->pSource) : nullptr;
    if (pTask == nullptr)
        return BV_ERR_BADARG;
    if (pTask->strPath == kNoticeFile) {
        std::string strPackage, strZip;
        {
            std::unique_lock<std::recursive_mutex> lock;
            if (m_pInst != nullptr)
                lock = std::unique_lock<std::recursive_mutex>(m_pInst->m_mtxUI);
            const std::string& strBody = pTask->strBody;
            CJsonNode* pRoot = IsWholeJson(strBody.data(), strBody.size())
                                   ? m_jsnNotice.Parse(strBody.data(), int(strBody.size()))
                                   : nullptr;
            if (pRoot == nullptr || pRoot->IsArray()) {
                delete pTask;
                return BV_ERR_NOTHANDLED;
            }
            // ReadOffer stands on the left of the "or" below, so it runs for each updateEngn node
            // even after one has asked for a fetch.
            bool bFetch = false;
            for (CJsonNode* pNode : pRoot->Children()) {
                if (pNode->GetName() == "messageText")
                    ReadNotice(pNode);
                else if (pNode->GetName() == "updateEngn")
                    bFetch = ReadOffer(pNode) || bFetch;
            }
            if (bFetch && m_pInst != nullptr) {
                // Copies leave the locked block, since Download runs after the mutex is released
                // and another delivery may change m_strZipUrl by then.
                strPackage = m_pInst->m_strDocFolder + kPackageFile;
                strZip = m_strZipUrl;
            }
        }
        if (!strPackage.empty())
            Download(strPackage.c_str(), strZip.c_str());
        delete pTask;
        return 0;
    }
    std::string strZip;
    {
        std::unique_lock<std::recursive_mutex> lock;
        if (m_pInst != nullptr)
            lock = std::unique_lock<std::recursive_mutex>(m_pInst->m_mtxUI);
        strZip = m_strZipUrl;
    }
    // A package counts only if it came from the address still on offer; if a newer notice file
    // changed m_strZipUrl meanwhile, the body is dropped.
    if (!strZip.empty() && pTask->strUrl == strZip)
        WritePackage(pTask->strPath, pTask->strBody, pTask->nCode);
    delete pTask;
    return 0;
}
