/*
 * Creates an engine through its function table, logs the events it reports and pumps it from the
 * test's thread. OnEvent appends to a log guarded by a mutex; the queries work on copies of that
 * log, so a predicate given to PumpUntil can call them freely while new events arrive.
 */
#include "EngineHost.h"

#include "VideoTestKit.h"
#include "foundation/BVUtilTime.h"

namespace enginekit {

EngineHost::EngineHost(bool bWindow, bool bAutoPlay) : m_bAutoPlay(bAutoPlay)
{
    BVEngnOps_Create(&m_ops);
    m_ops.BVEngn_SetCallback(H(), &EngineHost::OnEvent, this);
    if (bWindow) {
        m_pWindow.reset(new videokit::GlWindow(320, 240));
        // If the window could not be made, the engine is left without host rendering and
        // HasWindow() answers false.
        if (m_pWindow->Ok()) {
            m_ops.BVEngn_SetParam(H(), BV_PARAM_HOSTRENDER, 1, 0, nullptr);
            m_ops.BVEngn_Init(H(), m_pWindow->Window(), 0, 320, 240, 1);
        }
    }
}

EngineHost::~EngineHost()
{
    // Released here, while the window, mutex and log that the engine and its callback use still
    // exist; members are destroyed after this body.
    Release();
}

bool EngineHost::HasWindow() const
{
    return m_pWindow != nullptr && m_pWindow->Ok();
}

int32_t EngineHost::Release()
{
    if (m_ops.hPlayer == nullptr)
        return 0;
    int32_t nStart = GetTickMs();
    BVEngnOps_Release(&m_ops);
    return TickSince(nStart);
}

int32_t EngineHost::OnEvent(void* pUser, uint32_t nId, int32_t nA, int64_t nB, void* /*pPtr*/)
{
    EngineHost* pThis = static_cast<EngineHost*>(pUser);
    if (nId == BV_MSG_LOGLINE || nId == BV_MSG_RENDEREND)
        return 0;
    {
        // The lock ends before the play call below: the mutex is not recursive, so an event raised
        // from within that call would otherwise deadlock.
        std::lock_guard<std::mutex> lk(pThis->m_mtx);
        pThis->m_vEvents.push_back({nId, nA, nB, GetTickMs()});
    }
    // The facade starts playback once the format is known.
    if (nId == BV_MSG_FORMAT && pThis->m_bAutoPlay)
        pThis->m_ops.BVEngn_Play(pThis->H());
    return 0;
}

bool EngineHost::PumpUntil(const std::function<bool()>& pred, int32_t nTimeoutMs)
{
    int32_t nStart = GetTickMs();
    // The predicate is tested before the clock, so a condition that already holds succeeds even
    // with a time-out of 0.
    while (!pred()) {
        if (TickSince(nStart) > nTimeoutMs)
            return false;
        if (HasWindow() && m_ops.hPlayer != nullptr)
            m_ops.BVEngn_SetParam(H(), BV_PARAM_RENDER, 0, 0, nullptr);
        SleepMs(15);
    }
    return true;
}

std::vector<Event> EngineHost::Events()
{
    std::lock_guard<std::mutex> lk(m_mtx);
    return m_vEvents;
}

std::vector<Event> EngineHost::EventsOf(uint32_t nId)
{
    std::vector<Event> v;
    for (const Event& e : Events()) {
        if (e.nId == nId)
            v.push_back(e);
    }
    return v;
}

int EngineHost::Count(uint32_t nId)
{
    return int(EventsOf(nId).size());
}

bool EngineHost::Has(uint32_t nId, int32_t nA)
{
    for (const Event& e : EventsOf(nId)) {
        if (e.nA == nA)
            return true;
    }
    return false;
}

std::vector<uint32_t> EngineHost::Milestones()
{
    std::vector<uint32_t> v;
    for (const Event& e : Events()) {
        if (e.nId == BV_MSG_BUFFERED || e.nId == BV_MSG_POSITION)
            continue;
        // Repeats collapse even across skipped ids: STATUS, POSITION, STATUS gives a single
        // STATUS.
        if (v.empty() || v.back() != e.nId)
            v.push_back(e.nId);
    }
    return v;
}

void EngineHost::ClearEvents()
{
    std::lock_guard<std::mutex> lk(m_mtx);
    m_vEvents.clear();
}

std::vector<int32_t> EngineHost::Statuses()
{
    std::vector<int32_t> v;
    for (const Event& e : EventsOf(BV_MSG_STATUS))
        v.push_back(e.nA);
    return v;
}

}  // namespace enginekit
