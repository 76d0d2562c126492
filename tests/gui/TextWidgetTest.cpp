#include "foundation/BVUtilFile.h"
#include "gui/widgets/CViewText.h"
#include "tests/gui/WidgetKit.h"
#include "tests/kit/TestKit.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

using namespace guikit;

namespace {

// Each line ends with a bar, so an empty line still shows and the bars count the lines. The cast
// keeps one byte per code, so only ASCII text compares as written.
std::string Join(const std::vector<std::vector<uint32_t>>& lst)
{
    std::string s;
    for (const auto& line : lst) {
        for (uint32_t c : line)
            s += (char)c;
        s += '|';
    }
    return s;
}

}  // namespace

// The tests' drawing layer has no font: each character is as wide as the text height, 16 px.
TEST(TextWidget, WrapsAtTheWidthAndAtBackslashN)
{
    WidgetRoot root;
    // At width 188, j (i = 9) gives 12 + 10 * 16 = 172 and stays; k (i = 10) gives 12 + 11 * 16 =
    // 188 and starts the next line.
    CViewText* t = root.Add(new CViewText(root.inst),
                            R"({"viewTextA":{"viewRect":"0,0,188,30","multiLine":"1","textName":"abcdefghijklmn\nxy"}})");
    // lh/2 = 12: a break before i when 12 - p0 + pos(i+1) >= 188, i.e. lines of 10 characters.
    EXPECT_EQ(Join(t->WrapLines(188, 0, 0)), "abcdefghij|klmn|xy|");
    // The height follows the content: 3 lines + 1, 24 px each.
    EXPECT_EQ(t->GetHeight(), 4 * 24);
    // A last character that ends exactly at the width still ends its line.
    t->SetText("abcdefghi");
    // The width is 156, and the last i gives 12 + 9 * 16 = 156 as well, which elsewhere in a line
    // would cause a break before it.
    EXPECT_EQ(Join(t->WrapLines(12 + 9 * 16, 0, 0)), "abcdefghi|");
}

TEST(TextWidget, SameTextKeepsTheLineCache)
{
    WidgetRoot root;
    CViewText* t = root.Add(new CViewText(root.inst),
                            R"({"viewTextA":{"viewRect":"0,0,200,30","multiLine":"1","textName":"one two three"}})");
    root.Frame();
    // Without a filled cache here, the check for an empty one after the new text would prove
    // nothing.
    ASSERT_FALSE(t->m_lstLines.empty());
    t->SetText("one two three");
    EXPECT_FALSE(t->m_lstLines.empty());
    t->SetText("other");
    EXPECT_TRUE(t->m_lstLines.empty());
}

TEST(TextWidget, FitsItsWidthOnceAndPushesItsNeighbours)
{
    WidgetRoot root;
    CViewBase* pPage = root.Page(R"({"page":{"viewRect":"0,0,1000,100",
        "viewTextFit":{"viewLeft":"1.1","viewTop":"0","viewWidth":"50","viewHeight":"20","textName":"abcd"},
        "viewTextNext":{"viewRect":"200,0,40,20","viewAtLeft":"viewTextFit","textName":"n"}}})");
    auto* pFit = static_cast<CViewText*>(pPage->FindView("viewTextFit"));
    CViewBase* pNext = pPage->FindView("viewTextNext");
    ASSERT_NE(pFit, nullptr);
    ASSERT_NE(pNext, nullptr);
    const int32_t nLeft = pFit->m_rcView.left;
    root.Frame();
    // 4 characters of 16 px plus the view space of 4.
    EXPECT_EQ(pFit->m_rcView.right, nLeft + 64 + 4);
    // The neighbour's left edge comes from viewAtLeft, not from the 200 in its viewRect; it moves
    // as a whole and keeps its width.
    EXPECT_EQ(pNext->m_rcView.left, pFit->m_rcView.right + 4);
    EXPECT_EQ(pNext->GetWidth(), 40);
    EXPECT_EQ(pFit->m_bFit, 0);
}

TEST(TextWidget, ScrollingPageDrawsColumnCellsAndScrolls)
{
    WidgetRoot root(400, 300);
    CViewBase* pPage = root.Page(R"({"page":{"viewRect":"0,0,400,100",
        "viewTextServices":{"viewLeft":"0","viewTop":"0","viewWidth":"1","multiLine":"1","textFormat":"30,,40,30",
          "textName":"a|b|c\nl1\nl2\nl3\nl4\nl5\nl6"}}})");
    auto* t = static_cast<CViewText*>(pPage->FindView("viewTextServices"));
    ASSERT_NE(t, nullptr);
    // The empty field between the two commas of "30,,40,30" adds no column.
    EXPECT_EQ(t->m_lstColumns, (std::vector<int32_t>{30, 40, 30}));
    EXPECT_EQ(t->GetHeight(), 100);  // the parent's full height
    EXPECT_EQ(t->m_nContentHeight, 8 * 24);
    std::vector<std::string> calls = root.Frame();
    // Three centred cells of 30 %, 40 % and 30 % of 400 px.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "text a 16 0,0,120,24"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "text b 16 120,0,280,24"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "text c 16 280,0,400,24"), calls.end());
    // Only the lines that fit: 4 of 24 px in 100.
    EXPECT_EQ(Count(calls, "text "), 3 + 3);
    // A drag up by 50 px scrolls by whole lines when drawn.
    root.Mouse(BV_MOUSE_LDOWN, 100, 80);
    root.Mouse(BV_MOUSE_MOVE, 100, 30);
    // The offset is kept in pixels, 80 - 30 = 50, and is not rounded to a line; only drawing
    // rounds it.
    EXPECT_EQ(t->m_nScrollY, 50);
    root.Mouse(BV_MOUSE_LUP, 100, 30);
    calls = root.Frame();
    // 50 / 24 gives 2 whole lines skipped, the a|b|c line and l1, so l2 is drawn at the top in the
    // first column.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "text l2 16 0,0,120,24"), calls.end());
    // Scrolling stops at the end of the content.
    for (int i = 0; i < 20; ++i) {
        root.inst->m_pMssg->AddMouseEvent(BV_MOUSE_WHEEL, 100, 50, 0, -20);
        root.main->DispatchInput(0, 0);
    }
    // The limit is 192 - 100 = 92, which again is no multiple of the line height.
    EXPECT_EQ(t->m_nScrollY, 8 * 24 - 100);
}

struct TextSite
{
    TextSite()
    {
        // The binary body needs its explicit length of 5: it starts with a zero byte, where a
        // plain C string would end.
        srv.Http().Get(R"(/res/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            ++nHits;
            std::string strName = req.matches[1];
            if (strName == "docs/terms.txt")
                res.set_content("line one\r\nline two\r\n", "text/plain");
            else if (strName == "bin.txt")
                res.set_content(std::string("\x00\x01\x02zz", 5), "application/octet-stream");
            else if (strName == "../up.txt")
                res.set_content("climbed", "text/plain");
            else
                res.status = 404;
        });
        // "/res/../up.txt" folds to this path. Both routes give the same answer, so the test does
        // not depend on whether the dots are resolved before the request is matched.
        srv.Http().Get("/up.txt", [this](const httplib::Request&, httplib::Response& res) {
            ++nHits;
            res.set_content("climbed", "text/plain");
        });
        srv.Start();
    }
    testkit::LoopbackServer srv;
    // Atomic because httplib runs the handlers on its own threads while the test reads the count.
    std::atomic<int> nHits{0};
};

TEST(TextWidget, TextFileIsFetchedOnceAndThenReadLocally)
{
    TextSite site;
    WidgetRoot root;
    root.inst->m_strViewBase = site.srv.Url("/res/");
    const char* kNode = R"({"viewTextTerms":{"viewRect":"0,0,400,30","multiLine":"1","textFile":"docs/terms.txt"}})";
    CViewText* t = root.Add(new CViewText(root.inst), kNode);
    root.Frame();
    // The file's line ends become a backslash and an n, the two characters that wrapping breaks
    // at. The last one adds no empty line.
    EXPECT_EQ(t->GetText(), "line one\\nline two\\n");  // no carriage returns
    EXPECT_EQ(site.nHits.load(), 1);
    EXPECT_TRUE(FileExists((root.inst->m_strDocFolder + "docs/terms.txt").c_str()));
    EXPECT_EQ(Join(t->m_lstLines), "line one|line two|");
    // A new view reads the local copy.
    CViewText* t2 = root.Add(new CViewText(root.inst), kNode);
    root.Frame();
    EXPECT_EQ(t2->GetText(), t->GetText());
    // The second frame has both views in the tree, so an unchanged count also shows that the first
    // does not fetch again.
    EXPECT_EQ(site.nHits.load(), 1);
}

TEST(TextWidget, TextFileNamesThatLeaveTheDocumentsAreNotStored)
{
    TextSite site;
    WidgetRoot root;
    root.inst->m_strViewBase = site.srv.Url("/res/");
    // Capturing starts before the views exist, so messages from their creation count as well as
    // those from the frame.
    LogCapture log;
    CViewText* pUp = root.Add(new CViewText(root.inst),
                              R"({"viewTextUp":{"viewRect":"0,0,400,30","textFile":"../up.txt"}})");
    CViewText* pAbs = root.Add(new CViewText(root.inst),
                               R"({"viewTextAbs":{"viewRect":"0,40,400,30","textFile":"/etc/hostname"}})");
    CViewText* pBin = root.Add(new CViewText(root.inst),
                               R"({"viewTextBin":{"viewRect":"0,80,400,30","textFile":"bin.txt"}})");
    CViewText* pGone = root.Add(new CViewText(root.inst),
                                R"({"viewTextGone":{"viewRect":"0,120,400,30","textFile":"gone.txt"}})");
    root.Frame();
    EXPECT_EQ(pUp->GetText(), "climbed");  // still shown from the site
    EXPECT_FALSE(FileExists((root.inst->m_strDocFolder + "../up.txt").c_str()));
    EXPECT_EQ(pAbs->GetText(), "");
    EXPECT_EQ(pBin->GetText(), "");  // binary: nothing shown, logged
    // A stored copy would be read by the next view instead of asking the site.
    EXPECT_FALSE(FileExists((root.inst->m_strDocFolder + "bin.txt").c_str()));
    EXPECT_TRUE(log.Has("not a text file"));
    EXPECT_EQ(pGone->GetText(), "");  // not on the site: nothing shown, logged
    EXPECT_TRUE(log.Has("can't read the text file gone.txt"));
    EXPECT_TRUE(log.Has("refuses the text file /etc/hostname"));
}
