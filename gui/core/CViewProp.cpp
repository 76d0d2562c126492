/*
 * Turns the text properties of a JSON node into a view's fields and its rectangle. ReadProperties
 * copies inherited values from the parent, lets the node override them and then calls Layout,
 * which scales the pixel values, resolves them against the parent's size and stores m_rcView. That
 * rectangle is relative to the parent, so a parent has to be laid out before its children, and
 * GetScreenRect adds up the ancestors' corners to leave that local space.
 */
#include "gui/core/CViewProp.h"

#include "foundation/BVDefine.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

CViewProp::CViewProp(CViewInst* pInst) : m_pInst(pInst), m_pStyle(pInst != nullptr ? pInst->m_pStyle : nullptr) {}

CViewProp::~CViewProp() = default;

// Reads an optional sign, digits and a fraction, and ignores what follows: "12px" gives 12, "-.5"
// gives -0.5, and text without digits gives 0. There is no exponent and no skipping of leading
// spaces, and the decimal point does not depend on the C locale.
double CViewProp::ParseNumber(const char* szText)
{
    if (szText == nullptr)
        return 0.0;
    const char* p = szText;
    double dSign = 1.0;
    if (*p == '-' || *p == '+') {
        dSign = *p == '-' ? -1.0 : 1.0;
        ++p;
    }
    double dValue = 0.0;
    bool bDigits = false;
    while (std::isdigit((unsigned char)*p)) {
        dValue = dValue * 10.0 + (*p++ - '0');
        bDigits = true;
    }
    if (*p == '.') {
        ++p;
        double dScale = 0.1;
        while (std::isdigit((unsigned char)*p)) {
            dValue += (*p++ - '0') * dScale;
            dScale *= 0.1;
            bDigits = true;
        }
    }
    return bDigits ? dSign * dValue : 0.0;
}

int CViewProp::ParseFloats(const char* szText, float* pOut, int nMax)
{
    float f[4] = {};
    // sscanf answers -1 for an empty string, which becomes 0 below. It stops at the first field
    // that does not match, so "0.1,,0.3" yields one number and the other outputs stay untouched.
    int n = szText != nullptr ? std::sscanf(szText, "%f,%f,%f,%f", &f[0], &f[1], &f[2], &f[3]) : 0;
    if (n < 0)
        n = 0;
    if (n > nMax)
        n = nMax;
    for (int i = 0; i < n; ++i)
        pOut[i] = f[i];
    return n;
}

namespace {

// Leading fields only: a value with fewer numbers keeps the rest.
void ReadColor(const char* szText, BVColor* pColor)
{
    float f[4] = {pColor->r, pColor->g, pColor->b, pColor->a};
    CViewProp::ParseFloats(szText, f, 4);
    *pColor = BVColor{f[0], f[1], f[2], f[3]};
}

void ReadInts(const char* szText, int32_t* pOut)
{
    int v[4] = {};
    // "10.5,20" yields only the 10, as the point ends the match. An empty string gives -1 and the
    // loop does not run.
    int n = std::sscanf(szText, "%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]);
    for (int i = 0; i < n && i < 4; ++i)
        pOut[i] = v[i];
}

int32_t WholeNumber(const char* szText)
{
    return (int32_t)std::strtol(szText, nullptr, 10);
}

int32_t Truncated(const char* szText)
{
    return (int32_t)CViewProp::ParseNumber(szText);
}

}  // namespace

int32_t CViewProp::ReadProperties(CViewProp* pParent, CJsonNode* pNode)
{
    m_pPropParent = pParent;
    // Inheritance comes first so that the node's own values win. Overlays, buttons and menus keep
    // their own colours and text height. m_bFill is not copied, so an inherited fill colour does
    // not switch filling on by itself.
    if (pParent != nullptr && m_nKind != BV_VIEW_OVER && m_nKind != BV_VIEW_BTTN && m_nKind != BV_VIEW_MENU) {
        m_nTextHeight = pParent->m_nTextHeight;
        m_clrFill = pParent->m_clrFill;
        m_clrText = pParent->m_clrText;
        m_clrExtra1 = pParent->m_clrExtra1;
        m_clrExtra2 = pParent->m_clrExtra2;
        m_clrExtra3 = pParent->m_clrExtra3;
        m_clrExtra4 = pParent->m_clrExtra4;
        m_clrBorder = pParent->m_clrBorder;
        m_clrLine = pParent->m_clrLine;
    }
    if (pNode == nullptr)
        return 0;
    m_strName = pNode->GetName();

    const char* szIconRect = nullptr;
    const char* szTextRect = nullptr;
    // Items apply in their order in the node: a repeated name takes the later value, and unknown
    // names are skipped.
    for (CJsonItem* pItem : pNode->Items()) {
        const std::string& n = pItem->GetName();
        const char* v = pItem->GetValue().c_str();
        if (n == "viewID") m_strViewId = v;
        else if (n == "jsonFile") m_strJsonFile = v;
        else if (n == "viewAtLeft") m_strAtLeft = v;
        else if (n == "viewAtTop") m_strAtTop = v;
        else if (n == "viewAtRight") m_strAtRight = v;
        else if (n == "viewAtBottom") m_strAtBottom = v;
        else if (n == "textName") m_strText = v;
        else if (n == "iconName") m_strIconName = v;
        else if (n == "viewShow") m_bVisible = WholeNumber(v) > 0 ? 1 : 0;
        else if (n == "viewFill") m_bFill = WholeNumber(v) > 0 ? 1 : 0;
        else if (n == "viewClick") m_bClickable = WholeNumber(v) > 0 ? 1 : 0;
        else if (n == "sendCmd") m_bSendCmd = WholeNumber(v) > 0 ? 1 : 0;
        else if (n == "viewLayout") m_nLayoutMode = WholeNumber(v);
        else if (n == "viewStepX") m_nStepX = WholeNumber(v);
        else if (n == "viewStepY") m_nStepY = WholeNumber(v);
        else if (n == "textHeight") m_nTextHeight = WholeNumber(v);
        else if (n == "viewTop") m_fTop = (float)ParseNumber(v);
        else if (n == "viewLeft") m_fLeft = (float)ParseNumber(v);
        else if (n == "viewMoveX") m_fMoveX = (float)ParseNumber(v);
        else if (n == "viewMoveY") m_fMoveY = (float)ParseNumber(v);
        else if (n == "viewWidth") m_fWidth = (float)ParseNumber(v);
        else if (n == "viewHeight") m_fHeight = (float)ParseNumber(v);
        else if (n == "viewSpace") m_nViewSpace = Truncated(v);
        else if (n == "addLeft") m_nAddLeft = Truncated(v);
        else if (n == "addRight") m_nAddRight = Truncated(v);
        else if (n == "addTop") m_nAddTop = Truncated(v);
        else if (n == "addBottom") m_nAddBottom = Truncated(v);
        else if (n == "boardWidth") m_nBorderWidth = Truncated(v);
        else if (n == "arcRadius") m_nArcRadius = Truncated(v);
        else if (n == "slideWidth") m_nSlideWidth = Truncated(v);
        else if (n == "viewRect") {
            // Seeded with the current values, so "10,20" changes left and top and keeps the size.
            float f[4] = {m_fLeft, m_fTop, m_fWidth, m_fHeight};
            ParseFloats(v, f, 4);
            m_fLeft = f[0], m_fTop = f[1], m_fWidth = f[2], m_fHeight = f[3];
        } else if (n == "fillRect") {
            // These are four edges, unlike iconRect and textRect, which give a corner and a size.
            int32_t r[4] = {m_rcFill.left, m_rcFill.top, m_rcFill.right, m_rcFill.bottom};
            ReadInts(v, r);
            m_rcFill = BVRect{r[0], r[1], r[2], r[3]};
        } else if (n == "colorFill") {
            // A colour also switches filling on, so a viewFill of 0 has an effect only when it
            // comes after colorFill.
            m_bFill = 1;
            ReadColor(v, &m_clrFill);
        } else if (n == "colorText") ReadColor(v, &m_clrText);
        else if (n == "colorRect") ReadColor(v, &m_clrBorder);
        else if (n == "colorLine") ReadColor(v, &m_clrLine);
        else if (n == "iconColor") {
            ReadColor(v, &m_clrIcon);
            // Points at this object's own member; a plain member-wise copy would still point into
            // the source object.
            m_pIconColor = &m_clrIcon;
        } else if (n == "boardRect") {
            if (std::strstr(v, "top") != nullptr)
                m_nTopLine = 1;
            if (std::strstr(v, "bottom") != nullptr)
                m_nBottomLine = 1;
        } else if (n == "iconRect") szIconRect = v;
        else if (n == "textRect") szTextRect = v;
        else if (n == "textAlign") {
            // The low four bits hold the horizontal part and the rest the vertical one; a part the
            // text does not name is kept. From 0x21, "Right" gives 0x24.
            uint32_t nH = m_nTextAlign & 0x0f, nV = m_nTextAlign & ~0x0fu;
            if (std::strstr(v, "Left") != nullptr) nH = 1;
            else if (std::strstr(v, "Center") != nullptr) nH = 2;
            else if (std::strstr(v, "Right") != nullptr) nH = 4;
            if (std::strstr(v, "Top") != nullptr) nV = 0x10;
            else if (std::strstr(v, "Bottom") != nullptr) nV = 0x40;
            else if (std::strstr(v, "Middle") != nullptr) nV = 0x20;
            m_nTextAlign = nH | nV;
        }
    }
    // x, y, width, height; a negative x or y counts from the current far edge.
    for (auto [szRect, pRect] : {std::make_pair(szIconRect, &m_rcIcon), std::make_pair(szTextRect, &m_rcText)}) {
        if (szRect == nullptr)
            continue;
        int32_t r[4] = {0, 0, 0, 0};
        ReadInts(szRect, r);
        // In a view 200 wide, "-40,10,30,20" gives left 160 and right 190.
        if (r[0] < 0)
            r[0] += GetWidth();
        if (r[1] < 0)
            r[1] += GetHeight();
        *pRect = BVRect{r[0], r[1], r[0] + r[2], r[1] + r[3]};
    }
    if (m_strViewId.empty())
        m_strViewId = m_strName;
    Layout();
    return 0;
}

// Values from -1 to 1 are fractions or whole-size marks and must not be scaled: at 1.5, 100
// becomes 150 while 0.5 and 1 stay as they are.
float CViewProp::ScaleValue(float fValue, float fScale)
{
    return fValue > 1.0f || fValue < -1.0f ? fValue * fScale : fValue;
}

int32_t CViewProp::ScaleRect(BVRect* pRect, float fScale)
{
    return CViewUtil::ScaleRect(pRect, fScale);
}

int32_t CViewProp::ResolveRect(BVLayoutWork* pWork)
{
    float* pValues[] = {&pWork->fLeft, &pWork->fTop, &pWork->fWidth, &pWork->fHeight, &pWork->fMoveX, &pWork->fMoveY};
    for (float* p : pValues)
        *p = ScaleValue(*p, pWork->fScale);
    return 0;
}

// With nSize 400, 0.25 gives 100, 1 gives 400 and 30 gives 30 in both modes. Negative values
// differ: as an edge they count back from the far side, so -0.25 gives 300 and -30 gives 370; as
// an offset they give -100 and -30.
int32_t CViewProp::ResolveCoord(float fValue, int32_t nSize, int32_t nMode)
{
    double v = fValue;
    if (v >= 0.0) {
        if (v < 1.0)
            return (int32_t)(v * nSize);
        if (v == 1.0)
            return nSize;
        return (int32_t)v;
    }
    if (nMode == BV_COORD_OFFSET)
        return v > -1.0 ? (int32_t)(v * nSize) : (int32_t)v;
    return v > -1.0 ? (int32_t)(v * nSize + nSize) : (int32_t)(v + nSize);
}

int32_t CViewProp::Layout()
{
    // Without a parent, or with a width or height of 0, the rectangle stays as it was set by other
    // means.
    if (m_pPropParent == nullptr || m_fWidth == 0.0f || m_fHeight == 0.0f)
        return 0;
    const float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    const int32_t nPW = m_pPropParent->GetWidth();
    const int32_t nPH = m_pPropParent->GetHeight();
    // Exactly -1 means "not given" and counts as 0.
    auto unset = [](float f) { return f == -1.0f ? 0.0f : f; };

    // A fractional move is turned into unscaled pixels, since ResolveRect scales it again: for a
    // parent 800 wide at scale 2, 0.25 becomes 100 here and 200 after scaling.
    float fMx = unset(m_fMoveX), fMy = unset(m_fMoveY);
    if (fMx != 0.0f && std::fabs(fMx) < 1.0f)
        fMx = (nPW / fScale) * fMx;
    if (fMy != 0.0f && std::fabs(fMy) < 1.0f)
        fMy = (nPH / fScale) * fMy;

    BVLayoutWork w;
    w.fScale = fScale;
    w.fLeft = unset(m_fLeft), w.fTop = unset(m_fTop), w.fWidth = unset(m_fWidth), w.fHeight = unset(m_fHeight);
    w.fMoveX = fMx, w.fMoveY = fMy;
    ResolveRect(&w);

    int32_t nLeft = ResolveCoord(w.fLeft, nPW, BV_COORD_EDGE) + ResolveCoord(w.fMoveX, nPW, BV_COORD_OFFSET);
    int32_t nTop = ResolveCoord(w.fTop, nPH, BV_COORD_EDGE) + ResolveCoord(w.fMoveY, nPH, BV_COORD_OFFSET);
    // The clamp covers the position and the move, but comes before the add values, which can still
    // push an edge below 0.
    if (nLeft < 0)
        nLeft = 0;
    if (nTop < 0)
        nTop = 0;
    // A size that is not given leaves an empty rectangle at the corner, which IsVisible still
    // accepts.
    int32_t nRight = nLeft, nBottom = nTop;
    // A positive width is added to the left edge, but 1 and negative values name the right edge
    // itself. With parent width 800, left 100 and scale 1, 0.5 ends at 500, 1 at 800 and -50 at
    // 750.
    if (w.fWidth != 0.0f) {
        nRight = ResolveCoord(w.fWidth, nPW, BV_COORD_EDGE);
        if (w.fWidth > 0.0f && w.fWidth != 1.0f)
            nRight += nLeft;
    }
    if (w.fHeight != 0.0f) {
        nBottom = ResolveCoord(w.fHeight, nPH, BV_COORD_EDGE);
        if (w.fHeight > 0.0f && w.fHeight != 1.0f)
            nBottom += nTop;
    }
    // Each add value moves one edge only: addLeft 10 with addRight -10 at scale 2 makes the view
    // 40 pixels narrower.
    m_rcView.left = (int32_t)(nLeft + m_nAddLeft * fScale);
    m_rcView.top = (int32_t)(nTop + m_nAddTop * fScale);
    m_rcView.right = (int32_t)(nRight + m_nAddRight * fScale);
    m_rcView.bottom = (int32_t)(nBottom + m_nAddBottom * fScale);
    onRectChanged();
    return 0;
}

bool CViewProp::IsVisible()
{
    // An empty rectangle passes, an inverted one does not. For the ancestors only the flag counts,
    // not their rectangles.
    if (m_bVisible != 1 || m_rcView.right < m_rcView.left || m_rcView.bottom < m_rcView.top)
        return false;
    for (CViewProp* p = m_pPropParent; p != nullptr; p = p->m_pPropParent) {
        if (p->m_bVisible == 0)
            return false;
    }
    return true;
}

int32_t CViewProp::GetScreenRect(BVRect* pOut, const BVRect* pSub)
{
    if (pOut == nullptr)
        return BV_ERR_FAILED;
    int32_t nX = 0, nY = 0;
    // The walk stops before the first ancestor with m_bOwnCoords, so the result is relative to
    // that one. With lefts of 10, 100 for the parent and 50 for the grandparent the sum is 160, or
    // 110 if the grandparent has its own coordinates.
    for (CViewProp* p = m_pPropParent; p != nullptr && !p->m_bOwnCoords; p = p->m_pPropParent) {
        nX += p->m_rcView.left;
        nY += p->m_rcView.top;
    }
    if (pSub != nullptr) {
        *pOut = *pSub;
        // pSub is in unscaled pixels relative to this view. It is scaled before the shift because
        // the corners added next are already scaled.
        ScaleRect(pOut, m_pInst != nullptr ? m_pInst->m_fScale : 1.0f);
        CViewUtil::OffsetRect(nX + m_rcView.left, nY + m_rcView.top, pOut);
    } else {
        *pOut = m_rcView;
        CViewUtil::OffsetRect(nX, nY, pOut);
    }
    return 0;
}
