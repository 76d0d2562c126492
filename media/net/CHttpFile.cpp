/*
 * Makes an HTTP download readable like a file, with a background thread as producer and Read as
 * consumer. Open and Seek queue a request; DownloadLoop takes it and runs a new downloader, whose
 * bytes arrive in OnData. OnData fills blocks from m_lstFill and moves full ones to m_lstReady,
 * and Read returns emptied ones for reuse. m_mtBlock covers both lists, m_mtRequest the queue and
 * m_pDown.
 */
#include "media/net/CHttpFile.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "media/net/CDownHttpWeb.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int kStepMs = 2;
}  // namespace

CHttpFile::CHttpFile(CBaseInst* pInst)
    : CBaseFile(nullptr, true, 0)
    , m_pInst(pInst)
    , m_pDown(nullptr)
    , m_bStop(false)
    , m_bIdle(false)
    , m_bSeek(false)
    , m_nTotal(0)
    , m_bClosed(false)
{
}

CHttpFile::~CHttpFile()
{
    Close();
}

uint8_t* CHttpFile::ReadBuff(int, int64_t)
{
    return m_pBuff;
}

int CHttpFile::Write(const void*, int)
{
    return 0;
}

int CHttpFile::Open(const char* path, bool)
{
    if (path == nullptr || m_bClosed)
        return BV_ERR_BADARG;
    std::string strUrl = path;
    // A WebDAV file is fetched over https like any other.
    if (strUrl.compare(0, 7, "wdav://") == 0)
        strUrl = "https://" + strUrl.substr(7);
    m_bIdle = false;
    m_strPath = strUrl;
    {
        std::lock_guard<BVMutex> lock(m_mtRequest);
        m_lstRequest.push_back({strUrl, 0});
    }
    if (!m_thread.joinable())
        m_thread = std::thread(&CHttpFile::DownloadLoop, this);
    // Waits for the total size, but also ends when the transfer is over without one. The answer is
    // BV_OK in both cases.
    while (m_nTotal < 1 && !m_bIdle && !m_bStop)
        SleepMs(kStepMs);
    m_llLength = m_nTotal;
    return BV_OK;
}

// Counts the ready blocks only; bytes in the block being filled are not included.
int64_t CHttpFile::Unread()
{
    std::lock_guard<BVMutex> lock(m_mtBlock);
    int64_t n = 0;
    for (Block* p : m_lstReady)
        n += p->nFilled - p->nRead;
    return n;
}

int CHttpFile::Read(void* dst, int len, int64_t)
{
    if (dst == nullptr || len <= 0)
        return 0;
    // The producer pauses at kMaxReady: a larger read takes what is there then.
    int64_t nWant = std::min<int64_t>(len, kMaxReady);
    // Once the download is idle nothing more will come, so Read returns what is left, and 0 when
    // nothing is.
    while (!m_bStop && !m_bIdle && Unread() < nWant)
        SleepMs(kStepMs);

    std::lock_guard<BVMutex> lock(m_mtBlock);
    m_llLength = m_nTotal;
    if (m_lstReady.empty())
        return 0;
    m_llPos = m_lstReady.front()->nOffset + m_lstReady.front()->nRead;
    uint8_t* pOut = static_cast<uint8_t*>(dst);
    int nCount = 0;
    while (nCount < len && !m_lstReady.empty()) {
        Block* p = m_lstReady.front();
        int n = std::min(len - nCount, p->nFilled - p->nRead);
        std::memcpy(pOut + nCount, p->pData + p->nRead, size_t(n));
        p->nRead += n;
        nCount += n;
        if (p->nRead >= p->nFilled) {
            p->nFilled = 0;
            p->nRead = 0;
            // -1 marks the block as having no file position, so that OnData sets a new one.
            p->nOffset = -1;
            m_lstReady.pop_front();
            m_lstFill.push_back(p);
        }
    }
    m_llPos += nCount;
    return nCount;
}

int64_t CHttpFile::Seek(int64_t offset, int whence)
{
    BVLOGI_AT(nullptr, "CHTTPFILE", "Seek: % 12lld    % 12lld    % 8d", (long long)offset, (long long)m_nTotal.load(),
              whence);
    // Makes OnData refuse further bytes, even while it waits for room. DownloadLoop clears the
    // flag when it takes the next request.
    m_bSeek = true;
    {
        // A transfer stalled in the network ends at once, not at its next block.
        std::lock_guard<BVMutex> lock(m_mtRequest);
        if (m_pDown != nullptr)
            m_pDown->Stop();
    }
    // The blocks may be reset only when the thread is idle; before that, bytes from the old
    // position could still be added.
    while (!m_bIdle) {
        if (m_bStop)
            return -1;
        SleepMs(kStepMs);
    }
    ResetBlocks();
    int64_t nTarget = offset;
    // With a total of 1000, offset -100 and whence 2 give 900. Results below 0 become 0; there is
    // no upper limit.
    if (whence == 1)
        nTarget = m_llPos + offset;
    else if (whence == 2)
        nTarget = m_nTotal + offset;
    if (nTarget < 0)
        nTarget = 0;
    m_llPos = nTarget;
    {
        std::lock_guard<BVMutex> lock(m_mtRequest);
        m_lstRequest.push_back({m_strPath, nTarget});
    }
    // Returning while m_bIdle is still set from the old transfer would make the next Read stop
    // waiting and return 0.
    while (m_bIdle && !m_bStop) {
        {
            std::lock_guard<BVMutex> lock(m_mtRequest);
            if (m_lstRequest.empty())
                break;  // taken (and maybe ended already)
        }
        SleepMs(kStepMs);
    }
    return nTarget;
}

int CHttpFile::GetSpeed(int windowMs)
{
    std::lock_guard<BVMutex> lock(m_mtRequest);
    if (m_pDown == nullptr || m_bIdle)
        return 0;
    return int(m_pDown->GetSpeed(windowMs));
}

int CHttpFile::Close()
{
    m_bStop = true;
    {
        std::lock_guard<BVMutex> lock(m_mtRequest);
        if (m_pDown != nullptr)
            m_pDown->Stop();
        m_lstRequest.clear();
    }
    // The thread must have ended before the blocks are freed, as OnData writes to them.
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<BVMutex> lock(m_mtBlock);
    for (Block* p : m_lstReady) {
        delete[] p->pData;
        delete p;
    }
    for (Block* p : m_lstFill) {
        delete[] p->pData;
        delete p;
    }
    m_lstReady.clear();
    m_lstFill.clear();
    m_bClosed = true;
    return BV_OK;
}

void CHttpFile::ResetBlocks()
{
    std::lock_guard<BVMutex> lock(m_mtBlock);
    m_lstFill.splice(m_lstFill.end(), m_lstReady);
    for (Block* p : m_lstFill) {
        p->nFilled = 0;
        p->nRead = 0;
        p->nOffset = -1;
    }
}

// Makes a partly filled block readable. Without this the last bytes of a transfer would stay out
// of Unread and Read.
void CHttpFile::FlushFillBlock()
{
    std::lock_guard<BVMutex> lock(m_mtBlock);
    if (!m_lstFill.empty() && m_lstFill.front()->nFilled > 0) {
        m_lstReady.push_back(m_lstFill.front());
        m_lstFill.pop_front();
    }
}

int32_t CHttpFile::OnData(BVDownData* pData)
{
    if (pData == nullptr)
        return BV_OK;
    // The total is set once; a request after a seek does not change it.
    if (m_nTotal == 0 && pData->nTotal > 0)
        m_nTotal = pData->nTotal;
    if (pData->nSize < 1) {
        FlushFillBlock();
        return BV_OK;
    }
    // Pauses the transfer while kMaxReady bytes are unread. m_mtBlock is not held during the
    // sleep, so Read can make room.
    while (true) {
        if (m_bSeek || m_bStop)
            return BV_ERR_FAILED;
        if (m_bIdle || Unread() < kMaxReady)
            break;
        SleepMs(kStepMs);
    }
    std::lock_guard<BVMutex> lock(m_mtBlock);
    int32_t nCopied = 0;
    while (nCopied < pData->nSize) {
        if (m_lstFill.empty())
            m_lstFill.push_back(new Block{new uint8_t[kBlockSize], 0, 0, kBlockSize, -1});
        Block* p = m_lstFill.front();
        // If a record at 5000 has 300 bytes and the current block takes 100, the next block gets
        // offset 5100.
        if (p->nOffset < 0)
            p->nOffset = pData->nPos + nCopied;
        int32_t n = std::min(pData->nSize - nCopied, p->nCapacity - p->nFilled);
        std::memcpy(p->pData + p->nFilled, pData->pData + nCopied, size_t(n));
        p->nFilled += n;
        nCopied += n;
        if (p->nFilled >= p->nCapacity) {
            m_lstFill.pop_front();
            m_lstReady.push_back(p);
        }
    }
    return BV_OK;
}

void CHttpFile::DownloadLoop()
{
    SetThreadName("doZiri_HttpFile");
    while (!m_bStop) {
        Request req;
        {
            std::lock_guard<BVMutex> lock(m_mtRequest);
            if (m_lstRequest.empty()) {
                m_bIdle = true;
            } else {
                req = m_lstRequest.front();
                m_lstRequest.pop_front();
                m_bIdle = false;
                m_bSeek = false;
                // Created under the same lock that removes the request, so Seek and Close find
                // either a queued request or a downloader to stop.
                m_pDown = new CDownHttpWeb(m_pInst, this);
            }
        }
        if (m_bIdle) {
            SleepMs(kStepMs);
            continue;
        }
        // Runs without m_mtRequest, so that Seek and Close can call Stop during the transfer.
        m_pDown->Open(req.strUrl.c_str(), nullptr, req.nStart, -1, 0);
        // A transfer that broke off without a final record still leaves its tail readable.
        if (!m_bSeek)
            FlushFillBlock();
        // Seek, GetSpeed and Close use m_pDown under this lock, so it is deleted and cleared under
        // it too.
        std::lock_guard<BVMutex> lock(m_mtRequest);
        delete m_pDown;
        m_pDown = nullptr;
    }
}
