// FFmpeg picture helpers shared by the snapshot, the decoders and the views.
#pragma once

#include <cstdint>

#include "foundation/CBaseObject.h"

struct AVFrame;

class CFFMpegVideoEnc : public CBaseObject
{
public:
    explicit CFFMpegVideoEnc(CBaseInst* pInst);
    ~CFFMpegVideoEnc() override;

    // A new frame of that size and libavutil pixel format; with nAlign > 0
    // its buffers are allocated with that alignment. Null on failure.
    virtual AVFrame* NewFrame(int32_t nWidth, int32_t nHeight, int32_t nFormat, int32_t nAlign);
};
