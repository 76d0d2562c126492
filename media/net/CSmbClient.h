// Thin SMB client over libsmbclient with the calls the downloaders, the SMB
// network file and the folder listing make: connect to a share, open, read
// (at a position), stat, list a folder. Failing steps write the Info lines
// "smb2_init_context failed!", "smb2_connect_share failed!", "smb2_open failed!",
// "smb2_fstat failed!" and "smb2_opendir failed!" under the name "SMBA:".
// One object is one connection; it is used by one thread at a time. Signing
// is what libsmbclient negotiates (offered, used when the server asks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _SMBCCTX;
struct _SMBCFILE;

struct BVSmbStat
{
    int64_t nSize = 0;
    bool bFolder = false;
    int64_t nModified = 0;  // seconds since 1970
};

struct BVSmbEntry
{
    std::string strName;
    bool bFolder = false;
    bool bFile = false;
};

class CSmbClient
{
public:
    CSmbClient();
    ~CSmbClient();
    CSmbClient(const CSmbClient&) = delete;
    CSmbClient& operator=(const CSmbClient&) = delete;

    // Creates the context; false (and the log line) when that fails.
    bool InitContext(int nTimeoutMs = 5000);
    void SetPassword(const std::string& strPass);
    // 0, or a negative errno. nPort 0 means the standard port.
    int ConnectShare(const std::string& strHost, int nPort, const std::string& strShare, const std::string& strUser);
    // Read-only open of a path inside the share; closes a file still open.
    int Open(const std::string& strPath);
    int Fstat(BVSmbStat& stat);
    int Stat(const std::string& strPath, BVSmbStat& stat);
    // Count read, 0 at the end, negative errno on error, -1 when not open.
    int Read(uint8_t* pBuf, int nLen);
    int ReadAt(uint8_t* pBuf, int nLen, int64_t nPos);
    int64_t Lseek(int64_t nOffset, int nWhence);
    void CloseFile();
    int OpenDir(const std::string& strPath);
    // False at the end of the folder.
    bool ReadDir(BVSmbEntry& entry);
    void CloseDir();
    void Disconnect();
    bool IsOpen() const { return m_pFile != nullptr; }
    int GetError() const { return m_nError; }

    // Connects the share of an smb:// URL (default user when it names none)
    // and opens its path; the path is handed back. 0 or a negative value.
    int OpenUrl(const char* pUrl, std::string* pPath = nullptr);

private:
    std::string MakeUrl(const std::string& strPath) const;
    int RawRead(uint8_t* pBuf, int nLen);
    static void OnAuth(_SMBCCTX* pCtx, const char* pSrv, const char* pShr, char* pWg, int nWgLen, char* pUn,
                       int nUnLen, char* pPw, int nPwLen);

    _SMBCCTX* m_pCtx = nullptr;
    _SMBCFILE* m_pFile = nullptr;
    _SMBCFILE* m_pDir = nullptr;
    std::string m_strHost;
    std::string m_strShare;
    std::string m_strUser;
    std::string m_strPass;
    int m_nError = 0;
    // Sequential reads are fetched in large requests: one SMB round trip per
    // 256 KiB halves the throughput of a loopback share.
    std::vector<uint8_t> m_vAhead;
    size_t m_nAheadOff = 0;
    size_t m_nAheadLen = 0;
    int64_t m_nPos = 0;  // position of the next byte Read hands out
};

// User name of connections whose URL names none (setting "smb_default_user").
std::string SmbDefaultUser();
// Writes one Info line of the SMB layer to the application log.
void SmbLogInfo(const char* pText);
