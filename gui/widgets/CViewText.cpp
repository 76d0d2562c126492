/*
 * Shows a text by one of three routes: wrapped lines, a single line left to the base class, or
 * several lines split at line feeds. WrapLines serves both onRectChanged, which derives the
 * height, and Draw, which paints, so the two must pass it the same width. Its result is cached in
 * m_lstLines, and whatever changes m_strText has to clear that cache. A text file is loaded only
 * when Draw finds the text empty. On a scrolling page the mouse handlers move m_nScrollY, and Draw
 * turns it into whole lines to skip.
 */
#include "gui/widgets/CViewText.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilText.h"
#include "foundation/CBaseFile.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMssg.h"
#include "gui/draw/CViewDraw.h"
#include "media/net/CDownHttpLib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

std::vector<uint32_t> ToCodes(const std::string& strText)
{
    // A UTF-8 character takes at least one byte, so the byte count is enough room for the codes;
    // the extra entry is kept out of the capacity passed on. A failed conversion gives an empty
    // list.
    std::vector<uint32_t> lst(strText.size() + 1);
    int n = Utf8ToUnicode(lst.data(), (int)lst.size() - 1, strText.c_str());
    lst.resize(n > 0 ? (size_t)n : 0);
    return lst;
}

// A text to show: no NUL bytes and well-formed UTF-8.
bool IsText(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = (uint8_t)s[i];
        if (c == 0)
            return false;
        // The lead byte tells how many bytes follow: 0xC3 gives 1, 0xE2 gives 2, 0xF0 gives 3. A
        // stray continuation byte such as 0x80 gives -1 and fails.
        int nMore = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // A sequence cut off by the end of the text fails here, before the loop below could read
        // past it: a lone 0xC3 has i + 1 equal to the size. Single bytes get a bound one higher,
        // so the last one passes.
        if (nMore < 0 || i + (size_t)nMore >= s.size() + (nMore == 0 ? 1 : 0))
            return false;
        for (int k = 1; k <= nMore; ++k) {
            if (((uint8_t)s[i + k] >> 6) != 2)
                return false;
        }
        i += (size_t)nMore + 1;
    }
    return true;
}

// A name that may be placed under the documents folder.
bool IsSafeRelative(const std::string& v)
{
    // A web address fails on its colon, so LoadTextFile keeps no local copy of one.
    if (v.empty() || v[0] == '/' || v.find(':') != std::string::npos || v.find('\\') != std::string::npos)
        return false;
    return !HasParentSegment(v);
}

bool IsHttp(const std::string& v)
{
    return v.rfind("http://", 0) == 0 || v.rfind("https://", 0) == 0;
}

}  // namespace

CViewText::CViewText(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_TEXT;
    m_bFill = 0;
}

int32_t CViewText::Layout()
{
    return CViewBase::Layout();
}

int32_t CViewText::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    m_bScrollPage = pNode != nullptr && pNode->GetName() == "viewTextServices" ? 1 : 0;
    CViewBase::CreateFromJson(pParent, pNode);
    if (pNode == nullptr)
        return 0;
    for (CJsonItem* pItem : pNode->Items()) {
        const std::string& n = pItem->GetName();
        if (n == "multiLine" && pItem->ToInt() > 0)
            m_bMultiLine = 1;
        else if (n == "textFormat") {
            m_strFormat = pItem->GetValue();
            m_lstColumns.clear();
            // Splits at commas and skips empty pieces: "30,,70" gives 30 and 70. A piece that is
            // no number becomes 0.
            size_t nStart = 0;
            while (nStart <= m_strFormat.size()) {
                size_t nEnd = m_strFormat.find(',', nStart);
                if (nEnd == std::string::npos)
                    nEnd = m_strFormat.size();
                std::string strPiece = m_strFormat.substr(nStart, nEnd - nStart);
                if (!strPiece.empty())
                    m_lstColumns.push_back(std::atoi(strPiece.c_str()));
                nStart = nEnd + 1;
            }
        }
    }
    if (m_bScrollPage) {
        // The height differs from the one the base creation laid out with, so the layout has to
        // run again.
        m_fHeight = 1.0f;
        Layout();
    } else if (m_bMultiLine) {
        onRectChanged();  // the multi-line flag came after the first layout
    }
    return 0;
}

int32_t CViewText::SetText(const char* szText)
{
    std::string strText = szText != nullptr ? szText : "";
    if (strText == m_strText)
        return 0;
    m_strText = strText;
    // New text may be wider or narrower, so FitOnce is allowed to run once more. The cache is
    // cleared along with it, or Draw would go on showing the old lines.
    m_bFit = 1;
    m_lstLines.clear();
    if (m_bMultiLine)
        onRectChanged();
    Invalidate(1, nullptr);
    return 0;
}

std::string CViewText::GetText()
{
    return m_strText;
}

std::vector<int32_t> CViewText::MeasureCodes(const std::vector<uint32_t>& lstCodes)
{
    std::vector<int32_t> lstPos;
    if (m_pDraw != nullptr) {
        std::vector<uint32_t> lst(lstCodes);
        // The measuring call is given no length, so the list needs a closing zero.
        lst.push_back(0);
        m_pDraw->MeasurePositions(lst.data(), m_nTextHeight, 0, lstPos);
    }
    // Callers rely on one position more than there are characters, and on the last being the full
    // width; any other count is replaced by the estimate. With text height 16 and scale 2 the step
    // is 16, so three characters give 0, 16, 32, 48.
    if (lstPos.size() != lstCodes.size() + 1) {
        // No drawing layer: half the text height per character.
        lstPos.assign(1, 0);
        const int32_t nStep = (int32_t)(m_nTextHeight * m_fScale / 2);
        for (size_t i = 0; i < lstCodes.size(); ++i)
            lstPos.push_back(lstPos.back() + nStep);
    }
    return lstPos;
}

std::vector<std::vector<uint32_t>> CViewText::WrapLines(int32_t nWidth, int32_t nTop, int32_t nBottom)
{
    std::vector<std::vector<uint32_t>> lstOut;
    const std::vector<uint32_t> lstCodes = ToCodes(m_strText);
    if (lstCodes.empty())
        return lstOut;
    const std::vector<int32_t> lstPos = MeasureCodes(lstCodes);
    const int32_t nStep = (int32_t)(LineHeight() * m_fScale);
    // A scrolling page needs its lines below the bottom edge too, so it is never cut, and neither
    // is a view whose m_fHeight is 1.5.
    const bool bStopAtBottom = nBottom > nTop && !m_bScrollPage && m_fHeight != 1.5f;
    bool bStopped = false;
    auto endLine = [&](std::vector<uint32_t>& lstLine) {
        // With top 100, step 24 and bottom 150, lines start at 100, 124 and 148; the next would
        // start at 172 and ends the wrap.
        if (bStopAtBottom && nTop + (int32_t)lstOut.size() * nStep >= nBottom) {
            bStopped = true;
            return;
        }
        lstOut.push_back(lstLine);
        lstLine.clear();
    };
    // Half a line height is kept free on each line: with text height 16 it is 12, so at width 100
    // a line breaks before the character that would bring it to 88 pixels. Breaks fall between
    // characters, not words.
    const int32_t nHalf = LineHeight() / 2;
    int32_t p0 = 0;
    std::vector<uint32_t> lstLine;
    const size_t n = lstCodes.size();
    for (size_t i = 0; i < n && !bStopped; ++i) {
        // The last character is taken without a width test, which also keeps the look at i + 1
        // below inside the list.
        if (i + 1 == n) {
            lstLine.push_back(lstCodes[i]);
            break;
        }
        const bool bNewLine = lstCodes[i] == '\\' && lstCodes[i + 1] == 'n';
        if (nHalf - p0 + lstPos[i + 1] >= nWidth || bNewLine) {
            // The line is stored even when empty, so two breaks in a row leave a blank line.
            endLine(lstLine);
            if (bStopped)
                break;
            // Widths are now counted from the start of this character, which opens the next line
            // unless it belongs to a break mark.
            p0 = lstPos[i];
            if (bNewLine)
                ++i;
            else
                lstLine.push_back(lstCodes[i]);
            continue;
        }
        lstLine.push_back(lstCodes[i]);
    }
    // A text that ends in a break mark has nothing left over here and gets no extra empty line.
    if (!bStopped && !lstLine.empty())
        endLine(lstLine);
    return lstOut;
}

int32_t CViewText::onRectChanged()
{
    if (!m_bMultiLine || m_strText.empty())
        return 0;
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    // The width the drawing wraps at, so the height fits what is drawn.
    const int32_t nTextLeft = (int32_t)(m_rcText.left * m_fScale);
    const int32_t nWidth = rc.right - rc.left - 2 * nTextLeft;
    // Equal top and bottom switch the cut off, so every line is counted, including those beyond
    // the present height.
    const size_t nLines = WrapLines(nWidth, 0, 0).size();
    const int32_t nStep = (int32_t)(LineHeight() * m_fScale);
    // One spare line is added: three lines at step 24 give 96.
    const int32_t nHeight = (int32_t)nLines * nStep + nStep;
    if (m_bScrollPage) {
        m_nContentHeight = nHeight;
    } else {
        m_rcView.bottom = m_rcView.top + nHeight;
        // m_rcText is held in unscaled units here, unlike m_rcView, hence the division: 96 pixels
        // at scale 2 become 48.
        if (m_rcText.bottom > 0)
            m_rcText.bottom = m_rcText.top + (int32_t)(nHeight / m_fScale);
    }
    return 0;
}

void CViewText::LoadTextFile()
{
    if (m_bFileTried || m_pNode == nullptr || m_pInst == nullptr)
        return;
    // Marked before the attempt, so a missing or refused file isn't tried again at each drawing.
    m_bFileTried = 1;
    CJsonItem* pItem = m_pNode->FindItem("textFile");
    if (pItem == nullptr || pItem->GetValue().empty())
        return;
    const std::string v = pItem->GetValue();
    // A plain name such as "docs/a.txt" serves twice: below the documents folder for the local
    // copy and after m_strViewBase for the source.
    const bool bLocalName = IsSafeRelative(v);
    std::string strLocal = bLocalName ? m_pInst->m_strDocFolder + v : std::string();
    std::string strSource;
    if (IsHttp(v))
        strSource = v;
    else if (bLocalName || (v[0] != '/' && v.find(':') == std::string::npos))
        strSource = m_pInst->m_strViewBase + v;  // a ".." name is still read from the site
    else
        BVLOGW_AT(nullptr, "ViewText", "It refuses the text file %s", v.c_str());
    if (!bLocalName && !strSource.empty() && !IsHttp(v))
        BVLOGW_AT(nullptr, "ViewText", "It keeps no local copy of %s", v.c_str());

    std::string strText;
    bool bWasLocal = false;
    // An existing local copy wins over the network. If it is empty or too large, the text stays
    // empty and nothing is fetched in its place.
    if (!strLocal.empty() && FileExists(strLocal.c_str())) {
        CBaseFile file(strLocal.c_str(), true, -1);
        if (file.GetData() != nullptr && file.GetLength() > 0 && file.GetLength() <= kMaxTextFile)
            strText.assign(file.GetData(), (size_t)file.GetLength());
        bWasLocal = true;
    } else if (!strSource.empty() && IsHttp(strSource)) {
        CDownHttpLib down(nullptr, nullptr);
        // The download hands back its result directly, so the drawing that triggered it waits
        // here.
        strText = down.Down(strSource.c_str());
    }
    if (strText.empty()) {
        BVLOGW_AT(nullptr, "ViewText", "It can't read the text file %s", v.c_str());
        return;
    }
    // This check must stay ahead of the saving below, or a rejected download would be kept and
    // found as the local copy next time.
    if ((int64_t)strText.size() > kMaxTextFile || !IsText(strText)) {
        BVLOGW_AT(nullptr, "ViewText", "It shows no text from %s: not a text file", v.c_str());
        return;
    }
    if (!bWasLocal && !strLocal.empty()) {
        std::string strFolder = strLocal.substr(0, strLocal.rfind('/') + 1);
        MakeDirs(strFolder.c_str());
        CBaseFile::SaveWhole(strLocal.c_str(), strText.data(), (int64_t)strText.size());
    }
    std::string strAdd;
    strAdd.reserve(strText.size());
    // Line feeds become the two characters backslash and n that WrapLines breaks at; carriage
    // returns are dropped, so a CR LF pair makes one break.
    for (char c : strText) {
        if (c == '\r')
            continue;
        if (c == '\n')
            strAdd += "\\n";
        else
            strAdd += c;
    }
    m_strText += strAdd;
    m_lstLines.clear();
    m_bFit = 1;
    // The view's own height is settled first, then the parent arranges its children around it.
    if (m_bMultiLine)
        onRectChanged();
    if (m_pParent != nullptr)
        m_pParent->Layout();
}

void CViewText::DrawCodes(const std::vector<uint32_t>& lstCodes, const BVRect& rc, uint32_t nAlign)
{
    if (lstCodes.empty())
        return;
    if (m_pDraw != nullptr) {
        std::vector<uint32_t> lst(lstCodes);
        lst.push_back(0);
        m_pDraw->DrawUnicode(lst.data(), m_nTextHeight, &rc, &m_clrText, (int32_t)nAlign);
    }
}

void CViewText::DrawColumns(const std::vector<uint32_t>& lstCodes, const BVRect& rc)
{
    // Cells past the listed widths share what is left of the line.
    const int32_t nTotal = rc.right - rc.left;
    int32_t nLeft = rc.left;
    size_t k = 0;
    std::vector<uint32_t> lstCell;
    auto drawCell = [&](bool bLast) {
        int32_t nRight;
        // Each width is a percentage of the whole line: on a line from 0 to 400 with columns 30
        // and 50, "a|b|c" gets 0 to 120, 120 to 320 and 320 to 400. Beyond the listed columns only
        // the last cell gets the rest; one before it has no width and isn't drawn.
        if (k < m_lstColumns.size())
            nRight = nLeft + (int32_t)((int64_t)nTotal * m_lstColumns[k] / 100);
        else
            nRight = bLast ? rc.right : nLeft;
        if (nRight > nLeft)
            DrawCodes(lstCell, BVRect{nLeft, rc.top, nRight, rc.bottom}, 0x22);
        nLeft = nRight;
        lstCell.clear();
        ++k;
    };
    for (uint32_t c : lstCodes) {
        if (c == '|')
            drawCell(false);
        else
            lstCell.push_back(c);
    }
    // No bar closes the last cell, so it is drawn after the loop.
    drawCell(true);
}

void CViewText::FitOnce()
{
    if (!m_bFit || m_fLeft != kFitMarker)
        return;
    std::vector<uint32_t> lstCodes = ToCodes(m_strText);
    // An empty text leaves m_bFit set, so the fitting still happens once there is text.
    if (lstCodes.empty())
        return;
    std::vector<int32_t> lstPos = MeasureCodes(lstCodes);
    // Left 10, a text 80 wide and a space of 4 at scale 2 put the right edge at 98.
    int32_t nRight = m_rcView.left + lstPos.back() + (int32_t)(m_nViewSpace * m_fScale);
    if (m_rcText.right > 0) {
        nRight += m_rcText.left;
        m_rcText.right = nRight;
    }
    m_rcView.right = nRight;
    CViewBase* pPrev = this;
    // Each view along the chain keeps its width and moves to its own space right of the one
    // before. The walk also stops when the chain leads back to this view.
    for (CViewBase* p = m_pAtRight; p != nullptr && p != this; p = p->m_pAtRight) {
        int32_t w = p->m_rcView.right - p->m_rcView.left;
        p->m_rcView.left = pPrev->m_rcView.right + (int32_t)(p->m_nViewSpace * m_fScale);
        p->m_rcView.right = p->m_rcView.left + w;
        pPrev = p;
    }
    if (m_pParent != nullptr)
        m_pParent->UpdateExtent(1, 0);
    m_bFit = 0;
}

int32_t CViewText::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible() || m_nLayer != nLayer)
        return 0;
    BVRect R;
    GetScreenRect(&R, nullptr);
    if (m_bFill && m_pDraw != nullptr)
        m_pDraw->FillRect(&R, &m_clrFill, (float)m_nArcRadius);
    if (m_strText.empty())
        LoadTextFile();
    if (m_strText.empty())
        return 0;
    GetScreenRect(&R, nullptr);  // the file may have moved the view
    const int32_t lh = LineHeight();
    if (m_bMultiLine) {
        BVRect X = R;
        const int32_t nTextLeft = (int32_t)(m_rcText.left * m_fScale);
        X.left += nTextLeft;
        // The wrap is reused until something clears the cache, since measuring the whole text at
        // each drawing would be costly.
        if (m_lstLines.empty() || m_bNoCache)
            m_lstLines = WrapLines(X.right - X.left - nTextLeft, R.top, R.bottom);
        const int32_t s = (int32_t)(lh * m_fScale);
        if (!m_bScrollPage) {
            int32_t y = R.top;
            for (const auto& lstLine : m_lstLines) {
                DrawCodes(lstLine, BVRect{X.left, y, X.right, y + s}, m_nTextAlign);
                y += s;
            }
        } else if (s > 0) {
            // The scroll is rounded down to whole lines: 50 at step 24 becomes 48, so two lines
            // are skipped and the third is drawn at the top edge. The test above keeps a zero step
            // from dividing.
            const int32_t f = m_nScrollY / s * s;
            int32_t nLineTop = R.top;
            for (const auto& lstLine : m_lstLines) {
                const int32_t nTop = nLineTop;
                nLineTop += s;
                if (nTop < R.top + f)
                    continue;
                BVRect rc{X.left, nTop - f, X.right, nTop - f + s};
                // A line that would only partly fit at the bottom is left out, and so are those
                // after it.
                if (rc.bottom > R.bottom)
                    break;
                if (m_lstColumns.empty())
                    DrawCodes(lstLine, rc, m_nTextAlign);
                else
                    DrawColumns(lstLine, BVRect{R.left, rc.top, R.right, rc.bottom});
            }
        }
    } else {
        // Fitting moves edges, so it comes before rectangles are read for drawing.
        FitOnce();
        std::vector<std::string> lstParts;
        size_t nStart = 0;
        while (true) {
            size_t nEnd = m_strText.find('\n', nStart);
            lstParts.push_back(m_strText.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart));
            if (nEnd == std::string::npos)
                break;
            nStart = nEnd + 1;
        }
        // The split yields at least one part; a text without line feeds goes to the base class,
        // which then finishes the drawing.
        if (lstParts.size() == 1) {
            return CViewBase::Draw(nA, nB, nLayer);
        }
        BVRect rc;
        if (m_rcText.right > 0)
            GetScreenRect(&rc, &m_rcText);
        else
            rc = m_rcScreen.right > m_rcScreen.left ? m_rcScreen : R;
        rc.bottom = rc.top + lh;
        for (const std::string& strLine : lstParts) {
            // An empty part draws nothing but still moves down one line, which keeps blank lines.
            if (m_pDraw != nullptr && !strLine.empty())
                m_pDraw->DrawText(strLine.c_str(), m_nTextHeight, &rc, &m_clrText, (int32_t)m_nTextAlign);
            rc.top += lh;
            rc.bottom += lh;
        }
    }
    GetScreenRect(&m_rcScreen, nullptr);
    if (m_nBorderWidth > 0 && m_pDraw != nullptr)
        m_pDraw->DrawBorder(&m_rcScreen, m_nBorderWidth, &m_clrBorder, (float)m_nArcRadius);
    return 0;
}

bool CViewText::ScrollInput(bool bHit)
{
    // Gate for the four mouse handlers: when it is false the event goes to the base class
    // unchanged.
    return bHit && IsVisible() && m_bMultiLine && m_bScrollPage && Scrolls();
}

int32_t CViewText::onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    if (!ScrollInput(bHit))
        return CViewBase::onMouseDown(nX, nY, nValue, bHit);
    // Later moves are counted from the scroll position at the press.
    m_nDragAnchorY = m_nScrollY;
    return 0;
}

int32_t CViewText::onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    if (!ScrollInput(bHit))
        return CViewBase::onMouseMove(nX, nY, nValue, bHit);
    if (m_pMssg == nullptr || !m_pMssg->m_bButtonHeld)
        return 0;
    // A mostly sideways drag is reported as not handled, leaving it to others.
    if (std::abs(nX - m_pMssg->m_nPressX) > std::abs(nY - m_pMssg->m_nPressY))
        return BV_ERR_NOTHANDLED;
    // With scroll 100 at the press, a pointer going up from y 300 to 260 gives 140. The result can
    // leave the valid range, so ClampScroll has to follow before the repaint.
    m_nScrollY = m_pMssg->m_nPressY + m_nDragAnchorY - nY;
    ClampScroll();
    if (m_pParent != nullptr)
        m_pParent->Invalidate(1, nullptr);
    return 0;
}

int32_t CViewText::onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    if (!ScrollInput(bHit))
        return CViewBase::onMouseUp(nX, nY, nValue, bHit);
    m_nDragAnchorY = 0;
    if (m_pParent != nullptr)
        m_pParent->Invalidate(1, nullptr);
    return 0;
}

int32_t CViewText::onMouseWheel(int32_t nX, int32_t nY, int32_t nDelta, bool bHit)
{
    if (!ScrollInput(bHit))
        return CViewBase::onMouseWheel(nX, nY, nDelta, bHit);
    // The base class's result is dropped: the wheel counts as handled even if the text didn't
    // move.
    CViewBase::onMouseWheel(nX, nY, nDelta, bHit);
    if (m_pParent != nullptr)
        m_pParent->Invalidate(1, nullptr);
    return 0;
}
