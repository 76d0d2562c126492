/*
 * Reads and writes local files through stdio and XORs the bytes on the way when the path belongs
 * to the program itself. The path is normalised and compared with the folder prefixes; Open takes
 * that decision once and keeps it in m_bScramble for the later Read, ReadBuff and Write calls. A
 * whole-file load leaves plain bytes in the object's buffer, and Read then serves from there
 * instead of from the file. SaveWhole needs no object: it writes a temporary file and renames it
 * over the target.
 */
#include "foundation/CBaseFile.h"

#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilText.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace {

std::atomic<bool> g_bPlainFiles{false};
std::mutex g_lockFolders;
std::vector<std::string> g_lstOwnFolders;

// Absolute, with "//", "." and ".." folded, so "app/../x" cannot pass as "app/".
std::string NormalisePath(const char* path)
{
    std::string full;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof(cwd)) != nullptr)
            full = cwd;
        full += '/';
    }
    full += path;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= full.size()) {
        size_t j = full.find('/', i);
        if (j == std::string::npos)
            j = full.size();
        std::string seg = full.substr(i, j - i);
        if (seg == "..") {
            // A ".." at the root has nothing to remove and is dropped, so "/../x" becomes "/x".
            if (!parts.empty())
                parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    // The closing slash is kept, so the folder path "/app/" still matches the prefix "/app/".
    if (!full.empty() && full.back() == '/')
        out += '/';
    return out.empty() ? "/" : out;
}

// The result ends in a slash so that the prefix for "/app" does not also match "/apple/x".
std::string FolderPrefix(const std::string& folder)
{
    if (folder.empty())
        return std::string();
    std::string norm = NormalisePath(folder.c_str());
    if (norm.back() != '/')
        norm += '/';
    return norm;
}

// An empty prefix (a folder that could not be found) holds nothing.
bool InFolder(const std::string& path, const std::string& prefix)
{
    return !prefix.empty() && StartsWith(path, prefix);
}

}  // namespace

bool CBaseFile::ScrambleByName(const char* path)
{
    static const char* const kPlainNames[] = {".zip", ".ttf", ".dll", ".so", ".mp4", ".mp3", ".wav"};
    if (path == nullptr)
        return false;
    for (const char* name : kPlainNames) {
        // The name may stand anywhere in the path and its case must match, so "a.mp3.tmp" also
        // stays plain.
        if (strstr(path, name) != nullptr)
            return false;
    }
    return true;
}

bool CBaseFile::ShouldScramble(const char* path)
{
    if (path == nullptr || path[0] == 0 || g_bPlainFiles.load() || !ScrambleByName(path))
        return false;
    std::string norm = NormalisePath(path);
    if (InFolder(norm, FolderPrefix(GetAppFolder())))
        return true;
    // The resource prefix is worked out once, by the first call that gets this far, while the
    // application folder is asked for on each check.
    static const std::string s_strRes = FolderPrefix(GetResourceFolder());
    if (InFolder(norm, s_strRes))
        return true;
    std::lock_guard<std::mutex> lock(g_lockFolders);
    for (const std::string& folder : g_lstOwnFolders) {
        if (InFolder(norm, folder))
            return true;
    }
    return false;
}

// A relative folder is resolved against the working directory at the time of this call. Files
// already open keep the decision made when they were opened.
void CBaseFile::AddOwnFolder(const char* folder)
{
    if (folder == nullptr || folder[0] == 0)
        return;
    std::lock_guard<std::mutex> lock(g_lockFolders);
    g_lstOwnFolders.push_back(FolderPrefix(folder));
}

void CBaseFile::SetPlainFiles(bool plain)
{
    // Takes effect at the next Open or SaveWhole; an open object goes on with its stored
    // m_bScramble.
    g_bPlainFiles.store(plain);
}

// XOR is its own inverse, so the same call scrambles and restores. The key does not depend on the
// position, which lets reads start at any offset.
void CBaseFile::Scramble(uint8_t* data, size_t len)
{
    // Word-wide blocks so the loop vectorises at -O2 as well.
    const uint64_t key = 0x0101010101010101ull * kScrambleKey;
    size_t i = 0;
    for (; i + 32 <= len; i += 32) {
        uint64_t w[4];
        // Copying through memcpy allows a buffer of any alignment.
        memcpy(w, data + i, 32);
        w[0] ^= key;
        w[1] ^= key;
        w[2] ^= key;
        w[3] ^= key;
        memcpy(data + i, w, 32);
    }
    // Takes the tail: for a len of 70 the blocks cover 64 bytes and this loop the last 6.
    for (; i < len; ++i)
        data[i] ^= kScrambleKey;
}

CBaseFile::CBaseFile(const char* path, bool read, int buffSize)
{
    if (path == nullptr)
        return;
    // A virtual call inside a constructor runs this class's own Open, even when a derived object
    // is being built.
    Open(path, read);
    if (buffSize > 0) {
        // The extra zero byte keeps the text terminated even after a read of the full buffSize.
        m_pBuff = new uint8_t[(size_t)buffSize + 1]();
        m_nBuffSize = buffSize;
    } else if (buffSize == -1 && read) {
        ReadBuff(-1, -1);
    }
}

CBaseFile::~CBaseFile()
{
    if (m_pFile != nullptr)
        fclose(m_pFile);
    m_pFile = nullptr;
    FreeBuff();
}

void CBaseFile::FreeBuff()
{
    delete[] m_pBuff;
    m_pBuff = nullptr;
    m_nBuffSize = 0;
    m_nBuffPos = 0;
    m_bWhole = false;
}

uint8_t* CBaseFile::ReadBuff(int len, int64_t pos)
{
    if (m_pFile == nullptr)
        return nullptr;
    if (len < 0) {
        if (m_llLength < 0 || m_llLength > kMaxWholeLoad)
            return nullptr;
        FreeBuff();
        // Without nothrow a failed allocation would throw; here the caller gets null, and the old
        // buffer is already gone.
        m_pBuff = new (std::nothrow) uint8_t[(size_t)m_llLength + 1]();
        if (m_pBuff == nullptr)
            return nullptr;
        m_nBuffSize = (int)m_llLength;
        m_bWhole = true;
        len = m_nBuffSize;
        pos = 0;
    } else if (len > m_nBuffSize || m_pBuff == nullptr) {
        return nullptr;
    }
    // A negative pos reads on from the current file position.
    if (pos >= 0 && fseeko(m_pFile, (off_t)pos, SEEK_SET) != 0)
        return nullptr;
    size_t got = len > 0 ? fread(m_pBuff, 1, (size_t)len, m_pFile) : 0;
    // Only the bytes really read are restored; touching more would corrupt the rest of the buffer.
    if (m_bScramble)
        Scramble(m_pBuff, got);
    if (m_bWhole && (int)got < m_nBuffSize) {
        // The file shrank since open: hand out only what is there.
        m_nBuffSize = (int)got;
        m_pBuff[got] = 0;
    }
    return m_pBuff;
}

int CBaseFile::Read(void* dst, int len, int64_t pos)
{
    if (m_pFile == nullptr)
        return -1;
    if (dst == nullptr || len <= 0)
        return 0;
    if (m_bWhole) {
        // Serves the next stretch of the loaded file: with 100 bytes loaded and 90 consumed, a
        // request for 20 answers 10 and the next one 0.
        int n = m_nBuffSize - m_nBuffPos;
        if (n > len)
            n = len;
        if (n <= 0)
            return 0;
        memcpy(dst, m_pBuff + m_nBuffPos, (size_t)n);
        m_nBuffPos += n;
        return n;
    }
    if (pos >= 0 && fseeko(m_pFile, (off_t)pos, SEEK_SET) != 0)
        return 0;
    size_t got = fread(dst, 1, (size_t)len, m_pFile);
    if (m_bScramble)
        Scramble(static_cast<uint8_t*>(dst), got);
    return (int)got;
}

int64_t CBaseFile::Seek(int64_t offset, int whence)
{
    if (m_pFile == nullptr)
        return -1;
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // This check also guards the index into kWhence.
    if (whence < 0 || whence > 2)
        return -1;
    if (fseeko(m_pFile, (off_t)offset, kWhence[whence]) != 0)
        return -1;
    return offset;
}

int CBaseFile::Write(const void* data, int len)
{
    if (data == nullptr || len <= 0 || m_pFile == nullptr)
        return 0;
    size_t done = 0;
    if (!m_bScramble) {
        done = fwrite(data, 1, (size_t)len, m_pFile);
    } else {
        // Scramble a bounded copy at a time; the caller's bytes stay plain.
        const size_t kChunk = 64 * 1024;
        std::vector<uint8_t> tmp(std::min((size_t)len, kChunk));
        const uint8_t* src = static_cast<const uint8_t*>(data);
        while (done < (size_t)len) {
            // A len of 150000 goes out as 65536, 65536 and 18928 bytes. A short write ends the
            // loop, and done then counts just what was accepted.
            size_t n = std::min((size_t)len - done, kChunk);
            memcpy(tmp.data(), src + done, n);
            Scramble(tmp.data(), n);
            size_t w = fwrite(tmp.data(), 1, n, m_pFile);
            done += w;
            if (w != n)
                break;
        }
    }
    m_llLength += (int64_t)done;
    return (int)done;
}

int CBaseFile::Open(const char* path, bool read)
{
    return OpenAs(path, read, ShouldScramble(path));
}

int CBaseFile::OpenAs(const char* path, bool read, bool scramble)
{
    // An object can be opened again; the former stream is closed first so that its handle does not
    // leak.
    if (m_pFile != nullptr) {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (path == nullptr)
        return 1;
    if (m_strPath != path)
        m_strPath = path;
    m_bScramble = scramble ? 1 : 0;
    if (read) {
        m_pFile = fopen(path, "rb");
        m_llLength = 0;
        if (m_pFile != nullptr) {
            struct stat st;
            // On Linux fopen can open a directory for reading and only the reads fail, so
            // directories are turned away here.
            if (fstat(fileno(m_pFile), &st) != 0 || S_ISDIR(st.st_mode)) {
                fclose(m_pFile);
                m_pFile = nullptr;
                return 1;
            }
            if (fseeko(m_pFile, 0, SEEK_END) == 0)
                m_llLength = (int64_t)ftello(m_pFile);
            fseeko(m_pFile, 0, SEEK_SET);
        }
    } else {
        m_pFile = fopen(path, "wb");
    }
    // The answer is 1 whether or not fopen succeeded; IsOpen tells the difference.
    return 1;
}

int CBaseFile::Close()
{
    if (m_pFile != nullptr)
        fclose(m_pFile);
    m_pFile = nullptr;
    return 0;
}

int CBaseFile::GetSpeed(int windowMs)
{
    (void)windowMs;
    return 0;
}

int64_t CBaseFile::SaveWhole(const char* path, const void* data, int64_t len)
{
    if (path == nullptr || path[0] == 0 || len < 0 || (len > 0 && data == nullptr))
        return -1;
    // Lying in the same folder, the temporary file is on the same file system as a rule, which
    // rename needs to replace the target in one step.
    std::string tmp = std::string(path) + ".tmp";
    // Two writers of one file in this process share its temporary name: the
    // second rename would find it gone, or the contents would interleave.
    static std::mutex s_mtxSave[16];
    // Equal paths always hash to the same mutex. Different paths may share one too, which costs
    // only waiting.
    std::lock_guard<std::mutex> lock(s_mtxSave[std::hash<std::string>()(path) % 16]);
    FILE* fp = fopen(tmp.c_str(), "wb");
    if (fp == nullptr)
        return -1;
    bool ok = true;
    // Judged by the final path, since that is the name under which the file will be read back.
    const bool scramble = ShouldScramble(path);
    const uint8_t* src = static_cast<const uint8_t*>(data);
    const int64_t kChunk = 64 * 1024;
    // At least one byte is allocated; with a len of 0 the loop is skipped and an empty file is
    // saved.
    std::vector<uint8_t> buf((size_t)std::min<int64_t>(std::max<int64_t>(len, 1), kChunk));
    for (int64_t done = 0; ok && done < len; done += kChunk) {
        size_t n = (size_t)std::min(len - done, kChunk);
        memcpy(buf.data(), src + done, n);
        if (scramble)
            Scramble(buf.data(), n);
        ok = fwrite(buf.data(), 1, n, fp) == n;
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    ok = ok && fflush(fp) == 0 && fsync(fileno(fp)) == 0;
    // fclose comes first in the expression so that the stream is closed even after an earlier
    // failure.
    ok = (fclose(fp) == 0) && ok;
    if (ok)
        ok = rename(tmp.c_str(), path) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return -1;
    }
    return len;
}
