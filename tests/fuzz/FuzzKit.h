// Shared by the fuzz targets: the libFuzzer entry point's declaration, a
// sink that takes every packet, the media-source feeding loop and a scratch
// folder under TMPDIR for the targets that must go through files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/BVDefine.h"
#include "media/net/BVDownData.h"
#include "media/containers/BVPacket.h"
#include "media/containers/CSourceBase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize);

namespace fuzzkit {

// Takes every packet and touches its bytes, so a packet pointing outside its
// buffer shows under AddressSanitizer.
struct Sink : IBVData
{
    uint64_t m_nSum = 0;
    size_t m_nPackets = 0;
    int32_t OnPacket(BVPacket* p) override
    {
        m_nPackets++;
        if (p->m_pData != nullptr)
            for (int32_t i = 0; i < p->m_nLength; i++)
                m_nSum += p->m_pData[i];
        return BV_OK;
    }
};

// Drives a source the way the media feeder does: open on growing blocks,
// restart where it asks, then feed the rest and the finished record.
void FeedSource(CSourceBase& src, const uint8_t* pData, size_t nSize, size_t nBlock);

// A folder of its own under TMPDIR, made once per process and emptied by
// Clear(); removed at exit.
const std::string& ScratchDir();
void ClearScratch();
// Writes the input to ScratchDir()/name; its path, or empty.
std::string WriteScratch(const char* name, const uint8_t* pData, size_t nSize);

}  // namespace fuzzkit
