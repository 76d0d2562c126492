// The score page with its image and bar views over a recording main view:
// opening, page values, seeking, zoom, the row layout, merged repeats, taps
// and A-B ranges, lyrics, and the settings popup.
#include <gtest/gtest.h>

#include "foundation/BVDefine.h"
#include "catalogue/list/CViewDavaListWnd.h"
#include "foundation/BVUtilTime.h"
#include "score/midi/CDavaMidiConvert.h"
#include "score/page/CViewDavaImageLayout.h"
#include "score/page/CViewDavaSetting.h"
#include "tests/score/DavaPageKit.h"
#include "tests/score/SmfWriter.h"
#include "tools/olvar-site/Site.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

using davatest::N;
using davatest::PageRoot;

namespace {

const char* const kKeys[4] = {"B4", "T4", "S4", "G4"};

std::vector<std::vector<N>> Quarters(int nBars, const std::string& key = "B4")
{
    std::vector<std::vector<N>> bars;
    for (int i = 0; i < nBars; ++i)
        bars.push_back(davatest::Run(i == 0 ? key : kKeys[i % 4], 480, 4));
    return bars;
}

}  // namespace

TEST(DavaLayout, BarsPerRowAndNoteSize)
{
    int32_t nBars = 0;
    float f = davaimage::FitNoteSize(800, 1.0f, 1.0f, 4, 4, &nBars);
    EXPECT_EQ(nBars, 4);
    EXPECT_NEAR(f, 2.0f * (796.0f / 37.0f) / 4.0f, 0.01f);
    davaimage::FitNoteSize(800, 1.0f, 2.0f, 4, 4, &nBars);
    EXPECT_EQ(nBars, 2);
    // UI scale 2 on twice the pixels gives the same unscaled layout.
    EXPECT_NEAR(davaimage::FitNoteSize(1600, 2.0f, 1.0f, 4, 4, &nBars), f, 0.01f);
    // A width that fits no bar keeps one per row and a finite size.
    f = davaimage::FitNoteSize(60, 1.0f, 1.0f, 4, 4, &nBars);
    EXPECT_EQ(nBars, 1);
    EXPECT_TRUE(std::isfinite(f) && f > 0.0f);
    // A bar's width on that size is a row's width over the bars per row.
    f = davaimage::FitNoteSize(800, 1.0f, 1.0f, 6, 8, &nBars);
    EXPECT_NEAR(CDavaBarModel::Width(6, 8, f / 2), 796 / 4, 1);
}

TEST(DavaLayout, RowsAndRowAt)
{
    std::vector<DavaBarSlot> lst(10);
    for (size_t i = 0; i < lst.size(); ++i) {
        lst[i].nBarNumber = (int32_t)i + 1;
        lst[i].nWidth = 199;
        lst[i].nHeight = 100;
        lst[i].nStart = (int64_t)i * 2000;
        lst[i].nEnd = lst[i].nStart + 2000;
    }
    std::vector<DavaRow> rows;
    EXPECT_EQ(davaimage::LayoutRows(lst, 800, rows), 4);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].nStart, 8000);
    EXPECT_EQ(rows[1].nEnd, 16000);
    EXPECT_EQ(rows[1].nFirstBar, 4);
    EXPECT_TRUE(lst[3].bLastInRow && lst[4].bFirstInRow && lst[9].bFinal);
    EXPECT_EQ(lst[5].nTop, 100);
    EXPECT_EQ(lst[5].nColumn, 1);
    EXPECT_EQ(davaimage::RowAt(rows, 0), 0);
    EXPECT_EQ(davaimage::RowAt(rows, 7999), 0);
    EXPECT_EQ(davaimage::RowAt(rows, 8000), 1);
    EXPECT_EQ(davaimage::RowAt(rows, 99999), 2);
    EXPECT_EQ(davaimage::RowAt({}, 5000), 0);
}

TEST(DavaPage, OpensAScoreAndItsValues)
{
    PageRoot r;
    r.Open(davatest::Score(Quarters(8), 4, 4, 120.0));
    EXPECT_EQ(r.page->m_nBeatLength, 500);
    EXPECT_EQ(r.page->m_nBarLength, 2000);
    ASSERT_EQ(r.image->Bars().size(), 8u);
    EXPECT_EQ(r.page->m_lstBarStart.size(), 8u);
    EXPECT_EQ(r.page->m_lstBarStart[3], 6000);
    EXPECT_EQ(r.page->m_nScoreLength, 16000);
    // 800 pixels: 4 bars per row, two rows.
    EXPECT_EQ(r.image->m_lstRows.size(), 2u);
    EXPECT_EQ(r.image->Bars()[4]->m_rcView.top, r.image->m_nRowHeight);
    EXPECT_EQ(r.page->GetClock()->GetTime(), 1) << "the score stands at its start";
    EXPECT_NE(r.page->m_strFolderBase.find("dava/"), std::string::npos);

    // Beat note 8 at 120: 250 ms beats, six of them 1500 ms.
    r.Open(davatest::Score(Quarters(2), 6, 8, 120.0));
    EXPECT_EQ(r.page->m_nBeatLength, 250);
    EXPECT_EQ(r.page->m_nBarLength, 1500);

    // No beatBar: 0/0, and nothing divides by it.
    PageRoot r2;
    r2.Open(R"({"format":{"bpm":100},"data":{"bar_1":{"start":0,"notes":[{"textKey":"B4","tickPos":0,"tickDur":480}]}}})");
    EXPECT_EQ(r2.page->m_nBeatLength, 0);
    EXPECT_EQ(r2.page->m_nBarLength, 0);
    EXPECT_EQ(r2.image->Bars().size(), 1u);
    r2.DrawFrame();
    // A tempo of 0 counts as 120.
    r2.Open(R"({"format":{"bpm":0,"beatBar":4,"beatNote":4},"data":{}})");
    EXPECT_EQ(r2.page->m_nBeatLength, 500);
}

// Each score the page opens goes to the list window's history, however it was asked for.
TEST(DavaPage, OpenedScoresGoIntoTheHistory)
{
    struct RecListWnd : CViewDavaListWnd
    {
        using CViewDavaListWnd::CViewDavaListWnd;
        int32_t AddHistory(const char* szPath) override
        {
            lstPaths.push_back(szPath);
            return BV_OK;
        }
        std::vector<std::string> lstPaths;
    };
    PageRoot r;
    auto* pList = new RecListWnd(r.inst);
    r.Add(pList, R"({"viewDavaMain":{"viewRect":"0,0,1.0,1.0"}})");
    r.Open(davatest::Score(Quarters(2)), "dava/one.json");
    r.Open(davatest::Score(Quarters(3)), "dava/songs/two.json");
    ASSERT_EQ(pList->lstPaths.size(), 2u);
    EXPECT_EQ(pList->lstPaths[0], r.env.Docs() + "dava/one.json");
    EXPECT_EQ(pList->lstPaths[1], r.env.Docs() + "dava/songs/two.json");
}

TEST(DavaPage, BadScoresKeepTheOldData)
{
    PageRoot r;
    r.Open(davatest::Score(Quarters(4)));
    ASSERT_EQ(r.image->Bars().size(), 4u);
    CViewDavaItem* pFirst = r.image->Bars()[0];
    // Unparsable: failed, no data node, the bars stay and still draw.
    guikit::WriteOwn(r.env.Docs() + "dava/bad.json", "score: not JSON");
    EXPECT_EQ(r.page->OpenScore((r.env.Docs() + "dava/bad.json").c_str(), 0, 0), (int32_t)BV_ERR_FAILED);
    EXPECT_EQ(r.page->m_pData, nullptr);
    EXPECT_EQ(r.image->Bars()[0], pFirst);
    EXPECT_FALSE(r.DrawFrame().empty());
    EXPECT_EQ(r.page->OpenScore((r.env.Docs() + "dava/none.json").c_str(), 0, 0), (int32_t)BV_ERR_FAILED);
    // No "data": no bars, no crash.
    r.Open(R"({"format":{"bpm":90,"beatBar":3,"beatNote":4}})");
    EXPECT_TRUE(r.image->Bars().empty());
    r.DrawFrame();
    EXPECT_EQ(r.image->BuildBars(), (int32_t)BV_ERR_NOTHANDLED);
}

TEST(DavaPage, ScoresUpToTheBarLimitOpenAndLeaveWholly)
{
    PageRoot r;
    const size_t nViews = r.inst->m_setViews.size();
    const int32_t nMax = CDavaMidiConvert::kMaxBars;
    r.Open(davatest::Score(Quarters(nMax)));
    ASSERT_EQ(r.image->Bars().size(), size_t(nMax));
    EXPECT_EQ(r.image->Bars().back()->m_nBarNumber, nMax);
    EXPECT_EQ(r.image->GetChildCount(), nMax);
    EXPECT_GE(r.inst->m_setViews.size(), nViews + size_t(nMax));
    EXPECT_FALSE(r.DrawFrame().empty());
    // Leaving the page lets go of every bar, each leaving the registry.
    r.page->SetVisible(0);
    EXPECT_TRUE(r.image->Bars().empty());
    EXPECT_EQ(r.image->GetChildCount(), 0);
    EXPECT_EQ(r.inst->m_setViews.size(), nViews);

    // One bar more is refused whole, with a line that says why; the page stays usable.
    guikit::LogCapture log;
    r.page->SetVisible(1);
    r.Open(davatest::Score(Quarters(nMax + 1)));
    EXPECT_TRUE(r.image->Bars().empty());
    EXPECT_EQ(r.inst->m_setViews.size(), nViews);
    EXPECT_TRUE(log.Has("A score of " + std::to_string(nMax + 1) + " bars is refused: more than " +
                        std::to_string(nMax) + ".")) << log.All();
    r.DrawFrame();
    r.Open(davatest::Score(Quarters(3)));
    EXPECT_EQ(r.image->Bars().size(), 3u);
}

TEST(DavaPage, OpensAMidiFileAsAConvertedScore)
{
    PageRoot r;
    smf::Track t;
    t.Tempo(0, 500000).TimeSig(0, 4, 2);
    for (int i = 0; i < 8; ++i)
        t.On(0, 0, 60, 100).Off(480, 0, 60);
    t.End();
    std::vector<uint8_t> bytes = smf::File(480, {t});
    std::string strPath = r.env.Home() + "/song.mid";
    testkit::WriteFile(strPath, std::string(bytes.begin(), bytes.end()));
    r.page->SetVisible(0);
    r.page->RequestScore(strPath);
    r.page->onTick(0, 0);
    EXPECT_EQ(r.page->GetVisible(), 1);
    EXPECT_EQ(r.image->Bars().size(), 2u);
    EXPECT_EQ(r.image->Bars()[0]->m_bar.m_lstNote[0].strKey, "B4");
}

TEST(DavaPage, SeekAllLandsBehindABarStart)
{
    PageRoot r;
    r.page->m_lstBarStart = {0, 2000, 4000, 12000};
    r.page->SeekAll(10000, 0);
    EXPECT_EQ(r.page->GetClock()->GetTime(), 4002);
    r.page->SeekAll(12000, 0);
    EXPECT_EQ(r.page->GetClock()->GetTime(), 12002);
    r.page->m_lstBarStart = {500};
    r.page->SeekAll(100, 0);
    EXPECT_EQ(r.page->GetClock()->GetTime(), 100) << "before the first bar the time stays";
}

TEST(DavaPage, ZoomInsideAndOutsideItsRange)
{
    PageRoot r;
    r.page->m_fNoteSize = 12.0f;
    EXPECT_EQ(r.page->SetZoom(2.0f), 0);
    EXPECT_FLOAT_EQ(r.page->m_fNoteSize, 24.0f);
    EXPECT_EQ(r.page->SetZoom(3.0f), (int32_t)BV_ERR_FAILED);
    EXPECT_EQ(r.page->SetZoom(0.4f), (int32_t)BV_ERR_FAILED);
    EXPECT_FLOAT_EQ(r.page->m_fZoom, 2.0f);
    // On a score: twice the zoom halves the bars per row.
    r.Open(davatest::Score(Quarters(8)));
    r.page->SetZoom(1.0f);
    size_t nRows1 = r.image->m_lstRows.size();
    r.page->SetZoom(2.0f);
    EXPECT_EQ(r.image->m_lstRows.size(), nRows1 * 2);
    EXPECT_EQ(r.image->m_nBarsFirstRow, 2);
}

TEST(DavaPage, MergedRepeatsKeepEveryBarStart)
{
    PageRoot r;
    auto bars = Quarters(4);
    bars[1] = bars[0];  // bars 1 and 2 identical
    r.page->onCommand(nullptr, "BVID_CHK_REPEAT", 1, nullptr, nullptr);
    r.Open(davatest::Score(bars));
    ASSERT_EQ(r.image->Bars().size(), 3u);
    CViewDavaItem* p = r.image->Bars()[0];
    EXPECT_EQ(p->m_bar.m_nRepeat, 2);
    EXPECT_EQ(p->GetRepeatEnd(), 4000);
    EXPECT_EQ(r.page->m_lstBarStart, (std::vector<int32_t>{0, 2000, 4000, 6000}));
    EXPECT_EQ(r.image->Bars()[1]->m_nBarNumber, 3);
    // Off again: four views.
    r.page->onCommand(nullptr, "BVID_CHK_REPEAT", 0, nullptr, nullptr);
    EXPECT_EQ(r.image->Bars().size(), 4u);
}

TEST(DavaPage, TapsSeekAndTwoTapsSetALoop)
{
    PageRoot r;
    // The bars alone, without opening: the clock was never set.
    CDornJson doc;
    std::string strScore = davatest::Score(Quarters(8));
    doc.Parse(strScore.c_str(), (int)strScore.size());
    r.page->m_pData = doc.GetRoot();
    r.page->UpdateTiming();
    r.image->SetJsonData(doc.GetRoot());
    CBaseClock* pClock = r.page->GetClock();
    CViewDavaItem* p3 = r.image->Bars()[2];
    int32_t x = p3->m_rcView.left + 20, y = p3->m_rcView.top + 20;
    r.Click(x, y);
    EXPECT_EQ(pClock->GetTime(), 0);
    // After opening the clock stands at 1 ms and a tap seeks into the tapped bar.
    r.Open(strScore);
    EXPECT_EQ(pClock->GetTime(), 1);
    p3 = r.image->Bars()[2];
    r.Click(x, y);
    EXPECT_EQ(pClock->GetTime(), 4002);
    // A-B: bar 6 then bar 2 gives 2 to 6, seeks to bar 2 and loops.
    r.image->m_bSelectAB = true;
    CViewDavaItem* p6 = r.image->Bars()[5];
    CViewDavaItem* p2 = r.image->Bars()[1];
    r.Click(p6->m_rcView.left + 20, p6->m_rcView.top + 20);
    r.Click(p2->m_rcView.left + 20, p2->m_rcView.top + 20);
    EXPECT_EQ(r.page->m_nLoopStart, 2);
    EXPECT_EQ(r.page->m_nLoopEnd, 6);
    EXPECT_EQ(r.page->m_nLoopEndTime, 12000);
    EXPECT_EQ(pClock->GetTime(), 2002);
    EXPECT_EQ(r.page->m_aFlag[kFlagLoop], 1);
    EXPECT_FALSE(r.image->m_bSelectAB);
    // The range's bars draw their background.
    auto lst = r.DrawFrame();
    EXPECT_GE(guikit::Count(lst, "fill 0.15,0.15,0.00"), 5);
}

TEST(DavaPage, LyricsRegroupedAndDistributed)
{
    PageRoot r;
    // At 120 bpm a quarter is 500 ms: beg 0 lands on tick 120, 2500 ms on 2400 (bar 2).
    guikit::WriteOwn(r.env.Docs() + "dava/s.lyric.json",
                     R"({"words":[{"text":"a","beg":0,"end":400},{"text":"b","beg":2500,"end":2900},)"
                     R"({"text":"c","beg":3000,"end":3400,"tick":2147483648},{"text":"x","end":1}]})");
    r.Open(davatest::Score(Quarters(4), 4, 4, 120.0, R"(,"lyric":[{"file":"s.lyric.json"}])"));
    ASSERT_EQ(r.image->Bars().size(), 4u);
    const auto& w1 = r.image->Bars()[0]->m_lstWords;
    ASSERT_EQ(w1.size(), 1u);
    EXPECT_EQ(w1[0].strText, "a");
    EXPECT_EQ(w1[0].nTick, 120);
    ASSERT_EQ(r.image->Bars()[1]->m_lstWords.size(), 1u);
    EXPECT_EQ(r.image->Bars()[1]->m_lstWords[0].nTick, 2400);
    // A tick far past the score joins the last bar (and opens no bars beyond it).
    ASSERT_EQ(r.image->Bars()[3]->m_lstWords.size(), 1u);
    EXPECT_EQ(r.image->Bars()[3]->m_lstWords[0].strText, "c");
    // The local file is rewritten into its grouped form.
    std::string strText = guikit::ReadOwn(r.env.Docs() + "dava/s.lyric.json");
    EXPECT_NE(strText.find("\"bar_4\""), std::string::npos);
    EXPECT_EQ(strText.find("\"bar_5\""), std::string::npos);
    // Drawn in the lyric colour while the lyric flag is on.
    auto lst = r.DrawFrame();
    bool bSeen = false;
    for (const auto& s : lst)
        bSeen = bSeen || s.rfind("text a ", 0) == 0;
    EXPECT_TRUE(bSeen);
}

TEST(DavaPage, RemoteLyricIsNeverWritten)
{
    testkit::LoopbackServer srv;
    std::string strLyric = R"({"words":[{"text":"w","beg":0,"end":100}]})";
    srv.Http().Get("/dava/l.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(strLyric, "application/json");
    });
    ASSERT_TRUE(srv.Start());
    PageRoot r;
    r.Open(davatest::Score(Quarters(2), 4, 4, 120.0, R"(,"lyric":[{"file":")" + srv.Url("/dava/l.json") + "\"}]"));
    ASSERT_EQ(r.image->Bars()[0]->m_lstWords.size(), 1u);
    EXPECT_EQ(r.image->m_strLyricPath, srv.Url("/dava/l.json"));
    // The site's copy is untouched and nothing appeared locally.
    EXPECT_FALSE(testkit::Run("test -e '" + r.env.Docs() + "dava/l.json'") == 0);
}

TEST(DavaSetting, SyncOffsetStepsAndBounds)
{
    PageRoot r;
    auto* pSet = new CViewDavaSetting(r.inst, r.page);
    r.Add(pSet, R"({"viewZellSetting":{"viewRect":"100,100,400,300",)"
                R"("viewBttnSyncDel":{"viewRect":"8,8,24,24"},"viewBttnSyncAdd":{"viewRect":"40,8,24,24"}}})");
    CBaseClock* pClock = r.page->GetClock();
    pSet->onCommand(nullptr, "viewBttnSyncDel", 0, nullptr, nullptr);
    EXPECT_EQ(pClock->GetOffset(), 0);
    pClock->SetOffset(-998);
    pSet->onCommand(nullptr, "viewBttnSyncAdd", 0, nullptr, nullptr);
    EXPECT_EQ(pClock->GetOffset(), -1000);
    pSet->onCommand(nullptr, "viewBttnSyncAdd", 0, nullptr, nullptr);
    EXPECT_EQ(pClock->GetOffset(), -1000);
    pSet->onCommand(nullptr, "viewBttnSyncDel", 0, nullptr, nullptr);
    EXPECT_EQ(pClock->GetOffset(), -995);
    // The notation runs the offset behind the running clock (time frozen by the tick source).
    static int64_t s_nNow = 100000;
    SetTickSource([] { return s_nNow; });
    pClock->SetOffset(0);
    pClock->Sync(5000);
    pClock->Resume();
    int64_t nAt = pClock->GetTime();
    pSet->onCommand(nullptr, "viewBttnSyncAdd", 0, nullptr, nullptr);
    EXPECT_EQ(pClock->GetTime(), nAt - 5);
    pClock->Pause();
    SetTickSource(nullptr);
}

TEST(DavaSetting, BarButtonsPickARange)
{
    PageRoot r;
    r.Open(davatest::Score(Quarters(8)));
    auto* pSet = new CViewDavaSetting(r.inst, r.page);
    r.Add(pSet, R"({"viewZellSetting":{"viewRect":"100,100,400,300"}})");
    pSet->BuildBarButtons();
    ASSERT_EQ(pSet->m_lstBarBttn.size(), 8u);
    EXPECT_EQ(pSet->m_lstBarBttn[0]->m_strText, "1");
    auto Press = [&](int n) { pSet->onCommand(pSet->m_lstBarBttn[n - 1], "x", 0, nullptr, nullptr); };
    Press(5);
    Press(2);
    EXPECT_EQ(r.page->m_nLoopStart, 2);
    EXPECT_EQ(r.page->m_nLoopEnd, 5);
    EXPECT_EQ(r.page->m_nLoopEndTime, 10000);
    EXPECT_EQ(r.page->GetClock()->GetTime(), 2002);
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(pSet->m_lstBarBttn[n - 1]->m_bSelected != 0, n >= 2 && n <= 5) << n;
    Press(7);
    EXPECT_EQ(r.page->m_nLoopStart, -1);
    EXPECT_EQ(pSet->m_lstBarBttn[6]->m_bSelected, 1);
    EXPECT_EQ(pSet->m_lstBarBttn[4]->m_bSelected, 0);
    // The same bar twice: a one-bar range; the last bar ends a bar length later.
    Press(7);
    EXPECT_EQ(r.page->m_nLoopStart, 7);
    EXPECT_EQ(r.page->m_nLoopEnd, 7);
    EXPECT_EQ(r.page->m_nLoopEndTime, 14000);
    Press(8);
    EXPECT_EQ(r.page->m_nLoopStart, 7);
    EXPECT_EQ(r.page->m_nLoopEnd, 8);
    EXPECT_EQ(r.page->m_nLoopEndTime, 16000);
    // Note pictures and colours go to the page.
    pSet->onCommand(nullptr, "viewBttnColorNote", 0, nullptr, nullptr);
    EXPECT_EQ(r.page->m_aFlag[kFlagColorNote], 1);
    pSet->onCommand(nullptr, "viewBttnSmallText", 0, nullptr, nullptr);
    EXPECT_EQ(r.page->m_aFlag[kFlagSmallNote], 1);
    pSet->onCommand(nullptr, "viewCheckShowBegin", 0, nullptr, nullptr);
    EXPECT_EQ(r.page->m_aFlag[kFlagShowBegin], 0);
}

namespace {

// The mixer, pane and animation as the page sees them, recording calls.
class FakeParts : public CViewDavaBase, public IDavaMixer, public IDavaPane, public IDavaAnimation
{
public:
    using CViewDavaBase::CViewDavaBase;
    int32_t SetJsonData(CJsonNode* p) override
    {
        m_lstCalls.push_back(p != nullptr ? "data" : "nodata");
        return 0;
    }
    int32_t Seek(int64_t n) override
    {
        m_lstCalls.push_back("seek " + std::to_string(n));
        return m_bTracks ? 0 : (int32_t)BV_ERR_NOTHANDLED;
    }
    int32_t Play() override { m_lstCalls.push_back("play"); return 0; }
    int32_t Pause() override { return 0; }
    bool TracksEnded() override { return m_bEnded; }
    int32_t PendingDownloads() override { return m_nDownloads; }
    int32_t Leave() override { m_lstCalls.push_back("leave"); return 0; }
    bool FollowFlag() override { return false; }
    void SetFavourite(bool b) override { m_lstCalls.push_back(b ? "fav" : "nofav"); }
    void ShowPlayControls() override { m_lstCalls.push_back("controls"); }
    int32_t Relayout() override { return 0; }

    std::vector<std::string> m_lstCalls;
    bool m_bTracks = false, m_bEnded = false;
    int32_t m_nDownloads = 0;
};

FakeParts* g_pAudio = nullptr;
FakeParts* g_pPane = nullptr;

// A page whose mixer and pane are the fakes above.
struct PartsRoot : PageRoot
{
    PartsRoot() : PageRoot(0, 0)
    {
        CViewDavaMain::RegisterChild(CViewDavaMain::kAudioName, [](CViewInst* p) -> CViewBase* {
            return g_pAudio = new FakeParts(p);
        });
        CViewDavaMain::RegisterChild(CViewDavaMain::kPaneName, [](CViewInst* p) -> CViewBase* {
            return g_pPane = new FakeParts(p);
        });
        Make(800, 600, R"(,"viewDavaAudio":{"viewRect":"0,0,10,10"},"viewDavaPane":{"viewRect":"0,0,10,10"})");
        CViewDavaMain::RegisterChild(CViewDavaMain::kAudioName, nullptr);
        CViewDavaMain::RegisterChild(CViewDavaMain::kPaneName, nullptr);
    }
};

}  // namespace

TEST(DavaPage, EndOfPlaybackRestartsOrReturnsToTheLoop)
{
    PartsRoot r;
    ASSERT_NE(r.page->Mixer(), nullptr);
    r.Open(davatest::Score(Quarters(4)));
    EXPECT_EQ(g_pAudio->m_lstCalls.back(), "data");
    CBaseClock* pClock = r.page->GetClock();
    // The end without a loop: back to the first bar, the play controls shown.
    pClock->Sync(8000);
    g_pAudio->m_bEnded = true;
    r.page->onTick(0, 0);
    EXPECT_EQ(pClock->GetTime(), 2);
    EXPECT_EQ(g_pPane->m_lstCalls.back(), "controls");
    // With loop playback on it plays again from the first bar.
    r.page->m_aFlag[kFlagLoop] = 1;
    pClock->Sync(8000);
    r.page->onTick(0, 0);
    EXPECT_TRUE(r.page->IsPlaying());
    r.page->PauseAll(0, 0, nullptr);
    // With an A-B loop it jumps back to the A bar, loop playback on or not.
    r.page->m_aFlag[kFlagLoop] = 0;
    r.page->m_nLoopStart = 3;
    r.page->m_nLoopEnd = 4;
    pClock->Sync(8000);
    r.page->onTick(0, 0);
    EXPECT_EQ(pClock->GetTime(), 4002);
    // Playing, it goes back once the clock has reached the loop's end, not when the mixer
    // has mixed that far: the last beat is still to be heard.
    static int64_t s_nNow = 300000;
    SetTickSource([] { return s_nNow; });
    r.page->m_nLoopEndTime = 8000;
    pClock->Sync(7700);
    pClock->Resume();
    r.page->onTick(0, 0);
    EXPECT_EQ(pClock->GetTime(), 7700) << "the end bar still plays";
    s_nNow += 300;
    r.page->onTick(0, 0);
    EXPECT_EQ(pClock->GetTime(), 4002);
    r.page->PauseAll(0, 0, nullptr);
    SetTickSource(nullptr);
    // While tracks download the page takes no input; Back leaves through the pane.
    g_pAudio->m_nDownloads = 1;
    pClock->Sync(5000);
    g_pAudio->m_bEnded = false;
    r.Click(100, 30);
    EXPECT_EQ(pClock->GetTime(), 5000);
    EXPECT_EQ(r.page->onKeyUp(BV_VK_BACK, 0), (int32_t)BV_OK);
    EXPECT_EQ(g_pPane->m_lstCalls.back(), "leave");
    EXPECT_EQ(r.page->onKeyUp(BV_VK_LEFT, 0), (int32_t)BV_ERR_NOTHANDLED);
    // A hidden page lets go of its bars.
    r.page->SetVisible(0);
    EXPECT_TRUE(r.image->Bars().empty());
    EXPECT_EQ(g_pAudio->m_lstCalls.back(), "nodata");
}

TEST(DavaPage, OpensTheLocalCopyElseTheSite)
{
    testkit::LoopbackServer srv;
    std::string strRemote = davatest::Score(Quarters(3));
    srv.Http().Get(R"(/res/dava/(\w+)\.json)", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(strRemote, "application/json");
    });
    ASSERT_TRUE(srv.Start());
    PageRoot r;
    // No local copy: the site's score, and the folder base is the site's "dava/".
    r.page->RequestScore(srv.Url("/res/dava/a.json"));
    r.page->onTick(0, 0);
    EXPECT_EQ(r.image->Bars().size(), 3u);
    EXPECT_EQ(r.page->m_strFolderBase, srv.Url("/res/dava/"));
    // A local copy below the documents folder wins, and the base is the local "dava/".
    testkit::Run("mkdir -p '" + r.env.Docs() + "dava'");
    guikit::WriteOwn(r.env.Docs() + "dava/a.json", davatest::Score(Quarters(5)));
    r.page->RequestScore(srv.Url("/res/dava/a.json"));
    r.page->onTick(0, 0);
    EXPECT_EQ(r.image->Bars().size(), 5u);
    EXPECT_EQ(r.page->m_strFolderBase, r.env.Docs() + "dava/");
}

TEST(DavaPage, DemoScoresOpenFromTheSite)
{
    testkit::LoopbackServer srv;
    ASSERT_TRUE(srv.Http().set_mount_point("/dav", testkit::SourceDir() + "/resources/site/dav"));
    ASSERT_TRUE(srv.Start());
    struct Case
    {
        const char* name;
        size_t bars;
        int32_t barLength;
    } cases[] = {{"demo-tune.json", 9, 2500}, {"demo-six-eight.json", 8, 1500}, {"demo-scale.json", 4, 0},
                 {"demo-canon.json", 9, 3332},  {"demo-rock-beat.json", 8, 2400}};
    PageRoot r;
    for (const Case& c : cases) {
        r.page->RequestScore(srv.Url(std::string("/dav/dava/") + c.name));
        r.page->onTick(0, 0);
        EXPECT_EQ(r.image->Bars().size(), c.bars) << c.name;
        // The MIDI conversion writes no signature into format: no bar length, as for any such score.
        EXPECT_EQ(r.page->m_nBarLength, c.barLength) << c.name;
        EXPECT_FALSE(r.DrawFrame().empty()) << c.name;
        // Drum scores: every key is one the hand animation has a place for.
        for (CViewDavaItem* pBar : r.image->Bars())
            for (const DavaNote& n : pBar->m_bar.m_lstNote)
                EXPECT_TRUE(!n.strKey.empty() && std::string("0BSTt").find(n.strKey[0]) != std::string::npos)
                    << c.name << " bar " << pBar->m_nBarNumber << ": " << n.strKey;
    }
    // The tune's lyric came from the site and reached its bars.
    r.page->RequestScore(srv.Url("/dav/dava/demo-tune.json"));
    r.page->onTick(0, 0);
    EXPECT_EQ(r.image->Bars()[1]->m_lstWords.size(), 4u);
    // Canon in D has a score of its own, without the tune's lyric.
    r.page->RequestScore(srv.Url("/dav/dava/demo-canon.json"));
    r.page->onTick(0, 0);
    for (CViewDavaItem* pBar : r.image->Bars())
        EXPECT_TRUE(pBar->m_lstWords.empty()) << "canon bar " << pBar->m_nBarNumber;
    // The rock beat's eighths are played hand to hand, not all with the right.
    r.page->RequestScore(srv.Url("/dav/dava/demo-rock-beat.json"));
    r.page->onTick(0, 0);
    size_t nLeft = 0, nRight = 0;
    for (CViewDavaItem* pBar : r.image->Bars())
        for (const DavaNote& n : pBar->m_bar.m_lstNote)
            ++(n.bLeft ? nLeft : nRight);
    EXPECT_EQ(nLeft, nRight) << "left " << nLeft << ", right " << nRight;
    EXPECT_GT(nLeft, 0u);
}

// The demo catalogue's rows each name a score of their own, whose tempo, time and bars
// are the ones the row shows: a favourite or a history entry then stands for one tile.
TEST(DavaPage, DemoCatalogueRowsMatchTheirScores)
{
    olvar::site::Site site;
    olvar::site::SiteOptions o;
    o.demo = true;
    ASSERT_GT(site.Start(o), 0) << site.Error();
    httplib::Client cli("127.0.0.1", site.Port());
    auto res = cli.Get("/dbfind.php?table=dava_list&field=file,name,bpm,beat,bars");
    ASSERT_TRUE(res);
    const nlohmann::json rows = nlohmann::json::parse(res->body);
    ASSERT_GE(rows.size(), 8u);
    testkit::LoopbackServer srv;
    ASSERT_TRUE(srv.Http().set_mount_point("/dav", testkit::SourceDir() + "/resources/site/dav"));
    ASSERT_TRUE(srv.Start());
    auto text = [](const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
    std::set<std::string> files;
    PageRoot r;
    for (const nlohmann::json& row : rows) {
        const std::string strFile = text(row["file"]);
        SCOPED_TRACE(text(row["name"]) + " " + strFile);
        EXPECT_TRUE(files.insert(strFile).second) << "another row has the same score";
        r.page->RequestScore(srv.Url("/dav/dava/" + strFile));
        r.page->onTick(0, 0);
        ASSERT_FALSE(r.image->Bars().empty());
        if (r.page->m_nBarLength == 0)
            continue;  // a MIDI file's score has no time signature of its own
        EXPECT_EQ(std::lround(r.page->m_fTempo), std::stol(text(row["bpm"])));
        EXPECT_EQ(std::to_string(r.page->m_nBeatBar) + "/" + std::to_string(r.page->m_nBeatNote), text(row["beat"]));
        EXPECT_EQ(r.image->Bars().size(), size_t(std::stol(text(row["bars"]))));
    }
}

namespace {

int64_t g_nTick = 50000;
int64_t TestTicks() { return g_nTick; }

}  // namespace

TEST(DavaImage, DragFlingsAndWheelScrolls)
{
    PageRoot r(800, 300);
    r.Open(davatest::Score(Quarters(16)));
    ASSERT_GT(r.image->ContentHeight(), 300);
    SetTickSource(&TestTicks);
    r.Mouse(BV_MOUSE_LDOWN, 400, 250);
    for (int y = 210; y >= 90; y -= 40) {
        g_nTick += 10;
        r.Mouse(BV_MOUSE_MOVE, 400, y);
    }
    int32_t nDragged = r.image->m_nScrollY;
    EXPECT_EQ(nDragged, 160);
    r.Mouse(BV_MOUSE_LUP, 400, 90);
    EXPECT_TRUE(r.image->m_bFling);
    for (int i = 0; i < 200 && r.image->m_bFling; ++i)
        r.image->onTick(0, 0);
    SetTickSource(nullptr);
    EXPECT_FALSE(r.image->m_bFling);
    EXPECT_GT(r.image->m_nScrollY, nDragged);
    EXPECT_LE(r.image->m_nScrollY, r.image->ContentHeight() - 300);
    // The wheel: towards the end, back to 0, clamped.
    r.image->m_nScrollY = 0;
    EXPECT_EQ(r.image->onMouseWheel(400, 100, -1, true), (int32_t)BV_OK);
    EXPECT_EQ(r.image->m_nScrollY, r.image->m_nWheelStep);
    r.image->onMouseWheel(400, 100, 1, true);
    r.image->onMouseWheel(400, 100, 1, true);
    EXPECT_EQ(r.image->m_nScrollY, 0);
    auto lst = r.DrawFrame();
    EXPECT_EQ(guikit::Count(lst, "icon ViewDava_Up"), 0);
}

TEST(DavaImage, KeysMoveAmongTheBars)
{
    PageRoot r(800, 250);
    r.Open(davatest::Score(Quarters(10)));
    r.inst->m_nInputMode = 10;
    const auto& bars = r.image->Bars();
    r.inst->SetFocusView(bars[0]);
    EXPECT_EQ(r.image->onKeyUp(BV_VK_LEFT, 0), (int32_t)BV_ERR_NOTHANDLED) << "the first bar of a row";
    EXPECT_EQ(r.image->onKeyUp(BV_VK_UP, 0), (int32_t)BV_ERR_NOTHANDLED) << "the first row";
    EXPECT_EQ(r.image->onKeyUp(BV_VK_RIGHT, 0), (int32_t)BV_OK);
    EXPECT_EQ(r.inst->m_pFocusView, bars[1]);
    EXPECT_EQ(r.image->onKeyUp(BV_VK_DOWN, 0), (int32_t)BV_OK);
    EXPECT_EQ(r.inst->m_pFocusView, bars[5]);
    EXPECT_EQ(bars[5]->m_bSelected, 1);
    EXPECT_EQ(bars[1]->m_bSelected, 0);
    EXPECT_EQ(r.image->onKeyUp(BV_VK_DOWN, 0), (int32_t)BV_OK);
    EXPECT_EQ(r.inst->m_pFocusView, bars[9]) << "the next row's last bar";
    EXPECT_GT(r.image->m_nScrollY, 0) << "the new bar was below the view";
    EXPECT_EQ(r.image->onKeyUp(BV_VK_DOWN, 0), (int32_t)BV_ERR_NOTHANDLED);
    r.inst->m_nInputMode = 1;
}

TEST(DavaPage, NoteOptionsKeptInTheState)
{
    PageRoot r;
    r.page->m_aFlag[kFlagSmallNote] = 1;
    r.page->m_aFlag[kFlagColorNote] = 0;
    CDornJson doc;
    doc.Parse("{}", 2);
    r.page->SaveState(&doc, doc.GetRoot());
    std::string strText = doc.Serialize(nullptr, nullptr, false);
    EXPECT_NE(strText.find(R"("viewQuquMain":{"smallNote":"1","colorNote":"0"})"), std::string::npos) << strText;
    PageRoot r2;
    r2.page->LoadState(&doc, doc.GetRoot());
    EXPECT_EQ(r2.page->m_aFlag[kFlagSmallNote], 1);
    EXPECT_EQ(r2.page->m_aFlag[kFlagColorNote], 0);
}

TEST(DavaPage, CountInBarShowsItsNumbers)
{
    PageRoot r;
    auto bars = Quarters(3);
    bars[0] = davatest::Run("03", 480, 4);
    r.Open(davatest::Score(bars));
    auto lst = r.DrawFrame();
    EXPECT_TRUE(r.image->Bars()[0]->m_bBeginMarker);
    EXPECT_FALSE(r.image->Bars()[1]->m_bBeginMarker);
    // The first beat plays (the clock stands at 1 ms): its picture is enlarged.
    for (const char* sz : {"svg ViewDava_Count1 20x27", "svg ViewDava_Count2 16x22", "svg ViewDava_Count4 16x22"})
        EXPECT_EQ(guikit::Count(lst, sz), 1) << sz;
    // The textures are made once and shared: the next frame renders no picture again.
    lst = r.DrawFrame();
    EXPECT_EQ(guikit::Count(lst, "svg "), 0);
}
