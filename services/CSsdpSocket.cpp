/*
 * Opens one UDP socket on the SSDP port, joins it to the multicast group and moves single
 * datagrams through it. Open works on a local descriptor and stores it in m_nSocket, then sets
 * m_nOpen, after the required steps have passed; sending and receiving check both before they
 * touch the network. The local address taken at construction filters received datagrams and labels
 * uploaded errors.
 */
#include "services/CSsdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "foundation/BVLog.h"
#include "foundation/BVUtilText.h"

namespace {
constexpr int kRecvBufSize = 8192;
constexpr unsigned char kMulticastTtl = 4;
}  // namespace

CSsdpSocket::CSsdpSocket() : m_strLocalIp(GetLocalIp()) {}

CSsdpSocket::~CSsdpSocket()
{
    Close();
}

void CSsdpSocket::Upload(const char* szAction, const char* szText)
{
    std::string who = m_strLocalIp + "_olvardebug";
    LogUpload(who.c_str(), szAction, szText);
}

bool CSsdpSocket::Open()
{
    if (IsOpen())
        return true;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        Upload("socket", "It create socket failed!");
        return false;
    }
    int on = 1;
    // Must come before bind: it lets this socket share the port with other sockets that set the
    // option too.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0) {
        close(fd);
        Upload("setsockopt", "It set socket opt failed!");
        return false;
    }
    unsigned char ttl = kMulticastTtl;
    // A failure here is only reported, since multicast still works with the system's default TTL
    // of 1, which stays on the local network.
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) < 0) {
        BVLOGI_AT(nullptr, "CSsdpSocket", "Failed to set IP_MULTICAST_TTL");
        Upload("setsockopt", "It set socket IP_MULTICAST_TTL failed!");
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kSsdpPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) < 0) {
        BVLOGI_AT(nullptr, "CSsdpSocket", "Failed to bind socket");
        Upload("bind", "It bind socket Failed!");
        close(fd);
        return false;
    }
    m_addrGroup = sockaddr_in{};
    m_addrGroup.sin_family = AF_INET;
    m_addrGroup.sin_port = htons(kSsdpPort);
    inet_pton(AF_INET, kSsdpGroup, &m_addrGroup.sin_addr);
    ip_mreq mreq{};
    mreq.imr_multiaddr = m_addrGroup.sin_addr;
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    // Without membership the group's datagrams may not arrive, so failure ends Open. INADDR_ANY
    // leaves the choice of interface to the system.
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) < 0) {
        BVLOGI_AT(nullptr, "CSsdpSocket", "Failed to join multicast group");
        Upload("setsockopt", "It join multicast group Failed!");
        close(fd);
        return false;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    // Failure is tolerated because Recv polls first and passes MSG_DONTWAIT, so its read does not
    // depend on this flag.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        Upload("fcntl", "fcntl failed!");
    m_nSocket = fd;
    m_nOpen = 1;
    return true;
}

void CSsdpSocket::Close()
{
    // The exchange hands the descriptor to one caller, so a repeated Close, such as the
    // destructor's, finds -1 and closes nothing.
    int fd = m_nSocket.exchange(-1);
    if (fd >= 0)
        close(fd);
    m_nOpen = 0;
}

bool CSsdpSocket::SendToAddr(const std::string& strText, const sockaddr_in& addr)
{
    int fd = m_nSocket.load();
    if (!IsOpen() || fd < 0)
        return false;
    ssize_t n = sendto(fd, strText.data(), strText.size(), 0, reinterpret_cast<const sockaddr*>(&addr),
                       sizeof(addr));
    return n > 0;
}

bool CSsdpSocket::Send(const std::string& strText)
{
    if (!IsOpen())
        return false;
    return SendToAddr(strText, m_addrGroup);
}

bool CSsdpSocket::SendTo(const std::string& strText, const std::string& strAddr, int nPort)
{
    // The range check precedes the cast to 16 bits, which would turn 65537 into port 1.
    if (!IsOpen() || nPort <= 0 || nPort > 65535)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(nPort));
    // Parses numeric IPv4 only; a host name fails here, with no lookup.
    if (inet_pton(AF_INET, strAddr.c_str(), &addr.sin_addr) != 1)
        return false;
    return SendToAddr(strText, addr);
}

std::string CSsdpSocket::Recv(int nTimeoutMs)
{
    int fd = m_nSocket.load();
    if (!IsOpen() || fd < 0)
        return std::string();
    // Wait in the kernel instead of spinning on the non-blocking socket.
    pollfd pfd{fd, POLLIN, 0};
    // A negative timeout would make poll wait without limit, so it becomes 0, an immediate check.
    if (poll(&pfd, 1, nTimeoutMs < 0 ? 0 : nTimeoutMs) <= 0 || !(pfd.revents & POLLIN))
        return std::string();
    char buf[kRecvBufSize];
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    // One byte stays free for the terminator, so a longer datagram is cut to 8191 bytes.
    ssize_t n = recvfrom(fd, buf, kRecvBufSize - 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0)
        return std::string();
    buf[n] = 0;
    char addr[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &from.sin_addr, addr, sizeof(addr));
    if (m_strLocalIp == addr)
        return std::string();
    // The text ends at the first zero byte, even when the datagram goes on after it.
    std::string out(buf, strnlen(buf, size_t(n)));
    out += "\r\nFrom: ";
    out += addr;
    return out;
}
