// Media source for MP4, QuickTime and fragmented MP4: wraps the own demuxer,
// announces the first video and audio stream and passes every sample straight
// to the sink as a packet.
#pragma once

#include <atomic>

#include "media/containers/CSourceBase.h"

class CBMp4File;
struct BVMp4Sample;

class CSourceMp4 : public CSourceBase
{
public:
    CSourceMp4(CBaseInst* pInst, IBVData* pSink);
    ~CSourceMp4() override;

    int32_t OpenHeader(const uint8_t* pData, int32_t nLength, int64_t* pBytePos) override;
    int32_t FillData(BVDownData* pData) override;
    int64_t Seek(int64_t llMs) override;
    int32_t SetReadPos(int64_t llBytePos) override;
    int64_t GetBytePos(int64_t llMs) override;
    int32_t GetAudioTrackCount() override;
    int32_t GetAudioTrack() override;
    int32_t SelectAudioTrack(int32_t nIndex) override;
    int32_t LoadIndex(CBaseFile* pFile) override;
    int32_t SaveIndex(CBaseFile* pFile) override;

    virtual int32_t AnnounceStreams();
    virtual int32_t OnSample(BVMp4Sample* pSample);

    CBMp4File* GetDemuxer() const { return m_pMp4; }
    // Length of the whole resource, when its download knows it: bounds what
    // the sample tables may claim, as a local file's size does.
    void SetFileSize(int64_t llSize) { m_llFileSize = llSize; }

private:
    void CreateDemuxer();
    static int SampleThunk(void* pUser, BVMp4Sample* pSample);

    CBMp4File* m_pMp4 = nullptr;
    int64_t m_llFileSize = 0;
    std::atomic<int32_t> m_nAudioCount{0};
    std::atomic<int32_t> m_nAudioTrack{0};
    bool m_bPendingSeek = false;
    int64_t m_llPendingSeek = 0;
};
