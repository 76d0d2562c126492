// Event queue of one instance: senders post and return at once; the thread
// "doZiri_NotifyMsg" delivers the events one by one to the host callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class CBaseInst;

// Frees an event payload that the queue owns.
typedef void (*BVFreeFunc)(void* pPtr);

struct BVNotifyRecord
{
    uint32_t nId = 0;
    int32_t nA = 0;
    int64_t nB = 0;
    void* pPtr = nullptr;
    // Set when the queue owns pPtr: freed when the event is replaced or dropped.
    BVFreeFunc pfnFree = nullptr;
    // Owned payloads pass to the receiver on delivery (subtitle records);
    // otherwise they are freed once the callback has returned (text copies).
    bool bHandOver = false;
    // Position reports: delivered only while no newer seek was asked.
    bool bSeekGen = false;
    uint32_t nSeekGen = 0;
};

class CNotifyMsg
{
public:
    explicit CNotifyMsg(CBaseInst* pInst);
    // Stops and joins the delivery thread; events still queued are dropped.
    virtual ~CNotifyMsg();

    CNotifyMsg(const CNotifyMsg&) = delete;
    CNotifyMsg& operator=(const CNotifyMsg&) = delete;

    // Stops and joins the delivery thread: once it returns no event reaches
    // the host any more. Later posts wait in the queue for the destructor.
    void StopThread();

    // Replaces the first queued event with the same id and appends at the end.
    virtual int32_t PostMsg(uint32_t nId, int32_t nA, int64_t nB, void* pPtr);
    // Delivers the oldest event; BV_ERR_AGAIN when the queue is empty.
    virtual int32_t DeliverMsg();

    // As PostMsg, the queue owning pPtr (see BVNotifyRecord).
    int32_t PostOwned(uint32_t nId, int32_t nA, int64_t nB, void* pPtr, BVFreeFunc pfnFree,
                      bool bHandOver);
    // BV_MSG_POSITION stamped with the seek generation its value belongs to.
    int32_t PostPosition(uint32_t nSeekGen, int32_t nA, int64_t nB);
    // Posts a copy of szText (freed after delivery), so the sender's buffer may go.
    int32_t PostText(uint32_t nId, int32_t nA, int64_t nB, const char* szText);

    // Copies of the queued records (payload pointers not owned by the copy).
    std::vector<BVNotifyRecord> Snapshot();
    size_t GetCount();
    bool IsThreadStarted() const { return m_bStarted.load(); }

    // Pause between two deliveries.
    static constexpr int kDeliverGapMs = 2;

    // Frees a payload made with malloc (text copies).
    static void FreeMalloc(void* pPtr);

private:
    int32_t Post(const BVNotifyRecord& rec);
    void StartThread();
    void ThreadProc();
    static void Release(BVNotifyRecord& rec);

    CBaseInst* m_pInst;
    std::thread m_thread;
    std::once_flag m_onceStart;
    std::atomic<bool> m_bStarted{false};
    std::atomic<bool> m_bStop{false};
    std::mutex m_mtxQueue;
    std::vector<BVNotifyRecord> m_vQueue;
};
