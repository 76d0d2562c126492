/*
 * Downloads the packages named by a server list, unpacks them and draws the progress.
 * CreateFromJson takes the list from the cache or the server and queues the rows whose local file
 * differs in size; when there are none, OfferAppPackage may queue a newer application instead.
 * QueuePackage gives each address to the download manager and OnData receives the result, retries
 * an empty one or saves and unpacks it, and then calls Finished. m_nPending has to be set before
 * the first QueuePackage, because a refused package is counted down at once. m_mtx is not
 * recursive and Finished locks it, so neither QueuePackage nor Finished may be called with it
 * held.
 */
#include "app/update/CViewDavaDownProg.h"

#include "app/main/BVPageRegistry.h"
#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilText.h"
#include "foundation/CBaseFile.h"
#include "foundation/CMiniZip.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/CViewMessage.h"
#include "gui/widgets/CViewText.h"
#include "media/net/BVDownData.h"
#include "media/net/CDownHttpLib.h"
#include "media/net/CDownHttpMng.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr const char* kTag = "DavaDown";

// Raw string values still carry their JSON escapes and are unescaped here. A null node or a
// missing item gives an empty text, which the number conversions of the callers turn into 0.
std::string ItemText(const CJsonNode* pNode, const char* szName)
{
    const CJsonItem* pItem = pNode != nullptr ? pNode->FindItem(szName) : nullptr;
    if (pItem == nullptr)
        return std::string();
    if (pItem->m_bRawValue && (pItem->m_nType & BV_JSON_STRING))
        return CDornJson::UnescapeText(pItem->m_strValue);
    return pItem->m_strValue;
}

// A missing path or a directory counts as 0 bytes, so it differs from any listed size above zero.
int64_t FileLength(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
}

}  // namespace

// Accepts only a relative name, because the caller appends it both to the server address and to
// the local download folder. "sub/a.zip" passes; an empty name, "/a.zip" and a name with a
// backslash or a scheme are refused.
bool BVSafeServerName(const std::string& s)
{
    if (s.empty() || s[0] == '/' || s.find('\\') != std::string::npos || s.find("://") != std::string::npos)
        return false;
    return !HasParentSegment(s);
}

CViewDavaDownProg::CViewDavaDownProg(CViewInst* pInst) : CViewBase(pInst)
{
}

CViewDavaDownProg::~CViewDavaDownProg()
{
    // Queued tasks point to this view as their receiver and must not outlive it.
    CDownHttpMng* pMng = CViewInst::GetDownMng();
    if (pMng != nullptr)
        pMng->RemoveTasks(this);
}

int32_t CViewDavaDownProg::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    // The view stays hidden until something is queued. When the database base is not an HTTP
    // address, neither the list nor the application offer is looked at.
    SetVisible(0);
    if (m_pInst == nullptr || m_pInst->m_strDbBase.compare(0, 4, "http") != 0)
        return 0;
    std::string strQuery = m_pInst->m_strDbBase + "dbfind.php?table=app_files";
    if (!m_pInst->m_strUserId.empty())
        strQuery += "&user=" + UrlEncode(m_pInst->m_strUserId);
    strQuery += "&where=type=1";
    std::string strCache = m_pInst->m_strDataFolder + kCacheFile;
    std::string strText;
    bool bRefresh = false;
    if (FileExists(strCache.c_str())) {
        // Read the cached list; the refresh serves the next start.
        CBaseFile file(strCache.c_str(), true, -1);
        if (file.GetData() != nullptr)
            strText.assign(file.GetData(), size_t(file.GetLength()));
        CDownHttpMng* pMng = CViewInst::GetDownMng();
        bRefresh = pMng != nullptr && pMng->AddDown(strQuery.c_str(), strCache.c_str(), -1) == BV_OK;
    }
    // With no cache, or an empty one, the list is fetched here and the call waits for it;
    // otherwise the cached text is used at once.
    if (strText.empty()) {
        CDownHttpLib down(nullptr, nullptr);
        strText = down.Down(strQuery.c_str());
    }
    CJsonNode* pRoot = strText.empty() ? nullptr : m_jsnFiles.Parse(strText.data(), (int)strText.size());
    // With a refresh queued the file is the refresh's to write: writing it here as well
    // would race it for the file.
    if (pRoot == nullptr)
        BVLOGW_AT(nullptr, kTag, "No package list from %s.", strQuery.c_str());
    else if (!bRefresh && CBaseFile::SaveWhole(strCache.c_str(), strText.data(), (int64_t)strText.size()) < 0)
        BVLOGW_AT(nullptr, kTag, "It write %s failed!", strCache.c_str());
    std::unique_lock<std::mutex> lock(m_mtx);
    for (const CJsonNode* pRow : pRoot != nullptr ? pRoot->Children() : std::vector<CJsonNode*>()) {
        std::string strFile = ItemText(pRow, "file");
        if (!BVSafeServerName(strFile)) {
            BVLOGW_AT(nullptr, kTag, "Package name refused: %s", strFile.c_str());
            continue;
        }
        if (m_pInst->m_bCustomPath && (strFile.find("json.zip") != std::string::npos ||
                                       strFile.find("home.zip") != std::string::npos))
            continue;
        int64_t nSize = strtoll(ItemText(pRow, "size").c_str(), nullptr, 10);
        // The length alone decides whether a package is current. With 5000 listed, a local file of
        // 5000 bytes is skipped and one of 4990 is fetched again.
        if (FileLength(m_pInst->m_strDownFolder + strFile) == nSize)
            continue;
        std::string strUrl = m_pInst->m_strHttpBase + strFile;
        if (strUrl.compare(0, 4, "http") != 0)
            continue;
        m_lstDown.push_back(strUrl);
        m_mapSize[strUrl] = nSize;
        m_mapFile[strUrl] = strFile;
        m_fTotal += float(nSize);
    }
    std::vector<std::string> lstQueue;
    lstQueue.swap(m_lstDown);
    // A package that cannot be queued is counted finished, which takes the mutex.
    lock.unlock();
    if (lstQueue.empty()) {
        OfferAppPackage();
        return 0;
    }
    // The full count is set before the first request. With three packages, a first one refused at
    // once lowers it to 2; counting them one by one would reach 0 there and hide the view while
    // two were still to come.
    m_nPending = int32_t(lstQueue.size());
    SetVisible(1);
    for (const std::string& strUrl : lstQueue)
        QueuePackage(strUrl);
    return 0;
}

// Returns true once a newer application package has been handed to QueuePackage. It replaces the
// total and sets the pending count to 1, so it may run only while no other package is outstanding.
bool CViewDavaDownProg::OfferAppPackage()
{
    if (m_pInst == nullptr || m_pInst->m_strUserId.empty())
        return false;
    CJsonNode* pRoot = m_pInst->m_jsnAppInfo.GetRoot();
    if (pRoot == nullptr)
        return false;
    // The user's own record first, then the one for everybody.
    const CJsonNode* pOffer = nullptr;
    // The outer loop goes by user, so a record for the user's own id wins even when a "null"
    // record stands earlier in the list.
    for (const char* szUser : {m_pInst->m_strUserId.c_str(), "null"}) {
        for (const CJsonNode* pRec : pRoot->Children()) {
            if (ItemText(pRec, "user") == szUser && ItemText(pRec, "type") == "app" &&
                ItemText(pRec, "os") == m_pInst->m_strOsName) {
                pOffer = pRec;
                break;
            }
        }
        if (pOffer != nullptr)
            break;
    }
    // Only a higher value is offered: for build 120 a record with "120" is passed over and one
    // with "121" is taken.
    if (pOffer == nullptr || double(m_pInst->m_nBuildNum) >= strtod(ItemText(pOffer, "value").c_str(), nullptr))
        return false;
    std::string strUrl = ItemText(pOffer, "file");
    // The address is tested before any member changes, so after a refusal the view is still hidden
    // and not in application mode.
    if (!CViewMessage::IsPackageUrl(strUrl)) {
        BVLOGW_AT(nullptr, kTag, "It refuses the application package %s", strUrl.c_str());
        return false;
    }
    int64_t nSize = strtoll(ItemText(pOffer, "size").c_str(), nullptr, 10);
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_bAppMode = 1;
        m_strAppUrl = strUrl;
        m_mapSize[strUrl] = nSize;
        m_fTotal = float(nSize);
    }
    ShowInfo("textUpgrade");
    m_nPending = 1;
    SetVisible(1);
    QueuePackage(strUrl);
    return true;
}

// Takes the text from the view's own resource node and passes it through the drawing layer's
// GetText. If the text view or the member is missing, the shown text stays as it was.
void CViewDavaDownProg::ShowInfo(const char* szMember)
{
    CViewText* pInfo = dynamic_cast<CViewText*>(FindView("viewTextInfo"));
    const CJsonItem* pItem = m_pNode != nullptr ? m_pNode->FindItem(szMember) : nullptr;
    if (pInfo == nullptr || pItem == nullptr)
        return;
    std::string strText = pItem->m_bRawValue && (pItem->m_nType & BV_JSON_STRING)
                              ? CDornJson::UnescapeText(pItem->m_strValue)
                              : pItem->m_strValue;
    if (m_pInst != nullptr && m_pInst->m_pDraw != nullptr)
        strText = m_pInst->m_pDraw->GetText(strText.c_str());
    pInfo->SetText(strText.c_str());
}

void CViewDavaDownProg::QueuePackage(const std::string& strUrl)
{
    CDownHttpMng* pMng = CViewInst::GetDownMng();
    BVDownTask* pTask = new BVDownTask;
    pTask->strUrl = strUrl;
    pTask->pRecv = this;
    // A refused task still belongs to this method and is deleted here. Finished must follow, or
    // the pending count would never reach 0 and the view would stay on screen.
    if (pMng == nullptr || pMng->AddTask(pTask, false) != BV_OK) {
        delete pTask;
        BVLOGE_AT(nullptr, kTag, "The package %s could not be queued.", strUrl.c_str());
        Finished(strUrl);
    }
}

int32_t CViewDavaDownProg::OnData(BVDownData* pData)
{
    BVDownTask* pTask = pData != nullptr ? static_cast<BVDownTask*>(pData->pSource) : nullptr;
    if (pTask == nullptr)
        return 0;
    // The address and the body are taken out before the task is deleted; the swap moves a possibly
    // large body without copying it.
    std::string strUrl = pTask->strUrl;
    std::string strBody;
    strBody.swap(pTask->strBody);
    delete pTask;
    bool bRetry = false;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        // Only empty bodies raise the counter. The first kMaxRetries of them queue the package
        // again and the next one gives up.
        if (strBody.empty() && ++m_mapTries[strUrl] <= kMaxRetries)
            bRetry = true;
    }
    // The request is repeated after the lock is released, since QueuePackage may end in Finished.
    // The pending count stays as it is, because the package is still outstanding.
    if (bRetry) {
        QueuePackage(strUrl);
        return 0;
    }
    if (strBody.empty()) {
        BVLOGE_AT(nullptr, kTag, "The package %s stayed empty after %d attempts.", strUrl.c_str(), kMaxRetries + 1);
        Finished(strUrl);
        return 0;
    }
    bool bApp = strUrl == m_strAppUrl;
    bool bFont = false;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        // A package is saved under the name it is listed with (a subfolder too), the name
        // the next start compares: a name of its own would fetch it again at every start.
        auto itFile = m_mapFile.find(strUrl);
        std::string strName = bApp ? std::string(CViewMessage::kPackageName)
                              : itFile != m_mapFile.end() ? itFile->second
                                                          : strUrl.substr(strUrl.rfind('/') + 1);
        std::string strFile = m_pInst->m_strDownFolder + strName;
        // The body goes to a side file that is renamed when complete. An interrupted write thus
        // leaves no partial file under the final name, whose length the next start compares.
        std::string strTmp = strFile + ".part";
        int64_t nListed = m_mapSize[strUrl];
        if (strName.find('/') != std::string::npos)
            MakeDirs(strFile.substr(0, strFile.rfind('/') + 1).c_str());
        // A body of 4990 bytes for a listed 5000 is not saved. A listed size of 0 switches this
        // check off. Every branch here still leads to Finished below.
        if (nListed > 0 && int64_t(strBody.size()) != nListed) {
            BVLOGE_AT(nullptr, kTag, "The package %s has %d bytes, listed %lld.", strUrl.c_str(), (int)strBody.size(),
                      (long long)nListed);
        } else if (CBaseFile::SaveWhole(strTmp.c_str(), strBody.data(), (int64_t)strBody.size()) < 0 ||
                   std::rename(strTmp.c_str(), strFile.c_str()) != 0) {
            BVLOGE_AT(nullptr, kTag, "It write %s failed!", strFile.c_str());
        } else {
            CMiniZip zip;
            // The application package is unpacked into the data folder, the others into the
            // documents folder.
            std::string strTo = bApp ? m_pInst->m_strDataFolder : m_pInst->m_strDocFolder;
            if (zip.Unzip(strFile.c_str(), strTo.c_str(), nullptr) != BV_OK)
                BVLOGE_AT(nullptr, kTag, "The package %s is not a zip archive.", strName.c_str());
            else
                bFont = IsFontPackage(strName);
        }
    }
    // Outside the view's mutex: the frame holds the UI mutex while it reads the view.
    if (bFont)
        ReloadFont();
    Finished(strUrl);
    return 0;
}

// Compares the whole last path segment, so the font package is also recognised in a subfolder,
// while a name that merely begins or ends with kFontPackage does not match.
bool CViewDavaDownProg::IsFontPackage(const std::string& strName)
{
    size_t nSlash = strName.rfind('/');
    return strName.compare(nSlash == std::string::npos ? 0 : nSlash + 1, std::string::npos, kFontPackage) == 0;
}

void CViewDavaDownProg::ReloadFont()
{
    if (m_pInst == nullptr || m_pInst->m_pDraw == nullptr)
        return;
    // Frames draw text under the UI mutex. A font already loaded stays: only a
    // start that found no readable font takes the unpacked one.
    std::lock_guard<std::recursive_mutex> lock(m_pInst->m_mtxUI);
    m_pInst->m_pDraw->InitFreeType();
}

void CViewDavaDownProg::Finished(const std::string& strUrl)
{
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        // Adds the listed size rather than the bytes received, so a package that failed also moves
        // the bar on and the total can still be reached.
        m_nFinished += m_mapSize[strUrl];
    }
    // Only the call that brings the count to 0 goes on to change the view; with three packages the
    // first two calls return here.
    if (--m_nPending > 0 || m_pInst == nullptr)
        return;
    // The tick reads the visibility under the UI mutex; the view's own mutex is not held here.
    std::lock_guard<std::recursive_mutex> lock(m_pInst->m_mtxUI);
    // The new application takes over at the next start: the view stays with the restart text.
    if (m_bAppMode)
        ShowInfo("textRestart");
    else
        SetVisible(0);
}

// The result never falls below the value shown before and never exceeds 100. With 3000 of 4000
// bytes finished it is 75, but 80 if 80 was already shown. The test for a zero total also avoids a
// division by zero.
int32_t CViewDavaDownProg::Percent()
{
    if (m_fTotal <= 0.0f)
        return 0;
    int32_t n = int32_t(float(m_nFinished.load()) * 100.0f / m_fTotal);
    n = std::min(100, std::max(n, m_nShown));
    m_nShown = n;
    return n;
}

int32_t CViewDavaDownProg::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (nLayer != m_nLayer || !IsVisible())
        return 0;
    CViewBase::Draw(nA, nB, nLayer);
    CViewDraw* pDraw = m_pInst != nullptr ? m_pInst->m_pDraw : nullptr;
    // A total of 0 means no sizes are known, so only the base view is drawn, without percentage or
    // bar.
    if (m_fTotal <= 0.0f || pDraw == nullptr)
        return 0;
    int32_t nPercent = Percent();
    BVRect rc;
    GetScreenRect(&rc);
    int32_t nMid = (rc.top + rc.bottom) / 2;
    BVRect rcText{rc.left, nMid, rc.right, rc.bottom};
    char szText[16];
    snprintf(szText, sizeof(szText), "%d%%", nPercent);
    pDraw->DrawText(szText, 16, &rcText, &m_clrText, 18);
    int32_t nInset = int32_t(16 * m_fScale);
    BVRect rcBar{rc.left + nInset, nMid + 40, rc.right - nInset, nMid + 56};
    BVColor clrBack{0.3f, 0.3f, 0.3f, 1.0f};
    pDraw->FillRect(&rcBar, &clrBack, 0);
    // The multiplication comes first because this is integer arithmetic: a bar 200 wide at 25
    // percent is filled for 200 * 25 / 100 = 50, whereas 25 / 100 alone would be 0.
    rcBar.right = rcBar.left + (rcBar.right - rcBar.left) * nPercent / 100;
    pDraw->FillRect(&rcBar, &m_clrBorder, 0);
    return 0;
}

// The result of the base tick is dropped, and the caller is always told that the tick was not
// handled.
int32_t CViewDavaDownProg::onTick(int32_t nA, int64_t nB)
{
    CViewBase::onTick(nA, nB);
    return BV_ERR_NOTHANDLED;
}

// Has to run before the main view creates its pages, since the view is looked up by this key.
void BVRegisterDownProg()
{
    BVRegisterPage("viewDavaDown",
                            [](CViewInst* pInst) -> CViewBase* { return new CViewDavaDownProg(pInst); },
                            BV_PAGE_AS_CREATED);
}
