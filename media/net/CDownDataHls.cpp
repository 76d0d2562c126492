/*
 * Runs a queue of segment fetches on one worker thread. Start queues an item, ThreadProc opens its
 * URL with a downloader, and that downloader delivers the bytes back through OnData into the
 * item's buffer. The receiver gets an empty record whose pSource is the item, and reads progress
 * from the item under the items mutex. The front item stays queued until its fetch has ended and
 * been reported, which is how OnData finds the item it is filling.
 */
#include "media/net/CDownDataHls.h"

#include <cstring>

#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "media/net/CDownHttpCurl.h"
#include "media/net/CDownHttpLib.h"

CDownDataHls::CDownDataHls(CBaseInst* pInst, IBVData* pRecv) : CBaseObject(pInst), m_pRecv(pRecv)
{
    SetName("CDownDataHls");
    m_pItemsMutex = &m_mtxOwnItems;
}

CDownDataHls::~CDownDataHls()
{
    m_bCancel = true;
    {
        std::lock_guard<BVMutex> lk(m_mtxDown);
        if (m_pDown != nullptr)
            m_pDown->Stop();
    }
    Stop();
    // Deleted only after Stop has joined the worker, which uses this pointer without the mutex
    // during a transfer.
    delete m_pDown;
}

// Queues an item and starts the thread on first use. On BV_ERR_STATE the item was not taken and
// stays with the caller; once queued, Stop deletes it if it is still in the list.
int32_t CDownDataHls::Start(BVHlsItem* pItem)
{
    if (m_bStop || pItem == nullptr)
        return BV_ERR_STATE;
    m_bCancel = false;
    {
        std::lock_guard<BVMutex> lk(m_mtxQueue);
        {
            // The items mutex is taken inside the queue mutex here; no code in this class nests
            // them the other way round, which would risk a deadlock. The buffer and its capacity
            // are kept for reuse.
            std::lock_guard<BVRecursiveMutex> lkItems(*m_pItemsMutex);
            pItem->nFilled = 0;
            pItem->nProcessed = 0;
            pItem->llCompleted = 0;
            pItem->bEnded = false;
            pItem->bTooLarge = false;
            pItem->bReported = false;
        }
        m_lstItem.push_back(pItem);
    }
    if (!m_thread.joinable())
        m_thread = std::thread([this] {
            SetThreadName("doZiri_HlsItem");
            ThreadProc();
        });
    return BV_OK;
}

bool CDownDataHls::IsBusy()
{
    std::lock_guard<BVMutex> lk(m_mtxQueue);
    return !m_lstItem.empty();
}

BVHlsItem* CDownDataHls::FrontItem()
{
    std::lock_guard<BVMutex> lk(m_mtxQueue);
    return m_lstItem.empty() ? nullptr : m_lstItem.front();
}

bool CDownDataHls::HasData()
{
    BVHlsItem* pItem = FrontItem();
    if (pItem == nullptr)
        return false;
    std::lock_guard<BVRecursiveMutex> lk(*m_pItemsMutex);
    return pItem->nFilled > 0;
}

// Ends the current transfer but not the thread: the item is still marked as ended, reported if
// nobody was told of it, and taken off the queue. The next Start clears the flag.
int32_t CDownDataHls::Cancel()
{
    m_bCancel = true;
    std::lock_guard<BVMutex> lk(m_mtxDown);
    if (m_pDown != nullptr)
        m_pDown->Stop();
    return BV_OK;
}

int32_t CDownDataHls::Stop()
{
    if (m_bStopped)
        return BV_OK;
    m_bStopped = true;
    m_bStop = true;
    {
        // The mutex is released before the join, because the worker takes it to create its
        // downloader and would otherwise block forever.
        std::lock_guard<BVMutex> lk(m_mtxDown);
        if (m_pDown != nullptr)
            m_pDown->Stop();
    }
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<BVMutex> lk(m_mtxQueue);
    // Only items still queued are freed; those already handed over are off the list and belong to
    // the receiver.
    for (BVHlsItem* pItem : m_lstItem)
        delete pItem;
    m_lstItem.clear();
    return BV_OK;
}

uint32_t CDownDataHls::GetSpeed(int32_t nWindowMs)
{
    std::lock_guard<BVMutex> lk(m_mtxDown);
    return m_pDown != nullptr ? m_pDown->GetSpeed(nWindowMs) : 0;
}

void CDownDataHls::Report(BVHlsItem* pItem)
{
    if (m_pRecv == nullptr)
        return;
    {
        std::lock_guard<BVRecursiveMutex> lk(*m_pItemsMutex);
        // Set before the receiver is called, and the lock is released first, so OnData does not
        // run under a lock taken here.
        pItem->bReported = true;
    }
    BVDownData d;
    memset(&d, 0, sizeof(d));
    d.pSource = pItem;
    m_pRecv->OnData(&d);
}

void CDownDataHls::ThreadProc()
{
    while (!m_bStop) {
        BVHlsItem* pItem = FrontItem();
        if (pItem == nullptr) {
            SleepMs(2);
            continue;
        }
        m_strNewUrl.clear();
        pItem->nReqTime = GetTickMs();
        {
            std::lock_guard<BVMutex> lk(m_mtxDown);
            // Made once, from the first item's URL and the live state at that time, and then kept
            // for all later items. A URL with a query or a live stream gets the curl downloader.
            if (m_pDown == nullptr) {
                bool bLive = m_pBaseInst != nullptr && m_pBaseInst->GetPlayStatus() != nullptr &&
                             m_pBaseInst->GetPlayStatus()->m_bLive.load();
                size_t nQuery = pItem->strUrl.find('?');
                if ((nQuery != std::string::npos && nQuery > 0) || bLive)
                    m_pDown = new CDownHttpCurl(m_pBaseInst, this);
                else
                    m_pDown = new CDownHttpLib(m_pBaseInst, this);
            }
        }
        // A cancel that came before the transfer began still ends it. A fetch
        // that fails is tried again from where it broke off, a bounded number
        // of times, so that one lost connection does not cut the stream short.
        for (int nTry = 0; !m_bCancel && !m_bStop; nTry++) {
            m_bEnded = false;
            // A retry resumes behind the bytes already held: with range 1000 to 4999 and 1500
            // bytes filled it opens at 2500.
            int64_t llFrom = pItem->llRangeStart;
            {
                std::lock_guard<BVRecursiveMutex> lk(*m_pItemsMutex);
                if (pItem->nFilled > 0)
                    llFrom += pItem->nFilled;
            }
            // The end is inclusive, so a start beyond it means the whole range has arrived.
            if (pItem->llRangeEnd > 0 && llFrom > pItem->llRangeEnd)
                break;
            // Called without m_mtxDown, so that Cancel and Stop can take it and break off the
            // running transfer.
            m_pDown->Open(pItem->strUrl.c_str(), nullptr, llFrom, pItem->llRangeEnd, uint32_t(pItem->nOpenFlags));
            int32_t nCode = m_pDown->GetCode();
            // A 4xx answer is final, while 503 or a failure without an HTTP code is tried again. A
            // redirect is handled below instead.
            bool bRetry = m_bEnded && m_strNewUrl.empty() && (nCode < 400 || nCode >= 500);
            if (!bRetry || nTry + 1 >= kFetchTries)
                break;
            BVLOGI("It download %s failed. retry time: %d", pItem->strUrl.c_str(), nTry + 1);
        }
        // The item stays at the front, so the next round fetches it from the new URL, starting
        // over with zero counts.
        if (!m_strNewUrl.empty() && !m_bCancel && !m_bStop) {
            std::lock_guard<BVRecursiveMutex> lk(*m_pItemsMutex);
            pItem->strUrl = m_strNewUrl;
            pItem->nFilled = 0;
            pItem->nProcessed = 0;
            pItem->llCompleted = 0;
            continue;
        }
        bool bReport = false;
        {
            std::lock_guard<BVRecursiveMutex> lk(*m_pItemsMutex);
            // Set after a failed or cancelled fetch too, so the item may hold only part of the
            // segment.
            pItem->llCompleted = pItem->nFilled;
            // An item nobody was told of yet (nothing received) is reported now.
            bReport = !pItem->bReported;
            pItem->bEnded = true;
        }
        // Reported before the worker lets go of it: the source must never see
        // an idle worker while the item is neither with it nor handed over.
        if (bReport)
            Report(pItem);
        {
            std::lock_guard<BVMutex> lk(m_mtxQueue);
            if (!m_lstItem.empty() && m_lstItem.front() == pItem)
                m_lstItem.pop_front();
        }
    }
}

int32_t CDownDataHls::OnData(BVDownData* pData)
{
    if (pData == nullptr)
        return BV_ERR_BADARG;
    // The redirect is only noted here; ThreadProc acts on it once Open has returned.
    if ((pData->nFlags & BV_FLAG_NEWURL) && (pData->nFlags & BV_FLAG_REOPEN)) {
        m_strNewUrl = pData->pUrl != nullptr ? pData->pUrl : "";
        return BV_OK;
    }
    BVHlsItem* pItem = FrontItem();
    if (pItem == nullptr)
        return BV_ERR_ABORT;
    if (pData->nFlags & BV_FLAG_ENDED) {
        m_bEnded = true;
        bool bTold;
        {
            std::lock_guard<BVRecursiveMutex> lk(*m_pItemsMutex);
            // Reporting at the first failure marks the item as told, so ThreadProc does not report
            // it a second time after its retries.
            bTold = pItem->bReported;
        }
        if (!bTold)
            Report(pItem);
        return BV_OK;
    }
    if (pData->nFlags == 0 && pData->nSize <= 0)
        return BV_ERR_NOTHANDLED;

    bool bFirst = false;
    {
        std::lock_guard<BVRecursiveMutex> lk(*m_pItemsMutex);
        if (pItem->bTooLarge)
            return BV_ERR_ABORT;
        // An unknown length reserves the full cap of 64 MiB.
        int64_t llNeed = kMaxSegment;
        if (pData->nTotal > 0 && pData->nTotal != INT64_MAX) {
            int64_t llEnd = pData->nTotal;
            if (pItem->llRangeEnd > 0 && pItem->llRangeEnd + 1 < llEnd)
                llEnd = pItem->llRangeEnd + 1;
            // With total 10000 and range 2000 to 5999, the end is 6000 and 4000 bytes are needed;
            // the buffer then gets 36768 with the slack.
            llNeed = llEnd - pItem->llRangeStart;
        }
        if (llNeed > kMaxSegment) {
            // Refused cleanly instead of allocating what the server announces.
            BVLOGW("The segment is too large: %lld %s", (long long)llNeed, pItem->strUrl.c_str());
            pItem->bTooLarge = true;
            return BV_ERR_ABORT;
        }
        if (pItem->pData == nullptr || pItem->nCapacity < llNeed) {
            int32_t nNew = int32_t(std::max<int64_t>(llNeed + kBufferSlack, pItem->nCapacity));
            uint8_t* pNew = new (std::nothrow) uint8_t[nNew];
            if (pNew == nullptr)
                return BV_ERR_ABORT;
            // Keep what arrived: a larger total may be announced mid-transfer.
            if (pItem->pData != nullptr && pItem->nFilled > 0)
                memcpy(pNew, pItem->pData, size_t(pItem->nFilled));
            delete[] pItem->pData;
            pItem->pData = pNew;
            pItem->nCapacity = nNew;
        }
        // nPos counts within the resource, the buffer from the range start: a block at 3500 of a
        // range from 2000 goes to offset 1500.
        int64_t llOff = pData->nPos - pItem->llRangeStart;
        if (llOff < 0)
            llOff = 0;
        if (pData->pData != nullptr && pData->nSize > 0) {
            // Clipped to the space left; an offset beyond the buffer gives a negative count and
            // copies nothing.
            int64_t llCopy = std::min<int64_t>(pData->nSize, pItem->nCapacity - llOff);
            if (llCopy > 0) {
                memcpy(pItem->pData + llOff, pData->pData, size_t(llCopy));
                // Set to the end of this block rather than added up, so bytes delivered twice are
                // not counted twice.
                pItem->nFilled = int32_t(llOff + llCopy);
            }
        } else if (llOff <= pItem->nCapacity && llOff > pItem->nFilled) {
            pItem->nFilled = int32_t(llOff);
        }
        bFirst = pData->nPos == pItem->llRangeStart && pData->nSize > 0;
    }
    if (bFirst)
        Report(pItem);
    return BV_OK;
}
