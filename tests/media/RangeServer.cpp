/*
 * Serves one resource over loopback HTTP, with the body taken from a string or computed byte by
 * byte. The handler built in the constructor notes each range start, asks fnFault what should go
 * wrong, and gives httplib a provider that writes the body in chunks. Handlers run on pool
 * threads, so m_mt guards the two lists of starts, which Finished and Requests read.
 */
#include "tests/media/RangeServer.h"

#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace mediatest {

namespace {
// Breaks, the stall and the rate limit are applied once per chunk.
constexpr size_t kChunk = 0x10000;
}

RangeServer::RangeServer(std::string strData, int64_t nRate) : m_strData(std::move(strData)), m_nRate(nRate)
{
    auto fnServe = [this](const httplib::Request& req, httplib::Response& res) {
        int64_t nStart = req.ranges.empty() ? 0 : std::max<int64_t>(req.ranges[0].first, 0);
        RangeFault fault;
        {
            // The lock is held during fnFault too: calls come one at a time, and fnFault must not
            // call Requests or Finished, which would wait for the same mutex.
            std::lock_guard<std::mutex> lock(m_mt);
            // Counted before this start is added, so the first request for a start sees 0 and a
            // retry sees 1.
            int nBefore = (int)std::count(m_lstStarts.begin(), m_lstStarts.end(), nStart);
            m_lstStarts.push_back(nStart);
            if (fnFault)
                fault = fnFault(req.path, nStart, nBefore);
        }
        if (fault.nStatus != 0) {
            res.status = fault.nStatus;
            return;
        }
        // The provider runs after this handler has returned, so it holds copies of fault and
        // nStart.
        res.set_content_provider(
            m_nVirtual > 0 ? size_t(m_nVirtual) : m_strData.size(), "application/octet-stream",
            [this, fault, nStart](size_t nOffset, size_t nLen, httplib::DataSink& sink) {
                size_t nSent = 0;
                auto t0 = std::chrono::steady_clock::now();
                while (nSent < nLen) {
                    size_t n = std::min(kChunk, nLen - nSent);
                    // With nBreakAfter 100000 the first 65536 bytes go out; the next chunk would
                    // reach 131072, so the body ends there.
                    if (fault.nBreakAfter >= 0 && int64_t(nSent + n) > fault.nBreakAfter)
                        return false;  // connection closed mid-body
                    if (m_nVirtual > 0) {
                        char buf[kChunk];
                        for (size_t k = 0; k < n; k++)
                            buf[k] = char(VirtualByte(nOffset + nSent + k));
                        if (!sink.write(buf, n))
                            return false;
                    } else if (!sink.write(m_strData.data() + nOffset + nSent, n)) {
                        return false;
                    }
                    nSent += n;
                    // nSent equals n only after the first chunk.
                    if (fault.nStallMs > 0 && nSent == n)
                        std::this_thread::sleep_for(std::chrono::milliseconds(fault.nStallMs));
                    if (m_nRate > 0) {
                        // Due times count from t0, so time spent writing is not added to the
                        // pauses. At 1048576 bytes per second the first chunk is due after 62500
                        // microseconds.
                        auto due = t0 + std::chrono::microseconds(int64_t(nSent) * 1000000 / m_nRate);
                        std::this_thread::sleep_until(due);
                    }
                }
                {
                    std::lock_guard<std::mutex> lock(m_mt);
                    // Reached only by complete bodies; breaks and failed writes have returned
                    // before.
                    m_lstFinished.push_back(nStart);
                }
                return true;
            });
    };
    m_srv.Http().Get(R"(/.*)", fnServe);
    m_srv.Http().new_task_queue = [] { return new httplib::ThreadPool(16); };
}

// The caller owns the result. A size of 0 leaves the server on its empty string.
RangeServer* RangeServer::Virtual(int64_t nSize)
{
    RangeServer* p = new RangeServer(std::string());
    p->m_nVirtual = nSize;
    return p;
}

RangeServer::~RangeServer()
{
    // m_mt and the lists are declared after m_srv and so destroyed before it; the server is
    // stopped while they still exist.
    m_srv.Stop();
}

bool RangeServer::Start()
{
    return m_srv.Start();
}

std::vector<int64_t> RangeServer::Finished()
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_lstFinished;
}

int RangeServer::Requests()
{
    std::lock_guard<std::mutex> lock(m_mt);
    return (int)m_lstStarts.size();
}

std::string RandomData(size_t nLen, uint32_t nSeed)
{
    std::mt19937 gen(nSeed);
    std::string s(nLen, '\0');
    // Up to three bytes at the end stay zero when the length is not a multiple of 4.
    for (size_t i = 0; i + 4 <= nLen; i += 4) {
        uint32_t v = gen();
        std::memcpy(&s[i], &v, 4);
    }
    return s;
}

std::string Sha256Hex(const std::string& strData)
{
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(strData.data()), strData.size(), md);
    char hex[SHA256_DIGEST_LENGTH * 2 + 1];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; i++)
        std::snprintf(hex + 2 * i, 3, "%02x", md[i]);
    return hex;
}

}  // namespace mediatest
