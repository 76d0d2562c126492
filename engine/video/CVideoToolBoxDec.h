// Hardware-style H.264/HEVC decoder over the platform's decode sessions:
// Annex-B packets in, NV12 pictures out in presentation order, planes
// uploaded into the frame's textures when the renderer asks.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/video/CVideoDecBase.h"
#include "foundation/BVMutex.h"
#include "platform/BVVtDecode.h"

// One decoded picture waiting for output.
class CVTBVideoBuffInfo
{
public:
    CVTBVideoBuffInfo(BVVtPixelBuffer* pImage, int64_t llPts, int32_t nKey);
    virtual ~CVTBVideoBuffInfo();

    CVTBVideoBuffInfo(const CVTBVideoBuffInfo&) = delete;
    CVTBVideoBuffInfo& operator=(const CVTBVideoBuffInfo&) = delete;

    BVVtPixelBuffer* m_pImage = nullptr;  // retained
    int64_t m_llPts = 0;                  // ms
    int32_t m_nKey = 0;                   // 1: made from an IDR unit
};

class CVideoToolBoxDec : public CVideoDecBase
{
public:
    explicit CVideoToolBoxDec(CBaseInst* pInst);
    ~CVideoToolBoxDec() override;

    int32_t Open(const BVVideoInfo* pInfo, int32_t nThreads) override;
    int32_t SendPacket(BVPacket* pPacket) override;
    int32_t ReceiveFrame(BVFrame* pFrame, int64_t llMinPts) override;
    int32_t Flush() override;
    int32_t ReleaseFrame(BVFrame* pFrame) override;
    int32_t UploadFrame(BVFrame* pFrame) override;
    virtual int32_t UploadPlanes(BVFrame* pFrame);
    // A texture straight from the picture needs the host's texture cache,
    // which this platform lacks: BV_ERR_NOTHANDLED.
    virtual int32_t MakeTexture(BVFrame* pFrame);
    virtual int32_t DecodePacket(BVPacket* pPacket);
    // Answers kInvalidSession when the session must be made again.
    virtual int32_t DecodeNal(uint8_t* pBuffer, int32_t nSize, int64_t llPts, int32_t nKey);
    virtual int32_t InitVideoToolBox();
    virtual int32_t ReleaseSession();

    static constexpr int32_t kInvalidSession = int32_t(0x84000001u);
    // Pictures held back to put decode order into presentation order.
    static constexpr size_t kReorderWindow = 5;
    // Presentation and decode times step by this much per unit.
    static constexpr int64_t kUnitStepMs = 30;

    // Splits an Annex-B configuration (leading start code) into at most four
    // parameter sets as offset/length pairs; empty when it is too short.
    static std::vector<std::pair<int32_t, int32_t>> SplitConfig(const uint8_t* pConfig, int32_t nLength);

    // The session's output callback; pRef is the decoder.
    static void OnDecodedFrame(void* pRef, void* pFrameRef, int32_t nStatus, uint32_t uInfoFlags,
                               BVVtPixelBuffer* pImage, BVVtTime tPresent, BVVtTime tDuration);

    // Test views.
    BVVtSession* GetSession() const { return m_pSession; }
    size_t GetPendingCount();

private:
    struct DecodedImage
    {
        BVVtPixelBuffer* m_pImage;
        int64_t m_llPts;
    };
    void DeleteEntry(CVTBVideoBuffInfo* pEntry);
    void AddDecoded(std::vector<DecodedImage>& slot, int32_t nKey);

    BVVtSession* m_pSession = nullptr;
    BVVtFormat* m_pFormat = nullptr;
    uint32_t m_uDecodeFlags = 0;  // synchronous
    uint32_t m_uInfoFlags = 0;
    BVVtSample m_sTiming;
    BVMutex m_mtxOutput;
    std::vector<CVTBVideoBuffInfo*> m_vOutput;  // ascending pts
    std::vector<uint8_t> m_config;
    int64_t m_llDecodeTime = -1;
    int64_t m_llLastImagePts = 0;
    int64_t m_llLastOutput = -1;
    bool m_bDraining = false;
};
