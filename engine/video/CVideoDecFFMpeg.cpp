/*
 * Decodes video packets with libavcodec and turns the pictures into GL textures. A successful Open
 * must come first; packets then go in through SendPacket and pictures come out of ReceiveFrame as
 * counted references, which UploadFrame or ReleaseFrame gives back. The pending packet times link
 * the two sides: sending notes them, receiving takes them to stamp pictures, and Open and Flush
 * empty them. The last FFmpeg log message is shared by the whole process behind a mutex.
 * DecodePicture stands apart, with a codec context of its own and none of the stream's state.
 */
#include "engine/video/CVideoDecFFMpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/video/CFFMpegResizeCC.h"
#include "engine/video/CFFMpegVideoEnc.h"
#include "foundation/BVLog.h"
#include "foundation/BVMutex.h"
#include "foundation/BVUtilTime.h"

namespace {

// More than the decoder can hold back (reorder depth plus frame threads).
const size_t kMaxPendingTimes = 64;

BVMutex g_logMutex;
std::string g_strLastLog;

// FFmpeg may log from its own decoding threads: format into a buffer of the
// calling thread, then keep only the last message.
void FFmpegLogCallback(void* pAvcl, int nLevel, const char* pFmt, va_list vl)
{
    // FFmpeg hands a custom callback messages of every level, so the filter has to be here. Larger
    // numbers are less severe: AV_LOG_INFO (32) lies above AV_LOG_WARNING (24) and is dropped.
    if (nLevel > AV_LOG_WARNING)
        return;
    thread_local char szLine[4096];
    // av_log_format_line keeps here whether the next text starts a new line, so the value must
    // outlive the call and be separate for each thread.
    static thread_local int nPrefix = 1;
    szLine[0] = 0;
    av_log_format_line(pAvcl, nLevel, pFmt, vl, szLine, sizeof(szLine), &nPrefix);
    size_t n = std::strlen(szLine);
    if (n == 0)
        return;
    szLine[n - 1] = 0;
    std::lock_guard<BVMutex> lock(g_logMutex);
    g_strLastLog = szLine;
}

// Null means there is no decoder: an unknown codec, a libavcodec built without it, or
// BV_CODEC_FFMPEG without stream parameters. Open relies on that last check when it reads
// codecpar.
const AVCodec* FindVideoDecoder(const BVVideoInfo* pInfo)
{
    switch (pInfo->m_nCodec) {
    case BV_CODEC_MPEG4:
        return avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    case BV_CODEC_H264:
        return avcodec_find_decoder(AV_CODEC_ID_H264);
    case BV_CODEC_HEVC:
        return avcodec_find_decoder(AV_CODEC_ID_HEVC);
    case BV_CODEC_AV1: {
        // the native AV1 decoder only drives hardware; dav1d decodes in software
        const AVCodec* pCodec = avcodec_find_decoder_by_name("libdav1d");
        return pCodec != nullptr ? pCodec : avcodec_find_decoder(AV_CODEC_ID_AV1);
    }
    case BV_CODEC_FFMPEG:
        if (pInfo->m_pStream == nullptr || pInfo->m_pStream->codecpar == nullptr)
            return nullptr;
        return avcodec_find_decoder(pInfo->m_pStream->codecpar->codec_id);
    default:
        return nullptr;
    }
}

}  // namespace

CVideoDecFFMpeg::CVideoDecFFMpeg(CBaseInst* pInst) : CVideoDecBase(pInst)
{
    SetName("CVideoDecFFMpeg");
    // The callback is global to FFmpeg, so every new decoder installs the same one again.
    av_log_set_callback(FFmpegLogCallback);
    av_log_set_level(AV_LOG_WARNING);
}

CVideoDecFFMpeg::~CVideoDecFFMpeg()
{
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pFrame);
    avcodec_free_context(&m_pCodec);
    av_frame_free(&m_pConverted);
    delete m_pResize;
}

std::string CVideoDecFFMpeg::LastLogMessage()
{
    // The caller's copy is made before the lock is released, so a decoding thread can't change the
    // string halfway.
    std::lock_guard<BVMutex> lock(g_logMutex);
    return g_strLastLog;
}

// With nThreads 0 and 8 cores, m is 5: a 1920 wide picture gets 4 threads, a 640 wide one 5 / 4 -
// 1 = 0, raised to 1. A positive nThreads is taken as given, without the cap.
int32_t CVideoDecFFMpeg::ThreadCount(int32_t nThreads, int32_t nWidth)
{
    if (nThreads <= 0) {
        int32_t m = std::min(GetCpuCores(), 5);
        // small pictures decode fast enough on one thread
        nThreads = nWidth < 1280 ? m / 4 - 1 : m - 1;
    }
    return std::max(nThreads, 1);
}

int32_t CVideoDecFFMpeg::GetThreadCount() const
{
    return m_pCodec != nullptr ? m_pCodec->thread_count : 0;
}

// Can be called again on an open decoder: the old context goes first, together with the times
// noted for it. A failure after that leaves m_pCodec null, so the streaming calls answer
// BV_ERR_STATE.
int32_t CVideoDecFFMpeg::Open(const BVVideoInfo* pInfo, int32_t nThreads)
{
    if (pInfo == nullptr)
        return BV_ERR_BADARG;
    m_bPacketSent = false;
    m_setPending.clear();
    m_bTimesGoBack = false;
    m_llLastSent = INT64_MIN;
    BVLOGI("The video decoder is soft. codec: %d    HeadSize: %d", pInfo->m_nCodec, pInfo->m_nConfigLen);
    avcodec_free_context(&m_pCodec);
    m_videoInfo = *pInfo;
    // keep our own copy: the caller may replace its configuration later
    m_config.clear();
    if (pInfo->m_pConfig != nullptr && pInfo->m_nConfigLen > 0)
        m_config.assign(pInfo->m_pConfig, pInfo->m_pConfig + pInfo->m_nConfigLen);
    // The struct copy still points at the caller's bytes; from here it points at m_config, which
    // lives as long as this object or until the next Open.
    m_videoInfo.m_pConfig = m_config.empty() ? nullptr : m_config.data();
    m_videoInfo.m_nConfigLen = int32_t(m_config.size());

    const AVCodec* pCodec = FindVideoDecoder(pInfo);
    if (pCodec == nullptr) {
        BVLOGW("It can't find the codec!");
        return BV_ERR_FAILED;
    }
    m_pCodec = avcodec_alloc_context3(pCodec);
    if (m_pCodec == nullptr)
        return BV_ERR_FAILED;
    if (pInfo->m_nCodec == BV_CODEC_FFMPEG) {
        if (avcodec_parameters_to_context(m_pCodec, pInfo->m_pStream->codecpar) < 0) {
            avcodec_free_context(&m_pCodec);
            return BV_ERR_FAILED;
        }
    } else {
        if (!m_config.empty()) {
            // libavcodec may read past the end of extradata, hence the zeroed padding. It must
            // come from av_malloc's family because avcodec_free_context frees it.
            m_pCodec->extradata = (uint8_t*)av_mallocz(m_config.size() + AV_INPUT_BUFFER_PADDING_SIZE);
            if (m_pCodec->extradata == nullptr) {
                avcodec_free_context(&m_pCodec);
                return BV_ERR_FAILED;
            }
            std::memcpy(m_pCodec->extradata, m_config.data(), m_config.size());
            m_pCodec->extradata_size = int(m_config.size());
        }
        m_pCodec->thread_count = ThreadCount(nThreads, pInfo->m_nWidth);
        // Frame threads decode several pictures at once, which also delays output by up to one
        // picture for each extra thread.
        m_pCodec->thread_type = FF_THREAD_FRAME;
    }
    if (avcodec_open2(m_pCodec, pCodec, nullptr) < 0) {
        avcodec_free_context(&m_pCodec);
        return BV_ERR_FAILED;
    }
    return BV_OK;
}

// Takes three kinds of input: null starts draining, a packet flagged BV_PKT_FFMPEG passes its
// AVPacket through, and other packets are wrapped in m_pPacket. Only wrapped packets have their
// time noted, so pictures of passed-through ones keep their own.
int32_t CVideoDecFFMpeg::SendPacket(BVPacket* pPacket)
{
    if (m_pCodec == nullptr)
        return BV_ERR_STATE;
    m_bPacketSent = true;
    if (m_pPacket == nullptr && (m_pPacket = av_packet_alloc()) == nullptr)
        return BV_ERR_FAILED;
    int nRet;
    if (pPacket == nullptr) {
        nRet = avcodec_send_packet(m_pCodec, nullptr);
    } else if ((pPacket->m_uFlags & BV_PKT_FFMPEG) != 0) {
        nRet = avcodec_send_packet(m_pCodec, (AVPacket*)pPacket->m_pExtra);
    } else {
        // borrows the caller's bytes: libavcodec copies a packet without buffer
        NoteSentTime(pPacket->m_llPts);
        m_pPacket->pts = pPacket->m_llPts;
        m_pPacket->dts = AV_NOPTS_VALUE;
        m_pPacket->data = pPacket->m_pData;
        m_pPacket->size = pPacket->m_nLength;
        m_pPacket->flags = pPacket->m_uFlags != 0 ? AV_PKT_FLAG_KEY : 0;
        nRet = avcodec_send_packet(m_pCodec, m_pPacket);
        // The bytes belong to the caller and may be gone after this call, so the reused packet
        // must not keep pointing at them.
        m_pPacket->data = nullptr;
        m_pPacket->size = 0;
    }
    if (nRet == AVERROR(EAGAIN))
        return BV_ERR_AGAIN;
    if (nRet == AVERROR_EOF)
        return BV_ERR_EOS;
    // a packet the decoder rejects counts as taken: the caller moves on
    return BV_OK;
}

// Stamps the next picture and either drops it, when it lies before llMinPts, or hands it out with
// a reference of its own.
int32_t CVideoDecFFMpeg::ReceiveFrame(BVFrame* pFrame, int64_t llMinPts)
{
    if (m_pCodec == nullptr)
        return BV_ERR_STATE;
    if (pFrame == nullptr)
        return BV_ERR_BADARG;
    if (m_pFrame == nullptr && (m_pFrame = av_frame_alloc()) == nullptr)
        return BV_ERR_FAILED;
    int nRet = avcodec_receive_frame(m_pCodec, m_pFrame);
    if (nRet == AVERROR_EOF)
        return BV_ERR_EOS;
    if (nRet != 0)
        return BV_ERR_FAILED;
    // Must run before the drop below: a dropped picture also uses up its pending time, otherwise
    // later pictures would be stamped too early.
    int64_t llPts = PictureTime(m_pFrame->pts != AV_NOPTS_VALUE ? m_pFrame->pts : m_pFrame->best_effort_timestamp);
    if (llPts < llMinPts) {
        pFrame->m_llPts = llPts;
        av_frame_unref(m_pFrame);
        return BV_ERR_AGAIN;
    }
    // The clone shares the pixel buffers and keeps them alive, so the plane pointers set below
    // hold until FreeDecFrame while m_pFrame is reused.
    AVFrame* pRef = av_frame_clone(m_pFrame);
    av_frame_unref(m_pFrame);
    if (pRef == nullptr)
        return BV_ERR_FAILED;
    pFrame->m_pDecFrame = pRef;
    for (int i = 0; i < 3; ++i) {
        pFrame->m_pPlane[i] = pRef->data[i];
        pFrame->m_nStride[i] = pRef->linesize[i];
    }
    pFrame->m_nKind = BV_FRAME_FFMPEG;
    pFrame->m_llPts = llPts;
    pFrame->m_nWidth = pRef->width;
    pFrame->m_nHeight = pRef->height;
    pFrame->m_nAspectNum = pRef->sample_aspect_ratio.num;
    pFrame->m_nAspectDen = pRef->sample_aspect_ratio.den;
    pFrame->m_nRefIndex = -1;
    pFrame->m_pOwner = this;
    CountHeldFrame(1);
    return BV_OK;
}

// Times 0, 120, 40 show presentation order: 40 is below 120, so collecting stops until the next
// Open. Equal times don't count as going back.
void CVideoDecFFMpeg::NoteSentTime(int64_t llTime)
{
    if (m_bTimesGoBack)
        return;
    if (llTime < m_llLastSent) {
        m_bTimesGoBack = true;
        m_setPending.clear();
        return;
    }
    m_llLastSent = llTime;
    m_setPending.insert(llTime);
    // A packet that yields no picture leaves its time behind: keep a few only.
    while (m_setPending.size() > kMaxPendingTimes)
        m_setPending.erase(m_setPending.begin());
}

// Packets in decode order I P B stamped 0, 40, 80 give pictures in the order I B P with own times
// 0, 80, 40. Taking the smallest pending time each time yields 0, 40, 80 instead.
int64_t CVideoDecFFMpeg::PictureTime(int64_t llOwnTime)
{
    if (m_bTimesGoBack)
        return llOwnTime;
    if (m_pCodec->has_b_frames > 0 && !m_setPending.empty()) {
        int64_t t = *m_setPending.begin();
        m_setPending.erase(m_setPending.begin());
        return t;
    }
    // No reordering: the picture's own time holds, and earlier ones are of
    // packets that gave no picture.
    m_setPending.erase(m_setPending.begin(), m_setPending.upper_bound(llOwnTime));
    return llOwnTime;
}

// For use after a seek: libavcodec drops its buffered pictures and accepts packets again, even
// after draining.
int32_t CVideoDecFFMpeg::Flush()
{
    if (m_pCodec == nullptr || !m_bPacketSent)
        return BV_ERR_STATE;
    avcodec_flush_buffers(m_pCodec);
    m_setPending.clear();
    // Otherwise the first packet after a seek backwards would look like times going back.
    // m_bTimesGoBack itself is kept, as it describes the stream.
    m_llLastSent = INT64_MIN;
    return BV_OK;
}

// av_frame_free also nulls m_pDecFrame, which makes a later ReleaseFrame answer BV_ERR_BADARG
// instead of counting down twice.
void CVideoDecFFMpeg::FreeDecFrame(BVFrame* pFrame)
{
    av_frame_free(&pFrame->m_pDecFrame);
    CountHeldFrame(-1);
}

int32_t CVideoDecFFMpeg::ReleaseFrame(BVFrame* pFrame)
{
    if (pFrame == nullptr || pFrame->m_pDecFrame == nullptr)
        return BV_ERR_BADARG;
    FreeDecFrame(pFrame);
    return BV_OK;
}

// Consumes the decoder's picture: after the upload it is freed, and the textures carry the
// content. It must run on the GL thread, and the caller must have created the textures.
int32_t CVideoDecFFMpeg::UploadFrame(BVFrame* pFrame)
{
    if (pFrame == nullptr)
        return BV_ERR_BADARG;
    AVFrame* pDec = pFrame->m_pDecFrame;
    int32_t w = pFrame->m_nWidth, h = pFrame->m_nHeight;
    // Without a decoder picture the planes described in pFrame are uploaded as three 8-bit
    // textures; for 1280x720 the chroma planes are 640x360.
    if (pDec == nullptr) {
        UploadPlane(pFrame->m_uTexture[0], pFrame->m_pPlane[0], w, h, pFrame->m_nStride[0], 1);
        UploadPlane(pFrame->m_uTexture[1], pFrame->m_pPlane[1], w / 2, h / 2, pFrame->m_nStride[1], 1);
        UploadPlane(pFrame->m_uTexture[2], pFrame->m_pPlane[2], w / 2, h / 2, pFrame->m_nStride[2], 1);
        return BV_OK;
    }
    w = pDec->width;
    h = pDec->height;
    if (pDec->format == AV_PIX_FMT_YUV420P) {
        UploadPlanar(pFrame, pDec->data, pDec->linesize, w, h);
    } else if (pDec->format == AV_PIX_FMT_NV12) {
        // chroma as a two-channel texture; the renderer reads it as NV12
        UploadPlane(pFrame->m_uTexture[0], pDec->data[0], w, h, pDec->linesize[0], 1);
        UploadPlane(pFrame->m_uTexture[1], pDec->data[1], w / 2, h / 2, pDec->linesize[1], 2);
        pFrame->m_nKind = BV_FRAME_NV12;
    } else {
        // Other pixel formats are converted to YUV420P first. The target frame is kept between
        // pictures and replaced only when the size changes.
        if (m_pConverted != nullptr && (m_pConverted->width != w || m_pConverted->height != h))
            av_frame_free(&m_pConverted);
        if (m_pConverted == nullptr) {
            CFFMpegVideoEnc enc(nullptr);
            m_pConverted = enc.NewFrame(w, h, AV_PIX_FMT_YUV420P, 32);
        }
        if (m_pResize == nullptr)
            m_pResize = new CFFMpegResizeCC(nullptr);
        if (m_pConverted != nullptr && m_pResize->Convert(pDec, m_pConverted) == BV_OK)
            UploadPlanar(pFrame, m_pConverted->data, m_pConverted->linesize, w, h);
    }
    FreeDecFrame(pFrame);
    return BV_OK;
}

void CVideoDecFFMpeg::UploadPlanar(BVFrame* pFrame, uint8_t* const* pData, const int* pStride, int32_t nWidth,
                                   int32_t nHeight)
{
    const int32_t w = nWidth / 2, h = nHeight / 2;
    // For 1920x1080 this is 960 * 2 * 540 = 1036800 bytes. The vector keeps its memory, so
    // pictures of one size don't allocate again.
    m_lstChroma.resize(size_t(std::max(w, 0)) * 2 * size_t(std::max(h, 0)));
    for (int32_t y = 0; y < h; ++y) {
        // Source rows are found through the stride, which can exceed the width; the interleaved
        // rows are packed, hence the stride w * 2 in the upload.
        const uint8_t* pU = pData[1] + ptrdiff_t(y) * pStride[1];
        const uint8_t* pV = pData[2] + ptrdiff_t(y) * pStride[2];
        uint8_t* pOut = m_lstChroma.data() + size_t(y) * 2 * size_t(w);
        for (int32_t x = 0; x < w; ++x) {
            pOut[2 * x] = pU[x];
            pOut[2 * x + 1] = pV[x];
        }
    }
    UploadPlane(pFrame->m_uTexture[0], pData[0], nWidth, nHeight, pStride[0], 1);
    UploadPlane(pFrame->m_uTexture[1], m_lstChroma.data(), w, h, w * 2, 2);
    pFrame->m_nKind = BV_FRAME_NV12;
}

// Works without Open, as it builds and frees its own context.
AVFrame* CVideoDecFFMpeg::DecodePicture(const uint8_t* pData, int32_t nSize, int32_t nCodecId)
{
    if (pData == nullptr || nSize <= 0)
        return nullptr;
    const AVCodec* pCodec = avcodec_find_decoder(AVCodecID(nCodecId));
    if (pCodec == nullptr)
        return nullptr;
    AVCodecContext* pCtx = avcodec_alloc_context3(pCodec);
    if (pCtx == nullptr)
        return nullptr;
    AVFrame* pOut = nullptr;
    AVPacket* pPkt = av_packet_alloc();
    // av_new_packet adds the padding libavcodec needs behind the data, which the caller's buffer
    // may lack.
    if (pPkt != nullptr && avcodec_open2(pCtx, pCodec, nullptr) == 0 && av_new_packet(pPkt, nSize) == 0) {
        std::memcpy(pPkt->data, pData, nSize);
        if (avcodec_send_packet(pCtx, pPkt) == 0) {
            pOut = av_frame_alloc();
            int nRet = avcodec_receive_frame(pCtx, pOut);
            // A decoder that holds its picture back for more input gives it up once the null
            // packet signals the end.
            if (nRet == AVERROR(EAGAIN)) {
                avcodec_send_packet(pCtx, nullptr);
                nRet = avcodec_receive_frame(pCtx, pOut);
            }
            if (nRet != 0)
                av_frame_free(&pOut);
        }
    }
    av_packet_free(&pPkt);
    avcodec_free_context(&pCtx);
    return pOut;
}
