// The score page's transport and practice panel: two transparent containers
// over the hand animation and the score image, holding the buttons, check
// boxes and sliders that play, pause, seek, loop, change tempo and zoom,
// choose tracks and leave the page; it also runs the count-in before play.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/CViewDavaBase.h"
#include "score/page/CViewDavaMainParts.h"

class CViewDavaMain;
class CViewDavaAudio;
class CViewSlid;

class CViewDavaPane : public CViewDavaBase, public IDavaPane
{
public:
    explicit CViewDavaPane(CViewInst* pInst);
    ~CViewDavaPane() override;

    // Lets the score page make the pane for its "viewDavaPane" child.
    static void Register();

    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t DispatchInput(int32_t nKey, int32_t nValue) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t SetJsonData(CJsonNode* pNode) override;
    int32_t Leave() override;
    virtual int32_t RegisterIcons();

    // The score page's view of the pane.
    bool FollowFlag() override { return false; }
    void SetFavourite(bool bSelected) override;
    void ShowPlayControls() override;

    // Count-in and pictures read the time through this (tests set their own).
    typedef int32_t (*TickFunc)();
    void SetTickSource(TickFunc fn) { m_fnTick = fn; }

    static constexpr float kSpeedLow = 0.75f;
    static constexpr float kSpeedHigh = 1.25f;
    // A press counts as a count-in start only this far into the score.
    static constexpr int64_t kCountInFromMs = 99;

    uint8_t m_bIconsRegistered = 0;
    uint8_t m_bCountIn = 0;
    int32_t m_nCountInStart = 0;
    CViewBase* m_pBtmPane = nullptr;
    CViewBase* m_pBtmPlay = nullptr;
    CViewBase* m_pPlay = nullptr;
    CViewDavaBase* m_pHandBox = nullptr;   // children
    CViewDavaBase* m_pImageBox = nullptr;
    CViewBase* m_pTrackPanel = nullptr;
    CViewBase* m_pBasePane = nullptr;
    CViewBase* m_pBaseAudio = nullptr;
    CViewBase* m_pSpeedPanel = nullptr;
    CViewBase* m_pFavor = nullptr;
    CViewBase* m_pBpm = nullptr;
    CViewBase* m_pABLoop = nullptr;
    CViewBase* m_pTextLoopAB = nullptr;
    CViewBase* m_pSliderMusic = nullptr;
    CViewBase* m_pSliderVoice = nullptr;
    CViewBase* m_pSliderGuvol = nullptr;
    CViewBase* m_pSliderBeat = nullptr;
    CViewBase* m_pSliderSpeed = nullptr;
    CViewBase* m_pLyric = nullptr;
    struct ScoreButton
    {
        CViewBase* pView = nullptr;
        CJsonNode* pEntry = nullptr;  // of the document's "dava" array
    };
    std::vector<ScoreButton> m_lstScoreButtons;

protected:
    CViewDavaMain* Page();
    CViewDavaAudio* Mixer();
    CViewBase* Find(const char* szName);
    static CViewSlid* Slider(CViewBase* pView);
    // The slider's value and its three labels: minimum, maximum and value.
    static int32_t SliderValue(CViewSlid* pSlider);
    static void SetSlider(CViewSlid* pSlider, int32_t nValue, const std::string& strValue);
    int32_t Now() const { return m_fnTick ? m_fnTick() : DefaultTick(); }
    static int32_t DefaultTick();
    int64_t ClockTime();
    bool ClockRunning();
    void SetSelected(CViewBase* pView, bool bOn);
    void Show(CViewBase* pView, bool bOn);
    void SelectTrackKind(CViewBase* pSender);
    void SpeedChanged(int32_t nValue);
    void Rotate(int32_t nDegrees);
    void ShowContainers(bool bShow);

    TickFunc m_fnTick = nullptr;
};
