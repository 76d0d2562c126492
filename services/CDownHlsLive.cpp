/*
 * Records a live HLS stream on one background thread. AddTask stores the address and folder and
 * starts LinkThread, which repeats passes: fetch the playlist, take over its parsed segments,
 * download those not yet saved, then wait. Saved segments move into m_lstSaved in the order they
 * were listed; once the stop flag ends the loop, the same thread writes the index from that list
 * and the kept header. While it runs, only that thread touches the saved list, the URL set and the
 * header, so they need no lock.
 */
#include "services/CDownHlsLive.h"

#include "foundation/BVDefine.h"
#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "media/net/CDownHttpCurl.h"

#include <cstdio>
#include <memory>

namespace {
const char* const kTag = "DownHLS";
// Playlists without "#EXT-X-TARGETDURATION" are fetched at most once a second.
constexpr int32_t kDefaultPauseMs = 1000;
// A saved segment is recognised as seen once this many are saved.
constexpr size_t kDuplicateFrom = 3;
}  // namespace

CDownHlsLive::CDownHlsLive(void* pOwner) : CDownHls(pOwner) {}

CDownHlsLive::~CDownHlsLive()
{
    // The threads run this class's operations: end them before the base goes.
    StopThreads();
    for (BVHlsSegment* s : m_lstSaved)
        delete s;
    m_lstSaved.clear();
}

int32_t CDownHlsLive::AddTask(const char* szUrl, const char* szFolder)
{
    if (!szUrl || !*szUrl || !szFolder || !*szFolder)
        return BV_ERR_BADARG;
    std::lock_guard<std::mutex> lk(m_mtx);
    // The thread stays joinable after LinkThread returns, so one object records at most once;
    // after a stop the call still answers BV_OK but starts nothing.
    if (m_thLink.joinable() || m_bStop)
        return BV_OK;
    m_strLiveUrl = szUrl;
    m_strLiveFolder = FolderPath(szFolder);
    m_thLink = std::thread([this] { LinkThread(); });
    return BV_OK;
}

int32_t CDownHlsLive::RefreshPause() const
{
    return m_nTargetMs > 0 ? m_nTargetMs / 2 : kDefaultPauseMs;
}

int32_t CDownHlsLive::RefreshPlaylist()
{
    std::string text;
    if (FetchPlaylist(m_pPlayDown, text) != BV_OK)
        return BV_ERR_AGAIN;
    if (m_lstSegments.empty()) {
        BVLOGI_AT(nullptr, kTag, "It parse %s failed!", m_strUrl.c_str());
        return BV_ERR_AGAIN;
    }
    size_t first = text.find("#EXTINF:");
    // The header is frozen at the first playlist that lists a segment: all text before its first
    // "#EXTINF:", a key line included.
    if (m_strHeader.empty() && first != std::string::npos)
        m_strHeader = text.substr(0, first);
    return BV_OK;
}

bool CDownHlsLive::SaveSegment(CDownHttpBase* pDown, BVHlsSegment* pSeg)
{
    // An empty body counts as a failure. The waits run 100, 200, 400, 800, 1600, 2000 and 2000 ms,
    // about 7 s in all, before the eighth failure gives up.
    for (int tries = 1; !m_bStop; ++tries) {
        std::string body = pDown->Down(pSeg->strUrl.c_str());
        if (!body.empty() && StoreBody(pSeg, body)) {
            pSeg->nSize = (int64_t)body.size();
            return true;
        }
        if (tries >= kMaxTries) {
            BVLOGW_AT(nullptr, kTag, "It gives up %s after %d tries", pSeg->strUrl.c_str(), tries);
            return false;
        }
        int32_t until = TickAdd(GetTickMs(), RetryDelay(tries));
        while (!m_bStop && TickDiff(until, GetTickMs()) > 0)
            SleepMs(10);
    }
    return false;
}

int32_t CDownHlsLive::LinkThread()
{
    SetThreadName("doZiri_DownLive");
    std::unique_ptr<CDownHttpCurl> down(new CDownHttpCurl(nullptr, nullptr));
    SetPlaylistDown(down.get());
    // Set once, before the loop: FetchPlaylist leaves the final URL here, so after a master
    // playlist has been followed, later passes fetch its variant directly.
    m_strUrl = m_strLiveUrl;
    m_strFolder = m_strLiveFolder;
    while (!m_bStop) {
        int32_t passStart = GetTickMs();
        RefreshPlaylist();
        std::vector<BVHlsSegment*> lst;
        {
            std::lock_guard<std::mutex> lk(m_mtx);
            lst.swap(m_lstSegments);
        }
        m_nSegCount = (int)lst.size();
        for (BVHlsSegment*& seg : lst) {
            if (m_bStop)
                break;
            bool seen = m_lstSaved.size() >= kDuplicateFrom && m_setSaved.count(seg->strUrl);
            if (!seen && SaveSegment(down.get(), seg)) {
                m_lstSaved.push_back(seg);
                m_setSaved.insert(seg->strUrl);
                m_nSaved = (int)m_lstSaved.size();
                // m_lstSaved owns the segment now, and the null keeps the loop below from deleting
                // it. Skipped, failed and unvisited segments are deleted there.
                seg = nullptr;
            }
        }
        for (BVHlsSegment* seg : lst)
            delete seg;
        // Fetching a live playlist again at once only repeats it: wait.
        int32_t pause = RefreshPause();
        // Counted from the start of the pass: a 6000 ms target gives a 3000 ms pause, so a pass
        // that took 2500 ms waits 500 ms more and one that took 4000 ms does not wait.
        while (!m_bStop && TickSince(passStart) < pause)
            SleepMs(10);
    }
    WriteLiveIndex();
    // The downloader is destroyed when this function returns, so the pointer that a stop uses to
    // interrupt it has to be cleared first.
    SetPlaylistDown(nullptr);
    return BV_OK;
}

int32_t CDownHlsLive::WriteLiveIndex()
{
    // Without any playlist fetched the index is still a valid, empty playlist.
    std::string out = m_strHeader.empty() ? std::string("#EXTM3U\n") : m_strHeader;
    // Keys are stored beside the segments; the header refers to the local copy.
    size_t lineStart = 0;
    std::string header;
    while (lineStart < out.size()) {
        size_t nl = out.find('\n', lineStart);
        std::string line = out.substr(lineStart, nl == std::string::npos ? std::string::npos : nl - lineStart + 1);
        lineStart = nl == std::string::npos ? out.size() : nl + 1;
        size_t at = 0, len = 0;
        if (line.compare(0, 10, "#EXT-X-KEY") == 0 && FindKeyUri(line, at, len))
            line = line.substr(0, at) + LocalName(ResolveUrl(line.substr(at, len))) + line.substr(at + len);
        header += line;
    }
    out = header;
    char buf[64];
    for (BVHlsSegment* seg : m_lstSaved) {
        if (seg->bKey)
            continue;
        std::snprintf(buf, sizeof(buf), "#EXTINF:%.4f,\n", seg->nDuration / 1000.0);
        out += buf;
        out += seg->strPath.substr(seg->strPath.rfind('/') + 1) + "\n";
    }
    out += "#EXT-X-ENDLIST\n";
    CBaseFile file((m_strLiveFolder + "index.m3u8").c_str(), false, 0);
    bool ok = file.IsOpen() && file.Write(out.data(), (int)out.size()) == (int)out.size();
    file.Close();
    if (!ok) {
        BVLOGE_AT(nullptr, kTag, "It cannot write %sindex.m3u8", m_strLiveFolder.c_str());
        return BV_ERR_FAILED;
    }
    return BV_OK;
}
