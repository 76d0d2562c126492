// FLV demultiplexer over byte blocks: header, audio/video/script tags, AMF0
// metadata with the keyframe index, AVC/HEVC and AAC configuration records.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/BVMutex.h"
#include "media/codec/BVBitStream.h"
#include "media/codec/CAVDataHead.h"

// One per stream, created when the FLV header announces the stream.
struct BVFlvHead
{
    int32_t m_nCodec = -1;     // video codec id, or audio sound format << 4; -1 before the first tag
    int32_t m_nValue1 = 0;     // width, or sample rate
    int32_t m_nValue2 = 0;     // height, or channels
    int32_t m_nValue3 = 0;     // 0, or bits per sample
    int32_t m_nConfigLen = 0;
    uint8_t* m_pConfig = nullptr;
};

// The one reused record every tag is handed out in.
struct BVFlvTag
{
    int32_t m_nLength = 0;
    int64_t m_llPts = 0;       // ms
    int32_t m_nFlags = 0;      // 1 key, 2 configuration
    int16_t m_nStreamType = 0; // 1 video, 2 audio
    uint8_t* m_pData = nullptr;
    int32_t m_nCapacity = 0;
};

struct BVFlvIndex
{
    int64_t m_llTime = 0;      // ms
    int64_t m_llPos = 0;       // file position of the tag
};

// Non-zero refuses the packet; it stays buffered for the next feed.
typedef int32_t (*BVFlvCallback)(void* pUser, BVFlvTag* pTag);

class CBFlvFile
{
public:
    static constexpr int32_t kBuffStart = 0x200000;
    static constexpr int32_t kErrCodec = -1;
    static constexpr int32_t kErrData = -2;
    static constexpr int32_t kErrMore = -3;
    static constexpr int32_t kErrRefused = -5;
    // Audio sound formats, as the stream record keeps them (tag byte 0 & 0xF0).
    static constexpr int32_t kSoundMp3 = 0x20;
    static constexpr int32_t kSoundAac = 0xA0;
    static constexpr int32_t kSoundSpeex = 0xB0;
    static constexpr int32_t kSoundMp3At8k = 0xE0;

    CBFlvFile();
    virtual ~CBFlvFile();
    CBFlvFile(const CBFlvFile&) = delete;
    CBFlvFile& operator=(const CBFlvFile&) = delete;

    virtual int32_t SetCallback(void* pUser, BVFlvCallback fnCallback);
    virtual int32_t OpenHeader(const uint8_t* pData, int32_t nLength);
    virtual int32_t FeedData(int64_t llPos, const uint8_t* pData, int32_t nLength);
    virtual int32_t ScanFile(const char* pPath, const std::atomic<bool>* pStop);
    virtual int64_t Seek(int64_t llMs);
    virtual int32_t SetReadPos(int64_t llPos);
    virtual int64_t GetBytePos(int64_t llMs);
    virtual int64_t GetSeekTime() { return m_llSeekTime; }
    virtual int64_t GetSeekKeyTime() { return m_llSeekKeyTime; }
    virtual int32_t LoadIndex() { return 0; }
    virtual int32_t SaveIndex() { return 0; }
    virtual int32_t ParseHeader(const uint8_t* pData, int32_t nLength, int32_t* pMissing);
    virtual int32_t ParseTags(const uint8_t* pData, int32_t nLength);
    virtual int32_t OnVideoTag(const uint8_t* pBody, int32_t nLength, int64_t llTime);
    virtual int32_t OnAudioTag(const uint8_t* pBody, int32_t nLength, int64_t llTime);
    virtual int32_t OnScriptTag(const uint8_t* pBody, int32_t nLength, int64_t llTime);
    virtual int32_t AppendData(const uint8_t* pData, int32_t nLength);
    virtual int32_t Close();
    virtual int32_t ReadAmfString(const uint8_t* pData, int32_t nLength, std::string* pText);
    virtual int32_t ParseAmfValue(const uint8_t* pData, int32_t nLength, const char* pName);
    virtual int32_t ParseKeyframes(const uint8_t* pData, int32_t nLength);
    virtual int32_t AppendJson(const char* pName, int32_t nType, const void* pValue);
    virtual double ReadDouble(const uint8_t* pData);

    // The scan swaps its index in under this lock (the owner's source mutex).
    void SetIndexLock(BVRecursiveMutex* pLock) { m_pIndexLock = pLock; }

    BVFlvHead* GetVideoHead() { return m_pVideoHead; }
    BVFlvHead* GetAudioHead() { return m_pAudioHead; }
    int64_t GetDuration() const { return m_llDuration; }
    int32_t GetHeaderSize() const { return m_nHeaderSize; }
    int64_t GetBuffPos() const { return m_llBuffPos; }
    size_t GetIndexCount();
    std::vector<BVFlvIndex> GetIndex();
    const std::string& GetMetadata() const { return m_strMeta; }

private:
    int32_t ParseMembers(const uint8_t* pData, int32_t nLength, int32_t nDepth);
    int32_t ParseValue(const uint8_t* pData, int32_t nLength, const char* pName, int32_t nDepth);
    int32_t Deliver(int16_t nType, int64_t llPts, int32_t nFlags, const uint8_t* pData, int32_t nLength);
    int32_t DeliverConfig(int16_t nType);
    void Consume(int32_t nBytes);
    static void SetConfig(BVFlvHead* pHead, const uint8_t* pData, int32_t nLength);
    static void FreeHead(BVFlvHead*& pHead);

    void* m_pUser = nullptr;
    BVFlvCallback m_fnCallback = nullptr;
    int64_t m_llBuffPos = 0;
    int64_t m_llSeekTime = 0;
    int64_t m_llSeekKeyTime = 0;
    int32_t m_nHeaderSize = 0;
    bool m_bHeaderDone = false;
    int32_t m_nTagError = 0;   // kErrData when the last tag loop met bad data
    int64_t m_llPtsBase = -1;
    std::vector<uint8_t> m_vecBuff;
    std::string m_strMeta;
    BVBitStream m_stBits;
    CAVDataHead m_stAudioData;
    CAVDataHead m_stVideoData;
    BVFlvHead* m_pVideoHead = nullptr;
    BVFlvHead* m_pAudioHead = nullptr;
    int64_t m_llDuration = 0;
    int64_t m_llFirstStamp = -1;
    BVFlvTag m_stTag;
    std::vector<BVFlvIndex> m_vecIndex;
    BVRecursiveMutex* m_pIndexLock = nullptr;
};
