// The renderer's HTTP side on 127.0.0.1 with a real HTTP client: documents,
// the offered file with byte ranges, and the SOAP actions against a recording engine.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "foundation/BVUtilTime.h"
#include "services/CDlnaRend.h"
#include "tests/kit/TestKit.h"
#include "tests/services/DlnaFakes.h"
#include "tests/services/SlowClients.h"

namespace {

int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

bool WaitListening(CDlnaRend& r)
{
    return testkit::WaitFor([&] { return r.IsListening(); }, 5000);
}

std::atomic<int64_t> g_nNow{100000};
int64_t FakeNow()
{
    return g_nNow;
}

class DlnaRendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_nNow = 100000;
        SetTickSource(FakeNow);
        m_host.m_pEngine = m_engine.Ops();
        m_nPort = FreePort();
        m_pRend.reset(new CDlnaRend(&m_host, m_nPort, "127.0.0.1"));
        ASSERT_EQ(m_pRend->Start(), BV_OK);
        ASSERT_TRUE(WaitListening(*m_pRend));
        m_pCli.reset(new httplib::Client("127.0.0.1", m_nPort));
        m_pCli->set_read_timeout(10, 0);
    }
    void TearDown() override
    {
        m_pRend.reset();
        SetTickSource(nullptr);
    }
    // Posts one action; answers the body (status must be 200).
    std::string Post(const std::string& route, const std::string& body)
    {
        auto res = m_pCli->Post(route.c_str(), body, "text/xml; charset=\"utf-8\"");
        EXPECT_TRUE(res);
        if (!res)
            return std::string();
        EXPECT_EQ(res->status, 200);
        return res->body;
    }
    std::string Transport(const std::string& action, const std::string& args = "")
    {
        return Post("/AVTransport/action", SoapBody(action, args));
    }
    std::string SetUri(const std::string& uri, const std::string& meta = "")
    {
        return Transport("SetAVTransportURI",
                         "<CurrentURI>" + uri + "</CurrentURI>\r\n<CurrentURIMetaData>" + meta +
                             "</CurrentURIMetaData>\r\n");
    }

    CFakeEngine m_engine;
    CFakeHost m_host;
    int m_nPort = 0;
    std::unique_ptr<CDlnaRend> m_pRend;
    std::unique_ptr<httplib::Client> m_pCli;
};

bool XmlWellFormed(const std::string& text)
{
    testkit::TempDir dir;
    testkit::WriteFile(dir.File("doc.xml"), text);
    return testkit::Run("xmllint --noout " + dir.File("doc.xml") + " 2>/dev/null") == 0;
}

}  // namespace

TEST_F(DlnaRendTest, DocumentsAreServedWellFormed)
{
    for (const char* path : {"/description.xml", "/dlna/AVTransport.xml", "/dlna/RenderingControl.xml",
                             "/dlna/ConnectionManager.xml"}) {
        auto res = m_pCli->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/xml; charset=\"utf-8\"") << path;
        EXPECT_TRUE(XmlWellFormed(res->body)) << path;
        EXPECT_EQ(res->body.find("\n"), res->body.find("\r\n") + 1) << "lines end with CR LF: " << path;
    }
    auto desc = m_pCli->Get("/description.xml");
    EXPECT_NE(desc->body.find("<friendlyName>Olvar-Mac</friendlyName>"), std::string::npos);
    EXPECT_NE(desc->body.find("<UDN>uuid:" + m_pRend->GetUdn() + "</UDN>"), std::string::npos);
    EXPECT_NE(desc->body.find("<controlURL>AVTransport/action</controlURL>"), std::string::npos);
    auto scpd = m_pCli->Get("/dlna/AVTransport.xml");
    // Actions in their declared order.
    size_t a = scpd->body.find("<name>GetCurrentTransportActions</name>");
    size_t b = scpd->body.find("<name>SetAVTransportURI</name>");
    size_t c = scpd->body.find("<name>Stop</name>");
    EXPECT_TRUE(a < b && b < c);
}

TEST_F(DlnaRendTest, AnnouncementsNameEveryTypeOnce)
{
    const char* kNt[6] = {"upnp:rootdevice",
                          nullptr,
                          "urn:schemas-upnp-org:device:MediaRenderer:1",
                          "urn:schemas-upnp-org:service:AVTransport:1",
                          "urn:schemas-upnp-org:service:ConnectionManager:1",
                          "urn:schemas-upnp-org:service:RenderingControl:1"};
    for (int i = 0; i < 6; ++i) {
        const std::string& n = m_pRend->GetAnnouncement(i);
        std::string nt = kNt[i] ? kNt[i] : "uuid:" + m_pRend->GetUdn();
        EXPECT_EQ(n.compare(0, 19, "NOTIFY * HTTP/1.1\r\n"), 0);
        EXPECT_NE(n.find("\r\nNT: " + nt + "\r\n"), std::string::npos) << i;
        EXPECT_NE(n.find("\r\nUSN: uuid:" + m_pRend->GetUdn() + (kNt[i] ? "::" + nt : "") + "\r\n"),
                  std::string::npos)
            << i;
        EXPECT_NE(n.find("LOCATION: http://127.0.0.1:" + std::to_string(m_nPort) + "/description.xml\r\n"),
                  std::string::npos);
        EXPECT_EQ(n.substr(n.size() - 4), "\r\n\r\n");
    }
}

TEST_F(DlnaRendTest, UuidIsVersion4)
{
    std::regex re("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::string u1 = m_pRend->MakeUuid(), u2 = m_pRend->MakeUuid();
    EXPECT_TRUE(std::regex_match(u1, re)) << u1;
    EXPECT_NE(u1, u2);
}

TEST_F(DlnaRendTest, FileRouteServesRanges)
{
    testkit::TempDir dir;
    std::string data(1000, 0);
    for (int i = 0; i < 1000; ++i)
        data[i] = char('a' + i % 26);
    testkit::WriteFile(dir.File("clip.mp4"), data);
    m_host.SetFile(dir.File("clip.mp4"));
    struct Case
    {
        const char* range;  // null: no header
        int status;
        const char* contentRange;
        size_t from, len;
    };
    const Case kCases[] = {
        {nullptr, 200, "", 0, 1000},
        {"bytes=100-", 206, "bytes 100-999/1000", 100, 900},
        {"bytes=0-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=10-19", 206, "bytes 10-19/1000", 10, 10},
        {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=0-1,5-6", 206, "bytes 0-1/1000", 0, 2},
        // Malformed: ignored, the whole file.
        {"bytes=abc-", 200, "", 0, 1000},
        {"bytes", 200, "", 0, 1000},
        {"bytes=5-2", 200, "", 0, 1000},
        {"bytes=1-x", 200, "", 0, 1000},
        {"bytes=99999999999999999999999-", 200, "", 0, 1000},
        // Unsatisfiable.
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=5000-6000", 416, "bytes */1000", 0, 0},
    };
    for (const Case& c : kCases) {
        httplib::Headers h;
        if (c.range)
            h.emplace("Range", c.range);
        auto res = m_pCli->Get("/dlna/clip.mp4", h);
        std::string what = c.range ? c.range : "(none)";
        ASSERT_TRUE(res) << what;
        EXPECT_EQ(res->status, c.status) << what;
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange) << what;
        EXPECT_EQ(res->get_header_value_count("Content-Range"), c.contentRange[0] ? 1u : 0u) << what;
        EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes") << what;
        EXPECT_EQ(res->body, data.substr(c.from, c.len)) << what;
        if (c.status != 416) {
            EXPECT_EQ(res->get_header_value("Content-Type"), "video/mp4") << what;
        }
    }
}

TEST_F(DlnaRendTest, FileRouteServesTheOfferedFileWhateverThePath)
{
    testkit::TempDir dir;
    testkit::WriteFile(dir.File("a.txt"), "offered");
    auto none = m_pCli->Get("/dlna/x.mp4");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
    m_host.SetFile(dir.File("a.txt"));
    for (const char* path : {"/dlna/anything/else.mp4", "/dlnaX", "/dlna/../../etc/passwd"}) {
        auto res = m_pCli->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_EQ(res->body, "offered") << path;
    }
    m_host.SetFile(dir.File("missing.mp4"));
    EXPECT_EQ(m_pCli->Get("/dlna/x.mp4")->status, 404);
}

TEST_F(DlnaRendTest, AnswersCarryTheRouteServiceType)
{
    struct Case
    {
        const char* route;
        std::string body;
        std::string expect;
    };
    const Case kCases[] = {
        {"/RenderingControl/action", SoapBody("GetVolume", "<Channel>Master</Channel>"),
         "<u:GetVolumeResponse xmlns:u=\"urn:schemas-upnp-org:service:RenderingControl:1\">\r\n"
         "<CurrentVolume>90</CurrentVolume>\r\n</u:GetVolumeResponse>"},
        {"/AVTransport/action", SoapBody("GetVolume"),
         "<u:GetVolumeResponse xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\r\n"
         "<CurrentVolume>90</CurrentVolume>"},
        {"/RenderingControl/action", SoapBody("GetVolumeDBRange"),
         "<MinValue>0</MinValue>\r\n<MaxValue>100</MaxValue>\r\n"},
        {"/ConnectionManager/action", SoapBody("GetProtocolInfo"),
         "<Source>http-get:*:video/m3u8:*,http-get:*:video/mp4:*,http-get:*:image/jpg:*</Source>"},
        {"/ConnectionManager/action", "no soap at all",
         "<u:Response xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\">\r\n</u:Response>"},
        {"/AVTransport/action", SoapBody("Frobnicate"), "<u:FrobnicateResponse xmlns:u="},
        {"/AVTransport/action", std::string("<u:\x01\xff<>&\"") + std::string(3000, 'z'), "Response"},
    };
    for (const Case& c : kCases) {
        std::string answer = Post(c.route, c.body);
        EXPECT_NE(answer.find(c.expect), std::string::npos) << c.route << " " << c.body.substr(0, 60) << "\n"
                                                            << answer;
        EXPECT_TRUE(XmlWellFormed(answer)) << answer;
    }
    EXPECT_TRUE(m_engine.Calls().empty());
}

TEST_F(DlnaRendTest, VolumeStaysNinety)
{
    Post("/RenderingControl/action", SoapBody("SetVolume", "<Channel>Master</Channel><DesiredVolume>10</DesiredVolume>"));
    EXPECT_NE(Post("/RenderingControl/action", SoapBody("GetVolume")).find("<CurrentVolume>90</CurrentVolume>"),
              std::string::npos);
}

TEST_F(DlnaRendTest, TransportStateFollowsTheEngine)
{
    const struct
    {
        int32_t status;
        const char* state;
    } kCases[] = {{BV_STATUS_PLAYING, "PLAYING"},
                  {BV_STATUS_PAUSED, "PAUSED_PLAYBACK"},
                  {BV_STATUS_STOPPED, "STOPPED"},
                  {BV_STATUS_OPENING, "STOPPED"}};
    for (const auto& c : kCases) {
        m_engine.m_nStatus = c.status;
        EXPECT_NE(Transport("GetTransportInfo").find(std::string("<CurrentTransportState>") + c.state + "<"),
                  std::string::npos)
            << c.state;
    }
}

TEST_F(DlnaRendTest, PlayPauseAndSeekDriveTheEngine)
{
    Transport("Play", "<Speed>1</Speed>");
    Transport("Pause");
    Transport("Seek", "<Unit>REL_TIME</Unit><Target>01:02:03.500</Target>");
    Transport("Seek", "<Unit>TRACK_NR</Unit><Target>01:02:03</Target>");
    Transport("Seek", "<Unit>REL_TIME</Unit><Target>garbage</Target>");
    // 600 hours do not fit 32 bits in milliseconds.
    Transport("Seek", "<Unit>REL_TIME</Unit><Target>600:00:00</Target>");
    std::vector<std::string> expect = {"Play", "Pause", "Seek 3723000", "Seek 2160000000"};
    EXPECT_EQ(m_engine.Calls(), expect);
}

TEST_F(DlnaRendTest, SetUriStoresTheLinkAndTellsTheHost)
{
    m_host.SetTitle("before");
    SetUri("http://example.test/a.mp4?x=1&amp;y=2", "short");
    EXPECT_EQ(m_host.Link(), "http://example.test/a.mp4?x=1&y=2");
    EXPECT_EQ(m_pRend->GetCurrentUri(), "http://example.test/a.mp4?x=1&y=2");
    EXPECT_EQ(m_host.Title(), "before");
    std::vector<std::string> events = {"8 0 0 http://example.test/a.mp4?x=1&y=2"};
    EXPECT_EQ(m_host.Events(), events);

    std::string didl = "<DIDL-Lite><item><dc:title>A &amp;lt;b&amp;gt; &amp;amp; c\nsecond</dc:title></item></DIDL-Lite>";
    std::string escaped;
    for (char ch : didl)
        escaped += ch == '<' ? "&lt;" : ch == '>' ? "&gt;" : std::string(1, ch);
    SetUri("rtsp://cam.test/live", escaped);
    EXPECT_EQ(m_host.Title(), "A <b> & c");
    EXPECT_EQ(m_host.Link(), "rtsp://cam.test/live");
}

TEST_F(DlnaRendTest, SetUriRefusesLocalAndShareLinks)
{
    SetUri("http://example.test/ok.mp4");
    for (const char* uri : {"file:///etc/passwd", "/etc/passwd", "smb://nas/share/a.mp4", "ftp://x/y", "", "http:",
                            "javascript:alert(1)"}) {
        // Refused with a UPnP error, never a plain success answer.
        auto res = m_pCli->Post("/AVTransport/action",
                                SoapBody("SetAVTransportURI", std::string("<CurrentURI>") + uri +
                                                                  "</CurrentURI>\r\n<CurrentURIMetaData>" +
                                                                  std::string(40, 'm') + "</CurrentURIMetaData>\r\n"),
                                "text/xml; charset=\"utf-8\"");
        ASSERT_TRUE(res) << uri;
        EXPECT_EQ(res->status, 500) << uri;
        EXPECT_EQ(res->body.find("SetAVTransportURIResponse"), std::string::npos) << uri;
        EXPECT_NE(res->body.find("<s:Fault>"), std::string::npos) << uri;
        EXPECT_NE(res->body.find("<errorCode>402</errorCode>"), std::string::npos) << uri;
        EXPECT_TRUE(XmlWellFormed(res->body)) << uri;
        EXPECT_EQ(m_host.Link(), "http://example.test/ok.mp4") << uri;
        EXPECT_EQ(m_pRend->GetCurrentUri(), "http://example.test/ok.mp4") << uri;
    }
    EXPECT_EQ(m_host.Events().size(), 1u);
}

TEST_F(DlnaRendTest, StopRightAfterANewLinkIsIgnored)
{
    SetUri("http://example.test/a.mp4");
    g_nNow += 1000;
    Transport("Stop");
    EXPECT_TRUE(m_engine.Calls().empty());
    g_nNow += 2000;
    Transport("Stop");
    std::vector<std::string> expect = {"Stop"};
    EXPECT_EQ(m_engine.Calls(), expect);
}

TEST(DlnaRendStop, StopWithoutAnyLinkStopsWhateverTheClockReads)
{
    // A clock far from zero must not make the first Stop look "too soon".
    g_nNow = (int64_t(1) << 30) + 12345;
    SetTickSource(FakeNow);
    CFakeEngine engine;
    CFakeHost host;
    host.m_pEngine = engine.Ops();
    int port = FreePort();
    CDlnaRend rend(&host, port, "127.0.0.1");
    rend.Start();
    ASSERT_TRUE(WaitListening(rend));
    httplib::Client cli("127.0.0.1", port);
    ASSERT_TRUE(cli.Post("/AVTransport/action", SoapBody("Stop"), "text/xml"));
    EXPECT_EQ(engine.Calls(), std::vector<std::string>{"Stop"});
    SetTickSource(nullptr);
}

TEST_F(DlnaRendTest, TrackUriHidesPasswordsAndQueries)
{
    const struct
    {
        const char* url;
        const char* shown;
    } kCases[] = {
        {"http://user:secret@media.test:8080/v/a.mp4?token=abc&x=1", "http://user@media.test:8080/v/a.mp4"},
        {"https://media.test/a&b.mp4#frag", "https://media.test/a&amp;b.mp4"},
        {"rtsp://cam.test/live", "rtsp://cam.test/live"},
    };
    for (const auto& c : kCases) {
        m_host.SetCurrentUrl(c.url);
        std::string answer = Transport("GetPositionInfo");
        EXPECT_NE(answer.find(std::string("<TrackURI>") + c.shown + "</TrackURI>"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("secret"), std::string::npos);
        EXPECT_NE(answer.find("<RelTime>00:00:00</RelTime>"), std::string::npos);
    }
}

TEST_F(DlnaRendTest, OversizedBodiesAreRefused)
{
    std::string big = SoapBody("Play") + std::string(2 << 20, ' ');
    auto res = m_pCli->Post("/AVTransport/action", big, "text/xml");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    // Chunked bodies have no length up front.
    size_t sent = 0;
    auto chunked = m_pCli->Post(
        "/AVTransport/action",
        [&](size_t, httplib::DataSink& sink) {
            std::string block(64 * 1024, ' ');
            if (sent < (size_t(4) << 20)) {
                sent += block.size();
                return sink.write(block.data(), block.size());
            }
            sink.done();
            return true;
        },
        "text/xml");
    if (chunked) {
        EXPECT_EQ(chunked->status, 413);
    }
    EXPECT_TRUE(m_engine.Calls().empty());
    // The server still answers.
    EXPECT_NE(Transport("GetVolume").find("90"), std::string::npos);
}

TEST_F(DlnaRendTest, SlowConnectionsDoNotStopThePort)
{
    slowcli::SlowSet idle, slow;
    ASSERT_EQ(idle.Open(100, m_nPort, 0, ""), 100);
    ASSERT_EQ(slow.Open(100, m_nPort, 100, "POST /AVTransport/action HTTP/1.1\r\nHost: x\r\n"), 100);
    auto res = m_pCli->Get("/description.xml");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(Transport("GetVolume").find("<CurrentVolume>90</CurrentVolume>"), std::string::npos);
}

TEST_F(DlnaRendTest, StartTwiceKeepsTheServerAndASecondRendererCannotShareThePort)
{
    EXPECT_EQ(m_pRend->Start(), BV_OK);
    EXPECT_TRUE(m_pRend->IsListening());
    CDlnaRend second(&m_host, m_nPort, "127.0.0.1");
    EXPECT_EQ(second.Start(), BV_OK);
    for (int i = 0; i < 20; ++i)
        EXPECT_NE(Transport("GetVolume").find("90"), std::string::npos);
    EXPECT_FALSE(second.IsListening());
    EXPECT_EQ(second.Stop(), BV_OK);
    EXPECT_EQ(m_pRend->Stop(), BV_OK);
    EXPECT_FALSE(m_pRend->IsListening());
    EXPECT_EQ(m_pRend->Stop(), BV_OK);
    EXPECT_EQ(m_pRend->Notify(nullptr), BV_ERR_AGAIN);
}

TEST(DlnaRendNoHost, ActionsWithoutAHost)
{
    int port = FreePort();
    CDlnaRend rend(nullptr, port, "127.0.0.1");
    rend.Start();
    ASSERT_TRUE(WaitListening(rend));
    httplib::Client cli("127.0.0.1", port);
    auto info = cli.Post("/AVTransport/action", SoapBody("GetTransportInfo"), "text/xml");
    ASSERT_TRUE(info);
    EXPECT_NE(info->body.find("<CurrentTransportState>PLAYING<"), std::string::npos);
    cli.Post("/AVTransport/action", SoapBody("SetAVTransportURI", "<CurrentURI>http://a.test/x&amp;y</CurrentURI>"),
             "text/xml");
    EXPECT_EQ(rend.GetCurrentUri(), "http://a.test/x&y");
    EXPECT_EQ(cli.Get("/dlna/a.mp4")->status, 404);
}
