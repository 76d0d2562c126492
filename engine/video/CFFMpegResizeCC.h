// Scales and converts one FFmpeg picture into another with libswscale.
#pragma once

#include <cstdint>

#include "foundation/CBaseObject.h"

struct AVFrame;
struct SwsContext;

class CFFMpegResizeCC : public CBaseObject
{
public:
    explicit CFFMpegResizeCC(CBaseInst* pInst);
    ~CFFMpegResizeCC() override;

    CFFMpegResizeCC(const CFFMpegResizeCC&) = delete;
    CFFMpegResizeCC& operator=(const CFFMpegResizeCC&) = delete;

    // Scales all of pSrc into pDst's planes: 0, BV_ERR_BADARG (missing frame,
    // a side of 3 pixels or less) or BV_ERR_FAILED.
    virtual int32_t Convert(AVFrame* pSrc, AVFrame* pDst);

    // The scaler made for the current geometry (null before the first call).
    const SwsContext* GetScaler() const { return m_pSws; }

private:
    SwsContext* m_pSws = nullptr;
    int32_t m_nSrcWidth = 0;
    int32_t m_nSrcHeight = 0;
    int32_t m_nSrcFormat = -1;
    int32_t m_nDstWidth = 0;
    int32_t m_nDstHeight = 0;
    int32_t m_nDstFormat = -1;
};
