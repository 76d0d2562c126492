/*
 * Reads big-endian MP4 box headers and links them into a tree. ParseBox descends only into the
 * types IsContainer accepts and calls itself virtually, so a subclass can take over single box
 * types and leave the rest to this walk. Boxes point into the caller's buffer and copy no payload.
 * ConvertNal stands apart: it rewrites a video sample in place.
 */
#include "media/containers/CBMp4Base.h"

#include <cstring>

bool CBMp4Base::IsContainer(uint32_t t)
{
    switch (t) {
    case Mp4Code("dinf"): case Mp4Code("edts"): case Mp4Code("mdia"): case Mp4Code("minf"): case Mp4Code("moof"):
    case Mp4Code("moov"): case Mp4Code("mvex"): case Mp4Code("stbl"): case Mp4Code("traf"): case Mp4Code("trak"):
        return true;
    default:
        return false;
    }
}

int CBMp4Base::HeaderSize(const BVMp4Box* pBox)
{
    // A box with the 64-bit size carries its children 16 bytes in, not 8.
    if (pBox->m_pData && ReadU32(pBox->m_pData) == 1)
        return 16;
    return 8;
}

BVMp4Reader CBMp4Base::Payload(const BVMp4Box* pBox)
{
    int hs = HeaderSize(pBox);
    if (!pBox->m_pData || pBox->m_llSize < (uint64_t)hs)
        return BVMp4Reader(nullptr, 0);
    return BVMp4Reader(pBox->m_pData + hs, (int64_t)pBox->m_llSize - hs);
}

int CBMp4Base::ReadBoxHeader(BVMp4Box* pBox, const uint8_t* pData, int64_t llLength, int64_t llFilePos)
{
    if (!pBox || !pData || llLength < 8)
        return BV_MP4_MOREDATA;
    uint64_t size = ReadU32(pData);
    if (size == 1) {
        if (llLength < 16)
            return BV_MP4_MOREDATA;
        size = ReadU64(pData + 8);
    } else if (size == 0) {
        size = (uint64_t)llLength;   // extends to the end of what was given
    }
    // The size is stored as claimed and may exceed llLength, so a caller must compare the two
    // before it steps over or into the box.
    pBox->m_llSize = size;
    memcpy(pBox->m_szType, pData + 4, 4);
    pBox->m_szType[4] = 0;
    pBox->m_nType = ReadU32(pData + 4);
    pBox->m_pData = pData;
    pBox->m_llPos = llFilePos;
    pBox->m_llSpare = 0;
    return 0;
}

int CBMp4Base::FreeBox(BVMp4Box* pBox)
{
    if (!pBox)
        return -1;
    for (BVMp4Box* c : pBox->m_vecChildren)
        FreeBox(c);
    delete pBox;
    return 0;
}

int CBMp4Base::ParseBox(BVMp4Box* pBox)
{
    if (!pBox || !IsContainer(pBox->m_nType))
        return 0;
    int64_t hs = HeaderSize(pBox);
    int64_t end = (int64_t)pBox->m_llSize;
    int64_t off = hs;
    while (off + m_nHeaderSize <= end) {
        auto* child = new BVMp4Box();
        // A child that is cut short or larger than its parent ends the list; the siblings before
        // it stay and the result is still 0.
        if (ReadBoxHeader(child, pBox->m_pData + off, end - off, pBox->m_llPos + off) != 0 ||
            child->m_llSize < (uint64_t)HeaderSize(child) || child->m_llSize > (uint64_t)(end - off)) {
            delete child;
            break;
        }
        // Linked before it is parsed, so FreeBox on the root also frees it when the parse fails.
        pBox->m_vecChildren.push_back(child);
        int rc = ParseBox(child);
        if (rc != 0)
            return rc;
        off += (int64_t)child->m_llSize;
    }
    return 0;
}

int CBMp4Base::ConvertNal(BVMp4Sample* pSample)
{
    if (!pSample || !pSample->m_pData || pSample->m_nType != 1 || pSample->m_nSize <= 4)
        return 0;
    uint8_t* p = pSample->m_pData;
    if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1)
        return 0;
    int64_t left = pSample->m_nSize;
    while (left >= 5) {
        // Turns length prefixes into start codes: 00 00 00 05 gives a unit of 9 bytes, becomes 00
        // 00 00 01, and p moves on 9.
        int64_t unit = (int64_t)ReadU32(p) + 4;
        if (unit <= 4 || unit > left)
            break;
        p[0] = 0;
        p[1] = 0;
        p[2] = 0;
        p[3] = 1;
        p += unit;
        left -= unit;
    }
    return 0;
}
