// The child list against a plain vector: after any sequence of appends,
// inserts, erases and removals, short or long, it holds the same views in the
// same order and answers membership as a search of that vector would.
#include "gui/core/BVChildList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Stand-ins: the list never looks through the pointers it holds.
constexpr size_t kSlots = 256;
constexpr size_t kSlotSize = 64;

CViewBase* Fake(size_t i)
{
    alignas(64) static char s_slots[kSlots * kSlotSize];
    return reinterpret_cast<CViewBase*>(&s_slots[(i % kSlots) * kSlotSize]);
}

size_t SlotOf(const CViewBase* p)
{
    return size_t(reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(Fake(0))) / kSlotSize;
}

void ExpectSame(const BVChildList& lst, const std::vector<CViewBase*>& model, const char* szStep)
{
    ASSERT_EQ(lst.Vector(), model) << szStep;
    std::vector<int> lstCount(kSlots, 0);
    for (CViewBase* p : model)
        ++lstCount[SlotOf(p)];
    for (size_t i = 0; i < kSlots; ++i)
        ASSERT_EQ(lst.Contains(Fake(i)), lstCount[i] > 0) << szStep << " slot " << i;
}

}  // namespace

TEST(ChildList, MatchesAVectorThroughEveryChange)
{
    // Seeds of short and long runs; duplicates happen (views listed twice).
    for (unsigned nSeed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        std::mt19937 rng(nSeed);
        BVChildList lst;
        std::vector<CViewBase*> model;
        const size_t nPool = nSeed % 2 == 0 ? kSlots : 60;
        for (int nStep = 0; nStep < 2000; ++nStep) {
            const unsigned nOp = rng() % 100;
            CViewBase* p = Fake(rng() % nPool);
            const char* szStep = "";
            if (nOp < 40 || model.empty()) {
                lst.push_back(p);
                model.push_back(p);
                szStep = "push_back";
            } else if (nOp < 50) {
                const size_t n = rng() % (model.size() + 1);
                lst.insert(lst.begin() + ptrdiff_t(n), p);
                model.insert(model.begin() + ptrdiff_t(n), p);
                szStep = "insert";
            } else if (nOp < 55) {
                std::vector<CViewBase*> lstMore = {p, Fake(rng() % nPool), Fake(rng() % nPool)};
                lst.insert(lst.begin(), lstMore.begin(), lstMore.end());
                model.insert(model.begin(), lstMore.begin(), lstMore.end());
                szStep = "insert range";
            } else if (nOp < 70) {
                const size_t n = rng() % model.size();
                lst.erase(lst.begin() + ptrdiff_t(n));
                model.erase(model.begin() + ptrdiff_t(n));
                szStep = "erase";
            } else if (nOp < 75) {
                const size_t a = rng() % model.size(), b = a + rng() % (model.size() - a + 1);
                lst.erase(lst.begin() + ptrdiff_t(a), lst.begin() + ptrdiff_t(b));
                model.erase(model.begin() + ptrdiff_t(a), model.begin() + ptrdiff_t(b));
                szStep = "erase range";
            } else if (nOp < 85) {
                lst.pop_back();
                model.pop_back();
                szStep = "pop_back";
            } else if (nOp < 95) {
                const size_t nMod = 2 + rng() % 5;
                auto out = [&](CViewBase* q) { return SlotOf(q) % nMod == 0; };
                lst.RemoveIf(out);
                model.erase(std::remove_if(model.begin(), model.end(), out), model.end());
                szStep = "remove_if";
            } else if (nOp < 97) {
                lst.clear();
                model.clear();
                szStep = "clear";
            } else {
                // Long again at once: the index is made from what is there.
                for (int i = 0; i < 80; ++i) {
                    CViewBase* q = Fake(rng() % nPool);
                    lst.push_back(q);
                    model.push_back(q);
                }
                szStep = "grow";
            }
            ExpectSame(lst, model, szStep);
            if (HasFatalFailure())
                return;
        }
    }
}
