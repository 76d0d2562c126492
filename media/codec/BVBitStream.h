// Bit-level reader of codec syntax (most significant bit first, emulation
// prevention bytes skipped, Exp-Golomb codes) and big-endian integer reader of
// the container parsers. The same record also writes bits. A plain record
// with free functions so parsers can keep it on the stack.
#pragma once

#include <cstdint>

struct BVBitStream
{
    uint8_t m_nMode = 1;        // 1 reader, 0 writer
    uint8_t m_bBorrowed = 0;    // m_pData belongs to the caller
    uint8_t* m_pData = nullptr;
    int32_t m_nSize = 0;        // bytes
    int32_t m_nBytePos = 0;     // index of the current byte
    int32_t m_nBitPos = 0;      // 0..8 bits of the current byte used; 8 = move before the next read
    uint8_t* m_pOutput = nullptr;   // made by BitStreamFinish
    int32_t m_nOutputLen = 0;
};

// Reader
void BitStreamInit(BVBitStream* bs, const uint8_t* data, int32_t size, bool borrow);
int BitStreamAttach(BVBitStream* bs, const uint8_t* data, int32_t size, bool borrow);
void BitStreamFree(BVBitStream* bs);
uint32_t BitStreamReadBits(BVBitStream* bs, int n);
uint64_t BitStreamReadBits64(BVBitStream* bs, int n);
uint32_t BitStreamReadBit(BVBitStream* bs);
uint32_t BitStreamReadUe(BVBitStream* bs);
int32_t BitStreamReadSe(BVBitStream* bs);
void BitStreamAlign(BVBitStream* bs);
void BitStreamSkip(BVBitStream* bs, int32_t bytes, int32_t bits);
int BitStreamReadBytes(BVBitStream* bs, uint8_t* out, int32_t n);
int32_t BitStreamBytesLeft(const BVBitStream* bs);
int32_t BitStreamBytePos(const BVBitStream* bs);
int64_t BitStreamBitCount(const BVBitStream* bs);
int32_t BitStreamSize(const BVBitStream* bs);
const uint8_t* BitStreamCurPtr(const BVBitStream* bs);
// Container integers: the first n bits at data, big-endian, no emulation handling.
uint32_t BitStreamReadBE(BVBitStream* bs, const uint8_t* data, int n);
uint64_t BitStreamReadBE64(BVBitStream* bs, const uint8_t* data, int n);

// Writer (attach a null data pointer with a size to get a zeroed buffer)
int BitStreamPutBits(BVBitStream* bs, uint32_t value, int n);
int BitStreamPutBits64(BVBitStream* bs, uint64_t value, int n);
int BitStreamPutBit(BVBitStream* bs, uint32_t bit);
int BitStreamPutUe(BVBitStream* bs, uint32_t value);
int BitStreamPutSe(BVBitStream* bs, int32_t value);
void BitStreamPutAlign(BVBitStream* bs);
int BitStreamPutBytes(BVBitStream* bs, const uint8_t* data, int32_t n);
// Copies the written bytes (last one padded) to a new output owned by the
// record, inserting 0x03 after 00 00 before a byte below 4 when escape is set.
int32_t BitStreamFinish(BVBitStream* bs, uint8_t** out, bool escape);
