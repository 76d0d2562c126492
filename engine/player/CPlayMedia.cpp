/*
 * Turns a media URL into packets for the player on a worker thread of its own. DoWork takes queued
 * requests one at a time and runs a downloader, which hands its blocks to OnData; the first block
 * decides the format and creates the source, later ones feed it, and the source gives packets back
 * through OnPacket, which passes them to the sink. Whatever needs another transfer, such as a
 * parser jump, a seek or a reconnect, posts a request instead of opening it in place. Where the
 * two mutexes for the source are taken together, m_mtxSourceUse comes before m_mtxDown.
 */
#include "engine/player/CPlayMedia.h"

#include <cstring>

#include "engine/player/CMediaEngn.h"
#include "engine/player/CPlayerBase.h"
#include "foundation/BVLog.h"
#include "foundation/BVUtilText.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "media/net/BVDownData.h"
#include "media/net/CDownHttpLib.h"
#include "media/net/CDownHttpOne.h"
#include "media/net/CDownHttpWeb.h"
#include "media/containers/CSourceBase.h"
#include "media/containers/CSourceBts.h"
#include "media/containers/CSourceFlv.h"
#include "media/containers/CSourceFmp.h"
#include "media/containers/CSourceHls.h"
#include "media/containers/CSourceMp4.h"

namespace {

// Subtitle record sent with BV_MSG_SUBTITLE; the event owns it.
struct BVSubtitle
{
    // Zero-terminated copy made with new[], so FreeSubtitle has to release it with delete[].
    char* m_pText;
    int64_t m_llStart;
    // Start plus the packet's duration: a start of 5000 and a duration of 2000 give 7000.
    int64_t m_llEnd;
    int32_t m_nStream;
};

// Goes to NotifyOwned together with the record. It takes a void pointer because the event does not
// know the record's type.
void FreeSubtitle(void* p)
{
    BVSubtitle* pSub = static_cast<BVSubtitle*>(p);
    delete[] pSub->m_pText;
    delete pSub;
}

}  // namespace

// The suffix test is case-sensitive and covers the whole rest of the URL: "a/list.m3u8" is a
// playlist, while "a/list.m3u8?x=1" is not, as its last '.' starts ".m3u8?x=1".
bool UseRangeDownloader(const std::string& strUrl, bool bCloudDrive, bool bSmb, bool bCloudApi)
{
    // The text from the last '.' (not the first character) is ".m3u8": a playlist.
    size_t nDot = strUrl.rfind('.');
    bool bPlaylist = nDot != std::string::npos && nDot > 0 && strUrl.compare(nDot, std::string::npos, ".m3u8") == 0;
    return bCloudDrive && !bPlaylist && !bSmb && !bCloudApi;
}

// Decides by the first bytes, with the URL as a second opinion for MP4 alone. Each test checks the
// length before it reads, so a short block falls through to the FFmpeg answer.
int32_t SniffMediaFormat(const uint8_t* pData, int32_t nLength, const std::string& strUrl, bool bFFmpegLocal)
{
    // Comes before the byte tests, so with this option a local file goes to FFmpeg even when a
    // parser here would know it.
    if (bFFmpegLocal && !StartsWith(strUrl, "http"))
        return BV_FORMAT_FFMPEG;
    if (pData == nullptr)
        return BV_FORMAT_FFMPEG;
    // An MP4 file begins with a box: four bytes of size, then the four-letter type. That is why
    // the text sits at offset 4 and 8 bytes are needed.
    if (nLength >= 8 && memcmp(pData + 4, "ftyp", 4) == 0) {
        if (StartsWith(strUrl, "http"))
            return BV_FORMAT_MP4;
        // For a local file the signature is not enough: one of these names must also occur
        // somewhere in the path, not necessarily at its end.
        for (const char* szExt : {".mp4", ".mov", ".bvf", ".m4a", ".m4v"}) {
            if (strUrl.find(szExt) != std::string::npos)
                return BV_FORMAT_MP4;
        }
        return BV_FORMAT_FFMPEG;
    }
    if (nLength >= 3 && memcmp(pData, "FLV", 3) == 0)
        return BV_FORMAT_FLV;
    if (nLength >= 7 && memcmp(pData, "#EXTM3U", 7) == 0)
        return BV_FORMAT_HLS;
    // 0x47 is the sync byte that starts a transport stream packet; this one byte settles the
    // format.
    if (nLength >= 1 && pData[0] == 0x47)
        return BV_FORMAT_TS;
    return BV_FORMAT_FFMPEG;
}

namespace {

// Guards the hook below, which is shared by all CPlayMedia objects of the process.
BVMutex g_mtxReadyHook;
std::function<void(CPlayMedia*)> g_fnReadyHook;

}  // namespace

// Replaces the former hook for every feeder; an empty function turns it off, because RunReadyHook
// tests the hook before the call.
void CPlayMedia::SetReadyHook(std::function<void(CPlayMedia*)> fn)
{
    std::lock_guard<BVMutex> lk(g_mtxReadyHook);
    g_fnReadyHook = std::move(fn);
}

// Copies the hook under the lock and calls the copy after releasing it, so the hook may itself
// call SetReadyHook and a slow hook holds up no other thread.
void CPlayMedia::RunReadyHook()
{
    std::function<void(CPlayMedia*)> fn;
    {
        std::lock_guard<BVMutex> lk(g_mtxReadyHook);
        fn = g_fnReadyHook;
    }
    if (fn)
        fn(this);
}

// The player is handed to the base as the sink and kept here under its own type too: packets go
// through m_pSink, while questions such as CanTake and ClaimFormat go through m_pPlayer.
CPlayMedia::CPlayMedia(CBaseInst* pInst, CPlayerBase* pPlayer, CMediaEngn* pEngn)
    : CPlayBase(pInst, pPlayer), m_pPlayer(pPlayer), m_pEngn(pEngn)
{
    SetName("CPlayMedia");
    m_mapFormatNames = {{BV_FORMAT_MP4, "MP4"}, {BV_FORMAT_FLV, "FLV"}, {BV_FORMAT_TS, "BTS"},
                        {BV_FORMAT_FFMPEG, "FMP"}, {10, "MPD"},          {BV_FORMAT_HLS, "HLS"}};
}

// Stop comes before the join because the worker may be deep in a transfer, and the join would
// otherwise wait for that to end by itself.
CPlayMedia::~CPlayMedia()
{
    Stop();
    StopThread();
    // The end step is skipped when it has already run and set m_bClosed; otherwise, as with a
    // feeder whose thread never started, the source and downloaders are freed here.
    if (!m_bClosed)
        OnThreadEnd();
}

// Ends the worker but leaves the object usable for queries. The destructor makes the same two
// calls again.
void CPlayMedia::Close()
{
    Stop();
    StopThread();
}

std::string CPlayMedia::FormatName(int32_t nFormat) const
{
    auto it = m_mapFormatNames.find(nFormat);
    return it != m_mapFormatNames.end() ? it->second : std::string("NONE");
}

// Returns a copy made under the lock, since the worker replaces the string on a new open or a
// changed URL.
std::string CPlayMedia::GetCurrentUrl()
{
    std::lock_guard<BVMutex> lk(m_mtxUrl);
    return m_strCurrentUrl;
}

size_t CPlayMedia::GetRequestCount()
{
    std::lock_guard<BVMutex> lk(m_mtxRequest);
    return m_vRequests.size();
}

// Prepares the state, queues the first request and then starts the thread. A null URL is treated
// as an empty one. llStart is the wanted playing position: it goes to the source and is later
// turned into a seek by OnSourceReady.
int32_t CPlayMedia::Open(const char* szUrl, int64_t llStatusStart, int64_t llStart)
{
    std::string strUrl = szUrl != nullptr ? szUrl : "";
    {
        std::lock_guard<BVMutex> lk(m_mtxUrl);
        m_strRequestedUrl = strUrl;
        m_strPendingUrl = strUrl;
        m_bPendingUrl = true;
    }
    m_llStatusStart = llStatusStart;
    m_llStart = llStart;
    // A feeder is opened once, before its thread starts, and under the
    // player's lock: no work lock here. The thread takes its work lock first
    // and the player's under it (packets), so the reverse order would deadlock.
    m_pStatus->m_bFormatSent = false;
    // Stands for "no source has answered yet". DoWork and OnMainData test for this value to decide
    // whether a download that ended still has to be reported as a failed open.
    m_nLastResult = BV_ERR_NOTHANDLED;
    PostRequest(strUrl, 0, 0, kReqNewMedia, false, llStatusStart);
    StartThread();
    return BV_OK;
}

// Only appends to the queue, so it can be called from inside a download callback: the worker
// reaches the new request after the current transfer has returned.
int32_t CPlayMedia::PostRequest(const std::string& strUrl, int64_t llStart, int64_t llEnd, int32_t nType,
                                bool bSecondary, int64_t llTime)
{
    Request r;
    r.strUrl = strUrl;
    r.llStart = llStart;
    r.llEnd = llEnd;
    r.nType = nType;
    r.bSecondary = bSecondary;
    r.llTime = llTime;
    std::lock_guard<BVMutex> lk(m_mtxRequest);
    m_vRequests.push_back(r);
    return BV_OK;
}

// Signals without waiting for the worker; the join is left to StopThread. The lock keeps both
// downloaders alive during the calls, as OnThreadEnd clears the pointers under it before deleting.
int32_t CPlayMedia::Stop()
{
    m_bStopRequested = true;
    // A download blocked in its transfer sees its own stop flag at once.
    std::lock_guard<BVMutex> lk(m_mtxDown);
    if (m_pMainDown != nullptr)
        m_pMainDown->Stop();
    if (m_pSecondDown != nullptr)
        m_pSecondDown->Stop();
    return BV_OK;
}

int32_t CPlayMedia::OnThreadStart()
{
    SetThreadName("doZiri_Media");
    return BV_OK;
}

// Frees in order: the main download is stopped, then the source goes, then the downloaders. The
// pointers are cleared under the lock and the objects deleted outside it, so a speed query from
// another thread finds null and never a half-destroyed object.
int32_t CPlayMedia::OnThreadEnd()
{
    {
        std::lock_guard<BVMutex> lk(m_mtxDown);
        if (m_pMainDown != nullptr)
            m_pMainDown->Stop();
    }
    DeleteSource();
    CDownHttpBase* pMain;
    CDownHttpBase* pSecond;
    {
        std::lock_guard<BVMutex> lk(m_mtxDown);
        pMain = m_pMainDown;
        pSecond = m_pSecondDown;
        m_pMainDown = nullptr;
        m_pSecondDown = nullptr;
    }
    delete pMain;
    delete pSecond;
    // Set last; it tells the destructor that this step need not run again.
    m_bClosed = true;
    return BV_OK;
}

// Clears the pointer while holding both locks and deletes afterwards. A reader that holds either
// lock therefore keeps the source alive for the length of its call.
void CPlayMedia::DeleteSource()
{
    CSourceBase* p;
    {
        // waits for a query or a track choice from another thread that is using it
        std::lock_guard<BVMutex> lkUse(m_mtxSourceUse);
        std::lock_guard<BVMutex> lk(m_mtxDown);
        p = m_pSource;
        m_pSource = nullptr;
    }
    delete p;
}

// Does not free a former source: where one may be set, DeleteSource has to come first.
void CPlayMedia::SetSource(CSourceBase* pSource)
{
    std::lock_guard<BVMutex> lkUse(m_mtxSourceUse);
    std::lock_guard<BVMutex> lk(m_mtxDown);
    m_pSource = pSource;
}

// With both counts back at zero, PushSeekMarks sends nothing and OnData lets blocks through
// without asking the player for room, until config packets of the new media arrive.
int32_t CPlayMedia::ResetMedia(int64_t llTime)
{
    m_nFormat = BV_FORMAT_NONE;
    m_nAudioConfigs = 0;
    m_nVideoConfigs = 0;
    return m_pEngn->OnFlags(BV_PKT_RESET, llTime, this);
}

// For HLS and FFmpeg the source gives the figure, or 0 when there is none. For other formats the
// two downloaders are added up: 300 and 50 give 350.
uint32_t CPlayMedia::GetDownSpeed(int32_t nWindowMs)
{
    int32_t nFormat = m_nFormat;
    std::lock_guard<BVMutex> lk(m_mtxDown);
    if (nFormat == BV_FORMAT_HLS || nFormat == BV_FORMAT_FFMPEG)
        return m_pSource != nullptr ? m_pSource->GetSpeed(nWindowMs) : 0;
    uint32_t n = 0;
    if (m_pMainDown != nullptr)
        n += m_pMainDown->GetSpeed(nWindowMs);
    if (m_pSecondDown != nullptr)
        n += m_pSecondDown->GetSpeed(nWindowMs);
    return n;
}

// The downloaders' lock is enough here, because DeleteSource needs it as well before it can clear
// the pointer.
int32_t CPlayMedia::GetAudioTrackCount()
{
    std::lock_guard<BVMutex> lk(m_mtxDown);
    return m_pSource != nullptr ? m_pSource->GetAudioTrackCount() : 0;
}

int32_t CPlayMedia::GetAudioTrack()
{
    std::lock_guard<BVMutex> lk(m_mtxDown);
    return m_pSource != nullptr ? m_pSource->GetAudioTrack() : 0;
}

int32_t CPlayMedia::SelectAudioTrack(int32_t nIndex)
{
    // Not the downloaders' lock: the source takes its own lock next, and the
    // downloaders' lock comes after the player's (speed queries), which comes
    // after the source's (its packets).
    std::lock_guard<BVMutex> lk(m_mtxSourceUse);
    // A source is visible before its header has been read; the result test keeps callers off its
    // tracks until the open has succeeded.
    if (m_pSource == nullptr || m_nLastResult != BV_OK)
        return BV_ERR_STATE;
    if (m_pSource->SelectAudioTrack(nIndex) == BV_OK) {
        // Makes the next DoSeek pass over the in-buffer shortcut and reset the audio queue, since
        // what is buffered belongs to the former track. No seek is started here.
        m_bTrackChanged = true;
        return BV_OK;
    }
    return BV_ERR_FAILED;
}

int32_t CPlayMedia::QueryReserved() { return BV_ERR_NOTHANDLED; }
int32_t CPlayMedia::PrepareStop() { return BV_ERR_NOTHANDLED; }

// Null means that no parser here fits; FirstData then turns to FFmpeg. The new object is meant for
// SetSource, and DeleteSource frees it later.
CSourceBase* CPlayMedia::MakeSource(int32_t nFormat)
{
    // The FFmpeg source opens its URL by itself: see OpenFFmpeg.
    switch (nFormat) {
    case BV_FORMAT_MP4:
        return new CSourceMp4(m_pBaseInst, this);
    case BV_FORMAT_FLV:
        return new CSourceFlv(m_pBaseInst, this);
    case BV_FORMAT_TS:
        return new CSourceBts(m_pBaseInst, this);
    case BV_FORMAT_HLS: {
        CSourceHls* pHls = new CSourceHls(m_pBaseInst, this);
        pHls->SetStopQuery([this] { return IsStopping(); });  // its key fetches end on a stop
        return pHls;
    }
    default:
        return nullptr;
    }
}

// Runs only while there is no main downloader. The object is then kept until the thread ends, so
// the choice made for the first URL also holds for later requests.
void CPlayMedia::CreateMainDown(const std::string& strUrl)
{
    // Only a cloud-drive link (given as alip://) takes the parallel range
    // downloader; playlists, SMB, the cloud open API and the rest take libcurl.
    std::lock_guard<BVMutex> lk(m_mtxDown);
    if (UseRangeDownloader(strUrl, m_pStatus->m_bCloudDrive, m_pStatus->m_bSmb, m_pStatus->m_bCloudApi)) {
        CDownHttpOne* pOne = new CDownHttpOne(m_pBaseInst, this);
        pOne->SetStopQuery([this] { return IsStopping(); });
        m_pMainDown = pOne;
        // Remembered because DoWork must pass a different second argument to this kind of
        // downloader.
        m_bRangeDown = true;
    } else {
        m_pMainDown = new CDownHttpWeb(m_pBaseInst, this);
    }
}

// Storing the error replaces BV_ERR_NOTHANDLED, so the checks made when a download ends do not
// report the same failure a second time.
void CPlayMedia::OpenFailed(int32_t nError)
{
    m_nLastResult = nError;
    m_pBaseInst->Notify(BV_MSG_OPENFAIL, nError, 0, nullptr, false);
    m_pBaseInst->SetStatus(BV_STATUS_STOPPED, true);
}

// One step handles one request or, with an empty queue, a pending seek or one pull from the
// source. The work lock is held throughout, also during a transfer; it is recursive because DoSeek
// takes it again.
int32_t CPlayMedia::DoWork()
{
    std::lock_guard<BVRecursiveMutex> lkWork(m_mtxWork);
    Request req;
    {
        std::lock_guard<BVMutex> lk(m_mtxRequest);
        if (!m_vRequests.empty()) {
            req = m_vRequests.front();
            m_vRequests.erase(m_vRequests.begin());
        } else {
            // Marks an empty queue for the test below.
            req.nType = -1;
        }
    }
    if (req.nType < 0) {
        if (!IsActiveStatus())
            return BV_ERR_AGAIN;
        if (m_pBaseInst->IsSeeking()) {
            // The seek has been carried out here but is not over for the whole pipeline yet, so
            // nothing is pulled until the seeking flag falls.
            if (m_bSeekDone)
                return BV_ERR_AGAIN;
            DoSeek();
            return BV_OK;
        }
        // Pulling waits for room in the sink, which keeps the source from running ahead of the
        // players.
        if (m_pSink != nullptr && m_pSink->CanPush() && m_pSource != nullptr) {
            std::string strUrl;
            void* pChannel = nullptr;
            int32_t nKind = kReqDownload;
            int32_t nRet = m_pSource->PullNext(&strUrl, &pChannel, &nKind);
            if (nRet == BV_ERR_MOREDATA)
                return BV_OK;
            if (nRet == BV_OK) {
                // The channel named by the source picks the downloader; null or an unknown channel
                // means the main one.
                PostRequest(strUrl, 0, 0, nKind, pChannel != nullptr && pChannel == m_pSecondDown, 0);
                return BV_OK;
            }
        }
        return BV_ERR_AGAIN;
    }

    // Posted by DoSeek after a seek inside the buffer: the existing transfer is resumed and
    // nothing is opened.
    if (req.nType == kReqContinue) {
        if (m_pMainDown != nullptr)
            m_pMainDown->Resume();
        return BV_ERR_AGAIN;
    }
    bool bNewMedia = req.nType == kReqNewMedia;
    // The old source goes before the URL changes. Clearing m_bPendingUrl matters too: while it is
    // set, OnData answers BV_ERR_ABORT so that the worker leaves the old transfer and gets to this
    // request.
    if (bNewMedia) {
        DeleteSource();
        m_pStatus->m_bParallelDown = false;
        std::lock_guard<BVMutex> lk(m_mtxUrl);
        m_strCurrentUrl = m_strPendingUrl;
        m_strPendingUrl.clear();
        m_bPendingUrl = false;
    }
    if (req.bSecondary) {
        // Created at the first secondary request and kept for later ones. The lock covers the
        // pointer, which Stop and GetDownSpeed read from other threads.
        if (m_pSecondDown == nullptr) {
            std::lock_guard<BVMutex> lk(m_mtxDown);
            m_pSecondDown = new CDownHttpLib(m_pBaseInst, this);
        }
        m_pSecondDown->Open(req.strUrl.c_str(), &req.llTime, req.llStart, req.llEnd, uint32_t(req.nType));
        return BV_ERR_AGAIN;
    }
    if (StartsWith(req.strUrl, "rtsp://") || StartsWith(req.strUrl, "rtmp://")) {
        // Streaming links go to libavformat as they are; no downloader.
        ResetMedia(0);
        OpenFFmpeg(req.strUrl);
        return BV_ERR_AGAIN;
    }
    if (m_pMainDown == nullptr)
        CreateMainDown(req.strUrl);
    // Cleared before each main transfer so that the check after it can tell "nothing came"
    // (network error) from "something came but nobody could read it" (data error). A 5-byte file
    // ends as a data error.
    m_bGotRecord = false;
    // The range downloader reads its second argument as the resource length,
    // not as the request's time value (a start position in ms would cut the
    // resource to that many bytes): it learns the length from its first stream.
    m_pMainDown->Open(req.strUrl.c_str(), m_bRangeDown ? nullptr : &req.llTime, req.llStart, req.llEnd,
                      uint32_t(req.nType));
    // A download that ends without a further request while no source has
    // taken the media (an empty URL, a tiny or unknown file, an MP4 whose
    // index never came) must still end the open.
    if (IsActiveStatus() && !m_bStopRequested && !m_bPendingUrl && GetRequestCount() == 0) {
        if (m_pSource == nullptr && m_nLastResult == BV_ERR_NOTHANDLED)
            OpenFailed(m_bGotRecord ? BV_ERR_DATA : BV_ERR_NETWORK);
        else if (m_pSource != nullptr && m_nLastResult != BV_OK && m_nLastResult != BV_ERR_DATA)
            OpenFailed(BV_ERR_DATA);
    }
    return BV_ERR_AGAIN;
}

// Callback of both downloaders. The answer steers the transfer: BV_OK lets it go on, while
// BV_ERR_EOS on a stop and BV_ERR_ABORT on a new URL are meant to end it.
int32_t CPlayMedia::OnData(BVDownData* pData)
{
    if (m_bStopRequested)
        return BV_ERR_EOS;
    // A null block is a question whether there is room. Before the first config packet the answer
    // is yes, as the header could not be read otherwise; after that the player decides for the
    // streams seen so far.
    if (pData == nullptr) {
        if (m_nAudioConfigs == 0 && m_nVideoConfigs == 0)
            return BV_OK;
        return m_pPlayer->CanTake(m_nVideoConfigs > 0, m_nAudioConfigs > 0) ? BV_OK : BV_ERR_AGAIN;
    }
    if (pData->nSize > 0)
        m_bGotRecord = true;
    // Anything that is not the secondary channel's counts as main data.
    bool bMain = m_pSecondDown == nullptr || pData->pSource != m_pSecondDown;
    // The new address is kept so that later requests built from GetCurrentUrl go there directly.
    // With the reopen flag the block carries no media, just the range to ask for again.
    if (pData->nFlags & BV_FLAG_NEWURL) {
        {
            std::lock_guard<BVMutex> lk(m_mtxUrl);
            if (pData->pUrl != nullptr)
                m_strCurrentUrl = pData->pUrl;
        }
        if (pData->nFlags & BV_FLAG_REOPEN) {
            PostRequest(pData->pUrl != nullptr ? pData->pUrl : "", pData->nPos, pData->nTotal, kReqDownload, !bMain,
                        m_llStatusStart);
            return BV_OK;
        }
    }
    int32_t nRet = bMain ? OnMainData(pData) : OnSecondaryData(pData);
    if (m_bPendingUrl)
        return BV_ERR_ABORT;
    if (!IsActiveStatus())
        return BV_ERR_STATE;
    // The worker is busy with the transfer, so a seek that comes up meanwhile is served here
    // between two blocks. If DoSeek answers BV_OK the transfer stays useful; otherwise it is
    // ended, and a request posted by DoSeek takes over.
    if (m_pBaseInst->IsSeeking() && !m_bSeekDone)
        return DoSeek() == BV_OK ? BV_OK : BV_ERR_ABORT;
    return nRet == BV_ERR_MOREDATA ? BV_OK : nRet;
}

// Follows the parser to the place it asked for. With a total of 1000000 and a parser position of
// 900000, the source is set to 900000 and a request starts there; a position of 1000000 or more
// fails the open. An unknown length (0 or less, or INT64_MAX) skips that test.
int32_t CPlayMedia::RequestFromParser(int64_t llTotal)
{
    // The header lies beyond the end of the resource (a cut file whose
    // index never arrives): nothing more can open it.
    if (llTotal > 0 && llTotal != INT64_MAX && m_llParserPos >= llTotal) {
        if (!m_bStopRequested)
            OpenFailed(BV_ERR_DATA);
        return BV_ERR_DATA;
    }
    m_pSource->SetReadPos(m_llParserPos);
    PostRequest(GetCurrentUrl(), m_llParserPos, 0, kReqDownload, false, m_llStatusStart);
    return BV_ERR_NOTHANDLED;
}

// The order of the tests matters: end and stop notices carry no media and must not reach a parser,
// then comes the running source, then the first block, and last a header that is still incomplete.
int32_t CPlayMedia::OnMainData(BVDownData* pData)
{
    if (pData->nFlags & BV_FLAG_ENDED) {
        if (m_pSource == nullptr) {
            if (!m_bStopRequested && m_nLastResult == BV_ERR_NOTHANDLED)
                OpenFailed(BV_ERR_NETWORK);
            return BV_OK;
        }
        // A failed refresh of a live playlist is asked for again by the HLS
        // source at its refresh pace; reopening here would hammer the server.
        if (m_nFormat == BV_FORMAT_HLS && m_pStatus->m_bLive)
            return BV_OK;
        // Codes from 1 to 399 count as a transfer cut short and are asked for again from where it
        // ended: 206 is retried, 404 and 0 are not.
        bool bEarly = pData->nCode >= 1 && pData->nCode <= 399;
        if (m_pStatus->m_bLive || bEarly) {
            PostRequest(pData->pUrl != nullptr ? pData->pUrl : GetCurrentUrl(), pData->nPos, 0, kReqDownload, false,
                        m_llStatusStart);
            return BV_ERR_ABORT;
        }
        if (m_bStopRequested)
            return BV_ERR_FAILED;
        // After a long gap without data the position is requested again; an end soon after the
        // last block is reported as a network error.
        if (TickSince(m_nLastDataTick) > kIdleReopenMs) {
            PostRequest(pData->pUrl != nullptr ? pData->pUrl : GetCurrentUrl(), pData->nPos, 0, kReqDownload, false,
                        m_llStatusStart);
            return BV_ERR_ABORT;
        }
        m_pBaseInst->Notify(BV_MSG_NETERROR, BV_ERR_NETWORK, 0, nullptr, false);
        return BV_ERR_FAILED;
    }
    if (pData->nFlags & BV_FLAG_STOPPED)
        return BV_OK;
    if (m_pSource != nullptr && m_nLastResult == BV_OK) {
        // Result codes other than BV_OK have the top bit set; a source that
        // answers a byte count has taken the block.
        int32_t nRet = m_pSource->FillData(pData);
        // Taken after the source has returned, because FillData can wait in OnPacket for room in
        // the players, and that wait must not count as network idle time.
        m_nLastDataTick = GetTickMs();
        return nRet >= 0 || nRet == BV_ERR_MOREDATA ? BV_OK : nRet;
    }
    if (m_pSource == nullptr)
        return FirstData(pData);

    int32_t nRet = m_nFormat == BV_FORMAT_HLS ? m_pSource->FillData(pData)
                                              : m_pSource->OpenHeader(pData->pData, pData->nSize, &m_llParserPos);
    // Once this is BV_OK, the following blocks take the FillData branch above instead of the
    // header path.
    m_nLastResult = nRet;
    if (nRet == BV_OK || nRet == BV_ERR_RESEEK)
        return HeaderReady(nRet, pData);
    if (nRet == BV_ERR_NOTHANDLED)
        return RequestFromParser(pData->nTotal);
    if (nRet == BV_ERR_DATA)
        return TryFFmpeg(pData);
    if (nRet == BV_ERR_FAILED && m_nFormat == BV_FORMAT_MP4)
        return HeaderRefused();
    // Other results mean that the header needs more bytes, so the download continues.
    return BV_OK;
}

int32_t CPlayMedia::HeaderRefused()
{
    // The MP4 parser stays refused whatever else arrives: the rest of the
    // body cannot change the answer, so the open ends and the download stops.
    m_nLastResult = BV_ERR_DATA;
    if (!m_bStopRequested)
        OpenFailed(BV_ERR_DATA);
    return BV_ERR_ABORT;
}

// Announces the source first, then decides for MP4 whether the running transfer can serve the
// media data or must restart elsewhere.
int32_t CPlayMedia::HeaderReady(int32_t nRet, BVDownData* pData)
{
    OnSourceReady(m_nFormat);
    m_nLastDataTick = GetTickMs();
    if (m_nFormat != BV_FORMAT_MP4)
        return BV_OK;
    // The header parser keeps nothing that lay before the index: media data
    // that came before it, in an earlier record or in this one when it
    // reached the end of the file (a small file in one block), is fetched again.
    int64_t p = m_pSource->GetBytePos(0);
    int64_t llEnd = pData->nPos + pData->nSize;
    // Index at the end: block at 900000, first media byte 48, so 48 < 900000 and it is fetched
    // again. A whole 5000-byte file in one block: 48 < 5000 and the block ends at the total, so
    // again. A first block of 16384 bytes out of 1000000 with media from 9000: neither holds and
    // the transfer goes on.
    bool bBehind = p < pData->nPos || (p < llEnd && pData->nTotal > 0 && llEnd >= pData->nTotal);
    // OnSourceReady may just have raised a seek to the start position; fetching the beginning
    // would then be wasted, as DoSeek posts a request for its target.
    if (!m_pBaseInst->IsSeeking() && bBehind) {
        m_pSource->SetReadPos(p);
        m_nLastResult = BV_OK;
        PostRequest(GetCurrentUrl(), p, 0, kReqDownload, false, m_llStatusStart);
        return BV_ERR_NOTHANDLED;
    }
    if (nRet == BV_ERR_RESEEK) {
        m_nLastResult = BV_OK;
        PostRequest(GetCurrentUrl(), m_llParserPos, 0, kReqDownload, false, m_llStatusStart);
        return BV_ERR_NOTHANDLED;
    }
    return BV_OK;
}

// Chooses and opens the source from the first block. At least 8 bytes are required, the amount the
// MP4 signature test reads.
int32_t CPlayMedia::FirstData(BVDownData* pData)
{
    if ((pData->nFlags & BV_FLAG_NEWURL) && (pData->nFlags & BV_FLAG_REOPEN)) {
        PostRequest(pData->pUrl != nullptr ? pData->pUrl : "", 0, 0, kReqDownload, false, m_llStatusStart);
        return BV_OK;
    }
    if (pData->pData == nullptr || pData->nSize < 8)
        return BV_ERR_DATA;
    ResetMedia(0);
    std::string strUrl = GetCurrentUrl();
    int32_t nFormat = SniffMediaFormat(pData->pData, pData->nSize, strUrl, m_pStatus->m_bFFmpegLocal);
    // A transport stream of unknown length is taken as live. This is set before the source opens,
    // so OnSourceReady already sees it and announces no duration.
    if (nFormat == BV_FORMAT_TS && (pData->nTotal <= 0 || pData->nTotal == INT64_MAX))
        m_pStatus->m_bLive = true;
    SetSource(nFormat != BV_FORMAT_FFMPEG ? MakeSource(nFormat) : nullptr);
    if (m_pSource == nullptr)
        return TryFFmpeg(pData);
    m_nFormat = nFormat;
    m_pSource->SetUrl(strUrl.c_str(), m_llStart);
    // Over the network the download's length is the only bound on what the
    // MP4 tables may claim.
    if (nFormat == BV_FORMAT_MP4 && pData->nTotal > 0 && pData->nTotal != INT64_MAX)
        static_cast<CSourceMp4*>(m_pSource)->SetFileSize(pData->nTotal);
    int32_t nRet = nFormat == BV_FORMAT_HLS ? m_pSource->FillData(pData)
                                            : m_pSource->OpenHeader(pData->pData, pData->nSize, &m_llParserPos);
    m_nLastResult = nRet;
    if (nRet == BV_OK || nRet == BV_ERR_RESEEK)
        return HeaderReady(nRet, pData);
    if (nRet == BV_ERR_NOTHANDLED)
        return RequestFromParser(pData->nTotal);
    // A block that is the whole resource (5000 of 5000 bytes) leaves no transfer to break off, so
    // the answer is BV_OK; a longer resource is aborted, and HLS in either case.
    if (nRet == BV_ERR_ABORT) {
        if (nFormat == BV_FORMAT_HLS)
            return BV_ERR_ABORT;
        return pData->nSize == pData->nTotal ? BV_OK : BV_ERR_ABORT;
    }
    if (nRet == BV_ERR_DATA)
        return TryFFmpeg(pData);
    if (nRet == BV_ERR_FAILED && nFormat == BV_FORMAT_MP4)
        return HeaderRefused();
    m_nLastDataTick = GetTickMs();
    return BV_OK;
}

int32_t CPlayMedia::TryFFmpeg(BVDownData* /*pData*/)
{
    DeleteSource();
    // The downloader stops: libavformat reads the resource on its own.
    return OpenFFmpeg(GetCurrentUrl()) == BV_OK ? BV_ERR_EOS : BV_ERR_DATA;
}

// Opens the source while it is still private to this function, so a failed one can be deleted
// without any lock. Once a stop is requested, a failure is not announced.
int32_t CPlayMedia::OpenFFmpeg(const std::string& strUrl)
{
    CSourceFmp* pFmp = new CSourceFmp(m_pBaseInst, this);
    pFmp->SetUrl(strUrl.c_str(), m_llStart);
    pFmp->SetStopQuery([this] { return IsStopping(); });
    // The work step pulls from any source it sees: publish only an opened one.
    if (pFmp->OpenSelf(strUrl.c_str()) != BV_OK) {
        delete pFmp;
        m_nFormat = BV_FORMAT_NONE;
        m_nLastResult = BV_ERR_DATA;
        if (!m_bStopRequested)
            OpenFailed(BV_ERR_DATA);
        return BV_ERR_DATA;
    }
    // A streaming link without a duration (1 ms stands for none) is a live
    // stream: its positions come from the buffered span, not a 1 ms file.
    if ((StartsWith(strUrl, "rtsp://") || StartsWith(strUrl, "rtmp://")) && pFmp->GetDuration() <= 1)
        m_pStatus->m_bLive = true;
    // Publishing comes before OnSourceReady, which reads the track count and duration through
    // m_pSource.
    SetSource(pFmp);
    m_nFormat = BV_FORMAT_FFMPEG;
    m_nLastResult = BV_OK;
    OnSourceReady(BV_FORMAT_FFMPEG);
    return BV_OK;
}

// Needs a source to feed, so blocks that arrive without one are refused.
int32_t CPlayMedia::OnSecondaryData(BVDownData* pData)
{
    if (m_pSource == nullptr)
        return BV_ERR_STATE;
    if (pData->nFlags & BV_FLAG_ENDED) {
        bool bEarly = pData->nCode >= 1 && pData->nCode <= 399;
        // HLS gets a limited number of retries whatever the code was; codes from 1 to 399 are
        // asked for again in any format. An HLS failure beyond that is not announced, unlike one
        // of another format.
        bool bHlsRetry = m_nFormat == BV_FORMAT_HLS && m_nSecondRetries < kHlsSecondaryRetries;
        if (bHlsRetry || bEarly) {
            if (bHlsRetry)
                m_nSecondRetries++;
            PostRequest(pData->pUrl != nullptr ? pData->pUrl : "", pData->nPos, 0, kReqDownload, true, 0);
            return BV_ERR_ABORT;
        }
        if (m_nFormat != BV_FORMAT_HLS && !m_bStopRequested)
            m_pBaseInst->Notify(BV_MSG_NETERROR, BV_ERR_NETWORK, 0, nullptr, false);
        return BV_ERR_FAILED;
    }
    // A block at position 0 shows that a resource has begun to arrive, so the retry count starts
    // afresh.
    if (pData->nPos == 0)
        m_nSecondRetries = 0;
    return m_pSource->FillData(pData);
}

// Reports the opened source to the player in steps: hook, track count, the one-time PartReady,
// then the format. Everything after ClaimFormat runs just for the feeder whose claim the player
// accepts.
int32_t CPlayMedia::OnSourceReady(int32_t nFormat)
{
    RunReadyHook();
    m_nAudioTracks = m_pSource != nullptr ? m_pSource->GetAudioTrackCount() : 0;
    m_pPlayer->AudioTracksKnown(this);
    if (!m_bPartReady) {
        m_bPartReady = true;
        m_pPlayer->PartReady(this);
    }
    if (!m_pPlayer->ClaimFormat(this))
        return BV_OK;
    int32_t nLive = m_pStatus->m_bLive ? 1 : 0;
    // These two formats are judged by the download: without a known length the stream is live.
    if ((nFormat == BV_FORMAT_FLV || nFormat == BV_FORMAT_TS) && m_pMainDown != nullptr) {
        int64_t llTotal = m_pMainDown->GetLength();
        if (llTotal <= 0 || llTotal == INT64_MAX) {
            m_pStatus->m_bLive = true;
            nLive = 1;
        }
    }
    m_pStatus->m_nFormat = nFormat;
    BVLOGI("The file format is %s", FormatName(nFormat).c_str());
    m_pBaseInst->Notify(BV_MSG_FORMAT, nLive, 0, nullptr, false);
    // A duration that is already set is kept, and a live stream gets none.
    if (m_pStatus->m_nDuration < 0 && nLive == 0 && m_pSource != nullptr) {
        m_pStatus->m_nDuration = m_pSource->GetDuration();
        m_pBaseInst->Notify(BV_MSG_DURATION, nLive, m_pStatus->m_nDuration, nullptr, false);
    }
    int64_t llStart = m_llStart;
    // A start of 60000 in a media of 120000 becomes a seek; 150000 lies beyond the end and is
    // ignored, so playing begins at the front.
    if (llStart > 0 && llStart < m_pStatus->m_nDuration) {
        m_pEngn->Seek();
        m_pBaseInst->SetSeeking(true, llStart);
    }
    // Cleared in both cases, because OnPacket drops media packets as long as a start position is
    // pending.
    m_llStart = 0;
    return BV_OK;
}

// Receives what the source has parsed. Unlike the base version it queues nothing here: packets
// become a request, a subtitle event or a call to the sink.
int32_t CPlayMedia::OnPacket(BVPacket* pPacket)
{
    if (pPacket == nullptr)
        return BV_ERR_BADARG;
    uint32_t uFlags = pPacket->m_uFlags;
    // Plain and key packets from before the start seek would be played from the wrong place.
    // Config packets still pass, as the players need them.
    if ((uFlags == 0 || uFlags == BV_PKT_KEY) && m_llStart > 0)
        return BV_OK;
    // The packet is a message from the source: m_pExtra holds a URL to download and m_pChannel
    // tells which downloader is to take it.
    if ((uFlags & BV_PKT_NEWURL) == BV_PKT_NEWURL) {
        const char* szUrl = static_cast<const char*>(pPacket->m_pExtra);
        PostRequest(szUrl != nullptr ? szUrl : "", 0, 0, kReqDownload,
                    pPacket->m_pChannel != nullptr && pPacket->m_pChannel == m_pSecondDown, pPacket->m_llPts);
        return BV_OK;
    }
    if (pPacket->m_nStreamType == BV_STREAM_SUBTITLE) {
        BVSubtitle* pSub = new BVSubtitle;
        int32_t nLen = pPacket->m_pData != nullptr ? pPacket->m_nLength : 0;
        // One byte more than the text for the closing zero; a missing buffer gives an empty
        // string.
        pSub->m_pText = new char[nLen + 1];
        if (nLen > 0)
            memcpy(pSub->m_pText, pPacket->m_pData, size_t(nLen));
        pSub->m_pText[nLen] = 0;
        pSub->m_llStart = pPacket->m_llPts;
        pSub->m_llEnd = pPacket->m_llPts + pPacket->m_llDuration;
        pSub->m_nStream = pPacket->m_nStreamIndex;
        m_pBaseInst->NotifyOwned(BV_MSG_SUBTITLE, 0, 0, pSub, &FreeSubtitle, false, false);
        return BV_OK;
    }
    if (uFlags & BV_PKT_CONFIG) {
        if (pPacket->m_nStreamType == BV_STREAM_VIDEO)
            m_nVideoConfigs++;
        else if (pPacket->m_nStreamType == BV_STREAM_AUDIO)
            m_nAudioConfigs++;
    }
    pPacket->m_pOwner = this;
    // BV_ERR_AGAIN means that the sink is full, so the source is held here until there is room.
    // The tests after the sleep are the way out: without them a seek, new URL or stop would wait
    // on a worker stuck in this loop.
    for (;;) {
        int32_t nRet = m_pSink->OnPacket(pPacket);
        if (nRet != BV_ERR_AGAIN)
            return nRet;
        SleepMs(kPushRetryMs);
        if (!IsActiveStatus() || m_pBaseInst->IsSeeking())
            return BV_ERR_STATE;
        if (m_bPendingUrl)
            return BV_ERR_ABORT;
        if (m_bStopRequested)
            return BV_ERR_STATE;
    }
}

// Marks go just to streams whose config packet has been seen. One local packet serves both, with
// flags and stream type set anew for each.
void CPlayMedia::PushSeekMarks(int64_t llTime, bool bFullAudioFlush)
{
    BVPacket pkt;
    pkt.m_llPts = llTime;
    pkt.m_pOwner = this;
    if (m_nVideoConfigs > 0) {
        pkt.m_uFlags = BV_PKT_SEEK;
        pkt.m_nStreamType = BV_STREAM_VIDEO;
        m_pSink->OnPacket(&pkt);
    }
    if (m_nAudioConfigs > 0) {
        // After a track change the queued audio is of the former track, so the queue is reset
        // instead of marked.
        pkt.m_uFlags = bFullAudioFlush ? BV_PKT_RESETQ : BV_PKT_SEEK;
        pkt.m_nStreamType = BV_STREAM_AUDIO;
        m_pSink->OnPacket(&pkt);
    }
}

// Tries the cheap way first: a target inside the players' buffers needs marks and a clock change
// only. Otherwise a live stream stays where it is, and other media is moved in the source and
// downloaded from the new position. With a source present, every path sets m_bSeekDone before
// CheckSeekDone.
int32_t CPlayMedia::DoSeek()
{
    std::lock_guard<BVRecursiveMutex> lkWork(m_mtxWork);
    if (m_pSource == nullptr) {
        m_bSeekDone = true;
        m_pBaseInst->m_bSeeking = false;
        return BV_ERR_STATE;
    }
    int64_t f = m_pBaseInst->GetSeekTarget();
    BVLOGI("It try to Seek: % 8lld", (long long)f);
    CBaseClock* pClock = m_pBaseInst->GetClock();

    if (!m_bTrackChanged) {
        CPlayBase* pVideo = m_pPlayer->GetVideoPlayer();
        CPlayBase* pAudio = m_pPlayer->GetAudioPlayer();
        bool bAny = pVideo != nullptr || pAudio != nullptr;
        // A player that does not exist counts as having the target, hence the separate bAny test.
        // If video has it and audio does not, the full seek is used, so both move together.
        bool bAll = (pVideo == nullptr || pVideo->IsInBuffer(f)) && (pAudio == nullptr || pAudio->IsInBuffer(f));
        if (bAny && bAll) {
            PushSeekMarks(f, false);
            pClock->Sync(f);
            // The streams may already have played to the end; going back makes them unfinished
            // again.
            m_pStatus->m_bVideoComplete = false;
            m_pStatus->m_bAudioComplete = false;
            m_pStatus->RearmEnd();
            m_bSeekDone = true;
            m_pEngn->CheckSeekDone();
            PostRequest(GetCurrentUrl(), 0, 0, kReqContinue, false, 0);
            return BV_OK;
        }
    }
    if (m_pStatus->m_bLive) {
        m_bSeekDone = true;
        m_pEngn->CheckSeekDone();
        return BV_OK;
    }
    // The source is held stopped while its position and the queues change. The failure exit and
    // the normal path both lift this again.
    m_pSource->SetStop(true);
    m_pStatus->Reset(false);
    int64_t p = m_pSource->Seek(f);
    if (p < 0) {
        m_pSource->SetStop(false);
        m_bSeekDone = true;
        m_pEngn->CheckSeekDone();
        m_pBaseInst->Notify(BV_MSG_SEEKFAIL, 0, f, nullptr, false);
        return BV_ERR_FAILED;
    }
    bool bAnnounced = m_nVideoConfigs > 0 || m_nAudioConfigs > 0;
    // The time where the source really landed, which can differ from the target f. Marks and clock
    // share this value so that they agree with the packets to come, while the notices below report
    // f.
    int64_t o = bAnnounced ? m_pSource->GetSeekTime() : m_pSource->GetSeekKeyTime();
    bool bTrack = m_bTrackChanged;
    PushSeekMarks(o, bTrack);
    pClock->Sync(o);
    m_pSource->SetStop(false);
    m_bSeekDone = true;
    m_bTrackChanged = false;
    m_pEngn->CheckSeekDone();
    // New data is requested after the pipeline has finished the seek. A stop or an inactive status
    // ends the wait, which could otherwise last forever.
    while (m_pBaseInst->IsSeeking()) {
        if (!IsActiveStatus() || m_bStopRequested)
            return BV_ERR_STATE;
        SleepMs(1);
    }
    // Byte position p matters just for formats numbered up to 8; for others no download request is
    // posted.
    if (m_nFormat <= 8)
        PostRequest(GetCurrentUrl(), p, 0, kReqDownload, false, m_llStatusStart);
    m_pBaseInst->NotifyPosition(m_pBaseInst->GetSeekGen(), 0, f);
    m_pBaseInst->Notify(BV_MSG_BUFFERED, 0, f, nullptr, false);
    return BV_ERR_ABORT;
}
