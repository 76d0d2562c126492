// Every widget of the basic set drawn into the window picture under Xvfb,
// dumped as a PNG and probed at a few pixels.
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/widgets/BVWidgets.h"
#include "gui/widgets/CViewBttn.h"
#include "gui/widgets/CViewMessage.h"
#include "gui/widgets/CViewOver.h"
#include "gui/widgets/CViewText.h"
#include "gui/widgets/CViewToolTip.h"
#include "tests/gui/ContentKit.h"
#include "tests/gui/DrawTestKit.h"
#include "tests/kit/TestKit.h"

#include <gtest/gtest.h>
#include <httplib.h>

using namespace guikit;

namespace {

using Gallery = GlRoot;

Pixel ToPixel(const BVColor& c)
{
    return Pixel{(int)(c.r * 255 + 0.5f), (int)(c.g * 255 + 0.5f), (int)(c.b * 255 + 0.5f), (int)(c.a * 255 + 0.5f)};
}

bool Same(const Pixel& p, const BVColor& c)
{
    Pixel q = ToPixel(c);
    return Near(p, q.r, q.g, q.b, q.a);
}

// Some pixel of the rect differs from the colour: something was drawn on it.
bool HasInk(DrawEnv& env, int l, int t, int r, int b, const BVColor& clrBack)
{
    for (int y = t; y < b; y += 1)
        for (int x = l; x < r; x += 1)
            if (!Same(env.At(x, y), clrBack))
                return true;
    return false;
}

}  // namespace

TEST(WidgetGallery, EveryWidgetDrawsUnderXvfb)
{
    DrawEnv env(800, 600);
    REQUIRE_GL(env);
    Gallery g(env);
    const BVColor* pal = g.inst->m_pStyle->m_clrEntry;
    CViewBase* pPage = g.Add(new CViewBase(g.inst), R"({"viewBaseGallery":{"viewRect":"0,0,800,600",
        "colorFill":"0.1,0.1,0.1,1.0",
        "viewTextSingle":{"viewRect":"10,10,300,24","textName":"Single line","colorText":"1,1,1,1"},
        "viewTextWrap":{"viewRect":"10,40,200,30","multiLine":"1","colorText":"1,1,1,1",
          "textName":"A wrapped text that runs over several lines of the view"},
        "viewBttnPlain":{"viewRect":"10,200,120,32","textName":"Button"},
        "viewBttnIcon":{"viewRect":"140,200,32,32","iconName":"icon_play","iconRect":"4,4,24,24"},
        "viewBttnMissing":{"viewRect":"180,200,120,32","iconName":"noSuchIcon","textName":"No icon"},
        "viewBttnTip":{"viewRect":"320,200,100,32","textName":"Tip",
          "viewToolTips":{"viewRect":"0,40,140,24","textName":"A tooltip"}},
        "viewBaseTerms":{"viewRect":"10,460,500,130","colorFill":"0.1,0.1,0.1,1.0",
          "viewTextServices":{"viewLeft":"0","viewTop":"0","viewWidth":"1","multiLine":"1","textFormat":"30,40,30",
            "colorText":"1,1,1,1","textName":"Name|Size|Date\nclip.mp4|12 MB|2026-12-27\nsong.mp3|4 MB|2026-12-26"}}}})");
    auto* pTip = static_cast<CViewBttn*>(pPage->FindView("viewBttnTip"));
    ASSERT_NE(pTip->m_pToolTip, nullptr);
    pTip->m_pToolTip->SetVisible(1);
    g.Frame();
    env.Dump("widgets_page");
    // The button's palette fill, and its text on it.
    EXPECT_TRUE(Same(env.At(15, 205), pal[CViewStyle::kBttnFill]));
    EXPECT_TRUE(HasInk(env, 20, 205, 120, 228, pal[CViewStyle::kBttnFill]));
    EXPECT_TRUE(HasInk(env, 190, 205, 290, 228, pal[CViewStyle::kBttnFill]));  // text without its icon
    EXPECT_TRUE(HasInk(env, 10, 10, 200, 34, BVColor{0.1f, 0.1f, 0.1f, 1.0f}));
    // The wrapped text grew to its lines and drew the lower ones too.
    CViewBase* pWrap = pPage->FindView("viewTextWrap");
    ASSERT_GT(pWrap->GetHeight(), 48);
    EXPECT_TRUE(HasInk(env, 10, 64, 210, 88, BVColor{0.1f, 0.1f, 0.1f, 1.0f}));
    // The tooltip below its button, drawn on the top layer.
    EXPECT_TRUE(Same(env.At(325, 245), pal[CViewStyle::kTipFill]));
    // Three column cells of the terms page: ink in each third of the first row.
    const BVColor clrBack{0.1f, 0.1f, 0.1f, 1.0f};
    EXPECT_TRUE(HasInk(env, 10, 460, 160, 484, clrBack));
    EXPECT_TRUE(HasInk(env, 160, 460, 360, 484, clrBack));
    EXPECT_TRUE(HasInk(env, 360, 460, 510, 484, clrBack));
    // The icon of the library.
    EXPECT_FALSE(Same(env.At(156, 216), pal[CViewStyle::kBttnFill]));

    // An overlay with its title bar, and over it a message box.
    g.Add(new CViewOver(g.inst), R"({"viewOverPanel":{"viewRect":"400,300,300,200","textName":"Panel"}})");
    auto* pBox = new CViewMessage(g.inst);
    pBox->m_strKind = "askSomething";
    g.Add(pBox, R"({"viewOverMessage":{"viewRect":"400,150,300,150","viewMoveX":"0","viewMoveY":"0",
        "viewTextMessage":{"viewRect":"10,30,280,60","multiLine":"1"},
        "viewBttnOk":{"viewRect":"100,100,100,30","viewID":"BVID_BTN_OK","textName":"OK"},
        "viewBttnYes":{"viewRect":"40,100,100,30","viewID":"BVID_BTN_YES","textName":"Yes"},
        "viewBttnNo":{"viewRect":"160,100,100,30","viewID":"BVID_BTN_NO","textName":"No"}}})");
    pBox->ShowButtons(0, 1, 1, "Do it?");
    g.Frame();
    env.Dump("widgets_over");
    // The overlay is centred on 400,300: 250..550 x 200..400.
    EXPECT_TRUE(Same(env.At(260, 380), pal[CViewStyle::kOverFill]));
    EXPECT_TRUE(Same(env.At(300, 210), pal[CViewStyle::kOverTitle]));
    // The close button's icon in the title bar's right end.
    EXPECT_TRUE(HasInk(env, 250 + 300 - 32, 202, 250 + 300 - 2, 222, pal[CViewStyle::kOverTitle]));
    // The box is on top of the overlay where they overlap, its Yes button framed.
    EXPECT_TRUE(Same(env.At(410, 280), pal[CViewStyle::kOverFill]));
    EXPECT_TRUE(Same(env.At(445, 255), pal[CViewStyle::kBttnHighlight]));  // Yes has the focus
    EXPECT_TRUE(Same(env.At(565, 255), pal[CViewStyle::kBttnFill]));
}

TEST(WidgetGallery, ExternalIconIsRegisteredUnderItsName)
{
    testkit::LoopbackServer srv;
    srv.Http().Get("/icons/red.svg", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"red\" width=\"16\" height=\"16\"\n"
                        " viewBox=\"0 0 16 16\"><rect width=\"16\" height=\"16\" fill=\"#ff0000\"/></svg>",
                        "image/svg+xml");
    });
    srv.Http().Get("/icons/huge.svg", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<svg id=\"big\">" + std::string(2 * 1024 * 1024, ' ') + "</svg>", "image/svg+xml");
    });
    ASSERT_TRUE(srv.Start());
    DrawEnv env(200, 100);
    REQUIRE_GL(env);
    Gallery g(env);
    const std::string strRed = srv.Url("/icons/red.svg");
    const std::string strHuge = srv.Url("/icons/huge.svg");
    g.Add(new CViewBase(g.inst), R"({"viewBasePage":{"viewRect":"0,0,200,100",
        "viewBttnRed":{"viewRect":"10,10,40,40","useColor":"0","iconName":")" + strRed + R"("},
        "viewBttnHuge":{"viewRect":"60,10,40,40","iconName":")" + strHuge + R"("},
        "viewBttnDot":{"viewRect":"110,10,40,40","iconName":"./../../outside.svg"}}})");
    const std::string* pLine = env.Draw().FindIconText(strRed.c_str());
    ASSERT_NE(pLine, nullptr);
    EXPECT_NE(pLine->find("id=\"" + strRed + "\""), std::string::npos);
    EXPECT_EQ(pLine->find('\n'), std::string::npos);
    EXPECT_EQ(env.Draw().FindIconText(strHuge.c_str()), nullptr);  // over the cap
    EXPECT_EQ(env.Draw().FindIconText("./../../outside.svg"), nullptr);
    g.Frame();
    env.Dump("widgets_icon");
    EXPECT_TRUE(Near(env.At(30, 30), 255, 0, 0, 255, 20));
}
