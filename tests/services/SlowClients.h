// Raw TCP clients for the servers' connection limits: connections from a
// chosen loopback address (127.0.0.2 and up stand for other machines) that
// send part of a request and then hold still.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace slowcli {

// A connected socket from address strFrom to strTo:nPort, or -1.
inline int ConnectFrom(const std::string& strFrom, int nPort, const std::string& strTo = "127.0.0.1")
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, strFrom.c_str(), &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)nPort);
    inet_pton(AF_INET, strTo.c_str(), &to.sin_addr);
    // A read never waits forever, so a test that goes wrong still ends.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (bind(fd, (sockaddr*)&local, sizeof(local)) != 0 || connect(fd, (sockaddr*)&to, sizeof(to)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool SendAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

// Everything the peer sends until it closes (or 10 s pass without a byte).
inline std::string ReadToEnd(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), 0)) > 0)
        out.append(buf, (size_t)n);
    return out;
}

// Sends text from strFrom and answers all that comes back before the close.
inline std::string Exchange(const std::string& strFrom, int nPort, const std::string& text)
{
    int fd = ConnectFrom(strFrom, nPort);
    if (fd < 0)
        return "<no connection>";
    SendAll(fd, text);
    std::string out = ReadToEnd(fd);
    close(fd);
    return out;
}

// n connections, each from its own loopback address (127.0.0.2 and up, the
// k-th from nFirst on), each having sent only the start of a request.
class SlowSet
{
public:
    ~SlowSet()
    {
        for (int fd : m_lstFd)
            close(fd);
    }
    int Open(int n, int nPort, int nFirst = 0, const std::string& strStart = "GET / HTTP/1.1\r\nHost: x\r\n")
    {
        for (int i = 0; i < n; ++i) {
            int k = nFirst + i;
            std::string from = "127.0." + std::to_string(k / 250) + "." + std::to_string(2 + k % 250);
            int fd = ConnectFrom(from, nPort);
            if (fd < 0)
                continue;
            if (!strStart.empty())
                SendAll(fd, strStart);
            m_lstFd.push_back(fd);
        }
        return (int)m_lstFd.size();
    }

private:
    std::vector<int> m_lstFd;
};

}  // namespace slowcli
