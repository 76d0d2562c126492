// The picture view: size from "imageSize" before the picture arrives, the
// size stored in the node once, aspect fitting, documents-folder files,
// cached thumbnails and downloads from the local site, rounded corners by
// composition and by the shader, and pictures it must refuse.
#include "gui/widgets/content/CViewImage.h"

#include "foundation/CMd5Hash.h"
#include "tests/gui/ContentKit.h"
#include "tests/gui/WidgetKit.h"
#include "tests/kit/TestKit.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>

using namespace guikit;

namespace {

// A page that counts the saves its children ask for.
class SavePage : public CViewBase
{
public:
    using CViewBase::CViewBase;
    int32_t SaveContent(int32_t) override
    {
        ++m_nSaves;
        return 0;
    }
    int m_nSaves = 0;
};

// 64 x 32: red upper half, blue lower half.
std::string HalfPicture()
{
    return testkit::MediaFixture("image_halves_64x32.png",
                                 "-f lavfi -i color=c=red:s=64x32 -vf drawbox=y=16:h=16:c=blue:t=fill -frames:v 1");
}

std::string Thumb(CViewInst* pInst, const std::string& strUrl, const char* szExt)
{
    CMd5Hash md5;
    return pInst->m_strThumbFolder + md5.GetHexText(strUrl.c_str()) + szExt;
}

}  // namespace

TEST(ImageView, ImageSizeGivesTheHeightBeforeThePicture)
{
    struct Case
    {
        const char* szSize;
        int32_t nWidth, nHeight;  // picture size taken; 0: none
    } cases[] = {
        {"640x360", 640, 360}, {"-640x360", 0, 0}, {"640x0", 0, 0}, {"99999999x360", 0, 0}, {"wide", 0, 0},
    };
    for (const Case& c : cases) {
        WidgetRoot root(800, 600);
        CViewBase* pPage = root.Page(std::string(R"({"viewBasePage":{"viewRect":"0,0,800,600",
            "viewImageA":{"viewRect":"10,10,320,1.5","imageFile":"http://127.0.0.1:1/a.png","imageSize":")") +
                                     c.szSize + R"("},
            "viewTextBelow":{"viewRect":"10,300,100,20"}}})");
        auto* pImg = static_cast<CViewImage*>(pPage->FindView("viewImageA"));
        ASSERT_NE(pImg, nullptr);
        EXPECT_EQ(pImg->m_nImgWidth, c.nWidth) << c.szSize;
        EXPECT_EQ(pImg->m_nImgHeight, c.nHeight) << c.szSize;
        if (c.nWidth > 0)
            EXPECT_EQ(pImg->GetHeight(), 180) << c.szSize;
        else
            EXPECT_LT(pImg->GetHeight(), 2) << c.szSize;
        pPage->Layout();
        EXPECT_EQ(pPage->FindView("viewTextBelow")->m_rcView.top, 300) << c.szSize;
    }
}

TEST(ImageView, FitKeepsTheAspectCentred)
{
    struct Case
    {
        BVRect rc;
        int32_t pw, ph;
        BVRect fit;
    } cases[] = {
        {{10, 20, 210, 120}, 400, 400, {60, 20, 160, 120}},  // tall enough: narrower, centred horizontally
        {{0, 0, 200, 200}, 400, 100, {0, 75, 200, 125}},     // wide: lower, centred vertically
        {{0, 0, 200, 100}, 0, 0, {0, 0, 200, 100}},          // no size known: the rect itself
    };
    for (const Case& c : cases)
        EXPECT_EQ(RectText(CViewImage::FitRect(c.rc, c.pw, c.ph)), RectText(c.fit));
}

TEST(ImageView, MeasuredSizeIsStoredInTheNodeOnce)
{
    const std::string strPic = HalfPicture();
    ASSERT_FALSE(strPic.empty());
    struct Case
    {
        const char* szSizeItem;  // the node's "imageSize" item, empty: none
        int nSaves;
    } cases[] = {{"", 1}, {R"(,"imageSize":"64x32")", 0}, {R"(,"imageSize":"10x10")", 1}};
    for (const Case& c : cases) {
        WidgetRoot root(800, 600);
        WriteOwn(root.env.Docs() + "pics/halves.png", testkit::ReadFile(strPic));
        auto* pPage = root.Add(new SavePage(root.inst), std::string(R"({"viewBasePage":{"viewRect":"0,0,800,600",
            "viewImageA":{"viewRect":"0,0,128,1.5","imageFile":"pics/halves.png")") + c.szSizeItem + "}}}");
        auto* pImg = static_cast<CViewImage*>(pPage->FindView("viewImageA"));
        EXPECT_EQ(pPage->m_nSaves, c.nSaves) << c.szSizeItem;
        EXPECT_EQ(pImg->m_pNode->GetString("imageSize"), "64x32");
        EXPECT_EQ(pImg->m_nImgWidth, 64);
        EXPECT_EQ(pImg->GetHeight(), 64);  // width 128 at the picture's 2:1
        EXPECT_NE(pImg->m_pPicture, nullptr);
    }
}

TEST(ImageView, SourcesResolveToThumbnailsOrTheBaseUrl)
{
    WidgetRoot root(800, 600);
    root.inst->m_strHttpBase = "http://127.0.0.1:1/res/";
    const std::string strUrl = "http://127.0.0.1:1/shots/cached.png";
    WriteOwn(Thumb(root.inst, strUrl, ".png"), testkit::ReadFile(HalfPicture()));
    CViewBase* pPage = root.Page(R"({"viewBasePage":{"viewRect":"0,0,800,600",
        "viewImageCached":{"viewRect":"0,0,100,100","imageFile":")" + strUrl + R"("},
        "viewImageName":{"viewRect":"0,0,100,100","imageFile":"pics/x.jpg"},
        "viewImageRooted":{"viewRect":"0,0,100,100","imageFile":"/pics/x.jpg"},
        "viewImageClimb":{"viewRect":"0,0,100,100","imageFile":"../../x.png?v=1/../.."}}})");
    auto* pCached = static_cast<CViewImage*>(pPage->FindView("viewImageCached"));
    EXPECT_EQ(pCached->m_nImgWidth, 64);
    EXPECT_EQ(pCached->m_bDownRequested, 1);
    auto* pName = static_cast<CViewImage*>(pPage->FindView("viewImageName"));
    EXPECT_EQ(pName->m_strSource, "http://127.0.0.1:1/res/pics/x.jpg");
    EXPECT_EQ(pName->m_strLocalPicture, Thumb(root.inst, "pics/x.jpg", ".jpg"));
    EXPECT_EQ(static_cast<CViewImage*>(pPage->FindView("viewImageRooted"))->m_strSource, "/pics/x.jpg");
    // The cache name takes only a plain extension: it stays in the thumbnail folder.
    auto* pClimb = static_cast<CViewImage*>(pPage->FindView("viewImageClimb"));
    EXPECT_EQ(pClimb->m_strLocalPicture.rfind(root.inst->m_strThumbFolder, 0), 0u);
    EXPECT_EQ(pClimb->m_strLocalPicture.find(".."), std::string::npos);
}

TEST(ImageViewGl, PictureFromTheSiteThenRoundedCorners)
{
    LocalSite local;
    ASSERT_TRUE(local.Start()) << local.site.Error();
    olvar::site::Site& site = local.site;
    testkit::TempDir& dir = local.dir;
    ASSERT_TRUE(site.PutFile("/res/pics/halves.png", testkit::ReadFile(HalfPicture())));
    DrawEnv env(400, 300);
    REQUIRE_GL(env);
    GlRoot g(env);
    g.inst->m_strHttpBase = site.Url("/res/");
    // Square views over a grey page: a 64 x 32 picture fits as 100 x 50, centred.
    CViewBase* pPage = g.Add(new CViewBase(g.inst), R"({"viewBasePage":{"viewRect":"0,0,400,300",
        "colorFill":"0.5,0.5,0.5,1",
        "viewImagePlain":{"viewRect":"10,10,100,100","arcRadius":"0","imageFile":"pics/halves.png"},
        "viewImageComposed":{"viewRect":"150,10,100,1.5","arcRadius":"10","imageFile":"pics/halves.png"},
        "viewImageShader":{"viewRect":"10,150,100,100","arcRadius":"0","imageRend":"1000",
          "imageFile":"pics/halves.png"}}})");
    auto* pPlain = static_cast<CViewImage*>(pPage->FindView("viewImagePlain"));
    ASSERT_TRUE(WaitFor([&] {
        g.Frame();
        return pPlain->m_nTexture != 0 && static_cast<CViewImage*>(pPage->FindView("viewImageShader"))->m_nTexture;
    }));
    g.Frame();
    env.Dump("image_views");
    EXPECT_GE(site.JournalCount("/res/pics/halves.png"), 1u);
    // Plain: 100 x 50 from y 35, red above blue, square corners, grey around.
    EXPECT_TRUE(Near(env.At(60, 45), 255, 0, 0, 255));
    EXPECT_TRUE(Near(env.At(60, 75), 0, 0, 255, 255));
    EXPECT_TRUE(Near(env.At(11, 36), 255, 0, 0, 255));
    EXPECT_TRUE(Near(env.At(60, 20), 128, 128, 128, 255));
    // Composed: automatic height 50, the corner shows the page through.
    auto* pComposed = static_cast<CViewImage*>(pPage->FindView("viewImageComposed"));
    EXPECT_EQ(pComposed->GetHeight(), 50);
    EXPECT_TRUE(Near(env.At(200, 15), 255, 0, 0, 255));
    EXPECT_TRUE(Near(env.At(200, 55), 0, 0, 255, 255));
    EXPECT_TRUE(Near(env.At(151, 11), 128, 128, 128, 255));
    // Shader rounding: the same for the fitted rect 10..110 x 175..225.
    EXPECT_TRUE(Near(env.At(60, 185), 255, 0, 0, 255));
    EXPECT_TRUE(Near(env.At(11, 176), 128, 128, 128, 255));
}

TEST(ImageViewGl, PicturesItCannotUseLeaveItEmpty)
{
    const std::string strTiny = testkit::MediaFixture("image_1x1.png", "-f lavfi -i color=c=green:s=2x2 -vf scale=1:1 -frames:v 1");
    ASSERT_FALSE(strTiny.empty());
    // A header that announces 16000 x 16000 pixels.
    std::string strHuge = testkit::ReadFile(HalfPicture());
    const unsigned char dims[8] = {0, 0, 0x3E, 0x80, 0, 0, 0x3E, 0x80};
    strHuge.replace(16, 8, reinterpret_cast<const char*>(dims), 8);
    DrawEnv env(200, 100);
    REQUIRE_GL(env);
    GlRoot g(env);
    WriteOwn(env.Env().Docs() + "pics/tiny.png", testkit::ReadFile(strTiny));
    WriteOwn(env.Env().Docs() + "pics/huge.png", strHuge);
    WriteOwn(env.Env().Docs() + "pics/broken.png", std::string(4000, 'x'));
    // In a container, whose redraw flag shows who asks for frames.
    CViewBase* pPage = g.Add(new CViewBase(g.inst), R"({"viewBasePage":{"viewRect":"0,0,200,100",
        "viewCnntBox":{"viewRect":"0,0,200,100","colorFill":"0,0,0,1",
        "viewImageTiny":{"viewRect":"0,0,50,50","arcRadius":"0","imageFile":"pics/tiny.png"},
        "viewImageHuge":{"viewRect":"60,0,50,50","imageFile":"pics/huge.png"},
        "viewImageBroken":{"viewRect":"120,0,50,50","imageFile":"pics/broken.png"}}}})");
    for (int i = 0; i < 6; ++i)
        g.Frame();
    env.Dump("image_refused");
    // 1 x 1 is measured and remembered, but the converter takes no picture that small.
    auto* pTiny = static_cast<CViewImage*>(pPage->FindView("viewImageTiny"));
    EXPECT_EQ(pTiny->m_pNode->GetString("imageSize"), "1x1");
    for (const char* szName : {"viewImageTiny", "viewImageHuge", "viewImageBroken"}) {
        auto* pImg = static_cast<CViewImage*>(pPage->FindView(szName));
        EXPECT_EQ(pImg->m_nTexture, 0u) << szName;
        EXPECT_EQ(pImg->m_nDecodeTries, CViewImage::kMaxDecodeTries) << szName;
    }
    // Given up: nothing asks the container to render again.
    EXPECT_EQ(pPage->FindView("viewCnntBox")->m_bRedraw, 0);
}
