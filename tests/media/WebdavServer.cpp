/*
 * Runs a private lighttpd as a child process for the WebDAV tests. Start writes a password file
 * and a configuration into the temporary folder, forks, and polls the port until the server
 * accepts a connection or the child dies. The child's pid is the state that ties Start to the
 * destructor: while it is above zero there is a process to stop and reap. Url is useful only after
 * Start has picked the port.
 */
#include "tests/media/WebdavServer.h"

#include "tests/media/SambaServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace mediatest {

namespace {
// Tells whether something listens on the loopback port, by making one connection and closing it at
// once.
bool Accepts(int nPort)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(nPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bOk = connect(fd, (sockaddr*)&a, sizeof(a)) == 0;
    close(fd);
    return bOk;
}
}  // namespace

WebdavServer::WebdavServer() = default;

// The server is stopped in this body, before m_dir is destroyed, so it no longer uses the folder
// by then. SIGTERM gets about 3 s (300 waits of 10 ms).
WebdavServer::~WebdavServer()
{
    if (m_nPid > 0) {
        kill(m_nPid, SIGTERM);
        for (int i = 0; i < 300 && waitpid(m_nPid, nullptr, WNOHANG) != m_nPid; ++i)
            usleep(10000);
        // Once waitpid has reaped the child its pid is gone and this probe fails. It succeeds only
        // for a child that outlived the wait, which is then killed and reaped with a blocking
        // wait.
        if (kill(m_nPid, 0) == 0) {
            kill(m_nPid, SIGKILL);
            waitpid(m_nPid, nullptr, 0);
        }
    }
}

std::string WebdavServer::Url(const std::string& strPath, const std::string& strUserInfo) const
{
    return "http://" + (strUserInfo.empty() ? "" : strUserInfo + "@") + "127.0.0.1:" + std::to_string(m_nPort) +
           strPath;
}

bool WebdavServer::Start()
{
    const std::string d = m_dir.Path();
    std::filesystem::create_directories(Root());
    m_nPort = FreePort();
    testkit::WriteFile(d + "/users", "dav:davpw\n");
    std::string strConf = "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_webdav\")\n"
                          "server.document-root = \"" + Root() + "\"\n"
                          "server.bind = \"127.0.0.1\"\nserver.port = " + std::to_string(m_nPort) + "\n"
                          "server.errorlog = \"" + d + "/error.log\"\n"
                          "webdav.activate = \"enable\"\nwebdav.is-readonly = \"disable\"\n"
                          "webdav.sqlite-db-name = \"" + d + "/lock.db\"\n"
                          "auth.backend = \"plain\"\nauth.backend.plain.userfile = \"" + d + "/users\"\n"
                          "auth.require = (\"/\" => (\"method\" => \"basic\", \"realm\" => \"dav\", "
                          "\"require\" => \"valid-user\"))\n";
    testkit::WriteFile(d + "/lighttpd.conf", strConf);
    pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own keeps signals sent to the test's group, such as Ctrl-C, from
        // reaching the server directly.
        setpgid(0, 0);
        freopen("/dev/null", "r", stdin);
        freopen((d + "/lighttpd.out").c_str(), "w", stdout);
        freopen((d + "/lighttpd.out").c_str(), "a", stderr);
        // With -D lighttpd stays in the foreground, so the forked pid remains the server itself
        // and the later kill and waitpid reach it.
        execl("/usr/sbin/lighttpd", "lighttpd", "-D", "-f", (d + "/lighttpd.conf").c_str(), (char*)nullptr);
        // Reached only if execl failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    if (pid < 0)
        return false;
    m_nPid = pid;
    // Up to 500 tries 10 ms apart, about 5 s. On a timeout m_nPid stays set, so the destructor
    // still stops the child.
    for (int i = 0; i < 500; ++i) {
        if (Accepts(m_nPort))
            return true;
        if (waitpid(m_nPid, nullptr, WNOHANG) == m_nPid) {
            // The child has exited and been reaped here, so the pid is cleared to keep the
            // destructor from signalling a number the system may reuse.
            m_nPid = 0;
            return false;
        }
        usleep(10000);
    }
    return false;
}

}  // namespace mediatest
