// SDL renderer: queue limits, buffer reuse, the callback's start threshold,
// drain, pause, clock sync, and device ownership (dummy driver).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/audio/CAudioRndSdl.h"
#include "foundation/CBaseClock.h"

namespace {

// Tests the renderer's queue mostly without a sound device: blocks are queued and Fill is called
// by hand in place of the audio callback. This makes it exact which bytes are played, when a
// buffer counts as finished and when the clock moves. The probe opens up the protected buffer
// lists for the size checks. Fill needs a started renderer, and either enough queued buffers or
// drain mode, before it plays anything. The last two tests open real SDL devices to check who owns
// them and what a failed open leaves usable.
class Probe : public CAudioRndSdl
{
public:
    Probe() : CAudioRndSdl(nullptr) {}
    ~Probe() override { CloseDevice(); }
    std::vector<int32_t> FreeCapacities()
    {
        // The list is read under the renderer's own mutex, as an audio callback could be changing
        // it.
        std::lock_guard<BVMutex> lk(m_mtxList);
        std::vector<int32_t> v;
        for (const Buffer* b : m_lFree)
            v.push_back(b->m_nCapacity);
        return v;
    }
    int32_t LastQueuedCapacity()
    {
        std::lock_guard<BVMutex> lk(m_mtxList);
        // An empty queue gives -1, which no real capacity can equal.
        return m_lQueued.empty() ? -1 : m_lQueued.back()->m_nCapacity;
    }
};

std::vector<uint8_t> Block(size_t n, uint8_t v)
{
    return std::vector<uint8_t>(n, v);
}

BVAudioInfo Stereo(int rate)
{
    BVAudioInfo f;
    f.m_nSampleRate = rate;
    f.m_nChannels = 2;
    f.m_nBitsPerSample = 16;
    return f;
}

// A started renderer without a device whose callback the test calls itself.
class AudioRndFillTest : public ::testing::Test
{
protected:
    // Open is never called, so no device thread competes with the test for the queue. Start is
    // still needed because a new renderer is paused.
    void SetUp() override
    {
        r.m_pClock = &clock;
        r.Start();
    }
    Probe r;
    CBaseClock clock;
};

}  // namespace

TEST(AudioRndSdlTest, QueueTakesElevenBuffersAndCanWriteStopsAtTen)
{
    Probe r;
    // The buffers are set aside beforehand, so the loop tests the limits and not allocation.
    r.Reserve(CAudioRndSdl::kStartBuffers);
    auto b = Block(4096, 1);
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(r.Queue(b.data(), 4096, i), 0);
    // Nine queued buffers still allow a write; the tenth turns the answer to BV_ERR_AGAIN.
    EXPECT_EQ(r.CanWrite(), 0);
    ASSERT_EQ(r.Queue(b.data(), 4096, 9), 0);
    EXPECT_EQ(r.CanWrite(), BV_ERR_AGAIN);
    EXPECT_EQ(r.Queue(b.data(), 4096, 10), 0);  // the 11th still fits
    BVAudioBlock blk{b.data(), 4096, 11};
    // Write respects the limit that Queue let the eleventh buffer pass, and the refused block
    // leaves the count at 11.
    EXPECT_EQ(r.Write(&blk), BV_ERR_AGAIN);
    EXPECT_EQ(r.GetQueued(), 11);
    r.Flush();
    EXPECT_EQ(r.GetQueued(), 0);
    // Nothing was ever passed to Fill, so queueing and flushing alone do not count as playing.
    EXPECT_FALSE(r.HasPlayed());
}

TEST(AudioRndSdlTest, BufferSizes)
{
    Probe r;
    auto big = Block(6000, 2);
    // no free buffer: a new one of exactly the block's size
    ASSERT_EQ(r.Queue(big.data(), 6000, 0), 0);
    // New buffers are never smaller than 4096 bytes: 6000 stays 6000, while the 100-byte block
    // further down gets 4096.
    EXPECT_EQ(r.LastQueuedCapacity(), 6000);
    r.Reserve(1);
    EXPECT_EQ(r.FreeCapacities(), std::vector<int32_t>({4096}));
    ASSERT_EQ(r.Queue(big.data(), 5000, 0), 0);  // the free one grows to fit
    EXPECT_EQ(r.LastQueuedCapacity(), 5000);
    r.Flush();
    ASSERT_EQ(r.Queue(big.data(), 100, 0), 0);  // and is reused without shrinking
    EXPECT_EQ(r.LastQueuedCapacity(), 5000);
    ASSERT_EQ(r.Queue(big.data(), 100, 0), 0);  // a fresh small one is 4096
    EXPECT_EQ(r.LastQueuedCapacity(), 4096);
}

TEST_F(AudioRndFillTest, PlaybackStartsAtTenBuffersAndSyncsTheClock)
{
    // Block i is filled with the value i + 1 and timed 1000 + i * 100, so each output byte and
    // clock value names its buffer.
    for (int i = 0; i < 9; ++i) {
        auto b = Block(4096, uint8_t(i + 1));
        r.Queue(b.data(), 4096, 1000 + i * 100);
    }
    // The 0xEE filler shows that Fill really writes silence when it has nothing to play.
    std::vector<uint8_t> dev(4096, 0xEE);
    EXPECT_EQ(r.Fill(dev.data(), 4096), BV_ERR_AGAIN);
    EXPECT_EQ(dev, std::vector<uint8_t>(4096, 0));
    EXPECT_EQ(clock.GetTime(), 0);
    EXPECT_EQ(r.GetQueued(), 9);
    EXPECT_FALSE(r.HasPlayed());

    auto b = Block(4096, 10);
    r.Queue(b.data(), 4096, 1900);
    // The tenth buffer reaches the threshold. The clock stays at 0 because it is set when a buffer
    // ends, not when it begins.
    EXPECT_EQ(r.Fill(dev.data(), 2048), 0);  // half a buffer: no buffer finished yet
    EXPECT_EQ(dev[0], 1);
    EXPECT_EQ(clock.GetTime(), 0);
    EXPECT_TRUE(r.HasPlayed());
    // The first 2048 bytes finish buffer one, which sets the clock to its time of 1000 and leaves
    // nine of ten queued. The other 2048 come from buffer two.
    EXPECT_EQ(r.Fill(dev.data(), 4096), 0);  // the rest of the first and half the second
    EXPECT_EQ(dev[0], 1);
    EXPECT_EQ(dev[2047], 1);
    EXPECT_EQ(dev[2048], 2);
    EXPECT_EQ(clock.GetTime(), 1000);
    EXPECT_EQ(r.GetQueued(), 9);
}

TEST_F(AudioRndFillTest, DrainPlaysTheTailThenSilence)
{
    auto a = Block(1000, 7), b = Block(600, 8);
    r.Queue(a.data(), 1000, 4000);
    r.Queue(b.data(), 600, 4023);
    std::vector<uint8_t> dev(4096, 0xEE);
    EXPECT_EQ(r.Fill(dev.data(), 4096), BV_ERR_AGAIN);  // below the threshold
    // Drain mode lifts the threshold, so two short buffers are enough to play.
    r.SetDrain(true);
    EXPECT_EQ(r.Fill(dev.data(), 4096), 0);
    EXPECT_EQ(dev[999], 7);
    EXPECT_EQ(dev[1000], 8);
    EXPECT_EQ(dev[1599], 8);
    // The blocks cover 1000 + 600 = 1600 bytes, and the remaining 2496 must be silence, not old
    // filler.
    for (size_t i = 1600; i < dev.size(); ++i)
        ASSERT_EQ(dev[i], 0) << i;
    // Both buffers ended within this one call, so the clock holds the time of the later one.
    EXPECT_EQ(clock.GetTime(), 4023);
    EXPECT_EQ(r.GetQueued(), 0);
}

TEST(AudioRndSdlTest, PauseKeepsTheQueue)
{
    Probe r;
    // With drain on, the threshold cannot be the cause of a refusal, so BV_ERR_AGAIN below can
    // only come from the pause.
    r.SetDrain(true);
    auto a = Block(4096, 3);
    r.Queue(a.data(), 4096, 0);
    r.Queue(a.data(), 4096, 0);
    std::vector<uint8_t> dev(2048, 0xEE);
    EXPECT_EQ(r.Fill(dev.data(), 2048), BV_ERR_AGAIN);  // paused since construction
    EXPECT_EQ(dev[0], 0);
    r.Start();
    EXPECT_EQ(r.Fill(dev.data(), 2048), 0);
    EXPECT_EQ(dev[0], 3);
    r.Pause();
    EXPECT_EQ(r.Fill(dev.data(), 2048), BV_ERR_AGAIN);
    // Half of the first buffer was played before the pause. It stays queued with its position, and
    // the paused Fill uses up nothing.
    EXPECT_EQ(r.GetQueued(), 2);
    r.Start();
    EXPECT_EQ(r.Fill(dev.data(), 2048), 0);
    EXPECT_EQ(r.GetQueued(), 1);  // the first buffer ended where it stopped
}

TEST(AudioRndSdlTest, NewestRendererOwnsTheDevice)
{
    BVAudioInfo f = Stereo(44100);
    // Allocated on the heap so that it can be deleted while b is still playing.
    auto* a = new CAudioRndSdl(nullptr);
    ASSERT_EQ(a->Open(&f), 0);
    SDL_AudioDeviceID devA = a->GetDevice();
    EXPECT_NE(devA, 0u);
    // Open alone leaves the renderer running; no Start is needed.
    EXPECT_FALSE(a->IsPaused());
    CAudioRndSdl b(nullptr);
    ASSERT_EQ(b.Open(&f), 0);
    EXPECT_EQ(a->GetDevice(), 0u);  // opening b closed a's device
    SDL_AudioDeviceID devB = b.GetDevice();
    EXPECT_NE(devB, 0u);
    delete a;  // closes nothing of b's
    // The older renderer lost its device when b opened, so its destructor must leave b's device
    // alone.
    EXPECT_EQ(b.GetDevice(), devB);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(devB), SDL_AUDIO_PLAYING);
    EXPECT_EQ(b.ChangeFormat(&f), BV_ERR_NOTHANDLED);
    EXPECT_EQ(b.GetFormat()->m_nSampleRate, 44100);
}

TEST(AudioRndSdlTest, UnusableDriverFailsOpenButQueues)
{
    const char* old = getenv("SDL_AUDIODRIVER");
    // The value is copied before setenv, which may invalidate the pointer from getenv.
    std::string saved = old ? old : "";
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    {
        // The inner block destroys the renderer before the driver variable is restored.
        CAudioRndSdl r(nullptr);
        BVAudioInfo f = Stereo(48000);
        EXPECT_EQ(r.Open(&f), -1);
        EXPECT_EQ(r.GetDevice(), 0u);
        auto a = Block(100, 1);
        // Queueing needs no device, so a caller can go on handing over blocks after a failed Open.
        EXPECT_EQ(r.Queue(a.data(), 100, 0), 0);
    }
    if (old)
        setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
}
