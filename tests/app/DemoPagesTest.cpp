// The program as the run command shows it: the demo site's view resource,
// a login through the site's own scan, then a click on each button of the
// category bar; each page must exist, be the one shown and draw something,
// and the cards of the catalogue pages show their cover pictures.
#include "app/window/CViewGlfw.h"
#include "app/window/IBVWindowSys.h"
#include "catalogue/CViewDavaLogin.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMssg.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/content/CViewImage.h"
#include "tests/gui/DrawTestKit.h"
#include "tests/kit/DemoSite.h"
#include "tests/kit/PngWriter.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

namespace {

struct Visit
{
    const char* szButton;
    const char* szPage;
    const char* szShot;
    bool bCovers;  // its cards (or the account's avatar) carry pictures of the demo site
};

// Home comes last: it is shown at start, so clicking it proves the way back.
const Visit kVisits[] = {{"viewBttnDava", "viewDavaMain", "scores", true},
                         {"viewBttnTech", "viewDavaTech", "lessons", true},
                         {"viewBttnBook", "viewDavaBook", "books", true},
                         {"viewBttnMine", "viewDavaMine", "account", true},
                         {"viewBttnHome", "viewDavaHome", "home", true}};
const char* const kPages[] = {"viewDavaHome", "viewDavaMain", "viewDavaTech", "viewDavaBook", "viewDavaMine"};

// Distinct colours in the page's part of the picture (right of the bar).
size_t Colours(const std::vector<uint8_t>& lstRgba, int nW, int nH, int nLeft)
{
    std::set<uint32_t> setSeen;
    for (int y = 0; y < nH; y += 2)
        for (int x = nLeft; x < nW; x += 2) {
            const uint8_t* p = &lstRgba[(size_t(y) * nW + x) * 4];
            setSeen.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    return setSeen.size();
}

struct Pictures
{
    int nShown = 0;  // with their texture
    int nAll = 0;    // shown picture views that name a picture
};

void CountPictures(CViewBase* pView, Pictures& out)
{
    if (!pView->GetVisible())
        return;
    if (auto* pImage = dynamic_cast<CViewImage*>(pView); pImage != nullptr && !pImage->m_strSource.empty()) {
        ++out.nAll;
        out.nShown += pImage->m_nTexture != 0 ? 1 : 0;
    }
    for (CViewBase* pChild : pView->Children())
        CountPictures(pChild, out);
}

}  // namespace

TEST(DemoPages, EveryCategoryPageShowsAfterTheDemoLogin)
{
    if (!testkit::HaveDisplay())
        GTEST_SKIP() << "no display";
    guikit::InstEnv env;
    olvar::site::Site site;
    olvar::site::SiteOptions opt;
    testkit::TempDir dirSite;
    opt.root = testkit::MakeDemoSite(dirSite.Path());
    ASSERT_FALSE(opt.root.empty());
    opt.demo = true;
    ASSERT_GT(site.Start(opt), 0) << site.Error();
    env.PointAt(site.Url(""));
    for (const char* szKey : {"wx_open_base", "wx_poll_base", "wx_api_base"})
        env.Set(szKey, site.Url(""));
    env.Set("wx_qr_app_id", "wx00000000000000d0");
    std::filesystem::copy_file(testkit::BinaryDir() + "/app/resources/hanzi.ttf", env.Docs() + "hanzi.ttf");

    struct Shot
    {
        std::string strPage;
        bool bOnlyShown = false;
        std::vector<uint8_t> lstRgba;
        size_t nColours = 0;
        int nOwnBooks = -1;        // entries of the book page's own row
        int nCardX = -1, nCardY = -1;  // a point inside the row's first card
    };
    std::vector<Shot> lstShots;
    std::vector<std::string> lstMissing;
    int nW = 0, nH = 0, nBarRight = 0;
    bool bTimedOut = false, bLoggedIn = false;
    std::string strWaiting;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    {
        CViewLinux host;
        int nAskFrame = -1, nClickFrame = -1;
        size_t nVisit = 0;
        host.m_fnAfterFrame = [&](CViewGlfw* p) {
            if (std::chrono::steady_clock::now() > giveUp) {
                bTimedOut = true;
                p->WindowSys()->RequestClose();
                return;
            }
            std::lock_guard<std::recursive_mutex> lock(p->m_pInst->m_mtxUI);
            auto* pLogin = dynamic_cast<CViewDavaLogin*>(p->FindView(CViewDavaLogin::kPageKey));
            if (p->m_pInst->m_strUserId.empty()) {
                if (pLogin != nullptr && pLogin->GetVisible() && nAskFrame < 0) {
                    pLogin->onCommand(nullptr, "viewBttnAgreed", 0, nullptr, nullptr);
                    pLogin->onCommand(nullptr, "viewBttnScanCode", 0, nullptr, nullptr);
                    nAskFrame = p->m_nFrames;
                }
                return;
            }
            if (pLogin != nullptr && pLogin->GetVisible())
                return;
            if (!bLoggedIn) {
                bLoggedIn = true;
                for (const char* szPage : kPages)
                    if (p->FindView(szPage) == nullptr)
                        lstMissing.push_back(szPage);
                if (CViewBase* pBar = p->FindView("viewDavaCate")) {
                    BVRect rc;
                    pBar->GetScreenRect(&rc);
                    nBarRight = rc.right;
                }
            }
            if (nVisit == std::size(kVisits)) {
                p->WindowSys()->RequestClose();
                return;
            }
            const Visit& v = kVisits[nVisit];
            CViewBase* pPage = p->FindView(v.szPage);
            CViewBase* pBar = p->FindView("viewDavaCate");
            CViewBase* pBttn = pBar != nullptr ? pBar->FindView(v.szButton) : nullptr;
            if (pPage == nullptr || pBttn == nullptr) {
                lstMissing.push_back(v.szButton);
                ++nVisit;
                return;
            }
            if (nClickFrame < 0) {
                BVRect rc;
                pBttn->GetScreenRect(&rc);
                const int nX = (rc.left + rc.right) / 2, nY = (rc.top + rc.bottom) / 2;
                p->m_pInst->m_pMssg->AddMouseEvent(BV_MOUSE_LDOWN, nX, nY, 0, 0);
                p->DispatchInput(0, 0);
                p->m_pInst->m_pMssg->AddMouseEvent(BV_MOUSE_LUP, nX, nY, 0, 0);
                p->DispatchInput(0, 0);
                nClickFrame = p->m_nFrames;
                return;
            }
            // A few frames for the page's lists to fill from the site.
            if (!pPage->GetVisible() || p->m_nFrames < nClickFrame + 20)
                return;
            // The cards' pictures come from the site after the page's lists have filled.
            Pictures pictures;
            CountPictures(pPage, pictures);
            if (v.bCovers && (pictures.nAll == 0 || pictures.nShown < pictures.nAll)) {
                strWaiting = std::string(v.szPage) + ": " + std::to_string(pictures.nShown) + " of " +
                             std::to_string(pictures.nAll) + " pictures shown";
                return;
            }
            Shot shot;
            shot.strPage = v.szPage;
            shot.bOnlyShown = true;
            for (const char* szOther : kPages)
                if (CViewBase* pOther = p->FindView(szOther); pOther != pPage && pOther != nullptr)
                    shot.bOnlyShown = shot.bOnlyShown && !pOther->GetVisible();
            nW = p->m_rcView.right;
            nH = p->m_rcView.bottom;
            if (CViewBase* pRow = std::string(v.szPage) == "viewDavaBook" ? pPage->FindView("viewBookListBought")
                                                                          : nullptr) {
                shot.nOwnBooks = pRow->GetChildCount();
                if (shot.nOwnBooks > 0) {
                    BVRect rcRow;
                    pRow->GetScreenRect(&rcRow);
                    const BVRect& rcCard = pRow->GetChild(0)->m_rcView;
                    shot.nCardX = rcRow.left + rcCard.right - pRow->m_nScrollX - 16;
                    shot.nCardY = rcRow.top + rcCard.bottom - 6;
                }
            }
            shot.lstRgba = guikit::ReadWindowPicture(p->m_pInst->m_pDraw, nW, nH);
            shot.nColours = Colours(shot.lstRgba, nW, nH, nBarRight);
            testkit::WritePng(testkit::BinaryDir() + "/screenshots/app_page_" + v.szShot + ".png", nW, nH,
                              shot.lstRgba);
            lstShots.push_back(std::move(shot));
            nClickFrame = -1;
            ++nVisit;
        };
        ASSERT_EQ(host.Run(nullptr), 0);
    }
    site.Stop();
    EXPECT_FALSE(bTimedOut) << strWaiting;
    EXPECT_TRUE(bLoggedIn);
    EXPECT_TRUE(lstMissing.empty()) << ::testing::PrintToString(lstMissing);
    ASSERT_EQ(lstShots.size(), std::size(kVisits));
    for (const Shot& shot : lstShots) {
        SCOPED_TRACE(shot.strPage);
        EXPECT_TRUE(shot.bOnlyShown);
        // A blank page is one fill colour (plus the edge shades of the bar).
        EXPECT_GT(shot.nColours, 8u);
        if (shot.strPage != "viewDavaBook")
            continue;
        // The demo user owns the free demo book: its card shows in the row, in the card's fill.
        EXPECT_GT(shot.nOwnBooks, 0);
        ASSERT_TRUE(shot.nCardX >= 0 && shot.nCardX < nW && shot.nCardY >= 0 && shot.nCardY < nH);
        const uint8_t* pPix = &shot.lstRgba[(size_t(shot.nCardY) * nW + shot.nCardX) * 4];
        EXPECT_NEAR(pPix[0], 36, 5);
        EXPECT_NEAR(pPix[1], 38, 5);
        EXPECT_NEAR(pPix[2], 48, 5);
    }
}
