// The application context of the window: folders of the documents area, the
// user read from the status file, the server settings, palette, input queue,
// download manager, UI mutex, UI scale, focus and the registry of live views.
// Construction fetches the application information and the view resources
// (blocking); the main view creates it before the window and deletes it last.
#pragma once

#include "foundation/CDornJson.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

class CDownHttpMng;
class CPlayEngn;
class CViewBase;
class CViewDraw;
class CViewMainBase;
class CViewMssg;
class CViewStyle;
class CViewInstRefresh;

// Pause function of the start-up's growing waits (tests record instead of sleeping).
typedef void (*BVWaitFunc)(int32_t nMs);

class CViewInst
{
public:
    CViewInst();
    virtual ~CViewInst();

    CViewInst(const CViewInst&) = delete;
    CViewInst& operator=(const CViewInst&) = delete;

    // 1 when added, -1 when already registered.
    virtual int32_t AddView(CViewBase* pView);
    // 1 when removed, -1 when not registered. A removed focus view clears the
    // focus; the view also leaves the navigation list and the main view's lists.
    virtual int32_t RemoveView(CViewBase* pView);
    // The new focus view, or null (frozen, refused, or no main view).
    virtual CViewBase* SetFocusView(CViewBase* pView);
    // 0, or BV_ERR_NOTHANDLED when the status file does not parse (user left empty).
    virtual int32_t LoadStatus();
    // Keyboard navigation over the navigation list: direction 1..4 as the arrow keys.
    virtual int32_t MoveFocus(int32_t nDirection, int32_t nValue);
    // Visible navigation views on the focus view's layer that overlap it on an
    // axis (0 horizontally, 1 vertically).
    virtual int32_t CollectAligned(std::vector<CViewBase*>& lstOut, int32_t nAxis);

    bool IsRegistered(CViewBase* pView) const;

    // The process-wide context and download manager (null when none exists).
    static CViewInst* GetInst();
    static CDownHttpMng* GetDownMng();
    // Null restores sleeping.
    static void SetWaitFunc(BVWaitFunc fn);

    // Growing waits: attempt n (from 1) is followed by a pause of n x kWaitStepMs.
    static constexpr int kWaitStepMs = 100;
    // Attempts before the start-up goes on with nothing (a few seconds in all).
    static constexpr int kMaxAttempts = 8;

    // Files of the data folder and the documents folder.
    static constexpr const char* kStatusFile = "bvZellStatus.json";
    static constexpr const char* kAppInfoFile = "bvAppInfo.json";
    static constexpr const char* kViewResFile = "bvResZellView.json";
    static constexpr const char* kOverResFile = "bvResZellOver.json";
    static constexpr const char* kPackagedViewRes = "home/bvResZellView_v5.json";

    // Settings (foundation/BVSettings): keys and what they default to.
    static constexpr const char* kDbBaseKey = "webdb_base_url";        // https://<webdb_host>/pelo/data/
    static constexpr const char* kViewBaseKey = "view_res_base";       // the cloud drive's WebDAV folder
    static constexpr const char* kViewUrlKey = "view_res_url";         // https://<webdb_host>/pelo/view/bvResZellView.json
    static constexpr const char* kOsNameKey = "os_name";
    static constexpr const char* kOsNameDefault = "linux";

    int32_t m_nLatestVer = 0;        // "ver" record
    int32_t m_nBuildNum = 6;         // compared with "upgrade" records
    std::string m_strVersion = "V1.0.0.6";
    int32_t m_nViewResVer = 0;       // "jsonview" record
    int32_t m_nOverResVer = 0;       // "jsonover" record
    std::string m_strUserId;
    std::string m_strUserName;
    std::string m_strUserIcon;
    uint8_t m_bCustomPath = 0;       // a per-user resource path is in force
    // Held by the window host while views draw, tick and take input. Recursive:
    // a handler may call back into code that takes it again.
    std::recursive_mutex m_mtxUI;
    CViewStyle* m_pStyle = nullptr;
    CViewMainBase* m_pMainView = nullptr;
    CViewDraw* m_pDraw = nullptr;
    CViewMssg* m_pMssg = nullptr;
    CViewBase* m_pLogView = nullptr;
    CPlayEngn* m_pPlayEngn = nullptr;
    CViewBase* m_pFocusView = nullptr;
    CViewBase* m_pActiveEdit = nullptr;  // the edit box that owns text input
    float m_fScale = 1.0f;           // every pixel value of the view resources is multiplied by it
    int32_t m_nRotate = 0;           // display rotation in degrees
    int32_t m_nSwipeDist = 135;      // a horizontal drag longer than this x UI scale is a swipe
    // Two layout values the pages set for their own layout: a swipe threshold
    // (unscaled pixels) and the base height of a score row (the score page sets 12 and 100).
    int32_t m_nLayoutSwipe = 270;
    int32_t m_nScoreRowBase = 380;
    int32_t m_nLangIndex = 0;
    int32_t m_nTopLayer = 0;         // open overlays; lower layers take no pointer input
    uint8_t m_bFocusFrozen = 0;      // set by the shell while it exits or upgrades
    int32_t m_nInputMode = 1;        // 1 pointer, 10 keyboard navigation (buttons draw by it)
    uint8_t m_bHostRender = 1;       // the window host drives rendering (the engine's render thread stays off)
    uint8_t m_bUnlocked = 1;         // written by the lock screen
    uint8_t m_bUpgrade = 0;          // an "upgrade" record above the build number
    std::string m_strUpgradeFile;
    std::string m_strOsName;
    std::string m_strLockKey;        // for the run only, never stored
    std::string m_strDbBase;         // web-database base URL
    std::string m_strHttpBase;       // "httpPath", else the view-resource base
    std::string m_strDocFolder;      // the application folder, ending in '/'
    std::string m_strDataFolder;
    std::string m_strThumbFolder;
    std::string m_strTempFolder;
    std::string m_strDownFolder;
    std::string m_strViewBase;       // "viewPath": prefix of resource names
    std::string m_strMediaFilter;
    std::string m_strIconLib;
    std::string m_strTextTable;
    CDornJson m_jsnView;             // the pages and overlays of the application
    std::string m_strViewSource;     // where the view resource is refreshed from
    CDornJson m_jsnShell1;           // two documents for the application shell
    CDornJson m_jsnShell2;
    CDornJson m_jsnAppInfo;
    CDownHttpMng* m_pDownMng = nullptr;
    std::vector<CViewBase*> m_lstNavigate;
    // Every live view: a set, as every row of a long list registers and leaves.
    std::unordered_set<const CViewBase*> m_setViews;
    // Values kept for the application shell.
    int32_t m_nShellMode = 1;
    int32_t m_nShellCount = 10;
    int32_t m_nShellSize1 = 222;
    int32_t m_nShellSize2 = 32;

protected:
    void MakeFolders();
    void LoadAppInfo();
    void ReadAppRecords();
    void LoadViewRes();
    void LoadCustomViewRes();
    void LoadOverlayRes();
    void ReadBuiltIns();
    // Reads a local path through the file layer, a URL with the HTTP client,
    // retrying empty answers with the growing waits (nAttempts in all).
    std::string ReadWithWaits(const std::string& strName, int nAttempts);
    // Writes a downloaded answer as the local copy, only when it is JSON.
    bool StoreCopy(const std::string& strPath, const std::string& strText);
    // Queues a background download of strUrl into the local copy strPath.
    void QueueRefresh(const std::string& strUrl, const std::string& strPath);
    void WipeCustomFolders();

    std::unique_ptr<CViewInstRefresh> m_pRefresh;  // receives the background refreshes
};
