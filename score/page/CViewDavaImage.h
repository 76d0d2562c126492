// The scrolling notation area of the score page: bar views made from the
// score's bars (identical runs merged when asked), laid out in rows that fill
// the width, the lyric file regrouped and handed out, row-by-row following of
// playback, and taps, drags, wheel and keys turned into seeks, A-B ranges and
// scrolling. The bar views are composed into one texture each frame.
#pragma once

#include "catalogue/CViewDavaBase.h"
#include "gui/core/CViewMssg.h"
#include "score/page/CViewDavaImageLayout.h"

#include <string>
#include <vector>

class CViewDavaItem;
class CViewDavaMain;

class CViewDavaImage : public CViewDavaBase
{
public:
    explicit CViewDavaImage(CViewInst* pInst);
    ~CViewDavaImage() override;

    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t ReadProperties(CViewProp* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    int32_t Invalidate(int32_t nFlag, CViewBase* pStop) override;
    CViewBase* SetFocus(int32_t nFlag) override;
    int32_t SetVisible(int32_t nFlag) override;
    int32_t SetJsonData(CJsonNode* pNode) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseWheel(int32_t nX, int32_t nY, int32_t nDelta, bool bHit) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;

    void Link(CViewDavaMain* pPage);
    virtual int32_t FollowPlayback();
    virtual int32_t BuildBars();
    virtual int32_t FitNoteSize(int32_t nBeatBar, int32_t nBeatNote);
    virtual int32_t LoadLyric(const char* szPath);
    virtual int32_t Play() { return 0; }
    virtual int32_t Seek(int64_t nTime);
    virtual int32_t Pause(int32_t = 0, int64_t = 0, void* = nullptr) { return 0; }
    virtual int32_t RowAt(int64_t nTime);
    virtual int32_t LayoutRows();
    virtual int32_t DrawScrollHints();
    virtual int32_t FlingStep();

    const std::vector<CViewDavaItem*>& Bars() const { return m_lstBars; }
    CViewDavaItem* BarAt(int32_t nX, int32_t nY);
    int32_t ContentHeight() const { return m_nContentHeight; }

    bool m_bFling = false;
    bool m_bSelectAB = false;
    int32_t m_nLaidWidth = 0;
    BVColor m_clrNote{1.0f, 0.4f, 0.0f, 1.0f};
    BVColor m_clrHandLeft, m_clrHandRight, m_clrHandSpace, m_clrLyric;
    float m_fScaleNote = 1.25f;
    float m_fColorZoom = 1.05f;
    CViewDavaItem* m_pCurrentBar = nullptr;
    CMouseSimulator m_tracker;
    std::vector<BVMouseSample> m_lstFling;
    std::vector<DavaRow> m_lstRows;
    int32_t m_nRowHeight = 0;
    int32_t m_nLastLogged = 0;
    int32_t m_nBarsFirstRow = 0;
    bool m_bFollow = false;          // the pane's follow flag
    bool m_bBarCache = true;         // off: every bar renders every frame (the benchmark's baseline)
    int32_t m_nPressY = 0, m_nPressScroll = 0, m_nPressX = 0;
    bool m_bPressed = false, m_bMoved = false;
    uint32_t m_nImageTexture = 0;
    CJsonNode* m_pRoot = nullptr;
    CViewDavaMain* m_pPage = nullptr;
    std::vector<CViewDavaItem*> m_lstBars;  // children too
    // Where the last lyric was read and whether it was a local file.
    std::string m_strLyricPath;

    // A press that moves less than this (times the UI scale) is a tap.
    static constexpr int32_t kTapSlop = 8;
    static constexpr int32_t kSwipeKey = 12;
    static constexpr const char* kTag = "davaImage";

protected:
    void DeleteBars();
    // Keyboard navigation among the bars (the key-navigation input mode).
    int32_t NavigateBars(uint32_t nKey);
    void ClampScrollPos();
};
