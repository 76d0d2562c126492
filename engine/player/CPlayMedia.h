// Media feeder: turns one URL into packets on its thread "doZiri_Media".
// Drives a downloader, sniffs the first bytes to choose a source, feeds the
// bytes to it, re-opens the download where the source asks, pushes the
// packets into the player with a retry while it is full, and carries out
// seeks (inside the players' buffers when it can).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/player/CPlayBase.h"
#include "foundation/BVMutex.h"

class CDownHttpBase;
class CMediaEngn;
class CPlayerBase;
class CSourceBase;
struct BVDownData;

// What the first bytes of a media say about its container (BV_FORMAT_*);
// BV_FORMAT_FFMPEG for anything else. bFFmpegLocal: the switch that sends
// every non-http URL to the FFmpeg source unsniffed.
int32_t SniffMediaFormat(const uint8_t* pData, int32_t nLength, const std::string& strUrl, bool bFFmpegLocal);
// The main downloader is the parallel range downloader (CDownHttpOne): only
// for a cloud-drive link that is no ".m3u8" playlist and carries neither the
// SMB nor the cloud open-API flag.
bool UseRangeDownloader(const std::string& strUrl, bool bCloudDrive, bool bSmb, bool bCloudApi);

class CPlayMedia : public CPlayBase
{
public:
    CPlayMedia(CBaseInst* pInst, CPlayerBase* pPlayer, CMediaEngn* pEngn);
    // Requests the stop and joins the thread.
    ~CPlayMedia() override;
    // Requests the stop and joins the thread; the feeder stays for its owner to delete.
    void Close();

    virtual int32_t Open(const char* szUrl, int64_t llStatusStart, int64_t llStart);
    virtual int32_t Stop();
    int32_t OnData(BVDownData* pData) override;
    virtual uint32_t GetDownSpeed(int32_t nWindowMs);
    virtual int32_t GetAudioTrackCount();
    // The source's track count as it was when the source became ready.
    int32_t GetKnownAudioTracks() const { return m_nAudioTracks; }
    virtual int32_t GetAudioTrack();
    virtual int32_t SelectAudioTrack(int32_t nIndex);
    virtual int32_t QueryReserved();
    virtual int32_t PrepareStop();
    virtual int32_t OnMainData(BVDownData* pData);
    virtual int32_t OnSecondaryData(BVDownData* pData);
    virtual int32_t OnSourceReady(int32_t nFormat);
    virtual int32_t DoSeek();
    virtual int32_t ResetMedia(int64_t llTime);
    virtual int32_t PostRequest(const std::string& strUrl, int64_t llStart, int64_t llEnd, int32_t nType,
                                bool bSecondary, int64_t llTime);

    int32_t PushPacket(BVPacket* pPacket) override { return OnPacket(pPacket); }
    int32_t OnPacket(BVPacket* pPacket) override;
    int32_t DoWork() override;
    int32_t OnThreadStart() override;
    int32_t OnThreadEnd() override;

    bool IsSeekDone() const { return m_bSeekDone.load(); }
    void SetSeekDone(bool bDone) { m_bSeekDone = bDone; }
    int32_t GetFormat() const { return m_nFormat.load(); }
    std::string GetCurrentUrl();
    size_t GetRequestCount();
    // Tests: called on the feeder's thread when its source is ready, before
    // the format is announced (empty: none).
    static void SetReadyHook(std::function<void(CPlayMedia*)> fn);

    // Request types.
    static constexpr int32_t kReqDownload = 0;
    static constexpr int32_t kReqNewMedia = 1;
    static constexpr int32_t kReqContinue = 2;
    // An ended download is re-opened instead of reported after this idle time
    // (a link that expired while the player waited).
    static constexpr int32_t kIdleReopenMs = 300000;
    static constexpr int32_t kPushRetryMs = 2;
    static constexpr int32_t kHlsSecondaryRetries = 3;

    struct Request
    {
        std::string strUrl;
        int64_t llStart = 0;
        int64_t llEnd = 0;
        int64_t llTime = 0;
        int32_t nType = kReqDownload;
        bool bSecondary = false;
    };

private:
    bool IsActiveStatus() const { return BVStatusIsActive(GetInstStatus()); }
    CSourceBase* MakeSource(int32_t nFormat);
    void CreateMainDown(const std::string& strUrl);
    void DeleteSource();
    void SetSource(CSourceBase* pSource);
    void OpenFailed(int32_t nError);
    // Posts a download of the current URL from the parser's byte position.
    int32_t RequestFromParser(int64_t llTotal);
    int32_t FirstData(BVDownData* pData);
    int32_t HeaderReady(int32_t nRet, BVDownData* pData);
    int32_t TryFFmpeg(BVDownData* pData);
    // The MP4 source refused the file: the open fails at once.
    int32_t HeaderRefused();
    // Opens the FFmpeg source on a URL it reads by itself; a failure ends the open.
    int32_t OpenFFmpeg(const std::string& strUrl);
    void PushSeekMarks(int64_t llTime, bool bFullAudioFlush);
    std::string FormatName(int32_t nFormat) const;
    void RunReadyHook();

    CPlayerBase* m_pPlayer;
    CMediaEngn* m_pEngn;

    BVMutex m_mtxUrl;
    std::string m_strPendingUrl;
    std::string m_strCurrentUrl;
    std::string m_strRequestedUrl;
    std::atomic<bool> m_bPendingUrl{false};
    std::atomic<int64_t> m_llStart{0};
    int64_t m_llStatusStart = 0;

    BVMutex m_mtxRequest;
    std::vector<Request> m_vRequests;
    // Guards the downloader and source pointers against a Stop or a query
    // from another thread (the source is only swapped under it, never
    // deleted); the feeder's own thread reads them without it.
    BVMutex m_mtxDown;
    // Keeps the source while another thread calls into it and takes its lock
    // (a track choice); held with m_mtxDown, and first, when the source is
    // swapped. Lock order: this, the source's lock, the player's, m_mtxDown.
    BVMutex m_mtxSourceUse;
    CDownHttpBase* m_pMainDown = nullptr;
    bool m_bRangeDown = false;  // the main downloader is the parallel range downloader
    CDownHttpBase* m_pSecondDown = nullptr;
    CSourceBase* m_pSource = nullptr;

    std::atomic<int32_t> m_nLastResult{BV_ERR_NOTHANDLED};
    int64_t m_llParserPos = 0;
    std::atomic<bool> m_bTrackChanged{false};
    int32_t m_nSecondRetries = 0;
    std::atomic<int32_t> m_nLastDataTick{0};
    std::atomic<int32_t> m_nFormat{0};
    std::atomic<int32_t> m_nAudioTracks{0};
    std::atomic<int32_t> m_nAudioConfigs{0};
    std::atomic<int32_t> m_nVideoConfigs{0};
    // Set when the running request's downloader delivered any record.
    bool m_bGotRecord = false;
    bool m_bPartReady = false;  // counted once among the open's parts
    std::map<int32_t, std::string> m_mapFormatNames;
    std::atomic<bool> m_bSeekDone{false};
};
