/*
 * Turns the JSON node of a bar into note records and answers questions about timing, hands and
 * geometry from them. Parse reads tempo and metre, fills in hands, builds m_lstNote and then marks
 * the tuplet groups; each pass uses results of an earlier one. BeatSpans sums up the beat a note
 * falls in and ChooseHand turns that summary into a hand; HandOf reuses both for a single node.
 * The time, width and position methods work on the fields Parse fills, so it has to run before
 * them. Parse leaves m_nRepeat as it finds it.
 */
#include "score/page/CViewDavaItemModel.h"

#include "foundation/CDornJson.h"
#include "score/page/CDavaScore.h"

#include <algorithm>
#include <climits>
#include <cmath>

using namespace davascore;

namespace {

constexpr const char* kLeft = "left";
constexpr const char* kRight = "right";

// Only the first child with that name is read; the search stops there. A null bar gives an empty
// list.
std::vector<CJsonNode*> NotesOf(CJsonNode* pBar)
{
    std::vector<CJsonNode*> lst;
    if (pBar == nullptr)
        return lst;
    for (CJsonNode* p : pBar->Children()) {
        if (p->GetName() == kNotes) {
            for (CJsonNode* n : p->Children())
                lst.push_back(n);
            break;
        }
    }
    return lst;
}

// Times of absurd positions or tempos are held far out instead of overflowing.
int64_t Clamp64(double f)
{
    if (!(f == f))
        return 0;
    // The bound lies below half of the 64-bit limit, so the sum of two clamped times, as Parse
    // forms for the end time, still fits.
    return (int64_t)std::min(std::max(f, -4.0e18), 4.0e18);
}

// Tick positions as read, held far inside 64 bits so differences and sums of them never overflow.
int64_t ReadTick(const CJsonNode* p, const char* szName)
{
    constexpr int64_t kFar = 1000000000000000000LL;
    return std::min(std::max(ReadInt64(p, szName), -kFar), kFar);
}

// For positive b the result lies in 0..b-1 even for ticks before zero: -120 against 480 gives 360,
// where % gives -120.
int64_t FloorMod(int64_t a, int64_t b)
{
    int64_t r = a % b;
    return r < 0 ? r + b : r;
}

}  // namespace

int32_t DavaClamp32(double fValue)
{
    // NaN is unequal even to itself. It becomes 0 here because converting it to an integer is
    // undefined.
    if (!(fValue == fValue))
        return 0;
    return (int32_t)std::min(std::max(fValue, -2147483648.0), 2147483647.0);
}

// Rounds down to the class below: 180 falls in 120 and 360 in 240. Triplet values land the same
// way, 160 in 120 and 320 in 240.
int32_t CDavaBarModel::TickClass(int32_t nDur)
{
    if (nDur < 120)
        return 60;
    if (nDur < 240)
        return 120;
    if (nDur < 480)
        return 240;
    return 480;
}

// A group starts only at a duration under 960 that is no multiple of 60. The result is then at
// least i + 1, so callers that jump to it keep moving. i must be a valid index.
size_t CDavaBarModel::GroupEnd(const std::vector<int32_t>& lstDur, const std::vector<int64_t>& lstTick, size_t i,
                               int32_t nBeatTicks)
{
    int32_t d = lstDur[i];
    if (d >= 960 || d % 60 == 0)
        return i;
    size_t n = lstDur.size(), j = i + 1;
    int32_t nClass = TickClass(d);
    if (nClass == 60) {
        // Equal short notes are collected, six at most, and a note that starts on a beat begins a
        // new group.
        while (j < n && j - i < 6 && FloorMod(lstTick[j], nBeatTicks) != 0 && lstDur[j] == d)
            ++j;
    } else if (nClass == 120) {
        // Three notes are taken by count alone, whatever their durations, or fewer at the end of
        // the bar.
        j = std::min(n, i + 3);
    } else {
        // Longer values are added up until the sum is a multiple of 60 or a plain duration
        // follows: 320 then 160 makes 480, a group of two.
        int64_t nSum = d;
        while (j < n && nSum % 60 != 0 && lstDur[j] % 60 != 0)
            nSum += lstDur[j++];
    }
    return j;
}

std::vector<CDavaBarModel::BeatSpan> CDavaBarModel::BeatSpans(const std::vector<int32_t>& lstDur,
                                                              const std::vector<int64_t>& lstTick) const
{
    // A bar may hold thousands of notes on one tick: every beat is measured once, in
    // O(n log n), where a scan per note took seconds.
    const int64_t nBeat = m_nBeatNote == 4 ? 480 : 720;
    const int32_t nCap = m_nBeatNote == 4 ? 480 : 240;
    const size_t n = lstTick.size();
    std::vector<BeatSpan> lstOut(n, BeatSpan{nCap, 0});
    if (n == 0)
        return lstOut;
    // Minimum of the durations over [l, r): a segment tree over the notes.
    std::vector<int32_t> lstTree(2 * n);
    for (size_t k = 0; k < n; ++k)
        lstTree[n + k] = lstDur[k];
    for (size_t k = n - 1; k > 0; --k)
        lstTree[k] = std::min(lstTree[2 * k], lstTree[2 * k + 1]);
    // Minimum over the half-open range; an empty range gives INT32_MAX.
    auto minOf = [&](size_t l, size_t r) {
        int32_t m = INT32_MAX;
        for (l += n, r += n; l < r; l >>= 1, r >>= 1) {
            if (l & 1)
                m = std::min(m, lstTree[l++]);
            if (r & 1)
                m = std::min(m, lstTree[--r]);
        }
        return m;
    };
    // A beat that starts at note b runs until the first later note at or past its end.
    // From the right, lstChain holds the notes after b that start later than every note
    // between b and them (ticks falling towards the back), where that first note is.
    std::vector<BeatSpan> lstBeat(n, BeatSpan{nCap, 0});
    std::vector<bool> lstOnBeat(n, false);
    std::vector<size_t> lstChain;
    for (size_t b = n; b-- > 0;) {
        if (FloorMod(lstTick[b], nBeat) == 0) {
            lstOnBeat[b] = true;
            int64_t nEnd = lstTick[b] + nBeat;
            // The notes at or past the end sit at the front of the chain, and the last of them is
            // nearest to b. With ticks 0, 240, 480, 720 and b = 0, the chain is 3, 2, 1, the end
            // is 480 and e becomes 2. e is greater than b, so the range is not empty and e - 1 is
            // valid.
            auto it = std::partition_point(lstChain.begin(), lstChain.end(),
                                           [&](size_t k) { return lstTick[k] >= nEnd; });
            size_t e = it == lstChain.begin() ? n : *(it - 1);
            lstBeat[b] = BeatSpan{std::min(nCap, minOf(b, e)), lstDur[e - 1]};
        }
        // A later note that starts no later than b can't be the first past an end for earlier
        // notes, since b would be met before it. Each index is pushed once and popped at most
        // once.
        while (!lstChain.empty() && lstTick[lstChain.back()] <= lstTick[b])
            lstChain.pop_back();
        lstChain.push_back(b);
    }
    // A note is in the beat of the last note at or before it that starts on a beat.
    size_t nLast = n;
    // Notes ahead of the first on-beat note keep the default span of the cap and 0. A note after a
    // skipped beat stays with the last beat that had a note on it.
    for (size_t i = 0; i < n; ++i) {
        if (lstOnBeat[i])
            nLast = i;
        if (nLast < n)
            lstOut[i] = lstBeat[nLast];
    }
    return lstOut;
}

// The shortest duration of the beat sets the slot size and the tick's slot picks the hand. With a
// beat note of 4 and a minimum of 120, ticks 0, 120, 240, 360 give right, left, right, left. Beats
// are counted from tick 0, not from the bar's start.
std::string CDavaBarModel::ChooseHand(int64_t nTick, const BeatSpan& beat) const
{
    int32_t m = beat.nMin, nLastDur = beat.nLastDur;
    if (m_nBeatNote != 4) {
        // The first two slots of 240 go right and the third goes left.
        if (m >= 240)
            return FloorMod(nTick, 720) / 240 < 2 ? kRight : kLeft;
        if (m >= 120)
            return (FloorMod(nTick, 720) / 120) % 2 == 0 ? kRight : kLeft;
        return "";
    }
    if (m >= 480)
        return kRight;
    if (m >= 240)
        return FloorMod(nTick, 480) == 0 ? kRight : kLeft;
    if (m >= 120)
        return (FloorMod(nTick, 480) / 120) % 2 == 0 ? kRight : kLeft;
    // With a minimum under 120 the last note of the beat decides whether slots of 60 alternate or
    // no hand is given.
    if (nLastDur >= 60)
        return (FloorMod(nTick, 480) / 60) % 2 == 0 ? kRight : kLeft;
    return "";
}

void CDavaBarModel::Parse(CJsonNode* pBar, CJsonNode* pRoot)
{
    m_pBar = pBar;
    m_lstNote.clear();
    m_mapGroup.clear();
    m_fTempo = BarBpm(pBar, pRoot);
    // A tempo of 0 or less (or none at all) would divide every time by nothing.
    if (!(m_fTempo > 0.0) || !std::isfinite(m_fTempo))
        m_fTempo = kDefaultBpm;
    m_nBeatBar = ReadInt(pBar, kBeatBar);
    m_nBeatNote = ReadInt(pBar, kBeatNote);
    // The presence of the key decides about the default, so a value that is there is kept as read,
    // subject to the limits below.
    if (pBar == nullptr || pBar->ValueMap().count(kBeatBar) == 0)
        m_nBeatBar = 4;
    if (pBar == nullptr || pBar->ValueMap().count(kBeatNote) == 0)
        m_nBeatNote = 4;
    m_nBeatBar = std::min(std::max(m_nBeatBar, 0), kMaxBeatBar);
    m_nBeatTicks = m_nBeatNote == 8 ? 720 : 480;
    m_nStartTick = ReadTick(pBar, kStart);
    double fMsq = MsPerQuarter();
    // At 120 beats per minute a quarter lasts 500 ms, so tick 1920 starts at 2000 ms. The end time
    // covers one repetition only.
    m_nStartTime = Clamp64((double)m_nStartTick * fMsq / kQuarter);
    m_nEndTime = m_nStartTime + Clamp64(BarTicks() * fMsq / kQuarter);

    std::vector<CJsonNode*> lstJson = NotesOf(pBar);
    std::vector<int32_t> lstDur;
    std::vector<int64_t> lstTick;
    // lstJson, lstDur, lstTick and later m_lstNote share one index, which is what the group lists
    // store.
    for (CJsonNode* n : lstJson) {
        lstDur.push_back(ReadInt(n, kTickDur));
        lstTick.push_back(ReadTick(n, kTickPos));
    }
    // Hand pass: groups alternate right and left over the notes that lack a hand.
    std::vector<BeatSpan> lstBeat = BeatSpans(lstDur, lstTick);
    for (size_t i = 0; i < lstJson.size();) {
        size_t e = GroupEnd(lstDur, lstTick, i, m_nBeatTicks);
        if (e > i) {
            bool bRight = true;
            for (size_t k = i; k < e; ++k) {
                // A note that already has a hand is skipped without switching sides: if the middle
                // one of three has "left", the others get right and left.
                if (lstJson[k]->FindItem(kHandPos) != nullptr)
                    continue;
                lstJson[k]->SetItem(kHandPos, bRight ? kRight : kLeft);
                bRight = !bRight;
            }
            i = e;
            continue;
        }
        if (lstJson[i]->FindItem(kHandPos) == nullptr) {
            std::string strHand = ChooseHand(lstTick[i], lstBeat[i]);
            if (!strHand.empty())
                lstJson[i]->SetItem(kHandPos, strHand.c_str());
        }
        ++i;
    }
    // Record pass.
    for (size_t i = 0; i < lstJson.size(); ++i) {
        DavaNote note;
        note.strKey = lstJson[i]->GetString(kTextKey);
        note.strMsg = lstJson[i]->GetString(kTextMsg);
        note.nTick = lstTick[i];
        note.nDur = lstDur[i];
        note.nStartMs = DavaClamp32(lstTick[i] * fMsq / kQuarter);
        note.nDurMs = DavaClamp32(lstDur[i] * fMsq / kQuarter);
        // Read after the hand pass, so chosen hands count. A note left without a hand has bLeft
        // false.
        note.bLeft = lstJson[i]->GetString(kHandPos) == kLeft;
        m_lstNote.push_back(note);
    }
    // Group pass.
    int32_t nCounter = 0;
    for (size_t i = 0; i < m_lstNote.size();) {
        size_t e = GroupEnd(lstDur, lstTick, i, m_nBeatTicks);
        if (e > i) {
            auto& lst = m_mapGroup[nCounter];
            for (size_t k = i; k < e; ++k) {
                m_lstNote[k].bInGroup = true;
                lst.push_back(k);
            }
            i = e;
        } else {
            ++i;
        }
        // Counts lone notes as well as groups, so keys may have gaps: a quarter followed by a
        // triplet puts the triplet under key 1.
        ++nCounter;
    }
}

int64_t CDavaBarModel::RepeatEnd() const
{
    return Clamp64((double)m_nStartTime + (double)m_nRepeat * (double)BarLength());
}

int64_t CDavaBarModel::LocalTime(int64_t nTime, int32_t* pRepeat) const
{
    int64_t nLen = BarLength();
    // Start 2000, length 2000, three repeats: time 5500 is in repetition 1 and folds to 3500.
    // Outside the run, or with a single repetition, the time passes through unchanged.
    if (m_nRepeat > 1 && nLen > 0 && m_nStartTime <= nTime && nTime <= RepeatEnd()) {
        if (pRepeat != nullptr)
            *pRepeat = (int32_t)((nTime - m_nStartTime) / nLen);
        return m_nStartTime + (nTime - m_nStartTime) % nLen;
    }
    if (pRepeat != nullptr)
        *pRepeat = 0;
    return nTime;
}

bool CDavaBarModel::IsRestPrefix(int32_t n, int32_t* pBeat) const
{
    int32_t nBeat = m_nBeatNote == 8 ? 240 : 480;
    if (pBeat != nullptr)
        *pBeat = nBeat;
    // The beat has already been written by now, even when the answer is false. n = 0 gives true.
    if (n < 0 || (size_t)n > m_lstNote.size())
        return false;
    for (int32_t i = 0; i < n; ++i) {
        if (m_lstNote[i].strKey.compare(0, 1, "0") != 0 || m_lstNote[i].nDur != nBeat)
            return false;
    }
    return true;
}

// Ticks and hands are left out, so bars at different places in the score can match.
bool CDavaBarModel::SameNotes(const CDavaBarModel& other) const
{
    if (m_lstNote.size() != other.m_lstNote.size())
        return false;
    for (size_t i = 0; i < m_lstNote.size(); ++i) {
        if (m_lstNote[i].strKey != other.m_lstNote[i].strKey || m_lstNote[i].nDur != other.m_lstNote[i].nDur)
            return false;
    }
    return true;
}

int32_t CDavaBarModel::Width(int32_t nBeatBar, int32_t nBeatNote, float fHalf)
{
    int32_t n = nBeatNote == 8 ? nBeatBar / 3 : nBeatBar;
    int32_t m = nBeatNote == 4 ? nBeatBar : n;
    float f = nBeatNote == 4 ? 8.0f : 12.0f;
    // Four beats of 4 at half size 6 give 4 * 6 * 8 = 192 plus 5 * 6 = 30, so 222. Six of 8 count
    // as two beats: 144 + 18 = 162.
    return DavaClamp32(std::floor(m * fHalf * f + std::floor((n + 1) * fHalf)));
}

int32_t CDavaBarModel::NoteX(int64_t nOffset, float fHalf, float fScale) const
{
    double fGrid = std::floor(nOffset * fHalf / 60.0);
    // Half a note size is added before each beat: at half size 6, offset 0 lands on 6 and offset
    // 480 on 48 + 12 = 60. The offset of the bar's end gives the same sum as Width.
    double fBeats = std::floor((std::floor((double)nOffset / m_nBeatTicks) + 1) * fHalf);
    return DavaClamp32(fScale * (fGrid + fBeats));
}

// Unlike Parse it writes nothing to the node, and looks neither at groups nor at a hand already
// there. m_nBeatNote must already be set.
std::string CDavaBarModel::HandOf(CJsonNode* pBar, CJsonNode* pNote) const
{
    std::vector<CJsonNode*> lst = NotesOf(pBar);
    size_t i = std::find(lst.begin(), lst.end(), pNote) - lst.begin();
    if (i == lst.size())
        lst = {pNote}, i = 0;  // not in the bar: judged alone
    std::vector<int32_t> lstDur;
    std::vector<int64_t> lstTick;
    for (CJsonNode* n : lst) {
        lstDur.push_back(ReadInt(n, kTickDur));
        lstTick.push_back(ReadTick(n, kTickPos));
    }
    return ChooseHand(lstTick[i], BeatSpans(lstDur, lstTick)[i]);
}
