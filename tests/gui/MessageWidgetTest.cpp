/*
 * Drives a CViewMessage box through real key, click and frame calls on a WidgetRoot and reads the
 * outcome from the commands its main view records. A test sets up the root, builds the box with
 * NewBox, calls ShowButtons to choose the buttons and text, then sends input. Three kinds of box
 * are covered: an ordinary one that closes, a notice that may end the program, and an update
 * prompt that downloads a package. The download tests run against PackageSite, a loopback server
 * that holds its answer until Release, so the state during the transfer can be checked.
 */
#include "foundation/BVUtilFile.h"
#include "gui/widgets/CViewMessage.h"
#include "gui/widgets/CViewText.h"
#include "tests/gui/WidgetKit.h"
#include "tests/kit/TestKit.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace guikit;

namespace {

// Close button first, as the shell's resources list it.
const char* kBox = R"({"viewOverMessage":{"viewWidth":"400","viewHeight":"200","viewLeft":"0.5","viewTop":"0.5",
    "viewBttnTileClose":{"viewRect":"-32,2,30,20","viewID":"BVID_BTN_CLOSE"},
    "viewTextMessage":{"viewRect":"10,30,380,100","multiLine":"1"},
    "viewBttnOk":{"viewRect":"150,150,100,30","viewID":"BVID_BTN_OK","textName":"OK"},
    "viewBttnYes":{"viewRect":"50,150,100,30","viewID":"BVID_BTN_YES","textName":"Yes"},
    "viewBttnNo":{"viewRect":"250,150,100,30","viewID":"BVID_BTN_NO","textName":"No"}}})";

// The kind is set before Add, so whatever Add runs already sees it. The tests never delete the
// returned box themselves.
CViewMessage* NewBox(WidgetRoot& root, const std::string& strKind, const char* szNode = kBox)
{
    auto* pBox = new CViewMessage(root.inst);
    pBox->m_strKind = strKind;
    root.Add(pBox, szNode);
    return pBox;
}

}  // namespace

TEST(MessageWidget, YesNoFocusListAndLeftRight)
{
    WidgetRoot root;
    CViewMessage* m = NewBox(root, "askSomething");
    ASSERT_NE(m->m_pBttnOk, nullptr);
    EXPECT_EQ(m->m_pBttnOk->m_bVisible, 0);
    // The flags stand for OK, Yes and No in that order. The focus list then holds just the two
    // shown buttons: the hidden OK is left out, and so is the close button, though it is the first
    // child.
    m->ShowButtons(0, 1, 1, "Really?");
    EXPECT_EQ(m->m_lstFocus, (std::vector<CViewBase*>{m->m_pBttnYes, m->m_pBttnNo}));
    EXPECT_EQ(m->m_pFocusChild, m->m_pBttnYes);
    EXPECT_EQ(static_cast<CViewText*>(m->m_pTextMessage)->GetText(), "Really?");
    EXPECT_EQ(m->onNavigate(BV_VK_RIGHT, 0), 0);
    EXPECT_EQ(m->m_pFocusChild, m->m_pBttnNo);
    // Focus does not wrap: Right on the last button is reported as not handled and leaves focus on
    // No, from where Left returns to Yes.
    EXPECT_EQ(m->onNavigate(BV_VK_RIGHT, 0), BV_ERR_NOTHANDLED);
    root.Key(BV_VK_LEFT);
    EXPECT_EQ(m->m_pFocusChild, m->m_pBttnYes);
    // The box is drawn exactly once per frame (its fill and its title bar), on the top-view layer.
    EXPECT_EQ(m->m_nLayer, BV_LAYER_TOP);
    std::vector<std::string> calls = root.Frame();
    // The rect is left, top, right, bottom: 300 + 400 wide gives 700, 200 + 200 high gives 400.
    EXPECT_EQ(Count(calls, "fill 300,200,700,400"), 1);
    EXPECT_EQ(Count(calls, "text Yes"), 1);
    // Yes of an ordinary box closes it with code 1.
    root.Key(BV_VK_ENTER);
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_VIEW_CLOSE:1"}));
    // The close command leaves the box pending; the child, top-view and layer counts are checked
    // after a tick.
    root.main->onTick(0, 0);
    EXPECT_EQ(root.main->GetChildCount(), 0);
    EXPECT_TRUE(root.main->m_lstTopView.empty());
    EXPECT_EQ(root.inst->m_nTopLayer, 0);
}

TEST(MessageWidget, ServerNoticeWithContinueZeroEndsTheProgram)
{
    for (int nContinue : {0, 1}) {
        WidgetRoot root;
        root.main->m_nNoticeContinue = nContinue;
        CViewMessage* m = NewBox(root, CViewMessage::kKindNotice);
        m->ShowButtons(1, 0, 0, "Notice");
        EXPECT_EQ(m->m_pFocusChild, m->m_pBttnOk);
        // The middle of OK: its 150,150,100,30 inside the box at 300,200 spans x 450 to 550 and y
        // 350 to 380.
        root.Click(500, 365);
        EXPECT_EQ(root.main->m_lstCmd,
                  (std::vector<std::string>{nContinue == 0 ? "BVID_MENU_EXIT:1" : "BVID_VIEW_CLOSE:0"}));
    }
}

TEST(MessageWidget, MissingChildrenCauseNoCrash)
{
    WidgetRoot root;
    CViewMessage* m = NewBox(root, CViewMessage::kKindUpdate, R"({"viewOverMessage":{"viewRect":"0,0,300,100"}})");
    m->ShowButtons(1, 1, 1, "x");
    root.Key(BV_VK_LEFT);
    root.Key(BV_VK_RIGHT);
    // With no buttons to click, the commands are handed to the box directly.
    m->onCommand(m, "BVID_BTN_OK", 0, nullptr, nullptr);
    m->onCommand(m, "BVID_BTN_YES", 0, nullptr, nullptr);
    root.Frame();
    SUCCEED();
}

// Serves one whole package, held back until Release, and one that breaks off early.
struct PackageSite
{
    PackageSite()
    {
        // The i / 13 term keeps the bytes from repeating every 256, so misplaced chunks show: byte
        // 0 is 0, byte 256 is 19.
        for (int i = 0; i < 300000; ++i)
            strZip += (char)(i * 7 + i / 13);
        srv.Http().Get("/pkg/olvar.zip", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mt);
            // Waits at most 20 seconds, and not at all if Release came before the request.
            cv.wait_for(lock, std::chrono::seconds(20), [this] { return bRelease; });
            res.set_content(strZip, "application/zip");
        });
        srv.Http().Get("/pkg/short.zip", [this](const httplib::Request&, httplib::Response& res) {
            // Announces more than it sends, then drops the connection.
            res.set_content_provider(1000, "application/zip", [](size_t nOffset, size_t, httplib::DataSink& sink) {
                // The first call, at offset 0, sends 2 of the 1000 bytes; the next, at offset 2,
                // returns false and ends the transfer.
                if (nOffset > 0)
                    return false;
                sink.write("PK", 2);
                return true;
            });
        });
        srv.Start();
    }
    ~PackageSite()
    {
        // Wakes a handler that is still waiting, so it need not sit out its 20 seconds.
        Release();
    }
    void Release()
    {
        // The flag changes under the mutex, so a handler about to sleep cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(mt);
        bRelease = true;
        cv.notify_all();
    }
    testkit::LoopbackServer srv;
    std::string strZip;
    std::mutex mt;
    std::condition_variable cv;
    bool bRelease = false;
};

TEST(MessageWidget, UpdatePromptDownloadsThePackageThenExits)
{
    PackageSite site;
    WidgetRoot root;
    root.main->m_strNoticeUrl = site.srv.Url("/pkg/olvar.zip");
    CViewMessage* m = NewBox(root, CViewMessage::kKindUpdate);
    m->ShowButtons(0, 1, 1, "Update?");
    // The click returns while the site still holds the answer, so the checks up to Release see the
    // download under way.
    m->m_pBttnYes->Click(0);
    EXPECT_EQ(m->m_bDone, 0);
    EXPECT_EQ(m->m_pBttnOk->m_bVisible, 1);
    EXPECT_EQ(m->m_pBttnYes->m_bVisible, 0);
    // Escape and OK do nothing while the package downloads.
    m->SetFocus(1);
    root.Key(BV_VK_ESCAPE);
    m->m_pBttnOk->Click(0);
    EXPECT_TRUE(root.main->m_lstCmd.empty());
    EXPECT_EQ(m->m_bVisible, 1);
    site.Release();
    const std::string strPath = root.inst->m_strDocFolder + "olvar.zip";
    ASSERT_TRUE(WaitFor([&] {
        // The download finishes outside this thread, so its flag is read under the UI mutex.
        std::lock_guard<std::recursive_mutex> lock(root.inst->m_mtxUI);
        return m->m_bDone != 0;
    }));
    EXPECT_EQ(ReadRaw(strPath), site.strZip);
    EXPECT_FALSE(FileExists((strPath + ".part").c_str()));
    EXPECT_EQ(static_cast<CViewText*>(m->m_pTextMessage)->GetText(), root.inst->m_pDraw->GetText("bvtxt_RestartUpdate"));
    m->m_pBttnOk->Click(0);
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_MENU_EXIT:1"}));
}

TEST(MessageWidget, UpdatePackagesOutsideTheRulesAreRefused)
{
    PackageSite site;
    // Released up front, so no case waits on the held answer.
    site.Release();
    struct Case
    {
        std::string strUrl;
        std::string strMaxBytes;
        std::string strLog;  // what says the case is over
    };
    const std::vector<Case> cases{
        {"http://example.invalid/olvar.zip", "", "refuses the update package"},  // plain http off the loopback
        {"ftp://127.0.0.1/olvar.zip", "", "refuses the update package"},         // another scheme
        {site.srv.Url("/pkg/olvar.zip"), "1000", "refuses an update package"},   // over the size cap
        {site.srv.Url("/pkg/short.zip"), "", "gave up"},  // body shorter than its Content-Length
    };
    for (const Case& c : cases) {
        // A fresh capture per case, because the first two wait for the same text and an earlier
        // line would end the wait too soon.
        LogCapture log;
        WidgetRoot root;
        if (!c.strMaxBytes.empty())
            root.env.Set("update_max_bytes", c.strMaxBytes);
        root.main->m_strNoticeUrl = c.strUrl;
        CViewMessage* m = NewBox(root, CViewMessage::kKindUpdate);
        m->ShowButtons(0, 1, 1, "Update?");
        m->m_pBttnYes->Click(0);
        // The prompt stays in its downloading state.
        EXPECT_TRUE(WaitFor([&] { return log.Has(c.strLog); })) << c.strUrl;
        EXPECT_EQ(m->m_bDone, 0) << c.strUrl;
        EXPECT_FALSE(FileExists((root.inst->m_strDocFolder + "olvar.zip").c_str())) << c.strUrl;
        EXPECT_FALSE(FileExists((root.inst->m_strDocFolder + "olvar.zip.part").c_str())) << c.strUrl;
    }
}

TEST(MessageWidget, PackagesComeOnlyOverHttpsOrLoopbackHttp)
{
    // The host counts as a whole: names that merely begin with 127 are refused over http, as are a
    // user part before the address and an https URL without a host.
    const struct {
        const char* szUrl;
        bool bOk;
    } cases[] = {
        {"https://example.com/olvar.zip", true},
        {"http://127.0.0.1:8080/olvar.zip", true},
        {"http://127.1.2.3/olvar.zip", true},
        {"http://localhost/olvar.zip", true},
        {"http://[::1]:80/olvar.zip", true},
        {"http://example.com/olvar.zip", false},
        {"http://127.0.0.1.example.com/olvar.zip", false},
        {"http://127.evil/olvar.zip", false},
        {"http://user@127.0.0.1/olvar.zip", false},
        {"ftp://127.0.0.1/olvar.zip", false},
        {"https://", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CViewMessage::IsPackageUrl(c.szUrl), c.bOk) << c.szUrl;
}
