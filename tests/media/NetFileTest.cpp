/*
 * Drives CHttpFile and CSmbaFile through open, length, seek, read and failing opens against
 * servers on the loopback, and compares what they answer with the bytes those servers hold. Both
 * halves run tables of SeekCase steps and collect data through ReadN, which joins short reads. The
 * HTTP tests each start a RangeServer of their own. The SMB tests share one smbd, whose two files
 * are written before it starts.
 */
#include "media/net/CHttpFile.h"
#include "media/net/CSmbaFile.h"

#include "tests/media/DownTestKit.h"
#include "tests/media/RangeServer.h"
#include "tests/media/SambaServer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace mediatest;

namespace {

constexpr int64_t kMiB = 0x100000;

// One step of a seek table. The steps run in order on one open file, so a relative step depends on
// where the read before it ended.
struct SeekCase
{
    int64_t nOffset;
    // 0 counts from the start, 1 from the current position, 2 from the end.
    int nWhence;
    int64_t nTarget;  // expected; -2: length + offset
    // Bytes expected after the seek; the HTTP loop turns 0 into a read of 10 bytes that must give
    // nothing.
    int nRead;
};

// Reads n bytes (several reads when the file answers less).
std::string ReadN(CBaseFile& f, int n)
{
    std::string s(size_t(n), '\0');
    int nGot = 0;
    while (nGot < n) {
        int r = f.Read(&s[size_t(nGot)], n - nGot);
        // End of file (0) and errors (negative) both end the loop, so a failed read shows up as a
        // short string and not as a hang.
        if (r <= 0)
            break;
        nGot += r;
    }
    s.resize(size_t(nGot));
    return s;
}

}  // namespace

TEST(HttpFile, AnErrorUrlOpensEmpty)
{
    RangeServer srv("x");
    srv.fnFault = [](const std::string&, int64_t, int) { return RangeFault{404, -1, 0}; };
    ASSERT_TRUE(srv.Start());
    CHttpFile f(nullptr);
    // Open answers 0 even for a 404; the error shows only in the zero length and the empty reads.
    EXPECT_EQ(f.Open(srv.Url().c_str(), true), 0);
    EXPECT_EQ(f.GetLength(), 0);
    char c[16];
    EXPECT_EQ(f.Read(c, sizeof(c)), 0);
    EXPECT_EQ(f.Write("x", 1), 0);
    EXPECT_EQ(f.ReadBuff(10, 0), nullptr);
}

TEST(HttpFile, ReadsAcrossBlocksAndRandomSeeks)
{
    // 40 MiB is more than the 32 MiB the producer can fill, so it cannot finish the body before
    // the seeks begin.
    std::string strData = RandomData(40 * kMiB, 11);
    RangeServer srv(strData);
    ASSERT_TRUE(srv.Start());
    CHttpFile f(nullptr);
    ASSERT_EQ(f.Open(srv.Url().c_str(), true), 0);
    EXPECT_EQ(f.GetLength(), int64_t(strData.size()));
    // 1.5 MiB, then 1 MiB straddling the first 2 MiB block boundary.
    EXPECT_EQ(ReadN(f, int(kMiB + kMiB / 2)), strData.substr(0, size_t(kMiB + kMiB / 2)));
    EXPECT_EQ(ReadN(f, int(kMiB)), strData.substr(size_t(kMiB + kMiB / 2), size_t(kMiB)));
    EXPECT_EQ(f.GetPos(), int64_t(kMiB / 2 * 5));

    // The producer has filled its 32 MiB by now and waits for room: seeks end that transfer.
    const SeekCase cases[] = {
        {30 * kMiB + 5, 0, 30 * kMiB + 5, 70000},
        {3 * kMiB - 1, 0, 3 * kMiB - 1, int(2 * kMiB + 7)},
        {-1000, 1, 3 * kMiB - 1 + 2 * kMiB + 7 - 1000, 1000},
        {-12345, 2, -2, 12345},
        {7, 0, 7, 4000},
        {0, 2, -2, 0},
    };
    // The third step traced: the second ends at 3 MiB - 1 + 2 MiB + 7 = 5 MiB + 6, and 1000 back
    // from there is 5 MiB - 994.
    for (const SeekCase& c : cases) {
        // For -12345 from the end of 41943040 bytes this gives 41930695.
        int64_t nWant = c.nTarget == -2 ? int64_t(strData.size()) + c.nOffset : c.nTarget;
        EXPECT_EQ(f.Seek(c.nOffset, c.nWhence), nWant) << c.nOffset << " " << c.nWhence;
        std::string s = ReadN(f, c.nRead > 0 ? c.nRead : 10);
        EXPECT_EQ(s, strData.substr(size_t(nWant), size_t(c.nRead))) << c.nOffset << " " << c.nWhence;
    }
    EXPECT_EQ(f.Close(), 0);
}

TEST(HttpFile, PositionsBeyondFourGiB)
{
    const int64_t nSize = 5LL * 1024 * kMiB;
    std::unique_ptr<RangeServer> srv(RangeServer::Virtual(nSize));
    ASSERT_TRUE(srv->Start());
    CHttpFile f(nullptr);
    ASSERT_EQ(f.Open(srv->Url().c_str(), true), 0);
    EXPECT_EQ(f.GetLength(), nSize);
    // The first position needs more than 32 bits: cut to 3 it would read byte 21 where 149 is due.
    // The second makes the read cross 2 GiB, the third ends exactly at the end of the resource.
    for (int64_t nAt : std::vector<int64_t>{4 * 1024 * kMiB + 3, 2 * 1024 * kMiB - 2, nSize - 100}) {
        ASSERT_EQ(f.Seek(nAt, 0), nAt);
        std::string s = ReadN(f, 100);
        ASSERT_EQ(s.size(), 100u);
        bool bSame = true;
        for (int i = 0; i < 100; i++)
            bSame = bSame && uint8_t(s[size_t(i)]) == RangeServer::VirtualByte(uint64_t(nAt + i));
        EXPECT_TRUE(bSame) << nAt;
        EXPECT_EQ(f.GetPos(), nAt + 100);
    }
}

namespace {

class SmbaFileTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pSrv = new SambaServer;
        // The odd 333 bytes put the table's step of -333 from the end exactly at 5 MiB.
        s_pData = new std::string(RandomData(5 * kMiB + 333, 3));
        testkit::WriteFile(s_pSrv->MediaDir() + "/clip.bin", *s_pData);
        testkit::WriteFile(s_pSrv->PrivateDir() + "/secret.bin", "only for root");
        // Only remembered here; SetUp turns a failed start into a failure of each test, with
        // smbd's log, and gtest then skips the test body.
        s_bUp = s_pSrv->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_pSrv;
        delete s_pData;
    }
    void SetUp() override
    {
        if (!s_bUp)
            FAIL() << "smbd did not start: " << s_pSrv->Log();
    }
    static SambaServer* s_pSrv;
    static std::string* s_pData;
    static bool s_bUp;
    LogCapture m_log;
};
SambaServer* SmbaFileTest::s_pSrv = nullptr;
std::string* SmbaFileTest::s_pData = nullptr;
bool SmbaFileTest::s_bUp = false;

}  // namespace

TEST_F(SmbaFileTest, RandomSeeksAndReads)
{
    CSmbaFile f;
    ASSERT_EQ(f.Open(s_pSrv->Url("media", "clip.bin").c_str(), true), 0) << m_log.All();
    EXPECT_EQ(f.GetLength(), int64_t(s_pData->size()));
    const SeekCase cases[] = {
        {2 * kMiB - 10, 0, 2 * kMiB - 10, 100000},
        {-50, 1, 2 * kMiB - 10 + 100000 - 50, 50},
        {-333, 2, -2, 333},
        {0, 0, 0, int(kMiB)},
    };
    // The second step goes back 50 bytes from the end of the first read, so it reads that read's
    // last 50 bytes again.
    for (const SeekCase& c : cases) {
        int64_t nWant = c.nTarget == -2 ? int64_t(s_pData->size()) + c.nOffset : c.nTarget;
        EXPECT_EQ(f.Seek(c.nOffset, c.nWhence), nWant);
        EXPECT_EQ(ReadN(f, c.nRead), s_pData->substr(size_t(nWant), size_t(c.nRead)));
    }
    char c;
    EXPECT_EQ(f.Seek(0, 2), int64_t(s_pData->size()));
    EXPECT_EQ(f.Read(&c, 1), 0);
    EXPECT_EQ(f.Write("x", 1), 0);
    // A closed file answers -1, which keeps it apart from the 0 at the end of an open one.
    f.Close();
    EXPECT_EQ(f.Read(&c, 1), -1);
    EXPECT_EQ(f.Seek(0, 0), -1);
}

TEST_F(SmbaFileTest, UsersAndBadUrls)
{
    CSmbaFile guest;
    EXPECT_EQ(guest.Open(s_pSrv->Url("media", "clip.bin").c_str(), true), 0);
    CSmbaFile root;
    EXPECT_EQ(root.Open(s_pSrv->Url("private", "secret.bin", "root:pw").c_str(), true), 0) << m_log.All();
    EXPECT_EQ(ReadN(root, 100), "only for root");
    CSmbaFile wrong;
    EXPECT_EQ(wrong.Open(s_pSrv->Url("private", "secret.bin", "root:bad").c_str(), true), (int)BV_ERR_FAILED);
    // Each URL below lacks a file path, and the first two lack the share as well.
    std::string strBase = "smb://127.0.0.1:" + std::to_string(s_pSrv->Port());
    for (std::string strUrl : {strBase, strBase + "/", strBase + "/media", strBase + "/media/"}) {
        CSmbaFile f;
        EXPECT_EQ(f.Open(strUrl.c_str(), true), (int)BV_ERR_FAILED) << strUrl;
    }
    CSmbaFile missing;
    EXPECT_EQ(missing.Open(s_pSrv->Url("media", "nothing.bin").c_str(), true), (int)BV_ERR_FAILED);
    EXPECT_TRUE(m_log.Has("SMBA: L")) << m_log.All();
    EXPECT_TRUE(m_log.Has("smb2_open failed!")) << m_log.All();
}
