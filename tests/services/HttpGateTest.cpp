// The servers' accept layer on 127.0.0.1: header deadlines, the bound per
// client address, keep-alive and pipelining through it, and its stop.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "services/CHttpGate.h"
#include "tests/services/NetNsKit.h"
#include "tests/services/SlowClients.h"

using slowcli::ConnectFrom;
using slowcli::Exchange;
using slowcli::ReadToEnd;
using slowcli::SendAll;

namespace {

// Start must run before anything else in a test, because it creates the gate and fills in the port
// the clients connect to. The gate serves on its own thread while the test body plays the client,
// so the two meet only through sockets, the gate's counters and the atomic m_bStreaming.
class HttpGateTest : public ::testing::Test
{
protected:
    void Start(const CHttpGate::Limits& limits)
    {
        m_gate.reset(new CHttpGate);
        m_gate->SetLimits(limits);
        m_gate->Get("/hi", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("hi " + req.remote_addr, "text/plain");
        });
        // The provider never signals completion, so this body has no end; a transfer stops only
        // when the write fails or the server is stopped.
        m_gate->Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
                static const std::string piece(65536, 'e');
                m_bStreaming = true;
                return sink.write(piece.data(), piece.size());
            });
        });
        // Port 0 lets the kernel pick a free port, which Bind returns.
        m_nPort = m_gate->Bind("127.0.0.1", 0);
        ASSERT_GT(m_nPort, 0);
        m_thServe = std::thread([this] { m_gate->Serve(); });
        ASSERT_TRUE(nskit::WaitFor([this] { return m_gate->IsServing(); }));
    }
    void TearDown() override
    {
        // The serving thread uses m_gate, so it is stopped before the gate is freed. After
        // StopCutsARunningTransfer this is the second such call on the same thread.
        StopListenThread(m_gate.get(), m_thServe);
        m_gate.reset();
    }
    // Connection: close matters here: ReadToEnd returns when the server closes, and would
    // otherwise sit out its 10 s receive timeout on a kept-alive connection.
    std::string Hi(const std::string& from = "127.0.0.1")
    {
        return Exchange(from, m_nPort, "GET /hi HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    }

    std::unique_ptr<CHttpGate> m_gate;
    std::thread m_thServe;
    int m_nPort = 0;
    std::atomic<bool> m_bStreaming{false};
};

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST_F(HttpGateTest, StalledHeadersAreAnswered408AndIdleConnectionsClosed)
{
    CHttpGate::Limits limits;
    limits.nHeaderMs = 300;
    Start(limits);
    int stalled = ConnectFrom("127.0.0.2", m_nPort);
    int idle = ConnectFrom("127.0.0.3", m_nPort);
    ASSERT_GE(stalled, 0);
    ASSERT_GE(idle, 0);
    // The blank line that ends the headers is left out, so this request stays incomplete until the
    // 300 ms deadline.
    SendAll(stalled, "GET /hi HTTP/1.1\r\nHost: x\r\n");
    // Both end once the deadline passes: no worker ever held them.
    EXPECT_TRUE(Has(ReadToEnd(stalled), "HTTP/1.1 408"));
    // A connection that sent nothing gets no 408, just a close without bytes.
    EXPECT_EQ(ReadToEnd(idle), "");
    close(stalled);
    close(idle);
    EXPECT_TRUE(nskit::WaitFor([this] { return m_gate->Waiting() == 0; }));
    EXPECT_TRUE(Has(Hi(), "hi 127.0.0.1"));
}

TEST_F(HttpGateTest, EachAddressHoldsAtMostItsBound)
{
    CHttpGate::Limits limits;
    limits.nPerAddress = 4;
    Start(limits);
    std::vector<int> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(ConnectFrom("127.0.0.9", m_nPort));
    // connect() can succeed before the gate has accepted and counted the connection, so the fifth
    // attempt has to wait for the count to reach 4.
    ASSERT_TRUE(nskit::WaitFor([this] { return m_gate->ConnectionsOf("127.0.0.9") == 4; }));
    // One more from that address is turned away; other addresses are served.
    EXPECT_TRUE(Has(Hi("127.0.0.9"), "HTTP/1.1 503"));
    EXPECT_TRUE(Has(Hi("127.0.0.1"), "hi 127.0.0.1"));
    EXPECT_TRUE(Has(Hi("127.0.0.10"), "hi 127.0.0.10"));
    close(held[0]);
    // The gate notices the close in its own time; once the count is 3, the next request from this
    // address takes the free place.
    ASSERT_TRUE(nskit::WaitFor([this] { return m_gate->ConnectionsOf("127.0.0.9") == 3; }));
    EXPECT_TRUE(Has(Hi("127.0.0.9"), "hi 127.0.0.9"));
    // Starts at 1 because held[0] is already closed, and its descriptor number may have been
    // reused.
    for (size_t i = 1; i < held.size(); ++i)
        close(held[i]);
    EXPECT_TRUE(nskit::WaitFor([this] { return m_gate->ConnectionsOf("127.0.0.9") == 0; }));
}

TEST_F(HttpGateTest, ManySlowConnectionsLeaveTheWorkersFree)
{
    CHttpGate::Limits limits;
    limits.nWorkers = 2;
    Start(limits);
    slowcli::SlowSet slow;
    ASSERT_EQ(slow.Open(200, m_nPort), 200);
    ASSERT_TRUE(nskit::WaitFor([this] { return m_gate->Waiting() >= 200; }));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(Has(Hi(), "hi 127.0.0.1")) << i;
}

TEST_F(HttpGateTest, KeptAliveAndPipelinedRequestsAreAllAnswered)
{
    Start(CHttpGate::Limits());
    int fd = ConnectFrom("127.0.0.1", m_nPort);
    ASSERT_GE(fd, 0);
    // Two requests in one send, then a third later on the same connection.
    SendAll(fd, "GET /hi HTTP/1.1\r\nHost: x\r\n\r\nGET /hi HTTP/1.1\r\nHost: x\r\n\r\n");
    httplib::Client cli("127.0.0.1", m_nPort);
    EXPECT_TRUE(cli.Get("/hi"));  // served meanwhile
    // Connection: close on the third request ends the stream, so ReadToEnd can collect all three
    // replies in one string.
    SendAll(fd, "GET /hi HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string all = ReadToEnd(fd);
    close(fd);
    size_t n = 0;
    // Each body holds the text once, so the number of matches is the number of answered requests.
    for (size_t at = all.find("hi 127.0.0.1"); at != std::string::npos; at = all.find("hi 127.0.0.1", at + 1))
        ++n;
    EXPECT_EQ(n, 3u) << all;

    // The library's client keeps one connection for several requests.
    for (int i = 0; i < 5; ++i) {
        auto res = cli.Get("/hi");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, "hi 127.0.0.1");
    }
}

TEST_F(HttpGateTest, OversizeHeadersAreRefused)
{
    Start(CHttpGate::Limits());
    std::string huge = "GET /hi HTTP/1.1\r\nHost: x\r\n";
    // Lines of 1010 bytes are added to the first 27 until the size reaches 71680: 71 lines, 71737
    // bytes. No blank line follows, so the refusal has to come before the headers are complete.
    while (huge.size() < 70 * 1024)
        huge += "X-Fill: " + std::string(1000, 'f') + "\r\n";
    EXPECT_TRUE(Has(Exchange("127.0.0.1", m_nPort, huge), "HTTP/1.1 431"));
    EXPECT_TRUE(Has(Hi(), "hi 127.0.0.1"));
}

TEST_F(HttpGateTest, StopCutsARunningTransfer)
{
    Start(CHttpGate::Limits());
    int fd = ConnectFrom("127.0.0.1", m_nPort);
    ASSERT_GE(fd, 0);
    SendAll(fd, "GET /endless HTTP/1.1\r\nHost: x\r\n\r\n");
    // Waits until a worker is inside the provider; stopping earlier would not test a transfer in
    // progress.
    ASSERT_TRUE(nskit::WaitFor([this] { return m_bStreaming.load(); }));
    // The client never reads: the worker sits in a blocked write until the stop.
    StopListenThread(m_gate.get(), m_thServe);
    EXPECT_FALSE(m_gate->IsServing());
    close(fd);
    EXPECT_LT(ConnectFrom("127.0.0.1", m_nPort), 0);
}

TEST(HttpGate, StopBeforeServeAndASecondListenerOnThePort)
{
    CHttpGate first;
    int port = first.Bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    CHttpGate second;
    EXPECT_EQ(second.Bind("127.0.0.1", port), -1);
    // Serve runs on the test's own thread here, so it must return false at once after an earlier
    // Stop; if it blocked, the test would hang.
    first.Stop();
    EXPECT_FALSE(first.Serve());
}
