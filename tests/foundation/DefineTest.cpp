/*
 * Pins the numeric values of the shared result codes, statuses, message ids and packet flags, so
 * that a changed constant is noticed here. It also calls the data sink interface through a bare
 * subclass and a partly overriding one to fix what its default methods answer.
 */
#include <gtest/gtest.h>

#include "foundation/BVDefine.h"

TEST(BVDefine, ResultCodesHaveTheirValuesAndTheTopBit)
{
    struct { BVResult code; uint32_t value; } table[] = {
        {BV_ERR_EOS, 0x80000001u},       {BV_ERR_AGAIN, 0x80000002u},    {BV_ERR_MOREDATA, 0x80000005u},
        {BV_ERR_NOTHANDLED, 0x80000007u}, {BV_ERR_ABORT, 0x80000008u},   {BV_ERR_RESEEK, 0x80000009u},
        {BV_ERR_FAILED, 0x80100001u},    {BV_ERR_OVERFLOW, 0x80100002u}, {BV_ERR_TYPE, 0x80100003u},
        {BV_ERR_BADARG, 0x80100004u},    {BV_ERR_STATE, 0x80100008u},    {BV_ERR_UNKNOWNID, 0x80100009u},
        {BV_ERR_FOREIGN, 0x8010000cu},   {BV_ERR_DATA, 0x8010000du},     {BV_ERR_FULL, 0x8010000eu},
        {BV_ERR_NETWORK, 0x81200000u},
    };
    EXPECT_EQ(BV_OK, 0);
    for (auto& row : table) {
        // The codes are signed, so they are cast to compare them with the unsigned hexadecimal
        // values in the table.
        EXPECT_EQ((uint32_t)row.code, row.value);
        // A set top bit makes each error negative, which lets a caller test a result with a plain
        // comparison against zero.
        EXPECT_LT(row.code, 0) << std::hex << row.value;
    }
}

TEST(BVDefine, StatusEventAndPacketValues)
{
    EXPECT_EQ(BV_STATUS_STOPPED, 1);
    EXPECT_EQ(BV_STATUS_OPENING, 2);
    EXPECT_EQ(BV_STATUS_PLAYING, 3);
    EXPECT_EQ(BV_STATUS_PAUSED, 4);
    EXPECT_EQ(BV_STATUS_CLOSING, 7);
    // Opening and paused count as active, stopped and closing do not.
    EXPECT_FALSE(BVStatusIsActive(BV_STATUS_STOPPED));
    EXPECT_TRUE(BVStatusIsActive(BV_STATUS_OPENING));
    EXPECT_TRUE(BVStatusIsActive(BV_STATUS_PAUSED));
    EXPECT_FALSE(BVStatusIsActive(BV_STATUS_CLOSING));

    EXPECT_EQ(BV_MSG_STATUS, 1u);
    EXPECT_EQ(BV_MSG_FORMAT, 17u);
    EXPECT_EQ(BV_MSG_OPENFAIL, 18u);
    EXPECT_EQ(BV_MSG_SEEKFAIL, 34u);
    EXPECT_EQ(BV_MSG_POSITION, 49u);
    EXPECT_EQ(BV_MSG_DURATION, 50u);
    EXPECT_EQ(BV_MSG_BUFFERED, 52u);
    EXPECT_EQ(BV_MSG_NETERROR, 65u);
    EXPECT_EQ(BV_MSG_COMPLETE, 66u);
    EXPECT_EQ(BV_MSG_RENDEREND, 0x15200002u);
    EXPECT_EQ(BV_MSG_FIRSTFRAME, 0x15200005u);
    EXPECT_EQ(BV_MSG_SNAPSHOT, 0x15200010u);
    EXPECT_EQ(BV_MSG_SUBTITLE, 0x15200020u);
    EXPECT_EQ(BV_MSG_LOGLINE, 0x50000011u);
    EXPECT_EQ(BV_MSG_NEWLINK, 0x50000020u);

    // Together the four flags fill exactly the low four bits.
    EXPECT_EQ(BV_PKT_KEY | BV_PKT_SEEK | BV_PKT_CONFIG | BV_PKT_END, 0x0Fu);
    EXPECT_EQ(BV_PKT_NEWURL, 0x600u);
    EXPECT_EQ(BV_STREAM_VIDEO, 1);
    EXPECT_EQ(BV_STREAM_AUDIO, 2);
    EXPECT_EQ(BV_STREAM_SUBTITLE, 3);
    EXPECT_EQ(BV_CODEC_FFMPEG, 256);
}

namespace {
struct PlainSink : IBVData {};
struct PacketSink : IBVData
{
    int32_t OnPacket(BVPacket*) override { return BV_ERR_AGAIN; }
    bool CanPush() override { return false; }
};
}  // namespace

TEST(BVDefine, SinkDefaultsAndOverrides)
{
    PlainSink s;
    // Calls go through the interface type, so the virtual dispatch is what gets tested. The
    // defaults answer 0 or true and accept null pointers.
    IBVData& d = s;
    EXPECT_EQ(d.OnData(nullptr), 0);
    EXPECT_EQ(d.OnPacket(nullptr), 0);
    EXPECT_EQ(d.ReleaseFrame(nullptr), 0);
    EXPECT_TRUE(d.Reserved3());
    EXPECT_TRUE(d.CanPush());
    EXPECT_TRUE(d.Reserved5());
    EXPECT_EQ(d.Reserved6(), 0);
    EXPECT_EQ(d.Reserved7(), 0);
    EXPECT_EQ(d.GetFrame(nullptr), 0);
    EXPECT_EQ(d.SetStop(true), 0);

    PacketSink p;
    IBVData& q = p;
    EXPECT_EQ(q.OnPacket(nullptr), BV_ERR_AGAIN);
    EXPECT_FALSE(q.CanPush());
    // Overriding two methods leaves the remaining defaults in force.
    EXPECT_EQ(q.OnData(nullptr), 0);
}
