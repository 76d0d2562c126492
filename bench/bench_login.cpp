// The login page: the UI tick's latency (p50, p99) while the page's poll
// thread waits on a long poll the site holds, beside the tick of a page
// without the login; and the QR picture's decode and upload into a texture
// beside `ffmpeg -i qr.jpg -f rawvideo -pix_fmt rgba -` on the same file.
#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchGlWindow.h"
#include "bench/BenchRatio.h"
#include "bench/BenchTemp.h"
#include "catalogue/CViewDavaLogin.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/BVWidgets.h"
#include "tests/kit/TestKit.h"
#include "tools/olvar-site/Site.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both tick benchmarks build their page from this layout, one as CViewDavaLogin and the other as
// CViewDavaBase, so the view tree described is the same and the page class differs.
const char* kPage = R"({"viewDavaLogin":{"viewRect":"0,0,1.0,1.0",
  "viewBaseLoginPC":{"viewRect":"0,0,1.0,1.0","viewShow":"0",
    "viewTextCode":{"viewRect":"100,100,280,280","viewShow":"0"},
    "viewTextAgreed":{"viewRect":"500,210,300,30","viewShow":"0","textName":"Agree first"}}}})";

// Owns the local site, the GL window and the test picture. If the site doesn't start, the
// constructor leaves win null and Ok() returns false, which the benchmarks that need the window
// check before touching pMain.
struct Setup
{
    olvar::site::Site site;
    std::unique_ptr<benchgl::GlWindow> win;
    CDornJson jsn;
    std::string strJpeg;

    Setup()
    {
        if (site.Start({}) == 0)
            return;
        // Set before a login page is created, so that its requests go to the local site instead of
        // the public service.
        for (const char* szKey : {"OLVAR_WX_OPEN_BASE", "OLVAR_WX_POLL_BASE", "OLVAR_WX_API_BASE"})
            setenv(szKey, site.Url("").c_str(), 1);
        setenv("OLVAR_WX_QR_APP_ID", "wx00000000000000b0", 1);
        strJpeg = olvar::site::WxRoutes::MakeJpeg();
        BVRegisterWidgets();
        win.reset(new benchgl::GlWindow(1000, 600));
        pMain = win->pMain.get();
    }
    // The window and its views go first, while the site they may still be talking to is running.
    ~Setup()
    {
        win.reset();
        site.Stop();
    }
    bool Ok() const { return win != nullptr && win->Ok() && !strJpeg.empty(); }

    // Points into win, which owns it; null if the site didn't start.
    CViewMainBase* pMain = nullptr;

    // Makes a visible login page as a child of pMain. The caller must end it with DeleteChild;
    // both callers do so before jsn is parsed into again.
    CViewDavaLogin* NewLogin()
    {
        CJsonNode* pRoot = jsn.Parse(kPage, int(strlen(kPage)));
        auto* pLogin = new CViewDavaLogin(pMain->m_pInst);
        pLogin->CreateFromJson(pMain, pRoot->Children()[0]);
        pMain->AddChild(pLogin);
        pLogin->SetVisible(1);
        return pLogin;
    }
};

Setup& Env()
{
    static Setup s_setup;
    return s_setup;
}

// Ticks the page once per iteration under the UI mutex, as the window host does.
void TickLatency(benchmark::State& state, CViewBase* pPage)
{
    CViewInst* pInst = Env().pMain->m_pInst;
    std::vector<double> lstUs;
    // Room for 65536 samples, more than the 20000 iterations of the tick benchmarks, so the vector
    // doesn't grow during the run.
    lstUs.reserve(1 << 16);
    for (auto _ : state) {
        auto t0 = Clock::now();
        {
            // The lock is taken inside the timed span, so a tick that has to wait for another
            // thread holding the UI mutex shows up as latency.
            std::lock_guard<std::recursive_mutex> lock(pInst->m_mtxUI);
            pPage->onTick(0, 0);
        }
        double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        // The library expects seconds, while the samples are kept in microseconds.
        state.SetIterationTime(us / 1e6);
        lstUs.push_back(us);
    }
    std::sort(lstUs.begin(), lstUs.end());
    if (!lstUs.empty()) {
        // Picks from the sorted samples: with 20000 of them, p50 is index 10000 and p99 is index
        // 19800.
        state.counters["p50_us"] = lstUs[lstUs.size() / 2];
        state.counters["p99_us"] = lstUs[std::min(lstUs.size() - 1, lstUs.size() * 99 / 100)];
    }
}

void BM_TickWhilePollHeld(benchmark::State& state)
{
    if (!Env().Ok()) {
        state.SkipWithError("no GL window or no ffmpeg");
        return;
    }
    // The site keeps a poll unanswered for up to 25 seconds, so the page's thread is waiting while
    // the ticks are measured.
    Env().site.Wx().SetHoldMs(25000);
    CViewDavaLogin* pLogin = Env().NewLogin();
    // Agreement is given before the scan is requested, then one draw follows, and the poll is
    // checked after that.
    pLogin->onCommand(nullptr, "viewBttnAgreed", 0, nullptr, nullptr);
    pLogin->onCommand(nullptr, "viewBttnScanCode", 0, nullptr, nullptr);
    pLogin->Draw(0, 0, 0);
    // A running thread alone isn't enough: the request must also have reached the site. Otherwise
    // the ticks would be measured with no poll held. Both branches fall through to the clean-up
    // below.
    if (!pLogin->PollRunning() || !Env().site.WaitForRequests("/connect/l/qrconnect", 1)) {
        state.SkipWithError("the poll did not start");
    } else {
        TickLatency(state, pLogin);
    }
    Env().pMain->DeleteChild(pLogin);  // stops the held poll
    // Back to no hold, so that later requests to the shared site are answered without the wait.
    Env().site.Wx().SetHoldMs(0);
}
// The same fixed count as BM_TickWithoutLogin, so both percentiles rest on equally many samples.
BENCHMARK(BM_TickWhilePollHeld)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);

void BM_TickWithoutLogin(benchmark::State& state)
{
    if (!Env().Ok()) {
        state.SkipWithError("no GL window or no ffmpeg");
        return;
    }
    // The baseline: the same layout and the same tick loop, without the login class and its poll.
    auto* pPage = new CViewDavaBase(Env().pMain->m_pInst);
    CJsonNode* pRoot = Env().jsn.Parse(kPage, int(strlen(kPage)));
    pPage->CreateFromJson(Env().pMain, pRoot->Children()[0]);
    Env().pMain->AddChild(pPage);
    TickLatency(state, pPage);
    Env().pMain->DeleteChild(pPage);
}
BENCHMARK(BM_TickWithoutLogin)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);

// Decode, convert to RGBA and upload; no poll starts (the picture has no code).
void BM_QrDecodeUploadOurs(benchmark::State& state)
{
    if (!Env().Ok()) {
        state.SkipWithError("no GL window or no ffmpeg");
        return;
    }
    CViewDavaLogin* pLogin = Env().NewLogin();
    for (auto _ : state) {
        auto t0 = Clock::now();
        // The encoded bytes are assigned again in each iteration, so this copy is part of the
        // measured time.
        pLogin->m_strQrPicture = Env().strJpeg;
        pLogin->MakeQrTexture();
        // GL calls may merely queue work. Waiting for completion brings the upload itself into the
        // time.
        glFinish();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (pLogin->m_nQrTexture == 0) {
            state.SkipWithError("no texture");
            break;
        }
        // Freed after the time is recorded, so textures don't pile up. The reset to 0 keeps an old
        // number from passing the check above in the next iteration.
        Env().win->pDraw->DeleteTexture(pLogin->m_nQrTexture);
        pLogin->m_nQrTexture = 0;
    }
    state.counters["width"] = pLogin->m_nQrWidth;
    Env().pMain->DeleteChild(pLogin);
}
BENCHMARK(BM_QrDecodeUploadOurs)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Needs just the encoded picture, so it can run without a GL window. The file is written once,
// outside the timed loop.
void BM_QrDecodeFfmpegCli(benchmark::State& state)
{
    if (Env().strJpeg.empty()) {
        state.SkipWithError("no ffmpeg");
        return;
    }
    std::string strDir = benchtmp::TempFolder("login");
    std::string strPath = strDir + "/qr.jpg";
    testkit::WriteFile(strPath, Env().strJpeg);
    // Decodes to RGBA and discards the output. Unlike the other side there is no texture upload,
    // but each run pays for starting a process.
    std::string strCmd = "ffmpeg -nostdin -v error -i '" + strPath + "' -f rawvideo -pix_fmt rgba - > /dev/null";
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (std::system(strCmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}
BENCHMARK(BM_QrDecodeFfmpegCli)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

}  // namespace

// Each pair names our benchmark first and then the one it is set against.
int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv,
                         {{"BM_TickWhilePollHeld", "BM_TickWithoutLogin"},
                          {"BM_QrDecodeUploadOurs", "BM_QrDecodeFfmpegCli"}});
}
