// Popup menu: a framed list of entries built from a JSON node on its own
// drawing layer above the view that opened it, driven by pointer and keys,
// with nested sub-menus, separators, check marks, short-cut texts and action
// commands. CMenuItemSpeed is checked while its speed is the engine's.
#pragma once

#include "gui/core/CViewBase.h"

#include <cstdint>
#include <memory>
#include <string>

class CMenuItem;

class CViewMenu : public CViewBase
{
public:
    explicit CViewMenu(CViewInst* pInst);
    // A top-level menu gives its popup layer back.
    ~CViewMenu() override;

    bool IsVisible() override { return m_bVisible != 0; }
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t DispatchInput(int32_t nKey, int32_t nValue) override;
    int32_t SetRect(int32_t nX, int32_t nY, int32_t nWidth, int32_t nHeight) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;
    // The menu makes its entries and sub-menus itself.
    CViewBase* CreateCustomChild(CJsonNode* pNode) override;

    virtual int32_t ClearHover();
    // The first hovered entry, else the last index; -1 for an empty menu.
    virtual int32_t HoverIndex();
    virtual int32_t CloseSubMenus();
    virtual CMenuItem* ItemAt(int32_t nIndex);
    // By node name or text, compared whole.
    virtual CMenuItem* FindItem(const char* szName);
    virtual CMenuItem* HoverItem();

    int32_t ItemCount() const { return (int32_t)m_lstChild.size(); }
    // A sub-menu: its parent is an entry.
    bool IsSubMenu() const;

    static constexpr int32_t kTopMargin = 4;
    static constexpr int32_t kBottomMargin = 6;
    static constexpr int32_t kEmptyHeight = 10;

    CViewBase* m_pTarget = nullptr;   // receives the commands instead of the parent
    int32_t m_nItemHeight = 24;
    int32_t m_nTextOffset = 12;
    BVColor m_clrDisabled{0.3f, 0.3f, 0.3f, 1.0f};
    BVColor m_clrHighlight{0.418f, 0.418f, 0.418f, 1.0f};
    uint8_t m_bTopLevel = 0;          // counted as a popup layer
    // Gone with the menu: a caller that handed out a command sees whether the
    // menu outlived it (a freed address may already hold a new menu).
    std::shared_ptr<int> m_pAlive = std::make_shared<int>(0);

protected:
    // Focus to the entry after (nStep 1) or before (-1) the hovered one, over separators.
    int32_t StepHover(int32_t nStep);
    // Left and Escape in a sub-menu: hidden, its entry hovered.
    int32_t BackToParent();
};

class CMenuItem : public CViewBase
{
public:
    explicit CMenuItem(CViewInst* pInst);
    ~CMenuItem() override;

    int32_t Layout() override { return 0; }
    bool IsVisible() override { return m_bVisible != 0; }
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t DispatchInput(int32_t nKey, int32_t nValue) override;
    CViewBase* HitTest(int32_t nX, int32_t nY) override;
    CViewBase* FindView(const char* szName) override;
    bool ContainsPoint(int32_t nX, int32_t nY) override;
    bool IsFocused() override { return m_bFocus != 0 && IsVisible(); }
    CViewBase* SetFocus(int32_t nFlag) override;
    int32_t SetSelected(int32_t nFlag) override;
    // Places only the sub-menu, at the entry's right edge.
    int32_t SetRect(int32_t nX, int32_t nY, int32_t nWidth, int32_t nHeight) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;
    CViewBase* CreateCustomChild(CJsonNode* pNode) override;

    virtual bool IsChecked() { return m_bChecked != 0; }
    virtual bool IsSeparator() { return m_bSeparator != 0; }
    virtual int32_t CloseSubMenu();
    virtual int32_t SetDisabled(int32_t nFlag);
    virtual CViewMenu* GetSubMenu() { return m_pSubMenu.get(); }
    // The existing sub-menu, or a new hidden one made from the node.
    virtual CViewMenu* CreateSubMenu(CJsonNode* pNode);
    virtual int32_t Reserved86() { return 0; }
    // The top-level menu.
    virtual CViewMenu* OwnerMenu();

    std::string m_strActId;
    std::string m_strSvgName;
    std::string m_strShortKey;
    std::unique_ptr<CViewMenu> m_pSubMenu;
    CViewMenu* m_pOwner = nullptr;   // the menu the entry is in
    uint8_t m_bChecked = 0;
    uint8_t m_bItemDisabled = 0;
    uint8_t m_bSeparator = 0;
    std::shared_ptr<int> m_pAlive = std::make_shared<int>(0);  // as the menu's

protected:
    // Sends the action id with the popup layer lowered, then closes the menu
    // (only for an entry without child views).
    int32_t Activate();
};

class CMenuItemSpeed : public CMenuItem
{
public:
    using CMenuItem::CMenuItem;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
};
