// One track of an MP4 file: its boxes, sample description and codec
// configuration, sample tables turned into timed samples, and the samples of
// the current movie fragment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/containers/CBMp4Base.h"

class CBMp4File;
class CBaseFile;

class CBMp4Trck : public CBMp4Base
{
public:
    explicit CBMp4Trck(CBMp4File* pFile);
    ~CBMp4Trck() override;

    int ParseBox(BVMp4Box* pBox) override;
    virtual int Parse(BVMp4Box* pBox);
    virtual int BuildSamples();
    // Answers the end of the last sample handed out relative to the block,
    // BV_MP4_NOTFOUND without fragment samples, BV_MP4_REFUSED when the
    // callback refused one (it is offered again on the next call).
    virtual int64_t DeliverFragment(uint8_t* pData, int64_t llLength, int64_t llFilePos);
    virtual int LoadIndex(CBaseFile* pFile);
    virtual int SaveIndex(CBaseFile* pFile);
    virtual void ClearTables();
    virtual int ComputeRotation();
    virtual int ParseEsds(const uint8_t* pData, int64_t llLength);
    virtual int64_t ReadDescrLength(const uint8_t* pData, int64_t llLength, int* pCount);
    virtual int ParseEsDescriptor(const uint8_t* pData, int64_t llLength);
    virtual int ParseDecoderConfig(const uint8_t* pData, int64_t llLength);
    virtual int ParseSlConfig(int nFlag, int64_t llLength);

    // Index record without the samples (the file stores those).
    void SaveRecord(std::string& out) const;
    bool LoadRecord(BVMp4Reader& in);
    bool FragmentDone() const { return m_nFragNext >= m_vecSamples.size(); }

    struct Edit
    {
        int64_t m_llSegment;
        int64_t m_llMediaTime;
        int32_t m_nRate;
    };

    CBMp4File* m_pFile;
    int32_t m_nType = 0;
    int32_t m_nTrackId = 0;
    uint32_t m_nEntryCode = 0;
    uint32_t m_nTimescale = 1000;
    int64_t m_llTrackDuration = 0;
    int64_t m_llMediaDuration = 0;
    int32_t m_nEditMediaTime = 0;
    int32_t m_anMatrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    int32_t m_nRotation = 0;
    std::vector<uint8_t> m_vecConfig;
    std::vector<uint8_t> m_vecStartCodes;
    int32_t m_nWidth = 0, m_nHeight = 0;
    int32_t m_nSampleRate = 0, m_nChannels = 0, m_nSampleSize = 0;

    std::vector<Edit> m_vecEdits;
    std::vector<std::pair<uint32_t, uint32_t>> m_vecStts;   // count, delta
    std::vector<uint32_t> m_vecStss;
    std::vector<std::pair<uint32_t, int32_t>> m_vecCtts;    // count, offset
    struct Stsc
    {
        uint32_t m_nFirstChunk, m_nPerChunk, m_nDesc;
    };
    std::vector<Stsc> m_vecStsc;
    std::vector<uint32_t> m_vecStsz;
    std::vector<uint64_t> m_vecStco;

    std::vector<BVMp4Sample> m_vecSamples;   // decode order

    uint32_t m_nTrexDesc = 0, m_nTrexDuration = 0, m_nTrexSize = 0, m_nTrexFlags = 0;
    int64_t m_llBaseOffset = 0;
    uint32_t m_nTfhdDesc = 0, m_nTfhdDuration = 0, m_nTfhdSize = 0, m_nTfhdFlags = 0;
    int64_t m_llFragTime = 0;   // ms

private:
    void ParseSampleEntry(const uint8_t* pEntry, int64_t llSize, int64_t llFilePos);
    void ParseChildren(const uint8_t* pData, int64_t llLength, int64_t llFilePos);
    void BuildStartCodes(const uint8_t* p, int64_t n, bool hevc);
    int ParseTrun(BVMp4Reader& r, uint32_t flags, int version);

    size_t m_nFragNext = 0;
    int64_t m_llFragDecode = 0;      // running decode time, media units
    int64_t m_llFragDataEnd = -1;    // end of the previous trun's data
};
