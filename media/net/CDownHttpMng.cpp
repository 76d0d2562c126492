/*
 * Takes tasks from one shared queue on worker threads, fetches or posts each over HTTP and passes
 * the result on. A task moves from m_lstQueue to m_lstRunning when a worker picks it; from there
 * it goes back to the queue for another attempt, or through Deliver to its receiver or target
 * file. m_mtQueue guards both lists and the receiver field, while m_mtDeliver lets one hand-over
 * run at a time and is taken before m_mtQueue. Start has effect once, and after Stop the manager
 * takes no more work.
 */
#include "media/net/CDownHttpMng.h"

#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "foundation/CBaseInst.h"
#include "media/net/BVDownData.h"
#include "media/net/CDownHttpLib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
// Also bounds how long a pausing or idle worker takes to notice m_bStop.
constexpr int kPollMs = 10;
}  // namespace

CDownHttpMng::CDownHttpMng(CBaseInst* pInst, void* pOwner)
    : CBaseObject(pInst)
    , m_pOwner(pOwner)
    , m_nWorkers(0)
    , m_nNextWorker(0)
    , m_bStop(false)
    , m_bStopped(false)
    , m_nProgress(0)
{
    SetName("CDownHttpMng");
}

CDownHttpMng::~CDownHttpMng()
{
    // Needed even if Stop ran before: destroying a std::thread that is still joinable ends the
    // program. A second call finds nothing to join or delete.
    Stop();
}

int32_t CDownHttpMng::SetInst(CBaseInst* pInst)
{
    if (pInst == m_pBaseInst)
        return BV_OK;
    if (m_pBaseInst != nullptr)
        m_pBaseInst->RemoveObject(this);
    m_pBaseInst = pInst;
    if (m_pBaseInst != nullptr)
        m_pBaseInst->AddObject(this);
    return BV_OK;
}

int32_t CDownHttpMng::AddTask(BVDownTask* pTask, bool bFront)
{
    // A worker index of 6 would match no thread, and such a task at the front would block the
    // queue for good.
    if (pTask == nullptr || pTask->nWorker >= kWorkers) {
        BVLOGW("Refused task for worker %d: %s", pTask != nullptr ? pTask->nWorker : -1,
               pTask != nullptr ? pTask->strUrl.c_str() : "(null)");
        return BV_ERR_BADARG;
    }
    std::lock_guard<BVMutex> lock(m_mtQueue);
    if (m_bStopped)
        return BV_ERR_STATE;
    // The answer overwrites strBody, so the request is saved on first entry. A task queued again
    // after an attempt keeps its strRequest, as strBody then holds an answer.
    if (pTask->nTries == 0)
        pTask->strRequest = pTask->strBody;
    if (bFront && !m_lstQueue.empty())
        m_lstQueue.push_front(pTask);
    else
        m_lstQueue.push_back(pTask);
    return BV_OK;
}

int32_t CDownHttpMng::AddDown(const char* pUrl, const char* pPath, int32_t nWorker)
{
    BVDownTask* pTask = new BVDownTask;
    pTask->strUrl = pUrl != nullptr ? pUrl : "";
    pTask->strPath = pPath != nullptr ? pPath : "";
    pTask->nWorker = nWorker;
    int32_t nRet = AddTask(pTask, false);
    if (nRet != BV_OK)
        delete pTask;
    return nRet;
}

int32_t CDownHttpMng::QueuePost(const std::string& strUrl, const std::string& strBody)
{
    BVDownTask* pTask = new BVDownTask;
    pTask->strUrl = strUrl;
    pTask->strBody = strBody;
    int32_t nRet = AddTask(pTask, false);
    if (nRet != BV_OK)
        delete pTask;
    return nRet;
}

int32_t CDownHttpMng::Start()
{
    std::lock_guard<BVMutex> lock(m_mtQueue);
    // m_nWorkers is not reset by Stop, so a later Start returns BV_OK without creating threads.
    if (m_nWorkers > 0 || m_bStopped)
        return BV_OK;
    m_bStop = false;
    m_nWorkers = kWorkers;
    for (int i = 0; i < kWorkers; i++)
        m_thWorker[i] = std::thread(&CDownHttpMng::WorkerProc, this);
    SetUploadQueue(this);
    return BV_OK;
}

// Must not run inside a receiver's OnData: that is a worker thread, which cannot join itself. A
// request already running is not cut short; the join waits for it.
int32_t CDownHttpMng::Stop()
{
    {
        std::lock_guard<BVMutex> lock(m_mtQueue);
        m_bStopped = true;
    }
    // Unregister first: an upload must not arrive at a manager that is going.
    if (GetUploadQueue() == this)
        SetUploadQueue(nullptr);
    m_bStop = true;
    // Joined without m_mtQueue held, because workers need that lock to finish their current task.
    // What is left in the queue afterwards belongs to nobody else and can be deleted.
    for (auto& th : m_thWorker)
        if (th.joinable())
            th.join();
    std::lock_guard<BVMutex> lock(m_mtQueue);
    for (BVDownTask* pTask : m_lstQueue)
        delete pTask;
    m_lstQueue.clear();
    return BV_OK;
}

// Looks at waiting tasks only: true is possible while workers are still downloading or pausing
// before a repeat.
bool CDownHttpMng::IsIdle()
{
    std::lock_guard<BVMutex> lock(m_mtQueue);
    return m_bStopped || m_lstQueue.empty();
}

// With a null receiver this deletes the queued tasks that have none and leaves running ones alone.
bool CDownHttpMng::RemoveTasks(IBVData* pRecv)
{
    std::unique_lock<BVMutex> lock(m_mtQueue);
    auto it = std::remove_if(m_lstQueue.begin(), m_lstQueue.end(), [pRecv](BVDownTask* pTask) {
        if (pTask->pRecv != pRecv)
            return false;
        delete pTask;
        return true;
    });
    m_lstQueue.erase(it, m_lstQueue.end());
    // A worker is using these tasks, so they are only detached here; Deliver deletes them later.
    for (BVDownTask* pTask : m_lstRunning)
        if (pTask->pRecv == pRecv && pRecv != nullptr) {
            pTask->pRecv = nullptr;
            pTask->bOrphan = 1;
        }
    // A hand-over to this receiver may be under way on a worker: the receiver
    // is about to go, so wait for it (unless it is that worker calling).
    while (pRecv != nullptr && m_pDelivering == pRecv && m_idDelivering != std::this_thread::get_id()) {
        // Deliver needs this lock to clear m_pDelivering, so holding it while waiting would never
        // end.
        lock.unlock();
        SleepMs(1);
        lock.lock();
    }
    return true;
}

uint32_t CDownHttpMng::GetCount()
{
    std::lock_guard<BVMutex> lock(m_mtQueue);
    return uint32_t(m_lstQueue.size());
}

int64_t CDownHttpMng::GetProgress()
{
    // Worker 0's downloader writes it; a stale value is fine for a progress bar.
    return __atomic_load_n(&m_nProgress, __ATOMIC_RELAXED);
}

bool CDownHttpMng::PauseUnlessStopped(int nMs)
{
    for (int nWaited = 0; nWaited < nMs; nWaited += kPollMs) {
        if (m_bStop)
            return false;
        SleepMs(kPollMs);
    }
    return !m_bStop;
}

bool CDownHttpMng::ShouldRetry(const BVDownTask* pTask) const
{
    // A 4xx answer will not change by asking again.
    if (pTask->nCode >= 400 && pTask->nCode < 500)
        return false;
    // nTries already includes the attempt that just failed: a GET is repeated after failures 1 to
    // 4, and the fifth gives 5 < 5, which ends it.
    int nMax = pTask->strRequest.empty() ? kMaxGetTries : kMaxPostTries;
    return pTask->nTries < nMax;
}

void CDownHttpMng::Deliver(BVDownTask* pTask, int nWorker)
{
    std::lock_guard<BVMutex> lock(m_mtDeliver);
    // The receiver field is read under the queue lock: RemoveTasks may clear it.
    IBVData* pRecv = nullptr;
    bool bOrphan = false;
    {
        // Leaving m_lstRunning and setting m_pDelivering happen under one lock, so RemoveTasks
        // sees the task in one place or the other and cannot miss a hand-over.
        std::lock_guard<BVMutex> lockQueue(m_mtQueue);
        m_lstRunning.remove(pTask);
        pRecv = pTask->pRecv;
        bOrphan = pTask->bOrphan != 0;
        m_pDelivering = pRecv;
        m_idDelivering = std::this_thread::get_id();
    }
    if (pRecv != nullptr) {
        pTask->pMng = this;
        BVDownData rec;
        std::memset(&rec, 0, sizeof(rec));
        rec.pSource = pTask;
        // Called without m_mtQueue, so the receiver may queue or remove tasks from here. It owns
        // pTask now and may have deleted it on return, so pTask is not touched again.
        pRecv->OnData(&rec);
        std::lock_guard<BVMutex> lockQueue(m_mtQueue);
        m_pDelivering = nullptr;
    } else {
        // An empty body is not written, so a failed download leaves an existing target file as it
        // was.
        if (!bOrphan && !pTask->strPath.empty() && !pTask->strBody.empty()) {
            if (CBaseFile::SaveWhole(pTask->strPath.c_str(), pTask->strBody.data(), int64_t(pTask->strBody.size())) < 0)
                BVLOGW("It write %s failed!", pTask->strPath.c_str());
        }
        delete pTask;
    }
    if (nWorker == 0)
        __atomic_store_n(&m_nProgress, 0, __ATOMIC_RELAXED);
}

void CDownHttpMng::WorkerProc()
{
    // Numbers are drawn in the order the threads get here, so worker 2 need not be m_thWorker[2].
    int nWorker = m_nNextWorker++;
    char szName[16];
    std::snprintf(szName, sizeof(szName), "bvHttpMng_%d", nWorker);
    SetThreadName(szName);
    CDownHttpLib* pDown = new CDownHttpLib(m_pBaseInst, nullptr);

    while (!m_bStop) {
        SleepMs(kPollMs);
        BVDownTask* pTask = nullptr;
        {
            std::lock_guard<BVMutex> lock(m_mtQueue);
            // Only the front task is looked at: a reserved task holds the queue back.
            if (!m_lstQueue.empty() && (m_lstQueue.front()->nWorker < 0 || m_lstQueue.front()->nWorker == nWorker)) {
                pTask = m_lstQueue.front();
                m_lstQueue.pop_front();
                m_lstRunning.push_back(pTask);
            }
        }
        if (pTask == nullptr) {
            SleepMs(kPollMs);
            continue;
        }
        pTask->nTime = GetTickMs();
        pTask->nTries++;
        if (nWorker == 0)
            __atomic_store_n(&m_nProgress, 0, __ATOMIC_RELAXED);
        const char* pHeads = pTask->strHeads.empty() ? nullptr : pTask->strHeads.c_str();
        // strRequest decides between POST and GET, since strBody is replaced by every attempt.
        if (!pTask->strRequest.empty())
            pTask->strBody = pDown->Post(pTask->strUrl.c_str(), pHeads, pTask->strRequest.c_str());
        else
            pTask->strBody = pDown->Down(pTask->strUrl.c_str(), pHeads, nWorker == 0 ? &m_nProgress : nullptr);
        pTask->nCode = pDown->GetCode();
        pTask->nTime = TickSince(pTask->nTime);

        if (pTask->strBody.empty() && ShouldRetry(pTask)) {
            // Growing pause; the task goes to the back of the queue afterwards.
            bool bGoOn = PauseUnlessStopped(kRetryPauseMs * pTask->nTries);
            std::lock_guard<BVMutex> lock(m_mtQueue);
            m_lstRunning.remove(pTask);
            // On a stop the task is dropped without telling its receiver.
            if (!bGoOn || m_bStopped)
                delete pTask;
            else
                m_lstQueue.push_back(pTask);
            continue;
        }
        if (pTask->strBody.empty())
            BVLOGW("It gave up %s after %d tries, code %d", pTask->strUrl.c_str(), pTask->nTries, pTask->nCode);
        // A task that gave up is delivered too; the receiver recognises it by the empty strBody
        // and can read nCode.
        Deliver(pTask, nWorker);
    }
    BVLOGI_AT(nullptr, "HttpMng", "Exit thread: %d", m_nNextWorker.load());
    delete pDown;
}
