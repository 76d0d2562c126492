// Streaming behaviour that both network downloaders share, against real
// loopback servers: ranges, ends, refusals, stops, TLS, credentials, bad input.
#include "media/CDownHttpLib.h"
#include "media/CDownHttpWeb.h"

#include "foundation/CBaseInst.h"
#include "tests/media/HttpFixture.h"
#include "tests/media/SambaServer.h"

#include <gtest/gtest.h>

#include <climits>

#include <unistd.h>

using namespace mediatest;

namespace {

std::unique_ptr<CDownHttpBase> MakeDown(const std::string& strKind, CBaseInst* pInst, IBVData* pSink)
{
    if (strKind == "curl")
        return std::unique_ptr<CDownHttpBase>(new CDownHttpWeb(pInst, pSink));
    return std::unique_ptr<CDownHttpBase>(new CDownHttpLib(pInst, pSink));
}

class DownStream : public ServerSuite<HttpFixture, ::testing::TestWithParam<std::string>>
{
protected:
    std::unique_ptr<CDownHttpBase> Down(IBVData* pSink, bool bInst = true)
    {
        return MakeDown(GetParam(), bInst ? &m_inst : nullptr, pSink);
    }
    void SetUp() override
    {
        ServerSuite::SetUp();
        m_inst.SetCallback(&CaptureInstLog, &m_log);
    }
    CBaseInst m_inst;
    LogCapture m_log;
};

const std::string& File()
{
    static const std::string s = Pattern(HttpFixture::kFileSize);
    return s;
}

}  // namespace

TEST_P(DownStream, RangesAsRequested)
{
    struct {
        int64_t nStart, nEnd;
        const char* szRange;  // null: no Range header
    } cases[] = {{0, 0, nullptr}, {100, 0, "bytes=100-"}, {0, 99, "bytes=0-99"}, {5000, 5999, "bytes=5000-5999"}};
    for (auto& c : cases) {
        RecordSink sink;
        auto pDown = Down(&sink);
        EXPECT_EQ(pDown->Open(s_pSrv->Url("/head").c_str(), nullptr, c.nStart, c.nEnd, 0), BV_OK);
        auto head = s_pSrv->LastHead();
        if (c.szRange == nullptr)
            EXPECT_EQ(head.count("Range"), 0u);
        else
            EXPECT_EQ(head["Range"], c.szRange);

        sink.Clear();
        EXPECT_EQ(pDown->Open(s_pSrv->Url("/file").c_str(), nullptr, c.nStart, c.nEnd, 0), BV_OK);
        int64_t nFirst = -1;
        int64_t nLast = c.nEnd > 0 ? c.nEnd : HttpFixture::kFileSize - 1;
        EXPECT_EQ(sink.Bytes(&nFirst), File().substr(size_t(c.nStart), size_t(nLast - c.nStart + 1)));
        EXPECT_EQ(nFirst, c.nStart);
        EXPECT_TRUE(sink.Contiguous());
        EXPECT_EQ(sink.LastFlags(), BV_FLAG_FINISHED) << c.nStart << "-" << c.nEnd;
        // The total is the resource's length, which a 206 names after its range.
        EXPECT_EQ(sink.Events().back().nTotal, HttpFixture::kFileSize);
    }
}

TEST_P(DownStream, RangeFromTheMiddleSetsTheTotal)
{
    RecordSink sink;
    auto pDown = Down(&sink);
    pDown->Open(s_pSrv->Url("/k1").c_str(), nullptr, 100, 0, 0);
    ASSERT_FALSE(sink.Events().empty());
    EXPECT_EQ(sink.Events().front().nTotal, 1000);
    EXPECT_EQ(pDown->GetLength(), 1000);
    EXPECT_EQ(sink.LastFlags(), BV_FLAG_FINISHED);
}

TEST_P(DownStream, ServerThatIgnoresRangeNeverShiftsBytes)
{
    const std::string strBody = Pattern(5000);
    RawServer raw([&](const std::string&) {
        return "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" + strBody;
    });
    RecordSink sink;
    auto pDown = Down(&sink);
    EXPECT_EQ(pDown->Open(raw.Url("/x").c_str(), nullptr, 1000, 0, 0), BV_OK);
    int64_t nFirst = -1;
    EXPECT_EQ(sink.Bytes(&nFirst), strBody.substr(1000));
    EXPECT_EQ(nFirst, 1000);
    EXPECT_TRUE(sink.Contiguous());
    EXPECT_EQ(sink.LastFlags(), BV_FLAG_FINISHED);
    EXPECT_NE(raw.Heads().at(0).find("Range: bytes=1000-"), std::string::npos);
}

// Answers to a request from byte 50000 that do not put their bytes there:
// each ends the transfer as a failure, and not one byte goes out.
TEST_P(DownStream, AnswersThatDoNotFitTheRequestDeliverNothing)
{
    const std::string strBody = Pattern(1000);
    const char* heads[] = {
        "206 Partial Content\r\nContent-Range: garbage\r\nContent-Length: 1000",
        "206 Partial Content\r\nContent-Length: 1000",
        "206 Partial Content\r\nContent-Range: bytes 49000-49999/60000\r\nContent-Length: 1000",
        "206 Partial Content\r\nContent-Range: bytes 51000-51999/60000\r\nContent-Length: 1000",
        "206 Partial Content\r\nContent-Range: bytes 50000-50999/50500\r\nContent-Length: 1000",
        "206 Partial Content\r\nContent-Range: bytes 50000-50999/60000\r\nContent-Length: 900",
        "200 OK\r\nContent-Length: 1000",
        "200 OK\r\nContent-Length: 99999999999999999999999",
    };
    for (const char* szHead : heads) {
        RawServer raw([&](const std::string&) {
            return std::string("HTTP/1.1 ") + szHead + "\r\nConnection: close\r\n\r\n" + strBody;
        });
        RecordSink sink;
        auto pDown = Down(&sink);
        EXPECT_EQ(pDown->Open(raw.Url("/x").c_str(), nullptr, 50000, 0, 0), BV_OK);
        EXPECT_EQ(sink.Bytes(), "") << szHead;
        EXPECT_EQ(sink.Count(BV_FLAG_FINISHED), 0) << szHead;
        EXPECT_EQ(sink.LastFlags(), BV_FLAG_ENDED) << szHead;
        EXPECT_EQ(sink.Events().back().nPos, 50000) << szHead;
    }
    // The answer that does fit: its bytes at 50000 and the resource length from its total.
    RawServer raw([&](const std::string&) {
        return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 50000-50999/51000\r\n"
               "Content-Length: 1000\r\nConnection: close\r\n\r\n" + strBody;
    });
    RecordSink sink;
    auto pDown = Down(&sink);
    EXPECT_EQ(pDown->Open(raw.Url("/x").c_str(), nullptr, 50000, 0, 0), BV_OK);
    int64_t nFirst = -1;
    EXPECT_EQ(sink.Bytes(&nFirst), strBody);
    EXPECT_EQ(nFirst, 50000);
    EXPECT_EQ(sink.Events().front().nTotal, 51000);
    EXPECT_EQ(sink.LastFlags(), BV_FLAG_FINISHED);
}

TEST_P(DownStream, ChunkedBodyFinishesAtItsEnd)
{
    RecordSink sink;
    auto pDown = Down(&sink);
    pDown->Open(s_pSrv->Url("/chunked").c_str(), nullptr, 0, 0, 0);
    EXPECT_EQ(sink.Bytes(), File().substr(0, 3000));
    auto ev = sink.Events();
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev.front().nTotal, INT64_MAX);
    EXPECT_EQ(ev.back().nFlags, BV_FLAG_FINISHED);
    EXPECT_EQ(ev.back().nTotal, 3000);
    EXPECT_EQ(ev.back().nPos, 3000);

    // Shorter than the sniffing head: still delivered, then finished.
    sink.Clear();
    pDown->Open(s_pSrv->Url("/tiny").c_str(), nullptr, 0, 0, 0);
    EXPECT_EQ(sink.Bytes(), File().substr(0, 20));
    EXPECT_EQ(sink.LastFlags(), BV_FLAG_FINISHED);
}

TEST_P(DownStream, ErrorStatusAndBrokenBodiesEndWithoutFinish)
{
    const char* paths[] = {"/404body", "/404empty", "/nothing-here"};
    for (const char* p : paths) {
        RecordSink sink;
        auto pDown = Down(&sink);
        EXPECT_EQ(pDown->Open(s_pSrv->Url(p).c_str(), nullptr, 0, 0, 0), BV_OK);
        EXPECT_EQ(sink.Bytes(), "") << p;
        EXPECT_EQ(sink.LastFlags(), BV_FLAG_ENDED) << p;
        EXPECT_EQ(sink.Count(BV_FLAG_FINISHED), 0) << p;
    }
    // A body far shorter than its announced 2^50 bytes.
    RawServer raw([](const std::string&) {
        return "HTTP/1.1 200 OK\r\nContent-Length: 1125899906842624\r\nConnection: close\r\n\r\n" + Pattern(100);
    });
    RecordSink sink;
    auto pDown = Down(&sink);
    EXPECT_EQ(pDown->Open(raw.Url("/big").c_str(), nullptr, 0, 0, 0), BV_OK);
    EXPECT_EQ(sink.Count(BV_FLAG_FINISHED), 0);
    EXPECT_EQ(sink.LastFlags(), BV_FLAG_ENDED);
    EXPECT_EQ(sink.Events().front().nTotal, 1125899906842624LL);

    // Nobody listens.
    sink.Clear();
    EXPECT_EQ(pDown->Open(("http://127.0.0.1:" + std::to_string(FreePort()) + "/x").c_str(), nullptr, 0, 0, 0),
              BV_OK);
    EXPECT_EQ(sink.LastFlags(), BV_FLAG_ENDED);
}

TEST_P(DownStream, BadInputIsRefusedAndNoLocalFileIsRead)
{
    RecordSink sink;
    auto pDown = Down(&sink);
    EXPECT_EQ(pDown->Open(nullptr, nullptr, 0, 0, 0), BV_ERR_NOTHANDLED);
    EXPECT_EQ(pDown->Open("", nullptr, 0, 0, 0), BV_ERR_NOTHANDLED);
    EXPECT_TRUE(sink.Events().empty());
    // (file:// links are local files: see DownLocalPath.)
    std::string urls[] = {"gopher://127.0.0.1:" + std::to_string(FreePort()) + "/", "http://"};
    for (const std::string& url : urls) {
        sink.Clear();
        EXPECT_EQ(pDown->Open(url.c_str(), nullptr, 0, 0, 0), BV_OK) << url;
        EXPECT_EQ(sink.Bytes(), "") << url;
        EXPECT_EQ(sink.LastFlags(), BV_FLAG_ENDED) << url;
    }
}

TEST_P(DownStream, ReceiverRefusalEndsQuietlyOrAsStopped)
{
    RecordSink sink;
    sink.fnAnswer = [](const BVDownData& d) { return d.nSize > 0 ? BV_ERR_ABORT : BV_OK; };
    auto pDown = Down(&sink);
    pDown->Open(s_pSrv->Url("/file").c_str(), nullptr, 0, 0, 0);
    ASSERT_EQ(sink.Events().size(), 1u);
    EXPECT_FALSE(sink.Events()[0].strData.empty());

    RecordSink stopping;
    CDownHttpBase* pRaw = nullptr;
    stopping.fnAnswer = [&](const BVDownData& d) {
        if (d.nSize > 0) {
            pRaw->Stop();
            return BV_ERR_ABORT;
        }
        return BV_OK;
    };
    auto pStop = Down(&stopping);
    pRaw = pStop.get();
    pStop->Open(s_pSrv->Url("/file").c_str(), nullptr, 0, 0, 0);
    ASSERT_EQ(stopping.Events().size(), 2u);
    EXPECT_EQ(stopping.LastFlags(), BV_FLAG_STOPPED);
}

TEST_P(DownStream, StopFromAnotherThreadEndsAStalledBody)
{
    RecordSink sink;
    std::atomic<bool> bGotData{false};
    sink.fnAnswer = [&](const BVDownData& d) {
        if (d.nSize > 0)
            bGotData = true;
        return BV_OK;
    };
    auto pDown = Down(&sink);
    s_pSrv->ArmStall();
    std::thread t([&] { pDown->Open(s_pSrv->Url("/stall").c_str(), nullptr, 0, 0, 0); });
    EXPECT_TRUE(testkit::WaitFor([&] { return bGotData.load(); }, 5000));
    pDown->Stop();
    t.join();
    s_pSrv->ReleaseStall();
    EXPECT_EQ(sink.LastFlags(), BV_FLAG_STOPPED);
    EXPECT_EQ(sink.Count(BV_FLAG_FINISHED), 0);
}

TEST_P(DownStream, TlsVerifiesPeerAndHostName)
{
    EnvGuard ca("OLVAR_TLS_CA_FILE", s_pSrv->Tls().strCa.c_str());
    RecordSink sink;
    auto pDown = Down(&sink);
    pDown->Open(s_pSrv->TlsUrl("/file").c_str(), nullptr, 0, 999, 0);
    EXPECT_EQ(sink.Bytes(), File().substr(0, 1000));
    EXPECT_EQ(sink.LastFlags(), BV_FLAG_FINISHED);

    // Signed by the same CA, but for another host name.
    sink.Clear();
    auto pWrong = Down(&sink);
    pWrong->Open(s_pSrv->WrongTlsUrl("/file").c_str(), nullptr, 0, 999, 0);
    EXPECT_EQ(sink.Bytes(), "");
    EXPECT_EQ(sink.LastFlags(), BV_FLAG_ENDED);

    // Without the test CA the system store does not know the server.
    EnvGuard none("OLVAR_TLS_CA_FILE", nullptr);
    sink.Clear();
    auto pUnknown = Down(&sink);
    pUnknown->Open(s_pSrv->TlsUrl("/file").c_str(), nullptr, 0, 999, 0);
    EXPECT_EQ(sink.Bytes(), "");
    EXPECT_EQ(sink.LastFlags(), BV_FLAG_ENDED);
}

TEST_P(DownStream, UrlCredentialsGoAsBasicAuthOnly)
{
    EnvGuard ca("OLVAR_TLS_CA_FILE", s_pSrv->Tls().strCa.c_str());
    LogCapture appLog;
    RecordSink sink;
    auto pDown = Down(&sink);
    // Given as http: credentials are sent over https only.
    std::string strUrl = s_pSrv->TlsUrl("/auth", "alice:s3cr3tpw");
    strUrl.replace(0, 5, "http");
    pDown->Open(strUrl.c_str(), nullptr, 0, 0, 0);
    EXPECT_EQ(sink.LastFlags(), BV_FLAG_FINISHED);
    auto head = s_pSrv->LastHead();
    EXPECT_EQ(head["Authorization"], "Basic YWxpY2U6czNjcjN0cHc=");
    EXPECT_EQ(s_pSrv->LastTarget(), "/auth");
    for (const DownEvent& ev : sink.Events())
        EXPECT_EQ(ev.strUrl.find("s3cr3tpw"), std::string::npos);
    EXPECT_EQ(std::string(pDown->GetUrl()).find("s3cr3tpw"), std::string::npos);
    EXPECT_EQ(m_log.All().find("s3cr3tpw"), std::string::npos);
    EXPECT_EQ(appLog.All().find("s3cr3tpw"), std::string::npos);
}

TEST_P(DownStream, SiteRulesChooseRefererAndAgent)
{
    {
        RecordSink sink;
        auto pDown = Down(&sink);
        pDown->Open(s_pSrv->Url("/head").c_str(), nullptr, 0, 0, 0);
        auto head = s_pSrv->LastHead();
        EXPECT_EQ(head["User-Agent"], "brenvideo");
        EXPECT_EQ(head.count("Referer"), 0u);
    }
    struct {
        const char *szKey, *szValue, *szHomeKey;
    } rules[] = {{"OLVAR_SITE1_NAME", "127.0.0.1", "OLVAR_SITE1_HOME"},
                 {"OLVAR_SITE2_DOMAIN", "0.0.1:", "OLVAR_SITE2_HOME"},
                 {"OLVAR_SITE3_MARKER", "/head", "OLVAR_SITE3_HOME"}};
    for (auto& r : rules) {
        EnvGuard key(r.szKey, r.szValue);
        EnvGuard home(r.szHomeKey, "https://home.example/");
        RecordSink sink;
        auto pDown = Down(&sink);
        pDown->Open(s_pSrv->Url("/head").c_str(), nullptr, 0, 0, 0);
        auto head = s_pSrv->LastHead();
        EXPECT_EQ(head["Referer"], "https://home.example/") << r.szKey;
        EXPECT_NE(head["User-Agent"].find("Chrome/130"), std::string::npos) << r.szKey;
    }
}

TEST_P(DownStream, ProxyOfTheInstanceCarriesTheRequest)
{
    testkit::LoopbackServer proxy;
    std::string strTarget;
    std::mutex mt;
    proxy.Http().Get(R"(.*)", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mt);
        strTarget = req.target;
        res.set_content("via proxy", "text/plain");
    });
    ASSERT_TRUE(proxy.Start());
    m_inst.m_strProxyHost = "127.0.0.1";
    m_inst.m_nProxyPort = proxy.Port();
    RecordSink sink;
    auto pDown = Down(&sink);
    pDown->Open("http://127.0.0.2:9/through", nullptr, 0, 0, 0);
    EXPECT_EQ(sink.Bytes(), "via proxy");
    std::lock_guard<std::mutex> lock(mt);
    EXPECT_EQ(strTarget, "http://127.0.0.2:9/through");
}

// A body that trickles in at one byte every 1.2 s (below one byte a second)
// ends after about the read time-out (2 s here), with what came, as ENDED;
// the drip would otherwise hold the transfer for 72 s. Whole-body fetches too.
TEST_P(DownStream, TrickleBelowOneBytePerSecondEndsAfterTheReadTimeout)
{
    const std::string strBody = Pattern(60);
    // libcurl averages the speed over its own sample window, so a drip just under the
    // limit can read as exactly at it for a while: its drip is slower.
    const useconds_t nGap = GetParam() == "curl" ? 2500000 : 1200000;
    testkit::LoopbackServer srv;
    srv.Http().Get("/drip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(strBody.size(), "application/octet-stream",
                                 [&](size_t nOff, size_t, httplib::DataSink& sink) {
                                     if (!sink.write(strBody.data() + nOff, 1))
                                         return false;
                                     usleep(nGap);
                                     return true;
                                 });
    });
    ASSERT_TRUE(srv.Start());
    m_inst.m_nReadTimeout = 2000;
    RecordSink sink;
    auto pDown = Down(&sink);
    EXPECT_EQ(pDown->Open(srv.Url("/drip").c_str(), nullptr, 0, 0, 0), BV_OK);
    EXPECT_LT(sink.Bytes().size(), size_t(10));
    EXPECT_EQ(sink.LastFlags(), BV_FLAG_ENDED);
    EXPECT_EQ(sink.Count(BV_FLAG_FINISHED), 0);
    EXPECT_EQ(pDown->Down(srv.Url("/drip").c_str()), "");
    if (GetParam() == "lib") {
        uint8_t buf[60];  // its range reads keep the library's 5 s read time-out as their window
        EXPECT_EQ(pDown->ReadRange(srv.Url("/drip").c_str(), 0, 60, buf), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Both, DownStream, ::testing::Values("curl", "lib"));
