// A loopback HTTP server for one resource with byte ranges, a rate limit per
// connection and per-request faults (a stall after the first bytes, a break
// in the middle, an error status) chosen by the range start.
#pragma once

#include "tests/kit/TestKit.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mediatest {

struct RangeFault
{
    int nStatus = 0;          // answer this status instead (no body)
    int64_t nBreakAfter = -1; // close the connection after this many body bytes
    int nStallMs = 0;         // pause after the first 64 KiB
};

class RangeServer
{
public:
    // nRate: bytes per second per connection, 0 unlimited.
    RangeServer(std::string strData, int64_t nRate = 0);
    // A resource of nSize bytes made on the fly: byte i is VirtualByte(i).
    static RangeServer* Virtual(int64_t nSize);
    static uint8_t VirtualByte(uint64_t i) { return uint8_t((i * 7 + i / 251 + (i >> 32)) & 0xFF); }
    ~RangeServer();
    bool Start();
    std::string Url(const std::string& strPath = "/file") const { return m_srv.Url(strPath); }
    // Decides the fault of each request to path: (path, range start, how many
    // requests with that start came before).
    std::function<RangeFault(const std::string&, int64_t, int)> fnFault;
    // Range starts in the order their bodies were completely sent.
    std::vector<int64_t> Finished();
    int Requests();
    const std::string& Data() const { return m_strData; }

private:
    std::string m_strData;
    int64_t m_nRate;
    int64_t m_nVirtual = 0;
    testkit::LoopbackServer m_srv;
    std::mutex m_mt;
    std::vector<int64_t> m_lstFinished;
    std::vector<int64_t> m_lstStarts;
};

// Random bytes (fixed seed) and the hex SHA-256 of a text.
std::string RandomData(size_t nLen, uint32_t nSeed = 7);
std::string Sha256Hex(const std::string& strData);

}  // namespace mediatest
