/*
 * Fetches HTTP resources with one libcurl easy handle that is kept between requests to the same
 * host. In Open, OnCurlHeader notes what the answer says about itself, then OnCurlWrite passes
 * each body piece to OnWrite, which checks the answer on the first piece and delivers the bytes to
 * the receiver. In Down, OnCurlBody gathers the body in m_strBody and PerformBody returns it. The
 * callbacks run on the calling thread inside curl_easy_perform, and a stop from elsewhere is
 * noticed by polling ShouldStop. Options stay on a kept handle, so a request has to set or clear
 * again what an earlier one may have left.
 */
#include "media/net/CDownHttpCurl.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "media/net/BVHttpClient.h"
#include "media/net/BVSiteRules.h"

#include <curl/curl.h>

#include <cinttypes>
#include <climits>
#include <cstring>

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutS = 10;
constexpr long kDnsCacheS = 10;
constexpr long kResponseTimeoutS = 10;
constexpr int32_t kReuseMs = 10000;             // Down keeps a handle this long
constexpr int64_t kMaxBody = 0x7FFFFFFE;        // whole bodies stay below 2 GiB
constexpr int32_t kDefaultReadTimeoutMs = 20000;
// libcurl reads (and hands over) this much at a time instead of 16 KiB: a
// quarter of the delivery buffer, like the blocks of local files.
constexpr long kReceiveBuffer = BV_DOWN_CAPACITY / 4;

}  // namespace

CDownHttpCurl::CDownHttpCurl(CBaseInst* pInst, IBVData* pSink)
    : CDownHttpBase(pInst, pSink)
    , m_pCurl(nullptr)
    , m_bUrlCreds(false)
    , m_bFirstBlock(true)
    , m_bRangeHead(false)
    , m_nLengthHead(-1)
    , m_bBadAnswer(false)
{
    SetName("CDownHttpCurl");
    // libcurl counts these calls; the destructor makes the matching cleanup call.
    curl_global_init(CURL_GLOBAL_ALL);
    // The write callbacks get the address of m_sWrite, not of this object, and find their way back
    // through pOwner.
    m_sWrite.pOwner = this;
    m_szError[0] = 0;
}

CDownHttpCurl::~CDownHttpCurl()
{
    // The handle has to go before the global cleanup below.
    CleanCurl();
    curl_global_cleanup();
}

// Clears both copies of the handle pointer, since OnCurlBody uses the one in m_sWrite. Without a
// handle it does nothing harmful and may be called again.
void CDownHttpCurl::CleanCurl()
{
    if (m_pCurl != nullptr)
        curl_easy_cleanup(m_pCurl);
    m_pCurl = nullptr;
    m_sWrite.pCurl = nullptr;
}

void CDownHttpCurl::ApplyCommon(CURL* pCurl)
{
    curl_easy_setopt(pCurl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Limits where a redirect may lead, which the option above does not cover.
    curl_easy_setopt(pCurl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(pCurl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(pCurl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(pCurl, CURLOPT_SSL_VERIFYHOST, 2L);
    // With no file named, libcurl keeps its built-in choice of certificates.
    std::string strCa = TlsCaFile();
    if (!strCa.empty())
        curl_easy_setopt(pCurl, CURLOPT_CAINFO, strCa.c_str());
    curl_easy_setopt(pCurl, CURLOPT_TCP_KEEPIDLE, 300L);
    curl_easy_setopt(pCurl, CURLOPT_TCP_KEEPINTVL, 20L);
    // Keeps libcurl from using signals for its time-outs, which does not work in a program with
    // several threads.
    curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(pCurl, CURLOPT_DNS_CACHE_TIMEOUT, kDnsCacheS);
    curl_easy_setopt(pCurl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    // libcurl keeps this address and writes up to CURL_ERROR_SIZE (256) bytes there, so the array
    // must live as long as the handle.
    curl_easy_setopt(pCurl, CURLOPT_ERRORBUFFER, m_szError);
    curl_easy_setopt(pCurl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    // A stalled body ends after the read time-out; Stop and closing end it within a second.
    int32_t nReadMs = m_pBaseInst != nullptr ? m_pBaseInst->m_nReadTimeout : kDefaultReadTimeoutMs;
    curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The option counts whole seconds: 20000 ms gives 20, while 500 ms would give 0 and turn the
    // check off, hence the minimum of 1.
    curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_TIME, long(std::max(1, nReadMs / 1000)));
    curl_easy_setopt(pCurl, CURLOPT_XFERINFOFUNCTION, &CDownHttpCurl::OnCurlProgress);
    curl_easy_setopt(pCurl, CURLOPT_XFERINFODATA, this);
    // libcurl calls the progress function only while this is 0; without it a stop would go
    // unnoticed when no bytes arrive.
    curl_easy_setopt(pCurl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(pCurl, CURLOPT_HEADERFUNCTION, &CDownHttpCurl::OnCurlHeader);
    curl_easy_setopt(pCurl, CURLOPT_HEADERDATA, this);
}

// m_sWrite.pCurl is set even when no handle could be made, so it does not point to the one just
// freed.
bool CDownHttpCurl::NewHandle()
{
    CleanCurl();
    m_pCurl = curl_easy_init();
    m_sWrite.pCurl = m_pCurl;
    if (m_pCurl == nullptr)
        return false;
    ApplyCommon(m_pCurl);
    return true;
}

int32_t CDownHttpCurl::InitCurl()
{
    if (!NewHandle())
        return BV_ERR_FAILED;
    curl_easy_setopt(m_pCurl, CURLOPT_TCP_KEEPALIVE, 0L);
    // Bounds the wait for the server's answer, which the connect time-out no longer covers.
    curl_easy_setopt(m_pCurl, CURLOPT_SERVER_RESPONSE_TIMEOUT, kResponseTimeoutS);
    return BV_OK;
}

int CDownHttpCurl::OnCurlProgress(void* pUser, int64_t, int64_t, int64_t, int64_t)
{
    CDownHttpCurl* pThis = static_cast<CDownHttpCurl*>(pUser);
    // Any value but 0 makes libcurl abort the transfer.
    return pThis->ShouldStop() ? 1 : 0;
}

size_t CDownHttpCurl::OnCurlHeader(char* pData, size_t nSize, size_t nCount, void* pUser)
{
    CDownHttpCurl* pThis = static_cast<CDownHttpCurl*>(pUser);
    size_t n = nSize * nCount;
    // The line comes without a closing zero, so it is copied before the text functions below see
    // it.
    std::string strLine(pData, n);
    if (strLine.compare(0, 5, "HTTP/") == 0) {
        // A new response (after a redirect, too): forget what the previous one said.
        pThis->m_bRangeHead = false;
        pThis->m_nLengthHead = -1;
    } else if (strncasecmp(strLine.c_str(), "Content-Range:", 14) == 0) {
        // The value keeps its leading space and line ending. The text is not cleared for a new
        // answer; m_bRangeHead tells whether it belongs to the current one.
        pThis->m_strRangeHead = strLine.substr(14);
        pThis->m_bRangeHead = true;
    } else if (strncasecmp(strLine.c_str(), "Content-Length:", 15) == 0) {
        pThis->m_nLengthHead = ParseLength(strLine.c_str() + 15);
    }
    return n;
}

// Both branches set the option, since a proxy from an earlier request would otherwise stay on the
// kept handle. A host with port 8080 becomes "host:8080"; without a port the text is passed as it
// is.
void CDownHttpCurl::ApplyProxy()
{
    std::string strProxy;
    int nPort = 0;
    if (InstanceProxy(m_pBaseInst, strProxy, nPort)) {
        if (nPort > 0)
            strProxy += ":" + std::to_string(nPort);
        curl_easy_setopt(m_pCurl, CURLOPT_PROXY, strProxy.c_str());
    } else {
        curl_easy_setopt(m_pCurl, CURLOPT_PROXY, nullptr);
    }
}

// Referer and User-Agent are set in both branches, so a request without a matching rule does not
// inherit those of the one before.
void CDownHttpCurl::ApplySiteRules(int nLastRule)
{
    std::string strReferer;
    if (MatchSiteRule(m_strHost, m_strUrl, nLastRule, strReferer) > 0) {
        curl_easy_setopt(m_pCurl, CURLOPT_REFERER, strReferer.c_str());
        curl_easy_setopt(m_pCurl, CURLOPT_USERAGENT, kUserAgentChrome130);
    } else {
        curl_easy_setopt(m_pCurl, CURLOPT_REFERER, nullptr);
        curl_easy_setopt(m_pCurl, CURLOPT_USERAGENT, kUserAgentPlain);
    }
}

size_t CDownHttpCurl::OnCurlWrite(char* pData, size_t nSize, size_t nCount, void* pUser)
{
    WriteState* pState = static_cast<WriteState*>(pUser);
    // Returning 0 for a piece that is not empty makes libcurl end the transfer with a write error.
    if (pState == nullptr || pState->pOwner == nullptr)
        return 0;
    return pState->pOwner->OnWrite(reinterpret_cast<const uint8_t*>(pData), nSize, nCount);
}

size_t CDownHttpCurl::OnCurlBody(char* pData, size_t nSize, size_t nCount, void* pUser)
{
    WriteState* pState = static_cast<WriteState*>(pUser);
    if (pState == nullptr || pState->pOwner == nullptr)
        return 0;
    CDownHttpCurl* pThis = pState->pOwner;
    size_t n = nSize * nCount;
    // Asked at the first piece, when the headers are complete. The length stays -1 if the server
    // gave none.
    if (pState->nReceived == 0 && pState->pCurl != nullptr) {
        curl_off_t nLen = -1;
        if (curl_easy_getinfo(pState->pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &nLen) == CURLE_OK)
            pState->nLength = nLen;
    }
    // Refusing the piece makes curl_easy_perform fail, and PerformBody then drops what was
    // gathered, so a body over the limit comes back empty and not cut.
    if (pThis->ShouldStop() || int64_t(pThis->m_strBody.size() + n) > kMaxBody)
        return 0;
    pThis->m_strBody.append(pData, n);
    pState->nReceived += int64_t(n);
    // Lets the caller of Down follow the progress while the transfer runs.
    if (pThis->m_pLength != nullptr)
        *pThis->m_pLength = pState->nReceived;
    return n;
}

// Takes one body piece of an Open transfer. The first piece settles status, total length, cache
// and redirect before any byte is delivered; later pieces go straight on. The result is nAll for a
// piece dealt with, even if nothing of it was delivered, and 0 to end the transfer.
size_t CDownHttpCurl::OnWrite(const uint8_t* pData, size_t nSize, size_t nCount)
{
    size_t nAll = nSize * nCount;
    // A small first block held for the head keeps its new-URL mark until it goes out.
    if (!(m_dData.nPos == 0 && m_dData.nSize > 0))
        m_dData.nFlags = 0;
    if (m_bFirstBlock) {
        m_bFirstBlock = false;
        long nCode = 0;
        curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &nCode);
        m_nCode = int32_t(nCode);
        curl_off_t nLen = -1;
        bool bLen = curl_easy_getinfo(m_pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &nLen) == CURLE_OK && nLen >= 0;
        int64_t nStart = m_dData.nPos;
        if (m_nCode == 200 || m_nCode == 206) {
            // Bytes go out only at the place the answer says they are, and
            // only when that is the place asked for.
            if (!PlaceAnswer(m_nCode, m_bRangeHead ? m_strRangeHead.c_str() : nullptr,
                             m_nLengthHead == -1 && bLen ? int64_t(nLen) : m_nLengthHead, nStart, m_nRangeEnd)) {
                BVLOGW("The answer does not fit the request from %lld: %d %s", (long long)nStart, m_nCode,
                       m_strUrl.c_str());
                m_bBadAnswer = true;
                return 0;
            }
        } else {
            // Other statuses are not checked against the range. Without a length the total is
            // INT64_MAX, which Open replaces by the position reached.
            m_dData.nTotal = bLen ? nStart + nLen : INT64_MAX;
        }
        m_nContLen = m_dData.nTotal;
        // Opened under the address asked for, before m_strUrl takes on the redirect target below.
        OpenCache(m_strUrl.c_str());

        if (m_nCode < 400) {
            char* pEff = nullptr;
            curl_easy_getinfo(m_pCurl, CURLINFO_EFFECTIVE_URL, &pEff);
            if (pEff != nullptr && m_strUrl != pEff) {
                delete[] m_pRedirect;
                size_t nLenUrl = strlen(pEff);
                // The text behind pEff belongs to the handle and goes with it, so the record gets
                // a copy that lasts until the next redirect replaces it.
                m_pRedirect = new char[nLenUrl + 1];
                memcpy(m_pRedirect, pEff, nLenUrl + 1);
                std::string strDav = CloudDavBase();
                // Tests the address asked for, so this has to come before m_strUrl is overwritten.
                if (m_pBaseInst != nullptr && UrlUnderBase(m_strUrl, strDav))
                    m_pBaseInst->NotifyText(BV_MSG_NEWLINK, 0, 0, m_pRedirect, false);
                m_strUrl = pEff;
                m_dData.pUrl = m_pRedirect;
                m_dData.nFlags = BV_FLAG_NEWURL;
            }
        }
    }
    if (m_nCode >= 400)
        return nAll;

    // Gets the whole piece, while DeliverBlock gets p and n as SkipIgnoredRange leaves them.
    // libcurl must still be told nAll, as a smaller number would abort the transfer.
    OnReceived(pData, int32_t(nAll));
    const uint8_t* p = pData;
    int64_t n = SkipIgnoredRange(p, int64_t(nAll));
    if (n > 0 && DeliverBlock(p, int32_t(n)) != BV_OK)
        return 0;
    if (ShouldStop())
        return 0;
    return nAll;
}

// Streams one range and returns when the transfer is over. The result is BV_OK even for a failed
// transfer; the receiver learns the outcome from the last record delivered.
int32_t CDownHttpCurl::Open(const char* pUrl, void* pIgnored, int64_t nStart, int64_t nEnd, uint32_t nFlags)
{
    int32_t nOffline = BV_OK;
    if (OpenOffline(pUrl, pIgnored, nStart, nEnd, nFlags, &nOffline))
        return nOffline;

    std::string strUrl = pUrl;
    m_bUrlCreds = SplitUrl(pUrl, strUrl, m_strUser, m_strPass) == BV_OK;
    EscapeUrl(strUrl.c_str(), m_strUrl);
    m_strEscaped = m_strUrl;
    m_nRangeStart = nStart;
    m_nRangeEnd = nEnd;

    m_strHost = HostPart(m_strUrl);
    // The handle is also missing after a transfer that ended with a result other than BV_OK, which
    // drops it further down.
    if (m_strHost != m_strPrevHost || m_pCurl == nullptr)
        InitCurl();  // slot 25: CDownHttpWeb prepares credentials here
    m_strPrevHost = m_strHost;
    if (m_pCurl == nullptr) {
        ResetRecord(nStart, nFlags);
        // The receiver still gets an end record, so it is not left waiting.
        m_dData.nFlags = BV_FLAG_ENDED;
        Deliver();
        return BV_OK;
    }

    curl_easy_setopt(m_pCurl, CURLOPT_URL, m_strUrl.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, nullptr);
    m_sWrite.nReceived = 0;
    m_sWrite.nLength = 0;
    m_sWrite.nStart = GetTickMs();
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, &m_sWrite);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &CDownHttpCurl::OnCurlWrite);
    ApplyProxy();
    std::string strRange;
    // The end is inclusive and 0 means open: 500 and 0 give "500-", 0 and 1023 give "0-1023", and
    // 0 and 0 ask for the whole resource.
    if (nStart >= 1 || nEnd >= 1) {
        strRange = std::to_string(nStart > 0 ? nStart : 0) + "-";
        if (nEnd > 0)
            strRange += std::to_string(nEnd);
    }
    // Null clears a range left on the handle by the request before.
    curl_easy_setopt(m_pCurl, CURLOPT_RANGE, strRange.empty() ? nullptr : strRange.c_str());
    ApplySiteRules(3);
    if (m_bUrlCreds) {
        curl_easy_setopt(m_pCurl, CURLOPT_USERNAME, m_strUser.c_str());
        curl_easy_setopt(m_pCurl, CURLOPT_PASSWORD, m_strPass.c_str());
    }

    // The callbacks read and change these fields, so they are reset before curl_easy_perform
    // starts.
    m_nContLen = 0;
    m_nCode = 0;
    m_nLastResult = 0;
    m_bChunked = false;
    m_bStop = false;
    m_bFirstBlock = true;
    m_nSkip = 0;
    m_nWantEnd = INT64_MAX;
    m_bRangeHead = false;
    m_nLengthHead = -1;
    m_bBadAnswer = false;
    m_szError[0] = 0;
    ResetRecord(nStart, nFlags);
    if (m_pBaseInst != nullptr)
        ResetSpeed(m_strUrl.c_str(), nStart, nEnd);

    if (m_nTotalMs > 0)
        curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT_MS, long(m_nTotalMs));
    CURLcode e = curl_easy_perform(m_pCurl);
    // Still 0 if OnWrite never ran, for example after a failed connection or an answer without a
    // body; the tests for c < 400 let that through.
    int32_t c = m_nCode;
    if (m_nLastResult == BV_OK && !m_bStop.load())
        FlushHead();
    // Read after FlushHead, so that a result set by that call counts too.
    int32_t r = m_nLastResult;

    if (m_pBaseInst != nullptr)
        CloseCache(c < 400 && (e == CURLE_OK || r == BV_ERR_ABORT));
    else
        CloseCache(false);
    if (r != BV_OK)
        CleanCurl();

    if (c < 400 && e == CURLE_OK && r == BV_OK && !m_bStop.load()) {
        // No status and no bytes: the record is marked as ended, not as finished.
        if (c == 0 && m_dData.nTotal == 0 && m_dData.nPos == 0) {
            m_dData.nFlags = BV_FLAG_ENDED;
            Deliver();
            return BV_OK;
        }
        if (m_dData.nTotal == INT64_MAX)
            m_dData.nTotal = m_dData.nPos;
        if (m_nWantEnd == INT64_MAX)
            m_nWantEnd = m_dData.nTotal;
        // A body that stopped before the wanted end gets no finished mark, though Open still
        // returns BV_OK.
        if (m_dData.nPos >= m_nWantEnd) {
            m_dData.nFlags = BV_FLAG_FINISHED;
            Deliver();
        }
        return BV_OK;
    }

    // These three results are answers of the receiver and not faults of the transfer, so they are
    // not logged.
    if (m_pBaseInst != nullptr && r != BV_ERR_EOS && r != BV_ERR_NOTHANDLED && r != BV_ERR_ABORT &&
        BVLogEnabled(BV_LOG_INFO)) {
        std::string strShown = m_strUrl.size() > 256 ? m_strUrl.substr(0, 128) : m_strUrl;
        BVLOGI("The response code: %d  Error: %s when open %s ", c, curl_easy_strerror(e), strShown.c_str());
    }
    DeliverEnd(uint32_t(c));
    return BV_OK;
}

std::string CDownHttpCurl::PerformBody()
{
    m_sWrite.nReceived = 0;
    m_sWrite.nLength = 0;
    m_sWrite.nStart = GetTickMs();
    m_sWrite.pCurl = m_pCurl;
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, &m_sWrite);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &CDownHttpCurl::OnCurlBody);
    // An Open on the same handle may have left a range, which would cut the body.
    curl_easy_setopt(m_pCurl, CURLOPT_RANGE, nullptr);
    m_szError[0] = 0;
    if (m_nTotalMs > 0)
        curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT_MS, long(m_nTotalMs));
    CURLcode e = curl_easy_perform(m_pCurl);
    long nCode = 0;
    curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &nCode);
    m_nCode = int32_t(nCode);
    m_nContLen = m_sWrite.nLength;
    // A transport failure or an error status is a failure, not content.
    if (e != CURLE_OK || nCode >= 400)
        m_strBody.clear();
    return m_strBody;
}

// Returns the whole body, or an empty text on failure. The handle is shared with Open and serves
// again for the same host if the last Down was at most 10 seconds ago; cloud API addresses get a
// new one each time.
std::string CDownHttpCurl::Down(const char* pUrl, const char* pHeads, int64_t* pLength)
{
    if (pUrl == nullptr || pUrl[0] == 0)
        return std::string();
    if (IsLocalDown(pUrl))
        return CDownHttpBase::Down(pUrl, pHeads, pLength);

    m_strBody.clear();
    std::string strUrl = pUrl;
    m_bUrlCreds = SplitUrl(pUrl, strUrl, m_strUser, m_strPass) == BV_OK;
    EscapeUrl(strUrl.c_str(), m_strUrl);
    m_strEscaped = m_strUrl;
    m_strHost = HostPart(m_strUrl);

    bool bFresh = UrlUnderBase(m_strUrl, CloudApiBase());
    if (m_pCurl != nullptr && (bFresh || m_strHost != m_strPrevHost || TickSince(m_nUseTime) > kReuseMs))
        CleanCurl();
    m_nUseTime = GetTickMs();
    m_strPrevHost = m_strHost;
    if (m_pCurl == nullptr)
        InitCurl();
    if (m_pCurl == nullptr)
        return std::string();

    curl_easy_setopt(m_pCurl, CURLOPT_URL, m_strUrl.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_FOLLOWLOCATION, 1L);
    ApplyProxy();
    ApplySiteRules(4);

    curl_slist* pList = nullptr;
    if (pHeads != nullptr) {
        const char* p = pHeads;
        while (*p != 0) {
            const char* pEnd = strchr(p, '\n');
            std::string strLine = pEnd ? std::string(p, pEnd) : std::string(p);
            if (!strLine.empty() && strLine.back() == '\r')
                strLine.pop_back();
            // An empty line would end the request's header block early.
            if (!strLine.empty())
                pList = curl_slist_append(pList, strLine.c_str());
            if (pEnd == nullptr)
                break;
            p = pEnd + 1;
        }
    }
    curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, pList);

    if (m_bUrlCreds) {
        curl_easy_setopt(m_pCurl, CURLOPT_USERNAME, m_strUser.c_str());
        curl_easy_setopt(m_pCurl, CURLOPT_PASSWORD, m_strPass.c_str());
    } else if (UrlUnderBase(m_strUrl, CloudDavBase()) && m_strUrl.compare(0, 8, "https://") == 0) {
        // The configured credentials go out only under the cloud base and over TLS; those carried
        // by the URL come first.
        curl_easy_setopt(m_pCurl, CURLOPT_USERNAME, m_strDefUser.c_str());
        curl_easy_setopt(m_pCurl, CURLOPT_PASSWORD, m_strDefPass.c_str());
    }

    m_pLength = pLength;
    std::string strBody = PerformBody();
    // The pointer belongs to the caller and must not outlive this call.
    m_pLength = nullptr;
    // libcurl keeps the list's address, not a copy, so the kept handle has to let go of it before
    // it is freed.
    curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(pList);
    char* pEff = nullptr;
    if (m_nCode > 0 && m_nCode < 400 && curl_easy_getinfo(m_pCurl, CURLINFO_EFFECTIVE_URL, &pEff) == CURLE_OK &&
        pEff != nullptr && m_strUrl != pEff)
        m_strUrl = pEff;
    return strBody;
}
