#include "media/CDownHttpOne.h"

#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "tests/media/DownTestKit.h"
#include "tests/media/RangeServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

using namespace mediatest;

namespace {

constexpr int64_t kMiB = 0x100000;

// Time runs 25 times faster for the 500 ms gap between new connections.
int64_t FastTicks()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() * 25;
}

class FastTime
{
public:
    FastTime() { SetTickSource(&FastTicks); }
    ~FastTime() { SetTickSource(nullptr); }
};

// Keeps the bytes in arrival order and checks that they continue each other.
class StreamSink : public IBVData
{
public:
    int32_t OnData(BVDownData* pData) override
    {
        if (pData == nullptr) {
            // Every third query: "full, come back later".
            return (++m_nQueries % 3 == 0) ? BV_ERR_AGAIN : BV_OK;
        }
        std::lock_guard<std::mutex> lock(m_mt);
        m_nFlags |= pData->nFlags;
        if (pData->nFlags & BV_FLAG_ENDED)
            m_nEnded++;
        if (pData->nFlags & BV_FLAG_FINISHED)
            m_nFinished++;
        if (pData->nSize > 0) {
            if (pData->nPos != m_nFirst + int64_t(m_strData.size()))
                m_bOrdered = false;
            m_strData.append(reinterpret_cast<const char*>(pData->pData), pData->nSize);
            m_nMaxPiece = std::max(m_nMaxPiece, pData->nSize);
        }
        return BV_OK;
    }
    std::mutex m_mt;
    std::string m_strData;
    int64_t m_nFirst = 0;
    bool m_bOrdered = true;
    uint32_t m_nFlags = 0;
    int m_nEnded = 0, m_nFinished = 0, m_nQueries = 0;
    int32_t m_nMaxPiece = 0;
};

class DownOne : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_strData = new std::string(RandomData(40 * kMiB)); }
    static void TearDownTestSuite()
    {
        delete s_strData;
        s_strData = nullptr;
    }
    static std::string* s_strData;
    LogCapture m_log;
    FastTime m_time;
};
std::string* DownOne::s_strData = nullptr;

}  // namespace

TEST(DownOnePlan, RangesOfThePlan)
{
    auto lst = CDownHttpOne::PlanRanges(0, 20 * kMiB, 2 * kMiB, 3);
    std::vector<std::pair<int64_t, int64_t>> want = {{0, kMiB - 1}, {kMiB, 2 * kMiB - 1}, {2 * kMiB, 3 * kMiB - 1}};
    for (int64_t p = 3 * kMiB; p < 20 * kMiB; p += 2 * kMiB)
        want.emplace_back(p, std::min(p + 2 * kMiB, 20 * kMiB) - 1);
    EXPECT_EQ(lst, want);
    EXPECT_EQ(lst.back(), std::make_pair(19 * kMiB, 20 * kMiB - 1));
    // Short resources and a start inside the resource.
    EXPECT_EQ(CDownHttpOne::PlanRanges(0, 1000, 2 * kMiB, 3), (decltype(lst){{0, 999}}));
    EXPECT_EQ(CDownHttpOne::PlanRanges(500, 500, 2 * kMiB, 3).size(), 0u);
    EXPECT_EQ(CDownHttpOne::PlanRanges(kMiB / 2, 2 * kMiB, 6 * kMiB, 1),
              (decltype(lst){{kMiB / 2, kMiB / 2 + kMiB - 1}, {kMiB / 2 + kMiB, 2 * kMiB - 1}}));
}

TEST(DownOnePlan, CloudDriveLinksUseSmallerBlocksAndTheDownloadLevel)
{
    CBaseInst inst;
    CDownHttpOne plain(nullptr, nullptr);
    EXPECT_EQ(plain.GetBlockSize(), 6 * kMiB);
    EXPECT_EQ(plain.GetMaxWorkers(), 4);
    inst.GetPlayStatus()->m_bCloudDrive = true;
    CDownHttpOne cloud(&inst, nullptr);
    EXPECT_EQ(cloud.GetBlockSize(), 2 * kMiB);
    EXPECT_EQ(cloud.GetMaxWorkers(), 3);
    inst.GetPlayStatus()->m_bDownLevel = true;
    CDownHttpOne level(&inst, nullptr);
    EXPECT_EQ(level.GetMaxWorkers(), 5);
}

TEST_F(DownOne, KnownLengthArrivesByteExactAndInOrderWhileBlocksFinishOutOfOrder)
{
    std::string strData = s_strData->substr(0, 24 * kMiB);
    RangeServer srv(strData, 40 * kMiB);
    // The second 1 MiB range stalls after its first bytes: later ranges finish before it.
    srv.fnFault = [](const std::string&, int64_t nStart, int) {
        RangeFault f;
        if (nStart == kMiB)
            f.nStallMs = 1500;
        return f;
    };
    ASSERT_TRUE(srv.Start());
    StreamSink sink;
    CDownHttpOne one(nullptr, &sink);
    int64_t nLength = int64_t(strData.size());
    EXPECT_EQ(one.Open(srv.Url().c_str(), &nLength, 0, 0, 0), BV_OK);
    EXPECT_TRUE(sink.m_bOrdered);
    EXPECT_EQ(sink.m_strData.size(), strData.size());
    EXPECT_EQ(Sha256Hex(sink.m_strData), Sha256Hex(strData));
    EXPECT_EQ(sink.m_nFinished, 1);
    EXPECT_EQ(sink.m_nEnded, 0);
    EXPECT_LE(sink.m_nMaxPiece, CDownHttpOne::kPieceSize);
    EXPECT_LE(one.GetWorkerCount(), 4u);
    EXPECT_GT(one.GetWorkerCount(), 1u);
    auto lstDone = srv.Finished();
    auto itSlow = std::find(lstDone.begin(), lstDone.end(), kMiB);
    ASSERT_NE(itSlow, lstDone.end());
    EXPECT_NE(itSlow, lstDone.begin() + 1) << "the stalled range should not finish second";
    EXPECT_TRUE(std::any_of(lstDone.begin(), itSlow, [](int64_t s) { return s > kMiB; }));
    EXPECT_TRUE(m_log.Has("It finish download!")) << m_log.All();
    EXPECT_TRUE(m_log.Has("It created the HttpOne instance. ------"));
    // Records are pooled: fewer made than ranges fetched.
    EXPECT_LT(one.GetBlockRecords(), 8);
}

TEST_F(DownOne, UnknownLengthStartsWithAStreamThenHandsTheRestToWorkers)
{
    RangeServer srv(*s_strData);
    ASSERT_TRUE(srv.Start());
    StreamSink sink;
    CDownHttpOne one(nullptr, &sink);
    one.Open(srv.Url().c_str(), nullptr, 0, 0, 0);
    EXPECT_TRUE(sink.m_bOrdered);
    EXPECT_EQ(Sha256Hex(sink.m_strData), Sha256Hex(*s_strData));
    EXPECT_EQ(sink.m_nFinished, 1);
    EXPECT_GE(one.GetWorkerCount(), 1u);
    EXPECT_EQ(one.GetLength(), int64_t(s_strData->size()));
}

TEST_F(DownOne, ShortUnknownResourceIsStreamedAlone)
{
    std::string strData = s_strData->substr(0, 3 * kMiB + 17);
    RangeServer srv(strData);
    ASSERT_TRUE(srv.Start());
    StreamSink sink;
    sink.m_nFirst = 1000;
    CDownHttpOne one(nullptr, &sink);
    one.Open(srv.Url().c_str(), nullptr, 1000, 0, 0);
    EXPECT_EQ(one.GetWorkerCount(), 0u);
    EXPECT_EQ(srv.Requests(), 1);
    EXPECT_TRUE(sink.m_bOrdered);
    EXPECT_EQ(sink.m_strData, strData.substr(1000));
    EXPECT_EQ(sink.m_nFinished, 1);
}

TEST_F(DownOne, ABreakInsideABlockFetchesTheRestAgain)
{
    std::string strData = s_strData->substr(0, 12 * kMiB);
    RangeServer srv(strData);
    // The first request of the block at 4 MiB breaks after 1.5 MiB.
    srv.fnFault = [](const std::string&, int64_t nStart, int nBefore) {
        RangeFault f;
        if (nStart == 4 * kMiB && nBefore == 0)
            f.nBreakAfter = kMiB + kMiB / 2;
        return f;
    };
    ASSERT_TRUE(srv.Start());
    StreamSink sink;
    CDownHttpOne one(nullptr, &sink);
    int64_t nLength = int64_t(strData.size());
    one.Open(srv.Url().c_str(), &nLength, 0, 0, 0);
    EXPECT_TRUE(sink.m_bOrdered);
    EXPECT_EQ(Sha256Hex(sink.m_strData), Sha256Hex(strData));
    EXPECT_EQ(sink.m_nFinished, 1);
    EXPECT_TRUE(m_log.Has("It download  4194304 failed. retry time: 1")) << m_log.All();
}

TEST_F(DownOne, ABlockThatKeepsFailingEndsTheStreamWithTheEndFlag)
{
    std::string strData = s_strData->substr(0, 12 * kMiB);
    RangeServer srv(strData);
    srv.fnFault = [](const std::string&, int64_t nStart, int) {
        RangeFault f;
        if (nStart == 2 * kMiB)
            f.nStatus = 503;
        return f;
    };
    ASSERT_TRUE(srv.Start());
    StreamSink sink;
    CDownHttpOne one(nullptr, &sink);
    int64_t nLength = int64_t(strData.size());
    EXPECT_EQ(one.Open(srv.Url().c_str(), &nLength, 0, 0, 0), BV_OK);
    EXPECT_EQ(sink.m_strData, strData.substr(0, 2 * kMiB));
    EXPECT_EQ(sink.m_nEnded, 1);
    EXPECT_EQ(sink.m_nFinished, 0);
    std::string strLog = m_log.All();
    EXPECT_TRUE(m_log.Has("It download  2097152 failed. retry time: 2")) << strLog;
    std::string strFailed = "It download  2097152 failed. BV_FLAG_FAILED";
    size_t nAt = strLog.find(strFailed);
    ASSERT_NE(nAt, std::string::npos) << strLog;
    EXPECT_EQ(strLog.find(strFailed, nAt + 1), std::string::npos) << "logged once";
    // A second Resume says the same and delivers nothing more.
    EXPECT_EQ(one.Resume(), (int32_t)BV_ERR_NETWORK);
    EXPECT_EQ(sink.m_nEnded, 1);
}

namespace {
// Host that answers a new-link request with the link it was given.
struct LinkHost
{
    std::string strNew;
    int nAsked = 0;
    LogCapture* pLog = nullptr;
    static int32_t Callback(void* pUser, uint32_t nId, int32_t nA, int64_t nB, void* pPtr)
    {
        LinkHost* pHost = static_cast<LinkHost*>(pUser);
        if (nId == BV_MSG_LOGLINE)
            return CaptureInstLog(pHost->pLog, nId, nA, nB, pPtr);
        if (nId == BV_MSG_NEWLINK && nB > 0) {
            pHost->nAsked++;
            std::strncpy(static_cast<char*>(pPtr), pHost->strNew.c_str(), size_t(nB) - 1);
            return BV_OK;
        }
        return BV_ERR_FAILED;
    }
};
}  // namespace

TEST_F(DownOne, AnExpiredCloudLinkIsRenewedByTheHost)
{
    std::string strData = s_strData->substr(0, 8 * kMiB);
    RangeServer srv(strData);
    // The old link works for the first ranges only.
    srv.fnFault = [](const std::string& strPath, int64_t nStart, int) {
        RangeFault f;
        if (strPath == "/old" && nStart >= 2 * kMiB)
            f.nStatus = 403;
        return f;
    };
    ASSERT_TRUE(srv.Start());
    CBaseInst inst;
    LinkHost host;
    host.strNew = srv.Url("/new");
    host.pLog = &m_log;
    inst.SetCallback(&LinkHost::Callback, &host);
    inst.GetPlayStatus()->m_bCloudDrive = true;
    StreamSink sink;
    CDownHttpOne one(&inst, &sink);
    int64_t nLength = int64_t(strData.size());
    one.Open(srv.Url("/old").c_str(), &nLength, 0, 0, 0);
    EXPECT_EQ(Sha256Hex(sink.m_strData), Sha256Hex(strData));
    EXPECT_TRUE(sink.m_bOrdered);
    EXPECT_GE(host.nAsked, 1);
    EXPECT_TRUE(m_log.Has("Update new link!")) << m_log.All();
    EXPECT_TRUE(inst.GetPlayStatus()->m_bParallelDown);
}

TEST_F(DownOne, StopFromTheReceiverSideEndsTheLoop)
{
    RangeServer srv(*s_strData, 8 * kMiB);
    ASSERT_TRUE(srv.Start());
    StreamSink sink;
    std::atomic<bool> bStopping{false};
    CDownHttpOne one(nullptr, &sink);
    one.SetStopQuery([&] { return bStopping.load(); });
    int64_t nLength = int64_t(s_strData->size());
    std::thread th([&] { one.Open(srv.Url().c_str(), &nLength, 0, 0, 0); });
    testkit::WaitFor([&] { return srv.Requests() >= 2; }, 2000);
    bStopping = true;
    th.join();
    one.Stop();
    EXPECT_LT(sink.m_strData.size(), s_strData->size());
    EXPECT_TRUE(sink.m_bOrdered);
    EXPECT_EQ(sink.m_nFinished, 0);
}
