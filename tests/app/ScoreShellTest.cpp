// The shell with the demo site and a logged-in user: the "dava play" request
// of the demo catalogue's first row opens its score from the site's score
// folder (no local copy) on the score page (one that climbs out of the score
// folder opens nothing), whose control pane's speed slider follows a pointer
// drag out of its panel, and which plays while the score clock runs; the settings
// template opens the score's display settings popup, which shows the page's
// count-in option and whose bar buttons pick an A-B range on the page.
// The animation column beside the notation shows both hands at rest during
// the count-in and the right hand on the drum with the drum's face lit at the
// first note of the next bar.
#include "app/window/CViewGlfw.h"
#include "app/window/IBVWindowSys.h"
#include "foundation/CBaseClock.h"
#include "gui/core/CViewMssg.h"
#include "gui/widgets/input/CViewCheck.h"
#include "gui/widgets/input/CViewSlid.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "score/page/CViewDavaImage.h"
#include "score/page/CViewDavaItem.h"
#include "score/page/CViewDavaMain.h"
#include "score/page/CViewDavaSetting.h"
#include "tests/gui/DrawTestKit.h"
#include "tests/kit/PngWriter.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

CViewDavaSetting* FindSetting(CViewBase* pMain)
{
    for (CViewBase* pChild : pMain->Children())
        if (auto* p = dynamic_cast<CViewDavaSetting*>(pChild))
            return p;
    return nullptr;
}

// Where a colour shows inside a rect of a top-down RGBA picture: pixel count and centre.
struct Spot
{
    int n = 0;
    double x = 0, y = 0;
};

Spot FindColour(const std::vector<uint8_t>& lstPic, int nW, const BVRect& rc, const uint8_t (&rgb)[3])
{
    Spot s;
    int nH = nW > 0 ? (int)(lstPic.size() / 4 / (size_t)nW) : 0;
    for (int y = std::max(0, rc.top); y < std::min(nH, rc.bottom); ++y)
        for (int x = std::max(0, rc.left); x < std::min(nW, rc.right); ++x) {
            const uint8_t* p = &lstPic[((size_t)y * nW + x) * 4];
            if (std::abs(p[0] - rgb[0]) <= 10 && std::abs(p[1] - rgb[1]) <= 10 && std::abs(p[2] - rgb[2]) <= 10) {
                ++s.n;
                s.x += x;
                s.y += y;
            }
        }
    if (s.n > 0) {
        s.x /= s.n;
        s.y /= s.n;
    }
    return s;
}

// The cuffs of the hand pictures and the drum's face.
constexpr uint8_t kLeftCuff[3] = {0x33, 0x73, 0xd9};
constexpr uint8_t kRightCuff[3] = {0xd9, 0x40, 0x4d};
constexpr uint8_t kDrumFace[3] = {0xff, 0xc9, 0x3c};

}  // namespace

TEST(ScoreShell, DemoScorePlaysOnTheScorePageAndTheSettingsPopupPicksARange)
{
    if (!testkit::HaveDisplay())
        GTEST_SKIP() << "no display";
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    guikit::InstEnv env;
    olvar::site::Site site;
    olvar::site::SiteOptions opt;
    opt.root = testkit::SourceDir() + "/resources/site";
    opt.demo = true;
    ASSERT_GT(site.Start(opt), 0) << site.Error();
    env.PointAt(site.Url(""));
    std::filesystem::copy_file(testkit::BinaryDir() + "/app/resources/hanzi.ttf", env.Docs() + "hanzi.ttf");
    guikit::WriteOwn(env.Data() + "bvZellStatus.json", R"({"viewMain":{"user":"u-score"}})");
    // The catalogue's first row, whose tile asks for "dava play <file>"; nothing is copied locally.
    std::string strRows, strErr;
    ASSERT_TRUE(site.Db().Find({"dava_list", "", "", "file", "1", ""}, strRows, strErr)) << strErr;
    const std::string kFileKey = "\"file\":\"";
    const size_t nFileAt = strRows.find(kFileKey);
    ASSERT_NE(nFileAt, std::string::npos) << strRows;
    const size_t nFileEnd = strRows.find('"', nFileAt + kFileKey.size());
    const std::string strRowFile = strRows.substr(nFileAt + kFileKey.size(), nFileEnd - nFileAt - kFileKey.size());
    ASSERT_FALSE(std::filesystem::exists(env.Docs() + "dava/" + strRowFile));
    const std::string strSiteScore = site.Url("/dav/dava/" + strRowFile);

    enum Stage { kOpen, kLoaded, kPlaying, kRest, kHit, kSetting, kDone };
    Stage stage = kOpen;
    bool bTimedOut = false, bPageShown = false, bListHidden = true, bCountInShown = false, bSpacePaused = false;
    size_t nBars = 0, nButtons = 0;
    float fSpeed = 0, fSpeedMin = -1;
    int64_t nPlayedFrom = -1, nPlayedTo = -1;
    int32_t nLoopStart = -1, nLoopEnd = -1, nRenders = 0, nW = 0, nH = 0, nLayers = 0;
    std::string strRequested, strClimb = "unset", strHttps;
    std::vector<uint8_t> lstPage, lstSetting, lstRest, lstHit;
    BVRect rcColumn{};
    int64_t nRestAt = -1, nHitAt = -1;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    {
        CViewLinux host;
        host.m_fnAfterFrame = [&](CViewGlfw* p) {
            if (std::chrono::steady_clock::now() > giveUp) {
                bTimedOut = true;
                p->WindowSys()->RequestClose();
                return;
            }
            auto* pPage = dynamic_cast<CViewDavaMain*>(p->FindView("viewDavaView"));
            if (!p->PagesCreated() || pPage == nullptr)
                return;
            nW = p->m_rcView.right;
            nH = p->m_rcView.bottom;
            switch (stage) {
            case kOpen:
                // A path that climbs out of the score folder is refused; a https link is taken as it is.
                p->OpenRequest("dava play ../../secret.json");
                strClimb = p->GetScorePath();
                p->OpenRequest("dava play https://127.0.0.1:9/dava/x.json");
                strHttps = p->GetScorePath();
                p->OpenRequest(("dava play " + strRowFile).c_str());
                strRequested = p->GetScorePath();
                bPageShown = pPage->GetVisible() != 0;
                if (CViewBase* pList = p->FindView("viewDavaMain"))
                    bListHidden = pList->GetVisible() == 0;
                stage = kLoaded;
                break;
            case kLoaded:
                if (pPage->Image() == nullptr || pPage->m_lstBarStart.empty() || pPage->Image()->Bars().empty())
                    return;
                // The page holds input while its tracks download.
                if (pPage->Mixer() != nullptr && pPage->Mixer()->PendingDownloads() > 0)
                    return;
                nBars = pPage->m_lstBarStart.size();
                // The speed slider of the pane, dragged by the pointer from its dot to its left end.
                if (CViewBase* pPane = pPage->m_pPane) {
                    pPane->onCommand(pPane->FindView("viewBttnBPM"), "viewBttnBPM", 0, nullptr, nullptr);
                    if (auto* s = dynamic_cast<CViewSlid*>(pPane->FindView("viewSliderSpeed"))) {
                        BVRect rc{};
                        s->GetScreenRect(&rc, nullptr);
                        float f = (s->GetPos() - s->GetMin()) / std::max(1.0f, s->GetMax() - s->GetMin());
                        int32_t x = rc.left + (int32_t)((rc.right - rc.left) * f);
                        int32_t y = rc.top + (int32_t)((rc.bottom - rc.top) * s->m_fLineCenter);
                        fSpeedMin = s->GetMin() / std::max(1.0f, pPage->m_fTempo);
                        for (auto [nType, nX] : {std::pair{BV_MOUSE_LDOWN, x}, {BV_MOUSE_MOVE, rc.left - 40},
                                                 {BV_MOUSE_LUP, rc.left - 40}}) {
                            p->m_pInst->m_pMssg->AddMouseEvent(nType, nX, y, 0, 0);
                            p->DispatchInput(0, 0);
                        }
                        fSpeed = pPage->m_fSpeed;
                        pPage->m_fSpeed = 1.0f;
                    }
                    pPane->onCommand(pPane->FindView("viewBttnBPM"), "viewBttnBPM", 0, nullptr, nullptr);
                }
                // Space's release plays the score, a second one pauses it.
                nPlayedFrom = pPage->GetClock()->GetTime();
                p->onGlfwKey(32, 0, 1, 0);
                p->onGlfwKey(32, 0, 0, 0);
                stage = kPlaying;
                break;
            case kPlaying:
                // Half a bar of the demo tune's 2.5 s bars on the score clock.
                if (pPage->GetClock()->GetTime() < nPlayedFrom + 1250)
                    return;
                nPlayedTo = pPage->GetClock()->GetTime();
                nRenders = pPage->Image()->Bars().front()->m_nRenders;
                lstPage = guikit::ReadWindowPicture(p->m_pInst->m_pDraw, nW, nH);
                p->onGlfwKey(32, 0, 1, 0);
                p->onGlfwKey(32, 0, 0, 0);
                bSpacePaused = !pPage->IsPlaying();
                pPage->PauseAll(0, 0, nullptr);
                // The next frames show the count-in, then the first note of the second bar.
                pPage->SeekAll(pPage->m_lstBarStart[0], 0);
                stage = kRest;
                break;
            case kRest:
                nRestAt = pPage->GetClock()->GetTime();
                lstRest = guikit::ReadWindowPicture(p->m_pInst->m_pDraw, nW, nH);
                pPage->SeekAll(pPage->m_lstBarStart.size() > 1 ? pPage->m_lstBarStart[1] : 0, 0);
                stage = kHit;
                break;
            case kHit:
                nHitAt = pPage->GetClock()->GetTime();
                lstHit = guikit::ReadWindowPicture(p->m_pInst->m_pDraw, nW, nH);
                if (pPage->m_pVideo != nullptr)
                    pPage->m_pVideo->GetScreenRect(&rcColumn, nullptr);
                p->ShowMessage("BVID_BTN_SETTING");
                stage = kSetting;
                break;
            case kSetting: {
                CViewDavaSetting* pSetting = FindSetting(p);
                if (pSetting == nullptr) {
                    stage = kDone;
                    break;
                }
                nButtons = pSetting->m_lstBarBttn.size();
                nLayers = p->m_pInst->m_nTopLayer;
                if (auto* pCheck = dynamic_cast<CViewCheck*>(pSetting->FindView("viewCheckShowBegin")))
                    bCountInShown = pCheck->m_bOn != 0 && pPage->m_aFlag[kFlagShowBegin] != 0;
                if (nButtons >= 4) {
                    for (int n : {4, 2})
                        pSetting->onCommand(pSetting->m_lstBarBttn[n - 1], std::to_string(n).c_str(), 0, nullptr,
                                            nullptr);
                }
                nLoopStart = pPage->m_nLoopStart;
                nLoopEnd = pPage->m_nLoopEnd;
                stage = kDone;
                break;
            }
            case kDone:
                // One frame with the popup drawn.
                lstSetting = guikit::ReadWindowPicture(p->m_pInst->m_pDraw, nW, nH);
                p->WindowSys()->RequestClose();
                break;
            }
        };
        ASSERT_EQ(host.Run(nullptr), 0);
    }
    site.Stop();
    EXPECT_FALSE(bTimedOut) << "stage " << stage;
    EXPECT_TRUE(bPageShown);
    EXPECT_TRUE(bListHidden);
    EXPECT_EQ(strRequested, strSiteScore);
    EXPECT_EQ(strClimb, "");
    EXPECT_EQ(strHttps, "https://127.0.0.1:9/dava/x.json");
    EXPECT_EQ(nBars, 9u);
    EXPECT_GT(fSpeedMin, 0.5f);
    EXPECT_FLOAT_EQ(fSpeed, fSpeedMin);
    EXPECT_GE(nPlayedTo, nPlayedFrom + 1250);
    EXPECT_TRUE(bSpacePaused) << "a second Space pauses the score";
    EXPECT_GT(nRenders, 0);
    EXPECT_EQ(nButtons, nBars);
    EXPECT_GE(nLayers, 1);
    EXPECT_TRUE(bCountInShown);
    EXPECT_EQ(nLoopStart, 2);
    EXPECT_EQ(nLoopEnd, 4);
    ASSERT_FALSE(lstPage.empty());
    testkit::WritePng(testkit::BinaryDir() + "/screenshots/app_score_page.png", nW, nH, lstPage);

    // The animation column: a 240-pixel column at the left, full height.
    ASSERT_FALSE(lstRest.empty());
    ASSERT_FALSE(lstHit.empty());
    testkit::WritePng(testkit::BinaryDir() + "/screenshots/app_score_hands.png", nW, nH, lstHit);
    EXPECT_EQ(rcColumn.left, 0);
    EXPECT_GE(rcColumn.right, 200);
    // The demo tune's second bar opens with the right hand on the bass drum ("B4").
    EXPECT_EQ(nRestAt, 2);
    EXPECT_EQ(nHitAt, 2502);
    Spot restL = FindColour(lstRest, nW, rcColumn, kLeftCuff), restR = FindColour(lstRest, nW, rcColumn, kRightCuff);
    Spot hitL = FindColour(lstHit, nW, rcColumn, kLeftCuff), hitR = FindColour(lstHit, nW, rcColumn, kRightCuff);
    for (const Spot* s : {&restL, &restR, &hitL, &hitR})
        EXPECT_GT(s->n, 30) << "a hand is missing";
    // At rest the hands sit at mirrored places.
    EXPECT_NEAR(restL.x - rcColumn.left, rcColumn.right - restR.x, 3.0);
    EXPECT_NEAR(restL.y, restR.y, 2.0);
    // On the note the right hand has moved up and in; the left hand, whose notes come later, stays.
    EXPECT_LT(hitR.y, restR.y - 8);
    EXPECT_LT(hitR.x, restR.x - 8);
    EXPECT_NEAR(hitL.x, restL.x, 1.0);
    EXPECT_NEAR(hitL.y, restL.y, 1.0);
    // The drum's face shows only while its note sounds.
    EXPECT_EQ(FindColour(lstRest, nW, rcColumn, kDrumFace).n, 0);
    EXPECT_GT(FindColour(lstHit, nW, rcColumn, kDrumFace).n, 30);
    if (!lstSetting.empty())
        testkit::WritePng(testkit::BinaryDir() + "/screenshots/app_score_setting.png", nW, nH, lstSetting);
}
