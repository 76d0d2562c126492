// The page view: page files of texts, pictures and lines scaled from the
// design width, the scroll ranges, colours and font sizes, elements it drops,
// taps and swipes, and pictures from the local site under Xvfb.
#include "gui/widgets/content/CViewPage.h"

#include "foundation/CMd5Hash.h"
#include "tests/gui/ContentKit.h"
#include "tests/gui/WidgetKit.h"
#include "tests/kit/TestKit.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>

using namespace guikit;

namespace {

// Makes one text element as JSON, named after its left position, which is why l is passed twice.
// szExtra lands after the style object, so it has to begin with a comma. The whole element must
// fit in 255 characters, or snprintf cuts it short and the JSON no longer parses.
std::string Text(int l, int t, int w, int h, const char* szExtra = "")
{
    char sz[256];
    std::snprintf(sz, sizeof(sz),
                  R"J({"type":"text","content":"T%d","position":{"left":%d,"top":%d,"width":%d,"height":%d},)J"
                  R"J("style":{"fontSize":24,"color":"rgb(255, 255, 255)"}%s})J",
                  l, l, t, w, h, szExtra);
    return sz;
}

// A page view inside a KeyPage parent that notes the keys it is sent. The pointers are borrowed:
// the views are handed to root, which is declared first and so outlives the other members.
struct PageRoot
{
    WidgetRoot root{1000, 800};
    KeyPage* parent = nullptr;
    CViewPage* page = nullptr;

    // A page view of nWidth x 400 at (0, 0) over the page file text.
    explicit PageRoot(const std::string& strPage, int nWidth = 640)
    {
        const std::string strPath = root.env.Docs() + "pages/p1.json";
        // The file has to be there before the view is added, because the jsonFile entry makes the
        // view load it while it is being set up.
        WriteOwn(strPath, strPage);
        parent = root.Add(new KeyPage(root.inst), R"J({"viewBaseBook":{"viewRect":"0,0,1000,800"}})J");
        page = root.Add(new CViewPage(root.inst), R"J({"viewPageClass":{"viewRect":"0,0,)J" + std::to_string(nWidth) +
                                                      R"J(,400","jsonFile":")J" + strPath + R"J("}})J",
                        parent);
    }
    // Press, a move to the midpoint, a move to the end point, release there. With the midpoint the
    // view sees the drag as a path and not as one jump.
    void Drag(int x0, int y0, int x1, int y1)
    {
        root.Mouse(BV_MOUSE_LDOWN, x0, y0);
        root.Mouse(BV_MOUSE_MOVE, (x0 + x1) / 2, (y0 + y1) / 2);
        root.Mouse(BV_MOUSE_MOVE, x1, y1);
        root.Mouse(BV_MOUSE_LUP, x1, y1);
    }
    void Wheel(int nDelta)
    {
        // The event is only queued here; DispatchInput delivers it. The point (100, 100) lies
        // inside the page view. A positive delta scrolls back towards 0, a negative one further
        // down.
        root.inst->m_pMssg->AddMouseEvent(BV_MOUSE_WHEEL, 100, 100, 0, nDelta);
        root.main->DispatchInput(0, 0);
    }
};

}  // namespace

TEST(PageView, ScaleAndContentHeightFromTheDesignWidth)
{
    // The lowest element comes first in the file, so the height has to follow the largest bottom
    // edge and not the last element read.
    PageRoot r("{\"a\":" + Text(0, 1990, 100, 10) + ",\"b\":" + Text(0, 100, 100, 10) + "}");
    EXPECT_FLOAT_EQ(r.page->m_fPageScale, 0.5f);
    // The scale is 640 / 1280 = 0.5. The lowest bottom edge is (1990 + 10) x 0.5 = 1000, and 32
    // are added below it.
    EXPECT_EQ(r.page->m_nContentHeight, 1032);
    EXPECT_EQ(r.page->m_strText, "viewPageMain");
    // Drags and the wheel end at 1032 - 400.
    r.Drag(100, 390, 100, 10);
    // The pointer went from 390 up to 10, and the page follows by the same 380. A second drag
    // would reach 760 but stops at 632.
    EXPECT_EQ(r.page->m_nScrollY, 380);
    r.Drag(100, 390, 100, 10);
    EXPECT_EQ(r.page->m_nScrollY, 632);
    // Sixty turns are more than the range needs, so both ends are reached and must hold.
    for (int i = 0; i < 60; ++i)
        r.Wheel(20);
    EXPECT_EQ(r.page->m_nScrollY, 0);
    for (int i = 0; i < 60; ++i)
        r.Wheel(-20);
    EXPECT_EQ(r.page->m_nScrollY, 632);
}

TEST(PageView, ElementsColoursAndFontSizes)
{
    PageRoot r(R"J({
        "t1":{"type":"text","content":"Kept","position":{"left":10,"top":20,"width":300,"height":40},
              "style":{"fontSize":12.5,"color":"rgb(255, 0, 128)"}},
        "t2":{"type":"text","content":"Edge","position":{"left":1280,"top":0,"width":10,"height":10},
              "style":{"fontSize":20,"color":"#ff0080"}},
        "t3":{"type":"text","content":"Left","position":{"left":-1,"top":0,"width":10,"height":10},"style":{}},
        "t4":{"type":"text","content":"Top","position":{"left":0,"top":-1,"width":10,"height":10},"style":{}},
        "t5":{"type":"text","content":"Wide","position":{"left":1281,"top":0,"width":10,"height":10},"style":{}},
        "t6":{"type":"text","content":"Nowhere","style":{"fontSize":20}},
        "i1":{"type":"image","src":"","position":{"left":0,"top":0,"width":10,"height":10}},
        "i2":{"type":"image","src":"http://127.0.0.1:1/a.png"},
        "v1":{"type":"video","src":"x.mp4","position":{"left":0,"top":0,"width":10,"height":10}},
        "l1":{"type":"line","position":{"left":0,"top":100,"width":1280,"height":4},"color":"rgb(0, 255)"},
        "l2":{"type":"line","position":{"left":0,"top":2147483647,"width":1,"height":2147483647}}})J");
    // Kept and Edge remain. A left of exactly 1280 is still accepted, while 1281, a negative left
    // or top, and a missing position each drop the element.
    ASSERT_EQ(r.page->m_lstText.size(), 2u);
    EXPECT_EQ(r.page->m_lstText[0].nFontSize, 13);  // half away from zero
    const BVColor& c = r.page->m_lstText[0].clrText;
    EXPECT_FLOAT_EQ(c.r, 1.0f);
    EXPECT_FLOAT_EQ(c.g, 0.0f);
    // 128 / 255 is about 0.502.
    EXPECT_NEAR(c.b, 0.502f, 0.001f);
    EXPECT_FLOAT_EQ(c.a, 1.0f);
    const BVColor& h = r.page->m_lstText[1].clrText;  // "#ff0080" is not of the form
    EXPECT_TRUE(h.r == 0.0f && h.g == 0.0f && h.b == 0.0f && h.a == 1.0f);
    // One picture has an empty source and the other has no position, and either is enough to drop
    // it.
    EXPECT_TRUE(r.page->m_lstImage.empty());
    // The second line's top plus height is 4294967294, more than an int32_t can hold. The element
    // is kept, so its bottom edge must not be summed in 32 bits.
    ASSERT_EQ(r.page->m_lstLine.size(), 2u);
    // The colour names two parts only: the second still counts as green, and the missing blue
    // reads as 0.
    EXPECT_FLOAT_EQ(r.page->m_lstLine[0].clrLine.g, 1.0f);
    EXPECT_FLOAT_EQ(r.page->m_lstLine[0].clrLine.b, 0.0f);

    // Drawn at scale 0.5: 13 x 0.5 + 1 = 7, lowest bit cleared: 6; the text
    // reaches the view's right edge; the line keeps its unscaled width.
    std::vector<std::string> lst = r.root.Frame();
    // Left 10 x 0.5 = 5, top 20 x 0.5 = 10, bottom (20 + 40) x 0.5 = 30. The right edge is 640,
    // where the element's own width would give 155.
    EXPECT_EQ(Count(lst, "text Kept 6 5,10,640,30"), 1);
    // Top 100 x 0.5 = 50, and the height of 4 becomes 2, so the bottom is 52.
    EXPECT_EQ(Count(lst, "line 0,50,640,52"), 1);
    EXPECT_EQ(CViewPage::TextSize(13, 0.5f), 6);
    // An absurd negative size must not come out negative.
    EXPECT_EQ(CViewPage::TextSize(-1000000, 0.5f) >= 0, true);
}

TEST(PageView, PageFilesThatGiveNoPage)
{
    // A file with content that is no page, even just blanks, gives an error; an empty or absent
    // file counts as nothing to do and gives 0. Neither touches the texts already loaded.
    struct Case
    {
        const char* szText;  // null: no file
        int32_t nAnswer;
    } cases[] = {
        {"not a page at all", BV_ERR_NOTHANDLED},
        {"   ", BV_ERR_NOTHANDLED},
        {"", 0},
        {nullptr, 0},
    };
    // One text is loaded up front, so that a failed load which cleared or added anything would
    // show in the count.
    PageRoot r("{\"a\":" + Text(0, 100, 100, 10) + "}");
    for (const Case& c : cases) {
        const std::string strPath = r.root.env.Docs() + "pages/bad.json";
        // Removed on each round, or the case without a file would find the one written by the case
        // before.
        std::remove(strPath.c_str());
        if (c.szText != nullptr)
            WriteOwn(strPath, c.szText);
        EXPECT_EQ(r.page->LoadPage(strPath.c_str()), c.nAnswer) << (c.szText ? c.szText : "no file");
        EXPECT_EQ(r.page->m_lstText.size(), 1u);
    }
    // A second page adds to the first; a fresh view with a bad page stays empty.
    const std::string strMore = r.root.env.Docs() + "pages/more.json";
    WriteOwn(strMore, "{\"b\":" + Text(0, 200, 100, 10) + "}");
    EXPECT_EQ(r.page->LoadPage(strMore.c_str()), 0);
    EXPECT_EQ(r.page->m_lstText.size(), 2u);
    PageRoot bad("this is no page");
    EXPECT_TRUE(bad.page->m_lstText.empty());
    EXPECT_FLOAT_EQ(bad.page->m_fPageWidth, 1.0f);
}

TEST(PageView, TapsRenderAgainSwipesTurnThePage)
{
    PageRoot r("{\"a\":" + Text(0, 1990, 100, 10) + "}");
    // The tab stands in for the parent's selected entry. It goes straight into m_lstChild2 and not
    // through Add, so the test frees it itself.
    CViewBase* pTab = new CViewBase(r.root.inst);
    pTab->m_bSelected = 1;
    r.parent->m_lstChild2.push_back(pTab);
    // Drawing a frame clears m_bRedraw; only then does the check after the click prove that the
    // tap asked for a new rendering.
    r.root.Frame();
    EXPECT_EQ(r.page->m_bRedraw, 0);
    r.root.Click(100, 100);
    EXPECT_EQ(r.page->m_bRedraw, 1);
    EXPECT_TRUE(r.parent->m_lstKeys.empty());

    // The swipe distance lies between the first two cases: 135 sends no key and 136 does. Moving
    // right sends the left key and moving left the right key. Any sideways drag here, even one too
    // short to be a swipe, focuses the selected tab; a mostly vertical one scrolls and leaves the
    // focus alone.
    struct Case
    {
        int dx, dy;
        std::vector<uint32_t> lstKeys;
        bool bFocus;
    } cases[] = {
        {135, 0, {}, true}, {136, 0, {BV_VK_LEFT}, true}, {-136, 0, {BV_VK_RIGHT}, true},
        {40, 100, {}, false},  // a scroll
        {100, 40, {}, true},   // sideways, below the swipe distance
    };
    for (const Case& c : cases) {
        r.parent->m_lstKeys.clear();
        // Back to the top, so that the scroll case must end at exactly 100; the tab's focus is
        // cleared for the same reason.
        r.page->m_nScrollY = 0;
        pTab->m_bFocus = 0;
        // The starting points keep the whole drag inside the 640 wide view: 150 + 136 = 286 and
        // 450 - 136 = 314.
        const int x0 = c.dx > 0 ? 150 : 450;
        // A positive dy moves the pointer up: the scroll case goes from 100 to 0.
        r.Drag(x0, 100 + (c.dy > 0 ? 0 : 0), x0 + c.dx, 100 - c.dy);
        EXPECT_EQ(r.parent->m_lstKeys, c.lstKeys) << c.dx << "," << c.dy;
        EXPECT_EQ(pTab->m_bFocus == 1, c.bFocus) << c.dx << "," << c.dy;
        if (c.dy == 100)
            EXPECT_EQ(r.page->m_nScrollY, 100);
    }
    // The list is emptied before the delete, so the parent never holds a pointer to a freed view.
    r.parent->m_lstChild2.clear();
    delete pTab;
}

TEST(PageViewGl, PicturesFromTheSiteAppearOnceThere)
{
    LocalSite local;
    ASSERT_TRUE(local.Start()) << local.site.Error();
    olvar::site::Site& site = local.site;
    testkit::TempDir& dir = local.dir;
    const std::string strRed = testkit::MediaFixture("page_red_64.png", "-f lavfi -i color=c=red:s=64x64 -frames:v 1");
    const std::string strBlue =
        testkit::MediaFixture("page_blue_64.jpg", "-f lavfi -i color=c=blue:s=64x64 -frames:v 1");
    // An empty path means the picture could not be made, and nothing below would have a meaning.
    ASSERT_FALSE(strRed.empty() || strBlue.empty());
    ASSERT_TRUE(site.PutFile("/pics/red.png", testkit::ReadFile(strRed)));
    ASSERT_TRUE(site.PutFile("/pics/blue.jpg", testkit::ReadFile(strBlue)));
    DrawEnv env(640, 400);
    REQUIRE_GL(env);
    GlRoot g(env);
    const std::string strRedUrl = site.Url("/pics/red.png"), strBlueUrl = site.Url("/pics/blue.jpg");
    // A corrupt copy already in the cache: tried a few times, never shown.
    CMd5Hash md5;
    const std::string strBadUrl = site.Url("/pics/bad.png");
    // Cached pictures are stored under the MD5 of their address. With this file in place the view
    // finds a local copy and never asks the site, which the journal count of 0 confirms below.
    WriteOwn(g.inst->m_strThumbFolder + md5.GetHexText(strBadUrl.c_str()) + ".png", std::string(3000, 'z'));
    auto image = [](const std::string& strUrl, int l, int t) {
        return R"J({"type":"image","src":")J" + strUrl + R"J(","position":{"left":)J" + std::to_string(l) +
               R"J(,"top":)J" + std::to_string(t) + R"J(,"width":200,"height":200}})J";
    };
    // At scale 0.5 the pictures are 100 pixels wide: a covers x 0 to 100, b 200 to 300 and c 400
    // to 500 along the top. The bad one starts at y 200, and the line covers y 350 to 353.
    const std::string strPage = "{\"a\":" + image(strRedUrl, 0, 0) + ",\"b\":" + image(strRedUrl, 400, 0) +
                                ",\"c\":" + image(strBlueUrl, 800, 0) + ",\"d\":" + image(strBadUrl, 0, 400) +
                                ",\"e\":" + Text(40, 600, 600, 60) +
                                R"J(,"f":{"type":"line","position":{"left":0,"top":700,"width":1280,"height":6},)J"
                                R"J("color":"rgb(0, 255, 0)"}})J";
    WriteOwn(env.Env().Docs() + "pages/pics.json", strPage);
    auto* pPage = g.Add(new CViewPage(g.inst), R"J({"viewPageClass":{"viewRect":"0,0,640,400",
        "colorFill":"0.2,0.2,0.2,1","jsonFile":")J" + env.Env().Docs() + R"J(pages/pics.json"}})J");
    ASSERT_EQ(pPage->m_lstImage.size(), 4u);
    // Both elements name the same address and so share one local file.
    EXPECT_EQ(pPage->m_lstImage[0].strLocal, pPage->m_lstImage[1].strLocal);
    // Frames have to be drawn inside the wait, because textures are made and decode tries counted
    // while drawing. It ends when the three good pictures have textures and the corrupt one has
    // used up its tries.
    ASSERT_TRUE(WaitFor([&] {
        g.Frame();
        for (int i = 0; i < 3; ++i)
            if (pPage->m_lstImage[i].nTexture == 0)
                return false;
        return pPage->m_lstImage[3].nTries == CViewPage::kMaxDecodeTries;
    }));
    // Further frames after the last decode, so that the pixels and m_bRedraw are read from a page
    // that has settled.
    g.Frame();
    g.Frame();
    env.Dump("page_pictures");
    EXPECT_EQ(site.JournalCount("/pics/red.png"), 1u);  // one request for the shared source
    EXPECT_EQ(site.JournalCount("/pics/bad.png"), 0u);
    // The download is shared but the textures are not: each element has its own.
    EXPECT_NE(pPage->m_lstImage[0].nTexture, pPage->m_lstImage[1].nTexture);
    EXPECT_TRUE(Near(env.At(50, 50), 255, 0, 0, 255));
    EXPECT_TRUE(Near(env.At(250, 50), 255, 0, 0, 255));
    // JPEG is lossy, so blue gets a wider tolerance than the red PNG.
    EXPECT_TRUE(Near(env.At(450, 50), 0, 0, 255, 255, 24));
    // In the gap between the first two pictures the fill colour shows: 0.2 x 255 = 51.
    EXPECT_TRUE(Near(env.At(150, 50), 51, 51, 51, 255));
    EXPECT_TRUE(Near(env.At(300, 351), 0, 255, 0, 255, 40));
    EXPECT_EQ(pPage->m_lstImage[3].nTexture, 0u);
    EXPECT_EQ(pPage->m_lstImage[3].nTries, CViewPage::kMaxDecodeTries);
    // A picture that has used up its tries must not keep asking for new renderings.
    EXPECT_EQ(pPage->m_bRedraw, 0);

    // The band moves without a new rendering.
    pPage->m_nScrollY = 300;
    g.Frame();
    EXPECT_TRUE(Near(env.At(300, 51), 0, 255, 0, 255, 40));
}
