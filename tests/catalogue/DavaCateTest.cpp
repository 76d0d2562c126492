// The category bar against a main view with the five category pages and the
// waiting page: switching by real presses, the current category page, and the
// shown category kept in and restored from the status document.
#include <gtest/gtest.h>

#include "tests/catalogue/DavaViewKit.h"

#include "catalogue/CViewDavaCate.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"

#include <map>
#include <string>

using davakit::DavaRoot;

namespace {

const char* const kPages[] = {"viewDavaHome", "viewDavaMain", "viewDavaTech", "viewDavaBook", "viewDavaMine"};
const char* const kBttns[] = {"viewBttnHome", "viewBttnDava", "viewBttnTech", "viewBttnBook", "viewBttnMine"};

// Buttons 100 px wide at x = 0, 100, ... along a bar at the bottom (y 560..600).
std::string BarJson(const std::string& strSkip = "")
{
    std::string str = R"({"viewDavaCate":{"viewRect":"0,560,1000,40")";
    for (int i = 0; i < 5; ++i) {
        if (strSkip == kBttns[i])
            continue;
        str += std::string(",\"") + kBttns[i] + "\":{\"viewRect\":\"" + std::to_string(i * 100) + ",0,100,40\"}";
    }
    return str + "}}";
}

struct CateRoot : DavaRoot
{
    explicit CateRoot(const std::string& strSkip = "")
    {
        for (const char* szPage : kPages)
            pages[szPage] = AddPage(new CViewDavaBase(inst), szPage);
        wait = AddPage(new CViewBase(inst), "viewDavaWait");
        bar = Add(new CViewDavaCate(inst), BarJson(strSkip));
    }
    // The status walk as the main view runs it, on a document from text.
    void Load(const std::string& strStatus)
    {
        CDornJson doc;
        CJsonNode* pRoot = doc.Parse(strStatus.c_str(), (int)strStatus.size());
        bar->LoadState(&doc, pRoot);
    }
    std::string Shown()
    {
        std::string str;
        for (const char* szPage : kPages)
            str += pages[szPage]->GetVisible() ? std::string(szPage) + " " : "";
        return str;
    }
    std::string Selected()
    {
        std::string str;
        for (const char* szBttn : kBttns) {
            CViewBase* p = bar->FindView(szBttn);
            str += p != nullptr && p->m_bSelected ? std::string(szBttn) + " " : "";
        }
        return str;
    }
    void Press(int nIndex) { Mouse(BV_MOUSE_LDOWN, nIndex * 100 + 50, 580), Mouse(BV_MOUSE_LUP, nIndex * 100 + 50, 580); }

    std::map<std::string, CViewBase*> pages;
    CViewBase* wait = nullptr;
    CViewDavaCate* bar = nullptr;
};

}  // namespace

TEST(DavaCate, CreationSelectsHome)
{
    CateRoot root;
    EXPECT_EQ(root.Selected(), "viewBttnHome ");
    EXPECT_EQ(root.inst->m_pFocusView, root.bar->m_pBttnHome);
    EXPECT_EQ(root.main->GetCatePage(), root.pages["viewDavaHome"]);
    EXPECT_EQ(root.bar->m_nKind, BV_VIEW_PAGE);
    // Before the table exists a press selects its button and switches nothing.
    root.Press(3);
    EXPECT_TRUE(root.bar->m_pBttnBook->m_bSelected);
    EXPECT_EQ(root.Shown(), "viewDavaHome viewDavaMain viewDavaTech viewDavaBook viewDavaMine ");
    EXPECT_EQ(root.main->GetCatePage(), root.pages["viewDavaHome"]);
}

TEST(DavaCate, PressesSwitchLikeTabs)
{
    CateRoot root;
    root.Load("{}");
    const std::string kShown[] = {"viewDavaHome ", "viewDavaMain ", "viewDavaTech ", "viewDavaBook ", "viewDavaMine "};
    for (int i : {2, 4, 4, 0, 1, 3}) {
        root.wait->SetVisible(1);
        root.main->m_lstCmd.clear();
        root.Press(i);
        EXPECT_EQ(root.Shown(), kShown[i]) << kBttns[i];
        EXPECT_EQ(root.Selected(), std::string(kBttns[i]) + " ");
        EXPECT_EQ(root.main->GetCatePage(), root.pages[kPages[i]]);
        EXPECT_FALSE(root.wait->GetVisible());
        // The command goes on to the main view.
        ASSERT_EQ(root.main->m_lstCmd.size(), 1u);
        EXPECT_EQ(root.main->m_lstCmd[0], std::string(kBttns[i]) + ":0");
    }
    // A press inside the bar but on no button is swallowed and switches nothing.
    root.Mouse(BV_MOUSE_LDOWN, 700, 580);
    EXPECT_EQ(root.m_nLastInput, BV_OK);
    root.Mouse(BV_MOUSE_LUP, 700, 580);
    EXPECT_EQ(root.Shown(), "viewDavaBook ");
    // Hidden, the bar takes nothing.
    root.bar->SetVisible(0);
    for (int32_t nType : {BV_MOUSE_LDOWN, BV_MOUSE_MOVE, BV_MOUSE_LUP}) {
        root.inst->m_pMssg->AddMouseEvent(nType, 700, 580, 0, 0);
        EXPECT_EQ(root.bar->DispatchInput(0, 0), BV_ERR_NOTHANDLED) << nType;
    }
    root.bar->SetVisible(1);
    EXPECT_EQ(root.bar->onMouseMove(10, 10, 0, false), BV_ERR_NOTHANDLED);
}

TEST(DavaCate, RestoreNeedsUserAndQuickRestart)
{
    const std::string kBook = R"({"viewCate":{"show":"viewBttnBook"}})";
    struct Case
    {
        const char* szUser;
        bool bQuick;
        std::string strStatus;
        const char* szShown;
        const char* szSelected;
    };
    const Case cases[] = {
        {"", true, kBook, "viewDavaHome ", "viewBttnHome "},
        {"u1", false, kBook, "viewDavaHome ", "viewBttnHome "},
        {"u1", true, kBook, "viewDavaBook ", "viewBttnBook "},
        {"u1", true, "{}", "viewDavaHome ", "viewBttnHome "},
        {"u1", true, R"({"other":{"viewCate":{"show":"viewBttnMine"}}})", "viewDavaHome ", "viewBttnHome "},
        // A name of no category leaves every page hidden.
        {"u1", true, R"({"viewCate":{"show":"viewBttnNone"}})", "", ""},
        {"u1", true, R"({"viewCate":{"show":"viewDavaCate"}})", "", ""},
    };
    for (const Case& c : cases) {
        CateRoot root;
        // The main view shows only the home page at start.
        for (const char* szPage : kPages)
            root.pages[szPage]->SetVisible(std::string(szPage) == "viewDavaHome");
        root.inst->m_strUserId = c.szUser;
        root.main->m_bQuick = c.bQuick;
        root.Load(c.strStatus);
        EXPECT_EQ(root.Shown(), c.szShown) << c.szUser << " " << c.bQuick << " " << c.strStatus;
        EXPECT_EQ(root.Selected(), c.szSelected) << c.strStatus;
        if (std::string(c.szShown) == "viewDavaBook ") {
            EXPECT_EQ(root.main->GetCatePage(), root.pages["viewDavaBook"]);
        }
    }
}

TEST(DavaCate, SavedCategoryRoundTrips)
{
    std::string strText;
    {
        CateRoot root;
        root.Load("{}");
        root.Press(4);
        CDornJson doc;
        const std::string strState = R"({"viewCate":{"show":"viewBttnHome"},"viewMain":{"user":"u1"}})";
        CJsonNode* pRoot = doc.Parse(strState.c_str(), (int)strState.size());
        ASSERT_NE(pRoot, nullptr);
        root.bar->SaveState(&doc, pRoot);
        int nLen = 0;
        strText = doc.Serialize(nullptr, &nLen, false);
    }
    // The one node is reused and holds the pressed category.
    CDornJson check;
    CJsonNode* pRoot = check.Parse(strText.c_str(), (int)strText.size());
    ASSERT_NE(pRoot, nullptr);
    int nNodes = 0;
    for (CJsonNode* p : pRoot->Children())
        nNodes += p->GetName() == "viewCate" ? 1 : 0;
    EXPECT_EQ(nNodes, 1) << strText;
    EXPECT_EQ(pRoot->FindNode("viewCate")->GetString("show"), "viewBttnMine") << strText;

    CateRoot next;
    next.inst->m_strUserId = "u1";
    next.Load(strText);
    EXPECT_EQ(next.Shown(), "viewDavaMine ");
    EXPECT_EQ(next.Selected(), "viewBttnMine ");
}

TEST(DavaCate, MissingButtonLeavesTheOthersWorking)
{
    CateRoot root("viewBttnTech");
    EXPECT_EQ(root.bar->m_pBttnTech, nullptr);
    root.Load("{}");
    root.Press(3);
    // The page without a button is nobody's to hide.
    EXPECT_EQ(root.Shown(), "viewDavaTech viewDavaBook ");
    EXPECT_EQ(root.Selected(), "viewBttnBook ");
    root.Press(1);
    EXPECT_FALSE(root.pages["viewDavaBook"]->GetVisible());
    EXPECT_TRUE(root.pages["viewDavaMain"]->GetVisible());
}
