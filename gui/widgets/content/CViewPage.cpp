/*
 * Loads a page of text, pictures and lines, renders it at the view's width into one texture, and
 * shows the part at the scroll offset. LoadPage fills the three element lists in page units,
 * queues downloads for missing pictures and calls Layout, which works out m_fPageScale and the
 * content height that the scroll limits use. Draw goes through DrawContent only while m_bRedraw is
 * set and otherwise reuses the texture, so a scroll just moves the source band. The mouse methods
 * share the press point held by m_pMssg and the anchor taken on mouse down.
 */
#include "gui/widgets/content/CViewPage.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "foundation/CMd5Hash.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMssg.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/content/BVContentRead.h"
#include "gui/widgets/content/BVPictureSize.h"
#include "media/net/CDownHttpMng.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Text that the JSON reader could take for an empty document is still no page.
bool LooksLikeJson(const std::string& s)
{
    // Skips white space and one UTF-8 byte order mark, then wants an opening brace. For a mark, a
    // space and a brace, i goes from 0 to 4. An array at the top level is no page.
    size_t i = s.find_first_not_of(" \t\r\n");
    if (i != std::string::npos && s.compare(i, 3, "\xEF\xBB\xBF") == 0)
        i = s.find_first_not_of(" \t\r\n", i + 3);
    return i != std::string::npos && s[i] == '{';
}

int32_t Clamp32(int64_t v)
{
    return (int32_t)std::min<int64_t>(std::max<int64_t>(v, INT_MIN), INT_MAX);
}

}  // namespace

CViewPage::CViewPage(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_TEXT;
}

CViewDraw* CViewPage::Painter()
{
    // Falls back to the instance's painter, so that the destructor can free textures even when the
    // view has no painter of its own.
    return m_pDraw != nullptr ? m_pDraw : (m_pInst != nullptr ? m_pInst->m_pDraw : nullptr);
}

CViewPage::~CViewPage()
{
    // Before this class's part goes: a hand-over in progress ends first, no later one comes.
    if (m_pInst != nullptr && m_pInst->m_pDownMng != nullptr)
        m_pInst->m_pDownMng->RemoveTasks(static_cast<IBVData*>(this));
    CViewDraw* pDraw = Painter();
    for (PageImage& img : m_lstImage) {
        if (img.nTexture != 0 && pDraw != nullptr)
            pDraw->DeleteTexture(img.nTexture);
        img.nTexture = 0;
    }
}

int32_t CViewPage::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    // The result of LoadPage is not passed on: a page that can't be read leaves a view without
    // elements, and creation still gives 0.
    m_strText = "viewPageMain";
    CJsonItem* pFile = pNode != nullptr ? pNode->FindItem("jsonFile") : nullptr;
    if (pFile != nullptr)
        LoadPage(pFile->GetValue().c_str());
    return 0;
}

int32_t CViewPage::OpenFile(const char*, int32_t)
{
    return 0;
}

// ---- the page file --------------------------------------------------------

int32_t CViewPage::ReadPosition(CJsonNode* pNode, BVRect* pRect)
{
    if (pNode == nullptr || pRect == nullptr)
        return BV_ERR_DATA;
    // The sums are made in 64 bits and then clamped. A left of 2147483000 with a width of 1000
    // gives a right edge of INT_MAX instead of wrapping to a negative one.
    auto num = [pNode](const char* szKey) { return (int64_t)CJsonItem::ToInt(pNode->FindItem(szKey)); };
    const int64_t l = num("left"), t = num("top");
    *pRect = BVRect{Clamp32(l), Clamp32(t), Clamp32(l + num("width")), Clamp32(t + num("height"))};
    // A left equal to the page width still passes. The test needs m_fPageWidth set beforehand:
    // with its initial 1.0 a left of 2 would already be refused.
    if (l < 0 || t < 0 || (float)l > m_fPageWidth)
        return BV_ERR_DATA;
    return 0;
}

int32_t CViewPage::ParseColor(const char* szText, BVColor* pColor)
{
    if (pColor == nullptr)
        return 0;
    int c[3] = {0, 0, 0};
    // sscanf stops at the first mismatch and leaves the rest at 0, so "rgb(255, 128" gives 1.0,
    // about 0.5 and 0. A null text gives opaque black.
    if (szText != nullptr)
        std::sscanf(szText, "rgb(%d, %d, %d)", &c[0], &c[1], &c[2]);
    *pColor = BVColor{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f};
    return 0;
}

void CViewPage::QueueDownload(const PageImage& img)
{
    CDownHttpMng* pMng = m_pInst != nullptr ? m_pInst->m_pDownMng : nullptr;
    // The insert is both test and mark: a picture used twice on the page, or still in the set from
    // an earlier load, is asked for once.
    if (pMng == nullptr || !m_setQueued.insert(img.strLocal).second)
        return;
    BVDownTask* pTask = new BVDownTask;
    pTask->strUrl = img.strSource;
    pTask->strPath = img.strLocal;
    pTask->nWorker = -1;
    pTask->pRecv = static_cast<IBVData*>(this);
    // A refused task is still ours to delete, and its mark goes too, so that a later LoadPage can
    // ask again. After success the task is not touched here any more.
    if (pMng->AddTask(pTask, false) != 0) {
        delete pTask;
        m_setQueued.erase(img.strLocal);
    }
}

int32_t CViewPage::LoadPage(const char* szPath)
{
    if (szPath == nullptr)
        return 0;
    const std::string strText = ReadContentText(szPath);
    if (strText.empty())
        return 0;
    CJsonNode* pRoot = LooksLikeJson(strText) ? m_jsnPage.Parse(strText.c_str(), (int)strText.size()) : nullptr;
    if (pRoot == nullptr) {
        BVLOGW_AT(nullptr, "ViewPage", "It can't read the page %s", szPath);
        return BV_ERR_NOTHANDLED;
    }
    // Set before the elements are read, because ReadPosition checks each left against the page
    // width.
    m_fPageWidth = kPageWidth;
    m_fPageHeight = kPageHeight;
    const std::string strThumbs = m_pInst != nullptr ? m_pInst->m_strThumbFolder : std::string();
    for (CJsonNode* pEl : pRoot->Children()) {
        const std::string strType = pEl->GetString("type");
        CJsonNode* pPos = pEl->FindNode("position");
        if (strType == "text") {
            PageText t;
            t.strContent = pEl->GetString("content");
            // An element with a bad position is left out on its own; the rest of the page still
            // loads.
            if (ReadPosition(pPos, &t.rc) != 0)
                continue;
            CJsonNode* pStyle = pEl->FindNode("style");
            const std::string strSize = pStyle != nullptr ? pStyle->GetString("fontSize") : std::string();
            const double dSize = std::strtod(strSize.c_str(), nullptr);
            // strtod takes the leading number, so "24px" gives 24, and a text without one gives 0.
            // Infinity and NaN become 0, and the limit of 1e9 keeps llround within its range.
            t.nFontSize = std::isfinite(dSize) ? Clamp32(std::llround(std::max(-1e9, std::min(1e9, dSize)))) : 0;
            ParseColor(pStyle != nullptr ? pStyle->GetString("color").c_str() : nullptr, &t.clrText);
            m_lstText.push_back(std::move(t));
        } else if (strType == "image") {
            PageImage img;
            img.strSource = pEl->GetString("src");
            if (img.strSource.empty() || ReadPosition(pPos, &img.rc) != 0)
                continue;
            CMd5Hash md5;
            // The name comes from the MD5 of the source, so the same source maps to the same cache
            // file on each load and a picture fetched before is found again.
            img.strLocal = strThumbs + md5.GetHexText(img.strSource.c_str()) + CViewUtil::CacheExtension(img.strSource);
            // Must come before the move below, which empties img.
            if (!FileExists(img.strLocal.c_str()))
                QueueDownload(img);
            m_lstImage.push_back(std::move(img));
        } else if (strType == "line") {
            PageLine ln;
            if (ReadPosition(pPos, &ln.rc) != 0)
                continue;
            ParseColor(pEl->GetString("color").c_str(), &ln.clrLine);
            m_lstLine.push_back(ln);
        }
    }
    Layout();
    return 0;
}

// ---- layout and drawing ---------------------------------------------------

int32_t CViewPage::Layout()
{
    CViewBase::Layout();
    // The width is 1 until a page has been loaded; there is nothing to scale before that.
    if (m_fPageWidth <= 1.0f)
        return 0;
    m_fPageScale = GetWidth() / m_fPageWidth;
    int64_t m = GetHeight();
    for (const PageText& t : m_lstText)
        m = std::max<int64_t>(m, t.rc.bottom);
    for (const PageImage& img : m_lstImage)
        m = std::max<int64_t>(m, img.rc.bottom);
    const float fUi = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    // For a view 640 wide and 900 high the scale is 640 / 1280 = 0.5. A lowest element edge of
    // 2000 then gives 2000 * 0.5 + 32 = 1032 at a UI scale of 1. Lines do not count towards the
    // height.
    const double dHeight = (double)m * m_fPageScale + kBottomMargin * fUi;
    m_nContentHeight = (int32_t)std::min<double>(dHeight, INT_MAX);
    m_rcContent = BVRect{0, 0, GetWidth(), m_nContentHeight};
    return 0;
}

int32_t CViewPage::TextSize(int32_t nFontSize, float fScale)
{
    // Clearing the lowest bit after adding 1 rounds to an even size: 24 at scale 0.5 gives 13,
    // then 12, while 27 gives 14.5, then 14. The mask keeps the result within 0..254.
    const double d = std::floor((double)nFontSize * fScale + 1.0);
    const int32_t n = (int32_t)std::max<double>(std::min<double>(d, INT_MAX), INT_MIN);
    return (n & ~1) & 0xFF;
}

int32_t CViewPage::DrawContent(int32_t, int64_t, int32_t)
{
    // Not checked for null here: Draw returns before this call when there is no painter.
    CViewDraw* pDraw = m_pDraw;
    const float s = m_fPageScale;
    for (PageImage& img : m_lstImage) {
        // A file that has not arrived yet costs no try, so a slow download does not use up the
        // decode tries.
        if (img.strLocal.empty() || !FileExists(img.strLocal.c_str()))
            continue;
        BVRect rc = img.rc;
        CViewUtil::ScaleRect(&rc, s);
        if (img.nTexture != 0) {
            pDraw->DrawTexture(&rc, (int32_t)img.nTexture, nullptr, nullptr, BV_RENDER_PICTURE, 0.0f);
            continue;
        }
        if (img.nTries >= kMaxDecodeTries)
            continue;
        ++img.nTries;
        // Checked before the decode, and the tries are used up at once, since another attempt at
        // the same file would meet the same refusal.
        if (PictureTooLarge(img.strLocal)) {
            BVLOGW_AT(nullptr, "ViewPage", "It refuses the picture %s: too large", img.strLocal.c_str());
            img.nTries = kMaxDecodeTries;
            continue;
        }
        // LoadImageSize gets only the texture pointer, so the path goes through this member. The
        // member is shared by the pictures of the page and must be set anew for each one.
        m_strLocalPicture = img.strLocal;
        LoadImageSize(&img.nTexture);
        m_nPicWidth = m_nPicHeight = 0;
        if (img.nTexture == 0 && img.nTries >= kMaxDecodeTries)
            BVLOGW_AT(nullptr, "ViewPage", "It can't decode the picture %s", img.strLocal.c_str());
        // The new texture is not drawn in this pass. The next redraw finds it and draws it, or
        // makes the next try.
        Invalidate(1, nullptr);
    }
    // Text is drawn after the pictures and lines last, so that they lie on top where elements
    // overlap.
    for (const PageText& t : m_lstText) {
        BVRect rc = t.rc;
        CViewUtil::ScaleRect(&rc, s);
        rc.right = GetWidth();
        pDraw->DrawText(t.strContent.c_str(), TextSize(t.nFontSize, s), &rc, &t.clrText, 33);
    }
    for (const PageLine& ln : m_lstLine) {
        BVRect rc = ln.rc;
        CViewUtil::ScaleRect(&rc, s);
        pDraw->DrawLine(&rc, ln.rc.bottom - ln.rc.top, &ln.clrLine);
    }
    return 0;
}

int32_t CViewPage::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible() || m_nLayer != nLayer || m_pDraw == nullptr)
        return 0;
    CViewDraw* pDraw = m_pDraw;
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    // Rendering into the page texture changes the painter's target and size; both are put back
    // before the page is drawn to the screen.
    const uint32_t nSavedTarget = pDraw->m_nTarget;
    const int32_t nSavedW = pDraw->m_nWidth, nSavedH = pDraw->m_nHeight;
    if (m_nTexture == 0)
        m_nTexture = pDraw->CreateTexture();
    // A texture taller than the GL allows would fail as a whole: the page is cut there.
    BVRect rcTexture = m_rcContent;
    if (pDraw->m_nMaxTexture > 0)
        rcTexture.bottom = std::min(rcTexture.bottom, pDraw->m_nMaxTexture);
    if (m_bRedraw == 1) {
        // Cleared before the content is drawn, so that a redraw asked for by DrawContent itself is
        // kept for the next frame.
        m_bRedraw = 0;
        pDraw->BeginFrame(m_nTexture, &rcTexture, nullptr);
        if (m_bFill == 1)
            pDraw->FillRect(&rcTexture, &m_clrFill, 0.0f);
        DrawContent(nA, nB, nLayer);
    }
    pDraw->SetRenderTarget(nSavedTarget, nSavedW, nSavedH);
    BVRect rcSource{0, 0, GetWidth(), GetHeight()};
    // With a scroll offset of 300 and a view height of 900, the band from 300 to 1200 of the
    // texture is shown.
    CViewUtil::OffsetRect(0, m_nScrollY, &rcSource);
    pDraw->DrawTexture(&rc, (int32_t)m_nTexture, &rcSource, &rcTexture, 300, 0.0f);
    DrawScrollBar();
    m_rcScreen = rc;
    return 0;
}

// ---- input ----------------------------------------------------------------

int32_t CViewPage::onMouseDown(int32_t, int32_t, int32_t, bool bHit)
{
    if (!IsVisible() || !bHit)
        return BV_ERR_NOTHANDLED;
    m_nDragAnchorY = m_nScrollY;
    return 0;
}

int32_t CViewPage::onMouseMove(int32_t, int32_t nY, int32_t, bool bHit)
{
    if (!IsVisible() || !bHit)
        return BV_ERR_NOTHANDLED;
    if (m_pMssg == nullptr || !m_pMssg->m_bButtonHeld)
        return 0;
    // A press at 500 with the pointer now at 380 and an anchor of 100 gives 500 - 380 + 100 = 220:
    // dragging up moves down the page. Counting from the press keeps rounding or lost moves from
    // adding up.
    int32_t nOffset = m_pMssg->m_nPressY - nY + m_nDragAnchorY;
    if ((int64_t)nOffset + GetHeight() > m_nContentHeight) {
        nOffset = m_nContentHeight - GetHeight();
        // Content shorter than the view makes the limit negative; the page then stays at its top.
        if (nOffset < 1)
            nOffset = 0;
    } else if (nOffset < 0) {
        nOffset = 0;
    }
    m_nScrollY = nOffset;
    return 0;
}

int32_t CViewPage::onMouseUp(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!IsVisible() || !bHit || m_pMssg == nullptr)
        return BV_ERR_NOTHANDLED;
    // A plain click only asks for a redraw; what follows is for drags.
    if (!m_pMssg->MovedFromPress(nX, nY)) {
        Invalidate(1, nullptr);
        return 0;
    }
    const int32_t nDx = nX - m_pMssg->m_nPressX, nDy = nY - m_pMssg->m_nPressY;
    if (std::abs(nDy) > std::abs(nDx))
        return 0;  // it was a scroll
    if (m_pParent == nullptr)
        return 0;
    for (CViewBase* pView : m_pParent->m_lstChild2) {
        if (pView->m_bSelected == 1) {
            pView->SetFocus(1);
            break;
        }
    }
    const int32_t nSwipe = m_pInst != nullptr ? m_pInst->m_nSwipeDist : kSwipeDefault;
    const float fUi = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    // With the default 135 and a UI scale of 2 a swipe must pass 270 pixels. A drag to the right
    // sends Left, a drag to the left sends Right.
    const int32_t nDist = (int32_t)(nSwipe * fUi);
    // Last: the parent may turn the page and delete this view.
    if (nDx > nDist)
        m_pParent->SendKeyUp(BV_VK_LEFT, 0);
    else if (nDx < -nDist)
        m_pParent->SendKeyUp(BV_VK_RIGHT, 0);
    return 0;
}

int32_t CViewPage::onMouseWheel(int32_t, int32_t, int32_t nDelta, bool bHit)
{
    // A page that fits is not handled here. This also keeps the lower limit below positive.
    if (!bHit || m_nContentHeight <= GetHeight())
        return BV_ERR_NOTHANDLED;
    if (nDelta >= 0) {
        m_nScrollY = std::max(m_nScrollY - m_nWheelStep, 0);
    } else {
        m_nScrollY += m_nWheelStep;
        if (m_nScrollY + GetHeight() > m_nContentHeight)
            m_nScrollY = m_nContentHeight - GetHeight();
    }
    Invalidate(1, nullptr);
    return 0;
}
