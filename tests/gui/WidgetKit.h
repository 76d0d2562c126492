// Roots for the widget tests: a main view that records the commands that
// reach it, over a recording painter, with synthetic input through the
// main view's dispatch.
#pragma once

#include "foundation/BVUtilText.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/core/CViewMssg.h"
#include "gui/widgets/BVWidgets.h"
#include "tests/gui/ViewTreeKit.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace guikit {

class RecMain : public CViewMainBase
{
public:
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void*, void*) override
    {
        m_lstCmd.push_back(std::string(szName != nullptr ? szName : "") + ":" + std::to_string(nCode));
        m_lstSender.push_back(pSender);
        return 0;
    }
    std::vector<std::string> m_lstCmd;
    std::vector<CViewBase*> m_lstSender;
};

// The recorder also writes wide-character texts, as "text ..." lines.
class WidgetRec : public RecPaint
{
public:
    using RecPaint::RecPaint;
    int32_t DrawUnicode(const uint32_t* pCodes, int32_t nSize, const BVRect* pRect, const BVColor* pColor,
                        int32_t nFlags) override
    {
        std::vector<uint32_t> lst;
        for (const uint32_t* p = pCodes; p != nullptr && *p != 0; ++p)
            lst.push_back(*p);
        lst.push_back(0);
        std::string str(lst.size() * 4 + 1, '\0');
        str.resize((size_t)std::max(0, UnicodeToUtf8(&str[0], (int)str.size(), lst.data())));
        return DrawText(str.c_str(), nSize, pRect, pColor, nFlags);
    }
};

struct WidgetRoot
{
    explicit WidgetRoot(int32_t nWidth = 1000, int32_t nHeight = 600, float fScale = 1.0f)
    {
        BVRegisterWidgets();
        main.reset(new RecMain);
        inst = main->m_pInst;
        inst->m_fScale = fScale;
        main->m_fScale = fScale;
        draw.reset(new WidgetRec(inst));
        inst->m_pDraw = draw.get();
        main->m_pDraw = draw.get();
        main->SetRect(0, 0, nWidth, nHeight);
    }
    ~WidgetRoot()
    {
        // The views go first: they hand their textures back to the drawing layer.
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
        docs.push_back(std::move(doc));
        return pRoot != nullptr && pRoot->ChildCount() > 0 ? pRoot->Children()[0] : nullptr;
    }
    // Creates pView from {"name": {...}} under pParent (the main view when null) and appends it.
    template <class T>
    T* Add(T* pView, const std::string& strJson, CViewBase* pParent = nullptr)
    {
        if (pParent == nullptr)
            pParent = main.get();
        pView->CreateFromJson(pParent, Node(strJson));
        pParent->AddChild(pView);
        return pView;
    }
    // A page (plain view over the whole main view) with children from JSON.
    CViewBase* Page(const std::string& strJson) { return Add(new CViewBase(inst), strJson); }

    void Mouse(int32_t nType, int32_t nX, int32_t nY)
    {
        inst->m_pMssg->AddMouseEvent(nType, nX, nY, 0, 0);
        main->DispatchInput(0, 0);
    }
    void Click(int32_t nX, int32_t nY)
    {
        Mouse(BV_MOUSE_LDOWN, nX, nY);
        Mouse(BV_MOUSE_LUP, nX, nY);
    }
    void Key(uint32_t nKey)
    {
        inst->m_pMssg->AddKeyEvent(BV_KEY_UP, nKey, 0);
        main->DispatchInput(1, 0);
    }
    std::vector<std::string> Frame()
    {
        draw->Take();
        main->Draw(0, 0, 0);
        return draw->Take();
    }

    InstEnv env;
    std::unique_ptr<RecMain> main;
    CViewInst* inst = nullptr;
    std::unique_ptr<WidgetRec> draw;
    std::vector<std::unique_ptr<CDornJson>> docs;
};

// The tick every input event and widget reads, moved by the test; atomic, as
// threads other than the test's read it too.
struct FakeClock
{
    FakeClock() { SetTickSource(&Now); }
    ~FakeClock() { SetTickSource(nullptr); }
    static int64_t Now() { return s_nNow.load(); }
    void Add(int32_t nMs) { s_nNow += nMs; }
    static inline std::atomic<int64_t> s_nNow{500000};
};

inline int Count(const std::vector<std::string>& lst, const std::string& strPrefix)
{
    int n = 0;
    for (const std::string& s : lst)
        n += s.rfind(strPrefix, 0) == 0 ? 1 : 0;
    return n;
}

}  // namespace guikit
