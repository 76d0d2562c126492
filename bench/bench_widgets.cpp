// The text widget: drawing a page of 500 wrapped lines with the line cache
// beside the same page wrapped again on every drawing (the uncached path);
// and the first layout of a 2,000-character paragraph (glyph widths not yet
// known) beside FreeType measuring the same glyphs directly.
// Needs an X display: xvfb-run -a scripts/bench.sh bench_widgets.
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/BVWidgets.h"
#include "gui/widgets/CViewText.h"
#include "bench/BenchGlWindow.h"
#include "bench/BenchRatio.h"
#include "tests/kit/TestKit.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <chrono>
#include <memory>
#include <string>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kLines = 500;
constexpr int kParagraph = 2000;
constexpr const char* kLatinFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Times the rest of the scope it is declared in: the clock starts at its declaration, and the
// destructor reports the iteration time. Preparation that should not count goes before it, and
// there must be one per round.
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

std::string Paragraph()
{
    const std::string strWords = "the quick brown fox jumps over the lazy dog while seven wizards box ";
    std::string s;
    // The phrase has 68 characters, so 30 copies give 2,040, which are then cut to exactly 2,000.
    while ((int)s.size() < kParagraph)
        s += strWords;
    s.resize(kParagraph);
    return s;
}

struct Setup : benchgl::GlWindow
{
    CDornJson doc;
    CViewText* pPage = nullptr;

    Setup() : GlWindow(kWidth, kHeight)
    {
        // Without a main view pPage stays null, so cases must ask Ok() before they use it.
        if (pMain == nullptr)
            return;
        BVRegisterWidgets();
        // 500 lines of about 90 characters, wrapped at 640 px: about two drawn lines each.
        std::string strText;
        // 250 source lines, each with a number and 84 characters of text. The doubled backslash
        // puts the two characters \n into the JSON, where a raw line break is not allowed inside a
        // string; the parser makes the line break.
        for (int i = 0; i < kLines / 2; ++i)
            strText += "Line " + std::to_string(i) + ": " + Paragraph().substr(0, 84) + "\\n";
        std::string strJson = R"({"viewTextServices":{"viewRect":"0,0,640,800","multiLine":"1","textName":")" +
                              strText + R"("}})";
        CJsonNode* pRoot = doc.Parse(strJson.c_str(), (int)strJson.size());
        pPage = new CViewText(pMain->m_pInst);
        pPage->CreateFromJson(pMain.get(), pRoot->Children()[0]);
        pMain->AddChild(pPage);
    }
    // Runs before doc and the window base are destroyed, so the views go while both still exist.
    ~Setup() { DeleteViews(); }
    bool Ok() const { return GlWindow::Ok() && pDraw->m_pFtFace != nullptr; }
};

Setup& Env()
{
    static Setup s;
    return s;
}

void DrawPage(benchmark::State& state, bool bCache)
{
    Setup& e = Env();
    if (!e.Ok()) {
        state.SkipWithError("no GL display or no font");
        return;
    }
    e.pPage->m_bNoCache = bCache ? 0 : 1;
    // Drops lines left by the other case. With the cache on, the first round wraps the page and
    // later rounds reuse its lines.
    e.pPage->m_lstLines.clear();
    for (auto _ : state) {
        IterationClock clock(state);
        e.pDraw->BeginFrame(0, nullptr, nullptr);
        e.pMain->Draw(0, 0, 0);
        // Waits for the GPU, so the round includes the drawing itself and not just the issuing of
        // commands.
        glFinish();
    }
    state.counters["lines"] = (double)e.pPage->m_lstLines.size();
}

void BM_TextPageCached(benchmark::State& state)
{
    DrawPage(state, true);
}

void BM_TextPageUncached(benchmark::State& state)
{
    DrawPage(state, false);
}

void BM_ParagraphLayoutOurs(benchmark::State& state)
{
    Setup& e = Env();
    if (!e.Ok()) {
        state.SkipWithError("no GL display or no font");
        return;
    }
    CViewText text(e.pMain->m_pInst);
    CDornJson doc;
    std::string strJson = R"({"viewTextPara":{"viewRect":"0,0,600,30","multiLine":"1"}})";
    text.CreateFromJson(e.pMain.get(), doc.Parse(strJson.c_str(), (int)strJson.size())->Children()[0]);
    const std::string strText = Paragraph();
    for (auto _ : state) {
        e.pDraw->m_mapCharWidth.clear();  // a first layout: no width known yet
        // Emptied before the clock starts, so the timed call is a change of text in every round,
        // not a repeat of the same paragraph.
        text.SetText("");
        IterationClock clock(state);
        text.SetText(strText.c_str());
    }
    state.counters["height"] = text.GetHeight();
}

void BM_ParagraphFreeType(benchmark::State& state)
{
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, kLatinFont, 0, &face) != 0) {
        state.SkipWithError("no FreeType face");
        return;
    }
    const std::string strText = Paragraph();
    for (auto _ : state) {
        IterationClock clock(state);
        // Sizes are in 1/64 point: 16 * 64 is 16 points, and at 72 dpi one point is one pixel, so
        // glyphs are measured at 16 pixels.
        FT_Set_Char_Size(face, 16 * 64, 16 * 64, 72, 72);
        long nSum = 0;
        for (char c : strText) {
            // Each of the 2,000 characters loads its glyph, repeated letters included. Advances
            // are in 1/64 pixel: 640 adds 10 to the sum.
            if (FT_Load_Char(face, (FT_ULong)(unsigned char)c, FT_LOAD_DEFAULT) == 0)
                nSum += face->glyph->advance.x / 64;
        }
        // Uses the sum, so the compiler cannot drop the loop.
        benchmark::DoNotOptimize(nSum);
    }
    // The face goes first, because closing the library also destroys the faces still open in it.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

}  // namespace

// Manual time takes the value from IterationClock and leaves the untimed preparation out.
BENCHMARK(BM_TextPageCached)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextPageUncached)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParagraphLayoutOurs)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParagraphFreeType)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Each pair names our case and the one it is compared with; the strings must match the
    // registered function names.
    return RunWithRatios(argc, argv,
                         {{"BM_TextPageCached", "BM_TextPageUncached"}, {"BM_ParagraphLayoutOurs", "BM_ParagraphFreeType"}});
}
