// The lesson page in a main view with the category bar, a home page and the
// local site serving the lesson files; with a GL window and the real engine
// facade for the player tests.
#pragma once

#include "tests/catalogue/DavaViewKit.h"

#include "score/lesson/CViewDavaLesson.h"
#include "score/lesson/CViewDavaLssnClass.h"
#include "score/lesson/CViewDavaPlay.h"
#include "score/lesson/CViewDavaPlaySubs.h"
#include "score/lesson/CViewDavaPlayVideo.h"
#include "engine/player/BVEngnOps.h"
#include "tests/engine/VideoTestKit.h"
#include "tools/olvar-site/Site.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "gui/CPlayEngn.h"

#include <functional>

struct GLFWwindow;

namespace lessonkit {

// A home page that writes down the commands handed to it.
class FakeHome : public CViewDavaBase
{
public:
    using CViewDavaBase::CViewDavaBase;
    int32_t SendCommand(CViewBase* pSender, const char* szName, int32_t, void*, void*) override
    {
        m_lstCmd.push_back((pSender != nullptr ? pSender->m_strName : std::string()) + ":" +
                           (szName != nullptr ? szName : ""));
        return BV_OK;
    }
    std::vector<std::string> m_lstCmd;
};

// The lesson page's resource: class list below a bar of its own buttons, the
// player with its video area, controls, audio bar, score picture and content.
extern const char* const kLessonJson;

// The site with a root of static files; content base and view base point at "/pelo/".
struct LessonSite
{
    LessonSite();
    bool Put(const std::string& strPath, const std::string& strText) { return site.PutFile(strPath, strText); }
    std::string Base() const { return site.Url("/pelo/"); }

    testkit::TempDir dir;
    olvar::site::Site site;
};

// A file's bytes as they are on disk, and written so (folders made).
std::string ReadBytes(const std::string& strPath);
void WriteBytes(const std::string& strPath, const std::string& strBytes);

// A main view whose frames come from the engine (host-driven rendering); it
// writes down the message boxes it is asked for.
class EngineMain : public davakit::FakeMain
{
public:
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t ShowMessage(const char* szMsgId) override
    {
        m_lstMessages.push_back(szMsgId != nullptr ? szMsgId : "");
        return 0;
    }
    int m_nDraws = 0;
    int m_nPictures = 0;
    std::vector<std::string> m_lstMessages;
    bool m_bGl = false;  // frames start on the window picture, cleared

protected:
    int32_t BeginFrame(int32_t nA, int64_t nB) override;
};

// The window picture, rows top first, dumped as <build>/screenshots/<name>.png;
// answers the RGBA bytes.
std::vector<uint8_t> DumpWindow(const std::string& strName, int nWidth, int nHeight);

// The real facade, with the speed and audio-track settings it was given written down.
class RecEngn : public CPlayEngn
{
public:
    using CPlayEngn::CPlayEngn;
    // The engine goes before the members its events reach.
    ~RecEngn() override { Release(); }
    int32_t SetParam(int32_t nId, int32_t nValue, int32_t nValue2, void* pPtr) override
    {
        if (nId == BV_PARAM_SPEED && pPtr != nullptr)
            m_lstSpeed.push_back(*static_cast<float*>(pPtr));
        if (nId == BV_PARAM_AUDIOTRACK)
            m_lstTrack.push_back(nValue);
        return CPlayEngn::SetParam(nId, nValue, nValue2, pPtr);
    }
    int32_t OnEngineMessage(uint32_t nId, int32_t nA, int64_t nB, void* pPtr) override
    {
        if (nId == BV_MSG_POSITION)
            m_llReported = nB;
        int32_t nRet = CPlayEngn::OnEngineMessage(nId, nA, nB, pPtr);
        if (nId == BV_MSG_POSITION) {
            int64_t llKept = GetPosition();
            std::lock_guard<std::mutex> lock(m_mtxSeen);
            m_lstSeen.emplace_back(nB, llKept);
        }
        return nRet;
    }
    int32_t Seek(int64_t nTarget) override
    {
        int32_t nRet = CPlayEngn::Seek(nTarget);
        std::lock_guard<std::mutex> lock(m_mtxSeen);
        m_lstSeen.clear();
        return nRet;
    }
    // Position reports delivered since the last seek returned, with the
    // position the facade kept after each.
    std::vector<std::pair<int64_t, int64_t>> SeenSinceSeek()
    {
        std::lock_guard<std::mutex> lock(m_mtxSeen);
        return m_lstSeen;
    }
    std::vector<float> m_lstSpeed;
    // The engine's own last position report: GetPosition() takes a seek's
    // target at once, before the engine has taken the seek.
    std::atomic<int64_t> m_llReported{-1};
    std::vector<int32_t> m_lstTrack;
    std::mutex m_mtxSeen;
    std::vector<std::pair<int64_t, int64_t>> m_lstSeen;
};

struct LessonRoot
{
    // bEngine: a GL window, the real drawing layer and the real engine facade.
    explicit LessonRoot(bool bEngine = false, int32_t nWidth = 1000, int32_t nHeight = 600);
    ~LessonRoot();
    bool Ok() const { return lesson != nullptr && (!m_bEngine || engn != nullptr); }
    CJsonNode* Node(const std::string& strJson);
    template <class T>
    T* Add(T* pView, const std::string& strJson)
    {
        pView->CreateFromJson(main.get(), Node(strJson));
        main->AddChild(pView);
        return pView;
    }
    void Mouse(int32_t nType, int32_t nX, int32_t nY);
    void Key(uint32_t nKey);
    // One frame: the engine draws its due picture (or the views draw alone), then the tick.
    void Frame();
    // Frames until the condition holds (bounded).
    bool FramesUntil(const std::function<bool()>& cond, int nMaxMs = 20000);

    guikit::InstEnv env;
    LessonSite web;
    bool m_bEngine = false;
    std::unique_ptr<videokit::GlWindow> window;
    std::unique_ptr<EngineMain> main;
    CViewInst* inst = nullptr;
    std::unique_ptr<CViewDraw> draw;
    std::unique_ptr<RecEngn> engn;
    std::vector<std::unique_ptr<CDornJson>> docs;
    FakeHome* home = nullptr;
    CViewBase* bar = nullptr;
    CViewDavaLesson* lesson = nullptr;
    int32_t m_nLastInput = 0;
};

// A class file {"name":{...}} with buttons of the given names and commands.
std::string ClassFile(const std::string& strName, const std::vector<std::pair<std::string, std::string>>& lstBttns);
// Clicks the view of that name inside pIn (the button's own click).
bool ClickIn(CViewBase* pIn, const char* szName);

}  // namespace lessonkit
