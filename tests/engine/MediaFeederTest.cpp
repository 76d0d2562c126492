// Format sniffing of the feeder and the split of multi-part URLs.
#include <gtest/gtest.h>

#include "engine/player/CMediaEngn.h"
#include "engine/player/CPlayMedia.h"
#include "foundation/CPlayStatus.h"

TEST(MediaFeeder, SniffingByFirstBytesAndUrl)
{
    // The explicit length of 12 is needed because the text starts with a zero byte. The literal is
    // split because "\x18f" would take the f of ftyp as another hex digit.
    const std::string strFtyp("\x00\x00\x00\x18" "ftypisom", 12);
    struct Case
    {
        std::string strData;
        std::string strUrl;
        bool bFFmpegLocal;
        int32_t nFormat;
    };
    // The bytes decide first. The URL matters only for "ftyp": a link is MP4 in any case, a local
    // path needs a listed extension, and bFFmpegLocal sends even that one to FFmpeg. Unknown or
    // empty data also falls to FFmpeg.
    const Case cases[] = {
        {strFtyp, "http://127.0.0.1/x", false, BV_FORMAT_MP4},
        {strFtyp, "/media/clip.mov", false, BV_FORMAT_MP4},
        {strFtyp, "/media/song.m4a", false, BV_FORMAT_MP4},
        {strFtyp, "/media/clip.m4v", false, BV_FORMAT_MP4},
        {strFtyp, "/media/clip.bvf", false, BV_FORMAT_MP4},
        // "ftyp" in a local file without one of the listed extensions: FFmpeg.
        {strFtyp, "/media/clip.3gp", false, BV_FORMAT_FFMPEG},
        {strFtyp, "/media/clip.mp4", true, BV_FORMAT_FFMPEG},
        {strFtyp, "https://127.0.0.1/clip.mp4", true, BV_FORMAT_MP4},
        {"FLV\x01\x05\x00\x00\x00", "/m/a.flv", false, BV_FORMAT_FLV},
        {"#EXTM3U\n#EXT", "http://h/i.m3u8", false, BV_FORMAT_HLS},
        {std::string("\x47\x40\x00\x10\x00\x00\xb0\x0d", 8), "/m/a.ts", false, BV_FORMAT_TS},
        {"RIFF\x10\x00\x00\x00WAVE", "/m/a.wav", false, BV_FORMAT_FFMPEG},
        {"", "/m/empty", false, BV_FORMAT_FFMPEG},
    };
    for (const Case& c : cases) {
        // The size is passed along because the data may hold zero bytes or be empty.
        EXPECT_EQ(SniffMediaFormat(reinterpret_cast<const uint8_t*>(c.strData.data()), int32_t(c.strData.size()),
                                   c.strUrl, c.bFFmpegLocal),
                  c.nFormat)
            << c.strUrl;
    }
}

TEST(MediaFeeder, OnlyCloudDriveLinksTakeTheRangeDownloader)
{
    struct Case
    {
        std::string strUrl;
        bool bCloudDrive, bSmb, bCloudApi, bRange;
    };
    // The range downloader needs the cloud drive flag set, both other flags clear, and an
    // extension that is not exactly m3u8. With "?x=1" behind it the extension reads "m3u8?x=1",
    // which no longer matches, so that link is taken.
    const Case cases[] = {
        {"https://127.0.0.1/drive/clip.mp4", true, false, false, true},
        {"https://127.0.0.1/drive/list.m3u8", true, false, false, false},
        {"https://127.0.0.1/drive/list.m3u8?x=1", true, false, false, true},  // the text after the last '.'
        {".m3u8", true, false, false, true},                                   // the dot is the first character
        {"https://127.0.0.1/drive/clip.mp4", true, true, false, false},       // SMB flag left from before
        {"https://127.0.0.1/drive/clip.mp4", true, false, true, false},
        {"https://127.0.0.1/clip.mp4", false, false, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UseRangeDownloader(c.strUrl, c.bCloudDrive, c.bSmb, c.bCloudApi), c.bRange) << c.strUrl;
}

TEST(MediaFeeder, UrlPartsSplitAtEveryBar)
{
    using V = std::vector<std::string>;
    // The number of parts is the number of bars plus one, and empty parts are kept. So "v.mp4|"
    // gives two parts, and the empty text gives one empty part, not an empty list.
    EXPECT_EQ(CMediaEngn::SplitParts("a.mp4"), V({"a.mp4"}));
    EXPECT_EQ(CMediaEngn::SplitParts("v.mp4|a.m4a"), V({"v.mp4", "a.m4a"}));
    EXPECT_EQ(CMediaEngn::SplitParts("v.mp4|"), V({"v.mp4", ""}));
    EXPECT_EQ(CMediaEngn::SplitParts("|"), V({"", ""}));
    EXPECT_EQ(CMediaEngn::SplitParts(""), V({""}));
}
