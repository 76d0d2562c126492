// Interface of the video renderers and the output description they keep.
#pragma once

#include <cstdint>

#include "engine/video/BVFrame.h"
#include "foundation/BVDefine.h"
#include "foundation/CBaseObject.h"

// Output description handed to Init; width and height follow every picture.
struct BVVideoOut
{
    int32_t m_nReserved = 0;
    int32_t m_nWidth = 0;       // render target
    int32_t m_nHeight = 0;
    int32_t m_nAspectNum = 0;   // sample aspect of the current picture
    int32_t m_nAspectDen = 0;
    int32_t m_nPixelSize = 4;
    void* m_pReserved = nullptr;
};

// Hints of a render without a picture.
#define BV_RENDER_IDLE 0     // nothing is playing
#define BV_RENDER_KEEP 1     // keep the current picture
#define BV_RENDER_NONE 2     // no current picture

class CVideoRndBase : public CBaseObject
{
public:
    explicit CVideoRndBase(CBaseInst* pInst);
    ~CVideoRndBase() override;

    virtual int32_t Init(const BVVideoOut* pOut);
    // Draws pFrame (or, with null, reports nHint) and tells the host.
    virtual int32_t Render(BVFrame* pFrame, int32_t nHint);
    // Draws the last picture again from its textures (new rotation or adjustments).
    virtual int32_t Redraw(BVFrame* pFrame);
    virtual BVVideoOut* GetOutInfo();

protected:
    BVVideoOut m_videoOut;
};
