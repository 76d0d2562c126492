// Property half of every view: the layout and style values a view reads from
// its node of a JSON view resource, and the rect they resolve to. CViewBase
// derives from it; nothing creates a bare CViewProp.
#pragma once

#include "gui/core/BVViewDefine.h"
#include "gui/core/CViewStyle.h"
#include "gui/core/CViewUtil.h"

#include <cstdint>
#include <string>

class CViewInst;

class CViewProp
{
public:
    explicit CViewProp(CViewInst* pInst);
    virtual ~CViewProp();

    CViewProp(const CViewProp&) = delete;
    CViewProp& operator=(const CViewProp&) = delete;

    virtual int32_t Layout();
    virtual int32_t GetWidth() { return m_rcView.right - m_rcView.left; }
    virtual int32_t GetHeight() { return m_rcView.bottom - m_rcView.top; }
    // Visible flag exactly 1, a rect that is not inverted, and every ancestor's
    // visible flag non-zero.
    virtual bool IsVisible();
    virtual int32_t GetScreenRect(BVRect* pOut, const BVRect* pSub);
    virtual int32_t onRectChanged() { return 0; }

    CViewInst* m_pInst;
    CViewStyle* m_pStyle;
    std::string m_strJsonFile;
    std::string m_strName;        // node name
    BVRect m_rcView;              // relative to the parent's top-left corner
    BVRect m_rcScreen;            // window rect of the last drawing
    BVRect m_rcFill;
    int32_t m_nKind = BV_VIEW_BASE;
    std::string m_strViewId;      // command name; the node name when the node has none
    CViewProp* m_pPropParent = nullptr;
    int32_t m_nLayer = 0;
    uint8_t m_bOwnLayer = 0;      // overlays: the view keeps its own layer
    uint8_t m_bVisible = 1;
    uint8_t m_bFill = 1;
    uint8_t m_bDisabled = 0;
    uint8_t m_bSendCmd = 0;       // keyboard navigation also clicks the view
    uint8_t m_bOwnCoords = 0;     // descendants' screen rects are measured from this view
    uint8_t m_bClickable = 0;
    float m_fLeft = -1.0f, m_fTop = -1.0f, m_fWidth = -1.0f, m_fHeight = -1.0f;
    float m_fMoveX = -1.0f, m_fMoveY = -1.0f;
    int32_t m_nViewSpace = 4;
    int32_t m_nAddLeft = 0, m_nAddRight = 0, m_nAddTop = 0, m_nAddBottom = 0;
    int32_t m_nBorderWidth = 0;
    int32_t m_nArcRadius = 0;
    int32_t m_nSlideWidth = 8;
    int32_t m_nTopLine = 0, m_nBottomLine = 0;
    BVColor m_clrFill{0.0f, 0.0f, 0.0f, 1.0f};
    BVColor m_clrText{0.9f, 0.9f, 0.9f, 1.0f};
    BVColor m_clrExtra1{0.9f, 0.9f, 0.9f, 1.0f};
    BVColor m_clrExtra2{0.75f, 0.75f, 0.75f, 1.0f};
    BVColor m_clrExtra3{0.6f, 0.6f, 0.6f, 1.0f};
    BVColor m_clrExtra4{0.45f, 0.45f, 0.45f, 1.0f};
    BVColor m_clrBorder{0.5f, 0.5f, 0.5f, 1.0f};
    BVColor m_clrLine{0.9f, 0.9f, 0.9f, 1.0f};
    BVColor m_clrIcon{0.9f, 0.9f, 0.9f, 0.0f};
    BVColor* m_pIconColor = nullptr;  // null: the drawing layer's own icon colour
    std::string m_strText;
    BVRect m_rcText;
    uint8_t m_bMultiLine = 0;
    int32_t m_nTextHeight = 16;
    uint32_t m_nTextAlign = 0x21;     // left, middle
    std::string m_strIconName;
    BVRect m_rcIcon;
    std::string m_strLocalPicture;
    std::string m_strAtLeft, m_strAtRight, m_strAtTop, m_strAtBottom;
    int32_t m_nLayoutMode = 0;        // 1 row, 2 column
    int32_t m_nStepX = 0, m_nStepY = 0;
};
