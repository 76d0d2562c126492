/*
 * Keeps one libsmbclient context as the connection to a single share, with one file and one folder
 * open at most. Calls build on each other: InitContext, then ConnectShare, which stores the host,
 * share and user that MakeUrl and OnAuth read later, then Open or OpenDir; OpenUrl runs the file
 * path of that chain in one go. Read hands out bytes from a read-ahead buffer, so the library's
 * own file offset is usually ahead of m_nPos, and Lseek brings the two back together. Where a step
 * records its failure, m_nError holds a negative errno value.
 */
#include "media/net/CSmbClient.h"

#include "foundation/BVLog.h"
#include "foundation/BVSettings.h"
#include "media/net/BVSmbUrl.h"

#include <libsmbclient.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Bytes fetched per read-ahead request, 1 MiB. Read also uses it as the limit from which a request
// bypasses the buffer.
constexpr size_t kReadAhead = 1 << 20;

// libsmbclient decodes %XX in every path it is given, so a literal '%' (or any
// other byte outside the plain set) in a file name must travel encoded.
std::string EncodeSmbPath(const std::string& strPath)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string strOut;
    // The unsigned type keeps bytes of 0x80 and above non-negative, which both isalnum and the
    // index c >> 4 depend on. The slash stays plain so that folders remain separate path parts.
    for (unsigned char c : strPath) {
        if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            strOut += char(c);
        } else {
            // High nibble first: a space (0x20) becomes %20, and a literal percent sign (0x25)
            // becomes %25.
            strOut += '%';
            strOut += kHex[c >> 4];
            strOut += kHex[c & 15];
        }
    }
    return strOut;
}

// Copies at most nLen - 1 bytes and adds the terminator, so longer text is cut: with nLen 8, a
// name of 10 characters keeps its first 7. Nothing is written when nLen is 0 or less.
void CopyText(char* pDst, int nLen, const std::string& strSrc)
{
    if (nLen <= 0)
        return;
    size_t n = std::min(strSrc.size(), size_t(nLen - 1));
    memcpy(pDst, strSrc.data(), n);
    pDst[n] = 0;
}

}  // namespace

CSmbClient::CSmbClient() {}

CSmbClient::~CSmbClient()
{
    Disconnect();
}

bool CSmbClient::InitContext(int nTimeoutMs)
{
    // An existing context is kept, so nTimeoutMs has no effect on a second call until Disconnect
    // has freed the first context.
    if (m_pCtx != nullptr)
        return true;
    m_pCtx = smbc_new_context();
    if (m_pCtx == nullptr) {
        m_nError = -ENOMEM;
        SmbLogInfo("smb2_init_context failed!");
        return false;
    }
    smbc_setDebug(m_pCtx, 0);
    smbc_setTimeout(m_pCtx, nTimeoutMs);
    // OnAuth is static and finds its object through this pointer, so the object has to stay at its
    // address while the context lives.
    smbc_setOptionUserData(m_pCtx, this);
    smbc_setFunctionAuthDataWithContext(m_pCtx, &CSmbClient::OnAuth);
    smbc_setOptionUseKerberos(m_pCtx, 0);
    smbc_setOptionFallbackAfterKerberos(m_pCtx, 1);
    // A refused password must fail, not fall back to an anonymous session.
    smbc_setOptionNoAutoAnonymousLogin(m_pCtx, 1);
    smbc_setOptionUseCCache(m_pCtx, 0);
    return true;
}

// Set it before ConnectShare, the first step that contacts the server and so may ask OnAuth for
// it. It stays stored across Disconnect, until the next call replaces it.
void CSmbClient::SetPassword(const std::string& strPass)
{
    m_strPass = strPass;
}

// libsmbclient calls this when it needs credentials. The results go into the library's own
// buffers, whose lengths include the terminator.
void CSmbClient::OnAuth(SMBCCTX* pCtx, const char*, const char*, char* pWg, int nWgLen, char* pUn, int nUnLen,
                        char* pPw, int nPwLen)
{
    CSmbClient* pThis = static_cast<CSmbClient*>(smbc_getOptionUserData(pCtx));
    if (pThis == nullptr)
        return;
    CopyText(pWg, nWgLen, "WORKGROUP");
    CopyText(pUn, nUnLen, pThis->m_strUser);
    CopyText(pPw, nPwLen, pThis->m_strPass);
}

std::string CSmbClient::MakeUrl(const std::string& strPath) const
{
    std::string strUrl = "smb://" + m_strHost + "/" + EncodeSmbPath(m_strShare) + "/";
    std::string strRel = strPath;
    while (!strRel.empty() && strRel[0] == '/')
        strRel.erase(0, 1);
    return strUrl + EncodeSmbPath(strRel);
}

int CSmbClient::ConnectShare(const std::string& strHost, int nPort, const std::string& strShare,
                             const std::string& strUser)
{
    if (m_pCtx == nullptr && !InitContext())
        return m_nError;
    if (strHost.empty() || strShare.empty()) {
        m_nError = -EINVAL;
        SmbLogInfo("smb2_connect_share failed!");
        return m_nError;
    }
    // Stored before the root is opened below, because MakeUrl needs the host and share and OnAuth
    // needs the user.
    m_strHost = strHost;
    m_strShare = strShare;
    m_strUser = strUser;
    // A port outside 1 to 65535 leaves the library's own choice in place.
    if (nPort > 0 && nPort < 65536)
        smbc_setPort(m_pCtx, uint16_t(nPort));
    if (smbc_init_context(m_pCtx) == nullptr) {
        // errno can be 0 although the call failed; -EIO then keeps the result negative, which
        // callers test for.
        m_nError = errno ? -errno : -EIO;
        SmbLogInfo("smb2_connect_share failed!");
        return m_nError;
    }
    // libsmbclient connects lazily; opening the share's root proves host, share and credentials now.
    SMBCFILE* pRoot = smbc_getFunctionOpendir(m_pCtx)(m_pCtx, MakeUrl("").c_str());
    if (pRoot == nullptr) {
        m_nError = errno ? -errno : -EIO;
        SmbLogInfo("smb2_connect_share failed!");
        return m_nError;
    }
    smbc_getFunctionClosedir(m_pCtx)(m_pCtx, pRoot);
    m_nError = 0;
    return 0;
}

// CloseFile runs first even if this open then fails. It also empties the read-ahead and sets the
// position to 0, so no bytes of the previous file can reach the new one.
int CSmbClient::Open(const std::string& strPath)
{
    CloseFile();
    if (m_pCtx == nullptr || m_strShare.empty()) {
        m_nError = -ENOTCONN;
        SmbLogInfo("smb2_open failed!");
        return m_nError;
    }
    m_pFile = smbc_getFunctionOpen(m_pCtx)(m_pCtx, MakeUrl(strPath).c_str(), O_RDONLY, 0);
    if (m_pFile == nullptr) {
        m_nError = errno ? -errno : -EIO;
        SmbLogInfo("smb2_open failed!");
        return m_nError;
    }
    return 0;
}

static void FillStat(const struct stat& st, BVSmbStat& stat)
{
    stat.nSize = int64_t(st.st_size);
    stat.bFolder = S_ISDIR(st.st_mode);
    stat.nModified = int64_t(st.st_mtime);
}

int CSmbClient::Fstat(BVSmbStat& stat)
{
    struct stat st;
    // The null test comes first, so the library is called only with an open file.
    if (m_pFile == nullptr || smbc_getFunctionFstat(m_pCtx)(m_pCtx, m_pFile, &st) < 0) {
        m_nError = m_pFile == nullptr ? -EBADF : (errno ? -errno : -EIO);
        SmbLogInfo("smb2_fstat failed!");
        return m_nError;
    }
    FillStat(st, stat);
    return 0;
}

// Works by path and leaves an open file alone. Unlike Fstat it writes no log line on failure.
int CSmbClient::Stat(const std::string& strPath, BVSmbStat& stat)
{
    struct stat st;
    if (m_pCtx == nullptr || smbc_getFunctionStat(m_pCtx)(m_pCtx, MakeUrl(strPath).c_str(), &st) < 0) {
        m_nError = m_pCtx == nullptr ? -ENOTCONN : (errno ? -errno : -EIO);
        return m_nError;
    }
    FillStat(st, stat);
    return 0;
}

// Moves only the library's offset; the caller checks m_pFile beforehand and keeps m_nPos up to
// date.
int CSmbClient::RawRead(uint8_t* pBuf, int nLen)
{
    ssize_t n = smbc_getFunctionRead(m_pCtx)(m_pCtx, m_pFile, pBuf, size_t(nLen));
    if (n < 0) {
        m_nError = errno ? -errno : -EIO;
        return m_nError;
    }
    return int(n);
}

// May return less than nLen before the end of the file: with 1000 bytes left in the buffer, a
// request for 65536 returns 1000 and the next call fetches again. Callers that need a full block
// have to loop.
int CSmbClient::Read(uint8_t* pBuf, int nLen)
{
    if (m_pFile == nullptr)
        return -1;
    if (nLen <= 0)
        return 0;
    if (m_nAheadOff >= m_nAheadLen) {
        // With the buffer used up, a large request is read straight into the caller's memory,
        // which saves a copy.
        if (size_t(nLen) >= kReadAhead) {
            int n = RawRead(pBuf, nLen);
            m_nPos += n > 0 ? n : 0;
            return n;
        }
        m_vAhead.resize(kReadAhead);
        int n = RawRead(m_vAhead.data(), int(kReadAhead));
        // At the end or on an error both buffer offsets stay equal, so the next Read asks the
        // server again.
        if (n <= 0)
            return n;
        m_nAheadOff = 0;
        m_nAheadLen = size_t(n);
    }
    size_t nCopy = std::min(size_t(nLen), m_nAheadLen - m_nAheadOff);
    memcpy(pBuf, m_vAhead.data() + m_nAheadOff, nCopy);
    m_nAheadOff += nCopy;
    m_nPos += int64_t(nCopy);
    return int(nCopy);
}

// Moves the same position that Read uses. The Lseek discards the read-ahead even if nPos is
// already the current position, so plain Read suits sequential access better.
int CSmbClient::ReadAt(uint8_t* pBuf, int nLen, int64_t nPos)
{
    if (m_pFile == nullptr)
        return -1;
    if (Lseek(nPos, SEEK_SET) != nPos)
        return m_nError ? m_nError : -EIO;
    return Read(pBuf, nLen);
}

int64_t CSmbClient::Lseek(int64_t nOffset, int nWhence)
{
    if (m_pFile == nullptr)
        return -1;
    // The server's position runs ahead of ours by what is still buffered.
    if (nWhence == SEEK_CUR) {
        // After a 1 MiB fetch of which 100 bytes were handed out, the library stands at 1048576
        // and m_nPos at 100. A relative move by 50 must therefore become the absolute position
        // 150.
        nOffset += m_nPos;
        nWhence = SEEK_SET;
    }
    // The buffered bytes belong to the old position and must not be handed out after the move.
    m_nAheadOff = m_nAheadLen = 0;
    off_t n = smbc_getFunctionLseek(m_pCtx)(m_pCtx, m_pFile, off_t(nOffset), nWhence);
    if (n < 0) {
        m_nError = errno ? -errno : -EIO;
        return m_nError;
    }
    m_nPos = int64_t(n);
    return int64_t(n);
}

void CSmbClient::CloseFile()
{
    m_nAheadOff = m_nAheadLen = 0;
    m_nPos = 0;
    if (m_pFile != nullptr && m_pCtx != nullptr)
        smbc_getFunctionClose(m_pCtx)(m_pCtx, m_pFile);
    m_pFile = nullptr;
}

int CSmbClient::OpenDir(const std::string& strPath)
{
    CloseDir();
    if (m_pCtx == nullptr || m_strShare.empty()) {
        m_nError = -ENOTCONN;
        SmbLogInfo("smb2_opendir failed!");
        return m_nError;
    }
    m_pDir = smbc_getFunctionOpendir(m_pCtx)(m_pCtx, MakeUrl(strPath).c_str());
    if (m_pDir == nullptr) {
        m_nError = errno ? -errno : -EIO;
        SmbLogInfo("smb2_opendir failed!");
        return m_nError;
    }
    return 0;
}

bool CSmbClient::ReadDir(BVSmbEntry& entry)
{
    if (m_pDir == nullptr)
        return false;
    struct smbc_dirent* pEnt = smbc_getFunctionReaddir(m_pCtx)(m_pCtx, m_pDir);
    if (pEnt == nullptr)
        return false;
    // The name length is bounded by namelen, or by 4096 when the library gives 0.
    entry.strName.assign(pEnt->name, strnlen(pEnt->name, pEnt->namelen ? pEnt->namelen : 4096));
    // Both flags stay false for entries that are neither folder nor file, such as a printer share.
    entry.bFolder = pEnt->smbc_type == SMBC_DIR;
    entry.bFile = pEnt->smbc_type == SMBC_FILE;
    return true;
}

void CSmbClient::CloseDir()
{
    if (m_pDir != nullptr && m_pCtx != nullptr)
        smbc_getFunctionClosedir(m_pCtx)(m_pCtx, m_pDir);
    m_pDir = nullptr;
}

// Handles are closed first because closing them needs the context. With the share name cleared,
// Open and OpenDir answer -ENOTCONN until ConnectShare has run again.
void CSmbClient::Disconnect()
{
    CloseFile();
    CloseDir();
    if (m_pCtx != nullptr) {
        smbc_free_context(m_pCtx, 1);
        m_pCtx = nullptr;
    }
    m_strShare.clear();
}

int CSmbClient::OpenUrl(const char* pUrl, std::string* pPath)
{
    std::vector<std::string> lstPart = SplitUrl(pUrl);
    // As used below, the parts are user, password, host, port, share and path, in that order.
    if (lstPart.size() < 6) {
        m_nError = -EINVAL;
        SmbLogInfo("smb2_connect_share failed!");
        return m_nError;
    }
    if (!InitContext())
        return m_nError;
    std::string strUser = lstPart[0].empty() ? SmbDefaultUser() : lstPart[0];
    // A URL without a password keeps one set earlier by SetPassword.
    if (!lstPart[1].empty())
        SetPassword(lstPart[1]);
    int nRet = ConnectShare(lstPart[2], atoi(lstPart[3].c_str()), lstPart[4], strUser);
    if (nRet < 0)
        return nRet;
    // Handed back before the open, so the caller has the path even when Open fails.
    if (pPath != nullptr)
        *pPath = lstPart[5];
    return Open(lstPart[5]);
}

void SmbLogInfo(const char* pText)
{
    BVLOGI_AT(nullptr, "SMBA:", "%s", pText);
}

std::string SmbDefaultUser()
{
    return GetSetting("smb_default_user", BV_SMB_DEFAULT_USER);
}
