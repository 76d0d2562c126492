// The score-module base view: page input swallowing, the Back key, the run-time
// buttons, the visible height and the request interpreter against a fake
// lesson page.
#include <gtest/gtest.h>

#include "tests/catalogue/DavaViewKit.h"

#include "gui/widgets/CViewBttn.h"

using davakit::DavaRoot;
using davakit::FakeLesson;

// The lesson page is a fake that logs the calls it gets. The home page runs the request, so each
// case also proves that it finds the lesson page among its siblings.
TEST(DavaBaseView, RequestsReachTheLessonPage)
{
    DavaRoot root;
    FakeLesson* pLesson = root.AddPage(new FakeLesson(root.inst), "viewDavaLssn");
    CViewDavaBase* pHome = root.AddPage(new CViewDavaBase(root.inst), "viewDavaHome");
    struct Case
    {
        const char* szRequest;
        const char* szCall;
    };
    // Only a known verb at the start is cut off, together with one space. "video  clip one.mp4"
    // has two, so the second stays in the argument. Text without a verb is passed whole to open:
    // "list of things" gives "open list of things", and empty text gives open with an empty
    // argument.
    const Case cases[] = {
        {"open a.json", "open a.json"},
        {"open", "open "},
        {"open ", "open "},
        {"play lesson/item.json", "play lesson/item.json"},
        {"video  clip one.mp4", "video  clip one.mp4"},
        {"/home/u/lessons/x.json", "open /home/u/lessons/x.json"},
        {"list of things", "open list of things"},
        {"", "open "},
    };
    for (const Case& c : cases) {
        pLesson->m_lstCalls.clear();
        // Hidden again before each request, so that the visibility check below can only pass if
        // this request showed the page.
        pLesson->SetVisible(0);
        EXPECT_EQ(pHome->HandleRequest(c.szRequest), BV_OK);
        ASSERT_EQ(pLesson->m_lstCalls.size(), 1u) << c.szRequest;
        EXPECT_EQ(pLesson->m_lstCalls[0], c.szCall) << c.szRequest;
        EXPECT_TRUE(pLesson->GetVisible()) << c.szRequest;
    }
}

// Here the lesson page handles the request itself and has to give way: the list page appears, the
// lesson page hides, and nothing is opened or played.
TEST(DavaBaseView, DavaRequestShowsTheScoreListThroughTheCategoryBar)
{
    DavaRoot root;
    FakeLesson* pLesson = root.AddPage(new FakeLesson(root.inst), "viewDavaLssn");
    CViewDavaBase* pList = root.AddPage(new CViewDavaBase(root.inst), "viewDavaMain");
    pList->SetVisible(0);
    // A plain CViewBase stands in for the bar under the bar's name, so the button has none of the
    // page switching that CViewDavaCate would add.
    CViewBase* pBar = root.Add(new CViewBase(root.inst),
                               R"({"viewDavaCate":{"viewRect":"0,560,1000,40",
                                   "viewBttnDava":{"viewRect":"100,0,100,40"}}})");
    EXPECT_EQ(pLesson->HandleRequest("dava"), BV_OK);
    EXPECT_TRUE(pList->GetVisible());
    EXPECT_FALSE(pLesson->GetVisible());
    EXPECT_TRUE(pLesson->m_lstCalls.empty());
    // The bar's button was clicked: its command came up to the main view.
    ASSERT_FALSE(root.main->m_lstCmd.empty());
    EXPECT_EQ(root.main->m_lstCmd.back(), "viewBttnDava:0");
    EXPECT_EQ(root.main->m_lstSender.back(), pBar->FindView("viewBttnDava"));
    // Without lesson page or bar nothing breaks.
    DavaRoot bare;
    // The request still counts as handled when there is no page or bar to pass it to.
    CViewDavaBase* pAlone = bare.AddPage(new CViewDavaBase(bare.inst), "viewDavaHome");
    EXPECT_EQ(pAlone->HandleRequest("dava"), BV_OK);
    EXPECT_EQ(pAlone->HandleRequest("open x"), BV_OK);
}

// The page covers x 100 to 400 and y 100 to 300, so 150,150 is inside and 50,50 outside. The view
// added first covers no input of its own, which leaves the page as the one that answers BV_OK.
TEST(DavaBaseView, VisiblePageSwallowsPointerInsideOnly)
{
    DavaRoot root;
    CViewBase* pBelow = root.AddPage(new CViewBase(root.inst), "viewBelow");
    (void)pBelow;
    CViewDavaBase* pPage =
        root.Add(new CViewDavaBase(root.inst), R"({"viewDavaHome":{"viewRect":"100,100,300,200"}})");
    for (int32_t nType : {BV_MOUSE_LDOWN, BV_MOUSE_MOVE, BV_MOUSE_LUP}) {
        root.Mouse(nType, 150, 150);
        EXPECT_EQ(root.m_nLastInput, BV_OK) << nType;
        root.Mouse(nType, 50, 50);
        EXPECT_NE(root.m_nLastInput, BV_OK) << nType;
    }
    pPage->m_bBlockInput = 0;
    root.Mouse(BV_MOUSE_LDOWN, 150, 150);
    EXPECT_NE(root.m_nLastInput, BV_OK);
    // Blocking is switched on again so that being hidden is the one reason left for letting the
    // press through.
    pPage->m_bBlockInput = 1;
    pPage->SetVisible(0);
    root.Mouse(BV_MOUSE_LDOWN, 150, 150);
    EXPECT_NE(root.m_nLastInput, BV_OK);
}

// A child that takes Back, counting the calls.
class BackTaker : public CViewBase
{
public:
    using CViewBase::CViewBase;
    int32_t onKeyUp(uint32_t nKey, int32_t) override
    {
        // Counted before the key is looked at, so a key other than Back would show up in the count
        // too.
        ++m_nCalls;
        return nKey == BV_VK_BACK && m_bTake ? BV_OK : BV_ERR_NOTHANDLED;
    }
    bool m_bTake = false;
    int m_nCalls = 0;
};

// The counts trace the search. With no taker both children are asked (1 and 1), with the second
// taking both again (2 and 2), and with the first taking only the first (3 and 2). The paging key
// leaves the first at 3, so it was never handed down.
TEST(DavaBaseView, BackKeyGoesToTheChildrenInOrder)
{
    DavaRoot root;
    CViewDavaBase* pPage = root.AddPage(new CViewDavaBase(root.inst), "viewDavaHome");
    BackTaker* pFirst = new BackTaker(root.inst);
    BackTaker* pSecond = new BackTaker(root.inst);
    pPage->AddChild(pFirst);
    pPage->AddChild(pSecond);
    EXPECT_EQ(pPage->onKeyUp(BV_VK_BACK, 0), BV_ERR_NOTHANDLED);
    EXPECT_EQ(pFirst->m_nCalls, 1);
    EXPECT_EQ(pSecond->m_nCalls, 1);
    pSecond->m_bTake = true;
    EXPECT_EQ(pPage->onKeyUp(BV_VK_BACK, 0), BV_OK);
    pFirst->m_bTake = true;
    EXPECT_EQ(pPage->onKeyUp(BV_VK_BACK, 0), BV_OK);
    EXPECT_EQ(pSecond->m_nCalls, 2);  // the first child ended the search
    // Paging keys are not the page's.
    EXPECT_EQ(pPage->onKeyUp(BV_VK_PAGEDOWN, 0), BV_ERR_NOTHANDLED);
    EXPECT_EQ(pFirst->m_nCalls, 3);
}

// Both ways of adding a button are covered: the back button leaves a node in the page's resource,
// while the title buttons exist only as views. FindView by name must still reach all three.
TEST(DavaBaseView, RunTimeButtonsAndTheirCommands)
{
    DavaRoot root;
    CViewDavaBase* pPage = root.AddPage(new CViewDavaBase(root.inst), "viewDavaHome");
    EXPECT_EQ(pPage->m_nWheelStep, 32);
    pPage->AddBackButton();
    pPage->AddTitleButtons();
    pPage->Layout();
    // The back button's node is part of the page's resource now.
    CJsonNode* pBackNode = pPage->m_pNode->FindNode("viewBttnBack");
    ASSERT_NE(pBackNode, nullptr);
    EXPECT_EQ(pBackNode->GetString("viewRect"), "0.0,0.0,32,30.0");
    EXPECT_EQ(pBackNode->GetString("iconName"), "viewZell_Back");
    // The title buttons' nodes are not.
    EXPECT_EQ(pPage->m_pNode->FindNode("viewBttnPeople"), nullptr);
    ASSERT_NE(pPage->m_pBttnPeople, nullptr);
    ASSERT_NE(pPage->m_pBttnSetting, nullptr);
    EXPECT_EQ(pPage->m_pBttnPeople->m_bUsePalette, 0);
    // Both title buttons sit in the top-right corner.
    EXPECT_EQ(pPage->m_pBttnPeople->m_rcView.left, 1000 - 40);
    // The left edges are 960 and 928 on a page 1000 wide, so the setting button stands 32 to the
    // left of the people button.
    EXPECT_EQ(pPage->m_pBttnSetting->m_rcView.left, 1000 - 72);
    for (const char* szName : {"viewBttnBack", "viewBttnSetting", "viewBttnPeople"}) {
        CViewBase* pBttn = pPage->FindView(szName);
        ASSERT_NE(pBttn, nullptr) << szName;
        EXPECT_EQ(pBttn->Click(0), 0);
        ASSERT_FALSE(root.main->m_lstCmd.empty());
        // The command reaches the main view as the button's name, a colon and 0, whichever way the
        // button was added.
        EXPECT_EQ(root.main->m_lstCmd.back(), std::string(szName) + ":0");
    }
}

// In a main view 600 high, the first page ends at 400 and counts in full. The second runs from 450
// to 750 and is cut at 600, which leaves 150.
TEST(DavaBaseView, VisibleHeightCountsOnlyThePartInsideTheMainView)
{
    DavaRoot root(800, 600);
    CViewDavaBase* pInside =
        root.Add(new CViewDavaBase(root.inst), R"({"viewDavaHome":{"viewRect":"0,100,400,300"}})");
    CViewDavaBase* pCut = root.Add(new CViewDavaBase(root.inst), R"({"viewDavaBook":{"viewRect":"0,450,400,300"}})");
    EXPECT_EQ(pInside->GetVisibleHeight(), 300);
    EXPECT_EQ(pCut->GetVisibleHeight(), 150);
    // The page never scrolls as a whole.
    EXPECT_EQ(pCut->m_nContentHeight, 300);
}
