// Local file object: whole-file loads, block reads, writes. The program's own
// files (application folder, shipped resources) are stored XOR-scrambled with
// a one-byte key unless the path names a media, archive, font or library
// file; every other path is read and written as it is.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

// File-format constant of the program's own files: obfuscation, not protection.
constexpr uint8_t kScrambleKey = 0x5A;
// Whole-file loads keep their size in a signed 32-bit count (plus terminator).
constexpr int64_t kMaxWholeLoad = 0x7FFFFFFE;

class CBaseFile
{
public:
    // (path, read, -1) loads the whole file; (path, write, 0) writes one;
    // (path, read, 0) block reads into the caller's memory; (path, read, N)
    // repeated N-byte reads into the object's buffer. A null path opens nothing.
    CBaseFile(const char* path, bool read, int buffSize);
    virtual ~CBaseFile();

    // len < 0: the whole file (refused, null, above kMaxWholeLoad bytes).
    // pos >= 0 seeks first. Answers the object's buffer, null when not open
    // or len exceeds the buffer.
    virtual uint8_t* ReadBuff(int len, int64_t pos);
    // Count read, 0 at the end, -1 when not open.
    virtual int Read(void* dst, int len, int64_t pos = -1);
    // whence 0 start, 1 current, 2 end; answers offset, -1 when not open.
    virtual int64_t Seek(int64_t offset, int whence);
    // Count written (0 for null data, len 0 or not open); caller's data untouched.
    virtual int Write(const void* data, int len);
    virtual int Open(const char* path, bool read);
    virtual int Close();
    // Bytes per second over the window; local files: 0.
    virtual int GetSpeed(int windowMs);

    bool IsOpen() const { return m_pFile != nullptr; }
    // Whole-file load or object buffer: plain bytes, zero-terminated.
    uint8_t* GetBuff() const { return m_pBuff; }
    const char* GetData() const { return reinterpret_cast<const char*>(m_pBuff); }
    int GetBuffSize() const { return m_nBuffSize; }
    // Size at open (read) or bytes written so far (write).
    int64_t GetLength() const { return m_llLength; }
    int64_t GetPos() const { return m_llPos; }
    bool IsScrambled() const { return m_bScramble != 0; }
    const std::string& GetPath() const { return m_strPath; }

    // Whether bytes of this path are scrambled (own folders, no exclusion).
    static bool ShouldScramble(const char* path);
    // The scramble rule alone: false when path contains an excluded name.
    static bool ScrambleByName(const char* path);
    // XOR with the key, in place.
    static void Scramble(uint8_t* data, size_t len);
    // Debug switch of the application context: all files plain.
    static void SetPlainFiles(bool plain);
    // Adds a folder whose files are the program's own (besides the
    // application folder and the resources beside the executable).
    static void AddOwnFolder(const char* folder);

    // Atomic whole-file write through the scramble rule of path:
    // path.tmp, flush, rename. Answers len, or -1 with the old file intact.
    static int64_t SaveWhole(const char* path, const void* data, int64_t len);

protected:
    std::string m_strPath;
    FILE* m_pFile = nullptr;
    uint8_t* m_pBuff = nullptr;
    int m_nBuffSize = 0;
    int m_nBuffPos = 0;
    int64_t m_llPos = 0;
    int64_t m_llLength = 0;
    uint8_t m_bScramble = 0;
    bool m_bWhole = false;  // buffer holds the whole file

    int OpenAs(const char* path, bool read, bool scramble);
    void FreeBuff();
};
