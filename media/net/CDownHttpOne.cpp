/*
 * Fetches one resource as a queue of byte ranges over several connections and passes the bytes on
 * in file order. A known length is cut up at once; otherwise a first stream runs, and OnData plans
 * the rest when it crosses the split point. Resume gives ranges to the workers, while SendBlocks
 * delivers the head of the completed list when it starts at m_nNext. Block records go from
 * TakeRecord through a worker and the completed list to the free list, and m_mtBlocks covers these
 * lists and the ranges.
 */
#include "media/net/CDownHttpOne.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "media/net/CDownHttpWeb.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {
constexpr int64_t kBlockNormal = 0x600000;
constexpr int64_t kBlockCloud = 0x200000;
constexpr int kWorkersNormal = 4;
constexpr int kWorkersCloud = 3;
}  // namespace

CDownHttpOne::CDownHttpOne(CBaseInst* pInst, IBVData* pRecv)
    : CDownHttpBase(pInst, pRecv)
    , m_pStream(nullptr)
    , m_nStart(0)
    , m_nEnd(0)
    , m_nLength(0)
    , m_nBlockSize(kBlockNormal)
    , m_nNext(0)
    , m_nLastDispatch(0)
    , m_nMaxWorkers(kWorkersNormal)
    , m_bStopFlag(false)
    , m_bFinished(false)
    , m_bPlanned(false)
    , m_bFailed(false)
    , m_nBlocksMade(0)
{
    SetName("CDownHttpOne");
    std::memset(&m_dForward, 0, sizeof(m_dForward));
    std::memset(&m_dSend, 0, sizeof(m_dSend));
    m_dForward.pSource = this;
    m_dSend.pSource = this;
    m_dSend.nCapacity = kPieceSize;
    if (pInst != nullptr && pInst->GetPlayStatus()->m_bCloudDrive) {
        m_nBlockSize = kBlockCloud;
        // A cloud drive gets 3 workers, or 3 + 2 = 5 when m_bDownLevel is set.
        m_nMaxWorkers = kWorkersCloud + 2 * (pInst->GetPlayStatus()->m_bDownLevel ? 1 : 0);
    }
    BVLOGI_AT(nullptr, "CURL", "It created the HttpOne instance. ------");
}

CDownHttpOne::~CDownHttpOne()
{
    // Stop waits for the workers and moves completed blocks to the free list. The workers are
    // deleted before the records, because they were handed raw pointers to them.
    Stop();
    {
        std::lock_guard<BVMutex> lock(m_mtWorkers);
        for (CDownHttpBuf* pWorker : m_lstWorkers) {
            pWorker->Stop();
            delete pWorker;
        }
        m_lstWorkers.clear();
    }
    for (BVDownBlock* pBlock : m_lstCompleted)
        delete pBlock;
    for (BVDownBlock* pBlock : m_lstFree)
        delete pBlock;
    delete m_pStream;
}

// Both ends of a range are inclusive, and a start at or past nLength gives an empty list. With
// start 0, length 0x900000, block 0x600000 and nFirst 4, the result is four 1 MiB ranges up to
// 0x3FFFFF, then 0x400000-0x8FFFFF, cut short by the length.
std::vector<std::pair<int64_t, int64_t>> CDownHttpOne::PlanRanges(int64_t nStart, int64_t nLength, int64_t nBlock,
                                                                  int nFirst)
{
    std::vector<std::pair<int64_t, int64_t>> lst;
    int64_t nPos = nStart;
    for (int i = 0; i < nFirst && nPos < nLength; i++, nPos += kFirstRange)
        lst.emplace_back(nPos, std::min(nPos + kFirstRange, nLength) - 1);
    for (; nPos < nLength; nPos += nBlock)
        lst.emplace_back(nPos, std::min(nPos + nBlock, nLength) - 1);
    return lst;
}

void CDownHttpOne::Plan(int64_t nFrom)
{
    int64_t nLimit = m_nLength;
    // m_nEnd is inclusive and the limit exclusive, so an end of 999 gives 1000. Zero or a negative
    // end means up to the full length.
    if (m_nEnd > 0 && m_nEnd + 1 < nLimit)
        nLimit = m_nEnd + 1;
    // The first stream already gave the quick start; its follow-up is whole blocks.
    int nFirst = nFrom == m_nStart ? m_nMaxWorkers : 0;
    std::lock_guard<BVMutex> lock(m_mtBlocks);
    for (auto& r : PlanRanges(nFrom, nLimit, m_nBlockSize, nFirst))
        m_lstRanges.push_back(r);
    m_bPlanned = true;
}

int32_t CDownHttpOne::Open(const char* pUrl, void* pLength, int64_t nStart, int64_t nEnd, uint32_t nFlags)
{
    int64_t nLength = pLength != nullptr ? *static_cast<int64_t*>(pLength) : 0;
    return OpenLength(pUrl, nLength, nStart, nEnd, nFlags);
}

int32_t CDownHttpOne::OpenLength(const char* pUrl, int64_t nLength, int64_t nStart, int64_t nEnd, uint32_t nFlags)
{
    if (pUrl == nullptr || pUrl[0] == 0)
        return BV_ERR_NOTHANDLED;
    // This must come before the reset below: it sets m_bStopFlag, which is cleared there, and it
    // drops the old ranges, to which Plan would otherwise append.
    Stop();
    {
        std::lock_guard<BVMutex> lock(m_mtState);
        m_strOneUrl = pUrl;
    }
    m_nStart = m_nEnd = m_nNext = 0;
    m_nStart = m_nNext = std::max<int64_t>(nStart, 0);
    m_nEnd = nEnd;
    m_nLength = nLength;
    m_bStopFlag = false;
    m_bFinished = false;
    m_bPlanned = false;
    m_bFailed = false;
    m_dSend.nFlags = 0;
    m_dSend.pUrl = m_strOneUrl.c_str();
    m_dSend.nTotal = nLength;
    if (m_pBaseInst != nullptr)
        m_pBaseInst->GetPlayStatus()->m_bParallelDown = true;

    if (m_nLength > 0) {
        Plan(m_nStart);
    } else {
        if (m_pStream == nullptr)
            m_pStream = new CDownHttpWeb(m_pBaseInst, this);
        // Of the caller's flags only BV_FLAG_DISCONT reaches the stream. If the stream fails, no
        // workers start and the caller still gets BV_OK.
        if (m_pStream->Open(m_strOneUrl.c_str(), nullptr, m_nStart, m_nEnd, nFlags & BV_FLAG_DISCONT) != BV_OK)
            return BV_OK;
        if (!m_bPlanned)
            return BV_OK;  // the stream delivered all (or ended); nothing for the workers
    }
    Resume();
    return BV_OK;
}

bool CDownHttpOne::IsStopping()
{
    return m_fnStopping && m_fnStopping();
}

// Serves three callers: a null record is a poll passed on to the receiver, a record from m_pStream
// carries data, and in any other record pSource is the block that a worker reports.
int32_t CDownHttpOne::OnData(BVDownData* pData)
{
    if (pData == nullptr)
        return m_pSink != nullptr ? m_pSink->OnData(nullptr) : BV_OK;
    if (m_pStream != nullptr && pData->pSource == m_pStream) {
        // The length is taken once; a total of INT64_MAX counts as unknown.
        if (m_nLength <= 0 && pData->nTotal > 0 && pData->nTotal != INT64_MAX)
            m_nLength = m_pStream->GetLength() > 0 ? m_pStream->GetLength() : pData->nTotal;
        m_dForward = *pData;
        m_dForward.pSource = this;
        int64_t nSplit = m_nStart + m_nBlockSize;
        // The stream hands over only if more than 32 MiB lie after m_nStart and this record
        // crosses the split point. With start 0 and blocks of 0x600000, a record at 0x5FC000 with
        // 0x8000 bytes is cut to 0x4000, and the workers begin at 0x600000.
        if (m_nLength > 0 && m_nLength != INT64_MAX && m_nLength - m_nStart > kStreamAlone && !m_bPlanned &&
            pData->nSize > 0 && pData->nPos + pData->nSize > nSplit) {
            m_dForward.nSize = int32_t(std::max<int64_t>(nSplit - pData->nPos, 0));
            // The workers still have bytes to deliver, so a cut record must not look like the last
            // one.
            m_dForward.nFlags &= ~BV_FLAG_FINISHED;
            if (m_dForward.nSize > 0 && m_pSink != nullptr) {
                int32_t nRet = m_pSink->OnData(&m_dForward);
                if (nRet != BV_OK)
                    return nRet;
            }
            // SendBlocks delivers only a block that starts at m_nNext, so this has to equal the
            // start of the first range planned below.
            m_nNext = nSplit;
            m_dSend.nTotal = m_nLength;
            Plan(nSplit);
            return BV_ERR_EOS;  // ends the stream; the workers fetch the rest
        }
        if (pData->nSize > 0)
            m_nNext = pData->nPos + pData->nSize;
        return m_pSink != nullptr ? m_pSink->OnData(&m_dForward) : BV_OK;
    }

    // A worker's report: its block joins the completed list, sorted by start.
    BVDownBlock* pBlock = static_cast<BVDownBlock*>(pData->pSource);
    if (pBlock == nullptr)
        return BV_OK;
    std::lock_guard<BVMutex> lock(m_mtBlocks);
    // A block may be reported again after it was listed. Listing it twice would deliver it twice
    // or reuse one record for two ranges.
    if (std::find(m_lstCompleted.begin(), m_lstCompleted.end(), pBlock) != m_lstCompleted.end() ||
        std::find(m_lstFree.begin(), m_lstFree.end(), pBlock) != m_lstFree.end())
        return BV_OK;
    if (pBlock->bRecycle) {
        m_lstFree.push_back(pBlock);
        return BV_OK;
    }
    // Keeps the list sorted by start, since SendBlocks looks only at its head: 0x200000 goes
    // between 0x100000 and 0x300000, whichever worker reports first.
    auto it = std::find_if(m_lstCompleted.begin(), m_lstCompleted.end(),
                           [pBlock](BVDownBlock* p) { return p->nStart > pBlock->nStart; });
    m_lstCompleted.insert(it, pBlock);
    return BV_OK;
}

int32_t CDownHttpOne::SendBlocks()
{
    if (m_bStopFlag || (m_pBaseInst != nullptr &&
                        (m_pBaseInst->GetStatus() == BV_STATUS_CLOSING || m_pBaseInst->IsSeeking())))
        return BV_ERR_STATE;
    while (true) {
        BVDownBlock* pBlock = nullptr;
        int32_t nFilled = 0, nDelivered = 0;
        bool bEnded = false, bFailed = false;
        {
            std::lock_guard<BVMutex> lock(m_mtBlocks);
            // An empty list or a gap before the head is no error: BV_OK tells Resume to go on and
            // try again later.
            if (m_lstCompleted.empty() || m_lstCompleted.front()->nStart != m_nNext)
                return BV_OK;
            pBlock = m_lstCompleted.front();
            // The fill level and the end flags are read under one lock, so a block seen as ended
            // is delivered up to its final size.
            nFilled = pBlock->nFilled;
            nDelivered = pBlock->nDelivered;
            bEnded = pBlock->bEnded;
            bFailed = pBlock->bFailed;
        }
        // Bytes below nFilled are in place and stay: delivered without the lock.
        while (nDelivered < nFilled) {
            // 0x280000 waiting bytes go out as 0x100000, 0x100000 and 0x80000.
            int32_t nPiece = std::min(kPieceSize, nFilled - nDelivered);
            m_dSend.pData = pBlock->pData + nDelivered;
            m_dSend.nSize = nPiece;
            m_dSend.nPos = pBlock->nStart + nDelivered;
            m_dSend.nFlags = 0;
            int32_t nRet = m_pSink != nullptr ? m_pSink->OnData(&m_dSend) : BV_OK;
            if (nRet != BV_OK) {
                std::lock_guard<BVMutex> lock(m_mtBlocks);
                // The refused piece is not counted, so the next call offers it again.
                pBlock->nDelivered = nDelivered;
                return nRet;
            }
            nDelivered += nPiece;
        }
        m_dSend.pData = nullptr;
        m_dSend.nSize = 0;
        std::lock_guard<BVMutex> lock(m_mtBlocks);
        pBlock->nDelivered = nDelivered;
        // A block still being filled stays at the head; nDelivered marks where the next call
        // continues.
        if (!bEnded)
            return BV_OK;
        if (bFailed) {
            m_bFailed = true;
            return BV_OK;
        }
        // Advances by the bytes received, not by the planned end. If a block at 0x100000 ends
        // after 0x80000 bytes, m_nNext becomes 0x180000 and a next block at 0x200000 no longer
        // fits; Resume treats that gap as a failure once the workers are idle.
        m_nNext = pBlock->nStart + nFilled;
        m_lstCompleted.pop_front();
        m_lstFree.push_back(pBlock);
    }
}

size_t CDownHttpOne::GetWorkerCount()
{
    std::lock_guard<BVMutex> lock(m_mtWorkers);
    return m_lstWorkers.size();
}

CDownHttpBuf* CDownHttpOne::IdleWorker()
{
    std::lock_guard<BVMutex> lock(m_mtWorkers);
    for (CDownHttpBuf* pWorker : m_lstWorkers)
        if (!pWorker->IsBusy())
            return pWorker;
    return nullptr;
}

bool CDownHttpOne::AnyBusy()
{
    std::lock_guard<BVMutex> lock(m_mtWorkers);
    for (CDownHttpBuf* pWorker : m_lstWorkers)
        if (pWorker->IsBusy())
            return true;
    return false;
}

bool CDownHttpOne::WaitingForFirstByte()
{
    std::lock_guard<BVMutex> lock(m_mtWorkers);
    for (CDownHttpBuf* pWorker : m_lstWorkers)
        if (pWorker->IsBusy() && !pWorker->HasData())
            return true;
    return false;
}

// The caller must hold m_mtBlocks. m_nBlocksMade counts new records only, not reused ones.
BVDownBlock* CDownHttpOne::TakeRecord()
{
    if (!m_lstFree.empty()) {
        BVDownBlock* pBlock = m_lstFree.front();
        m_lstFree.pop_front();
        return pBlock;
    }
    m_nBlocksMade++;
    return new BVDownBlock;
}

// Works in two phases: while ranges wait, each round delivers first and then starts at most one
// worker; after that it only delivers until the workers are idle and the completed list is empty.
int32_t CDownHttpOne::Resume()
{
    while (true) {
        {
            std::lock_guard<BVMutex> lock(m_mtBlocks);
            if (m_lstRanges.empty())
                break;
        }
        if (IsStopping())
            return BV_ERR_STATE;
        int32_t nRet = SendBlocks();
        if (nRet != BV_OK) {
            size_t nPending = 0;
            {
                std::lock_guard<BVMutex> lock(m_mtBlocks);
                nPending = m_lstRanges.size();
            }
            BVLOGI("It return after send buffer: %lld", (long long)nPending);
            return nRet;
        }
        if (m_bFailed)
            return Finish();
        // The null record asks the receiver whether it wants a pause. BV_ERR_AGAIN holds back new
        // ranges only; running workers go on, and each round still calls SendBlocks.
        if (m_pSink != nullptr && m_pSink->OnData(nullptr) == BV_ERR_AGAIN) {
            SleepMs(2);
            continue;
        }
        // One connection is set up at a time.
        if (WaitingForFirstByte()) {
            SleepMs(2);
            continue;
        }
        CDownHttpBuf* pWorker = IdleWorker();
        if (pWorker == nullptr && int(GetWorkerCount()) >= m_nMaxWorkers) {
            SleepMs(2);
            continue;
        }
        // The gap counts from the last successful Start and applies to idle workers as well as new
        // ones. The short sleep keeps deliveries going meanwhile.
        if (TickSince(m_nLastDispatch) < kDispatchGapMs) {
            SleepMs(20);
            continue;
        }
        if (pWorker == nullptr) {
            pWorker = new CDownHttpBuf(m_pBaseInst, this);
            // The worker shares the lock under which SendBlocks reads the blocks, and asks this
            // object for new links. Both are set before the worker enters the list.
            pWorker->SetBlocksMutex(&m_mtBlocks);
            pWorker->SetNewLink(this);
            std::lock_guard<BVMutex> lock(m_mtWorkers);
            m_lstWorkers.push_back(pWorker);
        }
        // A worker that already fetched carries its (possibly renewed) link over.
        std::string strUrl = pWorker->HasDownloader() ? pWorker->GetDownUrl() : std::string();
        BVDownBlock* pBlock = nullptr;
        {
            std::unique_lock<BVMutex> lock(m_mtBlocks);
            // Checked again because Stop, called from another thread, may have cleared the ranges
            // since the top of the loop.
            if (m_lstRanges.empty()) {
                // The workers report under this lock: pause without it.
                lock.unlock();
                SleepMs(20);
                continue;
            }
            pBlock = TakeRecord();
            {
                // m_mtState is taken inside m_mtBlocks; code that needs both has to keep this
                // order.
                std::lock_guard<BVMutex> lockState(m_mtState);
                pBlock->strUrl = strUrl.empty() ? m_strOneUrl : strUrl;
            }
            pBlock->nStart = m_lstRanges.front().first;
            pBlock->nEnd = m_lstRanges.front().second;
            pBlock->bRecycle = 0;
            m_lstRanges.pop_front();
        }
        if (pWorker->Start(pBlock) != BV_OK) {
            std::lock_guard<BVMutex> lock(m_mtBlocks);
            // The range returns to the front, so the order holds and a later Resume can start with
            // it.
            m_lstRanges.emplace_front(pBlock->nStart, pBlock->nEnd);
            m_lstFree.push_back(pBlock);
            return BV_ERR_STATE;
        }
        m_nLastDispatch = GetTickMs();
        SleepMs(1);
    }

    // All ranges are out: deliver while the last blocks come in.
    while (true) {
        if (IsStopping())
            return BV_ERR_STATE;
        int32_t nRet = SendBlocks();
        if (nRet != BV_OK) {
            BVLOGI("It return after send buffer: %lld", 0LL);
            return nRet;
        }
        if (m_bFailed)
            return Finish();
        // The workers must be asked before the list. In the other order, a worker could list its
        // block and go idle between the two checks, and the loop would end with that block
        // undelivered.
        bool bBusy = AnyBusy();
        bool bLeft = false;
        {
            std::lock_guard<BVMutex> lock(m_mtBlocks);
            bLeft = !m_lstCompleted.empty();
        }
        if (!bBusy && !bLeft)
            break;
        if (!bBusy && bLeft) {
            // Nothing more will arrive and the head does not continue the stream.
            std::lock_guard<BVMutex> lock(m_mtBlocks);
            if (m_lstCompleted.front()->nStart != m_nNext) {
                // The next round sees the flag after SendBlocks and leaves through Finish.
                m_bFailed = true;
                continue;
            }
        }
        SleepMs(10);
    }
    return Finish();
}

int32_t CDownHttpOne::Finish()
{
    // The closing record goes out at most once per Open; a repeated call only returns the outcome.
    if (m_bFinished)
        return m_bFailed ? BV_ERR_NETWORK : BV_OK;
    m_bFinished = true;
    m_dSend.pData = nullptr;
    m_dSend.nSize = 0;
    m_dSend.nPos = m_nNext;
    if (m_bFailed) {
        // The stream cannot go on: say so, so that the feeder reports a network error.
        m_dSend.nFlags = BV_FLAG_ENDED;
        BVLOGI("It stop download at % 12lld", (long long)m_nNext);
        if (m_pSink != nullptr)
            m_pSink->OnData(&m_dSend);
        return BV_ERR_NETWORK;
    }
    // If m_nNext is still 0, nothing was received, and no finished record is sent.
    if (m_nNext < 1)
        return BV_OK;
    m_dSend.nFlags = BV_FLAG_FINISHED;
    if (m_pSink != nullptr)
        m_pSink->OnData(&m_dSend);
    BVLOGI("It finish download!");
    return BV_ERR_EOS;
}

int32_t CDownHttpOne::Stop()
{
    m_bStopFlag = true;
    {
        std::lock_guard<BVMutex> lock(m_mtBlocks);
        m_lstRanges.clear();
    }
    if (m_pStream != nullptr)
        m_pStream->Stop();
    bool bCloud = m_pBaseInst != nullptr && m_pBaseInst->GetPlayStatus()->m_bCloudDrive;
    // Cloud-drive workers are not cancelled: the wait below lasts until they become idle by
    // themselves.
    if (!bCloud) {
        std::lock_guard<BVMutex> lock(m_mtWorkers);
        for (CDownHttpBuf* pWorker : m_lstWorkers)
            pWorker->Cancel();
    }
    // A busy worker may still write to its block or report it, so the records are not recycled
    // before this wait ends. AnyBusy releases its lock between checks.
    while (AnyBusy())
        SleepMs(10);
    std::lock_guard<BVMutex> lock(m_mtBlocks);
    for (BVDownBlock* pBlock : m_lstCompleted)
        m_lstFree.push_back(pBlock);
    m_lstCompleted.clear();
    return BV_OK;
}

bool CDownHttpOne::RequestNewLink(std::string& strUrl)
{
    if (m_pBaseInst == nullptr)
        return false;
    std::vector<char> buf(kNewLinkSize, 0);
    // Copying at most size - 1 bytes into the zeroed buffer keeps it terminated. The last byte is
    // set again after Notify, as the host may have filled the whole buffer.
    std::strncpy(buf.data(), strUrl.c_str(), buf.size() - 1);
    int32_t nRet = m_pBaseInst->Notify(BV_MSG_NEWLINK, 0, int64_t(buf.size()), buf.data(), true);
    buf.back() = 0;
    // Getting the same link back counts as no new link.
    if (nRet != BV_OK || buf[0] == 0 || strUrl == buf.data())
        return false;
    strUrl = buf.data();
    std::lock_guard<BVMutex> lock(m_mtState);
    // Blocks given to workers without a downloader of their own start with this link from now on.
    m_strOneUrl = strUrl;
    return true;
}

uint32_t CDownHttpOne::GetSpeed(int32_t nWindowMs)
{
    uint32_t nSpeed = m_pStream != nullptr ? m_pStream->GetSpeed(nWindowMs) : 0;
    std::lock_guard<BVMutex> lock(m_mtWorkers);
    for (CDownHttpBuf* pWorker : m_lstWorkers)
        nSpeed += pWorker->GetSpeed(nWindowMs);
    return nSpeed;
}

const char* CDownHttpOne::GetUrl()
{
    if (m_pStream != nullptr)
        return m_pStream->GetUrl();
    std::lock_guard<BVMutex> lock(m_mtWorkers);
    if (m_lstWorkers.empty() || !m_lstWorkers.front()->HasDownloader())
        return nullptr;
    // The copy in a member keeps the returned pointer valid after the lock is released, until a
    // later call overwrites it.
    m_strUrlOut = m_lstWorkers.front()->GetDownUrl();
    return m_strUrlOut.c_str();
}

int32_t CDownHttpOne::GetCode()
{
    if (m_pStream != nullptr)
        return m_pStream->GetCode();
    std::lock_guard<BVMutex> lock(m_mtWorkers);
    return m_lstWorkers.empty() ? 0 : m_lstWorkers.front()->GetDownCode();
}

int64_t CDownHttpOne::GetLength()
{
    if (m_pStream != nullptr && m_pStream->GetLength() > 0)
        return m_pStream->GetLength();
    return m_nLength;
}
