/*
 * Reads and writes bit fields over one byte buffer, with a cursor made of a byte index and a count
 * of bits used in that byte. Reading steps lazily: a count of 8 means the byte is spent, and the
 * move to the next one waits for the next read. Writing moves on at once, so its count stays
 * within 0 to 7. Whether data was attached decides the direction, and BitStreamFinish turns
 * written bytes into an output block that lives until the next finish or the free.
 */
#include "media/codec/BVBitStream.h"

#include <cstdlib>
#include <cstring>

namespace {

// A borrowed buffer is just forgotten. Clearing the pointer means a second call has nothing to
// free.
void FreeOwned(BVBitStream* bs)
{
    if (bs->m_pData && !bs->m_bBorrowed)
        free(bs->m_pData);
    bs->m_pData = nullptr;
    bs->m_nSize = 0;
    bs->m_bBorrowed = 0;
}

// Lazy move to the next byte; drops an emulation prevention byte 00 00 [03] 0x.
void NextByte(BVBitStream* bs)
{
    int32_t left = bs->m_nBytePos;
    int32_t pos = left + 1;
    // The byte after 0x03 must exist and be at most 3, so a 0x03 that ends the buffer stays data.
    if (left >= 2 && pos + 1 < bs->m_nSize && bs->m_pData[pos] == 0x03 && bs->m_pData[pos - 1] == 0 &&
        bs->m_pData[pos - 2] == 0 && bs->m_pData[pos + 1] <= 0x03)
        pos++;
    bs->m_nBytePos = pos;
    bs->m_nBitPos = 0;
}

// Counts raw bytes, emulation prevention bytes included: size 3, byte 1 with 3 bits used gives 2 *
// 8 - 3 = 13.
int64_t BitsLeft(const BVBitStream* bs)
{
    return (int64_t)(bs->m_nSize - bs->m_nBytePos) * 8 - bs->m_nBitPos;
}

uint32_t ReadOneBit(BVBitStream* bs)
{
    if (bs->m_nBitPos >= 8)
        NextByte(bs);
    if (bs->m_nBytePos >= bs->m_nSize)
        return 0;
    uint32_t bit = (bs->m_pData[bs->m_nBytePos] >> (7 - bs->m_nBitPos)) & 1;
    bs->m_nBitPos++;
    return bit;
}

uint64_t ReadN(BVBitStream* bs, int n)
{
    uint64_t v = 0;
    // Whole bytes are taken at once when the current byte is spent; setting the count back to 8
    // marks the new byte as spent too.
    while (n >= 8 && bs->m_nBitPos == 8) {
        NextByte(bs);
        if (bs->m_nBytePos >= bs->m_nSize)
            return v << n;
        v = (v << 8) | bs->m_pData[bs->m_nBytePos];
        bs->m_nBitPos = 8;
        n -= 8;
    }
    while (n-- > 0)
        v = (v << 1) | ReadOneBit(bs);
    return v;
}

// Also refuses readers and a null buffer, so the put functions fail before they change anything.
bool CanWrite(const BVBitStream* bs, int64_t bits)
{
    return bs->m_nMode == 0 && bs->m_pData &&
           (int64_t)bs->m_nBytePos * 8 + bs->m_nBitPos + bits <= (int64_t)bs->m_nSize * 8;
}

// Sets ones and leaves zeros alone, which relies on the buffer starting zeroed.
void WriteOneBit(BVBitStream* bs, uint32_t bit)
{
    if (bit)
        bs->m_pData[bs->m_nBytePos] |= (uint8_t)(0x80 >> bs->m_nBitPos);
    if (++bs->m_nBitPos == 8) {
        bs->m_nBitPos = 0;
        bs->m_nBytePos++;
    }
}

}  // namespace

// Overwrites the record without freeing it, so it is meant for a new or already freed one.
void BitStreamInit(BVBitStream* bs, const uint8_t* data, int32_t size, bool borrow)
{
    *bs = BVBitStream();
    if (data)
        BitStreamAttach(bs, data, size, borrow);
}

// The old buffer is freed before the copy, so data must not point into it.
int BitStreamAttach(BVBitStream* bs, const uint8_t* data, int32_t size, bool borrow)
{
    FreeOwned(bs);
    if (size < 0)
        size = 0;
    if (borrow) {
        bs->m_pData = const_cast<uint8_t*>(data);
        bs->m_bBorrowed = 1;
    } else {
        // At least one byte is requested, because a zero-size calloc may return null and look like
        // a failure.
        bs->m_pData = (uint8_t*)calloc(size > 0 ? size : 1, 1);
        if (!bs->m_pData)
            return -1;
        if (data && size > 0)
            memcpy(bs->m_pData, data, size);
    }
    bs->m_nSize = size;
    bs->m_nMode = data ? 1 : 0;
    bs->m_nBytePos = 0;
    bs->m_nBitPos = 0;
    return 0;
}

void BitStreamFree(BVBitStream* bs)
{
    FreeOwned(bs);
    free(bs->m_pOutput);
    bs->m_pOutput = nullptr;
    bs->m_nOutputLen = 0;
}

// A bad count or too few bits gives 0 and leaves the cursor alone, so callers can't tell this from
// a coded 0.
uint32_t BitStreamReadBits(BVBitStream* bs, int n)
{
    if (n <= 0 || n > 32 || BitsLeft(bs) < n)
        return 0;
    return (uint32_t)ReadN(bs, n);
}

uint64_t BitStreamReadBits64(BVBitStream* bs, int n)
{
    if (n <= 0 || n > 64 || BitsLeft(bs) < n)
        return 0;
    return ReadN(bs, n);
}

uint32_t BitStreamReadBit(BVBitStream* bs)
{
    return BitStreamReadBits(bs, 1);
}

// Counts leading zeros, with the loop itself consuming the 1 that ends them, then adds the suffix:
// 00101 has 2 zeros and suffix 01, giving 3 + 1 = 4.
uint32_t BitStreamReadUe(BVBitStream* bs)
{
    int zeros = 0;
    while (BitsLeft(bs) > 0 && ReadOneBit(bs) == 0) {
        if (++zeros > 31)
            return 0;
    }
    if (zeros == 0)
        return 0;
    return (uint32_t)(((1ull << zeros) - 1) + BitStreamReadBits(bs, zeros));
}

// Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2.
int32_t BitStreamReadSe(BVBitStream* bs)
{
    uint32_t v = BitStreamReadUe(bs);
    if (v & 1)
        return (int32_t)(((int64_t)v + 1) / 2);
    return (int32_t)(-(int64_t)(v / 2));
}

void BitStreamAlign(BVBitStream* bs)
{
    if (bs->m_nBitPos > 0 && bs->m_nBitPos < 8)
        bs->m_nBitPos = 8;
}

// Negative amounts move back; the target is clamped to the buffer.
void BitStreamSkip(BVBitStream* bs, int32_t bytes, int32_t bits)
{
    int64_t at = (int64_t)bs->m_nBytePos * 8 + bs->m_nBitPos + (int64_t)bytes * 8 + bits;
    int64_t end = (int64_t)bs->m_nSize * 8;
    if (at > end)
        at = end;
    if (at < 0)
        at = 0;
    bs->m_nBytePos = (int32_t)(at / 8);
    bs->m_nBitPos = (int32_t)(at % 8);
}

// A partly read byte counts as consumed.
int32_t BitStreamBytePos(const BVBitStream* bs)
{
    return bs->m_nBitPos == 0 ? bs->m_nBytePos : bs->m_nBytePos + 1;
}

int32_t BitStreamBytesLeft(const BVBitStream* bs)
{
    int32_t left = bs->m_nSize - BitStreamBytePos(bs);
    return left > 0 ? left : 0;
}

int64_t BitStreamBitCount(const BVBitStream* bs)
{
    return (int64_t)bs->m_nBytePos * 8 + bs->m_nBitPos;
}

int32_t BitStreamSize(const BVBitStream* bs)
{
    return bs->m_nSize;
}

const uint8_t* BitStreamCurPtr(const BVBitStream* bs)
{
    if (bs->m_nBitPos != 0 && bs->m_nBitPos != 8)
        return nullptr;
    if (!bs->m_pData || BitStreamBytePos(bs) >= bs->m_nSize)
        return nullptr;
    return bs->m_pData + BitStreamBytePos(bs);
}

// Copies raw bytes from a byte boundary, so emulation prevention bytes are copied too.
int BitStreamReadBytes(BVBitStream* bs, uint8_t* out, int32_t n)
{
    if (n < 0 || !out || (bs->m_nBitPos != 0 && bs->m_nBitPos != 8) || BitStreamBytesLeft(bs) < n)
        return -1;
    int32_t pos = BitStreamBytePos(bs);
    if (n > 0)
        memcpy(out, bs->m_pData + pos, n);
    bs->m_nBytePos = pos + n;
    bs->m_nBitPos = 0;
    return 0;
}

uint64_t BitStreamReadBE64(BVBitStream* bs, const uint8_t* data, int n)
{
    if (!data || n <= 0 || n > 64)
        return 0;
    // Exactly the bytes that hold n bits: one more could lie past the caller's buffer.
    int bytes = (n + 7) / 8;
    BitStreamAttach(bs, data, bytes, true);
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++)
        v = (v << 8) | data[i];
    // Drops the bits beyond n: 12 bits of 12 34 give 0x1234 >> 4 = 0x123.
    v >>= bytes * 8 - n;
    bs->m_nBytePos = n / 8;
    bs->m_nBitPos = n % 8;
    return v;
}

uint32_t BitStreamReadBE(BVBitStream* bs, const uint8_t* data, int n)
{
    if (n > 32)
        return 0;
    return (uint32_t)BitStreamReadBE64(bs, data, n);
}

int BitStreamPutBits64(BVBitStream* bs, uint64_t value, int n)
{
    if (n <= 0 || n > 64 || !CanWrite(bs, n))
        return -1;
    // On a byte boundary the high bytes go first: 12 bits of 0xABC store 0xAB here and leave 0xC
    // to the bit loop.
    while (n >= 8 && bs->m_nBitPos == 0) {
        n -= 8;
        bs->m_pData[bs->m_nBytePos++] = (uint8_t)(value >> n);
    }
    while (n-- > 0)
        WriteOneBit(bs, (uint32_t)(value >> n) & 1);
    return 0;
}

int BitStreamPutBits(BVBitStream* bs, uint32_t value, int n)
{
    if (n > 32)
        return -1;
    return BitStreamPutBits64(bs, value, n);
}

int BitStreamPutBit(BVBitStream* bs, uint32_t bit)
{
    return BitStreamPutBits64(bs, bit & 1, 1);
}

// Writes k zeros and then value + 1 in k + 1 bits: 4 becomes 5, k is 2, and the code is 00101.
// Room for the whole code is checked first, so no partial code is left behind.
int BitStreamPutUe(BVBitStream* bs, uint32_t value)
{
    uint64_t v = (uint64_t)value + 1;
    int k = 0;
    while ((v >> (k + 1)) != 0)
        k++;
    if (!CanWrite(bs, 2 * k + 1))
        return -1;
    if (k > 0)
        BitStreamPutBits64(bs, 0, k);
    return BitStreamPutBits64(bs, v, k + 1);
}

int BitStreamPutSe(BVBitStream* bs, int32_t value)
{
    int64_t x = value;
    return BitStreamPutUe(bs, (uint32_t)(x <= 0 ? -2 * x : 2 * x - 1));
}

void BitStreamPutAlign(BVBitStream* bs)
{
    if (bs->m_nBitPos > 0) {
        bs->m_nBitPos = 0;
        bs->m_nBytePos++;
    }
}

int BitStreamPutBytes(BVBitStream* bs, const uint8_t* data, int32_t n)
{
    if (n < 0 || (!data && n > 0) || bs->m_nBitPos != 0 || !CanWrite(bs, (int64_t)n * 8))
        return -1;
    if (n > 0)
        memcpy(bs->m_pData + bs->m_nBytePos, data, n);
    bs->m_nBytePos += n;
    return 0;
}

int32_t BitStreamFinish(BVBitStream* bs, uint8_t** out, bool escape)
{
    if (!out)
        return -1;
    int32_t len = bs->m_nBytePos + (bs->m_nBitPos > 0 ? 1 : 0);
    if (len > bs->m_nSize)
        len = bs->m_nSize;
    // This ends the life of the pointer handed out by the previous call.
    free(bs->m_pOutput);
    bs->m_nOutputLen = 0;
    // Escaping adds at most one byte per two written ones.
    bs->m_pOutput = (uint8_t*)malloc((size_t)len + len / 2 + 1);
    *out = bs->m_pOutput;
    if (!bs->m_pOutput)
        return 0;
    int32_t o = 0;
    int zeros = 0;
    for (int32_t i = 0; i < len; i++) {
        uint8_t b = bs->m_pData[i];
        // The inserted byte restarts the zero count: 00 00 00 01 becomes 00 00 03 00 01.
        if (escape && zeros >= 2 && b < 4) {
            bs->m_pOutput[o++] = 0x03;
            zeros = 0;
        }
        bs->m_pOutput[o++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    bs->m_nOutputLen = o;
    return o;
}
