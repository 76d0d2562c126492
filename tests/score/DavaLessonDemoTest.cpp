// The run command's demo content: the shipped view resource builds the lesson
// page with all its views, the demo book level lists two lessons whose items
// name the videos the run command makes, and every book level has its own.
#include <gtest/gtest.h>

#include "tests/score/LessonKit.h"

#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"

#include <fstream>
#include <set>
#include <sstream>

using lessonkit::ClickIn;

TEST(DavaLessonDemo, BookLevelWithTwoLessons)
{
    const std::string strSite = std::string(OLVAR_SOURCE_DIR) + "/resources/site";
    std::ifstream in(strSite + "/pelo/view/bvResZellView.json");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string strView = ss.str();
    CDornJson view;
    CJsonNode* pRoot = view.Parse(strView.c_str(), int(strView.size()));
    ASSERT_NE(pRoot, nullptr);
    CJsonNode* pNode = pRoot->FindNode("viewDavaLssn");
    ASSERT_NE(pNode, nullptr);

    davakit::DavaRoot root;
    olvar::site::Site site;
    olvar::site::SiteOptions opt;
    opt.root = strSite;
    ASSERT_GT(site.Start(opt), 0) << site.Error();
    root.inst->m_strViewBase = site.Url("/dav/");
    CViewDavaBase* pHome = root.AddPage(new CViewDavaBase(root.inst), "viewDavaHome");
    CViewDavaLesson* pLesson = new CViewDavaLesson(root.inst);
    pLesson->CreateFromJson(root.main.get(), pNode);
    root.main->AddChild(pLesson);
    ASSERT_NE(pLesson->m_pClass, nullptr);
    ASSERT_NE(pLesson->m_pPlay, nullptr);
    ASSERT_NE(pLesson->m_pPlay->m_pVideo, nullptr);
    EXPECT_NE(pLesson->m_pPlay->m_pVideo->m_pPane, nullptr);
    EXPECT_NE(pLesson->m_pPlay->m_pVideo->m_pAudioBar, nullptr);
    EXPECT_NE(pLesson->m_pPlay->m_pImage, nullptr);
    EXPECT_NE(pLesson->m_pPlay->m_pClass, nullptr);

    pHome->HandleRequest("open demo/level1.json");
    ASSERT_TRUE(ClickIn(pLesson->m_pClass, "viewBttnLesson1"));
    EXPECT_EQ(pLesson->m_pPlay->m_strPendingMedia, site.Url("/dav/demo/lesson1.mp4"));
    EXPECT_TRUE(pLesson->m_pPlay->GetVisible());
    // Back leaves the player for the class list it came from; with no class
    // file left behind, the next Back leaves the page.
    pLesson->Back();
    EXPECT_FALSE(pLesson->m_pPlay->GetVisible());
    EXPECT_TRUE(pLesson->GetVisible());
    pLesson->Back();
    EXPECT_FALSE(pLesson->GetVisible());
    pLesson->m_pPlay->m_strPendingMedia.clear();  // the next tick would have opened it
    pHome->HandleRequest("open demo/level1.json");
    ASSERT_TRUE(ClickIn(pLesson->m_pClass, "viewBttnLesson2"));
    EXPECT_EQ(pLesson->m_pPlay->m_strPendingMedia, site.Url("/dav/demo/lesson2.mp4"));
    pLesson->Back();
    pHome->HandleRequest("open demo/level1.json");
    ASSERT_TRUE(ClickIn(pLesson->m_pClass, "viewBttnLevel2"));
    EXPECT_EQ(pLesson->m_pClass->m_strJsonFile, "demo/level2.json");
    EXPECT_NE(pLesson->m_pClass->FindView("viewBttnLesson2"), nullptr);
}

// Every book level of the demo catalogue opens a class file of its own whose
// title is the level's name, and every item its buttons play names a demo video.
TEST(DavaLessonDemo, EveryBookLevelOpensItsOwnClassFile)
{
    const std::string strSite = std::string(OLVAR_SOURCE_DIR) + "/resources/site";
    olvar::site::Site site;
    olvar::site::SiteOptions opt;
    opt.root = strSite;
    opt.demo = true;
    ASSERT_GT(site.Start(opt), 0) << site.Error();
    std::string strRows, strErr;
    ASSERT_TRUE(site.Db().Find({"book_level", "", "", "book,level,url,dispName", "", ""}, strRows, strErr)) << strErr;
    CDornJson rows;
    CJsonNode* pRows = rows.Parse(strRows.c_str(), int(strRows.size()));
    ASSERT_NE(pRows, nullptr) << strRows;
    std::set<std::string> setFiles;
    size_t nLevels = 0;
    auto readJson = [&](const std::string& strName, CDornJson* pDoc) -> CJsonNode* {
        std::ifstream in(strSite + "/dav/" + strName);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string strText = ss.str();
        CJsonNode* pRoot = pDoc->Parse(strText.c_str(), int(strText.size()));
        return pRoot != nullptr && pRoot->ChildCount() > 0 ? pRoot->Children()[0] : nullptr;
    };
    for (CJsonNode* pRow : pRows->Children()) {
        const std::string strUrl = pRow->GetString("url"), strName = pRow->GetString("dispName");
        ASSERT_EQ(strUrl.compare(0, 5, "open "), 0) << strUrl;
        const std::string strFile = strUrl.substr(5);
        EXPECT_TRUE(setFiles.insert(strFile).second) << strName << " shares " << strFile;
        CDornJson doc;
        CJsonNode* pClass = readJson(strFile, &doc);
        ASSERT_NE(pClass, nullptr) << strFile;
        CJsonNode* pTitle = pClass->FindNode("viewTextTitle");
        ASSERT_NE(pTitle, nullptr) << strFile;
        EXPECT_EQ(pTitle->GetString("textName"), strName) << strFile;
        for (CJsonNode* pBttn : pClass->Children()) {
            const std::string strCmd = pBttn->GetString("bttnCmmd");
            if (strCmd.compare(0, 5, "play ") != 0)
                continue;
            CDornJson item;
            CJsonNode* pItem = readJson(strCmd.substr(5), &item);
            ASSERT_NE(pItem, nullptr) << strCmd;
            const std::string strMedia = pItem->GetString("mediaFile");
            EXPECT_TRUE(strMedia == "demo/lesson1.mp4" || strMedia == "demo/lesson2.mp4") << strCmd << ": " << strMedia;
        }
        ++nLevels;
    }
    EXPECT_GE(nLevels, 5u);
}
