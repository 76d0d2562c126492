#include "engine/player/CPlayerBase.h"

#include "engine/player/CMediaEngn.h"
#include "engine/audio/CPlayAudio.h"
#include "engine/video/CPlayRendv.h"
#include "engine/video/CPlayVideo.h"
#include "foundation/BVSettings.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"
#include "media/containers/BVPacket.h"

namespace {

// Prefix of the cloud drive's open-API links (a setting).
std::string CloudApiPrefix()
{
    return GetSetting("cloud_api_prefix", "");
}

}  // namespace

CPlayerBase::CPlayerBase(CBaseInst* pInst) : CBaseObject(pInst), m_pStatus(pInst->GetPlayStatus())
{
    SetName("CPlayerBase");
}

CPlayerBase::~CPlayerBase()
{
    Shutdown();
}

void CPlayerBase::Shutdown()
{
    // The feeders push into this player and into the players it made: all of
    // them are joined first, while the closing list still tells their packets
    // apart; only then do the engines go.
    std::list<CMediaEngn*> lstAll;
    {
        std::lock_guard<BVRecursiveMutex> lk(m_mtxPlayer);
        if (m_pEngn != nullptr)
            lstAll.push_back(m_pEngn);
        lstAll.insert(lstAll.end(), m_lstClosing.begin(), m_lstClosing.end());
        for (CMediaEngn* p : lstAll)
            p->Stop();
    }
    for (CMediaEngn* p : lstAll)
        p->Close();
    {
        std::lock_guard<BVRecursiveMutex> lk(m_mtxPlayer);
        m_pEngn = nullptr;
        m_lstClosing.clear();
    }
    for (CMediaEngn* p : lstAll)
        delete p;
    // The render worker asks the video player for pictures: it lets go
    // (waiting for its running step) before the players go.
    if (m_pRendv != nullptr)
        m_pRendv->SetSink(nullptr);
    m_pRendv = nullptr;
    delete m_pVideo.exchange(nullptr);
    delete m_pAudio.exchange(nullptr);
}

size_t CPlayerBase::GetClosingCount()
{
    std::lock_guard<BVRecursiveMutex> lk(m_mtxPlayer);
    return m_lstClosing.size();
}

bool CPlayerBase::FromClosingEngine(const void* pOwner) const
{
    if (pOwner == nullptr)
        return false;
    for (CMediaEngn* p : m_lstClosing) {
        if (p->HasFeeder(pOwner))
            return true;
    }
    return false;
}

bool CPlayerBase::ClaimFormat(const void* pFeeder)
{
    // Under the lock an open holds while it clears the flag and retires the
    // old engine: a feeder of that engine, late with its header, cannot take
    // the new open's announcement (and with it the new media's duration and
    // start seek).
    std::lock_guard<BVRecursiveMutex> lk(m_mtxPlayer);
    if (FromClosingEngine(pFeeder))
        return false;
    return !m_pStatus->m_bFormatSent.exchange(true);
}

void CPlayerBase::PartReady(const void* pFeeder)
{
    std::lock_guard<BVRecursiveMutex> lk(m_mtxPlayer);
    if (FromClosingEngine(pFeeder))
        return;
    if (m_pStatus->m_nPartsOpening > 0)
        m_pStatus->m_nPartsOpening--;
}

void CPlayerBase::AudioTracksKnown(const void* pFeeder)
{
    std::lock_guard<BVRecursiveMutex> lk(m_mtxPlayer);
    if (FromClosingEngine(pFeeder) || m_pEngn == nullptr)
        return;
    m_nTrackCount = m_pEngn->GetKnownAudioTracks();
}

int32_t CPlayerBase::Open(const char* szUrl, int64_t llStatusStart, int64_t llStart)
{
    std::string strUrl = szUrl != nullptr ? szUrl : "";
    CMediaEngn* pOld = nullptr;
    if (m_pStatus->m_bCloudDrive) {
        // Cloud-drive engines hold parallel range downloads: no closing in the
        // background. Deleted outside the mutex, which its feeders may wait for.
        {
            std::lock_guard<BVRecursiveMutex> lk(m_mtxPlayer);
            pOld = m_pEngn;
            m_pEngn = nullptr;
            if (pOld != nullptr)
                pOld->Stop();
        }
        delete pOld;
        pOld = nullptr;
    }
    std::lock_guard<BVRecursiveMutex> lk(m_mtxPlayer);
    for (auto it = m_lstClosing.begin(); it != m_lstClosing.end(); ++it) {
        if ((*it)->IsClosed()) {
            delete *it;
            m_lstClosing.erase(it);
            break;
        }
    }
    if (m_lstClosing.size() >= kClosingRefuse)
        return BV_ERR_FAILED;
    if (m_lstClosing.size() >= kClosingWait)
        SleepMs(kClosingWaitMs);

    static const char kCloudScheme[] = "alip://";
    if (strUrl.compare(0, sizeof(kCloudScheme) - 1, kCloudScheme) == 0) {
        m_pStatus->m_bCloudDrive = true;
        m_pStatus->SetUrl("https://" + strUrl.substr(sizeof(kCloudScheme) - 1));
    } else {
        m_pStatus->m_bCloudDrive = false;
        std::string strApi = CloudApiPrefix();
        m_pStatus->m_bCloudApi = !strApi.empty() && strUrl.compare(0, strApi.size(), strApi) == 0;
        m_pStatus->m_bSmb = strUrl.compare(0, 6, "smb://") == 0;
        m_pStatus->SetUrl(strUrl);
    }

    pOld = m_pEngn;
    m_nTrackCount = 0;
    m_pEngn = new CMediaEngn(m_pBaseInst, this);
    m_pEngn->Open(m_pStatus->GetUrl().c_str(), llStatusStart, llStart);
    if (pOld != nullptr) {
        pOld->PrepareStop();
        pOld->Stop();
        m_lstClosing.push_back(pOld);
    }
    return BV_OK;
}

int32_t CPlayerBase::Seek()
{
    std::lock_guard<BVRecursiveMutex> lk(m_mtxPlayer);
    return m_pEngn != nullptr ? m_pEngn->Seek() : BV_OK;
}

int32_t CPlayerBase::Play()
{
    CPlayVideo* pVideo = m_pVideo;
    if (m_pBaseInst->GetStatus() == BV_STATUS_PAUSED && m_pStatus->m_bLive && pVideo != nullptr &&
        pVideo->GetReadTime() <= pVideo->GetFirstTime()) {
        m_pBaseInst->SetSeeking(true, kLiveRestartMs);
    }
    return BV_OK;
}

int32_t CPlayerBase::Stop()
{
    std::lock_guard<BVRecursiveMutex> lk(m_mtxPlayer);
    if (m_pEngn != nullptr)
        m_pEngn->Stop();
    return BV_OK;
}

bool CPlayerBase::IsFull()
{
    if (m_pStatus->m_bLive || m_pStatus->m_bParallelDown)
        return false;
    CPlayVideo* pVideo = m_pVideo;
    CPlayAudio* pAudio = m_pAudio;
    if (pVideo != nullptr && pVideo->CanPush())
        return false;
    if (pAudio == nullptr)
        return true;
    return !pAudio->CanPush();
}

bool CPlayerBase::CanTake(bool bVideo, bool bAudio)
{
    CPlayVideo* pVideo = m_pVideo;
    CPlayAudio* pAudio = m_pAudio;
    if (pVideo == nullptr && pAudio == nullptr)
        return true;
    if (bVideo && pVideo != nullptr && pVideo->CanPush())
        return true;
    if (bAudio && pAudio != nullptr && pAudio->CanPush())
        return true;
    return false;
}

int32_t CPlayerBase::OnPacket(BVPacket* pPacket)
{
    if (pPacket == nullptr)
        return BV_ERR_BADARG;
    std::unique_lock<BVRecursiveMutex> lk(m_mtxPlayer);
    if (FromClosingEngine(pPacket->m_pOwner))
        return BV_ERR_EOS;
    bool bVideo = pPacket->m_nStreamType == BV_STREAM_VIDEO;
    bool bAudio = pPacket->m_nStreamType == BV_STREAM_AUDIO;
    if (pPacket->m_uFlags & BV_PKT_CONFIG) {
        CPlayRendv* pBind = nullptr;
        if (bVideo) {
            if (m_pVideo == nullptr)
                m_pVideo = new CPlayVideo(m_pBaseInst, this);
            if (m_pRendv == nullptr && m_pBaseInst->m_pRendv != nullptr) {
                m_pRendv = m_pBaseInst->m_pRendv;
                pBind = m_pRendv;
            }
            m_pStatus->AddStream(true);
            m_pVideo.load()->PushPacket(pPacket);
        } else if (bAudio) {
            if (m_pAudio == nullptr)
                m_pAudio = new CPlayAudio(m_pBaseInst, this);
            m_pStatus->AddStream(false);
            m_pAudio.load()->PushPacket(pPacket);
        }
        lk.unlock();
        // Not under the player's lock: the render step holds the worker's lock
        // while it calls the host, and the host may query this player.
        if (pBind != nullptr)
            pBind->SetSink(this);
        return BV_OK;
    }
    // Markers must reach the players even when their queues are full:
    // a reset or seek that waited behind a full queue would be lost.
    if (pPacket->m_uFlags & (BV_PKT_SEEK | BV_PKT_RESET | BV_PKT_RESETQ)) {
        if (bVideo && m_pVideo != nullptr)
            m_pVideo.load()->PushPacket(pPacket);
        if (bAudio && m_pAudio != nullptr)
            m_pAudio.load()->PushPacket(pPacket);
        if (pPacket->m_uFlags & BV_PKT_SEEK)
            m_nLastReport = 0;
        return BV_OK;
    }
    if (IsFull())
        return BV_ERR_AGAIN;
    int32_t nRet = BV_OK;
    if (bVideo) {
        if (m_pVideo != nullptr)
            nRet = m_pVideo.load()->PushPacket(pPacket);
    } else if (bAudio) {
        pPacket->m_uFlags |= BV_PKT_KEY;
        if (m_pAudio != nullptr)
            nRet = m_pAudio.load()->PushPacket(pPacket);
    }
    if (!m_pStatus->m_bLive && pPacket->m_llPts > 0 && (bVideo || (bAudio && m_pVideo == nullptr)))
        m_pBaseInst->Notify(BV_MSG_BUFFERED, 0, pPacket->m_llPts, nullptr, false);
    return nRet;
}

int32_t CPlayerBase::GetFrame(BVFrameRequest* pReq)
{
    CPlayVideo* pVideo = m_pVideo;
    if (pVideo == nullptr)
        return BV_ERR_STATE;
    // Read before the picture or the clock is: reports from before a seek are dropped.
    uint32_t nGen = m_pBaseInst->GetSeekGen();
    int32_t nRet = pReq != nullptr ? pVideo->GetFrame(pReq) : BV_OK;
    if (m_pStatus->m_bLive) {
        if (TickSince(m_nLastReport) >= kLiveReportMs) {
            m_nLastReport = GetTickMs();
            int64_t v = 0;
            int64_t llPos = pVideo->GetSpan(1, &v);
            int64_t llBuffered = pVideo->GetSpan(0, nullptr);
            int64_t llDuration = std::max<int64_t>(m_pStatus->m_nLiveMinimum, llBuffered);
            m_pStatus->m_nLiveBuffered = llBuffered;
            m_pStatus->m_nDuration = llDuration;
            m_pBaseInst->NotifyPosition(nGen, int32_t(v), llPos);
            m_pBaseInst->Notify(BV_MSG_BUFFERED, 0, llBuffered, nullptr, false);
            m_pBaseInst->Notify(BV_MSG_DURATION, 1, llDuration, nullptr, false);
        }
        return nRet;
    }
    if (TickSince(m_nLastReport) < kReportMs)
        return nRet;
    BVFrame* pFrame = pReq != nullptr && nRet == BV_OK ? pReq->m_pFrame : nullptr;
    if (pFrame != nullptr) {
        if (pFrame->m_uFlags != 0)
            return BV_OK;
        m_nLastReport = GetTickMs();
        int64_t t = pFrame->m_llPts;
        int64_t d = m_pStatus->m_nDuration;
        if (d > 0 && t > d) {
            m_pBaseInst->NotifyPosition(nGen, 0, m_llLastPos);
        } else if (t != m_llLastPos) {
            m_llLastPos = t;
            m_pBaseInst->NotifyPosition(nGen, 0, t);
        }
    } else if (pReq == nullptr && m_pBaseInst->GetStatus() != BV_STATUS_PLAYING) {
        m_nLastReport = GetTickMs();
        m_pBaseInst->NotifyPosition(nGen, 0, m_pBaseInst->GetClock()->GetTime());
    }
    return nRet;
}

int32_t CPlayerBase::ReleaseFrame(BVFrameRequest* pReq)
{
    CPlayVideo* pVideo = m_pVideo;
    return pVideo != nullptr ? pVideo->ReleaseFrame(pReq) : BV_ERR_STATE;
}

uint32_t CPlayerBase::GetDownSpeed(int32_t nWindowMs)
{
    if (!BVStatusIsActive(m_pBaseInst->GetStatus()))
        return 0;
    std::unique_lock<BVRecursiveMutex> lk(m_mtxPlayer, std::try_to_lock);
    if (!lk.owns_lock())
        return m_nLastSpeed;
    m_nLastSpeed = m_pEngn != nullptr ? m_pEngn->GetDownSpeed(nWindowMs) : 0;
    return m_nLastSpeed;
}

int32_t CPlayerBase::GetAudioTrackCount()
{
    return m_nTrackCount;
}

int32_t CPlayerBase::GetAudioTrack()
{
    std::unique_lock<BVRecursiveMutex> lk(m_mtxPlayer, std::try_to_lock);
    if (!lk.owns_lock())
        return m_nLastTrack;
    m_nLastTrack = m_pEngn != nullptr ? m_pEngn->GetAudioTrack() : 0;
    return m_nLastTrack;
}

int32_t CPlayerBase::SelectAudioTrack(int32_t nIndex)
{
    // Not under the player's lock: a source announces its streams into this
    // player under its own lock, so that lock comes first. The command thread
    // calls this, and only it replaces or deletes the engine. (A try-lock here
    // lost the choice whenever a packet was being routed.)
    CMediaEngn* pEngn = nullptr;
    {
        std::lock_guard<BVRecursiveMutex> lk(m_mtxPlayer);
        pEngn = m_pEngn;
    }
    return pEngn != nullptr ? pEngn->SelectAudioTrack(nIndex) : 0;
}

CPlayBase* CPlayerBase::GetVideoPlayer() { return m_pVideo.load(); }
CPlayBase* CPlayerBase::GetAudioPlayer() { return m_pAudio.load(); }
CPlayRendv* CPlayerBase::GetRenderWorker() { return m_pRendv; }

CPlayerFile::CPlayerFile(CBaseInst* pInst) : CPlayerBase(pInst)
{
    SetName("CPlayerFile");
}

CPlayerFile::~CPlayerFile()
{
    Shutdown();
}
