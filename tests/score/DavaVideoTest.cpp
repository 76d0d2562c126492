// The hand and face animation against a clock set by the test: hits, rests
// and moves of a hand, the picture switch on short gaps, face pictures by
// the note's age, a seek, and the mirrored right hand on the recorder.
#include "score/page/CViewDavaVideo.h"

#include "score/page/CViewDavaVideoArt.h"

#include "catalogue/IDavaPages.h"
#include "foundation/CBaseClock.h"
#include "foundation/CDornJson.h"
#include "tests/gui/WidgetKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

constexpr const char* kConfig = R"({"handPos":{"scale":0.4,
  "notePos":{"0":{"x":0.5,"y":0.1,"z":1},"B":{"x":0.2,"y":0.5,"z":1},"S":{"x":0.3,"y":0.3,"z":1.2},
             "T":{"x":0.4,"y":0.6,"z":1},"t":{"z":0.8}},
  "movePos":{"moveS20":{"m":{"x":0.35,"y":0.2,"z":0.9,"t":0.5}},
             "move02B":{"m":{"x":0.25,"y":0.3,"z":1,"t":0.5}},
             "moveS2B":{"m":{"x":0.25,"y":0.4,"z":1,"t":0.5}}}},
  "facePos":{"drum":{"x":0.5,"y":0.8,"z":1},"left":{"x":0.1,"y":0.9,"z":0.5},"right":{"x":0.9,"y":0.9,"z":0.5}}})";

struct TestClock : CBaseClock
{
    int64_t GetTime() override { return llNow; }
    bool IsRunning() override { return bRunning; }
    int64_t llNow = 0;
    bool bRunning = false;
};

struct Page : IDavaVideoPage, IDavaScorePage
{
    bool ShowsAnimation() override { return bShow; }
    int32_t GetHandPreview() override { return nPreview; }
    CJsonNode* GetConfig() override { return pConfig; }
    int32_t OpenScore(const char*, int32_t, int64_t) override { return 0; }
    int32_t PlayAll() override { return ++nPlays, 0; }
    int32_t SeekAll(int64_t, int32_t) override { return 0; }
    int32_t PauseAll(int32_t, int64_t, void*) override { return ++nPauses, 0; }
    bool IsPlaying() override { return false; }
    CBaseClock* GetClock() override { return nullptr; }
    bool bShow = true;
    int32_t nPreview = 0;
    CJsonNode* pConfig = nullptr;
    int nPlays = 0, nPauses = 0;
};

// Keeps what each DrawPicture was asked to show.
struct RecVideo : CViewDavaVideo
{
    using CViewDavaVideo::CViewDavaVideo;
    struct Pic
    {
        Pos pos;
        uint32_t nTexture;
        bool bLeft;
        float fScale;
    };
    int32_t DrawPicture(const Pos& pos, uint32_t nTexture, bool bLeft, float fScale) override
    {
        lstPics.push_back({pos, nTexture, bLeft, fScale});
        return CViewDavaVideo::DrawPicture(pos, nTexture, bLeft, fScale);
    }
    std::vector<Pic> lstPics;
};

struct VideoTest : testing::Test
{
    // The page, clock and documents outlive the root, which deletes the view.
    CDornJson config, score;
    TestClock clock;
    Page page;
    guikit::WidgetRoot root{1000, 600};
    RecVideo* video = nullptr;

    void SetUp() override
    {
        page.pConfig = config.Parse(kConfig, (int)strlen(kConfig));
        ASSERT_NE(page.pConfig, nullptr);
        CJsonNode* pNode = root.Node(R"({"viewDavaVideo":{"viewRect":"0,0,422,200"}})");
        video = new RecVideo(root.inst);
        video->SetPage(&page, &page, &clock);
        video->CreateFromJson(root.main.get(), pNode);
        root.main->AddChild(video);
        root.main->Layout();
        video->SetRect(0, 0, 422, 200);
        video->Layout();
    }
    // Notes "key@ms" of one hand at tempo 120 (480 ticks = 500 ms).
    void Notes(const std::string& strLeft, const std::string& strRight)
    {
        // In time order, as a score holds them.
        std::vector<std::pair<int, std::string>> notes;
        auto add = [&](const std::string& list, const char* hand) {
            std::istringstream in(list);
            std::string item;
            while (in >> item) {
                size_t at = item.find('@');
                int ms = std::stoi(item.substr(at + 1));
                notes.push_back({ms, R"({"textKey":")" + item.substr(0, at) + R"(","tickPos":")" +
                                         std::to_string(ms * 480 / 500) + R"(","tickDur":"240","handPos":")" + hand +
                                         R"("})"});
            }
        };
        add(strLeft, "left");
        add(strRight, "right");
        std::stable_sort(notes.begin(), notes.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string s = R"({"format":{"bpm":"120"},"data":{"bar_1":{"notes":[)";
        for (size_t i = 0; i < notes.size(); ++i)
            s += (i ? "," : "") + notes[i].second;
        s += "]}}}";
        ASSERT_EQ(video->SetJsonData(score.Parse(s.c_str(), (int)s.size())), BV_OK);
    }
    // The pictures of one draw at the time.
    std::vector<RecVideo::Pic> At(int64_t ms)
    {
        clock.llNow = ms;
        video->lstPics.clear();
        video->Draw(0, 0, 0);
        return video->lstPics;
    }
    RecVideo::Pic Hand(int64_t ms, bool bLeft)
    {
        for (auto& p : At(ms))
            if (p.bLeft == bLeft && IsHand(p.nTexture))
                return p;
        ADD_FAILURE() << "no hand at " << ms;
        return {};
    }
    bool IsHand(uint32_t n)
    {
        for (uint32_t h : video->m_nHandTexture)
            if (h == n)
                return true;
        return false;
    }
    uint32_t Tex(bool bLeft, char c) { return (bLeft ? video->m_mapLeftTex : video->m_mapRightTex)[c]; }
    CViewDavaVideo::Pos P(char c) { return video->m_mapPos[c]; }
};

bool Between(int a, int v, int b)
{
    return (a <= v && v <= b) || (b <= v && v <= a);
}

TEST_F(VideoTest, LayoutTakesTheStageAndPositionsFromTheConfiguration)
{
    // 422 wide: a stage of 422 x 100 / 211 = 200, centred.
    EXPECT_EQ(video->m_rcStage.left, 111);
    EXPECT_EQ(video->m_nStageSize, 200);
    EXPECT_EQ(video->m_nPicSize, 80);
    EXPECT_EQ(P('S').x, 60);
    EXPECT_EQ(P('S').y, 60);
    EXPECT_EQ(P('t').x, P('T').x);
    EXPECT_FLOAT_EQ(video->m_mapKeyScale['t'], 0.8f);
    EXPECT_EQ(video->m_mapFacePos[1].x, 20);
    EXPECT_EQ(video->m_lstTemplate[CViewDavaVideo::kMoveS20].size(), 1u);
    video->Layout();
    EXPECT_EQ(video->m_lstTemplate[CViewDavaVideo::kMoveS20].size(), 1u);
    // Every picture the panel asks for is a drawing that renders.
    std::vector<std::string> names = {"davaStage.svg"};
    for (const char* n : {"hand0l.svg", "handbl.svg", "handsl.svg", "handtl.svg", "hand0r.svg", "handbr.svg",
                          "handsr.svg", "handtr.svg"})
        names.push_back(n);
    for (const char* n : CViewDavaVideo::kFaceNames)
        names.push_back(n);
    for (const std::string& n : names) {
        BVSvgBitmap bmp;
        BVRect rc{0, 0, 40, 40};
        ASSERT_TRUE(root.draw->RenderSvgAt(DavaVideoArt(n.c_str()).c_str(), &rc, &bmp)) << n;
        int nOpaque = 0;
        for (size_t i = 3; i < bmp.lstPixels.size(); i += 4)
            nOpaque += bmp.lstPixels[i] > 128;
        EXPECT_GT(nOpaque, 200) << n;
    }
}

TEST_F(VideoTest, LongGapHitsMovesAwayRestsAndComesBack)
{
    Notes("S@0 B@1000", "");
    // Hit: the S picture on the S position.
    auto p = Hand(30, true);
    EXPECT_EQ(p.nTexture, Tex(true, 'S'));
    EXPECT_TRUE(p.pos == P('S'));
    // 60 to 252 ms: towards rest along moveS20, the S picture in the first half, then the next key's.
    p = Hand(100, true);
    EXPECT_EQ(p.nTexture, Tex(true, 'S'));
    EXPECT_TRUE(Between(P('S').x, p.pos.x, 70) && !(p.pos == P('S'))) << p.pos.x;
    p = Hand(200, true);
    EXPECT_EQ(p.nTexture, Tex(true, 'B'));
    EXPECT_TRUE(Between(70, p.pos.x, P('0').x)) << p.pos.x;
    // Resting from 252 to 748 ms.
    for (int64_t ms : {260, 500, 740}) {
        p = Hand(ms, true);
        EXPECT_EQ(p.nTexture, Tex(true, '0')) << ms;
        EXPECT_TRUE(p.pos == P('0')) << ms;
    }
    // From 748 ms along move02B towards B with B's picture; there at 1000.
    p = Hand(800, true);
    EXPECT_EQ(p.nTexture, Tex(true, 'B'));
    EXPECT_TRUE(Between(P('0').x, p.pos.x, P('B').x) && !(p.pos == P('0'))) << p.pos.x;
    p = Hand(1010, true);
    EXPECT_EQ(p.nTexture, Tex(true, 'B'));
    EXPECT_TRUE(p.pos == P('B'));
    // The right hand has no notes: always at rest.
    p = Hand(800, false);
    EXPECT_EQ(p.nTexture, Tex(false, '0'));
}

TEST_F(VideoTest, ShortGapSwitchesThePictureHalfway)
{
    Notes("S@0 B@300", "");
    auto p = Hand(140, true);
    EXPECT_EQ(p.nTexture, Tex(true, 'S'));
    EXPECT_TRUE(Between(P('S').x, p.pos.x, P('B').x));
    p = Hand(160, true);
    EXPECT_EQ(p.nTexture, Tex(true, 'B'));
    EXPECT_FLOAT_EQ(p.fScale, 1.2f);  // the template point's z times the S key's scale
    EXPECT_TRUE(Between(P('S').x, p.pos.x, P('B').x));
    p = Hand(305, true);
    EXPECT_TRUE(p.pos == P('B'));
}

TEST_F(VideoTest, SameTemplateFromAnotherKeyStartsAtThatKey)
{
    // S to B, then T to B: both along moveS2B; the second starts at T, not where the first began.
    Notes("S@0 B@300 T@600 B@900", "");
    Hand(100, true);
    auto p = Hand(661, true);
    EXPECT_TRUE(Between(P('T').y, p.pos.y, 80)) << p.pos.x << "," << p.pos.y;
    EXPECT_GT(p.pos.y, 90);
}

TEST_F(VideoTest, FacePicturesByTheNotesAge)
{
    Notes("", "S@1000");
    auto face = [&](int64_t ms) -> int {
        for (auto& pic : At(ms))
            for (int i = 0; i < 12; ++i)
                if (pic.nTexture == video->m_nFaceTexture[(size_t)i]) {
                    EXPECT_TRUE(pic.pos == video->m_mapFacePos[2]) << ms;
                    return i;
                }
        return -1;
    };
    struct Case
    {
        int64_t ms;
        int want;
    } cases[] = {{999, -1}, {1000, 8}, {1080, 8}, {1081, 9}, {1100, 9}, {1101, 11}, {1149, 11}, {1150, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(face(c.ms), c.want) << c.ms;
}

TEST_F(VideoTest, TheFaceFollowsTheFirstStruckNoteInTheScoresOrder)
{
    // Listed out of time order: T (1050 ms, 40 ms old at 1090) comes first in the list and
    // wins over S (1000 ms, 90 ms old); nothing is struck 150 ms after the last of them.
    const std::string s = R"({"format":{"bpm":"120"},"data":{"bar_1":{"notes":[)"
                          R"({"textKey":"T","tickPos":"1008","tickDur":"240","handPos":"left"},)"
                          R"({"textKey":"S","tickPos":"960","tickDur":"240","handPos":"left"}]}}})";
    ASSERT_EQ(video->SetJsonData(score.Parse(s.c_str(), (int)s.size())), BV_OK);
    auto face = [&](int64_t ms) -> int {
        for (auto& pic : At(ms))
            for (int i = 0; i < 12; ++i)
                if (pic.nTexture == video->m_nFaceTexture[(size_t)i])
                    return i;
        return -1;
    };
    EXPECT_EQ(face(1090), 4);
    EXPECT_EQ(face(1140), 5);  // T 90 ms old, S 140
    EXPECT_EQ(face(1160), 7);  // S has gone, T is 110 ms old
    EXPECT_EQ(face(1200), -1);
}

TEST_F(VideoTest, SeekPutsTheHandsWhereTheLastNoteLeftThem)
{
    Notes("B@1000", "S@0");
    video->Seek(20);
    EXPECT_TRUE(video->m_sLeft.pos == P('0'));
    EXPECT_TRUE(video->m_sRight.pos == P('0'));
    video->Seek(1200);
    EXPECT_TRUE(video->m_sLeft.pos == P('B'));
    EXPECT_TRUE(video->m_sRight.pos == P('0'));
    video->Seek(500);
    EXPECT_TRUE(video->m_sLeft.pos == P('0'));
    EXPECT_TRUE(video->m_sRight.pos == P('S'));
}

TEST_F(VideoTest, RightHandIsMirroredOnTheStage)
{
    Notes("", "");
    page.nPreview = 8;
    At(0);
    root.draw->Take();
    At(0);
    std::vector<std::string> calls = root.draw->Take();
    auto rectOf = [&](uint32_t nTex) {
        std::string key = "texture " + std::to_string(nTex) + " ";
        for (auto& c : calls)
            if (c.compare(0, key.size(), key) == 0)
                return c.substr(c.rfind(' ') + 1);
        return std::string();
    };
    // Left B at stage x 40: 111 + 40 - 40 = 111; right B mirrored: 111 + 200 - 40 - 40 = 231.
    EXPECT_EQ(rectOf(Tex(true, 'B')), "111,60,191,140");
    EXPECT_EQ(rectOf(Tex(false, 'B')), "231,60,311,140");
}

TEST_F(VideoTest, HiddenPanelDrawsNothingAndClicksPlayOrPause)
{
    Notes("S@0", "");
    page.bShow = false;
    EXPECT_TRUE(At(0).empty());
    EXPECT_EQ(video->onMouseDown(10, 10, 0, true), BV_OK);
    EXPECT_EQ(video->onMouseUp(10, 10, 0, true), BV_ERR_NOTHANDLED);
    EXPECT_EQ(page.nPlays, 1);
    clock.bRunning = true;
    video->onMouseUp(10, 10, 0, true);
    EXPECT_EQ(page.nPauses, 1);
}

}  // namespace
