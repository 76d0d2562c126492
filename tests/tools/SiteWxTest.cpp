// The site's messaging-platform routes: a whole QR login over HTTP, scripted
// poll codes, a held poll ended by the site's stop, and the demo mode's scan.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <thread>

#include "tests/kit/TestKit.h"
#include "tools/olvar-site/Site.h"

using namespace olvar::site;
using Json = nlohmann::json;

namespace {

// A complete page request. The redirect_uri is percent-encoded because it is itself a URL inside a
// query. A request with the appid alone, as sent further down, gets a page without a picture.
const char* kPage = "/connect/qrconnect?appid=wxA&redirect_uri=http%3A%2F%2F127.0.0.1%2Fcb.php"
                    "&response_type=code&scope=snsapi_login&state=s1";

class SiteWxTest : public ::testing::Test
{
protected:
    // Returns void because gtest's fatal assertions compile only in a void function. A test calls
    // this before any request, since m_client is empty until then.
    void Start(bool demo = false)
    {
        SiteOptions o;
        o.demo = demo;
        ASSERT_GT(m_site.Start(o), 0) << m_site.Error();
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_site.Port());
        // Longer than the 25 s hold used below, so the client does not give up on a held poll
        // before the site does.
        m_client->set_read_timeout(30, 0);
    }

    // The uuid and image path the page names ("" when it names none).
    std::string PageUuid(std::string* pPath = nullptr)
    {
        auto res = m_client->Get(kPage);
        if (!res)
            return "";
        std::smatch m;
        // Group 1 is the whole src, group 2 its last segment: "/connect/qrcode/abc" gives that
        // path and "abc".
        static const std::regex re("<img class=\"js_qrcode_img web_qrcode_img\" src=\"([^\"]*/([^/\"]+))\"");
        if (!std::regex_search(res->body, m, re))
            return "";
        if (pPath != nullptr)
            *pPath = m[1];
        return m[2];
    }

    std::string Get(const std::string& path)
    {
        auto res = m_client->Get(path.c_str());
        // A failed connection gives a text that no expectation contains, so it cannot pass for an
        // empty body.
        return res ? res->body : std::string("(no answer)");
    }

    // Members are destroyed in reverse order, so the client goes before the site's destructor
    // stops the server.
    Site m_site;
    std::unique_ptr<httplib::Client> m_client;
};

TEST_F(SiteWxTest, ScanLogsTheUserInOnce)
{
    Start();
    // The order is union id, open id, nickname and picture, as the checks on the token and user
    // answers below show.
    m_site.Wx().SetUser({"uAnn", "oAnn", "Ann", "http://127.0.0.1/ann.png"});
    m_site.Wx().AddApp("wxA", "sec1");
    std::string path, uuid = PageUuid(&path);
    ASSERT_FALSE(uuid.empty());
    EXPECT_EQ(path, "/connect/qrcode/" + uuid);
    std::string jpeg = Get(path);
    ASSERT_GE(jpeg.size(), 4u);
    // A JPEG starts with the bytes FF D8. The size check above keeps this comparison meaningful
    // for a short answer.
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");

    const std::string poll = "/connect/l/qrconnect?uuid=" + uuid;
    EXPECT_EQ(Get(poll), "window.wx_errcode=404;window.wx_code='';");
    ASSERT_TRUE(m_site.Wx().Scan());
    std::smatch m;
    std::string answer = Get(poll);
    ASSERT_TRUE(std::regex_search(answer, m, std::regex("window\\.wx_errcode=405;window\\.wx_code='([^']+)'")))
        << answer;
    std::string code = m[1];
    EXPECT_EQ(Get(poll), "window.wx_errcode=402;window.wx_code='';");  // the code is used up

    // The wrong secret is tried first on purpose: the next request succeeds with the same code, so
    // a refused exchange must not use it up.
    EXPECT_EQ(Json::parse(Get("/sns/oauth2/access_token?appid=wxA&secret=bad&code=" + code +
                              "&grant_type=authorization_code"))["errcode"],
              40125);
    Json token = Json::parse(Get("/sns/oauth2/access_token?appid=wxA&secret=sec1&code=" + code +
                                 "&grant_type=authorization_code"));
    ASSERT_TRUE(token.contains("access_token")) << token.dump();
    EXPECT_EQ(token["openid"], "oAnn");
    // A login code is good once.
    EXPECT_EQ(Json::parse(Get("/sns/oauth2/access_token?appid=wxA&secret=sec1&code=" + code +
                              "&grant_type=authorization_code"))["errcode"],
              40029);

    std::string info = Get("/sns/userinfo?access_token=" + token["access_token"].get<std::string>() + "&openid=oAnn");
    // Looks at the raw text because the slashes must arrive escaped as "\/", the way PHP's
    // json_encode writes them; parsing would hide that.
    EXPECT_NE(info.find("http:\\/\\/127.0.0.1\\/ann.png"), std::string::npos) << info;
    Json user = Json::parse(info);
    EXPECT_EQ(user["unionid"], "uAnn");
    EXPECT_EQ(user["nickname"], "Ann");
    EXPECT_EQ(Json::parse(Get("/sns/userinfo?access_token=nope&openid=oAnn"))["errcode"], 40001);
}

TEST_F(SiteWxTest, ScriptedCodesAndBadRequests)
{
    Start();
    std::string uuid = PageUuid();
    ASSERT_FALSE(uuid.empty());
    // Scripted codes are handed out one per poll, in order. The fourth poll gets 404 again, so a
    // scripted 402 does not end the uuid.
    m_site.Wx().SetPollCodes({402, 403, 500});
    const std::string poll = "/connect/l/qrconnect?uuid=" + uuid;
    for (const char* code : {"402", "403", "500"})
        EXPECT_EQ(Get(poll), std::string("window.wx_errcode=") + code + ";window.wx_code='';");
    EXPECT_EQ(Get(poll), "window.wx_errcode=404;window.wx_code='';");
    EXPECT_EQ(Get("/connect/l/qrconnect?uuid=unknown"), "window.wx_errcode=402;window.wx_code='';");
    // A page request without its parameters names no picture.
    EXPECT_EQ(Get("/connect/qrconnect?appid=wxA").find("js_qrcode_img"), std::string::npos);
    EXPECT_EQ(m_client->Get("/connect/qrcode/unknown")->status, 404);
}

TEST_F(SiteWxTest, HeldPollEndsAtScanOrStop)
{
    Start();
    m_site.Wx().SetHoldMs(25000);
    std::string uuid = PageUuid();
    ASSERT_FALSE(uuid.empty());
    std::string answer;
    // The poll blocks, so it needs its own thread. This thread touches neither answer nor the
    // client until join, so no lock is needed.
    std::thread poller([&] { answer = Get("/connect/l/qrconnect?uuid=" + uuid); });
    ASSERT_TRUE(m_site.WaitForRequests("/connect/l/qrconnect", 1));
    ASSERT_TRUE(m_site.Wx().Scan(uuid));
    poller.join();
    EXPECT_EQ(answer.find("window.wx_errcode=405;"), 0u) << answer;

    // A poll still held when the site stops is answered, so the stop does not wait 25 s.
    std::string uuid2 = PageUuid();
    std::thread poller2([&] { answer = Get("/connect/l/qrconnect?uuid=" + uuid2); });
    // The count is 2 because the journal still holds the first poll; waiting for 1 would return at
    // once.
    ASSERT_TRUE(m_site.WaitForRequests("/connect/l/qrconnect", 2));
    m_site.Stop();
    poller2.join();
    EXPECT_NE(answer.find("wx_errcode=405"), 0u);
}

// Calls neither Scan, SetUser nor AddApp: the demo has to supply the scan and the user, and accept
// an app this test did not add.
TEST_F(SiteWxTest, DemoModeScansByItself)
{
    Start(true);
    m_site.Wx().SetHoldMs(30000);
    std::string path, uuid = PageUuid(&path);
    ASSERT_FALSE(uuid.empty());
    const std::string poll = "/connect/l/qrconnect?uuid=" + uuid;
    // Before the picture is fetched the demo clock has not started.
    m_site.Wx().SetHoldMs(0);
    // With no hold the poll answers at once, so a 404 here shows that no scan has happened yet.
    EXPECT_EQ(Get(poll), "window.wx_errcode=404;window.wx_code='';");
    m_site.Wx().SetHoldMs(30000);
    // Fetching the picture starts the demo clock, so it must come before the held poll.
    ASSERT_FALSE(Get(path).empty());
    // The held poll answers once the demo pause has passed.
    std::smatch m;
    std::string answer = Get(poll);
    ASSERT_TRUE(std::regex_search(answer, m, std::regex("^window\\.wx_errcode=405;window\\.wx_code='([^']+)'")))
        << answer;
    // The demo user's picture is a file of this site, on its own port.
    Json token = Json::parse(Get("/sns/oauth2/access_token?appid=wxA&secret=s&code=" + std::string(m[1]) +
                                 "&grant_type=authorization_code"));
    ASSERT_TRUE(token.contains("access_token")) << token.dump();
    Json user = Json::parse(Get("/sns/userinfo?access_token=" + token["access_token"].get<std::string>() +
                                "&openid=" + token["openid"].get<std::string>()));
    // The port is known only after the start, so the expected address is built with Url.
    EXPECT_EQ(user["headimgurl"], m_site.Url("/pelo/icon/demo.png"));
}

}  // namespace
