// The shell with the demo site as the run command starts it: without a user
// the login page shows and alone ticks; the QR code shows once the terms are
// ticked, the demo site scans it by itself, and the user is logged in, saved
// and the page goes.
#include "app/window/CViewGlfw.h"
#include "app/window/IBVWindowSys.h"
#include "catalogue/CViewDavaLogin.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "tests/gui/DrawTestKit.h"
#include "tests/kit/PngWriter.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

// Runs the whole login inside the host's after-frame hook, which acts as a small state machine.
// The first frame with the login page visible sends the two commands, a later one grabs the window
// picture, and the first one without the page but with a user id copies the user and closes the
// window. The results land in locals declared outside the host's block, so they can still be
// checked once the host is gone.
TEST(LoginShell, DemoSiteLogsANewUserInByItself)
{
    if (!testkit::HaveDisplay())
        GTEST_SKIP() << "no display";
    guikit::InstEnv env;
    olvar::site::Site site;
    olvar::site::SiteOptions opt;
    opt.root = testkit::SourceDir() + "/resources/site";
    opt.demo = true;
    ASSERT_GT(site.Start(opt), 0) << site.Error();
    env.PointAt(site.Url(""));
    // All three bases lead to the local site, so the login requests this test triggers are
    // answered by the demo site.
    for (const char* szKey : {"wx_open_base", "wx_poll_base", "wx_api_base"})
        env.Set(szKey, site.Url(""));
    env.Set("wx_qr_app_id", "wx00000000000000d0");
    std::filesystem::copy_file(testkit::BinaryDir() + "/app/resources/hanzi.ttf", env.Docs() + "hanzi.ttf");

    std::vector<uint8_t> lstQr;
    int nW = 0, nH = 0;
    bool bShownAlone = false, bTimedOut = false;
    std::string strSaved, strUser, strName;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    {
        CViewLinux host;
        int nAskFrame = -1;
        host.m_fnAfterFrame = [&](CViewGlfw* p) {
            auto* pLogin = dynamic_cast<CViewDavaLogin*>(p->FindView(CViewDavaLogin::kPageKey));
            if (pLogin == nullptr || !pLogin->GetVisible()) {
                // No visible page and no user id means the login has not settled, so the hook
                // waits for another frame. Past the deadline it closes the window with strUser
                // still empty, and the user check below fails.
                if (p->m_pInst->m_strUserId.empty() && std::chrono::steady_clock::now() < giveUp)
                    return;
                strUser = p->m_pInst->m_strUserId;
                strName = p->m_pInst->m_strUserName;
                p->WindowSys()->RequestClose();
                return;
            }
            // A negative nAskFrame means nothing was asked yet; storing the frame number makes the
            // commands go out only once.
            if (nAskFrame < 0) {
                bShownAlone = p->m_pInst->m_strUserId.empty();
                pLogin->onCommand(nullptr, "viewBttnAgreed", 0, nullptr, nullptr);
                pLogin->onCommand(nullptr, "viewBttnScanCode", 0, nullptr, nullptr);
                nAskFrame = p->m_nFrames;
            } else if (lstQr.empty() && pLogin->m_nQrTexture != 0 && p->m_nFrames > nAskFrame + 2) {
                // Taken once, and only after more than two frames have passed: asked at frame 5,
                // the earliest picture is from frame 8.
                nW = p->m_rcView.right;
                nH = p->m_rcView.bottom;
                lstQr = guikit::ReadWindowPicture(p->m_pInst->m_pDraw, nW, nH);
            }
            if (std::chrono::steady_clock::now() > giveUp) {
                bTimedOut = true;
                p->WindowSys()->RequestClose();
            }
        };
        ASSERT_EQ(host.Run(nullptr), 0);
        EXPECT_FALSE(bTimedOut);
        EXPECT_TRUE(bShownAlone);
        EXPECT_EQ(strUser, "oDemoUnion0001");
        EXPECT_EQ(strName, "Demo user");
        strSaved = guikit::ReadOwn(env.Data() + "bvZellStatus.json");
    }
    EXPECT_NE(strSaved.find("\"user\":\"oDemoUnion0001\""), std::string::npos) << strSaved;
    EXPECT_EQ(site.Db().Count("user_wx"), 1);
    // A login that ends before the picture is grabbed leaves this empty and fails here.
    ASSERT_FALSE(lstQr.empty());
    testkit::WritePng(testkit::BinaryDir() + "/screenshots/app_login_qr.png", nW, nH, lstQr);
    site.Stop();
}
