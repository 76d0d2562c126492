/*
 * Turns clicks, slider moves and releases on the score page's controls into calls on the page, its
 * image and its mixer, and shows their state back on the buttons. Creation looks the controls up
 * by name and keeps the pointers, SetJsonData refits them to each newly opened score, and onTick
 * keeps the play and loop buttons in step with the clock. Two boxes laid over the page's hand and
 * image views are shown in turn with a bottom pane, which serves during playback. The page holds
 * the tempo, speed, flags and loop range, so nearly every handler begins by fetching it and copes
 * with its absence.
 */
#include "score/page/CViewDavaPane.h"

#include <algorithm>
#include <cmath>

#include "foundation/BVUtilTime.h"
#include "foundation/CBaseClock.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/core/CViewMssg.h"
#include "gui/core/CViewStyle.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/CViewBttn.h"
#include "gui/widgets/input/CViewCheck.h"
#include "gui/widgets/input/CViewSlid.h"
#include "score/sound/CViewDavaAudio.h"
#include "score/page/CViewDavaImage.h"
#include "score/page/CViewDavaItem.h"
#include "score/page/CViewDavaMain.h"

namespace {

// A null pattern matches nothing, but an empty one is found in every string, so callers that pass
// a name read from a score test it for empty first.
bool Contains(const std::string& s, const char* p)
{
    return p && s.find(p) != std::string::npos;
}

// Scans direct children only and returns the first with the name. A null node gives null, so a
// lookup on a missing score needs no check before it.
CJsonNode* Member(CJsonNode* p, const char* szName)
{
    if (!p)
        return nullptr;
    for (CJsonNode* c : p->Children())
        if (c->GetName() == szName)
            return c;
    return nullptr;
}

// A hidden view is never hit, even when the point lies within its bounds.
bool Inside(CViewBase* pView, int32_t x, int32_t y)
{
    return pView && pView->IsVisible() && pView->ContainsPoint(x, y);
}

}  // namespace

void CViewDavaPane::Register()
{
    // The lambda captures nothing, which is what lets it convert to the plain function pointer the
    // page's ChildCreator expects.
    CViewDavaMain::RegisterChild(CViewDavaMain::kPaneName,
                                 [](CViewInst* pInst) -> CViewBase* { return new CViewDavaPane(pInst); });
}

CViewDavaPane::CViewDavaPane(CViewInst* pInst) : CViewDavaBase(pInst) {}

CViewDavaPane::~CViewDavaPane() = default;

int32_t CViewDavaPane::DefaultTick()
{
    return GetTickMs();
}

// Null when the score page pointer is unset or points to another kind of page; callers must test
// the result.
CViewDavaMain* CViewDavaPane::Page()
{
    return dynamic_cast<CViewDavaMain*>(m_pScorePage);
}

// Casts past the IDavaMixer interface because track selection and the volumes used here are
// members of the concrete class. Null when the page has no mixer or a different one.
CViewDavaAudio* CViewDavaPane::Mixer()
{
    CViewDavaMain* p = Page();
    return p ? dynamic_cast<CViewDavaAudio*>(p->Mixer()) : nullptr;
}

CViewBase* CViewDavaPane::Find(const char* szName)
{
    return FindView(szName);
}

CViewSlid* CViewDavaPane::Slider(CViewBase* pView)
{
    return dynamic_cast<CViewSlid*>(pView);
}

// Rounds to the nearest whole number, so 89.6 reads as 90. A missing slider reads as 0.
int32_t CViewDavaPane::SliderValue(CViewSlid* pSlider)
{
    return pSlider ? (int32_t)std::lround(pSlider->GetPos()) : 0;
}

// The end labels are taken from the slider's current minimum and maximum, so a caller that changes
// the range must do so before calling this.
void CViewDavaPane::SetSlider(CViewSlid* pSlider, int32_t nValue, const std::string& strValue)
{
    if (!pSlider)
        return;
    pSlider->SetPos((float)nValue);
    pSlider->m_strLeft = std::to_string((int32_t)pSlider->GetMin());
    pSlider->m_strRight = std::to_string((int32_t)pSlider->GetMax());
    pSlider->m_strCenter = strValue;
    pSlider->Invalidate(1, nullptr);
}

int64_t CViewDavaPane::ClockTime()
{
    return m_pScoreClock ? m_pScoreClock->GetTime() : 0;
}

bool CViewDavaPane::ClockRunning()
{
    return m_pScoreClock && m_pScoreClock->IsRunning();
}

void CViewDavaPane::SetSelected(CViewBase* pView, bool bOn)
{
    if (pView)
        pView->SetSelected(bOn ? 1 : 0);
}

void CViewDavaPane::Show(CViewBase* pView, bool bOn)
{
    if (pView)
        pView->SetVisible(bOn ? 1 : 0);
}

// Keeps the two modes exclusive: the hand and image boxes with the full controls, or the bottom
// pane alone.
void CViewDavaPane::ShowContainers(bool bShow)
{
    Show(m_pHandBox, bShow);
    Show(m_pImageBox, bShow);
    Show(m_pBtmPane, !bShow);
}

int32_t CViewDavaPane::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    // The two containers are plain score views; the base creation builds the other children.
    std::vector<CJsonNode*> lstBoxes;
    // The matches are gathered first and detached in a second loop, because detaching during this
    // walk would change the child list being iterated.
    if (pNode)
        for (CJsonNode* c : pNode->Children())
            if (c->GetName() == "viewDavaVideo" || c->GetName() == "viewDavaImage")
                lstBoxes.push_back(c);
    // Taken out of the node so that the base creation does not build these two as well.
    for (CJsonNode* c : lstBoxes)
        pNode->Detach(c);
    CViewDavaBase::CreateFromJson(pParent, pNode);
    std::vector<CViewBase*> lstMade;
    for (CJsonNode* c : lstBoxes) {
        // The node gets its children back, now placed after the others, so the pane's description
        // stays complete.
        pNode->AppendChild(c);
        auto* pBox = new CViewDavaBase(m_pInst);
        // Page and clock are handed over before the box is created, so they are already set while
        // it builds its own children.
        pBox->m_pScorePage = m_pScorePage;
        pBox->m_pScoreClock = m_pScoreClock;
        pBox->CreateFromJson(this, c);
        lstMade.push_back(pBox);
        (c->GetName() == "viewDavaVideo" ? m_pHandBox : m_pImageBox) = pBox;
    }
    // They come first among the children: drawn below the pane's own views.
    m_lstChild.insert(m_lstChild.begin(), lstMade.begin(), lstMade.end());

    // Either box may be missing from the node, hence the null test.
    for (CViewDavaBase* pBox : {m_pHandBox, m_pImageBox})
        if (pBox)
            pBox->m_bBlockInput = 0;
    // The buttons keep the order of the hand box's children; SetJsonData relies on that order to
    // pair them with the score's entries.
    m_lstScoreButtons.clear();
    if (m_pHandBox)
        for (CViewBase* c : m_pHandBox->Children())
            if (Contains(c->m_strName, "viewBttnDava"))
                m_lstScoreButtons.push_back({c, nullptr});

    // These lookups come after the boxes joined the child list. A control the layout lacks is
    // tolerated, since the helpers and handlers test for null.
    m_pBtmPane = Find("viewBaseBtmPane");
    m_pBtmPlay = Find("viewBttnBtmPlay");
    m_pPlay = Find("viewBttnPlay");
    m_pTrackPanel = Find("viewBaseTrackBG");
    m_pBasePane = Find("viewBasePane");
    m_pBaseAudio = Find("viewBaseAudio");
    m_pSpeedPanel = Find("viewBaseSpeedBG");
    m_pFavor = Find("viewBttnFavor");
    m_pBpm = Find("viewBttnBPM");
    m_pABLoop = Find("viewBttnABLoop");
    m_pTextLoopAB = Find("viewTextLoopAB");
    m_pSliderMusic = Find("viewSliderMusic");
    m_pSliderVoice = Find("viewSliderVoice");
    m_pSliderGuvol = Find("viewSliderGuvol");
    m_pSliderBeat = Find("viewSliderBeat");
    m_pSliderSpeed = Find("viewSliderSpeed");
    m_pLyric = Find("viewBttnLyric");

    Show(m_pTrackPanel, false);
    Show(m_pSpeedPanel, false);
    Show(m_pTextLoopAB, false);
    Show(m_pBtmPane, false);
    if (m_pBaseAudio && m_pBaseAudio->GetChildCount() > 0)
        SetSelected(m_pBaseAudio->GetChild(0), true);
    // The default for a pane without a page; with one, the page's lyric flag overrides it just
    // below.
    SetSelected(m_pLyric, true);
    if (CViewDavaMain* p = Page()) {
        SetSelected(m_pLyric, p->m_aFlag[kFlagShowLyric] != 0);
        SetSelected(Find("viewBttnHand"), p->m_aFlag[kFlagShowHands] != 0);
        SetSelected(Find("viewBttnRepeat"), p->m_aFlag[kFlagRepeat] != 0);
        SetSelected(Find("viewBttnBeat"), p->m_aFlag[kFlagBeat] != 0);
        SetSelected(Find("viewBttnLoop"), p->m_aFlag[kFlagLoop] != 0);
    }
    if (m_pInst && m_pInst->m_nInputMode == 1)
        Show(Find("viewBttnRotate"), false);
    return BV_OK;
}

// Called with the root of a newly opened score. It drops what was kept from the old score before
// taking anything from the new one.
int32_t CViewDavaPane::SetJsonData(CJsonNode* pNode)
{
    CViewDavaBase::SetJsonData(pNode);
    CViewDavaMain* p = Page();
    ShowContainers(true);
    for (ScoreButton& b : m_lstScoreButtons) {
        Show(b.pView, false);
        SetSelected(b.pView, false);
        // The entry is a node of the previous score, which the page keeps alive only until its
        // children get new data, so no pointer to it may remain.
        b.pEntry = nullptr;
    }
    // Entries are paired with buttons by position. With 3 entries and 5 buttons, the last two stay
    // hidden without an entry; entries beyond the last button are ignored.
    if (CJsonNode* pDava = Member(pNode, "dava")) {
        size_t i = 0;
        for (CJsonNode* e : pDava->Children()) {
            if (i >= m_lstScoreButtons.size())
                break;
            ScoreButton& b = m_lstScoreButtons[i++];
            b.pEntry = e;
            Show(b.pView, true);
            std::string strFile = e->GetString("file");
            // The button whose file name occurs in the open score's path is shown as the current
            // one.
            SetSelected(b.pView, p && !strFile.empty() && Contains(p->m_strScorePath, strFile.c_str()));
        }
    }
    for (const char* n : {"viewCheckMusic", "viewCheckVoice", "viewCheckGuvol"})
        if (auto* c = dynamic_cast<CViewCheck*>(Find(n)))
            c->m_bOn = 0;
    if (p) {
        float T = p->m_fTempo, S = p->m_fSpeed;
        if (CViewSlid* s = Slider(m_pSliderSpeed)) {
            // The slider works in whole beats per minute, not in speed factors: a tempo of 90 at
            // speed 1.5 gives the value 135. Fractions are cut off. The range is set before
            // SetSlider because the labels are read from it.
            int32_t nMin = (int32_t)(kSpeedLow * T), nMax = (int32_t)(kSpeedHigh * T), nValue = (int32_t)(T * S);
            s->SetMin((float)nMin);
            s->SetMax((float)nMax);
            SetSlider(s, nValue, "bpm " + std::to_string(nValue));
        }
    }
    SetSelected(m_pBpm, false);
    if (auto* b = dynamic_cast<CViewBttn*>(m_pBtmPlay))
        b->SetState(0);
    return BV_OK;
}

// Runs the count-in and otherwise refreshes the button states by polling, so they stay right
// whoever started or stopped playback.
int32_t CViewDavaPane::onTick(int32_t nA, int64_t nB)
{
    CViewDavaBase::onTick(nA, nB);
    CViewDavaMain* p = Page();
    if (!p)
        return BV_ERR_NOTHANDLED;
    if (m_bCountIn && p->m_lstBarStart.size() > 2) {
        // Playback starts on the first tick more than one bar length after the count-in began:
        // with a bar of 2000 ms, a tick at 2000 still waits and one at 2001 starts.
        if (TickDiff(Now(), m_nCountInStart) > p->m_nBarLength) {
            // Cleared before PlayAll so that a later tick cannot start playback a second time.
            m_bCountIn = 0;
            p->PlayAll();
        }
        return BV_ERR_NOTHANDLED;
    }
    if (auto* b = dynamic_cast<CViewBttn*>(m_pPlay))
        b->SetState(ClockRunning() ? 0 : 1);
    CViewDavaImage* pImage = p->Image();
    bool bPicking = pImage && pImage->m_bSelectAB;
    // A loop bound of -1 means unset. While the user is picking the range, the selection made by
    // the button's own handler is left alone.
    if (!bPicking)
        SetSelected(m_pABLoop, p->m_nLoopStart != -1 || p->m_nLoopEnd != -1);
    Show(m_pTextLoopAB, bPicking);
    return BV_ERR_NOTHANDLED;
}

int32_t CViewDavaPane::RegisterIcons()
{
    // The pane's buttons use icons of the shared library: nothing of its own to add.
    m_bIconsRegistered = 1;
    return BV_OK;
}

int32_t CViewDavaPane::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible())
        return BV_OK;
    // Icons are registered on the first visible draw and the flag stops it from happening again.
    if (!m_bIconsRegistered)
        RegisterIcons();
    CViewDavaBase::Draw(nA, nB, nLayer);
    // Falls back to the instance's drawing object when the view has none of its own.
    CViewDraw* pDraw = m_pDraw ? m_pDraw : (m_pInst ? m_pInst->m_pDraw : nullptr);
    CViewDavaMain* p = Page();
    if (!pDraw || !p)
        return BV_OK;
    // Without an instance or with a scale that is not positive, sizes are drawn unscaled.
    float s = m_pInst && m_pInst->m_fScale > 0 ? m_pInst->m_fScale : 1.0f;
    BVColor clr{1.0f, 0.4f, 0.0f, 1.0f};
    if (m_pStyle)
        clr = m_pStyle->m_clrEntry[CViewStyle::kBttnHighlight];
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    // Drawn after the children, so the countdown disc lies over them. The beat length is tested
    // because it is the divisor below.
    if (m_bCountIn && p->m_nBeatLength > 0) {
        float cx = (rc.left + rc.right) / 2.0f, cy = (rc.top + rc.bottom) / 2.0f;
        pDraw->FillCircle(cx, cy, 128 * s, &clr);
        // Counts the beats left, rounded up to the one in progress. With a bar of 2000 ms and a
        // beat of 500, 100 ms in gives 1900 / 500 = 3, plus 1 is 4; at 1600 ms it gives 0 plus 1,
        // the last beat.
        int32_t nLeft = (p->m_nBarLength + m_nCountInStart - Now()) / p->m_nBeatLength + 1;
        BVRect rcText{(int32_t)(cx - 64 * s), (int32_t)(cy - 64 * s), (int32_t)(cx + 64 * s), (int32_t)(cy + 64 * s)};
        BVColor white{1, 1, 1, 1};
        pDraw->DrawText(std::to_string(nLeft).c_str(), 32, &rcText, &white, 34);
    }
    // Frames the image area while a loop range is being picked, inset by 2 points on each side,
    // which is 4 pixels at scale 2.
    if (p->Image() && p->Image()->m_bSelectAB && m_pImageBox) {
        BVRect rcBox;
        m_pImageBox->GetScreenRect(&rcBox, nullptr);
        int32_t d = (int32_t)(2 * s);
        BVRect rcIn{rcBox.left + d, rcBox.top + d, rcBox.right - d, rcBox.bottom - d};
        pDraw->DrawBorder(&rcIn, 4, &clr, 0.0f);
    }
    return BV_OK;
}

// Runs the base layout twice: the second pass applies the box bounds and button positions set in
// between. The boxes copy the page's hand and image bounds as they stand now, so the page must
// have placed those two views first.
int32_t CViewDavaPane::Layout()
{
    CViewDavaBase::Layout();
    CViewDavaMain* p = Page();
    if (p && m_pHandBox && m_pImageBox) {
        // The boxes lie over the page's hand view and image view; their own nodes
        // must not move them again in the layout below.
        auto cover = [](CViewBase* pBox, CViewBase* pUnder) {
            pBox->m_rcView = pUnder->m_rcView;
            pBox->m_fWidth = pBox->m_fHeight = 0.0f;
        };
        if (p->m_pVideo)
            cover(m_pHandBox, p->m_pVideo);
        if (p->Image())
            cover(m_pImageBox, p->Image());
    }
    // Placed through their layout values (points; negative ones count from the right
    // or bottom edge), which the layout below resolves.
    const float fScale = m_pInst && m_pInst->m_fScale > 0.0f ? m_pInst->m_fScale : 1.0f;
    // The main view keeps no header view: the header height is 0.
    const float fHeader = 0.0f;
    if (CViewBase* pShow = Find("viewBttnShow")) {
        if (m_pMainView && m_pMainView->IsPortrait()) {
            pShow->m_fLeft = -40.0f;
            pShow->m_fTop = fHeader;
        } else if (p && p->m_aFlag[kFlagShowPanel] == 1 && m_pHandBox) {
            // Puts the button 32 points inside the hand box's right edge, converting pixels to
            // points: a box 400 pixels wide at scale 2 gives (400 - 64) / 2 = 168. This reads the
            // box bounds copied above.
            pShow->m_fLeft = (m_pHandBox->GetWidth() - 32 * fScale) / fScale;
            pShow->m_fTop = m_pHandBox->m_rcView.top / fScale;
        } else {
            // With the panel hidden there is no box edge to hang on, so the button goes to the
            // bottom left corner.
            pShow->m_fLeft = 0.0f;
            pShow->m_fTop = -32.0f;
        }
    }
    if (CViewBase* pBack = Find("viewBttnBack"))
        pBack->m_fTop = fHeader;
    // Again: the boxes' children fill their new bounds, the buttons take their places.
    return CViewDavaBase::Layout();
}

// Looks at the pointer event before the children do, for the two cases that must not depend on
// which view lies under the pointer.
int32_t CViewDavaPane::DispatchInput(int32_t nKey, int32_t nValue)
{
    const BVInputEvent* pEv = m_pMssg && IsVisible() ? m_pMssg->GetEvent(0, 0) : nullptr;
    // A slider drag follows the pointer out of its panel and ends on the slider,
    // before a release outside a panel closes it.
    if (pEv && (pEv->nType == BV_MOUSE_MOVE || pEv->nType == BV_MOUSE_LUP))
        for (CViewBase* v : {m_pSliderSpeed, m_pSliderMusic, m_pSliderVoice, m_pSliderGuvol, m_pSliderBeat})
            if (CViewSlid* s = Slider(v); s && s->IsDragging() && s->IsVisible())
                return s->DispatchInput(nKey, nValue);
    if (pEv && pEv->nType == BV_MOUSE_LUP) {
        int32_t x = pEv->nX, y = pEv->nY;
        // The release that closes a panel is used up here. Passed on, it could reach the button
        // that opened the panel, whose toggle would find it hidden and open it again.
        if (m_pTrackPanel && m_pTrackPanel->IsVisible() && !Inside(m_pTrackPanel, x, y)) {
            Show(m_pTrackPanel, false);
            return BV_OK;
        }
        if (m_pSpeedPanel && m_pSpeedPanel->IsVisible() && !Inside(m_pSpeedPanel, x, y)) {
            Show(m_pSpeedPanel, false);
            // The audio bar gave way to the speed panel when that opened, so it returns with the
            // closing.
            Show(m_pBaseAudio, true);
            return BV_OK;
        }
    }
    return CViewDavaBase::DispatchInput(nKey, nValue);
}

// A press is never claimed; the pane acts on the release.
int32_t CViewDavaPane::onMouseDown(int32_t, int32_t, int32_t, bool)
{
    return BV_ERR_NOTHANDLED;
}

// While the track panel is open, moves over the pane count as handled.
int32_t CViewDavaPane::onMouseMove(int32_t, int32_t, int32_t, bool bHit)
{
    return IsVisible() && bHit && m_pTrackPanel && m_pTrackPanel->IsVisible() ? BV_OK : BV_ERR_NOTHANDLED;
}

int32_t CViewDavaPane::onMouseUp(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    // A release that moved away from its press is a drag, not a tap, and is left to others.
    if (!IsVisible() || !bHit || (m_pMssg && m_pMssg->MovedFromPress(nX, nY)))
        return BV_ERR_NOTHANDLED;
    if (m_pTrackPanel && m_pTrackPanel->IsVisible()) {
        if (!Inside(m_pTrackPanel, nX, nY)) {
            Show(m_pTrackPanel, false);
            Show(m_pBasePane, true);
        }
        return BV_OK;
    }
    if (m_pSpeedPanel && m_pSpeedPanel->IsVisible()) {
        if (!Inside(m_pSpeedPanel, nX, nY)) {
            Show(m_pSpeedPanel, false);
            Show(m_pBaseAudio, true);
        }
        return BV_OK;
    }
    // Taps on the image area are left unhandled here, so they do not switch modes.
    if (Inside(m_pImageBox, nX, nY))
        return BV_ERR_NOTHANDLED;
    CViewDavaMain* p = Page();
    // During playback a tap swaps between boxes and bottom pane. Bringing the boxes up also
    // pauses; putting them away lets playback run on. With the clock stopped, a tap can only bring
    // the boxes up.
    if (ClockRunning()) {
        bool bWasShown = m_pImageBox && m_pImageBox->IsVisible();
        Show(m_pHandBox, !bWasShown);
        Show(m_pImageBox, !bWasShown);
        Show(m_pBtmPane, bWasShown);
        if (!bWasShown && p) {
            p->PauseAll(0, 0, nullptr);
            // Seeks to the time already reached, after the pause, so the page's parts are set to
            // the same position.
            p->SeekAll(ClockTime(), 0);
        }
    } else {
        ShowContainers(true);
    }
    return BV_OK;
}

// Makes the audio bar's buttons exclusive: all are cleared, then the sender is selected. Without
// the bar nothing changes.
void CViewDavaPane::SelectTrackKind(CViewBase* pSender)
{
    if (!m_pBaseAudio)
        return;
    for (CViewBase* c : m_pBaseAudio->Children())
        SetSelected(c, false);
    SetSelected(pSender, true);
}

void CViewDavaPane::SpeedChanged(int32_t nValue)
{
    CViewDavaMain* p = Page();
    // Written as a negation so that a NaN tempo is refused along with zero and negative ones,
    // before the division.
    if (!p || !(p->m_fTempo > 0))
        return;
    // The value is in beats per minute: 135 at a tempo of 90 gives speed 1.5. A value equal to the
    // tempo divides to exactly 1, which deselects the button below.
    p->m_fSpeed = nValue / p->m_fTempo;
    SetSelected(m_pBpm, p->m_fSpeed != 1.0f);
    SetSlider(Slider(m_pSliderSpeed), nValue, "bpm " + std::to_string(nValue));
}

// Width and height are swapped on every call, whatever the angle, so calls must alternate between
// turning and going back to 0. The back and rotate buttons keep to this: a view of 800 by 1280
// becomes 1280 by 800 and then returns.
void CViewDavaPane::Rotate(int32_t nDegrees)
{
    if (!m_pInst || !m_pMainView)
        return;
    m_pInst->m_nRotate = nDegrees;
    BVRect& rc = m_pMainView->m_rcView;
    int32_t w = rc.right - rc.left, h = rc.bottom - rc.top;
    m_pMainView->SetRect(rc.left, rc.top, h, w);
    m_pMainView->Layout();
}

void CViewDavaPane::SetFavourite(bool bSelected)
{
    SetSelected(m_pFavor, bSelected);
    // Selected means "not yet a favourite": the caption says what the button does or did.
    if (m_pFavor != nullptr) {
        m_pFavor->m_strText = bSelected ? "bvtxt_DavaFavor" : "bvtxt_DavaFavored";
        m_pFavor->Invalidate(1, nullptr);
    }
}

// onTick does not refresh the bottom play button, so its stopped state has to be set here.
void CViewDavaPane::ShowPlayControls()
{
    ShowContainers(true);
    if (auto* b = dynamic_cast<CViewBttn*>(m_pBtmPlay))
        b->SetState(1);
}

// Pauses and hides the page, then picks where to go: the category page's home button first, then
// the lesson page, otherwise the list. A return flag is cleared when used, so it serves for one
// departure only.
int32_t CViewDavaPane::Leave()
{
    CViewDavaMain* p = Page();
    if (p) {
        p->PauseAll(0, 0, nullptr);
        p->SetVisible(0);
        if (p->m_aFlag[kFlagReturnCate]) {
            p->m_aFlag[kFlagReturnCate] = 0;
            if (CViewBase* pCate = FindPage(kCatePage))
                if (CViewBase* pHome = pCate->FindView("viewBttnHome"))
                    pHome->Click(0);
            return BV_OK;
        }
        if (p->m_aFlag[kFlagReturnLesson]) {
            p->m_aFlag[kFlagReturnLesson] = 0;
            if (IDavaMainHost* pHost = MainHost())
                if (CViewBase* pCatePage = pHost->GetCatePage())
                    pCatePage->SetVisible(1);
            if (CViewBase* pLesson = FindPage(kLessonPage))
                pLesson->SetVisible(1);
            return BV_OK;
        }
    }
    if (CViewBase* pList = FindPage(kListPage))
        pList->SetVisible(1);
    return BV_OK;
}

// Dispatches on the sender's name, or on szName when there is no sender. Names not known here, and
// all commands when there is no page, go to the base class.
int32_t CViewDavaPane::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    CViewDavaMain* p = Page();
    std::string strName = pSender ? pSender->m_strName : std::string(szName ? szName : "");
    auto is = [&](const char* n) { return strName == n; };
    if (!p)
        return CViewDavaBase::onCommand(pSender, szName, nCode, pPtr, pData);
    size_t nBars = p->m_lstBarStart.size();
    CViewDavaImage* pImage = p->Image();

    if (Contains(strName, "viewBttnDava")) {
        for (ScoreButton& b : m_lstScoreButtons) {
            if (b.pView != pSender || !b.pEntry)
                continue;
            std::string strFile = b.pEntry->GetString("file");
            // The score that is already open is not requested again.
            if (!strFile.empty() && !Contains(p->m_strScorePath, strFile.c_str())) {
                // The entry names a file beside the open score: with "dava/rock/a.json" open,
                // "b.json" becomes "dava/rock/b.json". A path without a slash leaves just the file
                // name.
                size_t n = p->m_strScorePath.find_last_of('/');
                // Only a request: the page opens it at its next tick, so the entries walked by
                // this loop are not replaced under it.
                p->RequestScore((n == std::string::npos ? std::string() : p->m_strScorePath.substr(0, n + 1)) +
                                strFile);
            }
        }
    } else if (is("viewBttnBack")) {
        // In the rotated view the first Back only turns the view upright; the next one leaves.
        if (m_pInst && m_pInst->m_nRotate != 0) {
            Rotate(0);
            Show(Find("viewBttnRotate"), true);
        } else {
            Leave();
        }
    } else if (is("viewBttnRotate")) {
        Show(pSender, false);
        Rotate(270);
    } else if (is("viewBttnShow")) {
        p->m_aFlag[kFlagShowPanel] ^= 1;
        // The hand box stays hidden during playback even when the panel flag is switched on.
        Show(m_pHandBox, p->m_aFlag[kFlagShowPanel] == 1 && !ClockRunning());
        p->Layout();
    } else if (is("viewBttnHand") || is("viewBttnLyric") || is("viewBttnRepeat") || is("viewBttnBeat") ||
               is("viewBttnLoop")) {
        int32_t nFlag = is("viewBttnHand")     ? kFlagShowHands
                        : is("viewBttnLyric")  ? kFlagShowLyric
                        : is("viewBttnRepeat") ? kFlagRepeat
                        : is("viewBttnBeat")   ? kFlagBeat
                                               : kFlagLoop;
        p->m_aFlag[(size_t)nFlag] ^= 1;
        // The repeat flag affects how the bars are built, so they are made anew before the redraw.
        if (nFlag == kFlagRepeat && pImage)
            pImage->BuildBars();
        // The beat and loop flags ask for no redraw.
        if (nFlag != kFlagBeat && nFlag != kFlagLoop)
            p->Invalidate(1, nullptr);
        SetSelected(pSender, p->m_aFlag[(size_t)nFlag] != 0);
    } else if (is("viewBttnZoomIn") || is("viewBttnZoomOut")) {
        // The two factors are not inverses: zooming in and then out takes 1.0 to 1.125 and then to
        // 0.9.
        p->SetZoom(p->m_fZoom * (is("viewBttnZoomIn") ? 1.125f : 0.8f));
        p->Invalidate(1, nullptr);
    } else if (is("viewBttnFavor")) {
        std::string strKey = p->m_strScorePath;
        size_t n = strKey.find("dava/");
        // Favourites are keyed by the path after "dava/", whose length is the 5 skipped:
        // "x/dava/rock/a.json" is stored as "rock/a.json". A path without it is used whole.
        if (n != std::string::npos)
            strKey = strKey.substr(n + 5);
        bool bSelected = pSender && pSender->m_bSelected;
        // A selected button means not yet a favourite, so 2 records a score being added and 1 one
        // being taken out. The flag set next marks the map as changed.
        p->m_mapFavourite[strKey] = bSelected ? 2 : 1;
        p->m_aFlag[kFlagFavourites] = 1;
        if (pSender == m_pFavor)
            SetFavourite(!bSelected);
        else
            SetSelected(pSender, !bSelected);
    } else if (is("viewBttnABLoop")) {
        if (nBars >= 2 && pImage) {
            // With both bounds below 1 the button switches picking on or off, and only while the
            // clock is stopped. Otherwise it drops the loop and ends picking.
            if (p->m_nLoopStart < 1 && p->m_nLoopEnd < 1) {
                if (!ClockRunning()) {
                    pImage->m_bSelectAB = !pImage->m_bSelectAB;
                    SetSelected(pSender, pImage->m_bSelectAB);
                    p->m_nLoopStart = p->m_nLoopEnd = -1;
                }
            } else {
                SetSelected(pSender, false);
                pImage->m_bSelectAB = false;
                p->m_nLoopStart = p->m_nLoopEnd = -1;
            }
            pImage->Invalidate(1, nullptr);
        }
    } else if (is("viewBttnBPM")) {
        // The speed panel and the audio bar take turns in being shown.
        bool bWas = m_pSpeedPanel && m_pSpeedPanel->IsVisible();
        Show(m_pSpeedPanel, !bWas);
        Show(m_pBaseAudio, bWas);
    } else if (is("viewBttnPrev") || is("viewBttnNext")) {
        if (nBars >= 2 && pImage) {
            const auto& bars = pImage->Bars();
            int64_t t = ClockTime();
            bool bPrev = is("viewBttnPrev");
            // Going back needs a time past the second bar's start, going on a time before the last
            // bar's start; outside these the button does nothing.
            if (bPrev ? t > p->m_lstBarStart[1] : t < p->m_lstBarStart.back()) {
                // From the last (or second-last) bar down: the first that starts at or before the time.
                size_t nFrom = bPrev ? bars.size() : bars.size() - 1;
                size_t nTo = bPrev ? 1 : 0;
                // Finds the current bar from the end. With starts 0, 2000, 4000 and 6000 at time
                // 4500, it stops at index 2: previous goes to 2000, next to 6000. Next begins one
                // bar lower so that i + 1 stays in range.
                for (size_t i = nFrom; i-- > nTo;) {
                    if (bars[i]->GetStartTime() > t)
                        continue;
                    CViewDavaItem* pTarget = bPrev ? (i > 0 ? bars[i - 1] : nullptr) : bars[i + 1];
                    if (pTarget) {
                        // Lands 1 ms inside the bar, so a repeated press counts it as the current
                        // one. Exactly on the second bar's start, the strict test above would
                        // refuse another step back.
                        p->SeekAll(pTarget->GetStartTime() + 1, 0);
                        if (!pTarget->IsVisible())
                            pImage->Invalidate(1, nullptr);
                    }
                    break;
                }
            }
        }
    } else if (is("viewBttnBegin")) {
        if (pImage)
            pImage->Invalidate(1, nullptr);
        p->SeekAll(0, 0);
    } else if (is("viewBttnPlay")) {
        if (nBars >= 2) {
            if (ClockRunning()) {
                p->PauseAll(0, 0, nullptr);
            } else {
                Show(m_pHandBox, false);
                Show(m_pImageBox, false);
                Show(m_pBtmPane, true);
                // The count-in is used only when starting beyond kCountInFromMs with its flag on;
                // onTick then starts playback. Otherwise playback starts at once.
                if (ClockTime() > kCountInFromMs && p->m_aFlag[kFlagShowBegin]) {
                    m_bCountIn = 1;
                    m_nCountInStart = Now();
                } else {
                    p->PlayAll();
                }
            }
        }
    } else if (is("viewBttnPause")) {
        p->PauseAll(0, 0, nullptr);
    } else if (is("viewBttnBtmPlay")) {
        // Ignored during the count-in, which will start playback itself.
        if (!m_bCountIn) {
            if (ClockRunning())
                p->PauseAll(0, 0, nullptr);
            else
                p->PlayAll();
            // The clock is asked again, so the button shows what really happened and not what was
            // requested.
            if (auto* b = dynamic_cast<CViewBttn*>(pSender))
                b->SetState(ClockRunning() ? 0 : 1);
        }
    } else if (is("viewBttnBtmPane")) {
        // Stops playback and steps back to the start of the bar in progress, then brings the full
        // controls up.
        p->PauseAll(0, 0, nullptr);
        int64_t t = ClockTime();
        if (t > 0 && pImage) {
            const auto& bars = pImage->Bars();
            for (size_t i = 0; i < bars.size(); ++i) {
                // The last bar has no successor to end it, so it is taken to run without limit.
                int64_t llEnd = i + 1 < bars.size() ? bars[i + 1]->GetStartTime() : INT64_MAX;
                // Both comparisons are strict, so a time exactly on a bar start causes no seek.
                // With starts 0 and 2000, time 3100 seeks to 2010.
                if (bars[i]->GetStartTime() < t && llEnd > t) {
                    p->SeekAll(bars[i]->GetStartTime() + 10, 0);
                    break;
                }
            }
        }
        ShowContainers(true);
    } else if (is("viewBttnAudioDemo") || is("viewBttnAudioTrain") || is("viewBttnAudioMusic")) {
        if (CViewDavaAudio* m = Mixer())
            m->SelectTracks(is("viewBttnAudioDemo") ? 0 : is("viewBttnAudioTrain") ? 1 : 2, -1, -1, -1);
        SelectTrackKind(pSender);
    } else if (is("viewBttnAudioSelect")) {
        // The sliders are filled from the mixer's current volumes before the panel is shown.
        if (CViewDavaAudio* m = Mixer()) {
            std::pair<CViewBase*, int32_t> vols[] = {{m_pSliderMusic, m->m_nMusicVol.load()},
                                                     {m_pSliderVoice, m->m_nVoiceVol.load()},
                                                     {m_pSliderGuvol, m->m_nGuvolVol.load()},
                                                     {m_pSliderBeat, m->m_nBeatVol.load()}};
            for (auto& v : vols)
                SetSlider(Slider(v.first), v.second, std::to_string(v.second));
        }
        if (auto* c = dynamic_cast<CViewCheck*>(Find("viewCheckBeat")))
            c->m_bOn = p->m_aFlag[kFlagBeat];
        Show(m_pTrackPanel, !(m_pTrackPanel && m_pTrackPanel->IsVisible()));
        SelectTrackKind(pSender);
    } else if (is("viewCheckMusic") || is("viewCheckVoice") || is("viewCheckGuvol")) {
        CViewDavaAudio* m = Mixer();
        const char* names[3] = {"viewCheckMusic", "viewCheckVoice", "viewCheckGuvol"};
        int32_t types[3] = {-1, -1, -1};
        bool bAny = false;
        for (int i = 0; i < 3; ++i) {
            auto* c = dynamic_cast<CViewCheck*>(Find(names[i]));
            if (!c)
                continue;
            // A box whose track type the mixer lacks is forced off, and without a mixer all three
            // are. The types are 2, 3 and 4 in the order of the names.
            if (!m || !m->HasTrackType(2 + i))
                c->m_bOn = 0;
            if (c->m_bOn) {
                types[i] = 2 + i;
                bAny = true;
            }
        }
        // Ticking music and guvol calls SelectTracks(3, 2, -1, 4), with -1 for a box that is off.
        // With none ticked the mixer keeps its present selection.
        if (bAny && m)
            m->SelectTracks(3, types[0], types[1], types[2]);
    } else if (is("viewCheckBeat")) {
        // Copies the box's state instead of flipping the flag, so the two cannot drift apart.
        if (auto* c = dynamic_cast<CViewCheck*>(pSender))
            p->m_aFlag[kFlagBeat] = c->m_bOn ? 1 : 0;
    } else if (is("viewSliderMusic") || is("viewSliderVoice") || is("viewSliderGuvol") || is("viewSliderBeat")) {
        CViewSlid* s = Slider(pSender);
        CViewDavaAudio* m = Mixer();
        if (s && m) {
            // The volume is limited to 0 to 100, and the same number goes to the mixer and back to
            // the slider and its label.
            int32_t v = std::clamp(SliderValue(s), 0, 100);
            (is("viewSliderMusic")   ? m->m_nMusicVol
             : is("viewSliderVoice") ? m->m_nVoiceVol
             : is("viewSliderGuvol") ? m->m_nGuvolVol
                                     : m->m_nBeatVol) = v;
            SetSlider(s, v, std::to_string(v));
        }
    } else if (is("viewBttnSpeedDel") || is("viewBttnSpeedAdd") || is("viewBttnSpeedReset")) {
        if (CViewSlid* s = Slider(m_pSliderSpeed)) {
            int32_t v = is("viewBttnSpeedReset") ? (int32_t)p->m_fTempo
                                                 : SliderValue(s) + (is("viewBttnSpeedAdd") ? 1 : -1);
            int32_t nMin = (int32_t)s->GetMin();
            // The upper bound is raised to the lower one if needed, because std::clamp is
            // undefined when its bounds are reversed.
            v = std::clamp(v, nMin, std::max(nMin, (int32_t)s->GetMax()));
            SpeedChanged(v);
        }
    } else if (is("viewSliderSpeed")) {
        // Writes the rounded value back, so a dragged slider settles on whole beats per minute.
        if (CViewSlid* s = Slider(pSender))
            SpeedChanged(SliderValue(s));
    } else {
        return CViewDavaBase::onCommand(pSender, szName, nCode, pPtr, pData);
    }
    if (is("viewBttnAudioDemo") || is("viewBttnAudioTrain") || is("viewBttnAudioMusic") ||
        is("viewBttnAudioSelect"))
        SelectTrackKind(pSender);
    return BV_OK;
}
