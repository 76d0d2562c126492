// Downloader over the libcurl easy interface: streams a byte range to the
// receiver (Open) and fetches whole bodies (Down). One easy handle per host,
// reused between requests. Only http and https, at most 10 redirects, TLS
// peer and host verification on.
#pragma once

#include "media/net/CDownHttpBase.h"

#include <cstddef>
#include <cstdint>
#include <string>

typedef void CURL;
struct curl_slist;

class CDownHttpCurl : public CDownHttpBase
{
public:
    CDownHttpCurl(CBaseInst* pInst, IBVData* pSink);
    ~CDownHttpCurl() override;

    int32_t Open(const char* pUrl, void* pIgnored, int64_t nStart, int64_t nEnd, uint32_t nFlags) override;
    std::string Down(const char* pUrl, const char* pHeads = nullptr, int64_t* pLength = nullptr) override;
    // Handler of every block of an Open transfer: n accepted, anything else aborts.
    virtual size_t OnWrite(const uint8_t* pData, size_t nSize, size_t nCount);
    // Makes and prepares a new handle (an old one is cleaned up first).
    virtual int32_t InitCurl();

    static size_t OnCurlWrite(char* pData, size_t nSize, size_t nCount, void* pUser);
    static size_t OnCurlBody(char* pData, size_t nSize, size_t nCount, void* pUser);

protected:
    struct WriteState
    {
        int64_t nLength = 0;    // length announced by the server
        int64_t nReceived = 0;  // bytes taken by the body callback
        int32_t nStart = 0;     // ms tick of the transfer start
        CURL* pCurl = nullptr;
        CDownHttpCurl* pOwner = nullptr;
    };

    void CleanCurl();
    // A fresh handle with the common options (an old one is cleaned up).
    bool NewHandle();
    // Options every handle carries: protocols, redirects, TLS, time-outs, stop checks.
    void ApplyCommon(CURL* pCurl);
    // Referer and User-Agent by the site rules 1..nLastRule.
    void ApplySiteRules(int nLastRule);
    void ApplyProxy();
    // Body of a whole-body request, empty for a failed one; the handle must be set up.
    std::string PerformBody();

    static int OnCurlProgress(void* pUser, int64_t, int64_t, int64_t, int64_t);
    static size_t OnCurlHeader(char* pData, size_t nSize, size_t nCount, void* pUser);

    CURL* m_pCurl;
    WriteState m_sWrite;
    std::string m_strPrevHost;
    std::string m_strUser;   // credentials the URL carried
    std::string m_strPass;
    bool m_bUrlCreds;
    bool m_bFirstBlock;
    std::string m_strRangeHead;  // Content-Range of the current answer
    bool m_bRangeHead;
    int64_t m_nLengthHead;       // its Content-Length: -1 absent, -2 not a length
    bool m_bBadAnswer;           // the answer did not fit the request
    char m_szError[256];
};
