// The messaging-platform login client against the local site: the QR page and
// picture, a first and a returning login with their records, the answers that
// fail, and what a page or code from outside may not do.
#include "catalogue/CWxUserFunc.h"

#include "foundation/BVUtilText.h"
#include "media/net/CDownHttpMng.h"
#include "tests/kit/TestKit.h"
#include "tests/media/DownTestKit.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <regex>

using olvar::site::Fault;
using Json = nlohmann::json;
using testkit::WaitFor;

namespace {

// Runs the login client against a site started in the same process, so that each test can script
// the answers and then inspect the requests and records. The fixture starts the site first, points
// the client's base addresses at it through the environment, and hands the client a download
// manager and the device facts. A login then goes from GetQrCode to a simulated scan, to a poll
// that yields a code, and to FetchUser, which turns the code into a user. Tests change the site's
// answers between those steps and read its journal, its page queries and its table counts
// afterwards.
constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";

class WxUserFuncTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The site must run before anything else here, because the addresses below are built from
        // its Url.
        ASSERT_GT(m_site.Start({}), 0) << m_site.Error();
        const std::string strRoot = m_site.Url("");
        // All three bases get the same root, so page, poll and API requests all reach the local
        // site and can be told apart by their paths.
        for (const char* szKey : {"OLVAR_WX_OPEN_BASE", "OLVAR_WX_POLL_BASE", "OLVAR_WX_API_BASE"})
            setenv(szKey, strRoot.c_str(), 1);
        // The QR login and the in-app login get different id and secret pairs, so a request shows
        // which pair the client chose.
        setenv("OLVAR_WX_QR_APP_ID", "wx0123456789abcdef", 1);
        setenv("OLVAR_WX_QR_APP_SECRET", kSecret, 1);
        setenv("OLVAR_WX_APP_ID", "wxfedcba9876543210", 1);
        setenv("OLVAR_WX_APP_SECRET", "ffffffffffffffffffffffffffffffff", 1);
        // Just the QR pair is registered with the site; the in-app pair is used where the test
        // looks at the outgoing request and not at its result.
        m_site.Wx().AddApp("wx0123456789abcdef", kSecret);
        // The apostrophe in the nickname checks that such a character comes through a login
        // unchanged.
        m_site.Wx().SetUser({"uAnn", "oAnn", "Ann O'Neil", "http://127.0.0.1/icons/ann.png"});
        m_mng.Start();
        BVWxFacts facts;
        facts.strDbBase = m_site.Url("/pelo/data/");
        facts.pMng = &m_mng;
        facts.strAccount = "acc-1";
        facts.strDeviceOs = "Linux-6.1";
        facts.strVersion = "V1.0.0.6";
        facts.strOs = "linux";
        m_wx.SetFacts(facts);
    }
    void TearDown() override
    {
        // The manager is stopped while the site still exists, before the members are destroyed.
        m_mng.Stop();
        // The list must match what SetUp sets, or a variable would leak into later tests of the
        // same process.
        for (const char* szKey : {"OLVAR_WX_OPEN_BASE", "OLVAR_WX_POLL_BASE", "OLVAR_WX_API_BASE",
                                  "OLVAR_WX_QR_APP_ID", "OLVAR_WX_QR_APP_SECRET", "OLVAR_WX_APP_ID",
                                  "OLVAR_WX_APP_SECRET"})
            unsetenv(szKey);
    }

    // A login code as the poll thread gets it: the newest code scanned and polled.
    std::string ScannedCode()
    {
        // An empty result means that a step failed: no picture, a refused scan, no answer from the
        // poll, or an answer without a code. Callers that need the code check for this first.
        std::string strUuid;
        if (m_wx.GetQrCode(strUuid).empty() || !m_site.Wx().Scan(strUuid))
            return "";
        httplib::Client cli("127.0.0.1", m_site.Port());
        // The test polls with its own HTTP client, so m_wx takes part just in fetching the picture
        // and later in redeeming the code.
        auto res = cli.Get(("/connect/l/qrconnect?uuid=" + strUuid).c_str());
        std::smatch m;
        std::string body = res ? res->body : "";
        return std::regex_search(body, m, std::regex("wx_code='([^']+)'")) ? std::string(m[1]) : "";
    }

    // The cast lets the count be compared with unsigned literals without a signedness warning.
    size_t Rows(const char* szTable) { return size_t(m_site.Db().Count(szTable)); }

    testkit::TempHome m_home;
    // Declared before the manager and the client, so it is destroyed after both of them.
    olvar::site::Site m_site;
    CDownHttpMng m_mng{nullptr, nullptr};
    CWxUserFunc m_wx{nullptr};
};

TEST_F(WxUserFuncTest, QrCodeComesFromThePlatformPage)
{
    std::string strUuid;
    std::string strJpeg = m_wx.GetQrCode(strUuid);
    ASSERT_FALSE(m_site.Wx().Uuids().empty());
    // The id handed back must be the newest one the site issued, since that is the one a scan has
    // to name.
    EXPECT_EQ(strUuid, m_site.Wx().Uuids().back());
    ASSERT_GE(strJpeg.size(), 2u);
    // FF D8 is the marker that begins a JPEG file.
    EXPECT_EQ(strJpeg.substr(0, 2), "\xFF\xD8");

    const std::string strQuery = m_site.Wx().PageQueries().back();
    EXPECT_NE(strQuery.find("appid=wx0123456789abcdef&"), std::string::npos);
    // The redirect address is encoded and the state is a fresh version 4 UUID.
    std::string strRedirect = "redirect_uri=" + UrlEncode(m_site.Url("/pelo/data/wxcodecb.php")) + "&";
    EXPECT_NE(strQuery.find(strRedirect), std::string::npos) << strQuery;
    EXPECT_TRUE(std::regex_search(strQuery, std::regex("&state=[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                                       "[0-9a-f]{12}$")))
        << strQuery;
    std::string strUuid2;
    m_wx.GetQrCode(strUuid2);
    // Application id and redirect address are the same in both queries, so the difference has to
    // come from the state.
    EXPECT_NE(m_site.Wx().PageQueries()[0], m_site.Wx().PageQueries()[1]);
    // A fragment mark must not turn up in any query the site received.
    for (const auto& e : m_site.Journal())
        EXPECT_EQ(e.query.find('#'), std::string::npos);
}

TEST_F(WxUserFuncTest, FirstLoginRegistersAndAReturningOneOnlyLogs)
{
    std::string strCode = ScannedCode();
    ASSERT_FALSE(strCode.empty());
    BVWxUser user;
    ASSERT_EQ(m_wx.FetchUser(strCode, true, user), BV_OK);
    EXPECT_EQ(user.strUnionId, "uAnn");
    EXPECT_EQ(user.strNickName, "Ann O'Neil");
    EXPECT_EQ(user.strIconUrl, "http://127.0.0.1/icons/ann.png");  // the answer wrote "\/"
    // The rows are waited for because FetchUser may return before the records reach the database.
    ASSERT_TRUE(WaitFor([&] { return Rows("wx_login") == 1 && Rows("user") == 1 && Rows("user_wx") == 1; }));
    httplib::Client cli("127.0.0.1", m_site.Port());
    Json users = Json::parse(cli.Get("/dbfind.php?table=user")->body);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0]["user"], "uAnn");
    // Account, device system, version and platform are not part of the site's answer; they come
    // from the facts given in SetUp.
    EXPECT_EQ(users[0]["deviceID"], "acc-1");
    EXPECT_EQ(users[0]["deviceOS"], "Linux-6.1");
    EXPECT_EQ(users[0]["pswd"], "null");
    Json logins = Json::parse(cli.Get("/dbfind.php?table=wx_login")->body);
    EXPECT_EQ(logins[0]["ver"], "V1.0.0.6");
    EXPECT_EQ(logins[0]["os"], "linux");

    strCode = ScannedCode();
    ASSERT_EQ(m_wx.FetchUser(strCode, true, user), BV_OK);
    ASSERT_TRUE(WaitFor([&] { return Rows("wx_login") == 2; }));
    // Waiting for an idle manager gives a wrongly sent second registration time to arrive. Without
    // it the two counts below could pass too early.
    EXPECT_TRUE(WaitFor([&] { return m_mng.IsIdle(); }));
    EXPECT_EQ(Rows("user_wx"), 1u);
    EXPECT_EQ(Rows("user"), 1u);
}

TEST_F(WxUserFuncTest, FailedAnswersGiveTheirResults)
{
    // One way for the exchange to go wrong: fnSetUp spoils an answer, and nResult is what
    // FetchUser must then return.
    struct Case
    {
        const char* szName;
        std::function<void()> fnSetUp;
        int32_t nResult;
    };
    // The first two cases break the token step and the other three the user step. An empty answer
    // counts as failed in both steps, while unreadable text gives BV_ERR_DATA for the token but
    // BV_ERR_NOTHANDLED for the user.
    const std::vector<Case> cases = {
        {"empty token answer", [&] { m_site.SetFault("/sns/oauth2/access_token", Fault::Empty(1)); }, BV_ERR_FAILED},
        {"token not JSON", [&] { m_site.Wx().SetTokenBody("<html>busy</html>"); }, BV_ERR_DATA},
        {"user answer empty", [&] { m_site.SetFault("/sns/userinfo", Fault::Empty(1)); }, BV_ERR_FAILED},
        {"user answer not JSON", [&] { m_site.Wx().SetUserBody("nope"); }, BV_ERR_NOTHANDLED},
        {"no union id", [&] { m_site.Wx().SetUserBody("{\"nickname\":\"x\",\"openid\":\"o\"}"); },
         BV_ERR_NOTHANDLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        // The code is obtained before the answer is spoiled, so that the failure can only come
        // from FetchUser.
        std::string strCode = ScannedCode();
        ASSERT_FALSE(strCode.empty());
        c.fnSetUp();
        BVWxUser user;
        // A leftover value proves that FetchUser clears the record even when it fails.
        user.strUnionId = "stale";
        EXPECT_EQ(m_wx.FetchUser(strCode, true, user), c.nResult);
        EXPECT_TRUE(user.strUnionId.empty());
        m_site.ClearFaults();
        m_site.Wx().SetTokenBody("");
        m_site.Wx().SetUserBody("");
    }
    // A code the platform does not know: an error JSON, no token, then no union id.
    BVWxUser user;
    EXPECT_EQ(m_wx.FetchUser("unknown", true, user), BV_ERR_NOTHANDLED);
    // Five cases and the unknown code make six logins. The two with a bad token answer stop before
    // asking for the user, which leaves 5 + 1 - 2 = 4 requests.
    EXPECT_EQ(m_site.JournalCount("/sns/userinfo"), cases.size() + 1 - 2);
    // The manager is stopped before counting, so that a login record still under way cannot slip
    // in after the check.
    m_mng.Stop();
    EXPECT_EQ(Rows("wx_login"), 0u);
}

TEST_F(WxUserFuncTest, OutsideTextsCannotSteerTheRequests)
{
    // A code cannot add parameters; the in-app application's id goes out.
    BVWxUser user;
    // Passing false selects the in-app pair, where the QR tests pass true. The result is ignored
    // because the outgoing query is what matters.
    m_wx.FetchUser("a&appid=evil#x", false, user);
    auto journal = m_site.Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal[0].path, "/sns/oauth2/access_token");
    // Position 0 means that the id is the first parameter, ahead of the text taken from the code.
    EXPECT_EQ(journal[0].query.find("appid=wxfedcba9876543210&"), 0u) << journal[0].query;
    // The characters &, = and # leave as %26, %3d and %23, so the whole text stays one value and
    // the second appid never becomes a parameter.
    EXPECT_NE(journal[0].query.find("&code=a%26appid%3devil%23x&"), std::string::npos) << journal[0].query;

    // Pages whose picture is missing or not on the platform's own site.
    const std::vector<std::string> pages = {
        "<html><body>no picture</body></html>",
        "<img class=\"js_qrcode_img web_qrcode_img\" src=\"//evil.example/connect/qrcode/abc\"/>",
        "<img class=\"js_qrcode_img web_qrcode_img\" src=\"http://evil.example/qrcode/abc\"/>",
        "<img class=\"js_qrcode_img web_qrcode_img\" src=\"/connect/qrcode/a%20b;x\"/>",
    };
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        m_site.Wx().SetPage(page);
        // The journal is emptied for each page, so the count below covers one GetQrCode call.
        m_site.ClearJournal();
        std::string strUuid = "old";
        EXPECT_TRUE(m_wx.GetQrCode(strUuid).empty());
        EXPECT_TRUE(strUuid.empty());
        EXPECT_EQ(m_site.JournalCount(), 1u);  // the page only: no picture request
    }
    m_site.Wx().SetPage("");
    // A picture above the cap is dropped.
    m_site.Wx().SetImage(std::string("\xFF\xD8") + std::string(CWxUserFunc::kMaxQrBytes, 'x'));
    std::string strUuid;
    // The picture has two marker bytes plus kMaxQrBytes of filler, so it is two bytes over the
    // cap. The id is emptied along with it, so a caller never gets an id without a picture.
    EXPECT_TRUE(m_wx.GetQrCode(strUuid).empty());
    EXPECT_TRUE(strUuid.empty());
}

TEST_F(WxUserFuncTest, IconMustBeHttpAndSecretsStayOutOfTheLog)
{
    // The capture starts before the first login, so the checks at the end cover the successful
    // logins as well as the failed one.
    mediatest::LogCapture log;
    const std::vector<std::pair<std::string, std::string>> icons = {
        {"https://cdn.example/a.png", "https://cdn.example/a.png"},
        {"javascript:alert(1)", "/pelo/icon/pelov.png"},
        {"file:///etc/passwd", "/pelo/icon/pelov.png"},
        {"", "/pelo/icon/pelov.png"},
    };
    for (const auto& [strIcon, strWant] : icons) {
        SCOPED_TRACE(strIcon);
        m_site.Wx().SetUser({"uBo", "oBo", "Bo", strIcon});
        BVWxUser user;
        ASSERT_EQ(m_wx.FetchUser(ScannedCode(), true, user), BV_OK);
        // A wanted value that starts with a slash is a path on the local site and needs its
        // address in front; the others must come back unchanged.
        if (strWant[0] == '/')
            EXPECT_EQ(user.strIconUrl, m_site.Url(strWant));
        else
            EXPECT_EQ(user.strIconUrl, strWant);
    }
    // A platform that is down: the requests fail and are logged without the secret.
    m_site.SetFault("*", Fault::Status500());
    BVWxUser user;
    EXPECT_EQ(m_wx.FetchUser("code123", true, user), BV_ERR_FAILED);
    EXPECT_FALSE(log.Has(kSecret)) << log.All();
    EXPECT_FALSE(log.Has("code123")) << log.All();
}

}  // namespace
