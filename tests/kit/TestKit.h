// Shared helpers of the test binaries: a temporary HOME, a loopback HTTP
// server, media fixtures made by the ffmpeg CLI, display and audio checks.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace testkit {

// Points HOME (and the XDG variables) at a fresh temporary folder for the
// lifetime of the object; restores the old values afterwards.
class TempHome
{
public:
    TempHome();
    ~TempHome();
    const std::string& Path() const { return m_strPath; }
    // <home>/Documents/olvarvideo/, created.
    std::string AppFolder() const;

private:
    std::string m_strPath;
    std::map<std::string, std::pair<bool, std::string>> m_saved;
};

// A temporary folder removed with everything in it.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_strPath; }
    std::string File(const std::string& name) const { return m_strPath + "/" + name; }

private:
    std::string m_strPath;
};

// cpp-httplib server on 127.0.0.1 with a kernel-chosen port.
class LoopbackServer
{
public:
    LoopbackServer();
    ~LoopbackServer();
    httplib::Server& Http() { return *m_server; }
    // Binds and starts serving; routes must be set before.
    bool Start();
    void Stop();
    int Port() const { return m_nPort; }
    std::string Url(const std::string& path = "/") const;

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_nPort = 0;
};

// Path of a media fixture in the build tree, made once with the ffmpeg CLI:
// `ffmpeg -y <args> <path>`. Empty when ffmpeg fails.
std::string MediaFixture(const std::string& name, const std::string& args);
// The same made by any command: every "{out}" in cmd stands for the file to
// write (a private name, renamed when the command succeeds).
std::string ToolFixture(const std::string& name, const std::string& cmd);
// Folder of Debian package PKG unpacked (not installed) into the build tree by
// scripts/fetch-debian-files.sh, so tests can use real files nobody here made; its files sit
// under <answer>/usr/... Empty when the package cannot be fetched.
std::string DebianPackage(const std::string& pkg);
// Standard source of the fixtures: 640x360 test picture and a 440 Hz tone.
std::string StdSource(int seconds = 5);

// The build tree (fixtures, the built program) and the source tree.
inline std::string BinaryDir() { return OLVAR_TEST_BINARY_DIR; }
inline std::string SourceDir() { return OLVAR_SOURCE_DIR; }

// Runs a shell command; answers its exit status.
int Run(const std::string& cmd);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

// Polls cond every few milliseconds until it holds or nMs have passed (cond
// is asked once more after the time is up); answers whether it held. The
// bound only guards against a hang: wait for a state, never for a time.
bool WaitFor(const std::function<bool()>& cond, int nMs = 20000);

// True when an X display is there; tests that need GL call REQUIRE_DISPLAY().
bool HaveDisplay();
bool DisplayRequired();

}  // namespace testkit

// Skips a GL test without a display, unless the run demands one (CI).
#define REQUIRE_DISPLAY()                                                   \
    do {                                                                    \
        if (!testkit::HaveDisplay()) {                                      \
            if (testkit::DisplayRequired())                                 \
                FAIL() << "no X display but OLVAR_REQUIRE_DISPLAY is set";  \
            GTEST_SKIP() << "no X display";                                 \
        }                                                                   \
    } while (0)
