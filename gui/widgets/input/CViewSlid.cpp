/*
 * Sliders that turn a value between two limits into a place on a line and back, drawn and driven
 * by pointer or arrow keys. A press on the dot starts a drag; moves and the release go through
 * SetFromPoint, which stores the position and sends it as a command, or sets the engine's speed
 * for a speed slider. Arrow keys collect a pending value that is shown at once but sent when the
 * key is released. The position bar adds a time label, seek-back commands and a different dot for
 * live media. The parameter slider takes its starting position from the engine or the instance's
 * scale.
 */
#include "gui/widgets/input/CViewSlid.h"

#include "engine/player/BVEngnOps.h"
#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CDornJson.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/core/CViewMssg.h"
#include "gui/core/CViewStyle.h"
#include "gui/draw/CViewDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

bool ReadColor(const std::string& strValue, BVColor* pColor)
{
    // The array starts with the current colour, so a component that the parser does not write
    // keeps its old value. Text without a single number leaves the colour untouched and returns
    // false.
    float f[4] = {pColor->r, pColor->g, pColor->b, pColor->a};
    if (CViewProp::ParseFloats(strValue.c_str(), f, 4) < 1)
        return false;
    *pColor = BVColor{f[0], f[1], f[2], f[3]};
    return true;
}

// The palette's plain text colour of the slider texts and the time label.
BVColor TextColor(CViewStyle* pStyle)
{
    // Views can exist without a style, so a light grey stands in for the palette entry.
    return pStyle != nullptr ? pStyle->m_clrEntry[CViewStyle::kTextDefault] : BVColor{0.9f, 0.9f, 0.9f, 1.0f};
}

// a / b, 0 where limits that the owner should keep apart meet (no division by zero).
float Ratio(float a, float b)
{
    return b != 0.0f ? a / b : 0.0f;
}

// Null for a null view, for a view that is not a slider and for a slider at rest. Callers use it
// on the focus view to find out whether a drag is running somewhere.
CViewSlid* AsDraggingSlider(CViewBase* pView)
{
    CViewSlid* p = dynamic_cast<CViewSlid*>(pView);
    return p != nullptr && p->IsDragging() ? p : nullptr;
}

}  // namespace

CViewSlid::CViewSlid(CViewInst* pInst) : CViewBase(pInst)
{
    // Draw paints a background only when the fill flag is set, so a slider shows just its line and
    // dot unless the flag is turned on.
    m_nKind = BV_VIEW_SLID;
    m_bFill = 0;
}

// Null without an instance or without an engine, so each caller has to test the result before
// using it.
CPlayEngn* CViewSlid::Engine()
{
    return m_pInst != nullptr ? m_pInst->m_pPlayEngn : nullptr;
}

int32_t CViewSlid::Layout()
{
    // The audio slider's owner places it.
    if (m_strName == "viewSliderAudio")
        return 0;
    return CViewBase::Layout();
}

int32_t CViewSlid::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    // The style's colours and sizes are defaults and must be in place before ReadProperties runs,
    // since that overwrites the same fields with the node's values. Moving this block after the
    // base call would let the palette win over the JSON.
    if (m_pStyle != nullptr) {
        const BVColor* pal = m_pStyle->m_clrEntry;
        m_clrMax = pal[CViewStyle::kSlidTrack];
        m_clrBuf = pal[CViewStyle::kSlidBuffered];
        m_clrPos = pal[CViewStyle::kSlidPos];
        m_clrDot = pal[CViewStyle::kSlidDot];
        m_nLineWidth = m_pStyle->m_nSlidLineWidth;
        m_nDotSize = m_pStyle->m_nSlidDotSize;
    }
    return CViewBase::CreateFromJson(pParent, pNode);
}

int32_t CViewSlid::ReadProperties(CViewProp* pParent, CJsonNode* pNode)
{
    CViewBase::ReadProperties(pParent, pNode);
    if (pNode == nullptr)
        return 0;
    // Names are compared whole and case-sensitively, and unknown ones are ignored here. When a
    // name occurs twice the later item wins, except that a colour that cannot be parsed leaves the
    // earlier one standing.
    for (CJsonItem* pItem : pNode->Items()) {
        const std::string& n = pItem->GetName();
        const std::string& v = pItem->GetValue();
        if (n == "textLeft") m_strLeft = v;
        else if (n == "textCenter") m_strCenter = v;
        else if (n == "textRight") m_strRight = v;
        else if (n == "Horizontal") m_bHorizontal = pItem->ToInt() > 0 ? 1 : 0;
        else if (n == "lineCenter") m_fLineCenter = (float)ParseNumber(v.c_str());
        else if (n == "valMax") m_fMax = (float)ParseNumber(v.c_str());
        else if (n == "valMin") m_fMin = (float)ParseNumber(v.c_str());
        else if (n == "valMid") m_fMid = (float)ParseNumber(v.c_str());
        else if (n == "valPos") m_fPos = (float)ParseNumber(v.c_str());
        else if (n == "lineWidth") m_nLineWidth = pItem->ToInt();
        else if (n == "pointWidth") m_nDotSize = pItem->ToInt();
        else if (n == "colorMax") ReadColor(v, &m_clrMax);
        else if (n == "colorBuf") ReadColor(v, &m_clrBuf);
        else if (n == "colorPos") ReadColor(v, &m_clrPos);
        else if (n == "colorDot") ReadColor(v, &m_clrDot);
    }
    return 0;
}

// ---- value and place ------------------------------------------------------

int32_t CViewSlid::PlaceOf(float fValue, const BVRect& rc)
{
    // A middle of 0 means that the slider has none and its scale is linear. Otherwise each half of
    // the width has its own scale: with limits 0 and 400, middle 100 and a bar from 0 to 200, the
    // value 50 lands at 50 and the value 250 at 150.
    if (m_fMid == 0.0f)
        return rc.left + (int32_t)((rc.right - rc.left) * Ratio(fValue - m_fMin, m_fMax - m_fMin));
    const int32_t nHalf = (rc.right - rc.left) / 2;
    if (fValue < m_fMid)
        return rc.left + (int32_t)(nHalf * Ratio(fValue - m_fMin, m_fMid - m_fMin));
    if (fValue > m_fMid)
        return rc.left + nHalf + (int32_t)(nHalf * Ratio(fValue - m_fMid, m_fMax - m_fMid));
    return rc.left + nHalf;
}

void CViewSlid::SendValue(float fValue, bool bKey)
{
    // The command carries the value twice: truncated to an integer as the code, and in full
    // through the data pointer. The pointer is null for a key, so a receiver must be ready for
    // that, and it refers to a local variable, so it may not be kept after the call.
    float f = fValue;
    // The qualified call skips a derived class's onCommand, so a slider's own value is never taken
    // for one of the commands that the override handles.
    CViewBase::onCommand(this, m_strViewId.c_str(), (int32_t)fValue, nullptr, bKey ? nullptr : &f);
}

int32_t CViewSlid::SetFromPoint(int32_t nX, int32_t nY, int32_t)
{
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    double v;
    if (m_bHorizontal) {
        // A pointer beyond the bar counts as its nearest end, which keeps a drag outside the
        // slider within the limits.
        const int32_t x = std::min(std::max(nX, rc.left), rc.right);
        if (m_fMid == 0.0f) {
            v = double(m_fMax - m_fMin) * (x - rc.left) / std::max(1, rc.right - rc.left);
        } else {
            // The inverse of PlaceOf for a slider with a middle. With limits 0 and 400, middle 100
            // and a bar from 0 to 200, x = 150 gives 300 * 50 / 100 + 100 = 250. The lower bound
            // of 1 prevents a division by zero on a bar without width.
            const int32_t nHalf = std::max(1, (rc.right - rc.left) / 2);
            const int32_t nMidX = rc.left + nHalf;
            if (x < nMidX)
                v = double(m_fMid - m_fMin) * (x - rc.left) / nHalf + m_fMin;
            else if (x > nMidX)
                v = double(m_fMax - m_fMid) * (x - nMidX) / nHalf + m_fMid;
            else
                v = m_fMid;
        }
    } else {
        // Vertical values grow upwards, so the distance is measured from the bottom edge: on a bar
        // from 0 to 200, y = 50 is three quarters of the range.
        const int32_t y = std::min(std::max(nY, rc.top), rc.bottom);
        v = double(m_fMax - m_fMin) * (rc.bottom - y) / std::max(1, rc.bottom - rc.top);
    }
    // The linear formulas give only the distance from the lower limit, which is added here. With a
    // middle, values inside the snap band around it become exactly the middle, so that it can be
    // hit by hand.
    if (m_fMid == 0.0f)
        v += m_fMin;
    else if (kSnapLow * m_fMid < v && v < kSnapHigh * m_fMid)
        v = m_fMid;
    m_fPos = (float)v;
    Invalidate(1, nullptr);
    if (!IsSpeedSlider()) {
        SendValue(m_fPos, false);
        return 0;
    }
    // The speed slider sends no command. Its position is first held within the speed limits and
    // then converted, so the engine gets a speed that belongs to the position stored.
    m_fPos = std::min(std::max(m_fPos, kSpeedPosMin), kSpeedPosMax);
    float fSpeed = SpeedOfPos(m_fPos);
    if (Engine() != nullptr)
        Engine()->SetParam(BV_PARAM_SPEED, 0, 0, &fSpeed);
    return 0;
}

// ---- pointer --------------------------------------------------------------

int32_t CViewSlid::DispatchInput(int32_t nKey, int32_t nValue)
{
    // The base dispatch keeps pointer events outside a view of the top layer
    // from it; a drag that leaves the slider still follows the pointer.
    const BVInputEvent* pEv = m_pMssg != nullptr ? m_pMssg->GetEvent(0, 0) : nullptr;
    if (pEv != nullptr && m_bDragging && IsVisible() && !m_bDisabled &&
        (pEv->nType == BV_MOUSE_MOVE || pEv->nType == BV_MOUSE_LUP) && !ContainsPoint(pEv->nX, pEv->nY)) {
        // The event is copied because the handlers run further code while the pointer refers to
        // the message object's own storage. They are called with bHit false, which they accept as
        // long as the drag flag is set.
        const BVInputEvent ev = *pEv;
        return ev.nType == BV_MOUSE_MOVE ? onMouseMove(ev.nX, ev.nY, ev.nExtra, false)
                                         : onMouseUp(ev.nX, ev.nY, ev.nExtra, false);
    }
    return CViewBase::DispatchInput(nKey, nValue);
}

int32_t CViewSlid::onMouseDown(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!bHit)
        return BV_ERR_NOTHANDLED;
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    // The dot is caught within a square around it that reaches 8 units each way, scaled: 12 pixels
    // at a scale of 1.5.
    const int32_t g = (int32_t)(8 * m_fScale);
    const float f = Ratio(m_fPos - m_fMin, m_fMax - m_fMin);
    const int32_t w = rc.right - rc.left, h = rc.bottom - rc.top;
    int32_t cx, cy;
    if (m_bHorizontal) {
        cx = rc.left + (int32_t)(w * f);
        cy = rc.top + (int32_t)(h * m_fLineCenter);
    } else {
        cx = rc.left + (int32_t)(w * m_fLineCenter);
        cy = rc.top + (int32_t)(h * (1.0f - f));
    }
    // A press beside the dot is handled too but starts no drag; the value then changes on release,
    // in onMouseUp. Focus is taken with the drag because other sliders look for a dragging slider
    // in the instance's focus view.
    m_bDragging = nX >= cx - g && nX <= cx + g && nY >= cy - g && nY <= cy + g ? 1 : 0;
    if (m_bDragging)
        SetFocus(1);
    return 0;
}

int32_t CViewSlid::onMouseMove(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    // The drag flag alone is not enough: the button must still be held, so a drag whose release
    // was missed does not keep changing the value.
    if (m_bDragging && m_pMssg != nullptr && m_pMssg->m_bButtonHeld) {
        int32_t sx = 0, sy = 0;
        GetScrollOffset(&sx, &sy);
        SetFromPoint(nX + sx, nY + sy, 1);
        m_pMssg->m_nActiveTime = uint32_t(GetTickMs());
        return 0;
    }
    // While the focused slider is being dragged, moves over other sliders are left unhandled, so
    // they do not claim the pointer.
    if (m_pInst != nullptr && AsDraggingSlider(m_pInst->m_pFocusView) != nullptr)
        return BV_ERR_NOTHANDLED;
    return bHit ? 0 : BV_ERR_NOTHANDLED;
}

int32_t CViewSlid::onMouseUp(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (m_pInst != nullptr) {
        CViewSlid* pOther = AsDraggingSlider(m_pInst->m_pFocusView);
        // The release belongs to the slider being dragged, even when the pointer is over this one.
        if (pOther != nullptr && pOther != this)
            return BV_ERR_NOTHANDLED;
    }
    const bool bWasDragging = m_bDragging != 0;
    // A plain click on the track also sets the value, without a drag before it. The drag flag is
    // cleared only after SetFromPoint.
    if (m_bDragging || bHit) {
        int32_t sx = 0, sy = 0;
        GetScrollOffset(&sx, &sy);
        SetFromPoint(nX + sx, nY + sy, 0);
        m_bDragging = 0;
    }
    if (bHit && m_fMid != 0.0f && m_pMssg != nullptr) {
        // Index 1 asks for the release before the current one, and the time between the two
        // decides on a double click. Sliders without a middle skip this test.
        const BVInputEvent* pPrev = m_pMssg->GetEvent(1, BV_MOUSE_LUP);
        const BVInputEvent* pNow = m_pMssg->GetEvent(0, 0);
        const int32_t nDbl = m_pMainView != nullptr ? m_pMainView->m_nDblClickMs : CViewMainBase::kDblClickMs;
        if (pPrev != nullptr && TickDiff((int32_t)pNow->nTime, (int32_t)pPrev->nTime) < nDbl) {
            m_fPos = m_fMid;  // a double click goes back to the middle, silently
            return 0;
        }
    }
    // Only a release that ends a drag is reported as handled; after a plain click the value has
    // changed, yet the event stays open to others.
    return bWasDragging ? 0 : BV_ERR_NOTHANDLED;
}

// ---- keys -----------------------------------------------------------------

int32_t CViewSlid::onKeyDown(uint32_t nKey, int32_t nExtra)
{
    if (!IsFocused() || (nKey != BV_VK_LEFT && nKey != BV_VK_RIGHT))
        return CViewBase::onKeyDown(nKey, nExtra);
    // One step is a hundredth of the range but at least 1, because the pending value is an
    // integer: limits 0 and 1000 give steps of 10, limits 0 and 50 steps of 1.
    const float fStep = std::max(1.0f, (m_fMax - m_fMin) / 100.0f);
    // Repeated key-downs build on the pending value, so holding a key keeps moving the dot while
    // m_fPos stays as it was. The first step starts from the truncated position: 12.7 goes to 13
    // with a step of 1.
    const float fBase = m_nPending != kNoPending ? (float)m_nPending : (float)(int32_t)m_fPos;
    if (nKey == BV_VK_RIGHT)
        m_nPending = std::min((int32_t)(fBase + fStep), (int32_t)m_fMax);
    else
        m_nPending = std::max((int32_t)(fBase - fStep), (int32_t)m_fMin);
    Invalidate(1, nullptr);
    return 0;
}

int32_t CViewSlid::onKeyUp(uint32_t nKey, int32_t)
{
    if (!IsFocused() || (nKey != BV_VK_LEFT && nKey != BV_VK_RIGHT) || m_nPending == kNoPending)
        return BV_ERR_NOTHANDLED;
    // The pending value becomes the position and is cleared before the command goes out, so a long
    // key press results in a single command and a receiver already sees the final state.
    m_fPos = (float)m_nPending;
    m_nPending = kNoPending;
    SendValue(m_fPos, true);
    Invalidate(1, nullptr);
    return 0;
}

// ---- drawing --------------------------------------------------------------

void CViewSlid::DrawPart(const BVRect& rcPart, int32_t nLw, const BVColor& clr, bool bHorizontal)
{
    BVRect rc = rcPart;
    // From a width of 6 the part is a rounded bar that grows down or to the right from the given
    // line, so that line is its edge and not its centre. A width of 8 gives a corner radius of 4
    // when horizontal and 2 when vertical.
    if (nLw >= 6) {
        if (bHorizontal)
            rc.bottom = rc.top + nLw;
        else
            rc.right = rc.left + nLw;
        m_pDraw->FillRect(&rc, &clr, (float)(bHorizontal ? nLw / 2 : nLw / 4));
    } else if (nLw == 5) {
        if (bHorizontal)
            rc.bottom = rc.top;
        else
            rc.right = rc.left;
        m_pDraw->FillRect(&rc, &clr, bHorizontal ? 2.0f : 1.0f);
    } else {
        if (bHorizontal)
            rc.bottom = rc.top;
        else
            rc.right = rc.left;
        m_pDraw->DrawLine(&rc, bHorizontal ? nLw : m_nLineWidth, &clr);
    }
}

int32_t CViewSlid::Draw(int32_t, int64_t, int32_t nLayer)
{
    // The view paints only in the pass for its own layer.
    if (!IsVisible() || m_nLayer != nLayer || m_pDraw == nullptr)
        return 0;
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    const float s = m_fScale;
    const int32_t lw = (int32_t)(m_nLineWidth * s);
    const int32_t w = rc.right - rc.left, h = rc.bottom - rc.top;
    const float fRange = m_fMax - m_fMin;
    if (m_bFill)
        m_pDraw->FillRect(&rc, &m_clrFill, (float)m_nArcRadius);
    BVColor clrDot = m_clrDot;
    if (IsFocused() && m_pStyle != nullptr)
        clrDot = m_pStyle->m_clrEntry[CViewStyle::kFocusFrame];
    // A value chosen with the keys is shown before it is sent, so the user sees where the release
    // will put it.
    const float fShown = m_nPending != kNoPending ? (float)m_nPending : m_fPos;
    if (m_bHorizontal) {
        const int32_t y = (int32_t)(rc.top + h * m_fLineCenter);
        DrawPart(BVRect{rc.left, y, rc.right, y}, lw, m_clrMax, true);
        if (m_fBuffered > 0.0f) {
            // The clamped amount is written back to the member. Zero or less counts as nothing
            // buffered and draws no part.
            m_fBuffered = std::min(std::max(m_fBuffered, m_fMin), m_fMax);
            const int32_t x = rc.left + (int32_t)(w * Ratio(m_fBuffered - m_fMin, fRange));
            DrawPart(BVRect{rc.left, y, x, y}, lw, m_clrBuf, true);
        }
        int32_t x;
        // During a drag the filled part ends at the pointer itself, so a change of m_fPos from
        // elsewhere or a snap to the middle does not make it jump.
        if (m_bDragging && m_pMssg != nullptr && m_pMssg->m_bButtonHeld)
            x = std::min(std::max(m_pMssg->m_nLastX, rc.left), rc.right);
        else
            x = PlaceOf(std::min(std::max(fShown, m_fMin), m_fMax), rc);
        DrawPart(BVRect{rc.left, y, x, y}, lw, m_clrPos, true);
        // The dot stays its own size away from both ends so that it does not stick out: on a bar
        // from 0 to 200 with size 6 it moves between 6 and 194.
        const int32_t nDotX = std::min(std::max(x, rc.left + m_nDotSize), rc.right - m_nDotSize);
        // A wide bar hangs below y, so the dot is lowered to its centre: with y = 100 and a width
        // of 8 it sits at 104. Thin lines keep it at y.
        const int32_t nTrackBottom = y + (lw >= 6 ? lw : 0);
        const int32_t nDotY = y + (nTrackBottom - y) / 2;
        if (m_nDotStyle == 1)
            m_pDraw->FillCircle((float)nDotX, (float)nDotY, (float)m_nDotSize, &clrDot);
        else
            m_pDraw->FillCircle((float)nDotX, (float)nDotY, (float)(m_nDotSize / 3), &m_clrPos);
        const BVColor clrText = TextColor(m_pStyle);
        BVRect rcSide = rc;
        rcSide.bottom = y - (int32_t)(4 * s);
        if (!m_strLeft.empty())
            m_pDraw->DrawText(m_strLeft.c_str(), 12, &rcSide, &clrText, 0x21);
        if (!m_strRight.empty())
            m_pDraw->DrawText(m_strRight.c_str(), 12, &rcSide, &clrText, 0x24);
        if (!m_strCenter.empty()) {
            BVRect rcCenter{rc.left, rc.top - (int32_t)(4 * s), rc.right, rc.top + (int32_t)(8 * s)};
            m_pDraw->DrawText(m_strCenter.c_str(), 14, &rcCenter, &m_clrText, 0x22);
        }
    } else {
        const int32_t x = (int32_t)(rc.left + w * m_fLineCenter);
        DrawPart(BVRect{x, rc.top, x, rc.bottom}, lw, m_clrBuf, false);
        const float f = Ratio(fShown - m_fMin, fRange);
        // Turned over because screen y grows downwards: a quarter of the range on a height of 200
        // puts the dot 150 below the top.
        const int32_t y = rc.top + (int32_t)(h * (1.0f - f));
        DrawPart(BVRect{x, y, x, rc.bottom}, lw, m_clrPos, false);
        const int32_t nTrackRight = x + (lw >= 6 ? lw : 0);
        m_pDraw->FillCircle((float)nTrackRight, (float)y, (float)m_nDotSize, &clrDot);
    }
    GetScreenRect(&m_rcScreen, nullptr);
    return 0;
}

// ---- position bar ---------------------------------------------------------

std::string CViewSlidPos::TimeLabel(int64_t nDuration, int32_t nX, const BVRect& rc)
{
    // The pointer's share of the width is applied to the duration in milliseconds. The product is
    // formed in 64 bits before dividing, so no precision is lost: 7200000 ms at 100 of 400 pixels
    // gives 1800 seconds, shown as 00:30:00.
    int64_t nSec = nDuration * (nX - rc.left) / std::max(1, rc.right - rc.left) / 1000;
    nSec = std::max<int64_t>(0, nSec);  // a drag left of the bar shows the start
    char sz[32];
    std::snprintf(sz, sizeof(sz), "%02d:%02d:%02d", (int)(nSec / 3600), (int)(nSec % 3600 / 60), (int)(nSec % 60));
    return sz;
}

int32_t CViewSlidPos::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible())
        return 0;
    // The base Draw returns at once for a foreign layer, so children on other layers are passed on
    // here.
    if (m_nLayer != nLayer) {
        for (size_t i = 0; i < m_lstChild.size(); ++i)
            m_lstChild[i]->Draw(nA, nB, nLayer);
    }
    CPlayEngn* pEngn = Engine();
    // Set anew on each draw, since the engine can change from live to recorded media. Live media
    // gets the small dot in the position colour.
    m_nDotStyle = pEngn != nullptr && pEngn->IsLive() ? 0 : 1;
    CViewSlid::Draw(nA, nB, nLayer);
    const int64_t nDuration = pEngn != nullptr ? pEngn->GetDuration() : 0;
    if (m_pDraw == nullptr || m_pMssg == nullptr || nDuration <= 0)
        return 0;
    // The long-media flag hides the label while the button is down, but a drag shows it in any
    // case.
    if (!((ContainsPoint(0, 0) && !m_bLongMedia) || m_bDragging))
        return 0;
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    const float s = m_fScale;
    const int32_t nX = m_pMssg->m_nLastX;
    BVRect rcLabel;
    rcLabel.left = (int32_t)(nX + 8 * s);
    rcLabel.top = (int32_t)(rc.top - 4 * s);
    rcLabel.bottom = rcLabel.top + (int32_t)(16 * s);
    rcLabel.right = rc.right;
    const BVColor clrText = TextColor(m_pStyle);
    m_pDraw->DrawText(TimeLabel(nDuration, nX, rc).c_str(), 14, &rcLabel, &clrText, 0x21);
    return 0;
}

int32_t CViewSlidPos::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    static const struct
    {
        const char* szName;
        int64_t nBackMs;
    } kSeekBack[] = {{"bvtxt_SeekBack60", 60000},
                     {"bvtxt_SeekBack35", 35000},
                     {"bvtxt_SeekBack20", 20000},
                     {"bvtxt_SeekBack10", 10000},
                     {"bvtxt_SeekBack05", 5000}};
    const std::string strName = szName != nullptr ? szName : "";
    for (const auto& e : kSeekBack) {
        if (strName == e.szName) {
            // The target is held at 0: going back 20000 ms from 12000 ms seeks to the start. The
            // command counts as handled even without an engine.
            if (CPlayEngn* pEngn = Engine())
                pEngn->Seek(std::max<int64_t>(0, pEngn->GetPosition() - e.nBackMs));
            return 0;
        }
    }
    // The close command stops here and does not reach the base handler.
    if (strName == "BVID_VIEW_CLOSE")
        return 0;
    return CViewBase::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewSlidPos::onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    if (!bHit)
        return BV_ERR_NOTHANDLED;
    CPlayEngn* pEngn = Engine();
    // Judged at each press, because the media may have changed since the last one; onMouseUp
    // clears the flag again.
    if (pEngn != nullptr && pEngn->GetDuration() > m_nLongMediaMs)
        m_bLongMedia = 1;
    return CViewSlid::onMouseDown(nX, nY, nValue, true);
}

int32_t CViewSlidPos::onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    m_bLongMedia = 0;
    // With the flag cleared first, the base sees a plain click: it sets the position only when the
    // release is on the bar. Earlier positions of the drag were already sent by the moves.
    m_bDragging = 0;
    return CViewSlid::onMouseUp(nX, nY, nValue, bHit);
}

int32_t CViewSlidPos::onRightUp(int32_t nX, int32_t, int32_t, bool bHit)
{
    if (!bHit)
        return BV_ERR_NOTHANDLED;
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    const float f = Ratio(m_fPos - m_fMin, m_fMax - m_fMin);
    const int32_t nDotX = rc.left + (int32_t)((rc.right - rc.left) * f);
    // Only the horizontal distance to the dot counts, and kDotReach is used unscaled.
    return std::abs(nX - nDotX) <= kDotReach ? 0 : BV_ERR_NOTHANDLED;
}

int32_t CViewSlidPos::SetFromPoint(int32_t nX, int32_t nY, int32_t bMoving)
{
    return CViewSlid::SetFromPoint(nX, nY, bMoving);
}

// ---- parameter slider -----------------------------------------------------

int32_t CViewSlidParam::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    // The base goes first: the position is overwritten below, and the view id has to be known for
    // the comparisons.
    CViewSlid::CreateFromJson(pParent, pNode);
    static const struct
    {
        const char* szId;
        int32_t nParam;
    } kParams[] = {{"BVID_MENU_BRIGHT", BV_PARAM_BRIGHT},
                   {"BVID_MENU_CONTRAST", BV_PARAM_CONTRAST},
                   {"BVID_MENU_HUE", BV_PARAM_HUE},
                   {"BVID_MENU_OFFTIME", BV_PARAM_AUDIODELAY}};
    if (m_strViewId == "BVID_SLD_VIEWSCALE") {
        m_fPos = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
        return 0;
    }
    // A position from the node is dropped in favour of the engine's value. It stays 0 for an id
    // outside the table, without an engine or when GetParam does not return 0.
    m_fPos = 0.0f;
    for (const auto& p : kParams) {
        if (m_strViewId != p.szId)
            continue;
        int32_t nValue = 0;
        if (Engine() != nullptr && Engine()->GetParam(p.nParam, 0, &nValue) == 0)
            m_fPos = (float)nValue;
        if (p.nParam == BV_PARAM_AUDIODELAY && BVLogEnabled(BV_LOG_INFO))
            BVLogFormat(nullptr, BV_LOG_INFO, "BGUI", 520, "Get offset audio time: % 8d", (int)m_fPos);
    }
    return 0;
}

int32_t CViewSlidParam::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (IsVisible()) {
        char sz[32];
        if (IsSpeedSlider()) {
            float fSpeed = 1.0f;
            // The speed is read again on every draw, so the dot follows a change made elsewhere.
            // Without an engine it shows 1.00x.
            if (Engine() != nullptr)
                Engine()->GetParam(BV_PARAM_SPEED, 0, &fSpeed);
            // Only the dot's position is clamped; the text shows the speed as read, even when it
            // lies beyond the slider's range.
            m_fPos = std::min(std::max(PosOfSpeed(fSpeed), kSpeedPosMin), kSpeedPosMax);
            std::snprintf(sz, sizeof(sz), "%0.2fx", fSpeed);
        } else {
            std::snprintf(sz, sizeof(sz), "%0.2f", m_fPos);
        }
        // Replaces any centre text from the node, and must happen before the base Draw, which
        // prints it for a horizontal slider.
        m_strCenter = sz;
    }
    return CViewSlid::Draw(nA, nB, nLayer);
}
