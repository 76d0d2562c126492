/*
 * Overlay views are built from JSON in a test root, driven by mouse, keys or direct calls, and
 * checked through their rectangles, children, focus and the layer counter in the shared view
 * instance. Closing takes two steps: the request hides the overlay and queues it, and the main
 * view's next onTick removes it. Checks of what a close leaves behind therefore come after a tick.
 */
#include "gui/widgets/CViewBttn.h"
#include "gui/widgets/CViewOver.h"
#include "tests/gui/WidgetKit.h"

#include <gtest/gtest.h>

using namespace guikit;

TEST(OverWidget, CentresAddsOneCloseButtonAndClosesOnEscape)
{
    WidgetRoot root(1000, 600);
    CViewBase* pPage = root.Page(R"({"page":{"viewRect":"0,0,1000,600","viewBttnX":{"viewRect":"0,0,50,20"}}})");
    // Focus is put on the page's button before the overlay exists; the last check wants this same
    // view focused again once the overlay has gone.
    root.inst->SetFocusView(pPage->FindView("viewBttnX"));
    CViewBase* pSaved = root.inst->m_pFocusView;
    CViewOver* o = root.Add(new CViewOver(root.inst),
                            R"({"viewOverA":{"viewLeft":"0.5","viewTop":"0.5","viewWidth":"400","viewHeight":"200"}})");
    // Centred in the 1000 x 600 root: (1000 - 400) / 2 = 300 and (600 - 200) / 2 = 200.
    EXPECT_EQ(o->m_rcView.left, 300);
    EXPECT_EQ(o->m_rcView.top, 200);
    EXPECT_EQ(root.inst->m_nTopLayer, 1);
    EXPECT_EQ(o->m_nLayer, 1);
    int nClose = 0;
    for (CViewBase* c : o->Children())
        nClose += c->m_strName == CViewOver::kCloseName ? 1 : 0;
    EXPECT_EQ(nClose, 1);
    // This overlay brings a close button of its own in the JSON, so the count shows that no second
    // one is put beside it.
    CViewOver* o2 = root.Add(new CViewOver(root.inst),
                             R"({"viewOverB":{"viewRect":"0,0,300,100","viewBttnTileClose":{"viewRect":"0,0,20,20"}}})");
    nClose = 0;
    for (CViewBase* c : o2->Children())
        nClose += c->m_strName == CViewOver::kCloseName ? 1 : 0;
    EXPECT_EQ(nClose, 1);
    // Hidden first and closed afterwards, o2 may give its layer back only once: the counter ends
    // at 1, which is the layer o still holds.
    o2->SetVisible(0);
    root.main->CloseOverlay(o2);
    root.main->onTick(0, 0);
    EXPECT_EQ(root.inst->m_nTopLayer, 1);

    o->SetFocus(1);
    // Between the key and the tick the overlay is invisible and waits in m_lstClose, but is still
    // a child of the main view.
    root.Key(BV_VK_ESCAPE);
    EXPECT_EQ(o->m_bVisible, 0);
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_VIEW_CLOSE:0"}));
    EXPECT_EQ(root.main->m_lstClose.size(), 1u);
    root.main->onTick(0, 0);
    // The one child left is the page.
    EXPECT_EQ(root.main->GetChildCount(), 1);
    EXPECT_EQ(root.inst->m_nTopLayer, 0);
    EXPECT_EQ(root.inst->m_pFocusView, pSaved);
}

TEST(OverWidget, DragByTheTitleBarStaysInsideTheParent)
{
    WidgetRoot root(1000, 600);
    CViewOver* o = root.Add(new CViewOver(root.inst), R"({"viewOverA":{"viewRect":"100,100,400,200","viewMoveX":"0","viewMoveY":"0"}})");
    // The press is 10 units below the overlay's top edge at 100, inside the title bar. The move
    // that follows is 50 right and 20 down, hence 150 and 120.
    root.Mouse(BV_MOUSE_LDOWN, 200, 110);
    EXPECT_EQ(o->m_bDragging, 1);
    root.Mouse(BV_MOUSE_MOVE, 250, 130);
    EXPECT_EQ(o->m_rcView.left, 150);
    EXPECT_EQ(o->m_rcView.top, 120);
    root.Mouse(BV_MOUSE_MOVE, 1, 130);  // within 2 px of the parent's left edge: no move
    EXPECT_EQ(o->m_rcView.left, 150);
    root.Mouse(BV_MOUSE_LUP, 250, 130);
    EXPECT_EQ(o->m_bDragging, 0);
    // A press on the body is taken but starts no drag.
    root.Mouse(BV_MOUSE_LDOWN, 300, 250);
    EXPECT_EQ(o->m_bDragging, 0);
    root.Mouse(BV_MOUSE_LUP, 300, 250);
}

TEST(OverWidget, NestedThreeDeepCloseInOrderAndGiveBackEveryLayer)
{
    WidgetRoot root(1000, 600);
    CViewOver* a = root.Add(new CViewOver(root.inst), R"({"viewOverA":{"viewRect":"10,10,900,500"}})");
    // The last argument makes a the parent, so the three overlays form a chain and each takes one
    // layer more than the one it sits in.
    CViewOver* b = root.Add(new CViewOver(root.inst), R"({"viewOverB":{"viewRect":"10,10,800,400"}})", a);
    CViewOver* c = root.Add(new CViewOver(root.inst), R"({"viewOverC":{"viewRect":"10,10,700,300"}})", b);
    EXPECT_EQ(root.inst->m_nTopLayer, 3);
    EXPECT_EQ(c->m_nLayer, 3);
    // The close button of the innermost one.
    c->FindView(CViewOver::kCloseName)->Click(0);
    root.main->onTick(0, 0);
    EXPECT_EQ(b->GetChildCount(), 1);  // only its own close button is left
    EXPECT_EQ(root.inst->m_nTopLayer, 2);
    // Escape is meant for b, so b gets the focus first; the same goes for a below.
    b->SetFocus(1);
    root.Key(BV_VK_ESCAPE);
    root.main->onTick(0, 0);
    EXPECT_EQ(root.inst->m_nTopLayer, 1);
    a->SetFocus(1);
    root.Key(BV_VK_ESCAPE);
    root.main->onTick(0, 0);
    EXPECT_EQ(root.inst->m_nTopLayer, 0);
    // No page was loaded in this root, so nothing at all remains under the main view.
    EXPECT_EQ(root.main->GetChildCount(), 0);
}

TEST(OverWidget, NestedOverlayNodesEachGetTheirCloseButtonAndHiddenOnesHoldNoLayer)
{
    WidgetRoot root(1000, 600);
    CViewOver* a = root.Add(new CViewOver(root.inst), R"({"viewOverA":{"viewRect":"10,10,900,500"}})");
    CViewOver* b = root.Add(new CViewOver(root.inst), R"({"viewOverB":{"viewRect":"10,10,800,400"}})", a);
    EXPECT_NE(b->FindView(CViewOver::kCloseName), nullptr);
    int nMine = 0;
    // Only direct children are counted: a holds its own button and b, while b's button is one
    // level further down.
    for (CViewBase* c : a->Children())
        nMine += c->m_strName == CViewOver::kCloseName ? 1 : 0;
    EXPECT_EQ(nMine, 1);
    // A hidden overlay takes no layer when it is added; the counter moves from 2 to 3 only when
    // SetVisible shows it.
    CViewOver* h = root.Add(new CViewOver(root.inst), R"({"viewOverH":{"viewRect":"0,0,100,100","viewShow":"0"}})");
    EXPECT_EQ(root.inst->m_nTopLayer, 2);
    h->SetVisible(1);
    EXPECT_EQ(root.inst->m_nTopLayer, 3);
    // Deleted directly, without a close request or a tick. Deleting a takes b along, so two layers
    // come back here and the third with h.
    root.main->DeleteChild(a);
    root.main->DeleteChild(h);
    EXPECT_EQ(root.inst->m_nTopLayer, 0);
}

TEST(OverWidget, CentringAndTitleBarFollowTheUiScale)
{
    struct Case
    {
        float fScale;
        int32_t nParent, nLeft, nTitleBottom;
    };
    // At scale 2 the 400 units become 800 pixels: (2000 - 800) / 2 = 600, and the title bar grows
    // from 24 to 48.
    for (const Case& c : {Case{1.0f, 1000, 300, 24}, Case{2.0f, 2000, 600, 48}}) {
        WidgetRoot root(c.nParent, 1200, c.fScale);
        CViewOver* o = root.Add(new CViewOver(root.inst),
                                R"({"viewOverA":{"viewLeft":"0.5","viewTop":"0.5","viewWidth":"400","viewHeight":"200"}})");
        EXPECT_EQ(o->m_rcView.left, c.nLeft) << c.fScale;
        EXPECT_EQ(o->m_rcTitle.bottom, c.nTitleBottom) << c.fScale;
        EXPECT_EQ(o->m_rcTitle.right, o->GetWidth()) << c.fScale;
        // The built-in close button sits 32 units from the right edge.
        CViewBase* pClose = o->FindView(CViewOver::kCloseName);
        ASSERT_NE(pClose, nullptr);
        // That gives 400 - 32 = 368 at scale 1 and 800 - 64 = 736 at scale 2.
        EXPECT_EQ(pClose->m_rcView.left, o->GetWidth() - (int32_t)(32 * c.fScale)) << c.fScale;
    }
}
