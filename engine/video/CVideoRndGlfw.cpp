/*
 * Ties the OpenGL renderer to the host's window. Init must come before Render, since it makes the
 * context current and loads the GL functions the base setup calls.
 */
#include "engine/video/CVideoRndGlfw.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "foundation/BVLog.h"
#include "foundation/CBaseInst.h"

CVideoRndGlfw::CVideoRndGlfw(CBaseInst* pInst) : CVideoRndOgl(pInst)
{
    SetName("CVideoRndGlfw");
    if (pInst != nullptr)
        m_pWindow = (GLFWwindow*)pInst->m_pWindow;
}

CVideoRndGlfw::~CVideoRndGlfw()
{
    // The base destructor frees no GL objects, so it happens here, while the context must still be
    // current.
    Release();
}

int32_t CVideoRndGlfw::Init(const BVVideoOut* pOut)
{
    if (m_pWindow == nullptr) {
        BVLOGW("It has no window to render into!");
        return BV_ERR_STATE;
    }
    glfwMakeContextCurrent(m_pWindow);
    glewExperimental = GL_TRUE;
    GLenum nErr = glewInit();
    // GLEW 2.2 answers "no GLX display" under EGL-only contexts though the entry points load
    if (nErr != GLEW_OK && nErr != GLEW_ERROR_NO_GLX_DISPLAY) {
        BVLOGW("It init glew failed: %d", int(nErr));
        return BV_ERR_FAILED;
    }
    return CVideoRndOgl::Init(pOut);
}

int32_t CVideoRndGlfw::Render(BVFrame* pFrame, int32_t nHint)
{
    return CVideoRndOgl::Render(pFrame, nHint);
}

void CVideoRndGlfw::Release()
{
    ReleaseGl();
}
