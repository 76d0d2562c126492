// Helpers of the container source tests: a sink that records what it is
// given, block feeding of files, and ffprobe's packet list of a file.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/BVDefine.h"
#include "media/net/BVDownData.h"
#include "media/containers/BVPacket.h"
#include "media/containers/CSourceBase.h"

namespace srctest {

struct Seen
{
    uint32_t flags = 0;
    int32_t type = 0;
    int64_t pts = 0;
    int64_t duration = 0;
    int32_t index = 0;
    std::vector<uint8_t> data;
    BVVideoInfo video;      // copied at an announcement (config pointer not kept)
    BVAudioInfo audio;
    std::vector<uint8_t> config;
};

struct RecordSink : IBVData
{
    std::mutex mtx;
    std::vector<Seen> seen;
    int32_t OnPacket(BVPacket* p) override
    {
        Seen s;
        s.flags = p->m_uFlags;
        s.type = p->m_nStreamType;
        s.pts = p->m_llPts;
        s.duration = p->m_llDuration;
        s.index = p->m_nStreamIndex;
        if (p->m_pData && p->m_nLength > 0)
            s.data.assign(p->m_pData, p->m_pData + p->m_nLength);
        if ((p->m_uFlags & BV_PKT_CONFIG) && p->m_pExtra) {
            if (p->m_nStreamType == BV_STREAM_VIDEO) {
                s.video = *(BVVideoInfo*)p->m_pExtra;
                if (s.video.m_pConfig)
                    s.config.assign(s.video.m_pConfig, s.video.m_pConfig + s.video.m_nConfigLen);
                s.video.m_pConfig = nullptr;
            } else {
                s.audio = *(BVAudioInfo*)p->m_pExtra;
                if (s.audio.m_pConfig)
                    s.config.assign(s.audio.m_pConfig, s.audio.m_pConfig + s.audio.m_nConfigLen);
                s.audio.m_pConfig = nullptr;
            }
        }
        std::lock_guard<std::mutex> lock(mtx);
        seen.push_back(std::move(s));
        return BV_OK;
    }
    std::vector<Seen> Snapshot()
    {
        std::lock_guard<std::mutex> lock(mtx);
        return seen;
    }
    // Media packets (no announcements or end markers) of one stream type.
    std::vector<Seen> Media(int32_t type)
    {
        std::vector<Seen> out;
        for (const Seen& s : Snapshot())
            if (s.type == type && !(s.flags & (BV_PKT_CONFIG | BV_PKT_END)))
                out.push_back(s);
        return out;
    }
    const Seen* FindConfig(int32_t type)
    {
        std::lock_guard<std::mutex> lock(mtx);
        for (const Seen& s : seen)
            if (s.type == type && (s.flags & BV_PKT_CONFIG))
                return &s;
        return nullptr;
    }
};

// One packet of ffprobe -show_packets.
struct ProbePacket
{
    std::string type;   // "video" / "audio" / "subtitle"
    int64_t ptsMs = 0;
    bool hasPts = false;
    int32_t size = 0;
    bool key = false;
};

inline std::vector<ProbePacket> Probe(const std::string& path, const std::string& extra = "")
{
    std::vector<ProbePacket> out;
    std::string cmd = "ffprobe -v error " + extra +
                      " -show_entries packet=codec_type,pts_time,size,flags -of csv=p=0 '" + path + "'";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return out;
    char line[512];
    while (fgets(line, sizeof(line), f)) {
        ProbePacket p;
        char type[32] = {0}, pts[64] = {0}, flags[16] = {0};
        int size = 0;
        // codec_type,pts_time,size,flags
        if (sscanf(line, "%31[^,],%63[^,],%d,%15s", type, pts, &size, flags) < 3)
            continue;
        p.type = type;
        p.hasPts = strcmp(pts, "N/A") != 0;
        p.ptsMs = p.hasPts ? (int64_t)llround(atof(pts) * 1000.0) : 0;
        p.size = size;
        p.key = flags[0] == 'K';
        out.push_back(p);
    }
    pclose(f);
    return out;
}

inline std::vector<ProbePacket> ProbeOf(const std::vector<ProbePacket>& all, const std::string& type)
{
    std::vector<ProbePacket> out;
    for (const ProbePacket& p : all)
        if (p.type == type)
            out.push_back(p);
    return out;
}

// Hands the bytes to the source in blocks as a downloader would: the first
// block to OpenHeader (grown while it asks for more), the rest to FillData,
// then the finished record.
inline int32_t FeedBytes(CSourceBase& src, const std::string& bytes, size_t block, bool bFinish = true,
                         bool bOpen = true)
{
    size_t off = 0;
    int32_t rc = bOpen ? BV_ERR_MOREDATA : BV_OK;
    int64_t pos = 0;
    // Sources keep what they were given: each open call hands on the next block.
    while (rc == BV_ERR_MOREDATA && off < bytes.size()) {
        size_t n = std::min(block, bytes.size() - off);
        rc = src.OpenHeader((const uint8_t*)bytes.data() + off, (int32_t)n, &pos);
        off += n;
    }
    if (rc != BV_OK)
        return rc;
    for (; off < bytes.size(); off += block) {
        BVDownData d{};
        d.pData = (uint8_t*)bytes.data() + off;
        d.nSize = (int32_t)std::min(block, bytes.size() - off);
        d.nPos = (int64_t)off;
        d.nTotal = (int64_t)bytes.size();
        src.FillData(&d);
    }
    if (bFinish) {
        BVDownData end{};
        end.nFlags = BV_FLAG_FINISHED;
        end.nTotal = (int64_t)bytes.size();
        end.nPos = (int64_t)bytes.size();
        src.FillData(&end);
    }
    return BV_OK;
}

}  // namespace srctest
