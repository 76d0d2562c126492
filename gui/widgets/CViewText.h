// Text widget: one line, lines split at line feeds, or a wrapped multi-line
// text whose height follows its content; optionally read from a text file
// (kept in the documents folder once fetched) and laid out in "|" columns.
// The node "viewTextServices" is a scrolling page that fills its parent.
#pragma once

#include "gui/core/CViewBase.h"

#include <cstdint>
#include <string>
#include <vector>

class CViewText : public CViewBase
{
public:
    explicit CViewText(CViewInst* pInst);

    int32_t Layout() override;
    int32_t onRectChanged() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseWheel(int32_t nX, int32_t nY, int32_t nDelta, bool bHit) override;

    // The same text again keeps the line cache.
    virtual int32_t SetText(const char* szText);
    virtual std::string GetText();

    // Lines of the text wrapped at nWidth pixels. With nBottom above nTop a
    // line that would start at or below nBottom ends the wrap (drawing only).
    std::vector<std::vector<uint32_t>> WrapLines(int32_t nWidth, int32_t nTop, int32_t nBottom);
    // Running x after each character (entry 0 is 0), in pixels.
    std::vector<int32_t> MeasureCodes(const std::vector<uint32_t>& lstCodes);
    // Line height in unscaled units.
    int32_t LineHeight() const { return m_nTextHeight + 8; }

    // The one-time widening of a single-line text whose left value is this.
    static constexpr float kFitMarker = 1.1f;
    // Files above this are not texts to show.
    static constexpr int64_t kMaxTextFile = 4 * 1024 * 1024;

    uint8_t m_bFit = 1;
    uint8_t m_bScrollPage = 0;
    uint8_t m_bNoCache = 0;   // wrap on every drawing (measurements)
    std::vector<std::vector<uint32_t>> m_lstLines;  // line cache
    std::string m_strFormat;
    std::vector<int32_t> m_lstColumns;  // percentages
    uint8_t m_bFileTried = 0;           // the text file is read once per view

protected:
    // The "textFile" step of Draw: reads or fetches the file into the text.
    void LoadTextFile();
    void DrawCodes(const std::vector<uint32_t>& lstCodes, const BVRect& rc, uint32_t nAlign);
    void DrawColumns(const std::vector<uint32_t>& lstCodes, const BVRect& rc);
    void FitOnce();
    bool ScrollInput(bool bHit);
};
