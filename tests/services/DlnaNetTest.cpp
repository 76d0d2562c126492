// Renderer and controller between two network namespaces.
#include <gtest/gtest.h>

#include <atomic>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "foundation/BVUtilTime.h"
#include "services/CDlnaPlay.h"
#include "services/CDlnaRend.h"
#include "tests/kit/TestKit.h"
#include "tests/services/DlnaFakes.h"
#include "tests/services/NetNsKit.h"

using nskit::CNetNsPair;
using nskit::CRawSsdp;
using nskit::WaitFor;

namespace {

std::atomic<int64_t> g_nNow{5000};
int64_t FakeNow()
{
    return g_nNow;
}

// Renderer with its SSDP side, made inside namespace i.
std::unique_ptr<CDlnaRend> StartRenderer(const CNetNsPair& ns, int i, IDlnaHost* pHost)
{
    std::unique_ptr<CDlnaRend> r;
    ns.Run(i, [&] {
        r.reset(new CDlnaRend(pHost));
        EXPECT_EQ(r->StartSsdp(), BV_OK);
        EXPECT_EQ(r->Start(), BV_OK);
    });
    EXPECT_TRUE(WaitFor([&] { return r->IsListening(); }));
    return r;
}

// Collects the datagrams of namespace i's group socket that come from `from`.
struct CCollector
{
    CCollector(const CNetNsPair& ns, int i) : m_ns(ns), m_i(i)
    {
        ns.Run(i, [&] { m_raw.reset(new CRawSsdp()); });
    }
    ~CCollector()
    {
        m_ns.Run(m_i, [&] { m_raw.reset(); });
    }
    // Reads until quiet for nQuietMs; appends "dst|text".
    void Drain(int nQuietMs, const std::string& from)
    {
        for (;;) {
            std::string dst, src;
            std::string got = m_raw->Recv(nQuietMs, &dst, &src);
            if (got.empty())
                return;
            if (src == from)
                m_got.push_back(dst + "|" + got);
        }
    }
    const CNetNsPair& m_ns;
    int m_i;
    std::unique_ptr<CRawSsdp> m_raw;
    std::vector<std::string> m_got;
};

const char* kSearch = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
                      "ST: ssdp:all\r\n\r\n";

}  // namespace

TEST(DlnaNet, SearchesAreAnsweredByMulticastAnnouncementsAtBoundedRate)
{
    CNetNsPair ns;
    REQUIRE_NETNS(ns);
    g_nNow = 5000;
    SetTickSource(FakeNow);  // frozen: only the first idle pass announces
    CCollector col(ns, 1);
    CFakeHost host;
    auto rend = StartRenderer(ns, 0, &host);
    // Start and the first idle pass: six each, all to the group.
    ASSERT_TRUE(WaitFor([&] {
        col.Drain(300, ns.Addr(0));
        return col.m_got.size() >= 12;
    }));
    col.Drain(300, ns.Addr(0));
    EXPECT_EQ(col.m_got.size(), 12u);
    for (const std::string& g : col.m_got) {
        EXPECT_EQ(g.compare(0, 16, "239.255.255.250|"), 0) << g;
        EXPECT_NE(g.find("USN: uuid:" + rend->GetUdn()), std::string::npos);
        EXPECT_NE(g.find("LOCATION: http://" + ns.Addr(0) + ":47575/description.xml"), std::string::npos);
    }
    // Twenty searches at once: one burst.
    ns.Run(1, [&] {
        for (int i = 0; i < 20; ++i)
            col.m_raw->SendTo(kSearch, "239.255.255.250", 1900);
    });
    col.m_got.clear();
    WaitFor([&] {
        col.Drain(300, ns.Addr(0));
        return col.m_got.size() >= 6;
    }, 5000);
    col.Drain(500, ns.Addr(0));
    EXPECT_EQ(col.m_got.size(), 6u);
    for (const std::string& g : col.m_got)
        EXPECT_EQ(g.compare(0, 16, "239.255.255.250|"), 0) << "no unicast answers: " << g;
    // Once the gap has passed a search is answered again.
    g_nNow += CDlnaRend::kSearchAnswerGapMs;
    col.m_got.clear();
    ns.Run(1, [&] { col.m_raw->SendTo(kSearch, ns.Addr(0), 1900); });
    EXPECT_TRUE(WaitFor([&] {
        col.Drain(300, ns.Addr(0));
        return col.m_got.size() >= 6;
    }));
    rend.reset();
    SetTickSource(nullptr);
}

TEST(DlnaNet, ControllerFindsOtherRenderersAndOffersItsFile)
{
    CNetNsPair ns;
    REQUIRE_NETNS(ns);
    CFakeEngine engine;
    CFakeHost hostA, hostB;
    hostA.m_pEngine = engine.Ops();
    auto rendA = StartRenderer(ns, 0, &hostA);
    auto rendB = StartRenderer(ns, 1, &hostB);  // serves B's offered file
    std::unique_ptr<CDlnaPlay> play;
    ns.Run(1, [&] {
        play.reset(new CDlnaPlay(&hostB));
        EXPECT_EQ(play->Init(), BV_OK);
    });
    // Locations that only contain B's address as a substring are other machines.
    const std::string near = "http://" + ns.Addr(1) + "0:8080/d.xml";
    ns.Run(0, [&] {
        CRawSsdp raw;
        for (const std::string& loc : {near, "http://user@" + ns.Addr(1) + ":9/own.xml"})
            raw.SendTo("NOTIFY * HTTP/1.1\r\nNT: urn:schemas-upnp-org:service:AVTransport:1\r\nLOCATION: " + loc +
                           "\r\nUSN: uuid:" + loc + "\r\n\r\n",
                       ns.Addr(1), 1900);
    });
    const std::string locA = "http://" + ns.Addr(0) + ":47575/description.xml";
    std::vector<std::string> list;
    ASSERT_TRUE(WaitFor([&] {
        list.clear();
        play->ListRenderers(list);
        return std::find(list.begin(), list.end(), locA) != list.end() &&
               std::find(list.begin(), list.end(), near) != list.end();
    }));
    // Its own machine's renderer is never listed.
    for (const std::string& l : list)
        EXPECT_TRUE(l.find(ns.Addr(1) + ":") == std::string::npos) << l;

    testkit::TempDir dir;
    std::string media(300000, 0);
    for (size_t i = 0; i < media.size(); ++i)
        media[i] = char(i * 7);
    testkit::WriteFile(dir.File("clip.mp4"), media);
    std::string control = "http://" + ns.Addr(0) + ":47575/AVTransport/action";
    ns.Run(1, [&] {
        EXPECT_EQ(play->SetUri(control, dir.File("clip.mp4"), "A title"), BV_OK);
        EXPECT_EQ(play->Play(control), BV_OK);
    });
    std::string link = "http://" + ns.Addr(1) + ":47575/dlna/clip.mp4";
    EXPECT_EQ(hostA.Link(), link);
    EXPECT_EQ(hostA.Title(), "A title");
    EXPECT_EQ(engine.Calls(), std::vector<std::string>{"Play"});
    // Renderer A fetches the offered file from B, as a real renderer would.
    std::string got = dir.File("got.bin");
    EXPECT_EQ(testkit::Run(ns.Cmd(0, "curl -s -f -o " + got + " " + link)), 0);
    EXPECT_EQ(testkit::ReadFile(got), media);
    ns.Run(1, [&] { play.reset(); });
}
