// MPEG-TS: the source over the own demux kit, opened and fed in blocks.
#include "media/containers/CSourceBts.h"
#include "tests/fuzz/FuzzKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    fuzzkit::Sink sink;
    CSourceBts src(nullptr, &sink);
    src.SetUrl("http://127.0.0.1:1/fuzz.ts", 0);
    fuzzkit::FeedSource(src, pData, nSize, nSize > 0 && (pData[0] & 1) ? 188 * 7 : 65536);
    return 0;
}
