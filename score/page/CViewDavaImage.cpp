/*
 * Shows a score as rows of bar views that scroll with playback, by hand or by key. A JSON score is
 * turned into one view per bar, or one per run of equal bars, which are then laid out in rows and
 * given their lyric words. Drawing lets the scroll position follow the clock, renders the bars
 * into one texture and places that on the screen. The page supplies canvas, note size, flags and
 * loop marks and receives the start time of each bar, so it must be linked before bars can be
 * built. Scroll position, row height and bar rectangles share one pixel space, the content's.
 */
#include "score/page/CViewDavaImage.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilText.h"
#include "foundation/CBaseFile.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "media/net/CDownHttpWeb.h"
#include "score/midi/CDavaMidiConvert.h"
#include "score/page/CDavaScore.h"
#include "score/page/CViewDavaItem.h"
#include "score/page/CViewDavaMain.h"
#include "score/page/IDavaCanvas.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace davascore;

namespace {

// Looks at direct children only and takes the first of that name; a null node gives null.
CJsonNode* ChildNamed(CJsonNode* p, const char* szName)
{
    if (p == nullptr)
        return nullptr;
    for (CJsonNode* c : p->Children())
        if (c->GetName() == szName)
            return c;
    return nullptr;
}

// Writes the colour only when the text yields four numbers; with three, or with the member absent,
// the caller's value stays. That lets defaults be set first and overridden afterwards.
bool ReadColor(CJsonNode* pNode, const char* szName, BVColor* pOut)
{
    if (pNode == nullptr || pNode->FindItem(szName) == nullptr)
        return false;
    float f[4];
    if (CViewProp::ParseFloats(pNode->GetString(szName).c_str(), f, 4) != 4)
        return false;
    *pOut = BVColor{f[0], f[1], f[2], f[3]};
    return true;
}

// True for regular files only: a folder of that name does not count, a link to a file does, since
// stat follows links.
bool FileExists(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

CViewDavaImage::CViewDavaImage(CViewInst* pInst) : CViewDavaBase(pInst)
{
    m_nKind = BV_VIEW_PAGE;
    m_clrHandLeft = m_clrHandRight = m_clrHandSpace = m_clrExtra3;
    m_clrLyric = m_clrExtra2;
    m_nWheelStep = 128;
}

CViewDavaImage::~CViewDavaImage()
{
    // The texture belongs to the page's canvas, so a linked page has to be alive when this view is
    // destroyed.
    if (m_nImageTexture != 0 && m_pPage != nullptr && m_pPage->Canvas() != nullptr)
        m_pPage->Canvas()->DeleteTexture(m_nImageTexture);
}

// Has to run before a score is set, because BuildBars refuses to work without a page. The clock is
// fetched once here; a null page also clears it, which turns off following.
void CViewDavaImage::Link(CViewDavaMain* pPage)
{
    m_pPage = pPage;
    m_pScorePage = pPage;
    m_pScoreClock = pPage != nullptr ? pPage->GetClock() : nullptr;
}

int32_t CViewDavaImage::ReadProperties(CViewProp* pParent, CJsonNode* pNode)
{
    int32_t nRet = CViewDavaBase::ReadProperties(pParent, pNode);
    // The defaults are taken again after the base call, so that extra colours it may have changed
    // reach the hand and lyric colours. The named members must come later, or these lines would
    // overwrite them.
    m_clrHandLeft = m_clrHandRight = m_clrHandSpace = m_clrExtra3;
    m_clrLyric = m_clrExtra2;
    ReadColor(pNode, "colorNote", &m_clrNote);
    ReadColor(pNode, "colorHandLeft", &m_clrHandLeft);
    ReadColor(pNode, "colorHandRight", &m_clrHandRight);
    ReadColor(pNode, "colorHandSpace", &m_clrHandSpace);
    ReadColor(pNode, "colorLyric", &m_clrLyric);
    // An absent member keeps the value the view already has, instead of dropping it to 0.
    if (pNode != nullptr && pNode->FindItem("colorZoom") != nullptr)
        m_fColorZoom = pNode->GetFloat("colorZoom");
    if (pNode != nullptr && pNode->FindItem("scaleNote") != nullptr)
        m_fScaleNote = pNode->GetFloat("scaleNote");
    return nRet;
}

int32_t CViewDavaImage::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    // Results of the base call and of BuildBars are not passed on: a view without a score yet is
    // still a created view.
    CViewDavaBase::CreateFromJson(pParent, pNode);
    BuildBars();
    return BV_OK;
}

// Clears every pointer to the bar views together with the views. m_pCurrentBar would otherwise
// dangle into the next FollowPlayback, and empty rows make that method return early.
void CViewDavaImage::DeleteBars()
{
    DeleteChildren(std::vector<CViewBase*>(m_lstBars.begin(), m_lstBars.end()));
    m_lstBars.clear();
    m_lstRows.clear();
    m_pCurrentBar = nullptr;
}

// The tree is kept by pointer and not copied, so it must stay alive while the score is shown.
// Passing null removes the bars and lets go of the tree.
int32_t CViewDavaImage::SetJsonData(CJsonNode* pNode)
{
    if (pNode == nullptr) {
        DeleteBars();
        m_pRoot = nullptr;
        m_pData = nullptr;
        return BV_OK;
    }
    m_nScrollY = 0;
    m_pRoot = pNode;
    m_pData = pNode;
    BuildBars();
    if (m_pPage != nullptr) {
        m_pPage->m_nScoreLength = DavaClamp32((double)m_lstBars.size() * m_pPage->m_nBarLength);
        // Loop marks are bar numbers of the previous score and mean nothing in the new one; -1
        // stands for "not set".
        m_pPage->m_nLoopStart = -1;
        m_pPage->m_nLoopEnd = -1;
    }
    return BV_OK;
}

int32_t CViewDavaImage::BuildBars()
{
    // The old bars and start times go before any check, so each refusal below leaves an empty view
    // and not the former score.
    DeleteBars();
    if (m_pPage != nullptr)
        m_pPage->m_lstBarStart.clear();
    if (m_pRoot == nullptr || m_pPage == nullptr || m_pRoot->ChildCount() + m_pRoot->ItemCount() == 0)
        return BV_ERR_NOTHANDLED;
    CJsonNode* pData = m_pRoot->FindNode(kData, nullptr, true);
    if (pData == nullptr || pData == m_pRoot)
        return BV_ERR_NOTHANDLED;
    // The limit a MIDI file is converted under: a view per bar past it only
    // stalls the window, building and again when the score is left.
    if (pData->ChildCount() > CDavaMidiConvert::kMaxBars) {
        BVLOGW_AT(nullptr, kTag, "A score of %d bars is refused: more than %d.", (int)pData->ChildCount(),
                  (int)CDavaMidiConvert::kMaxBars);
        return BV_ERR_DATA;
    }
    bool bMerge = m_pPage->m_aFlag[kFlagRepeat] != 0;
    int32_t nNumber = 0;
    // No width counts as laid out any more, which makes FitNoteSize compute the note size again
    // for the new bars even if the view's width is unchanged.
    m_nLaidWidth = 0;
    for (CJsonNode* pBar : pData->Children()) {
        ++nNumber;
        // With the repeat flag on, a bar with the same notes as the view before it adds to that
        // view's repeat count and gets no view. Its number and start time still count: for bars A,
        // A, B the views carry numbers 1 and 3, while m_lstBarStart has three entries. Hence
        // m_lstBarStart is indexed by bar number minus one, and m_lstBars must not be.
        if (bMerge && !m_lstBars.empty()) {
            CDavaBarModel probe;
            probe.Parse(pBar, m_pRoot);
            CViewDavaItem* pPrev = m_lstBars.back();
            if (pPrev->m_bar.SameNotes(probe)) {
                pPrev->m_bar.m_nRepeat += 1;
                m_pPage->m_lstBarStart.push_back(DavaClamp32((double)probe.m_nStartTime));
                continue;
            }
        }
        auto* pItem = new CViewDavaItem(m_pInst, pBar, m_pRoot, nNumber);
        // Page and note size are set before the bar creates itself; AddChild then puts it among
        // the children that DeleteBars removes.
        pItem->Link(m_pPage, this);
        pItem->SetNoteSize(m_pPage->m_fNoteSize);
        pItem->CreateFromJson(this, nullptr);
        AddChild(pItem);
        m_lstBars.push_back(pItem);
        m_pPage->m_lstBarStart.push_back(DavaClamp32((double)pItem->m_bar.m_nStartTime));
    }
    m_nScrollY = 0;
    LayoutRows();
    // Lyrics come last because LoadLyric hands words to existing bars and needs the complete
    // m_lstBarStart. Only the first child of "lyric" is used, and a failure to load leaves the
    // score shown without words.
    if (CJsonNode* pLyric = ChildNamed(m_pRoot, "lyric")) {
        if (pLyric->ChildCount() > 0) {
            std::string strFile = pLyric->Children()[0]->GetString(kFile);
            if (!strFile.empty())
                LoadLyric(strFile.c_str());
        }
    }
    return BV_OK;
}

// Two zeros mean "use the time signature of the first bar". The result is stored on the page and
// passed to every bar, and m_nLaidWidth remembers the width it was made for, so a repeated call at
// that width costs nothing.
int32_t CViewDavaImage::FitNoteSize(int32_t nBeatBar, int32_t nBeatNote)
{
    if (m_pPage == nullptr)
        return BV_ERR_NOTHANDLED;
    int32_t nWidth = GetWidth();
    if (nWidth == m_nLaidWidth)
        return 0;
    if (nBeatBar == 0 && nBeatNote == 0) {
        if (m_lstBars.empty())
            return BV_ERR_NOTHANDLED;
        nBeatBar = m_lstBars.front()->m_bar.m_nBeatBar;
        nBeatNote = m_lstBars.front()->m_bar.m_nBeatNote;
    }
    float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    m_pPage->m_fNoteSize = davaimage::FitNoteSize(nWidth, fScale, m_pPage->m_fZoom, nBeatBar, nBeatNote);
    m_nLaidWidth = nWidth;
    for (CViewDavaItem* p : m_lstBars)
        p->SetNoteSize(m_pPage->m_fNoteSize);
    return 0;
}

// Places the bars in two unit systems: the row algorithm works in unscaled units, the views in
// pixels. Every run also puts the scroll position back to the top.
int32_t CViewDavaImage::LayoutRows()
{
    if (m_lstBars.empty())
        return BV_ERR_NOTHANDLED;
    FitNoteSize(0, 0);
    // FitNoteSize returns early when the width is unchanged, so the bars get the page's current
    // size here in any case.
    for (CViewDavaItem* p : m_lstBars)
        p->SetNoteSize(m_pPage->m_fNoteSize);
    float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    // At scale 1.5 a view of 1200 pixels offers 800 units, and a slot at left 100 ends up at pixel
    // 150.
    float fW = GetWidth() / fScale;
    if (fW <= 0.0f)
        return BV_ERR_STATE;
    // The first bar's height serves as the height of all rows; the scroll arithmetic in
    // FollowPlayback, Seek and Draw relies on this one number.
    m_nRowHeight = (int32_t)(m_lstBars.front()->BarHeight() * fScale);
    std::vector<DavaBarSlot> lstSlot;
    for (CViewDavaItem* p : m_lstBars) {
        DavaBarSlot s;
        s.nBarNumber = p->m_nBarNumber;
        s.nRepeat = p->m_bar.m_nRepeat;
        s.nWidth = p->BarWidth();
        s.nHeight = p->BarHeight();
        s.nStart = p->m_bar.m_nStartTime;
        s.nEnd = p->m_bar.RepeatEnd();
        lstSlot.push_back(s);
    }
    m_nBarsFirstRow = davaimage::LayoutRows(lstSlot, fW, m_lstRows);
    for (size_t i = 0; i < lstSlot.size(); ++i) {
        CViewDavaItem* p = m_lstBars[i];
        const DavaBarSlot& s = lstSlot[i];
        // Both edges are scaled from the unit sums, not from a rounded width, so neighbouring bars
        // meet without gaps from rounding.
        p->m_rcView = BVRect{(int32_t)(s.nLeft * fScale), (int32_t)(s.nTop * fScale),
                             (int32_t)((s.nLeft + s.nWidth) * fScale), (int32_t)((s.nTop + s.nHeight) * fScale)};
        p->m_bFirstInRow = s.bFirstInRow;
        p->m_bLastInRow = s.bLastInRow;
        p->m_bFinal = s.bFinal;
        p->m_nColumn = s.nColumn;
        p->Layout();
        p->Invalidate(1, nullptr);
    }
    // One spare row below the last bar lets the end of the score scroll clear of the window's
    // lower edge.
    m_nContentHeight = m_lstBars.back()->m_rcView.bottom + m_nRowHeight;
    m_nWheelStep = std::max(1, m_lstBars.front()->BarHeight() / 2);
    m_nScrollY = 0;
    return BV_OK;
}

int32_t CViewDavaImage::Layout()
{
    CViewDavaBase::Layout();
    LayoutRows();
    Invalidate(1, nullptr);
    return BV_OK;
}

int32_t CViewDavaImage::SetVisible(int32_t nFlag)
{
    CViewDavaBase::SetVisible(nFlag);
    // Showing the view lays it out again, since its width may have changed while hidden; this also
    // scrolls it to the top.
    if (nFlag != 0)
        LayoutRows();
    return 0;
}

int32_t CViewDavaImage::Invalidate(int32_t nFlag, CViewBase*)
{
    m_bRedraw = (uint8_t)nFlag;
    for (CViewDavaItem* p : m_lstBars)
        p->Invalidate(nFlag, nullptr);
    return 0;
}

CViewBase* CViewDavaImage::SetFocus(int32_t nFlag)
{
    // Any nonzero flag moves the focus to the first bar that lies wholly inside the window. Bar
    // rectangles are content positions, so they are compared with the scroll position. Null comes
    // back when no bar fits entirely.
    if (nFlag == 0)
        return CViewDavaBase::SetFocus(0);
    for (CViewDavaItem* p : m_lstBars) {
        if (p->m_rcView.top >= m_nScrollY && p->m_rcView.bottom <= m_nScrollY + CViewBase::GetHeight()) {
            if (m_pInst != nullptr)
                m_pInst->SetFocusView(p);
            Invalidate(1, nullptr);
            return p;
        }
    }
    return nullptr;
}

int32_t CViewDavaImage::RowAt(int64_t nTime)
{
    return davaimage::RowAt(m_lstRows, nTime);
}

void CViewDavaImage::ClampScrollPos()
{
    // With 1000 pixels of content in a 600 pixel window the range is 0 to 400; content shorter
    // than the window pins the position at 0.
    int32_t nMax = std::max(0, m_nContentHeight - CViewBase::GetHeight());
    m_nScrollY = std::min(std::max(m_nScrollY, 0), nMax);
}

// Derives the scroll position from the clock. The first row shows the top; later rows move only
// while content remains below the window, in one of three ways: a loop that fits stays put, merged
// repeats wait for their last pass, and otherwise the row scrolls in step with time.
int32_t CViewDavaImage::FollowPlayback()
{
    if (m_pScoreClock == nullptr || m_lstRows.empty() || m_nRowHeight <= 0)
        return 0;
    int64_t t = m_pScoreClock->GetTime();
    bool bRunning = m_pScoreClock->IsRunning();
    int32_t r = RowAt(t);
    int32_t nOld = m_nScrollY;
    int32_t nVisible = CViewBase::GetHeight();
    int32_t nBars = std::max(1, m_nBarsFirstRow);
    if (r == 0) {
        m_nScrollY = 0;
    } else if (m_nContentHeight - m_nScrollY > nVisible) {
        CViewDavaMain* p = m_pPage;
        bool bAbFits = false;
        if (p != nullptr && p->m_aFlag[kFlagLoop] != 0 && bRunning && p->m_nLoopStart >= 1 && p->m_nLoopEnd >= 1) {
            int32_t nRowA = RowAt(p->m_nLoopStart - 1 < (int32_t)p->m_lstBarStart.size() ? p->m_lstBarStart[p->m_nLoopStart - 1] : 0);
            // The loop's end time is the start of the bar after it, so one tick less is needed to
            // land in the loop's own last row. Rows 2 to 3 at height 200 need 400 pixels and fit a
            // window of 500.
            int32_t nRowB = RowAt(p->m_nLoopEndTime > 0 ? p->m_nLoopEndTime - 1 : 0);
            bAbFits = (nRowB - nRowA + 1) * m_nRowHeight <= nVisible;
        }
        if (bAbFits) {
            // the loop's rows stay where they are
        } else if (p != nullptr && p->m_aFlag[kFlagRepeat] != 0) {
            CViewDavaItem* pRun = nullptr;
            for (CViewDavaItem* b : m_lstBars)
                if (b->m_bar.m_nStartTime < t && t <= b->m_bar.RepeatEnd()) {
                    pRun = b;
                    break;
                }
            if (pRun != nullptr) {
                // The running position below only ever grows through max, so a jump back to an
                // earlier bar has to restart it from 0.
                if (m_pCurrentBar != nullptr && pRun->m_bar.m_nStartTime < m_pCurrentBar->m_bar.m_nStartTime)
                    m_nScrollY = 0;
                int32_t nRepeat = 0;
                pRun->m_bar.LocalTime(t, &nRepeat);
                // Holds the page still while a run repeats. With three passes the first two wait
                // and the third scrolls; a bar just entered is let through once so that
                // m_pCurrentBar is updated.
                bool bStill = pRun->m_bar.m_nRepeat > 1 && nRepeat + 1 < pRun->m_bar.m_nRepeat && bRunning &&
                              pRun == m_pCurrentBar;
                if (!bStill) {
                    m_pCurrentBar = pRun;
                    int64_t nLen = std::max<int64_t>(1, p->m_nBarLength);
                    if (bRunning) {
                        // Adds up the row above, the bar's column and the share of the last pass
                        // already played. For row 2, row height 200, four bars a row, column 1 and
                        // half a pass: 200 + 50 + 25 = 275.
                        int64_t nPos = (int64_t)(r - 1) * m_nRowHeight + pRun->m_nColumn * m_nRowHeight / nBars +
                                       (t + nLen - pRun->m_bar.RepeatEnd()) * m_nRowHeight / nLen / nBars;
                        m_nScrollY = std::max<int64_t>(m_nScrollY, nPos);
                    } else {
                        m_nScrollY = r * m_nRowHeight;
                    }
                }
            }
        } else {
            const DavaRow& row = m_lstRows[r];
            int64_t nDur = std::max<int64_t>(1, row.nEnd - row.nStart);
            if (bRunning) {
                // Starting from r - 1 keeps the played row second from the top at its start and
                // brings it to the top by its end. Row 3 at height 200, half played, gives 400 +
                // 100 = 500.
                m_nScrollY = (int32_t)((r - 1) * m_nRowHeight + (t - row.nStart) * m_nRowHeight / nDur);
            } else {
                // When stopped, the position snaps to whole bars. With four bars in a row of 7680
                // ticks a slice is 1920, so 4000 ticks into the row is column 2, half a row height
                // further down.
                int64_t nSlice = std::max<int64_t>(1, nDur / nBars);
                int64_t nColumn = std::min<int64_t>(nBars - 1, std::max<int64_t>(0, (t - row.nStart) / nSlice));
                m_nScrollY = (int32_t)((r - 1) * m_nRowHeight + nColumn * m_nRowHeight / nBars);
            }
        }
        ClampScrollPos();
    }
    if (!bRunning && m_bFollow && m_nScrollY != m_nLastLogged) {
        m_nLastLogged = m_nScrollY;
        BVLOGI_AT(nullptr, kTag, "Line: % 4d     m_nPaintB=  % 4d", r, m_nScrollY);
    }
    // Scrolling moves the bars' textures only: they render again for their own reasons.
    if (m_nScrollY != nOld)
        m_bRedraw = 1;
    return 0;
}

// Moves to the row of a given time without looking at loops or repeats. A stopped view with no
// redraw pending is left alone, and near the end of the content the position stays as it was.
int32_t CViewDavaImage::Seek(int64_t nTime)
{
    bool bRunning = m_pScoreClock != nullptr && m_pScoreClock->IsRunning();
    if (!bRunning && m_bRedraw == 0)
        return 0;
    int32_t r = RowAt(nTime);
    if (r == 0) {
        m_nScrollY = 0;
    } else if (m_nContentHeight - r * m_nRowHeight > CViewBase::GetHeight()) {
        const DavaRow& row = m_lstRows[r];
        int64_t nDur = std::max<int64_t>(1, row.nEnd - row.nStart);
        m_nScrollY = (int32_t)((r - 1) * m_nRowHeight + (nTime - row.nStart) * m_nRowHeight / nDur);
        ClampScrollPos();
    }
    Invalidate(1, nullptr);
    return 0;
}

// Resolves the name to a path or URL, reads the text, regroups its words by bar and hands each bar
// view its share. Every early return comes before the bars are touched, so their present words
// survive a failure.
int32_t CViewDavaImage::LoadLyric(const char* szPath)
{
    if (szPath == nullptr || m_pPage == nullptr)
        return BV_ERR_BADARG;
    std::string strNamed = szPath, strPath = szPath;
    // The name comes with the score: it may not climb out of the folder it is joined to.
    if (HasParentSegment(strNamed) || strNamed.find('\\') != std::string::npos) {
        BVLOGW_AT(nullptr, kTag, "The lyric name %s leaves the score folder; no lyric.", strNamed.c_str());
        return BV_ERR_FAILED;
    }
    // A name containing "dava/" is first looked up in the document folder from that part on:
    // "x/dava/a.json" becomes the folder plus "dava/a.json". If no such file exists, a URL stays
    // as it is and anything else is joined to the score's base folder.
    size_t nDava = strNamed.find("dava/");
    if (nDava != std::string::npos && m_pInst != nullptr && !m_pInst->m_strDocFolder.empty() &&
        FileExists(m_pInst->m_strDocFolder + strNamed.substr(nDava))) {
        strPath = m_pInst->m_strDocFolder + strNamed.substr(nDava);
    } else if (!IsHttpUrl(strNamed)) {
        strPath = m_pPage->m_strFolderBase + strNamed;
    }
    // Only a file read from the score's own local folder is ever rewritten.
    const std::string& strBase = m_pPage->m_strFolderBase;
    bool bLocal = !IsHttpUrl(strPath) && !strBase.empty() && !IsHttpUrl(strBase) &&
                  strPath.compare(0, strBase.size(), strBase) == 0;
    // The base folder can itself be a URL, which makes the joined path one too; the file test
    // therefore looks at strPath and not at the given name.
    if (!IsHttpUrl(strPath) && !FileExists(strPath)) {
        BVLOGW_AT(nullptr, kTag, "The lyric %s is no file; no lyric.", strPath.c_str());
        return BV_ERR_FAILED;
    }
    std::string strText;
    if (IsHttpUrl(strPath)) {
        CDownHttpWeb down(nullptr, nullptr);
        strText = down.Down(strPath.c_str());
    } else {
        CBaseFile file(strPath.c_str(), true, -1);
        if (file.GetData() != nullptr)
            strText.assign(file.GetData(), (size_t)file.GetLength());
    }
    if (strText.empty())
        return BV_ERR_FAILED;
    CDornJson doc;
    CJsonNode* pRoot = doc.Parse(strText.data(), (int)strText.size());
    if (pRoot == nullptr || m_lstBars.empty())
        return BV_ERR_NOTHANDLED;
    std::vector<DavaWord> lstWords = davaimage::CollectWords(pRoot);
    int32_t nOffset = ReadInt(pRoot, "offset");
    const CDavaBarModel& first = m_lstBars.front()->m_bar;
    // Words go into bars of the bar views' own length, so each lands within its bar's time.
    int64_t nBarTicks = first.BarTicks();
    // Counts bars of the document, including merged ones without a view, so words of a repeated
    // bar keep their own bar number.
    int32_t nLastBar = std::max(1, (int32_t)m_pPage->m_lstBarStart.size());
    CDornJson grouped;
    davaimage::RegroupWords(lstWords, nOffset, first.m_fTempo, nBarTicks, nLastBar, &grouped);
    // Only a local file is rewritten, where it was read, and atomically.
    if (pRoot->FindItem("debug") == nullptr && pRoot->FindNode("debug") == nullptr && bLocal) {
        if (grouped.SaveFile(strPath.c_str(), false) < 0)
            BVLOGW_AT(nullptr, kTag, "The lyric %s could not be rewritten.", strPath.c_str());
    }
    m_strLyricPath = strPath;
    // A merged view collects the words of all its passes, which is why its repeat count goes along
    // with its number.
    for (CViewDavaItem* p : m_lstBars)
        p->m_lstWords = davaimage::WordsForBar(grouped.GetRoot(), p->m_nBarNumber, p->m_bar.m_nRepeat,
                                               first.m_fTempo, nOffset);
    return 0;
}

int32_t CViewDavaImage::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!CViewBase::IsVisible() || m_pPage == nullptr || nLayer != m_nLayer)
        return BV_OK;
    IDavaCanvas* pCanvas = m_pPage->Canvas();
    if (pCanvas == nullptr)
        return BV_OK;
    // Following has to come before any drawing, so that bars and texture offset use the same
    // scroll position within a frame.
    if ((m_pScoreClock != nullptr && m_pScoreClock->IsRunning()) || m_bFollow)
        FollowPlayback();
    BVRect rcScreen;
    GetScreenRect(&rcScreen, nullptr);
    int32_t nW = std::max(1, GetWidth());
    int32_t nRowH = std::max(1, m_nRowHeight);
    // The texture is later shifted up by less than one row, and the extra rows keep the window's
    // lower edge covered.
    int32_t nH = std::max(1, CViewBase::GetHeight() + 2 * nRowH);
    if (m_nImageTexture == 0)
        m_nImageTexture = pCanvas->CreateTexture();
    // Cleared before the bars draw, so a redraw requested while they do so is kept for the next
    // frame.
    m_bRedraw = 0;
    pCanvas->BeginTarget(m_nImageTexture, nW, nH, m_clrFill);
    for (CViewDavaItem* p : m_lstBars)
        p->Draw(nA, nB, nLayer);
    pCanvas->EndTarget();
    // Only the remainder of the scroll position moves the texture: at scroll 450 and row height
    // 200 it sits 50 pixels above the view's top.
    BVRect rc{rcScreen.left, rcScreen.top - m_nScrollY % nRowH, rcScreen.left + nW,
              rcScreen.top - m_nScrollY % nRowH + nH};
    pCanvas->DrawTexture(rc, m_nImageTexture, true);
    DrawScrollHints();
    return BV_OK;
}

// Each arrow appears only if there is content to reach in its direction. Sizes follow the display
// scale: 40 by 24 becomes 60 by 36 at 1.5.
int32_t CViewDavaImage::DrawScrollHints()
{
    IDavaCanvas* pCanvas = m_pPage != nullptr ? m_pPage->Canvas() : nullptr;
    if (pCanvas == nullptr)
        return 0;
    int32_t nMode = m_pInst != nullptr ? m_pInst->m_nInputMode : 1;
    if ((nMode == 1 && !ContainsPoint(0, 0)) || (nMode == 2 && !m_bPressed))
        return 0;
    BVRect rcScreen;
    GetScreenRect(&rcScreen, nullptr);
    float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    int32_t nW = (int32_t)(40 * fScale), nH = (int32_t)(24 * fScale);
    int32_t nMid = (rcScreen.left + rcScreen.right) / 2;
    if (m_nScrollY > 0)
        pCanvas->DrawIcon("ViewDava_Up", BVRect{nMid - nW / 2, rcScreen.top, nMid + nW / 2, rcScreen.top + nH});
    if (m_nContentHeight - m_nScrollY > CViewBase::GetHeight())
        pCanvas->DrawIcon("ViewDava_Down",
                          BVRect{nMid - nW / 2, rcScreen.bottom - nH, nMid + nW / 2, rcScreen.bottom});
    return 0;
}

int32_t CViewDavaImage::onTick(int32_t nA, int64_t nB)
{
    int32_t nRet = CViewDavaBase::onTick(nA, nB);
    // One step per tick; a fling on a hidden view pauses and goes on when the view is shown again.
    if (m_bFling && CViewBase::IsVisible())
        FlingStep();
    return nRet;
}

int32_t CViewDavaImage::FlingStep()
{
    // The recorded samples are used up one by one from the front, and the last one is never
    // applied, so a list of five gives four steps.
    if (m_lstFling.size() < 2) {
        m_bFling = false;
        m_lstFling.clear();
        return 0;
    }
    int32_t nOld = m_nScrollY;
    m_nScrollY -= m_lstFling.front().nY;
    m_lstFling.erase(m_lstFling.begin());
    ClampScrollPos();
    // Either end stops the fling.
    if (m_nScrollY != nOld &&
        (m_nScrollY == 0 || m_nScrollY == std::max(0, m_nContentHeight - CViewBase::GetHeight()))) {
        m_bFling = false;
        m_lstFling.clear();
    }
    Invalidate(1, nullptr);
    return 0;
}

int32_t CViewDavaImage::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    if (m_pListener != nullptr && m_pListener == pSender)
        return m_pListener->onCommand(pSender, szName, nCode, pPtr, pData);
    if (m_pParent != nullptr)
        return m_pParent->onCommand(pSender, szName, nCode, pPtr, pData);
    return BV_ERR_NOTHANDLED;
}

CViewDavaItem* CViewDavaImage::BarAt(int32_t nX, int32_t nY)
{
    BVRect rcScreen;
    GetScreenRect(&rcScreen, nullptr);
    // Turns the screen point into a content position, which is what the bar rectangles hold. Right
    // and bottom edges are exclusive, so a point on a shared edge belongs to one bar.
    int32_t x = nX - rcScreen.left, y = nY - rcScreen.top + m_nScrollY;
    for (CViewDavaItem* p : m_lstBars) {
        const BVRect& r = p->m_rcView;
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            return p;
    }
    return nullptr;
}

int32_t CViewDavaImage::onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    if (!bHit || !CViewBase::IsVisible())
        return CViewDavaBase::onMouseDown(nX, nY, nValue, bHit);
    // Everything the drag needs is measured from this press, and a fling still under way ends at
    // once.
    m_bPressed = true;
    m_bMoved = false;
    m_nPressX = nX;
    m_nPressY = nY;
    m_nPressScroll = m_nScrollY;
    m_tracker.Begin(nX, nY);
    m_lstFling.clear();
    m_bFling = false;
    return BV_OK;
}

int32_t CViewDavaImage::onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    if (!m_bPressed)
        return CViewDavaBase::onMouseMove(nX, nY, nValue, bHit);
    float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    // Once set, the flag stays for the whole press: a pointer that wanders off and comes back is
    // no tap.
    if (std::abs(nX - m_nPressX) > kTapSlop * fScale || std::abs(nY - m_nPressY) > kTapSlop * fScale)
        m_bMoved = true;
    m_tracker.AddPoint(nX, nY);
    // While the score runs, the clock owns the scroll position. Otherwise it is computed from the
    // press and not step by step: scroll 300, pressed at 500 and now at 450, gives 350.
    if (m_pScoreClock == nullptr || !m_pScoreClock->IsRunning()) {
        m_nScrollY = m_nPressScroll + m_nPressY - nY;
        ClampScrollPos();
        Invalidate(1, nullptr);
    }
    return BV_OK;
}

int32_t CViewDavaImage::onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    if (!m_bPressed)
        return CViewDavaBase::onMouseUp(nX, nY, nValue, bHit);
    m_bPressed = false;
    float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    int32_t dx = nX - m_nPressX, dy = nY - m_nPressY;
    if (m_bMoved || std::abs(dx) > kTapSlop * fScale || std::abs(dy) > kTapSlop * fScale) {
        // A mainly sideways drag acts as an arrow key on the parent once it passes kSwipeKey; a
        // mainly vertical one becomes a fling if the score is stopped.
        if (std::abs(dx) > std::abs(dy)) {
            if (m_pParent != nullptr && m_pParent->GetFocusChild() != nullptr && m_pInst != nullptr)
                m_pInst->SetFocusView(m_pParent->GetFocusChild());
            if (std::abs(dx) > kSwipeKey * fScale && m_pParent != nullptr)
                m_pParent->SendKeyUp(dx > 0 ? BV_VK_LEFT : BV_VK_RIGHT, 0);
        } else if (m_pScoreClock == nullptr || !m_pScoreClock->IsRunning()) {
            m_tracker.End();
            m_lstFling = m_tracker.m_lstSamples;
            m_bFling = m_lstFling.size() >= 2;
        }
        return BV_OK;
    }
    CViewDavaItem* pBar = BarAt(nX, nY);
    if (pBar == nullptr || m_pPage == nullptr)
        return BV_OK;
    CViewDavaMain* p = m_pPage;
    if (!m_bSelectAB) {
        int64_t nBefore = m_pScoreClock != nullptr ? m_pScoreClock->GetTime() : 0;
        if (nBefore > 0) {
            BVLOGI_AT(nullptr, kTag, "Seek % 8lld ----------------------", (long long)pBar->m_bar.m_nStartTime);
            // Bar searches treat the start tick as outside the bar, so the target lies a few ticks
            // inside it.
            p->SeekAll(pBar->m_bar.m_nStartTime + 10, 0);
            for (CViewDavaItem* b : m_lstBars) {
                if (b->m_bar.m_nStartTime <= nBefore && nBefore <= b->m_bar.RepeatEnd()) {
                    b->Invalidate(1, nullptr);
                    BVLOGI_AT(nullptr, kTag, "Update % 8lld", (long long)nBefore);
                }
            }
        }
        Invalidate(1, nullptr);
        return BV_OK;
    }
    // The first tap sets the loop's start; a tap while a complete loop exists starts a new one.
    // The second tap falls through to set the end.
    if (p->m_nLoopStart < 1 || p->m_nLoopEnd >= 1) {
        p->m_nLoopStart = pBar->m_nBarNumber;
        p->m_nLoopEnd = -1;
        Invalidate(1, nullptr);
        return BV_OK;
    }
    // The loop takes in every pass of a merged bar: bar 5 with three passes ends the loop at 7.
    p->m_nLoopEnd = pBar->m_nBarNumber + pBar->m_bar.m_nRepeat - 1;
    if (p->m_nLoopEnd < p->m_nLoopStart) {
        // Tapped backwards: the range runs from this bar to the end of the first tap's run.
        int32_t nEnd = p->m_nLoopStart;
        // The first tap stored only a starting number, so the last pass of its run is looked up.
        // Tapping bar 9 with two passes and then bar 4 gives the range 4 to 10.
        for (CViewDavaItem* b : m_lstBars)
            if (b->m_nBarNumber <= p->m_nLoopStart && p->m_nLoopStart < b->m_nBarNumber + b->m_bar.m_nRepeat)
                nEnd = b->m_nBarNumber + b->m_bar.m_nRepeat - 1;
        p->m_nLoopStart = pBar->m_nBarNumber;
        p->m_nLoopEnd = nEnd;
    }
    const auto& lst = p->m_lstBarStart;
    size_t nB = (size_t)p->m_nLoopEnd;
    // Loop ends count from 1 and the list from 0, so the end used as an index names the bar after
    // the loop: end 4 reads the start of bar 5. Past the last bar, one bar length is added
    // instead.
    p->m_nLoopEndTime = nB < lst.size() ? lst[nB] : (lst.empty() ? 0 : lst.back()) + p->m_nBarLength;
    size_t nA = (size_t)p->m_nLoopStart - 1;
    p->SeekAll((nA < lst.size() ? lst[nA] : 0) + 1, 0);
    p->m_aFlag[kFlagLoop] = 1;
    m_bSelectAB = false;
    Invalidate(1, nullptr);
    return BV_OK;
}

int32_t CViewDavaImage::onMouseWheel(int32_t, int32_t, int32_t nDelta, bool bHit)
{
    // Reported as not handled when everything fits, so that the caller can offer the wheel
    // elsewhere.
    if (!bHit || m_nContentHeight <= CViewBase::GetHeight())
        return BV_ERR_NOTHANDLED;
    m_nScrollY += nDelta < 0 ? m_nWheelStep : -m_nWheelStep;
    ClampScrollPos();
    Invalidate(1, nullptr);
    return BV_OK;
}

int32_t CViewDavaImage::NavigateBars(uint32_t nKey)
{
    CViewBase* pFocus = m_pInst != nullptr ? m_pInst->m_pFocusView : nullptr;
    auto it = std::find(m_lstBars.begin(), m_lstBars.end(), pFocus);
    if (it == m_lstBars.end())
        return BV_ERR_NOTHANDLED;
    size_t i = (size_t)(it - m_lstBars.begin());
    CViewDavaItem* pOld = *it;
    CViewDavaItem* pNew = nullptr;
    // The bar of another row at the same column (or that row's last).
    auto InRow = [&](int32_t nTop) -> CViewDavaItem* {
        CViewDavaItem* pBest = nullptr;
        // The first bar of the row is taken whatever its column, then later ones up to the old
        // column replace it. From column 5 into a row with columns 0 to 2 this gives column 2.
        for (CViewDavaItem* p : m_lstBars)
            if (p->m_rcView.top == nTop && (pBest == nullptr || p->m_nColumn <= pOld->m_nColumn))
                pBest = p;
        return pBest;
    };
    // Left stops at the start of a row, while right runs on into the next one. Up and down find
    // the row by its exact top edge, which works because rows have equal height.
    if (nKey == BV_VK_LEFT && !pOld->m_bFirstInRow && i > 0)
        pNew = m_lstBars[i - 1];
    else if (nKey == BV_VK_RIGHT && i + 1 < m_lstBars.size())
        pNew = m_lstBars[i + 1];
    else if (nKey == BV_VK_UP && pOld->m_rcView.top > 0)
        pNew = InRow(pOld->m_rcView.top - pOld->m_rcView.Height());
    else if (nKey == BV_VK_DOWN)
        pNew = InRow(pOld->m_rcView.bottom);
    if (pNew == nullptr)
        return BV_ERR_NOTHANDLED;
    int32_t nH = pNew->m_rcView.Height();
    // Scrolls by one row at most, enough for a step to a neighbouring row.
    if (pNew->m_rcView.top < m_nScrollY)
        m_nScrollY -= nH;
    else if (pNew->m_rcView.bottom > m_nScrollY + CViewBase::GetHeight())
        m_nScrollY += nH;
    ClampScrollPos();
    pOld->SetSelected(0);
    pNew->SetSelected(1);
    if (m_pInst != nullptr)
        m_pInst->SetFocusView(pNew);
    onCommand(pNew, pNew->m_strName.c_str(), 1, nullptr, nullptr);
    Invalidate(1, nullptr);
    return BV_OK;
}

int32_t CViewDavaImage::onKeyUp(uint32_t nKey, int32_t nExtra)
{
    // The key-navigation input mode.
    if (m_pInst != nullptr && m_pInst->m_nInputMode == 10)
        return NavigateBars(nKey);
    if (nKey != BV_VK_BACK)
        return BV_ERR_NOTHANDLED;
    // The back key is offered to the bars in order, and the first one that handles it ends the
    // search.
    for (CViewDavaItem* p : m_lstBars)
        if (p->SendKeyUp(nKey, nExtra) == BV_OK)
            return BV_OK;
    return BV_ERR_NOTHANDLED;
}
