/*
 * Turns pictures into JPEG packets and JPEG files into thumbnails. MakeThumbnail is the full path:
 * decode, rotate if asked, fit into the wanted size, encode, and copy the packet into the caller's
 * record. The steps pass AVFrames along, and each helper that returns a frame gives it to its
 * caller to free. YUVJ420P is the common format: rotation and fitting produce it and the encoder
 * is opened for it, so pictures are converted only where they arrive in another layout.
 */
#include "engine/video/CFFMpegVideoEnc.h"

#include <libyuv.h>

#include <algorithm>
#include <cstring>

#include "engine/video/CFFMpegResizeCC.h"
#include "engine/video/CVideoDecFFMpeg.h"
#include "foundation/BVDefine.h"
#include "foundation/CBaseFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

const int32_t kFrameAlign = 32;
// Colour of the bars around a picture that does not fill the thumbnail.
const uint8_t kBarLuma = 32;
const uint8_t kBarChroma = 128;
// Sides the scaler refuses (3 pixels or less); windows never get smaller.
const int32_t kMinSide = 4;

// A second reference to the buffers of pFrame showing the w x h part that
// starts nX bytes in and nY rows down; chroma starts at half of both.
AVFrame* Window(AVFrame* pFrame, int32_t nX, int32_t nY, int32_t w, int32_t h)
{
    AVFrame* pWin = av_frame_alloc();
    if (pWin == nullptr || av_frame_ref(pWin, pFrame) < 0) {
        av_frame_free(&pWin);
        return nullptr;
    }
    // Only the start pointers move; the line sizes stay those of the full picture, so each row
    // still steps correctly. With nX 104 and nY 20, luma starts 20 rows down and 104 bytes in,
    // chroma 10 rows down and 52 bytes in. This holds only for planar 4:2:0 with one byte per
    // sample.
    pWin->data[0] += size_t(nY) * pWin->linesize[0] + size_t(nX);
    for (int i = 1; i < 3; ++i)
        pWin->data[i] += size_t(nY / 2) * pWin->linesize[i] + size_t(nX / 2);
    pWin->width = w;
    pWin->height = h;
    return pWin;
}

}  // namespace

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
    // With nAlign 0 or less the frame comes back without buffers, for the caller to attach. On
    // failure av_frame_free also nulls pFrame, so the return below answers null.
    if (nAlign > 0 && av_frame_get_buffer(pFrame, nAlign) < 0)
        av_frame_free(&pFrame);
    return pFrame;
}

int32_t CFFMpegVideoEnc::EncodeFrame(AVFrame* pFrame, int32_t nCodecId, AVPacket** ppPacket)
{
    if (pFrame == nullptr || ppPacket == nullptr)
        return BV_ERR_BADARG;
    *ppPacket = nullptr;
    if (pFrame->width <= 0 || pFrame->height <= 0)
        return BV_ERR_BADARG;
    const AVCodec* pCodec = avcodec_find_encoder(AVCodecID(nCodecId));
    if (pCodec == nullptr)
        return BV_ERR_FAILED;
    AVCodecContext* pCtx = avcodec_alloc_context3(pCodec);
    if (pCtx == nullptr)
        return BV_ERR_FAILED;
    bool bStill = nCodecId == AV_CODEC_ID_MJPEG || nCodecId == AV_CODEC_ID_JPEG2000;
    // Eight bits per pixel, computed in 64 bits: 320 x 180 gives 460800. The tolerance field below
    // is an int, hence the clamp there.
    int64_t llRate = int64_t(pFrame->width) * pFrame->height * 8;
    pCtx->width = pFrame->width;
    pCtx->height = pFrame->height;
    pCtx->bit_rate = llRate;
    pCtx->rc_min_rate = llRate;
    pCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    pCtx->time_base = AVRational{1, 25};
    pCtx->max_b_frames = 0;
    pCtx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    if (bStill) {
        pCtx->gop_size = 1;
        pCtx->bit_rate_tolerance = int(std::min<int64_t>(llRate, INT32_MAX));
        pCtx->global_quality = 10000;
        pCtx->me_subpel_quality = 1;
    } else {
        pCtx->gop_size = 5;
    }
    int32_t nRet = BV_ERR_FAILED;
    AVFrame* pConverted = nullptr;
    if (avcodec_open2(pCtx, pCodec, nullptr) >= 0) {
        AVFrame* pSend = pFrame;
        if (pFrame->format != AV_PIX_FMT_YUVJ420P) {
            pConverted = NewFrame(pFrame->width, pFrame->height, AV_PIX_FMT_YUVJ420P, kFrameAlign);
            CFFMpegResizeCC cc(m_pBaseInst);
            // A failed conversion leaves pSend null, which skips the encoder and ends in
            // BV_ERR_FAILED through the common clean-up.
            pSend = pConverted != nullptr && cc.Convert(pFrame, pConverted) == BV_OK ? pConverted : nullptr;
        }
        // One frame goes in and one packet is taken without flushing, so an encoder that holds its
        // first picture back ends in BV_ERR_FAILED.
        if (pSend != nullptr && avcodec_send_frame(pCtx, pSend) >= 0) {
            AVPacket* pPacket = av_packet_alloc();
            if (pPacket != nullptr && avcodec_receive_packet(pCtx, pPacket) >= 0) {
                *ppPacket = pPacket;
                nRet = BV_OK;
            } else {
                av_packet_free(&pPacket);
            }
        }
    }
    // Reached on success and failure alike; both calls accept a null pointer. pFrame itself is
    // never freed here.
    av_frame_free(&pConverted);
    avcodec_free_context(&pCtx);
    return nRet;
}

int32_t CFFMpegVideoEnc::EncodeJpeg(AVFrame* pFrame, int32_t nWidth, int32_t nHeight, AVPacket** ppPacket)
{
    if (pFrame == nullptr || ppPacket == nullptr)
        return BV_ERR_BADARG;
    *ppPacket = nullptr;
    // Without a full target size the frame is encoded as it is. Otherwise it is scaled straight to
    // YUVJ420P, which spares EncodeFrame a second conversion.
    if (nWidth <= 0 || nHeight <= 0)
        return EncodeFrame(pFrame, AV_CODEC_ID_MJPEG, ppPacket);
    AVFrame* pScaled = NewFrame(nWidth, nHeight, AV_PIX_FMT_YUVJ420P, kFrameAlign);
    if (pScaled == nullptr)
        return BV_ERR_FAILED;
    CFFMpegResizeCC cc(m_pBaseInst);
    int32_t nRet = cc.Convert(pFrame, pScaled);
    if (nRet == BV_OK)
        nRet = EncodeFrame(pScaled, AV_CODEC_ID_MJPEG, ppPacket);
    av_frame_free(&pScaled);
    return nRet;
}

int32_t CFFMpegVideoEnc::ReencodeFile(const char* pPath, BVThumbInfo* pInfo)
{
    if (pPath == nullptr || pInfo == nullptr)
        return 0;
    CBaseFile file(pPath, true, -1);
    // The limit is tested on the full length, before it is narrowed to 32 bits for MakeThumbnail.
    if (file.GetBuff() == nullptr || file.GetLength() <= 0 || file.GetLength() > kMaxWholeLoad)
        return 0;
    return MakeThumbnail(file.GetBuff(), int32_t(file.GetLength()), pInfo);
}

AVFrame* CFFMpegVideoEnc::Rotate(AVFrame* pSrc, int32_t nRotation)
{
    if (pSrc == nullptr || pSrc->width <= 0 || pSrc->height <= 0)
        return nullptr;
    // libyuv turns planar 4:2:0 only: other layouts are converted first
    AVFrame* pPlanar = nullptr;
    if (pSrc->format != AV_PIX_FMT_YUVJ420P && pSrc->format != AV_PIX_FMT_YUV420P) {
        pPlanar = NewFrame(pSrc->width, pSrc->height, AV_PIX_FMT_YUVJ420P, kFrameAlign);
        CFFMpegResizeCC cc(m_pBaseInst);
        if (pPlanar == nullptr || cc.Convert(pSrc, pPlanar) != BV_OK) {
            av_frame_free(&pPlanar);
            return nullptr;
        }
        // Only the local pointer changes; the caller's frame stays untouched and pPlanar is freed
        // at the end.
        pSrc = pPlanar;
    }
    // Every value other than 90 and 180 turns by 270, even 0, so callers must skip the call when
    // no rotation is wanted.
    libyuv::RotationMode mode = libyuv::kRotate270;
    bool bSwap = true;
    if (nRotation == 90) {
        mode = libyuv::kRotate90;
    } else if (nRotation == 180) {
        mode = libyuv::kRotate180;
        bSwap = false;
    }
    // Quarter turns swap the sides: 640 x 480 becomes 480 x 640. I420Rotate below still gets the
    // source's width and height, not the output's.
    int32_t w = bSwap ? pSrc->height : pSrc->width;
    int32_t h = bSwap ? pSrc->width : pSrc->height;
    AVFrame* pOut = NewFrame(w, h, AV_PIX_FMT_YUVJ420P, kFrameAlign);
    if (pOut != nullptr &&
        libyuv::I420Rotate(pSrc->data[0], pSrc->linesize[0], pSrc->data[1], pSrc->linesize[1], pSrc->data[2],
                           pSrc->linesize[2], pOut->data[0], pOut->linesize[0], pOut->data[1], pOut->linesize[1],
                           pOut->data[2], pOut->linesize[2], pSrc->width, pSrc->height, mode) != 0)
        av_frame_free(&pOut);
    av_frame_free(&pPlanar);
    return pOut;
}

AVFrame* CFFMpegVideoEnc::FitPicture(AVFrame* pSrc, int32_t tw, int32_t th, bool bCrop, bool bRoundUp)
{
    if (pSrc == nullptr || tw < kMinSide || th < kMinSide || pSrc->width < kMinSide || pSrc->height < kMinSide)
        return nullptr;
    AVFrame* pOut = NewFrame(tw, th, AV_PIX_FMT_YUVJ420P, kFrameAlign);
    if (pOut == nullptr)
        return nullptr;
    // 64 bits keep the products of sides below from overflowing.
    int64_t sw = pSrc->width, sh = pSrc->height;
    double a = double(sw) / double(sh);
    int32_t nX = 0, nY = 0, ww = tw, wh = th;
    // Exactly 2:1 and exactly 4:3 get no bars. The whole output is painted first, line padding
    // included, and the picture then covers the middle; chroma rows round up so that an odd height
    // is filled to its last row.
    if (a > 2.0 || a < 4.0 / 3.0) {
        std::memset(pOut->data[0], kBarLuma, size_t(pOut->linesize[0]) * size_t(th));
        std::memset(pOut->data[1], kBarChroma, size_t(pOut->linesize[1]) * size_t((th + 1) / 2));
        std::memset(pOut->data[2], kBarChroma, size_t(pOut->linesize[2]) * size_t((th + 1) / 2));
        // windows stay inside the output and large enough for the scaler
        if (a > 2.0) {
            // For a 1920 x 800 source in 320 x 180 the window is 320 * 800 / 1920 = 133 rows high
            // and starts at row 23.
            wh = std::clamp(int32_t(int64_t(tw) * sh / sw), kMinSide, th);
            nY = (th - wh) / 2;
        } else {
            int64_t w = int64_t(th) * sw / sh;
            // For a 1080 x 1920 source in 320 x 180, w is 101: rounded up it becomes 112 with nX
            // 104, rounded down 96 with nX 112. The clamp matters when rounding up passes the
            // target: a 90 x 160 target gives 96, cut back to 90.
            ww = std::clamp(int32_t(bRoundUp ? (w + 15) & 0xfff0 : w & 0xfff0), kMinSide, tw);
            nX = (tw - ww) / 2;
        }
    }
    // The window shares pOut's buffers, so converting into it draws directly between the bars.
    AVFrame* pWin = Window(pOut, nX, nY, ww, wh);
    // the source cut to the target's aspect around its centre
    AVFrame* pCut = nullptr;
    // Cropping applies only when the picture fills the whole output; a picture with bars is shown
    // complete.
    if (bCrop && nX == 0 && nY == 0 && ww == tw && wh == th) {
        int32_t cx = 0, cy = 0, cw = int32_t(sw), ch = int32_t(sh);
        // Cross products compare the two aspects without division. A 1920 x 1080 source for 200 x
        // 200 is too wide: cw is 1080, masked down to 1072, and cx is 424.
        if (sh * tw < sw * th)
            cw = std::max(kMinSide, int32_t((sh * tw / th) & 0xfff0));
        else if (sw * th < sh * tw)
            ch = std::max(kMinSide, int32_t(sw * th / tw));
        cx = (int32_t(sw) - cw) / 2;
        cy = (int32_t(sh) - ch) / 2;
        // Window can only cut planar 4:2:0, so any other format is stretched instead of cropped.
        if ((pSrc->format == AV_PIX_FMT_YUVJ420P || pSrc->format == AV_PIX_FMT_YUV420P) && (cw != sw || ch != sh))
            pCut = Window(pSrc, cx, cy, cw, ch);
    }
    CFFMpegResizeCC cc(m_pBaseInst);
    int32_t nRet = pWin != nullptr ? cc.Convert(pCut != nullptr ? pCut : pSrc, pWin) : BV_ERR_FAILED;
    av_frame_free(&pCut);
    av_frame_free(&pWin);
    if (nRet != BV_OK)
        av_frame_free(&pOut);
    return pOut;
}

int32_t CFFMpegVideoEnc::StorePacket(AVPacket* pPacket, BVThumbInfo* pInfo)
{
    if (pPacket == nullptr || pPacket->size <= 0)
        return 0;
    // The old buffer is replaced, so m_pData must be null or come from new[]. An empty packet
    // returns earlier and leaves the record as it was.
    delete[] pInfo->m_pData;
    pInfo->m_pData = new uint8_t[size_t(pPacket->size)];
    std::memcpy(pInfo->m_pData, pPacket->data, size_t(pPacket->size));
    pInfo->m_nLength = pPacket->size;
    return pPacket->size;
}

int32_t CFFMpegVideoEnc::MakeThumbnail(const uint8_t* pData, int32_t nSize, BVThumbInfo* pInfo)
{
    // A JPEG starts with FF D8, and the next marker begins with FF; anything else is refused
    // before a decoder is made.
    if (pInfo == nullptr || pData == nullptr || nSize < 3 || pData[0] != 0xFF || pData[1] != 0xD8 || pData[2] != 0xFF)
        return 0;
    CVideoDecFFMpeg dec(m_pBaseInst);
    AVFrame* pPicture = dec.DecodePicture(pData, nSize, AV_CODEC_ID_MJPEG);
    if (pPicture == nullptr)
        return 0;
    if (pInfo->m_nRotation != 0) {
        AVFrame* pTurned = Rotate(pPicture, pInfo->m_nRotation);
        av_frame_free(&pPicture);
        // A failed turn leaves pPicture null; FitPicture answers null for that, so the code falls
        // through to the clean-up with length 0.
        pPicture = pTurned;
    }
    int32_t nLength = 0;
    AVFrame* pOut = FitPicture(pPicture, pInfo->m_nWidth, pInfo->m_nHeight, false, true);
    AVPacket* pPacket = nullptr;
    // pOut already has the final size, so the zeros ask for no further scaling. StorePacket copies
    // the bytes, which is why the packet can be freed right after.
    if (pOut != nullptr && EncodeJpeg(pOut, 0, 0, &pPacket) == BV_OK)
        nLength = StorePacket(pPacket, pInfo);
    av_packet_free(&pPacket);
    av_frame_free(&pOut);
    av_frame_free(&pPicture);
    return nLength;
}
