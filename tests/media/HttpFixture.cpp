#include "tests/media/HttpFixture.h"

#include <unistd.h>

namespace mediatest {

HttpFixture::HttpFixture() {}

// The stall is released first, since a handler still waiting in /stall would hold up the shutdown.
// The null and joinable checks cover a Start() that was never called or gave up early. Both
// threads must be joined here, because destroying a joinable std::thread terminates the process.
HttpFixture::~HttpFixture()
{
    m_bRelease = true;
    for (auto* p : {m_pTls.get(), m_pWrong.get()})
        if (p != nullptr)
            p->stop();
    if (m_tTls.joinable())
        m_tTls.join();
    if (m_tWrong.joinable())
        m_tWrong.join();
    m_srv.Stop();
}

// Replaces the details of the previous request. Of a header sent twice one value remains, and the
// map compares names case-sensitively, so a test must look them up in the spelling the client
// sent.
void HttpFixture::Record(const httplib::Request& req)
{
    std::lock_guard<std::mutex> lock(m_mt);
    m_mapHead.clear();
    for (auto& kv : req.headers)
        m_mapHead[kv.first] = kv.second;
    m_strTarget = req.target;
    m_nRemotePort = req.remote_port;
}

std::map<std::string, std::string> HttpFixture::LastHead()
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_mapHead;
}

std::string HttpFixture::LastTarget()
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_strTarget;
}

int HttpFixture::LastRemotePort()
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_nRemotePort;
}

void HttpFixture::AddRoutes(httplib::Server& srv)
{
    // Static, so the content is built once for all three servers and the lambdas can use it
    // without capturing it.
    static const std::string s_strFile = Pattern(kFileSize);
    srv.Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(s_strFile, "application/octet-stream");
    });
    srv.Get("/k1", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(s_strFile.substr(0, 1000), "application/octet-stream");
    });
    srv.Get("/head", [this](const httplib::Request& req, httplib::Response& res) {
        Record(req);
        res.set_content("head seen", "text/plain");
    });
    // Checks no credentials: it answers 5000 bytes to anyone, and the test inspects the recorded
    // headers instead.
    srv.Get("/auth", [this](const httplib::Request& req, httplib::Response& res) {
        Record(req);
        res.set_content(s_strFile.substr(0, 5000), "application/octet-stream");
    });
    srv.Get("/redir", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file", 302); });
    // Leads to /head, so the request made after the redirect is the one recorded.
    srv.Get("/redir301", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/head", 301); });
    // Redirects to itself, so only the client's own redirect limit ends the chain.
    srv.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    srv.Get("/404body", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    srv.Get("/404empty", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    srv.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    srv.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
        // The offset counts the bytes already written: calls at 0, 1000 and 2000 send data and the
        // call at 3000 finishes. The client gets 3000 bytes without a Content-Length.
        res.set_chunked_content_provider("application/octet-stream", [](size_t off, httplib::DataSink& sink) {
            if (off >= 3000) {
                sink.done();
                return true;
            }
            sink.write(s_strFile.data() + off, 1000);
            return true;
        });
    });
    srv.Get("/tiny", [](const httplib::Request&, httplib::Response& res) {
        // Two chunks of 10 bytes, 20 in all, so each piece is very small.
        res.set_chunked_content_provider("application/octet-stream", [](size_t off, httplib::DataSink& sink) {
            if (off >= 20) {
                sink.done();
                return true;
            }
            sink.write(s_strFile.data() + off, 10);
            return true;
        });
    });
    srv.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
        // Announces 100000 bytes but sends 1000. The next call waits for the release, for about 30
        // seconds at most, and then returns false, which drops the connection with the body
        // incomplete.
        res.set_content_provider(kFileSize, "application/octet-stream",
                                 [this](size_t off, size_t, httplib::DataSink& sink) {
                                     if (off == 0) {
                                         sink.write(s_strFile.data(), 1000);
                                         return true;
                                     }
                                     // Stalls until released (bounded so a broken test still ends).
                                     for (int i = 0; i < 3000 && !m_bRelease.load(); ++i)
                                         usleep(10000);
                                     return false;
                                 });
    });
    // Puts the received content type before the body, so one answer shows both.
    srv.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
    });
    srv.Post("/fail", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("server error page", "text/plain");
    });
}

// Gives up before creating the TLS servers if the certificates were not made. A false result may
// leave the plain server running, which the destructor stops.
bool HttpFixture::Start()
{
    AddRoutes(m_srv.Http());
    if (!m_srv.Start() || !m_tls.bOk)
        return false;
    m_pTls.reset(new httplib::SSLServer(m_tls.strCert.c_str(), m_tls.strKey.c_str()));
    m_pWrong.reset(new httplib::SSLServer(m_tls.strWrongCert.c_str(), m_tls.strWrongKey.c_str()));
    AddRoutes(*m_pTls);
    AddRoutes(*m_pWrong);
    // Binding here, before the threads start, makes the port numbers known to TlsUrl() and
    // WrongTlsUrl() as soon as Start() returns.
    m_nTlsPort = m_pTls->bind_to_any_port("127.0.0.1");
    m_nWrongPort = m_pWrong->bind_to_any_port("127.0.0.1");
    if (m_nTlsPort <= 0 || m_nWrongPort <= 0)
        return false;
    m_tTls = std::thread([this] { m_pTls->listen_after_bind(); });
    m_tWrong = std::thread([this] { m_pWrong->listen_after_bind(); });
    // A started thread is not yet a listening server, so wait until both report that they run.
    return testkit::WaitFor([this] { return m_pTls->is_running() && m_pWrong->is_running(); }, 1000);
}

std::string HttpFixture::TlsUrl(const std::string& strPath, const std::string& strUserInfo) const
{
    return "https://" + (strUserInfo.empty() ? "" : strUserInfo + "@") + "127.0.0.1:" + std::to_string(m_nTlsPort) +
           strPath;
}

std::string HttpFixture::WrongTlsUrl(const std::string& strPath) const
{
    return "https://127.0.0.1:" + std::to_string(m_nWrongPort) + strPath;
}

}  // namespace mediatest
