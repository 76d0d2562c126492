// The status file: nothing without a user, a scrambled round trip with one,
// never the password, the window rect only under the developer flag; every
// page's state walk; exit leaves no thread behind.
#include "app/main/CViewMain.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "tests/app/HostKit.h"
#include "tests/gui/GuiTestKit.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

int g_nLoads = 0, g_nSaves = 0;

class StatePage : public CViewBase
{
public:
    using CViewBase::CViewBase;
    int32_t LoadState(CDornJson* pDoc, CJsonNode* pNode) override
    {
        ++g_nLoads;
        return CViewBase::LoadState(pDoc, pNode);
    }
    int32_t SaveState(CDornJson* pDoc, CJsonNode* pNode) override
    {
        ++g_nSaves;
        CJsonNode* pMine = pDoc->AddNode(pNode, "viewDavaHome", BV_JSON_OBJECT);
        pDoc->AddItem(pMine, "page", "home");
        return CViewBase::SaveState(pDoc, pNode);
    }
};

class StatusTest : public ::testing::Test
{
protected:
    guikit::InstEnv env;  // no server configured: the start-up has nothing to fetch
    std::string Path() { return env.Data() + "bvZellStatus.json"; }
};

}  // namespace

TEST_F(StatusTest, NothingIsWrittenWithoutAUser)
{
    CViewMain main;
    main.SaveStatus();
    EXPECT_FALSE(std::filesystem::exists(Path()));
    main.SaveStatusNow();  // forced: written even without a user, and from then on
    EXPECT_TRUE(std::filesystem::exists(Path()));
}

TEST_F(StatusTest, RoundTripIsScrambledWithoutPasswordAndRectOnlyForDevelopers)
{
    {
        CViewMain main;
        main.m_pInst->m_strUserId = "u'1\"x";
        main.m_pInst->m_strUserName = "Li Lei";
        main.m_pInst->m_strUserIcon = "http://127.0.0.1/icon.png";
        main.m_strPhone = "13800000000";
        main.m_strPassword = "hunter2";
        main.m_bHaveVideo = 1;
        main.m_nHideTime = 4500;
        main.m_rcWindow = BVRect{10, 20, 910, 820};
        main.SaveStatus();
    }
    std::string strRaw = guikit::ReadRaw(Path());
    EXPECT_EQ(strRaw.find("viewMain"), std::string::npos) << "stored scrambled";
    std::string strText = guikit::ReadOwn(Path());
    CDornJson doc;
    ASSERT_NE(doc.Parse(strText.data(), (int)strText.size()), nullptr) << strText;
    EXPECT_EQ(strText.find("hunter2"), std::string::npos);
    EXPECT_EQ(strText.find("userPswd"), std::string::npos);
    EXPECT_EQ(strText.find("playFile"), std::string::npos);
    EXPECT_EQ(strText.find("viewRect"), std::string::npos) << "no developer flag";

    {
        CViewMain main;
        main.LoadStatus();
        EXPECT_EQ(main.m_pInst->m_strUserId, "u'1\"x");
        EXPECT_EQ(main.m_pInst->m_strUserName, "Li Lei");
        EXPECT_EQ(main.m_pInst->m_strUserIcon, "http://127.0.0.1/icon.png");
        EXPECT_EQ(main.m_strPhone, "13800000000");
        EXPECT_EQ(main.m_bHaveVideo, 1);
        EXPECT_EQ(main.m_nHideTime, 4500);
        EXPECT_EQ(main.m_strAccount.size(), 32u);
        EXPECT_EQ(main.m_rcWindow.right, 0);
        main.m_bDeveloper = 1;
        main.m_rcWindow = BVRect{10, 20, 910, 820};
        main.SaveStatus();
    }
    EXPECT_NE(guikit::ReadOwn(Path()).find("\"viewRect\":\"10,20,910,820\""), std::string::npos) << guikit::ReadOwn(Path());
    CViewMain main;
    main.m_bDeveloper = 1;
    main.LoadStatus();
    EXPECT_EQ(main.m_rcWindow.left, 10);
    EXPECT_EQ(main.m_rcWindow.bottom, 820);
}

TEST_F(StatusTest, OlderFileFieldsAreReadAndANegativeRectDropsOnlyTheRect)
{
    guikit::WriteOwn(Path(), R"({"viewMain":{"user":"u7","userPswd":"old","playFile":"open /a.mp4",)"
                             R"("reloadPlay":1,"userLevel":"3x","viewRect":"-8,0,900,800","userName":"acct"},)"
                             R"("viewSetting":{"hideTime":"2500"}})");
    CViewMain main;
    main.m_bDeveloper = 1;
    main.LoadStatus();
    EXPECT_EQ(main.m_pInst->m_strUserId, "u7");
    EXPECT_EQ(main.m_strPassword, "old");
    EXPECT_EQ(main.m_strPendingRequest, "open /a.mp4");
    EXPECT_EQ(main.m_bReloadPlay, 1);
    EXPECT_EQ(main.m_nUserLevel, 3);
    EXPECT_EQ(main.m_strAccount, "acct");
    EXPECT_EQ(main.m_nHideTime, 2500);
    EXPECT_EQ(main.m_rcWindow.left, 0);
    EXPECT_EQ(main.m_rcWindow.right, 0);
    EXPECT_TRUE(main.IsQuickRestart());  // the reload-play flag
}

TEST_F(StatusTest, GarbageFileGivesDefaultsAndStaysUntilAUserExists)
{
    guikit::WriteOwn(Path(), "{{{ not json");
    {
        CViewMain main;
        main.LoadStatus();
        EXPECT_TRUE(main.m_pInst->m_strUserId.empty());
        EXPECT_EQ(main.m_nHideTime, 3000);
        EXPECT_EQ(main.m_strAccount.size(), 32u);
        main.Exit();
    }
    EXPECT_EQ(guikit::ReadOwn(Path()), "{{{ not json");
}

TEST_F(StatusTest, EveryPageLoadsAndSavesItsStateAndExitLeavesNoThread)
{
    int nThreads = hostkit::NamedThreadCount();
    g_nLoads = g_nSaves = 0;
    guikit::WriteOwn(Path(), R"({"viewMain":{"user":"u1"}})");  // without a file nothing is loaded
    CViewMain::RegisterPage("viewDavaHome", [](CViewInst* p) -> CViewBase* { return new StatePage(p); }, BV_PAGE_SHOWN);
    {
        guikit::LogCapture log;
        CViewMain main;
        // the download manager's workers (each names itself once running)
        EXPECT_TRUE(guikit::WaitFor([&] { return hostkit::NamedThreadCount() > nThreads; }, 30000));
        std::string strRes = R"({"viewMain":{},"viewDavaDown":{},"viewDavaHome":{"viewWidth":"1","viewHeight":"1"},)"
                             R"("viewDavaBook":{}})";
        main.m_pInst->m_jsnView.Parse(strRes.data(), (int)strRes.size());
        main.CreatePages();
        EXPECT_EQ(main.GetChildCount(), 1);
        EXPECT_TRUE(log.Has("No page is registered for viewDavaBook")) << log.All();
        EXPECT_EQ(g_nLoads, 1);
        main.Exit();
        EXPECT_EQ(g_nSaves, 1);
        EXPECT_TRUE(log.Has("Try to exit CViewMain done.")) << log.All();
        EXPECT_EQ(main.m_pInst, nullptr);
        main.Exit();  // a second exit finds nothing to do
    }
    CViewMain::RegisterPage("viewDavaHome", nullptr, BV_PAGE_SHOWN);
    EXPECT_NE(guikit::ReadOwn(Path()).find("\"viewDavaHome\":{\"page\":\"home\"}"), std::string::npos);
    // No thread of the program outlives the exit.
    EXPECT_TRUE(guikit::WaitFor([&] { return hostkit::NamedThreadCount() == nThreads; }, 30000))
        << hostkit::NamedThreadCount() << " vs " << nThreads;
}

TEST(StudyUpload, RecordedStudiesReachTheSiteAsOneQuotedUpsertAtExit)
{
    guikit::InstEnv env;
    olvar::site::Site site;
    ASSERT_GT(site.Start({}), 0) << site.Error();
    env.Set("webdb_base_url", site.Url("/pelo/data/"));
    {
        CViewMain main;
        main.m_pInst->m_strUserId = "u1";
        main.m_pInst->m_strUserName = "O'Neil & Co";
        std::string strBooks = R"({"bookStudy":[{"book":"Piano 1","level":2,"file":""},)"
                               R"({"book":"Tom's + Book","level":3,"file":""},{"book":"Unopened","level":1}]})";
        main.m_jsnBookState.Parse(strBooks.data(), (int)strBooks.size());
        EXPECT_EQ(main.UploadStudy(), BV_ERR_NOTHANDLED) << "nothing studied: nothing sent";
        EXPECT_EQ(main.RecordStudy("Tom's + Book", 3, "dava a%20b.json"), 0);
        main.m_strCurBook = "Piano 1";
        EXPECT_EQ(main.RecordStudy("", 0, "dava p1.json"), 0);  // the current book and level
        CJsonNode* pList = main.m_jsnBookState.GetRoot()->FindNode("bookStudy");
        EXPECT_EQ(pList->Children()[0]->GetString("book"), "Piano 1") << "the latest goes first";
        EXPECT_EQ(pList->ChildCount(), 3);
        main.Exit();
    }
    ASSERT_EQ(site.JournalCount("dbdata.php"), 1u);
    EXPECT_EQ(site.Journal().back().status, 200) << site.Journal().back().body;
    std::string strDump = site.Db().Dump();
    EXPECT_EQ(site.Db().Count("user_study"), 2) << strDump;
    EXPECT_NE(strDump.find("Tom's + Book"), std::string::npos) << strDump;
    EXPECT_NE(strDump.find("O'Neil & Co"), std::string::npos) << strDump;
    EXPECT_NE(strDump.find("dava a%20b.json"), std::string::npos) << strDump;
    EXPECT_EQ(strDump.find("Unopened"), std::string::npos);
}
