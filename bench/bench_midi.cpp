// MIDI reading and conversion into a score document against midicsv on the
// same generated file: 16 tracks, 1 M events, about 8 MB. Both sides
// run as whole processes (ours: this program with --convert), in alternating
// rounds; CPU time and peak memory come from the children's resource usage.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/BenchTemp.h"
#include "foundation/CDornJson.h"
#include "score/midi/CDavaMidiConvert.h"
#include "score/midi/CDavaMidiReader.h"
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

struct ChildUse
{
    double dCpu = 0;     // user + system seconds
    double dPeakMb = 0;  // largest resident set
    bool bOk = false;
};

// Runs args in a child and waits for it. A child's peak memory counts what
// it held before exec, a copy of its parent: children are started from a
// fresh small launcher (this program with --measure), never from here.
ChildUse Spawn(const std::vector<std::string>& args)
{
    ChildUse use;
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid)
        return use;
    use.dCpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    use.dPeakMb = ru.ru_maxrss / 1024.0;
    use.bOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return use;
}

ChildUse RunChild(const std::vector<std::string>& args)
{
    std::string cmd = "/proc/" + std::to_string(getpid()) + "/exe --measure";
    for (const std::string& a : args)
        cmd += " '" + a + "'";
    ChildUse use;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return use;
    int nOk = 0;
    use.bOk = fscanf(f, "%lf %lf %d", &use.dCpu, &use.dPeakMb, &nOk) == 3 && nOk == 1;
    pclose(f);
    return use;
}

std::string Range(std::vector<double> v, const char* szFormat)
{
    std::sort(v.begin(), v.end());
    char sz[128];
    std::string f = std::string(szFormat) + " (" + szFormat + "-" + szFormat + ")";
    snprintf(sz, sizeof(sz), f.c_str(), v[v.size() / 2], v.front(), v.back());
    return sz;
}

// Ours (this program with --convert: read, parse, convert) beside midicsv
// writing its CSV to a file, ABAB; medians and ranges of CPU time and peak memory.
void ProcessRounds(benchmark::State& state)
{
    constexpr int kRounds = 5;
    const std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
    const std::string csv = benchtmp::TempFolder("midi") + "/big.csv";
    std::vector<double> cpuOurs, cpuPeer, memOurs, memPeer, ratio;
    for (auto _ : state) {
        for (int i = 0; i < kRounds; i++) {
            ChildUse a = RunChild({self, "--convert", Big().path});
            ChildUse b = RunChild({"midicsv", Big().path, csv});
            if (!a.bOk || !b.bOk) {
                state.SkipWithError("a child failed");
                return;
            }
            cpuOurs.push_back(a.dCpu);
            cpuPeer.push_back(b.dCpu);
            memOurs.push_back(a.dPeakMb);
            memPeer.push_back(b.dPeakMb);
            ratio.push_back(a.dCpu / std::max(b.dCpu, 1e-6));
        }
        state.SetIterationTime(1);
    }
    // The converted document as the score page holds it, written compact.
    CDornJson doc;
    CDavaMidiConvert::ConvertMidi(Big().path.c_str(), doc.GetRoot());
    int nJson = 0;
    doc.Serialize(nullptr, &nJson, false);
    double dJsonMb = nJson / 1048576.0;
    std::fprintf(stdout, "ours cpu s %s, peak MB %s; midicsv cpu s %s, peak MB %s; converted JSON %.1f MB\n",
                 Range(cpuOurs, "%.3f").c_str(), Range(memOurs, "%.0f").c_str(), Range(cpuPeer, "%.3f").c_str(),
                 Range(memPeer, "%.0f").c_str(), dJsonMb);
    std::vector<double> memRatio;
    for (double m : memOurs)
        memRatio.push_back(m / dJsonMb);
    std::fprintf(stdout, "ratio OursProcess cpu over midicsv: %s\nratio OursProcess peak memory over converted JSON: %s\n",
                 Range(ratio, "%.2fx").c_str(), Range(memRatio, "%.2fx").c_str());
}

// The child side of ProcessRounds.
int ConvertOnly(const char* szPath)
{
    CDornJson doc;
    return CDavaMidiConvert::ConvertMidi(szPath, doc.GetRoot()) > 0 ? 0 : 1;
}

}  // namespace

BENCHMARK(OursParse)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(ProcessRounds)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--convert")
        return ConvertOnly(argv[2]);
    // The generated file alone, for a profiler run of --convert.
    if (argc == 3 && std::string(argv[1]) == "--write") {
        std::ofstream(argv[2], std::ios::binary).write((const char*)Big().bytes.data(), (std::streamsize)Big().bytes.size());
        return 0;
    }
    if (argc >= 3 && std::string(argv[1]) == "--measure") {
        ChildUse use = Spawn(std::vector<std::string>(argv + 2, argv + argc));
        std::printf("%f %f %d\n", use.dCpu, use.dPeakMb, use.bOk ? 1 : 0);
        return 0;
    }
    Big();  // made before any timing
    // The ratios are ProcessRounds' own lines; OursParse (in process) shows the reader alone.
    return RunWithRatios(argc, argv, {});
}
