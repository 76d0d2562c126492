// The container: grid placement, drag, wheel and swipe input, content files
// from the documents folder and the local site, and its texture under Xvfb.
#include "gui/widgets/content/CViewCnnt.h"
#include "gui/widgets/content/CViewLine.h"
#include "gui/widgets/content/CViewPoint.h"

#include "tests/gui/ContentKit.h"
#include "tests/gui/WidgetKit.h"
#include "tests/kit/TestKit.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>


using namespace guikit;

namespace {

// Builds the JSON members viewBaseA to viewBaseE, all with the same rect. The text starts with a
// comma, so it must follow another member, and the caller closes the braces.
std::string Children5(const char* szRect)
{
    std::string s;
    for (char c = 'A'; c <= 'E'; ++c)
        s += std::string(",\"viewBase") + c + "\":{\"viewRect\":\"" + szRect + "\"}";
    return s;
}

// A fixture with 400 pixels of content in a window 100 high, which gives scroll offsets from 0 to
// 300. The page is a KeyPage, whose m_lstKeys shows which keys the container passed up to its
// parent.
struct Dragged : testing::Test
{
    WidgetRoot root{400, 300};
    KeyPage* page = nullptr;
    CViewCnnt* cnnt = nullptr;

    // A 200 x 100 container at (0, 0) over 400 pixels of content.
    void SetUp() override
    {
        page = root.Add(new KeyPage(root.inst), R"({"viewBasePage":{"viewRect":"0,0,400,300",
            "viewCnntList":{"viewRect":"0,0,200,100","viewBaseTall":{"viewRect":"0,0,200,400"}}}})");
        cnnt = static_cast<CViewCnnt*>(page->FindView("viewCnntList"));
        ASSERT_NE(cnnt, nullptr);
    }
    // Queues a wheel event at (50, 50), inside the container, and dispatches it at once, so the
    // caller can check the offset right after.
    void Wheel(int nDelta)
    {
        root.inst->m_pMssg->AddMouseEvent(BV_MOUSE_WHEEL, 50, 50, 0, nDelta);
        root.main->DispatchInput(0, 0);
    }
};

}  // namespace

TEST(CnntView, GridPlacesChildrenInCells)
{
    struct Case
    {
        // Goes into the node as it is, without a trailing comma; Children5 brings the comma that
        // follows it.
        const char* szGrid;   // grid values of the container node
        const char* szChild;  // each child's rect
        std::vector<int> lstLeft, lstTop;
        // The view's bottom after layout, which replaces the 200 from the node. In the first case
        // the second row starts at 10 + 50 + 10 + 10 = 80 less the shared start of 10, that is 70,
        // and ends at 120; with the space of 10 below it the bottom is 130.
        int nBottom;
    } cases[] = {
        // 300 / (2 x 10 + 80) = 3 columns of 100, inset 10.
        {R"("childWidth":80,"childHeight":50,"viewSpace":10)", "0,0,20,20", {10, 110, 210, 10, 110},
         {10, 10, 10, 70, 70}, 130},
        // Without cell sizes the first child's size counts; a child wider than the
        // container still gives one column, each child in a row of its own.
        {R"("viewSpace":10)", "0,0,400,30", {-50, -50, -50, -50, -50}, {10, 50, 90, 130, 170}, 210},
    };
    for (const Case& c : cases) {
        WidgetRoot root(400, 300);
        CViewBase* pCnnt = root.Add(new CViewCnnt(root.inst), std::string(R"({"viewCnntGrid":{"viewRect":"0,0,300,200",
            "viewLayout":3,)") + c.szGrid + Children5(c.szChild) + "}}");
        ASSERT_EQ(pCnnt->GetChildCount(), 5);
        for (int i = 0; i < 5; ++i) {
            // In the second case the only column is 300 wide and the child 400, so centring puts
            // its left edge at (300 - 400) / 2 = -50.
            EXPECT_EQ(pCnnt->GetChild(i)->m_rcView.left, c.lstLeft[i]) << c.szGrid << " child " << i;
            EXPECT_EQ(pCnnt->GetChild(i)->m_rcView.top, c.lstTop[i]) << c.szGrid << " child " << i;
        }
        EXPECT_EQ(pCnnt->m_rcView.bottom, c.nBottom) << c.szGrid;
    }
}

// Cell sizes and spaces from the node are multiplied by the scale. With factor 2 a column takes
// 160 + 2 x 20 = 200, so child 1 starts at 200 + 20 = 220, and child 3, first in the second row,
// at 20 + 100 + 20 = 140.
TEST(CnntView, GridCellsFollowTheUiScale)
{
    WidgetRoot root(800, 600, 2.0f);
    auto* pCnnt = root.Add(new CViewCnnt(root.inst), std::string(R"({"viewCnntGrid":{"viewRect":"0,0,300,200",
        "viewLayout":3,"childWidth":80,"childHeight":50,"viewSpace":10)") + Children5("0,0,20,20") + "}}");
    EXPECT_EQ(pCnnt->m_nChildWidth, 160);
    // Twice the step of 48 that the unscaled wheel test relies on.
    EXPECT_EQ(pCnnt->m_nWheelStep, 96);
    EXPECT_EQ(pCnnt->GetChild(1)->m_rcView.left, 220);
    EXPECT_EQ(pCnnt->GetChild(3)->m_rcView.top, 140);
}

TEST_F(Dragged, SmallDragIsAPressLargerOneScrolls)
{
    EXPECT_EQ(cnnt->m_nContentHeight, 400);
    root.Mouse(BV_MOUSE_LDOWN, 50, 50);
    EXPECT_EQ(cnnt->m_bDragging, 1);
    // Five pixels of travel still count as a press and scroll nothing.
    root.Mouse(BV_MOUSE_MOVE, 50, 45);
    EXPECT_EQ(cnnt->m_nScrollY, 0);
    // At seven pixels the drag begins, and the offset takes in the whole way from the press point:
    // 50 - 43 = 7, not just the part past the limit.
    root.Mouse(BV_MOUSE_MOVE, 50, 43);
    EXPECT_EQ(cnnt->m_nScrollY, 7);
    root.Mouse(BV_MOUSE_MOVE, 50, 5);
    EXPECT_EQ(cnnt->m_nScrollY, 45);
    // The travel is now 50 - 95 = -45, which would be a negative offset.
    root.Mouse(BV_MOUSE_MOVE, 50, 95);
    EXPECT_EQ(cnnt->m_nScrollY, 0);  // kept at the top
    root.Mouse(BV_MOUSE_LUP, 50, 95);
    EXPECT_EQ(cnnt->m_bDragging, 0);
    // The anchor is -1 while no drag is going on.
    EXPECT_EQ(cnnt->m_nDragAnchorY, -1);
    EXPECT_EQ(cnnt->m_bVertFling, 1);
    // A vertical drag must not be taken for a swipe, so the page gets no arrow key.
    EXPECT_TRUE(page->m_lstKeys.empty());
}

TEST_F(Dragged, WheelStopsAtBothEnds)
{
    // Ten steps of 48 would be 480, past the largest offset of 400 - 100 = 300.
    for (int i = 0; i < 10; ++i)
        Wheel(-20);
    EXPECT_EQ(cnnt->m_nScrollY, 300);
    Wheel(20);
    // One step back takes effect in full, so the surplus of the earlier events was not stored up.
    EXPECT_EQ(cnnt->m_nScrollY, 300 - 48);
    for (int i = 0; i < 10; ++i)
        Wheel(20);
    EXPECT_EQ(cnnt->m_nScrollY, 0);
    // Outside the view the wheel is not the container's.
    root.inst->m_pMssg->AddMouseEvent(BV_MOUSE_WHEEL, 300, 250, 0, -20);
    root.main->DispatchInput(0, 0);
    // The delta of -20 would have scrolled down from 0, so an unchanged offset shows that the
    // event was not taken.
    EXPECT_EQ(cnnt->m_nScrollY, 0);
}

// A swipe to the right sends the left arrow and one to the left the right arrow. In this container
// 200 wide, 135 pixels are too few and 136 are enough.
TEST_F(Dragged, HorizontalSwipeSendsTheArrowKeyToTheParent)
{
    struct Case
    {
        int nTravel;
        std::vector<uint32_t> lstKeys;
    } cases[] = {{135, {}}, {136, {BV_VK_LEFT}}, {-140, {BV_VK_RIGHT}}, {60, {}}};
    // A selected view in the page's secondary list, put there by hand; the test owns it.
    CViewBase* pTab = new CViewBase(root.inst);
    pTab->m_bSelected = 1;
    page->m_lstChild2.push_back(pTab);
    for (const Case& c : cases) {
        page->m_lstKeys.clear();
        // Starts near the edge the swipe moves away from, so the release stays inside the
        // container: 20 + 136 = 156 and 180 - 140 = 40.
        const int x0 = c.nTravel > 0 ? 20 : 180;
        root.Mouse(BV_MOUSE_LDOWN, x0, 50);
        // The first move is mostly sideways, with 2 pixels down, so the drag must not turn into a
        // scroll.
        root.Mouse(BV_MOUSE_MOVE, x0 + c.nTravel / 2, 52);
        root.Mouse(BV_MOUSE_LUP, x0 + c.nTravel, 52);
        EXPECT_EQ(page->m_lstKeys, c.lstKeys) << c.nTravel;
        EXPECT_EQ(cnnt->m_nScrollY, 0) << c.nTravel;
        EXPECT_EQ(cnnt->m_bVertFling, 0);
    }
    EXPECT_EQ(pTab->m_bFocus, 1);  // the selected secondary child took the focus
    // The list has to let go of the view before it is deleted, or the page would hold a dangling
    // pointer when it is torn down.
    page->m_lstChild2.clear();
    delete pTab;
}

// Content of 50 in a view of 100 has nothing to scroll. The handlers are called directly because
// their answer is the point: not handled leaves the event to other views.
TEST(CnntView, FittingContentLeavesInputToOthers)
{
    WidgetRoot root(400, 300);
    auto* pCnnt = root.Add(new CViewCnnt(root.inst), R"({"viewCnntShort":{"viewRect":"0,0,200,100",
        "viewBaseSmall":{"viewRect":"0,0,200,50"}}})");
    EXPECT_EQ(pCnnt->onMouseDown(10, 10, 0, true), BV_ERR_NOTHANDLED);
    EXPECT_EQ(pCnnt->onMouseWheel(10, 10, -20, true), BV_ERR_NOTHANDLED);
    EXPECT_EQ(pCnnt->onMouseUp(10, 10, 0, true), BV_ERR_NOTHANDLED);
}

namespace {

// Serves content files from a site on a temporary folder. Members are destroyed in reverse order,
// so the views go first, then the site, then its folder.
struct ContentFiles : testing::Test
{
    testkit::TempDir dir;
    olvar::site::Site site;
    std::unique_ptr<WidgetRoot> root;

    void SetUp() override
    {
        olvar::site::SiteOptions opt;
        opt.root = dir.Path();
        ASSERT_GT(site.Start(opt), 0) << site.Error();
        root.reset(new WidgetRoot(400, 300));
        // The address is known only once the site has started, so this follows Start.
        root->inst->m_strViewBase = site.Url("/dav/");
    }
    void Serve(const std::string& strName, const std::string& strText)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(site.PutFile("/dav/" + strName, strText));
    }
    // The node's childWidth of 70 differs from the 80 in kList on purpose of comparison: the
    // result tells which of the two was used.
    CViewCnnt* Open(const std::string& strFile)
    {
        return root->Add(new CViewCnnt(root->inst),
                         R"({"viewCnntHome":{"jsonFile":")" + strFile + R"(","childWidth":70}})");
    }
};

constexpr const char* kList = R"({"viewCnntList":{"viewRect":"0,0,300,200","viewLayout":3,"childWidth":80,
    "viewSpace":10,"viewBaseA":{"viewRect":"0,0,20,40"},"viewBaseB":{"viewRect":"0,0,20,40"},
    "viewBaseC":{"viewRect":"0,0,20,40"}}})";

}  // namespace

TEST_F(ContentFiles, ContentComesFromTheSiteAndKeepsTheContainerName)
{
    // The file must be on the site before Open, as the container loads it while it is being
    // created.
    Serve("json/list.json", kList);
    CViewCnnt* pCnnt = Open("json/list.json");
    EXPECT_EQ(site.JournalCount("/dav/json/list.json"), 1u);
    ASSERT_EQ(pCnnt->GetChildCount(), 3);
    EXPECT_EQ(pCnnt->m_strName, "viewCnntHome");
    EXPECT_EQ(pCnnt->GetWidth(), 300);
    // The content file's grid values hold over the node's own.
    EXPECT_EQ(pCnnt->m_nChildWidth, 80);
    EXPECT_EQ(pCnnt->GetChild(2)->m_rcView.left, 210);
    // A second layout must change nothing: the third cell stays at 2 x 100 + 10 = 210 and the
    // spaces are not added again.
    pCnnt->Layout();
    EXPECT_EQ(pCnnt->GetChild(2)->m_rcView.left, 210);

    // A copy in the documents folder comes first; the site is not asked again.
    WriteOwn(root->env.Docs() + "json/list.json",
                       R"({"viewCnntList":{"viewRect":"0,0,300,200","viewBaseOnly":{"viewRect":"0,0,20,40"}}})");
    // With a null name the container opens its current file again.
    EXPECT_EQ(pCnnt->OpenFile(nullptr, 1), 0);
    EXPECT_EQ(pCnnt->GetChildCount(), 1);
    EXPECT_EQ(site.JournalCount("/dav/json/list.json"), 1u);
}

TEST_F(ContentFiles, UnusableContentLeavesTheContainerEmpty)
{
    struct Case
    {
        const char* szName;
        const char* szText;  // null: not served
        // Two answers for the same visible result: an empty object and broken text are not
        // handled, while an object without views and a file that is absent give 0.
        int32_t nAnswer;
    } cases[] = {
        {"json/empty.json", "{}", BV_ERR_NOTHANDLED},
        {"json/text.json", "this is no JSON", BV_ERR_NOTHANDLED},
        {"json/items.json", R"({"version":3})", 0},
        {"json/missing.json", nullptr, 0},
    };
    Serve("json/list.json", kList);
    CViewCnnt* pCnnt = Open("json/list.json");
    for (const Case& c : cases) {
        // Each round loads the good list first, so that the count of 0 afterwards comes from the
        // file under test and not from the round before.
        ASSERT_EQ(pCnnt->OpenFile("json/list.json", 0), 0);
        ASSERT_EQ(pCnnt->GetChildCount(), 3);
        if (c.szText != nullptr)
            Serve(c.szName, c.szText);
        EXPECT_EQ(pCnnt->OpenFile(c.szName, 0), c.nAnswer) << c.szName;
        EXPECT_EQ(pCnnt->GetChildCount(), 0) << c.szName;
    }
}

// The file holds a container that names the same file, so loading would go on without end but for
// the nesting limit, which also bounds the number of requests.
TEST_F(ContentFiles, AFileThatOpensItselfEnds)
{
    Serve("json/self.json", R"({"viewCnntSelf":{"viewRect":"0,0,300,200",
        "viewCnntInner":{"jsonFile":"json/self.json"}}})");
    CViewCnnt* pCnnt = Open("json/self.json");
    EXPECT_EQ(pCnnt->GetChildCount(), 1);
    EXPECT_LE(site.JournalCount("/dav/json/self.json"), (size_t)CViewCnnt::kMaxNesting);
}

TEST(CnntViewGl, ShowsTheBandAtTheOffsetAndRendersOnlyOnRedraw)
{
    DrawEnv env(400, 300);
    REQUIRE_GL(env);
    GlRoot g(env);
    // Three bands of 100 pixels (red, green, blue) in a 200 x 100 window, a line and a dot beside it.
    CViewBase* pPage = g.Add(new CViewBase(g.inst), R"({"viewBasePage":{"viewRect":"0,0,400,300",
        "colorFill":"0,0,0,1",
        "viewCnntBands":{"viewRect":"50,50,200,100","colorFill":"1,1,1,1",
          "viewBaseRed":{"viewRect":"0,0,200,100","colorFill":"1,0,0,1"},
          "viewBaseGreen":{"viewRect":"0,100,200,100","colorFill":"0,1,0,1"},
          "viewBaseBlue":{"viewRect":"0,200,200,100","colorFill":"0,0,1,1"}},
        "viewLineRule":{"viewRect":"300,20,80,2","colorFill":"1,1,0,1","lineWidth":4},
        "viewPointDot":{"viewRect":"330,200,10,10","pointWidth":20,"pointColor":"0,1,1,1"}}})");
    auto* pCnnt = static_cast<CViewCnnt*>(pPage->FindView("viewCnntBands"));
    ASSERT_NE(pCnnt, nullptr);
    EXPECT_EQ(pCnnt->m_nContentHeight, 300);
    g.Frame();
    env.Dump("cnnt_top");
    // Screen y 100 is 50 pixels into the container, the middle of the red band.
    EXPECT_TRUE(Near(env.At(150, 100), 255, 0, 0, 255));
    EXPECT_TRUE(Near(env.At(20, 100), 0, 0, 0, 255));  // nothing outside the view
    EXPECT_TRUE(Near(env.At(340, 21), 255, 255, 0, 255, 40));
    EXPECT_TRUE(Near(env.At(330, 200), 0, 255, 255, 255));
    EXPECT_EQ(pCnnt->m_bRedraw, 0);

    // A scroll without a redraw shows another band of the same texture: a
    // colour changed meanwhile does not show until the container redraws.
    pCnnt->FindView("viewBaseGreen")->m_clrFill = BVColor{1, 0, 1, 1};
    // Set on the field directly, so nothing asks for a redraw. The window now shows content from
    // 150 to 250: the lower half of the green band, then from screen y 100 the upper half of the
    // blue one.
    pCnnt->m_nScrollY = 150;
    g.Frame();
    env.Dump("cnnt_scrolled");
    EXPECT_TRUE(Near(env.At(150, 60), 0, 255, 0, 255));   // content y 160
    EXPECT_TRUE(Near(env.At(150, 140), 0, 0, 255, 255));  // content y 240
    // Only now is the texture drawn again, and the green band appears in its changed colour.
    pCnnt->Invalidate(1, nullptr);
    g.Frame();
    EXPECT_TRUE(Near(env.At(150, 60), 255, 0, 255, 255));
    EXPECT_TRUE(Near(env.At(150, 140), 0, 0, 255, 255));
}
