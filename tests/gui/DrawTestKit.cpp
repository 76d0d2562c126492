/*
 * Opens an invisible GL window, puts a main view and drawing layer on it, and reads drawn pixels
 * back with rows turned top first. The constructor works in stages and returns at the first that
 * fails, so m_pDraw stays set only if InitGL left a nonzero m_nProgram. Begin, At and Dump use
 * that pointer unchecked, so a test must see Ok() first. At and Dump read whichever framebuffer is
 * bound, while ReadWindowPicture binds the drawing layer's own.
 */
#include "tests/gui/DrawTestKit.h"

#include "gui/core/CViewInst.h"
#include "tests/kit/PngWriter.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdlib>

namespace guikit {

std::string DrawEnv::FontPath()
{
    return testkit::BinaryDir() + "/app/resources/hanzi.ttf";
}

DrawEnv::DrawEnv(int nWidth, int nHeight, bool bFont) : m_nWidth(nWidth), m_nHeight(nHeight)
{
    if (bFont)
        testkit::WriteFile(m_env.Docs() + "hanzi.ttf", testkit::ReadFile(FontPath()));
    // glfwInit returns GLFW_TRUE at once if GLFW is already running, which later objects count on
    // because the destructor never terminates it.
    if (!testkit::HaveDisplay() || glfwInit() != GLFW_TRUE)
        return;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    // Not forward-compatible: wide lines stay available.
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_FALSE);
    m_pWindow = glfwCreateWindow(nWidth, nHeight, "draw test", nullptr, nullptr);
    if (m_pWindow == nullptr)
        return;
    glfwMakeContextCurrent(m_pWindow);
    // Makes GLEW look up entry points without relying on the extension string, which a core
    // profile no longer offers; glewInit needs the context made current just above.
    glewExperimental = GL_TRUE;
    glewInit();
    m_pMain.reset(new CViewMainBase);
    m_pMain->m_rcView = BVRect{0, 0, nWidth, nHeight};
    m_pMain->m_pWindow = m_pWindow;
    m_pDraw.reset(new CViewDraw(m_pMain->m_pInst));
    m_pMain->m_pInst->m_pDraw = m_pDraw.get();
    m_pDraw->InitGL();
    if (m_pDraw->m_nProgram == 0)
        m_pDraw.reset();
}

DrawEnv::~DrawEnv()
{
    // Views a test left in the tree release their textures through the drawing
    // layer as they go: they go before it.
    if (m_pMain != nullptr) {
        std::vector<CViewBase*> lstChild = m_pMain->Children();
        for (CViewBase* pChild : lstChild)
            m_pMain->DeleteChild(pChild);
    }
    if (m_pDraw != nullptr) {
        // Needs the window's context still current, so it comes before the context is released
        // below.
        m_pDraw->UninitGL();
        m_pMain->m_pInst->m_pDraw = nullptr;
    }
    m_pDraw.reset();
    m_pMain.reset();
    if (m_pWindow != nullptr) {
        glfwMakeContextCurrent(nullptr);
        // GLFW stays initialised: the GL driver stays loaded, so the sanitizer
        // can name (and the suppressions cover) what it keeps.
        glfwDestroyWindow(m_pWindow);
    }
}

void DrawEnv::Begin()
{
    m_pDraw->BeginFrame(0, nullptr, nullptr);
    BVColor clr{0, 0, 0, 0};
    m_pDraw->Clear(&clr);
}

Pixel DrawEnv::At(int nX, int nY)
{
    uint8_t px[4] = {0, 0, 0, 0};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL counts rows from the bottom: in a picture 200 high, nY 0 reads row 199.
    glReadPixels(nX, m_pDraw->m_nHeight - 1 - nY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return Pixel{px[0], px[1], px[2], px[3]};
}

void DrawEnv::Dump(const std::string& strName)
{
    int w = m_pDraw->m_nWidth, h = m_pDraw->m_nHeight;
    std::vector<uint8_t> lstGl((size_t)w * h * 4), lstTop((size_t)w * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, lstGl.data());
    // Over a dark grey, so that light drawings on a transparent picture can be seen.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Alpha-weighted colour plus grey 40 for the rest: a channel of 200 at alpha 128 gives
            // 100 + 19 = 119.
            const uint8_t* s = &lstGl[((size_t)(h - 1 - y) * w + x) * 4];
            uint8_t* t = &lstTop[((size_t)y * w + x) * 4];
            for (int c = 0; c < 3; ++c)
                t[c] = (uint8_t)std::min(255, s[c] * s[3] / 255 + 40 * (255 - s[3]) / 255);
            t[3] = 255;
        }
    }
    testkit::WritePng(testkit::BinaryDir() + "/screenshots/draw_" + strName + ".png", w, h, lstTop);
}

bool Near(const Pixel& p, int r, int g, int b, int a, int nTol)
{
    return std::abs(p.r - r) <= nTol && std::abs(p.g - g) <= nTol && std::abs(p.b - b) <= nTol &&
           std::abs(p.a - a) <= nTol;
}

std::vector<uint8_t> ReadWindowPicture(CViewDraw* pDraw, int nW, int nH)
{
    std::vector<uint8_t> lstGl((size_t)nW * nH * 4), lstTop((size_t)nW * nH * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, pDraw->m_nFrameBuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, nW, nH, GL_RGBA, GL_UNSIGNED_BYTE, lstGl.data());
    // Framebuffer 0 stays bound afterwards, not the one bound before, so a later At or Dump reads
    // that until another is bound.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (int y = 0; y < nH; ++y)
        std::copy_n(&lstGl[(size_t)(nH - 1 - y) * nW * 4], (size_t)nW * 4, &lstTop[(size_t)y * nW * 4]);
    return lstTop;
}

}  // namespace guikit
