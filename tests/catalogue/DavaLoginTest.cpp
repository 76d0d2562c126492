// The login page against the local site's messaging-platform routes: the
// terms hint, the QR picture as a texture, the poll thread and its results,
// the user taken on by the tick, the growing pauses after failures, bad
// pictures, the destructor ending a held poll, and the picture on real GL.
#include <gtest/gtest.h>

#include "tests/catalogue/DavaViewKit.h"
#include "tests/gui/DrawTestKit.h"
#include "tests/media/DownTestKit.h"

#include "catalogue/BVLoginHost.h"
#include "catalogue/CViewDavaCate.h"
#include "catalogue/CViewDavaLogin.h"
#include "foundation/BVUtilTime.h"
#include "media/net/CDownHttpMng.h"
#include "gui/core/CViewInst.h"
#include "tools/olvar-site/Site.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

using davakit::DavaRoot;
using guikit::WaitFor;
using Json = nlohmann::json;

namespace {

// Takes the login page through its stages: the terms box and the scan button ask for a code, Draw
// fetches and uploads the picture and starts the poll thread, and onTick takes over the poll's
// result. LoginRoot aims the platform addresses at the local site and installs a host that records
// saves. The hint and the retry pauses follow the fake clock and pass only when a test adds to it,
// while the pauses between polls are real time. The page has to be deleted before the site,
// because its thread may still be waiting for an answer.
std::atomic<int64_t> g_nNow{1000};
int64_t FakeTick()
{
    return g_nNow.load();
}

class FakeHost : public IBVLoginHost
{
public:
    std::string AccountName() override { return "acc-9"; }
    std::string DeviceOs() override { return "Linux-test"; }
    // Besides counting, it notes the calling thread, so a test can tell whether the save ran on
    // its own thread or on the poll thread.
    int32_t SaveStatusNow() override
    {
        ++m_nSaves;
        m_idSave = std::this_thread::get_id();
        return 0;
    }
    std::atomic<int> m_nSaves{0};
    // Until the first save this is an empty id, which equals that of no running thread.
    std::thread::id m_idSave;
};

// The page's own layout: the QR box at 100,100 (280 x 280) inside the desktop part.
const char* kLoginJson = R"({"viewDavaLogin":{"viewRect":"0,0,1.0,1.0",
  "viewBaseLoginPC":{"viewRect":"0,0,1.0,1.0","viewShow":"0",
    "viewTextCode":{"viewRect":"100,100,280,280","viewShow":"0"},
    "viewBttnScanCode":{"viewRect":"500,100,160,40","textName":"Scan"},
    "viewBttnAgreed":{"viewRect":"500,160,40,40"},
    "viewTextAgreed":{"viewRect":"500,210,300,30","viewShow":"0","textName":"Agree first"},
    "viewTextCodeFail":{"viewRect":"100,390,280,30","viewShow":"0","textName":"No code"},
    "viewBttnUserService":{"viewRect":"500,260,160,30"},
    "viewCnntText001":{"viewRect":"0,0,500,500","viewShow":"0"},
    "viewCnntText002":{"viewRect":"500,0,500,500","viewShow":"0"},
    "viewBttnTextClose":{"viewRect":"900,10,40,40","viewShow":"0"}}}})";

struct LoginRoot : DavaRoot
{
    // The site starts first because its addresses depend on its port, and the clock, host and
    // environment are in place before the page exists. The page is shown last, when the home page
    // and the bar that it affects are already there.
    LoginRoot()
    {
        SetTickSource(FakeTick);
        BVSetLoginHost(&host);
        EXPECT_GT(site.Start({}), 0) << site.Error();
        const std::string strRoot = site.Url("");
        for (const char* szKey : {"wx_open_base", "wx_poll_base", "wx_api_base"})
            env.Set(szKey, strRoot);
        env.Set("wx_qr_app_id", "wx0123456789abcdef");
        env.Set("wx_qr_app_secret", "0123456789abcdef0123456789abcdef");
        inst->m_strDbBase = site.Url("/pelo/data/");
        // A scan logs in this user: the first text becomes the user id, the third the name and the
        // last the icon address.
        site.Wx().SetUser({"uAnn", "oAnn", "Ann", "http://127.0.0.1/ann.png"});

        home = AddPage(new CViewDavaBase(inst), "viewDavaHome");
        // Hidden here so that its appearance after a login can be checked.
        home->SetVisible(0);
        login = Add(new CViewDavaLogin(inst), kLoginJson);
        bar = Add(new CViewDavaCate(inst), R"({"viewDavaCate":{"viewRect":"0,560,1000,40",
            "viewBttnHome":{"viewRect":"0,0,100,40"}}})");
        CDornJson doc;
        bar->LoadState(&doc, doc.Parse("{}", 2));
        login->SetVisible(1);
    }
    ~LoginRoot()
    {
        // The page (and its poll thread) go before the site.
        if (login != nullptr)
            main->DeleteChild(login);
        // The host is a member of this struct and ends with it, so it is taken out once the page
        // is gone.
        BVSetLoginHost(nullptr);
        SetTickSource(nullptr);
    }
    void Press(const char* szName) { login->FindView(szName)->Click(0); }
    // One drawing. Pressing the scan button only asks for a code; the fetch happens here.
    void Frame()
    {
        login->Draw(0, 0, 0);
    }
    // Ticks until the page has taken a poll result.
    bool TickUntil(const std::function<bool()>& cond)
    {
        return WaitFor([&] {
            std::lock_guard<std::recursive_mutex> lock(inst->m_mtxUI);
            login->onTick(0, 0);
            return cond();
        });
    }
    size_t Rows(const char* szTable) { return size_t(site.Db().Count(szTable)); }
    std::vector<olvar::site::JournalEntry> Polls()
    {
        std::vector<olvar::site::JournalEntry> out;
        // The whole path is compared, because "/connect/qrconnect" is the page that carries the
        // code and "/connect/l/qrconnect" is the poll.
        for (auto& e : site.Journal())
            if (e.path == "/connect/l/qrconnect")
                out.push_back(e);
        return out;
    }
    // A missing view counts as not shown, so a false result alone does not prove that the view
    // exists.
    bool Shown(const char* szName)
    {
        CViewBase* pView = login->FindView(szName);
        return pView != nullptr && pView->GetVisible() != 0;
    }
    // Compares whole call texts, and only those recorded since the list was last cleared.
    bool HasCall(const std::string& strCall)
    {
        for (const std::string& s : draw->m_lstCalls)
            if (s == strCall)
                return true;
        return false;
    }

    FakeHost host;
    olvar::site::Site site;
    CViewBase* home = nullptr;
    CViewDavaLogin* login = nullptr;
    CViewDavaCate* bar = nullptr;
};

TEST(DavaLogin, ScanWithoutTheTermsPostsTheRecordAndShowsTheHint)
{
    LoginRoot root;
    EXPECT_FALSE(root.bar->GetVisible());  // hidden while the page shows
    root.Press("viewBttnScanCode");
    EXPECT_FALSE(root.login->m_bQrShown);
    EXPECT_TRUE(root.Shown("viewTextAgreed"));
    // The usage record is posted in the background, so its row turns up some time after the press.
    ASSERT_TRUE(WaitFor([&] { return root.Rows("wx_login") == 1; }));
    httplib::Client cli("127.0.0.1", root.site.Port());
    Json row = Json::parse(cli.Get("/dbfind.php?table=wx_login")->body)[0];
    EXPECT_EQ(row["user"], "acc-9");
    EXPECT_EQ(row["name"], "Scan");
    EXPECT_EQ(row["ver"], root.inst->m_strVersion);
    // A code would be fetched while drawing, so the zero count below means something only after a
    // frame.
    root.Frame();
    EXPECT_EQ(root.site.JournalCount("/connect/qrconnect"), 0u);  // no code without the terms

    // After exactly kHintMs the hint is still there; it takes one millisecond more to go.
    g_nNow += CViewDavaLogin::kHintMs;
    root.login->onTick(0, 0);
    EXPECT_TRUE(root.Shown("viewTextAgreed"));
    g_nNow += 1;
    root.login->onTick(0, 0);
    EXPECT_FALSE(root.Shown("viewTextAgreed"));

    // Ticking the box hides the hint; the terms texts open and close.
    root.Press("viewBttnScanCode");
    root.Press("viewBttnAgreed");
    EXPECT_TRUE(root.login->m_bAgreed);
    EXPECT_FALSE(root.Shown("viewTextAgreed"));
    root.login->ShowTermsText(false);
    EXPECT_TRUE(root.Shown("viewBttnTextClose"));
    root.Press("viewBttnTextClose");
    EXPECT_FALSE(root.Shown("viewBttnTextClose"));
}

TEST(DavaLogin, QrLoginTakesTheUserOnAtTheTick)
{
    LoginRoot root;
    // The terms come first, as the scan button would otherwise show only the hint.
    root.Press("viewBttnAgreed");
    root.Press("viewBttnScanCode");
    ASSERT_TRUE(root.login->m_bQrShown);
    EXPECT_TRUE(root.Shown("viewTextCode"));
    root.Frame();
    const std::string strTex = std::to_string(root.login->m_nQrTexture);
    ASSERT_TRUE(root.HasCall("load " + strTex + " 280x280 4")) << testing::PrintToString(root.draw->m_lstCalls);
    EXPECT_EQ(root.login->m_nQrWidth, 280);
    EXPECT_TRUE(root.login->PollRunning());
    // The calls of the first frame are dropped, so the texture call checked next belongs to the
    // second one.
    root.draw->m_lstCalls.clear();
    root.Frame();
    // The box at 100,100 with 280 pixels each way ends at 380,380, and the picture fills it.
    EXPECT_TRUE(root.HasCall("texture " + strTex + " 200 100,100,380,380"));

    // While the answer is 404 the page polls, at least 500 ms apart.
    ASSERT_TRUE(WaitFor([&] { return root.Polls().size() >= 3; }));
    auto polls = root.Polls();
    // The gaps are measured on the site's own times, and each may come out up to 5 ms short of the
    // pause.
    for (size_t i = 1; i < polls.size(); ++i)
        EXPECT_GE(polls[i].timeMs - polls[i - 1].timeMs, CViewDavaLogin::kPollPauseMs - 5);
    EXPECT_TRUE(root.inst->m_strUserId.empty());

    // The scan only changes the site; the poll thread has to learn of it, and the page takes the
    // user on in a later tick.
    ASSERT_TRUE(root.site.Wx().Scan());
    ASSERT_TRUE(root.TickUntil([&] { return !root.login->GetVisible(); }));
    EXPECT_EQ(root.inst->m_strUserId, "uAnn");
    EXPECT_EQ(root.inst->m_strUserName, "Ann");
    EXPECT_EQ(root.inst->m_strUserIcon, "http://127.0.0.1/ann.png");
    EXPECT_EQ(root.host.m_nSaves, 1);
    EXPECT_EQ(root.host.m_idSave, std::this_thread::get_id());  // on the UI thread
    EXPECT_FALSE(root.login->m_bQrShown);
    EXPECT_FALSE(root.login->PollRunning());
    EXPECT_TRUE(root.home->GetVisible());
    EXPECT_TRUE(root.bar->GetVisible());
    // A first login: user_wx, user and wx_login (besides the button's usage record).
    ASSERT_TRUE(WaitFor([&] { return root.Rows("user_wx") == 1 && root.Rows("user") == 1 && root.Rows("wx_login") == 2; }));

    // The same user again: only the login record.
    root.inst->m_strUserId.clear();
    root.login->SetVisible(1);
    // The box stays ticked from the first round, so the scan button asks for a code at once.
    root.Press("viewBttnScanCode");
    root.Frame();
    ASSERT_TRUE(root.login->PollRunning());
    // Scan is repeated until it succeeds, since nothing here has waited for the new code's first
    // poll to reach the site.
    ASSERT_TRUE(WaitFor([&] { return root.site.Wx().Scan(); }));
    ASSERT_TRUE(root.TickUntil([&] { return !root.login->GetVisible(); }));
    // Each round adds two rows, one for the button and one for the login, which makes 4. Waiting
    // for the idle manager lets any further posts arrive before the other two tables are counted.
    ASSERT_TRUE(WaitFor([&] { return root.Rows("wx_login") == 4 && root.inst->m_pDownMng->IsIdle(); }));
    EXPECT_EQ(root.Rows("user_wx"), 1u);
    EXPECT_EQ(root.Rows("user"), 1u);
}

TEST(DavaLogin, FailedPollsFetchAFreshCode)
{
    // Each code gets a root of its own, so the counts of fetched codes start from zero.
    for (int nCode : {402, 403, 500}) {
        SCOPED_TRACE(nCode);
        LoginRoot root;
        root.Press("viewBttnAgreed");
        root.Press("viewBttnScanCode");
        root.Frame();
        ASSERT_TRUE(root.login->PollRunning());
        // The number is kept because the page sets its own to 0 when it deletes the texture.
        const uint32_t nFirst = root.login->m_nQrTexture;
        root.site.Wx().SetPollCodes({nCode});
        ASSERT_TRUE(root.TickUntil([&] { return !root.login->PollRunning(); }));
        EXPECT_TRUE(root.HasCall("delete " + std::to_string(nFirst)));
        EXPECT_EQ(root.login->m_nQrTexture, 0u);
        EXPECT_TRUE(root.login->m_bQrShown);
        EXPECT_TRUE(root.login->GetVisible());
        // The clock has not moved, yet this frame fetches a second code: a failed poll brings no
        // retry pause, unlike a failed fetch.
        root.Frame();
        EXPECT_EQ(root.site.Wx().Uuids().size(), 2u);
        EXPECT_TRUE(root.HasCall("load " + std::to_string(root.login->m_nQrTexture) + " 280x280 4"));
        EXPECT_TRUE(root.login->PollRunning());
    }
}

TEST(DavaLogin, UserInfoThatFailsClosesThePageWithoutAUser)
{
    {
        // The token exchange fails: the code goes, nobody is logged in, and the log says why.
        LoginRoot root;
        root.site.SetFault("/sns/oauth2/access_token", olvar::site::Fault::Empty(2));
        mediatest::LogCapture log;
        root.Press("viewBttnAgreed");
        root.Press("viewBttnScanCode");
        root.Frame();
        ASSERT_TRUE(WaitFor([&] { return root.site.Wx().Scan(); }));
        ASSERT_TRUE(root.TickUntil([&] { return !root.login->GetVisible(); }));
        EXPECT_TRUE(root.inst->m_strUserId.empty());
        EXPECT_TRUE(log.Has("the scanned code gave no user")) << log.All();
    }
    // Made only after the block above has ended, because each root installs the tick source and
    // the login host for the whole program.
    LoginRoot root;
    root.site.Wx().SetUserBody("{\"nickname\":\"x\"}");  // no union id
    mediatest::LogCapture scanLog;
    root.Press("viewBttnAgreed");
    root.Press("viewBttnScanCode");
    root.Frame();
    ASSERT_TRUE(WaitFor([&] { return root.site.Wx().Scan(); }));
    ASSERT_TRUE(root.TickUntil([&] { return !root.login->GetVisible(); }));
    EXPECT_TRUE(root.inst->m_strUserId.empty());
    // The page closes as after a login, but without an id no user is taken on and nothing is
    // saved.
    EXPECT_EQ(root.host.m_nSaves, 0);
    EXPECT_EQ(root.site.JournalCount("/sns/userinfo"), 2u);  // tried twice
    EXPECT_TRUE(scanLog.Has("GetUserInfo failed")) << scanLog.All();
    // No confirmed session: an account login is refused.
    mediatest::LogCapture log;
    // Knowing the id of an existing user is not enough; the call returns an error and leaves the
    // user id empty.
    EXPECT_EQ(root.login->LoginWithAccount("uAnn"), BV_ERR_STATE);
    EXPECT_TRUE(log.Has("refused"));
    EXPECT_TRUE(root.inst->m_strUserId.empty());
}

TEST(DavaLogin, UnreachablePlatformRetriesWithGrowingPauses)
{
    LoginRoot root;
    root.Press("viewBttnAgreed");
    root.Press("viewBttnScanCode");
    // The page without a picture can still be set after the press, since the fetch waits for the
    // next frame.
    root.site.Wx().SetPage("<html><body>no picture here</body></html>");
    root.Frame();
    EXPECT_TRUE(root.Shown(CViewDavaLogin::kFailView));
    EXPECT_FALSE(root.login->PollRunning());
    // The pause grows from 2 to 5 to 10 seconds and then stays there, which the second 10000
    // checks. Each failed retry starts the next pause at the current fake time.
    for (int32_t nPause : {2000, 5000, 10000, 10000}) {
        SCOPED_TRACE(nPause);
        size_t nPages = root.site.JournalCount("/connect/qrconnect");
        for (int i = 0; i < 5; ++i)
            root.Frame();  // frames within the pause ask nothing
        // One millisecond before the end of the pause a frame still asks nothing; at exactly the
        // full pause it fetches once.
        g_nNow += nPause - 1;
        root.Frame();
        EXPECT_EQ(root.site.JournalCount("/connect/qrconnect"), nPages);
        g_nNow += 1;
        root.Frame();
        EXPECT_EQ(root.site.JournalCount("/connect/qrconnect"), nPages + 1);
    }
    // The page text names no picture, so neither a picture nor a poll may ever have been
    // requested.
    EXPECT_EQ(root.site.JournalCount("/connect/qrcode/"), 0u);
    EXPECT_EQ(root.site.JournalCount("/connect/l/qrconnect"), 0u);

    // The platform is back: the next fetch after the pause shows the code.
    root.site.Wx().SetPage("");
    // The last failed retry started another pause of 10 seconds, which has to pass before the good
    // page is asked for.
    g_nNow += 10000;
    root.Frame();
    EXPECT_FALSE(root.Shown(CViewDavaLogin::kFailView));
    EXPECT_TRUE(root.login->PollRunning());
}

TEST(DavaLogin, PicturesThatAreNotSmallJpegsGiveNoTexture)
{
    // A real JPEG whose only flaw is its width of 2050; JpegSize reads its size correctly further
    // down, so it is the page that turns it away.
    const std::string strWide = testkit::MediaFixture(
        "qr_wide.jpg", "-f lavfi -i color=white:s=2050x16 -frames:v 1");
    ASSERT_FALSE(strWide.empty());
    for (const std::string& strBody : {std::string("GIF89a not a jpeg"), testkit::ReadFile(strWide)}) {
        LoginRoot root;
        root.site.Wx().SetImage(strBody);
        root.Press("viewBttnAgreed");
        root.Press("viewBttnScanCode");
        root.Frame();
        // The clock stands still, so this second frame falls into the retry pause and the page
        // count stays at 1.
        root.Frame();
        EXPECT_EQ(root.login->m_nQrTexture, 0u);
        EXPECT_FALSE(root.login->PollRunning());
        EXPECT_TRUE(root.Shown(CViewDavaLogin::kFailView));
        EXPECT_EQ(root.site.JournalCount("/connect/qrconnect"), 1u);
    }
    int32_t w = 0, h = 0;
    EXPECT_TRUE(CViewDavaLogin::JpegSize(testkit::ReadFile(strWide), &w, &h));
    EXPECT_EQ(w, 2050);
    EXPECT_EQ(h, 16);
    // The length is given because the data contains a zero byte; it ends before any size could be
    // read, and JpegSize must return false without reading on.
    EXPECT_FALSE(CViewDavaLogin::JpegSize(std::string("\xFF\xD8\xFF\xC0\x00", 5), &w, &h));
}

TEST(DavaLogin, DestructorEndsAHeldPoll)
{
    LoginRoot root;
    // The site keeps each poll open for 25 seconds, far longer than the test should take.
    root.site.Wx().SetHoldMs(25000);
    root.Press("viewBttnAgreed");
    root.Press("viewBttnScanCode");
    root.Frame();
    ASSERT_TRUE(root.login->PollRunning());
    // Waits until the poll has reached the site, so that the deletion meets a request that is
    // really in progress.
    ASSERT_TRUE(root.site.WaitForRequests("/connect/l/qrconnect", 1));
    root.main->DeleteChild(root.login);
    // Tells the destructor of LoginRoot that the page is already gone.
    root.login = nullptr;
    // The site still holds that poll: the page did not wait for its answer.
    auto polls = root.Polls();
    ASSERT_EQ(polls.size(), 1u);
    // A status of 0 marks a request without an answer; had the destructor waited for the poll to
    // finish, the entry would have one.
    EXPECT_EQ(polls[0].status, 0);
    root.site.Stop();
}

TEST(DavaLogin, StateIsSavedWhileShownAndNotRestoredOnTheDesktop)
{
    LoginRoot root;
    root.Press("viewBttnAgreed");
    root.Press("viewBttnScanCode");
    root.Frame();
    CDornJson doc;
    CJsonNode* pRoot = doc.Parse("{}", 2);
    root.login->SaveState(&doc, pRoot);
    CJsonNode* pState = pRoot->FindNode("viewLogin");
    ASSERT_NE(pState, nullptr);
    EXPECT_EQ(pState->FindItem("show")->m_strValue, "1");
    // The state carries the id of the code shown last, which is the newest one the site has given
    // out.
    EXPECT_EQ(pState->FindItem("wxuuid")->m_strValue, root.site.Wx().Uuids().back());

    LoginRoot other;
    // LoginRoot shows the page, so it is hidden first; if it were visible afterwards, LoadState
    // would have done it.
    other.login->SetVisible(0);
    other.login->LoadState(&doc, pRoot);
    EXPECT_FALSE(other.login->GetVisible());
    EXPECT_FALSE(other.login->m_bQrShown);
}

TEST(DavaLoginGl, QrPictureIsDrawnIntoTheBox)
{
    REQUIRE_DISPLAY();
    guikit::DrawEnv gl(1000, 600);
    ASSERT_TRUE(gl.Ok());
    BVRegisterWidgets();
    olvar::site::Site site;
    ASSERT_GT(site.Start({}), 0);
    // This test does without LoginRoot and sets just the addresses and the app id, since no code
    // is scanned here.
    for (const char* szKey : {"wx_open_base", "wx_poll_base", "wx_api_base"})
        gl.Env().Set(szKey, site.Url(""));
    gl.Env().Set("wx_qr_app_id", "wx0123456789abcdef");
    CViewInst* inst = gl.Inst();
    CDornJson jsn;
    CJsonNode* pNode = jsn.Parse(kLoginJson, int(strlen(kLoginJson)))->Children()[0];
    auto* pMain = inst->m_pMainView;
    auto* pLogin = new CViewDavaLogin(inst);
    pLogin->CreateFromJson(pMain, pNode);
    pMain->AddChild(pLogin);
    pLogin->SetVisible(1);
    // The commands are given straight to the page by view name, in the same order as the presses
    // in the other tests.
    pLogin->onCommand(nullptr, "viewBttnAgreed", 0, nullptr, nullptr);
    pLogin->onCommand(nullptr, "viewBttnScanCode", 0, nullptr, nullptr);
    gl.Begin();
    pLogin->Draw(0, 0, 0);  // fetches and uploads the picture
    // A new frame is begun so that the pixels read below come from a drawing with the texture
    // already loaded.
    gl.Begin();
    pLogin->Draw(0, 0, 0);
    gl.Dump("login_qr");
    // The site's picture: 20 px blocks, the first black, the one to its right white.
    EXPECT_TRUE(guikit::Near(gl.At(110, 110), 0, 0, 0, 255, 40));
    EXPECT_TRUE(guikit::Near(gl.At(130, 110), 255, 255, 255, 255, 40));
    // The page and its poll thread end here, while the site is still running.
    pMain->DeleteChild(pLogin);
}

}  // namespace
