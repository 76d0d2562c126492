// The edit box and the check box, driven through the main view's input
// dispatch; without a font every character is one text height wide.
#include "foundation/BVUtilFile.h"
#include "gui/widgets/input/CViewCheck.h"
#include "gui/widgets/input/CViewEdit.h"
#include "tests/gui/InputKit.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace guikit;

namespace {

// A page with one edit box 100 x 20 at (10, 10), text height 16.
CViewEdit* EditPage(InputRoot& root, const std::string& strExtra = "")
{
    CViewBase* pPage = root.Page(R"({"page":{"viewRect":"0,0,1000,600",
        "viewEditName":{"viewRect":"10,10,100,20","textHeight":"16")" + strExtra + R"(},
        "viewEditOther":{"viewRect":"10,100,100,20","textHeight":"16"}}})");
    return dynamic_cast<CViewEdit*>(pPage->FindView("viewEditName"));
}

std::string Pasteboard()
{
    char sz[CViewEdit::kTextBuffer];
    GetPasteboardText(sz, sizeof(sz));
    return sz;
}

}  // namespace

TEST(EditWidget, SetTextLimitsAndGetText)
{
    InputRoot root;
    CViewEdit* e = EditPage(root);
    ASSERT_NE(e, nullptr);
    struct Case
    {
        std::string strText;
        int32_t nResult;
        int32_t nLength;
    } cases[] = {
        {std::string(1024, 'a'), 0, 1024},
        {std::string(1025, 'b'), BV_ERR_OVERFLOW, 1024},  // refused: the text stays
        {"\xe4\xb8\xad\xe6\x96\x87" "ab", 0, 4},
        {"", BV_ERR_FAILED, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(e->SetText(c.strText.c_str()), c.nResult) << c.strText.size();
        EXPECT_EQ(e->Length(), c.nLength) << c.strText.size();
        EXPECT_EQ(e->m_nCaret, c.nLength);
    }
    EXPECT_EQ(e->SetText(nullptr), BV_ERR_OVERFLOW);
    e->SetText("\xe4\xb8\xad\xe6\x96\x87" "ab");
    EXPECT_EQ(e->GetText(), "\xe4\xb8\xad\xe6\x96\x87" "ab");
    EXPECT_EQ(e->m_strText, "\xe4\xb8\xad\xe6\x96\x87" "ab");
    // A text set while the box was scrolled keeps the first visible character inside it.
    e->SetText("abcdefghij");
    e->m_nFirst = 8;
    e->SetText("xy");
    EXPECT_EQ(e->m_nFirst, 1);
    EXPECT_LE(e->m_nFirst + e->m_nCaret, e->Length());
}

TEST(EditWidget, TypingScrollsOncePastTheWidthAndOnlyWhileFocused)
{
    InputRoot root;
    CViewEdit* e = EditPage(root, R"(,"textTips":"Search")");
    root.Type("abc");
    EXPECT_EQ(e->Length(), 0) << "an unfocused box takes no characters";
    // The placeholder shows only while empty and unfocused.
    EXPECT_EQ(Count(root.Frame(), "text Search 14"), 1);
    root.Click(20, 15);
    ASSERT_TRUE(e->IsFocused());
    EXPECT_EQ(Count(root.Frame(), "text Search"), 0);
    EXPECT_EQ(root.inst->m_pActiveEdit, e);
    // 16 px a character in a 100 px box: 100 - 1.5 x 16 = 76 px before the caret.
    root.Type("abcde");
    EXPECT_EQ(e->m_nFirst, 0);
    EXPECT_EQ(e->m_nCaret, 5);
    root.Type("f");  // the 80 px before it exceed 76
    EXPECT_EQ(e->m_nFirst, 1);
    EXPECT_EQ(e->m_nCaret, 5);
    EXPECT_EQ(e->GetText(), "abcdef");
    root.Char(9);  // control characters are ignored
    EXPECT_EQ(e->GetText(), "abcdef");
    // Drawing shows the visible text only.
    std::vector<std::string> calls = root.Frame();
    EXPECT_EQ(Count(calls, "text bcdef 16"), 1);
    // A hidden or disabled box changes nothing.
    e->SetEnabled(0);
    root.Type("x");
    root.Key(BV_VK_BACK);
    e->SetEnabled(1);
    e->SetVisible(0);
    EXPECT_EQ(root.inst->m_pActiveEdit, nullptr);
    root.Type("y");
    EXPECT_EQ(e->GetText(), "abcdef");
}

TEST(EditWidget, CaretKeysAndDeletion)
{
    InputRoot root;
    CViewEdit* e = EditPage(root);
    e->SetText("abcdefghij");  // 160 px in a 100 px box
    e->SetFocus(1);
    root.Key(BV_VK_HOME);
    EXPECT_EQ(e->m_nCaret, 0);
    root.Key(BV_VK_BACK);  // at caret 0 nothing goes
    EXPECT_EQ(e->GetText(), "abcdefghij");
    root.Key(BV_VK_DELETE);
    EXPECT_EQ(e->GetText(), "bcdefghij");
    root.Key(BV_VK_END);
    // Leading positions p with 144 - p >= 100: 0, 16, 32 -> three characters scrolled off.
    EXPECT_EQ(e->m_nFirst, 3);
    EXPECT_EQ(e->m_nCaret, 6);
    root.Key(BV_VK_BACK);
    EXPECT_EQ(e->GetText(), "bcdefghi");
    EXPECT_EQ(e->m_nCaret, 5);
    for (int i = 0; i < 7; ++i)
        root.Key(BV_VK_LEFT);
    // Five steps reach caret 0; the next two scroll back to the start.
    EXPECT_EQ(e->m_nCaret, 0);
    EXPECT_EQ(e->m_nFirst, 1);
    root.Key(BV_VK_LEFT);
    root.Key(BV_VK_LEFT);
    EXPECT_EQ(e->m_nFirst, 0);
    // Right moves one character at a time, also where the text scrolls under the caret.
    std::vector<int32_t> lstPlace;
    for (int i = 0; i < 8; ++i) {
        root.Key(BV_VK_RIGHT);
        lstPlace.push_back(e->m_nFirst + e->m_nCaret);
    }
    EXPECT_EQ(lstPlace, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_GT(e->m_nFirst, 0);
    // Enter reports the change with code 1.
    root.Key(BV_VK_ENTER);
    EXPECT_EQ(root.main->m_lstCmd.back(), "BVID_EDT_CHANGED:1");
}

TEST(EditWidget, DragSelectsDoubleClickSelectsAllAndReleaseOutsideEndsEditing)
{
    InputRoot root;
    CViewEdit* e = EditPage(root);
    e->SetText("abcdef");
    // Press at 10 + 20, drag to 10 + 60: positions 32 and 64 are the first at or right of 20 and 60.
    root.Mouse(BV_MOUSE_LDOWN, 30, 15);
    root.Mouse(BV_MOUSE_MOVE, 70, 15);
    EXPECT_EQ(e->m_nSelStart, 2);
    EXPECT_EQ(e->m_nSelEnd, 4);
    std::vector<std::string> calls = root.Frame();
    EXPECT_EQ(Count(calls, "fill 42,10,74,30"), 1) << "the selection band";
    root.clock.Add(1000);
    root.Mouse(BV_MOUSE_LUP, 70, 15);
    EXPECT_TRUE(e->IsFocused());
    // Positions 0, 16, 32, 48 lie left of 60.
    EXPECT_EQ(e->m_nCaret, 4);
    // Two releases within 300 ms: everything is selected, Backspace empties the box.
    root.clock.Add(100);
    root.Click(20, 15);
    EXPECT_EQ(e->m_nSelStart, 0);
    EXPECT_EQ(e->m_nSelEnd, 6);
    EXPECT_EQ(e->m_nCaret, 6);
    root.Key(BV_VK_BACK);
    EXPECT_EQ(e->GetText(), "");
    // A release elsewhere takes the focus away and reports the change with code 0.
    root.clock.Add(1000);
    root.Click(500, 500);
    EXPECT_FALSE(e->IsFocused());
    EXPECT_EQ(root.inst->m_pActiveEdit, nullptr);
    EXPECT_EQ(root.main->m_lstCmd.back(), "BVID_EDT_CHANGED:0");
}

TEST(EditWidget, FocusMovesBetweenBoxesAndTheCaretBlinks)
{
    InputRoot root;
    CViewEdit* a = EditPage(root);
    auto* b = static_cast<CViewEdit*>(root.main->FindView("viewEditOther"));
    a->SetFocus(1);
    b->SetFocus(1);
    EXPECT_EQ(root.inst->m_pActiveEdit, b);
    EXPECT_EQ(a->m_bFocus, 0);
    EXPECT_EQ(root.inst->m_pFocusView, b);
    // Caret: 30 draws off, then 30 on, at left + 4 + the caret's place.
    b->SetText("ab");
    int nLines = 0;
    for (int i = 0; i < 60; ++i)
        nLines += Count(root.Frame(), "line 46,101,46,119");
    EXPECT_EQ(nLines, 30);
    // Another view took the context's focus: clicking the still active box gets it back.
    root.inst->SetFocusView(a);
    EXPECT_FALSE(b->IsFocused());
    root.Click(100, 110);
    EXPECT_EQ(root.inst->m_pFocusView, b);
    root.Type("c");
    EXPECT_EQ(b->GetText(), "abc");
    // A deleted active box leaves the context.
    root.main->FindView("page")->DeleteChild(b);
    EXPECT_EQ(root.inst->m_pActiveEdit, nullptr);
}

TEST(EditWidget, CopyAndPasteThroughThePasteboard)
{
    InputRoot root;
    CViewEdit* e = EditPage(root);
    e->SetText("abcdefgh");
    e->SetFocus(1);
    SetPasteboardText("before");
    root.Ctrl(67);  // no selection: nothing copied
    EXPECT_EQ(Pasteboard(), "before");
    e->m_nSelStart = 2;
    e->m_nSelEnd = 5;
    root.Ctrl(67);
    EXPECT_EQ(Pasteboard(), "cde");
    root.Key(67);  // C without Control is no copy
    SetPasteboardText("pasted");
    root.Ctrl(86);
    EXPECT_EQ(e->GetText(), "pasted");
    EXPECT_EQ(e->m_nCaret, 6);
    // An over-long paste leaves the text, the caret still goes to the end.
    SetPasteboardText(std::string(2000, 'z').c_str());
    e->m_nCaret = 0;
    root.Ctrl(86);
    EXPECT_EQ(e->GetText(), "pasted");
    EXPECT_EQ(e->m_nCaret, 6);
    // The menu commands do the same.
    e->m_nSelStart = 0;
    e->m_nSelEnd = 3;
    EXPECT_EQ(e->SendToSelf("BVID_MENU_DELETE", 0, nullptr, nullptr), 0);
    EXPECT_EQ(e->GetText(), "ted");
    SetPasteboardText("");
}

TEST(CheckWidget, ClickAndKeyCodesAndIcons)
{
    InputRoot root;
    CViewBase* pPage = root.Page(R"({"page":{"viewRect":"0,0,1000,600",
        "viewCheckLoop":{"viewRect":"10,10,200,30","viewID":"BVID_CHK_LOOP"},
        "viewCheckOn":{"viewRect":"10,50,200,30","checkOn":"1","svgResOn":"myOn","svgResOff":"myOff"}}})");
    auto* c = dynamic_cast<CViewCheck*>(pPage->FindView("viewCheckLoop"));
    ASSERT_NE(c, nullptr);
    root.Click(50, 20);
    root.Click(50, 20);
    root.Key(BV_VK_SPACE);  // not focused yet
    c->SetFocus(1);
    root.Key(BV_VK_SPACE);
    root.Key(BV_VK_ENTER);
    EXPECT_EQ(root.main->m_lstCmd,
              (std::vector<std::string>{"BVID_CHK_LOOP:1", "BVID_CHK_LOOP:0", "BVID_CHK_LOOP:0", "BVID_CHK_LOOP:0"}));
    EXPECT_EQ(c->m_bOn, 0);
    // The icon spans right - 40 to right - 8 over the view's height.
    std::vector<std::string> calls = root.Frame();
    EXPECT_EQ(Count(calls, "image viewSetting_checkOff 170,10,202,40"), 1);
    EXPECT_EQ(Count(calls, "image myOn 170,50,202,80"), 1);
    // A disabled or hidden check box ignores clicks and keys.
    root.main->m_lstCmd.clear();
    c->SetEnabled(0);
    root.Click(50, 20);
    root.Key(BV_VK_SPACE);
    c->SetEnabled(1);
    c->SetVisible(0);
    root.Click(50, 20);
    root.Key(BV_VK_SPACE);
    EXPECT_EQ(c->m_bOn, 0);
    EXPECT_TRUE(root.main->m_lstCmd.empty());
}

TEST(CheckWidget, ExternalIconWithoutIdRegistersNothing)
{
    InputRoot root;
    testkit::WriteFile(root.env.Docs() + "good.svg", R"(<svg id="x" xmlns="http://www.w3.org/2000/svg"/>)");
    testkit::WriteFile(root.env.Docs() + "bad.svg", R"(<svg xmlns="http://www.w3.org/2000/svg"/>)");
    root.Page(R"({"page":{"viewRect":"0,0,1000,600",
        "viewCheckA":{"viewRect":"10,10,200,30","iconName":"./good.svg"},
        "viewCheckB":{"viewRect":"10,50,200,30","iconName":"./bad.svg"},
        "viewCheckC":{"viewRect":"10,90,200,30","iconName":"./../outside.svg"}}})");
    ASSERT_NE(root.draw->FindIconText("./good.svg"), nullptr);
    EXPECT_NE(root.draw->FindIconText("./good.svg")->find(R"(id="./good.svg")"), std::string::npos);
    EXPECT_EQ(root.draw->FindIconText("./bad.svg"), nullptr);
    EXPECT_EQ(root.draw->FindIconText("./../outside.svg"), nullptr);
}

namespace {

// The pasteboard hooks over GLFW's clipboard, as the window host registers them.
int GlfwSet(const char* szText)
{
    glfwSetClipboardString(glfwGetCurrentContext(), szText);
    return 0;
}
int GlfwGet(char* pBuf, int nSize)
{
    const char* sz = glfwGetClipboardString(glfwGetCurrentContext());
    if (sz == nullptr)
        return 0;
    int n = (int)std::min(std::strlen(sz), (size_t)nSize - 1);
    std::memcpy(pBuf, sz, (size_t)n);
    pBuf[n] = 0;
    return n;
}
const BVPasteboardHooks kGlfwHooks{&GlfwSet, &GlfwGet};

// xclip with its arguments; stdin and stdout from and to the given files.
pid_t SpawnXclip(std::vector<std::string> lstArgs, const std::string& strIn, const std::string& strOut)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!strIn.empty())
        posix_spawn_file_actions_addopen(&fa, 0, strIn.c_str(), O_RDONLY, 0);
    if (!strOut.empty())
        posix_spawn_file_actions_addopen(&fa, 1, strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    lstArgs.insert(lstArgs.begin(), "xclip");
    std::vector<char*> argv;
    for (std::string& s : lstArgs)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xclip", &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

}  // namespace

TEST(EditWidget, CopyAndPasteRoundTripThroughTheX11Clipboard)
{
    REQUIRE_DISPLAY();
    if (testkit::Run("command -v xclip >/dev/null") != 0)
        GTEST_SKIP() << "xclip is not installed";
    DrawEnv env(400, 200);
    ASSERT_TRUE(env.Ok()) << "no GL 3.3 core context";
    GlPage page(env);
    auto* e = page.Add(new CViewEdit(page.inst), R"({"viewEditClip":{"viewRect":"10,10,300,30"}})");
    SetPasteboardHooks(&kGlfwHooks);
    testkit::TempDir dir;

    // Ctrl+C: another X client reads what the box copied.
    e->SetText("copy \xe4\xb8\xad me");
    e->SetFocus(1);
    e->m_nSelStart = 5;
    e->m_nSelEnd = 6;
    page.inst->m_pMssg->m_bCtrlHeld = 1;
    page.inst->m_pMssg->AddKeyEvent(BV_KEY_UP, 67, 0);
    page.main->DispatchInput(1, 0);
    pid_t pidOut = SpawnXclip({"-o", "-selection", "clipboard"}, "", dir.File("out.txt"));
    ASSERT_GT(pidOut, 0);
    int nStatus = -1;
    // The window serves the selection while xclip asks for it.
    EXPECT_TRUE(WaitFor([&] {
        glfwPollEvents();
        return waitpid(pidOut, &nStatus, WNOHANG) == pidOut;
    }));
    EXPECT_EQ(testkit::ReadFile(dir.File("out.txt")), "\xe4\xb8\xad");

    // Ctrl+V: xclip owns the clipboard, the box pastes its text.
    testkit::WriteFile(dir.File("in.txt"), "from xclip");
    pid_t pidIn = SpawnXclip({"-quiet", "-selection", "clipboard", "-i"}, dir.File("in.txt"), "");
    ASSERT_GT(pidIn, 0);
    EXPECT_TRUE(WaitFor([&] {
        page.inst->m_pMssg->AddKeyEvent(BV_KEY_UP, 86, 0);
        page.main->DispatchInput(1, 0);
        return e->GetText() == "from xclip";
    }));
    page.inst->m_pMssg->m_bCtrlHeld = 0;
    kill(pidIn, SIGTERM);
    waitpid(pidIn, &nStatus, 0);
    SetPasteboardHooks(nullptr);
}

TEST(EditWidget, EditAndCheckBoxesDrawUnderXvfb)
{
    DrawEnv env(420, 160);
    REQUIRE_GL_CONTEXT(env);
    GlPage page(env);
    page.Background();
    auto* e = page.Add(new CViewEdit(page.inst), R"({"viewEditA":{"viewRect":"10,10,300,30","textHeight":"16"}})");
    page.Add(new CViewEdit(page.inst),
             R"({"viewEditB":{"viewRect":"10,50,300,30","textHeight":"16","textTips":"Type a name"}})");
    page.Add(new CViewCheck(page.inst), R"({"viewCheckA":{"viewRect":"10,100,200,40","checkOn":"1"}})");
    page.Add(new CViewCheck(page.inst), R"({"viewCheckB":{"viewRect":"210,100,200,40"}})");
    e->SetText("Selected text here");
    e->SetFocus(1);
    e->m_nSelStart = 0;
    e->m_nSelEnd = 8;
    e->m_nBlink = CViewEdit::kBlinkDraws;  // the caret's visible phase
    page.Frame();
    env.Dump("input_edit_check");
    const BVColor* pal = page.inst->m_pStyle->m_clrEntry;
    EXPECT_TRUE(page.Is(305, 35, pal[CViewStyle::kEditFill])) << "edit fill right of the text";
    EXPECT_TRUE(page.Is(13, 13, BVColor{0.3f, 0.3f, 0.6f, 1.0f})) << "selection band";
    bool bBorder = false;  // the top edge, right of the selection
    for (int y = 9; y <= 12; ++y)
        bBorder = bBorder || page.Is(200, y, pal[CViewStyle::kEditBorder]);
    EXPECT_TRUE(bBorder);
    // Ink of the placeholder, and of both check icons (not the page colour).
    bool bTips = false, bOn = false, bOff = false;
    const BVColor back{0.1f, 0.1f, 0.1f, 1.0f};
    for (int x = 60; x < 260; ++x)
        bTips = bTips || !page.Is(x, 65, pal[CViewStyle::kEditFill]);
    for (int x = 162; x < 202; ++x)
        for (int y = 100; y < 140; ++y) {
            bOn = bOn || !page.Is(x, y, back);
            bOff = bOff || !page.Is(x + 200, y, back);
        }
    EXPECT_TRUE(bTips);
    EXPECT_TRUE(bOn);
    EXPECT_TRUE(bOff);
}
