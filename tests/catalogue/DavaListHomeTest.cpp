// The list home of the score-list window: its resource loaded when first
// visible or 1.5 s after its creation, the block types it makes, and the
// button commands (lesson requests, scores, "show" tabs).
#include <gtest/gtest.h>

#include "tests/catalogue/DavaListKit.h"

#include "catalogue/list/CViewDavaListData.h"
#include "catalogue/list/CViewDavaListHome.h"
#include "foundation/BVUtilFile.h"
#include "gui/widgets/CViewBttn.h"

using davakit::ListRoot;

namespace {

// Drives the list home through its window with a settable tick clock and no site running. HomeRoot
// writes the resource to disk, makes the window, and leaves the loading to onTick, so a test ticks
// once before it looks up a child or presses a button. Results are read from the calls that the
// lesson and score pages record and from the visible and selected state of views. The clock is not
// reset between tests, so they count on time differences, not on absolute values.
std::atomic<int64_t> g_nNow{100000};

// "xviewDavaBoard" holds a block word but does not begin with it, "dav" is shorter than the
// command word "dava", and A and B share one rectangle with B hidden at the start.
const char* kHomeRes = R"({
  "viewDavaBoardNew":{"viewRect":"0,0,1000,100","viewDataDavaBoard":"new"},
  "xviewDavaBoard":{"viewRect":"0,100,1000,100"},
  "viewDavaClassDrum":{"viewRect":"0,200,1000,100","viewDataDavaClassType":"drum"},
  "viewDavaData":{"viewRect":"0,300,1000,100"},
  "viewBaseTabs":{"viewRect":"0,400,1000,40",
    "viewBttnShowA":{"viewRect":"0,0,100,40","bttnCmmd":"show viewBaseA"},
    "viewBttnShowB":{"viewRect":"100,0,100,40","bttnCmmd":"show viewBaseB"}},
  "viewBaseA":{"viewRect":"0,440,1000,50"},
  "viewBaseB":{"viewRect":"0,440,1000,50","viewShow":"0"},
  "viewBttnOpen":{"viewRect":"0,0,10,10","bttnCmmd":"open lesson/one.json"},
  "viewBttnVideo":{"viewRect":"0,0,10,10","bttnCmmd":"video v/clip.mp4"},
  "viewBttnScore":{"viewRect":"0,0,10,10","bttnCmmd":"dava play pop/a.json"},
  "viewBttnWeb":{"viewRect":"0,0,10,10","bttnCmmd":"dava play https://cdn.test/dava/b.json"},
  "viewBttnShort":{"viewRect":"0,0,10,10","bttnCmmd":"dav"},
  "viewBttnAll":{"viewRect":"0,0,10,10","bttnCmmd":"dava list"}
})";

struct HomeRoot : ListRoot
{
    // The tick source is set before MakeWnd so that the window's creation time comes from g_nNow,
    // and the file is written first because the window's layout names "home/tiles.json".
    HomeRoot() : ListRoot(false)
    {
        SetTickSource([] { return g_nNow.load(); });
        lesson = AddPage(new davakit::FakeLesson(inst), "viewDavaLssn");
        lesson->SetVisible(0);
        MakeDirs((inst->m_strDocFolder + "home/").c_str());
        guikit::WriteOwn(inst->m_strDocFolder + "home/tiles.json", kHomeRes);
        MakeWnd();
        home = wnd->m_pHome;
    }
    ~HomeRoot() { SetTickSource(nullptr); }
    // The assertion ends only this helper when the view is missing; the calling test runs on.
    void Press(const char* szName)
    {
        CViewBase* pBttn = home->FindView(szName);
        ASSERT_NE(pBttn, nullptr) << szName;
        pBttn->Click(0);
    }
    // The view must exist, as the result of FindView is used unchecked; the same holds for
    // Selected.
    bool Shown(const char* szName) { return home->FindView(szName)->GetVisible() != 0; }
    bool Selected(const char* szName) { return home->FindView(szName)->m_bSelected != 0; }

    davakit::FakeLesson* lesson = nullptr;
    CViewDavaListHome* home = nullptr;
};

}  // namespace

TEST(DavaListHome, ResourceLoadsWhenShownOrAfterItsDelay)
{
    {
        HomeRoot root;
        root.wnd->SetVisible(0);  // never shown
        ASSERT_FALSE(root.home->m_bLoaded);
        // The clock has stood still since the window was made, so this leaves the home 1 ms short
        // of its delay; the later step of 1 reaches it exactly, and that is enough to load.
        g_nNow += CViewDavaListHome::kLazyLoadMs - 1;
        root.home->onTick(0, 0);
        EXPECT_FALSE(root.home->m_bLoaded);
        g_nNow += 1;
        root.home->onTick(0, 0);
        ASSERT_TRUE(root.home->m_bLoaded);
        // Board and class words are prefixes; a word that only contains one makes nothing.
        ASSERT_EQ(root.home->m_lstBoards.size(), 1u);
        EXPECT_EQ(root.home->m_lstBoards[0]->m_strName, "viewDavaBoardNew");
        ASSERT_EQ(root.home->m_lstClasses.size(), 1u);
        EXPECT_EQ(root.home->FindView("xviewDavaBoard"), nullptr);
        EXPECT_NE(dynamic_cast<CViewDavaListData*>(root.home->FindView("viewDavaData")), nullptr);
    }
    // A second root only after the first is gone: roots set the environment.
    HomeRoot shown;
    // No time has passed since this window was made, so only its being visible can cause the load.
    shown.wnd->SetVisible(1);
    shown.home->onTick(0, 0);
    EXPECT_TRUE(shown.home->m_bLoaded);
}

TEST(DavaListHome, ButtonCommandsReachTheLessonAndScorePages)
{
    HomeRoot root;
    root.wnd->SetVisible(1);
    root.home->onTick(0, 0);
    root.Press("viewBttnOpen");
    root.Press("viewBttnVideo");
    root.Press("viewBttnShort");
    EXPECT_EQ(root.lesson->m_lstCalls, (std::vector<std::string>{"open lesson/one.json", "video v/clip.mp4"}));

    // The window is shown again before each press because opening a score hides it.
    root.wnd->SetVisible(1);
    root.Press("viewBttnScore");
    root.wnd->SetVisible(1);
    root.Press("viewBttnWeb");
    // A relative path gets the score folder in front, while a full address is passed on unchanged.
    EXPECT_EQ(root.score->m_lstOpened,
              (std::vector<std::string>{"http://scores.test/dava/pop/a.json", "https://cdn.test/dava/b.json"}));
    EXPECT_EQ(root.list->m_strLastOpened, "https://cdn.test/dava/b.json");
    // The fake starts at -1, so 0 proves that SetReturnCate was called with false.
    EXPECT_EQ(root.score->m_nReturnCate, 0);
    EXPECT_FALSE(root.wnd->GetVisible());
    EXPECT_TRUE(root.score->GetVisible());
    EXPECT_EQ(root.main->m_lstStudy.back(), "|0|dava https://cdn.test/dava/b.json");

    // "dava list": the window comes back on its list tab, the lesson page goes.
    root.wnd->SetVisible(1);
    // HomeRoot hid the lesson page, so it is shown here to make its hiding observable.
    root.lesson->SetVisible(1);
    root.Press("viewBttnAll");
    EXPECT_TRUE(root.wnd->GetVisible());
    EXPECT_FALSE(root.lesson->GetVisible());
    EXPECT_TRUE(root.wnd->FindView("viewBttnList")->m_bSelected);
    EXPECT_TRUE(root.list->GetVisible());
}

TEST(DavaListHome, ShowButtonsSwitchViewsWithinTheirGroup)
{
    HomeRoot root;
    root.wnd->SetVisible(1);
    root.home->onTick(0, 0);
    root.Press("viewBttnShowB");
    EXPECT_FALSE(root.Shown("viewBaseA"));
    EXPECT_TRUE(root.Shown("viewBaseB"));
    EXPECT_FALSE(root.Selected("viewBttnShowA"));
    EXPECT_TRUE(root.Selected("viewBttnShowB"));
    // Going back to A shows that the switch works both ways and does not depend on which view
    // started hidden.
    root.Press("viewBttnShowA");
    EXPECT_TRUE(root.Shown("viewBaseA"));
    EXPECT_FALSE(root.Shown("viewBaseB"));
    EXPECT_TRUE(root.Selected("viewBttnShowA"));
    EXPECT_FALSE(root.Selected("viewBttnShowB"));
}
