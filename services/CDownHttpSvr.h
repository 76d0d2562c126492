// Local HTTP file server: browse the home folder as detail or grid pages,
// stream files with byte ranges, view pictures and thumbnails, serve a fixed
// start page and hand upload forms to a receiver.
#pragma once

#include "foundation/BVDefine.h"
#include "foundation/CBaseObject.h"
#include "media/BVDownData.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <locale>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

class CBaseInst;

// One part of an upload form. The file name is already reduced to a plain
// base name (see MakeSafeFileName).
struct BVUploadField
{
    std::string strName;
    std::string strContent;
    std::string strFileName;
    std::string strContentType;
};
typedef std::map<std::string, BVUploadField> BVUploadForm;

// One row of a folder listing.
struct BVSvrEntry
{
    std::string strName;      // file name; shared-list files: path below the root, with a leading '/'
    std::string strSizeText;  // "-" for folders
    std::string strTimeText;  // "%Y-%m-%d %H:%M", local time
    std::string strIcon;      // character reference of the detail list
    int64_t nSize = 0;
    int64_t nTime = 0;        // seconds since 1970
    bool bPicture = false;
    bool bFolder = false;
    bool bShared = false;
};

class CDownHttpSvr : public CBaseObject
{
public:
    // Makes media thumbnails: the JPEG bytes for a local picture or video
    // file, empty when none can be made. The engine's MakeThumbnail unless
    // another maker is set.
    typedef std::function<std::string(const std::string& strPath)> ThumbnailFunc;

    CDownHttpSvr(CBaseInst* pInst, IBVData* pReceiver);
    virtual ~CDownHttpSvr();

    // nPort < 0 keeps the configured port; 0 lets the system choose one.
    virtual int32_t Start(const char* szAddress, int nPort, const char* szPage);
    virtual int32_t Stop();
    virtual std::string GetStatus();
    virtual int32_t onListenFunc();

    std::string BuildDirPage(const std::string& strFolder, const std::string& strUrl);
    std::string BuildImagePage(const std::string& strPath);
    static std::string GetFileIcon(const std::string& strName);

    // The extra folder the owner offers: absolute paths of files below the root.
    void SetSharedList(const std::string& strName, const std::vector<std::string>& lstFiles);
    void SetThumbnailMaker(ThumbnailFunc fnMake);
    // Valid only while the upload receiver is being called.
    const BVUploadForm* GetUpload() const { return m_pUpload; }
    // Where a receiver may store an uploaded file: a folder below the root
    // (request-path form) and a file name; "" when refused.
    std::string GetUploadPath(const std::string& strFolder, const std::string& strFileName) const;

    // Port actually listened on (0 until bound), and whether it serves.
    int GetPort() const { return m_nBoundPort.load(); }
    bool IsRunning() const;
    const std::string& GetRoot() const { return m_strRoot; }

private:
    void OnStartPage(const httplib::Request& req, httplib::Response& res);
    void OnUpload(const httplib::Request& req, httplib::Response& res);
    void OnBrowse(const httplib::Request& req, httplib::Response& res);
    bool CheckAccess(const httplib::Request& req, httplib::Response& res);
    void SendFile(const std::string& strPath, const httplib::Request& req, httplib::Response& res);
    void SendThumbnail(const std::string& strUrlPath, httplib::Response& res);
    static void SendText(httplib::Response& res, int nStatus, const std::string& strText);

    bool ReadFolder(const std::string& strFolder);
    void ReadSharedList();
    void SortListing();
    std::string RenderDirPage(const std::string& strUrl);
    std::string MakeLink(const BVSvrEntry& entry, const std::string& strUrl, bool bPlain) const;
    void MakeIcons();

    std::vector<std::string> m_lstShared;
    std::string m_strRoot;
    std::string m_strSharedName;
    BVDownData m_dUpload;
    const BVUploadForm* m_pUpload = nullptr;
    IBVData* m_pReceiver;
    httplib::Server* m_pServer = nullptr;
    std::mutex m_mtxList;
    std::string m_strAddress;
    int m_nPort = 80;
    std::string m_strPage;
    std::thread m_thListen;
    std::vector<BVSvrEntry> m_lstFolders;
    std::vector<BVSvrEntry> m_lstFiles;
    std::string m_strListed;
    int m_nViewMode = 0;
    int m_nSortKey = 0;
    bool m_bDescend = true;
    bool m_bImageView = false;
    std::string m_strIconText, m_strIconPdf, m_strIconDoc, m_strIconZip;
    std::string m_strIconMusic, m_strIconVideo, m_strIconPicture, m_strIconFolder;

    std::mutex m_mtxServer;             // Start/Stop against each other
    std::mutex m_mtxUpload;             // one upload receiver call at a time
    std::atomic<int> m_nBoundPort{0};
    std::atomic<bool> m_bListenDone{false};
    std::string m_strKey;               // access key; empty: loopback only
    int64_t m_nUploadMax = 0;
    std::locale m_locName;
    ThumbnailFunc m_fnThumb;
};
