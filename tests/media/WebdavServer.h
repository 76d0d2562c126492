// lighttpd with mod_webdav on 127.0.0.1 at a free port, basic auth
// (user "dav", password "davpw"), serving Root(); started and stopped by a test.
#pragma once

#include "tests/kit/TestKit.h"

#include <string>

namespace mediatest {

class WebdavServer
{
public:
    WebdavServer();
    ~WebdavServer();
    bool Start();
    std::string Root() const { return m_dir.Path() + "/root"; }
    // http://[userinfo@]127.0.0.1:port + path
    std::string Url(const std::string& strPath, const std::string& strUserInfo = "dav:davpw") const;
    std::string Server() const { return "http://127.0.0.1:" + std::to_string(m_nPort); }

private:
    testkit::TempDir m_dir;
    int m_nPort = 0;
    int m_nPid = 0;
};

}  // namespace mediatest
