// The local file server's routes, streaming with byte ranges, path safety,
// uploads and access key, against a real server on 127.0.0.1.
#include "tests/services/SvrFixture.h"

#include "services/BVSafePath.h"
#include "tests/services/NetNsKit.h"
#include "tests/services/SlowClients.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

using svrtest::SvrTest;

namespace {

// The seed is fixed, so each run, and each call with the same size, gives the same bytes and a
// failure can be repeated.
std::string RandomBytes(size_t n)
{
    std::mt19937 rng(1234);
    std::string s(n, '\0');
    for (char& c : s)
        c = (char)(rng() & 0xFF);
    return s;
}

// Records every upload form it is handed and answers a fixed result.
class FormReceiver : public IBVData
{
public:
    ~FormReceiver()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_forms.clear();
    }
    int32_t OnData(BVDownData* pData) override
    {
        // The count belongs to this call: a second call that enters before the first has left gets
        // 2, and m_nMaxInside then records the overlap.
        int now = ++m_nInside;
        if (now > m_nMaxInside)
            m_nMaxInside = now;
        m_bGotRecord = pData != nullptr;
        // The pointer is null until the test fills it in, which can only happen after the server
        // has been started with this receiver.
        CDownHttpSvr* svr = m_pSvr;
        if (svr && svr->GetUpload()) {
            std::lock_guard<std::mutex> lk(m_mtx);
            // The form is copied because it can be reached only during this call; afterwards
            // GetUpload gives null.
            m_forms.push_back(*svr->GetUpload());
        }
        // Stretches the call, still counted as inside, so that calls which are not kept apart
        // would be seen to overlap.
        SleepMs(m_nHoldMs);
        --m_nInside;
        return m_nResult;
    }
    // A copy taken under the lock: the forms are written on the server's threads.
    std::vector<BVUploadForm> Forms()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_forms;
    }
    // The test thread changes these settings while the server's threads read them, so they are
    // atomic. m_mtx guards only m_forms.
    std::atomic<CDownHttpSvr*> m_pSvr{nullptr};
    std::atomic<int32_t> m_nResult{BV_OK};
    std::atomic<int> m_nHoldMs{0};
    std::atomic<int> m_nInside{0};
    std::atomic<int> m_nMaxInside{0};
    std::atomic<bool> m_bGotRecord{false};
    std::mutex m_mtx;
    std::vector<BVUploadForm> m_forms;
};

}  // namespace

TEST_F(SvrTest, StartPageFaviconAndMissingPaths)
{
    MkDir("bvplay");
    // The icon really exists in the root, and still the request below gets 404 with its own text,
    // so that path is answered before any file is looked up.
    Put("favicon.ico", "icon");
    StartServer(nullptr, "127.0.0.1", "<html>the start page</html>");

    auto res = Get("/doziri");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "<html>the start page</html>");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");

    res = Get("/favicon.ico");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "File not found");

    res = Get("/no/such/file.txt");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    // The usual 404 repeats the requested path and is sent as plain text, so markup in a path is
    // not rendered.
    EXPECT_EQ(res->body, "/no/such/file.txt not found!");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain");
}

TEST_F(SvrTest, StartTwiceKeepsTheServerAndStopClosesIt)
{
    StartServer();
    int port = m_pSvr->GetPort();
    // A second Start reports success but changes nothing: neither the new page nor a new port is
    // taken over, as the next two lines show.
    EXPECT_EQ(m_pSvr->Start("127.0.0.1", 0, "other"), BV_OK);
    EXPECT_EQ(m_pSvr->GetPort(), port);
    EXPECT_EQ(Body("/doziri"), "<p>start</p>");
    EXPECT_EQ(m_pSvr->Stop(), BV_OK);
    EXPECT_FALSE(m_pSvr->IsRunning());
    // Limits the wait for a connection to one second, because the next request is expected to
    // fail.
    m_pCli->set_connection_timeout(1, 0);
    EXPECT_FALSE(Get("/doziri"));
    EXPECT_EQ(m_pSvr->Stop(), BV_OK);
}

TEST_F(SvrTest, StopRightAfterStartDoesNotHang)
{
    // Stop comes without waiting for the server to run. Whether it meets a thread that is still
    // starting depends on timing, so one round would prove little and twenty are made.
    for (int i = 0; i < 20; ++i) {
        CDownHttpSvr svr(nullptr, nullptr);
        svr.Start("127.0.0.1", 0, "");
        EXPECT_EQ(svr.Stop(), BV_OK);
    }
}

TEST_F(SvrTest, StreamsFilesWithByteRanges)
{
    const int64_t n = 200000;  // several 32 KiB reads
    std::string data = RandomBytes((size_t)n);
    Put("media/clip.mp4", data);
    StartServer();

    struct Case
    {
        const char* range;
        int status;
        int64_t start, end;  // expected slice (inclusive); start -1: no body check
        // Three meanings: a text must match exactly, "" means that the header must be missing or
        // empty, and nullptr leaves it unchecked.
        const char* contentRange;
    };
    // The file ends at byte 199999. An end of 300000 is cut back to that, "-10" means the last ten
    // bytes, and of two ranges only the first is answered. 65530-65545 crosses 65536, the border
    // after two 32 KiB reads. A start of 200000 is one past the end, hence 416.
    const Case cases[] = {
        {nullptr, 200, 0, n - 1, ""},
        {"bytes=0-", 206, 0, n - 1, "bytes 0-199999/200000"},
        {"bytes=100-199", 206, 100, 199, "bytes 100-199/200000"},
        {"bytes=199990-300000", 206, 199990, n - 1, "bytes 199990-199999/200000"},
        {"bytes=-10", 206, n - 10, n - 1, "bytes 199990-199999/200000"},
        {"bytes=65530-65545", 206, 65530, 65545, "bytes 65530-65545/200000"},
        {"bytes=0-0,5-9", 206, 0, 0, "bytes 0-0/200000"},
        {"bytes=200000-", 416, -1, 0, "bytes */200000"},
        {"bytes=abc-", 416, -1, 0, nullptr},
        {"bytes=9-3", 416, -1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range ? c.range : "(no range)");
        httplib::Headers heads;
        if (c.range)
            heads.emplace("Range", c.range);
        auto res = Get("/media/clip.mp4", heads);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (c.contentRange) {
            EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
        }
        if (c.contentRange && *c.contentRange) {
            // get_header_value returns one value, so a header that was sent twice would pass the
            // check above; the count rules that out.
            EXPECT_EQ(res->get_header_value_count("Content-Range"), 1u);
        }
        if (c.start >= 0) {
            EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes");
            EXPECT_EQ(res->get_header_value("Content-Type"), "video/mp4");
            // Both ends are included: 65530 to 65545 is 16 bytes, hence the + 1. Comparing inside
            // EXPECT_TRUE keeps a failure from printing the whole body.
            EXPECT_TRUE(res->body == data.substr((size_t)c.start, (size_t)(c.end - c.start + 1)));
        }
    }
}

TEST_F(SvrTest, CurlRangesMatchDdSlices)
{
    std::string path = Put("a b/song.mp3", RandomBytes(150000));
    StartServer();
    struct Slice
    {
        int64_t start, count;
    };
    // curl wants the last byte and not a count, so 40000 bytes from 4096 are asked for as
    // 4096-44095. The first slice is the whole file and still answers 206, because a range was
    // sent.
    for (Slice s : {Slice{0, 150000}, Slice{4096, 40000}, Slice{149000, 1000}}) {
        std::string got = m_tmp.File("got"), want = m_tmp.File("want");
        std::string code = Curl("-r " + std::to_string(s.start) + "-" + std::to_string(s.start + s.count - 1) + " '" +
                                    Url("/a%20b/song.mp3") + "'",
                                got);
        EXPECT_EQ(code, "206");
        // With bs=1 both skip and count are in bytes, so dd cuts the same slice without using any
        // of the server's code.
        ASSERT_EQ(testkit::Run("dd if='" + path + "' of='" + want + "' bs=1 skip=" + std::to_string(s.start) +
                               " count=" + std::to_string(s.count) + " status=none"),
                  0);
        EXPECT_EQ(testkit::Run("cmp -s '" + got + "' '" + want + "'"), 0) << s.start;
    }
}

TEST_F(SvrTest, TraversalBatteryNeverLeavesTheRoot)
{
    // A secret beside the root, reachable only by leaving it.
    std::string outside = Root() + "-outside";
    std::filesystem::create_directories(outside);
    testkit::WriteFile(outside + "/secret.txt", "TOPSECRET");
    // The folder beside the root is the root's name plus "-outside". Its path therefore begins
    // with the root's path, and a check that only compared the start of the text would let it
    // pass.
    std::string rootName = std::filesystem::path(Root()).filename().string();
    std::string outName = rootName + "-outside";
    // These two lie inside the root, so they show that dot and dollar names are refused when asked
    // for directly, not just left out of listings.
    Put(".ssh/id_rsa", "TOPSECRET key");
    Put("$Recycle/x.txt", "TOPSECRET bin");
    Put("ok.txt", "fine");
    // The links lie inside the root but lead out of it, so the path has to be judged after links
    // are resolved.
    symlink((outside + "/secret.txt").c_str(), (Root() + "/link.txt").c_str());
    symlink(outside.c_str(), (Root() + "/linkdir").c_str());
    StartServer();

    // The same way out is written plainly, escaped once, escaped twice and with an escaped slash.
    // "%00.png" tries to end the name early, so that it would look like a picture but open ok.txt.
    const std::string attempts[] = {
        "/../" + outName + "/secret.txt",
        "/%2e%2e/" + outName + "/secret.txt",
        "/%252e%252e/" + outName + "/secret.txt",
        "/ok.txt/../../" + outName + "/secret.txt",
        "/..%2f" + outName + "%2fsecret.txt",
        "/link.txt",
        "/linkdir/secret.txt",
        "/linkdir",
        "/.ssh/id_rsa",
        "/%2essh/id_rsa",
        "/$Recycle/x.txt",
        "/ok.txt%00.png",
        "/..",
    };
    // Each command is tried with each path, 13 times 5 requests, because a check made for the
    // plain route alone would not cover thumbnails, the viewer or the grid.
    const char* const commands[] = {"", "?bvparam=bvthumbnailfile", "?bvparam=bvimagefile", "?bvparam=bvthumbnailpath",
                                    "?bvparam=bvlistthumb"};
    for (const std::string& a : attempts) {
        for (const char* cmd : commands) {
            SCOPED_TRACE(a + cmd);
            std::string out = m_tmp.File("out");
            // Without --path-as-is curl would fold "/../" away itself, and the server would never
            // see it.
            std::string code = Curl("--path-as-is '" + Url(a + cmd) + "'", out);
            // The answer is the same 404 as for a missing file, so it does not tell that something
            // is there.
            EXPECT_EQ(code, "404");
            std::string body = testkit::ReadFile(out);
            EXPECT_EQ(body.find("TOPSECRET"), std::string::npos);
            EXPECT_NE(body.find("not found!"), std::string::npos) << body;
        }
    }
    // Checks that ordinary files are still served after all the refusals.
    EXPECT_EQ(Body("/ok.txt"), "fine");
    std::filesystem::remove_all(outside);
}

TEST(SafePath, ResolverAndSafeNames)
{
    testkit::TempDir dir;
    std::filesystem::create_directories(dir.Path() + "/sub");
    testkit::WriteFile(dir.Path() + "/sub/a.txt", "x");
    EXPECT_EQ(ResolveUnderRoot(dir.Path(), "/sub/a.txt"), dir.Path() + "/sub/a.txt");
    EXPECT_EQ(ResolveUnderRoot(dir.Path(), "//sub//a.txt"), dir.Path() + "/sub/a.txt");
    EXPECT_EQ(ResolveUnderRoot(dir.Path(), "/"), dir.Path());
    // A path with ".." is refused even when it would end up inside the root again; it is not
    // simplified first.
    EXPECT_EQ(ResolveUnderRoot(dir.Path(), "/sub/../sub/a.txt"), "");
    EXPECT_EQ(ResolveUnderRoot(dir.Path(), "/sub/missing"), "");
    // The length counts 10 characters of path, the zero byte and the "x". Without it the string
    // would stop at the zero byte and be the valid path from above.
    EXPECT_EQ(ResolveUnderRoot(dir.Path(), std::string("/sub/a.txt\0x", 12)), "");

    struct Case
    {
        const char* in;
        const char* out;
    };
    // The part after the last slash or backslash is kept and a dot in front becomes "_":
    // "../../evil.sh" gives "evil.sh", and ".." gives "_.". Line breaks also become "_". If
    // nothing is left, as for "dir/", the fallback name is used.
    for (Case c : {Case{"../../evil.sh", "evil.sh"}, Case{"C:\\temp\\x.doc", "x.doc"}, Case{"..", "_."},
                   Case{".", "_"}, Case{"", "fb"}, Case{"dir/", "fb"}, Case{".bashrc", "_bashrc"},
                   Case{"a\nb.txt", "a_b.txt"}, Case{"ok name.mp3", "ok name.mp3"}}) {
        EXPECT_EQ(MakeSafeFileName(c.in, "fb"), c.out) << c.in;
    }
}

TEST_F(SvrTest, UploadFormsReachTheReceiverOneAtATime)
{
    MkDir("inbox");
    FormReceiver recv;
    StartServer(&recv);
    // The server exists only now, so the receiver cannot get the pointer any earlier.
    recv.m_pSvr = m_pSvr.get();

    // Not a multipart form.
    auto res = m_pCli->Post("/bvpost", "name=x", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    // A refused form still answers 200; the sender can tell the outcome only from the body text.
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "The format is error!");

    std::string payload = m_tmp.File("payload.bin");
    testkit::WriteFile(payload, "file body");
    std::string out = m_tmp.File("out");
    EXPECT_EQ(Curl("-F name=clip -F link=http://x/y -F save=/inbox -F other=z -F 'file=@" + payload +
                       ";filename=../../.evil.sh' '" + Url("/bvpost") + "'",
                   out),
              "200");
    EXPECT_EQ(testkit::ReadFile(out), "GETIT");
    std::vector<BVUploadForm> forms = recv.Forms();
    ASSERT_EQ(forms.size(), 1u);
    const BVUploadForm& form = forms[0];
    EXPECT_TRUE(recv.m_bGotRecord);
    // Five fields were sent and four arrive: "other" is not handed on.
    EXPECT_EQ(form.size(), 4u);
    EXPECT_EQ(form.at("name").strContent, "clip");
    EXPECT_EQ(form.at("link").strContent, "http://x/y");
    EXPECT_EQ(form.at("file").strContent, "file body");
    // The folders are cut from the sent name and the dot in front is replaced before the receiver
    // sees it, so it never handles the raw name.
    EXPECT_EQ(form.at("file").strFileName, "_evil.sh");
    EXPECT_EQ(m_pSvr->GetUpload(), nullptr);
    EXPECT_EQ(m_pSvr->GetUploadPath(form.at("save").strContent, form.at("file").strFileName),
              Root() + "/inbox/_evil.sh");
    // An empty path stands for refusal: a way out of the root, a dot folder and a folder that does
    // not exist all give it.
    EXPECT_EQ(m_pSvr->GetUploadPath("/../", "x"), "");
    EXPECT_EQ(m_pSvr->GetUploadPath("/.ssh", "x"), "");
    EXPECT_EQ(m_pSvr->GetUploadPath("/missing", "x"), "");

    // A refusing receiver.
    recv.m_nResult = BV_ERR_FAILED;
    EXPECT_EQ(Curl("-F name=x '" + Url("/bvpost") + "'", out), "200");
    EXPECT_EQ(testkit::ReadFile(out), "The format is error!");

    // Several uploads at once are handed over one after another.
    recv.m_nResult = BV_OK;
    // Holding each call for 30 ms gives four uploads sent together time to meet inside the
    // receiver if nothing kept them apart.
    recv.m_nHoldMs = 30;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            // Each thread has a client and so a connection of its own; over a shared one the
            // requests would go out one after another anyway.
            httplib::Client cli("127.0.0.1", m_pSvr->GetPort());
            httplib::MultipartFormDataItems items = {{"name", "n" + std::to_string(i), "", ""}};
            auto r = cli.Post("/bvpost", items);
            if (r && r->body == "GETIT")
                ++ok;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok.load(), 4);
    // The maximum has been kept since the receiver was made, so it covers the earlier single
    // uploads as well.
    EXPECT_EQ(recv.m_nMaxInside.load(), 1);
}

TEST_F(SvrTest, UploadWithoutReceiverIsRefused)
{
    StartServer();
    httplib::MultipartFormDataItems items = {{"name", "x", "", ""}};
    auto res = m_pCli->Post("/bvpost", items);
    ASSERT_TRUE(res);
    // With nobody to take the form, even a well-formed one gets the error text.
    EXPECT_EQ(res->body, "The format is error!");
}

TEST_F(SvrTest, OversizeUploadIsRefusedWith413)
{
    // The cap is set before the server starts, so it is in place for the first request.
    m_env.Set("OLVAR_FILE_SERVER_UPLOAD_MAX", "4096");
    FormReceiver recv;
    StartServer(&recv);
    recv.m_pSvr = m_pSvr.get();
    std::string big = m_tmp.File("big.bin");
    testkit::WriteFile(big, std::string(20000, 'x'));
    std::string out = m_tmp.File("out");
    EXPECT_EQ(Curl("-F 'file=@" + big + "' '" + Url("/bvpost") + "'", out), "413");
    // The form must be refused before the receiver is called, not after.
    EXPECT_TRUE(recv.Forms().empty());
    std::string small = m_tmp.File("small.bin");
    testkit::WriteFile(small, "tiny");
    EXPECT_EQ(Curl("-F 'file=@" + small + "' '" + Url("/bvpost") + "'", out), "200");
    EXPECT_EQ(testkit::ReadFile(out), "GETIT");
}

TEST_F(SvrTest, ChunkedUploadIsHeldToTheSameCap)
{
    m_env.Set("OLVAR_FILE_SERVER_UPLOAD_MAX", "4096");
    FormReceiver recv;
    StartServer(&recv);
    recv.m_pSvr = m_pSvr.get();
    std::string big = m_tmp.File("big.bin");
    testkit::WriteFile(big, std::string(400000, 'x'));
    std::string out = m_tmp.File("out");
    // A chunked request names no total length, so the cap can only be held by counting the bytes
    // as they come in.
    const std::string chunked = "-H 'Transfer-Encoding: chunked' ";
    EXPECT_EQ(Curl(chunked + "-F 'file=@" + big + "' '" + Url("/bvpost") + "'", out), "413");
    // A body that is not a multipart form is held to the cap too: it gets 413 and not the usual
    // error text with 200.
    EXPECT_EQ(Curl(chunked + "--data-binary '@" + big + "' '" + Url("/bvpost") + "'", out), "413");
    EXPECT_TRUE(recv.Forms().empty());

    // Below the cap a chunked form arrives whole.
    std::string small = m_tmp.File("small.bin");
    // The 3000 bytes leave room below 4096 for the boundaries and part headers that the form adds.
    testkit::WriteFile(small, std::string(3000, 's'));
    EXPECT_EQ(Curl(chunked + "-F name=n -F 'file=@" + small + "' '" + Url("/bvpost") + "'", out), "200");
    EXPECT_EQ(testkit::ReadFile(out), "GETIT");
    std::vector<BVUploadForm> forms = recv.Forms();
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(forms[0].at("file").strContent, std::string(3000, 's'));
    EXPECT_EQ(forms[0].at("file").strFileName, "small.bin");
    EXPECT_EQ(forms[0].at("name").strContent, "n");
}

namespace {
// Holds the upload receiver call open until released.
class HoldingReceiver : public IBVData
{
public:
    int32_t OnData(BVDownData*) override
    {
        // Stored before m_bInside is set, so a test that has seen m_bInside can rely on this
        // value.
        m_bSawForm = m_pSvr->GetUpload() != nullptr;
        m_bInside = true;
        // The wait ends after 20 seconds, so a test that fails before releasing it does not block
        // the server's thread for good.
        nskit::WaitFor([this] { return m_bRelease.load(); }, 20000);
        return BV_OK;
    }
    // A plain pointer is enough, because it is set before the first upload is sent and not changed
    // later.
    CDownHttpSvr* m_pSvr = nullptr;
    std::atomic<bool> m_bSawForm{false}, m_bInside{false}, m_bRelease{false};
};
}  // namespace

TEST_F(SvrTest, UploadFormIsSeenOnlyOnTheReceiversThread)
{
    HoldingReceiver recv;
    StartServer(&recv);
    recv.m_pSvr = m_pSvr.get();
    std::thread post([this] {
        httplib::Client cli("127.0.0.1", m_pSvr->GetPort());
        httplib::MultipartFormDataItems items = {{"name", "x", "", ""}};
        cli.Post("/bvpost", items);
    });
    ASSERT_TRUE(nskit::WaitFor([&] { return recv.m_bInside.load(); }, 20000));
    EXPECT_TRUE(recv.m_bSawForm);
    // The form is still open on the server's thread at this moment, so null here shows that the
    // answer depends on the calling thread and not merely on time.
    EXPECT_EQ(m_pSvr->GetUpload(), nullptr);
    // Has to come before the join: the posting thread is waiting for an answer that the receiver
    // is holding back.
    recv.m_bRelease = true;
    post.join();
}

TEST_F(SvrTest, SlowConnectionsDoNotStopTheServer)
{
    // With a key the connections are held before any key check could refuse them.
    m_env.Set("OLVAR_FILE_SERVER_KEY", "k");
    StartServer(nullptr, "127.0.0.1", "<p>up</p>");
    slowcli::SlowSet idle, slow;
    // Both sets must really hold their 100 connections, or the requests below would prove nothing.
    // They stay open until the test ends.
    ASSERT_EQ(idle.Open(100, m_pSvr->GetPort(), 0, ""), 100);
    ASSERT_EQ(slow.Open(100, m_pSvr->GetPort(), 100), 100);
    for (int i = 0; i < 3; ++i) {
        auto res = Get("/doziri?key=k");
        ASSERT_TRUE(res) << i;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "<p>up</p>");
    }
}

TEST_F(SvrTest, AccessKeyGuardsEveryRouteAndIsKeptInACookie)
{
    // The key contains "&", so the query must write it as %26; left bare it would end the value
    // there.
    m_env.Set("OLVAR_FILE_SERVER_KEY", "s3cret&key");
    Put("doc.txt", "hello");
    FormReceiver recv;
    StartServer(&recv, "127.0.0.1");

    for (const char* path : {"/doziri", "/doc.txt", "/", "/favicon.ico", "/doc.txt?key=wrong"}) {
        auto res = Get(path);
        ASSERT_TRUE(res);
        // Even /favicon.ico, which gets 404 without a key, answers 403 here, so the key is checked
        // before the routes.
        EXPECT_EQ(res->status, 403) << path;
        EXPECT_EQ(res->body.find("hello"), std::string::npos);
    }
    httplib::MultipartFormDataItems items = {{"name", "x", "", ""}};
    auto post = m_pCli->Post("/bvpost", items);
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 403);
    EXPECT_TRUE(recv.Forms().empty());

    auto res = Get("/doc.txt?key=s3cret%26key");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "hello");
    std::string cookie = res->get_header_value("Set-Cookie");
    ASSERT_NE(cookie.find("bvkey="), std::string::npos);
    // A browser sends back only the name and value, so the attributes from the first ";" on are
    // cut off.
    std::string pair = cookie.substr(0, cookie.find(';'));
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);

    // The key cookie stands second, so the server has to look through the whole header.
    res = Get("/doc.txt", {{"Cookie", "other=1; " + pair}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "hello");
    // This value is only the front part of the key; a match on part of it must not be enough.
    res = Get("/doc.txt", {{"Cookie", "bvkey=s3cret"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
}

namespace {
// Local address of the listening TCP socket on a port, from /proc/net/tcp.
std::string ListenAddress(int port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char want[8];
    // The table writes ports as four upper-case hex digits, so port 8080 is looked for as ":1F90".
    std::snprintf(want, sizeof(want), ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string sl, local, remote, st;
        ss >> sl >> local >> remote >> st;
        // State 0A is a listening socket. The port check matters as well, since other sockets
        // listen too. The heading line of the table is read like any other and drops out because
        // its fourth word is not "0A".
        if (st == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want)
            return local.substr(0, local.size() - 5);
    }
    // Empty means that no IPv4 socket listens on the port, which matches neither of the expected
    // addresses.
    return std::string();
}
}  // namespace

TEST_F(SvrTest, WithoutKeyItListensOnLoopbackOnly)
{
    StartServer(nullptr, "0.0.0.0");
    EXPECT_EQ(ListenAddress(m_pSvr->GetPort()), "0100007F");
    m_pSvr->Stop();

    m_env.Set("OLVAR_FILE_SERVER_KEY", "k");
    StartServer(nullptr, "0.0.0.0");
    // The same request is honoured once a key is set: all zeros means every IPv4 address of the
    // machine.
    EXPECT_EQ(ListenAddress(m_pSvr->GetPort()), "00000000");
}

TEST_F(SvrTest, PortSettingIsTheDefault)
{
    m_env.Set("OLVAR_FILE_SERVER_PORT", "0");
    CDownHttpSvr svr(nullptr, nullptr);
    // A port of -1 takes the setting, here 0, which lets the system choose a free port.
    ASSERT_EQ(svr.Start("127.0.0.1", -1, "p"), BV_OK);
    // Start returns before the server is necessarily up, so the port is read only after this wait.
    ASSERT_TRUE(testkit::WaitFor([&] { return svr.IsRunning(); }, 2000));
    EXPECT_GT(svr.GetPort(), 0);
    httplib::Client cli("127.0.0.1", svr.GetPort());
    auto res = cli.Get("/doziri");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "p");
}

namespace {
// Drops the root's right to read any folder for threads made from now on.
class DropDacOverride
{
public:
    DropDacOverride()
    {
        // An ordinary user has no such right to lose, so closing the folder by its mode is enough.
        if (geteuid() != 0)
            return;
        // Version 3 spreads the capabilities over two 32-bit sets, hence the arrays of two. A pid
        // of 0 means the calling thread; threads it makes afterwards inherit the reduced set.
        m_hdr.version = _LINUX_CAPABILITY_VERSION_3;
        m_hdr.pid = 0;
        if (syscall(SYS_capget, &m_hdr, m_saved) != 0)
            return;
        __user_cap_data_struct data[2] = {m_saved[0], m_saved[1]};
        // Only the effective bits are cleared. The permitted ones stay, and they are what lets the
        // destructor raise the rights again. Both capabilities have numbers below 32, so they lie
        // in the first set.
        data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_bDropped = syscall(SYS_capset, &m_hdr, data) == 0;
    }
    ~DropDacOverride()
    {
        // Restores only what was really dropped; after an early return m_saved may hold nothing
        // but zeros.
        if (m_bDropped)
            syscall(SYS_capset, &m_hdr, m_saved);
    }

private:
    __user_cap_header_struct m_hdr{};
    __user_cap_data_struct m_saved[2]{};
    bool m_bDropped = false;
};
}  // namespace

TEST_F(SvrTest, UnreadableFolderAnswers500AndReleasesTheLock)
{
    MkDir("locked");
    Put("open/a.txt", "a");
    chmod((Root() + "/locked").c_str(), 0);
    {
        DropDacOverride drop;  // the server's threads are made inside
        StartServer();
        auto res = Get("/locked");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 500);
        // Uses the same server after the failure: had the failed listing kept its lock, this one
        // would get no answer.
        res = Get("/open");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_NE(res->body.find("a.txt"), std::string::npos);
        m_pSvr->Stop();
    }
    // Gives the folder its rights back, so that it can be read and removed again.
    chmod((Root() + "/locked").c_str(), 0755);
}
