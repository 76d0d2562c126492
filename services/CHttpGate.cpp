// One gate thread polls the listening socket and every connection that is
// still sending its request line and headers; complete requests go to a fixed
// pool of workers, which hand each connection back after one request.
#include "services/CHttpGate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/BVUtilTime.h"

namespace {

// ReadRequest tests this after each piece, so a buffer of exactly 65,536 bytes still passes and
// the next 16,384 may bring it to 81,920 before reading stops.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kReadPiece = 16 * 1024;
constexpr int kLingerMs = 2000;
constexpr int kAcceptPerPass = 64;
constexpr int kAcceptPauseMs = 100;

const char* const kAnswer503 =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char* const kAnswer408 = "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char* const kAnswer431 =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Set by the post-routing hook when a handler asked to close the connection.
thread_local bool t_bCloseAfter = false;

int64_t NowMs()
{
    // A steady clock keeps deadlines right when the system time is changed; the values mean
    // something only when compared with each other.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A hang-up or error counts as ready, so the caller goes on to its recv or send and learns the
// real outcome there. False means the time ran out or poll itself failed.
bool WaitFd(int fd, short nEvent, int nMs)
{
    pollfd p{fd, nEvent, 0};
    for (;;) {
        int r = poll(&p, 1, nMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0 && (p.revents & (nEvent | POLLHUP | POLLERR)) != 0;
    }
}

// Numeric output only, so no name lookup can block the gate thread. On failure both outputs keep
// their old values; Bind relies on that, because its port then stays -1.
void AddressText(const sockaddr_storage& sa, std::string& strIp, int& nPort)
{
    char host[NI_MAXHOST] = "";
    char serv[NI_MAXSERV] = "";
    socklen_t len = sa.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (getnameinfo((const sockaddr*)&sa, len, host, sizeof(host), serv, sizeof(serv),
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        strIp = host;
        nPort = std::atoi(serv);
    }
}

// Looks only for the blank line that ends the headers, with CRLF or bare LF line ends. The start
// position lets a worker skip bytes the library has already taken: "GET / HTTP/1.1\r\nHost: a\r\n"
// is incomplete until one more "\r\n" arrives.
bool HeadersComplete(const std::string& buf, size_t pos)
{
    return buf.find("\r\n\r\n", pos) != std::string::npos || buf.find("\n\n", pos) != std::string::npos;
}

}  // namespace

// One ConnPtr owns it at a time and moves between m_lstWaiting, m_qJobs, a worker and m_lstBack,
// so its fields need no lock of their own. There is no destructor that closes fd: dropping a Conn
// without Close would leak the descriptor and leave its address counted.
struct CHttpGate::Conn
{
    int fd = -1;
    std::string strPeer;
    int nPeerPort = 0;
    std::string strLocal;
    int nLocalPort = 0;
    std::string buf;        // bytes read and not yet taken by the library
    size_t pos = 0;
    // In NowMs milliseconds; what it limits depends on the state: headers, idle time or draining.
    int64_t nDeadline = 0;
    bool bStarted = false;  // a byte of the pending request has arrived
    bool bDraining = false; // answered and half-closed: input is discarded until the peer closes
    int nRequests = 0;
    bool bCounted = true;   // in the count of its address
    // The worker writes this before Served, and the gate acts on it after taking the connection
    // from m_lstBack.
    enum { kKeep, kLinger, kClose } eAfter = kKeep;
};

namespace {

// The library's view of one connection: the bytes the gate already read come first.
class GateStream : public httplib::Stream
{
public:
    GateStream(CHttpGate::Conn& c, int nReadMs, int nWriteMs) : m_c(c), m_nReadMs(nReadMs), m_nWriteMs(nWriteMs) {}

    bool is_readable() const override { return m_c.pos < m_c.buf.size() || WaitFd(m_c.fd, POLLIN, m_nReadMs); }
    bool is_writable() const override { return WaitFd(m_c.fd, POLLOUT, m_nWriteMs); }

    // May return less than asked: with 100 bytes buffered and a size of 4096 it gives 100 and does
    // not wait for more. Whatever stays in the buffer after a request is the start of the next
    // one, which WorkerLoop and Serve look for.
    ssize_t read(char* ptr, size_t size) override
    {
        // With an empty buffer, a 1-byte read fetches up to 16,384 bytes and returns one of them;
        // later reads are then served from memory. Reads of kReadPiece or more skip the extra copy
        // and go straight to the caller's memory.
        if (m_c.pos >= m_c.buf.size() && size < kReadPiece) {
            // Small reads (the library reads chunk lines byte by byte) go through the buffer.
            char piece[kReadPiece];
            ssize_t got = Recv(piece, sizeof(piece));
            if (got <= 0)
                return got;
            m_c.buf.assign(piece, (size_t)got);
            m_c.pos = 0;
        }
        if (m_c.pos < m_c.buf.size()) {
            size_t n = std::min(size, m_c.buf.size() - m_c.pos);
            std::memcpy(ptr, m_c.buf.data() + m_c.pos, n);
            m_c.pos += n;
            if (m_c.pos == m_c.buf.size()) {
                m_c.buf.clear();
                m_c.pos = 0;
            }
            return (ssize_t)n;
        }
        return Recv(ptr, size);
    }

    // All or nothing for the caller: either the full size or -1. The socket is non-blocking, so a
    // full send buffer shows up as EAGAIN and is waited out; the timeout applies to each such
    // stall, not to the whole write. MSG_NOSIGNAL turns a closed peer into an error instead of
    // SIGPIPE.
    ssize_t write(const char* ptr, size_t size) override
    {
        size_t done = 0;
        while (done < size) {
            ssize_t n = send(m_c.fd, ptr + done, size - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += (size_t)n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!WaitFd(m_c.fd, POLLOUT, m_nWriteMs))
                    return -1;
            } else {
                return -1;
            }
        }
        return (ssize_t)size;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_c.strPeer;
        port = m_c.nPeerPort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_c.strLocal;
        port = m_c.nLocalPort;
    }
    socket_t socket() const override { return m_c.fd; }

private:
    // Tries recv first and polls only when nothing is there, which saves a system call when data
    // is ready. 0 means the peer closed, -1 an error or a wait longer than the read timeout.
    ssize_t Recv(char* ptr, size_t size)
    {
        for (;;) {
            ssize_t n = recv(m_c.fd, ptr, size, 0);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFd(m_c.fd, POLLIN, m_nReadMs))
                continue;
            return -1;
        }
    }

    CHttpGate::Conn& m_c;
    int m_nReadMs;
    int m_nWriteMs;
};

}  // namespace

CHttpGate::CHttpGate()
{
    // Both ends must be non-blocking: Wake may not stall on a full pipe, and the drain loop in
    // Serve ends only when read fails on an empty one. Without the pipe Serve refuses to run.
    if (pipe2(m_fdWake, O_NONBLOCK | O_CLOEXEC) != 0)
        m_fdWake[0] = m_fdWake[1] = -1;
    // The hook runs inside process_request on the worker's own thread, so a thread-local flag is
    // enough to carry the wish back to WorkerLoop.
    set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.get_header_value("Connection") == "close")
            t_bCloseAfter = true;
    });
}

CHttpGate::~CHttpGate()
{
    // Stop only signals and does not wait. The thread inside Serve must have been joined before
    // destruction, since it uses the descriptors and members released here.
    Stop();
    if (m_fdListen >= 0)
        close(m_fdListen);
    for (int fd : m_fdWake)
        if (fd >= 0)
            close(fd);
}

void CHttpGate::SetLimits(const Limits& limits)
{
    // Gate and workers read the limits without a lock, so set them before Serve starts.
    m_limits = limits;
}

int CHttpGate::Bind(const std::string& strAddr, int nPort)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Only numeric addresses are taken; a host name fails here without a lookup. An empty address
    // becomes a null host, which with AI_PASSIVE means the wildcard address.
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo* res = nullptr;
    if (getaddrinfo(strAddr.empty() ? nullptr : strAddr.c_str(), std::to_string(nPort).c_str(), &hints, &res) != 0)
        return -1;
    int fd = -1;
    // The first result that can be both bound and listened on wins; a failed one is closed and
    // reset to -1 so that the loop goes on.
    for (addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        // Address reuse only: no SO_REUSEPORT, so a second server cannot share the port.
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd < 0)
        return -1;
    // The port is read back from the socket because port 0 lets the system pick one, and the
    // caller needs the real number.
    sockaddr_storage sa{};
    socklen_t len = sizeof(sa);
    int port = -1;
    std::string ip;
    if (getsockname(fd, (sockaddr*)&sa, &len) == 0)
        AddressText(sa, ip, port);
    if (port <= 0) {
        close(fd);
        return -1;
    }
    // An earlier listener is given up only now that the new one works; a failed Bind leaves it in
    // place.
    if (m_fdListen >= 0)
        close(m_fdListen);
    m_fdListen = fd;
    // The library's content providers take an invalid listening socket for a stop.
    svr_sock_ = fd;
    return port;
}

int CHttpGate::ConnectionsOf(const std::string& strAddr) const
{
    std::lock_guard<std::mutex> lk(m_mtx);
    // The key is the numeric text written by AddressText. An address without an entry has no
    // counted connections, as Uncount erases entries at zero.
    auto it = m_mapPerAddr.find(strAddr);
    return it == m_mapPerAddr.end() ? 0 : it->second;
}

void CHttpGate::Wake()
{
    // The byte's value does not matter, only that the pipe becomes readable. If the pipe is full
    // the write fails, but nothing is lost: the unread bytes already make poll return.
    if (m_fdWake[1] >= 0) {
        char b = 1;
        ssize_t n = write(m_fdWake[1], &b, 1);
        (void)n;
    }
}

void CHttpGate::Stop()
{
    svr_sock_ = INVALID_SOCKET;
    {
        // Set under the lock, so no worker misses the wake between its check and
        // its wait; connections on a worker are cut, so a long transfer cannot hold the stop.
        std::lock_guard<std::mutex> lk(m_mtx);
        // Nothing sets this back to false, so a stopped gate cannot serve again.
        m_bStop = true;
        // shutdown, not close: the descriptor still belongs to the connection's owner, whose
        // blocked read or write now ends and who closes it later.
        for (Conn* c : m_setBusy)
            shutdown(c->fd, SHUT_RDWR);
    }
    m_cvJobs.notify_all();
    Wake();
}

// Takes ownership and ends the connection. The answer is a single attempt that never blocks. Call
// it without holding m_mtx, which Uncount locks, and only once the connection has left m_setBusy.
void CHttpGate::Close(ConnPtr c, const char* szAnswer)
{
    if (szAnswer)
        send(c->fd, szAnswer, std::strlen(szAnswer), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(c->fd);
    Uncount(c.get());
}

// May run twice for one connection: a worker uncounts before the linger and Close calls it again,
// so bCounted keeps the second call from taking away another connection's place. Erasing at zero
// stops the map from growing with every address ever seen.
void CHttpGate::Uncount(Conn* c)
{
    if (!c->bCounted)
        return;
    c->bCounted = false;
    std::lock_guard<std::mutex> lk(m_mtx);
    auto it = m_mapPerAddr.find(c->strPeer);
    if (it != m_mapPerAddr.end() && --it->second <= 0)
        m_mapPerAddr.erase(it);
}

void CHttpGate::Dispatch(ConnPtr c)
{
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        // Inserted already while queued, so Stop also cuts connections no worker has picked up
        // yet. This must come before the move, after which c is null.
        m_setBusy.insert(c.get());
        m_qJobs.push_back(std::move(c));
    }
    m_cvJobs.notify_one();
}

// Takes at most kAcceptPerPass attempts, so a burst of newcomers cannot keep the waiting
// connections from their turn. An empty backlog ends it with true; false comes only when
// descriptors ran out and no waiting connection could be given up.
bool CHttpGate::Accept(int64_t nNow)
{
    for (int i = 0; i < kAcceptPerPass; ++i) {
        sockaddr_storage sa{};
        socklen_t len = sizeof(sa);
        int fd = accept4(m_fdListen, (sockaddr*)&sa, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EMFILE || errno == ENFILE) && !m_lstWaiting.empty()) {
                // Out of descriptors: the longest waiting connection makes room.
                Close(std::move(m_lstWaiting.front()), kAnswer503);
                m_lstWaiting.erase(m_lstWaiting.begin());
                continue;
            }
            return errno != EMFILE && errno != ENFILE;
        }
        ConnPtr c(new Conn);
        c->fd = fd;
        AddressText(sa, c->strPeer, c->nPeerPort);
        sockaddr_storage local{};
        len = sizeof(local);
        if (getsockname(fd, (sockaddr*)&local, &len) == 0)
            AddressText(local, c->strLocal, c->nLocalPort);
        bool bRefuse = false;
        {
            // Check and increment share one lock, because workers lower the count at the same
            // time. With a limit of 16, the sixteenth connection sees 15 and is counted; the
            // seventeenth sees 16 and is refused.
            std::lock_guard<std::mutex> lk(m_mtx);
            int& n = m_mapPerAddr[c->strPeer];
            if (n >= m_limits.nPerAddress)
                bRefuse = true;
            else
                ++n;
        }
        if (bRefuse) {
            // Closed by hand and not through Close: this connection was never counted, and Uncount
            // would lower the number for the address's other connections.
            send(fd, kAnswer503, std::strlen(kAnswer503), MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            continue;
        }
        // One goes for each one that comes, so at 512 waiting an accept does not lengthen the
        // list. The front is the one that has waited longest, since entries are appended and Serve
        // keeps their order.
        if ((int)m_lstWaiting.size() >= m_limits.nMaxWaiting && !m_lstWaiting.empty()) {
            Close(std::move(m_lstWaiting.front()), kAnswer408);
            m_lstWaiting.erase(m_lstWaiting.begin());
        }
        if (m_bNoDelay) {
            int yes = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
        }
        // Runs from the accept until the first byte arrives; ReadRequest then starts it afresh.
        c->nDeadline = nNow + m_limits.nHeaderMs;
        // The request often came with the connection: no poll round for it then.
        if (ReadRequest(c, nNow))
            m_lstWaiting.push_back(std::move(c));
    }
    return true;
}

// Reads until the socket is empty, the peer is gone or the buffer passes its limit. After false, c
// has been moved from and must not be touched.
bool CHttpGate::ReadRequest(ConnPtr& c, int64_t nNow)
{
    char piece[kReadPiece];
    bool bGone = false;
    for (;;) {
        ssize_t n = recv(c->fd, piece, sizeof(piece), 0);
        if (n > 0) {
            c->buf.append(piece, (size_t)n);
            // Only the first byte of a request moves the deadline: arriving at 3000 with nHeaderMs
            // 10000, it gives 13000, and later bytes do not extend it. A client that sends a byte
            // now and then therefore still runs out of time.
            if (!c->bStarted) {
                c->bStarted = true;
                c->nDeadline = nNow + m_limits.nHeaderMs;
            }
            if (c->buf.size() > kMaxHeaderBytes)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        bGone = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    // Tested before bGone, so a peer that sends a whole request and then closes its sending side
    // still gets its answer.
    if (HeadersComplete(c->buf, 0)) {
        Dispatch(std::move(c));
        return false;
    }
    // A peer that is gone gets no answer; one that is still there but sent too much without
    // finishing its headers is told 431.
    if (bGone || c->buf.size() > kMaxHeaderBytes) {
        Close(std::move(c), bGone ? nullptr : kAnswer431);
        return false;
    }
    return true;
}

// Leaves the busy set and enters m_lstBack under one lock. The erase comes first because the move
// empties c.
void CHttpGate::Served(ConnPtr c)
{
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_setBusy.erase(c.get());
        m_lstBack.push_back(std::move(c));
    }
    // Without the wake, the gate could sit in poll for up to a second before it sees the
    // connection.
    Wake();
}

void CHttpGate::WorkerLoop()
{
    // Read once when the thread starts, so timeouts must be set before Serve. 5 s and 500,000 us
    // make 5500 ms.
    int readMs = (int)(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
    int writeMs = (int)(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
    for (;;) {
        ConnPtr c;
        {
            std::unique_lock<std::mutex> lk(m_mtx);
            // The stop flag is tested before the queue, so jobs still queued at a stop are not
            // served; Serve closes them after the join.
            m_cvJobs.wait(lk, [this] { return !m_qJobs.empty() || m_bStop; });
            if (m_bStop)
                return;  // the gate closes what is left
            c = std::move(m_qJobs.front());
            m_qJobs.pop_front();
        }
        GateStream stream(*c, readMs, writeMs);
        bool ok, bLast, bClosed;
        do {
            // With nMaxRequests 100 and 99 already served, this is the last one. The library gets
            // the flag with the request, so its answer can announce the close.
            bLast = c->nRequests + 1 >= m_limits.nMaxRequests;
            bClosed = false;
            // Reset for each request, as the flag belongs to the thread and would otherwise carry
            // over from the one before.
            t_bCloseAfter = false;
            ok = process_request(stream, bLast, bClosed, nullptr);
            ++c->nRequests;
            // A pipelined request that is already here needs no trip through the gate.
        } while (ok && !bLast && !bClosed && !t_bCloseAfter && !m_bStop && HeadersComplete(c->buf, c->pos));
        if (!ok) {
            {
                // Out of the busy set before the descriptor is closed: the system may give its
                // number to a new connection at once, and a Stop in between would cut that one.
                std::lock_guard<std::mutex> lk(m_mtx);
                m_setBusy.erase(c.get());
            }
            Close(std::move(c), nullptr);
            continue;
        }
        if (bLast || bClosed || t_bCloseAfter) {
            // The answer is out: stop sending at once; the gate reads what the
            // peer still sends until it closes, so the answer is not lost to a reset.
            shutdown(c->fd, SHUT_WR);
            c->eAfter = Conn::kLinger;
            // Only its short linger is left: the address may open the next one.
            Uncount(c.get());
        } else {
            // The buffer may hold the first part of another request; the gate goes on collecting
            // from there.
            c->eAfter = Conn::kKeep;
        }
        Served(std::move(c));
    }
}

bool CHttpGate::Serve()
{
    if (m_bStop || m_fdListen < 0 || m_fdWake[0] < 0)
        return false;
    int nWorkers = m_limits.nWorkers;
    // With 16 hardware threads this gives 15 workers; with 4, or when the number is unknown, it
    // gives 8.
    if (nWorkers <= 0)
        nWorkers = (int)std::max(8u, std::thread::hardware_concurrency() > 0 ? std::thread::hardware_concurrency() - 1 : 0);
    for (int i = 0; i < nWorkers; ++i)
        m_lstWorkers.emplace_back([this] {
            SetThreadName("bvHttpWork");
            WorkerLoop();
        });
    m_bServing = true;
    int64_t nAcceptPause = 0;
    std::vector<pollfd> fds;
    while (!m_bStop) {
        int64_t now = NowMs();
        std::vector<ConnPtr> back;
        {
            // The lock is held only for the swap, since Close and Dispatch below take the same
            // mutex.
            std::lock_guard<std::mutex> lk(m_mtx);
            back.swap(m_lstBack);
        }
        for (ConnPtr& c : back) {
            if (c->eAfter == Conn::kClose) {
                Close(std::move(c), nullptr);
                continue;
            }
            if (c->eAfter == Conn::kLinger) {
                c->bDraining = true;
                c->buf.clear();
                c->pos = 0;
                // From here on only this deadline or the peer's own close ends the connection;
                // received bytes do not extend it.
                c->nDeadline = now + kLingerMs;
                m_lstWaiting.push_back(std::move(c));
                continue;
            }
            if (c->pos > 0) {
                // Drops what the library has taken, so that the buffer starts with the next
                // request.
                c->buf.erase(0, c->pos);
                c->pos = 0;
            }
            // Bytes already in the buffer raise no poll event, so a complete request must be sent
            // on here or it would wait for more input.
            if (HeadersComplete(c->buf, 0)) {
                Dispatch(std::move(c));
                continue;
            }
            // A partly received request gets the header time, an empty connection the shorter idle
            // time: 10,000 against 5000 ms by default.
            c->bStarted = !c->buf.empty();
            c->nDeadline = now + (c->bStarted ? m_limits.nHeaderMs : m_limits.nIdleMs);
            m_lstWaiting.push_back(std::move(c));
        }

        fds.clear();
        // Slot 0 is the wake pipe, slot 1 the listener, and slot i + 2 belongs to m_lstWaiting[i].
        // The list must not change until the results are read, which is why Accept comes last.
        fds.push_back({m_fdWake[0], POLLIN, 0});
        bool bListen = now >= nAcceptPause;
        // poll skips a negative descriptor, so the slot stays but is silent during a pause. Left
        // active, a pending connection would end each poll at once and spin the loop.
        fds.push_back({bListen ? m_fdListen : -1, POLLIN, 0});
        int64_t next = now + 1000;
        for (const ConnPtr& c : m_lstWaiting) {
            fds.push_back({c->fd, POLLIN, 0});
            next = std::min(next, c->nDeadline);
        }
        if (!bListen)
            next = std::min(next, nAcceptPause);
        // Sleeps until the nearest deadline, at most a second: with now at 5000 and a deadline at
        // 5300 it waits 300 ms, and with one already past it does not wait.
        int r = poll(fds.data(), fds.size(), (int)std::max<int64_t>(0, next - now));
        // After an interrupted poll all revents are still 0, so the pass goes on and only handles
        // deadlines.
        if (r < 0 && errno != EINTR)
            break;
        now = NowMs();
        if (fds[0].revents) {
            char drain[64];
            // Emptied before the next pass takes m_lstBack. A connection handed back later writes
            // a new byte, so no return goes unnoticed.
            while (read(m_fdWake[0], drain, sizeof(drain)) > 0) {
            }
        }
        if (m_bStop)
            break;

        std::vector<ConnPtr> keep;
        keep.reserve(m_lstWaiting.size());
        for (size_t i = 0; i < m_lstWaiting.size(); ++i) {
            ConnPtr& c = m_lstWaiting[i];
            short ev = fds[i + 2].revents;
            if (ev != 0) {
                if (c->bDraining) {
                    // A bounded amount per pass, so a fast sender cannot hold the gate.
                    char sink[kReadPiece];
                    // Starts at 1 to enter the loop. At most 16 × 16,384 = 262,144 bytes are
                    // discarded per pass; the rest waits for the next poll.
                    ssize_t n = 1;
                    for (int k = 0; k < 16 && n > 0; ++k)
                        n = recv(c->fd, sink, sizeof(sink), 0);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                        Close(std::move(c), nullptr);
                        continue;
                    }
                } else if (!ReadRequest(c, now)) {
                    continue;  // on a worker, or closed
                }
            }
            // Also tested after fresh bytes were read, so data that leaves the headers incomplete
            // does not save a connection past its time.
            if (now >= c->nDeadline) {
                // Idle keep-alive connections end quietly; a request that stalled is told so.
                const char* answer = c->bStarted && !c->bDraining ? kAnswer408 : nullptr;
                Close(std::move(c), answer);
                continue;
            }
            keep.push_back(std::move(c));
        }
        m_lstWaiting.swap(keep);

        if (bListen && (fds[1].revents & POLLIN)) {
            if (!Accept(now))
                nAcceptPause = now + kAcceptPauseMs;
        }
        m_nWaiting = (int)m_lstWaiting.size();
    }

    m_bServing = false;
    {
        // Under the lock, so no worker misses the wake between its check and its wait.
        std::lock_guard<std::mutex> lk(m_mtx);
        // The loop can also end through a poll error, without any Stop, and the workers still have
        // to be released.
        m_bStop = true;
    }
    m_cvJobs.notify_all();
    // Once the workers are gone, no other thread owns a connection, and everything left is in one
    // of the three lists collected below.
    for (std::thread& t : m_lstWorkers)
        if (t.joinable())
            t.join();
    m_lstWorkers.clear();
    std::vector<ConnPtr> rest;
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        for (ConnPtr& c : m_qJobs)
            rest.push_back(std::move(c));
        for (ConnPtr& c : m_lstBack)
            rest.push_back(std::move(c));
        m_qJobs.clear();
        m_lstBack.clear();
        // Cleared before the descriptors are closed, so a late Stop cannot shut down a number that
        // is already in use again.
        m_setBusy.clear();
    }
    for (ConnPtr& c : m_lstWaiting)
        rest.push_back(std::move(c));
    m_lstWaiting.clear();
    m_nWaiting = 0;
    // Outside the lock, since Uncount takes it.
    for (ConnPtr& c : rest)
        Close(std::move(c), nullptr);
    svr_sock_ = INVALID_SOCKET;
    close(m_fdListen);
    // Keeps the destructor from closing the same number a second time.
    m_fdListen = -1;
    return true;
}

// Stop has to come first, or the join would wait for a Serve that never ends. It must not run on
// thListen itself. A null gate skips the stop and only joins.
void StopListenThread(CHttpGate* pGate, std::thread& thListen)
{
    if (pGate)
        pGate->Stop();
    if (thListen.joinable())
        thListen.join();
}
