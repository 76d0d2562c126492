// Hand-made MP4 files for the sample-count limits: a small healthy file of
// each layout, and the same files whose tables claim millions of samples
// from a few bytes. Used by the tests, the fuzz seeds and the benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp4bomb {

using Bytes = std::string;

inline void Be32(Bytes& b, uint32_t v)
{
    for (int i = 3; i >= 0; i--)
        b.push_back((char)(v >> (8 * i)));
}

inline Bytes Words(std::initializer_list<uint32_t> v)
{
    Bytes b;
    for (uint32_t x : v)
        Be32(b, x);
    return b;
}

inline Bytes Box(const char* type, const Bytes& payload)
{
    Bytes b;
    Be32(b, (uint32_t)(payload.size() + 8));
    b.append(type, 4);
    return b + payload;
}

inline Bytes FullBox(const char* type, uint32_t versionFlags, const Bytes& payload)
{
    return Box(type, Words({versionFlags}) + payload);
}

constexpr uint32_t kBomb = 50000000;   // what a 32-bit count field can claim cheaply

inline Bytes Ftyp() { return Box("ftyp", Bytes("isom\0\0\0\0isom", 12)); }

// Timescale 1000, the given duration (ms).
inline Bytes Mvhd(uint32_t durMs)
{
    Bytes p = Words({0, 0, 1000, durMs, 0x10000}) + Bytes(2 + 10, '\0');
    p += Words({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}) + Bytes(24, '\0') + Words({2});
    return FullBox("mvhd", 0, p);
}

inline Bytes Tkhd(uint32_t id, uint32_t durMs)
{
    Bytes p = Words({0, 0, id, 0, durMs}) + Bytes(8 + 8, '\0');
    p += Words({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}) + Words({320u << 16, 240u << 16});
    return FullBox("tkhd", 0, p);
}

// A video track (timescale 1000) around the given sample table boxes.
inline Bytes Trak(uint32_t durMs, const Bytes& stbl)
{
    Bytes mdhd = FullBox("mdhd", 0, Words({0, 0, 1000, durMs, 0}));
    Bytes hdlr = FullBox("hdlr", 0, Words({0}) + "vide" + Bytes(12, '\0') + Bytes(1, '\0'));
    return Box("trak", Tkhd(1, durMs) + Box("mdia", mdhd + hdlr + Box("minf", Box("stbl", stbl))));
}

// Plain file, moov first: `samples` samples of `size` bytes, 40 ms apart, one
// chunk; the stsz has a constant size. claim replaces the stsz count.
inline Bytes Plain(uint32_t samples, uint32_t size, uint32_t claim = 0)
{
    uint32_t count = claim ? claim : samples;
    uint32_t dur = samples * 40;
    auto build = [&](uint32_t mdatPos) {
        Bytes stbl = FullBox("stts", 0, Words({1, count, 40})) + FullBox("stsc", 0, Words({1, 1, count, 1})) +
                     FullBox("stsz", 0, Words({size, count})) + FullBox("stco", 0, Words({1, mdatPos + 8}));
        return Ftyp() + Box("moov", Mvhd(dur) + Trak(dur, stbl));
    };
    Bytes head = build(0);
    head = build((uint32_t)head.size());
    return head + Box("mdat", Bytes((size_t)samples * size, '\x11'));
}

// Fragmented file: an empty moov with mvex, then `frags` fragments of
// `samples` samples of `size` bytes each (sizes from the trex defaults, a
// trun without per-sample fields). claim replaces the trun counts; runs > 1
// splits each fragment's claim over that many truns.
inline Bytes Fragmented(uint32_t frags, uint32_t samples, uint32_t size, uint32_t claim = 0, uint32_t runs = 1)
{
    Bytes stbl = FullBox("stts", 0, Words({0})) + FullBox("stsc", 0, Words({0})) + FullBox("stsz", 0, Words({0, 0})) +
                 FullBox("stco", 0, Words({0}));
    Bytes mvex = Box("mvex", FullBox("trex", 0, Words({1, 1, 40, size, 0})));
    Bytes out = Ftyp() + Box("moov", Mvhd(0) + Trak(0, stbl) + mvex);
    for (uint32_t f = 0; f < frags; f++) {
        Bytes trafBody = FullBox("tfhd", 0x020000, Words({1})) + FullBox("tfdt", 0, Words({f * samples * 40}));
        uint32_t count = claim ? claim : samples;
        for (uint32_t r = 0; r < runs; r++) {
            // Data offset 0 of the first run: patched below to the mdat payload.
            trafBody += FullBox("trun", r == 0 ? 1 : 0, r == 0 ? Words({count / runs, 0}) : Words({count / runs}));
        }
        Bytes traf = Box("traf", trafBody);
        Bytes moof = Box("moof", FullBox("mfhd", 0, Words({f + 1})) + traf);
        // The first trun's data offset, relative to the moof: the mdat payload.
        size_t at = moof.find("trun") + 4 + 4 + 4;
        uint32_t off = (uint32_t)moof.size() + 8;
        for (int i = 0; i < 4; i++)
            moof[at + i] = (char)(off >> (8 * (3 - i)));
        out += moof + Box("mdat", Bytes((size_t)samples * size, '\x22'));
    }
    return out;
}

// A moov whose track carries a traf with a bomb trun: parsed at the open.
inline Bytes RunInMoov()
{
    Bytes plain = Plain(25, 100);
    Bytes traf = Box("traf", FullBox("tfhd", 0x020000, Words({1})) + FullBox("trun", 0, Words({kBomb})));
    Bytes stbl = FullBox("stts", 0, Words({1, 25, 40})) + FullBox("stsc", 0, Words({1, 1, 25, 1})) +
                 FullBox("stsz", 0, Words({100, 25})) + FullBox("stco", 0, Words({1, 0}));
    Bytes moov = Box("moov", Mvhd(1000) + Box("trak", Trak(1000, stbl).substr(8) + traf));
    return Ftyp() + moov + Box("mdat", Bytes(2500, '\x11'));
}

struct Case
{
    const char* name;
    Bytes healthy;   // the same layout with what the file really holds
    Bytes bomb;
    bool fragmented; // the claim sits in a movie fragment after the moov
    bool sizeOnly;   // plausible for its duration: only the file's size refuses it
};

// Bytes up to the first fragment: what an open sees before any moof.
inline size_t HeaderEnd(const Bytes& b)
{
    size_t at = b.find("moof");
    return at == Bytes::npos ? b.size() : at - 4;
}

inline std::vector<Case> Cases()
{
    return {
        {"constant-size stsz", Plain(25, 100), Plain(25, 100, kBomb), false, false},
        {"constant-size stsz of 1-byte samples", Plain(250, 1), Plain(250, 1, 251 * 40), false, true},
        {"trun without per-sample fields", Fragmented(2, 25, 100), Fragmented(2, 25, 100, kBomb), true, false},
        {"many truns in one fragment", Fragmented(1, 25, 100), Fragmented(1, 25, 100, 400000, 2000), true, false},
        {"trun inside the moov", Plain(25, 100), RunInMoov(), false, false},
    };
}

}  // namespace mp4bomb
