// Log lines, the log sink and the error upload.
//
// Inside member functions of a CBaseObject subclass:
//     BVLOGI("It try to seek:    % 8lld", (long long)pos);
// Elsewhere:
//     BVLOGI_AT(pInst, "bvEngn:", "Open %s", url);
// The macros add "Info T%08X %s L%d " (thread number, object name or tag,
// source line) and the trailing "\r". The format must be a string literal;
// a formatted line is only ever passed on as data, never as a format.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class CBaseInst;

#define BV_LOG_ERR   1
#define BV_LOG_WARN  2
#define BV_LOG_INFO  3

// Global log level: Err lines above 0, Warn from 2, Info from 3.
extern std::atomic<int32_t> g_nBVLogLevel;

// Every writer formats into a buffer of this size (at most 2047 characters).
constexpr int kBVLogLineSize = 2048;
// The stamped line handed to the host is cut to this many characters.
constexpr int kBVLogStampedMax = 2039;

inline bool BVLogEnabled(int nLevel)
{
    return g_nBVLogLevel.load(std::memory_order_relaxed) >= nLevel;
}

// Formats "<Level> T%08X <tag> L<line> " + message + "\r" and hands it to LogWrite.
void BVLogFormat(CBaseInst* pInst, int nLevel, const char* szTag, int nLine, const char* szFmt, ...)
    __attribute__((format(printf, 5, 6)));

// Builds the line only (for tests and callers that keep it); answers its length.
int BVLogBuildLine(char* pBuf, int nSize, int nLevel, const char* szTag, int nLine, const char* szFmt, ...)
    __attribute__((format(printf, 6, 7)));

#define BVLOG_AT_LEVEL(level, pInst, tag, fmt, ...)                                            \
    do {                                                                                       \
        if (BVLogEnabled(level))                                                               \
            BVLogFormat((pInst), (level), (tag), __LINE__, "" fmt, ##__VA_ARGS__);             \
    } while (0)

#define BVLOGI(fmt, ...) BVLOG_AT_LEVEL(BV_LOG_INFO, this->m_pBaseInst, this->m_szObjName, fmt, ##__VA_ARGS__)
#define BVLOGW(fmt, ...) BVLOG_AT_LEVEL(BV_LOG_WARN, this->m_pBaseInst, this->m_szObjName, fmt, ##__VA_ARGS__)
#define BVLOGE(fmt, ...) BVLOG_AT_LEVEL(BV_LOG_ERR, this->m_pBaseInst, this->m_szObjName, fmt, ##__VA_ARGS__)

#define BVLOGI_AT(pInst, tag, fmt, ...) BVLOG_AT_LEVEL(BV_LOG_INFO, pInst, tag, fmt, ##__VA_ARGS__)
#define BVLOGW_AT(pInst, tag, fmt, ...) BVLOG_AT_LEVEL(BV_LOG_WARN, pInst, tag, fmt, ##__VA_ARGS__)
#define BVLOGE_AT(pInst, tag, fmt, ...) BVLOG_AT_LEVEL(BV_LOG_ERR, pInst, tag, fmt, ##__VA_ARGS__)

// The sink: stamps the line with the time since the first line, hands it to
// the instance's host (BV_MSG_LOGLINE, immediate) or, without an instance, to
// the registered log view, and prints "BVLOG % 6d  %s\n" to standard output.
// Secrets in the line are masked first.
void LogWrite(CBaseInst* pInst, const char* szLine);

// Masks URL user-info passwords and the values of secret query keys.
// Answers false (out untouched) when nothing needed masking.
bool MaskSecrets(const char* szText, std::string& strOut);
std::string MaskSecrets(const std::string& strText);

// The next line written restarts the elapsed-time stamp at zero.
void LogRestartClock();

// ---- Lines written under the engine's own locks ---------------------------
// A line with an instance reaches the host at once, under the instance's
// callback mutex, and the host may call into the engine from there. A thread
// that holds one of the engine's locks (BVMutex.h) therefore keeps its lines,
// formatted and stamped, and hands them on in order once it has let go of the
// last such lock. Standard output gets every line at once.
void LogHoldBegin();
void LogHoldEnd();
// A thread keeps at most this many lines; beyond, the oldest go (the log
// view keeps no more either).
constexpr size_t kBVLogHeldMax = 1024;

// ---- On-screen log view ---------------------------------------------------
// The application registers its log view; lines without an instance go to it.
class IBVLogView
{
public:
    // One stamped line ending with "\r"; called from any thread.
    virtual int32_t AppendLine(const char* szLine) = 0;

protected:
    ~IBVLogView() = default;
};

// Null unregisters; returns once no writer is still inside AppendLine.
void SetLogView(IBVLogView* pView);
IBVLogView* GetLogView();

// ---- Error upload -----------------------------------------------------------
// Implemented by the download manager: queues one HTTP POST whose answer is
// not read. Fire-and-forget: the implementation retries a bounded number of times.
class IBVUploadQueue
{
public:
    virtual int32_t QueuePost(const std::string& strUrl, const std::string& strBody) = 0;

protected:
    ~IBVUploadQueue() = default;
};

// Null unregisters; returns once no upload is still being handed over.
void SetUploadQueue(IBVUploadQueue* pQueue);
IBVUploadQueue* GetUploadQueue();

// "Mac-" + engine version, at most 31 characters; empty until the engine starts.
void SetLogClientId(const char* szId);
std::string GetLogClientId();

// Settings key of the web database host that receives error reports.
constexpr const char* kWebDbHostKey = "webdb_host";
constexpr const char* kLogUploadPath = "/zell/dbdata.php";

// "https://" + host + the log endpoint path; a host with a scheme keeps it.
// Empty for an empty host.
std::string BuildLogUploadUrl(const std::string& strHost);
// "ac=addlog[&user=..][&action=..]&version=..&data=..", every value URL-encoded.
std::string BuildLogUploadBody(const char* szWho, const char* szAction, const char* szText);

// Queues an error report; nothing happens (BV_ERR_STATE) without a queue or host.
int32_t LogUpload(const char* szWho, const char* szAction, const char* szText);
