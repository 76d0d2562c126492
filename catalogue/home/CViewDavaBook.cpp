/*
 * Gives the two category pages their shared behaviour: the layout JSON names the children, and
 * CreateCustomChild answers the two names it knows with a horizontal list for owned levels and a
 * vertical one for the rest. The lists do their own loading and scrolling.
 */
#include "catalogue/home/CViewDavaBook.h"

#include "catalogue/home/CViewDavaBookList.h"
#include "foundation/CDornJson.h"

#include <string>

CViewBase* BVCreateDavaBook(CViewInst* pInst)
{
    return new CViewDavaBook(pInst);
}

CViewBase* BVCreateDavaTech(CViewInst* pInst)
{
    return new CViewDavaTech(pInst);
}

// The two names are kept as pointers, not copied, so they must outlive the page; the subclasses
// pass string literals.
CViewDavaListPage::CViewDavaListPage(CViewInst* pInst, const char* szBought, const char* szOnSale)
    : CViewDavaBase(pInst), m_szBought(szBought), m_szOnSale(szOnSale)
{
    m_nKind = BV_VIEW_PAGE;
}

int32_t CViewDavaListPage::Layout()
{
    m_nAddTop = 0;
    return CViewBase::Layout();
}

int32_t CViewDavaListPage::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (IsVisible() && nLayer == m_nLayer)
        CViewDavaBase::Draw(nA, nB, nLayer);
    return BV_OK;
}

int32_t CViewDavaListPage::SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr,
                                       void* pData)
{
    return onCommand(pSender, szName, nCode, pPtr, pData);
}

CViewBase* CViewDavaListPage::CreateCustomChild(CJsonNode* pNode)
{
    const std::string strWord = pNode != nullptr ? pNode->GetName() : std::string();
    if (strWord == m_szBought)
        return m_pBought = new CViewDavaBookList(m_pInst, true);
    if (strWord == m_szOnSale)
        return m_pOnSale = new CViewDavaBookList(m_pInst, false);
    // Null means the name is not one of the two lists.
    return nullptr;
}

int32_t CViewDavaListPage::onMouseDown(int32_t, int32_t, int32_t, bool bHit)
{
    // A hit on the visible page is claimed even though nothing else happens here.
    return IsVisible() && bHit ? BV_OK : BV_ERR_NOTHANDLED;
}

int32_t CViewDavaListPage::onMouseMove(int32_t, int32_t, int32_t, bool bHit)
{
    return IsVisible() && bHit ? BV_OK : BV_ERR_NOTHANDLED;
}

int32_t CViewDavaListPage::onMouseUp(int32_t, int32_t, int32_t, bool bHit)
{
    return IsVisible() && bHit ? BV_OK : BV_ERR_NOTHANDLED;
}
