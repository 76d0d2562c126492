// The controller against this project's own renderer on 127.0.0.1, and
// against a loopback server that records or refuses what it is sent.
#include <gtest/gtest.h>

#include "foundation/BVUtilTime.h"
#include "services/CDlnaPlay.h"
#include "services/CDlnaRend.h"
#include "tests/kit/TestKit.h"
#include "tests/services/DlnaFakes.h"

namespace {

std::string Unescape(const std::string& s)
{
    return DlnaXmlUnescape(s);
}

std::string Between(const std::string& s, const std::string& open, const std::string& close)
{
    size_t a = s.find(open);
    if (a == std::string::npos)
        return std::string();
    a += open.size();
    size_t b = s.find(close, a);
    return b == std::string::npos ? std::string() : s.substr(a, b - a);
}

// Records the last request to any path.
struct CRecorder
{
    CRecorder(int status = 200)
    {
        srv.Http().Post(".*", [this, status](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mtx);
            path = req.path;
            body = req.body;
            soapAction = req.get_header_value("SOAPAction");
            contentType = req.get_header_value("Content-Type");
            res.status = status;
            res.set_content(status == 200 ? "<ok/>" : "<s:Fault>nope</s:Fault>", "text/xml");
        });
        EXPECT_TRUE(srv.Start());
    }
    testkit::LoopbackServer srv;
    std::mutex mtx;
    std::string path, body, soapAction, contentType;
};

}  // namespace

TEST(DlnaPlay, ActionBodies)
{
    CFakeHost host;
    CDlnaPlay play(&host, kDlnaPort, "10.1.2.3");
    std::string body = play.BuildActionBody("Play", nullptr);
    EXPECT_EQ(body,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"\r\n"
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
              "<s:Body>\r\n"
              "<u:Play xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\r\n"
              "<InstanceID>0</InstanceID>\r\n"
              "<Speed>1</Speed>\r\n"
              "</u:Play>\r\n"
              "</s:Body>\r\n"
              "</s:Envelope>\r\n");
    EXPECT_NE(play.BuildActionBody("Seek", "01:02:03").find("<Unit>REL_TIME</Unit>\r\n<Target>01:02:03</Target>\r\n"),
              std::string::npos);
    EXPECT_NE(play.BuildActionBody("GetTransportInfo", nullptr).find("<InstanceID>0</InstanceID>\r\n</u:Get"),
              std::string::npos);
    EXPECT_EQ(play.BuildActionBody("SetAVTransportURI", nullptr), "");
}

TEST(DlnaPlay, ProtocolInfoByLink)
{
    CDlnaPlay play(nullptr);
    const struct
    {
        const char* link;
        const char* info;
    } kCases[] = {
        {"http://h/a.mp4", "http-get:*:video/mp4:*"},     {"http://h/a.mp4.png", "http-get:*:video/mp4:*"},
        {"http://h/a.jpeg", "http-get:*:image/jpeg:*"},   {"http://h/a.jpg", "http-get:*:image/jpeg:*"},
        {"http://h/a.png", "http-get:*:image/png:*"},     {"http://h/a.m3u8", "http-get:*:application/vnd.apple.mpegurl:*"},
    };
    for (const auto& c : kCases)
        EXPECT_NE(Unescape(play.BuildDidl("t", c.link)).find(std::string("protocolInfo=\"") + c.info + "\""),
                  std::string::npos)
            << c.link;
}

TEST(DlnaPlay, MetadataSurvivesTitlesAndLinksWithMarkup)
{
    CDlnaPlay play(nullptr);
    std::string title = "Tom & Jerry <live> \"x\"";
    std::string link = "http://h/a.mp4?a=1&b=<2>";
    std::string didl = Unescape(play.BuildDidl(title, link));
    // What a renderer does: unescape once to get the DIDL, read the element, unescape it.
    EXPECT_EQ(Unescape(Between(didl, "<dc:title>", "</dc:title>")), title);
    EXPECT_EQ(Unescape(Between(didl, "video/mp4:*\">", "</res>")), link);
    EXPECT_EQ(didl.find("<live>"), std::string::npos);
}

TEST(DlnaPlay, SeekTargetDropsMilliseconds)
{
    CRecorder rec;
    CDlnaPlay play(nullptr);
    const struct
    {
        int64_t ms;
        const char* target;
    } kCases[] = {{(3600 + 120 + 4) * 1000LL - 1, "01:02:03"}, {0, "00:00:00"}, {59999, "00:00:59"},
                  {600LL * 3600 * 1000, "600:00:00"}};
    for (const auto& c : kCases) {
        EXPECT_EQ(play.Seek(rec.srv.Url("/AVTransport/action"), c.ms), BV_OK);
        std::lock_guard<std::mutex> lock(rec.mtx);
        EXPECT_EQ(Between(rec.body, "<Target>", "</Target>"), c.target);
        EXPECT_EQ(rec.soapAction, "\"urn:schemas-upnp-org:service:AVTransport:1#Seek\"");
        EXPECT_EQ(rec.contentType, "text/xml; charset=\"utf-8\"");
        EXPECT_EQ(rec.path, "/AVTransport/action");
    }
}

TEST(DlnaPlay, ControlUrls)
{
    CRecorder ok;
    CRecorder refusing(500);
    CDlnaPlay play(nullptr);
    std::string base = ok.srv.Url("/");
    base.pop_back();
    // Without a path the whole URL is the path.
    EXPECT_EQ(play.Stop(base), BV_OK);
    EXPECT_EQ(ok.path, base);
    EXPECT_EQ(play.Play(refusing.srv.Url("/x")), BV_ERR_FAILED);
    EXPECT_EQ(play.GetLastAnswer(), "<s:Fault>nope</s:Fault>");
    EXPECT_EQ(play.Action(refusing.srv.Url("/x"), "GetMediaInfo", nullptr), "<s:Fault>nope</s:Fault>");
    for (const char* bad : {"", "http://a", "ftp://127.0.0.1:1/x", "smb://host/share/x"})
        EXPECT_EQ(play.Play(bad), BV_ERR_FAILED) << bad;
    // Nothing listens on port 1.
    EXPECT_EQ(play.Play("http://127.0.0.1:1/AVTransport/action"), BV_ERR_FAILED);
    EXPECT_EQ(play.GetLastAnswer(), "");
    EXPECT_EQ(play.Action("http://127.0.0.1:1/x", "Play", nullptr), "");
}

TEST(DlnaPlay, WithoutAClient)
{
    CDlnaPlay play(nullptr);
    std::vector<std::string> list;
    EXPECT_EQ(play.Search(), BV_ERR_STATE);
    EXPECT_EQ(play.SearchAt("127.0.0.1"), BV_ERR_STATE);
    EXPECT_EQ(play.ListRenderers(list), BV_ERR_NOTHANDLED);
    EXPECT_EQ(play.Uninit(), BV_OK);
}

TEST(DlnaPlay, SetUriAgainstOwnRenderer)
{
    SetTickSource(nullptr);
    CFakeEngine engine;
    CFakeHost rendHost;
    rendHost.m_pEngine = engine.Ops();
    testkit::LoopbackServer probe;  // a free port for the renderer
    ASSERT_TRUE(probe.Start());
    int port = probe.Port();
    probe.Stop();
    CDlnaRend rend(&rendHost, port, "127.0.0.1");
    rend.Start();
    ASSERT_TRUE(testkit::WaitFor([&] { return rend.IsListening(); }, 5000));
    std::string control = "http://127.0.0.1:" + std::to_string(port) + "/AVTransport/action";

    CFakeHost ctlHost;
    CDlnaPlay play(&ctlHost, port, "127.0.0.1");
    // A local file is offered through this machine's renderer.
    ASSERT_EQ(play.SetUri(control, "/Users/x/Movies/clip one.mp4", nullptr), BV_OK);
    EXPECT_EQ(ctlHost.File(), "/Users/x/Movies/clip one.mp4");
    std::string link = "http://127.0.0.1:" + std::to_string(port) + "/dlna/clip%20one.mp4";
    EXPECT_EQ(rendHost.Link(), link);
    EXPECT_EQ(rendHost.Title(), "olvarvideo");
    EXPECT_NE(play.GetLastAnswer().find("<u:SetAVTransportURIResponse"), std::string::npos);

    ASSERT_EQ(play.SetUri(control, "https://cdn.test/a.m3u8?k=1&t=2", "Tom & <Jerry>"), BV_OK);
    EXPECT_EQ(rendHost.Link(), "https://cdn.test/a.m3u8?k=1&t=2");
    EXPECT_EQ(rendHost.Title(), "Tom & <Jerry>");
    // A link the renderer refuses fails here too, with the renderer's fault kept.
    std::string body = "<?xml version=\"1.0\"?><s:Envelope><s:Body><u:SetAVTransportURI xmlns:u=\"x\">"
                       "<InstanceID>0</InstanceID><CurrentURI>file:///etc/passwd</CurrentURI>"
                       "</u:SetAVTransportURI></s:Body></s:Envelope>";
    EXPECT_EQ(play.SendAction(control, "SetAVTransportURI", body, nullptr), BV_ERR_FAILED);
    EXPECT_NE(play.GetLastAnswer().find("<errorCode>402</errorCode>"), std::string::npos);
    EXPECT_EQ(rendHost.Link(), "https://cdn.test/a.m3u8?k=1&t=2");

    EXPECT_EQ(play.Play(control), BV_OK);
    EXPECT_EQ(play.Seek(control, 61500), BV_OK);
    engine.m_nStatus = BV_STATUS_PAUSED;
    EXPECT_NE(play.Action(control, "GetTransportInfo", nullptr).find("PAUSED_PLAYBACK"), std::string::npos);
    std::vector<std::string> expect = {"Play", "Seek 61000"};
    EXPECT_EQ(engine.Calls(), expect);
    // Offer a real file and fetch it through the link the renderer got.
    testkit::TempDir dir;
    testkit::WriteFile(dir.File("clip.mp4"), "movie bytes");
    rendHost.SetFile(dir.File("clip.mp4"));
    httplib::Client cli("127.0.0.1", port);
    auto got = cli.Get("/dlna/clip%20one.mp4");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "movie bytes");
}
