// Network files with the call shape of CBaseFile. CHttpFile downloads an
// http(s) or wdav URL on its own thread ("doZiri_HttpFile") into a chain of
// 2 MiB blocks that Read consumes; a seek restarts the download at the
// target. CSmbaFile (media/CSmbaFile.h) reads an SMB file directly.
// Neither scrambles nor writes.
#pragma once

#include "foundation/BVDefine.h"
#include "foundation/BVMutex.h"
#include "foundation/CBaseFile.h"
#include "media/net/BVDownData.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

class CBaseInst;
class CDownHttpWeb;

class CHttpFile : public CBaseFile, public IBVData
{
public:
    explicit CHttpFile(CBaseInst* pInst);
    ~CHttpFile() override;

    uint8_t* ReadBuff(int len, int64_t pos) override;
    // Continues where the downloaded data continues; pos is not used.
    int Read(void* dst, int len, int64_t pos = -1) override;
    // The target position (64-bit), or -1 when the file is being closed.
    int64_t Seek(int64_t offset, int whence) override;
    int Write(const void* data, int len) override;
    // Returns once the first bytes arrived or the download ended without any.
    int Open(const char* path, bool read = true) override;
    // Final: the object is not opened again.
    int Close() override;
    int GetSpeed(int windowMs) override;
    int32_t OnData(BVDownData* pData) override;

    static constexpr int32_t kBlockSize = 0x200000;
    // The producer waits while this much is downloaded and not yet read.
    static constexpr int64_t kMaxReady = 0x2000000;

protected:
    struct Block
    {
        uint8_t* pData;
        int32_t nFilled;
        int32_t nRead;
        int32_t nCapacity;
        int64_t nOffset;  // -1: recycled, not refilled yet
    };
    struct Request
    {
        std::string strUrl;
        int64_t nStart;
    };

    virtual void ResetBlocks();
    virtual void DownloadLoop();
    int64_t Unread();
    // The block being filled goes to the ready list when it holds data.
    void FlushFillBlock();

    CBaseInst* m_pInst;
    CDownHttpWeb* m_pDown;
    BVMutex m_mtRequest;      // the request list and the downloader pointer
    std::list<Request> m_lstRequest;
    BVMutex m_mtBlock;
    std::thread m_thread;
    std::list<Block*> m_lstReady;
    std::list<Block*> m_lstFill;
    std::atomic<bool> m_bStop;
    std::atomic<bool> m_bIdle;
    std::atomic<bool> m_bSeek;
    std::atomic<int64_t> m_nTotal;
    bool m_bClosed;
};
