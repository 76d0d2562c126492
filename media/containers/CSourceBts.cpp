/*
 * Turns an MPEG transport stream into timed audio and video packets. FillData appends downloaded
 * bytes to an input buffer; a demux thread started by OpenHeader runs DemuxStep, whose kit pulls
 * the bytes back out through ReadStream. HandleStreamPacket unwraps and filters the times of the
 * resulting packets and queues them, and the feeder's calls to FillData and PullNext pass the
 * queue on to the sink. m_mtxDemux guards the kit context and is taken before m_mtxBuffer, which
 * guards the input window. Stopping, seeking and ending first set a flag, so that a waiting
 * ReadStream gives up and m_mtxDemux comes free.
 */
#include "media/containers/CSourceBts.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "media/net/BVDownData.h"
#include "media/codec/CAVDataHead.h"
#include "media/containers/BVTsSpan.h"
#include "media/net/CDownHttpBase.h"

namespace {
const int kTs = TSDemux::kPacketSize;
const int64_t kPostSeekWindowMs = 120000;   // packets farther from a seek target are dropped
const int64_t kJumpMs = 15000;              // ... and jumps larger than this from the last one
const int64_t kMaxCapacity = 64LL << 20;    // input buffer bound; beyond it FillData waits
// At 90000 ticks a second the counter starts over after about 26.5 hours; Unwrap hides that.
const int64_t kWrap = 1LL << 33;            // PTS are 33-bit

void Sleep2() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

// Start codes of an Annex B payload: (start code offset, unit offset).
std::vector<std::pair<size_t, size_t>> FindUnits(const uint8_t* p, size_t n)
{
    // For 00 00 00 01 67 the match is at index 1 and the zero before it counts as part of the
    // start code, giving the pair (0, 4). A start code at the very end yields a unit offset equal
    // to n, so callers have to check for that.
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t i = 0; i + 3 <= n;) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            size_t sc = (i > 0 && p[i - 1] == 0) ? i - 1 : i;
            out.push_back({sc, i + 3});
            i += 3;
        } else {
            i++;
        }
    }
    return out;
}

// Offset just past the next 00 00 01 start code whose first byte lies at or
// after from (the units FindUnits lists, one at a time); n when none.
size_t NextUnit(const uint8_t* p, size_t n, size_t from)
{
    // Jumps between bytes of value 1 and checks for two zeros before each. Starting at from + 2
    // keeps both look-back reads in range. In 00 00 01 09 10 00 00 01 65, from 0 gives 3 and from
    // 3 gives 8.
    for (size_t i = from + 2; i < n;) {
        const uint8_t* q = (const uint8_t*)memchr(p + i, 1, n - i);
        if (!q)
            return n;
        size_t j = (size_t)(q - p);
        if (p[j - 1] == 0 && p[j - 2] == 0)
            return j + 1;
        i = j + 1;
    }
    return n;
}

size_t UnitEnd(const std::vector<std::pair<size_t, size_t>>& units, size_t k, size_t n)
{
    return k + 1 < units.size() ? units[k + 1].first : n;
}
}  // namespace

CSourceBts::CSourceBts(CBaseInst* pInst, IBVData* pSink) : CSourceBase(pInst, pSink)
{
    SetName("CSourceBts");
}

CSourceBts::~CSourceBts()
{
    // The flag makes the demux loop and a waiting ReadStream return, so the join can end. The join
    // has to happen here, since the thread uses members and overrides of this class that are gone
    // once the base destructor runs.
    m_bClosing = true;
    if (m_thDemux.joinable())
        m_thDemux.join();
    DeleteContext();
    ClearPackets(true);
    free(m_pInput);
}

void CSourceBts::DeleteContext()
{
    // Waits for a running demux step to finish. DemuxStep builds a new context when it finds none,
    // so deleting it means a fresh parse.
    std::lock_guard<BVRecursiveMutex> lock(m_mtxDemux);
    delete m_pContext;
    m_pContext = nullptr;
}

bool CSourceBts::Aborted()
{
    // ReadStream asks this after the wanted bytes turned out to be missing, so data already
    // buffered is still served.
    if (m_bStop || m_bEnded || m_bClosing || m_bSeekReq)
        return true;
    if (m_pBaseInst) {
        int32_t st = m_pBaseInst->GetStatus();
        if (st < BV_STATUS_OPENING || st > BV_STATUS_PAUSED || m_pBaseInst->IsSeeking())
            return true;
    }
    return false;
}

int32_t CSourceBts::OpenHeader(const uint8_t* pData, int32_t nLength, int64_t* /*pBytePos*/)
{
    {
        std::lock_guard<BVMutex> lock(m_mtxBuffer);
        // The live flag switches off the time filters in HandleStreamPacket and selects the base
        // version of FlushPackets.
        if (m_pBaseInst)
            m_bLive = m_pBaseInst->GetPlayStatus()->m_bLive.load();
        if (!m_pInput) {
            m_pInput = (uint8_t*)malloc((size_t)m_llCapacity);
            if (!m_pInput)
                return BV_ERR_FAILED;
        }
        int64_t room = m_llCapacity - m_llFilled;
        int64_t n = pData && nLength > 0 ? std::min<int64_t>(nLength, room) : 0;
        if (pData && nLength > 0 && n <= 0)
            return BV_ERR_FULL;
        if (n > 0)
            memcpy(m_pInput + m_llFilled, pData, (size_t)n);
        m_llFilled += n;
    }
    // Both flags are cleared before the thread starts, since either would make ReadStream give up
    // at once instead of waiting for data.
    m_bEnded = false;
    m_bStop = false;
    m_stPacket.m_llPts = 0;
    m_llFirstPts = m_llOriginPts = m_llLastPts = -1;
    // A finished local file has a length: the feeder asks for it right after this.
    if (!m_bLive && m_llDuration <= 0) {
        const std::string strPath = CDownHttpBase::LocalPath(GetUrl().c_str());
        if (!strPath.empty())
            m_llDuration = BVTsSpan::FileMs(strPath);
    }
    if (!m_bThreadRunning) {
        // A thread that ended by itself is still joinable, and assigning to a joinable std::thread
        // terminates the program.
        if (m_thDemux.joinable())
            m_thDemux.join();
        m_bThreadRunning = true;
        m_thDemux = std::thread(DemuxThread, this);
    }
    return BV_OK;
}

int32_t CSourceBts::FillData(BVDownData* pData)
{
    if (!pData)
        return BV_ERR_BADARG;
    // The demux thread just queues packets; they reach the sink here, on the feeder's thread.
    FlushPackets();
    if (pData->nTotal > 0 && pData->nTotal != INT64_MAX)
        m_llTotal = pData->nTotal;
    if (pData->nFlags & BV_FLAG_FINISHED) {
        for (;;) {
            {
                std::lock_guard<BVMutex> lock(m_mtxBuffer);
                // Up to one packet may stay unread: with 18800 bytes filled, the wait ends at a
                // read position of 18612.
                if (m_llReadPos + kTs >= m_llFilled)
                    break;
            }
            if (m_bClosing || m_bStop || !m_bThreadRunning ||
                (m_pBaseInst && m_pBaseInst->GetStatus() == BV_STATUS_CLOSING))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The exchange makes the end work run once, until OpenHeader or Seek clears the flag.
        if (!m_bEnded.exchange(true)) {
            // The reader now answers nothing, so the demux step lets go of its lock.
            std::lock_guard<BVRecursiveMutex> lock(m_mtxDemux);
            if (m_pContext) {
                std::lock_guard<BVRecursiveMutex> kit(m_pContext->mutex);
                // No more data will come to complete what the kit still holds, so its streams are
                // flushed and the last packets take the normal path.
                m_pContext->FlushStreams();
                TSDemux::STREAM_PKT pkt;
                while (TSDemux::ElementaryStream* es = m_pContext->GetCompletedStream())
                    while (es->GetStreamPacket(&pkt))
                        HandleStreamPacket(pkt);
            }
            // End records go through the queue, not through SendEndMarkers, which would hand them
            // to the sink before frames that still wait.
            const int32_t types[2] = {BV_STREAM_VIDEO, BV_STREAM_AUDIO};
            const bool known[2] = {m_stVideoInfo.m_nCodec != 0, m_stAudioInfo.m_nCodec != 0};
            for (int i = 0; i < 2; i++) {
                if (!known[i])
                    continue;
                BVPacket end;
                end.m_uFlags = BV_PKT_END;
                end.m_nStreamType = types[i];
                PushPacket(&end);
            }
        }
        FlushPackets();
        return BV_OK;
    }
    if (!pData->pData || pData->nSize <= 0)
        return BV_OK;
    int64_t n = pData->nSize;
    for (;;) {
        // Checked on each round, so a full buffer cannot hold up a stop or a seek. The block is
        // not stored in that case.
        if (m_bClosing || m_bStop || m_bEnded || m_bSeekReq ||
            (m_pBaseInst && (m_pBaseInst->GetStatus() == BV_STATUS_CLOSING || m_pBaseInst->IsSeeking())))
            return BV_ERR_STATE;
        {
            std::lock_guard<BVMutex> lock(m_mtxBuffer);
            if (!m_pInput) {
                m_pInput = (uint8_t*)malloc((size_t)m_llCapacity);
                if (!m_pInput)
                    return BV_ERR_FAILED;
            }
            int64_t unread = m_llFilled - m_llReadPos;
            // Grow only when the unread bytes leave no room for the block at all.
            bool grow = m_llCapacity - unread < n && m_llCapacity < kMaxCapacity;
            // Squeeze out what the kit has read only once that is more than half
            // the buffer, all but a scrap, or before growing: each byte then moves
            // about once instead of at every block.
            if (m_llCapacity < m_llFilled + n && m_llReadPos > 0 &&
                (m_llReadPos > m_llCapacity / 2 || unread < kTs || grow)) {
                // m_llOffset is the stream position of the first buffered byte and has to move
                // along. With offset 0, read position 600000 and 900000 bytes filled, 300000 bytes
                // stay and the offset becomes 600000, so a read at 600000 finds index 0.
                memmove(m_pInput, m_pInput + m_llReadPos, (size_t)unread);
                m_llFilled = unread;
                if (m_llOffset >= 0)
                    m_llOffset += m_llReadPos;
                m_llReadPos = 0;
            }
            if (grow) {
                // Consumed bytes are already squeezed out when growing, so m_llFilled equals
                // unread and unread + n is enough. With a capacity of 1000000, 900000 unread and a
                // block of 200000, the new capacity is 1500000.
                int64_t cap = std::max(m_llCapacity * 3 / 2, unread + n);
                uint8_t* p = (uint8_t*)realloc(m_pInput, (size_t)cap);
                // A failed realloc leaves the old buffer valid, and m_pInput still owns it.
                if (!p)
                    return BV_ERR_FAILED;
                m_pInput = p;
                m_llCapacity = cap;
            }
            if (m_llCapacity >= m_llFilled + n) {
                memcpy(m_pInput + m_llFilled, pData->pData, (size_t)n);
                m_llFilled += n;
                break;
            }
        }
        // Sleeps with m_mtxBuffer released, so that ReadStream can move on and make room.
        Sleep2();
    }
    FlushPackets();
    return BV_OK;
}

int32_t CSourceBts::SetStop(bool bStop)
{
    m_bStop = bStop;   // first, so a waiting read lets go of the demux lock
    // Getting the lock means the running step has ended; later steps see the flag and idle until
    // it is cleared.
    std::lock_guard<BVRecursiveMutex> lock(m_mtxDemux);
    m_bStop = bStop;
    return BV_OK;
}

int64_t CSourceBts::Seek(int64_t llMs)
{
    // A waiting ReadStream holds m_mtxDemux through DemuxStep. Without this flag the lock below
    // could wait for bytes that the seek is about to throw away.
    m_bSeekReq = true;
    std::lock_guard<BVRecursiveMutex> lock(m_mtxDemux);
    m_bEnded = false;
    {
        std::lock_guard<BVMutex> block(m_mtxBuffer);
        m_llFilled = 0;
        m_llReadPos = 0;
        // With -1 the next ReadStream call takes its own position as that of the first buffered
        // byte.
        m_llOffset = -1;
    }
    m_llSeekTime = llMs;
    delete m_pContext;
    m_pContext = nullptr;
    ClearPackets(false);
    // The distance check after a seek compares with m_llOriginPts, so it is armed once a packet
    // has set that origin. The origin itself survives the seek.
    if (m_llFirstPts >= 0)
        m_bPostSeek = true;
    m_llFirstPts = m_llLastPts = -1;
    m_bSeekReq = false;
    // With the length and the duration known, the time maps to a packet-aligned byte.
    int64_t duration = m_pBaseInst ? m_pBaseInst->GetPlayStatus()->m_nDuration.load() : 0;
    if (m_llTotal > 0 && duration > 0 && llMs >= 0) {
        // The product of milliseconds and bytes can exceed 64 bits. For 60000 ms of 600000 ms in
        // 100000000 bytes the position is 10000000, rounded down to 53191 packets of 188 bytes,
        // that is 9999908.
        __int128 pos = (__int128)llMs * m_llTotal / duration;
        int64_t at = (int64_t)pos / kTs * kTs;
        m_llSeekPos = std::min(at, m_llTotal / kTs * kTs);
        return m_llSeekPos;
    }
    // Without a length or duration the time itself is returned, and m_llSeekPos keeps its former
    // value.
    return llMs;
}

int32_t CSourceBts::SetReadPos(int64_t) { return BV_OK; }

int32_t CSourceBts::PullNext(std::string*, void**, int32_t*)
{
    FlushPackets();
    return BV_ERR_NOTHANDLED;
}

int32_t CSourceBts::FlushPackets()
{
    // Live playback uses the base version, which keeps a refused packet for the next attempt; the
    // loop below gives it up.
    if (m_bLive)
        return CSourceBase::FlushPackets();
    std::lock_guard<BVMutex> lock(m_mtxQueue);
    size_t done = 0;
    int32_t rc = BV_OK;
    while (done < m_vecQueue.size() && m_pSink) {
        BVPacket* p = m_vecQueue[done++];
        rc = m_pSink->OnPacket(p);
        m_vecPool.push_back(p);   // offered once, whatever the answer
        if (rc != BV_OK)
            break;
        if (m_pBaseInst && (m_pBaseInst->GetStatus() == BV_STATUS_CLOSING || m_pBaseInst->IsSeeking()))
            break;
        if (m_bStop || m_bClosing)
            break;
    }
    m_vecQueue.erase(m_vecQueue.begin(), m_vecQueue.begin() + done);
    return rc;
}

const unsigned char* CSourceBts::ReadStream(uint64_t llPos, size_t nLength)
{
    int64_t a = (int64_t)llPos, n = (int64_t)nLength;
    for (;;) {
        {
            std::lock_guard<BVMutex> lock(m_mtxBuffer);
            if (m_llOffset < 0)
                m_llOffset = a;
            if (a < m_llOffset || !m_pInput)
                return nullptr;   // gone, or never there
            if (a + n <= m_llOffset + m_llFilled) {
                // Consumed bytes are dropped here just when the read starts behind them; a read
                // that goes back still needs them.
                if (m_llReadPos > m_llCapacity / 2 && a >= m_llOffset + m_llReadPos) {
                    memmove(m_pInput, m_pInput + m_llReadPos, (size_t)(m_llFilled - m_llReadPos));
                    m_llFilled -= m_llReadPos;
                    m_llOffset += m_llReadPos;
                    m_llReadPos = 0;
                }
                if ((int64_t)m_vecOutput.size() < n)
                    m_vecOutput.resize((size_t)(2 * n));
                // The kit gets a copy, because FillData may move or reallocate m_pInput as soon as
                // the lock is released. The copy holds until the next ReadStream call.
                memcpy(m_vecOutput.data(), m_pInput + (a - m_llOffset), (size_t)n);
                m_llReadPos = a + n - m_llOffset;
                return m_vecOutput.data();
            }
        }
        // A probe has its whole input in place, so missing bytes mean the end and no wait could
        // bring them.
        if (m_bProbe || Aborted())
            return nullptr;
        Sleep2();
    }
}

void CSourceBts::DemuxThread(CSourceBts* pThis)
{
    SetThreadName("bvDemux_TS");
    TSDemux::DBGLevel(0);
    {
        std::lock_guard<BVRecursiveMutex> lock(pThis->m_mtxDemux);
        if (!pThis->m_pContext)
            pThis->m_pContext = new TSDemux::AVContext(pThis, 0, 0);
    }
    while (!pThis->m_bClosing &&
           !(pThis->m_pBaseInst && pThis->m_pBaseInst->GetStatus() == BV_STATUS_CLOSING)) {
        int32_t rc = pThis->DemuxStep();
        // Resynchronising byte by byte needs no pause; waiting for data does.
        if (rc == BV_ERR_AGAIN) {
            if (pThis->m_bStarved)
                Sleep2();
        } else if (rc != BV_OK) {
            break;
        }
    }
    pThis->DeleteContext();
    // FillData's wait for the last bytes watches this flag, so it does not wait for a reader that
    // has gone.
    pThis->m_bThreadRunning = false;
}

int32_t CSourceBts::DemuxStep()
{
    // Held for the whole step, including the time ReadStream spends waiting for bytes.
    std::lock_guard<BVRecursiveMutex> lock(m_mtxDemux);
    if (m_bStop) {
        m_bStarved = true;
        return BV_ERR_AGAIN;
    }
    if (!m_pContext)
        m_pContext = new TSDemux::AVContext(this, 0, 0);
    // Once per step: the kit's per-packet calls leave the locking to us.
    std::lock_guard<BVRecursiveMutex> kit(m_pContext->mutex);
    int r = m_pContext->TSResync();
    // Tells DemuxThread whether to pause: missing data or a stop makes it sleep 2 ms, while a
    // search for packet alignment goes straight on.
    m_bStarved = r == TSDemux::AVCONTEXT_IO_ERROR || m_bStop;
    if (r == TSDemux::AVCONTEXT_IO_ERROR)
        return m_bProbe ? BV_ERR_EOS : BV_ERR_AGAIN;
    if (r != TSDemux::AVCONTEXT_CONTINUE) {
        m_pContext->Shift();
        m_pContext->ResetPackets();
        return BV_ERR_AGAIN;
    }
    int h = m_pContext->ProcessTSHeader();
    TSDemux::STREAM_PKT pkt;
    // PushPacket copies the bytes, so nothing queued depends on the kit's buffers after this loop.
    while (TSDemux::ElementaryStream* es = m_pContext->GetCompletedStream())
        while (es->GetStreamPacket(&pkt))
            HandleStreamPacket(pkt);
    if (h != TSDemux::AVCONTEXT_CONTINUE) {
        // A damaged packet: its PID already dropped what it was assembling.
        m_pContext->GoNext();
        return BV_OK;
    }
    int p = TSDemux::AVCONTEXT_CONTINUE;
    if (m_pContext->HasPIDPayload()) {
        p = m_pContext->ProcessTSPayload();
        // The PID map is rebuilt as soon as the program changes, because HandleStreamPacket drops
        // packets whose PID is not in it.
        if (p == TSDemux::AVCONTEXT_PROGRAM_CHANGE) {
            RegisterStreams();
            m_pContext->GoNext();
            return BV_OK;
        }
    }
    if (p == TSDemux::AVCONTEXT_TS_ERROR) {
        m_pContext->Shift();
        m_pContext->ResetPackets();
        return BV_ERR_AGAIN;
    }
    m_pContext->GoNext();
    return BV_OK;
}

void CSourceBts::RegisterStreams()
{
    m_mapPid.clear();
    std::vector<TSDemux::ProgramStream> list = m_pContext->GetStreams();
    if (!list.empty())
        m_nFirstPid = list[0].pid;
    for (const TSDemux::ProgramStream& s : list) {
        int32_t kind = 0;
        switch (s.stream_type) {
        case TSDemux::STREAM_TYPE_AUDIO_MPEG1: case TSDemux::STREAM_TYPE_AUDIO_MPEG2:
        case TSDemux::STREAM_TYPE_AUDIO_AAC: case TSDemux::STREAM_TYPE_AUDIO_AAC_ADTS:
        case TSDemux::STREAM_TYPE_AUDIO_AAC_LATM: case TSDemux::STREAM_TYPE_AUDIO_AC3:
        case TSDemux::STREAM_TYPE_AUDIO_EAC3:
            kind = BV_STREAM_AUDIO;
            break;
        case TSDemux::STREAM_TYPE_VIDEO_H264: case TSDemux::STREAM_TYPE_VIDEO_HEVC:
            kind = BV_STREAM_VIDEO;
            break;
        default:
            break;
        }
        if (!kind)
            break;   // the first stream we cannot play ends the walk
        m_mapPid[s.pid] = kind;
        m_pContext->StartStreaming(s.pid);
    }
}

// Extends a 33-bit time to a continuous one by choosing the value nearest to the last one. With a
// reference of 8589934000 and a new PTS of 3000, the gap exceeds half the range, so one wrap is
// added and 8589937592 results, 3592 ticks later. A late frame from before the wrap is moved back
// the same way. Audio and video share the reference.
int64_t CSourceBts::Unwrap(int64_t llPts)
{
    if (m_llUnwrapRef < 0 && m_llUnwrapRef != -1)
        m_llUnwrapRef = -1;
    if (m_llUnwrapRef == -1) {
        m_llUnwrapRef = llPts;
        return llPts;
    }
    int64_t v = llPts + (m_llUnwrapRef / kWrap) * kWrap;
    if (v - m_llUnwrapRef > kWrap / 2)
        v -= kWrap;
    else if (m_llUnwrapRef - v > kWrap / 2)
        v += kWrap;
    // A time from before the wrap can come out negative next to a small reference. It is returned
    // but not remembered, since a negative reference means that none is set.
    if (v >= 0)
        m_llUnwrapRef = v;
    return v;
}

// Cuts the parameter sets out of one frame, keeps them as the decoder configuration and queues the
// announcement. A frame without a complete set gives false and leaves the codec at 0, so the next
// frame is tried.
bool CSourceBts::SetupVideo(uint16_t nPid, const uint8_t* p, size_t n)
{
    TSDemux::ElementaryStream* es = m_pContext ? m_pContext->GetStream(nPid) : nullptr;
    if (!es)
        return false;
    bool hevc = es->stream_type == TSDemux::STREAM_TYPE_VIDEO_HEVC;
    auto units = FindUnits(p, n);
    int64_t start = -1, end = -1;
    bool seenPps = false;
    CAVDataHead head;
    for (size_t k = 0; k < units.size(); k++) {
        size_t u = units[k].second;
        if (u >= n)
            break;
        // The unit type sits in different bits: an HEVC header byte 0x40 gives 32, the VPS, and an
        // H.264 byte 0x67 gives 7, the SPS.
        int t = hevc ? (p[u] >> 1) & 0x3F : p[u] & 0x1F;
        bool param = hevc ? (t == 32 || t == 33 || t == 34) : (t == 7 || t == 8);
        // Collecting starts at the first VPS for HEVC or SPS for H.264 and ends at the first unit
        // after a PPS that is no parameter set. From SPS, PPS, SEI and slice, the SPS and PPS are
        // kept with their start codes.
        if (start < 0) {
            if (t == (hevc ? 32 : 7))
                start = (int64_t)units[k].first;
            else
                continue;
        } else if (!param && seenPps) {
            end = (int64_t)units[k].first;
            break;
        }
        int32_t len = (int32_t)(UnitEnd(units, k, n) - u);
        if (hevc && t == 32)
            head.ParseHevcVps(p + u, len);
        else if (hevc && t == 33)
            head.ParseHevcSps(p + u, len);
        else if (!hevc && t == 7)
            head.ParseAvcSps(p + u, len);
        if (t == (hevc ? 34 : 8))
            seenPps = true;
    }
    if (start < 0 || !seenPps)
        return false;
    if (end < 0)
        end = (int64_t)n;
    // Allocated before the old configuration is freed, so a failure leaves m_stVideoInfo as it
    // was. From then on m_stVideoInfo owns the copy, which the base destructor frees.
    uint8_t* cfg = (uint8_t*)malloc((size_t)(end - start));
    if (!cfg)
        return false;
    memcpy(cfg, p + start, (size_t)(end - start));
    free(m_stVideoInfo.m_pConfig);
    m_stVideoInfo = BVVideoInfo();
    m_stVideoInfo.m_nCodec = hevc ? BV_CODEC_HEVC : BV_CODEC_H264;
    m_stVideoInfo.m_pConfig = cfg;
    m_stVideoInfo.m_nConfigLen = (int32_t)(end - start);
    m_stVideoInfo.m_nWidth = es->stream_info.width ? es->stream_info.width : head.m_nWidth;
    m_stVideoInfo.m_nHeight = es->stream_info.height ? es->stream_info.height : head.m_nHeight;
    m_nVideoType = es->stream_type;
    // Queued like a frame, so the sink learns the configuration before the first picture that
    // needs it.
    BVPacket ann;
    ann.m_uFlags = BV_PKT_CONFIG;
    ann.m_nStreamType = BV_STREAM_VIDEO;
    ann.m_pExtra = &m_stVideoInfo;
    PushPacket(&ann);
    return true;
}

bool CSourceBts::SetupAudio(uint16_t nPid)
{
    TSDemux::ElementaryStream* es = m_pContext ? m_pContext->GetStream(nPid) : nullptr;
    if (!es)
        return false;
    free(m_stAudioInfo.m_pConfig);
    m_stAudioInfo = BVAudioInfo();
    switch (es->stream_type) {
    case TSDemux::STREAM_TYPE_AUDIO_MPEG1: case TSDemux::STREAM_TYPE_AUDIO_MPEG2:
        m_stAudioInfo.m_nCodec = BV_CODEC_MP3;
        break;
    case TSDemux::STREAM_TYPE_AUDIO_AC3:
        m_stAudioInfo.m_nCodec = BV_CODEC_AC3;
        break;
    case TSDemux::STREAM_TYPE_AUDIO_EAC3:
        m_stAudioInfo.m_nCodec = BV_CODEC_EAC3;
        break;
    // Of the audio types RegisterStreams admits, the AAC variants are what is left here.
    default:
        m_stAudioInfo.m_nCodec = BV_CODEC_AAC;
        break;
    }
    m_stAudioInfo.m_nSampleRate = es->stream_info.sample_rate;
    m_stAudioInfo.m_nChannels = es->stream_info.channels;
    m_stAudioInfo.m_nBitsPerSample = es->stream_info.bits_per_sample ? es->stream_info.bits_per_sample : 16;
    BVPacket ann;
    ann.m_uFlags = BV_PKT_CONFIG;
    ann.m_nStreamType = BV_STREAM_AUDIO;
    ann.m_pExtra = &m_stAudioInfo;
    PushPacket(&ann);
    return true;
}

void CSourceBts::HandleStreamPacket(const TSDemux::STREAM_PKT& pkt)
{
    auto it = m_mapPid.find(pkt.pid);
    int32_t kind = it == m_mapPid.end() ? 0 : it->second;
    if (kind == 0 || !pkt.data || pkt.size == 0 || pkt.pts < 0)
        return;
    // Runs before the filters, so the wrap reference follows dropped packets too.
    int64_t pts = Unwrap(pkt.pts);
    if (!m_bLive) {
        if (m_bPostSeek) {
            // Distance from the seek target in ms. With origin 900000, a seek to 60000 ms and a
            // PTS of 6390000, the packet lies at 61000 ms, 1000 ms off, and is kept. The first
            // packet inside the window ends this check.
            int64_t t = (pts - m_llOriginPts) / 90 - m_llSeekTime;
            if (t > kPostSeekWindowMs || t < -kPostSeekWindowMs)
                return;
            m_bPostSeek = false;
        }
        // Compares with the last accepted packet of either kind; a dropped one does not move
        // m_llLastPts.
        if (m_llLastPts > 0) {
            int64_t jump = (pts - m_llLastPts) / 90;
            if (jump > kJumpMs || jump < -kJumpMs)
                return;
        }
        m_llLastPts = pts;
    }
    // The first accepted packet after an open or a seek becomes the zero point of the times below.
    // The origin is set once per open and is 0 when a seek time was already given.
    if (m_llFirstPts < 0) {
        m_llFirstPts = pts;
        if (m_llOriginPts < 0)
            m_llOriginPts = m_llSeekTime ? 0 : pts;
    }
    if (pkt.streamChange)
        BVLOGI("The stream changed: PID:  % 8d   PTS:  % 8lld   Size:  % 8d", (int)pkt.pid, (long long)pts,
               (int)pkt.size);
    const uint8_t* data = pkt.data;
    size_t size = pkt.size;
    // With a first PTS of 900000 and a seek time of 60000 ms, a PTS of 903600 gives 40 + 60000 =
    // 60040 ms. Packets earlier than the first one are held at the seek time.
    int64_t time = (pts > m_llFirstPts ? (pts - m_llFirstPts) / 90 : 0) + m_llSeekTime;
    if (kind == BV_STREAM_AUDIO) {
        if (m_stAudioInfo.m_nCodec == 0) {
            m_nAudioPid = pkt.pid;
            SetupAudio(pkt.pid);
            if (m_stAudioInfo.m_nCodec == 0)
                return;
        }
        // The first audio PID that was set up is kept; other audio tracks are dropped.
        if (pkt.pid != m_nAudioPid)
            return;
        BVPacket out;
        out.m_pData = (uint8_t*)data;
        out.m_nLength = (int32_t)size;
        out.m_llPts = time;
        out.m_uFlags = BV_PKT_KEY;
        out.m_nStreamType = BV_STREAM_AUDIO;
        PushPacket(&out);
        m_nAudioCount++;
        return;
    }
    // An H.264 access unit delimiter in front is not for the decoder.
    if (size >= 5 && data[0] == 0 && data[1] == 0 && data[2] == 1 && (data[3] & 0x1F) == 9)
        data += 5, size -= 5;
    else if (size >= 6 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1 && (data[4] & 0x1F) == 9)
        data += 6, size -= 6;
    // Frames are dropped until one brings its parameter sets, so the decoder starts with a usable
    // configuration.
    if (m_stVideoInfo.m_nCodec == 0) {
        m_nVideoPid = pkt.pid;
        if (!SetupVideo(pkt.pid, data, size))
            return;
    }
    if (pkt.pid != m_nVideoPid)
        return;
    bool hevc = m_stVideoInfo.m_nCodec == BV_CODEC_HEVC;
    // For H.264 an IDR slice (5) or an SPS (7) marks a key frame: a first unit of 0x65 gives 5 and
    // sets it, 0x41 gives 1 and does not. For HEVC it is a VPS or an IDR slice (19, 20). A frame
    // without a start code stays unmarked.
    bool key = false;
    // Only the leading units decide, so the rest of the frame is not scanned.
    for (size_t u = NextUnit(data, size, 0); u < size;) {
        const uint8_t h = data[u];
        if (hevc) {
            int t = (h >> 1) & 0x3F;
            if (t == 32) { key = true; break; }
            if (t == 35 || t == 33 || t == 34 || t == 39) {
                u = NextUnit(data, size, u);
                continue;   // delimiter, parameter sets, prefix SEI
            }
            key = t == 19 || t == 20;
            break;
        }
        int t = h & 0x1F;
        if (t == 6) {
            // SEI first: the units after the SEI run decide.
            for (size_t j = NextUnit(data, size, u); j < size; j = NextUnit(data, size, j)) {
                int tj = data[j] & 0x1F;
                if (tj == 6)
                    continue;
                key = tj == 5 || tj == 7;
                break;
            }
            break;
        }
        key = t == 5 || t == 7;
        break;
    }
    BVPacket out;
    out.m_pData = (uint8_t*)data;
    out.m_nLength = (int32_t)size;
    out.m_llPts = time;
    out.m_uFlags = key ? BV_PKT_KEY : 0;
    out.m_nStreamType = BV_STREAM_VIDEO;
    PushPacket(&out);
    m_nVideoCount++;
}

// Demuxes a copy of the given block on the caller's thread, replacing the input buffer. Success
// depends on finding a video configuration, so a block with audio alone gives BV_ERR_DATA.
int32_t CSourceBts::ProbeBuffer(const uint8_t* pData, int32_t nLength, int64_t* pValue)
{
    if (!pData || nLength <= 0)
        return BV_ERR_BADARG;
    {
        std::lock_guard<BVMutex> lock(m_mtxBuffer);
        free(m_pInput);
        m_pInput = (uint8_t*)malloc((size_t)nLength);
        if (!m_pInput)
            return BV_ERR_FAILED;
        memcpy(m_pInput, pData, (size_t)nLength);
        m_llCapacity = m_llFilled = nLength;
        m_llReadPos = 0;
        m_llOffset = -1;
    }
    // Makes ReadStream answer null at the end of the block and DemuxStep turn that into
    // BV_ERR_EOS, which ends the loops below.
    m_bProbe = true;
    TSDemux::DBGLevel(0);
    DeleteContext();
    int32_t rc = BV_OK;
    while (m_stVideoInfo.m_nCodec == 0 && (rc = DemuxStep()) != BV_ERR_EOS) {
    }
    if (pValue && m_stVideoInfo.m_nCodec != 0) {
        // Announcements are queued with length 0, so stepping goes on until the newest packet
        // carries data. The lock is released before DemuxStep, which takes it again in PushPacket.
        auto lastHasData = [this]() {
            std::lock_guard<BVMutex> lock(m_mtxQueue);
            return !m_vecQueue.empty() && m_vecQueue.back()->m_nLength > 0;
        };
        while (!lastHasData() && DemuxStep() != BV_ERR_EOS) {
        }
        std::lock_guard<BVMutex> lock(m_mtxQueue);
        *pValue = m_llFirstPts + (m_vecQueue.empty() ? 0 : m_vecQueue.front()->m_llPts);
    }
    DeleteContext();
    m_bProbe = false;
    return m_stVideoInfo.m_nCodec != 0 ? BV_OK : BV_ERR_DATA;
}
