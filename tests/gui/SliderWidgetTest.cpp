// Sliders through the main view's input dispatch; the speed, parameter and
// position sliders over the real engine facade (a real media file for the
// position bar).
#include "engine/player/BVEngnOps.h"
#include "gui/CPlayEngn.h"
#include "gui/widgets/input/CViewSlid.h"
#include "tests/gui/InputKit.h"

#include <gtest/gtest.h>

using namespace guikit;

namespace {

// A page with one slider at (10, 100), 200 x 20, from the node's extra keys.
template <class T = CViewSlid>
T* SliderPage(InputRoot& root, const std::string& strName, const std::string& strExtra = "")
{
    CViewBase* pPage = root.Page(R"({"page":{"viewRect":"0,0,1000,600",")" + strName +
                                 R"(":{"viewRect":"10,100,200,20","viewID":"BVID_SLD")" + strExtra + "}}}");
    return dynamic_cast<T*>(pPage->FindView(strName.c_str()));
}

// A click a second after the last one (no double click).
void ClickLater(InputRoot& root, int32_t x, int32_t y)
{
    root.clock.Add(1000);
    root.Click(x, y);
}

}  // namespace

TEST(SliderWidget, ValueFromTheClickPlace)
{
    struct Case
    {
        const char* szExtra;
        int32_t nX;
        int32_t nY;
        const char* szCmd;
    } cases[] = {
        {"", 60, 110, "BVID_SLD:25"},
        {R"(,"valMid":"80")", 60, 110, "BVID_SLD:40"},
        {"", 210, 110, "BVID_SLD:100"},  // the last pixel column (edges included)
        {R"(,"valMid":"80")", 210, 110, "BVID_SLD:100"},
        {R"(,"valMid":"80")", 160, 110, "BVID_SLD:90"},
        {R"(,"valMin":"20","valMax":"120")", 60, 110, "BVID_SLD:45"},
        {R"(,"valMid":"50")", 114, 110, "BVID_SLD:50"},  // computes 52: snaps
        {R"(,"valMid":"50")", 104, 110, "BVID_SLD:50"},  // 47 snaps
        {R"(,"valMid":"50")", 100, 110, "BVID_SLD:45"},  // 45 does not
        {R"(,"Horizontal":"0","viewRect":"10,100,20,100")", 20, 125, "BVID_SLD:75"},
        // A vertical slider with a middle value adds no minimum.
        {R"(,"Horizontal":"0","viewRect":"10,100,20,100","valMin":"20","valMax":"120","valMid":"60")", 20, 125,
         "BVID_SLD:75"},
        {R"(,"Horizontal":"0","viewRect":"10,100,20,100","valMin":"20","valMax":"120")", 20, 125, "BVID_SLD:95"},
        {R"(,"valMin":"5","valMax":"5","valPos":"5")", 60, 110, "BVID_SLD:5"},  // limits that meet
    };
    for (const Case& c : cases) {
        InputRoot root;
        CViewSlid* s = SliderPage(root, "viewSlidA", c.szExtra);
        ASSERT_NE(s, nullptr) << c.szExtra;
        root.Frame();
        ClickLater(root, c.nX, c.nY);
        EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{c.szCmd})) << c.szExtra << " at " << c.nX;
        EXPECT_EQ(Count(root.Frame(), "circle "), 1);
    }
}

TEST(SliderWidget, DragFromTheDotFollowsThePointerAlsoOutside)
{
    InputRoot root;
    CViewSlid* s = SliderPage(root, "viewSlidA", R"(,"valPos":"50")");
    // A press off the dot is no drag.
    root.Mouse(BV_MOUSE_LDOWN, 20, 110);
    root.Mouse(BV_MOUSE_MOVE, 40, 110);
    EXPECT_FALSE(s->IsDragging());
    EXPECT_TRUE(root.main->m_lstCmd.empty());
    root.Mouse(BV_MOUSE_LUP, 40, 110);
    root.main->m_lstCmd.clear();
    // The dot of 30 lies at x 70; a press within 8 px of it drags.
    s->SetPos(30);
    root.clock.Add(1000);
    root.Mouse(BV_MOUSE_LDOWN, 76, 114);
    ASSERT_TRUE(s->IsDragging());
    EXPECT_TRUE(s->IsFocused());
    root.Mouse(BV_MOUSE_MOVE, 110, 110);
    // While dragging the filled part ends at the pointer.
    std::vector<std::string> calls = root.Frame();
    EXPECT_EQ(Count(calls, "line 10,110,110,110"), 1);
    EXPECT_EQ(Count(calls, "circle 110,110 10"), 1);
    root.Mouse(BV_MOUSE_MOVE, 400, 300);  // past the right end, outside the slider
    root.Mouse(BV_MOUSE_LUP, 400, 300);
    EXPECT_FALSE(s->IsDragging());
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_SLD:50", "BVID_SLD:100", "BVID_SLD:100"}));
    EXPECT_FLOAT_EQ(s->GetPos(), 100.0f);
    // A disabled slider takes nothing.
    root.main->m_lstCmd.clear();
    s->SetEnabled(0);
    ClickLater(root, 60, 110);
    EXPECT_TRUE(root.main->m_lstCmd.empty());
}

TEST(SliderWidget, KeysStepAndCommitOnRelease)
{
    InputRoot root;
    CViewSlid* s = SliderPage(root, "viewSlidA", R"(,"valPos":"99.5")");
    root.KeyDown(BV_VK_RIGHT);
    EXPECT_EQ(s->m_nPending, CViewSlid::kNoPending) << "not focused";
    s->SetFocus(1);
    root.KeyDown(BV_VK_RIGHT);
    EXPECT_EQ(s->m_nPending, 100);
    root.KeyDown(BV_VK_RIGHT);
    EXPECT_EQ(s->m_nPending, 100);
    EXPECT_FLOAT_EQ(s->GetPos(), 99.5f) << "nothing committed before the key up";
    root.Key(BV_VK_RIGHT);
    EXPECT_FLOAT_EQ(s->GetPos(), 100.0f);
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_SLD:100"}));
    // The step is a hundredth of the range, at least 1; Left stops at the minimum.
    s->SetMin(-1000);
    s->SetMax(1000);
    s->SetPos(-990);
    root.KeyDown(BV_VK_LEFT);
    EXPECT_EQ(s->m_nPending, -1000);
    root.Key(BV_VK_LEFT);
    EXPECT_FLOAT_EQ(s->GetPos(), -1000.0f);
    // A focused slider draws its dot in the palette's focus colour.
    root.Frame();
    ASSERT_FALSE(root.Rec().m_lstCircleColor.empty());
    EXPECT_FLOAT_EQ(root.Rec().m_lstCircleColor.back().b, root.inst->m_pStyle->m_clrEntry[CViewStyle::kFocusFrame].b);
}

TEST(SliderWidget, DoubleClickReturnsToTheMiddleSilently)
{
    InputRoot root;
    CViewSlid* s = SliderPage(root, "viewSlidA", R"(,"valMid":"50")");
    ClickLater(root, 30, 110);
    EXPECT_NEAR(s->GetPos(), 10.0f, 0.01f);
    root.clock.Add(100);
    root.Click(30, 110);
    EXPECT_FLOAT_EQ(s->GetPos(), 50.0f);
    EXPECT_EQ(root.main->m_lstCmd.back(), "BVID_SLD:10") << "the middle value is set without a command";
}

TEST(SliderWidget, TrackPartsAndTexts)
{
    InputRoot root(1000, 600, 2.0f);
    CViewSlid* s = SliderPage(root, "viewSlidA",
                              R"(,"lineWidth":"4","valPos":"25","textLeft":"L","textRight":"R","textCenter":"C")");
    s->SetBuffered(150);  // clamped to the maximum
    std::vector<std::string> calls = root.Frame();
    // At scale 2 the slider is 400 x 40 at (20, 200); the track at y 220, 8 px bars.
    EXPECT_FLOAT_EQ(s->GetBuffered(), 100.0f);
    EXPECT_EQ(Count(calls, "fill 20,220,420,228"), 2) << "track and buffered part";
    EXPECT_EQ(Count(calls, "fill 20,220,120,228"), 1) << "position part";
    EXPECT_EQ(Count(calls, "circle 120,224 10"), 1);
    EXPECT_EQ(Count(calls, "text L 12 20,200,420,212"), 1);
    EXPECT_EQ(Count(calls, "text R 12 20,200,420,212"), 1);
    EXPECT_EQ(Count(calls, "text C 14 20,192,420,216"), 1);
}

TEST(SliderWidget, SpeedAndParameterSlidersOnTheEngine)
{
    InputRoot root;
    CPlayEngn engn(root.inst);
    ASSERT_EQ(engn.Init(), 0);
    root.inst->m_pPlayEngn = &engn;
    int32_t nBright = 20;
    ASSERT_EQ(engn.SetParam(BV_PARAM_BRIGHT, nBright, 0, nullptr), 0);
    ASSERT_EQ(engn.SetParam(BV_PARAM_AUDIODELAY, -300, 0, nullptr), 0);
    root.inst->m_fScale = 1.0f;
    LogCapture log;
    CViewBase* pPage = root.Page(R"({"page":{"viewRect":"0,0,1000,600",
        "viewSliderParamSpeed":{"viewRect":"10,100,200,20","viewID":"BVID_MENU_SPEED"},
        "viewSliderParamBright":{"viewRect":"10,200,200,20","viewID":"BVID_MENU_BRIGHT"},
        "viewSliderParamDelay":{"viewRect":"10,300,200,20","viewID":"BVID_MENU_OFFTIME","valMin":"-1000"},
        "viewSliderParamScale":{"viewRect":"10,400,200,20","viewID":"BVID_SLD_VIEWSCALE"},
        "viewSliderParamOther":{"viewRect":"10,500,200,20","viewID":"BVID_SOMETHING","valPos":"33"}}})");
    auto* pSpeed = dynamic_cast<CViewSlidParam*>(pPage->FindView("viewSliderParamSpeed"));
    ASSERT_NE(pSpeed, nullptr);
    EXPECT_FLOAT_EQ(static_cast<CViewSlid*>(pPage->FindView("viewSliderParamBright"))->GetPos(), 20.0f);
    EXPECT_FLOAT_EQ(static_cast<CViewSlid*>(pPage->FindView("viewSliderParamDelay"))->GetPos(), -300.0f);
    EXPECT_TRUE(log.Has("Get offset audio time:     -300"));
    EXPECT_FLOAT_EQ(static_cast<CViewSlid*>(pPage->FindView("viewSliderParamScale"))->GetPos(), 1.0f);
    EXPECT_FLOAT_EQ(static_cast<CViewSlid*>(pPage->FindView("viewSliderParamOther"))->GetPos(), 0.0f);
    // Drawing takes the engine's speed: 1.0 is position 50, shown as "1.00x".
    std::vector<std::string> calls = root.Frame();
    EXPECT_FLOAT_EQ(pSpeed->GetPos(), 50.0f);
    EXPECT_EQ(Count(calls, "text 1.00x 14"), 1);
    EXPECT_EQ(Count(calls, "text 0.00 14"), 1) << "other ids show the position";
    // Dragged to 55: speed 2.0; to 5, kept at 10: speed 0.2. No commands.
    root.clock.Add(1000);
    root.Mouse(BV_MOUSE_LDOWN, 110, 110);
    root.Mouse(BV_MOUSE_MOVE, 120, 110);
    float fSpeed = 0;
    engn.GetParam(BV_PARAM_SPEED, 0, &fSpeed);
    EXPECT_FLOAT_EQ(fSpeed, 2.0f);
    root.Mouse(BV_MOUSE_MOVE, 20, 110);
    root.Mouse(BV_MOUSE_LUP, 20, 110);
    engn.GetParam(BV_PARAM_SPEED, 0, &fSpeed);
    EXPECT_FLOAT_EQ(fSpeed, 0.2f);
    EXPECT_TRUE(root.main->m_lstCmd.empty());
    calls = root.Frame();
    EXPECT_EQ(Count(calls, "text 0.20x 14"), 1);
    // Keys send the ordinary command under the speed slider's id.
    pSpeed->SetFocus(1);
    root.KeyDown(BV_VK_RIGHT);
    root.Key(BV_VK_RIGHT);
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_MENU_SPEED:11"}));
    root.main->DeleteChild(pPage);
    root.inst->m_pPlayEngn = nullptr;
}

TEST(SliderWidget, PositionBarOverARealMedia)
{
    const std::string strFile = testkit::MediaFixture(
        "slider-12s.mp4", "-f lavfi -i testsrc2=size=160x90:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                          "-t 12 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac");
    ASSERT_FALSE(strFile.empty());
    InputRoot root;
    CPlayEngn engn(root.inst);
    ASSERT_EQ(engn.Init(), 0);
    root.inst->m_pPlayEngn = &engn;
    auto* p = SliderPage<CViewSlidPos>(root, "viewSliderPlayBar", R"(,"valPos":"50")");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(engn.OpenUrl(strFile.c_str(), 0), 0);
    ASSERT_TRUE(WaitFor([&] { return engn.GetDuration() > 11000; }));
    // Hovering at the middle: half of the 12 s.
    root.Mouse(BV_MOUSE_MOVE, 110, 110);
    std::vector<std::string> calls = root.Frame();
    EXPECT_EQ(Count(calls, "text 00:00:06 14 118,96,210,112"), 1);
    EXPECT_EQ(Count(calls, "circle 110,110 10"), 1) << "full dot on a file";
    // Seek-back commands from the facade's position (a seek keeps its target
    // at once), not below 0.
    ASSERT_EQ(engn.Seek(9000), 0);
    EXPECT_EQ(p->onCommand(nullptr, "bvtxt_SeekBack05", 0, nullptr, nullptr), 0);
    EXPECT_EQ(engn.GetPosition(), 4000);
    EXPECT_EQ(p->onCommand(nullptr, "bvtxt_SeekBack35", 0, nullptr, nullptr), 0);
    EXPECT_EQ(engn.GetPosition(), 0);
    EXPECT_EQ(p->onCommand(nullptr, "BVID_VIEW_CLOSE", 0, nullptr, nullptr), 0);
    EXPECT_TRUE(root.main->m_lstCmd.empty());
    // A right release within 24 px of the dot is the bar's.
    EXPECT_EQ(p->onRightUp(130, 110, 0, true), 0);
    EXPECT_EQ(p->onRightUp(140, 110, 0, true), BV_ERR_NOTHANDLED);
    // A live stream of over an hour, as the engine reports it once a picture
    // is shown: small dot, long-media press.
    // The real media stops first: a seek outside its buffer has its length reported
    // again, which would undo the stand-in's. Reports already on their way may still
    // come (a slow build lags): the stand-in reports are given again until the frame
    // draws from them, and once more just before the press.
    engn.Stop();
    ASSERT_TRUE(WaitFor([&] {
        engn.OnEngineMessage(BV_MSG_FIRSTFRAME, 0, 0, nullptr);
        engn.OnEngineMessage(BV_MSG_DURATION, 1, 3725000, nullptr);
        calls = root.Frame();
        return engn.IsLive() && Count(calls, "text 00:31:02 14") == 1;
    }));
    EXPECT_EQ(Count(calls, "circle 110,110 3"), 1);
    EXPECT_FLOAT_EQ(root.Rec().m_lstCircleColor.back().r, p->m_clrPos.r);
    root.clock.Add(1000);
    engn.OnEngineMessage(BV_MSG_DURATION, 1, 3725000, nullptr);
    root.Mouse(BV_MOUSE_LDOWN, 30, 110);  // off the dot: no drag, no label while pressed
    EXPECT_EQ(p->m_bLongMedia, 1);
    EXPECT_EQ(Count(root.Frame(), "text 00:"), 0);
    root.Mouse(BV_MOUSE_LUP, 30, 110);
    EXPECT_EQ(p->m_bLongMedia, 0);
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_SLD:10"}));
    engn.Stop();
    root.inst->m_pPlayEngn = nullptr;
}

TEST(SliderWidget, TimeLabelOfAnHourLongMedia)
{
    const BVRect rc{10, 100, 210, 120};
    EXPECT_EQ(CViewSlidPos::TimeLabel(3725000, 110, rc), "00:31:02");
    EXPECT_EQ(CViewSlidPos::TimeLabel(3725000, 210, rc), "01:02:05");
    EXPECT_EQ(CViewSlidPos::TimeLabel(3725000, 0, rc), "00:00:00");
}

TEST(SliderWidget, SlidersDrawUnderXvfb)
{
    DrawEnv env(420, 200);
    REQUIRE_GL_CONTEXT(env);
    GlPage page(env);
    page.Background();
    auto* a = page.Add(new CViewSlid(page.inst), R"({"viewSlidA":{"viewRect":"20,30,380,30","lineWidth":"6",
        "valPos":"40","textLeft":"Min","textRight":"Max","textCenter":"Volume","pointWidth":"14"}})");
    a->SetBuffered(70);
    page.Add(new CViewSlid(page.inst), R"({"viewSlidB":{"viewRect":"20,100,380,30","valPos":"75","valMid":"50"}})");
    page.Add(new CViewSlid(page.inst),
             R"({"viewSlidV":{"viewRect":"380,120,30,70","Horizontal":"0","lineWidth":"6","valPos":"30"}})");
    page.Frame();
    env.Dump("input_sliders");
    const BVColor* pal = page.inst->m_pStyle->m_clrEntry;
    // Position part, buffered part and track of the thick slider (track at y 45).
    EXPECT_TRUE(page.Is(60, 47, pal[CViewStyle::kSlidPos]));
    EXPECT_TRUE(page.Is(230, 47, pal[CViewStyle::kSlidBuffered]));
    EXPECT_TRUE(page.Is(340, 47, pal[CViewStyle::kSlidTrack]));
    // The dot of 40 at x 20 + 152.
    EXPECT_TRUE(page.Is(172, 48, pal[CViewStyle::kSlidDot]));
}
