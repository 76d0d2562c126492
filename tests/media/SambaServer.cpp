/*
 * Runs a private smbd out of a temporary folder. The constructor makes the share folders, so a
 * test can fill them before Start, which writes the configuration, sets the password, forks smbd
 * and polls its port. Stop, also called by the destructor, ends the process and a helper it may
 * have left. m_nPid is above zero only while a child is still to be reaped, and Url needs the port
 * that Start picks.
 */
#include "tests/media/SambaServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace mediatest {

// Binds to port 0 so that the kernel picks a port, then reads it back. Nothing holds the port
// after the close, so it should be used soon. Answers 0 on failure.
int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    int port = 0;
    if (bind(fd, (sockaddr*)&a, sizeof(a)) == 0 && getsockname(fd, (sockaddr*)&a, &n) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

static bool PortOpen(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bool ok = connect(fd, (sockaddr*)&a, sizeof(a)) == 0;
    close(fd);
    return ok;
}

SambaServer::SambaServer()
{
    std::filesystem::create_directories(MediaDir());
    std::filesystem::create_directories(PrivateDir());
}

SambaServer::~SambaServer()
{
    Stop();
}

bool SambaServer::Start()
{
    namespace fs = std::filesystem;
    const std::string d = m_dir.Path();
    for (const char* sub : {"media", "private", "priv", "lock", "state", "cache", "pid", "ncalrpc", "log"})
        fs::create_directories(d + "/" + sub);
    fs::permissions(d + "/ncalrpc", fs::perms::owner_all);
    m_nPort = FreePort();
    // All of smbd's working directories lie in the temporary folder, apart from any system Samba.
    // "Bad User" makes guests of unknown names only: a wrong password for root is still refused.
    std::string conf = "[global]\n"
                       "smb ports = " + std::to_string(m_nPort) + "\n"
                       "interfaces = 127.0.0.1\nbind interfaces only = yes\ndisable netbios = yes\n"
                       "server min protocol = SMB2_10\n"
                       "private dir = " + d + "/priv\nlock directory = " + d + "/lock\n"
                       "state directory = " + d + "/state\ncache directory = " + d + "/cache\n"
                       "pid directory = " + d + "/pid\nncalrpc dir = " + d + "/ncalrpc\n"
                       "passdb backend = tdbsam:" + d + "/priv/passdb.tdb\nlog file = " + d + "/log/smbd.log\n"
                       "load printers = no\nprinting = bsd\nprintcap name = /dev/null\ndisable spoolss = yes\n"
                       "map to guest = Bad User\nguest account = root\n"
                       "[media]\npath = " + d + "/media\nguest ok = yes\nread only = yes\n"
                       "[private]\npath = " + d + "/private\nvalid users = root\nguest ok = no\nread only = yes\n";
    testkit::WriteFile(d + "/smb.conf", conf);
    // Needs smb.conf on disk, which names the password database. With -s the password is read
    // twice from stdin, hence two echoes.
    if (testkit::Run("(echo pw; echo pw) | smbpasswd -c '" + d + "/smb.conf' -s -a root >/dev/null 2>&1") != 0)
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        // Its own process group: smbd signals its whole group when it ends.
        setpgid(0, 0);
        std::string out = d + "/smbd.out";
        freopen("/dev/null", "r", stdin);
        freopen(out.c_str(), "w", stdout);
        // Appends to the file that stdout has just truncated; Log reads both streams from it.
        freopen(out.c_str(), "a", stderr);
        // In the foreground smbd stays the forked process, so m_nPid is its own pid.
        execl("/usr/sbin/smbd", "smbd", "--foreground", "--no-process-group", "--debug-stdout", "-l",
              (d + "/log").c_str(), "-s", (d + "/smb.conf").c_str(), (char*)nullptr);
        // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process.
        _exit(127);
    }
    if (pid < 0)
        return false;
    m_nPid = pid;
    for (int i = 0; i < 500; ++i) {  // up to 5 s
        if (PortOpen(m_nPort))
            return true;
        // smbd ended early and is reaped here; the pid is cleared so that Stop does not signal a
        // number that may be reused.
        if (waitpid(m_nPid, nullptr, WNOHANG) == m_nPid) {
            m_nPid = 0;
            return false;
        }
        usleep(10000);
    }
    // On a timeout m_nPid stays set, so Stop still ends the process.
    return false;
}

void SambaServer::Stop()
{
    if (m_nPid > 0) {
        kill(m_nPid, SIGTERM);
        for (int i = 0; i < 300 && waitpid(m_nPid, nullptr, WNOHANG) != m_nPid; ++i)
            usleep(10000);
        // After up to 3 s of waiting, a reaped child makes this call fail; only one still there
        // gets SIGKILL.
        if (kill(m_nPid, 0) == 0) {
            kill(m_nPid, SIGKILL);
            waitpid(m_nPid, nullptr, 0);
        }
        m_nPid = 0;
    }
    // Listing shares starts samba-dcerpcd, which outlives smbd.
    std::string pidText = testkit::ReadFile(m_dir.Path() + "/pid/samba-dcerpcd.pid");
    int nDce = atoi(pidText.c_str());
    // Text without a number gives 0, and kill with pid 0 would signal the test's own process
    // group.
    if (nDce > 0)
        kill(nDce, SIGTERM);
}

// Nothing is percent-encoded: blanks and percent signs go into the URL as they are.
std::string SambaServer::Url(const std::string& share, const std::string& path, const std::string& userInfo) const
{
    std::string u = "smb://";
    if (!userInfo.empty())
        u += userInfo + "@";
    return u + "127.0.0.1:" + std::to_string(m_nPort) + "/" + share + (path.empty() ? "" : "/" + path);
}

std::string SambaServer::Log() const
{
    return testkit::ReadFile(m_dir.Path() + "/smbd.out");
}

}  // namespace mediatest
