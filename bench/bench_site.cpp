// The local site: 10,000 dbfind.php queries of a 5,000-row table over HTTP
// (keep-alive, and a new connection per query as the program's client makes
// them), the same queries through the library without HTTP, and the same
// queries run directly by the sqlite3 CLI in one process (the server overhead
// is the difference).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tools/olvar-site/Site.h"
#include "tools/olvar-site/SiteForm.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 5000;
constexpr int kQueries = 10000;

// The three text forms of one query are built together from the same where, order and limit, so
// the HTTP, library and CLI runs answer the same question. A change to one form must be made in
// the others, or the timings no longer compare.
struct Query
{
    std::string where, order, limit;  // as the client writes them
    std::string url;                  // the request target, percent-encoded
    std::string sql;                  // the same query for the sqlite3 CLI
};

using olvar::site::PhpEncode;

// One database file, one site and one query list for the whole run.
struct Fixture
{
    std::string dir, db;
    olvar::site::Site site;
    std::vector<Query> queries;
    // Set only by the last step of the constructor. Any early return leaves it false, and each
    // benchmark then skips with an error instead of timing an empty site.
    bool ok = false;

    Fixture()
    {
        const char* tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/olvar-bench-site-XXXXXX";
        // mkdtemp writes the real name over the X's in place. dir is assigned only after it
        // succeeds, so the destructor never removes a folder that was not made here.
        if (mkdtemp(tmpl.data()) == nullptr)
            return;
        dir = tmpl;
        db = dir + "/site.db";
        olvar::site::Database seed;
        if (!seed.Open(db))
            return;
        // One transaction around all the inserts, so SQLite commits once and not 5,000 times.
        std::string sql = "BEGIN;";
        // Values follow from i: row 100 gets 's100.json', 'Artist 3', bpm 80, daily 700 and
        // level_1 1.
        for (int i = 1; i <= kRows; ++i) {
            sql += "INSERT INTO dava_list (file, name, artist, bpm, daily, level_1) VALUES ('s" + std::to_string(i) +
                   ".json', 'Song " + std::to_string(i) + "', 'Artist " + std::to_string(i % 97) + "', " +
                   std::to_string(60 + i % 80) + ", " + std::to_string(i * 7 % 1000) + ", " +
                   std::to_string(i % 3) + ");";
        }
        sql += "COMMIT;";
        if (!seed.Exec(sql))
            return;
        seed.Close();

        // The fixed seed gives the same query list on every run with the same standard library.
        std::mt19937 rng(21);
        std::uniform_int_distribution<int> id(1, kRows);
        for (int i = 0; i < kQueries; ++i) {
            Query q;
            int a = id(rng);
            // The four shapes take turns, 2,500 queries each: one id, one file name, a list of
            // three ids, and a sorted range with a limit.
            switch (i % 4) {
            case 0: q.where = "id=" + std::to_string(a); break;
            case 1: q.where = "file='s" + std::to_string(a) + ".json'"; break;
            case 2:
                q.where = "id IN (" + std::to_string(a) + "," + std::to_string(id(rng)) + "," +
                          std::to_string(id(rng)) + ")";
                break;
            default:
                // The range spans 51 ids, and one row in three has level_1 1, so where ids follow
                // insertion order about 17 rows match and the limit cuts them to 10. Near the end
                // of the table the range runs past the last row and finds fewer.
                q.where = "id BETWEEN " + std::to_string(a) + " AND " + std::to_string(a + 50) + " AND level_1=1";
                q.order = "daily DESC";
                q.limit = "10";
                break;
            }
            // The where text holds spaces, quotes and equals signs, so it is encoded for the URL;
            // the SQL form takes it raw.
            q.url = "/pelo/data/dbfind.php?table=dava_list&where=" + PhpEncode(q.where);
            q.sql = "SELECT * FROM dava_list WHERE " + q.where;
            if (!q.order.empty()) {
                q.url += "&order=" + PhpEncode(q.order);
                q.sql += " ORDER BY " + q.order;
            }
            if (!q.limit.empty()) {
                q.url += "&limit=" + q.limit;
                q.sql += " LIMIT " + q.limit;
            }
            q.sql += ";";
            queries.push_back(std::move(q));
        }
        olvar::site::SiteOptions o;
        o.db = db;
        ok = site.Start(o) > 0;
    }

    ~Fixture()
    {
        // The site is stopped before the folder holding its database is deleted.
        site.Stop();
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }
};

Fixture& Shared()
{
    // Built on the first call, which each benchmark makes before its timed loop, so seeding and
    // server start stay out of the figures.
    static Fixture f;
    return f;
}

void Http(benchmark::State& state, bool keepAlive)
{
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no site");
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        // One client serves a whole pass. With keep-alive its 10,000 requests share a connection;
        // without it each Get opens its own.
        httplib::Client cli("127.0.0.1", f.site.Port());
        cli.set_keep_alive(keepAlive);
        for (const Query& q : f.queries) {
            auto res = cli.Get(q.url.c_str());
            if (!res || res->status != 200) {
                state.SkipWithError("query failed");
                return;
            }
            bytes += static_cast<int64_t>(res->body.size());
        }
    }
    state.SetBytesProcessed(bytes);
}

void Library(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no site");
        return;
    }
    for (auto _ : state) {
        for (const Query& q : f.queries) {
            std::string json, err;
            if (!f.site.Db().Find({"dava_list", q.where, q.order, "", q.limit, ""}, json, err)) {
                state.SkipWithError(err.c_str());
                return;
            }
            benchmark::DoNotOptimize(json);
        }
    }
}

void Sqlite3Cli(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no site");
        return;
    }
    // The CLI answers in JSON as well, so both sides format the rows.
    std::string script = f.dir + "/queries.sql";
    {
        std::ofstream out(script);
        out << ".mode json\n";
        for (const Query& q : f.queries)
            out << q.sql << "\n";
    }
    // With -bail the CLI stops at the first SQL error and exits non-zero, which the check below
    // relies on. Each pass also pays for starting the shell and the CLI, spread over 10,000
    // queries.
    std::string cmd = "sqlite3 -bail '" + f.db + "' < '" + script + "' > /dev/null";
    for (auto _ : state) {
        if (system(cmd.c_str()) != 0) {
            state.SkipWithError("sqlite3 failed");
            return;
        }
    }
}

// Call it after the timed loop, when the iteration count is final. The inverted rate is time over
// queries: 3 passes in 6 s give 6 / 30,000, shown as 200u.
void PerQuery(benchmark::State& state)
{
    // Wall time per query (shown in seconds with a unit prefix).
    state.counters["per_query"] = benchmark::Counter(
        static_cast<double>(kQueries) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Site_KeepAlive(benchmark::State& state)
{
    Http(state, true);
    PerQuery(state);
}
void BM_Site_ConnectionPerQuery(benchmark::State& state)
{
    Http(state, false);
    PerQuery(state);
}
void BM_SiteLibrary_NoHttp(benchmark::State& state)
{
    Library(state);
    PerQuery(state);
}
void BM_Sqlite3Cli(benchmark::State& state)
{
    Sqlite3Cli(state);
    PerQuery(state);
}

}  // namespace

// Real time matters here because the CLI works in another process, whose CPU time the benchmark's
// own thread would not show.
BENCHMARK(BM_Site_KeepAlive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Site_ConnectionPerQuery)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SiteLibrary_NoHttp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Sqlite3Cli)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
