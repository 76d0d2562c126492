/*
 * Produces JPEG thumbnails for pictures and videos and reads size, rotation and embedded thumbnail
 * from Exif data. MakeThumbnail tries the embedded picture of a JPEG first and falls back to
 * MakeMediaThumbnail, which re-encodes a known JPEG, decodes a picture or takes a frame from a
 * video, the last two ending in EncodeThumbnail. A BVThumbInfo travels through these steps with
 * the wanted size going in and the bytes coming out; m_pData is released with delete[] by whoever
 * holds it last. ReadJpegExifThumbnail works on a file and ParseJpegExif on memory, both through
 * ParseExifSegment.
 */
#include "engine/player/BVMediaInfo.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/CVideoDecFFMpeg.h"
#include "engine/FFmpegCompat.h"
#include "foundation/BVLog.h"
#include "media/net/CDownHttpBase.h"
#include "media/containers/CSourceFmp.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

const char* kExifTag = "UEXIF";
// Where a video thumbnail looks first.
const int64_t kVideoSeekMs = 10000;
// Frames without a bright one after which the next frame is taken anyway.
const int32_t kDarkFrames = 151;

struct FileCloser
{
    void operator()(FILE* p) const { fclose(p); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Lower-cased text from the last '.' on; empty without a dot.
std::string DotExtension(const char* pPath)
{
    const char* pDot = pPath != nullptr ? std::strrchr(pPath, '.') : nullptr;
    std::string ext = pDot != nullptr ? pDot : "";
    for (char& c : ext)
        c = char(std::tolower((unsigned char)c));
    return ext;
}

bool HasText(const char* pPath, const char* pPart) { return std::strstr(pPath, pPart) != nullptr; }

// Reads one IFD of the TIFF block [pTiff, pTiff + nLen) at nOff: tags into
// pInfo, the thumbnail place into *pThumbOff/*pThumbLen when asked. Answers
// the next-IFD offset, or -1 when the IFD does not lie inside the block.
int64_t ReadIfd(const uint8_t* pTiff, size_t nLen, size_t nOff, bool bLittle, bool bIfd1, BVThumbInfo* pInfo,
                uint32_t* pThumbOff, uint32_t* pThumbLen, uint32_t* pCount)
{
    if (nOff > nLen || nLen - nOff < 2)
        return -1;
    // Two entries at offset 8 take 2 + 24 + 4 bytes, so such a block must have at least 38.
    uint32_t uCount = ReadMemU16(pTiff + nOff, bLittle);
    // the entries and the next-IFD offset behind them must fit
    if ((nLen - nOff - 2) / 12 < uCount || nLen - nOff - 2 - size_t(uCount) * 12 < 4)
        return -1;
    const uint8_t* p = pTiff + nOff + 2;
    for (uint32_t i = 0; i < uCount; ++i, p += 12) {
        uint32_t uTag = ReadMemU16(p, bLittle);
        uint32_t uType = ReadMemU16(p + 2, bLittle);
        // A type 3 value is 16 bits wide and sits in the first two bytes of the 4-byte field. Read
        // as 32 bits in a big-endian block, 6 would come out as 393216.
        uint32_t uValue = uType == 3 ? ReadMemU16(p + 8, bLittle) : ReadMemU32(p + 8, bLittle);
        BVLOGI_AT(nullptr, kExifTag, "%08X   %08X   %08X", uTag, uType, uValue);
        int32_t nValue = int32_t(std::min<uint32_t>(uValue, INT32_MAX));
        // Tags 256 and 257 are taken from either IFD, so a size in the second one replaces the
        // size from the first.
        if (uTag == 256 || (!bIfd1 && uTag == 40962))
            pInfo->m_nWidth = nValue;
        else if (uTag == 257 || (!bIfd1 && uTag == 40963))
            pInfo->m_nHeight = nValue;
        else if (!bIfd1 && uTag == 274)
            pInfo->m_nRotation = ExifRotation(nValue);
        else if (bIfd1 && uTag == 513 && pThumbOff != nullptr)
            *pThumbOff = uValue;
        else if (bIfd1 && uTag == 514 && pThumbLen != nullptr)
            *pThumbLen = uValue;
    }
    *pCount = uCount;
    // p now stands behind the last entry. The 32-bit offset is widened, so it cannot collide with
    // -1.
    return ReadMemU32(p, bLittle);
}

// The payload of an APP1 segment (after its length field). 1: not EXIF;
// 0: read (the thumbnail copied when bThumb and usable); -1: broken.
int32_t ParseExifSegment(const uint8_t* pSeg, size_t nSeg, BVThumbInfo* pInfo, bool bThumb)
{
    static const uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (nSeg < 6 || std::memcmp(pSeg, kExif, 6) != 0)
        return 1;
    // Offsets inside Exif count from the TIFF header, so the 6 signature bytes are cut off here.
    const uint8_t* pTiff = pSeg + 6;
    size_t nLen = nSeg - 6;
    if (nLen < 8)
        return -1;
    bool bLittle = pTiff[0] == 'I' && pTiff[1] == 'I';
    uint32_t uCount = 0;
    int64_t llNext = ReadIfd(pTiff, nLen, 8, bLittle, false, pInfo, nullptr, nullptr, &uCount);
    if (llNext < 0)
        return -1;
    // A next offset of 0 ends the chain, and any other below the first IFD's own size is treated
    // alike: with 10 entries, everything under 122 returns here with the tags already stored.
    if (llNext < int64_t(uCount) * 12 + 2)
        return 0;
    uint32_t uThumbOff = 0, uThumbLen = 0, uCount1 = 0;
    if (ReadIfd(pTiff, nLen, size_t(llNext), bLittle, true, pInfo, &uThumbOff, &uThumbLen, &uCount1) < 0)
        return -1;
    if (!bThumb)
        return 0;
    // the thumbnail lies inside the segment, or it is not read
    if (uThumbLen == 0 || uThumbOff == 0 || uThumbLen > uint32_t(kMaxExifThumb) || uThumbOff > nLen ||
        nLen - uThumbOff < uThumbLen)
        return 0;
    // Frees bytes left from an earlier read into the same info; the new block belongs to whoever
    // holds pInfo.
    delete[] pInfo->m_pData;
    pInfo->m_pData = new uint8_t[uThumbLen];
    std::memcpy(pInfo->m_pData, pTiff + uThumbOff, uThumbLen);
    pInfo->m_nLength = int32_t(uThumbLen);
    return 0;
}

// The kept frame of a video: the first bright one after the seek point.
AVFrame* PickVideoFrame(const char* pPath, int32_t* pRotation)
{
    CSourceFmp src(nullptr, nullptr);
    if (src.OpenSelf(pPath) != BV_OK || src.GetVideoStream() < 0)
        return nullptr;
    src.Seek(kVideoSeekMs);
    BVVideoInfo* pVideo = src.GetVideoInfo();
    // the source reports no turn of its own: the stream's display matrix holds it
    *pRotation = pVideo->m_nRotation != 0 ? pVideo->m_nRotation
                 : pVideo->m_pStream != nullptr ? BVStreamRotation(pVideo->m_pStream)
                                                : 0;
    CVideoDecFFMpeg dec(nullptr);
    if (dec.Open(pVideo, 1) != BV_OK)
        return nullptr;
    AVFrame* pKept = nullptr;
    int32_t nExamined = 0;
    bool bDone = false;
    // Empties the decoder of finished frames after each packet, as one packet may yield none or
    // several.
    auto take = [&]() {
        BVFrame f;
        while (!bDone && dec.ReceiveFrame(&f, INT64_MIN) == BV_OK) {
            if (f.m_pDecFrame != nullptr) {
                int64_t llBright = 0;
                for (int y = 0; y < f.m_nHeight; ++y) {
                    const uint8_t* pRow = f.m_pPlane[0] + size_t(y) * f.m_nStride[0];
                    for (int x = 0; x < f.m_nWidth; ++x)
                        llBright += pRow[x] > 128;
                }
                // Each examined frame replaces the one before, so a video that ends early still
                // yields its last frame. The clone holds its own reference and outlives
                // ReleaseFrame.
                av_frame_free(&pKept);
                pKept = av_frame_clone(f.m_pDecFrame);
                ++nExamined;
                // Bright means more than a fifth of the pixels above 128 in the first plane: over
                // 414720 for 1920 x 1080. The 152nd frame is kept regardless.
                bDone = llBright * 5 > int64_t(f.m_nWidth) * f.m_nHeight || nExamined > kDarkFrames;
            }
            dec.ReleaseFrame(&f);
        }
    };
    AVPacket* pPkt = nullptr;
    while (!bDone && src.ReadPacket(true, &pPkt) == BV_OK) {
        if (pPkt == nullptr)
            continue;
        BVPacket p;
        p.m_uFlags = BV_PKT_FFMPEG;
        p.m_pExtra = pPkt;
        dec.SendPacket(&p);
        take();
    }
    // Input ended without a pick: the null packet flushes the decoder, and take looks at the
    // frames it still held.
    if (!bDone) {
        dec.SendPacket(nullptr);
        take();
    }
    return pKept;
}

// Step 5 of the media thumbnail: turn, fit, encode, hand out.
int32_t EncodeThumbnail(AVFrame* pPicture, int32_t nRotation, BVThumbInfo* pInfo)
{
    if (pPicture == nullptr)
        return -1;
    CFFMpegVideoEnc enc(nullptr);
    // Turning comes before fitting, so the wanted width and height apply to the turned picture. If
    // the turn fails, the unturned one is used.
    AVFrame* pTurned = nRotation != 0 ? enc.Rotate(pPicture, nRotation) : nullptr;
    AVFrame* pSrc = pTurned != nullptr ? pTurned : pPicture;
    if (pInfo->m_nWidth <= 0 || pInfo->m_nHeight <= 0) {
        pInfo->m_nWidth = kThumbWidth;
        pInfo->m_nHeight = kThumbHeight;
    }
    int32_t nLength = -1;
    AVFrame* pOut = enc.FitPicture(pSrc, pInfo->m_nWidth, pInfo->m_nHeight, true, false);
    AVPacket* pPacket = nullptr;
    if (pOut != nullptr && enc.EncodeJpeg(pOut, 0, 0, &pPacket) == BV_OK)
        nLength = CFFMpegVideoEnc::StorePacket(pPacket, pInfo);
    av_packet_free(&pPacket);
    // With m_ppFrameOut set, the fitted frame passes to the caller, even when encoding failed;
    // otherwise it is freed here. pPicture stays with the caller in either case.
    if (pOut != nullptr && pInfo->m_ppFrameOut != nullptr)
        *pInfo->m_ppFrameOut = pOut;
    else
        av_frame_free(&pOut);
    av_frame_free(&pTurned);
    return nLength;
}

}  // namespace

uint32_t ReadMemU16(const uint8_t* p, bool bLittle)
{
    return bLittle ? uint32_t(p[0] | (p[1] << 8)) : uint32_t((p[0] << 8) | p[1]);
}

uint32_t ReadMemU32(const uint8_t* p, bool bLittle)
{
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 overflows an
    // int.
    return bLittle ? (uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24))
                   : ((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]));
}

uint32_t ReadFileU16(FILE* pFile, bool bLittle)
{
    uint8_t b[2] = {0, 0};
    if (pFile == nullptr || fread(b, 1, 2, pFile) != 2)
        return 0;
    return ReadMemU16(b, bLittle);
}

uint32_t ReadFileU32(FILE* pFile, bool bLittle)
{
    uint8_t b[4] = {0, 0, 0, 0};
    if (pFile == nullptr || fread(b, 1, 4, pFile) != 4)
        return 0;
    return ReadMemU32(b, bLittle);
}

int32_t ExifRotation(int32_t nOrientation)
{
    // Orientation 6 becomes 90 degrees. Values outside the four cases come back unchanged, so a
    // result is not always an angle.
    switch (nOrientation) {
    case 1:
        return 0;
    case 3:
        return 180;
    case 6:
        return 90;
    case 8:
        return 270;
    default:
        return nOrientation;
    }
}

// Answers 1 for a picture, -1 for audio and 0 for everything else, a path without a dot included.
int32_t GetMediaType(const char* pPath)
{
    std::string ext = DotExtension(pPath);
    if (ext.empty())
        return 0;
    // these match as prefixes: ".jpgx" counts as a picture, ".m4ab" as audio
    for (const char* p : {".jpg", ".jpeg", ".png", ".webp"})
        if (ext.compare(0, std::strlen(p), p) == 0)
            return 1;
    if (ext == ".mp3" || ext == ".mpa")
        return -1;
    for (const char* p : {".aac", ".m4a"})
        if (ext.compare(0, std::strlen(p), p) == 0)
            return -1;
    return 0;
}

int64_t GetFileAge(const char* pPath)
{
    struct stat st;
    if (pPath == nullptr || stat(pPath, &st) != 0)
        return -1;
    return int64_t(std::time(nullptr)) - int64_t(st.st_mtime);
}

int32_t ReadJpegExifThumbnail(const char* pPath, BVThumbInfo* pInfo)
{
    if (pPath == nullptr || pInfo == nullptr)
        return -1;
    FilePtr file(fopen(pPath, "rb"));
    if (!file)
        return -1;
    FILE* f = file.get();
    if (fgetc(f) != 0xFF || fgetc(f) != 0xD8)
        return -1;
    // Set as soon as the start marker matches and kept even if the walk fails, because
    // MakeMediaThumbnail then tries re-encoding the file first.
    pInfo->m_nJpeg = 1;
    for (;;) {
        int c = fgetc(f);
        if (c != 0xFF)
            return -1;
        int nMarker = fgetc(f);
        // 0xDA starts the compressed picture data, so no Exif segment is expected behind it.
        if (nMarker == EOF || nMarker == 0xDA)
            return -1;
        if (nMarker >= 0xE0 && nMarker <= 0xEF) {
            uint32_t uLen = ReadFileU16(f, false);
            if (uLen < 2)
                return -1;
            if (nMarker != 0xE1) {
                if (fseek(f, long(uLen - 2), SEEK_CUR) != 0)
                    return -1;
                continue;
            }
            // The length counts its own two bytes: a stored 16 leaves 14 to read.
            std::vector<uint8_t> seg(uLen - 2);
            if (!seg.empty() && fread(seg.data(), 1, seg.size(), f) != seg.size())
                return -1;
            int32_t nRet = ParseExifSegment(seg.data(), seg.size(), pInfo, true);
            // An APP1 segment of another kind, such as XMP; it is already read in full, so the
            // loop goes on at the next marker.
            if (nRet == 1)
                continue;
            return nRet == 0 && pInfo->m_nLength > 0 && pInfo->m_pData != nullptr ? pInfo->m_nLength : -1;
        }
        // another marker: on to the next FF
        int b;
        while ((b = fgetc(f)) != EOF && b != 0xFF) {
        }
        if (b == EOF)
            return -1;
        ungetc(b, f);
    }
}

int32_t ParseJpegExif(const uint8_t* pData, int32_t nSize, BVThumbInfo* pInfo)
{
    if (pData == nullptr || pInfo == nullptr || nSize < 2 || pData[0] != 0xFF || pData[1] != 0xD8)
        return -1;
    pInfo->m_nJpeg = 1;
    size_t n = size_t(nSize);
    size_t i = 2;
    while (i + 1 < n && pData[i] == 0xFF) {
        uint8_t uMarker = pData[i + 1];
        i += 2;
        if (uMarker == 0xDA)
            return -1;
        if (uMarker >= 0xE0 && uMarker <= 0xEF) {
            if (n - i < 2)
                return -1;
            size_t nLen = ReadMemU16(pData + i, false);
            // i never exceeds n, so n - i cannot wrap; a segment claiming more bytes than remain
            // ends the walk.
            if (nLen < 2 || n - i < nLen)
                return -1;
            if (uMarker == 0xE1) {
                // Passing false skips the thumbnail copy, so success is 0 with the size and
                // rotation tags stored, not a length.
                int32_t nRet = ParseExifSegment(pData + i + 2, nLen - 2, pInfo, false);
                if (nRet != 1)
                    return nRet;
            }
            i += nLen;
            continue;
        }
        while (i < n && pData[i] != 0xFF)
            ++i;
    }
    return -1;
}

int32_t MakeMediaThumbnail(const char* pPath, BVThumbInfo* pInfo)
{
    if (pPath == nullptr || pInfo == nullptr)
        return -1;
    if (pInfo->m_nJpeg != 0) {
        CFFMpegVideoEnc enc(nullptr);
        int32_t nLength = enc.ReencodeFile(pPath, pInfo);
        if (nLength > 0)
            return nLength;
    }
    if (HasText(pPath, ".mp3") || HasText(pPath, ".aac"))
        return BV_ERR_DATA;
    bool bPng = HasText(pPath, ".png"), bWebp = HasText(pPath, ".webp");
    // The name is matched anywhere in the path, so a link with text after the extension still
    // counts as a picture.
    if (bPng || bWebp || HasText(pPath, ".jpg") || HasText(pPath, ".jpeg")) {
        CDownHttpBase down(nullptr, nullptr);
        std::string data = down.Down(pPath);
        if (data.empty() || data.size() > size_t(INT32_MAX))
            return 0;
        // The extension only sets which decoder goes first; PNG data named .jpg is left to the
        // second try.
        int32_t nFirst = bPng ? AV_CODEC_ID_PNG : bWebp ? AV_CODEC_ID_WEBP : AV_CODEC_ID_MJPEG;
        int32_t nSecond = bPng || bWebp ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_PNG;
        CVideoDecFFMpeg dec(nullptr);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
        AVFrame* pPicture = dec.DecodePicture(p, int32_t(data.size()), nFirst);
        if (pPicture == nullptr)
            pPicture = dec.DecodePicture(p, int32_t(data.size()), nSecond);
        if (pPicture == nullptr)
            return 0;
        int32_t nLength = EncodeThumbnail(pPicture, 0, pInfo);
        av_frame_free(&pPicture);
        return nLength;
    }
    int32_t nRotation = 0;
    AVFrame* pFrame = PickVideoFrame(pPath, &nRotation);
    if (pFrame == nullptr)
        return -1;
    int32_t nLength = EncodeThumbnail(pFrame, nRotation, pInfo);
    av_frame_free(&pFrame);
    return nLength;
}

int32_t MakeThumbnail(const char* pPath, uint8_t** ppOut)
{
    if (pPath == nullptr || ppOut == nullptr)
        return -1;
    *ppOut = nullptr;
    const char* pDot = std::strrchr(pPath, '.');
    std::string ext;
    if (pDot != nullptr && pDot != pPath && pDot[1] != 0)
        ext = DotExtension(pPath).substr(1);
    BVThumbInfo info;
    if (ext == "jpg" || ext == "jpeg") {
        if (ReadJpegExifThumbnail(pPath, &info) > 0) {
            double a = info.m_nHeight > 0 ? double(info.m_nWidth) / double(info.m_nHeight) : 0.0;
            // Only an upright, wide thumbnail goes out as it is: 160 x 90 (1.78) does, while 160 x
            // 120 is exactly 4:3 and is remade, as is one with an unknown height.
            if (info.m_nRotation == 0 && a > 4.0 / 3.0 && a < 2.0) {
                *ppOut = info.m_pData;
                return info.m_nLength;
            }
            // A second info takes the result, because the encoder still reads the source bytes
            // held by the first.
            BVThumbInfo again;
            again.m_nWidth = kThumbWidth;
            again.m_nHeight = kThumbHeight;
            again.m_nRotation = info.m_nRotation;
            CFFMpegVideoEnc enc(nullptr);
            int32_t nLength = enc.MakeThumbnail(info.m_pData, info.m_nLength, &again);
            delete[] info.m_pData;
            info.m_pData = nullptr;
            info.m_nLength = 0;
            if (nLength > 0) {
                *ppOut = again.m_pData;
                return nLength;
            }
            delete[] again.m_pData;
        }
    }
    info.m_nWidth = kThumbWidth;
    info.m_nHeight = kThumbHeight;
    int32_t nRet = MakeMediaThumbnail(pPath, &info);
    // The caller owns *ppOut and frees it with delete[]. After a result of 0 or below it stays
    // null and the block is freed here.
    if (info.m_pData != nullptr && nRet > 0)
        *ppOut = info.m_pData;
    else
        delete[] info.m_pData;
    return nRet;
}
