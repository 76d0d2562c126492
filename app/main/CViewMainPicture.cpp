// The main view's still picture: a picture link drawn in the video's place.
#include "app/main/CViewMain.h"

#include "engine/player/BVEngnOps.h"
#include "engine/player/BVMediaInfo.h"
#include "engine/video/CFFMpegVideoEnc.h"
#include "foundation/BVDefine.h"
#include "foundation/BVLog.h"
#include "gui/CPlayEngn.h"
#include "gui/core/BVPictureDecode.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "media/net/CDownHttpLib.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

constexpr const char* kTag = "ViewMain";
// A size value of at most this is no picture (as the video reports none).
constexpr int64_t kNoPicture = 32;

}  // namespace

int32_t CViewMain::ShowPicture()
{
    // Without a new link the answer rests on the picture uploaded earlier, so later calls return 0
    // without another fetch.
    if (m_strPictureLink.empty())
        return m_nPictureSize > kNoPicture ? 0 : BV_ERR_NOTHANDLED;
    if (GetMediaType(m_strPictureLink.c_str()) == 0)
        return BV_ERR_NOTHANDLED;
    // The swap empties the member before the blocking download, so each link gets one attempt: one
    // that fails to decode is not fetched again by the next call.
    std::string strLink;
    strLink.swap(m_strPictureLink);
    CDownHttpLib down(nullptr, nullptr);
    std::string strBytes = down.Down(strLink.c_str());
    if (m_pEngn != nullptr)
        m_pEngn->SetCurrentLink(strLink);
    // By the link's name first, then the other likely decoder.
    bool bPng = strLink.find(".png") != std::string::npos;
    bool bWebp = strLink.find(".webp") != std::string::npos;
    // "a.webp" is tried as WebP and then as JPEG; a link with neither ending is tried as JPEG and
    // then as PNG.
    int32_t nFirst = bPng ? AV_CODEC_ID_PNG : bWebp ? AV_CODEC_ID_WEBP : AV_CODEC_ID_MJPEG;
    int32_t nSecond = bPng || bWebp ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_PNG;
    const uint8_t* pData = reinterpret_cast<const uint8_t*>(strBytes.data());
    BVPicture pic;
    if (!BVDecodePicture(pData, (int32_t)strBytes.size(), nFirst, &pic) &&
        !BVDecodePicture(pData, (int32_t)strBytes.size(), nSecond, &pic)) {
        BVLOGW_AT(nullptr, kTag, "The picture %s does not decode (%d bytes).", strLink.c_str(), (int)strBytes.size());
        return BV_ERR_NOTHANDLED;
    }
    CViewDraw* pDraw = m_pInst != nullptr ? m_pInst->m_pDraw : nullptr;
    if (pDraw == nullptr)
        return BV_ERR_NOTHANDLED;
    // One texture name serves every picture; a later picture is loaded over the earlier one.
    if (m_nPictureTexture == 0)
        m_nPictureTexture = pDraw->CreateTexture();
    pDraw->LoadTexture(m_nPictureTexture, pic.nWidth, pic.nHeight, pic.nStride, 4, pic.lstPixels.data());
    // The cast must come before the shift, since a 32-bit value cannot be shifted by 32. 640 x 480
    // becomes 640 * 4294967296 + 480 = 2748779069920.
    m_nPictureSize = ((int64_t)pic.nWidth << 32) + pic.nHeight;
    BVThumbInfo info;
    // The engine gets the complement of the Exif angle: 90 is passed as 270. When no Exif data is
    // parsed, the engine's rotation is left untouched.
    if (ParseJpegExif(pData, (int32_t)strBytes.size(), &info) == 0 && m_pEngn != nullptr)
        m_pEngn->SetParam(BV_PARAM_ROTATE, 360 - info.m_nRotation, 0, nullptr);
    return 0;
}
