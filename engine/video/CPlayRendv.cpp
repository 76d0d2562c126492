/*
 * Decides when each decoded picture reaches the screen and what is shown when there is none.
 * DoWork fetches the sink's head frame, holds it against the clock and the audio start, and passes
 * it to ShowFrame, which draws it and updates the shared status. CanWork serves the states other
 * than playing once a picture has been shown. The work runs on a thread of its own unless the
 * instance asks for host rendering, where RenderOnce makes one step and creates the renderer on
 * first use.
 */
#include "engine/video/CPlayRendv.h"

#include <cstdlib>

#include "engine/video/CVideoRndGlfw.h"
#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"

namespace {

// Without a frame for this long, the host is told there is no current picture.
const int32_t kStalledNoFrameMs = 300;
const int32_t kPlayingNoFrameMs = 500;
// A frame this far from the clock is a discontinuity: shown at once.
const int32_t kJumpMs = 10000;
const int32_t kJumpAfterFrames = 5;
// Paused steps give the host's loop some air.
const int32_t kPausedSleepMs = 10;
// Video waits for the audio output to run past its first buffers.
const int32_t kAudioStartedOutputs = 2;

}  // namespace

CPlayRendv::CPlayRendv(CBaseInst* pInst)
    : CPlayBase(pInst, nullptr), m_bThreaded(pInst == nullptr || !pInst->m_bHostRender)
{
    SetName("CPlayRendv");
    m_videoOut.m_nPixelSize = 4;
    if (m_bThreaded)
        StartThread();
}

CPlayRendv::~CPlayRendv()
{
    // The thread has to end before the renderer is deleted. OnThreadEnd returns at once when the
    // renderer is already gone, so a second call does no harm.
    StopThread();
    OnThreadEnd();
}

int32_t CPlayRendv::Render(BVFrame* pFrame, int32_t nHint)
{
    return m_pRender != nullptr ? m_pRender->Render(pFrame, nHint) : BV_ERR_STATE;
}

int32_t CPlayRendv::HintAfter(int32_t nMs) const
{
    // With a limit of 300, the last picture is kept up to and including 300 ms after it was drawn
    // and dropped from 301 ms on.
    return TickSince(m_nLastRenderTick) > nMs ? BV_RENDER_NONE : BV_RENDER_KEEP;
}

int32_t CPlayRendv::OnThreadStart()
{
    if (m_bThreaded) {
        SetThreadName("doZiri_RendV");
        m_videoOut.m_nWidth = kThreadWidth;
        m_videoOut.m_nHeight = kThreadHeight;
    }
    // Starting from the current rotation keeps DoWork from taking it for a change.
    m_nLastRotation = m_pStatus != nullptr ? m_pStatus->m_nRotate.load() : 0;
    m_pRender = new CVideoRndGlfw(m_pBaseInst);
    if (m_pRender->Init(&m_videoOut) != BV_OK)
        BVLOGW("It init the video renderer failed!");
    return BV_OK;
}

int32_t CPlayRendv::OnThreadEnd()
{
    if (m_pRender == nullptr)
        return BV_OK;
    // The notice goes out while the renderer still exists.
    if (m_bThreaded && m_pBaseInst != nullptr)
        m_pBaseInst->Notify(BV_MSG_RENDEREND, -1, 0, nullptr, true);
    delete m_pRender;
    m_pRender = nullptr;
    return BV_OK;
}

int32_t CPlayRendv::RenderOnce()
{
    if (m_pRender == nullptr)
        OnThreadStart();
    int32_t nStatus = GetInstStatus();
    // Until the first picture is out DoWork runs in every state, so that an opening or paused
    // player can still get one.
    if (nStatus != BV_STATUS_PLAYING && m_pStatus != nullptr && m_pStatus->m_nRenderedFrames > 0)
        CanWork();
    else
        DoWork();
    return BV_OK;
}

void CPlayRendv::ShowFrame(BVFrame* pFrame, uint32_t uEpoch)
{
    // DoWork calls this with the work lock held, so the order is work lock, then main mutex. Code
    // holding the main mutex must not wait for the work lock.
    std::lock_guard<std::recursive_mutex> lkMain(m_pBaseInst->m_mtxMain);
    int32_t nRendered = m_pStatus->CountRenderedFrame(uEpoch);
    if (nRendered < 0) {
        // a seek or reset came after this frame was fetched: it is not shown
        m_pSink->ReleaseFrame(&m_request);
        Render(nullptr, BV_RENDER_KEEP);
        return;
    }
    Render(pFrame, BV_RENDER_KEEP);
    // This copy serves later redraws through its texture names; its plane pointers must not be
    // read once the record is released.
    m_lastFrame = *pFrame;
    // uploaded now: the video player may recycle the record
    m_pSink->ReleaseFrame(&m_request);
    int64_t llPts = m_lastFrame.m_llPts;
    if (nRendered > 0)
        m_pStatus->m_nPrevFrameTime = m_pStatus->m_nLastFrameTime.load();
    m_pStatus->m_nLastFrameTime = llPts;
    m_nLastRenderTick = GetTickMs();
    if (nRendered == 0) {
        m_llFirstPts = llPts;
        // With audio present the clock is left alone here.
        if (m_pStatus->m_nAudioStreams <= 0) {
            // no audio: the clock starts with the picture
            m_pBaseInst->GetClock()->Resume();
            m_pBaseInst->GetClock()->Sync(llPts);
        }
        int64_t llWidth = m_lastFrame.m_nWidth;
        // Pixels that are not square change the reported width: 720 with an aspect of 16:15
        // becomes 768. The notification carries this width in the upper 32 bits and the height in
        // the lower.
        if (m_lastFrame.m_nAspectNum > 0 && m_lastFrame.m_nAspectDen > 0 &&
            m_lastFrame.m_nAspectNum != m_lastFrame.m_nAspectDen)
            llWidth = llWidth * m_lastFrame.m_nAspectNum / m_lastFrame.m_nAspectDen;
        int32_t nSince = TickSince(m_pBaseInst->m_nRequestTime);
        m_pBaseInst->Notify(BV_MSG_FIRSTFRAME, nSince, (llWidth << 32) + m_lastFrame.m_nHeight, nullptr, false);
        BVLOGI("The first frame time:% 8d    Time: % 8lld   Size: %d  X  %d", nSince, (long long)llPts,
               int(llWidth), m_lastFrame.m_nHeight);
    } else if (nRendered + 1 == 10) {
        BVLOGI("The frame time:% 8d ", int((llPts - m_llFirstPts) / 9));
    }
}

int32_t CPlayRendv::DoWork()
{
    std::lock_guard<BVRecursiveMutex> lkWork(m_mtxWork);
    if (m_pRender == nullptr || m_pStatus == nullptr)
        return BV_ERR_AGAIN;
    int32_t nStatus = GetInstStatus();
    if (nStatus < BV_STATUS_OPENING) {
        Render(nullptr, BV_RENDER_IDLE);
        return BV_ERR_AGAIN;
    }
    bool bVideo = m_pStatus->m_nVideoStreams > 0;
    bool bAudio = m_pStatus->m_nAudioStreams > 0;
    if (m_pSink == nullptr || m_bStop) {
        if (bVideo)
            Render(nullptr, HintAfter(kStalledNoFrameMs));
        else if (bAudio)
            Render(nullptr, nStatus == BV_STATUS_OPENING ? HintAfter(kStalledNoFrameMs) : BV_RENDER_KEEP);
        else
            Render(nullptr, BV_RENDER_NONE);
        return BV_ERR_AGAIN;
    }
    // Read before the frame is fetched: a seek in between changes the epoch, and ShowFrame then
    // rejects the old picture.
    uint32_t uEpoch = m_pStatus->RenderedEpoch();
    int32_t nRendered = m_pStatus->m_nRenderedFrames;
    if (bVideo && nRendered == 0 && m_pStatus->m_nPartsOpening > 0) {
        // Another part may still bring the sound that starts the clock.
        Render(nullptr, BV_RENDER_NONE);
        return BV_ERR_AGAIN;
    }
    // A first picture is still fetched when the video already counts as complete.
    if (bVideo && (nRendered == 0 || !m_pStatus->m_bVideoComplete)) {
        m_request = BVFrameRequest();
        BVFrame* f = m_pSink->GetFrame(&m_request) == BV_OK ? m_request.m_pFrame : nullptr;
        if (f == nullptr) {
            if (m_pStatus->m_bVideoComplete)
                Render(nullptr, BV_RENDER_KEEP);
            else if (nStatus == BV_STATUS_PLAYING && TickSince(m_nLastRenderTick) > kPlayingNoFrameMs)
                Render(nullptr, BV_RENDER_NONE);
            else if (nStatus == BV_STATUS_OPENING)
                Render(nullptr, BV_RENDER_NONE);
            return BV_ERR_AGAIN;
        }
        // The end frame is never drawn; it only marks the video stream as completed.
        if (f->m_uFlags & BV_PKT_END) {
            m_pStatus->StreamCompleted(true);
            m_pSink->ReleaseFrame(&m_request);
            return BV_OK;
        }
        float fSpeed = m_pStatus->m_fSpeed;
        if (nRendered > 0) {
            // Positive when the picture is early: at pts 5040 and clock 5000, d is 40 and the
            // frame is handed back until its time comes. Zero or negative is shown at once, so
            // late pictures are not skipped here. After more than five pictures, a pts of 60000
            // against that clock counts as a jump and does not wait. The very first picture is not
            // compared with the clock.
            int32_t d = int32_t(f->m_llPts - m_pBaseInst->GetClock()->GetTime());
            if (nRendered > kJumpAfterFrames && std::abs(d) > kJumpMs) {
                if (fSpeed != 1.0f)
                    SleepMs(20);
            } else if (d > 0) {
                m_pSink->ReleaseFrame(&m_request);
                Render(nullptr, BV_RENDER_KEEP);
                return BV_ERR_AGAIN;
            }
        }
        // Two pictures may appear before the sound; the third waits until at least three audio
        // outputs are counted.
        if (bAudio && nRendered >= 2 && m_pStatus->m_nAudioOutputs <= kAudioStartedOutputs) {
            m_pSink->ReleaseFrame(&m_request);
            Render(nullptr, BV_RENDER_KEEP);
            return BV_ERR_AGAIN;
        }
        ShowFrame(f, uEpoch);
        return fSpeed == 1.0f ? BV_ERR_AGAIN : BV_OK;
    }

    if (!bVideo && !bAudio)
        Render(nullptr, BV_RENDER_NONE);
    int32_t nRotation = m_pStatus->m_nRotate;
    // No new picture is due at this point, so a changed rotation only becomes visible by redrawing
    // the last one, which needs a texture.
    if (nRotation != m_nLastRotation) {
        m_nLastRotation = nRotation;
        if (m_lastFrame.m_uTexture[0] != 0 || m_lastFrame.m_uRgbTexture != 0)
            m_pRender->Redraw(&m_lastFrame);
        else
            Render(nullptr, BV_RENDER_KEEP);
        return BV_ERR_AGAIN;
    }
    int32_t nHint;
    if (nStatus == BV_STATUS_OPENING || (bVideo && nRendered == 0))
        nHint = BV_RENDER_NONE;
    else if (bAudio)
        nHint = BV_RENDER_KEEP;
    else if (!m_pStatus->m_bVideoComplete)
        nHint = BV_RENDER_NONE;
    else
        nHint = nRendered == 0 ? BV_RENDER_NONE : BV_RENDER_KEEP;
    Render(nullptr, nHint);
    return BV_ERR_AGAIN;
}

int32_t CPlayRendv::CanWork()
{
    int32_t nStatus = GetInstStatus();
    if (m_pStatus == nullptr || nStatus == BV_STATUS_PLAYING || m_pStatus->m_nRenderedFrames == 0)
        return BV_OK;
    {
        std::lock_guard<BVRecursiveMutex> lkWork(m_mtxWork);
        // Relies on the numeric order of the states, as does the test against BV_STATUS_OPENING in
        // DoWork.
        if (nStatus <= BV_STATUS_STOPPED)
            Render(nullptr, BV_RENDER_IDLE);
        else if (nStatus == BV_STATUS_PAUSED && m_pRender != nullptr && m_lastFrame.m_uTexture[0] != 0)
            m_pRender->Redraw(&m_lastFrame);
        else if (nStatus == BV_STATUS_PAUSED)
            Render(nullptr, BV_RENDER_KEEP);
        else
            Render(nullptr, BV_RENDER_NONE);
        // under the work lock: the player unbinds itself through SetSink before it goes
        if (m_pSink != nullptr)
            m_pSink->GetFrame(nullptr);
    }
    // Sleeps after the work lock is released, so that a waiting SetSink is not held up by the
    // pause.
    SleepMs(kPausedSleepMs);
    return BV_ERR_AGAIN;
}
