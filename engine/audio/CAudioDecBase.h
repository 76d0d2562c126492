// Interface of the pipeline's audio decoders, and the decoded-frame record
// they fill.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/BVDefine.h"
#include "foundation/CBaseObject.h"
#include "media/containers/BVPacket.h"

struct AVFrame;
class CAudioDecBase;

// One decoded audio frame. m_pFrame is a new reference owned by the receiver,
// which frees it with av_frame_free.
struct BVAudioFrame
{
    uint8_t* m_pData[2] = {nullptr, nullptr};
    int32_t m_nLineSize[2] = {0, 0};
    int64_t m_llTime = 0;           // ms
    int32_t m_nFormat = -1;         // AVSampleFormat
    AVFrame* m_pFrame = nullptr;
    CAudioDecBase* m_pDecoder = nullptr;
};

class CAudioDecBase : public CBaseObject
{
public:
    explicit CAudioDecBase(CBaseInst* pInst);
    ~CAudioDecBase() override;

    virtual int32_t Open(const BVAudioInfo* pInfo);
    virtual int32_t SendPacket(const BVPacket* pPacket);
    virtual int32_t ReceiveFrame(BVAudioFrame* pFrame);
    virtual int32_t Flush();
    virtual const BVAudioInfo* GetStreamInfo() const;

    // Longest codec configuration accepted; real ones are a few hundred bytes.
    static constexpr int32_t kMaxConfigLen = 1 << 16;

protected:
    // Copies the record and its configuration bytes.
    void CopyInfo(const BVAudioInfo* pInfo);

    BVAudioInfo m_sInfo;
    std::vector<uint8_t> m_vConfig;
};
