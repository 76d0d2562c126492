/*
 * Wraps a libswresample context that is built on first use and kept while the input and output
 * descriptions stay the same. A call with a frame first compares both frames with the stored
 * descriptions, frees the context on a difference, builds it again if needed and then converts. A
 * call without input drains what the context still holds. The caller's nb_samples serves as
 * request and as result.
 */
#include "engine/audio/CFFMpegResample.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace {
// Stores a frame's channel layout, format and rate when they differ from the
// stored ones (channel count only for the layout): 1 changed, 0 same, -1 failed.
int Remember(const AVFrame* f, AVChannelLayout* pLayout, int32_t* pFormat, int32_t* pRate)
{
    if (f->ch_layout.nb_channels == pLayout->nb_channels && f->format == *pFormat && f->sample_rate == *pRate)
        return 0;
    av_channel_layout_uninit(pLayout);
    if (av_channel_layout_copy(pLayout, &f->ch_layout) < 0)
        return -1;
    *pFormat = f->format;
    *pRate = f->sample_rate;
    return 1;
}
}  // namespace

CFFMpegResample::CFFMpegResample(CBaseInst* pInst) : CBaseObject(pInst)
{
    SetName("CFFMpegResample");
}

CFFMpegResample::~CFFMpegResample()
{
    swr_free(&m_pCtx);
    av_channel_layout_uninit(&m_sInLayout);
    av_channel_layout_uninit(&m_sOutLayout);
}

int32_t CFFMpegResample::Reset()
{
    swr_free(&m_pCtx);
    return BV_OK;
}

int32_t CFFMpegResample::Resample(const AVFrame* pIn, AVFrame* pOut)
{
    if (!pOut)
        return BV_ERR_BADARG;
    // Read before the conversion, because nb_samples is overwritten with the number produced.
    int nWant = pOut->nb_samples;
    if (!pIn) {
        if (!m_pCtx)
            return BV_ERR_STATE;
        int n = swr_convert(m_pCtx, pOut->extended_data, nWant, nullptr, 0);
        if (n < 0)
            return BV_ERR_FAILED;
        pOut->nb_samples = n;
        return n > 0 ? BV_OK : BV_ERR_AGAIN;
    }

    // Both sides are remembered before either result is tested, so a change of input and output
    // together costs one rebuild.
    int nIn = Remember(pIn, &m_sInLayout, &m_nInFormat, &m_nInRate);
    int nOut = Remember(pOut, &m_sOutLayout, &m_nOutFormat, &m_nOutRate);
    if (nIn < 0 || nOut < 0)
        return BV_ERR_FAILED;
    bool bInChanged = nIn > 0, bOutChanged = nOut > 0;
    if (bInChanged || bOutChanged)
        swr_free(&m_pCtx);

    if (!m_pCtx) {
        if (swr_alloc_set_opts2(&m_pCtx, &m_sOutLayout, (AVSampleFormat)m_nOutFormat, m_nOutRate, &m_sInLayout,
                                (AVSampleFormat)m_nInFormat, m_nInRate, 0, nullptr) < 0 ||
            !m_pCtx || swr_init(m_pCtx) < 0) {
            // A context that failed to initialise must not stay: the formats are already
            // remembered, so the next frame would compare as unchanged and use it. With null it
            // builds again.
            swr_free(&m_pCtx);
            return BV_ERR_FAILED;
        }
        ++m_nBuilds;
    }
    int n = swr_convert(m_pCtx, pOut->extended_data, nWant, (const uint8_t**)pIn->extended_data, pIn->nb_samples);
    if (n < 0) {
        pOut->nb_samples = 0;
        return BV_ERR_FAILED;
    }
    pOut->nb_samples = n;
    return BV_OK;
}
