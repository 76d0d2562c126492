// The lesson page over class files served by the local site: the history
// walked by Back, the home button, the category bar's opposite visibility,
// button commands and drops.
#include <gtest/gtest.h>

#include "tests/score/LessonKit.h"

#include "foundation/CBaseFile.h"
#include "gui/core/CViewInst.h"

using lessonkit::ClassFile;
using lessonkit::ClickIn;
using lessonkit::LessonRoot;

namespace {

struct LessonTest : testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(root.Ok());
        ASSERT_TRUE(root.web.Put("/pelo/lessons/a.json", ClassFile("classA", {{"viewBttnToB", "open lessons/b.json"}})));
        ASSERT_TRUE(root.web.Put("/pelo/lessons/b.json",
                                 ClassFile("classB", {{"viewBttnItem", "play lessons/item.json"},
                                                      {"viewBttnBook4", "book"},
                                                      {"viewBttnBook6", "book 1"},
                                                      {"viewBttnBook7", "book 12"},
                                                      {"viewBttnScore", "dava play a.json"},
                                                      {"viewBttnLoad", "load viewBoxInner lessons/a.json"}})));
        ASSERT_TRUE(root.web.Put("/pelo/lessons/item.json",
                                 R"({"item":{"viewRect":"0,0,1.0,1.0","mediaFile":"",)"
                                 R"("viewTextNote":{"viewRect":"10,10,300,30","text":"Note"}}})"));
    }
    CViewDavaLssnClass* List() { return root.lesson->m_pClass; }
    CViewDavaPlay* Player() { return root.lesson->m_pPlay; }

    LessonRoot root;
};

}  // namespace

TEST_F(LessonTest, HistoryWalksBackToTheCategoryPage)
{
    ASSERT_NE(List(), nullptr);
    ASSERT_NE(Player(), nullptr);
    EXPECT_FALSE(Player()->GetVisible());
    root.home->HandleRequest("open lessons/a.json");
    EXPECT_TRUE(root.lesson->GetVisible());
    EXPECT_FALSE(root.bar->GetVisible());
    EXPECT_EQ(List()->m_strJsonFile, "lessons/a.json");
    ASSERT_TRUE(ClickIn(List(), "viewBttnToB"));
    EXPECT_EQ(List()->m_strJsonFile, "lessons/b.json");
    EXPECT_NE(List()->FindView("viewBttnItem"), nullptr);
    EXPECT_EQ(root.lesson->m_lstHistory, std::vector<std::string>{"lessons/a.json"});
    // Every opened file is a study record.
    EXPECT_EQ(root.main->m_lstStudy,
              (std::vector<std::string>{"|0|open lessons/a.json", "|0|open lessons/b.json"}));

    // An item from a button: the player shows it, Backspace goes to the page.
    ASSERT_TRUE(ClickIn(List(), "viewBttnItem"));
    EXPECT_TRUE(Player()->GetVisible());
    EXPECT_EQ(Player()->m_bFromLesson, 1);
    ASSERT_NE(Player()->m_pClass, nullptr);
    EXPECT_NE(Player()->m_pClass->FindView("viewTextNote"), nullptr);

    root.Key(BV_VK_BACK);
    EXPECT_FALSE(Player()->GetVisible());
    EXPECT_TRUE(root.lesson->GetVisible());
    EXPECT_EQ(List()->m_strJsonFile, "lessons/b.json");
    root.Key(BV_VK_BACK);
    EXPECT_EQ(List()->m_strJsonFile, "lessons/a.json");
    EXPECT_NE(List()->FindView("viewBttnToB"), nullptr);
    EXPECT_TRUE(root.lesson->GetVisible());
    root.Key(BV_VK_BACK);
    EXPECT_FALSE(root.lesson->GetVisible());
    EXPECT_TRUE(root.home->GetVisible());
    EXPECT_TRUE(root.bar->GetVisible());
}

TEST_F(LessonTest, HomeButtonEmptiesTheHistory)
{
    root.home->HandleRequest("open lessons/a.json");
    ASSERT_TRUE(ClickIn(List(), "viewBttnToB"));
    ASSERT_EQ(root.lesson->m_lstHistory.size(), 1u);
    root.home->SetVisible(0);
    ASSERT_TRUE(ClickIn(root.lesson, "viewBttnHome"));
    EXPECT_TRUE(root.lesson->m_lstHistory.empty());
    EXPECT_FALSE(root.lesson->GetVisible());
    EXPECT_TRUE(root.home->GetVisible());
    EXPECT_TRUE(root.bar->GetVisible());
    // Shown again, one Back leaves at once.
    root.lesson->SetVisible(1);
    EXPECT_FALSE(root.bar->GetVisible());
    ASSERT_TRUE(ClickIn(root.lesson, "viewBttnBack"));
    EXPECT_FALSE(root.lesson->GetVisible());
}

TEST_F(LessonTest, ButtonCommandsByLength)
{
    root.home->HandleRequest("open lessons/b.json");
    // "book" of 4 to 6 characters goes to the home page; 7 or more does nothing.
    ASSERT_TRUE(ClickIn(List(), "viewBttnBook4"));
    ASSERT_TRUE(ClickIn(List(), "viewBttnBook6"));
    ASSERT_TRUE(ClickIn(List(), "viewBttnBook7"));
    EXPECT_EQ(root.home->m_lstCmd, (std::vector<std::string>{"viewBttnBook4:viewBttnBook4", "viewBttnBook6:viewBttnBook6"}));
    // A score request hides the page and goes to the main view.
    ASSERT_TRUE(ClickIn(List(), "viewBttnScore"));
    EXPECT_FALSE(root.lesson->GetVisible());
    EXPECT_EQ(root.main->m_lstRequests, std::vector<std::string>{"dava play a.json"});
    // "load" into a view the list does not hold does nothing.
    root.lesson->SetVisible(1);
    ASSERT_TRUE(ClickIn(List(), "viewBttnLoad"));
    EXPECT_EQ(List()->m_strJsonFile, "lessons/b.json");
}

TEST_F(LessonTest, RequestsAndMissingFiles)
{
    root.home->HandleRequest("play lessons/item.json");
    EXPECT_TRUE(Player()->GetVisible());
    EXPECT_FALSE(List()->GetVisible());
    EXPECT_EQ(Player()->m_bFromLesson, 0);
    EXPECT_EQ(root.main->m_lstStudy.back(), "|0|play lessons/item.json");
    // Backspace on a player opened by a request closes it and shows the category page.
    root.home->SetVisible(0);
    root.Key(BV_VK_BACK);
    EXPECT_FALSE(Player()->GetVisible());
    EXPECT_TRUE(root.home->GetVisible());

    // A class file the site does not have leaves the list empty.
    root.home->HandleRequest("open lessons/missing.json");
    EXPECT_TRUE(List()->GetVisible());
    EXPECT_EQ(List()->GetChildCount(), 0);
    EXPECT_EQ(List()->OpenFile("lessons/missing.json", 1), BV_ERR_NOTHANDLED);
}

TEST_F(LessonTest, Drops)
{
    testkit::TempDir dir;
    const std::string strItem = dir.Path() + "/dropped item.json";
    const std::string strClass = dir.Path() + "/dropped class.json";
    const std::string strText = dir.Path() + "/notes.txt";
    CBaseFile::SaveWhole(strItem.c_str(), R"({"item":{"mediaFile":"","viewTextDrop":{"viewRect":"0,0,100,30"}}})", 66);
    const std::string strClassText = ClassFile("classDrop", {{"viewBttnDropped", "open lessons/a.json"}});
    CBaseFile::SaveWhole(strClass.c_str(), strClassText.data(), int64_t(strClassText.size()));
    CBaseFile::SaveWhole(strText.c_str(), "hello", 5);

    root.home->HandleRequest("open lessons/a.json");
    EXPECT_EQ(root.lesson->onDropFile(strText.c_str(), 100, 100), BV_ERR_NOTHANDLED);
    EXPECT_TRUE(root.lesson->m_lstHistory.empty());
    // A class file replaces the list; what it showed goes onto the history.
    EXPECT_EQ(root.lesson->onDropFile(strClass.c_str(), 100, 100), BV_OK);
    EXPECT_NE(List()->FindView("viewBttnDropped"), nullptr);
    EXPECT_EQ(root.lesson->m_lstHistory, std::vector<std::string>{"lessons/a.json"});
    // A lesson item opens in the player even with the list shown.
    EXPECT_EQ(root.lesson->onDropFile(strItem.c_str(), 100, 100), BV_OK);
    EXPECT_TRUE(Player()->GetVisible());
    EXPECT_NE(Player()->m_pClass->FindView("viewTextDrop"), nullptr);
    // Paths shorter than the view-resource base, and backslashes, are taken as they are.
    EXPECT_EQ(root.lesson->onDropFile("a.json", 1, 1), BV_OK);
    EXPECT_EQ(root.lesson->onDropFile("\\x.json", 1, 1), BV_OK);
    EXPECT_EQ(root.lesson->onDropFile("", 1, 1), BV_ERR_NOTHANDLED);
}

// Leaving the player shows the page the item came from, whichever way it is left.
TEST_F(LessonTest, LeavingThePlayerShowsThePageItCameFrom)
{
    testkit::TempDir dir;
    const std::string strItem = dir.Path() + "/dropped item.json";
    CBaseFile::SaveWhole(strItem.c_str(), R"({"item":{"mediaFile":""}})", 25);
    // An item from the class list's button, with no history: Back returns to the list.
    root.home->HandleRequest("open lessons/b.json");
    root.home->SetVisible(0);
    ASSERT_TRUE(root.lesson->m_lstHistory.empty());
    ASSERT_TRUE(ClickIn(List(), "viewBttnItem"));
    ASSERT_TRUE(Player()->GetVisible());
    root.Key(BV_VK_BACK);
    EXPECT_FALSE(Player()->GetVisible());
    EXPECT_TRUE(root.lesson->GetVisible());
    EXPECT_TRUE(List()->GetVisible());
    EXPECT_FALSE(root.home->GetVisible());
    root.lesson->SetVisible(0);

    // An item from a request (a home tile), with a history behind it: back to the category page.
    root.home->HandleRequest("open lessons/a.json");
    ASSERT_TRUE(ClickIn(List(), "viewBttnToB"));
    ASSERT_FALSE(root.lesson->m_lstHistory.empty());
    for (const char* szLeave : {"button", "key"}) {
        root.home->HandleRequest("play lessons/item.json");
        root.home->SetVisible(0);
        ASSERT_TRUE(Player()->GetVisible());
        if (std::string(szLeave) == "button")
            ASSERT_TRUE(ClickIn(root.lesson, "viewBttnBack"));
        else
            root.Key(BV_VK_BACK);
        EXPECT_FALSE(Player()->GetVisible()) << szLeave;
        EXPECT_FALSE(root.lesson->GetVisible()) << szLeave;
        EXPECT_TRUE(root.home->GetVisible()) << szLeave;
    }
    // An item dropped on the class list: back to the list.
    root.home->HandleRequest("open lessons/a.json");
    root.home->SetVisible(0);
    ASSERT_EQ(root.lesson->onDropFile(strItem.c_str(), 100, 100), BV_OK);
    ASSERT_TRUE(Player()->GetVisible());
    ASSERT_TRUE(ClickIn(root.lesson, "viewBttnBack"));
    EXPECT_FALSE(Player()->GetVisible());
    EXPECT_TRUE(root.lesson->GetVisible());
    EXPECT_TRUE(List()->GetVisible());
    EXPECT_FALSE(root.home->GetVisible());
}

TEST_F(LessonTest, DropsInsideTheLastContainerOpenThere)
{
    ASSERT_TRUE(root.web.Put("/pelo/lessons/box.json",
                             R"({"classBox":{"viewRect":"0,0,1.0,1.0",)"
                             R"("viewBttnTop":{"viewRect":"10,10,200,40","bttnCmmd":"open lessons/a.json"},)"
                             R"("viewCnntBox":{"viewRect":"0,300,1.0,200"}}})"));
    testkit::TempDir dir;
    const std::string strInner = dir.Path() + "/inner.json";
    const std::string strText = ClassFile("classInner", {{"viewBttnInner", "open lessons/b.json"}});
    CBaseFile::SaveWhole(strInner.c_str(), strText.data(), int64_t(strText.size()));
    root.home->HandleRequest("open lessons/box.json");
    ASSERT_NE(List()->m_pDropCnnt, nullptr);
    EXPECT_EQ(List()->m_pDropCnnt->m_strName, "viewCnntBox");
    root.main->Draw(0, 0, 0);
    BVRect rcBox;
    List()->m_pDropCnnt->GetScreenRect(&rcBox);
    // Outside the container the whole list is replaced.
    EXPECT_EQ(List()->onDropFile(strInner.c_str(), rcBox.left + 20, rcBox.top - 100), BV_OK);
    EXPECT_EQ(List()->FindView("viewBttnTop"), nullptr);
    EXPECT_NE(List()->FindView("viewBttnInner"), nullptr);
    EXPECT_EQ(List()->m_pDropCnnt, nullptr);
    // Inside it, the container takes the file and the list keeps its own content.
    root.home->HandleRequest("open lessons/box.json");
    ASSERT_NE(List()->m_pDropCnnt, nullptr);
    EXPECT_EQ(List()->onDropFile(strInner.c_str(), rcBox.left + 20, rcBox.top + 20), BV_OK);
    EXPECT_NE(List()->m_pDropCnnt->FindView("viewBttnInner"), nullptr);
    EXPECT_NE(List()->FindView("viewBttnTop"), nullptr);
    EXPECT_EQ(List()->onDropFile("/tmp/a.txt", 0, 0), BV_ERR_NOTHANDLED);
}
