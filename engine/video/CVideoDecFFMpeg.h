// Software video decoder on libavcodec; also decodes single still pictures.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/video/CVideoDecBase.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
class CFFMpegResizeCC;

// Packet flag: m_pExtra carries an AVPacket that is sent as it is.
#define BV_PKT_FFMPEG 0x4000u

class CVideoDecFFMpeg : public CVideoDecBase
{
public:
    explicit CVideoDecFFMpeg(CBaseInst* pInst);
    ~CVideoDecFFMpeg() override;

    int32_t Open(const BVVideoInfo* pInfo, int32_t nThreads) override;
    int32_t SendPacket(BVPacket* pPacket) override;
    int32_t ReceiveFrame(BVFrame* pFrame, int64_t llMinPts) override;
    int32_t Flush() override;
    int32_t ReleaseFrame(BVFrame* pFrame) override;
    int32_t UploadFrame(BVFrame* pFrame) override;
    // Decodes one still picture (libavcodec codec id, e.g. AV_CODEC_ID_MJPEG);
    // the caller frees the frame. Null when it does not decode.
    virtual AVFrame* DecodePicture(const uint8_t* pData, int32_t nSize, int32_t nCodecId);

    // Thread count the decoder asks for: nThreads when positive, else the
    // rule by picture width.
    static int32_t ThreadCount(int32_t nThreads, int32_t nWidth);
    // FFmpeg's last warning or error, without its line feed.
    static std::string LastLogMessage();
    // Threads the open codec context uses (0 when closed).
    int32_t GetThreadCount() const;

private:
    void FreeDecFrame(BVFrame* pFrame);
    // Luma, then both chroma planes interleaved into the second texture: the renderer reads
    // the picture as bi-planar, the same conversion from two texture reads a pixel instead of
    // three (the reads are most of a picture's cost in software GL).
    void UploadPlanar(BVFrame* pFrame, uint8_t* const* pData, const int* pStride, int32_t nWidth,
                      int32_t nHeight);
    void NoteSentTime(int64_t llTime);
    int64_t PictureTime(int64_t llOwnTime);

    AVCodecContext* m_pCodec = nullptr;
    AVPacket* m_pPacket = nullptr;
    AVFrame* m_pFrame = nullptr;
    bool m_bPacketSent = false;
    CFFMpegResizeCC* m_pResize = nullptr;
    AVFrame* m_pConverted = nullptr;
    std::vector<uint8_t> m_lstChroma;   // the interleaved chroma of the picture being uploaded
    std::vector<uint8_t> m_config;
    // Times of the packets sent and not yet given to a picture. While they
    // never go back they may be decode times only (AVI): pictures of a
    // reordering decoder then take them in ascending order, as their display
    // order is.
    std::multiset<int64_t> m_setPending;
    bool m_bTimesGoBack = false;   // presentation times seen: pictures keep their own
    int64_t m_llLastSent = INT64_MIN;
};
