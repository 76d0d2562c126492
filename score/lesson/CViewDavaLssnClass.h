// The lesson page's class list: a container that shows one class file at a
// time, records every opened file as study progress, takes dropped lesson
// files (into its last container when the drop lands there), and keeps the
// shown file and its scroll offset across a quick restart.
#pragma once

#include "gui/widgets/content/CViewCnnt.h"

#include <cstdint>

class CViewDavaLssnClass : public CViewCnnt
{
public:
    explicit CViewDavaLssnClass(CViewInst* pInst);

    int32_t Layout() override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t OpenFile(const char* szPath, int32_t nFlag = 1) override;
    int32_t onDropFile(const char* szPath, int32_t nX, int32_t nY) override;
    int32_t LoadState(CDornJson* pDoc, CJsonNode* pNode) override;
    int32_t SaveState(CDornJson* pDoc, CJsonNode* pNode) override;

    static constexpr const char* kStateNode = "viewDavaClass";
    static constexpr const char* kCopyFile = "bvDavaLastClass.json";

    CViewCnnt* m_pDropCnnt = nullptr;  // not owned: the last child after a create-flag open
    int32_t m_nPendingScroll = 0;
};
