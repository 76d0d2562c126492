// MP4 / QuickTime / fragmented MP4 demuxer fed with byte blocks: finds and
// parses the moov box (fetching a large trailing one with parallel ranged
// requests), keeps one sample list in file order and hands out every sample
// whose bytes have arrived, seeks by time, and saves or reloads its index.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/BVMutex.h"
#include "media/containers/CBMp4Base.h"

class CBMp4Trck;
class CBaseFile;
class CBaseInst;
class CDornJson;
class CJsonNode;

// Answers 0 to take the sample; anything else refuses it.
typedef int (*BVMp4SampleFunc)(void* pUser, BVMp4Sample* pSample);

class CBMp4File : public CBMp4Base
{
public:
    CBMp4File();
    ~CBMp4File() override;

    int ParseBox(BVMp4Box* pBox) override;
    virtual int SetCallback(void* pUser, BVMp4SampleFunc fnSample);
    virtual int SetUrl(const char* pUrl);
    // The instance whose proxy the parallel index fetch uses (may be null).
    void SetInstance(CBaseInst* pInst) { m_pInst = pInst; }
    virtual int OpenHeader(const uint8_t* pData, int32_t nLength, int64_t* pBytePos);
    virtual int64_t FeedData(int64_t llFilePos, const uint8_t* pData, int32_t nLength);
    virtual int64_t Seek(int64_t llMs);
    virtual int SetReadPos(int64_t llBytePos);
    virtual int64_t GetBytePos(int64_t llMs);
    virtual int64_t GetSeekTime();
    virtual int64_t GetSeekKeyTime();
    virtual int LoadIndex(CBaseFile* pFile);
    virtual int SaveIndex(CBaseFile* pFile);
    virtual int OnSample(BVMp4Sample* pSample);
    virtual int AppendData(const uint8_t* pData, int32_t nLength);
    virtual int FindBox(BVMp4Box* pBox, const uint8_t* pData, int64_t llLength, uint32_t nType, int64_t llFilePos);
    virtual int64_t DeliverSamples(uint8_t* pData, int64_t llLength, int64_t llFilePos);
    virtual int64_t ParseFragments(uint8_t* pData, int64_t llLength);
    virtual int DumpBox(BVMp4Box* pBox, CDornJson* pDoc, CJsonNode* pNode);
    virtual int Close();
    virtual int ClearSamples();
    virtual void DownloadThread();

    // Size of the whole resource when known (0: unknown); it bounds what the
    // sample tables may claim.
    void SetFileSize(int64_t llSize) { m_llFileSize = llSize > 0 ? llSize : 0; }
    // Asked by the tracks before they allocate: a plain track's sample count
    // (durationMs: its media duration), or a fragment run's count beside the
    // samples the track already holds. False marks the file damaged.
    bool AcceptSamples(uint64_t llCount, int64_t llDurationMs);
    bool AcceptRunSamples(uint64_t llCount, uint64_t llHeld);
    bool IsDamaged() const { return m_bDamaged; }

    // Selects the i-th audio track; rebuilds the play list when asked.
    // -1 when i is already selected and the play list is not empty, or no such track.
    int SelectAudio(int32_t nIndex, bool bRebuild);

    // The index written by SaveIndex, as bytes (SaveIndex writes these).
    std::string IndexBytes() const;
    int LoadIndexBytes(const uint8_t* pData, int64_t llLength);

    const std::vector<CBMp4Trck*>& GetTracks() const { return m_vecTracks; }
    CBMp4Trck* FindTrack(int32_t nTrackId) const;
    const std::vector<BVMp4Sample>& GetSamples() const { return m_vecSamples; }
    size_t GetPendingCount() const { return m_vecPlay.size() - m_nPlayHead; }
    bool IsFragmented() const { return m_bFragmented; }
    bool IsHeaderDone() const { return m_pMoov != nullptr || m_bIndexLoaded; }
    int64_t GetDuration() const { return m_llDuration; }
    BVMp4Box* GetMoov() const { return m_pMoov; }
    int32_t GetRangeCount() const { return m_nRanges; }
    int64_t GetFirstPartSize() const { return m_llFirstPart; }

    // Read by the tracks.
    uint32_t m_nTimescale = 1000;
    int32_t m_anMatrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    bool m_bKeepAsStored = false;
    bool m_bRelativeFragTime = false;
    int64_t m_llFirstFragTime = -1;
    int64_t m_llMoofPos = 0;

private:
    int ParseMoov(BVMp4Box* pFound, int64_t llBufOffset);
    int FetchMoov(int64_t llPos, int64_t llSize, int64_t* pBytePos);
    void BuildPlayList(int64_t llFromOffset);
    void DropFront(int64_t llBytes);
    void ResetBuffer(int64_t llFilePos);
    void StopDownloads();
    void DeleteRanges();
    void DeleteTracks();
    int ParseSidx(BVMp4Box* pBox);
    CBMp4Trck* FindOrAddTrack(int32_t nTrackId);
    // Sum of the trun counts in a moof's (or traf's) children.
    uint64_t CountRunSamples(const uint8_t* pData, int64_t llLength, int nDepth);
    // False (and the file damaged) when a complete fragment in the block
    // claims more samples than its moof and mdat have bytes.
    bool FragmentsFit(const uint8_t* pData, int64_t llLength);

    void* m_pUser = nullptr;
    BVMp4SampleFunc m_fnSample = nullptr;
    std::string m_strUrl;
    std::string m_strHost;
    CBaseInst* m_pInst = nullptr;
    bool m_bHttp = false;

    bool m_bFragmented = false;
    bool m_bIndexLoaded = false;
    int64_t m_llDuration = 0;
    bool m_bDurationMs = false;
    uint32_t m_nSequence = 0;
    int64_t m_llFirstMoofPos = -1;

    int32_t m_nAudioIndex = -1;
    int32_t m_nAudioTrackId = 0;

    BVMp4Box* m_pMoov = nullptr;
    BVMp4Box* m_pMoof = nullptr;
    int64_t m_llMoofEnd = 0;      // end of the open fragment's mdat
    BVMp4Box* m_pMdat = nullptr;

    uint8_t* m_pBuf = nullptr;
    int64_t m_llBufCap = 0;
    int64_t m_llBufLen = 0;
    int64_t m_llBufPos = 0;

    bool m_bSkipToKey = false;
    int64_t m_llSeekTime = 0;
    int64_t m_llSeekKeyTime = 0;

    std::vector<CBMp4Trck*> m_vecTracks;
    std::vector<CBMp4Trck*> m_vecFragTracks;
    std::vector<BVMp4Sample> m_vecSamples;   // by offset
    std::vector<BVMp4Sample*> m_vecPlay;
    size_t m_nPlayHead = 0;

    struct SidxEntry
    {
        uint32_t m_nRefType, m_nSize, m_nDuration, m_nSap, m_nSapType, m_nSapDelta;
    };
    int64_t m_llSidxEarliest = 0;
    int64_t m_llSidxFirstOffset = 0;
    std::vector<SidxEntry> m_vecSidx;
    // Duration of a fragmented file whose header gives none: the segment
    // index, else the end of the last fragment of a local file (ms; 0 unknown).
    int64_t FragmentedDuration();
    int64_t ScanFragmentEnd(const std::string& strPath);

    std::vector<std::thread> m_vecThreads;
    std::vector<BVMp4Range*> m_vecPending;
    std::vector<BVMp4Range*> m_vecFinished;
    BVMutex m_mtxRange;
    int32_t m_nRanges = 0;
    int64_t m_llFirstPart = 0;
    std::atomic<bool> m_bStopDown{false};
    std::atomic<int32_t> m_nFailedRanges{0};

    // Sample budget: every sample needs at least one byte of the file, and
    // the runs of one fragment (or of a moov) one byte of that box.
    int64_t m_llFileSize = 0;
    uint64_t m_llSampleTotal = 0;
    int64_t m_llBoxBudget = -1;   // -1: no box being parsed
    bool m_bDamaged = false;

    BVRecursiveMutex m_mtxBuf;
};
