// The few places where FFmpeg 5.1 (libavcodec 59) and FFmpeg 7 (libavcodec 61) differ.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <cmath>

// Display rotation of a stream in clockwise degrees 0..359, from its display
// matrix: stream side data before FFmpeg 7, codec parameters' since.
inline int BVStreamRotation(const AVStream* st)
{
    const uint8_t* pMatrix = nullptr;
#if LIBAVCODEC_VERSION_MAJOR >= 61
    const AVPacketSideData* sd = av_packet_side_data_get(st->codecpar->coded_side_data,
                                                         st->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    if (sd != nullptr && sd->size >= 36)
        pMatrix = sd->data;
#else
    size_t nSize = 0;
    pMatrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &nSize);
    if (nSize < 36)
        pMatrix = nullptr;
#endif
    if (pMatrix == nullptr)
        return 0;
    double d = av_display_rotation_get(reinterpret_cast<const int32_t*>(pMatrix));
    if (std::isnan(d))
        return 0;
    // the matrix turns counter-clockwise
    int n = int(std::lround(-d)) % 360;
    return n < 0 ? n + 360 : n;
}

// The coded side data of a stream: the stream's own list before FFmpeg 7,
// the codec parameters' since.
inline const AVPacketSideData* BVStreamSideData(const AVStream* st, int* pCount)
{
#if LIBAVCODEC_VERSION_MAJOR >= 61
    *pCount = st->codecpar->nb_coded_side_data;
    return st->codecpar->coded_side_data;
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    *pCount = st->nb_side_data;
    return st->side_data;
#pragma GCC diagnostic pop
#endif
}
