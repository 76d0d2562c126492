#include "media/net/CDownHttpMng.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "foundation/CBaseFile.h"
#include "tests/media/SambaServer.h"
#include "tests/kit/TestKit.h"
#include "tests/media/DownTestKit.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <map>
#include <mutex>

using namespace mediatest;

namespace {

struct Got
{
    std::string strUrl, strBody, strThread;
};

// Receives finished tasks, notes the worker thread, frees them.
class TaskSink : public IBVData
{
public:
    int32_t OnData(BVDownData* pData) override
    {
        BVDownTask* pTask = static_cast<BVDownTask*>(pData->pSource);
        char szName[32] = {};
        pthread_getname_np(pthread_self(), szName, sizeof(szName));
        std::lock_guard<std::mutex> lock(m_mt);
        m_lst.push_back({pTask->strUrl, pTask->strBody, szName});
        bMngSet = bMngSet || pTask->pMng != nullptr;
        delete pTask;
        return 0;
    }
    std::vector<Got> List()
    {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_lst;
    }
    size_t Size() { return List().size(); }
    std::atomic<bool> bMngSet{false};

private:
    std::mutex m_mt;
    std::vector<Got> m_lst;
};

using testkit::WaitFor;

// Loopback server counting hits per path.
class MngServer
{
public:
    MngServer()
    {
        auto& http = m_srv.Http();
        http.Get(R"(/ok/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            Hit(req.path);
            res.set_content("ok " + req.matches[1].str(), "text/plain");
        });
        http.Get("/404", [this](const httplib::Request& req, httplib::Response& res) {
            Hit(req.path);
            res.status = 404;
            res.set_content("missing", "text/plain");
        });
        http.Get("/500", [this](const httplib::Request& req, httplib::Response& res) {
            Hit(req.path);
            res.status = 500;
        });
        http.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
            Hit(req.path);
            WaitFor([this] { return m_bRelease.load(); }, 5000);
            res.set_content("slow", "text/plain");
        });
        http.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            Hit(req.path);
            {
                std::lock_guard<std::mutex> lock(m_mt);
                m_strLastPost = req.body;
            }
            res.set_content("answer:" + req.body, "text/plain");
        });
        http.Post("/503", [this](const httplib::Request& req, httplib::Response& res) {
            Hit(req.path);
            res.status = 503;
        });
        http.Post("/zell/dbdata.php", [this](const httplib::Request& req, httplib::Response& res) {
            Hit(req.path);
            {
                std::lock_guard<std::mutex> lock(m_mt);
                m_strLastPost = req.body;
            }
            res.set_content("ok", "text/plain");
        });
        m_bUp = m_srv.Start();
    }
    std::string Url(const std::string& strPath) const { return m_srv.Url(strPath); }
    int Hits(const std::string& strPath)
    {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_mapHits[strPath];
    }
    std::string LastPost()
    {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_strLastPost;
    }
    bool m_bUp = false;
    std::atomic<bool> m_bRelease{true};

private:
    void Hit(const std::string& strPath)
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_mapHits[strPath]++;
    }
    testkit::LoopbackServer m_srv;
    std::mutex m_mt;
    std::map<std::string, int> m_mapHits;
    std::string m_strLastPost;
};

BVDownTask* MakeTask(const std::string& strUrl, IBVData* pRecv, int nWorker = -1, const std::string& strBody = "")
{
    BVDownTask* pTask = new BVDownTask;
    pTask->strUrl = strUrl;
    pTask->pRecv = pRecv;
    pTask->nWorker = nWorker;
    pTask->strBody = strBody;
    return pTask;
}

class DownMng : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_srv.m_bUp); }
    MngServer m_srv;
    LogCapture m_log;
};

}  // namespace

TEST_F(DownMng, QueueOrderFrontInsertionAndRemoval)
{
    TaskSink sink, other;
    CDownHttpMng mng(nullptr, nullptr);
    // Front insertion into an empty queue appends.
    ASSERT_EQ(mng.AddTask(MakeTask(m_srv.Url("/ok/a"), &sink, 0), true), BV_OK);
    mng.AddTask(MakeTask(m_srv.Url("/ok/b"), &sink, 0), false);
    mng.AddTask(MakeTask(m_srv.Url("/ok/x1"), &other, 0), false);
    mng.AddTask(MakeTask(m_srv.Url("/ok/x2"), &other, 0), false);
    mng.AddTask(MakeTask(m_srv.Url("/ok/x3"), &other, 0), false);
    mng.AddTask(MakeTask(m_srv.Url("/ok/c"), &sink, 0), false);
    mng.AddTask(MakeTask(m_srv.Url("/ok/first"), &sink, 0), true);
    EXPECT_EQ(mng.GetCount(), 7u);
    EXPECT_FALSE(mng.IsIdle());
    EXPECT_TRUE(mng.RemoveTasks(&other));
    EXPECT_EQ(mng.GetCount(), 4u);

    mng.Start();
    ASSERT_TRUE(WaitFor([&] { return sink.Size() == 4; }));
    auto lst = sink.List();
    std::vector<std::string> order;
    for (auto& g : lst)
        order.push_back(g.strBody);
    EXPECT_EQ(order, (std::vector<std::string>{"ok first", "ok a", "ok b", "ok c"}));
    for (auto& g : lst)
        EXPECT_EQ(g.strThread, "bvHttpMng_0");
    EXPECT_TRUE(sink.bMngSet);
    EXPECT_EQ(other.Size(), 0u);
    EXPECT_EQ(m_srv.Hits("/ok/x1"), 0);
    EXPECT_TRUE(mng.IsIdle());
    mng.Stop();
    EXPECT_TRUE(m_log.Has("HttpMng L")) << m_log.All();
    EXPECT_TRUE(m_log.Has("Exit thread: 6")) << m_log.All();
}

TEST_F(DownMng, ReservedWorkersAndBadIndex)
{
    TaskSink sink;
    CDownHttpMng mng(nullptr, nullptr);
    mng.Start();
    for (int i = 0; i < 6; i++)
        ASSERT_EQ(mng.AddTask(MakeTask(m_srv.Url("/ok/w" + std::to_string(i)), &sink, i), false), BV_OK);
    BVDownTask* pBad = MakeTask(m_srv.Url("/ok/bad"), &sink, 6);
    EXPECT_EQ(mng.AddTask(pBad, false), (int32_t)BV_ERR_BADARG);
    delete pBad;  // refused: still the caller's
    ASSERT_TRUE(WaitFor([&] { return sink.Size() == 6; }));
    for (auto& g : sink.List())
        EXPECT_EQ("bvHttpMng_" + g.strBody.substr(4), g.strThread) << g.strUrl;
    mng.Stop();
    EXPECT_EQ(mng.AddTask(pBad = MakeTask(m_srv.Url("/ok/late"), &sink), false), (int32_t)BV_ERR_STATE);
    delete pBad;
    EXPECT_EQ(mng.AddDown(m_srv.Url("/ok/late").c_str(), "", -1), (int32_t)BV_ERR_STATE);
    EXPECT_TRUE(mng.IsIdle());
}

TEST_F(DownMng, IdleWhileTheLastTaskIsStillFetched)
{
    TaskSink sink;
    CDownHttpMng mng(nullptr, nullptr);
    m_srv.m_bRelease = false;
    mng.Start();
    mng.AddTask(MakeTask(m_srv.Url("/slow"), &sink), false);
    ASSERT_TRUE(WaitFor([&] { return m_srv.Hits("/slow") == 1; }));
    EXPECT_TRUE(mng.IsIdle());
    EXPECT_EQ(mng.GetCount(), 0u);
    m_srv.m_bRelease = true;
    ASSERT_TRUE(WaitFor([&] { return sink.Size() == 1; }));
    EXPECT_EQ(sink.List()[0].strBody, "slow");
    mng.Stop();
}

TEST_F(DownMng, TargetFilesWithoutReceiver)
{
    testkit::TempHome home;
    testkit::TempDir dir;
    std::string strOwn = home.AppFolder() + "own.json";
    std::string strUser = dir.File("user.txt");
    CDownHttpMng mng(nullptr, nullptr);
    mng.Start();
    mng.AddDown(m_srv.Url("/ok/own").c_str(), strOwn.c_str(), -1);
    mng.AddDown(m_srv.Url("/ok/user").c_str(), strUser.c_str(), -1);
    mng.AddDown(m_srv.Url("/ok/nowhere").c_str(), "", -1);
    ASSERT_TRUE(WaitFor([&] {
        return FileExists(strOwn.c_str()) && FileExists(strUser.c_str()) && m_srv.Hits("/ok/nowhere") == 1 &&
               mng.IsIdle();
    }));
    mng.Stop();
    // Own files are scrambled on disk and read back plain; a user's path stays as it is.
    std::string strRaw = testkit::ReadFile(strOwn);
    EXPECT_NE(strRaw, "ok own");
    CBaseFile own(strOwn.c_str(), true, -1);
    EXPECT_EQ(std::string(own.GetData()), "ok own");
    EXPECT_EQ(testkit::ReadFile(strUser), "ok user");
    EXPECT_EQ(m_srv.Hits("/ok/nowhere"), 1);
}

TEST_F(DownMng, FailuresAreRetriedBoundedAnd4xxNever)
{
    TaskSink sink;
    CDownHttpMng mng(nullptr, nullptr);
    mng.Start();
    mng.AddTask(MakeTask(m_srv.Url("/404"), &sink), false);
    mng.AddTask(MakeTask(m_srv.Url("/500"), &sink), false);
    mng.AddTask(MakeTask(m_srv.Url("/503"), &sink, -1, "payload"), false);
    // A dead server: the POST answer is empty, never the request body.
    int nDead = FreePort();
    mng.AddTask(MakeTask("http://127.0.0.1:" + std::to_string(nDead) + "/x", &sink, -1, "request body"), false);
    mng.AddTask(MakeTask(m_srv.Url("/echo"), &sink, -1, "hello"), false);
    ASSERT_TRUE(WaitFor([&] { return sink.Size() == 5; }, 15000)) << sink.Size();
    std::map<std::string, std::string> mapBody;
    for (auto& g : sink.List())
        mapBody[g.strUrl] = g.strBody;
    EXPECT_EQ(mapBody[m_srv.Url("/404")], "");
    EXPECT_EQ(mapBody[m_srv.Url("/500")], "");
    EXPECT_EQ(mapBody[m_srv.Url("/503")], "");
    EXPECT_EQ(mapBody["http://127.0.0.1:" + std::to_string(nDead) + "/x"], "");
    EXPECT_EQ(mapBody[m_srv.Url("/echo")], "answer:hello");
    EXPECT_EQ(m_srv.Hits("/404"), 1);
    EXPECT_EQ(m_srv.Hits("/500"), CDownHttpMng::kMaxGetTries);
    EXPECT_EQ(m_srv.Hits("/503"), CDownHttpMng::kMaxPostTries);
    EXPECT_EQ(m_srv.Hits("/echo"), 1);
    EXPECT_TRUE(m_log.Has("It gave up " + m_srv.Url("/404") + " after 1 tries, code 404")) << m_log.All();
    mng.Stop();
}

TEST_F(DownMng, RemovedReceiverGetsNothingFromARunningTask)
{
    TaskSink sink;
    CDownHttpMng mng(nullptr, nullptr);
    m_srv.m_bRelease = false;
    mng.Start();
    // The receiver's target name is a tag: with the receiver gone nothing is written there.
    testkit::TempDir dir;
    BVDownTask* pTask = MakeTask(m_srv.Url("/slow"), &sink);
    pTask->strPath = dir.Path() + "/dava_board";
    mng.AddTask(pTask, false);
    ASSERT_TRUE(WaitFor([&] { return m_srv.Hits("/slow") == 1; }));
    mng.RemoveTasks(&sink);
    m_srv.m_bRelease = true;
    ASSERT_TRUE(WaitFor([&] { return mng.IsIdle(); }));
    mng.Stop();  // joins: the running task has ended
    EXPECT_EQ(sink.Size(), 0u);
    EXPECT_FALSE(FileExists((dir.Path() + "/dava_board").c_str()));
}

TEST_F(DownMng, ServesAsTheErrorUploadQueue)
{
    testkit::TempHome home;
    EnvGuard host("OLVAR_WEBDB_HOST", m_srv.Url("").c_str());
    CDownHttpMng mng(nullptr, nullptr);
    EXPECT_EQ(LogUpload("tester", "crash", "a b&c"), (int32_t)BV_ERR_STATE);
    mng.Start();
    EXPECT_EQ(GetUploadQueue(), static_cast<IBVUploadQueue*>(&mng));
    EXPECT_EQ(LogUpload("tester", "crash", "a b&c"), BV_OK);
    ASSERT_TRUE(WaitFor([&] { return m_srv.Hits("/zell/dbdata.php") == 1; }));
    std::string strPost = m_srv.LastPost();
    EXPECT_EQ(strPost.compare(0, 9, "ac=addlog"), 0) << strPost;
    EXPECT_NE(strPost.find("data=a%20b%26c"), std::string::npos) << strPost;
    mng.Stop();
    EXPECT_EQ(GetUploadQueue(), nullptr);
    EXPECT_EQ(LogUpload("tester", "crash", "x"), (int32_t)BV_ERR_STATE);
}
