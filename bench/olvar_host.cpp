// Host program for trying and measuring the engine: does what the
// application's main loop does. Creates the engine through its C table, tells
// it that the host drives rendering, opens the URL or file given on the
// command line in a GLFW window, asks for a render every 15 ms, plays on the
// format event and prints every event it receives.
//   olvar_host URL [seconds]
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "engine/player/BVEngnOps.h"
#include "foundation/BVUtilTime.h"

namespace {

BVEngnOps g_ops{};
bool g_bDone = false;
const int32_t kFrameMs = 15;

int32_t OnEvent(void* /*pUser*/, uint32_t nId, int32_t nA, int64_t nB, void* pPtr)
{
    if (nId == BV_MSG_RENDEREND)
        return 0;
    if (nId == BV_MSG_LOGLINE) {
        if (getenv("OLVAR_HOST_LOG") != nullptr && pPtr != nullptr)
            printf("log  %s\n", static_cast<const char*>(pPtr));
        return 0;
    }
    printf("%8d event 0x%08X a=%d b=%" PRId64 "\n", GetTickMs(), nId, nA, nB);
    fflush(stdout);
    if (nId == BV_MSG_FORMAT)
        g_ops.BVEngn_Play(g_ops.hPlayer);
    if (nId == BV_MSG_COMPLETE || nId == BV_MSG_OPENFAIL)
        g_bDone = true;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s URL [seconds]\n", argv[0]);
        return 2;
    }
    int32_t nLimitMs = argc > 2 ? atoi(argv[2]) * 1000 : 0;
    if (glfwInit() != GLFW_TRUE) {
        fprintf(stderr, "no display\n");
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* pWindow = glfwCreateWindow(960, 540, "olvar host", nullptr, nullptr);
    if (pWindow == nullptr) {
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(pWindow);
    glewExperimental = GL_TRUE;
    glewInit();

    BVEngnOps_Create(&g_ops);
    CPlayerMain* h = g_ops.hPlayer;
    g_ops.BVEngn_SetCallback(h, &OnEvent, nullptr);
    g_ops.BVEngn_SetParam(h, BV_PARAM_HOSTRENDER, 1, 0, nullptr);
    g_ops.BVEngn_Init(h, pWindow, 0, 960, 540, 1);
    int32_t nStart = GetTickMs();
    printf("%8d open %s\n", nStart, argv[1]);
    g_ops.BVEngn_Open(h, argv[1], 0, 0);

    int32_t nLastFrame = 0;
    while (!glfwWindowShouldClose(pWindow) && !g_bDone) {
        if (nLimitMs > 0 && TickSince(nStart) > nLimitMs)
            break;
        glfwPollEvents();
        if (TickSince(nLastFrame) > kFrameMs - 1) {
            nLastFrame = GetTickMs();
            g_ops.BVEngn_SetParam(h, BV_PARAM_RENDER, 0, 0, nullptr);
            glfwSwapBuffers(pWindow);
        }
        SleepMs(1);
    }
    printf("%8d end after %d ms, position %" PRId64 "\n", GetTickMs(), TickSince(nStart),
           g_ops.BVEngn_GetPos(h));
    BVEngnOps_Release(&g_ops);
    glfwDestroyWindow(pWindow);
    glfwTerminate();
    return 0;
}
