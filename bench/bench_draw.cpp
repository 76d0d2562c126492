// The drawing layer beside cairo and rsvg-convert. A reference frame of 300
// text lines, 200 rounded rectangles and 100 icons at 1280x800: ms per frame
// with our layer (GL, finished with glFinish) and with cairo into an image
// surface of the same size (text with the same Latin face, icons painted
// from surfaces rendered once). The first render of an icon: ours (librsvg
// into the icon atlas) beside rsvg-convert on the same SVG and size (a new
// process each time); and the cost of a cached icon redraw.
// Needs an X display: xvfb-run -a scripts/bench.sh bench_draw.
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/BVSvgRender.h"
#include "gui/draw/CViewDraw.h"
#include "bench/BenchGlWindow.h"
#include "bench/BenchRatio.h"
#include "tests/kit/TestKit.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kLines = 300;
constexpr int kRects = 200;
constexpr int kIcons = 100;
constexpr int kIconSide = 24;
constexpr const char* kLatinFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Wall time of each iteration: the GL work runs on the driver's threads and
// the peer in a process of its own, so CPU time of this thread would not compare.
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

std::string LineText(int i)
{
    return "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog";
}

// Position of item i of n laid out over the frame in rows.
BVRect Place(int i, int nPerRow, int w, int h, int nTop)
{
    int x = (i % nPerRow) * (kWidth / nPerRow);
    int y = nTop + (i / nPerRow) * (h + 2);
    return BVRect{x, y, x + w, y + h};
}

struct GlSetup : benchgl::GlWindow
{
    std::vector<std::string> lstIconNames;

    GlSetup() : GlWindow(kWidth, kHeight)
    {
        if (pDraw == nullptr)
            return;
        for (const std::string& strLine : pDraw->m_lstIconLib) {
            size_t n = strLine.find(" id=\"");
            lstIconNames.push_back(strLine.substr(n + 5, strLine.find('"', n + 5) - n - 5));
        }
    }
    bool Ok() const { return GlWindow::Ok() && pDraw->m_pFtFace != nullptr; }
};

GlSetup& Gl()
{
    static GlSetup s_setup;
    return s_setup;
}

void DrawReferenceFrame(CViewDraw& d, const std::vector<std::string>& lstNames)
{
    const BVColor clrBack{0.12f, 0.12f, 0.12f, 1}, clrRect{0.3f, 0.5f, 0.8f, 1}, clrText{0.9f, 0.9f, 0.9f, 1};
    d.BeginFrame(0, nullptr, nullptr);
    d.Clear(&clrBack);
    for (int i = 0; i < kRects; ++i) {
        BVRect rc = Place(i, 10, 120, 30, 0);
        d.FillRect(&rc, &clrRect, 6);
    }
    for (int i = 0; i < kIcons; ++i) {
        BVRect rc = Place(i, 25, kIconSide, kIconSide, 640);
        d.DrawImage(lstNames[i % lstNames.size()].c_str(), &rc, 0, 0, nullptr);
    }
    for (int i = 0; i < kLines; ++i) {
        BVRect rc = Place(i, 3, 420, 16, 0);
        d.DrawText(LineText(i).c_str(), 14, &rc, &clrText, 0);
    }
    glFinish();
}

void BM_FrameOurs(benchmark::State& state)
{
    GlSetup& gl = Gl();
    if (!gl.Ok()) {
        state.SkipWithError("no GL display or no font");
        return;
    }
    DrawReferenceFrame(*gl.pDraw, gl.lstIconNames);  // atlases and icon cells made once
    for (auto _ : state) {
        IterationClock clock(state);
        DrawReferenceFrame(*gl.pDraw, gl.lstIconNames);
    }
}

void BM_FrameCairo(benchmark::State& state)
{
    FT_Library pLib = nullptr;
    FT_Face pFace = nullptr;
    if (FT_Init_FreeType(&pLib) != 0 || FT_New_Face(pLib, kLatinFont, 0, &pFace) != 0) {
        state.SkipWithError("no Latin font");
        return;
    }
    cairo_font_face_t* pFont = cairo_ft_font_face_create_for_ft_face(pFace, 0);
    cairo_surface_t* pSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    // Icons rendered once, painted from their surfaces, as our atlas does.
    std::vector<cairo_surface_t*> lstIcons;
    GlSetup& gl = Gl();
    for (const std::string& strLine : gl.pDraw != nullptr ? gl.pDraw->m_lstIconLib : std::vector<std::string>()) {
        BVSvgBitmap bmp;
        BVRenderSvg(strLine, kIconSide, kIconSide, &bmp);
        cairo_surface_t* p = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSide, kIconSide);
        cairo_surface_flush(p);
        for (int y = 0; y < kIconSide; ++y)
            memcpy(cairo_image_surface_get_data(p) + y * cairo_image_surface_get_stride(p),
                   bmp.lstPixels.data() + y * bmp.nStride, (size_t)kIconSide * 4);
        cairo_surface_mark_dirty(p);
        lstIcons.push_back(p);
    }
    if (lstIcons.empty()) {
        state.SkipWithError("no icon library");
        return;
    }
    for (auto _ : state) {
        IterationClock clock(state);
        cairo_t* cr = cairo_create(pSurface);
        cairo_set_source_rgb(cr, 0.12, 0.12, 0.12);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0.3, 0.5, 0.8);
        for (int i = 0; i < kRects; ++i) {
            BVRect rc = Place(i, 10, 120, 30, 0);
            double r = 6, x = rc.left, y = rc.top, w = rc.right - rc.left, h = rc.bottom - rc.top;
            cairo_new_sub_path(cr);
            cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
            cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
            cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
            cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
        for (int i = 0; i < kIcons; ++i) {
            BVRect rc = Place(i, 25, kIconSide, kIconSide, 640);
            cairo_set_source_surface(cr, lstIcons[i % lstIcons.size()], rc.left, rc.top);
            cairo_paint(cr);
        }
        cairo_set_font_face(cr, pFont);
        cairo_set_font_size(cr, 14);
        cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
        for (int i = 0; i < kLines; ++i) {
            BVRect rc = Place(i, 3, 420, 16, 0);
            cairo_move_to(cr, rc.left, rc.bottom - 3);
            cairo_show_text(cr, LineText(i).c_str());
        }
        cairo_destroy(cr);
        cairo_surface_flush(pSurface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(pSurface));
    }
    for (cairo_surface_t* p : lstIcons)
        cairo_surface_destroy(p);
    cairo_surface_destroy(pSurface);
    cairo_font_face_destroy(pFont);
    FT_Done_Face(pFace);
    FT_Done_FreeType(pLib);
}

// First render of one icon at the given side: parse, render, write into the atlas, draw.
void BM_IconFirstOurs(benchmark::State& state)
{
    GlSetup& gl = Gl();
    if (!gl.Ok()) {
        state.SkipWithError("no GL display or no font");
        return;
    }
    CViewDraw& d = *gl.pDraw;
    int nSide = (int)state.range(0);
    d.BeginFrame(0, nullptr, nullptr);
    BVRect rc{0, 0, nSide, nSide};
    for (auto _ : state) {
        IterationClock clock(state);
        d.m_lstIcons.clear();  // the cell is made again
        d.DrawImage("viewZell_Setting", &rc, 0, 0, nullptr);
        glFinish();
    }
}

void BM_IconFirstRsvgConvert(benchmark::State& state)
{
    GlSetup& gl = Gl();
    testkit::TempDir dir;
    const std::string* pSvg = gl.pDraw != nullptr ? gl.pDraw->FindIconText("viewZell_Setting") : nullptr;
    if (pSvg == nullptr) {
        state.SkipWithError("no icon library");
        return;
    }
    testkit::WriteFile(dir.File("icon.svg"), *pSvg);
    int nSide = (int)state.range(0);
    std::string strCmd = "rsvg-convert -w " + std::to_string(nSide) + " -h " + std::to_string(nSide) + " " +
                         dir.File("icon.svg") + " -o " + dir.File("icon.png");
    for (auto _ : state) {
        IterationClock clock(state);
        if (testkit::Run(strCmd) != 0) {
            state.SkipWithError("rsvg-convert failed");
            return;
        }
    }
}

void BM_IconCachedRedraw(benchmark::State& state)
{
    GlSetup& gl = Gl();
    if (!gl.Ok()) {
        state.SkipWithError("no GL display or no font");
        return;
    }
    CViewDraw& d = *gl.pDraw;
    int nSide = (int)state.range(0);
    d.BeginFrame(0, nullptr, nullptr);
    BVRect rc{0, 0, nSide, nSide};
    d.DrawImage("viewZell_Setting", &rc, 0, 0, nullptr);
    for (auto _ : state) {
        IterationClock clock(state);
        d.DrawImage("viewZell_Setting", &rc, 0, 0, nullptr);
        glFinish();
    }
}

}  // namespace

BENCHMARK(BM_FrameOurs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameCairo)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconFirstOurs)->Arg(24)->Arg(96)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IconFirstRsvgConvert)->Arg(24)->Arg(96)->Iterations(30)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IconCachedRedraw)->Arg(24)->Arg(96)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv,
                         {{"BM_FrameOurs", "BM_FrameCairo"}, {"BM_IconFirstOurs", "BM_IconFirstRsvgConvert"},
                          {"BM_IconCachedRedraw", "BM_IconFirstOurs"}});
}
