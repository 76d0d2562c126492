/*
 * Turns H.264 and HEVC parameter sets and AAC configuration into stored records, and builds and
 * reads ADTS headers. The two container config parsers walk length-prefixed units and pass them to
 * the unit parsers, which file the results in lists indexed by the id coded in the stream. Order
 * matters for HEVC: an SPS is refused until its VPS is stored, and a slice header needs both its
 * PPS and that PPS's SPS. Picture size, NAL length size and audio format are shared results that a
 * later parse overwrites.
 */
#include "media/codec/CAVDataHead.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "media/codec/BVBitStream.h"

const uint8_t CAVDataHead::kStartCode[4] = {0, 0, 0, 1};

namespace {

// The position in this table is the coded sampling index; 13 and 14 have no rate and 15 announces
// an explicit one.
const int32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
// Indexed by channel configuration: 7 means 8 channels, and 0 means the layout is described
// elsewhere in the stream.
const int32_t kAacChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
// H.264 Table E-1 / H.265 Table E-1 sample aspect ratios, idc 0..16.
const int32_t kSar[17][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11},
                             {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

// Reader over a borrowed unit, freed on scope exit.
struct Bits
{
    // The unit is borrowed, so its memory must outlive this reader.
    BVBitStream bs;
    Bits(const uint8_t* p, int32_t n) { BitStreamInit(&bs, p, n, true); }
    ~Bits() { BitStreamFree(&bs); }
    uint32_t u(int n) { return BitStreamReadBits(&bs, n); }
    uint32_t ue() { return BitStreamReadUe(&bs); }
    int32_t se() { return BitStreamReadSe(&bs); }
    int32_t left() const { return BitStreamBytesLeft(&bs); }
};

// Plain MSB-first reader for container records: they carry no emulation
// prevention, so 00 00 03 in them is data.
struct RawBits
{
    const uint8_t* m_pData;
    int32_t m_nSize;
    int64_t m_nBit = 0;
    // Bits past the end read as 0 while the position still advances, so callers must check lengths
    // themselves.
    uint64_t u(int n)
    {
        uint64_t v = 0;
        for (int i = 0; i < n; i++, m_nBit++) {
            int64_t byte = m_nBit >> 3;
            uint32_t bit = byte < m_nSize ? (m_pData[byte] >> (7 - (m_nBit & 7))) & 1 : 0;
            v = (v << 1) | bit;
        }
        return v;
    }
};

// Grows the list to reach the id, so callers limit ids read from the stream first. Skipped slots
// keep an empty m_vecUnit, which is how a missing set is recognised. Growth may move the records
// and invalidate earlier references.
template <typename T>
T& RecordAt(std::vector<T>& list, size_t id)
{
    if (id >= list.size())
        list.resize(id + 1);
    return list[id];
}

// The values are dropped, but the list must be walked to find where it ends in the stream.
void ReadAvcScalingList(BVBitStream* bs, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size; j++) {
        // Once next becomes 0 no more deltas are coded: a first delta of -8 gives (8 - 8 + 256) %
        // 256 = 0, and the remaining entries take no bits.
        if (next != 0) {
            int delta = BitStreamReadSe(bs);
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

// Sample aspect ratio, overscan, signal type and chroma location: the same
// syntax opens the VUI of both codecs.
template <typename R>
void ReadVuiStart(BVBitStream* bs, R* r)
{
    if (BitStreamReadBit(bs)) {
        int idc = (int)BitStreamReadBits(bs, 8);
        // 255 announces an explicit ratio, up to 16 the table applies, and other values leave the
        // record's ratio unchanged.
        if (idc == 255) {
            r->m_nSarNum = (int32_t)BitStreamReadBits(bs, 16);
            r->m_nSarDen = (int32_t)BitStreamReadBits(bs, 16);
        } else if (idc <= 16) {
            r->m_nSarNum = kSar[idc][0];
            r->m_nSarDen = kSar[idc][1];
        }
    }
    // The overscan flag is followed by a second bit when it is set.
    if (BitStreamReadBit(bs))
        BitStreamReadBit(bs);
    if (BitStreamReadBit(bs)) {
        r->m_nVideoFormat = (int32_t)BitStreamReadBits(bs, 3);
        r->m_nFullRange = (int32_t)BitStreamReadBit(bs);
        if (BitStreamReadBit(bs)) {
            r->m_nPrimaries = (int32_t)BitStreamReadBits(bs, 8);
            r->m_nTransfer = (int32_t)BitStreamReadBits(bs, 8);
            r->m_nMatrix = (int32_t)BitStreamReadBits(bs, 8);
        }
    }
    // The two chroma location codes are read just to keep the position right for what follows.
    if (BitStreamReadBit(bs)) {
        BitStreamReadUe(bs);
        BitStreamReadUe(bs);
    }
}

// idx == counts.size() reads the set of a slice header, which names its reference.
bool ReadShortTermSet(BVBitStream* bs, int idx, std::vector<int32_t>& counts)
{
    // The first set has no earlier one to be predicted from, so its prediction flag is not coded.
    // What is kept of a set is its number of pictures, which later predicted sets need to know how
    // many flags to read.
    bool inter = idx != 0 && BitStreamReadBit(bs);
    int n = 0;
    if (inter) {
        // Inside an SPS the reference is the set just before; a slice header codes the distance.
        uint32_t back = 1;
        if (idx == (int)counts.size())
            back = BitStreamReadUe(bs) + 1;
        // A larger distance would index before the start of counts.
        if (back > (uint32_t)idx)
            return false;
        BitStreamReadBit(bs);   // delta_rps_sign
        BitStreamReadUe(bs);    // abs_delta_rps_minus1
        int ref = counts[idx - back];
        // One entry for each picture of the reference set and one for the reference itself, hence
        // the inclusive bound.
        for (int j = 0; j <= ref; j++) {
            bool used = BitStreamReadBit(bs);
            // The second flag is coded just when the first is 0. With a reference of 2 pictures,
            // the flags 1, 0 1 and 0 0 cover 3 entries and give n = 2.
            bool useDelta = used || BitStreamReadBit(bs);
            if (useDelta)
                n++;
        }
    } else {
        uint32_t neg = BitStreamReadUe(bs), pos = BitStreamReadUe(bs);
        // Both counts are limited before the sum is tested, so the unsigned addition cannot wrap
        // past the limit.
        if (neg > 16 || pos > 16 || neg + pos > 16)
            return false;
        for (uint32_t i = 0; i < neg + pos; i++) {
            BitStreamReadUe(bs);
            BitStreamReadBit(bs);
        }
        n = (int)(neg + pos);
    }
    // Prediction from a full set of 16 can yield 17 pictures.
    if (n > 16)
        return false;
    // A slice's own set has idx equal to the size and is therefore not stored.
    if (idx < (int)counts.size())
        counts[idx] = n;
    return true;
}

// Picks the level value from object type, channels and rate. Type 2 with 2 channels at 44100 gives
// 40 + 1 = 41; type 5 with 6 channels at 48000 gives 82.
int ProfileLevel(int type, int channels, int rate)
{
    int base = type == 2 ? 40 : type == 5 ? 44 : type == 29 ? 48 : -1;
    int multi = type == 2 ? 80 : type == 5 ? 82 : type == 29 ? 84 : -1;
    // For the remaining object types the rate matters just up to two channels.
    if (base < 0) {
        if (channels <= 2)
            return rate < 24000 ? 14 : 15;
        return 16;
    }
    if (channels <= 2)
        return rate <= 24000 ? base : base + 1;
    if (channels <= 5)
        return rate <= 48000 ? base + 2 : base + 3;
    return rate <= 48000 ? multi : multi + 1;
}

}  // namespace

CAVDataHead::CAVDataHead() = default;
CAVDataHead::~CAVDataHead() = default;

// Replaces the old content and puts a start code in front, so stored units can simply be joined
// into an Annex B stream.
void CAVDataHead::StoreUnit(std::vector<uint8_t>& out, const uint8_t* unit, int32_t length)
{
    out.assign(kStartCode, kStartCode + 4);
    out.insert(out.end(), unit, unit + length);
}

// Sets that others refer to come first: VPS, SPS, PPS. Unused slots are empty and add nothing.
std::vector<uint8_t> CAVDataHead::GetAnnexB() const
{
    std::vector<uint8_t> out;
    auto add = [&out](const std::vector<uint8_t>& u) { out.insert(out.end(), u.begin(), u.end()); };
    for (const auto& r : m_vecHevcVps) add(r.m_vecUnit);
    for (const auto& r : m_vecHevcSps) add(r.m_vecUnit);
    for (const auto& r : m_vecHevcPps) add(r.m_vecUnit);
    for (const auto& r : m_vecAvcSps) add(r.m_vecUnit);
    for (const auto& r : m_vecAvcPps) add(r.m_vecUnit);
    return out;
}

// ---- H.264 ---------------------------------------------------------------

bool CAVDataHead::ReadAvcHrd(BVBitStream* bs)
{
    // The count is coded minus one and is checked before it drives the loop.
    uint32_t cpb = BitStreamReadUe(bs) + 1;
    if (cpb >= 32)
        return false;
    BitStreamReadBits(bs, 8);
    for (uint32_t i = 0; i < cpb; i++) {
        BitStreamReadUe(bs);
        BitStreamReadUe(bs);
        BitStreamReadBit(bs);
    }
    // Four 5-bit field lengths, which nothing here uses.
    BitStreamReadBits(bs, 20);
    return true;
}

// Returns 1 on success and -1 on failure. Once the id is accepted the unit is stored, so a later
// -1 still leaves a record with the fields read so far.
int CAVDataHead::ParseAvcSps(const uint8_t* unit, int32_t length)
{
    if (!unit || length < 4)
        return -1;
    Bits b(unit, length);
    b.u(8);
    int profile = (int)b.u(8);
    int constraint = (int)b.u(8);
    if (constraint & 3)
        return -1;
    int level = (int)b.u(8);
    uint32_t id = b.ue();
    // The limit keeps a corrupt id from growing the list in RecordAt.
    if (id >= 32)
        return -1;
    AvcSps& s = RecordAt(m_vecAvcSps, id);
    // Clears what an earlier SPS with this id left, since many fields below are set conditionally.
    s = AvcSps();
    StoreUnit(s.m_vecUnit, unit, length);
    s.m_nProfile = profile;
    s.m_nConstraint = constraint;
    s.m_nLevel = level;
    s.m_nId = (int32_t)id;
    bool high = profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44;
    if (high && (constraint & 0xE0))
        return -1;
    // Just these profiles code chroma format and bit depths; the others keep the record's
    // defaults.
    if (high || profile == 83 || profile == 86 || profile == 118 || profile == 128) {
        uint32_t chroma = b.ue();
        if (chroma > 3)
            return -1;
        s.m_nChromaFormat = (int32_t)chroma;
        if (chroma == 3 && b.u(1)) {
            s.m_nSeparatePlanes = 1;
            // Separately coded planes are each handled like monochrome, so cropping below counts
            // in luma samples.
            s.m_nChromaFormat = 0;
        }
        s.m_nBitDepthLuma = (int32_t)b.ue() + 8;
        s.m_nBitDepthChroma = (int32_t)b.ue() + 8;
        b.u(1);
        if (b.u(1)) {
            for (int i = 0; i < 8; i++)
                if (b.u(1))
                    ReadAvcScalingList(&b.bs, i < 6 ? 16 : 64);
        }
    }
    uint32_t log2Frame = b.ue();
    if (log2Frame > 12)
        return -1;
    s.m_nLog2MaxFrameNum = (int32_t)log2Frame + 4;
    uint32_t poc = b.ue();
    if (poc > 2)
        return -1;
    s.m_nPocType = (int32_t)poc;
    // Type 0 codes the size of the order count's low bits, type 1 a cycle of offsets that is
    // skipped, and type 2 nothing more.
    if (poc == 0) {
        s.m_nLog2MaxPocLsb = (int32_t)b.ue() + 4;
    } else if (poc == 1) {
        b.u(1);
        b.se();
        b.se();
        uint32_t cycle = b.ue();
        if (cycle > 256)
            return -1;
        for (uint32_t i = 0; i < cycle; i++)
            b.se();
    }
    s.m_nMaxRefFrames = (int32_t)b.ue();
    b.u(1);
    // 64-bit values keep the + 1 and the product from wrapping before the size limit is tested.
    uint64_t wMbs = (uint64_t)b.ue() + 1, hMap = (uint64_t)b.ue() + 1;
    if (wMbs * hMap > 1000000)
        return -1;
    s.m_nWidthMbs = (int32_t)wMbs;
    s.m_nHeightMapUnits = (int32_t)hMap;
    s.m_nFrameMbsOnly = (int32_t)b.u(1);
    // The macroblock-adaptive flag is present just for streams that may hold fields.
    if (!s.m_nFrameMbsOnly)
        b.u(1);
    b.u(1);
    if (b.u(1)) {
        s.m_nCropLeft = (int32_t)b.ue();
        s.m_nCropRight = (int32_t)b.ue();
        s.m_nCropTop = (int32_t)b.ue();
        s.m_nCropBottom = (int32_t)b.ue();
    }
    // Crop offsets count in chroma units, and vertically in doubled units when fields are allowed.
    int64_t cropX = 1, cropY = 2 - s.m_nFrameMbsOnly;
    if (s.m_nChromaFormat != 0) {
        int subW = s.m_nChromaFormat == 3 ? 1 : 2;
        int subH = s.m_nChromaFormat == 1 ? 2 : 1;
        cropX = subW;
        cropY = subH * (2 - s.m_nFrameMbsOnly);
    }
    int64_t w = 16 * (int64_t)wMbs - cropX * ((int64_t)s.m_nCropLeft + s.m_nCropRight);
    // For 4:2:0 frames with 68 map units and a bottom crop of 4, the height is 16 * 68 - 2 * 4 =
    // 1080. With fields allowed a map unit covers two macroblock rows.
    int64_t h = 16 * (int64_t)hMap * (2 - s.m_nFrameMbsOnly) - cropY * ((int64_t)s.m_nCropTop + s.m_nCropBottom);
    if (w <= 0 || h <= 0)
        return -1;
    s.m_nWidth = (int32_t)w;
    s.m_nHeight = (int32_t)h;
    // The object's size follows the latest SPS that got this far, even if its VUI is rejected
    // below.
    m_nWidth = s.m_nWidth;
    m_nHeight = s.m_nHeight;
    if (b.u(1)) {
        ReadVuiStart(&b.bs, &s);
        if (b.u(1)) {
            s.m_nUnitsInTick = b.u(32);
            s.m_nTimeScale = b.u(32);
            s.m_nFixedFrameRate = (int32_t)b.u(1);
        }
        bool nal = b.u(1);
        if (nal && !ReadAvcHrd(&b.bs))
            return -1;
        bool vcl = b.u(1);
        if (vcl && !ReadAvcHrd(&b.bs))
            return -1;
        // The low delay flag is coded once, and just if at least one of the two HRD blocks was
        // present.
        if (nal || vcl)
            b.u(1);
        b.u(1);
    }
    return 1;
}

// Reads no further than the two ids and does not look up the SPS, so a PPS may arrive before it.
int CAVDataHead::ParseAvcPps(const uint8_t* unit, int32_t length)
{
    if (!unit || length < 2)
        return -1;
    Bits b(unit, length);
    b.u(8);
    uint32_t id = b.ue();
    if (id > 254)
        return -1;
    AvcPps& p = RecordAt(m_vecAvcPps, id);
    StoreUnit(p.m_vecUnit, unit, length);
    p.m_nId = (int32_t)id;
    p.m_nSpsId = (int32_t)b.ue();
    return 1;
}

// Returns 1 when the record's layout holds together and 0 when it is cut short. Results of the
// unit parsers are ignored, so one unreadable SPS does not reject the record; units parsed before
// a 0 stay stored.
int CAVDataHead::ParseAvcConfig(const uint8_t* data, int32_t length)
{
    // Six fixed bytes and the PPS count make 7 the smallest record.
    if (!data || length < 7)
        return 0;
    // Parsing runs on this copy, so the pointers below point into m_vecConfig.
    m_vecConfig.assign(data, data + length);
    const uint8_t* p = m_vecConfig.data();
    const uint8_t* end = p + length;
    m_nAvcVersion = p[0];
    m_nAvcProfile = p[1];
    m_nAvcCompat = p[2];
    m_nAvcLevel = p[3];
    // The low two bits hold the size minus one: 0xFF gives 4-byte lengths.
    m_nNalLengthSize = (p[4] & 3) + 1;
    int count = p[5] & 0x1F;
    p += 6;
    // Every unit length is checked against the bytes that remain.
    auto unitAt = [&](int32_t* pLen) -> const uint8_t* {
        if (end - p < 2)
            return nullptr;
        int32_t n = (p[0] << 8) | p[1];
        // A unit shorter than 2 bytes or longer than what remains ends the parse, because the next
        // unit could not be located.
        if (n < 2 || n > end - p - 2)
            return nullptr;
        *pLen = n;
        const uint8_t* u = p + 2;
        p += 2 + n;
        return u;
    };
    for (int i = 0; i < count; i++) {
        int32_t n = 0;
        const uint8_t* u = unitAt(&n);
        if (!u)
            return 0;
        ParseAvcSps(u, n);
    }
    if (p >= end)
        return 0;
    count = *p++;
    for (int i = 0; i < count; i++) {
        int32_t n = 0;
        const uint8_t* u = unitAt(&n);
        if (!u)
            return 0;
        ParseAvcPps(u, n);
    }
    // Baseline, Main and Extended records (66, 77, 88) have no such tail. For other profiles a
    // missing tail is accepted and the parse still succeeds.
    if (end - p >= 4 && m_nAvcProfile != 66 && m_nAvcProfile != 77 && m_nAvcProfile != 88) {
        m_nAvcChromaFormat = p[0] & 3;
        m_nAvcBitDepthLuma = (p[1] & 7) + 8;
        m_nAvcBitDepthChroma = (p[2] & 7) + 8;
        count = p[3];
        p += 4;
        for (int i = 0; i < count; i++) {
            int32_t n = 0;
            const uint8_t* u = unitAt(&n);
            if (!u)
                return 0;
            // These are kept without a start code and do not appear in GetAnnexB.
            m_vecAvcSpsExt.emplace_back(u, u + n);
        }
    }
    return 1;
}

// ---- HEVC ----------------------------------------------------------------

bool CAVDataHead::ReadHevcPtl(BVBitStream* bs, int maxSub, HevcPtl* ptl)
{
    // The general part takes 96 bits: 8 for space, tier and profile, 32 compatibility flags, 48
    // constraint bits and 8 for the level. maxSub is the number of sub-layers minus one, at most 7
    // from the callers.
    ptl->m_nProfileSpace = (int32_t)BitStreamReadBits(bs, 2);
    ptl->m_nTier = (int32_t)BitStreamReadBit(bs);
    ptl->m_nProfileIdc = (int32_t)BitStreamReadBits(bs, 5);
    ptl->m_nCompat = BitStreamReadBits(bs, 32);
    BitStreamReadBits(bs, 4);
    BitStreamReadBits64(bs, 44);
    ptl->m_nLevelIdc = (int32_t)BitStreamReadBits(bs, 8);
    int profile[8] = {0}, level[8] = {0};
    for (int i = 0; i < maxSub; i++) {
        profile[i] = (int)BitStreamReadBit(bs);
        level[i] = (int)BitStreamReadBit(bs);
    }
    // With sub-layers present, the flag pairs are padded to 8 pairs: maxSub 2 uses 4 bits of flags
    // and 12 of padding.
    if (maxSub > 0)
        for (int i = maxSub; i < 8; i++)
            BitStreamReadBits(bs, 2);
    for (int i = 0; i < maxSub; i++) {
        // A sub-layer's profile part takes 88 bits and its level 8.
        if (profile[i])
            BitStreamSkip(bs, 11, 0);
        if (level[i])
            BitStreamSkip(bs, 1, 0);
    }
    // Reads past the end just give 0, so this is where a truncated unit is noticed.
    return BitStreamBytesLeft(bs) > 0;
}

// The values are dropped; the walk exists to reach the syntax behind the HRD and to reject
// impossible counts.
bool CAVDataHead::ReadHevcHrd(BVBitStream* bs, bool common, int maxSub)
{
    bool nal = false, vcl = false, subPic = false;
    if (common) {
        nal = BitStreamReadBit(bs);
        vcl = BitStreamReadBit(bs);
        if (nal || vcl) {
            subPic = BitStreamReadBit(bs);
            if (subPic)
                BitStreamReadBits(bs, 19);
            BitStreamReadBits(bs, 8);
            if (subPic)
                BitStreamReadBits(bs, 4);
            BitStreamReadBits(bs, 15);
        }
    }
    for (int i = 0; i <= maxSub; i++) {
        bool general = BitStreamReadBit(bs);
        // A rate fixed in general implies one fixed within the sequence, so the second flag is not
        // coded then.
        bool within = general || BitStreamReadBit(bs);
        bool lowDelay = false;
        if (within)
            BitStreamReadUe(bs);
        else
            lowDelay = BitStreamReadBit(bs);
        uint32_t cpb = 1;
        // The buffer count is coded just without low delay; otherwise it stays 1.
        if (!lowDelay) {
            cpb = BitStreamReadUe(bs) + 1;
            if (cpb > 32)
                return false;
        }
        // One list of buffers for NAL and one for VCL parameters, when present; sub-picture mode
        // adds two codes to an entry.
        for (int k = (nal ? 1 : 0) + (vcl ? 1 : 0); k > 0; k--) {
            for (uint32_t j = 0; j < cpb; j++) {
                BitStreamReadUe(bs);
                BitStreamReadUe(bs);
                if (subPic) {
                    BitStreamReadUe(bs);
                    BitStreamReadUe(bs);
                }
                BitStreamReadBit(bs);
            }
        }
    }
    return true;
}

// Returns the id, 0 to 15, on success and -1 on failure, unlike the sibling parsers that return 1.
int CAVDataHead::ParseHevcVps(const uint8_t* unit, int32_t length)
{
    if (!unit || length < 6)
        return -1;
    Bits b(unit, length);
    b.u(16);
    uint32_t id = b.u(4);
    HevcVps& v = RecordAt(m_vecHevcVps, id);
    v = HevcVps();
    // Stored ahead of the checks, so an SPS can refer to this VPS even if a later field is
    // rejected.
    StoreUnit(v.m_vecUnit, unit, length);
    v.m_nId = (int32_t)id;
    b.u(2);
    v.m_nMaxLayers = (int32_t)b.u(6) + 1;
    // With more than 4 layers the rest is left unread, and the call still succeeds.
    if (v.m_nMaxLayers > 4)
        return (int)id;
    v.m_nMaxSubLayers = (int32_t)b.u(3) + 1;
    b.u(1);
    b.u(16);
    if (!ReadHevcPtl(&b.bs, v.m_nMaxSubLayers - 1, &v.m_stPtl))
        return -1;
    bool ordering = b.u(1);
    // Without per-layer ordering info a single entry is coded, for the highest sub-layer; starting
    // at the last index reads exactly one.
    for (int i = ordering ? 0 : v.m_nMaxSubLayers - 1; i < v.m_nMaxSubLayers; i++) {
        b.ue();
        b.ue();
        b.ue();
    }
    uint32_t maxLayerId = b.u(6);
    uint32_t sets = b.ue() + 1;
    v.m_nMaxLayerId = (int32_t)maxLayerId;
    v.m_nNumLayerSets = (int32_t)std::min<uint32_t>(sets, INT32_MAX);
    if (sets > 4)
        return -1;
    // Layer set 0 is implied and not coded, so the flags start with set 1.
    for (uint32_t i = 1; i < sets; i++)
        for (uint32_t j = 0; j <= maxLayerId; j++)
            b.u(1);
    if (b.u(1)) {
        v.m_nUnitsInTick = b.u(32);
        v.m_nTimeScale = b.u(32);
        if (b.u(1))
            b.ue();
        uint32_t hrds = b.ue();
        if (hrds > sets)
            return -1;
        for (uint32_t i = 0; i < hrds; i++) {
            b.ue();
            // The first HRD has no flag and carries the common part by rule; the short circuit
            // keeps a bit from being read for it.
            bool common = i == 0 || b.u(1);
            if (!ReadHevcHrd(&b.bs, common, v.m_nMaxSubLayers - 1))
                return -1;
        }
    }
    b.u(1);
    return (int)id;
}

// Works in two stages. Up to the bit depths the values go to a local record, so a failure there
// leaves the list and the object's size alone; after that the stored record is filled in place.
int CAVDataHead::ParseHevcSps(const uint8_t* unit, int32_t length)
{
    if (!unit || length < 6)
        return -1;
    Bits b(unit, length);
    uint32_t hdr = b.u(16);
    // The 16-bit header holds 1 zero bit, 6 type bits, 6 layer bits and 3 temporal bits: 0x4201 is
    // type 33, layer 0.
    uint32_t layer = (hdr >> 3) & 0x3F;
    uint32_t vpsId = b.u(4);
    // An unused slot in the VPS list has an empty unit and counts as missing.
    if (vpsId >= m_vecHevcVps.size() || m_vecHevcVps[vpsId].m_vecUnit.empty())
        return -1;
    // Multi-layer SPS take their size from the VPS extension, which is not read.
    if (layer != 0)
        return -1;
    HevcSps s;
    s.m_nVpsId = (int32_t)vpsId;
    s.m_nMaxSubLayers = (int32_t)b.u(3) + 1;
    if (s.m_nMaxSubLayers > 7)
        return -1;
    b.u(1);
    if (!ReadHevcPtl(&b.bs, s.m_nMaxSubLayers - 1, &s.m_stPtl))
        return -1;
    uint32_t id = b.ue();
    if (id > 15)
        return -1;
    s.m_nId = (int32_t)id;
    uint32_t chroma = b.ue();
    if (chroma > 3)
        return -1;
    s.m_nChromaFormat = (int32_t)chroma;
    if (chroma == 3)
        s.m_nSeparatePlanes = (int32_t)b.u(1);
    uint32_t w = b.ue(), h = b.ue();
    if (w == 0 || h == 0 || w > 16888 || h > 16888)
        return -1;
    s.m_nCodedWidth = (int32_t)w;
    s.m_nCodedHeight = (int32_t)h;
    int64_t cw = w, ch = h;
    if (b.u(1)) {
        // Declarators are evaluated left to right, which matches the coded order left, right, top,
        // bottom.
        int64_t l = b.ue(), r = b.ue(), t = b.ue(), bo = b.ue();
        int subW = (chroma == 1 || chroma == 2) ? 2 : 1;
        int subH = chroma == 1 ? 2 : 1;
        cw -= subW * (l + r);
        // A 4:2:0 picture coded 1088 high with a bottom offset of 4 becomes 1088 - 2 * 4 = 1080.
        ch -= subH * (t + bo);
        if (cw <= 0 || ch <= 0)
            return -1;
    }
    s.m_nWidth = (int32_t)cw;
    s.m_nHeight = (int32_t)ch;
    s.m_nBitDepthLuma = (int32_t)b.ue() + 8;
    s.m_nBitDepthChroma = (int32_t)b.ue() + 8;
    if (s.m_nBitDepthLuma > 16 || s.m_nBitDepthChroma > 16)
        return -1;
    HevcSps& rec = RecordAt(m_vecHevcSps, id);
    StoreUnit(s.m_vecUnit, unit, length);
    rec = s;
    m_nWidth = rec.m_nWidth;
    m_nHeight = rec.m_nHeight;
    // The record keeps what was read even when a later limit fails.
    HevcSps& r = rec;
    uint32_t pocLsb = b.ue() + 4;
    if (pocLsb > 16)
        return -1;
    r.m_nLog2MaxPocLsb = (int32_t)pocLsb;
    bool ordering = b.u(1);
    for (int i = ordering ? 0 : r.m_nMaxSubLayers - 1; i < r.m_nMaxSubLayers; i++) {
        b.ue();
        b.ue();
        b.ue();
    }
    // Sizes are coded as logarithms: 0 and 3 give a smallest block of 8 and a largest of 1 << 6 =
    // 64. The slice parser derives its address width from the largest.
    uint32_t minCb = b.ue() + 3, diffCb = b.ue();
    if (minCb + diffCb > 29)
        return -1;
    r.m_nLog2MinCb = (int32_t)minCb;
    r.m_nLog2MaxCb = (int32_t)(minCb + diffCb);
    uint32_t minTb = b.ue() + 2, diffTb = b.ue();
    if (minTb + diffTb > 32)
        return -1;
    b.ue();
    b.ue();
    // The second flag is read just if scaling lists are enabled, and the explicit lists follow
    // just if both are set.
    if (b.u(1) && b.u(1)) {
        for (int size = 0; size < 4; size++) {
            // The largest size has two matrices, 0 and 3, hence the step of 3.
            for (int m = 0; m < 6; m += size == 3 ? 3 : 1) {
                if (!b.u(1)) {
                    b.ue();
                } else {
                    // 16 coefficients for the smallest size and 64 from then on, since bigger
                    // matrices are coded subsampled.
                    int coefs = 1 << (4 + (size << 1));
                    if (coefs > 64)
                        coefs = 64;
                    // Sizes 2 and 3 code a separate DC value ahead of the coefficients.
                    if (size > 1)
                        b.se();
                    for (int i = 0; i < coefs; i++)
                        b.se();
                }
            }
        }
    }
    r.m_nAmp = (int32_t)b.u(1);
    r.m_nSao = (int32_t)b.u(1);
    r.m_nPcm = (int32_t)b.u(1);
    if (r.m_nPcm) {
        // Two 4-bit sample depths, then block sizes and the loop filter flag.
        b.u(8);
        b.ue();
        b.ue();
        b.u(1);
    }
    uint32_t sets = b.ue();
    if (sets > 64)
        return -1;
    r.m_nNumShortTermSets = (int32_t)sets;
    // Sizing the list first matters: ReadShortTermSet takes an index below the size as an SPS set
    // and stores its count.
    r.m_vecDeltaPocs.assign(sets, 0);
    for (uint32_t i = 0; i < sets; i++)
        if (!ReadShortTermSet(&b.bs, (int)i, r.m_vecDeltaPocs))
            return -1;
    r.m_nLongTermPresent = (int32_t)b.u(1);
    if (r.m_nLongTermPresent) {
        uint32_t n = b.ue();
        if (n > 32)
            return -1;
        r.m_nNumLongTerm = (int32_t)n;
        for (uint32_t i = 0; i < n; i++) {
            b.u(r.m_nLog2MaxPocLsb);
            b.u(1);
        }
    }
    r.m_nTemporalMvp = (int32_t)b.u(1);
    b.u(1);
    if (b.u(1)) {
        // Of the VUI, the signal description and timing are kept; the display window and HRD are
        // walked through to stay in step.
        ReadVuiStart(&b.bs, &r);
        b.u(3);
        if (b.u(1)) {
            b.ue();
            b.ue();
            b.ue();
            b.ue();
        }
        if (b.u(1)) {
            r.m_nUnitsInTick = b.u(32);
            r.m_nTimeScale = b.u(32);
            if (b.u(1))
                b.ue();
            if (b.u(1) && !ReadHevcHrd(&b.bs, true, r.m_nMaxSubLayers - 1))
                return -1;
        }
    }
    return 1;
}

// Both ids are range-checked, but the SPS need not be stored yet; ParseHevcSlice checks that. The
// unit is stored before the body is read, so a rejected tile grid leaves a partly filled record.
int CAVDataHead::ParseHevcPps(const uint8_t* unit, int32_t length)
{
    if (!unit || length < 3)
        return -1;
    Bits b(unit, length);
    b.u(16);
    uint32_t id = b.ue();
    if (id >= 64)
        return -1;
    uint32_t spsId = b.ue();
    if (spsId >= 16)
        return -1;
    HevcPps& p = RecordAt(m_vecHevcPps, id);
    p = HevcPps();
    StoreUnit(p.m_vecUnit, unit, length);
    p.m_nId = (int32_t)id;
    p.m_nSpsId = (int32_t)spsId;
    p.m_nDependentSlices = (int32_t)b.u(1);
    p.m_nOutputFlag = (int32_t)b.u(1);
    p.m_nExtraBits = (int32_t)b.u(3);
    p.m_nSignHiding = (int32_t)b.u(1);
    p.m_nCabacInit = (int32_t)b.u(1);
    // These defaults are coded minus one and apply to slices that don't override them.
    p.m_nRefIdxL0 = (int32_t)b.ue() + 1;
    p.m_nRefIdxL1 = (int32_t)b.ue() + 1;
    // Coded as an offset from 26.
    p.m_nInitQp = 26 + b.se();
    b.u(2);
    if (b.u(1))
        b.ue();
    b.se();
    b.se();
    b.u(4);
    p.m_nTiles = (int32_t)b.u(1);
    p.m_nEntropySync = (int32_t)b.u(1);
    if (p.m_nTiles) {
        uint32_t cols = b.ue() + 1, rows = b.ue() + 1;
        if (cols > 20 || rows > 22)
            return -1;
        p.m_nTileCols = (int32_t)cols;
        p.m_nTileRows = (int32_t)rows;
        // Without uniform spacing, sizes are coded for all but the last column and row, whose
        // sizes follow from the picture.
        if (!b.u(1)) {
            for (uint32_t i = 0; i + 1 < cols; i++)
                b.ue();
            for (uint32_t i = 0; i + 1 < rows; i++)
                b.ue();
        }
        b.u(1);
    }
    b.u(1);
    p.m_nDeblockControl = (int32_t)b.u(1);
    if (p.m_nDeblockControl) {
        b.u(1);
        p.m_nDeblockDisabled = (int32_t)b.u(1);
        if (!p.m_nDeblockDisabled) {
            b.se();
            b.se();
        }
    }
    return 1;
}

// Returns 1 when all arrays were walked and 0 on a short or inconsistent record. With bSkipGeneral
// a shorter layout is read that lacks the profile, chroma, depth and frame rate fields.
int CAVDataHead::ParseHevcConfig(const uint8_t* data, int32_t length, bool bSkipGeneral)
{
    if (!data || length < 23)
        return 0;
    m_vecConfig.assign(data, data + length);
    m_vecHvcArrays.clear();
    // The raw reader is needed because a 00 00 03 in these fields is data, while the units
    // themselves go to parsers that drop such bytes.
    RawBits b{m_vecConfig.data(), length};
    m_nHvcVersion = (int32_t)b.u(8);
    if (!bSkipGeneral) {
        m_nHvcProfileSpace = (int32_t)b.u(2);
        m_nHvcTier = (int32_t)b.u(1);
        m_nHvcProfileIdc = (int32_t)b.u(5);
        m_nHvcCompat = (uint32_t)b.u(32);
        m_nHvcProgressive = (int32_t)b.u(1);
        m_nHvcInterlaced = (int32_t)b.u(1);
        m_nHvcNonPacked = (int32_t)b.u(1);
        m_nHvcFrameOnly = (int32_t)b.u(1);
        m_nHvcConstraints = b.u(44);
        m_nHvcLevelIdc = (int32_t)b.u(8);
    }
    b.u(4);
    m_nHvcMinSpatialSeg = (int32_t)b.u(12);
    b.u(6);
    m_nHvcParallelism = (int32_t)b.u(2);
    if (bSkipGeneral) {
        b.u(2);
    } else {
        b.u(6);
        m_nHvcChromaFormat = (int32_t)b.u(2);
        b.u(5);
        m_nHvcBitDepthLuma = (int32_t)b.u(3) + 8;
        b.u(5);
        m_nHvcBitDepthChroma = (int32_t)b.u(3) + 8;
        m_nHvcAvgFrameRate = (int32_t)b.u(16);
        m_nHvcConstFrameRate = (int32_t)b.u(2);
    }
    m_nHvcTemporalLayers = (int32_t)b.u(3);
    m_nHvcTemporalNested = (int32_t)b.u(1);
    m_nNalLengthSize = (int32_t)b.u(2) + 1;
    int arrays = (int)b.u(8);
    // The fixed part ends on a byte boundary in both layouts: 184 bits or 23 bytes in full, 48
    // bits or 6 bytes with bSkipGeneral.
    const uint8_t* p = m_vecConfig.data() + (b.m_nBit + 7) / 8;
    const uint8_t* end = m_vecConfig.data() + length;
    for (int a = 0; a < arrays; a++) {
        if (end - p < 3)
            return 0;
        HevcArray arr;
        arr.m_nComplete = p[0] >> 7;
        arr.m_nType = p[0] & 0x3F;
        // A 16-bit unit count follows the type byte; 3 bytes make up the array header.
        int units = (p[1] << 8) | p[2];
        p += 3;
        for (int u = 0; u < units; u++) {
            if (end - p < 2)
                return 0;
            int32_t n = (p[0] << 8) | p[1];
            if (n < 2 || n > end - p - 2)
                return 0;
            const uint8_t* unit = p + 2;
            p += 2 + n;
            arr.m_vecUnits.emplace_back(n, unit);
            // Types 32, 33 and 34 are VPS, SPS and PPS. They are parsed in record order, so an SPS
            // array placed before the VPS array finds no VPS and is refused.
            if (arr.m_nType == 32)
                ParseHevcVps(unit, n);
            else if (arr.m_nType == 33)
                ParseHevcSps(unit, n);
            else if (arr.m_nType == 34)
                ParseHevcPps(unit, n);
        }
        m_vecHvcArrays.push_back(std::move(arr));
    }
    return 1;
}

// Reads the start of a slice header, up to the reference counts. Which fields are present depends
// on the PPS and SPS it names, so both must be stored first.
int CAVDataHead::ParseHevcSlice(const uint8_t* unit, int32_t length)
{
    if (!unit || length < 3)
        return -1;
    Bits b(unit, length);
    uint32_t hdr = b.u(16);
    int type = (int)((hdr >> 9) & 0x3F);
    HevcSlice sl;
    sl.m_nNalType = type;
    sl.m_nFirst = (int32_t)b.u(1);
    // These random access types carry one additional flag about earlier output pictures.
    if (type >= 16 && type <= 21)
        b.u(1);
    uint32_t ppsId = b.ue();
    if (ppsId > 63 || ppsId >= m_vecHevcPps.size() || m_vecHevcPps[ppsId].m_vecUnit.empty())
        return -1;
    const HevcPps& pps = m_vecHevcPps[ppsId];
    if ((size_t)pps.m_nSpsId >= m_vecHevcSps.size() || m_vecHevcSps[pps.m_nSpsId].m_vecUnit.empty())
        return -1;
    const HevcSps& sps = m_vecHevcSps[pps.m_nSpsId];
    sl.m_nPpsId = (int32_t)ppsId;
    if (!sl.m_nFirst) {
        if (pps.m_nDependentSlices)
            sl.m_nDependent = (int32_t)b.u(1);
        int64_t ctb = (int64_t)1 << sps.m_nLog2MaxCb;
        int64_t ctbs = ((sps.m_nCodedWidth + ctb - 1) / ctb) * ((sps.m_nCodedHeight + ctb - 1) / ctb);
        int bits = 0;
        // The address takes just enough bits to number all tree blocks: 1920x1080 with 64-sample
        // blocks has 30 * 17 = 510 of them, so 9 bits.
        while (((int64_t)1 << bits) < ctbs)
            bits++;
        sl.m_nAddress = (int32_t)b.u(bits);
        if (sl.m_nAddress >= ctbs)
            return -1;
    }
    // A dependent slice codes none of the following fields, which keep their defaults here.
    if (!sl.m_nDependent) {
        b.u(pps.m_nExtraBits);
        uint32_t sliceType = b.ue();
        if (sliceType > 2)
            return -1;
        sl.m_nSliceType = (int32_t)sliceType;
        if (pps.m_nOutputFlag)
            b.u(1);
        if (sps.m_nSeparatePlanes)
            b.u(2);
        // Types 19 and 20 are IDR pictures, which code neither order count nor reference sets.
        if (type != 19 && type != 20) {
            sl.m_nPocLsb = (int32_t)b.u(sps.m_nLog2MaxPocLsb);
            if (!b.u(1)) {
                // Works on a copy because the SPS is const here; an index equal to the size tells
                // ReadShortTermSet that this is a slice's set.
                std::vector<int32_t> counts = sps.m_vecDeltaPocs;
                if (!ReadShortTermSet(&b.bs, (int)counts.size(), counts))
                    return -1;
            } else if (sps.m_nNumShortTermSets > 1) {
                // The index of an SPS set takes enough bits for their number: 5 sets need 3 bits,
                // while a single set is implied and codes none.
                int bits = 0;
                while ((1 << bits) < sps.m_nNumShortTermSets)
                    bits++;
                b.u(bits);
            }
            if (sps.m_nLongTermPresent) {
                uint32_t ltSps = sps.m_nNumLongTerm > 0 ? b.ue() : 0;
                uint32_t ltPics = b.ue();
                if (ltSps > (uint32_t)sps.m_nNumLongTerm || ltSps + ltPics > 32)
                    return -1;
                for (uint32_t i = 0; i < ltSps + ltPics; i++) {
                    // The first entries pick long-term pictures listed in the SPS; the others
                    // spell out the low order count bits and a used flag.
                    if (i < ltSps) {
                        int bits = 0;
                        while ((1 << bits) < sps.m_nNumLongTerm)
                            bits++;
                        b.u(bits);
                    } else {
                        b.u(sps.m_nLog2MaxPocLsb);
                        b.u(1);
                    }
                    if (b.u(1))
                        b.ue();
                }
            }
            if (sps.m_nTemporalMvp)
                sl.m_nTemporalMvp = (int32_t)b.u(1);
        }
        if (sps.m_nSao) {
            sl.m_nSaoLuma = (int32_t)b.u(1);
            if (sps.m_nChromaFormat != 0)
                sl.m_nSaoChroma = (int32_t)b.u(1);
        }
        if (sliceType != 2) {
            // The PPS defaults hold unless the override flag is set. Type 0 is a B slice, the one
            // kind with a second list.
            sl.m_nRefIdxL0 = pps.m_nRefIdxL0;
            sl.m_nRefIdxL1 = sliceType == 0 ? pps.m_nRefIdxL1 : 0;
            if (b.u(1)) {
                sl.m_nRefIdxL0 = (int32_t)b.ue() + 1;
                if (sliceType == 0)
                    sl.m_nRefIdxL1 = (int32_t)b.ue() + 1;
            }
            if (sl.m_nRefIdxL0 > 15 || sl.m_nRefIdxL1 > 15)
                return -1;
        }
    }
    // Assigned at the very end, so a failed parse leaves the previous slice in place.
    m_stSlice = sl;
    return 1;
}

// ---- AAC -----------------------------------------------------------------

void CAVDataHead::ReadAacPce(BVBitStream* bs)
{
    // The element counts come first and the lists follow in the same order, so the counts must all
    // be read before the first list.
    AacPce& p = m_stPce;
    p = AacPce();
    p.m_nTag = (int32_t)BitStreamReadBits(bs, 4);
    p.m_nObjectType = (int32_t)BitStreamReadBits(bs, 2);
    p.m_nSampleIndex = (int32_t)BitStreamReadBits(bs, 4);
    p.m_nFront = (int32_t)BitStreamReadBits(bs, 4);
    p.m_nSide = (int32_t)BitStreamReadBits(bs, 4);
    p.m_nBack = (int32_t)BitStreamReadBits(bs, 4);
    p.m_nLfe = (int32_t)BitStreamReadBits(bs, 2);
    p.m_nData = (int32_t)BitStreamReadBits(bs, 3);
    p.m_nCoupling = (int32_t)BitStreamReadBits(bs, 4);
    if (BitStreamReadBit(bs))
        p.m_nMonoMix = (int32_t)BitStreamReadBits(bs, 4);
    if (BitStreamReadBit(bs))
        p.m_nStereoMix = (int32_t)BitStreamReadBits(bs, 4);
    if (BitStreamReadBit(bs))
        p.m_nMatrixMix = (int32_t)BitStreamReadBits(bs, 3);
    // Front, side, back and coupling entries have a flag ahead of their 4-bit tag, making 5 bits;
    // LFE and data entries are the tag alone.
    auto elements = [bs](int n, std::vector<int32_t>& out, int bits) {
        for (int i = 0; i < n; i++)
            out.push_back((int32_t)BitStreamReadBits(bs, bits));
    };
    elements(p.m_nFront, p.m_vecFront, 5);
    elements(p.m_nSide, p.m_vecSide, 5);
    elements(p.m_nBack, p.m_vecBack, 5);
    elements(p.m_nLfe, p.m_vecLfe, 4);
    elements(p.m_nData, p.m_vecData, 4);
    elements(p.m_nCoupling, p.m_vecCoupling, 5);
    // The comment starts on a byte boundary, so its length byte can't be read before aligning.
    BitStreamAlign(bs);
    int n = (int)BitStreamReadBits(bs, 8);
    for (int i = 0; i < n && BitStreamBytesLeft(bs) > 0; i++)
        p.m_vecComment.push_back((uint8_t)BitStreamReadBits(bs, 8));
}

// Returns 1 even for missing data, in which case the fields keep their old values. The bytes 12 10
// give type 2, index 4 for 44100 Hz and 2 channels.
int CAVDataHead::ParseAacConfig(const uint8_t* data, int32_t length)
{
    if (!data || length <= 0)
        return 1;
    Bits b(data, length);
    auto objectType = [&b]() {
        int t = (int)b.u(5);
        // 31 is an escape: the type is then 32 plus a 6-bit value.
        return t == 31 ? 32 + (int)b.u(6) : t;
    };
    auto rate = [&b](int32_t* idx) {
        *idx = (int32_t)b.u(4);
        if (*idx == 15)
            return (int32_t)b.u(24);
        return *idx < 13 ? kAacRates[*idx] : 0;
    };
    // Cleared because the extension fields are set just for types 5 and 29, and an earlier config
    // may have left values.
    m_nAacSbr = m_nAacPs = 0;
    m_nAacExtSampleRate = m_nAacExtSampleIndex = m_nAacExtObjectType = 0;
    int type = objectType();
    m_nAacObjectType = type;
    m_nAacSampleRateCore = rate(&m_nAacSampleIndex);
    m_nAacChannelConfig = (int32_t)b.u(4);
    m_nAacChannelCount = m_nAacChannelConfig < 8 ? kAacChannels[m_nAacChannelConfig] : 0;
    if (type == 29) {
        m_nAacPs = 1;
        // Parametric stereo is carried over a mono core, so the coded channel count is 1.
        m_nAacChannelCount = 1;
    }
    if (type == 5 || type == 29) {
        m_nAacSbr = 1;
        m_nAacExtObjectType = type;
        m_nAacExtSampleRate = rate(&m_nAacExtSampleIndex);
        // The type is coded again for the core and steers the rest of the parse, while
        // m_nAacObjectType keeps the outer type.
        type = objectType();
        if (type == 22)
            b.u(4);
    }
    switch (type) {
    case 1: case 2: case 3: case 4: case 6: case 7: case 17: case 19: case 20: case 21: case 22: case 23: case 42: {
        b.u(1);
        // A set flag is followed by a 14-bit core coder delay.
        if (b.u(1))
            b.u(14);
        bool ext = b.u(1);
        // Configuration 0 puts the channel layout inline. It goes to m_stPce, and the channel
        // count stays as set above.
        if (m_nAacChannelConfig == 0)
            ReadAacPce(&b.bs);
        if (type == 6 || type == 20)
            b.u(3);
        if (ext) {
            if (type == 22)
                b.u(16);
            if (type == 17 || type == 19 || type == 20 || type == 23)
                b.u(3);
            b.u(1);
        }
        break;
    }
    default:
        break;
    }
    if (type == 17 || (type >= 19 && type <= 27)) {
        // Error resilient types end with a 2-bit protection mode; mode 3 has one more flag.
        if (b.u(2) == 3)
            b.u(1);
    }
    m_nSampleRate = m_nAacSampleRateCore != 0 ? m_nAacSampleRateCore : m_nAacExtSampleRate;
    m_nChannels = m_nAacChannelCount;
    // Uses the outer object type, so SBR and PS streams get their own level values.
    m_nAudioProfileLevel = ProfileLevel(m_nAacObjectType, m_nChannels, m_nSampleRate);
    return 1;
}

// Writes a 7-byte header without CRC and returns 7, or -1 if the buffer is too small or the rate
// is not among the first 12 table entries.
int CAVDataHead::MakeAdtsHeader(uint8_t* out, int32_t outLength, int32_t sampleRate, int32_t channels,
                                int32_t payloadLength)
{
    if (!out || outLength < 7)
        return -1;
    int idx = -1;
    for (int i = 0; i < 12; i++)
        if (kAacRates[i] == sampleRate)
            idx = i;
    if (idx < 0)
        return -1;
    // The frame length includes the header and must fit 13 bits, so the payload may be at most
    // 8184 bytes.
    int32_t len = payloadLength + 7;
    out[0] = 0xFF;
    out[1] = 0xF9;
    // The channel value is split, its high bit here and its low two in the next byte: 44100 Hz
    // stereo gives 0x40 | 4 << 2 = 0x50, then 0x88 for short frames.
    out[2] = (uint8_t)(0x40 | (idx << 2) | ((channels >> 2) & 1));
    out[3] = (uint8_t)(((channels & 3) << 6) | 0x08 | ((len >> 11) & 3));
    // For a payload of 100 the length is 107, so this byte is 13 and the low bits 3 make the next
    // one 0x7F.
    out[4] = (uint8_t)((len >> 3) & 0xFF);
    out[5] = (uint8_t)(((len & 7) << 5) | 0x1F);
    out[6] = 0xF8;
    return 7;
}

// Reads the third and fourth bytes without checking the sync word, so the caller must have found a
// header of at least 4 bytes.
void CAVDataHead::ParseAdtsHeader(const uint8_t* header, int32_t* pSampleRate, int32_t* pChannels)
{
    static const int32_t kAdtsChannels[8] = {2, 1, 2, 3, 4, 5, 6, 7};
    if (!header)
        return;
    int idx = (header[2] >> 2) & 0x0F;
    // Rejoins the split channel bits: 0x50 0x88 gives configuration 2 and rate index 4, or 44100
    // Hz.
    int cfg = ((header[2] & 1) << 2) | (header[3] >> 6);
    if (pSampleRate)
        *pSampleRate = idx < 12 ? kAacRates[idx] : 0;
    if (pChannels)
        *pChannels = kAdtsChannels[cfg];
}
