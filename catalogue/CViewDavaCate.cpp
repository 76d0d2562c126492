/*
 * Runs the category bar: five buttons, each showing one page of the main view and hiding the
 * others. CreateFromJson finds the buttons and selects Home, and LoadState later pairs them with
 * their pages in m_lstPages. Until then a press only selects its button, as PageOf and HideAll
 * work from that table. The main host is told of the current page at creation, on a press and on a
 * restore; SaveState stores the selected button's name for LoadState to read.
 */
#include "catalogue/CViewDavaCate.h"

#include "catalogue/IDavaPages.h"

#include "catalogue/BVJsonText.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"

#include <string>

namespace {

// The five categories: button name and the main view's page it shows.
struct CateEntry
{
    const char* szBttn;
    const char* szPage;
};
// The order is shared with the slot and button arrays in CreateFromJson and LoadState, which use
// the same index. Moving an entry here alone would pair buttons with wrong pages.
constexpr CateEntry kCates[] = {
    {"viewBttnHome", "viewDavaHome"}, {"viewBttnDava", "viewDavaMain"}, {"viewBttnTech", "viewDavaTech"},
    {"viewBttnBook", "viewDavaBook"}, {"viewBttnMine", "viewDavaMine"},
};

}  // namespace

CViewBase* BVCreateDavaCate(CViewInst* pInst)
{
    return new CViewDavaCate(pInst);
}

CViewDavaCate::CViewDavaCate(CViewInst* pInst) : CViewDavaBase(pInst)
{
    m_nKind = BV_VIEW_PAGE;
}

// Goes past CViewDavaBase to the plain view layout, so the content height is not set to the view's
// own height here.
int32_t CViewDavaCate::Layout()
{
    return CViewBase::Layout();
}

int32_t CViewDavaCate::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    CViewBase** const pSlots[] = {&m_pBttnHome, &m_pBttnDava, &m_pBttnTech, &m_pBttnBook, &m_pBttnMine};
    for (size_t i = 0; i < 5; ++i) {
        // A search that ends at this view itself is not a button, so the slot stays null.
        CViewBase* pFound = FindView(kCates[i].szBttn);
        *pSlots[i] = pFound != this ? pFound : nullptr;
    }
    if (m_pBttnHome != nullptr) {
        m_pBttnHome->SetSelected(1);
        if (m_pInst != nullptr)
            m_pInst->SetFocusView(m_pBttnHome);
    }
    if (IDavaMainHost* pHost = MainHost())
        pHost->SetCatePage(FindPage(kHomePage));
    return BV_OK;
}

int32_t CViewDavaCate::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    // Draws in the pass of its own layer only; calls for other layers do nothing and still answer
    // BV_OK.
    if (IsVisible() && nLayer == m_nLayer)
        CViewBase::Draw(nA, nB, nLayer);
    return BV_OK;
}

int32_t CViewDavaCate::SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    return onCommand(pSender, szName, nCode, pPtr, pData);
}

// Focus given to the bar passes to the selected button, so it lands on the current category. With
// none selected the bar itself is returned.
CViewBase* CViewDavaCate::SetFocus(int32_t nFlag)
{
    if (nFlag == 0)
        return CViewBase::SetFocus(0);
    m_bRedraw = 1;
    for (CViewBase* pChild : m_lstFocus) {
        if (pChild->m_bSelected)
            return pChild->SetFocus(1);
    }
    return this;
}

bool CViewDavaCate::IsCateButton(CViewBase* pView) const
{
    // The null test is needed because absent buttons leave null slots, which a null view would
    // otherwise match.
    return pView != nullptr && (pView == m_pBttnHome || pView == m_pBttnDava || pView == m_pBttnTech ||
                                pView == m_pBttnBook || pView == m_pBttnMine);
}

// Null can mean either an unknown button or a known one whose page was not found, so callers test
// the result.
CViewBase* CViewDavaCate::PageOf(CViewBase* pBttn) const
{
    for (const auto& entry : m_lstPages) {
        if (entry.first == pBttn)
            return entry.second;
    }
    return nullptr;
}

// Clears selections as well as pages. With an empty table it does nothing.
void CViewDavaCate::HideAll()
{
    for (const auto& entry : m_lstPages) {
        if (entry.first != nullptr)
            entry.first->SetSelected(0);
        if (entry.second != nullptr)
            entry.second->SetVisible(0);
    }
}

int32_t CViewDavaCate::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    if (IsCateButton(pSender)) {
        // Must come first, since it also deselects the sender and hides the page about to be
        // shown.
        HideAll();
        pSender->SetSelected(1);
        CViewBase* pPage = PageOf(pSender);
        if (pPage != nullptr)
            pPage->SetVisible(1);
        IDavaMainHost* pHost = MainHost();
        // Before the table exists a press only selects its button.
        if (pHost != nullptr && !m_lstPages.empty())
            pHost->SetCatePage(pPage);
        if (CViewBase* pWait = FindPage(kWaitPage))
            pWait->SetVisible(0);
    }
    // Runs for other senders too; a category press is passed on to the base after its own
    // handling.
    return CViewDavaBase::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewDavaCate::onMouseDown(int32_t, int32_t, int32_t, bool bHit)
{
    // Unlike the base handlers, these three ignore m_bBlockInput: a visible bar claims each hit.
    return IsVisible() && bHit ? BV_OK : BV_ERR_NOTHANDLED;
}

int32_t CViewDavaCate::onMouseMove(int32_t, int32_t, int32_t, bool bHit)
{
    return IsVisible() && bHit ? BV_OK : BV_ERR_NOTHANDLED;
}

int32_t CViewDavaCate::onMouseUp(int32_t, int32_t, int32_t, bool bHit)
{
    return IsVisible() && bHit ? BV_OK : BV_ERR_NOTHANDLED;
}

int32_t CViewDavaCate::onKeyUp(uint32_t nKey, int32_t nExtra)
{
    // Skips the base page's handling, which offers Back to the children one by one.
    return CViewBase::onKeyUp(nKey, nExtra);
}

// The table is rebuilt on each call, before the conditions for restoring are tested, so presses
// work even if no state is restored. The pages must already exist in the main view, as they are
// looked up here once.
int32_t CViewDavaCate::LoadState(CDornJson*, CJsonNode* pNode)
{
    CViewBase* const pBttns[] = {m_pBttnHome, m_pBttnDava, m_pBttnTech, m_pBttnBook, m_pBttnMine};
    m_lstPages.clear();
    for (size_t i = 0; i < 5; ++i) {
        // An absent button gets no entry, while an absent page is kept as null so that its button
        // can still be deselected.
        if (pBttns[i] != nullptr)
            m_lstPages.push_back({pBttns[i], FindPage(kCates[i].szPage)});
    }
    IDavaMainHost* pHost = MainHost();
    if (m_pInst == nullptr || m_pInst->m_strUserId.empty() || pHost == nullptr || !pHost->IsQuickRestart())
        return BV_OK;
    CJsonNode* pState = pNode != nullptr ? pNode->FindNode(kStateNode) : nullptr;
    if (pState == nullptr)
        return BV_OK;
    for (const CJsonItem* pItem : pState->Items()) {
        if (pItem->m_strName != "show")
            continue;
        HideAll();
        CViewBase* pBttn = FindView(JsonText(pItem).c_str());
        // The name comes from stored data and may match some other view, so only the five buttons
        // are accepted.
        if (!IsCateButton(pBttn))
            continue;
        pBttn->SetSelected(1);
        CViewBase* pPage = PageOf(pBttn);
        if (pPage != nullptr)
            pPage->SetVisible(1);
        // The restored page is the one other pages return to.
        pHost->SetCatePage(pPage);
    }
    return BV_OK;
}

// Selecting viewBttnBook stores show = "viewBttnBook", from which LoadState brings back
// viewDavaBook. An existing state node is reused, and with no button selected its "show" item
// stays as it was.
int32_t CViewDavaCate::SaveState(CDornJson* pDoc, CJsonNode* pNode)
{
    if (pDoc == nullptr || pNode == nullptr)
        return BV_OK;
    CJsonNode* pState = pNode->FindNode(kStateNode);
    if (pState == nullptr)
        pState = pDoc->AddNode(pNode, kStateNode, BV_JSON_OBJECT);
    if (pState == nullptr)
        return BV_OK;
    CViewBase* const pBttns[] = {m_pBttnHome, m_pBttnDava, m_pBttnTech, m_pBttnBook, m_pBttnMine};
    for (CViewBase* pBttn : pBttns) {
        if (pBttn != nullptr && pBttn->m_bSelected) {
            pState->SetItem("show", pBttn->m_strName.c_str());
            break;
        }
    }
    return BV_OK;
}
