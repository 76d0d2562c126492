/*
 * Batch tools for lesson content: they walk folders of JSON and .pbv files, check that links
 * answer, lower-case names and links, fill in picture sizes and build file lists. The cleaning
 * path runs from CleanTree or CheckBookLevels through CleanJson, CleanNode and CleanLink, and
 * CleanNode follows button commands into further files. Two shared flags steer it: LowerCaseTree
 * sets the one that rewrites links, CheckBookLevels the one that tests them. To bring a tree
 * wholly to lower case, call LowerCaseTree first to rename the files and then CleanTree on the
 * same object to rewrite the links inside them. Refused or failed links are logged and the walk
 * goes on.
 */
#include "score/tools/CDavaContentTools.h"

#include "engine/video/CVideoDecFFMpeg.h"
#include "foundation/BVDefine.h"
#include "foundation/BVLog.h"
#include "foundation/BVSettings.h"
#include "foundation/BVUtilFile.h"
#include "foundation/CBaseFile.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "media/net/CDownHttpLib.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Both ends of an HTTP range count, so this asks for the first 32 bytes.
constexpr const char* kRangeHead = "Range: bytes=0-31";
constexpr const char* kDavFolder = "dav/dadadoriz/";  // the content server's own folder
constexpr const char* kDavPrefix = "dav/";

// Folder and file names are joined by plain concatenation, so folders need the closing slash. An
// empty text stays empty, since a lone "/" would name the file system's root.
std::string WithSlash(std::string strFolder)
{
    if (!strFolder.empty() && strFolder.back() != '/')
        strFolder += '/';
    return strFolder;
}

// The comparison is case-sensitive, and a text shorter than the scheme just compares unequal.
// Whatever fails here is handled as a local path.
bool IsUrl(const std::string& str)
{
    return str.compare(0, 7, "http://") == 0 || str.compare(0, 8, "https://") == 0;
}

bool Contains(const std::string& str, const char* szPart)
{
    return str.find(szPart) != std::string::npos;
}

// Changes A to Z alone, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string LowerAscii(std::string str)
{
    for (char& c : str)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return str;
}

// A ".." segment (or a backslash, which some peers read as a separator) lets
// a text name a place outside the folders it is meant for.
bool LeavesFolder(const std::string& str)
{
    if (str.find('\\') != std::string::npos)
        return true;
    size_t nStart = 0;
    // Equality is let in so that an empty last segment is still looked at; after it nStart is size
    // + 1 and the loop ends. "a/../b" is caught at its second segment, while "a..b/c" passes
    // because no whole segment is "..".
    while (nStart <= str.size()) {
        size_t nEnd = str.find_first_of("/?#", nStart);
        if (nEnd == std::string::npos)
            nEnd = str.size();
        if (str.compare(nStart, nEnd - nStart, "..") == 0 && nEnd - nStart == 2)
            return true;
        if (nEnd < str.size() && str[nEnd] != '/')
            break;  // query and fragment are no path
        nStart = nEnd + 1;
    }
    return false;
}

// "a/b/c.png" gives "a/b"; a value without a slash comes back whole.
std::string FolderPart(const std::string& strValue)
{
    size_t nPos = strValue.rfind('/');
    return nPos == std::string::npos ? strValue : strValue.substr(0, nPos);
}

// A raw value still holds its JSON escapes. Left that way, a link written as img\/a.png would be
// refused by LeavesFolder for its backslash. The item must not be null.
std::string ItemText(const CJsonItem* pItem)
{
    return pItem->m_bRawValue ? CDornJson::UnescapeText(pItem->m_strValue) : pItem->m_strValue;
}

void SetItemText(CJsonItem* pItem, const std::string& strText)
{
    pItem->m_strValue = strText;
    // The new text is plain; with the flag left on, ItemText would unescape it a second time.
    pItem->m_bRawValue = false;
}

// The members that hold links.
const char* const kLinkMembers[] = {"imageFile", "mediaFile", "jsonFile"};

// A button command split into its prefix and link; false when it has none.
// bLoadError: a "load" command without a blank after its view name.
bool SplitCommand(const std::string& strCmd, std::string& strPrefix, std::string& strLink, bool& bLoadError)
{
    bLoadError = false;
    for (const char* szWord : {"play", "open", "show"}) {
        // Five characters cover the four-letter word and its blank. The returned prefix leaves the
        // blank out, so whoever joins the parts again has to put it back.
        if (strCmd.compare(0, 5, std::string(szWord) + " ") == 0) {
            strPrefix = szWord;
            strLink = strCmd.substr(5);
            return true;
        }
    }
    // "load viewA lesson/a.json" splits at the first blank from position 5 on: the prefix is "load
    // viewA", the link "lesson/a.json". Further blanks stay in the link.
    if (strCmd.compare(0, 5, "load ") == 0) {
        size_t nBlank = strCmd.find(' ', 5);
        if (nBlank == std::string::npos) {
            bLoadError = true;
            return false;
        }
        strPrefix = strCmd.substr(0, nBlank);
        strLink = strCmd.substr(nBlank + 1);
        return true;
    }
    return false;
}

// The link with a scheme and host and the server's folder prefixes removed.
std::string StripServer(std::string strLink)
{
    if (strLink.compare(0, 4, "http") == 0) {
        // Position 8 lies behind the two slashes of either scheme, so the search finds the slash
        // that ends the host. A link with nothing after its host becomes empty.
        size_t nSlash = strLink.size() > 8 ? strLink.find('/', 8) : std::string::npos;
        strLink = nSlash == std::string::npos ? std::string() : strLink.substr(nSlash + 1);
    }
    // The longer prefix has to be tried first; otherwise "dav/dadadoriz/img/a.png" would lose just
    // "dav/" and keep the folder. With this order both it and "dav/img/a.png" end as "img/a.png".
    if (strLink.compare(0, strlen(kDavFolder), kDavFolder) == 0)
        strLink.erase(0, strlen(kDavFolder));
    else if (strLink.compare(0, strlen(kDavPrefix), kDavPrefix) == 0)
        strLink.erase(0, strlen(kDavPrefix));
    return strLink;
}

}  // namespace

CDavaContentTools::CDavaContentTools(CViewInst* pInst)
    : m_pInst(pInst), m_pBaseInst(nullptr), m_pDown(std::make_unique<CDownHttpLib>(nullptr, nullptr))
{
    if (pInst != nullptr) {
        m_strViewBase = pInst->m_strViewBase;
        m_strHttpBase = pInst->m_strHttpBase;
        m_strDbBase = pInst->m_strDbBase;
    }
    // MayWrite accepts targets under these roots. LowerCaseTree and CleanTree add the folder they
    // are given.
    m_lstRoots.push_back(ToolsFolder());
    m_lstRoots.push_back(CheckBase());
}

CDavaContentTools::~CDavaContentTools() = default;

std::string CDavaContentTools::ToolsFolder()
{
    return WithSlash(GetSetting("lesson_tools_folder", (GetDocumentsFolder() + "/temp/").c_str()));
}

// The value may be a folder or a URL: LoadDoc reads from both, and MayWrite passes over a root
// that is a URL.
std::string CDavaContentTools::CheckBase()
{
    return WithSlash(GetSetting("lesson_check_base", (GetDocumentsFolder() + "/dadadoriz/").c_str()));
}

// Visits subfolders before the folder's own files, both sorted by name, so that runs over the same
// tree report in the same order. The names are gathered before the first callback, so a callback
// may rewrite files without disturbing the iteration. strFolder must end in a slash.
template <class F> void CDavaContentTools::WalkTree(const std::string& strFolder, F&& fnFile)
{
    std::error_code ec;
    std::vector<std::string> lstDirs, lstFiles;
    // The error_code forms keep exceptions out: a folder that cannot be opened counts as empty.
    for (fs::directory_iterator it(strFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ecType;
        if (it->is_directory(ecType))
            lstDirs.push_back(it->path().filename().string());
        else if (it->is_regular_file(ecType))
            lstFiles.push_back(it->path().filename().string());
    }
    std::sort(lstDirs.begin(), lstDirs.end());
    std::sort(lstFiles.begin(), lstFiles.end());
    for (const std::string& strDir : lstDirs)
        WalkTree(strFolder + strDir + "/", fnFile);
    for (const std::string& strFile : lstFiles)
        fnFile(strFolder + strFile, strFile);
}

// An empty result means the link was refused, and callers test for that. A link with a colon (a
// scheme) or a leading slash is taken as it is; with the base "/data/", "img/a.png" becomes
// "/data/img/a.png".
std::string CDavaContentTools::Resolve(const std::string& strLink, const std::string& strBase) const
{
    if (LeavesFolder(strLink))
        return std::string();
    if (strLink.find(':') == std::string::npos && (strLink.empty() || strLink[0] != '/'))
        return strBase + strLink;
    return strLink;
}

// Unlike Resolve, this puts full URLs under strBase as well: the server part is cut off first, so
// a link to the live server is tested against the copy being checked. Empty means refused.
std::string CDavaContentTools::CheckUrl(const std::string& strValue, const std::string& strBase) const
{
    if (LeavesFolder(strValue))
        return std::string();
    return strBase + StripServer(strValue);
}

// An answer with any body counts as alive, so a file of zero bytes is reported as missing. A
// server that ignores the range header sends the whole file, which changes the cost but not the
// result.
bool CDavaContentTools::LinkAlive(const std::string& strUrl)
{
    return !m_pDown->Down(strUrl.c_str(), kRangeHead, nullptr).empty();
}

// A failed download reaches Parse as an empty text, so callers have one null test for both
// sources. They keep doc alive for as long as they use the returned root.
CJsonNode* CDavaContentTools::LoadDoc(CDornJson& doc, const std::string& strPath)
{
    if (!IsUrl(strPath))
        return doc.LoadFile(strPath.c_str());
    std::string strText = m_pDown->Down(strPath.c_str(), nullptr, nullptr);
    return doc.Parse(strText.c_str(), int(strText.size()));
}

bool CDavaContentTools::MayWrite(const std::string& strPath) const
{
    if (IsUrl(strPath) || LeavesFolder(strPath))
        return false;
    std::error_code ec;
    // Resolves symbolic links and relative parts as far as the path exists, so a link inside a
    // content folder is judged by where it points. A target that does not exist yet is still
    // accepted as a path.
    fs::path pathAbs = fs::weakly_canonical(fs::absolute(strPath, ec), ec);
    if (ec)
        return false;
    for (const std::string& strRoot : m_lstRoots) {
        if (strRoot.empty() || IsUrl(strRoot))
            continue;
        std::error_code ecRoot;
        fs::path rootAbs = fs::weakly_canonical(fs::absolute(strRoot, ecRoot), ecRoot);
        if (ecRoot)
            continue;
        auto itRoot = rootAbs.begin(), itPath = pathAbs.begin();
        // Compares whole path elements, not characters: the root /a/temp covers /a/temp/x.json but
        // not /a/temp2/x.json, which a text prefix test would let through.
        for (; itRoot != rootAbs.end() && itPath != pathAbs.end() && *itRoot == *itPath; ++itRoot, ++itPath) {
        }
        // the root's own trailing slash leaves an empty last element
        if (itRoot == rootAbs.end() || (itRoot->empty() && std::next(itRoot) == rootAbs.end()))
            return true;
    }
    return false;
}

// Counts before it looks at the report file, so m_nMissed is right even when no report is open.
// CheckBookLevels opens the report and closes it at its end; each record is three lines and a
// blank one.
void CDavaContentTools::ReportMissing(const std::string& strFile, const std::string& strText, const std::string& strUrl)
{
    m_nMissed++;
    if (m_pErrFile == nullptr || !m_pErrFile->IsOpen())
        return;
    std::string strLines = strFile + "\n" + strText + "\n" + strUrl + "\n\n";
    m_pErrFile->Write(strLines.data(), int(strLines.size()));
}

void CDavaContentTools::NoteFolder(const std::string& strValue)
{
    // The map serves as a set: the same folder noted twice leaves one entry.
    m_mapFolders[FolderPart(strValue)] = 1;
}

int32_t CDavaContentTools::CheckBookLevels()
{
    // The bases are switched both here and in the instance, but m_strDbBase stays: the table of
    // levels comes from the usual database while its links are tested against the check base.
    const std::string strBase = CheckBase();
    m_strViewBase = strBase;
    m_strHttpBase = strBase;
    if (m_pInst != nullptr) {
        m_pInst->m_strViewBase = strBase;
        m_pInst->m_strHttpBase = strBase;
    }
    m_bCheckMode = 1;

    const std::string strErrPath = ToolsFolder() + kErrorFile;
    // The folder has to exist before the report can be created in it. If the report still cannot
    // be opened, the check runs on with the log and the counter.
    MakeDirs(ToolsFolder().c_str());
    m_pErrFile = std::make_unique<CBaseFile>(strErrPath.c_str(), false, 0);
    if (!m_pErrFile->IsOpen())
        BVLOGW_AT(m_pBaseInst, "CheckBookLevels", "It cannot write %s", strErrPath.c_str());

    std::string strUrl = m_strDbBase + "dbfind.php?table=book_level";
    std::string strText = m_pDown->DownRetry(strUrl.c_str(), nullptr);
    CDornJson doc;
    CJsonNode* pRoot = doc.Parse(strText.c_str(), int(strText.size()));
    if (pRoot == nullptr)
        BVLOGW_AT(m_pBaseInst, "CheckBookLevels", "The book levels did not parse: %s", strUrl.c_str());
    // A table that did not parse skips the loop, and the report is still closed below.
    for (size_t i = 0; pRoot != nullptr && i < pRoot->Children().size(); i++) {
        CJsonNode* pRow = pRoot->Children()[i];
        if (int(pRow->GetFloat("newBook")) != 0 || int(pRow->GetFloat("level")) == 0)
            continue;
        const CJsonItem* pUrl = pRow->FindItem("url");
        if (pUrl == nullptr)
            continue;
        std::string strLink = ItemText(pUrl);
        // The member may hold a command instead of a bare link; the text after the last blank is
        // the link in both cases, so "load viewA lesson/a.json" gives "lesson/a.json".
        size_t nBlank = strLink.rfind(' ');
        if (nBlank != std::string::npos)
            strLink = strLink.substr(nBlank + 1);
        // Follows the level's whole chain of files. Files shared between levels are read once,
        // thanks to m_mapVisited.
        CleanJson(strLink);
    }
    m_pErrFile.reset();
    return BV_OK;
}

// Works in two passes: it first picks the paths out of the list, then copies each file to the same
// relative path under the copy folder. BV_ERR_NOTHANDLED tells that the list could not be read.
int32_t CDavaContentTools::CopyBookFiles()
{
    const std::string strFolder = ToolsFolder();
    CBaseFile fileList((strFolder + kBookList).c_str(), true, -1);
    if (!fileList.IsOpen() || fileList.GetData() == nullptr)
        return BV_ERR_NOTHANDLED;
    std::string strText(fileList.GetData(), size_t(fileList.GetLength()));

    std::vector<std::string> lstPath;
    size_t nStart = 0;
    while (nStart < strText.size()) {
        size_t nEnd = strText.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        std::string strLine = strText.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        size_t nBook = strLine.find("book/");
        if (nBook == std::string::npos)
            continue;
        // The last quote ends the path if it stands behind "book/": the line "url":
        // "book/ukulele/a.json", gives book/ukulele/a.json. Without such a quote the path runs to
        // the end of the line, less a carriage return.
        size_t nQuote = strLine.rfind('"');
        std::string strPath = nQuote != std::string::npos && nQuote > nBook ? strLine.substr(nBook, nQuote - nBook)
                                                                            : strLine.substr(nBook);
        if (!strPath.empty() && strPath.back() == '\r')
            strPath.pop_back();
        if (Contains(strPath, ".mp4") || !Contains(strPath, "/ukulele/"))
            continue;
        // The path is appended to both the source and the target folder, so a ".." in it would
        // read and write outside them.
        if (LeavesFolder(strPath)) {
            BVLOGW_AT(m_pBaseInst, "CopyBookFiles", "It refused the path %s", strPath.c_str());
            continue;
        }
        lstPath.push_back(strPath);
    }

    CBaseFile fileErr((strFolder + kBookErrFile).c_str(), false, 0);
    for (const std::string& strPath : lstPath) {
        const std::string strSource = strFolder + strPath;
        const fs::path pathTarget = strFolder + kBookCopyFolder + strPath;
        std::error_code ec;
        // A listed file that is not on the disk is skipped without a message.
        if (!fs::is_regular_file(strSource, ec))
            continue;
        fs::create_directories(pathTarget.parent_path(), ec);
        // An existing folder is no error here. A folder that cannot be made ends the run, whereas
        // a single failed copy further down is logged and the next file is tried.
        if (ec || !fs::is_directory(pathTarget.parent_path())) {
            BVLOGE_AT(m_pBaseInst, "CopyBookFiles", "create path failed: %s", pathTarget.parent_path().c_str());
            return BV_ERR_FAILED;
        }
        fs::copy_file(strSource, pathTarget, fs::copy_options::overwrite_existing, ec);
        if (ec)
            BVLOGW_AT(m_pBaseInst, "CopyBookFiles", "It copied %s failed: %s", strSource.c_str(), ec.message().c_str());
    }
    return BV_OK;
}

// Turns a text list of sizes and paths into a JSON document with one "record" entry per .mp4 or
// .mp3 line.
int32_t CDavaContentTools::MakeVideoFileList()
{
    CBaseFile fileSizes(GetAppFilePath(kSizeList).c_str(), true, -1);
    if (!fileSizes.IsOpen() || fileSizes.GetData() == nullptr)
        return BV_ERR_NOTHANDLED;
    std::string strText(fileSizes.GetData(), size_t(fileSizes.GetLength()));

    CDornJson doc;
    CJsonNode* pRoot = doc.Parse("{}", 2);
    doc.AddItem(pRoot, "table", "video_files");
    CJsonNode* pRecords = doc.AddNode(pRoot, "record", BV_JSON_ARRAY);
    size_t nStart = 0;
    while (nStart < strText.size()) {
        size_t nEnd = strText.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        std::string strLine = strText.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (!Contains(strLine, ".mp4") && !Contains(strLine, ".mp3"))
            continue;
        // In "1234 ./video/a.mp4" the "./" is at 5: the four characters before the separator give
        // the size 1234, and the text from 7 on gives "video/a.mp4". Position 0 is refused because
        // nDot - 1 would wrap around.
        size_t nDot = strLine.find("./");
        if (nDot == std::string::npos || nDot == 0)
            continue;  // a line without the size and path columns
        std::string strFile = strLine.substr(nDot + 2);
        if (!strFile.empty() && strFile.back() == '\r')
            strFile.pop_back();
        int64_t llSize = std::strtoll(strLine.substr(0, nDot - 1).c_str(), nullptr, 10);
        CJsonNode* pRec = doc.AddNode(pRecords, nullptr, BV_JSON_OBJECT);
        doc.AddItem(pRec, "file", strFile.c_str());
        // Stored as 64 bits, since a video can be larger than the 2147483647 bytes a 32-bit value
        // holds.
        doc.AddItemInt64(pRec, "size", llSize);
    }
    MakeDirs(ToolsFolder().c_str());
    return doc.SaveFile((ToolsFolder() + kVideoList).c_str(), false) < 0 ? BV_ERR_FAILED : BV_OK;
}

// A file that fails to load or save does not stop the walk, and its error code is not passed on.
int32_t CDavaContentTools::FillImageSizesInFolder(const std::string& strFolder)
{
    WalkTree(strFolder, [this](const std::string& strPath, const std::string& strName) {
        if (Contains(strName, ".json"))
            FillImageSizesInFile(strPath);
    });
    return BV_OK;
}

int32_t CDavaContentTools::FillImageSizesInFile(const std::string& strPath)
{
    CDornJson doc;
    CJsonNode* pRoot = doc.LoadFile(strPath.c_str());
    if (pRoot == nullptr)
        return BV_ERR_NOTHANDLED;
    FillImageSize(pRoot);
    // Saves even when no node gained a size.
    return doc.SaveFile(strPath.c_str(), true) < 0 ? BV_ERR_FAILED : BV_OK;
}

// Works through the children first, then the node itself. A node that already has "imageSize" is
// left alone, so a repeated run downloads just the pictures still without one. A refused link,
// failed download or failed decoding leaves the member out and still returns BV_OK, so the rest of
// the tree is filled.
int32_t CDavaContentTools::FillImageSize(CJsonNode* pNode)
{
    if (pNode == nullptr)
        return BV_ERR_BADARG;
    for (CJsonNode* pChild : pNode->Children())
        FillImageSize(pChild);
    CJsonItem* pImage = pNode->FindItem("imageFile");
    if (pImage == nullptr || pNode->FindItem("imageSize") != nullptr)
        return BV_OK;
    const std::string strName = ItemText(pImage);
    const std::string strUrl = Resolve(strName, m_strHttpBase);
    if (strUrl.empty())
        return BV_OK;
    std::string strData = m_pDown->Down(strUrl.c_str(), nullptr, nullptr);
    if (strData.empty())
        return BV_OK;
    size_t nDot = strName.rfind('.');
    std::string strExt = nDot == std::string::npos ? std::string() : strName.substr(nDot);
    // The codec follows from the extension in the link, compared case-sensitively; anything but
    // ".webp" and ".png" goes to the MJPEG decoder, which reads JPEG pictures.
    int nCodec = strExt == ".webp" ? AV_CODEC_ID_WEBP : strExt == ".png" ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
    CVideoDecFFMpeg dec(nullptr);
    AVFrame* pFrame = dec.DecodePicture(reinterpret_cast<const uint8_t*>(strData.data()), int32_t(strData.size()), nCodec);
    if (pFrame == nullptr)
        return BV_OK;
    // The size has to be read before av_frame_free, which releases the frame and sets pFrame to
    // null. A picture 640 wide and 480 high gives "640x480".
    std::string strSize = std::to_string(pFrame->width) + "x" + std::to_string(pFrame->height);
    av_frame_free(&pFrame);
    pNode->SetItem("imageSize", strSize.c_str());
    return BV_OK;
}

int32_t CDavaContentTools::CheckLinksInFolder(const std::string& strFolder)
{
    WalkTree(strFolder, [this](const std::string& strPath, const std::string& strName) {
        // CheckLink names this file in its messages, so it must be set before the nodes are
        // visited.
        m_strToolFile = strPath;
        if (!Contains(strName, ".json"))
            return;
        CDornJson doc;
        if (CJsonNode* pRoot = doc.LoadFile(strPath.c_str()))
            CheckNodeLinks(pRoot);
        else
            BVLOGI_AT(m_pBaseInst, "CheckLink", "Json parse: %s failed!----", strPath.c_str());
    });
    return BV_OK;
}

// Tests the links of the whole tree without changing a node. Unlike CleanNode it does not open the
// files that the links lead to.
int32_t CDavaContentTools::CheckNodeLinks(CJsonNode* pNode)
{
    if (pNode == nullptr)
        return BV_ERR_BADARG;
    for (CJsonNode* pChild : pNode->Children())
        CheckNodeLinks(pChild);
    for (const char* szMember : kLinkMembers)
        if (const CJsonItem* pItem = pNode->FindItem(szMember))
            CheckLink(ItemText(pItem));
    if (const CJsonItem* pCmd = pNode->FindItem("bttnCmmd")) {
        std::string strCmd = ItemText(pCmd), strPrefix, strLink;
        bool bLoadError = false;
        if (SplitCommand(strCmd, strPrefix, strLink, bLoadError))
            CheckLink(strLink);
        else if (bLoadError)
            BVLOGI_AT(m_pBaseInst, "CheckLink", "load view %s error! ", strCmd.c_str());
    }
    return BV_OK;
}

// A refused link returns BV_ERR_BADARG and is not added to m_nMissed; a link that gives no answer
// is counted and returns BV_OK.
int32_t CDavaContentTools::CheckLink(const std::string& strLink)
{
    const std::string& strBase = Contains(strLink, ".json") || Contains(strLink, ".pbv") ? m_strViewBase : m_strHttpBase;
    std::string strUrl = Resolve(strLink, strBase);
    if (strUrl.empty()) {
        BVLOGW_AT(m_pBaseInst, "CheckLink", "It refused the link %s in %s", strLink.c_str(), m_strToolFile.c_str());
        return BV_ERR_BADARG;
    }
    if (!LinkAlive(strUrl)) {
        m_nMissed++;
        BVLOGI_AT(m_pBaseInst, "CheckLink", "The link missed: %s %s", m_strToolFile.c_str(), strLink.c_str());
    }
    return BV_OK;
}

// Renames files first and then folders, the deepest first, so each collected path is still valid
// when its turn comes. For A/B/C.PNG the steps are A/B/c.png, then A/b, then A to a. strFolder
// itself keeps its name.
int32_t CDavaContentTools::LowerCaseTree(const std::string& strFolder)
{
    // Stays set after the renaming, so a later CleanTree also lower-cases the links and saves the
    // files.
    m_bLowerCase = 1;
    m_lstRoots.push_back(strFolder);
    m_lstFolder.clear();
    m_lstFile.clear();
    CollectTree(strFolder);
    std::error_code ec;
    for (const std::string& strPath : m_lstFile) {
        // only the name: the folders above are renamed after their files
        size_t nSlash = strPath.rfind('/');
        std::string strLower = strPath.substr(0, nSlash + 1) + LowerAscii(strPath.substr(nSlash + 1));
        if (strLower != strPath)
            fs::rename(strPath, strLower, ec);
    }
    for (const std::string& strPath : m_lstFolder) {
        // The collected folder paths end in a slash; without cutting it, rfind would find that one
        // and the name to change would be empty.
        std::string strTrim = strPath.substr(0, strPath.size() - 1);
        size_t nSlash = strTrim.rfind('/');
        std::string strLower = strTrim.substr(0, nSlash + 1) + LowerAscii(strTrim.substr(nSlash + 1));
        if (strLower != strTrim)
            fs::rename(strTrim, strLower, ec);
    }
    return BV_OK;
}

// Adds a folder after everything below it, the order LowerCaseTree needs for its renaming. The
// lists are appended to, so the caller clears them before the first call.
int32_t CDavaContentTools::CollectTree(const std::string& strFolder)
{
    std::error_code ec;
    std::vector<std::string> lstDirs, lstFiles;
    for (fs::directory_iterator it(strFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ecType;
        if (it->is_directory(ecType))
            lstDirs.push_back(strFolder + it->path().filename().string() + "/");
        else if (it->is_regular_file(ecType))
            lstFiles.push_back(strFolder + it->path().filename().string());
    }
    std::sort(lstDirs.begin(), lstDirs.end());
    std::sort(lstFiles.begin(), lstFiles.end());
    for (const std::string& strDir : lstDirs) {
        CollectTree(strDir);
        m_lstFolder.push_back(strDir);
    }
    m_lstFile.insert(m_lstFile.end(), lstFiles.begin(), lstFiles.end());
    return BV_OK;
}

// What happens to each file depends on the mode flags. With neither set, the walk notes folders
// and follows links but neither tests nor saves anything.
int32_t CDavaContentTools::CleanTree(const std::string& strFolder)
{
    m_lstRoots.push_back(strFolder);
    WalkTree(strFolder, [this](const std::string& strPath, const std::string& strName) {
        m_strToolFile = strPath;
        if (Contains(strName, ".pbv"))
            CleanMediaFile(strPath);
        else if (Contains(strName, ".json"))
            CleanJson(strPath);
    });
    return BV_OK;
}

int32_t CDavaContentTools::CleanJson(const std::string& strPathIn)
{
    std::string strPath = Resolve(strPathIn, m_strViewBase);
    if (strPath.empty()) {
        BVLOGW_AT(m_pBaseInst, "CleanJson", "It refused the path %s", strPathIn.c_str());
        return BV_ERR_BADARG;
    }
    // The key is the resolved path, so a relative and a full link to the same file meet here.
    if (m_mapVisited.count(strPath) != 0)
        return BV_OK;
    BVLOGI_AT(m_pBaseInst, "CleanJson", "Json File: %s", strPath.c_str());
    // Marked before the file is read: if a.json leads to b.json and that leads back, the second
    // visit to a.json returns at once instead of recursing without end.
    m_mapVisited[strPath] = 1;
    m_strToolFile = strPath;

    CDornJson doc;
    CJsonNode* pRoot = LoadDoc(doc, strPath);
    if (pRoot == nullptr) {
        BVLOGI_AT(m_pBaseInst, "CleanJson", "Json parse: %s failed!----", strPath.c_str());
        return BV_ERR_NOTHANDLED;
    }
    CleanNode(pRoot);
    // A check run leaves the files as they are. A command may have led to a URL or out of the
    // content folders, and MayWrite then keeps the changed document from being saved.
    if (m_bLowerCase) {
        if (!MayWrite(strPath)) {
            BVLOGW_AT(m_pBaseInst, "CleanJson", "It does not write %s: outside the content folders", strPath.c_str());
            return BV_ERR_BADARG;
        }
        if (doc.SaveFile(strPath.c_str(), true) < 0)
            return BV_ERR_FAILED;
    }
    return BV_OK;
}

// Children come first, then the node's own link members, then its button command, whose target
// file is opened and cleaned in turn.
int32_t CDavaContentTools::CleanNode(CJsonNode* pNode)
{
    if (pNode == nullptr)
        return BV_ERR_BADARG;
    for (size_t i = 0; i < pNode->Children().size(); i++)
        CleanNode(pNode->Children()[i]);
    CleanLink(pNode, pNode->FindItem("imageFile"));
    CleanLink(pNode, pNode->FindItem("mediaFile"));
    if (m_bLowerCase)
        CleanLink(pNode, pNode->FindItem("jsonFile"));

    CJsonItem* pCmd = pNode->FindItem("bttnCmmd");
    if (pCmd == nullptr)
        return BV_OK;
    std::string strCmd = ItemText(pCmd), strPrefix, strLink;
    bool bLoadError = false;
    if (!SplitCommand(strCmd, strPrefix, strLink, bLoadError)) {
        if (bLoadError)
            BVLOGI_AT(m_pBaseInst, "CheckLink", "load view %s error! ", strCmd.c_str());
        return BV_OK;
    }
    // A temporary item holds just the link, so CleanLink can treat it like a member while the
    // command word and view name keep their case: "load viewA Lesson/A.json" becomes "load viewA
    // lesson/a.json". The null node makes CleanLink write to the item directly.
    CJsonItem itemLink("bttnCmmd", strLink, BV_JSON_STRING);
    CleanLink(nullptr, &itemLink);
    strLink = itemLink.m_strValue;
    pNode->SetItem("bttnCmmd", (strPrefix + " " + strLink).c_str());
    // follow the lesson's chain of files
    const std::string strToolFile = m_strToolFile;
    if (Contains(strLink, ".pbv"))
        CleanMediaFile(strLink);
    else if (Contains(strLink, ".json"))
        CleanJson(strLink);
    // CleanJson has set m_strToolFile to the file it followed. Without restoring it, missing links
    // in the rest of this document would be reported under the wrong file.
    m_strToolFile = strToolFile;
    return BV_OK;
}

// Notes the link's folder in its original case, then either lower-cases the link or tests it;
// lower-casing wins when both flags are set. A null member is the normal case of a node without
// that link.
int32_t CDavaContentTools::CleanLink(CJsonNode* pNode, CJsonItem* pMember)
{
    (void)pNode;
    if (pMember == nullptr)
        return BV_ERR_NOTHANDLED;
    const std::string strValue = ItemText(pMember);
    NoteFolder(strValue);
    if (m_bLowerCase) {
        // through the node when the member is its own, so its name map follows
        if (pNode != nullptr && pNode->FindItem(pMember->m_strName.c_str()) == pMember)
            pNode->SetItem(pMember->m_strName.c_str(), LowerAscii(strValue).c_str());
        else
            SetItemText(pMember, LowerAscii(strValue));
    } else if (m_bCheckMode) {
        std::string strUrl = CheckUrl(strValue, Contains(strValue, ".json") ? m_strViewBase : m_strHttpBase);
        if (strUrl.empty()) {
            BVLOGW_AT(m_pBaseInst, "CheckLink", "It refused the link %s in %s", strValue.c_str(), m_strToolFile.c_str());
            return BV_ERR_BADARG;
        }
        if (!LinkAlive(strUrl))
            ReportMissing(m_strToolFile, strValue, strUrl);
    }
    return BV_OK;
}

// Reads a text of name=value lines and treats the values of the media and picture entries as
// links. It opens no further files, so a chain of commands ends here.
int32_t CDavaContentTools::CleanMediaFile(const std::string& strPathIn)
{
    NoteFolder(strPathIn);
    std::string strPath = Resolve(strPathIn, m_strHttpBase);
    if (strPath.empty()) {
        BVLOGW_AT(m_pBaseInst, "CleanMediaFile", "It refused the path %s", strPathIn.c_str());
        return BV_ERR_BADARG;
    }
    std::string strText;
    if (IsUrl(strPath)) {
        strText = m_pDown->Down(strPath.c_str(), nullptr, nullptr);
        if (strText.empty())
            return BV_ERR_NOTHANDLED;
    } else {
        CBaseFile file(strPath.c_str(), true, -1);
        if (!file.IsOpen() || file.GetData() == nullptr)
            return BV_ERR_NOTHANDLED;
        // The file object goes out of scope with this block, before SaveWhole writes to the same
        // path.
        strText.assign(file.GetData(), size_t(file.GetLength()));
    }

    std::string strNew;
    size_t nStart = 0;
    while (nStart < strText.size()) {
        size_t nEnd = strText.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        std::string strLine = strText.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        size_t nEq = strLine.find('=');
        // The value starts after the first "=", so the name keeps its case: "PicFile=Img/A.PNG"
        // becomes "PicFile=img/a.png".
        if (nEq != std::string::npos && (Contains(strLine, "MediaFile=") || Contains(strLine, "PicFile="))) {
            if (m_bLowerCase) {
                strLine = strLine.substr(0, nEq + 1) + LowerAscii(strLine.substr(nEq + 1));
            } else if (m_bCheckMode) {
                std::string strValue = strLine.substr(nEq + 1);
                // The line is split at the newline, so a Windows line end leaves a carriage return
                // that would become part of the URL. strLine keeps it, so the saved file has its
                // old line ends.
                if (!strValue.empty() && strValue.back() == '\r')
                    strValue.pop_back();
                NoteFolder(strValue);
                std::string strUrl = CheckUrl(strValue, m_strHttpBase);
                if (strUrl.empty())
                    BVLOGW_AT(m_pBaseInst, "CleanMediaFile", "It refused the link %s in %s", strValue.c_str(), strPath.c_str());
                else if (!LinkAlive(strUrl))
                    ReportMissing(strPath, strLine, strUrl);
            }
        }
        // Each line gets a newline, so a last line without one gains it in the saved file.
        strNew += strLine + "\n";
    }
    if (m_bLowerCase) {
        if (!MayWrite(strPath)) {
            BVLOGW_AT(m_pBaseInst, "CleanMediaFile", "It does not write %s: outside the content folders", strPath.c_str());
            return BV_ERR_BADARG;
        }
        if (CBaseFile::SaveWhole(strPath.c_str(), strNew.data(), int64_t(strNew.size())) < 0)
            return BV_ERR_FAILED;
    }
    return BV_OK;
}
