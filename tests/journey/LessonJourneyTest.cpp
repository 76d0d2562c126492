// Journey 3: a lesson as a student meets it: a home book entry opens the lesson page,
// an item whose video carries two audio tracks names them on its track buttons, and a
// click on one switches what plays (the engine's track, and the recorded sound's tone);
// its Play button draws play while paused and pause while playing; it plays to its end
// and starts again from 0 with its time never past its length, Right and Left seek
// inside the media, Backspace returns to the class list, and the next item opens at its
// own first picture and plays.
#include "tests/journey/JourneyKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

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


// The glyph the play button draws, read from the screen: play (a triangle over the
// centre), pause (two bars with the gap at the centre), or none of them.
enum class Glyph { None, Play, Pause };

const char* GlyphName(Glyph g)
{
    return g == Glyph::Play ? "play" : g == Glyph::Pause ? "pause" : "none";
}

Glyph GlyphIn(const journey::Picture& pic, const journey::Rect& rc)
{
    // Mean colour of a small box at (fx, fy) of the icon's 24-unit grid.
    auto mean = [&](double fx, double fy) {
        const double u = rc.Width() / 24.0;
        const int x0 = rc.l + int((fx - 0.75) * u), x1 = rc.l + int((fx + 0.75) * u) + 1;
        const int y0 = rc.t + int((fy - 0.75) * u), y1 = rc.t + int((fy + 0.75) * u) + 1;
        double sum[3] = {0, 0, 0};
        int n = 0;
        for (int y = std::max(y0, 0); y < std::min(y1, pic.nH); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, pic.nW); ++x, ++n)
                for (int c = 0; c < 3; ++c)
                    sum[c] += pic.At(x, y)[c];
        std::array<double, 3> m{};
        for (int c = 0; c < 3 && n > 0; ++c)
            m[c] = sum[c] / n;
        return m;
    };
    auto apart = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 150;
    };
    const auto centre = mean(12, 12), bar = mean(8, 12), ground = mean(3, 12);
    if (!apart(bar, ground))
        return Glyph::None;  // nothing of either glyph where both have ink
    if (!apart(centre, bar))
        return Glyph::Play;
    return apart(centre, ground) ? Glyph::None : Glyph::Pause;
}

// The glyph the visible play button draws, with the pointer away from it; the controls
// are brought back by a click on the video when they have hidden (while playing they
// hide about 5 s after the last use, which a loaded machine may take to grab).
Glyph PlayButtonGlyph(journey::Journey& j, const std::string& strShot)
{
    for (int nTry = 0; nTry < 4; ++nTry) {
        journey::Snapshot s = j.Look();
        const journey::View* pVideo = s.Find("viewPlayVideo");
        if (pVideo == nullptr)
            return Glyph::None;
        // Over the video's upper part: no control there, and a move is no use of them.
        j.MoveTo(pVideo->rc.CentreX(), pVideo->rc.t + pVideo->rc.Height() / 5);
        if (s.Find("viewBttnPlay") == nullptr) {
            j.ClickAt(pVideo->rc.CentreX(), pVideo->rc.t + pVideo->rc.Height() / 5);
            j.WaitView("viewBttnPlay", 10000);
            continue;
        }
        const journey::Rect rc = s.Find("viewBttnPlay")->rc;
        j.WaitFor([](const journey::Snapshot&) { return true; });  // a frame after the move
        const journey::Picture pic = j.Grab();
        // Still shown, in the same state, after the grab: the picture shows it.
        const journey::Snapshot after = j.Look();
        if (after.Find("viewBttnPlay") == nullptr || after.bPlaying != s.bPlaying)
            continue;
        j.Shot(strShot);
        return GlyphIn(pic, j.OnScreen(rc));
    }
    return Glyph::None;
}

// Clicks the track button n (from 1) until the engine plays that track. While the media
// plays the buttons hide with the other controls, so a click on the video brings them
// back first (a click there while they show hides them: each try looks again).
bool ChooseTrack(journey::Journey& j, int n, journey::Snapshot* pLast)
{
    const std::string strBttn = "viewBttnTrack" + std::to_string(n);
    for (int nTry = 0; nTry < 6; ++nTry) {
        journey::Snapshot s = j.Look();
        const journey::View* pVideo = s.Find("viewPlayVideo");
        if (pVideo == nullptr)
            return false;
        if (s.Find(strBttn) == nullptr) {
            j.ClickAt(pVideo->rc.CentreX(), pVideo->rc.t + pVideo->rc.Height() / 5);
            j.WaitView(strBttn, 10000);
            continue;
        }
        if (nTry > 0)
            std::fprintf(stderr, "journey: %s clicked again (try %d)\n", strBttn.c_str(), nTry + 1);
        j.Click(strBttn);
        if (j.WaitFor([n](const journey::Snapshot& x) { return x.nTrack == n - 1; }, 15000, pLast))
            return true;
    }
    return false;
}

// Tones of a recording (raw 16-bit PCM, any rate and channel count, the channels alike):
// the zero crossings per sample of each stretch of 4096 values that is not quiet.
std::vector<double> ToneRates(const std::string& strFile)
{
    std::ifstream in(strFile, std::ios::binary);
    std::vector<char> lstBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t nValues = lstBytes.size() / 2;
    const int16_t* pData = reinterpret_cast<const int16_t*>(lstBytes.data());
    constexpr size_t kWindow = 4096;
    std::vector<double> lstRates;
    for (size_t nAt = 0; nAt + kWindow <= nValues; nAt += kWindow) {
        double fPower = 0;
        size_t nCross = 0;
        for (size_t i = nAt; i < nAt + kWindow; ++i) {
            fPower += double(pData[i]) * pData[i];
            if (i > nAt && (pData[i] >= 0) != (pData[i - 1] >= 0))
                ++nCross;
        }
        if (std::sqrt(fPower / kWindow) > 300)
            lstRates.push_back(double(nCross) / kWindow);
    }
    return lstRates;
}

double Median(std::vector<double> lst)
{
    if (lst.empty())
        return 0;
    std::nth_element(lst.begin(), lst.begin() + lst.size() / 2, lst.end());
    return lst[lst.size() / 2];
}

}  // namespace

TEST(Journey, LessonItemsPlayToTheirEndSeekAndTheNextPlays)
{
    journey::Journey j("lesson");
    ASSERT_TRUE(j.Ok()) << j.Error();
    const std::string strSound = j.Home() + "/sound.raw";
    j.RecordSound(strSound);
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
    EXPECT_STREQ(GlyphName(PlayButtonGlyph(j, "item-paused-button")), "play") << "paused, the button offers play";

    // Its video has two audio tracks: the bar names them through the item's track names,
    // the first is the one playing; a click on the second switches the engine to it.
    ASSERT_TRUE(j.WaitFor([](const journey::Snapshot& x) {
        return x.Find("viewBttnTrack1") != nullptr && x.Find("viewBttnTrack2") != nullptr && x.nTrack == 0;
    }, 20000, &s)) << "track " << s.nTrack;
    EXPECT_EQ(s.Find("viewBttnTrack1")->strShown, "老师示范");
    EXPECT_EQ(s.Find("viewBttnTrack2")->strShown, "伴奏");
    EXPECT_EQ(s.Find("viewBttnTrack3"), nullptr) << "a third button for a track the media lacks";
    // The names fit their buttons (the toolkit clips, it does not shorten).
    for (const journey::DrawnText* t : s.TextsIn(s.Find("viewBaseAudio")->rc))
        EXPECT_LE(t->nWidth, t->rc.Width()) << t->strShown;
    EXPECT_GE(s.TextsIn(s.Find("viewBaseAudio")->rc).size(), 2u) << "the names are drawn";
    ASSERT_TRUE(ChooseTrack(j, 2, &s)) << "track " << s.nTrack;
    j.Shot("item-second-track");

    // A click lost under load is given again, as a person would; a slow start is waited for.
    ASSERT_TRUE(j.ClickUntil("viewBttnPlay", [](const journey::Snapshot& x) { return x.bPlaying; }, 3, 20000));
    ASSERT_TRUE(j.WaitFor([](const journey::Snapshot& x) { return x.bPlaying && x.nPos > 1000; }, 60000, &s));
    j.Shot("item-playing");
    EXPECT_STREQ(GlyphName(PlayButtonGlyph(j, "item-playing-button")), "pause") << "playing, the button offers pause";
    EXPECT_EQ(j.Look().nTrack, 1) << "playing keeps the chosen track";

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

    // Back to the first track while it plays: the controls come back with a click on the video.
    ASSERT_TRUE(j.WaitFor([](const journey::Snapshot& x) { return x.bPlaying; }, 20000, &s));
    ASSERT_TRUE(ChooseTrack(j, 1, &s)) << "track " << s.nTrack;
    j.Shot("item-first-track");
    // To the end, played through with the first track (a seek under load could land past
    // the end): it starts again from 0, and its time never reads past the length.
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
        90000, &s);
    EXPECT_TRUE(bRestarted) << "max " << nMax << " of " << nDuration;
    EXPECT_TRUE(lstPast.empty()) << lstPast.front();
    EXPECT_TRUE(j.WaitFor([](const journey::Snapshot& x) { return x.bPlaying && x.nPos > 1500; }, 60000, &s))
        << "it plays on after the start from 0: at " << s.nPos << (s.bPlaying ? ", playing" : ", not playing")
        << ", track " << s.nTrack;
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
    EXPECT_EQ(j.Look().nTrack, 0) << "the next item plays the track chosen last";
    EXPECT_TRUE(j.Quit()) << j.Log();

    // What was heard: the second track's tone (660 Hz) first, then the first track's (440 Hz)
    // to the end, the next item's first track included.
    const std::vector<double> lstRates = ToneRates(strSound);
    ASSERT_GE(lstRates.size(), 40u) << "sound recorded in " << strSound;
    const size_t nEdge = std::min<size_t>(20, lstRates.size() / 4);
    const double fFirst = Median(std::vector<double>(lstRates.begin(), lstRates.begin() + nEdge));
    const double fLast = Median(std::vector<double>(lstRates.end() - nEdge, lstRates.end()));
    ASSERT_GT(fLast, 0.0);
    EXPECT_NEAR(fFirst / fLast, 660.0 / 440.0, 0.08) << "crossings per sample: first " << fFirst << ", last " << fLast;
}

// Each course of the demo catalogue opens its own class file, titled with the course's
// level: the piano course the user owns, the priced drum course on offer, the free song book.
TEST(Journey, EachCourseOpensItsOwnClassFile)
{
    journey::Journey j("courses");
    ASSERT_TRUE(j.Ok()) << j.Error();
    ASSERT_TRUE(j.Start()) << j.Log();
    ASSERT_TRUE(j.Login()) << j.Log();
    const struct
    {
        const char* szRail;
        const char* szPage;
        const char* szEntry;  // the entry's name as the page shows it
        const char* szTitle;  // the title of the class file it opens
        const char* szFirst;  // a button of that class file
    } kCourses[] = {
        {"viewBttnTech", "viewDavaTech", "钢琴课程 一级", "Piano course, level 1", "viewBttnLevel2"},
        {"viewBttnTech", "viewDavaTech", "架子鼓课程 一级", "Drum course, level 1", "viewBttnScore"},
        {"viewBttnBook", "viewDavaBook", "歌曲集", "Song book", "viewBttnSong1"},
    };
    for (const auto& c : kCourses) {
        SCOPED_TRACE(c.szTitle);
        auto entry = [&](const journey::Snapshot& s) -> const journey::View* {
            for (size_t i = 0; i < s.lstViews.size(); ++i)
                if (s.lstViews[i].strText == c.szEntry && s.Under(i, c.szPage) && !s.lstViews[i].rc.Empty())
                    return &s.lstViews[i];
            return nullptr;
        };
        journey::Snapshot s;
        ASSERT_TRUE(j.ClickUntil(c.szRail, [&](const journey::Snapshot& x) { return entry(x) != nullptr; }, 3, 20000, &s))
            << c.szEntry << " on " << c.szPage;
        // Its play button where it has one (the course pages), else the entry itself.
        const journey::View* pEntry = entry(s);
        for (const journey::View& v : s.lstViews)
            if (v.strName == "viewBttnBookStudy" && v.nParent >= 0 && &s.lstViews[size_t(v.nParent)] == pEntry)
                pEntry = &v;
        ASSERT_TRUE(j.ClickAt(pEntry->rc.CentreX(), pEntry->rc.CentreY()));
        EXPECT_TRUE(j.WaitFor([&](const journey::Snapshot& x) { return x.Drew(c.szTitle) && x.Find(c.szFirst) != nullptr; },
                              30000, &s))
            << s.TextOf("viewLessonClass");
        j.Shot(std::string("course-") + c.szFirst);
        // Back leaves the lesson page for the page the course came from.
        ASSERT_TRUE(j.Key("BackSpace"));
        ASSERT_TRUE(j.WaitFor([&](const journey::Snapshot& x) { return x.Find(c.szPage) != nullptr && x.Find(c.szFirst) == nullptr; }))
            << j.Log();
    }
    EXPECT_TRUE(j.Quit()) << j.Log();
}
