// One-line edit box: the text as code points, a placeholder while empty and
// unfocused, a selection, a blinking caret, editing from key and character
// events, horizontal scrolling that keeps the caret in view, and copy and
// paste through the pasteboard. Reports changes with "BVID_EDT_CHANGED".
#pragma once

#include "gui/widgets/CViewText.h"

#include <cstdint>
#include <string>
#include <vector>

class CViewEdit : public CViewText
{
public:
    explicit CViewEdit(CViewInst* pInst);
    // Leaves the context's active edit box when it is the one.
    ~CViewEdit() override;

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    // A left release outside reaches the box too while it edits or is pressed.
    int32_t DispatchInput(int32_t nKey, int32_t nValue) override;
    int32_t SetVisible(int32_t nFlag) override;
    CViewBase* SetFocus(int32_t nFlag) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onRightUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;
    int32_t onChar(uint32_t nKey, int32_t nExtra) override;

    // BV_ERR_OVERFLOW for null or more than kMaxBytes bytes (nothing changes);
    // BV_ERR_FAILED for "" (the box is emptied); else 0.
    int32_t SetText(const char* szText) override;
    // UTF-8 of the text, also kept as the view's text.
    std::string GetText() override;
    virtual int32_t SendToSelf(const char* szName, int32_t nCode, void* pPtr, void* pData);
    // The selected characters to the pasteboard; nothing without a selection.
    virtual int32_t CopySelection();
    // The pasteboard's text replaces the text; the caret goes to the end.
    virtual int32_t PasteText();
    virtual int32_t DeleteSelection();
    virtual int32_t DrawCaret();

    bool HasSelection() const { return m_nSelStart >= 0 && m_nSelStart < m_nSelEnd; }
    int32_t Length() const { return (int32_t)m_lstCode.size(); }

    static constexpr size_t kMaxBytes = 1024;
    static constexpr size_t kMaxCodes = 1024;
    // Size of the UTF-8 buffers of copy, paste and GetText.
    static constexpr int kTextBuffer = 4096;
    // Draws per blink phase: the caret is off for this many, then on.
    static constexpr int32_t kBlinkDraws = 30;
    // The palette entry of the caret.
    static constexpr int kCaretEntry = 25;

    CViewBase* m_pPopup = nullptr;        // a child menu, when one is attached
    std::vector<uint32_t> m_lstCode;      // the text
    std::string m_strTips;                // placeholder
    int32_t m_nCaret = 0;                 // into the visible text
    int32_t m_nFirst = 0;                 // first visible character
    int32_t m_nSelStart = -1, m_nSelEnd = -1;  // into the visible text
    uint8_t m_bPressed = 0;
    int32_t m_nBlink = 0;
    int32_t m_nCreateWidth = 0, m_nCreateHeight = 0;
    std::vector<int32_t> m_lstPos;        // of the visible text, during a drag

protected:
    // Running x of the text from index nFrom (0 first, one more than characters).
    std::vector<int32_t> PositionsFrom(int32_t nFrom);
    // The caret, first visible and selection back inside the text.
    void KeepInText();
    // The first visible character after a deletion.
    void KeepFirstVisible();
    void ClearSelection() { m_nSelStart = m_nSelEnd = -1; }
    // The main view's text-input hook.
    void CallInputHook(CViewBase* pActive);
    int32_t SendChanged(int32_t nCode);
};
