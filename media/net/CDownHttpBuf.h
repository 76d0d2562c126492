// Range worker of the parallel downloader: one thread ("doZiri_HlsItem") and
// one CDownHttpWeb that fetch the block ranges handed to it, reporting each
// block to its CDownHttpOne as soon as the first bytes are in.
#pragma once

#include "foundation/BVDefine.h"
#include "foundation/BVMutex.h"
#include "foundation/CBaseObject.h"
#include "media/net/BVDownData.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class CDownHttpBuf;
class CDownHttpWeb;

// One range of the resource. Counts are guarded by the blocks mutex of the
// CDownHttpOne that owns the record.
struct BVDownBlock
{
    int64_t nStart = 0;
    int64_t nEnd = 0;           // inclusive
    int32_t nReqTime = 0;
    std::string strUrl;
    uint8_t bRecycle = 0;       // a report with it set sends the block back to the pool
    uint8_t* pData = nullptr;
    int32_t nCapacity = 0;
    int32_t nFilled = 0;
    int32_t nDelivered = 0;
    int64_t nCompleted = 0;     // nFilled once the transfer has ended
    int32_t nRetries = 0;
    bool bEnded = false;        // no more bytes will come
    bool bFailed = false;       // ended short: delivery cannot go past nFilled
    CDownHttpBuf* pWorker = nullptr;

    int64_t Length() const { return nEnd - nStart + 1; }
    ~BVDownBlock() { delete[] pData; }
};

// Asked before a retry of a cloud-drive block: may replace the link.
// Answers true with strUrl changed when the host supplied a new link.
class IBVNewLink
{
public:
    virtual bool RequestNewLink(std::string& strUrl) = 0;

protected:
    ~IBVNewLink() = default;
};

class CDownHttpBuf : public CBaseObject, public IBVData
{
public:
    CDownHttpBuf(CBaseInst* pInst, IBVData* pRecv);
    ~CDownHttpBuf() override;

    void SetBlocksMutex(BVMutex* pMutex) { m_pBlocksMutex = pMutex; }
    void SetNewLink(IBVNewLink* pNewLink) { m_pNewLink = pNewLink; }

    virtual int32_t Start(BVDownBlock* pBlock);
    virtual bool IsBusy();
    virtual bool HasData();
    virtual int32_t Cancel();
    virtual int32_t Stop();
    int32_t OnData(BVDownData* pData) override;

    uint32_t GetSpeed(int32_t nWindowMs);
    std::string GetDownUrl();
    int32_t GetDownCode();
    bool HasDownloader();

    // Attempts of one block before it counts as failed for good.
    static constexpr int kMaxTries = 3;

protected:
    virtual void ThreadProc();
    void Report(BVDownBlock* pBlock);
    // The link to fetch the rest of a block from after a failed attempt.
    void RenewLink(BVDownBlock* pBlock);

    IBVData* m_pRecv;
    BVMutex m_mtQueue;            // the queue and the downloader pointer
    std::deque<BVDownBlock*> m_lstQueue;
    std::thread m_thread;
    std::string m_strText;
    std::atomic<bool> m_bCancel;
    std::atomic<bool> m_bStop;
    std::atomic<bool> m_bReported;
    std::atomic<bool> m_bRetry;
    CDownHttpWeb* m_pDown;
    BVMutex* m_pBlocksMutex;
    int32_t m_nLastReq;
    IBVNewLink* m_pNewLink = nullptr;
    BVDownBlock* m_pCurrent = nullptr;  // the block being fetched (thread only)
    BVMutex m_mtStop;
    bool m_bJoined = false;
};
