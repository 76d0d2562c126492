// Helpers of the downloader tests: a receiver that records every download
// record, log capture, a raw TCP server for malformed answers, TLS
// certificates made by the openssl CLI, and scoped settings.
#pragma once

#include "foundation/BVDefine.h"
#include "foundation/BVLog.h"
#include "media/net/BVDownData.h"
#include "tests/kit/TestKit.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mediatest {

struct DownEvent
{
    std::string strData;
    int64_t nPos = 0;
    int64_t nTotal = 0;
    uint32_t nFlags = 0;
    std::string strUrl;
    uint32_t nCode = 0;
};

class RecordSink : public IBVData
{
public:
    int32_t OnData(BVDownData* pData) override;
    // Answer for each record; 0 when unset.
    std::function<int32_t(const BVDownData&)> fnAnswer;
    std::vector<DownEvent> Events();
    // The bytes, checked to arrive contiguously from the first block's position.
    std::string Bytes(int64_t* pFirstPos = nullptr);
    bool Contiguous();
    uint32_t LastFlags();
    int Count(uint32_t nFlag);
    void Clear();

private:
    std::mutex m_mt;
    std::vector<DownEvent> m_lstEvent;
};

// Captures the log lines without an instance (log view) for its lifetime.
class LogCapture : public IBVLogView
{
public:
    LogCapture();
    ~LogCapture();
    int32_t AppendLine(const char* szLine) override;
    bool Has(const std::string& strPart);
    std::string All();

private:
    std::mutex m_mt;
    std::vector<std::string> m_lstLine;
};

// Log lines of an instance arrive through its host callback.
int32_t CaptureInstLog(void* pUser, uint32_t nId, int32_t nA, int64_t nB, void* pPtr);

// One TCP listener on 127.0.0.1; every connection gets the handler's answer
// to the request head it sent. The handler may block until Release().
class RawServer
{
public:
    explicit RawServer(std::function<std::string(const std::string& strHead)> fnAnswer);
    ~RawServer();
    int Port() const { return m_nPort; }
    std::string Url(const std::string& strPath) const;
    std::vector<std::string> Heads();
    void Release() { m_bRelease = true; }
    bool Released() const { return m_bRelease.load(); }

private:
    void Loop();
    std::function<std::string(const std::string&)> m_fnAnswer;
    int m_nFd = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRelease{false};
    std::thread m_thread;
    std::mutex m_mt;
    std::vector<std::string> m_lstHead;
};

// A test CA with a server certificate for 127.0.0.1/localhost and one for a wrong host.
struct TlsFiles
{
    testkit::TempDir dir;
    std::string strCa, strCert, strKey, strWrongCert, strWrongKey;
    bool bOk = false;
    TlsFiles();
};

// Sets (or with null clears) one environment variable for the scope.
class EnvGuard
{
public:
    EnvGuard(const char* szKey, const char* szValue);
    ~EnvGuard();

private:
    std::string m_strKey;
    bool m_bHad;
    std::string m_strOld;
};

// A suite whose tests share one server: started before the first test and
// stopped after the last; a test fails at once when it did not start.
template <class TServer, class TBase = ::testing::Test>
class ServerSuite : public TBase
{
protected:
    static void SetUpTestSuite()
    {
        s_pSrv = new TServer;
        s_bUp = s_pSrv->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_pSrv;
        s_pSrv = nullptr;
    }
    void SetUp() override
    {
        if (!s_bUp)
            FAIL() << "the test server did not start";
    }
    static inline TServer* s_pSrv = nullptr;
    static inline bool s_bUp = false;
};

// Test content: byte i is a function of i.
std::string Pattern(size_t nLen);

}  // namespace mediatest
