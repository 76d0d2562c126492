// Combo box: the current choice as text with an expand icon; the command
// "bvComboShowList" opens a popup menu of the choices below it, whose
// commands (the choice texts) go to the combo box's parent. It lies in a
// parent inside a scrolling grandparent, which scrolls in whole parent heights.
#pragma once

#include "gui/core/CViewBase.h"

#include <cstdint>
#include <string>
#include <vector>

class CViewCombo : public CViewBase
{
public:
    explicit CViewCombo(CViewInst* pInst);

    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    // Takes no pointer or key events and passes none on.
    int32_t DispatchInput(int32_t, int32_t) override { return BV_ERR_NOTHANDLED; }
    int32_t SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;

    // A non-empty list also shows its first text.
    virtual int32_t SetItems(const std::vector<std::string>& lstItems);

    // The combo box's rect in the grandparent's content, before scrolling.
    BVRect PlaceRect();

    static constexpr const char* kShowList = "bvComboShowList";
    static constexpr const char* kCacheNode = "viewMenuCache";
    static constexpr const char* kExpandIcon = "viewMedia_bttnExp";

    std::vector<std::string> m_lstItems;

protected:
    int32_t ShowList();
};
