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
class CJsonNode;

// The values Layout resolves: the UI scale, then left, top, width, height,
// move x, move y (unset values already 0).
struct BVLayoutWork
{
    float fScale = 1.0f;
    float fLeft = 0.0f, fTop = 0.0f, fWidth = 0.0f, fHeight = 0.0f;
    float fMoveX = 0.0f, fMoveY = 0.0f;
};

// How ResolveCoord reads a negative value.
enum BVCoordMode
{
    BV_COORD_EDGE = 0,    // measured from the parent's far edge
    BV_COORD_OFFSET = 1,  // a plain offset
};

class CViewProp
{
public:
    explicit CViewProp(CViewInst* pInst);
    virtual ~CViewProp();

    CViewProp(const CViewProp&) = delete;
    CViewProp& operator=(const CViewProp&) = delete;

    // Resolves the coordinate values against the parent; nothing without a
    // parent or with a width or height value of exactly 0.
    virtual int32_t Layout();
    virtual int32_t GetWidth() { return m_rcView.right - m_rcView.left; }
    virtual int32_t GetHeight() { return m_rcView.bottom - m_rcView.top; }
    // Visible flag exactly 1, a rect that is not inverted, and every ancestor's
    // visible flag non-zero.
    virtual bool IsVisible();
    virtual int32_t GetScreenRect(BVRect* pOut, const BVRect* pSub);
    // Reads the node's items (colours inherited from the parent first), then Layout.
    virtual int32_t ReadProperties(CViewProp* pParent, CJsonNode* pNode);
    // Every value of the record above 1 in magnitude times the scale.
    virtual int32_t ResolveRect(BVLayoutWork* pWork);
    virtual float ScaleValue(float fValue, float fScale);
    virtual int32_t ScaleRect(BVRect* pRect, float fScale);
    virtual int32_t ResolveCoord(float fValue, int32_t nSize, int32_t nMode);
    virtual int32_t onRectChanged() { return 0; }

    // The decimal number at the start of the text (fraction allowed), 0 when none.
    static double ParseNumber(const char* szText);
    // Up to four numbers of "%f,%f,%f,%f"; answers how many were read.
    static int ParseFloats(const char* szText, float* pOut, int nMax);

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
