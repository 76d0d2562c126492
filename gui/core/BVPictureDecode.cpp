/*
 * Turns the bytes of an encoded picture into tightly packed RGBA rows. The codec is picked from a
 * file name, the decoder yields one frame, and a converter scales it and changes its format in a
 * single step. The pixels are then copied out, so the result holds no FFmpeg memory, and both
 * frames are freed whether or not the conversion worked.
 */
#include "gui/core/BVPictureDecode.h"

#include "engine/video/CFFMpegResizeCC.h"
#include "engine/video/CVideoDecFFMpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstring>

int32_t BVPictureCodecOf(const std::string& strName)
{
    // The last dot counts and so does the case: "a.b.png" is PNG, while "a.PNG" or a name without
    // a dot is taken as JPEG.
    size_t nDot = strName.rfind('.');
    std::string strExt = nDot == std::string::npos ? std::string() : strName.substr(nDot);
    return strExt == ".webp" ? AV_CODEC_ID_WEBP : strExt == ".png" ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
}

bool BVDecodePicture(const uint8_t* pData, int32_t nSize, int32_t nCodec, BVPicture* pOut,
                     const std::function<void(int32_t, int32_t, int32_t*, int32_t*)>& fnSize, int32_t* pWidth,
                     int32_t* pHeight)
{
    if (pData == nullptr || nSize <= 0 || pOut == nullptr)
        return false;
    CVideoDecFFMpeg dec(nullptr);
    AVFrame* pSrc = dec.DecodePicture(pData, nSize, nCodec);
    if (pSrc == nullptr)
        return false;
    // Full-range planar formats are read as the plain ones with full range.
    switch (pSrc->format) {
    case AV_PIX_FMT_YUVJ420P: pSrc->format = AV_PIX_FMT_YUV420P; pSrc->color_range = AVCOL_RANGE_JPEG; break;
    case AV_PIX_FMT_YUVJ422P: pSrc->format = AV_PIX_FMT_YUV422P; pSrc->color_range = AVCOL_RANGE_JPEG; break;
    case AV_PIX_FMT_YUVJ444P: pSrc->format = AV_PIX_FMT_YUV444P; pSrc->color_range = AVCOL_RANGE_JPEG; break;
    default: break;
    }
    if (pWidth != nullptr)
        *pWidth = pSrc->width;
    if (pHeight != nullptr)
        *pHeight = pSrc->height;
    int32_t nDecW = pSrc->width, nDecH = pSrc->height;
    if (fnSize)
        fnSize(pSrc->width, pSrc->height, &nDecW, &nDecH);
    // A picture is only ever scaled down: for a 400 x 300 source, a wish of 800 x 0 becomes 400 x
    // 1.
    nDecW = std::max(1, std::min(nDecW, (int32_t)pSrc->width));
    nDecH = std::max(1, std::min(nDecH, (int32_t)pSrc->height));

    AVFrame* pDst = av_frame_alloc();
    bool bOk = false;
    if (pDst != nullptr) {
        pDst->width = nDecW;
        pDst->height = nDecH;
        pDst->format = AV_PIX_FMT_RGBA;
        CFFMpegResizeCC cc(nullptr);
        bOk = av_frame_get_buffer(pDst, 32) == 0 && cc.Convert(pSrc, pDst) == 0;
    }
    if (bOk) {
        pOut->nWidth = pDst->width;
        pOut->nHeight = pDst->height;
        pOut->nStride = pDst->width * 4;
        pOut->lstPixels.resize((size_t)pOut->nStride * pDst->height);
        // FFmpeg may pad its rows, so linesize[0] can exceed nStride; copying row by row drops the
        // padding.
        for (int y = 0; y < pDst->height; ++y)
            std::memcpy(&pOut->lstPixels[(size_t)y * pOut->nStride], pDst->data[0] + (size_t)y * pDst->linesize[0],
                        (size_t)pOut->nStride);
    }
    av_frame_free(&pDst);
    av_frame_free(&pSrc);
    return bOk;
}
