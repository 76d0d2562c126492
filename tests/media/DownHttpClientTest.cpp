// Every HTTP client of the media layer comes from one helper: the parallel
// fetch of a large trailing MP4 index reaches an https server signed by a
// private CA (the CA-file setting) and sends the credentials of the URL,
// as the downloaders do.
#include "media/BVHttpClient.h"
#include "media/CSourceMp4.h"

#include "foundation/CBaseInst.h"
#include "tests/media/DownTestKit.h"
#include "tests/media/Mp4TestUtil.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

using namespace mediatest;

namespace {

uint32_t Be32At(const std::string& s, size_t n)
{
    return uint32_t(uint8_t(s[n])) << 24 | uint32_t(uint8_t(s[n + 1])) << 16 | uint32_t(uint8_t(s[n + 2])) << 8 |
           uint32_t(uint8_t(s[n + 3]));
}

std::string Be32(uint32_t v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The file with its trailing moov grown by a padding child of nPad bytes
// (offsets into the media data stay valid); empty when moov is not last.
std::string PadTrailingIndex(const std::string& f, size_t nPad)
{
    size_t nAt = 0, nLast = 0;
    while (nAt + 8 <= f.size()) {
        uint32_t n = Be32At(f, nAt);
        if (n < 8)
            return std::string();
        nLast = nAt;
        nAt += n;
    }
    if (f.compare(nLast + 4, 4, "moov") != 0)
        return std::string();
    uint32_t nSize = Be32At(f, nLast);
    return f.substr(0, nLast) + Be32(uint32_t(nSize + nPad + 8)) + "moov" + f.substr(nLast + 8, nSize - 8) +
           Be32(uint32_t(nPad + 8)) + "free" + std::string(nPad, '\0');
}

}  // namespace

TEST(DownHttpClient, TrailingIndexFetchUsesTheCaFileAndTheUrlCredentials)
{
    TlsFiles tls;
    ASSERT_TRUE(tls.bOk);
    std::string big = PadTrailingIndex(testkit::ReadFile(mp4test::H264Aac("mp4_moovend.mp4", "")), 6 << 20);
    ASSERT_FALSE(big.empty());
    httplib::SSLServer srv(tls.strCert.c_str(), tls.strKey.c_str());
    std::atomic<int> nRanges{0}, nWithAuth{0};
    srv.Get("/big.mp4", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.has_header("Range")) {
            nRanges++;
            // "u:pw" in Base64.
            nWithAuth += req.get_header_value("Authorization") == "Basic dTpwdw==";
        }
        res.set_content(big, "video/mp4");
    });
    int nPort = srv.bind_to_any_port("127.0.0.1");
    ASSERT_GT(nPort, 0);
    std::thread th([&] { srv.listen_after_bind(); });
    testkit::WaitFor([&] { return srv.is_running(); }, 1000);

    EnvGuard ca("OLVAR_TLS_CA_FILE", tls.strCa.c_str());
    CBaseInst inst;
    mp4test::Sink sink;
    CSourceMp4 src(&inst, &sink);
    src.SetUrl(("https://u:pw@127.0.0.1:" + std::to_string(nPort) + "/big.mp4").c_str(), 0);
    EXPECT_EQ(mp4test::Play(src, big), BV_OK);
    EXPECT_EQ(nRanges.load(), 2) << "two ranges, each fetched once";
    EXPECT_EQ(nWithAuth.load(), 2);
    EXPECT_FALSE(sink.configs.empty());
    srv.stop();
    th.join();
}

TEST(DownHttpClient, ProxyAndCredentialsOfAUrl)
{
    CBaseInst inst;
    std::string strHost;
    int nPort = 0;
    EXPECT_FALSE(InstanceProxy(&inst, strHost, nPort));
    EXPECT_FALSE(InstanceProxy(nullptr, strHost, nPort));
    inst.m_strProxyHost = "10.0.0.1:3128";
    ASSERT_TRUE(InstanceProxy(&inst, strHost, nPort));
    EXPECT_EQ(strHost, "10.0.0.1");
    EXPECT_EQ(nPort, 3128);
    inst.m_strProxyHost = "proxy.lan";
    inst.m_nProxyPort = 8080;
    ASSERT_TRUE(InstanceProxy(&inst, strHost, nPort));
    EXPECT_EQ(strHost, "proxy.lan");
    EXPECT_EQ(nPort, 8080);

    struct Case
    {
        const char* szUrl;
        bool bCreds;
        const char* szPlain;
        const char* szUser;
        const char* szPass;
    } cases[] = {
        {"http://bob:s3@h:81/a.mp4", true, "http://h:81/a.mp4", "bob", "s3"},
        {"https://bob@h/a.mp4", true, "https://h/a.mp4", "bob", ""},
        {"https://h/a@b.mp4", false, "https://h/a@b.mp4", "", ""},
        {"https://h/a.mp4?x=u@v", false, "https://h/a.mp4?x=u@v", "", ""},
    };
    for (const Case& c : cases) {
        std::string strUrl = c.szUrl, strUser, strPass;
        EXPECT_EQ(UrlCredentials(strUrl, strUser, strPass), c.bCreds) << c.szUrl;
        EXPECT_EQ(strUrl, c.szPlain);
        EXPECT_EQ(strUser, c.szUser);
        EXPECT_EQ(strPass, c.szPass);
    }
    BVHttpClientSetup setup;
    EXPECT_EQ(MakeHttpClient("ftp://h", &inst, setup), nullptr);
    EXPECT_NE(MakeHttpClient("https://127.0.0.1:9", &inst, setup), nullptr);
}
