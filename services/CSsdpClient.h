// SSDP client: one multicast socket, a receive thread, the device table keyed
// by USN, and the search/announcement messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/CSsdpSocket.h"

// What a client hands on: received searches and, while idle, a periodic tick.
class CSsdpCallback
{
public:
    virtual ~CSsdpCallback() = default;
    // szMethod "M-SEARCH"; szFrom the sender's address, or null for the idle tick.
    virtual int32_t OnSsdpMessage(const char* szMethod, const char* szFrom, int32_t nPort) = 0;
};

// Headers of the last message received from one device (empty when absent).
struct SsdpDevice
{
    std::string strUsn;
    std::string strLocation;
    std::string strServer;
    std::string strSt;  // ST, or NT of an announcement
    std::string strCacheControl;
    std::string strDate;
    std::string strExt;
    std::string strHost;
};

class CSsdpClient
{
public:
    // Bounds what a flood of distinct USNs can cost; the least recently heard goes first.
    static constexpr size_t kMaxDevices = 512;
    // The callback's idle tick when nothing arrives.
    static constexpr int32_t kIdleMs = 2001;

    explicit CSsdpClient(CSsdpCallback* pCallback);
    virtual ~CSsdpClient();

    CSsdpClient(const CSsdpClient&) = delete;
    CSsdpClient& operator=(const CSsdpClient&) = delete;

    virtual bool Open();
    virtual bool Start();
    virtual void Stop();
    virtual bool SearchTo(const std::string& strAddr, const std::string& strTarget, int nMx);
    virtual bool Search(const std::string& strTarget, int nMx);
    virtual bool Notify(const std::string& strUsn, const std::string& strLocation, const std::string& strServer,
                        const std::string& strNt);
    virtual bool SendRaw(const std::string& strText, const char* szAddr, int nPort);

    // A copy of the device table, in USN order, taken under the table lock.
    std::map<std::string, SsdpDevice> GetDevices() const;
    const std::string& GetLocalAddress() const { return m_strLocalIp; }

    virtual void ThreadProc();
    virtual void OnMessage(const std::string& strMsg, const std::string& strFrom);
    virtual void ParseHeaders(const std::vector<std::string>& lines, SsdpDevice& dev);
    virtual std::string BuildSearch(const std::string& strTarget, int nMx, bool bUnicast);
    virtual std::string BuildNotify(const std::string& strUsn, const std::string& strLocation,
                                    const std::string& strServer, const std::string& strNt);

private:
    struct Entry
    {
        SsdpDevice dev;
        uint64_t nSeq;
    };
    void Record(const SsdpDevice& dev);

    std::string m_strLocalIp;
    std::unique_ptr<CSsdpSocket> m_pSocket;
    std::thread m_thread;
    std::atomic<bool> m_bRunning{false};
    CSsdpCallback* m_pCallback;
    int32_t m_nLastIdle = 0;
    bool m_bIdleCalled = false;
    std::map<std::string, Entry> m_mapDevices;
    std::map<uint64_t, std::string> m_mapAge;  // sequence of last update -> USN
    uint64_t m_nSeq = 0;
    mutable std::mutex m_mtxTable;
};
