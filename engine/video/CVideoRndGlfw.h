// The OpenGL renderer bound to the host's GLFW window.
#pragma once

#include "engine/video/CVideoRndOgl.h"

struct GLFWwindow;

class CVideoRndGlfw : public CVideoRndOgl
{
public:
    explicit CVideoRndGlfw(CBaseInst* pInst);
    ~CVideoRndGlfw() override;

    // Makes the window's context current on the calling thread, then sets up GL.
    int32_t Init(const BVVideoOut* pOut) override;
    int32_t Render(BVFrame* pFrame, int32_t nHint) override;
    virtual void Release();

private:
    GLFWwindow* m_pWindow = nullptr;
};
