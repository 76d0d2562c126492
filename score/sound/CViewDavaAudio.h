// The score's track mixer: an invisible child of the score page that loads
// the score's "audio" tracks, mixes one decoded frame of every playing track
// at a time into 48 kHz stereo 16-bit blocks on its own thread, applies the
// per-kind volumes, stretches the block in time at speeds other than 1, adds
// the metronome clicks and hands the block to its own SDL output, whose
// callback pulls the page's clock along with what was played.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/CViewDavaBase.h"
#include "engine/audio/CAudioRndBase.h"
#include "score/sound/CDavaAudioTrack.h"
#include "score/page/CViewDavaMainParts.h"

struct AVFrame;
class CBaseClock;
class CDownHttpMng;
class TDStretch;
struct BVDownTask;

// What the mixer reads of the score page and, through it, of the main view.
class IDavaAudioPage
{
public:
    virtual ~IDavaAudioPage() = default;
    // Playback speed factor, 1.0 = normal. Read by the mixer thread.
    virtual float GetSpeed() = 0;
    // The metronome switch. Read by the mixer thread.
    virtual bool IsBeatOn() = 0;
    // Copied at every load: bar starts (ms, ascending), beat and bar length (ms).
    virtual std::vector<int32_t> GetBarStarts() = 0;
    virtual int32_t GetBeatLength() = 0;
    virtual int32_t GetBarLength() = 0;
    // Loop-end bar (-1 or 0 = none) and its time in ms. Read by the mixer thread.
    virtual int32_t GetLoopEndBar() = 0;
    virtual int64_t GetLoopEndTime() = 0;
    // The page seeks all its players; then its image view scrolls to the time.
    virtual int32_t SeekAll(int64_t llMs, int32_t nKeepQueued) = 0;
    virtual void ScrollImageTo(int64_t llMs) = 0;
    // The main view's pending resume position (ms, 0 = none) and its clearing.
    virtual int64_t GetResumePosition() = 0;
    virtual void ClearResumePosition() = 0;
    // The main view's waiting view and the page's "viewTextDownload".
    virtual void ShowDownloadWait(bool bShow) = 0;
    // On the GUI thread (tick, play, seek, load): takes the values the mixer thread reads.
    virtual void Refresh() {}
};

class CViewDavaAudio : public CViewDavaBase, public IDavaMixer
{
public:
    explicit CViewDavaAudio(CViewInst* pInst);
    ~CViewDavaAudio() override;

    // The page and its clock (no instance); the renderer moves the clock.
    void SetPage(IDavaAudioPage* pPage, CBaseClock* pClock);
    // Lets the score page make the mixer for its "viewDavaAudio" child.
    static void Register();

    // The score page's view of the mixer.
    int32_t Seek(int64_t nMs) override { return Seek(nMs, 0); }
    bool TracksEnded() override { return m_bEnd.load() != 0; }
    int32_t PendingDownloads() override { return m_nPending.load(); }

    virtual int32_t Reserved0() { return 0; }
    // Mode 0..2: the first track of type 0..2; mode 3 or 4: the first track of
    // each given type (-1 = none); other modes: every track silent.
    virtual int32_t SelectTracks(int32_t nMode, int32_t nType1, int32_t nType2, int32_t nType3);
    virtual bool HasTrackType(int32_t nType);
    int32_t Play() override;
    // BV_ERR_NOTHANDLED without tracks (the page syncs its clock itself).
    virtual int32_t Seek(int64_t llMs, int32_t nKeepQueued);
    int32_t Pause() override;
    virtual int32_t MixLoop();
    virtual int32_t OpenOutput();
    virtual int32_t LoadClick(int32_t nClick, const char* szName);

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t DispatchInput(int32_t nKey, int32_t nValue) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    int32_t OnData(BVDownData* pData) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    // Loads the document's tracks; null only flushes the output.
    // BV_ERR_NOTHANDLED when the document has no "audio".
    int32_t SetJsonData(CJsonNode* pNode) override;

    // The load time bound reads the time through this (tests set their own).
    typedef int32_t (*TickFunc)();
    void SetTickSource(TickFunc fn) { m_fnTick = fn; }

    // One pass of the mixer loop (steps 3 to 10), under the mixer mutex.
    enum MixResult { kMixIdle = 0, kMixSent = 1, kMixEnd = 2 };
    int32_t MixOnce();

    // The local copy of a track or click: the download folder followed by
    // the URL's last part, or its MD5 when that part is not a safe file name.
    std::string LocalCopy(const std::string& strUrl) const;
    static bool SafeFileName(const std::string& strName);

    // A load that gets no answer in this time is given up and counted answered.
    static constexpr int32_t kLoadTimeoutMs = 60000;
    // An "http" body this small is an error page, not a track.
    static constexpr int32_t kMinTrackBytes = 32767;
    // Blocks the output holds before the mixer waits.
    static constexpr int32_t kMaxQueued = 10;
    // A block starting this close after a bar or beat start restarts its click
    // (or closer than its own length, when that is longer).
    static constexpr int32_t kClickWindowMs = 19;
    static constexpr int32_t kTargetSamples = 4096;
    static constexpr int32_t kMixBytes = 48000;
    static constexpr int32_t kStretchBytes = 32768;

    struct Click
    {
        std::vector<int16_t> vData;
        int32_t nLength = 0;  // bytes
        int32_t nOffset = 0;  // bytes played
    };

    CJsonNode* m_pAudio = nullptr;             // not owned
    std::atomic<uint8_t> m_bEnd{0};
    std::atomic<uint8_t> m_bFlushPending{0};
    // Written by the pane without the lock (0..100), read by the mixer thread.
    std::atomic<int32_t> m_nMusicVol{100};
    std::atomic<int32_t> m_nVoiceVol{100};
    std::atomic<int32_t> m_nGuvolVol{100};
    std::atomic<int32_t> m_nBeatVol{100};
    std::atomic<int32_t> m_nPending{0};
    std::vector<std::unique_ptr<CDavaAudioTrack>> m_lstTracks;
    std::vector<std::string> m_lstLoadNames;   // "name" of each queued entry of the current load
    // Guards the track list, the flags, the clicks, the stretcher and the output.
    std::recursive_mutex m_mtxMix;
    std::thread m_thMix;
    std::atomic<uint8_t> m_bStop{0};
    std::atomic<uint8_t> m_bPaused{0};
    BVAudioInfo m_sFormat;
    std::vector<int16_t> m_vMix;
    int32_t m_nMixLen = 0;                     // bytes
    int64_t m_llMixPos = 0;                    // ms
    BVAudioBlock m_sBlock;
    AVFrame* m_pTarget = nullptr;
    std::unique_ptr<CAudioRndBase> m_pRender;
    Click m_sClick0;                           // first beat of a bar
    Click m_sClick1;                           // other beats
    int32_t m_nBeatLen = 0;
    int32_t m_nBarLen = 0;
    std::vector<int32_t> m_lstBars;            // copied at load
    // The bar and beat start whose click last began (-1: none since load or seek).
    int64_t m_llClickBar = -1;
    int64_t m_llClickBeat = -1;
    float m_fTempo = 1.0f;
    std::unique_ptr<TDStretch> m_pStretch;
    std::vector<int16_t> m_vStretch;
    int32_t m_nStretchCap = 0;                 // bytes
    std::atomic<int32_t> m_nStretchBuilds{0};  // read by tests and the benchmark

protected:
    // The output device; tests and the benchmark give their own.
    virtual CAudioRndBase* MakeRenderer();
    CDownHttpMng* DownMng() const;
    void FreeOutput();
    void MixClick(Click& c, int16_t* pOut, int32_t nValues);
    // Answers for a previous load carry an older generation and are dropped.
    std::atomic<uint32_t> m_nLoadGen{0};
    std::atomic<uint8_t> m_bLoadsDone{0};      // the last answer came; the tick finishes up
    uint32_t m_nLoadStart = 0;                 // tick of the load, for its time bound
    uint8_t m_bClicksLoaded = 0;
    std::atomic<uint8_t> m_bOutputOk{0};  // written by the mixer thread and Play
    uint8_t m_bOutputTried = 0;
    std::condition_variable_any m_cvWake;      // a stalled loop waits here for Play or the end
    IDavaAudioPage* m_pPage = nullptr;         // not owned
    TickFunc m_fnTick = nullptr;
    int32_t Now() const { return m_fnTick ? m_fnTick() : GetTickMsNow(); }
    static int32_t GetTickMsNow();
    std::unique_ptr<IDavaAudioPage> m_pPageLink;  // the score page read through the interface
};
