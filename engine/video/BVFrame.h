// The decoded-picture record that decoders fill, the video player queues,
// the render worker asks for and the renderer uploads; and the render
// worker's frame request.
#pragma once

#include <cstdint>

struct AVFrame;
class CVideoDecBase;
class CVTBVideoBuffInfo;

#define BV_FRAME_FFMPEG 0   // three 8-bit planes of a 4:2:0 picture
#define BV_FRAME_NV12   10  // 8-bit luma plane and interleaved 8-bit chroma, video range

struct BVFrame
{
    uint8_t* m_pPlane[3] = {nullptr, nullptr, nullptr};  // Y, U, V (bi-planar: Y, UV)
    int32_t m_nStride[3] = {0, 0, 0};
    int64_t m_llPts = 0;                 // ms
    uint32_t m_uFlags = 0;               // BV_PKT_END marks the end frame
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nKind = BV_FRAME_FFMPEG;   // BV_FRAME_*
    int32_t m_nAspectNum = 0;            // sample aspect ratio, 0 when unknown
    int32_t m_nAspectDen = 0;
    uint32_t m_uTexture[3] = {0, 0, 0};  // GL names, kept with the record for its whole life
    uint32_t m_uRgbTexture = 0;          // > 0: the picture already is an RGB texture
    int32_t m_nRefIndex = -1;            // >= 0: the video player does not recycle the record
    AVFrame* m_pDecFrame = nullptr;      // owns the planes until the picture is uploaded
    CVideoDecBase* m_pOwner = nullptr;   // decoder that serves ReleaseFrame/UploadFrame
    CVTBVideoBuffInfo* m_pBuffInfo = nullptr;  // hardware picture until uploaded
};

// An empty record: no picture, no textures, no reference.
inline void BVFrameClear(BVFrame* f) { *f = BVFrame(); }

// What the render worker passes to IBVData::GetFrame/ReleaseFrame: the video
// player writes the head frame and the number of queued frames into it.
struct BVFrameRequest
{
    BVFrame* m_pFrame = nullptr;
    int32_t m_nQueued = 0;
};
