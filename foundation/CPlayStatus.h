// Shared record of what the player knows about the open media and of the
// settings the workers read. Fields are atomics: several workers write and
// read them without locks.
#pragma once

#include "foundation/CBaseObject.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#define BV_FORMAT_NONE      0
#define BV_FORMAT_MP4       1
#define BV_FORMAT_FLV       2
#define BV_FORMAT_TS        3
#define BV_FORMAT_FFMPEG    9
#define BV_FORMAT_HLS       11

class CPlayStatus : public CBaseObject
{
public:
    explicit CPlayStatus(CBaseInst* pInst);
    ~CPlayStatus() override;

    // Marks the stream complete and counts its end once; sends BV_MSG_COMPLETE
    // (queued) once every stream has ended, after some audio or two pictures.
    virtual int32_t StreamCompleted(bool bVideo);
    bool IsCompleted() const;
    // Full: a new media; partial: a seek, which re-arms the existing streams.
    void Reset(bool bFull);
    // A seek inside the buffered data: the streams play to their end again,
    // and that end is reported again.
    void RearmEnd();
    // A configuration packet announced a stream: counted, marked not complete.
    void AddStream(bool bVideo);

    std::string GetUrl() const;
    void SetUrl(const std::string& strUrl);

    // The rendered-frame count changes in one locked step: the render worker's
    // read-and-increment never straddles a reset by the video player (a seek)
    // or by frame stepping, which would restart the count past its first picture.
    // RenderedEpoch is taken before a frame is fetched; CountRenderedFrame then
    // answers the count before this picture, or -1 when a reset came since (the
    // frame predates it and is not counted).
    uint32_t RenderedEpoch() const;
    int32_t CountRenderedFrame(uint32_t uEpoch);
    void ResetRenderedFrames();

    std::atomic<int32_t> m_nFormat{BV_FORMAT_NONE};
    std::atomic<int64_t> m_nStartPos{0};
    std::atomic<bool> m_bDownLevel{false};
    std::atomic<bool> m_bParallelDown{false};
    std::atomic<bool> m_bCloudApi{false};
    std::atomic<bool> m_bSmb{false};
    std::atomic<bool> m_bLive{false};
    std::atomic<bool> m_bFormatSent{false};
    std::atomic<bool> m_bCloudDrive{false};
    std::atomic<bool> m_bVideoComplete{true};
    std::atomic<bool> m_bAudioComplete{true};
    std::atomic<int32_t> m_nStreams{0};
    std::atomic<int32_t> m_nAudioStreams{0};
    std::atomic<int32_t> m_nVideoStreams{0};
    // Parts of a several-part open whose source has not said its streams yet:
    // neither player starts before all are known.
    std::atomic<int32_t> m_nPartsOpening{0};
    std::atomic<int64_t> m_nDuration{-1};
    std::atomic<int32_t> m_nVideoWidth{0};
    std::atomic<int32_t> m_nVideoHeight{0};
    std::atomic<int32_t> m_nVideoRotation{0};
    std::atomic<int32_t> m_nSampleRate{0};
    std::atomic<int32_t> m_nChannels{0};
    std::atomic<int64_t> m_nPrevFrameTime{0};
    std::atomic<int64_t> m_nLastFrameTime{0};
    std::atomic<int64_t> m_nAudioTime{0};
    std::atomic<int32_t> m_nRenderedFrames{0};
    std::atomic<int32_t> m_nAudioOutputs{0};
    std::atomic<int32_t> m_nHeldFrames{0};
    std::atomic<int32_t> m_nDecodedAudio{0};
    std::atomic<int32_t> m_nCompletedStreams{0};
    std::atomic<int32_t> m_nPacketRecords{0};
    std::atomic<int32_t> m_nPacketLimit{1000};
    std::atomic<int32_t> m_nQueuedPictures{0};
    std::atomic<int32_t> m_nLiveMinimum{300000};
    std::atomic<int64_t> m_nLiveBuffered{0};
    std::atomic<int32_t> m_nVolume{100};
    std::atomic<int32_t> m_nAudioDelay{0};
    std::atomic<float> m_fSpeed{1.0f};
    std::atomic<int32_t> m_nRotate{0};
    std::atomic<int32_t> m_nBright{0};
    std::atomic<int32_t> m_nContrast{0};
    std::atomic<int32_t> m_nHue{0};
    std::atomic<bool> m_bFFmpegLocal{false};
    std::atomic<bool> m_bHwDecode{false};

    // Pictures an ended video-only media must have shown to count as played.
    static constexpr int32_t kMinPicturesForComplete = 2;

private:
    mutable std::mutex m_mtxUrl;
    std::string m_strUrl;
    // Guards the writes of the rendered-frame count and its reset epoch.
    mutable std::mutex m_mtxRendered;
    uint32_t m_uRenderedEpoch = 0;
    // BV_MSG_COMPLETE went out since the last reset.
    std::atomic<bool> m_bCompleteSent{false};
};
