// FFmpeg picture helpers shared by the snapshot, the decoders, the
// thumbnails and the views: JPEG encoding, frames, JPEG-to-thumbnail.
#pragma once

#include <cstdint>

#include "foundation/CBaseObject.h"

struct AVFrame;
struct AVPacket;

// Thumbnail request and answer.
struct BVThumbInfo
{
    uint8_t* m_pData = nullptr;   // the JPEG thumbnail (new[]; the caller delete[]s it)
    int32_t m_nLength = 0;
    int32_t m_nJpeg = 0;          // 1 when the file starts FF D8
    int32_t m_nWidth = 0;         // wanted thumbnail size, or the picture size from EXIF
    int32_t m_nHeight = 0;
    int32_t m_nRotation = 0;      // 0, 90, 180, 270
    AVFrame** m_ppFrameOut = nullptr;  // set: receives the finished YUVJ420P frame
};

class CFFMpegVideoEnc : public CBaseObject
{
public:
    explicit CFFMpegVideoEnc(CBaseInst* pInst);
    ~CFFMpegVideoEnc() override;

    // One picture with libavcodec encoder nCodecId into a new packet (*ppPacket,
    // the caller frees it): 0, BV_ERR_BADARG, BV_ERR_FAILED.
    virtual int32_t EncodeFrame(AVFrame* pFrame, int32_t nCodecId, AVPacket** ppPacket);
    // MJPEG at nWidth x nHeight when both are positive, else at the frame's size.
    virtual int32_t EncodeJpeg(AVFrame* pFrame, int32_t nWidth, int32_t nHeight, AVPacket** ppPacket);
    // MakeThumbnail over the whole file's bytes.
    virtual int32_t ReencodeFile(const char* pPath, BVThumbInfo* pInfo);
    // JPEG bytes to a JPEG thumbnail of pInfo's size, turned by its rotation:
    // the thumbnail's length (bytes in pInfo), 0 when nothing was made.
    virtual int32_t MakeThumbnail(const uint8_t* pData, int32_t nSize, BVThumbInfo* pInfo);
    // A new frame of that size and libavutil pixel format; with nAlign > 0
    // its buffers are allocated with that alignment. Null on failure.
    virtual AVFrame* NewFrame(int32_t nWidth, int32_t nHeight, int32_t nFormat, int32_t nAlign);

    // pSrc turned clockwise by 90, 180 or (any other value) 270 degrees into a
    // new YUVJ420P frame; null on failure. pSrc stays the caller's.
    AVFrame* Rotate(AVFrame* pSrc, int32_t nRotation);
    // The YUVJ420P thumbnail of pSrc at nWidth x nHeight: bars (luma 32,
    // chroma 128) when the source is wider than 2:1 or narrower than 4:3,
    // else the source cropped to the target's aspect (bCrop) or stretched.
    // bRoundUp rounds a narrow window's width up to 16, else down.
    AVFrame* FitPicture(AVFrame* pSrc, int32_t nWidth, int32_t nHeight, bool bCrop, bool bRoundUp);
    // Copies an encoded packet into pInfo; answers the length.
    static int32_t StorePacket(AVPacket* pPacket, BVThumbInfo* pInfo);
};
