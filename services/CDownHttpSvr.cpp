// Start and stop, access key, the three routes, command dispatch, file
// streaming with byte ranges and the upload form.
#include "services/CDownHttpSvr.h"

#include "foundation/BVLog.h"
#include "foundation/BVSettings.h"
#include "foundation/BVUtilText.h"
#include "foundation/BVUtilTime.h"
#include "engine/BVMediaInfo.h"
#include "services/BVSafePath.h"
#include "services/CHttpGate.h"

#include <httplib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Upload bodies are held in memory by the HTTP library, so they are bounded.
constexpr int64_t kDefUploadMax = 256LL * 1024 * 1024;
// Size of the stack buffer in SendFile, and so the most that one call of its content provider
// sends.
constexpr size_t kReadPiece = 32768;
const char* const kKeyCookie = "bvkey";
// The form parts that ReadUpload keeps; the content of a part with another name is counted and
// dropped.
const char* const kFormFields[] = {"name", "link", "save", "file"};

// The upload being handed to the receiver on this thread.
thread_local const CDownHttpSvr* t_pUploadSvr = nullptr;
// Both pointers are set only while OnData runs. Being per thread, they are seen by the receiver's
// own call and by no other request.
thread_local const BVUploadForm* t_pUploadForm = nullptr;

// The engine's thumbnail of a local picture or video; its buffer is released
// once the bytes are copied.
std::string EngineThumbnail(const std::string& strPath)
{
    if (strPath.empty())
        return std::string();
    uint8_t* pOut = nullptr;
    int32_t nLength = MakeThumbnail(strPath.c_str(), &pOut);
    std::string jpeg;
    if (nLength > 0 && pOut != nullptr)
        jpeg.assign(reinterpret_cast<const char*>(pOut), (size_t)nLength);
    // Also reached when the length is not positive, so a buffer handed out by a failing call is
    // released too; delete[] on null does nothing.
    delete[] pOut;
    return jpeg;
}

// The extension table of the HTTP library, which it does not export.
std::string MimeOf(const std::string& path)
{
    static const std::map<std::string, std::string> kTypes = {
        {"css", "text/css"}, {"csv", "text/csv"}, {"txt", "text/plain"}, {"vtt", "text/vtt"},
        {"htm", "text/html"}, {"html", "text/html"}, {"apng", "image/apng"}, {"avif", "image/avif"},
        {"bmp", "image/bmp"}, {"gif", "image/gif"}, {"png", "image/png"}, {"svg", "image/svg+xml"},
        {"webp", "image/webp"}, {"ico", "image/x-icon"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"},
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"mp4", "video/mp4"}, {"mpeg", "video/mpeg"},
        {"webm", "video/webm"}, {"mp3", "audio/mp3"}, {"mpga", "audio/mpeg"}, {"weba", "audio/webm"},
        {"wav", "audio/wave"}, {"otf", "font/otf"}, {"ttf", "font/ttf"}, {"woff", "font/woff"},
        {"woff2", "font/woff2"}, {"7z", "application/x-7z-compressed"}, {"atom", "application/atom+xml"},
        {"pdf", "application/pdf"}, {"js", "application/javascript"}, {"mjs", "application/javascript"},
        {"json", "application/json"}, {"rss", "application/rss+xml"}, {"tar", "application/x-tar"},
        {"xht", "application/xhtml+xml"}, {"xhtml", "application/xhtml+xml"}, {"xslt", "application/xslt+xml"},
        {"xml", "application/xml"}, {"gz", "application/gzip"}, {"zip", "application/zip"},
        {"wasm", "application/wasm"}};
    // Searching for '.' and '/' together finds a dot only if it belongs to the last path
    // component: "/a.b/file" stops at the slash and counts as having no extension.
    size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.')
        return "text/plain";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = (char)std::tolower((unsigned char)c);
    auto it = kTypes.find(ext);
    return it == kTypes.end() ? "text/plain" : it->second;
}

bool IsLoopback(const std::string& addr)
{
    // The prefix covers the whole 127.x.x.x range, not just 127.0.0.1.
    return addr.compare(0, 4, "127.") == 0 || addr == "localhost" || addr == "::1";
}

// Length-independent comparison, so the key cannot be guessed byte by byte.
bool SameKey(const std::string& a, const std::string& b)
{
    // The loop runs over a alone, so a length difference has to be recorded here; otherwise "abc"
    // would match "abcd".
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= (unsigned)(unsigned char)a[i] ^ (unsigned)(unsigned char)(i < b.size() ? b[i] : 0);
    return diff == 0;
}

std::string CookieValue(const std::string& header, const std::string& name)
{
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string::npos)
            end = header.size();
        std::string part = header.substr(pos, end - pos);
        size_t b = part.find_first_not_of(' ');
        // Comparing the name together with its '=' keeps a longer name such as "bvkey2" from
        // matching "bvkey". From "a=1; bvkey=xyz" the result is "xyz".
        if (b != std::string::npos && part.compare(b, name.size() + 1, name + "=") == 0)
            return part.substr(b + name.size() + 1);
        pos = end + 1;
    }
    return std::string();
}

// The first range of a Range header value. 0: no range; 1: [start, end];
// -1: a range that lies outside the file.
int ParseByteRange(const std::string& value, int64_t size, int64_t& start, int64_t& end)
{
    size_t eq = value.find('=');
    if (value.empty() || eq == std::string::npos)
        return 0;
    size_t dash = value.find('-', eq);
    if (dash == std::string::npos)
        return 0;
    std::string first = value.substr(eq + 1, dash - eq - 1);
    size_t b = first.find_first_not_of(' ');
    first = b == std::string::npos ? std::string() : first.substr(b);
    size_t n = dash + 1;
    // Stopping at the first non-digit drops any further ranges: "bytes=0-99,200-299" yields 0 to
    // 99.
    while (n < value.size() && std::isdigit((unsigned char)value[n]))
        ++n;
    std::string second = value.substr(dash + 1, n - dash - 1);
    if (!first.empty() && !std::isdigit((unsigned char)first[0]))
        return -1;
    if (first.empty()) {
        start = 0;
        end = size - 1;
        if (!second.empty()) {
            // "-N" asks for the last N bytes.
            int64_t last = std::strtoll(second.c_str(), nullptr, 10);
            // With a size of 1000, "-200" gives 800 to 999, and "-5000" asks for more than there
            // is and gives the whole file.
            start = last >= size ? 0 : size - last;
            if (last == 0)
                return -1;
        }
    } else {
        start = std::strtoll(first.c_str(), nullptr, 10);
        end = second.empty() ? size - 1 : std::strtoll(second.c_str(), nullptr, 10);
        // An end past the file is cut, not refused: with a size of 1000, "900-2000" becomes 900 to
        // 999.
        if (end > size - 1)
            end = size - 1;
    }
    // This also refuses reversed ranges such as "500-100" and every range on an empty file, where
    // no start is below the size.
    return (start >= size || start > end) ? -1 : 1;
}

}  // namespace

CDownHttpSvr::CDownHttpSvr(CBaseInst* pInst, IBVData* pReceiver)
    // listings fall back to byte order, not to the user's own locale
    : CBaseObject(pInst), m_pReceiver(pReceiver), m_locName(MakeLocale(false))
{
    SetName("CDownHttpSvr");
    std::memset(&m_dUpload, 0, sizeof(m_dUpload));
    const char* home = std::getenv("HOME");
    m_strRoot = home ? home : "";
    m_nPort = (int)GetSettingInt("file_server_port", 80);
    m_strKey = GetSetting("file_server_key", "");
    m_nUploadMax = GetSettingInt("file_server_upload_max", kDefUploadMax);
    // A zero or negative setting falls back to the default cap, since either would make the size
    // checks meaningless.
    if (m_nUploadMax <= 0)
        m_nUploadMax = kDefUploadMax;
    MakeIcons();
    m_fnThumb = EngineThumbnail;
}

CDownHttpSvr::~CDownHttpSvr()
{
    Stop();
}

// Returning BV_OK means that the listen thread was started, not that the port is open: binding
// happens on that thread, and IsRunning tells whether it worked. While a server object exists, a
// further call changes nothing, even after a failed bind, until Stop removes it.
int32_t CDownHttpSvr::Start(const char* szAddress, int nPort, const char* szPage)
{
    std::lock_guard<std::mutex> lk(m_mtxServer);
    if (m_pServer)
        return BV_OK;
    m_strAddress = szAddress && *szAddress ? szAddress : "127.0.0.1";
    // A negative port keeps the one from the settings; 0 is passed on to Bind like any other.
    if (nPort >= 0)
        m_nPort = nPort;
    m_strPage = szPage ? szPage : "";
    // Made here rather than in the listen thread, so that a Stop right after
    // Start always finds the server it has to stop.
    m_pServer = new CHttpGate;
    // Address, port, page and server object are all set before this point, so the new thread can
    // read them without the lock.
    m_thListen = std::thread([this] { onListenFunc(); });
    return BV_OK;
}

int32_t CDownHttpSvr::Stop()
{
    std::lock_guard<std::mutex> lk(m_mtxServer);
    if (!m_pServer)
        return BV_OK;
    // onListenFunc works on this object through a plain pointer, so its thread has to end before
    // the delete. m_mtxServer is held meanwhile: code running on that thread or in a request
    // handler must not call Start or Stop, or both sides would wait for each other.
    StopListenThread(m_pServer, m_thListen);
    delete m_pServer;
    m_pServer = nullptr;
    return BV_OK;
}

bool CDownHttpSvr::IsRunning() const
{
    // True only between a successful bind and the end of serving, so it can still be false right
    // after Start.
    return m_nBoundPort.load() > 0;
}

std::string CDownHttpSvr::GetStatus()
{
    std::lock_guard<std::mutex> lk(m_mtxList);
    if (m_strListed.empty())
        return std::string();
    std::string shown = m_strListed;
    size_t at = m_strRoot.empty() ? std::string::npos : shown.find(m_strRoot);
    // With the root "/home/u", the listed folder "/home/u/Videos" and 12 entries, the result is
    // "/Videos  (12)".
    if (at != std::string::npos)
        shown = shown.substr(at + m_strRoot.size());
    return shown + "  (" + std::to_string(m_nListedCount) + ")";
}

void CDownHttpSvr::SetSharedList(const std::string& strName, const std::vector<std::string>& lstFiles)
{
    std::lock_guard<std::mutex> lk(m_mtxList);
    m_strSharedName = strName;
    m_lstShared = lstFiles;
    // Cached listings may hold the old list (its page, or its entry on the root page).
    for (auto& [client, view] : m_mapViews) {
        // Only the cached content is dropped; each client keeps its sort key, direction and view
        // mode.
        view.lstFolders.clear();
        view.lstFiles.clear();
        view.strListed.clear();
    }
}

const BVUploadForm* CDownHttpSvr::GetUpload() const
{
    // Gives the form only to a receiver called by this very server, on the thread that runs
    // OnData. The form is a local of OnUpload, so the pointer must not be kept after OnData
    // returns.
    return t_pUploadSvr == this ? t_pUploadForm : nullptr;
}

void CDownHttpSvr::SetThumbnailMaker(ThumbnailFunc fnMake)
{
    std::lock_guard<std::mutex> lk(m_mtxList);
    m_fnThumb = std::move(fnMake);
}

// An empty folder means the root. The folder must already exist, as nothing is created here; an
// empty result tells the caller that it was refused, is missing or is not a directory.
std::string CDownHttpSvr::GetUploadPath(const std::string& strFolder, const std::string& strFileName) const
{
    std::string folder = ResolveUnderRoot(m_strRoot, strFolder.empty() ? "/" : strFolder);
    struct stat st;
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::string();
    return folder + "/" + MakeSafeFileName(strFileName, "upload.bin");
}

int32_t CDownHttpSvr::onListenFunc()
{
    SetThreadName("doZiri_SvrListen");
    CHttpGate* srv = m_pServer;
    srv->set_payload_max_length((size_t)m_nUploadMax);
    // Runs before any route, so one check covers them all. Handled ends the request with the
    // answer that CheckAccess has already filled in.
    srv->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return CheckAccess(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                     : httplib::Server::HandlerResponse::Handled;
    });
    srv->Get("/doziri", [this](const httplib::Request& req, httplib::Response& res) { OnStartPage(req, res); });
    srv->Post("/bvpost", [this](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) { OnUpload(req, res, reader); });
    // The library tries patterns in the order they were added, so this catch-all has to come after
    // "/doziri" or it would take that page too.
    srv->Get("/.*", [this](const httplib::Request& req, httplib::Response& res) { OnBrowse(req, res); });

    std::string addr = m_strAddress;
    if (m_strKey.empty() && !IsLoopback(addr)) {
        BVLOGW("No access key is set: it listens on 127.0.0.1 only, not on %s", addr.c_str());
        addr = "127.0.0.1";
    }
    int port = srv->Bind(addr, m_nPort);
    if (port <= 0) {
        BVLOGE("It cannot listen on %s:%d", addr.c_str(), m_nPort);
        return BV_ERR_FAILED;
    }
    // Published before Serve, which returns only when serving ends; the reset after it makes
    // IsRunning false again.
    m_nBoundPort = port;
    srv->Serve();
    m_nBoundPort = 0;
    return BV_OK;
}

// A client first passes the key as the "key" parameter and receives it back as a cookie, which
// admits its later requests. A wrong parameter is refused even when the cookie is right.
bool CDownHttpSvr::CheckAccess(const httplib::Request& req, httplib::Response& res)
{
    if (m_strKey.empty())
        return true;
    // The encoded form is used because a ';' in the raw key would end the value early when
    // CookieValue splits the header.
    std::string expect = UrlEncode(m_strKey);
    if (req.has_param("key")) {
        if (!SameKey(UrlEncode(req.get_param_value("key")), expect)) {
            SendText(res, 403, "Forbidden");
            return false;
        }
        // "Path=/" makes the browser send the cookie with every path, which is needed because
        // folders and files are addressed by their own paths.
        res.set_header("Set-Cookie", std::string(kKeyCookie) + "=" + expect + "; Path=/; HttpOnly; SameSite=Strict");
        return true;
    }
    // The library may already have percent-decoded the header value.
    std::string given = CookieValue(req.get_header_value("Cookie"), kKeyCookie);
    if (SameKey(given, expect) || SameKey(given, m_strKey))
        return true;
    SendText(res, 403, "Forbidden");
    return false;
}

void CDownHttpSvr::SendText(httplib::Response& res, int nStatus, const std::string& strText)
{
    res.status = nStatus;
    res.set_content(strText, "text/plain");
}

void CDownHttpSvr::OnStartPage(const httplib::Request&, httplib::Response& res)
{
    res.status = 200;
    res.set_content(m_strPage, "text/html");
}

// Reads the body into the form. False means that reading ended early, and bOver tells the cap from
// other failures.
bool CDownHttpSvr::ReadUpload(const httplib::Request& req, const httplib::ContentReader& reader, BVUploadForm& form,
                              bool& bOver)
{
    // The library bounds only bodies that announce their length; a chunked
    // body is counted here and refused at the same cap.
    int64_t total = 0;
    // Returning false makes the library stop reading. A total equal to the cap still passes; one
    // byte more does not.
    auto count = [&](size_t n) {
        total += (int64_t)n;
        bOver = total > m_nUploadMax;
        return !bOver;
    };
    // A body of another type is read to its end and discarded, so that OnUpload can answer with
    // its error text and the connection stays usable.
    if (!req.is_multipart_form_data())
        return reader([&](const char*, size_t n) { return count(n); });
    std::map<std::string, int> seen;
    BVUploadField* current = nullptr;
    return reader(
        [&](const httplib::MultipartFormData& part) {
            // Cleared for each part, so the data of a repeated or unknown part is not appended to
            // the field before it.
            current = nullptr;
            if (++seen[part.name] > 1)
                return true;  // only the first part of a name counts
            for (const char* name : kFormFields) {
                if (part.name != name)
                    continue;
                current = &form[name];
                current->strName = part.name;
                // A part without a file name keeps an empty one, so that the receiver can tell a
                // text field from a file.
                current->strFileName = part.filename.empty() ? std::string() : MakeSafeFileName(part.filename, "upload.bin");
                current->strContentType = part.content_type;
            }
            return true;
        },
        [&](const char* data, size_t n) {
            if (!count(n))
                return false;
            if (current)
                current->strContent.append(data, n);
            return true;
        });
}

void CDownHttpSvr::OnUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
{
    static const char* const kError = "The format is error!";
    BVUploadForm form;
    bool bOver = false;
    bool bRead = ReadUpload(req, reader, form, bOver);
    if (bOver || !bRead) {
        // The rest of the body is not read: the connection ends with the answer.
        // (A length above the cap is refused by the library, which sets 413 itself.)
        res.status = bOver || res.status == 413 ? 413 : 400;
        res.set_header("Connection", "close");
        return;
    }
    res.status = 200;
    if (!req.is_multipart_form_data()) {
        res.set_content(kError, "text/plain");
        return;
    }
    // Stays an error when there is no receiver, so the client then gets the error text.
    int32_t rc = BV_ERR_STATE;
    if (m_pReceiver) {
        // The receiver reads the form through GetUpload: one upload at a time.
        std::lock_guard<std::mutex> lk(m_mtxUpload);
        // Both pointers are set before the call and cleared after it, because the form lives only
        // as long as this function. The receiver gets the fields through GetUpload; m_dUpload is
        // not filled here.
        t_pUploadSvr = this;
        t_pUploadForm = &form;
        rc = m_pReceiver->OnData(&m_dUpload);
        t_pUploadForm = nullptr;
        t_pUploadSvr = nullptr;
    }
    // The status is 200 either way, so a client has to read the body to learn whether the upload
    // was accepted.
    res.set_content(rc == BV_OK ? "GETIT" : kError, "text/plain");
}

void CDownHttpSvr::OnBrowse(const httplib::Request& req, httplib::Response& res)
{
    const std::string& path = req.path;  // already percent-decoded by the library
    if (path == "/favicon.ico") {
        SendText(res, 404, "File not found");
        return;
    }
    std::string cmd = req.params.empty() ? std::string() : req.get_param_value("bvparam");
    std::string notFound = path + " not found!";

    // Answered before the view is touched: further down, a request without a sort or view command
    // can reset the order, and each thumbnail on a page would then undo the order the user chose.
    if (cmd == "bvthumbnailpath" || cmd == "bvthumbnailfile") {
        if (ResolveUnderRoot(m_strRoot, path).empty()) {
            SendText(res, 404, notFound);
            return;
        }
        if (cmd == "bvthumbnailpath") {
            res.status = 200;
            res.set_content(m_strIconFolder, "image/svg+xml");
        } else {
            SendThumbnail(path, res);
        }
        return;
    }
    // Each browser keeps its own listing, view and order.
    const std::string& client = req.remote_addr;
    if (cmd == "bvimagefile") {
        if (ResolveUnderRoot(m_strRoot, path).empty()) {
            SendText(res, 404, notFound);
            return;
        }
        {
            std::lock_guard<std::mutex> lk(m_mtxList);
            // This flag lets the sort order survive the image page. The next folder request still
            // finds it set and keeps the order, then clears it; a later plain request goes back to
            // the default order.
            ViewOf(client).bImageView = true;
        }
        res.status = 200;
        res.set_content(BuildImagePage(path, client), "text/html; charset=utf-8");
        return;
    }
    std::string shared;
    {
        std::lock_guard<std::mutex> lk(m_mtxList);
        BVSvrView& view = ViewOf(client);
        // Repeating a command flips the direction, while changing the key keeps it. From the
        // default, "bvsortsize" gives size descending, a second one size ascending, and
        // "bvsorttime" then time, still ascending.
        if (cmd == "bvsortsize" || cmd == "bvsorttime") {
            int key = cmd == "bvsortsize" ? 1 : 2;
            if (view.nSortKey == key)
                view.bDescend = !view.bDescend;
            else
                view.nSortKey = key;
        } else if (cmd == "bvlistdetail") {
            view.nViewMode = 0;
        } else if (cmd == "bvlistthumb") {
            view.nViewMode = 1;
        } else if (!view.bImageView) {
            view.nSortKey = 0;
            view.bDescend = true;
        }
        // Copied under the lock, since SetSharedList may replace the name from another thread
        // while the page is built.
        shared = m_strSharedName;
    }

    std::string page;
    // The shared list is compared without the leading '/' and before the disk is consulted, so it
    // hides a real folder of the same name in the root.
    if (!shared.empty() && path.size() > 1 && path.compare(1, std::string::npos, shared) == 0) {
        {
            std::lock_guard<std::mutex> lk(m_mtxList);
            ViewOf(client).bImageView = false;
        }
        page = BuildDirPage(path, shared, client);
    } else {
        std::string local = ResolveUnderRoot(m_strRoot, path);
        struct stat st;
        // A path outside the root and a missing one get the same answer, so the client cannot tell
        // them apart.
        if (local.empty() || stat(local.c_str(), &st) != 0) {
            SendText(res, 404, notFound);
            return;
        }
        if (S_ISREG(st.st_mode)) {
            // Returns without clearing bImageView, so the pictures that an image page loads do not
            // end the image view.
            SendFile(local, req, res);
            return;
        }
        // Pipes, sockets and devices are refused here; opening a pipe, for instance, could block
        // the request.
        if (!S_ISDIR(st.st_mode)) {
            SendText(res, 404, notFound);
            return;
        }
        {
            std::lock_guard<std::mutex> lk(m_mtxList);
            ViewOf(client).bImageView = false;
        }
        page = BuildDirPage(local, path, client);
    }
    if (page.empty()) {
        SendText(res, 500, "The folder cannot be read");
        return;
    }
    res.status = 200;
    res.set_content(page, "text/html; charset=utf-8");
}

void CDownHttpSvr::SendFile(const std::string& strPath, const httplib::Request& req, httplib::Response& res)
{
    // The content provider below holds a copy of this pointer, so the file stays open until the
    // library has finished sending, well after this function returns. The deleter tests for null
    // because shared_ptr calls it even when fopen failed, and fclose must not be given null.
    std::shared_ptr<FILE> file(std::fopen(strPath.c_str(), "rb"), [](FILE* f) {
        if (f)
            std::fclose(f);
    });
    if (!file || fseeko(file.get(), 0, SEEK_END) != 0) {
        SendText(res, 404, "File not found");
        return;
    }
    int64_t size = (int64_t)ftello(file.get());
    std::string type = MimeOf(strPath);
    // Preset to the whole file, because ParseByteRange leaves both untouched when there is no
    // range. For an empty file the end is -1, which makes the length below 0.
    int64_t start = 0, end = size - 1;
    int ranged = ParseByteRange(req.get_header_value("Range"), size, start, end);
    // The library would cut its own parse of the range out of the body again,
    // without bounding the end by the length; the one range is cut here.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.set_header("Accept-Ranges", "bytes");
    if (ranged < 0) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    if (ranged > 0) {
        res.status = 206;
        res.set_header("Content-Range",
                       "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size));
    } else {
        res.status = 200;
    }
    // Both ends are inclusive: 800 to 999 is 200 bytes. An empty file gives 0 and is answered
    // without a provider.
    int64_t length = end - start + 1;
    if (length <= 0) {
        res.set_content("", type.c_str());
        return;
    }
    res.set_content_provider((size_t)length, type.c_str(),
                             [file, start](size_t offset, size_t want, httplib::DataSink& sink) {
                                 char buf[kReadPiece];
                                 // The library calls this repeatedly with a growing offset that
                                 // counts from the start of the range: with a start of 800, offset
                                 // 0 reads at byte 800. Seeking each time makes a call independent
                                 // of where the last one stopped.
                                 if (fseeko(file.get(), (off_t)(start + (int64_t)offset), SEEK_SET) != 0)
                                     return false;
                                 size_t n = std::fread(buf, 1, want < kReadPiece ? want : kReadPiece, file.get());
                                 if (n == 0)
                                     return false;  // the file shrank or failed: end the transfer
                                 // Fewer bytes than wanted are fine, as the library asks again for
                                 // the rest; a failed write, such as after a disconnect, ends the
                                 // transfer.
                                 return sink.write(buf, n);
                             });
}
