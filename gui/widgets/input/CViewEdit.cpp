/*
 * Edits one line of text held as code points, converting from UTF-8 in SetText and back in GetText
 * and CopySelection. Scrolling leaves out the characters before m_nFirst, and the caret and
 * selection count from there, so an index into the whole text is m_nFirst plus the stored value.
 * Code that moves m_nFirst has to adjust the caret as well. PositionsFrom turns indices into x
 * offsets for drawing, pointer hits and scrolling. SetFocus registers the box as the context's
 * active one, and the key and character handlers act only while it is focused.
 */
#include "gui/widgets/input/CViewEdit.h"

#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilText.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/core/CViewMssg.h"
#include "gui/core/CViewStyle.h"
#include "gui/draw/CViewDraw.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kKeyC = 67;  // the window host's code of the C key
constexpr uint32_t kKeyV = 86;
const BVColor kSelectColor{0.3f, 0.3f, 0.6f, 1.0f};

// UnicodeToUtf8 is given no input length, so the range is copied and ended with a zero. A result
// of zero or less becomes an empty string.
std::string ToUtf8(const uint32_t* pBegin, const uint32_t* pEnd)
{
    std::vector<uint32_t> lst(pBegin, pEnd);
    lst.push_back(0);
    char szBuf[CViewEdit::kTextBuffer];
    int n = UnicodeToUtf8(szBuf, (int)sizeof(szBuf), lst.data());
    return n > 0 ? std::string(szBuf, (size_t)n) : std::string();
}

}  // namespace

CViewEdit::CViewEdit(CViewInst* pInst) : CViewText(pInst)
{
    m_nKind = BV_VIEW_EDIT;
    m_bFocusable = 1;
    m_bFill = 1;
    m_nBorderWidth = 1;
}

CViewEdit::~CViewEdit()
{
    // Otherwise the next box to take focus would call SetFocus(0) on a deleted view through
    // m_pActiveEdit.
    if (m_pInst != nullptr && m_pInst->m_pActiveEdit == this)
        m_pInst->m_pActiveEdit = nullptr;
}

int32_t CViewEdit::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewText::CreateFromJson(pParent, pNode);
    // Set after the base call, so whatever that call stored in these two fields is overridden.
    m_nArcRadius = 0;
    m_bFill = 1;
    if (pNode != nullptr) {
        // The palette's edit colours unless the node sets its own.
        if (m_pStyle != nullptr) {
            if (pNode->FindItem("colorFill") == nullptr)
                m_clrFill = m_pStyle->m_clrEntry[CViewStyle::kEditFill];
            if (pNode->FindItem("colorText") == nullptr)
                m_clrText = m_pStyle->m_clrEntry[CViewStyle::kEditText];
            if (pNode->FindItem("colorRect") == nullptr)
                m_clrBorder = m_pStyle->m_clrEntry[CViewStyle::kEditBorder];
        }
        if (CJsonItem* pItem = pNode->FindItem("textTips"))
            m_strTips = pItem->GetValue();
    }
    // The Right and End keys scroll against this width, so it is taken after the base call has
    // dealt with the node.
    m_nCreateWidth = GetWidth();
    m_nCreateHeight = GetHeight();
    return 0;
}

// ---- text -----------------------------------------------------------------

void CViewEdit::KeepFirstVisible()
{
    // The first visible character has to exist: with 5 characters left and m_nFirst at 5 it
    // becomes 4, and with an empty text 0.
    if (m_nFirst >= Length())
        m_nFirst = Length() > 0 ? Length() - 1 : 0;
}

void CViewEdit::KeepInText()
{
    KeepFirstVisible();
    // The upper limit is the number of visible characters: length 10, m_nFirst 4 and a caret of 9
    // give 6. KeepFirstVisible runs before this so that the limit can't be negative.
    m_nCaret = std::min(std::max(m_nCaret, 0), Length() - m_nFirst);
}

int32_t CViewEdit::SetText(const char* szText)
{
    if (szText == nullptr || std::strlen(szText) > kMaxBytes)
        return BV_ERR_OVERFLOW;
    m_nCaret = 0;
    ClearSelection();
    m_lstCode.clear();
    Invalidate(1, nullptr);
    if (*szText == 0) {
        KeepFirstVisible();
        return BV_ERR_FAILED;
    }
    // One slot more than the count passed on, so a closing zero after kMaxCodes characters still
    // fits.
    std::vector<uint32_t> lst(kMaxCodes + 1, 0);
    int n = Utf8ToUnicode(lst.data(), (int)kMaxCodes, szText);
    // A negative result counts as no characters and leaves the text empty.
    m_lstCode.assign(lst.begin(), lst.begin() + std::max(0, n));
    // Length() is an index into the whole text; KeepInText cuts it to Length() - m_nFirst, which
    // is the end of the text seen from the first visible character.
    m_nCaret = Length();
    KeepInText();
    return 0;
}

std::string CViewEdit::GetText()
{
    // Editing changes m_lstCode alone, so m_strText is only brought up to date by this call.
    m_strText = m_lstCode.empty() ? std::string() : ToUtf8(m_lstCode.data(), m_lstCode.data() + m_lstCode.size());
    return m_strText;
}

std::vector<int32_t> CViewEdit::PositionsFrom(int32_t nFrom)
{
    nFrom = std::min(std::max(nFrom, 0), Length());
    // Measuring starts at nFrom, so the offsets are relative to that character: widths of 10, 8
    // and 12 give 0, 10, 18, 30. With nFrom at the end only the empty range is measured.
    return MeasureCodes(std::vector<uint32_t>(m_lstCode.begin() + nFrom, m_lstCode.end()));
}

int32_t CViewEdit::DeleteSelection()
{
    if (!HasSelection())
        return 0;
    // The caret goes where the removed text began. m_nFirst stays untouched, and the key and
    // character handlers bring it back into range themselves.
    m_nCaret = m_nSelStart;
    const int32_t nFrom = std::min(m_nFirst + m_nSelStart, Length());
    // The sum can pass the end of the text, as when m_nSelEnd is 10, m_nFirst 4 and the length 10;
    // erasing up to 14 would be undefined.
    const int32_t nTo = std::min(m_nFirst + m_nSelEnd, Length());
    m_lstCode.erase(m_lstCode.begin() + nFrom, m_lstCode.begin() + nTo);
    ClearSelection();
    Invalidate(1, nullptr);
    return 0;
}

int32_t CViewEdit::CopySelection()
{
    if (!HasSelection())
        return 0;
    const int32_t nFrom = std::min(m_nFirst + m_nSelStart, Length());
    const int32_t nTo = std::min(m_nFirst + m_nSelEnd, Length());
    // After the cut to the text's length nothing may be left, even though HasSelection said yes.
    if (nFrom >= nTo)
        return 0;
    // The pasteboard hook: the plain clipboard setter keeps nothing.
    SetPasteboardText(ToUtf8(m_lstCode.data() + nFrom, m_lstCode.data() + nTo).c_str());
    return 0;
}

int32_t CViewEdit::PasteText()
{
    char szBuf[kTextBuffer];
    if (GetClipboardText(szBuf, (int)sizeof(szBuf)) > 0)
        SetText(szBuf);  // an over-long text is refused and the text stays
    // The caret goes to the end and the box takes the focus even when nothing was pasted.
    m_nCaret = Length() - m_nFirst;
    KeepInText();
    SetFocus(1);
    return 0;
}

// ---- commands and focus ---------------------------------------------------

int32_t CViewEdit::SendToSelf(const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    return onCommand(this, szName, nCode, pPtr, pData);
}

int32_t CViewEdit::SendChanged(int32_t nCode)
{
    // Calls the base handler directly, past this class's onCommand. The code is 1 for Enter and 0
    // when a release outside ends the editing; typing, deleting and pasting send nothing.
    return CViewBase::onCommand(this, "BVID_EDT_CHANGED", nCode, nullptr, nullptr);
}

int32_t CViewEdit::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    const std::string strName = szName != nullptr ? szName : "";
    if (strName == "BVID_MENU_COPY")
        return CopySelection();
    if (strName == "BVID_MENU_PASTE")
        return PasteText();
    if (strName == "BVID_MENU_DELETE")
        return DeleteSelection();
    // A close request counts only when it comes from the last child. m_pPopup is cleared with it
    // so that onRightUp doesn't use a closed menu; requests from other senders go to the base
    // handler.
    if (strName == "BVID_VIEW_CLOSE" && !m_lstChild.empty() && pSender == m_lstChild.back()) {
        if (m_pMainView != nullptr)
            m_pMainView->CloseOverlay(pSender);
        m_pPopup = nullptr;
        return 0;
    }
    return CViewBase::onCommand(pSender, szName, nCode, pPtr, pData);
}

void CViewEdit::CallInputHook(CViewBase* pActive)
{
    if (m_pMainView == nullptr)
        return;
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    // The hook gets the box's lower left corner on the screen, with null for pActive when no box
    // is being edited.
    m_pMainView->EditText(rc.left, rc.bottom, pActive);
}

CViewBase* CViewEdit::SetFocus(int32_t nFlag)
{
    m_bFocus = uint8_t(nFlag != 0 ? 1 : 0);
    m_bRedraw = 1;
    if (m_pInst == nullptr)
        return this;
    // A hidden box asked to take the focus falls through to the release path below, so it never
    // becomes the active one here.
    if (nFlag != 0 && IsVisible()) {
        CViewBase* pActive = m_pInst->m_pActiveEdit;
        if (pActive == this) {
            // Still the active box; it takes the context's focus back when a
            // view elsewhere took it meanwhile.
            if (m_pInst->m_pFocusView != this)
                m_pInst->SetFocusView(this);
            return this;
        }
        // The old box lets go first. If it is an edit box, its SetFocus(0) clears m_pActiveEdit
        // and calls the input hook with null; the hook call below then comes last and names this
        // box.
        if (pActive != nullptr)
            pActive->SetFocus(0);
        m_pInst->SetFocusView(this);
        m_pInst->m_pActiveEdit = this;
        CallInputHook(this);
        return this;
    }
    m_bFocus = 0;
    m_bNavigate = 0;
    if (m_pInst->m_pActiveEdit == this)
        m_pInst->m_pActiveEdit = nullptr;
    // Another box may be active by now, so the hook is given that one rather than null in every
    // case.
    CallInputHook(m_pInst->m_pActiveEdit);
    return this;
}

int32_t CViewEdit::SetVisible(int32_t nFlag)
{
    CViewBase::SetVisible(nFlag);
    if (nFlag == 0 && m_pInst != nullptr && m_pInst->m_pActiveEdit == this)
        m_pInst->m_pActiveEdit = nullptr;
    return 0;
}

// ---- drawing --------------------------------------------------------------

int32_t CViewEdit::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible())
        return 0;
    if (m_nLayer != nLayer)
        return CViewBase::Draw(nA, nB, nLayer);  // only the children on other layers
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    if (m_pDraw != nullptr) {
        if (m_bFill)
            m_pDraw->FillRect(&rc, &m_clrFill, (float)m_nArcRadius);
        if (m_nBorderWidth > 0)
            m_pDraw->DrawBorder(&rc, m_nBorderWidth, &m_clrBorder, (float)m_nArcRadius);
        if (!IsFocused() && !m_strTips.empty() && m_lstCode.empty())
            m_pDraw->DrawText(m_strTips.c_str(), m_nTextHeight - 2, &rc, &m_clrExtra3, 0x22);
        if (!m_lstCode.empty()) {
            // Draw may run before m_nFirst has been put back in range after a deletion, so a local
            // cut copy is used.
            const int32_t nFirst = std::min(m_nFirst, Length());
            if (HasSelection()) {
                std::vector<int32_t> lstPos = PositionsFrom(nFirst);
                const int32_t nLast = (int32_t)lstPos.size() - 1;
                BVRect rcSel = rc;
                // With offsets 0, 10, 18, 30 a selection from 1 to 3 fills left + 10 to left + 30.
                // The indices are cut to the last offset, the right edge to the box, and the fill
                // comes before the text so that the text stays on top.
                rcSel.left = rc.left + lstPos[std::min(m_nSelStart, nLast)];
                rcSel.right = std::min(rc.right, rc.left + lstPos[std::min(m_nSelEnd, nLast)]);
                m_pDraw->FillRect(&rcSel, &kSelectColor, 0.0f);
            }
            BVRect rcText = rc;
            rcText.left += 2;
            rcText.right -= 2;
            // Scrolling is done by leaving out the characters before nFirst, not by shifting the
            // rect. The closing zero ends the string for DrawUnicode.
            std::vector<uint32_t> lstVisible(m_lstCode.begin() + nFirst, m_lstCode.end());
            lstVisible.push_back(0);
            m_pDraw->DrawUnicode(lstVisible.data(), m_nTextHeight, &rcText, &m_clrText, (int32_t)m_nTextAlign);
        }
    }
    DrawCaret();
    GetScreenRect(&m_rcScreen, nullptr);
    return 0;
}

int32_t CViewEdit::DrawCaret()
{
    if (!IsFocused())
        return 0;
    // The counter steps once per draw of the focused box, so the blink rate follows the draw rate.
    // Counts 0 to 29 return without a caret, 30 to 59 draw it, then it repeats.
    const int32_t nPrev = m_nBlink++;
    if (nPrev % (2 * kBlinkDraws) < kBlinkDraws || m_pDraw == nullptr)
        return 0;
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    int32_t x = rc.left + 4;
    if (!m_lstCode.empty() && m_nCaret > 0) {
        std::vector<int32_t> lstPos = PositionsFrom(m_nFirst);
        if (m_nCaret < (int32_t)lstPos.size())
            x = rc.left + 4 + lstPos[m_nCaret];
    }
    if (x >= rc.right)
        return 0;
    // For centred text the offset is taken from the middle. With the left edge at 0, a width of
    // 200 and a caret at the end of 40 units of text, x is 44 and becomes 44 + 100 - 22 = 122,
    // just after the text's end at 120.
    if (m_nTextAlign & 2)
        x = x + (rc.right - rc.left) / 2 - (x - rc.left) / 2;
    BVColor clrCaret{0.95f, 0.95f, 0.95f, 1.0f};
    if (m_pStyle != nullptr)
        clrCaret = m_pStyle->m_clrEntry[kCaretEntry];
    BVRect rcLine{x, rc.top + 1, x, rc.bottom - 1};
    m_pDraw->DrawLine(&rcLine, 1, &clrCaret);
    return 0;
}

// ---- pointer --------------------------------------------------------------

int32_t CViewEdit::DispatchInput(int32_t nKey, int32_t nValue)
{
    // The base dispatch keeps pointer events outside a view of the top layer
    // from it; the box still has to end editing or a drag there.
    const BVInputEvent* pEv = m_pMssg != nullptr ? m_pMssg->GetEvent(0, 0) : nullptr;
    if (pEv != nullptr && pEv->nType == BV_MOUSE_LUP && m_bVisible == 1 && !m_bDisabled &&
        (m_bPressed || IsFocused()) && !ContainsPoint(pEv->nX, pEv->nY)) {
        const BVInputEvent ev = *pEv;
        // Passing false as the hit flag lets onMouseUp tell the two cases apart: a pressed box
        // finishes its drag, and one that is only focused gives the focus up.
        return onMouseUp(ev.nX, ev.nY, ev.nExtra, false);
    }
    return CViewText::DispatchInput(nKey, nValue);
}

int32_t CViewEdit::onMouseDown(int32_t, int32_t, int32_t, bool bHit)
{
    if (!bHit)
        return BV_ERR_NOTHANDLED;
    // Set only by a press on the box, so a drag that began elsewhere doesn't select anything here.
    m_bPressed = 1;
    ClearSelection();
    return 0;
}

int32_t CViewEdit::onMouseMove(int32_t nX, int32_t, int32_t, bool bHit)
{
    if (!m_bPressed || !m_lstChild.empty())
        return bHit ? 0 : BV_ERR_NOTHANDLED;
    // Measured once per drag and kept until onMouseUp clears it, since the text doesn't have to be
    // measured again for each move.
    if (m_lstPos.empty())
        m_lstPos = PositionsFrom(m_nFirst);
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    const int32_t nPressX = m_pMssg != nullptr ? m_pMssg->m_nPressX : nX;
    // Ordering the two x values makes a drag to the left select just like one to the right.
    const int32_t a = std::min(nX, nPressX) - rc.left;
    const int32_t b = std::max(nX, nPressX) - rc.left;
    // Each end takes the first offset at or after its x. With offsets 0, 10, 18, 30 a drag from 5
    // to 20 gives start 1 and end 3, so the second and third characters are selected. An x past
    // the last offset leaves the index as it was.
    for (size_t i = 0; i < m_lstPos.size(); ++i) {
        if (m_lstPos[i] >= a) {
            m_nSelStart = (int32_t)i;
            break;
        }
    }
    for (size_t i = 0; i < m_lstPos.size(); ++i) {
        if (m_lstPos[i] >= b) {
            m_nSelEnd = (int32_t)i;
            break;
        }
    }
    Invalidate(1, nullptr);
    return 0;
}

int32_t CViewEdit::onMouseUp(int32_t nX, int32_t, int32_t, bool bHit)
{
    // The release belongs to some other view, so it ends the editing here but is still reported as
    // not handled.
    if (!bHit && !m_bPressed) {
        if (IsFocused()) {
            SetFocus(0);
            SendChanged(0);
        }
        return BV_ERR_NOTHANDLED;
    }
    const bool bWasPressed = m_bPressed != 0;
    m_bPressed = 0;
    m_lstPos.clear();
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    const std::vector<int32_t> lstPos = PositionsFrom(m_nFirst);
    int32_t nLeft = 0;
    // Counts the offsets left of the pointer: with 0, 10, 18, 30 an x of 12 gives 2, so the caret
    // stands after the second character. Far to the right the count is 4, one more than the
    // characters, hence the cut below.
    for (int32_t p : lstPos)
        nLeft += p < nX - rc.left ? 1 : 0;
    m_nCaret = std::min(nLeft, Length() - std::min(m_nFirst, Length()));
    SetFocus(1);
    const BVInputEvent* pPrev = m_pMssg != nullptr ? m_pMssg->GetEvent(1, BV_MOUSE_LUP) : nullptr;
    if (pPrev == nullptr)
        return bWasPressed ? 0 : BV_ERR_NOTHANDLED;
    const BVInputEvent* pNow = m_pMssg->GetEvent(0, 0);
    const int32_t nDbl = m_pMainView != nullptr ? m_pMainView->m_nDblClickMs : CViewMainBase::kDblClickMs;
    // Two releases closer together than the double-click time select from the first visible
    // character to the end. An empty text has nothing to select and is left out.
    if (TickDiff((int32_t)pNow->nTime, (int32_t)pPrev->nTime) < nDbl && !m_lstCode.empty()) {
        m_nSelStart = 0;
        m_nSelEnd = m_nCaret = Length();
        Invalidate(1, nullptr);
        return 0;
    }
    return BV_ERR_NOTHANDLED;
}

int32_t CViewEdit::onRightUp(int32_t nX, int32_t, int32_t, bool bHit)
{
    if (!bHit)
        return BV_ERR_NOTHANDLED;
    if (m_pPopup != nullptr) {
        BVRect rc;
        GetScreenRect(&rc, nullptr);
        // The x is relative to the box, and the menu starts 4 units below its lower edge.
        m_pPopup->SetRect(nX - rc.left, GetHeight() + 4, 0, 0);
        m_pPopup->SetVisible(1);
    }
    return 0;
}

// ---- keys -----------------------------------------------------------------

int32_t CViewEdit::onKeyUp(uint32_t nKey, int32_t)
{
    if (!IsFocused())
        return BV_ERR_NOTHANDLED;
    const int32_t nLen = Length();
    switch (nKey) {
    case BV_VK_LEFT:
        ClearSelection();
        // At the left edge the text scrolls instead: m_nFirst 3 and caret 0 become 2 and 0, which
        // is still one character back in the text.
        if (m_nCaret == 0)
            m_nFirst = std::max(0, m_nFirst - 1);
        m_nCaret = std::max(0, m_nCaret - 1);
        break;
    case BV_VK_RIGHT: {
        ClearSelection();
        if (nLen == 0)
            break;
        m_nCaret = std::min(nLen - m_nFirst, m_nCaret + 1);
        const std::vector<int32_t> lstPos = PositionsFrom(m_nFirst);
        if (m_nCaret < (int32_t)lstPos.size() && lstPos[m_nCaret] > m_nCreateWidth && m_nFirst < nLen) {
            // The text scrolls under the caret, which keeps its place in the text.
            ++m_nFirst;
            m_nCaret = std::max(0, m_nCaret - 1);
        }
        break;
    }
    case BV_VK_ENTER:
        SendChanged(1);
        break;
    case BV_VK_BACK:
    case BV_VK_DELETE:
        // A selection is removed as a whole by either key, and no further character goes with it.
        if (HasSelection()) {
            DeleteSelection();
        } else if (nKey == BV_VK_BACK) {
            const int32_t nAt = m_nFirst + m_nCaret;
            if (m_nCaret > 0 && nAt <= nLen) {
                m_lstCode.erase(m_lstCode.begin() + (nAt - 1));
                --m_nCaret;
            }
        } else if (m_nFirst + m_nCaret < nLen) {
            m_lstCode.erase(m_lstCode.begin() + (m_nFirst + m_nCaret));
        }
        // Without this m_nFirst would point past the end once the last visible character is gone.
        KeepFirstVisible();
        break;
    case BV_VK_HOME:
        m_nCaret = m_nFirst = 0;
        ClearSelection();
        break;
    case BV_VK_END:
        ClearSelection();
        m_nCaret = 0;
        if (nLen > 0) {
            const std::vector<int32_t> lstPos = PositionsFrom(0);
            const int32_t nTotal = lstPos.back();
            int32_t nLead = 0;
            // Skips leading characters until the rest is narrower than the box. With offsets 0,
            // 10, 18, 30 and a width of 15 the rest is 30, 20, then 12, so m_nFirst becomes 2 and
            // the caret 3 - 2 = 1.
            while (nLead < nLen && nTotal - lstPos[nLead] >= m_nCreateWidth)
                ++nLead;
            m_nFirst = nLead;
            m_nCaret = nLen - m_nFirst;
        }
        break;
    default:
        if (m_pMssg != nullptr && m_pMssg->m_bCtrlHeld) {
            if (nKey == kKeyC)
                CopySelection();
            else if (nKey == kKeyV)
                PasteText();
        }
        break;
    }
    Invalidate(1, nullptr);
    return 0;
}

int32_t CViewEdit::onChar(uint32_t nKey, int32_t)
{
    if (!IsFocused())
        return BV_ERR_NOTHANDLED;
    // Control codes count as handled but are not inserted; onKeyUp does the work of Enter and
    // Backspace.
    if (nKey < 32)
        return 0;
    // Comes before the limit check, so a full text still takes a character that replaces a
    // selection.
    DeleteSelection();
    if (m_lstCode.size() >= kMaxCodes)
        return 0;  // full: the text keeps its limit
    // The insert position below has to lie inside the text, which the deletion may just have
    // shortened.
    KeepInText();
    m_lstCode.insert(m_lstCode.begin() + (m_nFirst + m_nCaret), nKey);
    const std::vector<int32_t> lstPos = PositionsFrom(0);
    const float fMargin = 1.5f * (float)m_nTextHeight * m_fScale;
    // The caret still stands before the new character here, and the margin of one and a half text
    // heights leaves room for it. With a margin of 24 and a width of 100, a caret at 80 is too far
    // right; dropping a first character 10 wide gives 70 + 24 = 94, which fits.
    while (m_nCaret > 0 && (float)(lstPos[m_nFirst + m_nCaret] - lstPos[m_nFirst]) + fMargin > (float)GetWidth()) {
        ++m_nFirst;
        --m_nCaret;
    }
    ++m_nCaret;
    Invalidate(1, nullptr);
    return 0;
}
