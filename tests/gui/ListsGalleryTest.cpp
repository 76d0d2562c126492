// The file list, the folder tree, the lock screen and the main tile drawn
// into the window picture under Xvfb over real files, dumped as a PNG and
// probed at a few pixels.
#include "foundation/BVUtilFile.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/widgets/BVWidgets.h"
#include "gui/widgets/lists/CViewListFile.h"
#include "gui/widgets/lists/CViewLocker.h"
#include "gui/widgets/lists/CViewMainTile.h"
#include "gui/widgets/lists/CViewTreePath.h"
#include "tests/gui/DrawTestKit.h"
#include "tests/kit/TestKit.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace guikit;
namespace fs = std::filesystem;

namespace {

// Builds a widget scene from JSON on the context's main view, draws it through a real painter, and
// checks the picture by reading single pixels. Add hangs a view under the main view, and Frame
// starts a picture and draws the tree into it. The test sets selection, expansion and lock path
// straight on the objects, so a fresh Frame must follow before the pixels show them. Scene borrows
// the environment, which must outlive it.
struct Scene
{
    explicit Scene(DrawEnv& env) : m_env(env), inst(env.Inst()), main(inst->m_pMainView)
    {
        BVRegisterWidgets();
        main->m_pDraw = &env.Draw();
    }
    ~Scene()
    {
        // Views go before the painter they hold.
        while (main->GetChildCount() > 0)
            main->DeleteChild(main->GetChild(main->GetChildCount() - 1));
        main->m_pDraw = nullptr;
    }
    template <class T>
    T* Add(T* pView, const std::string& strJson)
    {
        // The document is kept in m_docs, whose members are destroyed only after the destructor
        // body has deleted the views, so nodes stay valid for as long as a view exists.
        auto doc = std::make_unique<CDornJson>();
        CJsonNode* pRoot = doc->Parse(strJson.c_str(), (int)strJson.size());
        // Only the first top-level key is used, so each JSON text must hold exactly one view at
        // its root.
        pView->CreateFromJson(main, pRoot->Children()[0]);
        main->AddChild(pView);
        m_docs.push_back(std::move(doc));
        return pView;
    }
    void Frame()
    {
        m_env.Begin();
        main->Draw(0, 0, 0);
    }

    DrawEnv& m_env;
    CViewInst* inst;
    CViewMainBase* main;
    std::vector<std::unique_ptr<CDornJson>> m_docs;
};

bool NearGrey(const Pixel& p, float fGrey)
{
    // Rounds to the nearest byte: 0.8 gives 204.5 and so 204, 0.15 gives 38.75 and so 38.
    const int v = (int)(fGrey * 255 + 0.5f);
    return Near(p, v, v, v, 255);
}

int32_t MidY(const BVRect& rc)
{
    return (rc.top + rc.bottom) / 2;
}

}  // namespace

TEST(ListsGallery, ListTreeLockAndTileDrawUnderXvfb)
{
    DrawEnv env(900, 640);
    REQUIRE_DISPLAY();
    ASSERT_TRUE(env.Ok()) << "no GL 3.3 core context";
    // Declared after env, so it is destroyed first, while the painter still exists.
    Scene scene(env);

    testkit::TempDir dir;
    for (const char* szName : {"concert.mp4", "lecture.mkv", "notes.txt", "song.mp3"})
        testkit::WriteFile(dir.File(szName), std::string(1500, 'x'));
    const std::string strMovies = GetSysFolder(BV_FOLDER_MOVIES);
    for (const char* szDir : {"Holidays", "Lessons", "Concerts", "bin"})
        fs::create_directories(strMovies + szDir);

    // Rectangles are left, top, width, height: the page starts at 40, below the tile, and ends at
    // 640, the window's height. The header's 24 and the rows' 226 fill the list's 250.
    scene.Add(new CViewBase(scene.inst), R"({"viewBasePage":{"viewRect":"0,40,900,600","colorFill":"0.1,0.1,0.1,1",
        "viewListFileA":{"viewRect":"10,10,400,250","colorText":"0.9,0.9,0.9,1","colorLine":"0.4,0.4,0.4,1",
          "viewTile":{"viewRect":"0,0,400,24","colorFill":"0.25,0.25,0.25,1",
            "column":[{"text":"Name","width":"0.42"},{"text":"Date","width":"0.36"},{"text":"Size","width":"0.22"}]},
          "viewItem":{"viewRect":"0,24,400,226","colorFill":"0.15,0.15,0.15,1","colorBack":"0.8,0.2,0.2,1",
            "itemHeight":"24","column":[{"width":"0.42","textAlign":"Left"},{"width":"0.36"},{"width":"0.22"}]}},
        "viewTreePathA":{"viewRect":"10,280,400,300","colorFill":"0.15,0.15,0.15,1","colorText":"0.9,0.9,0.9,1"}}})");
    CViewBase* pPage = scene.main->GetChild(0);
    auto* pList = static_cast<CViewListFile*>(pPage->FindView("viewListFileA"));
    auto* pTree = static_cast<CViewTreePath*>(pPage->FindView("viewTreePathA"));
    pList->ListFolder(dir.Path().c_str());
    ASSERT_EQ(pList->m_pItem->m_lstRow.size(), 4u);
    pList->m_pItem->m_lstRow[1].bSelected = 1;
    pTree->m_pRoot->bExpanded = 1;
    TreeNode* pMovies = pTree->m_pRoot->lstChild[0].get();
    pMovies->bExpanded = 1;
    pTree->ListNode(pMovies);
    // Four folders were made but three are expected: "bin" is left out of the tree.
    ASSERT_EQ(pMovies->lstChild.size(), 3u);
    pMovies->lstChild[1]->bSelected = 1;

    scene.Add(new CViewMainTile(scene.inst), R"({"viewMainTile":{"viewRect":"0,0,900,40",
        "viewBttnTileMax":{"viewRect":"-80,4,32,32","iconName":"icon_maximise","iconRect":"6,6,20,20"},
        "viewBttnTileClose":{"viewRect":"-40,4,32,32","iconName":"icon_close","iconRect":"6,6,20,20"}}})");
    auto* pLock = scene.Add(new CViewLocker(scene.inst),
                            R"({"viewLock":{"viewRect":"450,60,420,560","viewMoveX":"0","viewMoveY":"0"}})");
    scene.Frame();  // places the dots
    // Dots 1, 2 and 5, by zero-based index; dot 3 stays off the path for the probe below.
    pLock->m_lstPath = {pLock->m_ptDot[0], pLock->m_ptDot[1], pLock->m_ptDot[4]};
    scene.Frame();
    env.Dump("lists_tree_lock_tile");

    // The selected row in its selection colour, the others in the row area's fill.
    const ListItemRow& sel = pList->m_pItem->m_lstRow[1];
    // colorBack 0.8,0.2,0.2 scaled to bytes.
    EXPECT_TRUE(Near(env.At(sel.rcHit.left + 2, sel.rcHit.top + 3), 204, 51, 51, 255));
    const ListItemRow& other = pList->m_pItem->m_lstRow[2];
    EXPECT_TRUE(NearGrey(env.At(other.rcHit.left + 2, other.rcHit.top + 3), 0.15f));
    // The selected folder's row fill.
    const BVRect& rcSel = pMovies->lstChild[1]->rcRow;
    // An empty rectangle means the row was never placed, and the probe would land at x = -3.
    ASSERT_NE(rcSel, BVRect{});
    EXPECT_TRUE(NearGrey(env.At(rcSel.right - 3, MidY(rcSel)), 0.32f));
    // A dot off the path, and the line from dot 1 to dot 2.
    const BVPoint d3 = pLock->m_ptDot[2];
    EXPECT_TRUE(NearGrey(env.At(d3.x + 9, d3.y), 0.8f));
    const BVPoint d1 = pLock->m_ptDot[0], d2 = pLock->m_ptDot[1];
    bool bLine = false;
    // One matching pixel among three neighbouring rows is enough, so the line may lie a pixel
    // above or below the dots' centres.
    for (int dy = -1; dy <= 1; ++dy)
        bLine = bLine || NearGrey(env.At((d1.x + d2.x) / 2, d1.y + dy), 0.8f);
    EXPECT_TRUE(bLine);
    // The tile in the palette's tile colour.
    EXPECT_TRUE(NearGrey(env.At(300, 20), 0.118f));
}
