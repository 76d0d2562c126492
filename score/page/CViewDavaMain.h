// The score page: one score shown as rows of bars that follow the score
// clock, with the control pane, the hand animation and the track mixer as
// children. It owns the score document, the clock, the picture configuration
// and the picture textures its bar views share.
#pragma once

#include "catalogue/CViewDavaBase.h"
#include "catalogue/IDavaPages.h"
#include "foundation/CBaseClock.h"
#include "foundation/CDornJson.h"
#include "score/page/CViewDavaMainParts.h"
#include "score/page/IDavaCanvas.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CViewDavaImage;
class CViewDraw;

// Indexes of the page's flags.
enum DavaFlag
{
    kFlagReturnCate = 0,
    kFlagReturnLesson,
    kFlagRepeat,
    kFlagShowLyric,
    kFlagShowHands,
    kFlagLoop,
    kFlagBeat,
    kFlagSmallNote,
    kFlagColorNote,
    kFlagShowBegin,
    kFlagShowPanel,
    kFlagFavourites,
    kFlagCount
};

class CViewDavaMain : public CViewDavaBase, public IDavaScorePage
{
public:
    explicit CViewDavaMain(CViewInst* pInst);
    ~CViewDavaMain() override;

    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t DispatchInput(int32_t nKey, int32_t nValue) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    int32_t SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t SetVisible(int32_t nFlag) override;
    int32_t Invalidate(int32_t nFlag, CViewBase* pStop) override;
    CViewBase* SetFocus(int32_t nFlag) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;
    int32_t LoadState(CDornJson* pDoc, CJsonNode* pNode) override;
    int32_t SaveState(CDornJson* pDoc, CJsonNode* pNode) override;

    // IDavaScorePage
    int32_t OpenScore(const char* szPath, int32_t nA, int64_t nB) override;
    int32_t PlayAll() override;
    int32_t SeekAll(int64_t nMs, int32_t nFlag) override;
    int32_t PauseAll(int32_t nA, int64_t nB, void* pData) override;
    bool IsPlaying() override;
    CBaseClock* GetClock() override { return m_pClock.get(); }
    std::string ScoreFolder() override { return m_strFolderBase; }
    std::map<std::string, int32_t>* Favourites() override { return &m_mapFavourite; }
    bool FavouritesChanged() override { return m_aFlag[kFlagFavourites] != 0; }
    void SetFavouritesChanged(bool bChanged) override { m_aFlag[kFlagFavourites] = bChanged ? 1 : 0; }
    void SetReturnCate(bool bReturn) override { m_aFlag[kFlagReturnCate] = bReturn ? 1 : 0; }

    virtual int32_t LoadIconConfig();
    // The key member of the picture entry for a note (duration 0: a group note), or null.
    virtual CJsonNode* FindIconEntry(const char* szKey, int32_t nDur, int32_t nBar);
    virtual int32_t SetSmallNote(bool bSmall);
    virtual int32_t SetZoom(float fZoom);
    // The MIDI file's length in ms, or a result code.
    virtual int32_t ConvertMidi(const char* szPath, CJsonNode* pRoot);
    virtual int32_t ListFiles(std::vector<std::string>& lstOut, const char* szFolder, const char* szPattern);

    // A score to open at the next tick (the main view's score request).
    void RequestScore(const std::string& strPath) override { m_strPending = strPath; }
    // Beat and bar lengths from the tempo and the time signature.
    void UpdateTiming();
    // A picture's texture at a size, made once and shared by the bar views.
    uint32_t PictureTexture(const std::string& strName, int32_t nWidth, int32_t nHeight);
    // The canvas the score views draw with (the GL one unless a test set another).
    IDavaCanvas* Canvas();

    CViewDavaImage* Image() { return m_pImage; }
    IDavaMixer* Mixer() { return m_pMixerPart; }
    IDavaPane* Pane() { return m_pPanePart; }
    IDavaAnimation* Animation() { return m_pVideoPart; }

    // Makes a child for one of the names below; the views beside the page register theirs.
    typedef CViewBase* (*ChildCreator)(CViewInst* pInst);
    static void RegisterChild(const char* szName, ChildCreator fn);

    static constexpr const char* kPaneName = "viewDavaPane";
    static constexpr const char* kVideoName = "viewDavaVideo";
    static constexpr const char* kImageName = "viewDavaImage";
    static constexpr const char* kAudioName = "viewDavaAudio";
    static constexpr const char* kLogoName = "viewTextLogo";
    static constexpr const char* kViewResFile = "home/bvResDavaView_v4.json";
    static constexpr const char* kConfigFile = "bvConfig.json";
    static constexpr const char* kStateNode = "viewQuquMain";
    static constexpr float kMinZoom = 0.5f;
    static constexpr float kMaxZoom = 2.5f;
    // A seek lands this far behind a bar start, so the bar itself counts as reached.
    static constexpr int64_t kSeekPastStart = 2;

    CDornJson m_jsnViewRes;
    std::string m_strFolderBase;
    CViewBase* m_pLogo = nullptr;
    CViewBase* m_pPane = nullptr;
    CViewBase* m_pVideo = nullptr;
    CViewDavaImage* m_pImage = nullptr;
    CViewBase* m_pAudio = nullptr;
    std::unique_ptr<CDornJson> m_pScore;      // the open score
    // The score it replaced: the children hold nodes of it until they get the new data.
    std::unique_ptr<CDornJson> m_pPrevScore;
    CJsonNode* m_pIconCache = nullptr;
    bool m_bIconCached = false;
    CDornJson m_jsnConfig;
    std::string m_strScorePath;
    float m_fNoteSize = 12.0f;
    float m_fZoom = 1.0f;
    std::array<uint8_t, kFlagCount> m_aFlag{{0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0}};
    int32_t m_nLoopStart = -1;
    int32_t m_nLoopEnd = -1;
    int32_t m_nLoopEndTime = 0;
    int32_t m_nBeatBar = 0;
    int32_t m_nBeatNote = 4;
    float m_fSpeed = 1.0f;
    float m_fTempo = 90.0f;
    int32_t m_nBeatLength = 0;
    int32_t m_nBarLength = 0;
    int32_t m_nScoreLength = 0;
    std::vector<int32_t> m_lstBarStart;
    std::map<int32_t, float> m_mapLevel;
    std::map<std::string, uint32_t> m_mapTexture;
    std::map<std::string, std::string> m_mapPicText;
    std::map<std::string, std::array<int32_t, 4>> m_mapPicArea;
    std::map<std::string, int32_t> m_mapFavourite;
    std::unique_ptr<CBaseClock> m_pClock;
    int32_t m_nGuideGrid = 0;
    std::string m_strPending;         // requested score, opened at the next tick
    IDavaCanvas* m_pCanvas = nullptr;  // not owned; a test's recorder

protected:
    // The GL canvas over the context's drawing layer, made again when that layer changes.
    std::unique_ptr<IDavaCanvas> m_pGlCanvas;
    CViewDraw* m_pCanvasDraw = nullptr;

protected:
    void ReleaseTextures();
    void ResetLevels();
    // The score's text: a local file through the file layer, a URL through the HTTP client.
    std::string FetchText(const std::string& strPath);
    void OpenPending();
    // Whether a MIDI name given by a score stays on the site or in the score's folder.
    static bool SafeMidiName(const std::string& strFile);

    IDavaMixer* m_pMixerPart = nullptr;
    IDavaPane* m_pPanePart = nullptr;
    IDavaAnimation* m_pVideoPart = nullptr;
};
