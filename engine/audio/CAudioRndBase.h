// Interface of the audio outputs: buffers of interleaved PCM stamped with
// the media time of their first sample go in; the output moves the clock as
// it plays them.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/BVDefine.h"
#include "foundation/CBaseObject.h"
#include "media/containers/BVPacket.h"

class CBaseClock;

// One block handed to Write.
struct BVAudioBlock
{
    uint8_t* m_pData = nullptr;
    int32_t m_nLength = 0;   // bytes
    int64_t m_llTime = 0;    // ms, media time of the first sample
};

class CAudioRndBase : public CBaseObject
{
public:
    explicit CAudioRndBase(CBaseInst* pInst);
    ~CAudioRndBase() override;

    virtual int32_t Open(const BVAudioInfo* pFormat);
    // BV_ERR_NOTHANDLED: the caller replaces the renderer.
    virtual int32_t ChangeFormat(const BVAudioInfo* pFormat);
    virtual int32_t Write(const BVAudioBlock* pBlock);
    virtual int32_t Start();
    virtual int32_t Pause();
    virtual int32_t Flush();
    virtual int32_t SetDrain(bool bDrain);
    virtual int32_t CanWrite();
    virtual int32_t GetQueued();
    virtual const BVAudioInfo* GetFormat() const;
    virtual bool HasPlayed() const;
    // Another output took the device; Start takes it back.
    virtual bool LostDevice() const { return false; }

    // Clock moved by a renderer that belongs to no instance (the score mixer sets it).
    CBaseClock* m_pClock = nullptr;

protected:
    // The instance's clock, else m_pClock.
    CBaseClock* ActiveClock() const;

    BVAudioInfo m_sFormat;
    std::atomic<bool> m_bPlayed{false};
    std::atomic<bool> m_bDrain{false};
};
