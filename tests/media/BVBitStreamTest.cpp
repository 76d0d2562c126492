/*
 * Pins down the bit reader and writer: bit order, emulation prevention, Exp-Golomb codes, and what
 * happens at the end of a buffer. Reading tests wrap their bytes in Reader, which ties the stream
 * to its own copy of the data. Writing tests go through BitStreamInit, BitStreamAttach with a
 * capacity, the Put calls and BitStreamFinish, which hands over the bytes, before BitStreamFree.
 * One test feeds the writer's output back into the reader.
 */
#include <gtest/gtest.h>

#include <vector>

#include "media/codec/BVBitStream.h"

namespace {

struct Reader
{
    BVBitStream bs;
    // The body runs after m_data is filled, so the stream sees the Reader's own copy even when the
    // argument is a temporary.
    explicit Reader(const std::vector<uint8_t>& v) : m_data(v) { BitStreamInit(&bs, m_data.data(), (int32_t)m_data.size(), true); }
    ~Reader() { BitStreamFree(&bs); }
    std::vector<uint8_t> m_data;
};

}  // namespace

TEST(BVBitStream, EmulationPreventionByteIsSkippedInsideNal)
{
    // Six bytes yield five: the 03 after 00 00 is followed by 01 and drops out.
    Reader r({0x67, 0x64, 0x00, 0x00, 0x03, 0x01});
    EXPECT_EQ(BitStreamReadBits(&r.bs, 8), 0x67u);
    EXPECT_EQ(BitStreamReadBits(&r.bs, 8), 0x64u);
    EXPECT_EQ(BitStreamReadBits(&r.bs, 8), 0x00u);
    EXPECT_EQ(BitStreamReadBits(&r.bs, 8), 0x00u);
    uint32_t next = 0;
    // The byte behind the skipped 03 is read bit by bit, so the single-bit path has to skip as
    // well.
    for (int i = 0; i < 8; i++)
        next = (next << 1) | BitStreamReadBit(&r.bs);
    EXPECT_EQ(next, 0x01u);
}

TEST(BVBitStream, StartBytesAndThreeAboveLimitAreReadAsTheyAre)
{
    Reader r({0x00, 0x00, 0x03, 0x01});
    EXPECT_EQ(BitStreamReadBits(&r.bs, 32), 0x00000301u);

    // 00 00 03 followed by 04 is not an emulation prevention byte.
    Reader r2({0x11, 0x00, 0x00, 0x03, 0x04});
    EXPECT_EQ(BitStreamReadBits(&r2.bs, 8), 0x11u);
    // With 0x11 consumed first, the zeros no longer open the buffer, so it is the 04 that keeps
    // the 03 in the data.
    EXPECT_EQ(BitStreamReadBits(&r2.bs, 32), 0x00000304u);

    // A trailing 03 without a following byte stays.
    Reader r3({0x11, 0x00, 0x00, 0x03});
    EXPECT_EQ(BitStreamReadBits(&r3.bs, 32), 0x11000003u);
}

TEST(BVBitStream, ExpGolombCodes)
{
    // 1 010 011 00100 -> bits 1010 0110 0100 (pad 0000)
    const std::vector<uint8_t> bits = {0xA6, 0x40};
    Reader ue(bits);
    EXPECT_EQ(BitStreamReadUe(&ue.bs), 0u);
    EXPECT_EQ(BitStreamReadUe(&ue.bs), 1u);
    EXPECT_EQ(BitStreamReadUe(&ue.bs), 2u);
    EXPECT_EQ(BitStreamReadUe(&ue.bs), 3u);
    // Signed codes reuse the unsigned numbers, odd ones positive and even ones negative: 1 gives
    // 1, 2 gives -1, 3 gives 2.
    Reader se(bits);
    EXPECT_EQ(BitStreamReadSe(&se.bs), 0);
    EXPECT_EQ(BitStreamReadSe(&se.bs), 1);
    EXPECT_EQ(BitStreamReadSe(&se.bs), -1);
    EXPECT_EQ(BitStreamReadSe(&se.bs), 2);
    // More than 31 leading zeros give 0; an all-zero stream never runs past its end.
    Reader zeros({0, 0, 0, 0, 0, 0});
    EXPECT_EQ(BitStreamReadUe(&zeros.bs), 0u);
    EXPECT_LE(BitStreamBitCount(&zeros.bs), 48);
}

TEST(BVBitStream, ReadLimitsAndPositions)
{
    Reader r({0xF0, 0x0F, 0xAA});
    // A width above 32 is refused with 0 and leaves the position alone, as the next check shows.
    EXPECT_EQ(BitStreamReadBits(&r.bs, 33), 0u);
    EXPECT_EQ(BitStreamBitCount(&r.bs), 0);
    EXPECT_EQ(BitStreamReadBits(&r.bs, 4), 0xFu);
    // Four bits in, no byte starts at the position, so there is no pointer to give and byte reads
    // are refused until the align.
    EXPECT_EQ(BitStreamCurPtr(&r.bs), nullptr);
    uint8_t out[2];
    EXPECT_EQ(BitStreamReadBytes(&r.bs, out, 1), -1);
    BitStreamAlign(&r.bs);
    EXPECT_EQ(BitStreamBytePos(&r.bs), 1);
    EXPECT_EQ(BitStreamBytesLeft(&r.bs), 2);
    ASSERT_NE(BitStreamCurPtr(&r.bs), nullptr);
    EXPECT_EQ(*BitStreamCurPtr(&r.bs), 0x0F);
    // Asking for three bytes with two left consumes nothing; the following read still gets both.
    EXPECT_EQ(BitStreamReadBytes(&r.bs, out, 3), -1);
    EXPECT_EQ(BitStreamReadBytes(&r.bs, out, 2), 0);
    EXPECT_EQ(out[1], 0xAA);
    EXPECT_EQ(BitStreamBytesLeft(&r.bs), 0);
    // Nothing left: reads give 0 and do not move.
    EXPECT_EQ(BitStreamReadBits(&r.bs, 1), 0u);
    EXPECT_EQ(BitStreamBitCount(&r.bs), 24);

    Reader s({1, 2, 3, 4});
    // One byte and four bits skip 12 bits, leaving the low half of the second byte, which is 2.
    BitStreamSkip(&s.bs, 1, 4);
    EXPECT_EQ(BitStreamReadBits(&s.bs, 4), 2u);
    // A skip past the end stops at the end.
    BitStreamSkip(&s.bs, 10, 0);
    EXPECT_EQ(BitStreamBytesLeft(&s.bs), 0);

    Reader big({0x80, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(BitStreamReadBits64(&big.bs, 64), 0x8000000000000001ull);
}

TEST(BVBitStream, BigEndianContainerReadsTouchOnlyTheirBytes)
{
    BVBitStream bs;
    BitStreamInit(&bs, nullptr, 0, true);
    // The 24-bit read starts at the second byte, and a further byte lies behind its three;
    // attaching that one too would make the size 4.
    const uint8_t five[] = {0x00, 0x00, 0x00, 0x03, 0x00};
    EXPECT_EQ(BitStreamReadBE(&bs, five, 32), 3u);
    // The 24-bit read must attach exactly three bytes.
    EXPECT_EQ(BitStreamReadBE(&bs, five + 1, 24), 3u);
    EXPECT_EQ(BitStreamSize(&bs), 3);
    const uint8_t be[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    EXPECT_EQ(BitStreamReadBE64(&bs, be, 64), 0x123456789ABCDEF0ull);
    // A width that is no whole number of bytes takes the top bits: 12 bits of 12 34 give 0x123.
    EXPECT_EQ(BitStreamReadBE(&bs, be, 12), 0x123u);
    // No emulation prevention in container integers.
    const uint8_t ep[] = {0x00, 0x00, 0x03, 0x01};
    EXPECT_EQ(BitStreamReadBE(&bs, ep, 32), 0x00000301u);
    EXPECT_EQ(BitStreamReadBE(&bs, be, 33), 0u);
    BitStreamFree(&bs);
}

TEST(BVBitStream, WriterAndFinish)
{
    struct Case
    {
        const char* name;
        void (*write)(BVBitStream*);
        bool escape;
        std::vector<uint8_t> expect;
    };
    // Unsigned 4 is coded as 00101 and padded to 0010 1000, or 0x28. Signed -1 is 011; with the
    // extra 1 bit it becomes 0111 0000, or 0x70. In the run of four zero bytes the count restarts
    // after the inserted 03, so one 03 is enough.
    const Case cases[] = {
        {"ue 4", [](BVBitStream* b) { BitStreamPutUe(b, 4); }, true, {0x28}},
        {"escaped 00 00 01", [](BVBitStream* b) { BitStreamPutBits(b, 0x000001, 24); }, true, {0, 0, 3, 1}},
        {"unescaped 00 00 01", [](BVBitStream* b) { BitStreamPutBits(b, 0x000001, 24); }, false, {0, 0, 1}},
        {"00 00 04 stays", [](BVBitStream* b) { BitStreamPutBits(b, 0x000004, 24); }, true, {0, 0, 4}},
        {"00 00 00 00", [](BVBitStream* b) { BitStreamPutBits(b, 0, 32); }, true, {0, 0, 3, 0, 0}},
        {"se -1 then bit", [](BVBitStream* b) { BitStreamPutSe(b, -1); BitStreamPutBit(b, 1); }, false, {0x70}},
        {"align then bytes",
         [](BVBitStream* b) {
             BitStreamPutBits(b, 1, 1);
             // One bit followed by the align fills the byte to 1000 0000, so the two bytes after
             // it start on a boundary.
             BitStreamPutAlign(b);
             const uint8_t d[] = {0xAB, 0xCD};
             BitStreamPutBytes(b, d, 2);
         },
         false, {0x80, 0xAB, 0xCD}},
        {"64 bits", [](BVBitStream* b) { BitStreamPutBits64(b, 0x0102030405060708ull, 64); }, false, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BVBitStream bs;
        BitStreamInit(&bs, nullptr, 0, false);
        ASSERT_EQ(BitStreamAttach(&bs, nullptr, 16, false), 0);
        EXPECT_EQ(bs.m_nMode, 0);
        c.write(&bs);
        uint8_t* out = nullptr;
        int32_t n = BitStreamFinish(&bs, &out, c.escape);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.expect);
        BitStreamFree(&bs);
    }
    // Round trip of Exp-Golomb values through the reader.
    BVBitStream w;
    BitStreamInit(&w, nullptr, 0, false);
    BitStreamAttach(&w, nullptr, 64, false);
    // The two extremes take 31 leading zeros and 63 bits each, the longest codes that fit the
    // reader's limit of 31 zeros.
    const int32_t vals[] = {0, 1, -1, 7, -100, 65535, 2147483647, -2147483647};
    for (int32_t v : vals)
        ASSERT_EQ(BitStreamPutSe(&w, v), 0) << v;
    uint8_t* out = nullptr;
    int32_t n = BitStreamFinish(&w, &out, false);
    BVBitStream r;
    // The reader works on the bytes that came from w, so w is freed only after the last read.
    BitStreamInit(&r, out, n, true);
    for (int32_t v : vals)
        EXPECT_EQ(BitStreamReadSe(&r), v);
    BitStreamFree(&r);
    BitStreamFree(&w);
}

TEST(BVBitStream, WriterRefusesOverflowAndNullOut)
{
    BVBitStream bs;
    BitStreamInit(&bs, nullptr, 0, false);
    // The capacity is one byte: eight bits fill it, and a further bit or byte is refused with -1.
    BitStreamAttach(&bs, nullptr, 1, false);
    EXPECT_EQ(BitStreamPutBits(&bs, 0xFF, 8), 0);
    EXPECT_EQ(BitStreamPutBit(&bs, 1), -1);
    EXPECT_EQ(BitStreamPutBytes(&bs, (const uint8_t*)"x", 1), -1);
    EXPECT_EQ(BitStreamFinish(&bs, nullptr, false), -1);
    BitStreamFree(&bs);
}
