// The score-list window against the local site: history records and play
// counts, favourites and history uploaded as upserts that the site replays
// into its database, logout order, tabs and search, and the continue prompt
// after a restart.
#include <gtest/gtest.h>

#include "tests/catalogue/DavaListKit.h"

#include "catalogue/list/BVDavaRows.h"
#include "catalogue/list/CViewDavaListHome.h"
#include "gui/widgets/CViewText.h"

#include <regex>

using davakit::ListRoot;
using guikit::WaitFor;

namespace {

// Starts with a visible list window and three cached scores, A, B and C, whose files are a.json,
// b.json and c.json. The tests below refer to rows by these names and to history records by these
// files.
struct WndRoot : ListRoot
{
    WndRoot()
    {
        // The cache is written before the window is made and carries today's date, so the list is
        // already in place when the window starts.
        guikit::WriteOwn(CachePath(), "{\"date\":\"" + CDavaCache::Today() +
                                          R"(","list":[{"id":"1","file":"a.json","name":"A"},
                                          {"id":"2","file":"b.json","name":"B"},{"id":"3","file":"c.json","name":"C"}]})");
        MakeWnd();
        wnd->SetVisible(1);
    }
    std::vector<std::string> Posts()
    {
        std::vector<std::string> out;
        // The site's journal also holds other requests, so only the bodies sent to the database
        // script are kept, in the order they arrived.
        for (auto& e : site.Journal())
            if (e.path == "/pelo/data/dbdata.php")
                out.push_back(e.body);
        return out;
    }
    CJsonNode* History() { return wnd->m_jsnHistory.GetRoot(); }
    // Calls Click directly and so skips input dispatch; use Mouse where it matters which view
    // receives the click. The name must exist, as the result of FindView is not checked.
    void Press(const char* szName) { wnd->FindView(szName)->Click(0); }
};

// The local time stamp of a body, so that the rest can be compared byte for byte.
std::string Stamp(const std::string& strBody)
{
    std::smatch m;
    // The quotes are matched but left out of the captured group. The first stamp in the body is
    // returned, or an empty string if there is none.
    const std::regex re("'(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2})'");
    return std::regex_search(strBody, m, re) ? m[1].str() : std::string();
}

}  // namespace

TEST(DavaWnd, HistoryCountsPlaysAndPutsNewScoresFirst)
{
    {
        // The inner scope destroys this window and its site before the second one is built.
        WndRoot root;
        root.wnd->AddHistory("http://scores.test/dava/a.json");
        root.wnd->AddHistory("/x/dava/old/dava/b.json");  // the part after the last "dava/"
        root.wnd->AddHistory("http://scores.test/dava/a.json");
        // Three calls leave two records: the second play of a.json raises its count to 2 and adds
        // no row, and b.json stays ahead of it.
        ASSERT_EQ(root.History()->ChildCount(), 2);
        EXPECT_EQ(DavaRowText(root.History()->Children()[0], "file"), "b.json");
        EXPECT_EQ(DavaRowText(root.History()->Children()[1], "file"), "a.json");
        EXPECT_EQ(DavaRowText(root.History()->Children()[1], "play"), "2");
        EXPECT_EQ(DavaRowText(root.History()->Children()[0], "user"), "u1");
        // The last opened score keeps its full address, while the history record holds just the
        // part after the folder.
        EXPECT_EQ(root.list->m_strLastOpened, "http://scores.test/dava/a.json");
        EXPECT_EQ(root.wnd->AddHistory(nullptr), BV_ERR_NOTHANDLED);
    }
    // The history is fetched from the server while it is empty: newest first, at most 30.
    WndRoot fresh;
    fresh.site.Db().Insert("dava_hist", {{"user", "u1"}, {"file", "c.json"}, {"play", "4"}, {"dateUpdate", "2026-01-01 10:00:00"}});
    fresh.site.Db().Insert("dava_hist", {{"user", "u1"}, {"file", "a.json"}, {"play", "1"}, {"dateUpdate", "2026-02-01 10:00:00"}});
    // The newest row belongs to another user, so it must not appear in the tab even though b.json
    // is in the cached list.
    fresh.site.Db().Insert("dava_hist", {{"user", "u2"}, {"file", "b.json"}, {"play", "1"}, {"dateUpdate", "2026-03-01 10:00:00"}});
    fresh.Press("viewBttnHistory");
    // The file names from the server are shown under the names in the cached list, and a.json from
    // February comes before c.json from January.
    EXPECT_EQ(fresh.RowNames(), (std::vector<std::string>{"A", "C"}));
    // Counting goes on from the fetched value: 4 plays on the server become 5.
    fresh.wnd->AddHistory("dava/c.json");
    EXPECT_EQ(DavaRowText(fresh.History()->Children()[1], "play"), "5");
}

TEST(DavaWnd, UploadsAreExactUpsertsThatTheSiteReplays)
{
    WndRoot root;
    // B has the value 0, which marks an untouched entry, so two rows are expected in the upload
    // and not three.
    root.score->m_mapFavor = {{"A", 2}, {"B", 0}, {"C", 1}};
    root.score->m_bFavorChanged = true;
    root.wnd->SyncFavorites(true);
    // A completed upload clears the changed flag.
    EXPECT_FALSE(root.score->m_bFavorChanged);
    auto posts = root.Posts();
    ASSERT_EQ(posts.size(), 1u);
    const std::string strNow = Stamp(posts[0]);
    ASSERT_FALSE(strNow.empty());
    // The body is compared whole, including line breaks and the shared time stamp. Rows follow the
    // map's key order, A and then C.
    EXPECT_EQ(posts[0], "ac=sql&data=INSERT INTO dava_favor(user, file, play, dateUpdate)\nVALUES\n"
                        "('u1','A',2,'" + strNow + "'),\n('u1','C',1,'" + strNow + "')\n"
                        "ON DUPLICATE KEY UPDATE\nplay = VALUES(play),dateUpdate = VALUES(dateUpdate);");
    // The site has run the statement, so this also shows that the SQL is accepted and not merely
    // well spelled.
    EXPECT_EQ(root.site.Db().Count("dava_favor"), 2);

    root.wnd->AddHistory("dava/b.json");
    // The apostrophe must be doubled in the SQL text, or it would end the string literal early.
    root.wnd->AddHistory("dava/it's.json");
    root.wnd->AddHistory("dava/b.json");
    root.wnd->SyncHistory(true);
    posts = root.Posts();
    ASSERT_EQ(posts.size(), 2u);
    const std::string strAt = Stamp(posts[1]);
    // Two plays of b.json are sent as one row with the total 2, so the upsert replaces the stored
    // count and does not add to it.
    EXPECT_EQ(posts[1], "ac=sql&data=INSERT INTO dava_hist(user, file, play, dateUpdate)\nVALUES\n"
                        "('u1','it''s.json',1,'" + strAt + "'),\n('u1','b.json',2,'" + strAt + "')\n"
                        "ON DUPLICATE KEY UPDATE\nplay = VALUES(play),dateUpdate = VALUES(dateUpdate);");
    EXPECT_EQ(root.site.Db().Count("dava_hist"), 2);
    // Unchanged history is not sent again; a table of untouched entries sends nothing.
    root.wnd->SyncHistory(true);
    root.score->m_mapFavor = {{"B", 0}};
    root.wnd->SyncFavorites(true);
    EXPECT_EQ(root.Posts().size(), 2u);
}

TEST(DavaWnd, BadRecordsAreLeftOutAndLogoutUploadsBeforeItClears)
{
    WndRoot root;
    // The record is put straight into the history tree, since AddHistory would write a proper
    // number as the play count.
    CJsonNode* pBad = root.History()->AddChild(nullptr, BV_JSON_OBJECT);
    pBad->SetItem("file", "x.json");
    pBad->SetItem("play", "1); DROP TABLE dava_hist; --");
    pBad->SetItem("dateUpdate", "2026-01-01 10:00:00");
    root.wnd->AddHistory("dava/a.json");
    root.score->m_mapFavor = {{"a.json", 2}};
    root.wnd->Logout();
    const auto posts = root.Posts();
    // Favourites go first and history second. Both carry 'u1', which is possible only if they are
    // built before the user id is cleared.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_NE(posts[0].find("INSERT INTO dava_favor"), std::string::npos);
    EXPECT_NE(posts[0].find("('u1','a.json',2,"), std::string::npos);
    EXPECT_NE(posts[1].find("('u1','a.json',1,"), std::string::npos);
    EXPECT_EQ(posts[1].find("DROP"), std::string::npos);
    // One bad record does not hold back the rest: a.json is stored and x.json is skipped.
    EXPECT_EQ(root.site.Db().Count("dava_hist"), 1);
    EXPECT_TRUE(root.inst->m_strUserId.empty());
    // Logout empties the local history and favourites too, so the next user does not inherit them.
    EXPECT_EQ(root.History()->ChildCount(), 0);
    EXPECT_TRUE(root.score->m_mapFavor.empty());
    // Without a user nothing more is sent.
    root.wnd->AddHistory("dava/b.json");
    root.wnd->SyncHistory(true);
    EXPECT_EQ(root.Posts().size(), 2u);
}

TEST(DavaWnd, TabsAndSearchChooseTheRows)
{
    WndRoot root;
    // No favourites on the server: the marker entry, and the tab shows no rows.
    root.Press("viewBttnFavor");
    EXPECT_EQ(root.score->m_mapFavor, (std::map<std::string, int32_t>{{"bvDavaFavor", 1}}));
    EXPECT_TRUE(root.RowNames().empty());
    EXPECT_TRUE(root.list->GetVisible());
    EXPECT_FALSE(root.wnd->m_pHome->GetVisible());
    EXPECT_TRUE(root.wnd->FindView("viewBttnFavor")->m_bSelected);

    // A play makes the history non-empty, so the tab shows this record; the database holds no
    // history here.
    root.wnd->AddHistory("dava/b.json");
    root.Press("viewBttnHistory");
    ASSERT_EQ(root.RowNames(), std::vector<std::string>{"B"});
    CViewBase* pRow = root.list->Rows()[0];
    // The flag is cleared by hand so that the next press finds no change. The same row pointer
    // afterwards shows that the rows were not rebuilt.
    root.wnd->m_bHistoryChanged = 0;
    root.Press("viewBttnHistory");  // nothing new: the rows stay
    EXPECT_EQ(root.list->Rows()[0], pRow);

    // The search member is held as a base view, and SetText needs the text widget type.
    auto* pEdit = dynamic_cast<CViewText*>(root.wnd->m_pSearch);
    ASSERT_NE(pEdit, nullptr);
    pEdit->SetText("C");
    // Searching from the history tab switches to the full list, so C is found although it was
    // never played.
    root.Press("viewBttnSearch");
    EXPECT_EQ(root.RowNames(), std::vector<std::string>{"C"});
    EXPECT_TRUE(root.wnd->FindView("viewBttnList")->m_bSelected);
    root.Press("viewBttnList");  // the filter goes
    EXPECT_EQ(root.RowNames(), (std::vector<std::string>{"A", "B", "C"}));
    root.Press("viewBttnHome");
    EXPECT_TRUE(root.wnd->m_pHome->GetVisible());
    EXPECT_FALSE(root.list->GetVisible());
}

TEST(DavaWnd, RestartRestoresTheTabAndOffersToContinue)
{
    // The saved score is a bare file name here; the score folder is put in front of it when the
    // user agrees to continue.
    const std::string strStatus =
        R"({"viewDavaMain":{"show":1,"bttn":"viewBttnHistory","play":"a.json","posy":0,"seek":1234}})";
    {
        WndRoot root;
        CDornJson doc;
        root.wnd->LoadState(&doc, doc.Parse(strStatus.c_str(), int(strStatus.size())));
        EXPECT_TRUE(root.wnd->FindView("viewBttnHistory")->m_bSelected);
        EXPECT_EQ(root.list->m_strFilter, "user_history");
        // The saved seek value reaches the main view when the state is loaded, before the prompt
        // is answered.
        EXPECT_EQ(root.main->m_nResume, 1234);
        ASSERT_TRUE(root.wnd->m_pContinue->GetVisible());

        // While the prompt is up a click on a tab does nothing.
        root.Mouse(BV_MOUSE_LDOWN, 440, 25);
        root.Mouse(BV_MOUSE_LUP, 440, 25);
        EXPECT_FALSE(root.wnd->FindView("viewBttnHome")->m_bSelected);
        // Yes (at 320..420, 340..380) opens the score from the score folder.
        root.Mouse(BV_MOUSE_LDOWN, 350, 360);
        root.Mouse(BV_MOUSE_LUP, 350, 360);
        EXPECT_EQ(root.score->m_lstOpened, std::vector<std::string>{"http://scores.test/dava/a.json"});
        EXPECT_FALSE(root.wnd->m_pContinue->GetVisible());
        // The waiting score is dropped once it has been opened, and the list window gives way to
        // the score window.
        EXPECT_TRUE(root.wnd->m_strPending.empty());
        EXPECT_FALSE(root.wnd->GetVisible());
        EXPECT_TRUE(root.score->GetVisible());

        // Saved again: the tab, the played score and its position.
        root.score->m_clock.Pause();
        root.score->m_clock.Sync(4321);
        CDornJson out;
        // An empty object for SaveState to fill; it adds its own entry under the same key that
        // LoadState reads.
        CJsonNode* pRoot = out.Parse("{}", 2);
        root.wnd->Draw(0, 0, 0);
        // Opening the score hid this window, so it is shown and drawn again before its state is
        // saved.
        root.wnd->SetVisible(1);
        root.wnd->Draw(0, 0, 0);
        root.wnd->SaveState(&out, pRoot);
        CJsonNode* pState = pRoot->FindNode("viewDavaMain");
        ASSERT_NE(pState, nullptr);
        EXPECT_EQ(DavaRowText(pState, "bttn"), "viewBttnHistory");
        // What is saved is the full address that was opened, unlike the bare name loaded above.
        EXPECT_EQ(DavaRowText(pState, "play"), "http://scores.test/dava/a.json");
        EXPECT_EQ(DavaRowText(pState, "seek"), "4321");
    }
    {
        // No dismisses the prompt.
        WndRoot again;
        CDornJson doc2;
        again.wnd->LoadState(&doc2, doc2.Parse(strStatus.c_str(), int(strStatus.size())));
        // The button is pressed by name, so this part does not depend on where the prompt lies on
        // screen.
        again.Press("viewBttnNo");
        EXPECT_FALSE(again.wnd->m_pContinue->GetVisible());
        EXPECT_TRUE(again.score->m_lstOpened.empty());
        again.Mouse(BV_MOUSE_LDOWN, 440, 25);  // with the prompt gone the tabs answer again
        again.Mouse(BV_MOUSE_LUP, 440, 25);
        EXPECT_TRUE(again.wnd->FindView("viewBttnHome")->m_bSelected);
    }
    // Nobody logged in, or a restart that is not quick: nothing is restored.
    for (int i = 0; i < 2; ++i) {
        // A new window for each pass, so that one condition is tested at a time: first no user,
        // then no quick restart.
        WndRoot none;
        if (i == 0)
            none.inst->m_strUserId.clear();
        else
            none.main->m_bQuick = false;
        CDornJson doc3;
        none.wnd->LoadState(&doc3, doc3.Parse(strStatus.c_str(), int(strStatus.size())));
        EXPECT_FALSE(none.wnd->m_pContinue->GetVisible()) << i;
        // Home stays selected, which shows that the saved history tab was ignored along with the
        // score.
        EXPECT_TRUE(none.wnd->FindView("viewBttnHome")->m_bSelected) << i;
    }
}
