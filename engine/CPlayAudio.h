// The audio stage: decodes the audio packets, converts them to 16-bit
// stereo, applies speed (time stretch) and volume, and queues them to the
// SDL output, whose callback drives the media clock.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "engine/CAudioDecBase.h"
#include "engine/CAudioRndBase.h"
#include "engine/CPlayBase.h"

class CAudioDecFFMpeg;
class CAudioRndSdl;
class CFFMpegResample;
class TDStretch;

// Scales interleaved 16-bit samples by (volume / 100)^2, truncating toward
// zero and saturating to the 16-bit range; 100 leaves them as they are.
void ApplyVolume(int16_t* pSamples, int32_t nCount, int32_t nVolume);

class CPlayAudio : public CPlayBase
{
public:
    CPlayAudio(CBaseInst* pInst, IBVData* pSink);
    ~CPlayAudio() override;

    int32_t PushPacket(BVPacket* pPacket) override;
    int32_t DoWork() override;
    int32_t CanWork() override;
    int32_t OnThreadStart() override;
    int32_t OnThreadEnd() override;
    virtual int32_t OpenDecoder(const BVAudioInfo* pInfo);
    virtual int32_t CreateRenderer();
    using CPlayBase::Flush;
    virtual int32_t Flush();
    virtual int32_t PlayFrame(BVAudioFrame* pFrame);
    virtual int32_t PlayNormal(BVAudioFrame* pFrame);
    virtual int32_t PlayStretched(BVAudioFrame* pFrame);

    const BVAudioInfo* GetStreamInfo() const { return &m_sInfo; }
    int32_t GetOutputRate() const { return m_nOutRate; }

    // Samples of the output frame (normal path at most 4096, stretched 8192).
    static constexpr int32_t kOutFrameSamples = 8192;
    static constexpr int32_t kStretchBufBytes = 32768;

protected:
    // For subclasses that start the worker themselves once they are built.
    CPlayAudio(CBaseInst* pInst, IBVData* pSink, bool bStartThread);

    // Hands the queue record to the renderer until it takes it; BV_ERR_STATE
    // when playback stops, closes or a marker waits while the renderer is full.
    int32_t QueueBlock();
    // Frees the decoded frame and applies the audio delay to its time.
    void ReleaseDecoded(BVAudioFrame* pFrame);
    bool PrepareOutput(int32_t nRate);
    void ReleaseAll();

    BVAudioInfo m_sOutFormat;
    CAudioDecFFMpeg* m_pDecoder = nullptr;
    CAudioRndSdl* m_pRender = nullptr;
    bool m_bRenderPaused = false;  // renderer paused for the player's pause (under the work lock)
    CFFMpegResample* m_pResample = nullptr;
    AVFrame* m_pOutFrame = nullptr;
    BVAudioBlock m_sBlock;
    int32_t m_nOutRate = 0;
    double m_dSpeed = 1.0;
    TDStretch* m_pStretch = nullptr;
    int16_t* m_pStretchBuf = nullptr;
    // One copy per announcement: a queued announcement keeps pointing at its
    // own record while a later one is pushed behind it.
    struct Announced
    {
        BVAudioInfo m_sInfo;
        std::vector<uint8_t> m_vConfig;
    };
    std::deque<std::unique_ptr<Announced>> m_lAnnounced;
    // The latest announced stream (its bytes belong to the newest copy).
    BVAudioInfo m_sInfo;
    // Its codec, read by the worker before it takes the work mutex.
    std::atomic<int32_t> m_nCodec{0};
    BVAudioFrame m_sFrame;
};
