// Base of the pipeline's worker stages (feeder, audio and video players,
// render worker): an input packet list that keeps consumed packets behind a
// read index for seeks inside the buffer, a sink for the output, the stop
// protocol and the worker loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/BVDefine.h"
#include "foundation/BVMutex.h"
#include "foundation/CBaseObject.h"
#include "media/containers/BVPacket.h"

class CBaseInst;
class CPlayStatus;

// Flag given to queued seek markers once consumed: later peeks skip them.
#define BV_PKT_SPENT 0x8000u

class CPlayBase : public CBaseObject, public IBVData
{
public:
    CPlayBase(CBaseInst* pInst, IBVData* pSink);
    // Flushes and frees every record. Subclasses join their thread first.
    ~CPlayBase() override;

    // Always 0. Seek, queue-reset (0x80) and decoder-reset (0x40) markers are
    // handled here before the packet is copied into the list.
    virtual int32_t PushPacket(BVPacket* pPacket);
    // IBVData slot 4 too: false once the packet limit of unconsumed packets is queued.
    bool CanPush() override;
    // nWhich 0: buffered span (push - first), 1: played span (read - first).
    virtual int64_t GetSpan(int32_t nWhich, int64_t* pStart);
    // IBVData slot 9 too.
    int32_t SetStop(bool bStop) override;
    virtual bool IsClosed();
    virtual bool IsStopping();
    virtual int32_t SetSink(IBVData* pSink);
    virtual int32_t RenderOnce();
    virtual bool IsInBuffer(int64_t llTime);
    virtual int32_t SeekInBuffer(const BVPacket* pPacket);
    virtual int64_t GetFirstTime();
    virtual int64_t GetReadTime();
    virtual int64_t GetPushTime();
    // The next packet to consume; it stays in the list until NextPacket.
    virtual BVPacket* PeekPacket();
    virtual BVPacket* GetFreePacket(int32_t nSize);
    virtual void NextPacket();
    virtual void SkipSeekMarks();
    virtual void Flush(bool bAll);
    virtual void CopyPacketHeader(const BVPacket* pFrom, BVPacket* pTo);
    virtual int32_t DoWork();
    virtual int32_t CanWork();
    virtual int32_t OnThreadStart();
    virtual int32_t OnThreadEnd();

    // IBVData slot 1.
    int32_t OnPacket(BVPacket* pPacket) override
    {
        PushPacket(pPacket);
        return BV_OK;
    }

    IBVData* GetSink() const { return m_pSink; }
    int64_t GetSeekTime() const { return m_llSeekTime.load(); }
    bool IsInterrupted() const { return m_bInterrupted.load(); }
    // Records in the list, consumed ones included.
    size_t GetListSize();
    // Index of the next packet to read (-1: nothing).
    int32_t GetReadIndex();

    // Consumed packets kept (not live) for reuse and in-buffer seeks: limit / 3.
    static constexpr int32_t kKeepDivisor = 3;
    // Spare bytes behind every packet buffer (decoders read a little past the end).
    static constexpr int32_t kPacketPadding = 256;

protected:
    // The worker loop the subclasses run on their thread.
    void ThreadProc();
    void StartThread();
    // Sets stop-requested and joins the worker thread.
    void StopThread();

    int32_t GetInstStatus() const;
    bool IsLive() const;
    int32_t PacketLimit() const;
    static bool HasData(const BVPacket* p) { return p->m_nLength > 0; }
    static void FreeRecord(BVPacket* p);
    // Lowest time of a packet with data; -1 when none. List mutex held.
    int64_t FirstDataTimeLocked() const;

    IBVData* m_pSink;
    CPlayStatus* m_pStatus;
    std::atomic<bool> m_bStopRequested{false};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bClosed{false};
    std::atomic<bool> m_bInterrupted{false};
    // Held by a subclass around each work step; marker handling waits for it.
    BVRecursiveMutex m_mtxWork;
    std::thread m_thread;
    std::atomic<int64_t> m_llSeekTime{0};
    std::atomic<int64_t> m_llFirstTime{-1};
    std::atomic<int64_t> m_llPushTime{-1};
    std::atomic<int64_t> m_llReadTime{-1};
    BVMutex m_mtxList;
    std::vector<BVPacket*> m_vPackets;
    int32_t m_nReadIndex = -1;
    // Time of the last packet a subclass decoded.
    std::atomic<int64_t> m_llLastTime{0};
};
