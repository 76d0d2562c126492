#include "media/containers/CSourceMp4.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "media/net/BVDownData.h"
#include "media/containers/CBMp4File.h"
#include "media/containers/CBMp4Trck.h"

namespace {

int32_t VideoCodec(uint32_t code)
{
    switch (code) {
    case Mp4Code("mp4v"): return BV_CODEC_MPEG4;
    case Mp4Code("avc1"): return BV_CODEC_H264;
    case Mp4Code("av01"): return BV_CODEC_AV1;
    default: return BV_CODEC_HEVC;
    }
}

int32_t AudioCodec(uint32_t code)
{
    switch (code) {
    case Mp4Code("mp3a"): return BV_CODEC_MP3;
    case Mp4Code("ac-3"): return BV_CODEC_AC3;
    case Mp4Code("ec-3"): return BV_CODEC_EAC3;
    case Mp4Code("fLaC"): return BV_CODEC_FLAC;
    case Mp4Code("Opus"): return BV_CODEC_OPUS;
    case Mp4Code("dtsa"): return BV_CODEC_DTS;
    default: return BV_CODEC_AAC;
    }
}

uint8_t* CopyConfig(const std::vector<uint8_t>& v, int32_t* pLen)
{
    *pLen = 0;
    if (v.empty())
        return nullptr;
    auto* p = (uint8_t*)malloc(v.size());
    if (!p)
        return nullptr;
    memcpy(p, v.data(), v.size());
    *pLen = (int32_t)v.size();
    return p;
}

}  // namespace

CSourceMp4::CSourceMp4(CBaseInst* pInst, IBVData* pSink) : CSourceBase(pInst, pSink)
{
    SetName("CSourceMp4");
}

CSourceMp4::~CSourceMp4()
{
    m_bClosing = true;
    StopFillSeek();
    delete m_pMp4;
}

void CSourceMp4::CreateDemuxer()
{
    m_pMp4 = new CBMp4File();
    m_pMp4->m_bKeepAsStored = true;
    m_pMp4->SetCallback(this, SampleThunk);
    m_pMp4->SetUrl(m_strUrl.c_str());
    // A local file's size bounds what its sample tables may claim.
    std::string path = m_strUrl.compare(0, 7, "file://") == 0 ? m_strUrl.substr(7) : m_strUrl;
    struct stat st;
    if (m_llFileSize > 0)
        m_pMp4->SetFileSize(m_llFileSize);
    else if (!path.empty() && path.find("://") == std::string::npos && stat(path.c_str(), &st) == 0 &&
             S_ISREG(st.st_mode))
        m_pMp4->SetFileSize((int64_t)st.st_size);
    m_pMp4->SetInstance(m_pBaseInst);
}

int CSourceMp4::SampleThunk(void* pUser, BVMp4Sample* pSample)
{
    return static_cast<CSourceMp4*>(pUser)->OnSample(pSample);
}

int32_t CSourceMp4::OpenHeader(const uint8_t* pData, int32_t nLength, int64_t* pBytePos)
{
    std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
    if (!m_pMp4)
        CreateDemuxer();
    int rc = m_pMp4->OpenHeader(pData, nLength, pBytePos);
    switch (rc) {
    case 0:
        AnnounceStreams();
        return BV_OK;
    case BV_MP4_RESEEK:
        AnnounceStreams();
        return BV_ERR_RESEEK;
    case BV_MP4_NOTFOUND:
        return BV_ERR_NOTHANDLED;
    case BV_MP4_MOREDATA:
        return BV_ERR_MOREDATA;
    default:
        // Also a file whose tables claim more than it holds: no other demuxer is tried on it.
        return BV_ERR_FAILED;
    }
}

int32_t CSourceMp4::FillData(BVDownData* pData)
{
    if (pData && (pData->nFlags & BV_FLAG_FINISHED)) {
        // A finished record may still carry the last block.
        if (m_pMp4 && pData->pData && pData->nSize > 0) {
            std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
            m_pMp4->FeedData(pData->nPos, pData->pData, pData->nSize);
        }
        return CSourceBase::FillData(pData);
    }
    if (!m_pMp4)
        return BV_ERR_STATE;
    if (!pData)
        return BV_ERR_BADARG;
    std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
    int64_t rc = m_pMp4->FeedData(pData->nPos, pData->pData, pData->nSize);
    return rc == BV_MP4_DAMAGED ? BV_ERR_DATA : (int32_t)rc;
}

int64_t CSourceMp4::Seek(int64_t llMs)
{
    std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
    if (!m_pMp4 || !m_pMp4->IsHeaderDone()) {
        m_bPendingSeek = true;
        m_llPendingSeek = llMs;
        return -1;
    }
    m_llSeekPos = m_pMp4->Seek(llMs);
    m_llSeekTime = m_pMp4->GetSeekTime();
    m_llSeekKeyTime = m_pMp4->GetSeekKeyTime();
    return m_llSeekPos;
}

int32_t CSourceMp4::SetReadPos(int64_t llBytePos)
{
    std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
    if (!m_pMp4)
        return -1;
    return m_pMp4->SetReadPos(llBytePos);
}

int64_t CSourceMp4::GetBytePos(int64_t llMs)
{
    std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
    return m_pMp4 ? m_pMp4->GetBytePos(llMs) : 0;
}

int32_t CSourceMp4::GetAudioTrackCount() { return m_nAudioCount; }
int32_t CSourceMp4::GetAudioTrack() { return m_nAudioTrack; }

int32_t CSourceMp4::SelectAudioTrack(int32_t nIndex)
{
    std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
    if (!m_pMp4)
        return BV_ERR_STATE;
    if (nIndex == m_nAudioTrack)
        return BV_ERR_NOTHANDLED;
    if (nIndex < 0 || nIndex >= m_nAudioCount)
        return BV_ERR_BADARG;
    if (m_pMp4->SelectAudio(nIndex, false) != 0)
        return BV_ERR_FAILED;
    m_nAudioTrack = nIndex;
    return BV_OK;
}

int32_t CSourceMp4::LoadIndex(CBaseFile* pFile)
{
    std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
    if (m_pMp4)
        return BV_ERR_STATE;
    CreateDemuxer();
    int rc = m_pMp4->LoadIndex(pFile);
    if (rc != 0)
        return rc;
    AnnounceStreams();
    return BV_OK;
}

int32_t CSourceMp4::SaveIndex(CBaseFile* pFile)
{
    std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
    if (!m_pMp4)
        return BV_ERR_NOTHANDLED;
    m_pMp4->SaveIndex(pFile);
    return BV_OK;
}

int32_t CSourceMp4::AnnounceStreams()
{
    m_llDuration = m_pMp4->GetDuration();
    bool video = false, audio = false;
    for (CBMp4Trck* t : m_pMp4->GetTracks()) {
        if (t->m_nType == 1 && !video) {
            video = true;
            free(m_stVideoInfo.m_pConfig);
            m_stVideoInfo = BVVideoInfo();
            m_stVideoInfo.m_nCodec = VideoCodec(t->m_nEntryCode);
            m_stVideoInfo.m_pConfig = CopyConfig(t->m_vecConfig, &m_stVideoInfo.m_nConfigLen);
            m_stVideoInfo.m_nWidth = t->m_nWidth;
            m_stVideoInfo.m_nHeight = t->m_nHeight;
            m_stVideoInfo.m_nRotation = t->m_nRotation;
            AnnounceStream(BV_STREAM_VIDEO);
        } else if (t->m_nType == 2 && !audio) {
            audio = true;
            free(m_stAudioInfo.m_pConfig);
            m_stAudioInfo = BVAudioInfo();
            m_stAudioInfo.m_nCodec = AudioCodec(t->m_nEntryCode);
            m_stAudioInfo.m_nSampleRate = t->m_nSampleRate;
            m_stAudioInfo.m_nChannels = t->m_nChannels;
            m_stAudioInfo.m_nBitsPerSample = t->m_nSampleSize;
            m_stAudioInfo.m_pConfig = CopyConfig(t->m_vecConfig, &m_stAudioInfo.m_nConfigLen);
            AnnounceStream(BV_STREAM_AUDIO);
        }
    }
    if (m_bPendingSeek) {
        m_bPendingSeek = false;
        m_llSeekPos = m_pMp4->Seek(m_llPendingSeek);
        m_llSeekTime = m_pMp4->GetSeekTime();
        m_llSeekKeyTime = m_pMp4->GetSeekKeyTime();
    }
    for (CBMp4Trck* t : m_pMp4->GetTracks())
        if (t->m_nType == 2)
            m_nAudioCount++;
    return BV_OK;
}

int32_t CSourceMp4::OnSample(BVMp4Sample* s)
{
    if (!m_pSink)
        return 0;
    BVPacket& p = m_stPacket;
    p = BVPacket();
    p.m_pOwner = this;
    p.m_pData = s->m_pData;
    p.m_nLength = s->m_nSize;
    p.m_llPts = s->m_llTime;
    p.m_uFlags = s->m_nKey ? BV_PKT_KEY : 0;
    switch (s->m_nType) {
    case 1: p.m_nStreamType = BV_STREAM_VIDEO; break;
    case 2: p.m_nStreamType = BV_STREAM_AUDIO; break;
    case 3: p.m_nStreamType = BV_STREAM_SUBTITLE; break;
    default: return 0;
    }
    if (s->m_nType == 3) {
        p.m_llDuration = s->m_llDuration;
        p.m_nStreamIndex = s->m_nTrackId;
        CBMp4Trck* t = m_pMp4->FindTrack(s->m_nTrackId);
        if (t && t->m_nEntryCode == Mp4Code("tx3g")) {
            if (s->m_nSize < 2 || !s->m_pData)
                return 0;
            int32_t len = (s->m_pData[0] << 8) | s->m_pData[1];
            if (len == 0)
                return 0;
            if (len > s->m_nSize - 2)
                len = s->m_nSize - 2;
            p.m_pData = s->m_pData + 2;
            p.m_nLength = len;
        }
    }
    return m_pSink->OnPacket(&p) != BV_OK ? -1 : 0;
}
