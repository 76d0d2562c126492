/*
 * Allocates an FFmpeg picture frame, sets its size and format and, on request, its buffers.
 */
#include "engine/CFFMpegVideoEnc.h"

extern "C" {
#include <libavutil/frame.h>
}

CFFMpegVideoEnc::CFFMpegVideoEnc(CBaseInst* pInst) : CBaseObject(pInst)
{
    SetName("CFFMpegVideoEnc");
}

CFFMpegVideoEnc::~CFFMpegVideoEnc() = default;

AVFrame* CFFMpegVideoEnc::NewFrame(int32_t nWidth, int32_t nHeight, int32_t nFormat, int32_t nAlign)
{
    AVFrame* pFrame = av_frame_alloc();
    if (pFrame == nullptr)
        return nullptr;
    pFrame->width = nWidth;
    pFrame->height = nHeight;
    pFrame->format = nFormat;
    // av_frame_free also nulls pFrame, so a failed buffer allocation returns null.
    if (nAlign > 0 && av_frame_get_buffer(pFrame, nAlign) < 0)
        av_frame_free(&pFrame);
    return pFrame;
}
