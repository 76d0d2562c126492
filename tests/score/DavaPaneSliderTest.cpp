// The control pane's sliders as the program makes them from its own view
// resource: a drag or an arrow key on the speed slider changes the page's
// speed around the tempo, a drag on a volume slider reaches the mixer.
#include "score/page/CViewDavaPane.h"

#include "foundation/CDornJson.h"
#include "gui/core/CViewMssg.h"
#include "gui/widgets/input/CViewSlid.h"
#include "score/sound/CViewDavaAudio.h"
#include "score/page/CViewDavaVideo.h"
#include "tests/score/DavaAudioKit.h"
#include "tests/score/DavaPageKit.h"

#include <gtest/gtest.h>

namespace {

// Runs the pane on the node named viewDavaView from the program's own resource file, so the slider
// names, ranges and rectangles under test come from that file and not from a copy kept here.
struct PaneSliderTest : testing::Test
{
    // Members are destroyed in reverse order of declaration, so the canvas has to stay declared
    // above root.
    davatest::RecCanvas canvas;  // outlives the page, which the root deletes
    guikit::WidgetRoot root{1280, 800};
    CDornJson res;
    CViewDavaMain* page = nullptr;
    CViewDavaPane* pane = nullptr;

    void SetUp() override
    {
        CViewDavaPane::Register();
        CViewDavaAudio::Register();
        CViewDavaVideo::Register();
        root.Page(R"({"viewDavaMain":{"viewRect":"0,0,1.0,1.0"}})");
        std::string strRes = testkit::ReadFile(testkit::SourceDir() + "/resources/site/pelo/view/bvResZellView.json");
        CJsonNode* pRoot = res.Parse(strRes.c_str(), (int)strRes.size());
        CJsonNode* pNode = nullptr;
        // If the parse gives no root, the loop runs over an empty vector and pNode stays null,
        // which the assertion below reports.
        for (CJsonNode* c : pRoot ? pRoot->Children() : std::vector<CJsonNode*>())
            if (c->GetName() == "viewDavaView")
                pNode = c;
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests may use
        // page and pane without checking them again.
        ASSERT_NE(pNode, nullptr);
        page = new CViewDavaMain(root.inst);
        page->m_pCanvas = &canvas;
        page->CreateFromJson(root.main.get(), pNode);
        root.main->AddChild(page);
        pane = dynamic_cast<CViewDavaPane*>(page->m_pPane);
        ASSERT_NE(pane, nullptr);
        std::string strPath = root.env.Docs() + "dava/s.json";
        testkit::Run("mkdir -p '" + root.env.Docs() + "dava'");
        guikit::WriteOwn(strPath, davatest::Score({davatest::Run("S", 480, 4), davatest::Run("B", 480, 4)}, 4, 4,
                                                  100.0, ""));
        page->RequestScore(strPath);
        page->onTick(0, 0);
        ASSERT_GE(page->m_lstBarStart.size(), 2u);
        // Drag works out its mouse points from screen rectangles, so the layout has to be done
        // before a test starts.
        root.main->Layout();
    }
    CViewSlid* Slider(const char* n) { return dynamic_cast<CViewSlid*>(pane->FindView(n)); }
    BVRect Rect(CViewBase* p)
    {
        BVRect rc{};
        p->GetScreenRect(&rc, nullptr);
        return rc;
    }
    // Hands the command straight to the pane, without any mouse input on the button.
    void Cmd(const char* n) { pane->onCommand(pane->FindView(n), n, 0, nullptr, nullptr); }
    // Presses on the slider's dot and drags it to a fraction of the track.
    void Drag(CViewSlid* s, float fTo)
    {
        // The press point comes from the slider's present value: at 100 in a range of 75 to 125, f
        // is 0.5 and the press lands mid-track. The range must not be empty, since its width is
        // the divisor.
        BVRect rc = Rect(s);
        float f = (s->GetPos() - s->GetMin()) / (s->GetMax() - s->GetMin());
        int32_t y = rc.top + (int32_t)((rc.bottom - rc.top) * s->m_fLineCenter);
        int32_t x0 = rc.left + (int32_t)((rc.right - rc.left) * f);
        int32_t x1 = rc.left + (int32_t)((rc.right - rc.left) * fTo);
        root.Mouse(BV_MOUSE_LDOWN, x0, y);
        // A failed ASSERT here leaves Drag but not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE(s->IsDragging());
        root.Mouse(BV_MOUSE_MOVE, (x0 + x1) / 2, y);
        root.Mouse(BV_MOUSE_MOVE, x1, y);
        root.Mouse(BV_MOUSE_LUP, x1, y);
        EXPECT_FALSE(s->IsDragging());
    }
    void KeyStep(uint32_t nKey)
    {
        root.inst->m_pMssg->AddKeyEvent(BV_KEY_DOWN, nKey, 0);
        root.main->DispatchInput(1, 0);
        root.Key(nKey);
    }
};

TEST_F(PaneSliderTest, SpeedSliderDragAndKeysSetTheSpeedAroundTheTempo)
{
    CViewSlid* s = Slider("viewSliderSpeed");
    ASSERT_NE(s, nullptr);
    // The command opens the speed panel, which the next line requires to be visible before the
    // slider is dragged.
    Cmd("viewBttnBPM");
    ASSERT_TRUE(pane->FindView("viewBaseSpeedBG")->IsVisible());
    EXPECT_EQ(s->GetMin(), 75);
    EXPECT_EQ(s->GetMax(), 125);
    // A tenth of the way along 75 to 125 is 75 + 0.1 * 50 = 80. Whole pixels can shift that
    // slightly, so the value is allowed to be 1 off, and the later checks use the value actually
    // reached.
    Drag(s, 0.1f);  // 80 bpm
    int32_t v = (int32_t)std::lround(s->GetPos());
    EXPECT_NEAR(v, 80, 1);
    EXPECT_FLOAT_EQ(page->m_fSpeed, v / 100.0f);
    EXPECT_EQ(s->m_strCenter, "bpm " + std::to_string(v));
    EXPECT_TRUE(pane->FindView("viewBttnBPM")->m_bSelected);
    // The whole key press must count as one step, from v to v + 1.
    KeyStep(BV_VK_RIGHT);
    EXPECT_FLOAT_EQ(page->m_fSpeed, (v + 1) / 100.0f);
    // Dragged out of the panel: the slider follows to its end, the panel stays open.
    Drag(s, -0.5f);
    // A target of -0.5 lies half a track width left of the slider. The value stops at the minimum
    // of 75, and 75 / 100 gives 0.75.
    EXPECT_FLOAT_EQ(page->m_fSpeed, 0.75f);
    EXPECT_EQ(s->m_strCenter, "bpm 75");
    EXPECT_TRUE(pane->FindView("viewBaseSpeedBG")->IsVisible());
}

TEST_F(PaneSliderTest, VolumeSlidersDragIntoTheMixer)
{
    auto* mix = dynamic_cast<CViewDavaAudio*>(page->Mixer());
    ASSERT_NE(mix, nullptr);
    // The volumes are set before the panel opens, because the sliders are expected to show 60 as
    // soon as it does.
    mix->m_nMusicVol = 60;
    mix->m_nVoiceVol = 60;
    mix->m_nGuvolVol = 60;
    mix->m_nBeatVol = 60;
    Cmd("viewBttnAudioSelect");
    ASSERT_TRUE(pane->FindView("viewBaseTrackBG")->IsVisible());
    struct
    {
        const char* szName;
        // A reference, so the load after the drag reads the mixer's live value and not a copy
        // taken when the table was built.
        std::atomic<int32_t>& nVol;
    } cases[] = {{"viewSliderMusic", mix->m_nMusicVol},
                 {"viewSliderVoice", mix->m_nVoiceVol},
                 {"viewSliderGuvol", mix->m_nGuvolVol},
                 {"viewSliderBeat", mix->m_nBeatVol}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.szName);
        CViewSlid* s = Slider(c.szName);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetPos(), 60);
        Drag(s, 0.25f);
        int32_t v = (int32_t)std::lround(s->GetPos());
        EXPECT_NEAR(v, 25, 1);
        // The position may be a pixel's worth away from 25, but the mixer must hold exactly the
        // rounded slider value.
        EXPECT_EQ(c.nVol.load(), v);
        EXPECT_EQ(s->m_strCenter, std::to_string(v));
    }
    EXPECT_TRUE(pane->FindView("viewBaseTrackBG")->IsVisible());
}

}  // namespace
