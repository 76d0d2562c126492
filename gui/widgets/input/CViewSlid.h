// Sliders: a value between a minimum and a maximum shown as a track, a filled
// part and a dot, set by dragging, by a click on the track or by the arrow
// keys, and reported as a command named after the view. CViewSlidPos is the
// playback position bar (time label, seek-back commands, live and long
// media); CViewSlidParam starts from an engine parameter or the UI scale and
// shows its value. The id "BVID_MENU_SPEED" makes the playback speed slider.
#pragma once

#include "gui/core/CViewBase.h"

#include <climits>
#include <cstdint>
#include <string>

class CPlayEngn;

class CViewSlid : public CViewBase
{
public:
    explicit CViewSlid(CViewInst* pInst);

    int32_t Layout() override;
    int32_t ReadProperties(CViewProp* pParent, CJsonNode* pNode) override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    // Pointer moves and releases outside still reach a dragging slider.
    int32_t DispatchInput(int32_t nKey, int32_t nValue) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onKeyDown(uint32_t nKey, int32_t nExtra) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;

    virtual int32_t SetMax(float f) { m_fMax = f; return 0; }
    virtual int32_t SetMin(float f) { m_fMin = f; return 0; }
    virtual int32_t SetPos(float f) { m_fPos = f; return 0; }
    virtual int32_t SetBuffered(float f) { m_fBuffered = f; return 0; }
    virtual float GetMax() { return m_fMax; }
    virtual float GetMin() { return m_fMin; }
    virtual float GetPos() { return m_fPos; }
    virtual float GetBuffered() { return m_fBuffered; }
    // The value at a window point: stored and reported (the speed slider sets the engine).
    virtual int32_t SetFromPoint(int32_t nX, int32_t nY, int32_t bMoving);

    bool IsSpeedSlider() const { return m_strViewId == kSpeedId; }
    bool IsDragging() const { return m_bDragging != 0; }

    static constexpr int32_t kNoPending = INT_MAX;
    static constexpr const char* kSpeedId = "BVID_MENU_SPEED";
    // A value this close to the middle value (as a fraction of it) snaps to it.
    static constexpr double kSnapLow = 0.92, kSnapHigh = 1.08;
    // The speed slider's positions: 10 is 0.2x, 50 is 1x, 90 is 9x.
    static constexpr float kSpeedPosMin = 10.0f, kSpeedPosMax = 90.0f;
    static float SpeedOfPos(float fPos) { return fPos <= 50.0f ? fPos / 50.0f : 1.0f + (fPos - 50.0f) / 5.0f; }
    static float PosOfSpeed(float fSpeed) { return fSpeed <= 1.0f ? 50.0f * fSpeed : (fSpeed - 1.0f) * 5.0f + 50.0f; }

    std::string m_strLeft, m_strCenter, m_strRight;
    uint8_t m_bHorizontal = 1;
    float m_fLineCenter = 0.5f;
    float m_fMax = 100.0f, m_fMin = 0.0f, m_fMid = 0.0f, m_fPos = 0.0f, m_fBuffered = 0.0f;
    int32_t m_nPending = kNoPending;
    int32_t m_nLineWidth = 1;
    int32_t m_nDotSize = 10;
    BVColor m_clrMax{0.5f, 0.5f, 0.5f, 1.0f};
    BVColor m_clrBuf{0.8f, 0.8f, 0.8f, 1.0f};
    BVColor m_clrPos{0.75f, 0.75f, 0.0f, 1.0f};
    BVColor m_clrDot{0.95f, 0.95f, 0.95f, 1.0f};
    uint8_t m_nDotStyle = 1;
    uint8_t m_bDragging = 0;

protected:
    // Where a value lies on the horizontal track (middle value applied).
    int32_t PlaceOf(float fValue, const BVRect& rc);
    // The part of the track from x0 to x1 (horizontal) or y0 to y1 (vertical).
    void DrawPart(const BVRect& rc, int32_t nLw, const BVColor& clr, bool bHorizontal);
    void SendValue(float fValue, bool bKey);
    CPlayEngn* Engine();
};

class CViewSlidPos : public CViewSlid
{
public:
    using CViewSlid::CViewSlid;

    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onRightUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t SetFromPoint(int32_t nX, int32_t nY, int32_t bMoving) override;

    // "%02d:%02d:%02d" of the time at window x over a media of nDuration ms.
    static std::string TimeLabel(int64_t nDuration, int32_t nX, const BVRect& rc);

    // Media longer than this get no time label while pressed.
    static constexpr int64_t kLongMediaMs = 60000;
    // A right release this close to the dot (pixels, not scaled) is the slider's.
    static constexpr int32_t kDotReach = 24;

    uint8_t m_bLongMedia = 0;
    int64_t m_nLongMediaMs = kLongMediaMs;
};

class CViewSlidParam : public CViewSlid
{
public:
    using CViewSlid::CViewSlid;

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
};
