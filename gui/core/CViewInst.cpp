/*
 * Holds the state shared by the whole view tree: folders, logged-in user, server bases, the parsed
 * view resource, the set of live views and the focus. Construction runs the start-up in a fixed
 * order, from folders and user status through the application records to the view resource and its
 * overlay. Usable local copies are read at once, while newer versions are fetched by the download
 * manager and stored for a later start. After that, views enter and leave the set, and the focus
 * methods work on the registered views and the navigation list.
 */
#include "gui/core/CViewInst.h"

#include "foundation/BVDefine.h"
#include "foundation/BVLog.h"
#include "foundation/BVSettings.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilText.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "gui/core/CViewBase.h"
#include "gui/core/CViewMainBase.h"
#include "gui/core/CViewMssg.h"
#include "gui/core/CViewStyle.h"
#include "gui/draw/BVBuiltIns.h"
#include "media/net/BVSiteRules.h"
#include "media/net/CDownHttpCurl.h"
#include "media/net/CDownHttpLib.h"
#include "media/net/CDownHttpMng.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr const char* kTag = "ViewInst";
// Nesting below the wiped folders that is still walked (keeps the open descriptors bounded).
constexpr int kMaxWipeDepth = 64;

// These only publish pointers for the static accessors. They own nothing, and loading one does not
// keep its object alive.
std::atomic<CViewInst*> g_pInst{nullptr};
std::atomic<CDownHttpMng*> g_pDownMng{nullptr};
std::atomic<BVWaitFunc> g_fnWait{nullptr};

// Pauses between download attempts go through here, so a function set by SetWaitFunc replaces the
// plain sleep.
void Wait(int32_t nMs)
{
    BVWaitFunc fn = g_fnWait.load();
    if (fn != nullptr)
        fn(nMs);
    else
        SleepMs(nMs);
}

std::string WithSlash(std::string s)
{
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}

// "https://" + the web database host (a host with a scheme keeps it) + path; empty without a host.
std::string OnWebDbHost(const char* szPath)
{
    // The path brings its own leading slash, so slashes at the end of the host are cut first:
    // "host//" becomes "host" before the path is added.
    std::string strHost = GetSetting(kWebDbHostKey, "");
    while (!strHost.empty() && strHost.back() == '/')
        strHost.pop_back();
    if (strHost.empty())
        return std::string();
    if (strHost.find("://") == std::string::npos)
        strHost = "https://" + strHost;
    return strHost + szPath;
}

// A member's text as plain text (parsed members keep their JSON escapes).
std::string ItemText(const CJsonNode* pNode, const char* szName)
{
    const CJsonItem* pItem = pNode != nullptr ? pNode->FindItem(szName) : nullptr;
    if (pItem == nullptr)
        return std::string();
    if (pItem->m_bRawValue && (pItem->m_nType & BV_JSON_STRING))
        return CDornJson::UnescapeText(pItem->m_strValue);
    return pItem->m_strValue;
}

// A missing member, or text that does not start with a number, reads as 0, so a record without a
// version never looks newer.
double ItemNumber(const CJsonNode* pNode, const char* szName)
{
    return strtod(ItemText(pNode, szName).c_str(), nullptr);
}

bool IsJson(const std::string& strText)
{
    CDornJson doc;
    return !strText.empty() && doc.Parse(strText.data(), (int)strText.size()) != nullptr;
}

// The view resource the program ships beside its executable: the demo site's own
// copy, kept as the site serves it (plain).
constexpr const char* kShippedViewRes = "site/pelo/view/bvResZellView.json";

std::string ReadPlainFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return in ? std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) : std::string();
}

std::string ReadOwnFile(const std::string& strPath)
{
    CBaseFile file(strPath.c_str(), true, -1);
    const char* pData = file.GetData();
    return pData != nullptr ? std::string(pData, (size_t)file.GetLength()) : std::string();
}

// Folder removal by descriptor, never following a symlink: a link is removed
// as a link, so nothing outside the folder being wiped is touched.
void ClearDirAt(int nDirFd, bool bOnlyJson, int nDepth);

void RemoveEntryAt(int nParentFd, const char* szName, int nDepth)
{
    struct stat st;
    if (fstatat(nParentFd, szName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    // A symlink to a folder is no directory for this test, because the status is that of the link
    // itself; it is unlinked like a file.
    if (!S_ISDIR(st.st_mode)) {
        unlinkat(nParentFd, szName, 0);
        return;
    }
    // If the folder is swapped for a link after the check above, O_NOFOLLOW makes the open fail
    // instead of leading the wipe elsewhere.
    int nFd = openat(nParentFd, szName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nFd < 0)
        return;
    ClearDirAt(nFd, false, nDepth + 1);
    close(nFd);
    // Removes an empty folder only. If something inside could not be deleted, this fails quietly
    // and the folder stays.
    unlinkat(nParentFd, szName, AT_REMOVEDIR);
}

// Empties a folder but leaves the folder itself and nDirFd to the caller. With bOnlyJson, the
// subfolders and other files stay too, and just the .json files at each level go.
void ClearDirAt(int nDirFd, bool bOnlyJson, int nDepth)
{
    // One descriptor per level stays open during the descent. Wiping "json" enters here with depth
    // 1, so 64 nested levels are cleared and anything deeper is left, along with the folders above
    // it.
    if (nDepth > kMaxWipeDepth)
        return;
    // closedir also closes the descriptor given to fdopendir, and nDirFd is still needed for the
    // calls below, so the listing works on a duplicate.
    int nListFd = dup(nDirFd);
    DIR* pDir = nListFd >= 0 ? fdopendir(nListFd) : nullptr;
    if (pDir == nullptr) {
        if (nListFd >= 0)
            close(nListFd);
        return;
    }
    // The names are gathered before anything is deleted, so removals cannot disturb readdir, and
    // the listing is closed before the walk goes deeper.
    std::vector<std::string> lstNames;
    while (dirent* pEnt = readdir(pDir)) {
        if (strcmp(pEnt->d_name, ".") != 0 && strcmp(pEnt->d_name, "..") != 0)
            lstNames.emplace_back(pEnt->d_name);
    }
    closedir(pDir);
    for (const std::string& strName : lstNames) {
        if (!bOnlyJson) {
            RemoveEntryAt(nDirFd, strName.c_str(), nDepth);
            continue;
        }
        struct stat st;
        if (fstatat(nDirFd, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            int nFd = openat(nDirFd, strName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (nFd >= 0) {
                ClearDirAt(nFd, true, nDepth + 1);
                close(nFd);
            }
        } else if (strName.size() > 5 && strName.compare(strName.size() - 5, 5, ".json") == 0) {
            // The name must be longer than the suffix and match its case: "a.json" goes, while a
            // file named just ".json" or "a.JSON" stays.
            unlinkat(nDirFd, strName.c_str(), 0);
        }
    }
}

}  // namespace

// Takes the background refreshes: an answer replaces the local copy only when it is JSON.
class CViewInstRefresh : public IBVData
{
public:
    // Ends the life of a task that QueueRefresh handed over: whatever the answer was, the task is
    // deleted here. Nothing in the running instance changes, as only the file is replaced.
    int32_t OnData(BVDownData* pData) override
    {
        BVDownTask* pTask = pData != nullptr ? static_cast<BVDownTask*>(pData->pSource) : nullptr;
        if (pTask == nullptr)
            return 0;
        if (IsJson(pTask->strBody)) {
            if (CBaseFile::SaveWhole(pTask->strPath.c_str(), pTask->strBody.data(), (int64_t)pTask->strBody.size()) < 0)
                BVLOGW_AT(nullptr, kTag, "It write %s failed!", pTask->strPath.c_str());
        } else {
            BVLOGW_AT(nullptr, kTag, "Refresh of %s gave no JSON (%d bytes); the local copy stays.",
                      pTask->strUrl.c_str(), (int)pTask->strBody.size());
        }
        delete pTask;
        return 0;
    }
};

// The order matters: LoadStatus needs the data folder, ReadAppRecords compares against the user id
// and system name, and LoadViewRes depends on the bases and versions those records set. The
// download manager and the refresh receiver must exist before LoadAppInfo, since QueueRefresh
// drops its request without a manager and gives the receiver to each task.
CViewInst::CViewInst()
{
    g_pInst.store(this);
    m_pRefresh.reset(new CViewInstRefresh);
    MakeFolders();
    LoadStatus();
    // An explicit setting wins over the address derived from the host. With neither, the base
    // stays empty, because WithSlash leaves empty text alone, and LoadAppInfo then works from the
    // local copy only.
    m_strDbBase = GetSetting(kDbBaseKey, "");
    if (m_strDbBase.empty())
        m_strDbBase = OnWebDbHost("/pelo/data/");
    m_strDbBase = WithSlash(m_strDbBase);
    m_strViewBase = GetSetting(kViewBaseKey, "");
    if (m_strViewBase.empty())
        m_strViewBase = CloudDavBase();
    m_strViewBase = WithSlash(m_strViewBase);
    m_strMediaFilter = "*.mp4; *.mov; *.flv; *.m3u8; *.ts; *.mkv; *.wmv; *.avi; *.rmvb; *.rm";
    m_strOsName = GetSetting(kOsNameKey, kOsNameDefault);

    m_pDownMng = new CDownHttpMng(nullptr, this);
    m_pMssg = new CViewMssg;
    m_pStyle = new CViewStyle;
    g_pDownMng.store(m_pDownMng);

    LoadAppInfo();
    LoadViewRes();
    m_pDownMng->Start();
    ReadBuiltIns();
}

CViewInst::~CViewInst()
{
    // The workers end first: a refresh may still be handing its answer over.
    CDownHttpMng* pMng = m_pDownMng;
    // From here on QueueRefresh finds no manager and adds no more tasks.
    m_pDownMng = nullptr;
    CDownHttpMng* pExpect = pMng;
    // Cleared only if it still points to this instance's manager; one published by a later
    // instance is left in place.
    g_pDownMng.compare_exchange_strong(pExpect, nullptr);
    if (pMng != nullptr) {
        pMng->Stop();
        delete pMng;
    }
    // Tasks carry a raw pointer to this receiver, so it must outlive the manager deleted above.
    m_pRefresh.reset();
    delete m_pMssg;
    m_pMssg = nullptr;
    delete m_pStyle;
    m_pStyle = nullptr;
    CViewInst* pSelf = this;
    g_pInst.compare_exchange_strong(pSelf, nullptr);
}

CViewInst* CViewInst::GetInst()
{
    return g_pInst.load();
}

CDownHttpMng* CViewInst::GetDownMng()
{
    return g_pDownMng.load();
}

void CViewInst::SetWaitFunc(BVWaitFunc fn)
{
    g_fnWait.store(fn);
}

// Each folder string ends in a slash, which lets the other methods append file names directly.
void CViewInst::MakeFolders()
{
    m_strDocFolder = WithSlash(GetAppFolder());
    m_strDataFolder = m_strDocFolder + "data/";
    m_strThumbFolder = m_strDocFolder + "thmb/";
    m_strTempFolder = m_strDocFolder + "temp/";
    m_strDownFolder = m_strDocFolder + "down/";
    for (const std::string* p : {&m_strDataFolder, &m_strThumbFolder, &m_strTempFolder, &m_strDownFolder})
        MakeDirs(p->c_str());
}

// The user fields are emptied first, so a missing or unreadable status file means that nobody is
// logged in, and ReadAppRecords then ignores the per-user paths.
int32_t CViewInst::LoadStatus()
{
    m_strUserId.clear();
    m_strUserName.clear();
    m_strUserIcon.clear();
    CDornJson doc;
    std::string strPath = m_strDataFolder + kStatusFile;
    CJsonNode* pRoot = doc.LoadFile(strPath.c_str());
    if (pRoot == nullptr)
        return BV_ERR_NOTHANDLED;
    for (const CJsonNode* pNode : pRoot->Children()) {
        if (pNode->GetName() != "viewMain")
            continue;
        for (const CJsonItem* pItem : pNode->Items()) {
            std::string strValue = pItem->m_bRawValue && (pItem->m_nType & BV_JSON_STRING)
                                       ? CDornJson::UnescapeText(pItem->m_strValue)
                                       : pItem->m_strValue;
            if (pItem->m_strName == "user")
                m_strUserId = strValue;
            else if (pItem->m_strName == "name")
                m_strUserName = strValue;
            else if (pItem->m_strName == "icon")
                m_strUserIcon = strValue;
        }
    }
    return 0;
}

// Reads a URL or an absolute path and takes empty text as failure; any other kind of name gives
// empty text without an attempt. The calling thread is blocked throughout, including the waits.
std::string CViewInst::ReadWithWaits(const std::string& strName, int nAttempts)
{
    bool bUrl = IsHttpUrl(strName);
    if (strName.empty() || (!bUrl && strName[0] != '/'))
        return std::string();
    CDownHttpLib down(nullptr, nullptr);
    for (int nTry = 1; nTry <= nAttempts; ++nTry) {
        std::string strText = bUrl ? down.Down(strName.c_str()) : ReadOwnFile(strName);
        if (!strText.empty())
            return strText;
        // The pause grows by one step per failure, and none follows the last attempt: 3 attempts
        // wait 1 and then 2 steps, so 3 * kWaitStepMs in total.
        if (nTry < nAttempts)
            Wait(nTry * kWaitStepMs);
    }
    return std::string();
}

// Text that is not JSON never reaches the disk, so a bad answer cannot replace a good copy. A
// failed write also returns false.
bool CViewInst::StoreCopy(const std::string& strPath, const std::string& strText)
{
    if (!IsJson(strText))
        return false;
    if (CBaseFile::SaveWhole(strPath.c_str(), strText.data(), (int64_t)strText.size()) < 0) {
        BVLOGW_AT(nullptr, kTag, "It write %s failed!", strPath.c_str());
        return false;
    }
    return true;
}

void CViewInst::QueueRefresh(const std::string& strUrl, const std::string& strPath)
{
    if (!IsHttpUrl(strUrl) || m_pDownMng == nullptr)
        return;
    BVDownTask* pTask = new BVDownTask;
    pTask->strUrl = strUrl;
    pTask->strPath = strPath;
    pTask->pRecv = m_pRefresh.get();
    // Once accepted, the task belongs to the download side and OnData deletes it. A refused task
    // never gets there and must be freed here.
    if (m_pDownMng->AddTask(pTask, false) != BV_OK)
        delete pTask;
}

// A usable local copy is taken at once and its refresh runs in the background. Only without one
// does the start wait for the server, with repeated attempts.
void CViewInst::LoadAppInfo()
{
    std::string strUrl = IsHttpUrl(m_strDbBase) ? m_strDbBase + "dbfind.php?table=app_info" : std::string();
    std::string strLocal = m_strDataFolder + kAppInfoFile;
    std::string strText;
    if (FileExists(strLocal.c_str())) {
        strText = ReadOwnFile(strLocal);
        if (IsJson(strText))
            QueueRefresh(strUrl, strLocal);
        else
            strText.clear();  // a broken copy: fetch as on a first start
    }
    if (strText.empty() && !strUrl.empty()) {
        strText = ReadWithWaits(strUrl, kMaxAttempts);
        if (strText.empty())
            BVLOGE_AT(nullptr, kTag, "No application information from %s after %d attempts.", strUrl.c_str(),
                      kMaxAttempts);
        else if (!StoreCopy(strLocal, strText))
            BVLOGW_AT(nullptr, kTag, "The application information from %s is not JSON (%d bytes).", strUrl.c_str(),
                      (int)strText.size());
    } else if (strText.empty()) {
        BVLOGE_AT(nullptr, kTag, "No web database is configured: no application information.");
    }
    m_jsnAppInfo.Clear();
    if (!strText.empty())
        m_jsnAppInfo.Parse(strText.data(), (int)strText.size());
    ReadAppRecords();
}

// Turns the flat list of records into versions, an upgrade offer and, for a logged-in user, a
// resource location. When a version type occurs more than once, the last record counts.
void CViewInst::ReadAppRecords()
{
    CJsonNode* pRoot = m_jsnAppInfo.GetRoot();
    if (pRoot == nullptr)
        return;
    for (const CJsonNode* pRec : pRoot->Children()) {
        std::string strType = ItemText(pRec, "type");
        double dValue = ItemNumber(pRec, "value");
        if (strType == "ver") {
            m_nLatestVer = int32_t(dValue);
        } else if (strType == "jsonview") {
            m_nViewResVer = int32_t(dValue);
        } else if (strType == "jsonover") {
            m_nOverResVer = int32_t(dValue);
        } else if (strType == "upgrade") {
            // Only a record for this system with a value above the running build counts: with
            // build 10, a value of 10 offers nothing and 11 does.
            if (ItemText(pRec, "os") == m_strOsName && dValue > double(m_nBuildNum)) {
                m_bUpgrade = 1;
                m_strUpgradeFile = ItemText(pRec, "file");
            }
        }
    }
    // A per-user resource path: only for a logged-in user and an http(s) location.
    if (m_strUserId.empty())
        return;
    for (const CJsonNode* pRec : pRoot->Children()) {
        std::string strFile = ItemText(pRec, "file");
        // The value works as a switch: a path record that does not hold 1 is passed over, and the
        // first one that fits ends the search.
        if (ItemText(pRec, "user") == m_strUserId && ItemText(pRec, "type") == "path" &&
            float(ItemNumber(pRec, "value")) == 1.0f && IsHttpUrl(strFile)) {
            m_strViewBase = strFile;
            // A filled m_strHttpBase is also the signal that sends LoadViewRes down the custom
            // path.
            m_strHttpBase = strFile;
            break;
        }
    }
}

// Finds the view resource in this order: the packaged file, the local copy, the fixed address.
// m_strViewSource is not what is read now; it is where a later refresh would come from.
void CViewInst::LoadViewRes()
{
    if (!m_strHttpBase.empty()) {
        LoadCustomViewRes();
        return;
    }
    std::string strPackaged = m_strDocFolder + kPackagedViewRes;
    bool bPackaged = FileExists(strPackaged.c_str());
    m_strViewSource.clear();
    if (bPackaged) {
        m_strViewSource = strPackaged;
    } else {
        CJsonNode* pRoot = m_jsnAppInfo.GetRoot();
        for (const CJsonNode* pRec : pRoot != nullptr ? pRoot->Children() : std::vector<CJsonNode*>()) {
            std::string strFile = ItemText(pRec, "file");
            if (ItemText(pRec, "type") == "view" && ItemText(pRec, "os") == m_strOsName && IsHttpUrl(strFile)) {
                m_strViewSource = strFile;
                break;
            }
        }
        if (m_strViewSource.empty())
            m_strViewSource = m_strViewBase + "json/" + kViewResFile;
    }
    std::string strLocal = m_strDataFolder + kViewResFile;
    std::string strFixed = GetSetting(kViewUrlKey, "");
    if (strFixed.empty())
        strFixed = OnWebDbHost("/pelo/view/bvResZellView.json");

    // A file gets a single attempt, since waiting would not make it appear; an address gets the
    // full number.
    std::string strRead = bPackaged ? strPackaged : FileExists(strLocal.c_str()) ? strLocal : strFixed;
    std::string strText = ReadWithWaits(strRead, IsHttpUrl(strRead) ? kMaxAttempts : 1);
    // Empty text fails the JSON test as well, so an unreadable copy is handled like a damaged one.
    if (!bPackaged && strRead == strLocal && !IsJson(strText)) {
        strRead = strFixed;  // a broken copy: fetch as on a first start
        strText = ReadWithWaits(strRead, kMaxAttempts);
    }
    if (IsHttpUrl(strRead) && !strText.empty() && !StoreCopy(strLocal, strText))
        BVLOGW_AT(nullptr, kTag, "The view resource from %s is not JSON (%d bytes).", strRead.c_str(),
                  (int)strText.size());
    if (!bPackaged && !strText.empty() && !IsJson(strText)) {
        // The message boxes live in this resource too: without one the window would stay
        // black. The last good copy is next, then the resource the program ships.
        std::string strCopy = strRead != strLocal ? ReadWithWaits(strLocal, 1) : std::string();
        std::string strFrom = strLocal;
        if (!IsJson(strCopy)) {
            strFrom = GetResourceFolder() + kShippedViewRes;
            strCopy = ReadPlainFile(strFrom);
        }
        // If neither replacement is JSON, the unusable text stays and the parse below reports the
        // failure.
        if (IsJson(strCopy)) {
            BVLOGW_AT(nullptr, kTag, "The view resource from %s is unusable (%d bytes): %s is used instead.",
                      strRead.c_str(), (int)strText.size(), strFrom.c_str());
            strRead = strFrom;
            strText = strCopy;
        }
    }
    m_jsnView.Clear();
    if (strText.empty() || m_jsnView.Parse(strText.data(), (int)strText.size()) == nullptr) {
        m_jsnView.Clear();
        BVLOGE_AT(nullptr, kTag, "No view resource from %s.", strRead.c_str());
    }
    CJsonNode* pRoot = m_jsnView.GetRoot();
    // Server-given bases are fetch prefixes: only http(s) locations are taken.
    auto takeBases = [this](const CJsonNode* pNode) {
        std::string strView = ItemText(pNode, "viewPath");
        std::string strHttp = ItemText(pNode, "httpPath");
        if (IsHttpUrl(strView))
            m_strViewBase = strView;
        // Uses the view base as just updated: with a valid viewPath and no httpPath, both bases
        // end up as viewPath. A null node changes only this one, to the current view base.
        m_strHttpBase = IsHttpUrl(strHttp) ? strHttp : m_strViewBase;
    };
    takeBases(pRoot);
    int32_t nVersion = int32_t(ItemNumber(pRoot, "version"));
    // With version 6 in the file and 7 in the records, a newer file is fetched. For a packaged
    // resource the source is a file path, which QueueRefresh turns away.
    if (nVersion < m_nViewResVer)
        QueueRefresh(m_strViewSource, strLocal);  // used at the next start
    CJsonNode* pList = pRoot != nullptr ? pRoot->FindNode("viewPathList") : nullptr;
    // The tick count picks one entry, so different starts can use different servers: tick 1000
    // with 3 entries gives index 1. The entry overrides the bases taken from the root; a list with
    // a single entry is ignored.
    if (pList != nullptr && pList->ChildCount() > 1)
        takeBases(pList->Children()[size_t(GetTickMs()) % size_t(pList->ChildCount())]);
    // Must come last, because the overlay's address is built from the view base chosen above.
    LoadOverlayRes();
}

// The overlay is optional: it gets one attempt, and without it the view resource stays as it is.
// Its top-level nodes are added to the root of the view resource.
void CViewInst::LoadOverlayRes()
{
    std::string strSource = m_strViewBase + "json/" + kOverResFile;
    std::string strLocal = m_strDataFolder + kOverResFile;
    std::string strRead = FileExists(strLocal.c_str()) ? strLocal : strSource;
    std::string strText = ReadWithWaits(strRead, 1);
    if (IsHttpUrl(strRead) && !strText.empty())
        StoreCopy(strLocal, strText);
    CDornJson over;
    CJsonNode* pOver = strText.empty() ? nullptr : over.Parse(strText.data(), (int)strText.size());
    if (pOver == nullptr) {
        BVLOGI_AT(nullptr, kTag, "No overlay resource from %s.", strRead.c_str());
        return;
    }
    for (const CJsonNode* pNode : pOver->Children())
        m_jsnView.GetRoot()->InsertCopy(pNode, -1);
    // The overlay has its own version, compared with the "jsonover" record, so it can be refreshed
    // without the main resource.
    if (int32_t(ItemNumber(pOver, "version")) < m_nOverResVer)
        QueueRefresh(strSource, strLocal);
}

// Fetches both resources straight from the user's own location at each start, with one attempt
// each. The local copies in the data folder are neither read nor written here, so a custom
// resource never replaces the normal one.
void CViewInst::LoadCustomViewRes()
{
    m_bCustomPath = 1;
    WipeCustomFolders();
    CDownHttpCurl down(nullptr, nullptr);
    m_strViewSource = m_strViewBase + "json/" + kViewResFile;
    std::string strText = down.Down(m_strViewSource.c_str());
    m_jsnView.Clear();
    if (strText.empty() || m_jsnView.Parse(strText.data(), (int)strText.size()) == nullptr) {
        m_jsnView.Clear();
        BVLOGE_AT(nullptr, kTag, "No view resource from %s.", m_strViewSource.c_str());
    }
    std::string strOver = m_strViewBase + "json/" + kOverResFile;
    std::string strOverText = down.Down(strOver.c_str());
    CDornJson over;
    CJsonNode* pOver = strOverText.empty() ? nullptr : over.Parse(strOverText.data(), (int)strOverText.size());
    if (pOver == nullptr)
        return;
    for (const CJsonNode* pNode : pOver->Children())
        m_jsnView.GetRoot()->InsertCopy(pNode, -1);
}

void CViewInst::WipeCustomFolders()
{
    // Opened without O_NOFOLLOW, so the application folder itself may be a symlink; links below it
    // are not followed.
    int nDocFd = open(m_strDocFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nDocFd < 0)
        return;
    RemoveEntryAt(nDocFd, "json", 0);
    RemoveEntryAt(nDocFd, "home", 0);
    int nDavaFd = openat(nDocFd, "dava", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nDavaFd >= 0) {
        ClearDirAt(nDavaFd, true, 0);
        close(nDavaFd);
    }
    close(nDocFd);
}

void CViewInst::ReadBuiltIns()
{
    m_strIconLib = BVBuiltInIconLib();
    m_strTextTable = BVBuiltInTextTable();
}

// Compares the pointer only and never reads through it, so it can be asked about a view that may
// already be deleted.
bool CViewInst::IsRegistered(CViewBase* pView) const
{
    return pView != nullptr && m_setViews.count(pView) != 0;
}

int32_t CViewInst::AddView(CViewBase* pView)
{
    // A second registration of the same view is refused with -1 and leaves the set unchanged.
    if (pView == nullptr || !m_setViews.insert(pView).second)
        return -1;
    return 1;
}

// Clears the focus and navigation entries along with the registration, so that later focus moves
// cannot reach a deleted view. For a view that was not registered nothing else is touched.
int32_t CViewInst::RemoveView(CViewBase* pView)
{
    if (pView == nullptr || m_setViews.erase(pView) == 0)
        return -1;
    if (m_pFocusView == pView)
        m_pFocusView = nullptr;
    m_lstNavigate.erase(std::remove(m_lstNavigate.begin(), m_lstNavigate.end(), pView), m_lstNavigate.end());
    // A deleted view must not stay queued for closing or drawn on top.
    if (m_pMainView != nullptr)
        m_pMainView->ForgetView(pView);
    return 1;
}

// Returns the view that has the focus afterwards, or null when the focus is frozen or the view
// lies below the top layer. A null or unregistered view sends the focus to the main view; a
// registered but invisible one leaves it where it was, and that view is returned.
CViewBase* CViewInst::SetFocusView(CViewBase* pView)
{
    if (m_bFocusFrozen)
        return nullptr;
    // This lookup has to come before any member of pView is read, since the pointer may be stale.
    bool bRegistered = IsRegistered(pView);
    if (bRegistered && pView->m_nLayer < m_nTopLayer)
        return nullptr;
    // The parents of both the old and the new focus view are invalidated, the old one here before
    // the pointer changes.
    if (m_pFocusView != nullptr && m_pFocusView->GetParent() != nullptr)
        m_pFocusView->GetParent()->Invalidate(1, nullptr);
    if (!bRegistered)
        m_pFocusView = m_pMainView;
    else if (pView->m_bVisible == 1)
        m_pFocusView = pView;
    if (m_pFocusView == nullptr)
        return nullptr;
    if (BVLogEnabled(BV_LOG_INFO)) {
        std::string strPath = m_pFocusView->m_strName;
        // Walks up to the main view, which is left out, and puts each parent in front, giving text
        // such as "viewList - viewBttn".
        for (CViewBase* p = m_pFocusView->GetParent(); p != nullptr && p != m_pMainView; p = p->GetParent())
            strPath = p->m_strName + " - " + strPath;
        BVLOGI_AT(nullptr, kTag, "Focus view: %s", strPath.c_str());
    }
    if (m_pFocusView->GetParent() != nullptr)
        m_pFocusView->GetParent()->Invalidate(1, nullptr);
    return m_pFocusView;
}

// Offers the key to the current view first and moves the focus only if that view does not use it.
// The result is 0 for each valid direction, whether or not the focus moved.
int32_t CViewInst::MoveFocus(int32_t nDirection, int32_t nValue)
{
    if (nDirection < BV_VK_LEFT || nDirection > BV_VK_DOWN)
        return BV_ERR_NOTHANDLED;
    auto listed = [this](CViewBase* p) {
        return p != nullptr && std::find(m_lstNavigate.begin(), m_lstNavigate.end(), p) != m_lstNavigate.end();
    };
    CViewBase* pCur = nullptr;
    // The focus view also counts when only its parent is in the navigation list. Otherwise the
    // first visible listed view is the starting point.
    if (m_pFocusView != nullptr && (listed(m_pFocusView) || listed(m_pFocusView->GetParent()))) {
        pCur = m_pFocusView;
    } else {
        for (CViewBase* p : m_lstNavigate) {
            if (p->IsVisible()) {
                pCur = p;
                break;
            }
        }
        if (pCur == nullptr)
            return 0;
        if (m_pFocusView == nullptr)
            m_pFocusView = pCur;
    }
    // A view can only be seen if its parents are, so hidden ones along the chain are shown before
    // the key is passed on.
    for (CViewBase* p = pCur; p != nullptr; p = p->GetParent()) {
        if (p->m_bVisible == 0)
            p->SetVisible(1);
    }
    // A result of 0 means that the view handled the key itself, for example by moving within its
    // own content.
    if (pCur->onNavigate(nDirection, nValue) == 0)
        return 0;
    // Neighbours follow the order of the navigation list, not the place on screen. With A, B, C
    // and B current, right or down gives C, and left gives A. There is no wrap-around: right from
    // C moves nothing.
    std::vector<CViewBase*> lstSame;
    for (CViewBase* p : m_lstNavigate) {
        if (p->IsVisible() && p->m_nLayer == pCur->m_nLayer)
            lstSame.push_back(p);
    }
    CViewBase* pNext = nullptr;
    // Not found when only the parent of the current view is listed; the tests against end() below
    // then leave it without a neighbour.
    auto itCur = std::find(lstSame.begin(), lstSame.end(), pCur);
    // On the base layer, up leaves the list order and goes to the first view with "viewMedia" in
    // its name. From such a view, or with a higher layer on top, up means the previous neighbour.
    if (nDirection == BV_VK_UP && m_nTopLayer == 0 && pCur->m_strName.find("viewMedia") == std::string::npos) {
        for (CViewBase* p : m_lstNavigate) {
            if (p->m_strName.find("viewMedia") != std::string::npos) {
                pNext = p;
                break;
            }
        }
    } else if (nDirection == BV_VK_RIGHT || nDirection == BV_VK_DOWN) {
        if (itCur != lstSame.end() && itCur + 1 != lstSame.end())
            pNext = *(itCur + 1);
    } else if (itCur != lstSame.end() && itCur != lstSame.begin()) {
        pNext = *(itCur - 1);
    }
    if (pNext != nullptr) {
        pNext->SetFocus(1);
        if (pNext->m_bSendCmd)
            pNext->Click(1);
    }
    return 0;
}

// Adds the visible views on the focus view's layer that line up with it: axis 0 compares the
// horizontal extents and so finds a column, any other value finds a row. Results are appended in
// navigation order, and lstOut is not cleared first.
int32_t CViewInst::CollectAligned(std::vector<CViewBase*>& lstOut, int32_t nAxis)
{
    if (m_pFocusView == nullptr)
        return 0;
    BVRect rcFocus;
    m_pFocusView->GetScreenRect(&rcFocus, nullptr);
    for (CViewBase* p : m_lstNavigate) {
        if (!p->IsVisible() || p->m_nLayer != m_pFocusView->m_nLayer)
            continue;
        BVRect rc;
        p->GetScreenRect(&rc, nullptr);
        // Touching edges count as overlap: a focus view from 100 to 200 and another from 200 to
        // 300 line up, while one starting at 201 does not.
        bool bOverlap = nAxis == 0 ? rc.right >= rcFocus.left && rcFocus.right >= rc.left
                                   : rc.bottom >= rcFocus.top && rcFocus.bottom >= rc.top;
        if (p == m_pFocusView || bOverlap)
            lstOut.push_back(p);
    }
    return 0;
}
