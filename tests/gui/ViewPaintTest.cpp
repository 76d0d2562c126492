// A view's own drawing through the drawing layer's view side: fill, icon,
// text kept inside the right edge, top and bottom lines, the children, the
// border; a view on another layer lets only its children draw; the scroll bar.
#include "tests/gui/ViewTreeKit.h"

#include <gtest/gtest.h>

using guikit::TreeRoot;
using Calls = std::vector<std::string>;

TEST(ViewPaint, OwnLayerThenChildrenThenBorder)
{
    TreeRoot root;
    CViewBase* p = root.Page(R"({"viewBasePage":{"viewLeft":"10","viewTop":"20","viewWidth":"200","viewHeight":"100",
        "boardWidth":"2","iconName":"iconPlay","iconRect":"4,4,16,16","textName":"bvtxt_title","textRect":"20,0,300,20",
        "textHeight":"14",
        "viewBaseKid":{"viewLeft":"5","viewTop":"50","viewWidth":"30","viewHeight":"10","viewFill":"0","boardRect":"top,bottom","boardWidth":"1"}}})");
    root.paint.Take();
    root.main->Draw(0, 0, 0);
    EXPECT_EQ(root.paint.Take(), (Calls{
                                     "fill 10,20,210,120",
                                     "image iconPlay 14,24,30,40",
                                     "text bvtxt_title 14 30,20,206,40",  // right edge kept 4 inside
                                     "line 15,70,45,70",
                                     "line 15,80,45,80",                  // lines instead of a border
                                     "border 10,20,210,120",
                                 }));
    EXPECT_EQ(guikit::RectText(p->m_rcScreen), "10,20,210,120");

    // On another layer: nothing of its own, its children still draw in that pass.
    CViewBase* pKid = p->GetChild(0);
    pKid->m_nLayer = 1;
    root.inst->m_nTopLayer = 1;
    p->Draw(0, 0, 0);
    Calls c0 = root.paint.Take();
    EXPECT_EQ(std::count_if(c0.begin(), c0.end(), [](const std::string& s) { return s.rfind("line", 0) == 0; }), 0);
    p->Draw(0, 0, 1);
    EXPECT_EQ(root.paint.Take(), (Calls{"line 15,70,45,70", "line 15,80,45,80"}));

    // Hidden: nothing at all.
    p->SetVisible(0);
    root.main->Draw(0, 0, 0);
    EXPECT_TRUE(root.paint.Take().empty());
}

TEST(ViewPaint, ScrollBarTrackAndThumb)
{
    TreeRoot root;
    CViewBase* p = root.Page(R"({"viewBasePage":{"viewLeft":"0","viewTop":"0","viewWidth":"200","viewHeight":"100","boardWidth":"2"}})");
    root.paint.Take();
    p->DrawScrollBar();
    EXPECT_TRUE(root.paint.Take().empty());  // nothing to scroll
    p->m_nContentHeight = 400;
    p->m_nScrollY = 100;
    p->DrawScrollBar();
    EXPECT_EQ(root.paint.Take(), (Calls{"fill 194,0,198,100", "fill 194,25,198,50"}));
}
