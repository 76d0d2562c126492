// Common base of every downloader: one interface (stream a byte range to a
// receiver, fetch a body, post, read a range into a buffer, stop) plus what
// needs no network: local paths, cached copies and smb:// resources.
#pragma once

#include "foundation/BVDefine.h"
#include "foundation/BVMutex.h"
#include "foundation/CBaseObject.h"
#include "media/net/BVDownData.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

class CBaseInst;
class CBaseFile;

#define BV_DOWN_HEADSIZE 32  // a sniffing receiver gets at least this much in its first block

class CDownHttpBase : public CBaseObject
{
public:
    CDownHttpBase(CBaseInst* pInst, IBVData* pSink);
    virtual ~CDownHttpBase();

    // 0: served completely from a local path or cached copy; otherwise fetch from the network.
    // nEnd is inclusive; nEnd < 1 means to the end of the resource.
    virtual int32_t Open(const char* pUrl, void* pIgnored, int64_t nStart, int64_t nEnd, uint32_t nFlags);
    virtual std::string Down(const char* pUrl, const char* pHeads = nullptr, int64_t* pLength = nullptr);
    virtual std::string Post(const char* pUrl, const char* pHeads, const char* pBody);
    // nEnd is exclusive; answers the count read or -1.
    virtual int32_t ReadRange(const char* pPath, int64_t nStart, int64_t nEnd, uint8_t* pBuffer);
    virtual int32_t Stop();
    virtual int32_t Resume();
    virtual std::string DownRetry(const char* pUrl, const char* pHeads = nullptr);
    virtual uint32_t GetSpeed(int32_t nWindowMs);
    virtual const char* GetUrl();
    virtual int32_t GetCode();
    virtual int64_t GetLength();
    virtual int64_t GetDataSize();
    virtual int32_t DownSmb(const char* pUrl, int64_t nStart, int64_t nEnd, uint32_t nFlags);
    virtual int32_t PushData(const uint8_t* pData, int32_t nLen);
    virtual int32_t ResetSpeed(const char* pUrl, int64_t nStart, int64_t nEnd);
    virtual int32_t OpenCache(const char* pUrl);
    virtual int32_t OnReceived(const uint8_t* pData, int32_t nLen);
    virtual int32_t CloseCache(bool bComplete);
    virtual int32_t Lock(bool bTake);
    virtual int32_t SplitUrl(const char* pUrl, std::string& strUrl, std::string& strUser, std::string& strPass);
    virtual int32_t EscapeUrl(const char* pText, std::string& strOut);

    // An owner's own stop test, asked between blocks and while a request
    // waits: true ends the running transfer as Stop does.
    void SetStopQuery(std::function<bool()> fnStopping) { m_fnStopQuery = std::move(fnStopping); }
    // A bound on the whole of each following request in ms (0: none).
    void SetTotalTimeout(int32_t nMs) { m_nTotalMs = nMs; }

    // Cache file of url in folder: MD5 name plus ".ts", ".key", ".m3u8" or nothing.
    static std::string CacheFileName(const std::string& strFolder, const char* pUrl);
    // The path of a local form (file://, ./, /, \\ or a drive letter), empty for any other URL.
    static std::string LocalPath(const char* pUrl);
    // Host part: the URL up to the first '/' at or after index 8.
    static std::string HostPart(const std::string& strUrl);
    // Request target: the URL from that '/' on ("/" when there is none).
    static std::string RequestPath(const std::string& strUrl);

protected:
    // Hands the record to the receiver; 0 without one.
    int32_t Deliver();
    // Delivers head bytes still held by PushData (a resource shorter than the head).
    int32_t FlushHead();
    // Resets the record for a new transfer of the stored URL.
    void ResetRecord(int64_t nStart, uint32_t nFlags);
    bool IsClosing() const;
    // Stop flag, closing instance or the owner's stop query.
    bool ShouldStop() const;
    // Reads blocks of up to nChunk bytes with fnRead and delivers them while the
    // position is below nUntil; nothing past nLast goes out. False when the
    // receiver refused or the transfer was stopped.
    bool PumpBlocks(uint8_t* pBuf, int nChunk, int64_t nUntil, int64_t nLast,
                    const std::function<int(uint8_t*, int)>& fnRead);
    // Requests the network downloaders answer without a network: null or empty
    // URLs, smb:// and local or cached copies. True with the result in *pResult.
    bool OpenOffline(const char* pUrl, void* pIgnored, int64_t nStart, int64_t nEnd, uint32_t nFlags,
                     int32_t* pResult);
    // Texts that Down reads from disk or from an SMB share.
    static bool IsLocalDown(const char* pUrl);
    // Where an answer's body lies in the resource. False for an answer that
    // cannot be placed at the asked start: a 206 whose Content-Range is
    // missing, unparsable or elsewhere, or a length that cannot be (nLength:
    // Content-Length, -1 absent, -2 not a length). On true the record's
    // position and total, the bytes to skip and the end to finish at are set.
    bool PlaceAnswer(int nStatus, const char* szRange, int64_t nLength, int64_t nStart, int64_t nEnd);
    // A Content-Length value: -1 when absent (null), -2 when it is no length.
    static int64_t ParseLength(const char* szValue);
    // Drops the bytes before the requested start that a server sent anyway; the count left.
    int64_t SkipIgnoredRange(const uint8_t*& pData, int64_t nLen);
    // Head gathering for the first bytes, else one delivery; the receiver's answer.
    int32_t DeliverBlock(const uint8_t* pData, int32_t nLen);
    // Final record of a transfer that did not finish: stopped, ended (with
    // nCode), or nothing when the receiver itself refused.
    void DeliverEnd(uint32_t nCode);
    void ReadLocal(const std::string& strPath, const char* pHeads);
    void ReadSmb(const char* pUrl);

    // The libcurl rule for a stalled body, for the other downloaders: fewer
    // than one byte a second over the read time-out ends the transfer, as
    // does the whole-request bound when one is set.
    class StallWatch
    {
    public:
        void Start(int32_t nReadTimeoutMs, int32_t nTotalMs);
        // False once the transfer is too slow or too long. The clock is read
        // for every short piece and for every 16th full one (bFull): a fast
        // stream costs no clock read per piece.
        bool Add(int64_t nBytes, bool bFull = false);

    private:
        int m_nSkipped = 0;
        int32_t m_nWindowMs = 20000;
        int32_t m_nTotalMs = 0;
        int32_t m_nStart = 0;
        int32_t m_nWindowStart = 0;
        int64_t m_nWindowBytes = 0;
    };
    int32_t ReadTimeoutMs() const;

    struct SpeedSample
    {
        int32_t nTime;
        int64_t nTotal;
    };

    IBVData* m_pSink;
    BVDownData m_dData;
    uint8_t m_szHead[1024];
    std::string m_strUrl;
    std::string m_strEscaped;
    std::string m_strHost;
    std::string m_strBody;
    bool m_bChunked;
    bool m_bLocked;
    std::atomic<bool> m_bStop;
    int64_t m_nContLen;
    int64_t* m_pLength;
    int32_t m_nCode;
    int32_t m_nLastResult;
    int32_t m_nOpenTime;
    int32_t m_nUseTime;
    char* m_pRedirect;
    CBaseFile* m_pCache;
    int64_t m_nCacheBytes;
    BVMutex m_mtSpeed;
    std::deque<SpeedSample> m_lstSpeed;
    int32_t m_nSpeedStart;
    int64_t m_nRangeStart;
    int64_t m_nRangeEnd;
    int64_t m_nSkip;  // bytes to drop: the server ignored our Range
    int64_t m_nWantEnd;  // the byte after the last one asked for (INT64_MAX: unknown)
    std::string m_strDefUser;
    std::string m_strDefPass;
    std::string m_strMethod;
    std::function<bool()> m_fnStopQuery;
    int32_t m_nTotalMs = 0;
};
