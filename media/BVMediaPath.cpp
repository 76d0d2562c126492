/*
 * Lists folders from the local disk, SMB shares, WebDAV servers and a cloud drive as strings that
 * carry kind, name and size. ListTopFolder, ListSubFolders and ListFolderFiles pick the source by
 * the URL's scheme and fall back to the local disk. In mixed lists a folder starts with "path:"
 * and a file with "file:", its size following the name; folder-only lists hold the bare name.
 * Cloud entries also end in "fdid:" and the item's id.
 */
#include "media/BVMediaPath.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilText.h"
#include "foundation/CDornJson.h"
#include "media/BVSmbUrl.h"
#include "media/CCloudClient.h"
#include "media/CSmbClient.h"
#include "media/CWebdavData.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The SMB listing wants at least this many characters of extension, dot included.
constexpr size_t kSmbMinExt = 4;

void SortEntries(BVPathList& lst)
{
    if (lst.size() >= 3)
        std::sort(lst.begin(), lst.end());
}

// From the last dot on, dot included: "a.b.mp4" gives ".mp4". A name without a dot gives an empty
// string.
std::string Extension(const std::string& strName)
{
    size_t nDot = strName.rfind('.');
    return nDot == std::string::npos ? std::string() : strName.substr(nDot);
}

std::string FolderPath(const char* pUrl, const char* pPrefix)
{
    std::string strPath = pUrl != nullptr ? pUrl : "";
    if (pPrefix != nullptr) {
        size_t n = strPath.find(pPrefix);
        if (n != std::string::npos)
            strPath = strPath.substr(n + std::strlen(pPrefix));
    }
    if (strPath.empty() || strPath.back() != '/')
        strPath += '/';
    return strPath;
}

struct LocalEntry
{
    std::string strName;
    bool bFolder;
    int64_t nSize;
};

// Entries of a local folder that are real folders or regular files (links are not
// followed), without dot names. False when the folder does not open.
bool ReadLocal(const std::string& strPath, std::vector<LocalEntry>& lst, bool bLog)
{
    DIR* pDir = opendir(strPath.c_str());
    if (pDir == nullptr) {
        if (bLog)
            BVLOGI_AT(nullptr, "MediaPath:", "Open path %s failed! errno %d", strPath.c_str(), errno);
        return false;
    }
    while (dirent* pEnt = readdir(pDir)) {
        if (pEnt->d_name[0] == '.')
            continue;
        struct stat st;
        // The name is appended directly, so strPath must end in a slash. An entry that cannot be
        // examined is skipped and the listing goes on.
        if (lstat((strPath + pEnt->d_name).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            lst.push_back({pEnt->d_name, true, 0});
        else if (S_ISREG(st.st_mode))
            lst.push_back({pEnt->d_name, false, int64_t(st.st_size)});
    }
    closedir(pDir);
    return true;
}

std::string FileEntry(const std::string& strName, long long nSize)
{
    char szSize[32];
    std::snprintf(szSize, sizeof(szSize), "%lld", nSize);
    // Nothing separates the fields: "a.mp4" with 1200 bytes becomes "file:a.mp4size:1200", and a
    // reader has to look for the "size:" mark.
    return "file:" + strName + "size:" + szSize;
}

}  // namespace

bool PassesMediaFilter(const std::string& strName, bool bLowerCase)
{
    std::string strExt = Extension(strName);
    // A lone dot has to be refused here, as the search below would find it in any list of dotted
    // extensions.
    if (strExt.size() < 2)
        return false;
    if (bLowerCase)
        std::transform(strExt.begin(), strExt.end(), strExt.begin(), [](unsigned char c) { return char(tolower(c)); });
    // The extension is looked up as a piece of one long text, so the beginning of a listed
    // extension passes as well.
    return MediaFileFilter.find(strExt) != std::string::npos;
}

bool HasMediaFiles(const std::string& strPath)
{
    std::string strFolder = strPath;
    if (strFolder.empty() || strFolder.back() != '/')
        strFolder += '/';
    std::vector<LocalEntry> lst;
    if (!ReadLocal(strFolder, lst, false))
        return false;
    // A sub-folder is enough for a yes without a look inside, so folders with media deeper down
    // stay reachable and the check reads one level only.
    for (const LocalEntry& e : lst)
        if (e.bFolder || PassesMediaFilter(e.strName, true))
            return true;
    return false;
}

BVPathList ListTopFolder(const char* pUrl, CCloudClient* pCloud)
{
    if (StartsWith(pUrl, "smb://"))
        return ListSmbFolder(pUrl, false);
    if (StartsWith(pUrl, "wdav://"))
        return ListWebdavFolder(pUrl, false);
    if (StartsWith(pUrl, "alip://"))
        return ListCloudFolder(nullptr, false, pCloud);
    BVPathList lst;
    // These three keep this order and are not sorted. Slashes at the end are cut, but a path of
    // just "/" is left whole.
    for (int nId : {BV_FOLDER_MUSIC, BV_FOLDER_PICTURES, BV_FOLDER_MOVIES}) {
        std::string strPath = GetSysFolder(nId);
        while (strPath.size() > 1 && strPath.back() == '/')
            strPath.pop_back();
        lst.push_back("path:" + strPath);
    }
    return lst;
}

BVPathList ListSubFolders(const char* pUrl, const char* pFolder, bool bMediaOnly, CCloudClient* pCloud)
{
    if (StartsWith(pUrl, "smb://"))
        return ListSmbFolder(pUrl, true);
    if (StartsWith(pUrl, "wdav://"))
        return ListWebdavFolder(pUrl, true);
    if (StartsWith(pUrl, "alip://"))
        return ListCloudFolder(pFolder, true, pCloud);
    BVPathList lst;
    // "://" cuts whatever scheme the URL has; a plain path has none and passes unchanged.
    std::string strPath = FolderPath(pUrl, "://");
    std::vector<LocalEntry> lstEnt;
    // The result is not needed: a folder that does not open leaves lstEnt empty, and so the list.
    ReadLocal(strPath, lstEnt, true);
    for (const LocalEntry& e : lstEnt)
        if (e.bFolder && (!bMediaOnly || HasMediaFiles(strPath + e.strName)))
            lst.push_back(e.strName);
    SortEntries(lst);
    return lst;
}

BVPathList ListFolderFiles(const char* pUrl, const char* pFolder, CCloudClient* pCloud)
{
    if (StartsWith(pUrl, "smb://"))
        return ListSmbFolder(pUrl, false);
    if (StartsWith(pUrl, "wdav://"))
        return ListWebdavFolder(pUrl, false);
    if (StartsWith(pUrl, "alip://"))
        return ListCloudFolder(pFolder, false, pCloud);
    BVPathList lst;
    std::string strPath = FolderPath(pUrl, StartsWith(pUrl, "disc://") ? "disc://" : nullptr);
    std::vector<LocalEntry> lstEnt;
    ReadLocal(strPath, lstEnt, true);
    for (const LocalEntry& e : lstEnt) {
        // Folders without media are left out. The second test must ask for a non-folder again, or
        // such a folder named "x.mp4" would be listed as a file.
        if (e.bFolder && HasMediaFiles(strPath + e.strName))
            lst.push_back("path:" + e.strName);
        else if (!e.bFolder && PassesMediaFilter(e.strName, true))
            lst.push_back(FileEntry(e.strName, (long long)e.nSize));
    }
    // Where the list is sorted, files come before folders, because "file:" sorts ahead of "path:".
    SortEntries(lst);
    return lst;
}

BVPathList ListSmbFolder(const char* pUrl, bool bFolderOnly, int* pError)
{
    BVPathList lst;
    CSmbClient smb;
    if (!smb.InitContext(5000)) {
        if (pError != nullptr)
            *pError = -1;
        return lst;
    }
    std::vector<std::string> lstPart = SplitUrl(pUrl);
    // Parts 0 and 1 are user and password, 2 to 4 go to ConnectShare and 5 is the path. A URL with
    // fewer parts gives an empty list and leaves pError as it was, so the caller must give it a
    // start value.
    if (lstPart.size() < 6)
        return lst;
    std::string strUser = lstPart[0].empty() ? SmbDefaultUser() : lstPart[0];
    if (!lstPart[1].empty())
        smb.SetPassword(lstPart[1]);
    int nRet = smb.ConnectShare(lstPart[2], atoi(lstPart[3].c_str()), lstPart[4], strUser);
    if (nRet < 0) {
        if (pError != nullptr)
            *pError = nRet;
        return lst;
    }
    const std::string& strPath = lstPart[5];
    if (smb.OpenDir(strPath) < 0) {
        if (pError != nullptr)
            *pError = -1;
        smb.Disconnect();
        return lst;
    }
    BVSmbEntry ent;
    std::vector<BVSmbEntry> lstEnt;
    // The entries are collected and the directory closed first, so the Stat calls below run with
    // no directory open.
    while (smb.ReadDir(ent))
        lstEnt.push_back(ent);
    smb.CloseDir();
    for (const BVSmbEntry& e : lstEnt) {
        if (e.strName.empty() || e.strName[0] == '.')
            continue;
        if (e.bFolder) {
            lst.push_back(bFolderOnly ? e.strName : "path:" + e.strName);
        } else if (e.bFile && !bFolderOnly && Extension(e.strName).size() >= kSmbMinExt &&
                   PassesMediaFilter(e.strName, true)) {
            BVSmbStat st;
            // A file whose size cannot be read is still listed, with size 0.
            int64_t nSize = smb.Stat(strPath + e.strName, st) == 0 ? st.nSize : 0;
            lst.push_back(FileEntry(e.strName, (long long)nSize));
        }
    }
    smb.Disconnect();
    SortEntries(lst);
    return lst;
}

BVPathList ListWebdavFolder(const char* pUrl, bool bFolderOnly)
{
    BVPathList lst;
    CWebdavData dav;
    dav.Load(pUrl);  // a failed parse keeps what was built; the walk uses it
    CWebdavNode* pRoot = dav.GetRoot();
    if (pRoot->lstChild.empty())
        return lst;
    std::string strName;
    // The first element under the root holds the responses, one for each listed item.
    for (CWebdavNode* pResp : pRoot->lstChild.front()->lstChild) {
        int64_t nSize = 0;
        bool bCollection = false;
        // The href serves as the name until a display name, if there is one, replaces it below.
        if (CWebdavNode* pHref = pResp->Child("D:href"))
            strName = pHref->strText;
        CWebdavNode* pStat = pResp->Child("D:propstat");
        CWebdavNode* pProp = pStat != nullptr ? pStat->Child("D:prop") : nullptr;
        if (pProp != nullptr) {
            if (CWebdavNode* pDisp = pProp->Child("D:displayname"))
                strName = pDisp->strText;
            if (CWebdavNode* pLen = pProp->Child("D:getcontentlength"))
                nSize = strtoll(pLen->strText.c_str(), nullptr, 10);
            // Some servers give folders a length too; the resource type says what it is.
            CWebdavNode* pType = pProp->Child("D:resourcetype");
            bCollection = pType != nullptr && pType->Child("D:collection") != nullptr;
        }
        if (bFolderOnly)
            lst.push_back(strName);
        else if (nSize != 0 && !bCollection)
            lst.push_back(FileEntry(strName, (long long)nSize));
        else
            lst.push_back("path:" + strName);
    }
    SortEntries(lst);
    return lst;
}

BVPathList ListCloudFolder(const char* pFolder, bool bFolderOnly, CCloudClient* pCloud)
{
    BVPathList lst;
    if (pCloud == nullptr)
        return lst;
    // Access comes before the listing, and an empty answer from it ends the call with an empty
    // list.
    if (pCloud->Access(pCloud->m_strToken).empty())
        return lst;
    std::string strFolder = pFolder != nullptr ? pFolder : "";
    // Only the part after the last slash is used as the folder id: "x/y/77" asks for "77". A null
    // folder asks with an empty id.
    size_t nSlash = strFolder.rfind('/');
    if (nSlash != std::string::npos)
        strFolder = strFolder.substr(nSlash + 1);
    std::string strAnswer = pCloud->ListFolder(strFolder, pCloud->m_strDriveId);
    if (strAnswer.empty())
        return lst;
    CDornJson json;
    CJsonNode* pRoot = json.Parse(strAnswer.c_str(), int(strAnswer.size()));
    CJsonNode* pItems = pRoot != nullptr ? pRoot->FindNode("items") : nullptr;
    if (pItems == nullptr)
        return lst;
    for (CJsonNode* pItem : pItems->Children()) {
        std::string strName = CDornJson::UnescapeText(pItem->GetString("name"));
        std::string strId = CDornJson::UnescapeText(pItem->GetString("file_id"));
        // A missing size reads as 0, and an item of size 0 is taken for a folder below.
        long long nSize = strtoll(pItem->GetString("size").c_str(), nullptr, 10);
        if (nSize != 0) {
            // The dot is searched from the second character, so a name like ".mp4" is skipped. The
            // extension is matched as written, without lowering its case.
            if (bFolderOnly || strName.find('.', 1) == std::string::npos || !PassesMediaFilter(strName, false))
                continue;
            // The id follows the size, as in "file:a.mp4size:1200fdid:77".
            lst.push_back(FileEntry(strName, nSize) + "fdid:" + strId);
        } else {
            lst.push_back((bFolderOnly ? strName : "path:" + strName) + "fdid:" + strId);
        }
    }
    // Not sorted, so the entries keep the order of the answer.
    return lst;
}
