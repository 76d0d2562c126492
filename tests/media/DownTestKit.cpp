/*
 * Supplies the downloader tests with both ends of a transfer: a sink that keeps a copy of every
 * non-null record, and a bare socket server that sends back whatever string its handler returns.
 * The sink and the log capture append under a mutex, so tests can query them while another thread
 * is still delivering. The server works one connection at a time on its own thread and stores each
 * request head before asking the handler for the answer. Certificate files and environment
 * settings belong to objects whose constructor sets them up, so a test holds them for as long as
 * it needs them.
 */
#include "tests/media/DownTestKit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace mediatest {

// Copies the payload and the URL into the event, so the record stays readable after the downloader
// reuses its buffers. A null record is accepted and leaves no event.
int32_t RecordSink::OnData(BVDownData* pData)
{
    if (pData == nullptr)
        return BV_OK;
    DownEvent ev;
    if (pData->pData != nullptr && pData->nSize > 0)
        ev.strData.assign((const char*)pData->pData, (size_t)pData->nSize);
    ev.nPos = pData->nPos;
    ev.nTotal = pData->nTotal;
    ev.nFlags = pData->nFlags;
    ev.strUrl = pData->pUrl != nullptr ? pData->pUrl : "";
    ev.nCode = pData->nCode;
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_lstEvent.push_back(ev);
    }
    // Called after the lock is released, because a handler may query this sink and the mutex is
    // not recursive. The current record is already in the list by then.
    return fnAnswer ? fnAnswer(*pData) : BV_OK;
}

std::vector<DownEvent> RecordSink::Events()
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_lstEvent;
}

// Joins the payloads in arrival order and leaves gaps to Contiguous(). Records without data are
// skipped, so *pFirstPos comes from the first one that has some and stays untouched if there is
// none.
std::string RecordSink::Bytes(int64_t* pFirstPos)
{
    std::string s;
    bool bFirst = true;
    for (const DownEvent& ev : Events()) {
        if (ev.strData.empty())
            continue;
        if (bFirst && pFirstPos != nullptr)
            *pFirstPos = ev.nPos;
        bFirst = false;
        s += ev.strData;
    }
    return s;
}

// Each block must start where the last one ended: after 5000 bytes at 60000 the next must be at
// 65000. The first block may start anywhere, and a list without data counts as contiguous.
bool RecordSink::Contiguous()
{
    int64_t nNext = -1;
    for (const DownEvent& ev : Events()) {
        if (ev.strData.empty())
            continue;
        if (nNext >= 0 && ev.nPos != nNext)
            return false;
        nNext = ev.nPos + (int64_t)ev.strData.size();
    }
    return true;
}

// A result of 0 means either that the last record had no flags or that nothing was recorded.
uint32_t RecordSink::LastFlags()
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_lstEvent.empty() ? 0 : m_lstEvent.back().nFlags;
}

// With several bits in nFlag, a record that has at least one of them counts once.
int RecordSink::Count(uint32_t nFlag)
{
    int n = 0;
    for (const DownEvent& ev : Events())
        n += (ev.nFlags & nFlag) != 0;
    return n;
}

void RecordSink::Clear()
{
    std::lock_guard<std::mutex> lock(m_mt);
    m_lstEvent.clear();
}

LogCapture::LogCapture()
{
    SetLogView(this);
}

// Clears the view instead of putting an earlier one back, so two captures must not overlap.
LogCapture::~LogCapture()
{
    SetLogView(nullptr);
}

int32_t LogCapture::AppendLine(const char* szLine)
{
    std::lock_guard<std::mutex> lock(m_mt);
    m_lstLine.push_back(szLine);
    return 0;
}

bool LogCapture::Has(const std::string& strPart)
{
    return All().find(strPart) != std::string::npos;
}

// The newline after each line keeps Has() from matching text that spans two lines, unless the
// searched part itself contains a newline.
std::string LogCapture::All()
{
    std::lock_guard<std::mutex> lock(m_mt);
    std::string s;
    for (const std::string& l : m_lstLine)
        s += l + "\n";
    return s;
}

// pUser must point to a LogCapture, since it is cast without a check. Messages with other ids are
// ignored.
int32_t CaptureInstLog(void* pUser, uint32_t nId, int32_t, int64_t, void* pPtr)
{
    if (nId == BV_MSG_LOGLINE && pPtr != nullptr)
        static_cast<LogCapture*>(pUser)->AppendLine(static_cast<const char*>(pPtr));
    return 0;
}

RawServer::RawServer(std::function<std::string(const std::string&)> fnAnswer) : m_fnAnswer(std::move(fnAnswer))
{
    m_nFd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(m_nFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back. If a
    // step fails, m_nPort stays 0.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    if (bind(m_nFd, (sockaddr*)&a, sizeof(a)) == 0 && listen(m_nFd, 16) == 0 &&
        getsockname(m_nFd, (sockaddr*)&a, &n) == 0)
        m_nPort = ntohs(a.sin_port);
    // Started last, because Loop() uses the socket at once.
    m_thread = std::thread([this] { Loop(); });
}

// Both flags are set before the join: one ends the loop, the other frees a handler that waits on
// Released(). The socket is closed only after the thread that polls it has ended.
RawServer::~RawServer()
{
    m_bStop = true;
    m_bRelease = true;
    if (m_thread.joinable())
        m_thread.join();
    close(m_nFd);
}

std::string RawServer::Url(const std::string& strPath) const
{
    return "http://127.0.0.1:" + std::to_string(m_nPort) + strPath;
}

std::vector<std::string> RawServer::Heads()
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_lstHead;
}

void RawServer::Loop()
{
    while (!m_bStop.load()) {
        pollfd p{m_nFd, POLLIN, 0};
        // The 50 ms limit lets an idle loop notice m_bStop.
        if (poll(&p, 1, 50) <= 0)
            continue;
        int c = accept(m_nFd, nullptr, nullptr);
        if (c < 0)
            continue;
        std::string strHead;
        char buf[4096];
        // The whole head is searched each time, as the blank line may be split over two reads.
        // After 2 seconds of silence or a closed connection, the handler gets what has arrived so
        // far.
        while (strHead.find("\r\n\r\n") == std::string::npos) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 2000) <= 0)
                break;
            ssize_t n = recv(c, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            strHead.append(buf, (size_t)n);
        }
        {
            std::lock_guard<std::mutex> lock(m_mt);
            m_lstHead.push_back(strHead);
        }
        // Runs without the lock, so Heads() still works while the handler blocks.
        std::string strOut = m_fnAnswer(strHead);
        size_t nSent = 0;
        while (nSent < strOut.size()) {
            // MSG_NOSIGNAL turns a connection closed by the client into an error return; SIGPIPE
            // would end the test process.
            ssize_t n = send(c, strOut.data() + nSent, strOut.size() - nSent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            nSent += (size_t)n;
        }
        close(c);
    }
}

TlsFiles::TlsFiles()
{
    const std::string d = dir.Path();
    strCa = d + "/ca.pem";
    strCert = d + "/server.pem";
    strKey = d + "/server.key";
    strWrongCert = d + "/wrong.pem";
    strWrongKey = d + "/wrong.key";
    std::string q = " >/dev/null 2>&1";
    // The steps are chained with &&, so bOk is true only if every one succeeded. Both server
    // certificates are signed by the same CA, which leaves the host name as the reason to refuse
    // the wrong one.
    std::string cmd =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Olvar Test CA'" + q +
        " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ok.ext"
        " && printf 'subjectAltName=DNS:wrong.example\\nbasicConstraints=CA:FALSE\\n' > wrong.ext"
        " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1'" + q +
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -extfile ok.ext" + q +
        " && openssl req -newkey rsa:2048 -nodes -keyout wrong.key -out wrong.csr -subj '/CN=wrong.example'" + q +
        " && openssl x509 -req -in wrong.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out wrong.pem -days 2"
        " -extfile wrong.ext" + q;
    bOk = testkit::Run(cmd) == 0;
}

// m_bHad tells a variable that was unset from one that was set to an empty text, so the destructor
// can restore either state.
EnvGuard::EnvGuard(const char* szKey, const char* szValue) : m_strKey(szKey)
{
    const char* p = getenv(szKey);
    m_bHad = p != nullptr;
    m_strOld = p ? p : "";
    if (szValue != nullptr)
        setenv(szKey, szValue, 1);
    else
        unsetenv(szKey);
}

EnvGuard::~EnvGuard()
{
    if (m_bHad)
        setenv(m_strKey.c_str(), m_strOld.c_str(), 1);
    else
        unsetenv(m_strKey.c_str());
}

// The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0 but byte 256 is 1, so data
// shifted by 256 bytes does not compare equal.
std::string Pattern(size_t nLen)
{
    std::string s(nLen, 0);
    for (size_t i = 0; i < nLen; ++i)
        s[i] = char((i * 7 + i / 251) & 0xFF);
    return s;
}

}  // namespace mediatest
