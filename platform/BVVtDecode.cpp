/*
 * Decodes H.264 and HEVC samples with libavcodec and returns the pictures as reference-counted
 * NV12 buffers. A format description holds the checked parameter sets; a session copies what it
 * needs from it, so the format may be released once the session exists. BVVtSessionDecode cuts a
 * sample into NAL units, sends them one by one and calls the output function for each finished
 * picture before it returns, on the caller's thread. BVVtSessionFinishDelayed fetches the pictures
 * the decoder still holds back.
 */
#include "platform/BVVtDecode.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {

// Buffers created and not yet freed, over all sessions; atomic because buffers may be released on
// other threads.
std::atomic<int32_t> g_nLiveBuffers{0};

// Row alignment of the pixel buffers' planes.
const int32_t kRowAlign = 64;

// Rounds up to a multiple of 64: 1920 stays 1920, 854 becomes 896.
int32_t AlignUp(int32_t n) { return (n + kRowAlign - 1) / kRowAlign * kRowAlign; }

AVCodecID CodecIdOf(int32_t nCodec) { return nCodec == BVVT_CODEC_HEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264; }

// The type sits in bits 1 to 6 of the first HEVC header byte and in the low five bits for H.264:
// 0x40 is HEVC type 32, 0x67 is H.264 type 7.
int32_t NalType(int32_t nCodec, uint8_t uFirst)
{
    return nCodec == BVVT_CODEC_HEVC ? (uFirst >> 1) & 0x3f : uFirst & 0x1f;
}

}  // namespace

struct BVVtFormat
{
    int32_t m_nCodec = 0;
    // Bytes of the big-endian length in front of each NAL unit of a sample: 1, 2 or 4.
    int32_t m_nNalLenSize = 4;
    // Parameter sets behind start codes: what libavcodec takes as extradata.
    std::vector<uint8_t> m_annexB;
};

struct BVVtPixelBuffer
{
    // The creator holds the first reference.
    std::atomic<int32_t> m_nRefs{1};
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nStride = 0;
    // Plane addresses are given out only while this is above 0.
    std::atomic<int32_t> m_nLocks{0};
    std::vector<uint8_t> m_data;  // luma rows, then interleaved chroma rows
};

struct BVVtSession
{
    int32_t m_nCodec = 0;
    int32_t m_nNalLenSize = 4;
    AVCodecContext* m_pCtx = nullptr;
    AVPacket* m_pPacket = nullptr;
    AVFrame* m_pFrame = nullptr;
    BVVtOutputFn m_fnOutput = nullptr;
    // Belongs to the caller and is passed back to the output function untouched.
    void* m_pRef = nullptr;
    // Time scale of the latest sample that carried one; delivered times are expressed in it.
    int32_t m_nScale = 1000;
    bool m_bInvalid = false;
    // Status that the next decode call returns instead of decoding; 0 means none.
    int32_t m_nInjected = 0;
    // Scratch space for one unit with its start code and padding, kept to reuse its memory.
    std::vector<uint8_t> m_unit;
};

// ---- Format descriptions ----------------------------------------------------

static AVCodecContext* OpenDecoder(int32_t nCodec, const std::vector<uint8_t>& annexB, bool bStrict)
{
    const AVCodec* pCodec = avcodec_find_decoder(CodecIdOf(nCodec));
    if (pCodec == nullptr)
        return nullptr;
    AVCodecContext* pCtx = avcodec_alloc_context3(pCodec);
    if (pCtx == nullptr)
        return nullptr;
    if (!annexB.empty()) {
        // The context frees its extradata with libavutil's allocator, so it has to come from
        // there. The zeroed padding is required because libavcodec's bit readers may read past the
        // end.
        pCtx->extradata = static_cast<uint8_t*>(av_mallocz(annexB.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (pCtx->extradata == nullptr) {
            avcodec_free_context(&pCtx);
            return nullptr;
        }
        std::memcpy(pCtx->extradata, annexB.data(), annexB.size());
        pCtx->extradata_size = int(annexB.size());
    }
    // Frame threads would hold pictures back and return them several calls later.
    pCtx->thread_count = 1;
    if (bStrict)
        pCtx->err_recognition |= AV_EF_EXPLODE;  // a check of the sets alone
    else
        pCtx->flags2 |= AV_CODEC_FLAG2_CHUNKS;  // pictures assembled from the NAL units sent one by one
    // A failed open frees the context and sets pCtx to null, so null is what the caller gets.
    if (avcodec_open2(pCtx, pCodec, nullptr) < 0)
        avcodec_free_context(&pCtx);
    return pCtx;
}

// Exp-Golomb reader over an RBSP; reading past the end sets m_bOver.
class CSpsReader
{
public:
    CSpsReader(const uint8_t* p, size_t n)
    {
        // drop the emulation-prevention bytes (00 00 03)
        int nZeros = 0;
        // 00 00 03 01 becomes 00 00 01. The zero count restarts after a dropped byte, so in 00 00
        // 03 00 00 03 both 03 bytes go.
        for (size_t i = 0; i < n; ++i) {
            if (nZeros >= 2 && p[i] == 3) {
                nZeros = 0;
                continue;
            }
            nZeros = p[i] == 0 ? nZeros + 1 : 0;
            m_rbsp.push_back(p[i]);
        }
    }
    // Reads the most significant bit first. Past the end it returns 0 and leaves m_bOver set, so a
    // caller can read many fields and test once.
    uint32_t Bit()
    {
        if (m_nPos >= m_rbsp.size() * 8) {
            m_bOver = true;
            return 0;
        }
        uint32_t b = (m_rbsp[m_nPos / 8] >> (7 - m_nPos % 8)) & 1;
        ++m_nPos;
        return b;
    }
    uint32_t Bits(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | Bit();
        return v;
    }
    // k leading zeros and a one are followed by k more bits, and the value is 2^k - 1 plus those
    // bits: 00101 has two zeros, then 01, giving 3 + 1 = 4.
    uint32_t Ue()
    {
        int nZeros = 0;
        // Bit returns 0 past the end, so m_bOver must stop the loop. More than 31 zeros would not
        // fit the 32-bit result and count as an overrun too.
        while (Bit() == 0 && !m_bOver)
            if (++nZeros > 31) {
                m_bOver = true;
                return 0;
            }
        return nZeros == 0 ? 0 : ((1u << nZeros) - 1) + Bits(nZeros);
    }
    // Maps 1, 2, 3, 4 to 1, -1, 2, -2.
    int32_t Se()
    {
        uint32_t v = Ue();
        return (v & 1) ? int32_t((v + 1) / 2) : -int32_t(v / 2);
    }
    bool m_bOver = false;

private:
    std::vector<uint8_t> m_rbsp;
    size_t m_nPos = 0;
};

// True when an H.264 SPS reads to a picture size.
static bool H264SpsSize(const uint8_t* p, size_t n)
{
    if (n < 4)
        return false;
    // Skips the NAL header byte. Most fields have variable length, so each has to be read in order
    // even when its value is not used; dropping one read shifts all that follow.
    CSpsReader r(p + 1, n - 1);
    uint32_t uProfile = r.Bits(8);
    r.Bits(8);  // constraint flags
    uint32_t uLevel = r.Bits(8);
    static const uint32_t kBase[] = {66, 77, 88};
    static const uint32_t kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    bool bKnown = std::find(std::begin(kBase), std::end(kBase), uProfile) != std::end(kBase) ||
                  std::find(std::begin(kHigh), std::end(kHigh), uProfile) != std::end(kHigh);
    if (!bKnown || uLevel == 0 || uLevel > 62 || r.Ue() > 31)
        return false;
    // Only these profiles carry the chroma, bit depth and scaling list fields, so kHigh decides
    // how the set is read as well as whether it is accepted.
    if (std::find(std::begin(kHigh), std::end(kHigh), uProfile) != std::end(kHigh)) {
        uint32_t uChroma = r.Ue();
        if (uChroma > 3)
            return false;
        // This flag is present only for 4:4:4.
        if (uChroma == 3)
            r.Bit();
        if (r.Ue() > 6 || r.Ue() > 6)
            return false;
        r.Bit();
        if (r.Bit()) {
            // There are 8 lists, or 12 for 4:4:4; the first six have 16 entries, the others 64.
            for (int i = 0; i < (uChroma == 3 ? 12 : 8) && !r.m_bOver; ++i) {
                if (!r.Bit())
                    continue;
                int32_t nLast = 8, nNext = 8;
                for (int j = 0; j < (i < 6 ? 16 : 64) && !r.m_bOver; ++j) {
                    // Once nNext is 0 the rest of the list is not in the stream, so nothing more
                    // may be read for it. A first delta of -8 gives (8 - 8 + 256) % 256 = 0 and
                    // ends the list at once.
                    if (nNext != 0)
                        nNext = (nLast + r.Se() + 256) % 256;
                    nLast = nNext == 0 ? nLast : nNext;
                }
            }
        }
    }
    if (r.Ue() > 12)
        return false;
    uint32_t uPocType = r.Ue();
    if (uPocType > 2)
        return false;
    if (uPocType == 0 && r.Ue() > 12)
        return false;
    // Type 0 has the one field read above, type 1 has two offsets and a list of up to 255, and
    // type 2 adds nothing.
    if (uPocType == 1) {
        r.Bit();
        r.Se();
        r.Se();
        uint32_t uCycle = r.Ue();
        if (uCycle > 255)
            return false;
        for (uint32_t i = 0; i < uCycle && !r.m_bOver; ++i)
            r.Se();
    }
    if (r.Ue() > 16)
        return false;
    r.Bit();
    // Sizes are coded in units of 16 pixels, less one: 119 gives 1920 and 67 gives 1088. Cropping
    // comes later in the set and is not read, so 1080 lines count as 1088.
    uint32_t uWidth = (r.Ue() + 1) * 16;
    uint32_t uHeight = (r.Ue() + 1) * 16;
    // A 0 bit means the height was counted for fields: 33 gives 544, doubled to 1088.
    if (!r.Bit())
        uHeight *= 2;
    return !r.m_bOver && uWidth <= 16384 && uHeight <= 16384;
}

// The first nNeeded sets must have the types in pTypes, in that order; further sets may be of
// other types. On success the caller owns *ppOut, on failure it is null.
static int32_t FormatCreate(int32_t nCodec, const uint8_t* const* ppSets, const size_t* pSizes, size_t nSets,
                            size_t nNeeded, const int32_t* pTypes, int32_t nNalLenSize, BVVtFormat** ppOut)
{
    if (ppOut == nullptr)
        return BVVT_ERR_PARAMETER;
    *ppOut = nullptr;
    if (ppSets == nullptr || pSizes == nullptr || nSets < nNeeded)
        return BVVT_ERR_PARAMETER;
    if (nNalLenSize != 1 && nNalLenSize != 2 && nNalLenSize != 4)
        return BVVT_ERR_PARAMETER;
    BVVtFormat* pFormat = new BVVtFormat();
    pFormat->m_nCodec = nCodec;
    pFormat->m_nNalLenSize = nNalLenSize;
    for (size_t i = 0; i < nSets; ++i) {
        // too short for a NAL header, or not the set that belongs at this place
        size_t nMin = nCodec == BVVT_CODEC_HEVC ? 3 : 2;
        if (ppSets[i] == nullptr || pSizes[i] < nMin || (i < nNeeded && NalType(nCodec, ppSets[i][0]) != pTypes[i])) {
            delete pFormat;
            return BVVT_ERR_PARAMETER;
        }
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        // The start code replaces the length prefix, the same form that SendUnit gives the units
        // of a sample.
        pFormat->m_annexB.insert(pFormat->m_annexB.end(), kStart, kStart + 4);
        pFormat->m_annexB.insert(pFormat->m_annexB.end(), ppSets[i], ppSets[i] + pSizes[i]);
    }
    // the sets must read as a stream description, as the host system checks
    // them: the H.264 SPS is read here; a strict HEVC decoder is given the
    // sets as a packet of their own (H.264's answers "no frame" to that)
    if (nCodec == BVVT_CODEC_H264) {
        if (!H264SpsSize(ppSets[0], pSizes[0])) {
            delete pFormat;
            return BVVT_ERR_PARAMETER;
        }
        *ppOut = pFormat;
        return BVVT_OK;
    }
    bool bValid = false;
    // Opened without extradata, so that the sets are judged only by the packet sent below.
    AVCodecContext* pProbe = OpenDecoder(nCodec, std::vector<uint8_t>(), true);
    AVPacket* pPacket = av_packet_alloc();
    if (pProbe != nullptr && pPacket != nullptr) {
        std::vector<uint8_t> data = pFormat->m_annexB;
        // The padding is there for the decoder's reads past the end and is not counted in the
        // packet size.
        data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pPacket->data = data.data();
        pPacket->size = int(pFormat->m_annexB.size());
        bValid = avcodec_send_packet(pProbe, pPacket) >= 0;
        // The bytes belong to the local vector; the packet only borrowed them.
        pPacket->data = nullptr;
        pPacket->size = 0;
    }
    // Both calls accept a null pointer, so a failed allocation needs no branch of its own.
    av_packet_free(&pPacket);
    avcodec_free_context(&pProbe);
    if (!bValid) {
        delete pFormat;
        return BVVT_ERR_PARAMETER;
    }
    *ppOut = pFormat;
    return BVVT_OK;
}

int32_t BVVtFormatCreateH264(const uint8_t* const* ppSets, const size_t* pSizes, size_t nSets, int32_t nNalLenSize,
                             BVVtFormat** ppOut)
{
    // Sequence parameter set, then picture parameter set.
    static const int32_t kTypes[2] = {7, 8};
    return FormatCreate(BVVT_CODEC_H264, ppSets, pSizes, nSets, 2, kTypes, nNalLenSize, ppOut);
}

int32_t BVVtFormatCreateHevc(const uint8_t* const* ppSets, const size_t* pSizes, size_t nSets, int32_t nNalLenSize,
                             BVVtFormat** ppOut)
{
    // Video, sequence and picture parameter set.
    static const int32_t kTypes[3] = {32, 33, 34};
    return FormatCreate(BVVT_CODEC_HEVC, ppSets, pSizes, nSets, 3, kTypes, nNalLenSize, ppOut);
}

void BVVtFormatRelease(BVVtFormat* pFormat) { delete pFormat; }

int32_t BVVtFormatCodec(const BVVtFormat* pFormat) { return pFormat != nullptr ? pFormat->m_nCodec : 0; }

// ---- Pixel buffers ----------------------------------------------------------

BVVtPixelBuffer* BVVtPixelBufferCreate(int32_t nWidth, int32_t nHeight)
{
    if (nWidth <= 0 || nHeight <= 0 || nWidth > 16384 || nHeight > 16384)
        return nullptr;
    BVVtPixelBuffer* pBuf = new BVVtPixelBuffer();
    pBuf->m_nWidth = nWidth;
    pBuf->m_nHeight = nHeight;
    // An odd width is made even first, because a chroma row holds (width + 1) / 2 pairs: width 65
    // needs 66 bytes and gets a stride of 128.
    pBuf->m_nStride = AlignUp(nWidth + (nWidth & 1));
    // Luma rows plus half as many chroma rows, rounded up: 1080 lines take 1080 + 540 rows.
    pBuf->m_data.assign(size_t(pBuf->m_nStride) * size_t(nHeight + (nHeight + 1) / 2), 0);
    ++g_nLiveBuffers;
    return pBuf;
}

BVVtPixelBuffer* BVVtPixelBufferRetain(BVVtPixelBuffer* pBuf)
{
    if (pBuf != nullptr)
        ++pBuf->m_nRefs;
    return pBuf;
}

// The decrement is atomic, so only the call that brings the count to 0 deletes. Locks are not
// looked at.
void BVVtPixelBufferRelease(BVVtPixelBuffer* pBuf)
{
    if (pBuf != nullptr && --pBuf->m_nRefs == 0) {
        delete pBuf;
        --g_nLiveBuffers;
    }
}

int32_t BVVtPixelBufferWidth(const BVVtPixelBuffer* pBuf) { return pBuf != nullptr ? pBuf->m_nWidth : 0; }
int32_t BVVtPixelBufferHeight(const BVVtPixelBuffer* pBuf) { return pBuf != nullptr ? pBuf->m_nHeight : 0; }
uint32_t BVVtPixelBufferFormat(const BVVtPixelBuffer* pBuf) { return pBuf != nullptr ? BVVT_PIXEL_NV12 : 0; }

// Counts nested locks and does not keep other threads out. The bool argument has no effect.
int32_t BVVtPixelBufferLock(BVVtPixelBuffer* pBuf, bool)
{
    if (pBuf == nullptr)
        return BVVT_ERR_PARAMETER;
    ++pBuf->m_nLocks;
    return BVVT_OK;
}

int32_t BVVtPixelBufferUnlock(BVVtPixelBuffer* pBuf)
{
    // An unlock without a matching lock is refused, so the count does not go below 0.
    if (pBuf == nullptr || pBuf->m_nLocks.load() <= 0)
        return BVVT_ERR_PARAMETER;
    --pBuf->m_nLocks;
    return BVVT_OK;
}

uint8_t* BVVtPixelBufferPlane(BVVtPixelBuffer* pBuf, int32_t nPlane)
{
    if (pBuf == nullptr || pBuf->m_nLocks.load() <= 0)
        return nullptr;
    if (nPlane == 0)
        return pBuf->m_data.data();
    // Chroma starts after all luma rows, padding included: 1920 x 1080 has stride 1920 and offset
    // 2073600.
    if (nPlane == 1)
        return pBuf->m_data.data() + size_t(pBuf->m_nStride) * size_t(pBuf->m_nHeight);
    return nullptr;
}

int32_t BVVtPixelBufferPlaneStride(const BVVtPixelBuffer* pBuf, int32_t nPlane)
{
    return pBuf != nullptr && (nPlane == 0 || nPlane == 1) ? pBuf->m_nStride : 0;
}

int32_t BVVtPixelBufferLiveCount() { return g_nLiveBuffers.load(); }

// ---- Sessions ---------------------------------------------------------------

int32_t BVVtSessionCreate(const BVVtFormat* pFormat, const BVVtImageAttr* pAttr, BVVtOutputFn fnOutput, void* pRef,
                          BVVtSession** ppOut)
{
    if (ppOut == nullptr)
        return BVVT_ERR_PARAMETER;
    *ppOut = nullptr;
    if (pFormat == nullptr || fnOutput == nullptr)
        return BVVT_ERR_PARAMETER;
    // Without attributes the output is NV12 as well, the one format produced here.
    if (pAttr != nullptr && pAttr->m_uPixelFormat != BVVT_PIXEL_NV12)
        return BVVT_ERR_PARAMETER;
    AVCodecContext* pCtx = OpenDecoder(pFormat->m_nCodec, pFormat->m_annexB, false);
    if (pCtx == nullptr)
        return BVVT_ERR_NO_DECODER;
    BVVtSession* pSession = new BVVtSession();
    pSession->m_nCodec = pFormat->m_nCodec;
    pSession->m_nNalLenSize = pFormat->m_nNalLenSize;
    pSession->m_pCtx = pCtx;
    pSession->m_pPacket = av_packet_alloc();
    pSession->m_pFrame = av_frame_alloc();
    pSession->m_fnOutput = fnOutput;
    pSession->m_pRef = pRef;
    if (pSession->m_pPacket == nullptr || pSession->m_pFrame == nullptr) {
        // Release copes with a half-built session, since the free functions accept null members.
        BVVtSessionRelease(pSession);
        return BVVT_ERR_ALLOC;
    }
    *ppOut = pSession;
    return BVVT_OK;
}

// One decoded picture as NV12; null for formats other than 8-bit 4:2:0.
static BVVtPixelBuffer* ToNv12(const AVFrame* f)
{
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P)
        return nullptr;
    BVVtPixelBuffer* pBuf = BVVtPixelBufferCreate(f->width, f->height);
    if (pBuf == nullptr)
        return nullptr;
    uint8_t* pY = pBuf->m_data.data();
    // Copied row by row because the decoder's row length and the buffer's stride can differ.
    for (int y = 0; y < f->height; ++y)
        std::memcpy(pY + size_t(y) * pBuf->m_nStride, f->data[0] + size_t(y) * f->linesize[0], size_t(f->width));
    uint8_t* pUV = pY + size_t(pBuf->m_nStride) * size_t(f->height);
    // Odd sizes round up, so the last column and row keep their chroma.
    int nCw = (f->width + 1) / 2;
    int nCh = (f->height + 1) / 2;
    for (int y = 0; y < nCh; ++y) {
        const uint8_t* pU = f->data[1] + size_t(y) * f->linesize[1];
        const uint8_t* pV = f->data[2] + size_t(y) * f->linesize[2];
        uint8_t* pRow = pUV + size_t(y) * pBuf->m_nStride;
        for (int x = 0; x < nCw; ++x) {
            // NV12 stores U before V in each pair.
            pRow[2 * x] = pU[x];
            pRow[2 * x + 1] = pV[x];
        }
    }
    return pBuf;
}

static void DeliverFrames(BVVtSession* s, void* pFrameRef)
{
    // One unit may complete no picture or several; the loop ends when the decoder has none ready.
    while (avcodec_receive_frame(s->m_pCtx, s->m_pFrame) == 0) {
        int64_t llPts = s->m_pFrame->pts != AV_NOPTS_VALUE ? s->m_pFrame->pts : s->m_pFrame->best_effort_timestamp;
        BVVtPixelBuffer* pImage = ToNv12(s->m_pFrame);
        BVVtTime tPts = BVVtMakeTime(llPts == AV_NOPTS_VALUE ? 0 : llPts, s->m_nScale);
        // A picture in an unsupported format is still reported, with a null image and an error
        // status. pFrameRef is that of the current call; with reordered pictures it can differ
        // from the one passed with the picture's own sample, so tPts tells which picture it is.
        s->m_fnOutput(s->m_pRef, pFrameRef, pImage != nullptr ? BVVT_OK : BVVT_ERR_BAD_DATA, 0, pImage, tPts,
                      BVVtTime());
        // Drops the reference from creation. An output function that keeps the image has to retain
        // it before returning.
        BVVtPixelBufferRelease(pImage);
        av_frame_unref(s->m_pFrame);
    }
}

// Sends one NAL unit behind a start code.
static int32_t SendUnit(BVVtSession* s, const uint8_t* pUnit, size_t nSize, const BVVtSample* pSample)
{
    s->m_unit.assign({0, 0, 0, 1});
    s->m_unit.insert(s->m_unit.end(), pUnit, pUnit + nSize);
    s->m_unit.resize(s->m_unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    av_packet_unref(s->m_pPacket);
    s->m_pPacket->data = s->m_unit.data();
    // Counts the unit and its 4-byte start code, not the padding.
    s->m_pPacket->size = int(nSize + 4);
    // A time scale of 0 or less means the sample has no such time. All units of one sample carry
    // the same times.
    s->m_pPacket->pts = pSample->m_tPresent.m_nScale > 0 ? pSample->m_tPresent.m_llValue : AV_NOPTS_VALUE;
    s->m_pPacket->dts = pSample->m_tDecode.m_nScale > 0 ? pSample->m_tDecode.m_llValue : AV_NOPTS_VALUE;
    int nRet = avcodec_send_packet(s->m_pCtx, s->m_pPacket);
    s->m_pPacket->data = nullptr;
    s->m_pPacket->size = 0;
    return nRet;
}

int32_t BVVtSessionDecode(BVVtSession* pSession, const BVVtSample* pSample, uint32_t, void* pFrameRef,
                          uint32_t* pInfoFlags)
{
    if (pInfoFlags != nullptr)
        *pInfoFlags = 0;
    if (pSession == nullptr || pSample == nullptr)
        return BVVT_ERR_PARAMETER;
    // Comes before the check for an invalid session, and is used up by this one call.
    if (pSession->m_nInjected != 0) {
        int32_t nStatus = pSession->m_nInjected;
        pSession->m_nInjected = 0;
        return nStatus;
    }
    if (pSession->m_bInvalid)
        return BVVT_ERR_INVALID_SESSION;
    if (pSample->m_pData == nullptr || pSample->m_nSize == 0)
        return BVVT_ERR_BAD_DATA;
    if (pSample->m_tPresent.m_nScale > 0)
        pSession->m_nScale = pSample->m_tPresent.m_nScale;
    pSession->m_pCtx->pkt_timebase = AVRational{1, pSession->m_nScale};
    const uint8_t* p = pSample->m_pData;
    size_t nLeft = pSample->m_nSize;
    size_t nLenSize = size_t(pSession->m_nNalLenSize);
    int32_t nStatus = BVVT_OK;
    while (nLeft > 0) {
        if (nLeft < nLenSize)
            return BVVT_ERR_BAD_DATA;
        size_t nUnit = 0;
        // Big-endian: the bytes 00 00 01 02 give a length of 258.
        for (size_t i = 0; i < nLenSize; ++i)
            nUnit = (nUnit << 8) | p[i];
        p += nLenSize;
        nLeft -= nLenSize;
        // A length of 0 or beyond the sample stops the call here; pictures from earlier units have
        // already been delivered.
        if (nUnit == 0 || nUnit > nLeft)
            return BVVT_ERR_BAD_DATA;
        // A refused unit does not stop the loop: the remaining units are still sent, and the error
        // is returned at the end.
        if (SendUnit(pSession, p, nUnit, pSample) < 0)
            nStatus = BVVT_ERR_BAD_DATA;
        // Emptied after each unit, because libavcodec refuses new input while finished pictures
        // wait to be fetched.
        DeliverFrames(pSession, pFrameRef);
        p += nUnit;
        nLeft -= nUnit;
    }
    return nStatus;
}

int32_t BVVtSessionFinishDelayed(BVVtSession* pSession, void* pFrameRef)
{
    if (pSession == nullptr)
        return BVVT_ERR_PARAMETER;
    if (pSession->m_bInvalid)
        return BVVT_ERR_INVALID_SESSION;
    // A null packet tells the decoder that no more input follows, so it gives out the pictures
    // held for reordering.
    avcodec_send_packet(pSession->m_pCtx, nullptr);
    DeliverFrames(pSession, pFrameRef);
    // After the null packet the decoder takes no input until it is flushed; with this the session
    // can go on decoding.
    avcodec_flush_buffers(pSession->m_pCtx);
    return BVVT_OK;
}

// Only sets a mark that makes decoding and finishing fail; the memory stays until
// BVVtSessionRelease.
void BVVtSessionInvalidate(BVVtSession* pSession)
{
    if (pSession != nullptr)
        pSession->m_bInvalid = true;
}

// Pictures still held by the decoder are dropped without a call to the output function; run
// BVVtSessionFinishDelayed first to get them.
void BVVtSessionRelease(BVVtSession* pSession)
{
    if (pSession == nullptr)
        return;
    avcodec_free_context(&pSession->m_pCtx);
    av_packet_free(&pSession->m_pPacket);
    av_frame_free(&pSession->m_pFrame);
    delete pSession;
}

// A second call before the next decode replaces the first status, and 0 cancels it.
void BVVtSessionInjectStatus(BVVtSession* pSession, int32_t nStatus)
{
    if (pSession != nullptr)
        pSession->m_nInjected = nStatus;
}
