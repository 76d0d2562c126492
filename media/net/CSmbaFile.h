// A file on an SMB share (smb://[user[:password]@]host[:port]/share/path),
// read synchronously with the call shape of CBaseFile; 64-bit positions.
#pragma once

#include "foundation/CBaseFile.h"

#include <memory>

class CSmbClient;

class CSmbaFile : public CBaseFile
{
public:
    CSmbaFile();
    ~CSmbaFile() override;

    uint8_t* ReadBuff(int len, int64_t pos) override;
    // Count read at the current position, 0 at the end, negative on error, -1 when not open.
    int Read(void* dst, int len, int64_t pos = -1) override;
    int64_t Seek(int64_t offset, int whence) override;
    int Write(const void* data, int len) override;
    // 0, or BV_ERR_FAILED (with the SMB layer's log line).
    int Open(const char* path, bool read = true) override;
    int Close() override;

private:
    std::unique_ptr<CSmbClient> m_pSmb;
};
