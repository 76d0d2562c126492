/*
 * Downloads HLS playlists with their segments and keys into a folder and writes an index that
 * refers to the local copies. AddTask queues a URL and starts the link thread, which handles one
 * task at a time: it follows variants to a media playlist, parses that into segments and queues
 * them. The file threads and the link thread drain this queue through DownSegments, each with its
 * own downloader. m_mtx guards the segment lists, but is released during a transfer. The link
 * thread then waits until everything is stored and calls WriteIndex.
 */
#include "services/CDownHls.h"

#include "foundation/BVDefine.h"
#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilText.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "media/CDownHttpCurl.h"
#include "media/CDownHttpLib.h"
#include "media/CSourceBts.h"
#include "services/BVSafePath.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const char* const kTag = "DownHLS";
const char* const kIndexName = "index.m3u8";
constexpr int kFileThreads = 16;
// A segment handed out this long ago without being stored is handed out again.
constexpr int32_t kReclaimMs = 10001;
constexpr int32_t kRetryFirstMs = 100;
constexpr int32_t kRetryMaxMs = 2000;

}  // namespace

CDownHls::CDownHls(void* pOwner) : m_pOwner(pOwner) {}

// The threads have to end first, as they work on the segments deleted next.
CDownHls::~CDownHls()
{
    StopThreads();
    FreeSegments();
}

void CDownHls::StopThreads()
{
    // The link thread starts the workers: once it has ended no worker can start.
    StopLink();
    for (std::thread& t : m_lstFileThreads) {
        if (t.joinable())
            t.join();
    }
}

// The flag goes up before the transfers are aborted, so a thread whose Down returns early sees it
// and leaves instead of starting the next one.
void CDownHls::StopLink()
{
    m_bStop = true;
    StopDownloads();
    if (m_thLink.joinable())
        m_thLink.join();
}

// Returns the folder with a closing slash, so names can be appended directly. The argument must
// not be empty, since back() is undefined then; AddTask checks this.
std::string CDownHls::FolderPath(const char* szFolder)
{
    std::string folder = szFolder;
    if (folder.back() != '/')
        folder += '/';
    MakeDirs(folder.c_str());
    return folder;
}

// Follows master playlists until one has no variant. BV_OK does not mean there are segments: the
// result of ParsePlaylist is not passed on, so LinkThread looks at m_lstSegments. On failure
// strText is empty.
int32_t CDownHls::FetchPlaylist(CDownHttpBase* pDown, std::string& strText)
{
    m_strVariant.clear();
    strText = pDown->Down(m_strUrl.c_str());
    while (!strText.empty()) {
        // Relative lines are resolved against m_strUrl, so it takes the downloader's address
        // before parsing.
        if (pDown->GetUrl() && *pDown->GetUrl())
            m_strUrl = pDown->GetUrl();
        ParsePlaylist(strText);
        if (m_strVariant.empty() || m_bStop)
            return BV_OK;
        m_strUrl = m_strVariant;
        strText = pDown->Down(m_strUrl.c_str());
    }
    BVLOGI_AT(nullptr, kTag, "It download %s failed!", m_strUrl.c_str());
    m_strVariant.clear();
    return BV_ERR_AGAIN;
}

// Deletes claimed segments too, so no thread may be running.
void CDownHls::FreeSegments()
{
    std::lock_guard<std::mutex> lk(m_mtx);
    m_lstPending.clear();
    for (BVHlsSegment* s : m_lstSegments)
        delete s;
    m_lstSegments.clear();
    for (BVHlsSegment* s : m_lstRetired)
        delete s;
    m_lstRetired.clear();
}

void CDownHls::SetPlaylistDown(CDownHttpBase* pDown)
{
    std::lock_guard<std::mutex> lk(m_mtx);
    m_pPlayDown = pDown;
}

// Holding the lock keeps the downloaders alive during the calls: each thread takes its own off the
// list under m_mtx before destroying it.
void CDownHls::StopDownloads()
{
    std::lock_guard<std::mutex> lk(m_mtx);
    if (m_pPlayDown)
        m_pPlayDown->Stop();
    for (CDownHttpBase* d : m_lstWorkerDowns)
        d->Stop();
}

// Tasks are keyed by URL: adding one again before it is picked up leaves a single task with the
// newer folder.
int32_t CDownHls::AddTask(const char* szUrl, const char* szFolder)
{
    if (!szUrl || !*szUrl || !szFolder || !*szFolder)
        return BV_ERR_BADARG;
    std::lock_guard<std::mutex> lk(m_mtx);
    m_mapTasks[szUrl] = FolderPath(szFolder);
    if (!m_thLink.joinable() && !m_bStop)
        m_thLink = std::thread([this] { LinkThread(); });
    return BV_OK;
}

// Logs the playlist times of a local copy beside the timestamps found in its files. Segments that
// cannot be probed are logged and passed over, so BV_OK says only that the playlist was parsed.
int32_t CDownHls::CheckTimes(const char* szPath)
{
    if (!szPath || !*szPath)
        return BV_ERR_BADARG;
    std::string text;
    {
        CBaseFile file(szPath, true, -1);
        if (!file.IsOpen() || !file.GetData()) {
            BVLOGW_AT(nullptr, kTag, "It cannot read %s", szPath);
            return BV_ERR_FAILED;
        }
        text.assign(file.GetData(), (size_t)file.GetLength());
    }
    std::string path = szPath;
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // Parsed by a helper object, so that a task this downloader runs keeps its playlist.
    CDownHls check(m_pOwner);
    // With a local path as base, relative lines resolve into its folder and AcceptUrl lets them
    // pass.
    check.m_strUrl = path;
    check.m_strFolder = folder;
    int32_t rc = check.ParsePlaylist(text);
    if (rc != BV_OK)
        return rc;
    int64_t firstPts = -1;
    for (BVHlsSegment* seg : check.m_lstSegments) {
        if (seg->bKey)
            continue;
        BVLOGI_AT(nullptr, kTag, "hls time: % 8d  % 8d", seg->nStart, seg->nDuration);
        // The local copy sits beside the playlist under its local name.
        std::string local = folder + LocalName(seg->strUrl);
        CBaseFile file(local.c_str(), true, -1);
        int64_t pts = -1;
        if (file.IsOpen() && file.GetBuff() && file.GetLength() > 0) {
            CSourceBts probe(nullptr, nullptr);
            if (probe.ProbeBuffer(file.GetBuff(), (int32_t)file.GetLength(), &pts) != BV_OK)
                pts = -1;
        }
        if (pts < 0) {
            BVLOGW_AT(nullptr, kTag, "It cannot probe %s", local.c_str());
            continue;
        }
        if (firstPts < 0)
            firstPts = pts;
        // Relative to the first segment that could be probed, which prints 0; a timestamp 900000
        // higher prints 10000.
        BVLOGI_AT(nullptr, kTag, "The time: % 8lld", (long long)((pts - firstPts) / 90));
    }
    return BV_OK;
}

// Setting it makes DownSegments and the waiting loop give up the current task, which then gets no
// index. LinkThread clears it when it picks the next task.
int32_t CDownHls::SetSkip(bool bSkip)
{
    m_bSkip = bSkip;
    return BV_OK;
}

std::vector<std::string> CDownHls::GetFinished()
{
    std::lock_guard<std::mutex> lk(m_mtx);
    return m_lstFinished;
}

// Doubles the wait with each failure: 100, 200, 400, 800, 1600, then 2000 from the sixth on, where
// 3200 is cut. The loop ends at the cap, so a large count cannot overflow.
int32_t CDownHls::RetryDelay(int32_t nFailures)
{
    int32_t delay = kRetryFirstMs;
    for (int32_t i = 1; i < nFailures && delay < kRetryMaxMs; ++i)
        delay *= 2;
    return std::min(delay, kRetryMaxMs);
}

// Gives the part after the last slash without its query: a/b.ts?x=1 becomes b.ts. The parser,
// WriteIndex and CheckTimes each call it, so it must depend on nothing but the URL.
std::string CDownHls::LocalName(const std::string& strUrl)
{
    size_t slash = strUrl.rfind('/');
    std::string name = slash == std::string::npos ? strUrl : strUrl.substr(slash + 1);
    name = name.substr(0, name.find('?'));
    char fallback[32];
    // A name the URL does not give is made from it, so that the writer and the index agree.
    uint32_t h = 2166136261u;
    // Hashes the whole URL with 32-bit wraparound, so the same URL gives the same seg_ name with
    // eight hex digits each time.
    for (unsigned char c : strUrl)
        h = (h ^ c) * 16777619u;
    std::snprintf(fallback, sizeof(fallback), "seg_%08x", h);
    name = MakeSafeFileName(name, fallback);
    // WriteIndex puts its own index.m3u8 into this folder and would overwrite a download of that
    // name.
    if (name == kIndexName)
        name = std::string("_") + kIndexName;
    return name;
}

std::string CDownHls::ResolveUrl(const std::string& strLine)
{
    std::string line = strLine;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (IsHttpUrl(line, true))
        return line;
    if (!line.empty() && line[0] == '/') {
        size_t host = m_strUrl.find('/', 8);
        return (host == std::string::npos ? m_strUrl : m_strUrl.substr(0, host)) + line;
    }
    size_t last = m_strUrl.rfind('/');
    return (last == std::string::npos ? std::string() : m_strUrl.substr(0, last + 1)) + line;
}

// ParsePlaylist asks with logging; WriteIndex repeats the test silently, as the refusal is already
// logged.
bool CDownHls::AcceptUrl(const std::string& strUrl, bool bLog)
{
    // A playlist fetched over HTTP may only send us to HTTP(S) resources.
    if (!IsHttpUrl(m_strUrl, true) || IsHttpUrl(strUrl, true))
        return true;
    if (bLog)
        BVLOGW_AT(nullptr, kTag, "It refuses the segment %s", strUrl.c_str());
    return false;
}

// Finds the key address inside its quotes; nPos and nLen are set only on true. In
// #EXT-X-KEY:METHOD=AES-128,URI="k.key" they are 31 and 5.
bool CDownHls::FindKeyUri(const std::string& strLine, size_t& nPos, size_t& nLen)
{
    // The quoted URI attribute; other quoted attributes (KEYFORMAT...) may follow it.
    size_t uri = strLine.find("URI=\"");
    if (uri != std::string::npos) {
        size_t end = strLine.find('"', uri + 5);
        if (end == std::string::npos || end == uri + 5)
            return false;
        nPos = uri + 5;
        nLen = end - nPos;
        return true;
    }
    // Without a URI attribute, the text between the first and the last quote is taken.
    size_t first = strLine.find('"');
    size_t last = strLine.rfind('"');
    if (first == std::string::npos || first == 0 || last <= first + 1)
        return false;
    nPos = first + 1;
    nLen = last - nPos;
    return true;
}

// Takes ownership of the new segments and leaves lstNew empty. A segment that a thread is fetching
// cannot be deleted yet; it moves to the retired list until its claims are gone.
void CDownHls::ReplaceSegments(std::vector<BVHlsSegment*>& lstNew)
{
    std::lock_guard<std::mutex> lk(m_mtx);
    // Everything queued belongs to the old list.
    m_lstPending.clear();
    for (BVHlsSegment* s : m_lstSegments) {
        if (s->nClaims > 0)
            m_lstRetired.push_back(s);
        else
            delete s;
    }
    // Frees retired segments whose last fetch has ended since.
    m_lstRetired.erase(std::remove_if(m_lstRetired.begin(), m_lstRetired.end(),
                                      [](BVHlsSegment* s) {
                                          if (s->nClaims > 0)
                                              return false;
                                          delete s;
                                          return true;
                                      }),
                       m_lstRetired.end());
    // After the swap lstNew holds the old pointers, already deleted or retired, so they are just
    // dropped.
    m_lstSegments.swap(lstNew);
    lstNew.clear();
}

// Splits the text and either sets m_strVariant, leaving the segments alone, or replaces the
// segments. Text without usable lines gives BV_ERR_NOTHANDLED, and a first line other than #EXTM3U
// gives BV_ERR_DATA.
int32_t CDownHls::ParsePlaylist(const std::string& strText)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < strText.size()) {
        size_t nl = strText.find('\n', pos);
        if (nl == std::string::npos)
            nl = strText.size();
        std::string line = strText.substr(pos, nl - pos);
        pos = nl + 1;
        // Drops blank lines, so that an address directly follows its tag in the list.
        if (line.size() < 4)
            continue;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        lines.push_back(line);
    }
    m_lstLines = lines;
    if (lines.empty())
        return BV_ERR_NOTHANDLED;
    if (!StartsWith(lines[0], "#EXTM3U"))
        return BV_ERR_DATA;

    m_strVariant.clear();
    for (size_t i = 0; i < lines.size(); ++i) {
        // The first variant listed is taken, whatever its bandwidth.
        if (StartsWith(lines[i], "#EXT-X-STREAM-INF")) {
            if (i + 1 < lines.size())
                m_strVariant = ResolveUrl(lines[i + 1]);
            return BV_OK;
        }
    }

    auto acceptable = [this](const std::string& url) { return AcceptUrl(url, true); };
    std::vector<BVHlsSegment*> segs;
    int32_t start = 0;
    m_nTargetMs = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (StartsWith(line, "#EXT-X-TARGETDURATION:")) {
            m_nTargetMs = std::atoi(line.c_str() + 22) * 1000;
        } else if (StartsWith(line, "#EXTINF")) {
            size_t colon = line.find(':');
            // atof stops at the comma before the title: "#EXTINF:9.5,name" gives 9.5 and so 9500
            // ms.
            double secs = colon == std::string::npos ? 0.0 : std::atof(line.c_str() + colon + 1);
            int32_t dur = (int32_t)(secs * 1000.0);
            if (i + 1 >= lines.size())
                break;
            std::string url = ResolveUrl(lines[++i]);
            if (acceptable(url)) {
                BVHlsSegment* seg = new BVHlsSegment;
                seg->strUrl = url;
                seg->strPath = m_strFolder + LocalName(url);
                seg->nDuration = dur;
                seg->nStart = start;
                segs.push_back(seg);
            }
            // Advances for a refused segment as well, so the later ones keep their place on the
            // time line.
            start += dur;
        } else if (StartsWith(line, "#EXT-X-KEY")) {
            size_t at = 0, len = 0;
            if (FindKeyUri(line, at, len)) {
                std::string url = ResolveUrl(line.substr(at, len));
                if (acceptable(url)) {
                    // A key is fetched through the same queue as the segments, but takes no time
                    // on the time line.
                    BVHlsSegment* seg = new BVHlsSegment;
                    seg->strUrl = url;
                    seg->strPath = m_strFolder + LocalName(url);
                    seg->bKey = true;
                    segs.push_back(seg);
                }
            }
        }
    }
    ReplaceSegments(segs);
    return BV_OK;
}

bool CDownHls::StoreBody(BVHlsSegment* pSeg, const std::string& strBody)
{
    CBaseFile file(pSeg->strPath.c_str(), false, 0);
    if (!file.IsOpen())
        return false;
    bool ok = file.Write(strBody.data(), (int)strBody.size()) == (int)strBody.size();
    file.Close();
    return ok;
}

// Fetches until no queued segment is due, then returns, so the callers have to come back for
// retries.
int32_t CDownHls::DownSegments(CDownHttpBase* pDown)
{
    while (!m_bStop && !m_bSkip) {
        BVHlsSegment* seg = nullptr;
        {
            std::lock_guard<std::mutex> lk(m_mtx);
            int32_t now = GetTickMs();
            auto it = std::find_if(m_lstPending.begin(), m_lstPending.end(), [now](BVHlsSegment* s) {
                return s->nFailures == 0 || TickDiff(now, s->nRetryAt) >= 0;
            });
            if (it == m_lstPending.end())
                break;  // empty, or every queued segment is waiting for its retry
            seg = *it;
            m_lstPending.erase(it);
            // The claim keeps the segment alive while the lock is released for the transfer:
            // ReplaceSegments retires it instead of deleting it.
            seg->nClaims++;
            seg->nFetchTime = now;
        }
        std::string body = pDown->Down(seg->strUrl.c_str());
        std::lock_guard<std::mutex> lk(m_mtx);
        seg->nClaims--;
        // An HTML page sent in place of media counts as a failure and is retried, as does a short
        // write.
        bool stored = !body.empty() && body.find("<!DOCTYPE html>") == std::string::npos && StoreBody(seg, body);
        if (stored) {
            // A segment that was handed out twice may be stored twice, but is counted once.
            if (seg->nSize == 0)
                m_nSaved++;
            seg->nSize = (int64_t)body.size();
            continue;
        }
        seg->nFailures++;
        seg->nRetryAt = TickAdd(GetTickMs(), RetryDelay(seg->nFailures));
        // Queue it again only if it belongs to the current task, is not queued already and was not
        // stored by another thread meanwhile.
        bool current = std::find(m_lstSegments.begin(), m_lstSegments.end(), seg) != m_lstSegments.end();
        bool queued = std::find(m_lstPending.begin(), m_lstPending.end(), seg) != m_lstPending.end();
        if (current && !queued && seg->nSize == 0)
            m_lstPending.push_back(seg);
    }
    return BV_OK;
}

void CDownHls::FileThread()
{
    SetThreadName("doZiri_DownFile");
    std::unique_ptr<CDownHttpLib> down(new CDownHttpLib(nullptr, nullptr));
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_lstWorkerDowns.push_back(down.get());
    }
    while (!m_bStop) {
        DownSegments(down.get());
        SleepMs(10);
    }
    std::lock_guard<std::mutex> lk(m_mtx);
    // Off the list before the downloader is destroyed, so StopDownloads cannot reach a dead
    // object.
    m_lstWorkerDowns.erase(std::find(m_lstWorkerDowns.begin(), m_lstWorkerDowns.end(), down.get()));
}

int32_t CDownHls::LinkThread()
{
    SetThreadName("doZiri_DownLink");
    std::unique_ptr<CDownHttpCurl> down(new CDownHttpCurl(nullptr, nullptr));
    SetPlaylistDown(down.get());
    while (!m_bStop) {
        std::string task;
        {
            std::unique_lock<std::mutex> lk(m_mtx);
            if (m_mapTasks.empty()) {
                lk.unlock();
                SleepMs(10);
                continue;
            }
            m_bSkip = false;
            task = m_mapTasks.begin()->first;
            m_strFolder = m_mapTasks.begin()->second;
            m_mapTasks.erase(m_mapTasks.begin());
        }
        m_strUrl = task;
        int32_t startTick = GetTickMs();
        // Nothing of an earlier task may be fetched into this task's folder.
        std::vector<BVHlsSegment*> none;
        ReplaceSegments(none);
        m_nSegCount = 0;
        m_nSaved = 0;

        std::string text;
        FetchPlaylist(down.get(), text);
        bool empty;
        {
            std::lock_guard<std::mutex> lk(m_mtx);
            empty = m_lstSegments.empty();
        }
        if (!text.empty() && empty)
            BVLOGI_AT(nullptr, kTag, "It parse %s failed!", m_strUrl.c_str());
        // A playlist that gave no segments still counts as finished, so the finished list does not
        // prove success.
        if (empty) {
            std::lock_guard<std::mutex> lk(m_mtx);
            m_lstFinished.push_back(task);
            continue;
        }

        {
            std::lock_guard<std::mutex> lk(m_mtx);
            m_lstPending.assign(m_lstSegments.begin(), m_lstSegments.end());
            m_nSegCount = (int)m_lstSegments.size();
            m_nSaved = 1;
            // The file threads start with the first task that has segments and stay for the later
            // ones.
            if (m_lstFileThreads.empty() && !m_bStop) {
                for (int i = 0; i < kFileThreads; ++i)
                    m_lstFileThreads.emplace_back([this] { FileThread(); });
            }
        }
        // The link thread helps with the downloads before it turns to watching.
        DownSegments(down.get());

        bool allDone = false;
        while (!m_bStop && !m_bSkip) {
            {
                std::lock_guard<std::mutex> lk(m_mtx);
                auto it = std::find_if(m_lstSegments.begin(), m_lstSegments.end(),
                                       [](BVHlsSegment* s) { return s->nSize == 0; });
                if (it == m_lstSegments.end()) {
                    allDone = true;
                    break;
                }
                BVHlsSegment* seg = *it;
                bool queued = std::find(m_lstPending.begin(), m_lstPending.end(), seg) != m_lstPending.end();
                // Covers a segment taken from the queue whose transfer hangs. The new fetch time
                // keeps it from being queued again on the next pass; one waiting for its retry is
                // still queued and is left alone.
                if (!queued && TickSince(seg->nFetchTime) >= kReclaimMs) {
                    seg->nFetchTime = GetTickMs();
                    m_lstPending.push_back(seg);
                }
            }
            SleepMs(10);
        }
        // The index appears only once all segments and keys are stored, so it does not refer to
        // files still to come.
        if (allDone && !m_bSkip && !m_bStop)
            WriteIndex();
        {
            std::lock_guard<std::mutex> lk(m_mtx);
            m_lstFinished.push_back(task);
        }
        m_nElapsed = TickSince(startTick);
        BVLOGI_AT(nullptr, kTag, "it used time: %d", m_nElapsed.load());
    }
    // Withdrawn before the downloader goes out of scope, as StopDownloads may still use the
    // pointer.
    SetPlaylistDown(nullptr);
    return BV_OK;
}

// Writes the parsed lines again with local names in place of the addresses. A segment that
// AcceptUrl refuses loses its #EXTINF line too, since a leftover one would attach to the next
// address.
int32_t CDownHls::WriteIndex()
{
    if (m_lstLines.empty())
        return BV_ERR_NOTHANDLED;
    std::string out;
    for (size_t i = 0; i < m_lstLines.size(); ++i) {
        const std::string& line = m_lstLines[i];
        size_t at = 0, len = 0;
        if (StartsWith(line, "#EXTINF")) {
            if (i + 1 >= m_lstLines.size())
                break;
            std::string url = ResolveUrl(m_lstLines[++i]);
            if (AcceptUrl(url, false))
                out += line + "\n" + LocalName(url) + "\n";
        } else if (StartsWith(line, "#EXT-X-KEY") && FindKeyUri(line, at, len)) {
            // Replaces just the text between the quotes: URI="k/a.key?x=1",IV=0x1 becomes
            // URI="a.key",IV=0x1.
            out += line.substr(0, at) + LocalName(ResolveUrl(line.substr(at, len))) + line.substr(at + len) + "\n";
        } else {
            out += line + "\n";
        }
    }
    CBaseFile file((m_strFolder + kIndexName).c_str(), false, 0);
    bool ok = file.IsOpen() && file.Write(out.data(), (int)out.size()) == (int)out.size();
    file.Close();
    if (!ok) {
        BVLOGE_AT(nullptr, kTag, "It cannot write %s%s", m_strFolder.c_str(), kIndexName);
        return BV_ERR_FAILED;
    }
    return BV_OK;
}
