// Video stage of the pipeline: queues video packets, turns length-prefixed
// H.264/HEVC into Annex B, drives a decoder and keeps a short queue of
// decoded frames for the render worker; jumps or drops when decoding falls
// behind the clock, and serves snapshot requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/video/BVFrame.h"
#include "engine/player/CPlayBase.h"
#include "foundation/BVMutex.h"

class CVideoDecBase;

class CPlayVideo : public CPlayBase
{
public:
    // Starts "doZiri_Video" at once.
    CPlayVideo(CBaseInst* pInst, IBVData* pSink);
    ~CPlayVideo() override;

    // BV_ERR_FAILED for a packet whose length prefixes do not fit it.
    int32_t PushPacket(BVPacket* pPacket) override;
    int32_t OnPacket(BVPacket* pPacket) override { return PushPacket(pPacket); }
    int32_t SeekInBuffer(const BVPacket* pPacket) override;
    BVPacket* PeekPacket() override;
    int32_t DoWork() override;
    int32_t CanWork() override;
    int32_t OnThreadStart() override;
    int32_t OnThreadEnd() override;
    int32_t ReleaseFrame(BVFrameRequest* pReq) override;
    int32_t GetFrame(BVFrameRequest* pReq) override;
    virtual int32_t OpenDecoder(const BVVideoInfo* pInfo);
    virtual int32_t AddFrame(BVFrame* pFrame);
    virtual int32_t FlushFrames();
    virtual int32_t TakeSnapshot();

    // The hardware decoder is CVideoToolBoxDec unless another maker is
    // registered; a null maker makes every stream decode in software.
    typedef CVideoDecBase* (*HwDecoderMaker)(CBaseInst* pInst);
    static void SetHwDecoderMaker(HwDecoderMaker fnMaker);
    // Hardware decoding is worth it for H.264 above 320 and HEVC above 240 lines.
    static bool WantsHardware(const BVVideoInfo* pInfo, bool bHwSwitch);

    // Test and status views.
    bool IsAnnexBConversion() const { return m_bConvert.load(); }
    const BVVideoInfo* GetVideoInfo() const { return &m_videoInfo; }
    CVideoDecBase* GetDecoder() const { return m_pDecoder; }
    int32_t GetQueuedFrames();

    // Decoding stops while more than this many frames wait.
    static constexpr int32_t kMaxQueued = 4;

private:
    // Counts a packet that gave no picture and reports a run that stays blank.
    void CountBlankPacket();
    // Rewrites 4-byte big-endian lengths into start codes; false when one
    // does not fit the packet (nothing is changed then).
    static bool LengthsToStartCodes(uint8_t* pData, int32_t nLength);
    void TakeConfig(BVPacket* pPacket);
    void ReleaseToOwner(BVFrame* pFrame);
    int64_t ClockTime() const;

    std::atomic<bool> m_bConvert{true};
    CVideoDecBase* m_pDecoder = nullptr;
    BVMutex m_mtxFrame;
    std::vector<BVFrame*> m_vFrames;
    std::vector<BVFrame*> m_vPool;
    BVFrame* m_pHandedOut = nullptr;
    std::atomic<bool> m_bHandedOut{false};
    int64_t m_llHandedPts = 0;
    bool m_bDropping = false;
    int32_t m_nBlankPackets = 0;  // packets in a row that gave no picture
    bool m_bFlushRequest = false;
    BVFrame m_workFrame;
    BVVideoInfo m_videoInfo;
    std::vector<uint8_t> m_config;
};
