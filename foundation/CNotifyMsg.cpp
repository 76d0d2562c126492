/*
 * Queues events for one instance's host and delivers them from a single thread. The posting
 * methods build a record and pass it to Post, which starts the thread on first use; ThreadProc
 * then polls DeliverMsg, which takes the oldest record under the queue lock and calls the host
 * without it. Ownership of a payload travels with the record's free function, which Release runs.
 */
#include "foundation/CNotifyMsg.h"

#include "foundation/BVDefine.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"

#include <cstdlib>
#include <cstring>

CNotifyMsg::CNotifyMsg(CBaseInst* pInst)
    : m_pInst(pInst)
{
}

CNotifyMsg::~CNotifyMsg()
{
    // The join comes first, so the delivery thread cannot be in the middle of an event while the
    // queue is emptied.
    StopThread();
    std::lock_guard<std::mutex> lock(m_mtxQueue);
    for (BVNotifyRecord& rec : m_vQueue)
        Release(rec);
    m_vQueue.clear();
}

void CNotifyMsg::StopThread()
{
    m_bStop = true;
    // Posting after this point must not start a thread that nobody joins.
    std::call_once(m_onceStart, [] {});
    // The call_once above also waits for a start in progress, so m_thread is fully assigned by the
    // time it is tested here.
    if (m_thread.joinable())
        m_thread.join();
}

void CNotifyMsg::FreeMalloc(void* pPtr) { std::free(pPtr); }

void CNotifyMsg::Release(BVNotifyRecord& rec)
{
    // Without a free function the payload is borrowed and left alone. Clearing both fields makes a
    // second call on the same record harmless.
    if (rec.pfnFree != nullptr && rec.pPtr != nullptr)
        rec.pfnFree(rec.pPtr);
    rec.pPtr = nullptr;
    rec.pfnFree = nullptr;
}

void CNotifyMsg::StartThread()
{
    std::call_once(m_onceStart, [this] {
        if (m_bStop.load())
            return;
        m_thread = std::thread(&CNotifyMsg::ThreadProc, this);
        m_bStarted = true;
    });
}

void CNotifyMsg::ThreadProc()
{
    SetThreadName("doZiri_NotifyMsg");
    // One event per pass with a 2 ms pause: this loop delivers at most about 500 events a second.
    while (!m_bStop.load() && m_pInst->GetStatus() != BV_STATUS_CLOSING) {
        DeliverMsg();
        SleepMs(kDeliverGapMs);
    }
}

int32_t CNotifyMsg::Post(const BVNotifyRecord& rec)
{
    StartThread();
    BVNotifyRecord replaced;
    {
        std::lock_guard<std::mutex> lock(m_mtxQueue);
        // The newest event takes over the id and moves to the end: with ids 5, 7 queued, posting 5
        // leaves 7, 5. Since one match is removed before each append, an id is never queued twice.
        for (auto it = m_vQueue.begin(); it != m_vQueue.end(); ++it) {
            if (it->nId == rec.nId) {
                replaced = *it;
                m_vQueue.erase(it);
                break;
            }
        }
        m_vQueue.push_back(rec);
    }
    // The free function runs outside the lock, so it cannot hold up other senders or block on the
    // queue mutex.
    Release(replaced);
    return BV_OK;
}

int32_t CNotifyMsg::PostMsg(uint32_t nId, int32_t nA, int64_t nB, void* pPtr)
{
    return PostOwned(nId, nA, nB, pPtr, nullptr, false);
}

int32_t CNotifyMsg::PostOwned(uint32_t nId, int32_t nA, int64_t nB, void* pPtr, BVFreeFunc pfnFree,
                              bool bHandOver)
{
    BVNotifyRecord rec;
    rec.nId = nId;
    rec.nA = nA;
    rec.nB = nB;
    rec.pPtr = pPtr;
    rec.pfnFree = pfnFree;
    rec.bHandOver = bHandOver;
    return Post(rec);
}

int32_t CNotifyMsg::PostPosition(uint32_t nSeekGen, int32_t nA, int64_t nB)
{
    BVNotifyRecord rec;
    rec.nId = BV_MSG_POSITION;
    rec.nA = nA;
    rec.nB = nB;
    rec.bSeekGen = true;
    rec.nSeekGen = nSeekGen;
    return Post(rec);
}

int32_t CNotifyMsg::PostText(uint32_t nId, int32_t nA, int64_t nB, const char* szText)
{
    char* pCopy = nullptr;
    if (szText != nullptr) {
        // A null text is posted as a null payload, which Release skips; when the copy cannot be
        // allocated, nothing is posted.
        size_t nLen = std::strlen(szText);
        pCopy = static_cast<char*>(std::malloc(nLen + 1));
        if (pCopy == nullptr)
            return BV_ERR_FAILED;
        std::memcpy(pCopy, szText, nLen + 1);
    }
    return PostOwned(nId, nA, nB, pCopy, &CNotifyMsg::FreeMalloc, false);
}

int32_t CNotifyMsg::DeliverMsg()
{
    BVNotifyRecord rec;
    {
        std::lock_guard<std::mutex> lock(m_mtxQueue);
        if (m_vQueue.empty())
            return BV_ERR_AGAIN;
        // The record is copied out and removed before the host is called, so a callback may post
        // again without blocking on this mutex.
        rec = m_vQueue.front();
        m_vQueue.erase(m_vQueue.begin());
    }
    bool bCalled = false;
    if (rec.bSeekGen)
        m_pInst->CallHostPosition(rec.nSeekGen, rec.nA, rec.nB, &bCalled);
    else
        m_pInst->CallHost(rec.nId, rec.nA, rec.nB, rec.pPtr, &bCalled);
    // The receiver owns a hand-over payload only if the callback really ran; otherwise it is freed
    // here.
    if (!(bCalled && rec.bHandOver))
        Release(rec);
    return BV_OK;
}

std::vector<BVNotifyRecord> CNotifyMsg::Snapshot()
{
    std::lock_guard<std::mutex> lock(m_mtxQueue);
    std::vector<BVNotifyRecord> v = m_vQueue;
    // Without a free function a copy can never free the payload. The pointers stay valid only as
    // long as the queue or the receiver keeps the originals.
    for (BVNotifyRecord& rec : v)
        rec.pfnFree = nullptr;
    return v;
}

size_t CNotifyMsg::GetCount()
{
    std::lock_guard<std::mutex> lock(m_mtxQueue);
    return m_vQueue.size();
}
