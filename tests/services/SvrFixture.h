// A local file server on 127.0.0.1 over a temporary HOME, with a client.
#pragma once

#include "services/CDownHttpSvr.h"
#include "foundation/BVUtilTime.h"
#include "tests/kit/TestKit.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace svrtest {

// Sets environment variables for the lifetime of the object.
class ScopedEnv
{
public:
    ~ScopedEnv()
    {
        // The flag in each pair tells a variable that was set to an empty value from one that did
        // not exist: the first is set to empty again, the second is removed.
        for (auto& [k, v] : m_saved) {
            if (v.first)
                setenv(k.c_str(), v.second.c_str(), 1);
            else
                unsetenv(k.c_str());
        }
    }
    void Set(const std::string& key, const std::string& value)
    {
        // Only the first Set of a key saves the old value; after Set("A", "1") and Set("A", "2")
        // the destructor still restores what was there before both.
        if (!m_saved.count(key)) {
            const char* old = std::getenv(key.c_str());
            // Copied into a string before setenv runs, because setenv may invalidate the pointer
            // from getenv.
            m_saved[key] = {old != nullptr, old ? old : ""};
        }
        setenv(key.c_str(), value.c_str(), 1);
    }

private:
    std::map<std::string, std::pair<bool, std::string>> m_saved;
};

class SvrTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Null when a test never started a server. Stopping here ends the server while the
        // temporary HOME still exists.
        if (m_pSvr)
            m_pSvr->Stop();
        m_pSvr.reset();
    }

    std::string Root() const { return m_home.Path(); }
    std::string Put(const std::string& rel, const std::string& data)
    {
        std::string path = Root() + "/" + rel;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        testkit::WriteFile(path, data);
        return path;
    }
    void MkDir(const std::string& rel) { std::filesystem::create_directories(Root() + "/" + rel); }
    static void SetTime(const std::string& path, int64_t t)
    {
        // Sets access and modification time alike, in whole seconds since the epoch.
        struct timeval tv[2] = {{(time_t)t, 0}, {(time_t)t, 0}};
        utimes(path.c_str(), tv);
    }

    // Must return void, because the ASSERT macros leave the function with a plain return.
    void StartServer(IBVData* pReceiver = nullptr, const char* szAddr = "127.0.0.1", const char* szPage = "<p>start</p>")
    {
        m_pSvr.reset(new CDownHttpSvr(nullptr, pReceiver));
        ASSERT_EQ(m_pSvr->Start(szAddr, 0, szPage), BV_OK);
        ASSERT_TRUE(testkit::WaitFor([this] { return m_pSvr->IsRunning(); }, 2000));
        // The server was started on port 0, so the real port is asked for only once it is running.
        m_pCli.reset(new httplib::Client("127.0.0.1", m_pSvr->GetPort()));
        m_pCli->set_read_timeout(10, 0);
    }
    httplib::Result Get(const std::string& path, const httplib::Headers& heads = {})
    {
        return m_pCli->Get(path.c_str(), heads);
    }
    std::string Body(const std::string& path)
    {
        auto res = Get(path);
        // The placeholder keeps a failed request apart from an empty body.
        return res ? res->body : std::string("<no answer>");
    }
    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_pSvr->GetPort()) + path;
    }
    // Runs curl with the given arguments, body to a file; answers "<code>".
    std::string Curl(const std::string& args, const std::string& out)
    {
        std::string codeFile = m_tmp.File("curl.code");
        // The body goes to the file named by out, so standard output holds only the status code,
        // "000" if no response came. The arguments are pasted in unquoted and need their own shell
        // quoting.
        std::string cmd = "curl -s -m 10 -o '" + out + "' -w '%{http_code}' " + args + " > '" + codeFile + "'";
        testkit::Run(cmd);
        return testkit::ReadFile(codeFile);
    }

    testkit::TempHome m_home;
    testkit::TempDir m_tmp;
    ScopedEnv m_env;
    std::unique_ptr<CDownHttpSvr> m_pSvr;
    std::unique_ptr<httplib::Client> m_pCli;
};

}  // namespace svrtest
