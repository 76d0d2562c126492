// Media source over the FLV demultiplexer: announces the streams, passes
// tags to the sink, seeks through the keyframe index and scans local files
// that lack one on the fill-seek thread.
#pragma once

#include "media/CBFlvFile.h"
#include "media/CSourceBase.h"

class CSourceFlv : public CSourceBase
{
public:
    CSourceFlv(CBaseInst* pInst, IBVData* pSink);
    ~CSourceFlv() override;

    int32_t OpenHeader(const uint8_t* pData, int32_t nLength, int64_t* pBytePos) override;
    int32_t FillData(BVDownData* pData) override;
    int64_t Seek(int64_t llMs) override;
    int32_t SetReadPos(int64_t llBytePos) override;
    int64_t GetBytePos(int64_t llMs) override;
    int32_t LoadIndex(CBaseFile* pFile) override;
    int32_t SaveIndex(CBaseFile* pFile) override;
    int32_t FillSeek() override;

    // The demuxer's callback.
    virtual int32_t OnDemuxPacket(BVFlvTag* pTag);

    CBFlvFile* GetDemuxer() { return m_pDemux; }

private:
    static int32_t DemuxCallback(void* pUser, BVFlvTag* pTag);
    static bool IsLocalUrl(const std::string& strUrl);
    static int32_t AudioCodec(int32_t nSoundFormat);   // BV_CODEC_*, 0 for none taken here

    CBFlvFile* m_pDemux = nullptr;
    std::atomic<bool> m_bEnded{false};
};
