// Folder tree: a root ("Computer") holding the user's movies folder; a
// node's sub-folders are read from the file system the first time it is
// expanded, and never again.
#pragma once

#include "gui/widgets/lists/CViewTree.h"

#include <string>

class CViewTreePath : public CViewTree
{
public:
    explicit CViewTreePath(CViewInst* pInst);
    // Frees the whole node tree.
    ~CViewTreePath() override;

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    // Consumes its own expand commands, listing the node on first use.
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    // Only nodes other than the root are reported.
    int32_t OnSelect(TreeNode* pNode) override;

    // The folder of a node ('/'-joined names below the root, with '/' at both
    // ends); null: the selected node; empty without one.
    virtual std::string GetNodePath(TreeNode* pNode);
    // Reads the node's sub-folders once (sorted by name); the node is listed afterwards.
    void ListNode(TreeNode* pNode);

    // Whether a sub-folder of this name is shown.
    static bool ShowsFolder(const std::string& strName);
};
