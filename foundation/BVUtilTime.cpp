/*
 * Supplies the millisecond wall clock, read through one atomic function pointer and falling back
 * to the system clock while that pointer is null. Sleeping and thread naming are thin wrappers.
 */
#include "foundation/BVUtilTime.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {
std::atomic<BVTickSource> g_tickSource{nullptr};

int64_t SystemMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

int64_t GetTimeMs64()
{
    BVTickSource fn = g_tickSource.load(std::memory_order_acquire);
    return fn ? fn() : SystemMs();
}

int32_t GetTickMs()
{
    return int32_t(GetTimeMs64() & 0x7FFFFFFF);
}

void SetTickSource(BVTickSource fn)
{
    g_tickSource.store(fn, std::memory_order_release);
}

int SleepMs(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
}

void SetThreadName(const char* name)
{
    if (!name)
        return;
    // Linux refuses a longer name outright instead of shortening it, hence the cut to 15 bytes
    // plus terminator.
    char cut[16];
    std::strncpy(cut, name, sizeof(cut) - 1);
    cut[sizeof(cut) - 1] = 0;
    pthread_setname_np(pthread_self(), cut);
}
