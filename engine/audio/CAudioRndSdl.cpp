/*
 * Plays PCM through SDL's callback. The caller's thread copies blocks into m_lQueued with Write,
 * and SDL's audio thread takes them out in Fill, moves the clock and returns the buffers to
 * m_lFree; m_mtxList guards both lists. A second lock, g_mtxDevice, covers opening and closing,
 * because renderers can take the device from one another. Open must succeed before anything is
 * heard, and sound starts once kStartBuffers blocks are queued or draining is set.
 */
#include "engine/audio/CAudioRndSdl.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/BVLog.h"
#include "foundation/CBaseClock.h"

namespace {
// Guards which renderers hold a device: g_pActive and g_lstOpen.
BVMutex g_mtxDevice;
CAudioRndSdl* g_pActive = nullptr;
std::vector<CAudioRndSdl*> g_lstOpen;
}  // namespace

CAudioRndSdl::CAudioRndSdl(CBaseInst* pInst) : CAudioRndBase(pInst)
{
    SetName("CAudioRndSdl");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        SDL_LogError(SDL_LOG_CATEGORY_AUDIO, "Couldn't initialize SDL: %s", SDL_GetError());
    else
        m_bSdlReady = true;
}

CAudioRndSdl::~CAudioRndSdl()
{
    // Must come before FreeBuffers: once the device is closed, no callback can be reading the
    // buffers.
    CloseDevice();
    if (m_bSdlReady)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    FreeBuffers();
}

void CAudioRndSdl::CloseDevice()
{
    std::lock_guard<BVMutex> lk(g_mtxDevice);
    CloseDeviceLocked();
    if (g_pActive == this)
        g_pActive = nullptr;
}

// The caller holds g_mtxDevice. As closing waits for the callback, Fill must not take that lock,
// and m_mtxList must not be held here, since Fill may be waiting for it. exchange(0) keeps a
// repeated call from closing the same device twice.
void CAudioRndSdl::CloseDeviceLocked()
{
    SDL_AudioDeviceID dev = m_nDevice.exchange(0);
    if (dev)
        SDL_CloseAudioDevice(dev);  // waits for a running callback
    g_lstOpen.erase(std::remove(g_lstOpen.begin(), g_lstOpen.end(), this), g_lstOpen.end());
}

bool CAudioRndSdl::TakeDeviceLocked()
{
    // A separate list is needed because CloseDeviceLocked erases from g_lstOpen, which would upset
    // a loop over it.
    std::vector<CAudioRndSdl*> lstOthers;
    for (CAudioRndSdl* p : g_lstOpen)
        if (p != this)
            lstOthers.push_back(p);
    for (CAudioRndSdl* p : lstOthers) {
        p->CloseDeviceLocked();
        // Makes the loser's next Start open the device again.
        p->m_bTaken = true;
    }
    if (!lstOthers.empty())
        BVLOGI("The audio device goes to the output that asked last.");
    return !lstOthers.empty();
}

void SDLCALL CAudioRndSdl::OnAudio(void* pUser, Uint8* pStream, int nLength)
{
    static_cast<CAudioRndSdl*>(pUser)->Fill(pStream, nLength);
}

int32_t CAudioRndSdl::Open(const BVAudioInfo* pFormat)
{
    Flush();
    CAudioRndBase::Open(pFormat);
    std::lock_guard<BVMutex> lk(g_mtxDevice);
    if (m_bExclusive) {
        if (g_pActive && g_pActive != this)
            g_pActive->CloseDeviceLocked();
        g_pActive = nullptr;
    }
    // The old callback has to be gone before Reserve replaces the buffers.
    CloseDeviceLocked();
    Reserve(kStartBuffers);

    m_sSpec = SDL_AudioSpec{};
    m_sSpec.freq = m_sFormat.m_nSampleRate;
    m_sSpec.format = AUDIO_S16LSB;
    m_sSpec.channels = (Uint8)std::clamp(m_sFormat.m_nChannels, 0, 255);
    m_sSpec.silence = 0;
    m_sSpec.samples = kCallbackSamples;
    m_sSpec.callback = &CAudioRndSdl::OnAudio;
    m_sSpec.userdata = this;
    // No obtained format: SDL converts to whatever the device uses.
    SDL_AudioDeviceID dev = m_bSdlReady ? SDL_OpenAudioDevice(nullptr, 0, &m_sSpec, nullptr, 0) : 0;
    // A driver with one device refuses a second: the output opened last takes it,
    // and the one it came from takes it back at its next start.
    if (dev == 0 && m_bSdlReady && TakeDeviceLocked())
        dev = SDL_OpenAudioDevice(nullptr, 0, &m_sSpec, nullptr, 0);
    if (dev == 0) {
        BVLOGI("It can't open audio return %d. The error %s", (int)dev, SDL_GetError());
        return -1;
    }
    m_nDevice = dev;
    m_bTaken = false;
    g_lstOpen.push_back(this);
    if (m_bExclusive)
        g_pActive = this;
    SDL_PauseAudioDevice(dev, 0);
    m_bPaused = false;
    return BV_OK;
}

int32_t CAudioRndSdl::Write(const BVAudioBlock* pBlock)
{
    if (!pBlock)
        return BV_ERR_BADARG;
    return Queue(pBlock->m_pData, pBlock->m_nLength, pBlock->m_llTime);
}

int32_t CAudioRndSdl::Start()
{
    if (m_bTaken) {
        // Reopens from a copy, as Open writes to m_sFormat. Blocks queued before this are lost,
        // because Open flushes first.
        const BVAudioInfo sFormat = m_sFormat;
        if (Open(&sFormat) != BV_OK)
            return BV_ERR_FAILED;
    }
    m_bPaused = false;
    return BV_OK;
}

int32_t CAudioRndSdl::Pause()
{
    // The device keeps running; Fill sees the flag, outputs silence and leaves the queue as it is.
    m_bPaused = true;
    return BV_OK;
}

int32_t CAudioRndSdl::Flush()
{
    {
        std::lock_guard<BVMutex> lk(m_mtxList);
        while (!m_lQueued.empty()) {
            m_lFree.push_back(m_lQueued.front());
            m_lQueued.pop_front();
        }
        m_nQueued = 0;
        m_bPlayed = false;
    }
    BVLOGI("Flush audio buffer!");
    return BV_OK;
}

int32_t CAudioRndSdl::CanWrite()
{
    // Asks for blocks until kStartBuffers are queued, the number Fill needs to play. Queue itself
    // is looser and refuses only above that number, so one block more still fits.
    return m_nQueued.load() < kStartBuffers ? BV_OK : BV_ERR_AGAIN;
}

int32_t CAudioRndSdl::GetQueued()
{
    return m_nQueued.load();
}

int32_t CAudioRndSdl::Reserve(int32_t nCount)
{
    FreeBuffers();
    std::lock_guard<BVMutex> lk(m_mtxList);
    for (int32_t i = 0; i < nCount; ++i) {
        Buffer* b = new Buffer();
        b->m_nCapacity = kBufferSize;
        m_lFree.push_back(b);
    }
    return BV_OK;
}

int32_t CAudioRndSdl::Queue(const uint8_t* pData, int32_t nLength, int64_t llTime)
{
    if (nLength < 0 || (nLength > 0 && !pData))
        return BV_ERR_BADARG;
    std::lock_guard<BVMutex> lk(m_mtxList);
    if ((int32_t)m_lQueued.size() > kStartBuffers)
        return BV_ERR_AGAIN;
    Buffer* b = nullptr;
    if (!m_lFree.empty()) {
        b = m_lFree.front();
        m_lFree.pop_front();
        // Too small for this block: the memory is dropped here and allocated at the new size
        // below, as it is for a buffer used for the first time.
        if (b->m_nCapacity < nLength) {
            delete[] b->m_pData;
            b->m_pData = nullptr;
            b->m_nCapacity = nLength;
        }
    } else {
        b = new Buffer();
        b->m_nCapacity = std::max(kBufferSize, nLength);
    }
    if (!b->m_pData)
        b->m_pData = new uint8_t[(size_t)b->m_nCapacity];
    if (nLength > 0)
        memcpy(b->m_pData, pData, (size_t)nLength);
    b->m_nLength = nLength;
    b->m_llTime = llTime;
    b->m_nReadPos = 0;
    m_lQueued.push_back(b);
    m_nQueued = (int32_t)m_lQueued.size();
    return BV_OK;
}

void CAudioRndSdl::FreeBuffers()
{
    std::lock_guard<BVMutex> lk(m_mtxList);
    for (auto* list : {&m_lFree, &m_lQueued}) {
        for (Buffer* b : *list) {
            delete[] b->m_pData;
            delete b;
        }
        list->clear();
    }
    m_nQueued = 0;
}

int32_t CAudioRndSdl::Fill(uint8_t* pStream, int32_t nLength)
{
    if (nLength < 1)
        return BV_OK;
    bool bDrain = m_bDrain.load();
    // Too few blocks mean silence, not only at the start but whenever the queue runs low again.
    // Draining lifts this, so that the last blocks of a stream can play out.
    if ((m_nQueued.load() < kStartBuffers && !bDrain) || m_bPaused.load()) {
        memset(pStream, 0, (size_t)nLength);
        return BV_ERR_AGAIN;
    }
    bool bFinished = false;
    int64_t llLast = 0;
    int32_t nDone = 0;
    {
        std::lock_guard<BVMutex> lk(m_mtxList);
        int64_t nUnread = 0;
        for (const Buffer* b : m_lQueued)
            nUnread += b->m_nLength - b->m_nReadPos;
        // Blocks differ in length, so enough of them can still hold too few bytes. Waiting avoids
        // a gap in the middle of a callback.
        if (nUnread < nLength && !bDrain) {
            memset(pStream, 0, (size_t)nLength);
            return BV_ERR_AGAIN;
        }
        while (nDone < nLength && !m_lQueued.empty()) {
            Buffer* b = m_lQueued.front();
            // A callback may span blocks: with 4096 bytes wanted and 1000 left in the front block,
            // 3096 come from those behind it. The read position stays in the block for the next
            // callback.
            int32_t n = std::min(nLength - nDone, b->m_nLength - b->m_nReadPos);
            if (n > 0)
                memcpy(pStream + nDone, b->m_pData + b->m_nReadPos, (size_t)n);
            nDone += n;
            b->m_nReadPos += n;
            if (b->m_nReadPos >= b->m_nLength) {
                m_lQueued.pop_front();
                m_lFree.push_back(b);
                bFinished = true;
                // The clock is set once per callback, to the start time of the last block used up;
                // a block played only in part does not move it.
                llLast = b->m_llTime;
            }
        }
        m_nQueued = (int32_t)m_lQueued.size();
        // Under the list lock: once Flush has returned, no block queued before it moves the clock.
        if (bFinished) {
            if (CBaseClock* pClock = ActiveClock())
                pClock->Sync(llLast);
        }
    }
    // Reached only while draining, when the queue ran dry; the rest of SDL's buffer has to be
    // filled with silence.
    if (nDone < nLength)
        memset(pStream + nDone, 0, (size_t)(nLength - nDone));
    if (nDone > 0)
        m_bPlayed = true;
    return BV_OK;
}
