// The lock screen through the main view's input: its 3 x 3 geometry, the
// set, repeat and unlock flows, strokes over the dots, title-bar drags, and
// a stored key that leaves no way out but the key.
#include "gui/widgets/lists/CViewLocker.h"
#include "tests/gui/WidgetKit.h"

#include <gtest/gtest.h>

using namespace guikit;

namespace {

const char* kLockJson = R"({"viewLockA":{"viewRect":"100,50,400,500","viewMoveX":"0","viewMoveY":"0"}})";

CViewLocker* AddLocker(WidgetRoot& root, const char* szJson = kLockJson)
{
    CViewLocker* p = root.Add(new CViewLocker(root.inst), szJson);
    root.Frame();  // dot centres and hit squares come from the drawing
    return p;
}

BVPoint Dot(CViewLocker* p, int nDigit)
{
    return p->m_ptDot[nDigit - 1];
}

// A press inside the view below the title bar, moves over the points, a release.
void Stroke(WidgetRoot& root, CViewLocker* p, const std::vector<BVPoint>& lstPoints)
{
    BVRect R;
    p->GetScreenRect(&R, nullptr);
    const BVPoint ptStart{R.left + 5, R.bottom - 5};
    root.Mouse(BV_MOUSE_LDOWN, ptStart.x, ptStart.y);
    for (const BVPoint& pt : lstPoints)
        root.Mouse(BV_MOUSE_MOVE, pt.x, pt.y);
    const BVPoint ptEnd = lstPoints.empty() ? ptStart : lstPoints.back();
    root.Mouse(BV_MOUSE_LUP, ptEnd.x, ptEnd.y);
}

void StrokeDigits(WidgetRoot& root, CViewLocker* p, const std::string& strDigits)
{
    std::vector<BVPoint> lst;
    for (char c : strDigits)
        lst.push_back(Dot(p, c - '0'));
    Stroke(root, p, lst);
}

}  // namespace

TEST(LockerWidget, DotsSitOnTheDeflatedRectAtUiScaleTwo)
{
    WidgetRoot root(1600, 1200, 2.0f);
    CViewLocker* p = AddLocker(root, R"({"viewLockA":{"viewRect":"50,20,300,300","viewMoveX":"0","viewMoveY":"0"}})");
    EXPECT_EQ(p->m_nKind, BV_VIEW_PAGE);
    BVRect R;
    p->GetScreenRect(&R, nullptr);
    ASSERT_EQ(RectText(R), RectText(BVRect{100, 40, 700, 640}));
    EXPECT_EQ(Dot(p, 1).x, R.left + 72);
    EXPECT_EQ(Dot(p, 1).y, R.top + 48 + 96);
    EXPECT_EQ(Dot(p, 9).x, R.right - 72);
    EXPECT_EQ(Dot(p, 9).y, R.bottom - 96);
    EXPECT_EQ(Dot(p, 5).x, (Dot(p, 1).x + Dot(p, 9).x) / 2);
    EXPECT_EQ(Dot(p, 6).y, Dot(p, 5).y);
    EXPECT_EQ(Dot(p, 7).x, Dot(p, 1).x);
    const BVPoint c = Dot(p, 4);
    EXPECT_EQ(RectText(p->m_rcHit[3]), RectText(BVRect{c.x - 48, c.y - 48, c.x + 48, c.y + 48}));
    std::vector<std::string> calls = root.Frame();
    EXPECT_EQ(Count(calls, "text 5 16 "), 1);
    EXPECT_EQ(Count(calls, "text bvtxt_SetKey"), 1);
}

TEST(LockerWidget, SetRepeatAndUnlock)
{
    WidgetRoot root;
    LogCapture log;
    CViewLocker* p = AddLocker(root);
    EXPECT_EQ(p->m_strText, "bvtxt_SetKey");
    EXPECT_NE(p->FindView(CViewOver::kCloseName), nullptr);  // no key yet: it may be closed

    // An empty stroke is an empty first entry; the next stroke is the first entry again.
    Stroke(root, p, {});
    EXPECT_EQ(p->m_strText, "bvtxt_RepeatKey");
    EXPECT_EQ(p->m_strFirst, "");
    StrokeDigits(root, p, "1254");
    EXPECT_EQ(p->m_strFirst, "1254");
    EXPECT_TRUE(p->m_lstPath.empty());
    // A different repetition: back to setting.
    StrokeDigits(root, p, "1253");
    EXPECT_EQ(p->m_strText, "bvtxt_ErrorKey");
    EXPECT_EQ(p->m_strFirst, "");
    EXPECT_EQ(root.inst->m_bUnlocked, 0);
    EXPECT_EQ(p->m_lstPath.size(), 4u);  // still drawn until the next press
    EXPECT_TRUE(root.main->m_lstCmd.empty());

    StrokeDigits(root, p, "1254");
    EXPECT_EQ(p->m_strText, "bvtxt_RepeatKey");
    StrokeDigits(root, p, "1254");
    EXPECT_EQ(root.inst->m_strLockKey, "1254");
    EXPECT_EQ(root.inst->m_bUnlocked, 1);
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_VIEW_CLOSE:1"}));
    EXPECT_EQ(root.main->m_lstClose.size(), 1u);
    root.main->onTick(0, 0);
    EXPECT_EQ(root.main->GetChildCount(), 0);

    // Locked: no close button, Escape does nothing, only the key opens it.
    root.main->m_lstCmd.clear();
    p = AddLocker(root);
    EXPECT_EQ(p->FindView(CViewOver::kCloseName), nullptr);
    p->SetFocus(1);
    root.Key(BV_VK_ESCAPE);
    EXPECT_EQ(p->m_bVisible, 1);
    EXPECT_TRUE(root.main->m_lstClose.empty());
    p->onCommand(p, "BVID_BTN_CLOSE", 0, nullptr, nullptr);
    EXPECT_TRUE(root.main->m_lstClose.empty());
    for (const std::string& strWrong : {std::string("1253"), std::string()}) {
        root.inst->m_bUnlocked = 1;
        StrokeDigits(root, p, strWrong);
        EXPECT_EQ(p->m_strText, "bvtxt_ErrorKey") << strWrong;
        EXPECT_EQ(root.inst->m_bUnlocked, 0) << strWrong;
        EXPECT_TRUE(root.main->m_lstCmd.empty()) << strWrong;
    }
    StrokeDigits(root, p, "1254");
    EXPECT_EQ(root.inst->m_bUnlocked, 1);
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_VIEW_CLOSE:1"}));
    EXPECT_FALSE(log.Has("1254"));
    EXPECT_FALSE(log.Has("1253"));
}

TEST(LockerWidget, StrokesTouchDotsOnceInARowAndTitleDragsLeaveThePath)
{
    WidgetRoot root;
    CViewLocker* p = AddLocker(root);
    const BVPoint d1 = Dot(p, 1), d2 = Dot(p, 2);
    const int32_t h = 24;  // hit reach at UI scale 1
    // Back and forth over one dot adds it once; leaving and coming back adds it again.
    // The edge of a hit square touches its dot.
    Stroke(root, p, {d1, {d1.x + 3, d1.y}, {d1.x - h, d1.y + h}, d2, {d2.x + h, d2.y - h}, d1});
    EXPECT_EQ(p->m_strFirst, "121");
    // Moves without a pressed button and outside the dots add nothing.
    root.Mouse(BV_MOUSE_MOVE, d1.x, d1.y);
    EXPECT_TRUE(p->m_lstPath.empty());

    // Where two squares overlap, the lower-numbered dot wins.
    p->m_rcHit[1] = p->m_rcHit[0];
    p->m_lstPath.clear();
    root.Mouse(BV_MOUSE_LDOWN, d1.x, d1.y + 100);
    root.Mouse(BV_MOUSE_MOVE, d1.x, d1.y);
    ASSERT_EQ(p->m_lstPath.size(), 1u);
    EXPECT_EQ(p->m_lstPath[0].x, d1.x);
    root.Mouse(BV_MOUSE_LUP, d1.x, d1.y);
    // "1" does not repeat "121": the first entry is dropped, the next stroke is a new one.
    EXPECT_EQ(p->m_strFirst, "");
    EXPECT_EQ(p->m_strText, "bvtxt_ErrorKey");
    root.Frame();

    // A press on the title bar drags: no points, the path stays, the release checks nothing.
    StrokeDigits(root, p, "369");
    EXPECT_EQ(p->m_strFirst, "369");
    p->m_lstPath = {Dot(p, 5)};
    const BVRect rcBefore = p->m_rcView;
    BVRect R;
    p->GetScreenRect(&R, nullptr);
    root.Mouse(BV_MOUSE_LDOWN, R.left + 100, R.top + 10);
    EXPECT_EQ(p->m_bDragging, 1);
    root.Mouse(BV_MOUSE_MOVE, R.left + 130, R.top + 30);
    root.Mouse(BV_MOUSE_MOVE, Dot(p, 1).x, Dot(p, 1).y);
    EXPECT_EQ(p->m_lstPath.size(), 1u);
    EXPECT_NE(p->m_rcView, rcBefore);
    root.Mouse(BV_MOUSE_LUP, Dot(p, 1).x, Dot(p, 1).y);
    EXPECT_EQ(p->m_bDragging, 0);
    EXPECT_EQ(p->m_lstPath.size(), 1u);
    EXPECT_EQ(p->m_strFirst, "369");
    EXPECT_EQ(p->m_strText, "bvtxt_RepeatKey");

    // Outside the view: not its business.
    EXPECT_EQ(p->onMouseDown(R.right + 50, R.top + 50, 0, false), BV_ERR_NOTHANDLED);
    EXPECT_EQ(p->onMouseMove(R.right + 50, R.top + 50, 0, false), BV_ERR_NOTHANDLED);
    EXPECT_EQ(p->onMouseUp(R.right + 50, R.top + 50, 0, false), BV_ERR_NOTHANDLED);
}
