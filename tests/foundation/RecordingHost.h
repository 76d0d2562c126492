// A host callback that records every event it receives, for the tests of
// the instance context, the event queue and the log sink.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/BVDefine.h"
#include "foundation/CBaseInst.h"

struct RecordedEvent
{
    uint32_t nId;
    int32_t nA;
    int64_t nB;
    void* pPtr;
    std::string strText;  // ptr read as text for text events
    std::thread::id thread;
};

class RecordingHost
{
public:
    explicit RecordingHost(CBaseInst* pInst) : m_pInst(pInst) { pInst->SetCallback(&RecordingHost::Callback, this); }
    ~RecordingHost() { m_pInst->SetCallback(nullptr, nullptr); }

    // Extra work the host does inside the callback (re-entering the engine).
    std::function<void(uint32_t nId)> onEvent;
    int32_t nAnswer = 0;
    // Record log lines too (off: they would crowd the event lists).
    bool bKeepLogLines = false;

    std::vector<RecordedEvent> Events()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_events;
    }
    std::vector<uint32_t> Ids()
    {
        std::vector<uint32_t> ids;
        for (const RecordedEvent& e : Events())
            ids.push_back(e.nId);
        return ids;
    }
    std::vector<std::string> LogLines()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_logLines;
    }
    // Waits (bounded, as a guard against a hang) until n events have arrived.
    bool WaitFor(size_t n, int nGuardMs = 10000)
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        return m_cv.wait_for(lock, std::chrono::milliseconds(nGuardMs), [&] { return m_events.size() >= n; });
    }

private:
    static int32_t Callback(void* pUser, uint32_t nId, int32_t nA, int64_t nB, void* pPtr)
    {
        auto* self = static_cast<RecordingHost*>(pUser);
        {
            std::lock_guard<std::mutex> lock(self->m_mtx);
            if (nId == BV_MSG_LOGLINE) {
                self->m_logLines.push_back(static_cast<const char*>(pPtr));
                if (!self->bKeepLogLines)
                    return 0;
            }
        }
        if (self->onEvent)
            self->onEvent(nId);
        std::lock_guard<std::mutex> lock(self->m_mtx);
        RecordedEvent e{nId, nA, nB, pPtr, std::string(), std::this_thread::get_id()};
        if ((nId == BV_MSG_NEWLINK || nId == BV_MSG_LOGLINE) && pPtr != nullptr)
            e.strText = static_cast<const char*>(pPtr);
        self->m_events.push_back(e);
        self->m_cv.notify_all();
        return self->nAnswer;
    }

    CBaseInst* m_pInst;
    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::vector<RecordedEvent> m_events;
    std::vector<std::string> m_logLines;
};
