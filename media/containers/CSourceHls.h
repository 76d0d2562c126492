// Media source for HLS playlists: parses the playlist, follows the first
// variant of a master playlist, fetches segments on up to four item workers,
// decrypts AES-128 segments and pushes the segment bytes in order into an
// inner MPEG-TS or MP4 source. Refreshes live playlists, seeks by segment
// start and can save what it plays as a local playlist "index.m3u8".
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/BVMutex.h"
#include "media/net/BVDownData.h"
#include "media/net/CDownDataHls.h"
#include "media/containers/CSourceBase.h"

class CAes128Dec;
class CDownHttpBase;

// One #EXTINF entry.
struct BVHlsSegment
{
    int32_t nIndex = 0;
    int32_t nDuration = 0;      // ms
    int64_t llStart = 0;        // ms from the start of the playlist text
    int32_t nDiscont = 0;
    int64_t llRangeLen = 0;     // #EXT-X-BYTERANGE, 0 and 0 when absent
    int64_t llRangeOff = 0;
    CAes128Dec* pKey = nullptr; // null: clear
    uint8_t szIv[16] = {};      // IV of this segment's CBC stream
    std::string strUri;
};

class CSourceHls : public CSourceBase
{
public:
    static constexpr int32_t kMaxWorkers = 4;
    static constexpr int32_t kPiece = 0x100000;          // bytes per hand-over to the inner source
    static constexpr int32_t kDecryptBuffer = 0x400000;
    static constexpr int32_t kPlaylistStart = 0x40000;
    static constexpr int32_t kMaxPlaylist = 0x1000000;   // beyond this a playlist is refused
    static constexpr int32_t kMinRefreshMs = 1000;       // floor of the live refresh interval

    CSourceHls(CBaseInst* pInst, IBVData* pSink);
    ~CSourceHls() override;

    int32_t FillData(BVDownData* pData) override;
    int32_t SetStop(bool bStop) override;
    int64_t Seek(int64_t llMs) override;
    int64_t GetListEnd() override;
    uint32_t GetSpeed(int32_t nWindowMs) override;
    int32_t IsLive() override;
    int32_t PullNext(std::string* pUrl, void** ppChannel, int32_t* pKind) override;
    int32_t PullState() override;

    int32_t OnPacket(BVPacket* pPacket) override;
    virtual std::string GetNextUrl();
    virtual std::string GetFullUrl(const char* pUri);
    virtual int32_t ProcessItems();
    virtual int32_t Parse(const char* pText, int32_t nLength);
    virtual std::string ResolveUrl(const char* pUri);
    virtual int32_t SaveSegment(BVHlsItem* pItem);
    virtual int32_t WritePlaylist();
    virtual void ClearSegments();

    // The owner's stop test: key fetches end when it answers true.
    void SetStopQuery(std::function<bool()> fnStopping) { m_fnStopping = std::move(fnStopping); }

    const std::string& GetPlaylistUrl() const { return m_strListUrl; }
    const std::string& GetBaseUrl() const { return m_strBaseUrl; }
    int32_t GetTargetDuration() const { return m_nTargetDuration; }
    int32_t GetMediaSequence() const { return m_nMediaSequence; }
    int32_t GetCurrentIndex() const { return m_nCurIndex; }
    bool IsEndList() const { return m_bEndList != 0; }
    CSourceBase* GetInner() const { return m_pInner; }
    std::vector<BVHlsSegment> GetSegments();
    std::vector<int32_t> GetPendingIndexes();
    // Item workers busy with a fetch right now (on the feeding thread).
    int32_t GetFetchingCount();
    size_t GetKeyCount() const { return m_lstKey.size(); }
    CAes128Dec* GetKey(size_t n) const { return n < m_lstKey.size() ? m_lstKey[n] : nullptr; }

protected:
    // Makes the inner source: 0 MPEG-TS, 1 MP4.
    virtual CSourceBase* MakeInner(int32_t nKind);

private:
    void SetListUrl(const std::string& strUrl);
    int32_t ParseLines(const char* pText, int32_t nLength);
    void LoadKeys();
    CDownDataHls* NewWorker();
    BVHlsItem* TakeFreeItem();
    bool IsKnownItem(BVHlsItem* pItem);
    // Hands plain bytes to the inner source (made on the first bytes); true
    // when they went to its header parser (the caller then pauses, unlocked).
    bool FeedInner(const uint8_t* pData, int32_t nSize, int64_t llPos);
    // ProcessItems under the playlist and items mutexes.
    int32_t ProcessLocked(bool& bPause);
    // A segment is on its way: dispatched and not yet handed on to its end.
    bool AnyItemInFlight();
    bool KeyFetchStopped();
    const BVHlsSegment* FindSegment(int32_t nIndex);
    bool SaveActive();

    std::string m_strListUrl;
    std::string m_strBaseUrl;
    std::string m_strInitUri;
    std::string m_strSegUrl;
    std::string m_strKeyMethod;

    BVRecursiveMutex m_mtxList;
    std::vector<BVHlsSegment*> m_lstSeg;
    std::vector<BVHlsSegment*> m_lstPending;
    std::vector<CAes128Dec*> m_lstKey;

    CAes128Dec* m_pCurKey = nullptr;
    BVDownData m_dDecrypt;
    uint8_t* m_pDecrypt = nullptr;

    void* m_pMainDown = nullptr;
    CSourceBase* m_pInner = nullptr;
    bool m_bInnerOpen = false;  // its header parser accepted the first bytes
    std::function<bool()> m_fnStopping;

    std::vector<uint8_t> m_vecList;
    int64_t m_llListExpect = 0;

    int32_t m_nVersion = 0;
    int32_t m_nTargetDuration = 0;
    int32_t m_nMediaSequence = 0;
    std::string m_strVariant;

    uint8_t m_bEndList = 0;
    uint8_t m_bInitSeg = 0;
    uint8_t m_bRefresh = 1;
    uint8_t m_bEnded = 0;
    int32_t m_nParseTime = 0;
    int32_t m_nRefreshTime = 0;   // tick of the last refresh request
    bool m_bRefreshAsked = false;
    int32_t m_nInnerKind = 0;
    int64_t m_llSegStart = 0;

    std::vector<CDownDataHls*> m_lstWorker;
    bool m_bClosingHls = false;

    BVRecursiveMutex m_mtxItems;
    std::vector<BVHlsItem*> m_lstDone;
    std::vector<BVHlsItem*> m_lstFree;
    struct SavedSeg
    {
        int32_t nDuration;
        std::string strName;
    };
    std::vector<SavedSeg> m_lstSaved;
    BVDownData m_dRaw;

    int32_t m_nCurIndex = 0;
    int32_t m_nSeekIndex = 0;
    int32_t m_nGeneration = 0;  // seeks so far (items mutex): items of an older one are stale
    int64_t m_llSeekMs = 0;
    bool m_bHasSeek = false;

    // Saving: plain bytes of the item being fed and the names used so far.
    std::string m_strSaveBuf;
    bool m_bSaveStarted = false;
};
