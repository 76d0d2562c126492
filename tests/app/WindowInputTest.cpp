// Real input through xdotool on a private X server against the window host:
// clicks land on the view under the pointer at UI scale 1 and 2, the wheel,
// resizes below the minimum, a flood of moves with clicks in it, dropped
// files, the host's keys on a playing clip, and maximise and iconify under a
// window manager.
#include "tests/app/HostKit.h"

#include "gui/CPlayEngn.h"
#include "gui/core/BVViewDefine.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMssg.h"
#include "tests/gui/GuiTestKit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

using hostkit::Seen;
using hostkit::ScriptHost;
using hostkit::Xdo;

namespace {

// The raw strings join into one JSON text. Tests find the button as viewBttnA, while a click on it
// reports the command BVID_TEST_A. It starts at 100, 100 with a size of 60 by 40, which leaves
// bare page on its left and below it for clicks meant to miss.
const char* const kResource =
    R"({"viewMain":{"colorFill":"0.1,0.1,0.12,1"},"viewDavaDown":{"viewWidth":"1","viewHeight":"1"},)"
    R"("viewDavaHome":{"viewLeft":"0","viewTop":"0","viewWidth":"1","viewHeight":"1",)"
    R"("viewBttnA":{"viewID":"BVID_TEST_A","viewLeft":"100","viewTop":"100","viewWidth":"60","viewHeight":"40",)"
    R"("viewFill":"1","colorFill":"0.9,0.2,0.2,1"}}})";

// The settings point at a closed port: the start-up gives up at once.
struct Env
{
    // The member env is built before this body runs, so it can be pointed here. The tests make Env
    // before their host, so the host starts with these settings.
    Env() { env.PointAt("http://127.0.0.1:" + std::to_string(guikit::ClosedPort())); }
    guikit::InstEnv env;
};

// Looks for at least one record with this type and key; how often it came, and in what order,
// plays no part.
bool Has(const std::vector<Seen>& lst, int32_t nType, uint32_t nKey)
{
    for (const Seen& s : lst) {
        if (s.nType == nType && s.nKey == nKey)
            return true;
    }
    return false;
}

int Count(const std::vector<Seen>& lst, const std::string& strCommand)
{
    // Commands are recorded with type 0, so mouse and key records never count, whatever text they
    // carry.
    int n = 0;
    for (const Seen& s : lst)
        n += s.nType == 0 && s.strCommand == strCommand ? 1 : 0;
    return n;
}

// The pages are there and the page records.
bool Ready(ScriptHost* p)
{
    // Meant for the first step of a script. A step that returns false is called again later, so
    // the test waits here until the pages, the recorder and the button exist.
    return p->PagesCreated() && hostkit::LastRecPage() != nullptr && p->FindView("viewBttnA") != nullptr;
}

std::string At(int32_t nX, int32_t nY)
{
    // Without a window given, xdotool takes these as screen coordinates, so callers add the
    // window's position first.
    return "mousemove " + std::to_string(nX) + " " + std::to_string(nY);
}

}  // namespace

TEST(WindowInput, ClicksWheelAndResizesAtScaleOneAndTwo)
{
    Env env;
    hostkit::RegisterRecPage();
    for (float fScale : {1.0f, 2.0f}) {
        // A display of its own for each run, so the second window never meets the first's teardown.
        hostkit::PrivateDisplay display(false);
        ASSERT_TRUE(display.Ok());
        BVRect rcButton{0, 0, 0, 0}, rcBefore{0, 0, 0, 0};
        int32_t nOutX = 0, nOutY = 0, nWinX = 0, nWinY = 0;
        std::vector<Seen> lstSeen;
        ScriptHost host({
            [&](ScriptHost* p) {
                if (!Ready(p))
                    return false;
                // The scale is fed in through the window callback, as a change of monitor would do
                // it. It has to happen before the next step reads the button's rectangle, which
                // depends on it.
                if (fScale != 1.0f)
                    p->onGlfwContentScale(fScale, fScale);
                return true;
            },
            // Inside the button: its command. Just left of it: the page, at the point given.
            [&](ScriptHost* p) {
                CViewBase* pButton = p->FindView("viewBttnA");
                pButton->GetScreenRect(&rcButton, nullptr);
                int32_t nX = 0, nY = 0;
                p->CentreOf(pButton, &nX, &nY);
                EXPECT_EQ(Xdo(At(nX, nY) + " click 1"), 0);
                p->WindowPos(&nWinX, &nWinY);
                // The rectangle is in scaled view units while the pointer moves in window units,
                // hence the division. With a left edge of 200 at scale 2 this gives (200 - 6) / 2
                // = 97, three window units left of the button.
                nOutX = nWinX + int32_t((rcButton.left - 3 * fScale) / fScale);
                nOutY = nY;
                EXPECT_EQ(Xdo(At(nOutX, nOutY) + " click 1"), 0);
                // In X, buttons 4 and 5 are the wheel turned up and down by one notch.
                EXPECT_EQ(Xdo("click 4 click 5"), 0);
                return true;
            },
            [&](ScriptHost*) {
                // The wheel notches were sent last, so once both have arrived the clicks before
                // them are in the list too. The copy is kept for the checks after Run.
                lstSeen = hostkit::RecPage::All();
                int nWheels = 0;
                for (const Seen& s : lstSeen)
                    nWheels += s.nType == BV_MOUSE_WHEEL ? 1 : 0;
                return nWheels == 2;
            },
            [&](ScriptHost* p) {
                rcBefore = p->m_rcView;
                // One below the minimum width of 320, with a height that is allowed, so the width
                // alone must be the reason for ignoring it.
                return Xdo("search --pid " + std::to_string(getpid()) + " --name . windowsize 319 600") == 0;
            },
            [&](ScriptHost* p) {
                int32_t nW = 0, nH = 0;
                p->WindowSys()->GetSize(&nW, &nH);
                // Waits until the window itself is 319 wide. Before that, an unchanged view
                // rectangle would only mean that the resize had not arrived yet.
                if (nW != 319)
                    return false;
                EXPECT_EQ(p->m_rcView.right, rcBefore.right) << "below the minimum: ignored";
                EXPECT_EQ(p->m_rcView.bottom, rcBefore.bottom);
                // Exactly the minimum is accepted. The next step waits for the view to follow in
                // scaled units, 640 by 640 at scale 2.
                return Xdo("search --pid " + std::to_string(getpid()) + " --name . windowsize 320 320") == 0;
            },
            [&](ScriptHost* p) { return p->m_rcView.right == int32_t(320 * fScale) && p->m_rcView.bottom == int32_t(320 * fScale); },
        });
        host.SetResource(kResource);
        ASSERT_EQ(host.Run(nullptr), 0);
        EXPECT_TRUE(host.Finished()) << "scale " << fScale << " stopped at step " << host.StepReached();
        // Every record as type, position and command, so that a failed count shows what really
        // came in.
        std::string strSeen;
        for (const Seen& s : lstSeen)
            strSeen += " " + std::to_string(s.nType) + ":" + std::to_string(s.nX) + "," + std::to_string(s.nY) + s.strCommand;
        // Exactly one: the click on the button gives its command, and the click just beside it
        // must not give a second.
        EXPECT_EQ(Count(lstSeen, "BVID_TEST_A"), 1) << "scale " << fScale << strSeen << " button " << rcButton.left << "," << rcButton.top;
        // The press outside the button reached the page at the pointer's own place.
        bool bFound = false;
        for (const Seen& s : lstSeen) {
            if (s.nType == BV_MOUSE_LDOWN) {
                bFound = true;
                // The window position is turned into view units: 97 at scale 2 is expected as 194.
                // The tolerance is one window unit, which is fScale view units.
                EXPECT_NEAR(s.nX, (nOutX - nWinX) * fScale, fScale) << "scale " << fScale;
                EXPECT_NEAR(s.nY, (nOutY - nWinY) * fScale, fScale) << "scale " << fScale;
                EXPECT_LT(s.nX, rcButton.left);
            }
        }
        EXPECT_TRUE(bFound) << "scale " << fScale;
        std::vector<int32_t> lstSteps;
        for (const Seen& s : lstSeen) {
            if (s.nType == BV_MOUSE_WHEEL)
                lstSteps.push_back(s.nX);
        }
        // The wheel's step arrives in nX: 20 for up and -20 for down, in the order sent and not
        // multiplied by the UI scale.
        EXPECT_EQ(lstSteps, (std::vector<int32_t>{20, -20})) << "scale " << fScale;
    }
}

TEST(WindowInput, FloodOfMovesKeepsFramingAndLosesNoClick)
{
    hostkit::PrivateDisplay display(false);
    ASSERT_TRUE(display.Ok());
    Env env;
    hostkit::RegisterRecPage();
    // 10000 moves with a click after every 1000 make the 10 clicks that the last step counts.
    constexpr int kMoves = 10000, kEvery = 1000;
    testkit::TempDir dir;
    std::atomic<bool> bDone{false};
    std::thread flood;
    int32_t nFramesAtStart = 0, nFramesAtEnd = 0;
    int nClicks = 0;
    ScriptHost host({
        [&](ScriptHost* p) {
            if (!Ready(p))
                return false;
            int32_t nX = 0, nY = 0;
            p->WindowPos(&nX, &nY);
            // One xdotool script: moves over the page, a click every 1000 moves.
            std::string strScript;
            for (int i = 1; i <= kMoves; ++i) {
                // The pointer wanders over 60 by 50 positions that start 20 right and 300 down in
                // the window, well below the button, so each click lands on the page. Neighbouring
                // moves always differ, so none of them is a move to the same place.
                strScript += "mousemove " + std::to_string(nX + 20 + i % 60) + " " + std::to_string(nY + 300 + i % 50) + "\n";
                if (i % kEvery == 0)
                    strScript += "click 1\n";
            }
            // All commands go into one file for a single xdotool process. Starting a process for
            // each move would be far too slow to make a flood.
            testkit::WriteFile(dir.File("flood.xdo"), strScript);
            nFramesAtStart = p->m_nFrames;
            // Xdo returns only when the script is done. On the host's own thread it would stop the
            // frames this test is about, so it runs beside it and reports back through the atomic
            // flag.
            flood = std::thread([&] {
                Xdo("'" + dir.File("flood.xdo") + "'");
                bDone = true;
            });
            return true;
        },
        [&](ScriptHost*) { return bDone.load(); },
        [&](ScriptHost* p) {
            nFramesAtEnd = p->m_nFrames;
            int nUps = 0;
            // Releases are counted, each standing for a finished click. The step keeps waiting
            // while some are still on their way, so a lost click shows as a script that never
            // finishes.
            for (const Seen& s : hostkit::RecPage::All())
                nUps += s.nType == BV_MOUSE_LUP ? 1 : 0;
            nClicks = nUps;
            return nUps == kMoves / kEvery;
        },
    }, 15000);
    host.SetResource(kResource);
    ASSERT_EQ(host.Run(nullptr), 0);
    // The thread exists only if the first step was passed, so it is joined only then. It must end
    // before the locals it refers to go away.
    if (flood.joinable())
        flood.join();
    EXPECT_TRUE(host.Finished()) << "stopped at step " << host.StepReached() << ", clicks " << nClicks;
    EXPECT_GT(nFramesAtEnd, nFramesAtStart + 1) << "frames went on during the flood";
}

TEST(WindowInput, DroppedFileGoesToTheVisibleLessonPageElseBecomesTheScorePath)
{
    hostkit::PrivateDisplay display(false);
    ASSERT_TRUE(display.Ok());
    Env env;
    hostkit::RegisterRecPage();
    // Takes the place of the lesson page and keeps the last path handed to it, so the test can
    // tell which way a drop went.
    class Lesson : public CViewBase
    {
    public:
        using CViewBase::CViewBase;
        int32_t onDropFile(const char* szPath, int32_t, int32_t) override
        {
            m_strDropped = szPath;
            return 0;
        }
        std::string m_strDropped;
    };
    Lesson* pLesson = nullptr;
    ScriptHost host({
        [&](ScriptHost* p) {
            if (!Ready(p))
                return false;
            const char* aPaths[] = {"/media/one.mid", "/media/two.mid"};
            // The callback is called directly instead of dragging from another program. No lesson
            // page is set yet, so the score path gets the drop, and of several files only the
            // first is used.
            p->onGlfwDrop(2, aPaths);
            EXPECT_EQ(p->m_strScorePath, "/media/one.mid");
            pLesson = new Lesson(p->m_pInst);
            pLesson->CreateFromJson(p, nullptr);
            p->AddChild(pLesson);
            pLesson->SetVisible(1);
            // The page is created, added and made visible before the host is told of it, so the
            // next drop finds it ready to take files.
            p->m_pLessonView = pLesson;
            const char* aOther[] = {"/media/three.mp4"};
            p->onGlfwDrop(1, aOther);
            EXPECT_EQ(pLesson->m_strDropped, "/media/three.mp4");
            // The path from the first drop is still there: a file taken by the lesson page must
            // not replace the score as well.
            EXPECT_EQ(p->m_strScorePath, "/media/one.mid");
            // Cleared before the step ends, so that the host no longer reaches the page through
            // this pointer while it shuts down.
            p->m_pLessonView = nullptr;
            return true;
        },
    });
    host.SetResource(kResource);
    ASSERT_EQ(host.Run(nullptr), 0);
    EXPECT_TRUE(host.Finished());
}

namespace {

class RecScore : public IBVScorePage
{
public:
    bool ClockRunning() override { return m_bRunning; }
    void PauseAll() override { m_bRunning = false, ++m_nPauses; }
    void PlayAll() override { m_bRunning = true, ++m_nPlays; }
    void LoadIconConfig() override { ++m_nIconLoads; }
    void ToggleGuideGrid() override { ++m_nGrid; }
    void SetHandPreview(int32_t nMode) override { m_nHand = nMode; }
    std::atomic<bool> m_bRunning{false};
    std::atomic<int> m_nPauses{0}, m_nPlays{0}, m_nIconLoads{0}, m_nGrid{0}, m_nHand{0};
};

// Records every seek the host's keys ask for, with the position at that moment.
class SeekHost : public ScriptHost
{
public:
    using ScriptHost::ScriptHost;
    struct Seek
    {
        int64_t nFrom, nDelta, nAfter;
    };
    int32_t SeekBy(int64_t nDelta) override
    {
        // The position is taken on both sides of the real seek, which still runs, and its result
        // is passed on, so recording does not change what the host does.
        int64_t nFrom = m_pEngn->GetPosition();
        int32_t nRet = ScriptHost::SeekBy(nDelta);
        m_lstSeeks.push_back({nFrom, nDelta, m_pEngn->GetPosition()});
        return nRet;
    }
    std::vector<Seek> m_lstSeeks;
};

}  // namespace

TEST(WindowInput, KeysSeekToggleTheScoreAndEscapeCloses)
{
    hostkit::PrivateDisplay display(false);
    ASSERT_TRUE(display.Ok());
    Env env;
    hostkit::RegisterRecPage();
    RecScore score;
    size_t nSeeksBefore = 0;
    // The steps are written before the host exists, so they reach it through this pointer. It is
    // filled in right after the host is made and before Run calls the first step.
    SeekHost* pHost = nullptr;
    // True when xdotool succeeded, so a step can end with it: wait for the effect of the last key,
    // then send the next one.
    auto key = [](const std::string& strKeys) { return Xdo("key " + strKeys) == 0; };
    auto pageSaw = [](int32_t nType, uint32_t nKey) { return Has(hostkit::RecPage::All(), nType, nKey); };
    std::vector<ScriptHost::Step> lstSteps = {
        [&](ScriptHost* p) {
            if (!Ready(p))
                return false;
            // The score is declared ahead of the host and so outlives it; the host only holds a
            // pointer to it.
            p->m_pScorePage = &score;
            int32_t nX = 0, nY = 0;
            p->WindowPos(&nX, &nY);
            // Without a window manager the keyboard follows the pointer.
            return Xdo(At(nX + 400, nY + 400)) == 0;
        },
        [&](ScriptHost*) { return key("Left"); },
        [&](ScriptHost*) {
            // Waiting for the first seek before sending the second keeps the keys from running
            // into each other. Control is held down around Left within one xdotool call, so the
            // host sees it as pressed.
            return pHost->m_lstSeeks.size() == 1 && Xdo("keydown Control_L key Left keyup Control_L") == 0;
        },
        [&](ScriptHost*) { return pHost->m_lstSeeks.size() == 2 && key("Right"); },
        // A held key that repeats (as the window system reports it): no seek; its release goes on to the views.
        [&](ScriptHost* p) {
            if (pHost->m_lstSeeks.size() != 3)
                return false;
            nSeeksBefore = pHost->m_lstSeeks.size();
            // In GLFW 263 is the Left key, and the actions are 1 for press, 2 for repeat and 0 for
            // release. A plain Left did seek above, while this sequence must not, so the press
            // alone cannot be what seeks.
            p->onGlfwKey(263, 0, 1, 0);
            p->onGlfwKey(263, 0, 2, 0);
            p->onGlfwKey(263, 0, 2, 0);
            p->onGlfwKey(263, 0, 0, 0);
            return true;
        },
        [&](ScriptHost*) { return pageSaw(BV_KEY_UP, BV_VK_LEFT); },
        [&](ScriptHost*) {
            // Still three: neither the press, the two repeats nor the release added a seek.
            EXPECT_EQ(pHost->m_lstSeeks.size(), nSeeksBefore);
            // The score's clock starts out stopped, so the first Space plays and the second, sent
            // once the play was counted, pauses.
            return key("space");
        },
        [&](ScriptHost*) { return score.m_nPlays == 1 && key("space"); },
        [&](ScriptHost*) { return score.m_nPauses == 1 && key("Up"); },
        [&](ScriptHost*) { return pageSaw(BV_KEY_DOWN, BV_VK_UP) && key("q"); },
        [&](ScriptHost*) { return pageSaw(BV_KEY_DOWN, 'Q'); },
        [&](ScriptHost* p) {
            // The page has already seen the first q, yet the grid count is still 0. The same key
            // is then sent again with the flag on, and only that one may toggle the grid.
            EXPECT_EQ(score.m_nGrid, 0) << "debug keys only with the debug flag";
            p->m_bDebug = 1;
            return key("q");
        },
        [&](ScriptHost*) { return score.m_nGrid == 1 && key("Escape"); },
        // Escape closes the window: this step is never passed.
        [&](ScriptHost*) { return false; },
    };
    // The host is given the list while the test keeps its own, whose size is needed after the run.
    SeekHost host(lstSteps);
    pHost = &host;
    host.SetResource(kResource);
    ASSERT_EQ(host.Run(nullptr), 0);
    // The last step never returns true, so the run can end normally only because the window
    // closed. The step reached is then the last index, one less than the number of steps.
    EXPECT_EQ(host.StepReached(), lstSteps.size() - 1) << "Escape closed the window";
    std::vector<int64_t> lstDeltas;
    for (const SeekHost::Seek& seek : host.m_lstSeeks)
        lstDeltas.push_back(seek.nDelta);
    // The whole list is compared, so an extra seek from the held key would fail here too: 10
    // seconds back, 20 with Control, then 10 forward.
    EXPECT_EQ(lstDeltas, (std::vector<int64_t>{-10000, -20000, 10000})) << "Control doubles the step";
    std::vector<Seen> lstSeen = hostkit::RecPage::All();
    EXPECT_TRUE(Has(lstSeen, BV_KEY_DOWN, BV_VK_SPACE)) << "the press of Space is dispatched";
    EXPECT_FALSE(Has(lstSeen, BV_KEY_UP, BV_VK_SPACE)) << "its release never reaches the views";
    EXPECT_FALSE(Has(lstSeen, BV_KEY_DOWN, BV_VK_BACK)) << "Up is its own code";
}

TEST(WindowInput, MinimiseAndEnterMaximiseUnderAWindowManager)
{
    // Unlike the other tests this one asks for a window manager, since iconifying and maximising
    // are requests that such a manager carries out.
    hostkit::PrivateDisplay display(true);
    ASSERT_TRUE(display.Ok());
    Env env;
    hostkit::RegisterRecPage();
    // Enter that no view takes toggles between maximised and restored; it comes
    // through the key handler, so the test does not depend on who has the focus.
    bool bMaximised = false, bFills = false;  // at the last step
    auto enter = [](ScriptHost* p) {
        // 257 is Enter in GLFW, sent as a press and its release. Returning true lets a step end
        // with this call.
        p->onGlfwKey(257, 0, 1, 0);
        p->onGlfwKey(257, 0, 0, 0);
        return true;
    };
    ScriptHost host({
        [&](ScriptHost* p) {
            if (!Ready(p))
                return false;
            p->onCommand(p, "BVID_BTN_MINVIEW", 0, nullptr, nullptr);
            return true;
        },
        [&](ScriptHost* p) {
            // The request can get lost, so it is repeated every 60 frames until the window is
            // iconified. Asking on each frame would pile up requests that the manager has not
            // answered yet.
            if (!p->WindowSys()->IsIconified()) {
                if (p->m_nFrames % 60 == 0)
                    p->onCommand(p, "BVID_BTN_MINVIEW", 0, nullptr, nullptr);
                return false;
            }
            // Restoring is asked for only once the iconified state was seen; the next step waits
            // until that state is gone before it sends Enter.
            p->WindowSys()->Restore();
            return true;
        },
        [&](ScriptHost* p) {
            if (p->WindowSys()->IsIconified()) {
                if (p->m_nFrames % 60 == 0)
                    p->WindowSys()->Restore();
                return false;
            }
            return enter(p);
        },
        // Under load the manager loses a request now and then, as with the iconify
        // above: ask again while the state has not come. Enter asks for the other state
        // of the one the window is in, so it is sent again only while that still holds.
        [&](ScriptHost* p) {
            // Both signs must hold, the manager's state and the size, since one can arrive before
            // the other. If the window already fills the work area, only the state is asked for,
            // as another Enter could undo the maximising. The cast gives both branches the type
            // void.
            if (!p->WindowSys()->IsMaximized() || !p->FillsWorkArea()) {
                if (p->m_nFrames % 60 == 0)
                    p->FillsWorkArea() ? p->WindowSys()->Maximize() : (void)enter(p);
                return false;
            }
            return enter(p);
        },
        [&](ScriptHost* p) {
            // Kept outside the steps, so the message at the end can tell which of the two signs
            // was still set if the script ran out of time.
            bMaximised = p->WindowSys()->IsMaximized();
            bFills = p->FillsWorkArea();
            // The way back needs both signs gone. A window that still fills the area gets another
            // Enter; if only the state is left, it is restored directly, since Enter might
            // maximise it again.
            if (bMaximised || bFills) {
                if (p->m_nFrames % 60 == 0)
                    bFills ? (void)enter(p) : p->WindowSys()->Restore();
                return false;
            }
            return true;
        },
    }, 15000);
    host.SetResource(kResource);
    ASSERT_EQ(host.Run(nullptr), 0);
    EXPECT_TRUE(host.Finished()) << "stopped at step " << host.StepReached() << ", maximised " << bMaximised
                                 << ", filling the work area " << bFills;
}
