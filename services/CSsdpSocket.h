// UDP socket joined to the SSDP multicast group 239.255.255.250:1900.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <string>

constexpr const char* kSsdpGroup = "239.255.255.250";
constexpr int kSsdpPort = 1900;

class CSsdpSocket
{
public:
    CSsdpSocket();
    virtual ~CSsdpSocket();

    CSsdpSocket(const CSsdpSocket&) = delete;
    CSsdpSocket& operator=(const CSsdpSocket&) = delete;

    // Creates, configures and joins the socket; true when the group was joined.
    virtual bool Open();
    virtual void Close();
    // One datagram to the group; false when not open or nothing was sent.
    virtual bool Send(const std::string& strText);
    // One datagram to a dotted IPv4 address and port.
    virtual bool SendTo(const std::string& strText, const std::string& strAddr, int nPort);
    // Waits up to nTimeoutMs for one datagram. Empty when nothing came or it was
    // our own; otherwise the bytes + "\r\nFrom: " + the sender's address.
    virtual std::string Recv(int nTimeoutMs);
    virtual int GetSocket() const { return m_nSocket.load(); }

    bool IsOpen() const { return m_nOpen.load() != 0; }
    const std::string& GetLocalAddress() const { return m_strLocalIp; }

private:
    void Upload(const char* szAction, const char* szText);
    bool SendToAddr(const std::string& strText, const sockaddr_in& addr);

    std::atomic<int> m_nSocket{-1};
    sockaddr_in m_addrGroup{};
    std::atomic<int> m_nOpen{0};
    std::string m_strLocalIp;
};
