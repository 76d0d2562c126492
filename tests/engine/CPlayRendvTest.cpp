// Render worker with the OpenGL renderer under Xvfb: its timing rules with a
// scripted frame source, then a frame-counter clip through the video player,
// driven from a host loop (parameter 257's call every 15 ms) and in its own
// thread, with every picture read back.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/CPlayRendv.h"
#include "engine/CPlayVideo.h"
#include "engine/CVideoDecFFMpeg.h"
#include "engine/CVideoRndGlfw.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "tests/engine/VideoTestKit.h"
#include "tests/kit/TestKit.h"

namespace {

struct Shown
{
    int frame;
    int64_t clock;
};

struct Host
{
    std::mutex mtx;
    CBaseInst* inst = nullptr;
    std::vector<std::pair<int32_t, int64_t>> renders;
    std::vector<Shown> shown;
    std::vector<int64_t> firstFrames;
    std::vector<int32_t> firstFrameDelays;
    int completes = 0;
    bool readBack = false;

    static int32_t OnEvent(void* user, uint32_t id, int32_t a, int64_t b, void*)
    {
        auto* self = static_cast<Host*>(user);
        std::lock_guard<std::mutex> lock(self->mtx);
        if (id == BV_MSG_RENDEREND) {
            self->renders.emplace_back(a, b);
            if (self->readBack && a > 0) {
                int w = int(b >> 32), h = int(b & 0xffffffff);
                std::vector<uint8_t> px = videokit::ReadTexture(uint32_t(a), w, h);
                int r = px[(size_t(h / 2) * w + w / 2) * 4];
                self->shown.push_back({videokit::FrameFromRgb(r), self->inst->GetClock()->GetTime()});
            }
        } else if (id == BV_MSG_FIRSTFRAME) {
            self->firstFrames.push_back(b);
            self->firstFrameDelays.push_back(a);
        } else if (id == BV_MSG_COMPLETE) {
            ++self->completes;
        }
        return 0;
    }
    std::pair<int32_t, int64_t> Last()
    {
        std::lock_guard<std::mutex> lock(mtx);
        return renders.empty() ? std::make_pair(-99, int64_t(-99)) : renders.back();
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mtx);
        return renders.size();
    }
};

// Offers one flat picture again and again, as the video player's queue head.
class ScriptedSink : public CBaseObject, public IBVData
{
public:
    ScriptedSink() : CBaseObject(nullptr), y(64 * 48, 126), u(32 * 24, 128), v(32 * 24, 128)
    {
        frame.m_pPlane[0] = y.data();
        frame.m_pPlane[1] = u.data();
        frame.m_pPlane[2] = v.data();
        frame.m_nStride[0] = 64;
        frame.m_nStride[1] = frame.m_nStride[2] = 32;
        frame.m_nWidth = 64;
        frame.m_nHeight = 48;
        frame.m_pOwner = &dec;
    }
    int32_t GetFrame(BVFrameRequest* pReq) override
    {
        if (pReq == nullptr || !available)
            return BV_ERR_AGAIN;
        pReq->m_pFrame = &frame;
        pReq->m_nQueued = 1;
        ++gets;
        if (onGet)
            onGet();
        return BV_OK;
    }
    int32_t ReleaseFrame(BVFrameRequest* pReq) override
    {
        pReq->m_pFrame = nullptr;
        ++releases;
        return BV_OK;
    }
    std::vector<uint8_t> y, u, v;
    BVFrame frame;
    CVideoDecFFMpeg dec{nullptr};
    bool available = true;
    int gets = 0, releases = 0;
    // runs after a frame was handed out, as a seek on the feeder's thread may
    std::function<void()> onGet;
};

}  // namespace

class PlayRendv : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testkit::HaveDisplay())
            return;
        m_pWin = std::make_unique<videokit::GlWindow>();
        m_host.inst = &m_inst;
        m_inst.SetCallback(&Host::OnEvent, &m_host);
        m_inst.m_pWindow = m_pWin->Window();
        m_ps = m_inst.GetPlayStatus();
    }
    void TearDown() override
    {
        m_inst.SetStatus(BV_STATUS_CLOSING);
        m_inst.SetCallback(nullptr, nullptr);
    }
    std::unique_ptr<videokit::GlWindow> m_pWin;
    testkit::TempHome m_home;
    CBaseInst m_inst;
    Host m_host;
    CPlayStatus* m_ps = nullptr;
};

TEST_F(PlayRendv, TimingRulesWithAScriptedFrame)
{
    REQUIRE_DISPLAY();
    ASSERT_TRUE(m_pWin->Ok());
    videokit::FakeTicks ticks;
    m_inst.m_bHostRender = true;
    CPlayRendv rendv(&m_inst);
    EXPECT_FALSE(rendv.IsThreaded());
    ScriptedSink sink;
    rendv.SetSink(&sink);
    m_ps->AddStream(true);
    m_inst.SetStatus(BV_STATUS_PLAYING);
    CBaseClock* clock = m_inst.GetClock();

    // the first call makes the renderer; the first frame starts the clock at its pts
    EXPECT_EQ(rendv.GetRenderer(), nullptr);
    sink.frame.m_llPts = 5000;
    sink.frame.m_nWidth = 64;
    sink.frame.m_nAspectNum = 16;
    sink.frame.m_nAspectDen = 15;
    rendv.RenderOnce();
    ASSERT_NE(rendv.GetRenderer(), nullptr);
    EXPECT_EQ(m_ps->m_nRenderedFrames.load(), 1);
    EXPECT_EQ(clock->GetTime(), 5000);
    EXPECT_GT(m_host.Last().first, 0);
    EXPECT_EQ(m_host.Last().second, (int64_t(68) << 32) + 48);
    testkit::WaitFor([&] { std::lock_guard<std::mutex> l(m_host.mtx); return !m_host.firstFrames.empty(); }, 2000);
    {
        std::lock_guard<std::mutex> l(m_host.mtx);
        ASSERT_EQ(m_host.firstFrames.size(), 1u);
        EXPECT_EQ(m_host.firstFrames[0], (int64_t(68) << 32) + 48);
    }

    // 60 ms ahead of the clock: handed back, current picture kept
    sink.frame.m_llPts = 5060;
    int releases = sink.releases;
    rendv.RenderOnce();
    EXPECT_EQ(m_ps->m_nRenderedFrames.load(), 1);
    EXPECT_EQ(sink.releases, releases + 1);
    EXPECT_EQ(m_host.Last(), std::make_pair(0, int64_t(1)));
    videokit::FakeTicks::Advance(60);
    rendv.RenderOnce();
    EXPECT_EQ(m_ps->m_nRenderedFrames.load(), 2);
    EXPECT_EQ(m_ps->m_nLastFrameTime.load(), 5060);
    EXPECT_EQ(m_ps->m_nPrevFrameTime.load(), 5000);

    // after six pictures a frame 10001 ms away is a discontinuity: shown at once
    for (int i = 0; i < 4; ++i) {
        sink.frame.m_llPts = clock->GetTime();
        rendv.RenderOnce();
    }
    ASSERT_EQ(m_ps->m_nRenderedFrames.load(), 6);
    sink.frame.m_llPts = clock->GetTime() + 10001;
    rendv.RenderOnce();
    EXPECT_EQ(m_ps->m_nRenderedFrames.load(), 7);

    // playing with no frame: keep for 500 ms, then "no current picture"
    sink.available = false;
    videokit::FakeTicks::Advance(500);
    size_t before = m_host.Count();
    rendv.RenderOnce();
    EXPECT_EQ(m_host.Count(), before);
    videokit::FakeTicks::Advance(1);
    rendv.RenderOnce();
    EXPECT_EQ(m_host.Last(), std::make_pair(0, int64_t(2)));

    // with audio, no third picture before the audio output runs its third buffer
    sink.available = true;
    m_ps->AddStream(false);
    m_ps->m_nAudioOutputs = 2;
    sink.frame.m_llPts = clock->GetTime();
    int rendered = m_ps->m_nRenderedFrames;
    rendv.RenderOnce();
    EXPECT_EQ(m_ps->m_nRenderedFrames.load(), rendered);
    m_ps->m_nAudioOutputs = 3;
    rendv.RenderOnce();
    EXPECT_EQ(m_ps->m_nRenderedFrames.load(), rendered + 1);

    // paused: a rotation change redraws the last picture, turned, without asking for frames
    m_inst.SetStatus(BV_STATUS_PAUSED);
    int gets = sink.gets;
    m_ps->m_nRotate = 90;
    rendv.RenderOnce();
    EXPECT_GT(m_host.Last().first, 0);
    EXPECT_EQ(m_host.Last().second, (int64_t(48) << 32) + 68);
    EXPECT_EQ(sink.gets, gets);

    // stopped: "nothing is playing"
    m_inst.SetStatus(BV_STATUS_STOPPED);
    rendv.RenderOnce();
    EXPECT_EQ(m_host.Last(), std::make_pair(0, int64_t(0)));
}

// A seek's reset that lands between the fetch of a frame and its picture: that
// frame is handed back uncounted, and the next one is the seek's first picture.
TEST_F(PlayRendv, ResetAfterTheFetchLeavesTheFirstPictureToTheNextFrame)
{
    REQUIRE_DISPLAY();
    ASSERT_TRUE(m_pWin->Ok());
    videokit::FakeTicks ticks;
    m_inst.m_bHostRender = true;
    CPlayRendv rendv(&m_inst);
    ScriptedSink sink;
    rendv.SetSink(&sink);
    m_ps->AddStream(true);
    m_inst.SetStatus(BV_STATUS_PLAYING);
    CBaseClock* clock = m_inst.GetClock();
    sink.frame.m_llPts = 1000;
    for (int i = 0; i < 4; ++i) {
        rendv.RenderOnce();
        sink.frame.m_llPts = clock->GetTime();
    }
    ASSERT_EQ(m_ps->m_nRenderedFrames.load(), 4);
    auto firstCount = [&] { std::lock_guard<std::mutex> l(m_host.mtx); return m_host.firstFrames.size(); };
    testkit::WaitFor([&] { return firstCount() == 1; }, 2000);
    ASSERT_EQ(firstCount(), 1u);

    sink.onGet = [&] {
        m_ps->ResetRenderedFrames();
        sink.onGet = nullptr;
    };
    int releases = sink.releases;
    rendv.RenderOnce();
    EXPECT_EQ(m_ps->m_nRenderedFrames.load(), 0);
    EXPECT_EQ(sink.releases, releases + 1);
    EXPECT_EQ(m_ps->m_nLastFrameTime.load(), 1000);

    sink.frame.m_llPts = 8000;
    rendv.RenderOnce();
    EXPECT_EQ(m_ps->m_nRenderedFrames.load(), 1);
    EXPECT_EQ(clock->GetTime(), 8000);
    testkit::WaitFor([&] { return firstCount() == 2; }, 2000);
    EXPECT_EQ(firstCount(), 2u);
}

namespace {

// Runs the frame-counter clip through the video player and the render worker.
struct ClipRun
{
    std::vector<Shown> shown;
    std::vector<int64_t> firstFrames;
    int completes = 0;
    bool sawThreadEnd = false;
};

}  // namespace

class PlayRendvClip : public PlayRendv
{
protected:
    void Play(bool bThreaded)
    {
        videokit::Clip clip = videokit::Demux(
            videokit::CounterClip("counter_h264.mp4", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2"));
        ASSERT_TRUE(clip.Ok());
        videokit::FakeTicks ticks;
        m_host.readBack = true;
        m_inst.m_bHostRender = !bThreaded;
        m_inst.m_nRequestTime = GetTickMs();
        m_inst.SetStatus(BV_STATUS_PLAYING);
        if (bThreaded)
            glfwMakeContextCurrent(nullptr);   // the render thread takes the context
        {
            CPlayRendv rendv(&m_inst);
            ASSERT_EQ(rendv.IsThreaded(), bThreaded);
            m_inst.m_pRendv = &rendv;
            {
                CPlayVideo video(&m_inst, nullptr);
                m_ps->AddStream(true);
                BVPacket cfg = videokit::ConfigPacket(clip);
                video.PushPacket(&cfg);
                for (auto& p : clip.packets) {
                    BVPacket pkt = videokit::ToPacket(p);
                    ASSERT_EQ(video.PushPacket(&pkt), BV_OK);
                }
                BVPacket end;
                end.m_uFlags = BV_PKT_END;
                end.m_nStreamType = BV_STREAM_VIDEO;
                video.PushPacket(&end);
                rendv.SetSink(&video);

                CBaseClock* clock = m_inst.GetClock();
                // bounded: about 2 s of media in steps of a few ms
                for (int step = 0; step < 20000 && !m_ps->m_bVideoComplete; ++step) {
                    // decoding runs in real time: let it catch up before time moves on
                    for (int w = 0; w < 500 && video.GetQueuedFrames() == 0 && !m_ps->m_bVideoComplete; ++w)
                        SleepMs(1);
                    if (!bThreaded) {
                        videokit::FakeTicks::Advance(15);
                        rendv.RenderOnce();
                    } else {
                        // move the clock only while the next picture is at most 5 ms overdue
                        if (m_ps->m_nRenderedFrames == 0 || clock->GetTime() < m_ps->m_nLastFrameTime + 40 + 5)
                            videokit::FakeTicks::Advance(5);
                        SleepMs(1);
                    }
                }
                rendv.SetSink(nullptr);
                m_inst.m_pRendv = nullptr;
            }
        }
        testkit::WaitFor([&] { std::lock_guard<std::mutex> l(m_host.mtx); return m_host.completes > 0; }, 2000);
        if (bThreaded)
            glfwMakeContextCurrent(m_pWin->Window());
    }

    void Check(bool bThreaded)
    {
        std::lock_guard<std::mutex> l(m_host.mtx);
        ASSERT_EQ(m_host.shown.size(), 50u);
        for (size_t i = 0; i < m_host.shown.size(); ++i) {
            const Shown& s = m_host.shown[i];
            // frames 0..3 are darker than video black and all read back as 0..3
            if (i >= 4) {
                EXPECT_EQ(s.frame, int(i)) << "picture " << i;
            } else {
                EXPECT_LE(s.frame, 4);
            }
            if (i > 0) {
                int64_t pts = int64_t(i) * 40;
                EXPECT_GE(s.clock, pts) << "picture " << i << " shown early";
                EXPECT_LT(s.clock, pts + 40) << "picture " << i << " shown late";
            }
        }
        ASSERT_EQ(m_host.firstFrames.size(), 1u);
        EXPECT_EQ(m_host.firstFrames[0], (int64_t(320) << 32) + 240);
        EXPECT_GE(m_host.firstFrameDelays[0], 0);
        EXPECT_EQ(m_host.completes, 1);
        // the render thread's end tells the host to drop its picture
        bool threadEnd = !m_host.renders.empty() && m_host.renders.back().first == -1;
        EXPECT_EQ(threadEnd, bThreaded);
    }
};

TEST_F(PlayRendvClip, HostLoopShowsEveryPictureOnTime)
{
    REQUIRE_DISPLAY();
    ASSERT_TRUE(m_pWin->Ok());
    Play(false);
    Check(false);
}

TEST_F(PlayRendvClip, OwnThreadShowsEveryPictureOnTime)
{
    REQUIRE_DISPLAY();
    ASSERT_TRUE(m_pWin->Ok());
    Play(true);
    Check(true);
}
