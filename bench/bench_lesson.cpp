// The lesson player: from its "play" command to the first picture on screen,
// for a local file and a loopback URL of the local site, beside
// `ffmpeg -i SAME -frames:v 1 -f null -`; and a picture name resolved twice,
// where the second resolution must find its cache (the site's journal).
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/BenchRatio.h"
#include "catalogue/IDavaPages.h"
#include "engine/player/BVEngnOps.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/BVWidgets.h"
#include "score/lesson/CViewDavaLesson.h"
#include "score/lesson/CViewDavaPlay.h"
#include "score/lesson/CViewDavaPlayVideo.h"
#include "tools/olvar-site/Site.h"

namespace fs = std::filesystem;

namespace {

// Fixture hands the first child of the parsed root, viewDavaLssn, to CreateFromJson. The
// benchmarks run only if the lesson then has a play view and that play view has a video view, so
// renaming a nested key here can leave ok false.
const char* const kLessonJson = R"({"viewDavaLssn":{"viewRect":"0,0,1.0,1.0",
  "viewLessonClass":{"viewRect":"0,40,1.0,1.0"},
  "viewLessonPlay":{"viewRect":"0,0,1.0,1.0",
    "viewPlayVideo":{"viewRect":"0,0,1.0,360","viewBasePane":{"viewRect":"0,-60,1.0,60"}},
    "viewPlayClass":{"viewRect":"0,360,1.0,1.0"}}}})";

// The root view of the benchmark and the host a lesson expects, with stub answers: no catalogue
// page and no quick restart. It also counts its draws for PlayToFirstPicture.
class BenchMain : public CViewMainBase, public IDavaMainHost
{
public:
    CViewBase* GetCatePage() override { return nullptr; }
    void SetCatePage(CViewBase*) override {}
    bool IsQuickRestart() override { return false; }
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override
    {
        ++m_nDraws;
        return CViewMainBase::Draw(nA, nB, nLayer);
    }
    int m_nDraws = 0;
};

// The steady clock keeps a change of the system time from distorting a measurement.
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Binary mode keeps the media bytes unchanged. A file that can't be opened gives an empty string.
std::string ReadBytes(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds the media, the local site, a hidden GL window, the player engine and one lesson view, in
// that order, since later steps use earlier ones. The constructor returns at the first failure
// with ok still false, so the destructor has to cope with a half-built object.
struct Fixture
{
    fs::path dir;
    std::string media;
    olvar::site::Site site;
    GLFWwindow* window = nullptr;
    std::unique_ptr<BenchMain> main;
    std::unique_ptr<CViewDraw> draw;
    std::unique_ptr<CPlayEngn> engn;
    CJsonNode* node = nullptr;
    // Kept as a member so that the parsed layout lives as long as the lesson built from it.
    std::unique_ptr<CDornJson> doc;
    CViewDavaLesson* lesson = nullptr;
    bool ok = false;

    Fixture()
    {
        const char* szTmp = getenv("TMPDIR");
        // The process id keeps two simultaneous runs out of each other's folder.
        dir = fs::path(szTmp != nullptr ? szTmp : "/tmp") / ("olvar-bench-lesson-" + std::to_string(getpid()));
        fs::create_directories(dir / "home");
        // Set before the engine and the views exist, so files they place under HOME land in the
        // folder the destructor removes.
        setenv("HOME", (dir / "home").c_str(), 1);
        media = (dir / "clip.mp4").string();
        // Ten seconds at 25 frames per second make 250 frames. With faststart the MP4 index sits
        // at the front, so a player reading over HTTP can begin without first fetching the end of
        // the file.
        const std::string cmd = "ffmpeg -nostdin -y -hide_banner -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=25 "
                                "-f lavfi -i sine=frequency=440 -t 10 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
                                "-c:a aac -movflags +faststart '" + media + "'";
        if (system(cmd.c_str()) != 0)
            return;
        olvar::site::SiteOptions opt;
        opt.root = (dir / "site").string();
        // The site serves the same bytes as the local clip, so the two benchmark arguments differ
        // only in how the media is reached.
        if (site.Start(opt) <= 0 || !site.PutFile("/pelo/media/clip.mp4", ReadBytes(media)))
            return;
        // Written straight into the site's root folder; "pics/p.png" in OursResolveTwice names
        // this picture relative to /pelo/.
        fs::path png = dir / "site" / "pelo" / "pics" / "p.png";
        fs::create_directories(png.parent_path());
        if (system(("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=64x64 -frames:v 1 '" + png.string() + "'")
                       .c_str()) != 0)
            return;
        if (glfwInit() != GLFW_TRUE)
            return;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        window = glfwCreateWindow(1000, 600, "bench", nullptr, nullptr);
        if (window == nullptr)
            return;
        // The context must be current before glewInit loads the GL functions and before InitGL
        // uses them.
        glfwMakeContextCurrent(window);
        // In a core profile the old extension string is gone, so GLEW is told to load entry points
        // without depending on it.
        glewExperimental = GL_TRUE;
        glewInit();
        BVRegisterWidgets();
        main.reset(new BenchMain);
        CViewInst* pInst = main->m_pInst;
        draw.reset(new CViewDraw(pInst));
        draw->InitGL();
        // The instance and the main view hold raw pointers to the draw object, while the fixture
        // owns it.
        pInst->m_pDraw = draw.get();
        main->m_pDraw = draw.get();
        main->SetRect(0, 0, 1000, 600);
        pInst->m_strViewBase = pInst->m_strHttpBase = site.Url("/pelo/");
        engn.reset(new CPlayEngn(pInst));
        pInst->m_pPlayEngn = engn.get();
        if (engn->Init() != 0)
            return;
        engn->InitWindow(window, 0, 1000, 600, 1);
        doc.reset(new CDornJson);
        CJsonNode* pRoot = doc->Parse(kLessonJson, int(strlen(kLessonJson)));
        lesson = new CViewDavaLesson(pInst);
        lesson->CreateFromJson(main.get(), pRoot->Children()[0]);
        main->AddChild(lesson);
        ok = lesson->m_pPlay != nullptr && lesson->m_pPlay->m_pVideo != nullptr;
    }
    // Teardown runs against the order of use: playback stops, the views go while engine and GL
    // still exist, then the engine, the draw object and the main view. The instance's raw pointers
    // are cleared before their targets are freed.
    ~Fixture()
    {
        if (engn)
            engn->Stop();
        if (main) {
            // Child 0 is taken again on each pass because a deletion shifts the remaining
            // children.
            while (main->GetChildCount() > 0)
                main->DeleteChild(main->GetChild(0));
            main->m_pInst->m_pPlayEngn = nullptr;
        }
        engn.reset();
        if (main)
            main->m_pInst->m_pDraw = nullptr;
        draw.reset();
        main.reset();
        // The window goes after the views and the draw object because its context holds their GL
        // resources.
        if (window != nullptr)
            glfwDestroyWindow(window);
        site.Stop();
        // With an error code, remove_all reports a failed removal there instead of throwing out of
        // a destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // "play" to the first picture the video view draws; false after 20 s.
    bool PlayToFirstPicture(const std::string& strMedia)
    {
        CViewDavaPlay* pPlay = lesson->m_pPlay;
        // Playback and item from the previous iteration are dropped first: a texture number left
        // in the video view would end the loop below on its first pass.
        engn->Stop();
        pPlay->m_pVideo->SetItem(nullptr);
        lesson->SetVisible(1);
        pPlay->SetVisible(1);
        pPlay->RunCommand(nullptr, ("play " + strMedia).c_str());
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < tEnd) {
            // The render command may or may not lead to a draw of the main view. If the count was
            // 7 and is still 7, the view is drawn here; if it became 8, a second draw is skipped.
            const int nBefore = main->m_nDraws;
            engn->SetParam(BV_PARAM_RENDER, 0, 0, nullptr);
            if (main->m_nDraws == nBefore)
                main->Draw(0, 0, 0);
            main->onTick(0, 0);
            if (pPlay->m_pVideo->m_nLastTexture != 0)
                return true;
            // Leaves processor time to the player's threads, at the price of about a millisecond
            // of resolution in the result.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

// Built on first use, before a timed loop starts, and shared by the benchmarks until the process
// exits.
Fixture& Shared()
{
    static Fixture f;
    return f;
}

std::string Source(Fixture& f, int64_t nKind)
{
    return nKind == 0 ? f.media : f.site.Url("/pelo/media/clip.mp4");
}

void OursPlayToPicture(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no GL, site or media");
        return;
    }
    const std::string strMedia = Source(f, state.range(0));
    for (auto _ : state) {
        // The timed span includes stopping the previous playback, since PlayToFirstPicture does
        // that itself.
        auto t0 = std::chrono::steady_clock::now();
        if (!f.PlayToFirstPicture(strMedia)) {
            state.SkipWithError("no picture");
            return;
        }
        state.SetIterationTime(Seconds(t0));
    }
    // Without this the last clip would go on playing under the next benchmark.
    f.engn->Stop();
}

// Each iteration launches a new process, so its start-up is part of the time. The fixture is
// needed here too, as it makes the clip and serves the URL.
void PeerFfmpegFirstFrame(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no GL, site or media");
        return;
    }
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -i '" + Source(f, state.range(0)) +
                            "' -frames:v 1 -f null -";
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(Seconds(t0));
    }
}

// The second resolution of the same picture asks the site nothing.
void OursResolveTwice(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no GL, site or media");
        return;
    }
    size_t nSecondRequests = 0;
    int n = 0;
    for (auto _ : state) {
        // A new query string per iteration makes the first resolution miss what earlier iterations
        // cached.
        const std::string strName = "pics/p.png?v=" + std::to_string(n++);
        state.PauseTiming();
        f.site.ClearJournal();
        state.ResumeTiming();
        f.lesson->m_pPlay->ResolveName(strName);
        state.PauseTiming();
        // Requests after this count belong to the second resolution. If the first asks once and
        // the second finds its cache, 1 - 1 adds 0. Journal work stays outside the timing, while
        // both resolutions are inside it.
        const size_t nFirst = f.site.JournalCount();
        state.ResumeTiming();
        f.lesson->m_pPlay->ResolveName(strName);
        state.PauseTiming();
        nSecondRequests += f.site.JournalCount() - nFirst;
        state.ResumeTiming();
    }
    // A total over the run, not an average: one extra request in each of the 20 iterations would
    // show as 20.
    state.counters["second_requests"] = double(nSecondRequests);
}

}  // namespace

// Argument 0: a local file; 1: a loopback URL.
BENCHMARK(OursPlayToPicture)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(PeerFfmpegFirstFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(OursResolveTwice)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {{"OursPlayToPicture", "PeerFfmpegFirstFrame"}});
}
