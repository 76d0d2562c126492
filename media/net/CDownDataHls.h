// Fetches HLS segments for the HLS source on a thread of its own: one item
// at a time into the item's buffer, reporting the first bytes at once so the
// source can feed them while the rest arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/BVDefine.h"
#include "foundation/BVMutex.h"
#include "foundation/CBaseObject.h"
#include "media/net/BVDownData.h"

class CDownHttpBase;

// One segment fetch, shared by the HLS source and its workers. The counters
// and the buffer are guarded by the source's items mutex.
struct BVHlsItem
{
    int32_t nIndex = 0;        // segment index; -1 for the initialisation segment
    int32_t nDuration = 0;     // ms; -1 for the initialisation segment
    int32_t nReqTime = 0;      // tick of the request
    int64_t llRangeStart = 0;  // byte range, end inclusive; 0 and 0 fetch it all
    int64_t llRangeEnd = 0;
    int32_t nOpenFlags = 0;    // BV_FLAG_DISCONT after a discontinuity
    uint8_t bSpare = 0;
    uint8_t* pData = nullptr;
    int32_t nCapacity = 0;
    int32_t nFilled = 0;       // bytes received, counted from the range start
    int32_t nProcessed = 0;    // bytes handed to the inner source
    int64_t llCompleted = 0;   // filled, once the fetch has ended
    bool bEnded = false;       // the fetch has ended (llCompleted is valid)
    bool bTooLarge = false;    // announced beyond the segment cap: refused
    bool bReported = false;    // the receiver was told of this fetch
    int32_t nGeneration = 0;   // the source's seek count when it was started
    std::string strUrl;

    BVHlsItem() = default;
    BVHlsItem(const BVHlsItem&) = delete;
    BVHlsItem& operator=(const BVHlsItem&) = delete;
    ~BVHlsItem() { delete[] pData; }
};

class CDownDataHls : public CBaseObject, public IBVData
{
public:
    // A segment buffer never grows beyond this (also the size for an unknown length).
    static constexpr int32_t kMaxSegment = 0x4000000;
    static constexpr int32_t kBufferSlack = 0x8000;
    // Attempts at one segment before it is handed on with what it got.
    static constexpr int kFetchTries = 3;

    CDownDataHls(CBaseInst* pInst, IBVData* pRecv);
    ~CDownDataHls() override;

    void SetItemsMutex(BVRecursiveMutex* pMutex) { m_pItemsMutex = pMutex; }

    virtual int32_t Start(BVHlsItem* pItem);
    virtual bool IsBusy();
    virtual bool HasData();
    virtual int32_t Cancel();
    virtual int32_t Stop();
    int32_t OnData(BVDownData* pData) override;
    virtual void ThreadProc();

    // Speed of this worker's downloader, bytes per second.
    uint32_t GetSpeed(int32_t nWindowMs);
    // The front item while one is queued.
    BVHlsItem* FrontItem();

private:
    void Report(BVHlsItem* pItem);

    IBVData* m_pRecv;
    BVMutex m_mtxQueue;
    std::deque<BVHlsItem*> m_lstItem;
    std::thread m_thread;
    std::string m_strNewUrl;
    std::atomic<bool> m_bCancel{false};
    std::atomic<bool> m_bStop{false};
    bool m_bEnded = false;  // the last transfer ended as a failure (worker thread only)
    bool m_bStopped = false;
    BVMutex m_mtxDown;  // the downloader pointer, made by the thread, stopped from others
    CDownHttpBase* m_pDown = nullptr;
    BVRecursiveMutex* m_pItemsMutex = nullptr;
    BVRecursiveMutex m_mtxOwnItems;  // used until the source shares its own
};
