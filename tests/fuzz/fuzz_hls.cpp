// HLS playlists: parsed as a media or master playlist, then walked for the
// URLs the source would fetch.
#include "media/containers/CSourceHls.h"
#include "tests/fuzz/FuzzKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    fuzzkit::Sink sink;
    CSourceHls src(nullptr, &sink);
    src.SetUrl("http://127.0.0.1:1/live/index.m3u8", 0);
    src.Parse(reinterpret_cast<const char*>(pData), (int32_t)nSize);
    for (int i = 0; i < 4; i++)
        src.GetNextUrl();
    src.GetListEnd();
    src.IsLive();
    src.Seek(10000);
    // A second refresh of the same list, as a live source does.
    src.Parse(reinterpret_cast<const char*>(pData), (int32_t)nSize);
    return 0;
}
