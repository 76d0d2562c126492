/*
 * Forwards view drawing and texture calls to the CViewDraw in m_pDraw, with arguments and result
 * unchanged. No argument is checked here, so what a null rectangle or colour means is decided by
 * CViewDraw. The pointer is not owned: it must be non-null and outlive this object.
 */
#include "gui/draw/CViewDrawPaint.h"

#include "gui/draw/CViewDraw.h"

int32_t CViewDrawPaint::FillRect(const BVRect* pRect, const BVColor* pColor, float fRadius)
{
    return m_pDraw->FillRect(pRect, pColor, fRadius);
}

int32_t CViewDrawPaint::DrawImage(const char* szName, const BVRect* pRect, uint8_t nIndex, uint8_t bUsePalette,
                                  const BVColor* pColor)
{
    return m_pDraw->DrawImage(szName, pRect, nIndex, bUsePalette, pColor);
}

int32_t CViewDrawPaint::DrawText(const char* szText, int32_t nSize, const BVRect* pRect, const BVColor* pColor,
                                 int32_t nFlags)
{
    return m_pDraw->DrawText(szText, nSize, pRect, pColor, nFlags);
}

int32_t CViewDrawPaint::DrawLine(const BVRect* pRect, int32_t nWidth, const BVColor* pColor)
{
    return m_pDraw->DrawLine(pRect, nWidth, pColor);
}

int32_t CViewDrawPaint::DrawBorder(const BVRect* pRect, int32_t nWidth, const BVColor* pColor, float fRadius)
{
    return m_pDraw->DrawBorder(pRect, nWidth, pColor, fRadius);
}

// nTexture stays signed on the way through, because zero or a negative value selects the window
// picture instead of a texture.
int32_t CViewDrawPaint::DrawTexture(const BVRect* pRect, int32_t nTexture, const BVRect* pSource, const BVRect* pSize,
                                    int32_t nMode, float fRadius)
{
    return m_pDraw->DrawTexture(pRect, nTexture, pSource, pSize, nMode, fRadius);
}

// The returned number is what LoadTexture and DeleteTexture below take, on the same drawing
// object.
uint32_t CViewDrawPaint::CreateTexture()
{
    return m_pDraw->CreateTexture();
}

int32_t CViewDrawPaint::DeleteTexture(uint32_t nTexture)
{
    return m_pDraw->DeleteTexture(nTexture);
}

int32_t CViewDrawPaint::LoadTexture(uint32_t nTexture, int32_t nWidth, int32_t nHeight, int32_t nStride,
                                    int32_t nBytes, const void* pPixels)
{
    return m_pDraw->LoadTexture(nTexture, nWidth, nHeight, nStride, nBytes, pPixels);
}
