// The output-unit side of the CoreAudio-style renderer: a PCM buffer of
// 32-bit float frames that a pull callback drains, on an SDL device that
// belongs to this object alone.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class CAudioUnitRnd
{
public:
    CAudioUnitRnd();
    virtual ~CAudioUnitRnd();

    CAudioUnitRnd(const CAudioUnitRnd&) = delete;
    CAudioUnitRnd& operator=(const CAudioUnitRnd&) = delete;

    // Opens the device for float frames of nChannels at nRate (paused) and
    // allocates the PCM buffer; nothing when the buffer exists. 0 or -1.
    virtual int32_t Init(int32_t nRate, int32_t nChannels);
    // Appends float frames, as many as fit at once and the rest as the device
    // makes room (the buffer stays full, so a late writer does not underrun);
    // gives up (-1) once the unit is stopped. 0 when all are appended.
    virtual int32_t Play(const uint8_t* pData, int32_t nSize);
    // -1 stopped, 0 started, 1 rendering.
    virtual int32_t Status() const { return m_nStatus.load(); }
    // Bytes waiting to be rendered.
    virtual int32_t DataSize();
    virtual int32_t Start();
    virtual int32_t Stop();
    virtual int32_t Uninit();
    // On: a last piece shorter than a device buffer is played, padded with zeros.
    virtual void SetDrain(bool bDrain) { m_bDrain = bDrain; }

    // Size of the PCM buffer in bytes.
    static constexpr int32_t kBufferBytes = 81920;
    // The SDL device (0 when none); tests look at it.
    SDL_AudioDeviceID GetDevice() const { return m_nDevice; }

private:
    static void SDLCALL OnRender(void* pUser, Uint8* pStream, int nLength);
    void Render(uint8_t* pOut, int32_t nLength);

    SDL_AudioDeviceID m_nDevice = 0;
    bool m_bSdlReady = false;
    int32_t m_nSampleRate = 44100;
    std::mutex m_mtxAudio;
    std::condition_variable m_cvRoom;  // the device took data, or the unit stopped
    int32_t m_nDataLen = 0;
    std::vector<uint8_t> m_vPCMData;
    std::atomic<int32_t> m_nStatus{-1};
    std::atomic<bool> m_bDrain{false};
};
