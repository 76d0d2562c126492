// The engine's own locks. Its log lines reach the host under the instance's
// callback mutex, and the host calls into the engine from inside its callback
// (a picture report draws the views, and they ask the engine for its state).
// A line written under one of these locks would order that lock before the
// callback mutex, against the host's order. So while a thread holds any of
// them its lines wait, already formatted, and go out once it lets go of the
// last one (LogHoldBegin/LogHoldEnd).
#pragma once

#include "foundation/BVLog.h"

#include <mutex>

template <class TMutex>
class CLogHoldMutex
{
public:
    CLogHoldMutex() = default;
    CLogHoldMutex(const CLogHoldMutex&) = delete;
    CLogHoldMutex& operator=(const CLogHoldMutex&) = delete;

    void lock()
    {
        m_mtx.lock();
        LogHoldBegin();
    }
    bool try_lock()
    {
        if (!m_mtx.try_lock())
            return false;
        LogHoldBegin();
        return true;
    }
    // The mutex first: the kept lines go out with no engine lock held.
    void unlock()
    {
        m_mtx.unlock();
        LogHoldEnd();
    }

private:
    TMutex m_mtx;
};

using BVMutex = CLogHoldMutex<std::mutex>;
using BVRecursiveMutex = CLogHoldMutex<std::recursive_mutex>;
