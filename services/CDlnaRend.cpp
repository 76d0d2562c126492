/*
 * Acts as a UPnP media renderer: it announces itself over SSDP, serves its description documents
 * and one host-chosen file over HTTP, and turns posted SOAP actions into calls on the host and its
 * player engine. StartSsdp and Start run the two halves separately, and announcements stay empty
 * until Start has built them. A posted body goes through HandleAction to DoTransportAction, and
 * the reply comes from BuildResponse or BuildFault. Work arrives on SSDP and HTTP threads, so
 * m_mtxNotify covers the announcement texts and m_mtxState the current link and the stop guard.
 */
#include "services/CDlnaRend.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <random>
#include <regex>

#include "engine/player/BVEngnOps.h"
#include "foundation/BVLog.h"
#include "foundation/BVUtilText.h"
#include "foundation/BVUtilTime.h"
#include "services/CHttpGate.h"

namespace httplib {
namespace detail {
// The library's own extension-to-MIME table (null when the extension is unknown).
const char* find_content_type(const std::string& path, const std::map<std::string, std::string>& user_map);
}  // namespace detail
}  // namespace httplib

namespace {
constexpr const char* kTag = "CDlnaRend";
constexpr const char* kXmlType = "text/xml; charset=\"utf-8\"";
// Read as a regular expression: "/dlna", any number of slashes, then any text. "/dlna/a.mp4"
// matches, but so do the three SCPD paths, so those have to be tried before this route.
constexpr const char* kFileRoute = "/dlna/*.*";
constexpr size_t kFileChunk = 32768;
constexpr const char* kRenderingType = "urn:schemas-upnp-org:service:RenderingControl:1";
constexpr const char* kConnectionType = "urn:schemas-upnp-org:service:ConnectionManager:1";
// Metadata this short carries no title worth taking.
constexpr size_t kMinMetaData = 32;

const std::regex& FileRouteRegex()
{
    // Compiled once, on first use, and shared by later calls; C++ makes this initialisation
    // thread-safe.
    static const std::regex re(kFileRoute);
    return re;
}

// Action names go into the answer's element name; anything else is no name.
bool IsPlainName(const std::string& s)
{
    // Bounds what a peer can have copied into the answer and the log.
    if (s.size() > 128)
        return false;
    // Unsigned, because isalnum is undefined for negative char values.
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '.')
            return false;
    // An empty name passes too, since it holds no forbidden character.
    return true;
}

// SetupRoutes and its error handler both build the path here, so the two cannot drift apart:
// "AVTransport" gives "/dlna/AVTransport.xml".
std::string ScpdPath(const char* szName)
{
    return std::string("/dlna/") + szName + ".xml";
}
}  // namespace

CDlnaRend::CDlnaRend(IDlnaHost* pHost, int nPort, const std::string& strAddr)
    : m_pHost(pHost), m_strLocalIp(strAddr.empty() ? GetLocalIp() : strAddr), m_nPort(nPort),
      m_strDespFile("/description.xml")
{
    m_strHostAddr = m_strLocalIp + ":" + std::to_string(m_nPort);
    // A random identity is drawn for each object, so two renderers on one machine do not share a
    // UDN.
    m_strUdn = MakeUuid();
}

CDlnaRend::~CDlnaRend()
{
    // Both halves call back into this object from other threads, so they are shut down before the
    // members are destroyed.
    Stop();
    StopSsdp();
}

// ---- SSDP side ---------------------------------------------------------------------

int32_t CDlnaRend::StartSsdp()
{
    // A second call keeps the running client.
    if (m_pSsdp)
        return BV_OK;
    CSsdpClient* client = new CSsdpClient(this);
    if (!client->Open()) {
        delete client;
        return BV_ERR_FAILED;
    }
    // Set before the receive thread starts: its first idle pass announces through it.
    m_pSsdp = client;
    if (!client->Start()) {
        // The pointer is cleared before the delete, so a later SendNotify finds null and not a
        // freed client.
        m_pSsdp = nullptr;
        delete client;
        return BV_ERR_FAILED;
    }
    return BV_OK;
}

int32_t CDlnaRend::StopSsdp()
{
    CSsdpClient* client = m_pSsdp.load();
    if (client) {
        // The order matters: the client is stopped while m_pSsdp still leads to it, then the
        // pointer is cleared, and only then is the object freed.
        client->Stop();
        m_pSsdp = nullptr;
        delete client;
    }
    return BV_OK;
}

// Handles one SSDP event. The method and port are recorded for each message, but only M-SEARCH
// leads to an announcement. A call without a sender address skips the gap check and leaves its
// timer alone.
int32_t CDlnaRend::OnSsdpMessage(const char* szMethod, const char* szFrom, int32_t nPort)
{
    if (!szMethod)
        return BV_ERR_NOTHANDLED;
    m_strLastSsdpMethod = szMethod;
    m_nLastSsdpPort = nPort;
    if (m_strLastSsdpMethod != "M-SEARCH")
        return BV_OK;
    if (szFrom) {
        // A flood of searches must not turn into a flood of announcements.
        if (m_bAnswered && TickSince(m_nLastAnswer) < kSearchAnswerGapMs)
            return BV_OK;
        m_bAnswered = true;
        // Only an answered search moves the time. Searches dropped above do not extend the gap, so
        // a steady stream still gets an answer once per gap.
        m_nLastAnswer = GetTickMs();
    }
    SendNotify(nullptr);
    return BV_OK;
}

int32_t CDlnaRend::SendNotify(const char* szAddr)
{
    // The client is loaded once, so the whole round goes through the same pointer. BV_ERR_AGAIN
    // tells the caller that SSDP is not running.
    CSsdpClient* client = m_pSsdp.load();
    if (!client)
        return BV_ERR_AGAIN;
    std::string msgs[6];
    {
        // The texts are copied under the lock and sent after it is released, so the pauses between
        // messages do not hold up others who need m_mtxNotify.
        std::lock_guard<std::mutex> lock(m_mtxNotify);
        std::copy(std::begin(m_strNotify), std::end(m_strNotify), std::begin(msgs));
    }
    for (const std::string& msg : msgs) {
        // Nothing to announce before the first Start.
        if (msg.empty())
            continue;
        client->SendRaw(msg, szAddr, m_nLastSsdpPort);
        SleepMs(1);
    }
    return BV_OK;
}

std::string CDlnaRend::GetAnnouncement(int n) const
{
    std::lock_guard<std::mutex> lock(m_mtxNotify);
    // Valid indexes are 0 to 5; others give an empty string, the same as a text not built yet.
    return n >= 0 && n < 6 ? m_strNotify[n] : std::string();
}

int32_t CDlnaRend::Notify(const char* szAddr)
{
    return SendNotify(szAddr);
}

// Makes a random version 4 UUID: 32 hex digits in groups of 8, 4, 4, 4 and 12, which makes 36
// characters with the dashes.
std::string CDlnaRend::MakeUuid()
{
    std::random_device rd("/dev/urandom");
    std::mt19937 gen(rd());
    std::uniform_int_distribution<int> hex(0, 15);
    // The first digit of the fourth group carries the UUID variant in its top bits, so it may only
    // be 8, 9, a or b.
    std::uniform_int_distribution<int> variant(8, 11);
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    auto put = [&](int n) {
        for (int i = 0; i < n; ++i)
            out += kDigits[hex(gen)];
    };
    put(8);
    out += "-";
    put(4);
    // The third group opens with the version digit 4, followed by three random digits.
    out += "-4";
    put(3);
    out += "-";
    out += kDigits[variant(gen)];
    put(3);
    out += "-";
    put(12);
    return out;
}

// Expects text with bare LF line ends. A CR goes in before each LF without a look at what precedes
// it, so "a\nb" becomes "a\r\nb".
std::string CDlnaRend::LfToCrLf(const std::string& strText)
{
    std::string out;
    // Room for one extra byte per 16 characters; text with shorter lines still works and merely
    // grows the buffer.
    out.reserve(strText.size() + strText.size() / 16);
    for (char c : strText) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// ---- HTTP side ---------------------------------------------------------------------

int32_t CDlnaRend::Start()
{
    if (m_pServer)
        return BV_OK;
    // The documents are built before the routes and the listener exist, because the handlers serve
    // these member strings directly.
    BuildDocuments();
    m_pServer.reset(new CHttpGate());
    SetupRoutes(*m_pServer);
    m_pServer->set_payload_max_length(kMaxSoapBody);
    // Small SOAP answers go out at once instead of waiting for a delayed ACK.
    m_pServer->SetNoDelay(true);
    // Bound on the caller's thread, so m_bBound is settled before the listening thread reads it.
    // Start returns BV_OK whatever the result; IsListening tells whether the server is serving.
    m_bBound = m_pServer->Bind(m_strLocalIp, m_nPort) > 0;
    m_thrListen = std::thread([this] { onListenFunc(); });
    // The result is not needed: without an SSDP client nothing is sent, and StartSsdp may follow
    // later.
    SendNotify(nullptr);
    return BV_OK;
}

// Body of the listening thread. It returns at once when the bind failed, and otherwise when Serve
// ends.
int32_t CDlnaRend::onListenFunc()
{
    SetThreadName("doZiri_DlnaListen");
    if (m_bBound)
        m_pServer->Serve();
    return BV_OK;
}

int32_t CDlnaRend::Stop()
{
    if (!m_pServer)
        return BV_OK;
    // The thread works through m_pServer, so it is stopped before the server object is released.
    StopListenThread(m_pServer.get(), m_thrListen);
    m_pServer.reset();
    return BV_OK;
}

bool CDlnaRend::IsListening() const
{
    return m_pServer && m_pServer->IsServing();
}

std::string CDlnaRend::GetCurrentUri() const
{
    // The link is written by HTTP handlers, so the copy is made under the lock.
    std::lock_guard<std::mutex> lock(m_mtxState);
    return m_strCurrentUri;
}

void CDlnaRend::SetupRoutes(CHttpGate& svr)
{
    // Makes a handler that holds a pointer to the text, not a copy, so it serves what the member
    // holds at the time of the request. The string has to outlive the server.
    auto doc = [this](const std::string* pText, bool bLog) {
        return [this, pText, bLog](const httplib::Request&, httplib::Response& res) {
            if (bLog)
                BVLOGI_AT(nullptr, kTag, "m_strDespFile: %s", m_strDespFile.c_str());
            res.status = 200;
            res.set_content(*pText, kXmlType);
        };
    };
    // The handlers are kept in variables because the error handler below calls the same ones
    // again.
    auto desc = doc(&m_strDescription, true);
    auto avt = doc(&m_strAVTransportScpd, false);
    auto rc = doc(&m_strRenderingControlScpd, false);
    auto cm = doc(&m_strConnectionManagerScpd, false);
    auto file = [this](const httplib::Request& req, httplib::Response& res) { ServeFile(req, res); };
    svr.Get(m_strDespFile, desc);
    svr.Get(ScpdPath("AVTransport"), avt);
    svr.Get(ScpdPath("RenderingControl"), rc);
    svr.Get(ScpdPath("ConnectionManager"), cm);
    svr.Get(kFileRoute, file);
    // One row per SOAP service. Only the transport row has its actions carried out; the other two
    // are just answered.
    const struct
    {
        const char* szRoute;
        const char* szType;
        const char* szLog;
        bool bTransport;
    } kRoutes[] = {{"/AVTransport/action", kAVTransportType, "Play-Action: ", true},
                   {"/RenderingControl/action", kRenderingType, "Rend-Action: ", false},
                   {"/ConnectionManager/action", kConnectionType, "Cnnt-Action: ", false}};
    for (const auto& r : kRoutes) {
        // Read through a content reader: the library caps only bodies with a length up front.
        svr.Post(r.szRoute, [this, r](const httplib::Request&, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
            std::string body;
            bool bOver = false;
            bool bRead = reader([&](const char* data, size_t len) {
                // Checked before appending, so the buffer never grows past kMaxSoapBody; a body of
                // exactly that size is still accepted. Returning false stops the reader.
                if (body.size() + len > kMaxSoapBody) {
                    bOver = true;
                    return false;
                }
                body.append(data, len);
                return true;
            });
            if (bOver || !bRead) {
                res.status = 413;
                // The rest of the body may still be unread on the connection, where it would be
                // taken for the next request, so the connection is not reused.
                res.set_header("Connection", "close");
                return;
            }
            HandleAction(body, res, r.szType, r.szLog, r.bTransport);
        });
    }
    // The library refuses a malformed Range with 416 before routing; such a
    // header is ignored instead and the whole document or file is served.
    httplib::Server::HandlerWithResponse onError = [this, desc, avt, rc, cm, file](const httplib::Request& req,
                                                                                   httplib::Response& res) {
        // ServeFile sets Content-Range on its own 416 answer, and that header tells a range past
        // the end of the file from the library's refusal. Only the refusal is replaced here.
        if (res.status != 416 || req.method != "GET" || res.has_header("Content-Range"))
            return httplib::Server::HandlerResponse::Unhandled;
        // Without this the library would still try to apply its parsed ranges to the answer.
        const_cast<httplib::Request&>(req).ranges.clear();
        if (req.path == m_strDespFile)
            desc(req, res);
        else if (req.path == ScpdPath("AVTransport"))
            avt(req, res);
        else if (req.path == ScpdPath("RenderingControl"))
            rc(req, res);
        else if (req.path == ScpdPath("ConnectionManager"))
            cm(req, res);
        else if (std::regex_match(req.path, FileRouteRegex()))
            file(req, res);
        else
            return httplib::Server::HandlerResponse::Unhandled;
        return httplib::Server::HandlerResponse::Handled;
    };
    svr.set_error_handler(onError);
}

// Reads the first range of a Range header. False means no usable range, and the whole file is
// served. True with *pSatisfiable false means the range is well formed but lies outside the file;
// nStart and nEnd then keep their values. In a 1000-byte file "bytes=200-299" gives 200 and 299.
bool CDlnaRend::ParseRange(const std::string& strValue, int64_t nSize, int64_t& nStart, int64_t& nEnd,
                           bool* pSatisfiable)
{
    size_t eq = strValue.find('=');
    if (strValue.empty() || eq == std::string::npos)
        return false;
    size_t dash = strValue.find('-', eq + 1);
    if (dash == std::string::npos)
        return false;
    // Reads a number between two positions. Leading spaces are skipped, but a space after a digit
    // is an error, and a field without digits sets bEmpty and still succeeds.
    auto digits = [&](size_t from, size_t to, bool& bEmpty, uint64_t& nVal) {
        bEmpty = true;
        nVal = 0;
        for (size_t i = from; i < to; ++i) {
            unsigned char c = (unsigned char)strValue[i];
            if (c == ' ' && bEmpty)
                continue;
            // The limit is tested before multiplying, so nVal * 10 + 9 stays within INT64_MAX and
            // the casts to int64_t below cannot turn negative.
            if (!std::isdigit(c) || nVal > (uint64_t(INT64_MAX) - 9) / 10)
                return false;
            nVal = nVal * 10 + (c - '0');
            bEmpty = false;
        }
        return true;
    };
    // Only the first range counts: "bytes=0-99, 200-299" is read as 0 to 99.
    size_t stop = strValue.find(',', dash + 1);
    if (stop == std::string::npos)
        stop = strValue.size();
    while (stop > dash + 1 && strValue[stop - 1] == ' ')
        --stop;
    bool bNoStart, bNoEnd;
    uint64_t first, last;
    // Either side may be left out, but not both: "bytes=-" is no range.
    if (!digits(eq + 1, dash, bNoStart, first) || !digits(dash + 1, stop, bNoEnd, last) || (bNoStart && bNoEnd))
        return false;
    if (!bNoStart && !bNoEnd && last < first)
        return false;
    int64_t s, e;
    bool ok;
    if (bNoStart) {
        // "-N": the last N bytes.
        ok = last > 0 && nSize > 0;
        // A suffix longer than the file covers all of it. With 1000 bytes, "-100" starts at 900
        // and "-5000" at 0.
        s = int64_t(last) >= nSize ? 0 : nSize - int64_t(last);
        e = nSize - 1;
    } else {
        s = int64_t(first);
        // An open or too large end is cut to the last byte: with 1000 bytes, "990-2000" becomes
        // 990 to 999, while a start of 1000 is unsatisfiable.
        e = bNoEnd || int64_t(last) > nSize - 1 ? nSize - 1 : int64_t(last);
        ok = s < nSize;
    }
    if (pSatisfiable)
        *pSatisfiable = ok;
    if (ok) {
        nStart = s;
        nEnd = e;
    }
    return true;
}

void CDlnaRend::ServeFile(const httplib::Request& req, httplib::Response& res)
{
    // Ranges are cut here; the library's own cutting does not clamp them.
    const_cast<httplib::Request&>(req).ranges.clear();
    // The name in the request plays no part in the choice: the file sent is the one the host
    // holds. The path is copied under the host lock, so the file work below runs without it.
    std::string path;
    if (m_pHost) {
        CDlnaHostLock lock(m_pHost);
        path = m_pHost->GetDlnaFile();
    }
    FILE* fp = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    // Stays -1 when there is no host, no path, or the file cannot be opened or measured; all of
    // these end as 404.
    int64_t n = -1;
    if (fp) {
        if (fseeko(fp, 0, SEEK_END) == 0)
            n = ftello(fp);
        std::fclose(fp);
    }
    if (n < 0) {
        res.status = 404;
        res.set_content("Not Found", "text/plain");
        return;
    }
    const char* type = httplib::detail::find_content_type(path, {});
    // An unknown extension is sent as plain text.
    std::string strType = type ? type : "text/plain";
    res.set_header("Accept-Ranges", "bytes");
    int64_t start = 0, end = n - 1;
    bool bSatisfiable = true;
    // A missing header comes in as an empty string, which ParseRange rejects, so the defaults
    // above stand and the whole file goes out with 200.
    if (ParseRange(req.get_header_value("Range"), n, start, end, &bSatisfiable)) {
        if (!bSatisfiable) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(n));
            return;
        }
        res.status = 206;
        res.set_header("Content-Range",
                       "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(n));
    } else {
        res.status = 200;
    }
    // Both ends are inclusive: 200 to 299 is 100 bytes. An empty file has end -1 and so length 0,
    // and is answered without a provider.
    int64_t length = end - start + 1;
    if (length <= 0) {
        res.set_content("", strType);
        return;
    }
    // The provider runs after this function has returned, so path and start are captured by value.
    // The file is opened again on each call and closed before it ends, so no handle is left open
    // if the client goes away.
    res.set_content_provider(size_t(length), strType, [path, start](size_t off, size_t len, httplib::DataSink& sink) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
            return false;
        // The offset counts from the start of the range: with start 200 and off 32768 the read
        // begins at byte 32968.
        bool ok = fseeko(f, start + int64_t(off), SEEK_SET) == 0;
        std::vector<char> buf(kFileChunk);
        while (ok && len > 0) {
            size_t got = std::fread(buf.data(), 1, std::min(len, kFileChunk), f);
            // A file that has become shorter gives a zero read, and a lost client makes the write
            // fail. Both end the transfer instead of looping.
            if (got == 0 || !sink.write(buf.data(), got))
                ok = false;
            len -= got;
        }
        std::fclose(f);
        return ok;
    });
}

// ---- SOAP actions ------------------------------------------------------------------

std::string CDlnaRend::GetActionName(const std::string& strBody)
{
    size_t p = strBody.find("<u:");
    if (p == std::string::npos)
        return std::string();
    p += 3;
    size_t e = strBody.find_first_of("> ", p);
    std::string name = strBody.substr(p, e == std::string::npos ? std::string::npos : e - p);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

// A plain text search, not an XML parser: the first element that starts with the name is used. The
// value comes back still escaped, so callers that need the real text run XmlUnescape on it. An
// absent element gives an empty string.
std::string CDlnaRend::GetXmlValue(const std::string& strXml, const std::string& strName)
{
    size_t p = strXml.find("<" + strName);
    if (p == std::string::npos)
        return std::string();
    size_t after = p + 1 + strName.size();
    if (after >= strXml.size())
        return std::string();
    std::string value;
    if (strXml[after] == '>') {
        size_t close = strXml.find("</" + strName + ">", after + 1);
        if (close == std::string::npos)
            return std::string();
        // For a Unit element holding REL_TIME at position 0, after is 5 and the closing tag is at
        // 14, so 8 characters are taken from 6.
        value = strXml.substr(after + 1, close - after - 1);
    } else {
        size_t gt = strXml.find('>', after + 1);
        value = strXml.substr(after + 1, gt == std::string::npos ? std::string::npos : gt - after - 1);
    }
    size_t lead = value.find_first_not_of(' ');
    // A value made only of spaces ends up empty.
    value.erase(0, lead == std::string::npos ? value.size() : lead);
    for (char c : {'\r', '\n', ' '}) {
        size_t last = value.find_last_not_of(c);
        value.erase(last == std::string::npos ? 0 : last + 1);
    }
    return value;
}

// Gives the engine only when it also has a player handle, so callers test just the result and the
// function pointer they want.
BVEngnOps* CDlnaRend::Engine()
{
    BVEngnOps* ops = m_pHost ? m_pHost->GetEngine() : nullptr;
    return ops && ops->hPlayer ? ops : nullptr;
}

std::string CDlnaRend::TransportState()
{
    // Without a host there is no player to ask, and the state is fixed.
    if (!m_pHost)
        return "PLAYING";
    BVEngnOps* ops = Engine();
    int32_t status = ops && ops->BVEngn_GetStatus ? ops->BVEngn_GetStatus(ops->hPlayer) : 0;
    if (status == BV_STATUS_PLAYING)
        return "PLAYING";
    if (status == BV_STATUS_PAUSED)
        return "PAUSED_PLAYBACK";
    // Any status other than playing or paused reads as stopped.
    return "STOPPED";
}

// Builds the success answer. The action name becomes part of an element name without escaping, so
// HandleAction filters it through IsPlainName first. Actions without a branch here get an empty
// response element.
std::string CDlnaRend::BuildResponse(const std::string& strType, const std::string& strAction)
{
    const std::string& a = strAction;
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
                      "<s:Body>\r\n";
    out += "<u:" + a + "Response xmlns:u=\"" + strType + "\">\r\n";
    auto line = [&out](const std::string& l) { out += l + "\r\n"; };
    if (strAction == "GetVolume") {
        line("<CurrentVolume>90</CurrentVolume>");
    } else if (strAction == "GetVolumeDBRange") {
        line("<MinValue>0</MinValue>");
        line("<MaxValue>100</MaxValue>");
    } else if (strAction == "GetProtocolInfo") {
        const char* kInfo = "http-get:*:video/m3u8:*,http-get:*:video/mp4:*,http-get:*:image/jpg:*";
        line(std::string("<Source>") + kInfo + "</Source>");
        line(std::string("<Sink>") + kInfo + "</Sink>");
    } else if (strAction == "GetTransportInfo") {
        line("<CurrentTransportState>" + TransportState() + "</CurrentTransportState>");
        line("<CurrentTransportStatus>OK</CurrentTransportStatus>");
        line("<CurrentSpeed>1</CurrentSpeed>");
    } else if (strAction == "GetPositionInfo") {
        // Duration and position are reported as zero whatever the engine is doing.
        char zero[16];
        std::snprintf(zero, sizeof(zero), "%02d:%02d:%02d", 0, 0, 0);
        std::string uri;
        // The link passes through DlnaPublicLink and is then escaped, since characters such as "&"
        // would break the XML. Without a host or engine the element stays empty.
        if (m_pHost && Engine())
            uri = DlnaXmlEscape(DlnaPublicLink(m_pHost->GetCurrentUrl()));
        line("<Track>1</Track>");
        line(std::string("<TrackDuration>") + zero + "</TrackDuration>");
        line("<TrackMetaData></TrackMetaData>");
        line("<TrackURI>" + uri + "</TrackURI>");
        line(std::string("<RelTime>") + zero + "</RelTime>");
        line(std::string("<AbsTime>") + zero + "</AbsTime>");
        line("<RelCount>2147483647</RelCount>");
        line("<AbsCount>2147483647</AbsCount>");
    }
    out += "</u:" + a + "Response>\r\n</s:Body>\r\n</s:Envelope>\r\n";
    return out;
}

void CDlnaRend::HandleAction(const std::string& strBody, httplib::Response& res, const char* szType,
                             const char* szLogText, bool bTransport)
{
    res.status = 200;
    std::string action = GetActionName(strBody);
    // Cleared before the name is used for dispatch, the log or the answer.
    if (!IsPlainName(action))
        action.clear();
    // Actions for the other two services count as done without any work.
    bool bDone = !bTransport || DoTransportAction(action, strBody);
    // Transport queries such as GetPositionInfo are left out of the log, since control points poll
    // them over and over.
    if (!bTransport || action.compare(0, 3, "Get") != 0)
        BVLOGI_AT(nullptr, kTag, "%s%s", szLogText, action.c_str());
    if (!bDone) {
        // A refused action must not read as done to the control point.
        res.status = 500;
        // UPnP sends action errors as a SOAP fault with HTTP status 500; 402 is its code for
        // invalid arguments. Only a refused link leads here.
        res.set_content(BuildFault(402, "Invalid Args"), kXmlType);
        return;
    }
    res.set_content(BuildResponse(szType, action), kXmlType);
}

// Wraps a UPnP error code and text in a SOAP fault. The text is escaped here, so callers pass it
// plain.
std::string CDlnaRend::BuildFault(int nCode, const std::string& strText)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
           "<s:Body>\r\n<s:Fault>\r\n<faultcode>s:Client</faultcode>\r\n<faultstring>UPnPError</faultstring>\r\n"
           "<detail>\r\n<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">\r\n"
           "<errorCode>" + std::to_string(nCode) + "</errorCode>\r\n"
           "<errorDescription>" + DlnaXmlEscape(strText) + "</errorDescription>\r\n"
           "</UPnPError>\r\n</detail>\r\n</s:Fault>\r\n</s:Body>\r\n</s:Envelope>\r\n";
}

// Takes over the link from a SetAVTransportURI body. False is returned only for a link that
// DlnaIsPlayableLink refuses, and nothing has been changed by then.
bool CDlnaRend::SetTransportUri(const std::string& strBody)
{
    std::string link = XmlUnescape(GetXmlValue(strBody, "CurrentURI"));
    if (!DlnaIsPlayableLink(link)) {
        // Only network links: a LAN peer must not make us open local files or shares.
        std::string scheme = link.substr(0, std::min(link.find(':'), size_t(16)));
        BVLOGW_AT(nullptr, kTag, "It refuse the link of scheme: %s", scheme.c_str());
        return false;
    }
    if (!m_pHost) {
        std::lock_guard<std::mutex> lock(m_mtxState);
        m_strCurrentUri = link;
        return true;
    }
    std::string current;
    {
        // Title and link are set under one host lock, so others who take it do not see a new title
        // with the old link. The state lock is taken inside it; code that needs both has to keep
        // this order.
        CDlnaHostLock hostLock(m_pHost);
        std::string meta = GetXmlValue(strBody, "CurrentURIMetaData");
        if (meta.size() > kMinMetaData) {
            // The metadata is escaped as a whole and the title once more inside it, so it is
            // unescaped twice: "A &amp;amp; B" becomes "A &amp; B", then "A & B".
            std::string title = XmlUnescape(GetXmlValue(XmlUnescape(meta), "dc:title"));
            // Only the first line of the title is kept.
            m_pHost->SetDlnaTitle(title.substr(0, title.find('\n')));
        }
        m_pHost->SetDlnaLink(link);
        std::lock_guard<std::mutex> lock(m_mtxState);
        m_strCurrentUri = link;
        // Starts the time window in which DoTransportAction ignores a Stop.
        m_nUriSetTime = GetTickMs();
        m_bUriSet = true;
        m_bStoppedByCp = false;
        current = m_strCurrentUri;
    }
    // Raised after both locks are released, with a copy of the link. A handler that calls
    // GetCurrentUri would otherwise block on m_mtxState, which is not recursive.
    m_pHost->OnDlnaEvent(kDlnaEventNewLink, 0, 0, current);
    return true;
}

// Carries out one transport action. False comes only from a refused link; unknown actions, and
// those that find no engine, are still answered as done.
bool CDlnaRend::DoTransportAction(const std::string& strAction, const std::string& strBody)
{
    BVEngnOps* ops = Engine();
    if (strAction == "SetAVTransportURI")
        return SetTransportUri(strBody);
    if (strAction == "Play") {
        if (ops && ops->BVEngn_Play)
            ops->BVEngn_Play(ops->hPlayer);
    } else if (strAction == "Pause") {
        if (ops && ops->BVEngn_Pause)
            ops->BVEngn_Pause(ops->hPlayer);
    } else if (strAction == "Stop") {
        if (!m_pHost)
            return true;
        {
            std::lock_guard<std::mutex> lock(m_mtxState);
            // A Stop that arrives shortly after a new link is acknowledged but not carried out, so
            // it cannot end the item that was just set.
            if (m_bUriSet && TickSince(m_nUriSetTime) < kStopGuardMs)
                return true;
            m_bStoppedByCp = true;
        }
        // Called after the state lock is released, so the engine does not run under it.
        if (ops && ops->BVEngn_Stop)
            ops->BVEngn_Stop(ops->hPlayer);
    } else if (strAction == "Seek") {
        // Other seek units are acknowledged without moving the player.
        if (GetXmlValue(strBody, "Unit") != "REL_TIME")
            return true;
        int h = 0, m = 0, s = 0;
        // All three fields must be read, or the position stays where it is.
        if (std::sscanf(GetXmlValue(strBody, "Target").c_str(), "%d:%d:%d", &h, &m, &s) != 3 || !m_pHost)
            return true;
        // "00:01:30" gives 90 s, so 90000 ms. A negative sum is passed on as 0 below.
        int64_t ms = ((int64_t)h * 3600 + (int64_t)m * 60 + s) * 1000;
        if (ops && ops->BVEngn_Seek)
            ops->BVEngn_Seek(ops->hPlayer, ms < 1 ? 0 : ms);
    }
    return true;
}
