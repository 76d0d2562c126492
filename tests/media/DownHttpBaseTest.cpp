#include "media/net/CDownHttpBase.h"
#include "media/net/CDownHttpLib.h"

#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "tests/media/DownTestKit.h"
#include "tests/media/SambaServer.h"

#include <gtest/gtest.h>

#include <climits>

#include <unistd.h>

using namespace mediatest;

namespace {

// The base itself, with the record reachable for the head tests.
class BaseProbe : public CDownHttpBase
{
public:
    using CDownHttpBase::CDownHttpBase;
    BVDownData& Record() { return m_dData; }
    int32_t Flush() { return FlushHead(); }
    void Sample(int32_t nLen) { OnReceived(nullptr, nLen); }
};

struct Inst
{
    CBaseInst inst;
    LogCapture log;
    Inst() { inst.SetCallback(&CaptureInstLog, &log); }
};

}  // namespace

TEST(DownHttpBase, HeadGathersSmallFirstBlocks)
{
    RecordSink sink;
    BaseProbe down(nullptr, &sink);
    std::string strData = Pattern(105);
    EXPECT_EQ(down.PushData((const uint8_t*)strData.data(), 5), BV_OK);
    EXPECT_TRUE(sink.Events().empty());
    EXPECT_EQ(down.PushData((const uint8_t*)strData.data() + 5, 100), BV_OK);
    auto ev = sink.Events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].nPos, 0);
    EXPECT_EQ(ev[0].strData, strData.substr(0, 32));
    EXPECT_EQ(ev[1].nPos, 32);
    EXPECT_EQ(ev[1].strData, strData.substr(32));

    BaseProbe fresh(nullptr, &sink);
    EXPECT_EQ(fresh.PushData((const uint8_t*)strData.data(), 40), BV_ERR_AGAIN);

    // A resource shorter than the head is still delivered when it ends.
    sink.Clear();
    BaseProbe tiny(nullptr, &sink);
    EXPECT_EQ(tiny.PushData((const uint8_t*)strData.data(), 20), BV_OK);
    EXPECT_EQ(tiny.Flush(), BV_OK);
    ASSERT_EQ(sink.Events().size(), 1u);
    EXPECT_EQ(sink.Events()[0].strData, strData.substr(0, 20));

    // A refusal of the head stops the transfer.
    RecordSink no;
    no.fnAnswer = [](const BVDownData&) { return BV_ERR_ABORT; };
    BaseProbe refused(nullptr, &no);
    refused.PushData((const uint8_t*)strData.data(), 5);
    EXPECT_EQ(refused.PushData((const uint8_t*)strData.data() + 5, 100), -1);
}

TEST(DownHttpBase, LocalFileRangeAndFinish)
{
    testkit::TempDir dir;
    std::string strPath = dir.File("a.bin"), strData = Pattern(1000);
    testkit::WriteFile(strPath, strData);
    Inst in;
    RecordSink sink;
    CDownHttpBase down(&in.inst, &sink);
    EXPECT_EQ(down.Open(strPath.c_str(), nullptr, 0, 99, 0x100), BV_OK);
    EXPECT_EQ(sink.Bytes(), strData.substr(0, 100));
    EXPECT_EQ(sink.LastFlags(), BV_FLAG_FINISHED);
    EXPECT_EQ(sink.Events().front().nFlags & BV_FLAG_DISCONT, BV_FLAG_DISCONT);
    EXPECT_EQ(sink.Events().back().nTotal, 1000);

    sink.Clear();
    EXPECT_EQ(down.Open(strPath.c_str(), nullptr, 900, 0, 0), BV_OK);
    int64_t nFirst = -1;
    EXPECT_EQ(sink.Bytes(&nFirst), strData.substr(900));
    EXPECT_EQ(nFirst, 900);
    EXPECT_EQ(down.GetCode(), 200);
    EXPECT_EQ(down.GetLength(), 1000);

    // A big file goes out in quarter-buffer blocks, contiguously.
    std::string strBig = Pattern(3 * 1024 * 1024 + 17);
    testkit::WriteFile(dir.File("big.bin"), strBig);
    sink.Clear();
    EXPECT_EQ(down.Open(dir.File("big.bin").c_str(), nullptr, 0, 0, 0), BV_OK);
    EXPECT_TRUE(sink.Contiguous());
    EXPECT_EQ(sink.Bytes(), strBig);
    for (const DownEvent& ev : sink.Events())
        EXPECT_LE(ev.strData.size(), size_t(BV_DOWN_CAPACITY / 4));
}

TEST(DownHttpBase, LocalFailuresAndCacheFlag)
{
    testkit::TempDir dir;
    Inst in;
    RecordSink sink;
    CDownHttpBase down(&in.inst, &sink);
    std::string strMissing = dir.File("missing.bin");
    EXPECT_EQ(down.Open(strMissing.c_str(), nullptr, 0, 0, 0), BV_ERR_FAILED);
    ASSERT_EQ(sink.Events().size(), 1u);
    EXPECT_EQ(sink.LastFlags(), BV_FLAG_ENDED);
    EXPECT_TRUE(in.log.Has("It open file " + strMissing + " failed!"));

    testkit::WriteFile(dir.File("a.bin"), "0123456789");
    sink.Clear();
    in.inst.m_bCache = false;
    EXPECT_EQ(down.Open(dir.File("a.bin").c_str(), nullptr, 0, 0, 0), BV_ERR_FAILED);
    EXPECT_TRUE(sink.Events().empty());

    CDownHttpBase bare(nullptr, &sink);
    EXPECT_EQ(bare.Open(dir.File("a.bin").c_str(), nullptr, 0, 0, 0), BV_ERR_FAILED);
    EXPECT_EQ(bare.Open(nullptr, nullptr, 0, 0, 0), BV_ERR_FAILED);
    EXPECT_EQ(bare.Lock(true), BV_ERR_FAILED);
    EXPECT_TRUE(sink.Events().empty());
}

TEST(DownHttpBase, CachedCopiesFromBothFolders)
{
    testkit::TempDir first, second;
    Inst in;
    in.inst.m_strCacheDir = first.Path() + "/";
    in.inst.m_strDownDir = second.Path();
    const char* szUrl = "http://127.0.0.1:9/seg/001.ts";
    std::string strCopy = Pattern(5000);
    testkit::WriteFile(CDownHttpBase::CacheFileName(second.Path(), szUrl), strCopy);
    EXPECT_NE(CDownHttpBase::CacheFileName(second.Path(), szUrl).find(".ts"), std::string::npos);

    RecordSink sink;
    CDownHttpBase down(&in.inst, &sink);
    EXPECT_EQ(down.Open(szUrl, nullptr, 0, 0, 0), BV_OK);
    EXPECT_EQ(sink.Bytes(), strCopy);
    EXPECT_EQ(sink.LastFlags(), BV_FLAG_FINISHED);

    // A copy of 8 bytes is not trusted.
    const char* szShort = "http://127.0.0.1:9/list.m3u8";
    testkit::WriteFile(CDownHttpBase::CacheFileName(first.Path(), szShort), "#EXTM3U\n");
    sink.Clear();
    EXPECT_EQ(down.Open(szShort, nullptr, 0, 0, 0), BV_ERR_FAILED);
    EXPECT_TRUE(sink.Events().empty());

    struct {
        const char* url;
        const char* ext;
    } names[] = {{"http://h/a.ts?x", ".ts"}, {"http://h/k.key", ".key"}, {"http://h/p.m3u8", ".m3u8"},
                 {"http://h/v.mp4", ""}};
    for (auto& n : names) {
        std::string s = CDownHttpBase::CacheFileName("/c", n.url);
        EXPECT_EQ(s.substr(0, 3), "/c/");
        EXPECT_EQ(s.substr(35), n.ext) << n.url;
    }
}

// A file that shrinks while it is read (the receiver cuts it after the first
// block): the delivery ends short with ENDED, never FINISHED, and a cached copy
// cut that way is dropped so the network serves it next time.
TEST(DownHttpBase, LocalReadThatStopsShortEndsAndDropsTheCachedCopy)
{
    testkit::TempDir dir;
    const std::string strData = Pattern(3 * (BV_DOWN_CAPACITY / 4) + 100);
    Inst in;
    in.inst.m_strCacheDir = dir.Path();
    const char* szUrl = "http://127.0.0.1:9/seg/007.ts";
    std::string strLocal = dir.File("local.ts"), strCached = CDownHttpBase::CacheFileName(dir.Path(), szUrl);
    for (const std::string& strPath : {strLocal, strCached}) {
        testkit::WriteFile(strPath, strData);
        RecordSink sink;
        sink.fnAnswer = [&](const BVDownData& d) {
            if (d.nSize > 0 && d.nPos == 0) {
                EXPECT_EQ(truncate(strPath.c_str(), BV_DOWN_CAPACITY / 4 + 10), 0);
            }
            return BV_OK;
        };
        CDownHttpBase down(&in.inst, &sink);
        std::string strUrl = strPath == strLocal ? strLocal : szUrl;
        EXPECT_EQ(down.Open(strUrl.c_str(), nullptr, 0, 0, 0), BV_OK);
        EXPECT_EQ(sink.Count(BV_FLAG_FINISHED), 0) << strUrl;
        EXPECT_EQ(sink.LastFlags(), BV_FLAG_ENDED) << strUrl;
        EXPECT_EQ(sink.Bytes(), strData.substr(0, BV_DOWN_CAPACITY / 4 + 10)) << strUrl;
        EXPECT_EQ(access(strPath.c_str(), F_OK) == 0, strPath == strLocal) << "only the cut cached copy goes";
    }
}

TEST(DownHttpBase, EscapeAndSplitUrl)
{
    CDownHttpBase down(nullptr, nullptr);
    std::string strOut;
    down.EscapeUrl("http://h/a b\xC3\xA9.mp4", strOut);
    EXPECT_EQ(strOut, "http://h/a%20b%C3%A9.mp4");

    std::string strUrl = "keep", strUser = "keep", strPass = "keep";
    EXPECT_EQ(down.SplitUrl("wdav://u:p@dav.example:8443/dav/a.mp4", strUrl, strUser, strPass), BV_OK);
    EXPECT_EQ(strUser, "u");
    EXPECT_EQ(strPass, "p");
    EXPECT_EQ(strUrl, "https://dav.example:8443/dav/a.mp4");

    struct {
        const char* url;
    } none[] = {{"https://h/a.mp4"}, {"https://h/login?mail=a@b.example"}, {"https://h/a@b.mp4"}, {nullptr}};
    for (auto& c : none) {
        strUrl = strUser = strPass = "keep";
        EXPECT_EQ(down.SplitUrl(c.url, strUrl, strUser, strPass), BV_ERR_NOTHANDLED) << (c.url ? c.url : "null");
        EXPECT_EQ(strUrl + strUser + strPass, "keepkeepkeep");
    }
}

namespace {
int64_t g_nFakeNow = 0;
int64_t FakeTick()
{
    return g_nFakeNow;
}
}  // namespace

TEST(DownHttpBase, SpeedOverWindows)
{
    BaseProbe down(nullptr, nullptr);
    EXPECT_EQ(down.GetSpeed(0), 1u);
    g_nFakeNow = 1000000;
    SetTickSource(&FakeTick);
    down.ResetSpeed(nullptr, 0, 0);
    down.Sample(5000);
    down.Sample(5000);  // same moment: no time span
    EXPECT_EQ(down.GetSpeed(0), 10000u);  // divided by 1000 ms
    g_nFakeNow += 100;
    down.Sample(10000);
    EXPECT_EQ(down.GetSpeed(0), 20000u * 1000 / 200);  // 100 ms span counts as 200
    g_nFakeNow += 900;
    down.Sample(20000);
    // Window of 500 ms: the newest sample at least that old is the one at +100.
    EXPECT_EQ(down.GetSpeed(500), 20000u * 1000 / 900);
    // No sample old enough: everything since the start.
    EXPECT_EQ(down.GetSpeed(5000), 40000u);
    SetTickSource(nullptr);
}

TEST(DownHttpBase, WholeBodiesOfLocalFiles)
{
    testkit::TempDir dir;
    std::string strData = Pattern(4096);
    testkit::WriteFile(dir.File("x.json"), strData);
    CDownHttpBase down(nullptr, nullptr);
    EXPECT_EQ(down.Down(dir.File("x.json").c_str()), strData);
    EXPECT_EQ(down.Down(("file://" + dir.File("x.json")).c_str()), strData);
    int64_t nLen = 0;
    EXPECT_EQ(down.Down(dir.File("x.json").c_str(), "Range: bytes=0-31", &nLen), strData.substr(0, 32));
    EXPECT_EQ(nLen, 32);
    EXPECT_EQ(down.Down(dir.File("none").c_str()), "");
    EXPECT_EQ(down.Down(nullptr), "");

    uint8_t buf[100];
    EXPECT_EQ(down.ReadRange(dir.File("x.json").c_str(), 10, 110, buf), 100);
    EXPECT_EQ(std::string((char*)buf, 100), strData.substr(10, 100));
    EXPECT_EQ(down.ReadRange(dir.File("x.json").c_str(), 4000, 4100, buf), 96);
    EXPECT_EQ(down.ReadRange(dir.File("none").c_str(), 0, 10, buf), -1);

    // The base sends nothing, so a POST through it has no answer: never the request body.
    EXPECT_EQ(down.Post("http://127.0.0.1:9/x", nullptr, "secret request"), "");
}

TEST(DownHttpBase, RetryMakesSixAttempts)
{
    testkit::LoopbackServer srv;
    std::atomic<int> nHits{0};
    srv.Http().Get("/empty", [&](const httplib::Request&, httplib::Response& res) {
        ++nHits;
        res.status = 200;
    });
    ASSERT_TRUE(srv.Start());
    CDownHttpLib down(nullptr, nullptr);
    EXPECT_EQ(down.DownRetry(srv.Url("/empty").c_str()), "");
    EXPECT_EQ(nHits.load(), 6);
}

namespace {
class SmbDown : public ServerSuite<SambaServer>
{
protected:
    static void SetUpTestSuite()
    {
        ServerSuite::SetUpTestSuite();
        testkit::WriteFile(s_pSrv->MediaDir() + "/big.bin", Pattern(700000));
        testkit::WriteFile(s_pSrv->PrivateDir() + "/p.txt", "private text");
    }
    };
}  // namespace

TEST_F(SmbDown, StreamsAShareFile)
{
    RecordSink sink;
    CDownHttpBase down(nullptr, &sink);
    std::string strUrl = s_pSrv->Url("media", "big.bin");
    EXPECT_EQ(down.DownSmb(strUrl.c_str(), 0, 0, 0), BV_OK);
    EXPECT_EQ(sink.Bytes(), Pattern(700000));
    EXPECT_TRUE(sink.Contiguous());
    EXPECT_EQ(sink.LastFlags(), BV_FLAG_FINISHED);
    for (const DownEvent& ev : sink.Events()) {
        EXPECT_LE(ev.strData.size(), size_t(BV_DOWN_CAPACITY_SMB));
        EXPECT_EQ(ev.nTotal, 700000);
    }

    sink.Clear();
    EXPECT_EQ(down.DownSmb(strUrl.c_str(), 650000, 0, 0), BV_OK);
    int64_t nFirst = -1;
    EXPECT_EQ(sink.Bytes(&nFirst), Pattern(700000).substr(650000));
    EXPECT_EQ(nFirst, 650000);

    EXPECT_EQ(down.Down(s_pSrv->Url("private", "p.txt", "root:pw").c_str()), "private text");
}

TEST_F(SmbDown, FailuresEndWithTheRecordAndLine)
{
    LogCapture log;
    struct {
        std::string url;
        const char* line;
    } cases[] = {
        {s_pSrv->Url("private", "p.txt", "root:wrong"), "smb2_connect_share failed!"},
        {s_pSrv->Url("media", "none.bin"), "smb2_open failed!"},
        {"smb://127.0.0.1:" + std::to_string(s_pSrv->Port()), "smb2_connect_share failed!"},
    };
    for (auto& c : cases) {
        RecordSink sink;
        CDownHttpBase down(nullptr, &sink);
        EXPECT_EQ(down.DownSmb(c.url.c_str(), 0, 0, 0), BV_ERR_FAILED) << c.url;
        ASSERT_EQ(sink.Events().size(), 1u) << c.url;
        EXPECT_EQ(sink.LastFlags(), BV_FLAG_ENDED);
        EXPECT_TRUE(log.Has(std::string("SMBA: L")) && log.Has(c.line)) << log.All();
        EXPECT_EQ(down.Down(c.url.c_str()), "");
    }
    EXPECT_EQ(log.All().find("wrong"), std::string::npos);
}
