// Helpers of the video-stage tests: a hidden GL 3.3 core window, texture
// read-back, a small demuxer that turns an ffmpeg-made file into packet
// records, and the frame-counter clips.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/video/BVFrame.h"
#include "media/containers/BVPacket.h"

struct GLFWwindow;
struct AVFrame;

namespace videokit {

// A hidden window whose 3.3 core context is current on the creating thread.
class GlWindow
{
public:
    GlWindow(int w = 64, int h = 64);
    ~GlWindow();
    bool Ok() const { return m_pWindow != nullptr; }
    GLFWwindow* Window() const { return m_pWindow; }

private:
    GLFWwindow* m_pWindow = nullptr;
};

// Replaces the millisecond clock for its lifetime; Advance moves it.
class FakeTicks
{
public:
    explicit FakeTicks(int64_t start = 100000);
    ~FakeTicks();
    static void Advance(int64_t ms);
    static int64_t Now();
};

// RGBA bytes of a texture, rows in memory order (first uploaded row first).
std::vector<uint8_t> ReadTexture(uint32_t uTex, int w, int h);

struct Packet
{
    std::vector<uint8_t> data;
    int64_t pts = 0;
    uint32_t flags = 0;
};

// The video stream of a file as the sources would announce and deliver it.
struct Clip
{
    BVVideoInfo info;
    std::vector<uint8_t> config;
    std::vector<Packet> packets;
    bool Ok() const { return info.m_nCodec != 0; }
};

Clip Demux(const std::string& path);
// A packet record pointing into p (valid while p lives).
BVPacket ToPacket(Packet& p, int32_t nStreamType = 1);
// The configuration announcement of the clip.
BVPacket ConfigPacket(Clip& clip);

// Frame-counter clip: luma of frame N is N*4 (mod 256), chroma neutral.
// encoder: the ffmpeg CLI arguments after the source.
std::string CounterClip(const std::string& name, const std::string& encoder, int seconds = 2,
                        const std::string& size = "320x240");
// A copy of an MP4 whose track matrix turns the picture by 90, 180 or 270
// degrees clockwise for display, as a camera writes it.
std::string RotatedCopy(const std::string& src, const std::string& name, int degrees);
// Frame number from a mean luma value.
int FrameFromLuma(double y);
// Frame number from a rendered gray (BT.709 limited range) red channel.
int FrameFromRgb(int r);
double MeanLuma(const uint8_t* pY, int w, int h, int stride);
// Frame number of a decoded counter picture, from the middle of its luma plane.
int FrameNumber(const BVFrame* f);

}  // namespace videokit
