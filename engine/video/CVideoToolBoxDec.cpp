/*
 * Turns packets into pictures in two stages joined by a list sorted by pts. SendPacket cuts a
 * packet into units, DecodeNal feeds each to the session, and the session's callback collects
 * pictures in a slot that AddDecoded merges into m_vOutput under m_mtxOutput. ReceiveFrame takes
 * the earliest picture and passes its entry to the frame, which gives it up again through
 * UploadFrame or ReleaseFrame. Open must succeed before packets are accepted, and a null packet
 * starts draining. The configuration is kept so that the session can be rebuilt midstream.
 */
#include "engine/video/CVideoToolBoxDec.h"

#include <algorithm>
#include <cstring>

#include "foundation/BVLog.h"

// Takes over a reference the caller already holds and adds none; the destructor gives it back.
// Passing an image that was not retained would release it once too often.
CVTBVideoBuffInfo::CVTBVideoBuffInfo(BVVtPixelBuffer* pImage, int64_t llPts, int32_t nKey)
    : m_pImage(pImage), m_llPts(llPts), m_nKey(nKey)
{
}

CVTBVideoBuffInfo::~CVTBVideoBuffInfo() { BVVtPixelBufferRelease(m_pImage); }

CVideoToolBoxDec::CVideoToolBoxDec(CBaseInst* pInst) : CVideoDecBase(pInst)
{
    SetName("CVideoToolBoxDec");
}

// Entries already handed to a frame are not in the list, so they are not freed here.
CVideoToolBoxDec::~CVideoToolBoxDec()
{
    {
        std::lock_guard<BVMutex> lk(m_mtxOutput);
        for (CVTBVideoBuffInfo* pEntry : m_vOutput)
            DeleteEntry(pEntry);
        m_vOutput.clear();
    }
    ReleaseSession();
}

// Balances the count AddDecoded raised for this picture; the delete also drops the entry's
// reference to the pixel buffer.
void CVideoToolBoxDec::DeleteEntry(CVTBVideoBuffInfo* pEntry)
{
    // pictures dropped here were counted when they were decoded
    CountHeldFrame(-1);
    delete pEntry;
}

size_t CVideoToolBoxDec::GetPendingCount()
{
    std::lock_guard<BVMutex> lk(m_mtxOutput);
    return m_vOutput.size();
}

// Only four-byte start codes separate sets. With 20 bytes and a second start code at offset 10,
// the result is (4, 6) and (14, 6).
std::vector<std::pair<int32_t, int32_t>> CVideoToolBoxDec::SplitConfig(const uint8_t* pConfig, int32_t nLength)
{
    std::vector<std::pair<int32_t, int32_t>> sets;
    // a configuration that holds no more than its start code describes nothing
    if (pConfig == nullptr || nLength <= 4)
        return sets;
    // Under 13 bytes the scan below would have no position to test, so everything after the start
    // code is one set.
    if (nLength < 13) {
        sets.emplace_back(4, nLength - 4);
        return sets;
    }
    int32_t nStart = 4;
    // Ending at nLength - 5 leaves at least one byte after a start code that is found. Stopping at
    // three sets leaves room for the final one, which takes all remaining bytes, so the callers'
    // four-element arrays suffice.
    for (int32_t i = 8; i <= nLength - 5 && sets.size() < 3; ++i) {
        if (pConfig[i] == 0 && pConfig[i + 1] == 0 && pConfig[i + 2] == 0 && pConfig[i + 3] == 1) {
            sets.emplace_back(nStart, i - nStart);
            nStart = i + 4;
            i += 3;
        }
    }
    sets.emplace_back(nStart, nLength - nStart);
    return sets;
}

int32_t CVideoToolBoxDec::Open(const BVVideoInfo* pInfo, int32_t)
{
    if (pInfo == nullptr)
        return BV_ERR_BADARG;
    BVLOGI("The video decoder is hawdware. codec: %d    HeadSize: %d", pInfo->m_nCodec, pInfo->m_nConfigLen);
    m_videoInfo = *pInfo;
    if (pInfo->m_pConfig != nullptr && pInfo->m_nConfigLen > 0)
        m_config.assign(pInfo->m_pConfig, pInfo->m_pConfig + pInfo->m_nConfigLen);
    else
        m_config.clear();
    // The copied info still points at the caller's bytes; it is redirected to the decoder's own
    // copy, which outlives this call.
    m_videoInfo.m_pConfig = m_config.empty() ? nullptr : m_config.data();
    m_videoInfo.m_nConfigLen = int32_t(m_config.size());
    return InitVideoToolBox();
}

// Also runs from DecodePacket after a session is lost, so it relies only on members that Open
// filled.
int32_t CVideoToolBoxDec::InitVideoToolBox()
{
    std::vector<std::pair<int32_t, int32_t>> sets = SplitConfig(m_config.data(), int32_t(m_config.size()));
    const uint8_t* ppSets[4] = {nullptr, nullptr, nullptr, nullptr};
    size_t pSizes[4] = {0, 0, 0, 0};
    bool bUsable = !sets.empty();
    for (size_t i = 0; i < sets.size(); ++i) {
        // Two adjacent start codes yield a set of length 0; one such set rejects the whole
        // configuration.
        if (sets[i].second <= 0)
            bUsable = false;
        ppSets[i] = m_config.data() + sets[i].first;
        pSizes[i] = sets[i].second > 0 ? size_t(sets[i].second) : 0;
    }
    int32_t nStatus = BVVT_ERR_PARAMETER;
    if (bUsable) {
        // The 4 is the size of the length field before each unit and must match the four bytes
        // DecodeNal writes. H.264 passes on no more than the first two sets.
        if (m_videoInfo.m_nCodec == BV_CODEC_HEVC)
            nStatus = BVVtFormatCreateHevc(ppSets, pSizes, sets.size(), 4, &m_pFormat);
        else if (m_videoInfo.m_nCodec == BV_CODEC_H264)
            nStatus = BVVtFormatCreateH264(ppSets, pSizes, std::min<size_t>(sets.size(), 2), 4, &m_pFormat);
    }
    if (nStatus != BVVT_OK) {
        BVLOGE("[VTB]Create CMVideoFormatDescription failed with status: %d", nStatus);
        return BV_ERR_FAILED;
    }
    BVVtImageAttr attr;
    attr.m_uPixelFormat = BVVT_PIXEL_NV12;
    attr.m_nWidth = m_videoInfo.m_nWidth;
    attr.m_nHeight = m_videoInfo.m_nHeight;
    nStatus = BVVtSessionCreate(m_pFormat, &attr, &CVideoToolBoxDec::OnDecodedFrame, this, &m_pSession);
    if (nStatus != BVVT_OK) {
        BVLOGE("[VTB]Create Decoder session failed with status: %d", nStatus);
        LogUpload("CVideoToolBoxDec", "InitVideoToolBox", "VTB]Create Decoder session failed!");
        return BV_ERR_FAILED;
    }
    return BV_OK;
}

// Leaves both pointers null, so SendPacket answers BV_ERR_STATE until a session is made again.
int32_t CVideoToolBoxDec::ReleaseSession()
{
    BVVtFormatRelease(m_pFormat);
    m_pFormat = nullptr;
    if (m_pSession != nullptr) {
        BVVtSessionInvalidate(m_pSession);
        BVVtSessionRelease(m_pSession);
        m_pSession = nullptr;
    }
    return BV_OK;
}

int32_t CVideoToolBoxDec::SendPacket(BVPacket* pPacket)
{
    if (m_pSession == nullptr)
        return BV_ERR_STATE;
    if (pPacket == nullptr) {
        // the software decoder behind the session still holds the last
        // pictures: hand them out before the list drains
        std::vector<DecodedImage> slot;
        BVVtSessionFinishDelayed(m_pSession, &slot);
        // AddDecoded locks m_mtxOutput itself, so the lock here comes later. Setting m_bDraining
        // first could let ReceiveFrame report the end of the stream before these last pictures are
        // listed.
        AddDecoded(slot, 0);
        std::lock_guard<BVMutex> lk(m_mtxOutput);
        m_bDraining = true;
        return BV_OK;
    }
    return DecodePacket(pPacket);
}

int32_t CVideoToolBoxDec::DecodePacket(BVPacket* pPacket)
{
    std::vector<BVNalUnit> units = SplitAnnexB(pPacket);
    if (units.empty())
        return BV_ERR_NOTHANDLED;
    bool bHevc = m_videoInfo.m_nCodec == BV_CODEC_HEVC;
    for (BVNalUnit& unit : units) {
        int32_t t = unit.m_nType;
        // Skips access unit delimiters and SEI, which carry no picture data: 35, 39 and 40 in
        // HEVC, 6 and 9 in H.264.
        bool bSkip = bHevc ? (t == 35 || t == 39 || t == 40) : (t == 6 || t == 9);
        // The unit that met the invalid session is not sent again. If the rebuild fails,
        // m_pSession stays null and the remaining units are only freed.
        if (!bSkip && m_pSession != nullptr &&
            DecodeNal(unit.m_pBuffer, unit.m_nLength + 4, pPacket->m_llPts, t == 5 ? 1 : 0) == kInvalidSession) {
            ReleaseSession();
            InitVideoToolBox();
        }
        delete[] unit.m_pBuffer;
        unit.m_pBuffer = nullptr;
    }
    return BV_OK;
}

void CVideoToolBoxDec::AddDecoded(std::vector<DecodedImage>& slot, int32_t nKey)
{
    if (slot.empty())
        return;
    std::lock_guard<BVMutex> lk(m_mtxOutput);
    for (const DecodedImage& img : slot) {
        CountHeldFrame(1);
        m_vOutput.push_back(new CVTBVideoBuffInfo(img.m_pImage, img.m_llPts, nKey));
    }
    // The sort is stable, so pictures with equal pts keep their arrival order.
    if (m_vOutput.size() >= 2)
        std::stable_sort(m_vOutput.begin(), m_vOutput.end(),
                         [](const CVTBVideoBuffInfo* a, const CVTBVideoBuffInfo* b) { return a->m_llPts < b->m_llPts; });
}

// nSize includes the four bytes ahead of the payload, which are overwritten with its big-endian
// length: nSize 260 gives 00 00 01 00.
int32_t CVideoToolBoxDec::DecodeNal(uint8_t* pBuffer, int32_t nSize, int64_t llPts, int32_t nKey)
{
    if (pBuffer == nullptr || nSize <= 4 || m_pSession == nullptr)
        return BV_ERR_BADARG;
    uint32_t uLen = uint32_t(nSize - 4);
    pBuffer[0] = uint8_t(uLen >> 24);
    pBuffer[1] = uint8_t(uLen >> 16);
    pBuffer[2] = uint8_t(uLen >> 8);
    pBuffer[3] = uint8_t(uLen);
    // Decode time starts at the first unit's pts and then advances per unit, not per packet. A
    // first unit at 1000 decodes at 1000 and presents at 1030; the next decodes at 1030.
    if (m_llDecodeTime == -1)
        m_llDecodeTime = llPts;
    m_sTiming.m_pData = pBuffer;
    m_sTiming.m_nSize = size_t(nSize);
    m_sTiming.m_tDuration = BVVtTime();
    m_sTiming.m_tDecode = BVVtMakeTime(m_llDecodeTime, 1000);
    m_llDecodeTime += kUnitStepMs;
    m_sTiming.m_tPresent = BVVtMakeTime(llPts + kUnitStepMs, 1000);

    std::vector<DecodedImage> slot;
    int32_t nStatus = BVVtSessionDecode(m_pSession, &m_sTiming, m_uDecodeFlags, &slot, &m_uInfoFlags);
    // The buffer belongs to DecodePacket, which deletes it right after this call, so the sample
    // must not keep the pointer.
    m_sTiming.m_pData = nullptr;
    int32_t nRet = BV_OK;
    // Only an invalid session reaches the caller; other failures are logged and decoding goes on
    // with the next unit.
    if (nStatus == BVVT_ERR_BAD_DATA) {
        BVLOGW("IOS8VT: decode failed status=%d(Bad data)", nStatus);
    } else if (nStatus == BVVT_ERR_INVALID_SESSION) {
        BVLOGW("IOS8VT: Invalid session, reset decoder session");
        nRet = kInvalidSession;
    } else if (nStatus != BVVT_OK) {
        BVLOGW("IOS8VT: decode failed status=%d", nStatus);
    }
    AddDecoded(slot, nKey);
    return nRet;
}

// pFrameRef is a local vector of the calling method, so callbacks must finish before the decode or
// finish call returns. The image is retained here because the list keeps it beyond the callback.
void CVideoToolBoxDec::OnDecodedFrame(void* pRef, void* pFrameRef, int32_t nStatus, uint32_t, BVVtPixelBuffer* pImage,
                                      BVVtTime tPresent, BVVtTime)
{
    CVideoToolBoxDec* pDec = static_cast<CVideoToolBoxDec*>(pRef);
    auto* pSlot = static_cast<std::vector<DecodedImage>*>(pFrameRef);
    if (pDec == nullptr || pSlot == nullptr || nStatus != BVVT_OK || pImage == nullptr)
        return;
    // Converts to milliseconds: 180000 at scale 90000 becomes 2000. A scale of 0 or less would
    // break the division, so the value is taken as it is.
    int64_t llPts = tPresent.m_nScale == 1000 || tPresent.m_nScale <= 0
                        ? tPresent.m_llValue
                        : tPresent.m_llValue * 1000 / tPresent.m_nScale;
    pSlot->push_back(DecodedImage{BVVtPixelBufferRetain(pImage), llPts});
    pDec->m_llLastImagePts = llPts;
}

int32_t CVideoToolBoxDec::ReceiveFrame(BVFrame* pFrame, int64_t llMinPts)
{
    if (pFrame == nullptr)
        return BV_ERR_BADARG;
    std::lock_guard<BVMutex> lk(m_mtxOutput);
    if (m_vOutput.empty())
        return m_bDraining ? BV_ERR_EOS : BV_ERR_AGAIN;
    // Until draining, a picture leaves only when five are waiting, so a later arrival with an
    // earlier pts can still be sorted ahead of it.
    if (m_vOutput.size() < kReorderWindow && !m_bDraining)
        return BV_ERR_AGAIN;
    CVTBVideoBuffInfo* e = m_vOutput.front();
    m_vOutput.erase(m_vOutput.begin());
    pFrame->m_llPts = e->m_llPts;
    pFrame->m_nKind = BV_FRAME_NV12;
    pFrame->m_nWidth = BVVtPixelBufferWidth(e->m_pImage);
    pFrame->m_nHeight = BVVtPixelBufferHeight(e->m_pImage);
    pFrame->m_nRefIndex = -1;
    pFrame->m_pDecFrame = nullptr;
    pFrame->m_pOwner = this;
    // A picture dropped here has already left the list, and BV_ERR_AGAIN comes back with the
    // frame's other fields filled but no entry attached.
    if (e->m_llPts < llMinPts || e->m_llPts < m_llLastOutput + 5) {
        pFrame->m_pBuffInfo = nullptr;
        DeleteEntry(e);
        return BV_ERR_AGAIN;
    }
    pFrame->m_pBuffInfo = e;
    return BV_OK;
}

// Resetting the decode time makes the next unit start it again from its own pts. The session
// itself is kept.
int32_t CVideoToolBoxDec::Flush()
{
    std::lock_guard<BVMutex> lk(m_mtxOutput);
    for (CVTBVideoBuffInfo* pEntry : m_vOutput)
        DeleteEntry(pEntry);
    m_vOutput.clear();
    m_llDecodeTime = -1;
    m_llLastOutput = -1;
    // a seek after the end of the stream decodes anew, with reordering
    m_bDraining = false;
    return BV_OK;
}

int32_t CVideoToolBoxDec::ReleaseFrame(BVFrame* pFrame)
{
    if (pFrame == nullptr)
        return BV_ERR_BADARG;
    std::lock_guard<BVMutex> lk(m_mtxOutput);
    if (pFrame->m_pBuffInfo != nullptr) {
        DeleteEntry(pFrame->m_pBuffInfo);
        // Clearing the pointer makes a repeated release find nothing to delete.
        pFrame->m_pBuffInfo = nullptr;
    }
    return BV_OK;
}

// Uses up the frame's entry, so a second upload of the same frame answers BV_ERR_NOTHANDLED.
int32_t CVideoToolBoxDec::UploadFrame(BVFrame* pFrame)
{
    if (pFrame == nullptr)
        return BV_OK;  // no texture cache to flush on this platform
    if (pFrame->m_pBuffInfo == nullptr)
        return BV_ERR_NOTHANDLED;
    UploadPlanes(pFrame);
    CVTBVideoBuffInfo* pEntry = pFrame->m_pBuffInfo;
    pFrame->m_pBuffInfo = nullptr;
    DeleteEntry(pEntry);
    return BV_OK;
}

int32_t CVideoToolBoxDec::UploadPlanes(BVFrame* pFrame)
{
    if (pFrame == nullptr || pFrame->m_pBuffInfo == nullptr)
        return BV_ERR_BADARG;
    BVVtPixelBuffer* pImage = pFrame->m_pBuffInfo->m_pImage;
    if (BVVtPixelBufferLock(pImage, true) != BVVT_OK)
        return BV_ERR_FAILED;
    int32_t w = pFrame->m_nWidth, h = pFrame->m_nHeight;
    UploadPlane(pFrame->m_uTexture[0], BVVtPixelBufferPlane(pImage, 0), w, h, BVVtPixelBufferPlaneStride(pImage, 0), 1);
    // NV12 chroma is interleaved, two bytes per sample at half size rounded up: a 1919x1079
    // picture has 960x540 chroma samples.
    UploadPlane(pFrame->m_uTexture[1], BVVtPixelBufferPlane(pImage, 1), (w + 1) / 2, (h + 1) / 2,
                BVVtPixelBufferPlaneStride(pImage, 1), 2);
    BVVtPixelBufferUnlock(pImage);
    return BV_OK;
}

int32_t CVideoToolBoxDec::MakeTexture(BVFrame*) { return BV_ERR_NOTHANDLED; }
