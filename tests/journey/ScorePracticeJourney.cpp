// Journey 2, practising a score: a home tile opens it; it plays; the page's speed control
// takes it to 90 BPM and the bars follow; an A-B loop repeats its bars; the mixer and the
// display settings open with their captions; the pane's button makes it a favourite, and
// the score list shows it under its favourites and its history.
#include "tests/journey/JourneyKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using journey::Snapshot;
using journey::View;

constexpr const char* kScore = "demo-tune.json";
constexpr const char* kScoreName = "Dum-Tak Basics";

// The bar views of the score page, in bar order.
std::vector<const View*> Bars(const Snapshot& s)
{
    std::vector<const View*> lst;
    for (size_t i = 0; i < s.lstViews.size(); ++i)
        if (s.lstViews[i].strClass == "CViewDavaItem" && s.Under(i, "viewDavaImage"))
            lst.push_back(&s.lstViews[i]);
    return lst;
}

double Bpm(const Snapshot& s)
{
    return s.score.fTempo * s.score.fSpeed;
}

// What the texts drawn inside a view read, and the raw keys among them.
std::string Captions(const Snapshot& s, const std::string& strView, std::string* pRaw)
{
    const View* p = s.Find(strView);
    std::string out;
    if (p == nullptr)
        return out;
    for (const journey::DrawnText* t : s.TextsIn(p->rc)) {
        out += t->strShown + " | ";
        if (t->strShown.empty() || t->strShown.compare(0, 6, "bvtxt_") == 0)
            *pRaw += t->strKey + " ";
    }
    return out;
}

// Whether a drawn text with that key shows through the table (not as the key) inside the view.
bool DrewKey(const Snapshot& s, const std::string& strView, const std::string& strKey)
{
    const View* p = s.Find(strView);
    for (const journey::DrawnText* t : p != nullptr ? s.TextsIn(p->rc) : std::vector<const journey::DrawnText*>())
        if (t->strKey == strKey && !t->strShown.empty() && t->strShown != strKey)
            return true;
    return false;
}

// Whether the list's visible rows show the score's name.
bool ListShows(const Snapshot& s, const std::string& strName)
{
    const View* pList = s.Find("viewDavaList");
    if (pList == nullptr)
        return false;
    for (const journey::DrawnText* t : s.TextsIn(pList->rc))
        if (t->strShown == strName)
            return true;
    return false;
}

// Space until the score plays (or stands), as a person presses again when nothing happened.
bool SpaceUntil(journey::Journey& j, bool bPlaying, Snapshot* pLast)
{
    for (int i = 0; i < 3; ++i) {
        if (!j.Key("space"))
            return false;
        if (j.WaitFor([&](const Snapshot& x) { return x.score.bPlaying == bPlaying; }, 10000, pLast))
            return true;
    }
    return false;
}

// Taps the bar (from 1) until the probe shows the test holds.
bool TapBar(journey::Journey& j, size_t nBar, const std::function<bool(const Snapshot&)>& fnDone, Snapshot* pLast)
{
    for (int i = 0; i < 2; ++i) {
        const std::vector<const View*> lstBars = Bars(j.Look());
        if (lstBars.size() < nBar || !j.ClickAt(lstBars[nBar - 1]->rc.CentreX(), lstBars[nBar - 1]->rc.CentreY()))
            return false;
        if (j.WaitFor(fnDone, 15000, pLast))
            return true;
    }
    return false;
}

}  // namespace

TEST(Journey, ScorePracticeFromAHomeTile)
{
    journey::Journey j("practice");
    ASSERT_TRUE(j.Ok()) << j.Error();
    ASSERT_TRUE(j.Start()) << j.Log();
    ASSERT_TRUE(j.Login()) << j.Log();
    Snapshot s;

    // The home tile's "dava play" opens that score on the score page, its bars drawn.
    ASSERT_TRUE(j.WaitFor([](const Snapshot& x) { return DrewKey(x, "viewBttnTodayScore", "bvtxt_HomeTodayScore"); }))
        << j.Log();
    j.Shot("home");
    const size_t nLoads = j.Requests(kScore);
    ASSERT_TRUE(j.ClickUntil(
        "viewBttnTodayScore", [](const Snapshot& x) { return x.score.bShown; }, 3, 8000, &s));
    EXPECT_TRUE(testkit::WaitFor([&] { return j.Requests(kScore) > nLoads; }, 30000)) << "the score is fetched";
    ASSERT_TRUE(j.WaitFor(
        [](const Snapshot& x) {
            return x.score.bShown && x.score.strPath.find(kScore) != std::string::npos && Bars(x).size() == 9 &&
                   x.score.lstBarStart.size() == 9 && x.score.nBarMs == 2500;
        },
        30000, &s))
        << "path " << s.score.strPath << ", " << Bars(s).size() << " bars, bar " << s.score.nBarMs << " ms";
    // Its tracks come in before the page takes input.
    ASSERT_TRUE(j.WaitGone("viewTextDownload", 30000));
    ASSERT_TRUE(j.WaitView("viewBttnPlay"));
    j.Shot("score-from-home");

    // Play: the score's clock runs.
    ASSERT_TRUE(j.ClickUntil(
        "viewBttnPlay", [](const Snapshot& x) { return x.score.bPlaying && x.score.nMs > 1500; }, 3, 10000, &s))
        << "at " << s.score.nMs;
    j.Shot("playing");
    // The bottom bar's controls button pauses and brings the toolbar back.
    ASSERT_TRUE(j.ClickUntil(
        "viewBttnBtmPane", [](const Snapshot& x) { return !x.score.bPlaying && x.Find("viewBttnBPM") != nullptr; }, 3,
        8000, &s));

    // 90 BPM through the speed panel's own buttons, one beat per minute a press.
    ASSERT_TRUE(j.ClickUntil("viewBttnBPM", [](const Snapshot& x) { return x.Find("viewBaseSpeedBG") != nullptr; }, 3,
                             8000, &s));
    EXPECT_NEAR(Bpm(s), 96.0, 0.01) << "the score's own tempo first";
    for (int i = 0; i < 20 && std::lround(Bpm(s)) != 90; ++i) {
        const long nWas = std::lround(Bpm(s));
        ASSERT_TRUE(j.Click(nWas > 90 ? "viewBttnSpeedDel" : "viewBttnSpeedAdd"));
        j.WaitFor([&](const Snapshot& x) { return std::lround(Bpm(x)) != nWas; }, 8000, &s);
    }
    ASSERT_EQ(std::lround(Bpm(s)), 90) << "speed " << s.score.fSpeed;
    EXPECT_NE(s.TextOf("viewBaseSpeedBG").find("90"), std::string::npos) << s.TextOf("viewBaseSpeedBG");
    j.Shot("speed-90");
    // A bar of four beats now takes 4 * 60 / 90 s of the listener's time.
    EXPECT_NEAR(s.score.nBarMs / s.score.fSpeed, 4 * 60000.0 / 90, 30.0);
    ASSERT_TRUE(j.ClickUntil("viewBttnBPM", [](const Snapshot& x) { return x.Find("viewBaseSpeedBG") == nullptr; }, 3,
                             8000, &s));

    // Played at that speed, the score's position gains less than the time that passes
    // (the mixer stretches the sound and the clock follows it).
    ASSERT_TRUE(SpaceUntil(j, true, &s));
    // Sound queued before the change plays out first.
    const int64_t nSettle = journey::NowMs() + 2500;
    ASSERT_TRUE(j.WaitFor([&](const Snapshot&) { return journey::NowMs() >= nSettle; }, 10000, &s));
    const Snapshot a = s;
    const int64_t nUntil = journey::NowMs() + 8000;
    ASSERT_TRUE(j.WaitFor([&](const Snapshot&) { return journey::NowMs() >= nUntil; }, 20000, &s));
    const Snapshot b = s;
    ASSERT_TRUE(a.score.bPlaying && b.score.bPlaying);
    const double fRate = double(b.score.nMs - a.score.nMs) / double(b.nMs - a.nMs);
    std::cout << "[journey practice] score ms per ms at 90 BPM: " << fRate << " (" << (b.score.nMs - a.score.nMs)
              << " in " << (b.nMs - a.nMs) << ")" << std::endl;
    EXPECT_GT(fRate, 0.3) << "the score moves";
    EXPECT_LT(fRate, 0.99) << "slower than its own tempo";
    ASSERT_TRUE(SpaceUntil(j, false, &s));

    // An A-B loop over bars 2 and 3: the A-B button, then the two bars.
    ASSERT_TRUE(j.ClickUntil("viewBttnABLoop", [](const Snapshot& x) { return x.Find("viewTextLoopAB") != nullptr; },
                             3, 8000, &s));
    EXPECT_TRUE(j.WaitFor([](const Snapshot& x) { return DrewKey(x, "viewTextLoopAB", "bvtxt_DavaPickAB"); }, 5000, &s))
        << s.TextOf("viewTextLoopAB");
    j.Shot("pick-a-b");
    ASSERT_EQ(Bars(s).size(), 9u);
    ASSERT_TRUE(TapBar(j, 2, [](const Snapshot& x) { return x.score.nLoopA == 2; }, &s));
    ASSERT_TRUE(TapBar(j, 3, [](const Snapshot& x) { return x.score.nLoopB == 3; }, &s))
        << s.score.nLoopA << "-" << s.score.nLoopB;
    const std::vector<int>& lstStart = s.score.lstBarStart;
    ASSERT_EQ(lstStart.size(), 9u);
    EXPECT_EQ(s.score.nLoopA, 2);
    EXPECT_EQ(s.score.nLoopEnd, lstStart[3]) << "the loop ends where bar 4 begins";
    EXPECT_EQ(s.Find("viewTextLoopAB"), nullptr) << "the hint goes once both bars are chosen";
    j.Shot("loop-2-3");

    // Played, it repeats those bars: through A, into B, and back to A, again and again (a
    // return counts once the play has gone through A and into B since the last).
    const int nA = lstStart[1], nB = lstStart[2], nEnd = lstStart[3];
    int nReturns = 0, nFurthest = 0, nPhase = 0;
    ASSERT_TRUE(SpaceUntil(j, true, &s));
    EXPECT_TRUE(j.WaitFor(
        [&](const Snapshot& x) {
            if (!x.score.bPlaying)
                return false;
            const int nMs = int(x.score.nMs);
            nFurthest = std::max(nFurthest, nMs);
            if (nPhase == 0 && nMs >= nA + 300 && nMs < nB)
                nPhase = 1;
            else if (nPhase == 1 && nMs >= nB + 300)
                nPhase = 2;
            else if (nPhase == 2 && nMs >= nA - 50 && nMs < nB) {
                nPhase = nMs >= nA + 300 ? 1 : 0;
                ++nReturns;
            }
            return nReturns >= 2;
        },
        60000, &s))
        << nReturns << " returns, at " << s.score.nMs;
    j.Shot("looping");
    // The clock may run on a moment past the end until the page's next tick takes it back.
    EXPECT_LT(nFurthest, nEnd + 1000) << "bar 4 begins at " << nEnd;
    std::cout << "[journey practice] the loop reached " << nFurthest << " of its end " << nEnd << std::endl;
    ASSERT_TRUE(SpaceUntil(j, false, &s));

    // The mixer: the track panel with its captions from the text table.
    ASSERT_TRUE(j.ClickUntil("viewBttnAudioSelect",
                             [](const Snapshot& x) { return DrewKey(x, "viewBaseTrackBG", "bvtxt_DavaMusic"); }, 3, 8000,
                             &s))
        << s.TextOf("viewBaseTrackBG");
    std::string strRaw;
    const std::string strMixer = Captions(s, "viewBaseTrackBG", &strRaw);
    EXPECT_EQ(strRaw, "") << strMixer;
    EXPECT_NE(s.Find("viewSliderMusic"), nullptr);
    j.Shot("mixer");
    // A release outside the panel closes it.
    const View* pImage = s.Find("viewDavaImage");
    ASSERT_NE(pImage, nullptr);
    ASSERT_TRUE(j.ClickAt(pImage->rc.l + 20, pImage->rc.t + 8));
    ASSERT_TRUE(j.WaitGone("viewBaseTrackBG", 8000));

    // The display settings: the popup with its title and the bar buttons of this score.
    ASSERT_TRUE(j.ClickUntil("viewBttnSetting",
                             [](const Snapshot& x) { return DrewKey(x, "viewZellSetting", "bvtxt_DavaSetting"); }, 3,
                             8000, &s))
        << s.TextOf("viewZellSetting");
    strRaw.clear();
    const std::string strSettings = Captions(s, "viewZellSetting", &strRaw);
    EXPECT_EQ(strRaw, "") << strSettings;
    for (const char* szKey : {"bvtxt_DavaNoteSize", "bvtxt_DavaPlaying", "bvtxt_DavaCountIn", "bvtxt_DavaSync"})
        EXPECT_TRUE(DrewKey(s, "viewZellSetting", szKey)) << szKey << " in " << strSettings;
    EXPECT_NE(s.Find("9"), nullptr) << "a button per bar";
    EXPECT_NE(strSettings.find("0 ms"), std::string::npos) << "the sync offset's value: " << strSettings;
    j.Shot("settings");
    // Its sync offset steps by 5 ms and shows what it holds.
    EXPECT_TRUE(j.ClickUntil(
        "viewBttnSyncAdd", [](const Snapshot& x) { return x.TextOf("viewZellSetting").find("5 ms") != std::string::npos; },
        3, 8000, &s))
        << s.TextOf("viewZellSetting");
    ASSERT_TRUE(j.Click("viewBttnTileClose"));
    ASSERT_TRUE(j.WaitGone("viewZellSetting", 8000));

    // The pane's favourite button (a score that is no favourite yet shows it selected: a
    // press makes it one and takes the mark away); back on the home page, the tile's page,
    // the score list shows the score under its favourites and in its history.
    ASSERT_NE(s.Find("viewBttnFavor"), nullptr);
    EXPECT_TRUE(s.Find("viewBttnFavor")->bSelected);
    EXPECT_EQ(s.Find("viewBttnFavor")->strShown, "收藏");
    ASSERT_TRUE(j.ClickUntil(
        "viewBttnFavor", [](const Snapshot& x) { return x.score.bShown && !x.Find("viewBttnFavor")->bSelected; }, 3,
        8000, &s));
    EXPECT_TRUE(j.WaitFor([](const Snapshot& x) { return x.TextOf("viewBttnFavor") == "已收藏"; }, 8000, &s))
        << s.TextOf("viewBttnFavor");
    j.Shot("favourite");
    ASSERT_TRUE(j.ClickUntil("viewBttnBack", [](const Snapshot& x) { return !x.score.bShown; }, 3, 8000, &s));
    EXPECT_TRUE(j.WaitView("viewDavaHome")) << "the tile's page again";
    j.Shot("back-home");
    // The home page has cards of the same names as the window's tabs: wait for the window alone.
    ASSERT_TRUE(j.ClickUntil(
        "viewBttnDava",
        [](const Snapshot& x) { return x.Find("viewDavaHome") == nullptr && x.Find("viewDavaMain") != nullptr; }, 3,
        8000, &s));
    auto listOf = [](const char* szTab) {
        return [szTab](const Snapshot& x) {
            const View* pTab = x.Find(szTab);
            // Only what this user marked or played: the rest of the catalogue stays out,
            // the other tunes too.
            return pTab != nullptr && pTab->bSelected && ListShows(x, kScoreName) && !ListShows(x, "MIDI Groove") &&
                   !ListShows(x, "Slow Dum-Tak") && !ListShows(x, "Tom Fill Etude");
        };
    };
    EXPECT_TRUE(j.ClickUntil("viewBttnFavor", listOf("viewBttnFavor"), 3, 10000, &s)) << s.TextOf("viewDavaList");
    j.Shot("favourites");
    EXPECT_TRUE(j.ClickUntil("viewBttnHistory", listOf("viewBttnHistory"), 3, 10000, &s)) << s.TextOf("viewDavaList");
    j.Shot("history");
    // And the full list has the others.
    EXPECT_TRUE(j.ClickUntil(
        "viewBttnList", [](const Snapshot& x) { return ListShows(x, "MIDI Groove"); }, 3, 10000, &s))
        << s.TextOf("viewDavaList");
    EXPECT_TRUE(j.Quit()) << j.Log();
}
