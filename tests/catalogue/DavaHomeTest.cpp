// The home page, its book tiles, the book lists and the book and lessons
// pages against a real main view tree, a recording lesson page and the local
// site: content loading, button commands, tile and entry selection and
// placement, and the user_study records written when a level opens.
#include <gtest/gtest.h>

#include "tests/catalogue/DavaListKit.h"
#include "tests/catalogue/DavaViewKit.h"

#include "catalogue/CViewDavaCate.h"
#include "catalogue/home/BVBookState.h"
#include "catalogue/home/CViewDavaBook.h"
#include "catalogue/home/CViewDavaBookList.h"
#include "catalogue/home/CViewDavaHome.h"
#include "catalogue/home/CViewDavaHomeBook.h"
#include "foundation/BVUtilTime.h"
#include "gui/widgets/CViewBttn.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "media/net/CDownHttpMng.h"
#include "tools/olvar-site/Site.h"

#include <atomic>
#include <map>

using davakit::DavaRoot;
using davakit::FakeLesson;
using guikit::WaitFor;

namespace {

// Shared by the whole test program and not put back between tests, so a test that depends on a
// given tick sets it itself. Atomic, so that a read from another thread is well defined.
std::atomic<int64_t> g_nNow{1000};
int64_t FakeTick()
{
    return g_nNow.load();
}

// An in-memory book host. It hands out its one document, remembers the book chosen last and opens
// nothing by itself, so a test can swap the catalogue with Set and read afterwards which book the
// views made current.
class FakeBookHost : public IDavaBookHost
{
public:
    // The document stays owned by the host. Its address is the same after every Set, and just its
    // content changes.
    CDornJson* BookState() override { return &m_doc; }
    uint32_t BookStateGeneration() override { return m_nGen; }
    void SetCurrentBook(const std::string& strBook, int32_t nLevel) override
    {
        m_strBook = strBook;
        m_nLevel = nLevel;
    }
    std::string CurrentBook() override { return m_strBook; }
    int32_t CurrentLevel() override { return m_nLevel; }
    // Parses into the same document and raises the generation. Since the pointer does not change,
    // the number is what tells a reader that records taken before belong to an older catalogue.
    // The parse result is not checked here, so a typing error in a test's JSON shows up as missing
    // entries.
    void Set(const std::string& strJson)
    {
        m_doc.Parse(strJson.c_str(), int(strJson.size()));
        ++m_nGen;
    }
    CDornJson m_doc;
    uint32_t m_nGen = 1;
    std::string m_strBook;
    int32_t m_nLevel = 0;
};

// Two priced levels of "piano", a free book "free", a free level of "piano",
// a lesson book "drum" with levels 1..3 and a score book.
const char* kState = R"({"bookLevel":[
  {"name":"free","level":1,"url":"open lesson/free.json","price":0,"nameChinese":"Free book"},
  {"name":"piano","level":1,"url":"open lesson/piano1.json","price":98,"dispName":"Piano 1","thumb":"thumb\\/p1.png"},
  {"name":"piano","level":2,"url":"play lesson/piano2.mp4","price":98,"newBook":0},
  {"name":"piano","level":0,"url":"open lesson/piano0.json","price":0},
  {"name":"drum","level":1,"url":"open drum/1.json","price":50,"description":"Drums one"},
  {"name":"drum","level":2,"url":"open drum/2.json","price":50},
  {"name":"drum","level":3,"url":"open drum/3.json","price":50},
  {"name":"dava_songs","level":1,"url":"dava list 3","price":10},
  {"name":"newdrum","level":1,"url":"open x.json","price":10,"newBook":1},
  {"name":"other","level":2,"url":"open other/2.json","price":0}],
 "bookOwner":[{"bookName":"free","bookLevel":"1"},{"bookName":"piano","bookLevel":"1"},
              {"bookName":"drum","bookLevel":"2"}],
 "bookStudy":[{"book":"piano","level":"1","file":"play lesson/last.mp4"},{"book":"free","level":"1","file":""}]})";

// The fixture for the tests below: a main view with a recording lesson page, the list page and the
// button bar, all working on the fake clock and the fake host. The home page is left to MakeHome,
// because the tests need the content file, the user and the visibility set before it exists.
struct HomeRoot : DavaRoot
{
    HomeRoot()
    {
        // Clock and host are installed before the first page is made, so that no page starts with
        // the real tick or without a host.
        SetTickSource(FakeTick);
        BVSetBookHost(&host);
        host.Set(kState);
        // Hidden from the start, so that a visible lesson page later on shows that an opening
        // brought it up.
        lesson = AddPage(new FakeLesson(inst), "viewDavaLssn");
        lesson->SetVisible(0);
        // The two buttons that "dava list" with an argument can click: viewBttnFavor for 3 and
        // viewBttnHome for another single character.
        listWnd = AddPage(new CViewDavaBase(inst), "viewDavaMain",
                          R"("viewBttnFavor":{"viewRect":"0,0,10,10"},"viewBttnHome":{"viewRect":"10,0,10,10"})");
        bar = Add(new CViewDavaCate(inst), R"({"viewDavaCate":{"viewRect":"0,560,1000,40",
            "viewBttnHome":{"viewRect":"0,0,100,40"},"viewBttnDava":{"viewRect":"100,0,100,40"}}})");
        CDornJson doc;
        bar->LoadState(&doc, doc.Parse("{}", 2));
    }
    ~HomeRoot()
    {
        // The views go while the host and the fake clock are still in place. Left to the base
        // destructor they would outlive the host member, because members of a derived struct are
        // destroyed before its base.
        while (main->GetChildCount() > 0)
            main->DeleteChild(main->GetChild(0));
        // Both are set for the whole program. Without the reset the next test would start with a
        // pointer to a destroyed host.
        BVSetBookHost(nullptr);
        SetTickSource(nullptr);
    }
    // The home content file in the documents folder.
    void PutContent(const std::string& strText)
    {
        // The file name comes from the page's own constant, so the "jsonFile" given in MakeHome
        // plays no part in what is loaded.
        guikit::WriteOwn(inst->m_strDocFolder + CViewDavaHome::kContentFile, strText);
    }
    // Makes the home page as a child of the main view, which owns it from then on. A second call
    // adds another page and moves the home field to it, while the earlier page stays in the tree
    // until the fixture ends.
    CViewDavaHome* MakeHome(bool bVisible)
    {
        home = new CViewDavaHome(inst);
        // Set before CreateFromJson, because a visible page with a user loads its content before
        // MakeHome returns, whereas a hidden one waits for a later tick.
        home->m_bVisible = bVisible ? 1 : 0;
        home->CreateFromJson(main.get(), Node(R"({"viewDavaHome":{"viewRect":"0,0,1.0,1.0",
            "viewJsonHomeContent":{"jsonFile":"ignored.json"}}})"));
        main->AddChild(home);
        return home;
    }
    bool Clicked(const char* szBttn) { return Count(szBttn) > 0; }
    // Counts the recorded commands of one button. A record starts with the view's name and a
    // colon, and the colon is part of the comparison: "viewBttnDava" compares 13 characters, so a
    // longer name with the same beginning is not counted.
    size_t Count(const std::string& strCmd)
    {
        size_t n = 0;
        for (const std::string& s : main->m_lstCmd)
            n += s.compare(0, strCmd.size() + 1, strCmd + ":") == 0;
        return n;
    }
    FakeBookHost host;
    FakeLesson* lesson = nullptr;
    CViewBase* listWnd = nullptr;
    CViewDavaCate* bar = nullptr;
    CViewDavaHome* home = nullptr;
};

// One plain button and the tile container. The page keeps the container in m_pBookTiles, which is
// how the tests reach it.
const char* kContent = R"({"viewBttnA":{"viewRect":"0,0,10,10","bttnCmmd":"dava list 3"},
  "viewBookListBought":{"viewRect":"0,100,1.0,300","childWidth":"300","childHeight":"200","childSpace":"16"}})";

}  // namespace

TEST(DavaHome, ContentLoadsOnlyWithAUserAndOnlyOnce)
{
    HomeRoot root;
    root.PutContent(kContent);
    CViewDavaHome* home = root.MakeHome(true);
    // The ticks come 0, 6000 and 12000 after the page was made. The last two are past the 5000
    // delay of a hidden page, so it is the missing user alone that holds the content back.
    for (int i = 0; i < 3; ++i, g_nNow += 6000)
        home->onTick(0, 0);
    EXPECT_FALSE(home->m_bLoaded);
    EXPECT_EQ(home->GetChildCount(), 0);
    root.inst->m_strUserId = "u1";
    home->onTick(0, 0);
    EXPECT_TRUE(home->m_bLoaded);
    ASSERT_NE(home->m_pBookTiles, nullptr);
    // kState yields three tiles: piano 1, drum 1 and free 1.
    EXPECT_EQ(home->m_pBookTiles->GetChildCount(), 3);
    // Kept to show that the next tick does not build the same children a second time.
    const int32_t nChildren = home->GetChildCount();
    home->onTick(0, 0);
    EXPECT_EQ(home->GetChildCount(), nChildren);
}

TEST(DavaHome, HiddenPageWaitsForTheDelay)
{
    HomeRoot root;
    root.PutContent(kContent);
    root.inst->m_strUserId = "u1";
    // Earlier tests may have moved the clock, so it is set before the page is made and the waiting
    // time counts from a known tick.
    g_nNow = 1000;
    CViewDavaHome* home = root.MakeHome(false);
    EXPECT_FALSE(home->m_bLoaded);
    // Exactly 5000 ticks have passed, which is not yet enough. The comparison is strict, and the
    // load comes at 5001.
    g_nNow = 1000 + 5000;
    home->onTick(0, 0);
    EXPECT_FALSE(home->m_bLoaded);
    g_nNow = 1000 + 5001;
    home->onTick(0, 0);
    EXPECT_TRUE(home->m_bLoaded);
    EXPECT_GT(home->GetChildCount(), 0);
}

TEST(DavaHome, UnparsableContentLeavesThePageEmpty)
{
    HomeRoot root;
    // This page has neither a user nor a content file, so its child count is the number a page has
    // without content. The page under test must end up with the same number.
    CViewDavaHome* empty = root.MakeHome(true);
    const int32_t nOwn = empty->GetChildCount();
    root.PutContent("{\"viewBttnA\":{\"viewRect\":");
    root.inst->m_strUserId = "u1";
    CViewDavaHome* home = root.MakeHome(true);
    // The flag records that loading was tried, not that it worked. That is why the good file
    // written below is not picked up by the next tick.
    EXPECT_TRUE(home->m_bLoaded);
    EXPECT_EQ(home->GetChildCount(), nOwn);
    EXPECT_EQ(home->m_pBookTiles, nullptr);
    root.PutContent(kContent);  // not tried again
    home->onTick(0, 0);
    EXPECT_EQ(home->GetChildCount(), nOwn);
}

// Runs command texts through onCommand and compares the buttons clicked, in their order. The
// result is BV_OK for unknown texts and missing buttons too, so the recorded clicks are what tells
// the cases apart.
TEST(DavaHome, ButtonCommands)
{
    HomeRoot root;
    CViewDavaHome* home = root.MakeHome(true);
    struct Case
    {
        const char* szCmd;
        const char* szClicked;  // commands that reach the main view, in order
    };
    // "dava list" clicks the score button, then a one-character argument picks a list: 3 gives
    // viewBttnFavor, while 7 and x fall back to viewBttnHome. "33" clicks no list button, so the 3
    // is not matched as a prefix. "bttn" takes a page and a button or the button alone, and a name
    // that is not found clicks nothing. "ab" covers a text shorter than the command words.
    const Case cases[] = {
        {"dava list 3", "viewBttnDava viewBttnFavor "},
        {"dava list", "viewBttnDava "},
        {"dava list 7", "viewBttnDava viewBttnHome "},
        {"dava list x", "viewBttnDava viewBttnHome "},
        {"dava list 33", "viewBttnDava "},
        {"dava more", ""},
        {"ab", ""},
        {"xyzw", ""},
        {"bttn viewDavaMain viewBttnFavor", "viewBttnFavor "},
        {"bttn viewBttnFavor", "viewBttnFavor "},
        {"bttn viewDavaMain viewBttnNone", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szCmd);
        // The button gets the home page as its parent but is not added to its children, so the
        // test has to delete it.
        CViewBttn* pBttn = new CViewBttn(root.inst);
        pBttn->CreateFromJson(home, root.Node(std::string("{\"viewBttnCmd\":{\"viewRect\":\"0,0,10,10\",\"bttnCmmd\":\"") +
                                              c.szCmd + "\"}}"));
        // Cleared after the button is made, so that the list holds what onCommand sent and nothing
        // else.
        root.main->m_lstCmd.clear();
        EXPECT_EQ(home->onCommand(pBttn, "viewBttnCmd", 0, nullptr, nullptr), BV_OK);
        std::string strGot;
        // Keeps the part before the colon, which is the button's name, and joins the names with
        // blanks to match the table.
        for (const std::string& s : root.main->m_lstCmd)
            strGot += s.substr(0, s.find(':')) + " ";
        EXPECT_EQ(strGot, c.szClicked);
        delete pBttn;
    }
    // A book button: level 2.7 opens the level-2 record.
    CViewBttn* pBook = new CViewBttn(root.inst);
    pBook->CreateFromJson(home, root.Node(R"({"viewBttnBook":{"viewRect":"0,0,10,10","bttnCmmd":"book",
        "bookInfo":{"name":"piano","level":"2.7"}}})"));
    home->onCommand(pBook, "viewBttnBook", 0, nullptr, nullptr);
    // Exactly one call also shows that none of the commands in the table above opened a lesson.
    ASSERT_EQ(root.lesson->m_lstCalls.size(), 1u);
    EXPECT_EQ(root.lesson->m_lstCalls[0], "play lesson/piano2.mp4");
    delete pBook;
    // Senders that are no buttons go on to the base.
    root.main->m_lstCmd.clear();
    home->onCommand(root.listWnd, "viewSomething", 0, nullptr, nullptr);
    EXPECT_EQ(root.main->m_lstCmd.size(), 1u);
}

// A score tile hands its score to the score page, which opens it at its next tick.
TEST(DavaHome, PlayCommandHandsTheScoreToTheScorePage)
{
    HomeRoot root;
    auto* score = root.AddPage(new davakit::FakeScore(root.inst), "viewDavaView");
    // Hidden, as the list page is below, so that their being visible afterwards is the work of the
    // command.
    score->SetVisible(0);
    root.listWnd->SetVisible(0);
    CViewDavaHome* home = root.MakeHome(true);
    struct Case
    {
        const char* szCmd;
        const char* szOpened;  // "" when nothing may open
    };
    // A relative name is put behind the score address, and a full https address is taken as it
    // stands. A path with "..", one with a leading slash and one with a backslash open nothing.
    // The four backslashes of the last case are two in the JSON text and one in the command the
    // button gets.
    const Case cases[] = {
        {"dava play demo-tune.json", "http://scores.test/dava/demo-tune.json"},
        {"dava play songs/a.json", "http://scores.test/dava/songs/a.json"},
        {"dava play https://cdn.test/dava/b.json", "https://cdn.test/dava/b.json"},
        {"dava play ../../secret.json", ""},
        {"dava play /etc/passwd", ""},
        {"dava play a\\\\b.json", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szCmd);
        // The recorders are emptied for each case, and -1 is a value the page does not set here,
        // so the 1 checked below must come from this very command.
        score->m_lstOpened.clear();
        score->m_nReturnCate = -1;
        score->SetVisible(0);
        root.main->m_strScorePath.clear();
        root.main->m_lstStudy.clear();
        CViewBttn* pBttn = new CViewBttn(root.inst);
        pBttn->CreateFromJson(home, root.Node(std::string("{\"viewBttnCmd\":{\"viewRect\":\"0,0,10,10\",\"bttnCmmd\":\"") +
                                              c.szCmd + "\"}}"));
        EXPECT_EQ(home->onCommand(pBttn, "viewBttnCmd", 0, nullptr, nullptr), BV_OK);
        delete pBttn;
        // A refused path still counts as a handled command. What must be missing is its effect: no
        // opening, no visible page and no study record.
        if (c.szOpened[0] == 0) {
            EXPECT_TRUE(score->m_lstOpened.empty());
            EXPECT_FALSE(score->IsVisible());
            EXPECT_TRUE(root.main->m_lstStudy.empty());
            continue;
        }
        ASSERT_EQ(score->m_lstOpened.size(), 1u);
        EXPECT_EQ(score->m_lstOpened[0], c.szOpened);
        EXPECT_EQ(root.main->m_strScorePath, c.szOpened);
        EXPECT_EQ(score->m_nReturnCate, 1) << "once loaded the page selects the score category";
        EXPECT_TRUE(score->IsVisible());
        EXPECT_TRUE(root.listWnd->IsVisible());
        ASSERT_EQ(root.main->m_lstStudy.size(), 1u);
        // The record carries the full address that was opened, not the shorter name from the
        // command. No book is current in this test, so the first field is empty and the second is
        // 0.
        EXPECT_EQ(root.main->m_lstStudy[0], std::string("|0|dava ") + c.szOpened);
    }
}

TEST(DavaHome, PagesSwallowPressesOnlyWhenVisible)
{
    HomeRoot root;
    CViewDavaBook* book = root.AddPage(new CViewDavaBook(root.inst), "viewDavaBook",
                                       R"("viewBookListStudy":{"viewRect":"0,0,100,100"},
                                          "viewBookListOnSale":{"viewRect":"0,100,700,400"})");
    // The book page builds its on-sale and bought lists. A study list in its JSON is passed over,
    // and a list without a node leaves its pointer null.
    EXPECT_EQ(book->FindView("viewBookListStudy"), nullptr);
    EXPECT_NE(book->m_pOnSale, nullptr);
    EXPECT_EQ(book->m_pBought, nullptr);
    CViewDavaHome* home = root.MakeHome(true);
    // The point 500,50 lies above the on-sale list, so no child takes the press and the answer
    // comes from the page itself. The home page has no user and therefore no content that could
    // take it.
    for (CViewBase* pPage : {static_cast<CViewBase*>(book), static_cast<CViewBase*>(home)}) {
        EXPECT_EQ(pPage->onMouseDown(500, 50, 0, true), BV_OK);
        pPage->SetVisible(0);
        // A hidden page must report the press as not handled. Otherwise it would go on swallowing
        // presses meant for the views beneath it.
        EXPECT_EQ(pPage->onMouseDown(500, 50, 0, true), BV_ERR_NOTHANDLED);
        EXPECT_EQ(pPage->onMouseUp(500, 50, 0, true), BV_ERR_NOTHANDLED);
    }
}

TEST(DavaHomeBook, TilesTakePricedBooksFirstAndHideAnEmptyParent)
{
    HomeRoot root;
    CViewBase* parent = root.AddPage(new CViewBase(root.inst), "viewBaseBooks");
    // Makes a tile container below the shared parent. The extra text goes inside the container's
    // node and so has to begin with a comma.
    auto make = [&](const std::string& strExtra) {
        CViewDavaHomeBook* tiles = new CViewDavaHomeBook(root.inst);
        tiles->CreateFromJson(parent, root.Node(R"({"viewBookListBought":{"viewRect":"0,0,1000,300",)"
                                                R"("childWidth":"300","childHeight":"200","childSpace":"16")" +
                                                strExtra + "}}"));
        parent->AddChild(tiles);
        return tiles;
    };
    CViewDavaHomeBook* tiles = make("");
    EXPECT_EQ(tiles->BuildTiles(), BV_OK);
    std::string strNames;
    for (CViewBase* pTile : tiles->Children()) {
        CViewDavaBookItem* pItem = static_cast<CViewDavaBookItem*>(pTile);
        strNames += pItem->m_pRecord->GetString("name") + pItem->m_pRecord->GetString("level") + " ";
    }
    // The catalogue lists free before piano and drum, so the order shows the sorting: prices 98
    // and 50 come before price 0. The drum tile carries level 1 although level 2 is the one owned.
    EXPECT_EQ(strNames, "piano1 drum1 free1 ");
    EXPECT_TRUE(parent->GetVisible());
    // Zero tiles is a success and not an error. The empty container hides the parent even though
    // the first container beneath it still has its three tiles.
    CViewDavaHomeBook* none = make(R"(,"maxBooks":"0")");
    EXPECT_EQ(none->BuildTiles(), BV_OK);
    EXPECT_EQ(none->GetChildCount(), 0);
    EXPECT_FALSE(parent->GetVisible());
    // Without its lists the document gives nothing.
    root.host.Set(R"({"bookLevel":[]})");
    // The document now has no bookOwner list, so nothing can be built. The old tiles are gone as
    // well, so a failed build does not leave tiles of an earlier catalogue.
    EXPECT_EQ(tiles->BuildTiles(), BV_ERR_NOTHANDLED);
    EXPECT_EQ(tiles->GetChildCount(), 0);
}

TEST(DavaHomeBook, TileGridWrapsAtTheWidth)
{
    HomeRoot root;
    struct Case
    {
        int nWidth;
        float fTileW;
        std::vector<std::pair<float, float>> lstPos;
    };
    // childWidth 60, childSpace 10: x0 = 5, cells of W / columns, next x = + cellW + 1.
    const Case cases[] = {{100, 80.0f, {{5, 0}, {5, 70}, {5, 140}}}, {200, 80.0f, {{5, 0}, {106, 0}, {5, 70}}}};
    // For width 200 the columns are 200 / (60 + 10) = 2, a cell is 100 and a tile 100 - 2 * 10 =
    // 80. The second tile starts at 5 + 100 + 1 = 106 and the third would start at 207, past the
    // width, so it wraps to the next row at 60 + 10 = 70. Width 100 has one column, and 106 wraps
    // at once.
    for (const Case& c : cases) {
        CViewDavaHomeBook* tiles = new CViewDavaHomeBook(root.inst);
        tiles->CreateFromJson(root.main.get(), root.Node(R"({"viewBookListBought":{"viewRect":"0,0,)" +
                                                         std::to_string(c.nWidth) +
                                                         R"(,300","childWidth":"60","childHeight":"60","childSpace":"10"}})"));
        root.main->AddChild(tiles);
        // Positions depend on the laid-out width, so the layout comes before the build. The tests
        // that read just the records leave this step out.
        tiles->Layout();
        ASSERT_EQ(tiles->BuildTiles(), BV_OK);
        // Ends the test on a wrong count, because the loop below reads three children by index.
        ASSERT_EQ(tiles->GetChildCount(), 3);
        for (int i = 0; i < 3; ++i) {
            CViewBase* pTile = tiles->GetChild(i);
            EXPECT_EQ(pTile->m_fWidth, c.fTileW) << c.nWidth;
            EXPECT_EQ(pTile->m_fLeft, c.lstPos[i].first) << c.nWidth << " " << i;
            EXPECT_EQ(pTile->m_fTop, c.lstPos[i].second) << c.nWidth << " " << i;
        }
    }
}

TEST(DavaHomeBook, TileContentStaysOnItsTileWhenTheTilesScroll)
{
    HomeRoot root;
    CViewDavaHomeBook* tiles = new CViewDavaHomeBook(root.inst);
    tiles->CreateFromJson(root.main.get(), root.Node(R"({"viewBookListBought":{"viewRect":"0,0,300,300",
        "childWidth":"300","childHeight":"200","childSpace":"16",
        "viewBookListItem":{"viewTextItemName":{"viewRect":"4,4,100,20"}}}})"));
    root.main->AddChild(tiles);
    tiles->Layout();
    ASSERT_EQ(tiles->BuildTiles(), BV_OK);
    ASSERT_EQ(tiles->GetChildCount(), 3);
    // The container shows its texture at the whole offset: the tiles' content is not moved as well.
    tiles->m_nScrollY = 250;
    CViewBase* pTile = tiles->GetChild(1);
    CViewBase* pName = pTile->FindView("viewTextItemName");
    ASSERT_NE(pName, nullptr);
    BVRect rcTile, rcName;
    pTile->GetScreenRect(&rcTile);
    pName->GetScreenRect(&rcName);
    // The text sits at 4,4 within its tile. The difference is compared and not the absolute place,
    // so it does not matter where the tile itself is. Had the scroll offset been applied to the
    // text once more, the top would be off by 250.
    EXPECT_EQ(rcName.top - rcTile.top, 4);
    EXPECT_EQ(rcName.left - rcTile.left, 4);
}

TEST(DavaBookList, EntriesOfEachListAndPage)
{
    HomeRoot root;
    // The tech page shows the priced books and the book page below the free ones. Both read the
    // same catalogue, so the expected lists together show how the records are split.
    CViewDavaTech* tech = root.AddPage(new CViewDavaTech(root.inst), "viewDavaTech",
                                       R"("viewTechListOnSale":{"viewRect":"0,100,700,400","childWidth":"300",
                                          "childHeight":"100","childSpace":"16",
                                          "viewBookListItem":{"viewTextDisp":{"viewRect":"0,0,10,10"},
                                          "viewTextPriceNum":{"viewRect":"0,10,10,10"}}},
                                          "viewTechListBought":{"viewRect":"0,0,700,100","childWidth":"100"})");
    CViewDavaBook* book = root.AddPage(new CViewDavaBook(root.inst), "viewDavaBook",
                                       R"("viewBookListOnSale":{"viewRect":"0,100,700,400","childWidth":"300"},
                                          "viewBookListBought":{"viewRect":"0,0,700,100","childWidth":"100"})");
    CViewDavaBase* mine = root.AddPage(new CViewDavaBase(root.inst), "viewDavaMine");
    CViewDavaBookList* study = new CViewDavaBookList(root.inst, true);
    study->CreateFromJson(mine, root.Node(R"({"viewBookListStudy":{"viewRect":"0,0,700,100","childWidth":"100"}})"));
    mine->AddChild(study);
    // Reloads a list and joins the name and level of its entries in child order. The cast relies
    // on a list having nothing but book items as children.
    auto names = [](CViewDavaBookList* pList) {
        pList->LoadItems();
        std::string str;
        for (CViewBase* pChild : pList->Children()) {
            CViewDavaBookItem* pItem = static_cast<CViewDavaBookItem*>(pChild);
            str += pItem->m_pRecord->GetString("name") + pItem->m_pRecord->GetString("level") + " ";
        }
        return str;
    };
    // Piano is owned up to level 1 and drum up to level 2, so the levels above those are on sale.
    // The priced dava_songs and newdrum are in neither list of the tech page.
    EXPECT_EQ(names(tech->m_pOnSale), "piano2 drum3 ");
    // The bought list shows the owned level itself: drum 2 is there, but drum 1 below it is not.
    EXPECT_EQ(names(tech->m_pBought), "piano1 drum2 ");
    EXPECT_EQ(names(book->m_pOnSale), "other2 ");
    // Piano 0 is free and appears here, although the level named in the owner list is 1.
    EXPECT_EQ(names(book->m_pBought), "free1 piano0 ");
    // The order is that of bookStudy and not that of the catalogue, where free comes first.
    EXPECT_EQ(names(study), "piano1 free1 ");
    // Entry texts: the Chinese name, else the display name; the price with ".00".
    EXPECT_EQ(study->GetChild(0)->m_strText, "Piano 1");
    EXPECT_EQ(study->GetChild(1)->m_strText, "Free book");
    CViewBase* pDrum = tech->m_pOnSale->GetChild(1);
    EXPECT_EQ(pDrum->FindView("viewTextPriceNum")->m_strText, "50.00");
    // The raw string holds two backslashes before the slash. JSON parsing turns them into one, and
    // the item removes that one to get a usable path.
    EXPECT_EQ(static_cast<CViewDavaBookItem*>(study->GetChild(0))->m_strThumb, "thumb/p1.png");
    // Levels compare as texts: a user level of 10 leaves catalogue level 2 listed.
    root.host.Set(R"({"bookLevel":[{"name":"drum","level":2,"price":5},{"name":"drum","level":1,"price":5}],
                      "bookOwner":[{"bookName":"drum","bookLevel":"10"}]})");
    // As texts "2" sorts after "10" and "1" sorts before it, so level 2 counts as above the owned
    // level and level 1 does not.
    EXPECT_EQ(names(tech->m_pOnSale), "drum2 ");
    // Study entries open their file, or their url when the file is empty.
    root.host.Set(kState);
    // Called for its reload: the items must come from the restored catalogue before they are
    // opened.
    names(study);
    study->StudyBook(static_cast<CViewDavaBookItem*>(study->GetChild(0)));
    study->StudyBook(static_cast<CViewDavaBookItem*>(study->GetChild(1)));
    EXPECT_EQ(root.lesson->m_lstCalls, (std::vector<std::string>{"play lesson/last.mp4", "open lesson/free.json"}));
    // Opening a book makes it the host's current one, so the entry opened last is what remains.
    EXPECT_EQ(root.host.m_strBook, "free");
    EXPECT_EQ(root.host.m_nLevel, 1);
    // A path that leaves the lesson folder is refused.
    root.host.Set(R"({"bookLevel":[{"name":"bad","level":0,"url":"open ../../etc/passwd"},
                      {"name":"abs","level":0,"url":"/etc/passwd"}],
                      "bookOwner":[{"bookName":"bad","bookLevel":"0"},{"bookName":"abs","bookLevel":"0"}]})");
    // Both entries are still listed. The path is checked when the entry is opened, not when the
    // list is loaded.
    EXPECT_EQ(names(book->m_pBought), "bad0 abs0 ");
    root.lesson->m_lstCalls.clear();
    for (CViewBase* pChild : book->m_pBought->Children())
        book->m_pBought->StudyBook(static_cast<CViewDavaBookItem*>(pChild));
    EXPECT_TRUE(root.lesson->m_lstCalls.empty());
}

TEST(DavaBookList, GridPlacement)
{
    HomeRoot root;
    struct Case
    {
        int nWidth, nSpace;
        int nColumns;
        float fEntryW;
        std::vector<std::pair<float, float>> lstPos;
    };
    // Width 700 with childWidth 300 and space 16 gives 700 / 316 = 2 columns and cells of 350. An
    // entry is 350 - 2 * 16 = 318 wide and starts at 8, the next at 358, and the third would be at
    // 708 and wraps to 100 + 16 = 116. Width 290 gives 290 / 316 = 0, which is raised to one
    // column, and the entry is 290 - 32 = 258 wide.
    const Case cases[] = {
        {700, 16, 2, 318.0f, {{8, 0}, {358, 0}, {8, 116}}},
        {290, 16, 1, 258.0f, {{8, 0}, {8, 116}, {8, 232}}},
        // Wraps only past W: the third entry sits at x = 700 of the first row.
        {700, 0, 2, 350.0f, {{0, 0}, {350, 0}, {700, 0}}},
    };
    for (const Case& c : cases) {
        CViewDavaBook* page = root.AddPage(
            new CViewDavaBook(root.inst), "viewDavaBook",
            R"("viewBookListOnSale":{"viewRect":"0,0,)" + std::to_string(c.nWidth) +
                R"(,400","childWidth":"300","childHeight":"100","childSpace":")" + std::to_string(c.nSpace) + "\"}");
        // Records without a price count as free, and with an empty owner list the three of them
        // land in the book page's on-sale list.
        root.host.Set(R"({"bookLevel":[{"name":"a","level":1},{"name":"b","level":1},{"name":"c","level":1}],
                          "bookOwner":[]})");
        CViewDavaBookList* list = page->m_pOnSale;
        list->Layout();
        ASSERT_EQ(list->LoadItems(), BV_OK);
        ASSERT_EQ(list->GetChildCount(), 3);
        EXPECT_EQ(list->m_nColumns, c.nColumns);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(list->GetChild(i)->m_fWidth, c.fEntryW) << c.nWidth;
            EXPECT_EQ(list->GetChild(i)->m_fLeft, c.lstPos[i].first) << c.nWidth << " " << i;
            EXPECT_EQ(list->GetChild(i)->m_fTop, c.lstPos[i].second) << c.nWidth << " " << i;
        }
        // The next case adds a page of the same name, so this one is removed first.
        root.main->DeleteChild(page);
    }
}

namespace {

// The fixture for tests that need real requests: the local site serves as the database address,
// and a user is signed in.
struct SiteHomeRoot : HomeRoot
{
    SiteHomeRoot()
    {
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_GT(site.Start({}), 0) << site.Error();
        inst->m_strDbBase = site.Url("/pelo/data/");
        inst->m_strUserId = "u1";
        inst->m_strUserName = "Ann";
    }
    ~SiteHomeRoot()
    {
        // The site member is destroyed right after this body, so requests still under way have to
        // finish first. A null manager means there is nothing to wait for.
        WaitFor([&] { return inst->m_pDownMng == nullptr || inst->m_pDownMng->IsIdle(); });
    }
    // Reads the table directly from the site's database and not through a request, so polling it
    // in a wait adds nothing to the journal counts.
    std::string StudyRows()
    {
        std::string strJson, strErr;
        olvar::site::FindQuery q;
        q.table = "user_study";
        site.Db().Find(q, strJson, strErr);
        return strJson;
    }
    olvar::site::Site site;
};

}  // namespace

TEST(DavaHomeBook, OpeningATileInsertsThenUpdatesTheStudyRow)
{
    SiteHomeRoot root;
    CViewDavaHomeBook* tiles = new CViewDavaHomeBook(root.inst);
    tiles->CreateFromJson(root.main.get(), root.Node(R"({"viewBookListBought":{"viewRect":"0,0,1000,300",
        "childWidth":"300","childHeight":"200","childSpace":"16"}})"));
    root.main->AddChild(tiles);
    ASSERT_EQ(tiles->BuildTiles(), BV_OK);
    CViewDavaBookItem* piano = static_cast<CViewDavaBookItem*>(tiles->GetChild(0));
    ASSERT_EQ(tiles->OpenBook(piano), BV_OK);
    EXPECT_EQ(root.lesson->m_lstCalls, std::vector<std::string>{"open lesson/piano1.json"});
    EXPECT_TRUE(root.lesson->GetVisible());
    // Waits for the idle manager as well as for the row, so that the second opening does not
    // overlap with the first. The count is tested first, so the manager is asked after a row has
    // been written through it.
    ASSERT_TRUE(WaitFor([&] { return root.site.Db().Count("user_study") == 1 && root.inst->m_pDownMng->IsIdle(); }));
    EXPECT_NE(root.StudyRows().find("\"file\":\"open lesson/piano1.json\""), std::string::npos) << root.StudyRows();
    // The same level again: the row is updated, not doubled.
    piano->m_pRecord->SetItem("url", "open lesson/piano1b.json");
    // The changed url makes the second write recognisable, because a count of one alone could not
    // tell an update from a write that did not happen.
    tiles->OpenBook(piano);
    ASSERT_TRUE(WaitFor([&] { return root.StudyRows().find("piano1b") != std::string::npos; })) << root.StudyRows();
    EXPECT_EQ(root.site.Db().Count("user_study"), 1);
    // A level that is no number sends no query and writes nothing.
    root.site.ClearJournal();
    // The level becomes part of the row lookup. Text that is not a number must stop before that,
    // and the lesson itself is not what is checked here.
    piano->m_pRecord->SetItem("level", "1 OR 1=1");
    tiles->OpenBook(piano);
    EXPECT_EQ(root.site.JournalCount("dbfind.php"), 0u);
    // A "dava" url only clicks the score button.
    piano->m_pRecord->SetItem("url", "dava list");
    root.main->m_lstCmd.clear();
    tiles->OpenBook(piano);
    EXPECT_EQ(root.site.JournalCount("dbfind.php"), 0u);
    EXPECT_TRUE(root.Clicked("viewBttnDava"));
    // UpdateStudyFile writes the current book's row without a query.
    root.host.m_strBook = "piano";
    root.host.m_nLevel = 1;
    // The book and level are not arguments: they come from the host, which is why the two fields
    // are set by hand. The row for piano level 1 exists from the openings above.
    EXPECT_EQ(UpdateStudyFile(root.inst, "dava x.json"), BV_OK);
    ASSERT_TRUE(WaitFor([&] { return root.StudyRows().find("dava x.json") != std::string::npos; }));
    // The journal was last cleared before the level was changed, so this zero covers the three
    // steps since then.
    EXPECT_EQ(root.site.JournalCount("dbfind.php"), 0u);
}

TEST(DavaBookState, FilledFromTheSiteAndCachedForTheDay)
{
    SiteHomeRoot root;
    auto& db = root.site.Db();
    ASSERT_TRUE(db.Insert("book_level", {{"name", "piano"}, {"level", "1"}, {"price", "98"}, {"url", "open a.json"}}));
    ASSERT_TRUE(db.Insert("book_level", {{"name", "free"}, {"level", "1"}, {"url", "open b.json"}}));
    ASSERT_TRUE(db.Insert("user_order", {{"user", "u1"}, {"bookName", "piano"}, {"bookLevel", "1"}, {"status", "ok"}}));
    // This order is paid but refunded, so it must not make the book owned. The order of u2 below
    // must not count for u1 either.
    ASSERT_TRUE(db.Insert("user_order",
                          {{"user", "u1"}, {"bookName", "free"}, {"bookLevel", "1"}, {"status", "ok"}, {"refund", "1"}}));
    ASSERT_TRUE(db.Insert("user_order", {{"user", "u2"}, {"bookName", "free"}, {"bookLevel", "1"}, {"status", "ok"}}));
    ASSERT_TRUE(db.Insert("user_study", {{"user", "u1"}, {"book", "piano"}, {"level", "1"}, {"file", "open a.json"}}));
    CDornJson doc;
    ASSERT_TRUE(bvbook::Fill(root.inst, &doc));
    EXPECT_EQ(bvbook::FindList(&doc, "bookLevel")->ChildCount(), 2);
    // Of the three orders just one is left for u1. An ASSERT, since the next line reads the first
    // child.
    ASSERT_EQ(bvbook::FindList(&doc, "bookOwner")->ChildCount(), 1);
    EXPECT_EQ(bvbook::FindList(&doc, "bookOwner")->Children()[0]->GetString("bookName"), "piano");
    EXPECT_EQ(bvbook::FindList(&doc, "bookStudy")->ChildCount(), 1);
    // The same day and user: the cached copy, no requests.
    root.site.ClearJournal();
    // A fresh document, so the lists found in it must have come from the cache and not from the
    // first call.
    CDornJson again;
    ASSERT_TRUE(bvbook::Fill(root.inst, &again));
    EXPECT_EQ(root.site.JournalCount(), 0u);
    EXPECT_EQ(bvbook::FindList(&again, "bookOwner")->ChildCount(), 1);
    // Another user is fetched anew.
    root.inst->m_strUserId = "u2";
    ASSERT_TRUE(bvbook::Fill(root.inst, &again));
    EXPECT_GT(root.site.JournalCount(), 0u);
    // The single entry is now u2's own order for the free book.
    EXPECT_EQ(bvbook::FindList(&again, "bookOwner")->ChildCount(), 1);
    // The document still held u1's study row before this call, so the zero shows that Fill
    // replaces the old content and does not add to it.
    EXPECT_EQ(bvbook::FindList(&again, "bookStudy")->ChildCount(), 0);
}

TEST(DavaBookList, MostlyVerticalDragsGoToThePageAndClicksOpenEntries)
{
    HomeRoot root;
    root.host.Set(R"({"bookLevel":[{"name":"a","level":1,"url":"open a.json"},{"name":"b","level":1,"url":"open b.json"},
                      {"name":"c","level":1,"url":"open c.json"}],
                      "bookOwner":[{"bookName":"a","bookLevel":"1"},{"bookName":"b","bookLevel":"1"},
                                   {"bookName":"c","bookLevel":"1"}]})");
    CViewDavaBook* page = root.AddPage(new CViewDavaBook(root.inst), "viewDavaBook",
                                       R"("viewBookListBought":{"viewRect":"0,0,700,300","childWidth":"300",
                                          "childHeight":"200","childSpace":"16"})");
    CViewDavaBookList* list = page->m_pBought;
    ASSERT_NE(list, nullptr);
    list->Layout();
    ASSERT_EQ(list->LoadItems(), BV_OK);
    ASSERT_EQ(list->GetChildCount(), 3);
    page->Draw(0, 0, page->m_nLayer);
    // 50 px sideways and 60 px down: the list lets the page have it.
    root.Mouse(BV_MOUSE_LDOWN, 400, 150);
    // Measured from the press this is 50 sideways and 60 down. The vertical part is larger, so the
    // list does not scroll.
    root.Mouse(BV_MOUSE_MOVE, 350, 210);
    EXPECT_EQ(list->m_nScrollX, 0);
    root.Mouse(BV_MOUSE_MOVE, 300, 160);
    // The offset is taken from the press point, 400 - 300 = 100, and not from the last move, which
    // would give 50. The drag is now 100 sideways and 10 down, so the list takes it back.
    EXPECT_EQ(list->m_nScrollX, 100);
    root.Mouse(BV_MOUSE_LUP, 300, 160);
    // The release ends a drag, so it must not open the entry under the pointer.
    EXPECT_TRUE(root.lesson->m_lstCalls.empty());
    // A click without movement opens the entry under it.
    list->Layout();
    page->Draw(0, 0, page->m_nLayer);
    root.Mouse(BV_MOUSE_LDOWN, 100, 100);
    root.Mouse(BV_MOUSE_LUP, 100, 100);
    EXPECT_EQ(root.lesson->m_lstCalls, std::vector<std::string>{"open a.json"});
}

namespace {

// Keeps the part of each texture that was shown last.
class BandRec : public guikit::WidgetRec
{
public:
    using guikit::WidgetRec::WidgetRec;
    // Notes the source part as text and then records the call as usual. A draw without a source
    // leaves the earlier note in place.
    int32_t DrawTexture(const BVRect* pRect, int32_t nTexture, const BVRect* pSource, const BVRect* pSize,
                        int32_t nMode, float fRadius) override
    {
        if (pSource != nullptr)
            m_mapSource[nTexture] = guikit::RectText(*pSource);
        return guikit::WidgetRec::DrawTexture(pRect, nTexture, pSource, pSize, nMode, fRadius);
    }
    // One entry for each texture number, overwritten by later draws, so it tells what the latest
    // frame with a source showed.
    std::map<int32_t, std::string> m_mapSource;
};

}  // namespace

TEST(DavaBookList, EntriesRenderIntoTheListTextureOnlyWhenSomethingChanged)
{
    HomeRoot root;
    // Declared after root and therefore destroyed before it, which is why the end of the test puts
    // the normal drawing object back.
    BandRec rec(root.inst);
    root.inst->m_pDraw = &rec;
    root.main->m_pDraw = &rec;
    std::string strLevels;
    // Levels a to h are free and have no owner, so they fill the on-sale grid with eight entries.
    // The five "own" books added below are owned at level 0 and fill the bought row.
    for (char c = 'a'; c <= 'h'; ++c)
        strLevels += std::string(strLevels.empty() ? "" : ",") + R"({"name":")" + c + R"(","level":1,"url":"open x.json"})";
    std::string strOwned;
    for (char c = '1'; c <= '5'; ++c) {
        strLevels += R"(,{"name":"own)" + std::string(1, c) + R"(","level":0,"url":"open own.json"})";
        strOwned += std::string(strOwned.empty() ? "" : ",") + R"({"bookName":"own)" + c + R"(","bookLevel":"0"})";
    }
    root.host.Set(R"({"bookLevel":[)" + strLevels + R"(],"bookOwner":[)" + strOwned + "]}");
    // With a fill of its own, an entry that is rendered leaves a "fill" call that can be counted.
    const char* kItem = R"("viewBookListItem":{"viewFill":"1","colorFill":"0.2,0.2,0.2,1"})";
    CViewDavaBook* page = root.AddPage(
        new CViewDavaBook(root.inst), "viewDavaBook",
        std::string(R"("viewBookListBought":{"viewRect":"0,0,700,100","childWidth":"200","childHeight":"100",)"
                    R"("childSpace":"16",)") + kItem + R"(},"viewBookListOnSale":{"viewRect":"0,100,700,200",)"
                    R"("childWidth":"300","childHeight":"100","childSpace":"16",)" + kItem + "}");
    CViewDavaBookList* grid = page->m_pOnSale;
    CViewDavaBookList* row = page->m_pBought;
    for (CViewDavaBookList* pList : {grid, row}) {
        pList->Layout();
        ASSERT_EQ(pList->LoadItems(), BV_OK);
    }
    ASSERT_EQ(grid->GetChildCount(), 8);
    ASSERT_EQ(row->GetChildCount(), 5);
    // The first Take throws away what was recorded before, so the result holds the calls of one
    // frame.
    auto frame = [&] {
        rec.Take();
        page->Draw(0, 0, page->m_nLayer);
        return rec.Take();
    };
    auto source = [&](CViewDavaBookList* pList) { return rec.m_mapSource[int32_t(pList->m_nTexture)]; };

    // The first frame renders the entries in the lists' own coordinates; both
    // textures are shown in the lists' places.
    auto calls = frame();
    EXPECT_EQ(grid->m_nRenders, 1);
    EXPECT_EQ(row->m_nRenders, 1);
    // This is the third entry, first in the second row: x 8, y 116 and 318 by 100 in size.
    // Rendered at its place on the page it would start at y 216, since the grid itself begins at
    // 100.
    EXPECT_EQ(guikit::Count(calls, "fill 8,116,326,216"), 1) << ::testing::PrintToString(calls);
    EXPECT_EQ(guikit::Count(calls, "texture " + std::to_string(grid->m_nTexture) + " 300 0,100,700,300"), 1);
    EXPECT_EQ(guikit::Count(calls, "texture " + std::to_string(row->m_nTexture) + " 300 0,0,700,100"), 1);
    // Nothing changed: the page's fill and the two textures, no entry draws.
    calls = frame();
    EXPECT_EQ(grid->m_nRenders, 1);
    EXPECT_EQ(row->m_nRenders, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"fill 0,0,1000,600",
                                               "texture " + std::to_string(row->m_nTexture) + " 300 0,0,700,100",
                                               "texture " + std::to_string(grid->m_nTexture) + " 300 0,100,700,300"}));

    // A wheel notch renders again; within the first entry height the band starts at the top and the part shown moves.
    ASSERT_EQ(grid->onMouseWheel(10, 150, -1, true), BV_OK);
    calls = frame();
    EXPECT_EQ(grid->m_nRenders, 2);
    // The row keeps its texture: scrolling one list does not make the other render again.
    EXPECT_EQ(row->m_nRenders, 1);
    EXPECT_EQ(guikit::Count(calls, "fill 8,116,326,216"), 1);
    // One notch moves the grid by 64, and the part shown is 200 high, the height of the list.
    EXPECT_EQ(source(grid), "0,64,700,264");
    // Past a whole entry height the band holds the entries from there on.
    ASSERT_EQ(grid->onMouseWheel(10, 150, -1, true), BV_OK);
    calls = frame();
    EXPECT_EQ(grid->m_nRenders, 3);
    // Two notches make 128. One whole entry height of 100 fits into that, so the band begins at
    // 100: the second row is drawn at 116 - 100 = 16, and the part shown starts at 128 - 100 = 28.
    EXPECT_EQ(guikit::Count(calls, "fill 8,16,326,116"), 1);
    EXPECT_EQ(source(grid), "0,28,700,228");
    // An offset set without a mark renders too: other entries come into view.
    grid->m_nScrollY = 250;
    calls = frame();
    EXPECT_EQ(grid->m_nRenders, 4);
    // At 250 the band begins at 200, two entry heights. The fourth row lies at 3 * 116 = 348 and
    // is drawn at 148, and the part shown starts at 50.
    EXPECT_EQ(guikit::Count(calls, "fill 8,148,326,248"), 1);
    EXPECT_EQ(source(grid), "0,50,700,250");
    // A selection renders once.
    grid->GetChild(3)->SetSelected(1);
    frame();
    frame();
    // Two frames were drawn after the selection, but the count went up by one from 4, so the
    // change is used up by the first.
    EXPECT_EQ(grid->m_nRenders, 5);
    // The row shows its part at the sideways offset.
    row->m_nScrollX = 40;
    frame();
    // Sideways the texture is not cut into bands here: the part shown starts at the full offset of
    // 40 and is 700 wide.
    EXPECT_EQ(source(row), "40,0,740,100");

    // The page goes while the recorder it drew with is still in place. Then both pointers are put
    // back, because rec is destroyed before root, whose destructor still has views to delete.
    root.main->DeleteChild(page);
    root.inst->m_pDraw = root.draw.get();
    root.main->m_pDraw = root.draw.get();
}
