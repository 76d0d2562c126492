// The application's main view: builds the drawing layer, the engine facade
// and the pages named by the view resource, runs the frame tick, keeps the
// status file and runs the exit sequence.
#pragma once

#include "app/main/BVPageRegistry.h"
#include "catalogue/IDavaPages.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewMainBase.h"

#include <cstdint>
#include <string>
#include <vector>

class CPlayEngn;
class CRegPlayer;

// What the window host's keys do on the score page; the score page registers itself.
class IBVScorePage
{
public:
    virtual ~IBVScorePage() = default;
    virtual bool ClockRunning() = 0;
    virtual void PauseAll() = 0;
    virtual void PlayAll() = 0;
    virtual void LoadIconConfig() = 0;
    virtual void ToggleGuideGrid() = 0;
    virtual void SetHandPreview(int32_t nMode) = 0;
};

class CViewMain : public CViewMainBase, public IDavaMainHost
{
public:
    CViewMain();
    ~CViewMain() override;

    // The page registry's, kept for callers that still name the main view.
    static void RegisterPage(const char* szKey, BVPageCreator fn, BVPageShow nShow) { BVRegisterPage(szKey, fn, nShow); }
    static bool HasPage(const char* szKey) { return BVHasPage(szKey); }

    // Drawing layer, engine facade, properties, download view, status, engine start, pages.
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    // The settings popup or a message box for a message id; nothing for an id without a template.
    int32_t ShowMessage(const char* szMsgId) override;
    int32_t DispatchInput(int32_t nKey, int32_t nValue) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onKeyDown(uint32_t nKey, int32_t nExtra) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;
    int32_t onRightUp(int32_t, int32_t, int32_t, bool) override { return 0; }

    // The native services; the main view has none (the window host does).
    int32_t EditText(int32_t, int32_t, CViewBase*) override { return 0; }
    // Native flag 0: the system's open dialog appends the chosen paths; otherwise this view's own.
    virtual int32_t OpenFileDialog(int32_t nNative, std::string* pPath, std::vector<std::string>* pList);
    virtual int32_t PasteText() { return 0; }
    virtual int32_t CopyText(const char*) { return 0; }
    // The chosen path, cut to the buffer; the buffer stays as it was on cancel.
    virtual int32_t SaveFileDialog(const char*, char*, int32_t) { return 0; }
    virtual int32_t RequestPaste() { return PasteText(); }
    // 0 when the link text was offered for playing.
    virtual int32_t OfferPastedLink();
    virtual int32_t CloseTopPage();
    // "dava list" and "dava play <path>" (the score page).
    int32_t OpenRequest(const char* szRequest) override;

    virtual int32_t CreatePages();
    // Reserved slots: nothing uses them.
    virtual int32_t Reserved81() { return 0; }
    virtual int32_t Reserved95() { return 0; }
    // "bv_YYYYMMDD_HHMMSS" of the local time followed by the suffix, cut to the
    // buffer (always terminated); the length written.
    virtual int32_t MakeTimeStampName(char* pBuf, int32_t nLen, const char* szSuffix);
    // 0 when a picture is loaded to show instead of the video: the picture link is
    // fetched, decoded and uploaded once (its Exif rotation goes to the engine).
    virtual int32_t ShowPicture();
    virtual int32_t LoadStatus();
    virtual int32_t SaveStatus();
    virtual int32_t SaveStatusNow();
    virtual int32_t RecordStudy(const char* szBook, int32_t nLevel, const char* szFile);
    virtual int32_t UploadStudy();
    virtual int32_t Exit();
    bool IsQuickRestart() override;
    CViewBase* GetCatePage() override { return m_pCatePage; }
    void SetCatePage(CViewBase* pPage) override { m_pCatePage = pPage; }
    int64_t GetResumePos() override { return m_nResumePos; }
    void SetResumePos(int64_t nMs) override { m_nResumePos = nMs; }
    void SetPlayerShown(bool bShown) override { m_bPlayerShown = bShown ? 1 : 0; }
    std::string GetScorePath() override { return m_strScorePath; }
    void SetScorePath(const std::string& strPath) override { m_strScorePath = strPath; }
    virtual int32_t RestoreWindowSize() { return 0; }
    virtual void SetCursorShape(int32_t) {}
    virtual int32_t HideCursor() { return 0; }
    virtual int32_t FitLandscape();

    // Frames drawn so far (the tick's gate opens at the first).
    int32_t DrawnFrames() const { return m_nDrawn; }
    bool PagesCreated() const { return m_bPagesMade != 0; }

    IBVScorePage* m_pScorePage = nullptr;    // not owned; null until the score page exists
    CViewBase* m_pDownView = nullptr;        // the resource-download view, a child
    CPlayEngn* m_pEngn = nullptr;
    CRegPlayer* m_pRegPlayer = nullptr;      // the usage reporter, from the first drawn frame
    CViewBase* m_pCatePage = nullptr;        // the page the category bar last showed; a child
    int64_t m_nResumePos = 0;                // where the next media open starts, ms; used once
    uint8_t m_bPlayerShown = 0;
    std::string m_strScorePath;              // the current score: to show, or dropped on the window

    // The user record and state of the status file.
    std::string m_strAccount;      // "userName"
    std::string m_strPhone;        // "userMobl"
    std::string m_strPassword;     // read from older files only, never written
    int32_t m_nUserLevel = 0;
    uint8_t m_bHaveVideo = 0;
    uint8_t m_bReloadPlay = 0;
    int32_t m_nExitTime = 0;
    std::string m_strPendingRequest;   // "playFile"; cleared by the tick
    int32_t m_nHideTime = 3000;
    int32_t m_nSeekStep = 10000;
    BVRect m_rcWindow{0, 0, 0, 0};     // screen points; all 0: none
    int32_t m_nStartX = 0, m_nStartY = 0, m_nStartW = 0, m_nStartH = 0;
    uint8_t m_bForceSave = 0;
    uint8_t m_bQuit = 0;               // the window host's loop ends at its next turn
    uint8_t m_bDeveloper = 0;          // nothing sets it; keeps the window rect in the status file
    int32_t m_nDeviceKind = 1;
    std::string m_strMsgId;            // of the last ShowMessage
    CViewBase* m_pCacheSender = nullptr;  // the view that asked for a cache clear or delete
    std::string m_strLinkText;         // tested by OfferPastedLink
    // A still picture shown instead of the video (the shell itself never sets the link).
    std::string m_strPictureLink;      // fetched by the next frame, then cleared
    uint32_t m_nPictureTexture = 0;
    int64_t m_nPictureSize = 0;        // (width << 32) + height
    uint8_t m_bDebug = 0;              // the file "bvdebug" is in the documents folder
    std::string m_strCurBook;
    int32_t m_nCurLevel = 2;
    // The book-state document: "bookLevel", "bookOwner" and "bookStudy" lists.
    CDornJson m_jsnBookState;

    static constexpr const char* kTag = "ViewMain";

protected:
    int32_t BeginFrame(int32_t nA, int64_t nB) override;
    int32_t PresentFrame() override;
    int32_t ReleaseVideo() override;
    std::string StatusPath();

    uint8_t m_bPagesMade = 0;
    uint8_t m_bExited = 0;
    int32_t m_nDrawn = 0;
};
