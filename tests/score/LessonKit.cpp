/*
 * Builds the small lesson application that the tests drive, either with a recording draw layer or
 * with a GL window and a playing engine. LessonRoot wires the main view, draw layer, engine and a
 * local site together through the shared inst, then adds a home page, the lesson and a bar. Tests
 * send input through Mouse and Key and advance time with Frame or FramesUntil. The remaining
 * helpers read and write files, save window pictures, and compose or click class lists.
 */
#include "tests/score/LessonKit.h"

#include "engine/player/BVEngnOps.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMssg.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/BVWidgets.h"
#include "tests/kit/PngWriter.h"

#include <GL/glew.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace lessonkit {

const char* const kLessonJson = R"({"viewDavaLssn":{"viewRect":"0,0,1.0,1.0",
  "viewBttnHome":{"viewRect":"40,0,32,30"},
  "viewLessonClass":{"viewRect":"0,40,1.0,1.0"},
  "viewLessonPlay":{"viewRect":"0,0,1.0,1.0","colorFill":"0.1,0.1,0.1,1.0",
    "viewPlayVideo":{"viewRect":"0,0,1.0,360","colorFill":"0.0,0.0,0.0,1.0",
      "AudioTrackName":{"trkA":"Piano","trkB":"Voice","trkC":"Band"},
      "viewBttnRotate":{"viewRect":"-40,0,32,32"},
      "viewBasePane":{"viewRect":"0,-60,1.0,60",
        "viewBttnPlay":{"viewRect":"10,10,40,40","subCommand":"BVID_PAUSE"},
        "viewTextPlayPos":{"viewRect":"60,10,120,40"},
        "viewSliderPos":{"viewRect":"200,10,300,40"},
        "viewBttnPlayFast":{"viewRect":"520,10,60,40","subCommand":"BVID_NORMAL"}},
      "viewBaseAudio":{"viewRect":"-200,10,190,130",
        "viewBttnTrack1":{"viewRect":"0,0,190,40","text":"T1"},
        "viewBttnTrack2":{"viewRect":"0,44,190,40","text":"T2"},
        "viewBttnTrack3":{"viewRect":"0,88,190,40","text":"T3"}}},
    "viewPlayImage":{"viewRect":"0,360,1.0,1.5"},
    "viewPlayClass":{"viewRect":"0,360,1.0,1.0"}}}})";

LessonSite::LessonSite()
{
    olvar::site::SiteOptions opt;
    opt.root = dir.Path();
    site.Start(opt);
}

// A file that can't be opened gives an empty string, the same as an empty file, so a caller that
// cares must check the result.
std::string ReadBytes(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Parent folders are created first because ofstream doesn't create them; existing content is
// replaced.
void WriteBytes(const std::string& strPath, const std::string& strBytes)
{
    std::filesystem::create_directories(std::filesystem::path(strPath).parent_path());
    std::ofstream out(strPath, std::ios::binary);
    out.write(strBytes.data(), std::streamsize(strBytes.size()));
}

int32_t EngineMain::BeginFrame(int32_t nA, int64_t nB)
{
    if (!m_bGl || m_pDraw == nullptr)
        return CViewMainBase::BeginFrame(nA, nB);
    static const BVColor kClear{0.0f, 0.0f, 0.0f, 1.0f};
    m_pDraw->BeginFrame(0, nullptr, nullptr);
    m_pDraw->Clear(&kClear);
    return 0;
}

// GL returns the bottom row first while the picture wants the top row first, so rows are copied in
// reverse: at height 360, output row 0 comes from read row 359. The window's context must be
// current.
std::vector<uint8_t> DumpWindow(const std::string& strName, int nWidth, int nHeight)
{
    std::vector<uint8_t> lstRows(size_t(nWidth) * nHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, nWidth, nHeight, GL_RGBA, GL_UNSIGNED_BYTE, lstRows.data());
    std::vector<uint8_t> lstTop(lstRows.size());
    const size_t nStride = size_t(nWidth) * 4;
    for (int y = 0; y < nHeight; ++y)
        memcpy(&lstTop[size_t(y) * nStride], &lstRows[size_t(nHeight - 1 - y) * nStride], nStride);
    testkit::WritePng(std::string(OLVAR_TEST_BINARY_DIR) + "/screenshots/" + strName + ".png", nWidth, nHeight, lstTop);
    return lstTop;
}

// Frame compares m_nDraws before and after the engine's render call to learn whether that call
// already drew.
int32_t EngineMain::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    ++m_nDraws;
    if (nA > 0)
        ++m_nPictures;
    return CViewMainBase::Draw(nA, nB, nLayer);
}

// A failed window or engine start returns early, leaving later members unset and the views not
// added, so tests check Ok() before using the root.
LessonRoot::LessonRoot(bool bEngine, int32_t nWidth, int32_t nHeight) : m_bEngine(bEngine)
{
    BVRegisterWidgets();
    if (bEngine) {
        window.reset(new videokit::GlWindow(nWidth, nHeight));
        if (!window->Ok())
            return;
    }
    main.reset(new EngineMain);
    main->m_bGl = bEngine;
    inst = main->m_pInst;
    if (bEngine) {
        draw.reset(new CViewDraw(inst));
        draw->InitGL();
    } else {
        draw.reset(new guikit::WidgetRec(inst));
    }
    inst->m_pDraw = draw.get();
    main->m_pDraw = draw.get();
    main->SetRect(0, 0, nWidth, nHeight);
    main->Layout();
    inst->m_strViewBase = web.Base();
    inst->m_strHttpBase = web.Base();
    if (bEngine) {
        engn.reset(new RecEngn(inst));
        inst->m_pPlayEngn = engn.get();
        // The shared pointer is cleared with the engine, so nothing reaches a deleted object
        // through inst.
        if (engn->Init() != 0) {
            engn.reset();
            inst->m_pPlayEngn = nullptr;
            return;
        }
        engn->InitWindow(window->Window(), 0, nWidth, nHeight, 1);
    }
    home = Add(new FakeHome(inst), R"({"viewDavaHome":{"viewRect":"0,0,1.0,1.0"}})");
    lesson = Add(new CViewDavaLesson(inst), kLessonJson);
    lesson->SetVisible(0);
    bar = Add(new CViewBase(inst), R"({"viewDavaCate":{"viewRect":"0,560,1000,40"}})");
    main->SetCatePage(home);
}

// Order matters: the engine stops while its views still exist, and the views go while the engine
// and draw layer they can reach through inst are still there. The main view goes last because inst
// is reached through it.
LessonRoot::~LessonRoot()
{
    if (engn != nullptr)
        engn->Stop();
    if (main != nullptr) {
        while (main->GetChildCount() > 0)
            main->DeleteChild(main->GetChild(0));
        inst->m_pPlayEngn = nullptr;
    }
    engn.reset();
    if (main != nullptr) {
        inst->m_pDraw = nullptr;
        main->m_pDraw = nullptr;
    }
    draw.reset();
    main.reset();
}

// Nodes point into their document, so it is kept in docs for the root's lifetime. The result is
// the first named child, such as the viewDavaHome node, or null when there is none.
CJsonNode* LessonRoot::Node(const std::string& strJson)
{
    auto doc = std::make_unique<CDornJson>();
    CJsonNode* pRoot = doc->Parse(strJson.c_str(), (int)strJson.size());
    docs.push_back(std::move(doc));
    return pRoot != nullptr && pRoot->ChildCount() > 0 ? pRoot->Children()[0] : nullptr;
}

void LessonRoot::Mouse(int32_t nType, int32_t nX, int32_t nY)
{
    inst->m_pMssg->AddMouseEvent(nType, nX, nY, 0, 0);
    m_nLastInput = main->DispatchInput(0, 0);
}

void LessonRoot::Key(uint32_t nKey)
{
    inst->m_pMssg->AddKeyEvent(BV_KEY_UP, nKey, 0);
    m_nLastInput = main->DispatchInput(1, 0);
}

void LessonRoot::Frame()
{
    const int nBefore = main->m_nDraws;
    if (engn != nullptr)
        engn->SetParam(BV_PARAM_RENDER, 0, 0, nullptr);
    // Draws here only if the engine's render call didn't, so a frame has at least one draw before
    // its tick.
    if (main->m_nDraws == nBefore)
        main->Draw(0, 0, 0);
    main->onTick(0, 0);
}

// The condition is tested after each frame, and the deadline only between frames, so a slow frame
// can overrun nMaxMs.
bool LessonRoot::FramesUntil(const std::function<bool()>& cond, int nMaxMs)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMaxMs);
    while (std::chrono::steady_clock::now() < tEnd) {
        Frame();
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Buttons stack 50 apart and are 40 high: the first two start at 10 and 60. Names and commands are
// inserted unescaped, so they must not contain quotes or backslashes.
std::string ClassFile(const std::string& strName, const std::vector<std::pair<std::string, std::string>>& lstBttns)
{
    std::string str = "{\"" + strName + "\":{\"viewRect\":\"0,0,1.0,1.0\"";
    int nTop = 10;
    for (const auto& b : lstBttns) {
        str += ",\"" + b.first + "\":{\"viewRect\":\"10," + std::to_string(nTop) + ",300,40\",\"bttnCmmd\":\"" +
               b.second + "\"}";
        nTop += 50;
    }
    return str + "}}";
}

// False covers a null parent, an unknown name and a click that returns non-zero.
bool ClickIn(CViewBase* pIn, const char* szName)
{
    CViewBase* pView = pIn != nullptr ? pIn->FindView(szName) : nullptr;
    return pView != nullptr && pView->Click(0) == 0;
}

}  // namespace lessonkit
