// Pieces of the input-widget tests: a recorder that also writes circles and
// SVG drawings, a root over it with a settable tick, and a GL page under
// Xvfb for the screenshots of the input widgets.
#pragma once

#include "foundation/BVUtilTime.h"
#include "tests/gui/DrawTestKit.h"
#include "tests/gui/WidgetKit.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace guikit {

// Adds "circle x,y d" and "svg NAME l,t,r,b" lines to the widget recorder.
class InputRec : public WidgetRec
{
public:
    using WidgetRec::WidgetRec;
    int32_t FillCircle(float fX, float fY, float fDiameter, const BVColor* pColor) override
    {
        char sz[96];
        std::snprintf(sz, sizeof(sz), "circle %d,%d %d", (int)fX, (int)fY, (int)fDiameter);
        m_lstCalls.push_back(sz);
        if (pColor != nullptr)
            m_lstCircleColor.push_back(*pColor);
        return 0;
    }
    int32_t DrawSvg(const char* szSvg, const BVRect* pRect, int32_t) override
    {
        m_lstCalls.push_back(std::string("svg ") + (szSvg != nullptr ? szSvg : "") + " " + RectText(*pRect));
        return 0;
    }
    std::vector<BVColor> m_lstCircleColor;
};

struct InputRoot : WidgetRoot
{
    explicit InputRoot(int32_t nWidth = 1000, int32_t nHeight = 600, float fScale = 1.0f)
        : WidgetRoot(nWidth, nHeight, fScale)
    {
        draw.reset(new InputRec(inst));
        inst->m_pDraw = draw.get();
        main->m_pDraw = draw.get();
    }
    InputRec& Rec() { return static_cast<InputRec&>(*draw); }
    void Char(uint32_t nCode)
    {
        inst->m_pMssg->AddKeyEvent(BV_KEY_CHAR, nCode, 0);
        main->DispatchInput(1, 0);
    }
    void Type(const std::string& strAscii)
    {
        for (char c : strAscii)
            Char((uint8_t)c);
    }
    void KeyDown(uint32_t nKey)
    {
        inst->m_pMssg->AddKeyEvent(BV_KEY_DOWN, nKey, 0);
        main->DispatchInput(1, 0);
    }
    void Ctrl(uint32_t nKey)
    {
        inst->m_pMssg->m_bCtrlHeld = 1;
        Key(nKey);
        inst->m_pMssg->m_bCtrlHeld = 0;
    }
    FakeClock clock;
};

// A page of widgets drawn into the window picture of a hidden GL window.
struct GlPage
{
    explicit GlPage(DrawEnv& env) : m_env(env)
    {
        BVRegisterWidgets();
        inst = env.Inst();
        main = inst->m_pMainView;
        main->m_pDraw = &env.Draw();
    }
    ~GlPage()
    {
        // Views go before the painter they hold.
        while (main->GetChildCount() > 0)
            main->DeleteChild(main->GetChild(main->GetChildCount() - 1));
        main->m_pDraw = nullptr;
    }
    template <class T>
    T* Add(T* pView, const std::string& strJson)
    {
        auto doc = std::make_unique<CDornJson>();
        CJsonNode* pRoot = doc->Parse(strJson.c_str(), (int)strJson.size());
        m_docs.push_back(std::move(doc));
        pView->CreateFromJson(main, pRoot != nullptr && pRoot->ChildCount() > 0 ? pRoot->Children()[0] : nullptr);
        main->AddChild(pView);
        return pView;
    }
    // A dark page under everything, the whole window.
    CViewBase* Background()
    {
        return Add(new CViewBase(inst), R"({"viewBaseBack":{"viewRect":"0,0,)" + std::to_string(m_env.m_nWidth) + "," +
                                            std::to_string(m_env.m_nHeight) + R"(","colorFill":"0.1,0.1,0.1,1"}})");
    }
    void Frame()
    {
        m_env.Begin();
        main->Draw(0, 0, 0);
    }
    // The pixel as a colour of 0..1 values is near c.
    bool Is(int x, int y, const BVColor& c, int nTol = 12)
    {
        return Near(m_env.At(x, y), (int)(c.r * 255 + 0.5f), (int)(c.g * 255 + 0.5f), (int)(c.b * 255 + 0.5f),
                    (int)(c.a * 255 + 0.5f), nTol);
    }

    DrawEnv& m_env;
    CViewInst* inst = nullptr;
    CViewMainBase* main = nullptr;
    std::vector<std::unique_ptr<CDornJson>> m_docs;
};

}  // namespace guikit

// A GL test needs a display and a GL 3.3 core context.
#define REQUIRE_GL_CONTEXT(env)   \
    REQUIRE_DISPLAY();            \
    ASSERT_TRUE((env).Ok()) << "no GL 3.3 core context"
