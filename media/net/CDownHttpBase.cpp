#include "media/net/CDownHttpBase.h"

#include "foundation/BVLog.h"
#include "foundation/BVSettings.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "foundation/CBaseInst.h"
#include "foundation/CMd5Hash.h"
#include "media/net/CSmbClient.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// OnReceived drops the oldest sample beyond this count. The totals are cumulative, so the newest
// one still holds every byte.
constexpr int kMaxSpeedSamples = 1024;
constexpr int kMinCacheCopy = 9;        // shorter cached copies are not trusted
constexpr int kRetryCount = 5;          // DownRetry: attempts after the first
constexpr int kRetryPauseMs = 200;
constexpr int kHeadHoldMax = 1023;      // a first read this small reads on
constexpr int64_t kMaxBodyLoad = 0x7FFFFFFE;  // whole bodies in memory stay below 2 GiB
constexpr int32_t kDefaultReadTimeoutMs = 20000;  // without an instance


// An empty folder stays empty, so the result is then a bare file name and not a path at the root.
std::string WithSlash(const std::string& strFolder)
{
    if (strFolder.empty() || strFolder.back() == '/')
        return strFolder;
    return strFolder + "/";
}

}  // namespace

CDownHttpBase::CDownHttpBase(CBaseInst* pInst, IBVData* pSink)
    : CBaseObject(pInst)
    , m_pSink(pSink)
    , m_bChunked(false)
    , m_bLocked(false)
    , m_bStop(false)
    , m_nContLen(0)
    , m_pLength(nullptr)
    , m_nCode(0)
    , m_nLastResult(0)
    , m_nOpenTime(0)
    , m_nUseTime(0)
    , m_pRedirect(nullptr)
    , m_pCache(nullptr)
    , m_nCacheBytes(0)
    , m_nSpeedStart(0)
    , m_nRangeStart(0)
    , m_nRangeEnd(0)
    , m_nSkip(0)
    , m_nWantEnd(INT64_MAX)
{
    SetName("CDownHttpBase");
    // ResetRecord leaves nCapacity alone, so it has to be set here once; DownSmb changes it for
    // its own run and puts it back.
    memset(&m_dData, 0, sizeof(m_dData));
    m_dData.nCapacity = BV_DOWN_CAPACITY;
    m_dData.pSource = this;
    memset(m_szHead, 0, sizeof(m_szHead));
    m_strDefUser = GetSetting("down_default_user", "");
    m_strDefPass = GetSetting("down_default_password", "");
    m_strMethod = "GET";
}

CDownHttpBase::~CDownHttpBase()
{
    // Harmless when the lock is not held, as Lock(false) tests m_bLocked first. Inside a
    // destructor the call reaches this class's Lock, not an override.
    Lock(false);
    delete[] m_pRedirect;
    if (m_pCache != nullptr) {
        m_pCache->Close();
        delete m_pCache;
    }
}

int32_t CDownHttpBase::Deliver()
{
    // Without a receiver the answer is success, so a transfer runs to its end instead of counting
    // as refused.
    if (m_pSink == nullptr)
        return BV_OK;
    return m_pSink->OnData(&m_dData);
}

bool CDownHttpBase::IsClosing() const
{
    return m_pBaseInst != nullptr && m_pBaseInst->GetStatus() == BV_STATUS_CLOSING;
}

void CDownHttpBase::StallWatch::Start(int32_t nReadTimeoutMs, int32_t nTotalMs)
{
    // The window is cut to whole seconds and is at least one: 2500 becomes 2000, and 300 becomes
    // 1000.
    m_nWindowMs = std::max(1000, nReadTimeoutMs / 1000 * 1000);
    m_nTotalMs = nTotalMs;
    m_nStart = m_nWindowStart = GetTickMs();
    m_nWindowBytes = 0;
}

bool CDownHttpBase::StallWatch::Add(int64_t nBytes, bool bFull)
{
    // Full pieces 1 to 15 only add their bytes; the 16th falls through to the clock, and so does a
    // short piece, which also restarts the count.
    if (bFull && ++m_nSkipped < 16) {
        m_nWindowBytes += nBytes;
        return true;
    }
    m_nSkipped = 0;
    int32_t nNow = GetTickMs();
    // The total bound is tested only when the clock is read, and it ends even a fast transfer.
    // Zero or less switches it off.
    if (m_nTotalMs > 0 && TickDiff(nNow, m_nStart) >= m_nTotalMs)
        return false;
    // Judged only once the window is over. With a span of 20000 ms, 19 earlier bytes give 19000
    // and fail, while 20 give 20000 and pass.
    int32_t nSpan = TickDiff(nNow, m_nWindowStart);
    if (nSpan < m_nWindowMs) {
        m_nWindowBytes += nBytes;
        return true;
    }
    // At least one byte per second over the window (what arrives now opens the next).
    if (m_nWindowBytes * 1000 < nSpan)
        return false;
    m_nWindowStart = nNow;
    m_nWindowBytes = nBytes;
    return true;
}

int32_t CDownHttpBase::ReadTimeoutMs() const
{
    return m_pBaseInst != nullptr ? m_pBaseInst->m_nReadTimeout : kDefaultReadTimeoutMs;
}

bool CDownHttpBase::ShouldStop() const
{
    // The owner's query is asked last and only if one is set, so a stop flag or a closing instance
    // answers without calling it.
    return m_bStop.load() || IsClosing() || (m_fnStopQuery && m_fnStopQuery());
}

void CDownHttpBase::ResetRecord(int64_t nStart, uint32_t nFlags)
{
    m_dData.pData = nullptr;
    m_dData.nSize = 0;
    // Only the discontinuity flag survives from the caller. The end flags are set by the transfer
    // itself, so a stale one cannot mark the first block as final.
    m_dData.nFlags = nFlags & BV_FLAG_DISCONT;
    m_dData.nPos = nStart;
    m_dData.nTotal = 0;
    // The record points into m_strUrl's own buffer. Assign m_strUrl before calling this, and do
    // not change it while the record is in use.
    m_dData.pUrl = m_strUrl.c_str();
    m_dData.nCode = 0;
    m_dData.pSource = this;
}

std::string CDownHttpBase::CacheFileName(const std::string& strFolder, const char* pUrl)
{
    // The name depends on the whole URL text, so a different query string gives a different file.
    // OpenCache hashes the same way, which is how a stored segment is found again.
    CMd5Hash md5;
    std::string strName = WithSlash(strFolder) + md5.GetHexText(pUrl, (int)strlen(pUrl));
    // The suffix is looked for anywhere in the URL, and the order decides: a playlist URL whose
    // query mentions ".ts" gets ".ts".
    if (strstr(pUrl, ".ts") != nullptr)
        strName += ".ts";
    else if (strstr(pUrl, ".key") != nullptr)
        strName += ".key";
    else if (strstr(pUrl, ".m3u8") != nullptr)
        strName += ".m3u8";
    return strName;
}

std::string CDownHttpBase::LocalPath(const char* pUrl)
{
    if (pUrl == nullptr || pUrl[0] == 0 || strncmp(pUrl, "smb://", 6) == 0)
        return std::string();
    if (strncmp(pUrl, "file://", 7) == 0)
        return std::string(pUrl + 7);
    // Reading index 1 is in bounds because the empty text has already returned above; a
    // one-character text has its terminator there.
    if (strncmp(pUrl, "./", 2) == 0 || pUrl[0] == '/' || pUrl[0] == '\\' || pUrl[1] == ':')
        return std::string(pUrl);
    return std::string();
}

std::string CDownHttpBase::HostPart(const std::string& strUrl)
{
    size_t n = strUrl.size() > 8 ? strUrl.find('/', 8) : std::string::npos;
    return n == std::string::npos ? strUrl : strUrl.substr(0, n);
}

std::string CDownHttpBase::RequestPath(const std::string& strUrl)
{
    size_t n = strUrl.size() > 8 ? strUrl.find('/', 8) : std::string::npos;
    return n == std::string::npos ? std::string("/") : strUrl.substr(n);
}

int32_t CDownHttpBase::Open(const char* pUrl, void* /*pIgnored*/, int64_t nStart, int64_t nEnd, uint32_t nFlags)
{
    // With caching switched off even a local path is declined here. Nothing has been delivered at
    // this point, so the caller can still start a transfer of its own.
    if (m_pBaseInst == nullptr || !m_pBaseInst->m_bCache.load() || pUrl == nullptr || pUrl[0] == 0)
        return BV_ERR_FAILED;
    m_strUrl = pUrl;
    std::string strPath = LocalPath(pUrl);
    bool bCached = strPath.empty();
    // A cached copy is looked for only when the URL is not a local path itself. The cache folder
    // comes before the download folder, and the first copy that is long enough wins.
    if (bCached) {
        for (const std::string& strDir : {m_pBaseInst->m_strCacheDir.Get(), m_pBaseInst->m_strDownDir.Get()}) {
            if (strDir.empty())
                continue;
            std::string strName = CacheFileName(strDir, pUrl);
            CBaseFile probe(strName.c_str(), true, 0);
            if (probe.IsOpen() && probe.GetLength() >= kMinCacheCopy) {
                strPath = strName;
                break;
            }
        }
        if (strPath.empty())
            return BV_ERR_FAILED;
    }

    // Clearing the stop flag here means that a Stop given before this line does not end the new
    // transfer.
    m_bStop = false;
    m_nLastResult = 0;
    ResetSpeed(pUrl, nStart, nEnd);
    m_nRangeStart = nStart;
    m_nRangeEnd = nEnd;
    m_nContLen = 0;
    m_nCode = 200;
    ResetRecord(nStart, nFlags);

    CBaseFile file(strPath.c_str(), true, 0);
    if (!file.IsOpen()) {
        if (BVLogEnabled(BV_LOG_WARN))
            BVLOGW("It open file %s failed!", m_strUrl.c_str());
        m_dData.nFlags = BV_FLAG_ENDED;
        Deliver();
        return BV_ERR_FAILED;
    }
    int64_t nLength = file.GetLength();
    m_nContLen = m_dData.nTotal = nLength;
    // With no end given this is the length, one past the last byte, which is harmless since a read
    // stops at the end of the file. An end of 499 in a file of 1000 bytes stays 499.
    int64_t nLast = nEnd < 1 ? nLength : nEnd;  // inclusive end
    // Bytes past the start must never go out labelled as the start.
    bool bComplete = nStart <= 0 || file.Seek(nStart, SEEK_SET) == nStart;
    bool bShort = !bComplete;
    if (bComplete) {
        // One buffer of full capacity takes reads of a quarter of it, which leaves room to append
        // when a small read is held back.
        std::unique_ptr<uint8_t[]> pBuf(new uint8_t[m_dData.nCapacity]);
        bComplete = PumpBlocks(pBuf.get(), m_dData.nCapacity / 4, nLast, nLast,
                               [&](uint8_t* p, int n) { return file.Read(p, n); });
        // Finished only when the last byte asked for went out; a read that
        // failed early ends the transfer (the receiver asks again).
        if (bComplete) {
            // Held bytes count as well, as they leave with the final record. For a 1000-byte file
            // and end 499 the target is min(500, 1000) = 500; without an end it is min(1001, 1000)
            // = 1000.
            bComplete = m_dData.nPos + m_dData.nSize >= std::min(nLast + 1, nLength);
            bShort = !bComplete;
            if (bShort && m_dData.nSize > 0 && Deliver() == BV_OK) {
                // What was read still goes out, before the end without data.
                m_dData.nPos += m_dData.nSize;
                m_dData.nSize = 0;
            }
            m_dData.nFlags = bComplete ? BV_FLAG_FINISHED : BV_FLAG_ENDED;
            Deliver();
        }
    } else {
        m_dData.nFlags = BV_FLAG_ENDED;
        Deliver();
    }
    m_dData.pData = nullptr;
    m_dData.nSize = 0;
    CloseCache(bComplete);
    // bShort stays false when the receiver refused or a stop came in, so an intact copy survives
    // those. A caller's own local file is never removed, because bCached is false for it. The file
    // is closed first since some platforms do not remove an open one.
    if (bShort && bCached) {
        // A cached copy that cannot be read to its end is cut: the network serves it next time.
        file.Close();
        remove(strPath.c_str());
    }
    return BV_OK;
}

// The record's position and total must be set before the call. Bytes read but not delivered stay
// in nSize when the loop ends, and the caller sends them with its final record.
bool CDownHttpBase::PumpBlocks(uint8_t* pBuf, int nChunk, int64_t nUntil, int64_t nLast,
                               const std::function<int(uint8_t*, int)>& fnRead)
{
    m_dData.pData = pBuf;
    // Nothing past nLast (inclusive) goes out.
    auto cutToRange = [&] {
        // With an inclusive end of 99, position 0 and 4096 bytes read, the size becomes 100. A
        // position already beyond the end gives 0, not a negative size.
        if (m_dData.nPos + m_dData.nSize > nLast + 1)
            m_dData.nSize = (int32_t)std::max<int64_t>(0, nLast + 1 - m_dData.nPos);
    };
    bool bComplete = true;
    while (m_dData.nPos < nUntil) {
        // Each read appends behind the bytes still held, and its size is limited to the room left
        // in the buffer.
        int n = fnRead(pBuf + m_dData.nSize, std::min(nChunk, m_dData.nCapacity - m_dData.nSize));
        if (n < 1)
            break;
        m_dData.nSize += n;
        // Small blocks are held back until more than 1023 bytes are there or the whole resource
        // is. A tail of 500 bytes in a larger file is held too: the next read returns nothing, the
        // loop ends, and the tail goes out with the caller's final record.
        if (m_dData.nSize <= kHeadHoldMax && m_dData.nSize < m_dData.nTotal)
            continue;
        cutToRange();
        int32_t nRet = Deliver();
        // The refusal is kept in m_nLastResult. Neither this function nor its callers here send a
        // final record after it.
        if (nRet != BV_OK) {
            m_nLastResult = nRet;
            bComplete = false;
            break;
        }
        m_dData.nPos += m_dData.nSize;
        m_dData.nSize = 0;
        // Asked after the delivery, so the block already read still goes out and the stop record
        // carries no data.
        if (m_bStop.load() || IsClosing()) {
            m_dData.nFlags = BV_FLAG_STOPPED;
            Deliver();
            bComplete = false;
            break;
        }
        SleepMs(0);
    }
    // A last short read still goes out with the final record.
    cutToRange();
    return bComplete;
}

bool CDownHttpBase::OpenOffline(const char* pUrl, void* pIgnored, int64_t nStart, int64_t nEnd, uint32_t nFlags,
                                int32_t* pResult)
{
    *pResult = BV_OK;
    if (pUrl == nullptr || pUrl[0] == 0) {
        *pResult = BV_ERR_NOTHANDLED;
        return true;
    }
    if (strncmp(pUrl, "smb://", 6) == 0) {
        *pResult = DownSmb(pUrl, nStart, nEnd, nFlags);
        return true;
    }
    // The qualified name calls this class's Open. A plain call would be virtual and could enter
    // the override of a downloader that is itself asking here. False means the caller has to fetch
    // the resource.
    return CDownHttpBase::Open(pUrl, pIgnored, nStart, nEnd, nFlags) == BV_OK;
}

bool CDownHttpBase::IsLocalDown(const char* pUrl)
{
    return strncmp(pUrl, "file://", 7) == 0 || (pUrl[0] != 0 && pUrl[1] == ':') || strncmp(pUrl, "./", 2) == 0 ||
           pUrl[0] == '/' || pUrl[0] == '\\' || strncmp(pUrl, "smb://", 6) == 0;
}

// Spaces around the digits and a trailing line end are accepted. An empty value, a sign or a
// second number such as "12 3" gives -2.
int64_t CDownHttpBase::ParseLength(const char* szValue)
{
    if (szValue == nullptr)
        return -1;
    while (*szValue == ' ' || *szValue == '\t')
        szValue++;
    int64_t n = 0;
    const char* p = szValue;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Tested before the multiplication, so n * 10 + 9 cannot overflow and the result stays
        // near a quarter of the int64 range at most.
        if (n > (INT64_MAX - 9) / 10 / 4)  // beyond any real resource; also keeps start + length in range
            return -2;
        n = n * 10 + (*p - '0');
    }
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        p++;
    return p == szValue || *p != 0 ? -2 : n;
}

// A false return leaves the record's position and total as they were. Example: start 100, end 149
// and "bytes 100-199/1000" with length 100 give position 100, total 1000 and m_nWantEnd 150.
bool CDownHttpBase::PlaceAnswer(int nStatus, const char* szRange, int64_t nLength, int64_t nStart, int64_t nEnd)
{
    nStart = std::max<int64_t>(nStart, 0);
    if (nLength < -1)
        return false;
    m_nSkip = 0;
    if (nStatus == 206) {
        // The total is read as text because it may be "*". The width of 31 leaves one byte of
        // szTotal for the terminator, and %n does not add to the count of 3.
        long long a = -1, b = -1;
        char szTotal[32] = {0};
        int nEndAt = 0;
        if (szRange == nullptr ||
            sscanf(szRange, " bytes %lld-%lld/%31[0-9*]%n", &a, &b, szTotal, &nEndAt) != 3 || a != nStart || b < a)
            return false;
        int64_t nTotal = INT64_MAX;
        if (strcmp(szTotal, "*") != 0) {
            // b is the index of the last byte, so the total must be at least b + 1. The test also
            // catches the -2 of an unreadable total.
            nTotal = ParseLength(szTotal);
            if (nTotal <= b)
                return false;
        }
        // Both ends are inclusive: 100-199 is 199 - 100 + 1 = 100 bytes, and a stated length has
        // to agree.
        if (nLength >= 0 && nLength != b - a + 1)
            return false;
        m_dData.nPos = a;
        m_dData.nTotal = nTotal;
    } else {
        // A 200 is the whole resource: a Range the server ignored is skipped,
        // and a body that ends before the asked start cannot serve it.
        if (nLength >= 0 && nStart > 0 && nLength <= nStart)
            return false;
        // The position starts at the asked byte although the body starts at 0, so the bytes before
        // it must be dropped through SkipIgnoredRange before anything is delivered.
        m_nSkip = nStart;
        m_dData.nPos = nStart;
        m_dData.nTotal = nLength >= 0 ? nLength : INT64_MAX;
    }
    m_nWantEnd = m_dData.nTotal;
    // nEnd is inclusive and m_nWantEnd is not, hence the + 1. An end at or past the total leaves
    // the total in force.
    if (nEnd > 0 && nEnd < m_nWantEnd)
        m_nWantEnd = nEnd + 1;
    return true;
}

int64_t CDownHttpBase::SkipIgnoredRange(const uint8_t*& pData, int64_t nLen)
{
    // The count carries over between pieces. With 100 to skip and two pieces of 60, the first is
    // dropped whole, and the second loses 40 and returns 20. A result of 0 means there is nothing
    // to deliver from this piece.
    if (m_nSkip > 0) {
        int64_t nDrop = std::min(m_nSkip, nLen);
        m_nSkip -= nDrop;
        pData += nDrop;
        nLen -= nDrop;
    }
    return nLen;
}

int32_t CDownHttpBase::DeliverBlock(const uint8_t* pData, int32_t nLen)
{
    // BV_ERR_AGAIN is the starting value, so a block that needs no gathering takes the direct path
    // below.
    int32_t nPush = BV_ERR_AGAIN;
    // Gathering applies only while the position is 0 and the block is not the whole resource. A
    // block as long as the content cannot grow, so it goes out at once.
    if (m_dData.nPos == 0 && nLen < m_nContLen)
        nPush = PushData(pData, nLen);
    // -1 is PushData's sign that the receiver refused; the receiver's own answer is in
    // m_nLastResult.
    if (nPush == -1)
        return m_nLastResult;
    if (nPush == BV_OK)
        return BV_OK;
    m_dData.pData = const_cast<uint8_t*>(pData);
    m_dData.nSize = nLen;
    m_nLastResult = Deliver();
    m_dData.nPos += nLen;
    m_dData.nSize = 0;
    m_dData.pData = nullptr;
    return m_nLastResult;
}

void CDownHttpBase::DeliverEnd(uint32_t nCode)
{
    // This also discards head bytes that PushData still holds; call FlushHead before it if they
    // should reach the receiver.
    m_dData.nSize = 0;
    m_dData.pData = nullptr;
    if (m_bStop.load()) {
        m_dData.nFlags = BV_FLAG_STOPPED;
        Deliver();
    } else if (m_nLastResult == BV_OK) {
        m_dData.nCode = nCode;
        m_dData.nFlags = BV_FLAG_ENDED;
        Deliver();
    }
}

void CDownHttpBase::ReadSmb(const char* pUrl)
{
    CSmbClient smb;
    if (smb.OpenUrl(pUrl) != 0)
        return;
    BVSmbStat st;
    // The size is checked before the buffer is allocated. An empty or oversized file leaves the
    // body empty, which DownRetry treats as a failure.
    if (smb.Fstat(st) != 0 || st.nSize <= 0 || st.nSize > kMaxBodyLoad)
        return;
    std::string strBody;
    strBody.resize((size_t)st.nSize);
    int64_t nGot = 0;
    while (nGot < st.nSize) {
        int n = smb.Read((uint8_t*)&strBody[(size_t)nGot], (int)std::min<int64_t>(st.nSize - nGot, 1 << 20));
        if (n < 1)
            break;
        nGot += n;
    }
    // Cut to what really arrived, so a read that fails midway yields a shorter body and no zero
    // padding.
    strBody.resize((size_t)nGot);
    m_strBody.swap(strBody);
}

void CDownHttpBase::ReadLocal(const std::string& strPath, const char* pHeads)
{
    // Local paths are read as they are: the file layer's scrambling is for the program's own files.
    FILE* pFile = fopen(strPath.c_str(), "rb");
    if (pFile == nullptr)
        return;
    // Only this exact header text is honoured and limits the read to the 32 bytes it names. Any
    // other header reads the whole file.
    bool bHead = pHeads != nullptr && strcmp(pHeads, "Range: bytes=0-31") == 0;
    int64_t nWant = BV_DOWN_HEADSIZE;
    if (!bHead) {
        fseeko(pFile, 0, SEEK_END);
        nWant = ftello(pFile);
        fseeko(pFile, 0, SEEK_SET);
    }
    // A failed ftello gives -1 and is turned away here together with empty and oversized files.
    if (nWant > 0 && nWant <= kMaxBodyLoad) {
        m_strBody.resize((size_t)nWant);
        size_t n = fread(&m_strBody[0], 1, (size_t)nWant, pFile);
        m_strBody.resize(n);
    }
    fclose(pFile);
}

std::string CDownHttpBase::Down(const char* pUrl, const char* pHeads, int64_t* pLength)
{
    m_strBody.clear();
    if (pUrl == nullptr || pUrl[0] == 0)
        return std::string();
    if (strncmp(pUrl, "smb://", 6) == 0) {
        ReadSmb(pUrl);
    } else {
        std::string strPath = pUrl;
        if (strPath.compare(0, 7, "file://") == 0)
            strPath.erase(0, 7);
        ReadLocal(strPath, pHeads);
    }
    // Set even when the read failed, then to 0. The early return for an empty URL leaves the
    // caller's value untouched.
    if (pLength != nullptr)
        *pLength = (int64_t)m_strBody.size();
    return m_strBody;
}

std::string CDownHttpBase::Post(const char* pUrl, const char* /*pHeads*/, const char* /*pBody*/)
{
    // No request is made here, so there is no answer: never echo the request body.
    m_strUrl = pUrl != nullptr ? pUrl : "";
    m_strBody.clear();
    m_nCode = 0;
    return std::string();
}

// The buffer must have room for nEnd - nStart bytes. A file that ends earlier gives a smaller
// count, and an empty or reversed range gives 0.
int32_t CDownHttpBase::ReadRange(const char* pPath, int64_t nStart, int64_t nEnd, uint8_t* pBuffer)
{
    if (pPath == nullptr || pBuffer == nullptr)
        return -1;
    CBaseFile file(pPath, true, 0);
    if (!file.IsOpen())
        return -1;
    // Capped at INT_MAX because the count is returned as int32_t.
    int64_t nWant = std::min<int64_t>(nEnd - nStart, INT_MAX);
    if (nWant <= 0)
        return 0;
    int64_t nGot = 0;
    file.Seek(std::max<int64_t>(nStart, 0), SEEK_SET);
    while (nGot < nWant) {
        int n = file.Read(pBuffer + nGot, (int)std::min<int64_t>(nWant - nGot, 1 << 20));
        if (n < 1)
            break;
        nGot += n;
    }
    return (int32_t)nGot;
}

int32_t CDownHttpBase::Stop()
{
    // Only sets the flag and does not wait. The running transfer sees it after its current block
    // and sends the stop record itself.
    m_bStop = true;
    return BV_OK;
}

int32_t CDownHttpBase::Resume()
{
    return BV_OK;
}

std::string CDownHttpBase::DownRetry(const char* pUrl, const char* pHeads)
{
    // Down is virtual, so this retries with the derived class's own fetch. A body that is really
    // empty looks the same as a failure: it costs six calls and at least 5 * 200 = 1000 ms.
    std::string strBody = Down(pUrl, pHeads, nullptr);
    for (int i = 0; i < kRetryCount && strBody.empty() && !m_bStop.load(); ++i) {
        SleepMs(kRetryPauseMs);
        strBody = Down(pUrl, pHeads, nullptr);
    }
    return strBody;
}

uint32_t CDownHttpBase::GetSpeed(int32_t nWindowMs)
{
    std::lock_guard<BVMutex> lock(m_mtSpeed);
    // Answers 1 and not 0 when nothing has been received, so a caller may divide by the result.
    if (m_lstSpeed.empty())
        return 1;
    int64_t nCount = 0;
    int64_t nDivisor = 0;
    const SpeedSample& newest = m_lstSpeed.back();
    if (nWindowMs <= 0) {
        nDivisor = TickDiff(newest.nTime, m_lstSpeed.front().nTime);
        if (nDivisor <= 0)
            nDivisor = 1000;
        nCount = newest.nTotal;
    } else {
        int32_t nNow = GetTickMs();
        bool bFound = false;
        // Walks from the newest sample back to the first one at least nWindowMs old and measures
        // from there. With totals of 300000 at 1000 ms and 900000 at 3000 ms, a 2000 ms window
        // asked at 3000 gives 600000 bytes over 2000 ms, or 300000 per second.
        for (auto it = m_lstSpeed.rbegin(); it != m_lstSpeed.rend(); ++it) {
            int32_t nAge = TickDiff(nNow, it->nTime);
            if (nAge >= nWindowMs) {
                nCount = newest.nTotal - it->nTotal;
                nDivisor = nAge;
                bFound = true;
                break;
            }
        }
        // The transfer is younger than the window, so all bytes are divided by the time since it
        // started.
        if (!bFound) {
            nCount = newest.nTotal;
            nDivisor = TickDiff(nNow, m_nSpeedStart);
        }
    }
    // The floor of 200 ms damps early bursts: 10000 bytes in 50 ms count as 50000 per second and
    // not 200000.
    int64_t nSpeed = nCount * 1000 / std::max<int64_t>(nDivisor, 200);
    return (uint32_t)std::min<int64_t>(std::max<int64_t>(nSpeed, 0), UINT32_MAX);
}

const char* CDownHttpBase::GetUrl()
{
    return m_strUrl.c_str();
}

int32_t CDownHttpBase::GetCode()
{
    return m_nCode;
}

int64_t CDownHttpBase::GetLength()
{
    return m_nContLen;
}

int64_t CDownHttpBase::GetDataSize()
{
    return (int64_t)m_strBody.size();
}

int32_t CDownHttpBase::DownSmb(const char* pUrl, int64_t nStart, int64_t /*nEnd*/, uint32_t nFlags)
{
    ResetSpeed(pUrl, nStart, 0);
    m_bStop = false;
    m_strUrl = pUrl != nullptr ? pUrl : "";
    m_nContLen = 0;
    m_nCode = 200;
    ResetRecord(nStart, nFlags);
    // The larger or smaller SMB capacity holds for this run only. Both ways out restore the usual
    // one, from which Open sizes its buffer.
    m_dData.nCapacity = BV_DOWN_CAPACITY_SMB;

    CSmbClient smb;
    BVSmbStat st;
    if (smb.OpenUrl(pUrl) != 0 || smb.Fstat(st) != 0) {
        m_dData.nFlags = BV_FLAG_ENDED;
        Deliver();
        m_dData.nCapacity = BV_DOWN_CAPACITY;
        return BV_ERR_FAILED;
    }
    m_nContLen = m_dData.nTotal = st.nSize;
    std::unique_ptr<uint8_t[]> pBuf(new uint8_t[m_dData.nCapacity]);
    if (nStart > 0)
        smb.Lseek(nStart, SEEK_SET);
    // The stream always runs to the end of the file.
    bool bComplete = PumpBlocks(pBuf.get(), m_dData.nCapacity, m_dData.nTotal, INT64_MAX - 1,
                                [&](uint8_t* p, int n) { return smb.Read(p, n); });
    // After a refusal or a stop PumpBlocks returns false, and no further record may follow.
    if (bComplete) {
        // Ended short of the size (a failed read): that is no complete delivery.
        m_dData.nFlags = m_dData.nPos + m_dData.nSize >= m_dData.nTotal ? BV_FLAG_FINISHED : BV_FLAG_ENDED;
        Deliver();
        bComplete = m_dData.nFlags == BV_FLAG_FINISHED;
    }
    m_dData.pData = nullptr;
    m_dData.nSize = 0;
    m_dData.nCapacity = BV_DOWN_CAPACITY;
    CloseCache(bComplete);
    return BV_OK;
}

// Collects the first 32 bytes in m_szHead, with nSize as the count held. With 10 held and 50
// arriving, 22 fill the head, 32 bytes go out at position 0 and the other 28 at position 32, which
// leaves the position at 60.
int32_t CDownHttpBase::PushData(const uint8_t* pData, int32_t nLen)
{
    int32_t nHeld = m_dData.nSize;
    if (nHeld + nLen < BV_DOWN_HEADSIZE) {
        memcpy(m_szHead + nHeld, pData, (size_t)nLen);
        m_dData.nSize = nHeld + nLen;
        return BV_OK;
    }
    // Nothing is held and the block alone covers the head, so the caller delivers it directly
    // without a copy.
    if (nHeld < 1)
        return BV_ERR_AGAIN;
    int32_t nFill = BV_DOWN_HEADSIZE - nHeld;
    memcpy(m_szHead + nHeld, pData, (size_t)nFill);
    m_dData.pData = m_szHead;
    m_dData.nSize = BV_DOWN_HEADSIZE;
    int32_t nRet = Deliver();
    if (nRet != BV_OK) {
        m_nLastResult = nRet;
        return -1;
    }
    m_dData.nPos += BV_DOWN_HEADSIZE;
    m_dData.pData = const_cast<uint8_t*>(pData) + nFill;
    m_dData.nSize = nLen - nFill;
    if (m_dData.nSize > 0) {
        nRet = Deliver();
        if (nRet != BV_OK) {
            m_nLastResult = nRet;
            return -1;
        }
    }
    m_dData.nPos += m_dData.nSize;
    m_dData.nSize = 0;
    return BV_OK;
}

int32_t CDownHttpBase::FlushHead()
{
    // A position other than 0 means the head has already gone out; a size of 0 means nothing is
    // held.
    if (m_dData.nPos != 0 || m_dData.nSize <= 0 || m_dData.nSize >= BV_DOWN_HEADSIZE)
        return BV_OK;
    m_dData.pData = m_szHead;
    int32_t nRet = Deliver();
    if (nRet != BV_OK)
        m_nLastResult = nRet;
    m_dData.nPos += m_dData.nSize;
    m_dData.nSize = 0;
    m_dData.pData = nullptr;
    return nRet;
}

int32_t CDownHttpBase::ResetSpeed(const char* /*pUrl*/, int64_t /*nStart*/, int64_t /*nEnd*/)
{
    std::lock_guard<BVMutex> lock(m_mtSpeed);
    m_lstSpeed.clear();
    m_nSpeedStart = GetTickMs();
    return BV_OK;
}

int32_t CDownHttpBase::OpenCache(const char* pUrl)
{
    if (m_pBaseInst == nullptr || !m_pBaseInst->m_bCache.load() || pUrl == nullptr)
        return BV_OK;
    bool bTs = strstr(pUrl, ".ts") != nullptr;
    if (!bTs && strstr(pUrl, ".m3u8") == nullptr)
        return BV_OK;
    // A cache file still open here was never settled by CloseCache, so its content may be partial
    // and it is removed.
    if (m_pCache != nullptr) {
        std::string strOld = m_pCache->GetPath();
        m_pCache->Close();
        delete m_pCache;
        m_pCache = nullptr;
        remove(strOld.c_str());
    }
    std::string strCacheDir = m_pBaseInst->m_strCacheDir.Get();
    if (strCacheDir.empty())
        return BV_OK;
    CMd5Hash md5;
    std::string strName = WithSlash(strCacheDir) + md5.GetHexText(pUrl, (int)strlen(pUrl)) +
                          (bTs ? ".ts" : ".m3u8");
    m_pCache = new CBaseFile(strName.c_str(), false, 0);
    m_nCacheBytes = 0;
    // Failure to create the file is no error for the transfer: a null m_pCache simply means that
    // nothing is stored.
    if (!m_pCache->IsOpen()) {
        delete m_pCache;
        m_pCache = nullptr;
    }
    return BV_OK;
}

int32_t CDownHttpBase::OnReceived(const uint8_t* pData, int32_t nLen)
{
    if (m_pCache != nullptr && nLen > 0)
        m_nCacheBytes += m_pCache->Write(pData, nLen);
    std::lock_guard<BVMutex> lock(m_mtSpeed);
    int32_t nNow = GetTickMs();
    // The clock starts again at the first bytes, so the wait for the server's answer does not
    // lower the measured speed.
    if (m_lstSpeed.empty())
        m_nSpeedStart = nNow;
    int64_t nPrev = m_lstSpeed.empty() ? 0 : m_lstSpeed.back().nTotal;
    // Each sample stores the running total, so the bytes between two moments are one subtraction
    // in GetSpeed.
    m_lstSpeed.push_back({nNow, nPrev + nLen});
    if ((int)m_lstSpeed.size() > kMaxSpeedSamples)
        m_lstSpeed.pop_front();
    return BV_OK;
}

int32_t CDownHttpBase::CloseCache(bool bComplete)
{
    if (m_pCache == nullptr)
        return BV_OK;
    std::string strPath = m_pCache->GetPath();
    m_pCache->Close();
    // A copy is kept only if the transfer finished and the bytes written match the length: 990
    // written of 1000 drops it. INT64_MAX stands for an unknown length and skips the comparison.
    bool bDrop = !bComplete || (m_nContLen != INT64_MAX && m_nContLen != m_nCacheBytes);
    if (m_pBaseInst != nullptr && m_pBaseInst->GetPlayStatus() != nullptr) {
        CPlayStatus* pStatus = m_pBaseInst->GetPlayStatus();
        int32_t nFormat = pStatus->m_nFormat.load();
        // Once a format is known, only HLS content that is not live is kept; while it is still
        // unknown, only the live flag counts.
        if ((nFormat != BV_FORMAT_HLS && nFormat != BV_FORMAT_NONE) || pStatus->m_bLive.load())
            bDrop = true;
    }
    if (bDrop)
        remove(strPath.c_str());
    delete m_pCache;
    m_pCache = nullptr;
    return BV_OK;
}

int32_t CDownHttpBase::Lock(bool bTake)
{
    if (m_pBaseInst == nullptr)
        return BV_ERR_FAILED;
    // m_bLocked records that this object holds the instance's mutex, so a repeated release does
    // nothing and cannot unlock another downloader's hold.
    if (bTake) {
        m_pBaseInst->m_mtxDown.lock();
        m_bLocked = true;
    } else if (m_bLocked) {
        m_bLocked = false;
        m_pBaseInst->m_mtxDown.unlock();
    }
    return BV_OK;
}

int32_t CDownHttpBase::SplitUrl(const char* pUrl, std::string& strUrl, std::string& strUser, std::string& strPass)
{
    if (pUrl == nullptr)
        return BV_ERR_NOTHANDLED;
    const char* pScheme = strstr(pUrl, "://");
    if (pScheme == nullptr)
        return BV_ERR_NOTHANDLED;
    // Only an '@' inside the authority carries credentials; one in the path or query does not.
    const char* pAuth = pScheme + 3;
    size_t nAuthLen = strcspn(pAuth, "/?#");
    const char* pAt = nullptr;
    // The last '@' wins, so a password may contain one: "u:p@ss@host" gives user "u" and password
    // "p@ss".
    for (const char* p = pAuth; p < pAuth + nAuthLen; ++p)
        if (*p == '@')
            pAt = p;
    if (pAt == nullptr)
        return BV_ERR_NOTHANDLED;
    std::string strInfo(pAuth, pAt);
    // The first colon divides the two, so later ones belong to the password. Without a colon the
    // whole text is the user and the password is empty.
    size_t nColon = strInfo.find(':');
    strUser = strInfo.substr(0, nColon);
    strPass = nColon == std::string::npos ? std::string() : strInfo.substr(nColon + 1);
    strUrl = std::string("https://") + (pAt + 1);
    return BV_OK;
}

// Only spaces and bytes from 0x80 up are changed. A '%' passes through, so text that is already
// escaped is not escaped twice.
int32_t CDownHttpBase::EscapeUrl(const char* pText, std::string& strOut)
{
    strOut.clear();
    if (pText == nullptr)
        return BV_OK;
    // Room for '%', two hex digits and the terminator; the byte 0xC3 becomes "%C3".
    char szHex[4];
    for (const unsigned char* p = (const unsigned char*)pText; *p != 0; ++p) {
        if (*p == ' ') {
            strOut += "%20";
        } else if (*p >= 0x80) {
            snprintf(szHex, sizeof(szHex), "%%%02X", *p);
            strOut += szHex;
        } else {
            strOut += char(*p);
        }
    }
    return BV_OK;
}
