// Journey 3: a lesson as a student meets it: a home book entry opens the lesson page,
// an item plays to its end and starts again from 0 with its time never past its
// length, Right and Left seek inside the media, Backspace returns to the class
// list, and the next item opens at its own first picture and plays.
#include "tests/journey/JourneyKit.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// The position text "m:ss/m:ss" in seconds.
bool ParseTime(const std::string& strText, int* pPos, int* pDur)
{
    int a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(strText.c_str(), "%d:%d/%d:%d", &a, &b, &c, &d) != 4)
        return false;
    *pPos = a * 60 + b;
    *pDur = c * 60 + d;
    return true;
}

std::string PosText(const journey::Snapshot& s)
{
    const journey::View* p = s.Find("viewTextPlayPos");
    return p != nullptr ? (p->strShown.empty() ? p->strText : p->strShown) : std::string();
}

// The first visible view whose name starts with the prefix, under the named page.
const journey::View* FirstUnder(const journey::Snapshot& s, const std::string& strPage, const std::string& strPrefix)
{
    for (size_t i = 0; i < s.lstViews.size(); ++i)
        if (s.lstViews[i].strName.compare(0, strPrefix.size(), strPrefix) == 0 && s.Under(i, strPage) &&
            !s.lstViews[i].rc.Empty())
            return &s.lstViews[i];
    return nullptr;
}

}  // namespace

TEST(Journey, LessonItemsPlayToTheirEndSeekAndTheNextPlays)
{
    journey::Journey j("lesson");
    ASSERT_TRUE(j.Ok()) << j.Error();
    ASSERT_TRUE(j.Start()) << j.Log();
    ASSERT_TRUE(j.Login()) << j.Log();
    // A book entry of the home page opens its lesson's class list.
    journey::Snapshot s;
    ASSERT_TRUE(j.WaitFor([](const journey::Snapshot& x) { return FirstUnder(x, "viewDavaHome", "viewBookListItem") != nullptr; },
                          20000, &s))
        << [&] {
               std::string str;
               for (size_t i = 0; i < s.lstViews.size(); ++i)
                   if (s.Under(i, "viewDavaHome"))
                       str += s.lstViews[i].strName + "/" + s.lstViews[i].strText + " ";
               return str;
           }();
    const journey::View* pTile = FirstUnder(s, "viewDavaHome", "viewBookListItem");
    ASSERT_TRUE(j.ClickAt(pTile->rc.CentreX(), pTile->rc.CentreY()));
    ASSERT_TRUE(j.WaitView("viewBttnLesson1")) << j.Log();
    j.Shot("class-list");

    // The first item stops at its first picture; Play plays it with sound.
    ASSERT_TRUE(j.Click("viewBttnLesson1"));
    ASSERT_TRUE(j.WaitFor([](const journey::Snapshot& x) { return x.bEngine && x.nDuration > 0 && !x.bPlaying; }, 30000,
                          &s))
        << j.Log();
    j.Shot("item-first-picture");
    const int64_t nDuration = s.nDuration;
    // A click lost under load is given again, as a person would; a slow start is waited for.
    ASSERT_TRUE(j.ClickUntil("viewBttnPlay", [](const journey::Snapshot& x) { return x.bPlaying; }, 3, 20000));
    ASSERT_TRUE(j.WaitFor([](const journey::Snapshot& x) { return x.bPlaying && x.nPos > 1000; }, 60000, &s));
    j.Shot("item-playing");

    // Right seeks 10 s forward where that lies inside the media, Left back again.
    const int64_t nBefore = s.nPos;
    ASSERT_LT(nBefore + 10000, nDuration - 3000) << "the demo video is long enough to seek inside";
    ASSERT_TRUE(j.Key("Right"));
    ASSERT_TRUE(j.WaitFor([&](const journey::Snapshot& x) { return x.bPlaying && x.nPos >= nBefore + 9000; }, 20000, &s))
        << "at " << s.nPos;
    j.Shot("item-after-right");
    const int64_t nAfterRight = s.nPos;
    ASSERT_TRUE(j.Key("Left"));
    ASSERT_TRUE(j.WaitFor([&](const journey::Snapshot& x) { return x.nPos + 5000 < nAfterRight; }, 20000, &s))
        << "at " << s.nPos;
    j.Shot("item-after-left");

    // To the end: it starts again from 0, and its time never reads past the length.
    ASSERT_TRUE(j.Key("Right"));
    std::vector<std::string> lstPast;
    int64_t nMax = 0;
    bool bRestarted = j.WaitFor(
        [&](const journey::Snapshot& x) {
            int nPos = 0, nDur = 0;
            if (ParseTime(PosText(x), &nPos, &nDur) && nDur > 0 && nPos > nDur)
                lstPast.push_back(PosText(x));
            nMax = std::max(nMax, x.nPos);
            return nMax >= nDuration - 1500 && x.bPlaying && x.nPos < 3000;
        },
        60000, &s);
    EXPECT_TRUE(bRestarted) << "max " << nMax << " of " << nDuration;
    EXPECT_TRUE(lstPast.empty()) << lstPast.front();
    EXPECT_TRUE(j.WaitFor([](const journey::Snapshot& x) { return x.bPlaying && x.nPos > 1500; }, 20000))
        << "it plays on after the start from 0";
    j.Shot("item-started-again");

    // Back to the class list, the next item: its own first picture, then Play plays it.
    ASSERT_TRUE(j.Key("BackSpace"));
    ASSERT_TRUE(j.WaitFor([](const journey::Snapshot& x) {
        return x.Find("viewBttnLesson2") != nullptr && x.Find("viewPlayVideo") == nullptr;
    })) << j.Log();
    j.Shot("back-to-class-list");
    ASSERT_TRUE(j.ClickUntil(
        "viewBttnLesson2",
        [&](const journey::Snapshot& x) {
            return x.Find("viewPlayVideo") != nullptr && x.bEngine && x.nDuration > 0 && x.nDuration != nDuration &&
                   !x.bPlaying && x.nPos < 1000;
        },
        3, 30000, &s))
        << j.Log();
    j.Shot("next-item-first-picture");
    ASSERT_TRUE(j.ClickUntil("viewBttnPlay", [](const journey::Snapshot& x) { return x.bPlaying; }, 3, 20000));
    EXPECT_TRUE(j.WaitFor([](const journey::Snapshot& x) { return x.bPlaying && x.nPos > 2000; }, 60000, &s))
        << "at " << s.nPos;
    j.Shot("next-item-playing");
    EXPECT_TRUE(j.Quit()) << j.Log();
}
