/*
 * Plays 16-bit PCM through a CAudioUnitRnd that takes floats. Open creates the unit once,
 * initialises it for the format and sets m_nBytesPerFrame; until that has worked once, Write
 * returns BV_ERR_STATE. Write converts a block, appends it to the unit's buffer and sets the clock
 * from what was buffered before it.
 */
#include "engine/audio/CAudioRndMac.h"

#include <algorithm>

#include "foundation/BVLog.h"
#include "foundation/CBaseClock.h"
#include "platform/CAudioUnitRnd.h"

CAudioRndMac::CAudioRndMac(CBaseInst* pInst) : CAudioRndBase(pInst)
{
    SetName("CAudioRndMac");
}

CAudioRndMac::~CAudioRndMac()
{
    if (m_pUnit != nullptr)
        m_pUnit->Uninit();
    delete m_pUnit;
}

int32_t CAudioRndMac::Open(const BVAudioInfo* pFormat)
{
    if (pFormat == nullptr)
        return BV_ERR_BADARG;
    CAudioRndBase::Open(pFormat);
    BVLOGW("The audio format: %d  %d  %d", pFormat->m_nSampleRate, pFormat->m_nChannels, pFormat->m_nBitsPerSample);
    if (pFormat->m_nSampleRate <= 0 || pFormat->m_nChannels <= 0)
        return BV_ERR_BADARG;
    m_nSampleRate = pFormat->m_nSampleRate;
    m_nChannels = pFormat->m_nChannels;
    if (m_pUnit == nullptr)
        m_pUnit = new CAudioUnitRnd();
    if (m_pUnit->Init(m_nSampleRate, m_nChannels) != 0)
        return BV_ERR_FAILED;
    // SetDrain may have been called before the unit existed; the base class kept the flag for this
    // moment.
    m_pUnit->SetDrain(m_bDrain.load());
    m_nBytesPerFrame = m_nChannels * 4;
    m_bPaused = false;
    return BV_OK;
}

int32_t CAudioRndMac::Write(const BVAudioBlock* pBlock)
{
    if (pBlock == nullptr || pBlock->m_pData == nullptr || pBlock->m_nLength <= 0)
        return BV_ERR_BADARG;
    if (m_pUnit == nullptr || m_nBytesPerFrame == 0)
        return BV_ERR_STATE;
    // the audio player hands out signed 16-bit samples; the unit plays floats
    int32_t nSamples = pBlock->m_nLength / 2;
    m_vFloat.resize(size_t(nSamples));
    const uint8_t* p = pBlock->m_pData;
    // Joins two little-endian bytes and scales to the range from -1 up to just below 1: bytes 00
    // C0 are -16384, which gives -0.5.
    for (int32_t i = 0; i < nSamples; ++i)
        m_vFloat[size_t(i)] = float(int16_t(uint16_t(p[2 * i] | (p[2 * i + 1] << 8)))) / 32768.0f;
    // what plays now lies ahead of this block by what was buffered before it
    int64_t llBefore = m_pUnit->DataSize();
    const uint8_t* pFloat = reinterpret_cast<const uint8_t*>(m_vFloat.data());
    int32_t nBytes = nSamples * 4;
    // the unit's buffer takes at most half of itself per call, whole frames
    int32_t nPiece = CAudioUnitRnd::kBufferBytes / 2 / m_nBytesPerFrame * m_nBytesPerFrame;
    int32_t nRet = 0;
    // Stops at the first piece the unit refuses; the rest of the block is then dropped and Write
    // reports failure.
    for (int32_t nDone = 0; nDone < nBytes && nRet == 0; nDone += nPiece)
        nRet = m_pUnit->Play(pFloat + nDone, std::min(nPiece, nBytes - nDone));
    CBaseClock* pClock = ActiveClock();
    if (pClock != nullptr) {
        // Before the unit runs, the clock waits at the block's own time. Afterwards it is set back
        // by the audio queued ahead: stereo floats at 48000 Hz take 384000 bytes a second, so
        // 38400 bytes before a block at 5000 ms give 4900 ms.
        if (m_pUnit->Status() < 1)
            pClock->Sync(pBlock->m_llTime);
        else
            pClock->Sync(pBlock->m_llTime - llBefore * 1000 / (int64_t(m_nSampleRate) * m_nBytesPerFrame));
    }
    if (m_pUnit->Status() >= 1)
        m_bPlayed = true;
    return nRet == 0 ? BV_OK : BV_ERR_FAILED;
}

int32_t CAudioRndMac::Start()
{
    m_bPaused = false;
    if (m_pUnit != nullptr)
        m_pUnit->Start();
    return BV_OK;
}

int32_t CAudioRndMac::Pause()
{
    m_bPaused = true;
    if (m_pUnit != nullptr)
        m_pUnit->Stop();
    return BV_OK;
}

int32_t CAudioRndMac::Flush()
{
    BVLOGI("Flush audio render!");
    return BV_OK;
}

int32_t CAudioRndMac::SetDrain(bool bDrain)
{
    CAudioRndBase::SetDrain(bDrain);
    if (m_pUnit != nullptr)
        m_pUnit->SetDrain(bDrain);
    return BV_OK;
}

int32_t CAudioRndMac::CanWrite() { return BV_OK; }

int32_t CAudioRndMac::GetQueued() { return 1; }
