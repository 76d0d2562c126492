/*
 * Decodes audio packets with libavcodec. Open has to come first: it copies the stream description,
 * picks a decoder and builds m_pCtx, without which the other calls return BV_ERR_STATE. SendPacket
 * then feeds compressed data and ReceiveFrame takes decoded frames out, each through one FFmpeg
 * object that is allocated on first use and reused until destruction. Flush drops what the decoder
 * holds, so that sending can start again elsewhere in the stream.
 */
#include "engine/audio/CAudioDecFFMpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <cstring>

#include "foundation/CBaseInst.h"
#include "foundation/CPlayStatus.h"

namespace {
// A codec not listed falls back to AAC. BV_CODEC_FFMPEG takes the id from the container's stream;
// without a stream the result is NONE, which makes Open fail.
AVCodecID DecoderFor(const BVAudioInfo* pInfo)
{
    switch (pInfo->m_nCodec) {
    case BV_CODEC_MP3:
        return AV_CODEC_ID_MP3;
    case BV_CODEC_AC3:
        return AV_CODEC_ID_AC3;
    case BV_CODEC_EAC3:
        return AV_CODEC_ID_EAC3;
    case BV_CODEC_FLAC:
        return AV_CODEC_ID_FLAC;
    case BV_CODEC_OPUS:
        return AV_CODEC_ID_OPUS;
    case BV_CODEC_DTS:
        return AV_CODEC_ID_DTS;
    case BV_CODEC_FFMPEG:
        return pInfo->m_pStream ? pInfo->m_pStream->codecpar->codec_id : AV_CODEC_ID_NONE;
    default:
        return AV_CODEC_ID_AAC;
    }
}
}  // namespace

CAudioDecFFMpeg::CAudioDecFFMpeg(CBaseInst* pInst) : CAudioDecBase(pInst)
{
    SetName("CAudioDecFFMpeg");
    av_log_set_level(AV_LOG_ERROR);
}

CAudioDecFFMpeg::~CAudioDecFFMpeg()
{
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pFrame);
    avcodec_free_context(&m_pCtx);
}

int32_t CAudioDecFFMpeg::Open(const BVAudioInfo* pInfo)
{
    if (!pInfo)
        return BV_ERR_BADARG;
    if (pInfo->m_nCodec != BV_CODEC_FFMPEG) {
        if (pInfo->m_nSampleRate <= 0 || pInfo->m_nChannels <= 0)
            return BV_ERR_BADARG;
        if (pInfo->m_nConfigLen < 0 || pInfo->m_nConfigLen > kMaxConfigLen ||
            (pInfo->m_nConfigLen > 0 && !pInfo->m_pConfig))
            return BV_ERR_BADARG;
    }
    avcodec_free_context(&m_pCtx);
    // Stays false if a later step fails. m_pCtx may then exist without being opened, and Flush
    // checks this flag before touching its buffers.
    m_bOpened = false;
    CopyInfo(pInfo);

    AVCodecID id = DecoderFor(&m_sInfo);
    const AVCodec* pCodec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (!pCodec)
        return BV_ERR_FAILED;
    m_pCtx = avcodec_alloc_context3(pCodec);
    if (!m_pCtx)
        return BV_ERR_FAILED;
    if (m_sInfo.m_nCodec == BV_CODEC_FFMPEG) {
        if (avcodec_parameters_to_context(m_pCtx, m_sInfo.m_pStream->codecpar) < 0)
            return BV_ERR_FAILED;
    } else {
        m_pCtx->sample_rate = m_sInfo.m_nSampleRate;
        av_channel_layout_uninit(&m_pCtx->ch_layout);
        av_channel_layout_default(&m_pCtx->ch_layout, m_sInfo.m_nChannels);
        m_pCtx->bits_per_coded_sample = m_sInfo.m_nBitsPerSample;
        if (m_sInfo.m_nConfigLen > 0) {
            // FFmpeg requires zeroed padding after the configuration, not counted in
            // extradata_size. The memory must come from its own allocator because
            // avcodec_free_context releases it.
            m_pCtx->extradata = (uint8_t*)av_mallocz((size_t)m_sInfo.m_nConfigLen + AV_INPUT_BUFFER_PADDING_SIZE);
            if (!m_pCtx->extradata)
                return BV_ERR_FAILED;
            memcpy(m_pCtx->extradata, m_sInfo.m_pConfig, (size_t)m_sInfo.m_nConfigLen);
            m_pCtx->extradata_size = m_sInfo.m_nConfigLen;
        }
    }
    // Packet times are milliseconds; frames come back in the same unit.
    m_pCtx->pkt_timebase = AVRational{1, 1000};
    if (avcodec_open2(m_pCtx, pCodec, nullptr) < 0)
        return BV_ERR_FAILED;
    m_bOpened = true;
    return BV_OK;
}

int32_t CAudioDecFFMpeg::SendPacket(const BVPacket* pPacket)
{
    if (!m_pCtx)
        return BV_ERR_STATE;
    if (!pPacket)
        return BV_ERR_BADARG;
    if (!m_pPacket && !(m_pPacket = av_packet_alloc()))
        return BV_ERR_FAILED;
    av_packet_unref(m_pPacket);
    m_pPacket->pts = pPacket->m_llPts;
    m_pPacket->dts = pPacket->m_llPts;
    // The packet borrows the caller's bytes for this one call, and the pointer is cleared right
    // after it. An empty packet goes in as null and 0, which tells libavcodec to drain; after that
    // it takes no more packets until a flush.
    m_pPacket->data = pPacket->m_nLength > 0 ? pPacket->m_pData : nullptr;
    m_pPacket->size = m_pPacket->data ? pPacket->m_nLength : 0;
    m_pPacket->flags = pPacket->m_uFlags ? AV_PKT_FLAG_KEY : 0;
    int ret = avcodec_send_packet(m_pCtx, m_pPacket);
    m_pPacket->data = nullptr;
    m_pPacket->size = 0;
    // The packet was not taken: receive frames first, then send the same one again.
    if (ret == AVERROR(EAGAIN))
        return BV_ERR_AGAIN;
    if (ret == AVERROR_EOF)
        return BV_ERR_EOS;
    return BV_OK;
}

int32_t CAudioDecFFMpeg::ReceiveFrame(BVAudioFrame* pFrame)
{
    if (!m_pCtx)
        return BV_ERR_STATE;
    if (!pFrame)
        return BV_ERR_BADARG;
    if (!m_pFrame && !(m_pFrame = av_frame_alloc()))
        return BV_ERR_FAILED;
    if (avcodec_receive_frame(m_pCtx, m_pFrame) != 0)
        return BV_ERR_FAILED;
    // The clone gives the receiver its own reference, so m_pFrame can be reused at once. The plane
    // pointers set below point into that clone and last only as long as it does.
    AVFrame* pRef = av_frame_clone(m_pFrame);
    av_frame_unref(m_pFrame);
    if (!pRef)
        return BV_ERR_FAILED;
    pFrame->m_pData[0] = pRef->data[0];
    pFrame->m_pData[1] = pRef->data[1];
    pFrame->m_nLineSize[0] = pRef->linesize[0];
    pFrame->m_nLineSize[1] = pRef->linesize[1];
    // Without a pts the decoder's own estimate is used, and without either the time is 0.
    int64_t pts = pRef->pts != AV_NOPTS_VALUE ? pRef->pts : pRef->best_effort_timestamp;
    pFrame->m_llTime = pts == AV_NOPTS_VALUE ? 0 : pts;
    pFrame->m_nFormat = pRef->format;
    pFrame->m_pFrame = pRef;
    pFrame->m_pDecoder = this;
    if (m_pBaseInst)
        ++m_pBaseInst->GetPlayStatus()->m_nDecodedAudio;
    return BV_OK;
}

int32_t CAudioDecFFMpeg::Flush()
{
    if (!m_pCtx)
        return BV_ERR_STATE;
    if (m_bOpened)
        avcodec_flush_buffers(m_pCtx);
    return BV_OK;
}
