/*
 * Queues float PCM for playback: a writer thread appends bytes to one fixed buffer and SDL's audio
 * callback takes them from its front. One mutex guards the buffer and its fill length, while the
 * status is atomic and tells a blocked writer when to give up. Init must come before Play, since
 * an empty vector marks the unit as not set up, and Start discards whatever was queued before it.
 */
#include "platform/CAudioUnitRnd.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {
// Frames per device callback: about 20 ms at 48 kHz.
const Uint16 kCallbackFrames = 1024;
}  // namespace

CAudioUnitRnd::CAudioUnitRnd()
{
    // a subsystem reference of its own, so closing another output leaves this one
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
        m_bSdlReady = true;
    else
        SDL_LogError(SDL_LOG_CATEGORY_AUDIO, "checkStatus error:%s:    %d", "", -1);
}

CAudioUnitRnd::~CAudioUnitRnd()
{
    // Closing the device first ensures that no callback runs on a half-destroyed object or after
    // the subsystem reference is dropped.
    Uninit();
    if (m_bSdlReady)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int32_t CAudioUnitRnd::Init(int32_t nRate, int32_t nChannels)
{
    if (!m_vPCMData.empty())
        return 0;
    if (!m_bSdlReady || nRate <= 0 || nChannels <= 0 || nChannels > 8)
        return -1;
    m_nSampleRate = nRate;
    SDL_AudioSpec want{};
    want.freq = nRate;
    want.format = AUDIO_F32SYS;
    want.channels = Uint8(nChannels);
    want.samples = kCallbackFrames;
    want.callback = &CAudioUnitRnd::OnRender;
    want.userdata = this;
    // With no changes allowed, SDL converts for the hardware, so the callback gets the requested
    // format. The device opens paused, so nothing is pulled before the buffer below exists.
    m_nDevice = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (m_nDevice == 0) {
        SDL_LogError(SDL_LOG_CATEGORY_AUDIO, "checkStatus error:%s:    %d", "StreamFormat Output", -1);
        return -1;
    }
    std::lock_guard<std::mutex> lk(m_mtxAudio);
    m_vPCMData.assign(size_t(kBufferBytes), 0);
    m_nDataLen = 0;
    return 0;
}

void SDLCALL CAudioUnitRnd::OnRender(void* pUser, Uint8* pStream, int nLength)
{
    static_cast<CAudioUnitRnd*>(pUser)->Render(pStream, nLength);
}

void CAudioUnitRnd::Render(uint8_t* pOut, int32_t nLength)
{
    {
        std::lock_guard<std::mutex> lk(m_mtxAudio);
        // Only whole requests are served. With 5000 bytes queued and 8192 requested, the output is
        // silence and the data stays, unless draining, which plays the 5000 bytes and 3192 zeros.
        if (nLength > 0 && m_nDataLen >= nLength) {
            std::memcpy(pOut, m_vPCMData.data(), size_t(nLength));
            m_nDataLen -= nLength;
            std::memmove(m_vPCMData.data(), m_vPCMData.data() + nLength, size_t(m_nDataLen));
        } else if (nLength > 0 && m_bDrain.load() && m_nDataLen > 0) {
            std::memcpy(pOut, m_vPCMData.data(), size_t(m_nDataLen));
            std::memset(pOut + m_nDataLen, 0, size_t(nLength - m_nDataLen));
            m_nDataLen = 0;
        } else if (nLength > 0) {
            std::memset(pOut, 0, size_t(nLength));
        }
    }
    m_cvRoom.notify_all();
    m_nStatus = 1;
}

int32_t CAudioUnitRnd::Play(const uint8_t* pData, int32_t nSize)
{
    if (pData == nullptr || nSize <= 0)
        return -1;
    // more than the buffer ever holds would wait for ever
    if (nSize > kBufferBytes)
        return -1;
    std::unique_lock<std::mutex> lk(m_mtxAudio);
    for (int32_t nDone = 0; nDone < nSize;) {
        // Checked on each pass because the wait below releases the lock, and Uninit may empty the
        // vector meanwhile.
        if (m_vPCMData.empty())
            return -1;
        int32_t nPart = std::min(nSize - nDone, kBufferBytes - m_nDataLen);
        if (nPart > 0) {
            std::memcpy(m_vPCMData.data() + m_nDataLen, pData + nDone, size_t(nPart));
            m_nDataLen += nPart;
            nDone += nPart;
            continue;
        }
        // Reached only when the buffer is full, so data that fits is accepted whatever the status.
        if (m_nStatus.load() < 0)
            return -1;
        // Stop changes the status without taking the mutex, so its notification can slip in just
        // before this wait; the timeout bounds the delay.
        m_cvRoom.wait_for(lk, std::chrono::milliseconds(2));
    }
    return 0;
}

int32_t CAudioUnitRnd::DataSize()
{
    std::lock_guard<std::mutex> lk(m_mtxAudio);
    return m_nDataLen;
}

int32_t CAudioUnitRnd::Start()
{
    m_nStatus = 0;
    {
        std::lock_guard<std::mutex> lk(m_mtxAudio);
        m_nDataLen = 0;
    }
    if (m_nDevice != 0)
        SDL_PauseAudioDevice(m_nDevice, 0);
    return 0;
}

int32_t CAudioUnitRnd::Stop()
{
    m_nStatus = -1;
    m_cvRoom.notify_all();
    if (m_nDevice != 0)
        SDL_PauseAudioDevice(m_nDevice, 1);
    return 0;
}

int32_t CAudioUnitRnd::Uninit()
{
    m_nStatus = -1;
    if (m_nDevice != 0) {
        // Must run without the mutex held: the callback takes it, and closing would wait for ever.
        SDL_CloseAudioDevice(m_nDevice);  // waits for a running callback
        m_nDevice = 0;
    }
    std::lock_guard<std::mutex> lk(m_mtxAudio);
    m_vPCMData.clear();
    m_vPCMData.shrink_to_fit();
    m_nDataLen = 0;
    return 0;
}
