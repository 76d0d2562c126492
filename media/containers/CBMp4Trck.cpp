/*
 * Turns the boxes of one MP4 track into samples with file offsets, times and key flags. For a
 * plain file ParseBox collects the sample tables and BuildSamples expands them into m_vecSamples;
 * for a fragmented one tfhd, tfdt and trun fill m_vecSamples directly, and DeliverFragment hands
 * samples to the file object as their bytes arrive. Codec setup comes from the sample entry, and
 * the track's description, without its samples, can be saved and reloaded. Box order matters: the
 * movie header must be parsed before tkhd, mdhd before stsz, hdlr before stsd, and tfhd before
 * tfdt and trun.
 */
#include "media/containers/CBMp4Trck.h"

#include <cmath>
#include <cstring>

#include "foundation/CBaseFile.h"
#include "media/containers/CBMp4File.h"

namespace {

// Samples above this size are taken as damage, not data.
const int64_t kMaxSampleSize = 64 << 20;

}  // namespace

CBMp4Trck::CBMp4Trck(CBMp4File* pFile) : m_pFile(pFile) {}

CBMp4Trck::~CBMp4Trck() = default;

int CBMp4Trck::Parse(BVMp4Box* pBox)
{
    return ParseBox(pBox);
}

// Drops the parsed tables but not m_nEditMediaTime or the samples already built from them.
void CBMp4Trck::ClearTables()
{
    m_vecEdits.clear();
    m_vecStts.clear();
    m_vecStss.clear();
    m_vecCtts.clear();
    m_vecStsc.clear();
    m_vecStsz.clear();
    m_vecStco.clear();
}

// Walks the sibling boxes in the n bytes at p, where pos is the file position of p. The walk ends
// quietly at a box that is smaller than its own header or runs past the block; boxes before it
// stay parsed.
void CBMp4Trck::ParseChildren(const uint8_t* p, int64_t n, int64_t pos)
{
    int64_t off = 0;
    while (n - off >= 8) {
        BVMp4Box child;
        if (ReadBoxHeader(&child, p + off, n - off, pos + off) != 0)
            break;
        if (child.m_llSize < (uint64_t)HeaderSize(&child) || child.m_llSize > (uint64_t)(n - off))
            break;
        ParseBox(&child);
        // The child lives on the stack, so boxes hung below it while parsing must be freed here or
        // they leak.
        for (BVMp4Box* c : child.m_vecChildren)
            FreeBox(c);
        child.m_vecChildren.clear();
        off += (int64_t)child.m_llSize;
    }
}

// Rewrites the parameter sets of an avcC or hvcC record as one byte stream with start codes in
// place of length fields. A record shorter than its fixed part leaves m_vecStartCodes empty.
void CBMp4Trck::BuildStartCodes(const uint8_t* p, int64_t n, bool hevc)
{
    m_vecStartCodes.clear();
    static const uint8_t sc[4] = {0, 0, 0, 1};
    BVMp4Reader r(p, n);
    auto addUnit = [&](int lenSize) {
        uint16_t len = r.U16();
        // A unit longer than the remaining bytes marks the reader as failed, which also ends the
        // loops calling this; units already copied are kept.
        if (!r.Has(len)) {
            r.m_bOk = false;
            return;
        }
        // A start code as long as the length field: 4 -> 00 00 00 01, 3 -> 00 00 01.
        const uint8_t* code = lenSize == 3 ? sc + 1 : sc;
        int codeLen = lenSize >= 4 ? 4 : lenSize;
        m_vecStartCodes.insert(m_vecStartCodes.end(), code, code + codeLen);
        m_vecStartCodes.insert(m_vecStartCodes.end(), r.Ptr(), r.Ptr() + len);
        r.Skip(len);
    };
    if (!hevc) {
        if (n < 6)
            return;
        // The low two bits store the length field size minus one, so 0xFF gives 4.
        int lenSize = (p[4] & 3) + 1;
        r.Skip(5);
        // The upper three bits are reserved: a count byte of 0xE1 means one SPS.
        int sps = r.U8() & 0x1F;
        for (int i = 0; i < sps && r.m_bOk; i++)
            addUnit(lenSize);
        int pps = r.U8();
        for (int i = 0; i < pps && r.m_bOk; i++)
            addUnit(lenSize);
    } else {
        if (n < 23)
            return;
        int lenSize = (p[21] & 3) + 1;
        r.Skip(22);
        int arrays = r.U8();
        for (int a = 0; a < arrays && r.m_bOk; a++) {
            int type = r.U8() & 0x3F;
            int count = r.U16();
            for (int i = 0; i < count && r.m_bOk; i++) {
                // HEVC NAL types 32, 33 and 34 are VPS, SPS and PPS; arrays of other types, such
                // as SEI, are stepped over.
                if (type == 32 || type == 33 || type == 34) {
                    addUnit(lenSize);
                } else {
                    uint16_t len = r.U16();
                    r.Skip(len);
                }
            }
        }
    }
}

// Reads one stsd entry: its type becomes m_nEntryCode, and the codec setup is taken from the bytes
// after the fixed fields. An entry whose size exceeds the given bytes is ignored.
void CBMp4Trck::ParseSampleEntry(const uint8_t* e, int64_t size, int64_t pos)
{
    BVMp4Box entry;
    if (ReadBoxHeader(&entry, e, size, pos) != 0 || entry.m_llSize > (uint64_t)size || entry.m_llSize < 8)
        return;
    const uint8_t* p = e + 8;
    int64_t n = (int64_t)entry.m_llSize - 8;
    uint32_t t = entry.m_nType;
    switch (t) {
    case Mp4Code("avc1"): case Mp4Code("hev1"): case Mp4Code("hvc1"): case Mp4Code("hvc2"): case Mp4Code("hvt1"):
    case Mp4Code("mp4v"): case Mp4Code("av01"): case Mp4Code("encv"):
        m_nEntryCode = t;
        // A visual entry has 78 bytes of fixed fields before its child boxes. A child avcC, hvcC
        // or av1C then replaces the entry code, so an hvc1 entry with an hvcC ends up as hev1.
        if (n > 78)
            ParseChildren(p + 78, n - 78, pos + 8 + 78);
        break;
    case Mp4Code("mp4a"): case Mp4Code(".mp3"): case Mp4Code("Opus"): case Mp4Code("ec-3"): case Mp4Code("ac-3"):
    case Mp4Code("fLaC"): {
        if (n < 28)
            break;
        m_nChannels = ReadU16(p + 16);
        m_nSampleSize = ReadU16(p + 18);
        uint16_t rate16 = ReadU16(p + 22);
        // The rate at p + 24 is 16.16 fixed point, so 0xBB800000 gives 48000. A non-zero 16-bit
        // value just before it takes precedence.
        m_nSampleRate = rate16 != 0 ? rate16 : (int32_t)(ReadU32(p + 24) >> 16);
        // Must be set before ParseEsds runs, because the object type found there may replace it.
        m_nEntryCode = t == Mp4Code(".mp3") ? Mp4Code("mp3a") : t;
        if (t == Mp4Code("mp4a")) {
            // Searches byte by byte instead of walking boxes, since QuickTime files may put extra
            // fields before the esds or nest it in a wave box. The search ends at the first match,
            // even if its size is unusable.
            for (int64_t i = 28; i + 8 <= n; i++) {
                if (memcmp(p + i + 4, "esds", 4) == 0) {
                    int64_t boxStart = i;
                    uint32_t bs = ReadU32(p + boxStart);
                    if (bs >= 12 && bs <= (uint64_t)(n - boxStart))
                        ParseEsds(p + boxStart + 8, bs - 8);
                    break;
                }
            }
        } else if (t == Mp4Code("fLaC")) {
            ParseChildren(p + 28, n - 28, pos + 8 + 28);
        }
        break;
    }
    case Mp4Code("tx3g"):
        m_nEntryCode = t;
        if (n > 8) {
            int64_t len = n - 8;
            // Keeps at most 4095 bytes of the text setup.
            if (len > 0xFFF)
                len = 0xFFF;
            m_vecConfig.assign(p + 8, p + 8 + len);
        }
        break;
    default:
        m_nEntryCode = t;
        break;
    }
}

// Handles the boxes a track understands and passes the rest to the base class. A table whose
// claimed count does not fit in the box is skipped whole and still answers 0, so it simply stays
// empty; the counts are widened to 64 bits so the size check cannot overflow.
int CBMp4Trck::ParseBox(BVMp4Box* pBox)
{
    if (!pBox)
        return 0;
    BVMp4Reader r = Payload(pBox);
    switch (pBox->m_nType) {
    case Mp4Code("tkhd"): {
        uint8_t v = r.U8();
        r.Skip(3);
        // Version 1 stores the creation and modification times as 64 bits each, version 0 as 32.
        r.Skip(v == 1 ? 16 : 8);
        m_nTrackId = (int32_t)r.U32();
        r.Skip(4);
        uint64_t dur = v == 1 ? r.U64() : r.U32();
        r.Skip(8 + 2 + 2 + 2 + 2);
        for (int i = 0; i < 9; i++)
            m_anMatrix[i] = (int32_t)r.U32();
        // Sizes are 16.16 fixed point: 0x07800000 gives 1920.
        m_nWidth = (int32_t)(r.U32() >> 16);
        m_nHeight = (int32_t)(r.U32() >> 16);
        // A tkhd duration counts in the movie's timescale, not the track's. Clearing the top bit
        // keeps the signed value from going negative.
        m_llTrackDuration = Scale((int64_t)(dur & 0x7FFFFFFFFFFFFFFFull), 1000, m_pFile ? m_pFile->m_nTimescale : 1000);
        ComputeRotation();
        return 0;
    }
    case Mp4Code("mdhd"): {
        uint8_t v = r.U8();
        r.Skip(3);
        r.Skip(v == 1 ? 16 : 8);
        uint32_t ts = r.U32();
        uint64_t dur = v == 1 ? r.U64() : r.U32();
        // Later code divides by this timescale, so a zero is replaced by 1000.
        m_nTimescale = ts ? ts : 1000;
        m_llMediaDuration = Scale((int64_t)(dur & 0x7FFFFFFFFFFFFFFFull), 1000, m_nTimescale);
        return 0;
    }
    case Mp4Code("hdlr"): {
        // The first recognised handler wins. QuickTime files can carry a second hdlr inside minf,
        // which must not change the type: 1 is video, 2 sound, 3 subtitle or hint.
        if (m_nType != 0)
            return 0;
        r.Skip(8);
        uint32_t h = r.U32();
        if (!r.m_bOk)
            return 0;
        if (h == Mp4Code("vide"))
            m_nType = 1;
        else if (h == Mp4Code("soun"))
            m_nType = 2;
        else if (h == Mp4Code("sbtl") || h == Mp4Code("hint"))
            m_nType = 3;
        return 0;
    }
    case Mp4Code("elst"): {
        uint8_t v = r.U8();
        r.Skip(3);
        uint32_t count = r.U32();
        if (!r.Has((int64_t)count * (v == 1 ? 20 : 12)))
            return 0;
        for (uint32_t i = 0; i < count; i++) {
            Edit e;
            e.m_llSegment = v == 1 ? (int64_t)r.U64() : (int64_t)r.U32();
            // Version 0 media times are signed 32-bit values, so 0xFFFFFFFF becomes -1, the mark
            // of an empty edit.
            e.m_llMediaTime = v == 1 ? (int64_t)r.U64() : (int64_t)(int32_t)r.U32();
            e.m_nRate = (int16_t)r.U16();
            r.Skip(2);
            m_vecEdits.push_back(e);
            // Empty edits and zero starts are passed over; among several positive media times the
            // last one stays. BuildSamples subtracts it from the sample times.
            if (e.m_llMediaTime > 0 && e.m_llMediaTime <= INT32_MAX)
                m_nEditMediaTime = (int32_t)e.m_llMediaTime;
        }
        return 0;
    }
    case Mp4Code("stsd"): {
        r.Skip(4);
        uint32_t count = r.U32();
        // Only the first entry is used, even when the box lists several.
        if (count > 0 && r.Left() >= 8)
            ParseSampleEntry(r.Ptr(), r.Left(), pBox->m_llPos + HeaderSize(pBox) + 8);
        return 0;
    }
    case Mp4Code("avcC"):
        m_nEntryCode = Mp4Code("avc1");
        m_vecConfig.assign(r.Ptr(), r.Ptr() + r.Left());
        BuildStartCodes(r.Ptr(), r.Left(), false);
        return 0;
    case Mp4Code("hvcC"):
        m_nEntryCode = Mp4Code("hev1");
        m_vecConfig.assign(r.Ptr(), r.Ptr() + r.Left());
        BuildStartCodes(r.Ptr(), r.Left(), true);
        return 0;
    case Mp4Code("av1C"):
        m_nEntryCode = Mp4Code("av01");
        m_vecConfig.assign(r.Ptr(), r.Ptr() + r.Left());
        return 0;
    case Mp4Code("esds"):
        m_vecConfig.assign(r.Ptr(), r.Ptr() + r.Left());
        return 0;
    case Mp4Code("dfLa"): {
        r.Skip(4);
        uint32_t hdr = r.U32();
        // Only the low 12 bits of the block header count as the length: 0x80000022 gives 34, the
        // size of a STREAMINFO block.
        int64_t len = hdr & 0xFFF;
        if (r.Has(len))
            m_vecConfig.assign(r.Ptr(), r.Ptr() + len);
        return 0;
    }
    case Mp4Code("stts"): case Mp4Code("ctts"): {
        r.Skip(4);
        uint32_t count = r.U32();
        if (!r.Has((int64_t)count * 8))
            return 0;
        for (uint32_t i = 0; i < count; i++) {
            uint32_t c = r.U32();
            // The same 32 bits are unsigned as an stts delta but signed as a ctts offset, where
            // 0xFFFFFC00 means -1024.
            uint32_t d = r.U32();
            if (pBox->m_nType == Mp4Code("stts"))
                m_vecStts.emplace_back(c, d);
            else
                m_vecCtts.emplace_back(c, (int32_t)d);
        }
        return 0;
    }
    case Mp4Code("stsc"): {
        r.Skip(4);
        uint32_t count = r.U32();
        if (!r.Has((int64_t)count * 12))
            return 0;
        for (uint32_t i = 0; i < count; i++) {
            Stsc s;
            s.m_nFirstChunk = r.U32();
            s.m_nPerChunk = r.U32();
            s.m_nDesc = r.U32();
            m_vecStsc.push_back(s);
        }
        return 0;
    }
    case Mp4Code("stss"): {
        r.Skip(4);
        uint32_t count = r.U32();
        if (!r.Has((int64_t)count * 4))
            return 0;
        for (uint32_t i = 0; i < count; i++)
            m_vecStss.push_back(r.U32());
        return 0;
    }
    case Mp4Code("stsz"): {
        r.Skip(4);
        uint32_t size = r.U32();
        uint32_t count = r.U32();
        // A non-zero common size has no table behind it, so only the per-sample form needs count
        // times 4 bytes.
        if (!r.m_bOk || (size == 0 && !r.Has((int64_t)count * 4)))
            return 0;
        // A constant size claims its count from 12 bytes: check it before anything is allocated.
        if (m_pFile && !m_pFile->AcceptSamples(count, m_llMediaDuration))
            return BV_MP4_DAMAGED;
        if (size != 0) {
            m_vecStsz.assign(count, size);
        } else {
            m_vecStsz.reserve(count);
            for (uint32_t i = 0; i < count; i++)
                m_vecStsz.push_back(r.U32());
        }
        return 0;
    }
    case Mp4Code("stco"): case Mp4Code("co64"): {
        bool wide = pBox->m_nType == Mp4Code("co64");
        r.Skip(4);
        uint32_t count = r.U32();
        if (!r.Has((int64_t)count * (wide ? 8 : 4)))
            return 0;
        m_vecStco.reserve(count);
        for (uint32_t i = 0; i < count; i++)
            m_vecStco.push_back(wide ? r.U64() : r.U32());
        return 0;
    }
    // Stores the defaults that tfhd starts from in each fragment.
    case Mp4Code("trex"): {
        r.Skip(4);
        m_nTrackId = (int32_t)r.U32();
        m_nTrexDesc = r.U32();
        m_nTrexDuration = r.U32();
        m_nTrexSize = r.U32();
        m_nTrexFlags = r.U32();
        return 0;
    }
    case Mp4Code("tfhd"): {
        uint32_t vf = r.U32();
        uint32_t flags = vf & 0xFFFFFF;
        int32_t id = (int32_t)r.U32();
        // The caller can tell from this error that the fragment belongs to another track; nothing
        // has been changed at this point.
        if (!r.m_bOk || id != m_nTrackId)
            return BV_MP4_BADDATA;
        // Offsets count from the start of the moof unless flag 1 gives an explicit base. The trex
        // defaults are copied first, then overridden by the optional fields, which must be read in
        // this order.
        m_llBaseOffset = m_pFile ? m_pFile->m_llMoofPos : 0;
        m_nTfhdDesc = m_nTrexDesc;
        m_nTfhdDuration = m_nTrexDuration;
        m_nTfhdSize = m_nTrexSize;
        m_nTfhdFlags = m_nTrexFlags;
        if (flags & 1)
            m_llBaseOffset = (int64_t)r.U64();
        if (flags & 2)
            m_nTfhdDesc = r.U32();
        if (flags & 8)
            m_nTfhdDuration = r.U32();
        if (flags & 0x10)
            m_nTfhdSize = r.U32();
        if (flags & 0x20)
            m_nTfhdFlags = r.U32();
        // A new fragment for this track: its samples replace the previous ones.
        m_vecSamples.clear();
        // m_llFragDecode is not reset here, so a fragment without a tfdt runs on from the end of
        // the previous one.
        m_nFragNext = 0;
        m_llFragDataEnd = -1;
        return 0;
    }
    case Mp4Code("tfdt"): {
        uint8_t v = r.U8();
        r.Skip(3);
        int64_t t = v == 1 ? (int64_t)(r.U64() & 0x7FFFFFFFFFFFFFFFull) : (int64_t)r.U32();
        int64_t ms = Scale(t, 1000, m_nTimescale);
        if (m_pFile && m_pFile->m_bRelativeFragTime) {
            // The first fragment time is held by the file object, so its tracks share one zero
            // point and keep their offset to each other. At timescale 90000, a first tfdt of
            // 900000 sets 10000 ms; a later one of 990000 gives 1000 ms and a decode time of
            // 90000.
            if (m_pFile->m_llFirstFragTime < 0)
                m_pFile->m_llFirstFragTime = ms;
            ms -= m_pFile->m_llFirstFragTime;
            // Sample times run on from the exact decode time, not from its
            // millisecond rounding, so they match the stored time stamps.
            m_llFragDecode = t - Scale(m_pFile->m_llFirstFragTime, m_nTimescale, 1000);
        } else {
            // Without relative timing each tfdt restarts the sample times at zero.
            ms = 0;
            m_llFragDecode = 0;
        }
        m_llFragTime = ms;
        return 0;
    }
    case Mp4Code("trun"): {
        uint32_t vf = r.U32();
        return ParseTrun(r, vf & 0xFFFFFF, (int)(vf >> 24));
    }
    default:
        return CBMp4Base::ParseBox(pBox);
    }
}

// Appends the samples of one run to m_vecSamples and advances m_llFragDecode and m_llFragDataEnd,
// so that a following run can continue from both. A run whose table does not fit in the box adds
// nothing.
int CBMp4Trck::ParseTrun(BVMp4Reader& r, uint32_t flags, int version)
{
    uint32_t count = r.U32();
    int64_t dataOffset = 0;
    if (flags & 1)
        dataOffset = (int32_t)r.U32();
    bool hasFirst = (flags & 4) != 0;
    uint32_t firstFlags = hasFirst ? r.U32() : 0;
    // Bytes per sample in the run's table: flags 0x301 carry a duration and a size, so 8.
    int per = ((flags & 0x100) ? 4 : 0) + ((flags & 0x200) ? 4 : 0) + ((flags & 0x400) ? 4 : 0) + ((flags & 0x800) ? 4 : 0);
    if (!r.m_bOk || !r.Has((int64_t)count * per))
        return 0;
    // Runs without per-sample fields cost no box bytes: they are bounded by the fragment's bytes.
    if (m_pFile && !m_pFile->AcceptRunSamples(count, m_vecSamples.size()))
        return BV_MP4_DAMAGED;
    // Without its own data offset a run continues where the previous one ended.
    int64_t pos = (flags & 1) || m_llFragDataEnd < 0 ? m_llBaseOffset + dataOffset : m_llFragDataEnd;
    m_vecSamples.reserve(m_vecSamples.size() + count);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t dur = (flags & 0x100) ? r.U32() : m_nTfhdDuration;
        uint32_t size = (flags & 0x200) ? r.U32() : m_nTfhdSize;
        // The flags come from the sample's own field, else for the first sample from the run's
        // first-sample flags, else from the fragment default.
        uint32_t sflags = (flags & 0x400) ? r.U32() : (i == 0 && hasFirst ? firstFlags : m_nTfhdFlags);
        if (i == 0 && hasFirst && !(flags & 0x400))
            sflags = firstFlags;
        int64_t cto = 0;
        if (flags & 0x800) {
            uint32_t raw = r.U32();
            cto = version == 1 ? (int64_t)(int32_t)raw : (int64_t)raw;
        }
        BVMp4Sample s;
        s.m_llOffset = pos;
        s.m_nSize = (int32_t)size;
        // Either the non-sync bit or a "depends on others" value of 1 makes it no key sample:
        // 0x01010000 gives 0, 0x02000000 gives 1.
        s.m_nKey = (sflags & 0x10000) || (sflags & 0x1000000) ? 0 : 1;
        s.m_llTime = Scale(m_llFragDecode + cto, 1000, m_nTimescale);
        s.m_llDuration = 0;
        s.m_nType = (int16_t)m_nType;
        s.m_nTrackId = (uint16_t)m_nTrackId;
        // An oversized sample is left out, but position and decode time still move past it so the
        // samples after it stay correctly placed.
        if ((int64_t)size <= kMaxSampleSize)
            m_vecSamples.push_back(s);
        pos += size;
        m_llFragDecode += dur;
    }
    m_llFragDataEnd = pos;
    return 0;
}

// Expands the tables into one entry per stsz size, filling sizes, offsets, times and key flags in
// that order; offsets need the sizes. Without an stsz it answers BV_MP4_NOTFOUND and leaves the
// samples alone.
int CBMp4Trck::BuildSamples()
{
    size_t n = m_vecStsz.size();
    if (n == 0)
        return BV_MP4_NOTFOUND;
    m_vecSamples.assign(n, BVMp4Sample());
    for (size_t i = 0; i < n; i++) {
        BVMp4Sample& s = m_vecSamples[i];
        s.m_nSize = (int32_t)m_vecStsz[i];
        if ((int64_t)m_vecStsz[i] > kMaxSampleSize)
            s.m_nSize = -1;
        s.m_nType = (int16_t)m_nType;
        s.m_nTrackId = (uint16_t)m_nTrackId;
        // An offset of -1 stays on samples that the chunk tables do not reach.
        s.m_llOffset = -1;
    }
    // Offsets
    if (m_vecStsc.empty()) {
        // With no stsc, a chunk table with exactly one entry per sample is read as one sample per
        // chunk.
        if (m_vecStco.size() == n)
            for (size_t i = 0; i < n; i++)
                m_vecSamples[i].m_llOffset = (int64_t)m_vecStco[i];
    } else {
        size_t sample = 0;
        size_t chunks = m_vecStco.size();
        for (size_t e = 0; e < m_vecStsc.size() && sample < n; e++) {
            uint64_t first = m_vecStsc[e].m_nFirstChunk;
            // An stsc entry holds until the chunk before the next entry's first, the last one
            // until the final chunk. With entries (1, 3 samples) and (3, 2 samples) and 4 chunks,
            // chunks 1 and 2 hold 3 samples and chunks 3 and 4 hold 2, 10 in all.
            uint64_t last = e + 1 < m_vecStsc.size() ? (uint64_t)m_vecStsc[e + 1].m_nFirstChunk - 1 : chunks;
            // Chunk numbers start at 1, and c - 1 below indexes the table, so 0 must not get
            // through.
            if (first == 0)
                break;
            bool stop = false;
            for (uint64_t c = first; c <= last && sample < n; c++) {
                if (c > chunks) {
                    stop = true;   // names a chunk the offset table lacks
                    break;
                }
                int64_t off = (int64_t)m_vecStco[c - 1];
                for (uint32_t k = 0; k < m_vecStsc[e].m_nPerChunk && sample < n; k++) {
                    m_vecSamples[sample].m_llOffset = off;
                    off += m_vecSamples[sample].m_nSize > 0 ? m_vecSamples[sample].m_nSize : 0;
                    sample++;
                }
            }
            if (stop)
                break;
        }
    }
    // Times
    int64_t T = m_nTimescale ? m_nTimescale : 1000;
    int64_t E = m_nEditMediaTime;
    int64_t D = 0;
    size_t idx = 0;
    uint32_t lastDelta = 0;
    // Decode times are summed in timescale units and converted once at the end, so rounding does
    // not build up. At timescale 90000 and delta 3003, sample 30 lands on 1001 ms, while adding up
    // 33 ms steps would give 990.
    for (const auto& e : m_vecStts) {
        for (uint32_t k = 0; k < e.first && idx < n; k++, idx++) {
            m_vecSamples[idx].m_llDuration = Scale(e.second, 1000, T);
            m_vecSamples[idx].m_llTime = D;
            D += e.second;
        }
        lastDelta = e.second;
        if (idx >= n)
            break;
    }
    // Samples beyond the end of stts go on with its last delta, or 0 if there was no stts.
    for (; idx < n; idx++) {
        m_vecSamples[idx].m_llDuration = Scale(lastDelta, 1000, T);
        m_vecSamples[idx].m_llTime = D;
        D += lastDelta;
    }
    idx = 0;
    for (const auto& c : m_vecCtts) {
        for (uint32_t k = 0; k < c.first && idx < n; k++, idx++)
            m_vecSamples[idx].m_llTime += c.second;
        if (idx >= n)
            break;
    }
    for (auto& s : m_vecSamples)
        s.m_llTime = Scale(s.m_llTime - E, 1000, T);
    // Sync samples
    if (m_vecStss.empty()) {
        for (auto& s : m_vecSamples)
            s.m_nKey = 1;
    } else {
        // Sample numbers start at 1; those outside the list are ignored.
        for (uint32_t num : m_vecStss)
            if (num >= 1 && num <= n)
                m_vecSamples[num - 1].m_nKey = 1;
    }
    // With the tables gone, a second call answers BV_MP4_NOTFOUND instead of rebuilding.
    ClearTables();
    // Sound before the edit start is priming and is cut from the front. With an edit at 1920,
    // timescale 48000 and 960 per sample, the times are -40, -20 and 0 ms, so two samples go.
    // Other track types keep negative times, as later frames may need those samples for decoding.
    if (m_nType == 2) {
        size_t drop = 0;
        while (drop < m_vecSamples.size() && m_vecSamples[drop].m_llTime < 0)
            drop++;
        m_vecSamples.erase(m_vecSamples.begin(), m_vecSamples.begin() + drop);
    }
    return 0;
}

// Hands out the samples lying wholly in the block, resuming at m_nFragNext. Returns the block
// offset just after the last one delivered, 0 if none was, or an error code. It needs a non-null
// m_pFile, and m_pData points into the caller's block rather than to a copy.
int64_t CBMp4Trck::DeliverFragment(uint8_t* pData, int64_t llLength, int64_t llFilePos)
{
    if (m_vecSamples.empty())
        return BV_MP4_NOTFOUND;
    int64_t end = 0;
    for (; m_nFragNext < m_vecSamples.size(); m_nFragNext++) {
        BVMp4Sample& s = m_vecSamples[m_nFragNext];
        // A sample that starts before the block is passed over for good, since m_nFragNext moves
        // on.
        if (s.m_llOffset < llFilePos)
            continue;
        // The sample waits for a later block: with a block at 1000 of 500 bytes, one at 1400 of
        // size 200 ends at 1600 and stops the loop.
        if (s.m_llOffset + s.m_nSize > llFilePos + llLength)
            break;
        s.m_pData = pData + (s.m_llOffset - llFilePos);
        if (!m_pFile->m_bKeepAsStored)
            ConvertNal(&s);
        // A refused sample stays next, so nothing of the fragment is lost.
        if (m_pFile->OnSample(&s) != 0)
            return BV_MP4_REFUSED;
        end = s.m_llOffset + s.m_nSize - llFilePos;
    }
    return end;
}

// Multiplies the track matrix by the movie matrix and takes the clockwise angle in whole degrees,
// 0 to 359. It runs while tkhd is parsed, so the movie matrix must already be in place.
int CBMp4Trck::ComputeRotation()
{
    const int32_t* t = m_anMatrix;
    const int32_t* m = m_pFile ? m_pFile->m_anMatrix : nullptr;
    static const int32_t kIdentity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    if (!m)
        m = kIdentity;
    int64_t prod[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            int64_t sum = 0;
            // The first two columns are 16.16 and the third is 2.30, hence the different shifts to
            // bring the terms to one scale.
            for (int k = 0; k < 3; k++)
                sum += ((int64_t)t[i * 3 + k] * m[k * 3 + j]) >> (k < 2 ? 16 : 30);
            prod[i * 3 + j] = sum;
        }
    m_nRotation = 0;
    bool identity = true;
    for (int i = 0; i < 9; i++)
        if (prod[i] != kIdentity[i])
            identity = false;
    if (identity)
        return 0;
    double a = prod[0] / 65536.0, b = prod[1] / 65536.0, c = prod[3] / 65536.0, d = prod[4] / 65536.0;
    double sx = std::hypot(a, c), sy = std::hypot(b, d);
    // A collapsed axis has no angle and would divide by zero below, so the rotation stays 0.
    if (sx == 0 || sy == 0)
        return 0;
    // Dividing by the axis lengths removes scaling. For a = 0, b = 1, c = -1, d = 0 the angle is
    // 90; with b = -1, c = 1 it is -90 and becomes 270.
    int rot = (int)(std::atan2(b / sy, a / sx) * 180.0 / M_PI);
    if (rot < 0)
        rot += 360;
    m_nRotation = rot;
    return rot;
}

// Reads an MPEG-4 descriptor length: seven bits per byte, the high bit meaning that more follow,
// at most four bytes. 80 80 80 22 (hex) gives 34 with *pCount 4.
int64_t CBMp4Trck::ReadDescrLength(const uint8_t* p, int64_t n, int* pCount)
{
    int64_t len = 0;
    int i = 0;
    while (i < n && i < 4) {
        uint8_t b = p[i++];
        len = (len << 7) | (b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    if (pCount)
        *pCount = i;
    return len;
}

int CBMp4Trck::ParseEsds(const uint8_t* p, int64_t n)
{
    if (n < 6)
        return BV_MP4_MOREDATA;
    // Skips version and flags; at least two bytes remain, enough for the tag and one length byte.
    p += 4;
    n -= 4;
    if (p[0] != 3)
        return BV_MP4_BADDATA;
    int used = 0;
    int64_t len = ReadDescrLength(p + 1, n - 1, &used);
    int64_t body = 1 + used;
    // A length running past the box is cut to what is there instead of being refused.
    if (len > n - body)
        len = n - body;
    if (len > 2)
        return ParseEsDescriptor(p + body, len);
    return 0;
}

int CBMp4Trck::ParseEsDescriptor(const uint8_t* p, int64_t n)
{
    BVMp4Reader r(p, n);
    r.Skip(2);
    // The flags tell which optional fields precede the nested descriptors: a 2-byte stream id, a
    // URL with a length byte, and a 2-byte clock id.
    uint8_t flags = r.U8();
    if (flags & 0x80)
        r.Skip(2);
    if (flags & 0x40)
        r.Skip(r.U8());
    if (flags & 0x20)
        r.Skip(2);
    while (r.m_bOk && r.Left() >= 2) {
        uint8_t tag = r.U8();
        int used = 0;
        int64_t len = ReadDescrLength(r.Ptr(), r.Left(), &used);
        r.Skip(used);
        if (len > r.Left())
            len = r.Left();
        if (tag == 4)
            ParseDecoderConfig(r.Ptr(), len);
        else if (tag == 6)
            ParseSlConfig(1, len);
        r.Skip(len);
    }
    return 0;
}

// Expects 13 bytes of fixed fields, then optionally a tag 5 descriptor whose content, such as an
// AAC AudioSpecificConfig, becomes m_vecConfig.
int CBMp4Trck::ParseDecoderConfig(const uint8_t* p, int64_t n)
{
    if (n < 13)
        return BV_MP4_MOREDATA;
    // Object types only refine the codec of sound tracks: 0x69 and 0x6B are MPEG audio carried in
    // an mp4a entry.
    if (m_nType == 2) {
        uint8_t obj = p[0];
        if (obj == 0xE1)
            return BV_MP4_BADDATA;
        if (obj == 0x69 || obj == 0x6B)
            m_nEntryCode = Mp4Code("mp3a");
        else if (obj == 0xDD || obj == 0xA9)
            m_nEntryCode = Mp4Code("dtsa");
    }
    if (n > 13 && p[13] == 5) {
        int used = 0;
        int64_t len = ReadDescrLength(p + 14, n - 14, &used);
        int64_t start = 14 + used;
        if (len > n - start)
            len = n - start;
        if (len > 0)
            m_vecConfig.assign(p + start, p + start + len);
    }
    return 0;
}

int CBMp4Trck::ParseSlConfig(int nFlag, int64_t llLength)
{
    return nFlag != 0 && llLength > 0 ? 0 : BV_MP4_BADDATA;
}

// Writes 40 bytes of fixed fields, two byte strings with 4-byte lengths, and five 4-byte values.
// LoadRecord and the literal sizes in LoadIndex must change together with this layout.
void CBMp4Trck::SaveRecord(std::string& out) const
{
    PutLE(out, (uint32_t)m_nType, 4);
    PutLE(out, (uint32_t)m_nTrackId, 4);
    PutLE(out, m_nEntryCode, 4);
    PutLE(out, m_nTimescale, 4);
    PutLE(out, (uint64_t)m_llTrackDuration, 8);
    PutLE(out, (uint64_t)m_llMediaDuration, 8);
    PutLE(out, (uint32_t)m_nEditMediaTime, 4);
    PutLE(out, (uint32_t)m_nRotation, 4);
    PutLE(out, (uint32_t)m_vecConfig.size(), 4);
    out.append(m_vecConfig.begin(), m_vecConfig.end());
    PutLE(out, (uint32_t)m_vecStartCodes.size(), 4);
    out.append(m_vecStartCodes.begin(), m_vecStartCodes.end());
    for (int32_t v : {m_nWidth, m_nHeight, m_nSampleRate, m_nChannels, m_nSampleSize})
        PutLE(out, (uint32_t)v, 4);
}

// Reads the fields in SaveRecord's order and leaves the reader just after them. On false, the
// fields read so far have already been overwritten.
bool CBMp4Trck::LoadRecord(BVMp4Reader& in)
{
    m_nType = (int32_t)GetLE(in, 4);
    m_nTrackId = (int32_t)GetLE(in, 4);
    m_nEntryCode = (uint32_t)GetLE(in, 4);
    m_nTimescale = (uint32_t)GetLE(in, 4);
    m_llTrackDuration = (int64_t)GetLE(in, 8);
    m_llMediaDuration = (int64_t)GetLE(in, 8);
    m_nEditMediaTime = (int32_t)GetLE(in, 4);
    m_nRotation = (int32_t)GetLE(in, 4);
    uint32_t n = (uint32_t)GetLE(in, 4);
    if (!in.Has(n))
        return false;
    m_vecConfig.assign(in.Ptr(), in.Ptr() + n);
    in.Skip(n);
    n = (uint32_t)GetLE(in, 4);
    if (!in.Has(n))
        return false;
    m_vecStartCodes.assign(in.Ptr(), in.Ptr() + n);
    in.Skip(n);
    m_nWidth = (int32_t)GetLE(in, 4);
    m_nHeight = (int32_t)GetLE(in, 4);
    m_nSampleRate = (int32_t)GetLE(in, 4);
    m_nChannels = (int32_t)GetLE(in, 4);
    m_nSampleSize = (int32_t)GetLE(in, 4);
    if (m_nTimescale == 0)
        m_nTimescale = 1000;
    return in.m_bOk;
}

int CBMp4Trck::SaveIndex(CBaseFile* pFile)
{
    if (!pFile)
        return -1;
    std::string out;
    SaveRecord(out);
    return pFile->Write(out.data(), (int)out.size()) == (int)out.size() ? 0 : -1;
}

// Reads exactly one record in steps, as its length is only known once both string lengths are, so
// the file is left at whatever follows it.
int CBMp4Trck::LoadIndex(CBaseFile* pFile)
{
    if (!pFile)
        return -1;
    // Fixed fields, then the two byte strings, then the five sizes.
    std::string rec(40, '\0');
    // Fills the last n bytes of rec, which must have been grown by n beforehand.
    auto readMore = [pFile, &rec](size_t n) {
        size_t at = rec.size() - n;
        return pFile->Read(&rec[at], (int)n) == (int)n;
    };
    if (pFile->Read(&rec[0], 40) != 40)
        return -1;
    for (int i = 0; i < 2; i++) {
        rec.resize(rec.size() + 4);
        if (!readMore(4))
            return -1;
        uint32_t n = 0;
        memcpy(&n, &rec[rec.size() - 4], 4);
        // Limits each string to 64 MiB before memory is reserved for it.
        if (n > (64u << 20))
            return -1;
        rec.resize(rec.size() + n);
        if (n && !readMore(n))
            return -1;
    }
    rec.resize(rec.size() + 20);
    if (!readMore(20))
        return -1;
    BVMp4Reader in(reinterpret_cast<const uint8_t*>(rec.data()), (int64_t)rec.size());
    return LoadRecord(in) ? 0 : -1;
}
