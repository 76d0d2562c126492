// Builds Standard MIDI Files byte by byte for the reader's tests, the fuzz
// seeds and the benchmark: header, tracks, variable-length quantities, running
// status (write the status once, then Data), meta and sysex events, SMPTE
// divisions, and raw bytes for deliberate corruption.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace smf {

inline void PutVarLen(std::vector<uint8_t>& out, uint32_t n)
{
    uint8_t tmp[5];
    int len = 0;
    do {
        tmp[len++] = n & 0x7F;
        n >>= 7;
    } while (n != 0);
    while (len-- > 0)
        out.push_back((uint8_t)(tmp[len] | (len > 0 ? 0x80 : 0)));
}

inline void PutBe32(std::vector<uint8_t>& out, uint32_t n)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back((uint8_t)(n >> s));
}

// One track's event bytes; every event call begins with its delta time.
class Track
{
public:
    Track& Delta(uint32_t n) { PutVarLen(m_b, n); return *this; }
    Track& Bytes(std::initializer_list<uint8_t> b) { m_b.insert(m_b.end(), b); return *this; }
    // A channel message with its status byte.
    Track& Msg(uint32_t delta, uint8_t status, std::initializer_list<uint8_t> data)
    {
        Delta(delta);
        m_b.push_back(status);
        return Bytes(data);
    }
    // A channel message under running status (no status byte).
    Track& Data(uint32_t delta, std::initializer_list<uint8_t> data) { Delta(delta); return Bytes(data); }
    Track& On(uint32_t delta, uint8_t ch, uint8_t key, uint8_t vel) { return Msg(delta, 0x90 | ch, {key, vel}); }
    Track& Off(uint32_t delta, uint8_t ch, uint8_t key, uint8_t vel = 64) { return Msg(delta, 0x80 | ch, {key, vel}); }
    Track& Meta(uint32_t delta, uint8_t type, const std::vector<uint8_t>& data)
    {
        Delta(delta);
        m_b.push_back(0xFF);
        m_b.push_back(type);
        PutVarLen(m_b, (uint32_t)data.size());
        m_b.insert(m_b.end(), data.begin(), data.end());
        return *this;
    }
    Track& Text(uint32_t delta, uint8_t type, const std::string& s)
    {
        return Meta(delta, type, std::vector<uint8_t>(s.begin(), s.end()));
    }
    Track& Tempo(uint32_t delta, uint32_t us) { return Meta(delta, 0x51, {(uint8_t)(us >> 16), (uint8_t)(us >> 8), (uint8_t)us}); }
    Track& TimeSig(uint32_t delta, uint8_t num, uint8_t exp) { return Meta(delta, 0x58, {num, exp, 24, 8}); }
    Track& SysEx(uint32_t delta, uint8_t status, const std::vector<uint8_t>& data)
    {
        Delta(delta);
        m_b.push_back(status);
        PutVarLen(m_b, (uint32_t)data.size());
        m_b.insert(m_b.end(), data.begin(), data.end());
        return *this;
    }
    Track& End(uint32_t delta = 0) { return Meta(delta, 0x2F, {}); }

    std::vector<uint8_t> m_b;
};

// A whole file. Division bytes as they stand in the header (0xE7 0x28: SMPTE
// 25 fps, 40 ticks per frame); nTracks defaults to the tracks given; a chunk
// length of ~0u means the real one.
inline std::vector<uint8_t> File(uint16_t nFormat, uint8_t d1, uint8_t d2, const std::vector<Track>& tracks,
                                 int nTracks = -1, uint32_t nChunkLen = ~0u)
{
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    uint16_t n = nTracks < 0 ? (uint16_t)tracks.size() : (uint16_t)nTracks;
    out.insert(out.end(), {(uint8_t)(nFormat >> 8), (uint8_t)nFormat, (uint8_t)(n >> 8), (uint8_t)n, d1, d2});
    for (const Track& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        PutBe32(out, nChunkLen == ~0u ? (uint32_t)t.m_b.size() : nChunkLen);
        out.insert(out.end(), t.m_b.begin(), t.m_b.end());
    }
    return out;
}

inline std::vector<uint8_t> File(uint16_t nDivision, const std::vector<Track>& tracks)
{
    return File(tracks.size() > 1 ? 1 : 0, (uint8_t)(nDivision >> 8), (uint8_t)nDivision, tracks);
}

}  // namespace smf
