/*
 * Fetches the byte ranges of queued block records one after another on a single worker thread.
 * Start resets a record and queues it; the thread opens the range on a downloader, whose callbacks
 * reach OnData, which copies the bytes into the record's buffer. A short transfer is asked for
 * again from where it broke off until the tries are used up. Two locks are in play and are not
 * held together here: m_mtQueue for the queue and the downloader pointer, the blocks mutex for the
 * records. SetBlocksMutex must come before the first Start, and after Stop no more blocks are
 * taken.
 */
#include "media/net/CDownHttpBuf.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "media/net/CDownHttpWeb.h"

#include <algorithm>
#include <cstring>

namespace {
// Slack above the block length: the buffer is made once per use of a record.
constexpr int32_t kBlockSlack = 0x8000;
}  // namespace

CDownHttpBuf::CDownHttpBuf(CBaseInst* pInst, IBVData* pRecv)
    : CBaseObject(pInst)
    , m_pRecv(pRecv)
    , m_bCancel(false)
    , m_bStop(false)
    , m_bReported(false)
    , m_bRetry(false)
    , m_pDown(nullptr)
    , m_pBlocksMutex(nullptr)
    , m_nLastReq(GetTickMs())
{
    SetName("CDownHttpBuf");
}

CDownHttpBuf::~CDownHttpBuf()
{
    // The thread has to be joined before m_thread is destroyed: destroying a joinable std::thread
    // ends the program.
    Stop();
}

int32_t CDownHttpBuf::Start(BVDownBlock* pBlock)
{
    if (m_bStop || pBlock == nullptr)
        return BV_ERR_STATE;
    m_bCancel = false;
    {
        std::lock_guard<BVMutex> lock(*m_pBlocksMutex);
        // The data buffer and its capacity are left alone, so a reused record keeps its memory if
        // the new range fits.
        pBlock->nFilled = 0;
        pBlock->nDelivered = 0;
        pBlock->nCompleted = 0;
        pBlock->nRetries = 0;
        pBlock->bEnded = false;
        pBlock->bFailed = false;
        pBlock->pWorker = this;
    }
    std::lock_guard<BVMutex> lock(m_mtQueue);
    m_lstQueue.push_back(pBlock);
    if (!m_thread.joinable())
        m_thread = std::thread(&CDownHttpBuf::ThreadProc, this);
    return BV_OK;
}

// A block stays at the head of the queue while it is fetched and leaves after its report, so
// running work counts as busy too.
bool CDownHttpBuf::IsBusy()
{
    std::lock_guard<BVMutex> lock(m_mtQueue);
    return !m_lstQueue.empty();
}

bool CDownHttpBuf::HasData()
{
    BVDownBlock* pBlock = nullptr;
    {
        std::lock_guard<BVMutex> lock(m_mtQueue);
        if (m_lstQueue.empty())
            return false;
        pBlock = m_lstQueue.front();
    }
    std::lock_guard<BVMutex> lock(*m_pBlocksMutex);
    // Also true for a block that ended without a single byte, so a failure shows up here as well.
    return pBlock->nFilled > 0 || pBlock->bEnded;
}

int32_t CDownHttpBuf::Cancel()
{
    // Set before the downloader is stopped, so the thread coming back from Open sees a cancel and
    // not a failed try. The flag stays up until the next Start; blocks still queued until then are
    // reported and dropped without a request.
    m_bCancel = true;
    std::lock_guard<BVMutex> lock(m_mtQueue);
    if (m_pDown != nullptr)
        m_pDown->Stop();
    return BV_OK;
}

int32_t CDownHttpBuf::Stop()
{
    std::lock_guard<BVMutex> lockStop(m_mtStop);
    if (m_bJoined)
        return BV_OK;
    m_bStop = true;
    {
        std::lock_guard<BVMutex> lock(m_mtQueue);
        if (m_pDown != nullptr)
            m_pDown->Stop();
    }
    // Joined outside m_mtQueue, which the thread needs to pop its block and delete the downloader;
    // holding it here would deadlock. Stop must not run on the worker thread, which cannot join
    // itself.
    if (m_thread.joinable())
        m_thread.join();
    m_bJoined = true;
    return BV_OK;
}

uint32_t CDownHttpBuf::GetSpeed(int32_t nWindowMs)
{
    std::lock_guard<BVMutex> lock(m_mtQueue);
    return m_pDown != nullptr ? m_pDown->GetSpeed(nWindowMs) : 0;
}

std::string CDownHttpBuf::GetDownUrl()
{
    // The text is copied while the lock is held, since the thread deletes the downloader on its
    // way out.
    std::lock_guard<BVMutex> lock(m_mtQueue);
    const char* pUrl = m_pDown != nullptr ? m_pDown->GetUrl() : nullptr;
    return pUrl != nullptr ? pUrl : "";
}

int32_t CDownHttpBuf::GetDownCode()
{
    std::lock_guard<BVMutex> lock(m_mtQueue);
    return m_pDown != nullptr ? m_pDown->GetCode() : 0;
}

bool CDownHttpBuf::HasDownloader()
{
    std::lock_guard<BVMutex> lock(m_mtQueue);
    return m_pDown != nullptr;
}

// OnData calls this at the first bytes and ThreadProc at the end of the block; the exchange lets
// one call through until ThreadProc clears the flag for the next block. A block that got no bytes
// is therefore still reported once.
void CDownHttpBuf::Report(BVDownBlock* pBlock)
{
    if (m_bReported.exchange(true))
        return;
    BVDownData rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.pSource = pBlock;
    m_pRecv->OnData(&rec);
}

// Picks in this order: a link the host supplies for a cloud drive, the URL now being played, the
// block's own URL. It works on a copy, so the blocks mutex is not held while the host is asked.
void CDownHttpBuf::RenewLink(BVDownBlock* pBlock)
{
    std::string strUrl;
    {
        std::lock_guard<BVMutex> lock(*m_pBlocksMutex);
        strUrl = pBlock->strUrl;
    }
    bool bCloud = m_pBaseInst != nullptr && m_pBaseInst->GetPlayStatus()->m_bCloudDrive;
    if (bCloud && m_pNewLink != nullptr && m_pNewLink->RequestNewLink(strUrl)) {
        BVLOGI("Update new link!");
    } else if (m_pBaseInst != nullptr) {
        // The link being played; it may have been renewed since this block began.
        std::string strPlayed = m_pBaseInst->GetPlayStatus()->GetUrl();
        if (!strPlayed.empty())
            strUrl = strPlayed;
    }
    std::lock_guard<BVMutex> lock(*m_pBlocksMutex);
    pBlock->strUrl = strUrl;
}

void CDownHttpBuf::ThreadProc()
{
    SetThreadName("doZiri_HlsItem");
    while (!m_bStop) {
        BVDownBlock* pBlock = nullptr;
        {
            std::lock_guard<BVMutex> lock(m_mtQueue);
            if (!m_lstQueue.empty())
                pBlock = m_lstQueue.front();
            if (pBlock != nullptr && m_pDown == nullptr)
                m_pDown = new CDownHttpWeb(m_pBaseInst, this);
        }
        if (pBlock == nullptr) {
            SleepMs(2);
            continue;
        }
        m_bReported = false;
        m_bRetry = false;
        // The downloader's records do not name a block; OnData finds it through this pointer.
        m_pCurrent = pBlock;
        pBlock->nReqTime = GetTickMs();

        // A short transfer keeps what arrived; the rest is asked for as a new
        // range, up to kMaxTries attempts in all.
        while (!m_bStop && !m_bCancel) {
            int64_t nFrom = 0, nEnd = 0;
            std::string strUrl;
            {
                std::lock_guard<BVMutex> lock(*m_pBlocksMutex);
                // A block 1000..4999 with 1500 bytes in goes on at 2500, up to the same inclusive
                // end.
                nFrom = pBlock->nStart + pBlock->nFilled;
                nEnd = pBlock->nEnd;
                strUrl = pBlock->strUrl;
            }
            m_nLastReq = GetTickMs();
            m_pDown->Open(strUrl.c_str(), nullptr, nFrom, nEnd, 0);

            bool bFull = false;
            int32_t nRetries = 0;
            {
                std::lock_guard<BVMutex> lock(*m_pBlocksMutex);
                // Success is judged by the bytes held, not by what Open returned.
                bFull = pBlock->nFilled >= pBlock->Length();
                if (bFull) {
                    pBlock->nCompleted = pBlock->nFilled;
                    pBlock->bEnded = true;
                } else if (!m_bStop && !m_bCancel) {
                    // A stop or cancel uses up no try. With kMaxTries at 3, the third short try
                    // marks the block as failed.
                    nRetries = ++pBlock->nRetries;
                    if (nRetries >= kMaxTries) {
                        pBlock->nCompleted = pBlock->nFilled;
                        pBlock->bEnded = true;
                        pBlock->bFailed = true;
                    }
                }
            }
            if (bFull || m_bStop || m_bCancel)
                break;
            if (nRetries >= kMaxTries) {
                BVLOGI("It download % 8lld failed. BV_FLAG_FAILED", (long long)pBlock->nStart);
                break;
            }
            m_bRetry = true;
            RenewLink(pBlock);
            BVLOGI("It download % 8lld failed. retry time: %d", (long long)pBlock->nStart, nRetries);
        }
        m_bRetry = false;
        Report(pBlock);
        m_pCurrent = nullptr;
        std::lock_guard<BVMutex> lock(m_mtQueue);
        if (!m_lstQueue.empty() && m_lstQueue.front() == pBlock)
            m_lstQueue.pop_front();
    }
    std::lock_guard<BVMutex> lock(m_mtQueue);
    delete m_pDown;
    m_pDown = nullptr;
}

int32_t CDownHttpBuf::OnData(BVDownData* pData)
{
    if (pData == nullptr)
        return BV_OK;
    if ((pData->nFlags & BV_FLAG_NEWURL) && (pData->nFlags & BV_FLAG_REOPEN))
        return BV_OK;
    if (pData->nFlags & BV_FLAG_NEWURL)
        m_strText = pData->pUrl != nullptr ? pData->pUrl : "";
    BVDownBlock* pBlock = m_pCurrent;
    if (pData->nSize < 1 || pData->pData == nullptr || pBlock == nullptr)
        return BV_OK;

    bool bFirst = false;
    bool bFull = false;  // bytes past the block's end arrived
    {
        std::lock_guard<BVMutex> lock(*m_pBlocksMutex);
        int64_t nNeed = pBlock->Length();
        if (pBlock->nCapacity < nNeed || pBlock->pData == nullptr) {
            // Old contents are not carried over, so a block's length must not grow once bytes are
            // in.
            delete[] pBlock->pData;
            pBlock->nCapacity = int32_t(nNeed + kBlockSlack);
            pBlock->pData = new uint8_t[pBlock->nCapacity];
        }
        // Bytes are placed by their position: a repeated range may overlap
        // what is already in, and nothing past the block's end is kept.
        int64_t nOffset = pData->nPos - pBlock->nStart;
        // With nStart 1000 and 500 bytes in, a piece of 300 at position 1400 has nOffset 400 and
        // nSkip 100: its last 200 bytes are new and bring nFilled to 700.
        int64_t nSkip = pBlock->nFilled - nOffset;
        // A gap would leave unwritten bytes below nFilled, so the transfer is given up instead.
        if (nOffset > pBlock->nFilled || nOffset < 0) {
            BVLOGW("The memory is over. %p    % 12lld  % 8d   % 12lld   % 8d", (void*)pBlock,
                   (long long)pBlock->nStart, pBlock->nFilled, (long long)pData->nPos, pData->nSize);
            return BV_ERR_ABORT;
        }
        int64_t nCopy = std::min<int64_t>(pData->nSize - nSkip, nNeed - pBlock->nFilled);
        if (nCopy > 0) {
            std::memcpy(pBlock->pData + pBlock->nFilled, pData->pData + nSkip, size_t(nCopy));
            pBlock->nFilled += int32_t(nCopy);
        }
        bFull = pData->nPos + pData->nSize - pBlock->nStart > nNeed;
        bFirst = pBlock->nFilled > 0;
    }
    // Reported early, so that its first bytes can go on while the rest arrives.
    if (bFirst)
        Report(pBlock);
    if (m_bCancel || m_bStop)
        return BV_ERR_ABORT;
    // A server that ignored the end of the range: the block is whole.
    return bFull ? BV_ERR_EOS : BV_OK;
}
