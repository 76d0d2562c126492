// The popup menu through the main view's ShowPopupMenu and its input
// dispatch; the speed entry over the real engine facade.
#include "engine/player/BVEngnOps.h"
#include "gui/CPlayEngn.h"
#include "gui/widgets/input/CViewMenu.h"
#include "tests/gui/InputKit.h"

#include <gtest/gtest.h>

using namespace guikit;

namespace {

// Three entries (the second with a sub-menu of two), a separator, a disabled one.
const char* kMenu = R"({"viewMenuMain":{"viewWidth":"200",
    "viewMenuItemOpen":{"textName":"Open","menuActID":"BVID_MENU_OPEN","shortKey":"Ctrl+O"},
    "viewMenuItemMore":{"textName":"More",
        "viewMenuSub":{"viewWidth":"120",
            "viewMenuItemA":{"textName":"A","menuActID":"BVID_MENU_A"},
            "viewMenuItemB":{"textName":"B","menuActID":"BVID_MENU_B"}}},
    "viewMenuItemSpliter":{"viewHeight":"8"},
    "viewMenuItemGone":{"textName":"Gone","menuActID":"BVID_MENU_GONE","disable":"1"}}})";

// A view that takes a menu's commands and notes the popup layer count it
// sees; with a node to open, its first command opens that menu instead.
class Target : public CViewBase
{
public:
    using CViewBase::CViewBase;
    int32_t SendCommand(CViewBase*, const char* szName, int32_t nCode, void*, void*) override
    {
        m_lstCmd.push_back(std::string(szName) + ":" + std::to_string(nCode) + "@" +
                           std::to_string(m_pInst->m_nTopLayer));
        if (m_pOpen != nullptr) {
            CJsonNode* pNode = m_pOpen;
            m_pOpen = nullptr;
            m_pMainView->ShowPopupMenu(pNode, 300, 300);  // deletes the menu that sent this
        }
        return 0;
    }
    std::vector<std::string> m_lstCmd;
    CJsonNode* m_pOpen = nullptr;
};

CViewMenu* Show(InputRoot& root, const char* szJson, int32_t x, int32_t y)
{
    root.main->ShowPopupMenu(root.Node(szJson), x, y);
    return dynamic_cast<CViewMenu*>(root.main->m_pPopupMenu);
}

}  // namespace

TEST(MenuWidget, HeightAndEntryPlacesByTheFormula)
{
    struct Case
    {
        const char* szJson;
        float fScale;
        int32_t nHeight;
    } cases[] = {
        {R"({"viewMenuA":{"viewWidth":"150","viewMenuItem1":{},"viewMenuItem2":{},"viewMenuItem3":{}}})", 1.0f, 82},
        {R"({"viewMenuA":{"viewWidth":"150","viewMenuItem1":{},"viewMenuItem2":{},"viewMenuItem3":{}}})", 2.0f, 154},
        {R"({"viewMenuA":{"viewWidth":"150"}})", 1.0f, 10},
        {R"({"viewMenuA":{"viewWidth":"150","other":{}}})", 1.0f, 10},  // a child node, but no entry
    };
    for (const Case& c : cases) {
        InputRoot root(1000, 600, c.fScale);
        CViewMenu* m = Show(root, c.szJson, 30, 40);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetHeight(), c.nHeight) << c.szJson << " at " << c.fScale;
        EXPECT_EQ(m->m_rcView.left, 30);
        EXPECT_EQ(m->m_nLayer, 1);
        EXPECT_EQ(root.inst->m_nTopLayer, 1);
        if (m->ItemCount() == 3) {
            const int32_t h = (int32_t)(24 * c.fScale);
            EXPECT_EQ(m->ItemAt(2)->m_rcView, (BVRect{4, 4 + 2 * h, 4 + m->GetWidth() - 2, 4 + 3 * h}));
        }
        // A later layout keeps the menu's place and height.
        root.main->Layout();
        EXPECT_EQ(m->GetHeight(), c.nHeight);
        EXPECT_EQ(m->m_rcView.top, 40);
    }
}

TEST(MenuWidget, KeysWrapSkipSeparatorsAndWalkSubMenus)
{
    InputRoot root;
    CViewMenu* m = Show(root, kMenu, 100, 50);
    ASSERT_EQ(m->ItemCount(), 4);
    EXPECT_TRUE(m->ItemAt(2)->IsSeparator());
    EXPECT_EQ(m->FindItem("More"), m->ItemAt(1));
    EXPECT_EQ(m->FindItem("viewMenuItemGone"), m->ItemAt(3));
    EXPECT_EQ(m->ItemAt(7), nullptr);
    root.Key(BV_VK_DOWN);  // nothing hovered: from the last to the first
    EXPECT_EQ(m->HoverIndex(), 0);
    root.Key(BV_VK_UP);  // Up from the first: the last
    EXPECT_EQ(m->HoverIndex(), 3);
    root.Key(BV_VK_UP);  // over the separator
    EXPECT_EQ(m->HoverIndex(), 1);
    root.Key(BV_VK_DOWN);
    EXPECT_EQ(m->HoverIndex(), 3);
    root.Key(BV_VK_DOWN);  // Down from the last: the first
    EXPECT_EQ(m->HoverIndex(), 0);
    root.Key(BV_VK_DOWN);
    // Right opens the sub-menu on its first entry, Left goes back.
    root.Key(BV_VK_RIGHT);
    CViewMenu* pSub = m->ItemAt(1)->GetSubMenu();
    ASSERT_NE(pSub, nullptr);
    EXPECT_TRUE(pSub->IsVisible());
    EXPECT_EQ(pSub->m_nLayer, 1);
    EXPECT_EQ(root.inst->m_nTopLayer, 1) << "a sub-menu is no popup layer";
    EXPECT_EQ(pSub->HoverIndex(), 0);
    root.Key(BV_VK_DOWN);
    EXPECT_EQ(pSub->HoverIndex(), 1);
    root.Key(BV_VK_LEFT);
    EXPECT_FALSE(pSub->IsVisible());
    EXPECT_EQ(m->HoverIndex(), 1);
    // Enter on a hovered entry sends its action id, then the menu closes itself.
    root.Key(BV_VK_RIGHT);
    root.Key(BV_VK_ENTER);
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_MENU_A:0", "BVID_VIEW_CLOSE:0"}));
    EXPECT_EQ(root.main->m_lstSender.back(), m);
    // Escape: a sub-menu closes, the top-level menu asks to be closed.
    root.main->m_lstCmd.clear();
    root.Key(BV_VK_ESCAPE);
    EXPECT_FALSE(pSub->IsVisible());
    root.Key(BV_VK_ESCAPE);
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_VIEW_CLOSE:0"}));
    // A disabled entry does nothing on Enter either.
    root.main->m_lstCmd.clear();
    m->ItemAt(3)->SetFocus(1);
    root.Key(BV_VK_ENTER);
    EXPECT_TRUE(root.main->m_lstCmd.empty());
}

TEST(MenuWidget, PointerHoverClicksAndClosing)
{
    InputRoot root;
    CViewMenu* m = Show(root, kMenu, 100, 50);
    // Entries at y 54, 78, 102 (the 8-px separator), 110; x from 104.
    root.Mouse(BV_MOUSE_MOVE, 150, 90);
    EXPECT_EQ(m->HoverIndex(), 1);
    CViewMenu* pSub = m->ItemAt(1)->GetSubMenu();
    EXPECT_TRUE(pSub->IsVisible()) << "hovering shows the sub-menu";
    // The sub-menu lies right of its entry: x 104 + 198, y 78.
    BVRect rcSub;
    pSub->GetScreenRect(&rcSub, nullptr);
    EXPECT_EQ(rcSub.left, 302);
    EXPECT_EQ(rcSub.top, 78);
    root.Mouse(BV_MOUSE_MOVE, 150, 60);
    EXPECT_EQ(m->HoverIndex(), 0);
    EXPECT_FALSE(pSub->IsVisible()) << "another entry's hover closes it";
    // A disabled entry neither sends nor closes.
    root.Click(150, 120);
    EXPECT_TRUE(root.main->m_lstCmd.empty());
    // A click on an entry: its action id, then the close request from the menu.
    root.Click(150, 60);
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_MENU_OPEN:0", "BVID_VIEW_CLOSE:0"}));
    EXPECT_EQ(root.main->m_lstSender[0], m->ItemAt(0));
    EXPECT_EQ(root.main->m_lstSender[1], m);
    // A left release outside the menu asks for closing too.
    root.main->m_lstCmd.clear();
    root.Click(700, 500);
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_VIEW_CLOSE:0"}));
    // The replaced menu is deleted and its popup layer given back.
    Show(root, kMenu, 10, 10);
    EXPECT_EQ(root.inst->m_nTopLayer, 1);
    root.main->DeleteChild(root.main->m_pPopupMenu);
    EXPECT_EQ(root.inst->m_nTopLayer, 0);
}

TEST(MenuWidget, RightReleaseMovesInsideTheParentAndClosesOutside)
{
    InputRoot root;
    CViewBase* pPage = root.Page(R"({"page":{"viewRect":"100,100,400,300"}})");
    auto* m = new CViewMenu(root.inst);
    m->CreateFromJson(pPage, root.Node(kMenu));
    pPage->AddChild(m);
    m->SetRect(10, 10, 0, 0);
    root.Mouse(BV_MOUSE_RUP, 300, 250);
    EXPECT_EQ(m->m_rcView.left, 200);
    EXPECT_EQ(m->m_rcView.top, 150);
    EXPECT_TRUE(root.main->m_lstCmd.empty());
    root.Mouse(BV_MOUSE_RUP, 700, 250);
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_VIEW_CLOSE:0"}));
}

TEST(MenuWidget, CommandTargetTakesTheCommandsWithTheLayerLowered)
{
    InputRoot root;
    auto* pTarget = root.Add(new Target(root.inst), R"({"viewBaseTarget":{"viewRect":"0,0,10,10"}})");
    CViewMenu* m = Show(root, kMenu, 100, 50);
    m->m_pTarget = pTarget;
    root.Click(150, 60);
    EXPECT_EQ(pTarget->m_lstCmd, (std::vector<std::string>{"BVID_MENU_OPEN:0@0", "BVID_VIEW_CLOSE:0@1"}));
    EXPECT_TRUE(root.main->m_lstCmd.empty());
    EXPECT_EQ(root.main->m_pPopupMenu, nullptr);
    ASSERT_EQ(root.main->m_lstClose.size(), 1u);
    EXPECT_EQ(root.main->m_lstClose[0], m);
    root.main->onTick(0, 0);
    EXPECT_EQ(root.main->GetChildCount(), 1);
    EXPECT_EQ(root.inst->m_nTopLayer, 0);
    // An entry whose command opens another menu: the old one goes at once,
    // one popup layer stays counted.
    m = Show(root, kMenu, 100, 50);
    m->m_pTarget = pTarget;
    pTarget->m_pOpen = root.Node(R"({"viewMenuNext":{"viewWidth":"100","viewMenuItemX":{"textName":"X"}}})");
    pTarget->m_lstCmd.clear();
    root.Click(150, 60);
    EXPECT_EQ(pTarget->m_lstCmd, (std::vector<std::string>{"BVID_MENU_OPEN:0@0"}));
    ASSERT_NE(root.main->m_pPopupMenu, nullptr);
    EXPECT_EQ(root.main->m_pPopupMenu->m_strName, "viewMenuNext");
    EXPECT_EQ(root.inst->m_nTopLayer, 1);
}

TEST(MenuWidget, SpeedEntryIsCheckedAtTheEngineSpeed)
{
    InputRoot root;
    CPlayEngn engn(root.inst);
    ASSERT_EQ(engn.Init(), 0);
    root.inst->m_pPlayEngn = &engn;
    CViewMenu* m = Show(root, R"({"viewMenuSpeed":{"viewWidth":"150",
        "viewMenuItemSpeed100":{"textName":"1.0x","menuActID":"BVID_MENU_SPEED100","svgName":"viewMenu_select"},
        "viewMenuItemSpeed125":{"textName":"1.25x","menuActID":"BVID_MENU_SPEED125","svgName":"viewMenu_select"},
        "viewMenuItemSpeedOdd":{"textName":"odd","menuActID":"BVID_MENU_SPEEDODD","svgName":"viewMenu_select"}}})",
                        10, 10);
    std::vector<std::string> calls = root.Frame();
    EXPECT_TRUE(m->ItemAt(0)->IsChecked()) << "the engine starts at 1.0";
    EXPECT_FALSE(m->ItemAt(1)->IsChecked());
    // The check mark is the square at the entry's right end.
    EXPECT_EQ(Count(calls, "svg viewMenu_select 138,14,162,38"), 1);
    float fSpeed = 1.25f;
    ASSERT_EQ(engn.SetParam(BV_PARAM_SPEED, 0, 0, &fSpeed), 0);
    calls = root.Frame();
    EXPECT_FALSE(m->ItemAt(0)->IsChecked());
    EXPECT_TRUE(m->ItemAt(1)->IsChecked());
    EXPECT_FALSE(m->ItemAt(2)->IsChecked());
    EXPECT_EQ(Count(calls, "svg viewMenu_select 138,38,162,62"), 1);
    // An id the map did not hold is entered with 0.
    EXPECT_EQ(root.inst->m_pStyle->m_mapCmdValue.count("BVID_MENU_SPEEDODD"), 1u);
    root.main->DeleteChild(m);
    root.inst->m_pPlayEngn = nullptr;
}

TEST(MenuWidget, MenuDrawsUnderXvfb)
{
    DrawEnv env(480, 260);
    REQUIRE_GL_CONTEXT(env);
    GlPage page(env);
    page.Background();
    auto doc = std::make_unique<CDornJson>();
    CJsonNode* pRoot = doc->Parse(kMenu, (int)std::strlen(kMenu));
    page.main->ShowPopupMenu(pRoot->Children()[0], 40, 30);
    auto* m = static_cast<CViewMenu*>(page.main->m_pPopupMenu);
    m->ItemAt(0)->m_strSvgName = "viewMenu_select";
    m->ItemAt(0)->SetSelected(1);
    m->ItemAt(1)->SetFocus(1);
    m->ItemAt(1)->GetSubMenu()->SetVisible(1);
    page.Frame();
    env.Dump("input_menu");
    const BVColor* pal = page.inst->m_pStyle->m_clrEntry;
    EXPECT_TRUE(page.Is(60, 32, pal[CViewStyle::kMenuFill])) << "menu fill";
    EXPECT_TRUE(page.Is(48, 60, pal[CViewStyle::kMenuHighlight])) << "hovered entry";
    EXPECT_TRUE(page.Is(300, 60, pal[CViewStyle::kMenuFill])) << "the sub-menu right of its entry";
    EXPECT_TRUE(page.Is(60, 200, BVColor{0.1f, 0.1f, 0.1f, 1.0f})) << "below the menu";
    page.main->DeleteChild(m);
}
