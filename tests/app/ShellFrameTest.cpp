// The window host in-process under the display, against the local site with
// the demo view resource: the first frame is drawn and dumped, every frame
// reaches Draw, player events from another thread reach the message box on
// two consecutive ticks, an MP4 plays under the views, and closing exits in order.
#include "app/window/CViewGlfw.h"
#include "app/window/IBVWindowSys.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "tests/app/HostKit.h"
#include "tests/gui/DrawTestKit.h"
#include "tests/kit/PngWriter.h"
#include "tools/olvar-site/Site.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

struct Shown
{
    std::string strId;
    int32_t nFrame;
};

class RecHost : public CViewLinux
{
public:
    int32_t ShowMessage(const char* szMsgId) override
    {
        m_lstShown.push_back({szMsgId, m_nFrames});
        return CViewLinux::ShowMessage(szMsgId);
    }
    std::vector<Shown> m_lstShown;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override
    {
        if (nA > 0)
            ++m_nVideoDraws;
        ++m_nDraws;
        return CViewLinux::Draw(nA, nB, nLayer);
    }
    std::atomic<int> m_nDraws{0}, m_nVideoDraws{0};
};


// The demo site, a logged-in user's documents (the whole tick runs) and a clip to play.
struct PlayingShell
{
    guikit::InstEnv env;
    olvar::site::Site site;
    std::string strClip;
    bool Start(int nClipSeconds)
    {
        std::string strName = "app-" + std::to_string(nClipSeconds) + "s.mp4";
        strClip = testkit::MediaFixture(strName, testkit::StdSource(nClipSeconds) + " -c:v libx264 -pix_fmt yuv420p -c:a aac");
        if (strClip.empty())
            return false;
        olvar::site::SiteOptions opt;
        opt.root = testkit::SourceDir() + "/resources/site";
        if (site.Start(opt) <= 0)
            return false;
        env.PointAt(site.Url(""));
        std::filesystem::copy_file(testkit::BinaryDir() + "/app/resources/hanzi.ttf", env.Docs() + "hanzi.ttf");
        guikit::WriteOwn(env.Data() + "bvZellStatus.json", R"({"viewMain":{"user":"u-shell"}})");
        return true;
    }
};

bool Near(const uint8_t* p, int r, int g, int b)
{
    return std::abs(p[0] - r) <= 6 && std::abs(p[1] - g) <= 6 && std::abs(p[2] - b) <= 6;
}

}  // namespace

// Right seeks 10 s ahead while a video plays under the views; playback goes on from there.
TEST(ShellFrame, RightKeySeeksWhilePlaying)
{
    if (!testkit::HaveDisplay())
        GTEST_SKIP() << "no display";
    PlayingShell shell;
    ASSERT_TRUE(shell.Start(30)) << shell.site.Error();
    const std::string& strClip = shell.strClip;
    guikit::LogCapture log;
    int nOpenFrame = -1, nSeekFrame = -1, nDrawsAtSeek = 0;
    int64_t nBefore = 0, nTarget = 0, nAfter = -1;
    bool bFailed = false;
    {
        RecHost host;
        host.m_fnAfterFrame = [&](CViewGlfw* p) {
            if (p->m_nFrames == 6) {
                nOpenFrame = p->m_nFrames;
                p->m_pEngn->OpenUrl(strClip.c_str(), 0);
            } else if (nSeekFrame < 0 && nOpenFrame > 0 && host.m_nVideoDraws > 20 && p->m_pEngn->GetPosition() > 300) {
                nSeekFrame = p->m_nFrames;
                nDrawsAtSeek = host.m_nVideoDraws;
                nBefore = p->m_pEngn->GetPosition();
                p->onGlfwKey(262, 0, 1, 0);  // Right, pressed and released
                p->onGlfwKey(262, 0, 0, 0);
                nTarget = p->m_pEngn->GetPosition();  // the facade answers the target at once
            } else if (nSeekFrame > 0 && host.m_nVideoDraws > nDrawsAtSeek + 20 && p->m_pEngn->GetPosition() > nTarget) {
                // The first pictures after the seek come from around the target, not from before it.
                nAfter = p->m_pEngn->GetPosition();
                p->WindowSys()->RequestClose();
            } else if (p->m_nFrames > 6000) {
                bFailed = true;
                p->WindowSys()->RequestClose();
            }
        };
        ASSERT_EQ(host.Run(nullptr), 0);
    }
    EXPECT_GT(nSeekFrame, 0);
    EXPECT_FALSE(bFailed) << log.All();
    EXPECT_NEAR(double(nTarget), double(nBefore + 10000), 200.0);
    EXPECT_GE(nAfter, nTarget);
    EXPECT_LT(nAfter, nTarget + 5000);
}

TEST(ShellFrame, FirstFrameEventsVideoAndOrderlyExit)
{
    if (!testkit::HaveDisplay())
        GTEST_SKIP() << "no display";
    // A logged-in user: the login page stays hidden and the whole tick runs.
    PlayingShell shell;
    ASSERT_TRUE(shell.Start(10)) << shell.site.Error();
    const std::string& strClip = shell.strClip;
    int nThreads = hostkit::NamedThreadCount();

    guikit::LogCapture log;
    std::vector<uint8_t> lstFirst;
    int nW = 0, nH = 0;
    int nEventFrame = -1, nOpenFrame = -1;
    std::atomic<bool> bFailed{false};
    bool bDownHidden = false;
    BVRect rcCard{0, 0, 0, 0};
    {
        RecHost host;
        host.m_fnAfterFrame = [&](CViewGlfw* p) {
            if (p->m_nFrames == 1) {
                nW = p->m_rcView.right;
                nH = p->m_rcView.bottom;
                lstFirst = guikit::ReadWindowPicture(p->m_pInst->m_pDraw, nW, nH);
                // Nothing listed to download: the download view stays hidden.
                bDownHidden = p->m_pDownView != nullptr && !p->m_pDownView->GetVisible();
                if (CViewBase* pCard = p->FindView("viewBaseCardPicks"))
                    pCard->GetScreenRect(&rcCard);
            } else if (p->m_nFrames == 3) {
                nEventFrame = p->m_nFrames;
                std::thread([p] {
                    p->PostPlayerEvent(BV_MSG_OPENFAIL, 0, 0, nullptr);
                    p->PostPlayerEvent(7, 0, 0, nullptr);  // not queued
                    p->PostPlayerEvent(BV_MSG_NETERROR, 0, 0, nullptr);
                }).join();
            } else if (p->m_nFrames == 6) {
                nOpenFrame = p->m_nFrames;
                p->m_pEngn->OpenUrl(strClip.c_str(), 0);
            } else if (nOpenFrame > 0 && host.m_nVideoDraws > 20 && p->m_pEngn->GetPosition() > 300) {
                p->WindowSys()->RequestClose();
            } else if (p->m_nFrames > 4000) {
                bFailed = true;
                p->WindowSys()->RequestClose();
            }
        };
        ASSERT_EQ(host.Run(nullptr), 0);
        EXPECT_FALSE(bFailed) << "video draws " << host.m_nVideoDraws << log.All();
        EXPECT_TRUE(host.PagesCreated());
        EXPECT_GE(host.m_nDraws, host.m_nFrames) << "every frame is drawn";
        ASSERT_EQ(host.m_lstShown.size(), 2u);
        EXPECT_EQ(host.m_lstShown[0].strId, "BVID_MSG_OPENFAIL");
        EXPECT_EQ(host.m_lstShown[1].strId, "BVID_MSG_PLAYERROR");
        EXPECT_EQ(host.m_lstShown[1].nFrame, host.m_lstShown[0].nFrame + 1) << "consecutive ticks";
        EXPECT_EQ(host.m_lstShown[0].nFrame, nEventFrame + 1);
    }
    EXPECT_TRUE(log.Has("Try to exit CViewMain done.")) << log.All();
    EXPECT_TRUE(bDownHidden);
    EXPECT_EQ(shell.site.JournalCount("bvResZellView.json"), 1u);

    ASSERT_GT(nW, 0);
    testkit::WritePng(testkit::BinaryDir() + "/screenshots/app_first_frame.png", nW, nH, lstFirst);
    // The demo page over the main view's own background (right of the category bar).
    EXPECT_TRUE(Near(&lstFirst[((size_t)5 * nW + nW - 5) * 4], 23, 26, 33));
    // The saved login starts on the home page: its first start card is on screen, in its own colour.
    ASSERT_TRUE(rcCard.right - 20 > 0 && rcCard.right - 20 < nW && rcCard.top + 30 < nH);
    EXPECT_TRUE(Near(&lstFirst[((size_t)(rcCard.top + 30) * nW + rcCard.right - 20) * 4], 64, 115, 217));
    shell.site.Stop();
    // Some GL drivers keep worker threads for the life of the process; the shell's own are gone.
    EXPECT_TRUE(guikit::WaitFor([&] { return hostkit::NamedThreadCount() <= nThreads; }, 30000))
        << hostkit::NamedThreadCount() << " vs " << nThreads;
}

// Every tick draws the views; a frame equal to the one on screen is neither drawn
// nor swapped: the idle home page before the video, and while a video plays
// under it (no view of the home page shows the picture).
TEST(ShellFrame, EveryTickDrawsTheViewsAndUnchangedFramesAreKept)
{
    if (!testkit::HaveDisplay())
        GTEST_SKIP() << "no display";
    PlayingShell shell;
    ASSERT_TRUE(shell.Start(10)) << shell.site.Error();
    const std::string& strClip = shell.strClip;
    guikit::LogCapture log;
    int nKeptBeforeOpen = -1, nKeptAtOpen = 0, nKeptPlaying = -1;
    bool bFailed = false;
    int nDraws = 0, nFrames = 0;
    {
        RecHost host;
        host.m_fnAfterFrame = [&](CViewGlfw* p) {
            if (p->m_nFrames == 60) {
                nKeptBeforeOpen = p->m_nKeptFrames;
                nKeptAtOpen = p->m_nKeptFrames;
                p->m_pEngn->OpenUrl(strClip.c_str(), 0);
            } else if (p->m_nFrames > 60 && host.m_nVideoDraws > 30) {
                nKeptPlaying = p->m_nKeptFrames - nKeptAtOpen;
                nDraws = host.m_nDraws;
                nFrames = p->m_nFrames;
                p->WindowSys()->RequestClose();
            } else if (p->m_nFrames > 6000) {
                bFailed = true;
                p->WindowSys()->RequestClose();
            }
        };
        ASSERT_EQ(host.Run(nullptr), 0);
    }
    EXPECT_FALSE(bFailed) << log.All();
    EXPECT_GE(nDraws, nFrames) << "every frame is drawn";
    EXPECT_GT(nKeptBeforeOpen, 10) << "the idle page is kept";
    EXPECT_GT(nKeptPlaying, 10) << "frames of the unchanged page are kept while a video plays";
}
