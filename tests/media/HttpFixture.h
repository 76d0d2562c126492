// Loopback HTTP and HTTPS servers with the routes the downloader tests use.
#pragma once

#include "tests/media/DownTestKit.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace mediatest {

class HttpFixture
{
public:
    HttpFixture();
    ~HttpFixture();
    bool Start();
    std::string Url(const std::string& strPath) const { return m_srv.Url(strPath); }
    std::string TlsUrl(const std::string& strPath, const std::string& strUserInfo = "") const;
    std::string WrongTlsUrl(const std::string& strPath) const;
    // Headers of the last request to /head (and /auth on the TLS server).
    std::map<std::string, std::string> LastHead();
    std::string LastTarget();
    int LastRemotePort();
    void ArmStall() { m_bRelease = false; }
    void ReleaseStall() { m_bRelease = true; }
    const TlsFiles& Tls() const { return m_tls; }

    static constexpr int kFileSize = 100000;

private:
    void AddRoutes(httplib::Server& srv);
    void Record(const httplib::Request& req);

    testkit::LoopbackServer m_srv;
    TlsFiles m_tls;
    std::unique_ptr<httplib::SSLServer> m_pTls, m_pWrong;
    std::thread m_tTls, m_tWrong;
    int m_nTlsPort = 0, m_nWrongPort = 0;
    std::atomic<bool> m_bRelease{false};
    std::mutex m_mt;
    std::map<std::string, std::string> m_mapHead;
    std::string m_strTarget;
    int m_nRemotePort = 0;
};

}  // namespace mediatest
