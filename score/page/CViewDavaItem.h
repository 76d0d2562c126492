// One bar of the score image (or a run of identical bars merged into one):
// its notes with hands, pictures, duration marks, tuplet groups, lyrics and
// the playback cursor, rendered into a texture of its own that is redrawn
// only while the playback time is in or near the bar.
#pragma once

#include "catalogue/CViewDavaBase.h"
#include "score/page/CViewDavaImageLayout.h"
#include "score/page/CViewDavaItemModel.h"
#include "score/page/CViewDavaItemPaint.h"

#include <string>
#include <vector>

class CViewDavaImage;
class CViewDavaMain;

class CViewDavaItem : public CViewDavaBase
{
public:
    CViewDavaItem(CViewInst* pInst, CJsonNode* pBar, CJsonNode* pRoot, int32_t nBarNumber);
    ~CViewDavaItem() override;

    int32_t Layout() override;
    bool IsVisible() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t DispatchInput(int32_t, int32_t) override { return BV_ERR_NOTHANDLED; }
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;

    void Link(CViewDavaMain* pPage, CViewDavaImage* pImage);
    // The icon a key draws with when its picture has no text of its own, by
    // the key's first character: rests, B, T (and t), S; every other key as B.
    static std::string DefaultPicture(const std::string& strKey, bool bSmall);
    // The bar's size on the note-size grid (unscaled pixels); the rows are laid out with it.
    int32_t BarWidth() const { return m_bar.Width(m_fHalf); }
    int32_t BarHeight() const;
    virtual int32_t SetNoteSize(float fSize);
    int64_t GetRepeatEnd() const { return m_bar.RepeatEnd(); }
    int64_t GetStartTime() const { return m_bar.m_nStartTime; }
    int64_t GetLocalTime();
    bool IsRestPrefix(int32_t n, int32_t* pBeat) const { return m_bar.IsRestPrefix(n, pBeat); }
    virtual int32_t SetScale(float fScale);
    // Reads the bar node: tempo, metre, hands of the notes that lack one, note records, groups.
    void ParseBar();
    // The hand of a note outside a group that has no "handPos" ("right", "left"
    // or none), written into the note's node; nDur is the note's duration in ticks.
    std::string AssignHand(CJsonNode* pNote, int32_t nDur);
    // Renders the bar into the canvas at the box.
    virtual int32_t DrawBar(IDavaCanvas& c, const BVRect& rcBox);
    // Steps of DrawBar, each on its own: the playback cursor, the lyric words
    // and the layout guide (only while the page's guide flag is set).
    int32_t DrawCursor(IDavaCanvas& c, const BVRect& rcBox);
    int32_t DrawLyrics(IDavaCanvas& c, const BVRect& rcBox);
    int32_t DrawGuideGrid(IDavaCanvas& c, const BVRect& rcBox);
    virtual int32_t LoadPictures();
    // Whether the frame has to render the bar again.
    bool NeedsRender();
    // The environment the bar draws with, from the page and the image.
    DavaPaintEnv PaintEnv(const BVRect& rcBox);

    CDavaBarModel m_bar;
    CJsonNode* m_pBarNode = nullptr;
    CViewDavaMain* m_pPage = nullptr;
    CViewDavaImage* m_pImage = nullptr;
    CJsonNode* m_pRoot = nullptr;
    CViewDavaItem* m_pPrevBar = nullptr;
    CViewDavaItem* m_pNextBar = nullptr;
    bool m_bNeighbours = false;
    float m_fHalf = 6.0f;
    bool m_bScaled = false;
    bool m_bFirstInRow = false, m_bLastInRow = false, m_bFinal = false;
    bool m_bBeginMarker = false;
    int32_t m_nBarNumber = 0;
    int32_t m_nColumn = 0;
    int32_t m_nCurrentRepeat = 0;
    std::vector<DavaCursorSeg> m_lstCursor;
    std::vector<DavaWord> m_lstWords;
    uint32_t m_nBarTexture = 0;
    int32_t m_nFrames = 0;
    int32_t m_nRenders = 0;  // times the bar was rendered (the benchmark reads it)
    BVRect m_rcTexture;
    std::string m_strLeft, m_strRight, m_strEmpty;

    // A bar renders for this long after the next bar has started.
    static constexpr int64_t kTrailMs = 400;
};
