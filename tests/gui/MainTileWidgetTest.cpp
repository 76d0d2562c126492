// The main tile through the main view's input and ticks: its children and
// the close button on the top layer, window drags and double clicks at the
// interval's bounds, and ticks over the real engine facade.
#include "foundation/BVUtilTime.h"
#include "gui/CPlayEngn.h"
#include "gui/widgets/CViewBttn.h"
#include "gui/widgets/lists/CViewMainTile.h"
#include "tests/gui/InputKit.h"
#include "tests/kit/TestKit.h"

#include <gtest/gtest.h>

using namespace guikit;

namespace {

const char* kTileJson = R"({"viewMainTileA":{"viewRect":"0,0,1000,40","iconRect":"4,4,32,32",
    "viewBttnBack":{"viewRect":"40,4,32,32","textName":"Back"},
    "viewTextMovie":{"viewRect":"80,4,300,32","textName":"Movie"},
    "viewBttnTileMax":{"viewRect":"-80,4,32,32","textName":"Max"},
    "viewBttnTileClose":{"viewRect":"-40,4,32,32","textName":"Close"}}})";

// A child that takes every tick.
class TickTaker : public CViewBase
{
public:
    using CViewBase::CViewBase;
    int32_t onTick(int32_t, int64_t) override { return 0; }
};

}  // namespace

TEST(MainTileWidget, ChildrenAndTheCloseButtonOnTheTopLayer)
{
    WidgetRoot root;
    CViewMainTile* pTile = root.Add(new CViewMainTile(root.inst), kTileJson);
    EXPECT_EQ(pTile->m_nKind, BV_VIEW_PAGE);
    ASSERT_NE(pTile->m_pBackBttn, nullptr);
    ASSERT_NE(pTile->m_pMovieTitle, nullptr);
    ASSERT_NE(pTile->m_pMaxBttn, nullptr);
    ASSERT_NE(pTile->m_pCloseBttn, nullptr);
    EXPECT_EQ(pTile->m_pBackBttn->m_bVisible, 0);
    EXPECT_EQ(pTile->m_pMovieTitle->m_bVisible, 0);
    EXPECT_EQ(pTile->m_pCloseBttn->m_nLayer, BV_LAYER_TOP);
    EXPECT_EQ(root.main->m_lstTopView, (std::vector<CViewBase*>{pTile->m_pCloseBttn}));
    std::vector<std::string> calls = root.Frame();
    EXPECT_EQ(Count(calls, "text Close"), 1);  // drawn once, with the top views
    EXPECT_EQ(Count(calls, "text Back"), 0);

    // The close button's click goes up to the main view; the back button's never leaves the tile.
    BVRect rcClose;
    pTile->m_pCloseBttn->GetScreenRect(&rcClose, nullptr);
    root.Click(rcClose.left + 10, rcClose.top + 10);
    ASSERT_FALSE(root.main->m_lstCmd.empty());
    EXPECT_EQ(root.main->m_lstSender.back(), pTile->m_pCloseBttn);
    root.main->m_lstCmd.clear();
    EXPECT_EQ(pTile->onCommand(pTile->m_pBackBttn, "BVID_BTN_BACK", 0, nullptr, nullptr), 0);
    EXPECT_TRUE(root.main->m_lstCmd.empty());

    // The maximise button shows the "maximise" state while the window does not fill its work area.
    static_cast<CViewBttn*>(pTile->m_pMaxBttn)->SetState(0);
    root.main->onTick(0, 0);
    EXPECT_EQ(static_cast<CViewBttn*>(pTile->m_pMaxBttn)->m_nState, 1);

    root.main->DeleteChild(pTile);
    EXPECT_TRUE(root.main->m_lstTopView.empty());

    // Without a close button the tile takes no tick, and goes cleanly.
    CViewMainTile* pBare = root.Add(new CViewMainTile(root.inst), R"({"viewMainTileB":{"viewRect":"0,0,1000,40"}})");
    pBare->AddChild(new TickTaker(root.inst));
    EXPECT_EQ(pBare->onTick(0, 0), BV_ERR_NOTHANDLED);
    root.main->DeleteChild(pBare);
}

TEST(MainTileWidget, DragsAndDoubleClicksAtTheIntervalBounds)
{
    FakeClock clock;
    WidgetRoot root;
    CViewMainTile* pTile = root.Add(new CViewMainTile(root.inst), kTileJson);
    std::vector<std::string>& cmd = root.main->m_lstCmd;
    auto Take = [&cmd] {
        std::vector<std::string> lst;
        lst.swap(cmd);
        return lst;
    };
    const std::vector<std::string> kNone;
    const std::vector<std::string> kMove0{"BVID_VIEW_MOVE:0"}, kMove1{"BVID_VIEW_MOVE:1"};
    const std::vector<std::string> kMax{"BVID_BTN_MAXVIEW:0"};

    struct Step
    {
        int32_t nType;
        int32_t nX, nY;
        int64_t nAt;  // ms after the start
        const std::vector<std::string>* pExpect;
    };
    const int64_t t0 = FakeClock::s_nNow;
    const Step steps[] = {
        {BV_MOUSE_LDOWN, 500, 20, 0, &kNone},     // arms a drag
        {BV_MOUSE_MOVE, 520, 22, 10, &kMove0},
        {BV_MOUSE_MOVE, 540, 25, 20, &kMove0},
        {BV_MOUSE_LUP, 540, 25, 50, &kMove1},     // no earlier release: no double click
        {BV_MOUSE_LDOWN, 540, 25, 300, &kNone},   // exactly 300 ms after the first press: no drag
        {BV_MOUSE_MOVE, 560, 25, 310, &kNone},
        {BV_MOUSE_LUP, 560, 25, 349, &kMax},      // 299 ms after the previous release
        {BV_MOUSE_LDOWN, 500, 20, 2000, &kNone},
        {BV_MOUSE_LUP, 500, 20, 2050, &kMove1},
        {BV_MOUSE_LDOWN, 500, 20, 2351, &kNone},  // 351 ms after the previous press: a drag again
        {BV_MOUSE_LUP, 500, 20, 2360, &kMove1},
        {BV_MOUSE_LDOWN, 500, 20, 5000, &kNone},
        {BV_MOUSE_LUP, 500, 20, 5300, &kMove1},   // exactly 300 ms after the previous release: no double click
        // A drag that ends off the tile still ends the window's drag.
        {BV_MOUSE_LDOWN, 500, 20, 9000, &kNone},
        {BV_MOUSE_MOVE, 505, 30, 9010, &kMove0},
        {BV_MOUSE_LUP, 500, 300, 9020, &kMove1},
        // Moves over the icon while no drag is under way.
        {BV_MOUSE_MOVE, 10, 10, 12000, nullptr},
        {BV_MOUSE_MOVE, 600, 10, 12010, &kNone},
    };
    for (const Step& s : steps) {
        FakeClock::s_nNow = t0 + s.nAt;
        root.Mouse(s.nType, s.nX, s.nY);
        const std::vector<std::string> got = Take();
        if (s.pExpect != nullptr)
            EXPECT_EQ(got, *s.pExpect) << "at " << s.nAt;
        else
            EXPECT_EQ(got, (std::vector<std::string>{"BVID_BTN_ICON:0"})) << "at " << s.nAt;
    }
    EXPECT_EQ(pTile->m_bDragPending, 0);
    EXPECT_EQ(pTile->onMouseUp(500, 300, 0, false), BV_ERR_NOTHANDLED);

    // Hidden: no drag, no double click.
    pTile->SetVisible(0);
    FakeClock::s_nNow += 10000;
    root.Mouse(BV_MOUSE_LDOWN, 500, 20);
    root.Mouse(BV_MOUSE_MOVE, 520, 20);
    root.Mouse(BV_MOUSE_LUP, 520, 20);
    EXPECT_TRUE(Take().empty());
}

TEST(MainTileWidget, TicksAreNotTakenWhileTheEngineOpensPlaysOrPauses)
{
    const std::string strFile =
        testkit::MediaFixture("engn-tone.mp4", "-f lavfi -i sine=frequency=440:duration=4 -c:a aac");
    ASSERT_FALSE(strFile.empty());
    WidgetRoot root;
    CViewMainTile* pTile = root.Add(new CViewMainTile(root.inst), kTileJson);
    pTile->AddChild(new TickTaker(root.inst));
    EXPECT_EQ(pTile->onTick(0, 0), 0);

    CPlayEngn eng(root.inst);
    ASSERT_EQ(eng.Init(), 0);
    root.inst->m_pPlayEngn = &eng;
    ASSERT_EQ(eng.OpenUrl(strFile.c_str(), 0), 0);
    ASSERT_TRUE(WaitFor([&] { return eng.IsPlaying(); }));
    EXPECT_EQ(pTile->onTick(0, 0), BV_ERR_NOTHANDLED);
    eng.Pause();
    ASSERT_TRUE(WaitFor([&] { return eng.IsPaused(); }));
    EXPECT_EQ(pTile->onTick(0, 0), BV_ERR_NOTHANDLED);
    eng.Stop();
    ASSERT_TRUE(WaitFor([&] { return !eng.IsPlaying() && !eng.IsPaused() && !eng.IsOpening(); }));
    EXPECT_EQ(pTile->onTick(0, 0), 0);
    root.inst->m_pPlayEngn = nullptr;
}
