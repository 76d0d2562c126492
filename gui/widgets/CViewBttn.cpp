/*
 * Implements a clickable button that is built from a JSON node, draws itself according to its
 * state and turns clicks into commands. Mouse and key releases end in Click, which settles the
 * radio group, flips m_nState and sends either the view id or the sub-command; Draw reads the same
 * m_nState to choose icon and text. Hover time is kept in m_nHoverStart, which the mouse handlers
 * set and clear and onTick uses to show and hide the tooltip. The select, over and click-area
 * views are held outside the child list, so the button lays out, draws and tests them itself.
 */
#include "gui/widgets/CViewBttn.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/core/CViewMssg.h"
#include "gui/core/CViewStyle.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/BVExternalIcon.h"
#include "gui/widgets/CViewToolTip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Needs at least three numbers and leaves *pColor untouched when there are fewer. A missing fourth
// number means alpha 1, so 0.2, 0.4, 0.6 becomes {0.2, 0.4, 0.6, 1}.
bool ReadColorText(const std::string& strValue, BVColor* pColor)
{
    float f[4] = {0, 0, 0, 1};
    int n = CViewProp::ParseFloats(strValue.c_str(), f, 4);
    if (n < 3)
        return false;
    *pColor = BVColor{f[0], f[1], f[2], n >= 4 ? f[3] : 1.0f};
    return true;
}

}  // namespace

CViewBttn::CViewBttn(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_BTTN;
    m_nArcRadius = 4;
    m_nTextAlign = 0x22;
    m_bFocusable = 1;
    m_bFill = 0;
}

// Takes the raw pointers to this button and its tooltip out of the lists that outlive them. A
// stale entry in the parent's m_lstRadio would be called by the next Click of a sibling.
CViewBttn::~CViewBttn()
{
    if (m_pToolTip != nullptr && m_pMainView != nullptr)
        m_pMainView->RemoveTopView(m_pToolTip);
    if (m_pParent != nullptr) {
        auto& lst = m_pParent->m_lstRadio;
        lst.erase(std::remove(lst.begin(), lst.end(), this), lst.end());
    }
}

// The two state views and the click area are not added as children, so they get their layout here,
// after the button has its own.
int32_t CViewBttn::Layout()
{
    CViewBase::Layout();
    for (CViewBase* p : {(CViewBase*)m_pSelectView.get(), (CViewBase*)m_pOverView.get(), m_pClickArea.get()}) {
        if (p != nullptr)
            p->Layout();
    }
    return 0;
}

int32_t CViewBttn::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    // Palette colours go in before the base call, so whatever that call sets from the node
    // replaces them.
    if (m_pStyle != nullptr) {
        m_clrFill = m_pStyle->m_clrEntry[CViewStyle::kBttnFill];
        m_clrText = m_pStyle->m_clrEntry[CViewStyle::kBttnText];
        m_nArcRadius = 4;
    }
    CViewBase::CreateFromJson(pParent, pNode);
    // The base reads the corner radius from the palette first; the button keeps its own.
    if (pNode == nullptr)
        return 0;
    if (pNode->FindItem("arcRadius") == nullptr)
        m_nArcRadius = 4;
    // Drops any fill the base call has set. The plain background in Draw then depends on
    // m_bOwnFill, which viewFill sets, and on an empty icon name.
    m_bFill = 0;
    for (CJsonNode* pChild : pNode->Children()) {
        const std::string& n = pChild->GetName();
        // Only the first tooltip node counts. The tooltip starts hidden and joins the child list,
        // which owns it; onTick shows it later.
        if (n == "viewToolTips") {
            if (m_pToolTip == nullptr) {
                m_pToolTip = new CViewToolTip(m_pInst);
                m_pToolTip->CreateFromJson(this, pChild);
                m_pToolTip->m_bVisible = 0;
                AddChild(m_pToolTip);
            }
        } else if (n == "buttonSelect") {
            // The select view gives up its own name, and a viewName in its node renames this
            // button instead.
            m_pSelectView.reset(new CViewBttn(m_pInst));
            m_pSelectView->CreateFromJson(this, pChild);
            m_pSelectView->m_strName.clear();
            if (CJsonItem* pName = pChild->FindItem("viewName"))
                m_strName = pName->GetValue();
        } else if (n == "buttonOver") {
            m_pOverView.reset(new CViewBttn(m_pInst));
            m_pOverView->CreateFromJson(this, pChild);
        } else if (n == "buttonClick") {
            m_pClickArea.reset(new CViewBase(m_pInst));
            // The click area is created against the button's parent, not the button, so its
            // position is read in the same frame as the button's own.
            m_pClickArea->CreateFromJson(pParent, pChild);
        }
    }
    for (CJsonItem* pItem : pNode->Items()) {
        const std::string& n = pItem->GetName();
        const std::string& v = pItem->GetValue();
        if (n == "subCommand") m_strSubCommand = v;
        else if (n == "viewFill") m_bOwnFill = pItem->ToInt() > 0 ? 1 : 0;
        else if (n == "subText") m_strSubText = v;
        else if (n == "subIcon") m_strSubIcon = v;
        else if (n == "useColor") m_bUsePalette = pItem->ToInt() > 0 ? 1 : 0;
        else if (n == "selectLine") m_nSelectLine = pItem->ToInt();
        else if (n == "selectZoom") m_nSelectZoom = pItem->ToInt();
        else if (n == "selectColor") {
            BVColor c;
            if (ReadColorText(v, &c))
                m_pSelectColor.reset(new BVColor(c));
        } else if (n == "focusColor") {
            BVColor c;
            if (ReadColorText(v, &c))
                m_pFocusColor.reset(new BVColor(c));
        } else if (n == "bttnCmmd") m_strCommand = v;
        else if (n == "bttnSelect") {
            m_bSelected = pItem->ToInt() > 0 ? 1 : 0;
            SetFocus(1);
        } else if (n == "bttnRadio" && pItem->ToInt() > 0) {
            // Joining the parent's list is what makes the siblings one group: Click walks this
            // list. The destructor takes the entry out again.
            m_bRadio = 1;
            if (pParent != nullptr)
                pParent->m_lstRadio.push_back(this);
        }
    }
    if (BVIsExternalIcon(m_strIconName)) {
        LoadExternalIcon(m_strIconName);
        if (!m_strSubIcon.empty())
            LoadExternalIcon(m_strSubIcon);
    }
    return 0;
}

// Blocks until the fetch ends. The result is dropped: after a failure the name stays as it is and
// the button keeps working without a registered icon.
void CViewBttn::LoadExternalIcon(const std::string& strName)
{
    BVLoadExternalIcon(m_pInst, m_pDraw, strName, "ViewBttn");
}

bool CViewBttn::IsHovered()
{
    if (m_pInst == nullptr || m_pInst->m_nInputMode != 1 || m_pMainView == nullptr)
        return false;
    // The tree's hit test answers this button only where the button itself takes the
    // point, so the others need not walk the whole tree each frame.
    if (!ContainsPoint(0, 0))
        return false;
    return m_pMainView->HitTest(0, 0) == this;
}

// Both the instance's focus pointer and the button's own flag must agree; one without the other
// does not count as focus.
bool CViewBttn::IsFocusView()
{
    return m_pInst != nullptr && m_pInst->m_pFocusView == this && m_bFocus != 0;
}

// Paints from back to front: background, highlight, icon, text, select line, border. A select or
// over view, where one applies, replaces everything after the background.
int32_t CViewBttn::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible() || m_nLayer != nLayer)
        return 0;
    if (m_pDraw == nullptr)
        return 0;
    BVRect R;
    GetScreenRect(&R, nullptr);
    const bool bHover = IsHovered();
    const bool bFocus = IsFocusView();
    const bool bSelected = m_bSelected != 0;
    const bool bLit = bHover || bFocus || bSelected;
    const bool bKeyMode = m_pInst != nullptr && m_pInst->m_nInputMode == 10;
    const BVColor* pEntry = m_pStyle != nullptr ? m_pStyle->m_clrEntry : nullptr;

    if (m_bFill || (m_strIconName.empty() && m_bOwnFill))
        m_pDraw->FillRect(&R, &m_clrFill, (float)m_nArcRadius);
    // Tested before the over view, so a selected button under the pointer still shows its select
    // view.
    if ((bFocus || bSelected) && m_pSelectView != nullptr) {
        m_pSelectView->Draw(nA, nB, nLayer);
        return 0;
    }
    if (bHover && m_pOverView != nullptr) {
        m_pOverView->Draw(nA, nB, nLayer);
        return 0;
    }
    if (m_bOwnFill && bLit) {
        const BVColor* pColor = nullptr;
        if (m_pFocusColor != nullptr)
            pColor = m_pFocusColor.get();
        else if (!(!bHover && !m_bFill && !m_strIconName.empty()) && pEntry != nullptr)
            pColor = &pEntry[CViewStyle::kBttnHighlight];
        if (pColor != nullptr)
            m_pDraw->FillRect(&R, pColor, (float)m_nArcRadius);
    }
    if (bKeyMode && pEntry != nullptr) {
        if (bSelected)
            m_pDraw->FillRect(&R, &pEntry[CViewStyle::kBttnHighlight], (float)m_nArcRadius);
        if (m_pInst->m_pFocusView == this)
            m_pDraw->DrawBorder(&R, 4, &pEntry[CViewStyle::kFocusFrame], (float)m_nArcRadius);
    }
    // A name of one character counts as no icon.
    if (m_strIconName.size() > 1) {
        BVRect rc = R;
        // An icon rectangle whose right edge is below 1 counts as unset, and the icon then takes
        // the whole button. A set rectangle grows while lit, by 3 at a scale of 1.5; the
        // whole-button case does not.
        if (m_rcIcon.right >= 1) {
            GetScreenRect(&rc, &m_rcIcon);
            if (bLit) {
                const int32_t d = (int32_t)(2 * m_fScale);
                CViewUtil::InflateRect(d, d, &rc);
            }
        }
        // State 0 shows the sub icon if there is one. The text below follows the same rule, so
        // both match the command the next click sends.
        const std::string& strIcon = m_nState == 1 || m_strSubIcon.empty() ? m_strIconName : m_strSubIcon;
        const uint8_t nIndex = (bHover || bFocus) ? 1 : m_bSelected;
        m_pDraw->DrawImage(strIcon.c_str(), &rc, nIndex, m_bUsePalette, m_pIconColor);
    }
    if (!m_strText.empty()) {
        BVRect rc = R;
        if (m_rcText.right >= 1)
            GetScreenRect(&rc, &m_rcText);
        int32_t nHeight = m_nTextHeight;
        const BVColor* pColor = &m_clrText;
        // Lit text changes colour and grows by m_nSelectGrow. The disabled colour is applied after
        // this and so wins, while the larger height stays.
        if (bLit && pEntry != nullptr) {
            pColor = &pEntry[CViewStyle::kBttnHighText];
            nHeight += m_nSelectGrow;
        }
        if (m_bDisabled && pEntry != nullptr)
            pColor = &pEntry[CViewStyle::kBttnTextDisabled];
        const std::string& strText = m_nState == 0 && !m_strSubText.empty() ? m_strSubText : m_strText;
        m_pDraw->DrawText(strText.c_str(), nHeight, &rc, pColor, (int32_t)m_nTextAlign);
    }
    if (bSelected && m_nSelectLine > 0) {
        // A flat line raised by its own width from the lower edge: with bottom 100 and width 3 it
        // runs at y 97.
        BVRect rcLine{R.left, R.bottom - m_nSelectLine, R.right, R.bottom - m_nSelectLine};
        m_pDraw->DrawLine(&rcLine, m_nSelectLine, m_pSelectColor != nullptr ? m_pSelectColor.get() : &m_clrLine);
    }
    if (bKeyMode && bFocus && pEntry != nullptr)
        m_pDraw->DrawBorder(&R, 2, &pEntry[CViewStyle::kFocusFrame], (float)m_nArcRadius);
    else if (m_nBorderWidth > 0 && pEntry != nullptr)
        m_pDraw->DrawBorder(&R, 4, &pEntry[CViewStyle::kBttnHighText], (float)m_nArcRadius);
    m_rcScreen = R;
    return 0;
}

// One timer serves both phases. With hovering begun at 10000, the first tick after 10500 shows the
// tooltip and restarts the timer; if that was at 10510, the first tick after 12510 hides it and
// sets the timer to 0. The next move over the button starts a new round. The tick is reported as
// not handled in every case.
int32_t CViewBttn::onTick(int32_t, int64_t)
{
    if (m_pToolTip == nullptr || m_nHoverStart == 0)
        return BV_ERR_NOTHANDLED;
    const int32_t nNow = GetTickMs();
    const int32_t nSince = TickDiff(nNow, m_nHoverStart);
    if (m_pToolTip->m_bVisible) {
        if (nSince > kTipShowMs) {
            m_pToolTip->SetVisible(0);
            m_nHoverStart = 0;
        }
    } else if (nSince > kTipDelayMs) {
        m_pToolTip->SetVisible(1);
        m_nHoverStart = nNow != 0 ? nNow : 1;
    }
    return BV_ERR_NOTHANDLED;
}

// While a hover is being timed, a move outside the button goes straight to onMouseMove with bHit
// false, which hides the tooltip and clears the timer. Other input takes the base's path.
int32_t CViewBttn::DispatchInput(int32_t nKey, int32_t nValue)
{
    if (m_pToolTip != nullptr && m_nHoverStart != 0 && m_pMssg != nullptr) {
        const BVInputEvent* pEv = m_pMssg->GetEvent(0, 0);
        if (pEv != nullptr && pEv->nType == BV_MOUSE_MOVE && !ContainsPoint(pEv->nX, pEv->nY)) {
            onMouseMove(pEv->nX, pEv->nY, pEv->nExtra, false);
            return BV_ERR_NOTHANDLED;
        }
    }
    return CViewBase::DispatchInput(nKey, nValue);
}

int32_t CViewBttn::SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    return onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewBttn::onMouseDown(int32_t, int32_t, int32_t, bool bHit)
{
    return bHit ? 0 : BV_ERR_NOTHANDLED;
}

int32_t CViewBttn::onMouseMove(int32_t, int32_t, int32_t, bool bHit)
{
    if (bHit) {
        if (m_nHoverStart == 0) {
            const int32_t nNow = GetTickMs();
            m_nHoverStart = nNow != 0 ? nNow : 1;  // 0 means none
        }
        // A move with the mouse button held is reported as not handled although it hits, so a drag
        // is not swallowed here.
        return m_pMssg != nullptr && m_pMssg->m_bButtonHeld ? BV_ERR_NOTHANDLED : 0;
    }
    if (m_pToolTip == nullptr)
        return BV_ERR_NOTHANDLED;
    if (m_pToolTip->m_bVisible)
        m_pToolTip->SetVisible(0);
    m_nHoverStart = 0;
    return BV_ERR_NOTHANDLED;
}

// The order of the tests matters: a release that moved away from its press is consumed without a
// click, and a click area, if present, narrows the button to its own shape before Click runs.
int32_t CViewBttn::onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    if (!bHit || m_bDisabled)
        return BV_ERR_NOTHANDLED;
    if (m_pMssg != nullptr && m_pMssg->MovedFromPress(nX, nY))
        return 0;
    if (m_pSelectView != nullptr && m_pSelectView->m_bVisible && !m_pSelectView->m_strName.empty())
        m_pSelectView->SendMouseUp(nX, nY, nValue, true);
    if (m_pClickArea != nullptr && !m_pClickArea->ContainsPoint(nX, nY))
        return BV_ERR_NOTHANDLED;
    Click(0);
    return 0;
}

int32_t CViewBttn::onKeyUp(uint32_t nKey, int32_t nExtra)
{
    if (IsFocusView() && (nKey == BV_VK_SPACE || nKey == BV_VK_ENTER)) {
        Click(0);
        return 0;
    }
    return CViewBase::onKeyUp(nKey, nExtra);
}

// Refuses while hidden or disabled, whoever calls it. State 1 sends the view id and, if a
// sub-command exists, goes to state 0; the next click sends the sub-command and returns to state
// 1. Without a sub-command the button stays in state 1 and sends its id each time.
int32_t CViewBttn::Click(int32_t)
{
    if (!IsVisible() || m_bDisabled)
        return BV_ERR_FAILED;
    if (m_bRadio && m_pParent != nullptr) {
        // Clears the whole group, this button included, and then selects this one, so one button
        // of the group ends up selected.
        for (CViewBase* p : m_pParent->m_lstRadio)
            p->SetSelected(0);
        SetSelected(1);
    }
    if (m_nState == 1) {
        // The state changes before the command goes out, and the text is a local copy. The handler
        // sees the new state, and the string passed to it does not depend on the member, even if
        // handling the command changes or deletes the button.
        const std::string strId = m_strViewId;
        if (!m_strSubCommand.empty())
            m_nState = 0;
        onCommand(this, strId.c_str(), 0, nullptr, nullptr);
    } else {
        const std::string strSub = m_strSubCommand;
        m_nState = 1;
        onCommand(this, strSub.c_str(), 0, nullptr, nullptr);
    }
    return 0;
}

// Sets the state without sending a command, for callers that bring the button in line with
// something that already happened.
int32_t CViewBttn::SetState(uint8_t nState)
{
    m_nState = nState;
    return 0;
}
