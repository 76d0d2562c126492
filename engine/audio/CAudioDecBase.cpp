/*
 * Supplies do-nothing defaults that report success for the decoder interface, and keeps the
 * stream's description for GetStreamInfo and derived decoders.
 */
#include "engine/audio/CAudioDecBase.h"

CAudioDecBase::CAudioDecBase(CBaseInst* pInst) : CBaseObject(pInst)
{
    SetName("CAudioDecBase");
}

CAudioDecBase::~CAudioDecBase() = default;

int32_t CAudioDecBase::Open(const BVAudioInfo* /*pInfo*/)
{
    return BV_OK;
}

int32_t CAudioDecBase::SendPacket(const BVPacket* /*pPacket*/)
{
    return BV_OK;
}

int32_t CAudioDecBase::ReceiveFrame(BVAudioFrame* /*pFrame*/)
{
    return BV_OK;
}

int32_t CAudioDecBase::Flush()
{
    return BV_OK;
}

const BVAudioInfo* CAudioDecBase::GetStreamInfo() const
{
    return &m_sInfo;
}

void CAudioDecBase::CopyInfo(const BVAudioInfo* pInfo)
{
    m_sInfo = *pInfo;
    if (pInfo->m_pConfig && pInfo->m_nConfigLen > 0 && pInfo->m_nConfigLen <= kMaxConfigLen)
        m_vConfig.assign(pInfo->m_pConfig, pInfo->m_pConfig + pInfo->m_nConfigLen);
    else
        m_vConfig.clear();
    // The record copy still points at the caller's bytes; redirecting it to m_vConfig lets them
    // go. A configuration of unusable length becomes null and 0.
    m_sInfo.m_pConfig = m_vConfig.empty() ? nullptr : m_vConfig.data();
    m_sInfo.m_nConfigLen = (int32_t)m_vConfig.size();
}
