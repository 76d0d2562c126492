// A main view with the score module's pages for the page tests: it keeps the
// current category page and the quick-restart answer, records the commands
// that reach it, and takes synthetic input through its dispatch.
#pragma once

#include "catalogue/CViewDavaBase.h"
#include "catalogue/IDavaPages.h"
#include "tests/gui/WidgetKit.h"

#include <memory>
#include <string>
#include <vector>

namespace davakit {

// Stands in for the main view behind the host interface. Setters store their value for the
// matching getter, while requests and study records are appended to lists in call order, so a test
// can check both what was sent and in which order.
class FakeMain : public guikit::RecMain, public IDavaMainHost
{
public:
    CViewBase* GetCatePage() override { return m_pCatePage; }
    void SetCatePage(CViewBase* pPage) override { m_pCatePage = pPage; }
    bool IsQuickRestart() override { return m_bQuick; }
    int32_t OpenRequest(const char* szRequest) override
    {
        // A null request is kept as an empty string, so the call still shows up in the list.
        m_lstRequests.push_back(szRequest != nullptr ? szRequest : "");
        return 0;
    }
    int32_t RecordStudy(const char* szBook, int32_t nLevel, const char* szFile) override
    {
        // Joined as book|level|file, for example "b|2|f.json". Both strings must be non-null,
        // because std::string cannot be built from a null pointer.
        m_lstStudy.push_back(std::string(szBook) + "|" + std::to_string(nLevel) + "|" + szFile);
        return 0;
    }
    int64_t GetResumePos() override { return m_nResume; }
    void SetResumePos(int64_t nMs) override { m_nResume = nMs; }
    void SetPlayerShown(bool bShown) override { m_bPlayerShown = bShown; }
    std::string GetScorePath() override { return m_strScorePath; }
    void SetScorePath(const std::string& strPath) override { m_strScorePath = strPath; }

    // Borrowed: the view tree owns the page, and this class does not delete it.
    CViewBase* m_pCatePage = nullptr;
    // Starts true, so a test of an ordinary restart has to clear it first.
    bool m_bQuick = true;
    std::vector<std::string> m_lstRequests;
    std::vector<std::string> m_lstStudy;
    int64_t m_nResume = 0;
    bool m_bPlayerShown = false;
    std::string m_strScorePath;
};

// The lesson page's calls, as "open NAME", "play NAME" and "video NAME".
class FakeLesson : public CViewDavaBase, public IDavaLessonPage
{
public:
    using CViewDavaBase::CViewDavaBase;
    int32_t OpenItem(const char* szFile, bool bList) override
    {
        m_lstCalls.push_back(std::string(bList ? "open " : "play ") + szFile);
        return BV_OK;
    }
    int32_t PlayVideo(const char* szFile) override
    {
        m_lstCalls.push_back(std::string("video ") + szFile);
        return BV_OK;
    }
    std::vector<std::string> m_lstCalls;
};

// Owns a main view, its drawing recorder and the parsed JSON that views are created from. Tests
// add heap-allocated views, send input, and leave the deletion of those views to the destructor.
struct DavaRoot
{
    explicit DavaRoot(int32_t nWidth = 1000, int32_t nHeight = 600)
    {
        BVRegisterWidgets();
        main.reset(new FakeMain);
        inst = main->m_pInst;
        // One recorder serves both the instance and the main view; both hold plain pointers to it,
        // which the destructor has to clear.
        draw.reset(new guikit::WidgetRec(inst));
        inst->m_pDraw = draw.get();
        main->m_pDraw = draw.get();
        main->SetRect(0, 0, nWidth, nHeight);
    }
    ~DavaRoot()
    {
        // Children go first, while the instance and the recorder still exist. Index 0 is taken
        // again on each pass because the list shrinks.
        while (main->GetChildCount() > 0)
            main->DeleteChild(main->GetChild(0));
        inst->m_pDraw = nullptr;
        main->m_pDraw = nullptr;
        draw.reset();
        main.reset();
    }
    CJsonNode* Node(const std::string& strJson)
    {
        auto doc = std::make_unique<CDornJson>();
        CJsonNode* pRoot = doc->Parse(strJson.c_str(), (int)strJson.size());
        // The document is kept for the fixture's lifetime so that the returned node stays valid.
        // Moving the unique_ptr does not move the document, so pRoot still points into it.
        docs.push_back(std::move(doc));
        // Gives the first entry under the root, or null when parsing fails or the root is empty.
        return pRoot != nullptr && pRoot->ChildCount() > 0 ? pRoot->Children()[0] : nullptr;
    }
    // Creates pView from {"name": {...}} under the main view and appends it.
    template <class T>
    T* Add(T* pView, const std::string& strJson)
    {
        pView->CreateFromJson(main.get(), Node(strJson));
        main->AddChild(pView);
        return pView;
    }
    // A page over the whole main view.
    template <class T>
    T* AddPage(T* pView, const char* szName, const std::string& strChildren = "")
    {
        // The children are spliced in as bare members without outer braces: name "p" with
        // "\"a\":{}" gives {"p":{"viewRect":"0,0,1.0,1.0","a":{}}}.
        return Add(pView, std::string("{\"") + szName + "\":{\"viewRect\":\"0,0,1.0,1.0\"" +
                              (strChildren.empty() ? "" : "," + strChildren) + "}}");
    }
    void Mouse(int32_t nType, int32_t nX, int32_t nY)
    {
        // Queues one event and dispatches once, so a click takes two calls, down and then up.
        inst->m_pMssg->AddMouseEvent(nType, nX, nY, 0, 0);
        m_nLastInput = main->DispatchInput(0, 0);
    }
    void Key(uint32_t nKey)
    {
        inst->m_pMssg->AddKeyEvent(BV_KEY_UP, nKey, 0);
        m_nLastInput = main->DispatchInput(1, 0);
    }

    // Declared first and therefore destroyed last, after the main view.
    guikit::InstEnv env;
    std::unique_ptr<FakeMain> main;
    CViewInst* inst = nullptr;
    std::unique_ptr<guikit::WidgetRec> draw;
    std::vector<std::unique_ptr<CDornJson>> docs;
    int32_t m_nLastInput = 0;
};

}  // namespace davakit
