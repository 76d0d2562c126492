// Cache names per second: CMd5Hash against OpenSSL's MD5() over the same
// inputs (URL-like texts with the name suffix appended for the peer).
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <string>
#include <vector>

#include "foundation/CMd5Hash.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

const std::vector<std::string>& Inputs()
{
    static std::vector<std::string> urls;
    if (urls.empty()) {
        for (int i = 0; i < 1000; ++i)
            urls.push_back("https://cdn.example.net/hls/video" + std::to_string(i * 7919) + "/seg" +
                           std::to_string(i) + ".ts");
    }
    return urls;
}

void OursNames(benchmark::State& state)
{
    const auto& in = Inputs();
    size_t i = 0;
    for (auto _ : state) {
        CMd5Hash hash;
        benchmark::DoNotOptimize(hash.GetHexText(in[i].data(), (int64_t)in[i].size()));
        i = (i + 1) % in.size();
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}

void PeerMd5(benchmark::State& state)
{
    static const char kHex[] = "0123456789abcdef";
    const auto& in = Inputs();
    size_t i = 0;
    char text[33];
    for (auto _ : state) {
        // the peer does the same work per name: append the suffix, hash, write hex
        std::string msg = in[i] + CMd5Hash::kSuffix;
        unsigned char d[MD5_DIGEST_LENGTH];
        MD5(reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), d);
        for (int k = 0; k < 16; ++k) {
            text[2 * k] = kHex[d[k] & 15];
            text[2 * k + 1] = kHex[d[k] >> 4];
        }
        text[32] = 0;
        benchmark::DoNotOptimize(text);
        i = (i + 1) % in.size();
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}

}  // namespace

BENCHMARK(OursNames);
BENCHMARK(PeerMd5);
BENCHMARK_MAIN();
