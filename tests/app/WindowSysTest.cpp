// The window system's start against an X server that refuses a connection for
// a moment: every client slot of a private server is taken, and one is given
// back when the first refusal is logged; the start must try again and succeed.
#include "tests/app/HostKit.h"

#include "app/window/IBVWindowSys.h"
#include "foundation/BVLog.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace {

// A client that completed the connection setup: 1, refused: 0, no answer: -1.
int Connect(const std::string& strDisplay, int* pFd)
{
    *pFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (*pFd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "/tmp/.X11-unix/X%s", strDisplay.c_str() + 1);
    // Setup request: little-endian, protocol 11.0, no authorisation.
    const unsigned char aSetup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    unsigned char cStatus = 0xff;
    if (connect(*pFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        write(*pFd, aSetup, sizeof(aSetup)) != ssize_t(sizeof(aSetup)) || read(*pFd, &cStatus, 1) != 1) {
        close(*pFd);
        *pFd = -1;
        return -1;
    }
    if (cStatus != 1) {
        close(*pFd);
        *pFd = -1;
        return 0;
    }
    return 1;
}

// Holds every client slot of the server until Release.
class SlotFiller : public IBVLogView
{
public:
    explicit SlotFiller(const std::string& strDisplay)
    {
        int fd = -1;
        for (int i = 0; i < 1000; ++i) {
            int n = Connect(strDisplay, &fd);
            if (n != 1) {
                m_bFull = n == 0;
                break;
            }
            m_lstFd.push_back(fd);
        }
        SetLogView(this);
    }
    ~SlotFiller()
    {
        SetLogView(nullptr);
        Release();
    }
    bool Full() const { return m_bFull; }
    int Refusals()
    {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_nRefusals;
    }

    // The window system's refusal line gives the slots back.
    int32_t AppendLine(const char* szLine) override
    {
        if (std::strstr(szLine, "GLFW error") != nullptr) {
            std::lock_guard<std::mutex> lock(m_mt);
            ++m_nRefusals;
            Release();
        }
        return 0;
    }

private:
    void Release()
    {
        for (int fd : m_lstFd)
            close(fd);
        m_lstFd.clear();
    }

    std::mutex m_mt;
    std::vector<int> m_lstFd;
    bool m_bFull = false;
    int m_nRefusals = 0;
};

}  // namespace

TEST(WindowSys, StartTriesAgainWhileTheServerRefusesConnections)
{
    hostkit::PrivateDisplay display(false, {"-maxclients", "64"});
    ASSERT_TRUE(display.Ok());
    std::unique_ptr<IBVWindowSys> pSys(BVNewGlfwWindowSys());
    {
        SlotFiller filler(display.Name());
        ASSERT_TRUE(filler.Full()) << "the server never refused a client";
        ASSERT_TRUE(pSys->Init());
        EXPECT_GE(filler.Refusals(), 1) << "the first connection was not refused";
    }
    void* pWindow = pSys->CreateWindow(320, 240, "retry");
    EXPECT_NE(pWindow, nullptr);
    pSys->Terminate();
}
