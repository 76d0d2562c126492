// The list family through the factory and the main view's input: columns
// and row heights from JSON, whole-row scrolling, selection and double
// clicks, and the file list over a folder made for the test.
#include "foundation/BVUtilText.h"
#include "foundation/BVUtilTime.h"
#include "gui/widgets/lists/CViewListFile.h"
#include "tests/gui/InputKit.h"
#include "tests/kit/TestKit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

using namespace guikit;
namespace fs = std::filesystem;

namespace {

// The row area is 50 high with rows of 20, so two rows fit whole and 10 pixels stay over. The
// header's third column names no width or alignment and the row area has only two columns; the
// tests below rely on both.
const char* kListJson = R"({"page":{"viewRect":"0,0,1000,600",
    "viewListA":{"viewRect":"10,10,400,300","colorText":"0.2,0.3,0.4,1","textAlign":"Center|Bottom",
      "viewTile":{"viewRect":"0,0,400,24",
        "column":[{"text":"Name","width":"0.5","textAlign":"Left"},{"text":"Date","width":"0.3"},{"text":"Size"}]},
      "viewItem":{"viewRect":"0,24,400,50","itemHeight":"20","colorBack":"1,0,0,1",
        "column":[{"width":"0.5","textAlign":"Right"},{"width":"0.25"}]}}}})";

// Every row carries three cells, with an empty text for each argument left out, so a row can hold
// more cells than its area has columns.
ListItemRow Row(const std::string& a, const std::string& b = "", const std::string& c = "")
{
    ListItemRow row;
    row.lstCells = {a, b, c};
    return row;
}

}  // namespace

TEST(ListWidget, FactoryBuildsHeaderAboveRowAreaWithInheritedColumns)
{
    WidgetRoot root(1000, 600, 2.0f);
    CViewBase* pPage = root.Page(kListJson);
    auto* pList = dynamic_cast<CViewList*>(pPage->FindView("viewListA"));
    ASSERT_NE(pList, nullptr);
    // "viewListA" must give the plain list; the name "viewListFileX" further down gives the
    // derived file list.
    EXPECT_EQ(dynamic_cast<CViewListFile*>(pList), nullptr);
    ASSERT_NE(pList->m_pTile, nullptr);
    ASSERT_NE(pList->m_pItem, nullptr);
    // The header is the last child, so it takes input before the rows.
    EXPECT_EQ(pList->Children().back(), pList->m_pTile);
    EXPECT_EQ(pList->m_nArcRadius, 0);
    EXPECT_EQ(pList->m_pTile->m_nArcRadius, 0);
    EXPECT_EQ(pList->m_nKind, BV_VIEW_LIST);
    // Cell colours come from the list when the row area sets none.
    EXPECT_FLOAT_EQ(pList->m_pItem->m_clrText.g, 0.3f);

    const std::vector<ListColumn>& tile = pList->m_pTile->m_lstColumn;
    ASSERT_EQ(tile.size(), 3u);
    EXPECT_EQ(tile[0].strTitle, "Name");
    EXPECT_EQ(tile[0].nAlign, 0x41u);  // left, with the list's own vertical bits
    EXPECT_EQ(tile[1].strTitle, "Date");
    EXPECT_FLOAT_EQ(tile[1].fWidth, 0.3f);
    EXPECT_EQ(tile[1].nAlign, 0x41u);  // repeated from the element before
    // The third column gives only a text, so it repeats the width before it. The stored widths
    // then add up to 1.1: they are kept as given, not scaled to fill the row.
    EXPECT_FLOAT_EQ(tile[2].fWidth, 0.3f);
    const std::vector<ListColumn>& item = pList->m_pItem->m_lstColumn;
    ASSERT_EQ(item.size(), 2u);
    // "Right" replaces only the horizontal part of the list's alignment; the vertical bit 0x40 is
    // the same as in the header's 0x41.
    EXPECT_EQ(item[0].nAlign, 0x44u);
    EXPECT_EQ(item[0].strTitle, "");
    EXPECT_EQ(pList->m_pItem->m_nRowHeight, 40);  // 20 at UI scale 2
    EXPECT_FLOAT_EQ(pList->m_pItem->m_clrBack.r, 1.0f);
    EXPECT_FLOAT_EQ(pList->m_pItem->m_clrBack.g, 0.0f);

    // Each list here lacks one of its two parts. The pointer to the absent part stays null, so
    // code that uses m_pTile or m_pItem has to allow for that.
    CViewBase* pPage2 = root.Page(R"({"page2":{"viewRect":"0,0,1000,600",
        "viewListFileX":{"viewRect":"0,0,300,200","viewItem":{"viewRect":"0,0,300,200"}},
        "viewListBare":{"viewRect":"0,200,300,200","viewTile":{"viewRect":"0,0,300,20"}}}})");
    auto* pFile = dynamic_cast<CViewListFile*>(pPage2->FindView("viewListFileX"));
    ASSERT_NE(pFile, nullptr);
    EXPECT_EQ(pFile->m_pTile, nullptr);
    ASSERT_NE(pFile->m_pItem, nullptr);
    EXPECT_EQ(pFile->m_pItem->m_nRowHeight, 40);  // the default 20, scaled
    auto* pBare = dynamic_cast<CViewList*>(pPage2->FindView("viewListBare"));
    ASSERT_NE(pBare, nullptr);
    EXPECT_EQ(pBare->m_pItem, nullptr);
    EXPECT_NE(pBare->m_pTile, nullptr);
}

TEST(ListWidget, RowsScrollInWholeRowsAndOnlyWholeRowsDraw)
{
    WidgetRoot root;
    CViewBase* pPage = root.Page(kListJson);
    auto* pList = static_cast<CViewList*>(pPage->FindView("viewListA"));
    CViewListItem* pItem = pList->m_pItem;
    for (int i = 0; i < 6; ++i)
        pItem->m_lstRow.push_back(Row("r" + std::to_string(i), "d" + std::to_string(i), "ignored"));
    BVRect R;
    pItem->GetScreenRect(&R, nullptr);
    ASSERT_EQ(R.Height(), 50);

    // Drawing is also what places the rows: rcHit is checked only after a frame, and a row that
    // was not drawn has an empty one.
    std::vector<std::string> calls = root.Frame();
    // Height 50 with rows of 20: two rows, the third would not fit whole.
    EXPECT_EQ(RectText(pItem->m_lstRow[0].rcHit), RectText(BVRect{R.left, R.top, R.right, R.top + 20}));
    EXPECT_EQ(RectText(pItem->m_lstRow[1].rcHit), RectText(BVRect{R.left, R.top + 20, R.right, R.top + 40}));
    EXPECT_EQ(pItem->m_lstRow[2].rcHit, BVRect{});
    EXPECT_EQ(Count(calls, "text r0"), 1);
    EXPECT_EQ(Count(calls, "text r2"), 0);
    EXPECT_EQ(Count(calls, "text ignored"), 0);  // a third cell without a column
    // Six rows give 140, not 120: the content height counts one row more than there are.
    EXPECT_EQ(pItem->m_nContentHeight, 7 * 20);

    // 25 pixels over rows of 20 skip one whole row, and the remaining 5 are dropped: row 1 is
    // drawn at R.top, not at R.top - 5.
    pItem->m_nScrollY = 25;
    calls = root.Frame();
    EXPECT_EQ(pItem->m_lstRow[0].rcHit, BVRect{});
    EXPECT_EQ(pItem->m_lstRow[1].rcHit.top, R.top);  // the second row, at the top edge
    EXPECT_EQ(pItem->m_lstRow[2].rcHit.top, R.top + 20);
    EXPECT_EQ(pItem->m_lstRow[3].rcHit, BVRect{});
    EXPECT_EQ(Count(calls, "text r0"), 0);
    EXPECT_EQ(Count(calls, "text r1"), 1);
    // The first cell ends 4 px before its column's edge; the second starts 12 px after that.
    const int32_t nEdge = R.left + 200 - 4;
    const std::string strSize = " " + std::to_string(pItem->m_nTextHeight) + " ";
    // The first column is 0.5 of 400, so 200 wide, and its text runs from 4 to 196.
    EXPECT_EQ(Count(calls, "text r1" + strSize + RectText(BVRect{R.left + 4, R.top, nEdge, R.top + 20})), 1);
    // The second text starts at 196 + 12 = 208 and is 0.25 of 400 wide, which ends it at 308.
    EXPECT_EQ(Count(calls, "text d1" + strSize + RectText(BVRect{nEdge + 12, R.top, nEdge + 12 + 100, R.top + 20})), 1);

    // The 10 pixels below the last whole row hit nothing.
    pItem->m_nScrollY = 0;
    // Hit rects still belong to the scrolled picture, so a new frame is needed before the click.
    // Rows 0 and 1 then cover 0 to 40, and the click at 45 is inside the area but below both.
    root.Frame();
    root.main->m_lstCmd.clear();
    root.Click(100, R.top + 45);
    EXPECT_TRUE(root.main->m_lstCmd.empty());
    for (const ListItemRow& row : pItem->m_lstRow)
        EXPECT_EQ(row.bSelected, 0);
}

TEST(ListWidget, ClicksToggleRowsAndTwoReleasesWithinTheIntervalAreADoubleClick)
{
    // Time moves only where the test adds to s_nNow, which makes gaps of exactly 299 and 300 ms
    // possible.
    FakeClock clock;
    WidgetRoot root;
    CViewBase* pPage = root.Page(kListJson);
    auto* pList = static_cast<CViewList*>(pPage->FindView("viewListA"));
    CViewListItem* pItem = pList->m_pItem;
    pItem->m_lstRow = {Row("alpha"), Row("beta")};
    root.Frame();
    BVRect R;
    pItem->GetScreenRect(&R, nullptr);
    const int32_t y0 = R.top + 5, y1 = R.top + 25;

    struct Step
    {
        int32_t nY;
        int64_t nAfterMs;  // since the previous click
        std::vector<std::string> lstCmd;
        uint8_t bSel0, bSel1;
    };
    // A click toggles its own row and leaves the others alone, so the last step ends with both
    // rows selected. The second click of a double click toggles too: row 0 goes from 1 back to 0,
    // and the select command comes before the double click.
    const Step steps[] = {
        {y0, 5000, {"BVID_LST_SELITEM:0"}, 1, 0},
        {y0, 299, {"BVID_LST_SELITEM:0", "BVID_LST_DBLCLICK:0"}, 0, 0},
        {y1, 300, {"BVID_LST_SELITEM:0"}, 0, 1},  // the bound itself is no double click
        {y0, 1000, {"BVID_LST_SELITEM:0"}, 1, 1},
    };
    for (const Step& s : steps) {
        // The main view collects commands across clicks, so both records are emptied to compare
        // each step by itself.
        root.main->m_lstCmd.clear();
        root.main->m_lstSender.clear();
        FakeClock::s_nNow += s.nAfterMs;
        root.Click(100, s.nY);
        EXPECT_EQ(root.main->m_lstCmd, s.lstCmd) << s.nAfterMs;
        EXPECT_EQ(pItem->m_lstRow[0].bSelected, s.bSel0) << s.nAfterMs;
        EXPECT_EQ(pItem->m_lstRow[1].bSelected, s.bSel1) << s.nAfterMs;
        for (CViewBase* p : root.main->m_lstSender)
            EXPECT_EQ(p, pItem);
    }
    // Both rows are selected at this point, and the text is that of the first one.
    EXPECT_EQ(pItem->GetSelectedText(), "alpha");
    // One call removes one row, the first selected; "beta" was selected as well and stays, still
    // selected.
    EXPECT_EQ(pItem->DeleteSelected(), 0);
    ASSERT_EQ(pItem->m_lstRow.size(), 1u);
    EXPECT_EQ(pItem->m_lstRow[0].lstCells[0], "beta");
    EXPECT_EQ(pItem->GetSelectedText(), "beta");
    pItem->m_lstRow[0].bSelected = 0;
    EXPECT_EQ(pItem->GetSelectedText(), "");
    pItem->DeleteSelected();
    EXPECT_EQ(pItem->m_lstRow.size(), 1u);

    // A release outside the row area is not its business.
    EXPECT_EQ(pItem->onMouseUp(R.left - 5, y0, 0, false), BV_ERR_NOTHANDLED);
    // Hidden or disabled lists change nothing.
    root.Frame();
    for (int nMode = 0; nMode < 2; ++nMode) {
        if (nMode == 0)
            pList->SetVisible(0);
        else
            pList->SetEnabled(0);
        root.main->m_lstCmd.clear();
        // A gap this long keeps the click from pairing with an earlier one.
        FakeClock::s_nNow += 5000;
        root.Click(100, y0);
        EXPECT_TRUE(root.main->m_lstCmd.empty()) << nMode;
        EXPECT_EQ(pItem->m_lstRow[0].bSelected, 0) << nMode;
        // Both states are restored so that the second pass tests a list that is disabled but
        // visible.
        pList->SetVisible(1);
        pList->SetEnabled(1);
    }
}

namespace {

// Local time as the file list prints it, fixed at UTC for the test.
struct UtcZone
{
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    // tzset makes the C library take up the new zone.
    UtcZone()
    {
        const char* p = std::getenv("TZ");
        m_bHad = p != nullptr;
        if (m_bHad)
            m_strOld = p;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone()
    {
        // A variable that was not set is removed again, since one set to an empty text is a
        // different state.
        if (m_bHad)
            setenv("TZ", m_strOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool m_bHad = false;
    std::string m_strOld;
};

void MakeFile(const std::string& strPath, size_t nSize, time_t tWhen)
{
    testkit::WriteFile(strPath, std::string(nSize, 'x'));
    // The times are set after the write, because writing would move the modification time to now.
    struct utimbuf times{tWhen, tWhen};
    utime(strPath.c_str(), &times);
}

std::vector<std::vector<std::string>> Cells(const CViewListItem* pItem)
{
    std::vector<std::vector<std::string>> lst;
    for (const ListItemRow& row : pItem->m_lstRow)
        lst.push_back(row.lstCells);
    return lst;
}

}  // namespace

TEST(ListWidget, ListFolderShowsMediaFilesWithDateAndSize)
{
    // Declared first, so it is destroyed last and the zone holds for every listing in the test.
    UtcZone zone;
    testkit::TempDir dir;
    const time_t t1 = 1709647620;  // 2024-03-05 14:07 UTC
    const time_t t2 = 1104541200;  // 2005-01-01 01:00 UTC
    MakeFile(dir.File("y.mp4"), 1536, t1);
    // Missing from the expected rows: the extension is matched with its case.
    MakeFile(dir.File("x.MP4"), 10, t1);
    MakeFile(dir.File("nodot"), 10, t1);
    MakeFile(dir.File("b.ts"), 3 * 1024 * 1024, t2);
    MakeFile(dir.File(".mp4"), 1, t2);  // only an extension: its text ".mp4" is in the filter
    // A folder is left out even when its name ends like a media file.
    fs::create_directory(dir.File("sub.mp4"));
    // A link is followed: it is listed under its own name with the date and size of y.mp4.
    fs::create_symlink(dir.File("y.mp4"), dir.File("link.mp4"));
    fs::create_symlink(dir.File("gone.mp4"), dir.File("broken.mp4"));  // unreadable: left out

    WidgetRoot root;
    CViewBase* pPage = root.Page(R"({"page":{"viewRect":"0,0,1000,600",
        "viewListFileA":{"viewRect":"0,0,600,400","viewItem":{"viewRect":"0,0,600,400",
          "column":[{"width":"0.5"},{"width":"0.3"},{"width":"0.2"}]}}}})");
    auto* pList = static_cast<CViewListFile*>(pPage->FindView("viewListFileA"));
    CViewListItem* pItem = pList->m_pItem;
    // The old row and the scroll offset show that a listing replaces the rows and goes back to the
    // top.
    pItem->m_lstRow = {Row("stale")};
    pItem->m_nScrollY = 40;

    // Rows come sorted by name. The year has no century and no padding, so 2005 prints as 5 and
    // 2024 as 24, while month and day keep two digits. Sizes divide by 1024: 1536 bytes give
    // 1.5KB.
    const std::vector<std::vector<std::string>> expect{
        {".mp4", "5-01-01_01:00", "1.0B"},
        {"b.ts", "5-01-01_01:00", "3.0MB"},
        {"link.mp4", "24-03-05_14:07", "1.5KB"},
        {"y.mp4", "24-03-05_14:07", "1.5KB"},
    };
    // With and without the trailing '/'.
    for (const std::string& strFolder : {dir.Path() + "/", dir.Path()}) {
        // The second pass starts with the rows of the first, so it would also catch a listing that
        // appends.
        EXPECT_EQ(pList->ListFolder(strFolder.c_str()), 0);
        EXPECT_EQ(Cells(pItem), expect) << strFolder;
        EXPECT_EQ(pItem->m_nScrollY, 0);
    }
    std::string strTime;
    EXPECT_EQ(pList->GetFileTimeText(dir.Path(), "gone.mp4", &strTime), BV_ERR_FAILED);
    EXPECT_EQ(strTime, "");

    // Folders that cannot be read give an empty list.
    for (const std::string& strBad : {dir.File("missing/"), dir.File("y.mp4"), std::string()}) {
        pItem->m_lstRow = {Row("stale")};
        // The result is 0 here too, so a caller cannot tell an unreadable folder from an empty one
        // by it.
        EXPECT_EQ(pList->ListFolder(strBad.c_str()), 0);
        EXPECT_TRUE(pItem->m_lstRow.empty()) << strBad;
    }
    // The rows drawn are the listing.
    pList->ListFolder(dir.Path().c_str());
    std::vector<std::string> calls = root.Frame();
    EXPECT_EQ(Count(calls, "text y.mp4"), 1);
    EXPECT_EQ(Count(calls, "text 3.0MB"), 1);
}

namespace {

// An owner that refills the rows whenever a row is selected.
class RefillPage : public CViewBase
{
public:
    using CViewBase::CViewBase;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override
    {
        // The cast is unchecked: it holds because the row area is the sender of the list's
        // commands on this page.
        auto* pItem = static_cast<CViewListItem*>(pSender);
        if (std::string(szName) == "BVID_LST_DBLCLICK")
            m_strDouble = static_cast<ListItemRow*>(pData)->lstCells[0];
        if (std::string(szName) == "BVID_LST_SELITEM") {
            // Clearing and shrinking lets go of the old rows' memory, so a row pointer kept from
            // before this command would dangle. The list has to look the row up again before it
            // sends the double click.
            pItem->m_lstRow.clear();
            pItem->m_lstRow.shrink_to_fit();
            pItem->m_lstRow.push_back(Row("fresh"));
        }
        // Passing the command on lets it reach the main view, whose record the test compares.
        return CViewBase::onCommand(pSender, szName, nCode, pPtr, pData);
    }
    std::string m_strDouble;
};

}  // namespace

TEST(ListWidget, AnOwnerThatRefillsOnSelectionGetsTheDoubleClickWithALiveRow)
{
    FakeClock clock;
    WidgetRoot root;
    RefillPage* pPage = root.Add(new RefillPage(root.inst), kListJson);
    CViewListItem* pItem = static_cast<CViewList*>(pPage->FindView("viewListA"))->m_pItem;
    pItem->m_lstRow = {Row("alpha"), Row("beta")};
    root.Frame();
    BVRect R;
    pItem->GetScreenRect(&R, nullptr);
    root.Click(100, R.top + 5);
    FakeClock::s_nNow += 100;
    // The refilled row has no hit rect until it is drawn, so without this frame the second click
    // would hit nothing.
    root.Frame();
    root.Click(100, R.top + 5);
    EXPECT_EQ(root.main->m_lstCmd,
              (std::vector<std::string>{"BVID_LST_SELITEM:0", "BVID_LST_SELITEM:0", "BVID_LST_DBLCLICK:0"}));
    // The second click refills the rows again before its double click is sent, and that command
    // carries the new row, not the "alpha" clicked first.
    EXPECT_EQ(pPage->m_strDouble, "fresh");
    ASSERT_EQ(pItem->m_lstRow.size(), 1u);
    EXPECT_EQ(pItem->m_lstRow[0].lstCells[0], "fresh");
}
