// The one place every cpp-httplib client of the media layer is made: TLS
// verification against the CA-file setting, the instance's proxy, time-outs,
// and the credentials a URL carries, applied alike for every request.
#pragma once

#include <memory>
#include <string>

class CBaseInst;
namespace httplib {
class Client;
}

struct BVHttpClientSetup
{
    int nConnectS = 3;
    int nReadS = 0;      // 0: the library's default
    int nWriteS = 0;
    bool bKeepAlive = false;
    bool bProxy = true;  // the instance's proxy, when it has one
};

// A client for strHost (scheme, host and port), or null when strHost is not
// http(s). Redirects are never followed by the client itself.
std::unique_ptr<httplib::Client> MakeHttpClient(const std::string& strHost, CBaseInst* pInst,
                                                const BVHttpClientSetup& setup);
// The instance's proxy: its text "host:port" split at the first ':' (a port
// of its own when the text has none). False without an instance or proxy.
bool InstanceProxy(CBaseInst* pInst, std::string& strHost, int& nPort);
// Credentials for a request of strUrl: the user and password written in the
// URL (strUrl then loses them; http stays http), else the configured pair for
// a URL under the cloud base over https. False when there are none.
bool UrlCredentials(std::string& strUrl, std::string& strUser, std::string& strPass);
