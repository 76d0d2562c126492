// A test host that drives the engine only through its C function table, as
// the application's main loop does: host-driven rendering (256) into a hidden
// GL window, parameter 257 every 15 ms, play on the format event, and a log
// of every event it receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/player/BVEngnOps.h"

namespace videokit {
class GlWindow;
}

namespace enginekit {

struct Event
{
    uint32_t nId;
    int32_t nA;
    int64_t nB;
    int32_t nTick;  // wall ms when it arrived
};

class EngineHost
{
public:
    // bWindow: a hidden GL window and host-driven rendering; without it the
    // engine gets no render worker (audio and events only).
    explicit EngineHost(bool bWindow = true, bool bAutoPlay = true);
    ~EngineHost();

    BVEngnOps& Ops() { return m_ops; }
    CPlayerMain* H() { return m_ops.hPlayer; }
    bool HasWindow() const;

    int32_t Open(const std::string& strUrl) { return m_ops.BVEngn_Open(H(), strUrl.c_str(), 0, 0); }
    // Renders every 15 ms until pred() or the time-out; true when pred() held.
    bool PumpUntil(const std::function<bool()>& pred, int32_t nTimeoutMs);
    void PumpFor(int32_t nMs) { PumpUntil([] { return false; }, nMs); }
    bool WaitEvent(uint32_t nId, int32_t nTimeoutMs) { return PumpUntil([&] { return Count(nId) > 0; }, nTimeoutMs); }

    std::vector<Event> Events();
    std::vector<Event> EventsOf(uint32_t nId);
    int Count(uint32_t nId);
    bool Has(uint32_t nId, int32_t nA);
    // Ids in arrival order with log lines, buffered and render reports left out.
    std::vector<uint32_t> Milestones();
    void ClearEvents();
    // Status values announced with BV_MSG_STATUS, in order.
    std::vector<int32_t> Statuses();

    // Release through the table; answers how long it took in ms.
    int32_t Release();

private:
    static int32_t OnEvent(void* pUser, uint32_t nId, int32_t nA, int64_t nB, void* pPtr);

    BVEngnOps m_ops{};
    std::unique_ptr<videokit::GlWindow> m_pWindow;
    bool m_bAutoPlay;
    std::mutex m_mtx;
    std::vector<Event> m_vEvents;
};

}  // namespace enginekit
