// The views' handle on the player engine: creates the engine's function table
// in host-driven rendering, forwards the views' commands, takes every engine
// event through the host callback, keeps the playback state views read, has
// the main view draw each rendered picture, and serves book videos from a
// local copy fetched in ranges through the download manager.
#pragma once

#include "engine/player/BVEngnOps.h"
#include "foundation/BVDefine.h"
#include "foundation/CDornJson.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CViewInst;
struct BVDownTask;

class CPlayEngn : public IBVData
{
public:
    explicit CPlayEngn(CViewInst* pInst);
    // Releases the engine first (Release), while every part of the facade stands.
    virtual ~CPlayEngn();

    CPlayEngn(const CPlayEngn&) = delete;
    CPlayEngn& operator=(const CPlayEngn&) = delete;

    // A finished range task from the download manager (a worker thread).
    int32_t OnData(BVDownData* pData) override;

    // Stops a range download and releases the engine, whose threads are
    // joined before it returns: no event reaches the facade afterwards. The
    // owner calls it before deleting the facade, outside its own locks, which
    // the engine's events take; a subclass that handles events calls it in its
    // own destructor. Later calls do nothing; the facade then answers BV_ERR_STATE.
    void Release();

    // Once; a second call answers 0 and changes nothing.
    virtual int32_t Init();
    // BV_ERR_STATE while a book video downloads. Start 0: book-video links are
    // resolved first; another start opens the URL as it is.
    virtual int32_t OpenUrl(const char* szUrl, int64_t nStart);
    virtual const char* GetVersionText() { return m_szVersion; }
    virtual int32_t AddListener(void* pListener);
    virtual int32_t RemoveListener(void* pListener);
    virtual int32_t InitWindow(void* pWindow, int32_t nValue, int32_t nWidth, int32_t nHeight, int32_t nFlag);
    virtual int32_t Play();
    virtual int32_t Pause();
    // A target of 0 or less seeks to 0; kept as the position at once.
    virtual int32_t Seek(int64_t nTarget);
    // Zeroes the kept times, cancels a range download, stops the engine.
    virtual int32_t Stop();
    virtual int64_t GetPos();
    virtual int32_t SetVolume(int32_t nVolume);
    virtual int32_t GetVolume();
    virtual int32_t CheckActive();
    virtual int32_t Reserved19();
    virtual int32_t GetParam(int32_t nId, int32_t nValue, void* pOut);
    // Id 98 (audio track) is also kept and applied again at the next format.
    virtual int32_t SetParam(int32_t nId, int32_t nValue, int32_t nValue2, void* pPtr);
    virtual bool IsPlayingOrPaused();
    virtual bool IsOpening();
    virtual bool IsPlaying();
    virtual bool IsPaused();
    // Every engine event, on the thread that delivers it.
    virtual int32_t OnEngineMessage(uint32_t nId, int32_t nA, int64_t nB, void* pPtr);
    // The URL to open: a local copy, the URL itself, or the local path while
    // its ranges download.
    virtual std::string OpenBookVideo(const std::string& strUrl);
    virtual int32_t FinishBookVideo();

    // Copies of the state other threads write, taken under the state lock.
    std::string GetCurrentUrl();
    std::string GetLinkText();
    int64_t GetDuration();
    int64_t GetPosition();
    int64_t GetBuffered();
    bool IsLive();
    bool IsBusy();
    // The open media's first frame was sound: it has no pictures.
    bool IsSoundOnly();
    int32_t GetDownSpeed();
    int32_t GetStatus() const { return m_nStatus; }
    bool IsDownloading();
    // Written by the lesson video view when a new picture size arrives.
    void SetPictureSize(int32_t nWidth, int32_t nHeight);
    void GetPictureSize(int32_t* pWidth, int32_t* pHeight);

    // Book videos of this size or more play from the network.
    static constexpr int64_t kMaxBookVideo = 16777216;
    // One range request of a book video.
    static constexpr int64_t kRangeSize = 4194304;
    static constexpr const char* kListFile = "bvBookVideo.json";
    static constexpr const char* kListQuery = "bjson.php?table=video_files";
    static constexpr const char* kLinkMark = "appvideo/";
    // Settings key of the client id of error reports ("Mac-" + version text by default).
    static constexpr const char* kClientIdKey = "client_id";

    // 1: at the end the main view skips its next tick; 0: the media plays again from 0.
    std::atomic<uint8_t> m_nCompleteMode{1};

    // The link the facade counts as current (a still picture shown in the video's place, too).
    void SetCurrentLink(const std::string& strLink)
    {
        std::lock_guard<std::mutex> lock(m_mtxDown);
        m_strCurLink = strLink;
    }

protected:
    static int32_t EngineCallback(void* pUser, uint32_t nId, int32_t nA, int64_t nB, void* pPtr);
    // Under the download mutex.
    void ReleaseRangesLocked();
    bool LoadBookList();

    CViewInst* m_pInst;
    BVEngnOps* m_pOps = nullptr;
    CPlayerMain* m_hPlayer = nullptr;
    uint32_t m_nVersion = 1;
    std::mutex m_mtxState;          // guards the URLs, live, busy, cancel and the times
    std::string m_strOpenUrl;       // the URL given to the last open, after resolution
    std::string m_strNewLink;
    bool m_bLive = false;
    bool m_bEndNotice = true;
    bool m_bBusy = true;            // from an open to its first picture
    bool m_bSoundOnly = false;      // the first frame since the open had no picture
    bool m_bCancel = false;         // set by Stop
    int64_t m_nDuration = 0, m_nPosition = 0, m_nBuffered = 0, m_nSeekTarget = 0;
    int32_t m_nDownSpeed = 0;
    std::atomic<int32_t> m_nAudioTrack{0};
    int32_t m_nOpenTime = 0;
    std::atomic<int32_t> m_nStatus{1};
    std::atomic<int32_t> m_nPicWidth{0}, m_nPicHeight{0};
    char m_szVersion[64] = {};
    CDornJson m_jsnList;            // the book-video list
    std::string m_strLocalPath;     // of the book video being resolved
    std::mutex m_mtxDown;           // guards the range lists, the count and the current link
    int32_t m_nRangeCount = 0;
    std::string m_strCurLink;
    struct Range
    {
        BVDownTask* pTask = nullptr;  // owned by the manager until it is delivered
        int64_t nStart = 0, nEnd = 0;
    };
    std::vector<BVDownTask*> m_lstFinished;
    std::vector<Range> m_lstStarted;
    std::vector<void*> m_lstListener;
};
