// CMiniZip against the unzip CLI on the same generated archive: 2,000 files,
// 200 MB uncompressed, in nested folders without folder entries.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchTemp.h"
#include "foundation/CMiniZip.h"

namespace {

constexpr int kFiles = 2000;
// 2,000 files of 100,000 bytes make the 200 MB that both rates are computed from.
constexpr size_t kFileBytes = 100 * 1000;

struct Archive
{
    std::string folder, zip;
    Archive()
    {
        folder = benchtmp::TempFolder("unzip");
        zip = folder + "/pack.zip";
        zipFile zf = zipOpen64(zip.c_str(), APPEND_STATUS_CREATE);
        std::vector<char> data(kFileBytes);
        uint32_t seed = 1;
        for (int i = 0; i < kFiles; ++i) {
            for (size_t k = 0; k < data.size(); ++k) {
                // A fixed seed and defined unsigned wrap-around give the same archive in every
                // run. Seed 1 becomes 1103527590; shifted right by 16 that is 16838, and modulo 8
                // it is 6, so the first byte is 'g'.
                seed = seed * 1103515245u + 12345u;
                data[k] = (char)('a' + ((seed >> 16) % 8));  // compresses about 3:1
            }
            // File 23 becomes d3/e2/f23.bin; the running number keeps names unique across the 70
            // folders.
            std::string name = "d" + std::to_string(i % 10) + "/e" + std::to_string(i % 7) + "/f" +
                               std::to_string(i) + ".bin";
            zip_fileinfo info{};
            zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0);
            zipWriteInFileInZip(zf, data.data(), (unsigned)data.size());
            zipCloseFileInZip(zf);
        }
        // Closing writes the central directory, without which the archive can't be opened.
        zipClose(zf, nullptr);
    }
    ~Archive() { std::system(("rm -rf '" + folder + "'").c_str()); }
};

Archive& Zip()
{
    // Built on the first call and removed at program exit, together with the output folders inside
    // it.
    static Archive a;
    return a;
}

void OursUnzip(benchmark::State& state)
{
    std::string out = Zip().folder + "/ours/";
    Zip();  // made outside the timed loop
    for (auto _ : state) {
        CMiniZip unzip;
        if (unzip.Unzip(Zip().zip.c_str(), out.c_str(), nullptr) != BV_OK)
            state.SkipWithError("unzip failed");
        // Deleting the output is not timed, and it makes the next round create every folder and
        // file again.
        state.PauseTiming();
        std::system(("rm -rf '" + out + "'").c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kFiles * (int64_t)kFileBytes);
}

void PeerUnzipCli(benchmark::State& state)
{
    std::string out = Zip().folder + "/cli/";
    // -o overwrites without asking; a prompt would stall the run.
    std::string cmd = "unzip -q -o '" + Zip().zip + "' -d '" + out + "'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("unzip CLI failed");
        state.PauseTiming();
        std::system(("rm -rf '" + out + "'").c_str());
        state.ResumeTiming();
    }
    // The rate counts uncompressed bytes: three rounds are 600 MB.
    state.SetBytesProcessed((int64_t)state.iterations() * kFiles * (int64_t)kFileBytes);
}

}  // namespace

// Wall time: the CLI's work happens in a child process.
BENCHMARK(OursUnzip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(PeerUnzipCli)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
