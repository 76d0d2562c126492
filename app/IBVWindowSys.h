// What the window host needs of the window system: one window with a GL
// context, its monitors, events and closing. The GLFW backend is the only one.
#pragma once

#include "app/BVWindowPlace.h"

#include <cstdint>
#include <string>
#include <vector>

class IBVWindowSys
{
public:
    virtual ~IBVWindowSys() = default;

    // False when the window system cannot start.
    virtual bool Init() = 0;
    virtual void Terminate() = 0;
    // Monitor work areas and content scales; the primary one first.
    virtual std::vector<BVMonitor> Monitors() = 0;
    // A decorated, resizable window with an OpenGL 3.3 core context made
    // current; null on failure. The handle is what the drawing layer presents to.
    virtual void* CreateWindow(int32_t nWidth, int32_t nHeight, const char* szTitle) = 0;
    virtual void DestroyWindow() = 0;
    virtual void SetTitle(const char* szTitle) = 0;
    virtual void GetPos(int32_t* pX, int32_t* pY) = 0;
    virtual void GetSize(int32_t* pW, int32_t* pH) = 0;
    virtual void SetPos(int32_t nX, int32_t nY) = 0;
    virtual void SetSize(int32_t nW, int32_t nH) = 0;
    virtual void PollEvents() = 0;
    virtual bool ShouldClose() = 0;
    virtual void RequestClose() = 0;
};

// The GLFW backend.
IBVWindowSys* BVNewGlfwWindowSys();
