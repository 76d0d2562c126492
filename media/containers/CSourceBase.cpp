/*
 * Holds what a media source needs besides its format: a packet queue in front of the sink, a pool
 * that recycles packet records with their buffers, the stream descriptions and an optional
 * background scan. PushPacket copies a packet into a pooled record; FlushPackets offers the queue
 * to the sink in order and returns accepted records to the pool. Both lists are guarded by
 * m_mtxQueue, so packets may be produced and delivered on different threads. AnnounceStream and
 * SendEndMarkers bypass the queue and reach the sink ahead of whatever still waits there.
 */
#include "media/containers/CSourceBase.h"

#include <cstdlib>
#include <cstring>

#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "media/net/BVDownData.h"

// A pooled buffer is kept while it is at least the request and at most twice it.
static const int32_t kPacketSlack = 256;

CSourceBase::CSourceBase(CBaseInst* pInst, IBVData* pSink) : CBaseObject(pInst), m_pSink(pSink)
{
    SetName("CSourceBase");
    m_stPacket.m_pOwner = this;
}

CSourceBase::~CSourceBase()
{
    // The scan thread works on this object, so it is joined before packets and configuration
    // buffers go. A subclass whose FillSeek uses its own members has to stop it earlier, because
    // those are already destroyed here.
    StopFillSeek();
    ClearPackets(true);
    free(m_stVideoInfo.m_pConfig);
    free(m_stAudioInfo.m_pConfig);
}

int32_t CSourceBase::SetUrl(const char* pUrl, int64_t llStartMs)
{
    m_strUrl = pUrl ? pUrl : "";
    m_llStartPos = llStartMs;
    return BV_OK;
}

int32_t CSourceBase::SetExtraInfo(const char* pText, int32_t nValue)
{
    m_strExtra = pText ? pText : "";
    m_nExtra = nValue;
    return BV_OK;
}

int32_t CSourceBase::OpenSelf(const char* /*pUrl*/) { return BV_ERR_FAILED; }
int32_t CSourceBase::OpenHeader(const uint8_t*, int32_t, int64_t*) { return BV_OK; }

// The base has no parser, so it reacts to nothing but the finished flag; a null or ordinary block
// gets BV_ERR_AGAIN.
int32_t CSourceBase::FillData(BVDownData* pData)
{
    if (pData && (pData->nFlags & BV_FLAG_FINISHED)) {
        SendEndMarkers();
        return BV_OK;
    }
    return BV_ERR_AGAIN;
}

int32_t CSourceBase::SetStop(bool bStop)
{
    m_bStop = bStop;
    return BV_OK;
}

int64_t CSourceBase::Seek(int64_t) { return 0; }
int32_t CSourceBase::SetReadPos(int64_t) { return BV_OK; }
int64_t CSourceBase::GetBytePos(int64_t) { return m_llSeekPos; }
int64_t CSourceBase::GetSeekTime() { return m_llSeekTime; }
int64_t CSourceBase::GetSeekKeyTime() { return m_llSeekKeyTime; }
int64_t CSourceBase::GetSeekSpare() { return m_llSeekSpare; }
int64_t CSourceBase::GetDuration() { return m_llDuration; }
int64_t CSourceBase::GetListEnd() { return 0; }
uint32_t CSourceBase::GetSpeed(int32_t) { return 0; }
int32_t CSourceBase::IsLive() { return 0; }
int32_t CSourceBase::PullNext(std::string*, void**, int32_t*) { return BV_ERR_NOTHANDLED; }
int32_t CSourceBase::PullState() { return BV_ERR_NOTHANDLED; }
int32_t CSourceBase::GetAudioTrackCount() { return 1; }
int32_t CSourceBase::GetAudioTrack() { return 0; }
int32_t CSourceBase::SelectAudioTrack(int32_t) { return BV_ERR_NOTHANDLED; }
BVVideoInfo* CSourceBase::GetVideoInfo() { return &m_stVideoInfo; }
BVAudioInfo* CSourceBase::GetAudioInfo() { return &m_stAudioInfo; }
int32_t CSourceBase::LoadIndex(CBaseFile*) { return BV_OK; }
int32_t CSourceBase::SaveIndex(CBaseFile*) { return BV_OK; }
int32_t CSourceBase::FillSeek() { return BV_OK; }

int32_t CSourceBase::AnnounceStream(int32_t nStreamType)
{
    if (!m_pSink)
        return BV_OK;
    m_stPacket.m_pData = nullptr;
    m_stPacket.m_nLength = 0;
    m_stPacket.m_llPts = 0;
    m_stPacket.m_llDuration = 0;
    m_stPacket.m_uFlags = BV_PKT_CONFIG;
    m_stPacket.m_nStreamType = nStreamType;
    m_stPacket.m_nStreamIndex = 0;
    // The sink gets a pointer to the live info structure, which this source keeps owning.
    m_stPacket.m_pExtra = nStreamType == BV_STREAM_VIDEO ? (void*)&m_stVideoInfo : (void*)&m_stAudioInfo;
    m_stPacket.m_pOwner = this;
    return m_pSink->OnPacket(&m_stPacket);
}

void CSourceBase::SendEndMarkers()
{
    if (!m_pSink)
        return;
    const int32_t types[2] = {BV_STREAM_VIDEO, BV_STREAM_AUDIO};
    // A codec of 0 marks a stream that was not found, and it gets no end record.
    const bool present[2] = {m_stVideoInfo.m_nCodec != 0, m_stAudioInfo.m_nCodec != 0};
    for (int i = 0; i < 2; i++) {
        if (!present[i])
            continue;
        BVPacket end;
        end.m_uFlags = BV_PKT_END;
        end.m_nStreamType = types[i];
        end.m_pOwner = this;
        m_pSink->OnPacket(&end);
    }
}

void CSourceBase::FreePacket(BVPacket* pPacket)
{
    if (!pPacket)
        return;
    free(pPacket->m_pData);
    delete pPacket;
}

BVPacket* CSourceBase::GetFreePacket(int32_t nLength)
{
    if (nLength < 0)
        nLength = 0;
    std::lock_guard<BVMutex> lock(m_mtxQueue);
    BVPacket* p = nullptr;
    if (!m_vecPool.empty()) {
        // Newest first, and among the last few one whose buffer already fits:
        // taking the front shifted the whole pool at every packet.
        size_t pick = m_vecPool.size() - 1;
        // Looks at eight records at most. Without a fit the newest one is taken and its buffer
        // replaced below.
        for (size_t i = m_vecPool.size(), k = 0; i-- > 0 && k < 8; k++) {
            int32_t c = m_vecPool[i]->m_nCapacity;
            if (m_vecPool[i]->m_pData && c >= nLength && (int64_t)c <= 2 * (int64_t)nLength) {
                pick = i;
                break;
            }
        }
        p = m_vecPool[pick];
        m_vecPool.erase(m_vecPool.begin() + (std::ptrdiff_t)pick);
    } else {
        p = new BVPacket();
    }
    int64_t cap = p->m_nCapacity;
    // A request of 1000 bytes allocates 1256, which later serves requests from 628 to 1256 bytes.
    // Outside that range the buffer is replaced, so one huge frame does not tie up its memory for
    // small packets.
    if (!p->m_pData || cap < nLength || cap > 2 * (int64_t)nLength) {
        free(p->m_pData);
        p->m_pData = (uint8_t*)malloc((size_t)nLength + kPacketSlack);
        p->m_nCapacity = p->m_pData ? nLength + kPacketSlack : 0;
        if (!p->m_pData) {
            delete p;
            return nullptr;
        }
    }
    // The record is reset so that flags, times and pointers of its former use do not leak into the
    // next packet; the buffer and its capacity are carried over.
    uint8_t* data = p->m_pData;
    int32_t capacity = p->m_nCapacity;
    *p = BVPacket();
    p->m_pData = data;
    p->m_nCapacity = capacity;
    return p;
}

int32_t CSourceBase::PushPacket(const BVPacket* pPacket)
{
    if (!pPacket)
        return BV_ERR_BADARG;
    // Configuration and end records carry no data and are queued with length 0. Their m_pExtra is
    // copied as a pointer, so its target has to outlive the queued packet.
    int32_t n = pPacket->m_pData && pPacket->m_nLength > 0 ? pPacket->m_nLength : 0;
    BVPacket* p = GetFreePacket(n);
    if (!p)
        return BV_ERR_FAILED;
    p->m_nLength = pPacket->m_nLength;
    p->m_llPts = pPacket->m_llPts;
    p->m_llDuration = pPacket->m_llDuration;
    p->m_uFlags = pPacket->m_uFlags;
    p->m_nStreamType = pPacket->m_nStreamType;
    p->m_nStreamIndex = pPacket->m_nStreamIndex;
    p->m_pExtra = pPacket->m_pExtra;
    p->m_pOwner = this;
    if (n > 0)
        memcpy(p->m_pData, pPacket->m_pData, n);
    else
        p->m_nLength = 0;
    // The copy above ran without the queue lock; until this push the record is in neither list.
    std::lock_guard<BVMutex> lock(m_mtxQueue);
    m_vecQueue.push_back(p);
    return BV_OK;
}

int32_t CSourceBase::FlushPackets()
{
    // Held while the sink runs, so a sink that pushes or flushes from inside OnPacket would need
    // the same lock again.
    std::lock_guard<BVMutex> lock(m_mtxQueue);
    size_t done = 0;
    int32_t rc = BV_OK;
    while (done < m_vecQueue.size()) {
        BVPacket* p = m_vecQueue[done];
        if (!m_pSink)
            break;
        // The sink sees a pool record whose data buffer stays ours.
        rc = m_pSink->OnPacket(p);
        // A refused packet stays at the head of the queue and is offered first next time.
        if (rc != BV_OK)
            break;
        m_vecPool.push_back(p);
        done++;
        if (m_pBaseInst && (m_pBaseInst->GetStatus() == BV_STATUS_CLOSING || m_pBaseInst->IsSeeking()))
            break;
        if (m_bStop || m_bClosing)
            break;
    }
    m_vecQueue.erase(m_vecQueue.begin(), m_vecQueue.begin() + done);
    return rc;
}

void CSourceBase::ClearPackets(bool bFree)
{
    std::lock_guard<BVMutex> lock(m_mtxQueue);
    m_vecPool.insert(m_vecPool.end(), m_vecQueue.begin(), m_vecQueue.end());
    m_vecQueue.clear();
    if (bFree) {
        for (BVPacket* p : m_vecPool)
            FreePacket(p);
        m_vecPool.clear();
    }
}

size_t CSourceBase::GetQueuedCount()
{
    std::lock_guard<BVMutex> lock(m_mtxQueue);
    return m_vecQueue.size();
}

size_t CSourceBase::GetPooledCount()
{
    std::lock_guard<BVMutex> lock(m_mtxQueue);
    return m_vecPool.size();
}

void CSourceBase::FillSeekThread(CSourceBase* pThis)
{
    SetThreadName("doZiri_FillSeek");
    pThis->FillSeek();
    // Set on normal completion too, so IsFillSeekStopped also answers true after a finished scan.
    pThis->m_bFillSeek = true;
}

void CSourceBase::StartFillSeek()
{
    // A finished scan stays joinable until StopFillSeek, so a second start before that does
    // nothing.
    if (m_thFillSeek.joinable())
        return;
    m_bFillSeek = false;
    m_thFillSeek = std::thread(FillSeekThread, this);
}

void CSourceBase::StopFillSeek()
{
    // The flag goes first, so a scan that polls IsFillSeekStopped can leave early and shorten the
    // join.
    m_bFillSeek = true;
    if (m_thFillSeek.joinable())
        m_thFillSeek.join();
}
