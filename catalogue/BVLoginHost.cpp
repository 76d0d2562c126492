/*
 * Keeps the registered host in one atomic pointer and never deletes it.
 */
#include "catalogue/BVLoginHost.h"

#include <atomic>

namespace {
std::atomic<IBVLoginHost*> g_pHost{nullptr};
}

void BVSetLoginHost(IBVLoginHost* pHost)
{
    g_pHost.store(pHost);
}

IBVLoginHost* BVGetLoginHost()
{
    return g_pHost.load();
}
