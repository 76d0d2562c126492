/*
 * Turns FLV bytes arriving in blocks of any size into packets for one callback. Bytes collect in a
 * buffer, whole tags are cut from its front and routed by type, and an incomplete or refused tag
 * stays there for the next call. The file header has to come first, because it creates the stream
 * records without which audio and video tags are skipped. A separate index of key frames, filled
 * from the metadata or by scanning a local file, turns a seek time into the file position to feed
 * from next.
 */
#include "media/containers/CBFlvFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/CBaseFile.h"

namespace {
// Parse positions point at the PreviousTagSize field, not at the tag itself. From there the type
// is at offset 4, the body size at 5, the timestamp at 8 and the body at 15.
const int32_t kTagHead = 15;         // PreviousTagSize (4) + tag header (11)
// A header that declares more than this is refused instead of being waited for.
const int32_t kMaxHeaderSize = 0x10000;
const int32_t kMaxAmfDepth = 32;     // nested objects deeper than this are refused
const int32_t kScanRead = 2048;

// Tells AppendJson what its untyped pointer refers to: a double, an int32_t or a std::string, in
// this order.
enum { kJsonNumber = 0, kJsonBool = 1, kJsonString = 2 };

void EscapeJson(std::string& out, const char* p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        // Without the unsigned type, UTF-8 bytes would be negative where char is signed and would
        // be taken for control characters.
        unsigned char c = (unsigned char)p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += (char)c;
        }
    }
}

// Casting a double outside the int64_t range is undefined in C++, and these values come straight
// from the file. The limits lie just inside the range of about 9.223e18, and NaN gives 0.
int64_t ClampToInt64(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 9.2e18)
        return INT64_MAX;
    if (v <= -9.2e18)
        return INT64_MIN;
    return (int64_t)v;
}
}  // namespace

CBFlvFile::CBFlvFile()
{
    m_vecBuff.reserve(kBuffStart);
    // If this allocation fails the capacity stays 0, and Deliver tries again with the first
    // payload.
    m_stTag.m_pData = (uint8_t*)malloc(kBuffStart);
    m_stTag.m_nCapacity = m_stTag.m_pData ? kBuffStart : 0;
}

CBFlvFile::~CBFlvFile()
{
    Close();
}

int32_t CBFlvFile::SetCallback(void* pUser, BVFlvCallback fnCallback)
{
    m_pUser = pUser;
    m_fnCallback = fnCallback;
    return 0;
}

// The destructor runs this too, so it may run twice. The stream records and the tag record are
// reset after being freed, which keeps a second run from freeing them again.
int32_t CBFlvFile::Close()
{
    FreeHead(m_pVideoHead);
    FreeHead(m_pAudioHead);
    free(m_stTag.m_pData);
    m_stTag = BVFlvTag();
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(m_vecBuff);
    std::string().swap(m_strMeta);
    BitStreamFree(&m_stBits);
    return 0;
}

void CBFlvFile::FreeHead(BVFlvHead*& pHead)
{
    if (!pHead)
        return;
    free(pHead->m_pConfig);
    delete pHead;
    pHead = nullptr;
}

// Replaces the record's configuration with its own copy. Empty input or a failed allocation leaves
// a null pointer with length 0, which OnVideoTag reads as "no configuration yet".
void CBFlvFile::SetConfig(BVFlvHead* pHead, const uint8_t* pData, int32_t nLength)
{
    free(pHead->m_pConfig);
    pHead->m_pConfig = nullptr;
    pHead->m_nConfigLen = 0;
    if (nLength <= 0)
        return;
    pHead->m_pConfig = (uint8_t*)malloc((size_t)nLength);
    if (!pHead->m_pConfig)
        return;
    memcpy(pHead->m_pConfig, pData, (size_t)nLength);
    pHead->m_nConfigLen = nLength;
}

// May move the buffer, so pointers into it have to be taken again afterwards, as OpenHeader and
// FeedData do.
int32_t CBFlvFile::AppendData(const uint8_t* pData, int32_t nLength)
{
    if (!pData || nLength <= 0)
        return 0;
    size_t need = m_vecBuff.size() + (size_t)nLength;
    // Leaves room for one more block of the same size: 2,000,000 bytes held plus 200,000 new ones
    // exceed the initial capacity and reserve 2,400,000.
    if (need > m_vecBuff.capacity())
        m_vecBuff.reserve(m_vecBuff.size() + 2 * (size_t)nLength);
    m_vecBuff.insert(m_vecBuff.end(), pData, pData + nLength);
    return nLength;
}

// Drops handled bytes from the front. m_llBuffPos moves by the same amount, because it is the file
// position of the first buffered byte.
void CBFlvFile::Consume(int32_t nBytes)
{
    if (nBytes <= 0)
        return;
    if ((size_t)nBytes > m_vecBuff.size())
        nBytes = (int32_t)m_vecBuff.size();
    m_vecBuff.erase(m_vecBuff.begin(), m_vecBuff.begin() + nBytes);
    m_llBuffPos += nBytes;
}

// Checks the file header but does not remove it; the caller consumes m_nHeaderSize bytes after a
// 0. With kErrMore, pMissing receives the shortfall as a negative number: 5 bytes give -4.
int32_t CBFlvFile::ParseHeader(const uint8_t* pData, int32_t nLength, int32_t* pMissing)
{
    if (!pData || nLength < 0)
        return kErrData;
    // Compares as much of the signature as has arrived, so "FL" is still a possible start while
    // "FX" fails at once.
    if (memcmp(pData, "FLV", nLength < 3 ? (size_t)nLength : 3) != 0)
        return kErrData;
    if (nLength < 9) {   // also fewer than the 3 signature bytes
        if (pMissing)
            *pMissing = nLength - 9;
        return kErrMore;
    }
    // A size with the top bit set turns negative here and is caught by the lower limit.
    int32_t size = (int32_t)BitStreamReadBE(&m_stBits, pData + 5, 32);
    if (size < 9 || size > kMaxHeaderSize)
        return kErrData;
    if (nLength < size) {
        if (pMissing)
            *pMissing = nLength - size;
        return kErrMore;
    }
    m_nHeaderSize = size;
    // Bit 0 announces video and bit 2 audio. A record that already exists is kept.
    uint8_t flags = pData[4];
    if ((flags & 1) && !m_pVideoHead)
        m_pVideoHead = new BVFlvHead();
    if ((flags & 4) && !m_pAudioHead)
        m_pAudioHead = new BVFlvHead();
    m_bHeaderDone = true;
    return 0;
}

// Can be called again with the following bytes while it answers kErrMore, since earlier input
// stays buffered. Packets in the opening data already reach the callback during this call.
int32_t CBFlvFile::OpenHeader(const uint8_t* pData, int32_t nLength)
{
    if (!pData || nLength < 0)
        return kErrData;
    AppendData(pData, nLength);
    m_llSeekTime = 0;
    m_llPtsBase = -1;
    if (!m_bHeaderDone) {
        int32_t missing = 0;
        int32_t rc = ParseHeader(m_vecBuff.data(), (int32_t)m_vecBuff.size(), &missing);
        if (rc != 0)
            return rc;
        Consume(m_nHeaderSize);
    }
    Consume(ParseTags(m_vecBuff.data(), (int32_t)m_vecBuff.size()));
    // An unsupported video codec also ends the tag loop with kErrData, but OnVideoTag has stored
    // its id by then. The codec tests therefore come before the data error, so that the caller
    // gets kErrCodec.
    int32_t rc = m_nTagError;
    if (m_pVideoHead && m_pVideoHead->m_nCodec != -1 && m_pVideoHead->m_nCodec != 7 &&
        m_pVideoHead->m_nCodec != 12)
        return kErrCodec;
    // Sound formats without a decoder here also go to the FFmpeg source.
    if (m_pAudioHead && m_pAudioHead->m_nCodec != -1 && m_pAudioHead->m_nCodec != kSoundAac &&
        m_pAudioHead->m_nCodec != kSoundMp3 && m_pAudioHead->m_nCodec != kSoundMp3At8k)
        return kErrCodec;
    if (rc == kErrData)
        return kErrData;
    // When both streams are announced, knowing the video codec is enough; the audio format may
    // still be unknown.
    if (m_pVideoHead)
        return m_pVideoHead->m_nCodec == -1 ? kErrMore : 0;
    // Audio-only files open once the audio format is known.
    if (m_pAudioHead)
        return m_pAudioHead->m_nCodec == -1 ? kErrMore : 0;
    return kErrData;
}

// With nLength 0 it just retries what is buffered, for example after a refused packet. The answer
// counts bytes taken from the buffer, so it can exceed nLength when an earlier partial tag gets
// completed.
int32_t CBFlvFile::FeedData(int64_t /*llPos*/, const uint8_t* pData, int32_t nLength)
{
    if (nLength > 0)
        AppendData(pData, nLength);
    int32_t used = ParseTags(m_vecBuff.data(), (int32_t)m_vecBuff.size());
    Consume(used);
    return used;
}

// Answers the bytes of the tags handled. A bad tag ends the loop but counts as
// handled (kept, it would stall every later feed); m_nTagError tells.
int32_t CBFlvFile::ParseTags(const uint8_t* pData, int32_t nLength)
{
    int32_t pos = 0;
    m_nTagError = 0;
    // Needs the head and at least one body byte.
    while (pData && nLength - pos > kTagHead) {
        const uint8_t* p = pData + pos;
        int32_t type = p[4] & 0x1F;
        int32_t size = (int32_t)BitStreamReadBE(&m_stBits, p + 5, 24);
        // The fourth timestamp byte holds the top 8 bits: 0x000010 with extension 0x01 is
        // 0x01000010, or 16777232 ms.
        int64_t stamp = (int64_t)BitStreamReadBE(&m_stBits, p + 8, 24) | ((int64_t)p[11] << 24);
        if (size < 1) {
            // An empty tag carries nothing; step over it rather than stall on it.
            pos += kTagHead;
            continue;
        }
        // The tag is not complete yet; it stays whole in the buffer until more data comes.
        if ((int64_t)size + kTagHead > nLength - pos)
            break;
        // The first complete tag with a body sets time zero, whatever its type, script tags
        // included.
        if (m_llFirstStamp < 0)
            m_llFirstStamp = stamp;
        int64_t time = stamp - m_llFirstStamp;
        const uint8_t* body = p + kTagHead;
        // Tags of other types, and tags of a stream the header did not announce, keep this 0 and
        // are stepped over.
        int32_t rc = 0;
        if (type == 8 && m_pAudioHead)
            rc = OnAudioTag(body, size, time);
        else if (type == 9 && m_pVideoHead)
            rc = OnVideoTag(body, size, time);
        else if (type == 18)
            rc = OnScriptTag(body, size, time);
        // The position is not advanced, so the next feed parses this tag again from its start. The
        // handlers must therefore bear being run twice on one tag.
        if (rc == kErrRefused)
            break;
        if (rc == kErrData) {
            m_nTagError = kErrData;
            return pos + size + kTagHead;
        }
        pos += size + kTagHead;
    }
    return pos;
}

// Copies the payload into the one shared record. The next delivery overwrites it, so a callback
// that wants to keep the data must copy it. Without a callback the packet counts as accepted.
int32_t CBFlvFile::Deliver(int16_t nType, int64_t llPts, int32_t nFlags, const uint8_t* pData, int32_t nLength)
{
    // The old contents are not needed, so a new block replaces the old one. The old one is freed
    // only after the allocation succeeded, which keeps the record valid on failure.
    if (nLength > m_stTag.m_nCapacity) {
        uint8_t* p = (uint8_t*)malloc((size_t)nLength + 1024);
        if (!p)
            return kErrData;
        free(m_stTag.m_pData);
        m_stTag.m_pData = p;
        m_stTag.m_nCapacity = nLength + 1024;
    }
    if (nLength > 0)
        memcpy(m_stTag.m_pData, pData, (size_t)nLength);
    m_stTag.m_nLength = nLength;
    m_stTag.m_llPts = llPts;
    m_stTag.m_nFlags = nFlags;
    m_stTag.m_nStreamType = nType;
    if (m_fnCallback && m_fnCallback(m_pUser, &m_stTag) != 0)
        return kErrRefused;
    return 0;
}

// Announces a configuration with an empty payload; the details are in the stream's BVFlvHead,
// which has to be filled before this call. The callback's answer is ignored, so a configuration
// cannot be refused.
int32_t CBFlvFile::DeliverConfig(int16_t nType)
{
    m_stTag.m_nLength = 0;
    m_stTag.m_llPts = 0;
    m_stTag.m_nFlags = 2;
    m_stTag.m_nStreamType = nType;
    if (m_fnCallback)
        m_fnCallback(m_pUser, &m_stTag);
    return 0;
}

int32_t CBFlvFile::OnVideoTag(const uint8_t* pBody, int32_t nLength, int64_t llTime)
{
    if (!pBody || nLength < 1)
        return kErrData;
    int32_t codec = pBody[0] & 0x0F;
    // The first video tag fixes the codec, and a later change counts as bad data. The id is stored
    // even when unsupported, because OpenHeader reads it to choose its error.
    if (m_pVideoHead->m_nCodec == -1) {
        m_pVideoHead->m_nCodec = codec;
        if (codec != 7 && codec != 12)
            return kErrData;
    } else if (m_pVideoHead->m_nCodec != codec) {
        return kErrData;
    }
    // AVC/HEVC bodies carry packet type and composition time before the payload.
    if (nLength < 5)
        return kErrData;
    int32_t packetType = pBody[1];
    int32_t cts = (int32_t)BitStreamReadBE(&m_stBits, pBody + 2, 24);
    // Composition time is a signed 24-bit number: 0xFFFFD8 is 16777176, and less 16777216 it
    // becomes -40.
    if (cts & 0x800000)
        cts -= 0x1000000;
    const uint8_t* payload = pBody + 5;
    int32_t payloadLen = nLength - 5;
    if (packetType == 0) {
        // The first stored configuration stays; repeated sequence headers are dropped without
        // another announcement.
        if (m_pVideoHead->m_pConfig)
            return 0;
        SetConfig(m_pVideoHead, payload, payloadLen);
        if (codec == 12)
            m_stVideoData.ParseHevcConfig(payload, payloadLen);
        else
            m_stVideoData.ParseAvcConfig(payload, payloadLen);
        // Sizes are replaced only when both were found, so values from the metadata survive a
        // record that yields none.
        if (m_stVideoData.m_nWidth > 0 && m_stVideoData.m_nHeight > 0) {
            m_pVideoHead->m_nValue1 = m_stVideoData.m_nWidth;
            m_pVideoHead->m_nValue2 = m_stVideoData.m_nHeight;
        }
        return DeliverConfig(1);
    }
    if (packetType != 1)
        return 0;
    // The base is the first decode time, not the first picture's: with
    // B-frames the first picture lies ahead of the sound that follows it,
    // which would then get times before 0 and be dropped.
    if (m_llPtsBase < 0)
        m_llPtsBase = llTime;
    int64_t value = llTime + cts;
    // The frame type is in the upper four bits: 0x17 gives 1, 0x27 gives 0.
    int32_t key = ((pBody[0] >> 4) & 1) ? 1 : 0;
    // With base 100, tag time 140 and composition time 80 the packet gets 120 ms. Sound subtracts
    // the same base, which keeps both streams in step.
    return Deliver(1, value - m_llPtsBase, key, payload, payloadLen);
}

int32_t CBFlvFile::OnAudioTag(const uint8_t* pBody, int32_t nLength, int64_t llTime)
{
    // Only AAC has a packet-type byte; every other format's sound starts at byte 1.
    int32_t format = pBody && nLength > 0 ? pBody[0] & 0xF0 : 0;
    bool aac = format == kSoundAac;
    if (!pBody || nLength < (aac ? 2 : 1))
        return kErrData;
    if (m_pAudioHead->m_nCodec != -1 && m_pAudioHead->m_nCodec != format)
        return kErrData;
    if (m_pAudioHead->m_nCodec == -1) {
        // AAC has to start with its sequence header. The codec stays -1 after this error, so a
        // later tag can still open the stream.
        if (aac && pBody[1] != 0)
            return kErrData;
        m_pAudioHead->m_nCodec = format;
        m_pAudioHead->m_nValue2 = (pBody[0] & 1) + 1;
        // The two rate bits halve down from 44100: 3 gives 44100, 2 gives 22050, 1 gives 11025 and
        // 0 gives 5512.
        m_pAudioHead->m_nValue1 = (44100 << ((pBody[0] >> 2) & 3)) >> 3;
        m_pAudioHead->m_nValue3 = (pBody[0] & 2) ? 16 : 8;
        // The AAC configuration overrides the rate and channels of the tag byte wherever it yields
        // a positive value.
        if (aac && nLength > 2) {
            m_stAudioData.ParseAacConfig(pBody + 2, nLength - 2);
            if (m_stAudioData.m_nSampleRate > 0)
                m_pAudioHead->m_nValue1 = m_stAudioData.m_nSampleRate;
            if (m_stAudioData.m_nChannels > 0)
                m_pAudioHead->m_nValue2 = m_stAudioData.m_nChannels;
            SetConfig(m_pAudioHead, pBody + 2, nLength - 2);
        } else if (format == kSoundMp3At8k) {
            m_pAudioHead->m_nValue1 = 8000;
        } else if (format == kSoundSpeex) {
            static const int32_t kSpeexRates[4] = {16000, 0, 8000, 32000};
            // A zero entry keeps the rate worked out above.
            int32_t r = kSpeexRates[(pBody[0] >> 2) & 3];
            if (r)
                m_pAudioHead->m_nValue1 = r;
        }
        // For formats other than AAC the same tag also holds sound and goes on to Deliver. If that
        // is refused, the retry finds the codec set and does not announce the stream again.
        DeliverConfig(2);
        if (aac)
            return 0;   // the sequence header carries no sound
    } else if (aac && pBody[1] == 0) {
        return 0;   // a repeated AAC sequence header is configuration, not sound
    }
    int32_t skip = aac ? 2 : 1;
    if (m_llPtsBase < 0)
        m_llPtsBase = llTime;
    return Deliver(2, llTime - m_llPtsBase, 1, pBody + skip, nLength - skip);
}

// Expects a string naming the event, then one value. The positive answers mean "not used";
// ParseTags reacts to kErrData and kErrRefused alone, so such tags count as handled.
int32_t CBFlvFile::OnScriptTag(const uint8_t* pBody, int32_t nLength, int64_t /*llTime*/)
{
    if (!pBody || nLength < 1 || pBody[0] != 2)
        return kErrData;
    std::string name;
    int32_t n = ReadAmfString(pBody + 1, nLength - 1, &name);
    if (n < 0)
        return kErrData;
    if (name == "onTextData")
        return 1;
    if (name != "onMetaData" && name != "onCuePoint")
        return 2;
    // Marker byte, two length bytes and the text: 13 for "onMetaData".
    int32_t used = 1 + 2 + n;
    m_strMeta.clear();
    m_strMeta.reserve(2 * (size_t)(nLength - used));
    // The result is not checked, so members read before a damaged spot stay in the JSON text.
    // AppendJson writes the opening brace with the first member, hence the closing one is added
    // only to non-empty text.
    ParseAmfValue(pBody + used, nLength - used, name.c_str());
    if (!m_strMeta.empty())
        m_strMeta += "}";
    return 0;
}

// Answers the text length without its two-byte prefix, so callers advance by 2 + n. 0 is a valid
// empty string; -1 means the data ends too early.
int32_t CBFlvFile::ReadAmfString(const uint8_t* pData, int32_t nLength, std::string* pText)
{
    if (!pData || nLength < 2)
        return -1;
    int32_t n = (int32_t)BitStreamReadBE(&m_stBits, pData, 16);
    if (n > nLength - 2)
        return -1;
    if (pText)
        pText->assign((const char*)pData + 2, (size_t)n);
    return n;
}

// The caller must have checked that 8 bytes are there. The bits are copied with memcpy because
// reading them through a cast pointer would break C++ aliasing rules.
double CBFlvFile::ReadDouble(const uint8_t* pData)
{
    uint64_t bits = BitStreamReadBE64(&m_stBits, pData, 64);
    double d;
    memcpy(&d, &bits, sizeof(d));
    return d;
}

int32_t CBFlvFile::ParseAmfValue(const uint8_t* pData, int32_t nLength, const char* pName)
{
    return ParseValue(pData, nLength, pName, 0);
}

// Members (name, value) up to the end marker; answers the bytes used.
int32_t CBFlvFile::ParseMembers(const uint8_t* pData, int32_t nLength, int32_t nDepth)
{
    int32_t pos = 0;
    for (;;) {
        std::string name;
        int32_t n = ReadAmfString(pData + pos, nLength - pos, &name);
        if (n < 0)
            return -1;
        // An object ends with the bytes 00 00 09. An empty name followed by another marker is an
        // ordinary member, which is measured but not written to the JSON text.
        if (n == 0 && nLength - pos >= 3 && pData[pos + 2] == 9)
            return pos + 3;
        pos += 2 + n;
        int32_t used = ParseValue(pData + pos, nLength - pos, name.c_str(), nDepth + 1);
        if (used < 0)
            return -1;
        pos += used;
    }
}

// Answers the bytes used including the type marker, or -1 for cut-off, unknown or too deeply
// nested data. The JSON text is flat: members of nested objects are written side by side under
// their own names, and values without a name are left out.
int32_t CBFlvFile::ParseValue(const uint8_t* pData, int32_t nLength, const char* pName, int32_t nDepth)
{
    if (!pData || nLength < 1 || nDepth > kMaxAmfDepth)
        return -1;
    bool named = pName && pName[0];
    switch (pData[0]) {
    case 0: {
        if (nLength < 9)
            return -1;
        double v = ReadDouble(pData + 1);
        // Duration arrives in seconds, so 12.5 is stored as 12500 ms. Width and height are held to
        // 0..65535 before the narrowing cast.
        if (named) {
            AppendJson(pName, kJsonNumber, &v);
            if (strcmp(pName, "duration") == 0)
                m_llDuration = ClampToInt64(v * 1000.0);
            else if (m_pVideoHead && strcmp(pName, "width") == 0)
                m_pVideoHead->m_nValue1 = (int32_t)std::max<int64_t>(0, std::min<int64_t>(ClampToInt64(v), 65535));
            else if (m_pVideoHead && strcmp(pName, "height") == 0)
                m_pVideoHead->m_nValue2 = (int32_t)std::max<int64_t>(0, std::min<int64_t>(ClampToInt64(v), 65535));
        }
        return 9;
    }
    case 1: {
        if (nLength < 2)
            return -1;
        int32_t b = pData[1] ? 1 : 0;
        if (named)
            AppendJson(pName, kJsonBool, &b);
        return 2;
    }
    case 2: {
        std::string text;
        int32_t n = ReadAmfString(pData + 1, nLength - 1, &text);
        if (n < 0)
            return -1;
        if (named)
            AppendJson(pName, kJsonString, &text);
        return n + 3;
    }
    case 3: {
        // The key frame object is read twice: here for the index, then by ParseMembers, which
        // finds where it ends.
        if (pName && strcmp(pName, "keyframes") == 0)
            ParseKeyframes(pData + 1, nLength - 1);
        int32_t used = ParseMembers(pData + 1, nLength - 1, nDepth);
        return used < 0 ? -1 : used + 1;
    }
    case 8: {
        if (nLength < 5)
            return -1;
        // The four bytes after the marker are a count that is skipped; the end marker decides
        // where the members stop.
        int32_t used = ParseMembers(pData + 5, nLength - 5, nDepth);
        return used < 0 ? -1 : used + 5;
    }
    case 10: {
        if (nLength < 5)
            return -1;
        uint32_t count = BitStreamReadBE(&m_stBits, pData + 1, 32);
        if (count > (uint32_t)(nLength - 5))
            return -1;   // every value takes at least one byte
        int32_t pos = 5;
        // Elements get no name, so they are measured without reaching the JSON text.
        for (uint32_t i = 0; i < count; i++) {
            int32_t used = ParseValue(pData + pos, nLength - pos, nullptr, nDepth + 1);
            if (used < 0)
                return -1;
            pos += used;
        }
        return pos;
    }
    // These markers have no data after them.
    case 5:
    case 6:
    case 13:
        return 1;
    // A date: marker, 8-byte number and 2-byte time zone.
    case 11:
        return nLength < 11 ? -1 : 11;
    default:
        return -1;
    }
}

// Joins two parallel arrays, "times" and "filepositions", by element number; they may come in
// either order. Another name, a differing count or the end marker stops the reading.
int32_t CBFlvFile::ParseKeyframes(const uint8_t* pData, int32_t nLength)
{
    std::vector<BVFlvIndex> index;
    int32_t pos = 0;
    int64_t lastCount = -1;
    while (pData && pos < nLength) {
        std::string name;
        int32_t n = ReadAmfString(pData + pos, nLength - pos, &name);
        if (n < 0)
            break;
        pos += 2 + n;
        if (nLength - pos < 5 || pData[pos] != 10)
            break;
        uint32_t count = BitStreamReadBE(&m_stBits, pData + pos + 1, 32);
        if (count > 0x0FFFFFFF)
            break;
        bool times = name == "times";
        if (!times && name != "filepositions")
            break;
        if (lastCount >= 0 && lastCount != (int64_t)count)
            break;
        lastCount = count;
        pos += 5;
        for (uint32_t i = 0; i < count; i++) {
            if (nLength - pos < 9 || pData[pos] != 0)
                break;
            double v = ReadDouble(pData + pos + 1);
            pos += 9;
            // Grows one entry per value actually read, so a large count over short data does not
            // reserve memory for it.
            if (index.size() <= i)
                index.resize(i + 1);
            if (times)
                index[i].m_llTime = ClampToInt64(v * 1000.0);
            else
                index[i].m_llPos = ClampToInt64(v);
        }
    }
    // The swap keeps the lock short: the old entries leave with the local vector and are freed
    // after the lock is released.
    if (m_pIndexLock) {
        std::lock_guard<BVRecursiveMutex> lock(*m_pIndexLock);
        m_vecIndex.swap(index);
    } else {
        m_vecIndex.swap(index);
    }
    return 0;
}

// Numbers lose their fraction, so 29.97 is written as 29, and booleans become 1 or 0. OnScriptTag
// adds the closing brace.
int32_t CBFlvFile::AppendJson(const char* pName, int32_t nType, const void* pValue)
{
    if (!pName || !pValue)
        return -1;
    m_strMeta += m_strMeta.empty() ? "{" : ",";
    m_strMeta += '"';
    EscapeJson(m_strMeta, pName, strlen(pName));
    m_strMeta += "\":";
    if (nType == kJsonNumber) {
        m_strMeta += std::to_string(ClampToInt64(*(const double*)pValue));
    } else if (nType == kJsonBool) {
        m_strMeta += *(const int32_t*)pValue ? "1" : "0";
    } else {
        const std::string* s = (const std::string*)pValue;
        m_strMeta += '"';
        EscapeJson(m_strMeta, s->data(), s->size());
        m_strMeta += '"';
    }
    return 0;
}

// Builds the index by hopping from tag to tag, reading the file anew at each one. Answers -1 for a
// path that starts with "http" or cannot be opened and -2 for a file that is not FLV. When stopped
// early it still installs what it has found.
int32_t CBFlvFile::ScanFile(const char* pPath, const std::atomic<bool>* pStop)
{
    // Its own reader: the scan runs beside the parse, which uses the member one.
    BVBitStream bits;
    BitStreamInit(&bits, nullptr, 0, true);
    if (!pPath || strncmp(pPath, "http", 4) == 0)
        return -1;
    CBaseFile file(pPath, true, 0);
    if (!file.IsOpen())
        return -1;
    std::vector<uint8_t> buf(kScanRead);
    int n = file.Read(buf.data(), kScanRead, 0);
    if (n < 9 || memcmp(buf.data(), "FLV", 3) != 0)
        return -2;
    int64_t pos = (int64_t)BitStreamReadBE(&bits, buf.data() + 5, 32);
    int64_t length = file.GetLength();
    std::vector<BVFlvIndex> index;
    while (pos + kTagHead + 1 <= length) {
        if (pStop && pStop->load())
            break;
        n = file.Read(buf.data(), kScanRead, pos);
        if (n < kTagHead + 1)
            break;
        const uint8_t* p = buf.data();
        int64_t size = (int64_t)BitStreamReadBE(&bits, p + 5, 24);
        if ((p[4] & 0x1F) == 9 && (p[15] & 0x10)) {
            int64_t stamp = (int64_t)BitStreamReadBE(&bits, p + 8, 24) | ((int64_t)p[11] << 24);
            // The index holds the position of the tag itself, 4 bytes past the PreviousTagSize
            // field.
            index.push_back({stamp, pos + 4});
        }
        // Moves on by at least 15 even for an empty tag, so the loop always advances. From
        // position 9, a body of 100 bytes leads to 124.
        pos += size + kTagHead;
    }
    // Measured from the first key frame to the last, so it is 0 with fewer than two.
    int64_t duration = index.empty() ? 0 : index.back().m_llTime - index.front().m_llTime;
    if (m_pIndexLock) {
        std::lock_guard<BVRecursiveMutex> lock(*m_pIndexLock);
        m_vecIndex.swap(index);
        m_llDuration = duration;
    } else {
        m_vecIndex.swap(index);
        m_llDuration = duration;
    }
    return 0;
}

// Answers the file position the caller has to feed from next. Buffered bytes are dropped, because
// a partial tag would be joined to data from elsewhere.
int64_t CBFlvFile::Seek(int64_t llMs)
{
    m_vecBuff.clear();
    m_llSeekTime = llMs;
    m_llSeekKeyTime = llMs;
    int64_t pos = 0;
    if (m_vecIndex.empty()) {
        m_llBuffPos = m_nHeaderSize;
        return m_nHeaderSize;
    }
    if (llMs > 0) {
        // Searches backwards for the last key frame not later than the target: with frames at 0,
        // 2000 and 4000 ms, 3500 gives 2000. m_llSeekKeyTime then tells where playback really
        // starts.
        for (size_t i = m_vecIndex.size(); i-- > 0;) {
            if (m_vecIndex[i].m_llTime <= llMs) {
                m_llSeekKeyTime = m_vecIndex[i].m_llTime;
                pos = m_vecIndex[i].m_llPos;
                break;
            }
        }
    } else {
        m_llSeekKeyTime = m_vecIndex.front().m_llTime;
        pos = m_vecIndex.front().m_llPos;
    }
    if (m_llPtsBase < 0)
        m_llPtsBase = m_vecIndex.front().m_llTime;
    // Steps back over PreviousTagSize, where ParseTags expects to begin: 1004 becomes 1000. When
    // no key frame matched, pos is still 0 and reading starts after the header.
    pos = pos > 4 ? pos - 4 : m_nHeaderSize;
    m_llBuffPos = pos;
    return pos;
}

// The next feed must begin at llPos, and that has to be the start of a PreviousTagSize field.
int32_t CBFlvFile::SetReadPos(int64_t llPos)
{
    m_vecBuff.clear();
    m_llBuffPos = llPos;
    return 0;
}

// A lookup that leaves buffer and seek state alone. Unlike Seek it answers the position of the tag
// itself, without the 4-byte step back, and 0 when the key frames all lie later.
int64_t CBFlvFile::GetBytePos(int64_t llMs)
{
    if (m_vecIndex.empty())
        return m_nHeaderSize;
    if (llMs == 0)
        return m_vecIndex.front().m_llPos;
    for (size_t i = m_vecIndex.size(); i-- > 0;)
        if (m_vecIndex[i].m_llTime <= llMs)
            return m_vecIndex[i].m_llPos;
    return 0;
}

size_t CBFlvFile::GetIndexCount()
{
    if (m_pIndexLock) {
        std::lock_guard<BVRecursiveMutex> lock(*m_pIndexLock);
        return m_vecIndex.size();
    }
    return m_vecIndex.size();
}

// Returns a copy, which stays valid after the lock is released even if a scan swaps the index.
std::vector<BVFlvIndex> CBFlvFile::GetIndex()
{
    if (m_pIndexLock) {
        std::lock_guard<BVRecursiveMutex> lock(*m_pIndexLock);
        return m_vecIndex;
    }
    return m_vecIndex;
}
