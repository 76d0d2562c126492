/*
 * Keeps the newest log lines in a bounded queue and draws the part that is scrolled into view.
 * Writers add lines through AppendLine from any thread, while Draw and SetVisible work out the
 * content height and scroll offset from the queue. The queue is touched only under m_mtxLines.
 */
#include "gui/widgets/CViewLogInfo.h"

#include "gui/core/BVViewDefine.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"

// The line height follows the instance's scale, 30 at a scale of 1.5; without an instance the
// scale is 1.
CViewLogInfo::CViewLogInfo(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_PAGE;
    m_nLineHeight = int32_t(20 * (pInst != nullptr ? pInst->m_fScale : 1.0f));
}

CViewLogInfo::~CViewLogInfo()
{
    // No writer may still be inside AppendLine once the view goes.
    if (GetLogView() == this)
        SetLogView(nullptr);
}

// A null or empty line is stored as an empty one. Masking works on the local copy before the lock,
// so the mutex is held just for the queue change.
int32_t CViewLogInfo::AppendLine(const char* szLine)
{
    std::string strLine = szLine != nullptr ? szLine : "";
    if (!strLine.empty())
        strLine.pop_back();
    std::string strMasked;
    if (MaskSecrets(strLine.c_str(), strMasked))
        strLine.swap(strMasked);
    std::lock_guard<std::mutex> lock(m_mtxLines);
    m_lstLines.push_back(std::move(strLine));
    // Each call adds one line, so removing one is enough to return from 1025 to 1024.
    if (m_lstLines.size() > kMaxLines)
        m_lstLines.pop_front();
    // The content height is the main thread's: Draw and SetVisible set it.
    return 0;
}

size_t CViewLogInfo::LineCount()
{
    std::lock_guard<std::mutex> lock(m_mtxLines);
    return m_lstLines.size();
}

// Returns a copy, since another thread may drop the line once the lock is gone. An index past the
// end gives an empty string, which also covers a queue that changed after LineCount.
std::string CViewLogInfo::Line(size_t nIndex)
{
    std::lock_guard<std::mutex> lock(m_mtxLines);
    return nIndex < m_lstLines.size() ? m_lstLines[nIndex] : std::string();
}

int32_t CViewLogInfo::Draw(int32_t, int64_t, int32_t nLayer)
{
    if (nLayer != m_nLayer || !IsVisible())
        return 0;
    CViewDraw* pDraw = m_pInst != nullptr ? m_pInst->m_pDraw : nullptr;
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    // Held to the end of the drawing, so writers wait. The mutex is not recursive: nothing called
    // from here may append to this view on the same thread.
    std::lock_guard<std::mutex> lock(m_mtxLines);
    m_nContentHeight = int32_t(m_lstLines.size() + 1) * m_nLineHeight;
    m_nDrawnLines = 0;
    if (pDraw != nullptr) {
        pDraw->FillRect(&rc, &m_clrFill, float(m_nArcRadius));
        int32_t nTop = rc.top + 8 + 4 - m_nScrollY;
        for (const std::string& strLine : m_lstLines) {
            if (nTop + 2 * m_nLineHeight > rc.bottom)
                break;
            // Lines that start above the view are skipped whole, not cut.
            if (nTop >= rc.top) {
                BVRect rcLine{rc.left + 8, nTop, rc.right - 8, nTop + m_nLineHeight};
                pDraw->DrawText(strLine.c_str(), m_nTextHeight, &rcLine, &m_clrText, int32_t(m_nTextAlign));
                ++m_nDrawnLines;
            }
            nTop += m_nLineHeight;
        }
    }
    DrawScrollBar();
    GetScreenRect(&m_rcScreen, nullptr);
    return 0;
}

int32_t CViewLogInfo::SetVisible(int32_t nFlag)
{
    if (nFlag != 0) {
        std::lock_guard<std::mutex> lock(m_mtxLines);
        // With 99 lines of height 20 the content is 2000; in a view 500 high the offset becomes
        // 1500. Content that fits leaves the offset alone. The lock ends before the base call.
        int32_t nContent = int32_t(m_lstLines.size() + 1) * m_nLineHeight;
        m_nContentHeight = nContent;
        int32_t nHeight = GetHeight();
        if (nContent > nHeight)
            m_nScrollY = nContent - nHeight;
    }
    return CViewBase::SetVisible(nFlag);
}
