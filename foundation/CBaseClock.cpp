/*
 * Computes media time on demand from an anchor, which pairs a media time with the tick at which it
 * held, by adding the elapsed ticks times the speed. Sync and SetSpeed move the anchor, Pause
 * stores the time reached and Resume anchors again from it. An anchor time of 0 or less means no
 * anchor is set. The methods ending in Locked expect the caller to hold m_mtxAnchor.
 */
#include "foundation/CBaseClock.h"

#include "foundation/BVDefine.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Cuts towards zero into 32 bits; out-of-range values saturate instead of overflowing.
int32_t ClampToInt32(double fValue)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(fValue))
        return 0;
    if (fValue >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (fValue <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(fValue);
}

int32_t ClampToInt32(int64_t nValue)
{
    if (nValue > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (nValue < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return int32_t(nValue);
}

} // namespace

CBaseClock::CBaseClock(CBaseInst* pInst)
    : m_pInst(pInst)
{
    m_nAnchorWall = GetTickMs();
}

CBaseClock::~CBaseClock() = default;

int64_t CBaseClock::RawTimeLocked(int32_t nNow)
{
    int64_t nAnchor = m_nAnchorTime.load();
    if (nAnchor <= 0)
        return 0;
    int32_t nElapsed = TickDiff(nNow, int32_t(m_nAnchorWall.load()));
    // With the anchor at 1000, 400 ms elapsed and speed 1.5, the advance is 600 and the raw time
    // 1600.
    int32_t nAdvance = ClampToInt32(double(nElapsed) * m_fSpeed.load());
    int64_t nRaw = nAnchor + nAdvance;
    m_nLastRawTime = nRaw;
    return nRaw;
}

int64_t CBaseClock::CurrentTimeLocked(int32_t nNow)
{
    if (!m_bRunning.load())
        return m_nHeldTime.load();
    if (m_nAnchorTime.load() <= 0)
        return 0;
    int64_t nRaw = RawTimeLocked(nNow);
    // The ticks follow the wall clock, which can be set back, so the sum may drop to 0 or below; 1
    // keeps it apart from the 0 of a clock without an anchor.
    if (nRaw <= 0)
        return 1;
    return nRaw + m_nOffset.load();
}

void CBaseClock::AnchorLocked(int64_t nTime, int32_t nNow)
{
    m_nAnchorTime = nTime;
    m_nAnchorWall = nNow;
    m_nHeldTime = nTime;
}

int64_t CBaseClock::GetTime()
{
    std::lock_guard<std::mutex> lock(m_mtxAnchor);
    return CurrentTimeLocked(GetTickMs());
}

int32_t CBaseClock::Sync(int64_t nTime)
{
    std::lock_guard<std::mutex> lock(m_mtxAnchor);
    int32_t nNow = GetTickMs();
    bool bStarted = false;
    if (!m_bRunning.load() && m_pInst != nullptr && m_pInst->GetStatus() == BV_STATUS_PLAYING
        && !m_pInst->IsSeeking()) {
        m_bRunning = true;
        bStarted = true;
    }
    // A clock that has just started re-anchors: its old wall time is stale.
    if (!bStarted && m_nAnchorTime.load() > 0) {
        int32_t nDiff = ClampToInt32(CurrentTimeLocked(nNow) - nTime);
        // The window scales with speed: tolerance 200 at speed 1.5 gives 300, so a difference of
        // 250 is ignored and one of 300 re-anchors. A tolerance of 0 lets every sync re-anchor.
        double fWindow = double(m_nTolerance.load()) * m_fSpeed.load();
        if (fWindow > std::fabs(double(nDiff)))
            return BV_OK;
    }
    // Times below 2 become 1, because an anchor of 0 would count as unset.
    AnchorLocked(nTime < 2 ? 1 : nTime, nNow);
    return BV_OK;
}

int32_t CBaseClock::Resume()
{
    std::lock_guard<std::mutex> lock(m_mtxAnchor);
    if (m_bRunning.load())
        return BV_OK;
    // Pairing the held time with the present tick keeps the length of the pause out of the media
    // time.
    m_nAnchorTime = m_nHeldTime.load();
    m_nAnchorWall = GetTickMs();
    m_bRunning = true;
    return BV_OK;
}

int32_t CBaseClock::Pause()
{
    std::lock_guard<std::mutex> lock(m_mtxAnchor);
    int32_t nNow = GetTickMs();
    // The held time is the raw media time, so Resume continues from it
    // without adding the offset a second time.
    int64_t nHeld = m_bRunning.load() ? RawTimeLocked(nNow) : m_nHeldTime.load();
    if (nHeld <= 0)
        nHeld = 1;
    m_nHeldTime = nHeld;
    m_bRunning = false;
    return BV_OK;
}

int32_t CBaseClock::SetOffset(int32_t nOffset)
{
    m_nOffset = nOffset;
    return BV_OK;
}

int32_t CBaseClock::GetOffset() { return m_nOffset.load(); }

int32_t CBaseClock::SetTolerance(int32_t nTolerance)
{
    m_nTolerance = nTolerance;
    return BV_OK;
}

int32_t CBaseClock::GetTolerance() { return m_nTolerance.load(); }

int32_t CBaseClock::SetSpeed(double fSpeed)
{
    if (!std::isfinite(fSpeed) || fSpeed <= 0.0)
        return BV_ERR_BADARG;
    std::lock_guard<std::mutex> lock(m_mtxAnchor);
    int32_t nNow = GetTickMs();
    // The time reached so far is fixed at the old speed before the new one is stored. From anchor
    // 1000, 400 ms at speed 1 gives a new anchor of 1400; without this step a change to speed 2
    // would jump to 1800.
    int64_t nTime = m_bRunning.load() ? RawTimeLocked(nNow) : m_nHeldTime.load();
    AnchorLocked(nTime, nNow);
    m_fSpeed = fSpeed;
    bool bSlowMode = m_nTolerance.load() == kSlowTolerance;
    if (fSpeed < kSlowSpeed) {
        // The tolerance is saved only on entering slow mode, so going from 0.4 to 0.3 does not
        // overwrite the saved value with kSlowTolerance.
        if (!bSlowMode) {
            m_nSavedTolerance = m_nTolerance.load();
            m_nTolerance = kSlowTolerance;
        }
    } else if (bSlowMode) {
        m_nTolerance = m_nSavedTolerance.load();
    }
    return BV_OK;
}

double CBaseClock::GetSpeed() { return m_fSpeed.load(); }

bool CBaseClock::IsStopped() { return !m_bRunning.load(); }

bool CBaseClock::IsRunning() { return m_bRunning.load(); }

void* CBaseClock::GetUserData() { return m_pUserData.load(); }

void CBaseClock::SetUserData(void* pData) { m_pUserData = pData; }
