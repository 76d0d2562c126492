// Picture icons: fetched once from the local site into a scrambled file of
// thmb/, decoded through the engine's FFmpeg decoders and drawn as a texture;
// empty answers asked again a bounded number of times; a view deleted while
// its answer is on the way gets no completion.
#include "foundation/CMd5Hash.h"
#include "media/CDownHttpMng.h"
#include "tests/gui/ViewTreeKit.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>

#include <atomic>

using guikit::TreeRoot;

namespace {

// Atomic because tests poll it while a completion may be arriving on another thread. SetUp sets it
// back to 0.
std::atomic<int> g_nDelivered{0};

// Counts the completions that reach it.
class CountView : public CViewBase
{
public:
    using CViewBase::CViewBase;
    int32_t OnData(BVDownData* pData) override
    {
        // The base class handles the data before the count goes up, so a test that sees 1 knows
        // the view has already finished with the answer.
        int32_t nRet = CViewBase::OnData(pData);
        ++g_nDelivered;
        return nRet;
    }
};

std::string Picture(const char* szExt, const char* szCodec)
{
    // Produces a single 64x48 test frame in the given codec and returns the path of the file, not
    // its bytes.
    return testkit::MediaFixture(std::string("pic64x48.") + szExt,
                                 std::string("-f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 -c:v ") + szCodec);
}

// Members are destroyed in reverse order, so the site goes before the temporary folder it serves
// from, and the view tree goes last.
struct PictureTest : testing::Test
{
    TreeRoot root{400, 300};
    testkit::TempDir dir;
    olvar::site::Site site;
    std::string png;

    void SetUp() override
    {
        g_nDelivered = 0;
        olvar::site::SiteOptions opt;
        opt.root = dir.Path();
        ASSERT_GT(site.Start(opt), 0) << site.Error();
        png = testkit::ReadFile(Picture("png", "png"));
        ASSERT_FALSE(png.empty());
        ASSERT_TRUE(site.PutFile("/pic/a.png", png));
    }
    // Makes pView a page that fills the main view and hangs a counting picture view under it. The
    // height "1.5" asks for automatic height from the picture. strIcon is pasted into the JSON
    // unescaped, so it must not contain quotes or backslashes.
    CViewBase* PicturePage(const std::string& strIcon, CViewBase* pView)
    {
        root.Build(pView, R"({"viewBasePage":{"viewWidth":"1","viewHeight":"1"}})");
        CViewBase* pPic = new CountView(root.inst);
        CDornJson* pDoc = new CDornJson;
        std::string strJson = R"({"viewBasePic":{"viewWidth":"64","viewHeight":"1.5","iconName":")" + strIcon + R"("}})";
        CJsonNode* pNode = pDoc->Parse(strJson.c_str(), (int)strJson.size())->Children()[0];
        // The root takes over the document here, which keeps pNode valid after this function
        // returns.
        root.docs.emplace_back(pDoc);
        pPic->CreateFromJson(pView, pNode);
        pView->AddChild(pPic);
        return pPic;
    }
    void Frame() { root.main->Draw(0, 0, 0); }
    // Counts journal entries for the path that already have a status, so a request still waiting
    // for its answer is left out.
    size_t Answered(const std::string& strPath)
    {
        size_t n = 0;
        for (const auto& e : site.Journal())
            n += e.path == strPath && e.status != 0;
        return n;
    }
};

}  // namespace

TEST_F(PictureTest, HttpPngIsFetchedOnceStoredScrambledAndDrawnAsTexture)
{
    const std::string strUrl = site.Url("/pic/a.png");
    CViewBase* pPic = PicturePage(strUrl, new CViewBase(root.inst));
    CMd5Hash md5;
    // The file name is the MD5 text of the whole address plus the extension, so the same address
    // leads to the same file.
    EXPECT_EQ(pPic->m_strLocalPicture, root.inst->m_strThumbFolder + md5.GetHexText(strUrl.c_str()) + ".png");
    EXPECT_EQ(pPic->m_bKeepAspect, 1);

    // Drawing is what starts the download; creating the view only worked out the local name.
    Frame();
    ASSERT_TRUE(guikit::WaitFor([&] { return g_nDelivered == 1; }));
    // These frames let the stored file be decoded and uploaded, and would reveal a second request
    // if drawing asked again.
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(site.JournalCount("/pic/a.png"), 1u);
    EXPECT_EQ(guikit::ReadOwn(pPic->m_strLocalPicture), png);
    EXPECT_NE(guikit::ReadRaw(pPic->m_strLocalPicture), png);  // stored scrambled

    EXPECT_EQ(pPic->m_nPicWidth, 64);
    EXPECT_EQ(pPic->m_nPicHeight, 48);
    EXPECT_EQ(pPic->GetHeight(), 48);  // automatic height from the picture's aspect
    // Take empties the record, so the search for the delete call further down sees only what
    // happened after this point.
    auto calls = root.paint.Take();
    auto has = [&](const std::string& s) { return std::find(calls.begin(), calls.end(), s) != calls.end(); };
    EXPECT_TRUE(has("create 1"));
    EXPECT_TRUE(has("load 1 64x48 4"));
    ASSERT_EQ(root.paint.m_lstPixels.size(), 64u * 48u * 4u);
    EXPECT_EQ(root.paint.m_lstPixels[3], 255);  // opaque RGBA
    // Only the start of the call is matched, texture 1 with mode 200, leaving the rectangle open.
    bool bTexture = false;
    for (const auto& c : calls)
        bTexture |= c.rfind("texture 1 200 ", 0) == 0;
    EXPECT_TRUE(bTexture);

    // The texture goes with the view.
    root.main->DeleteChild(pPic->GetParent());
    calls = root.paint.Take();
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), "delete 1") != calls.end());
}

TEST_F(PictureTest, WebpPngAndJpegDecode)
{
    const struct
    {
        const char* szExt;
        const char* szCodec;
    } kinds[] = {{"webp", "libwebp"}, {"png", "png"}, {"jpg", "mjpeg"}};
    for (const auto& k : kinds) {
        std::string strData = testkit::ReadFile(Picture(k.szExt, k.szCodec));
        ASSERT_FALSE(strData.empty()) << k.szExt;
        // The local copy exists already: nothing is fetched, the size is read at creation.
        std::string strIcon = "http://127.0.0.1:1/p/x." + std::string(k.szExt) + "?v=2";
        CMd5Hash md5;
        // The hash covers the full address including "?v=2", while the extension is taken without
        // the query. The file must be in place before the view is created, or there would be no
        // size to read.
        std::string strLocal = root.inst->m_strThumbFolder + md5.GetHexText(strIcon.c_str()) + "." + k.szExt;
        guikit::WriteOwn(strLocal, strData);
        CViewBase* pPic = PicturePage(strIcon, new CViewBase(root.inst));
        EXPECT_EQ(pPic->m_strLocalPicture, strLocal) << k.szExt;
        EXPECT_EQ(pPic->m_nPicWidth, 64) << k.szExt;
        EXPECT_EQ(pPic->m_nPicHeight, 48) << k.szExt;
        // The decoded pixels wait in m_pPicture, as no frame has been drawn yet to turn them into
        // a texture.
        ASSERT_NE(pPic->m_pPicture, nullptr) << k.szExt;
        EXPECT_EQ(pPic->m_pPicture->lstPixels.size(), 64u * 48u * 4u);
    }
    // A name with the extension at its start is no picture; a broken file decodes to nothing.
    CViewBase* pNone = PicturePage(".png", new CViewBase(root.inst));
    EXPECT_TRUE(pNone->m_strLocalPicture.empty());
    EXPECT_EQ(pNone->LoadImageSize(nullptr), BV_ERR_NOTHANDLED);
    std::string strBad = "http://127.0.0.1:1/bad.png";
    CMd5Hash md5;
    guikit::WriteOwn(root.inst->m_strThumbFolder + md5.GetHexText(strBad.c_str()) + ".png", "not a picture");
    // The local file exists but can't be decoded, so creation still succeeds and leaves the size
    // at 0 with no picture.
    CViewBase* pBad = PicturePage(strBad, new CViewBase(root.inst));
    EXPECT_EQ(pBad->m_nPicWidth, 0);
    EXPECT_EQ(pBad->m_pPicture, nullptr);
}

TEST_F(PictureTest, CacheNamesKeepOnlyAPlainExtension)
{
    // The query is cut off first, so "a.webp?x=1.exe" gives ".webp". What follows the last dot
    // must then be one to eight plain characters: "abcdefgh" passes, while nine letters, a space,
    // a slash or nothing at all give an empty extension.
    const struct
    {
        const char* szUrl;
        const char* szExt;
    } cases[] = {
        {"http://h/a.png", ".png"},          {"http://h/a.webp?x=1.exe", ".webp"}, {"http://h/a.jpg/../../x", ""},
        {"http://h/a.png?../../etc", ".png"}, {"http://h/a.ve ry", ""},            {"http://h/a.abcdefghi", ""},
        {"http://h/a.abcdefgh", ".abcdefgh"}, {"http://h/noext", ""},              {"http://h/a.", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CViewUtil::CacheExtension(c.szUrl), c.szExt) << c.szUrl;
}

TEST_F(PictureTest, EmptyAnswersAreAskedAgainABoundedNumberOfTimes)
{
    site.SetFault("/pic/a.png", olvar::site::Fault::Empty());
    CViewBase* pPic = PicturePage(site.Url("/pic/a.png"), new CViewBase(root.inst));
    Frame();
    ASSERT_TRUE(guikit::WaitFor([&] { return g_nDelivered == 1; }));
    for (int i = 0; i < 5; ++i)
        Frame();
    // The manager's own bounded attempts, then never again for this view.
    EXPECT_EQ(site.JournalCount("/pic/a.png"), (size_t)CDownHttpMng::kMaxGetTries);
    EXPECT_EQ(g_nDelivered, 1);
    EXPECT_EQ(pPic->m_bDownRequested, 1);
    EXPECT_EQ(pPic->m_nPicWidth, 0);
}

TEST_F(PictureTest, DeletedViewGetsNoCompletion)
{
    // The delay holds the answer back long enough to delete the view while its request is open.
    site.SetFault("/pic/a.png", olvar::site::Fault::Delay(300));
    CViewBase* pPic = PicturePage(site.Url("/pic/a.png"), new CViewBase(root.inst));
    Frame();
    ASSERT_TRUE(site.WaitForRequests("/pic/a.png", 1));
    {
        // The deletion runs under the UI mutex because a download is in progress. The block ends
        // before the waits below, so a completion that needs the mutex is not held up by the test.
        std::lock_guard<std::recursive_mutex> lock(root.inst->m_mtxUI);
        root.main->DeleteChild(pPic->GetParent());
    }
    // Both waits are needed before the count is read: the site must have answered and the manager
    // must be idle, or a late completion could arrive after the check.
    ASSERT_TRUE(guikit::WaitFor([&] { return Answered("/pic/a.png") == 1; }));
    ASSERT_TRUE(guikit::WaitFor([&] { return root.inst->m_pDownMng->IsIdle(); }));
    // A queued second picture: removed with its view before any worker takes it.
    EXPECT_EQ(g_nDelivered, 0);
}

// The real drawing layer in a hidden GL window: a decoded picture icon lands
// on screen as its texture, the view's fill around it.
#include "tests/gui/DrawTestKit.h"

TEST(PictureGl, DecodedPictureIsDrawnAsTexture)
{
    REQUIRE_DISPLAY();
    guikit::DrawEnv env(200, 100, false);
    ASSERT_TRUE(env.Ok()) << "no GL 3.3 core context";
    CViewInst* pInst = env.Inst();
    std::string strData =
        testkit::ReadFile(testkit::MediaFixture("red64x48.png", "-f lavfi -i color=c=red:size=64x48 -frames:v 1 -c:v png"));
    ASSERT_FALSE(strData.empty());
    const std::string strIcon = "http://127.0.0.1:1/red.png";
    CMd5Hash md5;
    guikit::WriteOwn(pInst->m_strThumbFolder + md5.GetHexText(strIcon.c_str()) + ".png", strData);

    // The blue page fills the 200x100 window. The picture starts at (20, 10) and is 64x48, so it
    // covers x 20 to 84 and y 10 to 58: the probe at (50, 30) is red, and those at (150, 80) and
    // (5, 5) show the page.
    std::string strJson = R"({"viewBasePage":{"viewLeft":"0","viewTop":"0","viewWidth":"1","viewHeight":"1","colorFill":"0,0,1,1","arcRadius":"0",
        "viewBasePic":{"viewLeft":"20","viewTop":"10","viewWidth":"64","viewHeight":"1.5","iconName":")" + strIcon + R"("}}})";
    CDornJson doc;
    CJsonNode* pNode = doc.Parse(strJson.c_str(), (int)strJson.size())->Children()[0];
    CViewMainBase* pMain = pInst->m_pMainView;
    pMain->SetRect(0, 0, 200, 100);
    CViewBase* pPage = new CViewBase(pInst);
    pPage->CreateFromJson(pMain, pNode);
    pMain->AddChild(pPage);
    CViewBase* pPic = pPage->FindView("viewBasePic");
    ASSERT_NE(pPic->m_pPicture, nullptr);  // decoded at creation: the file was there

    env.Begin();
    pPage->Draw(0, 0, 0);
    EXPECT_NE(pPic->m_nPicTexture, 0u);
    // The first draw uploads the pixels and then drops the decoded copy; only the texture id stays
    // with the view.
    EXPECT_EQ(pPic->m_pPicture, nullptr);
    EXPECT_TRUE(guikit::Near(env.At(50, 30), 255, 0, 0, 255)) << env.At(50, 30).r << "," << env.At(50, 30).b;
    EXPECT_TRUE(guikit::Near(env.At(150, 80), 0, 0, 255, 255));
    EXPECT_TRUE(guikit::Near(env.At(5, 5), 0, 0, 255, 255));
    env.Dump("view_picture");
    // Done by hand so that the page goes before doc and env, which are destroyed when the test
    // returns.
    pMain->DeleteChild(pPage);
}
