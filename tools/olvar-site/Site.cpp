/*
 * Runs a local HTTP or HTTPS site that answers database, login, chat and file routes, journals
 * requests and can be told to misbehave. Start opens the database, sets up one of two servers and
 * serves from its own thread; Stop ends held requests first, then the server. Dispatch hands
 * control paths to Control, records other requests, applies a matching fault and then tries the
 * routes in turn. The server's logger passes the final status to SetStatus, which finds the
 * journal entry through the request's address. Journal, faults and pending requests are shared
 * between handler and caller threads under m_mutex.
 */
#include "tools/olvar-site/Site.h"

#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "services/CHttpGate.h"
#include "tools/olvar-site/SiteForm.h"
#include "SiteEmbedded.h"

namespace fs = std::filesystem;

namespace olvar::site {

namespace {

using Json = nlohmann::ordered_json;

// Paths under this prefix are handled before journaling and faults, so a "*" fault cannot lock out
// the request that clears it.
constexpr const char* kControlPrefix = "/_site/";
// Short keep-alive, so Stop does not wait long for idle connections.
constexpr int kKeepAliveSeconds = 2;
constexpr int kKeepAliveRequests = 1000;
// A long local run keeps the newest requests only (the journal file keeps them all).
constexpr size_t kMaxJournal = 100000;
// The journal keeps the start of a body: enough to see what was sent, never a whole upload.
constexpr size_t kJournalBody = 4096;
// Every client of the local site is on this machine: the gate's cap per address
// would count them all as one, so it only bounds what one machine may hold open.
constexpr int kSiteConnections = 256;
constexpr int kSiteHeaderMs = 10000;
// The same 2 s as kKeepAliveSeconds, which is set on the TLS server only; this one goes to the
// gate.
constexpr int kSiteIdleMs = 2000;

// Wall-clock time, which can jump when the clock is set. Use an entry's seq, not its time, to
// order requests.
int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// "/a/b.php" gives "b.php", "/a/" gives an empty string, and a path without a slash comes back
// whole.
std::string LastSegment(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The size test comes first because the unsigned subtraction would wrap for a short string. An
// empty ending matches every string, so JournalCount("") counts the whole journal.
bool EndsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Gives the words FaultFromName accepts, except that None becomes an empty string, so an untouched
// request shows no fault in the journal. Keep both lists in step.
const char* FaultName(FaultKind k)
{
    switch (k) {
    case FaultKind::None: return "";
    case FaultKind::EmptyBody: return "empty";
    case FaultKind::ErrText: return "err";
    case FaultKind::Status500: return "500";
    case FaultKind::Delay: return "delay";
    case FaultKind::Drop: return "drop";
    }
    return "";
}

// An unknown name leaves k as it was and returns false, which Control turns into a refusal.
bool FaultFromName(const std::string& name, FaultKind& k)
{
    static const std::pair<const char*, FaultKind> kNames[] = {
        {"none", FaultKind::None},       {"empty", FaultKind::EmptyBody}, {"err", FaultKind::ErrText},
        {"500", FaultKind::Status500},   {"delay", FaultKind::Delay},     {"drop", FaultKind::Drop},
    };
    for (const auto& [n, kind] : kNames) {
        if (name == n) {
            k = kind;
            return true;
        }
    }
    return false;
}

// A fault's route: "*", a whole path, or a last path segment.
bool RouteMatches(const std::string& route, const std::string& path)
{
    if (route == "*")
        return true;
    if (!route.empty() && route[0] == '/')
        return route == path;
    // A bare name matches in any directory: "dbfind.php" fits "/x/dbfind.php", while "/dbfind.php"
    // would fit only that exact path.
    return LastSegment(path) == route;
}

bool IsLoopback(const std::string& addr)
{
    return addr == "127.0.0.1" || addr == "::1" || addr.rfind("::ffff:127.", 0) == 0 || addr.rfind("127.", 0) == 0;
}

// The socket inode of the TCP connection with these two ports, from the kernel's tables.
std::string ConnectionInode(int localPort, int remotePort)
{
    // Both tables are needed, because an IPv4 client accepted on an IPv6 socket is listed in tcp6.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
            // The inode is the tenth column when split at blanks; the two queue sizes are joined
            // by a colon and count as one. A line with fewer columns is skipped.
            if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode))
                continue;
            // The port is the hexadecimal part after the last colon: "0100007F:1F90" gives 8080.
            auto port = [](const std::string& addr) {
                size_t colon = addr.rfind(':');
                return colon == std::string::npos ? -1 : static_cast<int>(strtol(addr.c_str() + colon + 1, nullptr, 16));
            };
            // A local client's own end is listed too, with the ports swapped, so the order of the
            // two comparisons picks the server's end. Inode 0 marks a connection no longer owned
            // by a descriptor, such as one in TIME_WAIT.
            if (port(local) == localPort && port(remote) == remotePort && inode != "0")
                return inode;
        }
    }
    return std::string();
}

// cpp-httplib does not hand its socket to handlers: find the connection's
// descriptor by its socket inode (no call on any other descriptor) and shut it
// down, so the client sees the connection end unanswered.
bool ShutdownConnection(const httplib::Request& req)
{
    const std::string inode = ConnectionInode(req.local_port, req.remote_port);
    if (inode.empty())
        return false;
    // The links in /proc/self/fd read like "socket:[12345]". The match is shut down and not
    // closed, because the server still owns the descriptor and closes it itself.
    const std::string target = "socket:[" + inode + "]";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code lec;
        // Other threads may close descriptors during the walk; a link that cannot be read gives an
        // empty path, which does not match.
        if (fs::read_symlink(entry.path(), lec).string() != target)
            continue;
        // The handler runs on this connection, so the descriptor cannot be closed meanwhile.
        return shutdown(atoi(entry.path().filename().c_str()), SHUT_RDWR) == 0;
    }
    return false;
}

std::string MimeType(const std::string& path)
{
    static const std::pair<const char*, const char*> kTypes[] = {
        {".json", "application/json"}, {".html", "text/html"},      {".txt", "text/plain"},
        {".svg", "image/svg+xml"},     {".png", "image/png"},       {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},       {".webp", "image/webp"},     {".mp4", "video/mp4"},
        {".mp3", "audio/mpeg"},        {".m3u8", "application/vnd.apple.mpegurl"},
        {".ts", "video/mp2t"},         {".zip", "application/zip"}, {".mid", "audio/midi"},
        {".xml", "text/xml"},          {".css", "text/css"},        {".js", "text/javascript"},
    };
    // The comparison is case-sensitive, so "a.PNG" falls through to the general binary type.
    for (const auto& [ext, type] : kTypes)
        if (EndsWith(path, ext))
            return type;
    return "application/octet-stream";
}

void Refuse(httplib::Response& res, const std::string& why)
{
    res.status = 400;
    res.set_content("ERROR " + why, "text/plain");
}

// Values that the program's log masks (query and form keys, JSON members): the
// journal file is a plain file, and the token request carries the app secret and
// the login code.
std::string Masked(const std::string& text)
{
    // "secret" does not cover "app_secret", nor "token" "access_token": a key must match from its
    // first character, so each form is listed.
    static const char* const kKeys[] = {"secret", "app_secret", "access_token", "token", "code",
                                        "password", "sign", "key"};
    std::string out = text;
    for (const char* key : kKeys) {
        const std::string k = key;
        // key=value in a query or form: up to the next '&'.
        for (size_t at = 0; (at = out.find(k + "=", at)) != std::string::npos; at += k.size() + 1) {
            // The key must open the text or follow '&' or '?': for "code", "a=1&code=2" becomes
            // "a=1&code=***" while "zipcode=2" stays.
            if (at > 0 && out[at - 1] != '&' && out[at - 1] != '?')
                continue;
            size_t from = at + k.size() + 1, to = out.find('&', from);
            out.replace(from, (to == std::string::npos ? out.size() : to) - from, "***");
        }
        // "key": "value" in a JSON body.
        const std::string quoted = "\"" + k + "\"";
        for (size_t at = 0; (at = out.find(quoted, at)) != std::string::npos; at += quoted.size()) {
            // A quoted word is a key only if a colon follows. In {"type":"code"} the word "code"
            // is a value and is left alone.
            size_t colon = out.find_first_not_of(" \t\r\n", at + quoted.size());
            if (colon == std::string::npos || out[colon] != ':')
                continue;
            size_t open = out.find_first_not_of(" \t\r\n", colon + 1);
            if (open == std::string::npos || out[open] != '"')
                continue;
            // A backslash skips two characters, so an escaped quote does not end the value early
            // and leave its rest readable.
            size_t close = open + 1;
            while (close < out.size() && out[close] != '"')
                close += out[close] == '\\' ? 2 : 1;
            // The value may have no closing quote when JournalBody cut the body, and a final
            // backslash steps one past the end. Either way, the rest of the text is masked.
            if (close >= out.size())
                close = out.size();
            out.replace(open + 1, close - open - 1, "***");
        }
    }
    return out;
}

// Masking happens here, on output. The entries in m_journal keep the values as sent, so anything
// that writes them out has to go through this function.
Json EntryJson(const JournalEntry& e)
{
    return Json{{"seq", e.seq},   {"method", e.method}, {"path", e.path},     {"query", Masked(e.query)},
                {"body", Masked(e.body)}, {"time", e.timeMs},   {"status", e.status}, {"fault", e.fault}};
}

std::string JournalBody(const std::string& body)
{
    // The cut counts bytes and can split a UTF-8 character, one reason why the journal is dumped
    // with the replace error handler.
    return body.size() <= kJournalBody ? body : body.substr(0, kJournalBody);
}

}  // namespace

Site::Site() = default;

Site::~Site()
{
    // The serving thread uses this object, and destroying a std::thread that is still joinable
    // would end the program.
    Stop();
}

// Returns the bound port, or 0 with the reason in m_strError. Stopping first lets a running site
// be started again. The journal, the faults and the sequence numbers are not reset, so they carry
// over into the new run.
int Site::Start(const SiteOptions& options)
{
    Stop();
    m_strError.clear();
    if (!m_db.Open(options.db, &m_strError))
        return 0;
    if (!options.seedFile.empty()) {
        std::ifstream in(options.seedFile, std::ios::binary);
        std::string sql((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that could not be opened has its fail bit set but not its end bit. Reading
        // through buffer iterators sets neither, so a good read passes.
        if (!in.good() && !in.eof()) {
            m_strError = "cannot read " + options.seedFile;
            return 0;
        }
        if (!m_db.Exec(sql, &m_strError))
            return 0;
    }
    // Runs after the seed file and only on an empty app_info, so given rows win and a second demo
    // start on the same database adds nothing.
    if (options.demo && m_db.Count("app_info") == 0 && !m_db.Exec(kDemoSeedSql, &m_strError))
        return 0;
    // The Stop at the top has called m_wx.Shutdown(), so this state is restarted before the server
    // can pass it a request.
    m_wx.Restart();
    m_wx.SetDemoDelayMs(options.demo ? kDemoScanMs : 0);

    // TLS needs both files; with one alone the site speaks plain HTTP. Url reads this flag to
    // choose the scheme.
    m_bTls = !options.tlsCert.empty() && !options.tlsKey.empty();
    if (m_bTls) {
        auto ssl = std::make_unique<httplib::SSLServer>(options.tlsCert.c_str(), options.tlsKey.c_str());
        if (!ssl->is_valid()) {
            m_strError = "cannot load the TLS certificate or key";
            return 0;
        }
        m_server = std::move(ssl);
    } else {
        // Only one of m_gate and m_server is set. Later steps, Stop and Running included, go by
        // which pointer is filled.
        m_gate = std::make_unique<CHttpGate>();
        CHttpGate::Limits limits;
        limits.nHeaderMs = kSiteHeaderMs;
        limits.nIdleMs = kSiteIdleMs;
        limits.nPerAddress = kSiteConnections;
        limits.nMaxWaiting = 2 * kSiteConnections;
        limits.nMaxRequests = kKeepAliveRequests;
        m_gate->SetLimits(limits);
    }
    m_strHost = options.host;
    m_strRoot = options.root;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stop left this flag true; unless it is reset, Delay faults would end at once.
        m_bStopping = false;
        if (!options.journalFile.empty()) {
            // Opened for appending, so lines of earlier runs stay.
            m_journalFile = fopen(options.journalFile.c_str(), "a");
            if (m_journalFile == nullptr) {
                m_strError = "cannot open " + options.journalFile;
                return 0;
            }
        }
    }

    auto handler = [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); };
    // Generic, because the gate and the TLS server are set up through the same calls but held in
    // different pointers.
    auto routes = [&](auto& srv) {
        // cpp-httplib sends HEAD requests to the GET handlers, which is why Dispatch can meet HEAD
        // without a route of its own.
        srv.Get(".*", handler);
        srv.Post(".*", handler);
        srv.Put(".*", handler);
        srv.Delete(".*", handler);
        srv.Options(".*", handler);
        srv.Patch(".*", handler);
        srv.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
            SetStatus(req, res.status);
        });
        // A body past the cap is refused before it is read (413).
        srv.set_payload_max_length(options.maxBody);
    };
    if (m_gate) {
        routes(*m_gate);
        m_gate->SetNoDelay(true);
        int port = m_gate->Bind(options.host, options.port);
        if (port <= 0) {
            m_strError = "cannot bind " + options.host + (options.port > 0 ? ":" + std::to_string(options.port) : "");
            m_gate.reset();
            return 0;
        }
        m_nPort = port;
        m_thread = std::thread([this] { m_gate->Serve(); });
        // Bind listens already (connections wait in the backlog); Running answers once Serve runs.
        for (int i = 0; i < 1000 && !m_gate->IsServing(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Connections already queue after Bind, so the port is returned even if the wait of up to
        // 2 s (1000 steps of 2 ms) ran out.
        return m_nPort;
    }
    routes(*m_server);
    // Headers and body go out in separate writes: without this, delayed ACKs stall
    // every kept-alive request by about 40 ms.
    m_server->set_tcp_nodelay(true);
    m_server->set_keep_alive_timeout(kKeepAliveSeconds);
    m_server->set_keep_alive_max_count(kKeepAliveRequests);

    if (options.port > 0) {
        if (!m_server->bind_to_port(options.host.c_str(), options.port)) {
            m_strError = "cannot bind " + options.host + ":" + std::to_string(options.port);
            m_server.reset();
            return 0;
        }
        m_nPort = options.port;
    } else {
        m_nPort = m_server->bind_to_any_port(options.host.c_str());
        if (m_nPort <= 0) {
            m_strError = "cannot bind " + options.host;
            m_server.reset();
            // bind_to_any_port reports failure with a negative number, which must not remain as
            // the port.
            m_nPort = 0;
            return 0;
        }
    }
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // cpp-httplib 0.11 has no ready signal: wait for the accept loop.
    for (int i = 0; i < 1000 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Unlike the gate above, a server not running after about 2 s is a failure. Stop joins the
    // thread and frees the server but leaves m_strError for the caller.
    if (!m_server->is_running()) {
        m_strError = "the server did not start";
        Stop();
        return 0;
    }
    return m_nPort;
}

// May be called repeatedly or before any start: each step checks that there is something to end.
// Waiting handlers are woken before the server is stopped, since joining its thread would
// otherwise last as long as their waits.
void Site::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock so that a Delay wait cannot test the flag, miss the change and then
        // sleep through the notification. The lock is released before the join, because handlers
        // need it to finish.
        m_bStopping = true;
    }
    m_wake.notify_all();
    m_wx.Shutdown();
    if (m_gate) {
        StopListenThread(m_gate.get(), m_thread);
        m_gate.reset();
    }
    if (m_server) {
        m_server->stop();
        if (m_thread.joinable())
            m_thread.join();
        m_server.reset();
    }
    // Taken only after the servers have been stopped, so that handlers still finishing can write
    // to the journal file before it is closed.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_journalFile != nullptr)
        fclose(m_journalFile);
    m_journalFile = nullptr;
    // The keys are addresses of request objects, which mean nothing once the server is gone.
    m_pending.clear();
    m_nPort = 0;
}

bool Site::Running() const
{
    return (m_gate && m_gate->IsServing()) || (m_server && m_server->is_running());
}

std::string Site::Url(const std::string& path) const
{
    return std::string(m_bTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_nPort) + path;
}

// Replaces whatever is queued for the route. A count of 0 therefore just removes the route's
// faults, and a negative count lasts until replaced or cleared.
void Site::SetFault(const std::string& route, const Fault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[route].clear();
    if (fault.count != 0)
        m_faults[route].push_back(fault);
}

// Queues behind the route's earlier faults. With counts 2 and 1, the first two matching requests
// get the first fault and the third gets the second; a fault with a negative count holds back
// those after it.
void Site::AddFault(const std::string& route, const Fault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (fault.count != 0)
        m_faults[route].push_back(fault);
}

void Site::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

// Returns a copy made under the lock, so the caller can walk it while requests keep arriving.
std::vector<JournalEntry> Site::Journal() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_journal;
}

namespace {

// The caller must hold m_mutex while the journal is read.
size_t CountEnding(const std::vector<JournalEntry>& journal, const std::string& pathEnd)
{
    size_t n = 0;
    for (const JournalEntry& e : journal)
        if (EndsWith(e.path, pathEnd))
            ++n;
    return n;
}

}  // namespace

size_t Site::JournalCount(const std::string& pathEnd) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return CountEnding(m_journal, pathEnd);
}

// n is a total over the present journal, not a number of new requests: after one poll has been
// seen, wait for 2 to catch the next. Returns false if the time runs out first. An entry appears
// before its request is answered.
bool Site::WaitForRequests(const std::string& pathEnd, size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_journaled.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return CountEnding(m_journal, pathEnd) >= n; });
}

void Site::ClearJournal()
{
    // The pending requests stay known, so their late status finds no entry instead
    // of being journaled as requests that no handler saw.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_journal.clear();
}

bool Site::SeedAppInfo(const std::vector<AppInfoRecord>& records)
{
    // Stops at the first failed insert without undoing those before it.
    for (const AppInfoRecord& r : records) {
        if (!m_db.Insert("app_info", {{"type", r.type}, {"value", r.value}, {"os", r.os}, {"file", r.file},
                                      {"user", r.user}}))
            return false;
    }
    return true;
}

bool Site::PutFile(const std::string& path, const std::string& data)
{
    if (m_strRoot.empty() || path.empty() || path.find('\0') != std::string::npos)
        return false;
    // A leading "/" means the root, as in a request path.
    fs::path rel = fs::path(path).relative_path().lexically_normal();
    if (rel.empty())
        return false;
    // After normalising, ".." can remain only at the front: "a/../b" becomes "b" and is accepted,
    // "a/../../b" becomes "../b" and is refused.
    for (const fs::path& part : rel)
        if (part == "..")
            return false;
    // rel must be relative here, because joining an absolute path would replace the root instead
    // of extending it.
    fs::path full = fs::path(m_strRoot) / rel;
    std::error_code ec;
    // The error is not examined, since a missing directory makes the write below fail and the
    // function return false.
    fs::create_directories(full.parent_path(), ec);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Flushing brings out write errors that would otherwise stay hidden in the buffer until the
    // file closes.
    return static_cast<bool>(out.flush());
}

void Site::Record(const httplib::Request& req, uint64_t& seq)
{
    JournalEntry e;
    e.method = req.method;
    e.path = req.path;
    e.query = std::string(QueryOf(req.target));
    e.body = JournalBody(req.body);
    e.timeMs = NowMs();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Numbered and appended under one lock, so the journal stays in ascending seq order, which the
    // backward searches in SetStatus and TakeFault rely on.
    e.seq = seq = m_nextSeq++;
    // The logger receives the same request object later, so its address links the final status to
    // this entry.
    m_pending[&req] = e.seq;
    if (m_journalFile != nullptr) {
        // Written before the answer exists, so a file line does not carry the final status or the
        // fault. Replacing invalid UTF-8 keeps dump from throwing on a binary body.
        std::string line = EntryJson(e).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        fwrite(line.data(), 1, line.size(), m_journalFile);
        fflush(m_journalFile);
    }
    m_journal.push_back(std::move(e));
    // Drops the oldest tenth in one go: at 100001 entries 10000 go and 90001 stay. Erasing at the
    // front moves the rest, so doing it for every request would be slow.
    if (m_journal.size() > kMaxJournal)
        m_journal.erase(m_journal.begin(), m_journal.begin() + kMaxJournal / 10);
    m_journaled.notify_all();
}

void Site::SetStatus(const httplib::Request& req, int status)
{
    // Control requests are not recorded as pending, so without this they would be journaled below
    // as requests no handler saw.
    if (req.path.rfind(kControlPrefix, 0) == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_pending.find(&req);
    if (it == m_pending.end()) {
        // A request no handler saw (a method without a route): journal it now.
        JournalEntry e;
        e.seq = m_nextSeq++;
        e.method = req.method;
        e.path = req.path;
        e.query = std::string(QueryOf(req.target));
        e.body = JournalBody(req.body);
        e.timeMs = NowMs();
        e.status = status;
        m_journal.push_back(std::move(e));
        return;
    }
    uint64_t seq = it->second;
    // Removed at once, because a later request object can have the same address.
    m_pending.erase(it);
    for (auto e = m_journal.rbegin(); e != m_journal.rend(); ++e) {
        if (e->seq == seq) {
            e->status = status;
            break;
        }
        // The order is ascending, so a smaller number means the entry is gone: looking for 7 and
        // meeting 8, then 6, ends the search.
        if (e->seq < seq)
            break;
    }
}

bool Site::TakeFault(const httplib::Request& req, Fault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the first fault of each route's queue is considered, and at most one fault is applied
    // to a request.
    for (auto& [route, faults] : m_faults) {
        if (faults.empty() || !RouteMatches(route, req.path))
            continue;
        Fault& f = faults.front();
        // The match text is compared with the query and body as sent, before decoding. A fault
        // that does not fit is not used up, and the search goes on with the next route.
        if (!f.match.empty() && QueryOf(req.target).find(f.match) == std::string_view::npos &&
            req.body.find(f.match) == std::string::npos)
            continue;
        // Copied first, because the erase below destroys the element f refers to. A count of 1
        // drops to 0 and is erased; a negative count is left unchanged.
        fault = f;
        if (f.count > 0 && --f.count == 0)
            faults.erase(faults.begin());
        auto pending = m_pending.find(&req);
        if (pending != m_pending.end()) {
            for (auto e = m_journal.rbegin(); e != m_journal.rend() && e->seq >= pending->second; ++e)
                if (e->seq == pending->second)
                    e->fault = FaultName(fault.kind);
        }
        // A None fault is used up like the others but lets the request through: None with count 2
        // followed by a 500 makes the third request fail.
        return fault.kind != FaultKind::None;
    }
    return false;
}

void Site::Dispatch(const httplib::Request& req, httplib::Response& res)
{
    if (req.path.rfind(kControlPrefix, 0) == 0) {
        Control(req, res);
        return;
    }
    uint64_t seq = 0;
    // Comes before the fault, so that dropped and failed requests are journaled too and TakeFault
    // finds the entry to mark.
    Record(req, seq);

    Fault fault;
    if (TakeFault(req, fault)) {
        switch (fault.kind) {
        case FaultKind::EmptyBody:
            res.status = 200;
            res.set_content("", "text/plain");
            return;
        case FaultKind::ErrText:
            res.status = 200;
            res.set_content("ERR", "text/plain");
            return;
        case FaultKind::Status500:
            res.status = 500;
            res.set_content("Internal Server Error", "text/plain");
            return;
        case FaultKind::Drop:
            // If the connection's descriptor is not found, nothing is shut down and the client
            // receives the 500 set here.
            ShutdownConnection(req);
            res.status = 500;
            return;
        case FaultKind::Delay: {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The wait releases m_mutex, so other requests go on meanwhile, and a stop ends it
            // early. The request is then served as usual, unlike with the faults above.
            m_wake.wait_for(lock, std::chrono::milliseconds(fault.delayMs), [this] { return m_bStopping; });
            break;
        }
        case FaultKind::None: break;
        }
    }

    // A route function returns true once it has answered, so their order decides who gets a path.
    // If one throws a JSON error, its half-filled response is replaced by a fresh one before the
    // refusal.
    try {
        if (ServeAi(req, res))
            return;  // an AI-service route (SiteAi.cpp)
        if (ServeWx(req, res))
            return;  // a messaging-platform route (SiteWx.cpp)
        if (m_bot.Serve(req, res))
            return;  // a team-chat route (SiteBot.cpp)
    } catch (const nlohmann::json::exception& e) {
        // JSON of the wrong shape is the client's fault, never the site's.
        res = httplib::Response();
        Refuse(res, std::string("bad JSON: ") + e.what());
        return;
    }
    // These scripts are found by name in any directory and checked before files, so a file called
    // dbfind.php under the root is not served.
    const std::string name = LastSegment(req.path);
    if (name == "dbfind.php")
        ServeFind(req, res, false);
    else if (name == "dbjson.php")
        ServeFind(req, res, true);
    else if (name == "dbdata.php")
        ServeData(req, res);
    else if (name == "bjson.php")
        ServeBookList(req, res);
    else if (name == "bvplaylink.php")
        ServeLinkReport(req, res);
    else if (req.method == "GET" || req.method == "HEAD")
        ServeFile(req, res);
    else {
        res.status = 405;
        res.set_content("method not allowed", "text/plain");
    }
}

void Site::ServeFind(const httplib::Request& req, httplib::Response& res, bool object)
{
    FormParams p = ParseForm(QueryOf(req.target));
    if (req.method == "POST")
        for (auto& [k, v] : ParseForm(req.body))
            p[k] = v;
    // Looking up a missing field yields an empty string, so Find receives all six values whether
    // or not the client sent them.
    FindQuery q{p["table"], p["where"], p["order"], p["field"], p["limit"], p["begin"]};
    std::string rows, err;
    if (!m_db.Find(q, rows, err)) {
        Refuse(res, err);
        return;
    }
    // Both routes return the same rows; dbjson.php only wraps them in an object under "record".
    res.set_content(object ? "{\"record\":" + rows + "}" : rows, "application/json; charset=utf-8");
}

void Site::ServeData(const httplib::Request& req, httplib::Response& res)
{
    if (req.method != "POST") {
        res.status = 405;
        res.set_content("POST only", "text/plain");
        return;
    }
    // The program sends its record JSON and SQL unencoded after "&data=": the
    // fields before it are form fields, the data is everything after it as sent.
    // Fields of the body win over those of the query, as in PHP's $_REQUEST.
    FormParams p = ParseForm(QueryOf(req.target));
    // For a body of ac=add&ip=1&data=[{"t":"x&y"}] the fields are read from "ac=add&ip=1", and the
    // '&' inside the record is not taken for a separator.
    size_t mark = req.body.find("&data=");
    std::string_view head(req.body);
    if (mark != std::string::npos)
        head = head.substr(0, mark);
    for (auto& [k, v] : ParseForm(head))
        p[k] = v;
    const std::string ac = p["ac"];
    // addlog parses the whole body to get its text decoded. Otherwise the text after the 6
    // characters of "&data=" is taken raw, and without that mark the data comes from the parsed
    // fields, for example from the query.
    std::string data;
    if (ac == "addlog")
        data = ParseForm(req.body)["data"];  // the log text comes URL-encoded
    else if (mark != std::string::npos)
        data = req.body.substr(mark + 6);
    else
        data = p["data"];
    std::string err;
    bool ok;
    // The client's address is passed on only when the request asks for it with ip=1; otherwise an
    // empty string is.
    if (ac == "add")
        ok = m_db.AddRecords(data, p["ip"] == "1" ? req.remote_addr : std::string(), err);
    else if (ac == "update")
        ok = m_db.UpdateRecords(data, err);
    else if (ac == "sql")
        ok = m_db.RunUpsert(data, err);
    else if (ac == "useropen")
        ok = m_db.AddRecordsTo("user_open", data, err);
    else if (ac == "addlog")
        ok = m_db.Insert("app_log", {{"user", p["user"]}, {"action", p["action"]}, {"version", p["version"]},
                                     {"data", data}, {"ip", req.remote_addr}},
                         &err);
    else {
        ok = false;
        err = "unknown action";
    }
    if (!ok) {
        Refuse(res, err);
        return;
    }
    res.set_content("OK", "text/plain");
}

void Site::ServeLinkReport(const httplib::Request& req, httplib::Response& res)
{
    // "jsonData=" and a record JSON of doZiriLink, sent unencoded.
    static const std::string kField = "jsonData=";
    std::string err;
    // compare on a body shorter than the field name gives a mismatch, not an exception, so an
    // empty body is refused here. The field must open the body.
    if (req.method != "POST" || req.body.compare(0, kField.size(), kField) != 0) {
        Refuse(res, "a POST of jsonData= and a record");
        return;
    }
    if (!m_db.AddRecordsTo("doZiriLink", req.body.substr(kField.size()), err)) {
        Refuse(res, err);
        return;
    }
    res.set_content("OK", "text/plain");
}

void Site::ServeFile(const httplib::Request& req, httplib::Response& res)
{
    auto notFound = [&res] {
        res.status = 404;
        res.set_content("not found", "text/plain");
    };
    // Without a root no file is served. The check for "/" also makes the substr(1) below valid.
    if (m_strRoot.empty() || req.path.empty() || req.path[0] != '/' || req.path.find('\0') != std::string::npos ||
        req.path.find('\\') != std::string::npos)
        return notFound();
    fs::path rel = fs::path(req.path.substr(1)).lexically_normal();
    for (const fs::path& part : rel)
        if (part == "..")
            return notFound();
    std::error_code ec;
    // The root is resolved as well, or a root reached through a link would not match the resolved
    // file path. A missing tail is tolerated here and turned into a 404 further down.
    fs::path root = fs::weakly_canonical(m_strRoot, ec);
    fs::path full = fs::weakly_canonical(root / rel, ec);
    if (ec)
        return notFound();
    // The file, after links, must still lie inside the root.
    auto r = root.begin();
    auto f = full.begin();
    // Compares whole path components, because a text prefix would accept "/srv/site2/x" as lying
    // inside "/srv/site". This also stops "//x", which is still absolute after substr(1) and
    // replaces the root in the join.
    for (; r != root.end(); ++r, ++f)
        if (f == full.end() || *r != *f)
            return notFound();
    // Directories end here with a 404; there is no index page.
    if (!fs::is_regular_file(full, ec))
        return notFound();
    auto size = static_cast<size_t>(fs::file_size(full, ec));
    if (ec)
        return notFound();
    // Shared, because the content provider reads the file after this function has returned.
    auto in = std::make_shared<std::ifstream>(full, std::ios::binary);
    if (!*in)
        return notFound();

    // cpp-httplib 0.11 neither refuses ranges beyond the end nor clamps them, so the
    // site answers ranges itself and hides them from the library (the request object
    // is the library's own, non-const). Several ranges get the whole file.
    size_t start = 0, length = size;
    auto& ranges = const_cast<httplib::Ranges&>(req.ranges);
    if (ranges.size() == 1) {
        auto [first, last] = ranges.front();
        bool ok;
        // A missing first number arrives as -1 and asks for the end of the file: "bytes=-300" of
        // 1000 bytes gives start 700 and length 300, and "bytes=-5000" gives the whole file.
        if (first < 0) {
            ok = last > 0 && size > 0;
            length = std::min<size_t>(static_cast<size_t>(last), size);
            start = size - length;
        } else {
            ok = static_cast<size_t>(first) < size && (last < 0 || last >= first);
            start = static_cast<size_t>(first);
            // A missing or too large end is cut to the last byte: "bytes=900-5000" of 1000 bytes
            // gives 900 to 999, length 100. For an empty file size - 1 wraps, but ok is then false
            // and the length is 0.
            size_t end = last < 0 || static_cast<size_t>(last) >= size ? size - 1 : static_cast<size_t>(last);
            length = ok ? end - start + 1 : 0;
        }
        // Cleared before either answer, so the library does not apply the range again to the 416
        // or to the part already selected.
        ranges.clear();
        if (!ok) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                            std::to_string(start + length - 1) + "/" + std::to_string(size));
    }
    ranges.clear();
    res.set_header("Accept-Ranges", "bytes");
    res.set_content_provider(length, MimeType(full.string()),
                             [in, start](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // The library counts from the start of the part being sent, so
                                 // the range's start is added: with start 700, offset 0 reads byte
                                 // 700.
                                 offset += start;
                                 char buf[64 * 1024];
                                 // A read that ran into the end leaves error bits behind, and
                                 // later reads on the shared stream would fail without this.
                                 in->clear();
                                 in->seekg(static_cast<std::streamoff>(offset));
                                 while (length > 0) {
                                     size_t n = std::min(length, sizeof(buf));
                                     in->read(buf, static_cast<std::streamsize>(n));
                                     auto got = static_cast<size_t>(in->gcount());
                                     // No data, as when the file has become shorter, or a client
                                     // that has gone ends the transfer; returning false tells the
                                     // library that the body is incomplete.
                                     if (got == 0 || !sink.write(buf, got))
                                         return false;
                                     length -= got;
                                 }
                                 return true;
                             });
}

void Site::Control(const httplib::Request& req, httplib::Response& res)
{
    // Checked before any parsing, because these routes expose the journal and change how the site
    // answers, and the site may be bound to an outside address.
    if (!IsLoopback(req.remote_addr)) {
        res.status = 403;
        res.set_content("loopback only", "text/plain");
        return;
    }
    FormParams p = ParseForm(QueryOf(req.target));
    for (auto& [k, v] : ParseForm(req.body))
        p[k] = v;
    const std::string what = req.path.substr(std::string(kControlPrefix).size());
    if (what == "journal" && req.method == "GET") {
        Json all = Json::array();
        // Works on the copy, so the lock is not held while the JSON is built, and the values are
        // masked by EntryJson.
        for (const JournalEntry& e : Journal())
            all.push_back(EntryJson(e));
        res.set_content(all.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    } else if (what == "journal/clear" && req.method == "POST") {
        ClearJournal();
        res.set_content("OK", "text/plain");
    } else if (what == "fault" && req.method == "POST") {
        Fault f;
        if (p["route"].empty() || !FaultFromName(p["kind"], f.kind)) {
            Refuse(res, "fault needs route and kind (none, empty, err, 500, delay, drop)");
            return;
        }
        f.delayMs = atoi(p["delay"].c_str());
        // A missing count means no limit, while an explicit 0 removes the route's faults through
        // SetFault and does nothing through AddFault. A missing delay becomes 0.
        f.count = p["count"].empty() ? -1 : atoi(p["count"].c_str());
        f.match = p["match"];
        if (p["add"] == "1")
            AddFault(p["route"], f);
        else
            SetFault(p["route"], f);
        res.set_content("OK", "text/plain");
    } else if (what == "wx/scan" && req.method == "POST") {
        // Without a uuid field an empty string is passed to Scan, and the client learns from 200
        // or 404 whether a code was scanned.
        bool ok = m_wx.Scan(p["uuid"]);
        res.status = ok ? 200 : 404;
        res.set_content(ok ? "OK" : "no such code", "text/plain");
    } else if (what == "faults/clear" && req.method == "POST") {
        ClearFaults();
        res.set_content("OK", "text/plain");
    } else {
        // Also reached by a known route with the wrong method, such as a GET of "fault".
        res.status = 404;
        res.set_content("unknown control route", "text/plain");
    }
}

}  // namespace olvar::site
