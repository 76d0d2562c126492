// A 16-bar score drawn by the real GL drawing layer under Xvfb: every row of
// bars shows notation, and nothing is drawn below the last row. The picture
// goes to <build>/screenshots/draw_score16.png.
#include <gtest/gtest.h>

#include "gui/core/CViewInst.h"
#include "tests/gui/DrawTestKit.h"
#include "tests/score/DavaPageKit.h"

namespace {

// Pixels of the band [y0, y1) that differ clearly from the image's fill.
int LitPixels(guikit::DrawEnv& env, int y0, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; y += 2)
        for (int x = 0; x < env.m_nWidth; x += 2) {
            guikit::Pixel p = env.At(x, y);
            n += (p.r + p.g + p.b > 240) ? 1 : 0;
        }
    return n;
}

}  // namespace

TEST(DavaScreenshot, SixteenBarsDrawNonEmptyRows)
{
    guikit::DrawEnv env(1280, 800);
    REQUIRE_DISPLAY();
    ASSERT_TRUE(env.Ok()) << "no GL 3.3 core context";
    std::vector<std::vector<davatest::N>> bars;
    bars.push_back(davatest::Run("03", 480, 4));  // count-in
    for (int i = 1; i < 16; ++i) {
        switch (i % 4) {
        case 0: bars.push_back(davatest::Run("B4", 480, 4)); break;
        case 1: bars.push_back(davatest::Run("T4", 240, 8)); break;
        case 2: bars.push_back(davatest::Run("S4", 120, 16)); break;
        default: bars.push_back({{"B4", 0, 960}, {"G4", 960, 720}, {"T4", 1680, 240}}); break;
        }
    }
    CViewInst* pInst = env.Inst();
    auto page = std::make_unique<CViewDavaMain>(pInst);
    CDornJson node;
    const char* szNode = R"({"viewDavaView":{"viewRect":"0,0,1280,800","viewDavaImage":{"viewRect":"0,0,1280,800"}}})";
    node.Parse(szNode, (int)strlen(szNode));
    page->CreateFromJson(pInst->m_pMainView, node.GetRoot()->Children()[0]);
    std::string strPath = env.Env().Docs() + "dava/score16.json";
    testkit::Run("mkdir -p '" + env.Env().Docs() + "dava'");
    guikit::WriteOwn(strPath, davatest::Score(bars, 4, 4, 96.0));
    page->RequestScore(strPath);
    page->onTick(0, 0);
    CViewDavaImage* pImage = page->Image();
    ASSERT_EQ(pImage->Bars().size(), 16u);
    ASSERT_EQ(pImage->m_lstRows.size(), 3u);  // 7, 7 and 2 bars at 1280 pixels

    env.Begin();
    page->Draw(0, 0, 0);
    int nRow = pImage->m_nRowHeight;
    for (int r = 0; r < 3; ++r)
        EXPECT_GT(LitPixels(env, r * nRow, (r + 1) * nRow), 50) << "row " << r;
    EXPECT_EQ(LitPixels(env, 3 * nRow + 4, 800), 0) << "nothing below the last row";
    env.Dump("score16");
    EXPECT_GT(pImage->Bars()[0]->m_nRenders, 0);
    page.reset();
}
