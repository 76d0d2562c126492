// Pieces of the mixer tests: a score page that answers from fields, an
// output that keeps every block, tracks of synthetic PCM, and a mixer that
// uses that output.
#pragma once

#include "engine/audio/CAudioRndBase.h"
#include "foundation/CBaseClock.h"
#include "score/sound/CViewDavaAudio.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace davaaudio {

// Tests set the fields and the mixer reads them through the interface. Calls that would act on the
// page are logged in lstCalls as text, in order, so a test can compare the whole sequence, for
// example "seek 1500 0", "scroll 1500", "wait off".
struct FakePage : IDavaAudioPage
{
    float GetSpeed() override { return fSpeed.load(); }
    bool IsBeatOn() override { return bBeat; }
    std::vector<int32_t> GetBarStarts() override { return lstBars; }
    int32_t GetBeatLength() override { return nBeat; }
    int32_t GetBarLength() override { return nBar; }
    int32_t GetLoopEndBar() override { return nLoopBar; }
    int64_t GetLoopEndTime() override { return llLoopEnd; }
    int32_t SeekAll(int64_t llMs, int32_t nKeep) override
    {
        lstCalls.push_back("seek " + std::to_string(llMs) + " " + std::to_string(nKeep));
        return 0;
    }
    void ScrollImageTo(int64_t llMs) override { lstCalls.push_back("scroll " + std::to_string(llMs)); }
    int64_t GetResumePosition() override { return llResume; }
    // Zeroes the field, so a test can see that the position was consumed.
    void ClearResumePosition() override { llResume = 0; }
    void ShowDownloadWait(bool bShow) override { lstCalls.push_back(bShow ? "wait on" : "wait off"); }

    // Atomic, so a test may change the speed while a mixer thread reads it. The plain fields have
    // no such protection.
    std::atomic<float> fSpeed{1.0f};
    bool bBeat = false;
    std::vector<int32_t> lstBars;
    int32_t nBeat = 500, nBar = 2000;
    int32_t nLoopBar = -1;
    int64_t llLoopEnd = 0;
    int64_t llResume = 0;
    std::vector<std::string> lstCalls;
};

// Keeps every block; Open fails when told to.
struct RecRender : CAudioRndBase
{
    RecRender() : CAudioRndBase(nullptr) {}
    // Counts failed attempts too, and the base class sees the format even when bFail makes the
    // call return -1.
    int32_t Open(const BVAudioInfo* p) override
    {
        ++nOpens;
        CAudioRndBase::Open(p);
        return bFail ? -1 : BV_OK;
    }
    // Copies the samples, so a recorded block does not depend on the caller's buffer. m_nLength is
    // in bytes: 4096 bytes become 2048 values, or 1024 stereo frames. The lock guards the list
    // against a reader on another thread that also takes mtx.
    int32_t Write(const BVAudioBlock* b) override
    {
        std::lock_guard<std::mutex> lk(mtx);
        const auto* p = (const int16_t*)b->m_pData;
        lstBlocks.push_back({b->m_llTime, std::vector<int16_t>(p, p + b->m_nLength / 2)});
        return BV_OK;
    }
    int32_t Flush() override
    {
        ++nFlushes;
        return BV_OK;
    }
    int32_t GetQueued() override { return nQueued; }
    struct Block
    {
        int64_t llTime;
        std::vector<int16_t> v;
    };
    std::mutex mtx;
    std::vector<Block> lstBlocks;
    std::atomic<int> nOpens{0};
    std::atomic<int> nFlushes{0};
    bool bFail = false;
    int32_t nQueued = 0;
};

// A track whose packets are frames of constant samples: packet i holds the
// left and right value; nSamples frames at 48 kHz per packet.
struct SynthTrack : CDavaAudioTrack
{
    // Each packet carries just 4 bytes, one left and one right sample, which DecodeNext expands to
    // a full frame. Times are in whole milliseconds, rounded down: with 1024 samples, packet 1 is
    // at 21 and packet 3 at 64. The 64-bit cast keeps the product from overflowing on long tracks.
    SynthTrack(int32_t nType, int32_t nFrames, int16_t l, int16_t r, int32_t nSamples = 1024)
        : m_nSamples(nSamples)
    {
        m_nType = nType;
        for (int32_t i = 0; i < nFrames; ++i) {
            std::lock_guard<std::mutex> lk(m_mtxPackets);
            Packet* p = NewPacket(4);
            memcpy(p->vData.data(), &l, 2);
            memcpy(p->vData.data() + 2, &r, 2);
            p->llTime = (int64_t)i * nSamples * 1000 / 48000;
        }
    }
    // Returns null at the end of the packets or when the track is not playing. NextPacket is
    // called before m_bPlay is tested, so a track that is off asks for its packet too. The result
    // points to the member m_sFrame, which the next call overwrites.
    BVAudioFrame* DecodeNext() override
    {
        const Packet* p = NextPacket();
        if (!p || m_bPlay != 1)
            return nullptr;
        int16_t l, r;
        memcpy(&l, p->vData.data(), 2);
        memcpy(&r, p->vData.data() + 2, 2);
        AVFrame* f = av_frame_alloc();
        f->nb_samples = m_nSamples;
        f->sample_rate = 48000;
        f->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&f->ch_layout, 2);
        // Allocates from the sample count, format and channel layout, so those must be set first.
        // S16 is interleaved, so both channels lie in data[0].
        av_frame_get_buffer(f, 32);
        auto* d = (int16_t*)f->data[0];
        for (int32_t i = 0; i < m_nSamples; ++i) {
            d[2 * i] = l;
            d[2 * i + 1] = r;
        }
        f->pts = p->llTime;
        m_sFrame.m_pFrame = f;
        m_sFrame.m_llTime = p->llTime;
        return &m_sFrame;
    }
    int32_t m_nSamples;
};

// The mixer over a RecRender (owned by the mixer once made).
struct TestMixer : CViewDavaAudio
{
    using CViewDavaAudio::CViewDavaAudio;
    // pRec is only a second pointer to the renderer the mixer owns, so it must not be deleted here
    // or used after the mixer drops it. bFailOpen is copied at this moment and has to be set
    // earlier to take effect.
    CAudioRndBase* MakeRenderer() override
    {
        pRec = new RecRender();
        pRec->bFail = bFailOpen;
        return pRec;
    }
    // Takes the mixer's lock because the mixer thread may be walking the track list.
    void AddTrack(CDavaAudioTrack* p)
    {
        std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
        m_lstTracks.emplace_back(p);
    }
    int32_t Builds() const { return m_nStretchBuilds.load(); }
    // The output made by the mixer thread, read under the mixer's lock.
    RecRender* Rec()
    {
        std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
        return pRec;
    }
    RecRender* pRec = nullptr;
    bool bFailOpen = false;
};

}  // namespace davaaudio
