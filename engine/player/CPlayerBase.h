// The player that the command thread drives: maps the URL's scheme, makes a
// media engine per open (the previous one closes in the background), routes
// the feeders' packets to the video and audio players it creates on demand,
// and serves the render worker with pictures while reporting position.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "foundation/BVDefine.h"
#include "foundation/BVMutex.h"
#include "foundation/CBaseObject.h"

class CMediaEngn;
class CPlayAudio;
class CPlayBase;
class CPlayRendv;
class CPlayStatus;
class CPlayVideo;

class CPlayerBase : public CBaseObject, public IBVData
{
public:
    explicit CPlayerBase(CBaseInst* pInst);
    ~CPlayerBase() override;

    // Unbinds the render worker, deletes the engines (joining their feeders)
    // and then the players they feed. The feeders and players call this
    // object's virtual operations from their threads, so every subclass calls
    // it in its own destructor, while the whole object still stands. Runs once.
    void Shutdown();

    virtual int32_t Open(const char* szUrl, int64_t llStatusStart, int64_t llStart);
    virtual int32_t Seek();
    virtual int32_t Play();
    virtual int32_t Reserved6() { return 0; }
    virtual int32_t Stop();
    int32_t OnPacket(BVPacket* pPacket) override;
    virtual bool CanTake(bool bVideo, bool bAudio);
    int32_t ReleaseFrame(BVFrameRequest* pReq) override;
    int32_t GetFrame(BVFrameRequest* pReq) override;
    virtual uint32_t GetDownSpeed(int32_t nWindowMs);
    virtual int32_t GetAudioTrackCount();
    virtual int32_t GetAudioTrack();
    virtual int32_t SelectAudioTrack(int32_t nIndex);
    virtual CPlayBase* GetVideoPlayer();
    virtual CPlayBase* GetAudioPlayer();
    virtual CPlayRendv* GetRenderWorker();
    virtual bool IsFull();

    CMediaEngn* GetEngine() const { return m_pEngn; }
    // Takes the one format announcement of the current open for this feeder;
    // false when it went out already or the feeder's engine has been replaced.
    bool ClaimFormat(const void* pFeeder);
    // A feeder of the current open knows its streams now.
    void PartReady(const void* pFeeder);
    // A feeder of the current open knows its source's audio tracks now.
    void AudioTracksKnown(const void* pFeeder);
    size_t GetClosingCount();

    // With this many engines still closing an open is refused; from
    // kClosingWait on it first gives them kClosingWaitMs.
    static constexpr size_t kClosingRefuse = 9;
    static constexpr size_t kClosingWait = 3;
    static constexpr int32_t kClosingWaitMs = 500;
    static constexpr int32_t kReportMs = 301;
    static constexpr int32_t kLiveReportMs = 501;
    // Seek target that restarts a resumed live stream from fresh data.
    static constexpr int64_t kLiveRestartMs = 1000;

protected:
    bool FromClosingEngine(const void* pOwner) const;

    // Guards packet routing, opening and the closing list. Lock order: a
    // feeder's work lock, its source's lock, then this one, then the players'
    // work and list locks and the feeders' downloader locks (packets travel
    // that way); neither a running feeder's work lock, a source's lock nor the
    // render worker's is ever taken under it.
    BVRecursiveMutex m_mtxPlayer;
    CPlayStatus* m_pStatus;
    CMediaEngn* m_pEngn = nullptr;
    std::atomic<CPlayVideo*> m_pVideo{nullptr};
    CPlayRendv* m_pRendv = nullptr;
    std::atomic<CPlayAudio*> m_pAudio{nullptr};
    int64_t m_llLastPos = -1;
    std::atomic<int32_t> m_nLastReport{0};
    std::list<CMediaEngn*> m_lstClosing;
    // Answers of the try-lock queries while an open holds the mutex.
    std::atomic<uint32_t> m_nLastSpeed{0};
    std::atomic<int32_t> m_nLastTrack{0};
    // Read without the lock: the views ask for it while they draw a picture,
    // inside the host's callback, where no engine lock may be waited for.
    std::atomic<int32_t> m_nTrackCount{0};
};

class CPlayerFile : public CPlayerBase
{
public:
    explicit CPlayerFile(CBaseInst* pInst);
    ~CPlayerFile() override;
};
