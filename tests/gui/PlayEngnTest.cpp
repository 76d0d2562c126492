// The engine facade: start-up, the event table, a real local play, and book
// videos resolved against the local site (list, ranges, local copy, stop).
#include "gui/CPlayEngn.h"

#include "foundation/BVLog.h"
#include "foundation/CMd5Hash.h"
#include "media/net/CDownHttpMng.h"
#include "tests/gui/GuiTestKit.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The main view's side of the facade, written down.
class RecMain : public CViewMainBase
{
public:
    // The 5 is a mark: the event test expects it back from OnEngineMessage, which shows that the
    // result of Draw is passed through.
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_lstDraw.push_back({nA, nB, nLayer});
        return 5;
    }
    int32_t PostPlayerEvent(uint32_t nId, int32_t nA, int64_t nB, void* pPtr) override
    {
        {
            // The inner block drops the lock before the base class runs. m_mtx is not recursive,
            // so base code that called back into one of the locking methods here would otherwise
            // block for good.
            std::lock_guard<std::mutex> lock(m_mtx);
            m_lstPosted.push_back(nId);
        }
        return CViewMainBase::PostPlayerEvent(nId, nA, nB, pPtr);
    }
    // Only notes the call and leaves the base class out. A whole download reads as 1, 0: the wait
    // shown, then hidden.
    int32_t ShowBookWait(int32_t bShow) override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_lstWait.push_back(bShow);
        return 0;
    }
    // Returns a copy made under the lock, so a test can compare it while calls still come in.
    std::vector<int> Waits()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_lstWait;
    }
    bool Posted(uint32_t nId)
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return std::find(m_lstPosted.begin(), m_lstPosted.end(), nId) != m_lstPosted.end();
    }
    struct DrawCall
    {
        int32_t a;
        int64_t b;
        int32_t layer;
    };
    // Guards the three lists, which are filled by calls that may come from other threads during a
    // real play. Code that reads a list directly needs the engine to be quiet.
    std::mutex m_mtx;
    std::vector<DrawCall> m_lstDraw;
    std::vector<uint32_t> m_lstPosted;
    std::vector<int> m_lstWait;
};

// Both a view in the tree and a log receiver, so the main view can own it while the instance's
// m_pLogView points to it.
class LogView : public CViewBase, public IBVLogView
{
public:
    using CViewBase::CViewBase;
    int32_t AppendLine(const char* szLine) override
    {
        // The text is copied into a string, so the list does not depend on the caller's buffer.
        m_lstLines.push_back(szLine);
        return 0;
    }
    std::vector<std::string> m_lstLines;
};

// Opens the facade's inside to the tests.
class TestEngn : public CPlayEngn
{
public:
    using CPlayEngn::CPlayEngn;
    // The engine goes before the members its events reach.
    ~TestEngn() override { Release(); }
    // Seek and Play write down the call and then do the real work, so a test can see which ones
    // the facade made by itself and in which order.
    int32_t Seek(int64_t nTarget) override
    {
        m_lstCalls.push_back("seek " + std::to_string(nTarget));
        return CPlayEngn::Seek(nTarget);
    }
    int32_t Play() override
    {
        m_lstCalls.push_back("play");
        return CPlayEngn::Play();
    }
    // Copies the byte ranges already started, under the lock that guards them. The end of a range
    // is inclusive: 0 to 4194303 is 4 MiB.
    std::vector<std::pair<int64_t, int64_t>> Ranges()
    {
        std::lock_guard<std::mutex> lock(m_mtxDown);
        std::vector<std::pair<int64_t, int64_t>> v;
        for (const Range& r : m_lstStarted)
            v.emplace_back(r.nStart, r.nEnd);
        return v;
    }
    BVEngnOps* Ops() const { return m_pOps; }
    // A table of the test's own in place of the engine (null again before the end).
    void UseOps(BVEngnOps* pOps) { m_pOps = pOps; }
    std::vector<std::string> m_lstCalls;
};

// env is declared before main and so outlives it. A test calls Start itself, which leaves it room
// to change settings in env before the instance is made.
struct EngnTest : testing::Test
{
    guikit::InstEnv env;
    std::unique_ptr<RecMain> main;
    CViewInst* inst = nullptr;

    void Start()
    {
        main.reset(new RecMain);
        // Borrowed from main: it is invalid once main is reset, and a new Start replaces it.
        inst = main->m_pInst;
    }
    // By now the facades, being locals of the test body, are gone, so none of them outlives the
    // instance it uses.
    void TearDown() override { main.reset(); }
};

}  // namespace

TEST_F(EngnTest, InitOnceVersionAndClientId)
{
    Start();
    {
        TestEngn eng(inst);
        EXPECT_STREQ(eng.GetVersionText(), "");
        ASSERT_EQ(eng.Init(), 0);
        BVEngnOps* pOps = eng.Ops();
        EXPECT_STREQ(eng.GetVersionText(), "pelov-V1.0.0.1");
        // With no client id configured, the name is made from a platform prefix and the version
        // text.
        EXPECT_EQ(GetLogClientId(), "Mac-pelov-V1.0.0.1");
        // A second Init succeeds without doing the work again: the engine table is still the same
        // one.
        EXPECT_EQ(eng.Init(), 0);
        EXPECT_EQ(eng.Ops(), pOps);
        EXPECT_EQ(eng.GetStatus(), 1);
    }
    // The setting is read by Init, so a new facade is needed to pick it up. The block above has
    // already destroyed the first.
    env.Set("client_id", "desk-7");
    TestEngn eng2(inst);
    ASSERT_EQ(eng2.Init(), 0);
    EXPECT_EQ(GetLogClientId(), "desk-7");
    // The log client id is not part of the facade and outlives it, so it is put back for the tests
    // that follow.
    SetLogClientId("");
}

TEST_F(EngnTest, EventTable)
{
    Start();
    LogView* pLog = new LogView(inst);
    main->AddChild(pLog);
    inst->m_pLogView = pLog;
    // Init is not called, so there is no engine behind the facade, and the events below are handed
    // in by the test alone.
    TestEngn eng(inst);

    eng.OpenUrl("/nothing/here.mp4", 5000);  // no engine: only the facade's state changes
    EXPECT_TRUE(eng.IsBusy());
    EXPECT_EQ(eng.GetCurrentUrl(), "/nothing/here.mp4");
    // Before the first picture, times are dropped.
    eng.OnEngineMessage(BV_MSG_POSITION, 0, 1234, nullptr);
    eng.OnEngineMessage(BV_MSG_DURATION, 0, 9000, nullptr);
    EXPECT_EQ(eng.GetPosition(), 0);
    EXPECT_EQ(eng.GetDuration(), 0);
    // The first picture ends the busy state; from here on times are accepted.
    eng.OnEngineMessage(BV_MSG_FIRSTFRAME, 0, 0, nullptr);
    EXPECT_FALSE(eng.IsBusy());
    eng.OnEngineMessage(BV_MSG_POSITION, 0, 1234, nullptr);
    // The 1 in the second argument marks a live stream, which IsLive reports below.
    eng.OnEngineMessage(BV_MSG_DURATION, 1, 5000, nullptr);
    eng.OnEngineMessage(BV_MSG_BUFFERED, 0, 7000, nullptr);
    EXPECT_EQ(eng.GetPosition(), 1234);
    EXPECT_EQ(eng.GetDuration(), 5000);
    EXPECT_EQ(eng.GetBuffered(), 5000);  // never beyond the duration
    EXPECT_TRUE(eng.IsLive());
    eng.Stop();
    EXPECT_EQ(eng.GetPosition(), 0);
    EXPECT_EQ(eng.GetDuration(), 0);
    EXPECT_EQ(eng.GetBuffered(), 0);

    // The format told before the feeder noted the length, whose report then came while
    // busy: the first picture takes the length from the engine. Its size tells pictures
    // from sound alone.
    static int64_t s_nEngineDuration = 0;
    // The other entries stay null. Only those needed between OpenUrl and the first picture are
    // filled in. They are lambdas without captures, as plain function pointers require, which is
    // why the duration they report is a static.
    BVEngnOps ops{};
    ops.BVEngn_GetDuration = [](CPlayerMain*) { return s_nEngineDuration; };
    ops.BVEngn_GetPos = [](CPlayerMain*) { return int64_t(40); };
    ops.BVEngn_Play = [](CPlayerMain*) { return int32_t(0); };
    ops.BVEngn_Open = [](CPlayerMain*, const char*, int32_t, int64_t) { return int32_t(0); };
    eng.UseOps(&ops);
    // The size packs the width into the upper 32 bits and the height into the lower ones. A size
    // of 0 stands for sound without pictures.
    for (int64_t nSize : {(int64_t(640) << 32) + 360, int64_t(0)}) {
        SCOPED_TRACE(nSize);
        // At first the engine does not know the length, so the format event cannot supply it.
        s_nEngineDuration = -1;
        eng.OpenUrl("/nothing/here.mp4", 5000);
        eng.OnEngineMessage(BV_MSG_FORMAT, 0, 0, nullptr);
        s_nEngineDuration = 6000;
        eng.OnEngineMessage(BV_MSG_DURATION, 0, 6000, nullptr);
        // The report of 6000 came while the facade was still busy and was dropped like any early
        // time.
        EXPECT_LE(eng.GetDuration(), 0);
        eng.OnEngineMessage(BV_MSG_FIRSTFRAME, 0, nSize, nullptr);
        // The first picture asks the table for both values: 6000 for the length and 40 for the
        // position.
        EXPECT_EQ(eng.GetDuration(), 6000);
        EXPECT_EQ(eng.GetPosition(), 40);
        EXPECT_EQ(eng.IsSoundOnly(), nSize == 0);
        // A later first picture (after a seek) changes neither.
        eng.OnEngineMessage(BV_MSG_FIRSTFRAME, 0, nSize == 0 ? (int64_t(640) << 32) + 360 : 0, nullptr);
        // The second first-picture event carried the opposite kind of size on purpose; the answer
        // is settled by the first one after an open.
        EXPECT_EQ(eng.IsSoundOnly(), nSize == 0);
    }
    // ops is declared after eng and so is destroyed before it. The table has to be taken out here,
    // or the Release in the destructor would use one that no longer exists.
    eng.UseOps(nullptr);
    eng.Stop();
    EXPECT_FALSE(eng.IsSoundOnly());
    // The opens above may have left calls in the list, and the completion checks below need it to
    // start empty.
    eng.m_lstCalls.clear();

    // Status is kept and forwarded; errors reach the main view's queue.
    eng.OnEngineMessage(BV_MSG_STATUS, BV_STATUS_PLAYING, 0, nullptr);
    EXPECT_TRUE(eng.IsPlaying());
    EXPECT_TRUE(eng.IsPlayingOrPaused());
    eng.OnEngineMessage(BV_MSG_STATUS, BV_STATUS_PAUSED, 0, nullptr);
    EXPECT_TRUE(eng.IsPaused());
    EXPECT_EQ(eng.OnEngineMessage(BV_MSG_NETERROR, 0, 0, nullptr), 0);
    EXPECT_TRUE(main->Posted(BV_MSG_STATUS));
    EXPECT_TRUE(main->Posted(BV_MSG_NETERROR));
    // Positions were sent earlier in this test. They are kept in the facade for polling and do not
    // fill the main view's queue.
    EXPECT_FALSE(main->Posted(BV_MSG_POSITION));
    EXPECT_TRUE(main->TakePlayerEvent(nullptr));

    // A rendered picture reaches the main view's Draw with texture and size.
    const int64_t nSize = (int64_t(640) << 32) | 360;
    EXPECT_EQ(eng.OnEngineMessage(BV_MSG_RENDEREND, 7, nSize, nullptr), 5);
    ASSERT_EQ(main->m_lstDraw.size(), 1u);
    EXPECT_EQ(main->m_lstDraw[0].a, 7);
    EXPECT_EQ(main->m_lstDraw[0].b, nSize);
    EXPECT_EQ(main->m_lstDraw[0].layer, 0);

    // Completion: mode 1 skips the main view's next tick, mode 0 plays again from 0.
    EXPECT_EQ(eng.m_nCompleteMode, 1);
    eng.OnEngineMessage(BV_MSG_COMPLETE, 0, 0, nullptr);
    EXPECT_TRUE(main->TakeSkipTick());
    // Taking the flag clears it, so one completion skips one tick.
    EXPECT_FALSE(main->TakeSkipTick());
    EXPECT_TRUE(eng.m_lstCalls.empty());
    eng.m_nCompleteMode = 0;
    eng.OnEngineMessage(BV_MSG_COMPLETE, 0, 0, nullptr);
    EXPECT_FALSE(main->TakeSkipTick());
    // The order matters: back to the start first, then play.
    EXPECT_EQ(eng.m_lstCalls, (std::vector<std::string>{"seek 0", "play"}));

    // A writable array, because the event carries its data as a plain void pointer. The carriage
    // return at the end has to arrive unchanged.
    char szLine[] = "Info T00000001 demo L1 hello\r";
    eng.OnEngineMessage(BV_MSG_LOGLINE, 0, 0, szLine);
    EXPECT_EQ(pLog->m_lstLines, (std::vector<std::string>{szLine}));
    char szLink[] = "http://127.0.0.1/next.m3u8";
    // The event is answered with an error code even though the link is stored and can be read
    // afterwards.
    EXPECT_EQ(eng.OnEngineMessage(BV_MSG_NEWLINK, 0, 0, szLink), BV_ERR_FAILED);
    EXPECT_EQ(eng.GetLinkText(), szLink);

    // A negative target must not show up as a position.
    eng.Seek(-5);
    EXPECT_EQ(eng.GetPosition(), 0);
    eng.SetPictureSize(640, 360);
    int32_t w = 0, h = 0;
    eng.GetPictureSize(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    // The view belongs to main and is deleted with it, so the instance must not keep pointing to
    // it.
    inst->m_pLogView = nullptr;
}

TEST_F(EngnTest, LocalFileAutoPlaysAtFormat)
{
    std::string strFile = testkit::MediaFixture("engn-tone.mp4", "-f lavfi -i sine=frequency=440:duration=4 -c:a aac");
    ASSERT_FALSE(strFile.empty());
    Start();
    TestEngn eng(inst);
    ASSERT_EQ(eng.Init(), 0);
    ASSERT_EQ(eng.OpenUrl(strFile.c_str(), 0), 0);
    EXPECT_EQ(eng.GetCurrentUrl(), strFile);
    // The test never calls Play. The call found in the list below was made by the facade itself
    // once the file was open.
    ASSERT_TRUE(guikit::WaitFor([&] { return eng.IsPlaying(); }));
    EXPECT_TRUE(std::find(eng.m_lstCalls.begin(), eng.m_lstCalls.end(), "play") != eng.m_lstCalls.end());
    // The tone lasts 4 seconds; the looser bound of 3000 does not depend on the exact length the
    // file reports.
    ASSERT_TRUE(guikit::WaitFor([&] { return eng.GetDuration() > 3000; }));
    eng.Stop();
    EXPECT_EQ(eng.GetDuration(), 0);
    EXPECT_EQ(eng.GetPosition(), 0);
}

// A facade whose own members take every event: the owner releases the engine
// before any of them goes, and nothing arrives after that.
TEST_F(EngnTest, ReleaseJoinsTheEngineBeforeAnyPartOfTheFacadeGoes)
{
    std::string strFile = testkit::MediaFixture("engn-tone.mp4", "-f lavfi -i sine=frequency=440:duration=4 -c:a aac");
    ASSERT_FALSE(strFile.empty());
    Start();
    // The counters belong to the derived class and are destroyed before ~TestEngn gets to its own
    // Release. An event in that gap would touch members that no longer exist, so whoever owns such
    // a facade has to call Release first.
    struct CountingEngn : TestEngn
    {
        using TestEngn::TestEngn;
        int32_t OnEngineMessage(uint32_t nId, int32_t nA, int64_t nB, void* pPtr) override
        {
            ++m_nEvents;
            if (m_bReleased)
                ++m_nLate;
            return TestEngn::OnEngineMessage(nId, nA, nB, pPtr);
        }
        // Atomic, because the engine's threads count events while the test thread reads them.
        std::atomic<int> m_nEvents{0}, m_nLate{0};
        std::atomic<bool> m_bReleased{false};
    };
    auto pEng = std::make_unique<CountingEngn>(inst);
    ASSERT_EQ(pEng->Init(), 0);
    ASSERT_EQ(pEng->OpenUrl(strFile.c_str(), 0), 0);
    ASSERT_TRUE(guikit::WaitFor([&] { return pEng->IsPlaying() && pEng->GetDuration() > 3000; }));
    // Released while positions and log lines still come in.
    pEng->Release();
    // Set only after Release has returned, so an event still handled while it was joining does not
    // count as late.
    pEng->m_bReleased = true;
    EXPECT_GT(pEng->m_nEvents.load(), 0);
    // Without an engine, calls answer with a state error instead of reaching for the table.
    EXPECT_EQ(pEng->Play(), BV_ERR_STATE);
    EXPECT_EQ(pEng->GetParam(BV_PARAM_AUDIOTRACKS, 0, nullptr), BV_ERR_STATE);
    // Releasing twice is allowed, and has to be, since the destructor does it once more.
    pEng->Release();
    // A thread that outlived the release would show itself here.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(pEng->m_nLate.load(), 0);
    pEng.reset();
}

namespace {

// Two full pieces of 4194304 bytes and a rest of 1611392, so the download is tested with a short
// last range. The size listed for book1.mp4 has to be the same number.
constexpr int64_t kBookSize = 10000000;

struct BookTest : EngnTest
{
    testkit::TempDir dir;
    olvar::site::Site site;
    std::string video;

    // The site is up and env points to it before any test calls Start, so the instance finds its
    // addresses in place.
    void SetUp() override
    {
        olvar::site::SiteOptions opt;
        opt.root = dir.Path();
        ASSERT_GT(site.Start(opt), 0) << site.Error();
        env.PointAt(site.Url(""));
        video.resize(kBookSize);
        // The fixed seed gives the same bytes on each run, and random content makes a range
        // written to the wrong place show up in the comparison.
        std::mt19937 rng(7);
        for (auto& c : video)
            c = char(rng());
        ASSERT_TRUE(site.PutFile("/appvideo/book1.mp4", video));
        // Only book1.mp4 has a size that leads to a download. 16777216 is 16 MiB and too large,
        // and the others are negative, zero or not a number.
        for (auto [file, size] : std::vector<std::pair<const char*, const char*>>{
                 {"book1.mp4", "10000000"}, {"big.mp4", "16777216"}, {"neg.mp4", "-5"}, {"zero.mp4", "0"}, {"nan.mp4", "abc"}})
            ASSERT_TRUE(site.Db().Insert("video_files", {{"file", file}, {"size", size}}));
    }
    // The local name is the MD5 of the address from "appvideo/" on, so the host and port of the
    // site play no part in it. An address without that part makes substr throw. Start must have
    // run, since the folder comes from inst.
    std::string Local(const std::string& strUrl)
    {
        CMd5Hash md5;
        return inst->m_strDownFolder + md5.GetHexText(strUrl.substr(strUrl.find("appvideo/")).c_str()) + ".mp4";
    }
};

}  // namespace

TEST_F(BookTest, ListedVideoIsFetchedInRangesThenOpenedLocally)
{
    Start();
    TestEngn eng(inst);
    ASSERT_EQ(eng.Init(), 0);
    const std::string strUrl = site.Url("/appvideo/book1.mp4");
    // The delay keeps the download running long enough for the checks right after the open.
    site.SetFault("/appvideo/book1.mp4", olvar::site::Fault::Delay(200));
    ASSERT_EQ(eng.OpenUrl(strUrl.c_str(), 0), 0);
    // The ends are inclusive, so the last range stops at 10000000 - 1.
    EXPECT_EQ(eng.Ranges(), (std::vector<std::pair<int64_t, int64_t>>{{0, 4194303}, {4194304, 8388607}, {8388608, 9999999}}));
    EXPECT_TRUE(eng.IsDownloading());
    // While the download runs, another open is refused and does not start a second one.
    EXPECT_EQ(eng.OpenUrl(strUrl.c_str(), 0), BV_ERR_STATE);
    EXPECT_EQ(main->Waits(), (std::vector<int>{1}));

    ASSERT_TRUE(guikit::WaitFor([&] { return !eng.IsDownloading(); }));
    const std::string strLocal = Local(strUrl);
    EXPECT_EQ(eng.GetCurrentUrl(), strLocal);
    EXPECT_EQ(testkit::ReadFile(strLocal), video);
    // The data is gathered in a .part file; under the final name there is only ever a complete
    // video.
    EXPECT_FALSE(fs::exists(strLocal + ".part"));
    EXPECT_EQ(main->Waits(), (std::vector<int>{1, 0}));
    // One request for each range, and a single one for the list.
    EXPECT_EQ(site.JournalCount("/appvideo/book1.mp4"), 3u);
    EXPECT_EQ(site.JournalCount("/bjson.php"), 1u);
    EXPECT_TRUE(fs::exists(inst->m_strDataFolder + CPlayEngn::kListFile));

    // Later opens take the local copy at once; a start position skips the resolution.
    eng.Stop();
    ASSERT_EQ(eng.OpenUrl(strUrl.c_str(), 0), 0);
    EXPECT_EQ(eng.GetCurrentUrl(), strLocal);
    // With the local copy present the answer is its path, and no download is needed.
    EXPECT_EQ(eng.OpenBookVideo(strUrl), strLocal);
    eng.Stop();
    // Without the local copy, the next open cannot succeed by finding it; the address must stay as
    // given because of the start position of 5000.
    fs::remove(strLocal);
    site.ClearJournal();
    eng.OpenUrl(strUrl.c_str(), 5000);
    EXPECT_EQ(eng.GetCurrentUrl(), strUrl);
    EXPECT_FALSE(eng.IsDownloading());
    eng.Stop();
}

TEST_F(BookTest, UnlistedLargeAndBadSizesPlayFromTheNetwork)
{
    Start();
    TestEngn eng(inst);
    for (const char* szFile : {"big.mp4", "neg.mp4", "zero.mp4", "nan.mp4", "unlisted.mp4"}) {
        std::string strUrl = site.Url(std::string("/appvideo/") + szFile);
        // The address comes back unchanged, which means playing from the network. No engine is
        // needed for this, so Init is left out.
        EXPECT_EQ(eng.OpenBookVideo(strUrl), strUrl) << szFile;
        EXPECT_FALSE(eng.IsDownloading()) << szFile;
    }
    EXPECT_EQ(site.JournalCount("/bjson.php"), 1u);  // the list is fetched once
    // Links outside the video store are never resolved.
    EXPECT_EQ(eng.OpenBookVideo("/local/appvideo/book1.mp4"), "/local/appvideo/book1.mp4");
    // The first link has the folder but no site in front of it; this one is on the site but in
    // another folder.
    EXPECT_EQ(eng.OpenBookVideo(site.Url("/video/book1.mp4")), site.Url("/video/book1.mp4"));
}

TEST_F(BookTest, BrokenListsPlayFromTheNetwork)
{
    const std::string strPath = "/appvideo/book1.mp4";
    // Empty, malformed and failed answers; the connection dropped.
    for (auto fault : {olvar::site::Fault::Empty(), olvar::site::Fault::Err(), olvar::site::Fault::Status500(),
                       olvar::site::Fault::Drop()}) {
        site.SetFault("bjson.php", fault);
        // Each fault gets an instance of its own, so no list kept in memory from an earlier round
        // can answer for it.
        Start();
        {
            TestEngn eng(inst);
            std::string strUrl = site.Url(strPath);
            EXPECT_EQ(eng.OpenBookVideo(strUrl), strUrl);
            EXPECT_FALSE(eng.IsDownloading());
            // A broken answer must not be saved, or a later start would read it as the list.
            EXPECT_FALSE(fs::exists(inst->m_strDataFolder + CPlayEngn::kListFile));
        }
        // The facade's block has closed before this, because it uses the instance that goes here.
        main.reset();
    }
    // No web database at all.
    site.ClearFaults();
    // Nothing listens on this port, so the connection itself fails. The setting has to be made
    // before Start to take effect on the new instance.
    env.Set("webdb_base_url", "http://127.0.0.1:" + std::to_string(guikit::ClosedPort()) + "/");
    Start();
    TestEngn eng(inst);
    EXPECT_EQ(eng.OpenBookVideo(site.Url(strPath)), site.Url(strPath));
}

TEST_F(BookTest, StopDuringTheDownloadRemovesTheRestAndLeavesNoFile)
{
    Start();
    TestEngn eng(inst);
    const std::string strUrl = site.Url("/appvideo/book1.mp4");
    // Long enough for the ranges to be still unanswered when Stop comes.
    site.SetFault("/appvideo/book1.mp4", olvar::site::Fault::Delay(400));
    ASSERT_EQ(eng.OpenUrl(strUrl.c_str(), 0), 0);
    // Waits until a request has really reached the site, so Stop meets a transfer in progress and
    // not just a queue.
    ASSERT_TRUE(site.WaitForRequests("/appvideo/book1.mp4", 1));
    eng.Stop();
    EXPECT_FALSE(eng.IsDownloading());
    EXPECT_EQ(inst->m_pDownMng->GetCount(), 0u);
    // Stop also takes the wait display down again.
    EXPECT_EQ(main->Waits(), (std::vector<int>{1, 0}));
    // The ranges in flight end without a receiver: nothing is written.
    ASSERT_TRUE(guikit::WaitFor([&] {
        // Counts the requests that already have a status. Once that equals all requests for the
        // file, none is still being answered.
        size_t n = 0;
        for (const auto& e : site.Journal())
            n += e.path == "/appvideo/book1.mp4" && e.status != 0;
        return n == site.JournalCount("/appvideo/book1.mp4");
    }));
    // The receiving side has to be finished too; otherwise a late write could still create a file
    // after the checks below.
    ASSERT_TRUE(guikit::WaitFor([&] { return inst->m_pDownMng->IsIdle(); }));
    const std::string strLocal = Local(strUrl);
    EXPECT_FALSE(fs::exists(strLocal));
    EXPECT_FALSE(fs::exists(strLocal + ".part"));
    // A later open starts over and completes.
    site.ClearFaults();
    // The local path is returned at once, while the file is still being fetched; it can be read
    // only after IsDownloading turns false.
    EXPECT_EQ(eng.OpenBookVideo(strUrl), strLocal);
    EXPECT_TRUE(eng.IsDownloading());
    ASSERT_TRUE(guikit::WaitFor([&] { return !eng.IsDownloading(); }));
    EXPECT_EQ(testkit::ReadFile(strLocal), video);
}
