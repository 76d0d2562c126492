// Audio output on SDL2's pull callback. Each renderer opens its own device;
// opening one closes the device of the renderer opened before it, so the
// newest renderer in the process plays. A renderer made non-exclusive (the
// score mixer's) keeps its device beside the others where the driver gives
// more than one; where it gives one, the renderer that opens takes it from
// the others, and a renderer that lost it takes it back when it starts again.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "engine/audio/CAudioRndBase.h"
#include "foundation/BVMutex.h"

class CAudioRndSdl : public CAudioRndBase
{
public:
    explicit CAudioRndSdl(CBaseInst* pInst);
    ~CAudioRndSdl() override;

    // -1 when SDL refuses the device.
    int32_t Open(const BVAudioInfo* pFormat) override;
    int32_t Write(const BVAudioBlock* pBlock) override;
    // Opens the device again when another renderer took it.
    int32_t Start() override;
    int32_t Pause() override;
    int32_t Flush() override;
    // BV_ERR_AGAIN from kStartBuffers queued buffers.
    int32_t CanWrite() override;
    int32_t GetQueued() override;

    virtual int32_t Reserve(int32_t nCount);
    // BV_ERR_AGAIN when more than kStartBuffers buffers are queued.
    virtual int32_t Queue(const uint8_t* pData, int32_t nLength, int64_t llTime);
    virtual void FreeBuffers();
    // SDL's callback body: fills the device buffer from the queue.
    virtual int32_t Fill(uint8_t* pStream, int32_t nLength);

    // Frees what SDL keeps for the calling thread (its error text); a thread
    // that used a renderer calls it before it ends.
    static void ReleaseThreadState() { SDL_TLSCleanup(); }

    // Before Open: false leaves other renderers' devices alone and keeps this
    // one out of the newest-plays rule.
    void SetExclusive(bool bExclusive) { m_bExclusive = bExclusive; }

    SDL_AudioDeviceID GetDevice() const { return m_nDevice.load(); }
    bool LostDevice() const override { return m_bTaken.load(); }
    bool IsPaused() const { return m_bPaused.load(); }

    // Buffers queued before playback starts, and the level that stops the producer.
    static constexpr int32_t kStartBuffers = 10;
    static constexpr int32_t kBufferSize = 4096;
    static constexpr int32_t kCallbackSamples = 4096;

protected:
    struct Buffer
    {
        uint8_t* m_pData = nullptr;
        int32_t m_nLength = 0;
        int32_t m_nCapacity = 0;
        int32_t m_nReadPos = 0;
        int64_t m_llTime = 0;
    };

    static void SDLCALL OnAudio(void* pUser, Uint8* pStream, int nLength);
    // Ends the device and its callback. A subclass that overrides what the callback
    // calls closes it in its own destructor, before its part of the object goes.
    void CloseDevice();
    void CloseDeviceLocked();
    // Closes the other renderers' devices; false when none held one.
    bool TakeDeviceLocked();

    SDL_AudioSpec m_sSpec{};
    std::atomic<bool> m_bPaused{true};
    BVMutex m_mtxList;
    std::deque<Buffer*> m_lFree;
    std::deque<Buffer*> m_lQueued;
    std::atomic<int32_t> m_nQueued{0};
    std::atomic<SDL_AudioDeviceID> m_nDevice{0};
    std::atomic<bool> m_bTaken{false};  // another renderer took the device
    bool m_bSdlReady = false;
    bool m_bExclusive = true;
};
