// The main view's message boxes and commands, the Linux native services
// (clipboard through xclip, the dialog program) and the on-screen log view,
// each against the real window host on a private X server.
#include "tests/app/HostKit.h"

#include "gui/core/BVViewDefine.h"
#include "gui/core/CViewInst.h"
#include "gui/widgets/CViewLogInfo.h"
#include "gui/widgets/CViewMessage.h"
#include "gui/widgets/CViewText.h"
#include "gui/widgets/input/CViewEdit.h"
#include "tests/gui/GuiTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

using hostkit::ScriptHost;
using hostkit::Seen;
using hostkit::Xdo;

namespace {

const char* const kResource =
    R"({"viewMain":{"colorFill":"0.1,0.1,0.12,1"},"viewDavaDown":{"viewWidth":"1","viewHeight":"1"},)"
    R"("viewDavaHome":{"viewLeft":"0","viewTop":"0","viewWidth":"1","viewHeight":"1",)"
    R"("viewEditName":{"viewLeft":"20","viewTop":"20","viewWidth":"300","viewHeight":"30"}},)"
    R"("viewMessage":{"viewLeft":"0.25","viewTop":"0.25","viewWidth":"0.5","viewHeight":"0.5","viewFill":"1",)"
    R"("colorFill":"0.2,0.2,0.25,1",)"
    R"("viewTextMessage":{"viewLeft":"10","viewTop":"10","viewWidth":"300","viewHeight":"60"},)"
    R"("viewBttnOk":{"viewID":"BVID_BTN_OK","viewLeft":"10","viewTop":"100","viewWidth":"80","viewHeight":"40"},)"
    R"("viewBttnYes":{"viewID":"BVID_BTN_YES","viewLeft":"100","viewTop":"100","viewWidth":"80","viewHeight":"40"},)"
    R"("viewBttnNo":{"viewID":"BVID_BTN_NO","viewLeft":"190","viewTop":"100","viewWidth":"80","viewHeight":"40"}},)"
    R"("viewLogInfo":{"viewLeft":"0","viewTop":"0.6","viewWidth":"1","viewHeight":"0.4","viewShow":"0"}})";

struct Env
{
    Env() { env.PointAt("http://127.0.0.1:" + std::to_string(guikit::ClosedPort())); }
    guikit::InstEnv env;
};

bool Ready(ScriptHost* p)
{
    return p->PagesCreated() && hostkit::LastRecPage() != nullptr && p->FindView("viewEditName") != nullptr;
}

// The newest message box of the host.
CViewMessage* LastBox(ScriptHost* p)
{
    for (size_t i = p->Children().size(); i-- > 0;) {
        if (auto* pBox = dynamic_cast<CViewMessage*>(p->Children()[i]))
            return pBox;
    }
    return nullptr;
}

std::string BoxText(CViewMessage* pBox)
{
    auto* pText = dynamic_cast<CViewText*>(pBox->m_pTextMessage);
    return pText != nullptr ? pText->GetText() : std::string();
}

int Count(const std::vector<Seen>& lst, const std::string& strCommand, int32_t nCode)
{
    int n = 0;
    for (const Seen& s : lst)
        n += s.nType == 0 && s.strCommand == strCommand && s.nCode == nCode ? 1 : 0;
    return n;
}

}  // namespace

TEST(ShellServices, PasteAndDialogAnswersAreReadSafely)
{
    struct PasteCase
    {
        std::string clip, pasted;
    } pastes[] = {
        {"hello", "hello"},
        {"file:///home/u/a%20b.mp4", "/home/u/a b.mp4"},
        {"file:///home/u/c+d.mp4\r\nfile:///home/u/e.mp4\r\n", "/home/u/c+d.mp4"},
        {"file://localhost/srv/x.mp4", "/srv/x.mp4"},
        {"file://otherhost/srv/x.mp4", ""},
        {"file:///bad%00name", ""},
        {std::string(1023, 'a'), std::string(1023, 'a')},
        {std::string(1024, 'a'), ""},
    };
    for (const PasteCase& c : pastes)
        EXPECT_EQ(BVPasteText(c.clip, 1024), c.pasted) << c.clip.substr(0, 40);

    struct AnswerCase
    {
        std::string answer;
        std::vector<std::string> paths;
    } answers[] = {
        {"/a/b.mp4\n/c d/e.mkv\n", {"/a/b.mp4", "/c d/e.mkv"}},
        {"", {}},
        {"relative/path\n", {}},
        {"/a/ok.mp4\nnot absolute\n", {}},
        {"/a/tab\there\n", {}},
        {"/a/\xff\xfe.mp4\n", {}},
    };
    for (const AnswerCase& c : answers) {
        std::vector<std::string> lst;
        BVParseDialogAnswer(c.answer, &lst);
        EXPECT_EQ(lst, c.paths) << c.answer;
    }
}

TEST(ShellServices, ClipboardPasteAndCopyAndTheDialogProgram)
{
    hostkit::PrivateDisplay display(false);
    ASSERT_TRUE(display.Ok());
    Env env;
    testkit::TempDir dir;
    hostkit::RegisterRecPage();
    CViewEdit* pEdit = nullptr;
    std::future<std::string> copied;
    std::vector<std::string> lstOpened, lstCorrupt, lstMissing;
    auto clip = [&](const std::string& strText) {
        testkit::WriteFile(dir.File("clip.txt"), strText);
        return testkit::Run("xclip -selection clipboard -i '" + dir.File("clip.txt") + "'") == 0;
    };
    ScriptHost host({
        // A click gives the edit box the text input; typed characters reach it.
        [&](ScriptHost* p) {
            if (!Ready(p))
                return false;
            pEdit = dynamic_cast<CViewEdit*>(p->FindView("viewEditName"));
            if (pEdit == nullptr) {
                ADD_FAILURE() << "no edit box";
                return true;
            }
            int32_t nX = 0, nY = 0;
            p->CentreOf(pEdit, &nX, &nY);
            return Xdo("mousemove " + std::to_string(nX) + " " + std::to_string(nY) + " click 1") == 0;
        },
        [&](ScriptHost* p) { return p->m_pInst->m_pActiveEdit == pEdit && Xdo("type abc") == 0; },
        [&](ScriptHost*) { return pEdit->GetText() == "abc" && clip("hello"); },
        [&](ScriptHost* p) {
            p->PasteText();
            return pEdit->GetText() == "hello";
        },
        [&](ScriptHost*) { return clip("file:///home/u/a%20b.mp4"); },
        [&](ScriptHost* p) {
            p->PasteText();
            return pEdit->GetText() == "/home/u/a b.mp4";
        },
        // Over the paste buffer: the edit box keeps its text.
        [&](ScriptHost*) { return clip(std::string(1500, 'x')); },
        [&](ScriptHost* p) { return p->WindowSys()->GetClipboard().size() == 1500; },
        [&](ScriptHost* p) {
            size_t nChanges = hostkit::RecPage::All().size();
            p->PasteText();
            EXPECT_EQ(pEdit->GetText(), "/home/u/a b.mp4");
            EXPECT_EQ(hostkit::RecPage::All().size(), nChanges) << "no change reported";
            p->CopyText("copied by the host");
            // The host answers the request from its own loop.
            copied = std::async(std::launch::async, [] {
                testkit::Run("timeout 20 xclip -selection clipboard -o > \"$TMPDIR_COPY\" 2>/dev/null");
                return std::string();
            });
            return true;
        },
        [&](ScriptHost*) { return copied.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        // Control+V in the edit box itself goes through the same clipboard.
        [&](ScriptHost*) { return clip("pasted by key"); },
        [&](ScriptHost* p) { return p->WindowSys()->GetClipboard() == "pasted by key" && Xdo("keydown Control_L key v keyup Control_L") == 0; },
        [&](ScriptHost*) { return pEdit->GetText().find("pasted by key") != std::string::npos; },
        [&](ScriptHost* p) {
            p->m_pInst->m_pActiveEdit = nullptr;
            std::string strStub = dir.File("dialog.sh");
            testkit::WriteFile(strStub, "#!/bin/sh\necho \"$@\" > '" + dir.File("args.txt") +
                                            "'\nprintf '/media/a b.mp4\\n/media/c.mkv\\n'\n");
            testkit::Run("chmod +x '" + strStub + "'");
            env.env.Set("dialog_command", strStub);
            std::string strPath;
            p->OpenFileDialog(0, &strPath, &lstOpened);
            testkit::WriteFile(strStub, "#!/bin/sh\nprintf 'no/such\\n/x'\n");
            p->OpenFileDialog(0, &strPath, &lstCorrupt);
            env.env.Set("dialog_command", dir.File("missing-program"));
            EXPECT_EQ(p->OpenFileDialog(0, &strPath, &lstMissing), 0);
            return true;
        },
    });
    setenv("TMPDIR_COPY", dir.File("copied.txt").c_str(), 1);
    host.SetResource(kResource);
    ASSERT_EQ(host.Run(nullptr), 0);
    unsetenv("TMPDIR_COPY");
    EXPECT_TRUE(host.Finished()) << "stopped at step " << host.StepReached();
    EXPECT_EQ(testkit::ReadFile(dir.File("copied.txt")), "copied by the host");
    std::vector<Seen> lstSeen = hostkit::RecPage::All();
    EXPECT_GE(Count(lstSeen, "BVID_EDT_CHANGED", 1), 2) << "each paste reports the change";
    EXPECT_EQ(lstOpened, (std::vector<std::string>{"/media/a b.mp4", "/media/c.mkv"}));
    EXPECT_NE(testkit::ReadFile(dir.File("args.txt")).find("--file-selection"), std::string::npos);
    EXPECT_TRUE(lstCorrupt.empty());
    EXPECT_TRUE(lstMissing.empty());
}

TEST(ShellServices, MessageBoxesByIdCommandsAndExitThatAsksFirst)
{
    hostkit::PrivateDisplay display(false);
    ASSERT_TRUE(display.Ok());
    Env env;
    hostkit::RegisterRecPage();
    struct BoxCase
    {
        const char* id;
        bool ok;           // single-answer button, else Yes/No
        std::string text;  // "" when the text is a key that the case names below
    };
    std::vector<BoxCase> cases = {
        {"BVID_MSG_OPENFAIL", true, "bvtxt_OpenFailed"},
        {"BVID_MSG_PLAYERROR", false, "bvtxt_PlayError"},
        {"BVID_MENU_EXIT", false, "bvtxt_ConfirmExit"},
        {"BVID_MSG_CONNECTERR", true, "bvtxt_ConnectFail"},
        {"BVID_MSG_PLAYPASTE", false, "bvtxt_PlayCopyLink"},
        {"BVID_MSG_LOGINFAIL", true, "bvtxt_ZellLoginFail"},
    };
    // The cache sender: gets its id back with code 1 on Yes.
    class Sender : public CViewBase
    {
    public:
        using CViewBase::CViewBase;
        int32_t SendCommand(CViewBase*, const char* szName, int32_t nCode, void*, void*) override
        {
            m_lst.push_back(std::string(szName) + ":" + std::to_string(nCode));
            return 0;
        }
        std::vector<std::string> m_lst;
    };
    Sender* pSender = nullptr;
    std::string strAbout, strConfirm, strNoticeText;
    int32_t nYesX = 0, nYesY = 0;
    ScriptHost host({
        [&](ScriptHost* p) {
            if (!Ready(p))
                return false;
            for (const BoxCase& c : cases) {
                p->ShowMessage(c.id);
                CViewMessage* pBox = LastBox(p);
                if (pBox == nullptr) {
                    ADD_FAILURE() << c.id;
                    continue;
                }
                EXPECT_EQ(pBox->m_strViewId, c.id);
                EXPECT_EQ(pBox->m_pBttnOk->m_bVisible != 0, c.ok) << c.id;
                EXPECT_EQ(pBox->m_pBttnYes->m_bVisible != 0, !c.ok) << c.id;
                EXPECT_EQ(pBox->m_pBttnNo->m_bVisible != 0, !c.ok) << c.id;
                EXPECT_EQ(BoxText(pBox), c.text) << c.id;
                p->CloseOverlay(pBox);
            }
            // Texts looked up at once in the text table, and the About box.
            p->ShowMessage("viewBttnCacheClear");
            strConfirm = BoxText(LastBox(p));
            p->ShowMessage("BVID_MENU_ABOUT");
            strAbout = BoxText(LastBox(p));
            EXPECT_EQ(LastBox(p)->m_strText, "bvtxt_About");
            EXPECT_EQ(p->m_strMsgId, "BVID_MENU_ABOUT");
            p->ShowMessage("no such box");
            EXPECT_EQ(LastBox(p)->m_strViewId, "BVID_MENU_ABOUT") << "an id without a template shows nothing";
            return true;
        },
        // The cache clear answered Yes goes back to the view that asked.
        [&](ScriptHost* p) {
            pSender = new Sender(p->m_pInst);
            pSender->m_strName = "viewBttnClear";
            pSender->CreateFromJson(p, nullptr);
            p->AddChild(pSender);
            p->onCommand(pSender, "viewBttnCacheClear", 0, nullptr, nullptr);
            CViewMessage* pBox = LastBox(p);
            pBox->onCommand(pBox->m_pBttnYes, "BVID_BTN_YES", 0, nullptr, nullptr);
            EXPECT_EQ(pSender->m_lst, (std::vector<std::string>{"viewBttnCacheClear:1"}));
            // The open failure answered stops the player and forgets the id.
            p->ShowMessage("BVID_MSG_OPENFAIL");
            pBox = LastBox(p);
            pBox->onCommand(pBox->m_pBttnOk, "BVID_BTN_OK", 0, nullptr, nullptr);
            EXPECT_EQ(p->m_strMsgId, "");
            // A pasted link is offered; two slashes are not.
            p->m_strLinkText = "//host/x.mp4";
            EXPECT_NE(p->OfferPastedLink(), 0);
            p->m_strLinkText = "/home/u/x.mp4";
            EXPECT_EQ(p->OfferPastedLink(), 0);
            EXPECT_EQ(p->m_strMsgId, "BVID_MSG_PLAYPASTE");
            return true;
        },
        // Exit asks first: the request shows the box, its Yes closes the window.
        [&](ScriptHost* p) {
            CViewBase menuItem(p->m_pInst);
            p->onCommand(&menuItem, "BVID_MENU_EXIT", 0, nullptr, nullptr);
            CViewMessage* pBox = LastBox(p);
            if (pBox == nullptr || pBox->m_strViewId != "BVID_MENU_EXIT") {
                ADD_FAILURE() << "no exit box";
                return true;
            }
            p->CentreOf(pBox->m_pBttnYes, &nYesX, &nYesY);
            return true;
        },
        // One frame draws the box before the click.
        [&](ScriptHost*) {
            return Xdo("mousemove " + std::to_string(nYesX) + " " + std::to_string(nYesY) + " click 1") == 0;
        },
        [&](ScriptHost*) { return false; },
    });
    host.SetResource(kResource);
    ASSERT_EQ(host.Run(nullptr), 0);
    EXPECT_EQ(host.StepReached(), 4u) << "the Yes of the exit box closed the window";
    EXPECT_NE(strConfirm.find_first_not_of(' '), std::string::npos);
    EXPECT_NE(strConfirm, "bvtxt_ConfirmDelete") << "looked up in the text table";
    EXPECT_NE(strAbout.find("V1.0.0.1"), std::string::npos) << strAbout;
}

TEST(ShellServices, LogViewKeepsTheNewestLinesMasksSecretsAndDrawsOnlyWhatShows)
{
    hostkit::PrivateDisplay display(false);
    ASSERT_TRUE(display.Ok());
    Env env;
    hostkit::RegisterRecPage();
    CViewLogInfo* pLog = nullptr;
    std::vector<std::thread> lstWriters;
    std::atomic<int> nWriting{0};
    ScriptHost host({
        [&](ScriptHost* p) {
            if (!Ready(p))
                return false;
            pLog = dynamic_cast<CViewLogInfo*>(p->m_pInst->m_pLogView);
            if (pLog == nullptr) {
                ADD_FAILURE() << "no log view";
                return true;
            }
            EXPECT_EQ(GetLogView(), pLog);
            // The program's own threads may log in between: the newest line holding a part.
            auto newest = [pLog](const std::string& strPart) -> int {
                for (size_t i = pLog->LineCount(); i-- > 0;) {
                    std::string str = pLog->Line(i);
                    if (strPart.empty() ? str.empty() : str.find(strPart) != std::string::npos)
                        return int(i);
                }
                return -1;
            };
            for (int i = 0; i < 1025; ++i)
                pLog->AppendLine(("line " + std::to_string(i) + "\r").c_str());
            EXPECT_EQ(pLog->LineCount(), 1024u);
            EXPECT_EQ(newest("line 0"), -1) << "the first line went";
            EXPECT_GE(newest("line 1024"), 0);
            pLog->AppendLine("\r");
            EXPECT_GT(newest(""), newest("line 1024")) << "an empty line is kept";
            pLog->AppendLine("GET https://u:hunter2@host/x?token=abc123&a=1\r");
            EXPECT_GE(newest("host/x"), 0);
            int nGet = std::max(newest("host/x"), 0);
            EXPECT_EQ(pLog->Line(size_t(nGet)).find("hunter2"), std::string::npos) << pLog->Line(size_t(nGet));
            EXPECT_EQ(pLog->Line(size_t(nGet)).find("abc123"), std::string::npos) << pLog->Line(size_t(nGet));
            pLog->SetVisible(1);
            EXPECT_GT(pLog->m_nScrollY, 0) << "shown at the newest lines";
            return true;
        },
        [&](ScriptHost*) {
            if (pLog == nullptr)
                return true;
            if (pLog->DrawnLines() == 0)
                return false;
            EXPECT_LT(pLog->DrawnLines(), pLog->GetHeight() / 20 + 1) << "only the lines that show";
            // Four writers while the frames draw.
            for (int t = 0; t < 4; ++t) {
                ++nWriting;
                lstWriters.emplace_back([&, t] {
                    for (int i = 0; i < 3000; ++i)
                        pLog->AppendLine(("writer " + std::to_string(t) + " " + std::to_string(i) + "\r").c_str());
                    --nWriting;
                });
            }
            return true;
        },
        [&](ScriptHost*) { return nWriting == 0; },
        [&](ScriptHost*) { return pLog == nullptr || pLog->DrawnLines() > 0; },
    });
    host.SetResource(kResource);
    ASSERT_EQ(host.Run(nullptr), 0);
    for (std::thread& t : lstWriters)
        t.join();
    EXPECT_TRUE(host.Finished()) << "stopped at step " << host.StepReached();
}
