// SSDP between two network namespaces joined by a veth pair.
#include <gtest/gtest.h>

#include <atomic>

#include <memory>
#include <mutex>

#include "foundation/BVUtilTime.h"
#include "services/CSsdpClient.h"
#include "tests/services/NetNsKit.h"

using nskit::CNetNsPair;
using nskit::CRawSsdp;
using nskit::WaitFor;

namespace {

// Runs the SSDP client in namespace 0 against a raw UDP peer in namespace 1 and checks both
// directions of traffic. Announcements and search answers must end up in the client's device
// table, keyed by USN, while searches go to the callback, which records each call as one line of
// text. Reception is asynchronous, so the tests poll with WaitFor, mostly for a marker datagram
// sent last, before they judge what came earlier. The idle tick is tested with a fake clock
// instead of real waiting.
class CRecordingCallback : public CSsdpCallback
{
public:
    int32_t OnSsdpMessage(const char* szMethod, const char* szFrom, int32_t nPort) override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        // The sender is null on an idle tick, and appending a null char pointer to a std::string
        // is undefined, so it is written as "(null)".
        m_calls.push_back(std::string(szMethod) + " " + (szFrom ? szFrom : "(null)") + " " + std::to_string(nPort));
        return 0;
    }
    // Returns a copy made under the lock, so callers can walk the list while the client goes on
    // adding calls.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_calls;
    }
    size_t Count(const std::string& call)
    {
        size_t n = 0;
        // Calls() takes m_mtx itself and the mutex is not recursive, so this method must not hold
        // it here.
        for (const std::string& c : Calls())
            n += c == call;
        return n;
    }

private:
    std::mutex m_mtx;
    std::vector<std::string> m_calls;
};

// The extra text lands between LOCATION and USN, so each header line in it must end with its own
// CRLF, as in "SERVER: first\r\n"; otherwise it would run into the USN line.
std::string Notify(const std::string& usn, const std::string& extra = "")
{
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
           "LOCATION: http://10.9.9.9/d.xml\r\n" +
           extra + "USN: " + usn + "\r\n\r\n";
}

const char* kSearch = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
                      "ST: ssdp:all\r\n\r\n";

// Atomic because a test moves the time on while a client is running.
std::atomic<int64_t> g_nNow{5000};
int64_t FakeNow()
{
    return g_nNow;
}

// A running client made inside namespace 0.
std::unique_ptr<CSsdpClient> StartClient(const CNetNsPair& ns, CSsdpCallback* pCallback)
{
    std::unique_ptr<CSsdpClient> client;
    // A Linux socket belongs to the namespace it was created in, so Open has to run inside
    // namespace 0. The EXPECT checks do not abort, so the client is returned even if one of them
    // fails.
    ns.Run(0, [&] {
        client.reset(new CSsdpClient(pCallback));
        EXPECT_TRUE(client->Open());
        EXPECT_TRUE(client->Start());
    });
    return client;
}

}  // namespace

TEST(SsdpClient, NothingIsSentBeforeOpen)
{
    CSsdpClient client(nullptr);
    EXPECT_FALSE(client.Search("ssdp:all", 3));
    EXPECT_FALSE(client.SendRaw("x", nullptr, 1900));
    EXPECT_FALSE(client.Start());
    // Stop must also return on a client that was never opened or started.
    client.Stop();
    CSsdpSocket sock;
    EXPECT_EQ(sock.GetSocket(), -1);
    // Without an open socket, Recv gives an empty string.
    EXPECT_EQ(sock.Recv(10), "");
}

TEST(SsdpClient, RecordsAnnouncementsAndAnswersByUsn)
{
    CNetNsPair ns;
    REQUIRE_NETNS(ns);
    CRecordingCallback cb;
    // The client keeps using the callback while it runs; cb is declared first so that it is
    // destroyed after the client.
    auto client = StartClient(ns, &cb);
    // A client that is already running refuses a second Start.
    EXPECT_FALSE(client->Start());
    ns.Run(1, [&] {
        CRawSsdp raw;
        ASSERT_TRUE(raw.Ok());
        const std::string g = "239.255.255.250";
        // The blanks and tabs around the SERVER value test trimming: only "Linux/1 UPnP/1.0 x" may
        // remain, with its inner spaces.
        raw.SendTo(Notify("uuid:one", "SERVER: \t  Linux/1 UPnP/1.0 x  \t\r\nCACHE-CONTROL: max-age=60\r\n"
                                      "DATE: d\r\nEXT:\r\n"),
                   g, 1900);
        // A search answer by unicast, lower-case names.
        raw.SendTo("HTTP/1.1 200 OK\r\nusn: uuid:two::urn:schemas-upnp-org:service:AVTransport:1\r\n"
                   "location: http://10.9.9.8/d.xml\r\nST: urn:schemas-upnp-org:service:AVTransport:1\r\n"
                   "host: h\r\next: e\r\n\r\n",
                   ns.Addr(0), 1900);
        // Names in other spellings are not recognised; no USN, nothing recorded.
        raw.SendTo("NOTIFY * HTTP/1.1\r\nuSn: uuid:three\r\nNT: x\r\n\r\n", g, 1900);
        raw.SendTo("NOTIFY * HTTP/1.1\r\nNT: x\r\nLOCATION: http://10.9.9.7/\r\n\r\n", g, 1900);
        raw.SendTo("GARBAGE\r\nUSN: uuid:four\r\n\r\n", g, 1900);
        // The explicit length is needed because a std::string built from the bare literal would
        // stop at the first NUL and be empty.
        raw.SendTo(std::string("\0\0\0", 3), g, 1900);
        raw.SendTo(kSearch, g, 1900);
        raw.SendTo(Notify("uuid:last"), g, 1900);
    });
    ASSERT_TRUE(WaitFor([&] { return client->GetDevices().count("uuid:last") == 1; }));
    auto devices = client->GetDevices();
    // The three are uuid:one, the uuid:two service and uuid:last. The "uSn" spelling, the missing
    // USN, the unknown start line, the NUL bytes and the search leave no entry.
    EXPECT_EQ(devices.size(), 3u);
    const SsdpDevice& one = devices["uuid:one"];
    EXPECT_EQ(one.strServer, "Linux/1 UPnP/1.0 x");
    EXPECT_EQ(one.strLocation, "http://10.9.9.9/d.xml");
    // The NT of an announcement is stored in strSt, the field that holds ST for a search answer.
    EXPECT_EQ(one.strSt, "upnp:rootdevice");
    EXPECT_EQ(one.strCacheControl, "max-age=60");
    EXPECT_EQ(one.strDate, "d");
    EXPECT_EQ(one.strExt, "");
    EXPECT_EQ(one.strHost, "239.255.255.250:1900");
    const SsdpDevice& two = devices["uuid:two::urn:schemas-upnp-org:service:AVTransport:1"];
    EXPECT_EQ(two.strLocation, "http://10.9.9.8/d.xml");
    EXPECT_EQ(two.strSt, "urn:schemas-upnp-org:service:AVTransport:1");
    EXPECT_EQ(two.strExt, "e");
    EXPECT_EQ(two.strHost, "h");
    // The search went to the callback with the sender, not into the table.
    ASSERT_TRUE(WaitFor([&] { return cb.Count("M-SEARCH " + ns.Addr(1) + " 1900") == 1; }));
    client->Stop();
}

TEST(SsdpClient, ALaterAnnouncementReplacesEveryField)
{
    CNetNsPair ns;
    REQUIRE_NETNS(ns);
    auto client = StartClient(ns, nullptr);
    ns.Run(1, [&] {
        CRawSsdp raw;
        raw.SendTo(Notify("uuid:x", "SERVER: first\r\n"), "239.255.255.250", 1900);
        // Carries neither SERVER nor LOCATION, so values left over from the first announcement
        // would show that entries are merged instead of replaced.
        raw.SendTo("NOTIFY * HTTP/1.1\r\nUSN: uuid:x\r\nNT: second\r\n\r\n", "239.255.255.250", 1900);
    });
    // Waits for the new value, not just for the key, because the first datagram already creates
    // the entry.
    ASSERT_TRUE(WaitFor([&] { return client->GetDevices()["uuid:x"].strSt == "second"; }));
    SsdpDevice d = client->GetDevices()["uuid:x"];
    EXPECT_EQ(d.strServer, "");
    EXPECT_EQ(d.strLocation, "");
}

TEST(SsdpClient, OwnDatagramsNeverArrive)
{
    CNetNsPair ns;
    REQUIRE_NETNS(ns);
    CRecordingCallback cb;
    auto client = StartClient(ns, &cb);
    EXPECT_EQ(client->GetLocalAddress(), ns.Addr(0));
    // The socket lives in its namespace: sends from any thread go out there.
    EXPECT_TRUE(client->Search("ssdp:all", 3));
    EXPECT_TRUE(client->Notify("uuid:self", "http://x/", "s", "upnp:rootdevice"));
    // A marker from the other side: once it is in, our own datagrams have been handled too.
    ns.Run(1, [&] {
        CRawSsdp raw;
        raw.SendTo(kSearch, "239.255.255.250", 1900);
    });
    ASSERT_TRUE(WaitFor([&] { return cb.Count("M-SEARCH " + ns.Addr(1) + " 1900") == 1; }));
    // A search of our own that came back would appear here under the address of namespace 0; an
    // announcement of our own would appear in the table checked below.
    for (const std::string& c : cb.Calls())
        EXPECT_EQ(c.find(ns.Addr(0)), std::string::npos) << c;
    EXPECT_EQ(client->GetDevices().count("uuid:self"), 0u);
}

TEST(SsdpClient, MessagesAsSent)
{
    CNetNsPair ns;
    REQUIRE_NETNS(ns);
    std::unique_ptr<CRawSsdp> raw;
    // Opened before the client sends anything, so the four datagrams queue in this socket until
    // the Recv calls below read them in sending order.
    ns.Run(1, [&] { raw.reset(new CRawSsdp()); });
    auto client = StartClient(ns, nullptr);
    client->Search("ssdp:all", 3);
    client->SearchTo(ns.Addr(1), "urn:x", 2);
    client->Notify("uuid:u", "http://l/", "srv", "nt:x");
    client->SendRaw("raw text", ns.Addr(1).c_str(), 1900);
    std::string dst;
    EXPECT_EQ(raw->Recv(3000, &dst),
              "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\n"
              "ST: ssdp:all\r\nUSER-AGENT: CSsdpClient/1.0\r\n\r\n");
    EXPECT_EQ(dst, "239.255.255.250");
    // HOST holds the client's own address here, while dst shows that the datagram went straight to
    // the peer and not to the group.
    EXPECT_EQ(raw->Recv(3000, &dst), "M-SEARCH * HTTP/1.1\r\nHOST: " + ns.Addr(0) +
                                         ":1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: urn:x\r\n"
                                         "USER-AGENT: CSsdpClient/1.0\r\n\r\n");
    EXPECT_EQ(dst, ns.Addr(1));
    // The four arguments of Notify fill USN, LOCATION, SERVER and NT in that order; the client
    // adds CACHE-CONTROL and NTS itself.
    EXPECT_EQ(raw->Recv(3000),
              "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
              "LOCATION: http://l/\r\nSERVER: srv\r\nNT: nt:x\r\nNTS: ssdp:alive\r\nUSN: uuid:u\r\n\r\n");
    EXPECT_EQ(raw->Recv(3000, &dst), "raw text");
    EXPECT_EQ(dst, ns.Addr(1));
    client->Stop();
    ns.Run(1, [&] { raw.reset(); });
}

TEST(SsdpClient, TableOfTenThousandUsnsStaysBounded)
{
    CNetNsPair ns;
    REQUIRE_NETNS(ns);
    auto client = StartClient(ns, nullptr);
    ns.Run(1, [&] {
        CRawSsdp raw;
        for (int i = 0; i < 10000; ++i) {
            raw.SendTo(Notify("uuid:flood-" + std::to_string(i)), ns.Addr(0), 1900);
            // A pause after every hundredth datagram (i = 99, 199, ...) gives the client time to
            // drain its socket.
            if (i % 100 == 99)
                SleepMs(1);
        }
        // Repeat the end marker until it is in (a flood may overrun the receive buffer).
        WaitFor([&] {
            raw.SendTo(Notify("uuid:end"), ns.Addr(0), 1900);
            return client->GetDevices().count("uuid:end") == 1;
        }, 5000);
    });
    auto devices = client->GetDevices();
    // The table is exactly full, holds the newest USN and has lost the first one, so a full table
    // makes room by dropping earlier entries, not by refusing new ones.
    EXPECT_EQ(devices.size(), CSsdpClient::kMaxDevices);
    EXPECT_EQ(devices.count("uuid:end"), 1u);
    EXPECT_EQ(devices.count("uuid:flood-0"), 0u);
}

TEST(SsdpClient, IdleTickEvery2001Ms)
{
    CNetNsPair ns;
    REQUIRE_NETNS(ns);
    g_nNow = 5000;
    // Installed before the client starts, so its first tick is timed at 5000 on the fake clock.
    SetTickSource(FakeNow);
    CRecordingCallback cb;
    auto client = StartClient(ns, &cb);
    const std::string idle = "M-SEARCH (null) 1900";
    // The first tick must be in before the clock moves, since the next interval counts from it.
    EXPECT_TRUE(WaitFor([&] { return cb.Count(idle) == 1; }));
    g_nNow += 2000;
    SleepMs(200);  // several receive passes
    EXPECT_EQ(cb.Count(idle), 1u);
    // At 7000 exactly 2000 ms had passed and no tick was due; 7001 makes it 2001 and brings the
    // second one.
    g_nNow += 1;
    EXPECT_TRUE(WaitFor([&] { return cb.Count(idle) == 2; }));
    // Stopped before the tick source is changed, so the running client does not see the time jump.
    client->Stop();
    SetTickSource(nullptr);
}
