// Questions about a media file answered without playing it: its kind, its
// age, the size and orientation a JPEG's EXIF gives, and small JPEG
// thumbnails of pictures and videos (160 x 96 unless asked otherwise).
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/video/CFFMpegVideoEnc.h"

// Default thumbnail size.
constexpr int32_t kThumbWidth = 160;
constexpr int32_t kThumbHeight = 96;
// Embedded EXIF thumbnails larger than this are not read.
constexpr int32_t kMaxExifThumb = 0x10000;

// Thumbnail of a file: its length and *ppOut (new[]; the caller delete[]s
// it), or what MakeMediaThumbnail answers.
int32_t MakeThumbnail(const char* pPath, uint8_t** ppOut);
// Length; -1 failure; 0 a picture that does not decode; BV_ERR_DATA for audio.
int32_t MakeMediaThumbnail(const char* pPath, BVThumbInfo* pInfo);
// Length of the embedded thumbnail read into pInfo, -1 when none.
int32_t ReadJpegExifThumbnail(const char* pPath, BVThumbInfo* pInfo);
// 0 when an EXIF segment was read (size and rotation in pInfo), -1 otherwise.
int32_t ParseJpegExif(const uint8_t* pData, int32_t nSize, BVThumbInfo* pInfo);
// 1 picture, -1 audio, 0 other.
int32_t GetMediaType(const char* pPath);
// Seconds since the last modification, -1 when the file cannot be examined.
int64_t GetFileAge(const char* pPath);
// The next 2 or 4 bytes; 0 past the end.
uint32_t ReadFileU16(FILE* pFile, bool bLittle);
uint32_t ReadFileU32(FILE* pFile, bool bLittle);
uint32_t ReadMemU16(const uint8_t* p, bool bLittle);
uint32_t ReadMemU32(const uint8_t* p, bool bLittle);
// EXIF orientation to degrees: 1 -> 0, 3 -> 180, 6 -> 90, 8 -> 270, others as they are.
int32_t ExifRotation(int32_t nOrientation);
