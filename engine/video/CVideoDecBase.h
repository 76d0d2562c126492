// Common base of the video decoders: the decoder interface, the decoder's
// copy of the stream information, plane uploads into GL textures and the
// Annex-B splitter.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/video/BVFrame.h"
#include "foundation/CBaseObject.h"
#include "media/containers/BVPacket.h"

// One NAL unit without its start code. m_pBuffer holds the 32-bit payload
// length (host order) followed by the payload; the receiver frees it (delete[]).
struct BVNalUnit
{
    int32_t m_nType = 0;
    int32_t m_nLength = 0;
    int64_t m_llPts = 0;
    uint8_t* m_pBuffer = nullptr;
};

class CVideoDecBase : public CBaseObject
{
public:
    explicit CVideoDecBase(CBaseInst* pInst);
    ~CVideoDecBase() override;

    CVideoDecBase(const CVideoDecBase&) = delete;
    CVideoDecBase& operator=(const CVideoDecBase&) = delete;

    // Streaming results: SendPacket 0 accepted, BV_ERR_AGAIN take output first,
    // BV_ERR_EOS drained. ReceiveFrame 0 a frame, BV_ERR_AGAIN nothing now (or a
    // frame below llMinPts dropped, its pts written), BV_ERR_EOS no more.
    // BV_ERR_STATE before a successful Open.
    virtual int32_t Open(const BVVideoInfo* pInfo, int32_t nThreads);
    virtual int32_t SendPacket(BVPacket* pPacket);
    virtual int32_t ReceiveFrame(BVFrame* pFrame, int64_t llMinPts);
    virtual int32_t Flush();
    virtual int32_t ReleaseFrame(BVFrame* pFrame);
    virtual int32_t UploadFrame(BVFrame* pFrame);
    virtual BVVideoInfo* GetStreamInfo();
    // Uploads one plane into texture uTex (on the GL thread): 2 bytes per
    // pixel as RG8, 4 as RGBA, anything else as one 8-bit channel.
    virtual void UploadPlane(uint32_t uTex, const uint8_t* pData, int32_t nWidth, int32_t nHeight, int32_t nStride,
                             int32_t nBytesPerPixel);
    // Appends the unit [pStart, pEnd), which begins with a start code.
    virtual void AddNalUnit(std::vector<BVNalUnit>& list, const uint8_t* pStart, const uint8_t* pEnd);

    // The texture upload that the decoders and the renderer share.
    static void UploadTexture(uint32_t uTex, const uint8_t* pData, int32_t nWidth, int32_t nHeight, int32_t nStride,
                              int32_t nBytesPerPixel);

    // Splits an Annex-B packet into its NAL units, each stamped with its pts.
    std::vector<BVNalUnit> SplitAnnexB(const BVPacket* pPacket);

protected:
    // Counts pictures handed out and not yet given back (status record).
    void CountHeldFrame(int32_t nDelta);

    BVVideoInfo m_videoInfo;
};
