#include "media/containers/BVTsSpan.h"

#include <algorithm>
#include <vector>

#include "foundation/CBaseFile.h"

namespace {

const size_t kTs = 188;
const size_t kEndBytes = 2 << 20;          // read at each end: many PES of every stream
const int64_t kPtsMask = (1LL << 33) - 1;  // PTS are 33-bit and may wrap once
const int64_t kMaxFrame = 90000;           // a frame longer than 1 s is a gap, not a frame

struct Stamp
{
    uint16_t nPid;
    uint8_t nStreamId;
    int64_t llPts;
};

// PES starts with a PTS in whole packets of the buffer.
std::vector<Stamp> Stamps(const uint8_t* p, size_t n)
{
    std::vector<Stamp> out;
    size_t i = 0;
    while (i < n && p[i] != 0x47)
        i++;
    for (; i + kTs <= n; i += kTs) {
        const uint8_t* t = p + i;
        if (t[0] != 0x47) {
            // Lost sync: find the next packet start.
            size_t j = i + 1;
            while (j + kTs <= n && !(p[j] == 0x47 && (j + kTs >= n || p[j + kTs] == 0x47)))
                j++;
            i = j - kTs;
            continue;
        }
        if ((t[1] & 0x40) == 0 || (t[3] & 0x10) == 0)
            continue;  // no unit start, or no payload
        size_t off = 4;
        if (t[3] & 0x20)
            off += 1 + t[4];
        if (off + 14 > kTs)
            continue;
        const uint8_t* e = t + off;
        if (e[0] != 0 || e[1] != 0 || e[2] != 1 || (e[7] & 0x80) == 0)
            continue;
        const uint8_t* s = e + 9;
        int64_t llPts = (int64_t(s[0] >> 1) & 7) << 30 | int64_t(s[1]) << 22 | int64_t(s[2] >> 1) << 15 |
                        int64_t(s[3]) << 7 | int64_t(s[4] >> 1);
        out.push_back({uint16_t((t[1] & 0x1f) << 8 | t[2]), e[3], llPts});
    }
    return out;
}

bool IsVideo(uint8_t nId) { return nId >= 0xE0 && nId <= 0xEF; }
bool IsAudio(uint8_t nId) { return (nId >= 0xC0 && nId <= 0xDF) || nId == 0xBD; }

}  // namespace

namespace BVTsSpan {

int64_t SpanMs(const uint8_t* pHead, size_t nHead, const uint8_t* pTail, size_t nTail)
{
    std::vector<Stamp> head = Stamps(pHead, nHead);
    auto it = std::find_if(head.begin(), head.end(), [](const Stamp& s) { return IsVideo(s.nStreamId); });
    if (it == head.end())
        it = std::find_if(head.begin(), head.end(), [](const Stamp& s) { return IsAudio(s.nStreamId); });
    if (it == head.end())
        return 0;
    const uint16_t nPid = it->nPid;
    // Pictures come in decoding order: the earliest time of the head's first ones.
    int64_t llFirst = it->llPts;
    int nSeen = 0;
    for (; it != head.end() && nSeen < 32; ++it)
        if (it->nPid == nPid) {
            nSeen++;
            if (((it->llPts - llFirst) & kPtsMask) > (kPtsMask >> 1))
                llFirst = it->llPts;
        }
    std::vector<int64_t> tail;
    for (const Stamp& s : Stamps(pTail, nTail))
        // Times before the first (upper half of the 33-bit circle) are not the end.
        if (s.nPid == nPid && ((s.llPts - llFirst) & kPtsMask) <= (kPtsMask >> 1))
            tail.push_back((s.llPts - llFirst) & kPtsMask);
    if (tail.empty())
        return 0;
    std::sort(tail.begin(), tail.end());
    int64_t llFrame = kMaxFrame;
    for (size_t i = 1; i < tail.size(); i++)
        if (tail[i] > tail[i - 1])
            llFrame = std::min(llFrame, tail[i] - tail[i - 1]);
    if (llFrame == kMaxFrame)
        llFrame = 0;
    return (tail.back() + llFrame) / 90;
}

int64_t FileMs(const std::string& strPath)
{
    CBaseFile file(strPath.c_str(), true, 0);
    if (!file.IsOpen() || file.GetLength() < int64_t(kTs))
        return 0;
    const int64_t llLength = file.GetLength();
    const size_t nEnd = size_t(std::min<int64_t>(llLength, int64_t(kEndBytes)));
    std::vector<uint8_t> head(nEnd), tail(nEnd);
    if (file.Read(head.data(), int(nEnd), 0) != int(nEnd))
        return 0;
    // The tail starts on a packet boundary counted from the file's start.
    const int64_t llTailAt = (llLength - int64_t(nEnd)) / int64_t(kTs) * int64_t(kTs);
    const int nTail = file.Read(tail.data(), int(nEnd), llTailAt);
    if (nTail <= 0)
        return 0;
    return SpanMs(head.data(), head.size(), tail.data(), size_t(nTail));
}

}  // namespace BVTsSpan
