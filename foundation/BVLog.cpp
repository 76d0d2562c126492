/*
 * Builds log lines, masks secrets in them, hands them to an instance's host or the log view and to
 * standard output, and queues error reports for upload. A line runs from BVLogFormat through
 * VBuildLine to LogWrite, which masks, stamps and routes it. While the thread holds an engine
 * lock, the stamped copy waits in a thread-local list until the last LogHoldEnd. The view and the
 * upload queue each sit in a CHookSlot, so replacing one waits for calls still running.
 */
#include "foundation/BVLog.h"

#include "foundation/BVDefine.h"
#include "foundation/BVSettings.h"
#include "foundation/BVUtilText.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseInst.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

std::atomic<int32_t> g_nBVLogLevel{BV_LOG_INFO};

namespace {

// Wall-clock ms of the first line; -1 until a line has been written.
std::atomic<int64_t> g_nLogStart{-1};

// A registered hook and the writers currently inside it, so that
// unregistering can wait until the object is no longer used.
template <class T>
class CHookSlot
{
public:
    // Stores first and waits second, so a writer arriving during the wait already sees the new
    // pointer. Called from inside the hooked object's own call it would never return, because that
    // call keeps m_nBusy above zero.
    void Set(T* p)
    {
        m_p.store(p);
        while (m_nBusy.load() != 0)
            std::this_thread::yield();
    }
    T* Get() const { return m_p.load(); }

    template <class Fn>
    bool Use(Fn fn)
    {
        // Counted before the load: the other way round, Set could find zero between the two steps
        // and return while this thread goes on with the old pointer.
        m_nBusy++;
        T* p = m_p.load();
        if (p != nullptr)
            fn(p);
        m_nBusy--;
        return p != nullptr;
    }

private:
    std::atomic<T*> m_p{nullptr};
    std::atomic<int> m_nBusy{0};
};

CHookSlot<IBVLogView> g_logView;
CHookSlot<IBVUploadQueue> g_uploadQueue;

// The engine locks this thread holds, and the lines it keeps meanwhile.
struct SHeldLine
{
    CBaseInst* pInst;  // null: for the log view
    std::string strLine;
};
thread_local int t_nLocksHeld = 0;
thread_local std::deque<SHeldLine> t_lstHeld;

void DeliverLine(CBaseInst* pInst, const char* szStamped)
{
    if (pInst != nullptr)
        pInst->Notify(BV_MSG_LOGLINE, 0, 0, const_cast<char*>(szStamped), true);
    else
        g_logView.Use([&](IBVLogView* pView) { pView->AppendLine(szStamped); });
}

std::mutex g_mtxClientId;
char g_szClientId[32] = {0};

const char* LevelName(int nLevel)
{
    switch (nLevel) {
    case BV_LOG_ERR: return "Err";
    case BV_LOG_WARN: return "Warn";
    default: return "Info";
    }
}

// Answers the length including the "\r". With nSize 2048, nRoom is 2047, the text takes at most
// 2046 characters, the "\r" goes to index 2046 at the latest and the terminator to 2047.
int VBuildLine(char* pBuf, int nSize, int nLevel, const char* szTag, int nLine, const char* szFmt,
               va_list args)
{
    if (pBuf == nullptr || nSize < 2)
        return 0;
    // One byte stays free for the "\r" even when the message is cut.
    int nRoom = nSize - 1;
    int nLen = std::snprintf(pBuf, size_t(nRoom), "%s T%08X %s L%d ", LevelName(nLevel),
                             GetThreadId(), szTag != nullptr ? szTag : "", nLine);
    if (nLen < 0)
        nLen = 0;
    // snprintf answers the length the full text would have had, not what fitted, so it is clamped
    // before it serves as an offset.
    if (nLen > nRoom - 1)
        nLen = nRoom - 1;
    int nMsg = std::vsnprintf(pBuf + nLen, size_t(nRoom - nLen), szFmt, args);
    if (nMsg > 0)
        nLen += nMsg;
    if (nLen > nRoom - 1)
        nLen = nRoom - 1;
    pBuf[nLen++] = '\r';
    pBuf[nLen] = 0;
    return nLen;
}

// Query keys whose values never reach a log line or an upload.
const char* const kSecretKeys[] = {"secret", "app_secret", "access_token", "token",
                                   "code",   "password",   "sign",         "key"};

bool IsValueEnd(char c)
{
    return c == 0 || c == '&' || c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"'
        || c == '\'' || c == '<' || c == '>';
}

bool IsAuthorityEnd(char c)
{
    return c == 0 || c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n'
        || c == '"' || c == '\'' || c == '<' || c == '>';
}

// Length of the secret key at p followed by '=', or 0.
size_t MatchSecretKey(const char* p)
{
    for (const char* szKey : kSecretKeys) {
        size_t n = std::strlen(szKey);
        // Testing the '=' right after the key keeps "keyword=" from passing as "key". p[n] is read
        // only after n characters matched, so it lies inside the text or on its terminator.
        if (strncasecmp(p, szKey, n) == 0 && p[n] == '=')
            return n;
    }
    return 0;
}

} // namespace

bool MaskSecrets(const char* szText, std::string& strOut)
{
    if (szText == nullptr || std::strpbrk(szText, "=@") == nullptr)
        return false;
    std::string out;
    bool bChanged = false;
    const char* p = szText;
    const char* pCopied = szText;  // text before this is already in out
    auto flushTo = [&](const char* pEnd) {
        out.append(pCopied, size_t(pEnd - pCopied));
        pCopied = pEnd;
    };
    while (*p != 0) {
        if (p[0] == ':' && p[1] == '/' && p[2] == '/') {
            const char* pAuth = p + 3;
            const char* pEnd = pAuth;
            while (!IsAuthorityEnd(*pEnd))
                ++pEnd;
            const char* pAt = nullptr;
            // The last '@' ends the user info, so a password holding an '@' of its own is covered
            // whole.
            for (const char* q = pAuth; q < pEnd; ++q)
                if (*q == '@')
                    pAt = q;
            if (pAt != nullptr) {
                const char* pColon = static_cast<const char*>(std::memchr(pAuth, ':', size_t(pAt - pAuth)));
                if (pColon != nullptr && pColon + 1 < pAt) {
                    flushTo(pColon + 1);
                    out += "***";
                    pCopied = pAt;
                    bChanged = true;
                }
            }
            // Goes on at the delimiter rather than past it, since it may be the '?' that opens the
            // query.
            p = pEnd;
            continue;
        }
        if (*p == '?' || *p == '&') {
            size_t nKey = MatchSecretKey(p + 1);
            if (nKey > 0) {
                const char* pVal = p + 1 + nKey + 1;
                const char* pEnd = pVal;
                while (!IsValueEnd(*pEnd))
                    ++pEnd;
                if (pEnd > pVal) {
                    flushTo(pVal);
                    out += "***";
                    pCopied = pEnd;
                    bChanged = true;
                }
                // The '&' that ends this value also introduces the next key, so it must be looked
                // at again.
                p = pEnd;
                continue;
            }
        }
        ++p;
    }
    if (!bChanged)
        return false;
    flushTo(p);
    strOut.swap(out);
    return true;
}

std::string MaskSecrets(const std::string& strText)
{
    std::string out;
    return MaskSecrets(strText.c_str(), out) ? out : strText;
}

int BVLogBuildLine(char* pBuf, int nSize, int nLevel, const char* szTag, int nLine, const char* szFmt, ...)
{
    va_list args;
    va_start(args, szFmt);
    int nLen = VBuildLine(pBuf, nSize, nLevel, szTag, nLine, szFmt, args);
    va_end(args);
    return nLen;
}

void BVLogFormat(CBaseInst* pInst, int nLevel, const char* szTag, int nLine, const char* szFmt, ...)
{
    if (!BVLogEnabled(nLevel))
        return;
    char szLine[kBVLogLineSize];
    va_list args;
    va_start(args, szFmt);
    VBuildLine(szLine, sizeof(szLine), nLevel, szTag, nLine, szFmt, args);
    va_end(args);
    LogWrite(pInst, szLine);
}

void LogRestartClock() { g_nLogStart = -1; }

// With an instance the line goes to its host if there is a callback, and never to the view;
// without an instance it goes to the view if one is registered. Standard output gets it in both
// cases.
void LogWrite(CBaseInst* pInst, const char* szLine)
{
    if (szLine == nullptr)
        return;
    int32_t nNow = GetTickMs();
    int64_t nStart = -1;
    // One thread replaces -1 by its own time; for the others the failed exchange loads the stored
    // start into nStart.
    if (g_nLogStart.compare_exchange_strong(nStart, nNow))
        nStart = nNow;
    int32_t nElapsed = TickDiff(nNow, int32_t(nStart));
    // A thread that read the clock just before the winner did would come out below zero.
    if (nElapsed < 0)
        nElapsed = 0;

    std::string strMasked;
    if (MaskSecrets(szLine, strMasked))
        szLine = strMasked.c_str();

    // The stamped copy is made only when someone receives it.
    bool bToHost = pInst != nullptr && pInst->HasCallback();
    bool bToView = pInst == nullptr && g_logView.Get() != nullptr;
    if (bToHost || bToView) {
        char szStamped[kBVLogStampedMax + 1];
        // 3723004 ms is stamped "01:02:03:004" plus three blanks, 15 characters, which leaves 2024
        // for the line.
        int nStamp = std::snprintf(szStamped, sizeof(szStamped), "%02d:%02d:%02d:%03d   ", nElapsed / 3600000,
                                   nElapsed / 60000 % 60, nElapsed / 1000 % 60, nElapsed % 1000);
        size_t nCopy = std::min(std::strlen(szLine), size_t(kBVLogStampedMax - nStamp));
        std::memcpy(szStamped + nStamp, szLine, nCopy);
        szStamped[size_t(nStamp) + nCopy] = 0;
        // The kept entry holds the bare instance pointer, so the instance must live until this
        // thread has let go of its locks.
        if (t_nLocksHeld > 0) {
            if (t_lstHeld.size() >= kBVLogHeldMax)
                t_lstHeld.pop_front();
            t_lstHeld.push_back(SHeldLine{bToHost ? pInst : nullptr, szStamped});
        } else {
            DeliverLine(bToHost ? pInst : nullptr, szStamped);
        }
    }

    std::fprintf(stdout, "BVLOG % 6d  %s\n", nElapsed, szLine);
}

void LogHoldBegin() { ++t_nLocksHeld; }

// With two locks nested, the inner release takes the count from 2 to 1 and returns; the outer one
// reaches 0 and delivers. Calls must pair with LogHoldBegin on the same thread, as count and list
// are thread-local.
void LogHoldEnd()
{
    if (--t_nLocksHeld > 0 || t_lstHeld.empty())
        return;
    // The host may log or lock again while it takes these: they are moved out first.
    std::deque<SHeldLine> lstLines;
    lstLines.swap(t_lstHeld);
    for (const SHeldLine& line : lstLines)
        DeliverLine(line.pInst, line.strLine.c_str());
}

void SetLogView(IBVLogView* pView) { g_logView.Set(pView); }

IBVLogView* GetLogView() { return g_logView.Get(); }

void SetUploadQueue(IBVUploadQueue* pQueue) { g_uploadQueue.Set(pQueue); }

IBVUploadQueue* GetUploadQueue() { return g_uploadQueue.Get(); }

void SetLogClientId(const char* szId)
{
    std::lock_guard<std::mutex> lock(g_mtxClientId);
    // strncpy adds no terminator to a cut copy; clearing first and copying at most 31 bytes keeps
    // the last byte zero.
    std::memset(g_szClientId, 0, sizeof(g_szClientId));
    if (szId != nullptr)
        std::strncpy(g_szClientId, szId, sizeof(g_szClientId) - 1);
}

std::string GetLogClientId()
{
    std::lock_guard<std::mutex> lock(g_mtxClientId);
    return g_szClientId;
}

std::string BuildLogUploadUrl(const std::string& strHost)
{
    if (strHost.empty())
        return std::string();
    std::string strBase = strHost.find("://") != std::string::npos ? strHost : "https://" + strHost;
    while (!strBase.empty() && strBase.back() == '/')
        strBase.pop_back();
    return strBase + kLogUploadPath;
}

std::string BuildLogUploadBody(const char* szWho, const char* szAction, const char* szText)
{
    std::string strBody = "ac=addlog";
    if (szWho != nullptr && *szWho != 0)
        strBody += "&user=" + UrlEncode(szWho);
    if (szAction != nullptr && *szAction != 0)
        strBody += "&action=" + UrlEncode(szAction);
    strBody += "&version=" + UrlEncode(GetLogClientId());
    // Masked before encoding: once '=' and '&' are percent-encoded, the keys could no longer be
    // found.
    strBody += "&data=" + UrlEncode(MaskSecrets(std::string(szText != nullptr ? szText : "")));
    return strBody;
}

int32_t LogUpload(const char* szWho, const char* szAction, const char* szText)
{
    if (GetUploadQueue() == nullptr)
        return BV_ERR_STATE;
    std::string strUrl = BuildLogUploadUrl(GetSetting(kWebDbHostKey, ""));
    if (strUrl.empty())
        return BV_ERR_STATE;
    std::string strBody = BuildLogUploadBody(szWho, szAction, szText);
    int32_t nRet = BV_ERR_STATE;
    // The queue may be unregistered after the first test; Use then skips the call and nRet keeps
    // BV_ERR_STATE.
    g_uploadQueue.Use([&](IBVUploadQueue* pQueue) { nRet = pQueue->QueuePost(strUrl, strBody); });
    return nRet;
}
