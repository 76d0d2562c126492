// MP4 box tree and sample tables: the demuxer opened on the bytes as a
// feeder would (restarting where it asks), fed the rest in blocks, seeked;
// the same bytes read as a saved index.
#include <algorithm>
#include <vector>

#include "media/containers/CBMp4File.h"
#include "tests/fuzz/FuzzKit.h"

namespace {

int TouchSample(void* pUser, BVMp4Sample* s)
{
    auto* sum = static_cast<uint64_t*>(pUser);
    if (s->m_pData != nullptr)
        for (int32_t i = 0; i < s->m_nSize; i++)
            *sum += s->m_pData[i];
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    uint64_t sum = 0;
    // The first byte picks the block size, so both one-block and split opens are reached.
    size_t block = nSize > 0 && (pData[0] & 1) ? 4096 : 1 << 20;
    {
        CBMp4File f;
        f.SetCallback(&sum, TouchSample);
        f.SetFileSize((int64_t)nSize);
        int64_t pos = 0;
        int rc = BV_MP4_MOREDATA;
        for (int guard = 0; guard < 64 && pos < (int64_t)nSize; guard++) {
            size_t n = std::min(block, nSize - (size_t)pos);
            std::vector<uint8_t> copy(pData + pos, pData + pos + n);
            int64_t out = 0;
            rc = f.OpenHeader(copy.data(), (int32_t)n, &out);
            if (rc == BV_MP4_MOREDATA) {
                pos += (int64_t)n;
            } else if (rc == BV_MP4_NOTFOUND && out > pos && out < (int64_t)nSize) {
                f.SetReadPos(out);
                pos = out;
            } else {
                break;
            }
        }
        if (rc == 0) {
            for (int pass = 0; pass < 2; pass++) {
                int64_t at = pass == 0 ? f.GetBytePos(0) : f.Seek(500);
                if (at < 0 || at >= (int64_t)nSize)
                    at = 0;
                f.SetReadPos(at);
                for (int64_t p = at; p < (int64_t)nSize; p += (int64_t)block) {
                    size_t n = std::min(block, nSize - (size_t)p);
                    std::vector<uint8_t> copy(pData + p, pData + p + n);
                    if (f.FeedData(p, copy.data(), (int32_t)n) == BV_MP4_DAMAGED)
                        break;
                }
            }
            f.IndexBytes();
        }
    }
    {
        CBMp4File f;
        if (f.LoadIndexBytes(pData, (int64_t)nSize) == 0)
            f.Seek(1000);
    }
    return (int)(sum & 0);
}
