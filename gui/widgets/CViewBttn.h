// Button: background, SVG icon and text; a different look while hovered,
// focused or selected; optional state views, tooltip and click area; a
// toggle between its view id and a sub-command; radio groups among siblings.
#pragma once

#include "gui/core/CViewBase.h"

#include <cstdint>
#include <memory>
#include <string>

class CViewToolTip;

class CViewBttn : public CViewBase
{
public:
    explicit CViewBttn(CViewInst* pInst);
    ~CViewBttn() override;

    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    // A move off the button still reaches it while its tooltip waits or shows.
    int32_t DispatchInput(int32_t nKey, int32_t nValue) override;
    int32_t SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;
    int32_t Click(int32_t nArg) override;
    virtual int32_t SetState(uint8_t nState);

    bool IsHovered();
    bool IsFocusView();

    // The tooltip appears after the pointer rests this long and stays this long.
    static constexpr int32_t kTipDelayMs = 500;
    static constexpr int32_t kTipShowMs = 2000;
    // External icons larger than this are not icons.
    static constexpr size_t kMaxIconBytes = 1024 * 1024;

    CViewToolTip* m_pToolTip = nullptr;      // also a child (owned through the child list)
    std::unique_ptr<CViewBttn> m_pOverView;
    std::unique_ptr<CViewBttn> m_pSelectView;
    std::unique_ptr<CViewBase> m_pClickArea;
    int32_t m_nHoverStart = 0;
    std::string m_strSubCommand, m_strSubText, m_strSubIcon, m_strCommand;
    uint8_t m_nState = 1;
    uint8_t m_bUsePalette = 1;
    uint8_t m_bOwnFill = 1;
    uint8_t m_bRadio = 0;
    std::unique_ptr<BVColor> m_pFocusColor;
    std::unique_ptr<BVColor> m_pSelectColor;
    int32_t m_nSelectLine = 0;
    int32_t m_nSelectGrow = 2;
    int32_t m_nSelectZoom = 0;

protected:
    // Fetches an external icon and registers it in the icon library under its name.
    void LoadExternalIcon(const std::string& strName);
};
