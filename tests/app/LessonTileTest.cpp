// A start with a saved login on the demo site: the home page must be the one on
// screen, a click on a course tile opens its lesson page with readable items,
// and a lesson item plays its video. The player's controls are covered by
// tests/score/DavaPlayTest.cpp.
#include "app/window/CViewGlfw.h"
#include "app/window/IBVWindowSys.h"
#include "catalogue/home/CViewDavaBookList.h"
#include "catalogue/home/CViewDavaHomeBook.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMssg.h"
#include "gui/draw/CViewDraw.h"
#include "score/lesson/CViewDavaLesson.h"
#include "score/lesson/CViewDavaLssnClass.h"
#include "score/lesson/CViewDavaPlay.h"
#include "score/lesson/CViewDavaPlayVideo.h"
#include "tests/gui/DrawTestKit.h"
#include "tests/kit/DemoSite.h"
#include "tests/kit/PngWriter.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

namespace {

// Accepts null, so the result of a FindView can be passed straight in. The view itself is tested
// first, then its children depth first, and the first match wins.
CViewDavaHomeBook* FindTiles(CViewBase* pView)
{
    if (pView == nullptr)
        return nullptr;
    if (auto* p = dynamic_cast<CViewDavaHomeBook*>(pView))
        return p;
    for (CViewBase* pChild : pView->Children())
        if (CViewDavaHomeBook* p = FindTiles(pChild))
            return p;
    return nullptr;
}

// The press is dispatched before the release is queued, so the views handle them as two events in
// order. Coordinates are those of the window.
void ClickAt(CViewGlfw* p, int nX, int nY)
{
    p->m_pInst->m_pMssg->AddMouseEvent(BV_MOUSE_LDOWN, nX, nY, 0, 0);
    p->DispatchInput(0, 0);
    p->m_pInst->m_pMssg->AddMouseEvent(BV_MOUSE_LUP, nX, nY, 0, 0);
    p->DispatchInput(0, 0);
}

// Distinct colours of a window picture inside a rect.
size_t Colours(const std::vector<uint8_t>& lstRgba, int nW, int nH, const BVRect& rc)
{
    // A colour is packed as red, green, blue and alpha is left out: 255, 128, 0 becomes 0xFF8000.
    // Pixels that differ in alpha alone count once.
    std::set<uint32_t> setSeen;
    // The rect is cut to the picture on all four sides, which keeps the index below in range; a
    // rect wholly outside gives 0 colours.
    for (int y = std::max(0, rc.top); y < std::min(nH, rc.bottom); ++y)
        for (int x = std::max(0, rc.left); x < std::min(nW, rc.right); ++x) {
            // Four bytes per pixel, row after row: with nW 100, x 5 and y 2 the pixel is number
            // 205 and starts at byte 820.
            const uint8_t* q = &lstRgba[(size_t(y) * nW + x) * 4];
            setSeen.insert(uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2]);
        }
    return setSeen.size();
}

// The demo site with the item's video, and the demo user logged in on an earlier run.
struct DemoStart
{
    // A constructor cannot use the fatal assertions of googletest, so each failed step returns
    // early and leaves bOk false for the test to assert on.
    DemoStart()
    {
        opt.root = testkit::MakeDemoSite(dirSite.Path());
        if (opt.root.empty())
            return;
        // The demo item's video, as the run command makes it (shorter).
        const std::string strVideo = testkit::MediaFixture(
            "lesson-demo.mp4",
            "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440 -f lavfi -i sine=frequency=660 "
            "-t 4 -map 0:v -map 1:a -map 2:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "
            "-movflags +faststart");
        if (strVideo.empty())
            return;
        // The video goes into the folder MakeDemoSite has filled, before the server starts.
        std::filesystem::copy_file(strVideo, opt.root + "/dav/demo/lesson1.mp4");
        opt.demo = true;
        if (site.Start(opt) <= 0)
            return;
        // The address is asked for only once the site is running, and the app is pointed at it
        // before any window exists.
        env.PointAt(site.Url(""));
        std::filesystem::copy_file(testkit::BinaryDir() + "/app/resources/hanzi.ttf", env.Docs() + "hanzi.ttf");
        // No login window this time.
        guikit::WriteOwn(env.Data() + "bvZellStatus.json", R"({"viewMain":{"user":"oDemoUnion0001"}})");
        bOk = true;
    }

    // Members are destroyed in reverse order, so the server goes first and the folder it serves
    // last.
    testkit::TempDir dirSite;
    guikit::InstEnv env;
    olvar::site::SiteOptions opt;
    olvar::site::Site site;
    // Set as the very last step, so true means the whole setup went through.
    bool bOk = false;
};

}  // namespace

// Each stage waits for what the click before it brought up and then acts once. What it finds is
// stored in the locals and judged after the window has closed, because a fatal assertion in the
// hook would leave only the hook.
TEST(LessonTile, HomeTileOpensItsLessonAndAnItemPlaysItsVideo)
{
    REQUIRE_DISPLAY();
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    DemoStart demo;
    ASSERT_TRUE(demo.bOk) << demo.site.Error();
    olvar::site::Site& site = demo.site;

    enum Stage { kTiles, kLesson, kShot, kItem, kPlaying, kDone };
    Stage stage = kTiles;
    bool bTimedOut = false, bHomeOnly = false, bWaitHidden = false, bListHidden = false;
    int nW = 0, nH = 0, nClickFrame = -1;
    std::string strTile, strPlayed;
    std::vector<std::string> lstItemTexts;
    size_t nItemColours = 0;
    // One limit for the whole walk, not renewed per stage.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    {
        CViewLinux host;
        host.m_fnAfterFrame = [&](CViewGlfw* p) {
            // Comes before the lock and the page checks, so a start that never creates its pages
            // still ends.
            if (std::chrono::steady_clock::now() > giveUp) {
                bTimedOut = true;
                p->WindowSys()->RequestClose();
                return;
            }
            std::lock_guard<std::recursive_mutex> lock(p->m_pInst->m_mtxUI);
            if (!p->PagesCreated())
                return;
            nW = p->m_rcView.right;
            nH = p->m_rcView.bottom;
            CViewBase* pHome = p->FindView("viewDavaHome");
            auto* pLesson = dynamic_cast<CViewDavaLesson*>(p->FindView("viewDavaLssn"));
            // The stages below use these pointers without asking again, so nothing runs until all
            // of them are there.
            if (pHome == nullptr || pLesson == nullptr || pLesson->m_pClass == nullptr || pLesson->m_pPlay == nullptr)
                return;
            switch (stage) {
            case kTiles: {
                CViewDavaHomeBook* pTiles = FindTiles(pHome);
                // A list without children or width has not been filled or laid out yet, and a
                // click worked out from it would miss.
                if (pTiles == nullptr || pTiles->GetChildCount() == 0 || pTiles->GetWidth() == 0)
                    return;
                // The home page is what the window shows: nothing drawn above it takes its clicks.
                bHomeOnly = pHome->GetVisible() != 0;
                // One visible page is enough to turn the flag false; a page that does not exist
                // covers nothing. The flag is worked out anew on each try, so the value kept is
                // the one at the moment of the click.
                for (const char* szOther : {"viewDavaMain", "viewDavaTech", "viewDavaBook", "viewDavaMine"})
                    if (CViewBase* pOther = p->FindView(szOther))
                        bHomeOnly = bHomeOnly && !pOther->GetVisible();
                CViewBase* pWait = p->FindView("viewDavaWait");
                bWaitHidden = pWait == nullptr || !pWait->GetVisible();
                auto* pTile = dynamic_cast<CViewDavaBookItem*>(pTiles->GetChild(0));
                if (pTile == nullptr || pTile->m_pRecord == nullptr)
                    return;
                // Read before the click, while the tile is known to be there; the name is compared
                // after the run.
                strTile = pTile->m_pRecord->GetString("name");
                BVRect rc;
                pTiles->GetScreenRect(&rc);
                int32_t nSx = 0, nSy = 0;
                pTiles->GetScrollOffset(&nSx, &nSy);
                const BVRect& r = pTile->m_rcView;
                // From the list's content to the window: with the list's top at 80, a tile from 10
                // to 110 and a scroll of 20, y is 80 + 60 - 20 = 120.
                ClickAt(p, rc.left + (r.left + r.right) / 2 - nSx, rc.top + (r.top + r.bottom) / 2 - nSy);
                stage = kLesson;
                return;
            }
            case kLesson:
                if (!pLesson->GetVisible() || !pLesson->m_pClass->GetVisible() ||
                    pLesson->m_pClass->FindView("viewBttnLesson1") == nullptr)
                    return;
                // Stays false if there is no such view, so the check at the end needs the page to
                // exist and be hidden.
                if (CViewBase* pList = p->FindView("viewDavaMain"))
                    bListHidden = !pList->GetVisible();
                for (CViewBase* pItem : pLesson->m_pClass->Children())
                    lstItemTexts.push_back(pItem->m_strText);
                // The frame at which the items were found; the next stage counts from it.
                nClickFrame = p->m_nFrames;
                stage = kShot;
                return;
            case kShot: {
                // Items found at frame 120 are photographed at 123 at the earliest, so that they
                // have been drawn by then.
                if (p->m_nFrames < nClickFrame + 3)
                    return;
                // Has to be read before the item is clicked, because the click brings up the
                // player.
                const std::vector<uint8_t> lstRgba = guikit::ReadWindowPicture(p->m_pInst->m_pDraw, nW, nH);
                testkit::WritePng(testkit::BinaryDir() + "/screenshots/app_page_lesson_items.png", nW, nH, lstRgba);
                CViewBase* pItem = pLesson->m_pClass->FindView("viewBttnLesson1");
                BVRect rc;
                pItem->GetScreenRect(&rc);
                // Its fill and the anti-aliased letters of its label.
                nItemColours = Colours(lstRgba, nW, nH, rc);
                ClickAt(p, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
                stage = kItem;
                return;
            }
            case kItem:
                // The click only starts the opening; the player page and its video view are
                // awaited apart from the first picture.
                if (!pLesson->m_pPlay->GetVisible() || pLesson->m_pPlay->m_pVideo == nullptr)
                    return;
                stage = kPlaying;
                return;
            case kPlaying:
                // The item stops at its first picture once the video has opened and decoded.
                if (pLesson->m_pPlay->m_pVideo->m_nFirstDur <= 0)
                    return;
                // Asked while the window still runs. Without an engine the text is empty and
                // cannot equal the video's address.
                strPlayed = p->m_pInst->m_pPlayEngn != nullptr ? p->m_pInst->m_pPlayEngn->GetCurrentUrl() : "";
                stage = kDone;
                p->WindowSys()->RequestClose();
                return;
            case kDone:
                // Frames that still come after the close request are ignored.
                return;
            }
        };
        ASSERT_EQ(host.Run(nullptr), 0);
    }
    // Built while the site is still running, then compared once it has stopped.
    const std::string strVideoUrl = site.Url("/dav/demo/lesson1.mp4");
    site.Stop();
    EXPECT_FALSE(bTimedOut) << "stopped at stage " << int(stage);
    EXPECT_TRUE(bHomeOnly);
    EXPECT_TRUE(bWaitHidden);
    EXPECT_EQ(strTile, "piano");
    EXPECT_TRUE(bListHidden);
    // The class file's title and its three buttons, each with its label.
    ASSERT_EQ(lstItemTexts.size(), 4u);
    for (const std::string& strText : lstItemTexts)
        EXPECT_FALSE(strText.empty());
    // A button with only its fill would give a single colour; the smoothed edges of the letters
    // add the shades that lift the count above 4.
    EXPECT_GT(nItemColours, 4u);
    EXPECT_EQ(strPlayed, strVideoUrl);
}

// The other way to the same lesson: the category bar opens the lessons page, and the study button
// of its first entry opens the lesson. The item texts must match what the home tile leads to, a
// title and three buttons.
TEST(LessonTile, LessonsPageEntryOpensItsLesson)
{
    REQUIRE_DISPLAY();
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    DemoStart demo;
    ASSERT_TRUE(demo.bOk) << demo.site.Error();

    enum Stage { kRail, kEntry, kLesson, kDone };
    Stage stage = kRail;
    bool bTimedOut = false;
    std::string strEntry;
    std::vector<std::string> lstItemTexts;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    {
        CViewLinux host;
        host.m_fnAfterFrame = [&](CViewGlfw* p) {
            if (std::chrono::steady_clock::now() > giveUp) {
                bTimedOut = true;
                p->WindowSys()->RequestClose();
                return;
            }
            std::lock_guard<std::recursive_mutex> lock(p->m_pInst->m_mtxUI);
            CViewBase* pTech = p->FindView("viewDavaTech");
            CViewBase* pBar = p->FindView("viewDavaCate");
            auto* pLesson = dynamic_cast<CViewDavaLesson*>(p->FindView("viewDavaLssn"));
            if (!p->PagesCreated() || pTech == nullptr || pBar == nullptr || pLesson == nullptr ||
                pLesson->m_pClass == nullptr)
                return;
            BVRect rc;
            switch (stage) {
            case kRail:
                // As long as the button is missing the stage stays the same and the next frame
                // tries again.
                if (CViewBase* pBttn = pBar->FindView("viewBttnTech")) {
                    pBttn->GetScreenRect(&rc);
                    ClickAt(p, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
                    stage = kEntry;
                }
                return;
            case kEntry: {
                CViewBase* pList = pTech->FindView("viewTechListBought");
                // The page can be visible before its list has entries, so both are awaited.
                if (!pTech->GetVisible() || pList == nullptr || pList->GetChildCount() == 0)
                    return;
                auto* pItem = dynamic_cast<CViewDavaBookItem*>(pList->GetChild(0));
                CViewBase* pBttn = pItem != nullptr ? pItem->FindView("viewBttnBookStudy") : nullptr;
                // The order of the tests matters: without an entry the button is null too, and the
                // record is then not touched. The button must be a view of its own, not the entry
                // itself.
                if (pBttn == nullptr || pBttn == pItem || pItem->m_pRecord == nullptr)
                    return;
                strEntry = pItem->m_pRecord->GetString("name");
                // The entry's button, in the list's own scrolled content.
                pList->GetScreenRect(&rc);
                const BVRect& r = pItem->m_rcView;
                const BVRect& b = pBttn->m_rcView;
                // Two levels down, so the entry's offset and the button's middle are both added to
                // the list's origin. List top 80, entry top 200, button 10 to 40, scrolled by 50:
                // 80 + 200 + 25 - 50 = 255.
                ClickAt(p, rc.left + r.left + (b.left + b.right) / 2 - pList->m_nScrollX,
                        rc.top + r.top + (b.top + b.bottom) / 2 - pList->m_nScrollY);
                stage = kLesson;
                return;
            }
            case kLesson:
                // The lesson button shows that the class file has been turned into views, so the
                // texts are complete enough to read.
                if (!pLesson->GetVisible() || pLesson->m_pClass->FindView("viewBttnLesson1") == nullptr)
                    return;
                for (CViewBase* pView : pLesson->m_pClass->Children())
                    lstItemTexts.push_back(pView->m_strText);
                stage = kDone;
                p->WindowSys()->RequestClose();
                return;
            case kDone:
                return;
            }
        };
        ASSERT_EQ(host.Run(nullptr), 0);
    }
    demo.site.Stop();
    EXPECT_FALSE(bTimedOut) << "stopped at stage " << int(stage);
    EXPECT_EQ(strEntry, "piano");
    ASSERT_EQ(lstItemTexts.size(), 4u);
    for (const std::string& strText : lstItemTexts)
        EXPECT_FALSE(strText.empty());
}
