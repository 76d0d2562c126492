// One bar of notation through the recording canvas: hands, tuplet groups,
// duration marks, the count-in numbers and the playing note's colour.
#include <gtest/gtest.h>

#include "foundation/CDornJson.h"
#include "score/page/CViewDavaItemModel.h"
#include "score/page/CViewDavaItemPaint.h"
#include "tests/score/DavaPageKit.h"

#include <algorithm>

using davatest::N;
using davatest::RecCanvas;

namespace {

struct Bar
{
    CDornJson doc;
    CDavaBarModel model;
    RecCanvas canvas;
    DavaPaintEnv env;
    std::vector<DavaCursorSeg> cursor;

    explicit Bar(const std::vector<N>& notes, int32_t nBeatBar = 4, int32_t nBeatNote = 4, int nBar = 1)
    {
        std::vector<std::vector<N>> bars(nBar);
        bars.back() = notes;
        std::string s = davatest::Score(bars, nBeatBar, nBeatNote);
        doc.Parse(s.c_str(), (int)s.size());
        CJsonNode* pData = doc.GetRoot()->FindNode("data");
        model.Parse(pData->Children().back(), doc.GetRoot());
        env.rcBar = BVRect{0, 0, 400, 100};
        env.fNoteSize = 12.0f;
        env.fnPicture = [](const std::string&, int32_t, int32_t) { return 7u; };
    }
    std::vector<std::string> Draw()
    {
        canvas.Take();
        davapaint::DrawBar(model, env, cursor, canvas);
        return canvas.m_lstCalls;
    }
    // The hand labels in drawing order.
    std::vector<std::string> Hands()
    {
        Draw();
        std::vector<std::string> lst{"L", "R"};
        return canvas.Texts(&lst);
    }
    int Count(const std::string& s)
    {
        auto t = canvas.Texts();
        return (int)std::count(t.begin(), t.end(), s);
    }
};

}  // namespace

TEST(DavaBar, HandsByPositionInTheBeat)
{
    // Sixteenths alternate right and left; a bar of them forms no group.
    Bar b16(davatest::Run("B4", 120, 16));
    EXPECT_TRUE(b16.model.m_mapGroup.empty());
    std::vector<std::string> lst = b16.Hands();
    ASSERT_EQ(lst.size(), 16u);
    for (size_t i = 0; i < lst.size(); ++i)
        EXPECT_EQ(lst[i], i % 2 == 0 ? "R" : "L") << i;
    // The hands are written back into the document.
    EXPECT_EQ(b16.doc.Serialize(nullptr, nullptr, false) == nullptr, false);
    EXPECT_NE(std::string(b16.doc.Serialize(nullptr, nullptr, false)).find("\"handPos\":\"left\""), std::string::npos);

    // Three eighths in 3/8: right, right, left.
    Bar b38(davatest::Run("B4", 240, 3), 3, 8);
    EXPECT_EQ(b38.Hands(), (std::vector<std::string>{"R", "R", "L"}));

    // Quarters on the beat are right; eighths off the beat left; a given hand is kept.
    Bar bq({{"B4", 0, 480}, {"T4", 480, 240}, {"S4", 720, 240}, {"B4", 960, 960}});
    EXPECT_EQ(bq.Hands(), (std::vector<std::string>{"R", "R", "L", "R"}));
}

TEST(DavaBar, TupletGroupsShowTheirSize)
{
    // Three notes of 160 ticks: a group "3"; six of 80 in one beat: a group "6".
    std::vector<N> notes = davatest::Run("B4", 160, 3);
    for (int i = 0; i < 6; ++i)
        notes.push_back({"T4", 480 + i * 80, 80});
    notes.push_back({"S4", 960, 960});
    Bar b(notes);
    ASSERT_EQ(b.model.m_mapGroup.size(), 2u);
    b.Draw();
    EXPECT_EQ(b.Count("3"), 1);
    EXPECT_EQ(b.Count("6"), 1);
    // Group notes alternate hands from the right.
    EXPECT_FALSE(b.model.m_lstNote[0].bLeft);
    EXPECT_TRUE(b.model.m_lstNote[1].bLeft);
    EXPECT_FALSE(b.model.m_lstNote[2].bLeft);
    EXPECT_TRUE(b.model.m_lstNote[0].bInGroup && b.model.m_lstNote[8].bInGroup);
    EXPECT_FALSE(b.model.m_lstNote[9].bInGroup);
}

TEST(DavaBar, DashesAndDotsByDuration)
{
    struct Case
    {
        int32_t dur;
        int dashes;
        int dots;
    } cases[] = {{1440, 2, 0}, {960, 1, 0}, {720, 0, 1}, {480, 0, 0}, {360, 0, 1}};
    for (const Case& c : cases) {
        Bar b({{"B4", 0, c.dur}});
        std::vector<std::string> lst = b.Draw();
        int nDots = (int)std::count_if(lst.begin(), lst.end(), [](const std::string& s) { return s.rfind("dot", 0) == 0; });
        EXPECT_EQ(b.Count("-"), c.dashes) << c.dur;
        EXPECT_EQ(nDots, c.dots) << c.dur;
    }
}

TEST(DavaBar, PlayingNoteInTheHighlightColour)
{
    Bar b({{"B4", 0, 480}, {"T4", 480, 480}, {"S4", 960, 960}});
    b.env.clrHighlight = BVColor{1.0f, 0.0f, 1.0f, 1.0f};
    b.env.fnPicture = nullptr;  // key letters
    b.env.nTime = 600;          // the second quarter at 120 bpm: (500, 1000]
    b.Draw();
    std::vector<std::string> lst = b.canvas.m_lstCalls;
    auto Find = [&](const std::string& strPrefix) {
        return std::find_if(lst.begin(), lst.end(), [&](const std::string& s) { return s.rfind(strPrefix, 0) == 0; });
    };
    ASSERT_NE(Find("text T 24 1.00,0.00,1.00"), lst.end()) << "playing, grown by 8";
    EXPECT_NE(Find("text B 16 0.90,0.90,0.90"), lst.end());
    EXPECT_TRUE(b.model.m_lstNote[1].bHighlighted);
    EXPECT_FALSE(b.model.m_lstNote[0].bHighlighted);
    // With pictures and coloured notes on, the playing picture is tinted.
    b.env.fnPicture = [](const std::string&, int32_t, int32_t) { return 9u; };
    b.env.bColorNote = true;
    b.model.m_lstNote[1].strPicture = "pic";
    lst = b.Draw();
    EXPECT_NE(Find("tint 9 1.00,0.40,0.00"), lst.end());
}

TEST(DavaBar, CountInNumbersOnTheLastPass)
{
    Bar b(davatest::Run("03", 480, 4));
    b.env.bBeginMarker = true;
    std::vector<std::string> names;
    b.env.fnPicture = [&](const std::string& s, int32_t, int32_t) {
        names.push_back(s);
        return 5u;
    };
    b.Draw();
    EXPECT_EQ(names, (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_TRUE(b.model.IsRestPrefix(4, nullptr));
    // Merged repeats: only the last repetition counts in.
    b.model.m_nRepeat = 2;
    names.clear();
    b.env.nTime = 100;
    b.env.fnPicture = [&](const std::string& s, int32_t, int32_t) {
        names.push_back(s);
        return 5u;
    };
    b.model.m_lstNote[0].strPicture = "rest";
    b.Draw();
    EXPECT_EQ(names.front(), "rest");
}

TEST(DavaBar, MergedRepeatsCountDown)
{
    Bar b(davatest::Run("B4", 480, 4));
    b.model.m_nRepeat = 3;
    b.env.nBarNumber = 5;
    b.Draw();
    EXPECT_EQ(b.Count("X3"), 1) << "idle";
    b.env.bPaused = false;
    b.env.nTime = b.model.m_nStartTime + b.model.BarLength() + 10;  // second pass
    b.Draw();
    EXPECT_EQ(b.Count("6"), 1);
    EXPECT_EQ(b.Count("X2"), 1);
}

TEST(DavaBar, ZeroLengthBarAndTempo)
{
    // A bar with a tempo of 0 counts as 120; a bar of 0 beats has no length and folds nothing.
    CDornJson doc;
    const char* sz = R"({"format":{"bpm":0},"data":{"bar_1":{"bpm":0,"beatBar":0,"beatNote":4,"start":480,
        "notes":[{"textKey":"B4","tickPos":480,"tickDur":480}]}}})";
    doc.Parse(sz, (int)strlen(sz));
    CDavaBarModel m;
    m.Parse(doc.GetRoot()->FindNode("data")->Children()[0], doc.GetRoot());
    EXPECT_DOUBLE_EQ(m.m_fTempo, 120.0);
    EXPECT_EQ(m.m_nStartTime, 500);
    EXPECT_EQ(m.BarLength(), 0);
    m.m_nRepeat = 2;
    int32_t nRep = -1;
    EXPECT_EQ(m.LocalTime(300, &nRep), 300);
    EXPECT_EQ(nRep, 0);
    RecCanvas c;
    DavaPaintEnv env;
    env.rcBar = BVRect{0, 0, 100, 100};
    std::vector<DavaCursorSeg> cur;
    davapaint::DrawBar(m, env, cur, c);
    // Absurd beats and positions draw a bounded bar.
    CDornJson doc2;
    const char* sz2 = R"({"data":{"bar_1":{"bpm":1e-300,"beatBar":2147483647,"beatNote":4,"start":9000000000000000000,
        "notes":[{"textKey":"B4","tickPos":9000000000000000000,"tickDur":2147483647}]}}})";
    doc2.Parse(sz2, (int)strlen(sz2));
    CDavaBarModel m2;
    m2.Parse(doc2.GetRoot()->FindNode("data")->Children()[0], doc2.GetRoot());
    EXPECT_EQ(m2.m_nBeatBar, CDavaBarModel::kMaxBeatBar);
    cur.clear();
    env.bGuide = true;
    env.nTime = m2.m_nStartTime + 1;
    davapaint::DrawBar(m2, env, cur, c);
    davapaint::DrawGuideGrid(m2, env, c);
    EXPECT_LE(cur.size(), (size_t)CDavaBarModel::kMaxBeatBar);
}

namespace {

int64_t Mod(int64_t a, int64_t b) { return ((a % b) + b) % b; }

// The hand rule read note by note, as written: the beat is the last on-beat note at or
// before the note, its notes run until the first later note at or past the beat's end.
std::string RuleHand(const std::vector<N>& notes, size_t i, int32_t nBeatNote)
{
    int64_t nBeat = nBeatNote == 4 ? 480 : 720;
    int32_t m = nBeatNote == 4 ? 480 : 240, nLast = 0;
    size_t b = notes.size();
    for (size_t k = i + 1; k-- > 0;)
        if (Mod(notes[k].tick, nBeat) == 0) {
            b = k;
            break;
        }
    for (size_t k = b; k < notes.size(); ++k) {
        if (k > b && notes[k].tick >= notes[b].tick + nBeat)
            break;
        nLast = notes[k].dur;
        m = std::min(m, nLast);
    }
    int64_t t = notes[i].tick;
    if (nBeatNote != 4)
        return m >= 240 ? (Mod(t, 720) / 240 < 2 ? "right" : "left")
               : m >= 120 ? (Mod(t, 720) / 120 % 2 == 0 ? "right" : "left") : "";
    if (m >= 480)
        return "right";
    if (m >= 240)
        return Mod(t, 480) == 0 ? "right" : "left";
    if (m >= 120)
        return Mod(t, 480) / 120 % 2 == 0 ? "right" : "left";
    return nLast >= 60 ? (Mod(t, 480) / 60 % 2 == 0 ? "right" : "left") : "";
}

}  // namespace

TEST(DavaBar, HandsOfManyBarsFollowTheRuleNoteByNote)
{
    // Random bars of every shape the rule distinguishes: sorted and shuffled ticks, ticks
    // before the bar, runs on one tick, durations of every class and off the grid.
    const int32_t kDurs[] = {7, 30, 45, 60, 90, 120, 180, 240, 360, 480, 720, 960, 1920};
    uint32_t nSeed = 12345;
    auto next = [&](uint32_t n) {
        nSeed = nSeed * 1103515245u + 12345u;
        return (nSeed >> 8) % n;
    };
    int nCompared = 0;
    for (int nRound = 0; nRound < 400; ++nRound) {
        int32_t nBeatNote = next(3) == 0 ? 8 : 4;
        std::vector<N> notes;
        int64_t t = next(4) == 0 ? -480 : 0;
        size_t nCount = 1 + next(40);
        for (size_t k = 0; k < nCount; ++k) {
            int32_t d = kDurs[next(sizeof(kDurs) / sizeof(kDurs[0]))];
            notes.push_back({"S4", t, d});
            if (next(3) != 0)
                t += next(2) == 0 ? d : 60 * (int64_t)next(12);
        }
        if (next(4) == 0)
            for (size_t k = notes.size(); k > 1; --k)
                std::swap(notes[k - 1], notes[next((uint32_t)k)]);
        Bar bar(notes, 4, nBeatNote);
        CJsonNode* pNotes = bar.model.m_pBar->FindNode("notes");
        ASSERT_NE(pNotes, nullptr);
        std::vector<int32_t> lstDur;
        std::vector<int64_t> lstTick;
        for (const N& n : notes) {
            lstDur.push_back(n.dur);
            lstTick.push_back(n.tick);
        }
        // Notes outside a tuplet group take the rule's hand (a group alternates by itself).
        for (size_t i = 0; i < notes.size();) {
            size_t e = CDavaBarModel::GroupEnd(lstDur, lstTick, i, nBeatNote == 8 ? 720 : 480);
            if (e > i) {
                i = e;
                continue;
            }
            EXPECT_EQ(pNotes->Children()[i]->GetString("handPos"), RuleHand(notes, i, nBeatNote))
                << "round " << nRound << " note " << i;
            ++nCompared;
            ++i;
        }
    }
    EXPECT_GT(nCompared, 2000);
}

TEST(DavaBar, SixteenThousandNotesOnOneTick)
{
    // The attack bar (the fuzz corpus keeps a shorter one): thirty-seconds all on tick 0.
    std::vector<N> notes(16000, N{"S4", 0, 60});
    Bar bar(notes);
    ASSERT_EQ(bar.model.m_lstNote.size(), 16000u);
    CJsonNode* pNotes = bar.model.m_pBar->FindNode("notes");
    for (size_t i = 0; i < notes.size(); i += 997)
        EXPECT_EQ(pNotes->Children()[i]->GetString("handPos"), "right") << i;
}
