// CoreAudio-style renderer over its own SDL float device: the float samples
// that reach the device, the clock against what was buffered before a write,
// devices that belong to each renderer, and bad formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/audio/CAudioRndMac.h"
#include "engine/audio/CAudioRndSdl.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseClock.h"
#include "platform/CAudioUnitRnd.h"
#include "tests/engine/AudioClip.h"
#include "tests/engine/VideoTestKit.h"
#include "tests/kit/TestKit.h"

namespace {

using ScopedEnv = testclip::EnvVar;

BVAudioInfo Format(int rate, int channels) { return testclip::Info(BV_CODEC_AAC, rate, channels); }

using testkit::WaitFor;

}  // namespace

TEST(AudioRndMac, DeviceGetsTheSamplesAsFloats)
{
    testkit::TempDir dir;
    std::string raw = dir.File("played.raw");
    std::vector<int16_t> pcm;
    {
        ScopedEnv driver("SDL_AUDIODRIVER", "disk");
        ScopedEnv file("SDL_DISKAUDIOFILE", raw);
        // the device drains at the pace of real time (1024 frames per 21 ms), as a sound card
        // does; one much faster would outrun any writer the machine's load holds back
        ScopedEnv delay("SDL_DISKAUDIODELAY", "21");
        CAudioRndMac rnd(nullptr);
        BVAudioInfo fmt = Format(48000, 2);
        ASSERT_EQ(rnd.Open(&fmt), BV_OK);
        ASSERT_EQ(rnd.Start(), BV_OK);
        // more than the unit's buffer in one block: it goes in by pieces
        for (int i = 0; i < 48000; ++i)
            pcm.push_back(int16_t((i % 200) * 300 - 30000));
        pcm.push_back(-32768);
        pcm.push_back(32767);
        BVAudioBlock b;
        b.m_pData = reinterpret_cast<uint8_t*>(pcm.data());
        b.m_nLength = int32_t(pcm.size() * 2);
        ASSERT_EQ(rnd.Write(&b), BV_OK);
        EXPECT_EQ(rnd.GetQueued(), 1);
        EXPECT_EQ(rnd.CanWrite(), BV_OK);
        // the end of the stream: a last piece shorter than a device buffer plays too
        ASSERT_EQ(rnd.SetDrain(true), BV_OK);
        ASSERT_TRUE(WaitFor([&] { return rnd.GetUnit()->DataSize() == 0; }, 20000));
        EXPECT_TRUE(rnd.HasPlayed());
    }
    std::string data = testkit::ReadFile(raw);
    std::vector<float> played(data.size() / 4);
    std::memcpy(played.data(), data.data(), played.size() * 4);
    size_t start = 0;
    while (start < played.size() && played[start] == 0.0f)
        ++start;
    ASSERT_GE(played.size() - start, pcm.size() - 1);
    // the first sample, -30000, is not silence; every one is s / 32768
    size_t bad = 0;
    for (size_t i = 0; i < pcm.size(); ++i)
        bad += played[start + i] != float(pcm[i]) / 32768.0f;
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(played[start + pcm.size() - 2], -1.0f);
}

TEST(AudioRndMac, ClockSubtractsWhatWasBufferedBeforeTheWrite)
{
    videokit::FakeTicks ticks;
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    testkit::TempDir dir;
    ScopedEnv file("SDL_DISKAUDIOFILE", dir.File("played.raw"));
    ScopedEnv delay("SDL_DISKAUDIODELAY", "50");
    CBaseClock clock(nullptr);
    CAudioRndMac rnd(nullptr);
    rnd.m_pClock = &clock;
    BVAudioInfo fmt = Format(48000, 2);
    ASSERT_EQ(rnd.Open(&fmt), BV_OK);
    // 100 ms of stereo: 19200 bytes of 16-bit samples, 38400 bytes of floats
    std::vector<int16_t> block(9600, 1000);
    BVAudioBlock b;
    b.m_pData = reinterpret_cast<uint8_t*>(block.data());
    b.m_nLength = int32_t(block.size() * 2);
    // not rendering yet: the clock is the block's own time
    b.m_llTime = 500;
    ASSERT_EQ(rnd.Write(&b), BV_OK);
    EXPECT_EQ(clock.GetTime(), 500);
    // rendering (from an empty buffer): the first block plays next
    ASSERT_EQ(rnd.Start(), BV_OK);
    ASSERT_TRUE(WaitFor([&] { return rnd.GetUnit()->Status() == 1; }, 5000));
    b.m_llTime = 1000;
    ASSERT_EQ(rnd.Write(&b), BV_OK);
    int64_t first = clock.GetTime();
    b.m_llTime = 2000;
    ASSERT_EQ(rnd.Write(&b), BV_OK);
    int64_t second = clock.GetTime();
    int64_t afterMs = rnd.GetUnit()->DataSize() / 384;
    // 100 ms were ahead of the second block, less what the device took meanwhile
    EXPECT_LE(first, 1000);
    EXPECT_GE(first, 900);
    EXPECT_GE(second, 1900);
    EXPECT_LE(second, 2000 - (afterMs - 100));
    EXPECT_LE(afterMs, 200);
}

TEST(AudioRndMac, EachRendererOwnsItsDevice)
{
    BVAudioInfo fmt = Format(44100, 2);
    CAudioRndMac a(nullptr);
    ASSERT_EQ(a.Open(&fmt), BV_OK);
    SDL_AudioDeviceID devA = a.GetUnit()->GetDevice();
    EXPECT_NE(devA, 0u);
    {
        // the dummy driver has one device: a second renderer fails cleanly
        CAudioRndMac b(nullptr);
        BVAudioInfo mono = Format(22050, 1);
        EXPECT_EQ(b.Open(&mono), BV_ERR_FAILED);
        CAudioRndSdl sdl(nullptr);
        EXPECT_EQ(sdl.Open(&fmt), -1);
    }
    // the others' ends leave this device and SDL's audio running
    EXPECT_EQ(SDL_GetAudioDeviceStatus(devA), SDL_AUDIO_PAUSED);
    EXPECT_EQ(a.Start(), BV_OK);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(devA), SDL_AUDIO_PLAYING);
    EXPECT_EQ(a.Pause(), BV_OK);
    EXPECT_EQ(a.GetUnit()->Status(), -1);
    EXPECT_EQ(a.Flush(), BV_OK);
}

TEST(AudioRndMac, BadFormatsAndBlocks)
{
    struct Case
    {
        const char* name;
        int rate, channels;
        int32_t result;
    } cases[] = {
        {"no rate", 0, 2, BV_ERR_BADARG},
        {"no channels", 48000, 0, BV_ERR_BADARG},
        {"negative rate", -8000, 2, BV_ERR_BADARG},
        {"too many channels", 48000, 9, BV_ERR_FAILED},
    };
    for (auto& c : cases) {
        CAudioRndMac rnd(nullptr);
        BVAudioInfo fmt = Format(c.rate, c.channels);
        EXPECT_EQ(rnd.Open(&fmt), c.result) << c.name;
    }
    CAudioRndMac rnd(nullptr);
    EXPECT_EQ(rnd.Open(nullptr), BV_ERR_BADARG);
    int16_t s[4] = {1, 2, 3, 4};
    BVAudioBlock b;
    b.m_pData = reinterpret_cast<uint8_t*>(s);
    b.m_nLength = 8;
    EXPECT_EQ(rnd.Write(&b), BV_ERR_STATE);  // never opened
    EXPECT_EQ(rnd.Write(nullptr), BV_ERR_BADARG);
    // a stopped unit whose buffer is full gives up instead of waiting
    BVAudioInfo fmt = Format(48000, 2);
    ASSERT_EQ(rnd.Open(&fmt), BV_OK);
    std::vector<int16_t> big(CAudioUnitRnd::kBufferBytes / 4, 7);
    b.m_pData = reinterpret_cast<uint8_t*>(big.data());
    b.m_nLength = int32_t(big.size() * 2);
    EXPECT_EQ(rnd.Write(&b), BV_OK);
    EXPECT_EQ(rnd.Write(&b), BV_ERR_FAILED);
}
