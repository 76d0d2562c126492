// The application's background download service: a queue of tasks served by
// six worker threads ("bvHttpMng_0" .. "bvHttpMng_5"), each with its own
// CDownHttpLib. Results go to the task's receiver (on a worker thread, under
// the delivery lock) or into the task's target file. It is also the error
// upload queue of the log layer.
#pragma once

#include "foundation/BVDefine.h"
#include "foundation/BVLog.h"
#include "foundation/BVMutex.h"
#include "foundation/CBaseObject.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <thread>

class CDownHttpMng;

// One download task. Allocated by whoever queues it; owned by the manager
// once queued; a receiver that gets it frees it (delete).
struct BVDownTask
{
    std::string strUrl;     // URL or local path
    std::string strHeads;   // header lines "Name: value" separated by '\n'
    std::string strBody;    // POST body when not empty; then the answer (empty on failure)
    std::string strPath;    // target file when there is no receiver
    uint8_t szUser[16] = {};
    int32_t nTime = 0;      // start tick while running, then the elapsed ms
    int32_t nUser = 0;
    int32_t nWorker = -1;   // worker that must serve it, 0..5; negative: any
    IBVData* pRecv = nullptr;
    CDownHttpMng* pMng = nullptr;  // set just before the hand-over

    // Kept by the manager: the request body for a repeated POST, the attempts
    // made and the HTTP status of the last one.
    std::string strRequest;
    int32_t nTries = 0;
    int32_t nCode = 0;
    // Its receiver left while it ran: the answer is dropped, never written to strPath
    // (a receiver's target name is a tag, not a file).
    uint8_t bOrphan = 0;
};

class CDownHttpMng : public CBaseObject, public IBVUploadQueue
{
public:
    CDownHttpMng(CBaseInst* pInst, void* pOwner);
    // The manager must have been stopped; a running one is stopped here.
    ~CDownHttpMng() override;

    virtual int32_t SetInst(CBaseInst* pInst);
    // BV_ERR_STATE once stopped, BV_ERR_BADARG for a null task or a worker
    // index of 6 or more; the caller then keeps the task.
    virtual int32_t AddTask(BVDownTask* pTask, bool bFront);
    virtual int32_t AddDown(const char* pUrl, const char* pPath, int32_t nWorker);
    virtual int32_t Start();
    virtual int32_t Stop();
    virtual bool IsIdle();
    virtual bool RemoveTasks(IBVData* pRecv);
    virtual uint32_t GetCount();
    virtual int64_t GetProgress();

    // IBVUploadQueue: one POST whose answer nobody reads.
    int32_t QueuePost(const std::string& strUrl, const std::string& strBody) override;

    static constexpr int kWorkers = 6;
    // Transport failures and 5xx answers: this many attempts of a GET, then
    // the task ends with an empty body. A POST gets fewer.
    static constexpr int kMaxGetTries = 5;
    static constexpr int kMaxPostTries = 3;
    // The pause before the n-th repeat is n times this.
    static constexpr int kRetryPauseMs = 100;

protected:
    virtual void WorkerProc();
    // Whether a failed attempt is worth repeating.
    bool ShouldRetry(const BVDownTask* pTask) const;
    // Hands a finished task to its receiver, or writes its target file.
    void Deliver(BVDownTask* pTask, int nWorker);
    bool PauseUnlessStopped(int nMs);

    void* m_pOwner;
    BVMutex m_mtQueue;
    std::deque<BVDownTask*> m_lstQueue;
    std::list<BVDownTask*> m_lstRunning;
    BVMutex m_mtDeliver;
    int32_t m_nWorkers;
    std::atomic<int32_t> m_nNextWorker;
    std::thread m_thWorker[8];
    std::atomic<bool> m_bStop;
    std::atomic<bool> m_bStopped;   // Stop ran: nothing is taken any more
    int64_t m_nProgress;            // written by worker 0's downloader
    IBVData* m_pDelivering = nullptr;  // receiver being handed a task (queue lock)
    std::thread::id m_idDelivering;
};
