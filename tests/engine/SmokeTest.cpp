// engine's outside libraries: a hidden GLFW 3.3 core window with GLEW, SDL audio, libyuv, ffmpeg CLI fixtures.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <libyuv.h>

#include <vector>

#include "tests/kit/TestKit.h"

// Checks that the outside libraries start and give known results on small inputs. The first test
// opens an invisible OpenGL 3.3 core window, clears it and reads a pixel back. The second opens an
// audio device, rotates a tiny picture and has a short video encoded. The two tests share no
// state.
TEST(EngineSmoke, HiddenCoreProfileWindow)
{
    REQUIRE_DISPLAY();
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* win = glfwCreateWindow(64, 64, "smoke", nullptr, nullptr);
    ASSERT_NE(win, nullptr);
    glfwMakeContextCurrent(win);
    // Must be set before glewInit: a core profile lacks the old extension string, and without this
    // flag GLEW can leave entry points unloaded.
    glewExperimental = GL_TRUE;
    EXPECT_EQ(glewInit(), GLEW_OK);
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    EXPECT_GE(major, 3);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char px[4] = {0};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    glfwDestroyWindow(win);
    glfwTerminate();
}

TEST(EngineSmoke, SdlAudioYuvAndFixtures)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    SDL_AudioSpec want{}, have{};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    // A null name with capture 0 asks for the default playback device; 0 is the failure value, as
    // valid ids start above it.
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    EXPECT_NE(dev, 0u) << SDL_GetError();
    SDL_CloseAudioDevice(dev);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);

    // rotate a 4x2 I420 picture by 90 degrees
    std::vector<uint8_t> y(8), u(2, 128), v(2, 128), ry(8), ru(2), rv(2);
    for (int i = 0; i < 8; ++i)
        y[i] = uint8_t(i);
    ASSERT_EQ(libyuv::I420Rotate(y.data(), 4, u.data(), 2, v.data(), 2, ry.data(), 2, ru.data(), 1, rv.data(), 1, 4, 2,
                                 libyuv::kRotate90),
              0);
    // The rows are 0 1 2 3 and 4 5 6 7. Turned clockwise, the left column read upwards becomes the
    // top row, 4 0.
    EXPECT_EQ(ry[0], 4);
    EXPECT_EQ(ry[1], 0);

    std::string mp4 = testkit::MediaFixture(
        "smoke.mp4", testkit::StdSource(1) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -movflags +faststart");
    ASSERT_FALSE(mp4.empty());
    EXPECT_GT(testkit::ReadFile(mp4).size(), 1000u);
}
