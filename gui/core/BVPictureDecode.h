// Picture bytes (PNG, WebP, JPEG) to RGBA pixels through the engine's FFmpeg
// picture decoder, full-range YUV read as full range.
#pragma once

#include "gui/core/CViewBase.h"

#include <cstdint>
#include <functional>

// The decoder of a picture by its name: ".webp" WebP, ".png" PNG, else JPEG.
int32_t BVPictureCodecOf(const std::string& strName);

// Decodes the bytes with the codec into *pOut, scaled to the size fnSize picks
// from the picture's own size (null: the own size; kept within it and at least
// 1 x 1). The own size goes to *pWidth/*pHeight when given, also when the
// conversion fails. False when the bytes do not decode.
bool BVDecodePicture(const uint8_t* pData, int32_t nSize, int32_t nCodec, BVPicture* pOut,
                     const std::function<void(int32_t, int32_t, int32_t*, int32_t*)>& fnSize = nullptr,
                     int32_t* pWidth = nullptr, int32_t* pHeight = nullptr);
