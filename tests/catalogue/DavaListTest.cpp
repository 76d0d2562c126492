// The score list in its window against the local site: the daily catalogue
// fetch and cache, the filters, the row layout by width, paging, the texture
// caching, a row click opening its score, bad catalogue rows, and drawing and
// hit tests of a scrolled list.
#include <gtest/gtest.h>

#include "tests/catalogue/DavaListKit.h"

#include "foundation/CBaseFile.h"
#include "gui/core/CViewMssg.h"

#include <ctime>

using davakit::ListRoot;
using guikit::WaitFor;

namespace {

// Runs the score list inside its window, where a dated cache file decides whether the catalogue is
// read from disk or asked from the site. Tests of the fetch seed the site and wait for the answer;
// the others pass false to ListRoot and write a cache of today before MakeWnd, so the catalogue is
// there at once. Rows come from BuildRows called directly or from a tick once the list is shown.
// Layout, scrolling, drawing and clicks are then checked on those rows through counters, recorded
// draw calls and the addresses the score page was asked to open.
std::string Yesterday()
{
    const time_t t = time(nullptr) - 86400;
    struct tm tmDay;
    localtime_r(&t, &tmDay);
    char sz[48];
    // tm_year counts from 1900 and tm_mon from 0, so March is 2 in the struct and prints as 03.
    std::snprintf(sz, sizeof(sz), "%d%02d%02d", tmDay.tm_year + 1900, tmDay.tm_mon + 1, tmDay.tm_mday);
    return sz;
}

// Both strings go in unescaped, so strRows must already be a JSON array. Call it before MakeWnd,
// since the window reads the cache while it is being made.
void WriteCache(const std::string& strPath, const std::string& strDate, const std::string& strRows)
{
    guikit::WriteOwn(strPath, "{\"date\":\"" + strDate + "\",\"list\":" + strRows + "}");
}

}  // namespace

TEST(DavaList, CatalogueIsFetchedOnceADayAndCached)
{
    ListRoot root;
    root.Seed(4);
    // Making the window already starts the request, without a tick, so the rows have to be seeded
    // first.
    root.MakeWnd();
    ASSERT_TRUE(root.WaitCatalogue());
    auto queries = root.Queries("dbfind.php");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_NE(queries[0].find("table=dava_list"), std::string::npos);
    EXPECT_NE(queries[0].find("user=u1"), std::string::npos);
    EXPECT_NE(queries[0].find("order=daily DESC"), std::string::npos);
    {
        CDornJson doc;
        ASSERT_EQ(CDavaCache::Load(root.CachePath(), doc), CDavaCache::kFresh);
    }
    root.list->SetVisible(1);
    root.list->onTick(0, 0);
    // Seed gives the four rows the daily values 3, 2, 1 and 0, so descending order puts Song 1
    // first.
    EXPECT_EQ(root.RowNames(), (std::vector<std::string>{"Song 1", "Song 2", "Song 3", "Song 4"}));

    // A second window of the same day reads the cache and asks nothing.
    root.site.ClearJournal();
    // The journal is cleared before the second window is made, so the count of 0 below covers that
    // window alone.
    root.main->DeleteChild(root.wnd);
    root.MakeWnd();
    EXPECT_NE(root.list->Catalogue(), nullptr);
    EXPECT_EQ(root.Queries("dbfind.php").size(), 0u);
}

TEST(DavaList, StaleCacheIsReplacedAndABadAnswerKeepsTheOldOne)
{
    ListRoot root;
    root.Seed(2);
    WriteCache(root.CachePath(), Yesterday(), R"([{"id":"9","file":"old.json","name":"Old"}])");
    root.MakeWnd();
    EXPECT_EQ(root.list->Catalogue(), nullptr);  // a stale cache is not shown meanwhile
    ASSERT_TRUE(root.WaitCatalogue());
    EXPECT_EQ(root.Queries("dbfind.php").size(), 1u);
    CDornJson doc;
    ASSERT_EQ(CDavaCache::Load(root.CachePath(), doc), CDavaCache::kFresh);
    // The old cache had one row and the site has two, so 2 proves that the file was replaced.
    EXPECT_EQ(doc.GetRoot()->FindNode("list")->ChildCount(), 2);

    // An unparsable answer: the cache file stays as it was.
    WriteCache(root.CachePath(), Yesterday(), R"([{"id":"9","file":"old.json","name":"Old"}])");
    const std::string strBefore = guikit::ReadRaw(root.CachePath());
    // The fault is set before the window is made, because the request goes out during its
    // creation.
    root.site.SetFault("dbfind.php", olvar::site::Fault::Err());
    root.site.ClearJournal();
    root.main->DeleteChild(root.wnd);
    root.MakeWnd();
    // Waiting for the request comes first: the manager could also be idle because nothing had been
    // sent yet.
    ASSERT_TRUE(root.site.WaitForRequests("dbfind.php", 1));
    ASSERT_TRUE(WaitFor([&] { return root.inst->m_pDownMng->IsIdle(); }));
    EXPECT_EQ(guikit::ReadRaw(root.CachePath()), strBefore);
    std::lock_guard<std::recursive_mutex> lock(root.inst->m_mtxUI);
    EXPECT_EQ(root.list->Catalogue(), nullptr);
}

TEST(DavaList, FiltersTakeSearchFavouritesAndHistoryRows)
{
    ListRoot root(false);
    // A cache dated today keeps the list off the network; no site is started in this test.
    WriteCache(root.CachePath(), CDavaCache::Today(),
               R"([{"id":"1","file":"a.json","name":"Alpha","artist":"Bach"},
                   {"id":"2","file":"b.json","name":"Beta","artist":"alpha band"},
                   {"id":"3","file":"c.json","name":"Gamma","artist":"Alphaville"},
                   {"id":"4","file":"d.json","name":"Delta","artist":"Dvorak"}])");
    root.MakeWnd();
    ASSERT_NE(root.list->Catalogue(), nullptr);
    // Only the value 2 passes the favourites filter, so a.json with 1 stays out; zz.json has no
    // catalogue row and adds nothing.
    root.score->m_mapFavor = {{"a.json", 1}, {"c.json", 2}, {"d.json", 2}, {"zz.json", 2}};
    CJsonNode* pHist = root.wnd->m_jsnHistory.GetRoot();
    for (const char* szFile : {"d.json", "gone.json", "a.json"})
        pHist->AddChild(nullptr, BV_JSON_OBJECT)->SetItem("file", szFile);

    const struct
    {
        const char* szFilter;
        std::vector<std::string> lstRows;
    } kCases[] = {
        {"", {"Alpha", "Beta", "Gamma", "Delta"}},
        {"Alpha", {"Alpha", "Gamma"}},  // name or artist, case-sensitive
        {"alpha", {"Beta"}},
        {"user_favor", {"Gamma", "Delta"}},
        {"user_history", {"Delta", "Alpha"}},  // history order, unknown files skipped
        {"nothing", {}},
    };
    // The same list is refilled for each case, so rows left over from the previous filter would
    // show up in the comparison.
    for (const auto& c : kCases) {
        root.list->m_strFilter = c.szFilter;
        root.list->BuildRows();
        EXPECT_EQ(root.RowNames(), c.lstRows) << c.szFilter;
        // The paging buttons are children of the list too; a rebuild must remove the rows and
        // leave the buttons in front.
        EXPECT_EQ(root.list->GetChild(0)->m_strName, "viewBttnPrevPage");
    }
}

TEST(DavaList, RowLayoutByWidthAndPaging)
{
    ListRoot root(false);
    std::string strRows = "[";
    for (int i = 0; i < 30; ++i)
        strRows += std::string(i ? "," : "") + "{\"id\":\"" + std::to_string(i) + "\",\"file\":\"f" +
                   std::to_string(i) + ".json\",\"name\":\"N" + std::to_string(i) + "\"}";
    WriteCache(root.CachePath(), CDavaCache::Today(), strRows + "]");
    root.MakeWnd();
    root.list->BuildRows();
    // 640 is the least width for two columns, which is why 639 is tried beside it.
    for (auto c : {std::make_pair(1000, 3), std::make_pair(640, 2), std::make_pair(639, 1)}) {
        root.list->m_fWidth = float(c.first);
        root.list->Layout();
        EXPECT_EQ(root.list->m_nColumns, c.second) << c.first;
        const auto rows = root.list->Rows();
        // This is an integer division: 1000 pixels in three columns give rows of 333.
        EXPECT_EQ(rows[0]->GetWidth(), c.first / c.second);
        EXPECT_EQ(rows[c.second]->m_rcView.top, 100);  // the next line starts one row lower
    }
    // 500 high, rows of 136: a page is 408 and the offset stays on whole rows.
    root.list->m_fWidth = 639.0f;
    root.list->m_nRowHeight = 136;
    root.list->Layout();
    // Thirty rows in one column take 4080, and half a row, 68, is added below them.
    EXPECT_EQ(root.list->m_nContentHeight, 30 * 136 + 68);
    // An offset of 50 is not on a row border; the next page lands on 408, three whole rows, and
    // not on 458.
    root.list->m_nScrollY = 50;
    root.list->Page(true);
    EXPECT_EQ(root.list->m_nScrollY, 408);
    root.list->Page(true);
    EXPECT_EQ(root.list->m_nScrollY, 816);
    // From 816 two pages up reach 0, and the third must stay there.
    root.list->Page(false);
    root.list->Page(false);
    root.list->Page(false);
    EXPECT_EQ(root.list->m_nScrollY, 0);
    // This starts past the last valid offset. The content is 4148 high, so the limit below is 3740
    // and the largest whole-row offset it admits is 27 * 136 = 3672.
    root.list->m_nScrollY = root.list->m_nContentHeight;
    root.list->Page(true);
    EXPECT_EQ(root.list->m_nScrollY % 136, 0);
    EXPECT_LE(root.list->m_nScrollY, root.list->m_nContentHeight - 408);
}

TEST(DavaList, TextureIsRenderedWhenMarkedOrEveryTenthDrawing)
{
    ListRoot root(false);
    WriteCache(root.CachePath(), CDavaCache::Today(),
               R"([{"id":"1","file":"a.json","name":"A"},{"id":"2","file":"b.json","name":"B"}])");
    root.MakeWnd();
    // The click shows the list, and the tick after it builds the rows and lays them out.
    root.wnd->FindView("viewBttnList")->Click(0);
    root.list->onTick(0, 0);
    ASSERT_EQ(root.list->Rows().size(), 2u);
    for (int i = 0; i < 25; ++i)
        root.list->Draw(0, 0, 0);
    // The first drawing (marked by the layout), then the 10th and the 20th.
    EXPECT_EQ(root.list->m_nRenders, 3);
    // The next drawing is the 26th, which is no tenth one, so a fourth render can only come from
    // the wheel marking the list.
    root.list->onMouseWheel(10, 100, -1, true);
    root.list->Draw(0, 0, 0);
    EXPECT_EQ(root.list->m_nRenders, 4);
    // Every drawing shows the texture in the list's rect.
    const auto calls = root.draw->Take();
    // The 25 drawings of the loop and the one after the wheel make 26, those that reuse the
    // texture included.
    EXPECT_GE(guikit::Count(calls, "texture " + std::to_string(root.list->m_nTexture)), 26);
}

TEST(DavaList, ClickOnARowOpensItsScore)
{
    ListRoot root(false);
    WriteCache(root.CachePath(), CDavaCache::Today(),
               R"([{"id":"1","file":"pop/a.json","name":"A","thumb":"a.png"},
                   {"id":"2","name":"No file","thumb":"../../etc/x.png"},
                   {"id":"3","file":"https://cdn.test/dava/c.json","name":"C"}])");
    root.MakeWnd();
    root.wnd->SetVisible(1);
    root.wnd->FindView("viewBttnList")->Click(0);
    root.list->onTick(0, 0);
    const auto rows = root.list->Rows();
    ASSERT_EQ(rows.size(), 3u);
    // A plain thumb name gets the "dava/" folder in front.
    EXPECT_EQ(rows[0]->m_strThumb, "dava/a.png");
    EXPECT_EQ(rows[1]->m_strThumb, "");  // a thumb with ".." gets no picture

    // Row 2 (no file) lies at y 150..250 of the window: a click there opens nothing.
    root.Mouse(BV_MOUSE_LDOWN, 50, 200);
    root.Mouse(BV_MOUSE_LUP, 50, 200);
    EXPECT_TRUE(root.score->m_lstOpened.empty());
    EXPECT_TRUE(root.wnd->GetVisible());

    // The thumbnail of row 1 (y 50..150) opens it from the score folder.
    root.Mouse(BV_MOUSE_LDOWN, 50, 100);
    root.Mouse(BV_MOUSE_LUP, 50, 100);
    ASSERT_EQ(root.score->m_lstOpened.size(), 1u);
    EXPECT_EQ(root.score->m_lstOpened[0], "http://scores.test/dava/pop/a.json");
    EXPECT_EQ(root.list->m_strLastOpened, root.score->m_lstOpened[0]);
    EXPECT_EQ(root.score->m_nReturnCate, 0);
    EXPECT_FALSE(root.wnd->GetVisible());
    EXPECT_TRUE(root.score->GetVisible());
    ASSERT_EQ(root.main->m_lstStudy.size(), 1u);
    // The study record keeps the file as the catalogue has it, without the score folder.
    EXPECT_EQ(root.main->m_lstStudy[0], "|0|dava pop/a.json");

    // A web file is opened as it is; the right button is a hot area too.
    root.wnd->SetVisible(1);
    // The third row covers y 250 to 350. Its right button starts 60 pixels before the 600 pixel
    // edge and 20 below the row's top, so it covers x 540 to 590 and y 270 to 320.
    root.Mouse(BV_MOUSE_LDOWN, 560, 295);
    root.Mouse(BV_MOUSE_LUP, 560, 295);
    ASSERT_EQ(root.score->m_lstOpened.size(), 2u);
    EXPECT_EQ(root.score->m_lstOpened[1], "https://cdn.test/dava/c.json");
}

TEST(DavaList, VerticalDragFlingsAndStopsAtTheEnd)
{
    // A captureless lambda can read this variable only because it is static.
    static std::atomic<int64_t> s_nNow{5000};
    SetTickSource([] { return s_nNow.load(); });
    ListRoot root(false);
    std::string strRows = "[";
    for (int i = 0; i < 40; ++i)
        strRows += std::string(i ? "," : "") + "{\"id\":\"" + std::to_string(i) + "\",\"file\":\"f.json\",\"name\":\"N\"}";
    WriteCache(root.CachePath(), CDavaCache::Today(), strRows + "]");
    root.MakeWnd();
    root.wnd->SetVisible(1);
    root.wnd->FindView("viewBttnList")->Click(0);
    root.list->onTick(0, 0);
    root.Mouse(BV_MOUSE_LDOWN, 500, 500);
    // The pointer goes from 480 to 300 in steps of 30, each 10 ms after the last, so the release
    // at the end comes out of a steady movement.
    for (int y = 480; y >= 300; y -= 30) {
        s_nNow += 10;
        root.Mouse(BV_MOUSE_MOVE, 500, y);
    }
    const int32_t nDragged = root.list->m_nScrollY;
    // The content follows the pointer one to one: pressed at 500 and now at 300 makes 200.
    EXPECT_EQ(nDragged, 200);
    root.Mouse(BV_MOUSE_LUP, 500, 300);
    ASSERT_TRUE(root.list->m_bFling);
    // The clock no longer moves, so the ticks alone carry the fling on; the limit of 1000 keeps a
    // fling that never ends from hanging the test.
    for (int i = 0; i < 1000 && root.list->m_bFling; ++i)
        root.list->onTick(0, 0);
    EXPECT_FALSE(root.list->m_bFling);
    EXPECT_GT(root.list->m_nScrollY, nDragged);
    EXPECT_LE(root.list->m_nScrollY, root.list->m_nContentHeight - root.list->GetHeight());
    SetTickSource(nullptr);
}

TEST(DavaList, ScrolledListDrawsAndHitsTheRowsOfItsBand)
{
    ListRoot root(false);
    std::string strRows = "[";
    // Each row has a file name with its own index, so an opened address tells which row was hit.
    for (int i = 0; i < 300; ++i)
        strRows += std::string(i ? "," : "") + "{\"id\":\"" + std::to_string(i) + "\",\"file\":\"f" + std::to_string(i) +
                   ".json\",\"name\":\"N" + std::to_string(i) + "\"}";
    WriteCache(root.CachePath(), CDavaCache::Today(), strRows + "]");
    root.MakeWnd();
    root.wnd->SetVisible(1);
    root.wnd->FindView("viewBttnList")->Click(0);
    root.list->onTick(0, 0);
    // One column at 600 pixels, two at 700.
    for (float fWidth : {600.0f, 700.0f}) {
        // The width is set directly, so Layout has to be called before the columns and the content
        // height are read.
        root.list->m_fWidth = fWidth;
        root.list->Layout();
        const auto rows = root.list->Rows();
        ASSERT_EQ(rows.size(), 300u);
        const int32_t nCols = root.list->m_nColumns;
        ASSERT_EQ(nCols, fWidth < 640 ? 1 : 2);
        const int32_t nEnd = root.list->m_nContentHeight - root.list->GetHeight();
        // The offsets take the top, the middle of a row, both sides of a row border, a place far
        // down and the very end. At 99 the first line still shows one pixel, at 100 none.
        for (int32_t nScroll : {0, 50, 99, 100, 2345, nEnd}) {
            root.list->m_nScrollY = nScroll;
            root.list->m_bRedraw = 1;
            std::vector<int32_t> lstRenders;
            for (CViewDavaListItem* p : rows) {
                // Every row is marked, so its render counter rises if it is drawn; an unmarked row
                // could be drawn from its texture without being counted.
                p->m_bRedraw = 1;
                lstRenders.push_back(p->m_nRenders);
            }
            // This drops the calls recorded so far, so that the next Take returns those of one
            // drawing.
            root.draw->Take();
            root.list->Draw(0, 0, 0);
            const auto calls = root.draw->Take();
            // Drawn: exactly the rows that show, in list order.
            std::vector<size_t> lstDrawn, lstShown;
            std::vector<std::string> lstExpect, lstSeen;
            for (size_t i = 0; i < rows.size(); ++i) {
                if (rows[i]->m_nRenders != lstRenders[i])
                    lstDrawn.push_back(i);
                if (rows[i]->IsVisible()) {
                    lstShown.push_back(i);
                    lstExpect.push_back("texture " + std::to_string(rows[i]->m_nTexture) + " ");
                }
            }
            for (const std::string& c : calls) {
                for (CViewDavaListItem* p : rows) {
                    // The closing space keeps texture 1 from matching the call for texture 12.
                    const std::string strHead = "texture " + std::to_string(p->m_nTexture) + " ";
                    // A row that was never rendered has texture 0 and cannot be told apart by
                    // number, so it is passed over.
                    if (p->m_nTexture != 0 && c.compare(0, strHead.size(), strHead) == 0)
                        lstSeen.push_back(strHead);
                }
            }
            EXPECT_FALSE(lstShown.empty());
            EXPECT_EQ(lstDrawn, lstShown) << "offset " << nScroll << ", " << nCols << " columns";
            EXPECT_EQ(lstSeen, lstExpect) << "offset " << nScroll;
            // Hit tests answer as the walk over every child does, on and off the rows.
            int nOnRows = 0;
            for (int32_t y = 20; y < 600; y += 37) {
                for (int32_t x = 5; x < 760; x += 41) {
                    CViewBase* pHit = root.list->HitTest(x, y);
                    // The qualified name calls the base class walk instead of the list's own
                    // HitTest, and both must return the same view for the same point.
                    ASSERT_EQ(pHit, root.list->CViewDavaBase::HitTest(x, y)) << x << "," << y << " offset " << nScroll;
                    nOnRows += pHit != nullptr && pHit != root.list;
                }
            }
            // Without this the comparison would also pass if both hit tests missed every row.
            EXPECT_GT(nOnRows, 0);
            // A click on a thumbnail opens the row under it, in each column.
            for (int32_t nCol = 0; nCol < nCols; ++nCol) {
                const int32_t nLocalY = 250;
                const size_t nRow = size_t((nScroll + nLocalY) / 100 * nCols + nCol);
                const size_t nOpened = root.score->m_lstOpened.size();
                // In the second of two columns at 700 pixels this is 400, inside the thumbnail
                // that starts at 350.
                const int32_t nX = 50 + nCol * int32_t(fWidth) / nCols;
                root.Mouse(BV_MOUSE_LDOWN, nX, 50 + nLocalY);
                root.Mouse(BV_MOUSE_LUP, nX, 50 + nLocalY);
                ASSERT_EQ(root.score->m_lstOpened.size(), nOpened + 1) << "offset " << nScroll << " column " << nCol;
                EXPECT_EQ(root.score->m_lstOpened.back(), "http://scores.test/dava/f" + std::to_string(nRow) + ".json");
                // Opening a score hid the window; it is shown again and the offset set back so
                // that the next column is tested from the same position.
                root.wnd->SetVisible(1);
                root.list->m_nScrollY = nScroll;
            }
        }
    }
}
