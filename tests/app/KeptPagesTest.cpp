// Each page of the demo site as a logged-in user sees it (home, scores, lessons,
// books, account, and the lesson page with its item stopped at its first
// picture): once nothing on it changes its frames are kept (neither drawn nor
// swapped), and the kept picture equals, within 1 of 255, the same frame drawn
// whole command by command.
#include "app/window/CViewGlfw.h"
#include "app/window/IBVWindowSys.h"
#include "catalogue/home/CViewDavaHomeBook.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMssg.h"
#include "gui/draw/CViewDraw.h"
#include "score/lesson/CViewDavaLesson.h"
#include "score/lesson/CViewDavaLssnClass.h"
#include "score/lesson/CViewDavaPlay.h"
#include "score/lesson/CViewDavaPlayVideo.h"
#include "score/page/CViewDavaImage.h"
#include "score/page/CViewDavaMain.h"
#include "tests/gui/DrawTestKit.h"
#include "tests/kit/DemoSite.h"
#include "tests/kit/PngWriter.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

// One stop of the tour. The name goes into the screenshot file and the failure message, the button
// is searched for inside the category bar, and the page must be visible before kept frames are
// counted.
struct Visit
{
    const char* szName;
    const char* szButton;  // of the category bar; null: the lesson page through the home tile
    const char* szPage;
};

// The order matters at the end: the lesson visit clicks a tile on the home page, so the home visit
// has to come right before it and leave that page on screen.
const Visit kVisits[] = {{"scores", "viewBttnDava", "viewDavaMain"}, {"lessons", "viewBttnTech", "viewDavaTech"},
                         {"books", "viewBttnBook", "viewDavaBook"},   {"account", "viewBttnMine", "viewDavaMine"},
                         {"home", "viewBttnHome", "viewDavaHome"},    {"lesson", nullptr, "viewDavaLssn"}};

// Frames kept in a row before a page counts as settled.
constexpr int kSettledFrames = 30;

// Takes the largest difference between two bytes at the same place and turns its index into a
// pixel. With nW 100, byte 1234 belongs to pixel 308, which is x 8, y 3. pX and pY are written
// only when a difference is found, so equal pictures leave the caller's values.
int WorstDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int nW, int* pX, int* pY)
{
    // Pictures that cannot be compared count as the largest possible difference, so an empty read
    // never passes as equal.
    if (a.size() != b.size() || a.empty())
        return 255;
    int nWorst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int nDiff = std::abs(int(a[i]) - int(b[i]));
        // Strictly greater, so among equal differences the first one in reading order gives the
        // position.
        if (nDiff > nWorst) {
            nWorst = nDiff;
            *pX = int(i / 4) % nW;
            *pY = int(i / 4) / nW;
        }
    }
    return nWorst;
}

// Searches depth first, a view before its children, and returns the first match in child order.
CViewDavaHomeBook* FindTiles(CViewBase* pView)
{
    if (auto* p = dynamic_cast<CViewDavaHomeBook*>(pView))
        return p;
    for (CViewBase* pChild : pView->Children())
        if (CViewDavaHomeBook* p = FindTiles(pChild))
            return p;
    return nullptr;
}

// Press and release are each dispatched as soon as they are queued, so the click has been handed
// on by the time this returns to the frame hook.
void ClickAt(CViewGlfw* p, int nX, int nY)
{
    p->m_pInst->m_pMssg->AddMouseEvent(BV_MOUSE_LDOWN, nX, nY, 0, 0);
    p->DispatchInput(0, 0);
    p->m_pInst->m_pMssg->AddMouseEvent(BV_MOUSE_LUP, nX, nY, 0, 0);
    p->DispatchInput(0, 0);
}

// Clicks the middle of the view's screen rect: left 100, right 160, top 20, bottom 60 gives 130,
// 40.
void ClickView(CViewGlfw* p, CViewBase* pView)
{
    BVRect rc;
    pView->GetScreenRect(&rc);
    ClickAt(p, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
}

// The defaults stand for failure. A visit that times out is stored with its name alone, and
// bSettled false and nWorst 255 then fail both checks at the end.
struct Result
{
    std::string strName;
    bool bSettled = false;
    int nWorst = 255;
    int nAtX = -1, nAtY = -1;
};

}  // namespace

// The hook below is a small state machine run once per frame. For each visit, stage 0 goes to the
// page, stage 1 waits for a run of kept frames and reads the picture, and stage 2 compares it with
// the frame drawn whole. A plain return means "look again after the next frame".
TEST(KeptPages, SettledPagesAreKeptAndEqualTheirWholeFrames)
{
    if (!testkit::HaveDisplay())
        GTEST_SKIP() << "no display";
    // The last argument 0 leaves a driver already set in the environment alone. Otherwise SDL's
    // dummy driver is used, which needs no sound device.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // Declared before the site, so it is destroyed after it and the folder outlives the server
    // that reads from it.
    testkit::TempDir dirSite;
    guikit::InstEnv env;
    olvar::site::SiteOptions opt;
    olvar::site::Site site;
    opt.root = testkit::MakeDemoSite(dirSite.Path());
    ASSERT_FALSE(opt.root.empty());
    // Four seconds of test picture with two separate audio tracks, tones of 440 and 660 Hz. The
    // faststart flag puts the index at the front of the file, so a player can begin before it has
    // read everything.
    const std::string strVideo = testkit::MediaFixture(
        "lesson-demo.mp4",
        "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440 -f lavfi -i sine=frequency=660 "
        "-t 4 -map 0:v -map 1:a -map 2:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "
        "-movflags +faststart");
    ASSERT_FALSE(strVideo.empty());
    std::filesystem::copy_file(strVideo, opt.root + "/dav/demo/lesson1.mp4");
    opt.demo = true;
    ASSERT_GT(site.Start(opt), 0) << site.Error();
    env.PointAt(site.Url(""));
    std::filesystem::copy_file(testkit::BinaryDir() + "/app/resources/hanzi.ttf", env.Docs() + "hanzi.ttf");
    // A saved login, written before the window is created, so the run begins with the user already
    // known.
    guikit::WriteOwn(env.Data() + "bvZellStatus.json", R"({"viewMain":{"user":"oDemoUnion0001"}})");

    std::vector<Result> lstResults;
    size_t nVisit = 0;
    // These live outside the hook because it is called afresh for each frame. nLessonStage counts
    // the steps within stage 0 of the lesson visit, and nRun the kept frames in a row.
    int nStage = 0, nLessonStage = 0, nRun = 0;
    // The draw counter as stage 1 last saw it; a higher value at the next look means a frame was
    // kept in between.
    int64_t nKeptBefore = 0;
    std::vector<uint8_t> lstKept;
    bool bTimedOut = false;
    // The limit is per page and is renewed after each finished visit, so a slow page does not use
    // up the time of the next.
    auto pageDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    {
        // The inner scope destroys the window and its views before the site is stopped.
        CViewLinux host;
        host.m_fnAfterFrame = [&](CViewGlfw* p) {
            // Has to come before kVisits is indexed, since frames may still arrive after the last
            // visit.
            if (nVisit >= std::size(kVisits)) {
                p->WindowSys()->RequestClose();
                return;
            }
            const Visit& v = kVisits[nVisit];
            // Tested before the lock and the page checks, so it also ends a run in which the pages
            // are never created. The remaining visits are dropped, and the size check after the
            // run fails.
            if (std::chrono::steady_clock::now() > pageDeadline) {
                bTimedOut = true;
                lstResults.push_back(Result{v.szName});
                p->WindowSys()->RequestClose();
                return;
            }
            // The view tree is read and clicked under the UI lock. It is recursive, so code
            // reached from here on the same thread can take it again.
            std::lock_guard<std::recursive_mutex> lock(p->m_pInst->m_mtxUI);
            if (!p->PagesCreated())
                return;
            CViewDraw* pDraw = p->m_pInst->m_pDraw;
            CViewBase* pPage = p->FindView(v.szPage);
            const int nW = p->m_rcView.right, nH = p->m_rcView.bottom;
            if (nStage == 0) {
                // Go to the page.
                if (v.szButton != nullptr) {
                    CViewBase* pBar = p->FindView("viewDavaCate");
                    CViewBase* pBttn = pBar != nullptr ? pBar->FindView(v.szButton) : nullptr;
                    if (pBttn == nullptr || pPage == nullptr)
                        return;
                    ClickView(p, pBttn);
                    nStage = 1;
                    return;
                }
                auto* pLesson = dynamic_cast<CViewDavaLesson*>(pPage);
                CViewDavaHomeBook* pTiles = FindTiles(p->FindView("viewDavaHome"));
                if (pLesson == nullptr || pLesson->m_pClass == nullptr || pLesson->m_pPlay == nullptr ||
                    pTiles == nullptr || pTiles->GetChildCount() == 0)
                    return;
                // First click the tile, then the lesson item, then wait for the video; each step
                // needs what the one before brought up, so they are spread over frames.
                if (nLessonStage == 0) {
                    BVRect rc;
                    pTiles->GetScreenRect(&rc);
                    int32_t nSx = 0, nSy = 0;
                    pTiles->GetScrollOffset(&nSx, &nSy);
                    const BVRect& r = pTiles->GetChild(0)->m_rcView;
                    // The tile's rect lies in the scrolled content of the list, so the list's
                    // screen origin is added and the scroll offset taken off. List left 50, tile 0
                    // to 200, scrolled by 30: 50 + 100 - 30 = 120.
                    ClickAt(p, rc.left + (r.left + r.right) / 2 - nSx, rc.top + (r.top + r.bottom) / 2 - nSy);
                    nLessonStage = 1;
                } else if (nLessonStage == 1) {
                    // The item buttons may come later than the page itself, so both are awaited
                    // before the click.
                    CViewBase* pItem = pLesson->m_pClass->FindView("viewBttnLesson1");
                    if (!pLesson->GetVisible() || pItem == nullptr)
                        return;
                    ClickView(p, pItem);
                    nLessonStage = 2;
                } else if (pLesson->m_pPlay->GetVisible() && pLesson->m_pPlay->m_pVideo != nullptr &&
                           pLesson->m_pPlay->m_pVideo->m_nFirstDur > 0) {
                    // Counting starts only once the first picture has a duration; before that the
                    // player could sit still for a while and be taken for settled.
                    nStage = 1;
                }
                return;
            }
            if (nStage == 1) {
                // Settled: a run of kept frames with the page on screen.
                if (pPage == nullptr || !pPage->GetVisible())
                    return;
                // One frame that was not kept sets the run back to zero: 29 kept frames and one
                // drawn one mean another 30 to wait for.
                nRun = pDraw->m_nFramesKept > nKeptBefore ? nRun + 1 : 0;
                nKeptBefore = pDraw->m_nFramesKept;
                if (nRun < kSettledFrames)
                    return;
                // Read before keeping is turned off, while the window still holds the kept
                // picture.
                lstKept = guikit::ReadWindowPicture(pDraw, nW, nH);
                // The next frame is drawn whole, command by command.
                pDraw->m_keep.m_bEnabled = 0;
                nStage = 2;
                return;
            }
            // The frame just finished was drawn with keeping off. It goes on again here because
            // the next page could not settle without it.
            pDraw->m_keep.m_bEnabled = 1;
            const std::vector<uint8_t> lstWhole = guikit::ReadWindowPicture(pDraw, nW, nH);
            // Starts from 0 instead of the failing default, since the loop can only raise it.
            Result r{v.szName, true, 0};
            for (size_t i = 0; i < lstWhole.size() && i < lstKept.size(); ++i) {
                const int nDiff = std::abs(int(lstWhole[i]) - int(lstKept[i]));
                if (nDiff > r.nWorst) {
                    r.nWorst = nDiff;
                    r.nAtX = int(i / 4) % nW;
                    r.nAtY = int(i / 4) / nW;
                }
            }
            // The loop stops at the shorter picture, so without this an empty or cut one would
            // leave 0 and pass.
            if (lstWhole.size() != lstKept.size() || lstWhole.empty())
                r.nWorst = 255;
            testkit::WritePng(testkit::BinaryDir() + "/screenshots/app_kept_" + v.szName + ".png", nW, nH, lstKept);
            lstResults.push_back(r);
            ++nVisit;
            nStage = 0;
            nRun = 0;
            pageDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        };
        ASSERT_EQ(host.Run(nullptr), 0);
    }
    site.Stop();
    // On a timeout the last stored result is the visit that ran out of time.
    EXPECT_FALSE(bTimedOut) << "stopped at " << (lstResults.empty() ? "" : lstResults.back().strName);
    ASSERT_EQ(lstResults.size(), std::size(kVisits));
    for (const Result& r : lstResults) {
        SCOPED_TRACE(r.strName);
        EXPECT_TRUE(r.bSettled);
        EXPECT_LE(r.nWorst, 1) << "at " << r.nAtX << "," << r.nAtY;
    }
}

// The score page over the home page: while it plays, and after each move to another
// bar, only what comes after the first changed drawing is drawn again over the kept
// window picture, and that picture equals the same frame drawn whole.
TEST(KeptPages, AScoreThatMovesRedrawsOnlyFromWhatChanged)
{
    if (!testkit::HaveDisplay())
        GTEST_SKIP() << "no display";
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    testkit::TempDir dirSite;
    guikit::InstEnv env;
    olvar::site::SiteOptions opt;
    olvar::site::Site site;
    opt.root = testkit::MakeDemoSite(dirSite.Path());
    ASSERT_FALSE(opt.root.empty());
    opt.demo = true;
    ASSERT_GT(site.Start(opt), 0) << site.Error();
    env.PointAt(site.Url(""));
    std::filesystem::copy_file(testkit::BinaryDir() + "/app/resources/hanzi.ttf", env.Docs() + "hanzi.ttf");
    guikit::WriteOwn(env.Data() + "bvZellStatus.json", R"({"viewMain":{"user":"oDemoUnion0001"}})");

    // Opening, settling and playing happen once; kSeekA to kWhole then repeat for each cycle, and
    // kDone falls to the default case, which closes the window.
    enum Stage { kOpen, kSettle, kPlay, kPlaying, kSeekA, kSeekB, kRead, kWhole, kDone };
    constexpr int kCycles = 3, kPlayFrames = 40;
    int nStage = kOpen, nRun = 0, nFrames = 0, nCycle = 0;
    // Two seeks in each of three cycles use bars 1 to 6. The wait in kSettle asks for 3 * 2 + 2 =
    // 8 bar starts, so the index stays in range.
    size_t nBar = 1;
    // Snapshots of running counters; only the difference from a later reading says what happened
    // in a stage.
    int64_t nKeptBefore = 0, nLayeredBefore = 0, nDrawnBefore = 0;
    int64_t nPlayLayered = 0, nPlayDrawn = 0;
    int nSeekLayered = 0;
    std::vector<uint8_t> lstKept;
    std::vector<int> lstWorst;
    std::string strWhere;
    bool bTimedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    {
        CViewLinux host;
        host.m_fnAfterFrame = [&](CViewGlfw* p) {
            if (std::chrono::steady_clock::now() > deadline) {
                bTimedOut = true;
                p->WindowSys()->RequestClose();
                return;
            }
            std::lock_guard<std::recursive_mutex> lock(p->m_pInst->m_mtxUI);
            auto* pPage = dynamic_cast<CViewDavaMain*>(p->FindView("viewDavaView"));
            if (!p->PagesCreated() || pPage == nullptr)
                return;
            CViewDraw* pDraw = p->m_pInst->m_pDraw;
            const int nW = p->m_rcView.right, nH = p->m_rcView.bottom;
            switch (nStage) {
            case kOpen:
                p->OpenRequest("dava play demo-rock-beat.json");
                nStage = kSettle;
                return;
            case kSettle:
                // Until the bars are laid out and the mixer's downloads are done, the page may
                // look still and yet change later. A page without a mixer has no downloads to wait
                // for.
                if (!pPage->GetVisible() || pPage->Image() == nullptr || pPage->Image()->Bars().empty() ||
                    pPage->m_lstBarStart.size() < kCycles * 2 + 2 ||
                    (pPage->Mixer() != nullptr && pPage->Mixer()->PendingDownloads() > 0))
                    return;
                nRun = pDraw->m_nFramesKept > nKeptBefore ? nRun + 1 : 0;
                nKeptBefore = pDraw->m_nFramesKept;
                if (nRun >= kSettledFrames)
                    nStage = kPlay;
                return;
            case kPlay:
                // Space as a user presses it.
                p->onGlfwKey(32, 0, 1, 0);
                p->onGlfwKey(32, 0, 0, 0);
                // Taken after the key press, so the frames of loading and settling stay out of the
                // playing counts.
                nLayeredBefore = pDraw->m_nFramesLayered;
                nDrawnBefore = pDraw->m_nFramesDrawn;
                nStage = kPlaying;
                return;
            case kPlaying:
                if (++nFrames < kPlayFrames)
                    return;
                nPlayLayered = pDraw->m_nFramesLayered - nLayeredBefore;
                nPlayDrawn = pDraw->m_nFramesDrawn - nDrawnBefore;
                // Playing would move the picture between the two reads below; paused, only the
                // seeks change it.
                pPage->PauseAll(0, 0, nullptr);
                nStage = kSeekA;
                return;
            case kSeekA:
            case kSeekB:
                // Bar after bar, as the next-bar button moves: the first seek lays the layer, the second draws over it.
                pPage->SeekAll(pPage->m_lstBarStart[nBar++], 0);
                // The second seek overwrites the first one's value, so kRead looks at the frame
                // after the second seek alone.
                nLayeredBefore = pDraw->m_nFramesLayered;
                nStage = nStage == kSeekA ? kSeekB : kRead;
                return;
            case kRead:
                if (pDraw->m_nFramesLayered > nLayeredBefore)
                    ++nSeekLayered;
                lstKept = guikit::ReadWindowPicture(pDraw, nW, nH);
                // Makes the next frame draw whole, so kWhole has something to compare the kept
                // picture with.
                pDraw->m_keep.m_bEnabled = 0;
                nStage = kWhole;
                return;
            case kWhole: {
                pDraw->m_keep.m_bEnabled = 1;
                int nX = -1, nY = -1;
                lstWorst.push_back(WorstDiff(guikit::ReadWindowPicture(pDraw, nW, nH), lstKept, nW, &nX, &nY));
                // Gathers one position per cycle for the failure message; -1,-1 stands for a cycle
                // without any difference.
                strWhere += " " + std::to_string(nX) + "," + std::to_string(nY);
                testkit::WritePng(testkit::BinaryDir() + "/screenshots/app_kept_score_" + std::to_string(nCycle) +
                                      ".png",
                                  nW, nH, lstKept);
                // Counts up before comparing: after the first and second cycle it is 1 and 2 and
                // the seeks go on, at 3 it ends.
                nStage = ++nCycle < kCycles ? kSeekA : kDone;
                return;
            }
            default:
                p->WindowSys()->RequestClose();
                return;
            }
        };
        ASSERT_EQ(host.Run(nullptr), 0);
    }
    site.Stop();
    EXPECT_FALSE(bTimedOut) << "stage " << nStage;
    // Playing, the frames after the first are drawn over the layer.
    EXPECT_GT(nPlayDrawn, 0);
    // At least half, rounded down: of 39 drawn frames 19 must be layered. The check above is
    // needed because 0 of 0 would pass here.
    EXPECT_GE(nPlayLayered, nPlayDrawn / 2) << nPlayLayered << " of " << nPlayDrawn;
    EXPECT_GE(nSeekLayered, 1);
    ASSERT_EQ(lstWorst.size(), size_t(kCycles));
    for (int n : lstWorst)
        EXPECT_LE(n, 1) << "at" << strWhere;
}
