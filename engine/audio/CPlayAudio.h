// The audio stage: decodes the audio packets, converts them to 16-bit
// stereo, applies speed (time stretch) and volume, and queues them to the
// SDL output, whose callback drives the media clock.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "engine/audio/CAudioDecBase.h"
#include "engine/audio/CAudioRndBase.h"
#include "engine/audio/CAudioRndSdl.h"
#include "engine/player/CPlayBase.h"

class CAudioDecFFMpeg;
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
    // Smallest block handed to the renderer: the buffers it holds before it
    // refuses more must cover one device callback even with the first one
    // half read, or it waits for data that can never come (a run of 128-sample
    // Vorbis frames would stall it). Shorter output waits to join the next.
    static constexpr int32_t kMinBlockFrames =
        (CAudioRndSdl::kCallbackSamples + CAudioRndSdl::kStartBuffers - 2) / (CAudioRndSdl::kStartBuffers - 1);
    // Playing, with the renderer refusing data for this long and nothing of it
    // played: the output cannot go on.
    static constexpr int32_t kStallMs = 3000;

protected:
    // For subclasses that start the worker themselves once they are built.
    CPlayAudio(CBaseInst* pInst, IBVData* pSink, bool bStartThread);

    // Hands the queue record to the renderer until it takes it; BV_ERR_STATE
    // when playback stops, closes or a marker waits while the renderer is full.
    int32_t QueueBlock();
    // Queues nFrames stereo frames starting at media time llTime, joining
    // output shorter than kMinBlockFrames with what follows into blocks of at
    // most nMaxFrames (the chunk size of the calling path; never below
    // kMinBlockFrames).
    int32_t Emit(const uint8_t* pData, int32_t nFrames, int64_t llTime, int32_t nMaxFrames);
    // Queues the output still held back (end of stream).
    int32_t EmitHeld();
    // Called on every work step: reports a renderer that stopped playing.
    bool CheckStall(bool bRefused);
    // Ends the audio stage after its output stalled: an error event, and the
    // packets are dropped until a seek or new media.
    void GiveUp(const char* pWhy);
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
    // Output held back until it makes a block of kMinBlockFrames.
    std::vector<uint8_t> m_vHeld;
    int64_t m_llHeldTime = 0;
    // Tick since the renderer refuses data (0: it takes it). Atomic: a seek's
    // flush on the feeder's thread clears it while the worker's pause check may.
    std::atomic<int32_t> m_nRefusedSince{0};
    int32_t m_nRefusedQueued = 0;
    // Packets sent to the decoder since it last gave a frame.
    int32_t m_nSilentPackets = 0;
    // Seek generation read when the current round of work began.
    uint32_t m_nReportGen = 0;
    // The stage gave up: packets are dropped and the end completes the stream.
    bool m_bGaveUp = false;
};
