// The web-database protocol: one dava_list query of 5,000 rows (about 2 MB)
// from the local site, fetched and read through the protocol layer, beside
// `curl -s` of the same URL plus nlohmann-json parsing the text it printed;
// and the reading alone, our document beside nlohmann-json on the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/BenchRatio.h"
#include "catalogue/CDavaQuery.h"
#include "foundation/CDornJson.h"
#include "media/CDownHttpLib.h"
#include "tools/olvar-site/Site.h"

namespace {

// Times a large query answer twice over: with the transfer and as parsing alone. Shared fills the
// site's database once, builds the query address and keeps one downloaded answer as text.
// OursFetch and PeerCurlFetch ask the site again in each iteration and check the row count, while
// OursRead and PeerRead parse the kept text.
constexpr int kRows = 5000;

struct Fixture
{
    olvar::site::Site site;
    std::string url;
    std::string text;  // the answer, for the reading pair
    bool ok = false;

    Fixture()
    {
        if (site.Start({}) <= 0)
            return;
        // One transaction around all the inserts spares a commit for each row.
        std::string sql = "BEGIN;";
        std::string info(200, 'x');
        for (int i = 1; i <= kRows; ++i) {
            std::string n = std::to_string(i);
            // Values follow from the row number: row 100 gets bpm 80, 36 bars and daily 700. As
            // daily is i * 7 % 1000, rows are not inserted in its order and the query has real
            // sorting to do.
            sql += "INSERT INTO dava_list (file, name, artist, thumb, bpm, beat, bars, dur, level_1, level_2, level_3,"
                   " info, music, drum, voice, daily) VALUES ('dava/score" + n + ".json', 'Song number " + n +
                   "', 'Artist " + std::to_string(i % 97) + "', 'thumb/score" + n + ".png', " +
                   std::to_string(60 + i % 80) + ", '4/4', " + std::to_string(16 + i % 40) + ", " +
                   std::to_string(30 + i % 200) + ", 1, 2, 3, 'About score " + n + ": " + info + "', 1, 0, 1, " +
                   std::to_string(i * 7 % 1000) + ");";
        }
        sql += "COMMIT;";
        if (!site.Db().Exec(sql))
            return;
        // OursFetch builds the same query again; the two must stay alike, or the two sides fetch
        // different answers.
        CDavaQuery q(site.Url("/pelo/data/"), "dbfind.php", "dava_list");
        q.Param("user", "").Param("order", "daily DESC");
        url = q.Url();
        CDownHttpLib http(nullptr, nullptr);
        text = http.Down(url.c_str());
        // The filler alone is 5,000 x 200 = 1,000,000 bytes, so a full answer passes and an error
        // text does not. Fewer rows or a shorter filler need a lower limit.
        ok = text.size() > 1000000;
    }
};

Fixture& Shared()
{
    static Fixture f;
    return f;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void OursFetch(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no site");
        return;
    }
    CDavaQuery q(f.site.Url("/pelo/data/"), "dbfind.php", "dava_list");
    q.Param("user", "").Param("order", "daily DESC");
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        // A new document for each iteration. It is freed after the time is taken, as is the
        // peer's, so neither fetch figure includes the release.
        CDornJson jsn;
        CJsonNode* pRows = nullptr;
        if (q.Fetch(jsn, &pRows) != kRows) {
            state.SkipWithError("wrong row count");
            return;
        }
        state.SetIterationTime(Seconds(t0));
    }
    state.SetBytesProcessed(int64_t(f.text.size()) * state.iterations());
}

void PeerCurlFetch(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no site");
        return;
    }
    // The quotes keep the shell from acting on characters such as & in the address.
    const std::string cmd = "curl -s '" + f.url + "'";
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        FILE* p = popen(cmd.c_str(), "r");
        if (p == nullptr) {
            state.SkipWithError("no curl");
            return;
        }
        std::string body;
        char buf[65536];
        size_t n;
        // Reads to the end before pclose, so curl can write its whole answer.
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
            body.append(buf, n);
        if (pclose(p) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        // With false as third argument, bad JSON gives a discarded value instead of an exception.
        // The size is that of the top-level array, one element per row.
        auto doc = nlohmann::json::parse(body, nullptr, false);
        if (doc.is_discarded() || doc.size() != size_t(kRows)) {
            state.SkipWithError("wrong row count");
            return;
        }
        state.SetIterationTime(Seconds(t0));
    }
    // Both fetch sides count the size of the kept answer, so their byte rates compare directly.
    state.SetBytesProcessed(int64_t(f.text.size()) * state.iterations());
}

void OursRead(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no site");
        return;
    }
    for (auto _ : state) {
        CDornJson jsn;
        CJsonNode* pRows = nullptr;
        // Keeps the compiler from dropping a result that nothing else uses.
        benchmark::DoNotOptimize(CDavaQuery::ReadRows(f.text, jsn, &pRows));
    }
    state.SetBytesProcessed(int64_t(f.text.size()) * state.iterations());
}

void PeerRead(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no site");
        return;
    }
    for (auto _ : state) {
        auto doc = nlohmann::json::parse(f.text, nullptr, false);
        benchmark::DoNotOptimize(doc.size());
    }
    state.SetBytesProcessed(int64_t(f.text.size()) * state.iterations());
}

}  // namespace

BENCHMARK(OursFetch)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PeerCurlFetch)->UseManualTime()->Unit(benchmark::kMillisecond);
// The reading pair sets no time of its own, so the library times the whole loop body, freeing the
// document included.
BENCHMARK(OursRead)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerRead)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {{"OursFetch", "PeerCurlFetch"}, {"OursRead", "PeerRead"}});
}
