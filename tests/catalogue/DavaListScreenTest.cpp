// The shipped score-list window on real GL against the local site's demo
// content: the list home's boards as tiles, then every score as rows, each
// with its cover picture; both dumped into the build tree's screenshots.
#include <gtest/gtest.h>

#include "tests/catalogue/DavaViewKit.h"
#include "tests/gui/DrawTestKit.h"

#include "catalogue/list/CViewDavaList.h"
#include "catalogue/list/CViewDavaListData.h"
#include "catalogue/list/CViewDavaListHome.h"
#include "catalogue/list/CViewDavaListWnd.h"
#include "gui/core/CViewInst.h"
#include "tests/kit/DemoSite.h"
#include "tests/kit/TestKit.h"
#include "tools/olvar-site/Site.h"

#include <cstring>

using guikit::WaitFor;

// Covers come from the local site and decode off the UI thread: slow under a sanitizer and load.
constexpr int kCoverWaitMs = 120000;

namespace {

// Every view holds the picture of its "viewImageThumb" child.
template <class T>
bool CoversShown(const std::vector<T*>& lstViews)
{
    for (CViewBase* pView : lstViews) {
        CViewBase* pThumb = pView->FindView("viewImageThumb");
        if (pThumb == nullptr || pThumb->m_nTexture == 0)
            return false;
    }
    return !lstViews.empty();
}

}  // namespace

TEST(DavaListScreen, DemoCatalogueShowsBoardsAndRows)
{
    guikit::DrawEnv gl(1000, 600);
    ASSERT_TRUE(gl.Ok());
    BVRegisterWidgets();
    olvar::site::Site site;
    olvar::site::SiteOptions options;
    options.demo = true;
    testkit::TempDir dirSite;
    options.root = testkit::MakeDemoSite(dirSite.Path());
    ASSERT_FALSE(options.root.empty());
    ASSERT_GT(site.Start(options), 0) << site.Error();
    CViewInst* inst = gl.Inst();
    inst->m_strDbBase = site.Url("/pelo/data/");
    inst->m_strViewBase = site.Url("/dav/");
    inst->m_strUserId = "demo";

    CDornJson res;
    const std::string strRes = testkit::ReadFile(testkit::SourceDir() + "/resources/site/pelo/view/bvResZellView.json");
    CJsonNode* pRoot = res.Parse(strRes.c_str(), int(strRes.size()));
    ASSERT_NE(pRoot, nullptr);
    CJsonNode* pNode = pRoot->FindNode("viewDavaMain");
    ASSERT_NE(pNode, nullptr);
    // The window alone, at the main view's left edge (in the program it sits beside the category bar).
    pNode->SetItem("viewLeft", "0");
    auto* pMain = inst->m_pMainView;
    auto* pWnd = new CViewDavaListWnd(inst);
    pWnd->CreateFromJson(pMain, pNode);
    pMain->AddChild(pWnd);
    pMain->Layout();

    auto frame = [&] {
        std::lock_guard<std::recursive_mutex> lock(inst->m_mtxUI);
        pMain->onTick(0, 0);
        gl.Begin();
        pMain->Draw(0, 0, 0);
    };
    // The home board of the demo shows its three scores.
    ASSERT_TRUE(WaitFor([&] {
        frame();
        CViewBase* pBoard = pWnd->FindView("viewDavaBoardHome");
        return pBoard != nullptr && pBoard->GetChildCount() == 3 && CoversShown(pBoard->Children());
    }, kCoverWaitMs));
    frame();
    gl.Dump("davalist_home");
    // The first tile (x 8..226 from y 96): its fill beside the text, its cover
    // (the tile's width, 10:7, at the top) out to the tile's right edge, and the
    // music mark inside the cover's top right corner.
    EXPECT_TRUE(guikit::Near(gl.At(215, 258), 36, 38, 48, 255, 20));
    EXPECT_FALSE(guikit::Near(gl.At(100, 150), 36, 38, 48, 255, 20));
    EXPECT_FALSE(guikit::Near(gl.At(222, 200), 36, 38, 48, 255, 20));
    EXPECT_TRUE(guikit::Near(gl.At(208, 114), 242, 166, 64, 255, 30));

    pWnd->FindView("viewBttnList")->Click(0);
    ASSERT_TRUE(WaitFor([&] {
        frame();
        return pWnd->m_pList->Rows().size() == 8 && CoversShown(pWnd->m_pList->Rows());
    }, kCoverWaitMs));
    frame();
    gl.Dump("davalist_rows");
    // Three columns at 1000 px, in daily order: the first row has music, the second
    // (a drum score) has no music mark; nothing lies beyond the third column.
    EXPECT_TRUE(guikit::Near(gl.At(306, 73), 242, 166, 64, 255, 30));
    EXPECT_TRUE(guikit::Near(gl.At(643, 73), 36, 38, 48, 255, 20));
    EXPECT_EQ(pWnd->m_pList->m_nColumns, 3);
    EXPECT_EQ(pWnd->m_pList->Rows()[3]->m_rcView.left, 0);
    // The first row's name ("Dum-Tak Basics") is whole: its last letters lie in the
    // name's room between the row's middle and the music mark.
    bool bNameEnd = false;
    for (int x = 226; x < 285 && !bNameEnd; ++x)
        for (int y = 62; y < 88 && !bNameEnd; ++y) {
            const guikit::Pixel p = gl.At(x, y);
            bNameEnd = p.r > 180 && p.g > 180 && p.b > 180;
        }
    EXPECT_TRUE(bNameEnd);
    pMain->DeleteChild(pWnd);
}
