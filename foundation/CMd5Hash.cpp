/*
 * Hashes a caller's bytes plus a fixed suffix with MD5 and returns the digest as nibble-swapped
 * hex text. GetHexText resets the state, feeds the whole 64-byte blocks straight from the caller's
 * memory, then builds the suffix, padding and bit length in a work buffer and feeds that too.
 * State, work buffer and result text belong to the object, so a call overwrites the text returned
 * by the previous one, and one object must not be used by two threads at once.
 */
#include "foundation/CMd5Hash.h"

#include <cstring>

namespace {

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
const int kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};
// Work buffer: up to 63 data bytes + 32 suffix bytes + padding fit in 192.
constexpr int kWorkSize = 192;

// s must stay within 1 to 31, since a shift by 32 is undefined; kShift holds 4 to 23.
inline uint32_t Rotl(uint32_t x, int s)
{
    return (x << s) | (x >> (32 - s));
}

}  // namespace

CMd5Hash::CMd5Hash()
{
    memcpy(m_szSuffix, kSuffix, kSuffixLen + 1);
    m_pWork = new uint8_t[kWorkSize];
    m_szText[0] = 0;
    Reset();
}

CMd5Hash::~CMd5Hash()
{
    delete[] m_pWork;
}

void CMd5Hash::Reset()
{
    m_nState[0] = 0x67452301;
    m_nState[1] = 0xefcdab89;
    m_nState[2] = 0x98badcfe;
    m_nState[3] = 0x10325476;
}

void CMd5Hash::Block(const uint8_t* block)
{
    uint32_t m[16];
    // Words are assembled low byte first, so the result does not depend on the host's byte order
    // or on the block's alignment.
    for (int i = 0; i < 16; ++i)
        m[i] = (uint32_t)block[i * 4] | ((uint32_t)block[i * 4 + 1] << 8) |
               ((uint32_t)block[i * 4 + 2] << 16) | ((uint32_t)block[i * 4 + 3] << 24);
    uint32_t a = m_nState[0], b = m_nState[1], c = m_nState[2], d = m_nState[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // The mask takes the index modulo 16: i = 17 gives 86 & 15 = 6.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = t;
    }
    m_nState[0] += a;
    m_nState[1] += b;
    m_nState[2] += c;
    m_nState[3] += d;
}

const char* CMd5Hash::GetHexText(const void* data, int64_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    const uint8_t* src = static_cast<const uint8_t*>(data);
    // Null or negative input becomes length 0, so src is never read and only the suffix is hashed.
    if (src == nullptr || length < 0)
        length = 0;
    Reset();
    // Clears the low six bits: length 150 gives 128 here and a rest of 22.
    int64_t whole = length & ~(int64_t)63;
    for (int64_t off = 0; off < whole; off += 64)
        Block(src + off);
    // Tail: rest of the data, the suffix, 0x80, zeros, the bit length.
    int rest = (int)(length - whole);
    if (rest > 0)
        memcpy(m_pWork, src + whole, (size_t)rest);
    memcpy(m_pWork + rest, m_szSuffix, kSuffixLen);
    int used = rest + kSuffixLen;
    m_pWork[used++] = 0x80;
    // The length needs 8 bytes after the 0x80. A rest of 23 makes used 56 and fits one block; 24
    // makes it 57 and takes two.
    int total = used + 8 <= 64 ? 64 : used + 8 <= 128 ? 128 : 192;
    memset(m_pWork + used, 0, (size_t)(total - used));
    // Counts the suffix as well, so empty input gives 256 bits; stored low byte first.
    uint64_t bits = ((uint64_t)length + kSuffixLen) * 8;
    for (int i = 0; i < 8; ++i)
        m_pWork[total - 8 + i] = (uint8_t)(bits >> (8 * i));
    for (int off = 0; off < total; off += 64)
        Block(m_pWork + off);
    char* out = m_szText;
    for (int w = 0; w < 4; ++w) {
        for (int k = 0; k < 4; ++k) {
            // Byte 0xd4 is written as "4d".
            uint8_t byte = (uint8_t)(m_nState[w] >> (8 * k));
            *out++ = kDigits[byte & 15];
            *out++ = kDigits[byte >> 4];
        }
    }
    *out = 0;
    return m_szText;
}

const char* CMd5Hash::GetHexText(const char* text)
{
    return GetHexText(text, text != nullptr ? (int64_t)strlen(text) : 0);
}
