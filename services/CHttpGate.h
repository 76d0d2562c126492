// The accept side of the HTTP servers: slow or idle connections must not hold
// the workers. A connection reaches a worker only once its request line and
// headers are complete; it has a deadline for them, and each client address
// may hold only so many connections. The routes are the HTTP library's.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class CHttpGate : private httplib::Server
{
public:
    struct Limits
    {
        int nHeaderMs = 10000;    // request line and headers, from the first byte or the accept
        int nIdleMs = 5000;       // a kept-alive connection waiting for its next request
        int nPerAddress = 16;     // open connections of one client address
        int nMaxWaiting = 512;    // connections waiting for their headers; the oldest goes first
        int nWorkers = 0;         // 0: as many as the library's own pool would have
        int nMaxRequests = 100;   // requests on one connection
    };

    CHttpGate();
    ~CHttpGate() override;

    CHttpGate(const CHttpGate&) = delete;
    CHttpGate& operator=(const CHttpGate&) = delete;

    using httplib::Server::Delete;
    using httplib::Server::Get;
    using httplib::Server::Options;
    using httplib::Server::Patch;
    using httplib::Server::Post;
    using httplib::Server::Put;
    using httplib::Server::set_logger;
    using httplib::Server::set_error_handler;
    using httplib::Server::set_payload_max_length;
    using httplib::Server::set_pre_routing_handler;
    using httplib::Server::set_read_timeout;
    using httplib::Server::set_write_timeout;
    using httplib::Server::HandlerResponse;

    void SetLimits(const Limits& limits);
    void SetNoDelay(bool bOn) { m_bNoDelay = bOn; }

    // Binds and listens (never shared with another listener of the port).
    // Port 0 lets the system choose. Answers the port, or -1.
    int Bind(const std::string& strAddr, int nPort);
    // Accepts and serves on the calling thread until Stop.
    bool Serve();
    // From any thread, also before Serve runs; connections being served are cut.
    void Stop();
    bool IsServing() const { return m_bServing.load(); }

    // For tests: open connections of an address, and those waiting for headers.
    int ConnectionsOf(const std::string& strAddr) const;
    int Waiting() const { return m_nWaiting.load(); }

    struct Conn;

private:
    using ConnPtr = std::unique_ptr<Conn>;

    bool Accept(int64_t nNow);  // false: out of descriptors
    // Reads what has arrived; false when the connection went to a worker or was closed.
    bool ReadRequest(ConnPtr& c, int64_t nNow);
    void Dispatch(ConnPtr c);
    void WorkerLoop();
    void Served(ConnPtr c);
    void Close(ConnPtr c, const char* szAnswer);
    void Uncount(Conn* c);
    void Wake();

    Limits m_limits;
    bool m_bNoDelay = false;
    int m_fdListen = -1;
    int m_fdWake[2] = {-1, -1};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bServing{false};
    std::atomic<int> m_nWaiting{0};

    // Owned by the gate thread: connections waiting for headers or draining.
    std::vector<ConnPtr> m_lstWaiting;

    mutable std::mutex m_mtx;               // everything below
    std::condition_variable m_cvJobs;
    std::deque<ConnPtr> m_qJobs;            // headers complete, for a worker
    std::vector<ConnPtr> m_lstBack;         // served, back to the gate
    std::set<Conn*> m_setBusy;              // on a worker, which owns it (cut by Stop)
    std::map<std::string, int> m_mapPerAddr;
    std::vector<std::thread> m_lstWorkers;
};

// Stops a server run by Serve on its listen thread and joins that thread.
void StopListenThread(CHttpGate* pGate, std::thread& thListen);
