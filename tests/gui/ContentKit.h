// Roots for the content-view tests: a main view over the real drawing layer
// in a hidden GL window (pixels read back, PNGs dumped), and a parent that
// records the keys its children send it.
#pragma once

#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/widgets/BVWidgets.h"
#include "tests/gui/DrawTestKit.h"
#include "tests/kit/TestKit.h"
#include "tools/olvar-site/Site.h"

#include <memory>
#include <string>
#include <vector>

#ifndef REQUIRE_GL
#define REQUIRE_GL(env)      \
    REQUIRE_DISPLAY();       \
    ASSERT_TRUE((env).Ok()) << "no GL 3.3 core context";
#endif

namespace guikit {

struct GlRoot
{
    explicit GlRoot(DrawEnv& env) : m_env(env)
    {
        BVRegisterWidgets();
        inst = env.Inst();
        main = inst->m_pMainView;
        main->m_pDraw = &env.Draw();
    }
    ~GlRoot()
    {
        // Views go before the painter they hold.
        while (main->GetChildCount() > 0)
            main->DeleteChild(main->GetChild(main->GetChildCount() - 1));
        main->m_pDraw = nullptr;
    }
    CJsonNode* Node(const std::string& strJson)
    {
        auto doc = std::make_unique<CDornJson>();
        CJsonNode* pRoot = doc->Parse(strJson.c_str(), (int)strJson.size());
        m_docs.push_back(std::move(doc));
        return pRoot != nullptr && pRoot->ChildCount() > 0 ? pRoot->Children()[0] : nullptr;
    }
    template <class T>
    T* Add(T* pView, const std::string& strJson)
    {
        pView->CreateFromJson(main, Node(strJson));
        main->AddChild(pView);
        return pView;
    }
    void Frame()
    {
        m_env.Begin();
        main->Draw(0, 0, 0);
    }

    DrawEnv& m_env;
    CViewInst* inst = nullptr;
    CViewMainBase* main = nullptr;
    std::vector<std::unique_ptr<CDornJson>> m_docs;
};

// A page that keeps the key-up codes it receives.
class KeyPage : public CViewBase
{
public:
    using CViewBase::CViewBase;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override
    {
        m_lstKeys.push_back(nKey);
        return CViewBase::onKeyUp(nKey, nExtra);
    }
    std::vector<uint32_t> m_lstKeys;
};

// The local site serving a temporary folder.
struct LocalSite
{
    testkit::TempDir dir;
    olvar::site::Site site;
    bool Start()
    {
        olvar::site::SiteOptions opt;
        opt.root = dir.Path();
        return site.Start(opt) > 0;
    }
};

}  // namespace guikit
