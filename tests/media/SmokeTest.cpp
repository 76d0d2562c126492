// media's outside libraries link and work: libcurl, cpp-httplib, libsmbclient, libavformat.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libsmbclient.h>
extern "C" {
#include <libavformat/avformat.h>
}

#include "tests/kit/TestKit.h"

namespace {
// libcurl may call this several times per body, so it appends. Any answer other than n * m makes
// the transfer fail with a write error.
size_t Collect(char* p, size_t n, size_t m, void* user)
{
    static_cast<std::string*>(user)->append(p, n * m);
    return n * m;
}
}  // namespace

TEST(MediaSmoke, CurlAndHttplibAgainstLoopback)
{
    testkit::LoopbackServer srv;
    srv.Http().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello from loopback", "text/plain");
    });
    ASSERT_TRUE(srv.Start());

    CURL* c = curl_easy_init();
    ASSERT_NE(c, nullptr);
    std::string body;
    // libcurl copies the URL, so the temporary string may go away after this call.
    curl_easy_setopt(c, CURLOPT_URL, srv.Url("/hello").c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    // Both ends are inclusive: bytes 6 to 9 of "hello from loopback" are "from", and a partial
    // answer has status 206.
    curl_easy_setopt(c, CURLOPT_RANGE, "6-9");
    ASSERT_EQ(curl_easy_perform(c), CURLE_OK);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(c);
    EXPECT_EQ(code, 206);
    EXPECT_EQ(body, "from");

    httplib::Client cli("127.0.0.1", srv.Port());
    auto res = cli.Get("/hello");
    // An empty result means no response came; it must not be dereferenced below.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "hello from loopback");
}

TEST(MediaSmoke, SmbclientContextAndLibavformat)
{
    SMBCCTX* ctx = smbc_new_context();
    ASSERT_NE(ctx, nullptr);
    // Options are set before smbc_init_context, which answers null on failure.
    smbc_setOptionUseKerberos(ctx, 0);
    smbc_setTimeout(ctx, 2000);
    EXPECT_NE(smbc_init_context(ctx), nullptr);
    // The 1 frees the context even if connections or files are still open.
    smbc_free_context(ctx, 1);

    EXPECT_NE(av_find_input_format("mp4"), nullptr);
    EXPECT_NE(av_find_input_format("mpegts"), nullptr);
}
