// Sequential segment downloader: fetches one HLS playlist and stores its
// segments, one after the other, in a folder through the download manager.
#pragma once

#include "foundation/BVDefine.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

class CDownHttpMng;
struct BVDownTask;

class CDownloadHls : public IBVData
{
public:
    // pStop: the owner's stop flag, read before each next segment; may be null.
    CDownloadHls(CDownHttpMng* pMng, const std::atomic<bool>* pStop);
    virtual ~CDownloadHls();

    int32_t Reset();
    // Reads the playlist, keeps its segment lines and queues the first one.
    // BV_ERR_FAILED when the playlist is empty or names no segment.
    int32_t Start(const std::string& strUrl, const std::string& strFolder);
    int32_t OnData(BVDownData* pData) override;
    std::string ResolveSegmentUrl(const std::string& strLine) const;
    // Until every segment is done or the stop flag ends the job; false after nMs.
    bool WaitDone(int nMs);
    std::string LastLine();

    // Attempts of one segment whose answer stays empty before it is skipped.
    static constexpr int kMaxTries = 3;

    std::string m_strBase;          // segment lines are resolved against it
    std::string m_strFolder;        // ends in '/'
    int32_t m_nDone = 0;            // segments written
    int32_t m_nFailed = 0;          // segments skipped after kMaxTries
    int64_t m_llTotal = 0;          // bytes written
    int32_t m_nStartMs = 0;
    std::string m_strLastLine;      // newest progress line (under the mutex)

private:
    bool QueueNext();
    bool Queue(const std::string& strUrl, int nTry);

    CDownHttpMng* m_pMng;
    const std::atomic<bool>* m_pStop;
    std::mutex m_mutex;             // guards the segment lines, counters and the running flag
    std::condition_variable m_cvDone;
    std::deque<std::string> m_lstLines;
    bool m_bRunning = false;        // a segment download is queued or under way
};
