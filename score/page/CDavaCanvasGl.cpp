// The score canvas over the GL drawing layer.
#include "score/page/IDavaCanvas.h"

#include "gui/draw/CViewDraw.h"

#include <memory>
#include <vector>

namespace {

// Render modes of CViewDraw::DrawTexture: a rendered SVG picture (cairo's
// B, G, R, A bytes), and a texture drawn as a target (its rows stand the other way).
constexpr int32_t kModePicture = 100;
constexpr int32_t kModeTarget = 300;

// Forwards the canvas calls to a CViewDraw it only borrows, so the draw object must outlive the
// canvas. Its own state is the stack of render targets that BeginTarget pushes and EndTarget pops.
class CDavaCanvasGl : public IDavaCanvas
{
public:
    explicit CDavaCanvasGl(CViewDraw* pDraw) : m_pDraw(pDraw) {}

    void FillRect(const BVRect& rc, const BVColor& clr, float fRadius) override
    {
        m_pDraw->FillRect(&rc, &clr, fRadius);
    }
    void DrawText(const std::string& strText, int32_t nSize, const BVRect& rc, const BVColor& clr,
                  int32_t nFlags) override
    {
        m_pDraw->DrawText(strText.c_str(), nSize, &rc, &clr, nFlags);
    }
    void DrawLine(float fX1, float fY1, float fX2, float fY2, int32_t nWidth, const BVColor& clr) override
    {
        m_pDraw->DrawLineXY(nWidth, &clr, fX1, fY1, fX2, fY2);
    }
    void FillDot(float fX, float fY, float fRadius, const BVColor& clr) override
    {
        // The canvas speaks in radii, while the draw layer is handed the doubled value: a radius
        // of 3 goes down as 6.
        m_pDraw->FillCircle(fX, fY, fRadius * 2.0f, &clr);
    }
    void DrawIcon(const std::string& strName, const BVRect& rc) override
    {
        m_pDraw->DrawImage(strName.c_str(), &rc, 0, 0, nullptr);
    }
    uint32_t CreateTexture() override { return m_pDraw->CreateTexture(); }
    void DeleteTexture(uint32_t nTexture) override
    {
        // Texture 0 stands for "none created", so callers may pass an unused handle.
        if (nTexture != 0)
            m_pDraw->DeleteTexture(nTexture);
    }
    bool SvgToTexture(const std::string& strSvg, int32_t nWidth, int32_t nHeight, uint32_t nTexture) override
    {
        BVRect rc{0, 0, nWidth, nHeight};
        // The draw layer reports success as 0, which becomes true here.
        return m_pDraw->SvgToTexture(strSvg.c_str(), &rc, nTexture) == 0;
    }
    void DrawTexture(const BVRect& rc, uint32_t nTexture, bool bTarget) override
    {
        m_pDraw->DrawTexture(&rc, (int32_t)nTexture, nullptr, nullptr, bTarget ? kModeTarget : kModePicture, 0);
    }
    void DrawTinted(const BVRect& rc, uint32_t nTexture, const BVColor& clr) override
    {
        m_pDraw->DrawMask(&rc, nTexture, &clr);
    }
    void BeginTarget(uint32_t nTexture, int32_t nWidth, int32_t nHeight, const BVColor& clr) override
    {
        // The current target and its size must be saved before BeginFrame replaces them; the stack
        // lets targets nest.
        m_lstStack.push_back({m_pDraw->m_nTarget, m_pDraw->m_nWidth, m_pDraw->m_nHeight});
        BVRect rc{0, 0, nWidth, nHeight};
        m_pDraw->BeginFrame(nTexture, &rc, &clr);
    }
    void EndTarget() override
    {
        // An EndTarget without a matching BeginTarget changes nothing.
        if (m_lstStack.empty())
            return;
        Saved s = m_lstStack.back();
        m_lstStack.pop_back();
        m_pDraw->SetRenderTarget(s.nTarget, s.nWidth, s.nHeight);
    }

private:
    struct Saved
    {
        uint32_t nTarget;
        int32_t nWidth, nHeight;
    };
    CViewDraw* m_pDraw;
    std::vector<Saved> m_lstStack;
};

}  // namespace

std::unique_ptr<IDavaCanvas> NewDavaGlCanvas(CViewDraw* pDraw)
{
    // Without a draw layer there is no canvas, so callers have to check for null.
    if (pDraw == nullptr)
        return nullptr;
    return std::make_unique<CDavaCanvasGl>(pDraw);
}
