// Thumbnails and media information: EXIF in both byte orders, embedded
// thumbnails kept or re-encoded, bars and crops, video frames past dark
// ones, media types, file ages, and broken EXIF segments.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/player/BVMediaInfo.h"
#include "engine/video/CFFMpegVideoEnc.h"
#include "engine/video/CVideoDecFFMpeg.h"
#include "tests/kit/TestKit.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

// One EXIF directory entry. Type 3 is a 16-bit SHORT and type 4 a 32-bit LONG; the count is
// missing here because PutIfd writes 1 for each entry.
struct Entry
{
    uint16_t tag, type;
    uint32_t value;
};

// Appends the low 16 bits of v: 0x1234 becomes 34 12 in little endian and 12 34 in big endian.
void Put16(Bytes& b, uint32_t v, bool le)
{
    if (le) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    } else {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    }
}

// Writes two halves through Put16, the low one first for little endian and the high one first for
// big endian, so 0x12345678 becomes 78 56 34 12 or 12 34 56 78.
void Put32(Bytes& b, uint32_t v, bool le)
{
    if (le) {
        Put16(b, v & 0xffff, true);
        Put16(b, v >> 16, true);
    } else {
        Put16(b, v >> 16, false);
        Put16(b, v & 0xffff, false);
    }
}

// Writes a directory of 2 bytes of count, 12 bytes per entry and 4 bytes for the offset of the
// next directory. ExifSegment computes its offsets from exactly these sizes, so a change here must
// be made there too.
void PutIfd(Bytes& t, const std::vector<Entry>& entries, uint32_t next, bool le)
{
    Put16(t, uint32_t(entries.size()), le);
    for (const Entry& e : entries) {
        Put16(t, e.tag, le);
        Put16(t, e.type, le);
        Put32(t, 1, le);
        if (e.type == 3) {  // a SHORT sits in the first two bytes
            // The two zero bytes after the value fill the 4-byte field in either byte order, which
            // keeps the entry at 12 bytes.
            Put16(t, e.value, le);
            Put16(t, 0, le);
        } else {
            Put32(t, e.value, le);
        }
    }
    Put32(t, next, le);
}

// An APP1 EXIF segment (marker included): IFD0, and IFD1 with the thumbnail
// placed behind it when thumb is not empty or ifd1 is given.
Bytes ExifSegment(bool le, const std::vector<Entry>& ifd0, std::vector<Entry> ifd1, const Bytes& thumb)
{
    // t is the TIFF block, and every offset written into it counts from its first byte, not from
    // the segment or the file.
    Bytes t = le ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
    Put16(t, 42, le);
    // The first directory follows directly after the 8-byte header.
    Put32(t, 8, le);
    bool hasIfd1 = !ifd1.empty() || !thumb.empty();
    // With one entry in IFD0 this is 8 + 2 + 12 + 4 = 26.
    uint32_t ifd1Off = uint32_t(8 + 2 + ifd0.size() * 12 + 4);
    PutIfd(t, ifd0, hasIfd1 ? ifd1Off : 0, le);
    if (hasIfd1) {
        // The two thumbnail entries are counted before they are added, because the first of them
        // must already hold the offset behind the finished directory. With IFD1 at 26 and four
        // entries that is 26 + 2 + 48 + 4 = 80.
        size_t n = ifd1.size() + (thumb.empty() ? 0 : 2);
        uint32_t thumbOff = uint32_t(ifd1Off + 2 + n * 12 + 4);
        if (!thumb.empty()) {
            // Tag 513 holds the offset and 514 the length. They go in last and in this order,
            // which the field positions in BrokenExifSegmentsFailCleanly rely on.
            ifd1.push_back({513, 4, thumbOff});
            ifd1.push_back({514, 4, uint32_t(thumb.size())});
        }
        PutIfd(t, ifd1, 0, le);
        t.insert(t.end(), thumb.begin(), thumb.end());
    }
    Bytes seg = {0xFF, 0xE1};
    // JPEG lengths are big endian whatever the TIFF block uses. The 8 covers the length field
    // itself (2) and "Exif" with its two zero bytes (6).
    Put16(seg, uint32_t(t.size() + 8), false);
    for (char c : std::string("Exif"))
        seg.push_back(uint8_t(c));
    seg.push_back(0);
    seg.push_back(0);
    seg.insert(seg.end(), t.begin(), t.end());
    return seg;
}

// A JPEG with the segment right after its start marker.
Bytes WithSegment(const Bytes& jpeg, const Bytes& seg)
{
    // The first two bytes are the start marker FF D8, which has to stay in front.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), seg.begin(), seg.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Bytes Jpeg(const std::string& name, const std::string& filter)
{
    std::string path = testkit::MediaFixture(name, "-f lavfi -i \"" + filter + "\" -frames:v 1 -pix_fmt yuvj420p");
    std::string data = testkit::ReadFile(path);
    return Bytes(data.begin(), data.end());
}

std::string Save(testkit::TempDir& dir, const std::string& name, const Bytes& b)
{
    std::string path = dir.File(name);
    testkit::WriteFile(path, std::string(b.begin(), b.end()));
    return path;
}

// Holds the luma plane of a decoded picture. Rows are stride apart, which may be more than w.
// After a failed decode w and h are 0, so the means become 0 / 0 = NaN and a comparison with them
// fails.
struct Decoded
{
    int w = 0, h = 0;
    std::vector<uint8_t> y;
    int stride = 0;
    int Y(int x, int row) const { return y[size_t(row) * stride + x]; }
    double RowMean(int row) const
    {
        double s = 0;
        for (int x = 0; x < w; ++x)
            s += Y(x, row);
        return s / w;
    }
    double ColMean(int col) const
    {
        double s = 0;
        for (int r = 0; r < h; ++r)
            s += Y(col, r);
        return s / h;
    }
};

Decoded DecodeJpeg(const uint8_t* p, int n)
{
    Decoded d;
    CVideoDecFFMpeg dec(nullptr);
    AVFrame* f = dec.DecodePicture(p, n, AV_CODEC_ID_MJPEG);
    if (f == nullptr)
        return d;
    d.w = f->width;
    d.h = f->height;
    d.stride = f->linesize[0];
    // The luma is copied together with its row padding, so that the frame can be freed here.
    d.y.assign(f->data[0], f->data[0] + size_t(f->linesize[0]) * f->height);
    av_frame_free(&f);
    return d;
}

}  // namespace

TEST(MediaInfo, MediaTypesByExtension)
{
    // Pictures give 1, audio -1 and everything else 0. A picture extension also matches with more
    // text behind it (x.jpgx), an audio one does not (x.mp3x). The dot in "dir.d/file" belongs to
    // the folder, not to an extension.
    struct Case
    {
        const char* path;
        int32_t type;
    } cases[] = {
        {"/a/b.JPG", 1},     {"b.jpg", 1},      {"x.jpeg", 1},      {"x.png", 1},    {"x.WebP", 1},
        {"x.jpgx", 1},       {"x.mp3", -1},     {"x.mpa", -1},      {"x.m4a", -1},   {"x.aac", -1},
        {"x.mp3x", 0},       {"x.mp4", 0},      {"noext", 0},       {"dir.d/file", 0}, {"", 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(GetMediaType(c.path), c.type) << c.path;
    EXPECT_EQ(GetMediaType(nullptr), 0);
}

TEST(MediaInfo, FileAge)
{
    testkit::TempDir dir;
    std::string path = Save(dir, "old.bin", {1, 2, 3});
    struct utimbuf t;
    // Moves the file's time back by one hour. The upper limit below leaves 600 s for a slow run.
    t.actime = t.modtime = std::time(nullptr) - 3600;
    ASSERT_EQ(utime(path.c_str(), &t), 0);
    int64_t age = GetFileAge(path.c_str());
    EXPECT_GE(age, 3600);
    EXPECT_LT(age, 3600 + 600);
    EXPECT_EQ(GetFileAge(dir.File("missing").c_str()), -1);
    EXPECT_EQ(GetFileAge(nullptr), -1);
}

TEST(MediaInfo, ReadersInBothByteOrders)
{
    const uint8_t b[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(ReadMemU16(b, true), 0x3412u);
    EXPECT_EQ(ReadMemU16(b, false), 0x1234u);
    EXPECT_EQ(ReadMemU32(b, true), 0x78563412u);
    EXPECT_EQ(ReadMemU32(b, false), 0x12345678u);
    testkit::TempDir dir;
    std::string path = Save(dir, "four.bin", {0x12, 0x34, 0x56, 0x78, 0x9a});
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadFileU16(f, false), 0x1234u);
    // Each read moves on in the file: the first took 12 34, this one takes 56 78, and the 32-bit
    // read then finds only 9a and answers 0.
    EXPECT_EQ(ReadFileU16(f, true), 0x7856u);
    EXPECT_EQ(ReadFileU32(f, true), 0u);  // one byte left
    fclose(f);
}

TEST(MediaInfo, ExifOrientationAndSizeInBothByteOrders)
{
    Bytes host = Jpeg("exif_host.jpg", "testsrc2=size=320x240");
    ASSERT_FALSE(host.empty());
    // The orientations 3, 6 and 8 become angles. 5 is not translated and comes back as the number
    // it is.
    struct Case
    {
        uint32_t orientation;
        int32_t rotation;
    } cases[] = {{1, 0}, {3, 180}, {6, 90}, {8, 270}, {5, 5}};
    for (bool le : {true, false}) {
        for (auto& c : cases) {
            // The width is stored as a LONG and the height as a SHORT, so both entry types are
            // read.
            Bytes jpeg = WithSegment(host, ExifSegment(le, {{274, 3, c.orientation}, {256, 4, 4000}, {257, 3, 3000}},
                                                       {}, {}));
            BVThumbInfo info;
            ASSERT_EQ(ParseJpegExif(jpeg.data(), int32_t(jpeg.size()), &info), 0);
            EXPECT_EQ(info.m_nRotation, c.rotation) << le << " " << c.orientation;
            EXPECT_EQ(info.m_nWidth, 4000);
            EXPECT_EQ(info.m_nHeight, 3000);
            EXPECT_EQ(info.m_nJpeg, 1);
        }
        // IFD1's size replaces IFD0's
        Bytes jpeg = WithSegment(host, ExifSegment(le, {{40962, 4, 4000}, {40963, 4, 3000}},
                                                   {{256, 3, 160}, {257, 3, 120}}, {}));
        BVThumbInfo info;
        ASSERT_EQ(ParseJpegExif(jpeg.data(), int32_t(jpeg.size()), &info), 0);
        EXPECT_EQ(info.m_nWidth, 160);
        EXPECT_EQ(info.m_nHeight, 120);
    }
    // no EXIF: the walk meets the picture data first
    BVThumbInfo info;
    // The answer is -1 because no EXIF was found, yet m_nJpeg is set: the start marker alone is
    // enough for that.
    EXPECT_EQ(ParseJpegExif(host.data(), int32_t(host.size()), &info), -1);
    EXPECT_EQ(info.m_nJpeg, 1);
    Bytes png = {0x89, 'P', 'N', 'G'};
    EXPECT_EQ(ParseJpegExif(png.data(), int32_t(png.size()), &info), -1);
}

TEST(MediaInfo, EmbeddedThumbnailKeptOrMadeAgain)
{
    Bytes host = Jpeg("exif_big.jpg", "testsrc2=size=640x400");
    // top half white, bottom half black: shows which way it was turned
    Bytes thumb = Jpeg("exif_thumb.jpg", "color=c=black:size=160x100,drawbox=x=0:y=0:w=160:h=50:c=white:t=fill");
    ASSERT_FALSE(host.empty());
    ASSERT_FALSE(thumb.empty());
    testkit::TempDir dir;
    for (bool le : {true, false}) {
        std::string tag = le ? "II" : "MM";
        // 160 x 100 and upright: the embedded bytes as they are
        std::string keep = Save(dir, tag + "keep.jpg",
                                WithSegment(host, ExifSegment(le, {{274, 3, 1}}, {{256, 4, 160}, {257, 4, 100}}, thumb)));
        BVThumbInfo info;
        // On success the return value is the thumbnail's length, and m_pData points to a copy that
        // the caller frees with delete[].
        ASSERT_EQ(ReadJpegExifThumbnail(keep.c_str(), &info), int32_t(thumb.size())) << tag;
        EXPECT_EQ(Bytes(info.m_pData, info.m_pData + info.m_nLength), thumb);
        delete[] info.m_pData;
        uint8_t* out = nullptr;
        ASSERT_EQ(MakeThumbnail(keep.c_str(), &out), int32_t(thumb.size())) << tag;
        EXPECT_EQ(Bytes(out, out + thumb.size()), thumb);
        delete[] out;

        // exactly 4:3 is not kept: a new 160 x 96 one from the embedded bytes
        std::string square = Save(dir, tag + "43.jpg",
                                  WithSegment(host, ExifSegment(le, {}, {{256, 4, 160}, {257, 4, 120}}, thumb)));
        // The 4:3 exists only in the tags, 160 x 120, while the embedded picture is really 160 x
        // 100. So the decision to keep the bytes is made from the EXIF size.
        int32_t n = MakeThumbnail(square.c_str(), &out);
        ASSERT_GT(n, 0) << tag;
        Decoded d = DecodeJpeg(out, n);
        EXPECT_EQ(d.w, 160);
        EXPECT_EQ(d.h, 96);
        EXPECT_NE(Bytes(out, out + n), thumb);
        delete[] out;

        // orientation 6: turned by 90 clockwise, the white half comes to the right,
        // 100 x 160 sits between bars
        std::string turned = Save(dir, tag + "rot.jpg",
                                  WithSegment(host, ExifSegment(le, {{274, 3, 6}}, {{256, 4, 160}, {257, 4, 100}}, thumb)));
        // Turned, the picture is 100 x 160. Fitted into 96 rows it is 60 columns wide, with (160 -
        // 60) / 2 = 50 columns of bar on each side. It covers columns 50 to 109 and changes from
        // black to white at 80, which is why columns 5, 60 and 100 are sampled.
        n = MakeThumbnail(turned.c_str(), &out);
        ASSERT_GT(n, 0) << tag;
        d = DecodeJpeg(out, n);
        ASSERT_EQ(d.w, 160);
        // The bars have a luma of about 32, not 0, so they can be told from the black half of the
        // picture.
        EXPECT_NEAR(d.ColMean(5), 32, 6);  // bar
        EXPECT_GT(d.ColMean(100), 200);    // right part of the picture: white
        EXPECT_LT(d.ColMean(60), 40);      // left part: black
        delete[] out;

        // a height of 0 in the EXIF divides nothing: made again
        std::string zero = Save(dir, tag + "zero.jpg",
                                WithSegment(host, ExifSegment(le, {}, {{256, 4, 160}, {257, 4, 0}}, thumb)));
        n = MakeThumbnail(zero.c_str(), &out);
        ASSERT_GT(n, 0);
        EXPECT_EQ(DecodeJpeg(out, n).h, 96);
        delete[] out;
    }
}

TEST(MediaInfo, ThumbnailBarsAndStretch)
{
    struct Case
    {
        const char* name;
        const char* size;
        // For 3000x1000 the height is 160 / 3 = 53 rows, and (96 - 53) / 2 = 21 rows of bar lie
        // above. For 1000x1000 the width is 96 columns, with (160 - 96) / 2 = 32 to the left.
        int barRows;   // luma rows of bar above the picture
        int barCols;   // luma columns of bar left of it
    } cases[] = {
        {"1920x1080 is stretched", "1920x1080", 0, 0},
        {"3000x1000 fills 53 rows from row 21", "3000x1000", 21, 0},
        {"1000x1000 fills 96 columns from 32", "1000x1000", 0, 32},
    };
    CFFMpegVideoEnc enc(nullptr);
    for (auto& c : cases) {
        Bytes jpeg = Jpeg(std::string("bars_") + c.size + ".jpg",
                          std::string("color=c=white:size=") + c.size);
        ASSERT_FALSE(jpeg.empty()) << c.name;
        BVThumbInfo info;
        // These fields are the input size of the thumbnail here; the call writes its result to
        // m_pData and m_nLength.
        info.m_nWidth = 160;
        info.m_nHeight = 96;
        int32_t n = enc.MakeThumbnail(jpeg.data(), int32_t(jpeg.size()), &info);
        ASSERT_GT(n, 0) << c.name;
        ASSERT_EQ(n, info.m_nLength);
        Decoded d = DecodeJpeg(info.m_pData, n);
        ASSERT_EQ(d.w, 160) << c.name;
        ASSERT_EQ(d.h, 96) << c.name;
        if (c.barRows > 0) {
            // Sampled some rows away from the edges, where scaling and JPEG blur the step. The
            // picture covers rows 21 to 73, so rows 18 and 77 are bar and rows 24 and 71 are
            // white.
            EXPECT_NEAR(d.RowMean(c.barRows - 3), 32, 6) << c.name;
            EXPECT_GT(d.RowMean(c.barRows + 3), 200) << c.name;
            EXPECT_GT(d.RowMean(c.barRows + 50), 200) << c.name;
            EXPECT_NEAR(d.RowMean(c.barRows + 56), 32, 6) << c.name;
        } else if (c.barCols > 0) {
            // The picture covers columns 32 to 127, so 29 and 131 are bar and 35 is white.
            EXPECT_NEAR(d.ColMean(c.barCols - 3), 32, 6) << c.name;
            EXPECT_GT(d.ColMean(c.barCols + 3), 200) << c.name;
            EXPECT_NEAR(d.ColMean(c.barCols + 99), 32, 6) << c.name;
        } else {
            // A stretched picture has no bars, so the very first row and column are already white.
            EXPECT_GT(d.RowMean(0), 200) << c.name;
            EXPECT_GT(d.ColMean(0), 200) << c.name;
        }
        delete[] info.m_pData;
    }
}

TEST(MediaInfo, RotationOtherThanTheThreeIsTakenAs270)
{
    Bytes jpeg = Jpeg("rot_src.jpg", "testsrc2=size=320x160");
    CFFMpegVideoEnc enc(nullptr);
    std::vector<Bytes> outs;
    // 45 is no quarter turn, and its output must match the one for 270 byte by byte. The 90 shows
    // that the direction makes a difference for this picture, without which the match would prove
    // little.
    for (int r : {45, 270, 90}) {
        BVThumbInfo info;
        info.m_nWidth = 160;
        info.m_nHeight = 96;
        info.m_nRotation = r;
        int32_t n = enc.MakeThumbnail(jpeg.data(), int32_t(jpeg.size()), &info);
        ASSERT_GT(n, 0) << r;
        // The bytes are copied before the buffer is freed in the next line.
        outs.emplace_back(info.m_pData, info.m_pData + n);
        delete[] info.m_pData;
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_NE(outs[0], outs[2]);
}

TEST(MediaInfo, PicturesByNameAndContent)
{
    testkit::TempDir dir;
    Bytes jpeg = Jpeg("pic_src.jpg", "testsrc2=size=320x200");
    BVThumbInfo info;
    // FF D8 but not FF D8 FF
    Bytes notJpeg = {0xFF, 0xD8, 0x00, 0x11, 0x22};
    CFFMpegVideoEnc enc(nullptr);
    // Data that is no picture, or has no length, answers 0 and not a negative error.
    EXPECT_EQ(enc.MakeThumbnail(notJpeg.data(), int32_t(notJpeg.size()), &info), 0);
    EXPECT_EQ(enc.MakeThumbnail(jpeg.data(), 0, &info), 0);
    // a .png that holds JPEG bytes decodes at the second try
    std::string png = Save(dir, "really.png", jpeg);
    uint8_t* out = nullptr;
    int32_t n = MakeThumbnail(png.c_str(), &out);
    ASSERT_GT(n, 0);
    EXPECT_EQ(DecodeJpeg(out, n).w, 160);
    delete[] out;
    // a real PNG
    std::string realPng = testkit::MediaFixture("pic_src.png", "-f lavfi -i testsrc2=size=320x200 -frames:v 1");
    n = MakeThumbnail(realPng.c_str(), &out);
    ASSERT_GT(n, 0);
    delete[] out;
    std::string noise = Save(dir, "noise.webp", Bytes(100, 0x42));
    EXPECT_EQ(MakeThumbnail(noise.c_str(), &out), 0);
    // out still held the address of the buffer freed above, so a null here shows that
    // MakeThumbnail clears it on failure. Otherwise a caller could free it twice.
    EXPECT_EQ(out, nullptr);
    std::string mp3 = Save(dir, "song.mp3", Bytes(100, 0x42));
    // The same 100 bytes under an audio name give a different error, so the extension picks the
    // path before the content counts.
    EXPECT_EQ(MakeThumbnail(mp3.c_str(), &out), BV_ERR_DATA);
    EXPECT_EQ(MakeThumbnail(dir.File("missing.mp4").c_str(), &out), -1);
    // a JPEG without EXIF thumbnail is made from the whole picture
    std::string plain = Save(dir, "plain.JPG", jpeg);
    n = MakeThumbnail(plain.c_str(), &out);
    ASSERT_GT(n, 0);
    Decoded d = DecodeJpeg(out, n);
    // The source is 320 x 200, but the output has the fixed default size.
    EXPECT_EQ(d.w, 160);
    EXPECT_EQ(d.h, 96);
    delete[] out;
}

TEST(MediaInfo, VideoThumbnailSkipsDarkFrames)
{
    // black until 11 s, then white
    std::string clip = testkit::MediaFixture(
        "thumb_dark.mp4", "-f lavfi -i \"color=c=black:size=320x240:rate=25,format=yuv420p,"
                          "geq=lum='if(gte(T,11),235,16)':cb=128:cr=128\" -t 13 -c:v libx264 -preset veryfast -g 25");
    ASSERT_FALSE(clip.empty());
    AVFrame* frame = nullptr;
    BVThumbInfo info;
    // An optional place for the scaled frame beside the JPEG bytes. The caller owns both and frees
    // them in different ways, with av_frame_free and delete[].
    info.m_ppFrameOut = &frame;
    // The search starts at 10 s, so the 25 black frames up to 11 s have to be passed before a
    // white one is found.
    int32_t n = MakeMediaThumbnail(clip.c_str(), &info);
    ASSERT_GT(n, 0);
    EXPECT_EQ(info.m_nWidth, 160);  // a zero size asks for the default
    EXPECT_EQ(info.m_nHeight, 96);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 160);
    // The pixel at column 80 of row 48, the middle of the thumbnail.
    EXPECT_GT(frame->data[0][48 * frame->linesize[0] + 80], 200);
    av_frame_free(&frame);
    EXPECT_GT(DecodeJpeg(info.m_pData, n).RowMean(48), 200);
    delete[] info.m_pData;

    // never bright: the frame after 151 dark ones; luma names the frame
    std::string dark = testkit::MediaFixture(
        "thumb_never.mp4", "-f lavfi -i \"color=c=black:size=320x240:rate=25,format=yuv420p,"
                           "geq=lum='16+mod(N,90)':cb=128:cr=128\" -t 18 -c:v libx264 -preset veryfast -g 25 -sc_threshold 0 -qp 0");
    ASSERT_FALSE(dark.empty());
    BVThumbInfo info2;
    info2.m_ppFrameOut = &frame;
    // The luma never exceeds 16 + 89 = 105, so no frame counts as bright and the search runs to
    // its limit. 401 mod 90 is 41, and 41 * 255 / 219 gives 47 in the output. Neighbouring frames
    // differ by little more than 1, so the tolerance of 2 allows about one frame either way.
    ASSERT_GT(MakeMediaThumbnail(dark.c_str(), &info2), 0);
    ASSERT_NE(frame, nullptr);
    // frames 250 (10 s) to 401 are examined; 401 is kept: 16 + 401 mod 90 in
    // video range, which the full-range thumbnail stretches
    EXPECT_NEAR(frame->data[0][48 * frame->linesize[0] + 80], (401 % 90) * 255 / 219, 2);
    av_frame_free(&frame);
    delete[] info2.m_pData;
}

TEST(MediaInfo, VideoThumbnailsOfOtherContainersTurnsAndHttp)
{
    // white above, black below; the 11 s clip has frames after the seek point
    const std::string src = "-f lavfi -i \"color=c=black:size=320x240:rate=25,"
                            "drawbox=x=0:y=0:w=320:h=120:color=white:t=fill,format=yuv420p\" -t 11 -g 25 ";
    struct Case
    {
        const char* name;
        const char* codec;
    } cases[] = {
        {"thumb_c.mkv", "-c:v libx264 -preset veryfast"},
        {"thumb_c.ts", "-c:v libx264 -preset veryfast"},
        {"thumb_c.avi", "-c:v mpeg4 -q:v 3"},  // a codec the source names only through its stream
    };
    std::string mkv;
    for (const Case& c : cases) {
        std::string clip = testkit::MediaFixture(c.name, src + c.codec);
        ASSERT_FALSE(clip.empty()) << c.name;
        // Keeps the path of the first clip, the Matroska one, for the HTTP part at the end.
        if (mkv.empty())
            mkv = clip;
        BVThumbInfo info;
        int32_t n = MakeMediaThumbnail(clip.c_str(), &info);
        ASSERT_GT(n, 0) << c.name;
        Decoded d = DecodeJpeg(info.m_pData, n);
        EXPECT_EQ(d.w, 160) << c.name;
        EXPECT_EQ(d.h, 96) << c.name;
        // Rows 10 and 85 lie well away from the middle, where white changes to black.
        EXPECT_GT(d.RowMean(10), 200) << c.name;
        EXPECT_LT(d.RowMean(85), 60) << c.name;
        delete[] info.m_pData;
    }

    // a track matrix of 90 degrees clockwise (as phones write it): the white
    // half comes to the right
    std::string plain = testkit::MediaFixture("thumb_turned.mp4", src + "-c:v libx264 -preset veryfast");
    ASSERT_FALSE(plain.empty());
    std::string movie = testkit::ReadFile(plain);
    size_t tkhd = movie.find("tkhd");
    ASSERT_NE(tkhd, std::string::npos);
    ASSERT_EQ(movie[tkhd + 4], 0);  // version 0: the matrix sits 40 bytes into the box body
    Bytes matrix;
    // Nine big-endian numbers, three to a row. 0x10000 is 1.0 in 16.16 fixed point; the last
    // column uses 2.30, where 0x40000000 is 1.0.
    for (int32_t v : {0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000})
        Put32(matrix, uint32_t(v), false);
    // The 44 is 4 bytes of box name plus the 40 bytes before the matrix. The 36 bytes replace as
    // many, so box sizes and the offsets of the samples stay valid.
    movie.replace(tkhd + 44, matrix.size(), std::string(matrix.begin(), matrix.end()));
    testkit::TempDir dir;
    std::string turned = dir.File("turned.mp4");
    testkit::WriteFile(turned, movie);
    BVThumbInfo info;
    int32_t n = MakeMediaThumbnail(turned.c_str(), &info);
    ASSERT_GT(n, 0);
    Decoded d = DecodeJpeg(info.m_pData, n);
    // The same columns as for the turned EXIF thumbnail: 100 lies in the right half of the picture
    // and 60 in the left.
    EXPECT_GT(d.ColMean(100), 200);
    EXPECT_LT(d.ColMean(60), 60);
    delete[] info.m_pData;

    // the source reads a link through its own HTTP file
    std::string body = testkit::ReadFile(mkv);
    testkit::LoopbackServer srv;
    srv.Http().Get("/clip.mkv", [&body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "video/x-matroska");
    });
    ASSERT_TRUE(srv.Start());
    BVThumbInfo web;
    n = MakeMediaThumbnail(srv.Url("/clip.mkv").c_str(), &web);
    ASSERT_GT(n, 0);
    EXPECT_GT(DecodeJpeg(web.m_pData, n).RowMean(10), 200);
    delete[] web.m_pData;
    BVThumbInfo gone;
    // No route exists for this path, so the request fails and the call answers -1, as for a
    // missing local file.
    EXPECT_EQ(MakeMediaThumbnail(srv.Url("/missing.mkv").c_str(), &gone), -1);
}

TEST(MediaInfo, BrokenExifSegmentsFailCleanly)
{
    Bytes host = Jpeg("exif_host.jpg", "testsrc2=size=320x240");
    Bytes thumb = Jpeg("exif_thumb.jpg", "color=c=black:size=160x100,drawbox=x=0:y=0:w=160:h=50:c=white:t=fill");
    testkit::TempDir dir;
    for (bool le : {true, false}) {
        // A valid segment with one entry in IFD0 and four in IFD1. Most cases below damage a
        // single field of it, and the last two are written by hand.
        Bytes good = ExifSegment(le, {{274, 3, 1}}, {{256, 4, 160}, {257, 4, 100}}, thumb);
        // offsets of the TIFF block inside the segment
        const size_t tiff = 10;
        // Takes the segment by value, so good stays intact for the next case. The position counts
        // from the start of the TIFF block, and the value is written in that block's byte order.
        auto patch32 = [&](Bytes s, size_t at, uint32_t v) {
            Bytes p;
            Put32(p, v, le);
            std::copy(p.begin(), p.end(), s.begin() + tiff + at);
            return s;
        };
        auto patch16 = [&](Bytes s, size_t at, uint32_t v) {
            Bytes p;
            Put16(p, v, le);
            std::copy(p.begin(), p.end(), s.begin() + tiff + at);
            return s;
        };
        // 8 bytes of header, then IFD0 with its count, one entry and the next offset: IFD1 starts
        // at 26.
        size_t ifd1 = 8 + 2 + 12 + 4;
        // The 514 entry is the fourth, and its value follows 8 bytes of tag, type and count: 26 +
        // 2 + 36 + 8 = 72. The offset in the 513 entry is one entry earlier, at 60.
        size_t thumbLenField = ifd1 + 2 + 3 * 12 + 8;  // the 514 entry's value
        size_t thumbOffField = ifd1 + 2 + 2 * 12 + 8;
        // The next-directory field of IFD0 is at 8 + 2 + 12 = 22. 0x10001 is 65537, one more than
        // 64 KB.
        struct Case
        {
            const char* name;
            Bytes seg;
        } cases[] = {
            {"IFD1 offset past the segment", patch32(good, 8 + 2 + 12, 0x7ffffff0)},
            {"IFD0 entry count 65535", patch16(good, 8, 65535)},
            {"IFD1 entry count 65535", patch16(good, ifd1, 65535)},
            {"thumbnail over 64 KB", patch32(good, thumbLenField, 0x10001)},
            {"thumbnail past the segment", patch32(good, thumbLenField, uint32_t(thumb.size() + 100))},
            {"thumbnail offset past the segment", patch32(good, thumbOffField, 0xfffffff0)},
            {"segment shorter than its TIFF header", Bytes{0xFF, 0xE1, 0, 10, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I'}},
            {"segment length 1", Bytes{0xFF, 0xE1, 0, 1}},
        };
        for (auto& c : cases) {
            Bytes jpeg = WithSegment(host, c.seg);
            BVThumbInfo info;
            std::string path = Save(dir, "bad.jpg", jpeg);
            // A refusal must leave m_pData null, so there is nothing for the caller to free.
            EXPECT_EQ(ReadJpegExifThumbnail(path.c_str(), &info), -1) << c.name << " " << le;
            EXPECT_EQ(info.m_pData, nullptr) << c.name;
            // The answer is not compared, since some of these segments still have a readable IFD0
            // and others do not. The call only has to come back.
            ParseJpegExif(jpeg.data(), int32_t(jpeg.size()), &info);
            // the picture itself still makes a thumbnail
            uint8_t* out = nullptr;
            int32_t n = MakeThumbnail(path.c_str(), &out);
            EXPECT_GT(n, 0) << c.name;
            delete[] out;
        }
        // truncated files: every cut of the head
        Bytes jpeg = WithSegment(host, good);
        // Steps of 7 bytes from an empty file up to the end of the segment, so no cut reaches the
        // picture data and no thumbnail is ever complete.
        for (size_t cut = 0; cut < 2 + good.size(); cut += 7) {
            BVThumbInfo info;
            std::string path = Save(dir, "cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + cut));
            EXPECT_EQ(ReadJpegExifThumbnail(path.c_str(), &info), -1) << cut;
            ParseJpegExif(jpeg.data(), int32_t(cut), &info);
            uint8_t* out = nullptr;
            MakeThumbnail(path.c_str(), &out);
            // When no thumbnail was made out is still null, and delete[] on null does nothing.
            delete[] out;
            delete[] info.m_pData;
        }
    }
}

TEST(MediaInfo, ExtremeAspectRatiosStayInsideTheOutput)
{
    CFFMpegVideoEnc enc(nullptr);
    // 4000x8 scaled to 160 columns would be 160 * 8 / 4000 = 0.32 rows high, and 8x4000 would be
    // 0.19 columns wide. Sides that round to nothing are the point here, while 16x16 has to be
    // enlarged.
    for (const char* size : {"4000x8", "8x4000", "16x16", "2000x4"}) {
        Bytes jpeg = Jpeg(std::string("extreme_") + size + ".jpg", std::string("color=c=white:size=") + size);
        ASSERT_FALSE(jpeg.empty()) << size;
        // A turn by 90 swaps the sides, so each shape also meets the other limit of the output.
        for (int rot : {0, 90}) {
            BVThumbInfo info;
            info.m_nWidth = 160;
            info.m_nHeight = 96;
            info.m_nRotation = rot;
            int32_t n = enc.MakeThumbnail(jpeg.data(), int32_t(jpeg.size()), &info);
            // Both outcomes are allowed, no thumbnail or one of full width.
            if (n > 0) {
                EXPECT_EQ(DecodeJpeg(info.m_pData, n).w, 160) << size;
            }
            delete[] info.m_pData;
        }
        // and the media path with its crop
        testkit::TempDir dir;
        // The JPEG bytes get a .png name, so this goes through the path that takes a second try at
        // decoding.
        std::string path = Save(dir, "x.png", jpeg);
        uint8_t* out = nullptr;
        MakeThumbnail(path.c_str(), &out);
        delete[] out;
    }
    BVThumbInfo tiny;
    tiny.m_nWidth = 2;
    tiny.m_nHeight = 2;
    Bytes jpeg = Jpeg("pic_src.jpg", "testsrc2=size=320x200");
    // 2 x 2 is below the minimum of 4 that SizeLimits shows for the converter, and the answer is
    // 0.
    EXPECT_EQ(enc.MakeThumbnail(jpeg.data(), int32_t(jpeg.size()), &tiny), 0);
}

TEST(MediaInfo, EncodeFrameAndJpeg)
{
    CFFMpegVideoEnc enc(nullptr);
    AVPacket* pkt = nullptr;
    EXPECT_EQ(enc.EncodeFrame(nullptr, AV_CODEC_ID_MJPEG, &pkt), BV_ERR_BADARG);
    AVFrame* f = enc.NewFrame(64, 48, AV_PIX_FMT_YUV420P, 32);
    ASSERT_NE(f, nullptr);
    // Whole rows including their padding are filled. The two chroma planes have half the 48 rows,
    // so 24 each.
    std::memset(f->data[0], 200, size_t(f->linesize[0]) * 48);
    std::memset(f->data[1], 128, size_t(f->linesize[1]) * 24);
    std::memset(f->data[2], 128, size_t(f->linesize[2]) * 24);
    EXPECT_EQ(enc.EncodeFrame(f, AV_CODEC_ID_MJPEG, nullptr), BV_ERR_BADARG);
    // The arguments are valid here, but no encoder exists for this id, hence another error than
    // for a null pointer.
    EXPECT_EQ(enc.EncodeFrame(f, AV_CODEC_ID_NONE, &pkt), BV_ERR_FAILED);
    // another format is converted first
    ASSERT_EQ(enc.EncodeFrame(f, AV_CODEC_ID_MJPEG, &pkt), BV_OK);
    Decoded d = DecodeJpeg(pkt->data, pkt->size);
    EXPECT_EQ(d.w, 64);
    // (200 - 16) * 255 / 219 is 214; the tolerance covers the loss of the JPEG coding.
    EXPECT_NEAR(d.Y(10, 10), (200 - 16) * 255 / 219, 4);  // video range to full range
    // The caller owns the packet. av_packet_free also sets pkt to null, so it can be used again
    // for the next call.
    av_packet_free(&pkt);
    // The frame is still usable after the first encoding, because the encoder only reads it. Here
    // it is also scaled from 64 x 48 to 32 x 16.
    ASSERT_EQ(enc.EncodeJpeg(f, 32, 16, &pkt), BV_OK);
    EXPECT_EQ(DecodeJpeg(pkt->data, pkt->size).h, 16);
    av_packet_free(&pkt);
    av_frame_free(&f);
}
