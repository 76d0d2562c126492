// Base of every media source: turns the bytes of one resource into timed
// packets for a sink, either as they are handed in (FillData) or by reading
// by itself (OpenSelf / PullNext).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/BVDefine.h"
#include "foundation/BVMutex.h"
#include "foundation/CBaseObject.h"
#include "media/containers/BVPacket.h"

class CBaseInst;
class CBaseFile;

class CSourceBase : public CBaseObject, public IBVData
{
public:
    // pSink receives the packets; pInst may be null for score-module sources.
    CSourceBase(CBaseInst* pInst, IBVData* pSink);
    ~CSourceBase() override;

    CSourceBase(const CSourceBase&) = delete;
    CSourceBase& operator=(const CSourceBase&) = delete;

    virtual int32_t SetUrl(const char* pUrl, int64_t llStartMs);
    virtual int32_t SetExtraInfo(const char* pText, int32_t nValue);
    virtual int32_t OpenSelf(const char* pUrl);
    // 0 announced; BV_ERR_RESEEK continue at *pBytePos; BV_ERR_NOTHANDLED
    // download from *pBytePos; BV_ERR_MOREDATA more bytes; BV_ERR_DATA not this format.
    virtual int32_t OpenHeader(const uint8_t* pData, int32_t nLength, int64_t* pBytePos);
    virtual int32_t FillData(BVDownData* pData);
    // Also IBVData slot 9: the feeder's stop request lands here.
    int32_t SetStop(bool bStop) override;
    virtual int64_t Seek(int64_t llMs);
    virtual int32_t SetReadPos(int64_t llBytePos);
    virtual int64_t GetBytePos(int64_t llMs);
    virtual int64_t GetSeekTime();
    virtual int64_t GetSeekKeyTime();
    virtual int64_t GetSeekSpare();
    virtual int64_t GetDuration();
    virtual int64_t GetListEnd();
    virtual uint32_t GetSpeed(int32_t nWindowMs);
    virtual int32_t IsLive();
    // One step of a source that drives its own input: may hand back a URL to
    // fetch next and the download object meant to fetch it.
    virtual int32_t PullNext(std::string* pUrl, void** ppChannel, int32_t* pKind);
    virtual int32_t PullState();
    virtual int32_t GetAudioTrackCount();
    virtual int32_t GetAudioTrack();
    virtual int32_t SelectAudioTrack(int32_t nIndex);
    virtual BVVideoInfo* GetVideoInfo();
    virtual BVAudioInfo* GetAudioInfo();
    virtual int32_t LoadIndex(CBaseFile* pFile);
    virtual int32_t SaveIndex(CBaseFile* pFile);
    virtual int32_t FlushPackets();
    virtual int32_t PushPacket(const BVPacket* pPacket);
    virtual BVPacket* GetFreePacket(int32_t nLength);
    virtual void ClearPackets(bool bFree);
    virtual int32_t FillSeek();

    // IBVData slot 0: downloaded bytes.
    int32_t OnData(BVDownData* pData) override { return FillData(pData); }

    size_t GetQueuedCount();
    size_t GetPooledCount();
    const std::string& GetUrl() const { return m_strUrl; }
    int64_t GetStartPos() const { return m_llStartPos; }

protected:
    // Sends the BV_PKT_CONFIG record for one stream type (video or audio).
    int32_t AnnounceStream(int32_t nStreamType);
    // One BV_PKT_END record per announced stream, video first.
    void SendEndMarkers();
    // Runs FillSeek on its own thread; StopFillSeek asks it to end and joins.
    void StartFillSeek();
    void StopFillSeek();
    bool IsFillSeekStopped() const { return m_bFillSeek.load(); }

    std::string m_strUrl;
    int64_t m_llStartPos = 0;
    IBVData* m_pSink = nullptr;
    BVPacket m_stPacket;
    BVVideoInfo m_stVideoInfo;
    BVAudioInfo m_stAudioInfo;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bClosing{false};

    int64_t m_llSeekPos = 0;
    int64_t m_llSeekTime = 0;
    int64_t m_llSeekKeyTime = 0;
    int64_t m_llSeekSpare = 0;
    // Written by the fill-seek scan, read by the feeder and the host.
    std::atomic<int64_t> m_llDuration{0};

    BVRecursiveMutex m_mtxSource;

    std::thread m_thFillSeek;
    std::atomic<bool> m_bFillSeek{false};

    BVMutex m_mtxQueue;
    std::vector<BVPacket*> m_vecQueue;
    std::vector<BVPacket*> m_vecPool;

    std::string m_strExtra;
    int32_t m_nExtra = 0;

private:
    static void FillSeekThread(CSourceBase* pThis);
    static void FreePacket(BVPacket* pPacket);
};
