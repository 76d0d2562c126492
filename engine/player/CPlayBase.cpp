/*
 * Keeps the packet queue between the side that pushes and a worker thread that reads, as the base
 * of stages that do their job in DoWork. PushPacket copies a packet into a record at the back; the
 * worker looks at the record at m_nReadIndex with PeekPacket and moves on with NextPacket. Read
 * records stay listed, so that a seek can go back to them, until GetFreePacket reuses them from
 * the front. m_mtxWork covers a work step, m_mtxList the list and its index; where both are
 * needed, m_mtxWork comes first.
 */
#include "engine/player/CPlayBase.h"

#include <algorithm>
#include <cstring>

#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "foundation/CPlayStatus.h"

CPlayBase::CPlayBase(CBaseInst* pInst, IBVData* pSink)
    : CBaseObject(pInst), m_pSink(pSink), m_pStatus(pInst ? pInst->GetPlayStatus() : nullptr)
{
    SetName("CPlayBase");
}

CPlayBase::~CPlayBase()
{
    // The thread must have been joined before this point: it calls virtual methods of the derived
    // class, and destroying a joinable std::thread ends the process.
    Flush(true);
}

void CPlayBase::FreeRecord(BVPacket* p)
{
    if (!p)
        return;
    delete[] p->m_pData;
    delete p;
}

int32_t CPlayBase::GetInstStatus() const
{
    // A stage without an instance (tests, tools) behaves as if playing.
    return m_pBaseInst ? m_pBaseInst->GetStatus() : BV_STATUS_PLAYING;
}

bool CPlayBase::IsLive() const
{
    return m_pStatus && m_pStatus->m_bLive.load();
}

int32_t CPlayBase::PacketLimit() const
{
    return m_pStatus ? m_pStatus->m_nPacketLimit.load() : 1000;
}

// The caller holds m_mtxList. Records without data are passed over; -1 means that none has any.
int64_t CPlayBase::FirstDataTimeLocked() const
{
    for (const BVPacket* p : m_vPackets)
        if (HasData(p))
            return p->m_llPts;
    return -1;
}

int32_t CPlayBase::PushPacket(BVPacket* pPacket)
{
    if (!pPacket)
        return BV_OK;
    uint32_t uFlags = pPacket->m_uFlags;
    if (uFlags & BV_PKT_SEEK) {
        // Raised before waiting for the lock, so that a work step that looks at it can end early.
        m_bInterrupted = true;
        std::lock_guard<BVRecursiveMutex> lkWork(m_mtxWork);
        m_bInterrupted = false;
        m_llSeekTime = pPacket->m_llPts;
        // A seek inside the buffer only moves the read index; the packet itself is not queued.
        if (IsInBuffer(pPacket->m_llPts)) {
            SeekInBuffer(pPacket);
            return BV_OK;
        }
        bool bFlush = false;
        {
            std::lock_guard<BVMutex> lk(m_mtxList);
            // A configuration record at the back has just been announced and must outlive the
            // seek, so the queue is then left as it is.
            bFlush = !m_vPackets.empty() && !(m_vPackets.back()->m_uFlags & BV_PKT_CONFIG);
        }
        if (bFlush)
            Flush(false);
    } else if (uFlags & BV_PKT_RESETQ) {
        // The flush frees records the worker may be reading: wait for its step.
        m_bInterrupted = true;
        std::lock_guard<BVRecursiveMutex> lkWork(m_mtxWork);
        m_bInterrupted = false;
        // Frees all records instead of keeping them for reuse. The packet is then queued as a seek
        // mark, and the caller sees the changed flags in its own packet.
        Flush(true);
        m_llSeekTime = pPacket->m_llPts;
        pPacket->m_uFlags = BV_PKT_SEEK;
    } else if (uFlags & BV_PKT_RESET) {
        // Up until the worker's step is over; a flag left up would hold the
        // worker off every packet of the next media.
        m_bInterrupted = true;
        std::lock_guard<BVRecursiveMutex> lkWork(m_mtxWork);
        m_bInterrupted = false;
        Flush(false);
        m_llSeekTime = 0;
    }

    int32_t nLen = std::max(pPacket->m_nLength, 0);
    BVPacket* pRec = GetFreePacket(nLen);
    CopyPacketHeader(pPacket, pRec);
    // CopyPacketHeader has brought over the raw length, which may be negative; this puts the
    // clamped one back.
    pRec->m_nLength = nLen;
    // the announcement's stream record and a link's URL travel along
    pRec->m_llDuration = pPacket->m_llDuration;
    // Assigned in any case, because a reused record still holds the values of its last use:
    // GetFreePacket clears only length, time and flags.
    pRec->m_nStreamIndex = pPacket->m_nStreamIndex;
    pRec->m_pExtra = pPacket->m_pExtra;
    pRec->m_pChannel = pPacket->m_pChannel;
    if (nLen > 0 && pPacket->m_pData)
        memcpy(pRec->m_pData, pPacket->m_pData, (size_t)nLen);
    else
        pRec->m_nLength = 0;

    std::lock_guard<BVMutex> lk(m_mtxList);
    m_vPackets.push_back(pRec);
    // After a partial flush the list still holds blank records. With 3 of them, GetFreePacket
    // takes one, 2 stay, and reading starts at index 2, the new record.
    if (m_nReadIndex == -1)
        m_nReadIndex = (int32_t)m_vPackets.size() - 1;
    if (HasData(pRec)) {
        m_llPushTime = pRec->m_llPts;
        if (m_llFirstTime.load() < 0)
            m_llFirstTime = pRec->m_llPts;
    }
    return BV_OK;
}

bool CPlayBase::CanPush()
{
    std::lock_guard<BVMutex> lk(m_mtxList);
    if (GetInstStatus() == BV_STATUS_OPENING || IsLive())
        return true;
    // Only unread records count against the limit: 1200 records with the read index at 300 leave
    // 900, which is below a limit of 1000. At index -1 the list holds nothing to read, so the
    // count is 0.
    int64_t nUnread = 0;
    if (m_nReadIndex != -1)
        nUnread = (int64_t)m_vPackets.size() - std::max(m_nReadIndex, 0);
    return nUnread < PacketLimit();
}

// nWhich 0 measures up to the last pushed data, other values up to the last read, both from the
// first data in the list. When there is nothing to measure, *pStart is not written.
int64_t CPlayBase::GetSpan(int32_t nWhich, int64_t* pStart)
{
    std::lock_guard<BVMutex> lk(m_mtxList);
    if (m_vPackets.empty() || m_nReadIndex == -1)
        return 0;
    int64_t llFirst = m_llFirstTime.load();
    if (pStart)
        *pStart = llFirst;
    int64_t llEnd = nWhich == 0 ? m_llPushTime.load() : m_llReadTime.load();
    // The read time is -1 after a flush until data is read, which would give a negative span.
    return std::max<int64_t>(llEnd - llFirst, 0);
}

int32_t CPlayBase::SetStop(bool bStop)
{
    if (bStop) {
        // Waits for the running work step, so no step is under way when the stop flag goes up;
        // clearing it needs no wait.
        std::lock_guard<BVRecursiveMutex> lk(m_mtxWork);
        m_bStop = true;
    } else {
        m_bStop = false;
    }
    return BV_OK;
}

bool CPlayBase::IsClosed()
{
    return m_bClosed.load();
}

bool CPlayBase::IsStopping()
{
    return m_bStopRequested.load();
}

int32_t CPlayBase::SetSink(IBVData* pSink)
{
    std::lock_guard<BVRecursiveMutex> lk(m_mtxWork);
    m_pSink = pSink;
    return BV_OK;
}

int32_t CPlayBase::RenderOnce()
{
    return BV_OK;
}

bool CPlayBase::IsInBuffer(int64_t llTime)
{
    std::lock_guard<BVMutex> lk(m_mtxList);
    if (m_vPackets.empty())
        return false;
    // Live positions count from the first buffered data: with a first time of 40000, a seek to
    // 5000 means 45000.
    if (IsLive())
        llTime += m_llFirstTime.load();
    int64_t llKey = -1;
    bool bKey = false;
    for (const BVPacket* p : m_vPackets)
        if (HasData(p) && (p->m_uFlags & BV_PKT_KEY)) {
            llKey = p->m_llPts;
            bKey = true;
            break;
        }
    if (!bKey)
        return false;
    int64_t llEnd = -1;
    for (auto it = m_vPackets.rbegin(); it != m_vPackets.rend(); ++it)
        if (HasData(*it)) {
            llEnd = (*it)->m_llPts;
            break;
        }
    // The target must lie between the first key frame and the last data, and a lone key frame is
    // not enough to seek in.
    return llKey != llEnd && llKey <= llTime && llTime <= llEnd;
}

int32_t CPlayBase::SeekInBuffer(const BVPacket* pPacket)
{
    std::lock_guard<BVMutex> lk(m_mtxList);
    if (m_vPackets.empty() || !pPacket)
        return BV_ERR_NOTHANDLED;
    int64_t llPos = pPacket->m_llPts;
    if (IsLive())
        llPos += m_llFirstTime.load();
    int nKey = -1;
    // Searches from the back, to find the key frame closest before the target.
    for (int i = (int)m_vPackets.size() - 1; i >= 0; --i) {
        const BVPacket* p = m_vPackets[i];
        if (HasData(p) && (p->m_uFlags & BV_PKT_KEY) && p->m_llPts < llPos) {
            nKey = i;
            break;
        }
    }
    if (nKey >= 0) {
        int64_t llKey = m_vPackets[nKey]->m_llPts;
        BVLOGI("The key frame time: % 8lld   pos: % 8lld  off:  % 8d", (long long)llKey, (long long)llPos,
               (int)(llPos - llKey));
        m_nReadIndex = nKey;
        BVPacket* pRec = new BVPacket();
        CopyPacketHeader(pPacket, pRec);
        pRec->m_nLength = 0;  // a marker: no payload travels with it
        pRec->m_llPts = llPos;
        if (m_pStatus)
            ++m_pStatus->m_nPacketRecords;
        // The marker takes the place of the key frame, which moves up by one. With nKey 4 the
        // reader, set to 4, meets the marker first and the key frame at 5.
        m_vPackets.insert(m_vPackets.begin() + nKey, pRec);
    } else {
        m_nReadIndex = 0;
    }
    m_llSeekTime = llPos;
    return BV_OK;
}

int64_t CPlayBase::GetFirstTime()
{
    return m_llFirstTime.load();
}

int64_t CPlayBase::GetReadTime()
{
    return m_llReadTime.load();
}

int64_t CPlayBase::GetPushTime()
{
    return m_llPushTime.load();
}

// Does not advance, so repeated calls give the same record until NextPacket. The list keeps
// ownership, which is why flushes in PushPacket wait for the work lock.
BVPacket* CPlayBase::PeekPacket()
{
    std::lock_guard<BVMutex> lk(m_mtxList);
    if (m_vPackets.empty() || m_nReadIndex == -1)
        return nullptr;
    if (m_nReadIndex < 0)
        m_nReadIndex = 0;
    while (m_nReadIndex < (int32_t)m_vPackets.size() && (m_vPackets[m_nReadIndex]->m_uFlags & BV_PKT_SPENT))
        ++m_nReadIndex;
    if (m_nReadIndex >= (int32_t)m_vPackets.size())
        return nullptr;
    BVPacket* p = m_vPackets[m_nReadIndex];
    if (HasData(p))
        m_llReadTime = p->m_llPts;
    return p;
}

void CPlayBase::NextPacket()
{
    std::lock_guard<BVMutex> lk(m_mtxList);
    // May end one past the last record; the next pushed record then lands exactly there.
    if (m_nReadIndex >= 0 && m_nReadIndex < (int32_t)m_vPackets.size())
        ++m_nReadIndex;
}

void CPlayBase::SkipSeekMarks()
{
    std::lock_guard<BVMutex> lk(m_mtxList);
    for (BVPacket* p : m_vPackets)
        if (p->m_uFlags & BV_PKT_SEEK)
            p->m_uFlags = BV_PKT_SPENT;
}

// Takes m_mtxList itself, so the caller must not hold it. The record returned is in no list until
// PushPacket appends it.
BVPacket* CPlayBase::GetFreePacket(int32_t nSize)
{
    BVPacket* pRec = nullptr;
    {
        std::lock_guard<BVMutex> lk(m_mtxList);
        bool bRecycle = false;
        if (!m_vPackets.empty()) {
            // A negative read index means that all records are blank, so the front one can go.
            if (m_nReadIndex < 0) {
                bRecycle = true;
            } else if (IsLive()) {
                // Only a consumed front record: the one at the read index may be
                // in the worker's hands right now.
                int64_t llSpan = m_llPushTime.load() - m_llFirstTime.load();
                if (llSpan > (m_pStatus ? m_pStatus->m_nLiveMinimum.load() : 300000) && m_nReadIndex > 0) {
                    bRecycle = true;
                    --m_nReadIndex;
                }
            } else if (nSize > 0 && m_nReadIndex > PacketLimit() / kKeepDivisor) {
                bRecycle = true;
                // Removing the front shifts the rest down by one, and the index must follow to
                // stay on its record.
                --m_nReadIndex;
            }
        }
        if (bRecycle) {
            pRec = m_vPackets.front();
            m_vPackets.erase(m_vPackets.begin());
            // The removed record may have been the first with data.
            m_llFirstTime = FirstDataTimeLocked();
        }
    }
    if (!pRec) {
        pRec = new BVPacket();
        if (m_pStatus)
            ++m_pStatus->m_nPacketRecords;
    }
    int64_t llNeed = (int64_t)nSize + kPacketPadding;
    // A buffer is kept if it fits but is not far too big: for 1000 bytes, one above 4000 is
    // replaced, so that small packets do not hold on to large buffers.
    if (!(pRec->m_pData && pRec->m_nCapacity >= llNeed && pRec->m_nCapacity <= 4 * (int64_t)nSize)) {
        delete[] pRec->m_pData;
        pRec->m_pData = new uint8_t[(size_t)llNeed]();
        pRec->m_nCapacity = (int32_t)llNeed;
    }
    pRec->m_nLength = 0;
    pRec->m_llPts = 0;
    pRec->m_uFlags = 0;
    return pRec;
}

// Without bAll the records stay as blanks for reuse, up to the packet limit: of 1200 with a limit
// of 1000, the front 200 are freed and the others cleared.
void CPlayBase::Flush(bool bAll)
{
    std::lock_guard<BVMutex> lk(m_mtxList);
    m_nReadIndex = -1;
    m_llFirstTime = -1;
    m_llPushTime = -1;
    m_llReadTime = -1;
    if (bAll) {
        for (BVPacket* p : m_vPackets)
            FreeRecord(p);
        m_vPackets.clear();
        return;
    }
    size_t nLimit = (size_t)std::max(PacketLimit(), 0);
    if (m_vPackets.size() > nLimit) {
        size_t nDrop = m_vPackets.size() - nLimit;
        for (size_t i = 0; i < nDrop; ++i)
            FreeRecord(m_vPackets[i]);
        m_vPackets.erase(m_vPackets.begin(), m_vPackets.begin() + (ptrdiff_t)nDrop);
    }
    for (BVPacket* p : m_vPackets) {
        p->m_nLength = 0;
        p->m_llPts = 0;
        p->m_uFlags = 0;
    }
}

void CPlayBase::CopyPacketHeader(const BVPacket* pFrom, BVPacket* pTo)
{
    pTo->m_nLength = pFrom->m_nLength;
    pTo->m_llPts = pFrom->m_llPts;
    pTo->m_uFlags = pFrom->m_uFlags;
    pTo->m_nStreamType = pFrom->m_nStreamType;
    pTo->m_pOwner = pFrom->m_pOwner;
}

int32_t CPlayBase::DoWork()
{
    return BV_OK;
}

int32_t CPlayBase::CanWork()
{
    return BV_OK;
}

int32_t CPlayBase::OnThreadStart()
{
    return BV_OK;
}

int32_t CPlayBase::OnThreadEnd()
{
    return BV_OK;
}

size_t CPlayBase::GetListSize()
{
    std::lock_guard<BVMutex> lk(m_mtxList);
    return m_vPackets.size();
}

int32_t CPlayBase::GetReadIndex()
{
    std::lock_guard<BVMutex> lk(m_mtxList);
    return m_nReadIndex;
}

void CPlayBase::ThreadProc()
{
    OnThreadStart();
    while (!m_bStopRequested.load()) {
        int32_t nStatus = GetInstStatus();
        if (nStatus == BV_STATUS_CLOSING)
            break;
        // CanWork is asked only outside playback, for instance to hold the worker off while
        // paused; the base version lets it run on.
        if (nStatus != BV_STATUS_PLAYING && CanWork() == BV_ERR_AGAIN) {
            SleepMs(2);
            continue;
        }
        // BV_ERR_AGAIN means that there was nothing to do; the short sleep keeps the loop from
        // spinning.
        if (DoWork() == BV_ERR_AGAIN)
            SleepMs(2);
    }
    OnThreadEnd();
}

void CPlayBase::StartThread()
{
    if (!m_thread.joinable())
        m_thread = std::thread(&CPlayBase::ThreadProc, this);
}

void CPlayBase::StopThread()
{
    // Set before the join, or the loop would not end. The worker must not call this itself, as a
    // thread cannot join itself.
    m_bStopRequested = true;
    if (m_thread.joinable())
        m_thread.join();
}
