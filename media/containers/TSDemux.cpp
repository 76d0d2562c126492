#include "media/containers/TSDemux.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace TSDemux {

namespace {
int g_nDebug = 0;
const size_t kMaxPes = 16 << 20;        // a PES beyond this is dropped
const size_t kMaxSection = 4096 + 3;    // private sections are at most 4096 bytes

void Debug(const char* fmt, ...)
{
    if (g_nDebug <= 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

uint32_t Crc32(const uint8_t* p, size_t n)
{
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; k++)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            table[i] = c;
        }
        made = true;
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++)
        crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xFF];
    return crc;
}

int64_t ReadTimestamp(const uint8_t* p)
{
    return ((int64_t)(p[0] & 0x0E) << 29) | ((int64_t)p[1] << 22) | ((int64_t)(p[2] & 0xFE) << 14) |
           ((int64_t)p[3] << 7) | ((int64_t)p[4] >> 1);
}

const int kAdtsRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                            16000, 12000, 11025, 8000,  7350,  0,     0,     0};

bool IsAac(STREAM_TYPE t)
{
    return t == STREAM_TYPE_AUDIO_AAC || t == STREAM_TYPE_AUDIO_AAC_ADTS;
}

void MpegAudioInfo(const uint8_t* p, size_t n, STREAM_INFO* info)
{
    static const int rates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    if (n < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return;
    int version = (p[1] >> 3) & 3, idx = (p[2] >> 2) & 3;
    if (version == 1 || idx == 3)
        return;
    info->sample_rate = rates[version][idx];
    info->channels = ((p[3] >> 6) == 3) ? 1 : 2;
}

// One MPEG audio frame header: its length in bytes, samples and rate.
// False for no header or a free-format bit rate (no length to split by).
bool MpegAudioFrame(const uint8_t* p, size_t n, size_t* pLen, int* pSamples, int* pRate)
{
    static const int rates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    static const int kbps[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    if (n < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    int version = (p[1] >> 3) & 3, layer = 4 - ((p[1] >> 1) & 3);
    int brIdx = p[2] >> 4, rateIdx = (p[2] >> 2) & 3, pad = (p[2] >> 1) & 1;
    if (version == 1 || layer == 4 || brIdx == 0 || brIdx == 15 || rateIdx == 3)
        return false;
    bool mpeg1 = version == 3;
    int rate = rates[version][rateIdx];
    long bitrate = kbps[mpeg1 ? 0 : 1][layer - 1][brIdx] * 1000L;
    if (layer == 1) {
        *pLen = (size_t)((12 * bitrate / rate + pad) * 4);
        *pSamples = 384;
    } else if (layer == 2 || mpeg1) {
        *pLen = (size_t)(144 * bitrate / rate + pad);
        *pSamples = 1152;
    } else {
        *pLen = (size_t)(72 * bitrate / rate + pad);
        *pSamples = 576;
    }
    *pRate = rate;
    return *pLen >= 4;
}

void Ac3Info(const uint8_t* p, size_t n, STREAM_INFO* info)
{
    static const int rates[3] = {48000, 44100, 32000};
    static const int chans[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    if (n < 8 || p[0] != 0x0B || p[1] != 0x77)
        return;
    int bsid = p[5] >> 3;
    if (bsid > 10) {
        int fscod = p[4] >> 6;
        int acmod = (p[4] >> 1) & 7;
        int fscod2 = (p[4] >> 4) & 3;
        if (fscod == 3 && fscod2 == 3)
            return;
        info->sample_rate = fscod == 3 ? rates[fscod2] / 2 : rates[fscod];
        info->channels = chans[acmod] + (p[4] & 1);
        return;
    }
    int fscod = p[4] >> 6;
    if (fscod == 3)
        return;
    info->sample_rate = rates[fscod];
    // acmod then the optional mix levels decide where the LFE bit lies.
    uint32_t bits = ((uint32_t)p[6] << 8) | p[7];
    int acmod = bits >> 13, used = 3;
    if ((acmod & 1) && acmod != 1)
        used += 2;
    if (acmod & 4)
        used += 2;
    if (acmod == 2)
        used += 2;
    int lfe = (bits >> (15 - used)) & 1;
    info->channels = chans[acmod] + lfe;
}
}  // namespace

void DBGLevel(int nLevel) { g_nDebug = nLevel; }

const char* StreamTypeName(int nType)
{
    static const char* names[] = {"unknown", "mpeg1video", "mpeg2video", "mp1",      "mp2",   "aac",
                                  "aac (ADTS)", "aac_latm", "h264",    "hevc",     "ac3",   "eac3",
                                  "teletext", "dvbsub",   "mpeg4video", "vc1",      "lpcm",  "dts"};
    if (nType < 0 || nType >= (int)(sizeof(names) / sizeof(names[0])))
        return "unknown";
    return names[nType];
}

// ---- elementary stream ----

ElementaryStream::ElementaryStream(uint16_t nPid, STREAM_TYPE eType) : pid(nPid), stream_type(eType) {}

void ElementaryStream::Reset()
{
    m_pes.clear();
    m_bStarted = false;
    m_nContinuity = -1;
    m_nDeclared = 0;
}

void ElementaryStream::Append(const uint8_t* pData, int nLength)
{
    if (nLength <= 0 || !m_bStarted)
        return;
    if (m_pes.size() + (size_t)nLength > kMaxPes) {
        Debug("TSDemux: PES of PID %u too large, dropped\n", pid);
        Reset();
        return;
    }
    m_pes.insert(m_pes.end(), pData, pData + nLength);
    if (m_pes.size() >= 6 && m_nDeclared == 0) {
        int64_t len = ((int64_t)m_pes[4] << 8) | m_pes[5];
        m_nDeclared = len ? len + 6 : -1;
    }
    if (m_nDeclared > 0 && (int64_t)m_pes.size() >= m_nDeclared)
        Complete();
}

void ElementaryStream::Complete()
{
    std::vector<uint8_t> pes;
    pes.swap(m_pes);
    m_pes.swap(m_spare);
    m_pes.clear();
    bool started = m_bStarted;
    m_bStarted = false;
    m_nDeclared = 0;
    if (started)
        Parse(pes);
    else if (!pes.empty())
        Debug("TSDemux: PID %u PES without start code\n", pid);
    // Unless a unit took it, the buffer serves the next PES.
    if (pes.capacity() > m_spare.capacity())
        m_spare.swap(pes);
}

void ElementaryStream::Parse(std::vector<uint8_t>& pes)
{
    const uint8_t* p = pes.data();
    size_t n = pes.size();
    if (n < 6 || p[0] != 0 || p[1] != 0 || p[2] != 1) {
        if (n)
            Debug("TSDemux: PID %u PES without start code\n", pid);
        return;
    }
    uint8_t id = p[3];
    size_t declared = ((size_t)p[4] << 8) | p[5];
    size_t end = n;
    if (declared) {
        if (declared + 6 > n) {
            Debug("TSDemux: PID %u truncated PES (%zu of %zu)\n", pid, n, declared + 6);
            return;
        }
        end = declared + 6;
    }
    size_t start = 6;
    int64_t pts = kPtsUnset, dts = kPtsUnset;
    bool plain = id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xFF ||
                 id == 0xF2 || id == 0xF8;
    if (!plain) {
        if (end < 9 || (p[6] & 0xC0) != 0x80)
            return;
        int flags = p[7] >> 6;
        size_t hdr = p[8];
        if (9 + hdr > end)
            return;
        if ((flags & 2) && hdr >= 5)
            pts = ReadTimestamp(p + 9);
        if (flags == 3 && hdr >= 10)
            dts = ReadTimestamp(p + 14);
        start = 9 + hdr;
    }
    if (pts == kPtsUnset)
        pts = m_llLastPts;
    if (dts == kPtsUnset)
        dts = pts;
    if (start < end)
        Split(pes, start, end, pts, dts);
}

void ElementaryStream::Split(std::vector<uint8_t>& pes, size_t nStart, size_t nEnd, int64_t pts, int64_t dts)
{
    const uint8_t* p = pes.data() + nStart;
    size_t n = nEnd - nStart;
    auto push = [this](Unit&& u, int64_t t, int64_t dt) {
        u.pts = t;
        u.dts = dt;
        u.change = !m_bInfoSent || memcmp(&m_lastInfo, &stream_info, sizeof(STREAM_INFO)) != 0;
        m_bInfoSent = true;
        m_lastInfo = stream_info;
        if (t != kPtsUnset)
            m_llLastPts = t;
        m_queue.push_back(std::move(u));
    };
    if (IsAac(stream_type) && n >= 7 && p[0] == 0xFF && (p[1] & 0xF6) == 0xF0) {
        size_t pos = 0;
        int64_t t = pts;
        while (n - pos >= 7 && p[pos] == 0xFF && (p[pos + 1] & 0xF6) == 0xF0) {
            const uint8_t* h = p + pos;
            size_t len = ((size_t)(h[3] & 3) << 11) | ((size_t)h[4] << 3) | (h[5] >> 5);
            int rate = kAdtsRates[(h[2] >> 2) & 15];
            int ch = ((h[2] & 1) << 2) | (h[3] >> 6);
            if (len < 7 || len > n - pos || rate == 0)
                break;
            stream_info.sample_rate = rate;
            stream_info.channels = ch ? ch : 2;
            Unit u;
            u.data.assign(h, h + len);
            u.len = len;
            push(std::move(u), t, t);
            if (t != kPtsUnset)
                t += 1024LL * 90000 / rate;
            pos += len;
        }
        return;
    }
    if (stream_type == STREAM_TYPE_AUDIO_MPEG1 || stream_type == STREAM_TYPE_AUDIO_MPEG2) {
        MpegAudioInfo(p, n, &stream_info);
        // A PES carries several frames: one unit each, each with its own time,
        // as for ADTS. Bytes that do not form whole frames stay one unit.
        size_t pos = 0, len = 0;
        int samples = 0, rate = 0;
        int64_t t = pts;
        while (MpegAudioFrame(p + pos, n - pos, &len, &samples, &rate) && len <= n - pos) {
            Unit u;
            u.data.assign(p + pos, p + pos + len);
            u.len = len;
            push(std::move(u), t, t);
            if (t != kPtsUnset)
                t += (int64_t)samples * 90000 / rate;
            pos += len;
        }
        if (pos == n)
            return;
        if (pos > 0) {
            Unit u;
            u.data.assign(p + pos, p + n);
            u.len = n - pos;
            push(std::move(u), t, t);
            return;
        }
    } else if (stream_type == STREAM_TYPE_AUDIO_AC3 || stream_type == STREAM_TYPE_AUDIO_EAC3)
        Ac3Info(p, n, &stream_info);
    // One unit: it keeps the PES buffer instead of a copy.
    Unit u;
    u.data.swap(pes);
    u.off = nStart;
    u.len = n;
    push(std::move(u), pts, dts);
}

bool ElementaryStream::GetStreamPacket(STREAM_PKT* pPkt)
{
    if (!pPkt || m_queue.empty())
        return false;
    if (m_current.data.capacity() > m_spare.capacity())
        m_spare.swap(m_current.data);
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    pPkt->pid = pid;
    pPkt->size = m_current.len;
    pPkt->data = m_current.data.data() + m_current.off;
    pPkt->pts = m_current.pts;
    pPkt->dts = m_current.dts;
    pPkt->streamChange = m_current.change;
    return true;
}

// ---- context ----

AVContext::AVContext(TSDemuxer* pReader, uint64_t llPos, uint16_t nChannel)
    : m_pReader(pReader), m_llPos(llPos), m_nChannel(nChannel)
{
    memset(m_packet, 0, sizeof(m_packet));
}

AVContext::~AVContext() = default;

int AVContext::TSResync()
{
    const unsigned char* p = m_pReader ? m_pReader->ReadAV(m_llPos, kPacketSize) : nullptr;
    if (!p)
        return AVCONTEXT_IO_ERROR;
    if (p[0] != 0x47)
        return AVCONTEXT_TS_NOSYNC;
    m_pPacket = p;
    return AVCONTEXT_CONTINUE;
}

uint64_t AVContext::GoNext()
{
    m_llPos += kPacketSize;
    m_nPayloadLen = 0;
    return m_llPos;
}

uint64_t AVContext::Shift()
{
    m_llPos += 1;
    m_nPayloadLen = 0;
    return m_llPos;
}

void AVContext::ResetPackets()
{
    std::lock_guard<BVRecursiveMutex> lock(mutex);
    for (auto& s : m_sections)
        s.second = Section();
    for (auto& e : m_streams)
        e.second->Reset();
}

void AVContext::FlushStreams()
{
    std::lock_guard<BVRecursiveMutex> lock(mutex);
    for (auto& e : m_streams)
        if (e.second->m_bStreaming && e.second->m_bStarted)
            e.second->Complete();
}

int AVContext::ProcessTSHeader()
{
    const uint8_t* p = m_pPacket;
    m_nPayloadLen = 0;
    m_nPid = (uint16_t)(((p[1] & 0x1F) << 8) | p[2]);
    m_bUnitStart = (p[1] & 0x40) != 0;
    m_bError = (p[1] & 0x80) != 0;
    int afc = (p[3] >> 4) & 3;
    m_nContinuity = p[3] & 0x0F;
    m_bDiscontinuity = false;
    auto es = m_streams.find(m_nPid);
    ElementaryStream* stream = es != m_streams.end() && es->second->m_bStreaming ? es->second.get() : nullptr;
    if (m_bError) {
        // The packet is damaged: whatever its PID was assembling is lost.
        if (stream)
            stream->Reset();
        auto s = m_sections.find(m_nPid);
        if (s != m_sections.end())
            s->second = Section();
        return AVCONTEXT_TS_ERROR;
    }
    int off = 4;
    if (afc & 2) {
        int len = p[4];
        if (len > (afc == 3 ? 182 : 183))
            return AVCONTEXT_TS_ERROR;
        if (len > 0)
            m_bDiscontinuity = (p[5] & 0x80) != 0;
        off += 1 + len;
    }
    if (!(afc & 1) || off >= kPacketSize)
        return AVCONTEXT_CONTINUE;
    if ((p[3] >> 6) != 0)
        return AVCONTEXT_CONTINUE;   // scrambled payload is not ours to read
    m_nPayloadOff = off;
    m_nPayloadLen = kPacketSize - off;
    if (stream) {
        int last = stream->m_nContinuity;
        if (last >= 0 && m_nContinuity == last && !m_bDiscontinuity) {
            m_nPayloadLen = 0;   // a repeated packet
            return AVCONTEXT_CONTINUE;
        }
        if (last >= 0 && m_nContinuity != ((last + 1) & 15) && !m_bDiscontinuity) {
            Debug("TSDemux: PID %u continuity %d after %d\n", m_nPid, m_nContinuity, last);
            stream->Reset();
        }
        stream->m_nContinuity = m_nContinuity;
        if (m_bUnitStart && stream->m_bStarted)
            stream->Complete();
    }
    return AVCONTEXT_CONTINUE;
}

ElementaryStream* AVContext::GetCompletedStream()
{
    auto it = m_streams.find(m_nPid);
    if (it != m_streams.end() && it->second->HasReady())
        return it->second.get();
    for (auto& e : m_streams)
        if (e.second->HasReady())
            return e.second.get();
    return nullptr;
}

int AVContext::ProcessTSPayload()
{
    if (m_nPayloadLen <= 0)
        return AVCONTEXT_CONTINUE;
    const uint8_t* p = m_pPacket + m_nPayloadOff;
    int n = m_nPayloadLen;
    if (m_nPid == 0 || (m_nPmtPid >= 0 && m_nPid == m_nPmtPid))
        return ParseSection(m_nPid, p, n);
    auto it = m_streams.find(m_nPid);
    if (it == m_streams.end() || !it->second->m_bStreaming)
        return AVCONTEXT_CONTINUE;
    ElementaryStream* es = it->second.get();
    if (m_bUnitStart) {
        es->Reset();
        es->m_nContinuity = m_nContinuity;
        es->m_bStarted = true;
    }
    es->Append(p, n);
    return AVCONTEXT_CONTINUE;
}

int AVContext::ParseSection(uint16_t nPid, const uint8_t* p, int n)
{
    Section& s = m_sections[nPid];
    int rc = AVCONTEXT_CONTINUE;
    if (m_bUnitStart) {
        int pointer = p[0];
        if (1 + pointer > n)
            return AVCONTEXT_TS_ERROR;
        if (s.started && pointer > 0)
            s.data.insert(s.data.end(), p + 1, p + 1 + pointer);
        s.data.clear();
        s.started = true;
        s.data.insert(s.data.end(), p + 1 + pointer, p + n);
    } else if (s.started) {
        s.data.insert(s.data.end(), p, p + n);
    } else {
        return AVCONTEXT_CONTINUE;
    }
    if (s.data.size() > kMaxSection + kPacketSize) {
        s = Section();
        return AVCONTEXT_TS_ERROR;
    }
    if (s.data.size() < 3)
        return rc;
    if (s.data[0] == 0xFF) {   // stuffing only
        s = Section();
        return rc;
    }
    size_t total = 3 + ((((size_t)s.data[1] & 0x0F) << 8) | s.data[2]);
    if (total > kMaxSection) {
        s = Section();
        return AVCONTEXT_TS_ERROR;
    }
    if (s.data.size() < total)
        return rc;
    std::vector<uint8_t> sec(s.data.begin(), s.data.begin() + total);
    s = Section();
    if (total < 12 || !(sec[1] & 0x80) || Crc32(sec.data(), total) != 0) {
        Debug("TSDemux: bad section on PID %u\n", nPid);
        return AVCONTEXT_TS_ERROR;
    }
    if (!(sec[5] & 1))
        return rc;   // not yet applicable
    if (nPid == 0 && sec[0] == 0x00)
        return ParsePat(sec.data(), (int)total);
    if (sec[0] == 0x02)
        return ParsePmt(sec.data(), (int)total);
    return rc;
}

int AVContext::ParsePat(const uint8_t* p, int n)
{
    int found = 0;
    for (int i = 8; i + 4 <= n - 4; i += 4) {
        int program = (p[i] << 8) | p[i + 1];
        int pid = ((p[i + 2] & 0x1F) << 8) | p[i + 3];
        if (program == 0)
            continue;   // network PID
        if (found++ == m_nChannel) {
            if (pid != m_nPmtPid) {
                m_nPmtPid = pid;
                m_nPmtVersion = -1;
                m_lastPmt.clear();
            }
            break;
        }
    }
    return AVCONTEXT_CONTINUE;
}

STREAM_TYPE AVContext::MapType(uint8_t t, const uint8_t* d, int len)
{
    switch (t) {
    case 0x01: return STREAM_TYPE_VIDEO_MPEG1;
    case 0x02: return STREAM_TYPE_VIDEO_MPEG2;
    case 0x03: return STREAM_TYPE_AUDIO_MPEG1;
    case 0x04: return STREAM_TYPE_AUDIO_MPEG2;
    case 0x0F: return STREAM_TYPE_AUDIO_AAC_ADTS;
    case 0x11: return STREAM_TYPE_AUDIO_AAC_LATM;
    case 0x10: return STREAM_TYPE_VIDEO_MPEG4;
    case 0x1B: return STREAM_TYPE_VIDEO_H264;
    case 0x24: return STREAM_TYPE_VIDEO_HEVC;
    case 0x80: return STREAM_TYPE_AUDIO_LPCM;
    case 0x81: return STREAM_TYPE_AUDIO_AC3;
    case 0x87: return STREAM_TYPE_AUDIO_EAC3;
    case 0x82: case 0x85: case 0x86: case 0x8A: return STREAM_TYPE_AUDIO_DTS;
    case 0xEA: return STREAM_TYPE_VIDEO_VC1;
    default: break;
    }
    // Private data: the descriptors tell.
    for (int i = 0; i + 2 <= len;) {
        int tag = d[i], dl = d[i + 1];
        if (i + 2 + dl > len)
            break;
        const uint8_t* v = d + i + 2;
        if (tag == 0x6A) return STREAM_TYPE_AUDIO_AC3;
        if (tag == 0x7A) return STREAM_TYPE_AUDIO_EAC3;
        if (tag == 0x7B) return STREAM_TYPE_AUDIO_DTS;
        if (tag == 0x56) return STREAM_TYPE_DVB_TELETEXT;
        if (tag == 0x59) return STREAM_TYPE_DVB_SUBTITLE;
        if (tag == 0x05 && dl >= 4) {
            if (!memcmp(v, "AC-3", 4)) return STREAM_TYPE_AUDIO_AC3;
            if (!memcmp(v, "EAC3", 4)) return STREAM_TYPE_AUDIO_EAC3;
            if (!memcmp(v, "HEVC", 4)) return STREAM_TYPE_VIDEO_HEVC;
            if (!memcmp(v, "DTS", 3)) return STREAM_TYPE_AUDIO_DTS;
        }
        i += 2 + dl;
    }
    return STREAM_TYPE_UNKNOWN;
}

int AVContext::ParsePmt(const uint8_t* p, int n)
{
    int version = (p[5] >> 1) & 0x1F;
    int infoLen = ((p[10] & 0x0F) << 8) | p[11];
    int i = 12 + infoLen;
    std::vector<ProgramStream> list;
    while (i + 5 <= n - 4) {
        uint8_t type = p[i];
        uint16_t pid = (uint16_t)(((p[i + 1] & 0x1F) << 8) | p[i + 2]);
        int esLen = ((p[i + 3] & 0x0F) << 8) | p[i + 4];
        if (i + 5 + esLen > n - 4)
            return AVCONTEXT_TS_ERROR;
        list.push_back({pid, MapType(type, p + i + 5, esLen)});
        i += 5 + esLen;
    }
    std::vector<uint8_t> body(p, p + n);
    if (version == m_nPmtVersion && body == m_lastPmt)
        return AVCONTEXT_CONTINUE;
    m_nPmtVersion = version;
    m_lastPmt.swap(body);
    std::map<uint16_t, std::unique_ptr<ElementaryStream>> streams;
    for (const ProgramStream& ps : list) {
        auto it = m_streams.find(ps.pid);
        if (it != m_streams.end() && it->second->stream_type == ps.stream_type)
            streams[ps.pid] = std::move(it->second);
        else
            streams[ps.pid].reset(new ElementaryStream(ps.pid, ps.stream_type));
    }
    m_streams.swap(streams);
    m_program = list;
    Debug("TSDemux: program with %zu streams\n", list.size());
    return AVCONTEXT_PROGRAM_CHANGE;
}

std::vector<ProgramStream> AVContext::GetStreams()
{
    std::lock_guard<BVRecursiveMutex> lock(mutex);
    return m_program;
}

void AVContext::StartStreaming(uint16_t nPid)
{
    std::lock_guard<BVRecursiveMutex> lock(mutex);
    auto it = m_streams.find(nPid);
    if (it != m_streams.end())
        it->second->m_bStreaming = true;
}

ElementaryStream* AVContext::GetStream(uint16_t nPid)
{
    std::lock_guard<BVRecursiveMutex> lock(mutex);
    auto it = m_streams.find(nPid);
    return it == m_streams.end() ? nullptr : it->second.get();
}

}  // namespace TSDemux
