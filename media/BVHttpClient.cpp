/*
 * Builds httplib clients with shared rules for TLS, timeouts and proxy, and takes a login out of a
 * URL. MakeHttpClient gives the caller a client to own, or null for an unusable address, and asks
 * InstanceProxy only when the setup wants a proxy. UrlCredentials stands apart: it edits the URL
 * in place and hands back user and password.
 */
#include "media/BVHttpClient.h"

#include "foundation/BVSettings.h"
#include "foundation/BVUtilText.h"
#include "foundation/CBaseInst.h"
#include "media/BVSiteRules.h"

#include <httplib.h>

#include <cstdlib>

bool InstanceProxy(CBaseInst* pInst, std::string& strHost, int& nPort)
{
    if (pInst == nullptr || pInst->m_strProxyHost.empty())
        return false;
    strHost = pInst->m_strProxyHost;
    nPort = pInst->m_nProxyPort;
    // A port written in the host text wins over m_nProxyPort: "myproxy:3128" gives host "myproxy"
    // and port 3128. A text of just ":3128" leaves no host and counts as no proxy.
    size_t nColon = strHost.find(':');
    if (nColon != std::string::npos) {
        nPort = atoi(strHost.c_str() + nColon + 1);
        strHost.erase(nColon);
    }
    return !strHost.empty();
}

std::unique_ptr<httplib::Client> MakeHttpClient(const std::string& strHost, CBaseInst* pInst,
                                                const BVHttpClientSetup& setup)
{
    if (!IsHttpUrl(strHost))
        return nullptr;
    std::unique_ptr<httplib::Client> pCli(new httplib::Client(strHost, std::string(), std::string()));
    if (!pCli->is_valid())
        return nullptr;
    pCli->set_keep_alive(setup.bKeepAlive);
    // A redirect comes back to the caller as the answer instead of being followed.
    pCli->set_follow_location(false);
    pCli->enable_server_certificate_verification(true);
    std::string strCa = TlsCaFile();
    if (!strCa.empty())
        pCli->set_ca_cert_path(strCa);
    pCli->set_connection_timeout(setup.nConnectS, 0);
    // Zero or less keeps the library's own read and write limits.
    if (setup.nReadS > 0)
        pCli->set_read_timeout(setup.nReadS, 0);
    if (setup.nWriteS > 0)
        pCli->set_write_timeout(setup.nWriteS, 0);
    std::string strProxy;
    int nPort = 0;
    if (setup.bProxy && InstanceProxy(pInst, strProxy, nPort))
        pCli->set_proxy(strProxy, nPort);
    return pCli;
}

bool UrlCredentials(std::string& strUrl, std::string& strUser, std::string& strPass)
{
    size_t nScheme = strUrl.find("://");
    if (nScheme != std::string::npos) {
        // Only an '@' inside the authority carries credentials.
        size_t nAuth = nScheme + 3;
        size_t nAuthEnd = strUrl.find_first_of("/?#", nAuth);
        if (nAuthEnd == std::string::npos)
            nAuthEnd = strUrl.size();
        // The last '@' ends the login, so a password may hold one: "u:p@q@host" gives user "u",
        // password "p@q" and leaves "host". The text is taken as it stands, without percent
        // decoding.
        size_t nAt = strUrl.rfind('@', nAuthEnd);
        if (nAt != std::string::npos && nAt >= nAuth) {
            std::string strInfo = strUrl.substr(nAuth, nAt - nAuth);
            size_t nColon = strInfo.find(':');
            strUser = strInfo.substr(0, nColon);
            strPass = nColon == std::string::npos ? std::string() : strInfo.substr(nColon + 1);
            strUrl.erase(nAuth, nAt + 1 - nAuth);
            return true;
        }
    }
    // The stored login goes only with https addresses under the cloud base. The result is true
    // even when both settings are empty.
    if (strUrl.compare(0, 8, "https://") == 0 && UrlUnderBase(strUrl, CloudApiBase())) {
        strUser = GetSetting("down_default_user", "");
        strPass = GetSetting("down_default_password", "");
        return true;
    }
    return false;
}
