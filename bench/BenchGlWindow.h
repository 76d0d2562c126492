// What the GUI benches draw into: a temporary home with the shipped font in
// its application folder, a hidden GL 3.3 core window, a main view of the
// window's size and the drawing layer over it, registered with the context
// and the main view. Without an X display there is no window and no layer.
#pragma once

#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/CViewDraw.h"
#include "tests/kit/TestKit.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdlib>
#include <memory>

namespace benchgl {

class GlWindow
{
public:
    GlWindow(int nWidth, int nHeight)
    {
        testkit::WriteFile(home.AppFolder() + "hanzi.ttf",
                           testkit::ReadFile(testkit::BinaryDir() + "/app/resources/hanzi.ttf"));
        if (std::getenv("DISPLAY") == nullptr || glfwInit() != GLFW_TRUE)
            return;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        pWindow = glfwCreateWindow(nWidth, nHeight, "bench", nullptr, nullptr);
        if (pWindow == nullptr) {
            glfwTerminate();
            return;
        }
        glfwMakeContextCurrent(pWindow);
        glewExperimental = GL_TRUE;
        glewInit();
        pMain.reset(new CViewMainBase);
        pMain->m_rcView = BVRect{0, 0, nWidth, nHeight};
        pMain->m_pWindow = pWindow;
        pDraw.reset(new CViewDraw(pMain->m_pInst));
        pMain->m_pInst->m_pDraw = pDraw.get();
        pMain->m_pDraw = pDraw.get();
        pDraw->InitGL();
    }
    ~GlWindow()
    {
        DeleteViews();
        if (pDraw != nullptr)
            pDraw->UninitGL();
        if (pMain != nullptr) {
            pMain->m_pInst->m_pDraw = nullptr;
            pMain->m_pDraw = nullptr;
        }
        pDraw.reset();
        pMain.reset();
        if (pWindow != nullptr) {
            glfwDestroyWindow(pWindow);
            glfwTerminate();
        }
    }
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    // The main view's children, while the layer and the context are still
    // there; a bench whose views read its own members calls it first.
    void DeleteViews()
    {
        if (pMain != nullptr) {
            while (pMain->GetChildCount() > 0)
                pMain->DeleteChild(pMain->GetChild(0));
        }
    }

    // The layer's shader program was built.
    bool Ok() const { return pDraw != nullptr && pDraw->m_nProgram != 0; }

    testkit::TempHome home;
    GLFWwindow* pWindow = nullptr;
    std::unique_ptr<CViewMainBase> pMain;
    std::unique_ptr<CViewDraw> pDraw;
};

}  // namespace benchgl
