/*
 * Keeps the shared state of one player, its status, seek generations and registered objects, and
 * carries messages to the host callback. A message goes either straight through CallHost, under
 * the callback mutex, or to CNotifyMsg for later delivery. Position reports also carry the seek
 * generation they were made for, and are dropped once a newer seek has been asked. Where both are
 * needed, the callback mutex is taken before the position mutex.
 */
#include "foundation/CBaseInst.h"

#include "foundation/BVUtilFile.h"
#include "foundation/CBaseObject.h"

#include <algorithm>

std::string CInstText::Get() const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_str;
}

void CInstText::Set(const std::string& strText)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_str = strText;
}

bool CInstText::empty() const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_str.empty();
}

void CInstText::clear()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_str.clear();
}

// Comparing and clearing under one lock keeps a text that another thread sets in between from
// being wiped.
bool CInstText::ClearIf(const std::string& strOld)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_str != strOld)
        return false;
    m_str.clear();
    return true;
}

CBaseInst::CBaseInst()
{
    m_pClock = new CBaseClock(this);
    m_pPlayStatus = new CPlayStatus(this);
    m_pNotify = new CNotifyMsg(this);
    m_bDebug = FileExists(GetAppFilePath(kDebugFile).c_str());
}

CBaseInst::~CBaseInst()
{
    // The delivery thread runs until the status is closing; never join it otherwise.
    {
        std::lock_guard<std::mutex> lock(m_mtxStatus);
        m_nPrevStatus = m_nStatus.load();
        m_nStatus = BV_STATUS_CLOSING;
    }
    // The members go in reverse order of their creation, the notifier first, so the clock and play
    // status still exist while its thread ends.
    delete m_pNotify;
    m_pNotify = nullptr;
    delete m_pPlayStatus;
    m_pPlayStatus = nullptr;
    delete m_pClock;
    m_pClock = nullptr;
}

// A pointer already in the list is refused with -1. The list does not own its objects; the
// destructor deletes none of them.
int32_t CBaseInst::AddObject(CBaseObject* pObj)
{
    std::lock_guard<std::mutex> lock(m_mtxObjects);
    if (std::find(m_vObjects.begin(), m_vObjects.end(), pObj) != m_vObjects.end())
        return -1;
    m_vObjects.push_back(pObj);
    return 1;
}

int32_t CBaseInst::RemoveObject(CBaseObject* pObj)
{
    std::lock_guard<std::mutex> lock(m_mtxObjects);
    auto it = std::find(m_vObjects.begin(), m_vObjects.end(), pObj);
    if (it == m_vObjects.end())
        return -1;
    m_vObjects.erase(it);
    return 1;
}

size_t CBaseInst::GetObjectCount()
{
    std::lock_guard<std::mutex> lock(m_mtxObjects);
    return m_vObjects.size();
}

void CBaseInst::SetSeeking(bool bSeeking, int64_t nTarget)
{
    // The target is stored first, so it is in place by the time the flag goes up.
    m_nSeekTarget = nTarget;
    m_bSeeking = bSeeking;
}

int32_t CBaseInst::SetStatus(int32_t nStatus, bool bUnlessClosing)
{
    {
        std::lock_guard<std::mutex> lock(m_mtxStatus);
        // Otherwise the threads waiting for closing would never end.
        if (bUnlessClosing && m_nStatus.load() == BV_STATUS_CLOSING && nStatus != BV_STATUS_CLOSING)
            return BV_ERR_STATE;
        m_nPrevStatus = m_nStatus.load();
        m_nStatus = nStatus;
    }
    // Posted after the status mutex is released. Closing is not announced to the host.
    if (nStatus != BV_STATUS_CLOSING && HasCallback() && m_pNotify != nullptr)
        m_pNotify->PostMsg(BV_MSG_STATUS, nStatus, 0, nullptr);
    return BV_OK;
}

void CBaseInst::SetCallback(BVNotifyFunc fnNotify, void* pUser)
{
    // Waits for a host call running on another thread, so once this returns the old callback is no
    // longer active there.
    std::lock_guard<std::recursive_mutex> lock(m_mtxCallback);
    m_pUserData = pUser;
    m_fnNotify = fnNotify;
}

int32_t CBaseInst::CallHost(uint32_t nId, int32_t nA, int64_t nB, void* pPtr, bool* pCalled)
{
    // Held during the whole host call; being recursive, it lets the host call back into the
    // instance from the same thread.
    std::lock_guard<std::recursive_mutex> lock(m_mtxCallback);
    BVNotifyFunc fn = m_fnNotify.load();
    // Lets the caller tell a missing callback from a host that itself answers BV_ERR_STATE.
    if (pCalled != nullptr)
        *pCalled = fn != nullptr;
    if (fn == nullptr)
        return BV_ERR_STATE;
    return fn(m_pUserData.load(), nId, nA, nB, pPtr);
}

uint32_t CBaseInst::AskSeek()
{
    // A report being delivered now ends before the new generation exists,
    // every later one is checked against it. Not the callback mutex: the host
    // seeks under locks of its own that it also takes inside its callback.
    std::lock_guard<std::recursive_mutex> lock(m_mtxPosition);
    return ++m_nSeekAsked;
}

void CBaseInst::TakeSeek(uint32_t nGen)
{
    // Seeks posted from two threads may run out of generation order.
    uint32_t nOld = m_nSeekTaken.load();
    // The signed difference keeps the order across the 32-bit wrap: from 0xFFFFFFFF to 1 it is 2,
    // so 1 counts as newer, while 4 after 5 gives -1 and is ignored. A failed exchange reloads
    // nOld and the test runs again.
    while (int32_t(nGen - nOld) > 0 && !m_nSeekTaken.compare_exchange_weak(nOld, nGen)) {
    }
}

int32_t CBaseInst::NotifyPosition(uint32_t nGen, int32_t nA, int64_t nB)
{
    if (!HasCallback())
        return BV_ERR_STATE;
    if (m_pNotify == nullptr)
        return BV_ERR_STATE;
    // Dropping an outdated report is normal, so it answers BV_OK.
    if (nGen != m_nSeekAsked.load() || IsSeekPending())
        return BV_OK;
    return m_pNotify->PostPosition(nGen, nA, nB);
}

int32_t CBaseInst::CallHostPosition(uint32_t nGen, int32_t nA, int64_t nB, bool* pCalled)
{
    std::lock_guard<std::recursive_mutex> lock(m_mtxCallback);
    std::lock_guard<std::recursive_mutex> lockPos(m_mtxPosition);
    // The generation is checked again at delivery, because a seek may have been asked since the
    // report was posted. m_mtxPosition stays locked through the host call, which makes AskSeek
    // wait for it.
    if (nGen != m_nSeekAsked.load()) {
        if (pCalled != nullptr)
            *pCalled = false;
        return BV_OK;
    }
    return CallHost(BV_MSG_POSITION, nA, nB, nullptr, pCalled);
}

int32_t CBaseInst::Notify(uint32_t nId, int32_t nA, int64_t nB, void* pPtr, bool bImmediate)
{
    if (!HasCallback())
        return BV_ERR_STATE;
    if (bImmediate)
        return CallHost(nId, nA, nB, pPtr);
    if (m_pNotify == nullptr)
        return BV_ERR_STATE;  // the instance is going
    return m_pNotify->PostMsg(nId, nA, nB, pPtr);
}

int32_t CBaseInst::NotifyText(uint32_t nId, int32_t nA, int64_t nB, const char* szText, bool bImmediate)
{
    if (!HasCallback())
        return BV_ERR_STATE;
    // An immediate call returns before the sender's buffer can go.
    if (bImmediate)
        return CallHost(nId, nA, nB, const_cast<char*>(szText));
    if (m_pNotify == nullptr)
        return BV_ERR_STATE;
    return m_pNotify->PostText(nId, nA, nB, szText);
}

int32_t CBaseInst::NotifyOwned(uint32_t nId, int32_t nA, int64_t nB, void* pPtr, BVFreeFunc pfnFree,
                               bool bHandOver, bool bImmediate)
{
    if (!HasCallback() || (!bImmediate && m_pNotify == nullptr)) {
        // Nobody will receive the pointer, so it is freed here; the caller must not free it after
        // an error.
        if (pfnFree != nullptr && pPtr != nullptr)
            pfnFree(pPtr);
        return BV_ERR_STATE;
    }
    if (bImmediate) {
        bool bCalled = false;
        int32_t nRet = CallHost(nId, nA, nB, pPtr, &bCalled);
        // The host keeps the pointer only if it was really called and bHandOver is set; in all
        // other cases it is released here, after the call.
        if (!(bCalled && bHandOver) && pfnFree != nullptr && pPtr != nullptr)
            pfnFree(pPtr);
        return nRet;
    }
    return m_pNotify->PostOwned(nId, nA, nB, pPtr, pfnFree, bHandOver);
}
