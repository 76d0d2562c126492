// Instance context of one player: clock, event queue, status record, host
// callback, network and folder settings, pending seek and host requests.
#pragma once

#include "foundation/BVDefine.h"
#include "foundation/CBaseClock.h"
#include "foundation/CNotifyMsg.h"
#include "foundation/CPlayStatus.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CBaseObject;
class CPlayRendv;
class CPlayerFile;

// A text of the instance that the host sets (SetParam) while the workers read
// or clear it: every access takes the instance's one text lock, and readers
// get copies, never a pointer into the text.
class CInstText
{
public:
    explicit CInstText(std::mutex& mtx) : m_mtx(mtx) {}
    CInstText(const CInstText&) = delete;
    CInstText& operator=(const CInstText&) = delete;

    std::string Get() const;
    void Set(const std::string& strText);
    bool empty() const;
    void clear();
    // Clears the text only while it still is strOld: a newer request stays.
    bool ClearIf(const std::string& strOld);

    operator std::string() const { return Get(); }
    CInstText& operator=(const std::string& strText)
    {
        Set(strText);
        return *this;
    }
    CInstText& operator=(const char* szText)
    {
        Set(szText != nullptr ? szText : "");
        return *this;
    }

private:
    std::mutex& m_mtx;
    std::string m_str;
};

class CBaseInst
{
public:
    CBaseInst();
    // Sets the status to closing first, so the delivery thread always ends.
    virtual ~CBaseInst();

    CBaseInst(const CBaseInst&) = delete;
    CBaseInst& operator=(const CBaseInst&) = delete;

    CBaseClock* GetClock() const { return m_pClock; }
    CNotifyMsg* GetNotify() const { return m_pNotify; }
    CPlayStatus* GetPlayStatus() const { return m_pPlayStatus; }

    // 1 when added, -1 when already listed.
    int32_t AddObject(CBaseObject* pObj);
    // 1 when found and removed, -1 otherwise.
    int32_t RemoveObject(CBaseObject* pObj);
    size_t GetObjectCount();

    bool IsSeeking() const { return m_bSeeking.load(); }
    int64_t GetSeekTarget() const { return m_nSeekTarget.load(); }
    void SetSeeking(bool bSeeking, int64_t nTarget);

    // Seek generations: every accepted seek command asks a new one, the command
    // thread takes it when it runs the seek. A position report belongs to the
    // generation read before its value was taken; one from an older generation,
    // or made while a seek is asked, taken or running, would show the old place.
    uint32_t AskSeek();
    void TakeSeek(uint32_t nGen);
    uint32_t GetSeekGen() const { return m_nSeekAsked.load(); }
    bool IsSeekPending() const { return m_nSeekTaken.load() != m_nSeekAsked.load() || m_bSeeking.load(); }
    // BV_MSG_POSITION (queued) unless stale as above; a stale report answers BV_OK unsent.
    int32_t NotifyPosition(uint32_t nGen, int32_t nA, int64_t nB);
    // As CallHost for a report of generation nGen; dropped once a newer seek was asked.
    int32_t CallHostPosition(uint32_t nGen, int32_t nA, int64_t nB, bool* pCalled);

    int32_t GetStatus() const { return m_nStatus.load(); }
    int32_t GetPrevStatus() const { return m_nPrevStatus.load(); }
    // Posts BV_MSG_STATUS (a = status) unless the status is closing or no callback is set.
    // With bUnlessClosing a closing instance keeps its status (the engine's own
    // changes: a worker ending an open while the instance goes must not take it back).
    int32_t SetStatus(int32_t nStatus, bool bUnlessClosing = false);

    void SetCallback(BVNotifyFunc fnNotify, void* pUser);
    bool HasCallback() const { return m_fnNotify.load() != nullptr; }

    // BV_ERR_STATE without a callback. Immediate: calls the host in this
    // thread and answers its result; otherwise queues the event.
    int32_t Notify(uint32_t nId, int32_t nA, int64_t nB, void* pPtr, bool bImmediate);
    // As Notify with a copy of szText: the sender's buffer may go at once.
    int32_t NotifyText(uint32_t nId, int32_t nA, int64_t nB, const char* szText, bool bImmediate);
    // As Notify with a payload owned by the event (freed when replaced or dropped;
    // handed to the receiver on delivery when bHandOver).
    int32_t NotifyOwned(uint32_t nId, int32_t nA, int64_t nB, void* pPtr, BVFreeFunc pfnFree,
                        bool bHandOver, bool bImmediate);

    // Calls the host callback under the callback mutex; *pCalled tells whether
    // a callback was set. The mutex is recursive: a callback may log or notify.
    int32_t CallHost(uint32_t nId, int32_t nA, int64_t nB, void* pPtr, bool* pCalled = nullptr);

    // Taken by the host (BVEngn_Lock) and by the render worker while it renders.
    std::recursive_mutex m_mtxMain;
    CPlayRendv* m_pRendv = nullptr;
    void* m_pWindow = nullptr;
    CPlayerFile* m_pPlayerFile = nullptr;

    // Guards every CInstText below (a leaf lock: nothing is called under it).
    std::mutex m_mtxTexts;

    CInstText m_strProxyHost{m_mtxTexts};
    std::atomic<int32_t> m_nProxyPort{0};
    bool m_bHostRender = false;

    std::atomic<bool> m_bSeeking{false};
    std::atomic<int64_t> m_nSeekTarget{0};
    std::atomic<uint32_t> m_nSeekAsked{0}, m_nSeekTaken{0};
    std::atomic<bool> m_bCache{true};
    std::atomic<int32_t> m_nRequestTime{0};

    int32_t m_nConnectTimeout = 10000;
    int32_t m_nReadTimeout = 20000;
    // Set when the debug marker file exists in the application folder.
    bool m_bDebug = false;

    CInstText m_strPath113{m_mtxTexts};
    CInstText m_strPath114{m_mtxTexts};
    CInstText m_strPath115{m_mtxTexts};
    CInstText m_strCacheDir{m_mtxTexts};   // parameter 112
    CInstText m_strDownDir{m_mtxTexts};    // parameter 116

    // The snapshot request: set by the host, served and cleared by the video player.
    CInstText m_strSnapPath{m_mtxTexts};
    std::atomic<int32_t> m_nSnapWidth{0};
    std::atomic<int32_t> m_nSnapHeight{0};

    CInstText m_strHlsSaveDir{m_mtxTexts};
    std::atomic<int32_t> m_nHlsSaveMode{0};

    // Taken and released by a downloader's lock operation.
    std::recursive_mutex m_mtxDown;

    int32_t m_nInitFlag = 1;
    int32_t m_nInitWidth = 0;
    int32_t m_nInitHeight = 0;

    // File in the application folder whose presence turns the debug flag on.
    static constexpr const char* kDebugFile = "bvdebug";

private:
    CBaseClock* m_pClock = nullptr;
    CNotifyMsg* m_pNotify = nullptr;
    CPlayStatus* m_pPlayStatus = nullptr;

    std::mutex m_mtxStatus;
    std::atomic<int32_t> m_nStatus{BV_STATUS_NONE};
    std::atomic<int32_t> m_nPrevStatus{BV_STATUS_NONE};

    std::recursive_mutex m_mtxCallback;
    // Held, inside the callback mutex, while a position report is checked and
    // delivered; a new seek generation waits for it. Recursive: the host may
    // seek from its position handler.
    std::recursive_mutex m_mtxPosition;
    std::atomic<BVNotifyFunc> m_fnNotify{nullptr};
    std::atomic<void*> m_pUserData{nullptr};

    std::mutex m_mtxObjects;
    std::vector<CBaseObject*> m_vObjects;
};
