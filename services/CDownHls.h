// HLS downloader: copies HLS presentations into local folders. A master
// playlist is followed to its first variant; every segment and key is
// fetched by a pool of workers and stored under its own file name, and a
// local "index.m3u8" that refers to the local files is written at the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CDownHttpBase;

// One media segment ("#EXTINF") or key ("#EXT-X-KEY") of a playlist.
struct BVHlsSegment
{
    std::string strUrl;
    std::string strPath;     // folder + local file name it is stored as
    int32_t nDuration = 0;   // ms; 0 for keys
    int32_t nStart = 0;      // ms: sum of the earlier durations
    int32_t nFetchTime = 0;  // tick when it was last handed out
    int32_t nFailures = 0;
    int32_t nClaims = 0;     // workers holding it right now
    int64_t nSize = 0;       // bytes stored; non-zero means done
    int32_t nRetryAt = 0;    // after a failure: tick before which it waits
    bool bKey = false;
};

class CDownHls
{
public:
    explicit CDownHls(void* pOwner);
    virtual ~CDownHls();

    virtual int32_t AddTask(const char* szUrl, const char* szFolder);
    // Check tool for a local copy: logs each segment's playlist start and
    // duration and the time its first time stamp gives, relative to the first
    // segment. BV_ERR_FAILED when the playlist cannot be read, the parse
    // result when it is not a playlist.
    virtual int32_t CheckTimes(const char* szPath);
    virtual int32_t SetSkip(bool bSkip);
    virtual int32_t LinkThread();
    virtual int32_t ParsePlaylist(const std::string& strText);
    virtual std::string ResolveUrl(const std::string& strLine);
    virtual int32_t DownSegments(CDownHttpBase* pDown);
    virtual int32_t WriteIndex();

    // The local file name of a segment or key URL: the text after its last
    // '/', cut before the first '?', made a plain name that is never "",
    // "." or ".." and never the local index's name.
    static std::string LocalName(const std::string& strUrl);
    // Pause before the n-th retry of a failed segment: 100 ms doubling, at most 2 s.
    static int32_t RetryDelay(int32_t nFailures);

    // Progress for a host.
    int GetSegmentCount() const { return m_nSegCount.load(); }
    int GetSavedCount() const { return m_nSaved.load(); }
    int GetElapsed() const { return m_nElapsed.load(); }
    std::vector<std::string> GetFinished();

protected:
    // Replaces the segment list under the lock; records still held by a
    // worker are retired instead of deleted.
    void ReplaceSegments(std::vector<BVHlsSegment*>& lstNew);
    // The URI of a key line and where it sits; false when it has none.
    bool AcceptUrl(const std::string& strUrl, bool bLog);
    static bool FindKeyUri(const std::string& strLine, size_t& nPos, size_t& nLen);
    bool StoreBody(BVHlsSegment* pSeg, const std::string& strBody);
    void FreeSegments();
    // Downloads the current URL and parses it, following variants; the
    // current URL ends as the last playlist's final URL. BV_ERR_AGAIN (logged)
    // when a download fails.
    int32_t FetchPlaylist(CDownHttpBase* pDown, std::string& strText);
    // Sets the stop flag, interrupts the downloads and joins the link thread.
    void StopLink();
    // StopLink, then joins the segment workers. A derived class calls it in its
    // own destructor: the threads call virtual operations, which must not run
    // while the object is being taken apart.
    void StopThreads();
    // The folder with a trailing '/', created with its parents.
    static std::string FolderPath(const char* szFolder);
    void SetPlaylistDown(CDownHttpBase* pDown);
    void StopDownloads();

    void* m_pOwner;
    std::string m_strUrl;
    std::string m_strVariant;
    std::string m_strFolder;
    std::mutex m_mtx;
    std::thread m_thLink;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bSkip{false};
    CDownHttpBase* m_pPlayDown = nullptr;  // owned by the link thread
    std::map<std::string, std::string> m_mapTasks;
    std::vector<std::string> m_lstLines;
    std::vector<BVHlsSegment*> m_lstSegments;
    std::list<BVHlsSegment*> m_lstPending;
    std::vector<BVHlsSegment*> m_lstRetired;
    std::vector<std::thread> m_lstFileThreads;
    std::vector<std::string> m_lstFinished;
    std::atomic<int> m_nSegCount{0};
    std::atomic<int> m_nSaved{0};
    std::atomic<int> m_nElapsed{0};
    int32_t m_nTargetMs = 0;                       // "#EXT-X-TARGETDURATION" of the last playlist
    std::vector<CDownHttpBase*> m_lstWorkerDowns;  // so that stopping can interrupt them

private:
    void FileThread();
};
