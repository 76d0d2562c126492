// The control pane on a score page: the speed slider around the score's
// tempo, play and the count-in, the A-B loop button, Back while rotated,
// releases on the score, and track selection through the mixer.
#include "score/page/CViewDavaPane.h"

#include "gui/core/CViewFactory.h"
#include "gui/core/CViewMssg.h"
#include "gui/widgets/CViewBttn.h"
#include "gui/widgets/input/CViewCheck.h"
#include "gui/widgets/input/CViewSlid.h"
#include "score/sound/CViewDavaAudio.h"
#include "score/page/CViewDavaImage.h"
#include "score/page/CViewDavaVideo.h"
#include "tests/score/DavaAudioKit.h"
#include "tests/score/DavaPageKit.h"

#include <gtest/gtest.h>

namespace {

// Stands in for the pane's clock, so that a count-in can be stepped through without waiting. It is
// not reset between tests; they may rely on differences, not on its absolute value.
int32_t g_nTick = 100000;
int32_t TestTick()
{
    return g_nTick;
}

// The pane's two containers carry the same names as the page's own video and image views, one
// level further down. The tests depend on several of these numbers: the image box covers y 0 to
// 400 of a pane 600 high, and viewBaseTools starts 40 above the bottom of its box.
constexpr const char* kPaneRes = R"({"viewDavaView":{"viewRect":"0,0,1.0,1.0",
  "viewDavaVideo":{"viewRect":"0,0,0,0"},"viewDavaImage":{"viewRect":"0,0,800,400"},
  "viewDavaPane":{"viewRect":"0,0,800,600",
    "viewDavaVideo":{"viewRect":"0,400,800,200","viewBttnDava1":{"viewRect":"0,0,40,20"},
                     "viewBttnDava2":{"viewRect":"50,0,40,20"}},
    "viewDavaImage":{"viewRect":"0,0,800,400",
      "viewBttnPlay":{"viewRect":"10,10,30,30"},"viewBttnABLoop":{"viewRect":"50,10,30,30"},
      "viewTextLoopAB":{"viewRect":"90,10,100,30"},"viewBttnBPM":{"viewRect":"200,10,30,30"},
      "viewBttnBack":{"viewRect":"240,10,30,30"},"viewBttnRotate":{"viewRect":"280,10,30,30"},
      "viewBttnFavor":{"viewRect":"320,10,30,30","textName":"bvtxt_DavaFavor"},
      "viewBaseAudio":{"viewRect":"10,50,300,30","viewBttnAudioDemo":{"viewRect":"0,0,30,30"},
          "viewBttnAudioTrain":{"viewRect":"40,0,30,30"},"viewBttnAudioMusic":{"viewRect":"80,0,30,30"},
          "viewBttnAudioSelect":{"viewRect":"120,0,30,30"}},
      "viewBaseSpeedBG":{"viewRect":"300,100,200,100","viewSliderSpeed":{"viewRect":"0,0,200,30"},
          "viewBttnSpeedDel":{"viewRect":"0,40,30,30"},"viewBttnSpeedAdd":{"viewRect":"40,40,30,30"},
          "viewBttnSpeedReset":{"viewRect":"80,40,30,30"}},
      "viewBaseTrackBG":{"viewRect":"300,200,300,150","viewCheckMusic":{"viewRect":"0,0,100,30"},
          "viewCheckVoice":{"viewRect":"0,40,100,30"},"viewCheckGuvol":{"viewRect":"0,80,100,30"},
          "viewSliderMusic":{"viewRect":"120,0,150,30"}},
      "viewBaseTools":{"viewRect":"0,-40,1.0,40"}},
    "viewBttnShow":{"viewRect":"0,-32,32,32"},
    "viewBaseBtmPane":{"viewRect":"0,560,800,40","viewBttnBtmPlay":{"viewRect":"0,0,40,40"}}},
  "viewDavaAudio":{"viewRect":"0,0,0,0"}}})";

// Builds a page from the small resource above, keeps the view returned by root.Page as the list
// that Back returns to, and opens a score of three bars at tempo 100. Tests then send commands or
// releases straight to the pane and read the state of page, clock and mixer.
struct PaneTest : testing::Test
{
    davatest::RecCanvas canvas;  // outlives the page, which the root deletes
    guikit::WidgetRoot root{800, 600};
    CViewDavaMain* page = nullptr;
    CViewDavaPane* pane = nullptr;
    CViewBase* list = nullptr;

    void SetUp() override
    {
        CViewDavaPane::Register();
        CViewDavaAudio::Register();
        CViewDavaVideo::Register();
        list = root.Page(R"({"viewDavaMain":{"viewRect":"0,0,1.0,1.0"}})");
        page = new CViewDavaMain(root.inst);
        page->m_pCanvas = &canvas;
        root.Add(page, kPaneRes);
        pane = dynamic_cast<CViewDavaPane*>(page->m_pPane);
        ASSERT_NE(pane, nullptr);
        // Set before any score is opened, so each count-in in these tests is measured on g_nTick.
        pane->SetTickSource(&TestTick);
        // The extra "dava" list names two files; the score buttons test relies on the first being
        // the open score and the second being another one.
        Open(davatest::Score({davatest::Run("S", 480, 4), davatest::Run("B", 480, 4), davatest::Run("S", 480, 4)}, 4,
                             4, 100.0, R"(,"dava":[{"file":"s.json"},{"file":"other.json"}])"));
    }
    // Writes the same s.json each time, so a second call reopens the score under the same name.
    // The tick after the request is needed before the bars can be checked.
    void Open(const std::string& strJson)
    {
        std::string strPath = root.env.Docs() + "dava/s.json";
        testkit::Run("mkdir -p '" + root.env.Docs() + "dava'");
        guikit::WriteOwn(strPath, strJson);
        page->RequestScore(strPath);
        page->onTick(0, 0);
        ASSERT_GE(page->m_lstBarStart.size(), 3u);
    }
    CViewBase* V(const char* n) { return pane->FindView(n); }
    CViewSlid* Speed() { return dynamic_cast<CViewSlid*>(V("viewSliderSpeed")); }
    void Cmd(const char* n) { pane->onCommand(V(n), n, 0, nullptr, nullptr); }
    bool Running() { return page->GetClock()->IsRunning(); }
    // A release at a point that was also pressed there.
    int32_t Release(int32_t x, int32_t y)
    {
        // Writing the press point by hand makes press and release coincide, which is what the pane
        // takes for a click.
        root.main->m_pMssg->m_nPressX = x;
        root.main->m_pMssg->m_nPressY = y;
        return pane->onMouseUp(x, y, 0, true);
    }
};

TEST_F(PaneTest, SpeedSliderSpansTheTempoAndSetsTheSpeed)
{
    ASSERT_NE(Speed(), nullptr);
    // The ends lie a quarter below and above the tempo: 100 * 0.75 = 75 and 100 * 1.25 = 125.
    EXPECT_EQ(Speed()->GetMin(), 75);
    EXPECT_EQ(Speed()->GetMax(), 125);
    EXPECT_EQ(Speed()->GetPos(), 100);
    EXPECT_EQ(Speed()->m_strLeft, "75");
    EXPECT_EQ(Speed()->m_strRight, "125");
    EXPECT_EQ(Speed()->m_strCenter, "bpm 100");
    // The position is set first and the command sent by hand, as the command handler reads the
    // value from the slider. 80 / 100 gives a speed of 0.8, and the BPM button is selected while
    // the speed differs from 1.
    Speed()->SetPos(80);
    Cmd("viewSliderSpeed");
    EXPECT_FLOAT_EQ(page->m_fSpeed, 0.8f);
    EXPECT_TRUE(V("viewBttnBPM")->m_bSelected);
    EXPECT_EQ(Speed()->m_strCenter, "bpm 80");
    Cmd("viewBttnSpeedReset");
    EXPECT_EQ(Speed()->GetPos(), 100);
    EXPECT_FLOAT_EQ(page->m_fSpeed, 1.0f);
    EXPECT_FALSE(V("viewBttnBPM")->m_bSelected);
    // At either end the step buttons must not leave the range: 75 stays 75 and 125 stays 125. One
    // step down from 125 then gives 124, which is a speed of 1.24.
    Speed()->SetPos(75);
    Cmd("viewBttnSpeedDel");
    EXPECT_EQ(Speed()->GetPos(), 75);
    Speed()->SetPos(125);
    Cmd("viewBttnSpeedAdd");
    EXPECT_EQ(Speed()->GetPos(), 125);
    Cmd("viewBttnSpeedDel");
    EXPECT_EQ(Speed()->GetPos(), 124);
    EXPECT_NEAR(page->m_fSpeed, 1.24f, 1e-6);
    // The BPM button opens the speed panel in place of the track buttons.
    Cmd("viewBttnBPM");
    EXPECT_TRUE(V("viewBaseSpeedBG")->IsVisible());
    EXPECT_FALSE(V("viewBaseAudio")->IsVisible());
}

// The favourite button is selected while the score is no favourite; its caption says
// what a press does, or what it did.
TEST_F(PaneTest, FavouriteButtonMarksTheScoreAndSaysSo)
{
    CViewBase* pFavor = V("viewBttnFavor");
    ASSERT_NE(pFavor, nullptr);
    EXPECT_TRUE(pFavor->m_bSelected);
    EXPECT_EQ(pFavor->m_strText, "bvtxt_DavaFavor");
    Cmd("viewBttnFavor");
    // The map holds 2 for a favourite and 1 for a score that was unmarked again, so an entry being
    // present does not by itself mean favourite.
    EXPECT_EQ(page->m_mapFavourite["s.json"], 2);
    EXPECT_FALSE(pFavor->m_bSelected);
    EXPECT_EQ(pFavor->m_strText, "bvtxt_DavaFavored");
    EXPECT_NE(page->m_aFlag[kFlagFavourites], 0);
    // Opened again, a favourite shows as one.
    Open(davatest::Score({davatest::Run("S", 480, 4), davatest::Run("B", 480, 4), davatest::Run("S", 480, 4)}));
    // This score was written without the "dava" list, yet the button still shows the mark, which
    // comes from the page's map under the name s.json.
    EXPECT_FALSE(pFavor->m_bSelected);
    EXPECT_EQ(pFavor->m_strText, "bvtxt_DavaFavored");
    Cmd("viewBttnFavor");
    EXPECT_EQ(page->m_mapFavourite["s.json"], 1);
    EXPECT_TRUE(pFavor->m_bSelected);
    EXPECT_EQ(pFavor->m_strText, "bvtxt_DavaFavor");
}

TEST_F(PaneTest, PlayAtTheStartAtOnceElsewhereAfterACountIn)
{
    // The clock has not moved yet, so playing starts with no count-in, the image box gives way to
    // the bottom pane, and a second press stops it.
    Cmd("viewBttnPlay");
    EXPECT_TRUE(Running());
    EXPECT_FALSE(pane->m_pImageBox->IsVisible());
    EXPECT_TRUE(V("viewBaseBtmPane")->IsVisible());
    Cmd("viewBttnPlay");
    EXPECT_FALSE(Running());

    // Moves the clock to 5000, away from the start; together with the flag below, this makes Play
    // begin a count-in while the clock stays stopped.
    page->GetClock()->Sync(5000);
    page->m_aFlag[kFlagShowBegin] = 1;
    Cmd("viewBttnPlay");
    EXPECT_FALSE(Running());
    EXPECT_EQ(pane->m_bCountIn, 1);
    // The bottom play button waits while the count-in runs.
    Cmd("viewBttnBtmPlay");
    EXPECT_FALSE(Running());
    // The circle counts the beats left: a bar of 4 beats of 600 ms at tempo 100.
    ASSERT_EQ(page->m_nBarLength, 2400);
    // 700 ms into a count-in of 2400 ms leaves 1700 ms. At 600 ms a beat that is 2.8 beats, shown
    // rounded up as 3.
    g_nTick += 700;
    // Takes what was drawn before and drops it, so the search below looks at this one Draw.
    root.draw->Take();
    pane->Draw(0, 0, pane->m_nLayer);
    bool bThree = false;
    for (auto& c : root.draw->Take())
        bThree = bThree || c.rfind("text 3", 0) == 0;
    EXPECT_TRUE(bThree);
    pane->onTick(0, 0);
    EXPECT_FALSE(Running());
    // 700 + 1701 = 2401 ms, just past the bar of 2400 ms, so the next tick ends the count-in and
    // starts the clock. The tick at 700 ms must not have done so.
    g_nTick += 1701;
    pane->onTick(0, 0);
    EXPECT_TRUE(Running());
    EXPECT_EQ(pane->m_bCountIn, 0);
    page->PauseAll(0, 0, nullptr);
}

TEST_F(PaneTest, ABLoopButtonPicksOnlyWhenStoppedAndClearsALoop)
{
    CViewDavaImage* image = page->Image();
    // With the score playing and no loop set, the button must not start picking; the same press
    // after the pause does.
    page->PlayAll();
    Cmd("viewBttnABLoop");
    EXPECT_FALSE(image->m_bSelectAB);
    page->PauseAll(0, 0, nullptr);
    Cmd("viewBttnABLoop");
    EXPECT_TRUE(image->m_bSelectAB);
    EXPECT_TRUE(V("viewBttnABLoop")->m_bSelected);
    // The hint text is checked after a tick, since the pane's tick is what brings it up to date.
    pane->onTick(0, 0);
    EXPECT_TRUE(V("viewTextLoopAB")->IsVisible());
    Cmd("viewBttnABLoop");
    EXPECT_FALSE(image->m_bSelectAB);
    // Clearing has to work in both states. The loop bars are set afresh on each pass, as the
    // previous press put both back to -1, the value for no loop.
    for (bool bPlaying : {true, false}) {
        page->m_nLoopStart = 1;
        page->m_nLoopEnd = 2;
        if (bPlaying)
            page->PlayAll();
        Cmd("viewBttnABLoop");
        EXPECT_EQ(page->m_nLoopStart, -1) << bPlaying;
        EXPECT_EQ(page->m_nLoopEnd, -1) << bPlaying;
        EXPECT_FALSE(V("viewBttnABLoop")->m_bSelected);
        // Stops the clock, so the second pass really runs with the score paused.
        page->PauseAll(0, 0, nullptr);
    }
}

TEST_F(PaneTest, BackWhileRotatedOnlyRotatesBack)
{
    Cmd("viewBttnRotate");
    // A quarter turn swaps the sides of the 800 by 600 window, so the main view becomes 600 wide.
    EXPECT_EQ(root.inst->m_nRotate, 270);
    EXPECT_EQ(root.main->GetWidth(), 600);
    EXPECT_FALSE(V("viewBttnRotate")->IsVisible());
    // The first Back undoes the rotation and nothing more: the page stays visible and the rotate
    // button returns.
    Cmd("viewBttnBack");
    EXPECT_EQ(root.inst->m_nRotate, 0);
    EXPECT_EQ(root.main->GetWidth(), 800);
    EXPECT_TRUE(page->IsVisible());
    EXPECT_TRUE(V("viewBttnRotate")->IsVisible());
    // The list is hidden by hand so that its being visible after the second Back proves that Back
    // showed it.
    list->SetVisible(0);
    Cmd("viewBttnBack");
    EXPECT_FALSE(page->IsVisible());
    EXPECT_TRUE(list->IsVisible());
}

TEST_F(PaneTest, ReleasesOnTheScoreWhilePlaying)
{
    page->PlayAll();
    ASSERT_TRUE(pane->m_pImageBox->IsVisible());
    // Inside the image container: for its buttons.
    EXPECT_EQ(Release(400, 200), BV_ERR_NOTHANDLED);
    // y 500 is below the image box, which ends at 400. This click swaps the box for the bottom
    // pane and leaves the score playing.
    EXPECT_EQ(Release(400, 500), BV_OK);
    EXPECT_FALSE(pane->m_pImageBox->IsVisible());
    EXPECT_TRUE(V("viewBaseBtmPane")->IsVisible());
    EXPECT_TRUE(Running());
    // The same point that was left to the buttons before is now handled, because the box is
    // hidden: the click brings the box back and stops playing.
    EXPECT_EQ(Release(400, 200), BV_OK);
    EXPECT_TRUE(pane->m_pImageBox->IsVisible());
    EXPECT_FALSE(V("viewBaseBtmPane")->IsVisible());
    EXPECT_FALSE(Running());
    // A moved release is no click.
    root.main->m_pMssg->m_nPressX = 0;
    // The press is now at x 0 and the release at x 400, so the pane declines it even though a
    // click at this place would have hidden the box.
    EXPECT_EQ(pane->onMouseUp(400, 500, 0, true), BV_ERR_NOTHANDLED);
}

// Turns a rectangle into one string, so a single comparison covers four edges and a failure prints
// both rectangles in full.
std::string RectText(const BVRect& rc)
{
    return std::to_string(rc.left) + "," + std::to_string(rc.top) + " - " + std::to_string(rc.right) + "," +
           std::to_string(rc.bottom);
}

// The boxes lie over the page's hand view and image view, and what they hold fills those
// bounds (a bar at the image box's bottom spans its width); the hand-view toggle follows
// the window's shape and the panel flag.
TEST_F(PaneTest, LayoutLaysTheBoxesOverThePageAndTheirViewsInThem)
{
    // Where the toggle goes: 'h' the hand box's top right, 'b' the pane's bottom left, 't' its top right.
    const struct
    {
        const char* szName;
        int32_t nW, nH;
        uint8_t bPanel;
        char cShow;
    } kCases[] = {{"wide, hand column", 800, 600, 1, 'h'}, {"wide, no hand column", 800, 600, 0, 'b'},
                  {"tall", 600, 800, 1, 't'}};
    // As in the page's resource: the page alone places its image view.
    page->Image()->m_fWidth = page->Image()->m_fHeight = 0.0f;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.szName);
        ASSERT_NE(page->m_pVideo, nullptr);
        // The flag and the window size are both set before Layout runs, as the layout reads them
        // to place the toggle.
        page->m_aFlag[kFlagShowPanel] = c.bPanel;
        root.main->SetRect(0, 0, c.nW, c.nH);
        root.main->Layout();
        // The expected bounds are the page's own views after the same layout, not fixed numbers,
        // so the check holds for each window shape in the table.
        EXPECT_EQ(RectText(pane->m_pHandBox->m_rcView), RectText(page->m_pVideo->m_rcView));
        EXPECT_EQ(RectText(pane->m_pImageBox->m_rcView), RectText(page->Image()->m_rcView));
        const int32_t nBoxW = pane->m_pImageBox->GetWidth(), nBoxH = pane->m_pImageBox->GetHeight();
        ASSERT_GT(nBoxW, 300);
        // The resource gives this bar a top of -40, a width of 1.0 and a height of 40: counted
        // from the bottom edge and across the full width. In a box 400 high it spans y 360 to 400.
        EXPECT_EQ(RectText(V("viewBaseTools")->m_rcView), RectText(BVRect{0, nBoxH - 40, nBoxW, nBoxH}));
        const BVRect& rcHand = pane->m_pHandBox->m_rcView;
        // The toggle is 32 by 32. In the tall case it starts 40 before the pane's right edge,
        // leaving a gap of 8: in a pane 600 wide it covers x 560 to 592. At the bottom left of a
        // pane 600 high it covers y 568 to 600.
        const int32_t nX = c.cShow == 'h' ? rcHand.right - rcHand.left - 32 : c.cShow == 'b' ? 0 : pane->GetWidth() - 40;
        const int32_t nY = c.cShow == 'h' ? rcHand.top : c.cShow == 'b' ? pane->GetHeight() - 32 : 0;
        EXPECT_EQ(RectText(V("viewBttnShow")->m_rcView), RectText(BVRect{nX, nY, nX + 32, nY + 32}));
    }
}

TEST_F(PaneTest, ScoreButtonsAndTrackChoice)
{
    EXPECT_TRUE(V("viewBttnDava1")->IsVisible());
    EXPECT_TRUE(V("viewBttnDava1")->m_bSelected);
    EXPECT_FALSE(V("viewBttnDava2")->m_bSelected);
    Cmd("viewBttnDava2");
    EXPECT_NE(page->m_strPending.find("dava/other.json"), std::string::npos);
    // Drops the request for other.json, so the rest of the test goes on with the score already
    // open.
    page->m_strPending.clear();

    auto* mix = dynamic_cast<davaaudio::TestMixer*>(page->Mixer());
    auto* real = dynamic_cast<CViewDavaAudio*>(page->Mixer());
    ASSERT_NE(real, nullptr);
    // The page must be using the real mixer here, not the test one, since the checks below read
    // its track list and volumes.
    ASSERT_EQ(mix, nullptr);
    {
        // Tracks are added under the mixer's own lock, and the inner block releases it before any
        // command is sent. Index and kind differ at the end of the list: the kinds are 0, 1, 2 and
        // 4, so m_lstTracks[3] is the track of kind 4 and kind 3 has none.
        std::lock_guard<std::recursive_mutex> lk(real->m_mtxMix);
        for (int32_t t : {0, 1, 2, 4})
            real->m_lstTracks.emplace_back(new davaaudio::SynthTrack(t, 1, 1, 1));
    }
    Cmd("viewBttnAudioTrain");
    EXPECT_EQ(real->m_lstTracks[1]->m_bPlay, 1);
    EXPECT_EQ(real->m_lstTracks[0]->m_bPlay, 0);
    EXPECT_TRUE(V("viewBttnAudioTrain")->m_bSelected);
    EXPECT_FALSE(V("viewBttnAudioDemo")->m_bSelected);
    // Check boxes: voice has no track and stays unchecked; music and guide vocal play.
    for (const char* n : {"viewCheckMusic", "viewCheckVoice", "viewCheckGuvol"})
        dynamic_cast<CViewCheck*>(V(n))->m_bOn = 1;
    // One command applies the state of the three boxes together: the tracks at index 2 and 3
    // start, the training track at index 1 stops, and the voice box is cleared again.
    Cmd("viewCheckVoice");
    EXPECT_EQ(dynamic_cast<CViewCheck*>(V("viewCheckVoice"))->m_bOn, 0);
    EXPECT_EQ(real->m_lstTracks[2]->m_bPlay, 1);
    EXPECT_EQ(real->m_lstTracks[3]->m_bPlay, 1);
    EXPECT_EQ(real->m_lstTracks[1]->m_bPlay, 0);
    // The track panel shows the mixer's volumes; its sliders set them.
    real->m_nMusicVol = 60;
    Cmd("viewBttnAudioSelect");
    EXPECT_TRUE(V("viewBaseTrackBG")->IsVisible());
    auto* music = dynamic_cast<CViewSlid*>(V("viewSliderMusic"));
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(music->GetPos(), 60);
    EXPECT_EQ(music->m_strCenter, "60");
    music->SetPos(35);
    Cmd("viewSliderMusic");
    EXPECT_EQ(real->m_nMusicVol.load(), 35);
    // Unchecking the last box leaves the tracks as they were.
    for (const char* n : {"viewCheckMusic", "viewCheckGuvol"})
        dynamic_cast<CViewCheck*>(V(n))->m_bOn = 0;
    // The voice box was already cleared above, so no box is checked at this point. The tracks at
    // index 2 and 3 must go on playing, as an empty choice is not applied.
    Cmd("viewCheckGuvol");
    EXPECT_EQ(real->m_lstTracks[2]->m_bPlay, 1);
    EXPECT_EQ(real->m_lstTracks[3]->m_bPlay, 1);
}

}  // namespace
