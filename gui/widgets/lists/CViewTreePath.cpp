/*
 * Fills the tree with sub-folders read from disk as nodes are opened. A click handled by the base
 * class flips the node and sends BVID_TREE_EXPAND, which onCommand catches to call ListNode, so
 * the children are there for the next drawing. Paths are not stored: GetNodePath joins the names
 * up the parent links. The class owns the root made in its constructor.
 */
#include "gui/widgets/lists/CViewTreePath.h"

#include "foundation/BVUtilFile.h"
#include "gui/widgets/lists/BVNameSort.h"

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

CViewTreePath::CViewTreePath(CViewInst* pInst) : CViewTree(pInst)
{
    m_pRoot = new TreeNode;
    m_pRoot->strName = "bvtxt_Computer";
}

CViewTreePath::~CViewTreePath()
{
    FreeNode(m_pRoot, true);
    m_pRoot = nullptr;
}

int32_t CViewTreePath::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewTree::CreateFromJson(pParent, pNode);
    TreeNode* pMovies = m_pRoot->AddChild(GetSysFolder(BV_FOLDER_MOVIES));
    pMovies->strText = "bvtxt_MyVideos";
    m_pRoot->bListed = 1;  // expanding the root never reads the file system
    return 0;
}

bool CViewTreePath::ShowsFolder(const std::string& strName)
{
    if (strName.empty() || strName[0] == '.' || strName[0] == '$')
        return false;
    if (strName.find(".db", 1) != std::string::npos)
        return false;
    // This test and the one above match parts of a name, so "binary" and "photos.db.old" are
    // hidden too.
    return strName.compare(0, 3, "bin") != 0;
}

void CViewTreePath::ListNode(TreeNode* pNode)
{
    if (pNode == nullptr || pNode->bListed)
        return;
    // Set before reading, so a folder that fails to open is not tried again and just has no
    // children.
    pNode->bListed = 1;
    std::error_code ec;
    fs::directory_iterator it(GetNodePath(pNode), ec);
    // The error code forms do not throw on a file system error; a failure ends the loop and keeps
    // the folders found so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code ecEntry;
        const std::string strName = it->path().filename().string();
        if (!ShowsFolder(strName) || !it->is_directory(ecEntry) || ecEntry)
            continue;
        pNode->AddChild(strName);
    }
    SortByName(pNode->lstChild, [](const std::unique_ptr<TreeNode>& p) -> const std::string& { return p->strName; });
}

int32_t CViewTreePath::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    // Closing a node arrives here as well, and ListNode then returns at once because the node is
    // listed.
    if (pSender == this && pData != nullptr && szName != nullptr && std::strcmp(szName, "BVID_TREE_EXPAND") == 0) {
        ListNode(static_cast<TreeNode*>(pData));
        return 0;
    }
    return CViewTree::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewTreePath::OnSelect(TreeNode* pNode)
{
    if (pNode == nullptr || pNode == m_pRoot)
        return 0;
    return CViewTree::OnSelect(pNode);
}

std::string CViewTreePath::GetNodePath(TreeNode* pNode)
{
    if (pNode == nullptr)
        pNode = FindSelected(nullptr);
    if (pNode == nullptr)
        return std::string();
    if (pNode->strName == "/")
        return "/";
    std::string strPath = pNode->strName;
    // Stops below the root, whose name is a label and not a folder: "b" in "a" in a top node "m"
    // gives "/m/a/b/".
    for (TreeNode* p = pNode->pParent; p != nullptr && p != m_pRoot; p = p->pParent)
        strPath = p->strName + "/" + strPath;
    return "/" + strPath + "/";
}
