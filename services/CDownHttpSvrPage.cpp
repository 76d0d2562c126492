// Pages of the local file server: the cached folder listing, its sort
// orders, the detail list and thumbnail grid, the shared-list folder, the
// image viewer and the thumbnail and icon answers.
#include "services/CDownHttpSvr.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilText.h"
#include "services/BVSafePath.h"
#include "services/BVWebText.h"

#include <dirent.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace {

// The grid script holds at most this many objects.
constexpr size_t kGridMax = 4097;
// Browsers whose listing and order are kept; the least recently used goes first.
constexpr size_t kMaxViews = 16;
// Time of the shared-folder row, the largest value nTime can hold, so a descending time sort puts
// the row first. An ascending sort moves it to the end, and BuildDirPage lifts it back to the top
// afterwards.
constexpr int64_t kSharedTime = INT64_MAX;
const char* const kFolderIcon = "&#x1F4C1";

// Text after the last dot, in lower case: "a.TAR.GZ" gives "gz", "a." and a name without a dot
// give "". With bNotFirst a leading dot is no extension, so ".jpg" gives "" instead of "jpg". A
// whole path may be passed too; a dot in a folder name then yields text with a slash in it, such
// as "b/c" for "/a.b/c", which matches no known type.
std::string LowerExt(const std::string& name, bool bNotFirst)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || (bNotFirst && dot == 0))
        return std::string();
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        c = (char)std::tolower((unsigned char)c);
    return ext;
}

// Local time in minutes, 16 characters for a four-digit year. A time that localtime_r cannot
// convert gives an empty text, since buf starts out empty. The reentrant call matters because
// pages can be built on several threads.
std::string TimeText(int64_t t)
{
    time_t tt = (time_t)t;
    struct tm tmv;
    char buf[32] = "";
    if (localtime_r(&tt, &tmv))
        std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M", &tmv);
    return buf;
}

// Fills the time and size fields only; name, icon and flags are left to the caller. Returns false
// with the entry untouched when the path cannot be read or is neither a folder nor a regular file,
// which drops sockets, devices and dangling links from the listings. stat follows links, so a link
// is described by its target.
bool StatEntry(const std::string& path, BVSvrEntry& entry, bool& bFolder)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)))
        return false;
    bFolder = S_ISDIR(st.st_mode);
    entry.nTime = (int64_t)st.st_mtime;
    entry.strTimeText = TimeText(entry.nTime);
    entry.nSize = bFolder ? 0 : (int64_t)st.st_size;
    entry.strSizeText = bFolder ? "-" : GetSizeText(entry.nSize);
    return true;
}

// Ends with the list element still open: RenderDirPage adds the rows and closes it. Later markup
// must keep that balance.
const char* const kPageHead =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
    "<style>\n"
    "body{background:#222222;color:#BBBBBB;font-family:sans-serif;margin:0;padding:8px;}\n"
    "a{color:#CCCCCC;text-decoration:none;}\n"
    "ul.list{list-style:none;margin:0;padding:0;}\n"
    ".item{display:flex;flex-direction:row;align-items:center;border-bottom:1px solid #333;padding:4px 0;}\n"
    ".icon{width:30px;flex:none;}\n"
    ".name{flex:1;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;}\n"
    ".size{width:80px;flex:none;text-align:right;}\n"
    ".time{width:140px;flex:none;text-align:right;}\n"
    ".container{padding:8px 0;}\n"
    ".grid-view{display:grid;grid-template-columns:repeat(auto-fill,minmax(90px,1fr));gap:8px;}\n"
    ".file-item{background:#444444;border-radius:6px;padding:4px;text-align:center;overflow:hidden;}\n"
    ".thumbnail{width:100%;height:80px;object-fit:contain;}\n"
    ".file-name{font-size:12px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;}\n"
    "@media (max-width:600px){.grid-view{grid-template-columns:repeat(auto-fill,minmax(70px,1fr));}"
    ".thumbnail{height:60px;}.time{width:110px;}.size{width:64px;}}\n"
    "@media (min-width:720px){.grid-view{grid-template-columns:repeat(auto-fill,minmax(150px,1fr));}"
    ".thumbnail{height:110px;}}\n"
    "@media (min-width:1080px){.grid-view{grid-template-columns:repeat(auto-fill,minmax(250px,1fr));}"
    ".thumbnail{height:160px;}}\n"
    "</style>\n</head>\n<body>\n<ul class=\"list\">\n";

// Builds the grid from the files array with DOM text nodes, never markup.
const char* const kGridScript =
    "function renderFiles(){\n"
    "  var grid=document.getElementById('fileGrid');\n"
    "  while(grid.firstChild){grid.removeChild(grid.firstChild);}\n"
    "  files.forEach(function(f){\n"
    "    var item=document.createElement('div');item.className='file-item';\n"
    "    var a=document.createElement('a');a.href=f.link;\n"
    "    var img=document.createElement('img');img.className='thumbnail';img.src=f.thumbnail;img.alt='';\n"
    "    a.appendChild(img);item.appendChild(a);\n"
    "    var n=document.createElement('div');n.className='file-name';n.textContent=f.name;n.title=f.modified;\n"
    "    item.appendChild(n);grid.appendChild(item);\n"
    "  });\n"
    "}\n"
    "window.addEventListener('load',renderFiles);\n";

// Ends inside the open viewport element. BuildImagePage puts the image there and then closes it,
// so the image is positioned relative to the viewport.
const char* const kViewerHead =
    "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
    "<title>Image Viewer</title>\n<style>\n"
    "html,body{margin:0;padding:0;width:100%;height:100%;background:#111111;overflow:hidden;}\n"
    "#viewport{position:fixed;left:0;top:0;right:0;bottom:0;overflow:hidden;cursor:grab;}\n"
    "#currentImage{position:absolute;left:0;top:0;transform-origin:0 0;user-select:none;}\n"
    "#controls{position:fixed;bottom:12px;left:50%;transform:translateX(-50%);z-index:2;}\n"
    "#controls button{background:#444444;color:#DDDDDD;border:none;border-radius:4px;padding:6px 18px;margin:0 6px;}\n"
    "</style>\n</head>\n<body>\n<div id=\"viewport\">";

// Needs the image element and both buttons already in the document, and the variables images and
// currentIndex declared before it in the same script. The drawn size is baseScale, which fits the
// picture to the window, times scale, the user's zoom of 0.1 to 5. The wheel keeps the point under
// the cursor in place: with the cursor at 200, posX 100 and k 1.1, posX becomes 200-100*1.1=90.
// Adding the length in show makes Prev wrap: from 0 of 3, (-1+3)%3 is 2. The last line covers a
// picture that finished loading before the load listener existed.
const char* const kViewerScript =
    "var img=document.getElementById('currentImage');\n"
    "var vp=document.getElementById('viewport');\n"
    "var scale=1,baseScale=1,posX=0,posY=0,drag=false,lastX=0,lastY=0;\n"
    "function apply(){img.style.transform='translate('+posX+'px,'+posY+'px) scale('+(baseScale*scale)+')';}\n"
    "function fit(){\n"
    "  var w=vp.clientWidth-8,h=vp.clientHeight-8;\n"
    "  if(!img.naturalWidth||!img.naturalHeight){return;}\n"
    "  baseScale=Math.min(w/img.naturalWidth,h/img.naturalHeight);scale=1;\n"
    "  posX=(vp.clientWidth-img.naturalWidth*baseScale)/2;posY=(vp.clientHeight-img.naturalHeight*baseScale)/2;\n"
    "  apply();\n"
    "}\n"
    "img.addEventListener('load',fit);\n"
    "window.addEventListener('resize',fit);\n"
    "vp.addEventListener('dblclick',fit);\n"
    "vp.addEventListener('wheel',function(e){e.preventDefault();\n"
    "  var f=e.deltaY<0?1.1:0.9,ns=Math.min(5,Math.max(0.1,scale*f));\n"
    "  var k=ns/scale;posX=e.clientX-(e.clientX-posX)*k;posY=e.clientY-(e.clientY-posY)*k;scale=ns;apply();},{passive:false});\n"
    "vp.addEventListener('mousedown',function(e){drag=true;lastX=e.clientX;lastY=e.clientY;});\n"
    "window.addEventListener('mouseup',function(){drag=false;});\n"
    "window.addEventListener('mousemove',function(e){if(!drag){return;}\n"
    "  posX+=e.clientX-lastX;posY+=e.clientY-lastY;lastX=e.clientX;lastY=e.clientY;apply();});\n"
    "function show(i){if(!images.length){return;}\n"
    "  currentIndex=(i+images.length)%images.length;img.src=images[currentIndex];}\n"
    "document.getElementById('prevBtn').addEventListener('click',function(){show(currentIndex-1);});\n"
    "document.getElementById('nextBtn').addEventListener('click',function(){show(currentIndex+1);});\n"
    "if(img.complete){fit();}\n";

// Both arguments go into the markup as they are, so pass constants that need no escaping, as
// MakeIcons does.
std::string MakeSvg(const char* color, const char* label)
{
    return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1024 1024\" width=\"200\" height=\"200\">"
                       "<path d=\"M192 64h448l192 192v704H192z\" fill=\"") +
           color +
           "\"/><path d=\"M640 64v192h192z\" fill=\"#ffffff\" opacity=\"0.5\"/>"
           "<text x=\"512\" y=\"700\" font-size=\"200\" font-family=\"sans-serif\" text-anchor=\"middle\" "
           "fill=\"#ffffff\">" +
           label + "</text></svg>";
}

}  // namespace

// Fills the strings that SendThumbnail sends. It has to run before requests are served: until then
// an icon answer has an empty body, and SendThumbnail reads these members without a lock.
void CDownHttpSvr::MakeIcons()
{
    m_strIconText = MakeSvg("#8a8f99", "TXT");
    m_strIconPdf = MakeSvg("#d9433b", "PDF");
    m_strIconDoc = MakeSvg("#2f6fd6", "DOC");
    m_strIconZip = MakeSvg("#c69022", "ZIP");
    m_strIconMusic = MakeSvg("#8e44ad", "\xE2\x99\xAA");
    m_strIconVideo = MakeSvg("#16a085", "\xE2\x96\xB6");
    m_strIconPicture = MakeSvg("#27ae60", "IMG");
    m_strIconFolder =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1024 1024\" width=\"200\" height=\"200\">"
        "<path d=\"M96 192h320l96 96h416v544H96z\" fill=\"#e0a526\"/>"
        "<path d=\"M96 352h832v480H96z\" fill=\"#f5c04a\"/></svg>";
}

// Returns a character reference that RenderDirPage writes into the page unescaped, so the result
// must stay plain markup and never contain part of the name. The case of the extension does not
// matter: "A.PDF" and "a.pdf" get the same icon.
std::string CDownHttpSvr::GetFileIcon(const std::string& strName)
{
    size_t dot = strName.rfind('.');
    // No dot, a leading dot or a trailing dot means there is no usable extension, so the generic
    // page icon is used.
    if (dot == std::string::npos || dot == 0 || dot + 1 == strName.size())
        return "&#x1F4C4;";
    std::string ext = LowerExt(strName, true);
    if (ext == "pdf")
        return "&#x1F4D1;";
    if (ext == "py")
        return "&#x1F40D;";
    if (ext == "jpg" || ext == "png")
        return "&#x1F5BC;";
    if (ext == "mp3")
        return "&#x1F3B5;";
    if (ext == "mp4")
        return "&#x1F4F9;";
    if (ext == "zip")
        return "&#x1F4E6;";
    if (ext == "exe")
        return "&#x2699;";
    return "&#x1F4C4;";
}

// Finds or creates the client's view and marks it as just used. Call it with m_mtxList held and
// keep the lock while using the reference: another client's call may evict this view. Inserting
// other views does not move it, since map elements stay where they are.
BVSvrView& CDownHttpSvr::ViewOf(const std::string& strClient)
{
    auto it = m_mapViews.find(strClient);
    if (it == m_mapViews.end()) {
        // Room is made before the new view goes in, so the map never exceeds kMaxViews. In the
        // other order the new view, whose nLastUse is still 0, would itself be the smallest and be
        // erased.
        if (m_mapViews.size() >= kMaxViews) {
            auto oldest = std::min_element(m_mapViews.begin(), m_mapViews.end(), [](const auto& a, const auto& b) {
                return a.second.nLastUse < b.second.nLastUse;
            });
            m_mapViews.erase(oldest);
        }
        it = m_mapViews.emplace(strClient, BVSvrView()).first;
    }
    // A counter serves as the clock, so two uses never share a stamp and the smallest one belongs
    // to the client idle longest.
    it->second.nLastUse = ++m_nViewUse;
    return it->second;
}

// Appends to the view's lists in directory order, which is arbitrary; ListFolder empties the lists
// beforehand and sorts them afterwards. False means that the folder could not be opened and
// nothing was added.
bool CDownHttpSvr::ReadFolder(const std::string& strFolder, BVSvrView& view)
{
    DIR* dir = opendir(strFolder.c_str());
    if (!dir)
        return false;
    while (struct dirent* de = readdir(dir)) {
        std::string name = de->d_name;
        // Hidden from listings: names starting with '.' (which also covers "." and ".."), with '$'
        // or with "bin", and names with ".db" anywhere after the first character, such as
        // "thumbs.db" or "a.db-journal". These are case-sensitive text matches that apply to files
        // and folders alike.
        if (name.empty() || name[0] == '.' || name[0] == '$' || name.find(".db", 1) != std::string::npos ||
            name.compare(0, 3, "bin") == 0)
            continue;
        BVSvrEntry entry;
        bool folder = false;
        // An entry can vanish between readdir and stat; it is skipped and the rest of the folder
        // is still listed.
        if (!StatEntry(strFolder + "/" + name, entry, folder))
            continue;
        entry.strName = name;
        entry.bFolder = folder;
        entry.strIcon = folder ? kFolderIcon : GetFileIcon(name);
        (folder ? view.lstFolders : view.lstFiles).push_back(entry);
    }
    closedir(dir);
    return true;
}

// Fills the view's files from the owner's list instead of a directory. The files may lie in
// different folders, so each keeps its path below the root as its name, and bShared tells
// MakeLink, RenderDirPage and BuildImagePage to treat that name as a path.
void CDownHttpSvr::ReadSharedList(BVSvrView& view)
{
    // The slash makes the comparison stop at a folder boundary: with root "/srv/www", the path
    // "/srv/www2/a.jpg" does not pass.
    std::string prefix = m_strRoot + "/";
    for (const std::string& path : m_lstShared) {
        // Only files below the root are offered, whatever the owner lists.
        if (path.compare(0, prefix.size(), prefix) != 0 ||
            ResolveUnderRoot(m_strRoot, path.substr(m_strRoot.size())).empty())
            continue;
        BVSvrEntry entry;
        bool folder = false;
        // Paths are checked again for each fresh listing, so a shared file that has since been
        // deleted or replaced by a folder drops out quietly.
        if (!StatEntry(path, entry, folder) || folder)
            continue;
        // Cutting at the root's length keeps the leading slash: root "/srv/www" and
        // "/srv/www/a/b.jpg" give "/a/b.jpg", which is already in request-path form.
        entry.strName = path.substr(m_strRoot.size());
        entry.strIcon = GetFileIcon(path);
        entry.bShared = true;
        view.lstFiles.push_back(entry);
    }
}

// Reorders the cached lists in place. The sorts are stable, so entries with equal size or time
// keep their previous order, which is by name right after a fresh listing. Key 0 leaves the order
// untouched. Folders take no part in the size sort, as their size is recorded as 0.
void CDownHttpSvr::SortListing(BVSvrView& view)
{
    bool desc = view.bDescend;
    if (view.nSortKey == 1) {
        std::stable_sort(view.lstFiles.begin(), view.lstFiles.end(), [desc](const BVSvrEntry& a, const BVSvrEntry& b) {
            // The comparison must stay strict in both directions; with >= or <= equal entries
            // would break the ordering that std::stable_sort requires.
            return desc ? a.nSize > b.nSize : a.nSize < b.nSize;
        });
    } else if (view.nSortKey == 2) {
        auto byTime = [desc](const BVSvrEntry& a, const BVSvrEntry& b) {
            return desc ? a.nTime > b.nTime : a.nTime < b.nTime;
        };
        std::stable_sort(view.lstFolders.begin(), view.lstFolders.end(), byTime);
        std::stable_sort(view.lstFiles.begin(), view.lstFiles.end(), byTime);
    }
}

// Makes the view hold the given folder, reading the disk only when needed, and leaves a fresh
// listing in name order. The caller holds m_mtxList and applies the client's own order with
// SortListing.
bool CDownHttpSvr::ListFolder(const std::string& strFolder, bool bShared, BVSvrView& view)
{
    // Moving to another folder discards the old rows but keeps the view mode and sort order, which
    // belong to the client and not to the folder.
    if (strFolder != view.strListed) {
        view.lstFolders.clear();
        view.lstFiles.clear();
        view.strListed = strFolder;
    }
    // Cached rows are reused as long as the client stays in the same folder, so new files appear
    // only after the rows have been dropped. A listing without rows does not count as cached and
    // is read again.
    if (!view.lstFolders.empty() || !view.lstFiles.empty())
        return true;
    if (bShared) {
        ReadSharedList(view);
    } else if (!ReadFolder(strFolder, view)) {
        BVLOGE("It cannot read the folder %s", strFolder.c_str());
        // Forgetting the folder keeps BuildImagePage from taking the failed listing for one it can
        // use.
        view.strListed.clear();
        return false;
    }
    for (BVSvrEntry& e : view.lstFiles) {
        // For a plain name rfind returns npos, and npos + 1 wraps to 0, so the whole name is used.
        // For a shared path only the part after the last slash counts, so a dot in a folder name
        // cannot be taken for an extension.
        std::string ext = LowerExt(e.strName.substr(e.strName.rfind('/') + 1), true);
        // This flag decides which rows link to the image viewer and which files its Prev and Next
        // buttons step through.
        e.bPicture = ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "bmp";
    }
    // Names are compared by the rules of m_locName instead of byte values. The facet belongs to
    // that locale, so m_locName must not be replaced while the reference is in use.
    const std::collate<char>& coll = std::use_facet<std::collate<char>>(m_locName);
    auto byName = [&coll](const BVSvrEntry& a, const BVSvrEntry& b) {
        return coll.compare(a.strName.data(), a.strName.data() + a.strName.size(), b.strName.data(),
                            b.strName.data() + b.strName.size()) < 0;
    };
    std::stable_sort(view.lstFolders.begin(), view.lstFolders.end(), byName);
    std::stable_sort(view.lstFiles.begin(), view.lstFiles.end(), byName);
    return true;
}

// Returns an empty string when the folder cannot be read; a real page is never empty. The lock is
// held from finding the view to rendering it, because two requests from one client share the same
// lists, and another client could evict the view.
std::string CDownHttpSvr::BuildDirPage(const std::string& strFolder, const std::string& strUrl,
                                       const std::string& strClient)
{
    BVLOGI_AT(m_pBaseInst, "HttpSVR:", "Open directory: %s", strFolder.c_str());
    std::lock_guard<std::mutex> lk(m_mtxList);
    BVSvrView& view = ViewOf(strClient);
    if (!ListFolder(strFolder, !m_strSharedName.empty() && strUrl == m_strSharedName, view))
        return std::string();
    // Done for each page and not just for a fresh listing, because the sort order can change while
    // the cached rows stay.
    SortListing(view);
    if (strUrl == "/" && !m_lstShared.empty() && !m_strSharedName.empty()) {
        // The cached root listing may still hold the row added for an earlier page, or a real
        // folder may have the same name. Removing that row first keeps repeated visits from piling
        // up duplicates.
        auto it = std::find_if(view.lstFolders.begin(), view.lstFolders.end(),
                               [this](const BVSvrEntry& e) { return e.strName == m_strSharedName; });
        if (it != view.lstFolders.end())
            view.lstFolders.erase(it);
        BVSvrEntry shared;
        shared.strName = m_strSharedName;
        shared.strSizeText = "-";
        shared.nTime = kSharedTime;
        shared.strIcon = kFolderIcon;
        shared.bFolder = true;
        shared.bShared = true;
        // Inserted after sorting, so the shared folder leads the list in whatever order the client
        // chose.
        view.lstFolders.insert(view.lstFolders.begin(), shared);
    }
    // GetStatus reports from these copies, which remain valid when the view itself is evicted. The
    // count includes the shared-folder row.
    m_strListed = view.strListed;
    m_nListedCount = view.lstFolders.size() + view.lstFiles.size();
    return RenderDirPage(strUrl, view);
}

// Link to an entry as seen from strUrl, percent-encoded but not yet escaped for HTML or script;
// the caller does that. bPlain leaves out the viewer parameter, for callers that append a query of
// their own.
std::string CDownHttpSvr::MakeLink(const BVSvrEntry& entry, const std::string& strUrl, bool bPlain) const
{
    std::string link;
    // A shared file's name is a full path below the root, so it ignores strUrl. The "/" case is
    // separate because joining with another slash would give "//name".
    if (entry.bShared && !entry.bFolder)
        link = UrlEncodePath(entry.strName);
    else if (strUrl == "/")
        link = "/" + UrlEncode(entry.strName);
    else
        link = UrlEncodePath(strUrl) + "/" + UrlEncode(entry.strName);
    if (!bPlain && entry.bPicture)
        link += "?bvparam=bvimagefile";
    return link;
}

std::string CDownHttpSvr::RenderDirPage(const std::string& strUrl, const BVSvrView& view)
{
    // Shared files are shown without their folders: "/a/b.jpg" appears as "b.jpg", while its link
    // keeps the full path.
    auto shownName = [](const BVSvrEntry& e) {
        return (e.bShared && !e.bFolder) ? e.strName.substr(e.strName.rfind('/') + 1) : e.strName;
    };
    // Encoded for the URL first and then escaped for the attribute it is written into; the order
    // cannot be swapped.
    std::string self = HtmlEscape(UrlEncodePath(strUrl));
    size_t slash = strUrl.rfind('/');
    // Parent of "/a/b" is "/a". For "/a" and "/" the cut leaves "", which becomes "/", so going up
    // from the root stays at the root. The shared folder's name is no directory to climb into and
    // also leads to "/".
    std::string parent = slash == std::string::npos ? strUrl : strUrl.substr(0, slash);
    if (parent.empty() || parent == m_strSharedName)
        parent = "/";
    parent = HtmlEscape(UrlEncodePath(parent));

    // An arrow marks the column in use, down for descending. These labels hold character
    // references and are therefore added to the page unescaped.
    std::string sizeLabel = "Size";
    std::string timeLabel = "Time - ";
    if (view.nSortKey == 1)
        sizeLabel = view.bDescend ? "Size  &#x2193" : "Size  &#x2191";
    if (view.nSortKey == 2)
        timeLabel = view.bDescend ? "Time  &#x2193 - " : "Time  &#x2191 - ";

    std::string page = kPageHead;
    page += "<li class=\"item\"><div class=\"icon\"></div><div class=\"name\">List Type</div>"
            "<div class=\"size\"><a href=\"" + self + "?bvparam=bvlistthumb\">&#x1F533;Thumbnail</a></div>"
            "<div class=\"time\"><a href=\"" + self + "?bvparam=bvlistdetail\">&#x1F4D1;Detail</a></div></li>\n";
    page += "<li class=\"item\"><div class=\"icon\"><a href=\"" + parent + "\">&#X1F519</a></div>"
            "<div class=\"name\"><a href=\"" + parent + "\">" + HtmlEscape(strUrl) + "</a></div>"
            "<div class=\"size\"><a href=\"" + self + "?bvparam=bvsortsize\">" + sizeLabel + "</a></div>"
            "<div class=\"time\"><a href=\"" + self + "?bvparam=bvsorttime\">" + timeLabel +
            std::to_string(view.lstFolders.size() + view.lstFiles.size()) + "</a></div></li>\n";
    if (view.nViewMode == 0) {
        // Folders come before files whatever the sort order, since the two lists are sorted
        // separately and never merged.
        for (const auto* list : {&view.lstFolders, &view.lstFiles}) {
            for (const BVSvrEntry& e : *list) {
                // strIcon is markup and goes in as it is; link, name, size and time are text and
                // must be escaped, because file names can contain '<', '&' or quotes.
                page += "<li class=\"item\"><div class=\"icon\">" + e.strIcon + "</div><div class=\"name\"><a href=\"" +
                        HtmlEscape(MakeLink(e, strUrl, false)) + "\">" + HtmlEscape(shownName(e)) +
                        "</a></div><div class=\"size\">" + HtmlEscape(e.strSizeText) + "</div><div class=\"time\">" +
                        HtmlEscape(e.strTimeText) + "</div></li>\n";
            }
        }
    }
    page += "</ul>\n";
    if (view.nViewMode == 1) {
        page += "<div class=\"container\"><div class=\"grid-view\" id=\"fileGrid\"></div></div>\n<script>\nvar files=[\n";
        // Counts across both lists. The break leaves just the inner loop, but the count stays at
        // or above the limit, so the file list then stops at its first entry. With 4000 folders
        // and 500 files, 97 files are shown, while the header still gives 4500.
        size_t count = 0;
        for (const auto* list : {&view.lstFolders, &view.lstFiles}) {
            for (const BVSvrEntry& e : *list) {
                if (count++ >= kGridMax)
                    break;
                // Built from the plain link because the parameter starts with its own '?'; a
                // picture's normal link already carries a query.
                std::string thumb = MakeLink(e, strUrl, true) +
                                    (e.bFolder ? "?bvparam=bvthumbnailpath" : "?bvparam=bvthumbnailfile");
                page += "{name:" + JsonQuote(shownName(e)) + ",link:" + JsonQuote(MakeLink(e, strUrl, false)) +
                        ",thumbnail:" + JsonQuote(thumb) + ",modified:" + JsonQuote(e.strTimeText) + "},\n";
            }
        }
        // Each object ends with a comma, including the last; a script array ignores one trailing
        // comma, so no empty element appears.
        page += "];\n";
        page += kGridScript;
        page += "</script>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

// strPath is the picture's request path. The page shows that picture at once and carries the list
// of its neighbours for Prev and Next. Without neighbours the picture is still shown, and the
// buttons do nothing.
std::string CDownHttpSvr::BuildImagePage(const std::string& strPath, const std::string& strClient)
{
    // Keeps the trailing slash so that names can be appended directly: "/a/b.jpg" gives "/a/".
    // Without a slash, npos + 1 wraps to 0 and the folder is empty.
    std::string folder = strPath.substr(0, strPath.rfind('/') + 1);
    std::string images;
    int index = 0, count = 0;
    {
        // The lock covers just the part that reads the view; the page is put together afterwards
        // from local strings.
        std::lock_guard<std::mutex> lk(m_mtxList);
        BVSvrView& view = ViewOf(strClient);
        // The pictures around p: this client's listing when it holds p (its folder,
        // or the shared list), otherwise p's own folder is listed for it.
        std::string local = ResolveUnderRoot(m_strRoot, folder.empty() ? "/" : folder);
        // A shared picture must be recognised by its row, as its own folder differs from what the
        // client is browsing. Relisting in that case would replace the shared list with the
        // folder's pictures.
        bool bHeld = view.strListed == local ||
                     std::any_of(view.lstFiles.begin(), view.lstFiles.end(),
                                 [&](const BVSvrEntry& e) { return e.bShared && e.strName == strPath; });
        // This replaces the client's cached listing. Sorting it makes Prev and Next follow the
        // client's chosen order.
        if (!bHeld && !local.empty() && ListFolder(local, false, view))
            SortListing(view);
        for (const BVSvrEntry& e : view.lstFiles) {
            if (!e.bPicture)
                continue;
            std::string path = e.bShared ? e.strName : folder + e.strName;
            // The separator precedes every path but the first, so the array needs no trimming at
            // the end.
            images += (count ? ",\n" : "\n") + JsonQuote(UrlEncodePath(path));
            if (strPath.find(e.strName) != std::string::npos)
                index = count;
            ++count;
        }
    }
    std::string page = kViewerHead;
    page += "<img id=\"currentImage\" src=\"" + HtmlEscape(UrlEncodePath(strPath)) + "\" alt=\"\">";
    page += "</div>\n<div id=\"controls\"><button id=\"prevBtn\">Prev</button><button id=\"nextBtn\">Next</button></div>\n";
    page += "<script>\nvar images=[" + images + "];\nvar currentIndex=" + std::to_string(index) + ";\n";
    page += kViewerScript;
    page += "</script>\n</body>\n</html>\n";
    return page;
}

// Answers with a JPEG made from the file where possible, and otherwise with an SVG icon chosen by
// extension. The status is 200 either way, so the grid has an image to show even when no thumbnail
// can be made.
void CDownHttpSvr::SendThumbnail(const std::string& strUrlPath, httplib::Response& res)
{
    static const char* const kMedia[] = {"jpg", "jpeg", "png", "mp4", "mov", "mkv", "flv", "asf", "wmv"};
    static const char* const kVideo[] = {"mp4", "mov", "mkv", "flv", "asf", "wmv"};
    std::string ext = LowerExt(strUrlPath, false);
    bool hasDot = strUrlPath.find('.') != std::string::npos;
    auto isIn = [&ext](const char* const* list, size_t n) {
        return std::find_if(list, list + n, [&ext](const char* s) { return ext == s; }) != list + n;
    };
    // Also the answer for extensions that none of the branches below knows.
    const std::string* icon = &m_strIconText;
    res.status = 200;
    if (!hasDot) {
        icon = &m_strIconText;
    } else if (ext == "mp3" || ext == "mpa" || ext == "aac" || ext == "flac") {
        icon = &m_strIconMusic;
    } else if (ext == "pdf") {
        icon = &m_strIconPdf;
    } else if (ext == "word" || ext == "xls") {
        icon = &m_strIconDoc;
    } else if (ext == "zip" || ext == "rar" || ext == "gz") {
        icon = &m_strIconZip;
    } else if (isIn(kMedia, sizeof(kMedia) / sizeof(kMedia[0]))) {
        // The maker is copied under the lock and called through the copy, so replacing m_fnThumb
        // meanwhile cannot destroy the function being run.
        ThumbnailFunc make;
        {
            std::lock_guard<std::mutex> lk(m_mtxList);
            make = m_fnThumb;
        }
        // Runs without the listing lock: several thumbnails may be made at once.
        std::string jpeg = make ? make(ResolveUnderRoot(m_strRoot, strUrlPath)) : std::string();
        // A JPEG stream starts with the bytes FF D8. Anything else, including an empty result,
        // falls through to an icon instead of being sent under the wrong content type. The size
        // test comes first so that both bytes exist.
        if (jpeg.size() > 2 && (unsigned char)jpeg[0] == 0xFF && (unsigned char)jpeg[1] == 0xD8) {
            res.set_content(jpeg, "image/jpeg");
            return;
        }
        // Reached when no thumbnail came back: the video extensions are a subset of kMedia, and
        // what remains of it is pictures.
        icon = isIn(kVideo, sizeof(kVideo) / sizeof(kVideo[0])) ? &m_strIconVideo : &m_strIconPicture;
    }
    res.set_content(*icon, "image/svg+xml");
}
