// Resume after a restart: the player's item and media position and the class
// list's file and scroll offset come back from the status document and their
// scrambled copy files, only for a logged-in user after a quick restart.
#include <gtest/gtest.h>

#include "tests/score/LessonKit.h"

#include "foundation/CBaseFile.h"
#include "gui/core/CViewInst.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using lessonkit::ClassFile;
using lessonkit::ClickIn;
using lessonkit::LessonRoot;
using lessonkit::ReadBytes;
using lessonkit::WriteBytes;

namespace {

// The status walk of the main view: every view writes its node.
std::string SaveStatus(LessonRoot& root)
{
    CDornJson doc;
    CJsonNode* pRoot = doc.Parse("{}", 2);
    root.main->SaveState(&doc, pRoot);
    int nLen = 0;
    return doc.Serialize(nullptr, &nLen, false);
}

void LoadStatus(LessonRoot& root, const std::string& strStatus)
{
    CDornJson doc;
    CJsonNode* pRoot = doc.Parse(strStatus.c_str(), int(strStatus.size()));
    root.main->LoadState(&doc, pRoot);
}

}  // namespace

TEST(DavaResume, ClassListComesBackFromItsCopy)
{
    const std::string strClass = ClassFile("classA", {{"viewBttnOne", "open lessons/b.json"}});
    std::string strStatus, strCopy;
    {
        LessonRoot root;
        ASSERT_TRUE(root.Ok());
        ASSERT_TRUE(root.web.Put("/pelo/lessons/a.json", strClass));
        // A hidden list writes nothing.
        EXPECT_EQ(SaveStatus(root).find("viewDavaClass"), std::string::npos);
        root.home->HandleRequest("open lessons/a.json");
        root.lesson->m_pClass->m_nScrollY = 240;
        strStatus = SaveStatus(root);
        const std::string strPath = root.inst->m_strDataFolder + CViewDavaLssnClass::kCopyFile;
        strCopy = ReadBytes(strPath);
        // Stored scrambled, read back plain.
        EXPECT_EQ(strCopy.find("viewBttnOne"), std::string::npos);
        EXPECT_NE(guikit::ReadOwn(strPath).find("viewBttnOne"), std::string::npos);
    }
    CDornJson check;
    CJsonNode* pNode = check.Parse(strStatus.c_str(), int(strStatus.size()))->FindNode("viewDavaClass");
    ASSERT_NE(pNode, nullptr) << strStatus;
    EXPECT_EQ(pNode->GetString("show"), "1");
    EXPECT_EQ(pNode->GetString("file"), "lessons/a.json");
    EXPECT_EQ(pNode->GetString("posy"), "240");
    EXPECT_EQ(pNode->GetString("json"), "bvDavaLastClass.json");

    struct Case
    {
        const char* szUser;
        bool bQuick;
        std::string strStatus;
        bool bRestored;
        bool bShown;  // the page is shown for the restore
    };
    std::string strEscape = strStatus;
    strEscape.replace(strEscape.find("bvDavaLastClass.json"), 20, "../x/bvDavaLastClass");
    const Case cases[] = {
        {"u1", true, strStatus, true, true},
        {"", true, strStatus, false, false},
        {"u1", false, strStatus, false, false},
        // A copy name that leaves the data folder is not read: the file is read itself (and is gone).
        {"u1", true, strEscape, false, true},
    };
    for (const Case& c : cases) {
        LessonRoot next;
        ASSERT_TRUE(next.Ok());
        // The site no longer has the file: only the copy can bring it back.
        WriteBytes(next.inst->m_strDataFolder + CViewDavaLssnClass::kCopyFile, strCopy);
        next.inst->m_strUserId = c.szUser;
        next.main->m_bQuick = c.bQuick;
        LoadStatus(next, c.strStatus);
        CViewDavaLssnClass* pList = next.lesson->m_pClass;
        EXPECT_EQ(pList->FindView("viewBttnOne") != nullptr, c.bRestored) << c.szUser << c.bQuick;
        EXPECT_EQ(next.lesson->GetVisible() != 0, c.bShown);
        if (c.bRestored) {
            EXPECT_EQ(pList->m_nScrollY, 240);
            EXPECT_EQ(pList->m_strJsonFile, "lessons/a.json");
            EXPECT_FALSE(next.bar->GetVisible());
        }
    }
}

TEST(DavaResume, PlayerReopensItsItemAndMediaAtTheSavedPosition)
{
    REQUIRE_DISPLAY();
    const std::string strMedia = testkit::MediaFixture(
        "lesson-resume.mp4",
        "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440 -t 10 -c:v libx264 "
        "-preset veryfast -pix_fmt yuv420p -c:a aac -movflags +faststart");
    ASSERT_FALSE(strMedia.empty());
    const std::string strItem = R"({"item":{"mediaFile":"media/resume.mp4",)"
                                R"("viewTextNote":{"viewRect":"10,10,300,30","text":"Resumed"}}})";
    std::string strStatus, strCopy;
    {
        LessonRoot root(true);
        ASSERT_TRUE(root.Ok());
        ASSERT_TRUE(root.web.Put("/pelo/media/resume.mp4", ReadBytes(strMedia)));
        ASSERT_TRUE(root.web.Put("/pelo/lessons/resume.json", strItem));
        root.inst->m_strUserId = "u1";
        root.home->HandleRequest("play lessons/resume.json");
        CViewDavaPlay* pPlay = root.lesson->m_pPlay;
        ASSERT_TRUE(root.FramesUntil([&] { return pPlay->m_pVideo->m_nFirstDur > 0; }));
        root.engn->Seek(4200);
        // Reports come in order: once one is at the target, none from before the seek can follow.
        ASSERT_TRUE(root.FramesUntil([&] { return root.engn->m_llReported >= 4200 && root.engn->GetPosition() >= 4200; }));
        strStatus = SaveStatus(root);
        strCopy = ReadBytes(root.inst->m_strDataFolder + CViewDavaPlay::kCopyFile);
        EXPECT_EQ(strCopy.find("Resumed"), std::string::npos);
    }
    CDornJson check;
    CJsonNode* pNode = check.Parse(strStatus.c_str(), int(strStatus.size()))->FindNode("viewDavaPlay");
    ASSERT_NE(pNode, nullptr) << strStatus;
    EXPECT_EQ(pNode->GetString("file"), "lessons/resume.json");
    EXPECT_GE(atoll(pNode->GetString("seek").c_str()), 4200);
    EXPECT_EQ(pNode->FindItem("play"), nullptr);

    LessonRoot next(true);
    ASSERT_TRUE(next.Ok());
    ASSERT_TRUE(next.web.Put("/pelo/media/resume.mp4", ReadBytes(strMedia)));
    WriteBytes(next.inst->m_strDataFolder + CViewDavaPlay::kCopyFile, strCopy);
    next.inst->m_strUserId = "u1";
    LoadStatus(next, strStatus);
    CViewDavaPlay* pPlay = next.lesson->m_pPlay;
    EXPECT_TRUE(pPlay->GetVisible());
    EXPECT_TRUE(next.lesson->GetVisible());
    EXPECT_FALSE(next.lesson->m_pClass->GetVisible());
    EXPECT_FALSE(next.bar->GetVisible());
    ASSERT_NE(pPlay->m_pClass->FindView("viewTextNote"), nullptr);
    next.Frame();
    EXPECT_EQ(next.engn->GetCurrentUrl(), next.web.Base() + "media/resume.mp4");
    ASSERT_TRUE(next.FramesUntil([&] { return pPlay->m_pVideo->m_nFirstDur > 0; }));
    EXPECT_GE(next.engn->GetPosition(), 4000);
}

// A bare media from a video request (a home tile) comes back too, at the place
// it had when the exit stopped the engine before the status was written.
TEST(DavaResume, BareMediaComesBackAfterTheEngineStoppedAtExit)
{
    REQUIRE_DISPLAY();
    const std::string strMedia = testkit::MediaFixture(
        "lesson-resume.mp4",
        "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440 -t 10 -c:v libx264 "
        "-preset veryfast -pix_fmt yuv420p -c:a aac -movflags +faststart");
    ASSERT_FALSE(strMedia.empty());
    std::string strStatus;
    {
        LessonRoot root(true);
        ASSERT_TRUE(root.Ok());
        ASSERT_TRUE(root.web.Put("/pelo/media/tile.mp4", ReadBytes(strMedia)));
        root.inst->m_strUserId = "u1";
        root.home->HandleRequest("video media/tile.mp4");
        ASSERT_TRUE(root.FramesUntil([&] { return root.engn->GetDuration() > 0; }));
        root.engn->Seek(4200);
        ASSERT_TRUE(root.FramesUntil([&] { return root.engn->m_llReported >= 4200 && root.engn->GetPosition() >= 4200; }));
        root.Frame();
        root.engn->Stop();
        strStatus = SaveStatus(root);
    }
    CDornJson check;
    CJsonNode* pNode = check.Parse(strStatus.c_str(), int(strStatus.size()))->FindNode("viewDavaPlay");
    ASSERT_NE(pNode, nullptr) << strStatus;
    EXPECT_EQ(pNode->GetString("play"), "play media/tile.mp4");
    EXPECT_EQ(pNode->FindItem("file"), nullptr);
    EXPECT_GE(atoll(pNode->GetString("seek").c_str()), 4200) << strStatus;

    for (int nStart = 0; nStart < 2; ++nStart) {
        SCOPED_TRACE(nStart == 0 ? "first restart" : "second restart");
        LessonRoot next(true);
        ASSERT_TRUE(next.Ok());
        ASSERT_TRUE(next.web.Put("/pelo/media/tile.mp4", ReadBytes(strMedia)));
        next.inst->m_strUserId = "u1";
        LoadStatus(next, strStatus);
        CViewDavaPlay* pPlay = next.lesson->m_pPlay;
        EXPECT_TRUE(pPlay->GetVisible());
        EXPECT_TRUE(next.lesson->GetVisible());
        EXPECT_FALSE(next.lesson->m_pClass->GetVisible());
        EXPECT_FALSE(next.bar->GetVisible());
        next.Frame();
        EXPECT_EQ(next.engn->GetCurrentUrl(), next.web.Base() + "media/tile.mp4");
        ASSERT_TRUE(next.FramesUntil([&] { return next.engn->GetDuration() > 0 && next.engn->GetPosition() >= 4000; }));
        // Quitting the restored player keeps it for the start after.
        next.Frame();
        next.engn->Stop();
        strStatus = SaveStatus(next);
        CDornJson again;
        pNode = again.Parse(strStatus.c_str(), int(strStatus.size()))->FindNode("viewDavaPlay");
        ASSERT_NE(pNode, nullptr) << strStatus;
        EXPECT_EQ(pNode->GetString("play"), "play media/tile.mp4");
        EXPECT_GE(atoll(pNode->GetString("seek").c_str()), 4000) << strStatus;
    }
}

TEST(DavaResume, SavedPlayRequestOpensItsMedia)
{
    LessonRoot root;
    ASSERT_TRUE(root.Ok());
    ASSERT_TRUE(root.web.Put("/pelo/lessons/item.json", R"({"item":{"mediaFile":"media/other.mp4"}})"));
    root.inst->m_strUserId = "u1";
    LoadStatus(root, R"({"viewDavaPlay":{"show":1,"posy":0,"file":"lessons/item.json",)"
                     R"("play":"play media/saved.mp4","seek":42000,"json":"/etc/passwd"}})");
    CViewDavaPlay* pPlay = root.lesson->m_pPlay;
    EXPECT_TRUE(pPlay->GetVisible());
    // The saved request wins over the item's media; the word is gone.
    EXPECT_EQ(pPlay->m_strPendingMedia, "media/saved.mp4");
    EXPECT_EQ(pPlay->m_nPendingStart, 42000);
    EXPECT_TRUE(pPlay->m_strPendingContent.empty());
}

// Seeking while playing and while paused: no report from before the seek
// reaches the kept position or the saved status afterwards.
TEST(DavaResume, SeekKeepsNoPositionFromBeforeIt)
{
    REQUIRE_DISPLAY();
    // A key frame every second: a seek lands at most a second before its target.
    const std::string strMedia = testkit::MediaFixture(
        "lesson-seek.mp4",
        "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440 -t 10 -c:v libx264 "
        "-preset veryfast -g 25 -pix_fmt yuv420p -c:a aac -movflags +faststart");
    ASSERT_FALSE(strMedia.empty());
    LessonRoot root(true);
    ASSERT_TRUE(root.Ok());
    ASSERT_TRUE(root.web.Put("/pelo/media/seek.mp4", ReadBytes(strMedia)));
    ASSERT_TRUE(root.web.Put("/pelo/lessons/seek.json", R"({"item":{"mediaFile":"media/seek.mp4"}})"));
    root.inst->m_strUserId = "u1";
    root.home->HandleRequest("play lessons/seek.json");
    CViewDavaPlay* pPlay = root.lesson->m_pPlay;
    ASSERT_TRUE(root.FramesUntil([&] { return pPlay->m_pVideo->m_nFirstDur > 0; }));
    // The lesson player holds its media at the first picture.
    root.engn->Play();
    ASSERT_TRUE(root.FramesUntil([&] { return root.engn->IsPlaying() && root.engn->m_llReported >= 500; }));

    auto savedSeek = [&] {
        std::string strStatus = SaveStatus(root);
        CDornJson doc;
        CJsonNode* pNode = doc.Parse(strStatus.c_str(), int(strStatus.size()))->FindNode("viewDavaPlay");
        return pNode != nullptr ? atoll(pNode->GetString("seek").c_str()) : -1LL;
    };
    struct Case
    {
        const char* szName;
        bool bPause;
        int64_t llTarget;
    };
    // Forward while playing from about 0.5 s; back while paused from about 7 s.
    for (const Case& c : {Case{"playing", false, 7000}, Case{"paused", true, 2000}}) {
        SCOPED_TRACE(c.szName);
        if (c.bPause) {
            root.engn->Pause();
            ASSERT_TRUE(root.FramesUntil([&] { return root.engn->IsPaused(); }));
            root.engn->SeenSinceSeek();
        }
        // Playing: the media moves on from the landing place; paused: it stays there.
        auto fits = [&](int64_t v) { return v >= c.llTarget - 1100 && (!c.bPause || v <= c.llTarget + 1000); };
        root.engn->Seek(c.llTarget);
        EXPECT_TRUE(fits(savedSeek())) << savedSeek();
        // Wait for two reports from after the seek: the feeder's and a player's.
        ASSERT_TRUE(root.FramesUntil([&] { return root.engn->SeenSinceSeek().size() >= 2 && fits(root.engn->m_llReported); }));
        for (const auto& seen : root.engn->SeenSinceSeek()) {
            EXPECT_TRUE(fits(seen.first)) << "report " << seen.first;
            EXPECT_TRUE(fits(seen.second)) << "kept " << seen.second;
        }
        EXPECT_TRUE(fits(root.engn->GetPosition())) << root.engn->GetPosition();
        EXPECT_TRUE(fits(savedSeek())) << savedSeek();
    }
}
