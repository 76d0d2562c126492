/*
 * Turns view sizes, bar slots and lyric documents into plain numbers and JSON, with no shared
 * state, so results depend only on the arguments. BarsPerRow decides how many bars a row should
 * hold and FitNoteSize sizes the notes to match. LayoutRows then places the real slots, and the
 * rows it fills are what RowAt searches by time. Lyrics go through CollectWords, which reads a
 * document, RegroupWords, which files the words under bars by tick, and WordsForBar, which turns
 * one bar view's share back into times.
 */
#include "score/page/CViewDavaImageLayout.h"

#include "foundation/CDornJson.h"
#include "score/page/CDavaScore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace davascore;

namespace davaimage {

namespace {

constexpr const char* kWords = "words";
constexpr const char* kOffset = "offset";
constexpr const char* kText = "text";
constexpr const char* kBeg = "beg";
constexpr const char* kEnd = "end";
constexpr const char* kTick = "tick";

CJsonNode* ChildNamed(CJsonNode* p, const char* szName)
{
    if (p == nullptr)
        return nullptr;
    for (CJsonNode* c : p->Children())
        if (c->GetName() == szName)
            return c;
    return nullptr;
}

// Times and ticks of a lyric file are held far inside 64 bits, so sums of them never overflow.
constexpr int64_t kFar = 1000000000000000000LL;

int64_t Hold(int64_t n) { return std::min(std::max(n, -kFar), kFar); }

// NaN becomes 0, and the clamp comes before the cast because converting a double outside the
// 64-bit range is undefined.
int64_t HoldD(double f)
{
    if (!(f == f))
        return 0;
    return (int64_t)std::min(std::max(f, (double)-kFar), (double)kFar);
}

// A word without a begin is dropped. Whether a tick is present is kept apart from its value, since
// 0 is a valid tick and later code only works one out when the key is absent.
void AppendWords(CJsonNode* pArray, std::vector<DavaWord>& lst)
{
    for (CJsonNode* w : pArray->Children()) {
        if (w->FindItem(kBeg) == nullptr)
            continue;
        DavaWord word;
        word.strText = w->GetString(kText);
        word.nBeg = Hold(ReadInt64(w, kBeg));
        word.nEnd = Hold(ReadInt64(w, kEnd));
        word.bTick = w->FindItem(kTick) != nullptr;
        word.nTick = Hold(ReadInt64(w, kTick));
        lst.push_back(word);
    }
}

}  // namespace

// The negated test also catches a NaN zoom. For example 1276 pixels at zoom 1 give 1276 / 160 =
// 7.975, so 7 bars.
int32_t BarsPerRow(float fW, float fZoom)
{
    if (!(fZoom > 0.0f))
        return 1;
    return std::max(1, (int32_t)std::floor(fW / (kBarUnit * fZoom)));
}

// Width 1280 at scale 1 leaves 1276 after the row's left margin. A 4/4 bar counts 4 * 9 = 36
// units, plus one makes 37, and with 7 bars per row the size is 2 * (1276 / 37) / 7, about 9.85. A
// scale of 0 or less counts as 1.
float FitNoteSize(int32_t nWidth, float fScale, float fZoom, int32_t nBeatBar, int32_t nBeatNote, int32_t* pBars)
{
    float fW = nWidth / (fScale > 0.0f ? fScale : 1.0f) - kRowLeft;
    int32_t nUnits = nBeatNote == 4 ? nBeatBar * 9 : (nBeatNote == 8 ? nBeatBar / 3 : nBeatBar) * 13;
    int32_t nBars = BarsPerRow(fW, fZoom);
    if (pBars != nullptr)
        *pBars = nBars;
    // *pBars is already set here, so the caller gets a bar count even when the size falls back to
    // 1.
    if (fW <= 0.0f || nUnits + 1 <= 0)
        return 1.0f;
    return 2.0f * (fW / (nUnits + 1)) / nBars;
}

int32_t LayoutRows(std::vector<DavaBarSlot>& lstSlot, float fW, std::vector<DavaRow>& lstRow)
{
    lstRow.clear();
    int32_t x = kRowLeft, y = 0, nRow = 0, nColumn = 0, nFirstRow = 0;
    bool bOpen = false;
    for (size_t i = 0; i < lstSlot.size(); ++i) {
        DavaBarSlot& s = lstSlot[i];
        s.bFirstInRow = x == kRowLeft;
        s.bLastInRow = s.bFinal = false;
        s.nLeft = x;
        s.nTop = y;
        if (y == 0)
            ++nFirstRow;
        if (!bOpen) {
            DavaRow r;
            r.nIndex = nRow;
            r.nStart = s.nStart;
            r.nEnd = s.nEnd;
            r.nFirstBar = s.nBarNumber - 1;
            lstRow.push_back(r);
            bOpen = true;
        } else {
            lstRow.back().nEnd = s.nEnd;
        }
        x += s.nWidth;
        s.nColumn = nColumn++;
        int32_t nNext = i + 1 < lstSlot.size() ? lstSlot[i + 1].nWidth : s.nWidth;
        // The break is decided after placing a slot, by whether the next one still fits, so a slot
        // wider than the row still gets placed. With fW 1000 and widths of 300, x runs 304, 604,
        // 904; 904 + 300 is too far, so the row closes after three. The last slot never closes a
        // row and is marked bFinal instead.
        if (fW < x + nNext && i + 1 < lstSlot.size()) {
            s.bLastInRow = true;
            lstRow.back().nLastBar = s.nBarNumber + s.nRepeat - 1;
            bOpen = false;
            y += s.nHeight;
            ++nRow;
            x = kRowLeft;
            nColumn = 0;
        }
    }
    if (!lstSlot.empty()) {
        DavaBarSlot& s = lstSlot.back();
        s.bFinal = true;
        lstRow.back().nLastBar = s.nBarNumber + s.nRepeat;
    }
    return nFirstRow;
}

// Only row starts are compared, so a time in a gap between two rows belongs to the earlier one,
// and a time past the end stays on the last row. The starts must ascend.
int32_t RowAt(const std::vector<DavaRow>& lstRow, int64_t nTime)
{
    if (lstRow.size() < 2 || nTime < lstRow[1].nStart)
        return 0;
    if (nTime >= lstRow.back().nStart)
        return (int32_t)lstRow.size() - 1;
    for (size_t i = 1; i + 1 < lstRow.size(); ++i) {
        if (lstRow[i].nStart <= nTime && nTime < lstRow[i + 1].nStart)
            return (int32_t)i;
    }
    return 0;
}

std::vector<DavaWord> CollectWords(CJsonNode* pRoot)
{
    std::vector<DavaWord> lst;
    if (pRoot == nullptr)
        return lst;
    // A words member at the root wins even when it is empty; the members below are searched only
    // without it.
    if (CJsonNode* p = ChildNamed(pRoot, kWords)) {
        AppendWords(p, lst);
        return lst;
    }
    for (CJsonNode* c : pRoot->Children())
        if (CJsonNode* p = ChildNamed(c, kWords))
            AppendWords(p, lst);
    return lst;
}

void RegroupWords(const std::vector<DavaWord>& lstWord, int32_t nOffset, double fTempo, int64_t nBarTicks,
                  int32_t nLastBar, CDornJson* pOut)
{
    pOut->Clear();
    pOut->Parse("{}", 2);
    CJsonNode* pRoot = pOut->GetRoot();
    pOut->AddItemFloat(pRoot, kBpm, fTempo);
    pOut->AddItemInt(pRoot, kOffset, nOffset);
    double fMsq = 60000.0 / (fTempo > 0.0 ? fTempo : 120.0);
    nLastBar = std::max(nLastBar, 1);
    auto OpenBar = [&](int32_t nBar, int64_t nStart) {
        CJsonNode* pBar = pOut->AddNode(pRoot, BarName(nBar).c_str(), BV_JSON_OBJECT);
        pOut->AddItemInt64(pBar, kStart, nStart);
        return pOut->AddNode(pBar, kWords, BV_JSON_ARRAY);
    };
    CJsonNode* pWords = OpenBar(1, 0);
    int64_t k = 1, nPrev = 0;
    for (const DavaWord& w : lstWord) {
        int64_t nTick = w.nTick;
        // At tempo 120 a quarter lasts 500 ms and has 480 ticks, so a begin of 1100 gives 1056,
        // snapped down to 960. A following word that also snaps to 960 moves to 1080, so two words
        // never share a step. The double modulo keeps the snap downward for negative ticks too:
        // -50 becomes -120.
        if (!w.bTick) {
            nTick = HoldD(std::floor(((double)w.nBeg + nOffset) * 480.0 / fMsq));
            nTick -= ((nTick % 120) + 120) % 120;
            nTick = std::max(nTick, nPrev + 120);
        }
        nPrev = nTick;
        // Skipped bars are opened as well, with empty word lists. With 1920 ticks a bar, a word at
        // 4000 opens bar 2 at 1920 and bar 3 at 3840. Bars only move forward, so a word with an
        // earlier tick joins the bar already open.
        while (nBarTicks > 0 && k < nLastBar && k * nBarTicks <= nTick) {
            pWords = OpenBar((int32_t)(k + 1), k * nBarTicks);
            ++k;
        }
        CJsonNode* pWord = pOut->AddNode(pWords, nullptr, BV_JSON_OBJECT);
        pOut->AddItem(pWord, kText, w.strText.c_str());
        pOut->AddItemInt64(pWord, kBeg, w.nBeg);
        pOut->AddItemInt64(pWord, kEnd, w.nEnd);
        pOut->AddItemInt64(pWord, kTick, nTick);
    }
}

std::vector<DavaWord> WordsForBar(CJsonNode* pGrouped, int32_t nBarNumber, int32_t nRepeat, double fTempo,
                                  int32_t nOffset)
{
    std::vector<DavaWord> lstOut;
    double fMsq = 60000.0 / (fTempo > 0.0 ? fTempo : 120.0);
    for (int32_t i = 0; i < nRepeat; ++i) {
        // A bar missing from the grouped form simply adds no words, as ChildNamed accepts null.
        CJsonNode* pBar = ChildNamed(pGrouped, BarName(nBarNumber + i).c_str());
        std::vector<DavaWord> lst;
        if (CJsonNode* p = ChildNamed(pBar, kWords))
            AppendWords(p, lst);
        for (DavaWord w : lst) {
            // The tick decides the begin at the current tempo and the end moves by the same
            // amount, so the length in ms is kept. Tick 960 at tempo 60 begins at 2000, turning
            // 1100-1400 into 2000-2300.
            if (w.bTick) {
                int64_t nBeg = HoldD(w.nTick * fMsq / 480.0);
                w.nEnd = Hold(w.nEnd + (nBeg - w.nBeg));
                w.nBeg = nBeg;
            }
            w.nBeg = Hold(w.nBeg + nOffset);
            w.nEnd = Hold(w.nEnd + nOffset);
            // The tick is worked out again after the offset, rounded to tens: a begin of 2050 at
            // tempo 60 is 984 ticks, stored as 980.
            w.nTick = HoldD(std::round(w.nBeg * 480.0 / fMsq / 10.0) * 10.0);
            w.bTick = true;
            lstOut.push_back(w);
        }
    }
    return lstOut;
}

}  // namespace davaimage
