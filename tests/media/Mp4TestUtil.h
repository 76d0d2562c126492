// Shared by the MP4 tests: fixtures made by the ffmpeg CLI, the packet lists
// that ffprobe reports for them, a recording sink and a feeder loop that
// drives a source the way the media feeder does.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "media/net/BVDownData.h"
#include "media/containers/CSourceMp4.h"
#include "tests/kit/TestKit.h"

namespace mp4test {

struct Pkt
{
    int64_t pts;
    int32_t size;
    bool key;
    bool operator==(const Pkt& o) const { return pts == o.pts && size == o.size && key == o.key; }
};

inline std::ostream& operator<<(std::ostream& os, const Pkt& p)
{
    return os << "{" << p.pts << "," << p.size << "," << (p.key ? "K" : "_") << "}";
}

inline std::string Source(int seconds, const std::string& size = "320x240")
{
    // Durations inside the sources: later inputs must not be cut or run on.
    std::string d = std::to_string(seconds);
    return "-f lavfi -i testsrc2=size=" + size + ":rate=25:duration=" + d +
           " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + d;
}

inline std::string H264Aac(const std::string& name, const std::string& extra, int seconds = 10)
{
    return testkit::MediaFixture(name, Source(seconds) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac " + extra);
}

inline std::string Shell(const std::string& cmd)
{
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

// Per stream index: (pts ms, size, key) in file order, from ffprobe.
inline std::map<int, std::vector<Pkt>> ProbePackets(const std::string& file)
{
    std::map<int, std::pair<int64_t, int64_t>> tb;
    std::istringstream st(Shell("ffprobe -v error -show_entries stream=index,time_base -of csv=p=0 '" + file + "'"));
    std::string line;
    while (std::getline(st, line)) {
        int idx;
        long long num, den;
        if (sscanf(line.c_str(), "%d,%lld/%lld", &idx, &num, &den) == 3)
            tb[idx] = {num, den};
    }
    std::map<int, std::vector<Pkt>> out;
    std::istringstream pk(Shell("ffprobe -v error -show_entries packet=stream_index,pts,size,flags -of csv=p=0 '" + file + "'"));
    while (std::getline(pk, line)) {
        int idx;
        long long pts, size;
        char flags[16] = {0};
        if (sscanf(line.c_str(), "%d,%lld,%lld,%15s", &idx, &pts, &size, flags) != 4)
            continue;
        auto t = tb[idx];
        if (t.second == 0 || pts < 0)
            continue;
        out[idx].push_back({(int64_t)((__int128)pts * 1000 * t.first / t.second), (int32_t)size, flags[0] == 'K'});
    }
    return out;
}

struct Sink : IBVData
{
    std::vector<BVPacket> configs;
    std::map<int, std::vector<Pkt>> pkts;   // by stream type
    std::vector<std::string> subtitles;
    std::vector<int64_t> subtitleDur;
    std::vector<int> order;                 // stream types in delivery order
    int ends = 0;
    std::vector<int> refuseAt;              // media packet numbers refused once each
    int count = 0;
    int32_t OnPacket(BVPacket* p) override
    {
        if (p->m_uFlags & BV_PKT_CONFIG) {
            configs.push_back(*p);
            return BV_OK;
        }
        if (p->m_uFlags & BV_PKT_END) {
            ends++;
            return BV_OK;
        }
        ++count;
        for (int& n : refuseAt) {
            if (n == count) {
                n = -1;
                count--;   // the same packet comes again
                return BV_ERR_AGAIN;
            }
        }
        if (p->m_nStreamType == BV_STREAM_SUBTITLE) {
            subtitles.emplace_back((const char*)p->m_pData, p->m_nLength);
            subtitleDur.push_back(p->m_llDuration);
        }
        pkts[p->m_nStreamType].push_back({p->m_llPts, p->m_nLength, (p->m_uFlags & BV_PKT_KEY) != 0});
        order.push_back(p->m_nStreamType);
        return BV_OK;
    }
};

// Feeds the bytes from pos to the end in blocks, without the finished record.
inline void FeedFrom(CSourceMp4& src, const std::string& bytes, int64_t pos, size_t block = 65536)
{
    for (int guard = 0; pos < (int64_t)bytes.size() && guard < 1000000; guard++) {
        size_t n = std::min(block, bytes.size() - (size_t)pos);
        BVDownData d{};
        d.pData = (uint8_t*)bytes.data() + pos;
        d.nSize = (int32_t)n;
        d.nPos = pos;
        src.FillData(&d);
        pos += (int64_t)n;
    }
}

// Opens the source on the file's bytes in blocks as the feeder would, then
// feeds the rest and the finished record. Answers the open result.
inline int32_t Play(CSourceMp4& src, const std::string& bytes, size_t block = 65536, int64_t* pOpenEnd = nullptr)
{
    int64_t pos = 0;
    int32_t rc = BV_ERR_FAILED;
    for (int guard = 0; guard < 100000; guard++) {
        if (pos >= (int64_t)bytes.size())
            return BV_ERR_MOREDATA;
        size_t n = std::min(block, bytes.size() - (size_t)pos);
        int64_t out = 0;
        rc = src.OpenHeader(reinterpret_cast<const uint8_t*>(bytes.data()) + pos, (int32_t)n, &out);
        if (rc == BV_ERR_MOREDATA) {
            pos += n;
        } else if (rc == BV_ERR_NOTHANDLED) {
            src.SetReadPos(out);
            pos = out;
        } else if (rc == BV_OK) {
            pos += n;
            break;
        } else if (rc == BV_ERR_RESEEK) {
            src.SetReadPos(out);
            pos = out;
            break;
        } else {
            return rc;
        }
    }
    if (pOpenEnd)
        *pOpenEnd = pos;
    int64_t start = src.GetBytePos(0);
    if (start < pos) {
        src.SetReadPos(start);
        pos = start;
    }
    FeedFrom(src, bytes, pos, block);
    BVDownData fin{};
    fin.nFlags = BV_FLAG_FINISHED;
    src.FillData(&fin);
    return rc == BV_ERR_RESEEK ? BV_OK : rc;
}

}  // namespace mp4test
