/*
 * Draws rectangles, icons, text, lines, arcs and textures with OpenGL into a target of m_nWidth by
 * m_nHeight pixels. Most draw methods work in two ways: while m_keep is recording, they put their
 * arguments in a signature and hand Record a closure that calls the same method again with copies;
 * otherwise they issue the GL calls at once. Rects count y downwards and GL counts it upwards, so
 * positions are flipped against the height. Text passes through DrawCodes for layout, then
 * PaintCodes and DrawGlyphs. All share one vertex buffer and the GL state, so a draw that changes
 * blending or texture coordinates puts them back.
 */
#include "gui/draw/CViewDraw.h"

#include "foundation/BVUtilText.h"
#include "foundation/CBaseFile.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/BVSvgRender.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Longest zero-terminated code list DrawUnicode copies.
constexpr int32_t kMaxUnicode = 65536;
// Mid grey of a thumbnail whose file cannot be read.
constexpr uint8_t kThumbGrey = 136;

// Glyphs are rendered from a 16-bit code, so larger codes are refused instead of being cut down to
// another character: 0x1F600 would turn into 0xF600. Zero is the list terminator and has no glyph.
bool DrawableCode(uint32_t nCode)
{
    return nCode <= 0xFFFF && (nCode & 0xFFFF) != 0;
}

}  // namespace

CViewDraw::CViewDraw(CViewInst* pInst) : CDrawBase(pInst)
{
    memset(m_fVertex, 0, sizeof(m_fVertex));
}

CViewDraw::~CViewDraw() = default;

// Takes the focus colour from the node's items. If colorFocus occurs more than once, the last one
// that parses wins; a null node is the only failure reported.
int32_t CViewDraw::ReadFocusColor(CJsonNode* pNode)
{
    if (pNode == nullptr)
        return BV_ERR_FAILED;
    for (const CJsonItem* pItem : pNode->Items()) {
        if (pItem->m_strName != "colorFocus")
            continue;
        // Parsed into a copy, so a string with fewer than four numbers, such as "1,0,0", leaves
        // m_clrFocus as it was instead of half changed.
        BVColor c = m_clrFocus;
        if (sscanf(pItem->m_strValue.c_str(), "%f,%f,%f,%f", &c.r, &c.g, &c.b, &c.a) == 4)
            m_clrFocus = c;
    }
    return 0;
}

int32_t CViewDraw::Clear(const BVColor* pColor)
{
    if (m_nProgram == 0 || pColor == nullptr)
        return 0;
    if (m_keep.Recording()) {
        // Each recording method here passes its own number, so calls of two methods with the same
        // argument bytes still differ in their signatures.
        BVDrawSig sig = Sig(20);
        const BVColor clr = *pColor;
        // The closure owns its copy of the colour, because the caller's pointer need not be valid
        // any more when the frame is run. The same pattern is used by the other recording
        // branches.
        Record(sig.Put(clr), 0, [=] { Clear(&clr); });
        return 0;
    }
    glUseProgram(m_nProgram);
    SetBlendNormal();
    glClearColor(pColor->r, pColor->g, pColor->b, pColor->a);
    // glClear ignores the viewport but obeys the scissor box, so a scissor left on by an earlier
    // draw would limit the clear to that box.
    glClear(GL_COLOR_BUFFER_BIT);
    return 0;
}

// Fills a rect in one of two ways. Without a radius the viewport itself is cut to the visible part
// and filled. With a radius the shape is put together from square end caps and a straight middle,
// or from a single square when both sides are equal.
int32_t CViewDraw::FillRect(const BVRect* pRect, const BVColor* pColor, float fRadius)
{
    if (m_nProgram == 0 || pRect == nullptr)
        return 0;
    if (m_keep.Recording()) {
        BVDrawSig sig = Sig(21);
        sig.Put(*pRect).PutOpt(pColor).Put(fRadius);
        const BVRect rc = *pRect;
        // A missing colour is remembered as missing, so the replay passes null again and not a
        // default colour.
        const bool bColor = pColor != nullptr;
        const BVColor clr = bColor ? *pColor : BVColor();
        Record(sig, 0, [=] { FillRect(&rc, bColor ? &clr : nullptr, fRadius); });
        return 0;
    }
    const int32_t W = m_nWidth, H = m_nHeight;
    float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    // The radius is in unscaled units and is rounded down to whole pixels. A radius of 0.6 at
    // scale 1.5 gives 0.9, so 0, and the rect takes the square path.
    int32_t r = (int32_t)std::floor(fRadius * fScale);
    glUseProgram(m_nProgram);
    SetBlendNormal();
    if (r <= 0) {
        // The part of the rect inside the target.
        int32_t x = std::max(pRect->left, 0);
        // GL measures the viewport from the lower edge. With H = 100 and a rect from top 20 to
        // bottom 130, y is max(-30, 0) = 0 and the height is 100 - 20 = 80.
        int32_t y = std::max(H - pRect->bottom, 0);
        int32_t w = std::min(pRect->right, W) - x;
        int32_t h = std::min(pRect->bottom, H) - std::max(pRect->top, 0);
        // Leaves out rects that are empty or wholly outside the target; glViewport rejects
        // negative sizes.
        if (w <= 0 || h <= 0)
            return 0;
        SetMatrix();
        SetDrawColor(pColor, 10);
        glViewport(x, y, w, h);
        glBindBuffer(GL_ARRAY_BUFFER, m_nVbo);
        // Four vertices of three floats each make the 48 bytes. The attribute below reads two
        // floats at a stride of 12 and so steps over the third.
        glBufferData(GL_ARRAY_BUFFER, 48, m_fQuad, GL_STATIC_DRAW);
        glVertexAttribPointer((GLuint)m_locVertexPos, 2, GL_FLOAT, GL_FALSE, 12, (const void*)0);
        glEnableVertexAttribArray((GLuint)m_locVertexPos);
        // The buffer now holds positions only, so the texture attribute must not go on reading
        // from it. Its location is negative when the program has no such attribute.
        if (m_locTexturPos >= 0)
            glDisableVertexAttribArray((GLuint)m_locTexturPos);
        // The flat program is left again only if it was really entered; the result tells which
        // program the strip is drawn with.
        bool bFlat = UseFlatProgram(pColor);
        DrawStrip();
        if (bFlat)
            EndFlatProgram();
        return 0;
    }
    // Rounded: the shape is kept whole and GL clips what lies outside the target.
    int32_t x = pRect->left, y = H - pRect->bottom;
    // From here on y is the rect's lower edge in GL coordinates, and the parts below are built
    // upwards from it.
    int32_t w = pRect->right - pRect->left, h = pRect->bottom - pRect->top;
    if (w <= 0 || h <= 0)
        return 0;
    SetDrawColor(pColor, 10);
    glUniform1i(m_locRndType, 2000);
    glUniform2f(m_locTexSize, 1.0f, 1.0f);
    ResetTexCoords();
    UploadQuad();
    SetMatrix();
    if (w > h) {
        // The radius is passed as a fraction of the cap's side. For a rect of 100 by 20 with r =
        // 10 this is 0.5; the caps lie at 0 to 20 and 80 to 100, draw columns 0 to 10 and 90 to
        // 100, and the middle fills 10 to 90.
        const float fRads = (float)r / h;
        glUniform1f(m_locTexRads, fRads);
        DrawRoundPart(BVRect{x, y, x + h, y + h}, 2000, fRads, pColor);
        DrawRoundPart(BVRect{x + w - h, y, x + w, y + h}, 2001, fRads, pColor);
        // The middle has no corners. A radius of 0 also makes DrawRoundPart take its straight
        // path, which draws the whole part without a scissor.
        glUniform1f(m_locTexRads, 0.0f);
        // Each cap keeps h / 2 columns: the middle starts and ends where they stop.
        DrawRoundPart(BVRect{x + h / 2, y, x + w - h / 2, y + h}, 2001, 0.0f, pColor);
    } else if (w < h) {
        // The same split turned upright: the side is now w, the first cap is the lower one because
        // y goes up, and the middle lies between the two half caps.
        const float fRads = (float)r / w;
        glUniform1f(m_locTexRads, fRads);
        DrawRoundPart(BVRect{x, y, x + w, y + w}, 2010, fRads, pColor);
        DrawRoundPart(BVRect{x, y + h - w, x + w, y + h}, 2011, fRads, pColor);
        glUniform1f(m_locTexRads, 0.0f);
        DrawRoundPart(BVRect{x, y + w / 2, x + w, y + h - w / 2}, 2011, 0.0f, pColor);
    } else {
        const float fRads = (float)r / h;
        glUniform1f(m_locTexRads, fRads);
        DrawRoundPart(BVRect{x, y, x + w, y + h}, 2020, fRads, pColor);
    }
    return 0;
}

// Draws one piece of a rounded fill. FillRect must already have bound the main program, uploaded
// the quad and set colour, matrix and radius. The main program has to be current again on return,
// as FillRect sets further uniforms between the pieces.
void CViewDraw::DrawRoundPart(const BVRect& rcPart, int32_t nMode, float fRads, const BVColor* pColor)
{
    // rcPart is in GL window coordinates (y up: its top is the lower edge), as the viewport takes it.
    const int32_t w = rcPart.right - rcPart.left, h = rcPart.bottom - rcPart.top;
    glViewport(rcPart.left, rcPart.top, w, h);
    glUniform1i(m_locRndType, nMode);
    if (fRads <= 0.0f) {
        // a straight part is one colour
        if (UseFlatProgram(pColor)) {
            DrawStrip();
            EndFlatProgram();
        } else {
            DrawStrip();
        }
        return;
    }
    // An end cap draws only the whole columns or rows of its shaped half, so that it meets the
    // middle piece edge to edge: a translucent fill blended twice would show a line. The middle
    // column or row of an odd size (where the shader's half test is a rounding matter) is the
    // middle piece's.
    BVRect rcOwn{0, 0, w, h};
    // For an odd side the halves round down: with w = 21 the first cap owns columns 0 to 10 and
    // the second 11 to 21, which leaves one column to the middle piece. A square (2020) owns all
    // of itself.
    if (nMode == 2000)
        rcOwn.right = w / 2;
    else if (nMode == 2001)
        rcOwn.left = w - w / 2;
    else if (nMode == 2010)
        rcOwn.bottom = h / 2;
    else if (nMode == 2011)
        rcOwn.top = h - h / 2;
    // Limits the draw with the scissor while the viewport stays on the whole part, so the shader's
    // coordinates, and with them the curve, do not change from band to band. Empty bands are
    // dropped, since a negative scissor size is a GL error.
    auto drawIn = [&](const BVRect& rc) {
        if (rc.right <= rc.left || rc.bottom <= rc.top)
            return;
        Scissor(rcPart.left + rc.left, rcPart.top + rc.top, rc.right - rc.left, rc.bottom - rc.top);
        DrawStrip();
    };
    // A square end: the shader's own coordinates run from -1 to 1 across it. Pixels
    // farther than the radius and the edge smoothing from every side come out in the
    // plain colour: those go through the plain program, the rest through the shape's.
    const int32_t nBand = (int32_t)std::ceil((fRads + 0.02f) * 0.5f * (float)w) + 1;
    const BVRect rcFlat{std::max(nBand, rcOwn.left), std::max(nBand, rcOwn.top), std::min(w - nBand, rcOwn.right),
                        std::min(h - nBand, rcOwn.bottom)};
    // small parts are not worth splitting
    if (m_nFlatProgram == 0 || w != h || w < 16 || rcFlat.right <= rcFlat.left || rcFlat.bottom <= rcFlat.top) {
        // Without a plain inside, or without the flat program, the whole owned part goes through
        // the shape program.
        drawIn(rcOwn);
        EndScissor();
        return;
    }
    // Shape bands: below, above, left of and right of the plain inside, within the owned half.
    const BVRect lstBand[4] = {
        {rcOwn.left, rcOwn.top, rcOwn.right, rcFlat.top},
        {rcOwn.left, rcFlat.bottom, rcOwn.right, rcOwn.bottom},
        {rcOwn.left, rcFlat.top, rcFlat.left, rcFlat.bottom},
        {rcFlat.right, rcFlat.top, rcOwn.right, rcFlat.bottom},
    };
    // The bands and the plain inside cover the owned part without overlap, so translucent colours
    // are blended once per pixel. In the example above the band areas are 70, 70, 42 and 0, and
    // the inside is 18: together the 10 by 20 pixels of the half.
    for (const BVRect& rc : lstBand)
        drawIn(rc);
    // The plain inside comes last, so that the bands share the main program and there is one
    // switch to the flat program and one back.
    UseFlatProgram(pColor);
    drawIn(rcFlat);
    EndFlatProgram();
    // A scissor left on would crop the draws that follow.
    EndScissor();
}

// Finds the library line of an icon in two passes: first by its exact id, then by the name
// anywhere in the line. The result points into m_lstIconLib and holds only as long as that list is
// not changed; null means nothing matched.
const std::string* CViewDraw::FindIconText(const char* szName) const
{
    if (szName == nullptr || szName[0] == 0)
        return nullptr;
    // The closing quote is part of the search, so "play" does not match id="playlist" in the first
    // pass.
    std::string strId = std::string("id=\"") + szName + "\"";
    for (const std::string& strLine : m_lstIconLib) {
        if (strLine.find(strId) != std::string::npos)
            return &strLine;
    }
    // The loose pass takes the first line that contains the name, so the order of the library
    // decides between several matches.
    for (const std::string& strLine : m_lstIconLib) {
        if (strLine.find(szName) != std::string::npos)
            return &strLine;
    }
    return nullptr;
}

// Draws a named icon from the atlas and renders it into the atlas on first use. Names that begin
// with kThumbPrefix are picture files and go to DrawThumbnail instead.
int32_t CViewDraw::DrawImage(const char* szName, const BVRect* pRect, uint8_t nIndex, uint8_t bUsePalette,
                             const BVColor* pColor)
{
    if (szName == nullptr || szName[0] == 0 || pRect == nullptr)
        return BV_ERR_FAILED;
    if (strncmp(szName, kThumbPrefix, strlen(kThumbPrefix)) == 0)
        return DrawThumbnail(szName, pRect);
    const int32_t w = pRect->right - pRect->left, h = pRect->bottom - pRect->top;
    const IconCell* pCell = nullptr;
    for (const IconCell& cell : m_lstIcons) {
        // Size is part of the key, because the SVG is rendered for its exact pixels: one name at
        // 24 by 24 and at 32 by 32 takes two cells.
        if (cell.nWidth == w && cell.nHeight == h && cell.strName == szName) {
            pCell = &cell;
            break;
        }
    }
    if (pCell == nullptr) {
        const std::string* pText = FindIconText(szName);
        if (pText == nullptr)
            return BV_ERR_FAILED;
        IconCell cell;
        cell.strName = szName;
        cell.strSvg = *pText;
        // A cell's index is its position in m_lstIcons, and its atlas page follows from it. When
        // rendering fails nothing is appended, so the next new icon gets the same index.
        cell.nIndex = (int32_t)m_lstIcons.size();
        cell.nWidth = w;
        cell.nHeight = h;
        if (RenderIcon(&cell) != 0)
            return BV_ERR_FAILED;
        m_lstIcons.push_back(std::move(cell));
        // The local cell has been moved from, so the pointer must refer to the stored one.
        pCell = &m_lstIcons.back();
    }
    size_t nPage = (size_t)(pCell->nIndex / kIconCellsPerPage);
    if (m_nProgram == 0 || nPage >= m_lstIconTex.size())
        return BV_ERR_FAILED;
    // The icon has been found or rendered by now, also while recording, so the signature can name
    // its page texture.
    if (m_keep.Recording()) {
        BVDrawSig sig = Sig(22);
        const std::string strName = szName;
        sig.Bytes(strName.data(), strName.size()).Put(*pRect).Put(nIndex).Put(bUsePalette).PutOpt(pColor);
        // The page texture and its version are added because the pixels behind the same name and
        // rect may change.
        sig.Put(pCell->nIndex).Put(m_lstIconTex[nPage]).Put(m_keep.VersionOf(m_lstIconTex[nPage]));
        const BVRect rc = *pRect;
        const bool bColor = pColor != nullptr;
        const BVColor clr = bColor ? *pColor : BVColor();
        // The replay looks the icon up again by name and size, so no pointer into m_lstIcons has
        // to outlive this call.
        Record(sig, 0, [=] { DrawImage(strName.c_str(), &rc, nIndex, bUsePalette, bColor ? &clr : nullptr); });
        return 0;
    }
    glUseProgram(m_nProgram);
    glEnable(GL_BLEND);
    // Colour is mixed by the icon's alpha, while the alpha channels are added up. This differs
    // from the normal blend, which is restored after the draw.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    ViewportOf(*pRect);
    const float fA = (float)kIconAtlasSize;
    // Cells are counted from the top of the page and texture coordinates from the bottom. A cell
    // with nY = 0 and height 32 covers v from 1 - 32 / fA up to 1.
    SetTexCoords(pCell->nX / fA, 1.0f - (pCell->nY + pCell->nHeight) / fA, (pCell->nX + pCell->nWidth) / fA,
                 1.0f - pCell->nY / fA);
    // An explicit colour comes before the palette, and the palette before the icon's plain draw,
    // where nIndex merely picks one of two shader modes.
    if (pColor != nullptr) {
        SetDrawColor(pColor, 10);
        glUniform1i(m_locRndType, 101);
    } else if (bUsePalette && m_pInst != nullptr && m_pInst->m_pStyle != nullptr) {
        // nIndex counts on from the first icon colour; one that runs past the table falls back to
        // that first entry instead of reading beyond it.
        int32_t nEntry = CViewStyle::kIconColor0 + nIndex;
        if (nEntry >= CViewStyle::kColorCount)
            nEntry = CViewStyle::kIconColor0;
        SetDrawColor(&m_pInst->m_pStyle->m_clrEntry[nEntry], 101);
    } else {
        glUniform1i(m_locRndType, nIndex != 0 ? 110 : 100);
    }
    UploadQuad();
    SetMatrix();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_lstIconTex[nPage]);
    glUniform1i(m_locSampler, 0);
    DrawStrip();
    ResetTexCoords();
    SetBlendNormal();
    return 0;
}

// szSvg may be an icon name or SVG text. The library is asked first, and text without a match is
// rendered as it stands, at the size of the rect.
bool CViewDraw::RenderSvgAt(const char* szSvg, const BVRect* pRect, BVSvgBitmap* pBmp) const
{
    if (szSvg == nullptr || pRect == nullptr)
        return false;
    const std::string* pText = FindIconText(szSvg);
    return BVRenderSvg(pText != nullptr ? *pText : std::string(szSvg), pRect->right - pRect->left,
                       pRect->bottom - pRect->top, pBmp);
}

// Nothing is cached here, unlike in DrawImage: each call renders the SVG again, and the bitmap is
// gone on return.
int32_t CViewDraw::DrawSvg(const char* szSvg, const BVRect* pRect, int32_t nMode)
{
    BVSvgBitmap bmp;
    if (!RenderSvgAt(szSvg, pRect, &bmp))
        return BV_ERR_FAILED;
    DrawBitmap(bmp.lstPixels.data(), bmp.nWidth, bmp.nHeight, bmp.nStride, pRect, nMode);
    return 0;
}

// The rect gives just the size in pixels; its position plays no part, as the result goes into
// nTexture and not on the target.
int32_t CViewDraw::SvgToTexture(const char* szSvg, const BVRect* pRect, uint32_t nTexture)
{
    BVSvgBitmap bmp;
    if (!RenderSvgAt(szSvg, pRect, &bmp))
        return BV_ERR_FAILED;
    LoadTexture(nTexture, bmp.nWidth, bmp.nHeight, bmp.nWidth * 4, 4, bmp.lstPixels.data());
    return 0;
}

// Draws UTF-8 text. A text that matches a key in m_lstText is replaced by the codes stored there;
// otherwise its own characters are drawn.
int32_t CViewDraw::DrawText(const char* szText, int32_t nSize, const BVRect* pRect, const BVColor* pColor,
                            int32_t nFlags)
{
    if (szText == nullptr || szText[0] == 0 || m_pFtFace == nullptr)
        return 0;
    // Sizes become even and at least 8: 15 gives 14, 9 gives 8 and 3 gives 8.
    if (nSize & 1)
        nSize -= 1;
    if (nSize < 9)
        nSize = 8;
    // Leaves the original text for DrawCodes, which sees only codes and takes the key from here
    // for its probe entry.
    if (m_pSeen != nullptr)
        m_pSeen->strKey = szText;
    for (const TextEntry& entry : m_lstText) {
        // An entry without codes does not count as a match, so the text itself is shown and not an
        // empty string.
        if (entry.strKey == szText && !entry.lstCodes.empty())
            return DrawCodes(entry.lstCodes, nSize, pRect, pColor, nFlags);
    }
    // A character takes at least one byte in UTF-8, so the byte count is enough room for the
    // codes. The list is then cut to the number decoded.
    std::vector<uint32_t> lstCodes(strlen(szText) + 1);
    int n = Utf8ToUnicode(lstCodes.data(), (int)lstCodes.size() - 1, szText);
    lstCodes.resize((size_t)n);
    return DrawCodes(lstCodes, nSize, pRect, pColor, nFlags);
}

// Takes a zero-terminated code list and stops after kMaxUnicode codes if no zero comes. It returns
// 0 whatever DrawCodes answers, so a caller that needs the width cannot get it here.
int32_t CViewDraw::DrawUnicode(const uint32_t* pCodes, int32_t nSize, const BVRect* pRect, const BVColor* pColor,
                               int32_t nFlags)
{
    if (pCodes == nullptr)
        return 0;
    std::vector<uint32_t> lstCodes;
    for (int32_t i = 0; i < kMaxUnicode && pCodes[i] != 0; ++i)
        lstCodes.push_back(pCodes[i]);
    DrawCodes(lstCodes, nSize, pRect, pColor, nFlags);
    return 0;
}

// Common start of the line and outline draws. Their vertices are normalised to the whole target,
// so the viewport must cover all of it. The width is kept at 1 or more because glLineWidth rejects
// zero and less.
void CViewDraw::BeginLines(int32_t nWidth, const BVColor* pColor)
{
    glUseProgram(m_nProgram);
    glViewport(0, 0, m_nWidth, m_nHeight);
    SetMatrix();
    glLineWidth((GLfloat)std::max(nWidth, 1));
    SetDrawColor(pColor, 10);
}

// The rect is used as two end points, (left, top) and (right, bottom), so right may be smaller
// than left for a line that leans the other way.
int32_t CViewDraw::DrawLine(const BVRect* pRect, int32_t nWidth, const BVColor* pColor)
{
    if (m_nProgram == 0 || pRect == nullptr)
        return 0;
    if (m_keep.Recording()) {
        BVDrawSig sig = Sig(23);
        sig.Put(*pRect).Put(nWidth).PutOpt(pColor);
        const BVRect rc = *pRect;
        const bool bColor = pColor != nullptr;
        const BVColor clr = bColor ? *pColor : BVColor();
        Record(sig, 0, [=] { DrawLine(&rc, nWidth, bColor ? &clr : nullptr); });
        return 0;
    }
    BeginLines(nWidth, pColor);
    float v[4] = {NdcX((float)pRect->left), NdcY((float)pRect->top), NdcX((float)pRect->right),
                  NdcY((float)pRect->bottom)};
    DrawVertices(GL_LINES, v, 4);
    return 0;
}

int32_t CViewDraw::DrawLineXY(int32_t nWidth, const BVColor* pColor, float fX1, float fY1, float fX2, float fY2)
{
    // The fractions are cut off, not rounded: 10.9 becomes 10.
    BVRect rc{(int32_t)fX1, (int32_t)fY1, (int32_t)fX2, (int32_t)fY2};
    return DrawLine(&rc, nWidth, pColor);
}

// Chooses between three outlines by the scaled radius: a plain line loop for 0, a loop with arcs
// for small corners, and the shader frame of DrawRoundFrame for larger ones.
int32_t CViewDraw::DrawBorder(const BVRect* pRect, int32_t nWidth, const BVColor* pColor, float fRadius)
{
    if (m_nProgram == 0 || pRect == nullptr)
        return 0;
    if (m_keep.Recording()) {
        BVDrawSig sig = Sig(24);
        sig.Put(*pRect).Put(nWidth).PutOpt(pColor).Put(fRadius);
        const BVRect rc = *pRect;
        const bool bColor = pColor != nullptr;
        const BVColor clr = bColor ? *pColor : BVColor();
        Record(sig, 0, [=] { DrawBorder(&rc, nWidth, bColor ? &clr : nullptr, fRadius); });
        return 0;
    }
    float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    int32_t r = (int32_t)std::floor(fRadius * fScale);
    // DrawRoundFrame scales the radius itself, so it is divided back first. At scale 1.5 a radius
    // of 5 gives r = 7, which is above 6, and floor(7 / 1.5) = 4 is passed on; a radius of 4 gives
    // r = 6 and stays with the arcs.
    if ((float)r > 4.0f * fScale)
        return DrawRoundFrame(pRect, nWidth, pColor, pColor, std::floor(r / fScale));
    BeginLines(nWidth, pColor);
    const BVRect& rc = *pRect;
    if (r <= 0) {
        int32_t n = RectLoop(pRect, m_fVertex);
        DrawVertices(GL_LINE_LOOP, m_fVertex, n);
        return 0;
    }
    int32_t n = 0;
    // Points that no longer fit in m_fVertex are dropped; the arcs are held to the room that is
    // left in the same way.
    auto Add = [&](float x, float y) {
        if (n + 2 <= kVertexFloats) {
            m_fVertex[n++] = NdcX(x);
            m_fVertex[n++] = NdcY(y);
        }
    };
    const float l = (float)rc.left, t = (float)rc.top, ri = (float)rc.right, b = (float)rc.bottom, fr = (float)r;
    // The loop runs counter-clockwise on the screen: bottom edge, right, top, left. Each corner
    // arc starts where the edge before it ends, so the order of edges and arcs must stay as it is.
    // A quarter turn gives 16 points, so the loop has 4 * 16 + 5 = 69.
    Add(l + fr, b);
    Add(ri - fr, b);
    n += ArcPoints(ri - fr, b - fr, fr, 270, 360, m_fVertex + n, kVertexFloats - n);
    Add(ri, t + fr);
    n += ArcPoints(ri - fr, t + fr, fr, 0, 90, m_fVertex + n, kVertexFloats - n);
    Add(l + fr, t);
    n += ArcPoints(l + fr, t + fr, fr, 90, 180, m_fVertex + n, kVertexFloats - n);
    Add(l, b - fr);
    n += ArcPoints(l + fr, b - fr, fr, 180, 270, m_fVertex + n, kVertexFloats - n);
    DrawVertices(GL_LINE_LOOP, m_fVertex, n);
    return 0;
}

// Draws the frame with one quad over the whole target; the shader works out the shape from the
// rect, radius and line width passed as uniforms.
int32_t CViewDraw::DrawRoundFrame(const BVRect* pRect, int32_t nWidth, const BVColor* pColor,
                                  const BVColor* pColor2, float fRadius)
{
    if (m_nProgram == 0 || pRect == nullptr || m_nHeight <= 0)
        return 0;
    if (m_keep.Recording()) {
        BVDrawSig sig = Sig(25);
        sig.Put(*pRect).Put(nWidth).PutOpt(pColor).PutOpt(pColor2).Put(fRadius);
        const BVRect rc = *pRect;
        const bool bColor = pColor != nullptr, bColor2 = pColor2 != nullptr;
        const BVColor clr = bColor ? *pColor : BVColor(), clr2 = bColor2 ? *pColor2 : BVColor();
        Record(sig, 0, [=] {
            DrawRoundFrame(&rc, nWidth, bColor ? &clr : nullptr, bColor2 ? &clr2 : nullptr, fRadius);
        });
        return 0;
    }
    float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    const float W = (float)m_nWidth, H = (float)m_nHeight;
    glUseProgram(m_nProgram);
    SetBlendNormal();
    glViewport(0, 0, m_nWidth, m_nHeight);
    SetDrawColor(pColor, 3000);
    // Without a second colour the default BVColor is sent, so no value of an earlier frame stays
    // in the uniform.
    BVColor c2 = pColor2 != nullptr ? *pColor2 : BVColor();
    glUniform4f(m_locBgfColor, c2.r, c2.g, c2.b, c2.a);
    glUniform2f(m_locTexSize, W, H);
    // Radius and line width are given as fractions of the target's height, which is why a height
    // of 0 is turned away at the start.
    glUniform1f(m_locTexRads, fRadius * fScale / H);
    glUniform1f(m_locLineWdt, (float)nWidth / H);
    // The vertical edges are flipped to GL's direction: with H = 600, top 100 and bottom 200 the
    // shader gets 400 and 500.
    glUniform4f(m_locTexRect, (float)pRect->left, H - pRect->bottom, (float)pRect->right, H - pRect->top);
    ResetTexCoords();
    UploadQuad();
    SetMatrix();
    DrawStrip();
    return 0;
}

// Draws a disc as a triangle fan: the centre, then 25 points 15 degrees apart. The point at 360
// repeats the one at 0 and closes the disc.
int32_t CViewDraw::FillCircle(float fX, float fY, float fDiameter, const BVColor* pColor)
{
    if (m_nProgram == 0 || m_nWidth <= 0 || m_nHeight <= 0)
        return 0;
    if (m_keep.Recording()) {
        BVDrawSig sig = Sig(26);
        sig.Put(fX).Put(fY).Put(fDiameter).PutOpt(pColor);
        const bool bColor = pColor != nullptr;
        const BVColor clr = bColor ? *pColor : BVColor();
        Record(sig, 0, [=] { FillCircle(fX, fY, fDiameter, bColor ? &clr : nullptr); });
        return 0;
    }
    float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    float d = std::floor(fDiameter * fScale);
    SetBlendNormal();
    BeginLines(1, pColor);
    float cx = NdcX(fX), cy = NdcY(fY);
    int32_t n = 0;
    m_fVertex[n++] = cx;
    m_fVertex[n++] = cy;
    for (int32_t a = 0; a <= 360; a += 15) {
        float fRad = a * 0.017453292f;
        // The normalised range is 2 wide, so the diameter over the target's width is the radius:
        // 40 / 800 = 0.05, which is 20 pixels. Width and height are divided separately to keep the
        // disc round on a target that is not square.
        m_fVertex[n++] = cx + cosf(fRad) * d / m_nWidth;
        m_fVertex[n++] = cy - sinf(fRad) * d / m_nHeight;
    }
    DrawVertices(GL_TRIANGLE_FAN, m_fVertex, n);
    return 0;
}

// Sets no program, viewport, colour or line width of its own, so it uses what the draw before it
// left. The angles are in degrees.
int32_t CViewDraw::DrawArc(float fX, float fY, float fRadius, float fStart, float fEnd, bool bFilled)
{
    if (m_nProgram == 0)
        return 0;
    if (m_keep.Recording()) {
        BVDrawSig sig = Sig(27);
        sig.Put(fX).Put(fY).Put(fRadius).Put(fStart).Put(fEnd).Put(bFilled);
        Record(sig, 0, [=] { DrawArc(fX, fY, fRadius, fStart, fEnd, bFilled); });
        return 0;
    }
    float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    // The scaling happens here, once; FillSector and ArcPoints take the radius in pixels.
    float r = fRadius * fScale;
    if (bFilled) {
        FillSector(fX, fY, r, fStart, fEnd);
        return 0;
    }
    int32_t n = ArcPoints(fX, fY, r, fStart, fEnd, m_fVertex, kVertexFloats);
    DrawVertices(GL_LINE_STRIP, m_fVertex, n);
    return 0;
}

int32_t CViewDraw::DrawPolyline(const std::vector<BVPoint>& lstPoints, int32_t nWidth, const BVColor* pColor)
{
    if (m_nProgram == 0 || lstPoints.empty())
        return 0;
    if (m_keep.Recording()) {
        BVDrawSig sig = Sig(28);
        sig.Put(nWidth).PutOpt(pColor).Bytes(lstPoints.data(), lstPoints.size() * sizeof(BVPoint));
        const bool bColor = pColor != nullptr;
        const BVColor clr = bColor ? *pColor : BVColor();
        // lstPoints is a reference, but capturing by copy stores the whole vector, so the caller
        // may change or free its list.
        Record(sig, 0, [=] { DrawPolyline(lstPoints, nWidth, bColor ? &clr : nullptr); });
        return 0;
    }
    SetBlendNormal();
    BeginLines(nWidth, pColor);
    // m_fVertex has a fixed size, so points after the first kMaxPolylinePoints are not drawn.
    size_t nCount = std::min(lstPoints.size(), (size_t)kMaxPolylinePoints);
    int32_t n = 0;
    for (size_t i = 0; i < nCount; ++i) {
        m_fVertex[n++] = NdcX((float)lstPoints[i].x);
        m_fVertex[n++] = NdcY((float)lstPoints[i].y);
    }
    DrawVertices(GL_LINE_STRIP, m_fVertex, n);
    return 0;
}

// Draws a texture, or a part of it, into the rect. A texture number of 0 or less means the window
// texture, which is drawn in the rect's size at GL's lower left corner, whatever the rect's
// position is.
int32_t CViewDraw::DrawTexture(const BVRect* pRect, int32_t nTexture, const BVRect* pSource, const BVRect* pSize,
                               int32_t nMode, float fRadius)
{
    if (m_nProgram == 0 || pRect == nullptr)
        return 0;
    // The probe follows what the views place, also in a frame that is kept and never replayed.
    if (m_pSeen != nullptr && nTexture > 0 && !m_keep.Replaying())
        m_pSeen->mapPlace[(uint32_t)nTexture] = {*pRect, pSource != nullptr ? *pSource : BVRect{}, m_nTarget};
    if (m_keep.Recording()) {
        BVDrawSig sig = Sig(29);
        const uint32_t nName = nTexture > 0 ? (uint32_t)nTexture : 0;
        sig.Put(*pRect).Put(nTexture).Put(m_keep.VersionOf(nName)).PutOpt(pSource).PutOpt(pSize);
        sig.Put(nMode).Put(fRadius);
        const BVRect rc = *pRect;
        const bool bSource = pSource != nullptr, bSize = pSize != nullptr;
        const BVRect rcSource = bSource ? *pSource : BVRect(), rcSize = bSize ? *pSize : BVRect();
        // A draw with no texture number reads m_nWindowTex, so that is the texture named to
        // Record.
        Record(sig, nName != 0 && m_keep.IsPicture(nName) ? CDrawKeep::kPicture : 0, [=] {
            DrawTexture(&rc, nTexture, bSource ? &rcSource : nullptr, bSize ? &rcSize : nullptr, nMode, fRadius);
        }, nName != 0 ? nName : m_nWindowTex, &rc);
        return 0;
    }
    glUseProgram(m_nProgram);
    SetBlendNormal();
    // pSource is in pixels with y downwards and pSize gives the texture's full size. For source
    // 0,0,50,50 in a texture of 100 by 200, u runs from 0 to 0.5 and v from 0.75 to 1. Without a
    // usable size the whole texture is taken, which also avoids dividing by zero.
    if (pSource != nullptr && pSize != nullptr && pSize->right > 0 && pSize->bottom > 0) {
        float fW = (float)pSize->right, fH = (float)pSize->bottom;
        SetTexCoords(pSource->left / fW, 1.0f - pSource->bottom / fH, pSource->right / fW, 1.0f - pSource->top / fH);
    } else {
        ResetTexCoords();
    }
    GLuint nTex = (GLuint)nTexture;
    if (nTexture <= 0) {
        nTex = m_nWindowTex;
        glUniform1i(m_locRndType, 202);
        glViewport(0, 0, pRect->right - pRect->left, pRect->bottom - pRect->top);
    } else {
        glUniform1i(m_locRndType, nMode);
        // Only mode 1000 uses fRadius, and it goes to the shader as it is, without the instance's
        // scale.
        if (nMode == 1000) {
            glUniform1f(m_locTexRads, fRadius);
            glUniform2f(m_locTexSize, 2.0f, 2.0f);
        }
        // Unclamped: a picture partly off the target's edge keeps its place and size.
        ViewportOf(*pRect);
    }
    UploadQuad();
    SetMatrix();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, nTex);
    glUniform1i(m_locSampler, 0);
    const int32_t nRnd = nTexture <= 0 ? 202 : nMode;
    // Just these modes may switch to the copy program; for the others the main program stays bound
    // with the uniforms set above.
    const bool bCopy = (nRnd == 200 || nRnd == 201 || nRnd == 202 || nRnd == 300) && UseCopyProgram(nRnd == 200);
    // A video picture is opaque: it blends to itself, so it is written straight.
    const bool bOpaque = bCopy && nRnd == 200 && m_keep.IsPicture(nTex);
    if (bOpaque)
        glDisable(GL_BLEND);
    DrawStrip();
    // Blending was turned off for this one draw, and later draws rely on it being on.
    if (bOpaque)
        SetBlendNormal();
    // Uniforms always go to the bound program, so the main one must be current again before
    // anything else is set.
    if (bCopy)
        glUseProgram(m_nProgram);
    ResetTexCoords();
    return 0;
}

// Draws the texture scaled and shifted inside the rect, by way of the matrix and not the texture
// coordinates. Empty rects are refused first, as both sides are divisors below.
int32_t CViewDraw::DrawTextureScaled(const BVRect* pRect, uint32_t nTexture, const BVPlacement* pPlace)
{
    if (m_nProgram == 0 || pRect == nullptr || pPlace == nullptr || pRect->bottom > m_nWinHeight ||
        pRect->right <= pRect->left || pRect->bottom <= pRect->top || m_nWinWidth <= 0)
        return BV_ERR_FAILED;
    if (m_keep.Recording()) {
        BVDrawSig sig = Sig(30);
        // The window size counts as an argument, because the viewport and the shift are worked out
        // from it.
        sig.Put(*pRect).Put(nTexture).Put(m_keep.VersionOf(nTexture)).Put(*pPlace).Put(m_nWinWidth).Put(m_nWinHeight);
        const BVRect rc = *pRect;
        const BVPlacement place = *pPlace;
        Record(sig, m_keep.IsPicture(nTexture) ? CDrawKeep::kPicture : 0,
               [=] { DrawTextureScaled(&rc, nTexture, &place); }, nTexture, &rc);
        return 0;
    }
    glUseProgram(m_nProgram);
    SetBlendNormal();
    glUniform1i(m_locRndType, 202);
    glViewport(pRect->left, m_nWinHeight - pRect->bottom, pRect->right - pRect->left, pRect->bottom - pRect->top);
    ResetTexCoords();
    UploadQuad();
    // Scale is the placed size over the rect's size: a width of 400 in a rect 200 wide gives 2,
    // and the viewport clips the quad's overhang.
    m_fScaleX = (float)pPlace->nWidth / (pRect->right - pRect->left);
    m_fScaleY = (float)pPlace->nHeight / (pRect->bottom - pRect->top);
    m_fTransX = -(float)pPlace->nOffsetX / m_nWinWidth;
    m_fTransY = 1020.0f / m_nWinHeight;
    SetMatrix();
    // The members go back to the neutral values at once, as other draws call SetMatrix with
    // whatever they hold. The uniform keeps the scaled matrix for the strip and is reset by the
    // second SetMatrix.
    m_fScaleX = m_fScaleY = 1.0f;
    m_fTransX = m_fTransY = 0.0f;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, nTexture);
    glUniform1i(m_locSampler, 0);
    DrawStrip();
    SetMatrix();
    return 0;
}

int32_t CViewDraw::DrawMask(const BVRect* pRect, uint32_t nTexture, const BVColor* pColor)
{
    if (m_nProgram == 0 || pRect == nullptr)
        return 0;
    if (m_keep.Recording()) {
        BVDrawSig sig = Sig(31);
        sig.Put(*pRect).Put(nTexture).Put(m_keep.VersionOf(nTexture)).PutOpt(pColor);
        const BVRect rc = *pRect;
        const bool bColor = pColor != nullptr;
        const BVColor clr = bColor ? *pColor : BVColor();
        Record(sig, m_keep.IsPicture(nTexture) ? CDrawKeep::kPicture : 0,
               [=] { DrawMask(&rc, nTexture, bColor ? &clr : nullptr); }, nTexture, &rc);
        return 0;
    }
    glUseProgram(m_nProgram);
    SetDrawColor(pColor, 0);
    SetBlendNormal();
    ViewportOf(*pRect);
    ResetTexCoords();
    UploadQuad();
    SetMatrix();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, nTexture);
    glUniform1i(m_locSampler, 0);
    DrawStrip();
    return 0;
}

// Puts new pixels under the control of the alpha already in the target. They are uploaded to the
// scratch texture first, so whatever that held before is overwritten.
int32_t CViewDraw::DrawBehind(const BVRect* pRect, const uint8_t* pPixels, int32_t nWidth, int32_t nHeight,
                              int32_t nStride)
{
    if (m_nProgram == 0 || pRect == nullptr || pPixels == nullptr || nWidth <= 0 || nHeight <= 0)
        return 0;
    if (m_keep.Recording()) {
        BVDrawSig sig = Sig(32);
        sig.Put(*pRect);
        // The pixels are copied and the closure holds the copy, since the caller's buffer is
        // needed only during this call.
        auto pCopy = CopyPixels(pPixels, nWidth, nHeight, nStride, 4, &sig);
        const BVRect rc = *pRect;
        Record(sig, 0, [=] { DrawBehind(&rc, pCopy->data(), nWidth, nHeight, nStride); });
        return 0;
    }
    glUseProgram(m_nProgram);
    UploadTexture(m_nScratchTex, nWidth, nHeight, nStride, 4, pPixels);
    // The target's alpha is the stencil: the new pixels land where it is
    // opaque (a rounded fill), and where it is transparent it stays so.
    glEnable(GL_BLEND);
    // With opaque new pixels, a target alpha of 1 takes the new colour and 0 keeps the old one. At
    // 0.5 the two mix evenly and the alpha becomes 0.5 + 0.25 = 0.75.
    glBlendFuncSeparate(GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA);
    glUniform1i(m_locRndType, 201);
    glViewport(0, 0, pRect->right, pRect->bottom);
    ResetTexCoords();
    UploadQuad();
    SetMatrix();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_nScratchTex);
    glUniform1i(m_locSampler, 0);
    DrawStrip();
    // Later draws expect to be blended by their own alpha, not by the target's.
    SetBlendNormal();
    return 0;
}

// Sums the advances, scaled from the atlas size to nSize. Codes without a cell add nothing, so the
// glyphs must be rendered before measuring. With a null atlas an existing one is looked up, but
// none is created.
int32_t CViewDraw::MeasureWidth(const std::vector<uint32_t>& lstCodes, const GlyphAtlas* pAtlas, int32_t nAtlasSize,
                                int32_t nSize)
{
    if (pAtlas == nullptr)
        pAtlas = FindAtlas(nAtlasSize, 0);
    if (pAtlas == nullptr || nAtlasSize <= 0)
        return 0;
    int32_t nWidth = 0;
    for (uint32_t nCode : lstCodes) {
        if (nCode > 0xFFFF)
            continue;
        const GlyphCell* pCell = pAtlas->Find((int32_t)nCode);
        // Each glyph is rounded down on its own: size 20, advance 13 and atlas size 32 give 260 /
        // 32 = 8.
        if (pCell != nullptr)
            nWidth += nSize * pCell->nAdvance / nAtlasSize;
    }
    return nWidth;
}

// Takes each byte as one code, so it suits single-byte text and not UTF-8 sequences. The cast
// keeps a byte such as 0xE9 at 233; as a signed char it would become a huge code and be skipped.
int32_t CViewDraw::MeasureAscii(const char* szText, int32_t nAtlasSize, int32_t nSize, std::vector<int32_t>& lstOut)
{
    std::vector<uint32_t> lstCodes;
    for (const char* p = szText; p != nullptr && *p != 0; ++p)
        lstCodes.push_back((uint8_t)*p);
    return MeasureGlyphPositions(lstCodes, nAtlasSize, nSize, lstOut);
}

int32_t CViewDraw::MeasurePositions(const uint32_t* pCodes, int32_t nSize, int32_t, std::vector<int32_t>& lstOut)
{
    float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    lstOut.push_back(0);
    int32_t nSum = 0;
    for (int32_t i = 0; pCodes != nullptr && i < kMaxUnicode && pCodes[i] != 0; ++i) {
        nSum += (int32_t)(GetCharWidth(pCodes[i], nSize) * fScale);
        lstOut.push_back(nSum);
    }
    return 0;
}

// Adds the glyphs the atlas does not have yet. It has to run before measuring or drawing, because
// both pass over codes without a cell.
void CViewDraw::RenderMissing(const std::vector<uint32_t>& lstCodes, GlyphAtlas* pAtlas)
{
    for (uint32_t nCode : lstCodes) {
        if (DrawableCode(nCode) && pAtlas->Find((int32_t)nCode) == nullptr)
            RenderGlyph((uint16_t)nCode, pAtlas);
    }
}

// Lays out one line of text and paints or records it. The result is the text width for
// right-aligned and centred text; left-aligned text is not measured for layout and returns 0.
int32_t CViewDraw::DrawCodes(const std::vector<uint32_t>& lstCodes, int32_t nSize, const BVRect* pRect,
                             const BVColor* pColor, int32_t nFlags)
{
    if (m_nProgram == 0 || pRect == nullptr || m_pFtFace == nullptr || lstCodes.empty())
        return 0;
    // Bold atlases are thrown away at the next text draw after the flag is set, and made again
    // when they are needed.
    if (m_bBoldInvalid) {
        m_bBoldInvalid = 0;
        for (auto it = m_lstAtlas.begin(); it != m_lstAtlas.end();) {
            if ((*it)->bBold) {
                GLuint n = (*it)->nTexture;
                // The texture must go before the entry is erased, as the entry holds its only name
                // used here. erase returns the next position, so the loop does not step on in that
                // branch.
                glDeleteTextures(1, &n);
                it = m_lstAtlas.erase(it);
            } else {
                ++it;
            }
        }
    }
    float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    // This scaled, even size is both the pixel height of the text and the key by which the atlases
    // are found.
    int32_t s = EvenSize(nSize * fScale);
    GlyphAtlas* pFill = FindAtlas(s, 0);
    if (pFill == nullptr)
        pFill = CreateAtlas(s, pColor == nullptr ? 1 : 0, 0);
    if (pFill == nullptr)
        return BV_ERR_FAILED;
    RenderMissing(lstCodes, pFill);
    int32_t nWidth = 0;
    int32_t x = pRect->left;
    // For a rect from 100 to 300 and a width of 80, right alignment starts at 220 and centring at
    // 160. If both flags are set, right wins.
    if (nFlags & BV_TEXT_RIGHT) {
        nWidth = MeasureWidth(lstCodes, pFill, s, s);
        x = pRect->right - nWidth;
    } else if (nFlags & BV_TEXT_CENTER) {
        nWidth = MeasureWidth(lstCodes, pFill, s, s);
        x = pRect->left + (pRect->right - nWidth - pRect->left) / 2;
    }
    // y is the lower edge of the text in GL's direction. With height 600, a rect from 100 to 200
    // and s = 20 it is 400 at the bottom, 480 at the top and 440 in the middle.
    int32_t y = m_nHeight - pRect->bottom;
    if (nFlags & BV_TEXT_TOP)
        y += pRect->bottom - s - pRect->top;
    else if (nFlags & BV_TEXT_MIDDLE)
        y += (pRect->bottom - s - pRect->top) / 2;
    // No colour means outlined text in the style's own colours; without a style the text is white
    // and the outline's fallback is black.
    const bool bOutline = pColor == nullptr;
    BVColor clrOutline, clrText;
    if (bOutline) {
        GlyphAtlas* pOutline = FindAtlas(s, 1);
        if (pOutline == nullptr)
            pOutline = CreateAtlas(s, 1, 1);
        if (pOutline != nullptr)
            RenderMissing(lstCodes, pOutline);
        const CViewStyle* pStyle = m_pInst != nullptr ? m_pInst->m_pStyle : nullptr;
        clrOutline = DrawColorOf(pStyle != nullptr ? &pStyle->m_clrEntry[CViewStyle::kTextOutline] : nullptr,
                                 BVColor{0, 0, 0, 1});
        clrText = pStyle != nullptr ? pStyle->m_clrEntry[CViewStyle::kTextDefault] : BVColor{1, 1, 1, 1};
    } else {
        clrText = DrawColorOf(pColor, BVColor());
    }
    if (m_pSeen != nullptr) {
        BVDrawSeen::Text seen;
        // The swap also empties the shared key, so the next text drawn from bare codes does not
        // inherit it and uses its shown string as key.
        seen.strKey.swap(m_pSeen->strKey);
        std::string strShown;
        for (uint32_t c : lstCodes) {
            char sz[8] = {};
            uint32_t one[2] = {c, 0};
            UnicodeToUtf8(sz, (int)sizeof(sz), one);
            strShown += sz;
        }
        seen.strShown = strShown;
        if (seen.strKey.empty())
            seen.strKey = strShown;
        seen.rc = *pRect;
        // Left-aligned text has no width yet, so it is measured here for the probe alone; the
        // return value stays 0.
        seen.nWidth = nWidth > 0 ? nWidth : MeasureWidth(lstCodes, pFill, s, s);
        seen.nTarget = m_nTarget;
        m_pSeen->lstText.push_back(std::move(seen));
    }
    const BVRect rc = *pRect;
    if (m_keep.Recording()) {
        // Recording starts only after layout, so position and colours are fixed now and a style
        // changed before the replay has no effect on this text.
        BVDrawSig sig = Sig(36);
        sig.Bytes(lstCodes.data(), lstCodes.size() * sizeof(uint32_t)).Put(s).Put(rc).Put(x).Put(y);
        sig.Put(bOutline).Put(clrOutline).Put(clrText);
        // Both atlases are included, with 0 for one that does not exist. Missing glyphs were
        // rendered above, before the versions are read.
        for (uint8_t nOutline = 0; nOutline < 2; ++nOutline) {
            const GlyphAtlas* pAtlas = FindAtlas(s, nOutline);
            const uint32_t nTex = pAtlas != nullptr ? pAtlas->nTexture : 0;
            sig.Put(nTex).Put(m_keep.VersionOf(nTex));
        }
        Record(sig, 0, [=] { PaintCodes(lstCodes, s, rc, x, y, bOutline, clrOutline, clrText); });
        return nWidth;
    }
    PaintCodes(lstCodes, s, rc, x, y, bOutline, clrOutline, clrText);
    return nWidth;
}

// Paints laid-out text. The outline goes first so that the fill lies over it. The atlases are
// found by size at this moment; a missing one just leaves its layer out.
void CViewDraw::PaintCodes(const std::vector<uint32_t>& lstCodes, int32_t nSize, const BVRect& rc, int32_t nX,
                           int32_t nY, bool bOutline, const BVColor& clrOutline, const BVColor& clrText)
{
    glUseProgram(m_nProgram);
    SetBlendNormal();
    SetMatrix();
    if (bOutline) {
        if (GlyphAtlas* pOutline = FindAtlas(nSize, 1)) {
            SetDrawColor(&clrOutline, 1);
            DrawGlyphs(lstCodes, pOutline, &rc, nX, nY);
        }
    }
    SetDrawColor(&clrText, 1);
    DrawGlyphs(lstCodes, FindAtlas(nSize, 0), &rc, nX, nY);
}

// Builds one quad per glyph and draws them in a single call. The caller sets program, blending,
// matrix and colour beforehand. nX and nY are the lower left corner of the first glyph in GL's
// direction.
int32_t CViewDraw::DrawGlyphs(const std::vector<uint32_t>& lstCodes, GlyphAtlas* pAtlas, const BVRect* pClip,
                              int32_t nX, int32_t nY)
{
    if (pAtlas == nullptr || pAtlas->lstCells.empty() || m_nProgram == 0 || m_nWidth <= 0 || m_nHeight <= 0)
        return 0;
    if (m_keep.Recording()) {
        // The atlas is found again by its size: a bold change may replace it before the frame runs.
        BVDrawSig sig = Sig(35);
        const int32_t nSize = pAtlas->nSize;
        const uint8_t bOutline = pAtlas->bOutline;
        sig.Put(nSize).Put(bOutline).Put(pAtlas->nTexture).Put(m_keep.VersionOf(pAtlas->nTexture)).PutOpt(pClip);
        sig.Put(nX).Put(nY).Bytes(lstCodes.data(), lstCodes.size() * sizeof(uint32_t));
        const bool bClip = pClip != nullptr;
        const BVRect rcClip = bClip ? *pClip : BVRect();
        Record(sig, 0, [=] {
            if (GlyphAtlas* p = FindAtlas(nSize, bOutline))
                DrawGlyphs(lstCodes, p, bClip ? &rcClip : nullptr, nX, nY);
        });
        return 0;
    }
    // The first cell's size is the base for scaling the advances; the check for empty cells above
    // makes front() valid, and the lower bound of 1 prevents a division by zero.
    const int32_t nFirst = std::max(pAtlas->lstCells.front().nSize, 1);
    const float fW = (float)pAtlas->nWidth, fH = (float)pAtlas->nHeight;
    // A single glyph is not clipped, so it is still drawn when it is wider than its rect.
    const bool bClip = pClip != nullptr && lstCodes.size() > 1;
    // Each glyph is its own quad over its cell, as with one viewport per glyph;
    // they go to GL in one draw (two triangles a glyph), positions first, then
    // the texture coordinates.
    std::vector<float>& lstPos = m_lstGlyphPos;
    std::vector<float>& lstTex = m_lstGlyphTex;
    // The vectors are members and are only emptied, so they keep their memory from one text to the
    // next.
    lstPos.clear();
    lstTex.clear();
    const float fY0 = (float)nY / m_nHeight * 2.0f - 1.0f;
    const float fY1 = (float)(nY + pAtlas->nSize) / m_nHeight * 2.0f - 1.0f;
    int32_t x = nX;
    for (uint32_t nCode : lstCodes) {
        if (!DrawableCode(nCode))
            continue;
        const GlyphCell* pCell = pAtlas->Find((int32_t)nCode);
        if (pCell == nullptr)
            continue;
        int32_t w = pAtlas->nSize * pCell->nAdvance / nFirst;
        // Clipping works on whole glyphs: the first one that would cross the right edge ends the
        // text.
        if (bClip && x + w > pClip->right)
            break;
        // A glyph that starts left of the clip is left out, but x still moves on by its width, so
        // the ones after it keep their places.
        if (!(bClip && x < pClip->left) && w > 0) {
            const float fX0 = (float)x / m_nWidth * 2.0f - 1.0f, fX1 = (float)(x + w) / m_nWidth * 2.0f - 1.0f;
            // Upper vertices take the cell's top row: the glyph stands upright.
            const float fU0 = pCell->nX / fW, fU1 = (pCell->nX + pCell->nAdvance) / fW;
            const float fVLow = (pCell->nY + pCell->nSize) / fH, fVHigh = pCell->nY / fH;
            const float pos[18] = {fX0, fY0, 0, fX1, fY0, 0, fX0, fY1, 0, fX1, fY0, 0, fX1, fY1, 0, fX0, fY1, 0};
            const float tex[12] = {fU0, fVLow, fU1, fVLow, fU0, fVHigh, fU1, fVLow, fU1, fVHigh, fU0, fVHigh};
            lstPos.insert(lstPos.end(), pos, pos + 18);
            lstTex.insert(lstTex.end(), tex, tex + 12);
        }
        x += w;
    }
    if (lstPos.empty())
        return 0;
    const size_t nPosBytes = lstPos.size() * sizeof(float), nTexBytes = lstTex.size() * sizeof(float);
    glViewport(0, 0, m_nWidth, m_nHeight);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, pAtlas->nTexture);
    glUniform1i(m_locSampler, 0);
    glBindBuffer(GL_ARRAY_BUFFER, m_nVbo);
    // One buffer holds both arrays: it is allocated empty, then filled in two steps. For two
    // glyphs the positions take 36 floats, so the texture coordinates start at byte 144.
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(nPosBytes + nTexBytes), nullptr, GL_STREAM_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)nPosBytes, lstPos.data());
    glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)nPosBytes, (GLsizeiptr)nTexBytes, lstTex.data());
    glVertexAttribPointer((GLuint)m_locVertexPos, 3, GL_FLOAT, GL_FALSE, 12, (const void*)0);
    glEnableVertexAttribArray((GLuint)m_locVertexPos);
    if (m_locTexturPos >= 0) {
        glVertexAttribPointer((GLuint)m_locTexturPos, 2, GL_FLOAT, GL_FALSE, 8, (const void*)nPosBytes);
        glEnableVertexAttribArray((GLuint)m_locTexturPos);
    }
    // Three floats make a position, so two glyphs with 36 floats give 12 vertices.
    glDrawArrays(GL_TRIANGLES, 0, (GLsizei)(lstPos.size() / 3));
    return 0;
}

// Shows a raw picture file of w * h pixels with four bytes each. It is read on first use and kept
// in m_mapThumb under its full name. A file that could not be read is kept too, as a grey picture,
// and is not tried again while that entry exists.
int32_t CViewDraw::DrawThumbnail(const char* szName, const BVRect* pRect)
{
    if (szName == nullptr || pRect == nullptr || m_pInst == nullptr || m_pInst->m_pStyle == nullptr)
        return 0;
    int32_t w = m_pInst->m_pStyle->m_nThumbWidth, h = m_pInst->m_pStyle->m_nThumbHeight;
    if (w <= 0 || h <= 0)
        return 0;
    auto it = m_mapThumb.find(szName);
    if (it == m_mapThumb.end()) {
        // Bytes past a short file stay grey.
        std::vector<uint8_t> lstBuf((size_t)w * 4 * h, kThumbGrey);
        std::string strPath = m_pInst->m_strThumbFolder + szName;
        CBaseFile file(strPath.c_str(), true, -1);
        // The smaller of the two lengths is copied, so a file longer than the picture cannot write
        // past the buffer.
        if (file.GetBuff() != nullptr && file.GetLength() > 0)
            memcpy(lstBuf.data(), file.GetBuff(), std::min(lstBuf.size(), (size_t)file.GetLength()));
        it = m_mapThumb.emplace(szName, std::move(lstBuf)).first;
    }
    DrawBitmap(it->second.data(), w, h, w * 4, pRect, 0);
    return 0;
}

// Appends the start of each glyph and finally the end of the last one. Advances are taken from an
// atlas of nAtlasSize and scaled to nSize: 12 and 10 at a = 20 and d = 10 give 0, 6, 11. Codes
// without a glyph get no entry, so the list can be shorter than the text.
int32_t CViewDraw::MeasureGlyphPositions(const std::vector<uint32_t>& lstCodes, int32_t nAtlasSize, int32_t nSize,
                                         std::vector<int32_t>& lstOut)
{
    float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    int32_t a = EvenSize(nAtlasSize * fScale);
    GlyphAtlas* pAtlas = FindAtlas(a, 0);
    if (pAtlas == nullptr)
        pAtlas = CreateAtlas(a, 0, 0);
    if (pAtlas == nullptr || a <= 0)
        return BV_ERR_FAILED;
    RenderMissing(lstCodes, pAtlas);
    int32_t d = EvenSize(nSize * fScale);
    int32_t nSum = 0;
    for (uint32_t nCode : lstCodes) {
        if (nCode > 0xFFFF)
            continue;
        const GlyphCell* pCell = pAtlas->Find((int32_t)nCode);
        if (pCell == nullptr)
            continue;
        lstOut.push_back(nSum);
        nSum += pCell->nAdvance * d / a;
    }
    lstOut.push_back(nSum);
    return 0;
}

// Fills a slice as a fan from the centre along the arc. The radius is in pixels already, and as in
// DrawArc the program, viewport and colour come from the draws before.
int32_t CViewDraw::FillSector(float fX, float fY, float fRadius, float fStart, float fEnd)
{
    if (m_nProgram == 0)
        return 0;
    if (m_keep.Recording()) {
        BVDrawSig sig = Sig(33);
        sig.Put(fX).Put(fY).Put(fRadius).Put(fStart).Put(fEnd);
        Record(sig, 0, [=] { FillSector(fX, fY, fRadius, fStart, fEnd); });
        return 0;
    }
    int32_t n = 0;
    m_fVertex[n++] = NdcX(fX);
    m_fVertex[n++] = NdcY(fY);
    n += ArcPoints(fX, fY, fRadius, fStart, fEnd, m_fVertex + n, kVertexFloats - n);
    return DrawVertices(GL_TRIANGLE_FAN, m_fVertex, n);
}

// Writes the corners in triangle strip order: bottom left, bottom right, top left, top right. pOut
// needs room for the 8 floats, and the return value is the number written.
int32_t CViewDraw::RectVertices(const BVRect* pRect, float* pOut)
{
    if (pRect == nullptr || pOut == nullptr)
        return 0;
    const float l = NdcX((float)pRect->left), r = NdcX((float)pRect->right);
    const float t = NdcY((float)pRect->top), b = NdcY((float)pRect->bottom);
    const float v[8] = {l, b, r, b, l, t, r, t};
    memcpy(pOut, v, sizeof(v));
    return 8;
}

// Walks round the edge instead, as a line loop needs; the strip order of RectVertices would draw
// two diagonals. pOut needs room for 8 floats.
int32_t CViewDraw::RectLoop(const BVRect* pRect, float* pOut)
{
    if (pRect == nullptr || pOut == nullptr)
        return 0;
    const float l = NdcX((float)pRect->left), r = NdcX((float)pRect->right);
    const float t = NdcY((float)pRect->top), b = NdcY((float)pRect->bottom);
    const float v[8] = {l, t, r, t, r, b, l, b};
    memcpy(pOut, v, sizeof(v));
    return 8;
}

// Writes points every 6 degrees and returns the number of floats. 0 degrees points right and 90
// up. The end angle itself is hit only if the sweep is a multiple of 6: from 0 to 100 the last
// point is at 96.
int32_t CViewDraw::ArcPoints(float fX, float fY, float fRadius, float fStart, float fEnd, float* pOut,
                             int32_t nCapacity)
{
    // The negated comparison also turns away NaN and infinite sweeps, for which a plain >= test
    // would let NaN through.
    if (pOut == nullptr || fEnd < fStart || !(fEnd - fStart < 1e7f))
        return 0;
    // At most one full turn is drawn, which is 61 points or 122 floats.
    fEnd = std::min(fEnd, fStart + 360.0f);
    int32_t n = 0;
    for (int32_t i = 0; n + 2 <= nCapacity; ++i) {
        float a = fStart + 6.0f * i;
        if (a > fEnd)
            break;
        float fRad = a * 0.017453292f;
        pOut[n++] = NdcX(fX + cosf(fRad) * fRadius);
        // The sine is subtracted because y grows downwards here, so rising angles go
        // counter-clockwise on the screen.
        pOut[n++] = NdcY(fY - sinf(fRad) * fRadius);
    }
    return n;
}

// Last step of the line, arc and fan draws: uploads x, y pairs already normalised to the target.
// It binds no program and sets no colour, and returns nFloats, or 0 if nothing was drawn.
int32_t CViewDraw::DrawVertices(uint32_t nPrimitive, const float* pVertices, int32_t nFloats)
{
    if (m_nProgram == 0 || pVertices == nullptr || nFloats < 2)
        return 0;
    if (m_keep.Recording()) {
        BVDrawSig sig = Sig(34);
        // Callers often pass m_fVertex, which the next shape overwrites, so the floats are copied.
        // The shared pointer lets copies of the closure use the same data.
        auto pCopy = std::make_shared<std::vector<float>>(pVertices, pVertices + nFloats);
        sig.Put(nPrimitive).Put(nFloats).Bytes(pCopy->data(), pCopy->size() * sizeof(float));
        Record(sig, 0, [=] { DrawVertices(nPrimitive, pCopy->data(), nFloats); });
        return nFloats;
    }
    glBindBuffer(GL_ARRAY_BUFFER, m_nVbo);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)nFloats * sizeof(float), pVertices, GL_STATIC_DRAW);
    glVertexAttribPointer((GLuint)m_locVertexPos, 2, GL_FLOAT, GL_FALSE, 8, (const void*)0);
    glEnableVertexAttribArray((GLuint)m_locVertexPos);
    // Only positions are in the buffer, so the texture attribute left on by text or a picture is
    // switched off.
    if (m_locTexturPos >= 0)
        glDisableVertexAttribArray((GLuint)m_locTexturPos);
    glDrawArrays(nPrimitive, 0, nFloats / 2);
    return nFloats;
}
