// The on-screen log: the newest 1024 log lines in a scrolling page. Lines
// come from any thread (the log sink, the engine facade, batch downloads);
// drawing is on the main thread; the view's own mutex keeps the two apart.
#pragma once

#include "foundation/BVLog.h"
#include "gui/core/CViewBase.h"

#include <deque>
#include <mutex>
#include <string>

class CViewLogInfo : public CViewBase, public IBVLogView
{
public:
    explicit CViewLogInfo(CViewInst* pInst);
    ~CViewLogInfo() override;

    // Any thread. The line's last character (its "\r") is dropped; secrets are masked.
    int32_t AppendLine(const char* szLine) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    // Shown: scrolled to the newest lines.
    int32_t SetVisible(int32_t nFlag) override;

    size_t LineCount();
    std::string Line(size_t nIndex);
    // Lines the last drawing drew.
    int32_t DrawnLines() const { return m_nDrawnLines; }

    static constexpr size_t kMaxLines = 1024;

protected:
    std::mutex m_mtxLines;
    std::deque<std::string> m_lstLines;
    int32_t m_nLineHeight = 20;
    int32_t m_nDrawnLines = 0;
};
