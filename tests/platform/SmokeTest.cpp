// platform's outside libraries: libavcodec decoders and SDL audio on the dummy driver.
#include <SDL.h>
#include <gtest/gtest.h>
extern "C" {
#include <libavcodec/avcodec.h>
}

// Needs no sound hardware when SDL runs on its dummy driver.
TEST(PlatformSmoke, DecodersAndSdlAudio)
{
    EXPECT_NE(avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
    EXPECT_NE(avcodec_find_decoder(AV_CODEC_ID_HEVC), nullptr);

    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    SDL_AudioSpec want{}, have{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    // The last argument allows no changes to the format, so SDL converts if the device differs and
    // have must report the requested 48000 Hz. Device id 0 means failure.
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    ASSERT_NE(dev, 0u) << SDL_GetError();
    EXPECT_EQ(have.freq, 48000);
    SDL_CloseAudioDevice(dev);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
