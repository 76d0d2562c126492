// The account page, the feedback overlay with the team-chat sender and the
// sales report, against the local site and a generated cache tree: panels,
// details, cache figures and cleaning, logout order, key wrap, feedback
// records and posts, and the reseller's lines and sums.
#include <gtest/gtest.h>

#include "tests/catalogue/DavaViewKit.h"

#include "catalogue/BVLoginHost.h"
#include "catalogue/mine/BVMineFunc.h"
#include "catalogue/mine/CBotMsgFunc.h"
#include "catalogue/mine/CViewDavaFeedBack.h"
#include "catalogue/mine/CViewDavaMine.h"
#include "catalogue/mine/CViewDavaSaleComp.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/widgets/CViewText.h"
#include "media/net/CDownHttpMng.h"
#include "tools/olvar-site/Site.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using davakit::DavaRoot;
using guikit::WaitFor;
using Json = nlohmann::json;

namespace {

// The page's sender and the local site's bot must hold the same token for a webhook post to be
// taken. The failure test changes one side at a time.
const char* kToken = "6f1c2a3b-0d4e-4f5a-8b6c-7d8e9f0a1b2c";

// Takes a snapshot of the login page and the user id at the moment the save is asked for. Looking
// after the logout could not show in which order the steps ran.
class OrderHost : public IBVLoginHost
{
public:
    std::string AccountName() override { return "acc"; }
    std::string DeviceOs() override { return "Linux-test"; }
    // m_pInst is dereferenced unchecked, so it has to be set before the first save. m_pLogin may
    // stay null and is then recorded as not shown.
    int32_t SaveStatusNow() override
    {
        m_bLoginShownAtSave = m_pLogin != nullptr && m_pLogin->GetVisible();
        m_strUserAtSave = m_pInst->m_strUserId;
        ++m_nSaves;
        return 0;
    }
    CViewBase* m_pLogin = nullptr;
    CViewInst* m_pInst = nullptr;
    // The starting values are the opposite of what a proper logout leaves, so a save that never
    // happens fails the checks instead of passing by accident.
    bool m_bLoginShownAtSave = true;
    std::string m_strUserAtSave = "unset";
    int m_nSaves = 0;
};

// A missing view gives an empty string instead of a crash, so a comparison with "" does not prove
// that the view exists.
std::string Text(CViewBase* pView)
{
    if (CViewText* p = dynamic_cast<CViewText*>(pView))
        return p->GetText();
    return pView != nullptr ? pView->m_strText : std::string();
}

// Writes exactly nBytes, which the size sums below rely on. The stream closes on return, so the
// full size can be seen by the next call. The folder has to exist already, as a failed open is not
// reported.
void WriteFile(const std::string& strPath, size_t nBytes)
{
    std::ofstream out(strPath, std::ios::binary);
    out << std::string(nBytes, 'x');
}

// The view names are the ones the tests press and look up, and the textName values are the
// prefixes expected in front of the filled-in values. The version text starts as "old" so that a
// test can see it being cleared.
const char* kMineJson = R"({"viewDavaMine":{"viewRect":"0,0,1.0,1.0",
  "viewBttnMyAcount":{"viewRect":"0,0,100,30"},
  "viewBttnCleanCache":{"viewRect":"0,40,100,30"},
  "viewBttnLogout":{"viewRect":"0,80,100,30"},
  "viewBttnFeedBack":{"viewRect":"0,120,100,30"},
  "viewBttnSaleComp":{"viewRect":"0,160,100,30"},
  "viewBttnCancel":{"viewRect":"0,200,100,30"},
  "viewBaseMyAcount":{"viewRect":"200,0,400,300","viewShow":"0",
     "viewTextUser":{"viewRect":"0,0,300,30","textName":"Id:"},
     "viewTextNickNameL":{"viewRect":"0,40,300,30","textName":"Name:"},
     "viewTextRegTime":{"viewRect":"0,80,300,30","textName":"Since:"}},
  "viewTextVersion":{"viewRect":"0,500,200,30","textName":"old"},
  "viewOverMessage":{"viewRect":"300,200,400,200","textCacheClean":"Clean the cache",
     "textCacheSize":"Cache:","textSpaceSize":"Free:",
     "viewTextTitle":{"viewRect":"0,0,400,30"},"viewTextInfo1":{"viewRect":"0,40,400,30"},
     "viewTextInfo2":{"viewRect":"0,80,400,30"},"viewBttnConfirm":{"viewRect":"0,150,100,30"}},
  "viewOverFeedback":{"viewRect":"100,100,600,400","viewEditQuestion":{"viewRect":"0,300,500,40"},
     "viewTextDetail":{"viewRect":"0,0,600,280"},"viewBttnSend":{"viewRect":"500,300,100,40"}},
  "viewOverSaleComp":{"viewRect":"100,100,600,400",
     "viewBaseUser":{"viewRect":"0,0,600,400","viewShow":"0"},
     "viewBaseSale":{"viewRect":"0,0,600,400","viewShow":"0",
        "viewTextDetailList":{"viewRect":"0,0,600,300","textName":"Name|Book|Paid|Income|Share|Date"},
        "viewTextSaleTotal":{"viewRect":"0,300,200,30","textName":"Total:"},
        "viewTextSalePayed":{"viewRect":"200,300,200,30","textName":"Paid:"},
        "viewTextSaleMoney":{"viewRect":"400,300,200,30","textName":"Open:"}}}}})";

struct MineRoot : DavaRoot
{
    MineRoot()
    {
        // The site has to run before Url() is used, since the base links below are built from it.
        // EXPECT is used because gtest's ASSERT macros cannot return out of a constructor.
        EXPECT_GT(site.Start({}), 0) << site.Error();
        inst->m_strDbBase = site.Url("/pelo/data/");
        inst->m_strUserId = "u1";
        inst->m_strUserName = "Ann";
        // Both senders read their target from the environment, so the chat posts of these tests
        // land in site.Bot().
        env.Set("bot_base_url", site.Url(""));
        env.Set("bot_webhook_token", kToken);
        site.Bot().SetToken(kToken);
        host.m_pInst = inst;
        BVSetLoginHost(&host);
        home = AddPage(new CViewDavaBase(inst), "viewDavaHome");
        login = AddPage(new CViewDavaBase(inst), "viewDavaLogin");
        // Both pages start hidden, which lets the logout test see them being shown.
        login->SetVisible(0);
        home->SetVisible(0);
        // The page is added last, when user, base link, environment and login host are in place
        // for whatever it reads while loading.
        mine = Add(new CViewDavaMine(inst), kMineJson);
    }
    ~MineRoot()
    {
        // Lets running requests finish while the views, the host and the site still exist. No
        // manager counts as idle, and the result is ignored, so the teardown goes on even if the
        // wait runs out.
        WaitFor([&] { return inst->m_pDownMng == nullptr || inst->m_pDownMng->IsIdle(); });
        // The views have to go here: site and host are members and are destroyed right after this
        // body, before the DavaRoot base, so views left to the base would outlive them.
        while (main->GetChildCount() > 0)
            main->DeleteChild(main->GetChild(0));
        // The host is a member of this object, so the global pointer would dangle and reach into
        // the next test.
        BVSetLoginHost(nullptr);
    }
    // Calls the command handler directly, without mouse or focus. A name absent from the layout,
    // such as viewBttnMyAcountClose, is still delivered as the command text.
    void Press(const char* szName) { mine->onCommand(mine->FindView(szName), szName, 0, nullptr, nullptr); }
    // Reads the table straight from the site's database object instead of over HTTP. The result of
    // Find is not checked; an empty string would make the later Json::parse throw.
    std::string Rows(const char* szTable)
    {
        std::string strJson, strErr;
        olvar::site::FindQuery q;
        q.table = szTable;
        site.Db().Find(q, strJson, strErr);
        return strJson;
    }
    olvar::site::Site site;
    OrderHost host;
    CViewBase* home = nullptr;
    CViewBase* login = nullptr;
    CViewDavaMine* mine = nullptr;
};

}  // namespace

TEST(DavaMine, DetailsAreAppendedOnceAndVersionShown)
{
    MineRoot root;
    ASSERT_TRUE(root.site.Db().Insert("user", {{"user", "u1"}, {"dateCreate", "2026-03-04 05:06:07"}}));
    // The layout's "old" is already gone before the first tick, and the tick then fills in the
    // version.
    EXPECT_EQ(Text(root.mine->FindView("viewTextVersion")), "");
    root.mine->onTick(0, 0);
    EXPECT_EQ(Text(root.mine->FindView("viewTextVersion")), root.inst->m_strVersion);
    for (int i = 0; i < 3; ++i) {
        root.Press("viewBttnMyAcount");
        EXPECT_TRUE(root.mine->FindView("viewBaseMyAcount")->GetVisible());
        root.Press("viewBttnMyAcountClose");
    }
    // After three openings each value still stands once behind its prefix. Appending on every
    // opening would give "Id:    u1    u1    u1".
    EXPECT_EQ(Text(root.mine->FindView("viewTextUser")), "Id:    u1");
    EXPECT_EQ(Text(root.mine->FindView("viewTextNickNameL")), "Name:    Ann");
    EXPECT_EQ(Text(root.mine->FindView("viewTextRegTime")), "Since:    2026-03-04 05:06:07");
    // The registration time is asked for once and kept; the second and third opening send no
    // request.
    EXPECT_EQ(root.site.JournalCount("dbfind.php"), 1u);
}

TEST(DavaMine, CacheFiguresAndCleaningSkipPackagesAndLinks)
{
    MineRoot root;
    const std::string strDocs = root.inst->m_strDocFolder;
    const std::string strDown = strDocs + "down", strThmb = strDocs + "thmb";
    mkdir(strDown.c_str(), 0755);
    mkdir(strThmb.c_str(), 0755);
    mkdir((strDown + "/sub").c_str(), 0755);
    // Only a.bin and sub/b.bin count: 1000000 + 48575 = 1048575. The two packages, one of them
    // with a further ".part" ending, have sizes that would stand out in the sum.
    WriteFile(strDown + "/a.bin", 1000000);
    WriteFile(strDown + "/sub/b.bin", 48575);
    WriteFile(strDown + "/sub/pack.zip", 5000000);
    WriteFile(strThmb + "/pic.zip.part", 3000000);
    // A folder outside the cache, reached through a link: neither counted nor emptied.
    testkit::TempDir outside;
    WriteFile(outside.Path() + "/keep.bin", 4000000);
    ASSERT_EQ(symlink(outside.Path().c_str(), (strThmb + "/out").c_str()), 0);
    // This link points at a single file, so a walk that only refuses linked folders would still
    // count or delete it.
    ASSERT_EQ(symlink((outside.Path() + "/keep.bin").c_str(), (strThmb + "/file-link").c_str()), 0);
    EXPECT_EQ(bvmine::CacheSize(root.mine->CacheFolders()), 1048575);
    root.Press("viewBttnCleanCache");
    EXPECT_TRUE(root.mine->m_pMessage->GetVisible());
    EXPECT_EQ(Text(root.mine->m_pMsgTitle), "Clean the cache");
    // 1048575 bytes is one byte short of 1024 x 1024, so this also pins that the figure is cut
    // down to whole megabytes and not rounded up.
    EXPECT_EQ(Text(root.mine->m_pMsgInfo1), "Cache:    0 MB");
    // The free space depends on the machine, so only the prefix is compared. rfind with position 0
    // matches at the start of the text only.
    EXPECT_EQ(Text(root.mine->m_pMsgInfo2).rfind("Free:    ", 0), 0u);
    root.Press("viewBttnConfirm");
    EXPECT_FALSE(root.mine->m_pMessage->GetVisible());
    EXPECT_NE(access((strDown + "/a.bin").c_str(), F_OK), 0);
    EXPECT_NE(access((strDown + "/sub/b.bin").c_str(), F_OK), 0);
    EXPECT_EQ(access((strDown + "/sub/pack.zip").c_str(), F_OK), 0);
    EXPECT_EQ(access((strThmb + "/pic.zip.part").c_str(), F_OK), 0);
    EXPECT_EQ(access((outside.Path() + "/keep.bin").c_str(), F_OK), 0);
    // lstat looks at the link itself, while access would follow it to keep.bin.
    struct stat st;
    EXPECT_EQ(lstat((strThmb + "/file-link").c_str(), &st), 0);  // links stay
    EXPECT_EQ(access((strDown + "/sub").c_str(), F_OK), 0);     // folders stay
    // Cancel forgets the command: a later confirm cleans nothing.
    WriteFile(strDown + "/c.bin", 10);
    root.Press("viewBttnCleanCache");
    root.Press("viewBttnCancel");
    root.Press("viewBttnConfirm");
    EXPECT_EQ(access((strDown + "/c.bin").c_str(), F_OK), 0);
}

TEST(DavaMine, LogoutSavesFirstThenShowsTheLogin)
{
    MineRoot root;
    // Without this pointer the host would record "not shown" for any order of steps, and the order
    // check would prove nothing.
    root.host.m_pLogin = root.login;
    root.inst->m_strUserIcon = "http://127.0.0.1/ann.png";
    root.Press("viewBttnLogout");
    EXPECT_EQ(root.host.m_nSaves, 1);
    EXPECT_FALSE(root.host.m_bLoginShownAtSave);
    // The user id is already empty when the save runs, while the login page is still hidden; the
    // pages are switched after it.
    EXPECT_EQ(root.host.m_strUserAtSave, "");
    EXPECT_TRUE(root.login->GetVisible());
    EXPECT_TRUE(root.home->GetVisible());
    EXPECT_FALSE(root.mine->GetVisible());
    EXPECT_EQ(root.inst->m_strUserName, "");
    // Logout clears the id and the name but keeps the icon.
    EXPECT_EQ(root.inst->m_strUserIcon, "http://127.0.0.1/ann.png");
}

TEST(DavaMine, DownArrowOnTheLastEntryPressesTheFirst)
{
    MineRoot root;
    // Finds the last visible child, since hidden panels may follow it in the list and cannot be
    // the entry that the arrows wrap from.
    CViewBase* pLast = nullptr;
    for (CViewBase* p : root.mine->Children())
        pLast = p->GetVisible() ? p : pLast;
    CViewBase* pFirst = root.mine->Children().front();
    ASSERT_EQ(pFirst->m_strName, "viewBttnMyAcount");
    EXPECT_EQ(root.inst->m_nTopLayer, 0);
    root.inst->SetFocusView(pLast);
    ASSERT_EQ(root.inst->m_pFocusView, pLast);
    // Left is accepted without moving the focus; otherwise the Down after it would not land on the
    // first entry.
    EXPECT_EQ(root.mine->onKeyUp(BV_VK_LEFT, 0), BV_OK);
    EXPECT_EQ(root.mine->onKeyUp(BV_VK_DOWN, 0), BV_OK);
    EXPECT_EQ(root.inst->m_pFocusView, pFirst);
    EXPECT_TRUE(pFirst->m_bSelected);
    // Wrapping does more than move the focus: it also runs the first entry's command, which opens
    // the account panel.
    EXPECT_TRUE(root.mine->FindView("viewBaseMyAcount")->GetVisible());
    EXPECT_EQ(root.mine->onKeyUp(BV_VK_UP, 0), BV_OK);
    EXPECT_EQ(root.inst->m_pFocusView, pLast);
    // The focus is set directly to a view outside the page. With no entry of its own to move from,
    // the page leaves the key to others.
    root.inst->m_pFocusView = root.home;
    EXPECT_EQ(root.mine->onKeyUp(BV_VK_DOWN, 0), BV_ERR_NOTHANDLED);
}

TEST(DavaFeedBack, SendStoresTheRecordAndPostsTheChatOnce)
{
    MineRoot root;
    // One record belongs to u1 and one to another user, so a count of 1 in the list shows that it
    // is filtered by user.
    ASSERT_TRUE(root.site.Db().Insert("user_feedback", {{"userID", "u1"}, {"content", "old one"}, {"answer", "null"},
                                                        {"dateUpdate", "2026-01-01 10:00:00"}}));
    ASSERT_TRUE(root.site.Db().Insert("user_feedback", {{"userID", "u2"}, {"content", "not mine"}}));
    root.Press("viewBttnFeedBack");
    CViewDavaFeedBack* fb = root.mine->m_pFeedBack;
    ASSERT_NE(fb, nullptr);
    EXPECT_TRUE(fb->GetVisible());
    ASSERT_NE(fb->m_pRecords, nullptr);
    EXPECT_EQ(fb->m_pRecords->ChildCount(), 1);
    CViewText* pEdit = dynamic_cast<CViewText*>(fb->m_pEdit);
    ASSERT_NE(pEdit, nullptr);
    // Empty: nothing queued, nothing posted.
    fb->onCommand(fb->FindView("viewBttnSend"), "viewBttnSend", 0, nullptr, nullptr);
    // Quotes, backslash, percent, ampersand and line break each have a meaning in JSON or in a
    // form body, so a missed escape would change or cut the stored text.
    const std::string strText = "Say \"hi\" \\ 50% & more\nline two";
    // The box is filled again before each send, so the second round is a real repeat of the same
    // text and not an empty send.
    for (int i = 0; i < 2; ++i) {
        pEdit->SetText(strText.c_str());
        fb->onCommand(fb->FindView("viewBttnSend"), "viewBttnSend", 0, nullptr, nullptr);
    }
    EXPECT_EQ(pEdit->GetText(), strText);  // the repeat was refused and left as typed
    // Three rows are the two seeded ones plus one new. The idle check also waits for the chat
    // post, which is a separate request and could still be on its way when the row exists.
    ASSERT_TRUE(WaitFor([&] { return root.site.Db().Count("user_feedback") == 3 && root.inst->m_pDownMng->IsIdle(); }));
    Json rows = Json::parse(root.Rows("user_feedback"));
    EXPECT_EQ(rows[2]["content"], strText);
    EXPECT_EQ(rows[2]["userID"], "u1");
    EXPECT_EQ(rows[2]["userName"], "Ann");
    // The sent record joins the visible list too, which goes from one entry to two.
    EXPECT_EQ(fb->m_pRecords->ChildCount(), 2);
    const auto msgs = root.site.Bot().Messages();
    ASSERT_EQ(msgs.size(), 1u);
    Json msg = Json::parse(msgs[0]);
    EXPECT_EQ(msg["msg_type"], "text");
    EXPECT_EQ(msg["content"]["text"], "Ann  " + strText);
    // Opening again empties the box.
    pEdit->SetText("draft");
    fb->SetVisible(1);
    EXPECT_EQ(pEdit->GetText(), "");
}

TEST(DavaFeedBack, ChatFailuresAreReported)
{
    MineRoot root;
    CFeishuBotMsg bot;
    // This success proves the setup, so each later failure comes from the one thing changed before
    // it.
    EXPECT_EQ(bot.SendByWebhook("x"), BV_OK);
    root.site.SetFault("/open-apis/bot/v2/hook/" + std::string(kToken), olvar::site::Fault::Status500());
    EXPECT_EQ(bot.SendByWebhook("x"), BV_ERR_NOTHANDLED);
    root.site.ClearFaults();
    root.site.Bot().SetToken("another");
    EXPECT_EQ(bot.SendByWebhook("x"), BV_ERR_NOTHANDLED);  // 404
    root.env.Set("bot_webhook_token", "");
    EXPECT_EQ(bot.SendByWebhook("x"), BV_ERR_NOTHANDLED);
    // The bot route carries the message text inside "content" as JSON text.
    root.site.Bot().Clear();
    // The bot route still succeeds although the webhook token no longer matches the site's, so it
    // does not depend on that token.
    EXPECT_EQ(bot.SendMessage("a \"q\"", "oc_1"), BV_OK);
    ASSERT_EQ(root.site.Bot().Messages().size(), 1u);
    Json body = Json::parse(root.site.Bot().Messages()[0]);
    EXPECT_EQ(body["receive_id"], "oc_1");
    EXPECT_EQ(Json::parse(body["content"].get<std::string>())["text"], "a \"q\"");
    // The base class only refuses; a sender has to override SendMessage to deliver anything.
    CBotMsgFunc base(nullptr);
    EXPECT_EQ(base.SendMessage("x", ""), BV_ERR_NOTHANDLED);
    EXPECT_STREQ(base.GetName(), "CBotMsgFunc");
    EXPECT_STREQ(bot.GetName(), "CFeishuBotMsg");
}

// A detail line holds the paid amount, the income, the combined share and the day alone. For o1
// the share is 0.4 x 0.5 = 0.2. Lines are joined by the two characters backslash and n, not by a
// line break.
TEST(DavaSaleComp, ReportOfSeededOrders)
{
    MineRoot root;
    auto& db = root.site.Db();
    ASSERT_TRUE(db.Insert("user", {{"user", "b_1"}, {"userType", "sale"}}));
    root.inst->m_strUserId = "b_1";
    ASSERT_TRUE(db.Insert("sale_pay", {{"user", "b_1"}, {"money", "0.29"}, {"dateUpdate", "2026-02-01 00:00:00"}}));
    // An unreadable amount adds 0 to the paid sum, but its row still supplies the latest payment
    // date shown below.
    ASSERT_TRUE(db.Insert("sale_pay", {{"user", "b_1"}, {"money", "abc"}, {"dateUpdate", "2026-03-01 00:00:00"}}));
    // "bX1" matches "b_1" when the underscore acts as a wildcard. It must not, or the paid sum
    // would grow by 700 and the date would become April.
    ASSERT_TRUE(db.Insert("sale_pay", {{"user", "bX1"}, {"money", "7"}, {"dateUpdate", "2026-04-01 00:00:00"}}));
    // The ASSERT inside leaves only the lambda, so a failed insert marks the test as failed while
    // the test itself runs on.
    auto order = [&](const char* szName, const char* szBook, const char* szComp, const char* szRate,
                     const char* szShare, const char* szPay, const char* szDate) {
        ASSERT_TRUE(db.Insert("user_order", {{"name", szName}, {"bookName", szBook}, {"saleComp", szComp},
                                             {"saleRate", szRate}, {"saleShare", szShare}, {"wxPay", szPay},
                                             {"status", "ok"}, {"refund", "0"}, {"dateUpdate", szDate}}));
    };
    // Sellers, rates and shares are parallel lists. "b_1" stands second in "a,b_1", so it takes
    // the second rate, 40, and the second share, 50.
    order("o1", "dava_songs", "a,b_1", "50,40", "100,50", "99.90", "2026-05-02 10:00:00");
    order("o2", "dava_more", "b_1", "30", "100", "10", "2026-05-01 10:00:00");
    order("o3", "piano", "b_1", "30", "100", "10", "2026-05-03 10:00:00");       // no score product
    order("o4", "dava_x", "a,b_1", "50", "100", "10", "2026-04-01 10:00:00");    // rates too short
    order("o5", "dava_y", "xb_1y", "50", "100", "10", "2026-04-02 10:00:00");    // only a substring
    root.Press("viewBttnSaleComp");
    CViewDavaSaleComp* sale = root.mine->m_pSaleComp;
    ASSERT_NE(sale, nullptr);
    sale->onTick(0, 0);
    EXPECT_EQ(sale->m_nReportState, 1);
    EXPECT_TRUE(sale->FindView("viewBaseSale")->GetVisible());
    EXPECT_FALSE(sale->FindView("viewBaseUser")->GetVisible());
    // o1: 99.90 x 40% x 50% = 19.98; o2: 10 x 30% = 3.
    EXPECT_EQ(Text(sale->FindView("viewTextDetailList")),
              "Name|Book|Paid|Income|Share|Date\\no1|dava_songs|99.9|19.98|0.2|2026-05-02"
              "\\no2|dava_more|10|3|0.3|2026-05-01");
    // The sums are in cents: 1998 + 300 = 2298 earned, 29 paid, and 2298 - 29 = 2269 open.
    EXPECT_EQ(Text(sale->FindView("viewTextSaleTotal")), "Total:  2298");
    EXPECT_EQ(Text(sale->FindView("viewTextSalePayed")), "Paid:  29  -   2026-03-01");
    EXPECT_EQ(Text(sale->FindView("viewTextSaleMoney")), "Open:  2269");
    // Computed once.
    root.site.ClearJournal();
    sale->onTick(0, 0);
    EXPECT_EQ(root.site.JournalCount(), 0u);
}

TEST(DavaSaleComp, PlainUsersSeeThePlainPanel)
{
    MineRoot root;
    root.Press("viewBttnSaleComp");
    CViewDavaSaleComp* sale = root.mine->m_pSaleComp;
    ASSERT_NE(sale, nullptr);
    sale->onTick(0, 0);
    EXPECT_EQ(sale->m_nReportState, 0);
    EXPECT_TRUE(sale->FindView("viewBaseUser")->GetVisible());
    EXPECT_FALSE(sale->FindView("viewBaseSale")->GetVisible());
    // The one request is the lookup of the user; without the sale type neither orders nor payments
    // are asked for.
    EXPECT_EQ(root.site.JournalCount("dbfind.php"), 1u);
}

TEST(DavaMineFunc, MoneyAndCuts)
{
    // "0.29" times 100 in floating point is slightly below 29, so plain truncation would give 28.
    // "0.295" rounds up to 30, and text that is not wholly a number gives 0, so "1.2x" is not read
    // as 1.20.
    const std::pair<const char*, int64_t> cases[] = {{"0.29", 29}, {"12.5", 1250}, {"10", 1000}, {"-1.5", -150},
                                                     {"0.295", 30}, {"abc", 0}, {"", 0}, {"1.2x", 0}, {".", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(bvmine::MoneyCents(c.first), c.second) << c.first;
    // The separator is two characters long: "head" ends at 4, "line one" at 14, and the whole text
    // is 24 long. A limit of 14 fits two lines exactly, 23 drops the third whole, and 5 falls
    // inside a separator and goes back to "head".
    const std::string str = "head\\nline one\\nline two";
    EXPECT_EQ(bvmine::CutAtLine(str, 100), str);
    EXPECT_EQ(bvmine::CutAtLine(str, str.size() - 1), "head\\nline one");
    EXPECT_EQ(bvmine::CutAtLine(str, 14), "head\\nline one");
    EXPECT_EQ(bvmine::CutAtLine(str, 5), "head");
}
