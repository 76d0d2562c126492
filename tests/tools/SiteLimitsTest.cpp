// The local site under hostile clients: bodies past the cap are refused and the
// journal keeps only the start of a body, slow clients leave the site serving,
// JSON of the wrong type is the client's fault (400), and the journal file
// masks the secrets the program's log masks.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/kit/TestKit.h"
#include "tools/olvar-site/Site.h"

using namespace olvar::site;

namespace {

int ConnectTo(int nPort)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)nPort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, (sockaddr*)&sa, sizeof(sa)) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

}  // namespace

TEST(SiteLimits, BodiesAreCappedAndJournaledByTheirStart)
{
    testkit::TempDir dir;
    Site site;
    SiteOptions o;
    o.maxBody = 1024 * 1024;
    o.journalFile = dir.File("journal.log");
    ASSERT_GT(site.Start(o), 0) << site.Error();
    httplib::Client client("127.0.0.1", site.Port());
    // Past the cap: refused before the handler, nothing of it kept.
    auto res = client.Post("/pelo/data/dbdata.php", std::string(2 * 1024 * 1024, 'x'), "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    // Under it: served, the journal keeps a few KB of it.
    std::string strBody = "ac=addlog&data=" + std::string(512 * 1024, 'y');
    httplib::Client second("127.0.0.1", site.Port());
    res = second.Post("/pelo/data/dbdata.php", strBody, "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    auto j = site.Journal();
    ASSERT_FALSE(j.empty());
    EXPECT_EQ(j.back().body.compare(0, 20, strBody, 0, 20), 0);
    EXPECT_LE(j.back().body.size(), 8192u);
    site.Stop();
    EXPECT_LT(testkit::ReadFile(dir.File("journal.log")).size(), 3 * 8192u);
}

TEST(SiteLimits, SlowClientsLeaveTheSiteServing)
{
    Site site;
    ASSERT_GT(site.Start(SiteOptions()), 0) << site.Error();
    // More trickling clients than the site has workers, each a header line at a time.
    std::vector<int> lstSlow;
    for (int i = 0; i < 40; ++i) {
        int fd = ConnectTo(site.Port());
        ASSERT_GE(fd, 0);
        ASSERT_GT(send(fd, "GET /dbfind.php?table=app_info HTTP/1.1\r\n", 41, MSG_NOSIGNAL), 0);
        lstSlow.push_back(fd);
    }
    std::atomic<bool> bDone{false};
    std::thread trickle([&] {
        for (int n = 0; n < 600 && !bDone; ++n) {
            if (n % 10 == 0)
                for (int fd : lstSlow)
                    send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Probes are answered while they trickle (a starved site would leave them waiting).
    for (int i = 0; i < 3; ++i) {
        httplib::Client probe("127.0.0.1", site.Port());
        probe.set_read_timeout(20, 0);
        auto res = probe.Get("/dbfind.php?table=app_info");
        ASSERT_TRUE(res) << "probe " << i;
        EXPECT_EQ(res->status, 200);
    }
    bDone = true;
    trickle.join();
    for (int fd : lstSlow)
        close(fd);
}

TEST(SiteLimits, JsonOfTheWrongTypeIsTheClientsFault)
{
    Site site;
    ASSERT_GT(site.Start(SiteOptions()), 0) << site.Error();
    httplib::Client client("127.0.0.1", site.Port());
    struct Case
    {
        const char* path;
        const char* body;
    } cases[] = {
        {"/open-apis/bot/v2/hook/any", R"({"msg_type":1,"content":{"text":"x"}})"},
        {"/open-apis/bot/v2/hook/any", R"({"msg_type":["text"],"content":{"text":"x"}})"},
        {"/open-apis/bot/v2/hook/any", R"([1,2,3])"},
        {"/api/v3/chat/completions", R"({"model":"m","messages":[1]})"},
        {"/api/v3/chat/completions", R"({"model":"m","messages":[{"content":[7]}]})"},
        {"/api/v3/chat/completions", R"({"model":"m","messages":"hi"})"},
        {"/api/v1/services/audio/asr/transcription",
         R"({"model":"qwen3-asr-flash-filetrans","input":{"file_url":"u"},"parameters":{"enable_words":"yes"}})"},
    };
    for (const Case& c : cases) {
        httplib::Headers headers{{"Authorization", "Bearer k"}, {"X-DashScope-Async", "enable"}};
        auto res = client.Post(c.path, headers, c.body, "application/json");
        ASSERT_TRUE(res) << c.path << " " << c.body;
        EXPECT_EQ(res->status, 400) << c.path << " " << c.body << ": " << res->body;
    }
}

TEST(SiteLimits, TheJournalFileMasksSecrets)
{
    testkit::TempDir dir;
    Site site;
    SiteOptions o;
    o.journalFile = dir.File("journal.log");
    ASSERT_GT(site.Start(o), 0) << site.Error();
    httplib::Client client("127.0.0.1", site.Port());
    ASSERT_TRUE(client.Get("/sns/oauth2/access_token?appid=wxapp&secret=S3CRET1&code=L0GINCODE&grant_type="
                           "authorization_code"));
    ASSERT_TRUE(client.Post("/open-apis/auth/v3/tenant_access_token/internal",
                            R"({"app_id":"cli","app_secret" : "S3CRET2"})", "application/json"));
    ASSERT_TRUE(client.Post("/pelo/data/dbdata.php", "ac=addlog&key=S3CRET3&data=kept", "text/plain"));
    // The tests' own journal keeps what was sent.
    EXPECT_NE(site.Journal().front().query.find("L0GINCODE"), std::string::npos);
    site.Stop();
    const std::string strFile = testkit::ReadFile(dir.File("journal.log"));
    for (const char* s : {"S3CRET1", "L0GINCODE", "S3CRET2", "S3CRET3"})
        EXPECT_EQ(strFile.find(s), std::string::npos) << s << " in " << strFile;
    for (const char* s : {"appid=wxapp", "grant_type=authorization_code", "\\\"app_id\\\":\\\"cli\\\"", "data=kept"})
        EXPECT_NE(strFile.find(s), std::string::npos) << s << " missing in " << strFile;
}
