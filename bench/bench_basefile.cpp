// 512 MB read through CBaseFile with scrambling against a plain fread of the
// same file: the cost of the XOR pass.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchTemp.h"
#include "foundation/CBaseFile.h"

namespace {

// Builds one large file on first use, then reads it whole in 1 MiB chunks through CBaseFile and
// through fread, so the two times differ by what the class adds. A third benchmark runs the XOR on
// a buffer in memory, without any file. The shared file is removed at exit.
constexpr size_t kFileSize = 512u * 1024 * 1024;
// The file size is an exact multiple, 512 chunks, so the writing loop ends on precisely kFileSize.
constexpr int kChunk = 1 << 20;

struct BigFile
{
    std::string folder, path;
    BigFile()
    {
        folder = benchtmp::TempFolder("basefile");
        path = folder + "/big.json";
        CBaseFile::AddOwnFolder(folder.c_str());  // so the file is scrambled
        std::vector<char> block(kChunk);
        // A repeating byte pattern, cut to 8 bits: i = 2 gives 262, stored as 6. The content does
        // not affect the cost of an XOR.
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = (char)(i * 131);
        FILE* fp = fopen(path.c_str(), "wb");
        for (size_t done = 0; done < kFileSize; done += block.size())
            fwrite(block.data(), 1, block.size(), fp);
        fclose(fp);
        // one read first, so both sides run from the page cache
        fp = fopen(path.c_str(), "rb");
        while (fread(block.data(), 1, block.size(), fp) > 0) {
        }
        fclose(fp);
    }
    ~BigFile()
    {
        // The file goes first, because rmdir removes only an empty folder.
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
};

BigFile& File()
{
    static BigFile f;
    return f;
}

void OursScrambledRead(benchmark::State& state)
{
    std::vector<char> buf(kChunk);
    File();  // made outside the timed loop
    for (auto _ : state) {
        CBaseFile f(File().path.c_str(), true, 0);
        // Guards the comparison: without scrambling this would measure a plain read.
        if (!f.IsScrambled())
            state.SkipWithError("file is not scrambled");
        int n;
        while ((n = f.Read(buf.data(), kChunk)) > 0)
            benchmark::DoNotOptimize(buf.data());
    }
    // Turns the time into bytes per second, with the whole file counted for each iteration.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFileSize);
}

void PlainFread(benchmark::State& state)
{
    std::vector<char> buf(kChunk);
    File();  // made outside the timed loop
    for (auto _ : state) {
        FILE* fp = fopen(File().path.c_str(), "rb");
        while (fread(buf.data(), 1, kChunk, fp) > 0)
            benchmark::DoNotOptimize(buf.data());
        fclose(fp);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFileSize);
}

void XorPassOnly(benchmark::State& state)
{
    std::vector<uint8_t> buf(kChunk, 1);
    for (auto _ : state) {
        // Works in place on the same buffer each time. One iteration is 1 MiB, so 512 of them
        // match one pass over the file.
        CBaseFile::Scramble(buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kChunk);
}

}  // namespace

BENCHMARK(PlainFread)->Unit(benchmark::kMillisecond);
BENCHMARK(OursScrambledRead)->Unit(benchmark::kMillisecond);
BENCHMARK(XorPassOnly);
BENCHMARK_MAIN();
