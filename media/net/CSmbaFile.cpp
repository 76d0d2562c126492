/*
 * Presents one SMB file through a CSmbClient of its own and mirrors the client's position in
 * m_llPos. Open connects, opens the file and takes its size; Read and Seek return -1 until that
 * has worked. Close destroys the client, so a later Open starts with a fresh one.
 */
#include "media/net/CSmbaFile.h"

#include "foundation/BVDefine.h"
#include "media/net/BVSmbUrl.h"
#include "media/net/CSmbClient.h"

#include <cstdlib>

CSmbaFile::CSmbaFile() : CBaseFile(nullptr, true, 0) {}

CSmbaFile::~CSmbaFile()
{
    Close();
}

uint8_t* CSmbaFile::ReadBuff(int, int64_t)
{
    return m_pBuff;
}

int CSmbaFile::Write(const void*, int)
{
    return 0;
}

int CSmbaFile::Open(const char* path, bool)
{
    // A client left from an earlier Open is used again.
    if (!m_pSmb) {
        m_pSmb.reset(new CSmbClient);
        if (!m_pSmb->InitContext(5000)) {
            m_pSmb.reset();
            return BV_ERR_FAILED;
        }
    }
    std::vector<std::string> lstPart = SplitUrl(path);
    // Without a share and a path inside it there is no file to open.
    if (lstPart.size() < 6 || lstPart[2].empty() || lstPart[4].empty() || lstPart[5].empty())
        return BV_ERR_FAILED;
    std::string strUser = lstPart[0].empty() ? SmbDefaultUser() : lstPart[0];
    if (!lstPart[1].empty())
        m_pSmb->SetPassword(lstPart[1]);
    if (m_pSmb->ConnectShare(lstPart[2], atoi(lstPart[3].c_str()), lstPart[4], strUser) < 0)
        return BV_ERR_FAILED;
    m_pSmb->CloseFile();
    if (m_pSmb->Open(lstPart[5]) < 0)
        return BV_ERR_FAILED;
    BVSmbStat st;
    if (m_pSmb->Fstat(st) < 0)
        return BV_ERR_FAILED;
    // Set only after each step has succeeded, so a failed Open leaves path, length and position as
    // they were.
    m_strPath = path;
    m_llLength = st.nSize;
    m_llPos = 0;
    return BV_OK;
}

// The position argument is ignored; call Seek first to read elsewhere. The count may be short of
// len before the end, as with CSmbClient::Read.
int CSmbaFile::Read(void* dst, int len, int64_t)
{
    if (!m_pSmb || !m_pSmb->IsOpen())
        return -1;
    int n = m_pSmb->Read(static_cast<uint8_t*>(dst), len);
    if (n > 0)
        m_llPos += n;
    return n;
}

int64_t CSmbaFile::Seek(int64_t offset, int whence)
{
    if (!m_pSmb || !m_pSmb->IsOpen())
        return -1;
    int64_t n = m_pSmb->Lseek(offset, whence);
    if (n >= 0)
        m_llPos = n;
    // A failed seek returns 0 and leaves m_llPos unchanged; -1 is kept for a file that is not
    // open.
    return n < 0 ? 0 : n;
}

int CSmbaFile::Close()
{
    if (m_pSmb) {
        m_pSmb->CloseFile();
        m_pSmb->Disconnect();
        m_pSmb.reset();
    }
    return BV_OK;
}
