/*
 * Drives the player engine through its function table and can play an http link from a local copy
 * fetched in byte ranges. OpenUrl opens the address, an existing copy, or nothing yet while ranges
 * are loading; the last range leads from OnData to FinishBookVideo, which joins them and opens the
 * result. Engine events return through EngineCallback to OnEngineMessage, which updates the stored
 * state and passes some on to the main view. Addresses, positions and the busy flag are guarded by
 * m_mtxState, the ranges by m_mtxDown, and neither is taken while the other is held.
 */
#include "gui/CPlayEngn.h"

#include "foundation/BVLog.h"
#include "foundation/BVSettings.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "foundation/CMd5Hash.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/core/CViewUtil.h"
#include "media/net/BVDownData.h"
#include "media/net/CDownHttpLib.h"
#include "media/net/CDownHttpMng.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kTag = "bvEngn:";

// Writes with the scramble rule of the final name while the bytes go to a
// temporary one, so the rename keeps them readable.
class CPartFile : public CBaseFile
{
public:
    CPartFile() : CBaseFile(nullptr, false, 0) {}
    bool OpenPart(const std::string& strPart, const std::string& strFinal)
    {
        OpenAs(strPart.c_str(), false, ShouldScramble(strFinal.c_str()));
        return IsOpen();
    }
};

// A "size" value as a byte count; 0 for anything that is not a positive whole number.
int64_t ParseSize(const std::string& strText)
{
    // A sign or a leading space, which strtoll would accept, gives 0 here. The cast is needed
    // because isdigit is undefined for negative char values.
    if (strText.empty() || !std::isdigit((unsigned char)strText[0]))
        return 0;
    char* pEnd = nullptr;
    // A number too large for the type comes back as the largest long long, which the size limit in
    // OpenBookVideo then turns down.
    long long n = std::strtoll(strText.c_str(), &pEnd, 10);
    return n > 0 ? (int64_t)n : 0;
}

}  // namespace

CPlayEngn::CPlayEngn(CViewInst* pInst) : m_pInst(pInst) {}

CPlayEngn::~CPlayEngn()
{
    Release();
}

void CPlayEngn::Release()
{
    {
        std::lock_guard<std::mutex> lock(m_mtxState);
        m_bCancel = true;
    }
    // With m_bCancel already set, a download whose ranges are all complete is still written to
    // disk but no longer opened.
    FinishBookVideo();
    if (m_pInst != nullptr && m_pInst->m_pDownMng != nullptr)
        m_pInst->m_pDownMng->RemoveTasks(this);
    // The engine is released before its table is deleted. Clearing m_pOps makes a second call,
    // such as the one from the destructor, skip this block, and later playback calls answer an
    // error or 0.
    if (m_pOps != nullptr) {
        BVEngnOps_Release(m_pOps);
        delete m_pOps;
        m_pOps = nullptr;
        m_hPlayer = nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mtxDown);
    for (BVDownTask* pTask : m_lstFinished)
        delete pTask;
    m_lstFinished.clear();
}

int32_t CPlayEngn::EngineCallback(void* pUser, uint32_t nId, int32_t nA, int64_t nB, void* pPtr)
{
    // pUser is the object that Init registered, so it has to outlive the engine; Release lets go
    // of the engine first.
    CPlayEngn* pThis = static_cast<CPlayEngn*>(pUser);
    return pThis != nullptr ? pThis->OnEngineMessage(nId, nA, nB, pPtr) : 0;
}

int32_t CPlayEngn::Init()
{
    if (m_pOps != nullptr)
        return 0;
    m_pOps = new BVEngnOps;
    // Zeroing first means that an entry BVEngnOps_Create does not fill is null rather than
    // garbage.
    std::memset(m_pOps, 0, sizeof(*m_pOps));
    if (BVEngnOps_Create(m_pOps) != 0) {
        delete m_pOps;
        m_pOps = nullptr;
        return BV_ERR_FAILED;
    }
    m_hPlayer = m_pOps->hPlayer;
    // Without an instance, rendering by the host is switched on.
    const bool bHostRender = m_pInst == nullptr || m_pInst->m_bHostRender != 0;
    m_pOps->BVEngn_SetParam(m_hPlayer, BV_PARAM_HOSTRENDER, bHostRender ? 1 : 0, 0, nullptr);
    m_pOps->BVEngn_SetCallback(m_hPlayer, &CPlayEngn::EngineCallback, this);
    if (m_pInst != nullptr) {
        m_pOps->BVEngn_SetParam(m_hPlayer, BV_PARAM_CACHEDIR, 0, 0, (void*)m_pInst->m_strTempFolder.c_str());
        m_pOps->BVEngn_SetParam(m_hPlayer, BV_PARAM_DOWNDIR, 0, 0, (void*)m_pInst->m_strDownFolder.c_str());
    }
    const uint32_t v = m_pOps->nVersion;
    m_nVersion = v & 0xff;
    std::snprintf(m_szVersion, sizeof(m_szVersion), "pelov-V%d.%d.%d.%d", (int)(v >> 24), (int)((v >> 16) & 0xff),
                  (int)((v >> 8) & 0xff), (int)(v & 0xff));
    const std::string strDefault = std::string("Mac-") + m_szVersion;
    SetLogClientId(GetSetting(kClientIdKey, strDefault.c_str()).c_str());
    BVLOGI_AT(nullptr, kTag, "%s", m_szVersion);
    return 0;
}

int32_t CPlayEngn::OpenUrl(const char* szUrl, int64_t nStart)
{
    if (szUrl == nullptr)
        return BV_ERR_BADARG;
    // A running download has to end, or be ended by Stop, before another address can be opened.
    if (IsDownloading())
        return BV_ERR_STATE;
    // Only a start from the beginning may use or fetch a local copy; with any other start the
    // given address is opened directly.
    std::string strOpen = nStart != 0 ? std::string(szUrl) : OpenBookVideo(szUrl);
    {
        // The state is reset before the engine is asked to open. While m_bBusy is set,
        // OnEngineMessage ignores position, length and buffer reports, so late ones from the
        // former media cannot overwrite these zeros.
        std::lock_guard<std::mutex> lock(m_mtxState);
        m_strOpenUrl = strOpen;
        m_strNewLink.clear();
        m_bBusy = true;
        m_bSoundOnly = false;
        m_bCancel = false;
        m_nDuration = m_nPosition = m_nBuffered = m_nSeekTarget = 0;
        m_nOpenTime = GetTickMs();
    }
    if (IsDownloading()) {
        // The engine opens the local copy once the last range is in.
        if (m_pInst != nullptr && m_pInst->m_pMainView != nullptr)
            m_pInst->m_pMainView->ShowBookWait(1);
        return 0;
    }
    if (m_pOps == nullptr)
        return BV_ERR_STATE;
    return m_pOps->BVEngn_Open(m_hPlayer, strOpen.c_str(), 0, nStart);
}

// Answers the local path when the copy exists or its download has just been started, and the
// unchanged address in every other case. OpenUrl tells the first two apart by asking
// IsDownloading.
std::string CPlayEngn::OpenBookVideo(const std::string& strUrl)
{
    size_t nMark = strUrl.find(kLinkMark);
    if (strUrl.compare(0, 4, "http") != 0 || nMark == std::string::npos || m_pInst == nullptr)
        return strUrl;
    // The name is hashed from the mark onwards, so the same file offered by another host maps to
    // the same local copy. The text after the mark is what the list entries are compared with.
    const std::string strPart = strUrl.substr(nMark);
    const std::string strFile = strUrl.substr(nMark + std::strlen(kLinkMark));
    CMd5Hash md5;
    const std::string strName = std::string(md5.GetHexText(strPart.c_str())) + CViewUtil::CacheExtension(strPart);
    const std::string strLocal = m_pInst->m_strDownFolder + strName;
    {
        // The path is stored before any range is requested, because FinishBookVideo reads it from
        // there.
        std::lock_guard<std::mutex> lock(m_mtxState);
        m_strLocalPath = strLocal;
    }
    if (FileExists(strLocal.c_str()))
        return strLocal;
    if (!LoadBookList())
        return strUrl;

    CJsonNode* pRoot = m_jsnList.GetRoot();
    // The entries are the children of the root's first child.
    CJsonNode* pList = pRoot != nullptr && pRoot->ChildCount() > 0 ? pRoot->Children()[0] : nullptr;
    CJsonNode* pEntry = nullptr;
    if (pList != nullptr) {
        for (CJsonNode* p : pList->Children()) {
            if (p->GetString("file") == strFile) {
                pEntry = p;
                break;
            }
        }
    }
    if (pEntry == nullptr)
        return strUrl;
    const int64_t nSize = ParseSize(pEntry->GetString("size"));
    CDownHttpMng* pMng = m_pInst->m_pDownMng;
    // Without a usable size the ranges cannot be laid out, so such a file is played from the
    // network, as is one at or above the limit.
    if (nSize <= 0 || nSize >= kMaxBookVideo || pMng == nullptr)
        return strUrl;

    // Held until m_strCurLink is set. A range that arrives during the loop waits in OnData;
    // without the lock it would find no current link and be deleted, and the download would never
    // be complete.
    std::lock_guard<std::mutex> lock(m_mtxDown);
    for (int64_t nStart = 0; nStart < nSize; nStart += kRangeSize) {
        // Both ends are inclusive, as the Range header wants. With a range size of 100 and 250
        // bytes in all, the ranges are 0-99, 100-199 and 200-249.
        const int64_t nEnd = std::min(nStart + kRangeSize, nSize) - 1;
        BVDownTask* pTask = new BVDownTask;
        pTask->strUrl = strUrl;
        // No target file: a range the manager finishes without us must not land anywhere.
        pTask->strHeads = "Range: bytes=" + std::to_string(nStart) + "-" + std::to_string(nEnd);
        pTask->pRecv = this;
        // Listed before it is handed over, so a refused task is taken off the list again before it
        // is deleted.
        m_lstStarted.push_back(Range{pTask, nStart, nEnd});
        ++m_nRangeCount;
        if (pMng->AddTask(pTask, false) != 0) {
            // The manager is stopped: nothing of this download will arrive.
            m_lstStarted.pop_back();
            --m_nRangeCount;
            delete pTask;
            ReleaseRangesLocked();
            break;
        }
    }
    // As nSize is positive, the loop runs at least once, so a count of 0 means that a task was
    // refused.
    if (m_nRangeCount == 0) {
        m_strCurLink.clear();
        return strUrl;
    }
    m_strCurLink = strUrl;
    return strLocal;
}

bool CPlayEngn::LoadBookList()
{
    // Looks in memory first, then for the list file in the data folder, and asks the server last.
    // A list that was parsed once is reused without touching the disk.
    CJsonNode* pRoot = m_jsnList.GetRoot();
    if (pRoot != nullptr && pRoot->ChildCount() > 0)
        return true;
    const std::string strListFile = m_pInst->m_strDataFolder + kListFile;
    if (FileExists(strListFile.c_str()) && m_jsnList.LoadFile(strListFile.c_str()) != nullptr)
        return m_jsnList.GetRoot() != nullptr && m_jsnList.GetRoot()->ChildCount() > 0;
    if (m_pInst->m_strDbBase.empty())
        return false;
    CDownHttpLib down(nullptr, nullptr);
    const std::string strUrl = m_pInst->m_strDbBase + kListQuery;
    // The answer is this call's return value, so the caller waits for the whole transfer.
    std::string strText = down.Down(strUrl.c_str());
    // Only a list that parses is kept: a broken answer is asked again next time.
    if (strText.empty() || m_jsnList.Parse(strText.c_str(), (int)strText.size()) == nullptr)
        return false;
    if (m_jsnList.GetRoot() == nullptr || m_jsnList.GetRoot()->ChildCount() == 0)
        return false;
    // The result of saving is not checked: the parsed list in memory serves this run either way.
    CBaseFile::SaveWhole(strListFile.c_str(), strText.data(), (int64_t)strText.size());
    return true;
}

int32_t CPlayEngn::OnData(BVDownData* pData)
{
    // The task belongs to this object from here on: it is either deleted below or kept in
    // m_lstFinished until the ranges are released.
    BVDownTask* pTask = pData != nullptr ? static_cast<BVDownTask*>(pData->pSource) : nullptr;
    if (pTask == nullptr)
        return 0;
    bool bAll = false;
    {
        std::lock_guard<std::mutex> lock(m_mtxDown);
        // A task that does not match the current link is left over from a download that was given
        // up.
        if (m_strCurLink.empty() || pTask->strUrl != m_strCurLink) {
            delete pTask;
            return 0;
        }
        m_lstFinished.push_back(pTask);
        bAll = (int32_t)m_lstFinished.size() >= m_nRangeCount;
    }
    // Called after the lock has ended, because FinishBookVideo takes the same non-recursive mutex.
    if (bAll)
        FinishBookVideo();
    return 0;
}

// The caller holds m_mtxDown. Only finished tasks are deleted, since unfinished ones are still
// with the manager and m_lstStarted merely points to them. The cleared count ends IsDownloading,
// and the cleared link makes OnData drop ranges that arrive late.
void CPlayEngn::ReleaseRangesLocked()
{
    for (BVDownTask* pTask : m_lstFinished)
        delete pTask;
    m_lstFinished.clear();
    m_lstStarted.clear();
    m_nRangeCount = 0;
    m_strCurLink.clear();
}

// Ends the current download in one of three ways: missing ranges are given up, a range of the
// wrong length sends playback to the network, and a complete set becomes the local file. It is
// called by OnData after the last range, and by Stop and Release at any moment.
int32_t CPlayEngn::FinishBookVideo()
{
    std::string strOpen;
    std::string strLocal;
    bool bRemove = false;
    bool bCancel;
    {
        // Copied under its own lock first, so that the two mutexes are never nested.
        std::lock_guard<std::mutex> lock(m_mtxState);
        bCancel = m_bCancel;
        strLocal = m_strLocalPath;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxDown);
        // No download is pending, or another caller has already finished it, so calling this at
        // any time does no harm.
        if (m_lstStarted.empty())
            return 0;
        // Stop or Release came before the last range. The tasks still with the manager are taken
        // back further down, once the lock is released.
        if (m_lstFinished.size() < m_lstStarted.size()) {
            bRemove = true;
        } else {
            bool bComplete = true;
            for (const Range& r : m_lstStarted) {
                // The ends are inclusive, so the range 200-249 must have brought 50 bytes. With
                // several ranges this also catches a server that ignores the header and sends the
                // whole file each time.
                if ((int64_t)r.pTask->strBody.size() != r.nEnd - r.nStart + 1) {
                    bComplete = false;
                    break;
                }
            }
            if (!bComplete) {
                strOpen = m_strCurLink;  // a short range: play from the network
            } else {
                // Complete ranges go to NAME.part; only the rename makes the copy visible.
                const std::string strPart = strLocal + ".part";
                CPartFile file;
                bool bOk = file.OpenPart(strPart, strLocal);
                // Written in the order of m_lstStarted, which follows the file; m_lstFinished is
                // in order of arrival. Both lists point to the same tasks, so the bodies stay
                // valid until ReleaseRangesLocked.
                for (const Range& r : m_lstStarted) {
                    if (!bOk)
                        break;
                    const std::string& s = r.pTask->strBody;
                    bOk = file.Write(s.data(), (int)s.size()) == (int)s.size();
                }
                // Closed before the rename, so nothing is written any more once the file has its
                // final name.
                file.Close();
                if (bOk && std::rename(strPart.c_str(), strLocal.c_str()) == 0) {
                    if (!bCancel)
                        strOpen = strLocal;
                } else {
                    // A failed write costs only the local copy: the partial file is removed and,
                    // unless cancelled, the link is played from the network.
                    std::remove(strPart.c_str());
                    BVLOGW_AT(nullptr, kTag, "It write %s failed!", strLocal.c_str());
                    if (!bCancel)
                        strOpen = m_strCurLink;
                }
            }
        }
        // The bytes are on disk or given up by now. strOpen holds its own copy of the link, which
        // this call clears.
        ReleaseRangesLocked();
    }
    // Outside the lock: the manager waits for a hand-over to us in progress.
    if (bRemove && m_pInst != nullptr && m_pInst->m_pDownMng != nullptr)
        m_pInst->m_pDownMng->RemoveTasks(this);
    // An empty strOpen means that there is nothing to play, as after a cancel with complete
    // ranges.
    if (!strOpen.empty()) {
        {
            std::lock_guard<std::mutex> lock(m_mtxState);
            // GetCurrentUrl has to name what is really played, which may now be the link instead
            // of the local file.
            m_strOpenUrl = strOpen;
        }
        if (m_pOps != nullptr)
            m_pOps->BVEngn_Open(m_hPlayer, strOpen.c_str(), 0, 0);
    }
    // Reached in all outcomes except the early return, so the wait display started by OpenUrl is
    // taken down after failures too.
    if (m_pInst != nullptr && m_pInst->m_pMainView != nullptr)
        m_pInst->m_pMainView->ShowBookWait(0);
    return 0;
}

int32_t CPlayEngn::AddListener(void* pListener)
{
    // Duplicates are not filtered: a listener added twice must be removed twice, as RemoveListener
    // erases just the first match.
    m_lstListener.push_back(pListener);
    return 0;
}

int32_t CPlayEngn::RemoveListener(void* pListener)
{
    auto it = std::find(m_lstListener.begin(), m_lstListener.end(), pListener);
    if (it != m_lstListener.end())
        m_lstListener.erase(it);
    return 0;
}

int32_t CPlayEngn::InitWindow(void* pWindow, int32_t nValue, int32_t nWidth, int32_t nHeight, int32_t nFlag)
{
    // Like the plain forwarders below, this needs a successful Init; before it they answer
    // BV_ERR_STATE, or 0 where a value is asked for.
    return m_pOps != nullptr ? m_pOps->BVEngn_Init(m_hPlayer, pWindow, nValue, nWidth, nHeight, nFlag) : BV_ERR_STATE;
}

int32_t CPlayEngn::Play()
{
    return m_pOps != nullptr ? m_pOps->BVEngn_Play(m_hPlayer) : BV_ERR_STATE;
}

int32_t CPlayEngn::Pause()
{
    return m_pOps != nullptr ? m_pOps->BVEngn_Pause(m_hPlayer) : BV_ERR_STATE;
}

int32_t CPlayEngn::Seek(int64_t nTarget)
{
    if (nTarget <= 0)
        nTarget = 0;
    // The engine first: once it has the seek it delivers no report from
    // before it, so none can overwrite the target stored here.
    int32_t nRet = m_pOps != nullptr ? m_pOps->BVEngn_Seek(m_hPlayer, nTarget) : BV_ERR_STATE;
    {
        std::lock_guard<std::mutex> lock(m_mtxState);
        // The target becomes the position at once, so GetPosition answers it before the engine's
        // next report.
        m_nPosition = m_nSeekTarget = nTarget;
    }
    return nRet;
}

int32_t CPlayEngn::Stop()
{
    {
        // The cancel flag has to be set before FinishBookVideo reads it.
        std::lock_guard<std::mutex> lock(m_mtxState);
        if (m_pInst != nullptr)
            m_nDuration = m_nPosition = m_nBuffered = m_nSeekTarget = 0;
        m_bSoundOnly = false;
        m_bCancel = true;
    }
    // Comes before the engine is stopped, so whatever this call still hands to the engine is
    // stopped by the next line.
    FinishBookVideo();
    return m_pOps != nullptr ? m_pOps->BVEngn_Stop(m_hPlayer) : BV_ERR_STATE;
}

int64_t CPlayEngn::GetPos()
{
    // Asks the engine directly, whereas GetPosition answers the last position stored from an event
    // or a seek.
    return m_pOps != nullptr ? m_pOps->BVEngn_GetPos(m_hPlayer) : 0;
}

int32_t CPlayEngn::SetVolume(int32_t nVolume)
{
    return m_pOps != nullptr ? m_pOps->BVEngn_SetVolume(m_hPlayer, nVolume) : BV_ERR_STATE;
}

int32_t CPlayEngn::GetVolume()
{
    return m_pOps != nullptr ? m_pOps->BVEngn_GetVolume(m_hPlayer) : 0;
}

int32_t CPlayEngn::CheckActive()
{
    return m_pOps != nullptr ? m_pOps->BVEngn_CheckActive(m_hPlayer) : BV_ERR_STATE;
}

int32_t CPlayEngn::Reserved19()
{
    return m_pOps != nullptr ? m_pOps->BVEngn_Reserved19(m_hPlayer) : BV_ERR_STATE;
}

int32_t CPlayEngn::GetParam(int32_t nId, int32_t nValue, void* pOut)
{
    return m_pOps != nullptr ? m_pOps->BVEngn_GetParam(m_hPlayer, nId, nValue, pOut) : BV_ERR_STATE;
}

int32_t CPlayEngn::SetParam(int32_t nId, int32_t nValue, int32_t nValue2, void* pPtr)
{
    // Remembered even without an engine: OnEngineMessage applies the track again whenever a format
    // is reported, so the choice carries over to the next media.
    if (nId == BV_PARAM_AUDIOTRACK)
        m_nAudioTrack = nValue;
    return m_pOps != nullptr ? m_pOps->BVEngn_SetParam(m_hPlayer, nId, nValue, nValue2, pPtr) : BV_ERR_STATE;
}

bool CPlayEngn::IsPlayingOrPaused()
{
    // The status is the last one the engine reported, so it changes only when BV_MSG_STATUS
    // arrives, not when Play or Pause is called.
    return m_nStatus == BV_STATUS_PLAYING || m_nStatus == BV_STATUS_PAUSED;
}

bool CPlayEngn::IsOpening()
{
    return m_nStatus == BV_STATUS_OPENING;
}

bool CPlayEngn::IsPlaying()
{
    return m_nStatus == BV_STATUS_PLAYING;
}

bool CPlayEngn::IsPaused()
{
    return m_nStatus == BV_STATUS_PAUSED;
}

int32_t CPlayEngn::OnEngineMessage(uint32_t nId, int32_t nA, int64_t nB, void* pPtr)
{
    CViewMainBase* pMain = m_pInst != nullptr ? m_pInst->m_pMainView : nullptr;
    // Cases that break are passed on to the main view at the end; cases that return are settled
    // here.
    switch (nId) {
    case BV_MSG_STATUS:
        m_nStatus = nA;
        break;
    case BV_MSG_FORMAT: {
        {
            // The lock ends before SetParam and Play, so an event the engine raises during those
            // calls can take it.
            std::lock_guard<std::mutex> lock(m_mtxState);
            m_bLive = nA > 0;
            m_nDuration = m_pOps != nullptr ? m_pOps->BVEngn_GetDuration(m_hPlayer) : 0;
        }
        if (m_nAudioTrack > 0)
            SetParam(BV_PARAM_AUDIOTRACK, m_nAudioTrack, 0, nullptr);
        Play();
        break;
    }
    case BV_MSG_POSITION: {
        std::lock_guard<std::mutex> lock(m_mtxState);
        // While an open is under way, a report may still belong to the former media and is
        // dropped.
        if (!m_bBusy) {
            m_nPosition = nB;
            m_nDownSpeed = m_pOps != nullptr ? m_pOps->BVEngn_GetParam(m_hPlayer, BV_PARAM_DOWNSPEED, 10000, nullptr) : 0;
        }
        return 0;
    }
    case BV_MSG_DURATION: {
        std::lock_guard<std::mutex> lock(m_mtxState);
        if (!m_bBusy) {
            m_bLive = nA > 0;
            m_nDuration = nB;
        }
        return 0;
    }
    case BV_MSG_BUFFERED: {
        std::lock_guard<std::mutex> lock(m_mtxState);
        // Capped at the length: with 60000 known, a report of 65000 is stored as 60000. As long as
        // the length is 0, a positive report is stored as 0.
        if (!m_bBusy)
            m_nBuffered = std::min(nB, m_nDuration);
        return 0;
    }
    case BV_MSG_COMPLETE:
        {
            // Released before the lines below, because Seek takes the same mutex.
            std::lock_guard<std::mutex> lock(m_mtxState);
            m_nPosition = 0;
        }
        // Mode 0 plays the media again from the start; in the other modes the main view decides
        // what follows.
        if (m_nCompleteMode == 0) {
            Seek(0);
            Play();
        } else if (pMain != nullptr) {
            pMain->SkipNextTick();
        }
        return 0;
    case BV_MSG_RENDEREND:
        return pMain != nullptr ? pMain->Draw(nA, nB, 0) : 0;
    case BV_MSG_FIRSTFRAME: {
        int64_t nPos = m_pOps != nullptr ? m_pOps->BVEngn_GetPos(m_hPlayer) : 0;
        int64_t nDur = m_pOps != nullptr ? m_pOps->BVEngn_GetDuration(m_hPlayer) : 0;
        std::lock_guard<std::mutex> lock(m_mtxState);
        // The first picture shows that a seek has landed, so its target is no longer needed.
        m_nSeekTarget = 0;
        m_nPosition = nPos;
        // The format can be told before the feeder has noted the length, and the length's
        // own report comes while busy: the first picture takes it from the engine.
        if (m_nDuration <= 0 && nDur > 0)
            m_nDuration = nDur;
        // Pictures report their size; the sound of a media without pictures reports none.
        if (m_bBusy)
            m_bSoundOnly = nB == 0;
        // Cleared only after the test above: sound-only is decided by the first report after an
        // open, and later ones leave it alone. From here on position, length and buffer reports
        // are accepted again.
        m_bBusy = false;
        return 0;
    }
    case BV_MSG_SNAPSHOT:
        return 0;
    case BV_MSG_LOGLINE: {
        // The cast gives null when the view does not take log lines, and the line is then dropped.
        IBVLogView* pLog = m_pInst != nullptr ? dynamic_cast<IBVLogView*>(m_pInst->m_pLogView) : nullptr;
        if (pLog != nullptr && pPtr != nullptr)
            pLog->AppendLine(static_cast<const char*>(pPtr));
        return 0;
    }
    case BV_MSG_NEWLINK: {
        std::lock_guard<std::mutex> lock(m_mtxState);
        // Copied into a string of our own, which GetLinkText answers; a null payload clears it.
        m_strNewLink = pPtr != nullptr ? static_cast<const char*>(pPtr) : "";
        return BV_ERR_FAILED;
    }
    default:
        break;
    }
    if (pMain != nullptr)
        pMain->PostPlayerEvent(nId, nA, nB, pPtr);
    return 0;
}

std::string CPlayEngn::GetCurrentUrl()
{
    // Returns a copy made under the lock, so the caller's text stays valid when the next open
    // replaces the member.
    std::lock_guard<std::mutex> lock(m_mtxState);
    return m_strOpenUrl;
}

std::string CPlayEngn::GetLinkText()
{
    std::lock_guard<std::mutex> lock(m_mtxState);
    return m_strNewLink;
}

int64_t CPlayEngn::GetDuration()
{
    std::lock_guard<std::mutex> lock(m_mtxState);
    return m_nDuration;
}

int64_t CPlayEngn::GetPosition()
{
    std::lock_guard<std::mutex> lock(m_mtxState);
    return m_nPosition;
}

int64_t CPlayEngn::GetBuffered()
{
    std::lock_guard<std::mutex> lock(m_mtxState);
    return m_nBuffered;
}

bool CPlayEngn::IsLive()
{
    std::lock_guard<std::mutex> lock(m_mtxState);
    return m_bLive;
}

bool CPlayEngn::IsBusy()
{
    std::lock_guard<std::mutex> lock(m_mtxState);
    return m_bBusy;
}

bool CPlayEngn::IsSoundOnly()
{
    std::lock_guard<std::mutex> lock(m_mtxState);
    return m_bSoundOnly;
}

int32_t CPlayEngn::GetDownSpeed()
{
    std::lock_guard<std::mutex> lock(m_mtxState);
    return m_nDownSpeed;
}

bool CPlayEngn::IsDownloading()
{
    std::lock_guard<std::mutex> lock(m_mtxDown);
    // Above 0 from the first range asked for until ReleaseRangesLocked, which includes the time
    // spent writing the file.
    return m_nRangeCount > 0;
}

void CPlayEngn::SetPictureSize(int32_t nWidth, int32_t nHeight)
{
    m_nPicWidth = nWidth;
    m_nPicHeight = nHeight;
}

void CPlayEngn::GetPictureSize(int32_t* pWidth, int32_t* pHeight)
{
    // Either pointer may be null when the caller wants only one of the values.
    if (pWidth != nullptr)
        *pWidth = m_nPicWidth;
    if (pHeight != nullptr)
        *pHeight = m_nPicHeight;
}
