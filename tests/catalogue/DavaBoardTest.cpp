// Score tiles of the catalogue pages against the local site: the grid
// layout, board records and the queries they make, the daily sample and its
// cache, class lists and their commands, and data views by file list or by
// a row range.
#include <gtest/gtest.h>

#include "tests/catalogue/DavaListKit.h"

#include "catalogue/home/CViewDavaHome.h"
#include "catalogue/list/CViewDavaListData.h"
#include "gui/widgets/CViewBttn.h"

using davakit::ListRoot;
using guikit::WaitFor;

namespace {

// Members to be set inside a page's node, not a whole document. The blocks do not carry the
// template themselves, and the names of the inner views are the ones that Names and Command look
// up.
const char* kTile = R"("viewDavaDataItem":{"viewRect":"0,0,100,120",
    "viewImageThumb":{"viewRect":"0,0,100,80"},
    "viewBttnDavaPlay":{"viewRect":"0,0,100,80"},
    "viewTextName":{"viewRect":"0,80,100,20"},
    "viewTextInfo":{"viewRect":"0,100,100,20"},
    "viewBaseMusic":{"viewRect":"80,0,20,20"},
    "viewBttnDavaFile":{"viewRect":"80,80,20,20"}})";

// A page holding the tile template, and twelve scores whose names carry their ids, so that the
// tile names alone tell which rows were chosen and in what order. Row 10 is the one without music.
struct BoardRoot : ListRoot
{
    BoardRoot()
    {
        page = AddPage(new CViewDavaBase(inst), "viewDavaHome", kTile);
        for (int i = 1; i <= 12; ++i) {
            const std::string s = std::to_string(i);
            site.Db().Insert("dava_list", {{"id", s}, {"file", "s" + s + ".json"}, {"name", "Song " + s},
                                           {"thumb", "t" + s + ".png"}, {"music", i == 10 ? "0" : "1"}});
        }
    }
    // Builds a block as the page's resource would and hangs it into the page. strMembers must hold
    // at least one member, because the text before it ends with a comma.
    template <class T>
    T* Block(T* pView, const std::string& strName, const std::string& strMembers)
    {
        CJsonNode* pNode = Node("{\"" + strName + "\":{\"viewRect\":\"0,0,1000,300\",\"childWidth\":\"100\"," +
                                "\"childHeight\":\"120\",\"childSpace\":\"10\"," + strMembers + "}}");
        // Under the page's node, so that the template is found through the parents.
        CJsonNode* pMine = page->m_pNode->InsertCopy(pNode, -1);
        // The block is created from the copy under the page, not from the loose node, whose
        // parents do not hold the tile template.
        pView->CreateFromJson(page, pMine);
        page->AddChild(pView);
        return pView;
    }
    // Ticks until the block has tiles (the answers come on a download worker).
    bool TickUntilTiles(CViewBase* pView, size_t n)
    {
        return WaitFor([&] {
            std::lock_guard<std::recursive_mutex> lock(inst->m_mtxUI);
            pView->onTick(0, 0);
            return size_t(pView->GetChildCount()) == n;
        });
    }
    // One tick as the window host gives it: under the UI mutex.
    void Tick(CViewBase* pView)
    {
        std::lock_guard<std::recursive_mutex> lock(inst->m_mtxUI);
        pView->onTick(0, 0);
    }
    // Wait for this before claiming that no request was made: until the queue is idle, a late one
    // could still come.
    bool Idle()
    {
        return WaitFor([&] { return inst->m_pDownMng->IsIdle(); });
    }
    // Gives the names in child order. Each child must be a tile made from the template, as the
    // name view is used without a check.
    static std::vector<std::string> Names(CViewBase* pView)
    {
        std::vector<std::string> out;
        for (CViewBase* pTile : pView->Children())
            out.push_back(pTile->FindView("viewTextName")->m_strText);
        return out;
    }
    static std::string Command(CViewBase* pTile, const char* szName)
    {
        CViewBttn* p = dynamic_cast<CViewBttn*>(pTile->FindView(szName));
        // A missing button gives a text that no command equals, so the comparison fails with a
        // readable message instead of a crash.
        return p != nullptr ? p->m_strCommand : "<none>";
    }
    CViewBase* page = nullptr;
};

}  // namespace

// The block is never ticked, so the five plain children are its only tiles, and GridLayout is
// called directly. The rectangle is in pixels, the tile positions in units before scaling: 1000
// pixels at scale 2 are 500 units.
TEST(DavaBoard, GridPlacesTilesByColumnsThatFitTheWidth)
{
    BoardRoot root;
    root.inst->m_fScale = 2.0f;
    root.page->m_fScale = 2.0f;
    auto* pBoard = root.Block(new CViewDavaListBoard(root.inst), "viewDavaBoardGrid", "\"viewDataDavaBoard\":\"x\"");
    pBoard->m_fScale = 2.0f;
    pBoard->m_nChildWidth = 100;
    pBoard->m_nChildHeight = 120;
    pBoard->m_nChildSpace = 10;
    pBoard->SetRect(0, 0, 1000, 300);
    for (int i = 0; i < 5; ++i)
        pBoard->AddChild(new CViewBase(root.inst));
    ASSERT_EQ(pBoard->GridLayout(), BV_OK);
    const auto& tiles = pBoard->Children();
    for (int i = 0; i < 4; ++i) {
        // Four tiles fit in a row and are widened from 100 to 105 units. A fifth of that width
        // would need 525 of the 500 units.
        EXPECT_EQ(tiles[i]->m_fTop, 0.0f) << i;
        EXPECT_EQ(tiles[i]->m_fWidth, 105.0f) << i;
    }
    EXPECT_EQ(tiles[0]->m_fLeft, 10.0f);
    EXPECT_EQ(tiles[1]->m_fLeft, 136.0f);
    EXPECT_EQ(tiles[4]->m_fLeft, 10.0f);
    // The fifth tile starts the second row, below one tile height of 120 and one space of 10.
    EXPECT_EQ(tiles[4]->m_fTop, 130.0f);
    // Two rows of 120 units at scale 2 make 480 pixels, and 300 more, as much as the block is
    // high, give 780.
    EXPECT_EQ(pBoard->m_nContentHeight, 2 * 120 * 2 + 300);
    // One pixel has no room for a column, which the layout reports as an error instead of placing
    // tiles.
    pBoard->SetRect(0, 0, 1, 300);
    EXPECT_EQ(pBoard->GridLayout(), BV_ERR_STATE);
}

// A board takes two queries: its record by name, then the scores the record asks for. None of the
// three records matches more rows than shownum allows (5 of 5, 3 of 5, 2 of 9), so no row is left
// out and the expected names are fixed.
TEST(DavaBoard, BoardRecordsSelectTheScoresTheyAskFor)
{
    BoardRoot root;
    // The text "null" in showid counts as no ids, so the dava field decides. Its single numbers
    // are gathered into one IN list, the range becomes a BETWEEN, and the carriage return at the
    // end does not reach the query.
    root.site.Db().Insert("dava_board", {{"name", "mix"}, {"shownum", "5"}, {"showid", "null"}, {"dava", "5,7,10-12\r"}});
    root.site.Db().Insert("dava_board", {{"name", "range"}, {"shownum", "5"}, {"showid", "null"}, {"dava", "10-12"}});
    // Ids in showid go into the query as they stand, and the empty dava field adds no condition.
    root.site.Db().Insert("dava_board", {{"name", "ids"}, {"shownum", "9"}, {"showid", "2,3"}, {"dava", ""}});
    const struct
    {
        const char* szBoard;
        // Looked for as a part of the second query, line breaks included.
        const char* szWhere;
        std::vector<std::string> lstNames;
    } kCases[] = {
        {"mix", "where=id IN(5,7)\nOR id BETWEEN 10 AND 12\n", {"Song 5", "Song 7", "Song 10", "Song 11", "Song 12"}},
        {"range", "where=id BETWEEN 10 AND 12\n", {"Song 10", "Song 11", "Song 12"}},  // 5 wanted, 3 there
        {"ids", "where=id IN (2,3)", {"Song 2", "Song 3"}},
    };
    for (const auto& c : kCases) {
        // Emptied for each board, so that the two queries counted below are this board's own.
        root.site.ClearJournal();
        auto* pBoard = root.Block(new CViewDavaListBoard(root.inst), std::string("viewDavaBoard_") + c.szBoard,
                                  std::string("\"viewDataDavaBoard\":\"") + c.szBoard + "\"");
        ASSERT_TRUE(root.TickUntilTiles(pBoard, c.lstNames.size())) << c.szBoard;
        EXPECT_EQ(BoardRoot::Names(pBoard), c.lstNames);
        const auto queries = root.Queries("dbfind.php");
        ASSERT_EQ(queries.size(), 2u) << c.szBoard;
        EXPECT_NE(queries[0].find("table=dava_board"), std::string::npos);
        EXPECT_NE(queries[0].find(std::string("where=name='") + c.szBoard + "'"), std::string::npos);
        EXPECT_NE(queries[1].find("table=dava_list"), std::string::npos);
        EXPECT_NE(queries[1].find(c.szWhere), std::string::npos) << queries[1];
    }
    // Tile values: the play command, and the music mark hidden for a row without music.
    auto* pMix = dynamic_cast<CViewDavaListBoard*>(root.page->FindView("viewDavaBoard_mix"));
    ASSERT_NE(pMix, nullptr);
    EXPECT_EQ(BoardRoot::Command(pMix->GetChild(0), "viewBttnDavaPlay"), "dava play s5.json");
    EXPECT_TRUE(pMix->GetChild(0)->FindView("viewBaseMusic")->GetVisible());
    // The third tile is Song 10, whose row has music "0".
    EXPECT_FALSE(pMix->GetChild(2)->FindView("viewBaseMusic")->GetVisible());
    CDornJson doc;
    // Showing the board also wrote its cache file, dated so that it counts as fresh.
    EXPECT_EQ(CDavaCache::Load(pMix->m_strCachePath, doc), CDavaCache::kFresh);
}

// Only digits, commas and ranges may become a condition. One record has other text in showid, the
// other in dava, and in both cases the board stays empty without asking for scores.
TEST(DavaBoard, BoardIdsThatAreNoNumbersAreRefused)
{
    BoardRoot root;
    root.site.Db().Insert("dava_board", {{"name", "inj"}, {"shownum", "5"}, {"showid", "1) OR (1=1"}});
    root.site.Db().Insert("dava_board", {{"name", "inj2"}, {"shownum", "x"}, {"showid", "null"}, {"dava", "1;DROP"}});
    for (const char* szBoard : {"inj", "inj2"}) {
        root.site.ClearJournal();
        auto* pBoard = root.Block(new CViewDavaListBoard(root.inst), std::string("viewDavaBoard") + szBoard,
                                  std::string("\"viewDataDavaBoard\":\"") + szBoard + "\"");
        root.Tick(pBoard);
        ASSERT_TRUE(root.site.WaitForRequests("dbfind.php", 1));
        // The first request has been seen by now. Waiting for idle gives a second one the time to
        // appear before the count is taken.
        ASSERT_TRUE(root.Idle());
        EXPECT_EQ(root.Queries("dbfind.php").size(), 1u) << szBoard;  // the board record only
        EXPECT_EQ(pBoard->GetChildCount(), 0);
        // The second record's shownum is no number, and the board still ends up with a count of 5.
        EXPECT_EQ(pBoard->m_nShowCount, 5);
    }
}

// Both blocks name the same board and so share one cache file, although their own names differ.
// The file is rewritten between them with an old date.
TEST(DavaBoard, BoardCacheOfTodayAsksNothingAndAnOldOneShowsUntilTheNextCreation)
{
    BoardRoot root;
    root.site.Db().Insert("dava_board", {{"name", "day"}, {"shownum", "2"}, {"showid", "1,2"}});
    const std::string strPath = root.inst->m_strDataFolder + "board_day.json";
    guikit::WriteOwn(strPath, "{\"date\":\"" + CDavaCache::Today() +
                                  R"(","show":[{"file":"c.json","name":"Cached"}]})");
    auto* pToday = root.Block(new CViewDavaListBoard(root.inst), "viewDavaBoardA", R"("viewDataDavaBoard":"day")");
    root.Tick(pToday);
    // One tick is enough, since the tiles come from the file and not from the server.
    EXPECT_EQ(BoardRoot::Names(pToday), std::vector<std::string>{"Cached"});
    ASSERT_TRUE(root.Idle());
    EXPECT_EQ(root.site.JournalCount("dbfind.php"), 0u);

    guikit::WriteOwn(strPath, R"({"date":"20000101","show":[{"file":"c.json","name":"Old"}]})");
    auto* pOld = root.Block(new CViewDavaListBoard(root.inst), "viewDavaBoardB", R"("viewDataDavaBoard":"day")");
    root.Tick(pOld);
    // An outdated list is still shown at once, while the two queries for a new one run behind it.
    EXPECT_EQ(BoardRoot::Names(pOld), std::vector<std::string>{"Old"});
    ASSERT_TRUE(root.site.WaitForRequests("dbfind.php", 2));
    CDornJson doc;
    // The requests are logged before the answer is stored, so the file has to be polled until it
    // carries today's date. It then holds the two scores that the record names.
    ASSERT_TRUE(WaitFor([&] { return CDavaCache::Load(strPath, doc) == CDavaCache::kFresh; }));
    EXPECT_EQ(doc.GetRoot()->FindNode("show")->ChildCount(), 2);
    ASSERT_TRUE(root.Idle());
    // Ticked once more after the refresh has ended, to show that the new file does not replace the
    // tiles of a block that already has some.
    root.Tick(pOld);
    EXPECT_EQ(BoardRoot::Names(pOld), std::vector<std::string>{"Old"});
}

// The type of an entry picks the form of its play command. A video gets the verb "video" before
// the file, while a score lesson gives the bare file, which a page's request interpreter treats as
// something to open.
TEST(DavaBoard, ClassListsGiveVideoAndScoreCommandsAndHideAnEmptyBlock)
{
    BoardRoot root;
    root.site.Db().Insert("dava_class", {{"showtype", "home"}, {"type", "video"}, {"file", "v/one.mp4"},
                                         {"thumb", "dava/v.png"}, {"name", "Video"}, {"dava", "s1.json"}});
    root.site.Db().Insert("dava_class", {{"showtype", "home"}, {"type", "dava"}, {"file", "lesson/l.json"},
                                         {"thumb", "../x.png"}, {"name", "Lesson"}, {"info", "I"}});
    auto* pClass = root.Block(new CViewDavaListClass(root.inst), "viewDavaClassHome", R"("viewDataDavaClassType":"home")");
    ASSERT_TRUE(root.TickUntilTiles(pClass, 2));
    EXPECT_EQ(BoardRoot::Names(pClass), (std::vector<std::string>{"Video", "Lesson"}));
    EXPECT_EQ(BoardRoot::Command(pClass->GetChild(0), "viewBttnDavaPlay"), "video v/one.mp4");
    EXPECT_EQ(BoardRoot::Command(pClass->GetChild(1), "viewBttnDavaPlay"), "lesson/l.json");
    // The second button plays the score named in the entry's dava field, apart from the video in
    // its file field.
    EXPECT_EQ(BoardRoot::Command(pClass->GetChild(0), "viewBttnDavaFile"), "dava play s1.json");
    EXPECT_EQ(pClass->GetChild(1)->FindView("viewTextInfo")->m_strText, "I");
    EXPECT_NE(root.Queries("dbjson.php")[0].find("where=showtype='home'"), std::string::npos);

    // No entries for the type: the block around the list goes.
    CViewBase* pBlock = root.Add(new CViewBase(root.inst), R"({"viewBaseBlock":{"viewRect":"0,0,1000,300"}})");
    CJsonNode* pNode = root.Node(R"({"viewDavaClassNone":{"viewRect":"0,0,1000,300","viewDataDavaClassType":"none"}})");
    // Created with the outer block as parent, because an empty answer must hide that block and not
    // just the list inside it.
    auto* pEmpty = new CViewDavaListClass(root.inst);
    pEmpty->CreateFromJson(pBlock, pNode);
    pBlock->AddChild(pEmpty);
    root.Tick(pEmpty);
    // The condition only looks and does not tick: the single tick above has sent the request, and
    // the answer alone hides the block. The mutex is needed as the answer may come on another
    // thread.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::recursive_mutex> lock(root.inst->m_mtxUI);
        return !pBlock->GetVisible();
    }));
}

// Unlike the boards, these views have their tiles after a single tick, so the names are read
// without waiting.
TEST(DavaBoard, DataViewsTakeListedFilesOrARowRange)
{
    BoardRoot root;
    // Against the server: files in list order, the missing one skipped; the range as limit and begin.
    auto* pFiles = root.Block(new CViewDavaListData(root.inst), "viewDavaData",
                              R"("viewDataList":{"a":"s3.json","b":"none.json","c":"s1.json"})");
    root.Tick(pFiles);
    EXPECT_EQ(BoardRoot::Names(pFiles), (std::vector<std::string>{"Song 3", "Song 1"}));
    root.site.ClearJournal();
    auto* pRange = root.Block(new CViewDavaListData(root.inst), "viewDavaData",
                              R"("viewDataLink":{"order":"id DESC","limit":"2-4"})");
    root.Tick(pRange);
    const auto queries = root.Queries("dbfind.php");
    ASSERT_EQ(queries.size(), 1u);
    // "2-4" includes both ends and counts from 0: 4 - 2 + 1 = 3 rows, starting after the first
    // two. With ids falling from 12, that skips 12 and 11 and gives 10, 9 and 8.
    EXPECT_NE(queries[0].find("limit=3&begin=2"), std::string::npos) << queries[0];
    EXPECT_EQ(BoardRoot::Names(pRange), (std::vector<std::string>{"Song 10", "Song 9", "Song 8"}));

    // Against a loaded catalogue: sorted by id, highest first, positions 2 to 4.
    guikit::WriteOwn(root.CachePath(), "{\"date\":\"" + CDavaCache::Today() +
                                           R"(","list":[{"id":"1","name":"A"},{"id":"5","name":"E"},{"id":"3","name":"C"},
                                           {"id":"2","name":"B"},{"id":"4","name":"D"},{"id":"6","name":"F"}]})");
    // The list file, dated today, has to be in place before this call, as the view below is to be
    // filled from it without a query.
    root.MakeWnd();
    root.site.ClearJournal();
    // No order is given here, yet the ids are sorted downwards: 6, 5, 4, 3, 2, 1. Positions 2 to
    // 4, again from 0, are ids 4, 3 and 2. The file lists them unsorted, so file order would fail.
    auto* pLocal = root.Block(new CViewDavaListData(root.inst), "viewDavaData", R"("viewDataLink":{"limit":"2-4"})");
    root.Tick(pLocal);
    EXPECT_EQ(BoardRoot::Names(pLocal), (std::vector<std::string>{"D", "C", "B"}));
    EXPECT_EQ(root.site.JournalCount("dbfind.php"), 0u);
}

// The node's name alone picks the class: "viewDavaData" gives a data view, and a name that goes on
// after "viewDavaBoard" gives a board. The tile classes are registered before the page is asked.
TEST(DavaBoard, HomePageMakesTheseTiles)
{
    BoardRoot root;
    BVRegisterDavaTiles();
    CViewDavaHome home(root.inst);
    for (const char* szWord : {"viewDavaData", "viewDavaBoardPicks"}) {
        CJsonNode node(szWord);
        // Declared after the node, so the view is destroyed before the node it was made from.
        std::unique_ptr<CViewBase> pView(home.CreateCustomChild(&node));
        if (std::string(szWord) == "viewDavaData")
            EXPECT_NE(dynamic_cast<CViewDavaListData*>(pView.get()), nullptr);
        else
            EXPECT_NE(dynamic_cast<CViewDavaListBoard*>(pView.get()), nullptr);
    }
}
