// The open dialog through the real zenity, the program's default dialog
// command, on a private X server and answered with xdotool: a typed path comes
// back as the chosen file; Escape gives no files.
#include "tests/app/HostKit.h"

#include "app/window/CViewLinux.h"
#include "tests/gui/GuiTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

using hostkit::ScriptHost;
using hostkit::Xdo;

namespace {

const char* const kResource =
    R"({"viewMain":{"colorFill":"0.1,0.1,0.12,1"},"viewDavaDown":{"viewWidth":"1","viewHeight":"1"},)"
    R"("viewDavaHome":{"viewLeft":"0","viewTop":"0","viewWidth":"1","viewHeight":"1"}})";

// The dialog's window on the private display, focused for the keys that follow.
const std::string kDialog = "search --onlyvisible --class zenity windowfocus --sync ";

// Environment values for the dialog program, restored afterwards: no session
// bus (GTK would try to start one) and settings kept in memory.
class DialogEnv
{
public:
    DialogEnv()
    {
        Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/olvar-test-bus", false);
        Set("GSETTINGS_BACKEND", "memory", true);
        Set("NO_AT_BRIDGE", "1", true);
    }
    ~DialogEnv()
    {
        for (auto& [name, old] : m_saved) {
            if (old.first)
                setenv(name.c_str(), old.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    void Set(const char* szName, const char* szValue, bool bOverwrite)
    {
        const char* szOld = getenv(szName);
        m_saved[szName] = {szOld != nullptr, szOld != nullptr ? szOld : ""};
        setenv(szName, szValue, bOverwrite ? 1 : 0);
    }
    std::map<std::string, std::pair<bool, std::string>> m_saved;
};

std::string Quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Types the path into the dialog's location entry until the entry holds it
// (read back through the clipboard, since keys sent before the dialog is ready
// are lost), then presses Return until the dialog is gone: the first Return may
// only take the entry's completion. Gives up by closing the dialog.
bool AnswerWithPath(const std::string& strPath, const std::string& strScratch, const std::atomic<bool>& bDone)
{
    if (Xdo("search --sync --onlyvisible --class zenity") != 0)
        return false;
    bool bTyped = false;
    bool bAnswered = testkit::WaitFor(
        [&] {
            if (bDone)
                return true;
            if (!bTyped) {
                testkit::Run("printf none | xclip -selection clipboard -i");
                Xdo(kDialog + "key ctrl+l ctrl+a type " + Quoted(strPath));
                Xdo(kDialog + "key ctrl+a ctrl+c");
                testkit::Run("timeout 5 xclip -o -selection clipboard > " + Quoted(strScratch) + " 2>/dev/null");
                bTyped = testkit::ReadFile(strScratch) == strPath;
            }
            if (bTyped)
                Xdo(kDialog + "key Return");
            return bool(bDone);
        },
        60000);
    if (!bAnswered)
        Xdo("search --class zenity windowkill");
    return bAnswered;
}

bool AnswerWithEscape(const std::atomic<bool>& bDone)
{
    if (Xdo("search --sync --onlyvisible --class zenity") != 0)
        return false;
    bool bAnswered = testkit::WaitFor(
        [&] {
            if (!bDone)
                Xdo(kDialog + "key Escape");
            return bool(bDone);
        },
        60000);
    if (!bAnswered)
        Xdo("search --class zenity windowkill");
    return bAnswered;
}

}  // namespace

TEST(DialogProgram, ZenityReturnsTheTypedFileAndEscapeGivesNone)
{
    if (testkit::Run("command -v zenity >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "zenity is not installed";
    hostkit::PrivateDisplay display(false);
    ASSERT_TRUE(display.Ok());
    guikit::InstEnv env;
    env.PointAt("http://127.0.0.1:" + std::to_string(guikit::ClosedPort()));
    env.Set(CViewLinux::kDialogKey, CViewLinux::kDialogDefault);
    DialogEnv dialogEnv;
    testkit::TempDir dir;
    const std::string strFile = dir.File("chosen clip.mp4");
    testkit::WriteFile(strFile, "not really a clip");
    hostkit::RegisterRecPage();

    std::string strPath, strCancelPath = "unchanged";
    std::vector<std::string> lstChosen, lstCancelled;
    bool bTyped = false, bEscaped = false;
    auto open = [](ScriptHost* p, std::string* pPath, std::vector<std::string>* pList, std::atomic<bool>* pDone) {
        p->OpenFileDialog(0, pPath, pList);
        *pDone = true;
    };
    ScriptHost host({
        [&](ScriptHost* p) {
            if (!p->PagesCreated() || hostkit::LastRecPage() == nullptr)
                return false;
            std::atomic<bool> bDone{false};
            std::thread answer([&] { bTyped = AnswerWithPath(strFile, dir.File("entry.txt"), bDone); });
            open(p, &strPath, &lstChosen, &bDone);
            answer.join();
            return true;
        },
        [&](ScriptHost* p) {
            std::atomic<bool> bDone{false};
            std::thread answer([&] { bEscaped = AnswerWithEscape(bDone); });
            open(p, &strCancelPath, &lstCancelled, &bDone);
            answer.join();
            return true;
        },
    });
    host.SetResource(kResource);
    ASSERT_EQ(host.Run(nullptr), 0);
    EXPECT_TRUE(host.Finished()) << "stopped at step " << host.StepReached();
    EXPECT_TRUE(bTyped) << "the dialog took the typed path";
    EXPECT_EQ(lstChosen, std::vector<std::string>{strFile});
    EXPECT_EQ(strPath, strFile);
    EXPECT_TRUE(bEscaped) << "the dialog was up and closed by Escape";
    EXPECT_TRUE(lstCancelled.empty());
    EXPECT_EQ(strCancelPath, "unchanged");
}
