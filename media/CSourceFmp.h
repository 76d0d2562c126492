// Media source for everything the own demultiplexers do not take: libavformat
// reads through this source's I/O callbacks from a file object (local, HTTP,
// SMB); rtsp/rtmp links and raw elementary streams are opened by libavformat.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "media/CSourceBase.h"
#include "media/FFmpegCompat.h"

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
    int64_t ToMs(int64_t v, AVStream* st) const;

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
    int32_t m_nAudioCount = 0;
    int32_t m_nAudioTrack = 0;
    std::atomic<bool> m_bEnd{false};
    std::atomic<bool> m_bResume{false};
    int64_t m_llLastPts = 0;
    int32_t m_nLastIndex = -1;
    std::function<bool()> m_fnStopping;
};
