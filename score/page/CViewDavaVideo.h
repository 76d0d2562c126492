// The score page's animation panel: a square stage with a background on
// which two hands move between the positions of the score's keys in time
// with the notes, and faces that flash at a drum key while its note sounds.
// Every draw computes the picture from the page's clock, so play, pause and
// seek need no state beyond the hands' last positions.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/CViewDavaBase.h"
#include "score/page/CViewDavaMainParts.h"

class CJsonNode;
class IDavaCanvas;

// What the panel reads of the score page besides its clock.
class IDavaVideoPage
{
public:
    virtual ~IDavaVideoPage() = default;
    // The show-animation-panel flag.
    virtual bool ShowsAnimation() = 0;
    // 0: normal; 1 to 8: show configured positions instead of the notes.
    virtual int32_t GetHandPreview() = 0;
    // Root of the page's configuration document ("handPos", "facePos").
    virtual CJsonNode* GetConfig() = 0;
};

class CViewDavaVideo : public CViewDavaBase, public IDavaAnimation
{
public:
    struct Pos
    {
        int32_t x = 0, y = 0;
        bool operator==(const Pos& o) const { return x == o.x && y == o.y; }
    };
    struct PathPoint
    {
        std::string strName;
        int32_t x = 0, y = 0;  // stage units x stage size
        float z = 1.0f;        // scale
        float t = 0.0f;        // fraction of the motion's duration
    };
    struct Note
    {
        std::string strKey;
        int64_t llStart = 0, llLength = 0;  // ms
        bool bLeft = false;
        int64_t llTickPos = 0, llTickLen = 0;
        float fTempo = 120.0f;
        int32_t nBar = 0;
    };
    enum Template { kMove000, kMoveB00, kMove02S, kMoveS20, kMove02B, kMoveB20, kMoveS2B, kMoveB2S, kTemplates };
    static const char* const kTemplateNames[kTemplates];
    static const char* const kFaceNames[12];

    explicit CViewDavaVideo(CViewInst* pInst);
    ~CViewDavaVideo() override;

    void SetPage(IDavaScorePage* pScore, IDavaVideoPage* pPage, CBaseClock* pClock);
    // Lets the score page make the panel for its "viewDavaVideo" child.
    static void Register();

    int32_t Play() override { return BV_OK; }
    int32_t Seek(int64_t llMs) override;
    int32_t Pause() override { return BV_OK; }
    int32_t Relayout() override { return Layout(); }
    virtual int32_t DrawFace(int32_t nPlace);
    virtual int32_t DrawHand(bool bLeft);
    virtual int32_t DrawPicture(const Pos& pos, uint32_t nTexture, bool bLeft, float fScale);
    virtual int32_t LoadMovePath(CJsonNode* pMember);

    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;
    // BV_ERR_NOTHANDLED without "format".
    int32_t SetJsonData(CJsonNode* pNode) override;

    // A key shows its hit picture this long after its note starts.
    static constexpr int64_t kHitMs = 60;
    static constexpr int64_t kFaceMs = 150;
    // Motion segments longer than this get intermediate points every kStepMs.
    static constexpr int64_t kSplitMs = 100;
    static constexpr int64_t kStepMs = 50;
    // A seek closer than this to the start leaves both hands at rest.
    static constexpr int64_t kSeekRestMs = 30;

    BVRect m_rcStage, m_rcBack, m_rcPicture;
    int32_t m_nStageSize = 0;
    float m_fHandScale = 0.4f;
    int32_t m_nPicSize = 0;
    int64_t m_llNow = 0;
    CJsonNode* m_pHandPos = nullptr;  // not owned
    uint32_t m_nBackTexture = 0;
    std::array<uint32_t, 12> m_nFaceTexture{};
    std::array<uint32_t, 8> m_nHandTexture{};
    std::vector<Note> m_lstLeft, m_lstRight, m_lstAll;
    std::vector<size_t> m_lstByStart;  // indexes of m_lstAll by start time, in list order on ties
    std::array<std::vector<PathPoint>, kTemplates> m_lstTemplate;
    struct Hand
    {
        std::vector<PathPoint> lstPath;
        int32_t nTemplate = -1;
        // What the path was built for; a change rebuilds it.
        Pos posFrom, posTo;
        int64_t llDuration = -1;
        bool bSet = false;  // current position set
        Pos pos;
    };
    Hand m_sLeft, m_sRight;
    std::map<char, Pos> m_mapPos;
    std::map<char, uint32_t> m_mapLeftTex, m_mapRightTex;
    std::map<char, float> m_mapKeyScale;
    std::map<int32_t, Pos> m_mapFacePos;
    std::map<int32_t, float> m_mapFaceScale;
    uint8_t m_bFirstDraw = 1;

protected:
    IDavaCanvas* Canvas();
    void MakeTextures();
    Pos KeyPos(char c) const;
    float KeyScale(char c) const;
    uint32_t HandTexture(bool bLeft, char c) const;
    // Builds the hand's path from the template between two positions over nDuration ms.
    void BuildPath(Hand& h, int32_t nTemplate, const Pos& from, const Pos& to, int64_t nDuration);
    // The point of the path whose segment holds now (start llBase + t x duration); null when none.
    const PathPoint* PointAt(const Hand& h, int64_t llBase, int64_t llDuration, int64_t llEnd) const;

    IDavaVideoPage* m_pPage = nullptr;  // not owned
    IDavaCanvas* m_pTextureCanvas = nullptr;  // where the textures were made; not owned
    std::unique_ptr<IDavaVideoPage> m_pPageLink;
    // Own canvas over the drawing layer, for a view without a score page.
    std::unique_ptr<IDavaCanvas> m_pOwnCanvas;
    CViewDraw* m_pOwnCanvasDraw = nullptr;
};
