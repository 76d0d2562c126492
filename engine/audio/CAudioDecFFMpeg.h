// Audio decoder on libavcodec's send/receive API.
#pragma once

#include "engine/audio/CAudioDecBase.h"

struct AVCodecContext;
struct AVPacket;

class CAudioDecFFMpeg : public CAudioDecBase
{
public:
    // Sets FFmpeg's global log level to errors only.
    explicit CAudioDecFFMpeg(CBaseInst* pInst);
    ~CAudioDecFFMpeg() override;

    // BV_ERR_BADARG for null, a missing sample rate or channel count, or a
    // configuration that is negative, has no bytes or exceeds kMaxConfigLen.
    int32_t Open(const BVAudioInfo* pInfo) override;
    // Errors other than try-again and end-of-file are swallowed (0).
    int32_t SendPacket(const BVPacket* pPacket) override;
    int32_t ReceiveFrame(BVAudioFrame* pFrame) override;
    int32_t Flush() override;

    const AVCodecContext* GetCodecContext() const { return m_pCtx; }

private:
    AVCodecContext* m_pCtx = nullptr;
    AVPacket* m_pPacket = nullptr;
    AVFrame* m_pFrame = nullptr;
    bool m_bOpened = false;
};
