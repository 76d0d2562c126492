// The start tab of the score-list window: its content is a view resource of
// its own (data views, boards, class lists and buttons), loaded when the page
// is first visible or 1.5 s after its creation. Button commands open lessons,
// play videos, open scores and switch "show" tabs within a button group.
#pragma once

#include "catalogue/CViewDavaBase.h"
#include "foundation/CDornJson.h"

#include <cstdint>
#include <utility>
#include <vector>

class CViewDavaListBoard;
class CViewDavaListClass;

class CViewDavaListHome : public CViewDavaBase
{
public:
    explicit CViewDavaListHome(CViewInst* pInst);

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    CViewBase* CreateCustomChild(CJsonNode* pNode) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;

    virtual int32_t LoadResource();
    virtual int32_t Refresh();

    static constexpr const char* kDefaultResource = "home/bvResZellDava_v6.json";
    // A page that is never shown loads this long after its creation.
    static constexpr int32_t kLazyLoadMs = 1501;

    CDornJson m_jsnRes;
    uint8_t m_bLoaded = 0;
    // Button group to the view shown for it, in the order met; neither owned.
    std::vector<std::pair<CViewBase*, CViewBase*>> m_lstShown;
    std::vector<CViewDavaListBoard*> m_lstBoards;
    std::vector<CViewDavaListClass*> m_lstClasses;

private:
    int32_t ShowCommand(CViewBase* pSender, const std::string& strView);
    int32_t ScoreCommand(const std::string& strText);
};
