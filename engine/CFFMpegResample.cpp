/*
 * Converts audio frames to another sample format, rate or channel layout through one libswresample
 * context that is kept between calls. The caller sets up pOut with its format, buffers and room in
 * nb_samples, and gets the number of samples written back in that field. Passing a null input
 * drains what the context still holds.
 */
#include "engine/CFFMpegResample.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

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
    // swr_free also nulls m_pCtx, so the next call with input builds a new context even if the
    // formats are unchanged. Samples still held inside are dropped.
    swr_free(&m_pCtx);
    return BV_OK;
}

int32_t CFFMpegResample::Resample(const AVFrame* pIn, AVFrame* pOut)
{
    if (!pOut)
        return BV_ERR_BADARG;
    int nWant = pOut->nb_samples;
    if (!pIn) {
        if (!m_pCtx)
            return BV_ERR_STATE;
        int n = swr_convert(m_pCtx, pOut->extended_data, nWant, nullptr, 0);
        if (n < 0)
            return BV_ERR_FAILED;
        pOut->nb_samples = n;
        // Zero samples means the context is drained, reported as BV_ERR_AGAIN.
        return n > 0 ? BV_OK : BV_ERR_AGAIN;
    }

    bool bInChanged = pIn->ch_layout.nb_channels != m_sInLayout.nb_channels || pIn->format != m_nInFormat ||
                      pIn->sample_rate != m_nInRate;
    if (bInChanged) {
        av_channel_layout_uninit(&m_sInLayout);
        if (av_channel_layout_copy(&m_sInLayout, &pIn->ch_layout) < 0)
            return BV_ERR_FAILED;
        m_nInFormat = pIn->format;
        m_nInRate = pIn->sample_rate;
    }
    bool bOutChanged = pOut->ch_layout.nb_channels != m_sOutLayout.nb_channels || pOut->format != m_nOutFormat ||
                       pOut->sample_rate != m_nOutRate;
    if (bOutChanged) {
        av_channel_layout_uninit(&m_sOutLayout);
        if (av_channel_layout_copy(&m_sOutLayout, &pOut->ch_layout) < 0)
            return BV_ERR_FAILED;
        m_nOutFormat = pOut->format;
        m_nOutRate = pOut->sample_rate;
    }
    if (bInChanged || bOutChanged)
        swr_free(&m_pCtx);

    if (!m_pCtx) {
        if (swr_alloc_set_opts2(&m_pCtx, &m_sOutLayout, (AVSampleFormat)m_nOutFormat, m_nOutRate, &m_sInLayout,
                                (AVSampleFormat)m_nInFormat, m_nInRate, 0, nullptr) < 0 ||
            !m_pCtx || swr_init(m_pCtx) < 0) {
            swr_free(&m_pCtx);
            return BV_ERR_FAILED;
        }
        ++m_nBuilds;
    }
    // Output that does not fit stays in the context for later calls: 1024 samples from 44100 to
    // 48000 Hz make about 1114, so room for 1024 leaves some behind.
    int n = swr_convert(m_pCtx, pOut->extended_data, nWant, (const uint8_t**)pIn->extended_data, pIn->nb_samples);
    if (n < 0) {
        pOut->nb_samples = 0;
        return BV_ERR_FAILED;
    }
    pOut->nb_samples = n;
    return BV_OK;
}
