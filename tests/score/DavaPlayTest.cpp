// The lesson player on the real engine facade under a GL window: items from
// the local site, the first picture, controls, audio tracks, speed, ".pbv"
// score pictures, bad items, a failing media and dropped media.
#include <gtest/gtest.h>

#include "tests/score/LessonKit.h"

#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "gui/core/CViewInst.h"
#include "gui/widgets/CViewBttn.h"
#include "gui/widgets/CViewText.h"
#include "gui/widgets/input/CViewSlid.h"
#include "tests/kit/PngWriter.h"

#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>

using lessonkit::ClassFile;
using lessonkit::ClickIn;
using lessonkit::LessonRoot;
using lessonkit::ReadBytes;
using lessonkit::WriteBytes;

namespace {

// 10 s of H.264 with three AAC tracks.
std::string ThreeTrackMedia()
{
    // The sine tones are mapped in order, so tracks 0, 1 and 2 hold 440, 660 and 880 Hz. The
    // picture is 320 by 180, the shape from which the height of the video area is worked out
    // later.
    return testkit::MediaFixture(
        "lesson-3trk.mp4",
        "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440 -f lavfi -i sine=frequency=660 "
        "-f lavfi -i sine=frequency=880 -t 10 -map 0:v -map 1:a -map 2:a -map 3:a -c:v libx264 -preset veryfast "
        "-pix_fmt yuv420p -c:a aac -movflags +faststart");
}

// Shared start for the tests on the real engine: a fresh root, the three-track media on the site
// and item1.json naming it. root is a pointer so that it is created in SetUp, after the display
// check, and not with the fixture object. An ASSERT that fails in SetUp keeps the test body from
// running.
struct PlayTest : testing::Test
{
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        root.reset(new LessonRoot(true));
        ASSERT_TRUE(root->Ok());
        media = ThreeTrackMedia();
        ASSERT_FALSE(media.empty());
        ASSERT_TRUE(root->web.Put("/pelo/media/lesson one.mp4", ReadBytes(media)));
        ASSERT_TRUE(root->web.Put("/pelo/lessons/item1.json",
                                  R"({"item":{"viewRect":"0,0,1.0,1.0","mediaFile":"media/lesson one.mp4",)"
                                  R"("audioTrack":{"Btn_Track_1":"trkA","2":"trkB","Btn_Track_3":"trkC"},)"
                                  R"("viewTextNote":{"viewRect":"10,10,300,30","text":"Note"}}})"));
    }
    CViewDavaPlay* Player() { return root->lesson->m_pPlay; }
    CViewDavaPlayVideo* Video() { return Player()->m_pVideo; }
    // Gives an empty string when m_pTextPos is null or not a CViewText.
    std::string PosText()
    {
        CViewText* pText = dynamic_cast<CViewText*>(Video()->m_pTextPos);
        return pText != nullptr ? pText->GetText() : std::string();
    }

    std::unique_ptr<LessonRoot> root;
    std::string media;
};

}  // namespace

TEST_F(PlayTest, ItemPlaysPausesAtTheFirstPictureAndTakesItsControls)
{
    root->home->HandleRequest("play lessons/item1.json");
    ASSERT_TRUE(Player()->GetVisible());
    const std::string strUrl = root->web.Base() + "media/lesson%20one.mp4";
    // The request only parks the address, with its space as %20; the next Frame hands it to the
    // engine and empties the field. The volume is 0 until Play, so the run up to the first picture
    // is silent.
    EXPECT_EQ(Player()->m_strPendingMedia, strUrl);
    EXPECT_EQ(root->engn->GetVolume(), 0);
    root->Frame();
    EXPECT_TRUE(Player()->m_strPendingMedia.empty());
    EXPECT_EQ(root->engn->GetCurrentUrl(), strUrl);
    ASSERT_NE(Player()->m_pClass->FindView("viewTextNote"), nullptr);

    // The first picture: the item pauses, the slider spans the media.
    ASSERT_TRUE(root->FramesUntil([&] { return Video()->m_nFirstDur > 0; }));
    EXPECT_GT(root->main->m_nPictures, 0);
    ASSERT_TRUE(root->FramesUntil([&] { return root->engn->IsPaused(); }));
    EXPECT_NEAR(double(Video()->m_nSliderMax), 10000.0, 150.0);
    EXPECT_EQ(Video()->m_nTracks, 3);
    EXPECT_TRUE(Video()->m_pAudioBar->GetVisible());
    const char* const kNames[] = {"Piano", "Voice", "Band"};
    for (int i = 0; i < 3; ++i) {
        CViewBase* pBttn = Video()->m_pAudioBar->GetChild(i);
        EXPECT_TRUE(pBttn->GetVisible()) << i;
        EXPECT_EQ(pBttn->m_strText, kNames[i]);
        EXPECT_EQ(pBttn->m_bSelected != 0, i == 0) << i;
    }
    root->Frame();
    EXPECT_EQ(PosText().substr(PosText().find('/')), "/0:10");
    // The paused picture fills the video area: the test pattern shows many colours there.
    const int nPicBottom = int(int64_t(180) * 1000 / 320);
    // 180 * 1000 / 320 is 562.5, cut to 562: the area spans the window's 1000 pixels and keeps the
    // media's shape.
    EXPECT_EQ(Video()->m_rcView.bottom - Video()->m_rcView.top, nPicBottom);
    Player()->Invalidate(1, nullptr);
    root->main->Draw(0, 0, 0);
    const std::vector<uint8_t> lstShot = lessonkit::DumpWindow("lesson_player", 1000, 600);
    std::set<uint32_t> setColours;
    for (int y = 20; y < nPicBottom - 80; y += 23)
        for (int x = 20; x < 980; x += 31) {
            const uint8_t* p = &lstShot[(size_t(y) * 1000 + x) * 4];
            // Four bits per channel are kept, so 0xAB, 0xCD, 0xEF becomes 0xACE and small coding
            // noise adds few new colours. An area of one colour would leave the set far below the
            // 13 entries needed.
            setColours.insert(uint32_t(p[0] >> 4) << 8 | uint32_t(p[1] >> 4) << 4 | uint32_t(p[2] >> 4));
        }
    EXPECT_GT(setColours.size(), 12u);

    // Each track button selects its track on the facade.
    for (int i : {2, 3, 1}) {
        // Button names count from 1 and the engine's tracks from 0. The order 2, 3, 1 makes each
        // click a real change, as the first track is already selected at the start.
        ASSERT_TRUE(ClickIn(Video()->m_pAudioBar, ("viewBttnTrack" + std::to_string(i)).c_str()));
        ASSERT_FALSE(root->engn->m_lstTrack.empty());
        EXPECT_EQ(root->engn->m_lstTrack.back(), i - 1);
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(Video()->m_pAudioBar->GetChild(j)->m_bSelected != 0, j == i - 1);
    }
    // The speed button alternates 0.8 and 1.0.
    for (float f : {0.8f, 1.0f, 0.8f}) {
        ASSERT_TRUE(ClickIn(Video(), "viewBttnPlayFast"));
        EXPECT_FLOAT_EQ(root->engn->m_lstSpeed.back(), f);
    }
    // Play resumes at full volume; the slider seeks.
    ASSERT_TRUE(ClickIn(Video(), "viewBttnPlay"));
    EXPECT_EQ(root->engn->GetVolume(), 100);
    ASSERT_TRUE(root->FramesUntil([&] { return root->engn->IsPlaying(); }));
    CViewSlid* pSlider = dynamic_cast<CViewSlid*>(Video()->FindView("viewSliderPos"));
    ASSERT_NE(pSlider, nullptr);
    EXPECT_NEAR(pSlider->GetMax(), 10000.0, 150.0);
    Player()->onCommand(pSlider, "viewSliderPos", 6000, nullptr, nullptr);
    ASSERT_TRUE(root->FramesUntil([&] { return root->engn->GetPosition() >= 6000; }));
    // Index 3 is the last digit of the seconds, so this accepts "0:06" to "0:09". The prefix is
    // tested first, which also keeps the index inside the string.
    ASSERT_TRUE(root->FramesUntil([&] { return PosText().rfind("0:0", 0) == 0 && PosText()[3] >= '6'; }));
}

TEST_F(PlayTest, PositionTextTable)
{
    // Milliseconds are cut, not rounded: 59999 gives 0:59. Minutes run on past the hour, so
    // 3723000 ms, or 3723 s, is 62:03. Negative values show as 0:00.
    const std::vector<std::pair<std::pair<int64_t, int64_t>, std::string>> cases = {
        {{5000, 65000}, "0:05/1:05"}, {{0, 0}, "0:00/0:00"}, {{59999, 60000}, "0:59/1:00"},
        {{3723000, 7200000}, "62:03/120:00"}, {{-5, -1}, "0:00/0:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(CViewDavaPlayVideo::PositionText(c.first.first, c.first.second), c.second);
}

TEST_F(PlayTest, BadItemsKeepThePreviousMediaPlaying)
{
    ASSERT_TRUE(root->web.Put("/pelo/lessons/bad.json", "{\"item\":{\"mediaFile\":"));
    ASSERT_TRUE(root->web.Put("/pelo/lessons/nomedia.pbv", "[Other]\nA=1\n"));
    ASSERT_TRUE(root->web.Put("/pelo/lessons/empty.pbv", "[MediaFile]\nMediaFile=\n"));
    // An empty file in the documents folder is read from there.
    std::filesystem::create_directories(root->inst->m_strDocFolder + "lessons");
    ASSERT_EQ(CBaseFile::SaveWhole((root->inst->m_strDocFolder + "lessons/blank.json").c_str(), "", 0), 0);
    // Broken JSON, no media section, an empty media name, an empty file and a name found nowhere:
    // each must be refused with BV_ERR_NOTHANDLED and leave the running media alone.
    const char* const kBad[] = {"lessons/bad.json", "lessons/nomedia.pbv", "lessons/empty.pbv", "lessons/blank.json",
                                "lessons/missing.json"};
    root->home->HandleRequest(("video " + media).c_str());
    ASSERT_TRUE(root->FramesUntil([&] { return root->engn->IsPlaying(); }));
    EXPECT_EQ(root->engn->GetCurrentUrl(), media);
    for (const char* szItem : kBad)
        EXPECT_EQ(Player()->OpenFile(szItem, 1), BV_ERR_NOTHANDLED) << szItem;
    // Pending media are picked up in a frame, so one frame has to pass before the unchanged
    // address proves anything.
    root->Frame();
    EXPECT_TRUE(Player()->m_strPendingMedia.empty());
    EXPECT_EQ(root->engn->GetCurrentUrl(), media);
    EXPECT_TRUE(root->FramesUntil([&] { return root->engn->IsPlaying(); }));

    // The item the views point into stays while bad items come and go.
    Player()->OpenFile("lessons/item1.json", 1);
    Player()->m_strPendingMedia.clear();  // as the next tick does; a pending media would stand in
    // m_pItem is a raw pointer into the parsed item, so a refused file must leave the old item
    // alive. The pointer has to stay the same, and reading mediaFile through it shows that its
    // content is still there.
    CJsonNode* pItem = Video()->m_pItem;
    ASSERT_NE(pItem, nullptr);
    for (const char* szItem : kBad) {
        EXPECT_EQ(Player()->OpenFile(szItem, 1), BV_ERR_NOTHANDLED) << szItem;
        EXPECT_EQ(Video()->m_pItem, pItem);
        EXPECT_EQ(pItem->GetString("mediaFile"), "media/lesson one.mp4");
    }
}

TEST_F(PlayTest, MissingMediaShowsThePlayerErrorAndDoesNotHang)
{
    // gone.mp4 is never put on the site: the item itself can be read, and the failure shows up
    // some frames later as a message to the main view.
    ASSERT_TRUE(root->web.Put("/pelo/lessons/gone.json", R"({"item":{"mediaFile":"media/gone.mp4"}})"));
    root->home->HandleRequest("play lessons/gone.json");
    ASSERT_TRUE(root->FramesUntil([&] { return !root->main->m_lstMessages.empty(); }));
    EXPECT_EQ(root->main->m_lstMessages[0], "BVID_MSG_OPENFAIL");
    // The player still answers.
    root->Key(BV_VK_BACK);
    EXPECT_FALSE(Player()->GetVisible());
}

// Media reach the player through lesson items: a dropped media file is left
// alone, a dropped item naming a local media plays it.
TEST_F(PlayTest, DroppedMediaIsLeftAndADroppedItemPlaysItsLocalMedia)
{
    testkit::TempDir dir;
    const std::string strCopy = dir.Path() + "/my lesson.mp4";
    WriteBytes(strCopy, ReadBytes(media));
    const std::string strItem = dir.Path() + "/my item.json";
    // The path goes into the JSON unescaped, which holds as long as it has no quote or backslash.
    WriteBytes(strItem, R"({"item":{"viewRect":"0,0,1.0,1.0","mediaFile":")" + strCopy + R"("}})");
    root->lesson->SetVisible(1);
    for (const std::string& strPath : {dir.Path() + "/notes.txt", strCopy})
        EXPECT_EQ(root->lesson->onDropFile(strPath.c_str(), 10, 10), BV_ERR_NOTHANDLED) << strPath;
    root->Frame();
    EXPECT_FALSE(Player()->GetVisible());
    EXPECT_EQ(root->engn->GetCurrentUrl(), "");
    EXPECT_EQ(root->lesson->onDropFile(strItem.c_str(), 10, 10), BV_OK);
    EXPECT_TRUE(Player()->GetVisible());
    root->Frame();
    EXPECT_EQ(root->engn->GetCurrentUrl(), strCopy);
    // An item's media stops at its first picture.
    ASSERT_TRUE(root->FramesUntil([&] { return Video()->m_nFirstDur > 0 && root->engn->IsPaused(); }));
}

// Between two scroll points the offset is interpolated and cut to whole pixels. At 16000 ms the
// second segment gives 400 + 6000 * 600 / 10000 = 760, and 19999 ms gives 999. The start of the
// first segment is inside, but the end of the last one, 20000, is already outside.
TEST(DavaPlayImage, ScrollOffsetsFollowTheScrollPoints)
{
    const std::vector<BVScrollSegment> seg = {{0, 10000, 0, 400}, {10000, 20000, 400, 1000}};
    struct Case
    {
        int64_t nPos;
        bool bInside;
        int32_t nOffset;
    };
    const Case cases[] = {{0, true, 0}, {5000, true, 200}, {10000, true, 400}, {16000, true, 760},
                          {19999, true, 999}, {20000, false, 0}, {-1, false, 0}};
    for (const Case& c : cases) {
        int32_t nOffset = 0;
        EXPECT_EQ(CViewDavaPlayImage::OffsetAt(seg, c.nPos, &nOffset), c.bInside) << c.nPos;
        if (c.bInside) {
            EXPECT_EQ(nOffset, c.nOffset) << c.nPos;
        }
    }
    // Two hours of media over a tall picture: the product leaves 32 bits.
    const std::vector<BVScrollSegment> lng = {{0, 7200000, 0, 90000}};
    int32_t nOffset = 0;
    // 3600000 * 90000 is 324,000,000,000, and divided by 7200000 it must come out as 45000.
    ASSERT_TRUE(CViewDavaPlayImage::OffsetAt(lng, 3600000, &nOffset));
    EXPECT_EQ(nOffset, 45000);
}

TEST_F(PlayTest, PbvItemScrollsItsScorePicture)
{
    testkit::TempDir dir;
    std::vector<uint8_t> lstPixels(400 * 2000 * 4, 200);
    ASSERT_TRUE(testkit::WritePng(dir.Path() + "/score.png", 400, 2000, lstPixels));
    ASSERT_TRUE(root->web.Put("/pelo/pics/score.png", ReadBytes(dir.Path() + "/score.png")));
    // Each line under MusicScore pairs a time in seconds with a picture offset. Three points make
    // two segments, and the last time, 20, becomes an nEnd of 20000 ms. The spaces around the
    // first "=" must not end up in the media name.
    ASSERT_TRUE(root->web.Put("/pelo/lessons/score.pbv",
                              "[MediaFile]\nMediaFile = media/lesson one.mp4\n[MusicScore]\nPicFile=pics/score.png\n"
                              "0=0\n10=400\n20=1000\n"));
    ASSERT_TRUE(root->web.Put("/pelo/lessons/plain.pbv", "[MediaFile]\nMediaFile=media/lesson one.mp4\n"));
    CViewDavaPlayImage* pImage = Player()->m_pImage;
    ASSERT_NE(pImage, nullptr);

    // Without a [MusicScore] section the item uses m_pClass and the image view stays hidden;
    // score.pbv then swaps the two. Opening the plain item first makes that swap visible.
    root->home->HandleRequest("play lessons/plain.pbv");
    EXPECT_TRUE(Player()->m_pClass->GetVisible());
    EXPECT_FALSE(pImage->GetVisible());
    ASSERT_TRUE(root->FramesUntil([&] { return Video()->m_nFirstDur > 0; }));

    root->home->HandleRequest("play lessons/score.pbv");
    EXPECT_FALSE(Player()->m_pClass->GetVisible());
    EXPECT_TRUE(pImage->GetVisible());
    ASSERT_EQ(pImage->m_lstSegments.size(), 2u);
    EXPECT_EQ(pImage->m_lstSegments[1].nEnd, 20000);
    EXPECT_EQ(pImage->m_strLocalPicture, CViewDavaPlay::PictureCache(root->inst, "pics/score.png"));
    EXPECT_EQ(pImage->m_strLocalPicture.substr(pImage->m_strLocalPicture.size() - 4), ".png");
    // Opened at once, paused at its first picture; the picture arrives meanwhile.
    ASSERT_TRUE(root->FramesUntil([&] { return Video()->m_nFirstDur > 0 && pImage->m_nPicTexture != 0; }))
        << "first picture " << Video()->m_nFirstDur << ", texture " << pImage->m_nPicTexture << ", file "
        << FileExists(pImage->m_strLocalPicture.c_str()) << ", loading " << int(pImage->m_bLoading) << ", url "
        << root->engn->GetCurrentUrl() << ", status " << root->engn->GetStatus() << ", pictures "
        << root->main->m_nPictures;
    ASSERT_TRUE(root->FramesUntil([&] { return root->engn->IsPaused(); }));
    ASSERT_TRUE(ClickIn(Video(), "viewBttnPlay"));
    ASSERT_TRUE(root->FramesUntil([&] { return root->engn->IsPlaying() && root->engn->GetPos() > 1500; }));
    // The frame scrolls to a position between the two clock readings, so the offset is checked
    // against both. In the first segment 10000 ms cover 400 pixels, which makes 2000 ms 80 pixels;
    // four pixels either way are left for rounding and timing.
    const int64_t nBefore = root->engn->GetPos();
    root->Frame();
    const int64_t nAfter = root->engn->GetPos();
    EXPECT_GE(pImage->m_nScrollY, int32_t(nBefore * 400 / 10000) - 4);
    EXPECT_LE(pImage->m_nScrollY, int32_t(nAfter * 400 / 10000) + 4);
    EXPECT_GT(pImage->m_nScrollY, 0);
}

TEST_F(PlayTest, ControlsHideAfterTheLastUseAndComeBackOnAClick)
{
    // The video request starts a media directly and it plays on, without the stop at the first
    // picture that items make.
    root->home->HandleRequest(("video " + media).c_str());
    ASSERT_TRUE(root->FramesUntil([&] { return Video()->m_nFirstDur > 0 && root->engn->IsPlaying(); }));
    CViewBase* pPane = Video()->m_pPane;
    ASSERT_NE(pPane, nullptr);
    root->Frame();
    EXPECT_TRUE(pPane->GetVisible());
    // The last use lies 5001 ms back: the next tick hides the controls.
    Video()->m_nLastUse = uint32_t(TickAdd(GetTickMs(), -int32_t(CViewDavaPlayVideo::kControlsMs)));
    ASSERT_TRUE(root->FramesUntil([&] { return !pPane->GetVisible(); }));
    EXPECT_FALSE(Video()->m_pAudioBar->GetVisible());
    // A click on the video area brings them back; a click while they show hides them.
    root->Mouse(BV_MOUSE_LDOWN, 300, 100);
    root->Mouse(BV_MOUSE_LUP, 300, 100);
    // A click on the video area switches the controls and must not pause the media.
    ASSERT_TRUE(root->engn->IsPlaying());
    root->Frame();
    EXPECT_TRUE(pPane->GetVisible());
    root->Mouse(BV_MOUSE_LDOWN, 300, 100);
    root->Mouse(BV_MOUSE_LUP, 300, 100);
    // The second click sets the stamp to 0, which counts as no recent use; the pane may be hidden
    // only in a later frame, hence the wait.
    EXPECT_EQ(Video()->m_nLastUse, 0u);
    ASSERT_TRUE(root->FramesUntil([&] { return !pPane->GetVisible(); }));
}
