// A main view with a fixed size as the root of view trees made from JSON text,
// and a painter that writes what the views draw.
#pragma once

#include "foundation/CDornJson.h"
#include "gui/core/CViewBase.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/CViewDraw.h"
#include "tests/gui/GuiTestKit.h"

#include <memory>
#include <string>
#include <vector>

namespace guikit {

// The drawing layer with every call a view makes written as one line instead
// of drawn ("fill l,t,r,b", "text ...", "texture N l,t,r,b", ...); no GL needed.
class RecPaint : public CViewDraw
{
public:
    using CViewDraw::CViewDraw;
    int32_t FillRect(const BVRect* pRect, const BVColor*, float) override;
    int32_t DrawImage(const char* szName, const BVRect* pRect, uint8_t, uint8_t, const BVColor*) override;
    int32_t DrawText(const char* szText, int32_t nSize, const BVRect* pRect, const BVColor*, int32_t) override;
    int32_t DrawLine(const BVRect* pRect, int32_t, const BVColor*) override;
    int32_t DrawBorder(const BVRect* pRect, int32_t, const BVColor*, float) override;
    int32_t DrawTexture(const BVRect* pRect, int32_t nTexture, const BVRect*, const BVRect*, int32_t nMode,
                        float) override;
    uint32_t CreateTexture() override;
    int32_t DeleteTexture(uint32_t nTexture) override;
    int32_t LoadTexture(uint32_t nTexture, int32_t nWidth, int32_t nHeight, int32_t nStride, int32_t nBytes,
                        const void* pPixels) override;

    std::vector<std::string> Take();
    std::vector<std::string> m_lstCalls;
    uint32_t m_nNext = 0;
    std::vector<uint8_t> m_lstPixels;  // of the last LoadTexture
};

std::string RectText(const BVRect& rc);

// The root: a main view of nWidth x nHeight with a context at the given UI scale.
struct TreeRoot
{
    explicit TreeRoot(int32_t nWidth = 400, int32_t nHeight = 300, float fScale = 1.0f);
    ~TreeRoot();
    // A page made from {"name": {...}} text, appended to the main view.
    CViewBase* Page(const std::string& strJson);
    // The same into an existing view of the caller's class.
    CViewBase* Build(CViewBase* pView, const std::string& strJson);

    InstEnv env;
    std::unique_ptr<CViewMainBase> main;
    CViewInst* inst = nullptr;
    std::unique_ptr<RecPaint> draw;
    RecPaint& paint;
    std::vector<std::unique_ptr<CDornJson>> docs;  // nodes stay alive with the views
};

}  // namespace guikit
