// The drawing layer under Xvfb: draw modes by pixel probes, fills, borders,
// circles, arcs, polylines, textures, masks, text from the shipped font and
// the text table, icons from the icon atlas, and the refusals that keep every
// writer inside its buffers. Pixels are read from the window picture before
// Present; each picture is dumped as build/screenshots/draw_*.png.
#include "tests/gui/DrawTestKit.h"

#include "gui/core/CViewInst.h"
#include "gui/draw/BVSvgRender.h"
#include "media/net/BVDownData.h"
#include "media/net/CDownHttpMng.h"
#include "tests/kit/PngWriter.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>

using guikit::DrawEnv;
using guikit::Near;
using guikit::Pixel;

namespace {

const BVColor kWhite{1, 1, 1, 1};
const BVColor kGreen{0, 1, 0, 1};

// Red upper half, blue lower half: shows flips and red/blue swaps.
const char* kRedTopSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"test_redTop\" viewBox=\"0 0 24 24\">"
    "<rect x=\"0\" y=\"0\" width=\"24\" height=\"12\" fill=\"#FF0000\"/>"
    "<rect x=\"0\" y=\"12\" width=\"24\" height=\"12\" fill=\"#0000FF\"/></svg>";

#define REQUIRE_DRAW(env)                                      \
    REQUIRE_DISPLAY();                                         \
    ASSERT_TRUE((env).Ok()) << "no GL 3.3 core context";

// Draws the quad over rc with a mode and the texture bound, the way the layer does.
void DrawMode(DrawEnv& env, int32_t nMode, uint32_t nTex, const BVRect& rc, float fRads = 0.0f)
{
    CViewDraw& d = env.Draw();
    glUseProgram(d.m_nProgram);
    d.SetDrawColor(&kGreen, nMode);
    glUniform1f(d.m_locTexRads, fRads);
    glUniform2f(d.m_locTexSize, 1.0f, 1.0f);
    glViewport(rc.left, d.m_nHeight - rc.bottom, rc.right - rc.left, rc.bottom - rc.top);
    d.UploadQuad();
    d.SetMatrix();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, nTex);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

uint32_t SolidTexture(CViewDraw& d, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    uint32_t nTex = d.CreateTexture();
    uint8_t px[16];
    for (int i = 0; i < 4; ++i) {
        px[i * 4] = r;
        px[i * 4 + 1] = g;
        px[i * 4 + 2] = b;
        px[i * 4 + 3] = a;
    }
    d.LoadTexture(nTex, 2, 2, 8, 4, px);
    return nTex;
}

}  // namespace

TEST(DrawModes, PixelProbes)
{
    DrawEnv env(160, 120);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    env.Begin();
    uint32_t nRedNoAlpha = SolidTexture(d, 255, 0, 0, 0);
    uint32_t nAlphaOnly = SolidTexture(d, 0, 0, 0, 255);
    struct Case
    {
        int32_t nMode;
        uint32_t nTex;
        float fRads;
        int r, g, b, a;
    } cases[] = {
        {5, 0, 0, 255, 255, 0, 255},               // unknown mode: yellow
        {1, nRedNoAlpha, 0, 0, 255, 0, 255},       // coverage from red
        {0, nRedNoAlpha, 0, 0, 0, 0, 0},           // alpha: nothing
        {101, nAlphaOnly, 0, 0, 255, 0, 255},      // alpha tinted
        {1, nAlphaOnly, 0, 0, 0, 0, 0},            // red 0: nothing
        {2010, 0, 0, 0, 255, 0, 255},              // radius 0: the plain colour
        {2005, 0, 0.3f, 0, 0, 0, 0},               // unused rounded mode: alpha 0
        {2020, 0, 0.3f, 0, 255, 0, 255},           // rounded square keeps its inside
    };
    int x = 0;
    for (const Case& c : cases) {
        BVRect rc{x, 0, x + 20, 20};
        DrawMode(env, c.nMode, c.nTex, rc, c.fRads);
        EXPECT_TRUE(Near(env.At(x + 10, 10), c.r, c.g, c.b, c.a)) << "mode " << c.nMode;
        x += 20;
    }
    // The rounded square leaves its corner empty.
    EXPECT_EQ(env.At(140, 0).a, 0);
    env.Dump("modes");
}

TEST(DrawModes, FailedShaderIsLoggedAndRetried)
{
    DrawEnv env(64, 64);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    d.UninitGL();
    guikit::LogCapture log;
    d.m_szFragmentSource = "this is not GLSL";
    d.InitGL();
    EXPECT_EQ(d.m_nProgram, 0u);
    EXPECT_TRUE(log.Has("It compile shader err"));
    d.m_szFragmentSource = nullptr;
    d.InitGL();
    EXPECT_NE(d.m_nProgram, 0u);
}

TEST(DrawShapes, FillRectBordersCircles)
{
    DrawEnv env(320, 240);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    env.Begin();
    BVRect rcWide{20, 20, 220, 60};
    d.FillRect(&rcWide, &kWhite, 10);
    EXPECT_EQ(env.At(20, 20).a, 0) << "corner filled";
    EXPECT_TRUE(Near(env.At(120, 40), 255, 255, 255, 255));
    EXPECT_TRUE(Near(env.At(120, 20), 255, 255, 255, 255)) << "middle piece has square edges";
    EXPECT_TRUE(Near(env.At(40, 40), 255, 255, 255, 255));
    BVRect rcSquare{240, 20, 280, 60};
    d.FillRect(&rcSquare, &kWhite, 10);
    EXPECT_EQ(env.At(240, 20).a, 0);
    EXPECT_TRUE(Near(env.At(260, 40), 255, 255, 255, 255));
    BVRect rcPlain{20, 80, 60, 100};
    d.FillRect(&rcPlain, &kGreen, 0);
    EXPECT_TRUE(Near(env.At(20, 80), 0, 255, 0, 255));
    EXPECT_TRUE(Near(env.At(59, 99), 0, 255, 0, 255));
    EXPECT_EQ(env.At(60, 100).a, 0);

    // Borders: a loop at radius 0 and 3, a ring (round frame) from radius 5.
    for (float fRadius : {0.0f, 3.0f, 30.0f}) {
        int x = 80 + (fRadius > 4 ? 160 : (int)fRadius * 20);
        BVRect rc{x, 80, x + 40, 120};
        d.DrawBorder(&rc, 2, &kWhite, fRadius);
        EXPECT_GT(env.At(x + 20, 80).a + env.At(x + 20, 79).a + env.At(x + 20, 81).a, 200) << "radius " << fRadius;
        EXPECT_EQ(env.At(x + 20, 100).a, 0) << "radius " << fRadius;
    }
    BVRect rcFrame{80 + 160, 80, 80 + 200, 120};
    EXPECT_EQ(env.At(rcFrame.left, rcFrame.top).a, 0) << "round frame corner";

    d.FillCircle(60, 180, 40, &kGreen);
    EXPECT_TRUE(Near(env.At(60, 180), 0, 255, 0, 255));
    EXPECT_TRUE(Near(env.At(75, 180), 0, 255, 0, 255));
    EXPECT_EQ(env.At(85, 180).a, 0);
    env.Dump("shapes");
}

TEST(DrawShapes, ArcsPolylinesAndBoundedWriters)
{
    DrawEnv env(200, 200);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    env.Begin();
    float v[CViewDraw::kVertexFloats];
    EXPECT_EQ(d.ArcPoints(100, 100, 50, 0, 90, v), 32);
    EXPECT_EQ(d.ArcPoints(100, 100, 50, 90, 0, v), 0);
    EXPECT_EQ(d.ArcPoints(100, 100, 50, 0, 7200, v), 2 * 61) << "more than one turn is cut at one turn";
    EXPECT_EQ(d.ArcPoints(100, 100, 50, 0, 360, v, 10), 10) << "capacity bounds the points";

    // An arc draws with the colour the caller set; a filled one as a sector.
    d.FillCircle(0, 0, 0, &kWhite);
    d.DrawArc(100, 100, 40, 0, 180, true);
    EXPECT_TRUE(Near(env.At(100, 80), 255, 255, 255, 255));
    EXPECT_EQ(env.At(100, 120).a, 0) << "the lower half is not in the sector";

    std::vector<BVPoint> lstLong;
    for (int i = 0; i < 5000; ++i)
        lstLong.push_back(BVPoint{10 + (i % 2) * 180, 180});
    d.DrawPolyline(lstLong, 3, &kGreen);
    EXPECT_TRUE(Near(env.At(100, 180), 0, 255, 0, 255));
    env.Dump("arcs");
}

TEST(DrawTextures, TintMaskAndBitmapOrientation)
{
    DrawEnv env(200, 100);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    env.Begin();
    // Picture rows stored top first: red row above, blue row below.
    uint8_t px[16] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    uint32_t nTex = d.CreateTexture();
    d.LoadTexture(nTex, 2, 2, 8, 4, px);
    BVRect rc{0, 0, 40, 40};
    d.DrawTexture(&rc, (int32_t)nTex, nullptr, nullptr, 200, 0);
    EXPECT_TRUE(Near(env.At(20, 5), 255, 0, 0, 255));
    EXPECT_TRUE(Near(env.At(20, 35), 0, 0, 255, 255));
    BVRect rcBmp{50, 0, 90, 40};
    d.DrawBitmap(px, 2, 2, 8, &rcBmp, 0);
    EXPECT_TRUE(Near(env.At(70, 5), 255, 0, 0, 255));
    EXPECT_TRUE(Near(env.At(70, 35), 0, 0, 255, 255));
    // Mask: the texture's alpha in the given colour.
    uint32_t nMask = SolidTexture(d, 0, 0, 0, 255);
    BVRect rcMask{100, 0, 140, 40};
    d.DrawMask(&rcMask, nMask, &kGreen);
    EXPECT_TRUE(Near(env.At(120, 20), 0, 255, 0, 255));
    uint8_t cov[4] = {255, 255, 255, 255};
    BVRect rcCov{150, 0, 190, 40};
    d.DrawMaskBitmap(cov, 2, 2, 2, &kWhite, &rcCov);
    EXPECT_TRUE(Near(env.At(170, 100 - 20), 255, 255, 255, 255));
    env.Dump("textures");
}

TEST(DrawTextures, BehindKeepsThePictureInsideTheFill)
{
    DrawEnv env(64, 64);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    env.Begin();
    // Composed off-screen as a rounded picture is: a transparent target, a
    // rounded fill, then the picture drawn behind it.
    const BVColor kNone{0, 0, 0, 0};
    uint32_t nTex = d.CreateTexture();
    BVRect rc{0, 0, 40, 40};
    d.BeginFrame(nTex, &rc, &kNone);
    d.Clear(&kNone);
    d.FillRect(&rc, &kGreen, 12);
    uint8_t px[16];
    for (int i = 0; i < 16; i += 4) {
        px[i] = 255;
        px[i + 1] = px[i + 2] = 0;
        px[i + 3] = 255;
    }
    d.DrawBehind(&rc, px, 2, 2, 8);
    EXPECT_TRUE(Near(env.At(20, 20), 255, 0, 0, 255)) << "picture inside the fill";
    EXPECT_TRUE(Near(env.At(20, 1), 255, 0, 0, 255)) << "picture along an edge";
    const std::pair<int, int> corners[] = {{0, 0}, {39, 0}, {0, 39}, {39, 39}};
    for (auto [x, y] : corners)
        EXPECT_LE(env.At(x, y).a, 12) << "corner " << x << "," << y << " stays transparent";
    env.Dump("behind");
}

TEST(DrawTextures, DeleteFromAnotherThreadAtNextFrame)
{
    DrawEnv env(64, 64);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    env.Begin();
    uint32_t nTex = SolidTexture(d, 1, 2, 3, 4);
    EXPECT_EQ(d.DeleteTexture(0), (int32_t)BV_ERR_NOTHANDLED);
    std::thread([&] { d.DeleteTexture(nTex); }).join();
    EXPECT_TRUE(glIsTexture(nTex));
    d.BeginFrame(0, nullptr, nullptr);
    EXPECT_FALSE(glIsTexture(nTex));
    EXPECT_TRUE(d.m_lstTextures.empty());
}

TEST(DrawText, UprightGlyphsSizesAndAtlases)
{
    DrawEnv env(400, 200);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    ASSERT_NE(d.m_pFtFace, nullptr) << "shipped font missing at " << DrawEnv::FontPath();
    env.Begin();
    BVRect rc{10, 10, 200, 70};
    d.DrawText("T", 48, &rc, &kWhite, BV_TEXT_TOP);
    // The bar of the T is in its top rows: wide coverage there, a narrow stem below.
    auto RowCoverage = [&](int y) {
        int n = 0;
        for (int x = 10; x < 70; ++x)
            n += env.At(x, y).a > 128 ? 1 : 0;
        return n;
    };
    int nTop = 0, nBottom = 0;
    for (int y = 10; y < 30; ++y)
        nTop = std::max(nTop, RowCoverage(y));
    for (int y = 40; y < 58; ++y)
        nBottom = std::max(nBottom, RowCoverage(y));
    EXPECT_GT(nTop, 2 * nBottom) << "T drawn upside down or missing";
    EXPECT_GT(nBottom, 0);

    // Odd sizes go to the even size below, the minimum is 8.
    BVRect rcSmall{10, 100, 200, 140};
    d.DrawText("odd", 13, &rcSmall, &kWhite, 0);
    EXPECT_NE(d.FindAtlas(12, 0), nullptr);
    BVRect rcTiny{60, 100, 200, 140};
    d.DrawText("tiny", 5, &rcTiny, &kWhite, 0);
    EXPECT_NE(d.FindAtlas(8, 0), nullptr);
    // Atlas sizes at UI scale 1: up to 16 the wider, shorter shape.
    GlyphAtlas* p16 = d.CreateAtlas(16, 0, 0);
    ASSERT_NE(p16, nullptr);
    EXPECT_EQ(p16->nWidth, 1920u);
    EXPECT_EQ(p16->nHeight, 320u);
    GlyphAtlas* p40 = d.CreateAtlas(40, 0, 0);
    ASSERT_NE(p40, nullptr);
    EXPECT_EQ(p40->nWidth, 3200u);
    EXPECT_EQ(p40->nHeight, 640u);
    EXPECT_EQ(d.MeasureWidth({'a'}, nullptr, 30, 30), 0) << "no atlas of that size yet";
    BVRect rcMixed{10, 150, 390, 190};
    d.DrawText("Quick gyp_ 汉字 (mixed)", 24, &rcMixed, &kWhite, 0);
    // Text without a colour is outlined.
    d.DrawText("Outline", 20, &rcSmall, nullptr, BV_TEXT_RIGHT);
    EXPECT_NE(d.FindAtlas(20, 1), nullptr);
    env.Dump("text");
}

TEST(DrawText, TextTableKeysAndAlignment)
{
    DrawEnv env(400, 160);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    ASSERT_NE(d.m_pFtFace, nullptr);
    env.Begin();
    BVRect rc{0, 0, 400, 40};
    d.LoadTextTable(2);
    EXPECT_EQ(d.GetText("bvtxt_About"), "About");
    int nEnglish = d.DrawText("bvtxt_About", 20, &rc, &kWhite, BV_TEXT_RIGHT);
    EXPECT_EQ(nEnglish, d.DrawText("About", 20, &rc, &kWhite, BV_TEXT_RIGHT));
    EXPECT_EQ(d.GetText("bvtxt_NoSuchKey"), "bvtxt_NoSuchKey");
    BVRect rcKey{0, 110, 400, 150};  // a row of its own, so the picture stays readable
    int nKey = d.DrawText("bvtxt_NoSuchKey", 20, &rcKey, &kWhite, BV_TEXT_RIGHT);
    EXPECT_GT(nKey, nEnglish) << "an absent key draws the key itself";
    d.LoadTextTable(0);
    EXPECT_EQ(d.GetText("bvtxt_About"), "关于");
    EXPECT_EQ(env.Inst()->m_nLangIndex, 0);
    BVRect rcZh{0, 50, 400, 100};
    int nChinese = d.DrawText("bvtxt_About", 40, &rcZh, &kWhite, BV_TEXT_CENTER | BV_TEXT_MIDDLE);
    EXPECT_GT(nChinese, 40);
    // Centred: coverage around the middle, none at the left edge.
    int nMid = 0;
    for (int x = 160; x < 240; ++x)
        nMid += env.At(x, 75).a > 100 ? 1 : 0;
    EXPECT_GT(nMid, 0);
    EXPECT_EQ(env.At(5, 75).a, 0);
    // Language 1 gives the same texts as 0; every key the program uses has both languages.
    d.LoadTextTable(1);
    EXPECT_EQ(d.GetText("bvtxt_About"), "关于");
    size_t nChineseKeys = d.m_lstText.size();
    d.LoadTextTable(2);
    EXPECT_EQ(d.m_lstText.size(), nChineseKeys);
    for (const TextEntry& e : d.m_lstText)
        EXPECT_FALSE(e.lstCodes.empty()) << e.strKey;
    env.Dump("texttable");
}

TEST(DrawText, NoFontOrCorruptFontDrawsNothing)
{
    REQUIRE_DISPLAY();
    {
        guikit::LogCapture log;
        DrawEnv env(64, 64, false);
        ASSERT_TRUE(env.Ok());
        EXPECT_TRUE(log.Has("buff is NULL"));
        env.Begin();
        BVRect rc{0, 0, 64, 64};
        EXPECT_EQ(env.Draw().DrawText("T", 40, &rc, &kWhite, 0), 0);
        EXPECT_EQ(env.At(20, 40).a, 0);
        EXPECT_EQ(env.Draw().GetCharWidth('T', 17), 17);
    }
    {
        guikit::LogCapture log;
        DrawEnv env(64, 64, false);
        ASSERT_TRUE(env.Ok());
        testkit::WriteFile(env.Env().Docs() + "hanzi.ttf", std::string(4096, 'x'));
        EXPECT_EQ(env.Draw().InitFreeType(), 0);
        EXPECT_TRUE(log.Has("InitFreeType failed. Error:"));
        EXPECT_EQ(env.Draw().m_pFtFace, nullptr);
        env.Begin();
        BVRect rc{0, 0, 64, 64};
        EXPECT_EQ(env.Draw().DrawText("T", 40, &rc, &kWhite, 0), 0);
        // A good font later is taken at the next start of FreeType.
        testkit::WriteFile(env.Env().Docs() + "hanzi.ttf", testkit::ReadFile(DrawEnv::FontPath()));
        EXPECT_EQ(env.Draw().InitFreeType(), 1);
    }
}

TEST(DrawText, OversizedRequestsAreRefused)
{
    DrawEnv env(128, 128);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    ASSERT_NE(d.m_pFtFace, nullptr);
    env.Begin();
    BVRect rc{0, 0, 128, 128};
    EXPECT_EQ(d.CreateAtlas(300, 0, 0), nullptr) << "cell past the scratch buffer";
    EXPECT_EQ(d.DrawText("big", 600, &rc, &kWhite, 0), (int32_t)BV_ERR_FAILED);
    EXPECT_EQ(d.DrawText("big", 0x7FFFFFFF, &rc, &kWhite, 0), (int32_t)BV_ERR_FAILED);
    std::vector<int32_t> lstPos;
    EXPECT_EQ(d.MeasureGlyphPositions({'a'}, 1000, 10, lstPos), (int32_t)BV_ERR_FAILED);
    // A full atlas refuses further glyphs instead of writing past its texture.
    GlyphAtlas* pAtlas = d.CreateAtlas(64, 0, 0);
    ASSERT_NE(pAtlas, nullptr);
    int nFailed = 0;
    for (uint16_t c = 0x4E00; c < 0x4E00 + 1400; ++c)
        nFailed += d.RenderGlyph(c, pAtlas) != 0 ? 1 : 0;
    EXPECT_GT(nFailed, 0);
    for (const GlyphCell& cell : pAtlas->lstCells)
        ASSERT_LE((uint32_t)(cell.nY + cell.nSize), pAtlas->nHeight);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST(DrawIcons, AtlasCellsColoursAndFailures)
{
    DrawEnv env(300, 120);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    env.Begin();
    d.AddIconText(kRedTopSvg);
    BVRect rc{10, 10, 50, 50};
    ASSERT_EQ(d.DrawImage("test_redTop", &rc, 0, 0, nullptr), 0);
    EXPECT_TRUE(Near(env.At(30, 15), 255, 0, 0, 255)) << "red on top";
    EXPECT_TRUE(Near(env.At(30, 45), 0, 0, 255, 255)) << "blue below";
    EXPECT_EQ(d.m_lstIcons.size(), 1u);
    ASSERT_EQ(d.DrawImage("test_redTop", &rc, 0, 0, nullptr), 0);
    EXPECT_EQ(d.m_lstIcons.size(), 1u) << "drawn again from the atlas";
    BVRect rcBig{60, 10, 124, 74};
    ASSERT_EQ(d.DrawImage("test_redTop", &rcBig, 0, 0, nullptr), 0);
    EXPECT_EQ(d.m_lstIcons.size(), 2u) << "a new size makes a new cell";
    EXPECT_TRUE(Near(env.At(92, 14), 255, 0, 0, 255));
    // Tinted: the shape in the colour.
    BVRect rcTint{130, 10, 170, 50};
    ASSERT_EQ(d.DrawImage("test_redTop", &rcTint, 0, 0, &kGreen), 0);
    EXPECT_TRUE(Near(env.At(150, 45), 0, 255, 0, 255));
    // Library icons render.
    BVRect rcLib{180, 10, 204, 34};
    EXPECT_EQ(d.DrawImage("viewSetting_checkOn", &rcLib, 0, 0, nullptr), 0);
    EXPECT_EQ(d.DrawImage("cursor_arrow", &rcLib, 0, 0, nullptr), 0);
    // Failures store no cell.
    size_t nCells = d.m_lstIcons.size();
    EXPECT_EQ(d.DrawImage("no_such_icon", &rc, 0, 0, nullptr), (int32_t)BV_ERR_FAILED);
    d.AddIconText("<svg id=\"test_broken\" <rect");
    EXPECT_EQ(d.DrawImage("test_broken", &rc, 0, 0, nullptr), (int32_t)BV_ERR_FAILED);
    BVRect rcHuge{0, 0, 400, 400};
    EXPECT_EQ(d.DrawImage("test_redTop", &rcHuge, 0, 0, nullptr), (int32_t)BV_ERR_FAILED) << "past the atlas cell";
    EXPECT_EQ(d.m_lstIcons.size(), nCells);
    env.Dump("icons");
}

TEST(DrawIcons, ManyCellsUseFurtherAtlasPages)
{
    DrawEnv env(64, 64);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    env.Begin();
    d.AddIconText(kRedTopSvg);
    for (int i = 1; i <= CDrawBase::kIconCellsPerPage + 2; ++i) {
        BVRect rc{0, 0, 8 + i % 100, 8 + i / 100};
        ASSERT_EQ(d.DrawImage("test_redTop", &rc, 0, 0, nullptr), 0) << i;
    }
    EXPECT_EQ(d.m_lstIconTex.size(), 2u);
    BVRect rc{0, 0, 40, 40};
    d.DrawImage("test_redTop", &rc, 0, 0, nullptr);
    EXPECT_TRUE(Near(env.At(20, 4), 255, 0, 0, 255));
    EXPECT_TRUE(Near(env.At(20, 36), 0, 0, 255, 255));
}

TEST(DrawIcons, ExternalReferencesLoadNothing)
{
    testkit::TempDir dir;
    std::vector<uint8_t> lstRed(16 * 16 * 4);
    for (size_t i = 0; i < lstRed.size(); i += 4) {
        lstRed[i] = 255;
        lstRed[i + 3] = 255;
    }
    ASSERT_TRUE(testkit::WritePng(dir.File("red.png"), 16, 16, lstRed));
    for (std::string strHref : {"file://" + dir.File("red.png"), dir.File("red.png"), std::string("file:///etc/passwd")}) {
        std::string strSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                             "viewBox=\"0 0 16 16\"><image x=\"0\" y=\"0\" width=\"16\" height=\"16\" xlink:href=\"" +
                             strHref + "\" href=\"" + strHref + "\"/><use href=\"" + strHref + "#a\"/></svg>";
        BVSvgBitmap bmp;
        if (!BVRenderSvg(strSvg, 16, 16, &bmp))
            continue;  // refusing the document is as good
        int nOpaque = 0;
        for (size_t i = 3; i < bmp.lstPixels.size(); i += 4)
            nOpaque += bmp.lstPixels[i] != 0 ? 1 : 0;
        EXPECT_EQ(nOpaque, 0) << strHref;
    }
    BVSvgBitmap bmp;
    EXPECT_FALSE(BVRenderSvg("<svg><rect", 16, 16, &bmp));
    EXPECT_FALSE(BVRenderSvg(kRedTopSvg, 0, 16, &bmp));
    EXPECT_FALSE(BVRenderSvg(kRedTopSvg, kMaxSvgSide + 1, 16, &bmp));
    ASSERT_TRUE(BVRenderSvg(kRedTopSvg, 4, 4, &bmp));
    // cairo's order: B, G, R, A; the top row is red.
    EXPECT_EQ(bmp.lstPixels[2], 255);
    EXPECT_EQ(bmp.lstPixels[0], 0);
}

TEST(DrawIcons, ShippedLibraryIsWellFormed)
{
    guikit::InstEnv env;
    CViewInst inst;
    ASSERT_FALSE(inst.m_strIconLib.empty());
    ASSERT_FALSE(inst.m_strTextTable.empty());
    std::vector<std::string> lstNames;
    size_t nPos = 0;
    while (nPos < inst.m_strIconLib.size()) {
        size_t nEnd = inst.m_strIconLib.find('\n', nPos);
        std::string strLine = inst.m_strIconLib.substr(nPos, nEnd - nPos);
        nPos = nEnd == std::string::npos ? inst.m_strIconLib.size() : nEnd + 1;
        size_t nId = strLine.find(" id=\"");
        ASSERT_NE(nId, std::string::npos) << strLine;
        std::string strName = strLine.substr(nId + 5, strLine.find('"', nId + 5) - nId - 5);
        BVSvgBitmap bmp;
        EXPECT_TRUE(BVRenderSvg(strLine, 24, 24, &bmp)) << strName;
        lstNames.push_back(strName);
    }
    for (const char* szName : {"viewSetting_checkOn", "viewSetting_checkOff", "viewMenu_select", "viewMedia_bttnExp",
                               "image_pathExt", "image_pathInt", "ViewDava_Up", "ViewDava_Down", "cursor_arrow",
                               "cursor_hor", "cursor_ver", "cursor_tb", "cursor_bt", "viewTile_bttnClose",
                               "viewZell_Back", "viewZell_Setting", "viewZell_People"})
        EXPECT_NE(std::find(lstNames.begin(), lstNames.end(), szName), lstNames.end()) << szName;
}

TEST(DrawIcons, GalleryOfTheLibrary)
{
    // Room for 12 rows of 12 icons.
    DrawEnv env(480, 480);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    env.Begin();
    ASSERT_FALSE(d.m_lstIconLib.empty());
    ASSERT_LE(d.m_lstIconLib.size(), 144u) << "the gallery needs a taller window";
    int i = 0;
    for (const std::string& strLine : d.m_lstIconLib) {
        size_t nId = strLine.find(" id=\"");
        std::string strName = strLine.substr(nId + 5, strLine.find('"', nId + 5) - nId - 5);
        BVRect rc{8 + (i % 12) * 40, 8 + (i / 12) * 40, 8 + (i % 12) * 40 + 32, 8 + (i / 12) * 40 + 32};
        EXPECT_EQ(d.DrawImage(strName.c_str(), &rc, 0, 0, nullptr), 0) << strName;
        int nOpaque = 0;
        for (int y = rc.top; y < rc.bottom; y += 2)
            for (int x = rc.left; x < rc.right; x += 2)
                nOpaque += env.At(x, y).a > 0 ? 1 : 0;
        EXPECT_GT(nOpaque, 0) << strName << " draws nothing";
        ++i;
    }
    env.Dump("gallery");
}

// Without a GL context: what the drawing object does before InitGL.
TEST(DrawBase, TextTableMapPointAndFontPackage)
{
    guikit::InstEnv env;
    CViewInst inst;
    inst.m_strTextTable = R"({"Chinese":{"bvtxt_A":"甲"},"English":{"bvtxt_A":"A","bvtxt_Empty":""},"bvtxt_Root":"r"})";
    CViewDraw d(&inst);
    EXPECT_EQ(d.GetText("bvtxt_A"), "甲");
    d.LoadTextTable(2);
    EXPECT_EQ(d.GetText("bvtxt_A"), "A");
    EXPECT_EQ(d.GetText("bvtxt_Missing"), "bvtxt_Missing");
    d.LoadTextTable(3);
    EXPECT_EQ(d.GetText("bvtxt_Root"), "r") << "index 3 takes the root's items";
    EXPECT_EQ(inst.m_nLangIndex, 3);
    inst.m_strTextTable = "not json";
    d.LoadTextTable(0);
    EXPECT_TRUE(d.m_lstText.empty());

    // Rotation 0 leaves a point alone; 90 maps (x, y) to (W - y, x).
    double x = 12.0, y = 34.0;
    d.m_nWidth = 200;
    d.m_nHeight = 100;
    d.MapPoint(&x, &y);
    EXPECT_DOUBLE_EQ(x, 12.0);
    EXPECT_DOUBLE_EQ(y, 34.0);
    inst.m_nRotate = 90;
    d.MapPoint(&x, &y);
    EXPECT_NEAR(x, 200 - 34, 1e-6);
    EXPECT_NEAR(y, 12, 1e-6);
    inst.m_nRotate = 0;

    EXPECT_EQ(d.DeleteTexture(0), (int32_t)BV_ERR_NOTHANDLED);
    EXPECT_TRUE(d.m_lstDeleting.empty());

    // Font package: an empty answer writes nothing; a zip is unpacked into hanzi.ttf.
    BVDownData data{};
    data.pSource = new BVDownTask;
    EXPECT_EQ(d.OnData(&data), 0);
    EXPECT_FALSE(testkit::Run("test -e '" + env.Docs() + "hanzi.zip'") == 0);
    testkit::TempDir dir;
    testkit::WriteFile(dir.File("font.ttf"), "font bytes");
    ASSERT_EQ(testkit::Run("cd '" + dir.Path() + "' && zip -q pkg.zip font.ttf"), 0);
    BVDownTask* pTask = new BVDownTask;
    pTask->strBody = testkit::ReadFile(dir.File("pkg.zip"));
    data.pSource = pTask;
    EXPECT_EQ(d.OnData(&data), 0);
    EXPECT_EQ(testkit::ReadFile(env.Docs() + "hanzi.ttf"), "font bytes");
}

TEST(DrawTargets, OffscreenTextureAndWindowPicture)
{
    DrawEnv env(120, 80);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    env.Begin();
    const BVColor kRed{1, 0, 0, 1};
    // A page drawn into its own texture, then into the window picture upright.
    uint32_t nTex = d.CreateTexture();
    BVRect rcTex{0, 0, 50, 40};
    d.BeginFrame(nTex, &rcTex, &kRed);
    EXPECT_EQ(d.m_nWidth, 50);
    BVRect rcTop{0, 0, 50, 20};
    d.FillRect(&rcTop, &kGreen, 0);
    d.SetRenderTarget(0, env.m_nWidth, env.m_nHeight);
    BVRect rcDraw{10, 10, 60, 50};
    d.DrawTexture(&rcDraw, (int32_t)nTex, nullptr, nullptr, 300, 0);
    EXPECT_TRUE(Near(env.At(35, 15), 0, 255, 0, 255)) << "top half green";
    EXPECT_TRUE(Near(env.At(35, 45), 255, 0, 0, 255)) << "bottom half red";
    env.Dump("targets");

    // The window picture keeps its pixels between frames of one size and is
    // cleared when the window size changes.
    d.BeginFrame(0, nullptr, nullptr);
    EXPECT_TRUE(Near(env.At(35, 15), 0, 255, 0, 255));
    d.Present(nullptr);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    env.Inst()->m_pMainView->m_rcView = BVRect{0, 0, 100, 60};
    d.BeginFrame(0, nullptr, nullptr);
    EXPECT_EQ(d.m_nWinWidth, 100);
    EXPECT_EQ(env.At(35, 15).a, 0);
}

// Rounded fills take a cheaper path (plain inside, shaped edges): their pixels are
// those of the general program alone, over a striped ground with translucent colours;
// the presented window is the window picture.
TEST(DrawShapes, RoundedFillsMatchTheGeneralProgram)
{
    DrawEnv env(400, 300);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    auto drawAll = [&] {
        env.Begin();
        for (int y = 0; y < 300; y += 20) {
            BVRect rc{0, y, 400, y + 10};
            const BVColor kStripe{0.2f, 0.3f, 0.9f, 0.8f};
            d.FillRect(&rc, &kStripe, 0);
        }
        const BVColor kHalf{1.0f, 0.5f, 0.0f, 0.6f}, kOpaque{0.1f, 0.8f, 0.4f, 1.0f};
        struct Case
        {
            BVRect rc;
            float fRadius;
        };
        const Case lstCase[] = {
            {{10, 10, 390, 290}, 6},   // a page: wide, small radius
            {{20, 30, 200, 70}, 12},   // a button
            {{220, 20, 260, 200}, 8},  // tall
            {{280, 20, 377, 117}, 30}, // square, odd size
            {{300, 150, 420, 199}, 5}, // past the right edge, odd height
            {{-30, 220, 90, 320}, 10}, // past the left and bottom edges
            {{120, 240, 131, 251}, 3}, // too small to split
        };
        for (size_t i = 0; i < std::size(lstCase); ++i)
            d.FillRect(&lstCase[i].rc, i % 2 ? &kHalf : &kOpaque, lstCase[i].fRadius);
        return guikit::ReadWindowPicture(&d, env.m_nWidth, env.m_nHeight);
    };
    std::vector<uint8_t> lstFast = drawAll();
    uint32_t nFlat = d.m_nFlatProgram;
    ASSERT_NE(nFlat, 0u);
    d.m_nFlatProgram = 0;
    std::vector<uint8_t> lstGeneral = drawAll();
    d.m_nFlatProgram = nFlat;
    ASSERT_EQ(lstFast.size(), lstGeneral.size());
    size_t nDiffer = 0;
    for (size_t i = 0; i < lstFast.size(); ++i)
        nDiffer += lstFast[i] != lstGeneral[i];
    EXPECT_EQ(nDiffer, 0u);
    // the page's middle holds the opaque page colour
    const uint8_t* pMid = &lstFast[((size_t)150 * env.m_nWidth + 200) * 4];
    EXPECT_TRUE(Near(Pixel{pMid[0], pMid[1], pMid[2], pMid[3]}, 26, 204, 102, 255));
    testkit::WritePng(testkit::BinaryDir() + "/screenshots/draw_rounded_fills.png", env.m_nWidth, env.m_nHeight,
                      lstFast);

    // Present without the swap: the back buffer holds what the window shows.
    CViewMainBase* pMain = env.Inst()->m_pMainView;
    void* pWindow = pMain->m_pWindow;
    pMain->m_pWindow = nullptr;
    d.BeginFrame(0, nullptr, nullptr);
    d.Present(nullptr);
    pMain->m_pWindow = pWindow;
    std::vector<uint8_t> lstShown((size_t)env.m_nWidth * env.m_nHeight * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, env.m_nWidth, env.m_nHeight, GL_RGBA, GL_UNSIGNED_BYTE, lstShown.data());
    size_t nShownDiffer = 0;
    for (int y = 0; y < env.m_nHeight; ++y)
        for (int x = 0; x < env.m_nWidth; ++x)
            for (int c = 0; c < 3; ++c)
                nShownDiffer += lstShown[((size_t)(env.m_nHeight - 1 - y) * env.m_nWidth + x) * 4 + c] !=
                                lstGeneral[((size_t)y * env.m_nWidth + x) * 4 + c];
    EXPECT_EQ(nShownDiffer, 0u);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// The pieces of a rounded fill (two shaped ends, a plain middle) meet edge to edge: along
// the middle line a translucent fill has one colour from end to end, with no seam blended
// twice and no gap, for even and odd sizes, wide and tall, split and too small to split.
TEST(DrawShapes, TranslucentRoundedFillsHaveNoSeams)
{
    DrawEnv env(400, 300);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    env.Begin();
    const BVRect rcAll{0, 0, 400, 300};
    const BVColor kGround{0.2f, 0.2f, 0.2f, 1.0f}, kHalf{1.0f, 0.5f, 0.0f, 0.5f};
    d.FillRect(&rcAll, &kGround, 0);
    struct Case
    {
        BVRect rc;
        float fRadius;
    };
    const Case lstCase[] = {
        {{20, 20, 220, 60}, 10},     // wide, even height
        {{20, 80, 221, 121}, 12},    // wide, odd height
        {{20, 140, 120, 147}, 3},    // wide, too small to split
        {{20, 170, 200, 230}, 30},   // a pill: the radius is half the height
        {{-15, 250, 150, 271}, 6},   // past the left edge, odd height
        {{240, 20, 271, 200}, 8},    // tall, odd width
        {{290, 20, 330, 250}, 20},   // tall, even width
        {{350, 20, 357, 120}, 3},    // tall, too small to split
    };
    for (const Case& c : lstCase)
        d.FillRect(&c.rc, &kHalf, c.fRadius);
    std::vector<uint8_t> lstPic = guikit::ReadWindowPicture(&d, env.m_nWidth, env.m_nHeight);
    auto at = [&](int x, int y) {
        const uint8_t* p = &lstPic[((size_t)y * env.m_nWidth + x) * 4];
        return Pixel{p[0], p[1], p[2], p[3]};
    };
    for (const Case& c : lstCase) {
        const BVRect& rc = c.rc;
        bool bWide = rc.right - rc.left > rc.bottom - rc.top;
        int nMidX = (std::max(rc.left, 0) + rc.right) / 2, nMidY = (rc.top + rc.bottom) / 2;
        Pixel inside = at(nMidX, nMidY);
        EXPECT_TRUE(Near(inside, 153, 89, 26, 255)) << rc.left << "," << rc.top << ": " << inside.r << "," << inside.g << "," << inside.b << "," << inside.a;
        // the line through the middle, less the smoothed pixels at its ends
        int nFrom = bWide ? std::max(rc.left, 0) + 2 : rc.top + 2;
        int nTo = bWide ? rc.right - 3 : rc.bottom - 3;
        int nOff = 0;
        for (int i = nFrom; i <= nTo; ++i) {
            Pixel p = bWide ? at(i, nMidY) : at(nMidX, i);
            bool bSame = p.r == inside.r && p.g == inside.g && p.b == inside.b && p.a == inside.a;
            if (!bSame && nOff++ < 4)
                ADD_FAILURE() << "fill at " << rc.left << "," << rc.top << ": pixel " << i << " is " << p.r << ","
                              << p.g << "," << p.b << "," << p.a << ", inside " << inside.r << "," << inside.g << ","
                              << inside.b;
        }
        EXPECT_EQ(nOff, 0) << rc.left << "," << rc.top;
    }
    testkit::WritePng(testkit::BinaryDir() + "/screenshots/draw_rounded_seams.png", env.m_nWidth, env.m_nHeight,
                      lstPic);
}
