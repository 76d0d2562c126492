// A hidden GL 3.3 core window with a main view, a context and the drawing
// layer over it, the shipped font in the documents folder, pixel read-back
// from the window picture (before Present) and PNG dumps into the build tree.
#pragma once

#include "gui/core/CViewMainBase.h"
#include "gui/draw/CViewDraw.h"
#include "tests/gui/GuiTestKit.h"

#include <memory>
#include <string>
#include <vector>

struct GLFWwindow;

namespace guikit {

struct Pixel
{
    int r = 0, g = 0, b = 0, a = 0;
};

class DrawEnv
{
public:
    // bFont: copy the shipped font into the documents folder first.
    DrawEnv(int nWidth, int nHeight, bool bFont = true);
    ~DrawEnv();
    bool Ok() const { return m_pDraw != nullptr; }
    CViewDraw& Draw() { return *m_pDraw; }
    CViewInst* Inst() { return m_pMain->m_pInst; }
    InstEnv& Env() { return m_env; }
    // BeginFrame on the window picture, cleared to transparent black.
    void Begin();
    // A pixel of the current target in view coordinates (origin top-left).
    Pixel At(int nX, int nY);
    // The whole current target, rows top first, dumped as build/screenshots/draw_<name>.png.
    void Dump(const std::string& strName);
    // The shipped font beside the program.
    static std::string FontPath();

    int m_nWidth, m_nHeight;

private:
    InstEnv m_env;
    GLFWwindow* m_pWindow = nullptr;
    std::unique_ptr<CViewMainBase> m_pMain;
    std::unique_ptr<CViewDraw> m_pDraw;
};

// The drawing layer's window picture (what the frame presents), rows top first.
std::vector<uint8_t> ReadWindowPicture(CViewDraw* pDraw, int nWidth, int nHeight);

// Tolerant colour comparison (Mesa's edges vary).
bool Near(const Pixel& p, int r, int g, int b, int a, int nTol = 12);

}  // namespace guikit
