// Journey 2, the score: a tile of the score list opens its score on the score
// page; Space's release plays it (the notation moves) and a second Space
// pauses it (the notation stands still).
#include "tests/journey/JourneyKit.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Pixels that differ between two pictures of the screen inside a rect.
size_t Changed(const journey::Picture& a, const journey::Picture& b, const journey::Rect& rc)
{
    size_t n = 0;
    for (int y = std::max(0, rc.t); y < std::min({a.nH, b.nH, rc.b}); ++y)
        for (int x = std::max(0, rc.l); x < std::min({a.nW, b.nW, rc.r}); ++x) {
            const uint8_t* p = a.At(x, y);
            const uint8_t* q = b.At(x, y);
            if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 24)
                ++n;
        }
    return n;
}

// Waits about nMs of the program's time, by its frames.
void Pause(journey::Journey& j, int nMs)
{
    const int64_t nUntil = journey::NowMs() + nMs;
    j.WaitFor([&](const journey::Snapshot&) { return journey::NowMs() >= nUntil; }, nMs + 5000);
}

}  // namespace

TEST(Journey, ScoreOpensFromTheListAndSpaceTogglesIt)
{
    journey::Journey j("score");
    ASSERT_TRUE(j.Ok()) << j.Error();
    ASSERT_TRUE(j.Start()) << j.Log();
    ASSERT_TRUE(j.Login()) << j.Log();
    ASSERT_TRUE(j.Click("viewBttnDava"));
    journey::Snapshot s;
    const journey::View* pTile = nullptr;
    ASSERT_TRUE(j.WaitFor(
        [&](const journey::Snapshot& x) {
            for (const journey::View& v : x.lstViews)
                if (v.strName == "viewBttnDavaPlay" && !v.rc.Empty())
                    return true;
            return false;
        },
        20000, &s));
    for (const journey::View& v : s.lstViews)
        if (v.strName == "viewBttnDavaPlay" && !v.rc.Empty() && pTile == nullptr)
            pTile = &v;
    j.Shot("score-list");
    ASSERT_TRUE(j.ClickAt(pTile->rc.CentreX(), pTile->rc.CentreY()));
    ASSERT_TRUE(j.WaitFor(
        [](const journey::Snapshot& x) {
            const journey::View* p = x.Find("viewDavaImage");
            return x.Find("viewDavaView") != nullptr && p != nullptr && x.TextsIn(p->rc).size() >= 2;
        },
        30000, &s))
        << j.Log();
    // The tracks come in before the page takes input.
    Pause(j, 3000);
    s = j.Look();
    const journey::View* pImage = s.Find("viewDavaImage");
    ASSERT_NE(pImage, nullptr);
    const journey::Rect rcImage = j.OnScreen(pImage->rc);
    j.Shot("score-open");

    // Space plays: the notation moves from one moment to the next.
    ASSERT_TRUE(j.Key("space"));
    Pause(j, 1500);
    const journey::Picture a = j.Grab();
    Pause(j, 1500);
    const journey::Picture b = j.Grab();
    j.Shot("score-playing");
    EXPECT_GT(Changed(a, b, rcImage), 50u) << "the score moves while it plays";

    // A second Space pauses: it stands still.
    ASSERT_TRUE(j.Key("space"));
    Pause(j, 800);
    const journey::Picture c = j.Grab();
    Pause(j, 1500);
    const journey::Picture d = j.Grab();
    j.Shot("score-paused");
    EXPECT_LT(Changed(c, d, rcImage), 20u) << "the score stands still once paused";
    EXPECT_TRUE(j.Quit()) << j.Log();
}
