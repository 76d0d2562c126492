// The bar view's own steps: reading the bar, a note's hand, and the cursor,
// lyric and guide steps of its drawing, each on its own through the recording canvas.
#include <gtest/gtest.h>

#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "score/page/CViewDavaItem.h"
#include "tests/score/DavaPageKit.h"

#include <algorithm>

TEST(DavaItemSteps, ParseBarAssignHandAndTheDrawingSteps)
{
    // Eighths in 4/4: right on the beat, left off it.
    CDornJson doc;
    std::string s = davatest::Score({davatest::Run("B4", 240, 8)});
    ASSERT_TRUE(doc.Parse(s.c_str(), (int)s.size()));
    CJsonNode* pBar = doc.GetRoot()->FindNode("data")->Children().back();
    CViewInst inst;
    CViewDavaItem item(&inst, pBar, doc.GetRoot(), 1);
    ASSERT_EQ(item.m_bar.m_lstNote.size(), 8u);
    EXPECT_FALSE(item.m_bar.m_lstNote[0].bLeft);
    EXPECT_TRUE(item.m_bar.m_lstNote[1].bLeft);

    // A note that has a hand keeps it; one outside the bar is judged alone, its
    // beat unknown: the longest-note rule gives the right hand.
    CJsonNode* pNote = pBar->FindNode("notes")->Children()[3];
    EXPECT_EQ(item.AssignHand(pNote, 240), "");
    EXPECT_EQ(pNote->GetString("handPos"), "left");
    CDornJson lone;
    const char szLone[] = "{\"key\":\"B4\",\"tickPos\":240,\"tickDur\":240}";
    ASSERT_TRUE(lone.Parse(szLone, (int)sizeof(szLone) - 1));
    EXPECT_EQ(item.AssignHand(lone.GetRoot(), 240), "right");
    EXPECT_EQ(lone.GetRoot()->GetString("handPos"), "right");
    // Parsing again reads the same records.
    item.ParseBar();
    EXPECT_EQ(item.m_bar.m_lstNote.size(), 8u);

    davatest::RecCanvas canvas;
    BVRect rc{0, 0, 400, 100};
    // The cursor divides the bar into its beats on first use; stopped at 0 it draws nothing.
    canvas.Take();
    item.DrawCursor(canvas, rc);
    EXPECT_EQ(item.m_lstCursor.size(), 4u);
    EXPECT_TRUE(canvas.m_lstCalls.empty());
    // Lyric words are drawn by their own step.
    item.m_lstWords.push_back(DavaWord{"la", 0, 100, 0, true});
    canvas.Take();
    item.DrawLyrics(canvas, rc);
    std::vector<std::string> lstText = canvas.Texts();
    EXPECT_EQ(std::count(lstText.begin(), lstText.end(), "la"), 1);
    // The guide grid only while the page's guide flag is set: there is no page here.
    canvas.Take();
    item.DrawGuideGrid(canvas, rc);
    EXPECT_TRUE(canvas.m_lstCalls.empty());
}
