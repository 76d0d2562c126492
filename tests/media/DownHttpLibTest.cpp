#include "media/net/CDownHttpLib.h"

#include "foundation/CBaseInst.h"
#include "tests/media/HttpFixture.h"
#include "tests/media/SambaServer.h"

#include <gtest/gtest.h>

using namespace mediatest;

namespace {

class DownLib : public ServerSuite<HttpFixture>
{
protected:
    LogCapture m_log;
};

}  // namespace

TEST_F(DownLib, OpenReportsARedirectForTheReceiverToFollow)
{
    RecordSink sink;
    CDownHttpLib down(nullptr, &sink);
    down.Open(s_pSrv->Url("/redir").c_str(), nullptr, 100, 999, 0);
    auto ev = sink.Events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].nFlags, BV_FLAG_NEWURL | BV_FLAG_REOPEN);
    EXPECT_EQ(ev[0].strData, "");
    EXPECT_EQ(ev[0].nPos, 100);
    EXPECT_EQ(ev[0].nTotal, 999);
    EXPECT_EQ(ev[0].strUrl, s_pSrv->Url("/file"));
}

TEST_F(DownLib, OpenLogsAnErrorStatus)
{
    RecordSink sink;
    CDownHttpLib down(nullptr, &sink);
    down.Open(s_pSrv->Url("/404body").c_str(), nullptr, 0, 0, 0);
    EXPECT_TRUE(m_log.Has("The response code:    404, " + s_pSrv->Url("/404body"))) << m_log.All();
    EXPECT_TRUE(m_log.Has("The download error: ")) << m_log.All();
}

TEST_F(DownLib, WholeBodies)
{
    CDownHttpLib down(nullptr, nullptr);
    int64_t nLen = 0;
    EXPECT_EQ(down.Down(s_pSrv->Url("/file").c_str(), nullptr, &nLen), Pattern(HttpFixture::kFileSize));
    EXPECT_EQ(nLen, HttpFixture::kFileSize);
    EXPECT_EQ(down.Down(s_pSrv->Url("/404body").c_str()), "");
    EXPECT_EQ(down.Down(s_pSrv->Url("/empty").c_str()), "");
    EXPECT_TRUE(m_log.Has("The data is error: 0 when download " + s_pSrv->Url("/empty") + ". time: ")) << m_log.All();
    // A redirect loop ends after ten hops.
    EXPECT_EQ(down.Down(s_pSrv->Url("/loop").c_str()), "");
    EXPECT_EQ(down.Down("http://a"), "");
    EXPECT_EQ(down.Down(nullptr), "");
    EXPECT_EQ(down.Down("gopher://127.0.0.1:9/x"), "");

    down.Down(s_pSrv->Url("/head").c_str(), "X-One:   1\nno colon line\nX-Two: b");
    auto head = s_pSrv->LastHead();
    EXPECT_EQ(head["X-One"], "1");
    EXPECT_EQ(head["X-Two"], "b");
    EXPECT_EQ(head["Referer"], s_pSrv->Url(""));  // the host part
    EXPECT_NE(head["User-Agent"].find("Chrome/122"), std::string::npos);

    // The second request of a redirect carries no default Referer.
    EXPECT_EQ(down.Down(s_pSrv->Url("/redir301").c_str()), "head seen");
    EXPECT_EQ(s_pSrv->LastHead().count("Referer"), 0u);

    testkit::TempDir dir;
    testkit::WriteFile(dir.File("l.txt"), "local body");
    EXPECT_EQ(down.Down(dir.File("l.txt").c_str()), "local body");
}

TEST_F(DownLib, PostAnswersOrFailsEmpty)
{
    CDownHttpLib down(nullptr, nullptr);
    EXPECT_EQ(down.Post(s_pSrv->Url("/echo").c_str(), nullptr, "plain words"), "text/plain|plain words");
    EXPECT_EQ(down.Post(s_pSrv->Url("/echo").c_str(), nullptr, "<?xml version=\"1.0\"?><a/>"),
              "text/xml; charset=\"utf-8\"|<?xml version=\"1.0\"?><a/>");
    EXPECT_EQ(down.Post(s_pSrv->Url("/echo").c_str(), "Content-Type: application/json", "{}"),
              "application/json|{}");
    // Failures answer empty, never with the request body.
    EXPECT_EQ(down.Post(s_pSrv->Url("/fail").c_str(), nullptr, "request body"), "");
    EXPECT_EQ(down.GetCode(), 500);
    std::string strDead = "http://127.0.0.1:" + std::to_string(FreePort()) + "/x";
    EXPECT_EQ(down.Post(strDead.c_str(), nullptr, "request body"), "");
    EXPECT_EQ(down.Post(nullptr, nullptr, "request body"), "");
}

TEST_F(DownLib, ReadRangeCopiesOnlyWhatWasAsked)
{
    const std::string strBody = Pattern(5000);
    RawServer ignoring([&](const std::string&) {
        return "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" + strBody;
    });
    CDownHttpLib down(nullptr, nullptr);
    uint8_t buf[200] = {0};
    EXPECT_EQ(down.ReadRange(ignoring.Url("/r").c_str(), 0, 100, buf), 100);
    EXPECT_EQ(std::string((char*)buf, 100), strBody.substr(0, 100));
    EXPECT_NE(ignoring.Heads().back().find("Range: bytes=0-99"), std::string::npos);
    EXPECT_EQ(down.ReadRange(ignoring.Url("/r").c_str(), 1000, 1200, buf), 200);
    EXPECT_EQ(std::string((char*)buf, 200), strBody.substr(1000, 200));

    const std::string strFile = Pattern(HttpFixture::kFileSize);
    EXPECT_EQ(down.ReadRange(s_pSrv->Url("/file").c_str(), 4000, 4200, buf), 200);
    EXPECT_EQ(std::string((char*)buf, 200), strFile.substr(4000, 200));
    EXPECT_EQ(down.ReadRange(s_pSrv->Url("/redir").c_str(), 10, 60, buf), 50);
    EXPECT_EQ(std::string((char*)buf, 50), strFile.substr(10, 50));
    EXPECT_EQ(down.ReadRange(s_pSrv->Url("/404body").c_str(), 0, 100, buf), -1);
    EXPECT_EQ(down.ReadRange(s_pSrv->Url("/loop").c_str(), 0, 100, buf), -1);
}

TEST_F(DownLib, CloudCredentialsOnlyUnderTheBaseOverTls)
{
    EnvGuard ca("OLVAR_TLS_CA_FILE", s_pSrv->Tls().strCa.c_str());
    EnvGuard base("OLVAR_CLOUD_API_BASE", s_pSrv->TlsUrl("").c_str());
    EnvGuard user("OLVAR_DOWN_DEFAULT_USER", "cloudy");
    EnvGuard pass("OLVAR_DOWN_DEFAULT_PASSWORD", "cpw");
    CDownHttpLib down(nullptr, nullptr);
    EXPECT_NE(down.Down(s_pSrv->TlsUrl("/auth").c_str()), "");
    EXPECT_EQ(s_pSrv->LastHead()["Authorization"], "Basic Y2xvdWR5OmNwdw==");
    // A base over plain http gets no configured credentials.
    EnvGuard httpBase("OLVAR_CLOUD_API_BASE", s_pSrv->Url("").c_str());
    down.Down(s_pSrv->Url("/head").c_str());
    EXPECT_EQ(s_pSrv->LastHead().count("Authorization"), 0u);
}
