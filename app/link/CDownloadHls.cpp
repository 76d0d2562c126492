/*
 * Fetches a playlist in one blocking call and then its segments one at a time, each finished
 * segment queuing the next. Start stores the playlist, collects its segment lines and queues the
 * first; the download manager hands each answer to OnData, which stores it or tries again and then
 * moves on. m_mutex guards the state shared by the caller and the manager's worker. m_bRunning
 * stays true while a segment is queued or under way, and WaitDone sleeps until OnData clears it.
 */
#include "app/link/CDownloadHls.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "media/net/CDownHttpLib.h"
#include "media/net/CDownHttpMng.h"

#include <chrono>
#include <cstdio>

namespace {

// The name after the last '/' up to the first '?'; empty when it could leave the folder.
std::string SegmentName(const std::string& strUrl)
{
    // The query is cut before the last slash is searched, so a slash inside the query does not
    // count: "a/b.ts?k=x/y" gives "b.ts".
    std::string strName = strUrl.substr(0, strUrl.find('?'));
    size_t nSlash = strName.rfind('/');
    if (nSlash != std::string::npos)
        strName.erase(0, nSlash + 1);
    if (strName.empty() || strName == "." || strName == ".." || strName.find('\\') != std::string::npos)
        return std::string();
    return strName;
}

}  // namespace

CDownloadHls::CDownloadHls(CDownHttpMng* pMng, const std::atomic<bool>* pStop) : m_pMng(pMng), m_pStop(pStop)
{
    Reset();
}

CDownloadHls::~CDownloadHls()
{
    // a worker may be handing a segment to this object
    if (m_pMng != nullptr)
        m_pMng->RemoveTasks(this);
}

int32_t CDownloadHls::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nStartMs = GetTickMs();
    m_llTotal = 0;
    return BV_OK;
}

int32_t CDownloadHls::Start(const std::string& strUrl, const std::string& strFolder)
{
    CDownHttpLib down(nullptr, nullptr);
    std::string strList = down.Down(strUrl.c_str(), nullptr, nullptr);
    std::string strName = SegmentName(strUrl);
    if (strList.empty() || m_pMng == nullptr || strName.empty())
        return BV_ERR_FAILED;
    m_strFolder = strFolder.empty() || strFolder.back() == '/' ? strFolder : strFolder + "/";
    MakeDirs(m_strFolder.c_str());
    std::string strPlain = strUrl.substr(0, strUrl.find('?'));
    // The slash is kept so that a relative line can simply be appended: "host/live/list.m3u8?t=1"
    // gives "host/live/". Without any slash, npos + 1 wraps to 0 and the base is empty.
    m_strBase = strPlain.substr(0, strPlain.rfind('/') + 1);

    std::deque<std::string> lstLines;
    size_t nStart = 0;
    while (nStart < strList.size()) {
        size_t nEnd = strList.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = strList.size();
        std::string strLine = strList.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        // Lines that begin with '#' are playlist tags or comments; the rest name segments.
        if (!strLine.empty() && strLine[0] != '#')
            lstLines.push_back(strLine);
    }
    if (lstLines.empty())
        return BV_ERR_FAILED;
    // the playlist beside its segments, so the folder plays by itself
    CBaseFile::SaveWhole((m_strFolder + strName).c_str(), strList.data(), int64_t(strList.size()));
    // Called before the lock below because Reset takes the same mutex, which is not recursive.
    Reset();
    // Held while the first segment is queued. OnData needs the same mutex, so even a very quick
    // answer waits until m_bRunning is set and cannot have its result overwritten here.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lstLines = std::move(lstLines);
    m_bRunning = QueueNext();
    return m_bRunning ? BV_OK : BV_ERR_FAILED;
}

bool CDownloadHls::Queue(const std::string& strUrl, int nTry)
{
    auto* pTask = new BVDownTask;
    pTask->strUrl = strUrl;
    pTask->pRecv = this;
    pTask->nUser = nTry;
    // Once accepted, the task is deleted by OnData; a refused one is still owned here.
    if (m_pMng->AddTask(pTask, false) != BV_OK) {
        delete pTask;
        return false;
    }
    return true;
}

// Under the mutex.
bool CDownloadHls::QueueNext()
{
    // A line the manager refuses is dropped and the next one is tried, so false means that the
    // list has run out.
    while (!m_lstLines.empty()) {
        std::string strUrl = ResolveSegmentUrl(m_lstLines.front());
        m_lstLines.pop_front();
        if (Queue(strUrl, 1))
            return true;
    }
    return false;
}

int32_t CDownloadHls::OnData(BVDownData* pData)
{
    auto* pTask = static_cast<BVDownTask*>(pData->pSource);
    std::lock_guard<std::mutex> lock(m_mutex);
    int32_t nResult = BV_OK;
    // nUser holds the number of the try. With kMaxTries at 3, an empty first answer queues try 2
    // and an empty second one try 3; an empty third answer falls through and counts as failed. A
    // set stop flag ends the retries at once.
    if (pTask->strBody.empty() && pTask->nUser < kMaxTries && !(m_pStop != nullptr && m_pStop->load())) {
        // an empty answer: the same segment once more, a bounded number of times
        if (Queue(pTask->strUrl, pTask->nUser + 1)) {
            // The retry is a task of its own, so the answered one ends here. m_bRunning stays true
            // because the job is still under way.
            delete pTask;
            return BV_ERR_AGAIN;
        }
    }
    if (pTask->strBody.empty()) {
        m_nFailed++;
        BVLOGW_AT(nullptr, "CDownloadHls", "It gave up the segment %s", pTask->strUrl.c_str());
    } else {
        std::string strName = SegmentName(pTask->strUrl);
        if (strName.empty() ||
            CBaseFile::SaveWhole((m_strFolder + strName).c_str(), pTask->strBody.data(), int64_t(pTask->strBody.size())) < 0) {
            m_nFailed++;
            BVLOGW_AT(nullptr, "CDownloadHls", "It cannot store the segment %s", pTask->strUrl.c_str());
        } else {
            m_llTotal += int64_t(pTask->strBody.size());
            m_nDone++;
        }
    }
    delete pTask;

    // Tested after the storing above, so a segment that arrives during a stop is still written,
    // but no further one is queued.
    if (m_pStop != nullptr && m_pStop->load()) {
        nResult = BV_ERR_STATE;
        m_bRunning = false;
    } else {
        m_bRunning = QueueNext();
        char szLine[128];
        snprintf(szLine, sizeof(szLine), "Download:  % 8d - %d  time: %d  ", int(m_lstLines.size()) + m_nDone, m_nDone,
                 int(TickDiff(GetTickMs(), m_nStartMs)));
        m_strLastLine = szLine;
        if (IBVLogView* pView = GetLogView())
            pView->AppendLine(szLine);
    }
    // The mutex is still held, so a waiter can return only after this call is over and then finds
    // the final counters.
    if (!m_bRunning)
        m_cvDone.notify_all();
    return nResult;
}

std::string CDownloadHls::ResolveSegmentUrl(const std::string& strLineIn) const
{
    std::string strLine = strLineIn;
    if (!strLine.empty() && strLine.back() == '\r')
        strLine.pop_back();
    if (strLine.compare(0, 4, "http") == 0)
        return strLine;
    if (!strLine.empty() && strLine[0] == '/') {
        size_t nSlash = m_strBase.size() > 8 ? m_strBase.find('/', 8) : std::string::npos;
        return (nSlash == std::string::npos ? m_strBase : m_strBase.substr(0, nSlash)) + strLine;
    }
    return m_strBase + strLine;
}

bool CDownloadHls::WaitDone(int nMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before sleeping, so this returns true at once when nothing is
    // running, also before Start.
    return m_cvDone.wait_for(lock, std::chrono::milliseconds(nMs), [this] { return !m_bRunning; });
}

std::string CDownloadHls::LastLine()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strLastLine;
}
