// Developer tools of the lesson page that check and repair lesson content:
// class files and lesson items (JSON) and media description files (.pbv) in
// a local copy of the content folders or on the content server. They find
// links that lead nowhere, fill in picture sizes, lower-case file names and
// the links to them, copy a book's files and build a file list for the web
// database. Nothing in the user interface calls them; they run on the
// calling thread and block it while they download.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CBaseFile;
class CBaseInst;
class CDownHttpLib;
class CDornJson;
class CJsonItem;
class CJsonNode;
class CViewInst;

class CDavaContentTools
{
public:
    // Bases and the database URL come from the instance when there is one.
    explicit CDavaContentTools(CViewInst* pInst);
    ~CDavaContentTools();

    int32_t CheckBookLevels();
    int32_t CopyBookFiles();
    int32_t MakeVideoFileList();
    int32_t FillImageSizesInFolder(const std::string& strFolder);
    int32_t FillImageSizesInFile(const std::string& strPath);
    int32_t FillImageSize(CJsonNode* pNode);
    int32_t CheckLinksInFolder(const std::string& strFolder);
    int32_t CheckNodeLinks(CJsonNode* pNode);
    int32_t CheckLink(const std::string& strLink);
    int32_t LowerCaseTree(const std::string& strFolder);
    int32_t CollectTree(const std::string& strFolder);
    int32_t CleanTree(const std::string& strFolder);
    int32_t CleanJson(const std::string& strPath);
    int32_t CleanNode(CJsonNode* pNode);
    int32_t CleanLink(CJsonNode* pNode, CJsonItem* pMember);
    int32_t CleanMediaFile(const std::string& strPath);

    // Where the tools read their input texts and write their reports
    // (setting "lesson_tools_folder", default <documents>/temp/).
    static std::string ToolsFolder();
    // The local content copy the book-level check works on; may be a URL
    // (setting "lesson_check_base", default <documents>/dadadoriz/).
    static std::string CheckBase();
    // Paths of the tools' files.
    static constexpr const char* kErrorFile = "peloError.txt";
    static constexpr const char* kBookList = "book.txt";
    static constexpr const char* kBookErrFile = "book_Err.txt";
    static constexpr const char* kBookCopyFolder = "book_new/";
    static constexpr const char* kSizeList = "appvideo/filesize.txt";
    static constexpr const char* kVideoList = "videoFiles.json";

    std::string m_strViewBase;   // JSON and .pbv links are found below it
    std::string m_strHttpBase;   // other links below this one
    std::string m_strDbBase;     // web-database base URL, ending in '/'

    std::string m_strToolFile;   // the file being checked or cleaned
    uint8_t m_bLowerCase = 0;    // never cleared once set
    uint8_t m_bCheckMode = 0;    // never cleared once set
    std::vector<std::string> m_lstFolder;  // CollectTree: deeper folders first
    std::vector<std::string> m_lstFile;
    std::map<std::string, int> m_mapVisited;
    std::map<std::string, int> m_mapFolders;
    int32_t m_nMissed = 0;       // links found missing since the tools were made

protected:
    // Walks subfolders first, then the files of the folder, sorted by name.
    template <class F> void WalkTree(const std::string& strFolder, F&& fnFile);
    // The link joined with a base when relative; empty for a refused link.
    std::string Resolve(const std::string& strLink, const std::string& strBase) const;
    // The check-mode form: scheme, host and the "dav/" prefixes removed, then joined.
    std::string CheckUrl(const std::string& strValue, const std::string& strBase) const;
    // Whether anything comes back for the first 32 bytes of the URL or path.
    bool LinkAlive(const std::string& strUrl);
    // A local file or a URL loaded into the document; null when it does not parse.
    CJsonNode* LoadDoc(CDornJson& doc, const std::string& strPath);
    // Writes back only below the folders the tools were given or configured with.
    bool MayWrite(const std::string& strPath) const;
    void ReportMissing(const std::string& strFile, const std::string& strText, const std::string& strUrl);
    void NoteFolder(const std::string& strValue);

    CViewInst* m_pInst;
    CBaseInst* m_pBaseInst;
    std::unique_ptr<CDownHttpLib> m_pDown;
    std::unique_ptr<CBaseFile> m_pErrFile;
    std::vector<std::string> m_lstRoots;  // folders writes may go to
};
