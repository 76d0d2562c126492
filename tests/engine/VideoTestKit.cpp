/*
 * Gives the video tests a hidden GL context, a clock they can move, texture read-back and clips
 * whose luma encodes the frame number. CounterClip makes a file, Demux splits it into a Clip, and
 * ConfigPacket and ToPacket wrap the clip's buffers as BVPacket records. FrameNumber or
 * FrameFromRgb then turns a resulting picture back into a frame index. The records borrow their
 * bytes, so the Clip must outlive them and stay unchanged. The fake clock is one process-wide
 * atomic shared by all FakeTicks objects.
 */
#include "tests/engine/VideoTestKit.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cmath>
#include <cstdio>

#include "foundation/BVDefine.h"
#include "foundation/BVUtilTime.h"
#include "platform/BVGlDriver.h"
#include "tests/kit/TestKit.h"

namespace videokit {

static void PrintGlfwError(int code, const char* text)
{
    fprintf(stderr, "GLFW error 0x%x: %s\n", code, text);
}

GlWindow::GlWindow(int w, int h)
{
    // GLFW accepts this call before glfwInit, so failures of the init itself are printed too.
    glfwSetErrorCallback(&PrintGlfwError);
    if (!testkit::HaveDisplay())
        return;
    // a loaded X server now and then refuses a new connection for a moment
    bool bInit = false;
    // The condition does the init, so the loop ends at the first success; five failures cost about
    // half a second.
    for (int i = 0; i < 5 && !(bInit = glfwInit() == GLFW_TRUE); ++i)
        SleepMs(100);
    if (!bInit)
        return;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    m_pWindow = glfwCreateWindow(w, h, "video test", nullptr, nullptr);
    if (m_pWindow == nullptr)
        return;
    glfwMakeContextCurrent(m_pWindow);
    // Must be set before glewInit, and the context must already be current: without it GLEW can
    // leave entry points unloaded in a core profile.
    glewExperimental = GL_TRUE;
    glewInit();
}

GlWindow::~GlWindow()
{
    if (m_pWindow != nullptr) {
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(m_pWindow);
    }
    // as the program does: the leak checker must still name the driver's frames at exit
    BVKeepGlDriverLoaded();
    // Shuts down GLFW as a whole, remaining windows included, so two GlWindow lifetimes must not
    // overlap. GLFW allows the call even when init failed.
    glfwTerminate();
}

static std::atomic<int64_t> g_llFakeTick{0};

static int64_t FakeTickSource() { return g_llFakeTick.load(); }

// The start value is stored before the source is installed, so the first tick read already sees
// it. The destructor installs null, not an earlier source, so nested objects do not bring back the
// outer one.
FakeTicks::FakeTicks(int64_t start)
{
    g_llFakeTick = start;
    SetTickSource(&FakeTickSource);
}

FakeTicks::~FakeTicks() { SetTickSource(nullptr); }
void FakeTicks::Advance(int64_t ms) { g_llFakeTick += ms; }
int64_t FakeTicks::Now() { return g_llFakeTick.load(); }

// Attaches the texture to a temporary framebuffer and reads that. Needs a current GL context and
// leaves framebuffer 0 bound, whatever was bound before.
std::vector<uint8_t> ReadTexture(uint32_t uTex, int w, int h)
{
    std::vector<uint8_t> px(size_t(w) * h * 4);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, uTex, 0);
    // Keeps rows tightly packed as px expects: with an alignment of 8, a width of 3 would take 16
    // bytes a row instead of 12.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    return px;
}

// Codecs without a mapping give 0, which Clip::Ok reports as a failed clip.
static int32_t OwnCodec(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_MPEG4:
        return BV_CODEC_MPEG4;
    case AV_CODEC_ID_H264:
        return BV_CODEC_H264;
    case AV_CODEC_ID_HEVC:
        return BV_CODEC_HEVC;
    case AV_CODEC_ID_AV1:
        return BV_CODEC_AV1;
    default:
        return 0;
    }
}

Clip Demux(const std::string& path)
{
    Clip clip;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return clip;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        int idx = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (idx >= 0) {
            AVStream* st = fmt->streams[idx];
            AVCodecParameters* par = st->codecpar;
            clip.info.m_nCodec = OwnCodec(par->codec_id);
            clip.info.m_nWidth = par->width;
            clip.info.m_nHeight = par->height;
            if (par->extradata_size > 0)
                clip.config.assign(par->extradata, par->extradata + par->extradata_size);
            AVPacket* pkt = av_packet_alloc();
            // End of file and a read error both end the loop, so a damaged file yields the packets
            // read so far.
            while (av_read_frame(fmt, pkt) >= 0) {
                if (pkt->stream_index == idx) {
                    Packet p;
                    p.data.assign(pkt->data, pkt->data + pkt->size);
                    int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                    // Stream units become milliseconds: with a time base of 1/12800, a timestamp
                    // of 512 becomes 40.
                    p.pts = av_rescale_q(ts, st->time_base, AVRational{1, 1000});
                    p.flags = (pkt->flags & AV_PKT_FLAG_KEY) ? BV_PKT_KEY : 0;
                    clip.packets.push_back(std::move(p));
                }
                // Packets of other streams hold a reference too, so this runs for each one read.
                av_packet_unref(pkt);
            }
            av_packet_free(&pkt);
        }
    }
    avformat_close_input(&fmt);
    clip.info.m_pConfig = clip.config.empty() ? nullptr : clip.config.data();
    clip.info.m_nConfigLen = int32_t(clip.config.size());
    return clip;
}

BVPacket ToPacket(Packet& p, int32_t nStreamType)
{
    BVPacket pkt;
    pkt.m_pData = p.data.empty() ? nullptr : p.data.data();
    pkt.m_nLength = int32_t(p.data.size());
    pkt.m_llPts = p.pts;
    pkt.m_uFlags = p.flags;
    pkt.m_nStreamType = nStreamType;
    return pkt;
}

BVPacket ConfigPacket(Clip& clip)
{
    // Set again because a copied Clip has its own config vector while the copied m_pConfig still
    // points into the source's.
    clip.info.m_pConfig = clip.config.empty() ? nullptr : clip.config.data();
    clip.info.m_nConfigLen = int32_t(clip.config.size());
    BVPacket pkt;
    pkt.m_uFlags = BV_PKT_CONFIG;
    pkt.m_nStreamType = BV_STREAM_VIDEO;
    pkt.m_pExtra = &clip.info;
    return pkt;
}

// Luma repeats after 64 frames, or 2.56 seconds at 25 fps, so only clips up to 2 whole seconds
// have unique frame numbers. The quotes around the lum expression keep its comma from ending the
// filter.
std::string CounterClip(const std::string& name, const std::string& encoder, int seconds, const std::string& size)
{
    std::string src = "-f lavfi -i \"color=c=black:size=" + size +
                      ":rate=25,format=yuv420p,geq=lum='mod(N*4,256)':cb=128:cr=128\" -t " + std::to_string(seconds);
    return testkit::MediaFixture(name, src + " " + encoder);
}

// Patches the first track header only, so the video track has to come first. Returns an empty
// string and writes nothing if the tag is absent or the matrix would run past the end.
std::string RotatedCopy(const std::string& src, const std::string& name, int degrees)
{
    std::string out = testkit::BinaryDir() + "/fixtures/" + name;
    std::string data = testkit::ReadFile(src);
    // In a version 0 header the matrix starts 44 bytes after the start of this tag and takes nine
    // 4-byte values.
    size_t pos = data.find("tkhd");
    if (pos == std::string::npos || pos + 44 + 36 > data.size())
        return "";
    // 16.16 a, b, c, d of the display matrix
    int32_t a = 0x10000, b = 0, c = 0, d = 0x10000;
    if (degrees == 90)
        a = 0, b = 0x10000, c = -0x10000, d = 0;
    else if (degrees == 180)
        a = -0x10000, d = -0x10000;
    else if (degrees == 270)
        a = 0, b = -0x10000, c = 0x10000, d = 0;
    // The last entry is 1.0 in 2.30 fixed point, unlike the 16.16 values before it.
    int32_t m[9] = {a, b, 0, c, d, 0, 0, 0, 0x40000000};
    for (int i = 0; i < 9; ++i)
        for (int k = 0; k < 4; ++k)
            data[pos + 44 + i * 4 + k] = char(uint32_t(m[i]) >> (24 - 8 * k));
    testkit::WriteFile(out, data);
    return out;
}

// Rounding absorbs codec error of less than 2 luma steps: 41.7 / 4 is 10.4, giving frame 10.
int FrameFromLuma(double y) { return int(std::lround(y / 4.0)); }

// Undoes the limited-range expansion: red 28 gives luma of about 40, so frame 10. Red 0 gives 4
// and 255 gives 59, so frames outside that span cannot be told apart.
int FrameFromRgb(int r)
{
    double y = (r / 255.0 / 1.1644 + 0.0627) * 255.0;
    return FrameFromLuma(y);
}

// Steps by stride so that row padding stays out of the mean; w and h must be positive, as an empty
// area divides zero by zero.
double MeanLuma(const uint8_t* pY, int w, int h, int stride)
{
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sum += pY[size_t(y) * stride + x];
    return sum / (double(w) * h);
}

}  // namespace videokit

namespace videokit {

// Averages the central half in each direction, away from edge artefacts: a 320x240 picture is
// sampled from (80, 60) over 160x120.
int FrameNumber(const BVFrame* f)
{
    const uint8_t* pMiddle = f->m_pPlane[0] + f->m_nStride[0] * (f->m_nHeight / 4) + f->m_nWidth / 4;
    return FrameFromLuma(MeanLuma(pMiddle, f->m_nWidth / 2, f->m_nHeight / 2, f->m_nStride[0]));
}

}  // namespace videokit
