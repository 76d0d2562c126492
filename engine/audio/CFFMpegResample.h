// Converts decoded audio frames to the output layout, format and rate on
// libswresample. Layouts are compared by channel count only.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "foundation/BVDefine.h"
#include "foundation/CBaseObject.h"

struct AVFrame;
struct SwrContext;

class CFFMpegResample : public CBaseObject
{
public:
    explicit CFFMpegResample(CBaseInst* pInst);
    ~CFFMpegResample() override;

    // pOut carries the wanted layout, format and rate and, in nb_samples, the
    // most samples wanted (its buffers must hold them); on return nb_samples
    // is the number produced. A null pIn takes what the context still holds
    // (BV_ERR_AGAIN when nothing, BV_ERR_STATE without a context).
    virtual int32_t Resample(const AVFrame* pIn, AVFrame* pOut);
    virtual int32_t Reset();

    // Conversion contexts built so far.
    int32_t GetBuildCount() const { return m_nBuilds; }

private:
    SwrContext* m_pCtx = nullptr;
    AVChannelLayout m_sInLayout{};
    int32_t m_nInFormat = -1;
    int32_t m_nInRate = 0;
    AVChannelLayout m_sOutLayout{};
    int32_t m_nOutFormat = -1;
    int32_t m_nOutRate = 0;
    int32_t m_nBuilds = 0;
};
