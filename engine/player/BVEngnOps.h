// The player engine's C function table: the one door into the engine from
// above. A host zero-fills a BVEngnOps, hands it to BVEngnOps_Create and then
// calls the entries with the table's player handle as first argument. Every
// entry answers BV_ERR_BADARG for a null handle (BVEngn_GetStatus answers 0).
#pragma once

#include <cstdint>

#include "foundation/BVDefine.h"

class CPlayerMain;
class CBaseInst;

// Version word; its bytes from the most significant down read 1.0.0.1.
#define BV_ENGINE_VERSION 0x01000001u

// ---- Set parameters (BVEngn_SetParam id) -------------------------------------
#define BV_PARAM_STEP           1     // show the next frame while paused (queued)
#define BV_PARAM_STEPBACK       2     // seek to 10 ms before the last frame while paused (queued)
#define BV_PARAM_HWDECODE       48    // value != 0: hardware decoding
#define BV_PARAM_FFMPEGLOCAL    49    // value != 0: FFmpeg source for every non-http URL
#define BV_PARAM_CACHE          50    // value > 0: keep cache files
#define BV_PARAM_SPEED          64    // pointer to float, clamped to 0.2 .. 8.0
#define BV_PARAM_HLSSAVE        72    // value = save mode, pointer = folder text or null
#define BV_PARAM_ROTATE         80    // value2 <= 0: rotation := value; else (rotation + value2) % 360
#define BV_PARAM_BRIGHT         81
#define BV_PARAM_CONTRAST       82
#define BV_PARAM_HUE            83
#define BV_PARAM_SNAPSHOT       85    // pointer = path, value = width, value2 = height
#define BV_PARAM_AUDIODELAY     96    // ms added to every audio time stamp
#define BV_PARAM_AUDIOTRACK     98    // value = 0-based audio track (queued, then a re-seek)
#define BV_PARAM_CACHEDIR       112   // pointer to text
#define BV_PARAM_PATH113        113
#define BV_PARAM_PATH114        114
#define BV_PARAM_PATH115        115
#define BV_PARAM_DOWNDIR        116   // pointer to text
#define BV_PARAM_HOSTRENDER     256   // value > 0: the host drives rendering (before BVEngn_Init)
#define BV_PARAM_RENDER         257   // render the due picture now (host-driven rendering)
#define BV_PARAM_PROXY          288   // pointer = proxy host, value = port
#define BV_PARAM_STARTPOS       304   // pointer to int64_t ms for the next open
#define BV_PARAM_CLOUDPARALLEL  320   // value > 0: five cloud-drive ranges at a time

// ---- Get parameters (BVEngn_GetParam id; 32-bit result unless noted) ----------
#define BV_PARAM_FRAMETIME      32    // int64_t: time of the last rendered picture
#define BV_PARAM_RESERVED33     33
#define BV_PARAM_DOWNSPEED      69    // bytes per second over the last `value` ms
#define BV_PARAM_AUDIOTRACKS    97    // number of audio tracks of the open media
#define BV_PARAM_FORMAT         305   // container format id below

#define BV_FORMAT_MP4           1
#define BV_FORMAT_FLV           2
#define BV_FORMAT_TS            3
#define BV_FORMAT_FFMPEG        9
#define BV_FORMAT_HLS           11

struct BVEngnOps
{
    uint32_t nVersion;      // BV_ENGINE_VERSION once created
    CPlayerMain* hPlayer;   // the handle every entry takes first
    CBaseInst* pInst;       // the player's instance context

    int32_t (*BVEngn_SetCallback)(CPlayerMain* h, BVNotifyFunc fn, void* pUser);
    int32_t (*BVEngn_Init)(CPlayerMain* h, void* pWindow, int32_t nIgnored, int32_t nWidth, int32_t nHeight,
                           int32_t nFlag);
    int32_t (*BVEngn_Open)(CPlayerMain* h, const char* szUrl, int32_t nFlag, int64_t nExtra);
    int32_t (*BVEngn_Play)(CPlayerMain* h);
    int32_t (*BVEngn_Pause)(CPlayerMain* h);
    int32_t (*BVEngn_Stop)(CPlayerMain* h);
    int32_t (*BVEngn_Lock)(CPlayerMain* h, bool bLock);
    int32_t (*BVEngn_GetStatus)(CPlayerMain* h);
    int64_t (*BVEngn_GetDuration)(CPlayerMain* h);   // ms, -1 while unknown
    int64_t (*BVEngn_GetPos)(CPlayerMain* h);        // ms
    int32_t (*BVEngn_Seek)(CPlayerMain* h, int64_t nTargetMs);
    int32_t (*BVEngn_Reserved11)(CPlayerMain* h);
    int32_t (*BVEngn_SetVolume)(CPlayerMain* h, int32_t nVolume);
    int32_t (*BVEngn_GetVolume)(CPlayerMain* h);
    int32_t (*BVEngn_CheckActive)(CPlayerMain* h);
    int32_t (*BVEngn_Reserved19)(CPlayerMain* h);
    int32_t (*BVEngn_GetParam)(CPlayerMain* h, int32_t nId, int32_t nValue, void* pOut);
    int32_t (*BVEngn_SetParam)(CPlayerMain* h, int32_t nId, int32_t nValue, int32_t nValue2, void* pPtr);
};

// Fills the table around a new player; BV_ERR_BADARG for a null table.
int32_t BVEngnOps_Create(BVEngnOps* pOps);
// Deletes the table's player and clears its handle; BV_ERR_BADARG for a null table or handle.
int32_t BVEngnOps_Release(BVEngnOps* pOps);
