// The category bar: five buttons (Home, score lists, lessons, books, account),
// each showing its page of the main view and hiding the four others, like
// tabs. The shown category is kept in the status file ("viewCate") and
// restored at start for a logged-in user after a quick restart.
#pragma once

#include "catalogue/CViewDavaBase.h"

#include <cstdint>
#include <utility>
#include <vector>

class CViewDavaCate : public CViewDavaBase
{
public:
    explicit CViewDavaCate(CViewInst* pInst);

    // The bar's content height follows the base rule, not the page rule.
    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    CViewBase* SetFocus(int32_t nFlag) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;
    int32_t LoadState(CDornJson* pDoc, CJsonNode* pNode) override;
    int32_t SaveState(CDornJson* pDoc, CJsonNode* pNode) override;

    // The page a button shows; null before the first LoadState or for another view.
    CViewBase* PageOf(CViewBase* pBttn) const;

    static constexpr const char* kStateNode = "viewCate";
    static constexpr const char* kHomePage = "viewDavaHome";
    static constexpr const char* kWaitPage = "viewDavaWait";

    CViewBase* m_pBttnHome = nullptr;
    CViewBase* m_pBttnDava = nullptr;
    CViewBase* m_pBttnTech = nullptr;
    CViewBase* m_pBttnBook = nullptr;
    CViewBase* m_pBttnMine = nullptr;
    // Button to page, in the bar's order; neither owned.
    std::vector<std::pair<CViewBase*, CViewBase*>> m_lstPages;

private:
    bool IsCateButton(CViewBase* pView) const;
    // Every category deselected and its page hidden.
    void HideAll();
};

// The creator the main view registers under "viewDavaCate".
CViewBase* BVCreateDavaCate(CViewInst* pInst);
