// MIDI reading and conversion into a score document against midicsv and mido
// on the same generated file: 16 tracks, 1 M events, about 8 MB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/BenchTemp.h"
#include "foundation/CDornJson.h"
#include "score/CDavaMidiConvert.h"
#include "score/CDavaMidiReader.h"
#include "tests/score/SmfWriter.h"

namespace {

constexpr int kTracks = 16;
constexpr int kEventsPerTrack = 1000000 / kTracks;

struct BigFile
{
    std::string path;
    std::vector<uint8_t> bytes;
    BigFile()
    {
        std::vector<smf::Track> tracks(kTracks);
        uint32_t seed = 5;
        for (int t = 0; t < kTracks; t++) {
            smf::Track& tr = tracks[t];
            int n = 0;
            if (t == 0) {
                tr.Tempo(0, 500000).TimeSig(0, 4, 2);
                n += 2;
            }
            tr.Text(0, 0x03, "Track " + std::to_string(t));
            n++;
            const uint8_t ch = (uint8_t)(t % 16);
            for (int step = 0; n < kEventsPerTrack - 1; step++) {
                seed = seed * 1103515245u + 12345u;
                uint8_t key = (uint8_t)(36 + (seed >> 16) % 48);
                switch (step % 10) {
                case 3:  // a lyric line now and then, as sung scores carry
                    tr.Text(0, 0x05, "la-la-la syllable " + std::to_string(seed % 100000) +
                                         " of the verse line, sung softly over the chorus pad");
                    n++;
                    break;
                case 7:
                    tr.Msg(0, 0xB0 | ch, {7, (uint8_t)(seed >> 24 & 0x7F)});
                    n++;
                    break;
                default:
                    tr.On(0, ch, key, 100).Off(240, ch, key);
                    n += 2;
                    break;
                }
            }
            tr.End();
        }
        bytes = smf::File(480, tracks);
        path = benchtmp::TempFolder("midi") + "/big.mid";
        std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
        std::fprintf(stderr, "big.mid: %zu bytes, %d tracks\n", bytes.size(), kTracks);
    }
};

BigFile& Big()
{
    static BigFile f;
    return f;
}

// Wall time of one iteration: the peers work in child processes.
class WallTimer
{
public:
    explicit WallTimer(benchmark::State& state) : m_state(state), m_t0(std::chrono::steady_clock::now()) {}
    ~WallTimer()
    {
        m_state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - m_t0).count());
    }

private:
    benchmark::State& m_state;
    std::chrono::steady_clock::time_point m_t0;
};

void SetRate(benchmark::State& state)
{
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)Big().bytes.size());
}

void OursParse(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = Big().bytes;
    for (auto _ : state) {
        WallTimer timer(state);
        CDavaMidiReader reader;
        if (!reader.Parse(bytes.data(), bytes.size()))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(reader.m_lstNote.data());
    }
    SetRate(state);
}

// What the score page does: read the file, parse it, write the score.
void OursParseConvert(benchmark::State& state)
{
    const std::string& path = Big().path;
    for (auto _ : state) {
        WallTimer timer(state);
        CDornJson doc;
        if (CDavaMidiConvert::ConvertMidi(path.c_str(), doc.GetRoot()) <= 0)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(doc.GetRoot());
    }
    SetRate(state);
}

void PeerMidicsv(benchmark::State& state)
{
    std::string cmd = "midicsv '" + Big().path + "' /dev/null";
    for (auto _ : state) {
        WallTimer timer(state);
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("midicsv failed");
    }
    SetRate(state);
}

void PeerMido(benchmark::State& state)
{
    std::string cmd = "/usr/bin/python3 -c \"import mido; mido.MidiFile('" + Big().path + "')\"";
    for (auto _ : state) {
        WallTimer timer(state);
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("mido failed");
    }
    SetRate(state);
}

}  // namespace

BENCHMARK(OursParse)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(OursParseConvert)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(PeerMidicsv)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(PeerMido)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

int main(int argc, char** argv)
{
    Big();  // made before any timing
    return RunWithRatios(argc, argv,
                         {{"OursParseConvert", "PeerMidicsv"}, {"OursParseConvert", "PeerMido"}, {"OursParse", "PeerMidicsv"}});
}
