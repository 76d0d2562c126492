// The engine's C function table, its command rules and its parameters,
// reached only through the table.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "EngineHost.h"
#include "tests/kit/TestKit.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"

using enginekit::EngineHost;

namespace {

// Answers with headers and then never sends the body (for about 3 s), so
// that an open stays in the opening status.
class StallServer
{
public:
    // The route is registered before Start runs. Its handler captures this, so it uses the members
    // of this very object while a request is being served.
    StallServer()
    {
        m_server.Http().Get("/stall.mp4", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("video/mp4", [this](size_t, httplib::DataSink&) {
                // 300 rounds of 10 ms make the 3 s. The flag is looked at in each round, so a quit
                // is noticed after about one sleep.
                for (int i = 0; i < 300 && !m_bQuit; i++)
                    SleepMs(10);
                // False makes httplib break off the response, so the client gets headers and no
                // body byte, not even a regular end.
                return false;
            });
        });
    }
    // Without the flag a handler still in its loop would keep the server thread busy for the rest
    // of the 3 s.
    ~StallServer() { m_bQuit = true; }
    bool Start() { return m_server.Start(); }
    std::string Url() const { return m_server.Url("/stall.mp4"); }

private:
    testkit::LoopbackServer m_server;
    // Atomic because the destructor sets it on the test's thread while a server thread polls it.
    std::atomic<bool> m_bQuit{false};
};

}  // namespace

TEST(EngineTable, CreateFillsTheTableAndNullHandlesAreRefused)
{
    EXPECT_EQ(BVEngnOps_Create(nullptr), BV_ERR_BADARG);
    BVEngnOps ops{};
    ASSERT_EQ(BVEngnOps_Create(&ops), BV_OK);
    EXPECT_EQ(ops.nVersion, 0x01000001u);
    ASSERT_NE(ops.hPlayer, nullptr);
    ASSERT_NE(ops.pInst, nullptr);

    // Every entry answers BV_ERR_BADARG for a null handle; the status query 0.
    EXPECT_EQ(ops.BVEngn_SetCallback(nullptr, nullptr, nullptr), BV_ERR_BADARG);
    EXPECT_EQ(ops.BVEngn_Init(nullptr, nullptr, 0, 0, 0, 1), BV_ERR_BADARG);
    EXPECT_EQ(ops.BVEngn_Open(nullptr, "x", 0, 0), BV_ERR_BADARG);
    EXPECT_EQ(ops.BVEngn_Play(nullptr), BV_ERR_BADARG);
    EXPECT_EQ(ops.BVEngn_Pause(nullptr), BV_ERR_BADARG);
    EXPECT_EQ(ops.BVEngn_Stop(nullptr), BV_ERR_BADARG);
    EXPECT_EQ(ops.BVEngn_Lock(nullptr, true), BV_ERR_BADARG);
    EXPECT_EQ(ops.BVEngn_GetStatus(nullptr), 0);
    EXPECT_EQ(ops.BVEngn_Seek(nullptr, 10), BV_ERR_BADARG);
    EXPECT_EQ(ops.BVEngn_SetVolume(nullptr, 5), BV_ERR_BADARG);
    EXPECT_EQ(ops.BVEngn_CheckActive(nullptr), BV_ERR_BADARG);
    EXPECT_EQ(ops.BVEngn_SetParam(nullptr, 64, 0, 0, nullptr), BV_ERR_BADARG);
    EXPECT_EQ(ops.BVEngn_GetParam(nullptr, 64, 0, nullptr), BV_ERR_BADARG);
    // These two get the live handle, not null, and are expected to answer 0.
    EXPECT_EQ(ops.BVEngn_Reserved11(ops.hPlayer), 0);
    EXPECT_EQ(ops.BVEngn_Reserved19(ops.hPlayer), 0);

    EXPECT_EQ(BVEngnOps_Release(&ops), BV_OK);
    EXPECT_EQ(ops.hPlayer, nullptr);
    // The first release has set hPlayer to null, and a second one on the same table answers an
    // error instead of BV_OK.
    EXPECT_EQ(BVEngnOps_Release(&ops), BV_ERR_BADARG);
    EXPECT_EQ(BVEngnOps_Release(nullptr), BV_ERR_BADARG);
}

TEST(EngineTable, NothingButAnOpenBeforeTheFirstOpen)
{
    EngineHost host(false);
    CPlayerMain* h = host.H();
    BVEngnOps& ops = host.Ops();
    // The same 0 as for a null handle, so the status alone does not tell the two apart.
    EXPECT_EQ(ops.BVEngn_GetStatus(h), 0);
    EXPECT_EQ(ops.BVEngn_Play(h), BV_ERR_STATE);
    EXPECT_EQ(ops.BVEngn_Pause(h), BV_ERR_STATE);
    // Stop while not playing does nothing and answers 0.
    EXPECT_EQ(ops.BVEngn_Stop(h), BV_OK);
    // Unknown duration: a seek cannot be placed.
    EXPECT_EQ(ops.BVEngn_GetDuration(h), -1);
    EXPECT_EQ(ops.BVEngn_Seek(h, 1000), BV_ERR_FAILED);
    EXPECT_EQ(ops.BVEngn_CheckActive(h), BV_ERR_STATE);
    EXPECT_EQ(ops.BVEngn_Lock(h, true), BV_ERR_STATE);
    EXPECT_EQ(ops.BVEngn_SetParam(h, 1, 0, 0, nullptr), BV_ERR_STATE);
    EXPECT_EQ(ops.BVEngn_SetParam(h, 2, 0, 0, nullptr), BV_ERR_STATE);
    // A queued parameter of an unknown id cannot be queued before an open either.
    EXPECT_EQ(ops.BVEngn_SetParam(h, 4242, 1, 0, nullptr), BV_ERR_STATE);
    // These ids need an opened item, unlike the stored parameters of the next test, which read
    // back without one.
    int32_t n = 7;
    for (int32_t nId : {69, 97, 98})
        EXPECT_EQ(ops.BVEngn_GetParam(h, nId, 1000, &n), BV_ERR_STATE) << nId;
    // An open is allowed in this state, so the refusal comes from the null URL alone.
    EXPECT_EQ(ops.BVEngn_Open(h, nullptr, 0, 0), BV_ERR_BADARG);
}

TEST(EngineTable, StoredParametersReadBack)
{
    EngineHost host(false);
    CPlayerMain* h = host.H();
    BVEngnOps& ops = host.Ops();

    struct SpeedCase
    {
        float fIn;
        float fOut;
    };
    // The speed is held within 0.2 to 8.0: 0.1 and -3 come back as 0.2, and 10 as 8. NaN compares
    // false with every bound, so simple comparisons could let it through; the expected answer for
    // it is the upper limit.
    for (SpeedCase c : {SpeedCase{0.1f, 0.2f}, SpeedCase{10.0f, 8.0f}, SpeedCase{8.0f, 8.0f},
                        SpeedCase{1.5f, 1.5f}, SpeedCase{NAN, 8.0f}, SpeedCase{-3.0f, 0.2f}}) {
        float f = c.fIn;
        // The speed travels through the pointer argument as a float; the two integers are left at
        // 0.
        EXPECT_EQ(ops.BVEngn_SetParam(h, BV_PARAM_SPEED, 0, 0, &f), BV_OK);
        float fGot = 0;
        EXPECT_EQ(ops.BVEngn_GetParam(h, BV_PARAM_SPEED, 0, &fGot), BV_OK);
        EXPECT_FLOAT_EQ(fGot, c.fOut) << c.fIn;
    }

    int32_t n = 0;
    ops.BVEngn_SetParam(h, BV_PARAM_ROTATE, 90, 0, nullptr);
    ops.BVEngn_GetParam(h, BV_PARAM_ROTATE, 0, &n);
    EXPECT_EQ(n, 90);
    // The second integer is a step added to the stored angle: 90 + 300 = 390, and less one full
    // turn of 360 that gives 30. The check therefore depends on the 90 set just before.
    ops.BVEngn_SetParam(h, BV_PARAM_ROTATE, 0, 300, nullptr);
    ops.BVEngn_GetParam(h, BV_PARAM_ROTATE, 0, &n);
    EXPECT_EQ(n, 30);

    struct Plain
    {
        int32_t nId;
        int32_t nSet;
        int32_t nGet;
    };
    // Id 48 is kept as a flag, so 5 reads back as 1. The values for 81, 82, 83 and 96 return
    // unchanged, the negative one included.
    for (Plain c : {Plain{48, 5, 1}, Plain{48, 0, 0}, Plain{49, 1, 1}, Plain{50, 0, 0}, Plain{50, 1, 1},
                    Plain{81, 40, 40}, Plain{82, 60, 60}, Plain{83, -20, -20}, Plain{96, 250, 250}}) {
        EXPECT_EQ(ops.BVEngn_SetParam(h, c.nId, c.nSet, 0, nullptr), BV_OK);
        // No row expects -99, so a query that answers BV_OK without writing its result fails the
        // comparison.
        n = -99;
        EXPECT_EQ(ops.BVEngn_GetParam(h, c.nId, 0, &n), BV_OK);
        EXPECT_EQ(n, c.nGet) << c.nId;
    }

    // The start position is 64 bits wide and goes in and out through the pointer, not through the
    // integer arguments.
    int64_t llStart = 5000;
    EXPECT_EQ(ops.BVEngn_SetParam(h, BV_PARAM_STARTPOS, 0, 0, &llStart), BV_OK);
    int64_t llGot = 0;
    EXPECT_EQ(ops.BVEngn_GetParam(h, BV_PARAM_STARTPOS, 0, &llGot), BV_OK);
    EXPECT_EQ(llGot, 5000);
    llStart = 0;
    ops.BVEngn_SetParam(h, BV_PARAM_STARTPOS, 0, 0, &llStart);

    // n still holds the 250 of the last row above, so the 0 must have been written by this call.
    EXPECT_EQ(ops.BVEngn_GetParam(h, 33, 0, &n), BV_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ops.BVEngn_GetParam(h, BV_PARAM_FORMAT, 0, &n), BV_OK);
    EXPECT_EQ(n, 0);
    // With no item open, reading an unknown id gives its own error, whereas setting one gives
    // BV_ERR_STATE, as the test before shows.
    EXPECT_EQ(ops.BVEngn_GetParam(h, 12345, 0, &n), BV_ERR_UNKNOWNID);
    // No save folder: 72 is not handled; -1 without a save returns at once.
    EXPECT_EQ(ops.BVEngn_GetParam(h, BV_PARAM_HLSSAVE, 0, nullptr), BV_ERR_NOTHANDLED);
    EXPECT_EQ(ops.BVEngn_SetParam(h, BV_PARAM_HLSSAVE, -1, 0, nullptr), BV_OK);
    EXPECT_EQ(ops.BVEngn_SetParam(h, BV_PARAM_RENDER, 0, 0, nullptr), BV_OK);

    EXPECT_EQ(ops.BVEngn_GetVolume(h), 100);
    EXPECT_EQ(ops.BVEngn_SetVolume(h, 40), BV_OK);
    EXPECT_EQ(ops.BVEngn_GetVolume(h), 40);
}

TEST(EngineTable, SecondInitIsRefused)
{
    EngineHost host(false);
    BVEngnOps& ops = host.Ops();
    ops.BVEngn_SetParam(host.H(), BV_PARAM_HOSTRENDER, 1, 0, nullptr);
    // Both calls carry the same arguments, so only the success of the first can explain the
    // refusal of the second.
    EXPECT_EQ(ops.BVEngn_Init(host.H(), nullptr, 0, 320, 240, 1), BV_OK);
    EXPECT_EQ(ops.BVEngn_Init(host.H(), nullptr, 0, 320, 240, 1), BV_ERR_STATE);
}

TEST(EngineTable, LockNeedsAnActivePlayerAndOnlyTheHolderUnlocks)
{
    StallServer server;
    ASSERT_TRUE(server.Start());
    EngineHost host(false);
    CPlayerMain* h = host.H();
    BVEngnOps& ops = host.Ops();
    // Nothing held: an unlock is refused.
    EXPECT_EQ(ops.BVEngn_Lock(h, false), BV_ERR_STATE);
    host.Open(server.Url());
    // Commands run later on another thread, so the test waits for the status before it tries the
    // lock, which needs an active player.
    ASSERT_TRUE(host.PumpUntil([&] { return ops.BVEngn_GetStatus(h) == BV_STATUS_OPENING; }, 3000));

    ASSERT_EQ(ops.BVEngn_Lock(h, true), BV_OK);
    int32_t nOther = 0;
    // The lock belongs to the thread that took it: this unlock is refused, while the same call
    // from the test's thread succeeds further down. The join comes before nOther is read, so a
    // plain integer is enough.
    std::thread([&] { nOther = ops.BVEngn_Lock(h, false); }).join();
    EXPECT_EQ(nOther, BV_ERR_STATE);
    // Once stopped, the holder still lets go.
    ASSERT_EQ(ops.BVEngn_Stop(h), BV_OK);
    // Stop returns before its work is done. Waiting for the stopped status makes sure that the
    // unlock below really meets a stopped player.
    ASSERT_TRUE(host.PumpUntil([&] { return ops.BVEngn_GetStatus(h) == BV_STATUS_STOPPED; }, 3000));
    EXPECT_EQ(ops.BVEngn_Lock(h, false), BV_OK);
    // The lock was given back one line above, so nothing is held now. The next line fails for
    // another reason: a stopped player cannot be locked.
    EXPECT_EQ(ops.BVEngn_Lock(h, false), BV_ERR_STATE);
    EXPECT_EQ(ops.BVEngn_Lock(h, true), BV_ERR_STATE);
}

TEST(EngineTable, CommandsReplaceTheirQueuedKind)
{
    StallServer server;
    ASSERT_TRUE(server.Start());
    EngineHost host(false, false);
    CPlayerMain* h = host.H();
    BVEngnOps& ops = host.Ops();
    host.Open(server.Url());
    ASSERT_TRUE(host.PumpUntil([&] { return ops.BVEngn_GetStatus(h) == BV_STATUS_OPENING; }, 3000));
    // A queued parameter replaces a queued parameter, whatever its id; it is
    // answered 0 here and refused later on the command thread.
    EXPECT_EQ(ops.BVEngn_SetParam(h, 4242, 1, 0, nullptr), BV_OK);
    EXPECT_EQ(ops.BVEngn_SetParam(h, 4243, 1, 0, nullptr), BV_OK);
    EXPECT_EQ(ops.BVEngn_Pause(h), BV_OK);
    EXPECT_EQ(ops.BVEngn_Pause(h), BV_OK);
    // The pause takes effect although the body has never arrived, and a paused player still counts
    // as active.
    ASSERT_TRUE(host.PumpUntil([&] { return ops.BVEngn_GetStatus(h) == BV_STATUS_PAUSED; }, 3000));
    EXPECT_EQ(ops.BVEngn_CheckActive(h), BV_OK);
    // Release while the feeder waits on the stalled body.
    EXPECT_LT(host.Release(), 3000);
}

// The host sets texts while the workers read them (proxy, cache folder,
// snapshot request): readers always get a whole text, never a torn one. The
// thread-sanitizer leg watches the accesses themselves.
TEST(EngineTable, TextParametersSetWhileWorkersReadThem)
{
    EngineHost host(false);
    CPlayerMain* h = host.H();
    BVEngnOps& ops = host.Ops();
    // The reader goes straight to the instance's text members, as the workers do, while the writes
    // go through the table.
    CBaseInst* pInst = ops.pInst;
    // The two texts differ in length and in content, so a mixture of them, or one cut short,
    // equals neither.
    const std::string strShort = "/tmp/a";
    const std::string strLong(300, 'b');
    std::atomic<bool> bDone{false};
    std::atomic<int> nTorn{0};
    std::thread reader([&] {
        while (!bDone) {
            // An empty text is accepted because the reader may run before the first write. Each
            // other text must equal one of the two in full, and a mismatch adds 1.
            for (std::string s : {pInst->m_strCacheDir.Get(), pInst->m_strProxyHost.Get(), pInst->m_strSnapPath.Get()})
                nTorn += !s.empty() && s != strShort && s != strLong;
        }
    });
    // The last round is i = 1999, which is odd, so strLong is what remains. The checks after the
    // join depend on that.
    for (int i = 0; i < 2000; ++i) {
        const std::string& s = i % 2 ? strLong : strShort;
        ops.BVEngn_SetParam(h, BV_PARAM_CACHEDIR, 0, 0, (void*)s.c_str());
        ops.BVEngn_SetParam(h, BV_PARAM_PROXY, 8080, 0, (void*)s.c_str());
        ops.BVEngn_SetParam(h, BV_PARAM_SNAPSHOT, 64, 48, (void*)s.c_str());
    }
    // This has to come before the join, since the reader leaves its loop only on this flag.
    bDone = true;
    reader.join();
    EXPECT_EQ(nTorn.load(), 0);
    EXPECT_EQ(pInst->m_strCacheDir.Get(), strLong);
    EXPECT_EQ(pInst->m_nProxyPort.load(), 8080);
    // a served snapshot clears only its own request
    EXPECT_FALSE(pInst->m_strSnapPath.ClearIf(strShort));
    // The stored text is strLong, so clearing with strShort has changed nothing and this call
    // finds its match. A newer request thus survives the end of an older one.
    EXPECT_TRUE(pInst->m_strSnapPath.ClearIf(strLong));
    EXPECT_TRUE(pInst->m_strSnapPath.empty());
}
