// The local site: one HTTP(S) server on 127.0.0.1 that stands in for the web
// database (dbfind.php, dbjson.php, dbdata.php over SQLite), the log and
// link-report endpoints and the file host (static files with byte ranges).
// It keeps a journal of the requests and plays scripted faults for tests.
//
//   olvar::site::Site site;
//   int port = site.Start({});                  // 0 on failure, see Error()
//   site.SeedAppInfo({{"ver", "6"}});
//   site.SetFault("dbfind.php", olvar::site::Fault::Empty(2).Matching("table=app_info"));
//   ... site.Url("/dbfind.php?table=app_info") ...
//   site.Journal();
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/olvar-site/SiteAi.h"
#include "tools/olvar-site/SiteBot.h"
#include "tools/olvar-site/SiteDb.h"
#include "tools/olvar-site/SiteWx.h"

class CHttpGate;

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace olvar::site {

enum class FaultKind {
    None,       // answer normally
    EmptyBody,  // 200 with no body
    ErrText,    // 200 with the body "ERR"
    Status500,  // 500 with a short body
    Delay,      // wait delayMs, then answer normally
    Drop,       // close the connection without an answer
};

struct Fault
{
    FaultKind kind = FaultKind::None;
    int delayMs = 0;
    int count = -1;     // requests it applies to; -1 until cleared, 0 none
    std::string match;  // applies only when the raw query or body contains this text

    static Fault Empty(int count = -1) { return {FaultKind::EmptyBody, 0, count, {}}; }
    static Fault Err(int count = -1) { return {FaultKind::ErrText, 0, count, {}}; }
    static Fault Status500(int count = -1) { return {FaultKind::Status500, 0, count, {}}; }
    static Fault Delay(int ms, int count = -1) { return {FaultKind::Delay, ms, count, {}}; }
    static Fault Drop(int count = -1) { return {FaultKind::Drop, 0, count, {}}; }
    Fault Matching(std::string text) const
    {
        Fault f = *this;
        f.match = std::move(text);
        return f;
    }
};

struct JournalEntry
{
    uint64_t seq = 0;
    std::string method;
    std::string path;   // decoded path, "/dbfind.php"
    std::string query;  // raw query text after "?"
    std::string body;
    int64_t timeMs = 0;  // wall clock, ms since 1970
    int status = 0;      // filled in once the answer has been written; 0 before
    std::string fault;   // the fault played, empty for none
};

struct SiteOptions
{
    std::string host = "127.0.0.1";
    int port = 0;                    // 0: a free port
    std::string root;                // static files; empty: none
    std::string db = ":memory:";     // SQLite file
    std::string tlsCert, tlsKey;     // both set: HTTPS
    std::string journalFile;         // each request appended as one JSON line
    std::string seedFile;            // trusted SQL run at start
    bool demo = false;               // the demo content when app_info is empty
    size_t maxBody = 8 * 1024 * 1024;  // request bodies beyond it are refused (413)
};

struct AppInfoRecord
{
    std::string type, value, os, file, user;
};

class Site
{
public:
    Site();
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    // Opens the database and serves; answers the port, or 0 (see Error()).
    int Start(const SiteOptions& options = SiteOptions());
    void Stop();
    bool Running() const;
    int Port() const { return m_nPort; }
    bool Tls() const { return m_bTls; }
    // "http://127.0.0.1:PORT" + path ("https" in TLS mode).
    std::string Url(const std::string& path = "/") const;
    const std::string& Error() const { return m_strError; }
    const std::string& Root() const { return m_strRoot; }

    // route: "dbfind.php" (any path ending in it), "/json/x.json" (that path) or "*".
    // SetFault replaces the route's faults, AddFault queues one after them.
    void SetFault(const std::string& route, const Fault& fault);
    void AddFault(const std::string& route, const Fault& fault);
    void ClearFaults();

    std::vector<JournalEntry> Journal() const;
    // Entries whose path ends in the text (all for an empty text).
    size_t JournalCount(const std::string& pathEnd = std::string()) const;
    void ClearJournal();
    // Waits until at least n journaled requests have a path ending in the text
    // (entries are journaled when their handler starts); false after the timeout.
    bool WaitForRequests(const std::string& pathEnd, size_t n, int timeoutMs = 10000) const;

    // The database, open after Start (Start opens it anew); seed it with Exec, Insert or SeedAppInfo.
    Database& Db() { return m_db; }
    bool SeedAppInfo(const std::vector<AppInfoRecord>& records);
    // Writes a static file below the root (folders made as needed); false without
    // a root, for a path that leaves it, or when the write fails.
    bool PutFile(const std::string& path, const std::string& data);
    // The AI-service routes and their scripts (SiteAi.h).
    AiRoutes& Ai() { return m_ai; }
    // The messaging-platform routes and their scan hook (SiteWx.h).
    WxRoutes& Wx() { return m_wx; }
    // The team-chat webhook and bot routes (SiteBot.h).
    BotRoutes& Bot() { return m_bot; }
    // The demo mode's pause between a QR code's picture and its scan.
    static constexpr int kDemoScanMs = 4000;

private:
    void Dispatch(const httplib::Request& req, httplib::Response& res);
    void Control(const httplib::Request& req, httplib::Response& res);
    void Record(const httplib::Request& req, uint64_t& seq);
    bool TakeFault(const httplib::Request& req, Fault& fault);
    void SetStatus(const httplib::Request& req, int status);
    void ServeFind(const httplib::Request& req, httplib::Response& res, bool object);
    void ServeData(const httplib::Request& req, httplib::Response& res);
    void ServeLinkReport(const httplib::Request& req, httplib::Response& res);
    void ServeFile(const httplib::Request& req, httplib::Response& res);
    // bjson.php: the book-video list, dbjson.php's answer for table=video_files only.
    void ServeBookList(const httplib::Request& req, httplib::Response& res);

    Database m_db;
    // HTTPS runs on the library's own server; plain HTTP behind the connection gate,
    // so slow or idle clients hold no worker.
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<CHttpGate> m_gate;
    std::thread m_thread;
    int m_nPort = 0;
    bool m_bTls = false;
    std::string m_strHost;
    std::string m_strRoot;
    std::string m_strError;

    mutable std::mutex m_mutex;  // guards the journal, the faults and the journal file
    std::condition_variable m_wake;  // ends fault delays at Stop
    mutable std::condition_variable m_journaled;  // a request was journaled
    bool m_bStopping = false;
    std::vector<JournalEntry> m_journal;
    uint64_t m_nextSeq = 1;
    std::map<const httplib::Request*, uint64_t> m_pending;  // request -> journal seq, until logged
    std::map<std::string, std::vector<Fault>> m_faults;
    FILE* m_journalFile = nullptr;
    AiRoutes m_ai;
    bool ServeAi(const httplib::Request& req, httplib::Response& res);
    WxRoutes m_wx;
    bool ServeWx(const httplib::Request& req, httplib::Response& res);
    BotRoutes m_bot;
};

}  // namespace olvar::site
