/*
 * Gives tests throwaway folders, a local HTTP server, generated media files and environment
 * checks. Fixtures follow one path: MediaFixture builds an ffmpeg command, ToolFixture runs it
 * through Run and keeps the result in the build tree, and later calls reuse that file. TempHome
 * changes environment variables of the whole process, so two overlapping objects must be destroyed
 * in reverse order to restore the right values.
 */
#include "tests/kit/TestKit.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace testkit {

namespace {
// Audio tests never need a sound card.
[[maybe_unused]] const bool g_audioDummy = [] { return setenv("SDL_AUDIODRIVER", "dummy", 0) == 0; }();

std::string MakeTempFolder(const char* tag)
{
    // mkdtemp replaces the six X characters in place, so the template must be a writable string. A
    // failure gives an empty path.
    std::string tmpl = (fs::temp_directory_path() / (std::string("olvar-") + tag + "-XXXXXX")).string();
    char* p = mkdtemp(&tmpl[0]);
    return p ? std::string(p) : std::string();
}
}  // namespace

TempHome::TempHome()
{
    m_strPath = MakeTempFolder("home");
    for (const char* key : {"HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"}) {
        const char* v = std::getenv(key);
        // The flag tells an unset variable from one set to an empty text, so the destructor can
        // unset the first and restore the second.
        m_saved[key] = {v != nullptr, v ? v : ""};
    }
    setenv("HOME", m_strPath.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");
}

TempHome::~TempHome()
{
    for (auto& [key, val] : m_saved) {
        if (val.first)
            setenv(key.c_str(), val.second.c_str(), 1);
        else
            unsetenv(key.c_str());
    }
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_strPath, ec);
}

std::string TempHome::AppFolder() const
{
    std::string p = m_strPath + "/Documents/olvarvideo/";
    fs::create_directories(p);
    return p;
}

TempDir::TempDir() : m_strPath(MakeTempFolder("dir")) {}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(m_strPath, ec);
}

LoopbackServer::LoopbackServer() : m_server(new httplib::Server) {}

LoopbackServer::~LoopbackServer()
{
    Stop();
}

bool LoopbackServer::Start()
{
    // Binding happens before the thread starts, so the port is known and Url is usable as soon as
    // Start succeeds.
    m_nPort = m_server->bind_to_any_port("127.0.0.1");
    if (m_nPort <= 0)
        return false;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    return WaitFor([this] { return m_server->is_running(); }, 1000);
}

void LoopbackServer::Stop()
{
    // A second Stop finds nothing to join and does nothing, which lets the destructor follow an
    // explicit Stop.
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

std::string LoopbackServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_nPort) + path;
}

std::string StdSource(int seconds)
{
    // Both sources are endless. The -t comes after the inputs and therefore limits the output, as
    // long as callers append no further input.
    return "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
           std::to_string(seconds);
}

std::string MediaFixture(const std::string& name, const std::string& args)
{
    return ToolFixture(name, "ffmpeg -nostdin -y -hide_banner -loglevel error " + args + " {out}");
}

std::string ToolFixture(const std::string& name, const std::string& cmd)
{
    fs::path dir = fs::path(BinaryDir()) / "fixtures";
    fs::create_directories(dir);
    fs::path out = dir / name;
    // The file name alone is the cache key: a changed command under an old name still gets the old
    // file.
    if (fs::exists(out))
        return out.string();
    // Tests run in parallel processes: make under a private name, then rename.
    fs::path tmp = dir / (".tmp-" + std::to_string(getpid()) + "-" + name);
    std::string line = cmd;
    const std::string quoted = "'" + tmp.string() + "'";
    // The search resumes behind the inserted path, so a "{out}" inside the path itself is not
    // replaced again.
    for (size_t at = line.find("{out}"); at != std::string::npos; at = line.find("{out}", at + quoted.size()))
        line.replace(at, 5, quoted);
    if (Run(line) != 0) {
        std::error_code ec;
        fs::remove(tmp, ec);
        return std::string();
    }
    std::error_code ec;
    fs::rename(tmp, out, ec);
    return ec ? std::string() : out.string();
}

std::string DebianPackage(const std::string& pkg)
{
    fs::path dest = fs::path(BinaryDir()) / "debian-files";
    std::string cmd = "'" + SourceDir() + "/scripts/fetch-debian-files.sh' '" + dest.string() + "' '" + pkg + "'";
    if (Run(cmd) != 0)
        return std::string();
    return (dest / pkg).string();
}

int Run(const std::string& cmd)
{
    int rc = std::system(cmd.c_str());
    if (rc == -1)
        return -1;
    // An exit status of 3 gives 3; a shell killed by signal 9 gives 128 + 9 = 137.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), (std::streamsize)data.size());
}

bool WaitFor(const std::function<bool()>& cond, int nMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool HaveDisplay()
{
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

bool DisplayRequired()
{
    const char* r = std::getenv("OLVAR_REQUIRE_DISPLAY");
    return r && *r && std::string(r) != "0";
}

}  // namespace testkit
