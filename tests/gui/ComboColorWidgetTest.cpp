// The combo box (its list through the main view's popup menu) and the colour
// picker with its grid, driven through the main view's input dispatch.
#include "gui/widgets/input/CViewColor.h"
#include "gui/widgets/input/CViewCombo.h"
#include "gui/widgets/input/CViewMenu.h"
#include "tests/gui/InputKit.h"

#include <gtest/gtest.h>

using namespace guikit;

namespace {

// A row view that takes the menu's commands.
class Row : public CViewBase
{
public:
    using CViewBase::CViewBase;
    // Records the command as name and code and reports it handled. The name goes into a
    // std::string, so it must not be null.
    int32_t SendCommand(CViewBase*, const char* szName, int32_t nCode, void*, void*) override
    {
        m_lstCmd.push_back(std::string(szName) + ":" + std::to_string(nCode));
        return 0;
    }
    std::vector<std::string> m_lstCmd;
};

// A scrolling list at (100, 50) holding a 40-px row at y 80 with the combo box at (10, 5) in it.
struct ComboPage
{
    // Each view is created under the one before, so their offsets add up: on screen the combo box
    // is at 100 + 0 + 10 = 110 and 50 + 80 + 5 = 135.
    explicit ComboPage(InputRoot& root)
    {
        list = root.Page(R"({"viewBaseList":{"viewRect":"100,50,300,200"}})");
        row = root.Add(new Row(root.inst), R"({"viewBaseRow":{"viewRect":"0,80,300,40"}})", list);
        combo = root.Add(new CViewCombo(root.inst), R"({"viewCombo":{"viewRect":"10,5,120,30","textName":"Choice"}})",
                         row);
    }
    CViewBase* list = nullptr;
    Row* row = nullptr;
    CViewCombo* combo = nullptr;
};

}  // namespace

TEST(ComboWidget, SetItemsAndDrawingInWholeRowScroll)
{
    InputRoot root;
    ComboPage p(root);
    // With no items the text from the node stays; otherwise the first item becomes the text.
    p.combo->SetItems({});
    EXPECT_EQ(p.combo->m_strText, "Choice");
    p.combo->SetItems({"Alpha", "Beta"});
    EXPECT_EQ(p.combo->m_strText, "Alpha");
    // The argument is the very member being set, so the items must survive even if the old list is
    // emptied on the way.
    p.combo->SetItems(p.combo->m_lstItems);  // its own list
    EXPECT_EQ(p.combo->m_lstItems.size(), 2u);
    std::vector<std::string> calls = root.Frame();
    EXPECT_EQ(Count(calls, "fill 110,135,230,165"), 1);
    // The text ends 20 px short of the right edge at 230, which leaves room for the arrow image
    // from 210 to 226.
    EXPECT_EQ(Count(calls, "text Alpha 16 110,135,210,165"), 1);
    EXPECT_EQ(Count(calls, "image viewMedia_bttnExp 210,141,226,163"), 1);
    // Scrolled by 50 in 40-px rows: drawn one row (40 px) higher.
    p.list->m_nScrollY = 50;
    // 50 / 40 gives one whole row, so the box is drawn at 135 - 40 = 95 and not at 85.
    calls = root.Frame();
    EXPECT_EQ(Count(calls, "fill 110,95,230,125"), 1);
    // Clicks and keys do nothing.
    root.Click(150, 100);
    root.Key(BV_VK_ENTER);
    // The click at (150, 100) was inside the box as drawn, so the missing menu means the box
    // itself ignores input; its list is opened by a command.
    EXPECT_TRUE(root.main->m_lstCmd.empty());
    EXPECT_EQ(root.main->m_pPopupMenu, nullptr);
}

TEST(ComboWidget, ShowListMakesTheCacheNodeAndSendsTheChoiceToTheParent)
{
    InputRoot root;
    ComboPage p(root);
    // Makes sure the node is absent at first, so that finding it later proves the command created
    // it.
    ASSERT_EQ(root.inst->m_jsnShell1.FindNode(nullptr, CViewCombo::kCacheNode, nullptr, true), nullptr);
    p.combo->SetItems({"Alpha", "Beta", "Gamma"});
    EXPECT_EQ(p.combo->SendCommand(nullptr, "bvComboShowList", 0, nullptr, nullptr), 0);
    auto* m = dynamic_cast<CViewMenu*>(root.main->m_pPopupMenu);
    ASSERT_NE(m, nullptr);
    CJsonNode* pCache = root.inst->m_jsnShell1.FindNode(nullptr, CViewCombo::kCacheNode, nullptr, true);
    ASSERT_NE(pCache, nullptr);
    EXPECT_EQ(pCache->ChildCount(), 3);
    // An item's node name is viewMenuItem_ followed by its text.
    EXPECT_EQ(pCache->Children()[1]->GetName(), "viewMenuItem_Beta");
    EXPECT_EQ(pCache->Children()[1]->GetString("svgName"), "viewMenu_select");
    // Below the combo box, as wide as it.
    EXPECT_EQ(m->m_rcView.left, 110);
    // The top is the lower edge of the combo box, 135 + 30 = 165.
    EXPECT_EQ(m->m_rcView.top, 165);
    EXPECT_EQ(m->GetWidth(), 120);
    // The target is the combo box's parent, which is why the choice turns up in the row's
    // commands.
    EXPECT_EQ(m->m_pTarget, p.row);
    // The chosen text reaches the row; the menu is closed.
    CMenuItem* pBeta = m->FindItem("Beta");
    ASSERT_NE(pBeta, nullptr);
    BVRect rc;
    // The item's place is asked for in screen coordinates, the ones Click expects.
    pBeta->GetScreenRect(&rc, nullptr);
    root.Click(rc.left + 10, rc.top + 5);
    // The order counts: the choice comes first, then the message that the menu closes.
    EXPECT_EQ(p.row->m_lstCmd, (std::vector<std::string>{"Beta:0", "BVID_VIEW_CLOSE:0"}));
    EXPECT_EQ(root.main->m_pPopupMenu, nullptr);
    root.main->onTick(0, 0);
    // Scrolled by 50: the list opens 50 px higher; the stale entries are gone.
    p.list->m_nScrollY = 50;
    p.combo->SetItems({"One"});
    p.combo->SendCommand(nullptr, "bvComboShowList", 0, nullptr, nullptr);
    // The earlier pointer belonged to the closed menu, so it is fetched anew before use.
    m = dynamic_cast<CViewMenu*>(root.main->m_pPopupMenu);
    ASSERT_NE(m, nullptr);
    // Unlike the drawing, the list follows the scroll offset by the pixel: 165 - 50 = 115.
    EXPECT_EQ(m->m_rcView.top, 115);
    EXPECT_EQ(m->ItemCount(), 1);
    // The node found earlier is used again, with its three old items replaced by the new one.
    EXPECT_EQ(pCache->ChildCount(), 1);
}

TEST(ComboWidget, AnExistingCacheNodeKeepsItsWidth)
{
    InputRoot root;
    ComboPage p(root);
    const std::string strDoc = R"({"shell":{"viewMenuCache":{"viewWidth":"200","viewMenuItemOld":{"textName":"Old"}}}})";
    // Parsed before the list is shown, so the command finds this node instead of making one.
    ASSERT_NE(root.inst->m_jsnShell1.Parse(strDoc.c_str(), (int)strDoc.size()), nullptr);
    p.combo->SetItems({"New"});
    p.combo->SendCommand(nullptr, "bvComboShowList", 0, nullptr, nullptr);
    auto* m = dynamic_cast<CViewMenu*>(root.main->m_pPopupMenu);
    ASSERT_NE(m, nullptr);
    // The node's viewWidth holds over the 120 px of the combo box, while its old item is replaced.
    EXPECT_EQ(m->GetWidth(), 200);
    ASSERT_EQ(m->ItemCount(), 1);
    EXPECT_EQ(m->ItemAt(0)->m_strText, "New");
}

namespace {

// A picker at (20, 20), 200 x 30, its swatch the right 40 px; the grid below it.
CViewColor* ColorPage(InputRoot& root, const std::string& strGrid)
{
    CViewBase* pPage = root.Page(R"({"page":{"viewRect":"0,0,1000,600"}})");
    // The grid text is placed right after a comma and before the closing braces, so it must be a
    // complete JSON member and not empty.
    return root.Add(new CViewColor(root.inst), R"({"viewColorPick":{"viewRect":"20,20,200,30","textName":"Line",
        "iconRect":"160,0,40,30",)" + strGrid + "}}", pPage);
}

// Eight columns of 25 px: 204 less 2 px on either side is 200. The height of 108 less 4 px above
// and below leaves four rows of 25, 32 cells in all.
const char* kGrid8 = R"("viewColorItemGrid":{"viewRect":"0,40,204,108","cols":"8"})";

// Exact comparison of floats works here because a picked colour is copied and not computed.
bool SameColor(const BVColor& a, const BVColor& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

}  // namespace

// Arrow keys move through cells 0 to 31 in rows of eight and stop at the edges: 7 does not wrap to
// 8, and from 30 a step down would be 38, past the last cell.
TEST(ColorWidget, EightColumnNavigation)
{
    InputRoot root;
    CViewColor* c = ColorPage(root, kGrid8);
    ASSERT_NE(c->m_pGrid, nullptr);
    CViewColorItem* g = c->m_pGrid;
    EXPECT_EQ(g->m_nColumns, 8);
    EXPECT_EQ(c->onNavigate(BV_VK_RIGHT, 0), BV_ERR_NOTHANDLED) << "closed grid";
    c->SetVisible(1);
    g->SetVisible(1);
    struct Case
    {
        int32_t nFrom, nKey, nTo;
    } cases[] = {
        {7, BV_VK_RIGHT, 7}, {7, BV_VK_DOWN, 15}, {30, BV_VK_DOWN, 30}, {8, BV_VK_LEFT, 8},
        {9, BV_VK_LEFT, 8},  {3, BV_VK_UP, 3},    {11, BV_VK_UP, 3},    {31, BV_VK_RIGHT, 31},
    };
    for (const Case& k : cases) {
        g->m_nSelected = k.nFrom;
        // A key that cannot move the selection is still answered with 0, so it does not pass on to
        // other views.
        EXPECT_EQ(c->onNavigate(k.nKey, 0), 0);
        EXPECT_EQ(g->m_nSelected, k.nTo) << k.nFrom << " key " << k.nKey;
    }
    EXPECT_EQ(g->onNavigate(BV_VK_ENTER, 0), BV_ERR_NOTHANDLED);
}

// Without a cols value the 32 cells stand in one column, each (264 - 8) / 32 = 8 px high.
TEST(ColorWidget, OneColumnByDefault)
{
    InputRoot root;
    CViewColor* c = ColorPage(root, R"("viewColorItemList":{"viewRect":"0,40,100,264"})");
    BVColor clr{};
    c->SetEditColor(&clr);
    c->m_pGrid->SetVisible(1);
    // The cells get their rects while being drawn, so a frame must come before they are read.
    root.Frame();
    const auto& cells = c->m_pGrid->m_lstCell;
    ASSERT_EQ(cells.size(), 32u);
    for (size_t i = 1; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i].rc.left, cells[0].rc.left);
        EXPECT_EQ(cells[i].rc.top - cells[i - 1].rc.top, (264 - 8) / 32);
    }
}

TEST(ColorWidget, PickByClickAndKeysWritesTheColour)
{
    InputRoot root;
    CViewColor* c = ColorPage(root, kGrid8);
    CViewColorItem* g = c->m_pGrid;
    BVColor clr{0.1f, 0.2f, 0.3f, 1.0f};
    // The picker works on the caller's colour through this address; a pick shows up in clr itself.
    c->SetEditColor(&clr);
    std::vector<std::string> calls = root.Frame();
    // The swatch is the iconRect moved to the picker's place: 20 + 160 = 180 to 220.
    EXPECT_EQ(Count(calls, "fill 180,20,220,50"), 1) << "the swatch";
    EXPECT_EQ(Count(calls, "text Line 16"), 1);
    // A click on the label is not on the swatch.
    root.Click(60, 30);
    EXPECT_FALSE(g->m_bVisible);
    root.Click(200, 30);
    ASSERT_TRUE(g->m_bVisible);
    // An open grid holds one top layer and the focus; closing must give both back.
    EXPECT_EQ(root.inst->m_nTopLayer, 1);
    EXPECT_EQ(root.inst->m_pFocusView, g);
    root.Frame();  // the cells get their places: cell 9 at (47, 89)
    // Cell 9 is column 1 of row 1: left 20 + 2 + 25 = 47, top 20 + 40 + 4 + 25 = 89.
    EXPECT_EQ(g->m_lstCell[9].rc, (BVRect{47, 89, 72, 114}));
    root.Click(59, 101);
    EXPECT_EQ(g->m_nSelected, 9);
    EXPECT_TRUE(SameColor(clr, g->m_lstCell[9].clr)) << "written at once";
    EXPECT_TRUE(g->m_bVisible) << "the grid stays open";
    // Changed from outside to a colour that was not picked, so that a write on Escape would be
    // noticed.
    clr = BVColor{0.5f, 0.5f, 0.5f, 0.5f};
    root.Key(BV_VK_ESCAPE);
    EXPECT_FALSE(g->m_bVisible);
    EXPECT_TRUE(SameColor(clr, BVColor{0.5f, 0.5f, 0.5f, 0.5f})) << "Escape writes nothing";
    EXPECT_EQ(root.inst->m_nTopLayer, 0);
    EXPECT_EQ(root.inst->m_pFocusView, c);
    // Space opens, an arrow moves, Enter writes and closes.
    root.Key(BV_VK_SPACE);
    ASSERT_TRUE(g->m_bVisible);
    // One row down from cell 9 is cell 17, the colour Enter then writes.
    EXPECT_EQ(c->onNavigate(BV_VK_DOWN, 0), 0);
    root.Key(BV_VK_ENTER);
    EXPECT_FALSE(g->m_bVisible);
    EXPECT_TRUE(SameColor(clr, g->m_lstCell[17].clr));
    // A release outside the open grid closes it; opening twice takes one layer.
    g->SetVisible(1);
    g->SetVisible(1);
    EXPECT_EQ(root.inst->m_nTopLayer, 1);
    // The point is outside both picker and grid. One close is enough because the second SetVisible
    // took no further layer.
    root.Click(700, 500);
    EXPECT_FALSE(g->m_bVisible);
    EXPECT_EQ(root.inst->m_nTopLayer, 0);
}

// With no colour set the swatch is only a border, but the grid still opens, takes clicks and
// closes on Enter.
TEST(ColorWidget, WithoutAColourAnEmptySwatchAndNothingWritten)
{
    InputRoot root;
    CViewColor* c = ColorPage(root, kGrid8);
    std::vector<std::string> calls = root.Frame();
    EXPECT_EQ(Count(calls, "fill 180,20,220,50"), 0);
    EXPECT_EQ(Count(calls, "border 180,20,220,50"), 1);
    root.Click(200, 30);
    root.Frame();
    root.Click(59, 101);  // no colour to write: nothing happens to anyone
    root.Key(BV_VK_ENTER);
    EXPECT_FALSE(c->m_pGrid->m_bVisible);
    // A colour set after creation reaches the grid too.
    BVColor clr{};
    // The grid exists already, so the picker has to hand the new address on to it.
    c->SetEditColor(&clr);
    root.Click(200, 30);
    root.Frame();
    root.Click(59, 101);
    EXPECT_TRUE(SameColor(clr, c->m_pGrid->m_lstCell[9].clr));
    // An open grid that goes gives its layer back.
    root.main->DeleteChild(root.main->GetChild(0));
    // The grid was still open, since a click on a cell does not close it; deleting its page must
    // release the layer.
    EXPECT_EQ(root.inst->m_nTopLayer, 0);
}

TEST(ColorWidget, ComboAndPickerDrawUnderXvfb)
{
    DrawEnv env(320, 240);
    REQUIRE_GL_CONTEXT(env);
    GlPage page(env);
    page.Background();
    auto* pList = page.Add(new CViewBase(page.inst), R"({"viewBaseList":{"viewRect":"0,0,320,60","viewFill":"0",
        "viewBaseRow":{"viewRect":"0,10,320,40","viewFill":"0"}}})");
    auto* pCombo = new CViewCombo(page.inst);
    auto doc = std::make_unique<CDornJson>();
    const std::string strCombo = R"({"viewCombo":{"viewRect":"20,0,160,30","colorFill":"0.25,0.25,0.25,1"}})";
    CJsonNode* pRoot = doc->Parse(strCombo.c_str(), (int)strCombo.size());
    CViewBase* pRow = pList->FindView("viewBaseRow");
    // Built by hand because the combo box belongs in the row and not directly on the page.
    pCombo->CreateFromJson(pRow, pRoot->Children()[0]);
    pRow->AddChild(pCombo);
    // The page takes over the document, so the nodes the combo box was created from stay alive
    // along with it.
    page.m_docs.push_back(std::move(doc));
    pCombo->SetItems({"Choice one", "Choice two"});
    auto* c = page.Add(new CViewColor(page.inst), R"({"viewColorPick":{"viewRect":"20,60,200,30","textName":"Colour",
        "iconRect":"160,0,40,30","viewColorItemGrid":{"viewRect":"0,36,204,108","cols":"8","colorFill":"0.2,0.2,0.2,1"}}})");
    BVColor clr{1.0f, 0.5f, 0.25f, 1.0f};
    c->SetEditColor(&clr);
    c->m_pGrid->SetVisible(1);
    // Cell 10 carries the selection, so neither of the cells sampled below, 1 and 19, is the
    // selected one.
    c->m_pGrid->m_nSelected = 10;
    page.Frame();
    env.Dump("input_combo_color");
    EXPECT_TRUE(page.Is(30, 25, BVColor{0.25f, 0.25f, 0.25f, 1.0f})) << "combo fill";
    EXPECT_TRUE(page.Is(200, 75, clr)) << "swatch";
    // Cell 1 (1, 1, 0.5) in the first row of the open grid, cell 19 (0, 0, 1) in the third.
    EXPECT_TRUE(page.Is(22 + 25 + 12, 96 + 4 + 12, BVColor{1, 1, 0.5f, 1}));
    // Cell 19 is 2 x 8 + 3, so row 2, column 3. The grid starts at x 20 + 2 = 22 and y 60 + 36 + 4
    // = 100, and 12 more reaches the middle of a cell.
    EXPECT_TRUE(page.Is(22 + 3 * 25 + 12, 96 + 4 + 2 * 25 + 12, BVColor{0, 0, 1, 1}));
    c->m_pGrid->SetVisible(0);
}
