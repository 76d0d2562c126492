// Big-endian box reader shared by the MP4 file demuxer and its tracks, and
// the records they exchange: box headers, samples, ranged requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define BV_MP4_FAILED   (-1)
#define BV_MP4_BADDATA  (-2)
#define BV_MP4_MOREDATA (-3)
#define BV_MP4_REFUSED  (-5)
#define BV_MP4_NOTFOUND (-6)
#define BV_MP4_RESEEK   (-7)
// The header claims more samples than the file can hold.
#define BV_MP4_DAMAGED  (-8)

constexpr uint32_t Mp4Code(const char (&t)[5])
{
    return ((uint32_t)(uint8_t)t[0] << 24) | ((uint32_t)(uint8_t)t[1] << 16) | ((uint32_t)(uint8_t)t[2] << 8) |
           (uint32_t)(uint8_t)t[3];
}

// One parsed box header; children are owned and freed with FreeBox.
struct BVMp4Box
{
    uint64_t m_llSize = 0;
    char m_szType[5] = {0};
    std::vector<BVMp4Box*> m_vecChildren;
    uint32_t m_nType = 0;
    const uint8_t* m_pData = nullptr;   // first header byte in the caller's buffer; null once parsed
    int64_t m_llPos = 0;                // file offset of the box
    int64_t m_llSpare = 0;
};

struct BVMp4Sample
{
    int64_t m_llOffset = 0;
    int32_t m_nSize = 0;
    int64_t m_llTime = 0;       // presentation time, ms
    int64_t m_llDuration = 0;   // ms
    int32_t m_nKey = 0;
    int16_t m_nType = 0;        // 1 video, 2 audio, 3 subtitle
    uint16_t m_nTrackId = 0;
    uint8_t* m_pData = nullptr; // into the delivery buffer, set just before hand-out
};

struct BVMp4Range
{
    std::string m_strBody;
    int64_t m_llStart = 0;
    int64_t m_llEnd = 0;    // inclusive
    int32_t m_nTries = 0;
};

// Bounds-checked reader over one box payload: reads past the end give 0 and
// clear m_bOk, so a short or lying box can never be read beyond.
struct BVMp4Reader
{
    const uint8_t* m_pData;
    int64_t m_llSize;
    int64_t m_llPos = 0;
    bool m_bOk = true;

    BVMp4Reader(const uint8_t* p, int64_t n) : m_pData(p), m_llSize(n > 0 ? n : 0) {}
    int64_t Left() const { return m_llSize - m_llPos; }
    bool Has(int64_t n) const { return n >= 0 && Left() >= n; }
    void Skip(int64_t n)
    {
        if (!Has(n)) {
            m_bOk = false;
            m_llPos = m_llSize;
        } else {
            m_llPos += n;
        }
    }
    uint64_t Read(int bytes)
    {
        if (!Has(bytes)) {
            m_bOk = false;
            m_llPos = m_llSize;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; i++)
            v = (v << 8) | m_pData[m_llPos++];
        return v;
    }
    uint8_t U8() { return (uint8_t)Read(1); }
    uint16_t U16() { return (uint16_t)Read(2); }
    uint32_t U32() { return (uint32_t)Read(4); }
    uint64_t U64() { return Read(8); }
    const uint8_t* Ptr() const { return m_pData + m_llPos; }
};

class CBMp4Base
{
public:
    CBMp4Base() = default;
    virtual ~CBMp4Base() = default;

    virtual int ParseBox(BVMp4Box* pBox);
    virtual int ReadBoxHeader(BVMp4Box* pBox, const uint8_t* pData, int64_t llLength, int64_t llFilePos);
    virtual int FreeBox(BVMp4Box* pBox);
    virtual int ConvertNal(BVMp4Sample* pSample);

    static uint16_t ReadU16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
    static uint32_t ReadU32(const uint8_t* p)
    {
        return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
    }
    static uint64_t ReadU64(const uint8_t* p) { return ((uint64_t)ReadU32(p) << 32) | ReadU32(p + 4); }
    // Bytes of the header: 16 when the 64-bit size follows the type.
    static int HeaderSize(const BVMp4Box* pBox);
    // Payload of a parsed box (after its header), as a bounded reader.
    static BVMp4Reader Payload(const BVMp4Box* pBox);
    static bool IsContainer(uint32_t nType);
    // v * num / den without overflow; 0 for a zero denominator.
    static int64_t Scale(int64_t v, int64_t num, int64_t den)
    {
        return den <= 0 ? 0 : (int64_t)((__int128)v * num / den);
    }
    // Index files store numbers little-endian.
    static void PutLE(std::string& out, uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; i++)
            out.push_back((char)(v >> (8 * i)));
    }
    static uint64_t GetLE(BVMp4Reader& in, int bytes)
    {
        if (!in.Has(bytes)) {
            in.Skip(bytes);
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; i++)
            v |= (uint64_t)in.m_pData[in.m_llPos + i] << (8 * i);
        in.m_llPos += bytes;
        return v;
    }

protected:
    int32_t m_nHeaderSize = 8;
};
