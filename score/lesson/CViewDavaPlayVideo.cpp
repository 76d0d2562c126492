/*
 * Draws the engine's current picture and the playback controls over it. The renderer hands Draw a
 * texture and a packed picture size; a new size refits this view and its siblings, and the first
 * picture of an item sets up the slider, pause and audio tracks. Ticks and taps then share one
 * time of last use, which decides whether the controls are visible during playback. SetItem must
 * run for each new item, since it clears the mark that makes this setup happen once.
 */
#include "score/lesson/CViewDavaPlayVideo.h"

#include "catalogue/BVJsonText.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CDornJson.h"
#include "engine/player/BVEngnOps.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/CViewBttn.h"
#include "gui/widgets/CViewText.h"
#include "gui/widgets/input/CViewSlid.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string NodeText(const CJsonNode* pNode, const std::string& strKey)
{
    return JsonText(pNode, strKey.c_str());
}

// The texture id without the flag bits the renderer adds.
constexpr int32_t kTextureMask = 0xFFF;
// Compared before masking, since the mask would cut this value down to 0xFFF and name a different
// texture.
constexpr int32_t kTextureWhole = 0x7FFFFFFF;

}  // namespace

CViewDavaPlayVideo::CViewDavaPlayVideo(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_PAGE;
}

int32_t CViewDavaPlayVideo::Layout()
{
    // While FitPicture lays out the parent, the rectangle it has just set must survive, so the
    // base layout is skipped and only the children are arranged.
    if (!m_bRefit)
        return CViewBase::Layout();
    for (CViewBase* pChild : m_lstChild)
        pChild->Layout();
    return BV_OK;
}

// Any of these lookups may find nothing, so the other methods test the pointers before use. The
// layout may therefore leave controls out.
int32_t CViewDavaPlayVideo::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    m_pBttnPlay = FindView("viewBttnPlay");
    m_pBttnRotate = FindView("viewBttnRotate");
    m_pTextPos = FindView("viewTextPlayPos");
    m_pSlider = FindView("viewSliderPos");
    m_pAudioBar = FindView("viewBaseAudio");
    m_pPane = FindView("viewBasePane");
    if (m_pAudioBar != nullptr)
        m_pAudioBar->SetVisible(0);
    if (m_pBttnRotate != nullptr && (m_pInst == nullptr || m_pInst->m_bHostRender))
        m_pBttnRotate->SetVisible(0);
    return BV_OK;
}

// Milliseconds are cut to whole seconds and negative values count as zero. Minutes do not roll
// over into hours: 125999 of 3600000 gives "2:05/60:00".
std::string CViewDavaPlayVideo::PositionText(int64_t nPos, int64_t nDur)
{
    const int64_t nPosS = nPos > 0 ? nPos / 1000 : 0;
    const int64_t nDurS = nDur > 0 ? nDur / 1000 : 0;
    char szText[64];
    snprintf(szText, sizeof(szText), "%lld:%02lld/%lld:%02lld", (long long)(nPosS / 60), (long long)(nPosS % 60),
             (long long)(nDurS / 60), (long long)(nDurS % 60));
    return szText;
}

void CViewDavaPlayVideo::SetSliderMax(int64_t nMax)
{
    m_nSliderMax = nMax;
    if (CViewSlid* pSlider = dynamic_cast<CViewSlid*>(m_pSlider))
        pSlider->SetMax(float(nMax));
}

void CViewDavaPlayVideo::SetSliderValue(int64_t nValue)
{
    m_nSliderValue = nValue;
    CViewSlid* pSlider = dynamic_cast<CViewSlid*>(m_pSlider);
    // A slider being dragged keeps the user's value.
    if (pSlider != nullptr && !pSlider->IsDragging())
        pSlider->SetPos(float(nValue));
}

// A zero m_nFirstDur makes Draw run its first-picture setup again, and a null item means bare
// media, which that setup does not pause. m_bAwaitOpen is cleared here, so setting it before this
// call has no effect. The known picture size is kept, so a following media of the same size causes
// no refit.
int32_t CViewDavaPlayVideo::SetItem(CJsonNode* pItem)
{
    m_pItem = pItem;
    m_bAwaitOpen = 0;
    m_nLastTexture = 0;
    m_nFirstDur = 0;
    m_nTracks = 0;
    if (CViewText* pText = dynamic_cast<CViewText*>(m_pTextPos))
        pText->SetText("0:00/0:00");
    SetSliderValue(0);
    if (m_pAudioBar != nullptr) {
        m_pAudioBar->SetVisible(0);
        for (CViewBase* pChild : m_pAudioBar->Children())
            pChild->SetSelected(0);
        if (m_pAudioBar->GetChildCount() > 0)
            m_pAudioBar->GetChild(0)->SetSelected(1);
    }
    return BV_OK;
}

// The label takes two steps. For track 2, "Btn_Track_2" and then plain "2" is looked up in
// m_pTrackNames, and the text found is itself the key into the layout's "AudioTrackName" node. An
// empty result makes ShowTrackButtons keep the button's present text.
std::string CViewDavaPlayVideo::TrackText(int32_t nTrack)
{
    std::string strKey;
    if (m_pTrackNames != nullptr) {
        strKey = NodeText(m_pTrackNames, "Btn_Track_" + std::to_string(nTrack));
        if (strKey.empty())
            strKey = NodeText(m_pTrackNames, std::to_string(nTrack));
    }
    if (strKey.empty() || m_pNode == nullptr)
        return std::string();
    return NodeText(m_pNode->FindNode("AudioTrackName"), strKey);
}

void CViewDavaPlayVideo::ShowTrackButtons()
{
    if (m_pAudioBar == nullptr)
        return;
    for (CViewBase* pChild : m_pAudioBar->Children())
        pChild->SetVisible(0);
    // A media with more tracks than the bar has buttons offers the first ones.
    const int32_t nButtons = m_pAudioBar->GetChildCount();
    // Tracks count from 1 and bar children from 0, hence the i - 1.
    for (int32_t i = 1; i <= m_nTracks && i <= nButtons; ++i) {
        CViewBase* pBttn = m_pAudioBar->GetChild(i - 1);
        const std::string strText = TrackText(i);
        if (!strText.empty())
            pBttn->m_strText = strText;
        pBttn->SetVisible(1);
    }
}

// Both sizes must be above zero because they are divisors; Draw checks this before calling. On its
// side, the picture is centred within the screen rectangle; upright, the view takes the picture's
// height and its siblings move below it.
void CViewDavaPlayVideo::FitPicture(int32_t nWidth, int32_t nHeight)
{
    const int32_t W = m_rcScreen.right - m_rcScreen.left;
    const int32_t H = m_rcScreen.bottom - m_rcScreen.top;
    CViewMainBase* pMain = m_pMainView;
    if (m_pInst != nullptr && m_pInst->m_nRotate != 0 && pMain != nullptr) {
        m_rcView = pMain->m_rcView;
        int64_t nFitW = W, nFitH = H;
        // Cross-multiplying in 64 bits compares the proportions without rounding. For 1600x900 on
        // a 1000x800 area, 1280000 is not less than 900000, so the width is the limit: 1000x562,
        // with 119 rows left above.
        if (int64_t(nWidth) * H < int64_t(nHeight) * W) {
            nFitH = H;
            nFitW = int64_t(nWidth) * H / nHeight;
        } else {
            nFitW = W;
            nFitH = int64_t(nHeight) * W / nWidth;
        }
        const int32_t nLeft = m_rcScreen.left + int32_t((W - nFitW) / 2);
        const int32_t nTop = m_rcScreen.top + int32_t((H - nFitH) / 2);
        m_rcPicture = BVRect{nLeft, nTop, nLeft + int32_t(nFitW), nTop + int32_t(nFitH)};
    } else {
        const int32_t nPixH = int32_t(int64_t(nHeight) * W / nWidth);
        m_rcView.bottom = m_rcView.top + nPixH;
        const float fScale = m_fScale > 0.0f ? m_fScale : 1.0f;
        m_fLeft = 0.0f;
        m_fTop = 0.0f;
        m_fWidth = 1.0f;
        // Layout fields hold unscaled units, so the pixel height is divided by the scale. A
        // 1280x720 picture in a view 640 wide is 360 pixels high, and at scale 2 m_fHeight becomes
        // 180.
        m_fHeight = nPixH / fScale;
        if (m_pParent != nullptr) {
            for (CViewBase* pSibling : m_pParent->Children()) {
                if (pSibling != this)
                    pSibling->m_fTop = float(m_nAddLeft) + nPixH / fScale;
            }
        }
    }
    m_bRefit = 1;
    if (m_pParent != nullptr)
        m_pParent->Layout();
    m_bRefit = 0;
    // Upright, the parent's layout may have moved this view, so the rectangle is read again. On
    // its side, the centred rectangle from above must be kept.
    if (m_pInst == nullptr || m_pInst->m_nRotate == 0) {
        GetScreenRect(&m_rcScreen);
        m_rcPicture = m_rcScreen;
    }
}

int32_t CViewDavaPlayVideo::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible() || nLayer != m_nLayer)
        return BV_OK;
    m_pEngn = m_pInst != nullptr ? m_pInst->m_pPlayEngn : nullptr;
    // Zero or a negative nA means that this draw brings no new picture.
    const uint32_t nTexture = uint32_t(nA == kTextureWhole ? nA : (nA > 0 ? nA & kTextureMask : 0));
    GetScreenRect(&m_rcScreen);
    // An empty picture rectangle means nothing has been fitted yet, so the whole view is used.
    if (m_rcPicture.right == m_rcPicture.left)
        m_rcPicture = m_rcScreen;
    if (m_pDraw != nullptr)
        m_pDraw->FillRect(&m_rcScreen, &m_clrFill, 0.0f);

    // The size is packed with the width in the upper 32 bits and the height in the lower, so a
    // value that fits in 32 bits has no width and is ignored. Refitting only on a change avoids a
    // parent layout on every frame.
    if (uint64_t(nB) > 0xFFFFFFFFull) {
        const int32_t nWidth = int32_t(uint64_t(nB) >> 32);
        const int32_t nHeight = int32_t(uint64_t(nB) & 0xFFFFFFFFull);
        if (nWidth > 0 && nHeight > 0 && (nWidth != m_nPicWidth || nHeight != m_nPicHeight)) {
            m_nPicWidth = nWidth;
            m_nPicHeight = nHeight;
            if (m_pEngn != nullptr)
                m_pEngn->SetPictureSize(nWidth, nHeight);
            FitPicture(nWidth, nHeight);
        }
    }
    if (nTexture != 0) {
        m_nLastTexture = nTexture;
        if (m_pDraw != nullptr)
            m_pDraw->DrawTexture(&m_rcPicture, int32_t(nTexture), nullptr, nullptr, BV_RENDER_PICTURE, 1.0f);
    } else if (m_nLastTexture != 0 && m_pDraw != nullptr) {
        // With no new texture the last one is drawn again, so the view does not fall back to the
        // bare fill colour between pictures.
        m_pDraw->DrawTexture(&m_rcPicture, int32_t(m_nLastTexture), nullptr, nullptr, BV_RENDER_PICTURE, 1.0f);
    }

    const int64_t nPos = m_pEngn != nullptr ? m_pEngn->GetPosition() : 0;
    const int64_t nDur = m_pEngn != nullptr ? m_pEngn->GetDuration() : 0;
    // A report from past the end never reads past the length.
    if (CViewText* pText = dynamic_cast<CViewText*>(m_pTextPos))
        pText->SetText(PositionText(nDur > 0 ? std::min(nPos, nDur) : nPos, nDur).c_str());

    // The first picture of this item's media: not one of the media before it,
    // which shows until the new open has drawn its own.
    const bool bOwnPicture = !m_bAwaitOpen && (m_pEngn == nullptr || !m_pEngn->IsBusy());
    // A media without pictures is set up at its first sound instead: otherwise an item's
    // sound stays muted with no pause for Play to lift.
    const bool bSoundOnly = bOwnPicture && m_pEngn != nullptr && m_pEngn->IsSoundOnly();
    if ((nTexture != 0 || bSoundOnly) && m_nFirstDur == 0 && bOwnPicture) {
        if (m_pPane != nullptr)
            m_pPane->SetVisible(nDur > 10 ? 1 : 0);
        // Until the position reaches this threshold the setup is left for a later draw, and
        // m_nFirstDur stays zero.
        if (nPos >= kFirstPictureMs) {
            m_nLastUse = uint32_t(GetTickMs());
            // Stored as at least 1, because zero means "not set up": a media of unknown length
            // would otherwise be set up, and an item paused, on every draw.
            m_nFirstDur = nDur > 0 ? nDur : 1;
            // A lesson item waits for the user to press Play, while bare media runs on.
            if (m_pItem != nullptr && m_pEngn != nullptr)
                m_pEngn->Pause();
            SetSliderMax(nDur);
            int32_t nTracks = 0;
            if (m_pEngn != nullptr)
                m_pEngn->GetParam(BV_PARAM_AUDIOTRACKS, 0, &nTracks);
            m_nTracks = nTracks;
            if (m_pAudioBar != nullptr)
                m_pAudioBar->SetVisible(nTracks >= 2 ? 1 : 0);
            if (nTracks >= 2)
                ShowTrackButtons();
        }
    }
    SetSliderValue(nPos);
    // Children come last so that the controls lie over the picture.
    for (size_t i = 0; i < m_lstChild.size(); ++i)
        m_lstChild[i]->Draw(nA, nB, nLayer);
    return BV_OK;
}

int32_t CViewDavaPlayVideo::onTick(int32_t nA, int64_t nB)
{
    const int32_t nRet = CViewBase::onTick(nA, nB);
    CPlayEngn* pEngn = m_pInst != nullptr ? m_pInst->m_pPlayEngn : nullptr;
    if (pEngn == nullptr)
        return nRet;
    if (CViewBttn* pPlay = dynamic_cast<CViewBttn*>(m_pBttnPlay))
        pPlay->SetState(pEngn->IsPaused() ? 1 : 0);
    // The controls are timed only while media longer than a second is playing; when it is paused,
    // this block leaves the pane as it is.
    if (pEngn->IsPlaying() && pEngn->GetDuration() > 1000 && m_pPane != nullptr) {
        // 0 stands for "long ago", whatever the clock reads.
        const int32_t nSince = m_nLastUse != 0 ? TickSince(int32_t(m_nLastUse)) : -1;
        if (nSince >= 0 && nSince < int32_t(kControlsMs)) {
            m_pPane->SetVisible(1);
            if (m_pAudioBar != nullptr && m_nTracks > 1)
                m_pAudioBar->SetVisible(1);
        } else if (m_pPane->GetVisible()) {
            // The audio bar goes with the pane, and it returns only for media with more than one
            // track.
            m_pPane->SetVisible(0);
            if (m_pAudioBar != nullptr)
                m_pAudioBar->SetVisible(0);
        }
    }
    return nRet;
}

int32_t CViewDavaPlayVideo::onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    // The base class gets the event first, so a release it handles does not also toggle the
    // controls.
    if (CViewBase::onMouseUp(nX, nY, nValue, bHit) == BV_OK)
        return BV_OK;
    if (!bHit || !IsVisible())
        return BV_ERR_NOTHANDLED;
    CViewBase* pHit = HitTest(nX, nY);
    if (pHit == this || (pHit != nullptr && (pHit == m_pPane || pHit == m_pAudioBar))) {
        const bool bShown = m_pPane != nullptr && m_pPane->GetVisible();
        // A tap does not change the pane itself. It sets the time that onTick reads: zero hides
        // visible controls at the next tick during playback, and the present time brings hidden
        // ones back for kControlsMs.
        m_nLastUse = bShown ? 0 : uint32_t(GetTickMs());
    }
    return BV_OK;
}
