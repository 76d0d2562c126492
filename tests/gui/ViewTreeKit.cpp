/*
 * Lets GUI tests build a view tree from JSON and read back what it draws as plain text, without a
 * window. TreeRoot creates the main view, hooks a recording drawing layer to it and attaches the
 * views that Build creates. Each drawing call then becomes one line in a shared list, in call
 * order, and Take hands that list over and empties it. Tests therefore call Take once after setup
 * to drop earlier calls, then draw, then compare.
 */
#include "tests/gui/ViewTreeKit.h"

#include <cstring>

namespace guikit {

// Writes the four edges, not a size: a 200x100 rectangle at (10, 20) reads "10,20,210,120".
std::string RectText(const BVRect& rc)
{
    return std::to_string(rc.left) + "," + std::to_string(rc.top) + "," + std::to_string(rc.right) + "," +
           std::to_string(rc.bottom);
}

int32_t RecPaint::FillRect(const BVRect* pRect, const BVColor*, float)
{
    m_lstCalls.push_back("fill " + RectText(*pRect));
    return 0;
}

int32_t RecPaint::DrawImage(const char* szName, const BVRect* pRect, uint8_t, uint8_t, const BVColor*)
{
    m_lstCalls.push_back(std::string("image ") + szName + " " + RectText(*pRect));
    return 0;
}

int32_t RecPaint::DrawText(const char* szText, int32_t nSize, const BVRect* pRect, const BVColor*, int32_t)
{
    m_lstCalls.push_back(std::string("text ") + szText + " " + std::to_string(nSize) + " " + RectText(*pRect));
    return 0;
}

int32_t RecPaint::DrawLine(const BVRect* pRect, int32_t, const BVColor*)
{
    m_lstCalls.push_back("line " + RectText(*pRect));
    return 0;
}

int32_t RecPaint::DrawBorder(const BVRect* pRect, int32_t, const BVColor*, float)
{
    m_lstCalls.push_back("border " + RectText(*pRect));
    return 0;
}

int32_t RecPaint::DrawTexture(const BVRect* pRect, int32_t nTexture, const BVRect*, const BVRect*, int32_t nMode, float)
{
    m_lstCalls.push_back("texture " + std::to_string(nTexture) + " " + std::to_string(nMode) + " " +
                         RectText(*pRect));
    return 0;
}

uint32_t RecPaint::CreateTexture()
{
    // Logged before the counter moves, hence the + 1: the text and the returned id are the same
    // number.
    m_lstCalls.push_back("create " + std::to_string(m_nNext + 1));
    return ++m_nNext;
}

int32_t RecPaint::DeleteTexture(uint32_t nTexture)
{
    m_lstCalls.push_back("delete " + std::to_string(nTexture));
    return 0;
}

int32_t RecPaint::LoadTexture(uint32_t nTexture, int32_t nWidth, int32_t nHeight, int32_t nStride, int32_t nBytes,
                              const void* pPixels)
{
    m_lstCalls.push_back("load " + std::to_string(nTexture) + " " + std::to_string(nWidth) + "x" +
                         std::to_string(nHeight) + " " + std::to_string(nBytes));
    const uint8_t* p = static_cast<const uint8_t*>(pPixels);
    // Copies the whole stride of each row, and each upload replaces the one before. The cast
    // widens the product before it can overflow 32 bits.
    m_lstPixels.assign(p, p + (size_t)nStride * nHeight);
    return 0;
}

std::vector<std::string> RecPaint::Take()
{
    std::vector<std::string> t;
    t.swap(m_lstCalls);
    return t;
}

namespace {
// Called inside TreeRoot's initializer list, because the recorder needs the main view's instance.
// This relies on main being declared before draw, and draw before paint.
CViewMainBase* NewMain(std::unique_ptr<CViewMainBase>& main)
{
    main.reset(new CViewMainBase);
    return main.get();
}
}  // namespace

TreeRoot::TreeRoot(int32_t nWidth, int32_t nHeight, float fScale)
    : draw(new RecPaint(NewMain(main)->m_pInst)), paint(*draw)
{
    inst = main->m_pInst;
    inst->m_fScale = fScale;
    inst->m_pDraw = draw.get();
    main->m_fScale = fScale;
    main->m_pDraw = draw.get();
    main->SetRect(0, 0, nWidth, nHeight);
}

TreeRoot::~TreeRoot()
{
    // The views go first: they hand their textures back to the drawing layer.
    while (main->GetChildCount() > 0)
        main->DeleteChild(main->GetChild(0));
    // The pointer is cleared before the main view goes, and the recorder is freed last, so nothing
    // is left pointing at a freed drawing layer.
    inst->m_pDraw = nullptr;
    main.reset();
    draw.reset();
}

CViewBase* TreeRoot::Build(CViewBase* pView, const std::string& strJson)
{
    auto doc = std::make_unique<CDornJson>();
    CJsonNode* pRoot = doc->Parse(strJson.c_str(), (int)strJson.size());
    // Only the first child of the parsed root is used. Text that gives no root or no child leads
    // to a null node, which is passed on as it is.
    CJsonNode* pNode = pRoot != nullptr && pRoot->ChildCount() > 0 ? pRoot->Children()[0] : nullptr;
    pView->CreateFromJson(main.get(), pNode);
    main->AddChild(pView);
    // Kept until the root goes, so the node given to the view stays valid after this call.
    docs.push_back(std::move(doc));
    return pView;
}

CViewBase* TreeRoot::Page(const std::string& strJson)
{
    return Build(new CViewBase(inst), strJson);
}

}  // namespace guikit
