// The lesson player without the engine: media names, picture names resolved
// into the thumbnail folder once, pending media, rotation for portrait
// windows, the content view's "show" pictures.
#include <gtest/gtest.h>

#include "tests/score/LessonKit.h"

#include "foundation/BVUtilFile.h"
#include "foundation/CMd5Hash.h"
#include "gui/core/CViewInst.h"
#include "gui/widgets/CViewBttn.h"
#include "tests/kit/PngWriter.h"

#include <fstream>
#include <sstream>

using lessonkit::ClickIn;
using lessonkit::LessonRoot;
using lessonkit::ReadBytes;
using lessonkit::WriteBytes;

namespace {

// Hex text of the MD5 over the characters of str. The expected cache names are built with it, so
// the tests check the naming rule itself and not just that two calls agree.
std::string Md5(const std::string& str)
{
    CMd5Hash md5;
    return md5.GetHexText(str.c_str());
}

}  // namespace

TEST(DavaPlayItem, MediaNamesAndPictureCache)
{
    LessonRoot root;
    ASSERT_TRUE(root.Ok());
    CViewDavaPlay* pPlay = root.lesson->m_pPlay;
    const std::string strBase = root.web.Base();
    struct Case
    {
        const char* szName;
        std::string strUrl;
    };
    // A relative name gets the site's base in front and its space becomes %20. A full http address
    // keeps its host and has just the space escaped. An absolute local path must stay as it is,
    // since escaping would name a different file.
    const Case cases[] = {
        {"media/two words.mp4", strBase + "media/two%20words.mp4"},
        {"http://127.0.0.1:1/a b.mp4", "http://127.0.0.1:1/a%20b.mp4"},
        {"/home/u/my video.mp4", "/home/u/my video.mp4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pPlay->MediaUrl(c.szName), c.strUrl) << c.szName;

    // Pictures go into the thumbnail folder under their MD5 name, with a safe extension only.
    const std::string strThumb = root.inst->m_strThumbFolder;
    EXPECT_EQ(CViewDavaPlay::PictureCache(root.inst, "pics/a.png"), strThumb + Md5("pics/a.png") + ".png");
    // The hash covers the whole name, path steps included, so no part of the path shows up in the
    // file name. What follows the last dot here is "/x", which is not taken as an extension; "jp
    // g" with its space is dropped as well.
    EXPECT_EQ(CViewDavaPlay::PictureCache(root.inst, "pics/a.png/../../x"), strThumb + Md5("pics/a.png/../../x"));
    EXPECT_EQ(CViewDavaPlay::PictureCache(root.inst, "a.jp g"), strThumb + Md5("a.jp g"));
    EXPECT_EQ(CViewDavaPlay::PictureCache(root.inst, "noext"), strThumb + Md5("noext"));

    testkit::TempDir dir;
    ASSERT_TRUE(testkit::WritePng(dir.Path() + "/p.png", 4, 4, std::vector<uint8_t>(64, 255)));
    ASSERT_TRUE(root.web.Put("/pelo/pics/p.png", ReadBytes(dir.Path() + "/p.png")));
    // The journal is emptied here so that the counts below start at zero and cover the requests
    // made by ResolveName.
    root.web.site.ClearJournal();
    const std::string strCache = pPlay->ResolveName("pics/p.png");
    EXPECT_EQ(strCache, strThumb + Md5("pics/p.png") + ".png");
    EXPECT_TRUE(FileExists(strCache.c_str()));
    EXPECT_EQ(root.web.site.JournalCount("p.png"), 1u);
    EXPECT_EQ(pPlay->ResolveName("pics/p.png"), strCache);
    EXPECT_EQ(root.web.site.JournalCount("p.png"), 1u);
    // A media name is not a picture: unchanged, nothing fetched.
    EXPECT_EQ(pPlay->ResolveName("media/a.mp4"), "media/a.mp4");
    // A picture that cannot be fetched still gives its cache name.
    EXPECT_EQ(pPlay->ResolveName("pics/none.png"), strThumb + Md5("pics/none.png") + ".png");
    // One request for p.png and one for the missing none.png; the repeated name and the media name
    // added none.
    EXPECT_EQ(root.web.site.JournalCount(), 2u);
}

// OpenFile leaves the resolved media address in m_strPendingMedia. The test reads that field after
// each item and clears it in between, because a filled field is kept and would hide what the next
// item did.
TEST(DavaPlayItem, PendingMediaAndEmptyMedia)
{
    LessonRoot root;
    ASSERT_TRUE(root.Ok());
    ASSERT_TRUE(root.web.Put("/pelo/lessons/content.json", R"({"item":{"mediaFile":"","viewTextA":{"viewRect":"0,0,10,10"}}})"));
    ASSERT_TRUE(root.web.Put("/pelo/lessons/media.json", R"({"item":{"mediaFile":"media/own.mp4"}})"));
    CViewDavaPlay* pPlay = root.lesson->m_pPlay;
    EXPECT_EQ(pPlay->OpenFile("lessons/content.json", 1), BV_OK);
    EXPECT_TRUE(pPlay->m_strPendingMedia.empty());
    EXPECT_NE(pPlay->m_pClass->FindView("viewTextA"), nullptr);
    // A media already pending is kept.
    pPlay->m_strPendingMedia = "media/first.mp4";
    EXPECT_EQ(pPlay->OpenFile("lessons/media.json", 1), BV_OK);
    EXPECT_EQ(pPlay->m_strPendingMedia, "media/first.mp4");
    pPlay->m_strPendingMedia.clear();
    EXPECT_EQ(pPlay->OpenFile("lessons/media.json", 1), BV_OK);
    EXPECT_EQ(pPlay->m_strPendingMedia, root.web.Base() + "media/own.mp4");
    // Neither ".json" nor ".pbv": nothing is opened.
    ASSERT_TRUE(root.web.Put("/pelo/lessons/readme.txt", "text"));
    pPlay->m_strPendingMedia.clear();
    // The result is BV_OK although the text file is not opened, so the empty field is the evidence
    // here. Dropping a file with the same extension is answered with BV_ERR_NOTHANDLED instead.
    EXPECT_EQ(pPlay->OpenFile("lessons/readme.txt", 1), BV_OK);
    EXPECT_TRUE(pPlay->m_strPendingMedia.empty());
    EXPECT_EQ(pPlay->onDropFile("/tmp/readme.txt", 0, 0), BV_ERR_NOTHANDLED);
}

TEST(DavaPlayItem, PortraitWindowTurnsForAVideoAndBackUndoesIt)
{
    // A window taller than wide, 600 by 1000. With m_nRotate at 270 the main view swaps its sides
    // to 1000 by 600, and after the back button it is 600 wide again.
    LessonRoot root(false, 600, 1000);
    ASSERT_TRUE(root.Ok());
    CViewDavaPlay* pPlay = root.lesson->m_pPlay;
    root.home->HandleRequest("video media/clip.mp4");
    EXPECT_EQ(root.inst->m_nRotate, 270);
    EXPECT_EQ(root.main->m_rcView.right, 1000);
    EXPECT_EQ(root.main->m_rcView.bottom, 600);
    EXPECT_EQ(pPlay->m_bSingleMedia, 1);
    // The page's back button turns the display back and, for a single media, closes the player.
    EXPECT_TRUE(pPlay->GetVisible());
    ASSERT_TRUE(ClickIn(root.lesson, "viewBttnBack"));
    EXPECT_EQ(root.inst->m_nRotate, 0);
    EXPECT_EQ(root.main->m_rcView.right, 600);
    EXPECT_FALSE(pPlay->GetVisible());
}

// Clearing m_strSubCommand leaves the button a single command, so three clicks in a row all give
// 0.8 instead of alternating with 1.0.
TEST(DavaPlayItem, SpeedButtonWithoutSecondCommandStaysSlow)
{
    LessonRoot root;
    ASSERT_TRUE(root.Ok());
    CViewDavaPlay* pPlay = root.lesson->m_pPlay;
    CViewBase* pFast = pPlay->m_pVideo->FindView("viewBttnPlayFast");
    ASSERT_NE(pFast, nullptr);
    pPlay->SetVisible(1);
    root.lesson->SetVisible(1);
    static_cast<CViewBttn*>(pFast)->m_strSubCommand.clear();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(pFast->Click(0), 0);
        EXPECT_FLOAT_EQ(pPlay->m_fSpeed, 0.8f);
    }
}

TEST(DavaPlayItem, ShowButtonsOpenAndCloseTheirPicture)
{
    LessonRoot root;
    ASSERT_TRUE(root.Ok());
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::WritePng(dir.Path() + "/s.png", 20, 10, std::vector<uint8_t>(800, 128)));
    ASSERT_TRUE(root.web.Put("/pelo/pics/s.png", ReadBytes(dir.Path() + "/s.png")));
    ASSERT_TRUE(root.web.Put("/pelo/lessons/show.json",
                             R"({"item":{"mediaFile":"",)"
                             R"("viewBttnShowA":{"viewRect":"10,10,200,40","bttnCmmd":"show pics/s.png"},)"
                             R"("viewBttnShowB":{"viewRect":"10,60,200,40","bttnCmmd":"show pics/t.png"}}})"));
    root.home->HandleRequest("play lessons/show.json");
    CViewDavaPlayClass* pClass = root.lesson->m_pPlay->m_pClass;
    ASSERT_NE(pClass->FindView("viewBttnShowA"), nullptr);
    // Fetched in the background into the thumbnail folder, then shown.
    const std::string strCache = CViewDavaPlay::PictureCache(root.inst, "pics/s.png");
    ASSERT_TRUE(ClickIn(pClass, "viewBttnShowA"));
    // m_bShown turns 1 with the click itself, before the picture is there. The test therefore
    // waits for the file first and then keeps drawing until m_nShowTexture is set.
    EXPECT_EQ(pClass->m_bShown, 1);
    ASSERT_TRUE(guikit::WaitFor([&] { return FileExists(strCache.c_str()); }));
    ASSERT_TRUE(guikit::WaitFor([&] {
        root.main->Draw(0, 0, 0);
        return pClass->m_nShowTexture != 0;
    }));
    EXPECT_EQ(pClass->m_rcShow.right, pClass->GetWidth());
    // The picture is fitted to the view's width and keeps its shape: 20 by 10 pixels give a height
    // of half the width.
    EXPECT_EQ(pClass->m_rcShow.bottom - pClass->m_rcShow.top, pClass->GetWidth() / 2);
    // Another show button does nothing while the picture is open; its own button closes it.
    ASSERT_TRUE(ClickIn(pClass, "viewBttnShowB"));
    EXPECT_EQ(pClass->m_strLocalPicture, strCache);
    ASSERT_TRUE(ClickIn(pClass, "viewBttnShowA"));
    EXPECT_EQ(pClass->m_bShown, 0);
    EXPECT_EQ(pClass->m_nShowTexture, 0u);
}
