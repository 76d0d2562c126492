// OpenGL renderer under Xvfb: colour conversion, aspect and rotation,
// adjustments, empty renders, redraw and shader failures, all read back.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "engine/video/CFFMpegVideoEnc.h"
#include "engine/video/CVideoDecFFMpeg.h"
#include "engine/video/CVideoRndGlfw.h"
#include "foundation/BVLog.h"
#include "foundation/CBaseInst.h"
#include "tests/engine/VideoTestKit.h"
#include "tests/kit/TestKit.h"

namespace {

// Draws pictures into the renderer's target texture and compares the pixels read back with values
// computed on the CPU, with an image made by the ffmpeg tool, or with a second way of drawing. The
// fixture opens a window with a GL context, hands it to the instance and only then initialises the
// renderer. Each render reports an event with the texture in a and the size packed into b; the
// tests find the result through that event. Hand-made pictures name a decoder that was never
// opened as their owner.
struct Event
{
    uint32_t id;
    int32_t a;
    int64_t b;
};

// Receives the instance's events. One mutex guards both lists, so events may arrive while a test
// reads.
struct Host
{
    std::mutex mtx;
    std::vector<Event> renders;
    std::vector<std::string> logs;
    static int32_t OnEvent(void* user, uint32_t id, int32_t a, int64_t b, void* ptr)
    {
        auto* self = static_cast<Host*>(user);
        std::lock_guard<std::mutex> lock(self->mtx);
        if (id == BV_MSG_RENDEREND)
            self->renders.push_back({id, a, b});
        else if (id == BV_MSG_LOGLINE && ptr != nullptr)
            self->logs.emplace_back(static_cast<const char*>(ptr));
        return 0;
    }
    // Returns a copy. Before the first render it answers -99 in both values, which no test
    // expects, so a missing event shows up as a mismatch.
    Event Last()
    {
        std::lock_guard<std::mutex> lock(mtx);
        return renders.empty() ? Event{0, -99, -99} : renders.back();
    }
    bool Logged(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mtx);
        for (auto& l : logs)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// Stands in for the upload queue: keeps each body for inspection, sends nothing and reports
// success.
struct UploadCatcher : IBVUploadQueue
{
    std::vector<std::string> bodies;
    int32_t QueuePost(const std::string&, const std::string& body) override
    {
        bodies.push_back(body);
        return 0;
    }
};

// A flat picture held in memory, uploaded through its planes.
struct FlatPicture
{
    std::vector<uint8_t> y, u, v;
    BVFrame frame;
    // Chroma has half the size, rounded down, so 37x23 luma goes with 18x11 chroma. The frame
    // points into this object's own vectors, so the object must outlive each use of the frame, and
    // a copy's frame would still point at the original.
    FlatPicture(int w, int h, uint8_t yy, uint8_t uu, uint8_t vv, CVideoDecBase* owner)
        : y(size_t(w) * h, yy), u(size_t(w / 2) * (h / 2), uu), v(size_t(w / 2) * (h / 2), vv)
    {
        frame.m_pPlane[0] = y.data();
        frame.m_pPlane[1] = u.data();
        frame.m_pPlane[2] = v.data();
        frame.m_nStride[0] = w;
        frame.m_nStride[1] = frame.m_nStride[2] = w / 2;
        frame.m_nWidth = w;
        frame.m_nHeight = h;
        frame.m_pOwner = owner;
    }
};

// BT.709 limited range, from the standard's luma and chroma weights.
void Bt709(int y, int u, int v, int rgb[3])
{
    // White (235, 128, 128) gives 219/219 = 1 in each channel, so 255. For (81, 90, 240) the sums
    // are about 1.08, 0.09 and -0.02; clamped and scaled they become 255, 24 and 0.
    double yn = (y - 16) / 219.0, pb = (u - 128) / 224.0, pr = (v - 128) / 224.0;
    double c[3] = {yn + 1.5748 * pr, yn - 0.1873 * pb - 0.4681 * pr, yn + 1.8556 * pb};
    for (int i = 0; i < 3; ++i)
        rgb[i] = int(std::lround(std::clamp(c[i], 0.0, 1.0) * 255.0));
}

}  // namespace

class VideoRndOgl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        m_pWin = std::make_unique<videokit::GlWindow>();
        ASSERT_TRUE(m_pWin->Ok());
        m_inst.SetCallback(&Host::OnEvent, &m_host);
        // Has to be set before Init, which fails with a state error when there is no window.
        m_inst.m_pWindow = m_pWin->Window();
        // The status matters for empty renders: while playing they leave the target alone, while
        // opening they clear it.
        m_inst.SetStatus(BV_STATUS_PLAYING);
        m_pRnd = NewRenderer();
        ASSERT_NE(m_pRnd->GetProgram(), 0u);
    }
    // m_host is destroyed before m_inst, so the callback is removed while both still exist.
    void TearDown() override { m_inst.SetCallback(nullptr, nullptr); }

    // Renders pFrame and reads the target back.
    std::vector<uint8_t> Draw(CVideoRndOgl& rnd, BVFrame* pFrame, int* pW = nullptr, int* pH = nullptr)
    {
        EXPECT_EQ(rnd.Render(pFrame, 1), BV_OK);
        Event e = m_host.Last();
        // The width sits in the upper 32 bits and the height in the lower: 1920x1080 arrives as
        // (1920 << 32) + 1080.
        int w = int(e.b >> 32), h = int(e.b & 0xffffffff);
        EXPECT_EQ(uint32_t(e.a), rnd.GetTargetTexture());
        if (pW)
            *pW = w;
        if (pH)
            *pH = h;
        // The pixels come back as four bytes each, top row first in memory, and are a copy that
        // later draws do not change.
        return videokit::ReadTexture(uint32_t(e.a), w, h);
    }

    std::unique_ptr<CVideoRndGlfw> NewRenderer()
    {
        auto pRnd = std::make_unique<CVideoRndGlfw>(&m_inst);
        BVVideoOut out;
        EXPECT_EQ(pRnd->Init(&out), BV_OK);
        return pRnd;
    }

    testkit::TempHome m_home;
    std::unique_ptr<videokit::GlWindow> m_pWin;
    CBaseInst m_inst;
    Host m_host;
    // Serves as the owner of hand-made frames and for direct plane uploads; neither needs an
    // opened codec.
    CVideoDecFFMpeg m_dec{nullptr};
    std::unique_ptr<CVideoRndGlfw> m_pRnd;   // released before the window
};

// Each colour is drawn twice, once from three planes and once from a bi-planar decoder picture,
// and both must match the same computed value within 3 levels.
TEST_F(VideoRndOgl, Bt709LimitedRangeForPlanarAndBiPlanar)
{
    CVideoRndGlfw& rnd = *m_pRnd;
    const int yuv[][3] = {{235, 128, 128}, {16, 128, 128}, {81, 90, 240}, {145, 54, 34},
                          {41, 240, 110},  {126, 100, 160}, {200, 150, 90}};
    for (const auto& c : yuv) {
        int expect[3];
        Bt709(c[0], c[1], c[2], expect);

        FlatPicture pic(16, 16, uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), &m_dec);
        std::vector<uint8_t> px = Draw(rnd, &pic.frame);
        ASSERT_EQ(px.size(), 16u * 16u * 4u);
        // Reads the centre pixel: row 8, column 8 of a 16x16 picture starts at byte (8 * 16 + 8) *
        // 4 = 544, well away from the edges.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(px[(8 * 16 + 8) * 4 + i], expect[i], 3) << "planar " << c[0] << "," << c[1] << "," << c[2];
        EXPECT_EQ(px[(8 * 16 + 8) * 4 + 3], 255);

        // the software decoder's bi-planar pictures show in colour too
        CFFMpegVideoEnc enc(nullptr);
        AVFrame* nv12 = enc.NewFrame(16, 16, AV_PIX_FMT_NV12, 32);
        ASSERT_NE(nv12, nullptr);
        // Rows are filled one at a time because linesize may be larger than the width.
        for (int r = 0; r < 16; ++r)
            std::fill_n(nv12->data[0] + r * nv12->linesize[0], 16, uint8_t(c[0]));
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 8; ++x) {
                // NV12 stores one U byte and one V byte for each 2x2 block, in that order.
                nv12->data[1][r * nv12->linesize[1] + 2 * x] = uint8_t(c[1]);
                nv12->data[1][r * nv12->linesize[1] + 2 * x + 1] = uint8_t(c[2]);
            }
        BVFrame f;
        f.m_pDecFrame = nv12;
        f.m_pOwner = &m_dec;
        f.m_nWidth = f.m_nHeight = 16;
        px = Draw(rnd, &f);
        EXPECT_EQ(f.m_nKind, BV_FRAME_NV12);
        // Rendering uploads the decoder picture and takes it out of the frame, so the test does
        // not free it. Only the textures remain for later redraws.
        EXPECT_EQ(f.m_pDecFrame, nullptr);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(px[(8 * 16 + 8) * 4 + i], expect[i], 3) << "nv12 " << c[0] << "," << c[1] << "," << c[2];
    }
}

TEST_F(VideoRndOgl, TargetFollowsAspectAndRotation)
{
    CVideoRndGlfw& rnd = *m_pRnd;
    CPlayStatus* ps = m_inst.GetPlayStatus();
    // With an aspect of 4/3, 1440 stored columns are shown as 1440 * 4 / 3 = 1920.
    FlatPicture pic(1440, 1080, 128, 128, 128, &m_dec);
    pic.frame.m_nAspectNum = 4;
    pic.frame.m_nAspectDen = 3;
    struct Case
    {
        int user, stream;
        int64_t w, h;
    } cases[] = {{0, 0, 1920, 1080}, {90, 0, 1080, 1920}, {90, 270, 1920, 1080}, {0, 180, 1920, 1080},
                 {-90, 0, 1080, 1920}};
    // User and stream rotation add up, and only an odd number of quarter turns swaps width and
    // height: 90 + 270 is a full turn and stays 1920x1080, while -90 gives 1080x1920.
    for (const Case& c : cases) {
        ps->m_nRotate = c.user;
        ps->m_nVideoRotation = c.stream;
        ASSERT_EQ(rnd.Render(&pic.frame, 1), BV_OK);
        EXPECT_EQ(m_host.Last().b, (c.w << 32) + c.h) << c.user << "+" << c.stream;
    }
    // an aspect numerator below 2 leaves the width alone
    ps->m_nRotate = 0;
    ps->m_nVideoRotation = 0;
    // If 1/2 were applied, the width would shrink to 720; the expected size still has 1440.
    pic.frame.m_nAspectNum = 1;
    pic.frame.m_nAspectDen = 2;
    ASSERT_EQ(rnd.Render(&pic.frame, 1), BV_OK);
    EXPECT_EQ(m_host.Last().b, (int64_t(1440) << 32) + 1080);
}

TEST_F(VideoRndOgl, RotationMatchesTheFfmpegCli)
{
    std::string plain = testkit::MediaFixture(
        "plain160.mp4", "-f lavfi -i testsrc2=size=160x96:rate=25 -t 1 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
                        "-colorspace bt709 -color_primaries bt709 -color_trc bt709");
    ASSERT_FALSE(plain.empty());
    // The copy only carries a rotation mark in its metadata; the coded pictures remain 160x96.
    std::string rot = videokit::RotatedCopy(plain, "rot90.mp4", 90);
    ASSERT_FALSE(rot.empty());
    // Confirms that the mark is in the file, where ffprobe reports it as -90. The -- keeps grep
    // from taking -90 for an option.
    ASSERT_EQ(testkit::Run("ffprobe -v error -show_entries stream_side_data=rotation -of csv=p=0 '" + rot +
                           "' | grep -q -- -90"),
              0);
    testkit::TempDir tmp;
    std::string ref = tmp.File("ref.rgb");
    // The ffmpeg tool applies the rotation mark by itself, so the reference is already 96x160.
    // Matrix and range are named so that the tool converts colours by the same rule as the
    // renderer.
    ASSERT_EQ(testkit::Run("ffmpeg -nostdin -y -hide_banner -loglevel error -i '" + rot +
                           "' -frames:v 1 -vf scale=in_color_matrix=bt709:in_range=tv -f rawvideo -pix_fmt rgb24 '" +
                           ref + "'"),
              0);
    std::string refPx = testkit::ReadFile(ref);
    ASSERT_EQ(refPx.size(), 96u * 160u * 3u);

    videokit::Clip clip = videokit::Demux(rot);
    ASSERT_TRUE(clip.Ok());
    CVideoDecFFMpeg dec(nullptr);
    ASSERT_EQ(dec.Open(&clip.info, 1), BV_OK);
    BVFrame f;
    bool got = false;
    // Stops at the first picture, the one the reference shows.
    for (auto& p : clip.packets) {
        BVPacket pkt = videokit::ToPacket(p);
        dec.SendPacket(&pkt);
        if (dec.ReceiveFrame(&f, 0) == BV_OK) {
            got = true;
            break;
        }
    }
    // The decoder may hold the first picture back until more input arrives. The null packet then
    // forces it out.
    if (!got) {
        dec.SendPacket(nullptr);
        got = dec.ReceiveFrame(&f, 0) == BV_OK;
    }
    ASSERT_TRUE(got);
    ASSERT_EQ(f.m_llPts, 0);

    CVideoRndGlfw& rnd = *m_pRnd;
    CPlayStatus* ps = m_inst.GetPlayStatus();
    // Returns the mean difference per colour channel, 0 to 255. The call with rotation 0 must come
    // first: it renders and uploads the picture, while the other call only redraws from the
    // textures left by it.
    auto meanDiff = [&](int userRotation) {
        ps->m_nVideoRotation = 90;
        ps->m_nRotate = userRotation;
        int w = 0, h = 0;
        std::vector<uint8_t> px = userRotation == 0 ? Draw(rnd, &f, &w, &h) : std::vector<uint8_t>();
        if (userRotation != 0) {
            EXPECT_EQ(rnd.Redraw(&f), BV_OK);
            Event e = m_host.Last();
            w = int(e.b >> 32);
            h = int(e.b & 0xffffffff);
            px = videokit::ReadTexture(uint32_t(e.a), w, h);
        }
        // A wrong size counts as the largest possible difference and also keeps the loop below
        // from reading outside the pixels.
        if (w != 96 || h != 160)
            return 255.0;
        double sum = 0;
        for (int i = 0; i < 96 * 160; ++i)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(px[i * 4 + c]) - int(uint8_t(refPx[i * 3 + c])));
        return sum / (96.0 * 160.0 * 3.0);
    };
    double good = meanDiff(0);
    EXPECT_LT(good, 6.0);
    // the same picture turned the other way must not match
    double wrong = meanDiff(180);
    EXPECT_GT(wrong, 20.0);
}

TEST_F(VideoRndOgl, Adjustments)
{
    CVideoRndGlfw& rnd = *m_pRnd;
    CPlayStatus* ps = m_inst.GetPlayStatus();
    // Chroma is neutral in each case, so the unadjusted picture is this one gray value in all
    // channels: luma 126 gives 110/219, about 0.502.
    auto gray = [](int y) { return std::clamp((y - 16) / 219.0, 0.0, 1.0); };
    struct Case
    {
        const char* name;
        int bright, contrast, hue, y;
        double r, g, b;   // expected, 0..1
    };
    double g126 = gray(126);
    // Brightening bends the curve instead of adding an offset, so black and white stay put. At +50
    // the exponent is 1 / 0.625 = 1.6, which lifts 0.502 to about 0.67.
    double up = 1.0 - std::pow(1.0 - g126, 1.0 / (1.0 - 0.75 * 0.5));
    // Half the S-curve 3g² - 2g³ plus half the input. It hardly moves a middle gray: 0.502 becomes
    // about 0.503.
    double curve = -2 * 0.5 * g126 * g126 * g126 + 3 * 0.5 * g126 * g126 + 0.5 * g126;
    Case cases[] = {
        {"contrast keeps black", 0, -50, 0, 16, 0, 0, 0},
        {"contrast keeps white", 0, -50, 0, 235, 1, 1, 1},
        {"darker", -50, 0, 0, 126, 0.75 * g126, 0.75 * g126, 0.75 * g126},
        {"brighter", 50, 0, 0, 126, up, up, up},
        {"brighter black stays black", 50, 0, 0, 16, 0, 0, 0},
        {"more contrast", 0, 50, 0, 126, curve, curve, curve},
        {"hue", 0, 0, 100, 126, g126 * 1.2944, g126 * 0.8392, g126 * 1.2944},
        {"hue back", 0, 0, -100, 126, g126 * 0.7059, g126 * 1.0897, g126 * 0.7059},
    };
    for (const Case& c : cases) {
        // Each case sets all three values, so nothing carries over from the case before.
        ps->m_nBright = c.bright;
        ps->m_nContrast = c.contrast;
        ps->m_nHue = c.hue;
        FlatPicture pic(16, 16, uint8_t(c.y), 128, 128, &m_dec);
        std::vector<uint8_t> px = Draw(rnd, &pic.frame);
        double expect[3] = {c.r, c.g, c.b};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(px[(8 * 16 + 8) * 4 + i], std::clamp(expect[i], 0.0, 1.0) * 255.0, 3.0) << c.name;
    }
}

namespace {

// Draws the plain way (the general program, linear reads) or the fast way.
class KindSwitchRnd : public CVideoRndGlfw
{
public:
    using CVideoRndGlfw::CVideoRndGlfw;
    // The flag takes effect at the next draw, so one frame can be rendered one way and redrawn the
    // other.
    void SetFastDraw(bool bOn) { m_bFastDraw = bOn; }
};

// The renderer leaves its program bound after drawing, which shows afterwards which program was
// used.
GLuint CurrentProgram()
{
    GLint n = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &n);
    return GLuint(n);
}

// Returns the largest difference of any byte. Empty or unequal sizes give 256, more than two bytes
// can differ by, so they fail each tolerance used here.
int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 256;
    int d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
}

}  // namespace

TEST_F(VideoRndOgl, KindProgramsMatchTheGeneralProgram)
{
    // Every frame kind, in each quarter rotation, with neutral and with each
    // adjustment, drawn the plain way (the general program reading every
    // kind, linear reads) and the fast way (the kind's own program, nearest
    // luma reads where texels meet pixels one to one).
    KindSwitchRnd rnd(&m_inst);
    BVVideoOut out;
    ASSERT_EQ(rnd.Init(&out), BV_OK);
    CPlayStatus* ps = m_inst.GetPlayStatus();
    const int w = 64, h = 48;
    // gradients over the whole code range, beyond video range on both ends
    FlatPicture planar(w, h, 0, 0, 0, &m_dec);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            planar.y[y * w + x] = uint8_t(x * 4 + y * 2);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            planar.u[y * (w / 2) + x] = uint8_t(x * 7 + y * 5);
            planar.v[y * (w / 2) + x] = uint8_t(255 - x * 5 - y * 9);
        }
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(y * w + x) * 4];
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(y * 5);
            p[2] = uint8_t(255 - x * 2 - y * 2);
            p[3] = 255;
        }
    GLuint rgbTex = 0;
    glGenTextures(1, &rgbTex);
    // The same upload call takes RGBA data at four bytes per pixel, here with a row length of w *
    // 4 bytes.
    m_dec.UploadPlane(rgbTex, rgba.data(), w, h, w * 4, 4);
    CFFMpegVideoEnc enc(nullptr);
    // Builds a new decoder picture for each use, because rendering removes it from the frame. It
    // carries the same samples as the planar picture.
    auto newNv12 = [&](BVFrame& f) {
        AVFrame* nv12 = enc.NewFrame(w, h, AV_PIX_FMT_NV12, 32);
        for (int y = 0; y < h; ++y)
            std::copy_n(&planar.y[y * w], w, nv12->data[0] + y * nv12->linesize[0]);
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                nv12->data[1][y * nv12->linesize[1] + 2 * x] = planar.u[y * (w / 2) + x];
                nv12->data[1][y * nv12->linesize[1] + 2 * x + 1] = planar.v[y * (w / 2) + x];
            }
        f.m_pDecFrame = nv12;
        f.m_pOwner = &m_dec;
        f.m_nWidth = w;
        f.m_nHeight = h;
    };
    // Copies the pixels out of the target, so the reference survives the next draw into it.
    auto readLast = [&]() {
        Event e = m_host.Last();
        return videokit::ReadTexture(uint32_t(e.a), int(e.b >> 32), int(e.b & 0xffffffff));
    };

    const int adjust[][3] = {{0, 0, 0},   {40, 0, 0},  {-60, 0, 0},  {0, 50, 0},    {0, -50, 0},
                             {0, 0, 70},  {0, 0, -30}, {30, -40, 60}, {-100, 100, -100}};
    // Four rotations with nine settings make 36 combinations, each drawn with all three kinds of
    // frame.
    for (int rotation : {0, 90, 180, 270}) {
        for (const auto& a : adjust) {
            ps->m_nRotate = rotation;
            ps->m_nBright = a[0];
            ps->m_nContrast = a[1];
            ps->m_nHue = a[2];
            SCOPED_TRACE(testing::Message() << "rotation " << rotation << " bright " << a[0] << " contrast " << a[1]
                                            << " hue " << a[2]);

            // planar: rendered (uploaded) by the general program, redrawn by the kind's
            rnd.SetFastDraw(false);
            ASSERT_EQ(rnd.Render(&planar.frame, 1), BV_OK);
            EXPECT_EQ(CurrentProgram(), rnd.GetProgram());
            std::vector<uint8_t> ref = readLast();
            rnd.SetFastDraw(true);
            // The redraw reads the textures uploaded by the render before it, so both ways start
            // from identical samples.
            ASSERT_EQ(rnd.Redraw(&planar.frame), BV_OK);
            // Also shows that the picture was really drawn again: a redraw that was merely
            // reported would leave the general program bound.
            EXPECT_NE(CurrentProgram(), rnd.GetProgram());
            EXPECT_LE(MaxDiff(readLast(), ref), 2) << "planar";

            BVFrame nv12;
            newNv12(nv12);
            rnd.SetFastDraw(false);
            ASSERT_EQ(rnd.Render(&nv12, 1), BV_OK);
            ASSERT_EQ(nv12.m_nKind, BV_FRAME_NV12);
            ref = readLast();
            rnd.SetFastDraw(true);
            ASSERT_EQ(rnd.Redraw(&nv12), BV_OK);
            EXPECT_NE(CurrentProgram(), rnd.GetProgram());
            EXPECT_LE(MaxDiff(readLast(), ref), 2) << "nv12";

            BVFrame rgb;
            // An RGB frame brings its own texture and needs no upload, so it can simply be
            // rendered a second time.
            rgb.m_uRgbTexture = rgbTex;
            rgb.m_nWidth = w;
            rgb.m_nHeight = h;
            rnd.SetFastDraw(false);
            ASSERT_EQ(rnd.Render(&rgb, 1), BV_OK);
            ref = readLast();
            rnd.SetFastDraw(true);
            ASSERT_EQ(rnd.Render(&rgb, 1), BV_OK);
            EXPECT_NE(CurrentProgram(), rnd.GetProgram());
            EXPECT_LE(MaxDiff(readLast(), ref), 2) << "rgb";
        }
    }
    ps->m_nRotate = ps->m_nBright = ps->m_nContrast = ps->m_nHue = 0;
    // a stretched picture keeps its linear reads
    planar.frame.m_nAspectNum = 3;
    planar.frame.m_nAspectDen = 2;
    rnd.SetFastDraw(false);
    ASSERT_EQ(rnd.Render(&planar.frame, 1), BV_OK);
    // 64 * 3 / 2 = 96 columns: texels and pixels no longer meet one to one, so nearest reads would
    // differ from the reference.
    EXPECT_EQ(m_host.Last().b, (int64_t(96) << 32) + h);
    std::vector<uint8_t> ref = readLast();
    rnd.SetFastDraw(true);
    ASSERT_EQ(rnd.Redraw(&planar.frame), BV_OK);
    EXPECT_LE(MaxDiff(readLast(), ref), 2) << "stretched";
    glDeleteTextures(1, &rgbTex);
}

TEST_F(VideoRndOgl, DecodedPlanarPicturesMatchTheirThreePlanes)
{
    // A decoder's planar picture is uploaded with its chroma interleaved and read
    // as bi-planar; it shows what its three planes drawn one by one show, at odd
    // sizes and with padded rows too.
    CVideoRndGlfw& rnd = *m_pRnd;
    CFFMpegVideoEnc enc(nullptr);
    // An even size, an odd one whose chroma is 18x11 here, and the smallest, with a single chroma
    // sample.
    for (const auto& size : {std::pair<int, int>{64, 48}, {37, 23}, {2, 2}}) {
        const int w = size.first, h = size.second;
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        FlatPicture planar(w, h, 0, 0, 0, &m_dec);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                planar.y[y * w + x] = uint8_t(x * 5 + y * 3);
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                planar.u[y * (w / 2) + x] = uint8_t(x * 9 + y * 4 + 10);
                planar.v[y * (w / 2) + x] = uint8_t(250 - x * 6 - y * 7);
            }
        // The reference is drawn from the three planes and read back before the second frame
        // reuses the same target.
        const std::vector<uint8_t> ref = Draw(rnd, &planar.frame);

        AVFrame* pic = enc.NewFrame(w, h, AV_PIX_FMT_YUV420P, 32);
        ASSERT_NE(pic, nullptr);
        // Makes sure that the odd and the tiny size really have padding, so an upload that steps
        // by width instead of linesize would show up as a difference.
        if (w % 64 != 0) {
            ASSERT_GT(pic->linesize[1], w / 2);  // padded rows
        }
        for (int y = 0; y < h; ++y)
            std::copy_n(&planar.y[y * w], w, pic->data[0] + y * pic->linesize[0]);
        for (int y = 0; y < h / 2; ++y) {
            std::copy_n(&planar.u[y * (w / 2)], w / 2, pic->data[1] + y * pic->linesize[1]);
            std::copy_n(&planar.v[y * (w / 2)], w / 2, pic->data[2] + y * pic->linesize[2]);
        }
        BVFrame f;
        f.m_pDecFrame = pic;
        f.m_pOwner = &m_dec;
        f.m_nWidth = w;
        f.m_nHeight = h;
        EXPECT_LE(MaxDiff(Draw(rnd, &f), ref), 1);
        // The source picture was planar; the kind changes because its chroma was interleaved
        // during the upload.
        EXPECT_EQ(f.m_nKind, BV_FRAME_NV12);
        EXPECT_EQ(f.m_pDecFrame, nullptr);
        // the paused picture drawn again from its textures
        ASSERT_EQ(rnd.Redraw(&f), BV_OK);
        Event e = m_host.Last();
        EXPECT_LE(MaxDiff(videokit::ReadTexture(uint32_t(e.a), w, h), ref), 1);
        // The frame's textures outlive the render, and the test deletes them. OpenGL ignores names
        // that are 0, so unused entries do no harm.
        glDeleteTextures(3, f.m_uTexture);
    }
}

TEST_F(VideoRndOgl, RgbTextureIsDrawnFlipped)
{
    CVideoRndGlfw& rnd = *m_pRnd;
    // top half red, bottom half blue, in memory order
    std::vector<uint8_t> rgba(8 * 8 * 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* p = &rgba[(y * 8 + x) * 4];
            p[0] = y < 4 ? 255 : 0;
            p[2] = y < 4 ? 0 : 255;
            p[3] = 255;
        }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The default minifying filter expects mipmaps, and without them the texture would be
    // incomplete. Nearest reads also keep the two colours unmixed at the border.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    BVFrame f;
    f.m_uRgbTexture = tex;
    f.m_nWidth = f.m_nHeight = 8;
    std::vector<uint8_t> px = Draw(rnd, &f);
    EXPECT_EQ(px[0 * 4 + 2], 255);         // first row now blue
    EXPECT_EQ(px[(7 * 8) * 4 + 0], 255);   // last row red
    glDeleteTextures(1, &tex);
}

TEST_F(VideoRndOgl, EmptyRendersAndRedraw)
{
    CVideoRndGlfw& rnd = *m_pRnd;
    BVFrame none;
    // A redraw needs textures from an earlier render, so a frame that was never rendered fails
    // just as a null one does.
    EXPECT_EQ(rnd.Redraw(&none), BV_ERR_FAILED);
    EXPECT_EQ(rnd.Redraw(nullptr), BV_ERR_FAILED);

    // With no picture the event carries 0 in place of a texture, and b repeats the second argument
    // instead of a size.
    ASSERT_EQ(rnd.Render(nullptr, 2), BV_OK);
    EXPECT_EQ(m_host.Last().a, 0);
    EXPECT_EQ(m_host.Last().b, 2);

    FlatPicture pic(16, 16, 235, 128, 128, &m_dec);
    std::vector<uint8_t> px = Draw(rnd, &pic.frame);
    ASSERT_EQ(px[0], 255);
    // Remembered here because the events of empty renders do not name the target.
    uint32_t target = rnd.GetTargetTexture();

    // while playing the target keeps its picture
    ASSERT_EQ(rnd.Render(nullptr, 1), BV_OK);
    EXPECT_EQ(m_host.Last().a, 0);
    EXPECT_EQ(m_host.Last().b, 1);
    EXPECT_EQ(videokit::ReadTexture(target, 16, 16)[0], 255);

    // while opening it is cleared to opaque black
    m_inst.SetStatus(BV_STATUS_OPENING);
    ASSERT_EQ(rnd.Render(nullptr, 2), BV_OK);
    EXPECT_EQ(m_host.Last().b, 2);
    px = videokit::ReadTexture(target, 16, 16);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[3], 255);

    // a redraw shows the last picture again from its textures
    m_inst.SetStatus(BV_STATUS_PAUSED);
    // The target was cleared just before, so white can only come from the frame's own textures.
    EXPECT_EQ(rnd.Redraw(&pic.frame), BV_OK);
    EXPECT_EQ(videokit::ReadTexture(target, 16, 16)[0], 255);

    // Paused, the worker redraws every tick: the same picture drawn the same way is
    // reported again but counts as no new picture; a new setting draws it anew.
    const uint64_t nSerial = CVideoRndOgl::PictureSerial();
    EXPECT_EQ(rnd.Redraw(&pic.frame), BV_OK);
    EXPECT_EQ(m_host.Last().a, int64_t(target));
    EXPECT_EQ(m_host.Last().b, (int64_t(16) << 32) + 16);
    EXPECT_EQ(CVideoRndOgl::PictureSerial(), nSerial);
    EXPECT_EQ(videokit::ReadTexture(target, 16, 16)[0], 255);
    m_inst.GetPlayStatus()->m_nBright = -50;
    EXPECT_EQ(rnd.Redraw(&pic.frame), BV_OK);
    EXPECT_GT(CVideoRndOgl::PictureSerial(), nSerial);
    // At -50 white is scaled by 0.75 to about 191, clearly below the 255 drawn before.
    EXPECT_LT(videokit::ReadTexture(target, 16, 16)[0], 200);
    m_inst.GetPlayStatus()->m_nBright = 0;
}

TEST_F(VideoRndOgl, TwoBytePlanesUseTheirStride)
{
    // 320 RG pixels per row inside rows of 1280 bytes: the unpack row length is 640
    std::vector<uint8_t> plane(1280 * 4, 0);
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 320; ++x) {
            plane[r * 1280 + x * 2] = uint8_t(r * 40);
            plane[r * 1280 + x * 2 + 1] = uint8_t(200 - r * 40);
        }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    // The stride is given in bytes but OpenGL counts the row length in pixels: 1280 / 2 = 640.
    // Taking 1280 would skip each second row.
    m_dec.UploadPlane(tex, plane.data(), 320, 4, 1280, 2);
    GLint fmt = 0, w = 0, rowLength = -1;
    // These queries go to the bound texture, so they rely on the upload leaving it bound.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &fmt);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    EXPECT_EQ(fmt, GL_RG8);
    EXPECT_EQ(w, 320);
    // The row length is global GL state. Left at 640, it would skew any later upload that expects
    // tightly packed rows.
    EXPECT_EQ(rowLength, 0);
    std::vector<uint8_t> px = videokit::ReadTexture(tex, 320, 4);
    for (int r = 0; r < 4; ++r) {
        // The first byte of each pair must arrive as red and the second as green; row 2, for
        // example, holds 80 and 120.
        EXPECT_EQ(px[(r * 320 + 100) * 4], r * 40) << r;
        EXPECT_EQ(px[(r * 320 + 100) * 4 + 1], 200 - r * 40) << r;
    }
    glDeleteTextures(1, &tex);
}

// A plane texture refilled at its size shows the new pixels; a new size or a new
// pixel size gives it new storage.
TEST_F(VideoRndOgl, PlaneTexturesAreRefilledAndResized)
{
    struct Step
    {
        int w, h, bpp;
        uint8_t value;
    };
    // In turn: first storage, a refill, a new size, a new size together with two bytes per pixel,
    // and a refill of that.
    const Step lstStep[] = {{64, 32, 1, 10}, {64, 32, 1, 200}, {96, 48, 1, 77}, {48, 24, 2, 150}, {48, 24, 2, 33}};
    GLuint tex = 0;
    glGenTextures(1, &tex);
    for (const Step& st : lstStep) {
        // Each row ends in 16 bytes of zeros, so 64 pixels of one byte take 80 bytes. If the
        // stride were misread, these zeros would slip into the picture.
        const int nStride = st.w * st.bpp + 16;
        std::vector<uint8_t> plane(size_t(nStride) * st.h, 0);
        for (int r = 0; r < st.h; ++r)
            std::fill_n(&plane[size_t(r) * nStride], st.w * st.bpp, st.value);
        m_dec.UploadPlane(tex, plane.data(), st.w, st.h, nStride, st.bpp);
        GLint w = 0, h = 0, fmt = 0;
        glBindTexture(GL_TEXTURE_2D, tex);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &fmt);
        EXPECT_EQ(w, st.w);
        EXPECT_EQ(h, st.h);
        EXPECT_EQ(fmt, st.bpp == 2 ? GL_RG8 : GL_R8);
        std::vector<uint8_t> px = videokit::ReadTexture(tex, st.w, st.h);
        EXPECT_EQ(px[0], st.value) << st.w << "x" << st.h;
        // The last pixel is checked as well, since a stride error grows with each row and shows
        // most at the end.
        EXPECT_EQ(px[(size_t(st.h - 1) * st.w + st.w - 1) * 4], st.value) << st.w << "x" << st.h;
    }
    // A refill with a size or format that did not fit the storage would leave an error here.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    glDeleteTextures(1, &tex);
}

namespace {

// Fails the fragment shader the way a driver would refuse it.
class FailingRnd : public CVideoRndGlfw
{
public:
    using CVideoRndGlfw::CVideoRndGlfw;
    // Only the fragment source is replaced. It still goes through the real compile step, so the
    // driver's own message reaches the log and the upload.
    uint32_t loadShader(uint32_t nType, const char* pText) override
    {
        return nType == GL_FRAGMENT_SHADER ? CVideoRndGlfw::loadShader(nType, "#version 330 core\nthis is no glsl")
                                           : CVideoRndGlfw::loadShader(nType, pText);
    }
};

}  // namespace

TEST_F(VideoRndOgl, ShaderFailureIsReportedAndDrawsNothing)
{
    setenv("OLVAR_WEBDB_HOST", "127.0.0.1:9", 1);
    UploadCatcher uploads;
    // The queue is a global pointer to a local object, so it is set back to null before that
    // object goes out of scope.
    SetUploadQueue(&uploads);
    {
        FailingRnd rnd(&m_inst);
        BVVideoOut out;
        // A failed shader makes Init fail and leaves no program, and the failure is both logged
        // and posted exactly once.
        EXPECT_EQ(rnd.Init(&out), BV_ERR_FAILED);
        EXPECT_EQ(rnd.GetProgram(), 0u);
        EXPECT_TRUE(m_host.Logged("It compile shader err: "));
        ASSERT_EQ(uploads.bodies.size(), 1u);
        EXPECT_NE(uploads.bodies[0].find("action=createProgram"), std::string::npos);
        EXPECT_NE(uploads.bodies[0].find("CVideoRndOgl"), std::string::npos);
        // the worker goes on: renders report, nothing crashes
        FlatPicture pic(16, 16, 235, 128, 128, &m_dec);
        // Without a program the render still succeeds and reports a texture, so a caller waiting
        // for the event is not left hanging.
        EXPECT_EQ(rnd.Render(&pic.frame, 1), BV_OK);
        EXPECT_NE(m_host.Last().a, 0);
    }
    {
        CVideoRndGlfw rnd(&m_inst);
        // The vertex shader is valid and only the fragment text is broken. The call answers -1 and
        // posts a second report, which brings the total to two.
        EXPECT_EQ(rnd.createProgram("#version 330 core\nvoid main() { gl_Position = vec4(0); }", "garbage"), -1);
        EXPECT_EQ(uploads.bodies.size(), 2u);
    }
    SetUploadQueue(nullptr);
    unsetenv("OLVAR_WEBDB_HOST");
}

// The instance has no window set, so Init must stop before its first GL call. That is why this
// test needs neither a display nor the fixture.
TEST(VideoRndGlfw, NoWindowIsAStateError)
{
    testkit::TempHome home;
    CBaseInst inst;
    CVideoRndGlfw rnd(&inst);
    BVVideoOut out;
    EXPECT_EQ(rnd.Init(&out), BV_ERR_STATE);
}
