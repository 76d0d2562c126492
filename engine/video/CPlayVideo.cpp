/*
 * Takes video packets in on the caller's thread and turns them into a queue of decoded frames on
 * its own worker thread. PushPacket adopts configurations and rewrites length prefixes before
 * queueing; DoWork then peeks one packet per step, acts on its flags or feeds the decoder, and
 * hands pictures to AddFrame. The render side borrows the queue's head with GetFrame and must give
 * it back with ReleaseFrame before asking again. m_mtxWork covers the configuration and a whole
 * decoding step, while m_mtxFrame covers the frame queue and the pool of reusable records. A
 * record sits in either the queue or the pool, and moves between them under that mutex.
 */
#include "engine/video/CPlayVideo.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>

#include "engine/video/CFFMpegResizeCC.h"
#include "engine/video/CFFMpegVideoEnc.h"
#include "engine/video/CPlayRendv.h"
#include "engine/video/CVideoDecFFMpeg.h"
#include "engine/video/CVideoToolBoxDec.h"
#include "foundation/BVLog.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "foundation/CBaseInst.h"
#include "media/codec/CAVDataHead.h"

namespace {

// Skip to a key frame only once decoding runs this far behind the clock...
const int64_t kSkipBehindMs = 200;
// ...aiming this much before where the clock will be.
const int64_t kSkipMarginMs = 100;
// Drop a late frame once the clock is this far past the last shown one.
const int64_t kDropBehindMs = 120;
// Frames shown since open or seek before late frames are skipped or dropped.
const int32_t kSkipAfterFrames = 10;
// Tested with >= while the skip limit is tested with >, so dropping can start at the 10th shown
// frame and skipping at the 11th.
const int32_t kDropAfterFrames = 10;
// A snapshot decodes from a key frame with at least this many packets buffered.
const size_t kSnapshotPackets = 5;
// Packets in a row that give no picture before the stall is reported (once a run):
// far more than any decoder's reorder delay.
const int32_t kBlankPackets = 150;

CVideoDecBase* MakeToolBoxDec(CBaseInst* pInst) { return new CVideoToolBoxDec(pInst); }

CPlayVideo::HwDecoderMaker g_fnHwMaker = &MakeToolBoxDec;

// Tells an Annex B configuration from an avcC or hvcC record, whose first byte is the version 1
// and so matches neither pattern.
bool IsStartCode(const uint8_t* p, int32_t n)
{
    return (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) || (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1);
}

}  // namespace

// Read when OpenDecoder creates a decoder; one that is already open stays in use.
void CPlayVideo::SetHwDecoderMaker(HwDecoderMaker fnMaker) { g_fnHwMaker = fnMaker; }

bool CPlayVideo::WantsHardware(const BVVideoInfo* pInfo, bool bHwSwitch)
{
    if (!bHwSwitch || pInfo == nullptr)
        return false;
    return (pInfo->m_nCodec == BV_CODEC_HEVC && pInfo->m_nHeight > 240) ||
           (pInfo->m_nCodec == BV_CODEC_H264 && pInfo->m_nHeight > 320);
}

CPlayVideo::CPlayVideo(CBaseInst* pInst, IBVData* pSink) : CPlayBase(pInst, pSink)
{
    SetName("CPlayVideo");
    // Comes last because the worker may enter DoWork at once and needs the members and the name in
    // place.
    StartThread();
}

CPlayVideo::~CPlayVideo()
{
    // The worker uses the queue and the decoder, so it has to be finished before either is torn
    // down below.
    StopThread();
    std::lock_guard<BVMutex> lk(m_mtxFrame);
    for (BVFrame* f : m_vFrames) {
        // the decoder is gone: drop the picture references directly
        av_frame_free(&f->m_pDecFrame);
        delete f;
    }
    for (BVFrame* f : m_vPool) {
        av_frame_free(&f->m_pDecFrame);
        delete f;
    }
    m_vFrames.clear();
    m_vPool.clear();
    delete m_pDecoder;
    m_pDecoder = nullptr;
}

int64_t CPlayVideo::ClockTime() const
{
    return m_pBaseInst != nullptr ? m_pBaseInst->GetClock()->GetTime() : 0;
}

int32_t CPlayVideo::GetQueuedFrames()
{
    std::lock_guard<BVMutex> lk(m_mtxFrame);
    return int32_t(m_vFrames.size());
}

// Walks the units twice, first to check and then to write. For 9 bytes starting 00 00 00 05, the
// length 5 gives 0 + 4 + 5 = 9, which ends exactly at the packet's end; a length of 6 would give
// 10 and refuse the packet.
bool CPlayVideo::LengthsToStartCodes(uint8_t* pData, int32_t nLength)
{
    // check the whole walk first, so a refused packet stays as it came
    int64_t nPos = 0;
    while (nPos < nLength) {
        if (nPos + 4 > nLength || (pData[nPos] & 0x80) != 0)
            return false;
        uint32_t uLen = (uint32_t(pData[nPos]) << 24) | (uint32_t(pData[nPos + 1]) << 16) |
                        (uint32_t(pData[nPos + 2]) << 8) | pData[nPos + 3];
        // A zero length is refused too. The sum is done in 64 bits, so a length near the 32-bit
        // limit cannot wrap round and seem to fit.
        if (uLen == 0 || nPos + 4 + int64_t(uLen) > nLength)
            return false;
        nPos += 4 + int64_t(uLen);
    }
    nPos = 0;
    // Needs no checks, as the first walk proved every length. A start code is as long as the
    // prefix it replaces, so the payload stays where it is.
    while (nPos < nLength) {
        uint32_t uLen = (uint32_t(pData[nPos]) << 24) | (uint32_t(pData[nPos + 1]) << 16) |
                        (uint32_t(pData[nPos + 2]) << 8) | pData[nPos + 3];
        pData[nPos] = 0;
        pData[nPos + 1] = 0;
        pData[nPos + 2] = 0;
        pData[nPos + 3] = 1;
        nPos += 4 + int64_t(uLen);
    }
    return true;
}

// Runs with m_mtxWork held by PushPacket, so DoWork never sees a half-replaced configuration. The
// bytes are copied into m_config, and m_videoInfo then points there instead of at the caller's
// memory.
void CPlayVideo::TakeConfig(BVPacket* pPacket)
{
    // Conversion stays off when the configuration is empty or already begins with a start code.
    m_bConvert = false;
    const BVVideoInfo* pInfo = static_cast<const BVVideoInfo*>(pPacket->m_pExtra);
    m_config.clear();
    if (pInfo != nullptr) {
        m_videoInfo = *pInfo;
        if (pInfo->m_pConfig != nullptr && pInfo->m_nConfigLen > 0)
            m_config.assign(pInfo->m_pConfig, pInfo->m_pConfig + pInfo->m_nConfigLen);
    } else {
        m_videoInfo = BVVideoInfo();
    }
    int32_t nCodec = m_videoInfo.m_nCodec;
    if (!m_config.empty() && (nCodec == BV_CODEC_H264 || nCodec == BV_CODEC_HEVC) &&
        !IsStartCode(m_config.data(), int32_t(m_config.size()))) {
        // avcC / hvcC: the decoders take the parameter sets behind start codes
        m_bConvert = true;
        CAVDataHead head;
        if (nCodec == BV_CODEC_H264) {
            head.ParseAvcConfig(m_config.data(), int32_t(m_config.size()));
            m_config = head.GetAnnexB();
        } else {
            head.ParseHevcConfig(m_config.data(), int32_t(m_config.size()));
            bool bHasVps = false;
            for (const auto& vps : head.m_vecHevcVps)
                bHasVps = bHasVps || !vps.m_vecUnit.empty();
            // Without a VPS unit the hvcC record is kept as it came and conversion goes off, so
            // configuration and packets both remain length-prefixed.
            if (bHasVps)
                m_config = head.GetAnnexB();
            else
                m_bConvert = false;
        }
    }
    // Set only after the last assignment to m_config, since assigning may move its storage.
    m_videoInfo.m_pConfig = m_config.empty() ? nullptr : m_config.data();
    m_videoInfo.m_nConfigLen = int32_t(m_config.size());
    if (m_pStatus != nullptr) {
        m_pStatus->m_nVideoWidth = m_videoInfo.m_nWidth;
        m_pStatus->m_nVideoHeight = m_videoInfo.m_nHeight;
        m_pStatus->m_nVideoRotation = m_videoInfo.m_nRotation;
    }
    // The queue is given the rewritten configuration in place of the caller's.
    pPacket->m_pExtra = &m_videoInfo;
}

int32_t CPlayVideo::PushPacket(BVPacket* pPacket)
{
    if (pPacket == nullptr)
        return BV_ERR_BADARG;
    uint32_t uFlags = pPacket->m_uFlags;
    if (uFlags & BV_PKT_CONFIG) {
        // Raised before waiting for the mutex, so that a decoding step still holding it returns
        // BV_ERR_AGAIN at its end. It is lowered once the mutex is ours.
        m_bInterrupted = true;
        std::lock_guard<BVRecursiveMutex> lk(m_mtxWork);
        m_bInterrupted = false;
        TakeConfig(pPacket);
    }
    if (uFlags & BV_PKT_RESET) {
        // Back to the initial assumption of length-prefixed packets, until a configuration decides
        // otherwise.
        m_bConvert = true;
        if (m_pStatus != nullptr)
            m_pStatus->ResetRenderedFrames();
    }
    if (uFlags & BV_PKT_SEEK) {
        std::lock_guard<BVMutex> lk(m_mtxFrame);
        // Only a request: the next GetFrame does the flush, so the pushing thread does not wait
        // for a frame the render side holds.
        m_bFlushRequest = true;
        if (m_pStatus != nullptr)
            m_pStatus->ResetRenderedFrames();
    }
    if (m_pStatus != nullptr)
        m_pStatus->m_nQueuedPictures = int32_t(GetListSize());
    if (m_bConvert && pPacket->m_pData != nullptr && pPacket->m_nLength > 0 &&
        !LengthsToStartCodes(pPacket->m_pData, pPacket->m_nLength))
        return BV_ERR_FAILED;
    return CPlayBase::PushPacket(pPacket);
}

// After the base class has moved the position, a live stream also sets the clock to the first
// buffered packet with data plus the time in pPacket: 5000 and 2000 give 7000. With no such packet
// llFirst stays -1 and the clock is left alone.
int32_t CPlayVideo::SeekInBuffer(const BVPacket* pPacket)
{
    int32_t nRet = CPlayBase::SeekInBuffer(pPacket);
    if (IsLive() && m_pBaseInst != nullptr) {
        int64_t llFirst = -1;
        {
            std::lock_guard<BVMutex> lk(m_mtxList);
            for (BVPacket* p : m_vPackets)
                if (HasData(p)) {
                    llFirst = p->m_llPts;
                    break;
                }
        }
        if (llFirst >= 0)
            m_pBaseInst->GetClock()->Sync(llFirst + pPacket->m_llPts);
    }
    return nRet;
}

// Returns the next packet without consuming it, so repeated calls can give the same one until
// NextPacket. When playback lags it may first move the read index forward to a later key frame.
BVPacket* CPlayVideo::PeekPacket()
{
    std::lock_guard<BVMutex> lk(m_mtxList);
    // A read index of -1 means there is nothing to read; any other negative value restarts at the
    // front of the list.
    if (m_vPackets.empty() || m_nReadIndex == -1)
        return nullptr;
    if (m_nReadIndex < 0)
        m_nReadIndex = 0;
    while (m_nReadIndex < int32_t(m_vPackets.size()) && (m_vPackets[m_nReadIndex]->m_uFlags & BV_PKT_SPENT))
        ++m_nReadIndex;
    if (m_nReadIndex >= int32_t(m_vPackets.size()))
        return nullptr;
    BVPacket* p = m_vPackets[m_nReadIndex];
    // A current packet with any flag besides the key flag is returned as it is, because DoWork has
    // to act on it.
    if ((p->m_uFlags == 0 || p->m_uFlags == BV_PKT_KEY) && m_pStatus != nullptr &&
        m_pStatus->m_nRenderedFrames > kSkipAfterFrames) {
        int64_t llClock = ClockTime();
        int64_t llLast = m_pStatus->m_nLastFrameTime;
        if (llClock - llLast > kSkipBehindMs) {
            int64_t llOffset;
            {
                std::lock_guard<BVMutex> lkFrame(m_mtxFrame);
                // Measures how far reading runs ahead of the oldest queued frame, or of the last
                // shown one when the queue is empty. With the clock at 10000, the last shown frame
                // at 9700, reading at 9900 and the queue's head at 9740, the offset is 160 and the
                // target 10000 + 160 - 100 = 10060.
                llOffset = m_llReadTime - (m_vFrames.empty() ? llLast : m_vFrames.front()->m_llPts);
            }
            int64_t llTarget = llClock + llOffset - kSkipMarginMs;
            // Searching from the newest packet back finds the key frame that skips the most. The
            // loop ends before the current index, so the position never moves backwards.
            for (int32_t i = int32_t(m_vPackets.size()) - 1; i > m_nReadIndex; --i) {
                BVPacket* q = m_vPackets[i];
                if ((q->m_uFlags & BV_PKT_KEY) && HasData(q) && q->m_llPts <= llTarget) {
                    m_nReadIndex = i;
                    break;
                }
            }
            p = m_vPackets[m_nReadIndex];
        }
    }
    if (HasData(p))
        m_llReadTime = p->m_llPts;
    return p;
}

// Hands the picture back to its owner only while the frame still refers to one; the record itself
// stays with the caller.
void CPlayVideo::ReleaseToOwner(BVFrame* pFrame)
{
    if (pFrame->m_pOwner != nullptr && (pFrame->m_pDecFrame != nullptr || pFrame->m_pBuffInfo != nullptr))
        pFrame->m_pOwner->ReleaseFrame(pFrame);
}

// One step handles at most one packet. Reset, configuration, seek and end are dealt with before
// the queue limit is checked, so a full frame queue does not hold them back. The first matching
// flag decides, and the step returns from its branch.
int32_t CPlayVideo::DoWork()
{
    // the configuration is replaced under this mutex: read it under it too
    std::lock_guard<BVRecursiveMutex> lkWork(m_mtxWork);
    if (m_pDecoder == nullptr && m_videoInfo.m_nCodec == 0)
        return BV_ERR_AGAIN;
    if (m_bStop)
        return BV_ERR_AGAIN;
    BVPacket* p = PeekPacket();
    if (p == nullptr)
        return BV_ERR_AGAIN;
    BVFrameClear(&m_workFrame);
    uint32_t uFlags = p->m_uFlags;
    int64_t llMinPts = GetSeekTime();

    if (uFlags & BV_PKT_RESET) {
        FlushFrames();
        NextPacket();
        return BV_OK;
    }
    if (uFlags & BV_PKT_CONFIG) {
        FlushFrames();
        OpenDecoder(static_cast<const BVVideoInfo*>(p->m_pExtra));
        NextPacket();
        return BV_OK;
    }
    if (uFlags & BV_PKT_SEEK) {
        FlushFrames();
        m_nBlankPackets = 0;
        if (m_pDecoder != nullptr)
            m_pDecoder->Flush();
        NextPacket();
        SkipSeekMarks();
        return BV_OK;
    }
    if (uFlags & BV_PKT_END) {
        int32_t nRet = BV_ERR_EOS;
        if (m_pDecoder != nullptr) {
            // A null packet asks the decoder to drain. The end packet stays current while pictures
            // come out, one a step; any result other than BV_OK and BV_ERR_AGAIN consumes it and
            // queues an end mark with its time.
            m_pDecoder->SendPacket(nullptr);
            nRet = m_pDecoder->ReceiveFrame(&m_workFrame, llMinPts);
        }
        if (nRet == BV_OK) {
            AddFrame(&m_workFrame);
        } else if (nRet != BV_ERR_AGAIN) {
            // a frame below the seek target is no end: drain on at the next step
            NextPacket();
            BVFrameClear(&m_workFrame);
            m_workFrame.m_uFlags = BV_PKT_END;
            m_workFrame.m_llPts = p->m_llPts;
            AddFrame(&m_workFrame);
        }
        return BV_OK;
    }

    // With four frames waiting one more packet is still decoded; with five the packet is left for
    // a later step.
    if (GetQueuedFrames() > kMaxQueued)
        return BV_ERR_AGAIN;
    // The check at the top ensures that a codec is known here. This case arises when no
    // configuration packet has opened a decoder yet.
    if (m_pDecoder == nullptr)
        OpenDecoder(&m_videoInfo);
    if (m_pBaseInst != nullptr && !m_pBaseInst->m_strSnapPath.empty())
        TakeSnapshot();
    int32_t nRet = m_pDecoder->SendPacket(p);
    // The decoder takes no more input until a picture is fetched. The packet is not consumed, so
    // the next step offers it again.
    if (nRet == BV_ERR_AGAIN) {
        if (m_pDecoder->ReceiveFrame(&m_workFrame, llMinPts) == BV_OK)
            AddFrame(&m_workFrame);
        return BV_ERR_AGAIN;
    }
    // From here the packet is used up even if the decoder refused it, so a bad packet cannot block
    // the queue.
    NextPacket();
    if (nRet != BV_OK) {
        CountBlankPacket();
        return BV_OK;
    }
    if (m_pDecoder->ReceiveFrame(&m_workFrame, llMinPts) == BV_OK) {
        m_nBlankPackets = 0;
        AddFrame(&m_workFrame);
    } else {
        CountBlankPacket();
        if (m_workFrame.m_llPts > 0 && m_pStatus != nullptr)
            m_pStatus->m_nPrevFrameTime = m_workFrame.m_llPts;
    }
    return m_bInterrupted ? BV_ERR_AGAIN : BV_OK;
}

// The count goes on rising past the limit, so only the 150th blank packet reports. A decoded
// picture, a seek or OpenDecoder sets it back to zero.
void CPlayVideo::CountBlankPacket()
{
    // Reported once per run of blank packets; decoding goes on, pictures may come back.
    if (++m_nBlankPackets != kBlankPackets)
        return;
    BVLOGW("The video decoder gives no picture: codec %d", (int)m_videoInfo.m_nCodec);
    if (m_pBaseInst != nullptr)
        m_pBaseInst->Notify(BV_MSG_NETERROR, BV_ERR_FAILED, 0, nullptr, false);
}

// Gives BV_OK until a frame has been shown since the count was last reset, and also when there is
// no status object.
int32_t CPlayVideo::CanWork()
{
    return m_pStatus != nullptr && m_pStatus->m_nRenderedFrames > 0 ? BV_ERR_AGAIN : BV_OK;
}

int32_t CPlayVideo::OnThreadStart()
{
    SetThreadName("doZiri_Video");
    return BV_OK;
}

int32_t CPlayVideo::OnThreadEnd()
{
    CPlayRendv* pRendv = m_pBaseInst != nullptr ? m_pBaseInst->m_pRendv : nullptr;
    // The render worker is told to stop while the frames and the decoder go away, and is let go
    // again afterwards.
    if (pRendv != nullptr)
        pRendv->SetStop(true);
    // Has to precede the delete, since queued frames are released through their owner.
    FlushFrames();
    {
        std::lock_guard<BVRecursiveMutex> lk(m_mtxWork);
        delete m_pDecoder;
        m_pDecoder = nullptr;
    }
    if (pRendv != nullptr)
        pRendv->SetStop(false);
    m_bClosed = true;
    return BV_OK;
}

int32_t CPlayVideo::OpenDecoder(const BVVideoInfo* pInfo)
{
    if (pInfo == nullptr)
        pInfo = &m_videoInfo;
    m_nBlankPackets = 0;
    if (m_pDecoder != nullptr) {
        bool bConfig = pInfo->m_pConfig != nullptr && pInfo->m_nConfigLen > 0;
        // The same codec without new configuration bytes only needs a flush. BV_CODEC_FFMPEG is
        // excluded and gets a new decoder each time.
        if (!bConfig && m_pDecoder->GetStreamInfo()->m_nCodec == pInfo->m_nCodec &&
            pInfo->m_nCodec != BV_CODEC_FFMPEG) {
            m_pDecoder->Flush();
            return BV_OK;
        }
        delete m_pDecoder;
        m_pDecoder = nullptr;
    }
    bool bHw = m_pStatus != nullptr && m_pStatus->m_bHwDecode;
    if (WantsHardware(pInfo, bHw) && g_fnHwMaker != nullptr)
        m_pDecoder = g_fnHwMaker(m_pBaseInst);
    if (m_pDecoder == nullptr)
        m_pDecoder = new CVideoDecFFMpeg(m_pBaseInst);
    if (m_pDecoder->Open(pInfo, 0) != BV_OK) {
        delete m_pDecoder;
        // Falls back to a fresh software decoder. It is kept even if it fails to open, because
        // DoWork calls through m_pDecoder straight after this method.
        m_pDecoder = new CVideoDecFFMpeg(m_pBaseInst);
        if (m_pDecoder->Open(pInfo, 0) != BV_OK)
            BVLOGW("It open the video decoder failed! codec: %d", pInfo->m_nCodec);
    }
    return BV_OK;
}

int32_t CPlayVideo::AddFrame(BVFrame* pFrame)
{
    std::lock_guard<BVMutex> lk(m_mtxFrame);
    bool bEnd = (pFrame->m_uFlags & BV_PKT_END) != 0;
    // Drops a late frame only if two or more are queued and the previous one was not dropped, so
    // at most every second frame is lost. With the last shown frame at 1000, a clock of 1121 drops
    // and 1120 does not. End marks are always kept.
    if (!bEnd && !m_bDropping && m_pStatus != nullptr && m_pStatus->m_nRenderedFrames >= kDropAfterFrames &&
        m_vFrames.size() >= 2 && ClockTime() - m_pStatus->m_nLastFrameTime > kDropBehindMs) {
        m_bDropping = true;
        ReleaseToOwner(pFrame);
        return BV_OK;
    }
    m_bDropping = false;
    BVFrame* pRec;
    if (!m_vPool.empty()) {
        pRec = m_vPool.front();
        m_vPool.erase(m_vPool.begin());
    } else {
        pRec = new BVFrame();
    }
    // A pooled record keeps its own textures for reuse. They are saved here, as copying the new
    // frame over the record would otherwise lose their names.
    BVFrame keep = *pRec;
    *pRec = *pFrame;
    std::memcpy(pRec->m_uTexture, keep.m_uTexture, sizeof(keep.m_uTexture));
    pRec->m_uRgbTexture = keep.m_uRgbTexture;
    // For these two kinds the plane pointers come from the new frame; for others the record's own
    // are put back.
    if (pFrame->m_nKind != BV_FRAME_FFMPEG && pFrame->m_nKind != BV_FRAME_NV12) {
        std::memcpy(pRec->m_pPlane, keep.m_pPlane, sizeof(keep.m_pPlane));
    }
    m_vFrames.push_back(pRec);
    return BV_OK;
}

int32_t CPlayVideo::GetFrame(BVFrameRequest* pReq)
{
    if (pReq == nullptr)
        return BV_ERR_BADARG;
    {
        std::unique_lock<BVMutex> lk(m_mtxFrame);
        if (m_bFlushRequest) {
            m_bFlushRequest = false;
            // FlushFrames locks m_mtxFrame itself. It also waits for a lent frame, so the caller
            // must have released its previous one.
            lk.unlock();
            FlushFrames();
            return BV_ERR_AGAIN;
        }
        if (m_vFrames.empty())
            return BV_ERR_AGAIN;
        // The frame is lent and stays at the head of the queue; m_bHandedOut keeps FlushFrames
        // from recycling it meanwhile.
        m_pHandedOut = m_vFrames.front();
        m_bHandedOut = true;
        m_llHandedPts = m_pHandedOut->m_llPts;
        pReq->m_pFrame = m_pHandedOut;
        pReq->m_nQueued = int32_t(m_vFrames.size());
    }
    return BV_OK;
}

int32_t CPlayVideo::ReleaseFrame(BVFrameRequest* pReq)
{
    if (pReq == nullptr)
        return BV_ERR_BADARG;
    std::lock_guard<BVMutex> lk(m_mtxFrame);
    pReq->m_pFrame = nullptr;
    m_pHandedOut = nullptr;
    m_bHandedOut = false;
    if (!m_vFrames.empty()) {
        BVFrame* pHead = m_vFrames.front();
        // The head moves to the pool only once its picture references are gone. Otherwise it stays
        // in front, and the next GetFrame lends the same frame again.
        if (pHead->m_pDecFrame == nullptr && pHead->m_pBuffInfo == nullptr && pHead->m_nRefIndex < 0) {
            m_vFrames.erase(m_vFrames.begin());
            m_vPool.push_back(pHead);
        }
    }
    return BV_OK;
}

int32_t CPlayVideo::FlushFrames()
{
    // the render side may be uploading the frame it holds
    while (m_bHandedOut) {
        // Sleeps without m_mtxFrame, which ReleaseFrame needs in order to clear the flag. If the
        // instance stops being active the wait ends and the queue is left untouched.
        SleepMs(2);
        if (m_pBaseInst != nullptr && !BVStatusIsActive(m_pBaseInst->GetStatus()))
            return BV_ERR_STATE;
    }
    std::lock_guard<BVMutex> lk(m_mtxFrame);
    for (BVFrame* f : m_vFrames) {
        ReleaseToOwner(f);
        m_vPool.push_back(f);
    }
    m_vFrames.clear();
    m_bDropping = false;
    return BV_OK;
}

int32_t CPlayVideo::TakeSnapshot()
{
    // The host may post a new request meanwhile: only this one is cleared.
    std::string strPath = m_pBaseInst->m_strSnapPath.Get();
    int32_t nWidth = m_pBaseInst->m_nSnapWidth;
    int32_t nHeight = m_pBaseInst->m_nSnapHeight;
    // Returning here or at the packet count below leaves the path set, so a later step tries
    // again.
    BVPacket* p = PeekPacket();
    if (p == nullptr || (p->m_uFlags & BV_PKT_KEY) == 0)
        return BV_ERR_AGAIN;
    std::vector<BVPacket*> vPackets;
    {
        // records from the read index on are not recycled while the worker mutex is held
        std::lock_guard<BVMutex> lk(m_mtxList);
        for (size_t i = size_t(std::max(m_nReadIndex, 0)); i < m_vPackets.size(); ++i)
            vPackets.push_back(m_vPackets[i]);
    }
    if (vPackets.size() < kSnapshotPackets)
        return BV_ERR_AGAIN;

    // A separate decoder is used, so the one playing the stream keeps its state and its packets.
    CVideoDecFFMpeg* pDec = new CVideoDecFFMpeg(m_pBaseInst);
    if (pDec->Open(&m_videoInfo, 1) != BV_OK) {
        delete pDec;
        // Clears the request, or each later step would try and fail again.
        m_pBaseInst->m_strSnapPath.ClearIf(strPath);
        return BV_OK;
    }
    BVFrame frame;
    for (BVPacket* q : vPackets) {
        if (!HasData(q))
            continue;
        pDec->SendPacket(q);
        if (pDec->ReceiveFrame(&frame, 0) == BV_OK)
            break;
    }
    CFFMpegVideoEnc enc(nullptr);
    bool bWritten = false;
    AVFrame* pRgba = enc.NewFrame(nWidth, nHeight, AV_PIX_FMT_RGBA, 32);
    if (pRgba != nullptr) {
        // A row may be wider than nWidth * 4 bytes, so the size cleared and written includes the
        // row padding.
        size_t nBytes = size_t(pRgba->height) * size_t(pRgba->linesize[0]);
        std::memset(pRgba->data[0], 0, nBytes);
        if (frame.m_pDecFrame != nullptr) {
            CFFMpegResizeCC cc(nullptr);
            cc.Convert(frame.m_pDecFrame, pRgba);
        }
        CBaseFile file(strPath.c_str(), false, 0);
        bWritten = file.Write(pRgba->data[0], int(nBytes)) == int(nBytes);
        file.Close();
        av_frame_free(&pRgba);
    }
    // The picture goes back before its decoder is deleted.
    if (frame.m_pDecFrame != nullptr)
        pDec->ReleaseFrame(&frame);
    delete pDec;
    // the host is told only about a file that holds the picture
    if (bWritten)
        m_pBaseInst->Notify(BV_MSG_SNAPSHOT, 0, 0, (void*)strPath.c_str(), true);
    else
        BVLOGW("It write the snapshot failed: %s  %d X %d", strPath.c_str(), nWidth, nHeight);
    m_pBaseInst->m_strSnapPath.ClearIf(strPath);
    return BV_OK;
}
