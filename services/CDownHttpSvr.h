// Local HTTP file server: browse the home folder as detail or grid pages,
// stream files with byte ranges, view pictures and thumbnails, serve a fixed
// start page and hand upload forms to a receiver.
#pragma once

#include "foundation/BVDefine.h"
#include "foundation/CBaseObject.h"
#include "media/net/BVDownData.h"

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
class ContentReader;
struct Request;
struct Response;
}  // namespace httplib

class CBaseInst;
class CHttpGate;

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

// What one client browses: its cached listing, view mode and sort order.
struct BVSvrView
{
    std::vector<BVSvrEntry> lstFolders;
    std::vector<BVSvrEntry> lstFiles;
    std::string strListed;
    int nViewMode = 0;   // 0 detail list, 1 thumbnail grid
    int nSortKey = 0;    // 0 name, 1 size, 2 time
    bool bDescend = true;
    bool bImageView = false;
    uint64_t nLastUse = 0;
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

    // strClient names the browser (its address): each keeps its own listing and order.
    std::string BuildDirPage(const std::string& strFolder, const std::string& strUrl,
                             const std::string& strClient = std::string());
    std::string BuildImagePage(const std::string& strPath, const std::string& strClient = std::string());
    static std::string GetFileIcon(const std::string& strName);

    // The extra folder the owner offers: absolute paths of files below the root.
    void SetSharedList(const std::string& strName, const std::vector<std::string>& lstFiles);
    void SetThumbnailMaker(ThumbnailFunc fnMake);
    // The form of the upload being handed to the receiver, on the thread that
    // calls the receiver and during that call only; null anywhere else.
    const BVUploadForm* GetUpload() const;
    // Where a receiver may store an uploaded file: a folder below the root
    // (request-path form) and a file name; "" when refused.
    std::string GetUploadPath(const std::string& strFolder, const std::string& strFileName) const;

    // Port actually listened on (0 until bound), and whether it serves.
    int GetPort() const { return m_nBoundPort.load(); }
    bool IsRunning() const;
    const std::string& GetRoot() const { return m_strRoot; }

private:
    void OnStartPage(const httplib::Request& req, httplib::Response& res);
    void OnUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    void OnBrowse(const httplib::Request& req, httplib::Response& res);
    bool CheckAccess(const httplib::Request& req, httplib::Response& res);
    void SendFile(const std::string& strPath, const httplib::Request& req, httplib::Response& res);
    void SendThumbnail(const std::string& strUrlPath, httplib::Response& res);
    static void SendText(httplib::Response& res, int nStatus, const std::string& strText);

    bool ReadUpload(const httplib::Request& req, const httplib::ContentReader& reader, BVUploadForm& form,
                    bool& bOver);
    BVSvrView& ViewOf(const std::string& strClient);
    bool ListFolder(const std::string& strFolder, bool bShared, BVSvrView& view);
    bool ReadFolder(const std::string& strFolder, BVSvrView& view);
    void ReadSharedList(BVSvrView& view);
    void SortListing(BVSvrView& view);
    std::string RenderDirPage(const std::string& strUrl, const BVSvrView& view);
    std::string MakeLink(const BVSvrEntry& entry, const std::string& strUrl, bool bPlain) const;
    void MakeIcons();

    std::vector<std::string> m_lstShared;
    std::string m_strRoot;
    std::string m_strSharedName;
    BVDownData m_dUpload;
    IBVData* m_pReceiver;
    CHttpGate* m_pServer = nullptr;
    std::mutex m_mtxList;
    std::string m_strAddress;
    int m_nPort = 80;
    std::string m_strPage;
    std::thread m_thListen;
    std::map<std::string, BVSvrView> m_mapViews;  // by client, the least recently used dropped first
    uint64_t m_nViewUse = 0;
    std::string m_strListed;                      // the last listing of any client, for GetStatus
    size_t m_nListedCount = 0;
    std::string m_strIconText, m_strIconPdf, m_strIconDoc, m_strIconZip;
    std::string m_strIconMusic, m_strIconVideo, m_strIconPicture, m_strIconFolder;

    std::mutex m_mtxServer;             // Start/Stop against each other
    std::mutex m_mtxUpload;             // one upload receiver call at a time
    std::atomic<int> m_nBoundPort{0};
    std::string m_strKey;               // access key; empty: loopback only
    int64_t m_nUploadMax = 0;
    std::locale m_locName;
    ThumbnailFunc m_fnThumb;
};
