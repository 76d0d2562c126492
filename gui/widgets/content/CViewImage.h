// One picture: a file under the documents folder, a cached download in the
// thumbnail folder, or a URL fetched through the download manager. Keeps the
// picture's aspect, can round its corners, can take its height from the
// picture, and remembers the picture size in its node ("imageSize") so that
// later layouts know it before the picture arrives. The pixels are decoded
// at most to the size the view shows them at, and held within the shared
// picture budget: a picture not drawn lately may give them back and decode
// again when it is shown.
#pragma once

#include "gui/core/CViewBase.h"
#include "gui/widgets/content/BVPictureBudget.h"

#include <cstdint>
#include <string>

class CViewImage : public CViewBase, private IBVBudgetPicture
{
public:
    explicit CViewImage(CViewInst* pInst);
    // Its downloads are dropped before this class's part goes.
    ~CViewImage() override;

    int32_t Layout() override;
    int32_t onRectChanged() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;
    int32_t LoadImageSize(uint32_t* pTexture) override;
    void PictureDecodeSize(int32_t nPicW, int32_t nPicH, int32_t* pW, int32_t* pH) const override;

    // "%dx%d" into the picture size; false (nothing changed) for values
    // outside 1..kMaxSizeValue.
    bool ParseImageSize(const char* szText);
    // The fitted rect of a picture of pw x ph inside rc, centred.
    static BVRect FitRect(const BVRect& rc, int32_t pw, int32_t ph);

    static constexpr int32_t kRenderDefault = 200;
    static constexpr int32_t kRenderRounded = 1000;
    // Corner radius of the rounded render mode, in half-sizes of the picture.
    static constexpr float kRoundedRadius = 0.2f;
    // Files that are there but do not decode are tried this often.
    static constexpr int32_t kMaxDecodeTries = 3;
    static constexpr int32_t kMaxSizeValue = 1 << 20;

    std::string m_strSource;            // "imageFile", resolved: URL or path
    int32_t m_nImgWidth = 0, m_nImgHeight = 0;
    float m_fImgScale = 1.0f;           // picture width / view width
    int32_t m_nRendMode = kRenderDefault;
    uint8_t m_bFull = 0;
    int32_t m_nDecodeTries = 0;
    int32_t m_nDecodedWidth = 0, m_nDecodedHeight = 0;  // pixels of the texture

protected:
    // The composed or plain texture from the decoded picture.
    void MakeTexture();
    bool GaveUp() const { return m_nDecodeTries >= kMaxDecodeTries; }
    // The size the view shows a picture of pw x ph at (device pixels); false while
    // the view has no size yet.
    bool ShownSize(int32_t pw, int32_t ph, int32_t* pW, int32_t* pH) const;
    void DropPicture() override;
    // Smallest side a picture is decoded to: the converter takes nothing smaller.
    static constexpr int32_t kMinDecodeSide = 16;
};

// An animation view that draws nothing; nothing creates it.
class CViewAnimt : public CViewBase
{
public:
    explicit CViewAnimt(CViewInst* pInst);

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;

    int32_t m_nFrame = 0;
    int32_t m_nDuration = 2000;
    int32_t m_nInterval = 2000;
};
