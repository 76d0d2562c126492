/*
 * Does its HTTP work through cpp-httplib: Open streams a range to the receiver, Down returns a
 * whole body, Post sends one and ReadRange fills a caller's buffer. Open and Down share m_pClient,
 * which is swapped under m_mtClient so that Stop can shut it down from another thread; the other
 * requests use a client of their own that Stop cannot reach. Redirects are handled here: Open
 * passes the new address to the receiver and returns, while Down and ReadRange call themselves
 * again with a hop count. A callback that returns false makes the library report an error, so
 * flags set in the callbacks tell a wanted end from a broken transfer.
 */
#include "media/net/CDownHttpLib.h"

#include "foundation/BVLog.h"
#include "foundation/BVSettings.h"
#include "foundation/BVUtilText.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "media/net/BVHttpClient.h"
#include "media/net/BVSiteRules.h"

#include <httplib.h>

#include <climits>
#include <cstring>

namespace {

constexpr int kMaxRedirects = 10;
constexpr int kShortConnectS = 3;     // Down, Post, ReadRange, SelfTest
constexpr int kShortReadS = 5;        // the library's read time-out, which those keep
constexpr int kNoInstConnectS = 5;    // Open without an instance
constexpr int kNoInstReadS = 3;
constexpr int32_t kReuseMs = 10000;   // Down keeps its client this long
constexpr int64_t kMaxBody = 0x7FFFFFFE;
constexpr size_t kQueryUserLen = 6;
// Age at which staged bytes go out although the stage is not full. It is tested when a piece
// arrives, not by a timer.
constexpr int32_t kStageMs = 20;
constexpr size_t kLibReadSize = 4096;  // cpp-httplib's receive buffer (fixed in the library)
// That is one look at the clock per 32 KiB.
constexpr int kStageClockPieces = 8;    // full pieces between two looks at the staging deadline

// 304 is left out on purpose of its meaning: it names no other address.
bool IsRedirect(int nStatus)
{
    return nStatus == 301 || nStatus == 302 || nStatus == 303 || nStatus == 307 || nStatus == 308;
}

// A Location may be relative to the host that sent it.
std::string ResolveLocation(const std::string& strLoc, const std::string& strHost)
{
    if (strLoc.empty() || IsHttpUrl(strLoc))
        return strLoc;
    // Only the scheme is taken from the host: "//b/x" sent by an https host becomes "https:"
    // followed by "//b/x".
    if (strLoc.compare(0, 2, "//") == 0)
        return strHost.substr(0, strHost.find("//")) + strLoc;
    if (strLoc[0] == '/')
        return strHost + strLoc;
    return strHost + "/" + strLoc;
}

// "name: value" lines separated by '\n'; a line without ':' is skipped.
httplib::Headers ParseHeadLines(const char* pHeads)
{
    httplib::Headers heads;
    if (pHeads == nullptr)
        return heads;
    const char* p = pHeads;
    while (*p != 0) {
        const char* pEnd = strchr(p, '\n');
        std::string strLine = pEnd ? std::string(p, pEnd) : std::string(p);
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        // "Name:  value" gives "Name" and "value" without the leading spaces, and "Name:" gives an
        // empty value.
        size_t nColon = strLine.find(':');
        if (nColon != std::string::npos) {
            size_t nValue = strLine.find_first_not_of(' ', nColon + 1);
            heads.emplace(strLine.substr(0, nColon),
                          nValue == std::string::npos ? std::string() : strLine.substr(nValue));
        }
        if (pEnd == nullptr)
            break;
        p = pEnd + 1;
    }
    return heads;
}

// Texts up to nLimit are shown whole; longer ones lose their first nFrom characters. nFrom must
// not exceed nLimit, or substr could start past the end and throw.
std::string TailForLog(const std::string& strUrl, size_t nLimit, size_t nFrom)
{
    return strUrl.size() > nLimit ? strUrl.substr(nFrom) : strUrl;
}

int64_t ContentRangeStart(const httplib::Response& res)
{
    long long nFrom = -1, nTo = -1;
    std::string strRange = res.get_header_value("Content-Range");
    if (sscanf(strRange.c_str(), "bytes %lld-%lld", &nFrom, &nTo) == 2 && nFrom >= 0)
        return nFrom;
    return -1;
}

}  // namespace

CDownHttpLib::CDownHttpLib(CBaseInst* pInst, IBVData* pSink) : CDownHttpBase(pInst, pSink), m_bRedirect(false)
{
    SetName("CDownHttpLib");
}

CDownHttpLib::~CDownHttpLib()
{
    DropClient();
}

// Stop may be using the client on another thread, so it is closed and released under the lock. The
// next request makes a new one.
void CDownHttpLib::DropClient()
{
    std::lock_guard<BVMutex> lock(m_mtClient);
    if (m_pClient) {
        m_pClient->stop();
        m_pClient.reset();
    }
}

// Can come back empty, and callers test for that before using the client.
std::unique_ptr<httplib::Client> CDownHttpLib::MakeClient(const std::string& strHost, int nConnectS, bool bProxy)
{
    BVHttpClientSetup setup;
    setup.nConnectS = nConnectS;
    setup.bProxy = bProxy;
    return MakeHttpClient(strHost, m_pBaseInst, setup);
}

// Chooses the login for one request. Each path sets it, even to empty, because a kept client would
// otherwise send the one from the request before. It may shorten m_strUrl, so it has to run before
// the request path is built from it.
void CDownHttpLib::ApplyCredentials(httplib::Client& cli, bool bUrlCreds, const std::string& strUser,
                                    const std::string& strPass)
{
    if (bUrlCreds) {
        cli.set_basic_auth(strUser, strPass);
        return;
    }
    // Configured credentials only for URLs under the cloud base, and only over TLS.
    std::string strBase = CloudApiBase();
    if (!UrlUnderBase(m_strUrl, strBase) || m_strUrl.compare(0, 8, "https://") != 0) {
        cli.set_basic_auth(std::string(), std::string());
        return;
    }
    std::string strDav = strBase + "/dav";
    size_t nQuery = m_strUrl.find('?');
    // Looks for the last slash before the '?'. It has to sit right behind "/dav", so this branch
    // serves names directly in that folder; deeper ones get the configured login.
    size_t nLastSlash = m_strUrl.rfind('/', nQuery == std::string::npos ? std::string::npos : nQuery);
    if (nQuery != std::string::npos && nLastSlash == strDav.size() && m_strUrl.compare(0, strDav.size(), strDav) == 0) {
        std::string strQuery = m_strUrl.substr(nQuery + 1);
        // The query carries the login: "abcdefgh" gives the user "abcdef" and the password "gh".
        cli.set_basic_auth(strQuery.substr(0, kQueryUserLen),
                           strQuery.size() > kQueryUserLen ? strQuery.substr(kQueryUserLen) : std::string());
        // Removed so that the request path is built without the login.
        m_strUrl.erase(nQuery);
    } else {
        cli.set_basic_auth(m_strDefUser, m_strDefPass);
    }
}

int32_t CDownHttpLib::Stop()
{
    // Set before the client is closed, so the code after a broken Get already sees that it was a
    // stop. Open does not hold m_mtClient during the transfer, which lets this call in.
    m_bStop = true;
    std::lock_guard<BVMutex> lock(m_mtClient);
    if (m_pClient)
        m_pClient->stop();
    return BV_OK;
}

// Streams one range and returns BV_OK once a request was tried; the outcome reaches the receiver
// as records. Pieces pass from onContent through a stage to Deliver, and after the Get the code
// sorts out redirect, success and failure in that order.
int32_t CDownHttpLib::Open(const char* pUrl, void* pIgnored, int64_t nStart, int64_t nEnd, uint32_t nFlags)
{
    int32_t nOffline = BV_OK;
    if (OpenOffline(pUrl, pIgnored, nStart, nEnd, nFlags, &nOffline))
        return nOffline;

    std::string strUrl = pUrl, strUser, strPass;
    bool bUrlCreds = SplitUrl(pUrl, strUrl, strUser, strPass) == BV_OK;
    EscapeUrl(strUrl.c_str(), m_strUrl);
    m_strEscaped = m_strUrl;
    m_nRangeStart = nStart;
    m_nRangeEnd = nEnd;
    m_strHost = HostPart(m_strUrl);
    if (m_strHost != m_strPrevHost)
        DropClient();
    m_strPrevHost = m_strHost;
    if (!m_pClient) {
        // Whole seconds are wanted, so 2500 ms becomes 2.
        int nConnect = m_pBaseInst != nullptr ? m_pBaseInst->m_nConnectTimeout / 1000 : kNoInstConnectS;
        int nRead = m_pBaseInst != nullptr ? m_pBaseInst->m_nReadTimeout / 1000 : kNoInstReadS;
        std::unique_ptr<httplib::Client> pCli = MakeClient(m_strHost, nConnect, true);
        if (pCli) {
            pCli->set_read_timeout(nRead, 0);
            pCli->set_write_timeout(nRead, 0);
        }
        // The client is made outside the lock, so Stop need not wait for that; the lock covers the
        // swap alone.
        std::lock_guard<BVMutex> lock(m_mtClient);
        m_pClient = std::move(pCli);
    }

    httplib::Headers heads;
    // The end is inclusive here, and 0 leaves it open: 500 and 999 give "bytes=500-999", 500 and 0
    // give "bytes=500-".
    if (nStart > 0 || nEnd > 0) {
        std::string strRange = "bytes=" + std::to_string(nStart > 0 ? nStart : 0) + "-";
        if (nEnd > 0)
            strRange += std::to_string(nEnd);
        heads.emplace("Range", strRange);
    }
    std::string strReferer;
    if (MatchSiteRule(m_strHost, m_strUrl, 3, strReferer) > 0) {
        heads.emplace("Referer", strReferer);
        heads.emplace("User-Agent", kUserAgentChrome130);
    } else {
        heads.emplace("User-Agent", kUserAgentPlain);
    }
    if (m_pClient)
        ApplyCredentials(*m_pClient, bUrlCreds, strUser, strPass);

    m_nContLen = 0;
    m_nCode = 0;
    m_nLastResult = 0;
    m_bChunked = false;
    m_bStop = false;
    ResetRecord(nStart, nFlags);
    ResetSpeed(m_strUrl.c_str(), nStart, nEnd);

    if (!m_pClient) {
        // Not an http(s) URL, or no client for it: nothing is fetched.
        BVLOGI("The download error: % 4d read %s ", (int)httplib::Error::Unknown,
               TailForLog(m_strUrl, 256, 128).c_str());
        // The receiver gets an end record even though no request was made.
        m_dData.nFlags = BV_FLAG_ENDED;
        Deliver();
        return BV_OK;
    }

    bool bRedirected = false;
    m_nSkip = 0;
    m_nWantEnd = INT64_MAX;
    StallWatch stall;
    stall.Start(m_pBaseInst != nullptr ? m_pBaseInst->m_nReadTimeout : kNoInstReadS * 1000, m_nTotalMs);
    bool bStalled = false;
    // Runs when the headers are in. False cancels the request before its body, which the library
    // reports as an error: a refused answer then ends in DeliverEnd, while a redirect is caught
    // earlier through bRedirected.
    auto onResponse = [&](const httplib::Response& res) {
        m_nCode = res.status;
        if (IsRedirect(res.status)) {
            if (res.has_header("Location")) {
                m_strUrl = ResolveLocation(res.get_header_value("Location"), m_strHost);
                bRedirected = true;
            }
            return false;
        }
        if (res.status != 200 && res.status != 206) {
            if (BVLogEnabled(BV_LOG_WARN))
                BVLOGW("The response code: % 6d, %s", res.status, TailForLog(m_strUrl, 512, 512).c_str());
            return false;
        }
        int64_t nLen = res.has_header("Content-Length") ? ParseLength(res.get_header_value("Content-Length").c_str()) : -1;
        // Bytes go out only at the place the answer says they are, and only
        // when that is the place asked for.
        if (!PlaceAnswer(res.status, res.has_header("Content-Range") ? res.get_header_value("Content-Range").c_str()
                                                                     : nullptr,
                         nLen, nStart, nEnd)) {
            BVLOGW("The answer does not fit the request from %lld: %d %s", (long long)nStart, res.status,
                   TailForLog(m_strUrl, 512, 512).c_str());
            return false;
        }
        // Without a known total the end cannot be checked by position, so a chunked answer is
        // remembered and counts as complete when the transfer ends without an error.
        if (m_dData.nTotal == INT64_MAX)
            m_bChunked = res.get_header_value("Transfer-Encoding") == "chunked";
        m_nContLen = m_dData.nTotal;
        OpenCache(m_strUrl.c_str());
        return true;
    };
    // cpp-httplib hands the body over in 4 KiB pieces (its own read size):
    // they are gathered into blocks of a quarter of the delivery buffer, or
    // whatever came when the socket ran dry or a few ms passed.
    const size_t nStageMax = size_t(m_dData.nCapacity / 4);
    std::unique_ptr<uint8_t[]> pStage(new uint8_t[nStageMax]);
    size_t nStaged = 0;
    int32_t nStageTick = GetTickMs();
    int nFullPieces = 0;
    // Delivers the staged bytes as one block. nPos moves on after Deliver, because during the call
    // it has to name the place of the block's first byte. The record lets go of the stage
    // afterwards, since that buffer dies with this call of Open.
    auto flushStage = [&]() {
        if (nStaged == 0)
            return;
        OnReceived(pStage.get(), int32_t(nStaged));
        m_dData.pData = pStage.get();
        m_dData.nSize = int32_t(nStaged);
        m_nLastResult = Deliver();
        m_dData.nPos += int64_t(nStaged);
        m_dData.nSize = 0;
        m_dData.pData = nullptr;
        nStaged = 0;
        nStageTick = GetTickMs();
        nFullPieces = 0;
        SleepMs(0);
    };
    auto onContent = [&](const char* pData, size_t nLen) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(pData);
        int64_t n = SkipIgnoredRange(p, int64_t(nLen));
        // The start of the resource goes through PushData first, as long as nothing is staged and
        // more is to come. -1 ends the transfer, BV_OK means the bytes were taken, and any other
        // result sends them through the stage.
        if (n > 0 && m_dData.nPos == 0 && nStaged == 0 && n < m_nContLen) {
            int32_t nPush = PushData(p, int32_t(n));
            if (nPush == -1)
                return false;
            if (nPush == BV_OK) {
                OnReceived(p, int32_t(n));
                n = 0;  // held for the head, or delivered with it
            }
        }
        // A piece shorter than the library's read size means the socket ran
        // dry: what is staged goes out. A steady stream of full pieces reads
        // the clock only every few pieces for the staging deadline.
        bool bFull = nLen >= kLibReadSize;
        // The count goes up for full pieces alone, since a short one is due at once.
        bool bDue = !bFull || (++nFullPieces % kStageClockPieces == 0 && TickSince(nStageTick) >= kStageMs);
        // A piece may fill the stage and go on in the next one: with room for 2048 bytes, a piece
        // of 4096 is split in two and the stage goes out in between. A refused delivery ends the
        // loop and drops the rest.
        while (n > 0 && m_nLastResult == BV_OK) {
            size_t nTake = std::min(size_t(n), nStageMax - nStaged);
            memcpy(pStage.get() + nStaged, p, nTake);
            nStaged += nTake;
            p += nTake;
            n -= int64_t(nTake);
            if (nStaged == nStageMax || bDue)
                flushStage();
        }
        // Counts the piece as it came, including bytes that were skipped or held.
        if (!stall.Add(int64_t(nLen), bFull))
            bStalled = true;
        // False cancels the Get, and bError below is set for a stop, a refusal or a stall alike.
        return !ShouldStop() && m_nLastResult == BV_OK && !bStalled;
    };
    // The last argument is asked during the transfer as well, so a stop does not depend on body
    // bytes arriving.
    httplib::Result res = m_pClient->Get(RequestPath(m_strUrl).c_str(), heads, onResponse, onContent,
                                         [&](uint64_t, uint64_t) { return !ShouldStop(); });
    bool bError = !res || res.error() != httplib::Error::Success;
    // Bytes that arrived before a broken transfer still go out, but not after a stop or a refusal.
    if (m_nLastResult == BV_OK && !m_bStop.load())
        flushStage();

    if (bRedirected) {
        delete[] m_pRedirect;
        // The record points to this copy, which stays valid until the next redirect replaces it.
        m_pRedirect = new char[m_strUrl.size() + 1];
        memcpy(m_pRedirect, m_strUrl.c_str(), m_strUrl.size() + 1);
        m_dData.pData = nullptr;
        m_dData.nSize = 0;
        // Here the record is a message and carries no data: nPos and nTotal hold the start and end
        // that were asked for, so the receiver can open the same range at the new address.
        m_dData.nPos = nStart;
        m_dData.nTotal = nEnd;
        m_dData.pUrl = m_pRedirect;
        m_dData.nFlags = BV_FLAG_NEWURL | BV_FLAG_REOPEN;
        Deliver();
        return BV_OK;
    }
    // A cancelled request is an error to cpp-httplib; a stop or refusal is not a transport failure.
    if (!bError && m_nLastResult == BV_OK) {
        // Done before the end is judged, as the test below also looks at the result of that
        // delivery.
        FlushHead();
        // The length was not announced, so the place reached becomes the total.
        if (m_dData.nTotal == INT64_MAX)
            m_dData.nTotal = m_dData.nPos;
        if (m_nWantEnd == INT64_MAX)
            m_nWantEnd = m_dData.nTotal;
        // A body of known length is finished only when the wanted end was reached; one that fell
        // short gets no finished mark.
        if (m_nLastResult == BV_OK && (m_bChunked || (m_dData.nPos > 0 && m_dData.nPos >= m_nWantEnd))) {
            m_dData.nSize = 0;
            m_dData.nFlags = BV_FLAG_FINISHED;
            Deliver();
        }
    }
    CloseCache(!bError);
    if (bError) {
        // A connection in an unknown state is not used again; the next request starts with a new
        // client.
        DropClient();
        if (bStalled)
            BVLOGI("The download is too slow: %s", TailForLog(m_strUrl, 256, 128).c_str());
        // Quiet when the transfer was ended by Stop or by the receiver, since neither is a fault
        // of the connection.
        if (!m_bStop.load() && m_nLastResult == BV_OK)
            BVLOGI("The download error: % 4d read %s ", (int)res.error(), TailForLog(m_strUrl, 256, 128).c_str());
        DeliverEnd(0);
    }
    return BV_OK;
}

std::string CDownHttpLib::Down(const char* pUrl, const char* pHeads, int64_t* pLength)
{
    // The first pass must not look like the follow-up of a redirect, which would change its
    // Referer.
    m_bRedirect = false;
    return DownPass(pUrl, pHeads, pLength, 0);
}

// Makes one request and calls itself for a redirect. m_bRedirect has two uses: on entry it says
// that a redirect led here, and during the Get it notes that this answer is one. The old value is
// therefore saved before the flag is cleared.
std::string CDownHttpLib::DownPass(const char* pUrl, const char* pHeads, int64_t* pLength, int nHops)
{
    if (pUrl == nullptr || strlen(pUrl) <= 8)
        return std::string();
    if (IsLocalDown(pUrl))
        return CDownHttpBase::Down(pUrl, pHeads, pLength);

    const std::string strCaller = pUrl;
    int32_t nStartMs = GetTickMs();
    m_strBody.clear();
    std::string strUrl = pUrl, strUser, strPass;
    bool bUrlCreds = SplitUrl(pUrl, strUrl, strUser, strPass) == BV_OK;
    EscapeUrl(strUrl.c_str(), m_strUrl);
    m_strEscaped = m_strUrl;
    m_strHost = HostPart(m_strUrl);
    // Another host, or more than 10 seconds since the last Down, means a new connection.
    if (m_strHost != m_strPrevHost || TickSince(m_nUseTime) > kReuseMs)
        DropClient();
    m_nUseTime = GetTickMs();
    m_strPrevHost = m_strHost;
    if (!m_pClient) {
        std::unique_ptr<httplib::Client> pCli = MakeClient(m_strHost, kShortConnectS, true);
        std::lock_guard<BVMutex> lock(m_mtClient);
        m_pClient = std::move(pCli);
    }
    if (!m_pClient) {
        BVLOGW("The data is error: %d when download %s. time: %d", (int)httplib::Error::Unknown, strCaller.c_str(),
               TickSince(nStartMs));
        return std::string();
    }

    bool bRedirectPass = m_bRedirect;
    httplib::Headers heads;
    heads.emplace("User-Agent", kUserAgentChrome122);
    std::string strReferer;
    std::string strName4 = SiteRuleName4();
    // The Referer comes from a matching site rule first. Otherwise it is the host itself, but
    // after a redirect only for hosts containing the name from SiteRuleName4.
    if (MatchSiteRule(m_strHost, m_strUrl, 3, strReferer) > 0)
        heads.emplace("Referer", strReferer);
    else if (!strName4.empty() && m_strHost.find(strName4) != std::string::npos)
        heads.emplace("Referer", m_strHost);
    else if (!bRedirectPass)
        heads.emplace("Referer", m_strHost);
    for (auto& kv : ParseHeadLines(pHeads))
        heads.emplace(kv.first, kv.second);

    m_pLength = pLength;
    m_bRedirect = false;
    int64_t nAnnounced = 0;
    ApplyCredentials(*m_pClient, bUrlCreds, strUser, strPass);

    auto onResponse = [&](const httplib::Response& res) {
        if (res.status == 200 || res.status == 206) {
            // A missing header gives 0, which turns off the length comparison further down.
            nAnnounced = atoll(res.get_header_value("Content-Length").c_str());
        } else if (IsRedirect(res.status) && res.has_header("Location")) {
            m_strUrl = ResolveLocation(res.get_header_value("Location"), m_strHost);
            m_bRedirect = true;
        }
        // Unlike in Open, a redirect's body is read to its end: cancelling would make the Get
        // fail, and the next hop is taken only after a good one.
        return true;
    };
    StallWatch stall;
    stall.Start(ReadTimeoutMs(), m_nTotalMs);
    auto onContent = [&](const char* pData, size_t nLen) {
        // A stop, a body over the limit and a stall all leave an empty body, so a cut one is not
        // taken for content.
        if (ShouldStop() || int64_t(m_strBody.size() + nLen) > kMaxBody || !stall.Add(int64_t(nLen))) {
            m_strBody.clear();
            return false;
        }
        m_strBody.append(pData, nLen);
        if (m_pLength != nullptr)
            *m_pLength = int64_t(m_strBody.size());
        return true;
    };
    httplib::Result res = m_pClient->Get(RequestPath(m_strUrl).c_str(), heads, onResponse, onContent,
                                         [&](uint64_t, uint64_t) { return !ShouldStop(); });
    // The caller's counter is released before a further pass, which sets it again from pLength.
    m_pLength = nullptr;
    bool bOk = res && res.error() == httplib::Error::Success;
    m_nCode = res ? res->status : 0;
    if (!bOk)
        m_strBody.clear();  // a broken transfer is no body
    if (m_strBody.empty() && !m_bRedirect)
        BVLOGW("The data is error: %d when download %s. time: %d", (int)res.error(), strCaller.c_str(),
               TickSince(nStartMs));

    if (m_bRedirect && bOk) {
        // The first pass has nHops 0, so ten redirects are followed and an eleventh gives an empty
        // result.
        if (nHops >= kMaxRedirects) {
            m_bRedirect = false;
            m_strBody.clear();
            return std::string();
        }
        // A copy, because the next pass rewrites m_strUrl and its argument must not point into it.
        std::string strNext = m_strUrl;
        m_bRedirect = true;
        return DownPass(strNext.c_str(), pHeads, pLength, nHops + 1);
    }
    m_bRedirect = false;
    // A differing length is logged, but the body is still returned.
    if (nAnnounced > 0 && nAnnounced != int64_t(m_strBody.size()))
        BVLOGW("The data is error when download %s.", strCaller.c_str());
    if (!m_strBody.empty() && m_nCode >= 400)
        m_strBody.clear();
    return m_strBody;
}

// Sends pBody and returns the answer's body, or an empty text on failure. m_strBody first holds
// the request and then the answer.
std::string CDownHttpLib::Post(const char* pUrl, const char* pHeads, const char* pBody)
{
    m_strUrl = pUrl != nullptr ? pUrl : "";
    m_strHost = HostPart(m_strUrl);
    m_strBody = pBody != nullptr ? pBody : "";
    m_nCode = 0;
    std::unique_ptr<httplib::Client> pCli = MakeClient(m_strHost, kShortConnectS, false);
    if (!pCli) {
        m_strBody.clear();
        return std::string();
    }
    httplib::Headers heads;
    heads.emplace("User-Agent", "olvarvideo");
    // The type is guessed from the first five characters; a body that does not start as XML goes
    // out as plain text.
    std::string strType = m_strBody.compare(0, 5, "<?xml") == 0 ? "text/xml; charset=\"utf-8\"" : "text/plain";
    for (auto& kv : ParseHeadLines(pHeads)) {
        if (strcasecmp(kv.first.c_str(), "Content-Type") == 0)
            strType = kv.second;  // a caller's type wins and is sent once
        else
            heads.emplace(kv.first, kv.second);
    }
    httplib::Result res = pCli->Post(RequestPath(m_strUrl).c_str(), heads, m_strBody, strType.c_str());
    m_nCode = res ? res->status : 0;
    // A failed POST has no answer: never hand the request body back as one.
    if (res && res.error() == httplib::Error::Success && res->status < 400)
        m_strBody = res->body;
    else
        m_strBody.clear();
    return m_strBody;
}

// nEnd is exclusive here, unlike in Open. The buffer must have room for nEnd - nStart bytes; the
// result is the number of bytes stored, or -1.
int32_t CDownHttpLib::ReadRange(const char* pUrl, int64_t nStart, int64_t nEnd, uint8_t* pBuffer)
{
    return ReadRangePass(pUrl, nStart, nEnd, pBuffer, 0);
}

int32_t CDownHttpLib::ReadRangePass(const char* pUrl, int64_t nStart, int64_t nEnd, uint8_t* pBuffer, int nHops)
{
    if (pUrl == nullptr || strncmp(pUrl, "http", 4) != 0)
        return CDownHttpBase::ReadRange(pUrl, nStart, nEnd, pBuffer);
    if (pBuffer == nullptr)
        return -1;
    m_strUrl = pUrl;
    m_strHost = HostPart(m_strUrl);
    std::unique_ptr<httplib::Client> pCli = MakeClient(m_strHost, kShortConnectS, false);
    if (!pCli)
        return -1;
    httplib::Headers heads;
    heads.emplace("User-Agent", "brenVideo");
    if (nStart > 0 || nEnd > 0) {
        std::string strRange = "bytes=" + std::to_string(nStart > 0 ? nStart : 0) + "-";
        // HTTP ranges include their last byte: 100 and 200 ask for "bytes=100-199", which is 100
        // bytes.
        if (nEnd > 0)
            strRange += std::to_string(nEnd - 1);
        heads.emplace("Range", strRange);
    }
    // The body is read only as far as the range asked for, at the place the
    // answer says it starts (a Range the server ignored starts it at 0), and
    // under the stall rule of the streaming transfers.
    const int64_t nFrom = std::max<int64_t>(nStart, 0);
    // Capped because the result is an int32_t. An empty range gives 0, so bDone is true from the
    // start and the body is refused as soon as the headers are in.
    const int64_t nWant = std::min<int64_t>(std::max<int64_t>(nEnd - nStart, 0), INT_MAX);
    int nStatus = 0;
    std::string strLocation;
    bool bBad = false, bDone = nWant == 0;
    int64_t nOffset = 0, nSeen = 0, nGot = 0;
    StallWatch stall;
    stall.Start(kShortReadS * 1000, m_nTotalMs);
    auto onResponse = [&](const httplib::Response& res) {
        nStatus = res.status;
        if (IsRedirect(res.status)) {
            strLocation = res.get_header_value("Location");
            return false;
        }
        if (res.status >= 400)
            return false;
        int64_t nBodyAt = 0;
        if (res.status == 206) {
            // An answer that does not say where its bytes lie is no answer to the range.
            nBodyAt = ContentRangeStart(res);
            if (nBodyAt < 0) {
                bBad = true;
                return false;
            }
        }
        // Tells how far into the body the asked range begins: from 100, an answer starting at 0
        // gives 100 and a 206 starting at 100 gives 0. A body that starts later lacks the first
        // bytes and is refused.
        nOffset = nFrom - nBodyAt;
        bBad = nOffset < 0;
        return !bBad && !bDone;
    };
    auto onContent = [&](const char* pData, size_t nLen) {
        // nA and nB bound the part of this piece that belongs to the range, counted from the start
        // of the body. With nOffset 100, nWant 100 and a first piece of 4096 bytes they are 100
        // and 200, so 100 bytes go to the start of the buffer and the read is done.
        int64_t nA = std::max<int64_t>(nOffset, nSeen), nB = std::min<int64_t>(nOffset + nWant, nSeen + int64_t(nLen));
        if (nB > nA) {
            memcpy(pBuffer + (nA - nOffset), pData + (nA - nSeen), size_t(nB - nA));
            nGot = nB - nOffset;
        }
        nSeen += int64_t(nLen);
        bDone = nGot >= nWant;
        // Stops the transfer once the range is complete, which spares the rest of a long body.
        return !bDone && !ShouldStop() && stall.Add(int64_t(nLen), nLen >= kLibReadSize);
    };
    httplib::Result res = pCli->Get(RequestPath(m_strUrl).c_str(), heads, onResponse, onContent);
    m_nCode = nStatus;
    if (!strLocation.empty()) {
        // The same limit as in Down: ten redirects are followed, the next one fails.
        if (nHops >= kMaxRedirects)
            return -1;
        std::string strNext = ResolveLocation(strLocation, m_strHost);
        m_strUrl = strNext;
        return ReadRangePass(strNext.c_str(), nStart, nEnd, pBuffer, nHops + 1);
    }
    bool bOk = res && res.error() == httplib::Error::Success;
    // Ending the read early makes the library report an error, so bDone excuses a failed result. A
    // transfer that broke before that gives -1, even if some bytes are already in the buffer.
    if (bBad || nStatus == 0 || nStatus >= 400 || (!bOk && !bDone))
        return -1;
    // A body that ends before the asked start holds nothing of the range.
    if (nSeen < nOffset)
        return -1;
    // Can be less than asked: bytes 100 to 200 of a resource of 150 bytes give 50.
    return int32_t(nGot);
}

// Sends one request to the address in the settings and ignores the answer, so the result is BV_OK
// in each case. Without an address nothing is sent.
int32_t CDownHttpLib::SelfTest()
{
    std::string strUrl = GetSetting("site1_test_url", "");
    if (strUrl.empty())
        return BV_OK;
    std::unique_ptr<httplib::Client> pCli = MakeClient(HostPart(strUrl), kShortConnectS, false);
    if (!pCli)
        return BV_OK;
    httplib::Headers heads;
    heads.emplace("Referer", GetSetting("site1_home", ""));
    heads.emplace("User-Agent", kUserAgentChrome130);
    pCli->Get(RequestPath(strUrl).c_str(), heads);
    return BV_OK;
}
