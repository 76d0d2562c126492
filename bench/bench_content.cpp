// Content views. The page view's first full render of 200 texts and 20
// pictures from the local site (page file, downloads, decodes, uploads,
// rendering into its texture), beside curl fetching the 20 pictures plus
// ffmpeg decoding them; and a container of 200 children rendered into its
// texture again beside a frame that only shows the band of that texture.
// Needs an X display: xvfb-run -a scripts/bench.sh bench_content.
#include "foundation/BVUtilFile.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/BVWidgets.h"
#include "gui/widgets/content/CViewCnnt.h"
#include "gui/widgets/content/CViewPage.h"
#include "bench/BenchGlWindow.h"
#include "bench/BenchRatio.h"
#include "bench/BenchTemp.h"
#include "tests/kit/TestKit.h"
#include "tools/olvar-site/Site.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

// Drives real views in a GL window against a local site, and measures wall time per iteration with
// a scoped clock. Env builds the window, pictures, page file and site once, and the benchmarks
// share them. Each view benchmark adds its view to the main view, draws frames and deletes it
// again, so the next one starts with an empty window. The curl and ffmpeg peer uses only the
// picture URLs.
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kTexts = 200;
constexpr int kPictures = 20;

// Starts timing when constructed and reports when destroyed, so its scope decides what is
// measured. Use one per iteration, in benchmarks registered with UseManualTime.
class IterationClock
{
public:
    explicit IterationClock(benchmark::State& state) : m_state(state), m_t0(std::chrono::steady_clock::now()) {}
    ~IterationClock()
    {
        m_state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - m_t0).count());
    }

private:
    benchmark::State& m_state;
    std::chrono::steady_clock::time_point m_t0;
};

// Constructed before main, while Setup is constructed on first use inside it. Statics are
// destroyed in reverse order, so the site has stopped before this object goes.
benchtmp::Folders g_folders;

// strPageUrl is set last, so an early return from the constructor leaves it empty and Ok() reports
// false.
struct Setup : benchgl::GlWindow
{
    std::string strSiteRoot;
    olvar::site::Site site;
    std::string strPageUrl;
    std::vector<std::string> lstPicUrls;

    Setup() : GlWindow(kWidth, kHeight)
    {
        BVRegisterWidgets();
        strSiteRoot = g_folders.Make("content");
        std::filesystem::create_directories(strSiteRoot + "/pics");
        // Twenty different 320 x 180 pictures.
        if (testkit::Run("ffmpeg -nostdin -y -hide_banner -loglevel error -f lavfi -i testsrc2=size=320x180:rate=25 "
                         "-frames:v 20 '" + strSiteRoot + "/pics/pic%02d.png'") != 0)
            return;
        olvar::site::SiteOptions opt;
        opt.root = strSiteRoot;
        if (site.Start(opt) == 0)
            return;
        std::string strPage = "{";
        for (int i = 0; i < kPictures; ++i) {
            char sz[16];
            // ffmpeg numbers its output files from 1, so picture 0 is pic01.png.
            std::snprintf(sz, sizeof(sz), "%02d", i + 1);
            lstPicUrls.push_back(site.Url(std::string("/pics/pic") + sz + ".png"));
            // Four columns 310 apart and rows 190 apart: i = 5 lands at left 330, top 210. The
            // last row ends at 780 + 170 = 950, above the texts, which start at 1000.
            strPage += "\"i" + std::to_string(i) + R"(":{"type":"image","src":")" + lstPicUrls.back() +
                       R"(","position":{"left":)" + std::to_string(20 + (i % 4) * 310) + R"(,"top":)" +
                       std::to_string(20 + (i / 4) * 190) + R"(,"width":300,"height":170}},)";
        }
        // The J delimiter in the last piece is needed because the colour value contains )" and
        // would end an ordinary raw string there.
        for (int i = 0; i < kTexts; ++i)
            strPage += "\"t" + std::to_string(i) + R"(":{"type":"text","content":"Line )" + std::to_string(i) +
                       R"( of the page, with some words to draw","position":{"left":40,"top":)" +
                       std::to_string(1000 + i * 40) +
                       R"J(,"width":1200,"height":36},"style":{"fontSize":28,"color":"rgb(230, 230, 230)"}},)J";
        // Each entry ends in a comma; the last one becomes the closing brace, which keeps the JSON
        // valid.
        strPage.back() = '}';
        testkit::WriteFile(strSiteRoot + "/page.json", strPage);
        strPageUrl = site.Url("/page.json");
    }
    ~Setup()
    {
        // Views are deleted while the site they load from is still running.
        DeleteViews();
        site.Stop();
    }
    bool Ok() const { return GlWindow::Ok() && !strPageUrl.empty(); }
    void Frame()
    {
        pDraw->BeginFrame(0, nullptr, nullptr);
        pMain->Draw(0, 0, 0);
        // Waits until the GPU has finished, so the measured time includes drawing and not just the
        // queuing of commands.
        glFinish();
    }
    template <class T>
    T* Add(T* pView, CDornJson& doc, const std::string& strJson)
    {
        // The view's description is the first child of the root object. The parsed tree belongs to
        // the caller's doc, and the callers delete the view before that doc goes out of scope.
        CJsonNode* pRoot = doc.Parse(strJson.c_str(), (int)strJson.size());
        pView->CreateFromJson(pMain.get(), pRoot->Children()[0]);
        pMain->AddChild(pView);
        return pView;
    }
};

Setup& Env()
{
    static Setup s;
    return s;
}

void BM_PageFirstRender(benchmark::State& state)
{
    Setup& e = Env();
    if (!e.Ok()) {
        state.SkipWithError("no GL display, ffmpeg or site");
        return;
    }
    const std::string strThumbs = e.pMain->m_pInst->m_strThumbFolder;
    size_t nRequests = 0;
    for (auto _ : state) {
        std::error_code ec;
        std::filesystem::remove_all(strThumbs, ec);  // nothing cached: every picture fetched
        std::filesystem::create_directories(strThumbs, ec);
        // The journal then holds only this iteration's requests.
        e.site.ClearJournal();
        CDornJson doc;
        CViewPage* pPage = nullptr;
        {
            IterationClock clock(state);
            pPage = e.Add(new CViewPage(e.pMain->m_pInst), doc,
                          R"({"viewPageClass":{"viewRect":"0,0,1280,800","jsonFile":")" + e.strPageUrl + R"("}})");
            // Pictures arrive over several frames, so frames are drawn until all 20 have a texture
            // and the page has no redraw pending. Stopping at the last upload alone would miss the
            // render that shows it. The short sleep leaves the processor to other threads.
            for (;;) {
                e.Frame();
                int nUp = 0;
                for (const PageImage& img : pPage->m_lstImage)
                    nUp += img.nTexture != 0;
                if (nUp == kPictures && pPage->m_bRedraw == 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // Overwritten each time, so the counter shows the last iteration and not a sum.
        nRequests = e.site.JournalCount();
        e.pMain->DeleteChild(pPage);
    }
    state.counters["requests"] = (double)nRequests;
}

void BM_PagePeerCurlFfmpeg(benchmark::State& state)
{
    Setup& e = Env();
    // Only the URLs are tested, because this side draws nothing.
    if (e.lstPicUrls.empty()) {
        state.SkipWithError("no ffmpeg or site");
        return;
    }
    const std::string strDir = g_folders.Make("peer");
    std::string strCurl = "curl -s", strFfmpeg = "ffmpeg -nostdin -hide_banner -loglevel error";
    std::string strMaps;
    for (size_t i = 0; i < e.lstPicUrls.size(); ++i) {
        const std::string strFile = strDir + "/p" + std::to_string(i) + ".png";
        // All downloads go into one curl command, so it can reuse its connection and starts only
        // once.
        strCurl += " -o '" + strFile + "' '" + e.lstPicUrls[i] + "'";
        strFfmpeg += " -i '" + strFile + "'";
        // Each input is mapped explicitly; by default ffmpeg would pick a single video stream and
        // leave the other pictures undecoded.
        strMaps += " -map " + std::to_string(i) + ":v -pix_fmt rgba";
    }
    strFfmpeg += strMaps + " -f null -";
    for (auto _ : state) {
        IterationClock clock(state);
        if (testkit::Run(strCurl) != 0 || testkit::Run(strFfmpeg) != 0) {
            state.SkipWithError("curl or ffmpeg failed");
            break;
        }
    }
    state.counters["requests"] = (double)e.lstPicUrls.size();
}

// 200 filled children with a text each, 40 pixels apart, in a 1280 x 800 window.
CViewCnnt* MakeContainer(Setup& e, CDornJson& doc)
{
    std::string strJson = R"({"viewCnntBench":{"viewRect":"0,0,1280,800","colorFill":"0.1,0.1,0.1,1")";
    for (int i = 0; i < kTexts; ++i)
        strJson += ",\"viewBase" + std::to_string(i) + R"(":{"viewRect":"10,)" + std::to_string(i * 40) +
                   R"(,1200,36","colorFill":"0.2,0.3,0.4,1","colorText":"1,1,1,1","textName":"Row )" +
                   std::to_string(i) + R"("})";
    strJson += "}}";
    return e.Add(new CViewCnnt(e.pMain->m_pInst), doc, strJson);
}

void ContainerFrames(benchmark::State& state, bool bRender)
{
    Setup& e = Env();
    if (!e.Ok()) {
        state.SkipWithError("no GL display");
        return;
    }
    CDornJson doc;
    CViewCnnt* pCnnt = MakeContainer(e, doc);
    e.Frame();  // the texture exists and the glyphs are in their atlas
    for (auto _ : state) {
        // Only marks the texture as outdated; the rendering itself happens in the timed frame
        // below.
        if (bRender)
            pCnnt->Invalidate(1, nullptr);
        // Both variants scroll, so they differ only in the rendering. The remainder wraps before
        // the end: with content 8000 high and a height of 800, 7160 + 40 = 7200 goes back to 0.
        pCnnt->m_nScrollY = (pCnnt->m_nScrollY + 40) % (pCnnt->m_nContentHeight - pCnnt->GetHeight());
        IterationClock clock(state);
        e.Frame();
    }
    e.pMain->DeleteChild(pCnnt);
}

void BM_ContainerRerender(benchmark::State& state)
{
    ContainerFrames(state, true);
}

void BM_ContainerBlitOnly(benchmark::State& state)
{
    ContainerFrames(state, false);
}

}  // namespace

// The page and its peer run a fixed 10 times, as each pass repeats all downloads. The container
// benchmarks leave the count to the library.
BENCHMARK(BM_PageFirstRender)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PagePeerCurlFfmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ContainerRerender)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerBlitOnly)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv,
                         {{"BM_PageFirstRender", "BM_PagePeerCurlFfmpeg"}, {"BM_ContainerRerender", "BM_ContainerBlitOnly"}});
}
