// A lesson video in a window taller than wide is turned on its side. Every control of the
// turned player shows, nothing lies over it, Play and pause take clicks and the time text
// follows; after a quick restart the resumed player is alone over its own page.
#include "tests/journey/JourneyKit.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using journey::Snapshot;
using journey::View;

const View* InCardOf(const Snapshot& s, const std::string& strText, const std::string& strName)
{
    for (const journey::DrawnText& t : s.lstTexts) {
        if (t.strShown != strText)
            continue;
        for (const View& v : s.lstViews)
            if (v.strName == strName && v.nParent >= 0 && s.lstViews[size_t(v.nParent)].rc.Contains(t.rc))
                return &v;
    }
    return nullptr;
}

std::string Names(const Snapshot& s)
{
    std::string out;
    for (const auto& v : s.lstViews)
        out += v.strName + " " + journey::ToString(v.rc) + ", ";
    return out;
}

bool InSubtree(const Snapshot& s, size_t i, const std::string& strRoot)
{
    return s.lstViews[i].strName == strRoot || s.Under(i, strRoot);
}

// What lies wrong over the turned player: a page under it still shown, or a view outside
// the video's controls that covers one of them.
std::vector<std::string> Findings(const Snapshot& s)
{
    std::vector<std::string> lst;
    for (const char* szPage : {"viewDavaHome", "viewDavaMain", "viewDavaTech", "viewDavaBook", "viewDavaMine",
                               "viewLessonClass", "viewPlayClass", "viewPlayImage"})
        if (const View* p = s.Find(szPage))
            lst.push_back(std::string(szPage) + " shown " + journey::ToString(p->rc));
    for (const char* szControl : {"viewBttnPlay", "viewTextPlayPos", "viewSliderPos"}) {
        const View* pControl = s.Find(szControl);
        if (pControl == nullptr) {
            lst.push_back(std::string(szControl) + " not shown");
            continue;
        }
        if (!s.rcView.Contains(pControl->rc))
            lst.push_back(std::string(szControl) + " outside the window");
        for (size_t i = 0; i < s.lstViews.size(); ++i) {
            const View& v = s.lstViews[i];
            // The player, its video and the pages holding it lie under every control by design.
            if (v.rc.Empty() || InSubtree(s, i, "viewPlayVideo") || v.strName == "viewLessonPlay" ||
                v.strName == "viewDavaLssn" || v.strName == "viewMain")
                continue;
            if (v.rc.Overlaps(pControl->rc))
                lst.push_back(v.strName + " " + journey::ToString(v.rc) + " over " + szControl + " " +
                              journey::ToString(pControl->rc));
        }
    }
    return lst;
}

std::string Joined(const std::vector<std::string>& lst)
{
    std::string out;
    for (const std::string& s : lst)
        out += "  " + s + "\n";
    return out;
}

// The seconds the time text reads ("m:ss/m:ss"), -1 when it is not drawn.
int PositionSeconds(const Snapshot& s)
{
    static const std::regex kTime("^(\\d+):(\\d\\d)/(\\d+):(\\d\\d)$");
    const View* p = s.Find("viewTextPlayPos");
    if (p == nullptr)
        return -1;
    for (const journey::DrawnText* t : s.TextsIn(p->rc)) {
        std::smatch m;
        if (std::regex_match(t->strShown, m, kTime))
            return std::stoi(m[1]) * 60 + std::stoi(m[2]);
    }
    return -1;
}

// Clicks the turned Play button where a person sees it (the probe's rects are those of the
// turned view) until the engine is in the wanted state.
bool ClickPlay(journey::Journey& j, bool bWantPlaying, Snapshot* pLast)
{
    for (int i = 0; i < 4; ++i) {
        Snapshot x = j.Look();
        const View* p = x.Find("viewBttnPlay");
        if (p == nullptr) {
            // The controls hide after a while; a click on the picture brings them back.
            j.ClickAt(x.nWinW / 2, x.nWinH / 2);
            j.WaitView("viewBttnPlay", 8000);
            continue;
        }
        j.ClickAt(x.rcView.Height() - p->rc.CentreY(), p->rc.CentreX());
        if (j.WaitFor([&](const Snapshot& y) { return y.bEngine && y.bPlaying == bWantPlaying; }, 8000, pLast))
            return true;
    }
    return false;
}

// Waits for the turned player with its controls shown (a click on the picture shows them).
bool WaitTurnedControls(journey::Journey& j, Snapshot* pLast)
{
    auto shown = [](const Snapshot& x) {
        return x.nWinH > x.nWinW && x.rcView.Width() > x.rcView.Height() && x.Find("viewBttnPlay") != nullptr &&
               x.Find("viewTextPlayPos") != nullptr;
    };
    for (int i = 0; i < 3; ++i) {
        if (j.WaitFor(shown, 10000, pLast))
            return true;
        j.ClickAt(pLast->nWinW / 2, pLast->nWinH / 2);
    }
    return j.WaitFor(shown, 10000, pLast);
}

}  // namespace

TEST(Journey, TurnedPlayerShowsItsControlsAndTakesClicks)
{
    journey::Journey j("turned-player");
    ASSERT_TRUE(j.Ok()) << j.Error();
    ASSERT_TRUE(j.Start()) << j.Log();
    ASSERT_TRUE(j.Login()) << j.Log();
    // The window starts taller than wide on the kit's screen; make sure of it.
    if (const Snapshot x = j.Look(); x.nWinH <= x.nWinW) {
        ASSERT_TRUE(j.Resize(880, 1140));
    }
    ASSERT_TRUE(j.Click("viewBttnDava"));
    ASSERT_TRUE(j.WaitView("viewBttnShowClass"));
    ASSERT_TRUE(j.Click("viewBttnShowClass"));
    Snapshot s;
    ASSERT_TRUE(j.WaitFor([](const Snapshot& x) { return InCardOf(x, "First lesson", "viewBttnDavaPlay"); }, 20000,
                          &s))
        << Names(s);
    const View* pCard = InCardOf(s, "First lesson", "viewBttnDavaPlay");
    ASSERT_TRUE(j.ClickAt(pCard->rc.CentreX(), pCard->rc.CentreY()));
    // The tile's video plays at once, on its side.
    ASSERT_TRUE(j.WaitFor([](const Snapshot& x) { return x.bPlaying && x.nPos > 1000; }, 30000, &s))
        << Names(s) << " at " << s.nPos;
    ASSERT_TRUE(WaitTurnedControls(j, &s)) << Names(s);
    j.Shot("turned-playing");
    EXPECT_EQ(Joined(Findings(s)), "") << "turned player";

    ASSERT_TRUE(ClickPlay(j, false, &s)) << Names(s);
    ASSERT_TRUE(WaitTurnedControls(j, &s)) << Names(s);
    // Paused: the time text reads where the engine stands, and stays there.
    EXPECT_TRUE(j.WaitFor(
        [](const Snapshot& x) { return PositionSeconds(x) >= 1 && PositionSeconds(x) == int(x.nPos / 1000); }, 20000,
        &s))
        << s.TextOf("viewTextPlayPos") << " at " << s.nPos;
    const int nPaused = PositionSeconds(s);
    const int64_t nPausedMs = s.nMs;
    j.Shot("turned-paused");
    // Three seconds on it has not run on (the last picture may still round it up by one).
    // The controls may have hidden by then: the engine's position says it too.
    EXPECT_TRUE(j.WaitFor([&](const Snapshot& x) { return x.nMs > nPausedMs + 3000; }, 20000, &s));
    EXPECT_FALSE(s.bPlaying);
    EXPECT_LE(int(s.nPos / 1000), nPaused + 1) << s.nPos;
    if (s.Find("viewTextPlayPos") != nullptr) {
        EXPECT_GE(PositionSeconds(s), nPaused) << s.TextOf("viewTextPlayPos");
        EXPECT_LE(PositionSeconds(s), nPaused + 1) << s.TextOf("viewTextPlayPos");
    }
    EXPECT_EQ(Joined(Findings(s)), "") << "turned player, paused";

    ASSERT_TRUE(ClickPlay(j, true, &s)) << Names(s);
    EXPECT_TRUE(j.WaitFor(
        [&](const Snapshot& x) { return x.Find("viewTextPlayPos") != nullptr && PositionSeconds(x) >= nPaused + 2; },
        30000, &s))
        << s.TextOf("viewTextPlayPos") << " paused at " << nPaused;
    j.Shot("turned-playing-again");

    // A quick restart resumes the video on its side, alone over the lesson page.
    ASSERT_TRUE(j.Quit()) << j.Log();
    ASSERT_TRUE(j.Start()) << j.Log();
    ASSERT_TRUE(j.WaitFor([](const Snapshot& x) { return x.bEngine && x.nDuration > 0 && x.Find("viewPlayVideo"); },
                          30000, &s))
        << Names(s);
    ASSERT_TRUE(WaitTurnedControls(j, &s)) << Names(s);
    // From where it was, not from 0.
    EXPECT_TRUE(j.WaitFor([&](const Snapshot& x) { return PositionSeconds(x) >= nPaused + 2; }, 30000, &s))
        << s.TextOf("viewTextPlayPos");
    j.Shot("resumed-turned");
    EXPECT_EQ(Joined(Findings(s)), "") << "resumed player";
    EXPECT_TRUE(ClickPlay(j, !s.bPlaying, &s)) << Names(s);

    // Back turns the display upright and, for a bare video, closes the player: the score
    // list it was opened from shows again.
    ASSERT_TRUE(WaitTurnedControls(j, &s)) << Names(s);
    const View* pBack = s.Find("viewBttnBack");
    ASSERT_NE(pBack, nullptr) << Names(s);
    ASSERT_TRUE(j.ClickAt(s.rcView.Height() - pBack->rc.CentreY(), pBack->rc.CentreX()));
    EXPECT_TRUE(j.WaitFor(
        [](const Snapshot& x) {
            return x.rcView.Width() < x.rcView.Height() && x.Find("viewLessonPlay") == nullptr &&
                   x.Find("viewDavaMain") != nullptr;
        },
        20000, &s))
        << Names(s);
    j.Shot("back-upright");
    EXPECT_TRUE(j.Quit()) << j.Log();
}
