// The page registry: a creator per key, the request handler, and the hooks run
// when a main view is made and goes.
#include "app/main/BVPageRegistry.h"

#include "gui/core/CViewMainBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives the registry's free functions with callbacks that leave traces: hooks append their names
// to g_lstRun in call order, and g_pSeen keeps the view that MadeA was given.
std::vector<std::string> g_lstRun;
CViewMainBase* g_pSeen = nullptr;

CViewBase* MakeNothing(CViewInst*) { return nullptr; }
void MadeA(CViewMainBase* p) { g_lstRun.push_back("madeA"); g_pSeen = p; }
void GoneA(CViewMainBase*) { g_lstRun.push_back("goneA"); }
void MadeB(CViewMainBase*) { g_lstRun.push_back("madeB"); }
// The two answers show that the request text reached the handler; neither is 0, the result
// expected without a handler.
int32_t Handle(CViewMainBase*, const char* szRequest) { return std::string(szRequest) == "dava list" ? 7 : 3; }

}  // namespace

TEST(PageRegistry, AKeyKeepsTheLastCreatorAndANullOneRemovesIt)
{
    BVRegisterPage("testRegistryPage", MakeNothing, BV_PAGE_SHOWN);
    BVPageCreator fn = nullptr;
    // Starts at a value other than the registered one, so the check proves that the lookup wrote
    // it.
    BVPageShow nShow = BV_PAGE_AS_CREATED;
    ASSERT_TRUE(BVFindPage("testRegistryPage", &fn, &nShow));
    EXPECT_EQ(fn, &MakeNothing);
    EXPECT_EQ(nShow, BV_PAGE_SHOWN);
    // The creator stays the same and only the show mode changes, so reading back BV_PAGE_HIDDEN
    // proves the entry was replaced.
    BVRegisterPage("testRegistryPage", MakeNothing, BV_PAGE_HIDDEN);
    ASSERT_TRUE(BVFindPage("testRegistryPage", &fn, &nShow));
    EXPECT_EQ(nShow, BV_PAGE_HIDDEN);
    BVRegisterPage("testRegistryPage", nullptr, BV_PAGE_HIDDEN);
    EXPECT_FALSE(BVHasPage("testRegistryPage"));
    EXPECT_FALSE(BVHasPage(nullptr));
}

TEST(PageRegistry, RequestsGoToTheHandlerAndWithoutOneAreIgnored)
{
    BVSetRequestHandler(Handle);
    EXPECT_EQ(BVOpenRequest(nullptr, "dava list"), 7);
    EXPECT_EQ(BVOpenRequest(nullptr, "dava play x"), 3);
    BVSetRequestHandler(nullptr);
    EXPECT_EQ(BVOpenRequest(nullptr, "dava list"), 0);
}

TEST(PageRegistry, HooksRunInTheOrderAddedAndAPairAddedTwiceRunsOnce)
{
    g_lstRun.clear();
    BVAddMainHooks(MadeA, GoneA);
    BVAddMainHooks(MadeB, nullptr);
    // The repeated pair must not add a second "madeA" or "goneA", and MadeB's null second hook
    // adds no entry, which leaves three names.
    BVAddMainHooks(MadeA, GoneA);
    CViewMainBase main;
    BVRunMainMade(&main);
    BVRunMainGone(&main);
    EXPECT_EQ(g_lstRun, (std::vector<std::string>{"madeA", "madeB", "goneA"}));
    EXPECT_EQ(g_pSeen, &main);
}
