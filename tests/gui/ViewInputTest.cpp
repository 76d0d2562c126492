// Input through the window host's path (queue, then DispatchInput under the
// UI mutex): layers, the base scroll bar, paging, focus and commands.
#include "gui/core/CViewMssg.h"
#include "tests/gui/ViewTreeKit.h"

#include <gtest/gtest.h>

#include <mutex>

using guikit::TreeRoot;

namespace {

std::vector<std::string> g_hits;

// Records the presses it handles.
class PressView : public CViewBase
{
public:
    using CViewBase::CViewBase;
    int32_t onMouseDown(int32_t, int32_t, int32_t, bool bHit) override
    {
        if (!bHit)
            return BV_ERR_NOTHANDLED;
        g_hits.push_back(m_strName);
        return 0;
    }
    int32_t onRightUp(int32_t, int32_t, int32_t, bool bHit) override
    {
        g_hits.push_back("rup " + m_strName);
        return bHit ? 0 : BV_ERR_NOTHANDLED;
    }
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override
    {
        g_hits.push_back(m_strName + " got " + szName);
        if (m_bHandles)
            return 7;
        return CViewBase::onCommand(pSender, szName, nCode, pPtr, pData);
    }
    bool m_bHandles = false;
};

struct ViewInputTest : testing::Test
{
    TreeRoot root{400, 300};

    void SetUp() override { g_hits.clear(); }
    PressView* Add(CViewBase* pParent, const char* szName, int x, int y, int w, int h)
    {
        PressView* p = new PressView(root.inst);
        p->CreateFromJson(pParent, nullptr);
        p->m_strName = szName;
        p->SetRect(x, y, w, h);
        pParent->AddChild(p);
        return p;
    }
    // What the window host does for one event.
    int32_t Mouse(int32_t nType, int32_t x, int32_t y, int32_t nDelta = 0)
    {
        root.inst->m_pMssg->AddMouseEvent(nType, x, y, 0, nDelta);
        std::lock_guard<std::recursive_mutex> lock(root.inst->m_mtxUI);
        return root.main->DispatchInput(0, 0);
    }
    int32_t Key(int32_t nType, uint32_t nKey)
    {
        root.inst->m_pMssg->AddKeyEvent(nType, nKey, 0);
        std::lock_guard<std::recursive_mutex> lock(root.inst->m_mtxUI);
        return root.main->DispatchInput(1, 0);
    }
};

}  // namespace

TEST_F(ViewInputTest, OverlayLayerBlocksThePagesBelow)
{
    PressView* pPage = Add(root.main.get(), "page", 0, 0, 400, 300);
    Add(pPage, "button", 10, 10, 50, 20);
    EXPECT_EQ(Mouse(BV_MOUSE_LDOWN, 20, 15), 0);
    EXPECT_EQ(g_hits, (std::vector<std::string>{"button"}));

    // An overlay child of the page on the new top layer.
    PressView* pOver = Add(pPage, "overlay", 100, 100, 100, 100);
    pOver->m_bOwnLayer = 1;
    pOver->m_nLayer = 1;
    root.inst->m_nTopLayer = 1;
    g_hits.clear();
    EXPECT_NE(Mouse(BV_MOUSE_LDOWN, 20, 15), 0);  // below the top layer nothing hits
    EXPECT_EQ(Mouse(BV_MOUSE_LDOWN, 150, 150), 0);
    EXPECT_EQ(g_hits, (std::vector<std::string>{"overlay"}));

    // A right press is swallowed by the first view that reaches the switch; the release reaches onRightUp.
    g_hits.clear();
    EXPECT_EQ(Mouse(BV_MOUSE_RDOWN, 150, 150), 0);
    EXPECT_EQ(Mouse(BV_MOUSE_RUP, 150, 150), 0);
    EXPECT_EQ(g_hits, (std::vector<std::string>{"rup overlay"}));

    // Hidden or disabled views take nothing.
    pOver->SetEnabled(0);
    g_hits.clear();
    EXPECT_NE(Mouse(BV_MOUSE_LDOWN, 150, 150), 0);
    EXPECT_TRUE(g_hits.empty());
}

TEST_F(ViewInputTest, BaseScrollBar)
{
    PressView* pPage = Add(root.main.get(), "page", 0, 0, 400, 300);
    CViewBase* pList = new CViewBase(root.inst);
    pList->CreateFromJson(pPage, nullptr);
    pList->SetRect(100, 50, 200, 200);
    pList->m_nContentHeight = 1000;
    pPage->AddChild(pList);

    // Wheel: 16 per notch, kept inside [0, content - height].
    pList->m_nScrollY = 790;
    EXPECT_EQ(Mouse(BV_MOUSE_WHEEL, 150, 100, -20), 0);
    EXPECT_EQ(pList->m_nScrollY, 800);
    EXPECT_EQ(Mouse(BV_MOUSE_WHEEL, 150, 100, 20), 0);
    EXPECT_EQ(pList->m_nScrollY, 784);
    EXPECT_NE(Mouse(BV_MOUSE_WHEEL, 10, 10, -20), 0);  // outside
    EXPECT_EQ(pList->m_nScrollY, 784);

    // Thumb drag: the track is the right 4 pixels (296..300), the thumb 40 high at offset 0.
    pList->m_nScrollY = 0;
    EXPECT_EQ(Mouse(BV_MOUSE_LDOWN, 298, 60), 0);
    EXPECT_EQ(pList->m_bThumbDrag, 1);
    EXPECT_EQ(Mouse(BV_MOUSE_MOVE, 298, 80), 0);
    EXPECT_EQ(pList->m_nScrollY, 20 * 1000 / 200);
    EXPECT_EQ(Mouse(BV_MOUSE_LUP, 298, 80), 0);
    EXPECT_EQ(pList->m_bThumbDrag, 0);

    // Track click below the thumb.
    pList->m_nScrollY = 0;
    EXPECT_EQ(Mouse(BV_MOUSE_LDOWN, 298, 200), 0);
    EXPECT_EQ(pList->m_bTrackClick, 1);
    EXPECT_EQ(Mouse(BV_MOUSE_LUP, 298, 200), 0);
    EXPECT_EQ(pList->m_nScrollY, 150 * 1000 / 200 - 150);

    // Dragging the content with the button held.
    pList->m_nScrollY = 100;
    Mouse(BV_MOUSE_LDOWN, 150, 200);
    EXPECT_EQ(Mouse(BV_MOUSE_MOVE, 150, 150), 0);
    EXPECT_EQ(pList->m_nScrollY, 150);
    Mouse(BV_MOUSE_LUP, 150, 150);

    // A view without content to scroll passes everything on.
    pList->m_nContentHeight = 0;
    EXPECT_NE(Mouse(BV_MOUSE_WHEEL, 150, 100, -20), 0);
    pList->m_bClickable = 1;
    EXPECT_EQ(Mouse(BV_MOUSE_LDOWN, 150, 100), 0);  // clickable: a press inside counts as handled
}

TEST_F(ViewInputTest, PagingOnlyForTheFocusView)
{
    PressView* pPage = Add(root.main.get(), "page", 0, 0, 400, 300);
    CViewBase* pList = new CViewBase(root.inst);
    pList->CreateFromJson(pPage, nullptr);
    pList->SetRect(0, 0, 200, 200);
    pList->m_nContentHeight = 500;
    pPage->AddChild(pList);

    // Focused through an ancestor only: nothing.
    pPage->SetFocus(1);
    pList->m_bFocus = 1;
    ASSERT_TRUE(pList->IsFocused());
    EXPECT_NE(Key(BV_KEY_UP, BV_VK_PAGEDOWN), 0);
    EXPECT_EQ(pList->m_nScrollY, 0);

    EXPECT_EQ(pList->SetFocus(1), pList);
    EXPECT_EQ(root.inst->m_pFocusView, pList);
    EXPECT_EQ(Key(BV_KEY_UP, BV_VK_PAGEDOWN), 0);
    EXPECT_EQ(pList->m_nScrollY, 200);
    EXPECT_EQ(Key(BV_KEY_UP, BV_VK_PAGEDOWN), 0);
    EXPECT_EQ(pList->m_nScrollY, 300);
    EXPECT_EQ(Key(BV_KEY_UP, BV_VK_PAGEUP), 0);
    EXPECT_EQ(pList->m_nScrollY, 100);
    EXPECT_NE(Key(BV_KEY_UP, BV_VK_HOME), 0);
}

TEST_F(ViewInputTest, FocusMoves)
{
    PressView* pPage = Add(root.main.get(), "page", 0, 0, 400, 300);
    PressView* a = Add(pPage, "a", 0, 0, 10, 10);
    PressView* b = Add(pPage, "b", 20, 0, 10, 10);
    pPage->m_lstFocus = {a, b};
    EXPECT_EQ(pPage->FocusNext(1), 0);
    EXPECT_EQ(pPage->GetFocusChild(), a);
    EXPECT_EQ(root.inst->m_pFocusView, a);
    EXPECT_TRUE(a->IsFocused());
    EXPECT_TRUE(pPage->IsFocused());  // its focus list holds the focus view
    EXPECT_TRUE(b->SetFocus(1) == b);
    EXPECT_FALSE(a->IsFocused());
    b->SetVisible(0);
    EXPECT_EQ(b->SetFocus(1), nullptr);  // a hidden view takes no focus
    EXPECT_EQ(b->m_bFocus, 1);
    EXPECT_EQ(b->SetFocus(0), b);
    EXPECT_EQ(b->m_bNavigate, 0);
}

TEST_F(ViewInputTest, CommandsBubbleToTheRoot)
{
    PressView* pPage = Add(root.main.get(), "page", 0, 0, 400, 300);
    PressView* pBox = Add(pPage, "box", 0, 0, 100, 100);
    PressView* pBtn = Add(pBox, "btn", 0, 0, 10, 10);
    // Unhandled all the way: the root answers 0.
    EXPECT_EQ(pBtn->onCommand(pBtn, "BVID_BTN_OK", 0, nullptr, nullptr), 0);
    EXPECT_EQ(g_hits, (std::vector<std::string>{"btn got BVID_BTN_OK", "box got BVID_BTN_OK", "page got BVID_BTN_OK"}));
    // A handler on the way stops it with its answer.
    g_hits.clear();
    pPage->m_bHandles = true;
    EXPECT_EQ(pBox->onCommand(pBtn, "BVID_BTN_OK", 0, nullptr, nullptr), 7);
    // A listener is asked instead of the parent when it is the sender.
    PressView* pOther = Add(root.main.get(), "other", 0, 0, 1, 1);
    pOther->m_bHandles = true;
    pBox->SetListener(pOther);
    pPage->m_bHandles = false;
    g_hits.clear();
    EXPECT_EQ(pBox->onCommand(pOther, "BVID_MENU_COPY", 1, nullptr, nullptr), 7);
    EXPECT_EQ(g_hits, (std::vector<std::string>{"box got BVID_MENU_COPY", "other got BVID_MENU_COPY"}));
    EXPECT_EQ(pBtn->AskParent(1, 2, 3, nullptr, nullptr), BV_ERR_FAILED);
    int32_t x = 0, y = 0;
    root.main->GetScrollOffset(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}
