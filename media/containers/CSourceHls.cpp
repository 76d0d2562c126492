/*
 * Plays a segmented HLS stream. FillData collects the playlist text until Parse can turn it into
 * segments, and PullNext hands pending segments to download workers. Their filled items come back
 * through FillData and are sorted by index; ProcessItems decrypts them in order and feeds an inner
 * demultiplexer, whose packets return through OnPacket and go on to the sink. Where both locks are
 * needed, m_mtxList is taken before m_mtxItems. A generation number, raised by each seek,
 * separates current downloads from stale ones.
 */
#include "media/containers/CSourceHls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "foundation/CBaseInst.h"
#include "media/net/BVSiteRules.h"
#include "media/containers/CAes128Dec.h"
#include "media/net/CDownHttpBase.h"
#include "media/net/CDownHttpCurl.h"
#include "media/containers/CSourceMp4.h"
#include "media/containers/CSourceBts.h"

namespace {

constexpr int32_t kDefaultReadTimeoutMs = 20000;  // without an instance
constexpr int32_t kHeaderPauseMs = 10;           // after bytes went to the inner header parser
// libcurl times a transfer on its own clock: a try given the rest of the key
// budget can end a few ms before ours says it is spent. Such a remainder is
// no time for a fetch.
constexpr int32_t kKeyMinSliceMs = 10;

// A text shorter than the prefix simply does not match, so callers need no length check.
bool Begins(const std::string& s, const char* p) { return s.compare(0, strlen(p), p) == 0; }

void TrimEnd(std::string& s)
{
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
}

// Text between the double quotes that follow pKey, empty without them.
std::string QuotedAfter(const std::string& strLine, const char* pKey)
{
    size_t n = strLine.find(pKey);
    if (n == std::string::npos)
        return std::string();
    size_t q1 = strLine.find('"', n);
    if (q1 == std::string::npos)
        return std::string();
    size_t q2 = strLine.find('"', q1 + 1);
    if (q2 == std::string::npos)
        return std::string();
    return strLine.substr(q1 + 1, q2 - q1 - 1);
}

// Value of an unquoted attribute: up to the next ',' or the line end.
std::string AttrAfter(const std::string& strLine, const char* pKey)
{
    // Example: "IV=0x01,KEYFORMAT=..." gives "0x01". A quoted value that contains a comma would be
    // cut here, which is why URIs go through QuotedAfter.
    size_t n = strLine.find(pKey);
    if (n == std::string::npos)
        return std::string();
    n += strlen(pKey);
    size_t e = strLine.find(',', n);
    std::string v = strLine.substr(n, e == std::string::npos ? std::string::npos : e - n);
    TrimEnd(v);
    return v;
}

// Paths and file:// texts are read from disk, without an HTTP status.
bool IsLocalText(const std::string& s) { return s.find("://") == std::string::npos || Begins(s, "file://"); }

// For such a link FillData and Parse keep the original address and not the one the downloader
// reports, so a refresh asks the same link again. Without a configured base nothing matches.
bool IsCloudApi(const std::string& strUrl)
{
    std::string strBase = CloudApiBase();
    return !strBase.empty() && UrlUnderBase(strUrl, strBase);
}

}  // namespace

CSourceHls::CSourceHls(CBaseInst* pInst, IBVData* pSink) : CSourceBase(pInst, pSink)
{
    SetName("CSourceHls");
    memset(&m_dDecrypt, 0, sizeof(m_dDecrypt));
    memset(&m_dRaw, 0, sizeof(m_dRaw));
}

// The closing flags go up first, so a late delivery is turned away by FillData and a running key
// download ends. The workers stop before items and keys are deleted, since they write into the
// items. Segments only borrow their key pointers, so they can go last.
CSourceHls::~CSourceHls()
{
    m_bClosingHls = true;
    m_bClosing = true;
    for (CDownDataHls* pWorker : m_lstWorker) {
        pWorker->Stop();
        delete pWorker;
    }
    m_lstWorker.clear();
    for (BVHlsItem* pItem : m_lstDone)
        delete pItem;
    for (BVHlsItem* pItem : m_lstFree)
        delete pItem;
    for (CAes128Dec* pKey : m_lstKey)
        delete pKey;
    delete m_pInner;
    delete[] m_pDecrypt;
    ClearSegments();
}

// The inner source gets this object as its sink, which is what routes its packets through
// OnPacket.
CSourceBase* CSourceHls::MakeInner(int32_t nKind)
{
    if (nKind == 0)
        return new CSourceBts(m_pBaseInst, this);
    return new CSourceMp4(m_pBaseInst, this);
}

void CSourceHls::SetListUrl(const std::string& strUrl)
{
    m_strListUrl = strUrl;
    size_t n = strUrl.rfind('/');
    if (n == std::string::npos)
        n = strUrl.rfind('\\');
    m_strBaseUrl = n == std::string::npos ? std::string() : strUrl.substr(0, n + 1);
}

// Gives copies made under the lock, so the caller holds no pointers into a list that a refresh may
// be extending.
std::vector<BVHlsSegment> CSourceHls::GetSegments()
{
    std::lock_guard<BVRecursiveMutex> lk(m_mtxList);
    std::vector<BVHlsSegment> v;
    for (BVHlsSegment* p : m_lstSeg)
        v.push_back(*p);
    return v;
}

std::vector<int32_t> CSourceHls::GetPendingIndexes()
{
    std::lock_guard<BVRecursiveMutex> lk(m_mtxList);
    std::vector<int32_t> v;
    for (BVHlsSegment* p : m_lstPending)
        v.push_back(p->nIndex);
    return v;
}

int32_t CSourceHls::GetFetchingCount()
{
    int32_t n = 0;
    for (CDownDataHls* w : m_lstWorker)
        n += w->IsBusy() ? 1 : 0;
    return n;
}

// Serves two kinds of callers, told apart by pSource. The first source ever seen becomes the main
// downloader and delivers playlists; any other is taken to be a BVHlsItem filled by a worker. The
// playlist must therefore arrive before any segment.
int32_t CSourceHls::FillData(BVDownData* pData)
{
    if (pData == nullptr)
        return BV_ERR_BADARG;
    if (m_pMainDown == nullptr)
        m_pMainDown = pData->pSource;
    if (pData->pSource != m_pMainDown) {
        if (m_bClosingHls)
            return BV_ERR_FOREIGN;
        BVHlsItem* pItem = static_cast<BVHlsItem*>(pData->pSource);
        std::lock_guard<BVRecursiveMutex> lk(m_mtxItems);
        // An item may be reported more than once while it fills. It is queued the first time, and
        // ProcessLocked then watches its counters.
        if (IsKnownItem(pItem))
            return BV_OK;
        // Only a fetch started before the last seek is stale. (Its index
        // says nothing: the next segment may be asked for while the current
        // one, fetched in full, still waits to be handed on.)
        if (pItem->nGeneration != m_nGeneration) {
            m_lstFree.push_back(pItem);
            return BV_OK;
        }
        // Workers can finish out of order, so the item goes in by index: 4 arriving at [3, 5]
        // gives [3, 4, 5]. The initialization item has index -1 and sorts first.
        auto it = std::upper_bound(m_lstDone.begin(), m_lstDone.end(), pItem,
                                   [](BVHlsItem* a, BVHlsItem* b) { return a->nIndex < b->nIndex; });
        m_lstDone.insert(it, pItem);
        return BV_OK;
    }

    if (m_strListUrl.empty() || (pData->nFlags & BV_FLAG_NEWURL)) {
        std::string strUrl = pData->pUrl != nullptr ? pData->pUrl : "";
        if (m_pBaseInst != nullptr && IsCloudApi(m_pBaseInst->GetPlayStatus()->GetUrl()))
            strUrl = m_pBaseInst->GetPlayStatus()->GetUrl();
        if (!strUrl.empty())
            SetListUrl(strUrl);
    }

    if (pData->pData != nullptr && pData->nSize > 0) {
        // Added in 64 bits, so the sum cannot wrap before it is compared with the limit. Exceeding
        // the limit drops the whole text.
        int64_t llHeld = int64_t(m_vecList.size()) + pData->nSize;
        if (llHeld > kMaxPlaylist) {
            BVLOGW("The playlist is too large: %lld", (long long)llHeld);
            m_vecList.clear();
            m_llListExpect = 0;
            return BV_ERR_DATA;
        }
        m_vecList.insert(m_vecList.end(), pData->pData, pData->pData + pData->nSize);
    }
    if (pData->nFlags & BV_FLAG_FINISHED) {
        // Nothing is left if the text was already parsed on reaching its announced size, so the
        // finish flag does not parse it twice.
        if (m_vecList.empty())
            return BV_OK;
        std::vector<uint8_t> vec;
        // Moved out before parsing, so the next playlist starts from an empty buffer whatever
        // Parse returns.
        vec.swap(m_vecList);
        m_llListExpect = 0;
        int32_t nRet = Parse(reinterpret_cast<const char*>(vec.data()), int32_t(vec.size()));
        return nRet == BV_ERR_DATA || nRet == BV_ERR_ABORT ? nRet : BV_OK;
    }
    // A transfer that ended without finishing leaves a partial text, which is thrown away.
    if (pData->nFlags & (BV_FLAG_ENDED | BV_FLAG_STOPPED)) {
        m_vecList.clear();
        m_llListExpect = 0;
        return BV_OK;
    }
    // With an announced total of 3000 the text is parsed as soon as 3000 bytes are held. Without
    // one, a starting guess is used, and a text that outgrows it doubles the expectation, so
    // parsing then normally waits for the finish flag.
    int64_t llExpect = pData->nTotal > 0 && pData->nTotal != INT64_MAX ? pData->nTotal : kPlaylistStart;
    if (int64_t(m_vecList.size()) > llExpect)
        llExpect = int64_t(m_vecList.size()) * 2;
    m_llListExpect = llExpect;
    if (int64_t(m_vecList.size()) < llExpect)
        return BV_ERR_MOREDATA;
    std::vector<uint8_t> vec;
    vec.swap(m_vecList);
    m_llListExpect = 0;
    return Parse(reinterpret_cast<const char*>(vec.data()), int32_t(vec.size()));
}

std::string CSourceHls::ResolveUrl(const char* pUri)
{
    std::string strUri = pUri != nullptr ? pUri : "";
    if (!strUri.empty() && strUri.back() == '\r')
        strUri.pop_back();
    if (Begins(strUri, "http"))
        return strUri;
    if (!strUri.empty() && strUri[0] == '/') {
        if (IsLocalText(m_strBaseUrl))
            return strUri;
        return CDownHttpBase::HostPart(m_strBaseUrl) + strUri;
    }
    return m_strBaseUrl + strUri;
}

std::string CSourceHls::GetFullUrl(const char* pUri) { return ResolveUrl(pUri); }

// Looks at the next segment without removing it; the result is empty if none is pending.
std::string CSourceHls::GetNextUrl()
{
    std::lock_guard<BVRecursiveMutex> lk(m_mtxList);
    return m_lstPending.empty() ? std::string() : ResolveUrl(m_lstPending.front()->strUri.c_str());
}

// Works in a fixed order: read the lines, adopt the final address, publish the duration, load the
// keys. If ParseLines fails, the rest is skipped, so the refresh timer still counts from the last
// good playlist.
int32_t CSourceHls::Parse(const char* pText, int32_t nLength)
{
    if (pText == nullptr || nLength <= 0)
        return BV_ERR_DATA;
    if (m_pBaseInst != nullptr && m_pBaseInst->m_bDebug) {
        std::string strPath = GetAppFolder() + "bvdemo.m3u8";
        CBaseFile f(strPath.c_str(), false, 0);
        f.Write(pText, nLength);
    }
    int32_t nRet = ParseLines(pText, nLength);
    if (nRet != BV_OK)
        return nRet;

    // Segments and keys keep their URIs as written and are resolved when fetched, so the
    // redirected base set here also applies to those just parsed. The cast requires the main
    // source to be a CDownHttpBase.
    if (!IsCloudApi(m_strListUrl) && m_pMainDown != nullptr) {
        // The main downloader reports the URL after redirects.
        const char* pEff = static_cast<CDownHttpBase*>(m_pMainDown)->GetUrl();
        if (pEff != nullptr && pEff[0] != 0)
            SetListUrl(pEff);
    }
    // Refreshing stays off until the first segment has reached an inner source or PullNext turns
    // it on.
    if (m_pInner == nullptr)
        m_bRefresh = 0;
    if (m_pBaseInst != nullptr) {
        CPlayStatus* pStatus = m_pBaseInst->GetPlayStatus();
        int64_t llEnd = 0;
        {
            std::lock_guard<BVRecursiveMutex> lk(m_mtxList);
            // Segment starts are cumulative, so the last start plus its duration is the length of
            // the list.
            if (!m_lstSeg.empty())
                llEnd = m_lstSeg.back()->llStart + m_lstSeg.back()->nDuration;
        }
        if (m_llDuration <= 0 && llEnd > 0) {
            if (m_bEndList) {
                m_llDuration = llEnd;
            } else {
                // A live stream has no length yet. A nominal one is made from the packet limit at
                // 40 ms each: a limit of 100 gives 4000 ms.
                m_llDuration = 40LL * pStatus->m_nPacketLimit.load();
                pStatus->m_nDuration = m_llDuration.load();
            }
            m_pBaseInst->Notify(BV_MSG_DURATION, m_bEndList ? 0 : 1, m_llDuration, nullptr, false);
        } else if (pStatus->m_bLive.load() == (m_bEndList != 0) && m_bEndList) {
            // A live playlist that has just ended: its real length is known now.
            if (llEnd > 0) {
                m_llDuration = llEnd;
                pStatus->m_nDuration = llEnd;
            }
            m_pBaseInst->Notify(BV_MSG_DURATION, 0, pStatus->m_nDuration.load(), nullptr, false);
        }
        pStatus->m_bLive = m_bEndList == 0;
    }
    // Both values pace the next refresh in PullNext, and just a successful parse resets them.
    m_nParseTime = GetTickMs();
    m_bRefreshAsked = false;
    // Runs after the list lock has been released, so a slow key server does not keep it locked.
    LoadKeys();
    return BV_OK;
}

// The downloader polls this during a transfer, and LoadKeys also asks it before each key.
bool CSourceHls::KeyFetchStopped()
{
    return m_bStop.load() || m_bClosing.load() || m_bClosingHls || (m_fnStopping && m_fnStopping());
}

// Fetches the missing keys one after another. A key that fails stays empty and is tried again
// after the next playlist, because HasKey is still false. With a budget of 20000 ms and 15000 used
// by the first key, the second gets at most 5000.
void CSourceHls::LoadKeys()
{
    // All keys of one playlist share the read time-out, and a stop ends the
    // fetch at once: a silent key server must not hold the source.
    const int32_t nBudgetMs = m_pBaseInst != nullptr ? m_pBaseInst->m_nReadTimeout : kDefaultReadTimeoutMs;
    const int32_t nStartMs = GetTickMs();
    CDownHttpCurl down(m_pBaseInst, nullptr);
    down.SetStopQuery([this] { return KeyFetchStopped(); });
    for (CAes128Dec* pKey : m_lstKey) {
        // A key that arrived once is kept: its segments' streams must not restart mid-way.
        if (pKey->HasKey())
            continue;
        std::string strUrl = ResolveUrl(pKey->GetUri().c_str());
        int32_t nLeftMs = nBudgetMs - TickSince(nStartMs);
        if (KeyFetchStopped() || nLeftMs < kKeyMinSliceMs) {
            BVLOGW("The key is not loaded: %s (stopped or out of time)", strUrl.c_str());
            continue;
        }
        down.SetTotalTimeout(nLeftMs);
        std::string strBody = down.Down(strUrl.c_str(), nullptr, nullptr);
        int32_t nCode = down.GetCode();
        bool bLocal = IsLocalText(strUrl);
        // A local key has no HTTP status, so its size alone decides.
        if ((!bLocal && (nCode <= 0 || nCode >= 400)) || strBody.size() != size_t(CAes128Dec::kKeySize)) {
            // An error page or a short answer is never taken as a key.
            BVLOGW("The key is not loaded: %s code %d size %d", strUrl.c_str(), (int)nCode, (int)strBody.size());
            continue;
        }
        // No IV is given here; each segment brings its own through Restart.
        pKey->Init(reinterpret_cast<const uint8_t*>(strBody.data()), nullptr);
    }
}

// Reads the playlist from top to bottom. Key, IV and discontinuity are remembered and attached to
// the entries that follow. Segments already known from an earlier playlist are skipped, so a
// refresh only appends. The caller ensures that the text is not empty.
int32_t CSourceHls::ParseLines(const char* pText, int32_t nLength)
{
    std::string strText(pText, size_t(nLength));
    if (strText.back() != '\n' && strText.back() != '\r')
        strText += "\r\n";
    std::vector<std::string> lines;
    size_t p = 0;
    while (p < strText.size()) {
        size_t e = strText.find('\n', p);
        if (e == std::string::npos)
            e = strText.size();
        lines.push_back(strText.substr(p, e - p));
        p = e + 1;
    }
    // Checked before any member is changed, so an HTML error page leaves the current list
    // untouched.
    if (lines.empty() || !Begins(lines[0], "#EXTM3U")) {
        std::string strFirst = lines.empty() ? std::string() : lines[0];
        TrimEnd(strFirst);
        BVLOGI("The file data is error! %s", strFirst.c_str());
        return BV_ERR_DATA;
    }

    // Whether the stream has ended is decided anew by each playlist, which is how a live stream
    // turns into a finished one.
    m_bEndList = 0;
    m_strInitUri.clear();
    int32_t nDiscont = 0;
    CAes128Dec* pKey = nullptr;
    bool bKeyIv = false;
    uint8_t szKeyIv[16] = {};
    int64_t llSeq = 0;  // media sequence number of the next entry
    // The number after a tag's ':', 0 for a tag without one.
    auto tagNumber = [](const std::string& s) {
        size_t c = s.find(':');
        return c == std::string::npos ? 0 : atoi(s.c_str() + c + 1);
    };

    for (size_t i = 1; i < lines.size(); i++) {
        std::string strLine = lines[i];
        TrimEnd(strLine);
        if (Begins(strLine, "#EXT-X-VERSION")) {
            m_nVersion = tagNumber(strLine);
        } else if (Begins(strLine, "#EXT-X-PLAYLIST-TYPE")) {
        } else if (Begins(strLine, "#EXT-X-STREAM-INF")) {
            if (i + 1 >= lines.size())
                break;
            // A master playlist names its variants on the line after the tag. The first one that
            // differs from the current address is taken, without comparing bandwidths.
            std::string strNext = lines[++i];
            TrimEnd(strNext);
            std::string strUrl = ResolveUrl(strNext.c_str());
            if (strUrl == m_strListUrl)
                continue;
            SetListUrl(strUrl);
            m_strVariant = strUrl;
            BVPacket pkt;
            pkt.m_uFlags = BV_PKT_NEWURL;
            // Points into a member and not a local string, so the text outlives this call.
            pkt.m_pExtra = const_cast<char*>(m_strVariant.c_str());
            pkt.m_pChannel = m_pMainDown;
            pkt.m_pOwner = this;
            if (m_pSink != nullptr)
                m_pSink->OnPacket(&pkt);
            // The rest of the master playlist is not read; the sink has been told to load the
            // variant, whose text comes back through FillData.
            return BV_ERR_ABORT;
        } else if (Begins(strLine, "#EXT-X-TARGETDURATION")) {
            m_nTargetDuration = tagNumber(strLine);
        } else if (Begins(strLine, "#EXT-X-MEDIA-SEQUENCE")) {
            m_nMediaSequence = tagNumber(strLine);
            llSeq = m_nMediaSequence;
        } else if (Begins(strLine, "#EXT-X-DISCONTINUITY")) {
            nDiscont = 1;
        } else if (Begins(strLine, "#EXT-X-KEY")) {
            size_t nm = strLine.find("METHOD=");
            if (nm != std::string::npos) {
                size_t c = strLine.find(',', nm);
                // The 7 is the length of "METHOD=". For "METHOD=AES-128,URI=..." this leaves
                // "AES-128".
                m_strKeyMethod = strLine.substr(nm + 7, c == std::string::npos ? std::string::npos : c - nm - 7);
            }
            // A key tag replaces the previous one completely. Without a URI, as with METHOD=NONE,
            // the following segments are plain.
            pKey = nullptr;
            bKeyIv = false;
            std::string strUri = QuotedAfter(strLine, "URI=");
            if (strUri.empty())
                continue;
            if (m_strKeyMethod != "AES-128") {
                // Only whole-segment AES-128 is decrypted; the rest passes as it is.
                BVLOGW("The key method is not supported: %s", m_strKeyMethod.c_str());
                continue;
            }
            // One object per URI, kept across refreshes, so a key used by many segments is
            // downloaded once.
            for (CAes128Dec* k : m_lstKey)
                if (k->GetUri() == strUri)
                    pKey = k;
            if (pKey == nullptr) {
                pKey = new CAes128Dec();
                pKey->SetUri(strUri);
                m_lstKey.push_back(pKey);
            }
            if (strLine.find("IV=") != std::string::npos) {
                std::string strIv = AttrAfter(strLine, "IV=");
                if (Begins(strIv, "0x") || Begins(strIv, "0X"))
                    strIv = strIv.substr(2);
                pKey->SetIvText(strIv);
                memset(szKeyIv, 0, sizeof(szKeyIv));
                // The IV is also kept locally and copied into each segment, because several tags
                // may share one key object with different IVs.
                CAes128Dec::ParseIv(strIv.c_str(), szKeyIv);
                bKeyIv = true;
            }
        } else if (Begins(strLine, "#EXT-X-MAP")) {
            m_strInitUri = QuotedAfter(strLine, "URI=");
        } else if (Begins(strLine, "#EXTINF")) {
            std::lock_guard<BVRecursiveMutex> lk(m_mtxList);
            size_t c = strLine.find(':');
            double dSec = c == std::string::npos ? 0.0 : atof(strLine.c_str() + c + 1);
            // Written as a negated range test so that NaN also fails it. Such values, negative
            // ones and those of a day or more become 0 and cannot distort the timeline.
            if (!(dSec >= 0.0 && dSec < 86400.0))
                dSec = 0.0;
            int64_t llUs = int64_t(dSec * 1000000.0);
            if (i + 1 >= lines.size())
                return BV_ERR_DATA;
            std::string strUri = lines[++i];
            TrimEnd(strUri);
            int64_t llLen = 0, llOff = 0;
            if (Begins(strUri, "#EXT-X-BYTERANGE")) {
                long long a = 0, b = 0;
                // "#EXT-X-BYTERANGE:1000@500" gives length 1000 and offset 500, which PullNext
                // requests as bytes 500 to 1499.
                int n = sscanf(strUri.c_str(), "#EXT-X-BYTERANGE:%lld@%lld", &a, &b);
                if (n >= 1)
                    llLen = a;
                if (n >= 2)
                    llOff = b;
                if (i + 1 >= lines.size())
                    return BV_ERR_DATA;
                strUri = lines[++i];
                TrimEnd(strUri);
            }
            if (strUri.empty() && i + 1 >= lines.size())
                return BV_ERR_DATA;
            // Counted before the test for known segments, because every entry uses up a sequence
            // number. Otherwise the default IVs of new entries would be wrong after a refresh.
            int64_t llThisSeq = llSeq++;
            bool bKnown = false;
            // A live window overlaps the previous one: after s5, s6, s7 the list s6, s7, s8 adds
            // just s8. The range is compared too, as several segments may be parts of one file.
            for (BVHlsSegment* s : m_lstSeg)
                if (s->strUri == strUri && s->llRangeLen == llLen && s->llRangeOff == llOff) {
                    bKnown = true;
                    break;
                }
            if (bKnown)
                continue;
            BVHlsSegment* pSeg = new BVHlsSegment();
            if (m_lstSeg.empty()) {
                pSeg->nIndex = 0;
                pSeg->llStart = 0;
            } else {
                // Indexes continue across refreshes without gaps, which ProcessLocked relies on
                // when it steps to the next one.
                pSeg->nIndex = m_lstSeg.back()->nIndex + 1;
                // After the last known segment, so a refreshed live window
                // continues the timeline instead of restarting it.
                pSeg->llStart = m_lstSeg.back()->llStart + m_lstSeg.back()->nDuration;
            }
            pSeg->nDuration = int32_t(llUs / 1000);
            pSeg->llRangeLen = llLen;
            pSeg->llRangeOff = llOff;
            pSeg->pKey = pKey;
            // Without an explicit IV, sequence number 258 (0x0102) puts 0x01 into byte 14 and 0x02
            // into byte 15, with zeros before them.
            if (bKeyIv) {
                memcpy(pSeg->szIv, szKeyIv, 16);
            } else {
                // Without an IV attribute the IV is the media sequence number, big-endian.
                for (int b = 0; b < 8; b++)
                    pSeg->szIv[15 - b] = uint8_t(uint64_t(llThisSeq) >> (8 * b));
            }
            pSeg->nDiscont = nDiscont;
            // The mark belongs to the first new segment after the tag and not to later ones.
            nDiscont = 0;
            pSeg->strUri = strUri;
            m_lstSeg.push_back(pSeg);
            // Both lists hold the same object: m_lstSeg owns it and keeps it for seeking, while
            // m_lstPending just says what is still to be fetched.
            m_lstPending.push_back(pSeg);
        } else if (Begins(strLine, "#EXT-X-ENDLIST")) {
            m_bEndList = 1;
        }
    }
    return BV_OK;
}

// Workers stay in the list until the destructor and are used again when idle. Both callers hold
// m_mtxItems.
CDownDataHls* CSourceHls::NewWorker()
{
    CDownDataHls* pWorker = new CDownDataHls(m_pBaseInst, this);
    pWorker->SetItemsMutex(&m_mtxItems);
    m_lstWorker.push_back(pWorker);
    return pWorker;
}

// The caller holds m_mtxItems. A reused item still carries the values of its last segment until
// they are overwritten.
BVHlsItem* CSourceHls::TakeFreeItem()
{
    if (m_lstFree.empty())
        return new BVHlsItem();
    BVHlsItem* pItem = m_lstFree.back();
    m_lstFree.pop_back();
    return pItem;
}

// Compares pointers and not indexes, and needs m_mtxItems held.
bool CSourceHls::IsKnownItem(BVHlsItem* pItem)
{
    return std::find(m_lstDone.begin(), m_lstDone.end(), pItem) != m_lstDone.end() ||
           std::find(m_lstFree.begin(), m_lstFree.end(), pItem) != m_lstFree.end();
}

// Called again and again to move everything forward. BV_OK asks the caller to fetch the playlist
// from *pUrl; otherwise the answer is BV_ERR_AGAIN, since segments are loaded by the workers. A
// call processes at most one finished item and starts at most one download.
int32_t CSourceHls::PullNext(std::string* pUrl, void** ppChannel, int32_t* pKind)
{
    if (pKind != nullptr)
        *pKind = 0;
    {
        std::lock_guard<BVRecursiveMutex> lk(m_mtxList);
        if (m_lstSeg.empty())
            return BV_ERR_AGAIN;
    }
    if (!m_bEndList && m_bRefresh) {
        // Paced from the last parse and from the last request, so a refresh
        // that fails is not repeated at once.
        int32_t nWait = std::max(m_nTargetDuration * 800, kMinRefreshMs);
        bool bDue = TickSince(m_nParseTime) > nWait && (!m_bRefreshAsked || TickSince(m_nRefreshTime) > nWait);
        if (bDue) {
            if (pUrl != nullptr)
                *pUrl = m_strListUrl;
            if (ppChannel != nullptr)
                *ppChannel = m_pMainDown;
            m_bRefresh = 0;
            m_bRefreshAsked = true;
            m_nRefreshTime = GetTickMs();
            return BV_OK;
        }
    }

    std::lock_guard<BVRecursiveMutex> lk(m_mtxList);
    // The initialization segment is fetched once, although every refresh names it again.
    if (!m_strInitUri.empty() && !m_bInitSeg) {
        m_bInitSeg = 1;
        m_strSegUrl = ResolveUrl(m_strInitUri.c_str());
        m_strInitUri.clear();
        std::lock_guard<BVRecursiveMutex> lkItems(m_mtxItems);
        CDownDataHls* pWorker = NewWorker();
        BVHlsItem* pItem = TakeFreeItem();
        pItem->strUrl = m_strSegUrl;
        // Index -1 puts it ahead of segment 0. As m_nCurIndex is set to -1 as well, media data
        // waits until this item is used up, and the step to the next index then gives 0.
        pItem->nIndex = -1;
        pItem->nDuration = -1;
        pItem->llRangeStart = 0;
        pItem->llRangeEnd = 0;
        pItem->nOpenFlags = 0;
        pItem->nGeneration = m_nGeneration;
        pWorker->Start(pItem);
        m_nCurIndex = -1;
        return BV_ERR_AGAIN;
    }

    ProcessItems();
    if (!m_lstPending.empty()) {
        m_bRefresh = 1;
        bool bAnyBusy = false;
        CDownDataHls* pIdle = nullptr;
        for (CDownDataHls* w : m_lstWorker) {
            if (w->IsBusy()) {
                bAnyBusy = true;
                // A download that has not delivered anything yet holds back the next one, so
                // connections are opened one at a time.
                if (!w->HasData())
                    return BV_ERR_AGAIN;
            } else if (pIdle == nullptr) {
                pIdle = w;
            }
        }
        // While the segment a seek landed on is still current, nothing is loaded beside it, so it
        // gets the whole bandwidth.
        if (m_nCurIndex == m_nSeekIndex && bAnyBusy)
            return BV_ERR_AGAIN;
        if (pIdle == nullptr) {
            if (int32_t(m_lstWorker.size()) >= kMaxWorkers)
                return BV_ERR_AGAIN;
            std::lock_guard<BVRecursiveMutex> lkItems(m_mtxItems);
            pIdle = NewWorker();
        }
        BVHlsSegment* pSeg = m_lstPending.front();
        m_strSegUrl = ResolveUrl(pSeg->strUri.c_str());
        m_llSegStart = pSeg->llStart;
        std::lock_guard<BVRecursiveMutex> lkItems(m_mtxItems);
        BVHlsItem* pItem = TakeFreeItem();
        pItem->strUrl = m_strSegUrl;
        pItem->nIndex = pSeg->nIndex;
        pItem->nDuration = pSeg->nDuration;
        pItem->llRangeStart = pSeg->llRangeLen > 0 ? pSeg->llRangeOff : 0;
        // The end is inclusive, hence the -1. Without a byte range both ends are 0.
        pItem->llRangeEnd = pSeg->llRangeLen > 0 ? pSeg->llRangeOff + pSeg->llRangeLen - 1 : 0;
        pItem->nOpenFlags = pSeg->nDiscont ? int32_t(BV_FLAG_DISCONT) : 0;
        pItem->bSpare = 0;
        // Lets FillData recognize this download as stale if a seek happens before it is delivered.
        pItem->nGeneration = m_nGeneration;
        pIdle->Start(pItem);
        m_lstPending.erase(m_lstPending.begin());
    } else if (!m_bEndList) {
        // A live list has run dry, so the next call may ask for a fresh playlist once the waiting
        // time is over.
        m_bRefresh = 1;
    }
    return BV_ERR_AGAIN;
}

// The pointer stays usable after the lock is released because refreshes append to the list and
// delete nothing.
const BVHlsSegment* CSourceHls::FindSegment(int32_t nIndex)
{
    std::lock_guard<BVRecursiveMutex> lk(m_mtxList);
    for (BVHlsSegment* s : m_lstSeg)
        if (s->nIndex == nIndex)
            return s;
    return nullptr;
}

// The directory name doubles as the switch: ProcessLocked clears it once the playlist is written,
// which ends the saving.
bool CSourceHls::SaveActive() { return m_pBaseInst != nullptr && !m_pBaseInst->m_strHlsSaveDir.empty(); }

// Takes plain bytes, already decrypted. True means that they went to the header parser, after
// which the caller pauses once it has released the items lock.
bool CSourceHls::FeedInner(const uint8_t* pData, int32_t nSize, int64_t llPos)
{
    if (nSize <= 0)
        return false;
    if (SaveActive())
        m_strSaveBuf.append(reinterpret_cast<const char*>(pData), size_t(nSize));
    if (m_pInner == nullptr) {
        // The first byte of all decides the container, and the choice holds for every later
        // segment. 0x47 is the sync byte of an MPEG transport stream.
        m_nInnerKind = pData[0] == 0x47 || pData[0] == 0x77 ? 0 : 1;
        m_pInner = MakeInner(m_nInnerKind);
        if (m_pInner == nullptr)
            return false;
        m_bInnerOpen = false;
        m_pInner->SetUrl(m_strSegUrl.c_str(), 0);
        // A seek made before the inner source existed could not reach it, so it is repeated here.
        if (m_bHasSeek)
            m_pInner->Seek(m_llSeekMs);
    }
    BVDownData d;
    memset(&d, 0, sizeof(d));
    d.pData = const_cast<uint8_t*>(pData);
    d.nSize = nSize;
    d.nPos = llPos;
    d.nCapacity = nSize;
    d.pUrl = m_strSegUrl.c_str();
    d.pSource = this;
    // Once the header parser has taken the first bytes the rest is data: the
    // inner source's stream fields belong to its demuxer thread, and opening
    // its header again would reset the time stamps under it.
    if (m_bInnerOpen) {
        m_pInner->FillData(&d);
        return false;
    }
    int64_t llBytePos = 0;
    int32_t nRet = m_pInner->OpenHeader(pData, nSize, &llBytePos);
    // Until the header is accepted, each further piece goes to OpenHeader again; after that,
    // pieces go to FillData.
    m_bInnerOpen = nRet == BV_OK || nRet == BV_ERR_RESEEK;
    return true;
}

// The caller holds m_mtxItems, which guards the finished list.
bool CSourceHls::AnyItemInFlight()
{
    for (CDownDataHls* w : m_lstWorker)
        if (w->IsBusy())
            return true;
    return !m_lstDone.empty();
}

int32_t CSourceHls::ProcessItems()
{
    bool bPause = false;
    int32_t nRet;
    {
        std::lock_guard<BVRecursiveMutex> lkList(m_mtxList);
        std::lock_guard<BVRecursiveMutex> lk(m_mtxItems);
        nRet = ProcessLocked(bPause);
        // Checked at every step, not only after an item: the last one may
        // have been handed on while its worker was still letting go of it.
        bool bSeeking = m_pBaseInst != nullptr && m_pBaseInst->IsSeeking();
        // The end is reported once, when nothing is pending, loading or waiting in a playlist that
        // is complete. A seek empties these lists for a moment, so it must not be mistaken for the
        // end.
        if (!bSeeking && m_lstPending.empty() && !AnyItemInFlight() && !m_bEnded && m_bEndList &&
            !m_lstSeg.empty()) {
            m_bEnded = 1;
            if (m_pInner != nullptr) {
                BVDownData d;
                memset(&d, 0, sizeof(d));
                d.nFlags = BV_FLAG_FINISHED;
                d.pSource = this;
                m_pInner->FillData(&d);
            }
        }
    }
    // The workers wait for the items mutex: never pause holding it.
    if (bPause)
        SleepMs(kHeaderPauseMs);
    return nRet;
}

// Looks at the front item alone. If segment 5 is ready while 4 is current, it answers BV_ERR_AGAIN
// and waits for 4. An item can be consumed while it is still filling; it leaves the list once its
// worker has marked it ended. The caller holds both locks.
int32_t CSourceHls::ProcessLocked(bool& bPause)
{
    if (m_lstDone.empty())
        return BV_ERR_NOTHANDLED;
    BVHlsItem* pItem = m_lstDone.front();
    if (pItem->nIndex != m_nCurIndex)
        return BV_ERR_AGAIN;
    const BVHlsSegment* pSeg = pItem->nIndex >= 0 ? FindSegment(pItem->nIndex) : nullptr;
    m_pCurKey = pSeg != nullptr ? pSeg->pKey : nullptr;
    if (m_pCurKey != nullptr && m_pDecrypt == nullptr) {
        m_pDecrypt = new uint8_t[kDecryptBuffer + 16];
        m_dDecrypt.pData = m_pDecrypt;
        m_dDecrypt.nCapacity = kDecryptBuffer;
    }
    // True when the first bytes of a segment are there. CBC mixes each block with the one before
    // it, so without a restart the first block would be decrypted against the end of the previous
    // segment.
    if (pItem->nProcessed == 0 && pItem->nFilled > 0) {
        m_strSaveBuf.clear();
        // Every segment is a CBC stream of its own.
        if (m_pCurKey != nullptr && m_pCurKey->Restart(pSeg->szIv) != BV_OK)
            BVLOGW("The segment %d has no key: %s", (int)pItem->nIndex, pItem->strUrl.c_str());
    }
    while (pItem->nProcessed < pItem->nFilled) {
        int32_t nPiece = std::min(kPiece, pItem->nFilled - pItem->nProcessed);
        const uint8_t* p = pItem->pData + pItem->nProcessed;
        // Positions count within the whole resource: a range starting at 500 with 4096 bytes
        // processed continues at 4596.
        int64_t llPos = pItem->llRangeStart + pItem->nProcessed;
        if (m_pCurKey != nullptr) {
            int32_t n = m_pCurKey->Decrypt(p, nPiece, m_pDecrypt);
            if (n > 0)
                bPause = FeedInner(m_pDecrypt, n, llPos) || bPause;
        } else {
            bPause = FeedInner(p, nPiece, llPos) || bPause;
        }
        // Counted in bytes taken from the download, whatever number the decryption gave back.
        pItem->nProcessed += nPiece;
    }
    if (pItem->bEnded && pItem->nProcessed >= pItem->nFilled) {
        if (m_pCurKey != nullptr && pItem->nFilled > 0) {
            // The call without input fetches what the decryption held back for the end of the
            // segment. CBC data comes in blocks of 16, so a size that is no multiple of 16 shows a
            // truncated download.
            int32_t n = m_pCurKey->Decrypt(nullptr, 0, m_pDecrypt);
            if (n > 0)
                bPause = FeedInner(m_pDecrypt, n, pItem->llRangeStart + pItem->nFilled - n) || bPause;
            else if (pItem->nFilled % 16 != 0)
                BVLOGW("The segment %d is cut: %d bytes", (int)pItem->nIndex, (int)pItem->nFilled);
        }
        if (SaveActive()) {
            if (!m_bSaveStarted) {
                m_bSaveStarted = true;
                MakeDirs(m_pBaseInst->m_strHlsSaveDir.Get().c_str());
            }
            // A negative mode closes the recording: the playlist is written and the directory
            // cleared. The segment at hand is then not saved.
            if (m_pBaseInst->m_nHlsSaveMode.load() < 0) {
                WritePlaylist();
                m_pBaseInst->m_strHlsSaveDir.clear();
            } else if (pItem->nIndex >= 0) {
                SaveSegment(pItem);
            }
        }
        m_strSaveBuf.clear();
        m_nCurIndex += 1;
        m_lstDone.erase(m_lstDone.begin());
        m_lstFree.push_back(pItem);
    }
    return BV_OK;
}

// Stops the downloads, rebuilds the pending list from the target segment and passes the position
// on. It waits for the workers before taking any lock, because they need the items mutex to
// finish. Returns 0 in every case.
int64_t CSourceHls::Seek(int64_t llMs)
{
    for (CDownDataHls* w : m_lstWorker)
        w->Cancel();
    for (bool bBusy = true; bBusy;) {
        bBusy = false;
        for (CDownDataHls* w : m_lstWorker)
            bBusy = bBusy || w->IsBusy();
        if (bBusy)
            SleepMs(10);
    }
    std::lock_guard<BVRecursiveMutex> lkList(m_mtxList);
    {
        std::lock_guard<BVRecursiveMutex> lk(m_mtxItems);
        for (BVHlsItem* p : m_lstDone)
            m_lstFree.push_back(p);
        m_lstDone.clear();
        // Raised under the same lock that FillData compares it with, so a late item goes straight
        // to the free list.
        m_nGeneration++;
    }
    m_lstPending.clear();
    m_bEnded = 0;
    m_llSeekMs = 0;
    // With starts at 0, 10000 and 20000, a seek to 15000 stops at the third segment and steps back
    // to the second. If no segment starts later than the target, the last one is used.
    size_t nFrom = m_lstSeg.size();
    for (size_t i = 0; i < m_lstSeg.size(); i++)
        if (m_lstSeg[i]->llStart > llMs) {
            nFrom = i == 0 ? 0 : i - 1;
            break;
        }
    if (nFrom >= m_lstSeg.size() && !m_lstSeg.empty())
        nFrom = m_lstSeg.size() - 1;
    for (size_t i = nFrom; i < m_lstSeg.size(); i++)
        m_lstPending.push_back(m_lstSeg[i]);
    if (!m_lstPending.empty())
        m_llSeekMs = m_lstPending.front()->llStart;
    // The feeder syncs the clock and the players' seek marks to this time;
    // left at 0, playback would restart its clock from the beginning.
    m_llSeekTime = m_llSeekKeyTime = m_llSeekMs;
    m_bHasSeek = true;
    if (m_pInner != nullptr)
        m_pInner->Seek(m_llSeekMs);
    m_nCurIndex = m_nSeekIndex = m_lstPending.empty() ? 0 : m_lstPending.front()->nIndex;
    // Empties the decryption of what the abandoned segment left behind; the output is not used.
    if (m_pCurKey != nullptr && m_pDecrypt != nullptr)
        m_pCurKey->Decrypt(nullptr, 0, m_pDecrypt);
    m_strSaveBuf.clear();
    BVLOGI("The index item is %d   seek: % 8lld", (int)m_nCurIndex, (long long)m_llSeekMs);
    return 0;
}

// The inner source keeps a stop state of its own, so it has to be told separately.
int32_t CSourceHls::SetStop(bool bStop)
{
    CSourceBase::SetStop(bStop);
    if (m_pInner != nullptr)
        m_pInner->SetStop(bStop);
    return BV_OK;
}

// Gives the start of the last pending segment, not its end, and 0 if nothing is pending.
int64_t CSourceHls::GetListEnd()
{
    std::lock_guard<BVRecursiveMutex> lk(m_mtxList);
    return m_lstPending.empty() ? 0 : m_lstPending.back()->llStart;
}

// Several segments can load at the same time, so the speeds of all workers are added up.
uint32_t CSourceHls::GetSpeed(int32_t nWindowMs)
{
    uint32_t n = 0;
    for (CDownDataHls* w : m_lstWorker)
        n += w->GetSpeed(nWindowMs);
    return n;
}

int32_t CSourceHls::IsLive() { return m_bEndList == 0 ? 1 : 0; }
int32_t CSourceHls::PullState() { return 0; }

// Sits between the inner source and the real sink. Stream descriptions are copied on the way so
// this source can report them, but without the configuration pointer, whose bytes it does not own.
// The packet itself goes on unchanged.
int32_t CSourceHls::OnPacket(BVPacket* pPacket)
{
    if (pPacket == nullptr)
        return BV_ERR_BADARG;
    if ((pPacket->m_uFlags & BV_PKT_CONFIG) && pPacket->m_pExtra != nullptr && pPacket->m_uFlags != BV_PKT_NEWURL) {
        if (pPacket->m_nStreamType == BV_STREAM_VIDEO) {
            m_stVideoInfo = *static_cast<BVVideoInfo*>(pPacket->m_pExtra);
            m_stVideoInfo.m_pConfig = nullptr;
            m_stVideoInfo.m_nConfigLen = 0;
        } else if (pPacket->m_nStreamType == BV_STREAM_AUDIO) {
            m_stAudioInfo = *static_cast<BVAudioInfo*>(pPacket->m_pExtra);
            m_stAudioInfo.m_pConfig = nullptr;
            m_stAudioInfo.m_nConfigLen = 0;
        }
    }
    return m_pSink != nullptr ? m_pSink->OnPacket(pPacket) : BV_OK;
}

int32_t CSourceHls::SaveSegment(BVHlsItem* pItem)
{
    std::string strName = pItem->strUrl;
    size_t n = strName.rfind('/');
    if (n != std::string::npos)
        strName = strName.substr(n + 1);
    n = strName.find('?');
    if (n != std::string::npos)
        strName = strName.substr(0, n);
    // These names are empty, mean a directory, or contain characters that could lead out of the
    // save directory.
    bool bBad = strName.empty() || strName == "." || strName == ".." || strName.find('\\') != std::string::npos ||
                strName.find(':') != std::string::npos;
    bool bRepeat = false;
    for (const SavedSeg& s : m_lstSaved)
        bRepeat = bRepeat || s.strName == strName;
    if (bBad || bRepeat) {
        // A name of its own, so one saved segment never overwrites another.
        char szName[64];
        // The count of saved segments makes the name unique: the third one, with index 7, becomes
        // "seg00002_7.ts".
        snprintf(szName, sizeof(szName), "seg%05d_%d.ts", int(m_lstSaved.size()), int(pItem->nIndex));
        strName = szName;
    }
    m_lstSaved.push_back(SavedSeg{pItem->nDuration, strName});
    std::string strDir = m_pBaseInst->m_strHlsSaveDir;
    if (!strDir.empty() && strDir.back() != '/')
        strDir += '/';
    std::string strPath = strDir + strName;
    CBaseFile f(strPath.c_str(), false, 0);
    if (!f.IsOpen()) {
        BVLOGW("It open file %s failed!", strPath.c_str());
        return BV_ERR_FAILED;
    }
    // The plain bytes: the local playlist carries no key.
    f.Write(m_strSaveBuf.data(), int(m_strSaveBuf.size()));
    f.Close();
    return BV_OK;
}

// Needs the save directory still set, so the caller clears it afterwards. Entries are bare file
// names, which lets the folder be moved as a whole. A short write counts as a failure.
int32_t CSourceHls::WritePlaylist()
{
    std::string strDir = m_pBaseInst->m_strHlsSaveDir;
    if (!strDir.empty() && strDir.back() != '/')
        strDir += '/';
    std::string strText = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:1\n";
    char szLine[64];
    for (const SavedSeg& s : m_lstSaved) {
        // The duration is stored in ms and written in seconds: 9500 gives "9.5000".
        snprintf(szLine, sizeof(szLine), "#EXTINF:%.4f,\n", double(s.nDuration) / 1000.0);
        strText += szLine;
        strText += s.strName + "\n";
    }
    strText += "#EXT-X-ENDLIST\n";
    std::string strPath = strDir + "index.m3u8";
    CBaseFile f(strPath.c_str(), false, 0);
    if (!f.IsOpen())
        return BV_ERR_FAILED;
    int n = f.Write(strText.data(), int(strText.size()));
    f.Close();
    return n == int(strText.size()) ? BV_OK : BV_ERR_FAILED;
}

void CSourceHls::ClearSegments()
{
    std::lock_guard<BVRecursiveMutex> lk(m_mtxList);
    // The pending list holds pointers to the same segments, so it is emptied before they are
    // deleted.
    m_lstPending.clear();
    for (BVHlsSegment* p : m_lstSeg)
        delete p;
    m_lstSeg.clear();
}
