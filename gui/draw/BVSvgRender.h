// SVG to pixels: the one door of the drawing layer into an SVG library.
// Documents are parsed from memory with no base location, so an SVG cannot
// make the renderer open files or URLs (external references load nothing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Premultiplied pixels, bytes B, G, R, A per pixel, rows top first.
struct BVSvgBitmap
{
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    int32_t nStride = 0;  // bytes per row
    std::vector<uint8_t> lstPixels;
};

// Renders the document scaled into nWidth x nHeight on a transparent
// background. False (bitmap left empty) for a document that does not parse,
// a size of 0 or less, or a size above kMaxSvgSide.
bool BVRenderSvg(const std::string& strSvg, int32_t nWidth, int32_t nHeight, BVSvgBitmap* pOut);

// One side of a rendered SVG: bounds the memory an oversized request takes.
constexpr int32_t kMaxSvgSide = 4096;
