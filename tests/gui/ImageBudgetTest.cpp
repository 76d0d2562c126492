// Pictures decoded at the size their view shows (and again when it grows),
// the size record of the node kept as the picture's own, and the shared
// budget of decoded pictures: those not drawn lately give their pixels back
// and decode again when shown; those drawn in the current round never do.
#include "gui/widgets/content/BVPictureBudget.h"
#include "gui/widgets/content/CViewImage.h"

#include "tests/gui/WidgetKit.h"
#include "tests/kit/TestKit.h"

#include <gtest/gtest.h>

using namespace guikit;

namespace {

// 640 x 320, two colours.
std::string WidePicture()
{
    return testkit::MediaFixture("image_halves_640x320.png",
                                 "-f lavfi -i color=c=red:s=640x320 -vf drawbox=y=160:h=160:c=blue:t=fill -frames:v 1");
}

// The sizes of the textures loaded in these draw calls.
std::vector<std::string> Loads(const std::vector<std::string>& lstCalls)
{
    std::vector<std::string> lst;
    for (const std::string& s : lstCalls)
        if (s.rfind("load ", 0) == 0)
            lst.push_back(s.substr(s.find(' ', 5) + 1, s.rfind(' ') - s.find(' ', 5) - 1));
    return lst;
}

// The budget shared by the program, set for one test and put back after it.
struct BudgetLimit
{
    explicit BudgetLimit(int64_t n) : nOld(CPictureBudget::Shared().Limit()) { CPictureBudget::Shared().SetLimit(n); }
    ~BudgetLimit() { CPictureBudget::Shared().SetLimit(nOld); }
    int64_t nOld;
};

}  // namespace

TEST(ImageBudget, DecodedAtTheShownSizeAndAgainWhenItGrows)
{
    const std::string strPic = WidePicture();
    ASSERT_FALSE(strPic.empty());
    struct Case
    {
        const char* rect;   // the view's rect and mode
        const char* first;  // the texture's size
    } cases[] = {
        {R"("viewRect":"0,0,100,100")", "100x50"},                  // fitted into the square
        {R"("viewRect":"0,0,160,1.5")", "160x80"},                  // height from the picture
        {R"("viewRect":"0,0,100,40","imageFull":"1")", "100x40"},   // stretched over the view
        {R"("viewRect":"0,0,2000,2000")", "640x320"},               // never above its own size
    };
    for (const Case& c : cases) {
        WidgetRoot root(2200, 2200);
        WriteOwn(root.env.Docs() + "pics/wide.png", testkit::ReadFile(strPic));
        CViewBase* pPage = root.Page(std::string(R"({"viewBasePage":{"viewRect":"0,0,2200,2200",
            "viewImageA":{"arcRadius":"0","imageFile":"pics/wide.png",)") + c.rect + "}}}");
        auto* pImg = static_cast<CViewImage*>(pPage->FindView("viewImageA"));
        std::vector<std::string> lstLoads;
        for (int i = 0; i < 4 && pImg->m_nTexture == 0; ++i)
            lstLoads = Loads(root.Frame());
        ASSERT_NE(pImg->m_nTexture, 0u) << c.rect;
        EXPECT_EQ(lstLoads, std::vector<std::string>{c.first}) << c.rect;
        // The record is the picture's own size, whatever was decoded.
        EXPECT_EQ(pImg->m_pNode->GetString("imageSize"), "640x320") << c.rect;
        EXPECT_EQ(pImg->m_nImgWidth, 640);
    }
    // A view that grows (a larger window, or UI scale 2) decodes again at its new size, once.
    WidgetRoot root(800, 600);
    WriteOwn(root.env.Docs() + "pics/wide.png", testkit::ReadFile(strPic));
    CViewBase* pPage = root.Page(R"({"viewBasePage":{"viewRect":"0,0,800,600",
        "viewImageA":{"viewRect":"0,0,100,100","arcRadius":"0","imageFile":"pics/wide.png"}}})");
    auto* pImg = static_cast<CViewImage*>(pPage->FindView("viewImageA"));
    for (int i = 0; i < 4 && pImg->m_nTexture == 0; ++i)
        root.Frame();
    ASSERT_EQ(pImg->m_nDecodedWidth, 100);
    pImg->m_rcView = BVRect{0, 0, 200, 200};
    std::vector<std::string> lstLoads;
    for (int i = 0; i < 4; ++i)
        for (const std::string& s : Loads(root.Frame()))
            lstLoads.push_back(s);
    EXPECT_EQ(lstLoads, std::vector<std::string>{"200x100"});
    EXPECT_NE(pImg->m_nTexture, 0u);
}

TEST(ImageBudget, PicturesNotDrawnLatelyGiveBackTheirPixels)
{
    const std::string strPic = WidePicture();
    ASSERT_FALSE(strPic.empty());
    // Room for two 100 x 50 pictures (20000 bytes each), not three.
    BudgetLimit limit(50000);
    WidgetRoot root(800, 600);
    WriteOwn(root.env.Docs() + "pics/wide.png", testkit::ReadFile(strPic));
    std::string strJson = R"({"viewBasePage":{"viewRect":"0,0,800,600")";
    for (const char* szName : {"A", "B", "C", "D"})
        strJson += std::string(R"(,"viewImage)") + szName +
                   R"(":{"viewRect":"0,0,100,100","arcRadius":"0","imageFile":"pics/wide.png"})";
    CViewBase* pPage = root.Page(strJson + "}}");
    CViewImage* p[4];
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<CViewImage*>(pPage->FindView((std::string("viewImage") + "ABCD"[i]).c_str()));
    auto show = [&](std::initializer_list<int> lst) {
        for (CViewImage* q : p)
            q->m_bVisible = 0;
        for (int i : lst)
            p[i]->m_bVisible = 1;
        for (int k = 0; k < 6; ++k)
            root.Frame();
    };
    show({0, 1});
    ASSERT_TRUE(p[0]->m_nTexture != 0 && p[1]->m_nTexture != 0);
    // C and D come into view: A and B, not drawn since, go.
    show({2, 3});
    EXPECT_TRUE(p[2]->m_nTexture != 0 && p[3]->m_nTexture != 0);
    EXPECT_TRUE(p[0]->m_nTexture == 0 && p[1]->m_nTexture == 0);
    EXPECT_LE(CPictureBudget::Shared().Used(), 50000);
    // A comes back into view: decoded again.
    show({0});
    EXPECT_NE(p[0]->m_nTexture, 0u);
    // All four in view, over the budget: none is given back, nothing decodes frame after frame.
    show({0, 1, 2, 3});
    for (CViewImage* q : p)
        EXPECT_NE(q->m_nTexture, 0u);
    std::vector<std::string> lstCalls;
    for (int k = 0; k < 5; ++k)
        for (const std::string& s : root.Frame())
            lstCalls.push_back(s);
    EXPECT_EQ(Count(lstCalls, "load "), 0);
    EXPECT_EQ(Count(lstCalls, "delete "), 0);
    // Views that go take their share with them.
    while (root.main->GetChildCount() > 0)
        root.main->DeleteChild(root.main->GetChild(0));
    EXPECT_EQ(CPictureBudget::Shared().Count(), 0u);
    EXPECT_EQ(CPictureBudget::Shared().Used(), 0);
}
