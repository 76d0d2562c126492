/*
 * Checks the CAVDataHead parsers for H.264, HEVC and AAC headers against encoder output and
 * hand-made records. The video tests let ffmpeg encode a few frames, split the Annex B stream into
 * NAL units, and either pack the parameter sets into a configuration record or feed the units in
 * one by one. Parsed fields are compared with the known picture size and frame count, and damaged
 * records must be refused. One parser object keeps the HEVC sets between calls, so they have to
 * arrive as VPS, SPS, PPS and then slices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "media/codec/BVBitStream.h"
#include "media/codec/CAVDataHead.h"
#include "tests/kit/TestKit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// NAL units of an Annex B stream, start codes removed.
std::vector<Bytes> SplitAnnexB(const std::string& s)
{
    std::vector<Bytes> units;
    size_t i = 0, start = std::string::npos;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    // Adding to i rather than subtracting from the size keeps the test right for inputs shorter
    // than three bytes, where an unsigned subtraction would wrap.
    while (i + 3 <= s.size()) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                // Zeros in front of a start code belong to its four-byte form or to padding, not
                // to the unit: 67 AA 00 00 00 01 gives the unit 67 AA.
                while (end > start && p[end - 1] == 0)
                    end--;
                units.emplace_back(p + start, p + end);
            }
            i += 3;
            start = i;
        } else {
            i++;
        }
    }
    // The last unit has no start code behind it and runs to the end of the data.
    if (start != std::string::npos)
        units.emplace_back(p + start, p + s.size());
    return units;
}

void PutUnit(Bytes& out, const Bytes& u)
{
    // The length is 16 bits, high byte first: 300 bytes give 01 2C. A unit must therefore stay
    // below 65536 bytes.
    out.push_back((uint8_t)(u.size() >> 8));
    out.push_back((uint8_t)u.size());
    out.insert(out.end(), u.begin(), u.end());
}

Bytes WithStartCode(const Bytes& u)
{
    Bytes out = {0, 0, 0, 1};
    out.insert(out.end(), u.begin(), u.end());
    return out;
}

Bytes MakeAvcC(const Bytes& sps, const Bytes& pps)
{
    // The profile, compatibility and level bytes are copied from the SPS, which must hold at least
    // four bytes. The low two bits of 0xFF store the length size minus one, 3 for 4 bytes; the low
    // five bits of 0xE1 store the SPS count, 1.
    Bytes c = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    PutUnit(c, sps);
    c.push_back(1);
    PutUnit(c, pps);
    return c;
}

const Bytes* FindNal(const std::vector<Bytes>& units, bool hevc, int type)
{
    for (const auto& u : units)
        if (!u.empty() && (hevc ? ((u[0] >> 1) & 0x3F) : (u[0] & 0x1F)) == type)
            return &u;
    return nullptr;
}

}  // namespace

TEST(CAVDataHead, AvcConfigCroppedTo1080)
{
    std::string f = testkit::MediaFixture("avc1080.h264",
        "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f h264");
    ASSERT_FALSE(f.empty());
    auto units = SplitAnnexB(testkit::ReadFile(f));
    const Bytes* sps = FindNal(units, false, 7);
    const Bytes* pps = FindNal(units, false, 8);
    ASSERT_TRUE(sps && pps);
    CAVDataHead h;
    Bytes avcc = MakeAvcC(*sps, *pps);
    EXPECT_EQ(h.ParseAvcConfig(avcc.data(), (int32_t)avcc.size()), 1);
    EXPECT_EQ(h.m_nWidth, 1920);
    EXPECT_EQ(h.m_nHeight, 1080);
    ASSERT_EQ(h.m_vecAvcSps.size(), 1u);
    // 68 macroblock rows of 16 lines make 1088.
    EXPECT_EQ(h.m_vecAvcSps[0].m_nHeightMapUnits, 68);   // 1088 coded lines
    // The crop counts in steps of two lines for this 4:2:0 picture: 4 steps remove 8 lines, and
    // 1088 - 8 = 1080.
    EXPECT_EQ(h.m_vecAvcSps[0].m_nCropBottom, 4);
    EXPECT_EQ(h.m_nNalLengthSize, 4);
    Bytes annexB = WithStartCode(*sps);
    Bytes p = WithStartCode(*pps);
    annexB.insert(annexB.end(), p.begin(), p.end());
    EXPECT_EQ(h.GetAnnexB(), annexB);
}

TEST(CAVDataHead, AvcConfigLengthsPastTheRecordAreRefused)
{
    std::string f = testkit::MediaFixture("avc1080.h264",
        "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f h264");
    ASSERT_FALSE(f.empty());
    auto units = SplitAnnexB(testkit::ReadFile(f));
    ASSERT_TRUE(FindNal(units, false, 7) && FindNal(units, false, 8));
    Bytes good = MakeAvcC(*FindNal(units, false, 7), *FindNal(units, false, 8));
    // Every cut of the record and a PPS length one past the end: 0, never a read beyond.
    for (size_t cut = 0; cut < good.size(); cut++) {
        CAVDataHead h;
        Bytes part(good.begin(), good.begin() + cut);
        EXPECT_EQ(h.ParseAvcConfig(part.data(), (int32_t)part.size()), 0) << cut;
    }
    Bytes bad = good;
    // The record ends with the two length bytes and the PPS itself, so this is the index of the
    // high length byte; the low one behind it is raised by one.
    size_t ppsLen = bad.size() - FindNal(units, false, 8)->size() - 2;
    bad[ppsLen + 1] += 1;
    CAVDataHead h;
    EXPECT_EQ(h.ParseAvcConfig(bad.data(), (int32_t)bad.size()), 0);
    // A unit length below 2.
    Bytes tiny = {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 1, 0x67};
    EXPECT_EQ(h.ParseAvcConfig(tiny.data(), (int32_t)tiny.size()), 0);
}

TEST(CAVDataHead, HevcConfigWithSeiArray)
{
    std::string f = testkit::MediaFixture("hevc180.hevc",
        "-f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 1 -c:v libx265 -preset ultrafast "
        "-x265-params log-level=error -pix_fmt yuv420p -f hevc");
    ASSERT_FALSE(f.empty());
    auto units = SplitAnnexB(testkit::ReadFile(f));
    const Bytes* vps = FindNal(units, true, 32);
    const Bytes* sps = FindNal(units, true, 33);
    const Bytes* pps = FindNal(units, true, 34);
    const Bytes* sei = FindNal(units, true, 39);
    ASSERT_TRUE(vps && sps && pps && sei);
    // Header: version 1, Main profile, level 3; length size 4; four arrays.
    Bytes c = {1, 0x01, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 0x5A, 0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0, 0, 0x0F, 4};
    // Each array holds one unit: a completeness bit with the type (0x80 | 32 = 0xA0 for the VPS),
    // a 16-bit count of 1, then the unit with its length. The order here decides the indexes
    // checked below, which puts the SEI at 3.
    for (const Bytes* u : {vps, sps, pps, sei}) {
        c.push_back((uint8_t)(0x80 | ((((*u)[0]) >> 1) & 0x3F)));
        c.push_back(0);
        c.push_back(1);
        PutUnit(c, *u);
    }
    CAVDataHead h;
    EXPECT_EQ(h.ParseHevcConfig(c.data(), (int32_t)c.size()), 1);
    ASSERT_EQ(h.m_vecHvcArrays.size(), 4u);
    EXPECT_EQ(h.m_vecHvcArrays[3].m_nType, 39);
    EXPECT_EQ(h.m_nHvcProfileIdc, 1);
    EXPECT_EQ(h.m_nHvcLevelIdc, 0x5A);
    EXPECT_EQ(h.m_nNalLengthSize, 4);
    EXPECT_EQ(h.m_nWidth, 320);
    EXPECT_EQ(h.m_nHeight, 180);
    ASSERT_EQ(h.m_vecHevcVps.size(), 1u);
    ASSERT_EQ(h.m_vecHevcSps.size(), 1u);
    ASSERT_EQ(h.m_vecHevcPps.size(), 1u);
    // The encoder pads the coded height; the conformance window cuts it back.
    EXPECT_GT(h.m_vecHevcSps[0].m_nCodedHeight, 180);
    Bytes annexB;
    // The Annex B form is expected to hold just the parameter sets; the SEI array is recorded but
    // not written out.
    for (const Bytes* u : {vps, sps, pps}) {
        Bytes s = WithStartCode(*u);
        annexB.insert(annexB.end(), s.begin(), s.end());
    }
    EXPECT_EQ(h.GetAnnexB(), annexB);

    // A unit length past the end stops the parse; the array being read is not recorded.
    Bytes bad = c;
    // The header takes 23 bytes, and the first array's type and count another three, so this is
    // the high length byte of the VPS. 0xFF there claims at least 65280 bytes.
    bad[23 + 3] = 0xFF;
    CAVDataHead h2;
    EXPECT_EQ(h2.ParseHevcConfig(bad.data(), (int32_t)bad.size()), 0);
    EXPECT_TRUE(h2.m_vecHvcArrays.empty());
    // No result is compared: the cuts, seven bytes apart, exercise the parser on records that end
    // at many different places.
    for (size_t cut = 0; cut < c.size(); cut += 7) {
        CAVDataHead h3;
        Bytes part(c.begin(), c.begin() + cut);
        h3.ParseHevcConfig(part.data(), (int32_t)part.size());
    }
    // An SPS without its VPS is refused.
    CAVDataHead h4;
    EXPECT_EQ(h4.ParseHevcSps(sps->data(), (int32_t)sps->size()), -1);
    EXPECT_EQ(h4.ParseHevcVps(vps->data(), (int32_t)vps->size()), 0);
    // The same SPS passes once the VPS is known, so the refusal above leaves the object usable. An
    // accepted VPS answers 0, whereas an accepted SPS or PPS answers 1.
    EXPECT_EQ(h4.ParseHevcSps(sps->data(), (int32_t)sps->size()), 1);
    EXPECT_EQ(h4.ParseHevcPps(pps->data(), (int32_t)pps->size()), 1);
}

TEST(CAVDataHead, AacConfigs)
{
    struct Case
    {
        Bytes asc;
        int rate, channels, profileLevel, sbr, ps;
    };
    // Object type 5 (SBR), explicit core rate 44100 (index 15), 2 channels,
    // extension index 3 (48000), underlying type 2.
    BVBitStream w;
    BitStreamInit(&w, nullptr, 0, false);
    BitStreamAttach(&w, nullptr, 16, false);
    BitStreamPutBits(&w, 5, 5);
    // Index 15 is the escape value: the rate follows as a plain 24-bit number instead of coming
    // from the table.
    BitStreamPutBits(&w, 15, 4);
    BitStreamPutBits(&w, 44100, 24);
    BitStreamPutBits(&w, 2, 4);
    BitStreamPutBits(&w, 3, 4);
    BitStreamPutBits(&w, 2, 5);
    BitStreamPutBits(&w, 0, 3);
    uint8_t* out = nullptr;
    int32_t n = BitStreamFinish(&w, &out, false);
    Bytes heAac(out, out + n);
    BitStreamFree(&w);

    // The bytes 12 10 split into 00010 0100 0010: object type 2, rate index 4 for 44100, and 2
    // channels.
    const Case cases[] = {
        {{0x12, 0x10}, 44100, 2, 41, 0, 0},
        {{0x11, 0x90}, 48000, 2, 41, 0, 0},
        {{0x13, 0x88}, 22050, 1, 40, 0, 0},
        {{0x11, 0xB0}, 48000, 6, 80, 0, 0},
        {heAac, 44100, 2, 45, 1, 0},
        {{0xEB, 0x92, 0x08, 0x00}, 22050, 1, 48, 1, 1},   // type 29 (PS), index 7, stereo -> 1
    };
    for (const auto& c : cases) {
        CAVDataHead h;
        EXPECT_EQ(h.ParseAacConfig(c.asc.data(), (int32_t)c.asc.size()), 1);
        // With SBR this is the core rate: heAac gives 44100, although its extension index stands
        // for 48000.
        EXPECT_EQ(h.m_nSampleRate, c.rate);
        EXPECT_EQ(h.m_nChannels, c.channels);
        EXPECT_EQ(h.m_nAudioProfileLevel, c.profileLevel);
        EXPECT_EQ(h.m_nAacSbr, c.sbr);
        EXPECT_EQ(h.m_nAacPs, c.ps);
    }
    // Truncated configurations read zeros, never past the end.
    CAVDataHead h;
    uint8_t one = 0x12;
    // The single byte supplies type 2 and three bits of the rate index. An answer of 1 thus does
    // not prove that the configuration was complete, and even no data at all gets it.
    EXPECT_EQ(h.ParseAacConfig(&one, 1), 1);
    EXPECT_EQ(h.ParseAacConfig(nullptr, 0), 1);
}

TEST(CAVDataHead, AdtsHeaders)
{
    CAVDataHead h;
    uint8_t hdr[7];
    EXPECT_EQ(h.MakeAdtsHeader(hdr, 7, 44100, 2, 300), 7);
    // The frame length is 300 + 7 = 307: 307 >> 3 is 0x26, and the remaining 3 fills the top three
    // bits of 0x7F.
    EXPECT_EQ(Bytes(hdr, hdr + 7), (Bytes{0xFF, 0xF9, 0x50, 0x88, 0x26, 0x7F, 0xF8}));
    // A rate of 7350, a buffer below seven bytes and a null buffer are each refused.
    EXPECT_EQ(h.MakeAdtsHeader(hdr, 7, 7350, 2, 300), -1);
    EXPECT_EQ(h.MakeAdtsHeader(hdr, 6, 44100, 2, 300), -1);
    EXPECT_EQ(h.MakeAdtsHeader(nullptr, 7, 44100, 2, 300), -1);
    struct Case
    {
        int rate, channels, expectChannels;
    };
    // Zero channels are written as 2. Counts of 6 and 7 need the third channel bit, which sits in
    // a different header byte from the other two.
    const Case cases[] = {{96000, 1, 1}, {48000, 2, 2}, {8000, 6, 6}, {22050, 7, 7}, {44100, 0, 2}};
    for (const auto& c : cases) {
        ASSERT_EQ(h.MakeAdtsHeader(hdr, 7, c.rate, c.channels, 1000), 7);
        int32_t rate = 0, ch = 0;
        h.ParseAdtsHeader(hdr, &rate, &ch);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(ch, c.expectChannels);
        // Frame length field holds payload + 7.
        EXPECT_EQ(((hdr[3] & 3) << 11) | (hdr[4] << 3) | (hdr[5] >> 5), 1007);
    }
}

TEST(CAVDataHead, HevcSliceHeaders)
{
    std::string f = testkit::MediaFixture("hevc_gop.hevc",
        "-f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 12 -c:v libx265 -preset ultrafast "
        "-x265-params log-level=error:keyint=12 -pix_fmt yuv420p -f hevc");
    ASSERT_FALSE(f.empty());
    auto units = SplitAnnexB(testkit::ReadFile(f));
    CAVDataHead h;
    std::vector<int> pocs;
    int slices = 0, intra = 0;
    // Units are fed in stream order, so the parameter sets are stored before the first slice that
    // needs them.
    for (const auto& u : units) {
        int type = (u[0] >> 1) & 0x3F;
        if (type == 32) {
            EXPECT_EQ(h.ParseHevcVps(u.data(), (int32_t)u.size()), 0);
        } else if (type == 33) {
            EXPECT_EQ(h.ParseHevcSps(u.data(), (int32_t)u.size()), 1);
        } else if (type == 34) {
            EXPECT_EQ(h.ParseHevcPps(u.data(), (int32_t)u.size()), 1);
        }
        // Slice data uses the types up to 21 here; parameter sets and SEI lie above and have no
        // slice header.
        if (type > 21)
            continue;
        ASSERT_EQ(h.ParseHevcSlice(u.data(), (int32_t)u.size()), 1) << "slice " << slices;
        slices++;
        EXPECT_EQ(h.m_stSlice.m_nFirst, 1);
        if (type == 19 || type == 20) {
            EXPECT_EQ(h.m_stSlice.m_nSliceType, 2);
            intra++;
        } else {
            pocs.push_back(h.m_stSlice.m_nPocLsb);
        }
    }
    EXPECT_EQ(slices, 12);
    EXPECT_EQ(intra, 1);
    // Slices come in decoding order, which B pictures make differ from display order. The numbers
    // 1 to 11 cannot wrap, since the field has at least four bits.
    std::sort(pocs.begin(), pocs.end());
    std::vector<int> want;
    for (int i = 1; i < 12; i++)
        want.push_back(i);
    EXPECT_EQ(pocs, want);   // every picture after the IDR, in display numbering

    // A parser that has seen no parameter sets must refuse each of the same slices.
    CAVDataHead empty;
    for (const auto& u : units) {
        if (((u[0] >> 1) & 0x3F) <= 21) {
            EXPECT_EQ(empty.ParseHevcSlice(u.data(), (int32_t)u.size()), -1);
        }
    }
}
