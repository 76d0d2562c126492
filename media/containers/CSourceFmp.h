// Media source for everything the own demultiplexers do not take: libavformat
// reads through this source's I/O callbacks from a file object (local, HTTP,
// SMB); rtsp/rtmp links and raw elementary streams are opened by libavformat.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "media/containers/CSourceBase.h"
#include "media/codec/FFmpegCompat.h"

class CBaseFile;

class CSourceFmp : public CSourceBase
{
public:
    static constexpr int32_t kIoBufferSize = 0x200000;

    CSourceFmp(CBaseInst* pInst, IBVData* pSink);
    ~CSourceFmp() override;

    int32_t OpenSelf(const char* pUrl) override;
    int64_t Seek(int64_t llMs) override;
    uint32_t GetSpeed(int32_t nWindowMs) override;
    int32_t PullNext(std::string* pUrl, void** ppChannel, int32_t* pKind) override;
    int32_t GetAudioTrackCount() override { return m_nAudioCount; }
    int32_t GetAudioTrack() override { return m_nAudioTrack; }
    int32_t SelectAudioTrack(int32_t nIndex) override;
    int32_t FillSeek() override;

    virtual int32_t ReadPacket(bool bVideoOnly, AVPacket** ppPacket);
    virtual int32_t SeekStreams(int64_t llMs);
    virtual int32_t ReadIo(uint8_t* pBuffer, int32_t nSize);
    virtual int32_t WriteIo(const uint8_t* pBuffer, int32_t nSize);
    virtual int64_t SeekIo(int64_t llOffset, int32_t nWhence);

    // Codec mapping, by libavcodec's named ids.
    static int32_t MapVideoCodec(int nId);
    static int32_t MapAudioCodec(int nId);
    static bool IsTextSubtitle(int nId);
    // The protocols libavformat may use for a URL it opens itself.
    static const char* ProtocolWhitelist(const char* pUrl);
    // Time step (ms) for a packet that carries no time stamp: its duration,
    // else one frame of the stream's rate, else 40 ms.
    static int64_t NoTimeStep(const AVPacket* pk, const AVStream* st);

    // Asked while libavformat blocks (a silent streaming server): true ends the wait.
    void SetStopQuery(std::function<bool()> fnStopping) { m_fnStopping = std::move(fnStopping); }

    int32_t GetVideoStream() const { return m_nVideoIndex; }
    int32_t GetAudioStream() const { return m_nAudioIndex; }
    int32_t GetSubtitleStream() const { return m_nSubIndex; }

private:
    static int IoRead(void* pOpaque, uint8_t* pBuf, int nSize);
    static int IoWrite(void* pOpaque, BV_AVIO_WRITE_CONST uint8_t* pBuf, int nSize);
    static int64_t IoSeek(void* pOpaque, int64_t llOffset, int nWhence);
    static int Interrupt(void* pOpaque);
    static bool IsLocal(const std::string& u);
    static int64_t ToMs(int64_t v, const AVStream* st);
    // Time (stream time base) of an audio packet from where the previous one
    // ended (the first one of the stream: its own, not before the stream's start).
    int64_t AudioTimeByDuration(const AVPacket* pk, const AVStream* st, bool bFirst);
    // Duration of an audio packet in the stream's time base (Ogg Vorbis: from
    // the packet's own block sizes).
    int64_t AudioDuration(const AVPacket* pk, const AVStream* st);
    // Reads the local resource to its end in a context of its own (the
    // reader's position stays): the last video or audio time in ms, or -1.
    int64_t ScanDuration();
    static int ScanInterrupt(void* pOpaque);

    AVFormatContext* m_pFormat = nullptr;
    AVIOContext* m_pIo = nullptr;
    uint8_t* m_pIoBuffer = nullptr;
    int32_t m_nIoBufferSize = kIoBufferSize;
    CBaseFile* m_pFile = nullptr;
    int64_t m_llLength = 0;
    AVPacket* m_pPacket = nullptr;
    AVPacket* m_pReadPacket = nullptr;
    int32_t m_nVideoIndex = -1, m_nAudioIndex = -1, m_nSubIndex = -1;
    AVStream* m_pVideoStream = nullptr;
    AVStream* m_pAudioStream = nullptr;
    AVStream* m_pSubStream = nullptr;
    std::atomic<int32_t> m_nAudioCount{0};
    std::atomic<int32_t> m_nAudioTrack{0};
    std::atomic<bool> m_bEnd{false};
    std::atomic<bool> m_bResume{false};
    int64_t m_llLastPts = 0;
    int32_t m_nLastIndex = -1;
    // Last time given to a packet of each stream (INT64_MIN: none yet).
    std::vector<int64_t> m_vStreamPts;
    // Ogg audio that showed an empty packet: libavformat's times for it run
    // ahead and jump back, so its times follow the packet durations (next
    // start in the stream's time base; after a seek, the first picture's time).
    bool m_bOgg = false;
    bool m_bAudioByDuration = false;
    int64_t m_llAudioNext = AV_NOPTS_VALUE;
    int64_t m_llAudioAnchorMs = INT64_MIN;
    bool m_bAudioAfterSeek = false;
    struct AVVorbisParseContext* m_pVorbisParse = nullptr;
    int32_t m_nVorbisParseIndex = -1;
    // What the duration scan opens: the local path, and whether libavformat
    // opens it itself (raw streams) or reads it through a file object.
    std::string m_strScanPath;
    bool m_bScanOwn = false;
    std::function<bool()> m_fnStopping;
};
