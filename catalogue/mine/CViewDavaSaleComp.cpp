/*
 * Builds a report once, on the first tick, and shows one of two panels depending on the user's
 * record. BuildReport asks the database for the user's type; for a reseller it then fetches
 * payments and orders, lets MakeSaleReport work out the sums and appends them to the captions.
 * m_nReportState links the steps: a negative value asks for a build, and the result stays for the
 * life of the object unless it is set back. The queries run inside the tick, which waits for their
 * answers.
 */
#include "catalogue/mine/CViewDavaSaleComp.h"

#include "catalogue/BVJsonText.h"
#include "catalogue/CDavaQuery.h"
#include "catalogue/mine/BVMineFunc.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/CViewText.h"
#include "media/net/CDownHttpLib.h"

#include <string>

namespace {

// A match on pView itself counts as not found, so the overlay is never taken for one of its own
// parts.
CViewBase* Child(CViewBase* pView, const char* szName)
{
    CViewBase* p = pView != nullptr ? pView->FindView(szName) : nullptr;
    return p != pView ? p : nullptr;
}

void SetText(CViewBase* pView, const std::string& strText)
{
    if (CViewText* pText = dynamic_cast<CViewText*>(pView))
        pText->SetText(strText.c_str());
    else if (pView != nullptr)
        pView->m_strText = strText;
}

// The view's text as it is shown: a text-table key becomes its text, so that what is
// appended to a caption is not appended to the key.
std::string GetText(CViewBase* pView)
{
    if (pView == nullptr)
        return std::string();
    CViewText* pText = dynamic_cast<CViewText*>(pView);
    const std::string strText = pText != nullptr ? pText->GetText() : pView->m_strText;
    return pView->m_pDraw != nullptr && !strText.empty() ? pView->m_pDraw->GetText(strText.c_str()) : strText;
}

// The rows of one query (retried while the answer is empty) into jsn.
CJsonNode* Rows(CDownHttpLib& down, const CDavaQuery& query, CDornJson& jsn)
{
    // A query that is not Ok is never sent; the caller sees null, just as when no rows could be
    // read.
    if (!query.Ok())
        return nullptr;
    CJsonNode* pRows = nullptr;
    CDavaQuery::ReadRows(down.DownRetry(query.Url().c_str()), jsn, &pRows);
    return pRows;
}

}  // namespace

CViewDavaSaleComp::CViewDavaSaleComp(CViewInst* pInst) : CViewOver(pInst)
{
}

int32_t CViewDavaSaleComp::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    return IsVisible() ? CViewOver::Draw(nA, nB, nLayer) : BV_OK;
}

int32_t CViewDavaSaleComp::onTick(int32_t nA, int64_t nB)
{
    if (m_nReportState < 0)
        BuildReport();
    return CViewOver::onTick(nA, nB);
}

int32_t CViewDavaSaleComp::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    // Cancel is answered here and goes no further. The account page has a branch for the same
    // button name, which would close its message box instead.
    if (pSender != nullptr && pSender->m_strName == "viewBttnCancel") {
        SetVisible(0);
        return BV_OK;
    }
    return CViewOver::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewDavaSaleComp::BuildReport()
{
    // Set before anything can fail or return, so that onTick does not start the build again. A
    // failed lookup therefore leaves the user on the plain panel.
    m_nReportState = 0;
    if (m_pInst == nullptr)
        return BV_OK;
    const std::string strUser = m_pInst->m_strUserId;
    const std::string& strBase = m_pInst->m_strDbBase;
    CDownHttpLib down(nullptr, nullptr);
    if (!strUser.empty()) {
        CDornJson jsn;
        CJsonNode* pRows = Rows(down,
                                CDavaQuery(strBase, "dbfind.php", "user")
                                    .Param("field", "user,userType")
                                    .Where(CDavaWhere().Text("user", strUser)),
                                jsn);
        if (pRows != nullptr && pRows->ChildCount() > 0 && JsonText(pRows->Children()[0], "userType") == kResellerType)
            m_nReportState = 1;
    }
    // Both panels are hidden first, then exactly one is shown according to the state.
    CViewBase* pUser = Child(this, "viewBaseUser");
    CViewBase* pSale = Child(this, "viewBaseSale");
    if (pUser != nullptr)
        pUser->SetVisible(0);
    if (pSale != nullptr)
        pSale->SetVisible(0);
    if (m_nReportState == 0) {
        if (pUser != nullptr)
            pUser->SetVisible(1);
        return BV_OK;
    }
    if (pSale != nullptr)
        pSale->SetVisible(1);
    CViewBase* pList = Child(pSale != nullptr ? pSale : this, "viewTextDetailList");
    // The heading is read before the list is overwritten and is put back in front of the lines
    // below.
    const std::string strHead = GetText(pList);
    // Each answer needs its own document, because pPays and pOrders point into them until the
    // report is made.
    CDornJson jsnPay, jsnOrder;
    CJsonNode* pPays = Rows(down,
                            CDavaQuery(strBase, "dbfind.php", "sale_pay").Where(CDavaWhere().Text("user", strUser, "LIKE")),
                            jsnPay);
    // Takes orders whose saleComp contains the user, with status "ok" and no refund, latest update
    // first.
    CJsonNode* pOrders = Rows(down,
                              CDavaQuery(strBase, "dbfind.php", "user_order")
                                  .Where(CDavaWhere()
                                             .Contains("saleComp", strUser)
                                             .And()
                                             .Text("status", "ok", "LIKE")
                                             .And()
                                             .Number("refund", 0))
                                  .Param("order", "dateUpdate DESC"),
                              jsnOrder);
    const bvmine::SaleReport rep = bvmine::MakeSaleReport(strUser, pPays, pOrders);
    CViewBase* pRoot = pSale != nullptr ? pSale : this;
    if (CViewBase* p = Child(pRoot, "viewTextSaleTotal"))
        SetText(p, GetText(p) + "  " + std::to_string(rep.nTotal));
    if (CViewBase* p = Child(pRoot, "viewTextSalePayed")) {
        std::string str = GetText(p) + "  " + std::to_string(rep.nPaid);
        // This value stands for no payment date, so nothing is added. Otherwise the first ten
        // characters are shown, the date without its time.
        if (rep.strPaidUntil != "2000-01-01 00:00:00")
            str += "  -   " + rep.strPaidUntil.substr(0, 10);
        SetText(p, str);
    }
    // The open sum is the total less what was paid: 500 and 300 give 200.
    if (CViewBase* p = Child(pRoot, "viewTextSaleMoney"))
        SetText(p, GetText(p) + "  " + std::to_string(rep.nTotal - rep.nPaid));
    if (pList != nullptr) {
        // The limit covers heading and lines together. The new layout follows the text, since its
        // length has changed.
        SetText(pList, bvmine::CutAtLine(strHead + rep.strLines, kTextLimit));
        pList->Layout();
    }
    return BV_OK;
}
