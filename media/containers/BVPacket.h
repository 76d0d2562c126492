// The packet record every source, feeder, player and decoder share, and the
// two stream-information records a stream announcement points to.
// Flags, stream types and codec ids live in foundation/BVDefine.h.
#pragma once

#include <cstdint>

#include "foundation/BVDefine.h"

struct AVStream;

// One demuxed unit. Owned by whoever created it; a receiver of
// IBVData::OnPacket copies what it keeps.
struct BVPacket
{
    uint8_t* m_pData = nullptr;     // payload; null for announcements and end markers
    int32_t m_nLength = 0;          // payload bytes in use
    int64_t m_llPts = 0;            // presentation time, ms
    int64_t m_llDuration = 0;       // ms; subtitles end at pts + duration
    int64_t m_llReserved = 0;       // zero
    uint32_t m_uFlags = 0;          // BV_PKT_*
    int32_t m_nCapacity = 0;        // bytes allocated behind m_pData (pool records only)
    int32_t m_nStreamType = 0;      // BV_STREAM_*
    int32_t m_nStreamIndex = 0;     // container track id / stream index
    void* m_pExtra = nullptr;       // announcement: BVVideoInfo/BVAudioInfo; link: URL text
    void* m_pChannel = nullptr;     // link: the download object meant to fetch it
    void* m_pOwner = nullptr;       // set by the feeder to itself before passing it on
};

// Video stream information. Codec id 0 means the stream is absent.
struct BVVideoInfo
{
    int32_t m_nCodec = 0;           // BV_CODEC_*
    int32_t m_nWidth = 0;           // pixels
    int32_t m_nHeight = 0;          // pixels
    int32_t m_nReserved = 0;        // zero
    uint8_t* m_pConfig = nullptr;   // codec configuration record as the container stores it
    int32_t m_nConfigLen = 0;
    int32_t m_nRotation = 0;        // degrees 0..359 from the track matrix
    int64_t m_llReserved1 = 0;      // zero
    int64_t m_llReserved2 = 0;      // zero
    AVStream* m_pStream = nullptr;  // demuxer stream when the codec is BV_CODEC_FFMPEG
};

// Audio stream information. Codec id 0 means the stream is absent.
struct BVAudioInfo
{
    int32_t m_nCodec = 0;           // BV_CODEC_*
    int32_t m_nSampleRate = 0;      // Hz
    int32_t m_nChannels = 0;
    int32_t m_nBitsPerSample = 0;
    int32_t m_nConfigLen = 0;
    uint8_t* m_pConfig = nullptr;   // for AAC the AudioSpecificConfig
    AVStream* m_pStream = nullptr;  // demuxer stream when the codec is BV_CODEC_FFMPEG
};
