// Codec configuration of one stream: avcC / hvcC records with their
// parameter sets, AAC AudioSpecificConfig and ADTS headers. Keeps every
// parameter set in start-code form so decoders can take Annex B bytes.
#pragma once

#include <cstdint>
#include <vector>

// Turns raw configuration records and parameter sets into public fields that callers read
// directly. H.264 and HEVC sets go into tables ordered by id, because a slice names its PPS and a
// PPS names its SPS. A slice header can therefore be read after the sets it depends on, not
// before, and GetAnnexB draws on the same tables. One pair of picture size fields serves both
// video codecs, while the AAC fields stand apart from the video state.
struct BVBitStream;

class CAVDataHead
{
public:
    // One parameter set: the unit behind 00 00 00 01 plus the fields read.
    struct AvcSps
    {
        std::vector<uint8_t> m_vecUnit;
        int32_t m_nProfile = 0, m_nConstraint = 0, m_nLevel = 0, m_nId = 0;
        // These defaults are what H.264 infers when the SPS does not code the fields, as in
        // Baseline and Main profile: 4:2:0 with 8 bits.
        int32_t m_nChromaFormat = 1, m_nSeparatePlanes = 0, m_nBitDepthLuma = 8, m_nBitDepthChroma = 8;
        int32_t m_nLog2MaxFrameNum = 0, m_nPocType = 0, m_nLog2MaxPocLsb = 0, m_nMaxRefFrames = 0;
        // Map units are macroblock rows of a frame when m_nFrameMbsOnly is 1 and of a field when
        // it is 0. A 1080-line picture has 68 or 34 units; both give 1088 coded lines, and
        // cropping removes 8.
        int32_t m_nWidthMbs = 0, m_nHeightMapUnits = 0, m_nFrameMbsOnly = 1;
        int32_t m_nCropLeft = 0, m_nCropRight = 0, m_nCropTop = 0, m_nCropBottom = 0;
        int32_t m_nWidth = 0, m_nHeight = 0;
        int32_t m_nSarNum = 0, m_nSarDen = 0;
        // 5 and 2 are the standard's codes for "unspecified", so a stream without this information
        // reads the same as one that says so.
        int32_t m_nVideoFormat = 5, m_nFullRange = 0, m_nPrimaries = 2, m_nTransfer = 2, m_nMatrix = 2;
        // H.264 ticks count fields: the frame rate is time scale / (2 * units), so 50 and 1 mean
        // 25 fps. Test for 0 before dividing.
        uint32_t m_nUnitsInTick = 0, m_nTimeScale = 0;
        int32_t m_nFixedFrameRate = 0;
    };
    struct AvcPps
    {
        std::vector<uint8_t> m_vecUnit;
        int32_t m_nId = 0, m_nSpsId = 0;
    };
    struct HevcPtl
    {
        // HEVC levels are coded as 30 times the level number (4.1 is 123), H.264 levels mostly as
        // 10 times (4.1 is 41), so the two cannot be compared directly.
        int32_t m_nProfileSpace = 0, m_nTier = 0, m_nProfileIdc = 0, m_nLevelIdc = 0;
        uint32_t m_nCompat = 0;
    };
    struct HevcVps
    {
        std::vector<uint8_t> m_vecUnit;
        int32_t m_nId = 0, m_nMaxLayers = 0, m_nMaxSubLayers = 0;
        int32_t m_nMaxLayerId = 0, m_nNumLayerSets = 0;
        HevcPtl m_stPtl;
        uint32_t m_nUnitsInTick = 0, m_nTimeScale = 0;
    };
    struct HevcSps
    {
        std::vector<uint8_t> m_vecUnit;
        int32_t m_nVpsId = 0, m_nId = 0, m_nMaxSubLayers = 0;
        HevcPtl m_stPtl;
        int32_t m_nChromaFormat = 1, m_nSeparatePlanes = 0;
        // The coded size is a multiple of the smallest coding block: with 16-pixel blocks, 1080
        // lines are coded as 1088 and the conformance window cuts 8.
        int32_t m_nCodedWidth = 0, m_nCodedHeight = 0, m_nWidth = 0, m_nHeight = 0;
        int32_t m_nBitDepthLuma = 8, m_nBitDepthChroma = 8, m_nLog2MaxPocLsb = 0;
        int32_t m_nLog2MinCb = 0, m_nLog2MaxCb = 0;
        int32_t m_nNumShortTermSets = 0, m_nLongTermPresent = 0, m_nNumLongTerm = 0;
        int32_t m_nTemporalMvp = 0, m_nSao = 0, m_nAmp = 0, m_nPcm = 0;
        int32_t m_nSarNum = 0, m_nSarDen = 0;
        int32_t m_nVideoFormat = 5, m_nFullRange = 0, m_nPrimaries = 2, m_nTransfer = 2, m_nMatrix = 2;
        uint32_t m_nUnitsInTick = 0, m_nTimeScale = 0;
        // A set predicted from an earlier one codes one entry per picture of that set plus one, so
        // its end cannot be found without this count: 4 pictures mean 5 entries.
        std::vector<int32_t> m_vecDeltaPocs;   // pictures per short-term set
    };
    struct HevcPps
    {
        std::vector<uint8_t> m_vecUnit;
        int32_t m_nId = 0, m_nSpsId = 0;
        // m_nExtraBits is the number of slice header bits to skip before the slice type; a wrong
        // count shifts every field after them.
        int32_t m_nDependentSlices = 0, m_nOutputFlag = 0, m_nExtraBits = 0, m_nSignHiding = 0;
        int32_t m_nCabacInit = 0, m_nRefIdxL0 = 0, m_nRefIdxL1 = 0, m_nInitQp = 26;
        int32_t m_nTiles = 0, m_nEntropySync = 0, m_nTileCols = 1, m_nTileRows = 1;
        int32_t m_nDeblockControl = 0, m_nDeblockDisabled = 0;
    };
    // Leading fields of the last slice segment header read; list
    // modification and weight tables are not kept.
    struct HevcSlice
    {
        // The address has as many bits as the picture's block count needs, hence the need for the
        // SPS: 1920x1080 in 64-pixel blocks is 30 * 17 = 510 blocks, so 9 bits.
        int32_t m_nNalType = 0, m_nFirst = 0, m_nPpsId = 0, m_nDependent = 0, m_nAddress = 0;
        int32_t m_nSliceType = 0, m_nPocLsb = 0, m_nTemporalMvp = 0, m_nSaoLuma = 0, m_nSaoChroma = 0;
        int32_t m_nRefIdxL0 = 0, m_nRefIdxL1 = 0;
    };
    struct HevcArray
    {
        uint16_t m_nType = 0;
        int32_t m_nComplete = 0;
        // The pointers own nothing: changing or reallocating m_vecConfig invalidates them, and a
        // copied object's pointers still refer to the source's buffer.
        std::vector<std::pair<int32_t, const uint8_t*>> m_vecUnits;   // into m_vecConfig
    };

    CAVDataHead();
    virtual ~CAVDataHead();

    int ParseHevcConfig(const uint8_t* data, int32_t length, bool bSkipGeneral = false);
    int ParseHevcVps(const uint8_t* unit, int32_t length);
    int ParseHevcSps(const uint8_t* unit, int32_t length);
    int ParseHevcPps(const uint8_t* unit, int32_t length);
    // 1 when read against the stored PPS and SPS, -1 otherwise.
    int ParseHevcSlice(const uint8_t* unit, int32_t length);
    int ParseAvcConfig(const uint8_t* data, int32_t length);
    int ParseAvcSps(const uint8_t* unit, int32_t length);
    int ParseAvcPps(const uint8_t* unit, int32_t length);
    int ParseAacConfig(const uint8_t* data, int32_t length);
    // The ADTS length field has 13 bits and counts the header too: 200 payload bytes behind a
    // 7-byte header are coded as 207, and 8184 is the largest payload that fits.
    int MakeAdtsHeader(uint8_t* out, int32_t outLength, int32_t sampleRate, int32_t channels, int32_t payloadLength);
    // No length is passed, so the caller must make sure a whole header is present.
    void ParseAdtsHeader(const uint8_t* header, int32_t* pSampleRate, int32_t* pChannels);

    // The stored parameter sets in id order (H.264: SPS then PPS; HEVC:
    // VPS, SPS, PPS), each behind a start code: the decoders' Annex B config.
    std::vector<uint8_t> GetAnnexB() const;

    // Last configuration record given.
    std::vector<uint8_t> m_vecConfig;

    // hvcC header
    int32_t m_nHvcVersion = 0, m_nHvcProfileSpace = 0, m_nHvcTier = 0, m_nHvcProfileIdc = 0;
    uint32_t m_nHvcCompat = 0;
    int32_t m_nHvcProgressive = 0, m_nHvcInterlaced = 0, m_nHvcNonPacked = 0, m_nHvcFrameOnly = 0;
    uint64_t m_nHvcConstraints = 0;
    int32_t m_nHvcLevelIdc = 0, m_nHvcMinSpatialSeg = 0, m_nHvcParallelism = 0, m_nHvcChromaFormat = 0;
    // In hvcC the average frame rate counts frames per 256 seconds, so 25 fps is 6400, and 0 means
    // unspecified.
    int32_t m_nHvcBitDepthLuma = 0, m_nHvcBitDepthChroma = 0, m_nHvcAvgFrameRate = 0, m_nHvcConstFrameRate = 0;
    // Records code the NAL length size minus one: a stored 3 means 4-byte lengths.
    int32_t m_nHvcTemporalLayers = 0, m_nHvcTemporalNested = 0, m_nNalLengthSize = 4;
    std::vector<HevcArray> m_vecHvcArrays;
    HevcSlice m_stSlice;

    std::vector<HevcVps> m_vecHevcVps;   // by id, 0..15
    std::vector<HevcSps> m_vecHevcSps;   // by id, 0..15
    std::vector<HevcPps> m_vecHevcPps;   // by id, 0..63
    std::vector<AvcSps> m_vecAvcSps;     // by id, 0..31
    std::vector<AvcPps> m_vecAvcPps;     // by id, 0..254
    std::vector<std::vector<uint8_t>> m_vecAvcSpsExt;

    // avcC header
    int32_t m_nAvcVersion = 0, m_nAvcProfile = 0, m_nAvcCompat = 0, m_nAvcLevel = 0;
    int32_t m_nAvcChromaFormat = 0, m_nAvcBitDepthLuma = 0, m_nAvcBitDepthChroma = 0;

    static const uint8_t kStartCode[4];

    // Picture size after cropping, from the last SPS read.
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;

    // AudioSpecificConfig
    int32_t m_nAacObjectType = 0, m_nAacSampleIndex = 0, m_nAacSampleRateCore = 0;
    // The configuration is a code, not a count: 7 stands for 8 channels, and 0 means a program
    // config element describes the layout.
    int32_t m_nAacChannelConfig = 0, m_nAacChannelCount = 0;
    int32_t m_nAacSbr = 0, m_nAacExtSampleIndex = 0, m_nAacExtSampleRate = 0, m_nAacExtObjectType = 0, m_nAacPs = 0;
    struct AacPce
    {
        int32_t m_nTag = 0, m_nObjectType = 0, m_nSampleIndex = 0;
        int32_t m_nFront = 0, m_nSide = 0, m_nBack = 0, m_nLfe = 0, m_nData = 0, m_nCoupling = 0;
        std::vector<int32_t> m_vecFront, m_vecSide, m_vecBack, m_vecLfe, m_vecData, m_vecCoupling;
        // -1 can mean "not given" because 0 is a valid element number.
        int32_t m_nMonoMix = -1, m_nStereoMix = -1, m_nMatrixMix = -1;
        std::vector<uint8_t> m_vecComment;
    } m_stPce;
    int32_t m_nAudioProfileLevel = 0;
    int32_t m_nSampleRate = 0;
    int32_t m_nChannels = 0;

private:
    static void StoreUnit(std::vector<uint8_t>& out, const uint8_t* unit, int32_t length);
    // When sub-layers exist, their presence flags are padded to eight 2-bit entries, which must be
    // consumed before the sub-layer data.
    static bool ReadHevcPtl(BVBitStream* bs, int maxSubLayersMinus1, HevcPtl* ptl);
    static bool ReadHevcHrd(BVBitStream* bs, bool common, int maxSubLayersMinus1);
    static bool ReadAvcHrd(BVBitStream* bs);
    void ReadAacPce(BVBitStream* bs);
};
