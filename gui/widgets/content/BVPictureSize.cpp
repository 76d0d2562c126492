/*
 * Finds a picture's width and height from the byte layout of its header and compares them with the
 * size caps. ReadPictureSize loads the head of the file once, tells the format by its signature
 * and reads the size at fixed offsets, except for JPEG, where JpegSize walks the segments up to
 * the frame header.
 */
#include "gui/widgets/content/BVPictureSize.h"

#include "foundation/CBaseFile.h"

#include <vector>

namespace {

// JPEG frame headers sit after the EXIF block, which may hold a thumbnail.
constexpr int kHeadBytes = 256 * 1024;

uint32_t Be16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }
uint32_t Le16(const uint8_t* p) { return (uint32_t)p[1] << 8 | p[0]; }
uint32_t Le24(const uint8_t* p) { return (uint32_t)p[2] << 16 | Le16(p); }

bool JpegSize(const std::vector<uint8_t>& b, uint32_t* w, uint32_t* h)
{
    size_t i = 2;
    // The frame header is read up to b[i + 8], so this bound keeps the reads inside the buffer.
    while (i + 9 < b.size()) {
        if (b[i] != 0xFF) {
            ++i;
            continue;
        }
        const uint8_t m = b[i + 1];
        if (m == 0xFF || m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
            ++i;  // fill byte or a marker without length
            continue;
        }
        const bool bSof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (bSof) {
            *h = Be16(&b[i + 5]);
            *w = Be16(&b[i + 7]);
            return true;
        }
        // The length counts its own two bytes but not the marker's two: a segment at 2 with length
        // 16 leads to 20.
        i += 2 + Be16(&b[i + 2]);
    }
    return false;
}

}  // namespace

bool ReadPictureSize(const std::string& strPath, int32_t* pWidth, int32_t* pHeight)
{
    CBaseFile file(strPath.c_str(), true, 0);
    if (!file.IsOpen())
        return false;
    std::vector<uint8_t> b(kHeadBytes);
    int n = file.Read(b.data(), kHeadBytes);
    // The WebP branches read up to b[29], so 30 bytes cover the fixed offsets below.
    if (n < 30)
        return false;
    b.resize((size_t)n);
    uint32_t w = 0, h = 0;
    bool bOk = false;
    if (Be32(&b[0]) == 0x89504E47 && Be32(&b[12]) == 0x49484452) {  // "\x89PNG", "IHDR"
        w = Be32(&b[16]);
        h = Be32(&b[20]);
        bOk = true;
    } else if (b[0] == 0xFF && b[1] == 0xD8) {
        bOk = JpegSize(b, &w, &h);
    } else if (Be32(&b[0]) == 0x52494646 && Be32(&b[8]) == 0x57454250) {  // "RIFF", "WEBP"
        const uint32_t nChunk = Be32(&b[12]);
        if (nChunk == 0x56503820 && b[23] == 0x9D && b[24] == 0x01 && b[25] == 0x2A) {  // "VP8 "
            w = Le16(&b[26]) & 0x3FFF;
            h = Le16(&b[28]) & 0x3FFF;
            bOk = true;
        } else if (nChunk == 0x5650384C && b[20] == 0x2F) {  // "VP8L"
            // Two 14-bit fields hold each side less one: 639 in the low bits and 479 in the next
            // give 640x480.
            const uint32_t v = (uint32_t)b[21] | (uint32_t)b[22] << 8 | (uint32_t)b[23] << 16 | (uint32_t)b[24] << 24;
            w = (v & 0x3FFF) + 1;
            h = ((v >> 14) & 0x3FFF) + 1;
            bOk = true;
        } else if (nChunk == 0x56503858) {  // "VP8X"
            w = Le24(&b[24]) + 1;
            h = Le24(&b[27]) + 1;
            bOk = true;
        }
    }
    if (!bOk || w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        return false;
    *pWidth = (int32_t)w;
    *pHeight = (int32_t)h;
    return true;
}

bool PictureTooLarge(const std::string& strPath)
{
    int32_t w = 0, h = 0;
    if (!ReadPictureSize(strPath, &w, &h))
        return false;
    // The product is taken in 64 bits; 8192x8192 meets both caps exactly and passes.
    return w > kMaxPictureSide || h > kMaxPictureSide || (int64_t)w * h > kMaxPicturePixels;
}
