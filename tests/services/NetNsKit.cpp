/*
 * Builds a pair of network namespaces with the ip command and gives tests a raw SSDP socket to use
 * inside them. The constructor creates, addresses and raises both ends, then waits for the link;
 * the destructor deletes the namespaces. Code enters a namespace through Run, shell commands
 * through Cmd. A CRawSsdp belongs to the namespace of the thread that constructs it, so it is made
 * inside Run.
 */
#include "tests/services/NetNsKit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>

#include "tests/kit/TestKit.h"

namespace nskit {

namespace {
// Numbers the pairs made in this process so that their names differ.
std::atomic<int> g_nPairs{0};
}

CNetNsPair::CNetNsPair()
{
    if (geteuid() != 0) {
        m_strWhy = "not root";
        return;
    }
    int n = g_nPairs++;
    int pid = int(getpid()) % 100000;
    for (int i = 0; i < 2; ++i) {
        m_strName[i] = "olvtest" + std::to_string(pid) + "_" + std::to_string(n) + (i ? "b" : "a");
        m_strDev[i] = "ov" + std::to_string(pid) + "x" + std::to_string(n % 10) + (i ? "b" : "a");
        m_strAddr[i] = "10.214." + std::to_string(n % 250) + "." + std::to_string(i + 1);
    }
    // Joined with && so that the first failing step fails the whole command. Each veth end is
    // created directly in its namespace and never appears in the host's.
    std::string s = "ip netns add " + m_strName[0] + " && ip netns add " + m_strName[1] + " && ip link add " +
                    m_strDev[0] + " netns " + m_strName[0] + " type veth peer name " + m_strDev[1] + " netns " +
                    m_strName[1];
    for (int i = 0; i < 2; ++i) {
        std::string ns = " -n " + m_strName[i] + " ";
        // The default route also covers multicast, which the group join in CRawSsdp relies on
        // because it names no interface.
        s += " && ip" + ns + "addr add " + m_strAddr[i] + "/24 dev " + m_strDev[i] + " && ip" + ns +
             "link set lo up && ip" + ns + "link set " + m_strDev[i] + " up && ip" + ns + "route add default dev " +
             m_strDev[i];
    }
    if (testkit::Run(s + " 2>/dev/null") != 0) {
        m_strWhy = "ip netns failed";
        // Separated by a semicolon so the second delete runs even if the first fails.
        testkit::Run("ip netns del " + m_strName[0] + " 2>/dev/null; ip netns del " + m_strName[1] + " 2>/dev/null");
        return;
    }
    // The veth pair needs a moment before the first datagram passes.
    m_bOk = WaitFor([this] {
        // Either a ping reply or carrier on side 0's device is enough.
        return testkit::Run(Cmd(0, "ping -c1 -W1 " + m_strAddr[1] + " >/dev/null 2>&1")) == 0 ||
               testkit::Run(Cmd(0, "ip link show " + m_strDev[0] + " | grep -q LOWER_UP")) == 0;
    }, 5000);
    if (!m_bOk)
        m_strWhy = "veth pair did not come up";
}

CNetNsPair::~CNetNsPair()
{
    // Names are empty only when the constructor stopped at the root check. After a failed setup
    // they are set, and deleting again merely fails quietly.
    if (m_strName[0].empty())
        return;
    testkit::Run("ip netns del " + m_strName[0] + " 2>/dev/null; ip netns del " + m_strName[1] + " 2>/dev/null");
}

void CNetNsPair::Run(int i, const std::function<void()>& fn) const
{
    std::string path = "/run/netns/" + m_strName[i];
    // setns changes only the calling thread, so a short-lived thread keeps the test's own thread
    // in its namespace. The join also keeps the captured references valid.
    std::thread t([&] {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        bool in = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            close(fd);
        if (in)
            fn();
        else
            ADD_FAILURE() << "cannot enter " << path;
    });
    t.join();
}

std::string CNetNsPair::Cmd(int i, const std::string& cmd) const
{
    // Only the first command of a pipeline gets the prefix; in "a | b", b runs outside the
    // namespace.
    return "ip netns exec " + m_strName[i] + " " + cmd;
}

CRawSsdp::CRawSsdp()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    // Lets this socket share port 1900 with other sockets that set the same option.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Makes the kernel attach each datagram's destination address, which Recv reads for pDst.
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1900);
    ip_mreq m{};
    inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)) != 0) {
        close(fd);
        return;
    }
    m_nFd = fd;
}

CRawSsdp::~CRawSsdp()
{
    if (m_nFd >= 0)
        close(m_nFd);
}

std::string CRawSsdp::Recv(int nMs, std::string* pDst, std::string* pFrom)
{
    pollfd p{m_nFd, POLLIN, 0};
    if (m_nFd < 0 || poll(&p, 1, nMs) <= 0)
        return std::string();
    char buf[8192];
    char ctl[256];
    sockaddr_in from{};
    iovec iov{buf, sizeof(buf)};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctl;
    msg.msg_controllen = sizeof(ctl);
    // poll has already done the waiting; MSG_DONTWAIT keeps the call from blocking if the datagram
    // is gone by now. Anything beyond 8192 bytes is cut off.
    ssize_t n = recvmsg(m_nFd, &msg, MSG_DONTWAIT);
    if (n <= 0)
        return std::string();
    char text[INET_ADDRSTRLEN] = {0};
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO && pDst) {
            // ipi_addr is the destination from the packet header, so a caller can tell a multicast
            // from a unicast datagram.
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof(info));
            inet_ntop(AF_INET, &info.ipi_addr, text, sizeof(text));
            *pDst = text;
        }
    if (pFrom) {
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
        *pFrom = text;
    }
    return std::string(buf, size_t(n));
}

bool CRawSsdp::SendTo(const std::string& text, const std::string& addr, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    return sendto(m_nFd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) > 0;
}

}  // namespace nskit
