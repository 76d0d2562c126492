// Check box: an on or off icon at the right end that flips on a click or on
// Space and Enter, reporting the state as a command named after the view.
#pragma once

#include "gui/core/CViewBase.h"

#include <cstdint>
#include <string>

class CViewCheck : public CViewBase
{
public:
    explicit CViewCheck(CViewInst* pInst);

    int32_t ReadProperties(CViewProp* pParent, CJsonNode* pNode) override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;

    uint8_t m_bOn = 0;
    std::string m_strOnIcon = "viewSetting_checkOn";
    std::string m_strOffIcon = "viewSetting_checkOff";

protected:
    int32_t SendState(int32_t nCode);
};
