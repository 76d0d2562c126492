// The hardware-decode interface the engine expects from its host system,
// in the project's own terms: format descriptions made from parameter sets,
// decode sessions that hand each picture to an output callback during a
// synchronous decode call, and reference-counted NV12 pixel buffers. On this
// platform libavcodec's software decoder does the work, fed one NAL unit at a
// time and assembling pictures from the chunks.
#pragma once

#include <cstddef>
#include <cstdint>

// Status codes of the layer (0 is success).
#define BVVT_OK                  0
#define BVVT_ERR_PARAMETER       -12710  // parameter sets do not describe a stream
#define BVVT_ERR_ALLOC           -12711
#define BVVT_ERR_NO_DECODER      -12906  // no decoder for the format
#define BVVT_ERR_INVALID_SESSION -12903  // the session is gone: make a new one
#define BVVT_ERR_BAD_DATA        -12909  // the sample did not decode

// Pixel format of the destination images: 8-bit bi-planar 4:2:0, video range.
#define BVVT_PIXEL_NV12 0x34323076u  // '420v'

#define BVVT_CODEC_H264 1
#define BVVT_CODEC_HEVC 2

struct BVVtFormat;
struct BVVtSession;
struct BVVtPixelBuffer;

// Time as value / timescale.
struct BVVtTime
{
    int64_t m_llValue = 0;
    int32_t m_nScale = 0;  // 0: no time
};

inline BVVtTime BVVtMakeTime(int64_t llValue, int32_t nScale) { return BVVtTime{llValue, nScale}; }

// One sample: length-prefixed NAL units (big-endian lengths of the
// format's NAL length size), not copied; valid during the decode call.
struct BVVtSample
{
    const uint8_t* m_pData = nullptr;
    size_t m_nSize = 0;
    BVVtTime m_tDuration;
    BVVtTime m_tPresent;
    BVVtTime m_tDecode;
};

// What the session makes: pixel format and size of its images.
struct BVVtImageAttr
{
    uint32_t m_uPixelFormat = BVVT_PIXEL_NV12;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
};

// Called inside BVVtSessionDecode for each finished picture. pImage is valid
// for the call; retain it to keep it. nStatus is non-zero (and pImage null)
// when the picture failed.
typedef void (*BVVtOutputFn)(void* pRef, void* pFrameRef, int32_t nStatus, uint32_t uInfoFlags,
                             BVVtPixelBuffer* pImage, BVVtTime tPresent, BVVtTime tDuration);

// ---- Format descriptions ----------------------------------------------------
// H.264 from SPS and PPS (at least two sets), HEVC from VPS, SPS and PPS (at
// least three); each set without a start code. The sets are checked by a
// trial decoder configuration. nNalLenSize is 1, 2 or 4.
int32_t BVVtFormatCreateH264(const uint8_t* const* ppSets, const size_t* pSizes, size_t nSets, int32_t nNalLenSize,
                             BVVtFormat** ppOut);
int32_t BVVtFormatCreateHevc(const uint8_t* const* ppSets, const size_t* pSizes, size_t nSets, int32_t nNalLenSize,
                             BVVtFormat** ppOut);
void BVVtFormatRelease(BVVtFormat* pFormat);
int32_t BVVtFormatCodec(const BVVtFormat* pFormat);

// ---- Sessions ---------------------------------------------------------------
int32_t BVVtSessionCreate(const BVVtFormat* pFormat, const BVVtImageAttr* pAttr, BVVtOutputFn fnOutput, void* pRef,
                          BVVtSession** ppOut);
// Decodes one sample synchronously; pictures it completes reach the output
// callback before it returns. uFlags 0: synchronous. pInfoFlags may be null.
int32_t BVVtSessionDecode(BVVtSession* pSession, const BVVtSample* pSample, uint32_t uFlags, void* pFrameRef,
                          uint32_t* pInfoFlags);
// Hands out the pictures the decoder still holds (end of stream) and makes
// the session ready for new data.
int32_t BVVtSessionFinishDelayed(BVVtSession* pSession, void* pFrameRef);
// After this every decode answers BVVT_ERR_INVALID_SESSION.
void BVVtSessionInvalidate(BVVtSession* pSession);
void BVVtSessionRelease(BVVtSession* pSession);
// Test hook: the next decode call answers nStatus without decoding (as the
// host system does when it takes the decoder away, e.g. on sleep).
void BVVtSessionInjectStatus(BVVtSession* pSession, int32_t nStatus);

// ---- Pixel buffers ----------------------------------------------------------
// Made with a reference count of 1.
BVVtPixelBuffer* BVVtPixelBufferCreate(int32_t nWidth, int32_t nHeight);
BVVtPixelBuffer* BVVtPixelBufferRetain(BVVtPixelBuffer* pBuf);
void BVVtPixelBufferRelease(BVVtPixelBuffer* pBuf);
int32_t BVVtPixelBufferWidth(const BVVtPixelBuffer* pBuf);
int32_t BVVtPixelBufferHeight(const BVVtPixelBuffer* pBuf);
uint32_t BVVtPixelBufferFormat(const BVVtPixelBuffer* pBuf);
// Plane addresses are valid between lock and unlock. bReadOnly as the caller
// means it; the layer's buffers are always readable.
int32_t BVVtPixelBufferLock(BVVtPixelBuffer* pBuf, bool bReadOnly);
int32_t BVVtPixelBufferUnlock(BVVtPixelBuffer* pBuf);
// Plane 0 luma, plane 1 interleaved CbCr; null outside a lock or for another plane.
uint8_t* BVVtPixelBufferPlane(BVVtPixelBuffer* pBuf, int32_t nPlane);
int32_t BVVtPixelBufferPlaneStride(const BVVtPixelBuffer* pBuf, int32_t nPlane);
// Buffers alive in the process (leak checks).
int32_t BVVtPixelBufferLiveCount();
