// Parallel range downloader: cuts one large resource into blocks, fetches
// them on several connections (CDownHttpBuf workers) and hands the bytes to
// its receiver strictly in order, as one stream. The dispatch loop runs in
// the caller's thread (Open, Resume).
//
// New links (BV_MSG_NEWLINK, 0x50000020): one form for every sender. a = 0;
// ptr is a zero-terminated URL text; b is 0 when that text is only a report
// (a redirect seen by the libcurl downloader, queued, a copy owned by the
// event), or the size in bytes of a writable buffer at ptr when the sender
// asks for a replacement (this downloader, before retrying a cloud-drive
// block; sent immediately). The buffer then holds the link that failed; a
// host with a fresh link writes it there (zero-terminated, within b bytes)
// and answers BV_OK. Any other answer, e.g. the facade's BV_ERR_FAILED after
// it stored the text, means "no new link": the block is retried with the
// link recorded in the status record.
#pragma once

#include "media/net/CDownHttpBase.h"
#include "media/net/CDownHttpBuf.h"

#include <functional>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

class CDownHttpWeb;

class CDownHttpOne : public CDownHttpBase, public IBVData, public IBVNewLink
{
public:
    CDownHttpOne(CBaseInst* pInst, IBVData* pRecv);
    ~CDownHttpOne() override;

    // Plans the ranges (nLength 0: unknown, a first stream finds it) and runs
    // the dispatch loop; returns when all was delivered, the receiver
    // refused, the download failed for good or it was stopped. Answers 0.
    int32_t Open(const char* pUrl, void* pLength, int64_t nStart, int64_t nEnd, uint32_t nFlags) override;
    // Known length given directly.
    int32_t OpenLength(const char* pUrl, int64_t nLength, int64_t nStart, int64_t nEnd, uint32_t nFlags);
    int32_t Stop() override;
    // The dispatch loop: BV_ERR_STATE when stopping, the receiver's refusal,
    // BV_ERR_NETWORK after a block failed for good (a BV_FLAG_ENDED record
    // went to the receiver), BV_ERR_EOS once everything was delivered, else 0.
    int32_t Resume() override;
    uint32_t GetSpeed(int32_t nWindowMs) override;
    const char* GetUrl() override;
    int32_t GetCode() override;
    int64_t GetLength() override;
    int32_t OnData(BVDownData* pData) override;
    virtual int32_t SendBlocks();

    // The receiver's "am I stopping" question (the pipeline's stop query),
    // kept as a callback so that media needs nothing from the engine.
    void SetStopQuery(std::function<bool()> fnStopping) { m_fnStopping = std::move(fnStopping); }
    bool RequestNewLink(std::string& strUrl) override;

    // Ranges from nStart to nLength - 1: nFirst ranges of 1 MiB, then nBlock each.
    static std::vector<std::pair<int64_t, int64_t>> PlanRanges(int64_t nStart, int64_t nLength, int64_t nBlock,
                                                               int nFirst);
    int64_t GetBlockSize() const { return m_nBlockSize; }
    int GetMaxWorkers() const { return m_nMaxWorkers; }
    size_t GetWorkerCount();
    int32_t GetBlockRecords() const { return m_nBlocksMade; }

    static constexpr int64_t kFirstRange = 0x100000;     // quick start of playback
    static constexpr int64_t kStreamAlone = 0x2000000;   // below this the first stream does all
    static constexpr int32_t kPieceSize = 0x100000;      // largest delivery
    static constexpr int32_t kDispatchGapMs = 500;       // new connections at most this often
    static constexpr int32_t kNewLinkSize = 4096;

protected:
    bool IsStopping();
    void Plan(int64_t nFrom);
    CDownHttpBuf* IdleWorker();
    bool AnyBusy();
    bool WaitingForFirstByte();
    BVDownBlock* TakeRecord();
    int32_t Finish();

    CDownHttpWeb* m_pStream;
    BVDownData m_dForward;
    int64_t m_nStart;
    int64_t m_nEnd;
    int64_t m_nLength;
    int64_t m_nBlockSize;
    int64_t m_nNext;
    int32_t m_nLastDispatch;
    BVMutex m_mtState;
    std::list<std::pair<int64_t, int64_t>> m_lstRanges;
    BVMutex m_mtWorkers;
    std::vector<CDownHttpBuf*> m_lstWorkers;
    int m_nMaxWorkers;
    std::atomic<bool> m_bStopFlag;
    bool m_bFinished;
    bool m_bPlanned;
    bool m_bFailed;
    BVMutex m_mtBlocks;
    std::list<BVDownBlock*> m_lstCompleted;
    std::list<BVDownBlock*> m_lstFree;
    BVDownData m_dSend;
    int32_t m_nBlocksMade;
    std::string m_strOneUrl;
    std::string m_strUrlOut;
    std::function<bool()> m_fnStopping;
};
