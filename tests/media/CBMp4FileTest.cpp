/*
 * Exercises an MP4 demuxer at two levels. Whole files, generated by a helper or assembled box by
 * box, go through OpenHeader and then FeedData or a playing source, while single boxes and
 * hand-filled tables go straight into a track object. The helpers write big-endian boxes, split a
 * file into its top-level boxes and gather delivered samples, and the tests take their expected
 * byte positions from those box offsets. The later tests play through a loopback HTTP server that
 * serves a large trailing moov in ranges, and the last one checks that false sample counts are
 * refused at the open or at the feed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "foundation/CBaseFile.h"
#include "foundation/CDornJson.h"
#include "media/containers/CBMp4File.h"
#include "media/containers/CBMp4Trck.h"
#include "tests/media/CBMp4Bombs.h"
#include "tests/media/Mp4TestUtil.h"

using namespace mp4test;

namespace {

using Bytes = std::string;

// Appends the most significant byte first, the byte order of MP4 fields: 0x100 becomes 00 00 01
// 00.
void Be32(Bytes& b, uint32_t v)
{
    for (int i = 3; i >= 0; i--)
        b.push_back((char)(v >> (8 * i)));
}

// The size field counts its own 8-byte header, so a payload of "abcd" gives a size of 12. The type
// must have at least four characters, because exactly four are read from it.
Bytes Box(const char* type, const Bytes& payload)
{
    Bytes b;
    Be32(b, (uint32_t)(payload.size() + 8));
    b.append(type, 4);
    return b + payload;
}

// The version is the top byte and the flags are the low 24 bits: 0x01000F01 means version 1 with
// flags 0xF01.
Bytes FullBox(const char* type, uint32_t versionFlags, const Bytes& payload)
{
    Bytes p;
    Be32(p, versionFlags);
    return Box(type, p + payload);
}

// Top-level boxes of a file: type and (offset, size).
struct TopBox
{
    std::string type;
    size_t off, size;
};

// Steps from box to box by the 32-bit size alone. A size below 8 ends the walk, since a zero would
// otherwise repeat the same offset forever; the special sizes 0 and 1 therefore end it too. A last
// box may claim more than the file holds, as nothing compares its end with the file size.
std::vector<TopBox> TopBoxes(const Bytes& f)
{
    std::vector<TopBox> out;
    for (size_t o = 0; o + 8 <= f.size();) {
        size_t s = CBMp4Base::ReadU32((const uint8_t*)f.data() + o);
        if (s < 8)
            break;
        out.push_back({f.substr(o + 4, 4), o, s});
        o += s;
    }
    return out;
}

// Grows the (trailing) moov by a padding child: offsets stay valid.
Bytes PadTrailingMoov(const Bytes& f, size_t pad)
{
    auto boxes = TopBoxes(f);
    // The moov has to be the last box: chunk offsets are absolute file positions, and growing a
    // moov in front of the mdat would shift the media they point to.
    EXPECT_EQ(boxes.back().type, "moov");
    const TopBox& m = boxes.back();
    Bytes moov;
    // The extra 8 is the header of the added free box, which the parent's size must cover along
    // with its padding.
    Be32(moov, (uint32_t)(m.size + pad + 8));
    moov += "moov";
    moov += f.substr(m.off + 8, m.size - 8);
    moov += Box("free", Bytes(pad, '\0'));
    return f.substr(0, m.off) + moov;
}

// Gathers delivered samples by value. Its address is the user pointer given to SetCallback, so it
// must outlive the feeding.
struct Collect
{
    std::vector<BVMp4Sample> samples;
    static int Fn(void* u, BVMp4Sample* s)
    {
        static_cast<Collect*>(u)->samples.push_back(*s);
        return 0;
    }
};

// Offers the whole buffer in a single call. The position that OpenHeader reports is copied out
// only if the caller asks for it.
int OpenAll(CBMp4File& f, const Bytes& bytes, int64_t* pOut = nullptr)
{
    int64_t out = 0;
    int rc = f.OpenHeader((const uint8_t*)bytes.data(), (int32_t)bytes.size(), &out);
    if (pOut)
        *pOut = out;
    return rc;
}

}  // namespace

TEST(CBMp4File, HeaderResults)
{
    std::string fast = testkit::ReadFile(H264Aac("mp4_faststart.mp4", "-movflags +faststart"));
    std::string end = testkit::ReadFile(H264Aac("mp4_moovend.mp4", ""));
    ASSERT_FALSE(fast.empty());
    {
        CBMp4File f;
        EXPECT_EQ(f.OpenHeader(nullptr, 0, nullptr), BV_MP4_FAILED);
        // A valid file behind a 12-byte free box: the first box must be the ftyp, even though a
        // good one follows.
        Bytes notFtyp = Box("free", "abcd") + fast;
        EXPECT_EQ(OpenAll(f, notFtyp), BV_MP4_BADDATA);
    }
    {
        // Moov first, given in two halves: more data, then complete.
        CBMp4File f;
        auto boxes = TopBoxes(fast);
        ASSERT_EQ(boxes[1].type, "moov");
        // Half of the moov is cut off, so its announced size is already known while its end is
        // still to come.
        size_t half = boxes[1].off + boxes[1].size / 2;
        int64_t out = 0;
        EXPECT_EQ(f.OpenHeader((const uint8_t*)fast.data(), (int32_t)half, &out), BV_MP4_MOREDATA);
        // While data is missing, the output is the negative number of bytes still needed. With a
        // moov at 32 of size 1000, half is 532 and the result is 532 - 1032 = -500.
        EXPECT_EQ(out, (int64_t)half - (int64_t)(boxes[1].off + boxes[1].size));
        // The second piece starts right where the first one ended. The file must hold at least
        // half + 100000 bytes for this read to stay inside it.
        EXPECT_EQ(f.OpenHeader((const uint8_t*)fast.data() + half, 100000, &out), 0);
        EXPECT_EQ(f.OpenHeader((const uint8_t*)fast.data(), 100, &out), BV_MP4_FAILED);   // already complete
        EXPECT_GT(f.GetSamples().size(), 700u);
    }
    {
        // ftyp, mdat, moov: -6 with the position after the mdat; there the
        // moov parses and the buffer is emptied (the mdat lies before it).
        CBMp4File f;
        f.SetUrl("http://127.0.0.1/x.mp4");
        int64_t out = 0;
        EXPECT_EQ(f.OpenHeader((const uint8_t*)end.data(), 65536, &out), BV_MP4_NOTFOUND);
        auto boxes = TopBoxes(end);
        TopBox mdat = *std::find_if(boxes.begin(), boxes.end(), [](const TopBox& b) { return b.type == "mdat"; });
        EXPECT_EQ(out, (int64_t)(mdat.off + mdat.size));
        // The next buffer starts at this file position and not at 0, so the position is set before
        // the parse goes on.
        f.SetReadPos(out);
        EXPECT_EQ(f.OpenHeader((const uint8_t*)end.data() + out, (int32_t)(end.size() - out), &out), 0);
        // The first sample starts right behind the 8-byte header of the mdat.
        EXPECT_EQ(f.GetBytePos(0), (int64_t)mdat.off + 8);
    }
}

TEST(CBMp4File, TruncationAtEveryCutNeverReadsBeyond)
{
    std::string fast = testkit::ReadFile(H264Aac("mp4_faststart.mp4", "-movflags +faststart"));
    auto boxes = TopBoxes(fast);
    size_t headerEnd = boxes[1].off + boxes[1].size;
    // Every cut inside ftyp+moov; the copy is exactly the cut so ASan sees any over-read.
    for (size_t cut = 1; cut < headerEnd; cut++) {
        CBMp4File f;
        std::vector<uint8_t> part(fast.begin(), fast.begin() + cut);
        int64_t out = 0;
        // Even one byte, less than a box header, must ask for more and not fail; the last cut
        // lacks a single byte of the moov.
        EXPECT_EQ(f.OpenHeader(part.data(), (int32_t)part.size(), &out), BV_MP4_MOREDATA) << cut;
    }
    // A moov whose size is cut short inside: its children past the end are dropped, no crash.
    for (size_t cut = boxes[1].off + 16; cut < headerEnd; cut += 7) {
        // Starting 16 bytes in leaves the moov header and the first child's header whole. The step
        // of 7 shares no factor with 4, so the cuts fall on every alignment within the 32-bit
        // fields.
        Bytes damaged = fast.substr(0, cut);
        uint32_t size = (uint32_t)(cut - boxes[1].off);
        // Writes the shortened length into the moov's own size field. Without this the open would
        // just wait for more data and the cut children would not be parsed.
        for (int i = 0; i < 4; i++)
            damaged[boxes[1].off + i] = (char)(size >> (8 * (3 - i)));
        CBMp4File f;
        std::vector<uint8_t> part(damaged.begin(), damaged.end());
        OpenAll(f, Bytes(part.begin(), part.end()));
    }
}

TEST(CBMp4File, HugeAndLyingBoxes)
{
    Bytes ftyp = Box("ftyp", "isom\0\0\0\0isom");
    {
        // A 2^40 byte box ahead of the moov: no allocation, the search waits or fails.
        Bytes big;
        // A 32-bit size of 1 means that a 64-bit size follows the type. Its high word 0x100 and
        // low word 0 give 0x100 * 2^32 = 2^40.
        Be32(big, 1);
        big += "free";
        Be32(big, 0x100);
        Be32(big, 0);
        CBMp4File f;
        int rc = OpenAll(f, ftyp + big + Bytes(64, '\0'));
        EXPECT_TRUE(rc == BV_MP4_MOREDATA || rc == BV_MP4_FAILED) << rc;
    }
    {
        // A moov announced as 2^40 bytes is refused at once.
        Bytes moov;
        Be32(moov, 1);
        moov += "moov";
        Be32(moov, 0x100);
        Be32(moov, 0);
        CBMp4File f;
        EXPECT_EQ(OpenAll(f, ftyp + moov + Bytes(64, '\0')), BV_MP4_FAILED);
    }
    // Sample tables whose counts run past their box, stsc naming chunks past stco.
    auto track = [](const Bytes& stbl) {
        // Track id 1 follows 8 bytes of times. The explicit length of 4 is needed because a string
        // built from the bare literal would end at its first zero byte.
        Bytes tkhd = FullBox("tkhd", 0, Bytes(8, '\0') + Bytes("\0\0\0\1", 4) + Bytes(80 - 12, '\0'));
        Bytes hdlr = FullBox("hdlr", 0, Bytes(4, '\0') + "soun" + Bytes(12, '\0') + Bytes(1, '\0'));
        // The timescale bytes 0xAC44 are 44100.
        Bytes mdhd = FullBox("mdhd", 0, Bytes(8, '\0') + Bytes("\0\0\xac\x44", 4) + Bytes(8, '\0'));
        return Box("trak", tkhd + Box("mdia", mdhd + hdlr + Box("minf", Box("stbl", stbl))));
    };
    // Builds a table that announces `count` entries but holds only `given`, with every entry word
    // set to 1. An stsz gets a leading zero first, its constant-size field, which says that one
    // size per sample follows.
    auto table = [](const char* type, uint32_t count, int entryWords, int given) {
        Bytes p;
        if (std::string(type) == "stsz")
            Be32(p, 0);
        Be32(p, count);
        for (int i = 0; i < given * entryWords; i++)
            Be32(p, 1);
        return FullBox(type, 0, p);
    };
    struct Case
    {
        const char* name;
        Bytes stbl;
        // Samples that must end up with a file offset, not the length of the sample list.
        size_t samples;
    };
    Bytes stsc3;
    Be32(stsc3, 1);
    Be32(stsc3, 5);   // first chunk 5 of a 2-chunk table
    Be32(stsc3, 1);
    Be32(stsc3, 1);
    // 0x40000000 sizes of 4 bytes and 0x20000000 stts pairs of 8 bytes both come to exactly 2^32,
    // so a byte total kept in 32 bits would wrap to 0 and pass a length check. A bad stts costs
    // only timing, so its three samples keep their offsets; without an stsc each of the three
    // chunks holds one sample.
    const Case cases[] = {
        {"stsz past box", table("stsz", 0x40000000, 1, 3) + table("stco", 3, 1, 3), 0},
        {"stco past box", table("stsz", 3, 1, 3) + table("stco", 0x7FFFFFFF, 1, 3), 0},
        {"stts past box", table("stsz", 3, 1, 3) + table("stco", 3, 1, 3) + table("stts", 0x20000000, 2, 1), 3},
        {"stsc past stco", table("stsz", 3, 1, 3) + table("stco", 2, 1, 2) + FullBox("stsc", 0, stsc3), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes mvhd = FullBox("mvhd", 0, Bytes(8, '\0') + Bytes("\0\0\x03\xe8", 4) + Bytes(96 - 12, '\0'));
        Bytes file = ftyp + Box("moov", mvhd + track(c.stbl));
        CBMp4File f;
        Collect col;
        f.SetCallback(&col, Collect::Fn);
        // A table that cannot be used does not fail the open; it only leaves samples without a
        // position.
        ASSERT_EQ(OpenAll(f, file), 0);
        // A negative offset marks a sample that could not be placed, so such entries may be in the
        // list but are not counted.
        size_t usable = 0;
        for (const auto& s : f.GetSamples())
            usable += s.m_llOffset >= 0;
        EXPECT_EQ(usable, c.samples);
    }
}

TEST(CBMp4File, TrunOffsetsAndFlags)
{
    CBMp4File file;
    // Makes fragment times count from the first tfdt: the 2000 below becomes zero, so the first
    // sample shows 40 and not 2040.
    file.m_bRelativeFragTime = true;
    CBMp4Trck t(&file);
    t.m_nTrackId = 1;
    t.m_nType = 1;
    t.m_nTimescale = 1000;
    file.m_llMoofPos = 5000;
    // Parses one box as if it stood alone at offset 0. The calls must keep the order of a
    // fragment, with tfhd choosing the track and tfdt its start time before trun adds samples.
    auto parse = [&t](const Bytes& box) {
        BVMp4Box b;
        ASSERT_EQ(t.ReadBoxHeader(&b, (const uint8_t*)box.data(), (int64_t)box.size(), 0), 0);
        t.ParseBox(&b);
    };
    Bytes tfhd;
    Be32(tfhd, 1);
    parse(FullBox("tfhd", 0, tfhd));
    Bytes tfdt;
    Be32(tfdt, 2000);
    parse(FullBox("tfdt", 0, tfdt));
    // Version 1 trun: duration, size, flags, signed composition offset.
    Bytes run;
    Be32(run, 3);
    Be32(run, 100);   // data offset
    const int32_t cto[3] = {40, -40, 0};
    // 0x02000000 says that the sample depends on no other, which makes it a key frame. The bit
    // 0x00010000 marks a non-sync sample, and 0x01010000 adds that it depends on others.
    const uint32_t flags[3] = {0x02000000, 0x01010000, 0x00010000};
    for (int i = 0; i < 3; i++) {
        Be32(run, 40);
        Be32(run, 10 + i);
        Be32(run, flags[i]);
        Be32(run, (uint32_t)cto[i]);
    }
    // Flag 0x001 announces the data offset; 0x100, 0x200, 0x400 and 0x800 announce duration, size,
    // flags and composition offset for each sample. Version 1 makes the composition offset signed.
    parse(FullBox("trun", 0x01000F01, run));
    ASSERT_EQ(t.m_vecSamples.size(), 3u);
    // The data offset counts from the moof: 5000 + 100 = 5100. Each later sample adds the size
    // before it, so 5100 + 10 = 5110 and 5110 + 11 = 5121.
    EXPECT_EQ(t.m_vecSamples[0].m_llOffset, 5100);
    EXPECT_EQ(t.m_vecSamples[1].m_llOffset, 5110);
    EXPECT_EQ(t.m_vecSamples[2].m_llOffset, 5121);
    EXPECT_EQ(t.m_vecSamples[0].m_llTime, 40);    // first fragment time is the zero point
    EXPECT_EQ(t.m_vecSamples[1].m_llTime, 0);     // 40 - 40: the negative offset is honoured
    EXPECT_EQ(t.m_vecSamples[2].m_llTime, 80);
    EXPECT_EQ(t.m_vecSamples[0].m_nKey, 1);
    EXPECT_EQ(t.m_vecSamples[1].m_nKey, 0);
    EXPECT_EQ(t.m_vecSamples[2].m_nKey, 0);
    // A tfhd for another track is refused.
    Bytes other;
    Be32(other, 2);
    BVMp4Box b;
    Bytes box = FullBox("tfhd", 0, other);
    t.ReadBoxHeader(&b, (const uint8_t*)box.data(), (int64_t)box.size(), 0);
    EXPECT_EQ(t.ParseBox(&b), BV_MP4_BADDATA);
    // A count past the box reads nothing.
    Bytes lying;
    Be32(lying, 0x10000000);
    parse(FullBox("tfhd", 0, tfhd));
    // Flags 0x300 promise 8 bytes per sample, so 0x10000000 samples would need 2^31 bytes where
    // the box ends right after the count. The three samples of the earlier run must be gone as
    // well.
    parse(FullBox("trun", 0x00000300, lying));
    EXPECT_TRUE(t.m_vecSamples.empty());
}

TEST(CBMp4File, SampleTablesToSamples)
{
    CBMp4File file;
    CBMp4Trck t(&file);
    t.m_nType = 2;
    t.m_nTrackId = 1;
    t.m_nTimescale = 44100;
    t.m_vecStsz = {10, 10, 10, 10, 10, 10};
    t.m_vecStco = {1000, 2000, 3000, 4000};
    // Entries are first chunk, samples per chunk and description index, with chunks counted from
    // 1. Chunks 1 and 2 hold two samples each, chunks 3 and 4 one each: 2 + 2 + 1 + 1 = 6, at
    // 1000, 1010, 2000, 2010, 3000 and 4000.
    t.m_vecStsc = {{1, 2, 1}, {3, 1, 1}};
    t.m_vecStts = {{6, 1024}};
    // The edit starts 1024 ticks in, exactly one sample duration, or about 23 ms at 44100 ticks
    // per second.
    t.m_nEditMediaTime = 1024;
    ASSERT_EQ(t.BuildSamples(), 0);
    // The first sample lands below zero and is dropped; the rest move 23 ms earlier.
    ASSERT_EQ(t.m_vecSamples.size(), 5u);
    const int64_t offsets[5] = {1010, 2000, 2010, 3000, 4000};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(t.m_vecSamples[i].m_llOffset, offsets[i]);
        // Ticks are summed before the conversion to milliseconds, so rounding does not add up:
        // sample 2 is 2048 * 1000 / 44100 = 46.
        EXPECT_EQ(t.m_vecSamples[i].m_llTime, (int64_t)(i * 1024) * 1000 / 44100);
        // No sync table was filled, so every sample counts as a key sample.
        EXPECT_EQ(t.m_vecSamples[i].m_nKey, 1);
    }
    EXPECT_TRUE(t.m_vecStsz.empty());   // tables emptied

    CBMp4Trck v(&file);
    v.m_nType = 1;
    v.m_nTimescale = 1000;
    v.m_vecStsz = {5, 5, 5};
    v.m_vecStco = {0, 5, 10};
    v.m_vecStts = {{3, 40}};
    // Decode times are 0, 40 and 80; adding 80, 0 and 40 gives 80, 40 and 120. The list stays in
    // decode order, so its times may go backwards.
    v.m_vecCtts = {{1, 80}, {1, 0}, {1, 40}};
    // Sync sample numbers count from 1, so the 1 marks index 0.
    v.m_vecStss = {1, 99};   // beyond the count: ignored
    ASSERT_EQ(v.BuildSamples(), 0);
    EXPECT_EQ(v.m_vecSamples[0].m_llTime, 80);
    EXPECT_EQ(v.m_vecSamples[1].m_llTime, 40);
    EXPECT_EQ(v.m_vecSamples[2].m_llTime, 120);
    EXPECT_EQ(v.m_vecSamples[0].m_nKey, 1);
    EXPECT_EQ(v.m_vecSamples[1].m_nKey, 0);
    CBMp4Trck none(&file);
    EXPECT_EQ(none.BuildSamples(), BV_MP4_NOTFOUND);
}

TEST(CBMp4File, StartCodesRotationAndDescriptors)
{
    CBMp4File file;
    CBMp4Trck t(&file);
    // avcC with one SPS and one PPS, length sizes 4 and 3.
    for (int lenMinus1 : {3, 2}) {
        // The low two bits of the fifth byte hold the length size minus one, and 0xE1 announces
        // one SPS. Then come a 3-byte SPS, a count of one PPS, and a 2-byte PPS, each behind a
        // 16-bit length.
        Bytes avcc = {1, 0x64, 0, 0x1F, (char)(0xFC | lenMinus1), (char)0xE1, 0, 3, 0x67, 0x11, 0x22, 1, 0, 2, 0x68, 0x33};
        BVMp4Box b;
        Bytes box = Box("avcC", avcc);
        t.ReadBoxHeader(&b, (const uint8_t*)box.data(), (int64_t)box.size(), 0);
        t.ParseBox(&b);
        // Each start code is as long as the length field it stands for, so samples can be
        // converted in place: 4 + 3 + 4 + 2 = 13 bytes, or 3 + 3 + 3 + 2 = 11.
        Bytes want = lenMinus1 == 3 ? Bytes("\0\0\0\1\x67\x11\x22\0\0\0\1\x68\x33", 13) : Bytes("\0\0\1\x67\x11\x22\0\0\1\x68\x33", 11);
        EXPECT_EQ(Bytes(t.m_vecStartCodes.begin(), t.m_vecStartCodes.end()), want);
        EXPECT_EQ(t.m_nEntryCode, Mp4Code("avc1"));
    }
    // A unit length past the record stops the start-code form there.
    Bytes bad = {1, 0x64, 0, 0x1F, (char)0xFF, (char)0xE1, 0, 50, 0x67};
    BVMp4Box b;
    Bytes box = Box("avcC", bad);
    t.ReadBoxHeader(&b, (const uint8_t*)box.data(), (int64_t)box.size(), 0);
    t.ParseBox(&b);
    // The same track object still held the start codes of the good records, so being empty also
    // shows that a new avcC replaces the old result.
    EXPECT_TRUE(t.m_vecStartCodes.empty());

    struct Rot
    {
        int32_t a, b, c, d;
        int expect;
    };
    // The values are 16.16 fixed point, where 0x10000 is 1.0, and fill places 0, 1, 3 and 4 of the
    // 3x3 matrix. A matrix of (0, 1, -1, 0) is a turn by 90 degrees.
    for (const Rot& r : {Rot{0x10000, 0, 0, 0x10000, 0}, Rot{0, 0x10000, -0x10000, 0, 90},
                         Rot{-0x10000, 0, 0, -0x10000, 180}, Rot{0, -0x10000, 0x10000, 0, 270}}) {
        int32_t m[9] = {r.a, r.b, 0, r.c, r.d, 0, 0, 0, 0x40000000};
        memcpy(t.m_anMatrix, m, sizeof(m));
        EXPECT_EQ(t.ComputeRotation(), r.expect);
    }

    // esds with object type 0x6B: MP3.
    CBMp4Trck a(&file);
    a.m_nType = 2;
    // Object type, stream type, a 3-byte buffer size and two 4-byte bit rates: 1 + 1 + 3 + 4 + 4 =
    // 13 bytes.
    Bytes dcd = {0x6B, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // An id and a flags byte, then the nested descriptor with tag 4 and its length. The outer
    // descriptor, with tag 3, is built around this below.
    Bytes es = Bytes("\0\1\0", 3) + Bytes(1, 4) + Bytes(1, (char)dcd.size()) + dcd;
    Bytes esds = Bytes(4, '\0') + Bytes(1, 3) + Bytes(1, (char)es.size()) + es;
    EXPECT_EQ(a.ParseEsds((const uint8_t*)esds.data(), (int64_t)esds.size()), 0);
    EXPECT_EQ(a.m_nEntryCode, Mp4Code("mp3a"));
    int used = 0;
    // Each length byte carries 7 bits, and its top bit says that another byte follows. Here the
    // length does not end within the three bytes given.
    const uint8_t longLen[] = {0x80, 0x80, 0x80};
    a.ReadDescrLength(longLen, 3, &used);
    EXPECT_EQ(used, 3);   // never past the given bytes
    EXPECT_EQ(a.ParseSlConfig(1, 1), 0);
    EXPECT_EQ(a.ParseSlConfig(0, 1), BV_MP4_BADDATA);
}

TEST(CBMp4File, SavedIndexReloadsAndPlays)
{
    std::string f = H264Aac("mp4_faststart.mp4", "-movflags +faststart");
    std::string bytes = testkit::ReadFile(f);
    testkit::TempDir dir;
    std::string idx = dir.File("index.bin");
    Sink first;
    {
        // The inner block destroys the source and the output file before the index is opened again
        // for reading.
        CSourceMp4 src(nullptr, &first);
        ASSERT_EQ(Play(src, bytes), BV_OK);
        CBaseFile out(idx.c_str(), false, 0);
        ASSERT_EQ(src.SaveIndex(&out), BV_OK);
    }
    Sink again;
    CSourceMp4 src(nullptr, &again);
    CBaseFile in(idx.c_str(), true, 0);
    ASSERT_EQ(src.LoadIndex(&in), BV_OK);
    EXPECT_EQ(src.LoadIndex(&in), BV_ERR_STATE);
    // Both streams are announced from the index alone, before any media byte has been fed.
    ASSERT_EQ(again.configs.size(), 2u);
    EXPECT_EQ(src.GetVideoInfo()->m_nCodec, BV_CODEC_H264);
    EXPECT_GT(src.GetVideoInfo()->m_nConfigLen, 6);
    EXPECT_EQ(src.GetDuration(), 10000);
    int64_t pos = src.GetBytePos(0);
    // Playback starts at the first media byte and skips the header, so the source must learn the
    // file position before it is fed.
    src.SetReadPos(pos);
    FeedFrom(src, bytes, pos);
    EXPECT_EQ(again.pkts[BV_STREAM_VIDEO], first.pkts[BV_STREAM_VIDEO]);
    EXPECT_EQ(again.pkts[BV_STREAM_AUDIO], first.pkts[BV_STREAM_AUDIO]);
    // A cut index is refused whole.
    std::string saved = testkit::ReadFile(idx);
    CBMp4File cut;
    // Five missing bytes at the end fail the whole load, and no track that was read before the cut
    // may remain.
    EXPECT_EQ(cut.LoadIndexBytes((const uint8_t*)saved.data(), (int64_t)saved.size() - 5), -1);
    EXPECT_TRUE(cut.GetTracks().empty());
}

TEST(CBMp4File, LargeTrailingMoovFetchedInRanges)
{
    std::string base = testkit::ReadFile(H264Aac("mp4_moovend.mp4", ""));
    struct Case
    {
        size_t pad;
        int ranges;
    };
    // The padding sets the moov size, which in turn decides the number of ranges: about 6 MiB
    // gives two and about 20 MiB gives three.
    for (const Case& c : {Case{6 << 20, 2}, Case{20 << 20, 3}}) {
        SCOPED_TRACE(c.ranges);
        std::string big = PadTrailingMoov(base, c.pad);
        testkit::LoopbackServer srv;
        // Atomic because the handler runs on the server's threads while the test reads the count
        // here.
        std::atomic<int> rangeRequests{0};
        srv.Http().Get("/big.mp4", [&](const httplib::Request& req, httplib::Response& res) {
            if (req.has_header("Range"))
                rangeRequests++;
            // The handler returns the whole file each time; httplib cuts the answer down to the
            // requested range.
            res.set_content(big, "video/mp4");
        });
        ASSERT_TRUE(srv.Start());
        Sink sink;
        CSourceMp4 src(nullptr, &sink);
        src.SetUrl(srv.Url("/big.mp4").c_str(), 0);
        ASSERT_EQ(Play(src, big), BV_OK);
        auto boxes = TopBoxes(big);
        int64_t S = (int64_t)boxes.back().size;
        EXPECT_EQ(src.GetDemuxer()->GetRangeCount(), c.ranges);
        // The first part is half of an even share: a quarter of the moov with two ranges, a sixth
        // with three.
        EXPECT_EQ(src.GetDemuxer()->GetFirstPartSize(), S / (2 * c.ranges));
        EXPECT_EQ(rangeRequests.load(), c.ranges);
        // The expected packets come from the unpadded file, since padding behind the mdat changes
        // neither samples nor offsets.
        auto probe = ProbePackets(testkit::BinaryDir() + "/fixtures/mp4_moovend.mp4");
        EXPECT_EQ(sink.pkts[BV_STREAM_VIDEO], probe[0]);
        EXPECT_EQ(sink.pkts[BV_STREAM_AUDIO], probe[1]);
        // Ends the handler while the counter it refers to still exists.
        srv.Stop();
    }
}

TEST(CBMp4File, FailingRangesEndTheOpen)
{
    std::string big = PadTrailingMoov(testkit::ReadFile(H264Aac("mp4_moovend.mp4", "")), 6 << 20);
    testkit::LoopbackServer srv;
    std::atomic<int> tries{0};
    srv.Http().Get("/big.mp4", [&](const httplib::Request& req, httplib::Response& res) {
        // Only range requests fail; a plain request would still get the file.
        if (req.has_header("Range")) {
            tries++;
            res.status = 500;
            return;
        }
        res.set_content(big, "video/mp4");
    });
    ASSERT_TRUE(srv.Start());
    Sink sink;
    CSourceMp4 src(nullptr, &sink);
    src.SetUrl(srv.Url("/big.mp4").c_str(), 0);
    EXPECT_EQ(Play(src, big), BV_ERR_FAILED);
    EXPECT_EQ(tries.load(), 2 * 3);   // each range three times
    EXPECT_TRUE(sink.configs.empty());
    srv.Stop();
}

TEST(CBMp4File, DumpBoxListsTheMoovTree)
{
    std::string fast = testkit::ReadFile(H264Aac("mp4_faststart.mp4", "-movflags +faststart"));
    CBMp4File f;
    ASSERT_EQ(OpenAll(f, fast), 0);
    ASSERT_NE(f.GetMoov(), nullptr);
    CDornJson doc;
    ASSERT_NE(doc.GetRoot(), nullptr);
    ASSERT_EQ(f.DumpBox(f.GetMoov(), &doc, doc.GetRoot()), 0);
    CJsonNode* moov = doc.GetRoot()->FindNode("moov");
    ASSERT_NE(moov, nullptr);
    ASSERT_NE(moov->FindItem("size"), nullptr);
    auto boxes = TopBoxes(fast);
    EXPECT_EQ(moov->FindItem("size")->GetValue(), std::to_string(boxes[1].size));
    EXPECT_EQ(moov->FindItem("pos")->GetValue(), std::to_string(boxes[1].off));
    EXPECT_NE(moov->FindNode("trak"), nullptr);
    // The stsz lies several levels below the moov, so finding it shows that the dump goes down the
    // whole tree.
    EXPECT_NE(doc.GetRoot()->FindNode("stsz", nullptr, true), nullptr);
}

// Sample tables that claim more samples than the file holds are refused
// before anything is allocated; the same layouts with their real counts play.
TEST(CBMp4File, SampleCountBombsAreRefused)
{
    for (const auto& c : mp4bomb::Cases()) {
        SCOPED_TRACE(c.name);
        for (bool sized : {true, false}) {
            SCOPED_TRACE(sized ? "file size known" : "file size unknown");
            CBMp4File ok;
            Collect col;
            ok.SetCallback(&col, Collect::Fn);
            if (sized)
                ok.SetFileSize((int64_t)c.healthy.size());
            ASSERT_EQ(OpenAll(ok, c.healthy), 0);
            ok.FeedData(0, (const uint8_t*)c.healthy.data(), (int32_t)c.healthy.size());
            EXPECT_FALSE(ok.IsDamaged());
            // 25 is the smallest real count among the healthy files; the others hold 50 or 250
            // samples.
            EXPECT_GE(col.samples.size(), 25u);

            CBMp4File bad;
            Collect none;
            bad.SetCallback(&none, Collect::Fn);
            if (sized)
                bad.SetFileSize((int64_t)c.bomb.size());
            int rc = OpenAll(bad, c.bomb);
            // 250 one-byte samples claiming ten thousand pass the duration ceiling:
            // only the file's size shows that they cannot be there.
            if (!sized && c.sizeOnly) {
                // 250 * 40 = 10000 ms against 251 * 40 = 10040 claimed samples is about one per
                // millisecond. Those samples need 10040 bytes, far more than the file has, but
                // without its size the open succeeds and the checks for a refusal do not apply.
                EXPECT_EQ(rc, 0);
                continue;
            }
            EXPECT_EQ(rc, BV_MP4_DAMAGED);
            EXPECT_TRUE(bad.IsDamaged());
            EXPECT_TRUE(bad.GetSamples().empty());
            EXPECT_TRUE(none.samples.empty());
            for (const CBMp4Trck* t : bad.GetTracks())
                EXPECT_TRUE(t->m_vecSamples.empty());
            // A refused file stays refused.
            EXPECT_EQ(OpenAll(bad, c.bomb), BV_MP4_DAMAGED);
            // These 64 bytes end before any media, so the refusal comes from the remembered state
            // and not from the data.
            EXPECT_EQ(bad.FeedData(0, (const uint8_t*)c.bomb.data(), 64), BV_MP4_DAMAGED);
        }
        if (!c.fragmented)
            continue;
        // A fragment that arrives after the open is refused when it is fed.
        CBMp4File late;
        Collect none;
        late.SetCallback(&none, Collect::Fn);
        // Cuts right before the first moof, so the open sees just the healthy, empty moov and
        // succeeds. No file size is set here, so the refusal during the feed works without one.
        size_t head = mp4bomb::HeaderEnd(c.bomb);
        ASSERT_EQ(late.OpenHeader((const uint8_t*)c.bomb.data(), (int32_t)head, nullptr), 0);
        EXPECT_EQ(late.FeedData((int64_t)head, (const uint8_t*)c.bomb.data() + head, (int32_t)(c.bomb.size() - head)),
                  BV_MP4_DAMAGED);
        EXPECT_TRUE(none.samples.empty());
        for (const CBMp4Trck* t : late.GetTracks())
            EXPECT_TRUE(t->m_vecSamples.empty());
    }
}
