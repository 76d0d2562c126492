// Two network namespaces joined by a veth pair, made and removed by a test,
// so SSDP multicast travels between two "machines" and never reaches a real LAN.
#pragma once

#include "tests/kit/TestKit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace nskit {

class CNetNsPair
{
public:
    CNetNsPair();
    ~CNetNsPair();
    CNetNsPair(const CNetNsPair&) = delete;
    CNetNsPair& operator=(const CNetNsPair&) = delete;

    bool Ok() const { return m_bOk; }
    const std::string& Why() const { return m_strWhy; }
    // i is 0 or 1.
    const std::string& Name(int i) const { return m_strName[i]; }
    const std::string& Dev(int i) const { return m_strDev[i]; }
    const std::string& Addr(int i) const { return m_strAddr[i]; }
    // Runs fn on a thread that has entered namespace i; threads it starts stay there.
    void Run(int i, const std::function<void()>& fn) const;
    // A shell command prefixed to run inside namespace i.
    std::string Cmd(int i, const std::string& cmd) const;

private:
    bool m_bOk = false;
    std::string m_strWhy;
    std::string m_strName[2], m_strDev[2], m_strAddr[2];
};

// A plain UDP socket in the SSDP group that records raw datagrams.
class CRawSsdp
{
public:
    CRawSsdp();  // call inside a namespace
    ~CRawSsdp();
    bool Ok() const { return m_nFd >= 0; }
    // One datagram within nMs, empty when none; pDst gets its destination address.
    std::string Recv(int nMs, std::string* pDst = nullptr, std::string* pFrom = nullptr);
    bool SendTo(const std::string& text, const std::string& addr, int port);

private:
    int m_nFd = -1;
};

using testkit::WaitFor;

}  // namespace nskit

#define REQUIRE_NETNS(pair)                                     \
    do {                                                        \
        if (!(pair).Ok())                                       \
            GTEST_SKIP() << "network namespaces: " << (pair).Why(); \
    } while (0)
