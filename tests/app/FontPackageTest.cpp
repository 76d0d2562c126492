// A start without a readable font draws text once the font package is
// unpacked; a font that was loaded is never swapped for a later package's.
#include "app/update/CViewDavaDownProg.h"
#include "app/main/CViewMain.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "tests/gui/GuiTestKit.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class TestMain : public CViewMain
{
public:
    void MarkDrawn() { m_nDrawn = 1; }
};

// A font package: the given system font as the interface font.
std::string FontZip(const testkit::TempDir& dir, const std::string& strFont, const std::string& strName)
{
    std::string strSrc = dir.Path() + "/src-" + strName;
    fs::create_directories(strSrc);
    fs::copy_file(strFont, strSrc + "/hanzi.ttf", fs::copy_options::overwrite_existing);
    std::string strZip = dir.File(strName);
    EXPECT_EQ(testkit::Run("cd '" + strSrc + "' && zip -q '" + strZip + "' hanzi.ttf"), 0);
    return testkit::ReadFile(strZip);
}

const char kSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kMono[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

}  // namespace

TEST(FontPackage, TakenWhenThereWasNoFontNeverSwapped)
{
    if (!fs::exists(kSans) || !fs::exists(kMono))
        GTEST_SKIP() << "DejaVu fonts missing";
    guikit::InstEnv env;
    testkit::TempDir dir;
    olvar::site::Site site;
    olvar::site::SiteOptions opt;
    opt.root = dir.Path() + "/root";
    ASSERT_GT(site.Start(opt), 0) << site.Error();
    env.PointAt(site.Url(""));
    std::string strSans = FontZip(dir, kSans, "sans.zip");
    ASSERT_TRUE(site.PutFile("/dav/bvfont.zip", strSans));
    ASSERT_TRUE(site.Db().Insert("app_files", {{"file", "bvfont.zip"}, {"size", std::to_string(strSans.size())}, {"type", "1"}}));

    guikit::LogCapture log;
    TestMain main;
    const char szRes[] = R"({"viewMain":{},"viewDavaDown":{"viewWidth":"1","viewHeight":"1"},)"
                         R"("viewDavaWait":{"viewWidth":"1","viewHeight":"1"}})";
    main.m_pInst->m_jsnView.Clear();
    main.m_pInst->m_jsnView.Parse(szRes, (int)sizeof(szRes) - 1);
    ASSERT_FALSE(fs::exists(main.m_pInst->m_strDocFolder + "hanzi.ttf"));
    main.CreateFromJson(nullptr, nullptr);
    CViewDraw* pDraw = main.m_pInst->m_pDraw;
    ASSERT_NE(pDraw, nullptr);
    auto* pDown = dynamic_cast<CViewDavaDownProg*>(main.m_pDownView);
    ASSERT_NE(pDown, nullptr);
    ASSERT_TRUE(guikit::WaitFor([&] { return pDown->Pending() == 0; }, 60000)) << log.All();
    ASSERT_TRUE(fs::exists(main.m_pInst->m_strDocFolder + "hanzi.ttf")) << log.All();

    // Without a face every glyph is as wide as its size; the sans 'i' is narrow.
    std::lock_guard<std::recursive_mutex> lock(main.m_pInst->m_mtxUI);
    int32_t nSans = pDraw->GetCharWidth('i', 40);
    EXPECT_LT(nSans, 20);
    EXPECT_GT(nSans, 0);

    // A later font (here written where the package puts it) does not replace the
    // loaded face: the monospaced 'i' would be more than half an em wide.
    fs::copy_file(kMono, main.m_pInst->m_strDocFolder + "hanzi.ttf", fs::copy_options::overwrite_existing);
    EXPECT_EQ(pDraw->InitFreeType(), 1);
    EXPECT_LT(pDraw->GetCharWidth('i', 41), 20);
}
