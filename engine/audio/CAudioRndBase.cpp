/*
 * Supplies the defaults for audio outputs: most calls succeed without doing anything, while
 * ChangeFormat declines. Shared state lives here too: the format stored by Open, and the played
 * and drain flags, which are atomic so that an audio thread can use them.
 */
#include "engine/audio/CAudioRndBase.h"

#include "foundation/CBaseInst.h"

CAudioRndBase::CAudioRndBase(CBaseInst* pInst) : CBaseObject(pInst)
{
    SetName("CAudioRndBase");
}

CAudioRndBase::~CAudioRndBase() = default;

int32_t CAudioRndBase::Open(const BVAudioInfo* pFormat)
{
    if (pFormat) {
        m_sFormat = *pFormat;
        m_sFormat.m_pConfig = nullptr;  // not owned: the caller's bytes may go
        m_sFormat.m_nConfigLen = 0;
    }
    return BV_OK;
}

int32_t CAudioRndBase::ChangeFormat(const BVAudioInfo* /*pFormat*/)
{
    return BV_ERR_NOTHANDLED;
}

int32_t CAudioRndBase::Write(const BVAudioBlock* /*pBlock*/)
{
    return BV_OK;
}

int32_t CAudioRndBase::Start()
{
    return BV_OK;
}

int32_t CAudioRndBase::Pause()
{
    return BV_OK;
}

int32_t CAudioRndBase::Flush()
{
    return BV_OK;
}

int32_t CAudioRndBase::SetDrain(bool bDrain)
{
    m_bDrain = bDrain;
    return BV_OK;
}

int32_t CAudioRndBase::CanWrite()
{
    return BV_OK;
}

int32_t CAudioRndBase::GetQueued()
{
    return 0;
}

const BVAudioInfo* CAudioRndBase::GetFormat() const
{
    return &m_sFormat;
}

bool CAudioRndBase::HasPlayed() const
{
    return m_bPlayed.load();
}

CBaseClock* CAudioRndBase::ActiveClock() const
{
    // m_pClock counts only when there is no instance; an instance's clock is returned as it is,
    // with no second choice.
    return m_pBaseInst ? m_pBaseInst->GetClock() : m_pClock;
}
