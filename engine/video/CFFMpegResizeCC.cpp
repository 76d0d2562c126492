/*
 * Scales and converts one FFmpeg picture into the planes of another, keeping a single swscale
 * context between calls. Convert checks both frames, rebuilds the context when a size or pixel
 * format differs from the last call, then scales the whole picture. The remembered geometry always
 * has to describe the context. No lock guards either, so one object must not convert on two
 * threads at once.
 */
#include "engine/video/CFFMpegResizeCC.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "foundation/BVDefine.h"

// Pictures this small are refused: the scaler's filters need a few pixels.
static const int kMinSide = 4;

CFFMpegResizeCC::CFFMpegResizeCC(CBaseInst* pInst) : CBaseObject(pInst)
{
    SetName("CFFMpegResizeCC");
}

CFFMpegResizeCC::~CFFMpegResizeCC()
{
    sws_freeContext(m_pSws);
}

int32_t CFFMpegResizeCC::Convert(AVFrame* pSrc, AVFrame* pDst)
{
    if (pSrc == nullptr || pDst == nullptr)
        return BV_ERR_BADARG;
    if (pSrc->width < kMinSide || pSrc->height < kMinSide || pDst->width < kMinSide || pDst->height < kMinSide)
        return BV_ERR_BADARG;
    if (pSrc->format < 0 || pDst->format < 0 || pSrc->data[0] == nullptr || pDst->data[0] == nullptr)
        return BV_ERR_BADARG;

    bool bChanged = false;
    if (pSrc->width != m_nSrcWidth || pSrc->height != m_nSrcHeight || pSrc->format != m_nSrcFormat) {
        m_nSrcWidth = pSrc->width;
        m_nSrcHeight = pSrc->height;
        m_nSrcFormat = pSrc->format;
        bChanged = true;
    }
    if (pDst->width != m_nDstWidth || pDst->height != m_nDstHeight || pDst->format != m_nDstFormat) {
        m_nDstWidth = pDst->width;
        m_nDstHeight = pDst->height;
        m_nDstFormat = pDst->format;
        bChanged = true;
    }
    // A null context also forces a rebuild, which covers the first call and one after a failure;
    // sws_freeContext accepts null.
    if (bChanged || m_pSws == nullptr) {
        sws_freeContext(m_pSws);
        m_pSws = sws_getContext(m_nSrcWidth, m_nSrcHeight, AVPixelFormat(m_nSrcFormat), m_nDstWidth, m_nDstHeight,
                                AVPixelFormat(m_nDstFormat), SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (m_pSws == nullptr) {
            // forget the geometry so the next call tries again
            m_nSrcFormat = m_nDstFormat = -1;
            return BV_ERR_FAILED;
        }
    }
    // Only the planes are written, so pDst must already own buffers for its stated size and
    // format.
    int nRows = sws_scale(m_pSws, pSrc->data, pSrc->linesize, 0, pSrc->height, pDst->data, pDst->linesize);
    return nRows <= 0 ? BV_ERR_FAILED : BV_OK;
}
