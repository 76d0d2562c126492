// The window host's pointer cursors: pictures of the icon library at the
// content scale, the hot spot at the centre, and the blank one.
#include "app/window/CViewGlfw.h"

#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct NamedCursor
{
    BVCursor nShape;
    const char* szName;
};

const NamedCursor kNamed[] = {{BV_CURSOR_ARROW, "cursor_arrow"}, {BV_CURSOR_HOR, "cursor_hor"},
                              {BV_CURSOR_VER, "cursor_ver"},     {BV_CURSOR_TB, "cursor_tb"},
                              {BV_CURSOR_BT, "cursor_bt"}};

}  // namespace

std::vector<uint8_t> CViewGlfw::CursorImage(CViewDraw* pDraw, const char* szName, int32_t nWidth, int32_t nHeight,
                                            bool* pRendered)
{
    if (pRendered != nullptr)
        *pRendered = false;
    if (nWidth < 1 || nHeight < 1)
        return {};
    size_t nSize = (size_t)nWidth * nHeight * 4;
    std::vector<uint8_t> lstRgba(nSize, 0);
    if (std::strcmp(szName, "blank") == 0) {
        // One pixel that is all but transparent: a cursor GLFW still shows and moves.
        const uint32_t nPixel = 0x01010101;
        std::memcpy(lstRgba.data() + (nSize / 2 & ~(size_t)3), &nPixel, 4);
        return lstRgba;
    }
    BVRect rc{0, 0, nWidth, nHeight};
    BVSvgBitmap bmp;
    if (pDraw == nullptr || !pDraw->RenderSvgAt(szName, &rc, &bmp) || bmp.nWidth != nWidth || bmp.nHeight != nHeight)
        return lstRgba;
    // The renderer gives premultiplied B, G, R, A; GLFW takes straight R, G, B, A.
    for (int32_t y = 0; y < nHeight; ++y) {
        const uint8_t* pSrc = bmp.lstPixels.data() + (size_t)y * bmp.nStride;
        uint8_t* pDst = lstRgba.data() + (size_t)y * nWidth * 4;
        for (int32_t x = 0; x < nWidth; ++x, pSrc += 4, pDst += 4) {
            uint8_t a = pSrc[3];
            auto Straight = [a](uint8_t c) { return a == 0 ? (uint8_t)0 : (uint8_t)std::min(255, (c * 255 + a / 2) / a); };
            pDst[0] = Straight(pSrc[2]);
            pDst[1] = Straight(pSrc[1]);
            pDst[2] = Straight(pSrc[0]);
            pDst[3] = a;
        }
    }
    if (pRendered != nullptr)
        *pRendered = true;
    return lstRgba;
}

int32_t CViewGlfw::CreateCursors()
{
    if (m_pSys == nullptr || m_pWindow == nullptr)
        return 0;
    int32_t w = (int32_t)(16 * m_fScaleX), h = (int32_t)(16 * m_fScaleY);
    CViewDraw* pDraw = m_pInst != nullptr ? m_pInst->m_pDraw : nullptr;
    m_pSys->SetCursorImage(BV_CURSOR_BLANK, w, h, CursorImage(pDraw, "blank", w, h).data());
    int32_t nRendered = 0;
    for (const NamedCursor& c : kNamed) {
        bool bRendered = false;
        std::vector<uint8_t> lst = CursorImage(pDraw, c.szName, w, h, &bRendered);
        m_pSys->SetCursorImage(c.nShape, w, h, lst.data());
        nRendered += bRendered ? 1 : 0;
    }
    return nRendered;
}
