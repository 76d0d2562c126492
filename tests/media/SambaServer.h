// A private smbd on 127.0.0.1 at a free port, started and stopped by a test.
// Shares: "media" (guest, read-only) and "private" (user root, password "pw").
#pragma once

#include "tests/kit/TestKit.h"

#include <string>

namespace mediatest {

class SambaServer
{
public:
    SambaServer();
    ~SambaServer();
    bool Start();
    void Stop();
    int Port() const { return m_nPort; }
    // Folders served as the shares.
    std::string MediaDir() const { return m_dir.Path() + "/media"; }
    std::string PrivateDir() const { return m_dir.Path() + "/private"; }
    std::string Url(const std::string& share, const std::string& path, const std::string& userInfo = "") const;
    std::string Log() const;

private:
    testkit::TempDir m_dir;
    int m_nPort = 0;
    int m_nPid = 0;
};

// A TCP port that was free a moment ago.
int FreePort();

}  // namespace mediatest
