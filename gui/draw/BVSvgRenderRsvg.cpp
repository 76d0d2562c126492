// SVG backend: librsvg into a cairo image surface (ARGB32, premultiplied;
// B, G, R, A in memory on little-endian machines).
#include "gui/draw/BVSvgRender.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstring>

bool BVRenderSvg(const std::string& strSvg, int32_t nWidth, int32_t nHeight, BVSvgBitmap* pOut)
{
    if (pOut == nullptr)
        return false;
    *pOut = BVSvgBitmap();
    if (strSvg.empty() || nWidth <= 0 || nHeight <= 0 || nWidth > kMaxSvgSide || nHeight > kMaxSvgSide)
        return false;
    // A stream with no base file: librsvg then resolves no relative or
    // absolute reference (file:, http:) and loads nothing from outside.
    GInputStream* pStream = g_memory_input_stream_new_from_data(strSvg.data(), (gssize)strSvg.size(), nullptr);
    GError* pErr = nullptr;
    RsvgHandle* pHandle = rsvg_handle_new_from_stream_sync(pStream, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &pErr);
    g_object_unref(pStream);
    if (pHandle == nullptr) {
        if (pErr != nullptr)
            g_error_free(pErr);
        return false;
    }
    cairo_surface_t* pSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, nWidth, nHeight);
    bool bOk = cairo_surface_status(pSurface) == CAIRO_STATUS_SUCCESS;
    if (bOk) {
        cairo_t* pCairo = cairo_create(pSurface);
        RsvgRectangle rcView = {0.0, 0.0, (double)nWidth, (double)nHeight};
        bOk = rsvg_handle_render_document(pHandle, pCairo, &rcView, &pErr) != FALSE;
        cairo_destroy(pCairo);
        if (pErr != nullptr)
            g_error_free(pErr);
    }
    if (bOk) {
        cairo_surface_flush(pSurface);
        int nStride = cairo_image_surface_get_stride(pSurface);
        const unsigned char* pData = cairo_image_surface_get_data(pSurface);
        pOut->nWidth = nWidth;
        pOut->nHeight = nHeight;
        pOut->nStride = nWidth * 4;
        pOut->lstPixels.resize((size_t)nWidth * 4 * (size_t)nHeight);
        for (int32_t y = 0; y < nHeight; ++y)
            memcpy(&pOut->lstPixels[(size_t)y * nWidth * 4], pData + (size_t)y * nStride, (size_t)nWidth * 4);
    }
    cairo_surface_destroy(pSurface);
    g_object_unref(pHandle);
    return bOk;
}
