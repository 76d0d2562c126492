// The run command's demo content: the shipped view resource builds the lesson
// page with all its views, and the demo book level lists two lessons whose
// items name the videos the run command makes.
#include <gtest/gtest.h>

#include "tests/score/LessonKit.h"

#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"

#include <fstream>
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
