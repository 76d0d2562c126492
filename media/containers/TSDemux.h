// MPEG transport stream demultiplexer kit (ISO/IEC 13818-1): packet sync and
// headers, PAT/PMT sections, PES reassembly and elementary stream packets.
// It reads its input through a TSDemuxer reader only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/BVMutex.h"

namespace TSDemux {

const int kPacketSize = 188;
const int64_t kPtsUnset = -1;

enum STREAM_TYPE {
    STREAM_TYPE_UNKNOWN = 0,
    STREAM_TYPE_VIDEO_MPEG1 = 1,
    STREAM_TYPE_VIDEO_MPEG2 = 2,
    STREAM_TYPE_AUDIO_MPEG1 = 3,
    STREAM_TYPE_AUDIO_MPEG2 = 4,
    STREAM_TYPE_AUDIO_AAC = 5,
    STREAM_TYPE_AUDIO_AAC_ADTS = 6,
    STREAM_TYPE_AUDIO_AAC_LATM = 7,
    STREAM_TYPE_VIDEO_H264 = 8,
    STREAM_TYPE_VIDEO_HEVC = 9,
    STREAM_TYPE_AUDIO_AC3 = 10,
    STREAM_TYPE_AUDIO_EAC3 = 11,
    STREAM_TYPE_DVB_TELETEXT = 12,
    STREAM_TYPE_DVB_SUBTITLE = 13,
    STREAM_TYPE_VIDEO_MPEG4 = 14,
    STREAM_TYPE_VIDEO_VC1 = 15,
    STREAM_TYPE_AUDIO_LPCM = 16,
    STREAM_TYPE_AUDIO_DTS = 17,
};

// "mpeg1video", "h264", "aac (ADTS)", ...
const char* StreamTypeName(int nType);

// 0 quiet; higher values print parse details to stderr.
void DBGLevel(int nLevel);

// The kit's only input: answers nLength bytes at stream position llPos, or
// null when they are not (or no longer) available.
class TSDemuxer
{
public:
    virtual ~TSDemuxer() = default;
    virtual const unsigned char* ReadAV(uint64_t llPos, size_t nLength) = 0;
};

struct STREAM_INFO
{
    int width = 0;
    int height = 0;
    int channels = 0;
    int sample_rate = 0;
    int bits_per_sample = 0;
};

struct STREAM_PKT
{
    uint16_t pid = 0;
    size_t size = 0;
    const unsigned char* data = nullptr;
    int64_t pts = kPtsUnset;   // 90 kHz
    int64_t dts = kPtsUnset;
    bool streamChange = false;
};

class ElementaryStream
{
public:
    ElementaryStream(uint16_t nPid, STREAM_TYPE eType);
    // The next packet of a completed PES; false when none is left. Data stays
    // valid until the next call.
    bool GetStreamPacket(STREAM_PKT* pPkt);

    uint16_t pid;
    STREAM_TYPE stream_type;
    STREAM_INFO stream_info;

    // Kit internals.
    void Reset();
    void Append(const uint8_t* pData, int nLength);
    void Complete();
    bool HasReady() const { return !m_queue.empty(); }
    bool m_bStreaming = false;
    bool m_bStarted = false;     // a PES start was seen since the last reset
    int m_nContinuity = -1;
    int64_t m_nDeclared = 0;     // PES_packet_length + 6, 0 when open-ended

private:
    struct Unit
    {
        std::vector<uint8_t> data;   // the unit at [off, off + len)
        size_t off = 0, len = 0;
        int64_t pts = kPtsUnset, dts = kPtsUnset;
        bool change = false;
    };
    void Parse(std::vector<uint8_t>& pes);
    void Split(std::vector<uint8_t>& pes, size_t nStart, size_t nEnd, int64_t pts, int64_t dts);
    std::vector<uint8_t> m_pes;
    std::vector<uint8_t> m_spare;   // a used buffer, so each PES does not grow a new one
    std::deque<Unit> m_queue;
    Unit m_current;
    int64_t m_llLastPts = kPtsUnset;
    bool m_bInfoSent = false;
    STREAM_INFO m_lastInfo;
};

struct ProgramStream
{
    uint16_t pid;
    STREAM_TYPE stream_type;
};

// Results of ProcessTSHeader / ProcessTSPayload.
const int AVCONTEXT_CONTINUE = 0;
const int AVCONTEXT_PROGRAM_CHANGE = 1;
const int AVCONTEXT_TS_NOSYNC = -1;
const int AVCONTEXT_IO_ERROR = -2;
const int AVCONTEXT_TS_ERROR = -3;

class AVContext
{
public:
    AVContext(TSDemuxer* pReader, uint64_t llPos, uint16_t nChannel);
    ~AVContext();

    // The per-packet calls (TSResync, ProcessTSHeader, GetCompletedStream,
    // ProcessTSPayload) expect the caller to hold mutex, once per packet
    // rather than at each call; the others take it themselves.
    // 0 in sync with a packet loaded; AVCONTEXT_TS_NOSYNC not on a sync byte;
    // AVCONTEXT_IO_ERROR no data.
    int TSResync();
    int ProcessTSHeader();
    // A stream whose PES completed and has packets waiting, or null.
    ElementaryStream* GetCompletedStream();
    bool HasPIDPayload() const { return m_nPayloadLen > 0; }
    int ProcessTSPayload();
    std::vector<ProgramStream> GetStreams();
    void StartStreaming(uint16_t nPid);
    ElementaryStream* GetStream(uint16_t nPid);
    uint64_t GoNext();
    uint64_t Shift();
    uint64_t GetPosition() const { return m_llPos; }
    // Forgets partial sections and PES of every PID (after a loss of sync).
    void ResetPackets();
    // Completes the open PES of every streaming PID (end of input).
    void FlushStreams();

    BVRecursiveMutex mutex;

private:
    struct Section
    {
        std::vector<uint8_t> data;
        int continuity = -1;
        bool started = false;
    };
    int ParseSection(uint16_t nPid, const uint8_t* pData, int nLength);
    int ParsePat(const uint8_t* p, int n);
    int ParsePmt(const uint8_t* p, int n);
    static STREAM_TYPE MapType(uint8_t nIsoType, const uint8_t* pDesc, int nDescLen);

    TSDemuxer* m_pReader;
    uint64_t m_llPos;
    uint16_t m_nChannel;
    uint8_t m_packet[kPacketSize];
    const uint8_t* m_pPacket = m_packet;   // the reader's bytes, valid until its next read
    uint16_t m_nPid = 0;
    bool m_bUnitStart = false;
    bool m_bError = false;
    int m_nPayloadOff = 0;
    int m_nPayloadLen = 0;
    int m_nContinuity = 0;
    bool m_bDiscontinuity = false;
    std::map<uint16_t, Section> m_sections;
    std::map<uint16_t, std::unique_ptr<ElementaryStream>> m_streams;
    std::vector<ProgramStream> m_program;
    int m_nPmtPid = -1;
    int m_nPmtVersion = -1;
    std::vector<uint8_t> m_lastPmt;
};

}  // namespace TSDemux
