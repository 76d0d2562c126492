// FLV: the source opened and fed the way the media feeder does it.
#include "media/containers/CSourceFlv.h"
#include "tests/fuzz/FuzzKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    fuzzkit::Sink sink;
    CSourceFlv src(nullptr, &sink);
    src.SetUrl("http://127.0.0.1:1/fuzz.flv", 0);   // remote: no file scan
    fuzzkit::FeedSource(src, pData, nSize, nSize > 0 && (pData[0] & 1) ? 1000 : 65536);
    return 0;
}
