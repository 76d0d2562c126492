// What the window host needs of the window system: one window with a GL
// context, its monitors, events and closing. The GLFW backend is the only one.
#pragma once

#include "app/window/BVWindowPlace.h"

#include <cstdint>
#include <string>
#include <vector>

// What the window system reports, on the thread that polls its events.
class IBVWindowEvents
{
public:
    virtual ~IBVWindowEvents() = default;
    virtual int32_t onGlfwKey(int32_t nKey, int32_t nScanCode, int32_t nAction, int32_t nMods) = 0;
    virtual int32_t onGlfwChar(uint32_t nCode) = 0;
    virtual int32_t onGlfwSize(int32_t nWidth, int32_t nHeight) = 0;
    virtual int32_t onGlfwPos(int32_t nX, int32_t nY) = 0;
    virtual int32_t onGlfwMaximize(int32_t nFlag) = 0;
    virtual int32_t onGlfwMouseButton(int32_t nButton, int32_t nAction, int32_t nMods) = 0;
    virtual int32_t onGlfwCursorPos(double dX, double dY) = 0;
    virtual int32_t onGlfwScroll(double dX, double dY) = 0;
    virtual int32_t onGlfwRefresh() = 0;
    virtual int32_t onGlfwContentScale(float fX, float fY) = 0;
    virtual int32_t onGlfwDrop(int32_t nCount, const char** ppPaths) = 0;
};

// Cursor shapes of the window.
enum BVCursor
{
    BV_CURSOR_BLANK = 0,
    BV_CURSOR_ARROW = 1,
    BV_CURSOR_HOR = 2,
    BV_CURSOR_VER = 3,
    BV_CURSOR_TB = 4,   // top-left to bottom-right
    BV_CURSOR_BT = 5,   // bottom-left to top-right
    BV_CURSOR_COUNT = 6,
};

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
    // Null: events are dropped. Set after CreateWindow.
    virtual void SetEvents(IBVWindowEvents* pEvents) = 0;
    // Window points, relative to the content area.
    virtual void GetCursorPos(double* pX, double* pY) = 0;
    virtual void Iconify() = 0;
    virtual void Maximize() = 0;
    virtual void Restore() = 0;
    virtual bool IsIconified() = 0;
    virtual bool IsMaximized() = 0;
    virtual bool IsFocused() = 0;
    virtual void SetCursor(BVCursor nShape) = 0;
    // The shape's picture from now on: straight (not premultiplied) RGBA, rows top
    // first, the hot spot at the centre. A shape without a picture is the system's.
    virtual void SetCursorImage(BVCursor nShape, int32_t nWidth, int32_t nHeight, const uint8_t* pRgba) = 0;
    // UTF-8 text of the system clipboard; empty when it holds none.
    virtual std::string GetClipboard() = 0;
    virtual void SetClipboard(const char* szText) = 0;
};

// The GLFW backend.
IBVWindowSys* BVNewGlfwWindowSys();
