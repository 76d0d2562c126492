// services' platform needs: a cpp-httplib server and an IPv4 multicast UDP socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/kit/TestKit.h"

// Checks two independent platform needs: a GET answered over loopback by the kit's HTTP server,
// then a UDP socket that can bind and join an IPv4 multicast group on the loopback interface.
TEST(ServicesSmoke, HttpServerAndMulticastSocket)
{
    testkit::LoopbackServer srv;
    srv.Http().Get("/description.xml", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<root/>", "text/xml");
    });
    ASSERT_TRUE(srv.Start());
    httplib::Client cli("127.0.0.1", srv.Port());
    auto res = cli.Get("/description.xml");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/xml");

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port; that is enough because only the bind and the join
    // are checked and no datagram is received.
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ip_mreq mreq{};
    mreq.imr_multiaddr.s_addr = inet_addr("239.255.255.250");
    mreq.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)), 0);
    close(fd);
}
