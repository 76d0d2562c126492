// The book page and the lessons page of the category bar: each holds a row of
// the user's own levels and a grid of the catalogue levels the user lacks.
#pragma once

#include "catalogue/CViewDavaBase.h"

#include <cstdint>

class CViewDavaBookList;

// What the two pages share; szBought and szOnSale name their two lists.
class CViewDavaListPage : public CViewDavaBase
{
public:
    CViewDavaListPage(CViewInst* pInst, const char* szBought, const char* szOnSale);

    int32_t Layout() override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    CViewBase* CreateCustomChild(CJsonNode* pNode) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;

    CViewDavaBookList* m_pBought = nullptr;  // a child
    CViewDavaBookList* m_pOnSale = nullptr;  // a child

private:
    const char* m_szBought;
    const char* m_szOnSale;
};

class CViewDavaBook : public CViewDavaListPage
{
public:
    explicit CViewDavaBook(CViewInst* pInst) : CViewDavaListPage(pInst, "viewBookListBought", "viewBookListOnSale") {}
    static constexpr const char* kPageKey = "viewDavaBook";
};

class CViewDavaTech : public CViewDavaListPage
{
public:
    explicit CViewDavaTech(CViewInst* pInst) : CViewDavaListPage(pInst, "viewTechListBought", "viewTechListOnSale") {}
    static constexpr const char* kPageKey = "viewDavaTech";
};

CViewBase* BVCreateDavaBook(CViewInst* pInst);
CViewBase* BVCreateDavaTech(CViewInst* pInst);
