// Drawing of one bar through the score canvas: background, bar lines,
// repeat signs, the playback cursor, the bar number, notes (pictures or key
// letters), messages, hand labels, duration marks, tuplet groups, lyrics and
// the layout guide. Everything the bar view knows from the score page and the
// image view comes in through the environment, so it draws without views.
#pragma once

#include "score/page/CViewDavaImageLayout.h"
#include "score/page/CViewDavaItemModel.h"
#include "score/page/IDavaCanvas.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

struct DavaPaintEnv
{
    BVRect rcBar;                // the bar box in the target, scaled pixels
    float fScale = 1.0f;
    float fZoom = 1.0f;
    float fNoteSize = 12.0f;     // the page's note size (unscaled)
    std::map<int32_t, float> mapLevel{{0, 0.15f}, {1, 0.25f}, {2, 0.52f}, {3, 0.6f},
                                      {4, 0.75f}, {5, 0.9f},  {6, 1.0f}};
    bool bShowHands = true;
    bool bShowLyric = true;
    bool bColorNote = false;
    bool bScaled = false;
    bool bFirstInRow = false, bLastInRow = false, bFinal = false;
    bool bBeginMarker = false;
    bool bGuide = false;
    int32_t nBarNumber = 1;
    int64_t nTime = 0;           // clock time
    bool bPaused = true;
    bool bAbStart = false;       // the bar is the A-B loop's start bar
    bool bAbInside = false;      // an A-B end is set and the bar lies in the range
    BVColor clrFill{0.15f, 0.15f, 0.0f, 1.0f};
    BVColor clrText{0.9f, 0.9f, 0.9f, 1.0f};
    BVColor clrLine{0.9f, 0.9f, 0.9f, 1.0f};
    BVColor clrMsg{0.6f, 0.6f, 0.6f, 1.0f};
    BVColor clrHighlight{1.0f, 0.6f, 0.0f, 1.0f};
    BVColor clrNote{1.0f, 0.4f, 0.0f, 1.0f};
    BVColor clrHandLeft{0.6f, 0.6f, 0.6f, 1.0f};
    BVColor clrHandRight{0.6f, 0.6f, 0.6f, 1.0f};
    BVColor clrHandSpace{0.6f, 0.6f, 0.6f, 1.0f};
    BVColor clrLyric{0.75f, 0.75f, 0.75f, 1.0f};
    float fScaleNote = 1.25f;
    float fColorZoom = 1.05f;
    std::string strLeft = "L", strRight = "R", strEmpty = "-";
    // Texture of a picture at a size (0: none); the page caches them.
    std::function<uint32_t(const std::string& strName, int32_t nWidth, int32_t nHeight)> fnPicture;
    // Area of a built-in picture ("1" to "9"), scaled; false when there is none.
    std::function<bool(const std::string& strName, BVRect* pArea)> fnArea;
    const std::vector<DavaWord>* pWords = nullptr;
};

// The cursor strip of each beat, made once per layout.
struct DavaCursorSeg
{
    int64_t nFrom = 0, nTo = 0;
    BVRect rc;
};

namespace davapaint {

// floor(v) with the lowest bit cleared: text heights are even.
int32_t EvenDown(float fValue);
// y of height level k in the bar box.
float Level(const DavaPaintEnv& env, int32_t k);
// Renders the bar; the notes' cells and boxes are written into the model.
void DrawBar(CDavaBarModel& bar, const DavaPaintEnv& env, std::vector<DavaCursorSeg>& lstCursor, IDavaCanvas& c);
void DrawGuideGrid(const CDavaBarModel& bar, const DavaPaintEnv& env, IDavaCanvas& c);
// Steps of DrawBar on their own: the playback cursor (the beat strips are made
// on first use) and the lyric words.
void DrawCursor(CDavaBarModel& bar, const DavaPaintEnv& env, std::vector<DavaCursorSeg>& lstCursor, IDavaCanvas& c);
void DrawLyrics(CDavaBarModel& bar, const DavaPaintEnv& env, IDavaCanvas& c);

}  // namespace davapaint
