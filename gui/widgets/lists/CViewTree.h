// Tree of nodes drawn as indented rows with an expander icon, an optional
// node icon and a text. A click on a row toggles its expansion and selects
// it; both are reported as commands with the node as data.
#pragma once

#include "gui/core/CViewBase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TreeNode
{
    std::string strName;      // folder nodes: the folder name (the movies node: its full path)
    std::string strText;      // shown instead of the name when not empty
    std::string strIcon;      // drawn before the text, empty for none
    uint8_t bSelected = 0;
    uint8_t bExpanded = 0;
    uint8_t bListed = 0;      // sub-folders read (folder tree)
    TreeNode* pParent = nullptr;
    std::vector<std::unique_ptr<TreeNode>> lstChild;
    // Screen rects of the last drawing, all empty while the node is not shown.
    BVRect rcRow, rcExpander, rcText;

    TreeNode* AddChild(const std::string& strChildName);
};

class CViewTree : public CViewBase
{
public:
    explicit CViewTree(CViewInst* pInst);

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;

    // Frees the node's subtrees, and the node itself when bDelete is set.
    virtual int32_t FreeNode(TreeNode* pNode, bool bDelete);
    // Children first; a selected node is reported (code 0), then takes the flag.
    virtual int32_t SetSelectedAll(TreeNode* pNode, uint8_t bFlag);
    // The node or its first selected descendant (depth first); null: from the root.
    virtual TreeNode* FindSelected(TreeNode* pNode);
    // Pixel height of the node's row and, when expanded, of all rows below it.
    virtual int32_t GetSubtreeHeight(TreeNode* pNode);
    virtual int32_t GetNodeOffset(TreeNode* pNode, TreeNode* pTarget);
    virtual int32_t DrawNode(TreeNode* pNode);
    virtual int32_t HitNode(TreeNode* pNode, int32_t nX, int32_t nY);
    virtual int32_t OnSelect(TreeNode* pNode);

    // Row height in pixels at the current scale.
    int32_t RowPixels() const { return (int32_t)(m_nRowHeight * m_fScale); }

    static constexpr int32_t kDefaultRowHeight = 24;
    static constexpr int32_t kDefaultOffsetX = 8;

    TreeNode* m_pRoot = nullptr;  // a plain tree's owner builds and frees the nodes
    int32_t m_nDepth = 0;         // drawing state: indentation level
    int32_t m_nRunY = 0;          // drawing state: top of the next row before scrolling
    int32_t m_nRowHeight = kDefaultRowHeight;  // unscaled
    int32_t m_nOffsetX = kDefaultOffsetX;      // unscaled indentation step
    std::string m_strExpandedIcon = "image_pathExt";
    std::string m_strCollapsedIcon = "image_pathInt";

protected:
    void SendNode(const char* szName, int32_t nCode, TreeNode* pNode);
};
