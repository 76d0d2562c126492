// What the score notation draws with: rects, texts, lines, dots, SVG
// pictures rendered into textures, textures (plain or tinted) and
// off-screen targets. The score views draw only through this, so a test can
// put a recorder in place of the GL drawing layer and read back what was
// drawn without reading pixels.
#pragma once

#include "gui/core/CViewStyle.h"
#include "gui/core/CViewUtil.h"

#include <cstdint>
#include <memory>
#include <string>

class CViewDraw;

class IDavaCanvas
{
public:
    virtual ~IDavaCanvas() = default;

    virtual void FillRect(const BVRect& rc, const BVColor& clr, float fRadius) = 0;
    // nFlags: the drawing layer's BV_TEXT_* alignment flags.
    virtual void DrawText(const std::string& strText, int32_t nSize, const BVRect& rc, const BVColor& clr,
                          int32_t nFlags) = 0;
    virtual void DrawLine(float fX1, float fY1, float fX2, float fY2, int32_t nWidth, const BVColor& clr) = 0;
    virtual void FillDot(float fX, float fY, float fRadius, const BVColor& clr) = 0;
    // An icon of the icon library by name.
    virtual void DrawIcon(const std::string& strName, const BVRect& rc) = 0;
    virtual uint32_t CreateTexture() = 0;
    virtual void DeleteTexture(uint32_t nTexture) = 0;
    // Renders the SVG text at w x h into the texture; false when it does not render.
    virtual bool SvgToTexture(const std::string& strSvg, int32_t nWidth, int32_t nHeight, uint32_t nTexture) = 0;
    // bTarget: a texture that was drawn as a target (kept upright), else an uploaded picture.
    virtual void DrawTexture(const BVRect& rc, uint32_t nTexture, bool bTarget) = 0;
    // The picture texture's alpha in the colour.
    virtual void DrawTinted(const BVRect& rc, uint32_t nTexture, const BVColor& clr) = 0;
    // Drawing goes into the texture (given storage of w x h and cleared to the
    // colour) until EndTarget, which returns to the target before it.
    virtual void BeginTarget(uint32_t nTexture, int32_t nWidth, int32_t nHeight, const BVColor& clr) = 0;
    virtual void EndTarget() = 0;
};

// A canvas over the GL drawing layer (null for a null layer).
std::unique_ptr<IDavaCanvas> NewDavaGlCanvas(CViewDraw* pDraw);
