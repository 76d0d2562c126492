/*
 * Demuxes an MP4 file from the bytes its caller feeds. OpenHeader gathers bytes until the moov is
 * complete and turns it into tracks and one sample list in file order; a saved index can stand in
 * for that step. FeedData then appends to the same buffer, hands complete samples to the callback
 * and drops what is used up, going by the play list for a plain file and moof by moof for a
 * fragmented one. Seek names the byte from which feeding must go on. The buffer is guarded by
 * m_mtxBuf, the range lists of the moov download threads by m_mtxRange.
 */
#include "media/containers/CBMp4File.h"

#include <httplib.h>

#include <algorithm>
#include <map>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "foundation/BVLog.h"
#include "foundation/BVSettings.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "media/net/BVHttpClient.h"
#include "foundation/CDornJson.h"
#include "media/containers/CBMp4Trck.h"

namespace {

const int64_t kBufStart = 0x400000;          // first buffer capacity, and the moov size fetched in parallel
const int64_t kThreeRanges = 0x1000000;      // above this a moov is fetched in three ranges
const int64_t kDefaultMoovMax = 256ll << 20;  // "mp4_moov_max"
// A range that fails this many times is given up, and with it the whole moov.
const int kRangeTries = 3;
// Sample counts no real track reaches: two days of 48 kHz AAC, 38 hours at 60 fps.
const uint64_t kMaxTrackSamples = 1u << 23;
const uint64_t kMaxFileSamples = 1u << 24;
// Without a known file size a plain track may not claim more samples per
// second of its duration than any codec here produces.
const uint64_t kMaxSamplesPerSecond = 2000;

int64_t MoovMax()
{
    // Read once, on the first call; a later change of the setting has no effect in this process.
    static const int64_t max = GetSettingInt("mp4_moov_max", kDefaultMoovMax);
    return max;
}



// After a parse the tree outlives the buffer it pointed into.
void ForgetData(BVMp4Box* box)
{
    box->m_pData = nullptr;
    for (BVMp4Box* c : box->m_vecChildren)
        ForgetData(c);
}


}  // namespace

CBMp4File::CBMp4File() = default;

CBMp4File::~CBMp4File()
{
    // The download threads run on this object, so they must be joined before its members go.
    Close();
}

int CBMp4File::SetCallback(void* pUser, BVMp4SampleFunc fnSample)
{
    m_pUser = pUser;
    m_fnSample = fnSample;
    return 0;
}

int CBMp4File::SetUrl(const char* pUrl)
{
    m_strUrl = pUrl ? pUrl : "";
    size_t slash = m_strUrl.size() > 8 ? m_strUrl.find('/', 8) : std::string::npos;
    m_strHost = slash == std::string::npos ? m_strUrl : m_strUrl.substr(0, slash);
    // Also true for https. It allows the threaded moov download and rules out the local scan in
    // FragmentedDuration.
    m_bHttp = m_strUrl.compare(0, 4, "http") == 0;
    return 0;
}

CBMp4Trck* CBMp4File::FindTrack(int32_t nTrackId) const
{
    for (CBMp4Trck* t : m_vecTracks)
        if (t->m_nTrackId == nTrackId)
            return t;
    return nullptr;
}

// Both trak and trex come through here, so whichever box is read first creates the track and the
// other one finds it. m_vecTracks owns the result.
CBMp4Trck* CBMp4File::FindOrAddTrack(int32_t nTrackId)
{
    CBMp4Trck* track = FindTrack(nTrackId);
    if (!track) {
        track = new CBMp4Trck(this);
        track->m_nTrackId = nTrackId;
        m_vecTracks.push_back(track);
    }
    return track;
}

// Admits a track's sample count before it is relied on. With a known file size, all tracks
// together may not claim more samples than the file has bytes; otherwise the duration sets the
// limit: 1500 ms gives (1 + 1) * 2000 = 4000 samples. With neither known, just the fixed caps
// hold. A refusal sets m_bDamaged, which stays until Close, and leaves the total as it was.
bool CBMp4File::AcceptSamples(uint64_t llCount, int64_t llDurationMs)
{
    uint64_t total = m_llSampleTotal + llCount;
    bool ok = llCount <= kMaxTrackSamples && total <= kMaxFileSamples;
    if (ok && m_llFileSize > 0)
        ok = total <= (uint64_t)m_llFileSize;
    else if (ok && llDurationMs > 0)
        ok = llCount <= ((uint64_t)llDurationMs / 1000 + 1) * kMaxSamplesPerSecond;
    if (!ok) {
        if (!m_bDamaged)
            BVLOGE_AT(nullptr, "DownMp4", "sample table of %llu samples refused", (unsigned long long)llCount);
        m_bDamaged = true;
        return false;
    }
    m_llSampleTotal = total;
    return true;
}

// Charges a run against m_llBoxBudget, the byte size of the box being parsed, so that many small
// runs cannot together claim more samples than there are bytes. With a budget of 1000, a run of
// 600 leaves 400 and a following run of 500 is refused. A negative budget means no limit by bytes;
// the cap on llHeld plus llCount still applies.
bool CBMp4File::AcceptRunSamples(uint64_t llCount, uint64_t llHeld)
{
    bool ok = (m_llBoxBudget < 0 || llCount <= (uint64_t)m_llBoxBudget) && llHeld + llCount <= kMaxTrackSamples;
    if (!ok) {
        if (!m_bDamaged)
            BVLOGE_AT(nullptr, "DownMp4", "fragment run of %llu samples refused", (unsigned long long)llCount);
        m_bDamaged = true;
        return false;
    }
    if (m_llBoxBudget >= 0)
        m_llBoxBudget -= (int64_t)llCount;
    return true;
}

// Adds up the counts that trun boxes claim without creating a sample or touching a track, so a
// fragment can be judged before ParseBox works on it. nDepth bounds the recursion when traf boxes
// are nested in each other.
uint64_t CBMp4File::CountRunSamples(const uint8_t* pData, int64_t llLength, int nDepth)
{
    uint64_t total = 0;
    for (int64_t off = 0; llLength - off >= 8;) {
        BVMp4Box b;
        if (ReadBoxHeader(&b, pData + off, llLength - off, 0) != 0 || b.m_llSize < (uint64_t)HeaderSize(&b) ||
            b.m_llSize > (uint64_t)(llLength - off))
            break;
        int64_t h = HeaderSize(&b);
        // The count follows 4 bytes of version and flags, hence the offset h + 4 and the least box
        // size of h + 8.
        if (b.m_nType == Mp4Code("traf") && nDepth < 2)
            total += CountRunSamples(pData + off + h, (int64_t)b.m_llSize - h, nDepth + 1);
        else if (b.m_nType == Mp4Code("trun") && (int64_t)b.m_llSize >= h + 8)
            total += ReadU32(pData + off + h + 4);
        off += (int64_t)b.m_llSize;
    }
    return total;
}

// Checks the complete fragments at hand: a moof and mdat of 2000 bytes together may claim 2000
// samples at most. It returns true when it meets something incomplete, since ParseFragments sets a
// budget for those fragments when they are delivered.
bool CBMp4File::FragmentsFit(const uint8_t* pData, int64_t llLength)
{
    for (int64_t off = 0; llLength - off >= 8;) {
        BVMp4Box b;
        if (ReadBoxHeader(&b, pData + off, llLength - off, 0) != 0 || b.m_llSize < 8 ||
            b.m_llSize > (uint64_t)(llLength - off))
            break;
        int64_t end = off + (int64_t)b.m_llSize;
        if (b.m_nType == Mp4Code("moof")) {
            // Only a fragment whose media data is all here can be judged by its bytes.
            BVMp4Box mdat;
            if (ReadBoxHeader(&mdat, pData + end, llLength - end, 0) != 0 || mdat.m_nType != Mp4Code("mdat") ||
                mdat.m_llSize < 8 || mdat.m_llSize > (uint64_t)(llLength - end))
                break;
            int64_t h = HeaderSize(&b);
            uint64_t runs = CountRunSamples(pData + off + h, (int64_t)b.m_llSize - h, 0);
            if (runs > b.m_llSize + mdat.m_llSize) {
                BVLOGE_AT(nullptr, "DownMp4", "fragment runs of %llu samples refused", (unsigned long long)runs);
                m_bDamaged = true;
                return false;
            }
        }
        off = end;
    }
    return true;
}

// Handles the box types that carry state for the file or a track and leaves the rest to the base
// walk, which calls back into this override for each child. A nonzero result ends the parse of the
// whole tree, so boxes that can be done without return 0 even when they are short.
int CBMp4File::ParseBox(BVMp4Box* pBox)
{
    if (!pBox)
        return 0;
    BVMp4Reader r = Payload(pBox);
    switch (pBox->m_nType) {
    case Mp4Code("mvhd"): {
        uint8_t v = r.U8();
        r.Skip(3);
        // Version 1 stores the creation and modification times in 8 bytes each, version 0 in 4.
        r.Skip(v == 1 ? 16 : 8);
        uint32_t ts = r.U32();
        uint64_t dur = v == 1 ? r.U64() : r.U32();
        r.Skip(4 + 2 + 10);
        int32_t m[9];
        for (int i = 0; i < 9; i++)
            m[i] = (int32_t)r.U32();
        // The timescale is a divisor later on, so zero becomes 1000. The mask on the next line
        // keeps the duration from turning negative as a signed value.
        m_nTimescale = ts ? ts : 1000;
        m_llDuration = (int64_t)(dur & 0x7FFFFFFFFFFFFFFFull);
        if (r.m_bOk)
            memcpy(m_anMatrix, m, sizeof(m));
        return 0;
    }
    case Mp4Code("mehd"): {
        uint8_t v = r.U8();
        r.Skip(3);
        uint64_t dur = v == 1 ? r.U64() : r.U32();
        // Replaces the mvhd duration, in the same units; a short box leaves the earlier value.
        if (r.m_bOk)
            m_llDuration = (int64_t)(dur & 0x7FFFFFFFFFFFFFFFull);
        return 0;
    }
    case Mp4Code("mfhd"):
        r.Skip(4);
        m_nSequence = r.U32();
        return 0;
    case Mp4Code("mvex"):
        // The mere presence of this box moves OpenHeader, FeedData and Seek to their fragment
        // paths.
        m_bFragmented = true;
        m_bRelativeFragTime = true;
        return CBMp4Base::ParseBox(pBox);
    case Mp4Code("trak"): {
        BVMp4Box first;
        // The track ID decides which track gets the box, so the tkhd has to be the first child.
        // Any other order fails the whole moov.
        if (ReadBoxHeader(&first, r.Ptr(), r.Left(), pBox->m_llPos + HeaderSize(pBox)) != 0 ||
            first.m_nType != Mp4Code("tkhd"))
            return BV_MP4_BADDATA;
        BVMp4Reader t = Payload(&first);
        // The reader above was made from the claimed size, so nothing may be read from it until
        // that size is known to lie within the trak.
        if (first.m_llSize > (uint64_t)r.Left())
            return BV_MP4_BADDATA;
        uint8_t v = t.U8();
        t.Skip(3 + (v == 1 ? 16 : 8));
        int32_t id = (int32_t)t.U32();
        if (!t.m_bOk)
            return BV_MP4_BADDATA;
        // The result of Parse is dropped: a track that could not be read does not end the moov, a
        // refused sample table does.
        FindOrAddTrack(id)->Parse(pBox);
        return m_bDamaged ? BV_MP4_DAMAGED : 0;
    }
    case Mp4Code("trex"): {
        r.Skip(4);
        int32_t id = (int32_t)r.U32();
        if (!r.m_bOk)
            return 0;
        FindOrAddTrack(id)->Parse(pBox);
        return 0;
    }
    case Mp4Code("traf"): {
        // The tfhd names the track; it need not be the first child.
        int64_t off = 0;
        CBMp4Trck* track = nullptr;
        // 16 bytes are the box header, version and flags, and the track ID, which therefore stands
        // at offset 12. The track must already exist; a traf for an unknown ID is refused.
        while (r.Left() - off >= 16) {
            BVMp4Box c;
            if (ReadBoxHeader(&c, r.Ptr() + off, r.Left() - off, 0) != 0 || c.m_llSize < 8 ||
                c.m_llSize > (uint64_t)(r.Left() - off))
                break;
            if (c.m_nType == Mp4Code("tfhd")) {
                track = FindTrack((int32_t)ReadU32(r.Ptr() + off + 12));
                break;
            }
            off += (int64_t)c.m_llSize;
        }
        if (!track)
            return BV_MP4_BADDATA;
        // Two traf boxes may name the same track. Listing it once makes ParseFragments call
        // DeliverFragment once for it in each pass.
        if (std::find(m_vecFragTracks.begin(), m_vecFragTracks.end(), track) == m_vecFragTracks.end())
            m_vecFragTracks.push_back(track);
        return track->Parse(pBox);
    }
    case Mp4Code("sidx"):
        return ParseSidx(pBox);
    default:
        return CBMp4Base::ParseBox(pBox);
    }
}

// Reads the segment index that Seek and FragmentedDuration add up. The entry durations are turned
// into ms here, while m_llSidxEarliest stays in the units of the box.
int CBMp4File::ParseSidx(BVMp4Box* pBox)
{
    BVMp4Reader r = Payload(pBox);
    uint8_t v = r.U8();
    r.Skip(3);
    r.U32();
    uint32_t ts = r.U32();
    if (ts == 0)
        ts = 1000;
    m_llSidxEarliest = v == 0 ? (int64_t)r.U32() : (int64_t)(r.U64() & 0x7FFFFFFFFFFFFFFFull);
    m_llSidxFirstOffset = v == 0 ? (int64_t)r.U32() : (int64_t)(r.U64() & 0x7FFFFFFFFFFFFFFFull);
    r.Skip(2);
    uint16_t count = r.U16();
    // The entries take 12 bytes each, so a count of 3 needs 36 more bytes. Testing this first
    // keeps the old m_vecSidx when the box is short.
    if (!r.m_bOk || !r.Has((int64_t)count * 12))
        return BV_MP4_FAILED;
    m_vecSidx.clear();
    for (uint16_t i = 0; i < count; i++) {
        uint32_t a = r.U32(), d = r.U32(), s = r.U32();
        SidxEntry e;
        // The top bit is the type and the low 31 bits are the size: 0x80000010 gives type 1 and
        // size 16.
        e.m_nRefType = a >> 31;
        e.m_nSize = a & 0x7FFFFFFF;
        // A duration of 180000 at a timescale of 90000 becomes 2000 ms.
        e.m_nDuration = (uint32_t)Scale(d, 1000, ts);
        e.m_nSap = s >> 31;
        e.m_nSapType = (s >> 28) & 7;
        e.m_nSapDelta = s & 0x0FFFFFFF;
        m_vecSidx.push_back(e);
    }
    return 0;
}

// Adds bytes behind those held and may move the buffer, so no pointer into m_pBuf outlives a call.
// On failure the held bytes stay as they were.
int CBMp4File::AppendData(const uint8_t* pData, int32_t nLength)
{
    if (!pData || nLength <= 0)
        return 0;
    if (!m_pBuf) {
        m_llBufCap = std::max<int64_t>(kBufStart, nLength);
        m_pBuf = (uint8_t*)malloc((size_t)m_llBufCap);
        if (!m_pBuf) {
            m_llBufCap = 0;
            return -1;
        }
    }
    if (m_llBufLen + nLength > m_llBufCap) {
        // Leaves room for a second chunk of the same size: 4194304 bytes held and 65536 new ones
        // give a capacity of 4325376.
        int64_t cap = m_llBufLen + 2 * (int64_t)nLength;
        auto* p = (uint8_t*)malloc((size_t)cap);
        if (!p)
            return -1;
        memcpy(p, m_pBuf, (size_t)m_llBufLen);
        free(m_pBuf);
        m_pBuf = p;
        m_llBufCap = cap;
    }
    memcpy(m_pBuf + m_llBufLen, pData, nLength);
    m_llBufLen += nLength;
    return 0;
}

// Keeps the rule that m_llBufPos is the file offset of m_pBuf[0]. n may be larger than what is
// held: at position 1000 with 200 bytes, dropping 500 leaves an empty buffer at 1500.
void CBMp4File::DropFront(int64_t n)
{
    if (n <= 0)
        return;
    if (n >= m_llBufLen) {
        m_llBufPos += n;
        m_llBufLen = 0;
        return;
    }
    memmove(m_pBuf, m_pBuf + n, (size_t)(m_llBufLen - n));
    m_llBufLen -= n;
    m_llBufPos += n;
}

// Forgets the bytes but keeps the allocation for the next feed.
void CBMp4File::ResetBuffer(int64_t llFilePos)
{
    m_llBufLen = 0;
    m_llBufPos = llFilePos;
}

// Looks at the boxes of one level and does not descend. The box found may reach past llLength,
// since it is returned before its size is tested, so the caller has to check that it is complete.
// The result points into pData.
int CBMp4File::FindBox(BVMp4Box* pBox, const uint8_t* pData, int64_t llLength, uint32_t nType, int64_t llFilePos)
{
    int64_t off = 0;
    while (llLength - off >= 8) {
        BVMp4Box b;
        if (ReadBoxHeader(&b, pData + off, llLength - off, llFilePos + off) != 0)
            return BV_MP4_NOTFOUND;
        // At the start of a file the first box must be an ftyp. This turns away other data at once
        // instead of gathering bytes in search of a moov.
        if (off == 0 && llFilePos == 0 && nType == Mp4Code("moov") && b.m_nType != Mp4Code("ftyp"))
            return BV_MP4_BADDATA;
        if (b.m_nType == nType) {
            *pBox = b;
            return 0;
        }
        if (b.m_llSize < 8 || b.m_llSize > (uint64_t)(llLength - off))
            return BV_MP4_NOTFOUND;
        off += (int64_t)b.m_llSize;
    }
    return BV_MP4_NOTFOUND;
}

// Takes the start of the file piece by piece until the moov is parsed. BV_MP4_MOREDATA asks for
// the bytes that follow, BV_MP4_NOTFOUND means the media data comes first and *pBytePos is where
// it ends, and BV_MP4_RESEEK means the file is open but reading must go on at *pBytePos. Once a
// moov or an index is in place, further calls fail.
int CBMp4File::OpenHeader(const uint8_t* pData, int32_t nLength, int64_t* pBytePos)
{
    std::lock_guard<BVRecursiveMutex> lock(m_mtxBuf);
    if (m_bDamaged)
        return BV_MP4_DAMAGED;
    if (!pData || nLength <= 0 || m_pMoov || m_bIndexLoaded)
        return BV_MP4_FAILED;
    if (AppendData(pData, nLength) != 0)
        return BV_MP4_FAILED;
    if (pBytePos)
        *pBytePos = 0;
    BVMp4Box moov;
    int rc = FindBox(&moov, m_pBuf, m_llBufLen, Mp4Code("moov"), m_llBufPos);
    if (rc == BV_MP4_BADDATA)
        return BV_MP4_BADDATA;
    if (rc != 0) {
        BVMp4Box mdat;
        if (FindBox(&mdat, m_pBuf, m_llBufLen, Mp4Code("mdat"), m_llBufPos) == 0) {
            if (!m_pMdat)
                m_pMdat = new BVMp4Box();
            *m_pMdat = mdat;
            m_pMdat->m_pData = nullptr;
            // The moov is expected behind the media data. These calls carry no file position, so
            // the caller has to name the new one with SetReadPos before it feeds from there.
            if (pBytePos)
                *pBytePos = mdat.m_llPos + (int64_t)mdat.m_llSize;
            BVLOGI_AT(nullptr, "DownMp4", "Open file 000000");
            return BV_MP4_NOTFOUND;
        }
        // Whatever lies before the moov must not grow the buffer without end.
        if (m_llBufLen > MoovMax())
            return BV_MP4_FAILED;
        return BV_MP4_MOREDATA;
    }
    int64_t S = (int64_t)moov.m_llSize, P = moov.m_llPos;
    if (S < 8 || S > MoovMax()) {
        BVLOGE_AT(nullptr, "DownMp4", "moov of %lld bytes refused", (long long)S);
        return BV_MP4_FAILED;
    }
    bool threads = false;
    if (S > kBufStart && m_bHttp) {
        rc = FetchMoov(P, S, pBytePos);
        if (rc != 0)
            return rc;
        threads = true;
    } else if (m_llBufPos + m_llBufLen < P + S) {
        // A negative value is the number of bytes still missing: with the buffer ending at 5000
        // and the moov at 8000 it is -3000.
        if (pBytePos)
            *pBytePos = m_llBufPos + m_llBufLen - (P + S);
        return BV_MP4_MOREDATA;
    }
    // FetchMoov may have moved the buffer, so the moov is handed on as an offset and not through
    // moov.m_pData.
    int64_t off = P - m_llBufPos;
    rc = ParseMoov(&moov, off);
    if (m_bDamaged) {
        // Nothing of a refused file is kept: later calls answer at once.
        free(m_pBuf);
        m_pBuf = nullptr;
        m_llBufCap = m_llBufLen = 0;
        return BV_MP4_DAMAGED;
    }
    if (rc != 0)
        return rc == BV_MP4_MOREDATA ? rc : BV_MP4_FAILED;
    int64_t moovEnd = P + S;
    if (m_bFragmented) {
        BVMp4Box sidx;
        int64_t at = off + S;
        if (FindBox(&sidx, m_pBuf + at, m_llBufLen - at, Mp4Code("sidx"), moovEnd) == 0) {
            int64_t sidxEnd = sidx.m_llPos + (int64_t)sidx.m_llSize;
            if (sidxEnd > m_llBufPos + m_llBufLen) {
                if (pBytePos)
                    *pBytePos = sidxEnd - nLength;
                // The tree and tracks go but the buffer stays: the next call needs m_pMoov to be
                // null and parses the same moov again with more bytes behind it.
                FreeBox(m_pMoov);
                m_pMoov = nullptr;
                DeleteTracks();
                return BV_MP4_MOREDATA;
            }
            if (ParseSidx(&sidx) != 0) {
                FreeBox(m_pMoov);
                m_pMoov = nullptr;
                DeleteTracks();
                return BV_MP4_MOREDATA;
            }
            DropFront(sidxEnd - m_llBufPos);
            // Up to here the duration is in movie timescale units; 90000 at 600 becomes 150000 ms.
            // m_bDurationMs marks the change.
            m_llDuration = Scale(m_llDuration, 1000, m_nTimescale);
            if (m_llDuration <= 0)
                m_llDuration = FragmentedDuration();
            m_bDurationMs = true;
            // The offset in the index counts from the end of the sidx. A moof already in the
            // buffer gives the real position and takes precedence.
            m_llFirstMoofPos = sidxEnd + m_llSidxFirstOffset;
            BVMp4Box moof;
            if (FindBox(&moof, m_pBuf, m_llBufLen, Mp4Code("moof"), m_llBufPos) == 0)
                m_llFirstMoofPos = moof.m_llPos;
            m_llSeekTime = 0;
            return FragmentsFit(m_pBuf, m_llBufLen) ? 0 : BV_MP4_DAMAGED;
        }
    }
    for (CBMp4Trck* t : m_vecTracks) {
        if (t->m_nType < 1 || t->m_nType > 3)
            continue;
        if (t->BuildSamples() != 0)
            continue;
        m_vecSamples.insert(m_vecSamples.end(), t->m_vecSamples.begin(), t->m_vecSamples.end());
        // The swap releases the track's memory, which clear() would keep, so the samples are not
        // held twice.
        std::vector<BVMp4Sample>().swap(t->m_vecSamples);
    }
    // Bytes arrive in file order and DeliverSamples walks the list just once, so it has to be
    // sorted by offset. Samples with equal offsets keep the order of their tracks.
    std::stable_sort(m_vecSamples.begin(), m_vecSamples.end(),
                     [](const BVMp4Sample& a, const BVMp4Sample& b) { return a.m_llOffset < b.m_llOffset; });
    // With -1 the test for an unchanged index in SelectAudio cannot refuse track 0. A file without
    // audio makes the call fail, and the play list is then built directly.
    m_nAudioIndex = -1;
    if (SelectAudio(0, true) != 0)
        BuildPlayList(0);
    m_llDuration = Scale(m_llDuration, 1000, m_nTimescale);
    if (m_bFragmented && m_llDuration <= 0)
        m_llDuration = FragmentedDuration();
    m_bDurationMs = true;
    if (m_bFragmented && m_llFirstMoofPos < 0)
        m_llFirstMoofPos = moovEnd;
    // If the media data lies in front of the moov, the held bytes are of no use. Otherwise those
    // behind the moov stay as the first data to deliver.
    if (m_pMdat && m_pMdat->m_llPos < moovEnd)
        ResetBuffer(moovEnd);
    else
        DropFront(moovEnd - m_llBufPos);
    m_llSeekTime = 0;
    // Fragments that came with the header are judged now, so that a damaged
    // file fails its open rather than its first delivery.
    if (m_bFragmented && !FragmentsFit(m_pBuf, m_llBufLen))
        return BV_MP4_DAMAGED;
    if (!threads)
        return 0;
    // FetchMoov filled in the moov itself, so the caller's own reading position no longer matches
    // and is set to the mdat or to the end of the moov.
    if (pBytePos)
        *pBytePos = m_pMdat ? m_pMdat->m_llPos : moovEnd;
    return BV_MP4_RESEEK;
}

// Prefers the sum of the index entries, already in ms. Without one a local file is scanned, while
// an http source gives 0, meaning unknown.
int64_t CBMp4File::FragmentedDuration()
{
    int64_t llSum = 0;
    for (const SidxEntry& e : m_vecSidx)
        llSum += e.m_nDuration;
    if (llSum > 0)
        return llSum;
    if (m_bHttp || m_strUrl.empty())
        return 0;
    return ScanFragmentEnd(m_strUrl.compare(0, 7, "file://") == 0 ? m_strUrl.substr(7) : m_strUrl);
}

// Walks the top-level boxes of a local file and reads each moof's times
// (tfdt plus the trun durations), as the tracks read them when they play.
int64_t CBMp4File::ScanFragmentEnd(const std::string& strPath)
{
    const uint64_t kMaxMoof = 16u << 20;
    CBaseFile f(strPath.c_str(), true, 0);
    if (!f.IsOpen())
        return 0;
    std::map<uint32_t, std::pair<int64_t, int64_t>> ends;  // track id: first decode time, end (media units)
    std::vector<uint8_t> moof;
    int64_t pos = 0, len = f.GetLength();
    uint8_t h[16];
    while (pos + 8 <= len) {
        // The last box of a file may be just 8 bytes long, so a short read is accepted as long as
        // it holds the size and type.
        if (f.Seek(pos, SEEK_SET) < 0 || f.Read(h, 16) < 8)
            break;
        uint64_t size = ReadU32(h);
        uint32_t type = ReadU32(h + 4);
        if (size == 1)
            size = ReadU64(h + 8);
        else if (size == 0)
            size = (uint64_t)(len - pos);
        if (size < 8 || size > (uint64_t)(len - pos))
            break;
        if (type == Mp4Code("moof") && size <= kMaxMoof) {
            moof.resize(size);
            if (f.Seek(pos, SEEK_SET) < 0 || f.Read(moof.data(), (int32_t)size) != (int32_t)size)
                break;
            // traf boxes: tfhd, tfdt, trun
            for (uint64_t at = 8; at + 8 <= size;) {
                uint64_t tsz = ReadU32(&moof[at]);
                if (tsz < 8 || at + tsz > size)
                    break;
                if (ReadU32(&moof[at + 4]) == Mp4Code("traf")) {
                    uint32_t id = 0, defDur = 0;
                    bool bHaveDefault = false;
                    int64_t base = -1, sum = 0;
                    // 12 bytes are the box header plus version and flags, which the boxes read
                    // here share.
                    for (uint64_t c = at + 8; c + 12 <= at + tsz;) {
                        uint64_t csz = ReadU32(&moof[c]);
                        if (csz < 12 || c + csz > at + tsz)
                            break;
                        const uint8_t* b = &moof[c + 8];
                        uint32_t vf = ReadU32(b), flags = vf & 0xFFFFFF;
                        uint32_t ctype = ReadU32(&moof[c + 4]);
                        uint64_t n = csz - 12;   // bytes after version and flags
                        const uint8_t* q = b + 4;
                        if (ctype == Mp4Code("tfhd") && n >= 4) {
                            id = ReadU32(q);
                            // Optional fields are packed in flag order, so the default duration
                            // moves with those before it: flags 0x0A skip the track ID and one
                            // 4-byte field, which gives offset 8.
                            uint64_t o = 4 + (flags & 1 ? 8 : 0) + (flags & 2 ? 4 : 0);
                            if ((flags & 8) && o + 4 <= n) {
                                defDur = ReadU32(q + o);
                                bHaveDefault = true;
                            }
                        } else if (ctype == Mp4Code("tfdt")) {
                            if ((vf >> 24) == 1 && n >= 8)
                                base = (int64_t)(ReadU64(q) & 0x7FFFFFFFFFFFFFFFull);
                            else if (n >= 4)
                                base = ReadU32(q);
                        } else if (ctype == Mp4Code("trun") && n >= 4) {
                            // The sample records start after the count and up to two optional
                            // fields, and per is the size of one record. Flags 0x301 give a start
                            // at 8 and records of 8 bytes, the duration first.
                            uint64_t count = ReadU32(q), o = 4 + (flags & 1 ? 4 : 0) + (flags & 4 ? 4 : 0);
                            uint64_t per = ((flags & 0x100) ? 4 : 0) + ((flags & 0x200) ? 4 : 0) +
                                           ((flags & 0x400) ? 4 : 0) + ((flags & 0x800) ? 4 : 0);
                            // A default duration in the tfhd overrides the one the track got from
                            // its trex.
                            if (!bHaveDefault)
                                for (CBMp4Trck* t : m_vecTracks)
                                    if ((uint32_t)t->m_nTrackId == id)
                                        defDur = t->m_nTrexDuration;
                            // Without durations of their own all samples of the run share the
                            // default: 48 samples of 1024 add 49152.
                            if (!(flags & 0x100)) {
                                sum += (int64_t)defDur * (int64_t)count;
                            } else {
                                for (uint64_t i = 0; i < count && o + per <= n; i++, o += per)
                                    sum += ReadU32(q + o);
                            }
                        }
                        c += csz;
                    }
                    // A traf without a tfdt has no place on the time line and is left out. For the
                    // others the first decode time seen stays as the start, and the end only
                    // grows.
                    if (base >= 0) {
                        auto it = ends.find(id);
                        if (it == ends.end())
                            ends[id] = {base, base + sum};
                        else
                            it->second.second = std::max(it->second.second, base + sum);
                    }
                }
                at += tsz;
            }
        }
        pos += (int64_t)size;
    }
    int64_t llMs = 0;
    // The longest track sets the result: a span from 900000 to 1800000 at a timescale of 90000 is
    // 10000 ms.
    for (const auto& [id, span] : ends) {
        uint32_t ts = 1000;
        for (CBMp4Trck* t : m_vecTracks)
            if ((uint32_t)t->m_nTrackId == id && t->m_nTimescale)
                ts = t->m_nTimescale;
        // Fragment times count from the first fragment's decode time.
        llMs = std::max(llMs, Scale(span.second - span.first, 1000, ts));
    }
    return llMs;
}

// Parses a moov that is wholly in the buffer. On failure the tree and the tracks are freed and
// m_pMoov is null again, which OpenHeader needs for another try.
int CBMp4File::ParseMoov(BVMp4Box* pFound, int64_t llBufOffset)
{
    if (llBufOffset < 0 || llBufOffset + (int64_t)pFound->m_llSize > m_llBufLen)
        return BV_MP4_MOREDATA;
    m_pMoov = new BVMp4Box(*pFound);
    m_pMoov->m_vecChildren.clear();
    m_pMoov->m_pData = m_pBuf + llBufOffset;
    m_llBoxBudget = (int64_t)pFound->m_llSize;
    int rc = ParseBox(m_pMoov);
    // Damage overrides the result, because a box handler can return 0 after a track has set the
    // flag.
    if (m_bDamaged)
        rc = BV_MP4_DAMAGED;
    ForgetData(m_pMoov);
    if (rc != 0) {
        FreeBox(m_pMoov);
        m_pMoov = nullptr;
        DeleteTracks();
    }
    return rc;
}

// Has threads fetch the tail of a large moov while the caller goes on feeding its front. A moov of
// 12000000 bytes gets 2 ranges: F is 3000000, L is 4500000, and the ranges cover bytes 2999999 to
// 7499999 and 7500000 to 11999999 of the moov. The last range runs to the end of the moov and so
// takes up what the divisions round off.
int CBMp4File::FetchMoov(int64_t P, int64_t S, int64_t* pBytePos)
{
    int ranges = S <= kThreeRanges ? 2 : 3;
    int64_t F = S / (2 * ranges);
    int64_t L = (S - F) / ranges;
    m_nRanges = ranges;
    m_llFirstPart = F;
    // OpenHeader comes here again with each new chunk. The ranges are queued on the first call,
    // and later calls find the threads present.
    if (m_vecThreads.empty()) {
        {
            std::lock_guard<BVMutex> lock(m_mtxRange);
            int64_t start = P + F - 1;
            for (int i = 0; i < ranges; i++) {
                auto* r = new BVMp4Range();
                r->m_llStart = start;
                r->m_llEnd = i + 1 == ranges ? P + S - 1 : start + L;
                start = r->m_llEnd + 1;
                m_vecPending.push_back(r);
            }
        }
        m_bStopDown = false;
        m_nFailedRanges = 0;
        for (int started = 0; started < ranges; started++) {
            {
                std::lock_guard<BVMutex> lock(m_mtxRange);
                if ((size_t)started >= m_vecPending.size())
                    break;
            }
            m_vecThreads.emplace_back(&CBMp4File::DownloadThread, this);
            SleepMs(10);
        }
    }
    int64_t off = P - m_llBufPos;
    // The first F bytes come from the caller and not from a range, so the call returns for more
    // until they are in the buffer; the downloads continue meanwhile.
    if (off < 0 || m_llBufLen < off + F) {
        if (pBytePos)
            *pBytePos = m_llBufPos + m_llBufLen - (P + S);
        return BV_MP4_MOREDATA;
    }
    for (;;) {
        {
            std::lock_guard<BVMutex> lock(m_mtxRange);
            // Each range ends up as finished or failed, so the sum reaches the number of ranges
            // even when a download goes wrong.
            if ((int)m_vecFinished.size() + m_nFailedRanges.load() >= ranges || m_bStopDown)
                break;
        }
        SleepMs(10);
    }
    // Joined before the lock is taken: a worker needs m_mtxRange to put away its last range, and
    // holding it here would block both sides.
    for (auto& t : m_vecThreads)
        if (t.joinable())
            t.join();
    m_vecThreads.clear();
    std::lock_guard<BVMutex> lock(m_mtxRange);
    bool ok = (int)m_vecFinished.size() == ranges && m_nFailedRanges == 0;
    if (ok) {
        std::sort(m_vecFinished.begin(), m_vecFinished.end(),
                  [](const BVMp4Range* a, const BVMp4Range* b) { return a->m_llStart < b->m_llStart; });
        int64_t need = off + S + 1024;
        if (need > m_llBufCap) {
            auto* p = (uint8_t*)malloc((size_t)need);
            if (!p) {
                ok = false;
            } else {
                memcpy(p, m_pBuf, (size_t)m_llBufLen);
                free(m_pBuf);
                m_pBuf = p;
                m_llBufCap = need;
            }
        }
        for (BVMp4Range* r : m_vecFinished) {
            if (!ok)
                break;
            // The first range overlaps the fed part by one byte, which is simply written again.
            memcpy(m_pBuf + off + (r->m_llStart - P), r->m_strBody.data(), r->m_strBody.size());
        }
        if (ok)
            m_llBufLen = off + S;
    }
    DeleteRanges();
    if (!ok)
        BVLOGE_AT(nullptr, "DownMoov", "moov ranges failed");
    return ok ? 0 : BV_MP4_FAILED;
}

// Takes ranges from the front of the pending list until it is empty and puts a failed one back at
// the end. The thread that puts it back goes round the loop again itself, so the retry is picked
// up even if the other threads have ended.
void CBMp4File::DownloadThread()
{
    SetThreadName("doZiri_MP4Down");
    // Made as the downloaders make theirs: CA file, proxy and credentials.
    std::string strUrl = m_strUrl, strUser, strPass;
    bool bCreds = UrlCredentials(strUrl, strUser, strPass);
    size_t slash = strUrl.size() > 8 ? strUrl.find('/', 8) : std::string::npos;
    std::string host = slash == std::string::npos ? strUrl : strUrl.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string("/") : strUrl.substr(slash);
    BVHttpClientSetup setup;
    setup.nConnectS = 10;
    setup.nReadS = 10;
    setup.bKeepAlive = true;
    std::unique_ptr<httplib::Client> pCli = MakeHttpClient(host, m_pInst, setup);
    if (!pCli) {
        // Not an http(s) URL: its ranges fail, so the open ends.
        std::lock_guard<BVMutex> lock(m_mtxRange);
        for (BVMp4Range* r : m_vecPending) {
            m_nFailedRanges++;
            delete r;
        }
        m_vecPending.clear();
        return;
    }
    if (bCreds)
        pCli->set_basic_auth(strUser, strPass);
    while (!m_bStopDown) {
        BVMp4Range* r = nullptr;
        {
            std::lock_guard<BVMutex> lock(m_mtxRange);
            if (m_vecPending.empty())
                break;
            r = m_vecPending.front();
            m_vecPending.erase(m_vecPending.begin());
        }
        int32_t t0 = GetTickMs();
        std::string range = "bytes=" + std::to_string(r->m_llStart) + "-" + std::to_string(r->m_llEnd);
        auto res = pCli->Get(path.c_str(), {{"Range", range}});
        // The end is inclusive, so 100 to 199 is 100 bytes. A partial answer of any other length
        // counts as a failed try.
        int64_t want = r->m_llEnd - r->m_llStart + 1;
        bool ok = false;
        if (res && res->status == 206 && (int64_t)res->body.size() == want) {
            r->m_strBody = std::move(res->body);
            ok = true;
        } else if (res && res->status == 200 && (int64_t)res->body.size() > r->m_llEnd) {
            // A server that ignores Range: take our part of the whole body.
            r->m_strBody = res->body.substr((size_t)r->m_llStart, (size_t)want);
            ok = true;
        }
        BVLOGI_AT(nullptr, "DownMoov", "it used time % 8d   download % 8lld", (int)TickDiff(GetTickMs(), t0),
                  (long long)(r->m_llEnd - r->m_llStart));
        std::lock_guard<BVMutex> lock(m_mtxRange);
        // Whatever the outcome, the range is put into a list or counted as failed and freed. A
        // range put back after a stop request is freed by DeleteRanges.
        if (ok) {
            m_vecFinished.push_back(r);
        } else if (++r->m_nTries >= kRangeTries) {
            m_nFailedRanges++;
            delete r;
        } else {
            m_vecPending.push_back(r);
        }
    }
}

// A worker looks at the flag between requests, so the join can last as long as the request that is
// running. The lists are emptied after the join, when no worker holds a range any more.
void CBMp4File::StopDownloads()
{
    m_bStopDown = true;
    for (auto& t : m_vecThreads)
        if (t.joinable())
            t.join();
    m_vecThreads.clear();
    std::lock_guard<BVMutex> lock(m_mtxRange);
    DeleteRanges();
}

// Caller holds the range mutex.
void CBMp4File::DeleteRanges()
{
    for (BVMp4Range* r : m_vecPending)
        delete r;
    for (BVMp4Range* r : m_vecFinished)
        delete r;
    m_vecPending.clear();
    m_vecFinished.clear();
}

// Picks the samples to deliver, in the offset order of m_vecSamples. The list holds pointers into
// that vector, so it must be rebuilt or cleared whenever the vector changes. Of the audio samples
// just those of the selected track are taken.
void CBMp4File::BuildPlayList(int64_t llFromOffset)
{
    m_vecPlay.clear();
    m_nPlayHead = 0;
    m_vecPlay.reserve(m_vecSamples.size());
    for (BVMp4Sample& s : m_vecSamples) {
        if (s.m_nType < 1 || s.m_nType > 3 || s.m_llOffset < 0 || s.m_nSize < 0 || s.m_llOffset < llFromOffset)
            continue;
        if (s.m_nType == 2 && s.m_nTrackId != (uint16_t)m_nAudioTrackId)
            continue;
        m_vecPlay.push_back(&s);
    }
}

// nIndex counts audio tracks alone: in a file with video, audio, audio, index 1 is the third
// track. Without bRebuild the current play list stays in use, and the choice takes effect when the
// list is next built, as in Seek.
int CBMp4File::SelectAudio(int32_t nIndex, bool bRebuild)
{
    std::lock_guard<BVRecursiveMutex> lock(m_mtxBuf);
    CBMp4Trck* found = nullptr;
    int32_t i = 0;
    for (CBMp4Trck* t : m_vecTracks) {
        if (t->m_nType != 2)
            continue;
        if (i++ == nIndex) {
            found = t;
            break;
        }
    }
    if (!found)
        return -1;
    // Choosing the current track again while samples are pending is refused, so that the play list
    // does not start over.
    if (nIndex == m_nAudioIndex && GetPendingCount() > 0)
        return -1;
    m_nAudioIndex = nIndex;
    m_nAudioTrackId = found->m_nTrackId;
    if (bRebuild)
        BuildPlayList(0);
    return 0;
}

// Hands out the samples that lie completely in the buffer and returns how many bytes from its
// start are done with. For 500 bytes at offset 1000 and samples at 1000 (300 bytes) and 1300 (400
// bytes), the first goes out, the second would end at 1700, and the result is 300.
int64_t CBMp4File::DeliverSamples(uint8_t* pData, int64_t llLength, int64_t llFilePos)
{
    int64_t consumed = 0;
    int64_t end = llFilePos + llLength;
    while (m_nPlayHead < m_vecPlay.size()) {
        BVMp4Sample* s = m_vecPlay[m_nPlayHead];
        if (s->m_llOffset < llFilePos) {
            m_nPlayHead++;
            continue;
        }
        if (s->m_llOffset + s->m_nSize > end)
            break;
        // After a seek, video is dropped up to the next key sample, while audio and subtitles
        // pass.
        if (m_bSkipToKey && s->m_nType == 1) {
            if (!s->m_nKey) {
                m_nPlayHead++;
                continue;
            }
            m_bSkipToKey = false;
        }
        // The pointer leads into the delivery buffer, whose bytes move when the caller drops the
        // consumed part, so the callback has to use or copy the data before it returns.
        s->m_pData = pData + (s->m_llOffset - llFilePos);
        if (!m_bKeepAsStored)
            ConvertNal(s);
        // A nonzero answer leaves the play head in place, and the same sample is offered on the
        // next feed. ConvertNal then finds the start code it wrote and leaves the data alone.
        if (OnSample(s) != 0)
            return consumed;
        m_nPlayHead++;
        consumed = s->m_llOffset + s->m_nSize - llFilePos;
    }
    // Bytes before the next sample to deliver (or all, when none is left) are
    // not needed again: dropping them keeps the buffer from growing.
    int64_t next = m_nPlayHead < m_vecPlay.size() ? m_vecPlay[m_nPlayHead]->m_llOffset : end;
    if (next > end)
        next = end;
    if (next - llFilePos > consumed)
        consumed = next - llFilePos;
    if (m_nPlayHead == m_vecPlay.size() && !m_vecPlay.empty()) {
        m_vecPlay.clear();
        m_nPlayHead = 0;
    }
    return consumed;
}

// Works in two steps: with no fragment open it waits for a complete moof and the mdat behind it
// and parses them, then it delivers the tracks' samples. A fragment the callback refused stays
// open in m_pMoof, so the next call goes straight to delivery. The result is the number of bytes
// done with, or BV_MP4_DAMAGED.
int64_t CBMp4File::ParseFragments(uint8_t* pData, int64_t llLength)
{
    int64_t off = 0;
    while (off < llLength) {
        if (!m_pMoof) {
            BVMp4Box b;
            if (ReadBoxHeader(&b, pData + off, llLength - off, m_llBufPos + off) != 0)
                break;
            if (b.m_llSize < 8)
                return llLength;   // damaged: nothing after this can be framed
            if (b.m_nType != Mp4Code("moof")) {
                if (b.m_llSize > (uint64_t)(llLength - off))
                    break;
                off += (int64_t)b.m_llSize;
                continue;
            }
            if (b.m_llSize > (uint64_t)(llLength - off))
                break;
            int64_t moofEnd = off + (int64_t)b.m_llSize;
            int64_t dataEnd = moofEnd;
            BVMp4Box mdat;
            // The header behind the moof is needed to tell whether media data belongs to it, so a
            // moof at the very end of the buffer waits for more bytes.
            if (ReadBoxHeader(&mdat, pData + moofEnd, llLength - moofEnd, m_llBufPos + moofEnd) != 0)
                break;
            if (mdat.m_nType == Mp4Code("mdat")) {
                if (mdat.m_llSize < 8 || mdat.m_llSize > (uint64_t)(llLength - moofEnd))
                    break;
                dataEnd = moofEnd + (int64_t)mdat.m_llSize;
            }
            if (m_llFirstMoofPos < 0)
                m_llFirstMoofPos = m_llBufPos + off;
            m_vecFragTracks.clear();
            m_llMoofPos = m_llBufPos + off;
            m_pMoof = new BVMp4Box(b);
            m_pMoof->m_vecChildren.clear();
            // Moof and mdat together set how many samples the runs of this fragment may claim.
            m_llBoxBudget = dataEnd - off;
            ParseBox(m_pMoof);
            // The bytes in the buffer can move before the fragment is finished, so the tree may
            // not keep pointers into it.
            ForgetData(m_pMoof);
            if (m_bDamaged) {
                FreeBox(m_pMoof);
                m_pMoof = nullptr;
                for (CBMp4Trck* t : m_vecFragTracks)
                    std::vector<BVMp4Sample>().swap(t->m_vecSamples);
                m_vecFragTracks.clear();
                return BV_MP4_DAMAGED;
            }
            // Kept as a file offset, because the buffer may start elsewhere by the time a refused
            // fragment is finished.
            m_llMoofEnd = m_llBufPos + dataEnd;
        }
        for (CBMp4Trck* t : m_vecFragTracks) {
            if (t->DeliverFragment(pData, llLength, m_llBufPos) == BV_MP4_REFUSED)
                return off;   // the fragment stays open; it is offered again
        }
        FreeBox(m_pMoof);
        m_pMoof = nullptr;
        int64_t next = m_llMoofEnd - m_llBufPos;
        // With the buffer at 5000 and the fragment ending at 9000, parsing goes on at 4000. The
        // other branch forces a step forward, so the loop always ends; the return below cuts off
        // what this step overshoots.
        off = next > off ? next : off + 8;
    }
    return off > llLength ? llLength : off;
}

// Returns the bytes consumed, counted from the start of the buffer and not of this chunk: with 300
// bytes held and 200 fed it can be 500. Incomplete samples stay in the buffer and are completed by
// the next feed at the following offset.
int64_t CBMp4File::FeedData(int64_t llFilePos, const uint8_t* pData, int32_t nLength)
{
    std::lock_guard<BVRecursiveMutex> lock(m_mtxBuf);
    if (m_bDamaged)
        return BV_MP4_DAMAGED;
    if (!pData || nLength <= 0)
        return 0;
    // Bytes that do not continue the buffer start it afresh.
    if (m_llBufLen == 0 || llFilePos != m_llBufPos + m_llBufLen)
        ResetBuffer(llFilePos);
    if (AppendData(pData, nLength) != 0)
        return 0;
    int64_t consumed = m_bFragmented ? ParseFragments(m_pBuf, m_llBufLen) : DeliverSamples(m_pBuf, m_llBufLen, m_llBufPos);
    if (consumed == BV_MP4_DAMAGED) {
        // Empties the buffer; m_bDamaged makes later calls return before they append anything.
        ResetBuffer(m_llBufPos);
        return consumed;
    }
    if (consumed > 0)
        DropFront(consumed);
    return consumed;
}

// The next bytes are taken to start at llBytePos. The play list is left as it is, unlike in Seek.
int CBMp4File::SetReadPos(int64_t llBytePos)
{
    std::lock_guard<BVRecursiveMutex> lock(m_mtxBuf);
    ResetBuffer(llBytePos);
    return 0;
}

// Prepares delivery from a time and returns the file offset from which the caller must feed. The
// buffer is emptied in each case that returns an offset. m_llSeekKeyTime is where playback really
// starts, which can be earlier than the time asked for.
int64_t CBMp4File::Seek(int64_t llMs)
{
    std::lock_guard<BVRecursiveMutex> lock(m_mtxBuf);
    m_llSeekTime = llMs;
    int64_t result = 0;
    if (m_bFragmented && m_vecSamples.empty()) {
        result = m_llFirstMoofPos >= 0 ? m_llFirstMoofPos : m_llBufPos;
        int64_t cum = 0;
        for (const SidxEntry& e : m_vecSidx) {
            // With entries of 2000 ms, a seek to 5000 passes two of them: the key time is 4000 and
            // the offset lies behind their sizes. A time on a boundary takes the segment that ends
            // there. Without entries the first fragment is used.
            if (cum + e.m_nDuration >= llMs)
                break;
            cum += e.m_nDuration;
            result += e.m_nSize;
        }
        m_llSeekKeyTime = cum;
        // A fragment still open belongs to the old position; left in place, it would be delivered
        // before the new data.
        if (m_pMoof) {
            FreeBox(m_pMoof);
            m_pMoof = nullptr;
        }
        for (CBMp4Trck* t : m_vecFragTracks)
            t->m_vecSamples.clear();
        m_vecFragTracks.clear();
        ResetBuffer(result);
        return result;
    }
    if (m_vecSamples.empty())
        return BV_MP4_NOTFOUND;
    if (llMs <= 0) {
        BuildPlayList(0);
        result = m_vecPlay.empty() ? m_vecSamples.front().m_llOffset : m_vecPlay.front()->m_llOffset;
        m_bSkipToKey = false;
        m_llSeekKeyTime = 0;
        ResetBuffer(result);
        return result;
    }
    int64_t videoOff = -1, key = llMs;
    for (CBMp4Trck* t : m_vecTracks) {
        if (t->m_nType != 1)
            continue;
        for (const BVMp4Sample& s : m_vecSamples) {
            // Looks for the key sample at or before the target that lies furthest into the file.
            // The first video track that has one decides; without any, key stays at the target
            // time.
            if (s.m_nTrackId != (uint16_t)t->m_nTrackId || !s.m_nKey || s.m_llTime > llMs || s.m_llOffset < 0)
                continue;
            if (s.m_llOffset > videoOff) {
                videoOff = s.m_llOffset;
                key = s.m_llTime;
            }
        }
        if (videoOff >= 0)
            break;
    }
    int64_t audioOff = -1;
    for (const BVMp4Sample& s : m_vecSamples) {
        if (s.m_nType == 2 && s.m_nTrackId == (uint16_t)m_nAudioTrackId && s.m_llTime >= key && s.m_llOffset >= 0) {
            audioOff = s.m_llOffset;
            break;   // offset order: the first one is the smallest
        }
    }
    // Starts at the lower offset so that neither stream loses data: with video at 9000 and audio
    // at 8800, feeding starts at 8800, and m_bSkipToKey drops video that is not yet a key sample.
    if (videoOff >= 0 && audioOff >= 0)
        result = std::min(videoOff, audioOff);
    else if (videoOff >= 0)
        result = videoOff;
    else if (audioOff >= 0)
        result = audioOff;
    else
        result = m_vecSamples.back().m_llOffset + std::max(0, m_vecSamples.back().m_nSize);
    BuildPlayList(result);
    m_bSkipToKey = true;
    m_llSeekKeyTime = key;
    ResetBuffer(result);
    return result;
}

// A plain lookup that changes no state, unlike Seek. It gives the last sample in file order, of
// whatever track, that starts at or before llMs, with no regard to key samples.
int64_t CBMp4File::GetBytePos(int64_t llMs)
{
    std::lock_guard<BVRecursiveMutex> lock(m_mtxBuf);
    int64_t pos = 0;
    for (const BVMp4Sample& s : m_vecSamples) {
        if (s.m_llOffset < 0)
            continue;
        if (llMs <= 0)
            return s.m_llOffset;
        if (s.m_llTime <= llMs)
            pos = s.m_llOffset;
    }
    return pos;
}

int64_t CBMp4File::GetSeekTime() { return m_llSeekTime; }
int64_t CBMp4File::GetSeekKeyTime() { return m_llSeekKeyTime; }

int CBMp4File::OnSample(BVMp4Sample* pSample)
{
    // Without a callback samples count as accepted, so delivery runs on instead of stopping at the
    // first one.
    return m_fnSample ? m_fnSample(m_pUser, pSample) : 0;
}

// Writes values without names or lengths, so LoadIndexBytes must read the same fields in the same
// order and widths. A change here needs the same change there.
std::string CBMp4File::IndexBytes() const
{
    std::string out;
    PutLE(out, (uint32_t)m_vecTracks.size(), 4);
    for (const CBMp4Trck* t : m_vecTracks)
        t->SaveRecord(out);
    PutLE(out, m_bFragmented ? 1 : 0, 1);
    PutLE(out, m_bKeepAsStored ? 1 : 0, 1);
    PutLE(out, m_bRelativeFragTime ? 1 : 0, 1);
    PutLE(out, (uint64_t)m_llFirstFragTime, 8);
    PutLE(out, m_nTimescale, 4);
    PutLE(out, (uint64_t)m_llDuration, 8);
    PutLE(out, m_nSequence, 4);
    PutLE(out, (uint64_t)m_llMoofPos, 8);
    PutLE(out, (uint64_t)m_llFirstMoofPos, 8);
    PutLE(out, (uint32_t)m_nAudioIndex, 4);
    PutLE(out, (uint32_t)m_nAudioTrackId, 4);
    PutLE(out, (uint32_t)m_vecSamples.size(), 4);
    for (const BVMp4Sample& s : m_vecSamples) {
        // One sample takes 8 + 4 + 8 + 4 + 2 + 2 = 28 bytes, the number LoadIndexBytes uses for
        // its size check.
        PutLE(out, (uint64_t)s.m_llOffset, 8);
        PutLE(out, (uint32_t)s.m_nSize, 4);
        PutLE(out, (uint64_t)s.m_llTime, 8);
        PutLE(out, (uint32_t)s.m_nKey, 4);
        PutLE(out, (uint16_t)s.m_nType, 2);
        PutLE(out, s.m_nTrackId, 2);
    }
    return out;
}

// Writes the index in pieces of up to 1 MiB. The file is closed after writing, whether or not that
// worked, but stays open when the call is refused at the start.
int CBMp4File::SaveIndex(CBaseFile* pFile)
{
    std::lock_guard<BVRecursiveMutex> lock(m_mtxBuf);
    if (m_vecTracks.empty())
        return -1;
    if (!pFile)
        return -1;
    std::string out = IndexBytes();
    int rc = 0;
    for (size_t at = 0; at < out.size();) {
        int n = (int)std::min<size_t>(out.size() - at, 1 << 20);
        if (pFile->Write(out.data() + at, n) != n) {
            rc = -1;
            break;
        }
        at += n;
    }
    pFile->Close();
    return rc;
}

// Replaces the current state with a saved one. A track count that cannot be read or is too high is
// refused before Close, so the open file survives; a later error leaves the object closed.
int CBMp4File::LoadIndexBytes(const uint8_t* pData, int64_t llLength)
{
    std::lock_guard<BVRecursiveMutex> lock(m_mtxBuf);
    BVMp4Reader in(pData, llLength);
    uint32_t tracks = (uint32_t)GetLE(in, 4);
    if (!in.m_bOk || tracks > 1024)
        return -1;
    Close();
    for (uint32_t i = 0; i < tracks; i++) {
        auto* t = new CBMp4Trck(this);
        // Listed before it is loaded, so that Close also frees a track whose record is bad.
        m_vecTracks.push_back(t);
        if (!t->LoadRecord(in)) {
            Close();
            return -1;
        }
    }
    m_bFragmented = GetLE(in, 1) != 0;
    m_bKeepAsStored = GetLE(in, 1) != 0;
    m_bRelativeFragTime = GetLE(in, 1) != 0;
    m_llFirstFragTime = (int64_t)GetLE(in, 8);
    m_nTimescale = (uint32_t)GetLE(in, 4);
    m_llDuration = (int64_t)GetLE(in, 8);
    m_nSequence = (uint32_t)GetLE(in, 4);
    m_llMoofPos = (int64_t)GetLE(in, 8);
    m_llFirstMoofPos = (int64_t)GetLE(in, 8);
    m_nAudioIndex = (int32_t)GetLE(in, 4);
    m_nAudioTrackId = (int32_t)GetLE(in, 4);
    uint32_t count = (uint32_t)GetLE(in, 4);
    // The count is compared with the bytes left before the vector is sized, so a wrong number
    // cannot cause a huge allocation.
    if (!in.m_bOk || !in.Has((int64_t)count * 28)) {
        Close();
        return -1;
    }
    m_vecSamples.resize(count);
    for (uint32_t i = 0; i < count; i++) {
        BVMp4Sample& s = m_vecSamples[i];
        s.m_llOffset = (int64_t)GetLE(in, 8);
        s.m_nSize = (int32_t)GetLE(in, 4);
        s.m_llTime = (int64_t)GetLE(in, 8);
        s.m_nKey = (int32_t)GetLE(in, 4);
        s.m_nType = (int16_t)GetLE(in, 2);
        s.m_nTrackId = (uint16_t)GetLE(in, 2);
    }
    if (m_nTimescale == 0)
        m_nTimescale = 1000;
    m_bDurationMs = true;
    // From now on OpenHeader refuses, since the index takes the place of the header.
    m_bIndexLoaded = true;
    // Must follow the filling of m_vecSamples, because the play list points into it.
    BuildPlayList(0);
    ResetBuffer(0);
    return 0;
}

// Reads to the end of the file and leaves it open. A read error ends the loop just as the end
// does, and the data read so far is then judged by LoadIndexBytes.
int CBMp4File::LoadIndex(CBaseFile* pFile)
{
    if (!pFile)
        return -1;
    std::string all;
    char buf[65536];
    for (;;) {
        int n = pFile->Read(buf, (int)sizeof(buf));
        if (n <= 0)
            break;
        all.append(buf, n);
    }
    return LoadIndexBytes(reinterpret_cast<const uint8_t*>(all.data()), (int64_t)all.size());
}

// Mirrors the box tree as nested JSON objects named by box type, with sizes and positions written
// as text. It needs no file data, so it also works after ForgetData.
int CBMp4File::DumpBox(BVMp4Box* pBox, CDornJson* pDoc, CJsonNode* pNode)
{
    if (!pBox || !pDoc || !pNode)
        return -1;
    CJsonNode* node = pDoc->AddNode(pNode, pBox->m_szType, BV_JSON_OBJECT);
    if (!node)
        return -1;
    char text[32];
    snprintf(text, sizeof(text), "%lld", (long long)pBox->m_llSize);
    pDoc->AddItem(node, "size", text);
    snprintf(text, sizeof(text), "%lld", (long long)pBox->m_llPos);
    pDoc->AddItem(node, "pos", text);
    for (BVMp4Box* c : pBox->m_vecChildren)
        DumpBox(c, pDoc, node);
    return 0;
}

int CBMp4File::ClearSamples()
{
    std::lock_guard<BVRecursiveMutex> lock(m_mtxBuf);
    // The play list goes first, as it points into m_vecSamples.
    m_vecPlay.clear();
    m_nPlayHead = 0;
    m_vecSamples.clear();
    return 0;
}

void CBMp4File::DeleteTracks()
{
    for (CBMp4Trck* t : m_vecTracks)
        delete t;
    m_vecTracks.clear();
    // These are the same pointers as in m_vecTracks, which owns them, so they are dropped and not
    // deleted.
    m_vecFragTracks.clear();
}

// Ends the downloads before anything is freed and brings the object back to a state in which it
// can be opened again; the sample total and the damage flag start afresh. Repeated calls do no
// harm, as pointers are set to null and lists emptied.
int CBMp4File::Close()
{
    StopDownloads();
    std::lock_guard<BVRecursiveMutex> lock(m_mtxBuf);
    ClearSamples();
    DeleteTracks();
    FreeBox(m_pMoov);
    FreeBox(m_pMoof);
    delete m_pMdat;
    m_pMoov = m_pMoof = m_pMdat = nullptr;
    free(m_pBuf);
    m_pBuf = nullptr;
    m_llBufCap = m_llBufLen = 0;
    m_bFragmented = false;
    m_bIndexLoaded = false;
    m_llSampleTotal = 0;
    m_bDamaged = false;
    return 0;
}
