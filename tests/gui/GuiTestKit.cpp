/*
 * Shields a GUI test from the machine's settings. InstEnv saves and unsets the listed OLVAR_
 * variables, installs RecordWait as the wait function and undoes both when destroyed. The
 * environment, the hook and the wait list are process-wide, so two InstEnv objects must not
 * overlap: the second would clear the list and, on leaving, remove the hook for both. Free helpers
 * find a closed port and read or write files.
 */
#include "tests/gui/GuiTestKit.h"

#include "foundation/BVUtilFile.h"
#include "foundation/CBaseFile.h"
#include "gui/core/CViewInst.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>

namespace guikit {

namespace {
std::mutex g_mtxWaits;
std::vector<int> g_waits;

void RecordWait(int32_t nMs)
{
    std::lock_guard<std::mutex> lock(g_mtxWaits);
    g_waits.push_back(nMs);
}

const char* const kKeys[] = {"webdb_host", "webdb_base_url", "view_res_base", "view_res_url", "os_name",
                             "cloud_api_base"};

std::string EnvName(const char* szKey)
{
    std::string s = "OLVAR_";
    // webdb_host becomes OLVAR_WEBDB_HOST; the cast is there because toupper is undefined for
    // negative char values.
    for (const char* p = szKey; *p; ++p)
        s += (char)toupper((unsigned char)*p);
    return s;
}
}  // namespace

InstEnv::InstEnv()
{
    for (const char* szKey : kKeys) {
        std::string strName = EnvName(szKey);
        const char* v = getenv(strName.c_str());
        // The flag keeps a variable that was unset apart from one set to an empty string, so each
        // is restored as it was.
        m_saved[strName] = {v != nullptr, v ? v : ""};
        unsetenv(strName.c_str());
    }
    {
        std::lock_guard<std::mutex> lock(g_mtxWaits);
        g_waits.clear();
    }
    CViewInst::SetWaitFunc(RecordWait);
    m_home.AppFolder();
}

InstEnv::~InstEnv()
{
    CViewInst::SetWaitFunc(nullptr);
    for (auto& [name, val] : m_saved) {
        if (val.first)
            setenv(name.c_str(), val.second.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

void InstEnv::Set(const char* szKey, const std::string& strValue)
{
    std::string strName = EnvName(szKey);
    // Only the first Set of a key saves the old value; saving again would record the test's own
    // value as the original.
    if (m_saved.find(strName) == m_saved.end()) {
        const char* v = getenv(strName.c_str());
        m_saved[strName] = {v != nullptr, v ? v : ""};
    }
    if (strValue.empty())
        unsetenv(strName.c_str());
    else
        setenv(strName.c_str(), strValue.c_str(), 1);
}

void InstEnv::PointAt(const std::string& strRoot)
{
    Set("webdb_base_url", strRoot + "/pelo/data/");
    Set("view_res_base", strRoot + "/dav/");
    Set("view_res_url", strRoot + "/pelo/view/bvResZellView.json");
}

std::vector<int> InstEnv::Waits()
{
    std::lock_guard<std::mutex> lock(g_mtxWaits);
    return g_waits;
}

int ClosedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reports; after close
    // nothing reserves it.
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

void WriteOwn(const std::string& strPath, const std::string& strText)
{
    std::filesystem::create_directories(std::filesystem::path(strPath).parent_path());
    // A failed ASSERT leaves this function only; the calling test runs on, marked as failed.
    ASSERT_GE(CBaseFile::SaveWhole(strPath.c_str(), strText.data(), (int64_t)strText.size()), 0) << strPath;
}

std::string ReadOwn(const std::string& strPath)
{
    CBaseFile file(strPath.c_str(), true, -1);
    return file.GetData() != nullptr ? std::string(file.GetData(), (size_t)file.GetLength()) : std::string();
}

std::string ReadRaw(const std::string& strPath)
{
    return testkit::ReadFile(strPath);
}

}  // namespace guikit
