#include "media/net/CDownHttpWeb.h"

#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "tests/media/HttpFixture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <unistd.h>

using namespace mediatest;

namespace {

class DownCurl : public ServerSuite<HttpFixture>
{
protected:
    void SetUp() override
    {
        ServerSuite::SetUp();
        m_inst.SetCallback(&CaptureInstLog, &m_log);
    }
    CBaseInst m_inst;
    LogCapture m_log;
};

int64_t g_nNow = 0;
int64_t FakeNow()
{
    return g_nNow;
}

}  // namespace

TEST_F(DownCurl, FollowedRedirectMarksTheFirstBlock)
{
    RecordSink sink;
    CDownHttpWeb down(&m_inst, &sink);
    down.Open(s_pSrv->Url("/redir").c_str(), nullptr, 0, 0, 0);
    auto ev = sink.Events();
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev[0].nFlags, BV_FLAG_NEWURL);
    EXPECT_EQ(ev[0].strUrl, s_pSrv->Url("/file"));
    for (size_t i = 1; i + 1 < ev.size(); ++i)
        EXPECT_EQ(ev[i].nFlags, 0u);
    EXPECT_EQ(ev.back().nFlags, BV_FLAG_FINISHED);
    EXPECT_EQ(sink.Bytes(), Pattern(HttpFixture::kFileSize));
    EXPECT_EQ(std::string(down.GetUrl()), s_pSrv->Url("/file"));
}

TEST_F(DownCurl, FailedTransfersCarryTheCode)
{
    struct {
        const char* path;
        uint32_t code;
    } cases[] = {{"/404body", 404}, {"/404empty", 0}, {"/loop", 0}};
    for (auto& c : cases) {
        RecordSink sink;
        CDownHttpWeb down(&m_inst, &sink);
        down.Open(s_pSrv->Url(c.path).c_str(), nullptr, 0, 0, 0);
        ASSERT_EQ(sink.Events().size(), 1u) << c.path;
        EXPECT_EQ(sink.LastFlags(), BV_FLAG_ENDED) << c.path;
        EXPECT_EQ(sink.Events()[0].nCode, c.code) << c.path;
    }
    EXPECT_TRUE(m_log.Has("The response code: 404  Error: ")) << m_log.All();
    EXPECT_TRUE(m_log.Has("Number of redirects hit maximum amount")) << m_log.All();
}

TEST_F(DownCurl, WholeBodies)
{
    CDownHttpCurl down(nullptr, nullptr);
    int64_t nLen = 0;
    EXPECT_EQ(down.Down(s_pSrv->Url("/file").c_str(), nullptr, &nLen), Pattern(HttpFixture::kFileSize));
    EXPECT_EQ(nLen, HttpFixture::kFileSize);
    EXPECT_EQ(down.Down(s_pSrv->Url("/redir").c_str()), Pattern(HttpFixture::kFileSize));
    EXPECT_EQ(std::string(down.GetUrl()), s_pSrv->Url("/file"));
    // An error page is a failure, not content.
    EXPECT_EQ(down.Down(s_pSrv->Url("/404body").c_str()), "");
    EXPECT_EQ(down.GetCode(), 404);
    EXPECT_EQ(down.Down(s_pSrv->Url("/loop").c_str()), "");
    EXPECT_EQ(down.Down(""), "");
    EXPECT_EQ(down.Down(nullptr), "");
    EXPECT_EQ(down.Down("gopher://127.0.0.1:9/"), "");

    down.Down(s_pSrv->Url("/head").c_str(), "X-One: 1\n\nX-Two: two words\n");
    auto head = s_pSrv->LastHead();
    EXPECT_EQ(head["X-One"], "1");
    EXPECT_EQ(head["X-Two"], "two words");

    testkit::TempDir dir;
    testkit::WriteFile(dir.File("l.txt"), "local body");
    EXPECT_EQ(down.Down(dir.File("l.txt").c_str()), "local body");
}

TEST_F(DownCurl, HandleIsKeptPerHostForTenSeconds)
{
    g_nNow = 5000000;
    SetTickSource(&FakeNow);
    CDownHttpCurl down(nullptr, nullptr);
    down.Down(s_pSrv->Url("/head").c_str());
    int nFirst = s_pSrv->LastRemotePort();
    g_nNow += 5000;
    down.Down(s_pSrv->Url("/head").c_str());
    EXPECT_EQ(s_pSrv->LastRemotePort(), nFirst);
    g_nNow += 11000;
    down.Down(s_pSrv->Url("/head").c_str());
    EXPECT_NE(s_pSrv->LastRemotePort(), nFirst);
    SetTickSource(nullptr);
}

TEST_F(DownCurl, PropFindSendsCredentialsAsAuthentication)
{
    RawServer raw([](const std::string&) {
        std::string strXml = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"/>";
        return "HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\nContent-Length: " +
               std::to_string(strXml.size()) + "\r\nConnection: close\r\n\r\n" + strXml;
    });
    LogCapture appLog;
    CDownHttpWeb down(nullptr, nullptr);
    std::string strUrl = "http://bob:pw9@127.0.0.1:" + std::to_string(raw.Port()) + "/dav/";
    std::string strBody = down.PropFind(strUrl.c_str());
    EXPECT_NE(strBody.find("multistatus"), std::string::npos);
    ASSERT_EQ(raw.Heads().size(), 1u);
    std::string strHead = raw.Heads()[0];
    EXPECT_EQ(strHead.compare(0, 25, "PROPFIND /dav/ HTTP/1.1\r\n"), 0) << strHead;
    EXPECT_NE(strHead.find("Authorization: Basic Ym9iOnB3OQ=="), std::string::npos);
    EXPECT_NE(strHead.find("User-Agent: brenvideo"), std::string::npos);
    // Plain http keeps working for a LAN server, with a warning and no password in it.
    EXPECT_TRUE(appLog.Has("Credentials are sent without TLS to http://127.0.0.1:")) << appLog.All();
    EXPECT_EQ(appLog.All().find("pw9"), std::string::npos);
}

TEST_F(DownCurl, CloudFolderCredentialsStayWithTheCloud)
{
    EnvGuard ca("OLVAR_TLS_CA_FILE", s_pSrv->Tls().strCa.c_str());
    EnvGuard base("OLVAR_CLOUD_API_BASE", s_pSrv->TlsUrl("").c_str());
    EnvGuard user("OLVAR_DOWN_DEFAULT_USER", "cloudy");
    EnvGuard pass("OLVAR_DOWN_DEFAULT_PASSWORD", "cpw");
    {
        RecordSink sink;
        CDownHttpWeb down(&m_inst, &sink);
        down.Open(s_pSrv->TlsUrl("/dav/../auth").c_str(), nullptr, 0, 0, 0);
        EXPECT_EQ(s_pSrv->LastHead()["Authorization"], "Basic Y2xvdWR5OmNwdw==");
    }
    {
        // Not under the base: no configured credentials.
        CDownHttpWeb down(&m_inst, nullptr);
        down.Down(s_pSrv->Url("/head").c_str());
        EXPECT_EQ(s_pSrv->LastHead().count("Authorization"), 0u);
    }
}

namespace {
struct LinkSeen
{
    std::mutex mt;
    std::string strLink;
};
int32_t OnLink(void* pUser, uint32_t nId, int32_t, int64_t, void* pPtr)
{
    LinkSeen* pSeen = static_cast<LinkSeen*>(pUser);
    if (nId == BV_MSG_NEWLINK && pPtr != nullptr) {
        std::lock_guard<std::mutex> lock(pSeen->mt);
        pSeen->strLink = static_cast<const char*>(pPtr);
    }
    return 0;
}
}  // namespace

TEST_F(DownCurl, RedirectOfTheCloudFolderTellsTheHost)
{
    EnvGuard ca("OLVAR_TLS_CA_FILE", s_pSrv->Tls().strCa.c_str());
    EnvGuard base("OLVAR_CLOUD_API_BASE", s_pSrv->TlsUrl("").c_str());
    LinkSeen seen;
    CBaseInst inst;
    inst.SetCallback(&OnLink, &seen);
    {
        RecordSink sink;
        CDownHttpWeb down(&inst, &sink);
        down.Open(s_pSrv->TlsUrl("/dav/../redir").c_str(), nullptr, 0, 0, 0);
        EXPECT_EQ(sink.LastFlags(), BV_FLAG_FINISHED);
    }
    // The event is queued: it carries its own copy of the new link.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> lock(seen.mt);
            if (!seen.strLink.empty())
                break;
        }
        usleep(2000);
    }
    std::lock_guard<std::mutex> lock(seen.mt);
    EXPECT_EQ(seen.strLink, s_pSrv->TlsUrl("/file"));
}
