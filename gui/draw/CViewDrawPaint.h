// The view side of the drawing layer: what CViewBase draws through
// (IBVViewPaint) forwarded to the window's CViewDraw. The window host makes
// one beside its CViewDraw and stores both in the context.
#pragma once

#include "gui/core/BVViewPaint.h"

class CViewDraw;

class CViewDrawPaint : public IBVViewPaint
{
public:
    explicit CViewDrawPaint(CViewDraw* pDraw) : m_pDraw(pDraw) {}

    int32_t FillRect(const BVRect* pRect, const BVColor* pColor, float fRadius) override;
    int32_t DrawImage(const char* szName, const BVRect* pRect, uint8_t nIndex, uint8_t bUsePalette,
                      const BVColor* pColor) override;
    int32_t DrawText(const char* szText, int32_t nSize, const BVRect* pRect, const BVColor* pColor,
                     int32_t nFlags) override;
    int32_t DrawLine(const BVRect* pRect, int32_t nWidth, const BVColor* pColor) override;
    int32_t DrawBorder(const BVRect* pRect, int32_t nWidth, const BVColor* pColor, float fRadius) override;
    int32_t DrawTexture(const BVRect* pRect, int32_t nTexture, const BVRect* pSource, const BVRect* pSize,
                        int32_t nMode, float fRadius) override;
    uint32_t CreateTexture() override;
    int32_t DeleteTexture(uint32_t nTexture) override;
    int32_t LoadTexture(uint32_t nTexture, int32_t nWidth, int32_t nHeight, int32_t nStride, int32_t nBytes,
                        const void* pPixels) override;

    CViewDraw* m_pDraw;
};
