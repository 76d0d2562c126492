// Trees through the main view's input: expander and row hits, selection
// reports, drags, wheel steps, and the folder tree over a movies folder
// made in the test's HOME (listed once, on first expansion).
#include "foundation/BVUtilFile.h"
#include "gui/widgets/lists/CViewTreePath.h"
#include "tests/gui/WidgetKit.h"
#include "tests/kit/TestKit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace guikit;
namespace fs = std::filesystem;

namespace {

// Every command of the tree with the node it carries, before it goes up.
template <class T>
class RecTree : public T
{
public:
    using T::T;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override
    {
        const TreeNode* pNode = static_cast<const TreeNode*>(pData);
        m_lstCmd.push_back(std::string(szName) + ":" + std::to_string(nCode) + ":" + (pNode ? pNode->strName : "-"));
        return T::onCommand(pSender, szName, nCode, pPtr, pData);
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> lst;
        lst.swap(m_lstCmd);
        return lst;
    }
    std::vector<std::string> m_lstCmd;
};

int32_t MidY(const BVRect& rc)
{
    return (rc.top + rc.bottom) / 2;
}

}  // namespace

TEST(TreeWidget, ExpanderAndRowHitsSelectionAndDrags)
{
    WidgetRoot root;
    auto* pTree = root.Add(new RecTree<CViewTree>(root.inst),
                           R"({"viewTreeA":{"viewRect":"10,10,300,200","itemHeight":"20","offsetX":"10"}})");
    EXPECT_EQ(pTree->m_nKind, BV_VIEW_TREE);
    // No root: the base view only, clicks ignored.
    root.Frame();
    root.Click(100, 20);
    EXPECT_TRUE(pTree->Take().empty());

    TreeNode top;
    top.strName = "top";
    top.bExpanded = 1;
    TreeNode* a = top.AddChild("a");
    a->AddChild("a1");
    TreeNode* b = top.AddChild("b");
    b->strText = "Bee";
    b->strIcon = "icon_folder";
    pTree->m_pRoot = &top;

    std::vector<std::string> calls = root.Frame();
    EXPECT_EQ(Count(calls, "text Bee"), 1);
    EXPECT_EQ(Count(calls, "text a1"), 0);
    EXPECT_EQ(Count(calls, "image icon_folder"), 1);
    // Depth 1 for the root: rows indent by depth x offsetX and end offsetX from the right.
    EXPECT_EQ(RectText(top.rcRow), RectText(BVRect{20, 10, 300, 30}));
    EXPECT_EQ(RectText(a->rcRow), RectText(BVRect{30, 30, 300, 50}));
    EXPECT_EQ(RectText(a->rcExpander), RectText(BVRect{30, 30, 50, 50}));
    EXPECT_EQ(pTree->GetSubtreeHeight(&top), 60);

    // The expander of a collapsed node: expanded, only the expand report.
    root.Click(a->rcExpander.left + 2, MidY(a->rcExpander));
    EXPECT_EQ(a->bExpanded, 1);
    EXPECT_EQ(a->bSelected, 0);
    EXPECT_EQ(pTree->Take(), (std::vector<std::string>{"BVID_TREE_EXPAND:0:a"}));
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_TREE_EXPAND:0"}));
    root.Frame();
    EXPECT_EQ(pTree->GetSubtreeHeight(&top), 80);
    ASSERT_NE(a->lstChild[0]->rcRow, BVRect{});
    EXPECT_EQ(b->rcRow.top, 70);

    // The text of a: expanded state flips, a is selected.
    root.Click(200, MidY(a->rcRow));
    EXPECT_EQ(a->bExpanded, 0);
    EXPECT_EQ(pTree->Take(), (std::vector<std::string>{"BVID_TREE_EXPAND:0:a", "BVID_TREE_SELECT:1:a"}));
    root.Frame();
    // Then b: the old selection is reported with code 0 before b with code 1.
    root.Click(200, MidY(b->rcRow));
    EXPECT_EQ(pTree->Take(),
              (std::vector<std::string>{"BVID_TREE_EXPAND:0:b", "BVID_TREE_SELECT:0:a", "BVID_TREE_SELECT:1:b"}));
    EXPECT_EQ(a->bSelected, 0);
    EXPECT_EQ(b->bSelected, 1);
    EXPECT_EQ(pTree->FindSelected(nullptr), b);
    calls = root.Frame();
    EXPECT_EQ(Count(calls, "fill " + RectText(b->rcRow)), 1);  // the selection fill

    // A release more than 15 px from its press is a drag: nothing changes.
    root.Mouse(BV_MOUSE_LDOWN, 200, MidY(a->rcRow));
    root.Mouse(BV_MOUSE_LUP, 200, MidY(a->rcRow) + 16);
    EXPECT_TRUE(pTree->Take().empty());
    EXPECT_EQ(a->bExpanded, 0);
    EXPECT_EQ(a->bSelected, 0);

    // Hidden: clicks change nothing.
    pTree->SetVisible(0);
    root.Click(200, MidY(a->rcRow));
    EXPECT_TRUE(pTree->Take().empty());
    pTree->SetVisible(1);

    pTree->SetSelectedAll(&top, 0);
    EXPECT_EQ(pTree->Take(), (std::vector<std::string>{"BVID_TREE_SELECT:0:b"}));
    EXPECT_EQ(pTree->FindSelected(nullptr), nullptr);
    EXPECT_EQ(pTree->FreeNode(nullptr, false), BV_ERR_FAILED);
    EXPECT_EQ(pTree->FreeNode(a, false), 0);
    EXPECT_TRUE(a->lstChild.empty());
    pTree->m_pRoot = nullptr;
}

TEST(TreeWidget, OneWheelStepScrollsOneRowAndScrolledRowsCannotBeHit)
{
    WidgetRoot root(1000, 600, 2.0f);
    auto* pTree = root.Add(new RecTree<CViewTree>(root.inst), R"({"viewTreeA":{"viewRect":"0,0,200,100"}})");
    EXPECT_EQ(pTree->m_nWheelStep, 48);  // rows of 24 at UI scale 2
    TreeNode top;
    top.strName = "top";
    top.bExpanded = 1;
    for (int i = 0; i < 10; ++i)
        top.AddChild("n" + std::to_string(i));
    pTree->m_pRoot = &top;
    root.Frame();
    EXPECT_EQ(pTree->m_nContentHeight, 11 * 48);
    root.inst->m_pMssg->AddMouseEvent(BV_MOUSE_WHEEL, 50, 50, 0, -20);
    root.main->DispatchInput(0, 0);
    EXPECT_EQ(pTree->m_nScrollY, 48);
    root.Frame();
    EXPECT_EQ(top.rcRow, BVRect{});  // scrolled above the view
    EXPECT_EQ(top.lstChild[0]->rcRow.top, 0);
    // Only rows that fit whole are drawn: the view (200 px high at scale 2) holds four rows of 48.
    EXPECT_NE(top.lstChild[3]->rcRow, BVRect{});
    EXPECT_EQ(top.lstChild[4]->rcRow, BVRect{});
    root.Click(100, 10);
    EXPECT_EQ(pTree->Take(), (std::vector<std::string>{"BVID_TREE_EXPAND:0:n0", "BVID_TREE_SELECT:1:n0"}));
    pTree->m_pRoot = nullptr;
}

TEST(TreeWidget, FolderTreeListsTheMoviesFolderOnceWithItsNameFilter)
{
    WidgetRoot root;
    const std::string strHome = root.env.Home();
    // The movies folder is the XDG videos folder.
    fs::create_directories(strHome + "/.config");
    testkit::WriteFile(strHome + "/.config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Films\"\n");
    const std::string strMovies = strHome + "/Films";
    for (const char* szDir : {"Clips", "bin", "bins", ".cache", "$RECYCLE", "photos.db", "Deep", "Art", "Art/Sub", "Clips/Inner"})
        fs::create_directories(strMovies + "/" + szDir);
    testkit::WriteFile(strMovies + "/movie.mp4", "x");
    fs::create_directory_symlink(strMovies + "/Art", strMovies + "/Linked");
    fs::create_symlink(strMovies + "/nowhere", strMovies + "/Dangling");

    CViewBase* pPage = root.Page(R"({"page":{"viewRect":"0,0,1000,600",
        "viewTreePathA":{"viewRect":"0,0,400,400","itemHeight":"20"}}})");
    auto* pTree = dynamic_cast<CViewTreePath*>(pPage->FindView("viewTreePathA"));
    ASSERT_NE(pTree, nullptr);
    TreeNode* pRoot = pTree->m_pRoot;
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(pRoot->strName, "bvtxt_Computer");
    EXPECT_EQ(pRoot->bExpanded, 0);
    EXPECT_EQ(pRoot->bListed, 1);
    ASSERT_EQ(pRoot->lstChild.size(), 1u);
    TreeNode* pMovies = pRoot->lstChild[0].get();
    EXPECT_EQ(pMovies->strName, strMovies + "/");
    EXPECT_EQ(pMovies->strText, "bvtxt_MyVideos");
    EXPECT_EQ(pMovies->bListed, 0);

    // Expanding the root reads nothing and is not passed on; the root is never reported as selected.
    std::vector<std::string> calls = root.Frame();
    EXPECT_EQ(Count(calls, "text bvtxt_Computer"), 1);
    root.Click(200, MidY(pRoot->rcRow));
    EXPECT_EQ(pRoot->bExpanded, 1);
    EXPECT_EQ(pRoot->lstChild.size(), 1u);
    EXPECT_TRUE(root.main->m_lstCmd.empty());

    calls = root.Frame();
    EXPECT_EQ(Count(calls, "text bvtxt_MyVideos"), 1);
    root.Click(200, MidY(pMovies->rcRow));
    // The root's own selection is never reported, but clearing it is.
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_TREE_SELECT:0", "BVID_TREE_SELECT:1"}));
    std::vector<std::string> names;
    for (auto& pChild : pMovies->lstChild)
        names.push_back(pChild->strName);
    EXPECT_EQ(names, (std::vector<std::string>{"Art", "Clips", "Deep", "Linked"}));
    EXPECT_EQ(pMovies->bListed, 1);
    EXPECT_EQ(pTree->GetNodePath(nullptr), "/" + strMovies + "//");
    ASSERT_EQ(names.size(), 4u);
    TreeNode* pClips = pMovies->lstChild[1].get();
    EXPECT_EQ(pTree->GetNodePath(pClips), "/" + strMovies + "//Clips/");
    EXPECT_TRUE(fs::is_directory(pTree->GetNodePath(pClips) + "Inner"));

    // Listed once: a folder made later is not shown after collapsing and expanding again.
    fs::create_directory(strMovies + "/Later");
    root.Frame();
    root.Click(pMovies->rcExpander.left + 2, MidY(pMovies->rcRow));
    root.Frame();
    root.Click(pMovies->rcExpander.left + 2, MidY(pMovies->rcRow));
    EXPECT_EQ(pMovies->bExpanded, 1);
    EXPECT_EQ(pMovies->lstChild.size(), 4u);

    // A folder that went away is listed as empty.
    TreeNode* pArt = pMovies->lstChild[0].get();
    fs::remove_all(strMovies + "/Art");
    root.Frame();
    root.Click(200, MidY(pArt->rcRow));
    EXPECT_EQ(pArt->bListed, 1);
    EXPECT_TRUE(pArt->lstChild.empty());

    TreeNode slash;
    slash.strName = "/";
    EXPECT_EQ(pTree->GetNodePath(&slash), "/");
    pTree->SetSelectedAll(pRoot, 0);
    EXPECT_EQ(pTree->GetNodePath(nullptr), "");
}
