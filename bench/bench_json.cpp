// CDornJson against nlohmann-json: parse and serialise the same generated
// documents (10 MB and 300 KB).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>

#include "bench/BenchRatio.h"
#include "foundation/CDornJson.h"

namespace {

// A catalogue-like document: an array of records with texts, numbers and
// small nested objects, about targetBytes long.
const std::string& Document(size_t targetBytes)
{
    // One cached text on each side of 1,000,000 bytes: 307,200 picks small and 10,485,760 picks
    // big. Another size on the same side would get whichever text was built first.
    static std::string big, small;
    std::string& out = targetBytes > 1000000 ? big : small;
    if (!out.empty())
        return out;
    // The fixed seed gives the same document on every run.
    std::mt19937 rng(7);
    nlohmann::json rows = nlohmann::json::array();
    size_t approx = 0;
    for (int i = 0; approx < targetBytes; ++i) {
        nlohmann::json row;
        row["id"] = i;
        // The embedded quotes make both libraries handle escapes.
        row["title"] = "Score number " + std::to_string(rng() % 100000) + " \"quoted\"";
        row["price"] = (double)(rng() % 10000) / 100.0;
        row["free"] = rng() % 2 == 0;
        row["tags"] = {"rock", "drum", std::to_string(rng() % 50)};
        row["meta"] = {{"bpm", 60 + rng() % 140}, {"author", "user" + std::to_string(rng() % 999)}};
        // Adds one for the comma between rows. The final text is approx + 10 bytes, as the wrapper
        // {"rows":[]} adds 11 and the last row has no comma, so it never falls short of the
        // target.
        approx += row.dump().size() + 1;
        rows.push_back(row);
    }
    nlohmann::json doc;
    doc["rows"] = rows;
    out = doc.dump();
    return out;
}

void OursParse(benchmark::State& state)
{
    const std::string& text = Document((size_t)state.range(0));
    for (auto _ : state) {
        // Created inside the loop, so building and freeing the tree count as part of parsing, as
        // they do for the peer.
        CDornJson doc;
        benchmark::DoNotOptimize(doc.Parse(text.data(), (int)text.size()));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void PeerParse(benchmark::State& state)
{
    const std::string& text = Document((size_t)state.range(0));
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void OursSerialize(benchmark::State& state)
{
    const std::string& text = Document((size_t)state.range(0));
    CDornJson doc;
    // Parsed once before the loop; only the serialising is timed.
    doc.Parse(text.data(), (int)text.size());
    for (auto _ : state) {
        int len = 0;
        benchmark::DoNotOptimize(doc.Serialize(nullptr, &len, false));
    }
    // Both serialisers are rated by the length of the source text, not of their own output, so
    // their byte rates share one base.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void PeerSerialize(benchmark::State& state)
{
    const std::string& text = Document((size_t)state.range(0));
    nlohmann::json j = nlohmann::json::parse(text);
    for (auto _ : state) {
        std::string out = j.dump();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

}  // namespace

// The two sizes must stay on opposite sides of the limit in Document, or both runs would use the
// same text.
BENCHMARK(OursParse)->Arg(300 * 1024)->Arg(10 * 1024 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerParse)->Arg(300 * 1024)->Arg(10 * 1024 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(OursSerialize)->Arg(300 * 1024)->Arg(10 * 1024 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerSerialize)->Arg(300 * 1024)->Arg(10 * 1024 * 1024)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv)
{
    // Pairs are ours first, then the peer, matched to the function names above.
    return RunWithRatios(argc, argv, {{"OursParse", "PeerParse"}, {"OursSerialize", "PeerSerialize"}});
}
