// Shared vocabulary of the whole program: result codes, player status values,
// event ids, packet flags and the ten-slot sink interface IBVData.
#pragma once

#include <cstdint>

// ---- Result codes -------------------------------------------------------
// Every code other than BV_OK has the top bit set, so "negative" means "not OK".
typedef int32_t BVResult;

#define BV_OK               ((BVResult)0)
#define BV_ERR_EOS          ((BVResult)0x80000001u)
#define BV_ERR_AGAIN        ((BVResult)0x80000002u)
#define BV_ERR_MOREDATA     ((BVResult)0x80000005u)
#define BV_ERR_NOTHANDLED   ((BVResult)0x80000007u)
#define BV_ERR_ABORT        ((BVResult)0x80000008u)
#define BV_ERR_RESEEK       ((BVResult)0x80000009u)
#define BV_ERR_FAILED       ((BVResult)0x80100001u)
#define BV_ERR_OVERFLOW     ((BVResult)0x80100002u)
#define BV_ERR_TYPE         ((BVResult)0x80100003u)
#define BV_ERR_BADARG       ((BVResult)0x80100004u)
#define BV_ERR_STATE        ((BVResult)0x80100008u)
#define BV_ERR_UNKNOWNID    ((BVResult)0x80100009u)
#define BV_ERR_FOREIGN      ((BVResult)0x8010000cu)
#define BV_ERR_DATA         ((BVResult)0x8010000du)
#define BV_ERR_FULL         ((BVResult)0x8010000eu)
#define BV_ERR_NETWORK      ((BVResult)0x81200000u)

// ---- Player status ------------------------------------------------------
// 0 is "no status yet"; 5 and 6 are unused; 7 is final.
#define BV_STATUS_NONE      0
#define BV_STATUS_STOPPED   1
#define BV_STATUS_OPENING   2
#define BV_STATUS_PLAYING   3
#define BV_STATUS_PAUSED    4
#define BV_STATUS_CLOSING   7

inline bool BVStatusIsActive(int status)
{
    return status >= BV_STATUS_OPENING && status <= BV_STATUS_PAUSED;
}

// ---- Events (id, a, b, ptr) ---------------------------------------------
#define BV_MSG_STATUS       1u
#define BV_MSG_FORMAT       17u
#define BV_MSG_OPENFAIL     18u
#define BV_MSG_SEEKFAIL     34u
#define BV_MSG_POSITION     49u
#define BV_MSG_DURATION     50u
#define BV_MSG_BUFFERED     52u
#define BV_MSG_NETERROR     65u
#define BV_MSG_COMPLETE     66u
#define BV_MSG_RENDEREND    0x15200002u
#define BV_MSG_FIRSTFRAME   0x15200005u
#define BV_MSG_SNAPSHOT     0x15200010u
#define BV_MSG_SUBTITLE     0x15200020u
#define BV_MSG_LOGLINE      0x50000011u
#define BV_MSG_NEWLINK      0x50000020u

// Host callback: result = fn(user data, id, a, b, ptr). Queued deliveries
// discard the result; immediate deliveries return it to the sender.
typedef int32_t (*BVNotifyFunc)(void* pUser, uint32_t nId, int32_t nA, int64_t nB, void* pPtr);

// ---- Packets --------------------------------------------------------------
#define BV_PKT_KEY          0x01u
#define BV_PKT_SEEK         0x02u
#define BV_PKT_CONFIG       0x04u
#define BV_PKT_END          0x08u
#define BV_PKT_RESET        0x40u   // decoder reset marker sent on a seek
#define BV_PKT_RESETQ       0x80u   // queue reset marker sent on a seek
#define BV_PKT_NEWURL       0x600u  // link record: extra holds the next URL

#define BV_STREAM_VIDEO     1
#define BV_STREAM_AUDIO     2
#define BV_STREAM_SUBTITLE  3

#define BV_CODEC_MPEG4      1
#define BV_CODEC_H264       2
#define BV_CODEC_HEVC       3
#define BV_CODEC_AV1        4
#define BV_CODEC_AAC        16
#define BV_CODEC_MP3        17
#define BV_CODEC_AC3        18
#define BV_CODEC_EAC3       19
#define BV_CODEC_FLAC       20
#define BV_CODEC_OPUS       21
#define BV_CODEC_DTS        22
#define BV_CODEC_FFMPEG     256

// Records defined by the stages that own them.
struct BVDownData;      // download record (downloader base)
struct BVPacket;        // packet record (media source base)
struct BVFrameRequest;  // frame request record (render worker)

// ---- The sink interface ---------------------------------------------------
// Ten slots with do-nothing defaults. No virtual destructor on purpose: objects
// are deleted through their primary class (CBaseObject comes first).
class IBVData
{
public:
    virtual int32_t OnData(BVDownData* /*pData*/) { return BV_OK; }               // slot 0
    virtual int32_t OnPacket(BVPacket* /*pPacket*/) { return BV_OK; }            // slot 1
    virtual int32_t ReleaseFrame(BVFrameRequest* /*pReq*/) { return BV_OK; }     // slot 2
    virtual bool Reserved3() { return true; }                                    // slot 3
    virtual bool CanPush() { return true; }                                      // slot 4
    virtual bool Reserved5() { return true; }                                    // slot 5
    virtual int32_t Reserved6() { return BV_OK; }                                // slot 6
    virtual int32_t Reserved7() { return BV_OK; }                                // slot 7
    virtual int32_t GetFrame(BVFrameRequest* /*pReq*/) { return BV_OK; }         // slot 8
    virtual int32_t SetStop(bool /*bStop*/) { return BV_OK; }                    // slot 9

protected:
    ~IBVData() = default;
};
