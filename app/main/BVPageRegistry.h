// The pages the main view can make, by view-resource key, and the handler of
// its "dava" requests. The page wiring fills it; the main view only asks it, so
// the wiring never registers with the main view itself.
#pragma once

#include <cstdint>
#include <string>

class CViewBase;
class CViewInst;
class CViewMainBase;

// Makes a page for a view-resource key.
typedef CViewBase* (*BVPageCreator)(CViewInst* pInst);

// First visibility of a page after the pages are created.
enum BVPageShow
{
    BV_PAGE_HIDDEN = 0,
    BV_PAGE_SHOWN = 1,
    BV_PAGE_AS_CREATED = 2,
};

// Opens a request on the main view's pages; 0 when handled or ignored.
typedef int32_t (*BVRequestHandler)(CViewMainBase* pMain, const char* szRequest);

// Replaces an earlier creator; a null creator removes the key.
void BVRegisterPage(const char* szKey, BVPageCreator fn, BVPageShow nShow);
bool BVHasPage(const char* szKey);
// False when the key has no creator.
bool BVFindPage(const std::string& strKey, BVPageCreator* pFn, BVPageShow* pShow);

// One handler; a later one replaces it.
void BVSetRequestHandler(BVRequestHandler fn);
// 0 without a handler.
int32_t BVOpenRequest(CViewMainBase* pMain, const char* szRequest);

// Run when a main view is made (before its pages) and when it goes: the
// wiring binds the hosts it answers for to that view.
typedef void (*BVMainHook)(CViewMainBase* pMain);
// A pair added again is not run twice.
void BVAddMainHooks(BVMainHook fnMade, BVMainHook fnGone);
// In the order the pairs were added.
void BVRunMainMade(CViewMainBase* pMain);
void BVRunMainGone(CViewMainBase* pMain);
