// Journey 1: a first start as a new user meets it: the login, then every page of the
// category rail, each drawn soon after its click.
#include "tests/journey/JourneyKit.h"

#include <gtest/gtest.h>

namespace {

struct RailStop
{
    const char* szButton;
    const char* szPage;
};

// Home last: it shows after the login, so clicking it proves the way back.
const RailStop kRail[] = {{"viewBttnDava", "viewDavaMain"},
                          {"viewBttnTech", "viewDavaTech"},
                          {"viewBttnBook", "viewDavaBook"},
                          {"viewBttnMine", "viewDavaMine"},
                          {"viewBttnHome", "viewDavaHome"}};

// Texts the frames drew inside the page's rect, right of the rail.
size_t TextsOnPage(const journey::Snapshot& s, const char* szPage)
{
    const journey::View* pPage = s.Find(szPage);
    const journey::View* pRail = s.Find("viewDavaCate");
    if (pPage == nullptr)
        return 0;
    journey::Rect rc = pPage->rc;
    if (pRail != nullptr)
        rc.l = std::max(rc.l, pRail->rc.r);
    return s.TextsIn(rc).size();
}

}  // namespace

TEST(Journey, FirstStartLogsInAndShowsEveryPage)
{
    journey::Journey j("first-start");
    ASSERT_TRUE(j.Ok()) << j.Error();
    ASSERT_TRUE(j.Start()) << j.Log();
    // Its output goes to a file; the log lines are there while it runs, not only at its end.
    EXPECT_TRUE(testkit::WaitFor([&] { return j.Log().find("BVLOG") != std::string::npos; }, 20000)) << j.Log();
    ASSERT_TRUE(j.Login()) << j.Log();
    j.Shot("home");
    for (const RailStop& stop : kRail) {
        const int64_t nClick = journey::NowMs();
        ASSERT_TRUE(j.Click(stop.szButton)) << stop.szButton;
        int64_t nTook = -1;
        // Drawn: the page is the one shown and its content carries texts.
        EXPECT_TRUE(j.WaitShown(std::string(stop.szPage) + " drawn", nClick,
                                [&](const journey::Snapshot& s) { return TextsOnPage(s, stop.szPage) >= 3; }, 10000,
                                &nTook))
            << stop.szPage;
        j.Shot(stop.szPage);
    }
    EXPECT_TRUE(j.Quit()) << j.Log();
}
