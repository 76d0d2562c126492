/*
 * Keeps the output description for the video renderers and supplies defaults: a null pOut leaves
 * it unchanged, and the drawing calls succeed without drawing.
 */
#include "engine/video/CVideoRndBase.h"

CVideoRndBase::CVideoRndBase(CBaseInst* pInst) : CBaseObject(pInst)
{
    SetName("CVideoRndBase");
}

CVideoRndBase::~CVideoRndBase() = default;

int32_t CVideoRndBase::Init(const BVVideoOut* pOut)
{
    if (pOut != nullptr)
        m_videoOut = *pOut;
    return BV_OK;
}

int32_t CVideoRndBase::Render(BVFrame*, int32_t) { return BV_OK; }
int32_t CVideoRndBase::Redraw(BVFrame*) { return BV_OK; }
BVVideoOut* CVideoRndBase::GetOutInfo() { return &m_videoOut; }
