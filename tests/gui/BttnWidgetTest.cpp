/*
 * Checks buttons built from JSON nodes by sending mouse, key and tick input through the main view
 * and reading back what happened. Commands arrive in the main view's m_lstCmd as name and code,
 * and drawing is checked by counting texts in the calls a frame returns. Each test has a
 * WidgetRoot of its own, so no selection, focus or hover carries over. What does carry over is the
 * tick source, which the tooltip test replaces and must put back.
 */
#include "foundation/BVUtilTime.h"
#include "gui/widgets/CViewBttn.h"
#include "gui/widgets/CViewToolTip.h"
#include "tests/gui/WidgetKit.h"

#include <gtest/gtest.h>

using namespace guikit;

namespace {

// Moved on by hand in the tooltip test and not reset, so only differences between its values mean
// anything.
int64_t g_nNow = 100000;
int64_t FakeNow()
{
    return g_nNow;
}

}  // namespace

// The node's viewID and subCommand take turns as the command sent, and buttons sharing a bttnRadio
// value exclude each other.
TEST(BttnWidget, SubCommandTogglesAndRadioGroupSelectsOne)
{
    WidgetRoot root;
    CViewBase* pPage = root.Page(R"({"page":{"viewRect":"0,0,1000,600",
        "viewBttnPlay":{"viewRect":"10,10,100,30","viewID":"BVID_PLAY","subCommand":"BVID_PAUSE"},
        "viewBttnR1":{"viewRect":"10,100,100,30","bttnRadio":"1"},
        "viewBttnR2":{"viewRect":"200,100,100,30","bttnRadio":"1"}}})");
    ASSERT_NE(dynamic_cast<CViewBttn*>(pPage->FindView("viewBttnPlay")), nullptr);
    // Three clicks, because the third shows the toggle coming back to BVID_PLAY.
    for (int i = 0; i < 3; ++i)
        root.Click(50, 20);
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_PLAY:0", "BVID_PAUSE:0", "BVID_PLAY:0"}));
    // R1 is clicked first so that there is a selection for the click on R2 to clear.
    root.Click(50, 110);
    root.Click(250, 110);
    EXPECT_EQ(pPage->FindView("viewBttnR1")->m_bSelected, 0);
    EXPECT_EQ(pPage->FindView("viewBttnR2")->m_bSelected, 1);
    // The play button has no bttnRadio value and is not in the page's list.
    EXPECT_EQ(pPage->m_lstRadio.size(), 2u);
}

TEST(BttnWidget, ReleaseAfterAMoveAndSpaceWithoutFocusDoNotClick)
{
    WidgetRoot root;
    CViewBase* pPage = root.Page(R"({"page":{"viewRect":"0,0,1000,600",
        "viewBttnA":{"viewRect":"10,10,200,40"}}})");
    auto* b = static_cast<CViewBttn*>(pPage->FindView("viewBttnA"));
    // Both points lie in the button, which spans x 10 to 210, but the release is 130 px from the
    // press and so counts as a move.
    root.Mouse(BV_MOUSE_LDOWN, 20, 20);
    root.Mouse(BV_MOUSE_LUP, 150, 20);
    EXPECT_TRUE(root.main->m_lstCmd.empty());
    root.Key(BV_VK_SPACE);
    EXPECT_TRUE(root.main->m_lstCmd.empty());
    b->SetFocus(1);
    root.Key(BV_VK_SPACE);
    // Without a viewID in the node, the view's own name is the command.
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"viewBttnA:0"}));
    b->SetEnabled(0);
    EXPECT_EQ(b->Click(0), BV_ERR_FAILED);
}

TEST(BttnWidget, PaletteColoursFirstThenTheNodeAndKeyModeFrames)
{
    WidgetRoot root;
    CViewBase* pPage = root.Page(R"({"page":{"viewRect":"0,0,1000,600",
        "viewBttnA":{"viewRect":"10,10,100,30","textName":"A"},
        "viewBttnB":{"viewRect":"10,50,100,30","colorFill":"0.1,0.2,0.3,1.0","iconName":"missingIcon","textName":"B"}}})");
    auto* a = static_cast<CViewBttn*>(pPage->FindView("viewBttnA"));
    auto* b = static_cast<CViewBttn*>(pPage->FindView("viewBttnB"));
    // Button A names no colour in its node, so its fill must be the style's entry; B's colorFill
    // overrides it.
    const BVColor& pal = root.inst->m_pStyle->m_clrEntry[CViewStyle::kBttnFill];
    EXPECT_EQ(a->m_clrFill.r, pal.r);
    EXPECT_FLOAT_EQ(b->m_clrFill.g, 0.2f);
    // A button whose icon is missing still draws its text.
    std::vector<std::string> calls = root.Frame();
    EXPECT_EQ(Count(calls, "text B "), 1);
    // Key navigation: the focus view gets the 4-px frame and the 2-px frame.
    root.inst->m_nInputMode = 10;
    a->SetFocus(1);
    calls = root.Frame();
    // Both frames use the button's own rect, 10 + 100 by 10 + 30, hence two calls with the same
    // text.
    EXPECT_EQ(Count(calls, "border 10,10,110,40"), 2);
}

TEST(BttnWidget, StateViewsReplaceTheButtonWhileFocusedOrHovered)
{
    WidgetRoot root;
    CViewBase* pPage = root.Page(R"({"page":{"viewRect":"0,0,1000,600",
        "viewBttnA":{"viewRect":"10,10,100,30","textName":"plain",
          "buttonSelect":{"viewRect":"0,0,100,30","textName":"chosen"},
          "buttonOver":{"viewRect":"0,0,100,30","textName":"over"}}}})");
    auto* a = static_cast<CViewBttn*>(pPage->FindView("viewBttnA"));
    std::vector<std::string> calls = root.Frame();
    EXPECT_EQ(Count(calls, "text plain"), 1);
    // The pointer enters A, whose nested buttonOver is then drawn in place of the button's own
    // text.
    root.Mouse(BV_MOUSE_MOVE, 50, 20);
    calls = root.Frame();
    EXPECT_EQ(Count(calls, "text over"), 1);
    EXPECT_EQ(Count(calls, "text plain"), 0);
    // The pointer has not left, so this also settles the precedence: the selected state wins over
    // hover.
    a->SetSelected(1);
    calls = root.Frame();
    EXPECT_EQ(Count(calls, "text chosen"), 1);
    EXPECT_EQ(Count(calls, "text over"), 0);
}

TEST(BttnWidget, OnlyTheViewThePointerHitsLightsUp)
{
    WidgetRoot root;
    // The cover comes last in the page and spans x 0 to 200, so it lies over A but leaves B at x
    // 300 free.
    CViewBase* pPage = root.Page(R"({"page":{"viewRect":"0,0,1000,600",
        "viewBttnA":{"viewRect":"10,10,100,30","textName":"plain",
          "buttonOver":{"viewRect":"0,0,100,30","textName":"over"}},
        "viewBttnB":{"viewRect":"300,10,100,30","textName":"other",
          "buttonOver":{"viewRect":"0,0,100,30","textName":"other over"}},
        "viewBaseCover":{"viewRect":"0,0,200,100"}}})");
    CViewBase* pCover = pPage->FindView("viewBaseCover");
    ASSERT_NE(pCover, nullptr);
    // Inside A, but the view drawn above it takes the point.
    root.Mouse(BV_MOUSE_MOVE, 50, 20);
    std::vector<std::string> calls = root.Frame();
    EXPECT_EQ(Count(calls, "text over"), 0);
    EXPECT_EQ(Count(calls, "text plain"), 1);
    // No mouse move follows. The next frame must find the hovered view from the last pointer
    // position and the views visible now.
    pCover->SetVisible(0);
    calls = root.Frame();
    EXPECT_EQ(Count(calls, "text over"), 1);
    EXPECT_EQ(Count(calls, "text other over"), 0);
    root.Mouse(BV_MOUSE_MOVE, 350, 20);
    calls = root.Frame();
    EXPECT_EQ(Count(calls, "text over"), 0);
    EXPECT_EQ(Count(calls, "text other over"), 1);
}

TEST(BttnWidget, TooltipShowsAfterTheHoverDelayAndHidesLater)
{
    // The inner block ends the widget tree before the real source returns, so its views live on
    // the fake clock throughout.
    SetTickSource(&FakeNow);
    {
        WidgetRoot root;
        CViewBase* pPage = root.Page(R"({"page":{"viewRect":"0,0,1000,600",
            "viewBttnA":{"viewRect":"10,10,100,30",
              "viewToolTips":{"viewRect":"0,40,120,24","textName":"Play it"}}}})");
        auto* a = static_cast<CViewBttn*>(pPage->FindView("viewBttnA"));
        ASSERT_NE(a->m_pToolTip, nullptr);
        root.Mouse(BV_MOUSE_MOVE, 50, 20);
        g_nNow += 500;
        root.main->onTick(0, 0);
        // The delay is exclusive: at 500 ticks the tooltip is still hidden, at 501 it shows.
        EXPECT_EQ(a->m_pToolTip->m_bVisible, 0);
        g_nNow += 1;
        root.main->onTick(0, 0);
        EXPECT_EQ(a->m_pToolTip->m_bVisible, 1);
        EXPECT_EQ(root.main->m_lstTopView.size(), 1u);
        // The tooltip is drawn once, on the top layer.
        std::vector<std::string> calls = root.Frame();
        EXPECT_EQ(Count(calls, "text Play it"), 1);
        g_nNow += 2000;
        root.main->onTick(0, 0);
        // The same holds for the display time: visible at 2000 ticks, hidden at 2001 and taken off
        // the top layer.
        EXPECT_EQ(a->m_pToolTip->m_bVisible, 1);
        g_nNow += 1;
        root.main->onTick(0, 0);
        EXPECT_EQ(a->m_pToolTip->m_bVisible, 0);
        EXPECT_TRUE(root.main->m_lstTopView.empty());
        // Leaving hides it at once.
        root.Mouse(BV_MOUSE_MOVE, 50, 20);
        // The move before this starts a new delay although the pointer is where it was; 600 is
        // past the 500 limit.
        g_nNow += 600;
        root.main->onTick(0, 0);
        EXPECT_EQ(a->m_pToolTip->m_bVisible, 1);
        root.Mouse(BV_MOUSE_MOVE, 500, 500);
        // No tick runs in between: the move itself hides the tooltip.
        EXPECT_EQ(a->m_pToolTip->m_bVisible, 0);
    }
    // The tick source is shared by the whole process, so later tests would otherwise run on a
    // clock that stands still.
    SetTickSource(nullptr);
}

// The button is 200 wide but its click area only 50, so x 150 hits the button and misses the area,
// while x 30 hits both.
TEST(BttnWidget, ReleasesOutsideTheClickAreaAreNoClicks)
{
    WidgetRoot root;
    root.Page(R"({"page":{"viewRect":"0,0,1000,600",
        "viewBttnA":{"viewRect":"10,10,200,40","buttonClick":{"viewRect":"10,10,50,40"}}}})");
    root.Click(150, 20);
    EXPECT_TRUE(root.main->m_lstCmd.empty());
    root.Click(30, 20);
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"viewBttnA:0"}));
}
