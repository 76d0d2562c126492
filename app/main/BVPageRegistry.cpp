/*
 * Keeps the page creators, the request handler and the main view hooks in process-wide tables
 * behind one mutex. Wiring code adds hooks; BVRunMainMade runs them, and they may in turn register
 * pages and the handler. Because the mutex is not recursive, hooks and the handler are copied out
 * and called after it is released.
 */
#include "app/main/BVPageRegistry.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

struct PageEntry
{
    BVPageCreator fn = nullptr;
    BVPageShow nShow = BV_PAGE_AS_CREATED;
};

std::mutex g_mtxPages;
BVRequestHandler g_fnRequest = nullptr;  // guarded by g_mtxPages

std::vector<std::pair<BVMainHook, BVMainHook>>& Hooks()  // guarded by g_mtxPages
{
    // Built on first use, so a call during the static initialisation of another source file finds
    // a ready table.
    static std::vector<std::pair<BVMainHook, BVMainHook>> s_hooks;
    return s_hooks;
}

// A copy, so a hook may reach the registry.
std::vector<std::pair<BVMainHook, BVMainHook>> HookCopy()
{
    std::lock_guard<std::mutex> lock(g_mtxPages);
    return Hooks();
}

// Guarded by g_mtxPages, which the callers lock first.
std::map<std::string, PageEntry>& Pages()
{
    static std::map<std::string, PageEntry> s_pages;
    return s_pages;
}

}  // namespace

void BVRegisterPage(const char* szKey, BVPageCreator fn, BVPageShow nShow)
{
    if (szKey == nullptr)
        return;
    std::lock_guard<std::mutex> lock(g_mtxPages);
    if (fn == nullptr)
        Pages().erase(szKey);
    else
        Pages()[szKey] = PageEntry{fn, nShow};
}

bool BVHasPage(const char* szKey)
{
    // The null test comes first, since a std::string must not be built from a null pointer.
    return szKey != nullptr && BVFindPage(szKey, nullptr, nullptr);
}

bool BVFindPage(const std::string& strKey, BVPageCreator* pFn, BVPageShow* pShow)
{
    std::lock_guard<std::mutex> lock(g_mtxPages);
    auto it = Pages().find(strKey);
    if (it == Pages().end() || it->second.fn == nullptr)
        return false;
    // Either output may be null; both stay untouched when no page is found.
    if (pFn != nullptr)
        *pFn = it->second.fn;
    if (pShow != nullptr)
        *pShow = it->second.nShow;
    return true;
}

void BVSetRequestHandler(BVRequestHandler fn)
{
    std::lock_guard<std::mutex> lock(g_mtxPages);
    g_fnRequest = fn;
}

int32_t BVOpenRequest(CViewMainBase* pMain, const char* szRequest)
{
    BVRequestHandler fn = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mtxPages);
        fn = g_fnRequest;
    }
    return fn != nullptr ? fn(pMain, szRequest) : 0;
}

void BVAddMainHooks(BVMainHook fnMade, BVMainHook fnGone)
{
    std::lock_guard<std::mutex> lock(g_mtxPages);
    // Only the exact pair counts as a repeat; the same fnMade with another fnGone is added.
    for (const auto& hook : Hooks())
        if (hook.first == fnMade && hook.second == fnGone)
            return;
    Hooks().emplace_back(fnMade, fnGone);
}

void BVRunMainMade(CViewMainBase* pMain)
{
    // A hook added while this loop runs is not in the copy and so is not run in this pass.
    for (const auto& hook : HookCopy())
        if (hook.first != nullptr)
            hook.first(pMain);
}

void BVRunMainGone(CViewMainBase* pMain)
{
    for (const auto& hook : HookCopy())
        if (hook.second != nullptr)
            hook.second(pMain);
}
