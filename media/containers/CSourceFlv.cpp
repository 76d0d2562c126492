/*
 * Feeds downloaded bytes to a CBFlvFile demuxer and turns the tags it calls back with into stream
 * announcements and packets for the sink. OpenHeader creates the demuxer, so until it has run,
 * FillData and the seek calls return an error or a default. Parsing, seeking and storing the
 * duration share the recursive m_mtxSource, which the demuxer also gets as its index lock. For a
 * local file without a ready duration and index, a background scan in FillSeek builds them.
 */
#include "media/containers/CSourceFlv.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "foundation/CBaseInst.h"
#include "media/net/BVDownData.h"

namespace {
const int64_t kLongMediaMs = 600000;   // key-time seeks only in media longer than this
const int64_t kFarJumpMs = 60000;      // ... and for jumps farther than this
}

CSourceFlv::CSourceFlv(CBaseInst* pInst, IBVData* pSink) : CSourceBase(pInst, pSink)
{
    SetName("CSourceFlv");
}

CSourceFlv::~CSourceFlv()
{
    // The scan in FillSeek works on m_pDemux, so it is stopped before the demuxer is deleted.
    StopFillSeek();
    delete m_pDemux;
}

bool CSourceFlv::IsLocalUrl(const std::string& u)
{
    return u.compare(0, 7, "file://") == 0 || (u.size() > 1 && u[1] == ':') ||
           (!u.empty() && (u[0] == '/' || u[0] == '\\'));
}

int32_t CSourceFlv::AudioCodec(int32_t nSoundFormat)
{
    if (nSoundFormat == CBFlvFile::kSoundAac)
        return BV_CODEC_AAC;
    if (nSoundFormat == CBFlvFile::kSoundMp3 || nSoundFormat == CBFlvFile::kSoundMp3At8k)
        return BV_CODEC_MP3;
    // Zero means unsupported; OnDemuxPacket then drops the audio tags of such a stream.
    return 0;
}

int32_t CSourceFlv::DemuxCallback(void* pUser, BVFlvTag* pTag)
{
    return static_cast<CSourceFlv*>(pUser)->OnDemuxPacket(pTag);
}

int32_t CSourceFlv::OpenHeader(const uint8_t* pData, int32_t nLength, int64_t* /*pBytePos*/)
{
    std::unique_lock<BVRecursiveMutex> lock(m_mtxSource);
    // Created once and kept, so a call repeated after BV_ERR_MOREDATA continues with the same
    // demuxer.
    if (!m_pDemux) {
        m_pDemux = new CBFlvFile();
        m_pDemux->SetCallback(this, DemuxCallback);
        m_pDemux->SetIndexLock(&m_mtxSource);
    }
    int32_t rc = m_pDemux->OpenHeader(pData, nLength);
    if (rc == CBFlvFile::kErrMore)
        return BV_ERR_MOREDATA;
    if (rc != 0)
        return BV_ERR_DATA;
    m_bEnded = false;
    m_llDuration = m_pDemux->GetDuration();
    if (m_llDuration > 0 && m_pDemux->GetIndexCount() > 0)
        return BV_OK;
    if (!IsLocalUrl(m_strUrl))
        return BV_OK;
    // Released before the wait below: the scan needs this mutex to swap in its index, so waiting
    // with it held would never see an entry.
    lock.unlock();
    StartFillSeek();
    // A start position can only be mapped to a byte position through the index, so wait for its
    // first entry.
    if (m_llStartPos > 0) {
        while (m_pDemux->GetIndexCount() == 0 && !IsFillSeekStopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return BV_OK;
}

int32_t CSourceFlv::FillData(BVDownData* pData)
{
    if (!pData)
        return BV_ERR_BADARG;
    if (!m_pDemux)
        return BV_ERR_STATE;
    int32_t used = 0;
    {
        // Held for the whole parse: a seek must not empty the buffer mid-tag.
        std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
        if (pData->pData && pData->nSize > 0)
            used = m_pDemux->FeedData(pData->nPos, pData->pData, pData->nSize);
    }
    // The last bytes are parsed before the end markers go out. The exchange sends them once, until
    // OpenHeader or Seek clears m_bEnded. This path returns BV_OK instead of the consumed count.
    if (pData->nFlags & BV_FLAG_FINISHED) {
        if (!m_bEnded.exchange(true))
            SendEndMarkers();
        return BV_OK;
    }
    return used;
}

int32_t CSourceFlv::OnDemuxPacket(BVFlvTag* pTag)
{
    if (!m_pSink || !pTag)
        return 0;
    int32_t type = pTag->m_nStreamType;
    if (type != BV_STREAM_VIDEO && type != BV_STREAM_AUDIO)
        return 0;
    // Flag 2 marks a tag that brings a new stream head: the stored information is rebuilt and
    // announced, and no packet is sent.
    if (pTag->m_nFlags == 2) {
        m_llDuration = m_pDemux->GetDuration();
        if (type == BV_STREAM_VIDEO) {
            BVFlvHead* h = m_pDemux->GetVideoHead();
            // Freed first, because the assignment below overwrites the only pointer to the old
            // block.
            free(m_stVideoInfo.m_pConfig);
            m_stVideoInfo = BVVideoInfo();
            if (h && h->m_nCodec != -1) {
                m_stVideoInfo.m_nCodec = h->m_nCodec == 7 ? BV_CODEC_H264 : BV_CODEC_HEVC;
                m_stVideoInfo.m_nWidth = h->m_nValue1;
                m_stVideoInfo.m_nHeight = h->m_nValue2;
                // The configuration is copied so it doesn't depend on the demuxer's head; the
                // length stays unset if the allocation fails.
                if (h->m_nConfigLen > 0 && (m_stVideoInfo.m_pConfig = (uint8_t*)malloc(h->m_nConfigLen))) {
                    memcpy(m_stVideoInfo.m_pConfig, h->m_pConfig, h->m_nConfigLen);
                    m_stVideoInfo.m_nConfigLen = h->m_nConfigLen;
                }
            }
        } else {
            BVFlvHead* h = m_pDemux->GetAudioHead();
            free(m_stAudioInfo.m_pConfig);
            m_stAudioInfo = BVAudioInfo();
            // Other sound formats are announced with empty information.
            int32_t codec = h ? AudioCodec(h->m_nCodec) : 0;
            if (codec) {
                m_stAudioInfo.m_nCodec = codec;
                m_stAudioInfo.m_nSampleRate = h->m_nValue1;
                m_stAudioInfo.m_nChannels = h->m_nValue2;
                m_stAudioInfo.m_nBitsPerSample = h->m_nValue3;
                if (h->m_nConfigLen > 0 && (m_stAudioInfo.m_pConfig = (uint8_t*)malloc(h->m_nConfigLen))) {
                    memcpy(m_stAudioInfo.m_pConfig, h->m_pConfig, h->m_nConfigLen);
                    m_stAudioInfo.m_nConfigLen = h->m_nConfigLen;
                }
            }
        }
        AnnounceStream(type);
        return 0;
    }
    if (type == BV_STREAM_AUDIO && m_stAudioInfo.m_nCodec == 0)
        return 0;
    // The packet borrows the tag's buffer; nothing is copied here.
    BVPacket pkt;
    pkt.m_pData = pTag->m_pData;
    pkt.m_nLength = pTag->m_nLength;
    pkt.m_llPts = pTag->m_llPts;
    pkt.m_uFlags = pTag->m_nFlags == 1 ? BV_PKT_KEY : 0;
    pkt.m_nStreamType = type;
    pkt.m_pOwner = this;
    return m_pSink->OnPacket(&pkt) == BV_OK ? 0 : -1;
}

int64_t CSourceFlv::Seek(int64_t llMs)
{
    if (!m_pDemux)
        return -1;
    std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
    m_llSeekPos = m_pDemux->Seek(llMs);
    m_llSeekTime = llMs;
    m_llSeekKeyTime = m_pDemux->GetSeekKeyTime();
    CPlayStatus* st = m_pBaseInst ? m_pBaseInst->GetPlayStatus() : nullptr;
    // With a 1200000 ms duration and the last frame at 10000, a seek to 100000 jumps 90000 and
    // takes the key frame's time; a seek to 40000 jumps 30000 and keeps the requested time.
    if (st && st->m_nDuration.load() > kLongMediaMs) {
        int64_t jump = llMs - st->m_nLastFrameTime.load();
        if (jump > kFarJumpMs || jump < -kFarJumpMs)
            m_llSeekTime = m_llSeekKeyTime;
    }
    m_bEnded = false;
    return m_llSeekPos;
}

int32_t CSourceFlv::SetReadPos(int64_t llBytePos)
{
    if (!m_pDemux)
        return -1;
    std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
    return m_pDemux->SetReadPos(llBytePos);
}

int64_t CSourceFlv::GetBytePos(int64_t llMs)
{
    if (!m_pDemux)
        return 0;
    std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
    return m_pDemux->GetBytePos(llMs);
}

int32_t CSourceFlv::LoadIndex(CBaseFile*) { return 0; }

int32_t CSourceFlv::SaveIndex(CBaseFile*)
{
    return m_pDemux ? m_pDemux->SaveIndex() : 0;
}

int32_t CSourceFlv::FillSeek()
{
    if (IsFillSeekStopped() || !m_pDemux)
        return BV_OK;
    // Without a play status the wait is skipped. With a packet limit of 50 it lasts until 40
    // pictures are queued.
    CPlayStatus* st = m_pBaseInst ? m_pBaseInst->GetPlayStatus() : nullptr;
    // Scan only once playback has a queue to play from, unless a start position waits for it.
    while (st && m_llStartPos <= 0 && !m_bEnded && !IsFillSeekStopped() && !m_bStop &&
           st->m_nQueuedPictures.load() < st->m_nPacketLimit.load() - 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (IsFillSeekStopped())
        return BV_OK;
    std::string path = m_strUrl.compare(0, 7, "file://") == 0 ? m_strUrl.substr(7) : m_strUrl;
    // The scan runs unlocked and swaps its index in under the source mutex.
    if (m_pDemux->ScanFile(path.c_str(), &m_bFillSeek) != 0)
        return BV_ERR_FAILED;
    int64_t duration = m_pDemux->GetDuration();
    {
        std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
        m_llDuration = duration;
    }
    if (st)
        st->m_nDuration = duration;
    // Sent after both duration fields are stored and outside the lock, so a receiver reads the new
    // value.
    if (m_pBaseInst)
        m_pBaseInst->Notify(BV_MSG_DURATION, 0, duration, nullptr, false);
    return BV_OK;
}
