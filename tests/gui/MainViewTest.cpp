// The main-view base as the root of a small tree: top views, close list,
// player-event queue, tick order, hit tests, drawing passes, popup menus,
// and the context's focus rules over it.
#include "gui/core/CViewMainBase.h"

#include "gui/core/CViewInst.h"
#include "gui/core/CViewMssg.h"
#include "tests/gui/GuiTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> g_trace;

// A view that writes what reaches it into the trace.
class RecView : public CViewBase
{
public:
    RecView(CViewInst* pInst, const char* szName, int32_t nTickAnswer = BV_ERR_NOTHANDLED)
        : CViewBase(pInst), m_nTick(nTickAnswer)
    {
        m_strName = szName;
    }
    ~RecView() override { g_trace.push_back("delete " + m_strName); }
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override
    {
        if (IsVisible() && nLayer == m_nLayer)
            g_trace.push_back("draw " + m_strName + " " + std::to_string(nLayer));
        return CViewBase::Draw(nA, nB, nLayer);
    }
    int32_t onTick(int32_t nA, int64_t nB) override
    {
        g_trace.push_back("tick " + m_strName);
        return m_nTick == 0 ? 0 : CViewBase::onTick(nA, nB);
    }
    int32_t onMouseDown(int32_t, int32_t, int32_t, bool bHit) override
    {
        g_trace.push_back("down " + m_strName);
        return bHit ? 0 : BV_ERR_NOTHANDLED;
    }
    int32_t Click(int32_t) override
    {
        g_trace.push_back("click " + m_strName);
        return 0;
    }

    int32_t m_nTick;
};

// The shell's message boxes, as far as this base is concerned.
class TestMain : public CViewMainBase
{
public:
    int32_t ShowMessage(const char* szId) override
    {
        g_trace.push_back(std::string("message ") + szId);
        return 0;
    }
    int32_t BeginFrame(int32_t nA, int64_t) override
    {
        g_trace.push_back("begin " + std::to_string(nA));
        return 0;
    }
    int32_t PresentFrame() override
    {
        g_trace.push_back("present");
        return 0;
    }
};

struct MainTest : testing::Test
{
    guikit::InstEnv env;  // no server configured: the context starts empty at once
    std::unique_ptr<TestMain> main;
    CViewInst* inst = nullptr;

    void SetUp() override
    {
        g_trace.clear();
        main.reset(new TestMain);
        inst = main->m_pInst;
        main->SetRect(0, 0, 800, 600);
    }
    void TearDown() override { main.reset(); }

    // A child of parent at (x, y, w, h) relative to it.
    RecView* Add(CViewBase* pParent, const char* szName, int x, int y, int w, int h,
                 int32_t nTick = BV_ERR_NOTHANDLED)
    {
        RecView* p = new RecView(inst, szName, nTick);
        p->CreateFromJson(pParent, nullptr);
        p->SetRect(x, y, w, h);
        pParent->AddChild(p);
        return p;
    }
    std::vector<std::string> Trace()
    {
        std::vector<std::string> t;
        t.swap(g_trace);
        return t;
    }
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(MainTest, ConstructionAndFixedAnswers)
{
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->m_pMainView, main.get());
    EXPECT_EQ(CViewInst::GetInst(), inst);
    EXPECT_EQ(main->m_nKind, BV_VIEW_MAIN);
    EXPECT_EQ(main->m_strName, "viewMain");
    EXPECT_EQ(main->m_pStyle, inst->m_pStyle);
    EXPECT_EQ(inst->m_pMainView->m_nDblClickMs, 300);
    EXPECT_FALSE(main->FillsWorkArea());
    EXPECT_EQ(main->EditText(10, 20, nullptr), 0);
    EXPECT_EQ(main->m_pWindow, nullptr);
    EXPECT_EQ(main->m_nNoticeContinue, 0);
    EXPECT_TRUE(main->m_strNoticeUrl.empty());
    // The main view is never hidden: its flag is only stored.
    main->SetVisible(0);
    EXPECT_EQ(main->GetVisible(), 0);
    main->SetVisible(1);
    // The main view is not a registered view.
    EXPECT_FALSE(inst->IsRegistered(main.get()));
}

TEST_F(MainTest, PlayerEventsBecomeMessagesOnePerTick)
{
    // Any thread may post; only network errors and open failures queue.
    std::thread th([this] {
        for (uint32_t id : {BV_MSG_NETERROR, BV_MSG_STATUS, BV_MSG_OPENFAIL, BV_MSG_COMPLETE, BV_MSG_NETERROR})
            EXPECT_EQ(main->PostPlayerEvent(id, 1, 2, (void*)this), 0);
    });
    th.join();
    EXPECT_EQ(main->m_lstEvents.size(), 3u);
    Add(main.get(), "page", 0, 0, 10, 10);
    for (int i = 0; i < 4; ++i)
        main->onTick(0, 0);
    EXPECT_EQ(Trace(), (Lines{"message BVID_MSG_PLAYERROR", "message BVID_MSG_OPENFAIL", "message BVID_MSG_PLAYERROR",
                              "tick page"}));
    // The skip flag swallows exactly one tick.
    main->SkipNextTick();
    main->PostPlayerEvent(BV_MSG_OPENFAIL, 0, 0, nullptr);
    main->onTick(0, 0);
    EXPECT_TRUE(Trace().empty());
    main->onTick(0, 0);
    EXPECT_EQ(Trace(), (Lines{"message BVID_MSG_OPENFAIL"}));
}

TEST_F(MainTest, CloseListDeletesOncePerTickThroughTheParent)
{
    RecView* page = Add(main.get(), "page", 0, 0, 400, 300);
    RecView* over1 = Add(page, "over1", 10, 10, 50, 50);
    RecView* over2 = Add(main.get(), "over2", 10, 10, 50, 50);
    main->CloseOverlay(over1);
    main->CloseOverlay(over1);  // listed once
    main->CloseOverlay(over2);
    main->CloseOverlay(nullptr);
    EXPECT_EQ(main->m_lstClose.size(), 2u);
    main->onTick(0, 0);
    // The close step does not end the tick: the pages still tick.
    EXPECT_EQ(Trace(), (Lines{"delete over1", "tick over2", "tick page"}));
    EXPECT_EQ(page->GetChildCount(), 0);
    main->onTick(0, 0);
    EXPECT_EQ(Trace(), (Lines{"delete over2", "tick page"}));
    EXPECT_EQ(main->GetChildCount(), 1);
    main->onTick(0, 0);
    EXPECT_EQ(Trace(), (Lines{"tick page"}));
    // A view deleted by someone else while queued is forgotten, not deleted again.
    RecView* over3 = Add(page, "over3", 0, 0, 5, 5);
    main->CloseOverlay(over3);
    page->DeleteChild(over3);
    EXPECT_TRUE(main->m_lstClose.empty());
    Trace();
    main->onTick(0, 0);
    EXPECT_EQ(Trace(), (Lines{"tick page"}));
}

TEST_F(MainTest, TopViewsDrawLastAndAreAskedFirst)
{
    RecView* page = Add(main.get(), "page", 0, 0, 400, 300);
    RecView* over = Add(page, "over", 100, 100, 100, 100);
    over->m_bOwnLayer = 1;
    over->m_nLayer = 1;
    RecView* tipA = Add(page, "tipA", 50, 50, 100, 100, 0);
    RecView* tipB = Add(main.get(), "tipB", 60, 60, 100, 100, 0);
    EXPECT_EQ(main->AddTopView(tipA), 0);
    EXPECT_EQ(main->AddTopView(tipB), 0);
    EXPECT_EQ(tipA->m_nLayer, BV_LAYER_TOP);
    Trace();

    inst->m_nTopLayer = 1;
    main->Draw(7, (int64_t(640) << 32) | 360, 0);
    EXPECT_EQ(Trace(), (Lines{"begin 7", "draw page 0", "draw over 1", "draw tipA 255", "draw tipB 255", "present"}));

    // Hits: the newest top view first, then the tree; (0, 0) means the last pointer position.
    EXPECT_EQ(main->HitTest(70, 70), tipB);
    EXPECT_EQ(main->HitTest(55, 55), tipA);
    inst->m_nTopLayer = 0;
    EXPECT_EQ(main->HitTest(300, 250), page);
    EXPECT_EQ(main->HitTest(700, 500), main.get());
    inst->m_pMssg->AddMouseEvent(BV_MOUSE_MOVE, 155, 155, 0, 0);
    EXPECT_EQ(main->HitTest(0, 0), tipB);

    // A tick stops at the first top view that takes it, newest first.
    main->onTick(0, 0);
    EXPECT_EQ(Trace(), (Lines{"tick tipB"}));

    // Input: top views first; a press on tipB's area goes to it.
    inst->m_pMssg->AddMouseEvent(BV_MOUSE_LDOWN, 150, 150, 0, 0);
    EXPECT_EQ(main->DispatchInput(0, 0), 0);
    EXPECT_EQ(Trace(), (Lines{"down tipB"}));

    EXPECT_EQ(main->RemoveTopView(tipB), 0);
    EXPECT_EQ(main->RemoveTopView(tipB), 0);  // absent: nothing happens
    EXPECT_EQ(main->RemoveTopView(nullptr), 0);
    EXPECT_EQ(tipB->m_nLayer, BV_LAYER_TOP);  // the layer stays
    EXPECT_EQ(main->HitTest(145, 145), tipA);  // tipB still lies there, in the tree
    // A deleted top view leaves the list.
    page->DeleteChild(tipA);
    EXPECT_TRUE(main->m_lstTopView.empty());

    // A negative picture id frees the video texture and draws nothing.
    main->m_nVideoTexture = 5;
    Trace();
    main->Draw(-1, 0, 0);
    EXPECT_EQ(main->m_nVideoTexture, 0u);
    EXPECT_TRUE(Trace().empty());
}

TEST_F(MainTest, LayoutTwiceAndThePortraitFlag)
{
    RecView* page = Add(main.get(), "page", 0, 0, 10, 10);
    page->m_bRedraw = 0;
    main->Layout();
    EXPECT_FALSE(main->IsPortrait());
    EXPECT_EQ(page->m_bRedraw, 1);
    main->SetRect(0, 0, 600, 900);
    main->Layout();
    EXPECT_TRUE(main->IsPortrait());
}

TEST_F(MainTest, PopupMenuIsReplacedAndPlaced)
{
    CDornJson doc;
    CJsonNode* pNode = doc.AddNode(nullptr, "viewMenuMain", BV_JSON_OBJECT);
    main->ShowPopupMenu(pNode, 30, 40);
    CViewBase* first = main->m_pPopupMenu;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetParent(), main.get());
    EXPECT_EQ(first->m_strName, "viewMenuMain");
    EXPECT_EQ(main->GetChildCount(), 1);
    first->SetRect(30, 40, 120, 80);
    main->ShowPopupMenu(pNode, 200, 100);
    CViewBase* second = main->m_pPopupMenu;
    EXPECT_EQ(main->GetChildCount(), 1);
    EXPECT_EQ(main->GetChild(0), second);
    EXPECT_EQ(second->m_rcView.left, 200);
    EXPECT_EQ(second->m_rcView.top, 100);
    // A menu closed in between is not deleted twice.
    main->CloseOverlay(second);
    main->onTick(0, 0);
    EXPECT_EQ(main->m_pPopupMenu, nullptr);
    main->ShowPopupMenu(pNode, 1, 2);
    EXPECT_EQ(main->GetChildCount(), 1);
}

namespace {

std::string NameOf(CViewBase* p)
{
    return p == nullptr ? "-" : p->m_strName;
}

// What a parent's children look like: names, their four links, the focus
// child, the listener and the focus list.
Lines TreeState(CViewBase* pParent)
{
    Lines out;
    for (CViewBase* p : pParent->Children())
        out.push_back(p->m_strName + " " + NameOf(p->m_pAtLeft) + " " + NameOf(p->m_pAtTop) + " " +
                      NameOf(p->m_pAtRight) + " " + NameOf(p->m_pAtBottom));
    out.push_back("focus " + NameOf(pParent->m_pFocusChild) + " listener " + NameOf(pParent->m_pListener));
    for (CViewBase* p : pParent->m_lstFocus)
        out.push_back("in focus list " + p->m_strName);
    return out;
}

}  // namespace

TEST_F(MainTest, DeletingChildrenAtOnceEqualsDeletingThemOneByOne)
{
    // Short and long child lists (the long ones past the list's index).
    for (int nCount : {6, 40, 300}) {
        RecView* pages[2] = {Add(main.get(), "pageOneByOne", 0, 0, 10, 10), Add(main.get(), "pageAtOnce", 0, 0, 10, 10)};
        std::vector<CViewBase*> lstGo[2];
        RecView* strays[2] = {};
        for (int k = 0; k < 2; ++k) {
            std::vector<RecView*> c;
            for (int i = 0; i < nCount; ++i)
                c.push_back(Add(pages[k], ("c" + std::to_string(i)).c_str(), 0, i * 10, 10, 10));
            // Links among them, some into views that go, the focus and listener on views that go.
            for (int i = 0; i + 1 < nCount; ++i) {
                c[i]->m_pAtRight = c[i + 1];
                c[i + 1]->m_pAtLeft = c[i];
                c[i]->m_pAtBottom = c[(i * 7 + 3) % nCount];
                c[i]->m_pAtTop = c[(i * 5 + 1) % nCount];
            }
            pages[k]->m_pFocusChild = c[3];
            pages[k]->m_pListener = c[nCount - 1];
            pages[k]->m_lstFocus = {c[0], c[3], c[4]};
            strays[k] = Add(main.get(), "stray", 0, 0, 1, 1);  // not a child of the page
            // Out of order, a stray, a view twice, a null.
            lstGo[k] = {c[4], c[nCount - 1], strays[k], c[3], c[4], nullptr};
            for (int i = 1; i < nCount; i += 3)
                lstGo[k].push_back(c[i]);
        }
        Trace();
        int32_t nOneByOne = 0;
        for (CViewBase* p : lstGo[0])
            nOneByOne += pages[0]->DeleteChild(p) == 0 ? 1 : 0;
        const Lines traceOne = Trace();
        const size_t nRegistered = inst->m_setViews.size();
        const int32_t nAtOnce = pages[1]->DeleteChildren(lstGo[1]);
        const Lines traceAtOnce = Trace();
        EXPECT_EQ(inst->m_setViews.size(), nRegistered - size_t(nAtOnce)) << "each deleted view left the registry";
        EXPECT_EQ(nAtOnce, nOneByOne);
        EXPECT_EQ(traceAtOnce, traceOne) << "the same views deleted, in the same order";
        EXPECT_EQ(TreeState(pages[1]), TreeState(pages[0]));
        EXPECT_EQ(pages[1]->GetChildCount(), nCount - nAtOnce);
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(inst->IsRegistered(strays[k]));
            for (CViewBase* p : pages[k]->Children())
                EXPECT_TRUE(inst->IsRegistered(p));
        }
        EXPECT_EQ(pages[1]->DeleteChildren({}), 0);
        EXPECT_EQ(pages[1]->DeleteChildren({strays[1]}), 0);
        for (int k = 0; k < 2; ++k) {
            main->DeleteChild(strays[k]);
            main->DeleteChild(pages[k]);
        }
        EXPECT_EQ(main->GetChildCount(), 0);
    }
}

TEST_F(MainTest, AddChildRefusesAViewAlreadyListedAtAnyLength)
{
    for (int nCount : {1, 31, 32, 33, 200}) {
        RecView* page = Add(main.get(), "page", 0, 0, 10, 10);
        std::vector<CViewBase*> lst;
        for (int i = 0; i < nCount; ++i)
            lst.push_back(Add(page, ("c" + std::to_string(i)).c_str(), 0, 0, 1, 1));
        for (CViewBase* p : {lst.front(), lst[lst.size() / 2], lst.back()})
            EXPECT_EQ(page->AddChild(p), BV_ERR_NOTHANDLED) << nCount;
        EXPECT_EQ(page->AddChild(nullptr), BV_ERR_NOTHANDLED);
        EXPECT_EQ(page->Children(), lst);
        // Taken out of the list without being deleted, it may come back, at the end.
        CViewBase* pMid = lst[lst.size() / 2];
        page->m_lstChild.erase(std::find(page->m_lstChild.begin(), page->m_lstChild.end(), pMid));
        EXPECT_EQ(page->AddChild(pMid), 0);
        lst.erase(std::find(lst.begin(), lst.end(), pMid));
        lst.push_back(pMid);
        EXPECT_EQ(page->Children(), lst);
        // Listed directly by a subclass: still a child.
        RecView* pDirect = new RecView(inst, "direct");
        pDirect->CreateFromJson(page, nullptr);
        page->m_lstChild.insert(page->m_lstChild.begin(), pDirect);
        EXPECT_EQ(page->AddChild(pDirect), BV_ERR_NOTHANDLED);
        // A deleted child's place is free for new views.
        page->DeleteChild(lst.front());
        RecView* pNew = Add(page, "new", 0, 0, 1, 1);
        EXPECT_EQ(page->Children().back(), pNew);
        EXPECT_EQ(page->AddChild(pNew), BV_ERR_NOTHANDLED);
        main->DeleteChild(page);
    }
}

TEST_F(MainTest, FocusRules)
{
    guikit::LogCapture log;
    RecView* page = Add(main.get(), "viewPage", 0, 0, 400, 300);
    RecView* a = Add(page, "viewA", 0, 0, 50, 50);
    RecView* hidden = Add(page, "viewHidden", 0, 0, 50, 50);
    hidden->m_bVisible = 0;
    EXPECT_EQ(inst->AddView(a), -1);

    EXPECT_EQ(inst->SetFocusView(nullptr), main.get());
    EXPECT_EQ(inst->SetFocusView(a), a);
    EXPECT_TRUE(log.Has("Focus view: viewPage - viewA"));
    // The old and the new focus views' parents are marked.
    page->m_bRedraw = 0;
    EXPECT_EQ(inst->SetFocusView(hidden), a);  // hidden: the focus stays
    EXPECT_EQ(inst->m_pFocusView, a);
    EXPECT_EQ(page->m_bRedraw, 1);
    // Views below the top layer are refused.
    inst->m_nTopLayer = 1;
    EXPECT_EQ(inst->SetFocusView(page), nullptr);
    EXPECT_EQ(inst->m_pFocusView, a);
    inst->m_nTopLayer = 0;
    // Unregistered views give the focus to the main view.
    CViewBase stray(nullptr);
    EXPECT_EQ(inst->SetFocusView(&stray), main.get());
    // Frozen: nothing changes.
    inst->SetFocusView(a);
    inst->m_bFocusFrozen = 1;
    EXPECT_EQ(inst->SetFocusView(nullptr), nullptr);
    EXPECT_EQ(inst->m_pFocusView, a);
    inst->m_bFocusFrozen = 0;
    // SetFocus of a view goes through the context.
    EXPECT_EQ(hidden->SetFocus(1), nullptr);
    EXPECT_EQ(page->SetFocus(1), page);
    EXPECT_EQ(inst->m_pFocusView, page);
    EXPECT_TRUE(a->IsFocused() == false);
    // A removed focus view clears the focus and leaves the navigation list.
    inst->m_lstNavigate.push_back(page);
    page->DeleteChild(a);
    main->DeleteChild(page);
    EXPECT_EQ(inst->m_pFocusView, nullptr);
    EXPECT_TRUE(inst->m_lstNavigate.empty());
    EXPECT_EQ(inst->RemoveView(&stray), -1);
}

TEST_F(MainTest, KeyboardNavigation)
{
    RecView* page = Add(main.get(), "viewPage", 0, 0, 800, 600);
    RecView* b1 = Add(page, "viewBttn1", 0, 0, 50, 50);
    RecView* b2 = Add(page, "viewBttn2", 60, 0, 50, 50);
    RecView* b3 = Add(page, "viewBttn3", 0, 100, 50, 50);
    RecView* media = Add(page, "viewMediaBar", 0, 500, 800, 50);
    b2->m_bSendCmd = 1;
    for (CViewBase* p : {(CViewBase*)b1, (CViewBase*)b2, (CViewBase*)b3, (CViewBase*)media})
        inst->m_lstNavigate.push_back(p);
    Trace();
    EXPECT_EQ(inst->MoveFocus(99, 0), BV_ERR_NOTHANDLED);
    // No focus yet: the first visible navigation view is the current one.
    EXPECT_EQ(inst->MoveFocus(BV_VK_RIGHT, 0), 0);
    EXPECT_EQ(inst->m_pFocusView, b2);
    EXPECT_EQ(Trace(), (Lines{"click viewBttn2"}));  // a send-command view clicks itself
    EXPECT_EQ(inst->MoveFocus(BV_VK_DOWN, 0), 0);
    EXPECT_EQ(inst->m_pFocusView, b3);
    EXPECT_EQ(inst->MoveFocus(BV_VK_LEFT, 0), 0);
    EXPECT_EQ(inst->m_pFocusView, b2);
    // Up from a view that is not the media bar jumps to it.
    EXPECT_EQ(inst->MoveFocus(BV_VK_UP, 0), 0);
    EXPECT_EQ(inst->m_pFocusView, media);

    std::vector<CViewBase*> aligned;
    inst->SetFocusView(b1);
    inst->CollectAligned(aligned, 0);
    EXPECT_EQ(aligned, (std::vector<CViewBase*>{b1, b3, media}));
    aligned.clear();
    inst->CollectAligned(aligned, 1);
    EXPECT_EQ(aligned, (std::vector<CViewBase*>{b1, b2}));
}
