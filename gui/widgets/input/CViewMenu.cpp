/*
 * Builds menus from JSON nodes, draws them and carries the chosen entry's command to its receiver.
 * A menu's children are its entries, while an entry holds its sub-menu apart from its child list
 * and therefore forwards drawing, input, hit tests and searches to it. Activate sends the entry's
 * command and then a close request; a menu with m_pTarget hands commands to that view and closes.
 * A handler may delete the menu while it runs, so code after such a call checks m_pAlive or
 * returns without touching members. A top-level menu raises the context's m_nTopLayer for as long
 * as it lives.
 */
#include "gui/widgets/input/CViewMenu.h"

#include "engine/player/BVEngnOps.h"
#include "foundation/CDornJson.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/core/CViewMssg.h"
#include "gui/core/CViewStyle.h"
#include "gui/draw/CViewDraw.h"

#include <algorithm>
#include <cmath>

namespace {

// Matches part of a name, so viewMenuItemSpeed also counts as viewMenuItem and as viewMenu. Where
// several words could match, the longer one has to be tested first.
bool Contains(const std::string& s, const char* szWord)
{
    return s.find(szWord) != std::string::npos;
}

const char* kClose = "BVID_VIEW_CLOSE";

}  // namespace

// ---- menu -----------------------------------------------------------------

CViewMenu::CViewMenu(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_MENU;
    m_nBorderWidth = 1;
    m_nArcRadius = 6;
}

CViewMenu::~CViewMenu()
{
    // The entries go first: they may still ask the menu while they go.
    DeleteChildren();
    // No floor: an entry's command handler may replace the menu while the
    // entry holds the count one lower, and raises it again afterwards.
    if (m_bTopLevel && m_pInst != nullptr)
        --m_pInst->m_nTopLayer;
}

bool CViewMenu::IsSubMenu() const
{
    return m_pParent != nullptr && Contains(m_pParent->m_strName, "viewMenuItem");
}

CViewBase* CViewMenu::CreateCustomChild(CJsonNode* pNode)
{
    // Entry nodes are turned down here because CreateFromJson makes the entries itself, with their
    // size, layer and owner.
    if (pNode != nullptr && Contains(pNode->GetName(), "viewMenu"))
        return nullptr;
    return CViewBase::CreateCustomChild(pNode);
}

int32_t CViewMenu::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    // The palette comes before the base call, so anything that call sets from the node wins.
    if (m_pStyle != nullptr) {
        const BVColor* pal = m_pStyle->m_clrEntry;
        m_clrFill = pal[CViewStyle::kMenuFill];
        m_clrBorder = pal[CViewStyle::kMenuBorder];
        m_clrText = pal[CViewStyle::kMenuText];
        m_clrLine = pal[CViewStyle::kMenuLine];
        m_clrHighlight = pal[CViewStyle::kMenuHighlight];
        m_clrDisabled = pal[CViewStyle::kMenuDisabled];
    }
    CViewBase::CreateFromJson(pParent, pNode);
    m_nArcRadius = pNode != nullptr && pNode->FindItem("arcRadius") != nullptr ? m_nArcRadius : 6;
    // Only a menu whose parent isn't part of another menu goes one layer up. m_bTopLevel makes the
    // destructor take back exactly this one step, so a menu must be created from JSON only once: a
    // second call would raise the count again.
    if (pParent == nullptr || !Contains(pParent->m_strName, "viewMenu")) {
        m_nLayer = std::min((pParent != nullptr ? pParent->m_nLayer : 0) + 1, 255);
        if (m_pInst != nullptr) {
            ++m_pInst->m_nTopLayer;
            m_bTopLevel = 1;
        }
    }
    if (pNode == nullptr)
        return 0;
    for (CJsonItem* pItem : pNode->Items()) {
        if (Contains(pItem->GetName(), "itemHeight"))
            m_nItemHeight = pItem->ToInt();
        else if (Contains(pItem->GetName(), "textOffset"))
            m_nTextOffset = pItem->ToInt();
    }
    const int32_t nWidth = GetWidth();
    int32_t y = kTopMargin;
    for (CJsonNode* pChild : pNode->Children()) {
        const std::string& strName = pChild->GetName();
        if (pChild->GetType() != BV_JSON_OBJECT || !Contains(strName, "viewMenuItem"))
            continue;
        // The speed entry is tested first, since its name also passes as a plain entry.
        CMenuItem* pItem = Contains(strName, "viewMenuItemSpeed") ? new CMenuItemSpeed(m_pInst) : new CMenuItem(m_pInst);
        pItem->CreateFromJson(this, pChild);
        // Draw compares layers, so an entry left on another layer would not be drawn with its
        // menu.
        pItem->m_nLayer = m_nLayer;
        // Rounded down to whole units: a height of 24 at scale 1.25 gives 30. The same h moves y
        // on, so the entries follow one another without gaps.
        const int32_t h = (int32_t)std::floor(pItem->m_fHeight * m_fScale);
        // Written straight into m_rcView because the entry's own SetRect ignores its arguments and
        // only moves its sub-menu.
        CViewUtil::SetRect(4, y, nWidth - 2, h, &pItem->m_rcView);
        pItem->SetRect(4, y, nWidth - 2, h);  // places its sub-menu
        for (CViewBase* pContent : pItem->Children())
            pContent->Layout();  // made before the entry had its size
        m_lstChild.push_back(pItem);
        y += h;
    }
    m_rcView.bottom = m_rcView.top + (pNode->ChildCount() == 0 ? kEmptyHeight : y + kBottomMargin);
    // The height is the entries' now: a later layout keeps the rect as it is.
    m_fHeight = 0.0f;
    return 0;
}

int32_t CViewMenu::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible())
        return 0;
    if (m_nLayer != nLayer)
        return CViewBase::Draw(nA, nB, nLayer);
    GetScreenRect(&m_rcScreen, nullptr);
    const BVRect rc = m_rcScreen;
    if (m_bFill && m_pDraw != nullptr)
        m_pDraw->FillRect(&rc, &m_clrFill, (float)m_nArcRadius);
    for (size_t i = 0; i < m_lstChild.size(); ++i)
        m_lstChild[i]->Draw(nA, nB, nLayer);
    // The border comes after the entries so that their highlights don't cover it.
    if (m_nBorderWidth > 0 && m_pDraw != nullptr)
        m_pDraw->DrawBorder(&rc, m_nBorderWidth, &m_clrBorder, (float)m_nArcRadius);
    return 0;
}

int32_t CViewMenu::DispatchInput(int32_t nKey, int32_t nValue)
{
    if (!IsVisible())
        return BV_ERR_NOTHANDLED;
    const BVInputEvent* pEv = m_pMssg != nullptr ? m_pMssg->GetEvent(0, 0) : nullptr;
    if (pEv == nullptr)
        return BV_ERR_NOTHANDLED;
    const BVInputEvent ev = *pEv;
    // A right release inside the parent moves the menu there, in the parent's coordinates. Outside
    // it, or without a parent, the menu closes.
    if (ev.nType == BV_MOUSE_RUP) {
        BVRect rcParent{};
        if (m_pParent != nullptr)
            m_pParent->GetScreenRect(&rcParent, nullptr);
        if (m_pParent != nullptr && ev.nX >= rcParent.left && ev.nX <= rcParent.right && ev.nY >= rcParent.top &&
            ev.nY <= rcParent.bottom)
            SetRect(ev.nX - rcParent.left, ev.nY - rcParent.top, 0, 0);
        else
            onCommand(this, kClose, 0, nullptr, nullptr);
        return 0;
    }
    // The hit test includes open sub-menus, so only a release outside the whole menu closes it.
    if (ev.nType == BV_MOUSE_LUP && HitTest(ev.nX, ev.nY) == nullptr) {
        onCommand(this, kClose, 0, nullptr, nullptr);
        // The close may have deleted this menu, so nothing of it may be used after the call.
        return 0;
    }
    return CViewBase::DispatchInput(nKey, nValue);
}

int32_t CViewMenu::SetRect(int32_t nX, int32_t nY, int32_t nWidth, int32_t nHeight)
{
    CViewBase::SetRect(nX, nY, nWidth, nHeight);
    // Entries ignore these values; the call just makes each one place its sub-menu again.
    for (CViewBase* pChild : m_lstChild)
        pChild->SetRect(nX, nY, nWidth, nHeight);
    return 0;
}

int32_t CViewMenu::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    if (m_pTarget == nullptr)
        return CViewBase::onCommand(pSender, szName, nCode, pPtr, pData);
    // Copied to locals because the target's handler may delete this menu before they are needed.
    CViewMainBase* pMain = m_pMainView;
    const std::weak_ptr<int> pAlive = m_pAlive;
    // A target deleted while the menu was open gets nothing.
    if (m_pInst == nullptr || m_pInst->IsRegistered(m_pTarget))
        m_pTarget->SendCommand(pSender, szName, nCode, pPtr, pData);
    // The target may have replaced the menu, which deleted it.
    if (pAlive.expired())
        return 0;
    // Any command closes a menu that has a target, the close request included, which the target
    // also receives. CloseOverlay comes through the local pMain, and afterwards this is only
    // compared as an address.
    if (pMain != nullptr) {
        pMain->CloseOverlay(this);
        if (pMain->m_pPopupMenu == this)
            pMain->m_pPopupMenu = nullptr;
    }
    return 0;
}

int32_t CViewMenu::BackToParent()
{
    SetVisible(0);
    // The entry's SetFocus clears the hover of its neighbours and marks the entry as the one to go
    // on from.
    if (m_pParent != nullptr)
        m_pParent->SetFocus(1);
    return 0;
}

int32_t CViewMenu::StepHover(int32_t nStep)
{
    const int32_t n = ItemCount();
    const int32_t m = HoverIndex();
    // The remainder of a negative number is negative in C++, so n is added before the second
    // remainder: with 4 entries, 4 wraps to 0 and -1 to 3. The caller makes sure that n isn't
    // zero.
    auto wrap = [n](int32_t i) { return ((i % n) + n) % n; };
    int32_t k = nStep < 0 && m <= 0 ? n - 1 : wrap(m + nStep);
    // Steps over one separator: with a separator at 2, Down from 1 lands on 2 and goes on to 3.
    if (ItemAt(k)->IsSeparator())
        k = wrap(k + nStep);
    ItemAt(k)->SetFocus(1);
    return 0;
}

int32_t CViewMenu::onKeyUp(uint32_t nKey, int32_t)
{
    // Also keeps StepHover from dividing by zero entries.
    if (m_lstChild.empty())
        return BV_ERR_NOTHANDLED;
    switch (nKey) {
    case BV_VK_LEFT:
        // Left goes back one level; in a top-level menu the key is passed on.
        return IsSubMenu() ? BackToParent() : BV_ERR_NOTHANDLED;
    case BV_VK_RIGHT: {
        CMenuItem* pHover = HoverItem();
        if (pHover == nullptr)
            return BV_ERR_NOTHANDLED;
        CViewMenu* pSub = pHover->GetSubMenu();
        // The sub-menu is shown first and its first entry takes the hover, so that the arrow keys
        // can go on inside it.
        if (pSub != nullptr && pSub->ItemCount() > 0) {
            pSub->SetVisible(1);
            pSub->ItemAt(0)->SetFocus(1);
        }
        return 0;
    }
    case BV_VK_UP:
        return StepHover(-1);
    case BV_VK_DOWN:
        return StepHover(1);
    case BV_VK_ESCAPE:
        if (IsSubMenu())
            return BackToParent();
        onCommand(this, kClose, 0, nullptr, nullptr);
        return 0;
    default:
        return BV_ERR_NOTHANDLED;
    }
}

int32_t CViewMenu::ClearHover()
{
    for (CViewBase* pChild : m_lstChild)
        pChild->SetFocus(0);
    return 0;
}

int32_t CViewMenu::HoverIndex()
{
    for (size_t i = 0; i < m_lstChild.size(); ++i) {
        if (m_lstChild[i]->m_bFocus)
            return (int32_t)i;
    }
    // Without a hovered entry the last index is returned, so the first Down wraps to entry 0.
    // HoverItem gives null in that case instead.
    return (int32_t)m_lstChild.size() - 1;
}

int32_t CViewMenu::CloseSubMenus()
{
    for (size_t i = 0; i < m_lstChild.size(); ++i)
        ItemAt((int32_t)i)->CloseSubMenu();
    return 0;
}

CMenuItem* CViewMenu::ItemAt(int32_t nIndex)
{
    // The cast isn't checked, so a menu's child list must hold nothing but entries; FindItem and
    // HoverItem rely on the same rule.
    return static_cast<CMenuItem*>(GetChild(nIndex));
}

CMenuItem* CViewMenu::FindItem(const char* szName)
{
    if (szName == nullptr)
        return nullptr;
    for (CViewBase* pChild : m_lstChild) {
        // Matches the node name or the shown text, and the first entry that fits wins.
        if (pChild->m_strName == szName || pChild->m_strText == szName)
            return static_cast<CMenuItem*>(pChild);
    }
    return nullptr;
}

CMenuItem* CViewMenu::HoverItem()
{
    for (CViewBase* pChild : m_lstChild) {
        if (pChild->m_bFocus)
            return static_cast<CMenuItem*>(pChild);
    }
    return nullptr;
}

// ---- entry ----------------------------------------------------------------

CMenuItem::CMenuItem(CViewInst* pInst) : CViewBase(pInst)
{
    m_fHeight = 24.0f;
    m_fWidth = 1.0f;
    m_nArcRadius = 4;
}

CMenuItem::~CMenuItem()
{
    // Deleted while the entry is still whole, because the sub-menu has the entry as its parent.
    m_pSubMenu.reset();
}

CViewBase* CMenuItem::CreateCustomChild(CJsonNode* pNode)
{
    if (pNode != nullptr && Contains(pNode->GetName(), "viewMenu"))
        return nullptr;
    return CViewBase::CreateCustomChild(pNode);
}

int32_t CMenuItem::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    m_nArcRadius = pNode != nullptr && pNode->FindItem("arcRadius") != nullptr ? m_nArcRadius : 4;
    // Null when the parent isn't a menu; Draw then paints no label or highlight, as it takes the
    // colours from the owner.
    m_pOwner = dynamic_cast<CViewMenu*>(pParent);
    // The search starts at the second character, so viewMenuItemSpliter is a separator but a name
    // that begins with the word is not.
    m_bSeparator = m_strName.find("Spliter", 1) != std::string::npos ? 1 : 0;
    if (m_bSeparator)
        m_bFill = 0;
    if (pNode == nullptr)
        return 0;
    for (CJsonItem* pItem : pNode->Items()) {
        const std::string& n = pItem->GetName();
        if (Contains(n, "menuActID"))
            m_strActId = pItem->GetValue();
        else if (Contains(n, "svgName"))
            m_strSvgName = pItem->GetValue();
        else if (Contains(n, "shortKey"))
            m_strShortKey = pItem->GetValue();
        else if (Contains(n, "disable"))
            m_bItemDisabled = pItem->ToInt() > 0 ? 1 : 0;
    }
    for (CJsonNode* pChild : pNode->Children()) {
        if (pChild->GetType() == BV_JSON_OBJECT && Contains(pChild->GetName(), "viewMenu"))
            CreateSubMenu(pChild);
    }
    return 0;
}

CViewMenu* CMenuItem::CreateSubMenu(CJsonNode* pNode)
{
    // An entry has one sub-menu: the first node makes it, and later calls return the same one.
    if (m_pSubMenu != nullptr || pNode == nullptr)
        return m_pSubMenu.get();
    m_pSubMenu.reset(new CViewMenu(m_pInst));
    m_pSubMenu->CreateFromJson(this, pNode);
    m_pSubMenu->SetVisible(0);
    return m_pSubMenu.get();
}

CViewMenu* CMenuItem::OwnerMenu()
{
    CViewBase* p = m_pParent;
    // Climbs from sub-menu to entry to menu while the names still belong to a menu, so an entry
    // two levels down finds the outermost menu and not its direct owner.
    while (p != nullptr && p->GetParent() != nullptr && Contains(p->GetParent()->m_strName, "viewMenu"))
        p = p->GetParent();
    return dynamic_cast<CViewMenu*>(p);
}

int32_t CMenuItem::CloseSubMenu()
{
    if (m_pSubMenu != nullptr) {
        m_pSubMenu->CloseSubMenus();
        m_pSubMenu->SetVisible(0);
    }
    return 0;
}

int32_t CMenuItem::SetDisabled(int32_t nFlag)
{
    m_bItemDisabled = nFlag != 0 ? 1 : 0;
    return 0;
}

int32_t CMenuItem::SetSelected(int32_t nFlag)
{
    m_bChecked = nFlag != 0 ? 1 : 0;
    return 0;
}

int32_t CMenuItem::SetRect(int32_t, int32_t, int32_t, int32_t)
{
    // The arguments are ignored. The entry's rect was written by the menu, and the sub-menu is put
    // at the entry's right edge.
    if (m_pSubMenu != nullptr)
        m_pSubMenu->SetRect(GetWidth(), 0, 0, 0);
    return 0;
}

CViewBase* CMenuItem::SetFocus(int32_t nFlag)
{
    // Clears this entry as well, so it has to come before m_bFocus is set.
    if (nFlag != 0 && m_pOwner != nullptr)
        m_pOwner->ClearHover();
    m_bFocus = nFlag != 0 ? 1 : 0;
    m_bRedraw = 1;
    // An entry that wraps a single view hands the focus on to it.
    if (nFlag != 0 && m_lstChild.size() == 1)
        m_lstChild[0]->SetFocus(1);
    return this;
}

int32_t CMenuItem::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible())
        return 0;
    if (m_nLayer != nLayer)
        return CViewBase::Draw(nA, nB, nLayer);
    // An entry with content views shows only those: no label, highlight or mark.
    if (!m_lstChild.empty()) {
        for (size_t i = 0; i < m_lstChild.size(); ++i)
            m_lstChild[i]->Draw(nA, nB, nLayer);
        return 0;
    }
    GetScreenRect(&m_rcScreen, nullptr);
    const BVRect R = m_rcScreen;
    if (m_pDraw == nullptr || m_pOwner == nullptr)
        return 0;
    // The highlight follows the hover. A separator is left out and keeps the fill it was created
    // with, which is none.
    if (!m_bSeparator)
        m_bFill = m_bFocus;
    if (m_bFill && !m_bItemDisabled) {
        BVRect rc = R;
        rc.right -= 4;
        m_pDraw->FillRect(&rc, &m_pOwner->m_clrHighlight, (float)m_nArcRadius);
    }
    BVRect rcText = R;
    rcText.left += 8;
    rcText.right -= 4;
    if (!m_strText.empty())
        m_pDraw->DrawText(m_strText.c_str(), m_nTextHeight, &rcText,
                          m_bItemDisabled ? &m_pOwner->m_clrDisabled : &m_pOwner->m_clrText, 0x21);
    if (m_bSeparator) {
        const int32_t y = (R.top + R.bottom) / 2;
        BVRect rcLine{R.left, y, R.right, y};
        m_pDraw->DrawLine(&rcLine, 1, &m_pOwner->m_clrLine);
    }
    rcText.top += 4;
    rcText.right -= 8;
    // The sub-menu isn't a child, so it has to be drawn from here; while hidden it draws nothing.
    // Its arrow takes the place of the shortcut text.
    if (m_pSubMenu != nullptr) {
        m_pDraw->DrawText("> ", m_nTextHeight, &rcText, &m_pOwner->m_clrText, 0x14);
        m_pSubMenu->Draw(nA, nB, nLayer);
    } else if (!m_strShortKey.empty()) {
        m_pDraw->DrawText(m_strShortKey.c_str(), m_nTextHeight, &rcText, &m_pOwner->m_clrText, 0x24);
    }
    if (m_bChecked && !m_strSvgName.empty()) {
        // A square as high as the row at its right end: a row 24 high that ends at 200 gets the
        // mark from 176 to 200.
        BVRect rcMark{R.right - (R.bottom - R.top), R.top, R.right, R.bottom};
        m_pDraw->DrawSvg(m_strSvgName.c_str(), &rcMark, 0);
    }
    return 0;
}

int32_t CMenuItem::DispatchInput(int32_t nKey, int32_t nValue)
{
    // An open sub-menu gets the event first, and a 0 from it ends the handling. The entry may be
    // gone by then, so the return follows at once.
    if (m_pSubMenu != nullptr && m_pSubMenu->IsVisible() && m_pSubMenu->DispatchInput(nKey, nValue) == 0)
        return 0;
    return CViewBase::DispatchInput(nKey, nValue);
}

CViewBase* CMenuItem::HitTest(int32_t nX, int32_t nY)
{
    // The sub-menu lies outside the entry's own rect, so it is asked separately; otherwise a point
    // on it would count as outside the menu.
    if (m_pSubMenu != nullptr && m_pSubMenu->IsVisible()) {
        CViewBase* pHit = m_pSubMenu->HitTest(nX, nY);
        if (pHit != nullptr)
            return pHit;
    }
    return CViewBase::HitTest(nX, nY);
}

CViewBase* CMenuItem::FindView(const char* szName)
{
    CViewBase* pFound = CViewBase::FindView(szName);
    // Views in a hidden sub-menu are not found.
    if (pFound == nullptr && m_pSubMenu != nullptr && m_pSubMenu->IsVisible())
        pFound = m_pSubMenu->FindView(szName);
    return pFound;
}

bool CMenuItem::ContainsPoint(int32_t nX, int32_t nY)
{
    if (m_pSubMenu != nullptr && m_pSubMenu->IsVisible() && m_pSubMenu->ContainsPoint(nX, nY))
        return true;
    return CViewBase::ContainsPoint(nX, nY);
}

int32_t CMenuItem::onMouseDown(int32_t, int32_t, int32_t, bool bHit)
{
    return bHit ? 0 : BV_ERR_NOTHANDLED;
}

int32_t CMenuItem::onMouseMove(int32_t, int32_t, int32_t, bool bHit)
{
    m_bFocus = bHit ? 1 : 0;
    if (!bHit)
        return BV_ERR_NOTHANDLED;
    if (m_pOwner != nullptr)
        m_pOwner->ClearHover();
    // Set again because ClearHover has just cleared this entry along with the others.
    m_bFocus = 1;
    // An open sub-menu is left alone; otherwise every move over the entry would close its deeper
    // levels.
    if (m_pSubMenu == nullptr || !m_pSubMenu->IsVisible()) {
        if (m_pOwner != nullptr)
            m_pOwner->CloseSubMenus();
        if (m_pSubMenu != nullptr)
            m_pSubMenu->SetVisible(1);
    }
    return 0;
}

int32_t CMenuItem::Activate()
{
    CViewInst* pInst = m_pInst;
    // Looked up before the command runs, because the entry and its parents may not exist
    // afterwards.
    CViewMenu* pTop = OwnerMenu();
    const std::weak_ptr<int> pAlive = m_pAlive;
    // The command's handler acts with the menu's layer lowered.
    if (pInst != nullptr)
        --pInst->m_nTopLayer;
    if (!m_strActId.empty()) {
        // The handler may delete this entry, and with it m_strActId, while the name is still in
        // use.
        const std::string strAct = m_strActId;
        onCommand(this, strAct.c_str(), 0, nullptr, nullptr);
    }
    // Raised again even if the menu was replaced. From a count of 1 the step above gives 0, the
    // old menu's destructor and the new menu's creation cancel out, and this makes it 1, which
    // fits the one new menu.
    if (pInst != nullptr)
        ++pInst->m_nTopLayer;
    // The handler may have replaced the menu and deleted this entry with it.
    if (pAlive.expired())
        return 0;
    // An entry with content views sends no close request of its own, so those views can be used
    // further.
    if (m_lstChild.empty())
        onCommand(pTop, kClose, 0, nullptr, nullptr);
    return 0;
}

int32_t CMenuItem::onMouseUp(int32_t, int32_t, int32_t, bool bHit)
{
    if (!bHit)
        return BV_ERR_NOTHANDLED;
    // Reported as handled, so a click on a disabled entry does nothing and isn't passed on.
    if (m_bItemDisabled)
        return 0;
    if (m_pSubMenu != nullptr) {
        // Read before CloseSubMenus, which hides this sub-menu too. A second click therefore
        // closes it instead of opening it again.
        const bool bShown = m_pSubMenu->IsVisible();
        if (m_pOwner != nullptr)
            m_pOwner->CloseSubMenus();
        m_pSubMenu->SetVisible(bShown ? 0 : 1);
        return 0;
    }
    return Activate();
}

int32_t CMenuItem::onKeyUp(uint32_t nKey, int32_t)
{
    if (!IsFocused() || (nKey != BV_VK_SPACE && nKey != BV_VK_ENTER))
        return BV_ERR_NOTHANDLED;
    if (m_bItemDisabled)
        return 0;
    return Activate();
}

// ---- speed entry ----------------------------------------------------------

int32_t CMenuItemSpeed::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    // The mark is worked out anew at each draw, so it follows speed changes made elsewhere.
    // Without a player the speed counts as 1.
    if (IsVisible() && m_nLayer == nLayer && m_pInst != nullptr) {
        float fSpeed = 1.0f;
        if (m_pInst->m_pPlayEngn != nullptr)
            m_pInst->m_pPlayEngn->GetParam(BV_PARAM_SPEED, 0, &fSpeed);
        if (m_pStyle != nullptr)
            m_bChecked = m_pStyle->m_mapCmdValue[m_strActId] == fSpeed ? 1 : 0;
    }
    return CMenuItem::Draw(nA, nB, nLayer);
}
