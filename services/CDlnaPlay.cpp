/*
 * Finds UPnP media renderers on the network and drives playback on them by posting AVTransport
 * actions as SOAP. Init comes before Search, SearchAt and ListRenderers, because it borrows the
 * host's SSDP client or opens one of its own; the playback calls need only a control URL. SetUri,
 * Play, Seek and Stop build an envelope with BuildActionBody and post it with SendAction, which
 * blocks until the exchange ends. A local file is handed to the host and offered to the renderer
 * as an HTTP link on this machine. The last title and the last answer are kept in members between
 * calls.
 */
#include "services/CDlnaPlay.h"

#include <httplib.h>

#include <cctype>
#include <cstdio>

#include "foundation/BVDefine.h"
#include "foundation/BVUtilText.h"
#include "services/CSsdpClient.h"

namespace {
constexpr const char* kSearchAll = "ssdp:all";
constexpr int kSearchMx = 3;
constexpr const char* kDefaultTitle = "olvarvideo";
constexpr time_t kConnectTimeoutS = 5;
constexpr time_t kReadTimeoutS = 10;

// A file name as one URL path segment.
std::string EscapeSegment(const std::string& s)
{
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    // Bytes are read as unsigned: a negative char would be out of range for isalnum and would give
    // a negative index into kHex.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            // High half first, then low half: a space, 0x20, gives digits 2 and 0, so "a b.mp4"
            // becomes "a%20b.mp4".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Picks the DIDL protocolInfo from the link text. The extension may stand anywhere, so "a.mp4?x=1"
// still counts as MP4; the match is case-sensitive, the first hit wins, and a link with none of
// these extensions is announced as an HLS playlist.
std::string ProtocolInfo(const std::string& link)
{
    if (link.find(".mp4") != std::string::npos)
        return "http-get:*:video/mp4:*";
    if (link.find(".jpg") != std::string::npos || link.find(".jpeg") != std::string::npos)
        return "http-get:*:image/jpeg:*";
    if (link.find(".png") != std::string::npos)
        return "http-get:*:image/png:*";
    return "http-get:*:application/vnd.apple.mpegurl:*";
}
}  // namespace

CDlnaPlay::CDlnaPlay(IDlnaHost* pHost, int nFilePort, const std::string& strAddr)
    : m_pHost(pHost), m_strLocalIp(strAddr.empty() ? GetLocalIp() : strAddr), m_nFilePort(nFilePort)
{
}

CDlnaPlay::~CDlnaPlay()
{
    Uninit();
}

int32_t CDlnaPlay::Init()
{
    // A repeated Init keeps the client it already has, so no second one is opened.
    if (m_pClient)
        return BV_OK;
    // The host's client is only borrowed: m_bOwnClient stays false, so Uninit neither stops nor
    // deletes it. No search is sent from here in that case.
    CSsdpClient* shared = m_pHost ? m_pHost->GetSsdpClient() : nullptr;
    if (shared) {
        m_pClient = shared;
        return BV_OK;
    }
    CSsdpClient* own = new CSsdpClient(nullptr);
    // The member is set only after both steps succeed. A failure leaves m_pClient null, and Init
    // can be tried again.
    if (!own->Open() || !own->Start()) {
        delete own;
        return BV_ERR_FAILED;
    }
    m_pClient = own;
    m_bOwnClient = true;
    m_pClient->Search(kSearchAll, kSearchMx);
    return BV_OK;
}

int32_t CDlnaPlay::Uninit()
{
    if (m_bOwnClient) {
        m_pClient->Stop();
        delete m_pClient;
        m_pClient = nullptr;
        m_bOwnClient = false;
    }
    return BV_OK;
}

int32_t CDlnaPlay::Search()
{
    if (!m_pClient)
        return BV_ERR_STATE;
    m_pClient->Search(kSearchAll, kSearchMx);
    return BV_OK;
}

int32_t CDlnaPlay::SearchAt(const std::string& strAddr)
{
    if (!m_pClient)
        return BV_ERR_STATE;
    m_pClient->SearchTo(strAddr, kSearchAll, kSearchMx);
    return BV_OK;
}

int32_t CDlnaPlay::ListRenderers(std::vector<std::string>& list)
{
    if (!m_pClient)
        return BV_ERR_NOTHANDLED;
    for (const auto& it : m_pClient->GetDevices()) {
        const SsdpDevice& dev = it.second;
        // Matched without the version at the end, so ":1" and ":2" of the service both pass.
        if (dev.strSt.find("urn:schemas-upnp-org:service:AVTransport") == std::string::npos)
            continue;
        // Renderers on this machine (our own among them) are left out.
        if (!m_strLocalIp.empty() && DlnaUrlHost(dev.strLocation) == m_strLocalIp)
            continue;
        list.push_back(dev.strLocation);
    }
    return BV_OK;
}

int32_t CDlnaPlay::SetUri(const std::string& strControlUrl, const std::string& strLink, const char* szTitle)
{
    // BuildActionBody takes a single argument, so the title reaches BuildDidl through this member
    // and has to be set before the body is built.
    m_strTitle = szTitle ? szTitle : kDefaultTitle;
    std::string body = BuildActionBody("SetAVTransportURI", strLink.c_str());
    if (body.empty())
        return BV_ERR_NOTHANDLED;
    return SendAction(strControlUrl, "SetAVTransportURI", body, nullptr);
}

int32_t CDlnaPlay::Send(const std::string& strControlUrl, const std::string& strAction, const char* szArg)
{
    std::string body = BuildActionBody(strAction, szArg);
    if (body.empty())
        return BV_ERR_NOTHANDLED;
    return SendAction(strControlUrl, strAction, body, nullptr);
}

int32_t CDlnaPlay::Play(const std::string& strControlUrl)
{
    return Send(strControlUrl, "Play", nullptr);
}

int32_t CDlnaPlay::Seek(const std::string& strControlUrl, int64_t nPosMs)
{
    // Whole seconds only, with negative positions taken as the start: 3725999 ms gives 3725 s,
    // which prints as "01:02:05".
    int64_t s = nPosMs < 0 ? 0 : nPosMs / 1000;
    char target[48];
    std::snprintf(target, sizeof(target), "%02lld:%02d:%02d", (long long)(s / 3600), int((s % 3600) / 60),
                  int(s % 60));
    return Send(strControlUrl, "Seek", target);
}

int32_t CDlnaPlay::Stop(const std::string& strControlUrl)
{
    return Send(strControlUrl, "Stop", nullptr);
}

std::string CDlnaPlay::Action(const std::string& strControlUrl, const std::string& strAction, const char* szArg)
{
    std::string body = BuildActionBody(strAction, szArg);
    if (body.empty())
        return std::string();
    // The result code is dropped here. The text is empty when no answer came, but a renderer's
    // error answer is returned like any other.
    std::string answer;
    SendAction(strControlUrl, strAction, body, &answer);
    return answer;
}

std::string CDlnaPlay::BuildDidl(const std::string& strTitle, const std::string& strLink)
{
    // Title and link are escaped inside the DIDL text, which is escaped again as a whole.
    std::string didl =
        "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">\r\n"
        "<item id=\"1\" parentID=\"-1\" restricted=\"1\">\r\n"
        "<dc:title>" +
        XmlEscape(strTitle) +
        "</dc:title>\r\n"
        "<upnp:class>object.item.videoItem</upnp:class>\r\n"
        "<res protocolInfo=\"" +
        ProtocolInfo(strLink) + "\">" + XmlEscape(strLink) +
        "</res>\r\n"
        "</item>\r\n"
        "</DIDL-Lite>\r\n";
    // The second escape lets the whole DIDL document travel as text inside CurrentURIMetaData. A
    // title "A & B" is "A &amp; B" in the DIDL and "A &amp;amp; B" in the result.
    return XmlEscape(didl);
}

// Builds the SOAP envelope for one action. An empty string means a URI action without a usable
// link, which callers report without posting. An action with no branch below carries only the
// InstanceID, and szArg is ignored for it.
std::string CDlnaPlay::BuildActionBody(const std::string& strAction, const char* szArg)
{
    std::string args;
    if (strAction == "SetAVTransportURI") {
        if (!szArg)
            return std::string();
        std::string link = szArg;
        // The "http" prefix covers https too. Everything else is taken as a local path, which
        // needs a host to serve it.
        if (link.compare(0, 4, "http") != 0) {
            if (!m_pHost || link.empty())
                return std::string();
            {
                // The host lock covers just the handover of the path and is released before the
                // link is built.
                CDlnaHostLock lock(m_pHost);
                m_pHost->SetDlnaFile(link);
            }
            size_t slash = link.find_last_of('/');
            if (slash == std::string::npos)
                slash = link.find_last_of('\\');
            // The file name is kept in the link so that ProtocolInfo can read its extension:
            // "/media/a b.mp4" ends up as "/dlna/a%20b.mp4".
            std::string name = slash == std::string::npos ? link : link.substr(slash + 1);
            link = "http://" + m_strLocalIp + ":" + std::to_string(m_nFilePort) + "/dlna/" + EscapeSegment(name);
        }
        args = "<CurrentURI>" + XmlEscape(link) + "</CurrentURI>\r\n" + "<CurrentURIMetaData>" +
               BuildDidl(m_strTitle, link) + "</CurrentURIMetaData>\r\n";
    } else if (strAction == "Play") {
        args = "<Speed>1</Speed>\r\n";
    } else if (strAction == "Seek") {
        args = std::string("<Unit>REL_TIME</Unit>\r\n<Target>") + (szArg ? szArg : "") + "</Target>\r\n";
    }
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n") +
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"\r\n" +
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n" + "<s:Body>\r\n" + "<u:" +
           strAction + " xmlns:u=\"" + kAVTransportType + "\">\r\n" + "<InstanceID>0</InstanceID>\r\n" + args +
           "</u:" + strAction + ">\r\n" + "</s:Body>\r\n" + "</s:Envelope>\r\n";
}

int32_t CDlnaPlay::SendAction(const std::string& strControlUrl, const std::string& strAction,
                              const std::string& strBody, std::string* pAnswer)
{
    if (strControlUrl.size() <= 9)
        return BV_ERR_FAILED;
    size_t slash = strControlUrl.find('/', 8);
    std::string base = slash == std::string::npos ? strControlUrl : strControlUrl.substr(0, slash);
    std::string path = slash == std::string::npos ? strControlUrl : strControlUrl.substr(slash);
    if (!IsHttpUrl(base))
        return BV_ERR_FAILED;
    httplib::Client cli(base);
    if (!cli.is_valid())
        return BV_ERR_FAILED;
    cli.set_connection_timeout(kConnectTimeoutS, 0);
    cli.set_read_timeout(kReadTimeoutS, 0);
    cli.enable_server_certificate_verification(true);
    cli.set_tcp_nodelay(true);
    // UPnP wants the SOAPAction value in double quotes, as service type, "#" and action name.
    httplib::Headers headers = {{"SOAPAction", "\"" + std::string(kAVTransportType) + "#" + strAction + "\""}};
    auto res = cli.Post(path.c_str(), headers, strBody, "text/xml; charset=\"utf-8\"");
    // Cleared once the post has returned, so a failed exchange leaves no old answer behind. The
    // earlier exits for a bad URL do not touch it.
    m_strLastAnswer.clear();
    if (!res)
        return BV_ERR_FAILED;
    // Stored before the status is checked, so the body of a refused action can still be read
    // through GetLastAnswer.
    m_strLastAnswer = res->body;
    if (pAnswer)
        *pAnswer = res->body;
    return res->status == 200 ? BV_OK : BV_ERR_FAILED;
}
