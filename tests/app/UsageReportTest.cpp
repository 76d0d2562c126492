// The usage reporter and the notice client against the local site: the login
// record's client facts, the played-link rule, the opened record, the notice
// rules and the update offers with their forced download.
#include "app/main/CPlayInfo.h"
#include "app/report/CRegPlayer.h"
#include "app/main/CViewMain.h"
#include "gui/core/CViewInst.h"
#include "media/net/CDownHttpMng.h"
#include "tests/gui/GuiTestKit.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/utsname.h>

#include <filesystem>
#include <regex>

using Json = nlohmann::json;
using guikit::WaitFor;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own site, an empty
// temporary root and an untouched main view. Rows recorded by one test cannot show up in the
// counts of another.
class UsageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        olvar::site::SiteOptions o;
        o.root = m_dir.Path();
        // Start gives back the port it listens on, so 0 or less means the site did not come up and
        // the test stops here with the site's own error.
        ASSERT_GT(m_site.Start(o), 0) << m_site.Error();
        // The settings are pointed at the site before the main view is made, so its instance never
        // exists with any other address in place.
        env.PointAt(m_site.Url(""));
        m_main = std::make_unique<CViewMain>();
        m_inst = m_main->m_pInst;
        // The account the rules below are tested against: "acc-7" is the user in the link and open
        // records and the name looked for in the targeting lists.
        m_main->m_strAccount = "acc-7";
    }
    // The main view goes first, while the site and the settings are still alive. m_inst is only
    // borrowed from it and dangles from here on.
    void TearDown() override { m_main.reset(); }

    // Asks the site for a table's rows. A failed request or a status other than 200 gives an empty
    // array, so a test that polls for a row count just tries again.
    Json Rows(const char* szTable)
    {
        httplib::Client cli("127.0.0.1", m_site.Port());
        auto res = cli.Get((std::string("/dbfind.php?table=") + szTable).c_str());
        return res && res->status == 200 ? Json::parse(res->body) : Json::array();
    }
    // Waits for the download manager to run out of work. A test needs this before it can claim
    // that something was not sent.
    bool Idle() { return WaitFor([&] { return m_inst->m_pDownMng->IsIdle(); }); }

    guikit::InstEnv env;
    testkit::TempDir m_dir;
    olvar::site::Site m_site;
    std::unique_ptr<CViewMain> m_main;
    CViewInst* m_inst = nullptr;
};

TEST_F(UsageTest, LoginRecordCarriesTheClientFacts)
{
    // The rectangle is reported as it is, not divided by the scale: 1760 by 1992 at scale 2 gives
    // "1760 x 1992 - 2.00", with two decimals.
    m_main->SetRect(0, 0, 1760, 1992);
    m_inst->m_fScale = 2.0f;
    m_inst->m_strUserId = "u1";
    m_inst->m_strUserName = "Ann";
    CRegPlayer reg(m_inst);
    ASSERT_EQ(reg.Start(), 0);
    EXPECT_EQ(reg.m_strScreen, "1760 x 1992 - 2.00");
    struct utsname name;
    // The expected system name is read from the running kernel, so the check holds on whatever
    // Linux release the test runs on.
    ASSERT_EQ(uname(&name), 0);
    EXPECT_EQ(reg.m_strOs, std::string("Linux-") + name.release);
    // Start returning 0 does not mean that the row is in the table yet, so the table is polled
    // until the post has arrived.
    ASSERT_TRUE(WaitFor([&] { return Rows("user_login").size() == 1; }));
    Json row = Rows("user_login")[0];
    EXPECT_EQ(row["user"], "u1");
    EXPECT_EQ(row["name"], "Ann");
    EXPECT_EQ(row["version"], m_inst->m_strVersion);
    EXPECT_EQ(row["screen"], "1760 x 1992 - 2.00");
    EXPECT_EQ(row["os"], reg.m_strOs);
    EXPECT_EQ(row["ip"], "127.0.0.1");  // sent with the with-ip flag
    EXPECT_NE(reg.GetPlayInfo(), nullptr);
}

// Two separate reasons to stay silent: the first reporter has no user id, the second has one but
// is marked as a developer before its Start.
TEST_F(UsageTest, NoLoginRecordWithoutAUserOrForADeveloper)
{
    CRegPlayer reg(m_inst);
    reg.Start();
    EXPECT_NE(reg.GetPlayInfo(), nullptr);  // the notice client is made all the same
    m_inst->m_strUserId = "u1";
    CRegPlayer dev(m_inst);
    dev.m_bDeveloper = true;
    dev.Start();
    // A missing row proves nothing while posts are still queued, so the count is read only after
    // the queue has drained.
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Rows("user_login").size(), 0u);
}

TEST_F(UsageTest, PlayedLinksOfAMinuteOrMoreAreReportedWithoutTheQuery)
{
    CRegPlayer reg(m_inst);
    reg.Start();
    // The limit is 60000 milliseconds and includes that value: 59999 is dropped, while the 60000
    // of the next call is reported.
    reg.ReportPlayedLink({"short", "http://v/a.mp4", 1, 59999});
    reg.ReportPlayedLink({"cut", "http://v/b.mp4?token=abc&x=1", 2, 60000});
    reg.ReportPlayedLink({"whole", "http://v/c.m3u8", 3, 120000});
    // The flag is set after Start and still stops the next link, although its 90000 milliseconds
    // are long enough. It is therefore looked at for each report, not just at the start.
    reg.m_bDeveloper = true;
    reg.ReportPlayedLink({"dev", "http://v/d.mp4", 1, 90000});
    ASSERT_TRUE(WaitFor([&] { return Rows("doZiriLink").size() == 2; }));
    // Two rows may be there while a third post is still under way. Draining the queue and reading
    // again makes the exact count meaningful.
    ASSERT_TRUE(Idle());
    Json rows = Rows("doZiriLink");
    ASSERT_EQ(rows.size(), 2u);
    // Queued posts run on several workers: in any order.
    if (rows[0]["name"] != "cut")
        std::swap(rows[0], rows[1]);
    EXPECT_EQ(rows[0]["name"], "cut");
    EXPECT_EQ(rows[0]["link"], "http://v/b.mp4");
    EXPECT_EQ(rows[0]["play"], 60000);
    EXPECT_EQ(rows[0]["open"], 2);
    EXPECT_EQ(rows[0]["user"], "acc-7");
    EXPECT_EQ(rows[1]["link"], "http://v/c.m3u8");
    // Only the shape can be checked, as the value is not known beforehand: eight digits, an
    // underscore, six digits.
    EXPECT_TRUE(std::regex_match(rows[1]["session"].get<std::string>(), std::regex("\\d{8}_\\d{6}")));
    // Position 0 means that the body begins with exactly this text: the JSON goes out without URL
    // encoding, with the table ahead of the record.
    for (const auto& e : m_site.Journal())
        if (e.path == "/data/database/bvplaylink.php")
            EXPECT_EQ(e.body.find("jsonData={\"table\":\"doZiriLink\",\"record\":[{"), 0u) << e.body;

    // The developer flag is still set from above, yet the opened record is sent: the flag holds
    // back links here, not this report.
    reg.ReportOpen();
    ASSERT_TRUE(WaitFor([&] { return Rows("user_open").size() == 1; }));
    Json open = Rows("user_open")[0];
    EXPECT_EQ(open["user"], "acc-7");
    EXPECT_TRUE(open["stay"].is_number());
    EXPECT_EQ(m_site.JournalCount("/zell/dbdata.php"), 1u);
}

// A notice file handed to the client as a download worker would.
int32_t Deliver(CPlayInfo& info, const std::string& strBody, const std::string& strTarget = CPlayInfo::kNoticeFile)
{
    // The target path tells the client which of its downloads this is; by default it is the notice
    // file. OnData is called directly on the test's thread, so the tests read the client's fields
    // right after it without waiting.
    BVDownTask* pTask = new BVDownTask;
    pTask->strPath = strTarget;
    pTask->strBody = strBody;
    BVDownData rec{};
    rec.pSource = pTask;
    return info.OnData(&rec);
}

TEST_F(UsageTest, NoticeRulesPickWhoSeesIt)
{
    // The range begins at the engine's own version, so the lower bound is inclusive. The "newer
    // engine only" case begins one higher, at 16777218, and is turned away.
    const std::string kRange = ",\"showMinVer\":\"16777217\",\"showMaxVer\":\"16777300\"";
    struct Case
    {
        const char* szName;
        std::string strMessage;  // members of "messageText"
        std::string strWant;
    };
    // The text goes through two rounds of escapes: "a\\\\nb" in C++ is a\\nb in the JSON, which
    // parses to a backslash and an n. The client then turns that pair into the line break expected
    // in strWant.
    const std::vector<Case> cases = {
        {"two lines", "\"showView\":\"1\",\"text\":\"a\\\\nb\"" + kRange, "a\nb"},
        {"no maximum version", "\"showView\":\"1\",\"text\":\"x\"", ""},
        {"switched off", "\"showView\":\"0\",\"text\":\"x\"" + kRange, ""},
        {"another account", "\"showView\":\"1\",\"text\":\"x\",\"showUser\":\"acc-8\"" + kRange, ""},
        {"this account", "\"showView\":\"1\",\"text\":\"x\",\"showUser\":\"acc-7\"" + kRange, "x"},
        {"newer engine only", "\"showView\":\"1\",\"text\":\"x\",\"showMinVer\":\"16777218\",\"showMaxVer\":\"16777300\"",
         ""},
        {"other platform", "\"showView\":\"1\",\"text\":\"x\",\"showOS\":\"mac\"" + kRange, ""},
        {"named platform", "\"showView\":\"1\",\"text\":\"x\",\"showOS\":\"mac,linux\"" + kRange, "x"},
        {"all platforms", "\"showView\":\"1\",\"text\":\"x\",\"showOS\":\"all\"" + kRange, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        // A new client for each case, so that a notice accepted in one cannot be mistaken for the
        // result of the next.
        CPlayInfo info(m_inst, "acc-7");
        EXPECT_EQ(Deliver(info, "{\"messageText\":{" + c.strMessage + ",\"showTime\":\"5\"}}"), 0);
        EXPECT_EQ(info.m_strNotice, c.strWant);
    }
    CPlayInfo info(m_inst, "acc-7");
    // Cut-off JSON and a web page in place of the file are both refused and leave the notice
    // empty.
    EXPECT_EQ(Deliver(info, "{\"messageText\":{\"showView\":\"1\",\"text\":"), BV_ERR_NOTHANDLED);
    EXPECT_EQ(Deliver(info, "<html>moved</html>"), BV_ERR_NOTHANDLED);
    EXPECT_TRUE(info.m_strNotice.empty());
    // An empty object is valid and simply holds no notice. Broken text is BV_ERR_FAILED here,
    // where OnData above answered BV_ERR_NOTHANDLED.
    EXPECT_EQ(info.ParseText("{}", 2), 0);
    EXPECT_EQ(info.ParseText("{", 1), BV_ERR_FAILED);
}

TEST_F(UsageTest, NoticeFileIsFetchedFromTheServer)
{
    // The file must be in place before Start, which sets off the fetch. It names no minimum
    // version and is still shown, so the maximum is the one a notice cannot do without.
    m_site.PutFile("/olvarmainzell.json", "{\"messageText\":{\"showView\":\"1\",\"text\":\"Hello\\\\nthere\","
                                          "\"showMaxVer\":\"99999999\",\"showTime\":\"3\"}}");
    CRegPlayer reg(m_inst);
    reg.Start();
    CPlayInfo* pInfo = reg.GetPlayInfo();
    ASSERT_NE(pInfo, nullptr);
    ASSERT_TRUE(WaitFor([&] {
        // The notice is filled in from a download worker, so it is read under the UI lock. The
        // lock ends with each poll, or the worker could never get in to write.
        std::lock_guard<std::recursive_mutex> lock(m_inst->m_mtxUI);
        return !pInfo->m_strNotice.empty();
    }));
    std::lock_guard<std::recursive_mutex> lock(m_inst->m_mtxUI);
    EXPECT_EQ(pInfo->m_strNotice, "Hello\nthere");
    EXPECT_EQ(pInfo->m_nShowTime, 3);
}

TEST_F(UsageTest, UpdateOffersAndForcedDownloads)
{
    // The space after \x04 ends the hex escape. A letter from a to f or a digit there would be
    // taken as part of it.
    const std::string strPackage = "PK\x03\x04 not really a zip but bytes";
    m_site.PutFile("/pkg/olvar.zip", strPackage);
    const std::string strZip = m_site.Url("/pkg/olvar.zip");
    const std::string strTarget = m_inst->m_strDocFolder + CPlayInfo::kPackageFile;
    // Builds an update message for this platform. strExtra is placed before the "linux" member and
    // so must bring its own trailing comma; an empty strUrl stands for the package on the local
    // site.
    auto offer = [&](const std::string& strVersion, int nForce, const std::string& strExtra = "",
                     const std::string& strUrl = "") {
        return "{\"updateEngn\":{" + strExtra + "\"linux\":{\"version\":\"" + strVersion + "\",\"zipFile\":\"" +
               (strUrl.empty() ? strZip : strUrl) + "\",\"isForce\":\"" + std::to_string(nForce) + "\"}}}";
    };

    // Offered in the tick, once.
    CPlayInfo plain(m_inst, "acc-7");
    Deliver(plain, offer("16777300", 0));
    EXPECT_TRUE(plain.UpdatePending());
    // Set by hand here in place of the tick, to show that the flag alone ends the pending state.
    plain.m_bOffered = true;
    EXPECT_FALSE(plain.UpdatePending());

    // Not above the engine's version, or for another platform: no offer.
    CPlayInfo same(m_inst, "acc-7");
    Deliver(same, offer("16777217", 1));
    // The address is checked instead of UpdatePending, which is false for a forced offer in any
    // case and would prove nothing here.
    EXPECT_TRUE(same.m_strZipUrl.empty());
    CPlayInfo other(m_inst, "acc-7");
    Deliver(other, "{\"updateEngn\":{\"mac\":{\"version\":\"16777300\",\"zipFile\":\"" + strZip + "\"}}}");
    EXPECT_FALSE(other.UpdatePending());

    // Targeting: the update list must name the account; the ignore list always targets.
    CPlayInfo listed(m_inst, "acc-7");
    Deliver(listed, offer("16777300", 0, "\"userUpdate\":\"acc-1,acc-2\","));
    EXPECT_FALSE(listed.UpdatePending());
    CPlayInfo ignored(m_inst, "acc-7");
    // The update list names somebody else, so the offer can only come from the ignore list. The
    // account is second in it, which shows that the list is searched past its first name.
    Deliver(ignored, offer("16777300", 0, "\"userUpdate\":\"acc-1\",\"userIgnore\":\"x,acc-7\","));
    EXPECT_TRUE(ignored.UpdatePending());

    // A package from plain http elsewhere is never fetched.
    CPlayInfo remote(m_inst, "acc-7");
    Deliver(remote, offer("16777300", 1, "", "http://example.com/olvar.zip"));
    // The same address is also refused when Download is called directly, so the rule does not
    // depend on the offer having gone through the parser.
    EXPECT_EQ(remote.Download(strTarget.c_str(), "http://example.com/olvar.zip"), BV_ERR_BADARG);
    EXPECT_EQ(m_inst->m_pDownMng->GetCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(strTarget));

    // Forced and above the engine's version: downloaded without a prompt.
    CPlayInfo forced(m_inst, "acc-7");
    Deliver(forced, offer("16777300", 1));
    EXPECT_FALSE(forced.UpdatePending());
    // The content is compared, not just the presence of the file, so the wait ends only when the
    // whole package stands under its final name. By then the .tmp file must be gone.
    ASSERT_TRUE(WaitFor([&] { return guikit::ReadRaw(strTarget) == strPackage; }));
    EXPECT_FALSE(std::filesystem::exists(strTarget + ".tmp"));
}

TEST_F(UsageTest, TickShowsANoticeOnceOrUntilConfirmedThenTheOffer)
{
    // %T is filled in by body() with the show time. The offer has no "isForce" member, which
    // leaves it as one to be asked about rather than downloaded.
    const std::string kBody = "{\"messageText\":{\"showView\":\"1\",\"text\":\"x\",\"showMaxVer\":\"99999999\","
                              "\"showTime\":\"%T\"},\"updateEngn\":{\"linux\":{\"version\":\"16777300\","
                              "\"zipFile\":\"https://cdn.example/olvar.zip\"}}}";
    auto body = [&](const char* szTime) { return std::regex_replace(kBody, std::regex("%T"), szTime); };
    const char* szShow = nullptr;

    CPlayInfo once(m_inst, "acc-7");
    Deliver(once, body("5"));
    EXPECT_TRUE(once.TickMessage(false, &szShow));  // an overlay is open: the tick ends, nothing shows
    EXPECT_EQ(szShow, nullptr);
    EXPECT_TRUE(once.TickMessage(true, &szShow));
    ASSERT_NE(szShow, nullptr);
    EXPECT_STREQ(szShow, "showZellMessage");
    EXPECT_EQ(m_main->m_strNoticeText, "x");
    // A notice with a show time, 5 here, lets the program go on; the 0 used further down does not.
    EXPECT_EQ(m_main->m_nNoticeContinue, 1);
    // Shown once; then the offer, once.
    EXPECT_TRUE(once.TickMessage(true, &szShow));
    EXPECT_STREQ(szShow, "showZellUpdateEngn");
    EXPECT_EQ(m_main->m_strNoticeUrl, "https://cdn.example/olvar.zip");
    // With the notice and the offer both used up, the tick reports that it has nothing left to do.
    EXPECT_FALSE(once.TickMessage(true, &szShow));

    CPlayInfo stays(m_inst, "acc-7");
    Deliver(stays, body("0"));
    // With show time 0 the notice comes back on every tick, and the offer in the same file does
    // not get its turn.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(stays.TickMessage(true, &szShow));
        EXPECT_STREQ(szShow, "showZellMessage");
    }
    EXPECT_EQ(m_main->m_nNoticeContinue, 0);  // confirming it ends the program
}

}  // namespace
