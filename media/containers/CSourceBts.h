// MPEG transport stream source: feeds downloaded bytes to the TS kit on its
// own thread, registers the program's streams, extracts codec configuration,
// detects key frames and queues timed packets for the sink.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/BVMutex.h"
#include "media/containers/CSourceBase.h"
#include "media/containers/TSDemux.h"

class CSourceBts : public CSourceBase, public TSDemux::TSDemuxer
{
public:
    static constexpr int32_t kInputCapacity = 0x800000;

    CSourceBts(CBaseInst* pInst, IBVData* pSink);
    ~CSourceBts() override;

    int32_t OpenHeader(const uint8_t* pData, int32_t nLength, int64_t* pBytePos) override;
    int32_t FillData(BVDownData* pData) override;
    int32_t SetStop(bool bStop) override;
    int64_t Seek(int64_t llMs) override;
    int32_t SetReadPos(int64_t llBytePos) override;
    int32_t PullNext(std::string* pUrl, void** ppChannel, int32_t* pKind) override;
    int32_t FlushPackets() override;
    int32_t IsLive() override { return m_bLive ? 1 : 0; }

    // The kit's reader.
    const unsigned char* ReadAV(uint64_t llPos, size_t nLength) override { return ReadStream(llPos, nLength); }
    virtual const unsigned char* ReadStream(uint64_t llPos, size_t nLength);
    // Demultiplexes one whole buffer; *pValue (when asked) = first pts (90 kHz)
    // plus the pts of the first queued record.
    virtual int32_t ProbeBuffer(const uint8_t* pData, int32_t nLength, int64_t* pValue);
    virtual int32_t DemuxStep();

    int64_t GetVideoPackets() const { return m_nVideoCount; }
    int64_t GetAudioPackets() const { return m_nAudioCount; }

private:
    static void DemuxThread(CSourceBts* pThis);
    void RegisterStreams();
    void HandleStreamPacket(const TSDemux::STREAM_PKT& pkt);
    bool SetupVideo(uint16_t nPid, const uint8_t* pData, size_t nLength);
    bool SetupAudio(uint16_t nPid);
    int64_t Unwrap(int64_t llPts);
    bool Aborted();
    void DeleteContext();

    TSDemux::AVContext* m_pContext = nullptr;
    std::map<uint16_t, int32_t> m_mapPid;   // 1 video, 2 audio, 0 unknown
    uint16_t m_nFirstPid = 0;
    uint16_t m_nVideoPid = 0;
    uint16_t m_nAudioPid = 0;
    int32_t m_nVideoType = 0;                // kit type of the video PID
    int64_t m_llFirstPts = -1;
    int64_t m_llOriginPts = -1;
    int64_t m_llLastPts = -1;
    int64_t m_llUnwrapRef = -1;              // last unwrapped pts, for the 2^33 wrap
    std::atomic<bool> m_bLive{false};
    bool m_bPostSeek = false;
    std::atomic<bool> m_bEnded{false};
    std::atomic<bool> m_bSeekReq{false};
    std::atomic<bool> m_bProbe{false};
    bool m_bStarved = false;                 // the last step found no data
    BVRecursiveMutex m_mtxDemux;
    BVMutex m_mtxBuffer;
    std::thread m_thDemux;
    std::atomic<bool> m_bThreadRunning{false};

    uint8_t* m_pInput = nullptr;
    int64_t m_llCapacity = kInputCapacity;
    int64_t m_llFilled = 0;
    int64_t m_llReadPos = 0;
    int64_t m_llOffset = -1;
    int64_t m_llTotal = 0;                   // resource length as the downloads report it
    std::vector<uint8_t> m_vecOutput;
    std::atomic<int64_t> m_nVideoCount{0};  // counted by the demux thread, read by others
    int64_t m_nAudioCount = 0;
};
