/*
 * Runs the audio stage on a worker thread: packets go through the decoder, the resampler, an
 * optional time stretch and the volume, and end as blocks in the renderer's queue. DoWork handles
 * one packet or one decoded frame per round, and PlayFrame picks the normal or the stretched path,
 * which both end in Emit and QueueBlock. The feeder's thread enters through PushPacket, so
 * decoder, renderer and held samples are shared under m_mtxWork. Markers travel in the packet
 * queue with the data, and a packet stays at its head until the round that finishes with it calls
 * NextPacket.
 */
#include "engine/audio/CPlayAudio.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio/CAudioDecFFMpeg.h"
#include "engine/audio/CAudioRndSdl.h"
#include "engine/audio/CFFMpegResample.h"
#include "engine/audio/TDStretch.h"
#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "foundation/CPlayStatus.h"

namespace {
// Time stretch set-up of the player: 40 ms sequences, 15 ms seek window, 8 ms overlap.
constexpr int kStretchSequenceMs = 40;
constexpr int kStretchSeekMs = 15;
constexpr int kStretchOverlapMs = 8;
// Resampler output per decoded frame in the stretched path.
constexpr int kStretchChunk = 2048;
// Normal-path chunk bounds, and the divisor that keeps low-rate chunks short.
constexpr int kNormalMin = 2048;
constexpr int kNormalMax = 4096;
// A sixteenth of a second: 32000 Hz gives at most 2000 frames a chunk, 8000 Hz gives 500.
constexpr int kLowRateDivisor = 16;
// Packets a decoder may take without giving a frame before it counts as dead.
constexpr int kSilentPackets = 150;

// Gives a frame without a channel mask one the resampler can use.
void FixLayout(AVFrame* f)
{
    if (f->ch_layout.order == AV_CHANNEL_ORDER_NATIVE && f->ch_layout.u.mask)
        return;
    // The count is read first because the uninit below clears the whole layout.
    int n = f->ch_layout.nb_channels;
    uint64_t mask = 0;
    if (n == 1)
        mask = AV_CH_FRONT_CENTER;
    else if (n == 2)
        mask = AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT;
    else if (n == 6)
        mask = AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT | AV_CH_FRONT_LEFT_OF_CENTER | AV_CH_FRONT_RIGHT_OF_CENTER |
               AV_CH_SIDE_LEFT | AV_CH_SIDE_RIGHT;
    av_channel_layout_uninit(&f->ch_layout);
    if (mask)
        av_channel_layout_from_mask(&f->ch_layout, mask);
    else  // a two-channel mask on more channels would not be a valid layout
        av_channel_layout_default(&f->ch_layout, n);
}
}  // namespace

void ApplyVolume(int16_t* pSamples, int32_t nCount, int32_t nVolume)
{
    if (nVolume == 100 || !pSamples)
        return;
    // The square makes 50 a quarter of the amplitude, so 1000 becomes 250. Above 100 it amplifies:
    // at 200 a sample of 10000 would be 40000 and is held at 32767. nCount is in single samples,
    // so stereo callers pass twice their frames.
    double f = (nVolume / 100.0) * (nVolume / 100.0);
    for (int32_t i = 0; i < nCount; ++i) {
        double v = std::trunc(pSamples[i] * f);
        pSamples[i] = (int16_t)std::clamp(v, -32768.0, 32767.0);
    }
}

CPlayAudio::CPlayAudio(CBaseInst* pInst, IBVData* pSink) : CPlayAudio(pInst, pSink, true) {}

CPlayAudio::CPlayAudio(CBaseInst* pInst, IBVData* pSink, bool bStartThread) : CPlayBase(pInst, pSink)
{
    SetName("CPlayAudio");
    m_dSpeed = 1.0;
    if (bStartThread)
        StartThread();
}

CPlayAudio::~CPlayAudio()
{
    // The worker uses the objects freed below, so it is stopped first.
    StopThread();
    ReleaseAll();
}

// Sets each pointer to null after freeing it, because it runs both at the thread's end and in the
// destructor.
void CPlayAudio::ReleaseAll()
{
    delete m_pRender;
    m_pRender = nullptr;
    delete m_pResample;
    m_pResample = nullptr;
    delete m_pDecoder;
    m_pDecoder = nullptr;
    delete m_pStretch;
    m_pStretch = nullptr;
    delete[] m_pStretchBuf;
    m_pStretchBuf = nullptr;
    av_frame_free(&m_pOutFrame);
    av_frame_free(&m_sFrame.m_pFrame);
}

int32_t CPlayAudio::PushPacket(BVPacket* pPacket)
{
    if (pPacket && (pPacket->m_uFlags & BV_PKT_CONFIG) && pPacket->m_pExtra) {
        BVPacket sCopy = *pPacket;
        {
            std::lock_guard<BVRecursiveMutex> lk(m_mtxWork);
            const BVAudioInfo* pInfo = static_cast<const BVAudioInfo*>(pPacket->m_pExtra);
            // The queued packet will point at this record, not at the sender's data. The list
            // holds it by pointer, so its address stays the same when later announcements are
            // added.
            auto pNew = std::make_unique<Announced>();
            pNew->m_sInfo = *pInfo;
            if (pInfo->m_pConfig && pInfo->m_nConfigLen > 0 && pInfo->m_nConfigLen <= CAudioDecBase::kMaxConfigLen) {
                pNew->m_vConfig.assign(pInfo->m_pConfig, pInfo->m_pConfig + pInfo->m_nConfigLen);
            } else if (pInfo->m_nConfigLen != 0) {
                // Only the configuration bytes are dropped; the stream is still announced, with a
                // null configuration of length 0.
                BVLOGW("The audio configuration is refused: %d bytes", (int)pInfo->m_nConfigLen);
            }
            pNew->m_sInfo.m_pConfig = pNew->m_vConfig.empty() ? nullptr : pNew->m_vConfig.data();
            pNew->m_sInfo.m_nConfigLen = (int32_t)pNew->m_vConfig.size();
            // The output is stereo whatever the source has. The status below takes the real
            // channel count from the sender's record.
            pNew->m_sInfo.m_nChannels = 2;
            m_sInfo = pNew->m_sInfo;
            // A codec other than 0 lets DoWork go on while there is no decoder yet.
            m_nCodec = m_sInfo.m_nCodec;
            if (m_pStatus) {
                m_pStatus->m_nSampleRate = pInfo->m_nSampleRate;
                m_pStatus->m_nChannels = pInfo->m_nChannels;
            }
            sCopy.m_pExtra = &pNew->m_sInfo;
            m_lAnnounced.push_back(std::move(pNew));
        }
        return CPlayBase::PushPacket(&sCopy);
    }
    if (pPacket && (pPacket->m_uFlags & (BV_PKT_SEEK | BV_PKT_RESETQ))) {
        // The seek sets the clock as soon as its marks are out, before the worker
        // reaches them: sound of the old position still queued would set it back.
        m_bInterrupted = true;
        // The flag above must be set before this lock is asked for. The worker may be waiting in
        // QueueBlock with the lock held, and the flag is what makes it leave a full renderer and
        // let go.
        std::lock_guard<BVRecursiveMutex> lk(m_mtxWork);
        Flush();
    }
    return CPlayBase::PushPacket(pPacket);
}

int32_t CPlayAudio::CanWork()
{
    int32_t nStatus = GetInstStatus();
    // Sound already queued stops with the pause instead of playing out, and
    // its buffers cannot move the paused clock; the queue is kept for resume.
    if (nStatus == BV_STATUS_PAUSED) {
        std::lock_guard<BVRecursiveMutex> lk(m_mtxWork);
        // The flag keeps the pause to one call, although this runs again and again while paused.
        // DoWork starts the renderer again and clears it.
        if (m_pRender && !m_bRenderPaused) {
            m_pRender->Pause();
            m_bRenderPaused = true;
        }
    }
    // Time spent outside playback must not count towards a stall, since nothing is expected to
    // play then.
    if (nStatus != BV_STATUS_PLAYING)
        m_nRefusedSince = 0;
    return nStatus == BV_STATUS_PLAYING ? BV_OK : BV_ERR_AGAIN;
}

int32_t CPlayAudio::OnThreadStart()
{
    SetThreadName("doZiri_Audio");
    return BV_OK;
}

int32_t CPlayAudio::OnThreadEnd()
{
    std::lock_guard<BVRecursiveMutex> lk(m_mtxWork);
    ReleaseAll();
    // SDL's state belongs to the calling thread, so this has to run on the worker, and after
    // ReleaseAll, whose renderer still uses SDL.
    CAudioRndSdl::ReleaseThreadState();
    m_bClosed = true;
    return BV_OK;
}

int32_t CPlayAudio::OpenDecoder(const BVAudioInfo* pInfo)
{
    if (!pInfo)
        pInfo = &m_sInfo;
    delete m_pDecoder;
    m_pDecoder = new CAudioDecFFMpeg(m_pBaseInst);
    int32_t r = m_pDecoder->Open(pInfo);
    // A failed open is only logged. The decoder object stays, so DoWork does not try to open it
    // again for each packet.
    if (r != BV_OK)
        BVLOGW("It can't open the audio decoder: codec %d rate %d  0x%08X", (int)pInfo->m_nCodec,
               (int)pInfo->m_nSampleRate, (unsigned)r);
    // pInfo may be an older announcement than m_sInfo, which PushPacket has already moved to the
    // newest. When the rates differ the renderer goes, and PlayFrame creates another for the next
    // frame.
    if (pInfo != &m_sInfo && pInfo->m_nSampleRate != m_sInfo.m_nSampleRate) {
        m_sInfo.m_nSampleRate = pInfo->m_nSampleRate;
        delete m_pRender;
        m_pRender = nullptr;
    }
    // The stretcher was set up for the old stream's rate; PlayStretched builds a new one when it
    // needs it.
    delete m_pStretch;
    m_pStretch = nullptr;
    m_nSilentPackets = 0;
    return BV_OK;
}

int32_t CPlayAudio::CreateRenderer()
{
    delete m_pRender;
    m_pRender = new CAudioRndSdl(m_pBaseInst);
    // The sample rate is not set here: PlayFrame puts it into m_sOutFormat before the first
    // renderer is created and on each change of rate.
    m_sOutFormat.m_nChannels = 2;
    m_sOutFormat.m_nBitsPerSample = std::min(m_sInfo.m_nBitsPerSample, 16);
    m_pRender->Open(&m_sOutFormat);
    m_pRender->Start();
    m_bRenderPaused = false;
    m_nOutRate = m_sOutFormat.m_nSampleRate;
    return BV_OK;
}

int32_t CPlayAudio::Flush()
{
    if (m_pDecoder)
        m_pDecoder->Flush();
    if (m_pResample)
        m_pResample->Reset();
    if (m_pRender) {
        m_pRender->Flush();
        // Undoes the drain mode that the end packet switched on, as more sound may follow.
        m_pRender->SetDrain(false);
    }
    if (m_pStretch)
        m_pStretch->clear();
    m_vHeld.clear();
    m_nRefusedSince = 0;
    m_nSilentPackets = 0;
    m_bGaveUp = false;  // a seek or new media tries again
    return BV_OK;
}

int32_t CPlayAudio::DoWork()
{
    // the renderer and the decoder are touched only under the work lock
    std::lock_guard<BVRecursiveMutex> lk(m_mtxWork);
    // Before any packet is taken: a seek asked from here on makes this round's report stale.
    if (m_pBaseInst)
        m_nReportGen = m_pBaseInst->GetSeekGen();
    if (m_bRenderPaused && GetInstStatus() != BV_STATUS_PAUSED) {
        if (m_pRender)
            m_pRender->Start();
        m_bRenderPaused = false;
    }
    // Without a decoder or an announced codec there is nothing to decode with, so the packets
    // wait.
    if (!m_pDecoder && m_nCodec.load() == 0)
        return BV_ERR_AGAIN;
    if (m_pRender) {
        // Asked before a packet is looked at, so a full renderer holds back decoding and the
        // packets stay queued.
        int32_t r = m_pRender->CanWrite();
        if (r == BV_ERR_AGAIN) {
            if (CheckStall(true)) {
                std::lock_guard<BVRecursiveMutex> lk(m_mtxWork);
                GiveUp("the audio output plays nothing");
            }
            return BV_ERR_AGAIN;
        }
        if (r != BV_OK) {
            // On an error other than try-again the renderer is dropped; the next decoded frame
            // makes PlayFrame create a new one.
            delete m_pRender;
            m_pRender = nullptr;
            return BV_ERR_AGAIN;
        }
    }
    if (m_bInterrupted)
        return BV_ERR_AGAIN;
    BVPacket* p = PeekPacket();
    if (!p)
        return BV_ERR_AGAIN;
    uint32_t uFlags = p->m_uFlags;
    if (uFlags & BV_PKT_RESET) {
        Flush();
        NextPacket();
        delete m_pResample;
        m_pResample = nullptr;
        return BV_OK;
    }
    if (uFlags & BV_PKT_CONFIG) {
        // Must come before NextPacket, since the stream description is reached through the packet.
        OpenDecoder(static_cast<const BVAudioInfo*>(p->m_pExtra));
        NextPacket();
        delete m_pResample;
        m_pResample = nullptr;
        return BV_OK;
    }
    if (uFlags & BV_PKT_SEEK) {
        Flush();
        NextPacket();
        SkipSeekMarks();
        return BV_OK;
    }
    if (uFlags & BV_PKT_END) {
        if (m_pRender && !m_bGaveUp) {
            EmitHeld();
            m_pRender->SetDrain(true);
            // The end packet is not taken off yet, so later rounds come back here until the
            // renderer's queue is empty. Completion is reported only after the last sound has left
            // it.
            if (m_pRender->GetQueued() != 0)
                return BV_ERR_AGAIN;
        }
        if (m_pStatus)
            m_pStatus->StreamCompleted(false);
        NextPacket();
        return BV_ERR_AGAIN;
    }
    // An empty packet would put the decoder into its draining state for good.
    if (!HasData(p) || m_bGaveUp) {
        NextPacket();
        return BV_OK;
    }
    // Copied because the time is still needed after NextPacket has given the packet up.
    int64_t llPts = p->m_llPts;
    if (llPts < m_llSeekTime.load()) {
        NextPacket();
        return BV_OK;
    }
    // With video in the stream the sound waits for the first rendered picture, unless the video
    // has already completed. The packet stays queued meanwhile.
    if (m_pStatus && m_pStatus->m_nVideoStreams > 0 && m_pStatus->m_nRenderedFrames <= 0 &&
        !m_pStatus->m_bVideoComplete)
        return BV_ERR_AGAIN;
    // Another part may still bring a picture to wait for.
    if (m_pStatus && m_pStatus->m_nPartsOpening > 0 && m_pStatus->m_nAudioOutputs == 0)
        return BV_ERR_AGAIN;

    // PushPacket stores the stream data before its announcement reaches the worker, so packets
    // queued ahead of it can arrive here without a decoder.
    if (!m_pDecoder)
        OpenDecoder(&m_sInfo);
    // Output left from earlier packets is fetched before new input goes in. When one packet gives
    // several frames, each round plays one and leaves the current packet where it is.
    if (m_pDecoder->ReceiveFrame(&m_sFrame) == BV_OK) {
        m_nSilentPackets = 0;
        PlayFrame(&m_sFrame);
        return BV_OK;
    }
    // A decoder that still holds output answers try-again: the packet stays.
    if (m_pDecoder->SendPacket(p) == BV_ERR_AGAIN)
        return BV_OK;
    NextPacket();
    if (m_pDecoder->ReceiveFrame(&m_sFrame) == BV_OK) {
        m_nSilentPackets = 0;
        PlayFrame(&m_sFrame);
    } else {
        // Reported once per silent run; decoding goes on, sound may come back.
        if (++m_nSilentPackets == kSilentPackets) {
            BVLOGW("The audio decoder gives no sound: codec %d", (int)m_sInfo.m_nCodec);
            if (m_pBaseInst)
                m_pBaseInst->Notify(BV_MSG_NETERROR, BV_ERR_FAILED, 0, nullptr, false);
        }
    }
    m_llLastTime = llPts;
    return (m_pBaseInst && m_pBaseInst->IsSeeking()) ? BV_ERR_AGAIN : BV_OK;
}

// Must run once per decoded frame, since a second call would add the delay and lower the count
// again. The paths call it right after the first conversion and then use the corrected time.
void CPlayAudio::ReleaseDecoded(BVAudioFrame* pFrame)
{
    av_frame_free(&pFrame->m_pFrame);
    if (m_pStatus) {
        --m_pStatus->m_nDecodedAudio;
        pFrame->m_llTime += m_pStatus->m_nAudioDelay.load();
    }
}

bool CPlayAudio::PrepareOutput(int32_t nRate)
{
    if (!m_pResample)
        m_pResample = new CFFMpegResample(m_pBaseInst);
    if (!m_pOutFrame) {
        m_pOutFrame = av_frame_alloc();
        if (!m_pOutFrame)
            return false;
        m_pOutFrame->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_from_mask(&m_pOutFrame->ch_layout, AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT);
        m_pOutFrame->sample_rate = nRate;
        // The buffer is allocated once for the largest request, 8192 stereo frames of 4 bytes, or
        // 32768 bytes. The callers then lower nb_samples for each conversion without allocating
        // again.
        m_pOutFrame->nb_samples = kOutFrameSamples;
        if (av_frame_get_buffer(m_pOutFrame, 32) < 0) {
            av_frame_free(&m_pOutFrame);
            return false;
        }
    }
    // The resampler compares this rate with the one it remembers and rebuilds its context when it
    // changed.
    m_pOutFrame->sample_rate = nRate;
    return true;
}

int32_t CPlayAudio::PlayFrame(BVAudioFrame* pFrame)
{
    AVFrame* f = pFrame->m_pFrame;
    if (!f)
        return BV_OK;
    CBaseClock* pClock = m_pBaseInst ? m_pBaseInst->GetClock() : nullptr;
    if (pClock && m_pStatus && m_pStatus->m_nAudioOutputs == 0)
        pClock->Resume();
    int32_t nRate = f->sample_rate;
    if (nRate <= 0) {
        ReleaseDecoded(pFrame);
        return BV_OK;
    }
    // m_nOutRate starts at 0, so the first frame takes the other branch, which fills in the output
    // rate before the renderer is created.
    if (nRate == m_nOutRate) {
        if (!m_pRender)
            CreateRenderer();
    } else {
        if (m_pRender) {
            m_pRender->ChangeFormat(&m_sOutFormat);
            delete m_pRender;
            m_pRender = nullptr;
        }
        m_nOutRate = nRate;
        m_sOutFormat.m_nSampleRate = nRate;
        m_vHeld.clear();  // samples of the old rate
        CreateRenderer();
    }
    FixLayout(f);

    float fSpeed = m_pStatus ? m_pStatus->m_fSpeed.load() : 1.0f;
    if (fSpeed == 1.0f)
        PlayNormal(pFrame);
    else
        PlayStretched(pFrame);

    if (!m_pStatus)
        return BV_OK;
    if (m_pStatus->m_nVideoStreams <= 0 && m_pStatus->m_nAudioOutputs == 0)
        m_pBaseInst->Notify(BV_MSG_FIRSTFRAME, 0, 0, nullptr, false);
    // This is the time of the last block handed to the renderer. A frame whose samples were all
    // held back leaves it at the earlier block.
    m_pStatus->m_nAudioTime = m_sBlock.m_llTime;
    // The sound reports the position only where no video does so: no video stream, or one that has
    // completed. The generation read at the start of the round marks the report as stale if a seek
    // came in between.
    if (!m_pStatus->m_bLive && (m_pStatus->m_nVideoStreams <= 0 || m_pStatus->m_bVideoComplete))
        m_pBaseInst->NotifyPosition(m_nReportGen, 0, m_sBlock.m_llTime);
    return BV_OK;
}

int32_t CPlayAudio::QueueBlock()
{
    for (;;) {
        if (!m_pRender)
            return BV_ERR_STATE;
        int32_t r = m_pRender->Write(&m_sBlock);
        if (r != BV_ERR_AGAIN) {
            CheckStall(false);
            // Counts accepted blocks once the renderer has really played something; other steps
            // read 0 as no sound heard yet.
            if (r == BV_OK && m_pRender->HasPlayed() && m_pStatus)
                ++m_pStatus->m_nAudioOutputs;
            return r;
        }
        SleepMs(2);
        // A waiting marker gives up too: it flushes this audio anyway.
        if (!BVStatusIsActive(GetInstStatus()) || m_bStop || m_bStopRequested || m_bInterrupted)
            return BV_ERR_STATE;
        if (CheckStall(true)) {
            GiveUp("the audio output plays nothing");
            return BV_ERR_STATE;
        }
    }
}

int32_t CPlayAudio::Emit(const uint8_t* pData, int32_t nFrames, int64_t llTime, int32_t nMaxFrames)
{
    if (nFrames <= 0 || !pData)
        return BV_OK;
    // Joining only serves to reach a block the device can play, so it stops
    // at the path's own chunk size; only where that chunk is too short for the
    // device at all (rates below about 7300 Hz) it stops at the shortest block
    // that plays, as a shorter one would leave the output silent for good.
    const int32_t nMinFrames = kMinBlockFrames;
    // kMinBlockFrames is (4096 + 10 - 2) / 9 = 456, so nine blocks hold 4104 frames and cover a
    // callback of 4096.
    nMaxFrames = std::max(nMaxFrames, kMinBlockFrames);
    while (nFrames > 0) {
        // A long enough chunk goes out uncopied and uncut, even above nMaxFrames, which limits
        // joining only. While samples are held, new ones must go behind them to keep the order.
        if (m_vHeld.empty() && nFrames >= nMinFrames) {
            m_sBlock.m_pData = const_cast<uint8_t*>(pData);
            m_sBlock.m_nLength = nFrames * 4;
            m_sBlock.m_llTime = llTime;
            return QueueBlock();
        }
        if (m_vHeld.empty())
            m_llHeldTime = llTime;
        int32_t nHeld = (int32_t)(m_vHeld.size() / 4);
        // Takes no more than the cap leaves room for. With a cap of 500 and chunks of 128, 384
        // frames are held after three; the fourth gives 116 to fill the block, and its last 12
        // start the next one.
        int32_t nTake = std::min(nFrames, std::max(nMaxFrames - nHeld, 1));
        m_vHeld.insert(m_vHeld.end(), pData, pData + (size_t)nTake * 4);
        pData += (size_t)nTake * 4;
        nFrames -= nTake;
        // The rest of the chunk starts later by what was taken: 116 frames at 8000 Hz are 14 ms,
        // rounded down.
        llTime += (int64_t)nTake * 1000 / std::max(m_nOutRate, 1);
        if (nHeld + nTake < nMinFrames)
            continue;
        int32_t r = EmitHeld();
        if (r != BV_OK)
            return r;
    }
    return BV_OK;
}

int32_t CPlayAudio::EmitHeld()
{
    if (m_vHeld.empty())
        return BV_OK;
    m_sBlock.m_pData = m_vHeld.data();
    m_sBlock.m_nLength = (int32_t)m_vHeld.size();
    m_sBlock.m_llTime = m_llHeldTime;
    int32_t r = QueueBlock();
    // Cleared after a failure too, so that samples the renderer did not take are not joined to
    // later sound.
    m_vHeld.clear();
    return r;
}

bool CPlayAudio::CheckStall(bool bRefused)
{
    if (!bRefused || !m_pRender || GetInstStatus() != BV_STATUS_PLAYING) {
        m_nRefusedSince = 0;
        return false;
    }
    int32_t nQueued = m_pRender->GetQueued();
    // A changed queue length means the device has used a buffer, so the time starts again. Only a
    // refusal with the same length for kStallMs counts as a stall.
    if (m_nRefusedSince == 0 || nQueued != m_nRefusedQueued) {
        // The lowest bit is set because 0 stands for not refused; a tick of 0 would otherwise look
        // like no start time.
        m_nRefusedSince = GetTickMs() | 1;
        m_nRefusedQueued = nQueued;
        return false;
    }
    return TickSince(m_nRefusedSince) >= kStallMs;
}

void CPlayAudio::GiveUp(const char* pWhy)
{
    if (m_bGaveUp)
        return;
    // Set before the event goes out and cleared by Flush, so one stall gives one event. From here
    // DoWork drops data packets, and the end packet completes without waiting for a renderer.
    m_bGaveUp = true;
    m_nRefusedSince = 0;
    BVLOGW("The audio stops: %s", pWhy);
    delete m_pRender;
    m_pRender = nullptr;
    m_vHeld.clear();
    if (m_pBaseInst)
        m_pBaseInst->Notify(BV_MSG_NETERROR, BV_ERR_FAILED, 0, nullptr, false);
}

int32_t CPlayAudio::PlayNormal(BVAudioFrame* pFrame)
{
    AVFrame* f = pFrame->m_pFrame;
    float fSpeed = m_pStatus ? m_pStatus->m_fSpeed.load() : 1.0f;
    // At speed 1 this is the frame's own rate. Should the speed have changed since PlayFrame read
    // it, 44100 Hz at 2.0 gives 22050, half as many samples for the same device rate.
    int32_t nOutRate = (int32_t)(f->sample_rate / fSpeed);
    if (!PrepareOutput(nOutRate)) {
        ReleaseDecoded(pFrame);
        return BV_OK;
    }
    // A frame of 1024 samples asks for 2048, and one of 6000 for 4096, with the rest fetched in
    // the loop. Rates from 44100 Hz up keep this, while 22050 Hz is cut to 1378.
    int32_t n = std::clamp(f->nb_samples, kNormalMin, kNormalMax);
    if (f->sample_rate <= 44099)
        n = std::min(n, f->sample_rate / kLowRateDivisor);
    m_pOutFrame->nb_samples = n;
    int32_t r = m_pResample->Resample(f, m_pOutFrame);
    ReleaseDecoded(pFrame);
    if (r != BV_OK)
        return BV_OK;
    int32_t nVolume = m_pStatus ? m_pStatus->m_nVolume.load() : 100;
    int32_t e = 0;
    for (;;) {
        int32_t nGot = m_pOutFrame->nb_samples;
        if (nGot > 0) {
            ApplyVolume((int16_t*)m_pOutFrame->data[0], nGot * 2, nVolume);
            // e counts the frames already sent from this decoded frame: after 2048 at 48000 Hz the
            // next chunk is stamped 42 ms later.
            if (Emit(m_pOutFrame->data[0], nGot, pFrame->m_llTime + (int32_t)(e * 1000 / std::max(nOutRate, 1)), n) !=
                BV_OK)
                return BV_OK;
            e += nGot;
        }
        // The last call left the produced count here, so the request has to be set again before
        // each drain.
        m_pOutFrame->nb_samples = n;
        if (m_pResample->Resample(nullptr, m_pOutFrame) != BV_OK)
            break;
        SleepMs(10);
    }
    return BV_OK;
}

int32_t CPlayAudio::PlayStretched(BVAudioFrame* pFrame)
{
    AVFrame* f = pFrame->m_pFrame;
    if (!PrepareOutput(f->sample_rate)) {
        ReleaseDecoded(pFrame);
        return BV_OK;
    }
    m_pOutFrame->nb_samples = std::min(f->nb_samples, kStretchChunk);
    int32_t r = m_pResample->Resample(f, m_pOutFrame);
    ReleaseDecoded(pFrame);
    if (r != BV_OK)
        return BV_OK;

    float fSpeed = m_pStatus ? m_pStatus->m_fSpeed.load() : 1.0f;
    // The tempo is given to the stretcher when it is built, so a new speed replaces it along with
    // the samples it still held.
    if (m_dSpeed != (double)fSpeed) {
        m_dSpeed = fSpeed;
        delete m_pStretch;
        m_pStretch = nullptr;
    }
    if (!m_pStretch) {
        m_pStretch = new TDStretch();
        m_pStretch->setParameters(m_nOutRate, kStretchSequenceMs, kStretchSeekMs, kStretchOverlapMs);
        m_pStretch->setChannels(2);
        m_pStretch->setTempo((float)m_dSpeed);
    }
    // The size is in bytes: 32768 bytes are 16384 values, or 8192 stereo frames.
    if (!m_pStretchBuf)
        m_pStretchBuf = new int16_t[kStretchBufBytes / 2];
    int32_t nVolume = m_pStatus ? m_pStatus->m_nVolume.load() : 100;

    // Every chunk the resampler gives goes through, so nothing piles up there.
    for (;;) {
        const int16_t* pIn = (const int16_t*)m_pOutFrame->data[0];
        int32_t nFrames = m_pOutFrame->nb_samples;
        int32_t nOffset = 0;
        for (;;) {
            int32_t nTaken = 0;
            // Offsets and results are in stereo frames, hence the factor 2 on the sample pointer.
            // The stretcher may take only part of the input, so nOffset moves on by what it took.
            int32_t nGot = m_pStretch->process(pIn + (int64_t)nOffset * 2, nFrames - nOffset, m_pStretchBuf,
                                               kStretchBufBytes, &nTaken);
            nOffset += nTaken;
            if (nGot > 0) {
                ApplyVolume(m_pStretchBuf, nGot * 2, nVolume);
                if (Emit((const uint8_t*)m_pStretchBuf, nGot, pFrame->m_llTime, kOutFrameSamples) != BV_OK)
                    return BV_OK;
            } else if (nOffset >= nFrames || nTaken == 0) {
                break;
            }
        }
        m_pOutFrame->nb_samples = kStretchChunk;
        if (m_pResample->Resample(nullptr, m_pOutFrame) != BV_OK)
            break;
    }
    return BV_OK;
}
