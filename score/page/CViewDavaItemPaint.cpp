/*
 * Paints one parsed bar onto a canvas, from the background up to the lyrics. DrawBar makes a
 * NoteCtx, in which the playback time is folded into one repetition once, and hands it to the
 * steps in turn. DrawNote writes each note's cell, picture box and label centre back into the
 * model; duration marks, group dashes and hand labels read them, so they have to come after it.
 * Heights come from Level and horizontal places from NoteX, which keeps the steps on one grid. The
 * cursor segments live in the caller's list and are computed only while it is empty.
 */
#include "score/page/CViewDavaItemPaint.h"

#include "foundation/BVUtilText.h"
#include "gui/draw/CViewDraw.h"

#include <algorithm>
#include <cmath>

namespace davapaint {

namespace {

const BVColor kCursorLine{1.0f, 1.0f, 0.0f, 1.0f};

int32_t Ceil(float f) { return (int32_t)std::ceil(f); }

// Holds references to the bar, environment and canvas, so it must not outlive the draw call it was
// made for.
struct NoteCtx
{
    CDavaBarModel& bar;
    const DavaPaintEnv& env;
    IDavaCanvas& c;
    int64_t nLocal;      // folded time
    int32_t nRepeatNow;  // repetition playing
    float fHalf;         // half note size (unscaled)
    float fSize;         // note size (unscaled)
    float s;             // zoom x UI scale
};

bool IsPlaying(const DavaNote& n, int64_t nLocal)
{
    // The start is excluded and the end included, so of two notes meeting at 500 ms only the
    // earlier one is lit at 500. The sum is taken in 64 bits because both values may sit at the
    // 32-bit limit.
    return nLocal > n.nStartMs && nLocal <= (int64_t)n.nStartMs + n.nDurMs;
}

// The count-in number of a rest beat at note index i: 1, 2, ... or 0.
int32_t CountInNumber(const NoteCtx& x, size_t i)
{
    const DavaNote& n = x.bar.m_lstNote[i];
    int32_t nBeat = x.bar.m_nBeatNote == 8 ? 240 : 480;
    // Only rests that last exactly one beat are counted, and only while the begin marker is set.
    // An empty key compares unequal and is no rest.
    if (!x.env.bBeginMarker || n.strKey.compare(0, 1, "0") != 0 || n.nDur != nBeat)
        return 0;
    // Numbers wait for the final repetition: with three repeats, repetitions 0 and 1 return 0 and
    // repetition 2 counts.
    if (x.nRepeatNow + 1 < x.bar.m_nRepeat)
        return 0;
    int64_t nOffset = n.nTick - x.bar.m_nStartTick;
    // A rest 960 ticks into the bar with beats of 480 gets 960 / 480 + 1 = 3.
    return nOffset >= 0 ? (int32_t)(nOffset / nBeat) + 1 : 0;
}

// One note at x0: cell, picture or key letter, message, hand and underlines (of nClass).
void DrawNote(NoteCtx& x, size_t i, int32_t x0, int32_t nClass, bool bFirst)
{
    DavaNote& n = x.bar.m_lstNote[i];
    const DavaPaintEnv& env = x.env;
    float fSc = env.fScale;
    // At least one pixel wide, so tiny zooms still leave a cell.
    int32_t nCellW = std::max(1, (int32_t)(x.fSize * fSc * env.fZoom));
    int32_t y1 = (int32_t)Level(env, 1), y2 = (int32_t)Level(env, 2);
    n.rcCell = BVRect{x0, y1, x0 + nCellW, y2};
    bool bPlaying = IsPlaying(n, x.nLocal);
    n.bHighlighted = bPlaying;
    int32_t f = EvenDown(env.fZoom * 16.0f) - (n.nDur < 120 ? 2 : 0);
    if (bPlaying)
        f += 8;
    const BVColor& clrKey = bPlaying ? env.clrHighlight : env.clrText;
    int32_t nCount = CountInNumber(x, i);
    // A count-in number takes the place of the rest's own picture and is looked up by its digits.
    std::string strPicture = nCount > 0 ? std::to_string(nCount) : n.strPicture;
    bool bPicture = !strPicture.empty() && env.fnPicture;
    BVRect rcStill;
    if (bPicture) {
        int32_t nW = n.nPicWidth, nH = n.nPicHeight, nX = n.nPicX;
        BVRect rcArea;
        // The note's stored size belongs to its own picture, so a number asks for its own area. If
        // that fails, the note's size is used.
        if (nCount > 0 && env.fnArea && env.fnArea(strPicture, &rcArea)) {
            nW = rcArea.Width();
            nH = rcArea.Height();
        }
        if (nW <= 0 || nH <= 0) {
            nW = nCellW;
            nH = y2 - y1;
        }
        nW = (int32_t)(nW * env.fZoom);
        nH = (int32_t)(nH * env.fZoom);
        int32_t nLeft = x0 + nX;
        // In a repeated bar the first picture moves right by a quarter of the note size, away from
        // the repeat sign at the left edge.
        if (x.bar.m_nRepeat > 1 && bFirst)
            nLeft += (int32_t)(x.fSize / 4 * fSc);
        // The box before any growth is kept for the hand label, so the label stays put when the
        // note lights up.
        rcStill = BVRect{nLeft, y2 - nH, nLeft + nW, y2};
        if (bPlaying) {
            float fGrow = env.bColorNote ? env.fColorZoom : env.fScaleNote;
            // The left edge and the bottom are fixed, so a playing note grows up and to the right.
            nW = (int32_t)(nW * fGrow);
            nH = (int32_t)(nH * fGrow);
        }
        n.rcPicture = BVRect{nLeft, y2 - nH, nLeft + nW, y2};
        uint32_t nTex = env.fnPicture(strPicture, nW, nH);
        // A texture of 0 means no picture. Clearing the flag sends the note to the key letter
        // below and makes the label use the cell.
        if (nTex == 0) {
            bPicture = false;
        } else if (bPlaying && env.bColorNote) {
            x.c.DrawTinted(n.rcPicture, nTex, env.clrNote);
        } else {
            x.c.DrawTexture(n.rcPicture, nTex, false);
        }
    }
    if (!bPicture) {
        n.rcPicture = n.rcCell;
        x.c.DrawText(n.strKey.substr(0, 1), EvenDown(env.fZoom * f), n.rcCell, clrKey, BV_TEXT_CENTER | BV_TEXT_MIDDLE);
    }
    // Message: from the cell to the bar's right edge, resting on level 0.
    if (!n.strMsg.empty()) {
        int32_t y0 = (int32_t)Level(env, 0);
        int32_t nH = EvenDown(env.fZoom * 12.0f);
        BVRect rc{x0, y0 - (int32_t)(nH * fSc), env.rcBar.right, y0};
        x.c.DrawText(n.strMsg, nH, rc, env.clrMsg, 0);
    }
    // The hand label is centred under the note as drawn when not playing; the
    // labels are laid out together once every note has its place.
    const BVRect& rcUnder = bPicture ? rcStill : n.rcCell;
    // A picture narrower than a cell is treated as one cell wide: left 100, picture 8, cell 12
    // gives (100 + 112) / 2 = 106.
    n.nLabelMid = (rcUnder.left + std::max(rcUnder.right, rcUnder.left + nCellW)) / 2;
    // Underlines: one for eighths, two for sixteenths, three for thirty-seconds.
    int32_t nLines = nClass <= 60 ? 3 : nClass <= 120 ? 2 : nClass <= 360 ? 1 : 0;
    if (nLines > 0) {
        float fY = Level(env, 2) + 2 * x.s;
        float fStep = (Level(env, 3) - Level(env, 2)) / 3.0f;
        float fX1 = (float)x0;
        // The length follows the grid of NoteX plus 2 pixels: 240 ticks at size 12 give 24 + 2.
        // Within a beat the next note is 24 away, so the lines join; across a beat the extra half
        // size leaves a gap.
        float fX2 = fX1 + (std::max(n.nDur, 120) * x.fSize / 120.0f + 2) * fSc;
        int64_t nEnd = n.nTick + n.nDur;
        // A note that ends on a beat is underlined at least to the right edge of its cell.
        if ((nEnd - x.bar.m_nStartTick) % x.bar.BeatTicks() == 0)
            fX2 = std::max(fX2, (float)n.rcCell.right);
        if (n.nDur == 240 && i + 1 < x.bar.m_lstNote.size() && x.bar.m_lstNote[i + 1].nDur == 480)
            fX2 += 2 * fSc;
        for (int32_t k = 0; k < nLines; ++k)
            x.c.DrawLine(fX1, fY + k * fStep, fX2, fY + k * fStep, Ceil(fSc), env.clrLine);
    }
}

// Estimated width of a text at text height nH (the drawing layer's sizes):
// wide (CJK) characters take the full height, others about 0.62 of it.
float TextWidth(const std::vector<uint32_t>& lstCodes, int32_t nH, float fScale)
{
    // Heights below 8 count as 8, as in the label box of DrawHands. Five Latin letters at height
    // 10 and scale 1 come to 31 + 1 = 32.
    float fS = std::max(8, nH) * fScale;
    float fW = 0.0f;
    for (uint32_t nCode : lstCodes)
        fW += nCode >= 0x1100 ? fS : 0.62f * fS;
    return fW + 0.1f * fS;
}

// The label in the room it has: the whole text, else its first word, else
// its first character, that one down to the smallest text height; empty when
// not even that fits.
std::string FitLabel(const std::string& strText, float fScale, float fRoom, int32_t* pHeight, float* pWidth)
{
    // UTF-8 yields at most one code per byte, so the byte count is room enough, with one spare
    // element. A negative result counts as no characters.
    std::vector<uint32_t> lstCodes(strText.size() + 1);
    lstCodes.resize((size_t)std::max(0, Utf8ToUnicode(lstCodes.data(), (int)lstCodes.size() - 1, strText.c_str())));
    std::vector<std::vector<uint32_t>> lstForm{lstCodes};
    auto itSpace = std::find(lstCodes.begin(), lstCodes.end(), (uint32_t)' ');
    // A leading space adds no form, because its first word would be empty.
    if (itSpace != lstCodes.end() && itSpace != lstCodes.begin())
        lstForm.emplace_back(lstCodes.begin(), itSpace);
    if (!lstCodes.empty())
        lstForm.emplace_back(lstCodes.begin(), lstCodes.begin() + 1);
    for (size_t k = 0; k < lstForm.size(); ++k) {
        bool bLast = k + 1 == lstForm.size();
        // Only the last form may shrink, in steps of 2; the longer ones are tried at the starting
        // height alone. At scale 1 with room 6, one Latin letter needs 7.2 at height 10 but 5.76
        // at height 8, so 8 is taken. The outputs are written only when a form fits.
        for (int32_t nH = *pHeight; nH >= (bLast ? std::min(8, *pHeight) : *pHeight); nH -= 2) {
            float fW = TextWidth(lstForm[k], nH, fScale);
            if (fW <= fRoom) {
                *pHeight = nH;
                *pWidth = fW;
                std::string strForm;
                for (uint32_t nCode : lstForm[k])
                    strForm += CodePointToUtf8(nCode);
                return strForm;
            }
        }
    }
    return std::string();
}

// Hand labels under every note, resting on level 4. Each label stays within
// half the distance to its neighbours' labels, so dense bars (sixteenths,
// tuplets) show a shorter form and no two labels overlap.
void DrawHands(NoteCtx& x)
{
    const DavaPaintEnv& env = x.env;
    CDavaBarModel& bar = x.bar;
    if (!env.bShowHands || bar.m_lstNote.empty())
        return;
    std::vector<size_t> lstOrder(bar.m_lstNote.size());
    for (size_t i = 0; i < lstOrder.size(); ++i)
        lstOrder[i] = i;
    // Neighbours are found by place on the page, which need not match the order in the list.
    std::stable_sort(lstOrder.begin(), lstOrder.end(), [&](size_t a, size_t b) {
        return bar.m_lstNote[a].nLabelMid < bar.m_lstNote[b].nLabelMid;
    });
    int32_t y4 = (int32_t)Level(env, 4);
    int32_t nH = EvenDown(env.fZoom * 10.0f);
    for (size_t k = 0; k < lstOrder.size(); ++k) {
        const DavaNote& n = bar.m_lstNote[lstOrder[k]];
        float fMid = (float)n.nLabelMid;
        // Centres at 20 and 50 leave 15 on the facing sides, so neither label may be wider than
        // 30. Outer labels measure to the edge of the bar instead. Labels with the same centre
        // have no room and are left out.
        float fLeft = k > 0 ? (fMid - bar.m_lstNote[lstOrder[k - 1]].nLabelMid) / 2 : fMid - env.rcBar.left;
        float fRight = k + 1 < lstOrder.size() ? (bar.m_lstNote[lstOrder[k + 1]].nLabelMid - fMid) / 2
                                               : env.rcBar.right - fMid;
        float fRoom = 2 * std::max(0.0f, std::min(fLeft, fRight));
        // Rests show the empty-hand text and colour whatever hand they carry.
        bool bRest = n.strKey.compare(0, 1, "0") == 0;
        const std::string& strText = bRest ? env.strEmpty : n.bLeft ? env.strLeft : env.strRight;
        const BVColor& clr = bRest ? env.clrHandSpace : n.bLeft ? env.clrHandLeft : env.clrHandRight;
        float fW = 0.0f;
        int32_t nSize = nH;
        std::string strLabel = FitLabel(strText, env.fScale, fRoom, &nSize, &fW);
        if (strLabel.empty())
            continue;
        // Rounded down so that the box does not exceed the estimated width.
        int32_t nHalf = (int32_t)std::floor(fW / 2);
        BVRect rc{n.nLabelMid - nHalf, y4 - (int32_t)(std::max(8, nSize) * env.fScale) - 2, n.nLabelMid + nHalf, y4};
        x.c.DrawText(strLabel, nSize, rc, clr, BV_TEXT_CENTER);
    }
}

// Dots and dashes of a note outside a group.
void DrawDurationMarks(NoteCtx& x, const DavaNote& n)
{
    const DavaPaintEnv& env = x.env;
    float fSc = env.fScale;
    float fMid = (n.rcCell.top + n.rcCell.bottom) / 2.0f;
    // One and a half times 480, 240 and 120: the dotted values. The dot stands to the right of the
    // cell DrawNote has set.
    if (n.nDur == 720 || n.nDur == 360 || n.nDur == 180) {
        float r = std::floor(4 * env.fZoom) * fSc;
        x.c.FillDot(n.rcCell.right + r + fSc, fMid, r, env.clrText);
    }
    if (n.nDur >= 960) {
        // The note itself stands for the first quarter: 960 ticks give one dash and 1920 give
        // three.
        int32_t nDash = n.nDur / 480 - 1;
        // Equals the distance NoteX puts between beats of 480: at size 12, 48 + 6 = 54.
        float fQuarter = (4 * x.fSize + x.fHalf) * fSc;
        int32_t nH = EvenDown(env.fZoom * 16.0f);
        for (int32_t k = 1; k <= nDash; ++k) {
            // Dashes past the bar's edge would not be seen.
            if (n.rcCell.left + k * fQuarter > env.rcBar.right)
                break;
            int32_t nX = n.rcCell.left + (int32_t)(k * fQuarter);
            BVRect rc{nX, n.rcCell.top, nX + n.rcCell.Width(), n.rcCell.bottom};
            x.c.DrawText("-", nH, rc, env.clrText, BV_TEXT_CENTER | BV_TEXT_MIDDLE);
        }
    }
}

void DrawCursor(NoteCtx& x, std::vector<DavaCursorSeg>& lstCursor)
{
    const DavaPaintEnv& env = x.env;
    CDavaBarModel& bar = x.bar;
    // A metre without beats still gets one segment, which also keeps the divisions below valid.
    int32_t nBeats = std::max(1, bar.BeatCount());
    // Built once and then reused, so the caller must empty the list when the box, note size, scale
    // or timing changes. This happens even if the cursor itself is not drawn.
    if (lstCursor.empty()) {
        int64_t nLen = bar.BarLength();
        int32_t nBottom = env.rcBar.bottom;
        int32_t nStrip = (int32_t)(6 * env.fScale);
        int32_t nBeatTicks = (int32_t)(bar.BarTicks() / nBeats);
        for (int32_t b = 0; b < nBeats; ++b) {
            DavaCursorSeg seg;
            // Both ends use the same formula, so neighbouring segments share a boundary: 2000 ms
            // in four beats split at 500, 1000 and 1500.
            seg.nFrom = bar.m_nStartTime + (int64_t)((double)nLen * b / nBeats);
            seg.nTo = bar.m_nStartTime + (int64_t)((double)nLen * (b + 1) / nBeats);
            int32_t xL = env.rcBar.left + bar.NoteX((int64_t)b * nBeatTicks, x.fHalf, env.fScale);
            int32_t xR = b + 1 < nBeats ? env.rcBar.left + bar.NoteX((int64_t)(b + 1) * nBeatTicks, x.fHalf, env.fScale)
                                        : env.rcBar.right - (int32_t)env.fScale;
            seg.rc = BVRect{xL, nBottom - nStrip, xR, nBottom};
            lstCursor.push_back(seg);
        }
    }
    // The folded time is checked against the start and the real time against the end of the last
    // repetition. Scaled bars show no cursor.
    if (env.bScaled || !(x.nLocal > bar.m_nStartTime && env.nTime <= bar.RepeatEnd()) || env.nTime <= bar.m_nStartTime)
        return;
    for (const DavaCursorSeg& seg : lstCursor) {
        // Same rule as for playing notes, start excluded and end included, so a time on a boundary
        // belongs to the earlier beat.
        if (x.nLocal > seg.nFrom && x.nLocal <= seg.nTo) {
            x.c.FillRect(seg.rc, env.clrHighlight, 4);
            float fY = (seg.rc.top + seg.rc.bottom) / 2.0f;
            // The share of the beat already played: 250 ms into a beat of 500 draws the line
            // across half the strip.
            float fPart = seg.nTo > seg.nFrom ? (float)(x.nLocal - seg.nFrom) / (seg.nTo - seg.nFrom) : 0.0f;
            x.c.DrawLine((float)seg.rc.left, fY, seg.rc.left + fPart * seg.rc.Width(), fY,
                         (int32_t)(2 * env.fScale), kCursorLine);
            break;
        }
    }
}

void DrawBarNumber(NoteCtx& x)
{
    const DavaPaintEnv& env = x.env;
    CDavaBarModel& bar = x.bar;
    float s = x.s;
    BVRect rc{env.rcBar.left + (int32_t)(6 * s), env.rcBar.top + (int32_t)(8 * s), env.rcBar.right - (int32_t)(4 * s),
              (int32_t)(Level(env, 0) + 4 * s)};
    int32_t nH = EvenDown(env.fZoom * 10.0f);
    if (bar.m_nRepeat <= 1) {
        x.c.DrawText(std::to_string(env.nBarNumber), nH, rc, env.clrText, 0);
        return;
    }
    // While playback is paused or outside the run, the first bar number and the full repeat count
    // are shown.
    bool bWithin = !env.bPaused && env.nTime >= bar.m_nStartTime && env.nTime <= bar.RepeatEnd();
    if (bWithin) {
        // The merged bars count up and the remaining repeats count down: bar 5 with four repeats,
        // in its second one, shows 6 and X3.
        x.c.DrawText(std::to_string(env.nBarNumber + x.nRepeatNow), nH, rc, env.clrText, 0);
        x.c.DrawText("X" + std::to_string(bar.m_nRepeat - x.nRepeatNow), EvenDown(env.fZoom * 16.0f), rc,
                     env.clrText, BV_TEXT_RIGHT);
    } else {
        x.c.DrawText(std::to_string(env.nBarNumber), nH, rc, env.clrText, 0);
        x.c.DrawText("X" + std::to_string(bar.m_nRepeat), EvenDown(env.fZoom * 14.0f), rc, env.clrText,
                     BV_TEXT_RIGHT);
    }
}

void DrawGroup(NoteCtx& x, const std::vector<size_t>& lstIdx)
{
    CDavaBarModel& bar = x.bar;
    const DavaPaintEnv& env = x.env;
    if (lstIdx.empty())
        return;
    const DavaNote& first = bar.m_lstNote[lstIdx.front()];
    const DavaNote& last = bar.m_lstNote[lstIdx.back()];
    int64_t nOff = first.nTick - bar.m_nStartTick;
    int32_t x0 = env.rcBar.left + bar.NoteX(nOff, x.fHalf, env.fScale);
    int64_t nSpanTicks = last.nTick - first.nTick + last.nDur;
    // Counts the beat starts inside the group. One tick is taken off the end so that a group
    // closing on a beat does not count the next: three notes of 160 from offset 0 give 479 / 480 -
    // 0 = 0.
    int64_t nBeats = (last.nTick + last.nDur - 1 - bar.m_nStartTick) / bar.BeatTicks() - nOff / bar.BeatTicks();
    // Adds half a note size for each beat start crossed, as NoteX does, so the bracket matches the
    // grid. The triplet above spans 48 at half size 6.
    float fSpan = (nSpanTicks * x.fHalf / 60.0f + x.fHalf * std::max<int64_t>(0, nBeats)) * env.fScale;
    // Notes of a group are spaced evenly whatever their durations: 48 over three notes is 16 each.
    float fStep = fSpan / lstIdx.size();
    for (size_t k = 0; k < lstIdx.size(); ++k) {
        size_t i = lstIdx[k];
        int32_t nX = x0 + (int32_t)(k * fStep);
        int32_t nClass = CDavaBarModel::TickClass(bar.m_lstNote[i].nDur);
        // Only the first note of the bar may shift for the repeat sign, not the first of each
        // group.
        DrawNote(x, i, nX, nClass * 2, k == 0 && i == 0);
        // Group notes of 480 ticks and more, such as 640, get one dash in the cell to their right.
        if (nClass == 480) {
            const DavaNote& n = bar.m_lstNote[i];
            BVRect rc{n.rcCell.right, n.rcCell.top, n.rcCell.right + n.rcCell.Width(), n.rcCell.bottom};
            x.c.DrawText("-", EvenDown(env.fZoom * 16.0f), rc, env.clrText, BV_TEXT_CENTER | BV_TEXT_MIDDLE);
        }
    }
    // Bracket with the group size.
    float fL = (float)x0, fR = x0 + fSpan;
    float fY = (Level(env, 0) + Level(env, 1)) / 2.0f;
    float fEnd = Level(env, 1) + 2 * x.s;
    int32_t nW = std::max(1, Ceil(env.fScale));
    float fCell = x.fSize * env.fScale * env.fZoom;
    float fMid = (fL + fR) / 2.0f;
    // A bracket wider than two cells leaves a gap for the number; a narrower one stays whole and
    // the number goes over it.
    if (fR - fL > 2 * fCell) {
        x.c.DrawLine(fL, fY, fMid - fCell / 2, fY, nW, env.clrLine);
        x.c.DrawLine(fMid + fCell / 2, fY, fR, fY, nW, env.clrLine);
    } else {
        x.c.DrawLine(fL, fY, fR, fY, nW, env.clrLine);
    }
    x.c.DrawLine(fL, fY, fL, fEnd, nW, env.clrLine);
    x.c.DrawLine(fR, fY, fR, fEnd, nW, env.clrLine);
    int32_t nH = EvenDown(env.fZoom * 12.0f);
    BVRect rc{(int32_t)(fMid - fCell / 2), (int32_t)(fY - nH * env.fScale / 2), (int32_t)(fMid + fCell / 2),
              (int32_t)(fY + nH * env.fScale / 2)};
    x.c.DrawText(std::to_string(lstIdx.size()), nH, rc, env.clrLine, BV_TEXT_CENTER | BV_TEXT_MIDDLE);
}

void DrawLyrics(NoteCtx& x)
{
    const DavaPaintEnv& env = x.env;
    CDavaBarModel& bar = x.bar;
    if (env.pWords == nullptr || env.pWords->empty())
        return;
    std::vector<const DavaWord*> lst;
    int64_t nLen = bar.BarLength();
    for (const DavaWord& w : *env.pWords) {
        // A repeated bar shows only the words that begin in the current repetition, its end
        // excluded. Otherwise the whole list is drawn.
        if (bar.m_nRepeat > 1) {
            int64_t nFrom = bar.m_nStartTime + x.nRepeatNow * nLen;
            if (w.nBeg < nFrom || w.nBeg >= nFrom + nLen)
                continue;
        }
        lst.push_back(&w);
    }
    if (lst.empty())
        return;
    int32_t nY5 = (int32_t)Level(env, 5);
    int32_t nSlots = bar.m_nBeatNote == 4 ? bar.m_nBeatBar * 4 : bar.m_nBeatBar * 2;
    std::vector<float> lstX(lst.size());
    int32_t nH;
    // Words follow their ticks while they fill at most three quarters of the slots: four beats of
    // 4 make 16 slots, so up to 12 words.
    if (lst.size() * 4 <= (size_t)nSlots * 3) {
        nH = EvenDown(env.fZoom * 12.0f);
        int64_t nPrev = 0;
        // The last 120-tick position inside the bar: 1920 ticks give 1800.
        int64_t nLastGrid = std::max<int64_t>(0, (bar.BarTicks() - 1) / 120 * 120);
        for (size_t i = 0; i < lst.size(); ++i) {
            // Ticks are counted within the repetition, from the bar's start.
            int64_t nTick = (int64_t)std::min(std::max((double)lst[i]->nTick - (double)bar.m_nStartTick -
                                                             (double)x.nRepeatNow * bar.BarTicks(), -1.0e18), 1.0e18);
            // The first word goes no earlier than tick 240 and each later one at least 240 after
            // the word before it, so words sharing a tick still spread out.
            nTick = std::max(nTick, i == 0 ? 240 : nPrev + 240);
            nPrev = nTick;
            int64_t nGrid = std::min(nLastGrid, std::max<int64_t>(0, nTick / 120 * 120));
            lstX[i] = (float)(env.rcBar.left + bar.NoteX(nGrid, x.fHalf, env.fScale));
        }
        float G = 1.5f * x.fSize * env.fScale;
        float fLastX = (float)(env.rcBar.left + bar.NoteX(nLastGrid, x.fHalf, env.fScale));
        // The forward pass pushes crowded words to the right and stops once a word has reached the
        // last position.
        for (size_t i = 1; i < lstX.size(); ++i) {
            if (lstX[i - 1] >= fLastX)
                break;
            lstX[i] = std::max(lstX[i], lstX[i - 1] + G);
        }
        // The backward pass restores the gap from the last word leftwards. With a gap of 18, three
        // words all at 200 end up at 164, 182 and 200. The list is not empty here, so size() - 1
        // does not wrap.
        for (size_t i = lstX.size() - 1; i-- > 0;)
            lstX[i] = std::min(lstX[i], lstX[i + 1] - G);
    } else {
        nH = EvenDown(env.fZoom * 10.0f);
        float fFrom = env.rcBar.left + x.fHalf * env.fScale;
        // Too many words for the grid: their ticks are ignored and they share the width in equal
        // steps.
        float fStep = (env.rcBar.right - fFrom) / lst.size();
        for (size_t i = 0; i < lst.size(); ++i)
            lstX[i] = fFrom + i * fStep;
    }
    for (size_t i = 0; i < lst.size(); ++i) {
        BVRect rc{(int32_t)lstX[i], nY5 - (int32_t)(nH * env.fScale) - 2, (int32_t)lstX[i] + (int32_t)(x.fSize * 3 * env.fScale), nY5};
        x.c.DrawText(lst[i]->strText, nH, rc, env.clrLyric, 0);
    }
}

NoteCtx MakeCtx(CDavaBarModel& bar, const DavaPaintEnv& env, IDavaCanvas& c)
{
    NoteCtx x{bar, env, c, 0, 0, env.fNoteSize / 2, env.fNoteSize, env.fZoom * env.fScale};
    // Fills the folded time and the repetition together, so highlights, cursor, bar number and
    // lyrics agree within a draw.
    x.nLocal = bar.LocalTime(env.nTime, &x.nRepeatNow);
    return x;
}

}  // namespace

int32_t EvenDown(float fValue)
{
    // Clearing the lowest bit gives the even number at or below: 15.9 becomes 14, and -3 becomes
    // -4. The limits keep the conversion to an integer in range.
    return ((int32_t)std::floor(std::min(std::max(fValue, -1.0e6f), 1.0e6f))) & ~1;
}

float Level(const DavaPaintEnv& env, int32_t k)
{
    auto it = env.mapLevel.find(k);
    // A level missing from the map falls on the bar's top edge. A fraction of 0.5 in a box 100
    // high that starts at 20 gives 70.
    float f = it != env.mapLevel.end() ? it->second : 0.0f;
    return env.rcBar.top + f * env.rcBar.Height();
}

void DrawBar(CDavaBarModel& bar, const DavaPaintEnv& env, std::vector<DavaCursorSeg>& lstCursor, IDavaCanvas& c)
{
    NoteCtx x = MakeCtx(bar, env, c);
    float fSc = env.fScale;
    const BVRect& rc = env.rcBar;
    // 1. The A-B range's background.
    if (env.bAbStart || env.bAbInside)
        c.FillRect(rc, env.clrFill, 0);
    // 2. Bar lines.
    int32_t w = Ceil(1.6f * fSc);
    int32_t nLineW = w;
    // Repeated bars get heavier lines: at scale 2 the width 4 becomes 6 at the start of a row and
    // 5 elsewhere.
    if (bar.m_nRepeat > 1)
        nLineW = (int32_t)std::ceil(w * (env.bFirstInRow ? 1.4f : 1.25f));
    float fY1 = Level(env, 1), fY4 = Level(env, 4);
    float fBarX = (float)(rc.left + w + (env.bScaled ? 2 * fSc : 0));
    c.DrawLine(fBarX, fY1, fBarX, fY4, nLineW, env.clrLine);
    // The left line is drawn for each bar, the right one only at the end of a row or on the final
    // bar. The right repeat line and dots move inwards to leave room for it.
    bool bEdge = env.bLastInRow || env.bFinal;
    if (bEdge)
        c.DrawLine(rc.right - fSc, fY1, rc.right - fSc, fY4, nLineW, env.clrLine);
    // 3. Repeat signs.
    if (bar.m_nRepeat > 1) {
        int32_t nHalf = std::max(1, nLineW / 2);
        float fRight = rc.right - (bEdge ? 3 * fSc : fSc);
        c.DrawLine(rc.left + 5 * fSc, fY1, rc.left + 5 * fSc, fY4, nHalf, env.clrLine);
        c.DrawLine(fRight, fY1, fRight, fY4, nHalf, env.clrLine);
        float fDotY = Level(env, 2) - 2 * fSc;
        float r = 3 * fSc;
        float fDotR = rc.right - (bEdge ? 6 * fSc : 4 * fSc);
        for (float fY : {fDotY, fDotY - 10 * x.s}) {
            c.FillDot(rc.left + 8 * fSc, fY, r, env.clrText);
            c.FillDot(fDotR, fY, r, env.clrText);
        }
    }
    // 4. Cursor; 5. bar number.
    DrawCursor(x, lstCursor);
    DrawBarNumber(x);
    // 6-9. Notes outside groups.
    for (size_t i = 0; i < bar.m_lstNote.size(); ++i) {
        DavaNote& n = bar.m_lstNote[i];
        // DrawGroup places these with its own even spacing.
        if (n.bInGroup)
            continue;
        int32_t x0 = rc.left + bar.NoteX(n.nTick - bar.m_nStartTick, x.fHalf, fSc);
        DrawNote(x, i, x0, CDavaBarModel::TickClass(n.nDur), i == 0);
        DrawDurationMarks(x, n);
    }
    // 10. Tuplet groups.
    for (const auto& g : bar.m_mapGroup)
        DrawGroup(x, g.second);
    // Has to follow both note loops: a label's room depends on the centres of its neighbours,
    // which may belong to a group.
    DrawHands(x);
    // 11. Lyrics.
    if (env.bShowLyric)
        DrawLyrics(x);
}

void DrawCursor(CDavaBarModel& bar, const DavaPaintEnv& env, std::vector<DavaCursorSeg>& lstCursor, IDavaCanvas& c)
{
    NoteCtx x = MakeCtx(bar, env, c);
    DrawCursor(x, lstCursor);
}

// Does not look at bShowLyric, which DrawBar checks before its own lyric step, so the caller
// decides.
void DrawLyrics(CDavaBarModel& bar, const DavaPaintEnv& env, IDavaCanvas& c)
{
    NoteCtx x = MakeCtx(bar, env, c);
    DrawLyrics(x);
}

void DrawGuideGrid(const CDavaBarModel& bar, const DavaPaintEnv& env, IDavaCanvas& c)
{
    if (!env.bGuide)
        return;
    const BVColor clr{0.3f, 0.6f, 0.9f, 1.0f};
    float fHalf = env.fNoteSize / 2;
    // The end is included, so the last line stands at the end of the bar: 1920 ticks give 17
    // lines. NoteX places them, so they show the columns the notes use.
    for (int64_t t = 0; t <= bar.BarTicks(); t += 120) {
        float fX = (float)(env.rcBar.left + bar.NoteX(t, fHalf, env.fScale));
        c.DrawLine(fX, (float)env.rcBar.top, fX, (float)env.rcBar.bottom, 1, clr);
    }
    for (const auto& kv : env.mapLevel) {
        float fY = Level(env, kv.first);
        c.DrawLine((float)env.rcBar.left, fY, (float)env.rcBar.right, fY, 1, clr);
    }
    const BVRect& r = env.rcBar;
    c.DrawLine((float)r.left, (float)r.top, (float)r.right, (float)r.top, 2, clr);
    c.DrawLine((float)r.right, (float)r.top, (float)r.right, (float)r.bottom, 2, clr);
    c.DrawLine((float)r.right, (float)r.bottom, (float)r.left, (float)r.bottom, 2, clr);
    c.DrawLine((float)r.left, (float)r.bottom, (float)r.left, (float)r.top, 2, clr);
}

}  // namespace davapaint
