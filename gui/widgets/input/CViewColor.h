// Colour picker: a label and a swatch of a colour the owner holds; a click on
// the swatch (or Space, Enter) opens its grid of 32 colour cells on a new top
// layer, where a click or the arrow keys pick a cell whose colour is written
// straight into the owner's colour.
#pragma once

#include "gui/core/CViewBase.h"

#include <cstdint>
#include <vector>

class CViewColorItem;

class CViewColor : public CViewBase
{
public:
    explicit CViewColor(CViewInst* pInst);

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onNavigate(int32_t nDirection, int32_t nValue) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;
    CViewBase* CreateCustomChild(CJsonNode* pNode) override;

    // The colour to edit (the owner's; null: nothing is shown or written).
    void SetEditColor(BVColor* pColor);
    // The swatch in window coordinates.
    BVRect SwatchRect();

    BVColor* m_pColor = nullptr;
    CViewColorItem* m_pGrid = nullptr;  // a child
};

class CViewColorItem : public CViewBase
{
public:
    explicit CViewColorItem(CViewInst* pInst);
    // An open grid gives its top layer back.
    ~CViewColorItem() override;

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    // A release outside the open grid reaches it too: it closes the grid.
    int32_t DispatchInput(int32_t nKey, int32_t nValue) override;
    // Opening raises the top layer by one and takes it; closing gives it back.
    int32_t SetVisible(int32_t nFlag) override;
    int32_t onNavigate(int32_t nDirection, int32_t nValue) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;

    struct Cell
    {
        BVColor clr;
        BVRect rc;  // written by each drawing
    };
    static constexpr int32_t kCellCount = 32;

    BVColor* m_pColor = nullptr;
    std::vector<Cell> m_lstCell;
    int32_t m_nSelected = 0;
    int32_t m_nColumns = 1;

protected:
    // The colour written to: the grid's own pointer, else its picker's.
    BVColor* Target();
    void Pick(int32_t nIndex);
};
