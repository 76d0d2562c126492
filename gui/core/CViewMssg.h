// Input history of the window (CViewMssg): the window host appends every
// mouse and key event, views read the latest one, the press point and a few
// times. CMouseSimulator turns the samples of a drag into fling steps.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// One input event.
struct BVInputEvent
{
    int32_t nType = 0;   // BV_MOUSE_* or BV_KEY_*
    int32_t nX = 0;      // window coordinates of a pointer event, 0 for keys
    int32_t nY = 0;
    int32_t nDelta = 0;  // wheel delta (+20 / -20 from the window host), else 0
    uint32_t nKey = 0;   // key code or code point of a key event, 0 for pointer events
    int32_t nExtra = 0;  // the caller's value (the window host passes 0)
    uint32_t nTime = 0;  // tick when added
};

class CViewMssg
{
public:
    CViewMssg();
    virtual ~CViewMssg();

    virtual int32_t AddMouseEvent(int32_t nType, int32_t nX, int32_t nY, int32_t nExtra, int32_t nDelta);
    virtual int32_t AddKeyEvent(int32_t nType, uint32_t nKey, int32_t nExtra);
    // bOlder 0: the latest record. Otherwise the newest record before the
    // latest whose type is nType (null with fewer than two records).
    virtual const BVInputEvent* GetEvent(int32_t bOlder, int32_t nType);
    // More than kClickSlop pixels from the press point on either axis.
    virtual bool MovedFromPress(int32_t nX, int32_t nY);
    // The window content moved under the pointer: shift the kept points.
    virtual void OffsetPositions(int32_t nDx, int32_t nDy);

    size_t GetCount();

    // Records kept before the oldest goes (so at most one more after an addition).
    static constexpr size_t kMaxEvents = 1024;
    // A release this close to the press is a click; farther is a move.
    static constexpr int32_t kClickSlop = 15;

    std::mutex m_mtxEvents;  // guards m_lstEvents
    std::deque<BVInputEvent> m_lstEvents;
    uint8_t m_bButtonHeld = 0;
    int32_t m_nPressX = 0, m_nPressY = 0;
    int32_t m_nLastX = 0, m_nLastY = 0;
    int32_t m_nRightUpX = 0, m_nRightUpY = 0;
    uint8_t m_bCtrlHeld = 0;   // written by the window host
    uint8_t m_bShiftHeld = 0;  // written by the window host
    int32_t m_nKeyDownCount = 0;
    uint32_t m_nActiveTime = 0;
    uint32_t m_nPressTime = 0;
    uint32_t m_nMoveTime = 0;
    uint32_t m_nReleaseTime = 0;

private:
    void TrimLocked();
};

// One drag sample, or after End one fling step.
struct BVMouseSample
{
    int32_t nX = 0;
    int32_t nY = 0;
    uint32_t nTime = 0;
};

class CMouseSimulator
{
public:
    CMouseSimulator() = default;
    virtual ~CMouseSimulator() = default;

    void Begin(int32_t nX, int32_t nY);
    void AddPoint(int32_t nX, int32_t nY);
    // Turns the samples into a zero record and decaying steps; needs 4 samples.
    void End();

    // Samples look back this far for the release speed.
    static constexpr uint32_t kSpeedWindowMs = 100;
    // A drag that rested longer than this before the release does not fling.
    static constexpr uint32_t kRestMs = 1000;
    // Steps stop at this size.
    static constexpr int32_t kMinStep = 60;

    uint8_t m_bActive = 0;
    double m_dDecay = 0.95;
    std::vector<BVMouseSample> m_lstSamples;
};
