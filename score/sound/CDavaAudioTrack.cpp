/*
 * Turns a whole MP4 in memory into a list of timed packets and decodes them on demand. Open drives
 * the source, which calls back into OnPacket, and each packet is copied into the list. DecodeNext
 * then pulls packets through NextPacket and feeds the decoder until a frame comes out. The packet
 * list and read index are shared under m_mtxPackets, while the decoder calls in DecodeNext run
 * outside that lock. Open must succeed before DecodeNext gives anything.
 */
#include "score/sound/CDavaAudioTrack.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

#include "engine/audio/CAudioDecFFMpeg.h"
#include "engine/audio/CFFMpegResample.h"
#include "media/containers/BVPacket.h"
#include "media/containers/CSourceMp4.h"
#include "media/net/BVDownData.h"

CDavaAudioTrack::CDavaAudioTrack() = default;

CDavaAudioTrack::~CDavaAudioTrack()
{
    if (m_sFrame.m_pFrame)
        av_frame_free(&m_sFrame.m_pFrame);
    m_pDecoder.reset();
    // The source was built with this track as its receiver, so it goes while the packet list still
    // exists.
    m_pSource.reset();
    ClearPackets();
}

int32_t CDavaAudioTrack::OnPacket(BVPacket* pPacket)
{
    // Announcements and other streams carry no audio payload for us.
    if (!pPacket || pPacket->m_nStreamType != BV_STREAM_AUDIO || !pPacket->m_pData || pPacket->m_nLength <= 0)
        return BV_OK;
    std::lock_guard<std::mutex> lk(m_mtxPackets);
    Packet* p = NewPacket(pPacket->m_nLength);
    memcpy(p->vData.data(), pPacket->m_pData, (size_t)pPacket->m_nLength);
    p->llTime = pPacket->m_llPts;
    p->uFlags = pPacket->m_uFlags;
    return BV_OK;
}

CDavaAudioTrack::Packet* CDavaAudioTrack::NewPacket(int32_t nSize)
{
    auto p = std::make_unique<Packet>();
    // The buffer is larger than the payload: a 400-byte packet gets 656 bytes, while nLength stays
    // 400 so the decoder is told the true size.
    p->vData.assign((size_t)nSize + kPadding, 0);
    p->nLength = nSize;
    m_lstPackets.push_back(std::move(p));
    // ClearPackets leaves the index at -1, which NextPacket treats as nothing to read; the first
    // new packet makes the list readable again.
    if (m_nReadIndex < 0)
        m_nReadIndex = 0;
    return m_lstPackets.back().get();
}

int32_t CDavaAudioTrack::Open(const char* szName, const uint8_t* pData, int64_t nSize)
{
    m_strName = szName ? szName : "";
    if (!pData || nSize <= 0 || nSize > INT32_MAX)
        return BV_ERR_BADARG;
    m_pSource = std::make_unique<CSourceMp4>(nullptr, this);
    int64_t llPos = 0;
    int32_t rc = m_pSource->OpenHeader(pData, (int32_t)nSize, &llPos);
    // A reseek answer counts as success, because the whole file is in memory and reading can go on
    // at llPos directly.
    if (rc != BV_OK && rc != BV_ERR_RESEEK) {
        m_pSource.reset();
        return rc == BV_OK ? BV_ERR_FAILED : rc;
    }
    const BVAudioInfo* pInfo = m_pSource->GetAudioInfo();
    if (!pInfo || pInfo->m_nCodec == 0) {
        // An MP4 without audio gives nothing to mix.
        m_pSource.reset();
        return BV_ERR_NOTHANDLED;
    }
    if (llPos < 0 || llPos >= nSize)
        llPos = 0;
    m_pSource->SetReadPos(llPos);
    BVDownData rec;
    memset(&rec, 0, sizeof(rec));
    // Pointer, size and position must describe the same spot: with llPos 4000 in a file of 100000
    // bytes, the source gets 96000 bytes starting at position 4000.
    rec.pData = const_cast<uint8_t*>(pData + llPos);
    rec.nSize = (int32_t)(nSize - llPos);
    rec.nPos = llPos;
    rec.nTotal = nSize;
    rec.nCapacity = rec.nSize;
    m_pSource->FillData(&rec);
    // Locked only after FillData, since OnPacket takes this same non-recursive mutex for the
    // packets it stores.
    std::lock_guard<std::mutex> lk(m_mtxPackets);
    m_nReadIndex = 0;
    return BV_OK;
}

int32_t CDavaAudioTrack::Seek(int64_t llMs)
{
    std::lock_guard<std::mutex> lk(m_mtxPackets);
    // Decoder and resampler hold sound from before the jump, which would otherwise leak into the
    // first frames after it.
    if (m_pDecoder)
        m_pDecoder->Flush();
    if (m_pResample)
        m_pResample->Reset();
    int32_t n = (int32_t)m_lstPackets.size();
    int32_t i = 0;
    // The scan relies on packets in time order. With times 0, 21 and 43, a seek to 30 gives index
    // 2; past the last packet it gives the count, which IsEnd reports as the end.
    while (i < n && m_lstPackets[(size_t)i]->llTime < llMs)
        ++i;
    m_nReadIndex = i;
    return BV_OK;
}

const CDavaAudioTrack::Packet* CDavaAudioTrack::NextPacket()
{
    std::lock_guard<std::mutex> lk(m_mtxPackets);
    if (m_lstPackets.empty() || m_nReadIndex == -1)
        return nullptr;
    if (m_nReadIndex < 0)
        m_nReadIndex = 0;
    if (m_nReadIndex >= (int32_t)m_lstPackets.size())
        return nullptr;
    return m_lstPackets[(size_t)m_nReadIndex++].get();
}

BVAudioFrame* CDavaAudioTrack::DecodeNext()
{
    if (!m_pSource)
        return nullptr;
    if (!m_pDecoder) {
        m_pDecoder = std::make_unique<CAudioDecFFMpeg>(nullptr);
        // The result is kept, so a codec that fails to open is not tried again on later calls.
        m_bDecoderOk = m_pDecoder->Open(m_pSource->GetAudioInfo()) == BV_OK;
    }
    const Packet* p = NextPacket();
    // A codec that cannot be opened still advances one packet a pass, like a silent track.
    if (!p || m_bPlay != 1 || !m_bDecoderOk)
        return nullptr;
    // One packet need not yield a frame, so packets are fed until one does or the list runs out.
    while (p) {
        BVPacket pkt;
        pkt.m_pData = const_cast<uint8_t*>(p->vData.data());
        pkt.m_nLength = p->nLength;
        pkt.m_llPts = p->llTime;
        pkt.m_uFlags = p->uFlags;
        pkt.m_nStreamType = BV_STREAM_AUDIO;
        m_pDecoder->SendPacket(&pkt);
        if (m_sFrame.m_pFrame)
            av_frame_free(&m_sFrame.m_pFrame);
        // The caller gets a pointer to the member, valid until the next call, which frees and
        // refills it.
        if (m_pDecoder->ReceiveFrame(&m_sFrame) == BV_OK)
            return &m_sFrame;
        p = NextPacket();
    }
    return nullptr;
}

bool CDavaAudioTrack::IsEnd()
{
    // A track that is not mixed never reports the end, so it cannot stop the tracks that are
    // heard.
    if (m_bPlay != 1)
        return false;
    std::lock_guard<std::mutex> lk(m_mtxPackets);
    return m_nReadIndex >= (int32_t)m_lstPackets.size();
}

void CDavaAudioTrack::ClearPackets()
{
    std::lock_guard<std::mutex> lk(m_mtxPackets);
    m_nReadIndex = -1;
    m_lstPackets.clear();
}

int32_t CDavaAudioTrack::GetPacketCount()
{
    std::lock_guard<std::mutex> lk(m_mtxPackets);
    return (int32_t)m_lstPackets.size();
}

int32_t CDavaAudioTrack::GetReadIndex()
{
    std::lock_guard<std::mutex> lk(m_mtxPackets);
    return m_nReadIndex;
}

CFFMpegResample* CDavaAudioTrack::GetResampler()
{
    if (!m_pResample)
        m_pResample = std::make_unique<CFFMpegResample>(nullptr);
    return m_pResample.get();
}
