// One page of a document laid out for a fixed design width: a JSON page file
// of text, picture and line elements in page units. The page is scaled to
// the view's width, rendered once into the view's texture and shown as the
// band at the scroll offset; a horizontal swipe becomes a Left or Right key
// for the parent. Pictures named by URL are fetched into the thumbnail folder.
#pragma once

#include "foundation/CDornJson.h"
#include "gui/core/CViewBase.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct PageText
{
    std::string strContent;
    int32_t nFontSize = 0;  // page units
    BVColor clrText{1.0f, 1.0f, 1.0f, 1.0f};
    BVRect rc;              // page units
};

struct PageImage
{
    std::string strSource;
    BVRect rc;
    std::string strLocal;   // the cache file
    uint32_t nTexture = 0;  // 0 until uploaded
    int32_t nTries = 0;     // decodes of a file that gave no picture
};

struct PageLine
{
    BVRect rc;
    BVColor clrLine{1.0f, 1.0f, 1.0f, 1.0f};
};

class CViewPage : public CViewBase
{
public:
    explicit CViewPage(CViewInst* pInst);
    ~CViewPage() override;

    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    // Children are not told.
    int32_t OpenFile(const char* szPath, int32_t nFlag = 1) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseWheel(int32_t nX, int32_t nY, int32_t nDelta, bool bHit) override;

    // 0, or BV_ERR_NOTHANDLED for a text that is not JSON. Adds to the elements.
    virtual int32_t LoadPage(const char* szPath);
    // 0, or BV_ERR_DATA for a missing position, a negative left or top, or a
    // left beyond the page width (the rect is filled in every case it can be).
    virtual int32_t ReadPosition(CJsonNode* pNode, BVRect* pRect);
    // "rgb(r, g, b)" with components 0..255; what the text lacks is 0, alpha 1.
    virtual int32_t ParseColor(const char* szText, BVColor* pColor);
    virtual int32_t DrawContent(int32_t nA, int64_t nB, int32_t nLayer);

    // The drawn text size for a font size at a scale.
    static int32_t TextSize(int32_t nFontSize, float fScale);

    static constexpr float kPageWidth = 1280.0f;
    static constexpr float kPageHeight = 2160.0f;
    static constexpr int32_t kBottomMargin = 32;
    static constexpr int32_t kMaxDecodeTries = 3;
    static constexpr int32_t kSwipeDefault = 135;

    CDornJson m_jsnPage;
    float m_fPageScale = 1.0f;
    float m_fPageWidth = 1.0f, m_fPageHeight = 1.0f;
    std::vector<PageText> m_lstText;
    std::vector<PageImage> m_lstImage;
    std::vector<PageLine> m_lstLine;
    BVRect m_rcContent;
    std::set<std::string> m_setQueued;  // cache files asked for: one request per picture

protected:
    void QueueDownload(const PageImage& img);
    CViewDraw* Painter();
};
