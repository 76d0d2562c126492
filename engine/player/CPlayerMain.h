// The player behind one engine table: owns the instance context, turns the
// host's open, play, pause, stop, seek and queued parameter calls into
// commands and runs them one at a time on "doZiri_MainTask". Queries are
// answered at once in the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/BVDefine.h"
#include "foundation/BVMutex.h"
#include "foundation/CBaseObject.h"

class CPlayStatus;
class CPlayerFile;

#define BV_CMD_OPEN     1
#define BV_CMD_SEEK     2
#define BV_CMD_PLAY     3
#define BV_CMD_PAUSE    4
#define BV_CMD_STOP     5
#define BV_CMD_SETPARAM 6
#define BV_CMD_SLEEP    7

class CPlayerMain : public CBaseObject
{
public:
    // Creates its instance context and makes the process ignore SIGPIPE.
    CPlayerMain();
    ~CPlayerMain() override;

    virtual int32_t SetCallback(BVNotifyFunc fnNotify, void* pUser);
    virtual int32_t Init(void* pWindow, int32_t nIgnored, int32_t nWidth, int32_t nHeight, int32_t nFlag);
    virtual int32_t Open(const char* szUrl, int32_t nFlag, int64_t llExtra);
    virtual int32_t Play();
    virtual int32_t Pause();
    virtual int32_t Stop();
    virtual int32_t Lock(bool bLock);
    virtual int32_t Seek(int64_t llTarget);
    virtual int32_t Reserved11() { return 0; }
    virtual int64_t GetPos();
    virtual int64_t GetDuration();
    virtual int32_t GetStatus();
    virtual int32_t Reserved15() { return 0; }
    virtual int32_t SetVolume(int32_t nVolume);
    virtual int32_t GetVolume();
    virtual int32_t CheckActive();
    virtual int32_t Reserved19() { return 0; }
    virtual int32_t SetParam(int32_t nId, int32_t nValue, int32_t nValue2, void* pPtr);
    virtual int32_t GetParam(int32_t nId, int32_t nValue, void* pOut);
    virtual void ThreadProc();
    virtual int32_t PostCommand(int32_t nType, int32_t nA, int32_t nB, int64_t llC, void* pPtr, const char* szText);
    virtual int32_t RemoveCommands(int32_t nType);
    virtual int32_t DoOpen(const std::string& strUrl, int32_t nB, int64_t llC);
    virtual int32_t DoSeek(int64_t llTarget);
    virtual int32_t DoPlay();
    virtual int32_t DoPause();
    virtual int32_t DoSetParam(int32_t nId, int32_t nValue, int64_t llValue2, void* pPtr);
    virtual int32_t DoStop();

    CPlayerFile* GetPlayerFile() const { return m_pPlayerFile; }
    size_t GetQueuedCount();

    struct Command
    {
        int32_t nType = 0;
        int32_t nA = 0;
        int32_t nB = 0;
        int64_t llC = 0;
        void* pPtr = nullptr;
        std::string strText;
        uint32_t nSeekGen = 0;  // seeks: the generation asked when posted
    };

    // A host seek waits this long for the first picture of an open or seek.
    static constexpr int32_t kSeekHoldMs = 1000;
    static constexpr int32_t kSeekHoldStepMs = 10;
    static constexpr int32_t kAfterCommandMs = 5;
    // A seek this close to the end finishes the media instead.
    static constexpr int64_t kSeekEndMarginMs = 200;
    static constexpr float kMinSpeed = 0.2f;
    static constexpr float kMaxSpeed = 8.0f;

private:
    int32_t ExecuteCommand(const Command& cmd);

    BVMutex m_mtxQueue;
    std::vector<Command> m_vCommands;
    std::thread m_thread;
    std::atomic<bool> m_bThreadStarted{false};
    CPlayStatus* m_pStatus;
    // Made by the command thread; the queries read it from the host's threads.
    std::atomic<CPlayerFile*> m_pPlayerFile{nullptr};
    int32_t m_nHoldStart = 0;
    bool m_bInitDone = false;

    // Host lock of the main mutex: who holds it and how often.
    BVMutex m_mtxLockOwner;
    std::thread::id m_lockOwner;
    int32_t m_nLockDepth = 0;
};
