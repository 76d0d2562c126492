// The drawing API that views call through the context's drawing object:
// fills, borders, lines, circles and arcs, SVG icons from the icon atlas,
// pictures and textures, thumbnails, and text from the glyph atlases with
// its measurements. View coordinates: pixels of the current target, origin
// top-left, y downwards; sizes in UI pixels are multiplied by the UI scale.
#pragma once

#include "gui/draw/BVSvgRender.h"
#include "gui/draw/CDrawBase.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

class CJsonNode;

struct BVPoint
{
    int32_t x = 0;
    int32_t y = 0;
};

// Where DrawTextureScaled places the texture.
struct BVPlacement
{
    int32_t nOffsetX = 0;
    int32_t nOffsetY = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
};

// Alignment flags of the text operations.
#define BV_TEXT_CENTER   2
#define BV_TEXT_RIGHT    4
#define BV_TEXT_TOP      0x10
#define BV_TEXT_MIDDLE   0x20

class CViewDraw : public CDrawBase
{
public:
    explicit CViewDraw(CViewInst* pInst);
    ~CViewDraw() override;

    virtual int32_t ReadFocusColor(CJsonNode* pNode);
    virtual int32_t Clear(const BVColor* pColor);
    virtual int32_t FillRect(const BVRect* pRect, const BVColor* pColor, float fRadius);
    // One part of a rounded fill in the given mode, with the shape radius it was set up with.
    void DrawRoundPart(const BVRect& rcPart, int32_t nMode, float fRads, const BVColor* pColor);
    virtual int32_t DrawImage(const char* szName, const BVRect* pRect, uint8_t nIndex, uint8_t bUsePalette,
                              const BVColor* pColor);
    virtual int32_t DrawSvg(const char* szSvg, const BVRect* pRect, int32_t nMode);
    virtual int32_t SvgToTexture(const char* szSvg, const BVRect* pRect, uint32_t nTexture);
    virtual int32_t DrawText(const char* szText, int32_t nSize, const BVRect* pRect, const BVColor* pColor,
                             int32_t nFlags);
    virtual int32_t DrawUnicode(const uint32_t* pCodes, int32_t nSize, const BVRect* pRect, const BVColor* pColor,
                                int32_t nFlags);
    virtual int32_t DrawLine(const BVRect* pRect, int32_t nWidth, const BVColor* pColor);
    virtual int32_t DrawLineXY(int32_t nWidth, const BVColor* pColor, float fX1, float fY1, float fX2, float fY2);
    virtual int32_t DrawBorder(const BVRect* pRect, int32_t nWidth, const BVColor* pColor, float fRadius);
    virtual int32_t DrawRoundFrame(const BVRect* pRect, int32_t nWidth, const BVColor* pColor,
                                   const BVColor* pColor2, float fRadius);
    virtual int32_t FillCircle(float fX, float fY, float fDiameter, const BVColor* pColor);
    virtual int32_t DrawArc(float fX, float fY, float fRadius, float fStart, float fEnd, bool bFilled);
    virtual int32_t DrawPolyline(const std::vector<BVPoint>& lstPoints, int32_t nWidth, const BVColor* pColor);
    // nTexture 0 or negative: the window picture.
    virtual int32_t DrawTexture(const BVRect* pRect, int32_t nTexture, const BVRect* pSource, const BVRect* pSize,
                                int32_t nMode, float fRadius);
    virtual int32_t DrawTextureScaled(const BVRect* pRect, uint32_t nTexture, const BVPlacement* pPlace);
    virtual int32_t DrawMask(const BVRect* pRect, uint32_t nTexture, const BVColor* pColor);
    virtual int32_t DrawBehind(const BVRect* pRect, const uint8_t* pPixels, int32_t nWidth, int32_t nHeight,
                               int32_t nStride);
    virtual int32_t MeasureWidth(const std::vector<uint32_t>& lstCodes, const GlyphAtlas* pAtlas, int32_t nAtlasSize,
                                 int32_t nSize);
    virtual int32_t MeasureAscii(const char* szText, int32_t nAtlasSize, int32_t nSize, std::vector<int32_t>& lstOut);
    virtual int32_t MeasurePositions(const uint32_t* pCodes, int32_t nSize, int32_t nUnused,
                                     std::vector<int32_t>& lstOut);
    virtual int32_t DrawCodes(const std::vector<uint32_t>& lstCodes, int32_t nSize, const BVRect* pRect,
                              const BVColor* pColor, int32_t nFlags);
    virtual int32_t DrawGlyphs(const std::vector<uint32_t>& lstCodes, GlyphAtlas* pAtlas, const BVRect* pClip,
                               int32_t nX, int32_t nY);
    virtual int32_t DrawThumbnail(const char* szName, const BVRect* pRect);
    virtual int32_t MeasureGlyphPositions(const std::vector<uint32_t>& lstCodes, int32_t nAtlasSize, int32_t nSize,
                                          std::vector<int32_t>& lstOut);
    virtual int32_t FillSector(float fX, float fY, float fRadius, float fStart, float fEnd);
    virtual int32_t RectVertices(const BVRect* pRect, float* pOut);
    virtual int32_t RectLoop(const BVRect* pRect, float* pOut);
    // Writes at most nCapacity floats; an arc over one turn is cut at one turn.
    virtual int32_t ArcPoints(float fX, float fY, float fRadius, float fStart, float fEnd, float* pOut,
                              int32_t nCapacity = kVertexFloats);
    virtual int32_t DrawVertices(uint32_t nPrimitive, const float* pVertices, int32_t nFloats);

    // The library line for an icon name: the one with id="name", else the first containing it.
    const std::string* FindIconText(const char* szName) const;
    // Renders the icon-library line holding the name (else the text itself) at the rect's size.
    bool RenderSvgAt(const char* szSvg, const BVRect* pRect, BVSvgBitmap* pBmp) const;

    static constexpr int32_t kVertexFloats = 4086;
    static constexpr int32_t kMaxPolylinePoints = 2043;
    static constexpr const char* kThumbPrefix = "bvThumb_";

    BVColor m_clrFocus{0.3f, 0.3f, 0.3f, 1.0f};
    float m_fVertex[kVertexFloats];
    std::map<std::string, std::vector<uint8_t>> m_mapThumb;
    std::vector<float> m_lstGlyphPos;  // vertices of the glyphs of one DrawGlyphs
    std::vector<float> m_lstGlyphTex;

protected:
    // Device coordinates of a point of the current target.
    float NdcX(float fX) const { return (fX - m_nWidth / 2.0f) / (m_nWidth / 2.0f); }
    float NdcY(float fY) const { return (m_nHeight / 2.0f - fY) / (m_nHeight / 2.0f); }
    // Program, whole-target viewport, matrix, line width and colour (mode 10).
    void BeginLines(int32_t nWidth, const BVColor* pColor);
    // The GL part of DrawCodes: outline (when asked) and fill, both atlases made already.
    void PaintCodes(const std::vector<uint32_t>& lstCodes, int32_t nSize, const BVRect& rc, int32_t nX, int32_t nY,
                    bool bOutline, const BVColor& clrOutline, const BVColor& clrText);
    // The glyphs of codes missing from the atlas (16-bit codes only).
    void RenderMissing(const std::vector<uint32_t>& lstCodes, GlyphAtlas* pAtlas);
    // floor(size + 1) with the lowest bit cleared; absurd sizes are cut (atlases refuse them).
    static int32_t EvenSize(float fSize)
    {
        return ((int32_t)std::floor(std::min(std::max(fSize, -1.0e6f), 1.0e6f) + 1.0f)) & ~1;
    }
};
