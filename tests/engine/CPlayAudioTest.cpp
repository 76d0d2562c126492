// Audio player end to end: real AAC made by the ffmpeg CLI, played through
// SDL's disk driver so that the played PCM itself is checked.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/audio/CAudioRndSdl.h"
#include "engine/audio/CPlayAudio.h"
#include "engine/audio/TDStretch.h"
#include "foundation/CBaseClock.h"
#include "foundation/CBaseInst.h"
#include "tests/engine/AudioClip.h"
#include "tests/kit/TestKit.h"

namespace {

std::string ToneClip(int rate, int seconds)
{
    return testkit::MediaFixture("tone1k_" + std::to_string(rate) + "_" + std::to_string(seconds) + ".m4a",
                                 "-f lavfi -i sine=frequency=1000:sample_rate=" + std::to_string(rate) + " -t " +
                                     std::to_string(seconds) + " -ac 2 -c:a aac -b:a 128k");
}

using testkit::WaitFor;

struct Events {
    std::mutex mtx;
    std::vector<uint32_t> ids;
    int Count(uint32_t id)
    {
        std::lock_guard<std::mutex> lk(mtx);
        int n = 0;
        for (uint32_t i : ids)
            n += i == id;
        return n;
    }
    static int32_t Callback(void* user, uint32_t id, int32_t, int64_t, void*)
    {
        auto* e = static_cast<Events*>(user);
        std::lock_guard<std::mutex> lk(e->mtx);
        e->ids.push_back(id);
        return 0;
    }
};

// Sets an environment variable for the lifetime of the object.
using testclip::EnvVar;

// Counts renderer creations and exposes the stage's inner parts.
class ProbeAudio : public CPlayAudio
{
public:
    explicit ProbeAudio(CBaseInst* pInst) : CPlayAudio(pInst, nullptr, false) { StartThread(); }
    ~ProbeAudio() override { StopThread(); }
    int32_t CreateRenderer() override
    {
        {
            std::lock_guard<std::mutex> lk(m_mtxRates);
            m_vRates.push_back(m_sOutFormat.m_nSampleRate);
        }
        return CPlayAudio::CreateRenderer();
    }
    std::vector<int> Rates()
    {
        std::lock_guard<std::mutex> lk(m_mtxRates);
        return m_vRates;
    }
    // Plays one frame as the worker would (the worker idles: nothing announced).
    void PlayOne(AVFrame* f)
    {
        std::lock_guard<BVRecursiveMutex> lk(m_mtxWork);
        m_sFrame.m_pFrame = av_frame_clone(f);
        m_sFrame.m_llTime = f->pts;
        PlayFrame(&m_sFrame);
    }
    // A renderer without a device: the test plays it by calling its callback body.
    CAudioRndSdl* IdleRenderer()
    {
        std::lock_guard<BVRecursiveMutex> lk(m_mtxWork);
        delete m_pRender;
        auto* pRnd = new CAudioRndSdl(m_pBaseInst);
        pRnd->Start();
        m_pRender = pRnd;
        return pRnd;
    }
    TDStretch* Stretch() const { return m_pStretch; }
    const BVAudioBlock& LastBlock() const { return m_sBlock; }
    double StoredSpeed() const { return m_dSpeed; }
    // Fills an unopened renderer (it never plays) and queues once more.
    int32_t QueueIntoFullRenderer()
    {
        std::lock_guard<BVRecursiveMutex> lk(m_mtxWork);
        delete m_pRender;
        m_pRender = new CAudioRndSdl(nullptr);
        std::vector<uint8_t> b(4096, 1);
        while (m_pRender->Queue(b.data(), 4096, 0) == BV_OK) {
        }
        m_sBlock.m_pData = b.data();
        m_sBlock.m_nLength = 4096;
        return QueueBlock();
    }

private:
    std::mutex m_mtxRates;
    std::vector<int> m_vRates;
};

AVFrame* SineFrame(int rate, int samples, int64_t pts)
{
    AVFrame* f = av_frame_alloc();
    f->sample_rate = rate;
    f->format = AV_SAMPLE_FMT_S16;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&f->ch_layout, &stereo);
    f->nb_samples = samples;
    av_frame_get_buffer(f, 32);
    auto* s = (int16_t*)f->data[0];
    for (int i = 0; i < samples; ++i)
        s[2 * i] = s[2 * i + 1] = (int16_t)(10000 * std::sin(2 * M_PI * 1000.0 * i / rate));
    f->pts = pts;
    return f;
}

class PlayAudioTest : public ::testing::Test
{
protected:
    PlayAudioTest()
        : m_driver("SDL_AUDIODRIVER", "disk"),
          m_file("SDL_DISKAUDIOFILE", m_dir.File("played.raw")),
          // 4 ms per 4096-sample callback: about 20 times real time
          m_delay("SDL_DISKAUDIODELAY", "4")
    {
        m_inst.SetCallback(&Events::Callback, &m_events);
    }
    ~PlayAudioTest() override { m_inst.SetStatus(BV_STATUS_CLOSING); }

    // Plays a clip at a speed; answers the played PCM without device silence.
    std::vector<int16_t> Play(testclip::Clip& clip, float speed)
    {
        CPlayStatus* st = m_inst.GetPlayStatus();
        st->AddStream(false);
        st->m_fSpeed = speed;
        m_inst.SetStatus(BV_STATUS_PLAYING);
        {
            CPlayAudio player(&m_inst, nullptr);
            testclip::PushConfig(player, clip);
            testclip::PushData(player, clip);
            testclip::PushEnd(player);
            EXPECT_TRUE(WaitFor([&] { return st->m_nCompletedStreams.load() > 0; }, 30000));
            EXPECT_TRUE(WaitFor([&] { return m_events.Count(BV_MSG_COMPLETE) > 0; }, 2000));
            m_llClockAtEnd = m_inst.GetClock()->GetTime();
        }
        return testclip::StripSilence(testkit::ReadFile(m_dir.File("played.raw")));
    }

    testkit::TempDir m_dir;
    EnvVar m_driver, m_file, m_delay;
    Events m_events;  // outlives the instance, whose event thread writes it
    CBaseInst m_inst;
    int64_t m_llClockAtEnd = 0;
};

}  // namespace

TEST(PlayAudioVolumeTest, ScalesBySquareAndSaturates)
{
    const struct {
        int volume;
        int16_t in, out;
    } cases[] = {
        {100, 12345, 12345}, {100, -32768, -32768}, {50, 1001, 250},   {50, -1001, -250}, {0, 30000, 0},
        {200, 20000, 32767}, {200, -20000, -32768}, {150, 10000, 22500}, {200, 8000, 32000},
    };
    for (const auto& c : cases) {
        int16_t s = c.in;
        ApplyVolume(&s, 1, c.volume);
        EXPECT_EQ(s, c.out) << "volume " << c.volume << " sample " << c.in;
    }
}

TEST_F(PlayAudioTest, PlaysAacAsTheToneItIs)
{
    testclip::Clip clip;
    ASSERT_TRUE(testclip::Load(ToneClip(44100, 5), clip));
    std::vector<int16_t> pcm = Play(clip, 1.0f);
    double seconds = pcm.size() / 2 / 44100.0;
    EXPECT_NEAR(seconds, 5.0, 0.1);
    EXPECT_NEAR(testclip::ToneFreq(pcm, 2, 44100), 1000.0, 10.0);
    CPlayStatus* st = m_inst.GetPlayStatus();
    // the clock followed the buffers the device finished
    EXPECT_GE(m_llClockAtEnd, 4800);
    EXPECT_LT(m_llClockAtEnd, 7000);
    EXPECT_NEAR((double)st->m_nAudioTime.load(), 4950.0, 80.0);
    EXPECT_GT(st->m_nAudioOutputs.load(), 0);
    EXPECT_EQ(st->m_nCompletedStreams.load(), 1);
    EXPECT_EQ(st->m_nSampleRate.load(), 44100);
    ASSERT_TRUE(WaitFor([&] { return m_events.Count(BV_MSG_FIRSTFRAME) > 0; }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_events.Count(BV_MSG_COMPLETE), 1);
    EXPECT_GT(m_events.Count(BV_MSG_POSITION), 0);
}

TEST_F(PlayAudioTest, SpeedChangesLengthNotPitch)
{
    testclip::Clip clip;
    ASSERT_TRUE(testclip::Load(ToneClip(44100, 5), clip));
    for (float speed : {2.0f, 0.5f}) {
        SCOPED_TRACE(speed);
        std::vector<int16_t> pcm = Play(clip, speed);
        double seconds = pcm.size() / 2 / 44100.0;
        EXPECT_NEAR(seconds, 5.0 / speed, 0.05 * 5.0 / speed + 0.1);
        EXPECT_NEAR(testclip::ToneFreq(pcm, 2, 44100), 1000.0, 15.0);
        EXPECT_GE(m_llClockAtEnd, 4500);
        m_inst.GetPlayStatus()->Reset(true);
    }
}

TEST_F(PlayAudioTest, SampleRateChangeReplacesTheRenderer)
{
    testclip::Clip a, b;
    ASSERT_TRUE(testclip::Load(ToneClip(44100, 1), a));
    ASSERT_TRUE(testclip::Load(ToneClip(22050, 1), b));
    CPlayStatus* st = m_inst.GetPlayStatus();
    st->AddStream(false);
    m_inst.SetStatus(BV_STATUS_PLAYING);
    ProbeAudio player(&m_inst);
    // both announcements are queued before the first is decoded
    testclip::PushConfig(player, a);
    testclip::PushData(player, a);
    testclip::PushConfig(player, b);
    testclip::PushData(player, b, 1100);
    testclip::PushEnd(player);
    ASSERT_TRUE(WaitFor([&] { return st->m_nCompletedStreams.load() > 0; }, 30000));
    EXPECT_EQ(player.Rates(), std::vector<int>({44100, 22050}));
    EXPECT_EQ(player.GetOutputRate(), 22050);
}

TEST_F(PlayAudioTest, SpeedChangeRebuildsTheStretch)
{
    m_inst.SetStatus(BV_STATUS_PLAYING);
    ProbeAudio player(&m_inst);
    CPlayStatus* st = m_inst.GetPlayStatus();
    AVFrame* f = SineFrame(44100, 1024, 0);
    st->m_fSpeed = 1.5f;
    for (int i = 0; i < 4; ++i)
        player.PlayOne(f);
    ASSERT_NE(player.Stretch(), nullptr);
    EXPECT_FLOAT_EQ(player.Stretch()->getTempo(), 1.5f);
    st->m_fSpeed = 2.0f;
    player.PlayOne(f);
    ASSERT_NE(player.Stretch(), nullptr);
    EXPECT_FLOAT_EQ(player.Stretch()->getTempo(), 2.0f);
    EXPECT_DOUBLE_EQ(player.StoredSpeed(), 2.0);
    // back to 1: the normal path; the old stretch waits for the next change
    st->m_fSpeed = 1.0f;
    player.PlayOne(f);
    ASSERT_NE(player.Stretch(), nullptr);
    EXPECT_FLOAT_EQ(player.Stretch()->getTempo(), 2.0f);
    av_frame_free(&f);
}

TEST_F(PlayAudioTest, ChunkSizeFollowsTheRate)
{
    m_inst.SetStatus(BV_STATUS_PLAYING);
    ProbeAudio player(&m_inst);
    const struct {
        int rate, samples, lastChunk;
    } cases[] = {
        {44100, 1024, 1024},         // one buffer of about 1024 samples per frame
        {22050, 2048, 2048 - 1378},  // at most rate / 16 per chunk: 1378, then the rest
        {8000, 1200, 500},           // 500, 500; the last 200 wait to join the next frame's
    };
    for (const auto& c : cases) {
        AVFrame* f = SineFrame(c.rate, c.samples, 1000);
        player.PlayOne(f);
        EXPECT_EQ(player.LastBlock().m_nLength, c.lastChunk * 4) << c.rate;
        EXPECT_EQ(player.GetOutputRate(), c.rate);
        av_frame_free(&f);
    }
}

// Vorbis short blocks decode to 128-sample frames: queued one by one, the
// renderer's buffers would never hold a device callback and nothing would play.
TEST_F(PlayAudioTest, ShortFramesJoinIntoBlocksTheDeviceCanPlay)
{
    m_inst.SetStatus(BV_STATUS_PLAYING);
    ProbeAudio player(&m_inst);
    for (int i = 0; i < 48; ++i) {
        AVFrame* f = SineFrame(44100, 128, 1000 + i * 128 * 1000 / 44100);
        player.PlayOne(f);
        av_frame_free(&f);
    }
    EXPECT_EQ(player.LastBlock().m_nLength, 512 * 4);
    EXPECT_EQ(player.LastBlock().m_llTime, 1000 + 44 * 128 * 1000 / 44100);
    ASSERT_TRUE(WaitFor([&] { return m_inst.GetClock()->GetTime() >= 1000; }, 5000));
}

// The seek sets the clock once its marks are out, while the worker has not
// reached them yet; a block of the old position the device finishes then
// must not take the clock back.
TEST_F(PlayAudioTest, SoundFromBeforeASeekLeavesTheSeekTimeAlone)
{
    m_inst.SetStatus(BV_STATUS_PLAYING);
    CBaseClock* pClock = m_inst.GetClock();
    for (uint32_t uMark : {BV_PKT_SEEK, BV_PKT_RESETQ}) {
        SCOPED_TRACE(uMark);
        ProbeAudio player(&m_inst);  // nothing announced: its worker never reaches the mark
        CAudioRndSdl* pRnd = player.IdleRenderer();
        std::vector<uint8_t> vBlock(4096, 0), vOut(4096);
        auto QueueFrom = [&](int64_t llTime) {
            // one over the start level: the device plays on after one block
            for (int i = 0; i <= CAudioRndSdl::kStartBuffers; ++i)
                ASSERT_EQ(pRnd->Queue(vBlock.data(), 4096, llTime + i * 23), BV_OK);
        };
        QueueFrom(100);
        pClock->Sync(60000);
        ASSERT_EQ(pRnd->Fill(vOut.data(), 4096), BV_OK);
        EXPECT_LT(pClock->GetTime(), 60000);  // a finished block moves the clock

        BVPacket mark;
        mark.m_uFlags = uMark;
        mark.m_llPts = 4200;
        mark.m_nStreamType = BV_STREAM_AUDIO;
        player.PushPacket(&mark);
        pClock->Sync(4200);
        pRnd->Fill(vOut.data(), 4096);
        pRnd->Fill(vOut.data(), 4096);
        EXPECT_GE(pClock->GetTime(), 4200);

        QueueFrom(4300);
        ASSERT_EQ(pRnd->Fill(vOut.data(), 4096), BV_OK);
        EXPECT_GE(pClock->GetTime(), 4300);
    }
}

namespace {

// A renderer that notes the length of every block it is given.
class RecordingRnd : public CAudioRndSdl
{
public:
    RecordingRnd(CBaseInst* pInst, std::vector<int32_t>* pLengths, std::mutex* pMtx)
        : CAudioRndSdl(pInst), m_pLengths(pLengths), m_pMtx(pMtx) {}
    ~RecordingRnd() override { CloseDevice(); }
    int32_t Queue(const uint8_t* pData, int32_t nLength, int64_t llTime) override
    {
        int32_t r = CAudioRndSdl::Queue(pData, nLength, llTime);
        if (r == BV_OK) {
            std::lock_guard<std::mutex> lk(*m_pMtx);
            m_pLengths->push_back(nLength);
        }
        return r;
    }

private:
    std::vector<int32_t>* m_pLengths;
    std::mutex* m_pMtx;
};

class RecordingAudio : public CPlayAudio
{
public:
    explicit RecordingAudio(CBaseInst* pInst) : CPlayAudio(pInst, nullptr, false) { StartThread(); }
    ~RecordingAudio() override { StopThread(); }
    int32_t CreateRenderer() override
    {
        delete m_pRender;
        m_pRender = new RecordingRnd(m_pBaseInst, &m_vLengths, &m_mtxLengths);
        m_sOutFormat.m_nChannels = 2;
        m_sOutFormat.m_nBitsPerSample = 16;
        m_pRender->Open(&m_sOutFormat);
        m_pRender->Start();
        m_nOutRate = m_sOutFormat.m_nSampleRate;
        return BV_OK;
    }
    std::vector<int32_t> Lengths()
    {
        std::lock_guard<std::mutex> lk(m_mtxLengths);
        return m_vLengths;
    }

private:
    std::mutex m_mtxLengths;  // guards m_vLengths (written on the worker)
    std::vector<int32_t> m_vLengths;
};

}  // namespace

// FLAC frames of 4096 samples at low rates: every block stays within the
// chunk of its rate (rate / 16 up to 44099 Hz) even where short remainders are
// joined with the next frame's output, and all of the sound is queued and played.
TEST_F(PlayAudioTest, JoinedBlocksStayWithinTheChunkOfTheRate)
{
    const struct {
        int rate, maxFrames;
    } cases[] = {
        {6000, 456},  // rate / 16 is too short for the device: the shortest block that plays
        {8000, 500},
        {11025, 689},
        {22050, 1378},
        {48000, 4096},
    };
    CPlayStatus* st = m_inst.GetPlayStatus();
    m_inst.SetStatus(BV_STATUS_PLAYING);
    for (const auto& c : cases) {
        st->Reset(true);
        st->AddStream(false);
        std::string path = testkit::MediaFixture(
            "burst_" + std::to_string(c.rate) + ".flac",
            "-f lavfi -i \"aevalsrc=0.4*sin(440*2*PI*t)*lt(mod(t\\,0.3)\\,0.2):s=" + std::to_string(c.rate) +
                "\" -t 3 -ac 2 -c:a flac -frame_size 4096");
        testclip::Clip clip;
        ASSERT_TRUE(testclip::Load(path, clip)) << c.rate;
        RecordingAudio player(&m_inst);
        testclip::PushConfig(player, clip);
        testclip::PushData(player, clip);
        testclip::PushEnd(player);
        ASSERT_TRUE(WaitFor([&] { return st->m_bAudioComplete.load(); }, 30000)) << c.rate;
        std::vector<int32_t> lengths = player.Lengths();
        int64_t nBytes = 0;
        for (int32_t n : lengths) {
            EXPECT_LE(n, c.maxFrames * 4) << c.rate;
            nBytes += n;
        }
        EXPECT_EQ(nBytes, (int64_t)c.rate * 3 * 4) << c.rate;
    }
}

// No device can be opened: the renderer never takes the queue, and the stage
// ends with an error event instead of waiting for ever.
TEST_F(PlayAudioTest, OutputThatPlaysNothingEndsWithAnError)
{
    EnvVar driver("SDL_AUDIODRIVER", "no-such-driver");
    m_inst.SetStatus(BV_STATUS_PLAYING);
    ProbeAudio player(&m_inst);
    AVFrame* f = SineFrame(44100, 1024, 0);
    for (int i = 0; i < 16; ++i)
        player.PlayOne(f);
    av_frame_free(&f);
    ASSERT_TRUE(WaitFor([&] { return m_events.Count(BV_MSG_NETERROR) > 0; }, 10000));
    EXPECT_EQ(m_events.Count(BV_MSG_NETERROR), 1);
}

TEST_F(PlayAudioTest, AudioWaitsForTheFirstPicture)
{
    testclip::Clip clip;
    ASSERT_TRUE(testclip::Load(ToneClip(44100, 1), clip));
    CPlayStatus* st = m_inst.GetPlayStatus();
    st->AddStream(false);
    st->AddStream(true);
    m_inst.SetStatus(BV_STATUS_PLAYING);
    CPlayAudio player(&m_inst, nullptr);
    testclip::PushConfig(player, clip);
    testclip::PushData(player, clip);
    testclip::PushEnd(player);
    // the announcement and the priming packet before 0 are taken, then it waits
    ASSERT_TRUE(WaitFor([&] { return player.GetReadIndex() == 2; }, 5000)) << player.GetReadIndex();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(player.GetReadIndex(), 2);
    EXPECT_EQ(st->m_nAudioOutputs.load(), 0);
    st->m_nRenderedFrames = 1;
    ASSERT_TRUE(WaitFor([&] { return st->m_nAudioOutputs.load() > 0; }, 10000));
    // positions are the video's to report while it plays
    EXPECT_EQ(m_events.Count(BV_MSG_FIRSTFRAME), 0);
    st->StreamCompleted(true);
    ASSERT_TRUE(WaitFor([&] { return st->m_nCompletedStreams.load() == 2; }, 10000));
}

TEST_F(PlayAudioTest, WriteIntoFullRendererGivesUpWhenStopped)
{
    ProbeAudio player(&m_inst);
    m_inst.SetStatus(BV_STATUS_STOPPED);
    EXPECT_EQ(player.QueueIntoFullRenderer(), BV_ERR_STATE);
    m_inst.SetStatus(BV_STATUS_PAUSED);
    player.SetStop(true);
    EXPECT_EQ(player.QueueIntoFullRenderer(), BV_ERR_STATE);
}

TEST_F(PlayAudioTest, GarbageAndBadAnnouncementsDoNotStopPlayback)
{
    testclip::Clip clip;
    ASSERT_TRUE(testclip::Load(ToneClip(44100, 1), clip));
    CPlayStatus* st = m_inst.GetPlayStatus();
    st->AddStream(false);
    m_inst.SetStatus(BV_STATUS_PLAYING);
    CPlayAudio player(&m_inst, nullptr);
    // an announcement with rate 0 and an oversized configuration: no decoder, no crash
    BVAudioInfo bad = clip.info;
    bad.m_nSampleRate = 0;
    bad.m_nConfigLen = 1 << 30;
    BVPacket cfg;
    cfg.m_uFlags = BV_PKT_CONFIG;
    cfg.m_pExtra = &bad;
    player.OnPacket(&cfg);
    testclip::PushData(player, clip);
    // then the real announcement, random bytes (more than a decoder may take
    // without a frame: one error event), and the real packets
    testclip::PushConfig(player, clip);
    std::vector<uint8_t> junk(400);
    uint32_t x = 12345;
    for (int i = 0; i < 200; ++i) {
        for (auto& c : junk)
            c = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
        BVPacket p;
        p.m_pData = junk.data();
        p.m_nLength = (int32_t)junk.size();
        p.m_llPts = i;
        player.OnPacket(&p);
    }
    testclip::PushData(player, clip, 0);
    testclip::PushEnd(player);
    ASSERT_TRUE(WaitFor([&] { return st->m_nCompletedStreams.load() > 0; }, 30000));
    EXPECT_GT(st->m_nAudioOutputs.load(), 0);
    EXPECT_NEAR((double)st->m_nAudioTime.load(), 950.0, 80.0);
    ASSERT_TRUE(WaitFor([&] { return m_events.Count(BV_MSG_NETERROR) > 0; }, 2000));
    EXPECT_EQ(m_events.Count(BV_MSG_NETERROR), 1);
}
