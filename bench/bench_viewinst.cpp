// Start-up of the application context beside curl: CViewInst construction
// fetching the application information, the view resource and the overlay
// from the local site (first start), and from local copies, each with the
// site answering at once and with a latency; curl -s fetches the same three
// URLs in sequence. The local-copy start should not follow the latency.
#include "gui/core/CViewInst.h"
#include "tests/kit/TestKit.h"
#include "tools/olvar-site/Site.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// The local site with its content, shared by all cases. Members are destroyed in reverse order, so
// the site goes before the folder it serves. bOk stays false if the site does not start, and each
// case checks it first.
struct SiteSetup
{
    testkit::TempHome home;
    testkit::TempDir root;
    olvar::site::Site site;
    bool bOk = false;

    SiteSetup()
    {
        fs::create_directories(root.Path() + "/pelo/view");
        fs::create_directories(root.Path() + "/dav/json");
        // A view resource of some size: 200 page nodes with a few properties each.
        std::string strView = R"({"version":3,"viewDavaDown":{})";
        // The object opened above is still without its closing brace; each page adds itself with a
        // leading comma, and the brace follows after the loop.
        for (int i = 0; i < 200; ++i)
            strView += ",\"viewPage" + std::to_string(i) +
                       R"(":{"viewLeft":0,"viewTop":0.1,"viewWidth":1,"viewHeight":-40,"textName":"bvtxt_page"})";
        strView += "}";
        testkit::WriteFile(root.Path() + "/pelo/view/bvResZellView.json", strView);
        testkit::WriteFile(root.Path() + "/dav/json/bvResZellOver.json", R"({"version":2,"viewOverMenu":{}})");
        olvar::site::SiteOptions opt;
        opt.root = root.Path();
        // Start answers 0 on failure.
        if (site.Start(opt) == 0)
            return;
        // The 3 and 2 match the "version" fields of the two files written above, and RunInst looks
        // for the 9; change them together.
        bOk = site.SeedAppInfo({{"ver", "9", "", "", ""}, {"jsonview", "3", "", "", ""}, {"jsonover", "2", "", "", ""},
                                {"upgrade", "7", "linux", "up.zip", ""}});
        std::string strRoot = site.Url("");
        // Set before RunInst makes its first CViewInst, so that start-up goes to the local site.
        // The final 1 replaces values already in the environment.
        setenv("OLVAR_WEBDB_BASE_URL", (strRoot + "/pelo/data/").c_str(), 1);
        setenv("OLVAR_VIEW_RES_BASE", (strRoot + "/dav/").c_str(), 1);
        setenv("OLVAR_VIEW_RES_URL", (strRoot + "/pelo/view/bvResZellView.json").c_str(), 1);
    }
    std::string Data() const { return home.AppFolder() + "data/"; }
    void DropCopies() const
    {
        // A copy that does not exist is no error for fs::remove, so this also works before the
        // first start.
        for (const char* szName : {CViewInst::kAppInfoFile, CViewInst::kViewResFile, CViewInst::kOverResFile})
            fs::remove(Data() + szName);
    }
    void SetLatency(int nMs)
    {
        // Earlier faults are cleared first, so a new latency replaces the old one and 0 means
        // none. The "*" puts the delay on every path.
        site.ClearFaults();
        if (nMs > 0) {
            olvar::site::Fault f;
            f.kind = olvar::site::FaultKind::Delay;
            f.delayMs = nMs;
            site.SetFault("*", f);
        }
    }
};

SiteSetup& Setup()
{
    static SiteSetup s_setup;
    return s_setup;
}

// Times construction only: the context's destruction joins its workers.
void RunInst(benchmark::State& state, bool bLocalCopies)
{
    SiteSetup& s = Setup();
    if (!s.bOk) {
        state.SkipWithError("the site did not start");
        return;
    }
    s.SetLatency(int(state.range(0)));
    if (bLocalCopies) {
        s.DropCopies();
        // One start without delay fetches the local copies. The context is destroyed at once,
        // which joins its workers, so they are finished before the timed rounds begin.
        s.SetLatency(0);
        { CViewInst first; }
        s.SetLatency(int(state.range(0)));
    }
    for (auto _ : state) {
        // Each first start needs the copies gone, since the previous round's context has left its
        // own behind.
        if (!bLocalCopies) {
            state.PauseTiming();
            s.DropCopies();
            state.ResumeTiming();
        }
        auto t0 = std::chrono::steady_clock::now();
        auto inst = std::make_unique<CViewInst>();
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        // Checked after the time is taken: a start that failed to read the site would be fast and
        // would otherwise count as a good result.
        if (inst->m_nLatestVer != 9 || inst->m_jsnView.GetRoot()->ChildCount() < 200) {
            state.SkipWithError("start-up did not read the site's content");
            return;
        }
        inst.reset();
    }
    // The site is shared, so the delay does not stay on after this case.
    s.SetLatency(0);
}

void BM_ViewInstFirstStart(benchmark::State& state) { RunInst(state, false); }
void BM_ViewInstLocalCopies(benchmark::State& state) { RunInst(state, true); }

void BM_CurlThreeUrls(benchmark::State& state)
{
    SiteSetup& s = Setup();
    if (!s.bOk) {
        state.SkipWithError("the site did not start");
        return;
    }
    s.SetLatency(int(state.range(0)));
    std::string strCmd;
    // The same three resources the context fetches. Each command ends in "&&", so the first
    // failure stops the chain, and the closing "true" completes it. The requests run one after the
    // other: at 200 ms latency they take at least 600 ms.
    for (const char* szPath : {"/pelo/data/dbfind.php?table=app_info", "/pelo/view/bvResZellView.json",
                               "/dav/json/bvResZellOver.json"})
        strCmd += "curl -s -o /dev/null '" + s.site.Url(szPath) + "' && ";
    strCmd += "true";
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (testkit::Run(strCmd) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    s.SetLatency(0);
}

}  // namespace

// Argument: the site's latency per request in ms.
BENCHMARK(BM_CurlThreeUrls)->Arg(0)->Arg(200)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewInstFirstStart)->Arg(0)->Arg(200)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
// Comparing Arg(0) with Arg(200) here shows whether start-up waits for the site even though local
// copies exist.
BENCHMARK(BM_ViewInstLocalCopies)->Arg(0)->Arg(200)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
