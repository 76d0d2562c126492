/*
 * Gives the decoders do-nothing defaults for their steps and the helpers they share. UploadTexture
 * fills a GL texture from a plane in memory and needs a current GL context on the calling thread.
 * SplitAnnexB finds the start codes in a packet and passes each range to AddNalUnit, which copies
 * it behind a length field. The unit type is read by the codec in m_videoInfo, so that must be set
 * before splitting.
 */
#include "engine/video/CVideoDecBase.h"

#include <GL/glew.h>

#include <cstring>

#include "foundation/CBaseInst.h"

CVideoDecBase::CVideoDecBase(CBaseInst* pInst) : CBaseObject(pInst)
{
    SetName("CVideoDecBase");
}

CVideoDecBase::~CVideoDecBase() = default;

int32_t CVideoDecBase::Open(const BVVideoInfo*, int32_t) { return BV_OK; }
int32_t CVideoDecBase::SendPacket(BVPacket*) { return BV_OK; }
// Reports BV_OK without touching the frame, which CPlayVideo takes as a decoded picture, so a
// decoder that yields pictures must override it.
int32_t CVideoDecBase::ReceiveFrame(BVFrame*, int64_t) { return BV_OK; }
int32_t CVideoDecBase::Flush() { return BV_OK; }
int32_t CVideoDecBase::ReleaseFrame(BVFrame*) { return BV_OK; }
int32_t CVideoDecBase::UploadFrame(BVFrame*) { return BV_OK; }
BVVideoInfo* CVideoDecBase::GetStreamInfo() { return &m_videoInfo; }

void CVideoDecBase::UploadPlane(uint32_t uTex, const uint8_t* pData, int32_t nWidth, int32_t nHeight, int32_t nStride,
                                int32_t nBytesPerPixel)
{
    UploadTexture(uTex, pData, nWidth, nHeight, nStride, nBytesPerPixel);
}

void CVideoDecBase::UploadTexture(uint32_t uTex, const uint8_t* pData, int32_t nWidth, int32_t nHeight,
                                  int32_t nStride, int32_t nBytesPerPixel)
{
    glBindTexture(GL_TEXTURE_2D, uTex);
    // GL_LUMINANCE does not exist in a core profile: one channel is GL_RED
    GLint nInternal = GL_R8;
    GLenum nFormat = GL_RED;
    int32_t nBpp = nBytesPerPixel > 0 ? nBytesPerPixel : 1;
    if (nBytesPerPixel == 2) {
        nInternal = GL_RG8;
        nFormat = GL_RG;
    } else if (nBytesPerPixel == 4) {
        nInternal = GL_RGBA;
        nFormat = GL_RGBA;
    }
    // A frame record's textures keep their storage from picture to picture: only a new
    // size or format allocates again (software GL pays fresh pages for every allocation).
    GLint nOldWidth = 0, nOldHeight = 0, nOldInternal = 0;
    if (pData != nullptr) {
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &nOldWidth);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &nOldHeight);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &nOldInternal);
    }
    const bool bKeep = pData != nullptr && nOldWidth == nWidth && nOldHeight == nHeight && nOldInternal == nInternal;
    if (!bKeep) {
        // GL's default minifying filter expects mipmaps; without this a texture with a single
        // level would be incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // rows of odd widths are not 4-byte aligned
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The row length is counted in pixels: a stride of 1984 bytes at 2 bytes per pixel gives 992.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, nStride / nBpp);
    if (bKeep)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, nWidth, nHeight, nFormat, GL_UNSIGNED_BYTE, pData);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, nInternal, nWidth, nHeight, 0, nFormat, GL_UNSIGNED_BYTE, pData);
    // This is context-wide state, and a leftover value would skew later uploads that expect
    // tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

static bool IsStartCode4(const uint8_t* p, const uint8_t* pEnd)
{
    return pEnd - p >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
}

static bool IsStartCode3(const uint8_t* p, const uint8_t* pEnd)
{
    return pEnd - p >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1;
}

void CVideoDecBase::AddNalUnit(std::vector<BVNalUnit>& list, const uint8_t* pStart, const uint8_t* pEnd)
{
    if (IsStartCode4(pStart, pEnd))
        pStart += 4;
    else if (IsStartCode3(pStart, pEnd))
        pStart += 3;
    if (pEnd <= pStart)
        return;
    BVNalUnit unit;
    unit.m_nLength = int32_t(pEnd - pStart);
    // A first byte of 0x40 gives HEVC type 32, and 0x67 gives H.264 type 7.
    if (m_videoInfo.m_nCodec == BV_CODEC_HEVC)
        unit.m_nType = (pStart[0] >> 1) & 0x3f;
    else if (m_videoInfo.m_nCodec == BV_CODEC_H264)
        unit.m_nType = pStart[0] & 0x1f;
    // The buffer is not freed here; it passes to whoever takes the list. Its first four bytes hold
    // the payload length in the host's byte order, not counting themselves.
    unit.m_pBuffer = new uint8_t[unit.m_nLength + 4];
    std::memcpy(unit.m_pBuffer, &unit.m_nLength, 4);
    std::memcpy(unit.m_pBuffer + 4, pStart, unit.m_nLength);
    list.push_back(unit);
}

std::vector<BVNalUnit> CVideoDecBase::SplitAnnexB(const BVPacket* pPacket)
{
    std::vector<BVNalUnit> list;
    if (pPacket == nullptr || pPacket->m_pData == nullptr || pPacket->m_nLength <= 4)
        return list;
    const uint8_t* pData = pPacket->m_pData;
    const uint8_t* pEnd = pData + pPacket->m_nLength;
    const uint8_t* pUnit = pData;
    // Starts at offset 2 so that the opening start code is not taken for a boundary: in 00 00 00
    // 01 the three-byte form also matches at offset 1.
    const uint8_t* p = pData + 2;
    while (p <= pEnd) {
        bool bBoundary = p == pEnd || IsStartCode4(p, pEnd) || IsStartCode3(p, pEnd);
        if (!bBoundary) {
            ++p;
            continue;
        }
        size_t nBefore = list.size();
        AddNalUnit(list, pUnit, p);
        // An empty range adds no unit, and the time must not land on an earlier one.
        if (list.size() > nBefore)
            list.back().m_llPts = pPacket->m_llPts;
        if (p == pEnd)
            break;
        pUnit = p;
        // Steps past the code just found. For 00 00 00 01 09 F0 00 00 01 65 88 the boundary is at
        // 6, the search resumes at 9, and the units are 09 F0 and 65 88.
        p += 3;
    }
    return list;
}

void CVideoDecBase::CountHeldFrame(int32_t nDelta)
{
    if (m_pBaseInst != nullptr)
        m_pBaseInst->GetPlayStatus()->m_nHeldFrames += nDelta;
}
