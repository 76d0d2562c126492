// Scaler and converter: size checks, scaler reuse, format changes.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>

#include "engine/video/CFFMpegResizeCC.h"
#include "engine/video/CFFMpegVideoEnc.h"
#include "foundation/BVDefine.h"

namespace {

// av_frame_free wants the address of a pointer and sets it to null. Here that is the local copy f,
// which is enough because unique_ptr drops its own pointer itself.
struct FrameDeleter
{
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

FramePtr MakeFrame(int w, int h, AVPixelFormat fmt)
{
    // The encoder serves only as an allocator. The frame outlives it and belongs to the returned
    // FramePtr.
    CFFMpegVideoEnc enc(nullptr);
    return FramePtr(enc.NewFrame(w, h, fmt, 32));
}

// A flat YUV420P picture.
FramePtr FlatYuv(int w, int h, uint8_t y, uint8_t u, uint8_t v)
{
    FramePtr f = MakeFrame(w, h, AV_PIX_FMT_YUV420P);
    // Filled row by row, because linesize may be larger than the width.
    for (int r = 0; r < h; ++r)
        std::memset(f->data[0] + r * f->linesize[0], y, w);
    // Chroma has half the size, rounded up: a width of 3 gives (3 + 1) / 2 = 2 bytes. The odd
    // sizes in SizeLimits need this.
    for (int r = 0; r < (h + 1) / 2; ++r) {
        std::memset(f->data[1] + r * f->linesize[1], u, (w + 1) / 2);
        std::memset(f->data[2] + r * f->linesize[2], v, (w + 1) / 2);
    }
    return f;
}

}  // namespace

TEST(FFMpegResizeCC, SizeLimits)
{
    CFFMpegResizeCC cc(nullptr);
    struct Case
    {
        // Each of the four sides is tried alone below the minimum of 4, and the first row has all
        // four exactly at it.
        int sw, sh, dw, dh;
        int32_t result;
    } cases[] = {
        {4, 4, 4, 4, BV_OK},
        {3, 100, 16, 16, BV_ERR_BADARG},
        {100, 3, 16, 16, BV_ERR_BADARG},
        {16, 16, 3, 16, BV_ERR_BADARG},
        {16, 16, 16, 2, BV_ERR_BADARG},
    };
    for (const Case& c : cases) {
        FramePtr s = FlatYuv(c.sw, c.sh, 128, 128, 128);
        FramePtr d = MakeFrame(c.dw, c.dh, AV_PIX_FMT_RGBA);
        // Even the frames that are too small must exist, so that the error comes from the size
        // check and not from a null frame.
        ASSERT_TRUE(s && d);
        EXPECT_EQ(cc.Convert(s.get(), d.get()), c.result) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
    FramePtr s = FlatYuv(8, 8, 128, 128, 128);
    EXPECT_EQ(cc.Convert(nullptr, s.get()), BV_ERR_BADARG);
    EXPECT_EQ(cc.Convert(s.get(), nullptr), BV_ERR_BADARG);
}

TEST(FFMpegResizeCC, ReusesScalerAndFollowsFormatChanges)
{
    CFFMpegResizeCC cc(nullptr);
    // a strong red in BT.601 limited range (the scaler's default matrix)
    FramePtr src = FlatYuv(32, 32, 81, 90, 240);
    FramePtr rgba = MakeFrame(16, 16, AV_PIX_FMT_RGBA);
    ASSERT_EQ(cc.Convert(src.get(), rgba.get()), BV_OK);
    // Kept to compare with the scaler after a second conversion of equal sizes and formats, which
    // must use the same one.
    const SwsContext* first = cc.GetScaler();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(cc.Convert(src.get(), rgba.get()), BV_OK);
    EXPECT_EQ(cc.GetScaler(), first);
    // Byte 0 is red and byte 2 blue. Y 81, U 90, V 240 give a red of about 254 and a blue of about
    // 0, well clear of both limits.
    EXPECT_GT(rgba->data[0][0], 200);
    EXPECT_LT(rgba->data[0][2], 40);

    // only the destination format changes: the bytes must follow it
    FramePtr bgra = MakeFrame(16, 16, AV_PIX_FMT_BGRA);
    ASSERT_EQ(cc.Convert(src.get(), bgra.get()), BV_OK);
    // In BGRA byte 0 is blue, so the limits change places. A scaler kept from the RGBA call would
    // leave the red here.
    EXPECT_LT(bgra->data[0][0], 40);
    EXPECT_GT(bgra->data[0][2], 200);
}

TEST(FFMpegVideoEnc, NewFrameAllocatesAligned)
{
    CFFMpegVideoEnc enc(nullptr);
    FramePtr f(enc.NewFrame(100, 50, AV_PIX_FMT_RGBA, 32));
    ASSERT_TRUE(f);
    EXPECT_NE(f->data[0], nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f->data[0]) % 32, 0u);
    // 100 pixels of 4 bytes are 400; alignment may only make the row longer.
    EXPECT_GE(f->linesize[0], 400);
    // An alignment of 0 asks for a frame without picture memory, so data[0] stays null.
    FramePtr bare(enc.NewFrame(100, 50, AV_PIX_FMT_RGBA, 0));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->data[0], nullptr);
}
