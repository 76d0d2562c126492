// Cache file names: the MD5 (RFC 1321) of a text followed by a fixed
// 32-character suffix, written as 32 lower-case hex digits with the two
// digits of every byte exchanged (low nibble first). One object per name.
#pragma once

#include <cstddef>
#include <cstdint>

class CMd5Hash
{
public:
    CMd5Hash();
    ~CMd5Hash();
    CMd5Hash(const CMd5Hash&) = delete;
    CMd5Hash& operator=(const CMd5Hash&) = delete;

    // The name of data; owned by the object until the next call. Null data
    // with a length is read as empty.
    const char* GetHexText(const void* data, int64_t length);
    const char* GetHexText(const char* text);

    // Every cache name of the program is made with this suffix.
    static constexpr const char* kSuffix = "olvarvideo:cache-name:salt:v1:00";
    static constexpr int kSuffixLen = 32;

private:
    uint32_t m_nState[4];
    char m_szSuffix[kSuffixLen + 1];
    uint8_t* m_pWork = nullptr;  // the message tail: last data bytes, suffix, padding
    char m_szText[33];

    void Reset();
    void Block(const uint8_t* block);
};
