// One bar of a score as the bar view shows it: its notes read from the bar
// node, the hand of every note, tuplet groups, timing in milliseconds, and
// the geometry of the bar on the note-size grid. No drawing and no view:
// the bar view and the image view build on it.
#pragma once

#include "gui/core/CViewUtil.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CJsonNode;

// A millisecond or tick value as 32 bits: out-of-range values (and NaN) are held at the ends.
int32_t DavaClamp32(double fValue);

struct DavaNote
{
    std::string strKey;       // textKey
    std::string strPicture;   // svg name of the picture entry; empty: the key letter is drawn
    std::string strMsg;       // textMsg
    int64_t nTick = 0;        // tickPos
    int32_t nDur = 0;         // tickDur
    int32_t nStartMs = 0;
    int32_t nDurMs = 0;
    bool bLeft = false;
    bool bInGroup = false;
    bool bHighlighted = false;
    BVRect rcCell;
    BVRect rcPicture;
    int32_t nLabelMid = 0;    // x the hand label is centred on
    // From the picture entry's pos, times the UI scale.
    int32_t nPicX = 0, nPicHeight = 0, nPicWidth = 0, nPicY = 0;
};

class CDavaBarModel
{
public:
    // Tempo of a bar with none (or with 0 or less): beats per minute.
    static constexpr double kDefaultBpm = 120.0;
    static constexpr int32_t kQuarter = 480;
    // Beats per bar are held to this: no signature has more, and every loop over beats stays short.
    static constexpr int32_t kMaxBeatBar = 128;

    // Reads the bar; pRoot is the score document's root (its format's bpm).
    // The hands chosen for notes without one are written into their nodes.
    void Parse(CJsonNode* pBar, CJsonNode* pRoot);

    // Milliseconds per 480 ticks.
    double MsPerQuarter() const { return 60000.0 / m_fTempo; }
    // Beat ticks as the grouping rule reads them: 720 for beatNote 8, else 480.
    int32_t BeatTicks() const { return m_nBeatTicks; }
    // Ticks of one repetition of the bar.
    int64_t BarTicks() const { return (int64_t)m_nBeatBar * (m_nBeatNote == 8 ? 240 : 480); }
    // Beats the bar is divided into (beatBar, or beatBar / 3 for beatNote 8).
    int32_t BeatCount() const { return m_nBeatNote == 8 ? m_nBeatBar / 3 : m_nBeatBar; }
    int64_t BarLength() const { return m_nEndTime - m_nStartTime; }
    int64_t RepeatEnd() const;
    // The time folded into one repetition (and the repetition it is in).
    int64_t LocalTime(int64_t nTime, int32_t* pRepeat) const;
    // True when the first n notes are rests of one beat each; the beat's ticks in *pBeat.
    bool IsRestPrefix(int32_t n, int32_t* pBeat) const;
    // Same keys and durations, position by position.
    bool SameNotes(const CDavaBarModel& other) const;

    // Width (unscaled pixels) at the half note size h; height at the zoom over the row's base height.
    static int32_t Width(int32_t nBeatBar, int32_t nBeatNote, float fHalf);
    int32_t Width(float fHalf) const { return Width(m_nBeatBar, m_nBeatNote, fHalf); }
    static int32_t Height(float fZoom, int32_t nBase = 100) { return (int32_t)(nBase * fZoom); }
    // x of a note at tick offset d from the bar's start (scaled pixels from the bar's left).
    int32_t NoteX(int64_t nOffset, float fHalf, float fScale) const;

    // The tick-unit class of a duration: 60, 120, 240 or 480.
    static int32_t TickClass(int32_t nDur);
    // Index past the group that starts at note i, or i when the note forms none.
    static size_t GroupEnd(const std::vector<int32_t>& lstDur, const std::vector<int64_t>& lstTick, size_t i,
                           int32_t nBeatTicks);

    CJsonNode* m_pBar = nullptr;
    double m_fTempo = kDefaultBpm;
    int32_t m_nBeatBar = 4;
    int32_t m_nBeatNote = 4;
    int32_t m_nBeatTicks = 480;
    int64_t m_nStartTick = 0;
    int64_t m_nStartTime = 0;
    int64_t m_nEndTime = 0;
    int32_t m_nRepeat = 1;
    std::vector<DavaNote> m_lstNote;
    // Tuplet groups: indexes into m_lstNote, keyed by the visit counter.
    std::map<int32_t, std::vector<size_t>> m_mapGroup;

    // The hand of one note node of the bar node by its beat (a note not in the bar is judged alone).
    std::string HandOf(CJsonNode* pBar, CJsonNode* pNote) const;

private:
    // What the hand rule reads of a note's beat: its shortest duration (capped by the
    // signature) and the duration of its last note.
    struct BeatSpan
    {
        int32_t nMin;
        int32_t nLastDur;
    };
    std::vector<BeatSpan> BeatSpans(const std::vector<int32_t>& lstDur, const std::vector<int64_t>& lstTick) const;
    // Hand of a note (outside a group) at a tick in that beat, or empty for none.
    std::string ChooseHand(int64_t nTick, const BeatSpan& beat) const;
};
