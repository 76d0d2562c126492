// The lesson player's video area and controls: draws the engine's current
// picture fitted to its rect, keeps the position text and slider in step with
// the engine facade, names the audio-track buttons, pauses an item's media
// after its first picture and hides the controls while playback runs.
#pragma once

#include "gui/core/CViewBase.h"

#include <cstdint>

class CJsonNode;
class CPlayEngn;

class CViewDavaPlayVideo : public CViewBase
{
public:
    explicit CViewDavaPlayVideo(CViewInst* pInst);

    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;

    // A new item (null: a bare media, never paused by the view).
    virtual int32_t SetItem(CJsonNode* pItem);

    // The position text for a position and a duration in ms.
    static std::string PositionText(int64_t nPos, int64_t nDur);
    // The text of track button nTrack (from 1): the track-name node's value
    // for "Btn_Track_<n>", else for "<n>", looked up in "AudioTrackName".
    std::string TrackText(int32_t nTrack);

    // Controls stay this long after the last use while playing.
    static constexpr uint32_t kControlsMs = 5001;
    // A first picture counts from this position on.
    static constexpr int64_t kFirstPictureMs = 10;

    CJsonNode* m_pItem = nullptr;        // not owned
    CJsonNode* m_pTrackNames = nullptr;  // not owned
    CViewBase* m_pBttnPlay = nullptr;
    CViewBase* m_pBttnRotate = nullptr;
    CViewBase* m_pTextPos = nullptr;
    CViewBase* m_pSlider = nullptr;
    CViewBase* m_pAudioBar = nullptr;
    CViewBase* m_pPane = nullptr;
    int32_t m_nPicWidth = 0, m_nPicHeight = 0;
    int32_t m_nTracks = 0;
    uint32_t m_nLastUse = 0;
    uint32_t m_nLastTexture = 0;
    CPlayEngn* m_pEngn = nullptr;
    int64_t m_nFirstDur = 0;
    // The item's media is handed to the engine at the player's next tick: until
    // then the picture shown is the previous media's.
    uint8_t m_bAwaitOpen = 0;
    uint8_t m_bRefit = 0;
    // The slider's range and value as last set (also handed to the slider view).
    int64_t m_nSliderMax = 0, m_nSliderValue = 0;
    BVRect m_rcPicture{0, 0, 0, 0};      // screen rect of the picture

protected:
    void SetSliderMax(int64_t nMax);
    void SetSliderValue(int64_t nValue);
    // Places the picture of the new size (rotated display or width-fitted).
    void FitPicture(int32_t nWidth, int32_t nHeight);
    void ShowTrackButtons();
};
