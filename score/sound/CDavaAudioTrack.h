// One audio track of a score: every packet of an MP4/AAC file held in
// memory, read in order by the mixer, decoded one frame at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audio/CAudioDecBase.h"
#include "foundation/BVDefine.h"

class CSourceMp4;
class CAudioDecFFMpeg;
class CFFMpegResample;

class CDavaAudioTrack : public IBVData
{
public:
    CDavaAudioTrack();
    virtual ~CDavaAudioTrack();

    int32_t OnPacket(BVPacket* pPacket) override;

    // Reads the MP4 header from the bytes, then hands the source the rest so
    // that every packet arrives at once. A header that cannot be read is
    // returned and leaves the track empty.
    virtual int32_t Open(const char* szName, const uint8_t* pData, int64_t nSize);
    // First packet at or after the time; the packet count when none.
    virtual int32_t Seek(int64_t llMs);
    // The next decoded frame; null when the packets run out or the track is
    // not played (its read index still advances, in step with the others).
    virtual BVAudioFrame* DecodeNext();
    virtual bool IsEnd();

    struct Packet
    {
        std::vector<uint8_t> vData;  // the packet's bytes plus kPadding
        int32_t nLength = 0;
        int64_t llTime = 0;          // ms
        uint32_t uFlags = 0;
    };
    // The packet at the read index, advancing it; null at the end.
    virtual const Packet* NextPacket();
    virtual Packet* NewPacket(int32_t nSize);
    virtual void ClearPackets();

    int32_t GetPacketCount();
    int32_t GetReadIndex();
    // The track's own converter to the mixer's output: a shared one would carry
    // one track's filter history into the next track's samples.
    CFFMpegResample* GetResampler();

    // Zero bytes behind every packet, as the decoder reads past the end.
    static constexpr int32_t kPadding = 256;

    std::string m_strName;
    std::unique_ptr<CSourceMp4> m_pSource;
    std::unique_ptr<CAudioDecFFMpeg> m_pDecoder;  // made at the first decode
    std::mutex m_mtxPackets;                      // guards the packet list and the read index
    std::vector<std::unique_ptr<Packet>> m_lstPackets;
    int32_t m_nReadIndex = 0;                     // -1 once the list was cleared
    BVAudioFrame m_sFrame;                        // the mixer frees m_sFrame.m_pFrame
    uint8_t m_bPlay = 1;                          // 1: mixed
    int32_t m_nType = 0;
    int32_t m_nVol = 100;                         // kept, not used in mixing

private:
    std::unique_ptr<CFFMpegResample> m_pResample;
    bool m_bDecoderOk = false;
};
