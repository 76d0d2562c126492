// The mixer and the animation panel as children of the score page: the page
// makes them, hands them each score, and they read the page's speed, bars
// and notes; the page's built-in configuration lays the panel out.
#include "tests/score/DavaPageKit.h"

#include "score/sound/CViewDavaAudio.h"
#include "score/page/CViewDavaVideo.h"
#include "tests/kit/TestKit.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(DavaPartsPage, PageMakesTheMixerAndPanelAndTheyFollowItsScore)
{
    CViewDavaAudio::Register();
    CViewDavaVideo::Register();
    davatest::RecCanvas canvas;  // outlives the page, which the root deletes
    guikit::WidgetRoot root(800, 600);
    auto* page = new CViewDavaMain(root.inst);
    page->m_pCanvas = &canvas;
    root.Add(page, R"({"viewDavaView":{"viewRect":"0,0,1.0,1.0","viewDavaImage":{"viewRect":"0,0,800,400"},
        "viewDavaVideo":{"viewRect":"0,400,800,200"},"viewDavaAudio":{"viewRect":"0,0,0,0"}}})");
    auto* mix = dynamic_cast<CViewDavaAudio*>(page->Mixer());
    auto* video = dynamic_cast<CViewDavaVideo*>(page->Animation());
    ASSERT_NE(mix, nullptr);
    ASSERT_NE(video, nullptr);
    // With no bvConfig.json the page's built-in configuration gives the panel its stage, four
    // distinct key places, three face places and every motion template.
    EXPECT_GT(video->m_nStageSize, 0);
    std::set<std::pair<int32_t, int32_t>> places;
    for (char c : {'0', 'B', 'S', 'T'})
        places.insert({video->m_mapPos[c].x, video->m_mapPos[c].y});
    EXPECT_EQ(places.size(), 4u);
    EXPECT_EQ(video->m_mapFacePos.size(), 3u);
    for (const auto& lst : video->m_lstTemplate)
        EXPECT_FALSE(lst.empty());

    // The track comes from the local download folder.
    std::string strTrack = testkit::MediaFixture("dava_music.mp4", "-f lavfi -i sine=frequency=440:sample_rate=44100 "
                                                                   "-t 5 -af volume=0.2 -c:a aac -b:a 128k -movflags +faststart");
    ASSERT_FALSE(strTrack.empty());
    testkit::Run("mkdir -p '" + root.inst->m_strDownFolder + "'");
    testkit::WriteFile(root.inst->m_strDownFolder + "parts.mp4", testkit::ReadFile(strTrack));
    std::string strScore = davatest::Score({davatest::Run("S", 480, 4), davatest::Run("B", 480, 4)}, 4, 4, 120.0,
                                           R"(,"audio":[{"name":"a","file":"parts.mp4","type":0}])");
    std::string strPath = root.env.Docs() + "dava/parts.json";
    testkit::Run("mkdir -p '" + root.env.Docs() + "dava'");
    guikit::WriteOwn(strPath, strScore);
    page->RequestScore(strPath);
    page->onTick(0, 0);
    ASSERT_TRUE(testkit::WaitFor([&] { return mix->PendingDownloads() == 0; }));
    EXPECT_TRUE(mix->HasTrackType(0));
    EXPECT_EQ(mix->m_nBeatLen, page->m_nBeatLength);
    EXPECT_EQ(mix->m_lstBars, page->m_lstBarStart);
    EXPECT_EQ(video->m_lstLeft.size() + video->m_lstRight.size(), 8u);

    // The panel draws through the page's canvas: its pictures once, then textures each frame.
    page->m_aFlag[kFlagShowPanel] = 1;
    video->SetVisible(1);
    canvas.Take();
    video->Draw(0, 0, video->m_nLayer);
    int nSvg = 0, nTextures = 0;
    for (auto& c : canvas.Take()) {
        nSvg += c.rfind("svg <svg", 0) == 0;
        nTextures += c.rfind("texture ", 0) == 0;
    }
    EXPECT_EQ(nSvg, 21);
    EXPECT_GE(nTextures, 3);  // the stage and both hands
    video->Draw(0, 0, video->m_nLayer);
    nSvg = 0;
    for (auto& c : canvas.Take())
        nSvg += c.rfind("svg ", 0) == 0;
    EXPECT_EQ(nSvg, 0);

    // The page's speed reaches the mixer's stretch.
    page->m_fSpeed = 0.8f;
    page->PlayAll();
    ASSERT_TRUE(testkit::WaitFor([&] { return mix->m_nStretchBuilds == 1; }));
    page->PauseAll(0, 0, nullptr);
    EXPECT_EQ(mix->m_bPaused.load(), 1);
}

}  // namespace
