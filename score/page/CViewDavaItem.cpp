/*
 * Shows one bar of the score, or a run of repeated bars, as a view that renders into its own
 * texture and copies that into the image's. The constructor parses the bar, Link supplies the
 * page, image and clock, and LoadPictures then finds each note's picture, so Link has to come
 * first. On each Draw, NeedsRender decides from the clock and the loop whether the texture is
 * rendered again or reused. The painting is done by davapaint from the bar model and the settings
 * PaintEnv gathers. DrawCursor and DrawLyrics are separate passes that Draw doesn't call.
 */
#include "score/page/CViewDavaItem.h"

#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "score/page/CViewDavaImage.h"
#include "score/page/CViewDavaMain.h"

#include <cstdio>

namespace {

CJsonNode* ChildNamed(CJsonNode* p, const std::string& strName)
{
    if (p == nullptr)
        return nullptr;
    for (CJsonNode* c : p->Children())
        if (c->GetName() == strName)
            return c;
    return nullptr;
}

}  // namespace

// Chosen by the key's first character alone: "S4" gives ViewDava_NoteS, or ViewDava_NoteSSmall for
// small notes. An empty key counts as 'B', and so does any character not listed.
std::string CViewDavaItem::DefaultPicture(const std::string& strKey, bool bSmall)
{
    const char c = strKey.empty() ? 'B' : strKey[0];
    std::string strName = c == '0' ? "ViewDava_Rest" : (c == 'T' || c == 't') ? "ViewDava_NoteT"
                                                   : c == 'S'                 ? "ViewDava_NoteS"
                                                                              : "ViewDava_NoteB";
    return bSmall ? strName + "Small" : strName;
}

// Both nodes are kept as pointers and not freed by this class; pBar is used again after
// construction, so it has to outlive the view. The texts fall back to plain letters when there is
// no drawing object.
CViewDavaItem::CViewDavaItem(CViewInst* pInst, CJsonNode* pBar, CJsonNode* pRoot, int32_t nBarNumber)
    : CViewDavaBase(pInst), m_pBarNode(pBar), m_pRoot(pRoot), m_nBarNumber(nBarNumber)
{
    m_nKind = BV_VIEW_ITEM;
    m_clrFill.r = 0.15f;
    m_clrFill.g = 0.15f;
    ParseBar();
    CViewDraw* pDraw = pInst != nullptr ? pInst->m_pDraw : nullptr;
    m_strLeft = pDraw != nullptr ? pDraw->GetText("bvtxt_Left") : "L";
    m_strRight = pDraw != nullptr ? pDraw->GetText("bvtxt_Right") : "R";
    m_strEmpty = pDraw != nullptr ? pDraw->GetText("bvtxt_Empty") : "-";
}

// The texture is freed through the page's canvas, so a linked page must still exist when its bars
// are deleted.
CViewDavaItem::~CViewDavaItem()
{
    if (m_nBarTexture != 0 && m_pPage != nullptr && m_pPage->Canvas() != nullptr)
        m_pPage->Canvas()->DeleteTexture(m_nBarTexture);
}

void CViewDavaItem::ParseBar()
{
    m_bar.Parse(m_pBarNode, m_pRoot);
}

// A hand already stored in the note wins. The answer is empty when nothing was assigned, so a
// second call for the same note answers empty once the first has written handPos into the score's
// node.
std::string CViewDavaItem::AssignHand(CJsonNode* pNote, int32_t /*nDur: read from the node*/)
{
    if (pNote == nullptr || pNote->FindItem("handPos") != nullptr)
        return std::string();
    std::string strHand = m_bar.HandOf(m_pBarNode, pNote);
    if (!strHand.empty())
        pNote->SetItem("handPos", strHand.c_str());
    return strHand;
}

// Call before CreateFromJson or SetScale, since LoadPictures gives up without a page. Without an
// image the bar counts as invisible and is not drawn.
void CViewDavaItem::Link(CViewDavaMain* pPage, CViewDavaImage* pImage)
{
    m_pPage = pPage;
    m_pImage = pImage;
    m_pScorePage = pPage;
    m_pScoreClock = pPage != nullptr ? pPage->GetClock() : nullptr;
}

int32_t CViewDavaItem::BarHeight() const
{
    int32_t nBase = m_pInst != nullptr && m_pInst->m_nScoreRowBase > 0 ? m_pInst->m_nScoreRowBase : 100;
    return CDavaBarModel::Height(m_pPage != nullptr ? m_pPage->m_fZoom : 1.0f, nBase);
}

// Places nothing itself; it only forgets the cursor positions and note rectangles, which no longer
// hold after a change of scale.
int32_t CViewDavaItem::Layout()
{
    m_lstCursor.clear();
    for (DavaNote& n : m_bar.m_lstNote) {
        n.rcCell = BVRect();
        n.rcPicture = BVRect();
    }
    return BV_OK;
}

// The bar's rectangle is in content coordinates. With a scroll of 500 and a height of 400 the
// window is 500 to 900, and a bar that ends exactly at 500 is out.
bool CViewDavaItem::IsVisible()
{
    if (m_pImage == nullptr)
        return false;
    // The rows out of the image's window first: that test is cheap, and most bars fail it.
    int32_t nTop = m_pImage->m_nScrollY, nBottom = nTop + m_pImage->CViewBase::GetHeight();
    return m_rcView.bottom > nTop && m_rcView.top < nBottom && CViewDavaBase::IsVisible();
}

// The node may be null; then only the parent is set before the pictures load. The result of
// LoadPictures doesn't affect creation.
int32_t CViewDavaItem::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    m_pParent = pParent;
    if (pNode != nullptr)
        CViewDavaBase::CreateFromJson(pParent, pNode);
    LoadPictures();
    return BV_OK;
}

int32_t CViewDavaItem::SetNoteSize(float fSize)
{
    m_fHalf = fSize / 2.0f;
    m_lstCursor.clear();
    return 0;
}

// Also updates m_nCurrentRepeat. Without a clock the time counts as 0.
int64_t CViewDavaItem::GetLocalTime()
{
    int64_t t = m_pScoreClock != nullptr ? m_pScoreClock->GetTime() : 0;
    return m_bar.LocalTime(t, &m_nCurrentRepeat);
}

// Picture sizes are taken from the instance's m_fScale, not from fScale, so the instance must
// already hold the new scale.
int32_t CViewDavaItem::SetScale(float fScale)
{
    m_fScale = fScale;
    m_bScaled = true;
    Layout();
    return LoadPictures();
}

int32_t CViewDavaItem::LoadPictures()
{
    if (m_pPage == nullptr)
        return BV_ERR_NOTHANDLED;
    float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    bool bSmall = m_pPage->m_aFlag[kFlagSmallNote] != 0;
    for (DavaNote& n : m_bar.m_lstNote) {
        // Grouped notes look up their entry with duration 0, but the picture inside it is still
        // chosen by the real duration, then "000", then the first child.
        CJsonNode* pEntry = m_pPage->FindIconEntry(n.strKey.c_str(), n.bInGroup ? 0 : n.nDur, m_nBarNumber);
        if (pEntry == nullptr)
            continue;
        CJsonNode* pPic = ChildNamed(pEntry, std::to_string(n.nDur));
        if (pPic == nullptr)
            pPic = ChildNamed(pEntry, "000");
        if (pPic == nullptr && pEntry->ChildCount() > 0)
            pPic = pEntry->Children()[0];
        if (pPic == nullptr)
            return BV_ERR_NOTHANDLED;
        int a[4] = {0, 0, 0, 0};
        // All four numbers must be read, otherwise the note keeps its previous values.
        // "10,20,30,40" at scale 1.5 becomes 15, 30, 45, 60.
        if (sscanf(pPic->GetString("pos").c_str(), "%d,%d,%d,%d", &a[0], &a[1], &a[2], &a[3]) == 4) {
            n.nPicX = (int32_t)(a[0] * fScale);
            n.nPicY = (int32_t)(a[1] * fScale);
            n.nPicWidth = (int32_t)(a[2] * fScale);
            n.nPicHeight = (int32_t)(a[3] * fScale);
        }
        std::string strSvg = pPic->GetString("svg");
        if (strSvg.empty())
            continue;
        n.strPicture = strSvg;
        // The map belongs to the page and is shared by its bars, so an entry that is already there
        // is left alone.
        if (m_pPage->m_mapPicText.count(strSvg) == 0)
            m_pPage->m_mapPicText[strSvg] = DefaultPicture(n.strKey, bSmall);
    }
    return 0;
}

// Built afresh for each pass, because the clock, flags and loop can change between frames. It
// holds a pointer to m_lstWords and callbacks that use the page, so it must not outlive either.
DavaPaintEnv CViewDavaItem::PaintEnv(const BVRect& rcBox)
{
    DavaPaintEnv env;
    env.rcBar = rcBox;
    env.fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    env.bScaled = m_bScaled;
    env.bFirstInRow = m_bFirstInRow;
    env.bLastInRow = m_bLastInRow;
    env.bFinal = m_bFinal;
    env.bBeginMarker = m_bBeginMarker;
    env.nBarNumber = m_nBarNumber;
    env.clrFill = m_clrFill;
    env.clrText = m_clrText;
    env.clrLine = m_clrLine;
    env.clrMsg = m_clrExtra3;
    env.strLeft = m_strLeft;
    env.strRight = m_strRight;
    env.strEmpty = m_strEmpty;
    env.pWords = &m_lstWords;
    if (m_pInst != nullptr && m_pInst->m_pStyle != nullptr)
        env.clrHighlight = m_pInst->m_pStyle->m_clrEntry[CViewStyle::kBttnHighlight];
    if (m_pScoreClock != nullptr) {
        env.nTime = m_pScoreClock->GetTime();
        env.bPaused = !m_pScoreClock->IsRunning();
    }
    if (m_pPage != nullptr) {
        CViewDavaMain* p = m_pPage;
        env.fZoom = p->m_fZoom;
        env.fNoteSize = m_fHalf * 2.0f;
        env.mapLevel = p->m_mapLevel;
        env.bShowHands = p->m_aFlag[kFlagShowHands] != 0;
        env.bShowLyric = p->m_aFlag[kFlagShowLyric] != 0;
        env.bColorNote = p->m_aFlag[kFlagColorNote] != 0;
        env.bGuide = p->m_nGuideGrid != 0;
        // A view covers all its repeats: bar 5 with 3 repeats spans 5 to 7. A loop from 7 to 9
        // overlaps it, so both flags are set. A loop with a start but no end sets only bAbStart.
        int32_t nLast = m_nBarNumber + m_bar.m_nRepeat - 1;
        env.bAbStart = p->m_nLoopStart >= 1 && p->m_nLoopStart >= m_nBarNumber && p->m_nLoopStart <= nLast;
        env.bAbInside = p->m_nLoopStart >= 1 && p->m_nLoopEnd >= 1 && nLast >= p->m_nLoopStart &&
                        m_nBarNumber <= p->m_nLoopEnd;
        env.fnPicture = [p](const std::string& strName, int32_t w, int32_t h) { return p->PictureTexture(strName, w, h); };
        // The page stores left, top, width and height, so 10, 20, 30, 40 becomes the rectangle 10,
        // 20, 40, 60. On false *pArea is untouched.
        env.fnArea = [p](const std::string& strName, BVRect* pArea) {
            auto it = p->m_mapPicArea.find(strName);
            if (it == p->m_mapPicArea.end())
                return false;
            *pArea = BVRect{it->second[0], it->second[1], it->second[0] + it->second[2], it->second[1] + it->second[3]};
            return true;
        };
    }
    if (m_pImage != nullptr) {
        env.clrNote = m_pImage->m_clrNote;
        env.clrHandLeft = m_pImage->m_clrHandLeft;
        env.clrHandRight = m_pImage->m_clrHandRight;
        env.clrHandSpace = m_pImage->m_clrHandSpace;
        env.clrLyric = m_pImage->m_clrLyric;
        env.fScaleNote = m_pImage->m_fScaleNote;
        env.fColorZoom = m_pImage->m_fColorZoom;
    }
    return env;
}

int32_t CViewDavaItem::DrawBar(IDavaCanvas& c, const BVRect& rcBox)
{
    DavaPaintEnv env = PaintEnv(rcBox);
    // Called only to update m_nCurrentRepeat, with the same time the painter gets. The guide grid
    // comes last so it lies over the notes.
    m_bar.LocalTime(env.nTime, &m_nCurrentRepeat);
    davapaint::DrawBar(m_bar, env, m_lstCursor, c);
    DrawGuideGrid(c, rcBox);
    ++m_nRenders;
    return 0;
}

int32_t CViewDavaItem::DrawCursor(IDavaCanvas& c, const BVRect& rcBox)
{
    davapaint::DrawCursor(m_bar, PaintEnv(rcBox), m_lstCursor, c);
    return 0;
}

int32_t CViewDavaItem::DrawLyrics(IDavaCanvas& c, const BVRect& rcBox)
{
    DavaPaintEnv env = PaintEnv(rcBox);
    if (env.bShowLyric)
        davapaint::DrawLyrics(m_bar, env, c);
    return 0;
}

int32_t CViewDavaItem::DrawGuideGrid(IDavaCanvas& c, const BVRect& rcBox)
{
    // Without the guide flag the grid draws nothing: no need to gather what it would use.
    if (m_pPage == nullptr || m_pPage->m_nGuideGrid == 0)
        return 0;
    davapaint::DrawGuideGrid(m_bar, PaintEnv(rcBox), c);
    return 0;
}

// The order of the tests matters, as the first that applies decides. Draw counts the frame before
// asking, so the first two visible frames render whatever the clock says.
bool CViewDavaItem::NeedsRender()
{
    if (m_nFrames <= 2 || m_bRedraw != 0 || (m_pImage != nullptr && !m_pImage->m_bBarCache))
        return true;
    if (m_pScoreClock == nullptr || m_pPage == nullptr)
        return false;
    int64_t t = m_pScoreClock->GetTime();
    bool bRunning = m_pScoreClock->IsRunning();
    CViewDavaMain* p = m_pPage;
    int32_t nAfterRun = m_nBarNumber + m_bar.m_nRepeat;
    // The bar just before the loop start keeps its texture while the loop plays. Bar 3 with 2
    // repeats and a loop from 5 would otherwise be rendered again by the trail test below each
    // time playback enters bar 5.
    if (p->m_aFlag[kFlagLoop] != 0 && bRunning && p->m_nLoopStart == nAfterRun)
        return false;
    if (t >= m_bar.m_nStartTime && t <= m_bar.RepeatEnd())
        return true;
    // Rendering goes on for kTrailMs after the next bar starts; without it the texture would keep
    // the last state drawn while this bar was playing.
    if (m_pNextBar != nullptr) {
        int64_t nNext = m_pNextBar->m_bar.m_nStartTime;
        if (t >= nNext && t <= nNext + kTrailMs)
            return true;
    }
    // With a loop start set and the clock running, a bar that gets this far renders every frame.
    return p->m_nLoopStart >= 1 && bRunning;
}

int32_t CViewDavaItem::Draw(int32_t, int64_t, int32_t)
{
    if (!IsVisible() || m_pImage == nullptr || m_pPage == nullptr)
        return BV_OK;
    IDavaCanvas* pCanvas = m_pPage->Canvas();
    if (pCanvas == nullptr)
        return BV_OK;
    // The neighbours are looked up once, on the first visible draw, and kept as plain pointers. A
    // later change to the image's list isn't noticed here, so bars must not be removed singly
    // while others still point to them.
    if (!m_bNeighbours) {
        m_bNeighbours = true;
        const auto& lst = m_pImage->Bars();
        auto it = std::find(lst.begin(), lst.end(), this);
        if (it != lst.end()) {
            m_pPrevBar = it != lst.begin() ? *(it - 1) : nullptr;
            m_pNextBar = it + 1 != lst.end() ? *(it + 1) : nullptr;
        }
        int32_t nBeat = 0;
        // The beat count test keeps a bar without beats from counting as all rests. The marker
        // goes to such a bar when the next one fails IsRestPrefix(2), or to a bar that passes it
        // right after one that passes IsRestPrefix(4).
        bool bAllRests = m_bar.IsRestPrefix(m_bar.BeatCount(), &nBeat) && m_bar.BeatCount() > 0;
        bool bNextTwo = m_pNextBar != nullptr && m_pNextBar->m_bar.IsRestPrefix(2, &nBeat);
        bool bPrevFour = m_pPrevBar != nullptr && m_pPrevBar->m_bar.IsRestPrefix(4, &nBeat);
        m_bBeginMarker = (bAllRests && !bNextTwo) || (m_bar.IsRestPrefix(2, &nBeat) && bPrevFour);
    }
    ++m_nFrames;
    // At least 1 by 1, so the render target never has an empty size.
    int32_t nW = std::max(1, m_rcView.Width()), nH = std::max(1, m_rcView.Height());
    if (m_nBarTexture == 0)
        m_nBarTexture = pCanvas->CreateTexture();
    if (NeedsRender()) {
        // Cleared before drawing, so a redraw asked for during DrawBar survives to the next frame.
        m_bRedraw = 0;
        pCanvas->BeginTarget(m_nBarTexture, nW, nH, BVColor{0, 0, 0, 0});
        DrawBar(*pCanvas, BVRect{0, 0, nW, nH});
        pCanvas->EndTarget();
    }
    // The image's texture starts at the row of its scroll position.
    int32_t nRowH = std::max(1, m_pImage->m_nRowHeight);
    // With a scroll of 250 and rows of 120 the base is 240, and a bar at 360 lands at 120 in the
    // texture. The row height is held at 1 or more because a modulo by 0 would fail.
    int32_t nBase = m_pImage->m_nScrollY - m_pImage->m_nScrollY % nRowH;
    m_rcTexture = BVRect{m_rcView.left, m_rcView.top - nBase, m_rcView.left + nW, m_rcView.top - nBase + nH};
    pCanvas->DrawTexture(m_rcTexture, m_nBarTexture, true);
    return BV_OK;
}

// The image is invalidated rather than the bar, and the move is reported as not handled even on a
// hit, so this view never claims it.
int32_t CViewDavaItem::onMouseMove(int32_t, int32_t, int32_t, bool bHit)
{
    if (bHit && IsVisible() && m_pImage != nullptr)
        m_pImage->Invalidate(1, nullptr);
    return BV_ERR_NOTHANDLED;
}
