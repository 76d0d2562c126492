// What a view's own drawing needs of the drawing layer: fills, icons and
// pictures, text, lines, borders and textures. The window's drawing layer
// provides it; views reach it through the context.
#pragma once

#include "gui/core/CViewStyle.h"
#include "gui/core/CViewUtil.h"

#include <cstdint>

class IBVViewPaint
{
public:
    virtual ~IBVViewPaint() = default;

    virtual int32_t FillRect(const BVRect* pRect, const BVColor* pColor, float fRadius) = 0;
    // SVG icons, thumbnail names and named pictures; a null colour: the layer's own icon colour.
    virtual int32_t DrawImage(const char* szName, const BVRect* pRect, uint8_t nIndex, uint8_t bUsePalette,
                              const BVColor* pColor) = 0;
    virtual int32_t DrawText(const char* szText, int32_t nSize, const BVRect* pRect, const BVColor* pColor,
                             int32_t nFlags) = 0;
    virtual int32_t DrawLine(const BVRect* pRect, int32_t nWidth, const BVColor* pColor) = 0;
    virtual int32_t DrawBorder(const BVRect* pRect, int32_t nWidth, const BVColor* pColor, float fRadius) = 0;
    virtual int32_t DrawTexture(const BVRect* pRect, int32_t nTexture, const BVRect* pSource, const BVRect* pSize,
                                int32_t nMode, float fRadius) = 0;
    virtual uint32_t CreateTexture() = 0;
    // Any thread.
    virtual int32_t DeleteTexture(uint32_t nTexture) = 0;
    virtual int32_t LoadTexture(uint32_t nTexture, int32_t nWidth, int32_t nHeight, int32_t nStride, int32_t nBytes,
                                const void* pPixels) = 0;
};

// Render type of a picture icon's texture.
#define BV_RENDER_PICTURE 200
