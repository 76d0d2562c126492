// The main view's still picture: a picture link served by the site is fetched
// by the next frame and drawn in the video's place, at the picture's size,
// until the renderer ends; a link that is no picture leaves the video.
#include "app/main/CViewMain.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "tests/gui/DrawTestKit.h"
#include "tools/olvar-site/Site.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

namespace {

// Records what the frame hands the views as the video picture.
class VideoSpy : public CViewBase
{
public:
    using CViewBase::CViewBase;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override
    {
        if (nLayer == 0) {
            m_nTexture = nA;
            m_nSize = nB;
        }
        return 0;
    }
    int32_t m_nTexture = -1;
    int64_t m_nSize = -1;
};

}  // namespace

TEST(MainPicture, AServedPictureTakesTheVideosPlace)
{
    REQUIRE_DISPLAY();
    guikit::DrawEnv gl(64, 48);  // the GL context the frame draws in
    ASSERT_TRUE(gl.Ok());
    testkit::TempDir dir;
    olvar::site::Site site;
    olvar::site::SiteOptions opt;
    opt.root = dir.Path();
    ASSERT_GT(site.Start(opt), 0) << site.Error();
    std::string strPng = testkit::MediaFixture("still_40x30_red.png", "-f lavfi -i color=c=red:s=40x30 -frames:v 1 -c:v png");
    ASSERT_FALSE(strPng.empty());
    ASSERT_TRUE(site.PutFile("/pic/still.png", testkit::ReadFile(strPng)));
    ASSERT_TRUE(site.PutFile("/pic/notes.txt", "not a picture"));

    CViewMain main;
    main.m_pInst->m_pDraw = new CViewDraw(main.m_pInst);  // the main view deletes it at exit
    auto* pSpy = new VideoSpy(main.m_pInst);
    main.AddChild(pSpy);
    const int64_t nVideo = (64LL << 32) + 36;

    // No link: the video is drawn.
    main.Draw(0x7005, nVideo, 0);
    EXPECT_EQ(pSpy->m_nTexture, 0x7005);
    EXPECT_EQ(pSpy->m_nSize, nVideo);
    // A link that is no picture by its name is left alone.
    main.m_strPictureLink = site.Url("/pic/notes.txt");
    main.Draw(0x7005, nVideo, 0);
    EXPECT_EQ(pSpy->m_nTexture, 0x7005);

    // A picture link: fetched once, then drawn frame after frame in the video's place.
    main.m_strPictureLink = site.Url("/pic/still.png");
    main.Draw(0x7005, nVideo, 0);
    EXPECT_TRUE(main.m_strPictureLink.empty());
    ASSERT_NE(main.m_nPictureTexture, 0u);
    EXPECT_EQ(pSpy->m_nTexture, (int32_t)main.m_nPictureTexture | 0x7000);
    EXPECT_EQ(pSpy->m_nSize, (40LL << 32) + 30);
    main.Draw(0x0009, nVideo, 0);
    EXPECT_EQ(pSpy->m_nTexture, (int32_t)main.m_nPictureTexture);
    EXPECT_EQ(site.JournalCount("/pic/still.png"), 1u);
    // The texture holds the picture's own pixels.
    glBindTexture(GL_TEXTURE_2D, main.m_nPictureTexture);
    std::vector<uint8_t> px(40 * 30 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    EXPECT_NEAR(px[(15 * 40 + 20) * 4 + 0], 255, 3);
    EXPECT_NEAR(px[(15 * 40 + 20) * 4 + 1], 0, 3);
    EXPECT_NEAR(px[(15 * 40 + 20) * 4 + 2], 0, 3);

    // The renderer's end takes the picture away.
    main.Draw(-1, 0, 0);
    EXPECT_EQ(main.m_nPictureTexture, 0u);
    main.Draw(0x7005, nVideo, 0);
    EXPECT_EQ(pSpy->m_nTexture, 0x7005);
}
