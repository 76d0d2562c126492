/*
 * Sends SSDP searches and announcements through one socket and keeps a table of the devices heard,
 * keyed by their USN. Start needs an open socket and runs a receive thread that splits each text
 * into message and sender. Searches from others go to the callback on that thread, while replies
 * and announcements are parsed and recorded. The table is shared under m_mtxTable, so GetDevices
 * can hand out a copy while the thread keeps recording.
 */
#include "services/CSsdpClient.h"

#include <cstring>

#include "foundation/BVUtilTime.h"

namespace {
// Longest wait of one receive pass, so Stop is seen quickly.
constexpr int kRecvWaitMs = 50;
// Marks where the received text ends and the sender's address begins; text without it is handled
// with "unknown" as sender.
constexpr const char* kFromSep = "\r\nFrom: ";

// Blanks, tabs and the carriage return around a header value.
std::string TrimValue(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    // The carriage return is still there because OnMessage splits at line feeds only. For "
    // uuid:1\r", b is 1 and e is 6, which leaves the six characters "uuid:1".
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string JoinCrLf(std::initializer_list<std::string> lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += l + "\r\n";
    // The extra CRLF makes the blank line that ends the header block.
    return out + "\r\n";
}
}  // namespace

CSsdpClient::CSsdpClient(CSsdpCallback* pCallback) : m_pSocket(new CSsdpSocket()), m_pCallback(pCallback)
{
    m_strLocalIp = m_pSocket->GetLocalAddress();
}

CSsdpClient::~CSsdpClient()
{
    Stop();
}

bool CSsdpClient::Open()
{
    return m_pSocket->Open();
}

bool CSsdpClient::Start()
{
    // A joinable thread means it was started and not yet stopped; assigning over it would end the
    // program. After Stop it may be started again.
    if (!m_pSocket->IsOpen() || m_thread.joinable())
        return false;
    // Set before the thread exists, as ThreadProc tests it at once and would leave if it were
    // still false.
    m_bRunning = true;
    m_thread = std::thread([this] { ThreadProc(); });
    return true;
}

void CSsdpClient::Stop()
{
    // The thread sees the flag after its current receive pass or callback, then the join returns.
    // Never call this from the callback: the thread would be joining itself.
    m_bRunning = false;
    if (m_thread.joinable())
        m_thread.join();
}

bool CSsdpClient::SearchTo(const std::string& strAddr, const std::string& strTarget, int nMx)
{
    return m_pSocket->SendTo(BuildSearch(strTarget, nMx, true), strAddr, kSsdpPort);
}

bool CSsdpClient::Search(const std::string& strTarget, int nMx)
{
    return m_pSocket->Send(BuildSearch(strTarget, nMx, false));
}

bool CSsdpClient::Notify(const std::string& strUsn, const std::string& strLocation, const std::string& strServer,
                         const std::string& strNt)
{
    return m_pSocket->Send(BuildNotify(strUsn, strLocation, strServer, strNt));
}

bool CSsdpClient::SendRaw(const std::string& strText, const char* szAddr, int nPort)
{
    if (szAddr)
        return m_pSocket->SendTo(strText, szAddr, nPort);
    return m_pSocket->Send(strText);
}

std::map<std::string, SsdpDevice> CSsdpClient::GetDevices() const
{
    std::lock_guard<std::mutex> lock(m_mtxTable);
    std::map<std::string, SsdpDevice> out;
    for (const auto& it : m_mapDevices)
        out.emplace(it.first, it.second.dev);
    return out;
}

void CSsdpClient::ThreadProc()
{
    SetThreadName("bvSsdpRecv");
    while (m_bRunning) {
        std::string got = m_pSocket->Recv(kRecvWaitMs);
        if (!got.empty()) {
            size_t sep = got.find(kFromSep);
            if (sep == std::string::npos)
                OnMessage(got, "unknown");
            else
                OnMessage(got.substr(0, sep), got.substr(sep + std::strlen(kFromSep)));
        } else if (m_pCallback) {
            // The first idle pass counts as due: the clock may read anything at start.
            if (!m_bIdleCalled || TickSince(m_nLastIdle) >= kIdleMs) {
                // Reached only when a receive pass brought nothing, and then at most once per
                // kIdleMs. The null address tells the callback that this is the idle call and not
                // a search from a peer.
                m_bIdleCalled = true;
                m_nLastIdle = GetTickMs();
                m_pCallback->OnSsdpMessage("M-SEARCH", nullptr, kSsdpPort);
            }
        }
    }
}

void CSsdpClient::OnMessage(const std::string& strMsg, const std::string& strFrom)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    // "A\r\nB\r\n" gives "A\r" and "B\r"; the empty rest after the last line feed is dropped like
    // other blank lines.
    while (pos <= strMsg.size()) {
        size_t nl = strMsg.find('\n', pos);
        std::string line = strMsg.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!line.empty() && line != "\r")
            lines.push_back(line);
        if (nl == std::string::npos)
            break;
        pos = nl + 1;
    }
    if (lines.empty())
        return;
    const std::string& start = lines.front();
    // Must come before the HTTP/1.1 test, because the start line of a search, "M-SEARCH *
    // HTTP/1.1", contains that text too.
    if (start.find("M-SEARCH") != std::string::npos) {
        if (m_pCallback)
            m_pCallback->OnSsdpMessage("M-SEARCH", strFrom.c_str(), kSsdpPort);
        return;
    }
    if (start.find("NOTIFY") == std::string::npos && start.find("HTTP/1.1") == std::string::npos)
        return;
    SsdpDevice dev;
    ParseHeaders(lines, dev);
    // The USN is the table key, so a message without one cannot be stored.
    if (!dev.strUsn.empty())
        Record(dev);
}

// m_mapAge maps rising sequence numbers to USNs, so its first entry is the device not heard from
// for longest. With A at 1 and B at 2, hearing A again moves it to 3, and B is the next to go when
// the table is full.
void CSsdpClient::Record(const SsdpDevice& dev)
{
    std::lock_guard<std::mutex> lock(m_mtxTable);
    auto it = m_mapDevices.find(dev.strUsn);
    if (it != m_mapDevices.end()) {
        // The old number must go before a new one is given, or a later eviction would find it and
        // remove a device heard from recently.
        m_mapAge.erase(it->second.nSeq);
        it->second.dev = dev;
        it->second.nSeq = ++m_nSeq;
    } else {
        // Room is made before the insert, so the table does not grow beyond kMaxDevices.
        while (m_mapDevices.size() >= kMaxDevices && !m_mapAge.empty()) {
            m_mapDevices.erase(m_mapAge.begin()->second);
            m_mapAge.erase(m_mapAge.begin());
        }
        it = m_mapDevices.emplace(dev.strUsn, Entry{dev, ++m_nSeq}).first;
    }
    m_mapAge.emplace(it->second.nSeq, dev.strUsn);
}

void CSsdpClient::ParseHeaders(const std::vector<std::string>& lines, SsdpDevice& dev)
{
    // Names match only in the spellings listed, and other headers are ignored. ST from search
    // replies and NT from announcements fill the same field; if a field occurs twice, the later
    // line wins.
    static const std::map<std::string, std::string SsdpDevice::*> kFields = {
        {"USN", &SsdpDevice::strUsn},
        {"Usn", &SsdpDevice::strUsn},
        {"usn", &SsdpDevice::strUsn},
        {"LOCATION", &SsdpDevice::strLocation},
        {"Location", &SsdpDevice::strLocation},
        {"location", &SsdpDevice::strLocation},
        {"SERVER", &SsdpDevice::strServer},
        {"Server", &SsdpDevice::strServer},
        {"server", &SsdpDevice::strServer},
        {"ST", &SsdpDevice::strSt},
        {"NT", &SsdpDevice::strSt},
        {"CACHE-CONTROL", &SsdpDevice::strCacheControl},
        {"Cache-Control", &SsdpDevice::strCacheControl},
        {"DATE", &SsdpDevice::strDate},
        {"Date", &SsdpDevice::strDate},
        {"date", &SsdpDevice::strDate},
        {"EXT", &SsdpDevice::strExt},
        {"Ext", &SsdpDevice::strExt},
        {"ext", &SsdpDevice::strExt},
        {"HOST", &SsdpDevice::strHost},
        {"Host", &SsdpDevice::strHost},
        {"host", &SsdpDevice::strHost},
    };
    for (const std::string& line : lines) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        auto it = kFields.find(line.substr(0, colon));
        if (it != kFields.end())
            dev.*(it->second) = TrimValue(line.substr(colon + 1));
    }
}

std::string CSsdpClient::BuildSearch(const std::string& strTarget, int nMx, bool bUnicast)
{
    return JoinCrLf({"M-SEARCH * HTTP/1.1",
                     std::string("HOST: ") + (bUnicast ? m_strLocalIp : std::string(kSsdpGroup)) + ":1900",
                     "MAN: \"ssdp:discover\"", "MX: " + std::to_string(nMx), "ST: " + strTarget,
                     "USER-AGENT: CSsdpClient/1.0"});
}

std::string CSsdpClient::BuildNotify(const std::string& strUsn, const std::string& strLocation,
                                     const std::string& strServer, const std::string& strNt)
{
    // The max-age of 1800 seconds means the announcement holds for 30 minutes, so it has to be
    // sent again within that time.
    return JoinCrLf({"NOTIFY * HTTP/1.1", "HOST: 239.255.255.250:1900", "CACHE-CONTROL: max-age=1800",
                     "LOCATION: " + strLocation, "SERVER: " + strServer, "NT: " + strNt, "NTS: ssdp:alive",
                     "USN: " + strUsn});
}
