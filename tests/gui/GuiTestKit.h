// Shared pieces of the GUI tests: a temporary HOME with the service settings
// pointed where a test wants them, the start-up's waits recorded instead of
// slept, log lines captured, and the program's own (scrambled) files.
#pragma once

#include "tests/kit/TestKit.h"
#include "tests/media/DownTestKit.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace guikit {

// TempHome plus OLVAR_* settings for the lifetime of the object. Empty
// values leave a setting unset (no server configured at all).
class InstEnv
{
public:
    InstEnv();
    ~InstEnv();
    // OLVAR_<KEY> = value until the end of the test.
    void Set(const char* szKey, const std::string& strValue);
    // Points the database, the view-resource base and the fixed view URL at a server root.
    void PointAt(const std::string& strRoot);
    const std::string& Home() const { return m_home.Path(); }
    std::string Docs() const { return m_home.AppFolder(); }
    std::string Data() const { return Docs() + "data/"; }
    // Pauses the start-up asked for, in order.
    std::vector<int> Waits();

private:
    testkit::TempHome m_home;
    std::map<std::string, std::pair<bool, std::string>> m_saved;
};

// Captures log lines without a player instance.
using LogCapture = mediatest::LogCapture;

using testkit::WaitFor;

// A port on 127.0.0.1 where nothing listens (connections are refused).
int ClosedPort();
// The program's own files: written and read through the file layer.
void WriteOwn(const std::string& strPath, const std::string& strText);
std::string ReadOwn(const std::string& strPath);
// The file's bytes as they are on disk.
std::string ReadRaw(const std::string& strPath);

}  // namespace guikit
