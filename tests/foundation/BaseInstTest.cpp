/*
 * Exercises an engine instance, the objects that register with it and the message queue through
 * which it reports to a host callback. The delivery tests attach a RecordingHost to a CBaseInst,
 * raise events and compare what the host recorded, including the thread it ran on. Where the queue
 * itself is examined, the instance is put into the closing status first, so that only the test
 * takes messages out, one DeliverMsg call at a time. Payload ownership is followed through the
 * shared counter g_nFreed, which a test resets before it counts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/BVLog.h"
#include "foundation/CBaseInst.h"
#include "foundation/CBaseObject.h"
#include "tests/kit/TestKit.h"
#include "tests/foundation/RecordingHost.h"

namespace {

// The name set in the constructor is what the logging test later looks for in the line that
// reaches the host.
class CProbe : public CBaseObject
{
public:
    explicit CProbe(CBaseInst* pInst) : CBaseObject(pInst) { SetName("CProbe"); }
    void Say(const char* szWhat) { BVLOGI("%s", szWhat); }
};

// Keeps the delivery thread from running, so the queue can be inspected and
// delivered by hand: the thread ends as soon as it sees the closing status.
void HoldDelivery(CBaseInst& inst) { inst.SetStatus(BV_STATUS_CLOSING); }

// Atomic, so a payload released on a thread other than the test's is still counted correctly.
std::atomic<int> g_nFreed{0};
void CountFree(void* p)
{
    g_nFreed++;
    std::free(p);
}
// Comes from malloc because CountFree hands the memory back with free.
void* NewPayload() { return std::malloc(16); }

}  // namespace

TEST(BaseObject, NameKeepsTheLastPathPart)
{
    // The three lengths sit around the limit: 63 characters are kept whole, while 64 and 70 are
    // both cut to 62, not to 63.
    std::string s70(70, 'x');
    std::string s63(63, 'y');
    std::string s64(64, 'z');
    struct { std::string in, out; } table[] = {
        {"CPlayerMain", "CPlayerMain"},
        {"src/engine/CPlayMedia", "CPlayMedia"},
        {"a/b\\CDownHttpLib", "CDownHttpLib"},  // backslash wins even after a slash
        {"a\\b/CName", "b/CName"},              // a slash after the last backslash is kept
        {"dir/", ""},
        {s70, std::string(62, 'x')},
        {s63, s63},
        {s64, std::string(62, 'z')},
    };
    for (const auto& row : table) {
        CBaseObject obj(nullptr);
        obj.SetName(row.in.c_str());
        EXPECT_EQ(std::string(obj.m_szObjName), row.out) << row.in;
        // The last byte has to be zero for every length, or a reader of the array would run past
        // its end.
        EXPECT_EQ(obj.m_szObjName[CBaseObject::kNameSize - 1], 0);
    }
    // Null is a legal instance: the object then belongs to none and keeps the default name.
    CBaseObject plain(nullptr);
    EXPECT_STREQ(plain.GetName(), "CBaseObject");
    EXPECT_EQ(plain.m_pBaseInst, nullptr);
}

TEST(BaseInst, ObjectsRegisterOnceAndLeaveOnDelete)
{
    CBaseInst inst;
    size_t nBase = inst.GetObjectCount();  // the status record is one
    {
        CProbe a(&inst);
        EXPECT_EQ(inst.GetObjectCount(), nBase + 1);
        // Construction has already registered the probe, so a second add answers -1 and leaves the
        // count as it was.
        EXPECT_EQ(inst.AddObject(&a), -1);
        EXPECT_EQ(inst.GetObjectCount(), nBase + 1);
    }
    // The end of the scope destroyed the probe, and its destructor took it out of the instance.
    // Otherwise the instance would keep a pointer to a dead object.
    EXPECT_EQ(inst.GetObjectCount(), nBase);
    CBaseObject stranger(nullptr);
    EXPECT_EQ(inst.RemoveObject(&stranger), -1);
    // An object built without an instance can still be entered by hand. 1 reports that the list
    // changed, -1 that there was nothing to do, as in the second removal.
    EXPECT_EQ(inst.AddObject(&stranger), 1);
    EXPECT_EQ(inst.RemoveObject(&stranger), 1);
    EXPECT_EQ(inst.RemoveObject(&stranger), -1);
}

TEST(BaseInst, DefaultsAndDebugMarker)
{
    testkit::TempHome home;
    {
        CBaseInst inst;
        EXPECT_EQ(inst.GetStatus(), BV_STATUS_NONE);
        EXPECT_TRUE(inst.m_bCache.load());
        EXPECT_EQ(inst.m_nInitFlag, 1);
        EXPECT_EQ(inst.m_nConnectTimeout, 10000);
        EXPECT_EQ(inst.m_nReadTimeout, 20000);
        EXPECT_FALSE(inst.m_bDebug);
        EXPECT_FALSE(inst.IsSeeking());
        ASSERT_NE(inst.GetClock(), nullptr);
        ASSERT_NE(inst.GetNotify(), nullptr);
        ASSERT_NE(inst.GetPlayStatus(), nullptr);
        EXPECT_STREQ(inst.GetPlayStatus()->GetName(), "CPlayStatus");
    }
    // The marker is written between the two instances, so the same constructor call gives a
    // different debug flag. It is looked up during construction, and an instance that already
    // exists would not be switched by this test's file.
    testkit::WriteFile(home.AppFolder() + "bvdebug", "");
    CBaseInst inst;
    EXPECT_TRUE(inst.m_bDebug);
}

TEST(BaseInst, NotifyWithoutCallbackQueuesNothing)
{
    CBaseInst inst;
    EXPECT_EQ(inst.Notify(BV_MSG_POSITION, 1, 2, nullptr, false), BV_ERR_STATE);
    EXPECT_EQ(inst.Notify(BV_MSG_POSITION, 1, 2, nullptr, true), BV_ERR_STATE);
    // A status change succeeds with nobody listening. It leaves no message behind and does not
    // start the delivery thread either.
    EXPECT_EQ(inst.SetStatus(BV_STATUS_OPENING), BV_OK);
    EXPECT_EQ(inst.GetNotify()->GetCount(), 0u);
    EXPECT_FALSE(inst.GetNotify()->IsThreadStarted());
    // an owned payload that cannot be sent is not leaked
    g_nFreed = 0;
    // The call takes over the payload even when it fails, so a caller that gets an error must not
    // free it again.
    EXPECT_EQ(inst.NotifyOwned(BV_MSG_SUBTITLE, 0, 0, NewPayload(), CountFree, true, false), BV_ERR_STATE);
    EXPECT_EQ(g_nFreed.load(), 1);
}

TEST(BaseInst, ImmediateNotifyRunsInTheCallersThread)
{
    CBaseInst inst;
    // Declared after the instance so that it is destroyed first and can clear its callback while
    // the instance still exists.
    RecordingHost host(&inst);
    host.nAnswer = BV_ERR_FAILED;
    // The host's own answer comes back through Notify. The callback has finished by then, so the
    // events can be read without waiting.
    EXPECT_EQ(inst.Notify(BV_MSG_NEWLINK, 3, 4, nullptr, true), BV_ERR_FAILED);
    auto ev = host.Events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].nA, 3);
    EXPECT_EQ(ev[0].nB, 4);
    EXPECT_EQ(ev[0].thread, std::this_thread::get_id());
    EXPECT_EQ(inst.GetNotify()->GetCount(), 0u);
}

TEST(BaseInst, StatusChangesReachTheHostInOrder)
{
    CBaseInst inst;
    RecordingHost host(&inst);
    inst.SetStatus(BV_STATUS_OPENING);
    // Each change is awaited before the next one, because a queued message replaces an earlier one
    // with the same id. Without the waits, PLAYING could push out an OPENING that was not
    // delivered yet and the host would see fewer than three events.
    ASSERT_TRUE(host.WaitFor(1));
    inst.SetStatus(BV_STATUS_OPENING);  // the same status again is still reported
    ASSERT_TRUE(host.WaitFor(2));
    inst.SetStatus(BV_STATUS_PLAYING);
    ASSERT_TRUE(host.WaitFor(3));
    auto ev = host.Events();
    ASSERT_EQ(ev.size(), 3u);
    int32_t want[] = {BV_STATUS_OPENING, BV_STATUS_OPENING, BV_STATUS_PLAYING};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ev[i].nId, BV_MSG_STATUS);
        EXPECT_EQ(ev[i].nA, want[i]);
        // Queued messages run on the delivery thread, unlike immediate ones.
        EXPECT_NE(ev[i].thread, std::this_thread::get_id());
    }
    EXPECT_EQ(inst.GetPrevStatus(), BV_STATUS_OPENING);
    inst.SetStatus(BV_STATUS_CLOSING);
    EXPECT_EQ(inst.GetStatus(), BV_STATUS_CLOSING);
    EXPECT_EQ(inst.GetNotify()->GetCount(), 0u);
}

TEST(NotifyMsg, SameIdReplacesAndMovesToTheEnd)
{
    CBaseInst inst;
    RecordingHost host(&inst);
    // Must come before the first post. A running delivery thread could empty the queue before the
    // snapshot is taken.
    HoldDelivery(inst);
    CNotifyMsg* q = inst.GetNotify();
    q->PostMsg(BV_MSG_POSITION, 1, 100, nullptr);
    q->PostMsg(BV_MSG_BUFFERED, 0, 500, nullptr);
    q->PostMsg(BV_MSG_POSITION, 2, 200, nullptr);
    auto snap = q->Snapshot();
    // Three posts leave two entries: the second POSITION removes (1, 100) and goes in behind
    // BUFFERED as (2, 200).
    ASSERT_EQ(snap.size(), 2u);
    EXPECT_EQ(snap[0].nId, BV_MSG_BUFFERED);
    EXPECT_EQ(snap[1].nId, BV_MSG_POSITION);
    EXPECT_EQ(snap[1].nB, 200);

    // One call delivers one message, and BV_ERR_AGAIN reports an empty queue.
    while (q->DeliverMsg() == BV_OK) {
    }
    EXPECT_EQ(q->DeliverMsg(), BV_ERR_AGAIN);
    EXPECT_EQ(host.Ids(), (std::vector<uint32_t>{BV_MSG_BUFFERED, BV_MSG_POSITION}));
    EXPECT_EQ(host.Events()[1].nA, 2);
}

TEST(NotifyMsg, OwnedPayloadsAreFreedWhenReplacedOrDropped)
{
    g_nFreed = 0;
    {
        CBaseInst inst;
        RecordingHost host(&inst);
        HoldDelivery(inst);
        CNotifyMsg* q = inst.GetNotify();
        q->PostOwned(BV_MSG_SUBTITLE, 0, 0, NewPayload(), CountFree, true);
        q->PostOwned(BV_MSG_SUBTITLE, 0, 0, NewPayload(), CountFree, true);  // replaces
        // The second post displaced the first message, whose payload was freed with it.
        EXPECT_EQ(g_nFreed.load(), 1);
        q->DeliverMsg();  // handed over to the receiver
        EXPECT_EQ(g_nFreed.load(), 1);
        auto ev = host.Events();
        ASSERT_EQ(ev.size(), 1u);
        // Delivery made the receiver the owner, so the queue did not free this payload. The count
        // rises to 2 here.
        CountFree(ev[0].pPtr);  // as the receiver does

        q->PostOwned(BV_MSG_SUBTITLE, 0, 0, NewPayload(), CountFree, true);
        // The host is detached while a message waits. Whether there is a receiver is therefore
        // decided at delivery, and the dropped payload brings the count to 3.
        inst.SetCallback(nullptr, nullptr);
        q->DeliverMsg();  // no host any more: dropped and freed
        EXPECT_EQ(g_nFreed.load(), 3);
        inst.SetCallback(nullptr, nullptr);
        q->PostOwned(BV_MSG_SUBTITLE, 0, 0, NewPayload(), CountFree, true);
        q->PostOwned(BV_MSG_NEWLINK, 0, 0, NewPayload(), CountFree, false);
    }
    // still queued when the instance went: freed with the queue
    EXPECT_EQ(g_nFreed.load(), 5);
}

TEST(NotifyMsg, QueuedTextIsACopy)
{
    CBaseInst inst;
    RecordingHost host(&inst);
    HoldDelivery(inst);
    char szLink[64];
    std::strcpy(szLink, "http://127.0.0.1/new.m3u8");
    EXPECT_EQ(inst.NotifyText(BV_MSG_NEWLINK, 0, 0, szLink, false), BV_OK);
    // Reuses the caller's buffer before delivery. Had the queue stored just the pointer, the host
    // would read this second text.
    std::strcpy(szLink, "overwritten by the downloader");
    inst.GetNotify()->DeliverMsg();
    auto ev = host.Events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].strText, "http://127.0.0.1/new.m3u8");
}

TEST(NotifyMsg, CallbackMayLogAndPostThroughTheSameInstance)
{
    CBaseInst inst;
    CProbe probe(&inst);
    RecordingHost host(&inst);
    std::atomic<int> nReposts{0};
    host.onEvent = [&](uint32_t nId) {
        if (nId != BV_MSG_POSITION)
            return;
        probe.Say("host saw a position");  // immediate log line under the callback mutex
        // Posting from inside the callback must not deadlock. The counter limits it to one repost,
        // and the BUFFERED event it causes returns at the id check above.
        if (nReposts++ == 0)
            inst.Notify(BV_MSG_BUFFERED, 0, 7, nullptr, false);
    };
    testing::internal::CaptureStdout();
    inst.Notify(BV_MSG_POSITION, 0, 1000, nullptr, false);
    // The result is stored and the capture ended before the assertion, since a failing ASSERT
    // leaves the function and stdout would stay captured.
    bool bArrived = host.WaitFor(2);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bArrived);
    EXPECT_EQ(host.Ids(), (std::vector<uint32_t>{BV_MSG_POSITION, BV_MSG_BUFFERED}));
    auto lines = host.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("CProbe"), std::string::npos);
    EXPECT_NE(lines[0].find("host saw a position\r"), std::string::npos);
}

TEST(NotifyMsg, PostsFromManyThreadsAllArriveAndStartOneThread)
{
    CBaseInst inst;
    RecordingHost host(&inst);
    constexpr int kThreads = 8;
    // Holds all senders back until every thread exists, so their first posts collide and race to
    // start the delivery thread.
    std::atomic<bool> bGo{false};
    std::vector<std::thread> senders;
    for (int i = 0; i < kThreads; ++i) {
        senders.emplace_back([&, i] {
            while (!bGo.load())
                std::this_thread::yield();
            // distinct ids: nothing is replaced
            inst.Notify(1000u + uint32_t(i), i, 0, nullptr, false);
        });
    }
    bGo = true;
    for (auto& t : senders)
        t.join();
    ASSERT_TRUE(host.WaitFor(kThreads));
    EXPECT_TRUE(inst.GetNotify()->IsThreadStarted());
    std::vector<bool> seen(kThreads, false);
    std::thread::id deliverer = host.Events()[0].thread;
    for (const RecordedEvent& e : host.Events()) {
        // Guards the subtraction below: an id under 1000 would wrap around in unsigned arithmetic
        // and index far outside the vector.
        ASSERT_GE(e.nId, 1000u);
        seen[e.nId - 1000u] = true;
        EXPECT_EQ(e.thread, deliverer);  // one delivery thread
    }
    for (bool b : seen)
        EXPECT_TRUE(b);
}

TEST(BaseInst, DeletingAnOpenInstanceDoesNotHang)
{
    // Never set to closing by its owner: the destructor must end the thread itself.
    auto* inst = new CBaseInst;
    RecordingHost* host = new RecordingHost(inst);
    inst->SetStatus(BV_STATUS_PLAYING);
    // Waiting for the event makes sure the delivery thread is really running when the instance is
    // deleted.
    ASSERT_TRUE(host->WaitFor(1));
    g_nFreed = 0;
    inst->GetNotify()->PostOwned(77u, 0, 0, NewPayload(), CountFree, true);
    delete host;  // clears the callback
    delete inst;
    EXPECT_EQ(g_nFreed.load(), 1);
}

// A worker that ends an open while the engine goes must not take the closing
// status back: the threads that wait for it would never end.
TEST(BaseInst, EngineChangesNeverLeaveClosing)
{
    CBaseInst inst;
    inst.SetStatus(BV_STATUS_OPENING);
    inst.SetStatus(BV_STATUS_CLOSING);
    for (int32_t n : {BV_STATUS_STOPPED, BV_STATUS_OPENING, BV_STATUS_PLAYING, BV_STATUS_PAUSED}) {
        // The second argument marks a change made by the engine itself. While closing, such a
        // change is refused and the status stays, whereas the plain call at the end may leave
        // closing.
        EXPECT_EQ(inst.SetStatus(n, true), BV_ERR_STATE);
        EXPECT_EQ(inst.GetStatus(), BV_STATUS_CLOSING);
    }
    EXPECT_EQ(inst.SetStatus(BV_STATUS_CLOSING, true), BV_OK);
    EXPECT_EQ(inst.SetStatus(BV_STATUS_STOPPED), BV_OK);  // the owner may reopen it
}
