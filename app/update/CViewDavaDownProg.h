// The resource-download view: compares the packages the web database lists
// with the local files by size, downloads what differs, unpacks each one and
// shows the progress meanwhile. The main view creates its pages once it hides.
#pragma once

#include "foundation/CDornJson.h"
#include "gui/core/CViewBase.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CViewDavaDownProg : public CViewBase
{
public:
    explicit CViewDavaDownProg(CViewInst* pInst);
    ~CViewDavaDownProg() override;

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    // A finished package, on a download worker.
    int32_t OnData(BVDownData* pData) override;

    // The percentage to draw: never below what was drawn before.
    int32_t Percent();
    int32_t Pending() const { return m_nPending.load(); }

    // Developer operations, not used by the program: the file list of the
    // files folder ("app_files.json" beside them, for the web database's
    // app_files table) and the rows of one folder of it (not recursive).
    int32_t MakeFileList();
    int32_t AddFolderFiles(const std::string& strFolder, CJsonNode* pRecord);
    // The folder the file list describes: the setting "app_files_folder".
    static std::string FilesFolder();

    // An empty answer is asked for again this many times, then counted finished.
    static constexpr int32_t kMaxRetries = 3;
    static constexpr const char* kCacheFile = "bvAppFile.json";
    // The package that carries the interface font.
    static constexpr const char* kFontPackage = "bvfont.zip";
    static bool IsFontPackage(const std::string& strName);

protected:
    void QueuePackage(const std::string& strUrl);
    // With nothing else to fetch: a newer application package for this user, queued; false when none.
    bool OfferAppPackage();
    // The child "viewTextInfo" shows the text of a member of this view's node.
    void ShowInfo(const char* szMember);
    void Finished(const std::string& strUrl);
    // After the font package: the drawing layer takes the font if it had none.
    void ReloadFont();

    CDornJson m_jsnFiles;
    std::mutex m_mtx;                          // the finished-download handling
    std::vector<std::string> m_lstDown;
    std::map<std::string, int32_t> m_mapTries;  // empty answers per URL
    std::map<std::string, int64_t> m_mapSize;   // listed size per URL
    std::map<std::string, std::string> m_mapFile;  // listed name per URL, below the download folder
    std::atomic<int32_t> m_nPending{0};
    float m_fTotal = 0.0f;
    std::atomic<int64_t> m_nFinished{0};
    int32_t m_nShown = 0;
    uint8_t m_bAppMode = 0;
    std::string m_strAppUrl;                   // the application package being fetched
};

// Server names that become local paths or fetch paths: relative, no ".."
// segment, no backslash, no scheme.
bool BVSafeServerName(const std::string& strName);

// Registers the view under "viewDavaDown".
void BVRegisterDownProg();
