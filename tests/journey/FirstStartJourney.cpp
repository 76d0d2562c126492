// Journey 1: a first start as a new user meets it: the login, then every page of the
// category rail, each drawn soon after its click.
#include "tests/journey/JourneyKit.h"

#include <gtest/gtest.h>

#include <cmath>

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

// Contrast ratio of the lightest and the darkest pixel in the rect (relative luminance).
double Contrast(const journey::Picture& pic, const journey::Rect& rc)
{
    auto lum = [](const uint8_t* p) {
        auto lin = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(p[0] / 255.0) + 0.7152 * lin(p[1] / 255.0) + 0.0722 * lin(p[2] / 255.0);
    };
    double lo = 1.0, hi = 0.0;
    for (int y = std::max(rc.t, 0); y < std::min(rc.b, pic.nH); ++y)
        for (int x = std::max(rc.l, 0); x < std::min(rc.r, pic.nW); ++x) {
            const double l = lum(pic.At(x, y));
            lo = std::min(lo, l);
            hi = std::max(hi, l);
        }
    return (hi + 0.05) / (lo + 0.05);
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
        ASSERT_TRUE(j.WaitView(stop.szButton)) << stop.szButton;
        // Drawn: the page is the one shown and its content carries texts.
        EXPECT_TRUE(j.ClickUntil(stop.szButton,
                                 [&](const journey::Snapshot& s) { return TextsOnPage(s, stop.szPage) >= 3; }))
            << stop.szPage;
        // How long the page took from the click, for the reader (the bound above is generous).
        int64_t nTook = -1;
        j.WaitShown(std::string(stop.szPage) + " drawn", nClick,
                    [&](const journey::Snapshot& s) { return TextsOnPage(s, stop.szPage) >= 3; }, 10000, &nTook);
        j.Shot(stop.szPage);
    }
    // A course tile opens its lesson page; its back arrow reads against its frame.
    ASSERT_TRUE(j.Click("viewBookListItem"));
    ASSERT_TRUE(j.WaitView("viewBttnLesson1", 30000));
    ASSERT_TRUE(j.WaitFor([](const journey::Snapshot& s) { return s.Find("viewBttnBack") != nullptr; }));
    j.Shot("lesson-page");
    const journey::Snapshot snap = j.Look();
    const journey::View* pBack = snap.Find("viewBttnBack");
    ASSERT_NE(pBack, nullptr);
    // The arrow within the button: its middle half, away from the frame's rounded edge.
    journey::Rect rcArrow = j.OnScreen(pBack->rc);
    rcArrow = {rcArrow.l + rcArrow.Width() / 4, rcArrow.t + rcArrow.Height() / 4, rcArrow.r - rcArrow.Width() / 4,
               rcArrow.b - rcArrow.Height() / 4};
    EXPECT_GE(Contrast(j.Grab(), rcArrow), 4.5) << journey::ToString(rcArrow);

    // A quick restart brings the lesson page back; its back arrow then leads home, drawn, not to
    // the waiting view the start left under the restored page.
    ASSERT_TRUE(j.Quit()) << j.Log();
    ASSERT_TRUE(j.Start()) << j.Log();
    ASSERT_TRUE(j.WaitView("viewBttnLesson1", 30000)) << j.Log();
    j.Shot("lesson-page-restored");
    ASSERT_TRUE(j.Click("viewBttnBack"));
    journey::Snapshot home;
    EXPECT_TRUE(j.WaitFor(
        [](const journey::Snapshot& s) {
            return s.Find("viewBookListItem") != nullptr && s.Find("viewDavaWait") == nullptr;
        },
        20000, &home))
        << [&] {
               std::string strNames;
               for (const auto& v : home.lstViews)
                   strNames += v.strName + " ";
               return strNames;
           }();
    j.Shot("home-after-restored-lesson");
    EXPECT_TRUE(j.Quit()) << j.Log();
}
