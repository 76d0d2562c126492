// A picture file's size from its header (PNG, JPEG, WebP), read through the
// file layer without decoding, so that pictures too large to decode and
// upload can be refused before their pixels are allocated.
#pragma once

#include <cstdint>
#include <string>

// False when the header is not one of those forms or gives no size.
bool ReadPictureSize(const std::string& strPath, int32_t* pWidth, int32_t* pHeight);
// A known size beyond the caps; an unknown one is left to the decoder.
bool PictureTooLarge(const std::string& strPath);

// The largest side a texture takes on every GL this runs on, and a pixel
// budget that keeps one decoded picture (RGBA) near 256 MiB.
constexpr int32_t kMaxPictureSide = 8192;
constexpr int64_t kMaxPicturePixels = 64LL * 1024 * 1024;
