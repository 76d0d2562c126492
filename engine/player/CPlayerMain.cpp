/*
 * Turns the host's calls into commands that one worker thread takes off a queue and runs on the
 * player file, so that slow work such as an open does not hold up the caller. Open, play, pause,
 * stop and seek pass through PostCommand, ThreadProc and ExecuteCommand to the matching Do method.
 * Many settings and queries skip the queue and touch the play status or the instance directly. The
 * instance's status steers it all: commands numbered above BV_CMD_OPEN are refused until an open
 * has begun, and the closing status refuses new ones and ends the thread. The player file appears
 * with the first open, while the render worker comes from Init.
 */
#include "engine/player/CPlayerMain.h"

#include <cmath>
#include <csignal>

#include "engine/player/BVEngnOps.h"
#include "engine/video/CPlayRendv.h"
#include "engine/player/CPlayerBase.h"
#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"

CPlayerMain::CPlayerMain() : CBaseObject(nullptr)
{
    m_pBaseInst = new CBaseInst();
    SetName("CPlayerMain");
    m_pStatus = m_pBaseInst->GetPlayStatus();
    // A peer that closes its socket must not end the process.
    signal(SIGPIPE, SIG_IGN);
}

CPlayerMain::~CPlayerMain()
{
    // Closing comes first because everything else watches for it: PostCommand refuses new work,
    // ThreadProc leaves its loop and a SetParam waiting on the HLS save folder gives up. Without
    // it the join below would not return.
    m_pBaseInst->SetStatus(BV_STATUS_CLOSING);
    // The thread starts with the first accepted command, so an object that never got one has
    // nothing to join. A command already running is finished first.
    if (m_thread.joinable())
        m_thread.join();
    // The host's handlers query the player file (a position report asks for
    // the download speed): no event may be on its way while it goes.
    if (m_pBaseInst->GetNotify() != nullptr)
        m_pBaseInst->GetNotify()->StopThread();
    // The player file joins the feeders and players that reach the render
    // worker, so it goes first.
    delete m_pPlayerFile.exchange(nullptr);
    m_pBaseInst->m_pPlayerFile = nullptr;
    CPlayRendv* pRendv = m_pBaseInst->m_pRendv;
    // The shared pointer is cleared before the delete, so that a later look through the instance
    // finds null and not a dead worker.
    m_pBaseInst->m_pRendv = nullptr;
    delete pRendv;
    // The instance joins its event thread, whose host calls may still reach this
    // object (they find the closing status): the pointer stays until that is over.
    delete m_pBaseInst;
    m_pBaseInst = nullptr;
    m_vCommands.clear();
}

int32_t CPlayerMain::SetCallback(BVNotifyFunc fnNotify, void* pUser)
{
    m_pBaseInst->SetCallback(fnNotify, pUser);
    return BV_OK;
}

int32_t CPlayerMain::Init(void* pWindow, int32_t /*nIgnored*/, int32_t nWidth, int32_t nHeight, int32_t nFlag)
{
    // The render worker decides at creation how it runs: only one per table.
    if (m_bInitDone)
        return BV_ERR_STATE;
    m_bInitDone = true;
    // The worker's constructor receives only the instance, so the window, size and flag must be
    // stored there before it is made.
    m_pBaseInst->m_pWindow = pWindow;
    m_pBaseInst->m_nInitWidth = nWidth;
    m_pBaseInst->m_nInitHeight = nHeight;
    m_pBaseInst->m_nInitFlag = nFlag;
    // The player file picks the worker up from the instance when a video config packet arrives,
    // and binds itself as its source of pictures.
    m_pBaseInst->m_pRendv = new CPlayRendv(m_pBaseInst);
    return BV_OK;
}

// A value above 0 in llExtra is the start position and wins over the one set with
// BV_PARAM_STARTPOS. The flag travels with the command, but DoOpen does not use it.
int32_t CPlayerMain::Open(const char* szUrl, int32_t nFlag, int64_t llExtra)
{
    if (szUrl == nullptr)
        return BV_ERR_BADARG;
    m_pBaseInst->m_nRequestTime = GetTickMs();
    PostCommand(BV_CMD_OPEN, 0, nFlag, llExtra, nullptr, szUrl);
    return BV_OK;
}

int32_t CPlayerMain::Play() { return PostCommand(BV_CMD_PLAY, 0, 0, 0, nullptr, nullptr); }
int32_t CPlayerMain::Pause() { return PostCommand(BV_CMD_PAUSE, 0, 0, 0, nullptr, nullptr); }

// With nothing opened yet, or while closing, there is nothing to stop, and that counts as success.
int32_t CPlayerMain::Stop()
{
    int32_t nStatus = m_pBaseInst->GetStatus();
    if (nStatus < BV_STATUS_OPENING || nStatus == BV_STATUS_CLOSING)
        return BV_OK;
    return PostCommand(BV_CMD_STOP, 0, 0, 0, nullptr, nullptr);
}

int32_t CPlayerMain::Lock(bool bLock)
{
    if (bLock) {
        if (!BVStatusIsActive(m_pBaseInst->GetStatus()))
            return BV_ERR_STATE;
        // The main mutex is taken before the owner mutex. The other way round, a thread waiting
        // here would hold the owner mutex, and the present holder could not get in to unlock.
        m_pBaseInst->m_mtxMain.lock();
        std::lock_guard<BVMutex> lk(m_mtxLockOwner);
        m_lockOwner = std::this_thread::get_id();
        m_nLockDepth++;
        return BV_OK;
    }
    // The holder may always unlock, whatever the status; nobody else can.
    std::lock_guard<BVMutex> lk(m_mtxLockOwner);
    if (m_nLockDepth <= 0 || m_lockOwner != std::this_thread::get_id())
        return BV_ERR_STATE;
    // The owner is forgotten only when the last hold ends: from a depth of 2 the first unlock
    // leaves 1 and keeps the owner, the second leaves 0 and clears it.
    if (--m_nLockDepth == 0)
        m_lockOwner = std::thread::id();
    m_pBaseInst->m_mtxMain.unlock();
    return BV_OK;
}

// Refused while the duration is below 1, that is, before it is known. For a file, a target within
// kSeekEndMarginMs of the end, or past it, reports completion instead of seeking. A live stream
// skips that test.
int32_t CPlayerMain::Seek(int64_t llTarget)
{
    int64_t llDuration = m_pStatus->m_nDuration;
    if (llDuration < 1)
        return BV_ERR_FAILED;
    if (!m_pStatus->m_bLive) {
        if (llTarget >= llDuration - kSeekEndMarginMs) {
            m_pBaseInst->Notify(BV_MSG_COMPLETE, 0, 0, nullptr, false);
            return BV_ERR_BADARG;
        }
        m_pBaseInst->m_nRequestTime = GetTickMs();
    }
    return PostCommand(BV_CMD_SEEK, 0, 0, llTarget, nullptr, nullptr);
}

// While a seek is under way its target is reported, so the position does not fall back to the old
// clock time. The duration caps the result: with a duration of 0, a clock at 1500 still gives 0.
int64_t CPlayerMain::GetPos()
{
    int64_t t = m_pBaseInst->IsSeeking() ? m_pBaseInst->GetSeekTarget() : m_pBaseInst->GetClock()->GetTime();
    return std::min<int64_t>(t, m_pStatus->m_nDuration);
}

int64_t CPlayerMain::GetDuration() { return m_pStatus->m_nDuration; }
int32_t CPlayerMain::GetStatus() { return m_pBaseInst->GetStatus(); }

int32_t CPlayerMain::SetVolume(int32_t nVolume)
{
    m_pStatus->m_nVolume = nVolume;
    return BV_OK;
}

int32_t CPlayerMain::GetVolume() { return m_pStatus->m_nVolume; }

int32_t CPlayerMain::CheckActive()
{
    return BVStatusIsActive(m_pBaseInst->GetStatus()) ? BV_OK : BV_ERR_STATE;
}

// Plain settings are written at once on the caller's thread. Steps, the track choice and unlisted
// ids are queued, since they act on the player and belong on the command thread.
int32_t CPlayerMain::SetParam(int32_t nId, int32_t nValue, int32_t nValue2, void* pPtr)
{
    CBaseInst* pInst = m_pBaseInst;
    switch (nId) {
    case BV_PARAM_STEP:
    case BV_PARAM_STEPBACK:
        // A step needs a paused player that has drawn at least one picture, because it works from
        // the time of that picture.
        if (pInst->GetStatus() != BV_STATUS_PAUSED || m_pStatus->m_nRenderedFrames <= 0)
            return BV_ERR_STATE;
        return PostCommand(BV_CMD_SETPARAM, nId, nValue, nValue2, pPtr, nullptr);
    case BV_PARAM_HWDECODE:
        m_pStatus->m_bHwDecode = nValue != 0;
        return BV_OK;
    case BV_PARAM_FFMPEGLOCAL:
        m_pStatus->m_bFFmpegLocal = nValue != 0;
        return BV_OK;
    // This switch turns on only above 0, whereas the two before it turn on for any value but 0: -1
    // disables the cache but enables hardware decoding.
    case BV_PARAM_CACHE:
        pInst->m_bCache = nValue > 0;
        return BV_OK;
    case BV_PARAM_SPEED: {
        if (pPtr == nullptr)
            return BV_ERR_BADARG;
        float f = *static_cast<const float*>(pPtr);
        // NaN needs its own test: it compares false with both limits and would otherwise pass
        // through to the clock unchanged.
        if (std::isnan(f) || f >= kMaxSpeed)
            f = kMaxSpeed;
        else if (f < kMinSpeed)
            f = kMinSpeed;
        m_pStatus->m_fSpeed = f;
        pInst->GetClock()->SetSpeed(f);
        return BV_OK;
    }
    case BV_PARAM_HLSSAVE:
        pInst->m_nHlsSaveMode = nValue;
        if (pPtr != nullptr) {
            pInst->m_strHlsSaveDir = static_cast<const char*>(pPtr);
        } else if (nValue == -1) {
            // Blocks the caller, looking every 10 ms, until the save folder text is empty or the
            // player closes. This happens only for -1 without a pointer; with a pointer the folder
            // is set and the call returns.
            while (!pInst->m_strHlsSaveDir.empty() && pInst->GetStatus() != BV_STATUS_CLOSING)
                SleepMs(10);
        }
        return BV_OK;
    case BV_PARAM_ROTATE:
        // A positive nValue2 turns further from the present angle, wrapping at 360: 270 plus 180
        // gives 90. Otherwise nValue is stored as the angle, unwrapped.
        if (nValue2 <= 0)
            m_pStatus->m_nRotate = nValue;
        else
            m_pStatus->m_nRotate = (m_pStatus->m_nRotate + nValue2) % 360;
        return BV_OK;
    case BV_PARAM_BRIGHT:
        m_pStatus->m_nBright = nValue;
        return BV_OK;
    case BV_PARAM_CONTRAST:
        m_pStatus->m_nContrast = nValue;
        return BV_OK;
    case BV_PARAM_HUE:
        m_pStatus->m_nHue = nValue;
        return BV_OK;
    case BV_PARAM_SNAPSHOT:
        pInst->m_nSnapWidth = nValue;
        pInst->m_nSnapHeight = nValue2;
        pInst->m_strSnapPath = pPtr != nullptr ? static_cast<const char*>(pPtr) : "";
        return BV_OK;
    case BV_PARAM_AUDIODELAY:
        m_pStatus->m_nAudioDelay = nValue;
        return BV_OK;
    case BV_PARAM_AUDIOTRACK: {
        int32_t nRet = PostCommand(BV_CMD_SETPARAM, nId, nValue, nValue2, pPtr, nullptr);
        if (nRet != BV_OK)
            return nRet;
        // The track choice is queued first and this seek to the current position after it. The 1
        // marks it as internal, so ThreadProc does not hold it back for a first picture.
        return PostCommand(BV_CMD_SEEK, 1, 0, GetPos(), nullptr, nullptr);
    }
    case BV_PARAM_CACHEDIR:
    case BV_PARAM_PATH113:
    case BV_PARAM_PATH114:
    case BV_PARAM_PATH115:
    case BV_PARAM_DOWNDIR: {
        std::string strText = pPtr != nullptr ? static_cast<const char*>(pPtr) : "";
        // The last branch takes whatever the tests above did not match. An id added to the case
        // labels needs its own test here, or its text lands in m_strPath115.
        CInstText* pDst = nId == BV_PARAM_CACHEDIR  ? &pInst->m_strCacheDir
                          : nId == BV_PARAM_DOWNDIR ? &pInst->m_strDownDir
                          : nId == BV_PARAM_PATH113 ? &pInst->m_strPath113
                          : nId == BV_PARAM_PATH114 ? &pInst->m_strPath114
                                                    : &pInst->m_strPath115;
        pDst->Set(strText);
        return BV_OK;
    }
    case BV_PARAM_HOSTRENDER:
        pInst->m_bHostRender = nValue > 0;
        return BV_OK;
    case BV_PARAM_RENDER:
        if (pInst->m_pRendv != nullptr)
            pInst->m_pRendv->RenderOnce();
        return BV_OK;
    case BV_PARAM_PROXY: {
        std::string strHost = pPtr != nullptr ? static_cast<const char*>(pPtr) : "";
        pInst->m_strProxyHost = strHost;
        pInst->m_nProxyPort = nValue;
        BVLOGI("The proxy server: %s", strHost.c_str());
        return BV_OK;
    }
    case BV_PARAM_STARTPOS:
        if (pPtr == nullptr)
            return BV_ERR_BADARG;
        m_pStatus->m_nStartPos = *static_cast<const int64_t*>(pPtr);
        return BV_OK;
    case BV_PARAM_CLOUDPARALLEL:
        m_pStatus->m_bDownLevel = nValue > 0;
        return BV_OK;
    default:
        return PostCommand(BV_CMD_SETPARAM, nId, nValue, nValue2, pPtr, nullptr);
    }
}

// The caller's buffer must fit the id: 64 bits for the frame time and the start position, a float
// for the speed, 32 bits for those that go through put32.
int32_t CPlayerMain::GetParam(int32_t nId, int32_t nValue, void* pOut)
{
    auto put32 = [pOut](int32_t v) {
        if (pOut == nullptr)
            return BV_ERR_BADARG;
        *static_cast<int32_t*>(pOut) = v;
        return BV_OK;
    };
    CBaseInst* pInst = m_pBaseInst;
    switch (nId) {
    case BV_PARAM_FRAMETIME:
        if (pOut == nullptr)
            return BV_ERR_BADARG;
        *static_cast<int64_t*>(pOut) = m_pStatus->m_nLastFrameTime;
        return BV_OK;
    case BV_PARAM_RESERVED33:
        return put32(0);
    case BV_PARAM_HWDECODE:
        return put32(m_pStatus->m_bHwDecode ? 1 : 0);
    case BV_PARAM_FFMPEGLOCAL:
        return put32(m_pStatus->m_bFFmpegLocal ? 1 : 0);
    case BV_PARAM_CACHE:
        return put32(pInst->m_bCache ? 1 : 0);
    case BV_PARAM_SPEED:
        if (pOut == nullptr)
            return BV_ERR_BADARG;
        *static_cast<float*>(pOut) = m_pStatus->m_fSpeed;
        return BV_OK;
    case BV_PARAM_DOWNSPEED:
        // The player file exists only after the first open has run on the command thread; until
        // then this query and the two audio track queries fail.
        if (m_pPlayerFile == nullptr)
            return BV_ERR_STATE;
        return put32(int32_t(m_pPlayerFile.load()->GetDownSpeed(nValue)));
    case BV_PARAM_HLSSAVE:
        // The return code alone is the answer here: pOut is not written.
        return pInst->m_strHlsSaveDir.empty() ? BV_ERR_NOTHANDLED : BV_OK;
    case BV_PARAM_ROTATE:
        return put32(m_pStatus->m_nRotate);
    case BV_PARAM_BRIGHT:
        return put32(m_pStatus->m_nBright);
    case BV_PARAM_CONTRAST:
        return put32(m_pStatus->m_nContrast);
    case BV_PARAM_HUE:
        return put32(m_pStatus->m_nHue);
    case BV_PARAM_AUDIODELAY:
        return put32(m_pStatus->m_nAudioDelay);
    case BV_PARAM_AUDIOTRACKS:
        if (m_pPlayerFile == nullptr)
            return BV_ERR_STATE;
        return put32(m_pPlayerFile.load()->GetAudioTrackCount());
    case BV_PARAM_AUDIOTRACK:
        if (m_pPlayerFile == nullptr)
            return BV_ERR_STATE;
        return put32(m_pPlayerFile.load()->GetAudioTrack());
    case BV_PARAM_STARTPOS:
        if (pOut == nullptr)
            return BV_ERR_BADARG;
        *static_cast<int64_t*>(pOut) = m_pStatus->m_nStartPos;
        return BV_OK;
    case BV_PARAM_FORMAT:
        return put32(m_pStatus->m_nFormat);
    default:
        return BV_ERR_UNKNOWNID;
    }
}

size_t CPlayerMain::GetQueuedCount()
{
    std::lock_guard<BVMutex> lk(m_mtxQueue);
    return m_vCommands.size();
}

// Drops the first queued command of this type; finding none is also success. It returns right
// after the erase, which makes the iterator invalid.
int32_t CPlayerMain::RemoveCommands(int32_t nType)
{
    std::lock_guard<BVMutex> lk(m_mtxQueue);
    for (auto it = m_vCommands.begin(); it != m_vCommands.end(); ++it) {
        if (it->nType == nType) {
            m_vCommands.erase(it);
            return BV_OK;
        }
    }
    return BV_OK;
}

// A new command replaces a waiting one of the same type and goes to the back of the queue, so of
// several quick seeks the last target remains. For BV_CMD_SETPARAM the type alone counts, not the
// parameter id.
int32_t CPlayerMain::PostCommand(int32_t nType, int32_t nA, int32_t nB, int64_t llC, void* pPtr, const char* szText)
{
    int32_t nStatus = m_pBaseInst->GetStatus();
    if (nStatus == BV_STATUS_CLOSING)
        return BV_ERR_STATE;
    // DoOpen raises the status on the command thread, so such a command is still refused between
    // the first Open call and the moment that open starts running.
    if (nType > BV_CMD_OPEN && nStatus < BV_STATUS_OPENING)
        return BV_ERR_STATE;
    // Called before the lock below because it takes the queue mutex itself.
    RemoveCommands(nType);
    Command cmd;
    cmd.nType = nType;
    cmd.nA = nA;
    cmd.nB = nB;
    cmd.llC = llC;
    cmd.pPtr = pPtr;
    if (nType == BV_CMD_OPEN && szText != nullptr)
        cmd.strText = szText;
    // The number drawn at posting travels with the command and goes to TakeSeek once the seek has
    // run, so the pair also spans the time spent in the queue.
    if (nType == BV_CMD_SEEK)
        cmd.nSeekGen = m_pBaseInst->AskSeek();
    std::lock_guard<BVMutex> lk(m_mtxQueue);
    m_vCommands.push_back(cmd);
    // The exchange lets exactly one caller start the thread, even if two threads post their first
    // command together.
    if (!m_bThreadStarted.exchange(true))
        m_thread = std::thread(&CPlayerMain::ThreadProc, this);
    return BV_OK;
}

void CPlayerMain::ThreadProc()
{
    SetThreadName("doZiri_MainTask");
    while (m_pBaseInst->GetStatus() != BV_STATUS_CLOSING) {
        Command cmd;
        {
            std::unique_lock<BVMutex> lk(m_mtxQueue);
            if (m_vCommands.empty()) {
                // Released before sleeping, so that callers can post in the meantime.
                lk.unlock();
                SleepMs(2);
                continue;
            }
            const Command& first = m_vCommands.front();
            // A host seek waits at the front until a picture has been drawn, for at most
            // kSeekHoldMs, and everything behind it waits too. A newer seek that replaces it
            // inherits the hold start, so repeated seeks do not prolong the wait.
            if (first.nType == BV_CMD_SEEK && first.nA == 0 && m_pStatus->m_nRenderedFrames <= 0) {
                if (m_nHoldStart == 0)
                    m_nHoldStart = GetTickMs();
                if (TickSince(m_nHoldStart) < kSeekHoldMs) {
                    lk.unlock();
                    SleepMs(kSeekHoldStepMs);
                    continue;
                }
            }
            if (first.nType == BV_CMD_SEEK && first.nA == 0)
                m_nHoldStart = 0;
            // Copied before the erase, because first refers to the element being removed. The
            // command then runs without the queue mutex, so posting stays possible during a long
            // one.
            cmd = first;
            m_vCommands.erase(m_vCommands.begin());
        }
        ExecuteCommand(cmd);
        // BV_CMD_SLEEP does nothing in ExecuteCommand; its effect is this pause of nB
        // milliseconds.
        SleepMs(cmd.nType == BV_CMD_SLEEP ? cmd.nB : kAfterCommandMs);
    }
}

int32_t CPlayerMain::ExecuteCommand(const Command& cmd)
{
    switch (cmd.nType) {
    case BV_CMD_OPEN:
        return DoOpen(cmd.strText, cmd.nB, cmd.llC);
    case BV_CMD_SEEK: {
        int32_t nRet = DoSeek(cmd.llC);
        // After the seeking flag is up, so the report gate never opens in between.
        m_pBaseInst->TakeSeek(cmd.nSeekGen);
        return nRet;
    }
    case BV_CMD_PLAY:
        return DoPlay();
    case BV_CMD_PAUSE:
        return DoPause();
    case BV_CMD_STOP:
        return DoStop();
    case BV_CMD_SETPARAM:
        return DoSetParam(cmd.nA, cmd.nB, cmd.llC, cmd.pPtr);
    default:
        return BV_OK;
    }
}

int32_t CPlayerMain::DoOpen(const std::string& strUrl, int32_t /*nB*/, int64_t llC)
{
    if (m_pBaseInst->GetStatus() == BV_STATUS_CLOSING)
        return BV_ERR_STATE;
    m_pBaseInst->SetStatus(BV_STATUS_OPENING, true);
    // Later opens reuse the same player file, which replaces its media engine itself.
    if (m_pPlayerFile == nullptr) {
        m_pPlayerFile = new CPlayerFile(m_pBaseInst);
        m_pBaseInst->m_pPlayerFile = m_pPlayerFile;
    }
    // The start position set for this open is where it starts: the feeders
    // seek there once the duration is known (unless the open names its own),
    // and the downloaders get it as the time of their first request.
    int64_t llStatusStart = m_pStatus->m_nStartPos;
    // With a stored start of 90000, an open that names 5000 starts at 5000, and one that names 0
    // starts at 90000. The stored value is handed on separately in both cases.
    int64_t llStart = llC > 0 ? llC : llStatusStart;
    // The clock leaves the previous media: its time would stand for the new
    // one's position until the new one's sound moves it.
    m_pBaseInst->GetClock()->Pause();
    m_pBaseInst->GetClock()->Sync(llStart);
    int32_t nRet = m_pPlayerFile.load()->Open(strUrl.c_str(), llStatusStart, llStart);
    // The stored start serves one open only; the next begins at 0 unless the host sets it again.
    m_pStatus->m_nStartPos = 0;
    return nRet;
}

int32_t CPlayerMain::DoSeek(int64_t llTarget)
{
    if (m_pBaseInst->GetStatus() == BV_STATUS_CLOSING)
        return BV_ERR_STATE;
    BVLOGI("It try to seek:    % 8lld", (long long)llTarget);
    // Seek carries no target. The instance holds it, set by SetSeeking below, and GetPos reads it
    // from there.
    if (m_pPlayerFile != nullptr)
        m_pPlayerFile.load()->Seek();
    m_pBaseInst->SetSeeking(true, llTarget);
    return BV_OK;
}

int32_t CPlayerMain::DoPlay()
{
    if (m_pBaseInst->GetStatus() == BV_STATUS_CLOSING)
        return BV_ERR_STATE;
    // Must run before the status changes: the player file looks for the paused status to decide
    // whether a resumed live stream has to restart from fresh data.
    if (m_pPlayerFile != nullptr)
        m_pPlayerFile.load()->Play();
    m_pBaseInst->SetStatus(BV_STATUS_PLAYING, true);
    m_pBaseInst->GetClock()->Resume();
    return BV_OK;
}

int32_t CPlayerMain::DoPause()
{
    if (m_pBaseInst->GetStatus() == BV_STATUS_CLOSING)
        return BV_ERR_STATE;
    m_pBaseInst->GetClock()->Pause();
    m_pBaseInst->SetStatus(BV_STATUS_PAUSED, true);
    return BV_OK;
}

int32_t CPlayerMain::DoStop()
{
    if (m_pBaseInst->GetStatus() == BV_STATUS_CLOSING)
        return BV_ERR_STATE;
    m_pBaseInst->SetStatus(BV_STATUS_STOPPED, true);
    m_pBaseInst->GetClock()->Pause();
    if (m_pPlayerFile != nullptr) {
        m_pPlayerFile.load()->Stop();
        // Puts the clock back to the beginning, so that GetPos does not keep the stopped media's
        // time.
        m_pBaseInst->GetClock()->Sync(0);
    }
    return BV_OK;
}

int32_t CPlayerMain::DoSetParam(int32_t nId, int32_t nValue, int64_t /*llValue2*/, void* /*pPtr*/)
{
    if (m_pBaseInst->GetStatus() == BV_STATUS_CLOSING)
        return BV_ERR_STATE;
    switch (nId) {
    case BV_PARAM_AUDIOTRACK:
        return m_pPlayerFile != nullptr ? m_pPlayerFile.load()->SelectAudioTrack(nValue) : BV_ERR_STATE;
    case BV_PARAM_STEPBACK: {
        int64_t llPrev = m_pStatus->m_nPrevFrameTime;
        if (llPrev < 1)
            return BV_ERR_STATE;
        // Aims 10 below the remembered time, to land before that picture: 5000 becomes 4990. The
        // lowered value is stored, so a further step back starts from there.
        llPrev -= 10;
        m_pStatus->m_nPrevFrameTime = llPrev;
        return DoSeek(llPrev);
    }
    case BV_PARAM_STEP:
        // Remembers the picture on screen as the point a later step back starts from, before the
        // rendered count is reset to let the next one through.
        m_pStatus->m_nPrevFrameTime = m_pStatus->m_nLastFrameTime.load();
        m_pStatus->ResetRenderedFrames();
        return BV_OK;
    default:
        return BV_ERR_TYPE;
    }
}
