// The download record: the one structure through which downloaded bytes and
// download events reach a receiver (IBVData::OnData, slot 0).
#pragma once

#include <cstdint>

// Flags of BVDownData (bits, combinable).
#define BV_FLAG_FINISHED    0x0008u  // resource delivered completely; may still carry a last block
#define BV_FLAG_DISCONT     0x0100u  // copied from bit 0x100 of the open flags (HLS discontinuity)
#define BV_FLAG_NEWURL      0x0200u  // pUrl holds a new (effective) URL; the receiver keeps it
#define BV_FLAG_REOPEN      0x0400u  // stopped at a redirect: request pUrl from nPos up to nTotal
#define BV_FLAG_ENDED       0x1000u  // ended without delivering the resource
#define BV_FLAG_STOPPED     0x2000u  // ended because the downloader was stopped

#define BV_DOWN_CAPACITY     0x100000  // default delivery buffer: 1 MiB
#define BV_DOWN_CAPACITY_SMB 0x40000   // SMB streaming buffer: 256 KiB

struct BVDownData
{
    uint8_t* pData;      // bytes of this block, or null for a pure event
    int32_t nSize;       // bytes at pData; 0 for an event
    uint32_t nFlags;     // BV_FLAG_*
    int32_t nCapacity;   // size of the downloader's delivery buffer
    int64_t nPos;        // byte offset of pData within the resource
    int64_t nTotal;      // total length as far as known; 0 before the first response; INT64_MAX unknown
    const char* pUrl;    // URL the bytes come from (stored URL or a copy of a redirect target)
    uint32_t nCode;      // HTTP code of a failed libcurl transfer, else 0
    void* pSource;       // producer: the downloader, or a task/block record of the manager
};
