// The score image's arithmetic without views: the note size that makes a
// whole number of bars fill a row, rows of bars, the row of a time, and the
// lyric file regrouped into bars and handed out to the bar views.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDornJson;
class CJsonNode;

// One bar view as the row layout sees it.
struct DavaBarSlot
{
    int32_t nBarNumber = 1;   // position of its first bar in data, from 1
    int32_t nRepeat = 1;
    int32_t nWidth = 0;       // unscaled pixels
    int32_t nHeight = 0;
    int64_t nStart = 0;       // ms
    int64_t nEnd = 0;         // end of its repetitions, ms
    // Set by LayoutRows (unscaled pixels).
    int32_t nLeft = 0, nTop = 0, nColumn = 0;
    bool bFirstInRow = false, bLastInRow = false, bFinal = false;
};

struct DavaRow
{
    int32_t nIndex = 0;
    int64_t nStart = 0;
    int64_t nEnd = 0;
    int32_t nFirstBar = 0;    // from 0
    int32_t nLastBar = 0;     // bar number
};

struct DavaWord
{
    std::string strText;
    int64_t nBeg = 0;
    int64_t nEnd = 0;
    int64_t nTick = 0;
    bool bTick = false;
};

namespace davaimage {

// The x where the first bar of a row starts (unscaled pixels).
constexpr int32_t kRowLeft = 4;
// Width of a bar at zoom 1 that decides how many bars a row holds.
constexpr float kBarUnit = 160.0f;

// Bars per row for W unscaled pixels; at least one, so a narrow view still shows its bars.
int32_t BarsPerRow(float fW, float fZoom);
// The note size for a view nWidth scaled pixels wide; the bars per row in *pBars.
float FitNoteSize(int32_t nWidth, float fScale, float fZoom, int32_t nBeatBar, int32_t nBeatNote,
                  int32_t* pBars = nullptr);
// Places the slots in rows of fW unscaled pixels; answers the bars in the first row.
int32_t LayoutRows(std::vector<DavaBarSlot>& lstSlot, float fW, std::vector<DavaRow>& lstRow);
// Index of the row holding the time; 0 without rows or before the second row.
int32_t RowAt(const std::vector<DavaRow>& lstRow, int64_t nTime);

// Words of a lyric document: root words, else the words of every root member.
std::vector<DavaWord> CollectWords(CJsonNode* pRoot);
// The grouped form: bpm, offset, then bar_1... with start and words. Bars are
// opened no further than nLastBar (later words join it); nBarTicks of 0 or
// less puts every word into bar_1.
void RegroupWords(const std::vector<DavaWord>& lstWord, int32_t nOffset, double fTempo, int64_t nBarTicks,
                  int32_t nLastBar, CDornJson* pOut);
// The words of a bar view (bar number, repeat count) from the grouped form.
std::vector<DavaWord> WordsForBar(CJsonNode* pGrouped, int32_t nBarNumber, int32_t nRepeat, double fTempo,
                                  int32_t nOffset);

}  // namespace davaimage
