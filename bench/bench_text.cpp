// Base64 encoding against OpenSSL's EVP_EncodeBlock on the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "foundation/BVUtilText.h"

namespace {
// The fixed seed makes both sides of a pair work on identical bytes; the cast keeps the low 8 bits
// of each draw.
std::string RandomBytes(size_t n)
{
    std::mt19937 gen(42);
    std::string s(n, 0);
    for (char& c : s)
        c = char(gen());
    return s;
}

void Base64_Olvar(benchmark::State& state)
{
    std::string in = RandomBytes((size_t)state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64Encode(in));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Base64_OpenSsl(benchmark::State& state)
{
    std::string in = RandomBytes((size_t)state.range(0));
    // Rounded-down groups plus 8 leave room for the padded last group and the closing NUL: 64
    // bytes give 84 + 8 = 92, and 89 are written.
    std::vector<unsigned char> out(in.size() / 3 * 4 + 8);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()), (int)in.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Base64Decode_Olvar(benchmark::State& state)
{
    std::string enc = Base64Encode(RandomBytes((size_t)state.range(0)));
    std::string out;
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64Decode(enc, true, out));
    // Counts decoded bytes, not the Base64 text read: 64 per pass for 88 characters, so the rate
    // compares with encoding.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Base64Decode_OpenSsl(benchmark::State& state)
{
    std::string enc = Base64Encode(RandomBytes((size_t)state.range(0)));
    // EVP_DecodeBlock counts padding as output, 66 bytes for 88 characters, still well within the
    // text's own length.
    std::vector<unsigned char> out(enc.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(enc.data()), (int)enc.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
}  // namespace

// Neither size divides by 3, so both end in padding.
BENCHMARK(Base64_Olvar)->Arg(64)->Arg(1 << 20);
BENCHMARK(Base64_OpenSsl)->Arg(64)->Arg(1 << 20);
BENCHMARK(Base64Decode_Olvar)->Arg(64)->Arg(1 << 20);
BENCHMARK(Base64Decode_OpenSsl)->Arg(64)->Arg(1 << 20);
int main(int argc, char** argv)
{
    // The pairs are plain strings, so renaming a benchmark function means changing them here too.
    return RunWithRatios(argc, argv,
                         {{"Base64_Olvar", "Base64_OpenSsl"}, {"Base64Decode_Olvar", "Base64Decode_OpenSsl"}});
}
