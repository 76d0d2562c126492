// Render worker: asks its sink for the next decoded frame, compares it with
// the media clock and draws it, keeps the current picture, or tells the host
// there is nothing new. Runs "doZiri_RendV", or one step per host call when
// the host drives rendering.
#pragma once

#include <cstdint>

#include "engine/video/BVFrame.h"
#include "engine/player/CPlayBase.h"
#include "engine/video/CVideoRndBase.h"

class CVideoRndGlfw;

class CPlayRendv : public CPlayBase
{
public:
    // Starts its thread unless the instance's host-render flag is set.
    explicit CPlayRendv(CBaseInst* pInst);
    ~CPlayRendv() override;

    int32_t RenderOnce() override;
    int32_t DoWork() override;
    int32_t CanWork() override;
    int32_t OnThreadStart() override;
    int32_t OnThreadEnd() override;

    bool IsThreaded() const { return m_bThreaded; }
    CVideoRndGlfw* GetRenderer() const { return m_pRender; }

    // Target of the threaded mode; host-driven targets follow every picture.
    static constexpr int32_t kThreadWidth = 1280;
    static constexpr int32_t kThreadHeight = 720;

private:
    int32_t Render(BVFrame* pFrame, int32_t nHint);
    // Hint 2 once nothing was drawn for longer than nMs, else 1.
    int32_t HintAfter(int32_t nMs) const;
    // uEpoch: the count's reset epoch taken before the frame was fetched.
    void ShowFrame(BVFrame* pFrame, uint32_t uEpoch);

    const bool m_bThreaded;
    CVideoRndGlfw* m_pRender = nullptr;
    BVVideoOut m_videoOut;
    int32_t m_nLastRotation = 0;
    int32_t m_nLastRenderTick = 0;
    int64_t m_llFirstPts = 0;
    BVFrameRequest m_request;
    BVFrame m_lastFrame;
};
