// Downloader over cpp-httplib's client: whole bodies, POST, byte ranges into a
// buffer and streaming to a receiver. Redirects are handled here, never by
// the client: Open reports them to the receiver, the others follow up to 10.
#pragma once

#include "media/net/CDownHttpBase.h"

#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Client;
}

class CDownHttpLib : public CDownHttpBase
{
public:
    CDownHttpLib(CBaseInst* pInst, IBVData* pSink);
    ~CDownHttpLib() override;

    int32_t Open(const char* pUrl, void* pIgnored, int64_t nStart, int64_t nEnd, uint32_t nFlags) override;
    std::string Down(const char* pUrl, const char* pHeads = nullptr, int64_t* pLength = nullptr) override;
    // The answer body; empty when the request fails or answers 400 or more.
    std::string Post(const char* pUrl, const char* pHeads, const char* pBody) override;
    int32_t ReadRange(const char* pUrl, int64_t nStart, int64_t nEnd, uint8_t* pBuffer) override;
    // Also shuts the socket of a running request, from any thread.
    int32_t Stop() override;
    // Developer check, called by nothing: one fetch of the test URL of site 1.
    virtual int32_t SelfTest();

protected:
    std::unique_ptr<httplib::Client> MakeClient(const std::string& strHost, int nConnectS, bool bProxy);
    void DropClient();
    void ApplyCredentials(httplib::Client& cli, bool bUrlCreds, const std::string& strUser,
                          const std::string& strPass);
    std::string DownPass(const char* pUrl, const char* pHeads, int64_t* pLength, int nHops);
    int32_t ReadRangePass(const char* pUrl, int64_t nStart, int64_t nEnd, uint8_t* pBuffer, int nHops);

    std::unique_ptr<httplib::Client> m_pClient;
    BVMutex m_mtClient;     // Stop may come from another thread while the client changes
    bool m_bRedirect;
    std::string m_strPrevHost;
};
