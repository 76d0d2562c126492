/*
 * Records pointer and key events in a bounded queue and keeps the press point, last position and
 * activity times beside it, so views need not search the queue for them. The drag sampler below
 * works apart from that queue: Begin, AddPoint and End share one list, which holds samples during
 * the drag and fling steps after it.
 */
#include "gui/core/CViewMssg.h"

#include "foundation/BVUtilTime.h"
#include "gui/core/BVViewDefine.h"

#include <cmath>
#include <cstdlib>

namespace {

// Cut to 32 bits, a millisecond tick wraps after about 49.7 days, so differences go through Since
// instead of a plain comparison.
uint32_t Now() { return uint32_t(GetTickMs()); }

int32_t Since(uint32_t nLater, uint32_t nEarlier) { return TickDiff(int32_t(nLater), int32_t(nEarlier)); }

}  // namespace

CViewMssg::CViewMssg() : m_nActiveTime(Now()) {}

CViewMssg::~CViewMssg() = default;

void CViewMssg::TrimLocked()
{
    // The caller holds m_mtxEvents and appends one record afterwards. At 1024 records nothing goes
    // and the queue grows to 1025; from then on each addition drops one.
    if (m_lstEvents.size() > kMaxEvents)
        m_lstEvents.pop_front();
}

int32_t CViewMssg::AddMouseEvent(int32_t nType, int32_t nX, int32_t nY, int32_t nExtra, int32_t nDelta)
{
    std::lock_guard<std::mutex> lock(m_mtxEvents);
    TrimLocked();
    uint32_t nNow = Now();
    BVInputEvent ev;
    ev.nType = nType;
    ev.nX = nX;
    ev.nY = nY;
    ev.nDelta = nDelta;
    ev.nExtra = nExtra;
    ev.nTime = nNow;
    m_lstEvents.push_back(ev);
    switch (nType) {
    case BV_MOUSE_LDOWN:
        m_bButtonHeld = 1;
        m_nPressX = m_nLastX = nX;
        m_nPressY = m_nLastY = nY;
        m_nPressTime = nNow;
        break;
    case BV_MOUSE_LUP:
        m_bButtonHeld = 0;
        m_nReleaseTime = nNow;
        // Only a click counts as activity: pressed at x 100, a release at 115 does, one at 116
        // does not.
        if (std::abs(nX - m_nPressX) <= kClickSlop && std::abs(nY - m_nPressY) <= kClickSlop)
            m_nActiveTime = nNow;
        break;
    case BV_MOUSE_RUP:
        m_nRightUpX = nX;
        m_nRightUpY = nY;
        break;
    case BV_MOUSE_MOVE:
        m_nLastX = nX;
        m_nLastY = nY;
        m_nMoveTime = nNow;
        // Moves with the button held are part of a drag and leave the activity time alone.
        if (!m_bButtonHeld)
            m_nActiveTime = nNow;
        break;
    default:
        break;
    }
    return 0;
}

int32_t CViewMssg::AddKeyEvent(int32_t nType, uint32_t nKey, int32_t nExtra)
{
    std::lock_guard<std::mutex> lock(m_mtxEvents);
    TrimLocked();
    BVInputEvent ev;
    ev.nType = nType;
    ev.nKey = nKey;
    ev.nExtra = nExtra;
    ev.nTime = Now();
    m_lstEvents.push_back(ev);
    if (nType == BV_KEY_DOWN && nKey != BV_VK_CTRL && nKey != BV_VK_SHIFT)
        ++m_nKeyDownCount;
    return 0;
}

const BVInputEvent* CViewMssg::GetEvent(int32_t bOlder, int32_t nType)
{
    if (m_lstEvents.empty())
        return nullptr;
    if (bOlder == 0)
        return &m_lstEvents.back();
    if (m_lstEvents.size() < 2)
        return nullptr;
    // The scan starts at the second newest record. After down, move, up, asking for the down type
    // looks at the move, then finds the down.
    for (size_t i = m_lstEvents.size() - 1; i-- > 0;) {
        if (m_lstEvents[i].nType == nType)
            return &m_lstEvents[i];
    }
    return nullptr;
}

bool CViewMssg::MovedFromPress(int32_t nX, int32_t nY)
{
    return std::abs(nX - m_nPressX) > kClickSlop || std::abs(nY - m_nPressY) > kClickSlop;
}

void CViewMssg::OffsetPositions(int32_t nDx, int32_t nDy)
{
    // Keeps MovedFromPress right after a scroll; records already queued keep their old
    // coordinates.
    m_nPressX += nDx;
    m_nPressY += nDy;
    m_nLastX += nDx;
    m_nLastY += nDy;
    m_nRightUpX += nDx;
    m_nRightUpY += nDy;
}

size_t CViewMssg::GetCount()
{
    std::lock_guard<std::mutex> lock(m_mtxEvents);
    return m_lstEvents.size();
}

void CMouseSimulator::Begin(int32_t nX, int32_t nY)
{
    m_lstSamples.clear();
    m_bActive = 1;
    m_lstSamples.push_back({nX, nY, Now()});
}

void CMouseSimulator::AddPoint(int32_t nX, int32_t nY)
{
    if (m_bActive)
        m_lstSamples.push_back({nX, nY, Now()});
}

void CMouseSimulator::End()
{
    if (!m_bActive || m_lstSamples.size() < 4)
        return;
    m_bActive = 0;
    const BVMouseSample first = m_lstSamples.front();
    const BVMouseSample last = m_lstSamples.back();
    BVMouseSample ref = first;
    // Finds the newest sample more than 100 ms before the last, else keeps the first. With samples
    // at 0, 40, 90, 150 and 200 ms that is the one at 90.
    for (size_t i = m_lstSamples.size(); i-- > 0;) {
        if (Since(last.nTime, m_lstSamples[i].nTime) > int32_t(kSpeedWindowMs)) {
            ref = m_lstSamples[i];
            break;
        }
    }
    int32_t nDt = Since(last.nTime, ref.nTime);
    int32_t nDx = last.nX - ref.nX;
    int32_t nDy = last.nY - ref.nY;
    m_lstSamples.clear();
    if (nDt > int32_t(kRestMs))
        return;
    m_lstSamples.push_back({0, 0, 0});
    if (nDt == 0)
        return;
    bool bHorz = std::abs(nDx) > std::abs(nDy);
    double dSpeed = std::fabs(double(bHorz ? nDx : nDy) * 66.0 / double(nDt));
    int32_t nStep = int32_t(dSpeed);
    // The direction comes from the whole drag, the speed only from its last stretch.
    bool bPlus = bHorz ? last.nX >= first.nX : last.nY > first.nY;
    // 220 pixels in 110 ms give 220 * 66 / 110 = 132, then 125, 118 and so on while above 60.
    // m_dDecay must stay below 1, or the loop would not end.
    while (nStep > kMinStep) {
        BVMouseSample step;
        if (bHorz)
            step.nX = bPlus ? nStep : -nStep;
        else
            step.nY = bPlus ? nStep : -nStep;
        m_lstSamples.push_back(step);
        nStep = int32_t(double(nStep) * m_dDecay);
    }
}
