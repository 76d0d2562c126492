// Audio output over the CoreAudio-style unit of the platform layer: 16-bit
// blocks are turned into float frames and appended to the unit's buffer;
// the clock follows what the unit has still to play.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/audio/CAudioRndBase.h"

class CAudioUnitRnd;

class CAudioRndMac : public CAudioRndBase
{
public:
    explicit CAudioRndMac(CBaseInst* pInst);
    ~CAudioRndMac() override;

    int32_t Open(const BVAudioInfo* pFormat) override;
    int32_t Write(const BVAudioBlock* pBlock) override;
    int32_t Start() override;
    int32_t Pause() override;
    int32_t Flush() override;
    int32_t SetDrain(bool bDrain) override;
    int32_t CanWrite() override;
    int32_t GetQueued() override;

    CAudioUnitRnd* GetUnit() const { return m_pUnit; }

private:
    CAudioUnitRnd* m_pUnit = nullptr;
    int32_t m_nBytesPerFrame = 0;  // of the unit's float frames
    int32_t m_nSampleRate = 48000;
    int32_t m_nChannels = 2;
    bool m_bPaused = true;
    std::vector<float> m_vFloat;
};
