// Journey 6: a quick restart (within 30 s of the exit) takes the user back: the score list
// offers the score that was on show, and a lesson item that was playing resumes where it was.
#include "tests/journey/JourneyKit.h"

#include <gtest/gtest.h>

namespace {

using journey::Snapshot;

// The view named strName inside the card that shows the text.
const journey::View* InCardOf(const Snapshot& s, const std::string& strText, const std::string& strName)
{
    for (const journey::DrawnText& t : s.lstTexts) {
        if (t.strShown != strText)
            continue;
        for (const journey::View& v : s.lstViews)
            if (v.strName == strName) {
                const journey::View& card = s.lstViews[size_t(v.nParent)];
                if (v.nParent >= 0 && card.rc.Contains(t.rc))
                    return &v;
            }
    }
    return nullptr;
}

size_t Bars(const Snapshot& s)
{
    size_t n = 0;
    for (const journey::View& v : s.lstViews)
        n += v.strClass == "CViewDavaItem";
    return n;
}

std::string Names(const Snapshot& s)
{
    std::string out;
    for (const auto& v : s.lstViews)
        out += v.strName + " ";
    return out;
}

}  // namespace

TEST(Journey, QuickRestartOffersTheLastScore)
{
    journey::Journey j("restart-score");
    ASSERT_TRUE(j.Ok()) << j.Error();
    ASSERT_TRUE(j.Start()) << j.Log();
    ASSERT_TRUE(j.Login()) << j.Log();
    Snapshot s;
    auto openBasics = [&] {
        if (!j.WaitFor([](const Snapshot& snap) { return InCardOf(snap, "Dum-Tak Basics", "viewBttnDavaPlay"); },
                       20000, &s))
            return false;
        const journey::View* pPlay = InCardOf(s, "Dum-Tak Basics", "viewBttnDavaPlay");
        return j.ClickAt(pPlay->rc.CentreX(), pPlay->rc.CentreY()) &&
               j.WaitFor([](const Snapshot& snap) { return snap.score.bShown && Bars(snap) > 0; }, 30000, &s);
    };
    ASSERT_TRUE(j.Click("viewBttnDava"));
    ASSERT_TRUE(openBasics()) << Names(s);
    j.Shot("score");

    // A score opened and then left for the list is not offered: the window keeps the score
    // to continue only when it is on show at the exit. The list itself comes back.
    ASSERT_TRUE(j.ClickUntil("viewBttnBack", [](const Snapshot& snap) { return !snap.score.bShown; }, 3, 8000, &s));
    ASSERT_TRUE(j.WaitView("viewDavaMain"));
    j.Shot("left-for-the-list");
    ASSERT_TRUE(j.Quit()) << j.Log();
    EXPECT_EQ(j.StatusText().find("demo-tune"), std::string::npos) << j.StatusText();
    ASSERT_TRUE(j.Start()) << j.Log();
    ASSERT_TRUE(j.WaitFor([](const Snapshot& snap) { return InCardOf(snap, "Dum-Tak Basics", "viewBttnDavaPlay"); },
                          30000, &s))
        << Names(s);
    // The prompt would be up by the time the list draws its tiles.
    EXPECT_EQ(s.Find("viewBaseDavaContinue"), nullptr) << s.TextOf("viewBaseDavaContinue");
    EXPECT_FALSE(s.score.bShown);
    j.Shot("list-again");

    // The exit on the score page keeps that score for the next start.
    ASSERT_TRUE(openBasics()) << Names(s);
    ASSERT_TRUE(j.Quit()) << j.Log();
    EXPECT_NE(j.StatusText().find("demo-tune"), std::string::npos) << j.StatusText();

    ASSERT_TRUE(j.Start()) << j.Log();
    // The prompt in the interface's language.
    const std::string strPrompt = "继续练习上次的乐谱吗？ | 是 | 否";
    EXPECT_TRUE(j.WaitFor([&](const Snapshot& snap) { return snap.TextOf("viewBaseDavaContinue") == strPrompt; },
                          30000, &s))
        << s.TextOf("viewBaseDavaContinue") << " / " << Names(s);
    j.Shot("continue-prompt");
    const size_t nLoads = j.Requests("demo-tune.json");
    ASSERT_TRUE(j.Click("viewBttnYes"));
    // That score is the one the page opens.
    EXPECT_TRUE(testkit::WaitFor([&] { return j.Requests("demo-tune.json") > nLoads; }, 30000)) << j.Log();
    EXPECT_TRUE(j.WaitFor(
        [](const Snapshot& snap) {
            return snap.score.bShown && snap.score.strPath.find("demo-tune.json") != std::string::npos &&
                   Bars(snap) == 9;
        },
        30000, &s))
        << Names(s) << " " << s.score.strPath;
    EXPECT_EQ(s.Find("viewBaseDavaContinue"), nullptr);
    j.Shot("score-again");
    EXPECT_TRUE(j.Quit()) << j.Log();
}


TEST(Journey, QuickRestartResumesTheLessonVideoWhereItWas)
{
    journey::Journey j("restart-lesson");
    ASSERT_TRUE(j.Ok()) << j.Error();
    ASSERT_TRUE(j.Start()) << j.Log();
    ASSERT_TRUE(j.Login()) << j.Log();
    // The lesson tile plays its video at once (no item of its own to pause it).
    ASSERT_TRUE(j.Click("viewBttnDava"));
    ASSERT_TRUE(j.WaitView("viewBttnShowClass"));
    ASSERT_TRUE(j.Click("viewBttnShowClass"));
    Snapshot s;
    ASSERT_TRUE(j.WaitFor([](const Snapshot& snap) { return InCardOf(snap, "First lesson", "viewBttnDavaPlay"); },
                          20000, &s))
        << Names(s);
    const journey::View* pPlay = InCardOf(s, "First lesson", "viewBttnDavaPlay");
    ASSERT_TRUE(j.ClickAt(pPlay->rc.CentreX(), pPlay->rc.CentreY()));
    ASSERT_TRUE(j.WaitFor(
        [](const Snapshot& x) { return x.Find("viewPlayVideo") != nullptr && x.bPlaying && x.nPos > 4000; }, 30000,
        &s))
        << Names(s) << " at " << s.nPos;
    j.Shot("lesson-playing");
    const int64_t nDuration = s.nDuration;
    ASSERT_TRUE(j.Quit()) << j.Log();
    const int64_t nQuitPos = s.nPos;
    EXPECT_NE(j.StatusText().find("lesson1.mp4"), std::string::npos) << j.StatusText();

    const size_t nLoads = j.Requests("lesson1.mp4");
    ASSERT_TRUE(j.Start()) << j.Log();
    // The player again, with that video, from about where it was (not from 0).
    EXPECT_TRUE(j.WaitFor(
        [&](const Snapshot& x) {
            return x.Find("viewPlayVideo") != nullptr && x.bEngine && x.nDuration == nDuration &&
                   x.nPos >= nQuitPos - 1500;
        },
        30000, &s))
        << Names(s) << " at " << s.nPos << " of " << s.nDuration << ", quit at " << nQuitPos;
    EXPECT_GT(j.Requests("lesson1.mp4"), nLoads) << j.Log();
    EXPECT_EQ(s.Find("viewDavaHome"), nullptr) << Names(s);
    j.Shot("lesson-resumed");
    // The window is taller than wide: the video is on its side, and Play still takes clicks.
    // The probe's rects are those of the turned view: a person clicks where it shows.
    ASSERT_GT(s.nWinH, s.nWinW);
    auto clickPlay = [&](bool bWantPlaying) {
        for (int i = 0; i < 4; ++i) {
            Snapshot x = j.Look();
            const journey::View* p = x.Find("viewBttnPlay");
            if (p == nullptr) {
                // The controls hide after a while; a click on the picture brings them back.
                j.ClickAt(x.nWinW / 2, x.nWinH / 2);
                j.WaitView("viewBttnPlay", 8000);
                continue;
            }
            j.ClickAt(x.rcView.Height() - p->rc.CentreY(), p->rc.CentreX());
            if (j.WaitFor([&](const Snapshot& y) { return y.bEngine && y.bPlaying == bWantPlaying; }, 8000, &s))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(j.WaitFor([](const Snapshot& x) { return x.bPlaying; }, 20000, &s));
    ASSERT_TRUE(clickPlay(false)) << Names(s);
    j.Shot("lesson-paused-on-its-side");
    EXPECT_TRUE(clickPlay(true)) << Names(s);
    EXPECT_TRUE(j.Quit()) << j.Log();
}
