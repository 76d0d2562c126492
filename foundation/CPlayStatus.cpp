/*
 * Keeps the state of the open media and decides when playback has ended. AddStream raises the
 * stream counts, StreamCompleted counts the ends against them and notifies the host, and RearmEnd
 * or Reset clears the end state so that it can be reached again. The rendered-frame count is
 * paired with an epoch under one lock, which keeps pictures from before a reset out of the new
 * count.
 */
#include "foundation/CPlayStatus.h"

#include "foundation/BVDefine.h"
#include "foundation/BVLog.h"
#include "foundation/CBaseInst.h"

CPlayStatus::CPlayStatus(CBaseInst* pInst)
    : CBaseObject(pInst)
{
    CBaseObject::SetName("CPlayStatus");
}

CPlayStatus::~CPlayStatus() = default;

std::string CPlayStatus::GetUrl() const
{
    std::lock_guard<std::mutex> lock(m_mtxUrl);
    return m_strUrl;
}

void CPlayStatus::SetUrl(const std::string& strUrl)
{
    std::lock_guard<std::mutex> lock(m_mtxUrl);
    m_strUrl = strUrl;
}

uint32_t CPlayStatus::RenderedEpoch() const
{
    std::lock_guard<std::mutex> lock(m_mtxRendered);
    return m_uRenderedEpoch;
}

int32_t CPlayStatus::CountRenderedFrame(uint32_t uEpoch)
{
    std::lock_guard<std::mutex> lock(m_mtxRendered);
    // If a worker took epoch 4 and a reset made it 5, the late picture gets -1. The first picture
    // after a reset gets 0, because the count is returned before it is raised.
    if (uEpoch != m_uRenderedEpoch)
        return -1;
    return m_nRenderedFrames++;
}

void CPlayStatus::ResetRenderedFrames()
{
    std::lock_guard<std::mutex> lock(m_mtxRendered);
    m_nRenderedFrames = 0;
    m_uRenderedEpoch++;
}

void CPlayStatus::AddStream(bool bVideo)
{
    // Both complete flags start out true, so a kind of stream that was never announced reads as
    // complete.
    m_nStreams++;
    if (bVideo) {
        m_nVideoStreams++;
        m_bVideoComplete = false;
    } else {
        m_nAudioStreams++;
        m_bAudioComplete = false;
    }
}

int32_t CPlayStatus::StreamCompleted(bool bVideo)
{
    bool bWasComplete;
    if (bVideo) {
        // The exchange sets the flag and returns its old value in one step, so of two simultaneous
        // reports only one goes on to count.
        bWasComplete = m_bVideoComplete.exchange(true);
        BVLOGI("The video stream is completed!");
    } else {
        bWasComplete = m_bAudioComplete.exchange(true);
        BVLOGI("The audio stream is completed!");
    }
    // A second end report of the same stream must not count as another stream.
    if (bWasComplete)
        return BV_OK;
    int32_t nDone = ++m_nCompletedStreams;
    bool bPlayed = m_nAudioOutputs.load() > 0 || m_nRenderedFrames.load() >= kMinPicturesForComplete;
    // With two streams the first end gives nDone 1 and sends nothing; the second gives 2 and sends
    // the event if something was played. The sent flag is tested last, so an attempt that fails
    // the other conditions does not use it up.
    if (nDone >= m_nStreams.load() && bPlayed && !m_bCompleteSent.exchange(true)) {
        if (m_pBaseInst != nullptr)
            m_pBaseInst->Notify(BV_MSG_COMPLETE, 0, 0, nullptr, false);
    }
    return BV_OK;
}

bool CPlayStatus::IsCompleted() const
{
    int32_t nStreams = m_nStreams.load();
    // Without the first test a media with no streams would count as completed, 0 being equal to 0.
    return nStreams > 0 && m_nCompletedStreams.load() == nStreams;
}

void CPlayStatus::RearmEnd()
{
    // A kind without streams stays complete, since no end report would ever come for it. Unlike
    // Reset, this keeps the audio output count, so what was already played still counts.
    if (m_nVideoStreams.load() > 0)
        m_bVideoComplete = false;
    if (m_nAudioStreams.load() > 0)
        m_bAudioComplete = false;
    m_nCompletedStreams = 0;
    m_bCompleteSent = false;
}

void CPlayStatus::Reset(bool bFull)
{
    // A partial reset keeps what describes the media, such as format, duration and picture size.
    // The rendered-frame count is not touched in either case; ResetRenderedFrames clears it
    // together with its epoch.
    if (bFull) {
        m_nFormat = BV_FORMAT_NONE;
        m_bLive = false;
        m_bVideoComplete = true;
        m_bAudioComplete = true;
        m_nStreams = 0;
        m_nAudioStreams = 0;
        m_nVideoStreams = 0;
        m_nDuration = -1;
        m_nVideoWidth = 0;
        m_nVideoHeight = 0;
        m_nSampleRate = 0;
        m_nChannels = 0;
        m_nPrevFrameTime = 0;
    } else {
        if (m_nVideoStreams.load() > 0)
            m_bVideoComplete = false;
        if (m_nAudioStreams.load() > 0)
            m_bAudioComplete = false;
    }
    m_nLastFrameTime = 0;
    m_nAudioTime = 0;
    m_nAudioOutputs = 0;
    m_nCompletedStreams = 0;
    m_nQueuedPictures = 0;
    m_bCompleteSent = false;
}
