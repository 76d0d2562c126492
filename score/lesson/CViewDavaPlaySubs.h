// The lesson player's item views: the scrolling score picture of a ".pbv"
// item and the item's own content with its "show" pictures.
#pragma once

#include "gui/widgets/content/CViewCnnt.h"
#include "gui/widgets/content/CViewImage.h"

#include <cstdint>
#include <string>
#include <vector>

// One stretch between two scroll points: times in ms, offsets in picture pixels.
struct BVScrollSegment
{
    int32_t nStart = 0, nEnd = 0, nFrom = 0, nTo = 0;
};

class CViewDavaPlayImage : public CViewImage
{
public:
    explicit CViewDavaPlayImage(CViewInst* pInst);
    ~CViewDavaPlayImage() override;

    int32_t onRectChanged() override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    virtual int32_t SetScore(CJsonNode* pSection);

    // The offset at position nPos (ms) by the segments; false outside all of them.
    static bool OffsetAt(const std::vector<BVScrollSegment>& lstSeg, int64_t nPos, int32_t* pOffset);

    CJsonNode* m_pSection = nullptr;  // not owned
    std::vector<BVScrollSegment> m_lstSegments;
    std::string m_strPicName;
    uint8_t m_bLoading = 0;
    float m_fPicScale = 1.0f;         // picture width per view width
};

class CViewDavaPlayClass : public CViewCnnt
{
public:
    explicit CViewDavaPlayClass(CViewInst* pInst);
    ~CViewDavaPlayClass() override;

    int32_t Layout() override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t DrawAfterChildren() override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t LoadState(CDornJson*, CJsonNode*) override { return BV_OK; }
    int32_t SaveState(CDornJson*, CJsonNode*) override { return BV_OK; }
    virtual int32_t LoadItem(const std::string& strLocation, const std::string& strText);

    uint32_t m_nShowTexture = 0;
    BVRect m_rcShow{0, 0, 0, 0};  // content coordinates
    uint8_t m_bShown = 0;
    uint8_t m_bLoading = 0;

protected:
    // The decoded "show" picture into its texture and rect.
    bool UploadShown();
    void DropShown();
};
